// The assembled program as an editing engineer meets it: every command a
// menu shows has its work behind it, and every hook the program relies on
// is connected once the main window stands.
#include "KorvexWiring.h"
#include "EditingSession.h"
#include "MainMenus.h"
#include "ObjectEditorWiring.h"
#include "SchemeEditingCommands.h"
#include "SchemeForms.h"
#include "TForm1.h"
#include "StdControls.h"
#include "StretchHandle.h"

#include "Alarms.h"
#include "ChangePipeline.h"
#include "Controledt.h"
#include "Dialogs.h"
#include "QtDialogs.h"
#include "HistoryArchive.h"
#include "ScanCycle.h"
#include "ScriptDialogs.h"
#include "ScriptMemo.h"
#include "RunMode.h"
#include "Shell.h"
#include "TestPaths.h"
#include "VariableTable.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// Whether anything listens to an item's click.
struct ActionPeek : QAction {
    using QObject::isSignalConnected;
};
bool connected(QAction* a)
{
    return static_cast<ActionPeek*>(a)->isSignalConnected(QMetaMethod::fromSignal(&QAction::triggered));
}

void trigger(TMain& main, const char* handler)
{
    main.menus().action(QString::fromLatin1(handler))->trigger();
}

bool anyAsked(const kvx::ScriptedDialogs& fake, const QString& part)
{
    for (const auto& a : fake.asked)
        if (a.text.contains(part) || a.caption.contains(part))
            return true;
    return false;
}

} // namespace

TEST(EditorCommands, EveryShownItemOfBothBarsAndEveryPopupMenuHasItsAction)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    MainMenus& menus = main->menus();
    EXPECT_TRUE(menus.refusedActions().isEmpty()) << qPrintable(menus.refusedActions().join(QLatin1Char(',')));

    QStringList unwired;
    for (const MainMenus::Item& item : MainMenus::items()) {
        if (!item.handler || (item.flags & (MainMenus::Hidden | MainMenus::Disabled)))
            continue;
        const QString handler = QString::fromLatin1(item.handler);
        if (!menus.hasAction(handler))
            unwired << QString::fromUtf8(item.menu) + QLatin1Char('|') + QString::fromUtf8(item.caption);
    }
    // Every popup menu of a scheme window and the object editor's own menu bar.
    auto* w = qobject_cast<TForm1*>(main->firstSchemeWindow());
    ASSERT_NE(w, nullptr);
    QList<QMenu*> popups = w->findChildren<QMenu*>();
    EXPECT_GE(popups.size(), 10);
    QList<QAction*> popupItems;
    for (QMenu* m : popups)
        for (QAction* a : m->actions())
            popupItems << a;
    ASSERT_NE(korvex::objectEditor(main.get()), nullptr);
    popupItems << korvex::objectEditor(main.get())->Menu->actions();
    for (QAction* a : popupItems) {
        if (a->isSeparator() || !a->isVisible() || !a->isEnabled() || a->menu())
            continue;
        if (!connected(a))
            unwired << a->parent()->objectName() + QLatin1Char('|') + a->text();
    }
    EXPECT_TRUE(unwired.isEmpty()) << qPrintable(unwired.join(QLatin1Char('\n')));

    // None of the commands answers that it is not there yet: the commands
    // that open windows of their own are run with every dialog cancelled.
    main->show();
    for (const char* h : {"N63Click", "edit1Click", "N50Click", "AlarmWindowClick", "ManualClick",
                          "AboutClick", "N68Click", "N76Click", "N80Click", "N101Click", "N27Click"})
        trigger(*main, h);
    EXPECT_FALSE(anyAsked(dialogs.fake, QStringLiteral("пока недоступна")));
}

TEST(EditorCommands, EveryHookOfTheWiringIsSetAfterStartUp)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    const korvex::SchemeEditorSeams& seams = korvex::schemeEditorSeams();
    const ElementDialogSources& src = elementDialogSources();
    const ScanCycle& scan = rt.scan();
    const ChangePipeline& pipe = rt.pipeline();
    const struct {
        const char* name;
        bool set;
    } hooks[] = {
        {"seams.inspect", bool(seams.inspect)},
        {"seams.showInspector", bool(seams.showInspector)},
        {"seams.inspectorCaption", bool(seams.inspectorCaption)},
        {"seams.chartDialog", bool(seams.chartDialog)},
        {"seams.archiveWindow", bool(seams.archiveWindow)},
        {"seams.refillGraphList", bool(seams.refillGraphList)},
        {"dialogs.opcServers", bool(src.opcServers)},
        {"dialogs.modbusDevices", bool(src.modbusDevices)},
        {"dialogs.modbusTags", bool(src.modbusTags)},
        {"dialogs.editOpcConnection", bool(src.editOpcConnection)},
        {"dialogs.firstOpcBrowse", bool(src.firstOpcBrowse)},
        {"dialogs.scriptEditor", bool(src.scriptEditor)},
        {"scan.SampleGraphValues", bool(scan.SampleGraphValues)},
        {"scan.EvaluateAlarms", bool(scan.EvaluateAlarms)},
        {"scan.RefreshIecSubstitutionGrid", bool(scan.RefreshIecSubstitutionGrid)},
        {"scan.QueueAllVariablesForDmz", bool(scan.QueueAllVariablesForDmz)},
        {"scan.PublishWebSnapshot", bool(scan.PublishWebSnapshot)},
        {"scan.PostModbusCoilWrite", bool(scan.PostModbusCoilWrite)},
        {"scan.PostModbusRegisterWrite", bool(scan.PostModbusRegisterWrite)},
        {"pipeline.UpdateBoundComponents", bool(pipe.UpdateBoundComponents)},
        {"pipeline.TSGurnaltoSQL", bool(pipe.TSGurnaltoSQL)},
        {"pipeline.WriteTrendRecord", bool(pipe.WriteTrendRecord)},
        {"pipeline.RunScriptList", bool(pipe.RunScriptList)},
        {"runtime.RunButtonAction", bool(rt.RunButtonAction)},
        {"archive.TrendRecordWritten", bool(rt.archive().TrendRecordWritten)},
        {"archive.ReportWriteFailure", bool(rt.archive().ReportWriteFailure)},
        {"archive.JournalMessage", bool(rt.archive().JournalMessage)},
        {"alarms.ShowAlarmLines", bool(rt.alarms().ShowAlarmLines)},
        {"alarms.ReportConditionFailure", bool(rt.alarms().ReportConditionFailure)},
        {"main.OpcReadSync", bool(main->OpcReadSync)},
        {"main.LogActiveWindowValuesToExcel", bool(main->LogActiveWindowValuesToExcel)},
        {"main.SaveRecordedWorkbooks", bool(main->SaveRecordedWorkbooks)},
    };
    // The scan's exception report and the formula failure report are left
    // out: without them both go to the program's log.
    QStringList unset;
    for (const auto& h : hooks)
        if (!h.set)
            unset << QString::fromLatin1(h.name);
    EXPECT_TRUE(unset.isEmpty()) << qPrintable(unset.join(QLatin1Char(',')));
}

// The object editor stays on top; a dialog it opens comes up over it, not
// underneath where the operator cannot see it.
TEST(EditorCommands, DialogsOpenedFromTheObjectEditorComeToTheFront)
{
    kvx::QtDialogs real;
    kvx::setDialogs(&real);
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    main->show();
    trigger(*main, "edit1Click");
    TControledt* ed = korvex::objectEditor(main.get());
    ASSERT_NE(ed, nullptr);
    ASSERT_TRUE(ed->isVisible());
    ASSERT_TRUE(ed->windowFlags() & Qt::WindowStaysOnTopHint);

    QString title;
    bool onTop = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            title = modal->windowTitle();
            onTop = modal->isVisible() && (modal->windowFlags() & Qt::WindowStaysOnTopHint);
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->reject();
        }
    });
    poll.start(20);
    ed->LinkVariable->click();
    poll.stop();
    kvx::setDialogs(nullptr);
    EXPECT_EQ(title, QStringLiteral("Cвязать объект с переменной:"));
    EXPECT_TRUE(onTop);
}

// "События при запуске" opens the start-up script in the script editor; OK
// keeps the edited lines, cancel keeps the script as it was.
TEST(EditorCommands, StartupEventsEditTheStartupScript)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    QString shownTitle;
    dialogs.fake.dialogAnswers = {
        [&shownTitle](QDialog& d) {
            auto& f = dynamic_cast<TRedScriptTX&>(d);
            shownTitle = f.windowTitle();
            f.ScriptMemo1->setLines({QStringLiteral("Fullscreen(\"1\")")});
            return int(QDialog::Accepted);
        },
        [](QDialog& d) {
            dynamic_cast<TRedScriptTX&>(d).ScriptMemo1->setLines({QStringLiteral("dropped")});
            return int(QDialog::Rejected);
        }};
    trigger(*main, "N63Click");
    EXPECT_EQ(shownTitle, QStringLiteral("Стартовые события"));
    EXPECT_EQ(main->runMode().StartupScript, QStringLiteral("\"Fullscreen(\"\"1\"\")\""));
    trigger(*main, "N63Click");
    EXPECT_EQ(main->runMode().StartupScript, QStringLiteral("\"Fullscreen(\"\"1\"\")\""));
    EXPECT_TRUE(dialogs.fake.dialogAnswers.isEmpty());
}

namespace {

// The main window as an engineer edits in it: shown, active, its first
// scheme window maximised.
struct Editing : EditingSession {
    // Places what a "Создать" tool makes at (x, y); the control made, if any.
    QObject* place(const char* tool, int x, int y)
    {
        const QList<QObject*> before = controls();
        trigger(*main, tool);
        click(x, y);
        for (QObject* c : controls())
            if (!before.contains(c))
                return c;
        return nullptr;
    }
};

} // namespace

// Ctrl with an arrow moves the engineer's current control by one pixel.
TEST(EditorCommands, CtrlArrowsMoveTheCurrentControlByOnePixel)
{
    Editing s;
    ASSERT_TRUE(QTest::qWaitForWindowActive(s.main.get()));
    // A value text ("Слот") is the current control once placed.
    auto* button = qobject_cast<QWidget*>(s.place("N36Click", 300, 120));
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(s.w->currentComponent.data(), button);
    const struct {
        const char* key;
        QPoint step;
    } keys[] = {{"Ctrl+Up", {0, -1}}, {"Ctrl+Down", {0, 1}}, {"Ctrl+Left", {-1, 0}}, {"Ctrl+Right", {1, 0}}};
    for (const auto& k : keys) {
        const QPoint before = button->pos();
        s.w->model().modified = false;
        QTest::keySequence(s.main.get(), QKeySequence(QString::fromLatin1(k.key)));
        EXPECT_EQ(button->pos(), before + k.step) << k.key;
        EXPECT_TRUE(s.w->model().modified) << k.key;
    }
}

// The popup items of a substation, a set-point label and a wire open their
// dialogs; OK stores what was entered, a bad number changes nothing.
TEST(EditorCommands, SubstationLabelAndWirePopupItemsEditTheirFields)
{
    Editing s;
    scheme::SchemeModel& m = s.w->model();
    const auto rightClick = [&](int x, int y) {
        s.click(x, y, Qt::RightButton);
        QMenu* shown = s.w->imagePopup();
        if (shown)
            shown->hide();
        return shown;
    };

    // "Свойства подстанции": the substation's name.
    const int sub = m.allocateElementSlot();
    m.setElementGeometry(sub, 300, 100, 1, scheme::Kind::Substation);
    m.element(sub).name = QStringLiteral("ПС Северная");
    ASSERT_EQ(rightClick(320, 118), s.w->Pogst);
    s.dialogs.fake.inputAnswers << QStringLiteral("ПС Южная");
    m.modified = false;
    TForm1::menuItem(s.w->Pogst, QStringLiteral("Свойства подстанции"))->trigger();
    EXPECT_EQ(m.element(sub).name, QStringLiteral("ПС Южная"));
    EXPECT_TRUE(m.modified);

    // "Редактировать цвет и шрифт" of a set-point label.
    Tx2 v;
    const int n = s.main->runtime().vars().add(v);
    s.w->CreateLabel(505, 105, QStringLiteral("0"), 0, n);
    s.main->runtime().vars().at(n).slot = VarType::SetPoint;
    s.w->DrawScheme();
    // The window paints no labels, so a press never picks one: the label
    // is the one chosen elsewhere (the variable list).
    s.w->model().selectedLabel = n;
    const int narrow = s.main->runtime().vars().at(n).LabelRight - s.main->runtime().vars().at(n).LabelLeft;
    kvx::FontChoice big;
    big.name = QApplication::font().family();
    big.size = 20;
    big.bold = true;
    s.dialogs.fake.fontAnswers << big;
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Цвет и шрифт"));
        d.findChild<QLineEdit*>(QStringLiteral("ValueStr"))->setText(QStringLiteral("110 кВ"));
        d.findChild<QLineEdit*>(QStringLiteral("Path"))->setText(QStringLiteral("U1*2"));
        d.findChild<QPushButton*>(QStringLiteral("Colour2"))->click();
        d.findChild<QPushButton*>(QStringLiteral("FontButton"))->click();
        // The sample shows the text in the chosen colour.
        auto* sample = d.findChild<QLabel*>(QStringLiteral("Sample"));
        EXPECT_EQ(sample->text(), QStringLiteral("110 кВ"));
        sample->resize(sample->sizeHint());
        const QImage shown = sample->grab().toImage();
        int tinted = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                tinted += shown.pixelColor(x, y) == QColor(150, 150, 240);
        EXPECT_GT(tinted, 10);
        return int(QDialog::Accepted);
    };
    TForm1::menuItem(s.w->Rsl10, QStringLiteral("Редактировать цвет и шрифт"))->trigger();
    const Tx2& shown = s.main->runtime().vars().at(n);
    EXPECT_EQ(shown.ValueStr, QStringLiteral("110 кВ"));
    EXPECT_EQ(shown.Path, QStringLiteral("U1*2"));
    EXPECT_EQ(shown.fon.FontColor, 150u | (150u << 8) | (240u << 16));
    EXPECT_EQ(shown.fon.FontSize, 20);
    EXPECT_EQ(shown.fon.FontStyle, 1);
    EXPECT_GT(shown.LabelRight - shown.LabelLeft, narrow);
    // Cancel keeps the label.
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        d.findChild<QLineEdit*>(QStringLiteral("ValueStr"))->setText(QStringLiteral("dropped"));
        d.findChild<QPushButton*>(QStringLiteral("Colour1"))->click();
        return int(QDialog::Rejected);
    };
    TForm1::menuItem(s.w->Rsl10, QStringLiteral("Редактировать цвет и шрифт"))->trigger();
    EXPECT_EQ(shown.ValueStr, QStringLiteral("110 кВ"));
    EXPECT_EQ(shown.fon.FontColor, 150u | (150u << 8) | (240u << 16));

    // "Параметры линии": web schemes only.
    m.wireCount = 1;
    scheme::retprov& wire = m.wire(1);
    wire.used = 1;
    wire.x1 = 100;
    wire.y1 = wire.y3 = wire.y5 = wire.y7 = 400;
    wire.x2 = wire.x4 = wire.x6 = 300;
    ASSERT_EQ(rightClick(200, 400), s.w->PopupMenu1);
    QAction* lineItem = TForm1::menuItem(s.w->PopupMenu1, QStringLiteral("Параметры линии"));
    ASSERT_NE(lineItem, nullptr);
    EXPECT_FALSE(lineItem->isEnabled());
    m.schemeKind = 1;
    ASSERT_EQ(rightClick(200, 400), s.w->PopupMenu1);
    EXPECT_TRUE(lineItem->isEnabled());
    const auto answer = [](const char* p1, const char* p2) {
        return [p1, p2](QDialog& d) {
            d.findChild<QLineEdit*>(QStringLiteral("text1"))->setText(QStringLiteral("Л-10"));
            d.findChild<QLineEdit*>(QStringLiteral("text2"))->setText(QStringLiteral("АС-70"));
            d.findChild<QLineEdit*>(QStringLiteral("param1"))->setText(QString::fromUtf8(p1));
            d.findChild<QLineEdit*>(QStringLiteral("param2"))->setText(QString::fromUtf8(p2));
            return int(QDialog::Accepted);
        };
    };
    s.dialogs.fake.asked.clear();
    s.dialogs.fake.dialogAnswers << answer("12.5", "abc");
    lineItem->trigger();
    EXPECT_TRUE(wire.text1.isEmpty());
    EXPECT_TRUE(anyAsked(s.dialogs.fake, QStringLiteral("Параметры линии не изменены")));
    s.dialogs.fake.dialogAnswers << answer("12.5", "0.42");
    lineItem->trigger();
    EXPECT_EQ(wire.text1, QStringLiteral("Л-10"));
    EXPECT_EQ(wire.text2, QStringLiteral("АС-70"));
    EXPECT_DOUBLE_EQ(wire.param1, 12.5);
    EXPECT_DOUBLE_EQ(wire.param2, 0.42);
}

// While a drawn element is resized, its frame follows the element as the
// window shows it, at any zoom.
TEST(EditorCommands, TheResizeFrameFollowsTheElementAtEveryZoom)
{
    for (int zoom : {100, 200}) {
        SCOPED_TRACE(zoom);
        Editing s;
        korvex::SetZoom(s.main.get(), zoom);
        scheme::SchemeModel& m = s.w->model();
        const int e = m.allocateElementSlot();
        m.setElementGeometry(e, 100, 100, 1, scheme::Kind::Breaker);
        m.element(e).x2 = 160;
        m.element(e).y2 = 150;
        s.w->DrawScheme();
        // The bottom right handle dragged to (180, 170), the button held.
        QTest::mousePress(s.w->Image1, Qt::LeftButton, {}, s.at(160, 150));
        QTest::mouseMove(s.w->Image1, s.at(170, 160));
        QTest::mouseMove(s.w->Image1, s.at(180, 170));
        const QImage withFrame = s.w->Image1->canvas().copy();
        s.w->DrawScheme();
        const QImage plain = s.w->Image1->canvas();
        const scheme::ret& r = m.element(e);
        ASSERT_EQ(QPoint(r.x2, r.y2), QPoint(180, 170));
        const QRect shown = QRect(s.at(r.x1, r.y1), s.at(r.x2, r.y2)).adjusted(-2, -2, 3, 3);
        QRect frame;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x)
                if (withFrame.pixel(x, y) != plain.pixel(x, y))
                    frame |= QRect(x, y, 1, 1);
        EXPECT_FALSE(frame.isEmpty());
        EXPECT_TRUE(shown.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                           << frame.height();
        QTest::mouseRelease(s.w->Image1, Qt::LeftButton, {}, s.at(180, 170));
    }
}

namespace {

// Pixels of a widget as it shows, in the state colours of the drawn pictures.
int stateColoured(QWidget* w)
{
    const QImage img = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            n += c == QColor(Qt::red) || c == QColor(Qt::green);
        }
    return n;
}

} // namespace

// Every picture element shows something the moment it is placed; the mini
// trend's caption is its name until one of its own is given.
TEST(EditorCommands, PlacedPictureElementsShowAPictureAndTheMiniTrendItsName)
{
    Editing s;
    const char* const tools[] = {"N15Click", "N78Click", "N98Click", "N212Click",
                                 "N93Click", "N92Click", "N213Click", "N214Click"};
    int x = 20;
    for (const char* tool : tools) {
        SCOPED_TRACE(tool);
        s.dialogs.fake.dialogAnswers << [](QDialog&) { return int(QDialog::Rejected); };
        auto* c = qobject_cast<QWidget*>(s.place(tool, x, 40));
        x += 90;
        ASSERT_NE(c, nullptr);
        s.dialogs.fake.dialogAnswers.clear();
        EXPECT_TRUE(c->isVisible());
        EXPECT_GT(stateColoured(c), 100);
    }

    QObject* trend = s.place("AbMiniTrend1Click", 100, 200);
    ASSERT_NE(trend, nullptr);
    EXPECT_FALSE(trend->objectName().isEmpty());
    EXPECT_EQ(trend->property("Caption").toString(), trend->objectName());
    trend->setProperty("Caption", QStringLiteral("Нагрузка Т1"));
    trend->setObjectName(QStringLiteral("mtrendRenamed"));
    EXPECT_EQ(trend->property("Caption").toString(), QStringLiteral("Нагрузка Т1"));
}

// "Каскадом" leaves every scheme window of a usable size inside the area,
// each one's title bar showing; the active window stays active, on top.
TEST(EditorCommands, CascadeKeepsTheWindowsUsable)
{
    Editing s;
    for (int i = 0; i < 3; ++i)
        trigger(*s.main, "NewSchemeClick");
    QApplication::processEvents();
    QMdiArea* area = s.main->mdiArea();
    QMdiSubWindow* active = area->subWindowList().at(1);
    area->setActiveSubWindow(active);
    trigger(*s.main, "CascadeClick");
    QApplication::processEvents();
    const QRect room = area->viewport()->rect();
    QList<QPoint> corners;
    for (QMdiSubWindow* sub : area->subWindowList()) {
        SCOPED_TRACE(sub->widget()->windowTitle().toStdString());
        EXPECT_GE(sub->width(), room.width() / 2);
        EXPECT_GE(sub->height(), room.height() / 2);
        EXPECT_TRUE(room.contains(sub->geometry())) << sub->x() << "," << sub->y();
        EXPECT_FALSE(corners.contains(sub->pos()));
        corners << sub->pos();
    }
    EXPECT_EQ(area->activeSubWindow(), active);
    EXPECT_EQ(area->subWindowList(QMdiArea::StackingOrder).last(), active);
}

// A scheme's alarm list scrolls when it holds more alarms than it shows.
TEST(EditorCommands, TheAlarmListScrollsToItsLastAlarm)
{
    Editing s;
    auto* list = qobject_cast<TAlarmListBox*>(s.place("N110Click", 50, 50));
    ASSERT_NE(list, nullptr);
    list->setProperty("Items", QStringList{QStringLiteral("A1"), QStringLiteral("A2")});
    EXPECT_FALSE(list->scrollBar()->isVisible());
    QStringList many;
    for (int i = 1; i <= 30; ++i)
        many << QStringLiteral("Авария %1").arg(i);
    list->setProperty("Items", many);
    ASSERT_TRUE(list->scrollBar()->isVisible());
    const int shown = list->shownItemCount();
    ASSERT_LT(shown, 30);
    EXPECT_EQ(list->scrollBar()->maximum(), 30 - shown);
    EXPECT_EQ(list->firstShownItem(), 0);
    // The wheel moves down three lines; the bar reaches the last alarm.
    QWheelEvent wheel(QPointF(10, 10), list->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &wheel);
    EXPECT_EQ(list->firstShownItem(), 3);
    list->scrollBar()->setValue(list->scrollBar()->maximum());
    EXPECT_EQ(list->firstShownItem() + shown, 30);
    // Fewer alarms again: the whole list shows from the first.
    list->setProperty("Items", QStringList{QStringLiteral("A1")});
    EXPECT_FALSE(list->scrollBar()->isVisible());
    EXPECT_EQ(list->firstShownItem(), 0);
}

// Dragging a grab handle resizes the selected controls, snapped to the
// grid while it shows; elsewhere the mouse reaches the controls below.
TEST(EditorCommands, GrabHandlesResizeTheSelectedControls)
{
    Editing s;
    auto* a = qobject_cast<QWidget*>(s.place("N24Click", 300, 120));
    auto* b = qobject_cast<QWidget*>(s.place("N24Click", 300, 220));
    ASSERT_TRUE(a && b);
    // A band around both picks both.
    QTest::mousePress(s.w->Image1, Qt::LeftButton, {}, s.at(250, 20));
    QTest::mouseMove(s.w->Image1, s.at(400, 200));
    QTest::mouseMove(s.w->Image1, s.at(600, 400));
    QTest::mouseRelease(s.w->Image1, Qt::LeftButton, {}, s.at(600, 400));
    TStretchHandle* handles = s.w->StretchHandle1;
    ASSERT_EQ(handles->AttachedCount(), 2);

    const QRect a0 = a->geometry(), b0 = b->geometry();
    const QPoint corner = a0.bottomRight() + QPoint(3, 3); // a's bottom right square
    EXPECT_EQ(s.w->childAt(corner), handles);
    EXPECT_NE(s.w->childAt(a0.center()), handles);
    EXPECT_NE(s.w->childAt(a0.bottomRight() + QPoint(20, 20)), handles);

    const auto drag = [&](QPoint from, QPoint by) {
        QTest::mousePress(handles, Qt::LeftButton, {}, from);
        QTest::mouseMove(handles, from + by / 2);
        QTest::mouseMove(handles, from + by);
        QTest::mouseRelease(handles, Qt::LeftButton, {}, from + by);
    };
    s.w->model().modified = false;
    drag(corner, QPoint(37, 23));
    EXPECT_EQ(a->geometry(), a0.adjusted(0, 0, 37, 23));
    EXPECT_EQ(b->geometry(), b0.adjusted(0, 0, 37, 23));
    EXPECT_TRUE(s.w->model().modified);

    // With the grid shown the dragged right edge lands on it.
    trigger(*s.main, "GridClick");
    const int grid = s.w->model().gridStep;
    const QRect a1 = a->geometry();
    const QPoint right(a1.right() + 3, a1.center().y() - TStretchHandle::kSquare / 2 + 2);
    ASSERT_EQ(s.w->childAt(right), handles);
    drag(right, QPoint(grid / 2 + 3, 50));
    EXPECT_EQ((a->geometry().right() + 1) % grid, 0) << a->geometry().right();
    EXPECT_EQ(a->geometry().top(), a1.top());
    EXPECT_EQ(a->height(), a1.height());
    EXPECT_EQ(b->width() - (b0.width() + 37), a->width() - a1.width());

    // Never smaller than a few pixels.
    const QPoint right2(a->geometry().right() + 3, a->geometry().center().y() - TStretchHandle::kSquare / 2 + 2);
    drag(right2, QPoint(-2000, 0));
    EXPECT_GE(a->width(), TStretchHandle::kMinSide);
}

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The files under `folder` whose bytes are `bytes`.
QStringList filesHolding(const QString& folder, const QByteArray& bytes)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readAll(path) == bytes)
            out << path;
    }
    return out;
}

QString metafileFixture(const char* name)
{
    return korvexSourceDir() + QStringLiteral("/tests/apps/data/metafiles/") + QLatin1String(name);
}

// The symbol of the fixtures: a red bar on the left, a blue one on the right.
void expectSymbol(const QImage& img, QRect where)
{
    const QPoint red(where.left() + where.width() / 4, where.center().y());
    const QPoint blue(where.left() + where.width() * 3 / 4, where.center().y());
    EXPECT_EQ(img.pixelColor(red), QColor(255, 0, 0)) << red.x() << "," << red.y();
    EXPECT_EQ(img.pixelColor(blue), QColor(0, 0, 255)) << blue.x() << "," << blue.y();
}

} // namespace

// WMF and EMF pictures (made by Inkscape) show on a placed picture, and the
// scheme saves their bytes back as they came, again after a reload.
TEST(EditorCommands, MetafilePicturesShowOnPlacedPicturesAndAreSavedUnchanged)
{
    for (const char* name : {"symbol.wmf", "symbol.emf"}) {
        SCOPED_TRACE(name);
        const QByteArray original = readAll(metafileFixture(name));
        ASSERT_FALSE(original.isEmpty());
        QTemporaryDir dir;
        QString error;
        QString saved;
        {
            Editing s;
            s.dialogs.fake.fileAnswers << metafileFixture(name);
            auto* pic = qobject_cast<QWidget*>(s.place("N211Click", 40, 40));
            ASSERT_NE(pic, nullptr);
            pic->resize(80, 60);
            expectSymbol(pic->grab().toImage(), QRect(0, 0, 80, 58));
            s.w->model().fileName = dir.filePath(QStringLiteral("Метафайлы"));
            ASSERT_TRUE(s.w->saveSchemeFileQuiet(&error)) << error.toStdString();
            saved = s.w->model().fileName;
        }
        EXPECT_EQ(filesHolding(dir.path(), original).size(), 1);

        Editing again;
        again.w->model().loadPath = saved;
        ASSERT_TRUE(again.w->loadSchemeFileQuiet(&error)) << error.toStdString();
        QWidget* loaded = nullptr;
        for (QObject* c : again.w->placedControls()->components())
            if (c->inherits("TImagePic"))
                loaded = qobject_cast<QWidget*>(c);
        ASSERT_NE(loaded, nullptr);
        loaded->resize(80, 60);
        expectSymbol(loaded->grab().toImage(), QRect(0, 0, 80, 58));
        QTemporaryDir second;
        again.w->model().fileName = second.filePath(QStringLiteral("Снова"));
        ASSERT_TRUE(again.w->saveSchemeFileQuiet(&error)) << error.toStdString();
        EXPECT_EQ(filesHolding(second.path(), original).size(), 1);
    }
}

// A drawn picture element (the breakers and lamps of older schemes) takes a
// WMF as its "on" and an EMF as its "off" picture and shows them; the files
// stay as they are.
TEST(EditorCommands, DrawnPictureElementsTakeMetafiles)
{
    Editing s;
    scheme::SchemeModel& m = s.w->model();
    // The element tool of a switch picture, as the tests of placing use it.
    s.main->runtime().PendingToolCode = 4;
    s.main->runtime().PendingToolOrientation = 1;
    s.main->runtime().PendingPictureKind = 2;
    const QString wmf = metafileFixture("symbol.wmf"), emf = metafileFixture("symbol.emf");
    const QByteArray wmfBytes = readAll(wmf), emfBytes = readAll(emf);
    s.dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto* r = qobject_cast<TRedImage*>(&d);
        EXPECT_NE(r, nullptr);
        if (!r)
            return int(QDialog::Rejected);
        r->Vkl->setText(wmf);
        r->vikl->setText(emf);
        return int(QDialog::Accepted);
    };
    s.click(100, 100);
    EXPECT_FALSE(anyAsked(s.dialogs.fake, QStringLiteral("не прочитан")));
    ASSERT_EQ(m.elementCount, 1);
    const scheme::ret& el = m.element(1);
    EXPECT_EQ(el.pictureOn, wmf);
    EXPECT_EQ(el.pictureOff, emf);
    ASSERT_FALSE(s.w->pictures().on[el.pictureNo].isNull());
    ASSERT_FALSE(s.w->pictures().off[el.pictureNo].isNull());
    expectSymbol(s.w->pictures().on[el.pictureNo].scaled(80, 60), QRect(0, 0, 80, 60));
    expectSymbol(s.w->pictures().off[el.pictureNo].scaled(80, 60), QRect(0, 0, 80, 58));
    // On the scheme: red and blue inside the element's frame.
    s.w->DrawScheme();
    const QImage canvas = s.w->Image1->canvas();
    int red = 0, blue = 0;
    for (int y = el.y1; y < el.y2; ++y)
        for (int x = el.x1; x < el.x2; ++x) {
            red += canvas.pixelColor(x, y) == QColor(255, 0, 0);
            blue += canvas.pixelColor(x, y) == QColor(0, 0, 255);
        }
    EXPECT_GT(red, 100);
    EXPECT_GT(blue, 100);
    EXPECT_EQ(readAll(wmf), wmfBytes);
    EXPECT_EQ(readAll(emf), emfBytes);
}
