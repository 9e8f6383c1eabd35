/*
 * Checks the Modbus frame library table by table: CRC-16 vectors, RTU requests for each function
 * and their size limits, the reply length each request leads to, reply checking with every refusal
 * status, the MBAP envelope of Modbus TCP and conversion to and from RTU, bit and register
 * packing, and the value encodings of the data types. Expected bytes are written as hex text and
 * turned into bytes by hex(). Results are compared through show(), so a failing check prints both
 * sides as readable hex. Most tables carry a case name or a traced value for SCOPED_TRACE, so the
 * output names the failing row.
 */
#include "ModbusFrame.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace kvx::modbus;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the tables can put spaces
// between fields, as in "0101 02 CD 01".
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Compares as hex text rather than raw bytes, so a mismatch prints legibly; hexBytes puts a space
// before each byte, as the last test shows with " 01 0A".
std::string show(const QByteArray& b)
{
    return hexBytes(b).toStdString();
}

} // namespace

// ---- CRC -------------------------------------------------------------------

struct CrcCase {
    // Hex of the frame the CRC is computed over; may be empty, and then the CRC is the initial
    // value FFFF.
    const char* frame;
    const char* crc;  // as appended, low byte first
};

// GoogleTest uses this overload to print a failing parameter as frame and CRC text instead of raw
// struct bytes.
void PrintTo(const CrcCase& c, std::ostream* os)
{
    *os << "frame " << c.frame << " crc " << c.crc;
}

class CrcTable : public ::testing::TestWithParam<CrcCase> {};

// Each vector checks three things: the two bytes ModbusCrc16 returns, ModbusCheckCrc on the frame
// with its CRC attached, and withCrc giving exactly frame plus CRC.
TEST_P(CrcTable, AppendedBytes)
{
    const auto& c = GetParam();
    // ModbusCrc16 gives the two bytes in wire order, low byte first, so they compare directly with
    // the appended hex.
    EXPECT_EQ(show(ModbusCrc16(hex(c.frame))), show(hex(c.crc)));
    const QByteArray full = hex(c.frame) + hex(c.crc);
    // A frame of two bytes never passes the check, not even FF FF.
    EXPECT_EQ(ModbusCheckCrc(full), full.size() >= 3);
    // withCrc must append exactly the bytes ModbusCrc16 gave and nothing else.
    EXPECT_EQ(show(withCrc(hex(c.frame))), show(full));
}

// Several vectors are the same requests the request table builds, such as 010300120008 with E409,
// so both tables agree on these frames.
INSTANTIATE_TEST_SUITE_P(PublicVectors, CrcTable,
    ::testing::Values(CrcCase{"", "FFFF"},
                      CrcCase{"010300120008", "E409"},
                      CrcCase{"313233343536373839", "374B"},  // "123456789"
                      CrcCase{"01030000000A", "C5CD"},
                      CrcCase{"1103006B0003", "7687"},
                      CrcCase{"010600010003", "980B"},
                      CrcCase{"01050000FF00", "8C3A"},
                      CrcCase{"010100000078", "3C28"}));

// Frames shorter than three bytes must fail even when their last two bytes are the correct CRC of
// what comes before.
TEST(Crc, CheckRejectsShortAndDamagedFrames)
{
    EXPECT_FALSE(ModbusCheckCrc(QByteArray()));
    EXPECT_FALSE(ModbusCheckCrc(hex("FFFF")));  // two bytes: CRC of nothing, still false
    EXPECT_FALSE(ModbusCheckCrc(hex("0103")));
    // Ties crc16's numeric result to the byte order: "0140BF" passes only if crc16 of 01 is
    // 0xBF40, whose low byte 40 goes first on the wire.
    EXPECT_TRUE(ModbusCheckCrc(hex("0140BF")) == (crc16(hex("01")) == 0xBF40));
    QByteArray f = hex("010300120008E409");
    // Changes one address byte from 0x12 to 0x13 while keeping the old CRC, so the check must
    // fail.
    f[3] = char(0x13);
    EXPECT_FALSE(ModbusCheckCrc(f));
    // The CRC of no bytes is the initial register value 0xFFFF, matching the empty vector above.
    EXPECT_EQ(crc16(QByteArray()), 0xFFFF);
}

// ---- request building ----------------------------------------------------------

struct RequestCase {
    const char* name;
    // Built when the table is built; its error must be None for the row to pass.
    Frame frame;
    // Some rows end in a spaced CRC and some have none; the loop adds the missing CRC.
    const char* expected;  // whole RTU frame
};

TEST(Requests, RtuFramesOfEveryFunction)
{
    // Every function the builder offers appears once. Coil writes put FF00 for on and 0000 for
    // off. Multiple coils pack ten bits into CD 01, lowest address in the lowest bit.
    const RequestCase cases[] = {
        {"coils 120 at 0", rtuFrame(1, readRequestPdu(1, 0, 120)), "010100000078 3C28"},
        {"inputs", rtuFrame(1, readRequestPdu(2, 0x00C4, 22)), "010200C40016"},
        {"holding", rtuFrame(1, readRequestPdu(3, 0x0012, 8)), "010300120008 E409"},
        {"input registers", rtuFrame(0x11, readRequestPdu(4, 0x0008, 1)), "110400080001"},
        {"coil on", rtuFrame(1, writeSingleCoilPdu(0, true)), "01050000FF00 8C3A"},
        {"coil off", rtuFrame(1, writeSingleCoilPdu(9, false)), "010500090000"},
        {"single register", rtuFrame(1, writeSingleRegisterPdu(1, 3)), "010600010003 980B"},
        {"multiple coils", rtuFrame(1, writeMultipleCoilsPdu(0x13, {1, 0, 1, 1, 0, 0, 1, 1, 1, 0})),
         "010F0013000A02CD01"},
        {"multiple registers", rtuFrame(1, writeMultipleRegistersPdu(1, {0x000A, 0x0102})),
         "01100001000204000A0102"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.frame.ok());
        // Spaces are removed before decoding, so the CRC-carrying rows are parsed as one string.
        QByteArray want = QByteArray::fromHex(QByteArray(c.expected).replace(' ', ""));
        // Cases given without CRC get it appended here.
        if (!ModbusCheckCrc(want))
            want = withCrc(want);
        EXPECT_EQ(show(c.frame.bytes), show(want));
        // Each built frame must also pass the library's own CRC check.
        EXPECT_TRUE(ModbusCheckCrc(c.frame.bytes));
    }
}

TEST(Requests, MultipleRegistersLayout)
{
    // Only the PDU, with no unit byte and no CRC: function 10, address 0001, quantity 0002, byte
    // count 04, then each register high byte first.
    const Frame f = writeMultipleRegistersPdu(1, {0x000A, 0x0102});
    EXPECT_EQ(show(f.bytes), show(hex("10000100020400 0A0102")));
}

// A builder result and the error it must carry.
struct LimitCase {
    const char* name;
    Frame frame;
    BuildError error;
};

TEST(Requests, LimitsOfOneFrame)
{
    // Limits of one frame: register reads up to 125 and bit reads up to 2000; register writes up
    // to 123 and coil writes up to 1968. A zero or negative quantity is QuantityZero. Start 65500
    // plus 100 registers passes 65535 and gives AddressOverflow, while 65535 plus 1 fits exactly.
    // Function 5 is not a read, so readRequestPdu refuses it as BadFunction.
    const LimitCase cases[] = {
        {"125 registers", readRequestPdu(3, 0, 125), BuildError::None},
        {"126 registers", readRequestPdu(3, 0, 126), BuildError::QuantityTooLarge},
        {"250 input registers", readRequestPdu(4, 0, 250), BuildError::QuantityTooLarge},
        {"2000 coils", readRequestPdu(1, 0, 2000), BuildError::None},
        {"2001 inputs", readRequestPdu(2, 0, 2001), BuildError::QuantityTooLarge},
        {"zero", readRequestPdu(3, 0, 0), BuildError::QuantityZero},
        {"negative", readRequestPdu(1, 0, -1), BuildError::QuantityZero},
        {"past 65535", readRequestPdu(3, 65500, 100), BuildError::AddressOverflow},
        {"last register", readRequestPdu(3, 65535, 1), BuildError::None},
        {"not a read", readRequestPdu(5, 0, 1), BuildError::BadFunction},
        {"123 registers write", writeMultipleRegistersPdu(0, QVector<quint16>(123)), BuildError::None},
        {"124 registers write", writeMultipleRegistersPdu(0, QVector<quint16>(124)), BuildError::QuantityTooLarge},
        {"1968 coils write", writeMultipleCoilsPdu(0, QVector<quint8>(1968)), BuildError::None},
        {"1969 coils write", writeMultipleCoilsPdu(0, QVector<quint8>(1969)), BuildError::QuantityTooLarge},
        {"empty write", writeMultipleRegistersPdu(0, {}), BuildError::QuantityZero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.frame.error, c.error);
        // A failed build leaves no bytes, and every successful build has some.
        EXPECT_EQ(c.frame.bytes.isEmpty(), c.error != BuildError::None);
        // rtuFrame carries a PDU's build error through instead of framing it.
        const Frame rtu = rtuFrame(1, c.frame);
        EXPECT_EQ(rtu.error, c.error);
        if (rtu.ok()) {
            // Even the largest allowed request stays within MaxRtuFrame once unit and CRC are
            // added.
            EXPECT_LE(rtu.bytes.size(), MaxRtuFrame);
        } else {
            // Every error the builder gives has a message.
            EXPECT_FALSE(buildErrorText(c.error).isEmpty());
        }
    }
}

// Expected sizes add 3 (unit, function, byte count), the data, and 2 for the CRC.
TEST(Requests, ExpectedReplyLength)
{
    // For example, 120 coils need 120 / 8 = 15 data bytes, 10 inputs round up to 2, and 125
    // registers need 250. Writes always expect an 8-byte echo.
    EXPECT_EQ(expectedReplyLength(rtuFrame(1, readRequestPdu(1, 0, 120)).bytes), 3 + 15 + 2);
    EXPECT_EQ(expectedReplyLength(rtuFrame(1, readRequestPdu(2, 0, 10)).bytes), 3 + 2 + 2);
    EXPECT_EQ(expectedReplyLength(rtuFrame(1, readRequestPdu(3, 0, 125)).bytes), 3 + 250 + 2);
    EXPECT_EQ(expectedReplyLength(rtuFrame(1, readRequestPdu(4, 0, 1)).bytes), 7);
    EXPECT_EQ(expectedReplyLength(rtuFrame(1, writeSingleCoilPdu(0, true)).bytes), 8);
    EXPECT_EQ(expectedReplyLength(rtuFrame(1, writeSingleRegisterPdu(0, 1)).bytes), 8);
    EXPECT_EQ(expectedReplyLength(rtuFrame(1, writeMultipleCoilsPdu(0, {1, 1})).bytes), 8);
    EXPECT_EQ(expectedReplyLength(rtuFrame(1, writeMultipleRegistersPdu(0, {1, 2})).bytes), 8);
    // No length is given, shown as 0, for: a request without a CRC; an unknown function; a
    // quantity over the read limit; or a write whose byte count 04 is followed by no data.
    EXPECT_EQ(expectedReplyLength(hex("0107")), 0);
    EXPECT_EQ(expectedReplyLength(withCrc(hex("0107"))), 0);                 // unknown function
    EXPECT_EQ(expectedReplyLength(withCrc(hex("01030000007E"))), 0);         // 126 registers
    EXPECT_EQ(expectedReplyLength(withCrc(hex("0110000000020400"))), 0);     // byte count vs data
    // The PDU form leaves out unit and CRC: function, byte count and 2 * 2 register bytes make 6.
    EXPECT_EQ(expectedReplyPduLength(readRequestPdu(3, 0, 2).bytes), 6);
}

// ---- replies -------------------------------------------------------------------

TEST(Replies, GoodRepliesDecode)
{
    // Registers: the standard's example, unit 0x11 reads 3 registers at 0x6B.
    const QByteArray req = rtuFrame(0x11, readRequestPdu(3, 0x6B, 3)).bytes;
    // Three registers, 022B, 0000 and 0064, follow byte count 06.
    Reply r = checkRtuReply(req, withCrc(hex("110306022B00000064")));
    ASSERT_EQ(r.status, ReplyStatus::Ok);
    EXPECT_EQ(r.registers, (QVector<quint16>{0x022B, 0x0000, 0x0064}));

    // Coils: 10 coils, two data bytes, least significant bit first.
    const QByteArray creq = rtuFrame(1, readRequestPdu(1, 0x13, 10)).bytes;
    // Bits are read least significant first: CD is 11001101, giving 1,0,1,1,0,0,1,1, and 01 adds
    // 1,0. Only 10 bits are kept, as requested.
    r = checkRtuReply(creq, withCrc(hex("0101 02 CD 01")));
    ASSERT_EQ(r.status, ReplyStatus::Ok);
    EXPECT_EQ(r.bits, (QVector<quint8>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0}));

    // Writes echo the request.
    const QByteArray wreq = rtuFrame(1, writeSingleCoilPdu(9, true)).bytes;
    // A single-coil write passes when the reply is the request byte for byte.
    EXPECT_EQ(checkRtuReply(wreq, wreq).status, ReplyStatus::Ok);
    const QByteArray mreq = rtuFrame(1, writeMultipleRegistersPdu(1, {5, 6})).bytes;
    // A multiple-register reply echoes only address and quantity; checkRtuReply reports both in
    // the Reply.
    r = checkRtuReply(mreq, withCrc(hex("011000010002")));
    EXPECT_EQ(r.status, ReplyStatus::Ok);
    EXPECT_EQ(r.address, 1);
    EXPECT_EQ(r.quantity, 2);
}

// A reply, the status it must get, and the exception code, which is 0 except for Exception rows.
struct BadReplyCase {
    const char* name;
    QByteArray reply;
    ReplyStatus status;
    quint8 exceptionCode;
};

TEST(Replies, MalformedRepliesAreRefused)
{
    // Request: unit 1 reads 2 holding registers at 0.
    const QByteArray req = rtuFrame(1, readRequestPdu(3, 0, 2)).bytes;
    // Spoils only the last CRC byte, so the rest of the reply is well formed.
    QByteArray badCrc = withCrc(hex("0103040001 0002"));
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x55);
    // Byte 4 is the low byte of the first register. Changing one of its bits must show up as
    // BadCrc, not as a different value.
    QByteArray flipped = withCrc(hex("010304000100 02"));
    flipped[4] = char(flipped[4] ^ 0x01);  // a data bit changed on the line
    // The rows fix which status a reply gets. Nothing gives NoReply, and fewer than five bytes
    // give TooShort. An exception for another function (84 against 03) is WrongFunction. For two
    // registers the byte count must be 4. Too little data after the count is TooShort and one byte
    // more is TooLong. Only a well-formed exception gives Exception with its code.
    const BadReplyCase cases[] = {
        {"empty", QByteArray(), ReplyStatus::NoReply, 0},
        {"one byte", hex("01"), ReplyStatus::TooShort, 0},
        {"four bytes", hex("01830240"), ReplyStatus::TooShort, 0},
        {"bad crc", badCrc, ReplyStatus::BadCrc, 0},
        {"flipped data bit", flipped, ReplyStatus::BadCrc, 0},
        {"wrong address", withCrc(hex("02030400010002")), ReplyStatus::WrongAddress, 0},
        {"wrong function", withCrc(hex("01040400010002")), ReplyStatus::WrongFunction, 0},
        {"exception of another function", withCrc(hex("018402")), ReplyStatus::WrongFunction, 0},
        {"byte count too small", withCrc(hex("010302 0001")), ReplyStatus::BadByteCount, 0},
        {"byte count too large", withCrc(hex("010306000100020003")), ReplyStatus::BadByteCount, 0},
        {"data shorter than count", withCrc(hex("0103040001")), ReplyStatus::TooShort, 0},
        {"data after frame", withCrc(hex("0103040001000200")), ReplyStatus::TooLong, 0},
        {"exception illegal address", withCrc(hex("018302")), ReplyStatus::Exception, 2},
        {"exception device failure", withCrc(hex("018304")), ReplyStatus::Exception, 4},
        {"exception with extra byte", withCrc(hex("01830200")), ReplyStatus::TooLong, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = checkRtuReply(req, c.reply);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.exceptionCode, c.exceptionCode);
        // A refused reply carries no registers, and every status has a text.
        if (r.status != ReplyStatus::Ok) {
            EXPECT_TRUE(r.registers.isEmpty());
            EXPECT_FALSE(replyStatusText(r.status).isEmpty());
        }
    }
}

TEST(Replies, BitRepliesAndWriteEchoes)
{
    // 16 coils need a byte count of 2, so a count of 1 is refused even though the CRC is good.
    const QByteArray coils = rtuFrame(1, readRequestPdu(1, 0, 16)).bytes;
    EXPECT_EQ(checkRtuReply(coils, withCrc(hex("010101FF"))).status, ReplyStatus::BadByteCount);
    EXPECT_EQ(checkRtuReply(coils, withCrc(hex("010102FFFF"))).status, ReplyStatus::Ok);

    const QByteArray coil = rtuFrame(1, writeSingleCoilPdu(9, true)).bytes;
    // A single-coil echo must match the request's value and address; an off value or address 8 is
    // BadEcho.
    EXPECT_EQ(checkRtuReply(coil, withCrc(hex("010500090000"))).status, ReplyStatus::BadEcho);
    EXPECT_EQ(checkRtuReply(coil, withCrc(hex("01050008FF00"))).status, ReplyStatus::BadEcho);
    // A reply of three bytes plus CRC is too short for a single-coil echo.
    EXPECT_EQ(checkRtuReply(coil, withCrc(hex("010500"))).status, ReplyStatus::TooShort);
    EXPECT_EQ(checkRtuReply(coil, withCrc(hex("018501"))).status, ReplyStatus::Exception);

    const QByteArray regs = rtuFrame(1, writeMultipleRegistersPdu(1, {5, 6})).bytes;
    // An echo whose quantity, 1, differs from the 2 registers written is BadEcho. An empty request
    // cannot be matched at all, so the reply is BadRequest.
    EXPECT_EQ(checkRtuReply(regs, withCrc(hex("011000010001"))).status, ReplyStatus::BadEcho);
    EXPECT_EQ(checkRtuReply(QByteArray(), withCrc(hex("011000010001"))).status, ReplyStatus::BadRequest);
}

// ---- TCP envelope ----------------------------------------------------------------

TEST(Tcp, MbapBuildAndParse)
{
    // The MBAP header is transaction id, protocol id 0 and a length counting unit plus PDU: 1 + 5
    // = 6 here.
    const QByteArray pdu = readRequestPdu(3, 0, 2).bytes;
    const QByteArray adu = mbapFrame(0x1234, 7, pdu);
    EXPECT_EQ(show(adu), show(hex("123400000006 07 0300000002")));
    // mbapFrameLength gives -1 while the 6-byte header is incomplete, 0 for a header it refuses (a
    // non-zero protocol id, a length of 0, a length of 0x0100 = 256), and otherwise the whole
    // frame size.
    EXPECT_EQ(mbapFrameLength(adu), adu.size());
    EXPECT_EQ(mbapFrameLength(adu.left(5)), -1);
    EXPECT_EQ(mbapFrameLength(hex("000000010006")), 0);  // protocol id 1
    EXPECT_EQ(mbapFrameLength(hex("000000000000")), 0);  // length 0
    EXPECT_EQ(mbapFrameLength(hex("000000000100")), 0);  // 256 bytes
    MbapHeader h;
    QByteArray got;
    // parseMbap gives header and PDU only when the data is exactly one whole frame; an extra byte
    // or a missing byte fails.
    ASSERT_TRUE(parseMbap(adu, h, got));
    EXPECT_EQ(h.transactionId, 0x1234);
    EXPECT_EQ(h.unit, 7);
    EXPECT_EQ(got, pdu);
    EXPECT_FALSE(parseMbap(adu + hex("00"), h, got));
    EXPECT_FALSE(parseMbap(adu.left(adu.size() - 1), h, got));
    // Building refuses an empty PDU and a 254-byte PDU, returning empty bytes.
    EXPECT_TRUE(mbapFrame(1, 1, QByteArray()).isEmpty());
    EXPECT_TRUE(mbapFrame(1, 1, QByteArray(254, 'x')).isEmpty());
}

TEST(Tcp, RtuEnvelopeConversions)
{
    // RTU to TCP drops the CRC and prepends a header with transaction 0, protocol 0 and length 6
    // (unit plus 5 PDU bytes); TCP to RTU computes the CRC again.
    const QByteArray rtu = hex("010300120008E409");
    const QByteArray tcp = ModbusRtuToTcp(rtu);
    EXPECT_EQ(show(tcp), show(hex("000000000006010300120008")));
    EXPECT_EQ(show(ModbusTcpToRtu(tcp)), show(rtu));
    // A header with no unit or PDU behind it, a one-byte RTU frame, or one of 258 bytes converts
    // to nothing.
    EXPECT_TRUE(ModbusTcpToRtu(hex("000000000006")).isEmpty());
    EXPECT_TRUE(ModbusRtuToTcp(hex("01")).isEmpty());
    EXPECT_TRUE(ModbusRtuToTcp(QByteArray(258, 'x')).isEmpty());

    // The PDU checker judges a TCP reply without unit and CRC.
    const QByteArray pdu = readRequestPdu(4, 0, 1).bytes;
    // One register, ABCD, is decoded. Function 84 carries exception 3. A byte count of 1 cannot
    // hold whole registers and gives BadByteCount.
    EXPECT_EQ(checkReplyPdu(pdu, hex("0402ABCD")).registers, QVector<quint16>{0xABCD});
    EXPECT_EQ(checkReplyPdu(pdu, hex("8403")).exceptionCode, 3);
    EXPECT_EQ(checkReplyPdu(pdu, hex("0401AB")).status, ReplyStatus::BadByteCount);
}

// ---- bits and words ----------------------------------------------------------------

TEST(Bits, PackAndUnpackStayInsideTheData)
{
    // Packing uses the same least-significant-first order as coil replies, so ten bits give CD 01.
    EXPECT_EQ(show(packBits({1, 0, 1, 1, 0, 0, 1, 1, 1, 0})), show(hex("CD01")));
    EXPECT_EQ(unpackBits(hex("CD01"), 10), (QVector<quint8>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0}));
    // Unpacking never reads past the data: one byte yields 8 bits though 120 were asked, and empty
    // data yields none.
    EXPECT_EQ(unpackBits(hex("FF"), 120).size(), 8);
    EXPECT_TRUE(unpackBits(QByteArray(), 5).isEmpty());
    // Likewise registers: five bytes hold only two whole registers, so the odd byte and the rest
    // of the count of 10 are dropped.
    EXPECT_EQ(unpackRegisters(hex("0102030405"), 10), (QVector<quint16>{0x0102, 0x0304}));
    // Each register goes high byte first.
    EXPECT_EQ(show(registerBytes({0x2345, 0x0001})), show(hex("23450001")));
}

// ---- data types ----------------------------------------------------------------------

struct DecodeCase {
    // r2 is used only by the 32-bit types.
    DataType type;
    quint16 r1, r2;
    double value;
};

TEST(DataTypes, DecodeTable)
{
    // 32-bit types take r1 as the low word and r2 as the high word, so 2345 and 0001 give 0x12345.
    // Offset16 subtracts 32768 from the raw word, so 0x8000 is 0 and 0 is -32768. Float32 joins
    // the words into 0x3FC00000, which is 1.5.
    const DecodeCase cases[] = {
        {DataType::UInt16, 0xFFFF, 0, 65535},
        {DataType::Int16, 0xFFFF, 0, -1},
        {DataType::Int16, 0x8000, 0, -32768},
        {DataType::UInt32, 0x2345, 0x0001, 0x12345},
        {DataType::UInt32, 0xFFFF, 0xFFFF, 4294967295.0},
        {DataType::Int32, 0xFFFE, 0xFFFF, -2},
        {DataType::Int32, 0x0000, 0x8000, -2147483648.0},
        {DataType::Offset16, 0x8000, 0, 0},
        {DataType::Offset16, 0x0000, 0, -32768},
        {DataType::Offset16, 0xFFFF, 0, 32767},
        {DataType::Float32, 0x0000, 0x3FC0, 1.5},
        {DataType::Float32, 0x0000, 0xC2C8, -100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(dataTypeName(c.type).toStdString() + " " + std::to_string(c.r1));
        const auto v = decodeRegisters(c.type, c.r1, c.r2);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, c.value);
    }
    // Non-finite floats decode to no value.
    EXPECT_FALSE(decodeRegisters(DataType::Float32, 0x0000, 0x7FC0).has_value());  // NaN
    EXPECT_FALSE(decodeRegisters(DataType::Float32, 0x0000, 0x7F80).has_value());  // +inf
    // The second word of a pair must be present.
    EXPECT_FALSE(decodeAt(DataType::Int32, {1, 2, 3}, 2).has_value());
    // Index 1 reads words 2 and 3 as low and high: 3 * 65536 + 2. A negative index gives no value
    // even for a one-word type.
    EXPECT_EQ(*decodeAt(DataType::Int32, {1, 2, 3}, 1), 3 * 65536 + 2);
    EXPECT_EQ(*decodeAt(DataType::UInt16, {1, 2, 3}, 2), 3);
    EXPECT_FALSE(decodeAt(DataType::UInt16, {1}, -1).has_value());
}

// r1 and r2 are checked only when the status is Ok.
struct EncodeCase {
    DataType type;
    double value;
    EncodeStatus status;
    quint16 r1, r2;
};

TEST(DataTypes, StrictEncodeTable)
{
    // Strict mode refuses out-of-range values instead of wrapping them. Fractions round half to
    // even, so 2.5 becomes 2 and 3.5 becomes 4. Float32 refuses 1e39, beyond the largest float, as
    // OutOfRange. NaN and infinity are NotFinite for any type.
    const EncodeCase cases[] = {
        {DataType::UInt16, 65535, EncodeStatus::Ok, 0xFFFF, 0},
        {DataType::UInt16, 65536, EncodeStatus::OutOfRange, 0, 0},
        {DataType::UInt16, -1, EncodeStatus::OutOfRange, 0, 0},
        {DataType::UInt16, 2.5, EncodeStatus::Ok, 2, 0},   // halves to even
        {DataType::UInt16, 3.5, EncodeStatus::Ok, 4, 0},
        {DataType::Int16, -1, EncodeStatus::Ok, 0xFFFF, 0},
        {DataType::Int16, 32767, EncodeStatus::Ok, 0x7FFF, 0},
        {DataType::Int16, 32768, EncodeStatus::OutOfRange, 0, 0},
        {DataType::Int16, -32769, EncodeStatus::OutOfRange, 0, 0},
        {DataType::UInt32, 0x12345, EncodeStatus::Ok, 0x2345, 0x0001},
        {DataType::UInt32, -5, EncodeStatus::OutOfRange, 0, 0},
        {DataType::UInt32, 4294967295.0, EncodeStatus::Ok, 0xFFFF, 0xFFFF},
        {DataType::UInt32, 4294967296.0, EncodeStatus::OutOfRange, 0, 0},
        {DataType::Int32, -2, EncodeStatus::Ok, 0xFFFE, 0xFFFF},
        {DataType::Int32, 2147483648.0, EncodeStatus::OutOfRange, 0, 0},
        {DataType::Int32, -2147483648.0, EncodeStatus::Ok, 0x0000, 0x8000},
        {DataType::Offset16, 0, EncodeStatus::Ok, 0x8000, 0},
        {DataType::Offset16, -32768, EncodeStatus::Ok, 0x0000, 0},
        {DataType::Offset16, 32768, EncodeStatus::OutOfRange, 0, 0},
        {DataType::Float32, 1.5, EncodeStatus::Ok, 0x0000, 0x3FC0},
        {DataType::Float32, -100, EncodeStatus::Ok, 0x0000, 0xC2C8},
        {DataType::Float32, 1e39, EncodeStatus::OutOfRange, 0, 0},
        {DataType::Float32, NAN, EncodeStatus::NotFinite, 0, 0},
        {DataType::UInt16, INFINITY, EncodeStatus::NotFinite, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(dataTypeName(c.type).toStdString() + " " + std::to_string(c.value));
        const Encoded e = encodeValue(c.type, c.value);
        EXPECT_EQ(e.status, c.status);
        if (e.ok()) {
            // The count of registers written matches the type's width. For 16-bit types the second
            // word is expected to be 0.
            EXPECT_EQ(e.count, dataTypeRegisters(c.type));
            EXPECT_EQ(e.registers[0], c.r1);
            EXPECT_EQ(e.registers[1], c.r2);
        } else {
            // A refused value fills no registers.
            EXPECT_EQ(e.count, 0);
        }
    }
    // On the wire a 32-bit value goes low word first, each word high byte first.
    EXPECT_EQ(show(registerBytes(encodeValue(DataType::UInt32, 0x12345).toVector())), show(hex("23450001")));
    // A float goes on the wire the same way, low word 0000 first, then 3FC0.
    EXPECT_EQ(show(registerBytes(encodeValue(DataType::Float32, 1.5).toVector())), show(hex("00003FC0")));
}

// Wrap mode keeps the low bits instead of refusing, for example 70000 - 65536 = 4464 = 0x1170, and
// -2 becomes FFFE.
TEST(DataTypes, WrapModeKeepsLowBits)
{
    EXPECT_EQ(encodeValue(DataType::UInt16, 70000, EncodeMode::Wrap).registers[0], 0x1170);
    EXPECT_EQ(encodeValue(DataType::UInt16, -2, EncodeMode::Wrap).registers[0], 0xFFFE);
    // 4294967298 is 2^32 + 2, so only 2 is left in the low word.
    EXPECT_EQ(encodeValue(DataType::Int32, 4294967298.0, EncodeMode::Wrap).registers[0], 2);
    EXPECT_EQ(encodeValue(DataType::Offset16, 40000, EncodeMode::Wrap).registers[0], (40000 + 32768) & 0xFFFF);
    EXPECT_EQ(encodeValue(DataType::UInt32, 1e300, EncodeMode::Wrap).status, EncodeStatus::Ok);
    EXPECT_EQ(encodeValue(DataType::UInt32, -5, EncodeMode::Wrap).registers[0], 5);  // the magnitude
    // A float too large for Float32 is not refused in wrap mode. It becomes the +inf pattern, with
    // high word 7F80, as in the decode table.
    const Encoded inf = encodeValue(DataType::Float32, 1e39, EncodeMode::Wrap);
    EXPECT_EQ(inf.registers[1], 0x7F80);
}

TEST(DataTypes, RoundTripAndNames)
{
    // Every type code from 0 to DataTypeCount - 1 must round-trip each value, and all four values
    // are in range for every type.
    for (int code = 0; code < DataTypeCount; ++code) {
        const DataType t = *dataTypeFromCode(code);
        for (double v : {0.0, 1.0, 100.0, 32767.0}) {
            const Encoded e = encodeValue(t, v);
            ASSERT_TRUE(e.ok());
            EXPECT_EQ(*decodeRegisters(t, e.registers[0], e.registers[1]), v);
        }
    }
    // Codes outside the table, such as 6 and -1, map to no type.
    EXPECT_FALSE(dataTypeFromCode(6).has_value());
    EXPECT_FALSE(dataTypeFromCode(-1).has_value());
    // The names are those shown to the user, for master and slave data types.
    EXPECT_EQ(dataTypeName(DataType::Offset16), "16O");
    EXPECT_EQ(slaveDataTypeName(DataType::Float32), "float32 (Real32)");
    EXPECT_EQ(hexBytes(hex("010A")), " 01 0A");
}
