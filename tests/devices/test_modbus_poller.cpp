/*
 * Drives ModbusPoller against an in-memory RTU device. A FakeLine hands each request to
 * FakeDevice::answer and passes the reply back through RtuTransport, while the poller's hooks
 * collect group results and write outcomes into the Rig and its sleeps return at once. The tests
 * cover splitting long groups over several requests, decoding every data type, repeating failed
 * groups, rejecting malformed replies, the frames that writes send, and whether a failed write is
 * judged failed or unknown. Writes are offered into ModbusSharedState and carried out by pass or
 * executePendingWrite.
 */
#include "ExchangeTrace.h"
#include "FakeLine.h"
#include "ModbusPoller.h"
#include "platform/TextFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvx::modbusmaster;
namespace mb = kvx::modbus;

namespace {

// A small RTU device behind a FakeLine: unit 1, holding registers r[i] = 1000 + i,
// input registers 2000 + i, coils i % 2, inputs i % 3 == 0; logs writes.
struct FakeDevice {
    // Every function 5 or 16 request, kept whole with its CRC, in the order received.
    QByteArrayList writes;
    // When set, this replaces the normal answer for every request. The tests use it to give
    // silence, garbled bytes and exception replies.
    std::function<QByteArray(const QByteArray&)> override;
    // Counts every request, including those that get no answer or an overridden one.
    int requests = 0;

    QByteArray answer(const QByteArray& req)
    {
        ++requests;
        if (override)
            return override(req);
        // A request shorter than 8 bytes (unit, function, two words, CRC) or for a unit other than
        // 1 gets no bytes back, which the poller sees as silence.
        if (req.size() < 8 || quint8(req[0]) != 1)
            return {};
        const quint8 fn = quint8(req[1]);
        // Address and quantity are big-endian words at bytes 2-3 and 4-5. For function 5 the
        // second word is the value.
        const int addr = (quint8(req[2]) << 8) | quint8(req[3]);
        const int qty = (quint8(req[4]) << 8) | quint8(req[5]);
        QByteArray r;
        r.append(char(1)).append(char(fn));
        if (fn == 3 || fn == 4) {
            r.append(char(qty * 2));
            for (int i = 0; i < qty; ++i) {
                // The holding register at address a reads 1000 + a and the input register reads
                // 2000 + a. A group starting at 1 (address 0) therefore reads 1000 first.
                const int v = (fn == 3 ? 1000 : 2000) + addr + i;
                r.append(char(v >> 8)).append(char(v & 0xFF));
            }
        } else if (fn == 1 || fn == 2) {
            QVector<quint8> bits;
            // The coil at address a is a % 2; the discrete input is 1 when a is a multiple of 3.
            for (int i = 0; i < qty; ++i)
                bits << quint8(fn == 1 ? (addr + i) % 2 : ((addr + i) % 3 == 0));
            const QByteArray packed = mb::packBits(bits);
            r.append(char(packed.size())).append(packed);
        } else if (fn == 5 || fn == 16) {
            writes << req;
            // A write reply echoes the request's first six bytes: unit, function, address, and
            // quantity or value.
            r = req.left(6);
        }
        // Any other function gets only unit and function back, with a CRC.
        return mb::withCrc(r);
    }
};

// The device sits at address 1 with deviceIndex 5, which write requests must name to be taken.
// valueTrue and valueFalse are different bytes so the 5xxxx write can show which one went out.
// Groups fill slots from 1.
TModBus_dev device(std::initializer_list<TREG_MB> groups)
{
    TModBus_dev d;
    d.name = QStringLiteral("Dev");
    d.address = 1;
    d.deviceIndex = 5;
    d.valueTrue = 0xAA;
    d.valueFalse = 0x55;
    int g = 0;
    for (const TREG_MB& grp : groups)
        d.groups[++g] = grp;
    d.groupCount = g;
    return d;
}

TREG_MB grp(int type, int start, int length, int dataType = 0)
{
    TREG_MB g;
    g.name = QStringLiteral("G");
    g.regType = type;
    g.start = start;
    g.length = length;
    g.dataType = dataType;
    return g;
}

// poller is declared last, so it is destroyed before the line, transport and shared state it
// points at.
struct Rig {
    FakeDevice dev;
    FakeLine line;
    ModbusSharedState shared;
    RtuTransport transport{&line, 1, [] { return false; }};
    QVector<ModbusGroupResult> results;
    QVector<ModbusWriteOutcome> writes;
    std::unique_ptr<ModbusPoller> poller;

    explicit Rig(const TModBus_dev& d, int repeat = 0)
    {
        // Each request on the line is answered with whatever dev returns for it.
        line.respond = [this](const QByteArray& req) { return dev.answer(req); };
        ModbusPoller::Hooks hooks;
        hooks.groupResult = [this](const ModbusGroupResult& r) { results << r; };
        hooks.writeDone = [this](const ModbusWriteOutcome& o) { writes << o; };
        // The sleep hook returns at once, so the poller never waits between attempts.
        hooks.sleep = [](int) {};
        shared.pollingOn = true;
        // The device is placed at index 1 behind an empty entry at 0, with two empty phone-number
        // entries alongside.
        poller = std::make_unique<ModbusPoller>(1, 1, QVector<TModBus_dev>{TModBus_dev{}, d},
                                                QVector<TNomerTelefona>(2), &transport, &shared, hooks);
        // repeat is the number of extra attempts a failed group gets: 2 gives three requests per
        // group, as AFailedGroupIsAskedRepeatCountPlusOneTimesAndReportedOnce counts.
        poller->setRepeatCount(repeat);
    }
};

} // namespace

TEST(ModbusPoller, GroupsOfAnyLengthDecode)
{
    // In order: 300 holding registers, 37 coils, 150 discrete inputs from 11, 2 input registers,
    // and 3 holding registers read as UINT32.
    Rig rig(device({grp(4, 1, 300), grp(0, 1, 37), grp(1, 11, 150), grp(3, 1, 2), grp(4, 5, 3, 2)}));
    rig.poller->pass();
    ASSERT_EQ(rig.results.size(), 5);
    for (const auto& r : rig.results)
        EXPECT_FALSE(r.error) << r.errorText.toStdString();
    // 300 holding registers in three requests of at most 125
    EXPECT_EQ(rig.dev.requests, 3 + 1 + 1 + 1 + 1);
    ASSERT_EQ(rig.results[0].values.size(), 300);
    EXPECT_EQ(rig.results[0].values[0], 1000);
    EXPECT_EQ(rig.results[0].values[299], 1299);
    ASSERT_EQ(rig.results[1].values.size(), 37);
    for (int i = 0; i < 37; ++i)
        EXPECT_EQ(rig.results[1].values[i], i % 2) << i;
    ASSERT_EQ(rig.results[2].values.size(), 150);
    // Start 11 is address 10, so value i is 1 when 10 + i is a multiple of 3. For i = 2 that is
    // 12, giving 1.
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ(rig.results[2].values[i], ((10 + i) % 3 == 0) ? 1 : 0) << i;
    EXPECT_EQ(rig.results[3].values, (QVector<double>{2000, 2001}));
    // UINT32 over three registers: each value takes the register after it; the last one has none
    EXPECT_EQ(rig.results[4].values[0], 1004 + 1005 * 65536.0);
    // Start 5 is address 4, reading 1004 to 1006. Value 0 is low word 1004 plus high word 1005
    // times 65536, and the last value is its own register, 1006.
    EXPECT_EQ(rig.results[4].values[2], 1006);
}

TEST(ModbusPoller, MalformedRepliesAreDeviceErrors)
{
    // A well-formed reply to a read of two holding registers: unit 1, function 3, byte count 4,
    // words 10 and 11. Each case breaks one part of it.
    const QByteArray good = mb::withCrc(QByteArray::fromHex("010304000A000B"));
    QByteArray badCrc = good;
    // Inverting the last CRC byte makes the checksum fail.
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0xFF);
    // Only silence sets linkLost. Only the well-formed exception reply gives an error number; its
    // 131 equals that reply's function byte, 0x83.
    const struct { const char* what; QByteArray reply; bool linkLost; QString errorNumber; } cases[] = {
        {"nothing", QByteArray(), true, {}},
        {"one byte", QByteArray("\x01", 1), false, {}},
        {"bad crc", badCrc, false, {}},
        {"other unit", mb::withCrc(QByteArray::fromHex("020304000A000B")), false, {}},
        {"other function", mb::withCrc(QByteArray::fromHex("010404000A000B")), false, {}},
        {"byte count too small", mb::withCrc(QByteArray::fromHex("010302000A")), false, {}},
        {"byte count past the end", mb::withCrc(QByteArray::fromHex("010308000A000B")), false, {}},
        {"extra byte", mb::withCrc(QByteArray::fromHex("010304000A000B00")), false, {}},
        {"exception", mb::withCrc(QByteArray::fromHex("018302")), false, QStringLiteral("131")},
        {"exception with bad crc", QByteArray::fromHex("0183020000"), false, {}},
        {"garbage", QByteArray(300, '\xFF'), false, {}},
        {"late gateway answer", QByteArray("+++++"), false, {}},
    };
    for (const auto& c : cases) {
        Rig rig(device({grp(4, 1, 2)}));
        rig.poller->pass(); // a good pass first: the values stay as they were
        ASSERT_EQ(rig.results.size(), 1);
        ASSERT_FALSE(rig.results[0].error);
        const QByteArray reply = c.reply;
        // Every request in the second pass gets this case's bytes.
        rig.dev.override = [reply](const QByteArray&) { return reply; };
        rig.poller->pass();
        ASSERT_EQ(rig.results.size(), 2) << c.what;
        const ModbusGroupResult& r = rig.results[1];
        EXPECT_TRUE(r.error) << c.what;
        EXPECT_EQ(r.linkLost, c.linkLost) << c.what;
        EXPECT_EQ(r.errorNumber, c.errorNumber) << c.what;
        // A failed pass leaves the group's values from the earlier good pass in place.
        EXPECT_EQ(r.values, (QVector<double>{1000, 1001})) << c.what;
    }
}

TEST(ModbusPoller, AFailedGroupIsAskedRepeatCountPlusOneTimesAndReportedOnce)
{
    Rig rig(device({grp(4, 1, 10), grp(0, 1, 8)}), 2);
    // With repeat 2 and no answers, each of the two groups is asked three times, six requests in
    // all, yet each reports one result.
    rig.dev.override = [](const QByteArray&) { return QByteArray(); };
    rig.poller->pass();
    EXPECT_EQ(rig.dev.requests, 6);
    ASSERT_EQ(rig.results.size(), 2);
    EXPECT_TRUE(rig.results[0].linkLost);
    EXPECT_TRUE(rig.results[1].linkLost);
}

TEST(ModbusPoller, GroupsOutsideModbusAddressesAreRefused)
{
    // The first group runs from address 65499 to 65598, past the last Modbus address. Both groups
    // come back as errors and nothing goes out on the line.
    Rig rig(device({grp(4, 65500, 100), grp(0, 1, 5000)}));
    rig.poller->pass();
    ASSERT_EQ(rig.results.size(), 2);
    EXPECT_TRUE(rig.results[0].error);
    EXPECT_TRUE(rig.results[1].error);
    EXPECT_EQ(rig.dev.requests, 0);
}

TEST(ModbusPoller, WritesGoOutWithFunctions5And16)
{
    Rig rig(device({grp(4, 1, 2)}));
    ModbusWriteRequest w;
    w.deviceIndex = 5;
    w.regKind = 0;
    w.registerNo = 10;
    w.value = 1;
    // offerWrite puts the request into the shared slot. The pass takes it, and the slot is free
    // once the write is done.
    ASSERT_TRUE(rig.shared.offerWrite(w));
    rig.poller->pass();
    ASSERT_EQ(rig.dev.writes.size(), 1);
    // A coil write for register 10 is function 5 at address 9 with FF00 for on.
    EXPECT_EQ(rig.dev.writes[0].left(6), QByteArray::fromHex("01050009FF00"));
    EXPECT_TRUE(rig.shared.slotFree());
    EXPECT_TRUE(rig.results.isEmpty()); // the write went first, before any group

    // FLOAT32: the two words of the value, low word first
    w.regKind = 4;
    // Register 100 becomes address 0x63. Two registers and 4 data bytes follow, with floatLo 0000
    // sent before floatHi 4010.
    w.registerNo = 100;
    w.dataType = 5;
    w.value = 2.25;
    w.floatLo = 0x0000;
    w.floatHi = 0x4010;
    ASSERT_TRUE(rig.shared.offerWrite(w));
    // executePendingWrite carries out only the slot's write; no group result is added.
    rig.poller->executePendingWrite();
    ASSERT_EQ(rig.dev.writes.size(), 2);
    // The first 11 bytes cover the whole frame before its CRC.
    EXPECT_EQ(rig.dev.writes[1].left(11), QByteArray::fromHex("01100063000204" "0000" "4010").left(11));

    // 5xxxx: the device's value for TRUE
    w.regKind = 5;
    w.dataType = 0;
    w.registerNo = 3;
    w.value = 7;
    ASSERT_TRUE(rig.shared.offerWrite(w));
    rig.poller->executePendingWrite();
    ASSERT_EQ(rig.dev.writes.size(), 3);
    // Bytes 7 and 8 are the first data word of a function 16 frame. Value 7 sends the device's
    // valueTrue, 0x00AA.
    EXPECT_EQ(rig.dev.writes[2].mid(7, 2), QByteArray::fromHex("00AA"));

    // a value outside the data type is refused, nothing is sent
    w.regKind = 4;
    w.dataType = 1;
    // 40000 is above the INT16 range, so the write is reported as not ok and the device receives
    // nothing.
    w.value = 40000;
    ASSERT_TRUE(rig.shared.offerWrite(w));
    rig.poller->executePendingWrite();
    EXPECT_EQ(rig.dev.writes.size(), 3);
    ASSERT_EQ(rig.writes.size(), 4);
    EXPECT_FALSE(rig.writes[3].ok());
    EXPECT_TRUE(rig.writes[0].ok() && rig.writes[1].ok() && rig.writes[2].ok());

    // a write for a device of another thread is left alone
    w.deviceIndex = 6;
    ASSERT_TRUE(rig.shared.offerWrite(w));
    // The poller takes writes for deviceIndex 5 only. A write naming 6 stays in the slot, and this
    // pass polls the group as usual.
    rig.poller->pass();
    EXPECT_FALSE(rig.shared.slotFree());
    EXPECT_EQ(rig.results.size(), 1);
}

TEST(ModbusPoller, DecodesEveryDataType)
{
    const QVector<quint16> regs = {40000, quint16(-1234), 0x5E00, 0xB2D0, 0x32EB, 0xF8A4, 32668, 0x0000, 0x4060};
    EXPECT_EQ(decodeGroupRegisters(0, regs, 1, {})[0], 40000);
    EXPECT_EQ(decodeGroupRegisters(1, regs.mid(1), 1, {})[0], -1234);
    // Two-register types take the low word first: low 0x5E00 and high 0xB2D0 give 0xB2D05E00,
    // 3000000000.
    EXPECT_EQ(decodeGroupRegisters(2, regs.mid(2), 2, {})[0], 3000000000.0);
    // 0xF8A432EB read as INT32 is -123456789.
    EXPECT_EQ(decodeGroupRegisters(3, regs.mid(4), 2, {})[0], -123456789);
    // Data type 4 subtracts 32768, so 32668 gives -100.
    EXPECT_EQ(decodeGroupRegisters(4, regs.mid(6), 1, {})[0], -100);
    // 0x40600000 read as FLOAT32 is 3.5. The fourth argument holds the previous values that a NaN
    // slot keeps.
    EXPECT_EQ(decodeGroupRegisters(5, regs.mid(7), 2, {})[0], 3.5);
    // a NaN pattern keeps the previous value
    EXPECT_EQ(decodeGroupRegisters(5, {0x0000, 0x7FC0}, 2, {12.5, 0})[0], 12.5);
}

TEST(ModbusPoller, TraceLineOfARequest)
{
    QTemporaryDir dir;
    // Traces go to the temporary folder. The folder is reset to empty after the pass and before
    // the file is read.
    setTraceFolder(dir.path());
    TModBus_dev d = device({grp(4, 1, 10)});
    Rig rig(d);
    rig.transport.setTrace(true);
    rig.poller->pass();
    setTraceFolder(QString());
    QStringList lines;
    // Thread1.txt holds one line for the request and one for the reply.
    ASSERT_TRUE(kvx::readTextLines(dir.filePath(QStringLiteral("Thread1.txt")), lines));
    ASSERT_EQ(lines.size(), 2);
    // The request reads ten registers from address 0 and ends in CRC C5 CD. The reply starts with
    // byte count 0x14, which is 20, then the word 0x03E8, which is 1000.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" -> 01 03 00 00 00 0A C5 CD "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral(" <- 01 03 14 03 E8 ")));
}

// A group whose first attempt got no answer and whose repeat did is good:
// what the first attempt failed with is not the group's.
TEST(ModbusPoller, AGroupAnsweredOnItsRepeatIsGood)
{
    // With repeat 1, odd-numbered requests get silence and even ones a normal answer. Each group
    // fails once and then succeeds: four requests and two clean results.
    Rig rig(device({grp(4, 1, 2), grp(0, 1, 8)}), 1);
    FakeDevice normal;
    int asked = 0;
    rig.dev.override = [&](const QByteArray& req) { return ++asked % 2 == 1 ? QByteArray() : normal.answer(req); };
    rig.poller->pass();
    // A success on the repeat clears what the first attempt failed with: no error, no linkLost, no
    // text.
    EXPECT_EQ(rig.dev.requests, 4);
    ASSERT_EQ(rig.results.size(), 2);
    for (const ModbusGroupResult& r : std::as_const(rig.results)) {
        SCOPED_TRACE(r.group);
        EXPECT_FALSE(r.error) << r.errorText.toStdString();
        EXPECT_FALSE(r.linkLost);
        EXPECT_TRUE(r.errorText.isEmpty());
    }
    EXPECT_EQ(rig.results[0].values, (QVector<double>{1000, 1001}));
}

// Over a serial line a write that got no answer is sent once more (the
// request may have been lost on the line), and what came back decides
// its outcome: nothing at all is "нет ответа", bytes that are no answer
// "ответ искажён", an exception the code's own class.
TEST(ModbusPoller, ASerialWriteIsSentAgainAndItsOutcomeSaysWhatIsKnown)
{
    using Kind = WriteResult::Kind;
    // sent is the number of requests the device counts for one write.
    struct Case {
        const char* what;
        std::function<QByteArray(const QByteArray&)> reply;
        int sent;
        Kind kind;
        const char* words;
    };
    // Silence and a garbled answer are sent twice and stay Unknown. An exception reply is not sent
    // again: code 2 is Failed and code 5 Unknown. The garbled answer is the request's first three
    // bytes plus two more, with no valid CRC.
    const Case cases[] = {
        {"no answer", [](const QByteArray&) { return QByteArray(); }, 2, Kind::Unknown, "нет ответа"},
        {"a garbled answer", [](const QByteArray& q) { return q.left(3) + QByteArray("\x01\x02", 2); }, 2, Kind::Unknown,
         "ответ искажён"},
        {"exception 2", [](const QByteArray& q) { return mb::withCrc(QByteArray(1, q[0]) + char(quint8(q[1]) | 0x80) + char(2)); },
         1, Kind::Failed, "устройство ответило кодом 2: недопустимый адрес"},
        {"exception 5", [](const QByteArray& q) { return mb::withCrc(QByteArray(1, q[0]) + char(quint8(q[1]) | 0x80) + char(5)); },
         1, Kind::Unknown, "устройство ответило кодом 5: команда принята и выполняется"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(device({grp(4, 1, 2)}));
        rig.dev.override = c.reply;
        ModbusWriteRequest w;
        w.deviceIndex = 5;
        w.regKind = 0;
        w.registerNo = 10;
        w.value = 1;
        ASSERT_TRUE(rig.shared.offerWrite(w));
        rig.poller->executePendingWrite();
        // Only a write that got no valid answer goes out a second time.
        EXPECT_EQ(rig.dev.requests, c.sent);
        ASSERT_EQ(rig.writes.size(), 1);
        EXPECT_EQ(rig.writes[0].kind, c.kind);
        // The outcome's text starts with the case's words.
        EXPECT_TRUE(rig.writes[0].text.startsWith(QString::fromUtf8(c.words))) << rig.writes[0].text.toStdString();
    }
}

// An exception reply to a write, by its code: certainly not done (the
// function, address or value refused, the device busy and the request not
// processed, no gateway path), or possibly done; the same judgement for
// the Modbus window's devices and the old-path lines.
TEST(ModbusPoller, AnExceptionReplySaysWhetherTheWriteWasDone)
{
    using Kind = WriteResult::Kind;
    // Codes 1, 2, 3, 6 and 10 make the write Failed. Every other code here, including 0 and 255,
    // leaves it Unknown.
    const struct {
        int code;
        Kind kind;
    } cases[] = {{1, Kind::Failed},  {2, Kind::Failed},   {3, Kind::Failed},  {4, Kind::Unknown},
                 {5, Kind::Unknown}, {6, Kind::Failed},   {7, Kind::Unknown}, {8, Kind::Unknown},
                 {10, Kind::Failed}, {11, Kind::Unknown}, {0, Kind::Unknown}, {255, Kind::Unknown}};
    for (const auto& c : cases) {
        ModbusExchange ex;
        // Only the sent flag and the exception reply are filled in, so the judgement rests on the
        // exception code alone.
        ex.sent = true;
        ex.reply.status = kvx::modbus::ReplyStatus::Exception;
        ex.reply.exceptionCode = quint8(c.code);
        const WriteFailure f = judgeFailedWrite(ex, true);
        EXPECT_EQ(int(f.kind), int(c.kind)) << "code " << c.code;
        EXPECT_TRUE(f.text.startsWith(QStringLiteral("устройство ответило кодом %1: ").arg(c.code))) << c.code;
    }
}
