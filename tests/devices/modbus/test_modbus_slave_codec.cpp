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

    // Whole, and one byte at a time: the same requests.
    for (int chunk : {int(stream.size()), 1, 3, 7}) {
        RtuRequestAssembler asmb(1);
        QList<QByteArray> got;
        for (qsizetype i = 0; i < stream.size(); i += chunk)
            got += asmb.feed(QByteArrayView(stream).sliced(i, qMin<qsizetype>(chunk, stream.size() - i)));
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
    struct Case { const char* name; QByteArray stream; };
    const Case cases[] = {
        {"garbage before", hex("FF 13 77") + good},
        {"bad crc", badCrc + good},
        {"other unit", other + good},
        {"truncated", truncated + good},
        {"truncated long", truncated16 + good},
        {"unknown function without a crc", hex("01 41 42 43") + good},
    };
    for (const Case& c : cases) {
        RtuRequestAssembler a(1);
        const QList<QByteArray> got = a.feed(c.stream);
        ASSERT_EQ(got.size(), 1) << c.name;
        EXPECT_EQ(got[0], noCrc(good)) << c.name;
        EXPECT_TRUE(a.pending().isEmpty()) << c.name;
        EXPECT_GT(a.counters().skippedBytes, 0u) << c.name;
    }
    RtuRequestAssembler a(1);
    EXPECT_TRUE(a.feed(badCrc).isEmpty());
    EXPECT_EQ(a.counters().badCrc, 1u);
    // Broadcasts are given to the caller, which decides.
    RtuRequestAssembler b(1);
    const QList<QByteArray> got = b.feed(rtu("00 06 00 01 00 05"));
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
        a.feed(noise);
        // Whatever the noise left behind, the request after it (and a
        // second one) gets through.
        QList<QByteArray> got = a.feed(good + good);
        got.removeIf([&](const QByteArray& f) { return f != noCrc(good); });
        EXPECT_GE(got.size(), 1) << round;
        EXPECT_LE(a.pending().size(), 2 * RtuRequestAssembler::MaxFrame);
    }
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
