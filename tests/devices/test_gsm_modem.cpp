/*
 * Checks the GSM modem code in three groups: codec functions (CRC-24, packed timeouts, gateway
 * packet layout, reply parsing and phone number checks), a Session driven over a FakeLine whose
 * respond callback scripts the answer to each write, and the global modem table with its list and
 * grid views. fastEnv replaces real sleeping and the clock with one counter, so waits take no time
 * and their total can be asserted. gateway() gives a base modem record that each session test
 * adjusts before building its Session.
 */
#include "FakeLine.h"
#include "GsmModem.h"
#include "ModbusTestTables.h" // the master's tables put back before every test

#include <gtest/gtest.h>

using namespace kvx::gsm;

// "123456789" is the usual CRC check input; for empty input no byte is processed, so the expected
// value is the initial register value.
TEST(GsmCodec, Crc24IsTheOpenPgpChecksum)
{
    EXPECT_EQ(crc24(QByteArray("123456789")), 0x21CF02u);
    EXPECT_EQ(crc24(QByteArray()), 0xB704CEu);
}

TEST(GsmCodec, PackedTimeouts)
{
    // The inputs sit on both sides of 10, 100, 1000 and 15000, where the packed form changes; the
    // streamed input names the failing case.
    const struct { int v; int packed; } cases[] = {
        {15001, 60}, {15000, 0x3F}, {1000, 0x31}, {999, 0x29}, {600, 0x26}, {100, 0x21},
        {99, 0x19}, {10, 0x11}, {9, 0x09}, {4, 0x04}, {0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(packTimeout(c.v), c.packed) << c.v;
}

TEST(GsmCodec, PacketLayoutAndCheckByte)
{
    EXPECT_EQ(checkByte(QByteArray()), 0xFF);
    EXPECT_EQ(checkByte(QByteArray("\x01\x02", 2)), 0x02);
    // An 8-byte Modbus frame: the packet adds 9 bytes, which are a 3-byte CRC-24, 5 header bytes
    // and a trailing check byte.
    const QByteArray frame = QByteArray::fromHex("0103000000 0AC5CD");
    const QByteArray p = gatewayPacket(0x1234, 1, frame);
    ASSERT_EQ(p.size(), frame.size() + 9);
    // Header worked through: packet number 0x1234 low byte first gives 34 12, frame length 8 gives
    // 08 00, then port 1.
    EXPECT_EQ(p.mid(3, 5), QByteArray::fromHex("3412080001"));
    // The CRC covers only the 5 header bytes and is stored low byte first at offsets 0 to 2, while
    // the frame is covered by the final check byte.
    const quint32 crc = crc24(p.mid(3, 5));
    EXPECT_EQ(quint8(p[0]), crc & 0xFF);
    EXPECT_EQ(quint8(p[1]), (crc >> 8) & 0xFF);
    EXPECT_EQ(quint8(p[2]), (crc >> 16) & 0xFF);
    EXPECT_EQ(p.mid(8, frame.size()), frame);
    EXPECT_EQ(quint8(p.back()), checkByte(frame));

    TGSMmodem m;
    m.gatewayPort = 2;
    m.gatewaySpeed = 6;
    m.packetSkipTimeout = 600;
    m.endOfPacketPause = 4;
    // The third byte equals packTimeout(600), which is 0x26 in the table above.
    EXPECT_EQ(configurationPayload(m), QByteArray::fromHex("02162604"));
}

TEST(GsmCodec, GatewayRepliesOfEveryShape)
{
    const QByteArray a = gatewayPacket(7, 1, QByteArray("AB"));
    const QByteArray b = gatewayPacket(8, 1, QByteArray("CDEFGHIJ"));
    QByteArray bad = a;
    bad[0] = char(bad[0] ^ 1);
    QByteArray shortLen = a.left(a.size() - 2) ; // announces 2 payload bytes, holds 1 and no check byte
    // Nine zero bytes, the size of a packet with no frame, are still TooShort; when two packets
    // arrive the payload comes from the second, and any tail that is not a whole valid packet
    // gives BadSecondPacket.
    const struct { const char* what; QByteArray in; GatewayReply::Status status; QByteArray payload; } cases[] = {
        {"empty", QByteArray(), GatewayReply::Empty, {}},
        {"short", QByteArray(9, '\0'), GatewayReply::TooShort, {}},
        {"one packet", a, GatewayReply::Ok, "AB"},
        {"bad crc", bad, GatewayReply::BadHeader, {}},
        {"truncated", shortLen + QByteArray(1, 'x'), GatewayReply::BadHeader, {}},
        {"two packets, second wins", a + b, GatewayReply::Ok, "CDEFGHIJ"},
        {"second packet cut", a + b.left(b.size() - 1), GatewayReply::BadSecondPacket, {}},
        {"garbage after packet", a + QByteArray(20, 'z'), GatewayReply::BadSecondPacket, {}},
    };
    for (const auto& c : cases) {
        const GatewayReply r = parseGatewayReply(c.in);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.payload, c.payload) << c.what;
    }
}

TEST(GsmCodec, PhoneNumbersAreCheckedBeforeDialling)
{
    // Accepted numbers contain digits, a leading '+', ',' and '#', and spaces, parentheses and
    // dashes are dropped when normalizing; ';', CR, letters, '*', a bare '+', an empty string and
    // a 34-character number are all refused.
    const struct { const char* text; bool ok; const char* normalized; } cases[] = {
        {"+7 (900) 123-45-67", true, "+79001234567"},
        {"89001234567", true, "89001234567"},
        {"123,,45#", true, "123,,45#"},
        {"", false, ""},
        {"+", false, ""},
        {"12;+CMGS", false, ""},
        {"123\rATH", false, ""},
        {"12a3", false, ""},
        {"*100#", false, ""},
        {"1234567890123456789012345678901234", false, ""},
    };
    for (const auto& c : cases) {
        QString n;
        EXPECT_EQ(isDialablePhoneNumber(QString::fromUtf8(c.text), &n), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(n, QString::fromUtf8(c.normalized));
        }
    }
}

namespace {
// Both lambdas capture the caller's counter by pointer, so it must outlive the Environment; every
// test keeps it as a local that lives longer than its Session.
Environment fastEnv(qint64* clock)
{
    Environment e;
    e.sleep = [clock](int ms) { *clock += ms; };
    e.monotonicMs = [clock] { return *clock; };
    e.pollingOn = [] { return true; };
    return e;
}

// Type 0 wraps frames in gateway packets (type 1 below passes them unchanged); the init string is
// cleared so that the default is exercised.
TGSMmodem gateway()
{
    TGSMmodem m;
    m.name = QStringLiteral("GW");
    m.type = 0;
    m.gatewayPort = 1;
    m.phone = QStringLiteral("+79001234567");
    m.initString.clear();
    return m;
}
} // namespace

TEST(GsmSession, DialsWithTheAtDialogueAndSendsTheConfigurationPacket)
{
    qint64 clock = 0;
    Session s(gateway(), 1, 3, fastEnv(&clock));
    FakeLine line;
    // Writes that are not AT commands are taken as gateway packets: the reply echoes the packet
    // number from bytes 3 and 4 (low byte first), so the configuration exchange matches.
    line.respond = [](const QByteArray& w) -> QByteArray {
        if (w.startsWith("ATD"))
            return "\r\nCONNECT 9600\r\n";
        if (w.startsWith("AT"))
            return "\r\nOK\r\n";
        return gatewayPacket(quint16(quint8(w[3]) | (quint8(w[4]) << 8)), 0, QByteArray("\x01", 1));
    };
    EXPECT_TRUE(s.connect(line, QString()));
    EXPECT_TRUE(s.modem().connected);
    ASSERT_GE(line.written.size(), 9);
    EXPECT_EQ(line.written[0], QByteArray("AT\r"));
    // An empty init string is replaced with "7,0,1" in the AT+CBST command and stored back into
    // the modem record.
    EXPECT_EQ(line.written[4], QByteArray("AT+CBST=7,0,1\r")); // empty init string gets the default
    EXPECT_EQ(s.modem().initString, QStringLiteral("7,0,1"));
    EXPECT_EQ(line.written[7], QByteArray("ATD+79001234567\r"));
    const GatewayReply cfg = parseGatewayReply(line.written[8]);
    ASSERT_EQ(cfg.status, GatewayReply::Ok);
    // Byte 7 of the packet is the port byte of the header, per the layout checked above.
    EXPECT_EQ(quint8(line.written[8][7]), 0); // configuration goes to gateway port 0
    EXPECT_EQ(cfg.payload, configurationPayload(s.modem()));
    EXPECT_TRUE(s.modem().message.startsWith(QStringLiteral("Соединение прошло удачно! ")));
    EXPECT_FALSE(s.connect(line, QString())); // already connected: nothing sent
}

TEST(GsmSession, ABadNumberIsNeverDialled)
{
    qint64 clock = 0;
    TGSMmodem m = gateway();
    m.phone = QStringLiteral("123;+CFUN=0");
    m.dialAttempts = 2;
    Session s(m, 1, 1, fastEnv(&clock));
    FakeLine line;
    line.respond = [](const QByteArray&) { return QByteArray("OK\r\n"); };
    // The number fails isDialablePhoneNumber, so no ATD is written on any of the attempts and the
    // message names the cause.
    EXPECT_FALSE(s.connect(line, QString()));
    for (const QByteArray& w : line.written)
        EXPECT_FALSE(w.startsWith("ATD")) << w.constData();
    EXPECT_TRUE(s.modem().message.contains(QStringLiteral("Неверный номер телефона")));
}

TEST(GsmSession, BusyThenConnectedOnTheSecondAttempt)
{
    qint64 clock = 0;
    TGSMmodem m = gateway();
    m.type = 1; // plain modem: frames pass unchanged, no configuration packet
    m.dialAttempts = 1;
    m.attemptPause = 2;
    Session s(m, 2, 1, fastEnv(&clock));
    FakeLine line;
    int dials = 0;
    // The first dial answers BUSY and the second CONNECT, so connect succeeds only by retrying,
    // and "+++" is written at some point along the way.
    line.respond = [&](const QByteArray& w) -> QByteArray {
        if (w.startsWith("ATD"))
            return ++dials == 1 ? "BUSY\r\n" : "CONNECT 9600\r\n";
        return "OK\r\n";
    };
    EXPECT_TRUE(s.connect(line, QString()));
    EXPECT_EQ(dials, 2);
    EXPECT_TRUE(line.written.contains(QByteArray("+++")));
    EXPECT_EQ(s.wrapPacket("abc"), QByteArray("abc"));
}

TEST(GsmSession, PacketNumbersWrapAndLateAnswersAreRetried)
{
    qint64 clock = 0;
    TGSMmodem m = gateway();
    // Numbers increase before use and run up to 65000, then wrap to 1, never 0.
    m.packetNumber = 64999;
    Session s(m, 1, 1, fastEnv(&clock));
    const QByteArray frame("\x01\x03\x02\x00\x05\x78\x47", 7);
    QByteArray p = s.wrapPacket(frame);
    EXPECT_EQ(s.modem().packetNumber, 65000);
    p = s.wrapPacket(frame);
    EXPECT_EQ(s.modem().packetNumber, 1);
    p = s.wrapPacket(frame);
    EXPECT_EQ(s.modem().packetNumber, 2);

    EXPECT_EQ(s.unwrapPacket(gatewayPacket(2, 1, frame)), frame);
    // A reply numbered one below the current packet counts as late and yields "+++++"; other
    // mismatches yield nothing and a message with the number.
    EXPECT_EQ(s.unwrapPacket(gatewayPacket(1, 1, frame)), QByteArray("+++++")); // one below: late answer
    EXPECT_TRUE(s.unwrapPacket(gatewayPacket(9, 1, frame)).isEmpty());
    EXPECT_TRUE(s.modem().message.contains(QStringLiteral("Пришел пакет N9")));
    QByteArray bad = gatewayPacket(2, 1, frame);
    // Flipping a bit in a CRC byte makes unwrapping fail with a CRC message that names packet 2.
    bad[1] = char(bad[1] ^ 0x40);
    EXPECT_TRUE(s.unwrapPacket(bad).isEmpty());
    EXPECT_TRUE(s.modem().message.startsWith(QStringLiteral("Ошибка контрольной суммый CRC24 в пакете N 2")));
}

TEST(GsmSession, HangUpAndWaitAfterPass)
{
    qint64 clock = 0;
    TGSMmodem m = gateway();
    m.hangUpAfterPoll = true;
    m.pollInterval = 2;
    m.connected = true;
    Session s(m, 1, 1, fastEnv(&clock));
    FakeLine line;
    line.respond = [](const QByteArray& w) -> QByteArray { return w.startsWith("ATH") ? "OK\r\n" : ""; };
    s.afterPass(line);
    EXPECT_FALSE(s.modem().connected);
    EXPECT_EQ(s.modem().message, QStringLiteral("Успешное завершение сеанса связи"));
    // The interval is in minutes: 2 minutes is 120000 ms, counted on the fake clock through sleep.
    EXPECT_GE(clock, 2 * 60 * 1000); // the poll interval in one-second sleeps
}

TEST(GsmModemTable, AddDeleteListAndGrid)
{
    TGSMmodem m;
    m.port = QStringLiteral("\\\\.\\COM2");
    // Fills the table to GsmMaxModems; one more add fails and sets the error text.
    for (int i = 0; i < GsmMaxModems; ++i)
        ASSERT_TRUE(AddGsmModemRecord(m));
    QString error;
    EXPECT_FALSE(AddGsmModemRecord(m, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(GSMmodems[3].name, QStringLiteral("GSMmodem3"));
    // Deleting record 1 fills its slot with the last record instead of shifting the rest, and
    // names run from 1.
    ASSERT_TRUE(DeleteGsmModemRecord(1));
    EXPECT_EQ(GSMmodems[1].name, QStringLiteral("GSMmodem40")); // the last one moves into the gap
    EXPECT_EQ(GsmModemCount, GsmMaxModems - 1);
    const QStringList lines = FillGsmModemList();
    // The list has two heading lines and then one line of "name port" per modem.
    ASSERT_EQ(lines.size(), 2 + GsmMaxModems - 1);
    EXPECT_EQ(lines[1], QStringLiteral("GSM-модемы:"));
    EXPECT_EQ(lines[2], QStringLiteral("GSMmodem40 \\\\.\\COM2"));
    // Returns the index of the last match and also stores thread 4 into the matched records,
    // record 1 included.
    EXPECT_EQ(FindGsmModemForPort(QStringLiteral("\\\\.\\COM2"), 4), GsmMaxModems - 1); // the last match
    EXPECT_EQ(GSMmodems[1].pollingThread, 4);
    const auto grid = FillGsmModemGrid(1);
    ASSERT_EQ(grid.size(), 6);
    EXPECT_EQ(grid[5].second, QStringLiteral("Нет"));
    // With no modems the list is empty, heading lines included.
    GsmModemCount = 0;
    EXPECT_TRUE(FillGsmModemList().isEmpty());
}
