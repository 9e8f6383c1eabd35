// The RTU slave's line thread on a pseudo-terminal: requests paced as a
// 9,600-baud line are cut by the time their bytes arrived, however long the
// owner's thread is busy; a reply the line cannot carry (socat's buffers
// full) never holds up the caller, and the owner is told once that replies
// are being dropped; the thread stops cleanly while the line is busy.
#include "ModbusFrame.h"
#include "PacedWrite.h"
#include "PeerProcess.h"
#include "RtuSlaveLine.h"
#include "SerialLine.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <thread>
#include <vector>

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
        line = std::make_unique<RtuSlaveLine>([this](const QByteArray& adu) { got << adu; },
                                              [this](bool dropping, quint64) { episodes << dropping; });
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
    QList<bool> episodes;   // the line began to drop replies (true), took them again (false)
};

// Bytes written one by one 1.1 ms apart (11 bits at 9,600 baud) while this
// thread, which receives the requests, is busy 60 ms at a time: every request
// the writer sent without a gap of its own inside is cut whole and reaches
// it once it looks, and nothing else does.
TEST_F(RtuSlaveLineTest, PacedRequestsSurviveABusyOwner)
{
    line->close();
    master.close();
    QString path;
    ASSERT_TRUE(openDirectPty(master, &path));
    QString error;
    ASSERT_TRUE(line->open({path, 9600}, &error)) << error.toStdString();
    EXPECT_EQ(line->frameGapUs(), 4011);
    constexpr int kRequests = 20;
    auto request = [](int i) { return rtu(QByteArray("01 03 00 ").append(QByteArray::number(10 + i)).append(" 00 01")); };
    std::atomic<int> written{0};
    std::vector<bool> whole(kRequests, false);
    std::thread writer([&] {
        for (int i = 0; i < kRequests; ++i) {
            whole[size_t(i)] = writePaced(master, request(i)) <= kPacedGapAllowedUs;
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
    QList<QByteArray> expected;
    for (int i = 0; i < kRequests; ++i)
        if (whole[size_t(i)])
            expected << request(i).chopped(2);
    ASSERT_TRUE(waitFor([&] { return got.size() >= expected.size(); }, 10000)) << got.size();
    // A request with a gap of the writer's own inside arrives as well (a
    // paused frame goes on), each in its place.
    waitFor([] { return false; }, 100);
    qsizetype at = 0;
    for (const QByteArray& adu : std::as_const(got)) {
        while (at < kRequests && adu != request(int(at)).chopped(2))
            ++at;
        EXPECT_LT(at, kRequests) << adu.toHex(' ').toStdString() << " was never sent";
        ++at;
    }
    for (const QByteArray& adu : std::as_const(expected))
        EXPECT_TRUE(got.contains(adu)) << adu.toHex(' ').toStdString();
    if (expected.size() < 2)
        GTEST_SKIP() << "the writer paced only " << expected.size() << " of " << kRequests
                     << " requests without a gap of its own: the machine is too busy to test this here";
    EXPECT_LE(line->counters().frames.skippedBytes, quint64(8 * (kRequests - expected.size())));
}

// Replies handed over back to back, as two requests close together give
// them: each goes out whole, in the order handed over, none dropped.
TEST_F(RtuSlaveLineTest, RepliesHandedOverBackToBackGoOutInTurn)
{
    const QByteArray replies[] = {rtu("01 03 02 00 01"), rtu("01 06 00 64 10 92"), rtu("01 03 04 00 03 00 04"),
                                  rtu("01 10 00 0A 00 02")};
    QByteArray expected;
    for (const QByteArray& r : replies)
        expected += r;
    constexpr int kRounds = 20;
    int inTurn = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const QByteArray& r : replies)
            EXPECT_TRUE(line->send(r)) << round;
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < expected.size() && t.elapsed() < 5000) {
            pollfd p{master.handle(), POLLIN, 0};
            ::poll(&p, 1, 20);
            got += master.readAvailable(4096);
        }
        inTurn += got == expected;
    }
    EXPECT_EQ(inTurn, kRounds);
    EXPECT_EQ(line->counters().repliesDropped, 0u);
    EXPECT_TRUE(waitFor([&] { return line->counters().repliesSent == quint64(kRounds * std::size(replies)); }, 5000))
        << line->counters().repliesSent;
}

// When the next reply may begin: the last one's characters of 11 bits at
// the line's baud rate from when its first byte was written, then 3.5
// characters of silence. A port cannot be asked (a UART's FIFO and a USB
// adapter's buffer hold bytes its queue no longer counts).
TEST(RtuReplyGap, TheNextReplyWaitsForTheLastOnesCharactersAndAFrameGap)
{
    struct Row {
        qsizetype length;
        int baud;
        qint64 afterUs;     // from the first byte's write
    };
    const Row rows[] = {
        {5, 9600, 5 * 1146 + 4011},         // an exception reply
        {8, 9600, 8 * 1146 + 4011},         // an echoed write: 13.2 ms
        {255, 9600, 255 * 1146 + 4011},     // 125 registers: 296 ms
        {8, 19200, 8 * 573 + 2006},
        {255, 19200, 255 * 573 + 2006},
        {8, 115200, 8 * 96 + 1750},
        {255, 115200, 255 * 96 + 1750},
    };
    for (const Row& r : rows)
        EXPECT_EQ(RtuSlaveLine::replyGapEndUs(1'000'000, r.length, r.baud), 1'000'000 + r.afterUs)
            << r.length << " bytes at " << r.baud;
}

// Two replies queued at once on a pseudo-terminal (which takes every byte at
// once, as a UART's FIFO does): the second is not written before the first
// would have left a 9,600-baud line and a frame gap passed. Its first byte
// is looked for as soon as it may come; a late reader only sees it later.
TEST_F(RtuSlaveLineTest, TwoQueuedRepliesGoOutAFrameGapApart)
{
    line->close();
    master.close();
    QString path;
    ASSERT_TRUE(openDirectPty(master, &path));
    QString error;
    ASSERT_TRUE(line->open({path, 9600}, &error)) << error.toStdString();
    const QByteArray first = rtu("01 06 00 64 10 92");
    const QByteArray second = rtu("01 03 02 00 07");
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(line->send(first));
        ASSERT_TRUE(line->send(second));
        const qint64 earliestUs = RtuSlaveLine::replyGapEndUs(0, first.size(), 9600);
        QByteArray got;
        qint64 secondSeenUs = -1;
        while (got.size() < first.size() + second.size() && t.elapsed() < 5000) {
            pollfd p{master.handle(), POLLIN, 0};
            ::poll(&p, 1, 5);
            got += master.readAvailable(4096);
            if (secondSeenUs < 0 && got.size() > first.size())
                secondSeenUs = t.nsecsElapsed() / 1000;
        }
        ASSERT_EQ(got, first + second) << round;
        EXPECT_GE(secondSeenUs, earliestUs) << round << ": the second reply came " << secondSeenUs
                                            << " us after both were handed over";
        QThread::msleep(50);
    }
    EXPECT_EQ(line->counters().repliesSent, 10u);
}

// Twelve whole requests in one write (a gateway that buffers them), each
// answered by the owner at once: every reply goes out, in turn, none
// dropped; between two replies the line leaves a frame gap, so the master
// reads them apart (counted from what arrived, not asserted: a busy machine
// may wake the reader late).
TEST_F(RtuSlaveLineTest, GluedRequestsAreEachAnsweredInTurn)
{
    line->close();
    master.close();
    QString path;
    ASSERT_TRUE(openDirectPty(master, &path));
    QString error;
    ASSERT_TRUE(line->open({path, 9600}, &error)) << error.toStdString();
    constexpr int kRequests = 12;
    QByteArray glued;
    QByteArray expected;
    for (int i = 0; i < kRequests; ++i) {
        glued += rtu(QByteArray("01 03 00 ").append(QByteArray::number(10 + i)).append(" 00 01").constData());
        expected += rtu(QByteArray("01 03 02 00 ").append(QByteArray::number(10 + i)).constData());
    }
    master.write(glued);
    ASSERT_TRUE(waitFor([&] { return got.size() >= kRequests; }, 10000)) << got.size();
    for (const QByteArray& adu : std::as_const(got))
        EXPECT_TRUE(line->send(rtu(QByteArray("01 03 02 00 ").append(adu.sliced(3, 1).toHex()).constData())));
    QByteArray replies;
    int pauses = 0;
    QElapsedTimer t;
    t.start();
    qint64 lastRead = -1;
    while (replies.size() < expected.size() && t.elapsed() < 10000) {
        pollfd p{master.handle(), POLLIN, 0};
        ::poll(&p, 1, 20);
        const QByteArray bytes = master.readAvailable(4096);
        if (bytes.isEmpty())
            continue;
        const qint64 now = t.nsecsElapsed() / 1000;
        if (lastRead >= 0 && now - lastRead >= line->frameGapUs() && replies.size() % 7 == 0)
            ++pauses;
        lastRead = now;
        replies += bytes;
    }
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(line->counters().repliesDropped, 0u);
    std::cout << "a pause seen before " << pauses << " of " << kRequests - 1 << " replies\n";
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
    // some (the buffers of the pseudo-terminals and socat are full). The
    // line carries a 255-byte reply in about 300 ms at 9,600 baud and a
    // frame gap after it, so a slow build carries a few dozen in the bound.
    const bool clogged = waitFor([&] {
        while (handed < got.size()) {
            QElapsedTimer t;
            t.start();
            line->send(reply);
            slowest = qMax(slowest, t.nsecsElapsed());
            ++handed;
        }
        return line->counters().repliesDropped >= 50 && line->counters().repliesSent > 20;
    }, 120000);
    asking = false;
    asker.join();
    EXPECT_TRUE(clogged) << line->counters().repliesSent << " sent, " << line->counters().repliesDropped << " dropped";
    // Were the caller to wait for the line, a hand-over would take the
    // line's second of patience.
    EXPECT_LT(slowest, RtuSlaveLine::ReplyWaitUs * 1000 / 2) << "ns to hand over one reply";
    // The beginning of the episode was told once, whatever the count.
    EXPECT_TRUE(waitFor([&] { return !episodes.isEmpty(); }, 10000));
    for (qsizetype i = 0; i < episodes.size(); ++i)
        EXPECT_EQ(episodes[i], i % 2 == 0) << i;
    EXPECT_LT(episodes.size(), 10) << line->counters().repliesDropped << " dropped";
    // The thread stops at once although a reply is still waiting.
    QElapsedTimer t;
    t.start();
    line->close();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_FALSE(line->isOpen());
    EXPECT_FALSE(line->send(reply));
}

} // namespace
