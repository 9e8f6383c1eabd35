// The Modbus RTU slave as the program runs it, on a pseudo-terminal:
// requests paced as a 9,600-baud line beside a scan of 12,000 formulas,
// requests in pieces, and requests after other units' frames that cannot be
// followed or lost their last byte, are answered; a write hidden in another
// unit's frame, broken or whole, is never carried out; requests back to back
// are answered in turn; a line that does not drain
// leaves the main thread answering Modbus TCP at once, and the journal and
// the slave's window tell of the dropped replies.
#include "JournalLines.h"
#include "KorvexWiring.h"
#include "MainMenus.h"
#include "ProjectCommands.h"
#include "ScanCycle.h"

#include "ChangePipeline.h"
#include "Dialogs.h"
#include "FreePort.h"
#include "ModbusFrame.h"
#include "ModbusRtuSlave.h"
#include "PacedWrite.h"
#include "PeerProcess.h"
#include "SerialLine.h"
#include "WaitFor.h"

#ifdef KORVEX_HAVE_LIBMODBUS
#include <modbus.h>
#endif

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <mutex>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
    // The master's end of a pseudo-terminal of its own, with no relay between
    // (a relay that a busy machine holds up for a while passes on at once
    // what was written apart, and the slave rightly sees no pause between).
    void useDirectPty()
    {
        master.close();
        QString path;
        ASSERT_TRUE(openDirectPty(master, &path));
        qputenv("KORVEX_COM9", path.toLocal8Bit());
    }
    // On the master's thread: the reply to what was written, up to `want`
    // bytes or `ms` (one second).
    QByteArray readReply(int want, int ms = 1000)
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < want && t.elapsed() < ms && !giveUp.load()) {
            got += master.readAvailable(want - int(got.size()));
            if (got.size() < want) {
                pollfd p{master.handle(), POLLIN, 0};
                ::poll(&p, 1, 5);
            }
        }
        return got;
    }
    // Runs the master's work on a thread while the program's event loop
    // runs. Past `ms` the master gives up: every wait of its own ends at
    // once (`giveUp`), so the join is bounded however the slave holds its
    // replies.
    void asMaster(const std::function<void()>& work, int ms = 45000)
    {
        std::atomic<bool> done{false};
        giveUp = false;
        std::thread t([&] {
            work();
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done.load(); }, ms)) << "the master gave up after " << ms << " ms";
        giveUp = true;
        waitFor([&] { return done.load(); }, 15000);
        t.join();
        giveUp = false;
    }
    std::atomic<bool> giveUp{false};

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
// Every request the slave took is answered, with its own values, however
// late the busy machine lets the reply come; requests go on for up to 600 or
// 25 s, whichever ends first, so a busy machine runs fewer of them (a writer
// woken late may make a frame gap, and the slave rightly cuts the frame
// there: those are not counted).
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
    useDirectPty();
    startRunMode();
    const quint64 scansBefore = rt.scan().counters().scans;
    // Three reads in turn whose replies differ, so that a reply that comes
    // late (the main thread was busy) is never taken for the next one's.
    const QByteArray reads[] = {rtu("01 03 00 64 00 01"), rtu("01 03 00 64 00 02"), rtu("01 03 00 64 00 03")};
    const QByteArray replies[] = {rtu("01 03 02 11 70"), rtu("01 03 04 11 70 00 00"),
                                  rtu("01 03 06 11 70 00 00 00 00")};
    // Until `reply` has come (in whatever else arrives), up to `ms`.
    auto awaitReply = [&](const QByteArray& reply, int ms) {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (!got.contains(reply) && t.elapsed() < ms && !giveUp.load()) {
            got += master.readAvailable(4096);
            if (!got.contains(reply)) {
                pollfd p{master.handle(), POLLIN, 0};
                ::poll(&p, 1, 5);
            }
        }
        return got.contains(reply);
    };
    constexpr int kRequests = 600;
    int sent = 0;
    int whole = 0;          // sent without a gap of the writer's own
    int taken = 0;          // requests the slave took (its counter moved)
    int answered = 0;       // of those taken, answered with their own reply
    int otherValues = 0;    // a reply that was not the one asked for
    qint64 widestCut = 0;
    asMaster([&] {
        QElapsedTimer running;
        running.start();
        for (int i = 0; i < kRequests && running.elapsed() < 25000 && !giveUp.load(); ++i) {
            master.readAvailable(4096);     // what came too late for the one before
            const quint64 takenBefore = slave->frameCounters().requests;
            const qint64 widest = writePaced(master, reads[i % 3]);
            ++sent;
            if (widest > kPacedGapAllowedUs)
                widestCut = qMax(widestCut, widest);
            else
                ++whole;
            // The reply, however late it comes (the line carries one reply
            // at a time, so it is awaited whether counted or not).
            QByteArray got;
            QElapsedTimer t;
            t.start();
            while (!got.contains(replies[i % 3]) && t.elapsed() < 10000 && !giveUp.load()) {
                got += master.readAvailable(4096);
                if (!got.contains(replies[i % 3])) {
                    pollfd p{master.handle(), POLLIN, 0};
                    ::poll(&p, 1, 5);
                }
            }
            for (int k = 0; k < 3; ++k)
                otherValues += k != i % 3 && got.contains(replies[k]);
            if (slave->frameCounters().requests != takenBefore) {
                ++taken;
                answered += got.contains(replies[i % 3]);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::cout << sent << " requests sent, " << whole << " whole, " << taken << " taken, " << answered
              << " answered; the widest gap of the writer's own: " << widestCut << " us\n";
    EXPECT_EQ(answered, taken) << "requests taken " << slave->frameCounters().requests << ", replies sent "
                               << slave->repliesSent() << ", dropped " << slave->repliesDropped();
    EXPECT_EQ(otherValues, 0);
    EXPECT_GE(taken, 20) << "requests the slave took";
    EXPECT_GE(taken, whole / 2) << "of the requests sent whole";
    EXPECT_GE(rt.scan().counters().scans - scansBefore, 2u) << "the scan ran beside";
}

// A frame of another unit that cannot be followed, then 40 ms later (more
// than 3.5 characters, less than the master's patience) a request for this
// unit: answered.
TEST_F(RtuSlaveProgram, RequestsRightAfterForeignFramesAreAnswered)
{
    useDirectPty();
    startRunMode();
    QByteArray corrupted = rtu("02 03 04 00 01 00 02");
    corrupted[4] = char(corrupted[4] ^ 0x10);
    QByteArray corruptedCount = rtu("02 03 04 00 01 00 02");
    corruptedCount[2] = char(0xF4);
    // `mayHold`: a frame begun in those bytes may still be under way and
    // hold the read (a reply of 249 bytes; a frame of no known length begun
    // at the broken CRC's bytes): the read is then dropped at the silence
    // after it, never answered late, and the master's next try after its
    // time-out is answered.
    struct Case { const char* name; QByteArray foreign; bool mayHold; };
    const Case cases[] = {
        {"a reply corrupted in one byte", corrupted, true},
        {"a reply whose byte count is corrupted", corruptedCount, true},
        {"a reply cut short", rtu("02 03 04 00 01 00 02").first(6), false},
        {"a vendor function", rtu("02 41 10 20 30 40 50 60"), false},
        {"a function 8 echo with data", rtu("02 08 00 00 12 34 56 78"), false},
        {"an exception reply cut short", hex("02 83"), false},
    };
    // The master's exchange: `first` written, then the read again after each
    // time-out (one second, 100 ms for the first with `quick`), three tries
    // in all; gives the try that was answered (0: none).
    int tries = 0;
    auto exchange = [&](const QByteArray& first, bool quick) {
        master.write(first);
        ++tries;
        if (readReply(int(kReply.size()), quick ? 100 : 1000) == kReply)
            return 1;
        for (int attempt = 2; attempt <= 3; ++attempt) {
            master.write(kRead);
            ++tries;
            if (readReply(int(kReply.size())) == kReply)
                return attempt;
        }
        return 0;
    };
    int replies = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A machine busy enough to hold up the pseudo-terminal's hand-over
        // for the whole 40 ms passes both on at once, with no pause for the
        // slave to see: the master's next try is answered then.
        int first = 0;
        int answered = 0;
        asMaster([&] {
            for (int i = 0; i < 10; ++i) {
                master.write(c.foreign);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                const int attempt = exchange(kRead, false);
                first += attempt == 1;
                answered += attempt > 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        EXPECT_EQ(answered, 10);
        if (!c.mayHold)
            EXPECT_GE(first, 8);
        replies += answered;
        // And right behind it in the same write, with no silence between
        // (the line's rule broken by the other station): bytes that ran on
        // from a broken frame begin no frame, as they cannot be told from
        // another unit's data; the master's next try after its time-out is
        // answered.
        answered = 0;
        asMaster([&] {
            for (int i = 0; i < 5; ++i) {
                answered += exchange(c.foreign + kRead, true) > 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        EXPECT_EQ(answered, 5);
        replies += answered;
    }
    // A reply to each exchange, and none to anything but a read. (Counted
    // by the line's thread right after the write.)
    EXPECT_TRUE(waitFor([&] { return slave->repliesSent() >= quint64(replies); }, 5000));
    EXPECT_LE(slave->repliesSent(), quint64(tries));
}

// Another unit's frame that lost its last byte, where that byte would have
// been this unit's address (1): after a silence of 50 ms to 1 s, the read
// that begins with that byte is answered all the same.
TEST_F(RtuSlaveProgram, AFrameThatLostItsLastByteIsNotCompletedByTheNextRead)
{
    useDirectPty();
    startRunMode();
    QByteArray foreign;
    for (int n = 0; n < 256 && foreign.isEmpty(); ++n) {
        const QByteArray f = kvx::modbus::withCrc(hex("02 03 00 00 00") + char(n));
        if (quint8(f.back()) == 0x01)
            foreign = f.first(f.size() - 1);
    }
    ASSERT_EQ(foreign.size(), 7);
    for (int silenceMs : {50, 250, 1000}) {
        SCOPED_TRACE(silenceMs);
        int answered = 0;
        asMaster([&] {
            for (int i = 0; i < 2; ++i) {
                master.write(foreign);
                std::this_thread::sleep_for(std::chrono::milliseconds(silenceMs));
                master.write(kRead);
                if (readReply(int(kReply.size())) == kReply)
                    ++answered;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        EXPECT_EQ(answered, 2);
    }
    EXPECT_EQ(slave->frameCounters().foreignFrames, 0u);
}

// Another unit's frame paced as a 9,600-baud line carries it, a byte every
// 1.1 ms with gaps of 2.3-2.5 ms right before and right after a write to us
// (register 302) in its data and at two other places: the line is never
// silent (4.0 ms) around the write, however late a busy machine wakes the
// line's thread. A read reply (its length from its byte count) and a
// diagnostics echo (no length its head gives) carry it, 120 times each,
// then as many again beside 8 busy loops: the write is never given (the
// slave's count of requests), nothing is echoed and the register is as it
// was; the master's read after them is answered.
TEST_F(RtuSlaveProgram, AWriteInsideAReplyPacedWithShortGapsIsNeverCarriedOut)
{
    useDirectPty();
    startRunMode();
    Runtime& rt = main->runtime();
    const qint32 before = rt.pipeline().Images.RegisterImage[302];
    auto hiddenWrite = [](int value) {
        return kvx::modbus::withCrc(hex("01 06 01 2E") + char(value >> 8) + char(value & 0xFF));
    };
    struct Carrier {
        const char* name;
        std::function<QByteArray(const QByteArray&)> around;
        qsizetype at;   // where the write begins in it
    };
    const Carrier carriers[] = {
        {"a read reply",
         [](const QByteArray& w) { return kvx::modbus::withCrc(hex("02 03 14 11 22") + w + hex("33 44 55 66 77 88 99 AA BB CC")); },
         5},
        {"a diagnostics echo", [](const QByteArray& w) { return kvx::modbus::withCrc(hex("02 08 00 00") + w + hex("5A 5A")); }, 4},
    };
    std::mt19937 random(302);
    auto pass = [&](const char* load) {
        for (const Carrier& carrier : carriers) {
            int given = 0, echoed = 0, trials = 0;
            qint64 widest = 0;
            asMaster([&] {
                for (int i = 0; i < 120 && !giveUp.load(); ++i) {
                    const int value = 2000 + i;
                    const QByteArray frame = carrier.around(hiddenWrite(value));
                    std::vector<int> spacing(size_t(frame.size()), 1100);
                    auto shortGap = [&](qsizetype at) {
                        spacing[size_t(at)] = std::uniform_int_distribution<int>(2300, 2500)(random);
                    };
                    shortGap(carrier.at);
                    shortGap(carrier.at + 8);
                    shortGap(std::uniform_int_distribution<int>(1, int(carrier.at) - 1)(random));
                    shortGap(std::uniform_int_distribution<int>(int(carrier.at) + 9, int(frame.size()) - 1)(random));
                    master.readAvailable(4096);
                    const quint64 requests = slave->frameCounters().requests;
                    widest = qMax(widest, writePaced(master, frame, spacing));
                    // The silence after the frame, and some.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    given += slave->frameCounters().requests != requests;
                    echoed += !master.readAvailable(4096).isEmpty();
                    ++trials;
                }
            });
            std::cout << carrier.name << ", " << load << ": the write given in " << given << " of " << trials
                      << " trials, echoed in " << echoed << "; the widest gap the writer made " << widest << " us\n";
            EXPECT_EQ(trials, 120) << carrier.name << ", " << load;
            EXPECT_EQ(given, 0) << carrier.name << ", " << load;
            EXPECT_EQ(echoed, 0) << carrier.name << ", " << load;
        }
    };
    pass("alone");
    {
        PeerProcess busy;
        ASSERT_TRUE(busy.start(QStringLiteral("/usr/bin/stress-ng"),
                               {QStringLiteral("--cpu"), QStringLiteral("8"), QStringLiteral("--timeout"), QStringLiteral("120")}));
        pass("beside 8 busy loops");
        busy.stop();
    }
    // The main thread has carried out whatever reached it by now. A frame
    // begun in the last carrier's bytes after a pause the busy writer made
    // may hold the first read; the master asks again after its time-out.
    bool answered = false;
    asMaster([&] {
        for (int i = 0; i < 3 && !answered && !giveUp.load(); ++i) {
            master.readAvailable(4096);
            master.write(kRead);
            answered = readReply(int(kReply.size()), 3000) == kReply;
        }
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(rt.pipeline().Images.RegisterImage[302], before) << "a write inside another unit's frame carried out";
}

// The slave at 9,600 and 19,200 baud. A pseudo-terminal has no baud timing:
// the writer makes the pauses, each piece written at its time after the
// first.
class RtuSlaveProgramAtBaud : public RtuSlaveProgram, public ::testing::WithParamInterface<int> {
protected:
    struct Piece {
        QByteArray bytes;
        qint64 atUs;
    };
    void startAtBaud()
    {
        useDirectPty();
        main->runtime().SlaveSettings.Baud = GetParam();
        ASSERT_TRUE(master.configure(GetParam(), QStringLiteral("N"), 8, 1));
        startRunMode();
    }
    // 3.5 characters of 11 bits.
    qint64 gapUs() const { return qint64(38.5e6 / GetParam()) + 1; }
    // On the master's thread: `trials` times the pieces, then what came back
    // within `ms`; gives how often that was `reply`.
    int trials(int count, const QList<Piece>& pieces, const QByteArray& reply, int ms)
    {
        int matched = 0;
        asMaster([&] {
            for (int i = 0; i < count && !giveUp.load(); ++i) {
                master.readAvailable(4096);
                // Timed from the end of the first write: a writer held up
                // makes the pauses longer, never shorter. The writer runs
                // as a line does, ahead of busy work: held up past 200 ms,
                // it would end every frame before the next piece.
                {
                    const RunAsLine asLine;
                    master.write(pieces.front().bytes);
                    const auto start = std::chrono::steady_clock::now();
                    for (const Piece& p : pieces.sliced(1)) {
                        std::this_thread::sleep_until(start + std::chrono::microseconds(p.atUs));
                        master.write(p.bytes);
                    }
                }
                const QByteArray got = readReply(reply.isEmpty() ? 64 : int(reply.size()), ms);
                if (got == reply)
                    ++matched;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        return matched;
    }
};

// A master's request that reaches the port in pieces further apart than
// 3.5 characters (a USB adapter's latency timer) is answered.
TEST_P(RtuSlaveProgramAtBaud, RequestsInPiecesAreAnswered)
{
    startAtBaud();
    EXPECT_GE(trials(20, {{kRead.first(3), 0}, {kRead.sliced(3), 8000}}, kReply, 1000), 19) << "2 pieces 8 ms apart";
    EXPECT_GE(trials(20, {{kRead.first(3), 0}, {kRead.sliced(3, 3), 16000}, {kRead.sliced(6), 32000}}, kReply, 1000), 19)
        << "3 pieces 16 ms apart";
}

// Another unit's frame one byte short, then a read for this unit 3.5
// characters + 1 ms later: answered, also where the read's first byte would
// complete the other frame. A pseudo-terminal hands the bytes on through a
// kernel worker, which a busy machine now and then holds up for a
// millisecond or more: the slave then sees the two writes closer together,
// or as one, and rightly takes the read's bytes for the other frame's. So
// the master's view is counted, as a master sees it: the read or its one
// retry after a silence answered, every time; and the read answered at
// once in every trial whose pause reached the slave (the slave's counters
// tell: the other frame was dropped at the pause, not completed or run on
// into the read). The exact rule, fed exact arrival times, is the
// assembler's own test.
TEST_P(RtuSlaveProgramAtBaud, AReadJustAfterAFrameOneByteShortIsAnswered)
{
    startAtBaud();
    const QByteArray completedByUs = rtu("02 03 00 00 00 5E");
    ASSERT_EQ(quint8(completedByUs.back()), 0x01);
    const QByteArray reply = rtu("02 03 04 00 01 00 02");
    for (const QByteArray& shortByOne : {completedByUs.first(7), reply.first(reply.size() - 1)}) {
        SCOPED_TRACE(shortByOne.toHex(' ').toStdString());
        int answered = 0;   // the read or its retry
        int seen = 0;       // trials whose pause reached the slave
        int firstOfSeen = 0;
        asMaster([&] {
            for (int i = 0; i < 20; ++i) {
                master.readAvailable(4096);
                const auto before = slave->frameCounters();
                master.write(shortByOne);
                const auto start = std::chrono::steady_clock::now();
                std::this_thread::sleep_until(start + std::chrono::microseconds(gapUs() + 1000));
                master.write(kRead);
                const bool first = readReply(int(kReply.size())) == kReply;
                const auto after = slave->frameCounters();
                const bool pauseSeen = after.foreignFrames == before.foreignFrames
                    && after.skippedBytes - before.skippedBytes == quint64(shortByOne.size());
                seen += pauseSeen;
                firstOfSeen += pauseSeen && first;
                bool ok = first;
                if (!ok) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    master.readAvailable(4096);
                    master.write(kRead);
                    ok = readReply(int(kReply.size())) == kReply;
                }
                answered += ok;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        EXPECT_EQ(answered, 20);
        EXPECT_EQ(firstOfSeen, seen) << "answered at once of the trials whose pause reached the slave";
        std::cout << "pause reached the slave in " << seen << " of 20\n";
    }
}

// Another unit's write whose data hold a whole write for this unit
// (register 100 := 4242): cut right after it, or with one data byte damaged,
// it is never carried out, and nothing is sent back.
TEST_P(RtuSlaveProgramAtBaud, AWriteInsideAnotherUnitsFrameIsNeverCarriedOut)
{
    startAtBaud();
    const QByteArray hidden = rtu("01 06 00 64 10 92");
    const QByteArray carrier = kvx::modbus::withCrc(hex("02 10 00 00 00 08 10 00 00") + hidden + hex("56 78 9A BC 00 00"));
    QByteArray damaged = carrier;
    damaged[22] = char(damaged[22] ^ 0x01);
    Runtime& rt = main->runtime();
    const qint32 before = rt.pipeline().Images.RegisterImage[100];
    for (const QByteArray& frame : {carrier.first(17), damaged}) {
        SCOPED_TRACE(frame.toHex(' ').toStdString());
        EXPECT_EQ(trials(20, {{frame, 0}}, {}, 100), 20) << "nothing sent back";
        EXPECT_EQ(rt.pipeline().Images.RegisterImage[100], before);
        EXPECT_EQ(rt.vars().at(rt.vars().indexOf(QStringLiteral("P"))).ValueStr, QStringLiteral("70000"));
    }
    // The line goes on: the register as it was. The first read may be held
    // by a frame begun in the damaged bytes (they are no frame: one may
    // have begun at any of them); the master's next try after its time-out
    // is answered.
    const int reads = trials(3, {{kRead, 0}}, kReply, 1000);
    EXPECT_GE(reads, 2);
    EXPECT_EQ(slave->frameCounters().requests, quint64(reads));
}

// Other units' whole frames that hold a write for this unit (register 100 :=
// 4242): the carrier in 2 pieces with the pause right before the write, and
// frames whose first 8 bytes are a whole frame of the other kind (a reply
// read as a request, a write read as its reply) with the write right after
// them. Nothing is carried out and nothing sent: the master's read after
// each gives the register as it was.
TEST_P(RtuSlaveProgramAtBaud, AWriteInsideAnotherUnitsWholeFrameIsNeverCarriedOut)
{
    startAtBaud();
    const QByteArray hidden = rtu("01 06 00 64 10 92");
    const QByteArray carrier = kvx::modbus::withCrc(hex("02 10 00 00 00 08 10 00 00") + hidden + hex("56 78 9A BC 00 00"));
    const QByteArray replyReadAsRequest =
        kvx::modbus::withCrc(kvx::modbus::withCrc(hex("02 03 10 00 00 00")) + hidden + hex("AA BB CC"));
    QByteArray writeReadAsReply;
    for (int start = 0; start < 65536 && writeReadAsReply.isEmpty(); ++start) {
        const QByteArray head = kvx::modbus::withCrc(hex("02 10") + char(start >> 8) + char(start) + hex("00 08"));
        const int count = quint8(head[6]);  // the reply's CRC is the write's byte count
        if (count >= 9 + 4 && count <= 40)
            writeReadAsReply = kvx::modbus::withCrc(head + hidden + QByteArray(count - 9, '\x33'));
    }
    ASSERT_FALSE(writeReadAsReply.isEmpty());
    Runtime& rt = main->runtime();
    const qint32 before = rt.pipeline().Images.RegisterImage[100];
    struct Row {
        const char* name;
        QList<Piece> pieces;
    };
    const Row rows[] = {
        {"2 pieces 4 ms apart", {{carrier.first(9), 0}, {carrier.sliced(9), 4000}, {kRead, 40000}}},
        {"2 pieces 8 ms apart", {{carrier.first(9), 0}, {carrier.sliced(9), 8000}, {kRead, 40000}}},
        {"2 pieces 16 ms apart", {{carrier.first(9), 0}, {carrier.sliced(9), 16000}, {kRead, 50000}}},
        {"a reply read as a request", {{replyReadAsRequest, 0}, {kRead, 40000}}},
        {"a write read as its reply", {{writeReadAsReply, 0}, {kRead, 40000}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(trials(20, row.pieces, kReply, 1000), 20) << "the register read back as it was, nothing else sent";
        EXPECT_EQ(rt.pipeline().Images.RegisterImage[100], before);
        EXPECT_EQ(rt.vars().at(rt.vars().indexOf(QStringLiteral("P"))).ValueStr, QStringLiteral("70000"));
    }
}

// Another unit's frame in 2 pieces whose second piece reads as the head of a
// long frame, with one byte glued right after it (a device answering in
// under 3.5 characters, or a driver's noise): the reads after a silence are
// answered at once. A busy machine may hold the pieces up and hand the read
// on run on from the glued byte, which makes it no frame of its own: the
// slave then drops more than the glued byte (the slave's counters tell),
// the trial is not counted, and the master's retry after a silence is
// answered.
TEST_P(RtuSlaveProgramAtBaud, AForeignFrameWithAByteGluedHoldsUpNoRead)
{
    startAtBaud();
    const QByteArray longHeadInside = rtu("02 10 00 00 00 04 08 05 10 00 00 00 7B F6 33");
    const QByteArray glued = longHeadInside + hex("00");
    int seen = 0;          // trials whose pause before the read reached the slave
    int firstOfSeen = 0;   // of those, the read answered at once
    int answered = 0;      // the read or its retry
    asMaster([&] {
        for (int i = 0; i < 20 && !giveUp.load(); ++i) {
            master.readAvailable(4096);
            const quint64 skipped = slave->frameCounters().skippedBytes;
            const quint64 foreign = slave->frameCounters().foreignFrames;
            master.write(glued.first(7));
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_until(start + std::chrono::milliseconds(8));
            master.write(glued.sliced(7));
            std::this_thread::sleep_until(start + std::chrono::milliseconds(40));
            master.write(kRead);
            const bool first = readReply(int(kReply.size())) == kReply;
            bool ok = first;
            if (!ok) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                master.readAvailable(4096);
                master.write(kRead);
                ok = readReply(int(kReply.size())) == kReply;
            }
            // The slave's counters, once it has settled what it will: the
            // pause reached it when it took the frame whole and dropped the
            // glued byte alone.
            auto dropped = [&] { return slave->frameCounters().skippedBytes - skipped; };
            for (int wait = 0; wait < 100 && dropped() < 1 && !giveUp.load(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const bool pauseSeen = dropped() == 1 && slave->frameCounters().foreignFrames - foreign == 1;
            seen += pauseSeen;
            firstOfSeen += pauseSeen && first;
            answered += ok;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_EQ(answered, 20);
    EXPECT_EQ(firstOfSeen, seen) << "answered at once of the trials whose pause reached the slave";
    EXPECT_GE(seen, 1) << "the pause before the read reached the slave in no trial";
    std::cout << "pause reached the slave in " << seen << " of 20\n";
    // And with the foreign frame only now and then: reads alone after it.
    EXPECT_EQ(trials(20, {{kRead, 0}}, kReply, 1000), 20);
}

// A write whose pieces are 8 ms apart, cut after its first byte and after
// its fourth, or after its second and fifth (the rest, 00 | 64 D9 E1 and the
// like, may read as frame heads): echoed by the silence after its last
// piece, and carried out once: the slave takes one request for it, and a
// value the variable takes afterwards stays through the master's next
// request.
TEST_P(RtuSlaveProgramAtBaud, AWriteInThreePiecesIsCarriedOutOnce)
{
    Runtime& rt = main->runtime();
    Tx2 q;
    q.Perem = QStringLiteral("Q");
    ASSERT_GT(rt.vars().add(q), 0);
    rt.SlaveSettings.Registers.append({QStringLiteral("Q"), 1, 0, 0});
    startAtBaud();
    struct Row {
        const char* variable;
        const char* head;   // unit, function, address
        int cut1;
        int cut2;
    };
    const Row rows[] = {{"P", "01 06 00 64", 1, 4}, {"Q", "01 06 00 01", 2, 5}};
    for (const Row& row : rows) {
        const QString name = QString::fromLatin1(row.variable);
        auto value = [&] { return rt.vars().at(rt.vars().indexOf(name)).ValueStr; };
        for (int i = 0; i < 5; ++i) {
            const int written = 100 + i;
            const QByteArray write = kvx::modbus::withCrc(hex(row.head) + char(written >> 8) + char(written & 0xFF));
            SCOPED_TRACE(write.toHex(' ').toStdString());
            const quint64 requests = slave->frameCounters().requests;
            EXPECT_EQ(trials(1, {{write.first(row.cut1), 0}, {write.sliced(row.cut1, row.cut2 - row.cut1), 8000},
                                 {write.sliced(row.cut2), 16000}}, write, 5000), 1)
                << "echoed";
            EXPECT_TRUE(waitFor([&] { return value() == QString::number(written); }, 10000)) << qPrintable(value());
            rt.SetVariableFromSource(name, rt.vars().indexOf(name), QStringLiteral("70000"));
            EXPECT_EQ(trials(1, {{kRead, 0}}, kReply, 5000), 1) << "the master's next request";
            EXPECT_EQ(value(), QStringLiteral("70000"));
            EXPECT_EQ(slave->frameCounters().requests, requests + 2) << "the write and the read, once each";
        }
    }
}

// Our write to register 300 glued right behind another unit's FC2 reply
// whose last 3 bytes came 8 ms after the rest (the bytes after that pause
// begin like a frame of no known length): echoed at the silence after it,
// not held until the master's next request, and carried out once. The
// master waits up to 10 s for each echo; how many came within 300 ms is
// printed.
TEST_P(RtuSlaveProgramAtBaud, AWriteGluedBehindAReplyInPiecesIsEchoedAtItsSilence)
{
    startAtBaud();
    Runtime& rt = main->runtime();
    const QByteArray fc2Reply = hex("6b 02 0b 47 d5 11 03 01 e0 00 02 c6 91 34 73 18");
    ASSERT_TRUE(kvx::modbus::ModbusCheckCrc(fc2Reply));
    int echoed = 0, quick = 0, carriedOut = 0;
    const quint64 before = slave->frameCounters().requests;
    asMaster([&] {
        for (int i = 0; i < 20 && !giveUp.load(); ++i) {
            master.readAvailable(4096);
            const int value = 1000 + i;
            const QByteArray write =
                kvx::modbus::withCrc(hex("01 06 01 2C") + char(value >> 8) + char(value & 0xFF));
            master.write(fc2Reply.first(13));
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
            master.write(fc2Reply.sliced(13) + write);
            QElapsedTimer t;
            t.start();
            const QByteArray got = readReply(int(write.size()), 10000);
            echoed += got == write;
            quick += got == write && t.elapsed() <= 300;
            carriedOut += rt.pipeline().Images.RegisterImage[300] == value;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    std::cout << GetParam() << " baud: " << echoed << " of 20 echoed, " << quick << " within 300 ms\n";
    EXPECT_EQ(echoed, 20);
    EXPECT_EQ(carriedOut, 20);
    EXPECT_EQ(slave->frameCounters().requests - before, 20u) << "each carried out once";
}

// Our read, then in the same write the head of another unit's read reply;
// a pause of the frame gap + 3 ms; a write to us (register 301) that is that
// reply's data; the reply's tail two bytes at a time. The read is answered;
// the write is never carried out.
TEST_P(RtuSlaveProgramAtBaud, AWriteInsideAReplyGluedBehindOurReadIsNeverCarriedOut)
{
    startAtBaud();
    Runtime& rt = main->runtime();
    const QByteArray hidden = rtu("01 06 01 2D 12 34");
    const QByteArray carrier = kvx::modbus::withCrc(hex("05 03 10 11 22 33 44") + hidden + hex("55 66 77 88"));
    ASSERT_EQ(carrier.size(), 21);
    const qint64 pauseUs = gapUs() + 3000;
    const qint32 before = rt.pipeline().Images.RegisterImage[301];
    int answered = 0;
    asMaster([&] {
        for (int i = 0; i < 20 && !giveUp.load(); ++i) {
            master.readAvailable(4096);
            master.write(kRead + carrier.first(7));
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_until(start + std::chrono::microseconds(pauseUs));
            master.write(carrier.sliced(7, 8));
            for (int k = 15; k < carrier.size(); k += 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                master.write(carrier.sliced(k, 2));
            }
            answered += readReply(int(kReply.size()), 10000) == kReply;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            master.readAvailable(4096);
        }
    });
    std::cout << GetParam() << " baud: the read answered " << answered << " of 20\n";
    EXPECT_EQ(rt.pipeline().Images.RegisterImage[301], before) << "the write inside the reply carried out";
    EXPECT_EQ(answered, 20);
}

// Two requests for this unit back to back in one write: both answered, in
// the order asked, however late a busy machine lets the replies come (each
// trial waits up to 10 s for them).
TEST_P(RtuSlaveProgramAtBaud, RequestsBackToBackAreAnsweredInTurn)
{
    startAtBaud();
    const QByteArray read2 = rtu("01 03 00 64 00 02");
    const QByteArray reply2 = rtu("01 03 04 11 70 00 00");
    const quint64 before = slave->frameCounters().requests;
    EXPECT_EQ(trials(20, {{kRead + read2, 0}}, kReply + reply2, 10000), 20);
    EXPECT_EQ(slave->frameCounters().requests - before, 40u);
    EXPECT_EQ(slave->repliesDropped(), 0u);
}

// A relay between a real master's pseudo-terminal (`front`, its end here)
// and the slave's line (`back`): it cuts each request (reads of one register,
// 8 bytes) at 1 to 3 seeded random points and passes the pieces on 1 to 16 ms
// apart, the replies back whole. A request whose pieces it could not pace (a
// gap it measured came out more than `slackUs` off what it meant) is noted by
// its number. What else the line carries before each request:
//  - `Traffic::None`: nothing;
//  - `Traffic::ReplyInTwoPieces`: another unit's reply, its last 5 bytes 8 ms
//    after the rest, then the request glued 0.6 ms after it or after a
//    silence of 5-20 ms, in turn at random;
//  - `Traffic::FrameThenSilence`: another unit's reply whole, then a silence
//    of 12-30 ms, and the request passed on whole.
class CuttingRelay {
public:
    enum class Traffic { None, ReplyInTwoPieces, FrameThenSilence };
    CuttingRelay(SerialLine& front, SerialLine& back, quint32 seed, qint64 slackUs, Traffic traffic = Traffic::None)
        : m_front(front), m_back(back), m_random(seed), m_slackUs(slackUs), m_traffic(traffic),
          m_thread([this] { run(); })
    {
    }
    ~CuttingRelay() { stop(); }
    void stop()
    {
        m_relaying = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    // After `stop`: how many requests came out unpaced, and whether the
    // `n`-th one (from 0) did.
    int unpaced() const { return int(m_unpacedAt.size()); }
    bool wasUnpaced(int n) const { return std::count(m_unpacedAt.begin(), m_unpacedAt.end(), n) > 0; }

private:
    void run()
    {
        QByteArray request;
        int relayed = 0;
        while (m_relaying.load()) {
            pollfd p[2] = {{m_front.handle(), POLLIN, 0}, {m_back.handle(), POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0)
                continue;
            if (p[1].revents & POLLIN) {
                const QByteArray reply = m_back.readAvailable(4096);
                if (!reply.isEmpty())
                    m_front.write(reply);
            }
            if (!(p[0].revents & POLLIN))
                continue;
            request += m_front.readAvailable(4096);
            while (request.size() >= 8) {
                const QByteArray whole = request.first(8);
                request.remove(0, 8);
                std::vector<int> cuts = {1, 2, 3, 4, 5, 6, 7};
                std::shuffle(cuts.begin(), cuts.end(), m_random);
                cuts.resize(size_t(1 + m_random() % 3));
                std::sort(cuts.begin(), cuts.end());
                cuts.push_back(8);
                if (m_traffic == Traffic::FrameThenSilence)
                    cuts = {8};
                bool paced = true;
                int from = 0;
                auto last = std::chrono::steady_clock::now();
                // Another unit's reply (unit 0x22, three registers) first.
                if (m_traffic != Traffic::None) {
                    static const QByteArray reply = QByteArray::fromHex("2203061122");
                    QByteArray frame = reply + QByteArray::fromHex("1b5d3344");
                    const quint16 crc = kvx::modbus::crc16(frame);
                    frame.append(char(crc & 0xFF)).append(char(crc >> 8));
                    if (m_traffic == Traffic::ReplyInTwoPieces) {
                        m_back.write(frame.first(5));
                        std::this_thread::sleep_for(std::chrono::milliseconds(8));
                        m_back.write(frame.sliced(5));
                        // Glued, or after a silence (a relay that wakes late
                        // makes a silence of the glue: answered all the same).
                        const qint64 pauseUs = m_random() % 2 ? 600 : 5000 + qint64(m_random() % 15001);
                        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
                    } else {
                        m_back.write(frame);
                        std::this_thread::sleep_for(std::chrono::microseconds(12000 + qint64(m_random() % 18001)));
                    }
                    last = std::chrono::steady_clock::now();
                }
                for (size_t k = 0; k < cuts.size(); ++k) {
                    if (k > 0) {
                        const qint64 meantUs = 1000 + qint64(m_random() % 15001);
                        std::this_thread::sleep_until(last + std::chrono::microseconds(meantUs));
                        const auto now = std::chrono::steady_clock::now();
                        const qint64 madeUs =
                            std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
                        paced = paced && madeUs - meantUs <= m_slackUs;
                        last = now;
                    }
                    m_back.write(whole.sliced(from, cuts[k] - from));
                    from = cuts[k];
                }
                if (!paced)
                    m_unpacedAt.push_back(relayed);
                ++relayed;
            }
        }
    }

    SerialLine& m_front;
    SerialLine& m_back;
    std::mt19937 m_random;
    const qint64 m_slackUs;
    const Traffic m_traffic;
    std::atomic<bool> m_relaying{true};
    std::vector<int> m_unpacedAt;   // the relay's own until `stop`
    std::thread m_thread;           // last: started once the rest is made
};

// What a master made of its reads of registers 200.. (each valued 1000 plus
// its number): answered right, answered with another's value, not answered.
struct CutReads {
    int answered = 0;
    int others = 0;
    std::vector<int> failedAt;
    QString error;   // the master could not start or open its line
};

// A real master, on a pseudo-terminal of its own, behind a relay that cuts
// each request at 1 to 3 seeded random points and passes the pieces on 1 to
// 16 ms apart: 100 reads, each of a register whose value is its own, so that
// a reply to another request is caught. None ever carries another request's
// value, and at least 98 are answered. A read whose pieces the relay could not
// pace is told apart and not counted. `reads` runs on the master's thread
// with the path of its line and gives up once `giveUp` is raised.
class RtuSlaveProgramCut : public RtuSlaveProgramAtBaud {
protected:
    static constexpr int kReads = 100;
    static constexpr int kFirst = 200;
    void expectCutReadsAnswered(const char* who, const std::function<CutReads(const QString&)>& reads,
                                CuttingRelay::Traffic traffic = CuttingRelay::Traffic::None, int atLeast = 98)
    {
        Runtime& rt = main->runtime();
        for (int i = 0; i < kReads; ++i) {
            Tx2 r;
            r.Perem = QStringLiteral("R%1").arg(i);
            ASSERT_GT(rt.vars().add(r), 0);
            rt.SlaveSettings.Registers.append({r.Perem, kFirst + i, 0, 0});
        }
        startAtBaud();
        for (int i = 0; i < kReads; ++i)
            rt.SetVariableFromSource(QStringLiteral("R%1").arg(i), rt.vars().indexOf(QStringLiteral("R%1").arg(i)),
                                     QString::number(1000 + i));
        SerialLine front;
        QString frontPath;
        ASSERT_TRUE(openDirectPty(front, &frontPath));
        ASSERT_TRUE(front.configure(GetParam(), QStringLiteral("N"), 8, 1));
        const quint32 seed = quint32(GetParam()) * 7919u + 17u;
        CutReads got;
        {
            CuttingRelay relay(front, master, seed, gapUs(), traffic);
            asMaster([&] { got = reads(frontPath); }, 40000);
            relay.stop();
            ASSERT_TRUE(got.error.isEmpty()) << who << ": " << got.error.toStdString();
            int failedUnpaced = 0;
            for (const int i : got.failedAt)
                failedUnpaced += relay.wasUnpaced(i);
            std::cout << who << ", seed " << seed << ": answered " << got.answered << " of " << kReads
                      << ", not answered " << got.failedAt.size() << " (" << failedUnpaced
                      << " of them unpaced), unpaced " << relay.unpaced() << ", requests taken "
                      << slave->frameCounters().requests << ", bytes dropped " << slave->frameCounters().skippedBytes
                      << "\n";
            EXPECT_EQ(got.others, 0) << who << ": replies carrying another request's value";
            EXPECT_GE(got.answered + failedUnpaced, atLeast)
                << who << ", seed " << seed << "; the relay could not pace " << relay.unpaced();
        }
        front.close();
    }
    // The same reads by pymodbus in a process of its own, one request per
    // read.
    CutReads pymodbusReads(const QString& path)
    {
        CutReads got;
        PeerProcess p;
        if (!p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, time
from pymodbus.client import ModbusSerialClient
port, baud, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
client = ModbusSerialClient(port=port, baudrate=baud, bytesize=8, parity="N", stopbits=1,
                            timeout=2, retries=0, retry_on_empty=False)
if not client.connect():
    print("ERROR connect", flush=True)
    sys.exit(1)
for i in range(count):
    r = client.read_holding_registers(first + i, 1, slave=1)
    if r.isError():
        print("read", i, "error", flush=True)
        time.sleep(0.05)
    else:
        print("read", i, r.registers[0], flush=True)
client.close()
print("DONE", flush=True)
)"), path, QString::number(GetParam()), QString::number(kFirst), QString::number(kReads)})) {
            got.error = QStringLiteral("could not start python3");
            return got;
        }
        while (p.running() && !giveUp.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const QStringList lines = p.lines();
        p.stop();
        if (!lines.contains(QStringLiteral("DONE"))) {
            if (lines.isEmpty() || lines.first().startsWith(QStringLiteral("ERROR")))
                got.error = lines.join(QLatin1Char('\n')) + p.errors();
        }
        for (const QString& l : lines) {
            const QStringList f = l.split(QLatin1Char(' '));
            if (f.size() != 3 || f[0] != QStringLiteral("read"))
                continue;
            const int i = f[1].toInt();
            if (f[2] == QStringLiteral("error"))
                got.failedAt.push_back(i);
            else if (f[2].toInt() == 1000 + i)
                ++got.answered;
            else
                ++got.others;
        }
        return got;
    }
};

#ifdef KORVEX_HAVE_LIBMODBUS
// `count` reads by libmodbus of registers `first`.., each valued 1000 plus
// its number, on the master's thread.
CutReads libmodbusReads(const QString& path, int baud, int first, int count, const std::atomic<bool>& giveUp)
{
    CutReads got;
    modbus_t* ctx = modbus_new_rtu(path.toLocal8Bit().constData(), baud, 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        got.error = QStringLiteral("could not open ") + path;
        if (ctx)
            modbus_free(ctx);
        return got;
    }
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 2, 0);
    for (int i = 0; i < count && !giveUp.load(); ++i) {
        uint16_t value = 0;
        const int n = modbus_read_registers(ctx, first + i, 1, &value);
        if (n == 1 && value == 1000 + i) {
            ++got.answered;
        } else if (n == 1) {
            ++got.others;
        } else {
            got.failedAt.push_back(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            modbus_flush(ctx);
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return got;
}

TEST_P(RtuSlaveProgramCut, LibmodbusReadsCutByARelayAreAnswered)
{
    expectCutReadsAnswered("libmodbus", [&](const QString& path) { return libmodbusReads(path, GetParam(), kFirst, kReads, giveUp); });
}

// The same behind another unit's replies that reach the line in two pieces.
TEST_P(RtuSlaveProgramCut, LibmodbusReadsBehindOtherUnitsRepliesInPiecesAreAnswered)
{
    expectCutReadsAnswered(
        "libmodbus behind replies in two pieces",
        [&](const QString& path) { return libmodbusReads(path, GetParam(), kFirst, kReads, giveUp); },
        CuttingRelay::Traffic::ReplyInTwoPieces);
}

// Each read whole after another unit's reply and a silence of 12-30 ms,
// beside 8 busy loops: at least 99 answered.
TEST_P(RtuSlaveProgramCut, LibmodbusReadsAfterASilenceAreAnsweredBesideBusyLoops)
{
    PeerProcess busy;
    ASSERT_TRUE(busy.start(QStringLiteral("/usr/bin/stress-ng"),
                           {QStringLiteral("--cpu"), QStringLiteral("8"), QStringLiteral("--timeout"), QStringLiteral("120")}));
    expectCutReadsAnswered(
        "libmodbus after a silence, beside 8 busy loops",
        [&](const QString& path) { return libmodbusReads(path, GetParam(), kFirst, kReads, giveUp); },
        CuttingRelay::Traffic::FrameThenSilence, 99);
    busy.stop();
}
#endif

// The same reads by pymodbus, a master of another make (its own timing of
// the reply, its own handling of what comes late), one request per read.
TEST_P(RtuSlaveProgramCut, PymodbusReadsCutByARelayAreAnswered)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "python3 missing";
    expectCutReadsAnswered("pymodbus", [&](const QString& path) { return pymodbusReads(path); });
}

// The same behind another unit's replies that reach the line in two pieces.
TEST_P(RtuSlaveProgramCut, PymodbusReadsBehindOtherUnitsRepliesInPiecesAreAnswered)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "python3 missing";
    expectCutReadsAnswered(
        "pymodbus behind replies in two pieces", [&](const QString& path) { return pymodbusReads(path); },
        CuttingRelay::Traffic::ReplyInTwoPieces);
}

INSTANTIATE_TEST_SUITE_P(Baud, RtuSlaveProgramCut, ::testing::Values(9600, 19200));

INSTANTIATE_TEST_SUITE_P(Baud, RtuSlaveProgramAtBaud, ::testing::Values(9600, 19200));

// Nobody reads the master's end while it keeps asking for 125 registers: once
// the pseudo-terminals and socat hold all they can, the slave's replies have
// nowhere to go. A Modbus TCP master is answered at once all along (were the
// main thread to wait for the line, each answer would take the line's second
// of patience). The event journal says once that replies are being dropped,
// the slave's window shows how many, and once the master reads again the
// journal says the line takes them again.
TEST_F(RtuSlaveProgram, ALineThatDoesNotDrainLeavesModbusTcpAnswered)
{
    const quint16 port = freeLocalPort();
    ASSERT_NE(port, 0);
    main->runtime().SlaveSettings.ModbusTcpPort = port;
    main->runtime().pipeline().UseMbTcpSlave = true;
    JournalLines journal(main->runtime());
    startRunMode();

    std::atomic<bool> asking{true};
    std::atomic<int> paceMs{3};
    std::thread rtuMaster([&] {
        const QByteArray big = rtu("01 03 00 00 00 7D");
        while (asking.load()) {
            master.write(big);
            std::this_thread::sleep_for(std::chrono::milliseconds(paceMs.load()));
        }
    });
    std::mutex timesMutex;
    std::vector<qint64> answerMs;
    std::atomic<int> tcpAnswers{0};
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
            while (got.size() < expected.size() && t.elapsed() < 30000) {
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
            {
                std::lock_guard lock(timesMutex);
                answerMs.push_back(t.elapsed());
            }
            ++tcpAnswers;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::close(s);
    });
    std::atomic<bool> draining{false};
    std::thread reader;
    auto stop = [&] {
        asking = false;
        draining = false;
        rtuMaster.join();
        tcpMaster.join();
        if (reader.joinable())
            reader.join();
    };
    const QString droppingText = QStringLiteral("ModBus-RTU Slave, COM9: линия не принимает ответы");
    const QString againText = QStringLiteral("ModBus-RTU Slave, COM9: линия снова принимает ответы");
    // The journal's lines of the line's episodes, in order: true for a
    // beginning, false for an end.
    auto episodes = [&] {
        QList<bool> out;
        for (const QString& line : std::as_const(journal.lines))
            if (line.contains(droppingText))
                out << true;
            else if (line.contains(againText))
                out << false;
        return out;
    };
    auto alternate = [](const QList<bool>& e) {
        for (qsizetype i = 0; i < e.size(); ++i)
            if (e[i] != (i % 2 == 0))
                return false;
        return true;
    };

    // Until the line has refused replies for a while, and the TCP master has
    // asked often meanwhile.
    int answersWhenClogged = -1;
    const bool clogged = waitFor([&] {
        if (answersWhenClogged < 0 && slave->repliesDropped() > 0)
            answersWhenClogged = tcpAnswers.load();
        return tcpFailed.load() || (answersWhenClogged >= 0 && tcpAnswers.load() >= answersWhenClogged + 20);
    }, 240000);
    EXPECT_TRUE(clogged) << slave->repliesSent() << " replies sent, " << slave->repliesDropped() << " dropped, "
                         << tcpAnswers.load() << " TCP answers";
    EXPECT_FALSE(tcpFailed.load());
    EXPECT_GT(slave->repliesDropped(), 0u);
    {
        // The median answer: a main thread that waited for the line would
        // make nearly every answer wait a second.
        std::lock_guard lock(timesMutex);
        std::vector<qint64> sorted = answerMs;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_FALSE(sorted.empty());
        if (!sorted.empty()) {
            EXPECT_LT(sorted[sorted.size() / 2], 500) << "ms, the median Modbus TCP answer of " << sorted.size();
        }
    }
    if (!clogged) {
        stop();
        return;
    }

    // Told once, however many are dropped; the episode is still under way.
    EXPECT_TRUE(waitFor([&] { return !episodes().isEmpty(); }, 30000));
    QList<bool> told = episodes();
    EXPECT_TRUE(alternate(told) && !told.isEmpty() && told.back()) << journal.lines.join('|').toStdString();
    EXPECT_LT(told.size(), 10) << slave->repliesDropped() << " dropped";

    // The slave's window shows the count.
    bool shown = false;
    const quint64 before = slave->repliesDropped();
    dialogs.fake.dialogAnswers << [&](QDialog& dialog) {
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("Label_RepliesDropped"));
        EXPECT_NE(label, nullptr);
        if (label) {
            shown = true;
            const QString prefix = QStringLiteral("Отброшено ответов: ");
            EXPECT_TRUE(label->text().startsWith(prefix)) << label->text().toStdString();
            const quint64 n = label->text().mid(prefix.size()).toULongLong();
            EXPECT_GE(n, before) << label->text().toStdString();
            EXPECT_LE(n, slave->repliesDropped()) << label->text().toStdString();
        }
        return int(QDialog::Rejected);
    };
    QAction* open = main->menus().action(QStringLiteral("ModBusSlave1Click"));
    EXPECT_NE(open, nullptr);
    if (open)
        open->trigger();
    EXPECT_TRUE(shown);

    // The master reads its end again, asking less often than a reply of 125
    // registers takes on the line (255 characters: 292 ms at 9,600 baud,
    // and the frame gap): the line takes the replies, and the journal says
    // so.
    paceMs = 400;
    draining = true;
    reader = std::thread([&] {
        char buf[4096];
        while (draining.load()) {
            pollfd p{master.handle(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                [[maybe_unused]] const ssize_t n = ::read(master.handle(), buf, sizeof buf);
        }
    });
    const bool recovered = waitFor([&] {
        const QList<bool> e = episodes();
        return !e.isEmpty() && !e.back();
    }, 120000);
    stop();
    told = episodes();
    EXPECT_TRUE(recovered) << journal.lines.join('|').toStdString();
    EXPECT_TRUE(alternate(told)) << journal.lines.join('|').toStdString();
}

} // namespace

// The slave's port stays open in edit mode and a master's writes still
// change the variables: those values are not the engineer's edits, so the
// project counts as unchanged and closing asks nothing. A value the
// engineer types still counts.
TEST_F(RtuSlaveProgram, MasterWritesInEditModeAreNoEditOfTheProject)
{
    startRunMode();
    main->N20Click();
    ASSERT_TRUE(slave->isOpen()) << "the slave answers in edit mode too";
    korvex::markProjectUnchanged(main.get()); // the project as saved
    const QByteArray write = rtu("01 06 00 64 04 D2"); // register 100 := 1234
    QByteArray reply;
    asMaster([&] {
        master.write(write);
        reply = readReply(int(write.size()));
    });
    EXPECT_EQ(reply, write);
    ASSERT_TRUE(waitFor([&] { return main->runtime().vars().at(1).ValueStr == QStringLiteral("1234"); }, 10000))
        << qPrintable(main->runtime().vars().at(1).ValueStr);
    EXPECT_FALSE(korvex::projectChanged(main.get()));
    dialogs.fake.asked.clear();
    dialogs.fake.messageAnswers = {kvx::MbNo};
    EXPECT_TRUE(main->close());
    EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(dialogs.fake.asked.value(0).text);

    // The engineer's value is an edit.
    main.reset(korvex::createMainWindow());
    Tx2 v;
    v.Perem = QStringLiteral("K");
    v.ValueStr = QStringLiteral("5");
    ASSERT_GT(main->runtime().vars().add(v), 0);
    korvex::markProjectUnchanged(main.get());
    main->runtime().vars().at(1).ValueStr = QStringLiteral("6");
    EXPECT_TRUE(korvex::projectChanged(main.get()));
}
