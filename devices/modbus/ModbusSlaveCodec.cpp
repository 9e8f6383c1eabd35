#include "ModbusSlaveCodec.h"

#include "ModbusFrame.h"

namespace kvx::modbus {

namespace {

quint16 be16(QByteArrayView b, qsizetype at)
{
    return quint16((quint8(b[at]) << 8) | quint8(b[at + 1]));
}

SlaveReply exceptionReply(quint8 function, quint8 code)
{
    SlaveReply r;
    r.exception = code;
    r.pdu.append(char(function | 0x80));
    r.pdu.append(char(code));
    return r;
}

bool supported(quint8 function)
{
    switch (function) {
    case ReadCoils:
    case ReadDiscreteInputs:
    case ReadHoldingRegisters:
    case ReadInputRegisters:
    case WriteSingleCoil:
    case WriteSingleRegister:
    case WriteMultipleRegisters:
        return true;
    default:
        return false;
    }
}

} // namespace

bool ParseModbusRequest(QByteArrayView adu, SlaveRequest& request)
{
    if (adu.size() < 6)
        return false;
    request.unit = quint8(adu[0]);
    request.function = quint8(adu[1]);
    request.start = be16(adu, 2);
    request.value = be16(adu, 4);
    return true;
}

SlaveReply BuildModbusReply(QByteArrayView adu, const SlaveImageView& images)
{
    if (adu.size() < 2)
        return {};
    const QByteArrayView pdu = adu.sliced(1);
    const quint8 fc = quint8(pdu[0]);
    if (!supported(fc))
        return exceptionReply(fc, IllegalFunction);

    // Quantity, byte count and value, then the address range.
    if (fc == WriteMultipleRegisters) {
        if (pdu.size() < 6)
            return exceptionReply(fc, IllegalDataValue);
        const int qty = be16(pdu, 3);
        const int bc = quint8(pdu[5]);
        if (qty < 1 || qty > MaxWriteRegisters || bc != 2 * qty || pdu.size() != 6 + bc)
            return exceptionReply(fc, IllegalDataValue);
    } else if (pdu.size() != 5) {
        return exceptionReply(fc, IllegalDataValue);
    }
    const int start = be16(pdu, 1);
    const int field = be16(pdu, 3);
    int span = 1;
    switch (fc) {
    case ReadCoils:
    case ReadDiscreteInputs:
        if (field < 1 || field > MaxReadBits)
            return exceptionReply(fc, IllegalDataValue);
        span = field;
        break;
    case ReadHoldingRegisters:
    case ReadInputRegisters:
        if (field < 1 || field > MaxReadRegisters)
            return exceptionReply(fc, IllegalDataValue);
        span = field;
        break;
    case WriteSingleCoil:
        if (field != 0xFF00 && field != 0x0000)
            return exceptionReply(fc, IllegalDataValue);
        break;
    case WriteMultipleRegisters:
        span = field;
        break;
    default:
        break;
    }
    if (start + span > int(SlaveImageView::Size))
        return exceptionReply(fc, IllegalDataAddress);
    if (!images.valid())
        return exceptionReply(fc, ServerDeviceFailure);

    SlaveReply r;
    r.pdu.reserve(3 + 2 * MaxReadRegisters);
    r.pdu.append(char(fc));
    switch (fc) {
    case ReadCoils:
    case ReadDiscreteInputs: {
        const quint8* bits = fc == ReadCoils ? images.coils.data() : images.inputs.data();
        const int n = (span + 7) / 8;
        r.pdu.append(char(n));
        const qsizetype at = r.pdu.size();
        r.pdu.resize(at + n, '\0');
        char* out = r.pdu.data() + at;
        for (int i = 0; i < span; ++i)
            if (bits[start + i])
                out[i / 8] = char(quint8(out[i / 8]) | (1u << (i % 8)));
        break;
    }
    case ReadHoldingRegisters:
    case ReadInputRegisters: {
        r.pdu.append(char(2 * span));
        const qsizetype at = r.pdu.size();
        r.pdu.resize(at + 2 * span);
        char* out = r.pdu.data() + at;
        const qint32* regs = images.registers.data() + start;
        for (int i = 0; i < span; ++i) {
            out[2 * i] = char(quint8(regs[i] >> 8));
            out[2 * i + 1] = char(quint8(regs[i]));
        }
        break;
    }
    case WriteSingleCoil:
        images.coils[size_t(start)] = field == 0xFF00 ? 1 : 0;
        r.pdu = pdu.toByteArray();
        r.written = SlaveWrite::Coil;
        r.start = quint16(start);
        r.count = 1;
        break;
    case WriteSingleRegister:
        images.registers[size_t(start)] = field;
        r.pdu = pdu.toByteArray();
        r.written = SlaveWrite::SingleRegister;
        r.start = quint16(start);
        r.count = 1;
        break;
    case WriteMultipleRegisters:
        for (int e = 0; e < span; ++e)
            images.registers[size_t(start + e)] = be16(pdu, 6 + 2 * e);
        r.pdu = pdu.first(5).toByteArray();
        r.written = SlaveWrite::Registers;
        r.start = quint16(start);
        r.count = quint16(span);
        break;
    default:
        break;
    }
    return r;
}

// ---- RTU -----------------------------------------------------------------

RtuRequestAssembler::Try RtuRequestAssembler::tryAt(qsizetype at, qsizetype& length) const
{
    const QByteArrayView b(m_buffer);
    const qsizetype avail = b.size() - at;
    if (avail < 2)
        return Try::Incomplete;
    const quint8 fc = quint8(b[at + 1]);
    qsizetype need = 0;
    if (fc >= 1 && fc <= 6) {
        need = 8;
    } else if (fc == WriteMultipleCoils || fc == WriteMultipleRegisters) {
        if (avail < 7)
            return Try::Incomplete;
        need = 9 + quint8(b[at + 6]);
    }
    if (need > 0) {
        if (avail < need)
            return Try::Incomplete;
        length = need;
        return ModbusCheckCrc(b.sliced(at, need)) ? Try::Complete : Try::Invalid;
    }
    // A function of unknown layout: the shortest run from here whose CRC holds.
    const qsizetype limit = qMin<qsizetype>(avail, MaxRtuFrame);
    quint16 crc = 0xFFFF;   // over b[at .. at + k)
    for (qsizetype k = 0; k + 2 <= limit; ++k) {
        if (k >= 2 && quint16(quint8(b[at + k]) | (quint8(b[at + k + 1]) << 8)) == crc) {
            length = k + 2;
            return Try::Complete;
        }
        crc ^= quint8(b[at + k]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return avail >= MaxRtuFrame ? Try::Invalid : Try::Incomplete;
}

QList<QByteArray> RtuRequestAssembler::feed(QByteArrayView bytes)
{
    QList<QByteArray> out;
    m_buffer.append(bytes);
    for (;;) {
        qsizetype p = 0;
        while (p < m_buffer.size() && !isStart(quint8(m_buffer[p])))
            ++p;
        if (p > 0) {
            m_counters.skippedBytes += quint64(p);
            m_buffer.remove(0, p);
        }
        if (m_buffer.isEmpty())
            break;
        qsizetype length = 0;
        const Try t = tryAt(0, length);
        if (t == Try::Complete) {
            out.append(m_buffer.first(length - 2));
            m_buffer.remove(0, length);
            ++m_counters.requests;
            continue;
        }
        if (t == Try::Invalid) {
            ++m_counters.badCrc;
            ++m_counters.skippedBytes;
            m_buffer.remove(0, 1);
            continue;
        }
        // Incomplete: give it up when a whole request follows it.
        qsizetype found = -1;
        for (qsizetype q = 1; q < m_buffer.size() && found < 0; ++q) {
            qsizetype len = 0;
            if (isStart(quint8(m_buffer[q])) && tryAt(q, len) == Try::Complete)
                found = q;
        }
        if (found > 0) {
            m_counters.skippedBytes += quint64(found);
            m_buffer.remove(0, found);
            continue;
        }
        if (m_buffer.size() > 2 * MaxFrame) {
            ++m_counters.skippedBytes;
            m_buffer.remove(0, 1);
            continue;
        }
        break;
    }
    return out;
}

// ---- Modbus TCP ----------------------------------------------------------

MbapCut cutMbapFrame(QByteArrayView buffer)
{
    MbapCut c;
    if (buffer.size() < 6)
        return c;
    const int length = be16(buffer, 4);
    if (length < 2 || length > 254) {
        c.kind = MbapCut::BadLength;
        return c;
    }
    if (buffer.size() < 6 + length)
        return c;
    c.length = 6 + length;
    c.transactionId = be16(buffer, 0);
    c.unit = quint8(buffer[6]);
    c.kind = be16(buffer, 2) == 0 ? MbapCut::Request : MbapCut::OtherProtocol;
    return c;
}

} // namespace kvx::modbus
