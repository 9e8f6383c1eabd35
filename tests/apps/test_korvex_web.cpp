// The web server as the program runs it (the main window's wiring, its own
// limits and time-outs, the real binary under a low open-file limit),
// against floods of silent connections, slow and stalled readers, HEAD loops
// and bursts of connections.
#include "ProgramCopy.h"
#include "FreePort.h"
#include "LoopbackClients.h"
#include "Cp1251.h"
#include "Dialogs.h"
#include "KorvexWiring.h"
#include "OpenFileLimit.h"
#include "ProjectCommands.h"
#include "Runtime.h"
#include "TMain.h"
#include "Tx2.h"
#include "WaitFor.h"

#include <QDate>
#include <QDateTime>
#include <QTemporaryFile>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <random>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace loopback_clients;

// The body of a chunked reply; `whole` when it ends with its last chunk.
QByteArray dechunk(const QByteArray& reply, bool& whole)
{
    whole = false;
    QByteArray body;
    qsizetype at = reply.indexOf("\r\n\r\n");
    if (at < 0)
        return body;
    at += 4;
    for (;;) {
        const qsizetype eol = reply.indexOf("\r\n", at);
        if (eol < 0)
            return body;
        bool ok = false;
        const qsizetype size = reply.mid(at, eol - at).toLongLong(&ok, 16);
        if (!ok || eol + 2 + size > reply.size())
            return body;
        if (size == 0) {
            whole = reply.mid(eol + 2, 2) == "\r\n";
            return body;
        }
        body += reply.mid(eol + 2, size);
        at = eol + 2 + size + 2;
    }
}

struct Sockets {
    std::vector<int> fds;
    ~Sockets() { closeAll(); }
    void closeAll()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
        fds.clear();
    }
};

// What the web server logs while it lives, its notes too (its counts when
// it stops).
class ServerLog {
public:
    ServerLog()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("korvex.http.info=true"));
        s_lines.clear();
        m_before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& where, const QString& text) {
            if (where.category && std::strcmp(where.category, "korvex.http") == 0) {
                std::lock_guard<std::mutex> hold(s_lock);
                s_lines << text;
            }
        });
    }
    ~ServerLog()
    {
        qInstallMessageHandler(m_before);
        QLoggingCategory::setFilterRules(QString());
    }
    QString last(const QString& containing) const
    {
        std::lock_guard<std::mutex> hold(s_lock);
        const QStringList found = s_lines.filter(containing);
        return found.isEmpty() ? QStringLiteral("(none)") : found.last();
    }

private:
    static inline std::mutex s_lock;
    static inline QStringList s_lines;
    QtMessageHandler m_before = nullptr;
};

// The program with the web option on a free port, in run mode.
class KorvexWeb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        main.reset(korvex::createMainWindow());
        Runtime& rt = main->runtime();
        Tx2 v;
        v.Perem = QStringLiteral("Ia");
        v.ValueStr = QStringLiteral("12.5");
        v.slot = VarType::Constant;
        rt.vars().add(v);
        rt.ProjectPath = m_dir.filePath(QStringLiteral("plant.vxp"));
        rt.UseWebServer = true;
        rt.WebServerPort = port = freeLocalPort();
    }
    void start()
    {
        main->N19Click();
        ASSERT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(dialogs.fake.asked.value(0).text);
        const int probe = connectFrom(1, port);
        ASSERT_GE(probe, 0) << "the server does not listen on " << port;
        ::close(probe);
    }
    void TearDown() override
    {
        if (main && main->runtime().ProcessMode)
            main->N20Click();
        main.reset();
    }

    // One request from 127.0.0.`from`, timed from the connect to the last
    // byte of the reply.
    Read fresh(int from, const QByteArray& target, qint64* ms, int readMs = 10000)
    {
        QElapsedTimer t;
        t.start();
        Read r;
        const int fd = connectFrom(from, port);
        EXPECT_GE(fd, 0);
        if (fd < 0)
            return r;
        EXPECT_TRUE(sendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n"));
        readFor(fd, r, readMs);
        ::close(fd);
        *ms = t.elapsed();
        return r;
    }

    // A day journal of `lines` events (5 March 2024, the page DayTarget).
    void writeDay(int lines)
    {
        const QString day = m_dir.filePath(QStringLiteral("history/2024/03/05"));
        ASSERT_TRUE(QDir().mkpath(day));
        QFile f(day + QStringLiteral("/reg.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray text = kvx::toCp1251(QStringLiteral(" Подстанция №1 Выключатель Q1 Включение "));
        QByteArray all;
        for (int i = 0; i < lines; ++i)
            all += QByteArray::number(i) + text + "\r\n";
        ASSERT_EQ(f.write(all), all.size());
    }
    static constexpr char DayTarget[] = "/reg.php?p_year=2024&p_mounth=3&p_day=5";

    kvx::ScopedDialogs dialogs;
    QTemporaryDir m_dir;
    std::unique_ptr<TMain> main;
    int port = 0;
};

} // namespace

// Connections that send nothing cost a socket each and hold up nobody: when
// an address has used its share, or all slots are taken, the connection that
// has waited longest gives way, and a fresh request is answered at once.
TEST_F(KorvexWeb, SilentConnectionsGiveWayToFreshRequests)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const struct {
        const char* what;
        int firstAddress, addresses, perAddress;
        int probeFrom;
    } cases[] = {
        {"150 from one address, then one more from it", 1, 1, 150, 1},
        {"600 from ten addresses, then one from an eleventh", 2, 10, 60, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sockets silent;
        for (int i = 0; i < c.perAddress; ++i) {
            for (int a = 0; a < c.addresses; ++a) {
                const int fd = connectFrom(c.firstAddress + a, port);
                ASSERT_GE(fd, 0) << i << " " << std::strerror(errno);
                silent.fds.push_back(fd);
            }
        }
        // Every one of them accepted by the server, and silent for longer
        // than a client that has just connected is left to send its request.
        QThread::msleep(600);
        for (int probe = 0; probe < 3; ++probe) {
            qint64 ms = 0;
            const Read r = fresh(c.probeFrom, "/titek.php", &ms);
            EXPECT_TRUE(r.bytes.startsWith("HTTP/1.1 200")) << probe << ": " << r.bytes.left(60).constData();
            EXPECT_TRUE(r.bytes.endsWith("</html>\r\n")) << probe;
            EXPECT_LT(ms, 2000) << "probe " << probe;
        }
    }
}

// Readers that stop for more than a minute, while slots are free, are
// kept: each gets the whole page once it reads on (also one over HTTP/1.0,
// whose page has no length, and one whose kernel takes a few kilobytes now
// and then while its program reads nothing). A reply is cut only once its
// client has taken nothing for the stall time (see the stall rule's tests),
// or gives way to a newcomer when slots run out (the give-way rows).
TEST_F(KorvexWeb, ReadersThatStopForAMinuteGetTheWholePageOnceTheyReadOn)
{
    constexpr int Lines = 200000;
    ASSERT_NO_FATAL_FAILURE(writeDay(Lines));
    ASSERT_NO_FATAL_FAILURE(start());
    const QByteArray target = DayTarget;
    const int pausing = connectFrom(1, port, false, 64 * 1024);
    const int stalled = connectFrom(2, port, false, 64 * 1024);
    const int growing = connectFrom(3, port, false, 64 * 1024);
    ASSERT_GE(pausing, 0);
    ASSERT_GE(stalled, 0);
    ASSERT_GE(growing, 0);
    ASSERT_TRUE(sendAll(pausing, "GET " + target + " HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(sendAll(stalled, "GET " + target + " HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(sendAll(growing, "GET " + target + " HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n"));
    Read a, b, c;
    readFor(pausing, a, 20000, 1 << 20);
    readFor(stalled, b, 20000, 1 << 20);
    readFor(growing, c, 20000, 1 << 20);
    ASSERT_EQ(a.bytes.size(), 1 << 20);
    ASSERT_EQ(b.bytes.size(), 1 << 20);
    ASSERT_EQ(c.bytes.size(), 1 << 20);
    // The third's kernel takes a little more of the reply now and then on
    // its own (as it does when it packs the receive queue under memory
    // pressure): its receive buffer grows by 4 KB every 20 s while the
    // others wait.
    int receiveBuffer = 64 * 1024;
    int waited = 0;
    auto idle = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            QThread::sleep(1);
            if (++waited % 20 == 0) {
                receiveBuffer += 4 * 1024;
                ::setsockopt(growing, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
            }
        }
    };
    idle(20);
    readFor(pausing, a, 60000);
    ::close(pausing);
    EXPECT_TRUE(a.ended);
    EXPECT_FALSE(a.reset);
    bool whole = false;
    const QByteArray page = dechunk(a.bytes, whole);
    EXPECT_TRUE(whole) << "the page ended without its last chunk";
    EXPECT_TRUE(page.endsWith("</html>\r\n"));
    EXPECT_EQ(page.count("<tr class="), Lines);

    // The others have taken nothing for more than a minute: kept.
    idle(45);
    Read rest;
    readFor(stalled, rest, 60000);
    ::close(stalled);
    EXPECT_TRUE(rest.ended);
    EXPECT_FALSE(rest.reset) << "cut after " << b.bytes.size() + rest.bytes.size() << " bytes";
    EXPECT_TRUE((b.bytes + rest.bytes).endsWith("</html>\r\n"));
    readFor(growing, c, 60000);
    ::close(growing);
    EXPECT_TRUE(c.ended);
    EXPECT_FALSE(c.reset) << "cut after " << c.bytes.size() << " bytes";
    const QByteArray third = dechunk(c.bytes, whole);
    EXPECT_TRUE(whole) << "the page ended without its last chunk";
    EXPECT_EQ(third.count("<tr class="), Lines);
}

// A client on a slow link that takes every byte as it comes gets the whole
// journal of a long day, however long that takes: over a link of 5 KB/s the
// reply lasts minutes, and the client offers a window that grows. The link
// is the loopback of a network namespace of this test's own (the server's
// replies shaped to 5 KB/s there); where the run may not create one, the
// test is skipped.
TEST_F(KorvexWeb, AReaderOnASlowLinkGetsALongPageWhole)
{
    constexpr int Lines = 11500; // a page of about 1.1 MB
    ASSERT_NO_FATAL_FAILURE(writeDay(Lines));
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home, 0) << std::strerror(errno);
    auto back = qScopeGuard([&] {
        ::setns(home, CLONE_NEWNET);
        ::close(home);
    });
    if (::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "no network namespace of our own (" << std::strerror(errno) << "): the slow link is not made";
    // The namespace's loopback, with the server's replies (from its port)
    // at 40 kbit/s in frames of an Ethernet's size; everything else free.
    const QString sport = QString::number(port);
    const QList<QStringList> commands = {
        {"ip", "link", "set", "lo", "mtu", "1500", "up"},
        {"tc", "qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "10"},
        {"tc", "class", "add", "dev", "lo", "parent", "1:", "classid", "1:10", "htb", "rate", "1gbit"},
        {"tc", "class", "add", "dev", "lo", "parent", "1:", "classid", "1:20", "htb", "rate", "40kbit", "ceil", "40kbit"},
        {"tc", "filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "u32", "match", "ip", "sport", sport,
         "0xffff", "flowid", "1:20"},
    };
    for (const QStringList& c : commands) {
        QProcess p;
        p.start(c.first(), c.mid(1));
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            GTEST_SKIP() << "the slow link is not made: " << qPrintable(c.join(' ')) << ": "
                         << p.readAllStandardError().trimmed().constData() << qPrintable(p.errorString());
    }
    ASSERT_NO_FATAL_FAILURE(start());

    const int fd = connectFrom(2, port, false);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_TRUE(sendAll(fd, QByteArray("GET ") + DayTarget + " HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n"));
    QElapsedTimer t;
    t.start();
    Read r;
    readFor(fd, r, 290000);
    tcp_info info{};
    socklen_t len = sizeof info;
    ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len);
    ::close(fd);
    std::printf("over 5 KB/s: %lld bytes in %.1f s (%.2f KB/s), %s; the client's window at the end %u bytes\n",
                static_cast<long long>(r.bytes.size()), double(t.elapsed()) / 1000,
                double(r.bytes.size()) / double(std::max<qint64>(1, t.elapsed())),
                r.reset ? "reset" : r.ended ? "ended" : "not ended", info.tcpi_rcv_space);
    EXPECT_TRUE(r.ended);
    EXPECT_FALSE(r.reset) << "cut after " << r.bytes.size() << " bytes, " << t.elapsed() << " ms";
    bool whole = false;
    const QByteArray page = dechunk(r.bytes, whole);
    EXPECT_TRUE(whole) << "the page ended without its last chunk";
    EXPECT_GT(page.size(), 1000 * 1000);
    EXPECT_TRUE(page.endsWith("</html>\r\n"));
    EXPECT_EQ(page.count("<tr class="), Lines);
    TearDown(); // the server closes in the namespace, before the test leaves it
}

// Readers drawn at random, on real sockets of the loopback of a network
// namespace of this test's own (its maximum segment of 64 KB, as every
// Linux has it), some of them over a link of 2 to 50 KB/s in segments of an
// Ethernet's size, some behind a loss of 1 to 5 % of the server's segments
// (resets too): programs that read 500 B/s to 50 KB/s from receive buffers
// of the default size to 8 MB, programs that stop reading at a random
// moment, and programs that read a byte every few seconds; the first reads
// over a link of 2 KB/s that loses 5 %. Over the run (100 s, with slots
// free) none is cut: a reader that keeps reading never is, and one that
// stopped is cut only once its system has taken nothing for the stall time,
// 30 minutes. The seed is printed; KORVEX_WEB_READERS_SEED=n replays one
// drawing.
TEST_F(KorvexWeb, DrawnReadersOnRealSocketsAreNeverCutWhileTheyRead)
{
    constexpr int Lines = 200000; // a page of about 28 MB: no reader gets to its end
    ASSERT_NO_FATAL_FAILURE(writeDay(Lines));
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home, 0) << std::strerror(errno);
    auto back = qScopeGuard([&] {
        ::setns(home, CLONE_NEWNET);
        ::close(home);
    });
    if (::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "no network namespace of our own (" << std::strerror(errno) << ")";
    const unsigned seed = qEnvironmentVariableIsSet("KORVEX_WEB_READERS_SEED")
                              ? unsigned(qEnvironmentVariableIntValue("KORVEX_WEB_READERS_SEED"))
                              : unsigned(QDateTime::currentMSecsSinceEpoch() % 100000);
    std::printf("readers drawn with seed %u (KORVEX_WEB_READERS_SEED=%u replays them)\n", seed, seed);
    std::mt19937 g(seed);
    auto pick = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
    constexpr int Readers = 200;
    // The loopback, up. What goes to class 1:99 is lost. A lossy reader's
    // segments from the server are lost at its rate (a classifier of its
    // own: its address, 30 bytes into the frame, and a random number below
    // the share), the others go on to the next filters; a reader's link
    // carries its rate (a class of its own), the rest go free.
    QStringList tc = {"qdisc add dev lo root handle 1: htb default 1",
                      "class add dev lo parent 1: classid 1:1 htb rate 100gbit",
                      "class add dev lo parent 1: classid 1:99 htb rate 100gbit",
                      "qdisc add dev lo parent 1:99 handle 99: pfifo limit 0"};
    struct Reader {
        enum Kind { Reads, Stops, Drips } kind = Reads;
        double pace = 0;  // bytes a second its program reads
        int buffer = 0;   // its receive buffer, 0: the default
        int loss = 0;     // per cent of the server's segments lost on its link
        int link = 0;     // bytes a second its link carries, 0: the loopback's
        qint64 stopAtMs = 0;
        int dripMs = 0;
        int fd = -1;
        qint64 read = 0;
        bool cut = false;
        qint64 cutAtMs = 0;
        const char* how = "";
    };
    std::vector<Reader> readers(Readers);
    for (int i = 0; i < Readers; ++i) {
        Reader& r = readers[size_t(i)];
        const double kind = pick(0, 1);
        r.kind = kind < 0.6 ? Reader::Reads : kind < 0.85 ? Reader::Stops : Reader::Drips;
        r.pace = std::exp(pick(std::log(500.0), std::log(50000.0)));
        r.buffer = pick(0, 1) < 0.4 ? 0 : int(std::exp(pick(std::log(64.0 * 1024), std::log(8.0 * 1024 * 1024))));
        r.loss = pick(0, 1) < 0.3 ? 1 + int(pick(0, 5)) : 0;
        r.link = pick(0, 1) < 0.3 ? int(std::exp(pick(std::log(2000.0), std::log(50000.0)))) : 0;
        r.stopAtMs = qint64(pick(0, 60000));
        r.dripMs = int(pick(2000, 5000));
    }
    readers[0].kind = Reader::Reads;
    readers[0].pace = 5000;
    readers[0].link = 2000;
    readers[0].loss = 5;
    for (int i = 0; i < Readers; ++i) {
        const Reader& r = readers[size_t(i)];
        const quint32 address = 0x7F000100u + quint32(i + 1); // 127.0.1.(i+1)
        if (r.loss > 0)
            tc << QStringLiteral("filter add dev lo parent 1: protocol ip prio 1 bpf bytecode \"6,32 0 0 30,21 0 3 %1,"
                                 "32 0 0 4294963256,53 1 0 %2,6 0 0 4294967295,6 0 0 0\" flowid 1:99")
                      .arg(address)
                      .arg(quint64(double(r.loss) / 100 * 4294967296.0));
        if (r.link > 0) {
            tc << QStringLiteral("class add dev lo parent 1: classid 1:%1 htb rate %2bit ceil %2bit")
                      .arg(0x100 + i, 0, 16)
                      .arg(r.link * 8);
            tc << QStringLiteral("filter add dev lo parent 1: protocol ip prio 2 u32 match ip dst 127.0.1.%1/32 flowid 1:%2")
                      .arg(i + 1)
                      .arg(0x100 + i, 0, 16);
        }
    }
    {
        QProcess up;
        up.start("ip", {"link", "set", "lo", "up"});
        up.waitForFinished(10000);
        QTemporaryFile batch;
        ASSERT_TRUE(batch.open());
        batch.write(tc.join('\n').toUtf8() + "\n");
        batch.flush();
        QProcess p;
        p.start("tc", {"-batch", batch.fileName()});
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            // A kernel without these classifiers: the readers read over
            // the loopback as it is, and the run says so.
            QProcess clear;
            clear.start("tc", {"qdisc", "del", "dev", "lo", "root"});
            clear.waitForFinished(10000);
            std::printf("no shaped or lossy links (%s): every reader on the loopback as it is\n",
                        p.readAllStandardError().trimmed().replace('\n', "; ").constData());
            for (Reader& r : readers)
                r.loss = r.link = 0;
        }
    }
    ASSERT_NO_FATAL_FAILURE(start());
    const QByteArray request = QByteArray("GET ") + DayTarget + " HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < Readers; ++i) {
        Reader& r = readers[size_t(i)];
        r.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(r.fd, 0);
        if (r.buffer > 0)
            ::setsockopt(r.fd, SOL_SOCKET, SO_RCVBUFFORCE, &r.buffer, sizeof r.buffer);
        if (r.link > 0) { // segments of an Ethernet's size over its link
            const int mss = 1460;
            ::setsockopt(r.fd, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
        }
        sockaddr_in src{};
        src.sin_family = AF_INET;
        src.sin_addr.s_addr = htonl(0x7F000100u + quint32(i + 1)); // 127.0.1.(i+1)
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(quint16(port));
        dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(r.fd, reinterpret_cast<sockaddr*>(&src), sizeof src), 0) << std::strerror(errno);
        ASSERT_EQ(::connect(r.fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0) << std::strerror(errno);
        ASSERT_TRUE(sendAll(r.fd, request));
        ::fcntl(r.fd, F_SETFL, O_NONBLOCK);
    }
    // Each program reads at its pace: what its pace allows since the start,
    // or a byte at each drip, or nothing once it has stopped.
    constexpr qint64 RunMs = 100000;
    QElapsedTimer run;
    run.start();
    std::vector<char> buf(1 << 20);
    while (run.elapsed() < RunMs) {
        const qint64 now = run.elapsed();
        for (Reader& r : readers) {
            if (r.cut)
                continue;
            qint64 want = 0;
            if (r.kind == Reader::Drips)
                want = now / r.dripMs + 1 - r.read;
            else if (r.kind == Reader::Reads || now < r.stopAtMs)
                want = qint64(double(now) * r.pace / 1000) - r.read;
            // A look for the end with no read (MSG_PEEK of nothing) where it
            // may take nothing now.
            pollfd p{r.fd, POLLRDHUP, 0};
            if (want <= 0) {
                if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP))) {
                    r.cut = true;
                    r.cutAtMs = now;
                    r.how = "its connection ended";
                }
                continue;
            }
            const ssize_t n = ::recv(r.fd, buf.data(), size_t(std::min<qint64>(want, qint64(buf.size()))), 0);
            if (n > 0) {
                r.read += n;
            } else if (n == 0 || errno != EAGAIN) {
                r.cut = true;
                r.cutAtMs = now;
                r.how = n == 0 ? "ended" : errno == ECONNRESET ? "reset" : "failed";
            }
        }
        QThread::msleep(20);
    }
    int cut[3] = {0, 0, 0}, drawn[3] = {0, 0, 0};
    QByteArray first;
    for (int i = 0; i < Readers; ++i) {
        const Reader& r = readers[size_t(i)];
        ++drawn[r.kind];
        if (r.cut) {
            ++cut[r.kind];
            if (first.isEmpty())
                first = QStringLiteral("reader %1 (%2, %3 B/s, buffer %4, loss %5 %, link %6 B/s): %7 at %8 ms after "
                                       "%9 bytes")
                            .arg(i)
                            .arg(r.kind == Reader::Reads ? "reading" : r.kind == Reader::Stops ? "stopped" : "dripping")
                            .arg(int(r.pace))
                            .arg(r.buffer)
                            .arg(r.loss)
                            .arg(r.link)
                            .arg(QLatin1String(r.how))
                            .arg(r.cutAtMs)
                            .arg(r.read)
                            .toUtf8();
        }
        ::close(r.fd);
    }
    std::printf("seed %u: %d readers that keep reading, %d cut; %d that stop, %d cut; %d that read a byte every few "
                "seconds, %d cut (within %lld s)\n",
                seed, drawn[0], cut[0], drawn[1], cut[1], drawn[2], cut[2], RunMs / 1000);
    {
        // What the links did: the segments lost, and the first reader's bytes.
        QProcess show;
        show.start("tc", {"-s", "qdisc", "show", "dev", "lo", "parent", "1:99"});
        show.waitForFinished(10000);
        const QByteArray text = show.readAllStandardOutput();
        const qsizetype at = text.indexOf("dropped ");
        int shaped = 0, lossy = 0;
        for (const Reader& r : readers) {
            shaped += r.link > 0;
            lossy += r.loss > 0;
        }
        std::printf("%d readers on links of 2-50 KB/s, %d losing 1-5 %% of the server's segments (%s segments lost); "
                    "the first, over 2 KB/s losing 5 %%: %lld bytes read, %s\n",
                    shaped, lossy, at < 0 ? "?" : text.mid(at + 8, text.indexOf(',', at) - at - 8).constData(),
                    static_cast<long long>(readers[0].read), readers[0].cut ? readers[0].how : "kept");
    }
    EXPECT_EQ(cut[0] + cut[1] + cut[2], 0) << "seed " << seed << ", the first: " << first.constData();
    TearDown(); // the server closes in the namespace, before the test leaves it
}

// Floods of clients, each connection opened again as soon as it ends,
// hold up no fresh client from another address: from the first second of
// the flood on, each gets its page within 30 s (its time is the bench's),
// and every request of the flood that was sent is answered; also when the
// flood holds more connections than the server has slots. The flood runs
// in a process of its own, so that it keeps its pace on a busy machine.
TEST_F(KorvexWeb, FloodsLeaveAFreshClientServed)
{
    ASSERT_NO_FATAL_FAILURE(writeDay(20000));
    ServerLog log;
    ASSERT_NO_FATAL_FAILURE(start());
    // The server's sockets for the flood are this process's.
    rlimit rl{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 8192)
        GTEST_SKIP() << "open-file limit " << rl.rlim_cur << ": too low for the floods' sockets in the server";
    const QByteArray day = QByteArray("GET ") + DayTarget + " HTTP/1.1\r\nHost: plant\r\n\r\n";
    for (const FloodRow& f : floodRows(day)) {
        SCOPED_TRACE(f.what);
        // The flood's sockets, and the server's for them: its slots and the
        // ones it keeps a moment after they gave way.
        if (rlim_t(f.connections) + 7000 > rl.rlim_cur) {
            std::printf("%s: skipped, open-file limit %lu\n", f.what, static_cast<unsigned long>(rl.rlim_cur));
            continue;
        }
        QElapsedTimer t;
        t.start();
        FloodProcess flood(KORVEX_WEB_FLOOD, {port, f.connections, 10, f.addresses, f.request, f.bytesPerSecond, 60, f.dripEveryMs});
        ASSERT_TRUE(flood.started());
        ASSERT_TRUE(waitFor([&] { return flood.opened() >= f.connections; }, 60000)) << flood.opened();
        if (t.elapsed() < 1000)
            QThread::msleep(ulong(1000 - t.elapsed()));
        int whole = 0;
        std::vector<qint64> latencies;
        QByteArray failure;
        for (int probe = 0; probe < 10; ++probe) {
            qint64 ms = 0;
            const Read r = fresh(200, "/titek.php", &ms, 30000);
            latencies.push_back(ms);
            const bool page = r.bytes.startsWith("HTTP/1.1 200") && r.bytes.endsWith("</html>\r\n");
            whole += page;
            if (!page && failure.isEmpty())
                failure = QByteArray::number(ms) + " ms: " + r.bytes.left(60);
            QThread::msleep(100);
        }
        flood.stop();
        QByteArray times;
        for (qint64 ms : latencies)
            times += " " + QByteArray::number(ms);
        // The times are the bench's (bench/web, beside nginx): here only
        // what holds at any load.
        std::printf("%s: %d of 10 fresh clients served (ms:%s); %d connects, %d answered, %d unanswered, %d ended "
                    "by the server before their request went\n",
                    f.what, whole, times.constData(), flood.opened(), flood.answered(), flood.unanswered(),
                    flood.endedFirst());
        EXPECT_EQ(whole, 10) << "a fresh client had no whole page within 30 s; " << failure.constData();
        EXPECT_EQ(flood.unanswered(), 0) << "requests of the flood closed with no reply";
    }
    // Leaving run mode stops the server whatever the floods left.
    QElapsedTimer stopping;
    stopping.start();
    main->N20Click();
    EXPECT_FALSE(main->runtime().ProcessMode);
    std::printf("run mode left in %lld ms after the floods; the server's own count: %s\n",
                static_cast<long long>(stopping.elapsed()), qPrintable(log.last(QStringLiteral("stopped"))));
}

// Clients of one address past its share, each asking for a page as soon as
// it is connected, one request each, renewed as soon as it ends: whichever of
// them gives way to a newer one of its address, a request that was sent gets
// its page or a 503, never a bare close; a client of another address is
// served meanwhile.
TEST_F(KorvexWeb, RequestsOfAnAddressPastItsShareAreAnsweredEveryOne)
{
    ASSERT_NO_FATAL_FAILURE(start());
    rlimit rl{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
    // The program's share of one address: a quarter of its 4,096 slots.
    const int share = 1024;
    const int clients = share + share / 4;
    if (rl.rlim_cur < 12000)
        GTEST_SKIP() << "open-file limit " << rl.rlim_cur << ": too low for 4,096 slots and " << clients << " clients";
    FloodProcess flood(KORVEX_WEB_FLOOD, {port, clients, 10, 1, "GET /titek.php HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n", -1, 60});
    ASSERT_TRUE(flood.started());
    ASSERT_TRUE(waitFor([&] { return flood.opened() >= clients; }, 60000)) << flood.opened();
    // The clients renewed, each many times over.
    EXPECT_TRUE(waitFor([&] { return flood.opened() > 3 * clients; }, 60000)) << flood.opened();
    qint64 ms = 0;
    const Read r = fresh(200, "/titek.php", &ms);
    flood.stop();
    std::printf("%d clients of one address (its share: %d): %d connects, %d answered, %d closed unanswered, %d ended "
                "by the server before their request went; a fresh client from another address: %lld ms\n",
                clients, share, flood.opened(), flood.answered(), flood.unanswered(), flood.endedFirst(),
                static_cast<long long>(ms));
    EXPECT_GT(flood.opened(), 2 * clients) << "the clients were not renewed: nothing to show";
    EXPECT_EQ(flood.unanswered(), 0) << "requests closed with no reply";
    EXPECT_TRUE(r.bytes.startsWith("HTTP/1.1 200") && r.bytes.endsWith("</html>\r\n")) << r.bytes.left(60).constData();
}

// When one address holds its share with replies that move, its new clients
// are refused, and the log says that this address has its share, not that
// every connection is busy. On a busy machine the program's threads read
// the readers' requests late: one of the address's connections whose request
// has come but is not read yet is not swapped for the newcomer.
TEST_F(KorvexWeb, TheRefusalLogNamesTheAddressThatHasItsShare)
{
    ASSERT_NO_FATAL_FAILURE(writeDay(20000));
    ASSERT_NO_FATAL_FAILURE(start());
    static std::mutex lock;
    static QStringList said;
    said.clear();
    const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& where, const QString& text) {
        if (where.category && std::strcmp(where.category, "korvex.http") == 0) {
            std::lock_guard<std::mutex> hold(lock);
            said << text;
        }
    });
    auto restore = qScopeGuard([&] { qInstallMessageHandler(before); });
    rlimit rl{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 12000)
        GTEST_SKIP() << "open-file limit " << rl.rlim_cur << ": too low for 4,096 slots and their readers";
    const int share = 1024; // a quarter of the program's 4,096 slots
    const QByteArray day = QByteArray("GET ") + DayTarget + " HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n";
    // Readers that take their pages as fast as they come, a few more than
    // the share, each renewed when its page has come.
    FloodProcess readers(KORVEX_WEB_FLOOD, {port, share + 50, 10, 1, day, -1, 60});
    ASSERT_TRUE(readers.started());
    auto refusals = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return said.filter(QStringLiteral("refused"));
    };
    ASSERT_TRUE(waitFor([&] { return !refusals().isEmpty(); }, 30000)) << "no refusal logged";
    readers.stop();
    const QStringList lines = refusals();
    std::printf("%s\n", qPrintable(lines.first()));
    EXPECT_TRUE(lines.first().contains(QStringLiteral("address 127.0.0.10 has its share"))) << qPrintable(lines.first());
    EXPECT_FALSE(lines.first().contains(QStringLiteral("every web connection busy"))) << qPrintable(lines.first());
}

// Request lines that are not a method, one blank, a target, one blank and a
// version get a 400, whatever page they name; the connection ends.
TEST_F(KorvexWeb, MalformedRequestLinesGetA400)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const QByteArray zero(1, '\0');
    const QByteArray head = "\r\nHost: plant\r\nConnection: close\r\n\r\n";
    const struct {
        const char* what;
        QByteArray line;
    } lines[] = {
        {"a zero byte inside the method", "GE" + zero + "T /titek.php HTTP/1.1"},
        {"a zero byte after HEAD", "HEAD" + zero + "X /titek.php HTTP/1.1"},
        {"a control byte inside the method", "G\x01" "ET /titek.php HTTP/1.1"},
        {"a byte above 127 inside the method", "G\xC9T /titek.php HTTP/1.1"},
        {"tabs between the parts", "GET\t/titek.php\tHTTP/1.1"},
        {"a tab after the method", "GET\t/titek.php HTTP/1.1"},
        {"a tab before the version", "GET /titek.php\tHTTP/1.1"},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.what);
        const int fd = connectFrom(1, port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, l.line + head));
        Read r;
        readFor(fd, r, 10000);
        ::close(fd);
        EXPECT_TRUE(r.ended);
        EXPECT_TRUE(r.bytes.startsWith("HTTP/1.1 400")) << r.bytes.left(60).constData();
        EXPECT_FALSE(r.bytes.contains("tstek.php")) << "the page was served: " << r.bytes.left(300).constData();
    }
    // The plain line beside them is served.
    qint64 ms = 0;
    EXPECT_TRUE(fresh(1, "/titek.php", &ms).bytes.startsWith("HTTP/1.1 200"));
}

namespace {

qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// A project of one variable with the web server on `port`, saved by the
// program into `dir`, and a load.ini that starts it in run mode.
void writeWebProject(const QTemporaryDir& dir, int port, const Tx2& v)
{
    {
        kvx::ScopedDialogs dialogs;
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        Runtime& rt = main->runtime();
        rt.vars().add(v);
        rt.UseWebServer = true;
        rt.WebServerPort = port;
        rt.ProjectFileName = dir.filePath(QStringLiteral("plant.vxp"));
        ASSERT_TRUE(korvex::saveProject(main.get()));
    }
    QFile ini(dir.filePath(QStringLiteral("load.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Autorun]\r\nAvtozapusk=1\r\nLoad=plant.vxp\r\n");
}

} // namespace

// A HEAD costs its head only: eight clients asking for the head of a day of
// 200,000 events over and over, each as soon as it has the last one, hold up
// no other client. The head is the GET reply's, without a length.
TEST_F(KorvexWeb, HeadLoopsOnALongDayHoldUpNoOtherClient)
{
    ASSERT_NO_FATAL_FAILURE(writeDay(200000));
    ASSERT_NO_FATAL_FAILURE(start());
    const QByteArray head = QByteArray("HEAD ") + DayTarget + " HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n";
    std::atomic<bool> stop{false};
    std::atomic<int> heads{0};
    std::atomic<int> badHeads{0};
    QByteArray sample; // one head as it came, for the message
    std::mutex sampleMutex;
    std::vector<std::thread> loops;
    for (int i = 0; i < 8; ++i) {
        loops.emplace_back([&, i] {
            QElapsedTimer t;
            t.start();
            while (!stop && t.elapsed() < 180000) {
                Read r;
                const int fd = connectFrom(2 + i, port);
                if (fd >= 0 && sendAll(fd, head))
                    readFor(fd, r, 30000);
                if (fd >= 0)
                    ::close(fd);
                const qsizetype end = r.bytes.indexOf("\r\n\r\n");
                const bool whole = r.ended && r.bytes.startsWith("HTTP/1.1 200") && end >= 0 && end + 4 == r.bytes.size()
                                   && !r.bytes.contains("Content-Length");
                (whole ? heads : badHeads)++;
                std::lock_guard<std::mutex> lock(sampleMutex);
                if (!whole || sample.isEmpty())
                    sample = r.bytes.left(400);
            }
        });
    }
    auto joinLoops = qScopeGuard([&] {
        stop = true;
        for (std::thread& t : loops)
            t.join();
    });
    ASSERT_TRUE(waitFor([&] { return heads + badHeads >= 8; }, 120000));
    std::vector<qint64> latencies;
    for (int i = 0; i < 21; ++i) {
        qint64 ms = 0;
        const Read r = fresh(1, "/titek.php", &ms);
        EXPECT_TRUE(r.bytes.startsWith("HTTP/1.1 200")) << i << ": " << r.bytes.left(60).constData();
        EXPECT_TRUE(r.bytes.endsWith("</html>\r\n")) << i;
        latencies.push_back(ms);
        QThread::msleep(20);
    }
    const int during = heads;
    joinLoops.dismiss();
    stop = true;
    for (std::thread& t : loops)
        t.join();
    std::printf("8 HEAD loops on a day of 200,000 events: %d heads; another client's median %lld ms, slowest %lld ms\n",
                int(heads), static_cast<long long>(median(latencies)),
                static_cast<long long>(*std::max_element(latencies.begin(), latencies.end())));
    EXPECT_LT(median(latencies), 100);
    EXPECT_GE(during, 8);
    EXPECT_EQ(badHeads, 0) << sample.constData();
}

// 512 readers, 64 from each of 8 addresses (every slot, every address's
// share), ask for a long day and read nothing: every slot is held by a reply
// that does not move. The one that has stood still longest gives way, cut
// with a reset, and a fresh client gets its page at once, from an address of
// its own or from one of theirs.
TEST_F(KorvexWeb, StalledReadersGiveWayToAFreshClient)
{
    kvx::raiseOpenFileLimit(); // as the program does at its start
    ASSERT_NO_FATAL_FAILURE(writeDay(200000));
    ASSERT_NO_FATAL_FAILURE(start());
    constexpr int Addresses = 8;
    constexpr int PerAddress = 64;
    const QByteArray get = QByteArray("GET ") + DayTarget + " HTTP/1.1\r\nHost: plant\r\n\r\n";
    Sockets stalled;
    for (int i = 0; i < PerAddress; ++i) {
        for (int a = 0; a < Addresses; ++a) {
            const int fd = connectFrom(1 + a, port, false, 4096);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            stalled.fds.push_back(fd);
            ASSERT_TRUE(sendAll(fd, get));
        }
    }
    // Every one of them is being answered: the first bytes of its reply are
    // there, and more wait in the server's queue.
    auto answered = [&] {
        int n = 0;
        for (int fd : stalled.fds) {
            int bytes = 0;
            n += ::ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0;
        }
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return answered() == Addresses * PerAddress; }, 60000)) << answered();
    QThread::msleep(1000); // their replies stand still

    const struct {
        const char* what;
        int from;
    } clients[] = {
        {"an address of its own", 9},
        {"one of the readers' addresses", 3},
    };
    for (const auto& c : clients) {
        SCOPED_TRACE(c.what);
        for (int probe = 0; probe < 3; ++probe) {
            qint64 ms = 0;
            const Read r = fresh(c.from, "/titek.php", &ms);
            std::printf("fresh client from %s beside 512 stalled readers: %lld ms\n", c.what, static_cast<long long>(ms));
            EXPECT_TRUE(r.bytes.startsWith("HTTP/1.1 200")) << probe << ": " << r.bytes.left(60).constData();
            EXPECT_TRUE(r.bytes.endsWith("</html>\r\n")) << probe;
            EXPECT_LT(ms, 2000) << "probe " << probe;
        }
    }
}

// 500 clients of one address connect at the same moment and each sends its
// request as soon as it is connected, twice, 2 s apart: a request that has
// been sent is never dropped to make room. Each client gets its page, or a
// 503 when no slot was free for it; none is closed unanswered.
TEST_F(KorvexWeb, ABurstFromOneAddressIsAnsweredEveryOne)
{
    ASSERT_NO_FATAL_FAILURE(writeDay(2000));
    ASSERT_NO_FATAL_FAILURE(start());
    constexpr int Clients = 500;
    const struct {
        const char* what;
        QByteArray target;
    } pages[] = {
        {"the current values", "/titek.php"},
        {"the current values, 2 s later", "/titek.php"},
        {"a day journal", DayTarget},
        {"a day journal, 2 s later", DayTarget},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.what);
        if (&page != pages)
            QThread::sleep(2);
        const QByteArray request = "GET " + page.target + " HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n";
        const Burst burst = burstFrom(1, port, Clients, request, 60000);
        ASSERT_EQ(burst.connected, Clients) << "a client could not connect";
        ASSERT_EQ(burst.ended, Clients);
        const std::vector<QByteArray>& replies = burst.replies;
        int pagesServed = 0;
        int busy = 0;
        QByteArray other; // the first reply that is neither
        for (int i = 0; i < Clients; ++i) {
            const QByteArray& r = replies[size_t(i)];
            if (r.startsWith("HTTP/1.1 503"))
                ++busy;
            else if (r.startsWith("HTTP/1.1 200")
                     && (r.endsWith("</html>\r\n") || r.endsWith("</html>\r\n\r\n0\r\n\r\n"))) // whole, or its last chunk
                ++pagesServed;
            else if (other.isEmpty())
                other = "client " + QByteArray::number(i) + ", " + QByteArray::number(r.size()) + " bytes: " + r.left(60);
        }
        std::printf("%s, 500 clients of one address at once: %d pages, %d told 503\n", page.what, pagesServed, busy);
        EXPECT_EQ(pagesServed + busy, Clients) << "closed unanswered or cut, the first: " << other.constData();
        EXPECT_GE(pagesServed, 64) << "fewer pages than the address's share";
    }
}

#ifdef KORVEX_BINARY
// The program started with 1,024 open files at most (soft and hard), its
// web pages read by 1,000 slow readers from 20 addresses while a file
// variable changes: every change reaches the variable and the event journal
// at once. Started with a higher hard limit, the program takes it.
TEST(KorvexWebBinary, SlowReadersUnderALowOpenFileLimitTakeNoFileOfTheProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int port = freeLocalPort();
    const QString valueFile = dir.filePath(QStringLiteral("value.txt"));
    auto setValue = [&](const QByteArray& v) {
        QFile f(valueFile + QStringLiteral(".new"));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(v + "\r\n");
        f.close();
        return ::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(valueFile).constData()) == 0;
    };
    ASSERT_TRUE(setValue("0"));
    {
        Tx2 v;
        v.Perem = QStringLiteral("Key");
        v.Rus_name = QStringLiteral("Ключ");
        v.Obj_Rus_Name = QStringLiteral("Щит");
        v.slot = VarType::TextFile;
        v.Path = valueFile;
        v.LineNo = 1;
        v.DiskrPerem = 1;
        v.ArchGhurnal = 1;
        ASSERT_NO_FATAL_FAILURE(writeWebProject(dir, port, v));
    }
    // Today's journal, long enough that a page of it is still being sent to
    // a slow reader.
    const QString journal = dir.filePath(QDate::currentDate().toString(QStringLiteral("'history/'yyyy/MM/dd'/reg.txt'")));
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(journal).path()));
        QFile f(journal);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray all;
        for (int i = 0; i < 20000; ++i)
            all += "00:00:00 " + QByteArray::number(i) + " seed line of the day\r\n";
        f.write(all);
    }
    const QString exe = copyKorvexInto(dir.path());
    ASSERT_FALSE(exe.isEmpty());
    const QByteArray key = kvx::toCp1251(QStringLiteral("Ключ"));
    auto journalLines = [&] {
        QFile f(journal);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count(key)) : -1;
    };

    const struct {
        const char* limits;
        const char* expected; // "Max open files" in force: soft, hard
    } starts[] = {
        {"ulimit -Sn 1024 && ulimit -Hn 4096", "4096                 4096"},
        {"ulimit -n 1024", "1024                 1024"},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.limits);
        ASSERT_TRUE(setValue("0"));
        QProcess program;
        runOffscreen(program, dir.path());
        program.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(s.limits) + QStringLiteral(" && exec \"$0\""), exe});
        ASSERT_TRUE(program.waitForStarted(10000));
        auto stopProgram = qScopeGuard([&] {
            program.terminate();
            if (!program.waitForFinished(20000)) {
                program.kill();
                program.waitForFinished(5000);
            }
        });
        // Serving once run mode has started.
        ASSERT_TRUE(waitFor([&] {
            if (program.state() != QProcess::Running)
                return false;
            const int fd = connectFrom(1, port);
            if (fd < 0)
                return false;
            Read r;
            sendAll(fd, "GET /alarm.php HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n");
            readFor(fd, r, 2000);
            ::close(fd);
            return r.bytes.startsWith("HTTP/1.1 200");
        }, 60000)) << program.readAll().constData();
        {
            QFile limits(QStringLiteral("/proc/%1/limits").arg(program.processId()));
            ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
            const QByteArray text = limits.readAll();
            EXPECT_TRUE(text.contains(QByteArray("Max open files            ") + s.expected)) << text.constData();
        }

        // What the start itself journals is in by now.
        QThread::sleep(2);

        // 1,000 slow readers of today's journal, 50 from each of 20
        // addresses; a reader whose connection ends connects again.
        constexpr int Readers = 1000;
        const QByteArray request = "GET /reg.php HTTP/1.1\r\nHost: plant\r\n\r\n";
        std::vector<int> readers(Readers, -1);
        std::vector<int> sent(Readers, 0);
        auto from = [](int i) { return 21 + i % 20; };
        int reconnects = 0;
        auto readSome = [&](int i) {
            int& fd = readers[size_t(i)];
            if (fd < 0) {
                fd = connectFrom(from(i), port, false, 4096);
                sent[size_t(i)] = 0;
                ++reconnects;
                return;
            }
            if (!sent[size_t(i)]) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP)))
                    sent[size_t(i)] = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
                return;
            }
            char buf[2048];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                ::close(fd);
                fd = -1;
            }
        };
        auto closeReaders = qScopeGuard([&] {
            for (int& fd : readers)
                if (fd >= 0)
                    ::close(fd);
        });
        for (int i = 0; i < Readers; ++i)
            readSome(i);

        // Every 2 s the file variable changes; each change is journalled, in
        // time, while the readers read a little now and then.
        const int before = journalLines();
        ASSERT_GE(before, 0);
        int changes = 0;
        qint64 slowest = 0;
        QElapsedTimer run;
        run.start();
        while (run.elapsed() < 24000) {
            ++changes;
            ASSERT_TRUE(setValue(changes % 2 ? "1" : "0"));
            QElapsedTimer t;
            t.start();
            bool journalled = false;
            int next = 0;
            while (t.elapsed() < 2000 || (!journalled && t.elapsed() < 10000)) {
                for (int k = 0; k < 50; ++k, next = (next + 1) % Readers)
                    readSome(next);
                if (!journalled && journalLines() == before + changes) {
                    journalled = true;
                    slowest = std::max(slowest, t.elapsed());
                }
                QThread::msleep(20);
            }
            ASSERT_TRUE(journalled) << "change " << changes << " not journalled within 10 s; "
                                    << journalLines() - before << " lines";
        }
        std::printf("%s: %d changes, slowest journalled after %lld ms, %d reconnects\n", s.limits, changes,
                    static_cast<long long>(slowest), reconnects);
        EXPECT_LT(slowest, 5000);
        EXPECT_EQ(journalLines(), before + changes);
        const QByteArray log = program.readAll();
        EXPECT_FALSE(log.contains("Too many open files")) << log.constData();
    }
}

// The program started with 1,024 open files at most: 1,000 readers of a
// long day page from 40 addresses, 25 each, ask and read nothing, every
// connection opened again as soon as it ends; more than its slots. From the
// first second on, a fresh client from another address gets its page within
// 2 s: replies that stand still give way to it, however new they are.
TEST(KorvexWebBinary, StalledReadersUnderALowOpenFileLimitGiveWayFromTheFirstSecond)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int port = freeLocalPort();
    {
        Tx2 v;
        v.Perem = QStringLiteral("Ia");
        v.ValueStr = QStringLiteral("12.5");
        v.slot = VarType::Constant;
        ASSERT_NO_FATAL_FAILURE(writeWebProject(dir, port, v));
    }
    {
        QFile f(dir.filePath(QStringLiteral("history/2024/03/05/reg.txt")));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(f).path()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray all;
        for (int i = 0; i < 20000; ++i)
            all += "00:00:00 " + QByteArray::number(i) + " line of the day\r\n";
        f.write(all);
    }
    const QString exe = copyKorvexInto(dir.path());
    ASSERT_FALSE(exe.isEmpty());
    QProcess program;
    runOffscreen(program, dir.path());
    program.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -n 1024 && exec \"$0\""), exe});
    ASSERT_TRUE(program.waitForStarted(10000));
    auto stopProgram = qScopeGuard([&] {
        program.terminate();
        if (!program.waitForFinished(20000)) {
            program.kill();
            program.waitForFinished(5000);
        }
    });
    QByteArray failure;
    auto page = [&](int from, qint64* ms) {
        QElapsedTimer t;
        t.start();
        Read r;
        const int fd = connectFrom(from, port);
        if (fd >= 0 && sendAll(fd, "GET /titek.php HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n"))
            readFor(fd, r, 10000);
        if (fd >= 0)
            ::close(fd);
        if (ms)
            *ms = t.elapsed();
        const bool ok = r.bytes.startsWith("HTTP/1.1 200") && r.bytes.endsWith("</html>\r\n");
        if (!ok && ms && failure.isEmpty())
            failure = QByteArray::number(t.elapsed()) + " ms: " + r.bytes.left(60);
        return ok;
    };
    ASSERT_TRUE(waitFor([&] { return program.state() == QProcess::Running && page(1, nullptr); }, 60000))
        << program.readAll().constData();

    QElapsedTimer t;
    t.start();
    FloodProcess flood(KORVEX_WEB_FLOOD, {port, 1000, 10, 40,
                 "GET /reg.php?p_year=2024&p_mounth=3&p_day=5 HTTP/1.1\r\nHost: plant\r\n\r\n", 0, 60});
    ASSERT_TRUE(waitFor([&] { return flood.opened() >= 1000; }, 20000)) << flood.opened();
    if (t.elapsed() < 1000)
        QThread::msleep(ulong(1000 - t.elapsed()));
    int served = 0;
    std::vector<qint64> latencies;
    for (int probe = 0; probe < 10; ++probe) {
        qint64 ms = 0;
        served += page(200, &ms);
        latencies.push_back(ms);
        QThread::msleep(100);
    }
    QByteArray times;
    for (qint64 ms : latencies)
        times += " " + QByteArray::number(ms);
    std::printf("1,000 stalled readers under 1,024 open files: %d of 10 fresh clients served (ms:%s); %d connects, "
                "%d answered\n",
                served, times.constData(), flood.opened(), flood.answered());
    EXPECT_EQ(served, 10) << failure.constData();
    EXPECT_GE(flood.answered(), 400) << "the readers did not take the slots";
    flood.stop();
    const QByteArray log = program.readAll();
    EXPECT_FALSE(log.contains("Too many open files")) << log.constData();
}

// The program started with 1,024 open files at most, through attack rows one
// after another (silent sockets reopened, stalled readers of a long page,
// heads coming a byte a second), a file variable changing during each: every
// change is journalled (no record of the program is lost to the clients'
// sockets), a fresh client gets its page, the open files come back near their
// idle count once a row ends, and the program ends on SIGTERM.
// KORVEX_WEB_ALL_ROWS=1 runs every row of the floods (minutes).
TEST(KorvexWebBinary, AttackRowsUnderALowOpenFileLimitCostTheProgramNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int port = freeLocalPort();
    const QString valueFile = dir.filePath(QStringLiteral("value.txt"));
    auto setValue = [&](const QByteArray& v) {
        QFile f(valueFile + QStringLiteral(".new"));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(v + "\r\n");
        f.close();
        return ::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(valueFile).constData()) == 0;
    };
    ASSERT_TRUE(setValue("0"));
    {
        Tx2 v;
        v.Perem = QStringLiteral("Key");
        v.Rus_name = QStringLiteral("Ключ");
        v.Obj_Rus_Name = QStringLiteral("Щит");
        v.slot = VarType::TextFile;
        v.Path = valueFile;
        v.LineNo = 1;
        v.DiskrPerem = 1;
        v.ArchGhurnal = 1;
        ASSERT_NO_FATAL_FAILURE(writeWebProject(dir, port, v));
    }
    const QString journal = dir.filePath(QDate::currentDate().toString(QStringLiteral("'history/'yyyy/MM/dd'/reg.txt'")));
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(journal).path()));
        QFile f(journal);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray all;
        for (int i = 0; i < 20000; ++i)
            all += "00:00:00 " + QByteArray::number(i) + " seed line of the day\r\n";
        f.write(all);
    }
    const QByteArray key = kvx::toCp1251(QStringLiteral("Ключ"));
    auto journalLines = [&] {
        QFile f(journal);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count(key)) : -1;
    };
    const QString exe = copyKorvexInto(dir.path());
    ASSERT_FALSE(exe.isEmpty());
    QProcess program;
    runOffscreen(program, dir.path());
    program.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -n 1024 && exec \"$0\""), exe});
    ASSERT_TRUE(program.waitForStarted(10000));
    auto stopProgram = qScopeGuard([&] {
        if (program.state() == QProcess::NotRunning)
            return;
        program.kill();
        program.waitForFinished(5000);
    });
    auto page = [&](int from, int ms) {
        Read r;
        const int fd = connectFrom(from, port);
        if (fd >= 0 && sendAll(fd, "GET /titek.php HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n"))
            readFor(fd, r, ms);
        if (fd >= 0)
            ::close(fd);
        return r.bytes.startsWith("HTTP/1.1 200") && r.bytes.endsWith("</html>\r\n");
    };
    ASSERT_TRUE(waitFor([&] { return program.state() == QProcess::Running && page(1, 2000); }, 60000))
        << program.readAll().constData();
    auto openFiles = [&] { return int(QDir(QStringLiteral("/proc/%1/fd").arg(program.processId())).count()) - 2; };
    QThread::sleep(2);
    const int idle = openFiles();

    const QByteArray day = "GET /reg.php HTTP/1.1\r\nHost: plant\r\n\r\n";
    std::vector<FloodRow> rows = floodRows(day);
    if (!qEnvironmentVariableIsSet("KORVEX_WEB_ALL_ROWS")) // the first of silent, stalled and slow heads
        rows = {rows[0], rows[2], rows[4]};
    const int before = journalLines();
    int changes = 0;
    for (const FloodRow& f : rows) {
        SCOPED_TRACE(f.what);
        FloodProcess flood(KORVEX_WEB_FLOOD, {port, f.connections, 10, f.addresses, f.request, f.bytesPerSecond, 60, f.dripEveryMs});
        EXPECT_TRUE(waitFor([&] { return flood.opened() >= f.connections; }, 30000)) << flood.opened();
        QThread::sleep(2);
        const int atHeight = openFiles();
        ++changes;
        ASSERT_TRUE(setValue(changes % 2 ? "1" : "0"));
        const bool journalled = waitFor([&] { return journalLines() == before + changes; }, 30000);
        int served = 0;
        for (int probe = 0; probe < 3; ++probe)
            served += page(200, 30000);
        flood.stop();
        const bool back = waitFor([&] { return openFiles() <= idle + 16; }, 30000);
        std::printf("%s under 1,024 open files: %d of 3 fresh clients served, %d open files at the height, %d after "
                    "(idle %d); %d connects, %d answered, %d unanswered\n",
                    f.what, served, atHeight, openFiles(), idle, flood.opened(), flood.answered(), flood.unanswered());
        EXPECT_TRUE(journalled) << "a change not journalled within 30 s";
        EXPECT_EQ(served, 3);
        EXPECT_TRUE(back) << openFiles() << " open files, idle " << idle;
        EXPECT_EQ(flood.unanswered(), 0);
    }
    EXPECT_EQ(journalLines(), before + changes);
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(program.processId()), SIGTERM);
    EXPECT_TRUE(program.waitForFinished(20000)) << "SIGTERM did not end the program";
    std::printf("SIGTERM ended the program in %lld ms\n", static_cast<long long>(stopping.elapsed()));
    const QByteArray log = program.readAll();
    EXPECT_FALSE(log.contains("Не удалось записать")) << log.right(2000).constData();
    EXPECT_FALSE(log.contains("Too many open files")) << log.right(2000).constData();
}

namespace {

// The program started under an open-file limit (`ulimit -n`), with the web
// option on a free port and a day journal long enough that its page is
// still being sent to a slow reader (/reg.php?p_year=2024&p_mounth=3&p_day=5).
class ProgramUnderALimit {
public:
    explicit ProgramUnderALimit(int files)
    {
        port = freeLocalPort();
        Tx2 v;
        v.Perem = QStringLiteral("Ia");
        v.ValueStr = QStringLiteral("12.5");
        v.slot = VarType::Constant;
        writeWebProject(m_dir, port, v);
        QFile f(m_dir.filePath(QStringLiteral("history/2024/03/05/reg.txt")));
        QDir().mkpath(QFileInfo(f).path());
        if (f.open(QIODevice::WriteOnly)) {
            QByteArray all;
            for (int i = 0; i < 200000; ++i)
                all += "00:00:00 " + QByteArray::number(i) + " line of the day\r\n";
            f.write(all);
        }
        const QString exe = copyKorvexInto(m_dir.path());
        runOffscreen(program, m_dir.path());
        program.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("ulimit -n %1 && exec \"$0\"").arg(files), exe});
        program.waitForStarted(10000);
    }
    ~ProgramUnderALimit()
    {
        if (program.state() == QProcess::NotRunning)
            return;
        program.kill();
        program.waitForFinished(5000);
    }
    bool serving()
    {
        return waitFor([&] { return program.state() == QProcess::Running && fresh(1, 2000).page; }, 60000);
    }
    struct Fresh {
        bool page = false;    // the whole page
        bool replied = false; // a page or a 503
        qint64 ms = 0;
        QByteArray start;
    };
    // "/titek.php" asked by a client from 127.0.0.`from`.
    Fresh fresh(int from, int ms)
    {
        QElapsedTimer t;
        t.start();
        Read r;
        const int fd = connectFrom(from, port);
        if (fd >= 0 && sendAll(fd, "GET /titek.php HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n"))
            readFor(fd, r, ms);
        if (fd >= 0)
            ::close(fd);
        Fresh f;
        f.ms = t.elapsed();
        f.page = r.bytes.startsWith("HTTP/1.1 200") && r.bytes.endsWith("</html>\r\n");
        f.replied = f.page || r.bytes.startsWith("HTTP/1.1 503");
        f.start = r.bytes.left(40);
        return f;
    }
    static constexpr char Day[] = "GET /reg.php?p_year=2024&p_mounth=3&p_day=5 HTTP/1.1\r\nHost: plant\r\n\r\n";

    QTemporaryDir m_dir;
    QProcess program;
    int port = 0;
};

QByteArray timesText(const std::vector<qint64>& ms)
{
    QByteArray t;
    for (qint64 m : ms)
        t += " " + QByteArray::number(m);
    return t;
}

} // namespace

// Under 1,024 open files (about 460 slots), 600 readers of a long page, one
// from each of 600 addresses, that read nothing: every slot is held by a
// stalled reply, each address holds one, more wait in the queue. A fresh
// client from yet another address, or from one of theirs, gets its page:
// the reply that has stood still longest gives way, whatever its address.
// (Its time is the bench's; here the page within 30 s.)
TEST(KorvexWebBinary, StalledReadersOneToAnAddressLockNoNewcomerOut)
{
    ProgramUnderALimit p(1024);
    ASSERT_TRUE(p.serving()) << p.program.readAll().constData();
    constexpr int Readers = 600;
    Sockets readers;
    for (int i = 0; i < Readers; ++i) {
        const int fd = connectFrom(10 + i, p.port, false, 4096);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        readers.fds.push_back(fd);
    }
    for (int fd : readers.fds)
        sendAll(fd, ProgramUnderALimit::Day);
    // The slots are full of replies that stand still.
    auto answered = [&] {
        int n = 0;
        for (int fd : readers.fds) {
            int bytes = 0;
            n += ::ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0;
        }
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return answered() >= 400; }, 60000)) << answered();
    QThread::sleep(1);
    std::vector<qint64> times;
    int served = 0;
    QByteArray failure;
    for (int probe = 0; probe < 12; ++probe) {
        // From an address of its own, and from one of the readers'.
        const ProgramUnderALimit::Fresh f = p.fresh(probe % 2 ? 700 + probe : 10 + probe, 30000);
        times.push_back(f.ms);
        served += f.page;
        if (!f.page && failure.isEmpty())
            failure = QByteArray::number(f.ms) + " ms: " + f.start;
    }
    std::printf("%d readers that read nothing, one to an address, under 1,024 open files (%d answered): %d of 12 "
                "fresh clients served (ms:%s)\n",
                Readers, answered(), served, timesText(times).constData());
    EXPECT_EQ(served, 12) << failure.constData();
}

// Under 400 open files the program's event threads (one per processor, at
// least four) each take a few connections at most; 100 readers of a long
// page that read nothing, from 100 addresses, fill them all. Every fresh
// client gets its page, none waits in the queue of a thread at its limit:
// the threads share one listening socket, and a stalled reply gives way.
TEST(KorvexWebBinary, AThreadAtItsLimitLeavesNoNewcomerWaiting)
{
    ProgramUnderALimit p(400);
    ASSERT_TRUE(p.serving()) << p.program.readAll().constData();
    constexpr int Readers = 100;
    Sockets readers;
    for (int i = 0; i < Readers; ++i) {
        const int fd = connectFrom(10 + i, p.port, false, 4096);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        readers.fds.push_back(fd);
    }
    for (int fd : readers.fds)
        sendAll(fd, ProgramUnderALimit::Day);
    // The slots (under 50) are full of replies that stand still.
    auto answered = [&] {
        int n = 0;
        for (int fd : readers.fds) {
            int bytes = 0;
            n += ::ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0;
        }
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return answered() >= 40; }, 60000)) << answered();
    QThread::sleep(1);
    std::vector<qint64> times;
    int replied = 0, pages = 0;
    for (int probe = 0; probe < 24; ++probe) {
        const ProgramUnderALimit::Fresh f = p.fresh(300 + probe, 20000);
        times.push_back(f.ms);
        replied += f.replied;
        pages += f.page;
    }
    std::printf("%d readers that read nothing under 400 open files: %d of 24 fresh clients answered, %d with the "
                "page (ms:%s)\n",
                Readers, replied, pages, timesText(times).constData());
    EXPECT_EQ(replied, 24) << "a fresh client had no answer";
    EXPECT_EQ(pages, 24);
    const QByteArray log = p.program.readAll();
    EXPECT_FALSE(log.contains("Too many open files")) << log.right(2000).constData();
}

// SIGTERM while a burst of 5,000 connections comes and goes, each asking
// for a page: the program ends, whatever the clients do. (Its time is the
// bench's; here within 20 s.)
TEST(KorvexWebBinary, SigtermDuringABurstEndsTheProgram)
{
    rlimit rl{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 8192)
        GTEST_SKIP() << "open-file limit " << rl.rlim_cur << ": too low for a burst of 5,000";
    ProgramUnderALimit p(int(std::min<rlim_t>(rl.rlim_cur, 65536)));
    ASSERT_TRUE(p.serving()) << p.program.readAll().constData();
    FloodProcess flood(KORVEX_WEB_FLOOD,
                       {p.port, 5000, 10, 40, "GET /titek.php HTTP/1.1\r\nHost: plant\r\n\r\n", -1, 120});
    ASSERT_TRUE(flood.started());
    ASSERT_TRUE(waitFor([&] { return flood.opened() >= 5000; }, 60000)) << flood.opened();
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(p.program.processId()), SIGTERM);
    const bool ended = p.program.waitForFinished(20000);
    const qint64 ms = stopping.elapsed();
    flood.stop();
    std::printf("SIGTERM during a burst of 5,000 connections (%d connects, %d answered): the program ended in %lld "
                "ms\n",
                flood.opened(), flood.answered(), static_cast<long long>(ms));
    EXPECT_TRUE(ended) << "SIGTERM did not end the program within 20 s";
}
namespace {

// Runs one command (its words split at blanks); its error text, empty when
// it succeeded.
QByteArray runCommand(const QString& line)
{
    const QStringList words = line.split(' ', Qt::SkipEmptyParts);
    QProcess p;
    p.start(words.first(), words.mid(1));
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return (line + ": " + p.readAllStandardError().trimmed() + p.errorString()).toUtf8();
    return {};
}

// The state of the server's socket (local port `port`) of the connection
// from 127.0.0.`from`:`clientPort`, as this thread's network namespace
// lists it (/proc/net/tcp: 1 established, 4 FIN-WAIT-1, ...); 0 when it
// lists none.
int serverSocketState(int port, int from, int clientPort)
{
    QFile f(QStringLiteral("/proc/thread-self/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // Each address as the kernel holds it (network order), read as a number.
    char wantLocal[32], wantRemote[32];
    std::snprintf(wantLocal, sizeof wantLocal, "%08X:%04X", unsigned(loopback(1).s_addr), unsigned(port));
    std::snprintf(wantRemote, sizeof wantRemote, "%08X:%04X", unsigned(loopback(from).s_addr), unsigned(clientPort));
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.size() > 3 && w[1] == wantLocal && w[2] == wantRemote)
            return w[3].toInt(nullptr, 16);
    }
    return 0;
}

} // namespace

// A reader of a long page on a link that loses every reset the server
// sends: the link carries nothing of the reply for a while (a loss that
// lasts), so that its reply stands still while its client, whose program
// has read all that came, waits for more with nothing to send; a slot is
// wanted (the program under 400 open files, readers that read nothing fill
// its slots, fresh clients come) and its reply, the one that has stood still
// longest, gives way. Then the link carries again. The client sees its
// connection end (the reply without its last chunk), however many resets
// were lost: a cut connection never leaves its client waiting. The link is
// the loopback of a network namespace of this test's own.
TEST(KorvexWebBinary, AClientWhoseReplyIsCutSeesItsEndThoughEveryResetIsLost)
{
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home, 0) << std::strerror(errno);
    auto back = qScopeGuard([&] {
        ::setns(home, CLONE_NEWNET);
        ::close(home);
    });
    if (::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "no network namespace of our own (" << std::strerror(errno) << ")";
    for (const char* c : {"ip link set lo mtu 1500 up", "tc qdisc add dev lo root handle 1: htb default 1",
                          "tc class add dev lo parent 1: classid 1:1 htb rate 10gbit",
                          "tc class add dev lo parent 1: classid 1:99 htb rate 10gbit",
                          "tc qdisc add dev lo parent 1:99 handle 99: pfifo limit 0"}) // what goes there is lost
        if (const QByteArray e = runCommand(QLatin1String(c)); !e.isEmpty())
            GTEST_SKIP() << "the lossy link is not made: " << e.constData();
    ProgramUnderALimit p(400);
    auto stopProgram = qScopeGuard([&] {
        p.program.kill(); // in the namespace, before the test leaves it
        p.program.waitForFinished(5000);
    });
    const QString sport = QString::number(p.port);
    // Every segment from the server that carries a reset (its flags' byte,
    // 13 bytes into a TCP head after an IP head of 20) is lost.
    ASSERT_EQ(runCommand("tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip protocol 6 0xff match ip sport "
                         + sport + " 0xffff match u8 0x04 0x04 at 33 flowid 1:99"),
              QByteArray());
    ASSERT_TRUE(p.serving()) << p.program.readAll().constData();

    const int waiting = connectFrom(2, p.port, false);
    ASSERT_GE(waiting, 0) << std::strerror(errno);
    ASSERT_TRUE(sendAll(waiting, ProgramUnderALimit::Day));
    Read r;
    readFor(waiting, r, 20000, 256 * 1024);
    ASSERT_EQ(r.bytes.size(), 256 * 1024) << "the reply did not come";
    sockaddr_in self{};
    socklen_t selfLen = sizeof self;
    ASSERT_EQ(::getsockname(waiting, reinterpret_cast<sockaddr*>(&self), &selfLen), 0);
    const int clientPort = ntohs(self.sin_port);
    ASSERT_EQ(serverSocketState(p.port, 2, clientPort), 1);

    // The link to it carries nothing; its program reads all that came and
    // waits.
    ASSERT_EQ(runCommand("tc filter add dev lo parent 1: protocol ip prio 2 u32 match ip protocol 6 0xff match ip sport "
                         + sport + " 0xffff match ip dst 127.0.0.2/32 flowid 1:99"),
              QByteArray());
    QThread::msleep(500);
    readFor(waiting, r, 500);
    ASSERT_FALSE(r.ended);

    // Its slot is wanted.
    Sockets readers;
    for (int i = 0; i < 100; ++i) {
        const int fd = connectFrom(10 + i, p.port, false, 4096);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        readers.fds.push_back(fd);
        sendAll(fd, ProgramUnderALimit::Day);
    }
    int fresh = 0;
    QElapsedTimer t;
    t.start();
    while (serverSocketState(p.port, 2, clientPort) == 1 && t.elapsed() < 30000) {
        p.fresh(200 + fresh % 50, 5000);
        ++fresh;
    }
    const int state = serverSocketState(p.port, 2, clientPort);
    ASSERT_NE(state, 1) << "its reply did not give way in 30 s (" << fresh << " fresh clients)";
    std::printf("the waiting client's reply gave way after %d fresh clients, %lld ms after the readers came; the "
                "server's socket of it then in state %d (0: none left)\n",
                fresh, static_cast<long long>(t.elapsed()), state);

    // The link carries again (resets still lost).
    ASSERT_EQ(runCommand("tc filter del dev lo parent 1: prio 2"), QByteArray());
    QElapsedTimer ending;
    ending.start();
    readFor(waiting, r, 60000);
    ::close(waiting);
    std::printf("the waiting client: %s %lld ms after the link carried again, %lld bytes in all\n",
                r.ended ? (r.reset ? "reset" : "ended") : "still waiting", static_cast<long long>(ending.elapsed()),
                static_cast<long long>(r.bytes.size()));
    EXPECT_TRUE(r.ended) << "the client still waited for its reply 60 s after the link carried again";
    bool whole = true;
    dechunk(r.bytes, whole);
    EXPECT_FALSE(whole) << "a reply that gave way looks whole";
}

#endif
