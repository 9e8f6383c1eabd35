// Navigation by dispatcher names, the scheme buttons' actions, the
// calculation import and the variable list, in the main window as the
// program puts it together.
#include "KorvexWiring.h"
#include "CalculationResults.h"
#include "ComponentFactory.h"
#include "Dialogs.h"
#include "ExchangeCommands.h"
#include "GotoDialogs.h"
#include "MainMenus.h"
#include "SchemeControls.h"
#include "SchemeForms.h"
#include "ScanCycle.h"
#include "TForm1.h"
#include "TStaticTextVs.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QToolButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Types text into a widget key by key, as the keyboard would.
void type(QWidget* w, const QString& text)
{
    // Each character goes out as its own key click with Key_unknown and the character as the event
    // text, so the widget receives it through its normal key handling.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Each test starts with two scheme windows: the main window's first form, renamed "ПС Северная",
// and a second form created through the window hooks, named "ПС Южная" and left active. The go-to
// table keeps entry 0 empty, and GotoCount 2 covers the filled pairs at indices 1 and 2, the same
// indices the pair-editor test reads back.
class ExchangeProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        main.reset(korvex::createMainWindow());
        main->show();
        north = qobject_cast<TForm1*>(main->firstSchemeWindow());
        ASSERT_NE(north, nullptr);
        north->model().schemeName = QStringLiteral("ПС Северная");
        south = qobject_cast<TForm1*>(korvex::mainWindowHooks().createWindow(main.get(), QStringLiteral("B")));
        south->model().schemeName = QStringLiteral("ПС Южная");
        main->addSchemeWindow(south)->show();
        activate(south);
        rt().GotoNames = {TNames_Goto{}, TNames_Goto{"сев", "ПС Северная"}, TNames_Goto{"юж", "ПС Южная"}};
        rt().GotoCount = 2;
    }
    void TearDown() override
    {
        // Tests that switch to run mode with N19Click reach here with ProcessMode set, and
        // N20Click is called only in that case.
        if (rt().ProcessMode)
            main->N20Click();
    }
    Runtime& rt() { return main->runtime(); }
    void activate(TForm1* w)
    {
        // A scheme form lives inside a QMdiSubWindow, which is its parent widget, so activation
        // goes through the MDI area.
        main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(w->parentWidget()));
    }
    // Only texts the fake dialogs recorded under the kind "message" are returned; file requests
    // are left out.
    QStringList messages() const { return dialogs.fake.askedTexts(QStringLiteral("message")); }
    elements::ComponentFactory& factory(TForm1* w)
    {
        // The component factory is reached through the form's placed controls, cast to
        // SchemeControls.
        return dynamic_cast<elements::SchemeControls*>(w->placedControls())->factory();
    }
    // The go-to dialog answered by typing `text` and OK.
    void answerGoto(const QString& text, QString* shown = nullptr)
    {
        // Answers are queued and consumed in the order dialogs open; the variable-list test queues
        // a second answer for the editor that its first dialog opens.
        dialogs.fake.dialogAnswers << [text, shown](QDialog& d) {
            auto* dlg = qobject_cast<TDlg_perehod*>(&d);
            EXPECT_NE(dlg, nullptr);
            if (!dlg)
                return int(QDialog::Rejected);
            dlg->show();
            type(dlg->CB_Names->lineEdit(), text);
            if (shown)
                *shown = dlg->CB_Names->currentText();
            // A screenshot is saved only when KORVEX_SHOTS names a directory.
            if (!qEnvironmentVariableIsEmpty("KORVEX_SHOTS"))
                dlg->grab().save(qEnvironmentVariable("KORVEX_SHOTS") + "/goto_dialog.png");
            return int(QDialog::Accepted);
        };
    }

    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TMain> main;
    TForm1* north = nullptr;
    TForm1* south = nullptr;
};

TEST_F(ExchangeProgram, F9GoesToTheWindowOfATypedDispatcherName)
{
    // N19Click switches to run mode, and F9 is checked only there.
    main->N19Click();
    ASSERT_TRUE(rt().ProcessMode);
    // Key clicks reach the shortcut only once the main window is really active.
    QApplication::setActiveWindow(main.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    QString shown;
    answerGoto(QStringLiteral("сев"), &shown);
    QTest::keyClick(main.get(), Qt::Key_F9);
    EXPECT_EQ(shown, QStringLiteral("СЕВ")) << "typed letters become capitals";
    EXPECT_EQ(main->activeSchemeWindow(), north);
    EXPECT_TRUE(messages().isEmpty()) << qPrintable(messages().join('|'));

    // The script procedure opens the same dialog.
    answerGoto(QStringLiteral("ЮЖ"));
    // The script statement Goto("1") must open the same go-to dialog, answered here with "ЮЖ".
    main->scripts().RunScriptStatement(QStringLiteral("Goto(\"1\")"), QString());
    EXPECT_EQ(main->activeSchemeWindow(), south);

    // "зап" matches no pair, so the active window stays south and the message repeats the name in
    // capitals.
    answerGoto(QStringLiteral("зап"));
    QTest::keyClick(main.get(), Qt::Key_F9);
    EXPECT_EQ(main->activeSchemeWindow(), south);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Нет схемы для диспетчерского наименования ЗАП")});
}

// A third pair reuses the typed name СЕВ for a scheme no window has. Typing "сев" then matches
// pairs 1 and 3, pair 3 wins, no window is found, so south stays active and the panel message
// appears.
TEST_F(ExchangeProgram, APairOfAClosedWindowIsSaidAndLaterPairsWin)
{
    rt().GotoNames << TNames_Goto{"СЕВ", "ПС Закрытая"};
    rt().GotoCount = 3;
    main->N19Click();
    answerGoto(QStringLiteral("сев"));
    main->menus().trigger(QStringLiteral("N102Click"));
    EXPECT_EQ(main->activeSchemeWindow(), south);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Панель ПС Закрытая не найдена.")});
}

// RunButtonAction takes an action number and an argument. Before N19Click neither action 1 nor
// action 2 has any effect.
TEST_F(ExchangeProgram, SchemeButtonsActOnlyInRunMode)
{
    rt().RunButtonAction(1, QStringLiteral("ПС Северная"));
    EXPECT_EQ(main->activeSchemeWindow(), south) << "edit mode: nothing";
    rt().RunButtonAction(2, QString());
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());

    main->N19Click();
    rt().RunButtonAction(1, QStringLiteral("ПС Северная"));
    EXPECT_EQ(main->activeSchemeWindow(), north);
    // With one window of that scheme name, pressing the button again leaves the same window
    // active.
    rt().RunButtonAction(1, QStringLiteral("ПС Северная"));
    EXPECT_EQ(main->activeSchemeWindow(), north) << "a full cycle ends where it began";
    rt().RunButtonAction(1, QStringLiteral("ПС Западная"));
    rt().RunButtonAction(2, QString());
    // Of the last three presses, only the unknown scheme and action 2 ask anything; action 7 asks
    // nothing and leaves north active.
    rt().RunButtonAction(7, QStringLiteral("ПС Южная"));
    EXPECT_EQ(main->activeSchemeWindow(), north);
    ASSERT_EQ(dialogs.fake.asked.size(), 2);
    EXPECT_EQ(dialogs.fake.asked[0].text, QStringLiteral("Панель ПС Западная не найдена."));
    EXPECT_EQ(dialogs.fake.asked[1].kind, QStringLiteral("open"));
    EXPECT_EQ(dialogs.fake.asked[1].text, QStringLiteral("Схемы расчёта (*.sde)"));
}

TEST_F(ExchangeProgram, PairEditorLoadsAWindowsFileAndKeepsFilledRows)
{
    const QString utf8 = dir.filePath("pairs.utf8");
    {
        QFile f(utf8);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // After the file's own header come six data lines: a good pair with an extra field, an
        // empty name, a name with a leading space, a good pair, a single field and an empty
        // scheme.
        f.write("Имя;Схема\r\nСЕВ;ПС Северная;лишнее\r\n;пропуск;x\r\n пробел;x\r\nЮЖ;ПС Южная\r\nОДНО\r\nПУСТО;\r\n");
    }
    const QString csv = dir.filePath("pairs.csv");
    QProcess iconv;
    // The file is converted to CP1251 with the external iconv tool, so the test needs iconv on the
    // PATH and allows it ten seconds.
    iconv.start("iconv", {"-f", "UTF-8", "-t", "CP1251", "-o", csv, utf8});
    ASSERT_TRUE(iconv.waitForFinished(10000));
    ASSERT_EQ(iconv.exitCode(), 0);

    // This path answers the open-file request made by the Load CSV button.
    dialogs.fake.fileAnswers << csv;
    QStringList grid;
    dialogs.fake.dialogAnswers << [&grid](QDialog& d) {
        auto* dlg = qobject_cast<Tnabor_naimen*>(&d);
        EXPECT_NE(dlg, nullptr);
        if (!dlg)
            return int(QDialog::Rejected);
        dlg->LoadCsvButton->click();
        // Columns 1 and 2 hold the typed name and the scheme; a missing cell is read as empty
        // text.
        for (int r = 0; r < dlg->StringGrid_nabor->rowCount(); ++r) {
            const auto* a = dlg->StringGrid_nabor->item(r, 1);
            const auto* b = dlg->StringGrid_nabor->item(r, 2);
            grid << (a ? a->text() : QString()) + "|" + (b ? b->text() : QString());
        }
        return int(QDialog::Accepted);
    };
    main->menus().trigger(QStringLiteral("N101Click"));
    // The grid's first row keeps its own captions instead of the file's header. Each data line
    // keeps its row, only the two complete pairs stay filled, and the grid ends with one more
    // blank row.
    EXPECT_EQ(grid, (QStringList{"Вводимый параметр|Название схемы", "СЕВ|ПС Северная", "|", "|",
                                 "ЮЖ|ПС Южная", "|", "|", "|"}));
    // Blank rows are not counted: the accepted dialog leaves exactly the two filled pairs, at
    // indices 1 and 2.
    ASSERT_EQ(rt().GotoCount, 2);
    EXPECT_EQ(rt().GotoNames[1].TypedName, QStringLiteral("СЕВ"));
    EXPECT_EQ(rt().GotoNames[2].SchemeName, QStringLiteral("ПС Южная"));
}

TEST_F(ExchangeProgram, ACalculationButtonImportsResultsThatTheScanShows)
{
    rt().ProjectPath = dir.filePath("station.vxp");
    QDir(dir.path()).mkpath("Расчёт");
    {
        QFile f(dir.filePath("Расчёт/result.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Two header lines, a data line, an END marker and a second data line; the variables below
        // point into these lines.
        f.write("header\r\nheader\r\n1 1 2 3 4 5 6  7 10.5 20 30 40 50 60\r\nEND\r\n7 1 0.5 -1.25 3 4\r\n");
    }
    Tx2 v;
    v.Perem = QStringLiteral("U7");
    v.slot = VarType::CalcResult;
    v.ValueStr = QStringLiteral("???");
    v.LineNo = 1;
    v.RangeLow = 7;
    v.PosNo = 1;
    rt().vars().add(v);
    v.Perem = QStringLiteral("P17");
    v.LineNo = 2;
    v.RangeLow = 1;
    v.RangeHigh = 7;
    v.PosNo = 2;
    rt().vars().add(v);
    // The created component must be a TStaticTextVs, which is bound to U7 by its NamePerem
    // property.
    auto* text = qobject_cast<TStaticTextVs*>(factory(north).CreateSchemeComponent(129, 20, 20));
    ASSERT_NE(text, nullptr);
    text->setProperty("NamePerem", QStringLiteral("U7"));

    main->N19Click();
    rt().scan().Timer1Timer();
    // Before the import, a scan shows the variable's initial text unchanged.
    EXPECT_EQ(text->property("Caption").toString(), QStringLiteral("???"));
    // The relative path uses a backslash and lies under the project's directory, where the file
    // was written.
    rt().RunButtonAction(3, QStringLiteral("Расчёт\\result.txt"));
    EXPECT_EQ(rt().vars().at(1).ValueStr, QStringLiteral("10.5"));
    EXPECT_EQ(rt().vars().at(2).ValueStr, QStringLiteral("-1.25"));
    rt().scan().Timer1Timer();
    // The stored text is "10.5", but the scan shows it with two decimals.
    EXPECT_EQ(text->property("Caption").toString(), QStringLiteral("10.50"));

    // A file that is not there: said, nothing changes.
    rt().RunButtonAction(3, QStringLiteral("Расчёт\\absent.txt"));
    // A failed import leaves the variable values and the node table's size of 2 as they were, and
    // the one message names the missing file.
    EXPECT_EQ(rt().vars().at(1).ValueStr, QStringLiteral("10.5"));
    EXPECT_EQ(korvex::calculationTables(main.get()).nodes.size(), 2);
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].contains("absent.txt"));
}

TEST_F(ExchangeProgram, VariableListShowsVariablesAndElementsAndOpensTheEditor)
{
    // Two constants are registered first, so they come before the element in the list.
    for (const char* name : {"Ia", "Ub"}) {
        Tx2 v;
        v.Perem = QString::fromUtf8(name);
        v.slot = VarType::Constant;
        rt().vars().add(v);
    }
    const int q = north->AllocateElementSlot();
    north->SetElementGeometry(q, 10, 10, 0, 4);
    // The element's name Q1 must appear in the same list as the variables.
    north->model().element(q).name = QStringLiteral("Q1");

    QStringList listed;
    QString opened;
    dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto* dlg = qobject_cast<TSearch_perem*>(&d);
        EXPECT_NE(dlg, nullptr);
        if (!dlg)
            return int(QDialog::Rejected);
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Список переменных:"));
        EXPECT_TRUE(dlg->DeleteButton->isVisibleTo(dlg));
        for (int i = 0; i < dlg->ListBoxPerems->count(); ++i)
            listed << dlg->ListBoxPerems->item(i)->text();
        dlg->show();
        if (!qEnvironmentVariableIsEmpty("KORVEX_SHOTS"))
            dlg->grab().save(qEnvironmentVariable("KORVEX_SHOTS") + "/variable_list.png");
        // A double click opens the editor and the list stays.
        dlg->ListBoxPerems->setCurrentRow(1);
        // The signal runs synchronously, so the editor opens, and the second queued answer runs,
        // while this first answer is still active.
        emit dlg->ListBoxPerems->itemDoubleClicked(dlg->ListBoxPerems->item(1));
        EXPECT_TRUE(dlg->isVisible());
        return int(QDialog::Rejected);
    };
    // Only the class name of the dialog that the double click opens is recorded.
    dialogs.fake.dialogAnswers << [&](QDialog& d) {
        opened = d.metaObject()->className();
        return int(QDialog::Rejected);
    };
    main->menus().trigger(QStringLiteral("N68Click"));
    // Variables come first in the order they were added, and the element name comes after them.
    EXPECT_EQ(listed, (QStringList{"Ia", "Ub", "Q1"}));
    EXPECT_EQ(opened, QStringLiteral("TRedTxtDlg"));
}

} // namespace
