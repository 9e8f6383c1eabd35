/*
 * Tests the pure functions behind the monitor. `planBlock` splits a block into frames that fit the
 * Modbus limits. The display functions turn bit numbers, register cells and float values into
 * text. `parseWriteValue` turns typed text into registers for the wire, and a key filter limits
 * what can be typed. The remaining functions build trace lines and status texts and derive the
 * line time-outs from the baud rate. Frames are built with the shared modbus helpers, so wire
 * bytes can be compared as hex text.
 */
#include "MonitorLogic.h"

#include <gtest/gtest.h>

using namespace kvx::monitor;
using kvx::modbus::hexBytes;
using kvx::modbus::readRequestPdu;
using kvx::modbus::rtuFrame;

namespace {

// Builds the RTU frame that a planned request would send, using the unit address from the
// settings.
QByteArray frameOf(const MonitorSettings& s, const PlannedRequest& p)
{
    return rtuFrame(static_cast<quint8>(s.address), readRequestPdu(p.function, p.address, p.quantity)).bytes;
}

} // namespace

TEST(MonitorPlan, DefaultCoilBlockIsOneFrame)
{
    MonitorSettings s;
    const BlockPlan p = planBlock(s, Block::Coils);
    ASSERT_TRUE(p.error.isEmpty());
    ASSERT_EQ(p.requests.size(), 1);
    // Unit 1, function 1, wire address 0 and quantity 0x78 = 120, with the CRC low byte first. The
    // default coil block is therefore start 1 and 120 coils, which fits one frame.
    EXPECT_EQ(hexBytes(frameOf(s, p.requests[0])), " 01 01 00 00 00 78 3C 28");
}

TEST(MonitorPlan, BlocksNeverAskMoreThanOneFrameAllows)
{
    struct Case {
        const char* name;
        Block block;
        int start, count, function;
        QVector<int> quantities;  // empty: refused
    };
    // Registers fit 125 to a frame and at most two frames (250); coils and inputs fit 120 in one
    // frame. A count of 0 or a start of 0 is refused. A block is refused when start + count − 1
    // exceeds 65536; for example, 65530 + 10 − 1 = 65539. Start 65536 with count 1 is the last
    // address.
    const Case cases[] = {
        {"250 registers in two frames", Block::Registers, 1, 250, 3, {125, 125}},
        {"126 input registers", Block::Registers, 10, 126, 4, {125, 1}},
        {"125 registers", Block::Registers, 1, 125, 3, {125}},
        {"120 inputs", Block::Inputs, 1, 120, 3, {120}},
        {"251 registers", Block::Registers, 1, 251, 3, {}},
        {"121 coils", Block::Coils, 1, 121, 3, {}},
        {"zero registers", Block::Registers, 1, 0, 3, {}},
        {"start 0", Block::Coils, 0, 10, 3, {}},
        {"past address 65535", Block::Registers, 65530, 10, 3, {}},
        {"last address", Block::Registers, 65536, 1, 3, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorSettings s;
        s.coilStart = s.inputStart = s.registerStart = c.start;
        s.coilCount = s.inputCount = s.registerCount = c.count;
        s.registerFunction = c.function;
        const BlockPlan p = planBlock(s, c.block);
        if (c.quantities.isEmpty()) {
            EXPECT_FALSE(p.error.isEmpty());
            EXPECT_TRUE(p.requests.isEmpty());
            continue;
        }
        ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
        ASSERT_EQ(p.requests.size(), c.quantities.size());
        int offset = 0;
        for (int i = 0; i < p.requests.size(); ++i) {
            EXPECT_EQ(p.requests[i].quantity, c.quantities[i]);
            EXPECT_EQ(p.requests[i].offset, offset);
            // Wire addresses are 0-based: the first frame asks for start − 1, and each following
            // frame continues from where the previous one ended.
            EXPECT_EQ(p.requests[i].address, c.start - 1 + offset);
            EXPECT_TRUE(rtuFrame(1, readRequestPdu(p.requests[i].function, p.requests[i].address,
                                                   p.requests[i].quantity)).ok());
            offset += c.quantities[i];
        }
        // The register function applies only to register blocks, which is why the input and coil
        // rows may pass 3 without effect.
        if (c.block == Block::Registers) {
            EXPECT_EQ(p.requests[0].function, c.function);
        }
    }
}

TEST(MonitorDisplay, BitNumbers)
{
    // The first argument is a leading digit, followed by the number padded to at least four
    // digits: (1, 1) gives "10001", and 12345 is not cut.
    EXPECT_EQ(bitNumberText(0, 1), "00001");
    EXPECT_EQ(bitNumberText(0, 120), "00120");
    EXPECT_EQ(bitNumberText(0, 9), "00009");
    EXPECT_EQ(bitNumberText(0, 10), "00010");
    EXPECT_EQ(bitNumberText(0, 1000), "01000");
    EXPECT_EQ(bitNumberText(0, 1001), "01001");
    EXPECT_EQ(bitNumberText(1, 1), "10001");
    EXPECT_EQ(bitNumberText(0, 12345), "012345");
}

TEST(MonitorDisplay, RegisterCellsInSixFormats)
{
    // 32-bit formats take the cell and the next one as a low and a high word. Only even indexes
    // show a value, and only when the high word exists. For example, UInt32 at 0 is 0xFFFF +
    // 1·65536 = 131071. Float32 at 2 is 0x3FC00000 = 1.5. Offset16 subtracts 32768, so 0x8000
    // shows 0.
    const QVector<quint16> r{0xFFFF, 0x0001, 0x0000, 0x3FC0, 0x8000, 0x0000, 0x1234};
    struct Case {
        DataType format;
        int index;
        const char* text;
    };
    const Case cases[] = {
        {DataType::UInt16, 0, "65535"},
        {DataType::Int16, 0, "-1"},
        {DataType::UInt32, 0, "131071"},       // 0xFFFF + 1 * 65536
        {DataType::UInt32, 1, ""},             // every other cell
        {DataType::Int32, 0, "131071"},
        {DataType::Int32, 4, "32768"},         // 0x8000 + 0 * 65536
        {DataType::Int32, 6, ""},              // register 8 was not read
        {DataType::Offset16, 4, "0"},
        {DataType::Offset16, 2, "-32768"},
        {DataType::Float32, 2, "1.5000000000"},
        {DataType::Float32, 3, ""},
        {DataType::UInt16, 7, ""},             // beyond the block
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kvx::modbus::dataTypeName(c.format).toStdString() + " " + std::to_string(c.index));
        EXPECT_EQ(registerCellText(c.format, r, c.index), QString::fromUtf8(c.text));
    }
    // A float pattern that is no number shows nothing.
    EXPECT_EQ(registerCellText(DataType::Float32, {0x0000, 0x7FC0}, 0), "");
    // A count of 7 with INT32: values in cells 1, 3, 5 only (0-based 0, 2, 4).
    const QVector<quint16> seven{1, 0, 2, 0, 3, 0, 4};
    QStringList shown;
    for (int k = 0; k < 7; ++k)
        shown << registerCellText(DataType::Int32, seven, k);
    EXPECT_EQ(shown, (QStringList{"1", "", "2", "", "3", "", ""}));
}

TEST(MonitorDisplay, Float32Number)
{
    // Ten decimals, with groups of three digits split by spaces. A float is shown at its single
    // precision, so 0.1f shows as 0.1000000015. Very large values use exponent form.
    EXPECT_EQ(float32Text(1.5), "1.5000000000");
    EXPECT_EQ(float32Text(-1234.5), "-1 234.5000000000");
    EXPECT_EQ(float32Text(1234567.0), "1 234 567.0000000000");
    EXPECT_EQ(float32Text(0.1f), "0.1000000015");
    EXPECT_EQ(float32Text(1e20), "1E20");
}

TEST(MonitorWrite, ValueChecks)
{
    struct Case {
        const char* text;
        DataType format;
        const char* hex;  // registers on the wire; nullptr: refused
    };
    // Offset16 stores value + 32768: −32768 goes out as 0000 and 0 as 8000, and 32768 is refused.
    // 32-bit values go out low word first: 74565 is 0x00012345, sent as 2345 0001. A comma is
    // taken as the decimal point, and spaces around the value are dropped. A float beyond the
    // single range is refused.
    const Case cases[] = {
        {"-1", DataType::Int16, " FF FF"},
        {"-32768", DataType::Offset16, " 00 00"},
        {"0", DataType::Offset16, " 80 00"},
        {"1.5", DataType::Float32, " 00 00 3F C0"},
        {"1,5", DataType::Float32, " 00 00 3F C0"},
        {"74565", DataType::UInt32, " 23 45 00 01"},
        {"-2", DataType::Int32, " FF FE FF FF"},
        {"65535", DataType::UInt16, " FF FF"},
        {" 12 ", DataType::UInt16, " 00 0C"},
        {"65536", DataType::UInt16, nullptr},
        {"-1", DataType::UInt16, nullptr},
        {"40000", DataType::Int16, nullptr},
        {"32768", DataType::Offset16, nullptr},
        {"-5", DataType::UInt32, nullptr},
        {"4294967296", DataType::UInt32, nullptr},
        {"2147483648", DataType::Int32, nullptr},
        {"1e39", DataType::Float32, nullptr},
        {"1.5", DataType::UInt16, nullptr},
        {"abc", DataType::Int16, nullptr},
        {"", DataType::Int16, nullptr},
        {"-", DataType::Int16, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + kvx::modbus::dataTypeName(c.format).toStdString());
        const ParsedWrite p = parseWriteValue(QString::fromUtf8(c.text), c.format);
        // A refused value carries a message and no registers, so nothing partial can be written.
        if (!c.hex) {
            EXPECT_FALSE(p.ok());
            EXPECT_FALSE(p.error.isEmpty());
            EXPECT_TRUE(p.registers.isEmpty());
        } else {
            ASSERT_TRUE(p.ok()) << p.error.toStdString();
            EXPECT_EQ(hexBytes(kvx::modbus::registerBytes(p.registers)), c.hex);
        }
    }
}

TEST(MonitorWrite, KeyFilter)
{
    // Digits and a minus sign may start the text. A comma is turned into a point, and a second
    // separator is rejected. Letters (so no exponent) and spaces are rejected.
    EXPECT_EQ(filterValueKey("", QLatin1Char('5')), QChar('5'));
    EXPECT_EQ(filterValueKey("", QLatin1Char('-')), QChar('-'));
    EXPECT_EQ(filterValueKey("1", QLatin1Char(',')), QChar('.'));
    EXPECT_EQ(filterValueKey("1", QLatin1Char('.')), QChar('.'));
    EXPECT_FALSE(filterValueKey("1.5", QLatin1Char(',')).has_value());
    EXPECT_FALSE(filterValueKey("1", QLatin1Char('e')).has_value());
    EXPECT_FALSE(filterValueKey("1", QLatin1Char(' ')).has_value());
}

TEST(MonitorTrace, LineFormat)
{
    const QDateTime t(QDate(2024, 3, 1), QTime(12, 0, 1));
    // Time as hh:mm:ss, then the direction and a colon. Each byte is preceded by a space, which
    // gives the double space before the first byte. An empty frame ends after "Rx: ".
    EXPECT_EQ(traceLine(t, true, QByteArray::fromHex("0101000000783C28")), "12:00:01 Tx:  01 01 00 00 00 78 3C 28");
    EXPECT_EQ(traceLine(t, false, QByteArray()), "12:00:01 Rx: ");
}

TEST(MonitorStatus, TextsAndTimeouts)
{
    ExchangeResult r;
    r.status = ReplyStatus::Ok;
    // Only an Ok status with no error text shows nothing. An error text makes the result not ok
    // even with status Ok, and the shown text includes it.
    EXPECT_TRUE(statusText(r).isEmpty());
    r.status = ReplyStatus::NoReply;
    EXPECT_TRUE(statusText(r).contains(QStringLiteral("Нет связи с устройством")));
    r.status = ReplyStatus::Exception;
    // 131 is 0x83: function 3 with the exception bit, as in an exception reply.
    r.function = 131;
    r.exceptionCode = 2;
    EXPECT_TRUE(statusText(r).contains(QStringLiteral("Ошибка устройства 131")));
    r.status = ReplyStatus::BadCrc;
    EXPECT_TRUE(statusText(r).contains(QStringLiteral("Ошибка контрольной суммы")));
    r.status = ReplyStatus::WrongAddress;
    EXPECT_FALSE(statusText(r).isEmpty());
    r.status = ReplyStatus::Ok;
    r.error = QStringLiteral("Порт не открыт");
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(statusText(r).contains(r.error));

    MonitorSettings s;
    EXPECT_EQ(firstByteTimeoutMs(s), 420);
    // The inter-byte time-out is the set time-out plus round(182400 / baud) plus 7 ms. At the
    // default 9600 baud that is 20 + 19 + 7 = 46.
    EXPECT_EQ(interByteTimeoutMs(s), 20 + 19 + 7);  // round(182400 / 9600) = 19
    s.baud = 38400;
    s.timeoutMs = 0;
    EXPECT_EQ(interByteTimeoutMs(s), 0 + 5 + 7);    // 4.75 -> 5
}
