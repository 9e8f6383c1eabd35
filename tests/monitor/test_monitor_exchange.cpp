/*
 * Tests `MonitorExchange` and `ThreadModB` against an in-process fake slave whose image and
 * counters the test can read. The exchange tests check three things: that read blocks are split
 * into frames and match the image, that each kind of damaged reply gets its own status and no
 * values, and that writes reach the image and are traced to a file. The thread tests check timing
 * from outside: how often the fake is asked, how often opening is retried, and that queued writes
 * are carried out between cycles. Results from the thread are collected through the `exchangeDone`
 * signal.
 */
#include "FakeSlave.h"
#include "MonitorExchange.h"
#include "ThreadModB.h"

#include <QElapsedTimer>
#include <QFile>
#include "QueuedSpy.h"
#include "WaitFor.h"
#include <QTest>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvx::monitor;
using namespace kvx::monitor::test;

TEST(MonitorExchange, GoodBlocksEqualTheImage)
{
    FakeImage image;
    FakeLink link(image);
    MonitorExchange ex(link);
    MonitorSettings s;
    // Starts are 1-based: register start 11 is image index 10 and coil start 5 is index 4. The
    // result still reports the start as given.
    s.registerStart = 11;
    s.registerCount = 250;
    s.coilStart = 5;
    s.coilCount = 17;

    const ExchangeResult regs = ex.readBlock(s, Block::Registers);
    ASSERT_TRUE(regs.ok()) << statusText(regs).toStdString();
    ASSERT_EQ(regs.count, 250);
    EXPECT_EQ(regs.registers, image.holding.mid(10, 250));
    // The quantity's low byte is at offset 5 of a read request; 250 registers go out as 125 + 125.
    ASSERT_EQ(image.requests.size(), 2);  // two frames of 125 registers
    for (const QByteArray& req : image.requests)
        EXPECT_EQ(static_cast<quint8>(req[5]), 125);

    const ExchangeResult coils = ex.readBlock(s, Block::Coils);
    ASSERT_TRUE(coils.ok());
    EXPECT_EQ(coils.bits, image.coils.mid(4, 17));
    EXPECT_EQ(coils.start, 5);

    // Function 4 reads the input registers instead of the holding ones.
    s.registerFunction = 4;
    s.registerCount = 3;
    const ExchangeResult input = ex.readBlock(s, Block::Registers);
    ASSERT_TRUE(input.ok());
    EXPECT_EQ(input.registers, image.input.mid(10, 3));
    EXPECT_EQ(ex.failures(), 0u);
    // Two frames for the registers, one for the coils and one for the inputs make four exchanges.
    EXPECT_EQ(ex.exchanges(), 4u);
}

TEST(MonitorExchange, DamagedRepliesShowNoValues)
{
    struct Case {
        const char* name;
        std::function<QByteArray(QByteArray)> damage;
        ReplyStatus status;
    };
    // Each case spoils the fake's good reply in one way. The address and function cases recompute
    // the CRC so that only the intended check fails.
    const Case cases[] = {
        {"bad crc", [](QByteArray r) { r[r.size() - 1] = char(r.back() ^ 0xFF); return r; }, ReplyStatus::BadCrc},
        {"other address",
         [](QByteArray r) { r[0] = char(r[0] + 1); return kvx::modbus::withCrc(r.left(r.size() - 2)); },
         ReplyStatus::WrongAddress},
        {"other function",
         [](QByteArray r) { r[1] = char(r[1] == 3 ? 4 : 3); return kvx::modbus::withCrc(r.left(r.size() - 2)); },
         ReplyStatus::WrongFunction},
        {"short", [](QByteArray r) { return r.left(3); }, ReplyStatus::TooShort},
        {"no reply", [](QByteArray) { return QByteArray(); }, ReplyStatus::NoReply},
        {"one register less",
         [](QByteArray r) {
             // Drops the last register (two bytes) and the CRC (two bytes); lowering the byte
             // count by 2 keeps the frame self-consistent but one register short of the request.
             QByteArray body = r.left(r.size() - 4);
             body[2] = char(body[2] - 2);
             return kvx::modbus::withCrc(body);
         },
         ReplyStatus::BadByteCount},
        {"exception", [](QByteArray r) { return kvx::modbus::withCrc(QByteArray::fromHex("018302")); },
         ReplyStatus::Exception},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeImage image;
        image.damage = c.damage;
        FakeLink link(image);
        MonitorExchange ex(link);
        MonitorSettings s;
        s.registerCount = 10;
        const ExchangeResult r = ex.readBlock(s, Block::Registers);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.status, c.status);
        // A failed block carries no register values, and each failed block counts one failure.
        EXPECT_TRUE(r.registers.isEmpty());
        EXPECT_EQ(r.failures, 1u);
        EXPECT_FALSE(statusText(r).trimmed().isEmpty());
    }
}

TEST(MonitorExchange, WritesAndTrace)
{
    QTemporaryDir dir;
    FakeImage image;
    FakeLink link(image);
    MonitorExchange ex(link);
    MonitorSettings s;
    s.trace = true;
    s.tracePath = dir.filePath(QStringLiteral("TxRx.txt"));

    // Coil 10 is image index 9; the trace below shows wire address 9 and FF 00 for on.
    WriteCommand coil{Block::WriteCoil, 10, {}, true};
    image.coils[9] = 0;
    EXPECT_TRUE(ex.write(s, coil).ok());
    EXPECT_EQ(image.coils[9], 1);

    const ParsedWrite v = parseWriteValue(QStringLiteral("-2"), DataType::Int32);
    ASSERT_TRUE(v.ok());
    // "-2" as Int32 is the word pair FFFE, FFFF, low word first; register 101 goes out as wire
    // address 0x0064.
    WriteCommand reg{Block::WriteRegister, 101, v.registers, false};
    EXPECT_TRUE(ex.write(s, reg).ok());
    EXPECT_EQ(image.holding[100], 0xFFFE);
    EXPECT_EQ(image.holding[101], 0xFFFF);

    // Wire address 65535 plus a second register runs past the address space, so the write is
    // refused without being sent; only the two earlier writes reached the fake.
    WriteCommand outside{Block::WriteRegister, 65536, {1, 2}, false};  // two registers from the last one
    const ExchangeResult refused = ex.write(s, outside);
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error.isEmpty());
    EXPECT_EQ(image.exchanges.load(), 2);

    QFile f(s.tracePath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(lines[0].contains(" Tx:  01 05 00 09 FF 00")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(" Rx:  01 05 00 09 FF 00"));
    // Trace lines end in CR before the LF that the split removes, so the file uses CRLF line ends.
    EXPECT_TRUE(lines[0].endsWith("\r"));
    EXPECT_TRUE(lines[2].contains(" Tx:  01 10 00 64 00 02 04 FF FE FF FF"));
}

// The thread runs cycles paced by `cyclePauseMs`. Writes requested from outside are carried out
// between cycles. With nothing to poll, it makes no requests. `stop` ends it promptly.
TEST(MonitorThread, PacesItselfAndRunsWrites)
{
    FakeImage image;
    MonitorSettings s;
    s.cyclePauseMs = 50;
    ThreadModB thread(s, [&image] { return std::make_unique<FakeLink>(image); });
    QueuedSpy<ExchangeResult> spy(&thread, &ThreadModB::exchangeDone);
    QElapsedTimer t;
    t.start();
    thread.start();
    ASSERT_TRUE(spy.wait(10000));
    // Two whole cycles come, however busy the machine is.
    ASSERT_TRUE(waitFor([&] { return image.exchanges.load() >= 6; }, 20000));
    QTest::qWait(300);
    const qint64 elapsed = t.elapsed();
    // Three blocks per cycle, one cycle per pause at most (plus the first).
    const int cycles = image.exchanges.load() / 3;
    // The bound allows one cycle per 50 ms pause plus the first one and one in progress. For
    // example, after 1000 ms it allows at most 22 cycles.
    EXPECT_LE(cycles, elapsed / 50 + 2);

    // Coil 3 is image index 2; writing false must clear the 1 set there.
    WriteCommand w{Block::WriteCoil, 3, {}, false};
    image.coils[2] = 1;
    ASSERT_TRUE(thread.requestWrite(w));
    bool written = false;
    // Waits up to 50 × 100 ms for a result tagged as a coil write among those the spy has
    // collected.
    for (int i = 0; i < 50 && !written; ++i) {
        spy.wait(100);
        for (const auto& args : spy)
            written |= args.block == Block::WriteCoil;
    }
    EXPECT_TRUE(written);
    EXPECT_EQ(image.coils[2], 0);

    // Nothing to poll: no request, the loop idles.
    s.pollCoils = s.pollInputs = s.pollRegisters = false;
    thread.setSettings(s);
    // The first wait lets a cycle that was already running finish; the count must then stay flat
    // for 400 ms.
    QTest::qWait(150);
    const int before = image.exchanges.load();
    QTest::qWait(400);
    EXPECT_EQ(image.exchanges.load(), before);

    // `wait` is bounded at 5 s, so a stop that sat out a pause or a line time-out would fail here.
    thread.stop();
    // Stopping does not wait out a pause or a time-out of the line.
    EXPECT_TRUE(thread.wait(5000));
}

TEST(MonitorThread, PortThatCannotOpenIsRetriedSlowly)
{
    FakeImage image;
    // Every open fails, so no exchange can happen; the pause of 0 would otherwise allow a retry on
    // each cycle.
    image.openFails = true;
    MonitorSettings s;
    s.cyclePauseMs = 0;
    ThreadModB thread(s, [&image] { return std::make_unique<FakeLink>(image); });
    QueuedSpy<ExchangeResult> spy(&thread, &ThreadModB::exchangeDone);
    QElapsedTimer t;
    t.start();
    thread.start();
    ASSERT_TRUE(waitFor([&] { return image.opens.load() >= 1 && !spy.isEmpty(); }, 20000));
    QTest::qWait(1500);
    thread.stop();
    thread.wait();
    // About one try a second, never a try per cycle.
    EXPECT_LE(image.opens.load(), t.elapsed() / 1000 + 2);
    ASSERT_FALSE(spy.isEmpty());
    const ExchangeResult r = spy.first();
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(image.exchanges.load(), 0);
}
