// The history archive's files: trend records, event journal and
// measurement table, byte for byte, with a fixed clock.
#include "Alarms.h"
#include "ChangePipeline.h"
#include "Cp1251.h"
#include "EventJournal.h"
#include "Formats.h"
#include "HistoryArchive.h"
#include "MonotonicClock.h"
#include "Runtime.h"
#include "ScanCycle.h"
#include "TestPaths.h"
#include "SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray golden(const QString& name)
{
    return readAll(korvexSourceDir() + "/tests/core/data/archive/" + name);
}

// The records of a trend file as an outside reader sees them:
// "<time as dd.mm.yyyy hh:nn:ss> <value> <valid>" per record.
QStringList pythonRecords(const QString& path)
{
    QProcess p;
    p.start("/usr/bin/python3", {"-c", R"(
import struct, sys, datetime
data = open(sys.argv[1], 'rb').read()
assert len(data) % 24 == 0, len(data)
for i in range(0, len(data), 24):
    t, v, ok = struct.unpack('<ddB7x', data[i:i + 24])
    assert data[i + 17:i + 24] == bytes(7)
    when = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=t)
    print(when.strftime('%d.%m.%Y %H:%M:%S'), repr(v), ok)
)", path});
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(2000);
        return {"<python did not finish>"};
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    if (p.exitCode() != 0)
        return {"<python failed: " + QString::fromUtf8(p.readAllStandardError()) + ">"};
    return out.split('\n');
}

struct ArchiveFixture : ::testing::Test {
    QTemporaryDir dir;
    Runtime rt;
    HistoryArchive& archive = rt.archive();
    QDateTime now{QDate(2026, 3, 5), QTime(9, 7, 0)};
    QStringList failures;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        rt.ProjectPath = dir.filePath("station.vxp");
        rt.ProcessMode = true;
        archive.clock = [this] { return now; };
        rt.alarms().clock = [this] { return now; };
        archive.ReportWriteFailure = [this](const QString& path, const QString&) { failures << path; };
        rt.scan().processEvents = [] {};
        InstallHistoryAndAlarms(rt);
        setEventJournal(&archive);
    }
    void TearDown() override { setEventJournal(nullptr); }

    int var(const QString& name, const QString& value, const QString& object = QString(),
            const QString& descriptive = QString())
    {
        Tx2 v;
        v.Perem = name;
        v.slot = VarType::Constant;
        v.ValueStr = value;
        v.Obj_Rus_Name = object;
        v.Rus_name = descriptive;
        const int i = rt.vars().add(v);
        rt.vars().prevValue(i) = value; // as after the first scan
        return i;
    }
    Tx2& at(const QString& name) { return rt.vars().at(rt.vars().indexOf(name)); }
    void scanAt(int h, int m, int s)
    {
        now = QDateTime(QDate(2026, 3, 5), QTime(h, m, s));
        rt.scan().Timer1Timer();
    }
    QString day(const QDate& d = QDate(2026, 3, 5)) const { return HistoryDayFolder(dir.path(), d); }
};

TEST_F(ArchiveFixture, ChangesAlarmAndCommandGiveTheGoldenFiles)
{
    var("Q1", "0", "ПС-1");
    var("U1", "10.5", "ПС-1", "Напряжение");
    var("I1", "0");
    at("Q1").ArchGhurnal = at("Q1").ArchIzmen = 1;
    at("U1").ArchIzmen = at("U1").ArchInterval = 1;
    at("I1").ArchGhurnal = at("I1").ArchInterval = 1;
    const int j = rt.alarms().AddAlarm("Q1");
    TAlarm_Type a = rt.alarms().alarm(j);
    a.condition = "Q1";
    a.priority = 5;
    a.message = "Q1 включен";
    a.clearMessage = "Q1 отключен";
    a.journal = 1;
    rt.alarms().SetAlarm(j, a);

    at("Q1").ValueStr = "1";
    scanAt(9, 7, 3);
    at("U1").ValueStr = "???"; // no record
    at("I1").ValueStr = "2";   // the line ends with the name
    scanAt(9, 7, 4);
    at("U1").ValueStr = "abc"; // not a number: value 0, not valid
    scanAt(9, 7, 5);
    at("U1").ValueStr = "11.25";
    scanAt(9, 7, 6);
    now = QDateTime(QDate(2026, 3, 5), QTime(9, 7, 7));
    LogSwitchCommand(rt, "Q1", "0");
    at("Q1").ValueStr = "0";
    scanAt(9, 7, 7);
    archive.UpdateMeasurementTableFlag();
    ASSERT_TRUE(archive.MeasurementTableFlag);
    archive.WriteMeasurementRow();

    for (const char* f : {"reg.txt", "archiv.txt", "Q1.dtx", "U1.dtx"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(readAll(day() + "/" + f), golden(f));
    }
    EXPECT_EQ(QDir(day()).entryList(QDir::Files).size(), 4) << QDir(day()).entryList().join(' ').toStdString();
    EXPECT_EQ(pythonRecords(day() + "/Q1.dtx"),
              (QStringList{"05.03.2026 09:07:03 1.0 1", "05.03.2026 09:07:07 0.0 1"}));
    EXPECT_EQ(pythonRecords(day() + "/U1.dtx"),
              (QStringList{"05.03.2026 09:07:05 0.0 0", "05.03.2026 09:07:06 11.25 1"}));
    EXPECT_EQ(archive.counters().failedWrites, 0u);
}

TEST_F(ArchiveFixture, JournalLineForms)
{
    const int q = var("Q1", "0", "ПС-1");
    const int k = var("K2", "0", "ПС-2", "Выключатель К2");
    const int n = var("Q3", "0", ""); // no object name: one blank after the time, none before the name
    const struct {
        int index;
        bool plain;
        QString text, value, line;
    } rows[] = {
        {q, false, "", "1", "ПС-1 Q1 Включение "},
        {q, false, "", "-1", "ПС-1 Q1 Включение "},
        {q, false, "", "True", "ПС-1 Q1 Включение "},
        {q, false, "", "0", "ПС-1 Q1 Отключение "},
        {q, false, "", "False", "ПС-1 Q1 Отключение "},
        {q, false, "", "2", "ПС-1 Q1"},
        {k, false, "Команда Включить", "1", "ПС-2 Выключатель К2 Команда Включить"},
        {n, false, "", "1", "Q3 Включение "},
        {n, false, "Команда Отключить", "0", "Q3 Команда Отключить"},
        {0, true, "Авария", "", "Авария"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line.toStdString());
        const QString name = r.index ? rt.vars().at(r.index).Perem : QString();
        EXPECT_EQ(HistoryArchive::JournalText(r.plain ? nullptr : &rt.vars().at(r.index), name, r.plain, r.text,
                                              r.value),
                  r.line);
    }
}

TEST_F(ArchiveFixture, MidnightWritesGoToTwoDayFolders)
{
    now = QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59));
    archive.WriteTrendRecord("P", true, 1);
    archive.WriteEventJournal(QString(), 0, true, "до", QString());
    now = QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0));
    archive.WriteTrendRecord("P", true, 2);
    archive.WriteEventJournal(QString(), 0, true, "после", QString());
    const QString d1 = day(QDate(2026, 12, 31)), d2 = day(QDate(2027, 1, 1));
    EXPECT_EQ(pythonRecords(d1 + "/P.dtx"), QStringList{"31.12.2026 23:59:59 1.0 1"});
    EXPECT_EQ(pythonRecords(d2 + "/P.dtx"), QStringList{"01.01.2027 00:00:00 2.0 1"});
    EXPECT_EQ(readAll(d1 + "/reg.txt"), kvx::toCp1251("23:59:59 до\r\n"));
    EXPECT_EQ(readAll(d2 + "/reg.txt"), kvx::toCp1251("00:00:00 после\r\n"));
}

TEST_F(ArchiveFixture, MeasurementRowsOncePerPeriod)
{
    var("U1", "1", "", "Напряжение");
    at("U1").ArchInterval = 1;
    archive.UpdateMeasurementTableFlag();
    rt.MeasurePeriodUnit = 1; // minutes
    rt.MeasurePeriod = 1;
    // A 1-second status timer over three minutes.
    for (int s = 0; s < 180; ++s) {
        now = QDateTime(QDate(2026, 3, 5), QTime(9, 0, 0)).addSecs(s);
        archive.MeasurementTick();
    }
    EXPECT_EQ(readAll(day() + "/archiv.txt"),
              kvx::toCp1251("\"Напряжение\",\r\n9:00:00;1;\r\n9:01:00;1;\r\n9:02:00;1;\r\n"));

    // Period 0 is taken as 10 (and kept); unit seconds.
    QFile::remove(day() + "/archiv.txt");
    rt.MeasurePeriodUnit = 0;
    rt.MeasurePeriod = 0;
    for (int s = 0; s < 30; ++s) {
        now = QDateTime(QDate(2026, 3, 5), QTime(10, 0, 0)).addSecs(s);
        archive.MeasurementTick();
    }
    EXPECT_EQ(rt.MeasurePeriod, 10);
    EXPECT_EQ(readAll(day() + "/archiv.txt"),
              kvx::toCp1251("\"Напряжение\",\r\n10:00:00;1;\r\n10:00:10;1;\r\n10:00:20;1;\r\n"));

    // Without a variable of the interval flag: nothing.
    at("U1").ArchInterval = 0;
    archive.UpdateMeasurementTableFlag();
    const QByteArray before = readAll(day() + "/archiv.txt");
    now = QDateTime(QDate(2026, 3, 5), QTime(11, 0, 0));
    archive.MeasurementTick();
    EXPECT_EQ(readAll(day() + "/archiv.txt"), before);
}

// A status timer tick may come late on a busy machine. A tick that finds a
// row time passed since the previous one writes that row, once, stamped
// with the row's time. Of several periods passed between two ticks only the
// latest gets a row (the values of the others were never read); a row time
// before a run's first tick is not the run's.
TEST_F(ArchiveFixture, LateTickWritesTheRowOfItsPeriodOnce)
{
    var("U1", "1", "", "Напряжение");
    at("U1").ArchInterval = 1;
    struct Case {
        const char* what;
        int unit, period;
        QList<int> ticksMs; // after 10:00:00.000
        QStringList rows;
    };
    const Case cases[] = {
        {"no skip", 0, 10, {4000, 5000, 6000, 7000, 8000, 9000, 10000, 11000, 12000}, {"10:00:10"}},
        {"the row's second skipped", 0, 10, {8300, 9300, 11300, 12300}, {"10:00:10"}},
        {"the row's second skipped, then two ticks in one second", 0, 10, {9900, 11000, 11900, 12100}, {"10:00:10"}},
        {"several seconds skipped", 0, 10, {7500, 13500, 14500}, {"10:00:10"}},
        {"a skip across two row times", 0, 10, {9500, 31500, 32500}, {"10:00:30"}},
        {"rows before and after a skip", 0, 10, {0, 1000, 9000, 11000, 19000, 20000}, {"10:00:00", "10:00:10", "10:00:20"}},
        {"the run begins past a row time", 0, 10, {3000, 4000}, {}},
        // The run's first tick inside a qualifying minute or hour stamps
        // the row with its own time: the run did not read the values before.
        {"late into the minute", 1, 1, {30000, 59500, 61500, 62500}, {"10:00:30", "10:01:00"}},
        {"late into the hour", 2, 1, {1800000, 3599500, 3601500}, {"10:30:00", "11:00:00"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A day of its own: each case is a run of its own.
        const QDateTime base(QDate(2026, 3, 5).addDays(n++), QTime(10, 0, 0));
        rt.MeasurePeriodUnit = c.unit;
        rt.MeasurePeriod = c.period;
        archive.UpdateMeasurementTableFlag(); // a run starts
        for (int ms : c.ticksMs) {
            now = base.addMSecs(ms);
            archive.MeasurementTick();
        }
        QByteArray expected;
        if (!c.rows.isEmpty())
            expected = kvx::toCp1251("\"Напряжение\",\r\n");
        for (const QString& r : c.rows)
            expected += r.toLatin1() + ";1;\r\n";
        EXPECT_EQ(readAll(day(base.date()) + "/archiv.txt"), c.rows.isEmpty() ? QByteArray("<missing>") : expected);
    }
}

TEST_F(ArchiveFixture, UnwritableDayFolderLosesOnlyTheArchive)
{
    // "history" is a file: no day folder can be made.
    QFile blocker(dir.filePath("history"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const int q = var("Q1", "0", "ПС-1");
    Tx2& v = rt.vars().at(q);
    v.ArchIzmen = v.ArchGhurnal = 1;
    v.SlaveTable = 4;
    v.SlaveAddress = 7;
    v.Script = "Сообщение(\"1\",\"x\")";
    QStringList scripts;
    rt.pipeline().RunScriptList = [&](const QString& s, const QString& value) { scripts << value; };
    for (const char* value : {"5", "6"}) {
        v.ValueStr = value;
        scanAt(9, 7, 3);
    }
    EXPECT_EQ(scripts, (QStringList{"5", "6"}));
    EXPECT_EQ(rt.pipeline().Images.registerWord(7), 6);
    EXPECT_EQ(archive.counters().failedWrites, 4u);
    EXPECT_EQ(failures.size(), 2) << failures.join('\n').toStdString(); // once per file
    EXPECT_EQ(archive.counters().trendRecords, 0u);
}

TEST_F(ArchiveFixture, PartialRecordIsOverwrittenAndCounted)
{
    QDir().mkpath(day());
    QFile f(day() + "/P.dtx");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(24, '\0') + QByteArray(10, 'x'));
    f.close();
    now = QDateTime(QDate(2026, 3, 5), QTime(12, 0, 0));
    archive.WriteTrendRecord("P", true, 3.5);
    EXPECT_EQ(QFileInfo(day() + "/P.dtx").size(), 48);
    EXPECT_EQ(pythonRecords(day() + "/P.dtx").last(), "05.03.2026 12:00:00 3.5 1");
    EXPECT_EQ(archive.counters().partialRecords, 1u);
}

TEST_F(ArchiveFixture, NameWithSeparatorsStaysInTheDayFolder)
{
    archive.WriteTrendRecord("..\\..\\evil/x", true, 1);
    EXPECT_TRUE(QFileInfo::exists(day() + "/.._.._evil_x.dtx"));
    EXPECT_EQ(QDir(day()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(HistoryFolders, DayFolderAndFilesFromBaseAndDate)
{
    EXPECT_EQ(HistoryDayFolder("/p", QDate(2026, 3, 7)), "/p/history/2026/03/07");
    EXPECT_EQ(HistoryDayFile("/p", QDate(2026, 12, 31), "reg.txt"), "/p/history/2026/12/31/reg.txt");
    EXPECT_EQ(HistoryBaseFolder("/data/proj/station.vxp"), "/data/proj");
    EXPECT_EQ(HistoryBaseFolder(QString()), QDir::currentPath());
}

TEST(HistoryFolders, TrendFileNameStaysInTheDayFolder)
{
    EXPECT_EQ(TrendFileName("U1"), "U1.dtx");
    EXPECT_EQ(TrendFileName("a/b\\c"), "a_b_c.dtx");
}

TEST(HistoryFolders, DateTimeAsDaysSince1899)
{
    EXPECT_DOUBLE_EQ(kvx::DateTimeToDays(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
    EXPECT_DOUBLE_EQ(kvx::DateTimeToDays(QDateTime(QDate(1900, 1, 1), QTime(12, 0))), 2.5);
    EXPECT_DOUBLE_EQ(kvx::DateTimeToDays(QDateTime(QDate(2026, 3, 7), QTime(6, 0))), 46088.25);
    const QDateTime t(QDate(2026, 12, 14), QTime(23, 59, 59, 999));
    EXPECT_EQ(kvx::DaysToDateTime(kvx::DateTimeToDays(t)), t);
}

} // namespace

// A full disk: every file that cannot be written is reported once and its
// losses counted, the log gets at most a line a minute per file, a write cut
// by the disk leaves nothing behind, and once there is room again every
// writer goes on by itself, the measurement table with its header.
TEST_F(ArchiveFixture, FullDiskLosesNoLineAndSaysSoOnce)
{
    SmallDisk disk(dir.filePath("disk"));
    if (!disk.mounted)
        GTEST_SKIP() << "a tmpfs cannot be mounted here (the test needs root)";
    FakeMonoClock mono;
    archive.setMonoClock(&mono);
    rt.ProjectPath = disk.path + "/station.vxp";
    // Rows of about 6 kB: longer than the page a nearly full disk has left.
    var("U1", QString(3000, '1'), "", "Напряжение");
    var("I1", QString(3000, '2'), "", "Ток");
    at("U1").ArchInterval = at("I1").ArchInterval = 1;
    archive.UpdateMeasurementTableFlag();
    const QString folder = HistoryDayFolder(disk.path, now.date());
    const QString table = folder + "/archiv.txt", journal = folder + "/reg.txt", trend = folder + "/P.dtx";
    QDir().mkpath(folder);

    disk.fill();
    for (int k = 0; k < 50; ++k) {
        archive.WriteMeasurementRow();
        archive.WriteEventJournal(QString(), 0, true, "событие", QString());
        archive.WriteTrendRecord("P", true, k);
        mono.advance(1000);
    }
    EXPECT_EQ(archive.counters().failedWrites, 150u);
    EXPECT_EQ(archive.counters().failureReports, 3u);
    EXPECT_EQ(failures.size(), 3) << failures.join(' ').toStdString();
    EXPECT_EQ(archive.failingFiles().size(), 3);
    // 50 seconds: one log line per file; past the minute, one more each.
    EXPECT_EQ(archive.counters().logLines, 3u);
    mono.advance(20000);
    archive.WriteMeasurementRow();
    archive.WriteEventJournal(QString(), 0, true, "событие", QString());
    archive.WriteTrendRecord("P", true, 0);
    EXPECT_EQ(archive.counters().logLines, 6u);
    EXPECT_EQ(archive.counters().failureReports, 3u);

    // One page free: a row does not fit whole, and nothing of it stays.
    disk.empty();
    disk.fill(4096);
    archive.WriteMeasurementRow();
    EXPECT_LE(QFileInfo(table).size(), 0);

    // Room again: every writer goes on, the table with its header first.
    disk.empty();
    now = now.addSecs(1);
    archive.WriteMeasurementRow();
    archive.WriteMeasurementRow();
    archive.WriteEventJournal(QString(), 0, true, "событие", QString());
    archive.WriteTrendRecord("P", true, 7);
    EXPECT_TRUE(archive.failingFiles().isEmpty());
    const QStringList lines = kvx::fromCp1251(readAll(table)).split("\r\n");
    ASSERT_EQ(lines.size(), 4) << lines.size();
    EXPECT_EQ(lines[0], "\"Напряжение\",\"Ток\",");
    for (int r = 1; r <= 2; ++r)
        EXPECT_EQ(lines[r], "9:07:01;" + QString(3000, '1') + ";" + QString(3000, '2') + ";");
    EXPECT_EQ(lines[3], QString());
    EXPECT_EQ(readAll(journal), kvx::toCp1251("09:07:01 событие\r\n"));
    EXPECT_EQ(QFileInfo(trend).size(), 24);
    EXPECT_EQ(archive.counters().measurementRows, 2u);
}
