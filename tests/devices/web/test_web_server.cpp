// The HTTP server on 127.0.0.1 against curl and Python clients: pages of a
// seeded run-time, traversal attempts, slow and oversize clients, start and
// stop through the run-mode steps, a busy port, and a bounded load.
#include "Cp1251.h"
#include "Dialogs.h"
#include "RunMode.h"
#include "Runtime.h"
#include "ScanCycle.h"
#include "TestPaths.h"
#include "WebServer.h"
#include "WebTestFiles.h"

#include "PeerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace kvx::web;

namespace {

using webtest::cp;
using webtest::variable;
using webtest::writeFile;

struct CurlReply {
    int status = 0;
    QByteArray headers;
    QByteArray body;
    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : headers.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ":"))
                return line.mid(name.size() + 1).trimmed();
        return QByteArray();
    }
};

// One request with curl; the URL is passed as it stands (--path-as-is).
CurlReply curl(int port, const QByteArray& target, const QStringList& extra = {})
{
    CurlReply r;
    QProcess p;
    QStringList args = {"-s", "--path-as-is", "--max-time", "10", "-D", "-", "-o", "/dev/stderr"};
    args << extra << QStringLiteral("http://127.0.0.1:%1").arg(port) + QString::fromLatin1(target);
    p.start("curl", args);
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.headers = p.readAllStandardOutput();
    r.body = p.readAllStandardError();
    const QList<QByteArray> first = r.headers.split('\n').value(0).split(' ');
    r.status = first.value(1).toInt();
    return r;
}

// A run-time with a project folder holding one day of history, a "web"
// folder with the program's own files and a few of the test's, and the web
// server installed on the run-mode steps (127.0.0.1, short time-outs).
class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString project = m_dir.filePath("project/plant.vxp");
        writeFile(project, "");
        m_rt.ProjectPath = project;
        auto& vars = m_rt.vars();
        vars.add(variable("Ia", "Ток фазы A", "Подстанция №1", "PS1", "12.5", false));
        vars.add(variable("U", "Напряжение", "Ячейка 2", "Ячейка 2", "???", false));
        vars.add(variable("Q1", "Выключатель Q1", "Подстанция №1", "PS1", "True", true));
        vars.add(variable("Q2", "Выключатель Q2", "Ячейка 2", "Ячейка 2", "False", true));
        vars.add(variable("Q3", "Выключатель Q3", "Ячейка 2", "Ячейка 2", "??", true));
        vars.add(variable("X", "<script>x</script>", "", "", "<script>x</script>", false));
        for (int i = 1; i <= vars.count(); ++i)
            vars.prevValue(i) = vars.at(i).ValueStr;
        const QString day = m_dir.filePath("project/history/2024/03/05/");
        writeFile(day + "reg.txt", cp("07:08:09 Включен Q1\r\n"));
        writeFile(day + "archiv.txt", cp("\"Ia\",\r\n10:00:00;12.5;\r\n"));

        m_web = m_dir.filePath("bin/web");
        copyTree(korvexBinaryDir() + "/bin/web", m_web);
        writeFile(m_web + "/img/p.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
        writeFile(m_web + "/img/p.jpeg", "jpeg");
        writeFile(m_dir.filePath("bin/load.ini"), "[Main]\nLoad=secret.vxp\n");
        writeFile(m_dir.filePath("outside/x.css"), "secret");
        ASSERT_TRUE(QFile::link(m_dir.filePath("outside"), m_web + "/out"));

        HttpServerOptions o;
        o.host = "127.0.0.1";
        o.requestTimeoutMs = 3000;
        o.idleTimeoutMs = 2000;
        m_server = std::make_unique<WebServer>(m_rt, o);
        m_server->webRoot = m_web;
        m_server->AlarmSource = [] {
            return QVector<WebAlarm>{{QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)), 3, QStringLiteral("Перегрев")}};
        };
        m_server->GroupSource = [] {
            return QVector<WebGroup>{{QStringLiteral("Подстанция №1"), QStringLiteral("PS1")},
                                      {QStringLiteral("Ячейка 2"), QStringLiteral("Ячейка 2")}};
        };
        m_server->ReportStartFailure = [this](const QString& m) { m_failures << m; };
        m_server->install(m_runMode, m_rt.scan());
    }
    void TearDown() override
    {
        if (m_rt.ProcessMode)
            m_runMode.N20Click();
    }

    static void copyTree(const QString& from, const QString& to)
    {
        QDir src(from);
        ASSERT_TRUE(src.exists()) << qPrintable(from);
        QDir().mkpath(to);
        for (const QFileInfo& fi : src.entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
            if (fi.isDir())
                copyTree(fi.filePath(), to + "/" + fi.fileName());
            else
                QFile::copy(fi.filePath(), to + "/" + fi.fileName());
        }
    }

    static int freePort()
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        return s.serverPort();
    }

    int startRunMode()
    {
        m_rt.UseWebServer = true;
        m_rt.WebServerPort = freePort();
        m_runMode.N19Click();
        return m_server->port();
    }

    QTemporaryDir m_dir;
    Runtime m_rt;
    RunModeSequence m_runMode{m_rt};
    std::unique_ptr<WebServer> m_server;
    QString m_web;
    QStringList m_failures;
};

} // namespace

TEST_F(WebServerTest, PagesOverCurl)
{
    const int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning()) << qPrintable(m_failures.join('\n'));
    ASSERT_EQ(port, m_rt.WebServerPort);

    const CurlReply root = curl(port, "/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.header("Content-Type"), "text/html");
    EXPECT_EQ(root.header("Cache-Control"), "no-cache");
    EXPECT_EQ(root.body, curl(port, "/titek.php").body);
    EXPECT_TRUE(root.body.contains(cp("<td>Ток фазы A</td><td>12.50</td>")));
    EXPECT_TRUE(root.body.contains(cp("<td>Напряжение</td><td>??\?</td>")));
    EXPECT_TRUE(root.body.contains("<td>&lt;script&gt;x&lt;/script&gt;</td><td>&lt;script&gt;x&lt;/script&gt;</td>"));
    EXPECT_FALSE(root.body.contains("<script>x"));

    const CurlReply ts = curl(port, "/tstek.php");
    EXPECT_TRUE(ts.body.contains(cp("<td>Выключатель Q1</td><td>Включен</td>")));
    EXPECT_TRUE(ts.body.contains(cp("<td>Выключатель Q2</td><td>Отключен</td>")));
    EXPECT_TRUE(ts.body.contains(cp("<td>Выключатель Q3</td><td>??\?</td>")));

    EXPECT_EQ(curl(port, "/titek.php?p_ti=all").body, root.body);
    const QByteArray ps1 = curl(port, "/titek.php?p_ti=PS1").body;
    EXPECT_TRUE(ps1.contains(cp("<OPTION selected value = PS1>Подстанция №1")));
    EXPECT_FALSE(ps1.contains(cp("Напряжение")));
    // "Ячейка 2" as a Windows-1251 form sends it.
    const QByteArray cell = curl(port, "/tstek.php?p_ti=%DF%F7%E5%E9%EA%E0+2").body;
    EXPECT_TRUE(cell.contains(cp("<OPTION selected value = \"Ячейка 2\">Ячейка 2")));
    EXPECT_TRUE(cell.contains(cp("<td>1</td><td>Ячейка 2</td><td>Выключатель Q2</td>")));
    EXPECT_FALSE(cell.contains(cp("Выключатель Q1")));

    const CurlReply j = curl(port, "/reg.php?p_year=2024&p_mounth=3&p_day=5");
    EXPECT_EQ(j.status, 200);
    EXPECT_TRUE(j.body.contains(cp("<td>07:08:09 Включен Q1</td>")));
    EXPECT_TRUE(curl(port, "/reg.php?p_year=2024&p_mounth=3&p_day=6").body.contains(cp("</h2>Нет файла ")));
    EXPECT_TRUE(curl(port, "/arch.php?p_year=2024&p_mounth=3&p_day=5").body.contains("<td>10:00:00</td><td>12.50</td>"));
    const CurlReply noDay = curl(port, "/arch.php?p_year=2024&p_mounth=2&p_day=31");
    EXPECT_EQ(noDay.status, 200);
    EXPECT_TRUE(noDay.body.contains(cp("Нет файла")));
    EXPECT_TRUE(curl(port, "/alarm.php").body.contains(cp("<td>05-03-24 07:08:09</td><td>3</td><td>Перегрев</td>")));

    const CurlReply about = curl(port, "/index-7.html");
    EXPECT_EQ(about.status, 200);
    EXPECT_EQ(about.header("Cache-Control"), "no-cache");
    EXPECT_TRUE(about.body.contains(cp("О программе")));
    EXPECT_EQ(curl(port, "/css/style.css").header("Content-Type"), "text/css");
    EXPECT_EQ(curl(port, "/js/html5.js").header("Content-Type"), "application/x-javascript");
    const CurlReply png = curl(port, "/img/p.png");
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    EXPECT_EQ(png.body, QByteArray("\x89PNG\r\n\x1a\n", 8));
    EXPECT_TRUE(curl(port, "/help.html").body.contains(cp("Помощь")));
    for (const char* missing : {"/TITEK.PHP", "/img/p.jpeg", "/nothing.css", "/web/index-7.html"}) {
        const CurlReply r = curl(port, missing);
        EXPECT_EQ(r.status, 404) << missing;
        EXPECT_TRUE(r.body.isEmpty()) << missing;
    }

    // Every method is answered as a GET; HEAD without the body.
    QTcpSocket head;
    head.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(head.waitForConnected(3000));
    head.write("HEAD /titek.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray headReply;
    while (head.state() == QAbstractSocket::ConnectedState && head.waitForReadyRead(3000))
        headReply += head.readAll();
    headReply += head.readAll();
    EXPECT_TRUE(headReply.startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(headReply.endsWith("\r\n\r\n")) << headReply.right(40).constData();
    EXPECT_TRUE(headReply.contains("Content-Length: " + QByteArray::number(root.body.size()) + "\r\n"));
    EXPECT_EQ(curl(port, "/titek.php", {"-d", "a=1"}).body, root.body);
}

TEST_F(WebServerTest, TraversalNeverLeavesTheWebFolder)
{
    const int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning());
    // Watch the files a traversal would reach: none may even be opened.
    const int fd = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(fd, 0);
    inotify_add_watch(fd, QFile::encodeName(m_dir.filePath("bin/load.ini")).constData(), IN_OPEN | IN_ACCESS);
    inotify_add_watch(fd, QFile::encodeName(m_dir.filePath("outside/x.css")).constData(), IN_OPEN | IN_ACCESS);
    for (const char* target : {"/../load.ini", "/%2e%2e/load.ini", "/%2E%2E%2Fload.ini", "/css/../../load.ini",
                               "/..%5cload.ini", "/..\\load.ini", "//etc/passwd", "/%2Fetc%2Fpasswd",
                               "/out/x.css", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd", "/css/%00.css", "/.%2e/load.ini",
                               "/../../../../etc/passwd"}) {
        SCOPED_TRACE(target);
        const CurlReply r = curl(port, target);
        EXPECT_EQ(r.status, 404);
        EXPECT_FALSE(r.body.contains("secret"));
        EXPECT_FALSE(r.body.contains("root:"));
    }
    char buf[4096];
    EXPECT_LT(::read(fd, buf, sizeof buf), 0) << "a file outside the web folder was opened";
    ::close(fd);
    // The same files inside the folder are served.
    EXPECT_EQ(curl(port, "/css/../css/style.css").status, 404);
    EXPECT_EQ(curl(port, "/css/style.css").status, 200);
}

TEST_F(WebServerTest, OversizeAndSilentClientsAreRefused)
{
    const int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning());
    QElapsedTimer t;
    t.start();
    // A request line of 20 kB and one of 1 MB, a header of 1 MB.
    for (int size : {20000, 1 << 20}) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(port));
        ASSERT_TRUE(s.waitForConnected(3000));
        s.write("GET /" + QByteArray(size, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray reply;
        while (!reply.contains("\r\n") && s.waitForReadyRead(3000))
            reply += s.readAll();
        const int status = reply.split(' ').value(1).toInt();
        EXPECT_TRUE(status >= 400 && status < 500) << size << " " << reply.left(80).constData();
    }
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(port));
        ASSERT_TRUE(s.waitForConnected(3000));
        s.write("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(1 << 20, 'b') + "\r\n\r\n");
        QByteArray reply;
        while (!reply.contains("\r\n") && s.waitForReadyRead(3000))
            reply += s.readAll();
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 4")) << reply.left(80).constData();
    }
    EXPECT_LT(t.elapsed(), 5000);
    // A client that sends nothing is dropped after the request time (3 s here).
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(silent.waitForConnected(3000));
    t.restart();
    EXPECT_TRUE(waitFor([&] { return silent.state() == QAbstractSocket::UnconnectedState; }, 8000));
    EXPECT_GE(t.elapsed(), 2500);
}

TEST_F(WebServerTest, RunModeStartsAndStopsTheServer)
{
    // Off: nothing listens, whatever the port.
    m_rt.UseWebServer = false;
    m_rt.WebServerPort = freePort();
    m_runMode.N19Click();
    EXPECT_FALSE(m_server->isRunning());
    m_runMode.N20Click();
    EXPECT_TRUE(m_failures.isEmpty());

    // A port outside the range is refused with a message; run mode goes on.
    m_rt.UseWebServer = true;
    m_rt.WebServerPort = 70000;
    m_runMode.N19Click();
    EXPECT_TRUE(m_rt.ProcessMode);
    EXPECT_FALSE(m_server->isRunning());
    ASSERT_EQ(m_failures.size(), 1);
    EXPECT_TRUE(m_failures[0].contains("70000")) << qPrintable(m_failures[0]);
    m_runMode.N20Click();

    const int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning());
    EXPECT_EQ(curl(port, "/titek.php").status, 200);
    // A keep-alive connection is open while the server stops: stop joins
    // anyway, and the port is free again.
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(idle.waitForConnected(3000));
    QElapsedTimer t;
    t.start();
    m_runMode.N20Click();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_FALSE(m_server->isRunning());
    EXPECT_EQ(curl(port, "/titek.php").status, 0);
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, quint16(port)));
}

TEST_F(WebServerTest, ScanPublishesTheSnapshot)
{
    const int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning());
    m_rt.vars().at(1).ValueStr = QStringLiteral("7.25");
    // The live table changed; the pages still show the last published scan.
    EXPECT_TRUE(curl(port, "/").body.contains("<td>12.50</td>"));
    m_rt.scan().Timer1Timer();
    EXPECT_TRUE(curl(port, "/").body.contains("<td>7.25</td>"));
}

TEST_F(WebServerTest, BusyPortIsReportedAfterTheStartAndRunModeGoesOn)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    m_rt.UseWebServer = true;
    m_rt.WebServerPort = holder.serverPort();
    m_server->ReportStartFailure = nullptr; // the program's own way: a box once the start is over
    kvx::ScopedDialogs dialogs;
    QStringList steps;
    m_runMode.setTrace([&](const QString& s) {
        steps << s;
        if (s == "StartScanTimer") {
            EXPECT_TRUE(dialogs.fake.asked.isEmpty()); // nothing held up the start sequence
        }
    });
    m_runMode.N19Click();
    EXPECT_TRUE(m_rt.ProcessMode);
    EXPECT_EQ(steps.last(), "StartScanTimer");
    EXPECT_FALSE(m_server->isRunning());
    EXPECT_TRUE(waitFor([&] { return !dialogs.fake.asked.isEmpty(); }, 2000));
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_TRUE(dialogs.fake.asked[0].text.contains(QString::number(holder.serverPort())));
    EXPECT_TRUE(dialogs.fake.asked[0].text.contains(QStringLiteral("порт занят")));
    m_runMode.setTrace(nullptr);
}

TEST_F(WebServerTest, LoadWithSlowAndOversizeClients)
{
    // Many variables, all showing the scan number: a page that mixed two
    // scans would show two numbers.
    auto& vars = m_rt.vars();
    for (int i = 0; i < 300; ++i)
        vars.add(variable(qPrintable(QStringLiteral("L%1").arg(i)), "", "", "LOAD", "0", false));
    for (int i = 1; i <= vars.count(); ++i) {
        if (!vars.at(i).DiskrPerem)
            vars.at(i).ValueStr = QStringLiteral("0");
    }
    const int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning());

    const int seconds = qEnvironmentVariableIntValue("KORVEX_WEB_LOAD_SECONDS") > 0
        ? qEnvironmentVariableIntValue("KORVEX_WEB_LOAD_SECONDS")
        : 8;
    PeerProcess load;
    ASSERT_TRUE(load.start("/usr/bin/python3", {korvexSourceDir() + "/tests/devices/web/web_load.py",
                                                QString::number(port), QString::number(seconds), "50", "20"}));
    int scan = 0;
    QString result;
    // The scan goes on meanwhile: every 100 ms every value changes.
    ASSERT_TRUE(waitFor([&] {
        ++scan;
        for (int i = 1; i <= vars.count(); ++i) {
            if (!vars.at(i).DiskrPerem)
                vars.at(i).ValueStr = QString::number(scan);
        }
        m_rt.scan().Timer1Timer();
        QThread::msleep(100);
        return load.waitLine("{", 0, &result);
    }, (seconds + 40) * 1000)) << qPrintable(load.errors());
    std::printf("load: %s\n", qPrintable(result));
    const QJsonObject r = QJsonDocument::fromJson(result.toUtf8()).object();
    SCOPED_TRACE(result.toStdString());
    EXPECT_GT(r["requests"].toInt(), 100);
    EXPECT_EQ(r["failures"].toInt(), 0);
    EXPECT_EQ(r["mixed_pages"].toInt(), 0);
    EXPECT_TRUE(r["big_header"].toString().startsWith("HTTP/1.1 4"));
    EXPECT_LT(r["big_header_seconds"].toDouble(), 3.0);
    EXPECT_GT(r["probes"].toInt(), 3);
    // A fresh request never waits behind the slow clients, which hold their
    // connection for the whole request time of 3 s (the margin is for a busy machine).
    EXPECT_LT(r["probe_max_seconds"].toDouble(), 3.0);
    // Every slow client was dropped, near the request time of 3 s.
    const auto dropped = r["slow_dropped_after"].toArray();
    EXPECT_EQ(dropped.size(), 20);
    for (const auto& d : dropped)
        EXPECT_LT(d.toDouble(), 6.0);
    EXPECT_GT(scan, 10);
}
