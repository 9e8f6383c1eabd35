#pragma once
// GSM modems and the GSM gateway "Меркурий 228" in front of Modbus devices:
// the modem table, the gateway's packets with their CRC-24 header, dialling
// and hanging up with AT commands. The codec functions are pure; the session
// runs in the polling thread that owns the port, on its own copy of the modem
// record, and publishes status changes through a callback.

#include "SerialLine.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QList>
#include <QPair>
#include <QStringList>
#include <array>
#include <functional>

struct TGSMmodem {
    QString name;
    QString port;                 // "\\.\COM1"
    int type = 0;                 // 0 gateway "GSM-шлюз Меркурий 228", 1 "Другой GSM-модем"
    int gatewayPort = 1;          // 1..2
    QString phone;
    bool hangUpAfterPoll = false; // "После опроса разъединяться"
    int pollInterval = 0;         // minutes
    int dialAttempts = 0;         // further attempts after the first
    int attemptPause = 0;         // seconds
    int gatewaySpeed = 6;         // index, 6 = "9600"
    int answerTimeout = 400;      // ms
    bool exchangeType = false;
    int packetSkipTimeout = 600;  // ms
    int endOfPacketPause = 4;     // character times
    QString lastRequest;
    QString message;
    QString lastAnswer;
    int pollingThread = 0;
    bool connected = false;
    quint16 packetNumber = 0;
    QDateTime lastReplyTime;
    QString initString = QStringLiteral("71,0,1");
    QDateTime dialTime;
    bool answeredOk = false;
    bool callSeveralNumbers = false;
};

constexpr int GsmMaxModems = 40;
extern int GsmModemCount;
extern std::array<TGSMmodem, GsmMaxModems + 1> GSMmodems; // 1-based, 0 = no modem

// The initialisation commands sent before dialling.
extern QStringList GsmInitCommands;

namespace kvx::gsm {

using kvx::modbusmaster::ByteLine;

// OpenPGP CRC-24 (RFC 4880), 24 bits.
quint32 crc24(QByteArrayView bytes);

// One byte for a time-out of the configuration packet: 60 above 15000;
// seconds | 0x30 from 1000; tenths | 0x20 from 100; hundredths | 0x10 from 10;
// else the value.
quint8 packTimeout(int value);

// (sum of the bytes - 1) mod 256.
quint8 checkByte(QByteArrayView payload);

// A gateway packet: CRC-24 of the header (3 bytes, low first), packet number,
// payload length (little-endian), port, payload, check byte.
QByteArray gatewayPacket(quint16 number, quint8 port, QByteArrayView payload);

// The configuration payload of a modem: gateway port, speed | 0x10, packed
// packet-skip time-out, packed end-of-packet pause.
QByteArray configurationPayload(const TGSMmodem& modem);

struct GatewayReply {
    enum Status { Ok, Empty, TooShort, BadHeader, BadSecondPacket } status = Empty;
    quint16 number = 0;
    QByteArray payload;
    bool secondPacket = false; // a second packet followed the first
};
// Parses a reply of the gateway (possibly two packets back to back; the
// second wins). Lengths are checked; only `payload length` bytes are taken.
GatewayReply parseGatewayReply(QByteArrayView received);

// True for a text that may follow "ATD": an optional "+", then 1..32 digits,
// with "*", "#" and "," allowed after the first digit. Blanks, "-", "(" and ")"
// are dropped first; `normalized` gets the number to dial.
bool isDialablePhoneNumber(const QString& text, QString* normalized = nullptr);

// What the session needs of its surroundings; every member may be replaced in
// tests so that nothing sleeps.
struct Environment {
    std::function<void(int ms)> sleep;
    std::function<qint64()> monotonicMs;
    std::function<QDateTime()> now;
    std::function<bool()> pollingOn;                // the polling switch, and not told to stop
    std::function<void(const TGSMmodem&)> publish;  // status of the modem changed
    bool trace = false;
};
Environment defaultEnvironment();

// Dialling, hanging up and packet framing for one modem, run by the polling
// thread that owns the port.
class Session {
public:
    Session(const TGSMmodem& modem, int modemIndex, int threadNo, Environment env);

    int modemIndex() const { return m_index; }
    const TGSMmodem& modem() const { return m_modem; }
    bool isGateway() const { return m_index != 0 && m_modem.type == 0; }

    // Dial and open a data connection unless connected; true when this call connected.
    bool connect(ByteLine& line, const QString& currentPhone);
    // End the connection; true when the modem answered "OK".
    bool hangUp(ByteLine& line);
    // After a pass: hang up when asked or when the last reply is stale, then
    // wait the poll interval. Always false.
    bool afterPass(ByteLine& line);

    // The frame inside a gateway packet (unchanged for a plain modem).
    QByteArray wrapPacket(const QByteArray& frame);
    // The Modbus frame out of a gateway reply (unchanged for a plain modem);
    // empty on a bad packet, "+++++" for the late answer to the previous packet.
    QByteArray unwrapPacket(const QByteArray& received);

    QByteArray readPort(ByteLine& line);
    void writePort(ByteLine& line, const QByteArray& text, bool trace);

private:
    bool on() const { return !m_env.pollingOn || m_env.pollingOn(); }
    void setMessage(const QString& text);
    void publish();
    void traceGsm(const QString& arrow, const QByteArray& text);
    void traceErr(const QString& text);
    QByteArray wrapWithPort(QByteArrayView payload, quint8 port);

    TGSMmodem m_modem;
    int m_index = 0;
    int m_thread = 0;
    Environment m_env;
};

} // namespace kvx::gsm

// The modem index serving `port` (the last match), 0 when none; every
// matching modem records `thread` as its polling thread.
int FindGsmModemForPort(const QString& port, int thread);

// ---- the modem table (main thread) ----------------------------------------

// Appends a modem; an empty name becomes "GSMmodem" + count. False with a
// message when the table already holds 40 modems.
bool AddGsmModemRecord(const TGSMmodem& modem, QString* error = nullptr);
// Removes modem a: the last modem takes its place.
bool DeleteGsmModemRecord(int a);
// The lines that the device list shows after the devices: " ", "GSM-модемы:",
// then name + " " + port per modem; nothing when there are no modems.
QStringList FillGsmModemList();
// The status grid of modem a: rows of (parameter, state), header row first.
QList<QPair<QString, QString>> FillGsmModemGrid(int a);
