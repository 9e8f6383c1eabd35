// Teskar's exchange thread on a real serial line (socat pseudo-terminal)
// against a libmodbus RTU slave.
#include "SerialPeer.h"
#include "ThreadModB.h"

#include <QFile>
#include <QRegularExpression>
#include "QueuedSpy.h"
#include <QTest>
#include <gtest/gtest.h>

using namespace kvx::monitor;
using namespace kvx::monitor::test;

namespace {

// The peer's image.
quint8 coil(int a) { return a % 3 == 0; }
quint8 input(int a) { return a % 2; }
quint16 holding(int a) { return static_cast<quint16>(1000 + 7 * a); }
// Peer address a holds 1000 + 7a, so register 11 (address 10) reads 1070; input registers count
// down from 50000.
quint16 inputRegister(int a) { return static_cast<quint16>(50000 - a); }

// 17 is 0x11, the first byte of every traced frame checked at the end.
constexpr int Unit = 17;

// Starts are one-based: coil 1, input 5 and register 11 are addresses 0, 4 and 10, which is why
// the checks compare with coil(i), input(4 + i) and holding(10 + i). Tracing is on only when a
// path is given.
MonitorSettings settingsFor(const QString& tracePath)
{
    MonitorSettings s;
    s.portName = QStringLiteral("Com7:");
    s.address = Unit;
    s.coilStart = 1;
    s.coilCount = 120;
    s.inputStart = 5;
    s.inputCount = 40;
    s.registerStart = 11;
    // A register read carries at most 125 registers.
    s.registerCount = 250;  // two frames
    s.trace = !tracePath.isEmpty();
    s.tracePath = tracePath;
    s.cyclePauseMs = 10;
    return s;
}

// Collects results until `done` holds or the time is up.
bool collect(QueuedSpy<ExchangeResult>& spy, int ms, const std::function<bool(const ExchangeResult&)>& done)
{
    QDeadlineTimer deadline(ms);
    int seen = 0;
    while (!deadline.hasExpired()) {
        // Waits at most 100 ms, and only when nothing has arrived since the last pass.
        if (spy.size() == seen)
            spy.wait(100);
        // Each result is judged once, in arrival order; seen marks how far the judging has gone.
        for (; seen < spy.size(); ++seen)
            if (done(spy.at(seen)))
                return true;
    }
    return false;
}

class MonitorSerial : public SerialPeerTest {
protected:
    // The peer's line is published in KORVEX_COM7, the variable the second test sets by hand for
    // the port "Com7:".
    void startPeer(const char* mode) { SerialPeerTest::startPeer(mode, Unit, "KORVEX_COM7"); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(MonitorSerial, PolledValuesEqualTheSlaveAndWritesReachIt)
{
    startPeer("ok");
    const QString trace = dir.filePath(QStringLiteral("TxRx.txt"));
    MonitorSettings s = settingsFor(trace);
    ThreadModB thread(s);
    QueuedSpy<ExchangeResult> spy(&thread, &ThreadModB::exchangeDone);
    thread.start();

    bool coils = false, inputs = false, regs = false;
    // Every result must be ok, but the collection ends only once all three blocks have been seen.
    ASSERT_TRUE(collect(spy, 10000, [&](const ExchangeResult& r) {
        EXPECT_TRUE(r.ok()) << statusText(r).toStdString();
        if (!r.ok())
            return false;
        if (r.block == Block::Coils) {
            EXPECT_EQ(r.count, 120);
            for (int i = 0; i < r.count; ++i)
                EXPECT_EQ(r.bits[i], coil(i)) << "coil " << i;
            coils = true;
        } else if (r.block == Block::Inputs) {
            EXPECT_EQ(r.count, 40);
            for (int i = 0; i < r.count; ++i)
                EXPECT_EQ(r.bits[i], input(4 + i)) << "input " << i;
            inputs = true;
        } else if (r.block == Block::Registers) {
            EXPECT_EQ(r.count, 250);
            for (int i = 0; i < r.count; ++i)
                EXPECT_EQ(r.registers[i], holding(10 + i)) << "register " << i;
            regs = true;
        }
        return coils && inputs && regs;
    }));

    // Input registers by function 4.
    s.registerFunction = 4;
    s.registerCount = 10;
    thread.setSettings(s);
    spy.clear();
    ASSERT_TRUE(collect(spy, 5000, [&](const ExchangeResult& r) {
        return r.ok() && r.block == Block::Registers && r.count == 10 && r.registers[0] == inputRegister(10);
    }));

    // A coil and a register written from the window's commands reach the slave.
    ASSERT_TRUE(thread.requestWrite({Block::WriteCoil, 10, {}, false}));  // coil 10 = address 9, on at start
    // Coil 10 is address 9, and 9 % 3 == 0, so the peer starts with it on; the write turns it off.
    EXPECT_TRUE(peer.waitForLine("COIL 9 0", 5000)) << peer.output().toStdString();
    const ParsedWrite v = parseWriteValue(QStringLiteral("-2"), DataType::Int32);
    ASSERT_TRUE(v.ok());
    // One write waits at a time: the register write goes once the coil write is done.
    QDeadlineTimer writeDeadline(3000);
    // requestWrite refuses while a write is pending, so it is retried every 10 ms for up to 3 s.
    while (!thread.requestWrite({Block::WriteRegister, 101, v.registers, false}) && !writeDeadline.hasExpired())
        QTest::qWait(10);
    // Register 101 is address 100. -2 as Int32 is 0xFFFFFFFE: the low word 65534 lands at address
    // 100 and the high word 65535 at 101.
    EXPECT_TRUE(peer.waitForLine("REG 100 65534", 5000)) << peer.output().toStdString();
    EXPECT_TRUE(peer.waitForLine("REG 101 65535", 5000));

    // The written coil is read back.
    s.registerFunction = 3;
    thread.setSettings(s);
    spy.clear();
    ASSERT_TRUE(collect(spy, 5000, [&](const ExchangeResult& r) {
        // bits[9] is the coil just switched off, and bits[0] is coil 1, which stays on.
        return r.ok() && r.block == Block::Coils && r.bits[9] == 0 && r.bits[0] == 1;
    }));
    // The thread is stopped and joined before its trace is read.
    thread.stop();
    thread.wait();

    // The trace holds both directions, one frame per line.
    QFile f(trace);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(f.readAll());
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 6);
    // Each byte is preceded by a space, so two spaces follow "Tx:" or "Rx:", as the frames
    // searched for below show.
    static const QRegularExpression form(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d (Tx|Rx): ( [0-9A-F]{2})*$"));
    int tx = 0, rx = 0;
    for (const QString& l : lines) {
        EXPECT_TRUE(form.match(l).hasMatch()) << l.toStdString();
        tx += l.contains(QStringLiteral(" Tx: "));
        rx += l.contains(QStringLiteral(" Rx: "));
    }
    // Each request traced has its reply traced.
    EXPECT_EQ(tx, rx);
    // Unit 0x11, function 1 (read coils) from address 0, 0x78 = 120 coils.
    EXPECT_TRUE(text.contains(QStringLiteral(" Tx:  11 01 00 00 00 78")));
    // Function 5 writes coil address 9 with value 0000 (off); the reply echoes the same bytes.
    EXPECT_TRUE(text.contains(QStringLiteral(" Tx:  11 05 00 09 00 00")));
    EXPECT_TRUE(text.contains(QStringLiteral(" Rx:  11 05 00 09 00 00")));
}

TEST_F(MonitorSerial, SpoiledRepliesGiveNoValues)
{
    for (const char* mode : {"badcrc", "badaddr"}) {
        SCOPED_TRACE(mode);
        SerialPeer spoiled;
        QString error;
        ASSERT_TRUE(spoiled.start(QString::fromLatin1(mode), Unit, &error)) << error.toStdString();
        // This peer is started outside the fixture, so its path is exported here.
        qputenv("KORVEX_COM7", spoiled.masterPath().toLocal8Bit());
        MonitorSettings s = settingsFor(QString());
        s.registerCount = 20;
        ThreadModB thread(s);
        QueuedSpy<ExchangeResult> spy(&thread, &ThreadModB::exchangeDone);
        thread.start();
        int failed = 0;
        // The return value is not checked here; failed is checked below, and collection stops
        // after the fourth refused reply.
        collect(spy, 8000, [&](const ExchangeResult& r) {
            EXPECT_FALSE(r.ok());
            EXPECT_TRUE(r.registers.isEmpty());
            EXPECT_TRUE(r.bits.isEmpty());
            EXPECT_FALSE(r.reply.isEmpty());  // a reply came, and was refused
            EXPECT_EQ(r.status, std::string(mode) == "badcrc" ? ReplyStatus::BadCrc : ReplyStatus::WrongAddress);
            return ++failed >= 4;
        });
        EXPECT_GE(failed, 4);
        thread.stop();
        thread.wait();
    }
}
