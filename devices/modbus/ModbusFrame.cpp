/*
 * Builds and checks Modbus frames for the RTU and TCP links, with no shared state between calls.
 * Each request builder validates its arguments and returns a Frame holding either the PDU bytes or
 * a BuildError; rtuFrame passes that error on or wraps the PDU with the unit byte and CRC. For a
 * reply, checkRtuReply checks length, CRC and unit, then hands the bare PDU to checkReplyPdu.
 * checkReplyPdu compares function, byte count or echo against the request and unpacks the data.
 * The MBAP helpers add or strip the 7-byte TCP header and convert between the TCP and RTU forms.
 */
#include "ModbusFrame.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace kvx::modbus {

namespace {

quint8 byteAt(QByteArrayView b, qsizetype i)
{
    return static_cast<quint8>(b[i]);
}

// Reads a big-endian word at i and i+1; the caller must make sure both bytes exist, as no bounds
// check is made here.
quint16 wordAt(QByteArrayView b, qsizetype i)
{
    return static_cast<quint16>((byteAt(b, i) << 8) | byteAt(b, i + 1));
}

void appendWord(QByteArray& out, quint16 w)
{
    out.append(static_cast<char>(w >> 8));
    out.append(static_cast<char>(w & 0xFF));
}

// The returned frame keeps empty bytes, so only its error says what went wrong.
Frame failed(BuildError e)
{
    Frame f;
    f.error = e;
    return f;
}

// Relies on the read functions being the contiguous standard codes 1 to 4.
bool isReadFunction(quint8 f)
{
    return f >= ReadCoils && f <= ReadInputRegisters;
}

bool isBitRead(quint8 f)
{
    return f == ReadCoils || f == ReadDiscreteInputs;
}

int readLimit(quint8 f)
{
    return isBitRead(f) ? MaxReadBits : MaxReadRegisters;
}

} // namespace

// ---- CRC -------------------------------------------------------------------

quint16 crc16(QByteArrayView bytes)
{
    // Standard CRC-16/MODBUS: start 0xFFFF, shift right with reflected polynomial 0xA001, least
    // significant bit first; the ASCII text 123456789 gives the well-known check value 0x4B37.
    quint16 crc = 0xFFFF;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        crc ^= byteAt(bytes, i);
        for (int bit = 0; bit < 8; ++bit) {
            if (crc & 1)
                crc = static_cast<quint16>((crc >> 1) ^ 0xA001);
            else
                crc = static_cast<quint16>(crc >> 1);
        }
    }
    return crc;
}

QByteArray ModbusCrc16(QByteArrayView frame)
{
    const quint16 crc = crc16(frame);
    QByteArray out;
    // The CRC goes on the wire low byte first, unlike every data word here, which is big-endian.
    out.append(static_cast<char>(crc & 0xFF));
    out.append(static_cast<char>(crc >> 8));
    return out;
}

bool ModbusCheckCrc(QByteArrayView frame)
{
    // At least one byte of content plus the two CRC bytes is needed.
    if (frame.size() < 3)
        return false;
    const qsizetype n = frame.size() - 2;
    const quint16 crc = crc16(frame.first(n));
    return byteAt(frame, n) == (crc & 0xFF) && byteAt(frame, n + 1) == (crc >> 8);
}

QByteArray withCrc(QByteArrayView frame)
{
    QByteArray out = frame.toByteArray();
    out.append(ModbusCrc16(frame));
    return out;
}

// ---- requests ----------------------------------------------------------------

QString buildErrorText(BuildError error)
{
    switch (error) {
    case BuildError::None: return QString();
    case BuildError::BadFunction: return QStringLiteral("Недопустимая функция Modbus");
    case BuildError::QuantityZero: return QStringLiteral("Длина запроса должна быть больше 0");
    case BuildError::QuantityTooLarge:
        return QStringLiteral("Длина запроса больше допустимой для одного кадра Modbus");
    case BuildError::AddressOverflow:
        return QStringLiteral("Запрос выходит за адрес 65535");
    }
    return QString();
}

// Checks run in this order, so a bad function is reported before any quantity problem. The address
// sum is done in int so it cannot wrap: address 65535 with quantity 1 gives 65536 and passes,
// while address 65530 with quantity 10 gives 65540 and yields AddressOverflow.
Frame readRequestPdu(quint8 function, quint16 address, int quantity)
{
    if (!isReadFunction(function))
        return failed(BuildError::BadFunction);
    if (quantity <= 0)
        return failed(BuildError::QuantityZero);
    if (quantity > readLimit(function))
        return failed(BuildError::QuantityTooLarge);
    if (int(address) + quantity > 65536)
        return failed(BuildError::AddressOverflow);
    Frame f;
    f.bytes.append(static_cast<char>(function));
    appendWord(f.bytes, address);
    appendWord(f.bytes, static_cast<quint16>(quantity));
    return f;
}

Frame writeSingleCoilPdu(quint16 address, bool on)
{
    Frame f;
    f.bytes.append(static_cast<char>(WriteSingleCoil));
    appendWord(f.bytes, address);
    // The standard encodes coil ON as 0xFF00 and OFF as 0x0000; no other value is produced.
    appendWord(f.bytes, on ? 0xFF00 : 0x0000);
    return f;
}

Frame writeSingleRegisterPdu(quint16 address, quint16 value)
{
    Frame f;
    f.bytes.append(static_cast<char>(WriteSingleRegister));
    appendWord(f.bytes, address);
    appendWord(f.bytes, value);
    return f;
}

Frame writeMultipleCoilsPdu(quint16 address, const QVector<quint8>& bits)
{
    const int n = static_cast<int>(bits.size());
    if (n == 0)
        return failed(BuildError::QuantityZero);
    if (n > MaxWriteCoils)
        return failed(BuildError::QuantityTooLarge);
    if (int(address) + n > 65536)
        return failed(BuildError::AddressOverflow);
    // Eight coils share one byte, so 10 coils give a byte count of 2, and that count follows the
    // quantity word.
    const QByteArray data = packBits(bits);
    Frame f;
    f.bytes.append(static_cast<char>(WriteMultipleCoils));
    appendWord(f.bytes, address);
    appendWord(f.bytes, static_cast<quint16>(n));
    f.bytes.append(static_cast<char>(data.size()));
    f.bytes.append(data);
    return f;
}

Frame writeMultipleRegistersPdu(quint16 address, const QVector<quint16>& registers)
{
    const int n = static_cast<int>(registers.size());
    if (n == 0)
        return failed(BuildError::QuantityZero);
    if (n > MaxWriteRegisters)
        return failed(BuildError::QuantityTooLarge);
    if (int(address) + n > 65536)
        return failed(BuildError::AddressOverflow);
    Frame f;
    f.bytes.append(static_cast<char>(WriteMultipleRegisters));
    appendWord(f.bytes, address);
    appendWord(f.bytes, static_cast<quint16>(n));
    // The byte count field is twice the register count, for example 6 for three registers.
    f.bytes.append(static_cast<char>(2 * n));
    f.bytes.append(registerBytes(registers));
    return f;
}

// An error in the PDU is passed on unchanged, and an empty PDU without an error is refused as
// BadFunction. The result is unit, PDU, CRC low, CRC high, which is why three extra bytes are
// reserved.
Frame rtuFrame(quint8 unit, const Frame& pdu)
{
    if (!pdu.ok())
        return failed(pdu.error);
    if (pdu.bytes.isEmpty())
        return failed(BuildError::BadFunction);
    QByteArray adu;
    adu.reserve(pdu.bytes.size() + 3);
    adu.append(static_cast<char>(unit));
    adu.append(pdu.bytes);
    Frame f;
    f.bytes = withCrc(adu);
    return f;
}

// ---- TCP envelope ------------------------------------------------------------

QByteArray mbapFrame(quint16 transactionId, quint8 unit, QByteArrayView pdu)
{
    // A PDU of 1 to 253 bytes is accepted; anything else yields an empty array. The header is
    // transaction id, protocol id 0, a length that counts the unit byte plus the PDU, and the unit
    // byte.
    if (pdu.isEmpty() || pdu.size() > 253)
        return QByteArray();
    QByteArray out;
    out.reserve(pdu.size() + 7);
    appendWord(out, transactionId);
    appendWord(out, 0);
    appendWord(out, static_cast<quint16>(pdu.size() + 1));
    out.append(static_cast<char>(unit));
    out.append(pdu.data(), pdu.size());
    return out;
}

// Returns -1 while fewer than 6 bytes have arrived, meaning more bytes are needed. It returns 0
// when the header cannot be Modbus, which happens for a non-zero protocol id or a length outside
// 2..254. Otherwise it returns the whole frame size, length plus the 6 bytes before the unit; a
// length of 6 means 12 bytes.
int mbapFrameLength(QByteArrayView buffer)
{
    if (buffer.size() < 6)
        return -1;
    if (wordAt(buffer, 2) != 0)
        return 0;
    const int length = wordAt(buffer, 4);
    if (length < 2 || length > 254)
        return 0;
    return length + 6;
}

bool parseMbap(QByteArrayView frame, MbapHeader& header, QByteArray& pdu)
{
    const int total = mbapFrameLength(frame);
    // The buffer must hold exactly one frame; extra or missing bytes are refused rather than
    // trimmed.
    if (total <= 0 || frame.size() != total)
        return false;
    header.transactionId = wordAt(frame, 0);
    header.protocolId = wordAt(frame, 2);
    header.length = wordAt(frame, 4);
    header.unit = byteAt(frame, 6);
    pdu = frame.sliced(7).toByteArray();
    return true;
}

// Keeps unit byte and PDU from offset 6 and appends a CRC; the MBAP length field is not checked
// against the actual size.
QByteArray ModbusTcpToRtu(QByteArrayView tcpFrame)
{
    if (tcpFrame.size() <= 6)
        return QByteArray();
    return withCrc(tcpFrame.sliced(6));
}

// Strips the last two bytes without checking the CRC. Transaction id, protocol id and the length's
// high byte are written as five zero bytes, and the body of at most 255 bytes makes up the low
// length byte.
QByteArray ModbusRtuToTcp(QByteArrayView rtuFrame)
{
    if (rtuFrame.size() < 3 || rtuFrame.size() - 2 > 255)
        return QByteArray();
    const QByteArrayView body = rtuFrame.first(rtuFrame.size() - 2);
    QByteArray out(5, '\0');
    out.append(static_cast<char>(body.size()));
    out.append(body.data(), body.size());
    return out;
}

// ---- replies -----------------------------------------------------------------

QString replyStatusText(ReplyStatus status)
{
    switch (status) {
    case ReplyStatus::Ok: return QStringLiteral("Ок");
    case ReplyStatus::NoReply: return QStringLiteral("Нет ответа");
    case ReplyStatus::TooShort: return QStringLiteral("Короткий ответ");
    case ReplyStatus::TooLong: return QStringLiteral("Лишние байты в ответе");
    case ReplyStatus::BadCrc: return QStringLiteral("Ошибка контрольной суммы");
    case ReplyStatus::WrongAddress: return QStringLiteral("Ответ от другого адреса");
    case ReplyStatus::WrongFunction: return QStringLiteral("Неверная функция в ответе");
    case ReplyStatus::BadByteCount: return QStringLiteral("Неверное число байт в ответе");
    case ReplyStatus::BadEcho: return QStringLiteral("Ответ не повторяет запрос");
    case ReplyStatus::Exception: return QStringLiteral("Ошибка устройства");
    case ReplyStatus::BadRequest: return QStringLiteral("Неверный запрос");
    }
    return QString();
}

QString exceptionMeaning(int code)
{
    switch (code) {
    case 1: return QStringLiteral("функция не поддерживается");
    case 2: return QStringLiteral("недопустимый адрес");
    case 3: return QStringLiteral("недопустимое значение");
    case 4: return QStringLiteral("сбой устройства при выполнении");
    case 5: return QStringLiteral("команда принята и выполняется");
    case 6: return QStringLiteral("устройство занято");
    case 8: return QStringLiteral("ошибка памяти устройства");
    case 10: return QStringLiteral("шлюз: нет пути к устройству");
    case 11: return QStringLiteral("шлюз: устройство не ответило");
    }
    return QStringLiteral("значение кода неизвестно");
}

QString exceptionReplyText(int code)
{
    return QStringLiteral("устройство ответило кодом %1: %2").arg(code).arg(exceptionMeaning(code));
}

// True only for codes 1, 2, 3, 6 and 10; codes 4, 5, 8, 11 and unknown codes return false.
bool exceptionMeansNotDone(int code)
{
    return code == 1 || code == 2 || code == 3 || code == 6 || code == 10;
}

// Gives the reply PDU length a well-formed request calls for, and 0 for any malformed or
// unsupported request. Reading 10 holding registers gives 2 + 20 = 22, reading 10 coils gives 2 +
// 2 = 4, and every write expects a 5-byte echo.
int expectedReplyPduLength(QByteArrayView pdu)
{
    if (pdu.isEmpty())
        return 0;
    const quint8 f = byteAt(pdu, 0);
    switch (f) {
    case ReadCoils:
    case ReadDiscreteInputs:
    case ReadHoldingRegisters:
    case ReadInputRegisters: {
        if (pdu.size() != 5)
            return 0;
        const int q = wordAt(pdu, 3);
        if (q == 0 || q > readLimit(f))
            return 0;
        return isBitRead(f) ? 2 + (q + 7) / 8 : 2 + 2 * q;
    }
    case WriteSingleCoil:
    case WriteSingleRegister:
        return pdu.size() == 5 ? 5 : 0;
    case WriteMultipleCoils:
    case WriteMultipleRegisters: {
        if (pdu.size() < 6)
            return 0;
        const int q = wordAt(pdu, 3);
        const int bc = byteAt(pdu, 5);
        const int want = f == WriteMultipleCoils ? (q + 7) / 8 : 2 * q;
        // For functions 15 and 16 the request's own byte count must match its quantity and its
        // real size, so a malformed write request gets 0.
        if (q == 0 || bc != want || pdu.size() != 6 + bc)
            return 0;
        return 5;
    }
    default:
        return 0;
    }
}

// Cuts off the unit byte and the two CRC bytes before measuring, then adds those 3 back; the CRC
// of the request is not checked. A request for 10 holding registers expects 25 bytes.
int expectedReplyLength(QByteArrayView rtuRequest)
{
    if (rtuRequest.size() < 4)
        return 0;
    const int pduLength = expectedReplyPduLength(rtuRequest.sliced(1, rtuRequest.size() - 3));
    return pduLength == 0 ? 0 : pduLength + 3;
}

Reply checkReplyPdu(QByteArrayView req, QByteArrayView rep)
{
    Reply r;
    // Only a request that expectedReplyPduLength accepts is judged; every other one is BadRequest
    // whatever the reply holds.
    if (expectedReplyPduLength(req) == 0) {
        r.status = ReplyStatus::BadRequest;
        return r;
    }
    if (rep.isEmpty()) {
        r.status = ReplyStatus::NoReply;
        return r;
    }
    const quint8 f = byteAt(req, 0);
    r.function = byteAt(rep, 0);
    // An exception reply is the request's function with the high bit set plus one code byte, and
    // it must be exactly 2 bytes long.
    if (r.function == (f | 0x80)) {
        if (rep.size() < 2) {
            r.status = ReplyStatus::TooShort;
        } else if (rep.size() > 2) {
            r.status = ReplyStatus::TooLong;
        } else {
            r.status = ReplyStatus::Exception;
            r.exceptionCode = byteAt(rep, 1);
        }
        return r;
    }
    if (r.function != f) {
        r.status = ReplyStatus::WrongFunction;
        return r;
    }
    const quint16 address = wordAt(req, 1);
    const int quantity = wordAt(req, 3);
    if (isReadFunction(f)) {
        if (rep.size() < 2) {
            r.status = ReplyStatus::TooShort;
            return r;
        }
        // The byte count is compared before the length, so a reply with a wrong count reports
        // BadByteCount even when it is also truncated.
        const int want = isBitRead(f) ? (quantity + 7) / 8 : 2 * quantity;
        const int bc = byteAt(rep, 1);
        if (bc != want) {
            r.status = ReplyStatus::BadByteCount;
            return r;
        }
        if (rep.size() < 2 + bc) {
            r.status = ReplyStatus::TooShort;
            return r;
        }
        if (rep.size() > 2 + bc) {
            r.status = ReplyStatus::TooLong;
            return r;
        }
        const QByteArrayView data = rep.sliced(2, bc);
        if (isBitRead(f))
            r.bits = unpackBits(data, quantity);
        else
            r.registers = unpackRegisters(data, quantity);
        r.address = address;
        r.quantity = static_cast<quint16>(quantity);
        r.status = ReplyStatus::Ok;
        return r;
    }
    // Writes: 5 and 6 repeat the request; 15 and 16 repeat address and quantity.
    if (rep.size() < 5) {
        r.status = ReplyStatus::TooShort;
        return r;
    }
    if (rep.size() > 5) {
        r.status = ReplyStatus::TooLong;
        return r;
    }
    // Bytes 1 to 4 of the reply are compared with the request's address and second word. For
    // functions 5 and 6 that second word is the written value, so the value's echo is checked too.
    r.address = wordAt(rep, 1);
    r.quantity = wordAt(rep, 3);
    if (r.address != address || r.quantity != quantity) {
        r.status = ReplyStatus::BadEcho;
        return r;
    }
    r.status = ReplyStatus::Ok;
    return r;
}

Reply checkRtuReply(QByteArrayView request, QByteArrayView reply)
{
    Reply r;
    if (expectedReplyLength(request) == 0) {
        r.status = ReplyStatus::BadRequest;
        return r;
    }
    if (reply.isEmpty()) {
        r.status = ReplyStatus::NoReply;
        return r;
    }
    // Five bytes is the shortest possible reply, an exception reply with its CRC. Where byte 1
    // exists it is kept as the function to aid diagnosis, even when the reply fails.
    if (reply.size() < 5) {
        r.status = ReplyStatus::TooShort;
        if (reply.size() >= 2)
            r.function = byteAt(reply, 1);
        return r;
    }
    if (!ModbusCheckCrc(reply)) {
        r.status = ReplyStatus::BadCrc;
        r.function = byteAt(reply, 1);
        return r;
    }
    if (byteAt(reply, 0) != byteAt(request, 0)) {
        r.status = ReplyStatus::WrongAddress;
        r.function = byteAt(reply, 1);
        return r;
    }
    // Both frames go on without unit and CRC, so the PDU checks see function code at offset 0.
    return checkReplyPdu(request.sliced(1, request.size() - 3), reply.sliced(1, reply.size() - 3));
}

// ---- bits and words ------------------------------------------------------------

QByteArray packBits(const QVector<quint8>& bits)
{
    // Bit i goes to byte i/8 at position i%8, least significant first, and any non-zero entry
    // counts as set. Bits 1, 0, 1 pack to 0x05.
    QByteArray out((bits.size() + 7) / 8, '\0');
    for (qsizetype i = 0; i < bits.size(); ++i) {
        if (bits[i])
            out[i / 8] = static_cast<char>(static_cast<quint8>(out[i / 8]) | (1u << (i % 8)));
    }
    return out;
}

QVector<quint8> unpackBits(QByteArrayView data, int count)
{
    QVector<quint8> out;
    if (count <= 0)
        return out;
    // The count is capped at the bits the data holds, so short data yields fewer entries instead
    // of a read past its end.
    const qsizetype n = qMin<qsizetype>(count, data.size() * 8);
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        out.append((byteAt(data, i / 8) >> (i % 8)) & 1);
    return out;
}

QVector<quint16> unpackRegisters(QByteArrayView data, int count)
{
    QVector<quint16> out;
    if (count <= 0)
        return out;
    // Likewise capped at whole words; an odd trailing byte is ignored.
    const qsizetype n = qMin<qsizetype>(count, data.size() / 2);
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        out.append(wordAt(data, 2 * i));
    return out;
}

QByteArray registerBytes(const QVector<quint16>& registers)
{
    QByteArray out;
    out.reserve(registers.size() * 2);
    for (quint16 w : registers)
        appendWord(out, w);
    return out;
}

// ---- traces ----------------------------------------------------------------------

QString hexBytes(QByteArrayView bytes)
{
    // Every byte is preceded by a space, in uppercase; bytes 0x01 and 0xAB give " 01 AB".
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint8 b = byteAt(bytes, i);
        out.append(QLatin1Char(' '));
        out.append(QLatin1Char(digits[b >> 4]));
        out.append(QLatin1Char(digits[b & 0xF]));
    }
    return out;
}

} // namespace kvx::modbus
