// The editor loses nothing: what the menus place comes back from the file
// and the clipboard, every edit marks its scheme, closing asks about unsaved
// schemes, and keys and presses act only on what the engineer chose — on
// the main window as the program wires it.
#include "Controledt.h"
#include "ExInspector.h"
#include "KorvexWiring.h"
#include "MainCommands.h"
#include "MainMenus.h"
#include "ObjectEditorWiring.h"
#include "SchemeControls.h"
#include "SchemeEditingCommands.h"
#include "SchemeForms.h"
#include "ScriptDialogs.h"
#include "ScriptMemo.h"
#include "TForm1.h"
#include "TMain.h"
#include "TSvva.h"
#include "TimageVS.h"

#include "Dialogs.h"
#include "NameRandom.h"
#include "TestPaths.h"
#include "WaitFor.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Program {
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main{korvex::createMainWindow()};
    Program()
    {
        main->resize(1000, 700);
        main->show();
    }
    void trigger(const char* handler) { main->menus().action(QString::fromLatin1(handler))->trigger(); }
    TForm1* active() const { return korvex::activeScheme(main.get()); }
    QList<QObject*> controls(TForm1* w) const { return w->placedControls()->components(); }
    static void click(TForm1* w, QPoint at)
    {
        QTest::mousePress(w->Image1, Qt::LeftButton, {}, at);
        QTest::mouseRelease(w->Image1, Qt::LeftButton, {}, at);
    }
    // The windows freed by a close are gone once the posted deletes ran.
    static void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
};

// The tool codes that the visible items of the edit-mode menus place, with
// the first item of each: found by running every visible item.
QList<std::pair<int, QString>> visibleToolCodes(Program& p)
{
    QList<std::pair<int, QString>> out;
    QList<int> seen;
    for (const MainMenus::Item& it : MainMenus::items()) {
        if (it.bar != MainMenus::MainMenuNew || !it.handler || (it.flags & MainMenus::Hidden))
            continue;
        const QString menu = QString::fromUtf8(it.menu);
        if (menu != QStringLiteral("Создать") && menu != QStringLiteral("Объекты") && menu != QStringLiteral("Ещё объекты"))
            continue;
        Runtime& rt = p.main->runtime();
        rt.PendingToolCode = 0;
        p.main->menus().action(QString::fromUtf8(it.handler))->trigger();
        const int code = rt.PendingToolCode;
        rt.PendingToolCode = 0;
        rt.PendingLabelKind = 0;
        rt.PendingPictureKind = 0;
        if (code > 100 && !seen.contains(code)) {
            seen << code;
            out.append({code, QString::fromUtf8(it.handler)});
        }
    }
    return out;
}

} // namespace

// Every control a visible menu item places is placed, saved, opened and
// saved again to the same bytes, with its class and the scheme's grey
// background; copied and pasted it comes back as a second one.
TEST(EditorKeepsWork, EveryPlacedControlSurvivesFileAndClipboard)
{
    kvx::ScopedNameSeed seed(44);
    Program p;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QList<std::pair<int, QString>> tools = visibleToolCodes(p);
    // "Список строк" is among them, and every factory row the menus reach.
    ASSERT_GE(tools.size(), 39);
    bool listBox = false;
    for (const auto& [code, handler] : tools)
        listBox = listBox || handler == QStringLiteral("N57Click");
    EXPECT_TRUE(listBox);
    const QColor grey = scheme::toQColor(scheme::Colour::BtnFace);
    // The program's first window shows its grey before anything was drawn.
    EXPECT_EQ(qobject_cast<TForm1*>(p.main->firstSchemeWindow())->Image1->canvas().pixelColor(5, 5), grey);

    for (const auto& [code, handler] : tools) {
        SCOPED_TRACE(code);
        SCOPED_TRACE(handler.toStdString());
        // A new scheme window, the menu item, a click.
        p.trigger("NewSchemeClick");
        TForm1* w = p.active();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->Image1->canvas().pixelColor(5, 5), grey) << "a new scheme shows grey";
        p.trigger(handler.toLatin1().constData());
        p.dialogs.fake.inputAnswers = {QStringLiteral("V%1").arg(code)}; // a variable name or a caption, if asked
        Program::click(w, QPoint(200, 150));
        p.dialogs.fake.inputAnswers.clear();
        p.dialogs.fake.dialogAnswers.clear();
        ASSERT_EQ(p.controls(w).size(), 1);
        QObject* placed = p.controls(w).first();
        const QByteArray cls = placed->metaObject()->className();
        const QString name = placed->objectName();

        // Saved, opened in a window of its own, saved again.
        const QString first = dir.filePath(QStringLiteral("s%1.shm").arg(code));
        const QString second = dir.filePath(QStringLiteral("s%1b.shm").arg(code));
        p.dialogs.fake.fileAnswers = {first};
        p.trigger("SaveSchemeClick");
        ASSERT_TRUE(QFileInfo::exists(first));
        p.dialogs.fake.fileAnswers = {first};
        p.trigger("OpenSchemeClick");
        TForm1* opened = p.active();
        ASSERT_TRUE(opened && opened != w);
        ASSERT_EQ(p.controls(opened).size(), 1) << "the control came back";
        QObject* back = p.controls(opened).first();
        EXPECT_EQ(QByteArray(back->metaObject()->className()), cls);
        EXPECT_EQ(back->objectName(), name);
        EXPECT_EQ(opened->model().backgroundColour, scheme::Colour::BtnFace);
        EXPECT_EQ(opened->Image1->canvas().pixelColor(5, 5), grey) << "the background shows grey";
        p.dialogs.fake.fileAnswers = {second};
        p.trigger("SaveSchemeAsClick");
        EXPECT_EQ(readAll(second), readAll(first));

        // Picked with the band, copied and pasted: a second control of the
        // class, 20 units up and left.
        QTest::mousePress(opened->Image1, Qt::LeftButton, {}, QPoint(190, 140));
        QTest::mouseMove(opened->Image1, QPoint(400, 300));
        QTest::mouseMove(opened->Image1, QPoint(900, 600));
        QTest::mouseRelease(opened->Image1, Qt::LeftButton, {}, QPoint(900, 600));
        QApplication::clipboard()->clear();
        p.trigger("N71Click");
        EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("////------------")));
        p.trigger("N72Click");
        ASSERT_EQ(p.controls(opened).size(), 2) << "pasted";
        QObject* copy = p.controls(opened).last();
        EXPECT_EQ(QByteArray(copy->metaObject()->className()), cls);
        EXPECT_TRUE(copy->objectName().startsWith(name));
        EXPECT_EQ(copy->property("Left").toInt(), back->property("Left").toInt() - 20);
        EXPECT_EQ(copy->property("Top").toInt(), back->property("Top").toInt() - 20);

        // Both windows go without a question.
        for (TForm1* f : {w, opened}) {
            f->model().modified = false;
            qobject_cast<QMdiSubWindow*>(f->parentWidget())->close();
        }
        Program::settle();
    }
}

// Closing the main window in edit mode asks about every scheme window with
// unsaved changes: Yes saves, No drops, Cancel keeps the program open.
TEST(EditorKeepsWork, ClosingTheProgramAsksAboutEachModifiedScheme)
{
    struct Case {
        const char* what;
        QList<int> answers;  // to the question of each modified window, in asking order
        bool closes;
    };
    const Case cases[] = {
        {"Yes, then No: one saved, the program closes", {kvx::MbYes, kvx::MbNo}, true},
        {"No, then Cancel: the program stays with both schemes", {kvx::MbNo, kvx::MbCancel}, false},
        {"Cancel at once: everything stays", {kvx::MbCancel}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program p;
        QTemporaryDir dir;
        // Two schemes changed by a placed button, one left as it was.
        QList<QPointer<TForm1>> changed;
        for (const char* name : {"Север", "Юг", "Восток"}) {
            p.trigger("NewSchemeClick");
            TForm1* w = p.active();
            ASSERT_TRUE(w);
            w->model().schemeName = QString::fromUtf8(name);
            if (changed.size() < 2) {
                p.trigger("N24Click"); // "Кнопка"
                Program::click(w, QPoint(50, 50));
                ASSERT_TRUE(w->model().modified);
                changed << w;
            } else {
                w->model().modified = false;
            }
        }
        // The first window of the program is not changed either.
        qobject_cast<TForm1*>(p.main->firstSchemeWindow())->model().modified = false;
        const QString saved = dir.filePath(QStringLiteral("saved.shm"));
        p.dialogs.fake.messageAnswers = c.answers;
        p.dialogs.fake.fileAnswers = {saved};
        p.dialogs.fake.asked.clear();

        const bool closed = p.main->close();
        Program::settle();
        EXPECT_EQ(closed, c.closes);
        EXPECT_EQ(p.main->isVisible(), !c.closes);
        // One question per modified window up to the answer that stopped, each naming its scheme.
        const QStringList asked = p.dialogs.fake.askedTexts(QStringLiteral("message"));
        ASSERT_EQ(asked.size(), c.answers.size());
        const QStringList names{QStringLiteral("Север"), QStringLiteral("Юг")};
        QStringList askedNames;
        for (const QString& t : asked)
            for (const QString& n : names)
                if (t.contains(n))
                    askedNames << n;
        EXPECT_EQ(askedNames.size(), asked.size()) << asked.join(QLatin1Char('|')).toStdString();
        askedNames.removeDuplicates();
        EXPECT_EQ(askedNames.size(), asked.size());
        // Yes saved that scheme under the chosen name.
        EXPECT_EQ(QFileInfo::exists(saved), c.answers.first() == kvx::MbYes);
        if (!c.closes) {
            // Cancel at any question leaves every window open and still modified.
            int open = 0;
            for (const QPointer<TForm1>& w : changed)
                if (w) {
                    ++open;
                    EXPECT_TRUE(w->model().modified);
                }
            EXPECT_EQ(open, 2);
        }
    }
}

namespace {

// A scheme with one drawn disconnector at (100, 100)-(137, 130), opened
// through "Открыть схему" into a window of its own.
TForm1* openSubstation(Program& p, const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("Подстанция 1.shm"));
    if (!QFileInfo::exists(path))
        QFile::copy(korvexSourceDir() + QStringLiteral("/tests/apps/data/golden/Подстанция 1.shm"), path);
    p.dialogs.fake.fileAnswers = {path};
    p.trigger("OpenSchemeClick");
    TForm1* w = p.active();
    return w && w->model().elementCount == 1 ? w : nullptr;
}

// A right-click on a placed control, as the engineer makes it: its element menu opens.
void rightClick(QWidget* control)
{
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(3, 3), control->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(control, &ev);
    if (QWidget* menu = QApplication::activePopupWidget())
        menu->close();
}

QObject* placeButton(Program& p, TForm1* w, QPoint at)
{
    p.trigger("N24Click"); // "Кнопка"
    Program::click(w, at);
    const QList<QObject*> all = p.controls(w);
    return all.isEmpty() ? nullptr : all.last();
}

} // namespace

// "Удалить" (Del) deletes what the last choice on the window selected, and
// only that: a control edited before a press on the drawing is left alone.
TEST(EditorKeepsWork, DeleteActsOnlyOnWhatIsSelectedNow)
{
    enum Step { PopupOnControl, PressElement, PressBareSurface };
    struct Case {
        const char* what;
        QList<Step> steps;
        bool elementGoes, controlGoes;
    };
    const Case cases[] = {
        {"the control's menu, then a press on the element", {PopupOnControl, PressElement}, true, false},
        {"a press on the element, then the control's menu", {PressElement, PopupOnControl}, false, true},
        {"the control's menu, then a press on the bare drawing", {PopupOnControl, PressBareSurface}, false, false},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program p;
        TForm1* w = openSubstation(p, dir);
        ASSERT_TRUE(w);
        QPointer<QObject> button = placeButton(p, w, QPoint(400, 300));
        ASSERT_TRUE(button);
        for (Step s : c.steps) {
            if (s == PopupOnControl)
                rightClick(qobject_cast<QWidget*>(button.data()));
            else
                Program::click(w, s == PressElement ? QPoint(118, 115) : QPoint(600, 500));
        }
        p.trigger("DeleteClick");
        EXPECT_EQ(w->model().elementCount == 0, c.elementGoes);
        EXPECT_EQ(button.isNull(), c.controlGoes);
    }
}

// A variable label is not drawn, so a press where it lies picks nothing:
// "Удалить" then leaves its variable in the table.
TEST(EditorKeepsWork, AnUnseenLabelIsNeitherPickedNorDeleted)
{
    Program p;
    QTemporaryDir dir;
    TForm1* w = openSubstation(p, dir);
    ASSERT_TRUE(w);
    // "Переменную": a click makes a variable whose label is hidden; its editor is cancelled.
    const int before = p.main->runtime().vars().count();
    p.trigger("N74Click");
    Program::click(w, QPoint(300, 200));
    VariableTable& vars = p.main->runtime().vars();
    ASSERT_EQ(vars.count(), before + 1);
    const QString name = vars.at(vars.count()).Perem;
    ASSERT_FALSE(name.isEmpty());
    // Presses inside the label's rectangle, left and right.
    Program::click(w, QPoint(150, 60));
    EXPECT_EQ(w->model().selectedLabel, 0);
    QTest::mousePress(w->Image1, Qt::RightButton, {}, QPoint(160, 70));
    EXPECT_EQ(w->imagePopup(), w->ObjPr) << "the bare drawing's menu, not the label's";
    if (QWidget* menu = QApplication::activePopupWidget())
        menu->close();
    p.trigger("DeleteClick");
    EXPECT_GT(vars.indexOf(name), 0) << "the variable is still there";
    EXPECT_EQ(w->model().elementCount, 1);
}

// Edits made outside the drawing mark the scheme modified when they are
// taken, and only then: the script of a control, the pictures of a
// two-state picture, the page's name.
TEST(EditorKeepsWork, EveryEditPathMarksTheScheme)
{
    QTemporaryDir dir;
    QImage blue(8, 8, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    const QString bluePath = dir.filePath(QStringLiteral("blue.bmp"));
    ASSERT_TRUE(blue.save(bluePath, "BMP"));

    enum Edit { Script, Pictures, PageName };
    struct Case {
        const char* what;
        Edit edit;
        bool accepted;
    };
    const Case cases[] = {
        {"script editor, OK", Script, true},
        {"script editor, cancelled", Script, false},
        {"on/off pictures, OK", Pictures, true},
        {"on/off pictures, cancelled", Pictures, false},
        {"page name, OK", PageName, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program p;
        p.trigger("NewSchemeClick");
        TForm1* w = p.active();
        ASSERT_TRUE(w);
        // "Кнопка" for the script, "Дискретный вход без переменной" for the pictures.
        QObject* control = nullptr;
        if (c.edit == Pictures) {
            p.trigger("N93Click");
            Program::click(w, QPoint(100, 100));
            control = p.controls(w).value(0);
        } else {
            control = placeButton(p, w, QPoint(100, 100));
        }
        ASSERT_TRUE(control);
        rightClick(qobject_cast<QWidget*>(control));
        w->model().modified = false; // as just saved

        const bool ok = c.accepted;
        switch (c.edit) {
        case Script: {
            TForm1::menuItem(w->ObjPr, QStringLiteral("Редактор свойств"))->trigger();
            p.dialogs.fake.dialogAnswers << [ok](QDialog& d) {
                auto& f = dynamic_cast<TRedScripts2&>(d);
                f.ScriptMemo1->setLines({QStringLiteral("Fullscreen(\"1\")")});
                (ok ? f.Button1 : f.Button2)->click();
                return int(ok ? QDialog::Accepted : QDialog::Rejected);
            };
            korvex::objectEditor(p.main.get())->ScriptsClick();
            EXPECT_EQ(control->property("HelpKeyword").toString().contains(QStringLiteral("Fullscreen")), ok);
            break;
        }
        case Pictures:
            p.dialogs.fake.fileAnswers = {bluePath};
            p.dialogs.fake.dialogAnswers << [ok](QDialog& d) {
                qobject_cast<TPicImageVSEditDlg*>(&d)->ButtonON->click();
                return int(ok ? QDialog::Accepted : QDialog::Rejected);
            };
            TForm1::menuItem(w->ObjPr, QStringLiteral("Специальные свойства"))->trigger();
            EXPECT_EQ(qobject_cast<TimageVS*>(control)->PicOn()->image().pixelColor(1, 1) == QColor(Qt::blue), ok);
            break;
        case PageName:
            p.dialogs.fake.dialogAnswers << [](QDialog& d) {
                dynamic_cast<TSvva&>(d).NamePS->setText(QStringLiteral("Новая"));
                return int(QDialog::Accepted);
            };
            p.trigger("C1Click");
            EXPECT_EQ(w->model().schemeName, QStringLiteral("Новая"));
            break;
        }
        EXPECT_EQ(w->model().modified, c.accepted);
    }
}

// Keys typed in the object editor go to the object editor: Del deletes no
// control and Ctrl+A saves no scheme. Back on the main window Del works again.
TEST(EditorKeepsWork, KeysInTheObjectEditorStayThere)
{
    Program p;
    QTemporaryDir dir;
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    p.trigger("NewSchemeClick");
    TForm1* w = p.active();
    ASSERT_TRUE(w);
    QPointer<QObject> button = placeButton(p, w, QPoint(100, 100));
    ASSERT_TRUE(button);
    rightClick(qobject_cast<QWidget*>(button.data()));
    TForm1::menuItem(w->ObjPr, QStringLiteral("Редактор свойств"))->trigger();
    TControledt* ed = korvex::objectEditor(p.main.get());
    ASSERT_TRUE(ed && ed->isVisible());
    ASSERT_EQ(ed->ExInspector1->InspectedObject(), button.data());
    ed->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == ed->windowHandle(); }, 10000));
    ed->ExInspector1->setFocus();
    ASSERT_TRUE(waitFor([] { return QApplication::focusWidget() != nullptr; }, 10000));
    p.dialogs.fake.asked.clear();

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(button) << "Del in the object editor deleted the control";
    for (const auto& q : p.dialogs.fake.asked)
        EXPECT_NE(q.kind, QStringLiteral("save")) << "Ctrl+A in the object editor saved the scheme";
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.shm")}).isEmpty());

    // The scheme window active again: its keys act.
    p.main->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == p.main->windowHandle(); }, 10000));
    QTest::keyClick(w->Image1, Qt::Key_Delete);
    EXPECT_FALSE(button) << "Del on the scheme deletes the chosen control";
    QDir::setCurrent(cwd);
}
