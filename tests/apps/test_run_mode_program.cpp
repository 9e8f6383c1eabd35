// Run mode of the assembled program: which timers run, the periods the
// project and the recording dialogs choose, a refused project, and the
// exception log.
#include "KorvexWiring.h"

#include "ChartElements.h"
#include "ComponentFactory.h"
#include "Cp1251.h"
#include "Dialogs.h"
#include "FileBytes.h"
#include "HistoryArchive.h"
#include "HistoryViewers.h"
#include "MainMenus.h"
#include "RecordingDialogs.h"
#include "RunTool.h"
#include "Shell.h"
#include "SchemeControls.h"
#include "ScriptTimers.h"
#include "TForm1.h"
#include "TestPaths.h"
#include "Tx2.h"
#include "WaitFor.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QLabel>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRadioButton>
#include <QRegularExpression>
#include <QComboBox>
#include <QSpinBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <cstdio>
#include <unistd.h>

namespace {

// Every timer the program owns: those under its windows and under the
// application object (the instruments' flash timer).
QList<QTimer*> programTimers()
{
    QSet<QTimer*> seen;
    QList<QTimer*> out;
    auto take = [&](const QList<QTimer*>& list) {
        for (QTimer* t : list)
            if (!seen.contains(t)) {
                seen.insert(t);
                out << t;
            }
    };
    take(qApp->findChildren<QTimer*>());
    for (QWidget* w : QApplication::topLevelWidgets())
        take(w->findChildren<QTimer*>());
    return out;
}

QString describe(const QTimer* t)
{
    QString owner;
    for (const QObject* o = t->parent(); o; o = o->parent())
        owner += QLatin1Char('/') + QString::fromLatin1(o->metaObject()->className());
    return QStringLiteral("%1 %2 ms%3").arg(t->objectName().isEmpty() ? QStringLiteral("(timer)") : t->objectName())
        .arg(t->interval()).arg(owner);
}

void copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QFileInfo& f : QDir(from).entryInfoList(QDir::Files))
        ASSERT_TRUE(QFile::copy(f.absoluteFilePath(), QDir(to).filePath(f.fileName()))) << qPrintable(f.fileName());
}

QString exampleFolder()
{
    return QDir(korvexSourceDir()).filePath(QStringLiteral("examples/station"));
}

TForm1* activeWindow(TMain& main)
{
    QMdiSubWindow* s = main.mdiArea()->activeSubWindow();
    if (!s && !main.mdiArea()->subWindowList().isEmpty())
        s = main.mdiArea()->subWindowList().last();
    return s ? qobject_cast<TForm1*>(s->widget()) : nullptr;
}

void tick(QListWidget* list, const QStringList& names)
{
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(names.contains(list->item(i)->text()) ? Qt::Checked : Qt::Unchecked);
}

struct RunModeProgram : ::testing::Test {
    QTemporaryDir dir;
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        main.reset(korvex::createMainWindow());
        main->scriptProcedures().setProgramDir(dir.path());
    }
    void TearDown() override
    {
        if (main && main->runtime().ProcessMode)
            main->N20Click();
        main.reset();
    }
    Runtime& rt() { return main->runtime(); }
    void menu(const char* handler) { main->menus().trigger(QString::fromLatin1(handler)); }
    // The example station, copied into `folder` and opened there.
    QString openExample(const QString& folder)
    {
        copyFolder(exampleFolder(), folder);
        const QString path = QDir(folder).filePath(QStringLiteral("station.vxp"));
        EXPECT_TRUE(main->LoadProjectFile(path));
        return path;
    }
};

// A project that asks for every period 0 (or nothing): the example, with a
// window that records to a text file and a spreadsheet, a data archive, a
// script timer and a trend chart, all at 0 ms; saved by the program.
QString writeProjectOfZeroPeriods(const QString& folder)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    copyFolder(exampleFolder(), folder + QStringLiteral("/source"));
    EXPECT_TRUE(main->LoadProjectFile(folder + QStringLiteral("/source/station.vxp")));
    Runtime& rt = main->runtime();
    rt.ExcelLogInterval = 0;
    rt.DataToFilInterval = 0;
    rt.ScanPeriod = 0;
    rt.MeasurePeriod = 0;
    rt.FileArchiveNames = {QStringLiteral("U_shin")};
    rt.FileArchiveTarget = QStringLiteral("dayvals");
    rt.ValueLogFileName = folder + QStringLiteral("/values.txt");
    rt.ScriptTimers.add(QStringLiteral("Zero"), 0, QString());
    rt.ScriptTimers.setInterval(rt.ScriptTimers.count() - 1, 0);
    TForm1* w = activeWindow(*main);
    EXPECT_NE(w, nullptr);
    if (!w)
        return {};
    scheme::SchemeModel& m = w->model();
    m.fileLogMode = 1;
    m.fileLogInterval = 0;
    m.fileLogItems = {QStringLiteral("U_shin")};
    m.fileLogItemCount = 1;
    m.sheetLogMode = 1;
    m.sheetLogInterval = 0;
    m.sheetLogItems = {QStringLiteral("U_shin")};
    m.sheetLogItemCount = 1;
    auto& factory = dynamic_cast<elements::SchemeControls*>(w->placedControls())->factory();
    auto* chart = qobject_cast<TChartTimer*>(factory.CreateSchemeComponent(126, 20, 20));
    EXPECT_NE(chart, nullptr);
    if (chart) {
        chart->setObjectName(QStringLiteral("ZeroTrend"));
        chart->SetInterval(0);
    }
    rt.ProjectFileName = folder + QStringLiteral("/zero.vxp");
    main->N45Click();
    return rt.ProjectFileName;
}

} // namespace

// Run mode with nothing to do keeps no timer spinning: no timer of 0 ms
// runs, and the recording timers stand still when nothing is recorded or
// its period is 0 (the example records only its measurement table, on the
// status timer).
TEST_F(RunModeProgram, NoTimerSpinsInRunMode)
{
    const struct {
        const char* name;
        int project; // 0 none, 1 the example, 2 every period 0
    } cases[] = {{"no project", 0}, {"example", 1}, {"periods of 0", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.project == 1) {
            openExample(dir.filePath(QStringLiteral("example")));
        } else if (c.project == 2) {
            const QString zero = writeProjectOfZeroPeriods(dir.filePath(QStringLiteral("zero")));
            ASSERT_TRUE(QFileInfo::exists(zero));
            ASSERT_TRUE(main->LoadProjectFile(zero));
            ASSERT_EQ(rt().ExcelLogInterval, 0);
            ASSERT_EQ(rt().DataToFilInterval, 0);
        }
        main->N19Click();
        ASSERT_TRUE(rt().ProcessMode);
        // A few turns of the event loop: whatever starts late has started.
        waitFor([] { return false; }, 300);
        QStringList running, spinning;
        for (QTimer* t : programTimers()) {
            if (!t->isActive())
                continue;
            running << describe(t);
            if (t->interval() <= 0)
                spinning << describe(t);
        }
        EXPECT_TRUE(spinning.isEmpty()) << qPrintable(spinning.join(QLatin1Char('\n')));
        EXPECT_FALSE(main->DataToEXCEL->isActive()) << qPrintable(running.join(QLatin1Char('\n')));
        EXPECT_FALSE(main->DataToFil->isActive()) << qPrintable(running.join(QLatin1Char('\n')));
        EXPECT_TRUE(main->scanTimer()->isActive());
        EXPECT_GE(main->scanTimer()->interval(), 500);
        main->N20Click();
        main.reset(korvex::createMainWindow());
        main->scriptProcedures().setProgramDir(dir.path());
    }
}

// The text-file recording runs at the period its window chose ("Заданный
// промежуток"), not at the data archiving interval, and stops with nothing
// to record.
TEST_F(RunModeProgram, TextFileRecordingKeepsItsWindowsPeriod)
{
    openExample(dir.filePath(QStringLiteral("station")));
    ASSERT_EQ(rt().DataToFilInterval, 10000);
    TForm1* w = activeWindow(*main);
    ASSERT_NE(w, nullptr);
    const QString log = dir.filePath(QStringLiteral("запись.txt"));
    dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto& f = dynamic_cast<Ttfile&>(d);
        tick(f.CheckBox, {QStringLiteral("U_shin")});
        f.ToF->setText(log);
        f.Interval->setChecked(true);
        f.Interv->setValue(300);
        return int(QDialog::Accepted);
    };
    menu("N21Click");
    ASSERT_EQ(w->model().fileLogInterval, 300);

    main->N19Click();
    EXPECT_TRUE(main->DataToFil->isActive());
    EXPECT_EQ(main->DataToFil->interval(), 300);
    // Lines keep coming at that period.
    EXPECT_TRUE(waitFor([&] { return fileBytes(log).count("\r\n") >= 3; }, 15000)) << fileBytes(log).constData();
    main->N20Click();
    EXPECT_FALSE(main->DataToFil->isActive());
}

// The measurement table writes a row per period the project sets: every
// minute here, never several rows in one minute.
TEST_F(RunModeProgram, MeasurementTableKeepsTheProjectsPeriod)
{
    // The project: the example with its value text variable in the table,
    // written once a minute ("1", unit minutes).
    {
        std::unique_ptr<TMain> maker(korvex::createMainWindow());
        copyFolder(exampleFolder(), dir.filePath(QStringLiteral("source")));
        ASSERT_TRUE(maker->LoadProjectFile(dir.filePath(QStringLiteral("source/station.vxp"))));
        Runtime& r = maker->runtime();
        const int u = r.vars().indexOf(QStringLiteral("U_shin"));
        ASSERT_GT(u, 0);
        r.vars().at(u).ArchInterval = 1;
        r.MeasurePeriod = 1;
        r.MeasurePeriodUnit = 1;
        r.ProjectFileName = dir.filePath(QStringLiteral("station/station.vxp"));
        QDir().mkpath(dir.filePath(QStringLiteral("station")));
        for (const char* f : {"Q1.txt", "T_trans.txt", "U_shin.txt"})
            QFile::copy(dir.filePath(QStringLiteral("source/") + QLatin1String(f)),
                        dir.filePath(QStringLiteral("station/") + QLatin1String(f)));
        maker->N45Click();
    }
    ASSERT_TRUE(main->LoadProjectFile(dir.filePath(QStringLiteral("station/station.vxp"))));
    ASSERT_EQ(rt().MeasurePeriodUnit, 1);
    ASSERT_EQ(rt().MeasurePeriod, 1);

    // The status timer's ticks, 20 seconds of the archive's clock each.
    const QDateTime base(QDate(2026, 3, 5), QTime(9, 0, 0));
    QElapsedTimer real;
    real.start();
    rt().archive().clock = [&] { return base.addSecs(20 * (real.elapsed() / 1000)); };
    main->N19Click();
    const QString table = HistoryDayFile(rt().archive().baseFolder(), base.date(), QLatin1String(MeasurementFileName));
    ASSERT_TRUE(waitFor([&] { return rt().archive().clock().time() >= QTime(9, 2, 30); }, 30000));
    main->N20Click();
    const QStringList lines = kvx::fromCp1251(fileBytes(table)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3) << qPrintable(lines.join('|'));
    QSet<QString> minutes;
    for (int i = 1; i < lines.size(); ++i) {
        const QString minute = lines[i].section(QLatin1Char(':'), 0, 1);
        EXPECT_FALSE(minutes.contains(minute)) << qPrintable(lines.join('|'));
        minutes.insert(minute);
    }
    EXPECT_GE(minutes.size(), 2);
}

// "Открыть проект" on a file that is refused leaves the open project's
// folder in place: its text-file variables, archives and journals stay where
// they were.
TEST_F(RunModeProgram, RefusedProjectLeavesTheOpenOneWhereItIs)
{
    const QString project = openExample(dir.filePath(QStringLiteral("station")));
    const QString base = rt().archive().baseFolder();
    // Elsewhere: a damaged project and a text file of the same name as the example's.
    const QString other = dir.filePath(QStringLiteral("other"));
    QDir().mkpath(other);
    QFile damaged(other + QStringLiteral("/broken.vxp"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("2\r\nне схема\r\n");
    damaged.close();
    QFile u(other + QStringLiteral("/U_shin.txt"));
    ASSERT_TRUE(u.open(QIODevice::WriteOnly));
    u.write("99.90\r\n");
    u.close();

    dialogs.fake.fileAnswers << damaged.fileName();
    menu("N46Click");
    ASSERT_FALSE(dialogs.fake.asked.isEmpty());
    EXPECT_EQ(rt().ProjectPath, project);
    EXPECT_EQ(rt().archive().baseFolder(), base);

    main->N19Click();
    const int i = rt().vars().indexOf(QStringLiteral("U_shin"));
    ASSERT_GT(i, 0);
    EXPECT_TRUE(waitFor([&] { return rt().vars().at(i).ValueStr == QStringLiteral("10.4"); }, 10000))
        << qPrintable(rt().vars().at(i).ValueStr);
}

// Faults the program survives end in the exception log ("error_log.log" in
// the current folder), without a message box: a failing script, a run-mode
// step that throws, and a history archive that cannot write.
TEST_F(RunModeProgram, FaultsGoToTheExceptionLog)
{
    const QString keep = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    struct Restore {
        QString folder;
        ~Restore() { QDir::setCurrent(folder); }
    } restore{keep};

    // A start-up script whose condition cannot be evaluated.
    // The project's history folder is a file: its journal cannot be written.
    QDir().mkpath(dir.filePath(QStringLiteral("p")));
    QFile blocker(dir.filePath(QStringLiteral("p/history")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    openExample(dir.filePath(QStringLiteral("p")));
    main->runMode().StartupScript = QStringLiteral("\"Записать_в_журнал_сообщение('1/', 'j', 'x', 'hh')\"");
    main->N19Click();
    rt().archive().WriteEventJournal(QString(), 0, true, QStringLiteral("строка"), QString());
    rt().archive().WriteEventJournal(QString(), 0, true, QStringLiteral("строка"), QString());
    main->N20Click();

    const QString log = kvx::fromCp1251(fileBytes(dir.filePath(QStringLiteral("error_log.log"))));
    const QStringList lines = log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_TRUE(log.contains(QStringLiteral(". Class Name = ScriptError"))) << qPrintable(log);
    EXPECT_EQ(log.count(QStringLiteral("Не удалось записать журнал событий")), 1) << qPrintable(log);
    for (const auto& q : dialogs.fake.asked)
        EXPECT_NE(q.kind, QStringLiteral("message")) << qPrintable(q.text);
}

// The example records its measurement table as it ships: within a minute of
// run mode "Показать таблицу измерений" shows rows of the bus, the input and
// the oil.
TEST_F(RunModeProgram, ExampleFillsItsMeasurementTable)
{
    openExample(dir.filePath(QStringLiteral("station")));
    main->N19Click();
    const QString table = HistoryDayFile(rt().archive().baseFolder(), QDate::currentDate(),
                                         QLatin1String(MeasurementFileName));
    // A row of numbers (the very first may come before the first scan).
    const auto rowsOfNumbers = [&] {
        const QStringList lines = kvx::fromCp1251(fileBytes(table)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        return std::count_if(lines.begin(), lines.end(), [](const QString& l) { return l.contains(QLatin1Char(';')) && !l.contains(QStringLiteral("???")); });
    };
    ASSERT_TRUE(waitFor([&] { return rowsOfNumbers() >= 1; }, 60000)) << fileBytes(table).constData();

    bool seen = false;
    dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto* v = qobject_cast<TMeasurementViewer*>(&d);
        EXPECT_NE(v, nullptr) << d.metaObject()->className();
        if (!v)
            return int(QDialog::Rejected);
        seen = true;
        const MeasurementRowsModel* m = v->rows();
        EXPECT_GE(m->rowCount(), 1);
        EXPECT_EQ(m->columnCount(), 5);
        EXPECT_EQ(m->columnTitle(1), QStringLiteral("Напряжение шин 10 кВ"));
        EXPECT_EQ(m->columnTitle(4), QStringLiteral("Температура масла Т1"));
        return int(QDialog::Rejected);
    };
    menu("ShowMeasurementTableClick");
    EXPECT_TRUE(seen);
    for (const auto& q : dialogs.fake.asked)
        EXPECT_NE(q.kind, QStringLiteral("message")) << qPrintable(q.text);
}

// A table written every second with a scan of one second: each row holds
// the values of the second it is stamped with, as a formula of the clock's
// second in it shows, in all but a few rows whose scan crossed into the
// next second (on a busy machine too).
TEST_F(RunModeProgram, EveryMeasurementRowHoldsTheValuesOfItsStamp)
{
    openExample(dir.filePath(QStringLiteral("station")));
    Tx2 clock;
    clock.Perem = QStringLiteral("Clock");
    clock.slot = VarType::Formula;
    clock.Path = QStringLiteral("sec"); // a formula variable keeps its formula here
    clock.ArchInterval = 1;
    const int index = rt().vars().add(clock);
    ASSERT_GT(index, 0);
    rt().ScanPeriod = 1000;
    rt().MeasurePeriod = 1;
    rt().MeasurePeriodUnit = 0;
    // The clock's column: the last of the table's.
    int column = 0;
    for (int i = 1; i <= index; ++i)
        column += rt().vars().at(i).ArchInterval ? 1 : 0;
    main->N19Click();
    ASSERT_TRUE(rt().ProcessMode);
    const QString table = HistoryDayFile(rt().archive().baseFolder(), QDate::currentDate(),
                                         QLatin1String(MeasurementFileName));
    auto rows = [&] {
        QStringList out;
        for (const QString& l : kvx::fromCp1251(fileBytes(table)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            if (l.contains(QLatin1Char(';')) && !l.section(QLatin1Char(';'), column, column).contains(QLatin1Char('?')))
                out << l;
        return out;
    };
    constexpr int wanted = 100;
    ASSERT_TRUE(waitFor([&] { return rows().size() >= wanted; }, 250000)) << rows().size();
    main->N20Click();
    const QStringList all = rows();
    int own = 0;
    QStringList others;
    for (const QString& row : all) {
        const int stamped = row.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 2, 2).toInt();
        const int held = int(row.section(QLatin1Char(';'), column, column).toDouble());
        if (held == stamped)
            ++own;
        else
            others << row;
    }
    std::printf("rows %lld, holding the values of their stamp %d\n", qlonglong(all.size()), own);
    EXPECT_GE(own * 100, all.size() * 99) << qPrintable(others.mid(0, 10).join(QLatin1Char('|')));
}

// A measurement row says what the program knows, as every other output
// does: a word or a figure with a decimal comma in a value file is no value
// ("???" in the row, as on the screen), a figure is written as it is, and
// no file gives "???" too.
TEST_F(RunModeProgram, MeasurementRowsSayAValueFilesWordIsNotKnown)
{
    const QString folder = dir.filePath(QStringLiteral("station"));
    openExample(folder);
    const int q1 = rt().vars().indexOf(QStringLiteral("Q1"));
    ASSERT_GT(q1, 0);
    rt().vars().at(q1).ArchInterval = 1;
    rt().ScanPeriod = 1000;
    rt().MeasurePeriod = 1;
    rt().MeasurePeriodUnit = 0;
    // Q1's column: the last of the table's that come up to it.
    int column = 0;
    for (int i = 1; i <= q1; ++i)
        column += rt().vars().at(i).ArchInterval ? 1 : 0;
    const QString q1File = QDir(folder).filePath(QStringLiteral("Q1.txt"));
    auto put = [&](const QByteArray& text) {
        const QString fresh = q1File + QStringLiteral(".new");
        QFile f(fresh);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(q1File).constData()), 0);
    };
    main->N19Click();
    ASSERT_TRUE(rt().ProcessMode);
    const QString table = HistoryDayFile(rt().archive().baseFolder(), QDate::currentDate(),
                                         QLatin1String(MeasurementFileName));
    auto q1Cells = [&] {
        QStringList out;
        for (const QString& l : kvx::fromCp1251(fileBytes(table)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            if (l.contains(QLatin1Char(';')))
                out << l.section(QLatin1Char(';'), column, column);
        return out;
    };
    const struct {
        const char* name;
        QByteArray file; // empty: no file
        const char* cell;
    } steps[] = {
        {"a figure", "1\r\n", "1"},
        {"a word", "abc\r\n", "???"},
        {"a figure again", "0\r\n", "0"},
        {"a decimal comma", "1,0\r\n", "???"},
        {"no file", QByteArray(), "???"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.file.isEmpty())
            ASSERT_TRUE(QFile::remove(q1File));
        else
            put(step.file);
        // Once the screen has taken it, the next rows are compared.
        const QString shown = QString::fromLatin1(step.cell);
        ASSERT_TRUE(waitFor([&] {
            const QString v = rt().vars().at(q1).ValueStr;
            return shown == QLatin1String("???") ? v != QLatin1String("0") && v != QLatin1String("1") : v == shown;
        }, 30000)) << qPrintable(rt().vars().at(q1).ValueStr);
        const qsizetype seen = q1Cells().size();
        ASSERT_TRUE(waitFor([&] { return q1Cells().size() >= seen + 3; }, 60000));
        const QStringList cells = q1Cells().mid(seen + 1); // the row after the change may be of the scan before it
        EXPECT_EQ(cells.count(shown), cells.size()) << qPrintable(cells.join(QLatin1Char('|')));
    }
}

// Rows recorded into the day's workbook are never written over: the program
// saves them when run mode ends, and a new start records into a workbook
// beside the day's.
TEST_F(RunModeProgram, ANewStartKeepsTheDaysWorkbookRows)
{
    kvx::ScopedShell shell; // a workbook made is shown by the shell
    const QString reports = dir.filePath(QStringLiteral("Data/Reports"));
    const auto workbooks = [&] {
        return QDir(reports).entryList({QStringLiteral("*.xlsx")}, QDir::Files, QDir::Name);
    };
    // "Запись процесса в excel" for the window's variable, every 200 ms,
    // then run mode until the timer has recorded `ticks` times, and back.
    const auto recordRun = [&](int ticks) {
        Tx2 v;
        v.Perem = QStringLiteral("U1");
        v.slot = VarType::Constant;
        v.ValueStr = QStringLiteral("10.5");
        rt().vars().add(v);
        dialogs.fake.dialogAnswers << [](QDialog& d) {
            auto& e = dynamic_cast<Ttexcel&>(d);
            tick(e.CheckBox, {QStringLiteral("U1")});
            e.Interval->setChecked(true);
            e.Interv->setCurrentText(QStringLiteral("200"));
            return int(QDialog::Accepted);
        };
        menu("ExcelLogClick");
        int recorded = 0;
        QObject::connect(main->DataToEXCEL, &QTimer::timeout, [&] { ++recorded; });
        main->N19Click();
        EXPECT_TRUE(waitFor([&] { return recorded >= ticks; }, 30000)) << recorded;
        main->N20Click();
    };

    recordRun(4);
    ASSERT_EQ(workbooks().size(), 1) << qPrintable(workbooks().join(' '));
    const QString day = QDir(reports).filePath(workbooks().first());
    const QStringList rows = readWorkbookCells(day);
    // The title lines, the names and the rows: every row in the file once run mode ended.
    const auto timeCells = [](const QStringList& cells) {
        return std::count_if(cells.begin(), cells.end(), [](const QString& c) {
            return c.section('|', 0, 0).contains(QRegularExpression(QStringLiteral("!A([4-9]|\\d\\d)$")));
        });
    };
    EXPECT_GE(timeCells(rows), 4) << qPrintable(rows.join('\n'));

    // The program started anew, set up alike: a workbook of its own.
    main.reset(korvex::createMainWindow());
    main->scriptProcedures().setProgramDir(dir.path());
    recordRun(2);
    ASSERT_EQ(workbooks().size(), 2) << qPrintable(workbooks().join(' '));
    EXPECT_EQ(readWorkbookCells(day), rows) << "the day's rows were written over";
    QStringList others = workbooks();
    others.removeAll(QFileInfo(day).fileName());
    ASSERT_EQ(others.size(), 1);
    EXPECT_GE(timeCells(readWorkbookCells(QDir(reports).filePath(others.first()))), 2);
}

// A first scan held by a value file long to read (as on a busy machine)
// leaves the status bar's clock in step with the scan: from then on the
// clock changes only in a wake of the event loop in which the scan ran, and
// so does the OPC and DDE tick of run mode: the idle program wakes once a
// second, not twice. The scan waits for the file its bound only; the file
// put in its place is read once the long read has returned.
TEST_F(RunModeProgram, ClockKeepsStepWithTheScanAfterALongFirstScan)
{
    // The value file is large, 4 GiB without a line end (and without a
    // block on the disk: a sparse file), so the first scan that reads it is
    // long; once the scan has it open, a plain file takes its place for the
    // scans after it.
    const QString slow = dir.filePath(QStringLiteral("slow.txt"));
    const QByteArray slowName = QFile::encodeName(slow);
    {
        QFile f(slow);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(4) << 30));
    }
    const QByteArray slowReal = QFile::encodeName(QFileInfo(slow).canonicalFilePath());
    Tx2 v;
    v.Perem = QStringLiteral("Slow");
    v.slot = VarType::TextFile;
    v.Path = slow;
    v.LineNo = 2;
    ASSERT_EQ(rt().vars().add(v), 1);
    std::atomic<bool> held{false}, stop{false};
    std::thread writer([&] {
        // Till the scan opens it to read: one of this process's descriptors.
        auto opened = [&] {
            const QDir fds(QStringLiteral("/proc/self/fd"));
            for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
                char target[4096];
                const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target);
                if (n > 0 && QByteArray(target, int(n)) == slowReal)
                    return true;
            }
            return false;
        };
        QDeadlineTimer deadline(60000);
        while (!opened()) {
            if (stop || deadline.hasExpired())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const QString plain = slow + QStringLiteral(".new");
        {
            QFile f(plain);
            if (f.open(QIODevice::WriteOnly))
                f.write("x\r\n5\r\n");
        }
        ::rename(QFile::encodeName(plain).constData(), slowName.constData());
        held = true;
    });
    const auto joinWriter = qScopeGuard([&] {
        stop = true;
        writer.join();
    });

    auto* clock = main->findChild<QLabel*>(QStringLiteral("StatusPanel1"));
    ASSERT_NE(clock, nullptr);
    // The OPC read of run mode, asked for at every tick of its second
    // ("Синхронное чтение каждую секунду" in the program's load.ini).
    {
        QFile ini(dir.filePath(QStringLiteral("load.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[OPC]\r\nReadSynchronously=1\r\n");
    }
    main->AutoLoadFrom(dir.path());
    ASSERT_TRUE(rt().ReadSynchronously);
    const auto read = main->OpcReadSync;
    bool opcRead = false;
    main->OpcReadSync = [&] {
        opcRead = true;
        if (read)
            read();
    };
    // A wake: what the event loop does between two of its waits.
    bool scanned = false;
    int changes = 0, reads = 0;
    QStringList apart;
    QString shown = clock->text();
    auto* dispatcher = QAbstractEventDispatcher::instance();
    QObject observer;
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &observer, [&] {
        const QString now = clock->text();
        if (held) {
            if (now != shown) {
                ++changes;
                if (!scanned)
                    apart << QStringLiteral("the clock to ") + now;
            }
            if (opcRead) {
                ++reads;
                if (!scanned)
                    apart << QStringLiteral("the OPC read at ") + now;
            }
        }
        shown = now;
        scanned = opcRead = false;
    });
    // Connected after the program's own handler: runs when the scan is done.
    QObject::connect(main->scanTimer(), &QTimer::timeout, &observer, [&] { scanned = true; });

    main->N19Click();
    ASSERT_TRUE(rt().ProcessMode);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (changes >= 6 || !apart.isEmpty())
            loop.quit();
    });
    check.start(200);
    // A busy machine may hold the scans back a long while: the bound is
    // generous, and the loop ends as soon as the clock has changed enough.
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(held);
    EXPECT_GE(changes, 6) << "the clock stood still";
    EXPECT_GE(reads, 6) << "the OPC read stood still";
    EXPECT_TRUE(apart.isEmpty()) << "without the scan: " << qPrintable(apart.join(QStringLiteral(", ")));
    EXPECT_TRUE(waitFor([&] { return rt().vars().at(1).ValueStr == QLatin1String("5"); }, 60000))
        << qPrintable(rt().vars().at(1).ValueStr);
}
