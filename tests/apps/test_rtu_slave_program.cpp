// The Modbus RTU slave as the program runs it, on a socat pseudo-terminal:
// requests paced as a 9,600-baud line beside a scan of 12,000 formulas, and
// requests right after other units' frames that cannot be followed, are all
// answered; a line that does not drain leaves the main thread answering
// Modbus TCP at once.
#include "KorvexWiring.h"
#include "ScanCycle.h"

#include "ChangePipeline.h"
#include "Dialogs.h"
#include "FreePort.h"
#include "ModbusFrame.h"
#include "ModbusRtuSlave.h"
#include "PeerProcess.h"
#include "SerialLine.h"
#include "WaitFor.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using kvx::modbusmaster::SerialLine;
using kvx::modbusslave::ComPortMBSlave;

QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
QByteArray rtu(const char* text) { return kvx::modbus::withCrc(hex(text)); }

// The program with its RTU slave (unit 1, "COM9", 9,600 baud) on one end of a
// socat pair and the master's end open here; register 100 holds P = 70000.
class RtuSlaveProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            GTEST_SKIP() << "socat missing";
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(pair.start(dir.path()));
        qputenv("KORVEX_COM9", pair.a.toLocal8Bit());
        main.reset(korvex::createMainWindow());
        Runtime& rt = main->runtime();
        Tx2 v;
        v.Perem = QStringLiteral("P");
        ASSERT_GT(rt.vars().add(v), 0);
        rt.SlaveSettings.MbSlaveAddress = 1;
        rt.SlaveSettings.Port = QStringLiteral("COM9");
        rt.SlaveSettings.Baud = 9600;
        rt.SlaveSettings.Registers = {{QStringLiteral("P"), 100, 0, 0}};
        rt.pipeline().UseMbRtuSlave = true;
        ASSERT_TRUE(master.open(pair.b));
        ASSERT_TRUE(master.configure(9600, QStringLiteral("N"), 8, 1));
    }
    void TearDown() override
    {
        if (main)
            main->N20Click();
        main.reset();
        master.close();
        pair.stop();
        qunsetenv("KORVEX_COM9");
    }
    void startRunMode()
    {
        main->N19Click();
        main->runtime().SetVariableFromSource(QStringLiteral("P"), 1, QStringLiteral("70000"));
        slave = main->findChild<ComPortMBSlave*>(QStringLiteral("ComPortMBSlave"));
        ASSERT_TRUE(slave && slave->isOpen());
    }
    // On the master's thread: the reply to what was written, up to `want`
    // bytes or one second.
    QByteArray readReply(int want)
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < want && t.elapsed() < 1000) {
            got += master.readAvailable(want - int(got.size()));
            if (got.size() < want) {
                pollfd p{master.handle(), POLLIN, 0};
                ::poll(&p, 1, 5);
            }
        }
        return got;
    }
    // Runs the master's work on a thread while the program's event loop runs.
    void asMaster(const std::function<void()>& work, int ms = 300000)
    {
        std::atomic<bool> done{false};
        std::thread t([&] {
            work();
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done.load(); }, ms));
        t.join();
    }

    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    SocatPair pair;
    std::unique_ptr<TMain> main;
    SerialLine master;
    ComPortMBSlave* slave = nullptr;
};

const QByteArray kRead = rtu("01 03 00 64 00 01");
const QByteArray kReply = rtu("01 03 02 11 70");

// Each byte 1.1 ms after the one before (11 bits at 9,600 baud), while the
// main thread runs a scan of 12,000 formulas (some 100 ms) every 600 ms.
TEST_F(RtuSlaveProgram, PacedRequestsAreAnsweredBesideABusyScan)
{
    Runtime& rt = main->runtime();
    Tx2 x;
    x.Perem = QStringLiteral("X");
    x.ValueStr = QStringLiteral("1.5");
    ASSERT_GT(rt.vars().add(x), 0);
    for (int i = 0; i < 12000; ++i) {
        Tx2 f;
        f.Perem = QStringLiteral("F%1").arg(i);
        f.slot = VarType::Formula;
        f.Path = QStringLiteral("sqrt(X*X+%1)*sin(X)+cos(X/%2)+ln(X+%2)*exp(X/100)+sqrt(X+%1)*sin(X/3)*cos(X/7)"
                                "+arctan(X*%1)-abs(sin(X*%2))*sqrt(%1+1)+sqrt(X*X+%2)*cos(X)+sin(X/%2+1)*ln(X+%2)"
                                "+exp(X/200)*arctan(X+%2)-sqrt(abs(cos(X*%1)))+sqrt(X*X+%1)*sin(X)+cos(X/%2)"
                                "+ln(X+%2)*exp(X/100)+sqrt(X+%1)*sin(X/3)*cos(X/7)+arctan(X*%1)-abs(sin(X*%2))"
                                "*sqrt(%1+1)+sqrt(X*X+%2)*cos(X)+sin(X/%2+1)*ln(X+%2)+exp(X/200)*arctan(X+%2)")
                     .arg(i)
                     .arg(i + 1);
        ASSERT_GT(rt.vars().add(f), 0);
    }
    rt.ScanPeriod = 600;
    startRunMode();
    const quint64 scansBefore = rt.scan().counters().scans;
    constexpr int kRequests = 600;
    int answered = 0;
    QStringList wrong;
    asMaster([&] {
        for (int i = 0; i < kRequests; ++i) {
            for (char c : kRead) {
                master.write(QByteArray(1, c));
                std::this_thread::sleep_for(std::chrono::microseconds(1100));
            }
            const QByteArray got = readReply(int(kReply.size()));
            if (got == kReply)
                ++answered;
            else if (wrong.size() < 5)
                wrong << QString::fromLatin1(got.toHex(' '));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_EQ(answered, kRequests) << wrong.join(QLatin1String(" | ")).toStdString();
    EXPECT_GE(rt.scan().counters().scans - scansBefore, 5u) << "the scan ran beside";
    EXPECT_EQ(slave->frameCounters().skippedBytes, 0u);
}

// A frame of another unit that cannot be followed, then 40 ms later (more
// than 3.5 characters, less than the master's patience) a request for this
// unit: answered every time.
TEST_F(RtuSlaveProgram, RequestsRightAfterForeignFramesAreAnswered)
{
    startRunMode();
    QByteArray corrupted = rtu("02 03 04 00 01 00 02");
    corrupted[4] = char(corrupted[4] ^ 0x10);
    QByteArray corruptedCount = rtu("02 03 04 00 01 00 02");
    corruptedCount[2] = char(0xF4);
    struct Case { const char* name; QByteArray foreign; };
    const Case cases[] = {
        {"a reply corrupted in one byte", corrupted},
        {"a reply whose byte count is corrupted", corruptedCount},
        {"a reply cut short", rtu("02 03 04 00 01 00 02").first(6)},
        {"a vendor function", rtu("02 41 10 20 30 40 50 60")},
        {"a function 8 echo with data", rtu("02 08 00 00 12 34 56 78")},
        {"an exception reply cut short", hex("02 83")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int answered = 0;
        asMaster([&] {
            for (int i = 0; i < 10; ++i) {
                master.write(c.foreign);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                master.write(kRead);
                if (readReply(int(kReply.size())) == kReply)
                    ++answered;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        EXPECT_EQ(answered, 10);
        // And right behind it in the same write, with no silence between
        // (the line's rule broken by the other station).
        answered = 0;
        asMaster([&] {
            for (int i = 0; i < 5; ++i) {
                master.write(c.foreign + kRead);
                if (readReply(int(kReply.size())) == kReply)
                    ++answered;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        EXPECT_EQ(answered, 5);
    }
    // (Counted by the line's thread right after the write.)
    EXPECT_TRUE(waitFor([&] { return slave->repliesSent() >= 90u; }, 5000));
    EXPECT_EQ(slave->repliesSent(), 90u);
}

// Nobody reads the master's end while it keeps asking for 125 registers: once
// the pseudo-terminals and socat hold all they can, the slave's replies have
// nowhere to go. A Modbus TCP master is answered within 100 ms all along.
TEST_F(RtuSlaveProgram, ALineThatDoesNotDrainLeavesModbusTcpAnswered)
{
    const quint16 port = freeLocalPort();
    ASSERT_NE(port, 0);
    main->runtime().SlaveSettings.ModbusTcpPort = port;
    main->runtime().pipeline().UseMbTcpSlave = true;
    startRunMode();

    std::atomic<bool> asking{true};
    std::thread rtuMaster([&] {
        const QByteArray big = rtu("01 03 00 00 00 7D");
        while (asking.load()) {
            master.write(big);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::atomic<int> tcpAnswers{0};
    std::atomic<qint64> slowestMs{0};
    std::atomic<bool> tcpFailed{false};
    std::thread tcpMaster([&] {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            tcpFailed = true;
            ::close(s);
            return;
        }
        const QByteArray request = hex("00 01 00 00 00 06 01 03 00 64 00 01");
        const QByteArray expected = hex("00 01 00 00 00 05 01 03 02 11 70");
        while (asking.load()) {
            QElapsedTimer t;
            t.start();
            if (::send(s, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
                break;
            QByteArray got;
            while (got.size() < expected.size() && t.elapsed() < 10000) {
                pollfd p{s, POLLIN, 0};
                if (::poll(&p, 1, 100) > 0) {
                    char buf[64];
                    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
                    if (n <= 0)
                        break;
                    got.append(buf, n);
                }
            }
            if (got != expected) {
                tcpFailed = true;
                break;
            }
            slowestMs = qMax(slowestMs.load(), t.elapsed());
            ++tcpAnswers;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::close(s);
    });
    // Until the line has refused replies for a while, and the TCP master has
    // asked often meanwhile.
    int answersWhenClogged = -1;
    const bool done = waitFor([&] {
        if (answersWhenClogged < 0 && slave->repliesDropped() > 0)
            answersWhenClogged = tcpAnswers.load();
        return tcpFailed.load() || (answersWhenClogged >= 0 && tcpAnswers.load() >= answersWhenClogged + 20);
    }, 240000);
    asking = false;
    rtuMaster.join();
    tcpMaster.join();
    EXPECT_TRUE(done) << slave->repliesSent() << " replies sent, " << slave->repliesDropped() << " dropped, "
                      << tcpAnswers.load() << " TCP answers";
    EXPECT_FALSE(tcpFailed.load());
    EXPECT_GT(slave->repliesDropped(), 0u);
    EXPECT_LT(slowestMs.load(), 100) << "ms for a Modbus TCP answer";
}

} // namespace
