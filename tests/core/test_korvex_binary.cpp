// Starts the real program in a folder of its own with a "load.ini" beside it.
#include "Cp1251.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct KorvexRun {
    QString output;
    int exitCode = -1;
    bool exitedNormally = false;
};

// Copies the program into `dir`, starts it, waits for `expect` in its log
// output, then asks it to stop.
KorvexRun runKorvex(const QTemporaryDir& dir, const QString& expect)
{
    const QString exe = dir.filePath(QStringLiteral("Korvex"));
    QFile::remove(exe);
    EXPECT_TRUE(QFile::copy(QStringLiteral(KORVEX_BINARY), exe));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("korvex.startup.info=true"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QDir::tempPath()); // not the program's folder
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, {});
    KorvexRun r;
    if (!p.waitForStarted(10000))
        return r;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && !r.output.contains(expect)) {
        p.waitForReadyRead(200);
        r.output += QString::fromLocal8Bit(p.readAll());
        if (p.state() == QProcess::NotRunning)
            break;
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
