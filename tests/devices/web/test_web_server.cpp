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

#include "FreePort.h"
#include "PeerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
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
// The reply must be whole within `seconds`.
CurlReply curl(int port, const QByteArray& target, const QStringList& extra = {}, int seconds = 10)
{
    CurlReply r;
    QProcess p;
    QStringList args = {"-s", "--path-as-is", "--max-time", QString::number(seconds), "-D", "-", "-o", "/dev/stderr"};
    args << extra << QStringLiteral("http://127.0.0.1:%1").arg(port) + QString::fromUtf8(target);
    p.start("curl", args);
    if (!p.waitForFinished(seconds * 1000 + 5000)) {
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
// server installed on the run-mode steps with the program's own limits and
// time-outs (listening on 127.0.0.1 only).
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

        m_options.host = "127.0.0.1";
        makeServer();
    }
    // The server with the options of m_options, wired as the program does.
    void makeServer()
    {
        m_server.reset();
        m_server = std::make_unique<WebServer>(m_rt, m_options);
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
    HttpServerOptions m_options;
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
    // A client that sends nothing is dropped after the idle time (5 s,
    // below the request time of 10 s), told so first: a request it sent as
    // the server ended the connection has that answer.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(silent.waitForConnected(3000));
    t.restart();
    EXPECT_TRUE(waitFor([&] { return silent.state() == QAbstractSocket::UnconnectedState; }, 15000));
    EXPECT_GE(t.elapsed(), 4500);
    EXPECT_LT(t.elapsed(), 9500);
    EXPECT_TRUE(silent.readAll().startsWith("HTTP/1.1 408 Request Timeout\r\n"));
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
    // at once, not after the connection's time-out (5 s), and the port is
    // free again.
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(idle.waitForConnected(3000));
    QElapsedTimer t;
    t.start();
    m_runMode.N20Click();
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_FALSE(m_server->isRunning());
    EXPECT_EQ(curl(port, "/titek.php").status, 0);
    {
        QTcpServer again;
        EXPECT_TRUE(again.listen(QHostAddress::LocalHost, quint16(port)));
    }
    // Run mode again on the same port, with the served connections of the
    // last run still winding down: the server takes it again.
    m_runMode.N19Click();
    ASSERT_TRUE(m_server->isRunning());
    EXPECT_EQ(m_server->port(), port);
    EXPECT_EQ(curl(port, "/titek.php").status, 200);
    m_runMode.N20Click();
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

// The event threads share their port as a group: a port that another
// program holds (another Korvex among them, with the program's own options),
// even as a group of its own, is still reported busy, and the holder keeps
// every connection.
TEST(WebServerPort, APortHeldByAnotherProgramOrGroupIsBusy)
{
    auto handler = [](const kvx::web::HttpRequest&) { return kvx::web::HttpReply{200, "text/plain", {}, "ours"}; };
    auto groupSocket = [](int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    for (const char* holder : {"plain listener", "reuse-port group", "another web server"}) {
        SCOPED_TRACE(holder);
        const int port = freeLocalPort();
        int held = -1;
        std::unique_ptr<kvx::web::HttpServer> other;
        if (std::strcmp(holder, "plain listener") == 0) {
            held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(quint16(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ASSERT_EQ(::listen(held, 16), 0);
        } else if (std::strcmp(holder, "reuse-port group") == 0) {
            held = groupSocket(port);
            ASSERT_GE(held, 0);
        } else {
            other = std::make_unique<kvx::web::HttpServer>(
                [](const kvx::web::HttpRequest&) { return kvx::web::HttpReply{200, "text/plain", {}, "theirs"}; });
            ASSERT_TRUE(other->start(port));
        }
        kvx::web::HttpServer ours(handler); // the program's own options
        QString why;
        EXPECT_FALSE(ours.start(port, &why));
        EXPECT_TRUE(why.contains(QStringLiteral("порт занят"))) << why.toStdString();
        if (other) {
            // Every request still reaches the server that held the port.
            for (int i = 0; i < 20; ++i)
                EXPECT_TRUE(curl(port, "/").body.contains("theirs"));
        }
        if (held >= 0)
            ::close(held);
    }
}

TEST_F(WebServerTest, LoadWithSlowAndOversizeClients)
{
    // Slow clients hold their connection up to the request time (10 s), so
    // that a request that waited behind them would show.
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

    constexpr int MinRequests = 300;
    constexpr int MaxSeconds = 120;
    PeerProcess load;
    ASSERT_TRUE(load.start("/usr/bin/python3", {korvexSourceDir() + "/tests/devices/web/web_load.py",
                                                QString::number(port), QString::number(MaxSeconds), "50", "20",
                                                QString::number(MinRequests)}));
    int scan = 0;
    // The scan goes on meanwhile: every 100 ms every value changes.
    auto scanOnce = [&] {
        ++scan;
        for (int i = 1; i <= vars.count(); ++i) {
            if (!vars.at(i).DiskrPerem)
                vars.at(i).ValueStr = QString::number(scan);
        }
        m_rt.scan().Timer1Timer();
        QThread::msleep(100);
    };
    ASSERT_TRUE(waitFor([&] {
        scanOnce();
        return load.waitLine("ready", 0);
    }, 60000)) << qPrintable(load.errors());
    // Fresh requests beside the slow clients never wait for them (that
    // would take their request time of 10 s).
    for (int probe = 0; probe < 5; ++probe) {
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(curl(port, "/alarm.php").status, 200);
        EXPECT_LT(t.elapsed(), 5000) << "probe " << probe;
        scanOnce();
    }
    QString result;
    ASSERT_TRUE(waitFor([&] {
        scanOnce();
        return load.waitLine("{", 0, &result) && scan > 10;
    }, (MaxSeconds + 40) * 1000)) << qPrintable(load.errors());
    std::printf("load: %s\n", qPrintable(result));
    const QJsonObject r = QJsonDocument::fromJson(result.toUtf8()).object();
    SCOPED_TRACE(result.toStdString());
    EXPECT_FALSE(r["timed_out"].toBool());
    EXPECT_GE(r["requests"].toInt(), MinRequests);
    EXPECT_EQ(r["failures"].toInt(), 0);
    EXPECT_EQ(r["mixed_pages"].toInt(), 0);
    // The 1 MB header is refused on its size, not after the request time.
    EXPECT_TRUE(r["big_header"].toString().startsWith("HTTP/1.1 4"));
    EXPECT_LT(r["big_header_seconds"].toDouble(), 8.0);
    // Every slow client was dropped, at the request time.
    const auto dropped = r["slow_dropped_after"].toArray();
    EXPECT_EQ(dropped.size(), 20);
    for (const auto& d : dropped) {
        EXPECT_GE(d.toDouble(), 9.0);
        EXPECT_LT(d.toDouble(), 40.0);
    }
}

namespace {

// A raw TCP client connected to 127.0.0.1:port from the loopback address
// `from`; -1 when it cannot connect.
int rawConnect(int port, const char* from = "127.0.0.1")
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads until the server ends the connection, or `ms` pass.
struct RawRead {
    QByteArray bytes;
    bool closed = false;
};
RawRead readUntilClosed(int fd, int ms)
{
    RawRead r;
    QDeadlineTimer deadline(ms);
    char buf[65536];
    while (!deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(std::min<qint64>(100, deadline.remainingTime()))) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            r.closed = true;
            break;
        }
        r.bytes.append(buf, n);
    }
    return r;
}

// One reply on a kept-open connection: head and a body of Content-Length.
struct RawReply {
    int status = 0;
    QByteArray head;
    QByteArray body;
};
RawReply readReply(int fd, int ms)
{
    RawReply r;
    QByteArray got;
    QDeadlineTimer deadline(ms);
    qsizetype headEnd = -1;
    qsizetype length = -1;
    char buf[65536];
    while (!deadline.hasExpired()) {
        if (headEnd < 0 && (headEnd = got.indexOf("\r\n\r\n")) >= 0) {
            r.head = got.left(headEnd + 4);
            for (const QByteArray& line : r.head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
        }
        if (headEnd >= 0 && length >= 0 && got.size() >= headEnd + 4 + length)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    if (headEnd < 0 || length < 0)
        return r;
    r.status = r.head.split(' ').value(1).toInt();
    r.body = got.mid(headEnd + 4, length);
    return r;
}

struct Sockets {
    std::vector<int> fds;
    ~Sockets()
    {
        for (int fd : fds)
            ::close(fd);
    }
};

} // namespace

// A client silent for the idle time is told 408 as its connection ends; a
// request it sends as that answer comes, before it has read it, finds the
// connection read on, not reset: the answer stays in its queue.
TEST_F(WebServerTest, ARequestCrossingTheIdleEndFindsItsAnswer)
{
    const int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning());
    const int fd = rawConnect(port);
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 15000), 1) << "the server never ended the silent connection";
    ASSERT_TRUE(sendAll(fd, "GET /alarm.php HTTP/1.1\r\nHost: x\r\n\r\n"));
    QThread::msleep(300); // the request has reached the server before the client reads
    const RawRead r = readUntilClosed(fd, 10000);
    ::close(fd);
    EXPECT_TRUE(r.bytes.startsWith("HTTP/1.1 408 Request Timeout\r\n")) << r.bytes.left(60).constData();
}

// Range requests never multiply a reply nor cut it: pages and files come
// whole with 200, whatever the Range header says.
TEST_F(WebServerTest, RangeHeadersNeverShapeTheReply)
{
    writeFile(m_web + "/css/big.css", QByteArray(20000, 'c'));
    const int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning());
    QByteArray many = "bytes=";
    for (int i = 0; i < 2600; ++i)
        many += "0-1,";
    many.chop(1);
    const QByteArray ranges[] = {
        "bytes=0-0",            // one
        "bytes=10-20",          // one, inside
        "bytes=-5",             // the last bytes
        "bytes=0-9,20-29,40-49", // several
        "bytes=0-100,50-150,0-", // overlapping
        many,                   // thousands of overlapping ones
        "bytes=999999-",        // past the end
        "bytes=999999-1000000", // past the end
        "bytes=5-1",            // reversed
        "bytes=abc",            // malformed
        "bytes=",               // empty
        "lines=0-1",            // another unit
    };
    for (const char* target : {"/titek.php", "/reg.php?p_year=2024&p_mounth=3&p_day=5", "/css/big.css", "/img/p.png",
                               "/index-7.html"}) {
        const CurlReply whole = curl(port, target);
        ASSERT_EQ(whole.status, 200) << target;
        for (const QByteArray& range : ranges) {
            SCOPED_TRACE(std::string(target) + " Range: " + range.left(40).toStdString());
            const CurlReply r = curl(port, target, {"-H", QString::fromLatin1("Range: " + range)});
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body, whole.body);
            EXPECT_TRUE(r.header("Content-Range").isEmpty());
        }
    }
}

// Requests whose framing two servers on the way could read differently are
// refused with 400 and the connection closed, so that nothing hidden in a
// body is ever answered as a request of its own.
TEST_F(WebServerTest, AmbiguousFramingIsRefusedAndClosed)
{
    const int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning());
    const QByteArray hidden = "GET /alarm.php HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray n = QByteArray::number(hidden.size());
    QByteArray cookies = "Cookie: ";
    for (int i = 0; i < 2000; ++i)
        cookies += "c" + QByteArray::number(i) + "=1; ";
    cookies += "z=1\r\n";
    const QByteArray zero(1, '\0');
    const struct {
        const char* what;
        QByteArray request;
        int status = 400;
    } cases[] = {
        {"zero byte inside the length", "POST /titek.php HTTP/1.1\r\nHost: x\r\nContent-Length: 1" + zero + "00\r\n\r\n" + QByteArray(100, 'a') + hidden},
        {"zero byte before the length", "POST /titek.php HTTP/1.1\r\nHost: x\r\nContent-Length: 0" + zero + n + "\r\n\r\n" + hidden},
        {"zero bytes after the length", "POST /titek.php HTTP/1.1\r\nHost: x\r\nContent-Length: 0" + zero + zero + zero + zero + n + "\r\n\r\n" + hidden},
        {"zero byte inside another field", "POST /titek.php HTTP/1.1\r\nHost: x\r\nX-A: a" + zero + "b\r\nContent-Length: 0\r\n\r\n" + hidden},
        {"two hosts", "GET /titek.php HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + hidden},
        {"no host", "GET /titek.php HTTP/1.1\r\n\r\n" + hidden},
        {"blank inside the target", "GET /titek.php x HTTP/1.1\r\nHost: x\r\n\r\n" + hidden},
        {"zero byte inside the target", "GET /titek.php" + zero + ".txt HTTP/1.1\r\nHost: x\r\n\r\n" + hidden},
        {"zero byte inside the query", "GET /titek.php?p_ti=PS1" + zero + "x HTTP/1.0\r\n\r\n" + hidden},
        {"zero byte ending the target", "GET /titek.php" + zero + " HTTP/1.1\r\nHost: x\r\n\r\n" + hidden},
        {"length too large", "POST /titek.php HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n" + hidden, 413},
        {"cookies past the memory", "GET /titek.php HTTP/1.1\r\nHost: x\r\n" + cookies + "\r\n" + hidden, 431},
        {"two lengths", "POST /titek.php HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: " + n + "\r\n\r\n" + hidden},
        {"two equal lengths", "POST /titek.php HTTP/1.1\r\nHost: x\r\nContent-Length: " + n + "\r\nContent-Length: " + n + "\r\n\r\n" + hidden},
        {"blank before the colon", "POST /titek.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\nContent-Length: " + n + "\r\n\r\n0\r\n\r\n" + hidden},
        {"blank before the colon, alone", "POST /titek.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n" + hidden},
        {"folded encoding", "POST /titek.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n chunked\r\nContent-Length: " + n + "\r\n\r\n0\r\n\r\n" + hidden},
        {"folded other header", "POST /titek.php HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\nContent-Length: 0\r\n\r\n" + hidden},
        {"length and encoding", "POST /titek.php HTTP/1.1\r\nHost: x\r\nContent-Length: " + n + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden},
        {"tab before the colon", "POST /titek.php HTTP/1.1\r\nHost: x\r\nContent-Length\t: " + n + "\r\n\r\n" + hidden},
        {"length not a number", "POST /titek.php HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n" + hidden},
        {"negative length", "POST /titek.php HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n" + hidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = rawConnect(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, c.request));
        const RawRead r = readUntilClosed(fd, 15000);
        ::close(fd);
        EXPECT_TRUE(r.closed);
        EXPECT_TRUE(r.bytes.startsWith("HTTP/1.1 " + QByteArray::number(c.status))) << r.bytes.left(60).constData();
        EXPECT_EQ(r.bytes.count("HTTP/1."), 1) << "one reply with one head: " << r.bytes.constData();
        EXPECT_FALSE(r.bytes.contains(cp("Перегрев"))) << "the hidden request was answered";
    }
    // Two plain requests sent at once are both answered, in order.
    const int fd = rawConnect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET /titek.php HTTP/1.1\r\nHost: x\r\n\r\nGET /alarm.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const RawRead both = readUntilClosed(fd, 15000);
    ::close(fd);
    EXPECT_EQ(both.bytes.count("HTTP/1.1 200"), 2);
    EXPECT_TRUE(both.bytes.contains(cp("Перегрев")));
}

// A head the library refuses (a length that is not a number) arrives in
// pieces while other clients' heads are half read on the same threads: the
// refusal reaches its own client only, and every other client is answered.
TEST_F(WebServerTest, ARefusedHeadInPiecesCutsNoOtherClient)
{
    const int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning());
    const int bad = rawConnect(port);
    ASSERT_GE(bad, 0);
    ASSERT_TRUE(sendAll(bad, "POST /titek.php HTTP/1.1\r\nHost: x\r\n"));
    // Others begin their heads after it, on every event thread (within the
    // slots of one address).
    Sockets others;
    for (int i = 0; i < 48; ++i) {
        others.fds.push_back(rawConnect(port));
        ASSERT_GE(others.fds.back(), 0);
        ASSERT_TRUE(sendAll(others.fds.back(), "GET /alarm.php HTTP/1.1\r\nHost: x\r\n"));
    }
    QThread::msleep(200); // every request line read
    ASSERT_TRUE(sendAll(bad, "Content-Length: 1x\r\n\r\n"));
    const RawRead refused = readUntilClosed(bad, 15000);
    ::close(bad);
    EXPECT_TRUE(refused.closed);
    EXPECT_TRUE(refused.bytes.startsWith("HTTP/1.1 400")) << refused.bytes.size() << ": " << refused.bytes.left(300).constData();
    EXPECT_EQ(refused.bytes.count("HTTP/1.1 "), 1) << refused.bytes.constData(); // one head
    for (size_t i = 0; i < others.fds.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(sendAll(others.fds[i], "Connection: close\r\n\r\n"));
        const RawRead r = readUntilClosed(others.fds[i], 15000);
        EXPECT_TRUE(r.bytes.startsWith("HTTP/1.1 200")) << r.bytes.left(60).constData();
        EXPECT_TRUE(r.bytes.contains(cp("Перегрев")));
    }
}

// A target in absolute form is the page of its path; a HEAD reply has the
// head of the GET reply and no body, for the pages built whole and for the
// day pages sent as their files are read (whose length is not given: a
// HEAD never reads the file through to count it).
TEST_F(WebServerTest, AbsoluteTargetsAndHeadReplies)
{
    const int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning());
    auto ask = [&](const QByteArray& request) {
        const int fd = rawConnect(port);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(sendAll(fd, request));
        const RawRead r = readUntilClosed(fd, 15000);
        ::close(fd);
        EXPECT_TRUE(r.closed);
        return r.bytes;
    };
    auto bodyOf = [](const QByteArray& reply) { return reply.mid(reply.indexOf("\r\n\r\n") + 4); };
    const struct {
        const char* absolute;
        const char* origin;
    } targets[] = {
        {"http://plant/titek.php", "/titek.php"},
        {"http://plant:8080/tstek.php?p_ti=PS1", "/tstek.php?p_ti=PS1"},
        {"HTTP://plant/alarm.php", "/alarm.php"},
        {"http://plant", "/"},
        {"http://plant?p_ti=PS1", "/?p_ti=PS1"},
        {"http://plant/reg.php?p_year=2024&p_mounth=3&p_day=5", "/reg.php?p_year=2024&p_mounth=3&p_day=5"},
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(t.absolute);
        // HTTP/1.0: the body as it is, never in chunks.
        const QByteArray viaAbsolute = ask(QByteArray("GET ") + t.absolute + " HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(viaAbsolute.startsWith("HTTP/1.1 200")) << viaAbsolute.left(60).constData();
        EXPECT_EQ(bodyOf(viaAbsolute), curl(port, t.origin).body);
    }
    // The head of a reply without its date and its transfer coding (a HEAD
    // reply has no chunks, and need not name them).
    auto headOf = [](const QByteArray& reply) {
        std::string head;
        for (const QByteArray& line : reply.left(reply.indexOf("\r\n\r\n")).split('\n'))
            if (!line.startsWith("Date:") && !line.startsWith("Transfer-Encoding:"))
                head += line.trimmed().toStdString() + "\n";
        return head;
    };
    const struct {
        const char* target;
        bool streamed;
    } pages[] = {
        {"/titek.php", false},
        {"/reg.php?p_year=2024&p_mounth=3&p_day=5", true},
        {"/arch.php?p_year=2024&p_mounth=3&p_day=5", true},
        {"/reg.php?p_year=2024&p_mounth=3&p_day=9", false}, // no such day: built whole
    };
    for (const auto& page : pages) {
        for (const char* version : {"HTTP/1.1", "HTTP/1.0"}) {
            SCOPED_TRACE(std::string(page.target) + " " + version);
            const QByteArray rest = QByteArray(" ") + page.target + " " + version + "\r\nHost: x\r\nConnection: close\r\n\r\n";
            const QByteArray get = ask("GET" + rest);
            const QByteArray head = ask("HEAD" + rest);
            EXPECT_TRUE(head.startsWith("HTTP/1.1 200")) << head.left(60).constData();
            EXPECT_EQ(head.indexOf("\r\n\r\n") + 4, head.size()) << "a body after the head: " << head.constData();
            EXPECT_EQ(headOf(head), headOf(get));
            const QByteArray whole = curl(port, page.target).body;
            ASSERT_FALSE(whole.isEmpty());
            if (page.streamed)
                EXPECT_FALSE(head.contains("Content-Length")) << head.constData();
            else
                EXPECT_TRUE(head.contains("Content-Length: " + QByteArray::number(whole.size()) + "\r\n")) << head.constData();
        }
    }
}

// A hundred clients connecting at the same moment are all taken by the
// listening socket's queue: no handshake has to be sent again.
TEST_F(WebServerTest, BurstOfConnectsIsQueuedWithoutRetransmission)
{
    const int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning());
    constexpr int Clients = 100;
    Sockets s;
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    for (int i = 0; i < Clients; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        s.fds.push_back(fd);
    }
    // From four addresses, each within its own share of the connections.
    for (size_t i = 0; i < s.fds.size(); ++i) {
        const int fd = s.fds[i];
        sockaddr_in src{};
        src.sin_family = AF_INET;
        src.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + i % 4);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src), 0) << std::strerror(errno);
        const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
        ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << std::strerror(errno);
    }
    // Each sends its request as soon as it is connected and reads the reply
    // to the end.
    const QByteArray request = "GET /alarm.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::vector<int> state(Clients, 0); // 0 connecting, 1 sent, 2 done
    std::vector<QByteArray> replies(Clients);
    QDeadlineTimer deadline(60000);
    while (std::count(state.begin(), state.end(), 2) < Clients && !deadline.hasExpired()) {
        std::vector<pollfd> p;
        for (int i = 0; i < Clients; ++i)
            p.push_back({s.fds[size_t(i)], short(state[size_t(i)] == 0 ? POLLOUT : state[size_t(i)] == 1 ? POLLIN : 0), 0});
        if (::poll(p.data(), p.size(), 100) <= 0)
            continue;
        for (int i = 0; i < Clients; ++i) {
            const auto k = size_t(i);
            if (state[k] == 0 && (p[k].revents & (POLLOUT | POLLERR | POLLHUP))) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(s.fds[k], SOL_SOCKET, SO_ERROR, &err, &len);
                ASSERT_EQ(err, 0) << i << ": " << std::strerror(err);
                ASSERT_TRUE(sendAll(s.fds[k], request));
                state[k] = 1;
            } else if (state[k] == 1 && (p[k].revents & (POLLIN | POLLERR | POLLHUP))) {
                char buf[65536];
                const ssize_t n = ::recv(s.fds[k], buf, sizeof buf, 0);
                if (n > 0)
                    replies[k].append(buf, n);
                else
                    state[k] = 2;
            }
        }
    }
    ASSERT_EQ(std::count(state.begin(), state.end(), 2), Clients);
    for (int i = 0; i < Clients; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(replies[size_t(i)].startsWith("HTTP/1.1 200"));
        tcp_info info{};
        socklen_t len = sizeof info;
        ASSERT_EQ(::getsockopt(s.fds[size_t(i)], IPPROTO_TCP, TCP_INFO, &info, &len), 0);
        EXPECT_EQ(info.tcpi_total_retrans, 0u) << "a segment (the handshake) was sent again";
    }
}

// A kept-open connection stays open while others come and wait; the server
// ends it only by time or after its last request, whose reply says so.
TEST_F(WebServerTest, KeptOpenConnectionsEndByTimeOrWithNotice)
{
    int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning());
    const int lastRequest = HttpServerOptions().keepAliveRequests;
    const QByteArray get = "GET /alarm.php HTTP/1.1\r\nHost: x\r\n\r\n";
    const int fd = rawConnect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, get));
    RawReply first = readReply(fd, 10000);
    EXPECT_EQ(first.status, 200);
    EXPECT_FALSE(first.head.toLower().contains("connection: close"));
    {
        // Many more connections arrive from other clients and wait
        // meanwhile; slots are left, so the kept-open one stays.
        Sockets others;
        for (int i = 0; i < 120; ++i)
            others.fds.push_back(rawConnect(port, i % 2 ? "127.0.0.2" : "127.0.0.3"));
        for (int i = 0; i < 20; ++i) {
            const int one = rawConnect(port, "127.0.0.4");
            ASSERT_GE(one, 0);
            ASSERT_TRUE(sendAll(one, "GET /titek.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
            EXPECT_TRUE(readUntilClosed(one, 10000).bytes.startsWith("HTTP/1.1 200"));
            ::close(one);
        }
        ASSERT_TRUE(sendAll(fd, get));
        const RawReply second = readReply(fd, 10000);
        EXPECT_EQ(second.status, 200) << "the kept-open connection was closed";
        EXPECT_FALSE(second.head.toLower().contains("connection: close"));
    }
    // The last request of the connection: the reply says so.
    for (int n = 3; n < lastRequest; ++n) {
        ASSERT_TRUE(sendAll(fd, get));
        const RawReply r = readReply(fd, 10000);
        ASSERT_EQ(r.status, 200) << n;
        ASSERT_FALSE(r.head.toLower().contains("connection: close")) << n;
    }
    ASSERT_TRUE(sendAll(fd, get));
    const RawReply last = readReply(fd, 10000);
    EXPECT_EQ(last.status, 200);
    EXPECT_TRUE(last.head.toLower().contains("connection: close")) << last.head.constData();
    EXPECT_TRUE(readUntilClosed(fd, 10000).closed);
    ::close(fd);

    // An idle connection is ended after the idle time (5 s), not before.
    const int idle = rawConnect(port);
    ASSERT_GE(idle, 0);
    ASSERT_TRUE(sendAll(idle, get));
    EXPECT_EQ(readReply(idle, 10000).status, 200);
    QElapsedTimer t;
    t.start();
    const RawRead end = readUntilClosed(idle, 20000);
    ::close(idle);
    EXPECT_TRUE(end.closed);
    EXPECT_TRUE(end.bytes.isEmpty());
    EXPECT_GE(t.elapsed(), 4500);
}

// Static files with Cyrillic names are reached by the UTF-8 paths browsers
// send.
TEST_F(WebServerTest, CyrillicFileNamesAsBrowsersSendThem)
{
    writeFile(m_web + QStringLiteral("/img/Схема.png"), QByteArray("\x89PNG-scheme", 11));
    writeFile(m_web + QStringLiteral("/Справка/стиль.css"), "p{}");
    const int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning());
    const struct {
        const char* target;
        int status;
        QByteArray body;
    } cases[] = {
        {"/img/%D0%A1%D1%85%D0%B5%D0%BC%D0%B0.png", 200, QByteArray("\x89PNG-scheme", 11)},
        {"/img/\xD0\xA1\xD1\x85\xD0\xB5\xD0\xBC\xD0\xB0.png", 200, QByteArray("\x89PNG-scheme", 11)}, // unencoded
        {"/%D0%A1%D0%BF%D1%80%D0%B0%D0%B2%D0%BA%D0%B0/%D1%81%D1%82%D0%B8%D0%BB%D1%8C.css", 200, "p{}\r\n"},
        {"/img/%D1%F5%E5%EC%E0.png", 404, ""}, // the same name in Windows-1251
        {"/img/%FF%FE.png", 404, ""},           // not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const CurlReply r = curl(port, c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
}

// A day's journal and archive go out as their files are read: the bytes are
// those of the page built whole, for a day longer than one piece of reading,
// each file opened once for its page (not once a piece). A page of a few
// megabytes may take a while on a busy machine: the client waits for it.
TEST_F(WebServerTest, LongDayPagesAreStreamedWhole)
{
    const QString day = m_dir.filePath("project/history/2024/03/06/");
    QByteArray journal, archive = "\"Ia\",\"Ib\",\r\n";
    for (int i = 0; i < 30000; ++i) {
        journal += kvx::toCp1251(QStringLiteral("%1 Событие <%2> & Q%3").arg(i).arg(i * 7).arg(i % 13));
        journal += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
        archive += QByteArray::number(i) + ";" + QByteArray::number(i * 0.5) + ";x;\r\n";
    }
    writeFile(day + "reg.txt", journal);
    writeFile(day + "archiv.txt", archive);
    const int port = startRunMode();
    ASSERT_TRUE(m_server->isRunning());
    // Who opens the day files, from here on.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0) << std::strerror(errno);
    auto closeWatch = qScopeGuard([&] { ::close(watch); });
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(day + "reg.txt").constData(), IN_OPEN), 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(day + "archiv.txt").constData(), IN_OPEN), 0);
    auto opens = [&] {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        for (ssize_t got; (got = ::read(watch, buf, sizeof buf)) > 0;)
            for (ssize_t at = 0; at < got; at += ssize_t(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buf + at)->len))
                ++n;
        return n;
    };
    for (const char* target : {"/reg.php?p_year=2024&p_mounth=3&p_day=6", "/arch.php?p_year=2024&p_mounth=3&p_day=6",
                               "/reg.php?p_year=2024&p_mounth=3&p_day=7"}) {
        SCOPED_TRACE(target);
        const QByteArray t(target);
        const qsizetype q = t.indexOf('?');
        const CurlReply r = curl(port, target, {}, 120);
        EXPECT_LE(opens(), 1) << "a day file opened again and again for one page";
        WebContext ctx{m_server->snapshot(), m_web, QDate::currentDate()};
        const QByteArray whole = AnswerWebRequest(ctx, QString::fromLatin1(t.left(q)), QString::fromLatin1(t.mid(q + 1))).content;
        opens();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "text/html");
        EXPECT_EQ(r.header("Cache-Control"), "no-cache");
        EXPECT_EQ(r.body.size(), whole.size());
        EXPECT_TRUE(r.body == whole);
    }
    // The rows are the lines of the file, whatever ends them.
    const CurlReply r = curl(port, "/reg.php?p_year=2024&p_mounth=3&p_day=6", {}, 120);
    EXPECT_EQ(r.body.count("<tr class="), 30000);
    EXPECT_TRUE(r.body.contains(cp("<td>30000</td><td>29999 Событие &lt;209993&gt; &amp; Q8</td></tr>")));
}

