/*
 * Runs day-file script statements through a ScriptEngine that has DayFiles, SqlSpool and
 * SheetReports installed, with a temporary directory as the program folder. Written files are
 * compared byte for byte with golden files or CP1251 text. The fixture fixes the clock, the
 * run-started flag, the date picker and failure reporting through the hooks DayFiles exposes, so
 * file names, time stamps and folders are fixed. Fake scheme windows, dialogs, shell and
 * spreadsheets supply the named list, grid and chart components and record messages, opened files
 * and saved workbooks. Header and chart-data parsing are also tested directly through static
 * helpers.
 */
#include "FileBytes.h"
#include "RunTool.h"
#include "TestPaths.h"

#include <Cp1251.h>
#include <DataControls.h>
#include <DayFiles.h>
#include <Dialogs.h>
#include <Runtime.h>
#include <ScriptEngine.h>
#include <ScriptProcedures.h>
#include <SheetReports.h>
#include <Spreadsheet.h>
#include <Shell.h>
#include <SqlSpool.h>
#include <Tx2.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray golden(const QString& name)
{
    // Expected bytes come from the source tree's data folder, so CP1251 text and CRLF line ends
    // must match exactly.
    return fileBytes(korvexSourceDir() + "/tests/core/data/dayfiles/" + name);
}

// Scheme windows holding the given components, searched in list order.
class FakeWindows : public IScriptWindows {
public:
    // One component list per window index; components() uses QList::value, so an index out of
    // range gives an empty list.
    QList<QObjectList> windows;
    int windowCount() const override { return int(windows.size()); }
    QString schemeName(int) const override { return QString(); }
    int zoomPercent(int) const override { return 100; }
    void setZoomPercent(int, int) override {}
    QObjectList components(int w) const override { return windows.value(w); }
    void bringToFront(int) override {}
    void showZoomPercent(int) override {}
    void fullscreen() override {}
    // No component reports a font size.
    bool fontSize(QObject*, int&) const override { return false; }
    void setFontSize(QObject*, int) override {}
};

// Members are built in declaration order, which matters here: the engine needs rt, procedures need
// the engine, and files need procedures, rt and the spool.
struct DayFilesFixture : ::testing::Test {
    QTemporaryDir dir;
    Runtime rt;
    ScriptEngine engine{rt};
    ScriptProcedures procedures{engine, rt};
    SqlSpool spool{rt};
    DayFiles files{procedures, rt, &spool};
    SheetReports reports{procedures};
    FakeWindows windows;
    kvx::ScopedDialogs dialogs;
    QDateTime now{QDate(2026, 3, 5), QTime(9, 7, 3)};
    bool runStarted = true;
    QStringList failures;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        procedures.setProgramDir(dir.path());
        procedures.setWindows(&windows);
        spool.setProgramDir(dir.path());
        // The lambdas read now and runStarted through this at each call, so a test that changes
        // either affects the very next statement.
        files.clock = spool.clock = reports.clock = [this] { return now; };
        files.RunFullyStarted = [this] { return runStarted; };
        files.LastDatePicker = [this] { return rt.lastDatePicker.data(); };
        // Failures are collected as "what: why" instead of shown, so tests can count them.
        files.ReportFailure = [this](const QString& what, const QString& why) { failures << what + ": " + why; };
        files.install(engine);
        spool.install(engine);
        reports.install(engine);
        rt.StartupFlag = false;
    }
    // Adds a Constant variable and returns the index that add gives.
    int var(const QString& name, const QString& value, const QString& descriptive = QString())
    {
        Tx2 v;
        v.Perem = name;
        v.slot = VarType::Constant;
        v.ValueStr = value;
        v.Rus_name = descriptive;
        return rt.vars().add(v);
    }
    // indexOf goes straight to at, so the name must already have been added.
    void set(const QString& name, const QString& value) { rt.vars().at(rt.vars().indexOf(name)).ValueStr = value; }
    ScriptEngine::Outcome run(const QString& statement) { return engine.RunScriptStatement(statement, QString()); }
    // The day folder below Data is year, month name and day of the fixed clock.
    QString day(const QString& file) const { return dir.filePath("Data/2026/Март/05/" + file); }
    QString data(const QString& file) const { return dir.filePath("Data/" + file); }
    QStringList messages() const
    {
        QStringList out;
        for (const auto& q : dialogs.fake.asked)
            out << q.text;
        return out;
    }
};

TEST_F(DayFilesFixture, MessageLinesGoToTodaysFolder)
{
    var("U1", "10.5");
    run(R"(Записать_в_журнал_сообщение("1","Журнал","Пуск насоса","hh:nn"))");
    // Three arguments are too few, so no line is written; the golden journal holds only the other
    // writes.
    run(R"(Записать_в_журнал_сообщение("1","Журнал","без формата"))");   // too few: nothing
    rt.CurVarName = "U1";
    engine.RunScriptStatement(R"(Арх-ть_по_врем_приз_в_журнал("1","Журнал","Value","hh:nn:ss"))", "10.5");
    run(R"(Арх-ть_по_врем_приз_в_журнал("1","Журнал","Насос","hh:nn:ss"))");
    EXPECT_EQ(fileBytes(day("Журнал.txt")), golden("journal.txt"));
    // With CanArch off no SQL folder is made at all.
    EXPECT_FALSE(QFile::exists(dir.filePath("SQL")));   // CanArch off: no spool

    // With CanArch the message and the element go to an event record, cut to 80 and 32.
    rt.CanArch = true;
    // 100 and 40 letters, longer than the 80 and 32 kept, so the check shows the cut.
    const QString message = QString(100, QChar(u'м'));
    const QString element = QString(40, QChar(u'э'));
    files.WriteJournalMessage({"1", "Журнал", message, "hh:nn", element});
    const QStringList records = QDir(dir.filePath("SQL")).entryList({"*.Rg"}, QDir::Files);
    ASSERT_EQ(records.size(), 1);
    const QByteArray rec = fileBytes(dir.filePath("SQL/" + records.first()));
    // The record holds each field as a name line, a value line and an "s" line.
    EXPECT_TRUE(rec.contains(kvx::toCp1251("deistv\r\n" + message.left(80) + "\r\ns\r\n")));
    EXPECT_TRUE(rec.contains(kvx::toCp1251("element\r\n" + element.left(32) + "\r\ns\r\n")));
}

TEST_F(DayFilesFixture, ValueWritersGiveTheGoldenFiles)
{
    var("U1", "10.5", "Напряжение");
    var("I1", "???");
    // Нет_такой names no variable. The Latin-named call below writes to the same file after U1
    // changes, and the golden file holds both lines.
    run(R"(Архивировать_в_файл_csv("1","архив.txt","U1","Нет_такой"))");
    set("U1", "11");
    run(R"(Archive_File_csv("1","архив.txt","U1","Нет_такой"))");
    EXPECT_EQ(fileBytes(data("архив.txt")), golden("csv.txt"));

    rt.FileArchiveTimeFormat = "hh-nn";
    set("U1", "10.5");
    run(R"(Арх-ть_по_врем_приз_с_врем_директ("1","Значения","U1","I1"))");
    EXPECT_EQ(fileBytes(day("Значения.txt")), golden("timedir.txt"));

    run(R"(Archive_File_Time("1","Смена","U1"))");
    // The file name is the day's date before the given name, and the time has no leading zero on
    // the hour.
    EXPECT_EQ(fileBytes(data("05-Март-2026Смена.txt")), kvx::toCp1251("\"U1\",\r\n9:07:03;10.5;\r\n"));

    // Save_csv: nothing before the run has fully started; a first "???"
    // leaves the file with its header only.
    runStarted = false;
    run(R"(Save_csv("1","выгрузка","I1","U1"))");
    EXPECT_FALSE(QFile::exists(data("выгрузка.csv")));
    runStarted = true;
    run(R"(Save_csv("1","выгрузка","I1","U1"))");
    EXPECT_EQ(fileBytes(data("выгрузка.csv")), kvx::toCp1251("\"I1\";\"U1\";\r\n"));
    set("I1", "5");
    set("U1", "2.5E-5");
    run(R"(Save_csv("1","выгрузка","I1","U1"))");
    EXPECT_EQ(fileBytes(data("выгрузка.csv")), golden("save.csv"));
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

TEST_F(DayFilesFixture, SpoolFailureNeverCostsTheLine)
{
    var("U1", "10.5");
    rt.CanArch = true;
    // A plain file named SQL stops the spool from making its folder. The data line is still
    // written, and the spool reports one failure.
    QFile blocker(dir.filePath("SQL"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QStringList spoolFailures;
    spool.ReportFailure = [&](const QString& what, const QString&) { spoolFailures << what; };
    run(R"(Архивировать_в_файл_csv("1","a.txt","U1"))");
    EXPECT_EQ(fileBytes(data("a.txt")), kvx::toCp1251("\"U1\",\r\n9:07:03;10.5;\r\n"));
    EXPECT_EQ(spoolFailures.size(), 1);
}

TEST_F(DayFilesFixture, UnsafeNamesAndUnwritableDataAreRefusedAndSaidOnce)
{
    var("U1", "1");
    // Names with ".." are refused before anything is written, each with one failure, so two in
    // all.
    run(R"(Арх-ть_по_врем_приз_с_врем_директ("1","../../вне","U1"))");
    run(R"(Save_csv("1","../вне","U1"))");
    EXPECT_FALSE(QFile::exists(dir.filePath("Data/2026/вне.txt")));
    EXPECT_FALSE(QFile::exists(dir.filePath("вне.csv")));
    EXPECT_EQ(failures.size(), 2);

    failures.clear();
    // A plain file named Data makes every write fail. Three failing journal writes give one report
    // and no dialog.
    QFile blocker(dir.filePath("Data"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    for (int i = 0; i < 3; ++i)
        run(R"(Записать_в_журнал_сообщение("1","Журнал","x","hh:nn"))");
    EXPECT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());

    // A message that is not in its file does not reach the SQL spool either.
    rt.CanArch = true;
    // The fifth argument is the element name for the event record.
    run(R"(Записать_в_журнал_сообщение("1","Журнал","x","hh:nn","Q1"))");
    EXPECT_TRUE(QDir(dir.filePath("SQL")).entryList({"*.Rg"}, QDir::Files).isEmpty());
}

TEST_F(DayFilesFixture, DataToFilTimerWritesTheChosenList)
{
    var("U1", "10.5");
    rt.FileArchiveNames = QStringList{"U1"};
    rt.FileArchiveTarget = "Архив";
    // The archive list is built as "1", the target and the names, the same arguments as a script
    // call.
    files.PrepareArchiveList();
    EXPECT_EQ(rt.ArchiveToFileList, (QStringList{"1", "Архив", "U1"}));
    EXPECT_EQ(rt.FileArchiveNames, QStringList{"U1"}); // the chosen list itself stays as chosen
    int windowSteps = 0;
    files.LogActiveWindowValues = [&] { ++windowSteps; };
    files.DataToFilTimer();
    EXPECT_EQ(windowSteps, 1);
    // This writer pads the hour to two digits, unlike Archive_File_Time above.
    EXPECT_EQ(fileBytes(day("Архив.txt")), kvx::toCp1251("\"U1\",\r\n09:07:03;10.5;\r\n"));
}

TEST(DayFileHeaders, TitlesAndColumnCount)
{
    // Titles are the texts between pairs of quotes of either kind, read to the end when a quote is
    // unclosed. The column count is the number of double quotes halved and rounded up, so single
    // quotes count 0 and "a",trailing text counts 1.
    const struct { QString header; QStringList titles; int columns; } cases[] = {
        {"\"a\",\"b\",\"c\",", {"a", "b", "c"}, 3},
        {"'a','b',", {"a", "b"}, 0},
        {"\"a\";\"b\";", {"a", "b"}, 2},
        {"no quotes at all", {}, 0},
        {"\"a\",trailing text", {"a"}, 1},
        {"\"a\",\"unclosed", {"a", "unclosed"}, 2},   // 3 quotes: 1.5 → 2
        {"\"x\"", {"x"}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DayFiles::HeaderTitles(c.header), c.titles) << c.header.toStdString();
        EXPECT_EQ(DayFiles::HeaderColumnCount(c.header), c.columns) << c.header.toStdString();
    }
}

TEST_F(DayFilesFixture, ReadersFillListAndGridOfThePickedDay)
{
    auto* list = new TListBox;
    list->setObjectName("Список");
    auto* grid = new TStringGrid;
    grid->setObjectName("Таблица");
    auto* picker = new TDateTimePicker;
    windows.windows = {{list, grid, picker}};
    QDir().mkpath(day(""));
    QFile f(day("Значения.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A header with three titles, a row with three values and a row with five.
    f.write(kvx::toCp1251("\"U1\",\"I1\",\"P\",\r\n09:00:00;1;2;3;\r\n09:01:00;4;5;6;7;8;\r\n"));
    f.close();

    // No picker clicked yet: nothing, and nothing said.
    run(R"(Отобразить_журнал("1","Список","Значения"))");
    EXPECT_TRUE(list->Items().isEmpty());
    EXPECT_TRUE(messages().isEmpty());

    picker->setDateValue(QDate(2026, 3, 5));
    rt.lastDatePicker = picker;
    run(R"(Отобразить_журнал("1","Список","Значения"))");
    // One list item for each of the file's three lines.
    EXPECT_EQ(list->Items().size(), 3);
    run(R"(Файл_в_таблицу_с_врем_приз_и_врем_директ("1","Таблица","Значения"))");
    EXPECT_EQ(grid->RowCount(), 3);
    // A time column, then one column per header title; cell takes column first, then row.
    EXPECT_EQ(grid->ColCount(), 4);
    EXPECT_EQ(grid->cell(1, 0), "U1");
    EXPECT_EQ(grid->cell(3, 0), "P");
    EXPECT_EQ(grid->cell(0, 1), "09:00:00");
    EXPECT_EQ(grid->cell(3, 2), "6");   // surplus fields left out
    grid->grab().save(QDir::temp().filePath("korvex_grid.png"));
    list->grab().save(QDir::temp().filePath("korvex_list.png"));
    picker->grab().save(QDir::temp().filePath("korvex_picker.png"));

    run(R"(Отобразить_журнал("1","Список","Нет_файла"))");
    run(R"(Отобразить_журнал("1","Нет_списка","Значения"))");
    run(R"(Файл_в_таблицу_с_врем_приз_и_врем_директ("1","Таблица","Нет_файла"))");
    run(R"(Файл_в_таблицу_с_врем_приз_и_врем_директ("1","Список","Значения"))"); // not a grid
    // One message for each of the four calls above, in order: a missing file for the list, a
    // missing list, a missing file for the grid, and a list used as a grid.
    EXPECT_EQ(messages(), (QStringList{"Нет данных", "Нет такой таблицы", "Нет такого файла", "Нет такой таблицы"}));

    // A deleted picker is forgotten.
    delete picker;
    windows.windows = {{list, grid}};
    dialogs.fake.asked.clear();
    // With no picker the reader stops before looking for the file, so even the missing file is not
    // reported.
    run(R"(Отобразить_журнал("1","Список","Нет_файла"))");
    EXPECT_TRUE(messages().isEmpty());
    delete list;
    delete grid;
}

// A 3 × 2 grid: "7.5", "0", "x" and three more cells.
struct GridFixture : DayFilesFixture {
    TStringGrid* grid = nullptr;
    void SetUp() override
    {
        DayFilesFixture::SetUp();
        grid = new TStringGrid;
        grid->setObjectName("Отчет");
        grid->setRowCount(3);
        grid->setColCount(2);
        // Row 0 holds "7.5" and "0", row 1 "x" and "-2", row 2 an empty cell and "1E3"; setCell
        // takes column first.
        const char* cells[3][2] = {{"7.5", "0"}, {"x", "-2"}, {"", "1E3"}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c)
                grid->setCell(c, r, cells[r][c]);
        windows.windows = {{grid}};
    }
    void TearDown() override { delete grid; }
};

TEST_F(GridFixture, GridLandsInTheWorkbookAsNumbersAndTexts)
{
    kvx::ScopedShell shell;
    // Row offset 2 and column offset 1 put grid cell (0,0) at B3. The missing template does not
    // stop the export, and the shell is asked to open the workbook.
    ASSERT_EQ(run(R"(Таблицу_в_Excel("1","Отчет","нет_шаблона.xlt","2","1"))"), ScriptEngine::Outcome::Ran);
    ASSERT_EQ(shell.fake.calls.size(), 1);
    const QString path = shell.fake.calls[0].program;
    EXPECT_EQ(path, dir.filePath("Data/Reports/Отчет_2026-03-05_09-07-03.xlsx"));
    // unzip -tq checks that the saved workbook is a readable zip archive.
    EXPECT_TRUE(runTool("unzip", {"-tq", path}).ok());
    QString error;
    // Cells that read as numbers are stored as numbers, "1E3" becoming 1000; "x" stays text, and
    // the empty cell is left out.
    EXPECT_EQ(readWorkbookCells(path, &error), (QStringList{"Лист1!B3|n|7.5|General|", "Лист1!C3|n|0|General|",
                                                            "Лист1!B4|s|x|General|", "Лист1!C4|n|-2|General|",
                                                            "Лист1!C5|n|1000|General|"}))
        << error.toStdString();

    // The slow variant (and the one for another computer) writes texts.
    now = now.addSecs(1);
    // The clock has moved one second, so this workbook gets a different time-stamped name.
    ASSERT_EQ(run(R"(Таблицу_в_Excel_медленно("1","Отчет","шаблон","2","1"))"), ScriptEngine::Outcome::Ran);
    ASSERT_EQ(shell.fake.calls.size(), 2);
    EXPECT_EQ(readWorkbookCells(shell.fake.calls[1].program, &error),
              (QStringList{"Лист1!B3|s|7.5|General|", "Лист1!C3|s|0|General|", "Лист1!B4|s|x|General|",
                           "Лист1!C4|s|-2|General|", "Лист1!C5|s|1E3|General|"}))
        << error.toStdString();
}

// An empty template argument keeps its place: the workbook is written.
TEST_F(GridFixture, EmptyTemplateStillExports)
{
    kvx::ScopedShell shell;
    // The template is an empty string, but the export still runs.
    ASSERT_EQ(run(R"(Таблицу_в_Excel("1","Отчет","","2","1"))"), ScriptEngine::Outcome::Ran);
    ASSERT_EQ(shell.fake.calls.size(), 1);
    const QString path = shell.fake.calls[0].program;
    EXPECT_EQ(path, dir.filePath("Data/Reports/Отчет_2026-03-05_09-07-03.xlsx"));
    EXPECT_TRUE(runTool("unzip", {"-tq", path}).ok());
    QString error;
    EXPECT_EQ(readWorkbookCells(path, &error).value(0), "Лист1!B3|n|7.5|General|") << error.toStdString();
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(GridFixture, ExportFailuresAreSaid)
{
    kvx::ScopedSpreadsheets sheets;
    run(R"(Таблицу_в_Excel("1","Нет_таблицы","шаблон","0","0"))");
    EXPECT_EQ(messages(), QStringList{"Нет такой таблицы"});

    // Past the sheet's last row: refused whole, no workbook.
    run(R"(Таблицу_в_Excel("1","Отчет","шаблон","1048575","0"))");
    EXPECT_EQ(messages().size(), 2);
    EXPECT_TRUE(sheets.fake.saved.isEmpty());

    sheets.fake.canStart = false;
    // A spreadsheet that cannot start makes the statement end as ProcedureFailed, and nothing is
    // saved.
    EXPECT_EQ(run(R"(Таблицу_в_Excel_на_другом_компьютере("1","Отчет","шаблон","0","0","host"))"),
              ScriptEngine::Outcome::ProcedureFailed);
    EXPECT_TRUE(sheets.fake.saved.isEmpty());

    // "Таблицу_в_Excel2" exports like "Таблицу_в_Excel".
    sheets.fake.canStart = true;
    run(R"(Таблицу_в_Excel2("1","Отчет","шаблон","0","0"))");
    ASSERT_EQ(sheets.fake.saved.size(), 1);
    // With offsets 0 and 0, grid cell "0" at row 0, column 1 lands at row 1, column 2 as the
    // number 0.
    EXPECT_EQ(sheets.fake.lastSaved().sheet().value(1, 2), QVariant(0.0));
}

} // namespace

namespace {

TEST(DayFileCharts, ValueFileAsSeriesAndPoints)
{
    const DayFiles::ChartData d = DayFiles::ReadChartData(
        {"\"U1\",\"I1\",\"P\",", "09:00:00;1;2.5;x;", "09:01:00;4;5;6;7;8;", "09:02:00;9;"});
    EXPECT_EQ(d.seriesCount, 3);
    EXPECT_EQ(d.titles, (QStringList{"U1", "I1", "P"}));
    ASSERT_EQ(d.rows.size(), 3);
    EXPECT_EQ(d.rows[0].label, "09:00:00");
    EXPECT_EQ(d.rows[0].values, (QList<double>{1, 2.5, 0}));
    EXPECT_EQ(d.rows[1].values, (QList<double>{4, 5, 6}));   // surplus fields left out
    EXPECT_EQ(d.rows[2].values, QList<double>{9});
}

TEST_F(DayFilesFixture, ChartReadersFindTheChartAndSayWhatIsMissing)
{
    QObject chart;
    chart.setObjectName("График");
    windows.windows = {{&chart}};
    QList<DayFiles::ChartData> filled;
    QObject* filledChart = nullptr;
    QDir().mkpath(day(""));
    QFile f(day("Значения.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kvx::toCp1251("\"U1\",\r\n09:00:00;1;\r\n"));
    f.close();

    // Without a chart library nothing is a chart.
    run(R"(Файл_в_график_за_сегодня("1","График","Значения"))");
    // Without a FillChart hook no component counts as a chart, so the named chart is reported as
    // missing.
    EXPECT_EQ(messages(), QStringList{"Нет такой таблицы График"});
    files.FillChart = [&](QObject* c, const DayFiles::ChartData& d) {
        filledChart = c;
        filled << d;
    };
    dialogs.fake.asked.clear();
    // For today's file a missing file gives no message.
    run(R"(Файл_в_график_за_сегодня("1","График","Нет_файла"))");   // today: a missing file is silent
    EXPECT_TRUE(messages().isEmpty());
    // This reader needs a picked day; with no picker it does nothing and says nothing.
    run(R"(Файл_в_график_с_врем_приз_и_врем_директ("1","График","Значения"))"); // no picker: nothing
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_TRUE(filled.isEmpty());
    // A component of that name that is no chart is not taken.
    rt.lastDatePicker = nullptr;
    run(R"(Файл_в_график_за_сегодня("1","График","Значения"))");
    EXPECT_EQ(messages(), QStringList{"Нет такой таблицы График"});
    EXPECT_EQ(filledChart, nullptr);
}

} // namespace
