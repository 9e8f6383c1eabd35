// Starts the real program in a folder of its own with a "load.ini" beside it.
#include "Cp1251.h"
#include "StartupSettings.h"
#include "ProgramCopy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

namespace {

struct KorvexRun {
    QString output;
    int exitCode = -1;
    bool exitedNormally = false;
};

// Copies the program into `dir`, starts it, waits for `expect` in its log
// output and for `done` (when given) to hold of it, and `linger` ms more, then
// asks it to stop. `rules` are the logging rules it runs with; `workDir` its
// current folder (the temporary folder when empty). The wait is bounded
// far above what a start takes on a machine past its processors.
KorvexRun runKorvex(const QTemporaryDir& dir, const QString& expect,
                    const QString& rules = QStringLiteral("korvex.startup.info=true\nkorvex.display.debug=true"),
                    int lingerMs = 0, const QString& workDir = QString(),
                    const std::function<bool(const QString& output)>& done = {})
{
    const QString exe = copyKorvexInto(dir.path());
    EXPECT_FALSE(exe.isEmpty());
    QProcess p;
    runOffscreen(p, workDir.isEmpty() ? QDir::tempPath() : workDir); // not the program's folder
    QProcessEnvironment env = p.processEnvironment();
    if (rules.isNull())
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
    else
        env.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    p.setProcessEnvironment(env);
    p.start(exe, {});
    KorvexRun r;
    if (!p.waitForStarted(10000))
        return r;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 120000 && !(r.output.contains(expect) && (!done || done(r.output)))) {
        p.waitForReadyRead(200);
        r.output += QString::fromLocal8Bit(p.readAll());
        if (p.state() == QProcess::NotRunning)
            break;
    }
    QElapsedTimer linger;
    linger.start();
    while (linger.elapsed() < lingerMs && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        r.output += QString::fromLocal8Bit(p.readAll());
    }
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.output += QString::fromLocal8Bit(p.readAll());
    r.exitedNormally = p.exitStatus() == QProcess::NormalExit;
    r.exitCode = p.exitCode();
    return r;
}

void writeIni(const QTemporaryDir& dir, const QByteArray& text)
{
    QFile f(dir.filePath(QStringLiteral("load.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

TEST(KorvexBinary, StartsReadsLoadIniAndStopsCleanly)
{
    QTemporaryDir dir;
    writeIni(dir, "[Autorun]\r\nAvtozapusk=1\r\nLoad=notes.txt\r\n");
    QFile(dir.filePath(QStringLiteral("notes.txt"))).open(QIODevice::WriteOnly);
    KorvexRun r = runKorvex(dir, QStringLiteral("run mode"));
    EXPECT_TRUE(r.output.contains(QStringLiteral("load.ini read: Avtozapusk=1 Load=notes.txt"))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("opened: (nothing)"))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("run mode"))) << r.output.toStdString();
    EXPECT_TRUE(r.exitedNormally);
    EXPECT_EQ(r.exitCode, 0);
}

TEST(KorvexBinary, MissingOrDamagedLoadIni)
{
    QTemporaryDir dir;
    KorvexRun r = runKorvex(dir, QStringLiteral("opened:"));
    EXPECT_TRUE(r.output.contains(QStringLiteral("load.ini missing"))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("run mode")));
    EXPECT_EQ(r.exitCode, 0);

    writeIni(dir, QByteArray("\xFF\xFE[Auto\x00run]\r\nLoad=\r\nAvtozapusk", 34));
    KorvexRun d = runKorvex(dir, QStringLiteral("opened:"));
    EXPECT_TRUE(d.output.contains(QStringLiteral("opened: (nothing)"))) << d.output.toStdString();
    EXPECT_TRUE(d.exitedNormally);
    EXPECT_EQ(d.exitCode, 0);
}

void prepareScheme(const QTemporaryDir& dir)
{
    QDir(dir.path()).mkpath(QStringLiteral("schemes"));
    const QString source = QStringLiteral(KORVEX_SOURCE_DIR_FOR_TESTS "/tests/scheme/data/golden.shm");
    ASSERT_TRUE(QFile::copy(source, dir.filePath(QStringLiteral("schemes/golden.shm"))));
    // The pictures the scheme names: a 1 x 1 PNG each.
    for (const char* name : {"fon.png", "q1on.png", "q1off.bmp"}) {
        QFile png(dir.filePath(QStringLiteral("schemes/") + QLatin1String(name)));
        ASSERT_TRUE(png.open(QIODevice::WriteOnly));
        png.write(QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de"
                                      "0000000c49444154789c63f8cfc0000003010100c9fe92ef0000000049454e44ae426082"));
    }
}

TEST(KorvexBinary, LoadNamesASchemeInASubFolder)
{
    QTemporaryDir dir;
    prepareScheme(dir);
    writeIni(dir, "[Autorun]\r\nAvtozapusk=0\r\nLoad=schemes\\golden.shm\r\n");
    KorvexRun r = runKorvex(dir, QStringLiteral("opened:"));
    EXPECT_TRUE(r.output.contains(QStringLiteral("opened: ") + dir.filePath(QStringLiteral("schemes/golden.shm"))))
        << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("run mode")));
    EXPECT_EQ(r.exitCode, 0);
}

TEST(KorvexBinary, AutostartOpensTheSchemeAndEntersRunMode)
{
    QTemporaryDir dir;
    prepareScheme(dir);
    writeIni(dir, "[Autorun]\r\nAvtozapusk=1\r\nLoad=schemes\\golden.shm\r\n");
    KorvexRun r = runKorvex(dir, QStringLiteral("run mode"));
    const qsizetype opened = r.output.indexOf(QStringLiteral("opened: ") + dir.filePath(QStringLiteral("schemes/golden.shm")));
    const qsizetype run = r.output.indexOf(QStringLiteral("run mode"));
    EXPECT_GE(opened, 0) << r.output.toStdString();
    EXPECT_GT(run, opened) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("edit mode"))) << "the stop request leaves run mode first";
    EXPECT_EQ(r.exitCode, 0);
}

// The settings dialog writes "load.ini" with the same writer: at the next
// start the program opens what it names and starts run mode.
TEST(KorvexBinary, StartsAsTheSettingsDialogLeftLoadIni)
{
    QTemporaryDir dir;
    prepareScheme(dir);
    LoadIniSettings s;
    s.Load = QStringLiteral("schemes\\golden.shm");
    s.Avtozapusk = true;
    s.OPCUpdateRate = 250;
    ASSERT_TRUE(writeLoadIni(dir.filePath(QStringLiteral("load.ini")), s));
    KorvexRun r = runKorvex(dir, QStringLiteral("run mode"));
    EXPECT_TRUE(r.output.contains(QStringLiteral("load.ini read: Avtozapusk=1 Load=schemes\\golden.shm")))
        << r.output.toStdString();
    const qsizetype opened = r.output.indexOf(QStringLiteral("opened: ") + dir.filePath(QStringLiteral("schemes/golden.shm")));
    EXPECT_GE(opened, 0) << r.output.toStdString();
    EXPECT_GT(r.output.indexOf(QStringLiteral("run mode")), opened) << r.output.toStdString();
    EXPECT_EQ(r.exitCode, 0);
}

TEST(KorvexBinary, StopRequestWhileAMessageIsOpen)
{
    // A scheme whose background picture is missing opens with a warning box;
    // a stop request while the box is up still ends the program cleanly.
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(QStringLiteral(KORVEX_SOURCE_DIR_FOR_TESTS "/tests/scheme/data/golden.shm"),
                            dir.filePath(QStringLiteral("golden.shm"))));
    writeIni(dir, "[Autorun]\r\nLoad=golden.shm\r\n");
    KorvexRun r = runKorvex(dir, QStringLiteral("load.ini read"));
    EXPECT_TRUE(r.exitedNormally) << r.output.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
}

// A scheme of the older form carries its variables: "Level" reads line 1
// of a text file, and a value text placed on the scheme is bound to it.
void preparePlant(const QTemporaryDir& dir)
{
    const QString valueFile = dir.filePath(QStringLiteral("value.txt"));
    {
        QFile f(valueFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("41.5\r\n");
    }
    QFile source(QStringLiteral(KORVEX_SOURCE_DIR_FOR_TESTS "/tests/scheme/data/legacy.shm"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = source.readAll().split('\n');
    ASSERT_GT(lines.size(), 47);
    lines[29] = "0 1 2\r";                                     // line 1 of the file, type "read from a file"
    lines[30] = valueFile.toLocal8Bit() + "\r";
    lines[31] = "Level\r";
    lines[43] = "Btn1\r";
    lines[46] = "\r";                                          // no on-change script
    QDir(dir.path()).mkpath(QStringLiteral("objects"));
    {
        QFile scheme(dir.filePath(QStringLiteral("plant.shm")));
        ASSERT_TRUE(scheme.open(QIODevice::WriteOnly));
        scheme.write(lines.join('\n'));
        QFile obj(dir.filePath(QStringLiteral("objects/Old1.obj")));
        ASSERT_TRUE(obj.open(QIODevice::WriteOnly));
        obj.write("object Old1: TStaticTextVs\r\n  NamePerem = 'Level'\r\nend\r\n");
    }
    writeIni(dir, "[Autorun]\r\nAvtozapusk=1\r\nLoad=plant.shm\r\n");
}

TEST(KorvexBinary, AutostartShowsAFileValueOnTheScheme)
{
    QTemporaryDir dir;
    preparePlant(dir);
    KorvexRun r = runKorvex(dir, QStringLiteral("Level = 41.5"));
    EXPECT_TRUE(r.output.contains(QStringLiteral("Level = 41.5 (1)"))) << r.output.toStdString();
    EXPECT_EQ(r.exitCode, 0);
}

TEST(KorvexBinary, ValueChangesAreQuietUnlessTheLoggingRulesAskForThem)
{
    QTemporaryDir dir;
    preparePlant(dir);
    // Two scans after the start; the rules ask for the start-up lines only.
    KorvexRun r = runKorvex(dir, QStringLiteral("run mode"), QStringLiteral("korvex.startup.info=true"), 2500);
    ASSERT_TRUE(r.output.contains(QStringLiteral("run mode"))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("korvex.display"))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("Level = 41.5"))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("korvex.scan"))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("korvex.change"))) << r.output.toStdString();
}

TEST(KorvexBinary, ExampleProjectOpensInRunModeAndItsClockMoves)
{
    // The example project as the build places it beside the program.
    QTemporaryDir dir;
    const QString source = QStringLiteral(KORVEX_SOURCE_DIR_FOR_TESTS "/examples/station");
    QDir(dir.path()).mkpath(QStringLiteral("examples/station"));
    for (const QString& f : QDir(source).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(source + QLatin1Char('/') + f, dir.filePath(QStringLiteral("examples/station/") + f)));
    writeIni(dir, "[Autorun]\r\nAvtozapusk=1\r\nLoad=examples\\station\\station.vxp\r\n");
    // Two values of a feeder current, a formula on the clock, one scan
    // apart: the scheme is live. The air temperature comes from its file.
    KorvexRun r = runKorvex(dir, QStringLiteral("I_f1 = "),
                            QStringLiteral("korvex.startup.info=true\nkorvex.display.debug=true"), 0, QString(),
                            [](const QString& output) {
                                return output.section(QStringLiteral("I_f1 = "), 2).contains(QLatin1Char('\n'));
                            });
    EXPECT_TRUE(r.output.contains(QStringLiteral("run mode"))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("T_trans = 24"))) << r.output.toStdString();
    const QString first = r.output.section(QStringLiteral("I_f1 = "), 1, 1).section(QLatin1Char(' '), 0, 0);
    const QString second = r.output.section(QStringLiteral("I_f1 = "), 2, 2).section(QLatin1Char(' '), 0, 0);
    EXPECT_FALSE(first.isEmpty()) << r.output.toStdString();
    EXPECT_NE(first, second) << r.output.toStdString();
    EXPECT_EQ(r.exitCode, 0);
}

// A fault in the scan that the program survives ends in "error_log.log" of
// its current folder, written by the program's own exception handlers: the
// example with its oil over the alarm limit and its history folder taken by a
// file, so that the alarm's journal line cannot be written.
TEST(KorvexBinary, ScanFaultsEndInTheExceptionLogOfTheCurrentFolder)
{
    QTemporaryDir dir;
    const QString source = QStringLiteral(KORVEX_SOURCE_DIR_FOR_TESTS "/examples/station");
    for (const QString& f : QDir(source).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(source + QLatin1Char('/') + f, dir.filePath(f)));
    for (const auto& [name, bytes] : {std::pair{"T_trans.txt", QByteArray("40\r\n")}, std::pair{"history", QByteArray()}}) {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    writeIni(dir, "[Autorun]\r\nAvtozapusk=1\r\nLoad=station.vxp\r\n");
    QTemporaryDir current;
    const QString log = current.filePath(QStringLiteral("error_log.log"));
    // The alarm is raised at the first scans; the archive says so in its log
    // as it fails, and the handlers write the fault right after.
    auto logged = [&](const QString&) {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) && kvx::fromCp1251(f.readAll()).contains(QStringLiteral(". Class Name = "));
    };
    const KorvexRun r = runKorvex(dir, QStringLiteral("Не удалось записать журнал событий"),
                                  QStringLiteral("korvex.startup.info=true"), 0, current.path(), logged);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "no error_log.log in the current folder; log:\n" << r.output.toStdString();
    const QString text = kvx::fromCp1251(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Не удалось записать журнал событий"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(". Class Name = "))) << text.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("error_log.log")))) << "the program's folder is not the current one";
    EXPECT_EQ(r.exitCode, 0);
}

// Left alone in run mode, the example maps no memory for its value files:
// each scan reads three one-line files, and a line of a few bytes is read
// without reserving room for a long one (the program maps every block of
// 128 KB or more for itself, and gives it back when freed). Watched by
// strace from outside over five scans.
TEST(KorvexBinary, TheExampleIdlingMapsNoBlocksForItsValueFiles)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is not installed";
    QTemporaryDir dir;
    const QString source = QStringLiteral(KORVEX_SOURCE_DIR_FOR_TESTS "/examples/station");
    for (const QString& f : QDir(source).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(source + QLatin1Char('/') + f, dir.filePath(f)));
    writeIni(dir, "[Autorun]\r\nAvtozapusk=1\r\nLoad=station.vxp\r\n");
    const QString exe = copyKorvexInto(dir.path());
    ASSERT_FALSE(exe.isEmpty());
    QProcess program;
    runOffscreen(program, QDir::tempPath());
    QProcessEnvironment env = program.processEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("korvex.startup.info=true\nkorvex.display.debug=true"));
    program.setProcessEnvironment(env);
    program.start(exe, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    QString output;
    auto readUntil = [&](auto done, int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && !done() && program.state() == QProcess::Running) {
            program.waitForReadyRead(200);
            output += QString::fromLocal8Bit(program.readAll());
        }
        return done();
    };
    // Settled: in run mode, and a scan has shown a changed current.
    const bool running = readUntil([&] { return output.contains(QStringLiteral("run mode")) && output.count(QStringLiteral("I_f1 = ")) >= 2; },
                                   120000);
    QString trace;
    int scans = 0;
    if (running) {
        const QString log = dir.filePath(QStringLiteral("strace.txt"));
        QProcess watcher;
        watcher.setProcessChannelMode(QProcess::MergedChannels);
        watcher.start(strace, {QStringLiteral("-f"), QStringLiteral("-e"), QStringLiteral("trace=mmap,munmap,mremap"),
                               QStringLiteral("-o"), log, QStringLiteral("-p"), QString::number(program.processId())});
        EXPECT_TRUE(watcher.waitForStarted(10000));
        // Attached once it has seen a call or a moment has passed.
        QThread::msleep(1000);
        const int from = int(output.count(QStringLiteral("I_f1 = ")));
        readUntil([&] { return output.count(QStringLiteral("I_f1 = ")) >= from + 5; }, 120000);
        scans = int(output.count(QStringLiteral("I_f1 = "))) - from;
        watcher.terminate(); // strace detaches and ends on SIGTERM
        if (!watcher.waitForFinished(10000)) {
            watcher.kill();
            watcher.waitForFinished(5000);
        }
        QFile f(log);
        if (f.open(QIODevice::ReadOnly))
            trace = QString::fromLocal8Bit(f.readAll());
    }
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    ASSERT_TRUE(running) << output.toStdString();
    ASSERT_GE(scans, 5) << output.toStdString();
    // mmap(NULL, length, ...): blocks of 128 KB or more taken.
    int large = 0;
    QStringList seen;
    static const QRegularExpression mmap(QStringLiteral("\\bmmap\\(NULL, (\\d+),"));
    for (auto it = mmap.globalMatch(trace); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1).toLongLong() >= 128 * 1024) {
            ++large;
            seen << m.captured(0);
        }
    }
    EXPECT_LE(large, 1) << scans << " scans: " << seen.join(QLatin1Char(' ')).toStdString();
}
