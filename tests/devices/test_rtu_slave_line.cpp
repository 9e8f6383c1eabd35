// The RTU slave's line thread on a socat pseudo-terminal: requests paced as
// a 9,600-baud line are cut by the time their bytes arrived, however long the
// owner's thread is busy; a reply the line cannot carry never holds up the
// caller; the thread stops cleanly while the line is busy.
#include "ModbusFrame.h"
#include "PeerProcess.h"
#include "RtuSlaveLine.h"
#include "SerialLine.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace kvx::modbusslave;
namespace mb = kvx::modbus;

namespace {

QByteArray rtu(const char* text) { return mb::withCrc(QByteArray::fromHex(QByteArray(text).replace(' ', ""))); }

class RtuSlaveLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            GTEST_SKIP() << "socat missing";
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(pair.start(dir.path()));
        ASSERT_TRUE(master.open(pair.b));
        ASSERT_TRUE(master.configure(9600, QStringLiteral("N"), 8, 1));
        line = std::make_unique<RtuSlaveLine>([this](const QByteArray& adu) { got << adu; });
        line->setUnit(1);
        QString error;
        ASSERT_TRUE(line->open({pair.a, 9600}, &error)) << error.toStdString();
    }
    void TearDown() override
    {
        line.reset();
        master.close();
        pair.stop();
    }

    QTemporaryDir dir;
    SocatPair pair;
    kvx::modbusmaster::SerialLine master;   // the master's end, used by one thread at a time
    std::unique_ptr<RtuSlaveLine> line;
    QList<QByteArray> got;
};

// Bytes written one by one 1.1 ms apart (11 bits at 9,600 baud) while this
// thread, which receives the requests, is busy 60 ms at a time: every request
// is cut whole and reaches it once it looks.
TEST_F(RtuSlaveLineTest, PacedRequestsSurviveABusyOwner)
{
    EXPECT_EQ(line->frameGapUs(), 4011);
    constexpr int kRequests = 20;
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; i < kRequests; ++i) {
            const QByteArray req = rtu(QByteArray("01 03 00 ").append(QByteArray::number(10 + i)).append(" 00 01"));
            for (char c : req) {
                master.write(QByteArray(1, c));
                std::this_thread::sleep_for(std::chrono::microseconds(1100));
            }
            written = i + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    // Busy: the event loop runs only between 60 ms stalls.
    QElapsedTimer t;
    t.start();
    while (written.load() < kRequests && t.elapsed() < 60000) {
        QThread::msleep(60);
        QCoreApplication::processEvents();
    }
    writer.join();
    ASSERT_TRUE(waitFor([&] { return got.size() >= kRequests; }, 10000)) << got.size();
    for (int i = 0; i < kRequests; ++i)
        EXPECT_EQ(got[i].toHex(' '), QByteArray("01 03 00 ") + QByteArray::number(10 + i) + " 00 01");
    EXPECT_EQ(line->counters().frames.skippedBytes, 0u);
}

// Nobody reads the master's end: the line fills, and handing over a reply
// never waits; the replies it cannot carry are dropped and counted. Requests
// go on being cut meanwhile.
TEST_F(RtuSlaveLineTest, ALineThatDoesNotDrainNeverHoldsUpTheCaller)
{
    const QByteArray reply = rtu(QByteArray("01 03 FA ").append(QByteArray(250, 'x').toHex(' ')).constData());
    ASSERT_EQ(reply.size(), 255);
    qint64 slowest = 0;
    int handed = 0;
    std::atomic<bool> asking{true};
    std::thread asker([&] {
        while (asking.load()) {
            master.write(rtu("01 03 00 00 00 7D"));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Each request answered with a long reply until the line has refused
    // some (the buffers of the pseudo-terminals and socat are full).
    const bool clogged = waitFor([&] {
        while (handed < got.size()) {
            QElapsedTimer t;
            t.start();
            line->send(reply);
            slowest = qMax(slowest, t.nsecsElapsed());
            ++handed;
        }
        return line->counters().repliesDropped >= 50 && line->counters().repliesSent > 100;
    }, 120000);
    asking = false;
    asker.join();
    EXPECT_TRUE(clogged) << line->counters().repliesSent << " sent, " << line->counters().repliesDropped << " dropped";
    EXPECT_LT(slowest, 20'000'000) << "ns to hand over one reply";
    // The thread stops at once although a reply is still waiting.
    QElapsedTimer t;
    t.start();
    line->close();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_FALSE(line->isOpen());
    EXPECT_FALSE(line->send(reply));
}

} // namespace
