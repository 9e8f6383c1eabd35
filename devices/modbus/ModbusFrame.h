#pragma once
// Modbus frames at the byte level, shared by the Modbus master, the Modbus
// slave and Teskar. Pure functions over bytes: every length is checked before
// a byte is read, nothing here does I/O.
//
// API (namespace kvx::modbus):
//   CRC-16 (reflected 0xA001, initial 0xFFFF, appended low byte first)
//     crc16(bytes) -> quint16            ModbusCrc16(frame) -> 2 bytes lo,hi
//     ModbusCheckCrc(frame) -> bool      withCrc(frame) -> frame + CRC
//   Limits: MaxReadRegisters 125, MaxReadBits 2000, MaxWriteRegisters 123,
//     MaxWriteCoils 1968; builders refuse more (BuildError::QuantityTooLarge).
//   Request PDUs (function byte + data, no unit, no CRC), each a Frame
//   {bytes, error}:
//     readRequestPdu(function 1..4, address, quantity)
//     writeSingleCoilPdu(address, on)            function 5 (FF 00 / 00 00)
//     writeSingleRegisterPdu(address, value)     function 6
//     writeMultipleCoilsPdu(address, bits)       function 15
//     writeMultipleRegistersPdu(address, regs)   function 16
//   RTU ADU: rtuFrame(unit, pdu) -> unit + PDU + CRC (error carried over)
//   Modbus TCP: mbapFrame(transactionId, unit, pdu); mbapFrameLength(buffer)
//     (-1 need more bytes, 0 not a frame, else total length); parseMbap(frame,
//     header, pdu); ModbusTcpToRtu(tcp), ModbusRtuToTcp(rtu) (the master's
//     envelope with transaction id 0).
//   Replies: expectedReplyLength(rtuRequest), expectedReplyPduLength(pdu);
//     checkRtuReply(rtuRequest, reply) and checkReplyPdu(requestPdu, replyPdu)
//     -> Reply {status, exceptionCode, function, registers, bits, address,
//     quantity}; statuses NoReply, TooShort, TooLong, BadCrc, WrongAddress,
//     WrongFunction, BadByteCount, BadEcho, Exception; replyStatusText().
//   Bits and words: packBits, unpackBits, unpackRegisters.
//   Register data types 0..5 and their word encoding: platform/RegisterTypes.h
//     (included here); registerBytes(regs) puts words on the wire.
//   Traces: hexBytes(frame) -> " 01 03 00 12".

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include "RegisterTypes.h"

namespace kvx::modbus {

// ---- limits of one frame -------------------------------------------------
constexpr int MaxReadRegisters = 125;   // functions 3, 4
constexpr int MaxReadBits = 2000;       // functions 1, 2
constexpr int MaxWriteRegisters = 123;  // function 16
constexpr int MaxWriteCoils = 1968;     // function 15
constexpr int MaxRtuFrame = 256;        // unit + PDU (253) + CRC

enum Function : quint8 {
    ReadCoils = 1,
    ReadDiscreteInputs = 2,
    ReadHoldingRegisters = 3,
    ReadInputRegisters = 4,
    WriteSingleCoil = 5,
    WriteSingleRegister = 6,
    WriteMultipleCoils = 15,
    WriteMultipleRegisters = 16,
};

// ---- CRC-16 --------------------------------------------------------------
quint16 crc16(QByteArrayView bytes);
// The CRC of all bytes as two bytes, low byte first, ready to be appended.
QByteArray ModbusCrc16(QByteArrayView frame);
// True when the frame has at least 3 bytes and its last two bytes are the
// CRC of the bytes before them.
bool ModbusCheckCrc(QByteArrayView frame);
QByteArray withCrc(QByteArrayView frame);

// ---- request building ----------------------------------------------------
enum class BuildError {
    None,
    BadFunction,       // not a function this builder makes
    QuantityZero,
    QuantityTooLarge,  // over the limit of one frame
    AddressOverflow,   // address + quantity beyond 65536
};
QString buildErrorText(BuildError error);

struct Frame {
    QByteArray bytes;
    BuildError error = BuildError::None;
    bool ok() const { return error == BuildError::None; }
};

Frame readRequestPdu(quint8 function, quint16 address, int quantity);
Frame writeSingleCoilPdu(quint16 address, bool on);
Frame writeSingleRegisterPdu(quint16 address, quint16 value);
Frame writeMultipleCoilsPdu(quint16 address, const QVector<quint8>& bits);
Frame writeMultipleRegistersPdu(quint16 address, const QVector<quint16>& registers);

// unit + PDU + CRC; a failed PDU stays failed (empty bytes).
Frame rtuFrame(quint8 unit, const Frame& pdu);

// ---- Modbus TCP envelope -------------------------------------------------
struct MbapHeader {
    quint16 transactionId = 0;
    quint16 protocolId = 0;
    quint16 length = 0;  // bytes that follow the length field (unit + PDU)
    quint8 unit = 0;
};
// transaction id, protocol 0, length, unit, PDU. Empty when the PDU is empty
// or longer than 253 bytes.
QByteArray mbapFrame(quint16 transactionId, quint8 unit, QByteArrayView pdu);
// For a receive buffer: -1 when more bytes are needed to know, 0 when the
// start of the buffer is no Modbus TCP frame (protocol id not 0, length 0 or
// over 254), else the total length of the first frame.
int mbapFrameLength(QByteArrayView buffer);
// A whole frame (exactly its announced length): header and PDU. False when
// the frame is short, long, or its protocol id is not 0.
bool parseMbap(QByteArrayView frame, MbapHeader& header, QByteArray& pdu);
// Drops the first 6 bytes and appends the CRC of the rest; empty for 6 bytes
// or less.
QByteArray ModbusTcpToRtu(QByteArrayView tcpFrame);
// Drops the CRC and prefixes five zero bytes and one length byte. Empty when
// the frame is shorter than 3 bytes or what remains exceeds 255 bytes.
QByteArray ModbusRtuToTcp(QByteArrayView rtuFrame);

// ---- replies -------------------------------------------------------------
enum class ReplyStatus {
    Ok,
    NoReply,        // nothing received
    TooShort,       // fewer bytes than the frame needs
    TooLong,        // bytes after the frame
    BadCrc,
    WrongAddress,   // another unit answered
    WrongFunction,  // function code is neither the request's nor its exception
    BadByteCount,   // byte count disagrees with the quantity asked
    BadEcho,        // a write reply that does not repeat the request
    Exception,      // exception reply, code in exceptionCode
    BadRequest,     // the request itself is no frame this module knows
};
QString replyStatusText(ReplyStatus status);

// ---- exception codes -----------------------------------------------------
// What an exception code means, in a few words for the operator
// ("недопустимый адрес"); every standard code has its own, any other
// code says it is not known.
QString exceptionMeaning(int code);
// "устройство ответило кодом 2: недопустимый адрес".
QString exceptionReplyText(int code);
// An exception reply to a write says the device certainly did not carry
// it out only for codes 1, 2, 3, 6 and 10 (function, address or value refused,
// busy: not processed, no gateway path). Any other code (4: failure while
// carrying it out, 5: taken and under way, 11: a gateway's target did not
// answer, or a code not known) leaves open whether it was done.
bool exceptionMeansNotDone(int code);

struct Reply {
    ReplyStatus status = ReplyStatus::NoReply;
    quint8 function = 0;        // function byte as received (0x80 bit included)
    quint8 exceptionCode = 0;   // for Exception
    quint16 address = 0;        // echoed start address (5, 6, 15, 16)
    quint16 quantity = 0;       // echoed quantity (15, 16) or value (5, 6)
    QVector<quint16> registers; // functions 3, 4: the quantity asked
    QVector<quint8> bits;       // functions 1, 2: the quantity asked, 0 or 1
    bool ok() const { return status == ReplyStatus::Ok; }
};

// Length of the RTU reply a request expects (CRC included); 0 when the
// request is no frame this module knows. An exception reply is 5 bytes.
int expectedReplyLength(QByteArrayView rtuRequest);
int expectedReplyPduLength(QByteArrayView requestPdu);

// Judges a reply against its request. RTU: length, CRC, address, function,
// byte count/echo, exact length. PDU: the same without unit and CRC.
Reply checkRtuReply(QByteArrayView rtuRequest, QByteArrayView reply);
Reply checkReplyPdu(QByteArrayView requestPdu, QByteArrayView replyPdu);

// ---- bits and words ------------------------------------------------------
// Bit i of the list in byte i / 8, bit i % 8 (least significant first).
QByteArray packBits(const QVector<quint8>& bits);
// At most `count` bits, and no more than the data holds.
QVector<quint8> unpackBits(QByteArrayView data, int count);
// Big-endian words; at most `count`, and no more than whole words present.
QVector<quint16> unpackRegisters(QByteArrayView data, int count);
// Words to bytes, high byte first.
QByteArray registerBytes(const QVector<quint16>& registers);

// ---- traces --------------------------------------------------------------
// For every byte a blank and two upper-case hex digits: " 01 03 00 12".
QString hexBytes(QByteArrayView bytes);

} // namespace kvx::modbus
