/*
 * Checks the SQL spool writer against golden files and against the sqlite3 and iconv tools. The
 * fixture gives SqlSpool a temporary program folder, a fixed clock, a scripted random source and a
 * collector of failure reports, and it adds variables to the runtime that the spool reads by name.
 * Each test writes measurement blocks, name updates or event records, then reads back the SQL
 * subfolder. Further cases cover the hand-over of blocks while TI.TI2 is held, unsafe table names,
 * a blocked spool folder, a pipe in place of the spool file and the cap on name updates.
 */
#include "FileBytes.h"
#include "RunTool.h"
#include "TestPaths.h"

#include <Cp1251.h>
#include <Runtime.h>
#include <ScriptEngine.h>
#include <SqlSpool.h>
#include <Tx2.h>

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Reads expected bytes from the source tree, so comparisons are byte for byte, including the
// encoding and the CRLF line ends.
QByteArray golden(const QString& name)
{
    return fileBytes(korvexSourceDir() + "/tests/core/data/spool/" + name);
}

struct SpoolFixture : ::testing::Test {
    QTemporaryDir dir;
    Runtime rt;
    SqlSpool spool{rt};
    QList<quint32> draws;   // the random numbers to hand out first, in order
    quint32 next = 0;       // then these, counting up
    QStringList failures;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        spool.setProgramDir(dir.path());
        // A fixed clock keeps file names repeatable; with 45 ms, event records are named
        // reg05_03_2026_09_07_03_045 followed by the draw.
        spool.clock = [] { return QDateTime(QDate(2026, 3, 5), QTime(9, 7, 3, 45)); };
        // A queued draw is returned as it is, ignoring bound; once the queue is empty, the results
        // count up modulo bound, e.g. 0, 1, 2 for a bound of 100.
        spool.random = [this](quint32 bound) -> quint32 { return draws.isEmpty() ? next++ % bound : draws.takeFirst(); };
        // Every report is kept, so tests can count them and check that a repeated failure is
        // reported once.
        spool.ReportFailure = [this](const QString& what, const QString& why) { failures << what + ": " + why; };
        // With CanArch set, writing a block also writes one sootv name-update file per variable;
        // tests that want blocks alone clear it.
        rt.CanArch = true;
    }
    // Adds a constant variable and returns its index, which a test can pass on as CurVarIndex.
    int var(const QString& name, const QString& value, const QString& descriptive = QString())
    {
        Tx2 v;
        v.Perem = name;
        v.slot = VarType::Constant;
        v.ValueStr = value;
        v.Rus_name = descriptive;
        return rt.vars().add(v);
    }
    // With no name, this returns the spool folder itself.
    QString sql(const QString& name = QString()) const { return QDir(dir.filePath("SQL")).filePath(name); }
    // Hidden files are listed too and sorted by name, so stray or half-written files would show up
    // in comparisons.
    QStringList files() const { return QDir(sql()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

TEST(SqlSpoolTexts, ValuesNamesAndQuotedTexts)
{
    const struct { const char* value; const char* block; } values[] = {
        {"???", "NULL"}, {"??", "NULL"}, {"", "NULL"}, {"True", "NULL"},
        {"12,5 В", "12.50"}, {"12345678", "12345678.00"}, {"-3.456", "-3.46"}, {"0", "0.00"},
    };
    for (const auto& c : values)
        EXPECT_EQ(SqlSpool::MeasurementValueText(QString::fromUtf8(c.value)), QString::fromUtf8(c.block)) << c.value;
    // A hyphen becomes an underscore, while the dot, space and brackets are dropped.
    EXPECT_EQ(SqlSpool::CleanSqlName("Q-1.a [2]"), "Q_1a2");
    EXPECT_EQ(SqlSpool::CleanSqlName("a\"b',c/d:e"), "abcde");
    // Single quotes are doubled and CRLF becomes one space.
    EXPECT_EQ(SqlSpool::QuotedSqlText("Яч.'5'\r\nвторая"), "Яч.''5'' вторая");
}

TEST_F(SpoolFixture, MeasurementBlockAndNameUpdatesAreTheGoldenFiles)
{
    var("U1", "12,5 В");
    var("Q1", "???");
    var("Счётчик", "12345678");
    var("Q-1.a [2]", "1", "Ток 'фазы' A");
    // Draws 7, 8 and 9 name the sootv files of the three variables in this block; 10 names the
    // file of the next block's one variable.
    draws = {7, 8, 9, 10};
    ASSERT_TRUE(spool.WriteSqlMeasurementBlock("ПС1", {"1", "ПС1", "U1", "Q1", "Счётчик"}));
    EXPECT_EQ(fileBytes(sql("TI.TI$")), golden("block3.txt"));
    EXPECT_EQ(files(), (QStringList{"TI.TI$", "sootv7ПС1.kwt", "sootv8ПС1.kwt", "sootv9ПС1.kwt"}));

    ASSERT_TRUE(spool.WriteSqlMeasurementBlock("ПС1", {"1", "ПС1", "Q-1.a [2]"}));
    EXPECT_EQ(fileBytes(sql("sootv10ПС1.kwt")), golden("sootv_Q_1a2.kwt"));
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

// A block holds NULL for a value the program does not know, as every other
// output says it: a word or a figure with a decimal comma that a value file
// gave; a constant's figure with a comma is its figure.
TEST_F(SpoolFixture, MeasurementBlocksHoldNullForAValueNotKnown)
{
    rt.CanArch = false; // only the blocks
    const struct {
        const char* value;
        quint8 slot;
        const char* block;
    } cases[] = {
        {"1,0", VarType::TextFile, "NULL"},  {"abc", VarType::TextFile, "NULL"}, {"", VarType::TextFile, "NULL"},
        {"1.5", VarType::TextFile, "1.50"},  {"12,5", VarType::Constant, "12.50"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const QString name = QStringLiteral("V%1").arg(++n);
        Tx2 v;
        v.Perem = name;
        v.slot = c.slot;
        v.ValueStr = QString::fromUtf8(c.value);
        rt.vars().add(v);
        // The block file is removed before each case, because writes append to it; otherwise the
        // line after the name could come from an earlier case.
        QFile::remove(sql("TI.TI$"));
        ASSERT_TRUE(spool.WriteSqlMeasurementBlock("T", {"1", "T", name}));
        // Each value is on the line after its variable's name.
        const QStringList lines = QString::fromLatin1(fileBytes(sql("TI.TI$"))).split(QStringLiteral("\r\n"));
        const qsizetype at = lines.indexOf(name);
        ASSERT_GE(at, 0) << fileBytes(sql("TI.TI$")).constData();
        EXPECT_EQ(lines.value(at + 1), QString::fromLatin1(c.block));
    }
}

TEST_F(SpoolFixture, BlocksWaitWhileTheLoaderHoldsTheLastOne)
{
    var("U1", "1");
    rt.CanArch = false; // no name updates: only the blocks
    // A TI.TI2 file that already exists stands for the file the loader holds; while it exists,
    // blocks must pile up in TI.TI$.
    QDir().mkpath(sql());
    QFile held(sql("TI.TI2"));
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    held.write("held");
    held.close();
    for (int i = 0; i < 2; ++i) {
        spool.ArchiveToDatabase({"1", "T", "U1"});
        EXPECT_EQ(fileBytes(sql("TI.TI2")), QByteArray("held"));
    }
    // Two calls have appended two blocks while TI.TI2 was held.
    EXPECT_EQ(fileBytes(sql("TI.TI$")).count("TI1min_T\r\n"), 2);
    QFile::remove(sql("TI.TI2"));
    // Once TI.TI2 is gone, the next call hands all of TI.TI$, including the new block, over as
    // TI.TI2.
    spool.ArchiveToDatabase({"1", "T", "U1"});
    EXPECT_FALSE(QFile::exists(sql("TI.TI$")));
    const QByteArray handed = fileBytes(sql("TI.TI2"));
    EXPECT_EQ(handed.count("TI1min_T\r\n"), 3);
    // Each block has six CRLF-ended lines, so three blocks make 18.
    EXPECT_EQ(handed.count("\r\n"), 3 * 6);
}

TEST_F(SpoolFixture, EventRecordsAreWholeFilesUnderFreshNames)
{
    // The first name drawn is taken already: it is drawn again, never overwritten.
    QDir().mkpath(sql());
    QFile taken(sql("reg05_03_2026_09_07_03_04517.Rg"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("loader's");
    taken.close();
    // Draw 17 meets the taken name and is dropped; 18 gives the record's name and 4242 names the
    // ts_tek file.
    draws = {17, 18, 4242};
    ASSERT_TRUE(spool.WriteSqlEventRecord(QString(), "Сообщение оператора", QString(), QString()));
    EXPECT_EQ(fileBytes(sql("reg05_03_2026_09_07_03_04517.Rg")), QByteArray("loader's"));
    EXPECT_EQ(fileBytes(sql("reg05_03_2026_09_07_03_04518.Rg")), golden("event_no_element.Rg"));
    EXPECT_EQ(fileBytes(sql("ts_tek4242.kwt")), golden("ts_tek.kwt"));

    // Draw 1 gives the name ending _0451.Rg.
    draws = {1, 2};
    ASSERT_TRUE(spool.WriteSqlEventRecord("ПС1", "Включение", "Выключатель Q1", "Подстанция 1"));
    EXPECT_EQ(fileBytes(sql("reg05_03_2026_09_07_03_0451.Rg")), golden("event_element.Rg"));
    // No half-written file stays behind.
    for (const QString& f : files())
        EXPECT_FALSE(f.endsWith(".part")) << f.toStdString();
}

TEST_F(SpoolFixture, SwitchingChangesGiveEventRecords)
{
    const int q = var("Q1", "1", "Выключатель Q1");
    ScriptEngine engine(rt);
    spool.install(engine);
    struct { const char* old; const char* now; int records; } cases[] = {
        {"0", "1", 1}, {"True", "False", 1}, {"???", "1", 0}, {"", "1", 0}, {"0", "5", 0},
    };
    for (const auto& c : cases) {
        // The folder is cleared each time, so the count is of this case's records only.
        QDir(sql()).removeRecursively();
        rt.CurVarName = "Q1";
        rt.CurVarIndex = q;
        rt.CurVarOld = c.old;
        rt.CurVarNew = c.now;
        // The switch change is passed through CurVarOld and CurVarNew; only 0↔1 or True↔False
        // counts, and an unknown old value or an out-of-range new value gives no record.
        engine.CallScriptProcedure("TSGurnaltoSQL", {"1", "ПС1", "ps1", "Подстанция 1"}, QString());
        const QStringList records = QDir(sql()).entryList({"*.Rg"}, QDir::Files);
        ASSERT_EQ(records.size(), c.records) << c.old << " -> " << c.now;
        if (c.records) {
            const QByteArray text = fileBytes(sql(records.first()));
            EXPECT_TRUE(text.contains(kvx::toCp1251("element\r\nВыключатель Q1\r\n")));
            // A new value of "1" or "True" expects the switching-on text; anything else expects
            // switching off.
            const QString action = QByteArray(c.now) == "1" || QByteArray(c.now) == "True" ? "Включение" : "Отключение";
            EXPECT_TRUE(text.contains(kvx::toCp1251("deistv\r\n" + action + "\r\n")));
        }
    }
}

TEST_F(SpoolFixture, UpdatesGoThroughSqliteAsText)
{
    // The loader: every ".kwt" from cp1251 into sqlite3 over TI and TS.
    var("Яч.'5'", "1", "Яч.'5'");
    // The descriptive name carries an SQL injection text, which must end up stored as plain text.
    var("Q-1.a [2]", "1", "x'); DROP TABLE TI; --");
    ASSERT_TRUE(spool.WriteSqlMeasurementBlock("PS1", {"1", "PS1", "Яч.'5'", "Q-1.a [2]"}));
    ASSERT_TRUE(spool.WriteSqlObjectNameUpdate("PS1", "Объект 'О'"));
    ASSERT_TRUE(spool.WriteSqlEventRecord("PS1", "Включение", "Q1", "Объект"));
    const QString db = dir.filePath("load.db");
    ASSERT_TRUE(runTool("sqlite3", {db}, "CREATE TABLE TI(NamePS TEXT, NameTI TEXT, rusname TEXT, rusnameps TEXT);"
                                          "CREATE TABLE TS(NameEL TEXT, val TEXT);"
                                          "INSERT INTO TI VALUES('PS1', 'Яч5', '', '');"
                                          "INSERT INTO TI VALUES('PS1', 'Q_1a2', '', '');"
                                          "INSERT INTO TS VALUES('element', '');")
                    .ok());
    const QStringList kwt = QDir(sql()).entryList({"*.kwt"}, QDir::Files);
    ASSERT_EQ(kwt.size(), 4);
    for (const QString& f : kwt) {
        // The files are in cp1251; they are converted first, and -bail makes sqlite3 fail on the
        // first bad statement, so load.ok() reflects each statement.
        const ToolResult utf8 = runTool("iconv", {"-f", "cp1251", "-t", "utf-8", sql(f)});
        ASSERT_TRUE(utf8.ok()) << f.toStdString();
        const ToolResult load = runTool("sqlite3", {"-bail", db}, utf8.out);
        EXPECT_TRUE(load.ok()) << f.toStdString() << ": " << load.err.constData();
    }
    const ToolResult rows = runTool("sqlite3", {db, "SELECT NameTI, rusname, rusnameps FROM TI ORDER BY NameTI; "
                                                    "SELECT val FROM TS;"});
    // Both rows get the object name; the quotes and the injection text come through as written,
    // and the TS row has the value "deistv".
    EXPECT_EQ(QString::fromUtf8(rows.out), "Q_1a2|x'); DROP TABLE TI; --|Объект 'О'\n"
                                          "Яч5|Яч.'5'|Объект 'О'\n"
                                          "deistv\n")
        << rows.err.constData();
}

TEST_F(SpoolFixture, FailuresAreLoggedOnceAndRefuseBadTables)
{
    var("U1", "1");
    // A table name that would lead the file out of the spool folder.
    EXPECT_FALSE(spool.WriteSqlNameUpdate("../x", "U1", QString()));
    EXPECT_FALSE(spool.WriteSqlObjectNameUpdate("a/b", "Объект"));
    // Two refusals give one report.
    EXPECT_EQ(failures.size(), 1);
    EXPECT_TRUE(QDir(dir.filePath("x")).isEmpty() || !QFile::exists(dir.filePath("x")));

    // A file where the spool folder should be: nothing is written, once said.
    failures.clear();
    // A plain file named SQL stands where the folder must be created, so every write fails.
    QFile blocker(dir.filePath("SQL"));
    QDir(sql()).removeRecursively();
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(spool.WriteSqlEventRecord("T", "a", QString(), QString()));
        EXPECT_FALSE(spool.WriteSqlMeasurementBlock("T", {"1", "T", "U1"}));
    }
    // Six failed calls give a single report.
    EXPECT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
}

// A pipe in the place of the measurement spool: the block is refused at
// once, with its cause, and the spool never waits for a reader. Should it
// wait, a reader comes after 30 s, so that the test fails instead of hanging.
TEST_F(SpoolFixture, APipeInTheSpoolsPlaceIsRefusedAtOnce)
{
    var("U1", "1");
    rt.CanArch = false; // only the blocks
    ASSERT_TRUE(QDir().mkpath(sql()));
    const QByteArray pipe = QFile::encodeName(sql("TI.TI$"));
    // The FIFO takes the place of the block file; opening it for writing in the usual way would
    // wait for a reader.
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    std::atomic<bool> over{false};
    std::atomic<bool> rescued{false};
    std::thread rescue([&] {
        // The thread waits up to 3000 × 10 ms = 30 s. If the write is still blocked by then, it
        // opens a non-blocking reader so the write can finish and the test fails instead of
        // hanging.
        for (int k = 0; k < 3000 && !over; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (over)
            return;
        rescued = true;
        const int fd = ::open(pipe.constData(), O_RDONLY | O_NONBLOCK);
        char buf[4096];
        while (fd >= 0 && !over) {
            (void)!::read(fd, buf, sizeof buf);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd >= 0)
            ::close(fd);
    });
    QElapsedTimer t;
    t.start();
    const bool written = spool.WriteSqlMeasurementBlock("T", {"1", "T", "U1"});
    const qint64 ms = t.elapsed();
    over = true;
    rescue.join();
    EXPECT_FALSE(rescued) << "the spool waited " << ms << " ms for a reader";
    EXPECT_FALSE(written);
    ASSERT_EQ(failures.size(), 1);
    // The report must give the cause, "канал".
    EXPECT_TRUE(failures[0].contains(QStringLiteral("канал"))) << failures[0].toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(pipe.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe stays as it was";
}

TEST_F(SpoolFixture, NameUpdatesStayWithinThreeTimesTheVariables)
{
    var("U1", "1");
    int written = 0;
    // With one variable, at most three name updates are allowed, three times the number of
    // variables.
    for (int i = 0; i < 6; ++i)
        written += spool.WriteSqlNameUpdate("T", "U1", QString()) ? 1 : 0;
    EXPECT_EQ(written, 3);
    // Object name updates share the same cap and are refused once it is reached.
    EXPECT_FALSE(spool.WriteSqlObjectNameUpdate("T", "Объект"));
    rt.CanArch = false;
    qint32 counter = 0;
    // With CanArch cleared, the per-variable update is refused, while the object name update still
    // goes through with a supplied counter starting at 0.
    spool.setNameUpdateCounter(&counter);
    EXPECT_FALSE(spool.WriteSqlNameUpdate("T", "U1", QString()));
    EXPECT_TRUE(spool.WriteSqlObjectNameUpdate("T", "Объект"));
}

} // namespace
