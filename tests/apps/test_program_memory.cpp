// The real program's memory under served load: the pages of every variable
// (about a megabyte each) are built on the web server's threads, over and
// over as the snapshot changes; once the clients are gone, what those
// threads keep is small beside the pages they built.
#include "ProgramCopy.h"
#include "FreePort.h"
#include "KorvexWiring.h"
#include "PeerProcess.h"
#include "ProjectCommands.h"

#include "Dialogs.h"
#include "Runtime.h"
#include "TMain.h"
#include "Tx2.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#ifdef KORVEX_BINARY

namespace {

// A line of /proc/<pid>/status in kB ("VmRSS:", "Threads:" as a count).
long statusValue(qint64 pid, const char* key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// One whole reply to a GET of `target`, or an empty array.
QByteArray get(int port, const QByteArray& target)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!s.waitForConnected(5000))
        return {};
    s.write("GET " + target + " HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n");
    QByteArray all;
    while (s.waitForReadyRead(10000))
        all += s.readAll();
    return all + s.readAll();
}

} // namespace

// 5,575 variables, the web server on: curl asks for the pages of every
// variable from 16 connections at once, in rounds a few scans apart, so that
// each round finds a fresh snapshot and every web thread builds pages. Then
// the clients are gone: the program keeps no more than two such pages'
// worth per web thread. Left to its default, the allocator moves its limit for
// mapped blocks up to the largest page freed, and each thread's arena then
// keeps about twice a page, for good.
TEST(KorvexMemory, WebThreadsKeepLittleOfThePagesTheyBuilt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int port = freeLocalPort();
    {
        kvx::ScopedDialogs dialogs;
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        Runtime& rt = main->runtime();
        for (int i = 1; i <= 5575; ++i) {
            Tx2 v;
            v.Perem = QStringLiteral("V%1").arg(i);
            v.Rus_name = QStringLiteral("Ток фидера %1").arg(i);
            v.Obj_Rus_Name = QStringLiteral("Подстанция %1").arg(i % 20);
            v.Obj_Eng_Name = QStringLiteral("PS%1").arg(i % 20);
            v.ValueStr = QString::number(i * 1.5);
            v.DiskrPerem = i % 3 == 0 ? 1 : 0;
            ASSERT_GT(rt.vars().add(v), 0);
        }
        rt.UseWebServer = true;
        rt.WebServerPort = port;
        rt.ProjectFileName = dir.filePath(QStringLiteral("plant.vxp"));
        ASSERT_TRUE(korvex::saveProject(main.get()));
    }
    {
        QFile ini(dir.filePath(QStringLiteral("load.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Autorun]\r\nAvtozapusk=1\r\nLoad=plant.vxp\r\n");
    }
    const QString exe = copyKorvexInto(dir.path());
    ASSERT_FALSE(exe.isEmpty());

    QProcess program;
    runOffscreen(program, dir.path());
    program.setStandardOutputFile(dir.filePath(QStringLiteral("log.txt")));
    program.start(exe, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    auto stop = qScopeGuard([&] {
        program.terminate();
        if (!program.waitForFinished(30000)) {
            program.kill();
            program.waitForFinished(5000);
        }
    });
    ASSERT_TRUE(waitFor([&] { return get(port, "/alarm.php").startsWith("HTTP/1.1 200"); }, 60000));
    const qint64 pid = program.processId();
    QThread::sleep(3);
    const long threads = statusValue(pid, "Threads:");
    const long before = statusValue(pid, "VmRSS:");
    const QByteArray page = get(port, "/titek.php");
    ASSERT_TRUE(page.startsWith("HTTP/1.1 200"));
    ASSERT_GT(page.size(), 300 * 1024);

    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    QStringList urls;
    for (int i = 0; i < 60; ++i)
        urls << base + QStringLiteral("/titek.php") << base + QStringLiteral("/tstek.php") << base + QStringLiteral("/");
    for (int round = 0; round < 10; ++round) {
        PeerProcess curl;
        QStringList args = {QStringLiteral("-s"), QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                            QStringLiteral("16"), QStringLiteral("-o"), QStringLiteral("/dev/null")};
        for (int i = 1; i < urls.size(); ++i)
            args << QStringLiteral("-o") << QStringLiteral("/dev/null");
        ASSERT_TRUE(curl.start(QStringLiteral("curl"), args + urls));
        ASSERT_TRUE(waitFor([&] { return !curl.running(); }, 120000));
        ASSERT_EQ(program.state(), QProcess::Running);
        QThread::msleep(1500); // a few scans: the next round finds a fresh snapshot
    }
    QThread::sleep(3);
    const long after = statusValue(pid, "VmRSS:");
    const long pageKb = long(page.size() / 1024);
    // The threads of the web server: one per processor, at least four. Each
    // may keep what its next page needs; the fault keeps several pages'
    // worth in every one of them (about 21 MB for eight threads here).
    const long serving = std::max(4L, long(std::thread::hardware_concurrency()));
    RecordProperty("kept_kb", int(after - before));
    EXPECT_LT(after - before, serving * 2 * pageKb + 2048)
        << before << " kB -> " << after << " kB; " << serving << " web threads, a page of " << pageKb << " kB, "
        << threads << " threads in all";
}

#endif
