// The slave's request handler, RTU request assembly and MBAP cutting, over
// bytes alone.
#include "ModbusFrame.h"
#include "ModbusSlaveCodec.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <vector>

using namespace kvx::modbus;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
std::string show(const QByteArray& b) { return b.toHex(' ').toStdString(); }

struct Images {
    std::vector<quint8> coils = std::vector<quint8>(65536, 0);
    std::vector<quint8> inputs = std::vector<quint8>(65536, 0);
    std::vector<qint32> regs = std::vector<qint32>(65536, 0);
    SlaveImageView view() { return {coils, inputs, regs}; }
    bool operator==(const Images&) const = default;
};

} // namespace

TEST(SlaveRequest, ParseGivesUnitFunctionStartAndValue)
{
    SlaveRequest r;
    ASSERT_TRUE(ParseModbusRequest(hex("11 06 00 0A FF FE"), r));
    EXPECT_EQ(r.unit, 0x11);
    EXPECT_EQ(r.function, 6);
    EXPECT_EQ(r.start, 10);
    EXPECT_EQ(r.value, 0xFFFE);
    EXPECT_FALSE(ParseModbusRequest(hex("11 06 00 0A FF"), r));
}

TEST(SlaveReply, ReadsServeTheImages)
{
    Images im;
    for (int i = 0; i < 10; ++i)
        im.coils[size_t(i)] = (i % 3 == 0) ? 1 : 0;   // 0, 3, 6, 9 on
    im.inputs[5] = 1;
    im.regs[100] = 70000;      // only the low 16 bits go out
    im.regs[101] = -2;
    im.regs[65535] = 0x1234;
    struct Case { const char* request; const char* reply; };
    const Case cases[] = {
        {"01 01 00 00 00 08", "01 01 49"},              // 8 coils: byte count 1
        {"01 01 00 00 00 0A", "01 02 49 02"},           // 10 coils: byte count 2
        {"01 02 00 05 00 01", "02 01 01"},
        {"01 03 00 64 00 03", "03 06 11 70 FF FE 00 00"},
        {"01 04 00 64 00 01", "04 02 11 70"},           // function 4 reads the same image
        {"01 03 FF FF 00 01", "03 02 12 34"},           // the last register
    };
    for (const Case& c : cases) {
        const SlaveReply r = BuildModbusReply(hex(c.request), im.view());
        EXPECT_EQ(show(r.pdu), show(hex(c.reply))) << c.request;
        EXPECT_EQ(r.exception, 0);
        EXPECT_EQ(r.written, SlaveWrite::None);
    }
    EXPECT_EQ(BuildModbusReply(hex("01 01 00 00 07 D0"), im.view()).pdu.size(), 2 + 250) << "2000 bits";
    EXPECT_EQ(BuildModbusReply(hex("01 03 00 00 00 7D"), im.view()).pdu.size(), 2 + 250) << "125 registers";
}

TEST(SlaveReply, WritesChangeTheImagesAndEcho)
{
    Images im;
    SlaveReply r = BuildModbusReply(hex("01 05 00 07 FF 00"), im.view());
    EXPECT_EQ(show(r.pdu), show(hex("05 00 07 FF 00")));
    EXPECT_EQ(im.coils[7], 1);
    EXPECT_EQ(r.written, SlaveWrite::Coil);
    EXPECT_EQ(r.start, 7);
    r = BuildModbusReply(hex("01 05 00 07 00 00"), im.view());
    EXPECT_EQ(im.coils[7], 0);

    r = BuildModbusReply(hex("01 06 00 0A FF FE"), im.view());
    EXPECT_EQ(show(r.pdu), show(hex("06 00 0A FF FE")));
    EXPECT_EQ(im.regs[10], 0xFFFE);
    EXPECT_EQ(r.written, SlaveWrite::SingleRegister);

    r = BuildModbusReply(hex("01 10 00 14 00 02 04 00 00 41 48"), im.view());
    EXPECT_EQ(show(r.pdu), show(hex("10 00 14 00 02")));
    EXPECT_EQ(im.regs[20], 0);
    EXPECT_EQ(im.regs[21], 0x4148);
    EXPECT_EQ(r.written, SlaveWrite::Registers);
    EXPECT_EQ(r.start, 20);
    EXPECT_EQ(r.count, 2);
}

// Each bad request gets the standard's exception and changes nothing.
TEST(SlaveReply, MalformedRequestsGetTheirExceptionAndChangeNothing)
{
    struct Case { const char* request; quint8 code; };
    const Case cases[] = {
        {"01 07", IllegalFunction},                                  // unknown function
        {"01 0F 00 00 00 08 01 FF", IllegalFunction},                // 15 is not served
        {"01 2B 0E 01 00", IllegalFunction},
        {"01 83 00 00 00 01", IllegalFunction},
        {"01 0F", IllegalFunction},                                  // function first, before any length
        {"01 03 00 00 00 00", IllegalDataValue},                     // quantity 0
        {"01 03 00 00 00 7E", IllegalDataValue},                     // 126 registers
        {"01 04 FF FF 00 7E", IllegalDataValue},                     // quantity checked before address
        {"01 01 00 00 07 D1", IllegalDataValue},                     // 2001 bits
        {"01 02 00 00 00 00", IllegalDataValue},
        {"01 03 00 00 00", IllegalDataValue},                        // truncated
        {"01 03 00 00 00 01 00", IllegalDataValue},                  // a byte too many
        {"01 05 00 01 12 34", IllegalDataValue},                     // coil value other than FF00/0000
        {"01 05 00 01 00 FF", IllegalDataValue},
        {"01 10 00 00 00 00 00", IllegalDataValue},                  // quantity 0
        {"01 10 00 00 00 7C F8", IllegalDataValue},                  // 124 registers
        {"01 10 00 00 00 02 03 00 01 00", IllegalDataValue},         // byte count not 2 x quantity
        {"01 10 00 00 00 02 04 00 01 00", IllegalDataValue},         // fewer data bytes than counted
        {"01 10 00 00 00 01 02 00 01 00", IllegalDataValue},         // more
        {"01 10 00 00", IllegalDataValue},
        {"01 03 FF FF 00 02", IllegalDataAddress},                   // past 65535
        {"01 01 FF F9 00 08", IllegalDataAddress},
        {"01 02 FF 00 01 01", IllegalDataAddress},
        {"01 10 FF FF 00 02 04 00 01 00 02", IllegalDataAddress},
    };
    for (const Case& c : cases) {
        Images im;
        im.regs[0] = 5;
        im.coils[1] = 1;
        const Images before = im;
        const QByteArray req = hex(c.request);
        const SlaveReply r = BuildModbusReply(req, im.view());
        EXPECT_EQ(r.exception, c.code) << c.request;
        ASSERT_EQ(r.pdu.size(), 2) << c.request;
        EXPECT_EQ(quint8(r.pdu[0]), quint8(req[1]) | 0x80) << c.request;
        EXPECT_EQ(quint8(r.pdu[1]), c.code) << c.request;
        EXPECT_EQ(r.written, SlaveWrite::None) << c.request;
        EXPECT_TRUE(im == before) << c.request;
    }
    Images im;
    EXPECT_TRUE(BuildModbusReply(hex("01"), im.view()).pdu.isEmpty());
    EXPECT_EQ(BuildModbusReply(hex("01 03 FF FF 00 01"), im.view()).exception, 0) << "start + quantity = 65536 fits";
}

// ---- RTU assembly ---------------------------------------------------------

namespace {
QByteArray rtu(const char* text) { return withCrc(hex(text)); }
QByteArray noCrc(const QByteArray& frame) { return frame.first(frame.size() - 2); }
// What `a` gives for `stream` fed in pieces of `chunk` bytes, all at one time.
QList<QByteArray> feedInPieces(RtuRequestAssembler& a, const QByteArray& stream, int chunk)
{
    QList<QByteArray> got;
    for (qsizetype i = 0; i < stream.size(); i += chunk)
        got += a.feed(QByteArrayView(stream).sliced(i, qMin<qsizetype>(chunk, stream.size() - i)), 0);
    return got;
}
} // namespace

TEST(RtuAssembly, RequestsCutByFunctionAndByteCount)
{
    RtuRequestAssembler a(1);
    const QByteArray read = rtu("01 03 00 00 00 0A");
    // A function 16 frame of 9 + 60 bytes, longer than 40.
    QByteArray big = hex("01 10 00 00 00 1E 3C");
    for (int i = 0; i < 60; ++i)
        big.append(char(i));
    big = withCrc(big);
    const QByteArray fifteen = rtu("01 0F 00 00 00 0A 02 FF 03");
    const QByteArray unknown = rtu("01 2B 0E 01 00");
    const QByteArray stream = read + big + fifteen + unknown + read;

    // Whole, and one byte at a time: the same requests, handed over when
    // the line falls silent after them, never at their last byte.
    for (int chunk : {int(stream.size()), 1, 3, 7}) {
        RtuRequestAssembler asmb(1);
        QList<QByteArray> got = feedInPieces(asmb, stream, chunk);
        EXPECT_TRUE(got.isEmpty()) << chunk;
        got += asmb.silence(asmb.frameGapUs());
        ASSERT_EQ(got.size(), 5) << chunk;
        EXPECT_EQ(got[0], noCrc(read));
        EXPECT_EQ(got[1], noCrc(big));
        EXPECT_EQ(got[2], noCrc(fifteen));
        EXPECT_EQ(got[3], noCrc(unknown));
        EXPECT_EQ(got[4], noCrc(read));
        EXPECT_TRUE(asmb.pending().isEmpty());
        EXPECT_EQ(asmb.counters().skippedBytes, 0u);
    }
}

TEST(RtuAssembly, GarbageBadCrcAndOtherUnitsAreSkipped)
{
    const QByteArray good = rtu("01 03 00 00 00 02");
    QByteArray badCrc = good;
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x55);
    const QByteArray other = rtu("05 03 00 00 00 02");
    const QByteArray truncated = hex("01 03 00 00");
    const QByteArray truncated16 = hex("01 10 00 00 00 40 80 00 01");  // announces 128 data bytes
    struct Case { const char* name; QByteArray before; };
    const Case cases[] = {
        {"garbage before", hex("FF 13 77")},
        {"bad crc", badCrc},
        {"truncated", truncated},
        {"truncated long", truncated16},
        {"unknown function without a crc", hex("01 41 42 43")},
    };
    // The master's next try comes after its time-out, past the longest
    // pause inside a frame.
    const qint64 retry = 1000 + RtuRequestAssembler::MaxPieceGapUs + 100000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // After a silence the request is given at the silence after it,
        // unless a frame begun in those bytes may still hold it (they are no
        // frame: one may have begun at any of them); then it is dropped,
        // never given later, and the master's next try is given.
        RtuRequestAssembler a(1);
        QList<QByteArray> got = a.feed(c.before, 1000);
        got += a.feed(good, 1000 + a.frameGapUs());
        got += a.silence(1000 + 2 * a.frameGapUs());
        EXPECT_LE(got.size(), 1);
        got.clear();
        got += a.feed(good, retry);
        EXPECT_TRUE(got.isEmpty());
        got += a.silence(retry + a.frameGapUs());
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0], noCrc(good));
        EXPECT_TRUE(a.pending().isEmpty());
        EXPECT_GT(a.counters().skippedBytes, 0u);
        // Run on from those bytes without a pause it begins no frame (it
        // cannot be told from bytes inside another frame); the master's next
        // try is given.
        RtuRequestAssembler b(1);
        got = b.feed(c.before, 1000);
        got += b.feed(good, 1100);
        got += b.silence(1100 + b.frameGapUs());
        EXPECT_TRUE(got.isEmpty());
        got += b.feed(good, retry);
        got += b.silence(retry + b.frameGapUs());
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0], noCrc(good));
        EXPECT_TRUE(b.pending().isEmpty());
    }
    {
        RtuRequestAssembler a(1);
        QList<QByteArray> got = a.feed(other + good, 0);
        got += a.silence(a.frameGapUs());
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0], noCrc(good));
        EXPECT_EQ(a.counters().foreignFrames, 1u);
    }
    RtuRequestAssembler a(1);
    EXPECT_TRUE(a.feed(badCrc, 0).isEmpty());
    EXPECT_TRUE(a.silence(a.frameGapUs()).isEmpty());
    QList<QByteArray> next = a.feed(good, retry);
    next += a.silence(retry + a.frameGapUs());
    EXPECT_EQ(next.size(), 1);
    EXPECT_EQ(a.counters().badCrc, 1u);
    // Broadcasts are given to the caller, which decides.
    RtuRequestAssembler b(1);
    QList<QByteArray> got = b.feed(rtu("00 06 00 01 00 05"), 0);
    got += b.silence(b.frameGapUs());
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(quint8(got[0][0]), 0);
}

TEST(RtuAssembly, FixedSeedRandomBytesThenAGoodRequest)
{
    QRandomGenerator rng(2024);
    const QByteArray good = rtu("07 03 00 10 00 04");
    for (int round = 0; round < 200; ++round) {
        QByteArray noise(int(rng.bounded(1, 400)), '\0');
        for (char& ch : noise)
            ch = char(rng.bounded(256));
        RtuRequestAssembler a(7);
        a.feed(noise, 0);
        EXPECT_LE(a.pending().size(), RtuRequestAssembler::MaxFrame);
        // Whatever the noise left behind, the requests after a silence are
        // given at the silence after them or not at all (a frame begun in the
        // noise may hold them), and the master's next tries after its
        // time-out are given.
        QList<QByteArray> got = a.feed(good + good, a.frameGapUs() + 1);
        EXPECT_TRUE(got.isEmpty());
        got += a.silence(2 * a.frameGapUs() + 1);
        EXPECT_TRUE(got.isEmpty() || got.size() == 2) << round;
        const qint64 retry = RtuRequestAssembler::MaxPieceGapUs + 100000;
        got = a.feed(good + good, retry);
        got += a.silence(retry + a.frameGapUs());
        EXPECT_EQ(got.size(), 2) << round;
        EXPECT_TRUE(a.pending().isEmpty()) << round;
    }
}

// Frames of other units on a shared line, whose data hold what would read
// as a request for unit 0x11 (or a broadcast) when taken from the wrong
// byte: each is skipped whole, in whatever pieces it arrives.
TEST(RtuAssembly, OtherUnitsFramesAreFollowedAndNeverTakenForRequests)
{
    const QByteArray forUs = rtu("11 03 00 00 00 01");
    const QByteArray broadcastWrite = rtu("00 06 00 14 FF FE");
    const QByteArray chanceCrc = rtu("11 29");   // a request of no known layout whose CRC holds
    auto withData = [](const char* head, const QByteArray& data) { return withCrc(hex(head) + data); };
    struct Case { const char* name; QByteArray frame; };
    const Case cases[] = {
        {"read request", rtu("05 03 00 00 00 0A")},
        {"read reply holding a request", withData("05 03 10", forUs + forUs)},
        {"read reply holding a chance CRC", withData("05 03 04", chanceCrc)},
        {"coils reply holding a broadcast", withData("05 01 08", broadcastWrite)},
        {"write request holding a request", withData("05 10 00 00 00 04 08", forUs)},
        {"write request holding a broadcast", withData("05 10 00 00 00 04 08", broadcastWrite)},
        {"write reply", rtu("05 10 00 00 00 04")},
        {"write coils request", withData("05 0F 00 00 00 40 08", forUs)},
        {"single register", rtu("05 06 00 11 00 03")},
        {"exception reply", rtu("05 83 02")},
        {"read/write registers", withData("05 17 00 00 00 01 00 10 00 04 08", forUs)},
        {"read/write reply", withData("05 17 08", forUs)},
        {"server id reply", withData("05 11 08", forUs)},
        {"read device identification", rtu("05 2B 0E 01 00")},
    };
    QByteArray stream;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken whole, at the latest when the line has been quiet for longer
        // than a frame pauses (a longer frame of the same start may still
        // come until then).
        RtuRequestAssembler a(0x11);
        EXPECT_TRUE(a.feed(c.frame, 0).isEmpty());
        EXPECT_TRUE(a.silence(a.frameGapUs()).isEmpty());
        EXPECT_TRUE(a.silence(RtuRequestAssembler::MaxPieceGapUs).isEmpty());
        EXPECT_EQ(a.counters().foreignFrames, 1u);
        EXPECT_EQ(a.counters().skippedBytes, 0u);
        EXPECT_TRUE(a.pending().isEmpty());
        stream += c.frame;
    }
    // All of them back to back, then a request for this unit: only that one,
    // at the silence after it, unless a frame read from the bytes before it
    // (a write's reply read as a write) may still hold it; the master's next
    // try after its time-out is given.
    stream += forUs;
    for (int chunk : {int(stream.size()), 1, 2, 5, 13}) {
        RtuRequestAssembler a(0x11);
        QList<QByteArray> got = feedInPieces(a, stream, chunk);
        got += a.silence(a.frameGapUs());
        ASSERT_LE(got.size(), 1) << chunk;
        const quint64 dropped = got.isEmpty() ? quint64(forUs.size()) : 0;
        const qint64 retry = RtuRequestAssembler::MaxPieceGapUs + 100000;
        got += a.feed(forUs, retry);
        got += a.silence(retry + a.frameGapUs());
        ASSERT_GE(got.size(), 1) << chunk;
        for (const QByteArray& adu : got)
            EXPECT_EQ(adu, noCrc(forUs));
        EXPECT_EQ(a.counters().foreignFrames, quint64(std::size(cases)));
        EXPECT_EQ(a.counters().skippedBytes, dropped);
    }
}

// A long stream of other units' traffic, requests and replies with random
// addresses, functions and data, among which the requests for this unit are
// exactly the ones given.
TEST(RtuAssembly, FixedSeedForeignTrafficGivesOnlyThisUnitsRequests)
{
    constexpr quint8 unit = 0x11;
    QRandomGenerator rng(43);
    auto randomBytes = [&](int n) {
        QByteArray b(n, '\0');
        for (char& c : b)
            c = char(rng.bounded(256));
        return b;
    };
    auto be = [](int v) { return QByteArray(1, char(v >> 8)) + char(v & 0xFF); };
    QByteArray stream;
    QList<QByteArray> ours;
    for (int pair = 0; pair < 20000; ++pair) {
        quint8 other = quint8(rng.bounded(1, 248));
        if (other == unit)
            other = 5;
        const QByteArray u(1, char(other));
        switch (rng.bounded(5)) {
        case 0: {   // read registers, and the reply
            const int n = int(rng.bounded(1, 126));
            stream += withCrc(u + '\x03' + be(int(rng.bounded(65536))) + be(n));
            stream += withCrc(u + '\x03' + char(2 * n) + randomBytes(2 * n));
            break;
        }
        case 1: {   // read coils, and the reply
            const int n = int(rng.bounded(1, 2001));
            stream += withCrc(u + '\x01' + be(int(rng.bounded(65536))) + be(n));
            stream += withCrc(u + '\x01' + char((n + 7) / 8) + randomBytes((n + 7) / 8));
            break;
        }
        case 2: {   // write registers, and the reply
            const int n = int(rng.bounded(1, 124));
            const QByteArray head = u + '\x10' + be(int(rng.bounded(65536))) + be(n);
            stream += withCrc(head + char(2 * n) + randomBytes(2 * n));
            stream += withCrc(head);
            break;
        }
        case 3: {   // write one register: the reply echoes it
            const QByteArray f = withCrc(u + '\x06' + randomBytes(4));
            stream += f + f;
            break;
        }
        default:    // a read answered with an exception
            stream += withCrc(u + '\x04' + randomBytes(4));
            stream += withCrc(u + '\x84' + '\x02');
            break;
        }
        // The traffic goes on past the last request for more than a
        // frame's length: until then a frame read from the bytes before it
        // (a request read as a reply) might still hold it.
        if (pair % 1000 == 999 && pair < 19999) {
            ours << withCrc(QByteArray(1, char(unit)) + '\x03' + be(pair) + be(2));
            stream += ours.back();
        }
    }
    RtuRequestAssembler a(unit);
    QList<QByteArray> got;
    for (qsizetype i = 0; i < stream.size();) {
        const qsizetype n = qMin<qsizetype>(rng.bounded(1, 300), stream.size() - i);
        got += a.feed(QByteArrayView(stream).sliced(i, n), 0);
        i += n;
    }
    got += a.silence(a.frameGapUs());
    // Once the line has been quiet past any frame's pause, nothing is kept.
    got += a.silence(RtuRequestAssembler::MaxPieceGapUs);
    EXPECT_TRUE(a.pending().isEmpty());
    ASSERT_EQ(got.size(), ours.size());
    for (qsizetype i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], noCrc(ours[i]));
    EXPECT_EQ(a.counters().foreignFrames, 40000u) << a.counters().skippedBytes << " skipped, "
                                                   << a.counters().undecided << " undecided";
    EXPECT_EQ(a.counters().undecided, 0u);
    EXPECT_EQ(a.counters().skippedBytes, 0u);
}

// The framing rule, fed the exact arrival times of the pieces (9,600 baud:
// the gap is 4,011 us unless a row says otherwise): a frame begins after a
// silence or after a whole frame; a silence ends a frame only where a whole
// frame follows it, else the paused frame goes on and its CRC decides; bytes
// that ran on from something that is no frame begin nothing. `at` is when the
// first request came out (-1: none).
TEST(RtuAssembly, FramesBeginAfterASilenceOrAWholeFrame)
{
    const QByteArray read = rtu("01 03 00 64 00 01");          // ... C5 D5
    const QByteArray read2 = rtu("01 03 00 0A 00 02");
    // A write whose second piece reads as the start of another unit's long
    // write (05 10 ...): the request waits for the line to fall silent.
    const QByteArray write = rtu("01 10 00 02 00 03 06 05 10 00 00 FF 00");
    // Another unit's frame that lost its last byte, 01: our read's first
    // byte would complete it.
    const QByteArray foreign = rtu("02 03 00 00 00 5E");
    ASSERT_EQ(quint8(foreign.back()), 0x01);
    const QByteArray shortByOne = foreign.first(7);
    // Another unit's write whose data hold a whole write for us (register
    // 100 := 4242), cut right after it, or with one data byte damaged.
    const QByteArray hidden = rtu("01 06 00 64 10 92");
    const QByteArray carrier = withCrc(hex("02 10 00 00 00 08 10 00 00") + hidden + hex("56 78 9A BC 00 00"));
    QByteArray damaged = carrier;
    damaged[22] = char(damaged[22] ^ 0x01);
    const QByteArray otherRead = rtu("03 03 00 00 00 02");
    QByteArray badCrc = read;
    badCrc[7] = char(badCrc[7] ^ 0x40);
    // Other units' whole frames whose first 8 bytes are also a whole frame
    // of the other kind (a read request; a write's reply), the write to us
    // right after those 8 bytes.
    const QByteArray replyReadAsRequest = withCrc(withCrc(hex("02 03 10 00 00 00")) + hidden + hex("AA BB CC"));
    ASSERT_EQ(replyReadAsRequest.size(), 5 + 0x10);
    QByteArray writeReadAsReply;
    for (int start = 0; start < 65536 && writeReadAsReply.isEmpty(); ++start) {
        const QByteArray head = withCrc(hex("02 10") + char(start >> 8) + char(start) + hex("00 08"));
        const int count = quint8(head[6]);  // the reply's CRC is the write's byte count
        if (count >= 9 + 4 && count <= 40)
            writeReadAsReply = withCrc(head + hidden + QByteArray(count - 9, '\x33'));
    }
    ASSERT_EQ(writeReadAsReply.size(), 9 + quint8(writeReadAsReply[6]));
    // Another unit's write whose data from the 8th byte on read as the head
    // of a long write (05 10 ... F6: 255 bytes).
    const QByteArray longHeadInside = withCrc(hex("02 10 00 00 00 04 08 05 10 00 00 00 7B F6 33"));
    const QByteArray write6 = rtu("01 06 00 01 00 64");
    EXPECT_EQ(write6.sliced(6), hex("D9 E1"));
    // Another unit's reply, a frame's head of no known length inside it
    // after the 5th byte (1B 5D).
    const QByteArray reply2 = rtu("22 03 06 11 22 1B 5D 33 44");
    // Another unit's FC2 reply whose last 3 bytes come apart, and our write
    // to register 300.
    const QByteArray fc2Reply = hex("6b 02 0b 47 d5 11 03 01 e0 00 02 c6 91 34 73 18");
    ASSERT_TRUE(ModbusCheckCrc(fc2Reply));
    const QByteArray write300 = rtu("01 06 01 2C 00 07");
    // Another unit's read reply whose data hold our write to register 1.
    const QByteArray carrier2 = withCrc(hex("05 03 10 11 22 33 44") + write6 + hex("55 66 77 88"));
    ASSERT_EQ(carrier2.size(), 21);

    struct Step {
        QByteArray bytes;   // empty: the line found silent
        qint64 us;
    };
    struct Row {
        const char* name;
        QList<Step> steps;
        QList<QByteArray> want;
        qint64 at;
        int baud = 9600;
    };
    const Row rows[] = {
        {"a request in one piece: at the silence after it", {{read, 0}}, {read}, 4011},
        {"two requests back to back", {{read + read2, 0}}, {read, read2}, 4011},
        {"in 2 pieces 8 ms apart", {{read.first(3), 0}, {read.sliced(3), 8000}}, {read}, 12011},
        {"in 3 pieces 16 ms apart: the last (C5 D5) may begin a frame until the line is silent",
         {{read.first(3), 0}, {read.sliced(3, 3), 16000}, {read.sliced(6), 32000}, {{}, 36010}, {{}, 36011}},
         {read}, 36011},
        {"in 2 pieces 100 ms apart", {{read.first(4), 0}, {read.sliced(4), 100000}, {{}, 104011}}, {read}, 104011},
        {"a write whose second piece begins like a frame",
         {{write.first(7), 0}, {write.sliced(7), 8000}, {{}, 12011}}, {write}, 12011},
        {"a frame one byte short, ours 3.5 characters + 1 ms later", {{shortByOne, 0}, {read, 5011}}, {read}, 9022},
        {"the same, 3.5 characters later", {{shortByOne, 0}, {read, 4011}}, {read}, 8022},
        {"the same, 3.5 characters + 1 ms later at 19,200 baud", {{shortByOne, 0}, {read, 3006}}, {read}, 5012, 19200},
        {"the same, within 3.5 characters: the byte is the other frame's; the next try is ours",
         {{shortByOne, 0}, {read, 4010}, {read, 60000}}, {read}, 64011},
        {"a frame cut short, paused, then ours", {{hex("02 03 04 00 01"), 0}, {read, 50000}}, {read}, 54011},
        {"ours in pieces after a paused frame that ours would complete",
         {{shortByOne, 0}, {read.first(3), 10000}, {read.sliced(3), 18000}}, {read}, 22011},
        {"another unit's write holding one to us, cut after it",
         {{carrier.first(17), 0}, {{}, 4011}, {otherRead, 30000}, {read, 60000}}, {read}, 64011},
        // Bytes that are no frame: a frame may have begun at any of them and
        // may still hold what follows; the master's next try after its
        // time-out is given.
        {"the same whole with one data byte damaged; the next try",
         {{damaged, 0}, {{}, 4011}, {read, 60000}, {{}, 64011}, {read, 300000}}, {read}, 304011},
        {"the same in pieces within 3.5 characters", {{damaged.first(9), 0}, {damaged.sliced(9), 3000}}, {}, -1},
        // FF 13 may be a frame of a function of no layout known here, paused:
        // the try after it is decided at the silence after it.
        {"garbage and ours without a pause; the next try",
         {{hex("FF 13 77") + read, 0}, {read, 30000}, {{}, 34011}, {read, 300000}}, {read}, 304011},
        {"ours with a bad CRC; the next try", {{badCrc, 0}, {read, 30000}}, {read}, 34011},
        {"another unit's request and reply, then ours, all without a pause",
         {{otherRead + rtu("03 03 04 00 01 00 02") + read, 0}}, {read}, 4011},
        // A frame that began after a silence is decided at the latest at
        // the next silence: bytes that go on without a pause and complete an
        // enclosing frame make it data.
        {"another unit's write in 2 pieces 8 ms apart, the pause right before the write to us it holds",
         {{carrier.first(9), 0}, {carrier.sliced(9), 8000}, {{}, 12011}, {read, 60000}}, {read}, 64011},
        {"the same 16 ms apart", {{carrier.first(9), 0}, {carrier.sliced(9), 16000}, {{}, 20011}, {read, 60000}},
         {read}, 64011},
        {"the same 4 ms apart at 19,200 baud",
         {{carrier.first(9), 0}, {carrier.sliced(9), 4000}, {{}, 6006}, {read, 60000}}, {read}, 62006, 19200},
        {"the same, its second piece read in two without a pause",
         {{carrier.first(9), 0}, {carrier.sliced(9, 8), 8000}, {carrier.sliced(17), 9000}, {{}, 13011}, {read, 60000}},
         {read}, 64011},
        // A write to us with a silence on both sides inside another unit's
        // frame: at the silence after it, the frame begun before may still
        // hold it (it does): never given.
        {"a write to us with a silence on both sides inside another unit's frame",
         {{carrier.first(9), 0}, {hidden, 8000}, {carrier.sliced(17), 16000}, {{}, 20011}, {read, 60000}},
         {read}, 64011},
        {"another unit's reply whose first 8 bytes read as a request, a write to us after them",
         {{replyReadAsRequest, 0}, {{}, 4011}, {read, 60000}}, {read}, 64011},
        {"the same in two reads without a pause",
         {{replyReadAsRequest.first(12), 0}, {replyReadAsRequest.sliced(12), 1000}, {{}, 5011}, {read, 60000}},
         {read}, 64011},
        {"another unit's write whose first 8 bytes read as its reply, a write to us after them",
         {{writeReadAsReply, 0}, {{}, 4011}, {read, 60000}}, {read}, 64011},
        // A reply of 21 bytes read from there would still hold ours: not
        // given; the next try, once the bytes show that reply broken, is.
        {"another unit's read whose address could be a reply's byte count, then ours without a pause; the next try",
         {{rtu("03 03 10 00 00 02") + read, 0}, {{}, 4011}, {read, 60000}}, {read}, 64011},
        // No decision waits past the next silence that a whole frame
        // follows.
        {"another unit's frame in 2 pieces, the second a long frame's head, one byte glued, then ours",
         {{longHeadInside.first(7), 0}, {longHeadInside.sliced(7) + hex("00"), 8000}, {{}, 12011},
          {read, 30000}, {{}, 34011}, {read2, 60000}},
         {read, read2}, 34011},
        {"the same with ours run on from the glued byte (the pause before it lost): the next try after a silence",
         {{longHeadInside.first(7), 0}, {longHeadInside.sliced(7) + hex("00") + read, 8000}, {{}, 12011},
          {read, 60000}, {{}, 64011}},
         {read}, 64011},
        {"the same without the glued byte",
         {{longHeadInside.first(7), 0}, {longHeadInside.sliced(7), 8000}, {{}, 12011}, {read, 30000}, {{}, 34011},
          {read2, 60000}},
         {read, read2}, 34011},
        // A request in pieces whose later pieces read as frame heads (00 01:
        // a broadcast read of coils) is given at the silence after its last
        // piece.
        {"a read in 3 pieces 8 ms apart", {{read.first(4), 0}, {read.sliced(4, 2), 8000}, {read.sliced(6), 16000},
                                           {{}, 20011}}, {read}, 20011},
        {"a write in 3 pieces 8 ms apart", {{write6.first(2), 0}, {write6.sliced(2, 3), 8000}, {write6.sliced(5), 16000},
                                            {{}, 20011}}, {write6}, 20011},
        // Ours glued right behind another unit's reply that came in two
        // pieces 8 ms apart (the second piece begins like a frame of no
        // known length): given at the silence after it, not held for the
        // bytes of the next request.
        {"ours 600 us after a reply in 2 pieces 8 ms apart; the next request a second later",
         {{reply2.first(5), 0}, {reply2.sliced(5), 8000}, {read, 8600}, {{}, 12611}, {read2, 1012611}},
         {read, read2}, 12611},
        {"the same at 19,200 baud",
         {{reply2.first(5), 0}, {reply2.sliced(5), 8000}, {read, 8600}, {{}, 10606}, {read2, 1010606}},
         {read, read2}, 10606, 19200},
        {"the same at 115,200 baud",
         {{reply2.first(5), 0}, {reply2.sliced(5), 8000}, {read, 8600}, {{}, 10350}, {read2, 1010350}},
         {read, read2}, 10350, 115200},
        {"a write to register 300 glued behind an FC2 reply in 2 pieces",
         {{fc2Reply.first(13), 0}, {fc2Reply.sliced(13) + write300, 8000}, {{}, 12011}}, {write300}, 12011},
        {"the same at 19,200 baud",
         {{fc2Reply.first(13), 0}, {fc2Reply.sliced(13) + write300, 8000}, {{}, 10006}}, {write300}, 10006, 19200},
        // Ours, then another unit's reply head in the same read, a pause, a
        // write to us, and the reply's tail two bytes at a time: ours is
        // given at the silence after the head; the write is the reply's data.
        {"ours with a reply head glued, a pause, a write inside the reply",
         {{read + carrier2.first(7), 0}, {{}, 4011}, {carrier2.sliced(7, 8), 7011}, {carrier2.sliced(15, 2), 8000},
          {carrier2.sliced(17, 2), 9000}, {carrier2.sliced(19), 10000}, {{}, 14011}, {read2, 60000}},
         {read, read2}, 4011},
        {"the same at 19,200 baud",
         {{read + carrier2.first(7), 0}, {{}, 2006}, {carrier2.sliced(7, 8), 5006}, {carrier2.sliced(15, 2), 6000},
          {carrier2.sliced(17, 2), 7000}, {carrier2.sliced(19), 8000}, {{}, 10006}, {read2, 60000}},
         {read, read2}, 2006, 19200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RtuRequestAssembler a(1);
        a.setFrameGapUs(RtuRequestAssembler::frameGapUsForBaud(row.baud));
        QList<QByteArray> got;
        qint64 at = -1;
        qint64 last = 0;
        for (const Step& step : row.steps) {
            got += step.bytes.isEmpty() ? a.silence(step.us) : a.feed(step.bytes, step.us);
            if (!step.bytes.isEmpty())
                last = step.us;
            if (at < 0 && !got.isEmpty())
                at = step.us;
        }
        // The line falls silent after the last bytes.
        got += a.silence(last + a.frameGapUs());
        if (at < 0 && !got.isEmpty())
            at = last + a.frameGapUs();
        if (std::getenv("KORVEX_RTU_ROWS"))
            std::cout << row.name << ": " << got.size() << " at " << at << "\n";
        QList<QByteArray> want;
        for (const QByteArray& frame : row.want)
            want << noCrc(frame);
        EXPECT_EQ(got, want);
        EXPECT_EQ(at, row.at);
    }
}

// Other units' frames that hold a write to this unit (register 100 :=
// 4242), whole and in pieces: with a pause right before the write, and one
// more inside it, the rest running on to the frame's good CRC. None is ever
// given; the read after each is (or its next try, where the frame also
// reads as the head of a longer one). Frames whose length their head does
// not give (diagnostics) are the other unit's until the line falls silent
// after their good CRC.
TEST(RtuAssembly, AWriteInsideAnotherUnitsFrameIsNeverGiven)
{
    const QByteArray read = rtu("01 03 00 64 00 01");
    const QByteArray hidden = rtu("01 06 00 64 10 92");
    auto carrier = [&](const char* head, const char* tail) { return withCrc(hex(head) + hidden + hex(tail)); };
    const QByteArray replyReadAsRequest = withCrc(withCrc(hex("02 03 10 00 00 00")) + hidden + hex("AA BB CC"));
    QByteArray writeReadAsReply;
    for (int start = 0; start < 65536 && writeReadAsReply.isEmpty(); ++start) {
        const QByteArray head = withCrc(hex("02 10") + char(start >> 8) + char(start) + hex("00 08"));
        const int count = quint8(head[6]);
        if (count >= 9 + 4 && count <= 40)
            writeReadAsReply = withCrc(head + hidden + QByteArray(count - 9, '\x33'));
    }
    struct Frame {
        const char* name;
        QByteArray bytes;
        qsizetype at;   // where the write to us begins
    };
    const Frame frames[] = {
        {"diagnostics: return query data", carrier("02 08 00 00", "12 34"), 4},
        {"device identification reply", carrier("02 2B 0E 01 01 00 00 02 00 08", "01 02 41 42"), 10},
        {"read reply", carrier("02 03 0C 00 01", "00 02"), 5},
        {"coils reply", carrier("02 01 0A 00 01", ""), 5},
        {"input registers reply", carrier("02 04 0A 00 01", ""), 5},
        {"read/write reply", carrier("02 17 0A 00 01", ""), 5},
        {"write of registers", carrier("02 10 00 00 00 05 0A 00 01", ""), 9},
        {"write of coils", carrier("02 0F 00 00 00 50 0A 00 01", ""), 9},
        {"read/write request", carrier("02 17 00 00 00 01 00 10 00 05 0A 00 01", ""), 13},
        {"a reply whose first 8 bytes read as a request", replyReadAsRequest, 8},
        {"a write whose first 8 bytes read as its reply", writeReadAsReply, 8},
    };
    for (const Frame& f : frames) {
        ASSERT_EQ(f.bytes.sliced(f.at, hidden.size()), hidden) << f.name;
        const qsizetype end = f.at + hidden.size();
        struct Cut {
            const char* name;
            QList<qsizetype> at;
        };
        const Cut cuts[] = {
            {"whole", {}},
            {"in 2 pieces, the pause right before the write", {f.at}},
            {"in 3 pieces, a pause before the write and one inside it", {f.at, f.at + 3}},
            {"in 3 pieces, a pause inside the write and one after it", {f.at + 4, end + 1}},
        };
        for (const Cut& c : cuts) {
            if (!c.at.isEmpty() && c.at.back() >= f.bytes.size())
                continue;
            for (qint64 pauseUs : {4011, 8000, 16000}) {
                SCOPED_TRACE(std::string(f.name) + ", " + c.name + ", " + std::to_string(pauseUs) + " us");
                RtuRequestAssembler a(1);
                QList<QByteArray> got;
                qint64 t = 0;
                qsizetype from = 0;
                QList<qsizetype> points = c.at;
                points << f.bytes.size();
                for (qsizetype to : points) {
                    got += a.feed(f.bytes.sliced(from, to - from), t);
                    from = to;
                    t += pauseUs;
                }
                got += a.silence(t);
                got += a.feed(read, t + 20000);
                got += a.silence(t + 20000 + a.frameGapUs());
                // The read is given, or (where the frame also reads as the
                // head of a longer one still open) its next try after the
                // master's time-out is.
                if (got.isEmpty()) {
                    const qint64 retry = t + 20000 + RtuRequestAssembler::MaxPieceGapUs + 100000;
                    got += a.feed(read, retry);
                    got += a.silence(retry + a.frameGapUs());
                }
                ASSERT_EQ(got.size(), 1);
                EXPECT_EQ(got[0], noCrc(read));
            }
        }
    }
}

// Frames seen to be broken only once the request's bytes are behind them,
// and frames that wait for bytes that never come: a request after a silence
// is taken at the latest when the line falls silent after it; one sent right
// behind with no silence between ran on from them and begins nothing, and
// the master's next try after a silence is taken.
TEST(RtuAssembly, ABrokenFrameHoldsUpNothingAfterASilence)
{
    const QByteArray good = rtu("01 03 00 00 00 02");
    EXPECT_EQ(RtuRequestAssembler::frameGapUsForBaud(9600), 4011);
    EXPECT_EQ(RtuRequestAssembler::frameGapUsForBaud(19200), 2006);
    EXPECT_EQ(RtuRequestAssembler::frameGapUsForBaud(38400), 1750);
    EXPECT_EQ(RtuRequestAssembler::frameGapUsForBaud(115200), 1750);
    struct Case { const char* name; QByteArray before; };
    const Case cases[] = {
        {"a reply cut short", hex("02 03 04 00 01")},
        {"a byte count corrupted", hex("02 03 F4 00 01 00 02 2A 7B")},
        {"a request announcing more than it holds", hex("01 10 00 00 00 40 80 00 01")},
        {"a vendor function", withCrc(hex("02 41 10 20 30 40 50"))},
        {"a diagnostics echo with data", withCrc(hex("02 08 00 00 12 34 56 78"))},
    };
    // The master's next try, after its time-out.
    const qint64 retry = 1000 + RtuRequestAssembler::MaxPieceGapUs + 100000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // After the line's silence, told or seen from the arrival times: the
        // request is given at the silence after it, or (a frame that began in
        // the broken bytes may hold it) dropped and never given later; the
        // master's next try is given.
        for (bool told : {true, false}) {
            RtuRequestAssembler b(1);
            b.setFrameGapUs(50);
            QList<QByteArray> got = b.feed(c.before, 1000);
            if (told)
                got += b.silence(1060);
            got += b.feed(good, 1070);
            EXPECT_TRUE(got.isEmpty());
            got += b.silence(1120);
            EXPECT_LE(got.size(), 1) << told;
            got.clear();
            got += b.feed(good, retry);
            got += b.silence(retry + 50);
            ASSERT_EQ(got.size(), 1) << told;
            EXPECT_EQ(got[0], noCrc(good));
            EXPECT_TRUE(b.pending().isEmpty());
        }
        RtuRequestAssembler b(1);
        b.setFrameGapUs(50);
        QList<QByteArray> got = b.feed(c.before + good, 1000);
        got += b.silence(1060);
        EXPECT_TRUE(got.isEmpty());
        got += b.feed(good, retry);
        got += b.silence(retry + 50);
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got.back(), noCrc(good));
        EXPECT_TRUE(b.pending().isEmpty());
    }
    // Broken frames that no frame can grow from: the request after the
    // silence is given at once.
    for (const QByteArray& before : {withCrc(hex("02 41 10 20 30 40 50")), hex("02 03 04 00 01")}) {
        RtuRequestAssembler b(1);
        b.setFrameGapUs(50);
        QList<QByteArray> got = b.feed(before, 1000);
        got += b.feed(good, 1070);
        got += b.silence(1120);
        ASSERT_EQ(got.size(), 1) << show(before);
    }
}

// What is kept stays bounded however the line goes on: frames that announce
// more than ever comes, in pieces after silences, and a paused frame of ours
// that never completes; a request after a silence is taken all the same.
TEST(RtuAssembly, WhatIsKeptIsBounded)
{
    const QByteArray good = rtu("01 03 00 00 00 02");
    const qint64 gap = RtuRequestAssembler::frameGapUsForBaud(9600);
    QRandomGenerator rng(66);
    RtuRequestAssembler a(1);
    qint64 t = 0;
    qsizetype most = 0;
    for (int i = 0; i < 2000; ++i) {
        // Another unit's long write, or ours, cut short; or data that follow.
        QByteArray piece = i % 3 == 0 ? hex("05 10 00 00 00 7B F6") : i % 3 == 1 ? hex("01 10 00 00 00 7B F6") : QByteArray();
        const int extra = int(rng.bounded(1, 40));
        for (int k = 0; k < extra; ++k)
            piece.append(char(rng.bounded(256)));
        t += rng.bounded(2) ? gap + rng.bounded(20000) : 500;
        EXPECT_TRUE(a.feed(piece, t).isEmpty());
        most = qMax(most, a.pending().size());
    }
    EXPECT_LE(most, 2 * RtuRequestAssembler::MaxFrame);
    // The master's next try after its time-out.
    t += RtuRequestAssembler::MaxPieceGapUs + 100000;
    QList<QByteArray> got = a.feed(good, t);
    got += a.silence(t + gap);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0], noCrc(good));
    EXPECT_TRUE(a.pending().isEmpty());

    // One paused frame of ours alone: never more than the largest frame.
    RtuRequestAssembler b(1);
    b.feed(hex("01 10 00 00 00 7B F6"), 0);
    for (int i = 1; i <= 100; ++i) {
        b.feed(QByteArray(10, char(i)), i * 10000);
        EXPECT_LE(b.pending().size(), RtuRequestAssembler::MaxFrame);
    }
}

// Another unit's frame that lost only its last byte, when that byte would be
// this unit's address: the request sent after a silence begins with that
// very byte, and completes the other frame's CRC if the silence is ignored.
// However long the silence, the request is taken whole; without a silence
// the byte does belong to the other frame.
TEST(RtuAssembly, AFrameIsNeverCompletedAcrossASilence)
{
    constexpr quint8 unit = 0x01;
    const QByteArray request = rtu("01 03 00 64 00 01");
    // Other units' frames whose CRC ends with the unit's address.
    auto endingWithUnit = [&](const char* head) {
        for (int n = 0; n < 256; ++n) {
            const QByteArray f = withCrc(hex(head) + char(n));
            if (quint8(f.back()) == unit)
                return f;
        }
        return QByteArray();
    };
    const QByteArray foreignFrames[] = {
        endingWithUnit("02 03 00 00 00"),        // a read request
        endingWithUnit("02 03 04 00 01 00"),     // its reply
        endingWithUnit("02 06 00 10 00"),        // a write
    };
    const qint64 gap = RtuRequestAssembler::frameGapUsForBaud(9600);
    for (const QByteArray& foreign : foreignFrames) {
        ASSERT_FALSE(foreign.isEmpty());
        const QByteArray cut = foreign.first(foreign.size() - 1);
        SCOPED_TRACE(show(cut));
        for (qint64 silenceUs : {gap, 2 * gap, qint64(40'000), qint64(1'000'000)}) {
            SCOPED_TRACE(silenceUs);
            for (bool told : {true, false}) {
                RtuRequestAssembler a(unit);
                QList<QByteArray> got = a.feed(cut, 1000);
                if (told)
                    got += a.silence(1000 + gap);
                const qint64 at = 1000 + silenceUs + (told ? 0 : 1);
                got += a.feed(request, at);
                EXPECT_TRUE(got.isEmpty());
                got += a.silence(at + gap);
                ASSERT_EQ(got.size(), 1) << told;
                EXPECT_EQ(got[0], noCrc(request));
                EXPECT_TRUE(a.pending().isEmpty());
                EXPECT_EQ(a.counters().foreignFrames, 0u);
                EXPECT_EQ(a.counters().skippedBytes, quint64(cut.size()));
            }
        }
        // Within the gap the byte is the other frame's last one.
        RtuRequestAssembler a(unit);
        a.feed(cut, 1000);
        a.feed(request.first(1), 1000 + gap - 1);
        EXPECT_EQ(a.counters().foreignFrames, 1u);
        EXPECT_TRUE(a.pending().isEmpty());
    }
}

// Traffic of unit 19's line at 19,200 baud as a thread that wakes late reads
// it: another unit's reply (7C 03 10 ..., 21 bytes) in pieces whose first 8
// bytes also read as a read request, with a read for us (13 03 30 D2 ...)
// as its data right after them. Bytes read long before (07 22 ...) hold a
// good CRC by chance that ends inside those 8 bytes, right where the line
// was silent. Our read begins where a whole frame ended only if the read
// request 7C 03 ... began a frame; then its longer reading, the reply, may
// still hold ours: never given, whichever whole frame is read first.
TEST(RtuAssembly, ARequestGluedBehindAFrameBegunInsideAnotherIsNeverGiven)
{
    struct Step {
        const char* bytes;  // empty: the line found silent
        qint64 us;
    };
    const Step steps[] = {
        {"13 02", 1822}, {"", 3958}, {"07 22 05 8e 99 25", 7366}, {"", 9568}, {"13", 21907}, {"", 24055},
        {"06 70 59", 28180}, {"", 30450}, {"89 43 66 0a", 41179}, {"", 43443}, {"a1 97 05 8e 11", 69168},
        {"", 71277}, {"00 06 85 35", 95142}, {"", 98990}, {"9b", 106002}, {"", 108122}, {"e0 db a1", 110504},
        {"7c 03", 123879}, {"", 126129}, {"10 42 91 ae", 135820}, {"", 137842},
        {"07 1f 13 03 30 d2 00 27 a9 9b", 155209}, {"", 157308}, {"6f f6 ce f0 cd", 169172}, {"", 179782},
    };
    const QByteArray hidden = hex("13 03 30 d2 00 27");
    RtuRequestAssembler a(0x13);
    a.setBaud(19200);
    QList<QByteArray> got;
    for (const Step& step : steps)
        got += *step.bytes ? a.feed(hex(step.bytes), step.us) : a.silence(step.us);
    EXPECT_FALSE(got.contains(hidden)) << "given: " << show(got.value(got.indexOf(hidden)));
    // The line goes on: the master's next request after a silence is given.
    const QByteArray read = rtu("13 03 00 64 00 01");
    got = a.feed(read, 400000);
    got += a.silence(400000 + a.frameGapUs());
    EXPECT_EQ(got, QList<QByteArray>{noCrc(read)});
}

// ---- Modbus TCP cutting ---------------------------------------------------

TEST(MbapCutting, FramesCutByTheirLength)
{
    struct Case { const char* bytes; MbapCut::Kind kind; int length; };
    const Case cases[] = {
        {"12 34 00 00 00 06 01 03 00 00 00 01", MbapCut::Request, 12},
        {"12 34 00 00 00 06 01 03 00 00 00 01 00 01", MbapCut::Request, 12},   // more follows
        {"12 34 00 00 00 06 01 03 00 00 00", MbapCut::NeedMore, 0},
        {"12 34 00", MbapCut::NeedMore, 0},
        {"12 34 00 01 00 06 01 03 00 00 00 01", MbapCut::OtherProtocol, 12},
        {"12 34 00 00 00 01 01", MbapCut::BadLength, 0},
        {"12 34 00 00 00 00", MbapCut::BadLength, 0},
        {"12 34 00 00 00 FF", MbapCut::BadLength, 0},
        {"12 34 00 00 01 00", MbapCut::BadLength, 0},
        {"12 34 00 00 00 02 01 07", MbapCut::Request, 8},
    };
    for (const Case& c : cases) {
        const MbapCut cut = cutMbapFrame(hex(c.bytes));
        EXPECT_EQ(cut.kind, c.kind) << c.bytes;
        EXPECT_EQ(cut.length, c.length) << c.bytes;
    }
    const MbapCut cut = cutMbapFrame(hex("12 34 00 00 00 06 FF 03 00 00 00 01"));
    EXPECT_EQ(cut.transactionId, 0x1234);
    EXPECT_EQ(cut.unit, 0xFF);
}
