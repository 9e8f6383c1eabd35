// The web server as the program runs it (the main window's wiring, its own
// limits and time-outs, the real binary under a low open-file limit),
// against floods of silent connections and slow readers.
#include "ProgramCopy.h"
#include "FreePort.h"
#include "Cp1251.h"
#include "Dialogs.h"
#include "KorvexWiring.h"
#include "ProjectCommands.h"
#include "Runtime.h"
#include "TMain.h"
#include "Tx2.h"
#include "WaitFor.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// 127.0.0.n as a network-order address.
in_addr loopback(int n)
{
    in_addr a{};
    a.s_addr = htonl(INADDR_LOOPBACK - 1 + quint32(n));
    return a;
}

// A TCP client from loopback address 127.0.0.`from` to the port; -1 when it
// cannot connect. `receiveBuffer` > 0 makes the client's window small (a
// slow reader's).
int connectFrom(int from, int port, bool blocking = true, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const int mss = 536;
        ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
    }
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr = loopback(from);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(quint16(port));
    dst.sin_addr = loopback(1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0
        || (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    QDeadlineTimer deadline(10000);
    while (done < bytes.size() && !deadline.hasExpired()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINPROGRESS)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return done == bytes.size();
}

// What a client read before the server ended the connection (or the time
// ran out): the bytes, and whether the end was a reset.
struct Read {
    QByteArray bytes;
    bool ended = false;
    bool reset = false;
};
void readFor(int fd, Read& r, int ms, qsizetype most = -1)
{
    QDeadlineTimer deadline(ms);
    char buf[65536];
    while (!deadline.hasExpired() && !r.ended && (most < 0 || r.bytes.size() < most)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(std::min<qint64>(100, deadline.remainingTime()))) <= 0)
            continue;
        const size_t want = most < 0 ? sizeof buf : size_t(std::min<qsizetype>(sizeof buf, most - r.bytes.size()));
        const ssize_t n = ::recv(fd, buf, want, 0);
        if (n > 0) {
            r.bytes.append(buf, n);
        } else if (n == 0 || errno != EAGAIN) {
            r.ended = true;
            r.reset = n < 0 && errno == ECONNRESET;
        }
    }
}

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
    Read fresh(int from, const QByteArray& target, qint64* ms)
    {
        QElapsedTimer t;
        t.start();
        Read r;
        const int fd = connectFrom(from, port);
        EXPECT_GE(fd, 0);
        if (fd < 0)
            return r;
        EXPECT_TRUE(sendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n"));
        readFor(fd, r, 10000);
        ::close(fd);
        *ms = t.elapsed();
        return r;
    }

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
        QThread::msleep(200); // every one of them accepted by the server
        for (int probe = 0; probe < 3; ++probe) {
            qint64 ms = 0;
            const Read r = fresh(c.probeFrom, "/titek.php", &ms);
            EXPECT_TRUE(r.bytes.startsWith("HTTP/1.1 200")) << probe << ": " << r.bytes.left(60).constData();
            EXPECT_TRUE(r.bytes.endsWith("</html>\r\n")) << probe;
            EXPECT_LT(ms, 2000) << "probe " << probe;
        }
    }
}

// A reader that stops for a while gets the whole page once it reads on; a
// reader that takes nothing for good sees its reply cut: a reset, also where
// the reply has no length to fall short of (HTTP/1.0).
TEST_F(KorvexWeb, SlowReaderGetsTheWholePageAndAStalledOneSeesItCut)
{
    constexpr int Lines = 200000;
    {
        const QString day = m_dir.filePath(QStringLiteral("history/2024/03/05"));
        ASSERT_TRUE(QDir().mkpath(day));
        QFile f(day + QStringLiteral("/reg.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray text = kvx::toCp1251(QStringLiteral(" Подстанция №1 Выключатель Q1 Включение "));
        QByteArray all;
        for (int i = 0; i < Lines; ++i)
            all += QByteArray::number(i) + text + "\r\n";
        f.write(all);
    }
    ASSERT_NO_FATAL_FAILURE(start());
    const QByteArray target = "/reg.php?p_year=2024&p_mounth=3&p_day=5";
    const int pausing = connectFrom(1, port, false, 64 * 1024);
    const int stalled = connectFrom(2, port, false, 64 * 1024);
    ASSERT_GE(pausing, 0);
    ASSERT_GE(stalled, 0);
    ASSERT_TRUE(sendAll(pausing, "GET " + target + " HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(sendAll(stalled, "GET " + target + " HTTP/1.0\r\n\r\n"));
    Read a, b;
    readFor(pausing, a, 20000, 1 << 20);
    readFor(stalled, b, 20000, 1 << 20);
    ASSERT_EQ(a.bytes.size(), 1 << 20);
    ASSERT_EQ(b.bytes.size(), 1 << 20);
    QThread::sleep(20);
    readFor(pausing, a, 60000);
    ::close(pausing);
    EXPECT_TRUE(a.ended);
    EXPECT_FALSE(a.reset);
    bool whole = false;
    const QByteArray page = dechunk(a.bytes, whole);
    EXPECT_TRUE(whole) << "the page ended without its last chunk";
    EXPECT_TRUE(page.endsWith("</html>\r\n"));
    EXPECT_EQ(page.count("<tr class="), Lines);

    // The one that took nothing: cut within the send time (a minute), with
    // a reset.
    Read rest;
    QElapsedTimer t;
    t.start();
    QThread::sleep(45);
    readFor(stalled, rest, 60000);
    ::close(stalled);
    EXPECT_TRUE(rest.ended);
    EXPECT_TRUE(rest.reset) << "a clean end after " << b.bytes.size() + rest.bytes.size() << " bytes";
    EXPECT_FALSE((b.bytes + rest.bytes).endsWith("</html>\r\n"));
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
        kvx::ScopedDialogs dialogs;
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        Runtime& rt = main->runtime();
        Tx2 v;
        v.Perem = QStringLiteral("Key");
        v.Rus_name = QStringLiteral("Ключ");
        v.Obj_Rus_Name = QStringLiteral("Щит");
        v.slot = VarType::TextFile;
        v.Path = valueFile;
        v.LineNo = 1;
        v.DiskrPerem = 1;
        v.ArchGhurnal = 1;
        rt.vars().add(v);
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
#endif
