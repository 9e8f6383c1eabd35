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
#include "WaitFor.h"
#include "GraphWindow.h"
#include "OpcForms.h"
#include "TParGSMmodem.h"
#include "TParamPC6806.h"
#include "instruments/ColourButton.h"
#include "instruments/Dials.h"
#include "instruments/LedIndicator.h"
#include "instruments/Sliders.h"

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
#include <QFileInfo>
#include <QImageReader>
#include <QFile>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QWheelEvent>
#include <QElapsedTimer>
#include <QMetaProperty>
#include <algorithm>
#include <QtEndian>
#include <cstdio>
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
    // A right click on the label (its rectangle shows in edit mode) opens
    // the set-point label's menu.
    {
        const Tx2& label = s.main->runtime().vars().at(n);
        const QPoint middle((label.LabelLeft + label.LabelRight) / 2, (label.LabelTop + label.LabelBottom) / 2);
        ASSERT_EQ(rightClick(middle.x(), middle.y()), s.w->Rsl10);
        ASSERT_EQ(s.w->model().selectedLabel, n);
    }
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

// ---- Selection, labels, pictures and value input in the editor ---------------------------

namespace {

QList<QWidget*> placedWidgets(TForm1* w)
{
    QList<QWidget*> out;
    for (QObject* c : w->placedControls()->components())
        if (auto* x = qobject_cast<QWidget*>(c))
            out << x;
    std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    return out;
}

void keys(TMain& main, const char* sequence)
{
    QTest::keySequence(&main, QKeySequence(QString::fromLatin1(sequence)));
}

} // namespace

// A scheme read from a file has nothing selected; a plain click makes a
// control the selection (grab handles, object editor), and Ctrl+arrows,
// "Модифицировать" and Del act on it alone; a click on the bare drawing
// drops it.
TEST(EditorCommands, AClickSelectsTheControlTheEditingCommandsActOn)
{
    QTemporaryDir dir;
    QString saved, error;
    {
        Editing s;
        ASSERT_NE(s.place("N36Click", 100, 100), nullptr);
        ASSERT_NE(s.place("N36Click", 300, 100), nullptr);
        s.w->model().fileName = dir.filePath(QStringLiteral("Выбор"));
        ASSERT_TRUE(s.w->saveSchemeFileQuiet(&error)) << error.toStdString();
        saved = s.w->model().fileName;
    }
    Editing s;
    ASSERT_TRUE(QTest::qWaitForWindowActive(s.main.get()));
    s.w->model().loadPath = saved;
    ASSERT_TRUE(s.w->loadSchemeFileQuiet(&error)) << error.toStdString();
    const QList<QWidget*> placed = placedWidgets(s.w);
    ASSERT_EQ(placed.size(), 2);
    QPointer<QWidget> a = placed[0], b = placed[1];
    const korvex::SchemeEditorSeams& seams = korvex::schemeEditorSeams();
    const auto moved = [&](QPoint a0, QPoint b0) { return QPair<QPoint, QPoint>(a->pos() - a0, b->pos() - b0); };
    using Moves = QPair<QPoint, QPoint>;

    // Nothing selected after reading: no handles, the object editor empty,
    // Ctrl+Right moves nothing.
    EXPECT_EQ(s.w->StretchHandle1->AttachedCount(), 0);
    EXPECT_EQ(seams.inspected.data(), nullptr);
    QPoint a0 = a->pos(), b0 = b->pos();
    keys(*s.main, "Ctrl+Right");
    EXPECT_EQ(moved(a0, b0), Moves(QPoint(), QPoint()));

    // A click on each in turn: its handles, the object editor on it, and
    // the arrows move it alone.
    const struct {
        QPointer<QWidget> clicked;
        const char* key;
        Moves expected;
    } steps[] = {{a, "Ctrl+Right", {QPoint(1, 0), QPoint()}}, {b, "Ctrl+Down", {QPoint(), QPoint(0, 1)}},
                 {a, "Ctrl+Up", {QPoint(0, -1), QPoint()}}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        QTest::mouseClick(step.clicked, Qt::LeftButton, {}, QPoint(3, 3));
        EXPECT_EQ(s.w->StretchHandle1->controls(), QList<QObject*>{step.clicked.data()});
        EXPECT_EQ(seams.inspected.data(), step.clicked.data());
        a0 = a->pos();
        b0 = b->pos();
        keys(*s.main, step.key);
        EXPECT_EQ(moved(a0, b0), step.expected);
    }

    // A click on the bare drawing: nothing selected, nothing moves.
    s.click(600, 400);
    EXPECT_EQ(s.w->StretchHandle1->AttachedCount(), 0);
    a0 = a->pos();
    b0 = b->pos();
    keys(*s.main, "Ctrl+Left");
    EXPECT_EQ(moved(a0, b0), Moves(QPoint(), QPoint()));

    // "Модифицировать" opens the object editor on the selected control.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(3, 3));
    keys(*s.main, "Ctrl+M");
    TControledt* ed = korvex::objectEditor(s.main.get());
    ASSERT_NE(ed, nullptr);
    EXPECT_TRUE(ed->isVisible());
    EXPECT_EQ(seams.inspected.data(), b.data());
    ed->hide();

    // Del removes the selected control and nothing else.
    QApplication::setActiveWindow(s.main.get());
    keys(*s.main, "Del");
    EXPECT_TRUE(b.isNull());
    EXPECT_FALSE(a.isNull());
}

// In edit mode every shown variable label is drawn as its rectangle; a
// click picks the label under it, a drag moves it, and a right click opens
// the label's own menu.
TEST(EditorCommands, LabelsShowInEditModeAndAClickPicksThem)
{
    Editing s;
    VariableTable& vars = s.main->runtime().vars();
    const int n = vars.add(Tx2());
    vars.rename(n, QStringLiteral("U1"));
    s.w->CreateLabel(200, 150, QStringLiteral("Напряжение"), 0, n);
    s.click(600, 400); // nothing selected
    ASSERT_EQ(s.w->model().selectedLabel, 0);
    const Tx2& v = vars.at(n);
    ASSERT_GT(v.LabelRight - v.LabelLeft, 20);

    // Shown: the frame and the text differ from the scheme's background.
    const QImage canvas = s.w->Image1->canvas();
    const QColor background = canvas.pixelColor(590, 390);
    int marked = 0;
    for (int y = v.LabelTop; y <= v.LabelBottom; ++y)
        for (int x = v.LabelLeft; x <= v.LabelRight; ++x)
            marked += canvas.pixelColor(s.at(x, y)) != background;
    EXPECT_GT(marked, v.LabelRight - v.LabelLeft);

    // A click inside picks it, a drag takes it along.
    const QPoint middle((v.LabelLeft + v.LabelRight) / 2, (v.LabelTop + v.LabelBottom) / 2);
    s.click(middle.x(), middle.y());
    EXPECT_EQ(s.w->model().selectedLabel, n);
    const QPoint before(v.LabelLeft, v.LabelTop);
    QTest::mousePress(s.w->Image1, Qt::LeftButton, {}, s.at(middle.x(), middle.y()));
    QTest::mouseMove(s.w->Image1, s.at(middle.x() + 15, middle.y() + 10));
    QTest::mouseMove(s.w->Image1, s.at(middle.x() + 30, middle.y() + 20));
    QTest::mouseRelease(s.w->Image1, Qt::LeftButton, {}, s.at(middle.x() + 30, middle.y() + 20));
    EXPECT_EQ(QPoint(v.LabelLeft, v.LabelTop), before + QPoint(30, 20));

    // A right click opens the label's menu.
    s.click(middle.x() + 30, middle.y() + 20, Qt::RightButton);
    QMenu* shown = s.w->imagePopup();
    ASSERT_EQ(shown, s.w->Redt);
    EXPECT_TRUE(shown->isVisible());
    shown->hide();
    // Outside it: no label.
    s.click(middle.x() - 100, middle.y() + 200);
    EXPECT_EQ(s.w->model().selectedLabel, 0);
}

namespace {

// An enhanced metafile of 976 bytes whose header claims bounds of
// 100,000 × 100,000 units: a red rectangle over all of it and a zigzag.
QByteArray hugeBoundsEmf()
{
    QByteArray out;
    const auto u32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    const auto u16 = [&out](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    const quint32 side = 100000, points = 195, total = 196 + 4 * points;
    // EMR_HEADER: bounds, frame (0.01 mm), signature, version, size, records, handles.
    u32(1); u32(88);
    u32(0); u32(0); u32(side); u32(side);
    u32(0); u32(0); u32(side * 3125 / 100); u32(side * 3125 / 100);
    u32(0x464D4520); u32(0x10000); u32(total); u32(6); u16(2); u16(0);
    u32(0); u32(0); u32(0); u32(1024); u32(768); u32(320); u32(240);
    // A red solid brush, selected; the rectangle over the whole bounds.
    u32(39); u32(24); u32(1); u32(0); u32(0x0000FF); u32(0);
    u32(37); u32(12); u32(1);
    u32(43); u32(24); u32(0); u32(0); u32(side); u32(side);
    // EMR_POLYLINE16: a zigzag across.
    u32(87); u32(28 + 4 * points);
    u32(0); u32(0); u32(30000); u32(30000); u32(points);
    for (quint32 i = 0; i < points; ++i) {
        u16(quint16(i * 150));
        u16(quint16(i % 2 ? 30000 : 0));
    }
    // EMR_EOF.
    u32(14); u32(20); u32(0); u32(16); u32(20);
    return out;
}

// The process's resident memory and its peak since the last reset, in KiB.
qint64 statusKiB(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
void resetPeakMemory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace

// A metafile whose header claims a huge picture is drawn at the size its
// control shows it: little memory, no long wait; its bytes stay as they came.
TEST(EditorCommands, AHugeMetafileIsDrawnAtTheSizeItIsShown)
{
    const QByteArray bytes = hugeBoundsEmf();
    ASSERT_EQ(bytes.size(), 976);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.emf"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    Editing s;
    s.dialogs.fake.fileAnswers << path;
    resetPeakMemory();
    const qint64 before = statusKiB("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    auto* pic = qobject_cast<TImage*>(s.place("N38Click", 40, 40));
    ASSERT_NE(pic, nullptr);
    const QImage shown = pic->grab().toImage();
    const qint64 ms = clock.elapsed();
    const qint64 peak = statusKiB("VmHWM:") - before;
    std::printf("976-byte metafile with bounds of 100000: placed and drawn in %lld ms, peak memory +%lld KiB\n",
                static_cast<long long>(ms), static_cast<long long>(peak));
    EXPECT_LT(peak, 32 * 1024);
    // Drawn all the same: the red rectangle fills the control.
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 3), QColor(255, 0, 0));
    EXPECT_EQ(pic->Picture()->fileBytes(), bytes);
}

// Instruments whose bevels read the most negative Spacing a file may hold
// draw within their own size: their drawing costs no more memory than with
// the default spacing.
TEST(EditorCommands, NegativeBevelSpacingDrawsWithinTheControl)
{
    Editing s;
    const char* tools[] = {"AbValueInd1Click", "AbBar1Click", "AbVBar1Click", "AbHBar1Click", "AbThermometer1Click",
                           "AbTank1Click", "AbVMeter1Click", "AbHMeter1Click", "Ab120Meter1Click",
                           "Ab180Meter1Click", "Ab270Meter1Click", "AbMiniTrend1Click", "rend1Click", "Dial1Click",
                           "GearDial1Click", "HSlider1Click", "VSlider1Click", "LED1Click", "ColBitBtn1Click",
                           "RockerSwitch1Click", "oggleSwitch1Click"};
    for (const char* tool : tools) {
        SCOPED_TRACE(tool);
        auto* c = qobject_cast<QWidget*>(s.place(tool, 40, 40));
        ASSERT_NE(c, nullptr);
        int bevels = 0;
        const QMetaObject* mo = c->metaObject();
        for (int i = 0; i < mo->propertyCount(); ++i) {
            auto* b = qobject_cast<TAbSBevel*>(mo->property(i).read(c).value<QObject*>());
            if (b) {
                b->setSpacing(-40000); // as a hand-edited file may hold
                ++bevels;
            }
        }
        if (!bevels)
            continue;
        resetPeakMemory();
        const qint64 before = statusKiB("VmRSS:");
        c->grab();
        const qint64 peak = statusKiB("VmHWM:") - before;
        EXPECT_LT(peak, 16 * 1024) << "KiB";
        delete c;
    }
}

// In edit mode a dial or slider takes no wheel, though a click gave it the
// focus, and a LED or colour bit button in switch mode does not toggle
// while it is dragged. In run mode the wheel on the focused dial writes its
// variable through the program's wiring.
TEST(EditorCommands, EditModeTakesNoValueInputAndRunModeWritesTheWheel)
{
    Editing s;
    ASSERT_TRUE(QTest::qWaitForWindowActive(s.main.get()));
    VariableTable& vars = s.main->runtime().vars();
    Tx2 sp;
    sp.slot = VarType::Constant;
    sp.ValueStr = QStringLiteral("50");
    const int n = vars.add(sp);
    vars.rename(n, QStringLiteral("SP"));
    const auto wheel = [](QWidget* c, int delta) {
        const QPointF at(c->width() / 2.0, c->height() / 2.0);
        QWheelEvent e(at, c->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : c, &e);
    };
    auto* dial = qobject_cast<TAbAnalogCControl*>(s.place("Dial1Click", 60, 60));
    auto* slider = qobject_cast<TAbAnalogCControl*>(s.place("HSlider1Click", 300, 60));
    ASSERT_TRUE(dial && slider);
    dial->setProperty("NamePerem", QStringLiteral("SP"));
    for (TAbAnalogCControl* c : {dial, slider}) {
        SCOPED_TRACE(c->metaObject()->className());
        c->SetValue(50);
        QTest::mouseClick(c, Qt::LeftButton, {}, c->rect().center());
        c->setFocus(Qt::MouseFocusReason); // as a click on a focusable control gives it
        s.w->model().modified = false;
        wheel(c, 240);
        EXPECT_EQ(c->Value(), 50.0f);
        EXPECT_FALSE(s.w->model().modified);
    }
    for (const char* tool : {"LED1Click", "ColBitBtn1Click"}) {
        SCOPED_TRACE(tool);
        auto* b = qobject_cast<TAbBinGControl*>(s.place(tool, 60, 300));
        ASSERT_NE(b, nullptr);
        b->SetMode(TAbBinGControl::mSwitch);
        const bool was = b->Checked();
        const QPoint from = b->rect().center(), start = b->pos();
        QTest::mousePress(b, Qt::LeftButton, {}, from);
        QTest::mouseMove(b, from + QPoint(20, 10));
        QTest::mouseMove(b, from + QPoint(40, 20));
        QTest::mouseRelease(b, Qt::LeftButton, {}, from + QPoint(40, 20));
        EXPECT_NE(b->pos(), start); // dragged
        EXPECT_EQ(b->Checked(), was);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        EXPECT_EQ(b->Checked(), was);
    }

    // Run mode: the focused dial takes the wheel and its variable follows.
    keys(*s.main, "Ctrl+B");
    ASSERT_TRUE(s.main->runtime().ProcessMode);
    QTest::mouseClick(dial, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(waitFor([&] { return dial->hasFocus(); }, 5000));
    const float before = dial->Value();
    wheel(dial, 120);
    EXPECT_GT(dial->Value(), before);
    EXPECT_NEAR(vars.at(vars.indexOf(QStringLiteral("SP"))).ValueStr.toDouble(), double(dial->Value()), 1e-4);
    keys(*s.main, "Ctrl+E");
}

// The windows of the main window open inside its working area, below its
// menu bar, and Escape closes them; Escape cancels "Стартовые события".
TEST(EditorCommands, ToolWindowsOpenInsideTheMainWindowAndEscapeClosesThem)
{
    Editing s;
    s.main->showNormal();
    s.main->setGeometry(120, 90, 1000, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.main.get()));
    QWidget* central = s.main->centralWidget();
    const QRect area(central->mapToGlobal(QPoint(0, 0)), central->size());
    for (const char* handler : {"AlarmWindowClick", "OPCwiev1Click", "edit1Click"}) {
        SCOPED_TRACE(handler);
        QList<QWidget*> before;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->isVisible())
                before << t;
        trigger(*s.main, handler);
        QWidget* opened = nullptr;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->isVisible() && !before.contains(t))
                opened = t;
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(area.contains(opened->pos())) << opened->x() << "," << opened->y();
        QApplication::setActiveWindow(opened);
        QWidget* target = opened->focusWidget() ? opened->focusWidget() : opened;
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(opened->isVisible());
    }

    // "Стартовые события": Escape in its script editor cancels the dialog.
    kvx::QtDialogs real;
    kvx::setDialogs(&real);
    s.main->runMode().StartupScript = QStringLiteral("\"kept\"");
    bool cancelled = false, leftOpen = false;
    QTimer::singleShot(200, [&] {
        auto* d = qobject_cast<TRedScriptTX*>(QApplication::activeModalWidget());
        if (!d)
            return;
        d->ScriptMemo1->setLines({QStringLiteral("dropped")});
        d->ScriptMemo1->setFocus();
        QTest::keyClick(d->ScriptMemo1, Qt::Key_Escape);
        cancelled = !d->isVisible();
        if (d->isVisible()) {
            leftOpen = true;
            d->reject();
        }
    });
    trigger(*s.main, "N63Click");
    kvx::setDialogs(&s.dialogs.fake);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(leftOpen);
    EXPECT_EQ(s.main->runMode().StartupScript, QStringLiteral("\"kept\""));
}

// Small texts: an input box is wide enough for its caption, and the
// dialogs say "Отмена".
TEST(EditorCommands, InputBoxesShowTheirWholeCaptionAndDialogsSayOtmena)
{
    Editing s;
    kvx::QtDialogs real;
    kvx::setDialogs(&real);
    int width = 0, needed = 0;
    QTimer::singleShot(200, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return;
        width = box->width();
        needed = QFontMetrics(QApplication::font("QWorkspaceTitleBar")).horizontalAdvance(box->windowTitle());
        qobject_cast<QDialog*>(box)->reject();
    });
    // "Текст" asks for its text in an input box.
    s.place("N37Click", 300, 300);
    kvx::setDialogs(&s.dialogs.fake);
    // The caption and what a title bar takes besides it (icon, three buttons).
    EXPECT_GT(needed, 0);
    EXPECT_GE(width, needed + 150);

    // The buttons of the script, trend, device, GSM and OPC dialogs.
    QStringList english;
    const auto collect = [&english](QWidget& d) {
        for (QAbstractButton* b : d.findChildren<QAbstractButton*>())
            if (b->text() == QLatin1String("Cancel"))
                english << d.metaObject()->className();
    };
    s.dialogs.fake.dialogAnswers << [&](QDialog& d) { collect(d); return int(QDialog::Rejected); };
    trigger(*s.main, "N63Click");
    s.dialogs.fake.dialogAnswers << [&](QDialog& d) { collect(d); return int(QDialog::Rejected); };
    TForm1::menuItem(s.w->Trend, QStringLiteral("Свойства тренда"))->trigger();
    TParamPC6806 device;
    TParGSMmodem gsm;
    TRedOPC_Dialog opc;
    for (QWidget* d : std::initializer_list<QWidget*>{&device, &gsm, &opc})
        collect(*d);
    EXPECT_TRUE(english.isEmpty()) << qPrintable(english.join(QLatin1Char(',')));
    EXPECT_TRUE(s.dialogs.fake.dialogAnswers.isEmpty());
}

namespace {

// A valid PNG of w x h pixels, one bit a pixel with a two-colour palette,
// all white: a large picture in a small file.
QByteArray blankMonoPng(int w, int h)
{
    auto crc = [](const QByteArray& bytes) {
        quint32 c = 0xFFFFFFFFu;
        for (const char ch : bytes) {
            c ^= quint8(ch);
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    auto be32 = [](quint32 v) {
        QByteArray b(4, '\0');
        for (int k = 0; k < 4; ++k)
            b[k] = char((v >> (24 - 8 * k)) & 0xFF);
        return b;
    };
    auto chunk = [&](const char* type, const QByteArray& data) {
        const QByteArray body = QByteArray(type) + data;
        return be32(quint32(data.size())) + body + be32(crc(body));
    };
    const QByteArray row = QByteArray(1 + (w + 7) / 8, '\0'); // filter byte, then the bits
    QByteArray raw;
    raw.reserve(row.size() * h);
    for (int y = 0; y < h; ++y)
        raw += row;
    const QByteArray zlib = qCompress(raw, 9).mid(4); // without Qt's length prefix
    const QByteArray header = be32(quint32(w)) + be32(quint32(h)) + QByteArray("\x01\x03\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header)
        + chunk("PLTE", QByteArray("\xff\xff\xff\x00\x00\x00", 6)) + chunk("IDAT", zlib) + chunk("IEND", {});
}

} // namespace

// A good picture too large for the memory one picture may take is refused
// with its size and that limit named, not as a damaged file; a picture of
// the same kind within the limit is placed.
TEST(EditorCommands, APictureTooLargeToDecodeNamesItsSizeAndTheLimit)
{
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.png")), small = dir.filePath(QStringLiteral("small.png"));
    for (const auto& [path, side] : {std::pair{big, 20000}, std::pair{small, 2000}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(blankMonoPng(side, side));
    }
    ASSERT_LT(QFileInfo(big).size(), 64 * 1024);

    Editing s;
    s.dialogs.fake.fileAnswers << big;
    EXPECT_EQ(s.place("N211Click", 40, 40), nullptr);
    const QStringList said = s.dialogs.fake.askedTexts(QStringLiteral("message"));
    ASSERT_EQ(said.size(), 1) << qPrintable(said.join(QLatin1Char('\n')));
    EXPECT_TRUE(said[0].contains(QStringLiteral("20000×20000"))) << qPrintable(said[0]);
    EXPECT_TRUE(said[0].contains(QStringLiteral("%1 МБ").arg(QImageReader::allocationLimit()))) << qPrintable(said[0]);
    EXPECT_FALSE(said[0].contains(QStringLiteral("Не удалось прочитать"))) << qPrintable(said[0]);

    s.dialogs.fake.asked.clear();
    s.dialogs.fake.fileAnswers << small;
    EXPECT_NE(s.place("N211Click", 40, 40), nullptr);
    EXPECT_TRUE(s.dialogs.fake.askedTexts(QStringLiteral("message")).isEmpty())
        << qPrintable(s.dialogs.fake.askedTexts(QStringLiteral("message")).join(QLatin1Char('\n')));
}
