// References the editor keeps to placed controls, under AddressSanitizer
// (this program and the main window's wiring are built with it): a control
// freed with its window is never touched again.
#include "Controledt.h"
#include "ExInspector.h"
#include "KorvexWiring.h"
#include "MainCommands.h"
#include "MainMenus.h"
#include "ObjectEditorWiring.h"
#include "TForm1.h"
#include "TMain.h"

#include "Dialogs.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// Leaks of the program's singletons at exit are not what this test looks for.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

bool askedMessage(const kvx::ScriptedDialogs& d, const QString& part)
{
    for (const auto& q : d.asked)
        if (q.text.contains(part))
            return true;
    return false;
}

// A right-click on a placed control: its element menu opens (and is closed).
void rightClick(QWidget* control)
{
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(3, 3), control->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(control, &ev);
    if (QWidget* menu = QApplication::activePopupWidget())
        menu->close();
}

} // namespace

// A value text is placed and shown in the object editor; its window is
// closed (answered No). "Редактировать переменную" from the object editor
// then does nothing, and from another window's element menu it acts on
// that window's control.
TEST(EditorReferences, EditingTheVariableAfterTheInspectedControlsWindowClosed)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    main->resize(1000, 700);
    main->show();
    const auto trigger = [&](const char* handler) { main->menus().action(QString::fromLatin1(handler))->trigger(); };
    const auto click = [](TForm1* w, QPoint at) {
        QTest::mousePress(w->Image1, Qt::LeftButton, {}, at);
        QTest::mouseRelease(w->Image1, Qt::LeftButton, {}, at);
    };

    // Window B with a tank ("Ёмкость (цистерна)"), bound to no variable.
    trigger("NewSchemeClick");
    QPointer<TForm1> b = korvex::activeScheme(main.get());
    ASSERT_TRUE(b);
    trigger("AbTank1Click");
    click(b, QPoint(100, 100));
    ASSERT_EQ(b->placedControls()->components().size(), 1);
    QPointer<QWidget> tank = qobject_cast<QWidget*>(b->placedControls()->components().first());

    // Window A with a value text ("Слот без переменной"), which the object editor shows.
    trigger("NewSchemeClick");
    QPointer<TForm1> a = korvex::activeScheme(main.get());
    ASSERT_TRUE(a && a != b);
    trigger("N91Click");
    click(a, QPoint(100, 100));
    ASSERT_EQ(a->placedControls()->components().size(), 1);
    QPointer<QObject> text = a->placedControls()->components().first();
    rightClick(qobject_cast<QWidget*>(text.data()));
    TForm1::menuItem(a->ObjPr, QStringLiteral("Редактор свойств"))->trigger();
    TControledt* ed = korvex::objectEditor(main.get());
    ASSERT_EQ(ed->ExInspector1->InspectedObject(), text.data());

    // A closes without saving; its control goes with it.
    dialogs.fake.messageAnswers = {kvx::MbNo};
    qobject_cast<QMdiSubWindow*>(a->parentWidget())->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    ASSERT_FALSE(a);
    ASSERT_FALSE(text);
    main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(b->parentWidget()));
    ASSERT_EQ(korvex::activeScheme(main.get()), b.data());

    // The object editor's button: nothing to edit, nothing asked.
    dialogs.fake.asked.clear();
    ed->EditVariable->click();
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());

    // B's element menu on the tank: the tank is meant, and it has no variable.
    rightClick(tank);
    TForm1::menuItem(b->ObjPr, QStringLiteral("Редактировать переменную"))->trigger();
    EXPECT_TRUE(askedMessage(dialogs.fake, QStringLiteral("К объекту не привязана переменная!")));
    EXPECT_TRUE(tank);
}
