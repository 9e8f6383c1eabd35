/*
 * Runs the recording features of a scheme window from end to end: value lines added to a text
 * file, rows written to workbooks named by window title and day, the dialogs that choose what is
 * recorded and how often, the data archiving dialog, and setting a picture as desktop wallpaper. A
 * fixture gives each test a temporary folder, a runtime with three variables, a window whose model
 * has two named elements, and a fake that answers dialogs. Shell, spreadsheet and wallpaper fakes
 * are installed only by the tests that need them. A fixed clock value keeps written lines and cell
 * text comparable.
 */
#include "FakeSchemeHost.h"
#include "FileBytes.h"
#include "RunTool.h"

#include <Cp1251.h>
#include <Dialogs.h>
#include <RecordingDialogs.h>
#include <Runtime.h>
#include <SchemeRecording.h>
#include <SchemeServices.h>
#include <Shell.h>
#include <Spreadsheet.h>
#include <TForm1.h>
#include <Tx2.h>
#include <Wallpaper.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Checks exactly the items whose text is in names and unchecks all others, as a user would before
// accepting a dialog.
void tick(QListWidget* list, const QStringList& names)
{
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(names.contains(list->item(i)->text()) ? Qt::Checked : Qt::Unchecked);
}

// Collects the item texts in list order, so a test can compare what a dialog offered.
QStringList listed(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

struct RecordingFixture : ::testing::Test {
    QTemporaryDir dir;
    Runtime rt;
    FakeSchemeHost host;
    TForm1 window{&host};
    kvx::ScopedDialogs dialogs;
    QDateTime now{QDate(2026, 3, 5), QTime(9, 7, 3)};
    QStringList failures;
    // Each failure report becomes one "what: why" string, so a test can check both how many were
    // reported and their text.
    scheme::RecordingFailure failure = [this](const QString& what, const QString& why) {
        failures << what + ": " + why;
    };

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // U1 and I1 appear in every dialog list below; K appears only in the spreadsheet one.
        var("U1", "10.5", VarType::TextFile);
        var("I1", "3", VarType::Formula);
        var("K", "1", 1);           // a constant of type 1: not offered to the text file
        scheme::SchemeModel& m = window.model();
        // Element 1 has role 2 and state 2 and is recorded as Q1; element 2 has role 0 and shows
        // up in no dialog list.
        m.elementCount = 2;
        m.element(1).name = "Q1";
        m.element(1).state = 2;
        m.element(1).role = 2;
        m.element(2).name = "Шина";
        m.element(2).role = 0;
        window.setWindowTitle("Панель 1");
        rt.ValueLogFileName = dir.filePath("запись.txt");
    }
    void var(const QString& name, const QString& value, quint8 type)
    {
        Tx2 v;
        v.Perem = name;
        v.slot = type;
        v.ValueStr = value;
        rt.vars().add(v);
    }
    // Changes the text value of a variable that is already in the table, so the next change-driven
    // step has something to write.
    void set(const QString& name, const QString& value) { rt.vars().at(rt.vars().indexOf(name)).ValueStr = value; }
};

TEST_F(RecordingFixture, TextFileLinesInTableAndSlotOrder)
{
    scheme::SchemeModel& m = window.model();
    m.fileLogMode = 1;
    // Items are written in variable table order, U1 before I1, with a column for each time a name
    // is listed, then element states; an unknown name adds nothing.
    m.fileLogItems = {"I1", "Q1", "U1", "U1", "Нет_такого"};
    EXPECT_TRUE(scheme::LogValuesToFile(window, rt, now, failure));
    // Nothing chosen matches: the time alone.
    m.fileLogItems = {"Нет_такого"};
    EXPECT_TRUE(scheme::LogValuesToFile(window, rt, now.addSecs(1), failure));
    // Each value is followed by two spaces, each line ends in CR LF, the text is Windows-1251
    // encoded, and the second call appends rather than rewrites.
    EXPECT_EQ(fileBytes(rt.ValueLogFileName), kvx::toCp1251("09:07:03  10.5  10.5  3  2  \r\n09:07:04  \r\n"));

    // Mode 2: a line on the first tick after a change only; elements do not count.
    QFile::remove(rt.ValueLogFileName);
    // In mode 2 the first call writes, then only a change in a chosen variable writes; an element
    // change alone does not, though the next line carries the new state.
    m.fileLogMode = 2;
    m.fileLogItems = {"U1", "Q1"};
    EXPECT_TRUE(scheme::LogValuesToFile(window, rt, now, failure));
    EXPECT_FALSE(scheme::LogValuesToFile(window, rt, now, failure));
    m.element(1).state = 1;
    EXPECT_FALSE(scheme::LogValuesToFile(window, rt, now, failure));
    set("U1", "11");
    EXPECT_TRUE(scheme::LogValuesToFile(window, rt, now, failure));
    EXPECT_EQ(fileBytes(rt.ValueLogFileName), kvx::toCp1251("09:07:03  10.5  2  \r\n09:07:03  11  1  \r\n"));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(RecordingFixture, AStepThatCannotWriteSaysSoOnce)
{
    // A plain file takes the name of the folder the log path needs, so every write fails.
    QFile blocker(dir.filePath("папка"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    rt.ValueLogFileName = dir.filePath("папка/запись.txt");
    window.model().fileLogItems = {"U1"};
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(scheme::LogValuesToFile(window, rt, now, failure));
    // Three failing steps give a single failure report.
    EXPECT_EQ(failures.size(), 1);

    kvx::ScopedSpreadsheets sheets;
    sheets.fake.canStart = false;
    failures.clear();
    window.model().sheetLogItems = {"U1"};
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(scheme::LogValuesToExcel(window, rt, now, dir.path(), failure));
    // Failing to start the spreadsheet is also reported only once over three steps.
    EXPECT_EQ(failures, QStringList{"Excel: Не могу запустить Excel"});
    // Reached again: the sheet starts.
    sheets.fake.canStart = true;
    // The one-time report does not stop later attempts: once starting works, the step succeeds.
    EXPECT_TRUE(scheme::LogValuesToExcel(window, rt, now, dir.path(), failure));
}

TEST_F(RecordingFixture, WorkbookHasTheHeaderAndRowsFromRowFour)
{
    kvx::ScopedShell shell;
    scheme::SchemeModel& m = window.model();
    m.sheetLogMode = 1;
    m.sheetLogItems = {"Q1", "U1"};
    // The first call writes header rows 1 to 3 and the first data row, with columns in variable
    // table order, U1 then Q1.
    ASSERT_TRUE(scheme::LogValuesToExcel(window, rt, now, dir.path(), failure));
    set("U1", "x");
    // 61 seconds later the second row is saved; text that is not a number is stored as a string
    // cell, numbers as numeric cells.
    ASSERT_TRUE(scheme::LogValuesToExcel(window, rt, now.addSecs(61), dir.path(), failure));
    const QString path = dir.filePath("Data/Reports/Панель 1_2026-03-05.xlsx");
    // The workbook is opened through the shell once, when it is created, not on later saves.
    ASSERT_EQ(shell.fake.calls.size(), 1);   // shown once, when it was made
    EXPECT_EQ(shell.fake.calls[0].program, path);
    // unzip -tq checks that the saved file is a well-formed zip archive.
    EXPECT_TRUE(runTool("unzip", {"-tq", path}).ok());
    QString error;
    EXPECT_EQ(readWorkbookCells(path, &error),
              (QStringList{"Лист1!B1|s|Запись процесса программой Korvex|General|",
                           "Лист1!A2|s|Время:|General|", "Лист1!B2|s|Переменные:|General|",
                           "Лист1!D2|s|Дата записи:|General|", "Лист1!F2|s|05-мар-2026|General|",
                           "Лист1!B3|s|U1|General|", "Лист1!C3|s|Q1|General|",
                           "Лист1!A4|s|09:07:03|General|", "Лист1!B4|n|10.5|General|", "Лист1!C4|n|2|General|",
                           "Лист1!A5|s|09:08:04|General|", "Лист1!B5|s|x|General|", "Лист1!C5|n|2|General|"}))
        << error.toStdString();

    // Rows within the minute wait for the next save or the end of the run.
    ASSERT_TRUE(scheme::LogValuesToExcel(window, rt, now.addSecs(70), dir.path(), failure));
    // Only 9 seconds after the last save, the row at +70 s is held: still 13 cells until
    // SaveRecordedWorkbook adds its 3.
    EXPECT_EQ(readWorkbookCells(path).size(), 13);
    scheme::SaveRecordedWorkbook(window, failure);
    EXPECT_EQ(readWorkbookCells(path).size(), 16);
}

// Rows already recorded on a day are never written over: a new start (the
// dialog confirmed again, or the program started anew) keeps them and goes
// on in a new workbook beside the day's.
TEST_F(RecordingFixture, ANewStartKeepsTheDaysRows)
{
    kvx::ScopedShell shell;
    scheme::SchemeModel& m = window.model();
    m.sheetLogMode = 1;
    m.sheetLogItems = {"U1"};
    const QString day = dir.filePath("Data/Reports/Панель 1_2026-03-05.xlsx");
    const QString second = dir.filePath("Data/Reports/Панель 1_2026-03-05_2.xlsx");
    ASSERT_TRUE(scheme::LogValuesToExcel(window, rt, now, dir.path(), failure));
    ASSERT_TRUE(scheme::LogValuesToExcel(window, rt, now.addSecs(1), dir.path(), failure)); // not saved yet
    // "Запись процесса в excel" confirmed again: the rows are saved first.
    dialogs.fake.dialogAnswers << [](QDialog& d) {
        auto& e = dynamic_cast<Ttexcel&>(d);
        e.Interval->setChecked(true);
        e.Interv->setCurrentText("1000");
        return int(QDialog::Accepted);
    };
    // Accepting the dialog saves the held row, so the day's workbook has 6 header cells plus 2
    // rows of 2 cells, 10 in all.
    ASSERT_TRUE(scheme::FillExcelLogDialog(window, rt, {}));
    EXPECT_EQ(readWorkbookCells(day).size(), 10);
    // The next row starts a workbook with a _2 suffix, and the day's file keeps its 10 cells.
    ASSERT_TRUE(scheme::LogValuesToExcel(window, rt, now.addSecs(2), dir.path(), failure));
    EXPECT_EQ(readWorkbookCells(day).size(), 10);
    EXPECT_TRUE(QFile::exists(second));

    // The program started anew: its window records into a third workbook.
    scheme::SaveRecordedWorkbook(window, failure);
    FakeSchemeHost host2;
    TForm1 again{&host2};
    again.setWindowTitle("Панель 1");
    again.model().sheetLogMode = 1;
    again.model().sheetLogItems = {"U1"};
    // A second window with the same title adds to neither earlier workbook: _2 keeps 6 header
    // cells and 1 row, and a _3 file is started.
    ASSERT_TRUE(scheme::LogValuesToExcel(again, rt, now.addSecs(3), dir.path(), failure));
    EXPECT_EQ(readWorkbookCells(day).size(), 10);
    EXPECT_EQ(readWorkbookCells(second).size(), 8);
    EXPECT_TRUE(QFile::exists(dir.filePath("Data/Reports/Панель 1_2026-03-05_3.xlsx")));
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

TEST_F(RecordingFixture, SheetModeTwoWritesOnChangesOfVariablesAndElements)
{
    kvx::ScopedSpreadsheets sheets;
    scheme::SchemeModel& m = window.model();
    m.sheetLogMode = 2;
    m.sheetLogItems = {"U1", "Q1"};
    // In spreadsheet mode 2 an element state change does write a row, unlike mode 2 of the text
    // file.
    EXPECT_TRUE(scheme::LogValuesToExcel(window, rt, now, dir.path()));
    EXPECT_FALSE(scheme::LogValuesToExcel(window, rt, now, dir.path()));
    m.element(1).state = 0;
    EXPECT_TRUE(scheme::LogValuesToExcel(window, rt, now.addSecs(61), dir.path()));
    const kvx::Worksheet& s = sheets.fake.lastSaved().sheet();
    // Rows 1 to 3 are the header and rows 4 and 5 the two recorded steps; Q1's new state is stored
    // as the number 0.
    EXPECT_EQ(s.rowCount(), 5);
    EXPECT_EQ(s.value(5, 3), QVariant(0.0));
}

TEST_F(RecordingFixture, DialogsSetTheWindowAndTheTimers)
{
    scheme::SchemeModel& m = window.model();
    // In mode 2 this refresh interval of 700 becomes the interval the dialogs store in the model.
    m.refreshInterval = 700;
    m.fileLogMode = 1;
    m.fileLogItems = {"I1"};
    QStringList offered;
    dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto& f = dynamic_cast<Ttfile&>(d);
        // The dialog opens with the current settings: mode 1, the 5000 ms default interval and the
        // runtime's file name; it lists U1, I1 and element Q1, but not K or the role 0 element.
        offered = listed(f.CheckBox);
        EXPECT_EQ(f.ToF->text(), rt.ValueLogFileName);
        EXPECT_TRUE(f.Interval->isChecked());
        EXPECT_EQ(f.Interv->value(), 5000);
        // A picture of the dialog is saved to the temp folder and is not compared.
        d.grab().save(QDir::temp().filePath("korvex_tfile.png"));
        tick(f.CheckBox, {"U1", "Q1"});
        f.OnChange->setChecked(true);
        f.ToF->setText("log.txt");
        return int(QDialog::Accepted);
    };
    int dataToFil = 0;
    ASSERT_TRUE(scheme::FillFileLogDialog(window, rt, [&](int ms) { dataToFil = ms; }));
    EXPECT_EQ(offered, (QStringList{"U1", "I1", "Q1"}));
    // Ticking U1 and Q1 leaves FileLogItemCount at 1.
    EXPECT_EQ(rt.FileLogItemCount, 1);
    EXPECT_EQ(m.fileLogItems, (QStringList{"U1", "Q1"}));
    // Checking OnChange selects mode 2, which stores the refresh interval of 700 and passes it to
    // the timer callback.
    EXPECT_EQ(m.fileLogMode, 2);
    EXPECT_EQ(m.fileLogInterval, 700);
    EXPECT_EQ(dataToFil, 700);
    EXPECT_EQ(rt.ValueLogFileName, "log.txt");

    // Spreadsheet, mode 2: 1000 ms whatever the box shows.
    dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto& e = dynamic_cast<Ttexcel&>(d);
        offered = listed(e.CheckBox);
        d.grab().save(QDir::temp().filePath("korvex_texcel.png"));
        tick(e.CheckBox, {"K"});
        e.OnChange->setChecked(true);
        e.Interv->setCurrentText("5000");
        return int(QDialog::Accepted);
    };
    int dataToExcel = 0;
    ASSERT_TRUE(scheme::FillExcelLogDialog(window, rt, [&](int ms) { dataToExcel = ms; }));
    // The spreadsheet list offers all three variables, K included, and no element.
    EXPECT_EQ(offered, (QStringList{"U1", "I1", "K"}));
    // In mode 2 the timer and the runtime get 1000 ms whatever the box shows, while the model's
    // sheet interval takes 700.
    EXPECT_EQ(dataToExcel, 1000);
    EXPECT_EQ(rt.ExcelLogInterval, 1000);
    EXPECT_EQ(m.sheetLogInterval, 700);
    EXPECT_EQ(m.sheetLogItems, QStringList{"K"});

    // Mode 1 takes the box; a text that is no number is said and changes nothing.
    dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto& e = dynamic_cast<Ttexcel&>(d);
        e.Interval->setChecked(true);
        e.Interv->setCurrentText("abc");
        return int(QDialog::Accepted);
    };
    // A non-numeric interval makes the call return false and show a message, and the callback is
    // not called, so 1000 remains.
    EXPECT_FALSE(scheme::FillExcelLogDialog(window, rt, [&](int ms) { dataToExcel = ms; }));
    EXPECT_EQ(dataToExcel, 1000);
    ASSERT_FALSE(dialogs.fake.asked.isEmpty());
    dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto& e = dynamic_cast<Ttexcel&>(d);
        e.Interval->setChecked(true);
        e.Interv->setCurrentText("3000");
        return int(QDialog::Accepted);
    };
    // A numeric interval in mode 1 goes both to the callback and to the runtime.
    EXPECT_TRUE(scheme::FillExcelLogDialog(window, rt, [&](int ms) { dataToExcel = ms; }));
    EXPECT_EQ(dataToExcel, 3000);
    EXPECT_EQ(rt.ExcelLogInterval, 3000);
}

TEST_F(RecordingFixture, DataArchivingDialogKeepsAndReplacesTheTimeFormat)
{
    rt.FileArchiveNames = {"I1"};
    rt.FileArchiveTarget = "Архив";
    rt.DataToFilInterval = 2500;
    rt.FileArchiveTimeFormat = "hh:n";   // four characters: shown as it is
    dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto& a = dynamic_cast<TArchtfile&>(d);
        // The archive list offers U1 and I1 only, and the dialog opens with the stored target,
        // interval and time format.
        EXPECT_EQ(listed(a.CheckBox), (QStringList{"U1", "I1"}));
        EXPECT_EQ(a.E_time_format->text(), "hh:n");
        EXPECT_EQ(a.ToF->text(), "Архив");
        EXPECT_EQ(a.Interv->value(), 2500);
        d.grab().save(QDir::temp().filePath("korvex_archtfile.png"));
        tick(a.CheckBox, {"U1", "I1"});
        a.Interv->setValue(4000);
        return int(QDialog::Accepted);
    };
    ASSERT_TRUE(ShowDataArchivingDialog(rt, nullptr));
    EXPECT_EQ(rt.FileArchiveNames, (QStringList{"U1", "I1"}));
    EXPECT_EQ(rt.DataToFilInterval, 4000);
    // The format field was left as it was shown, yet accepting stores hh:nn:ss in place of hh:n.
    EXPECT_EQ(rt.FileArchiveTimeFormat, "hh:nn:ss");
}

TEST_F(RecordingFixture, WallpaperThroughTheDesktopOrAMessage)
{
    kvx::RecordingWallpaper desktop;
    // Wallpaper calls now go to a recording fake; the last argument reaches it as the tile flag.
    kvx::setWallpaper(&desktop);
    EXPECT_TRUE(scheme::SetAsWallpaper(window, "/tmp/схема.BMP", true));
    ASSERT_EQ(desktop.calls.size(), 1);
    EXPECT_TRUE(desktop.calls[0].tile);
    desktop.succeed = false;
    // When the desktop refuses, the call returns false and shows one message naming the gsettings
    // tool.
    EXPECT_FALSE(scheme::SetAsWallpaper(window, "/tmp/схема.BMP", false));
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_TRUE(dialogs.fake.asked[0].text.contains("gsettings"));
    // Passing nullptr removes the fake installed above.
    kvx::setWallpaper(nullptr);

    // A desktop without the settings tool: a clear answer, no crash.
    kvx::GsettingsWallpaper none;
    // A program path that does not exist makes setWallpaper return false with an error naming the
    // tool.
    none.program = dir.filePath("нет-такой-программы");
    QString error;
    EXPECT_FALSE(none.setWallpaper("/tmp/a.bmp", true, &error));
    EXPECT_TRUE(error.contains("gsettings"));
}

} // namespace
