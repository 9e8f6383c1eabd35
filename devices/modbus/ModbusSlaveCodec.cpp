#include "ModbusSlaveCodec.h"

#include "ModbusFrame.h"

#include <utility>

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

namespace {

// The lengths (CRC included) that a frame starting at b[0] may have: those
// of a request, and for another unit's frame also those of its reply. A
// length that depends on a byte not yet received makes the set `open`.
struct FrameLengths {
    qsizetype length[3] = {};
    int count = 0;
    bool open = false;

    void add(qsizetype n)
    {
        if (n >= 4 && n <= RtuRequestAssembler::MaxFrame && count < 3)
            length[count++] = n;
    }
    // `base` + the byte at `at` (a byte count).
    void addCounted(QByteArrayView b, qsizetype base, qsizetype at)
    {
        if (b.size() <= at)
            open = true;
        else
            add(base + quint8(b[at]));
    }
};

FrameLengths frameLengths(QByteArrayView b, bool requestsOnly)
{
    FrameLengths f;
    const quint8 fc = quint8(b[1]);
    const bool replies = !requestsOnly;
    switch (fc) {
    case ReadCoils:
    case ReadDiscreteInputs:
    case ReadHoldingRegisters:
    case ReadInputRegisters:
        f.add(8);
        if (replies)
            f.addCounted(b, 5, 2);
        break;
    case WriteSingleCoil:
    case WriteSingleRegister:
    case 8:     // diagnostics: the reply has the request's form
        f.add(8);
        break;
    case 7:     // read exception status
        f.add(4);
        if (replies)
            f.add(5);
        break;
    case 11:    // get comm event counter
        f.add(4);
        if (replies)
            f.add(8);
        break;
    case 12:    // get comm event log
    case 17:    // report server id
        f.add(4);
        if (replies)
            f.addCounted(b, 5, 2);
        break;
    case WriteMultipleCoils:
    case WriteMultipleRegisters:
        f.addCounted(b, 9, 6);
        if (replies)
            f.add(8);
        break;
    case 20:    // read and write file records: requests and replies counted alike
    case 21:
        f.addCounted(b, 5, 2);
        break;
    case 22:    // mask write register
        f.add(10);
        break;
    case 23:    // read/write multiple registers
        f.addCounted(b, 13, 10);
        if (replies)
            f.addCounted(b, 5, 2);
        break;
    case 24:    // read FIFO queue
        f.add(6);
        if (replies) {
            if (b.size() < 4)
                f.open = true;
            else if (const int n = be16(b, 2); n <= 64)
                f.add(6 + n);
        }
        break;
    case 43:    // encapsulated interface: read device identification
        if (b.size() < 3)
            f.open = true;
        else if (quint8(b[2]) == 0x0E)
            f.add(7);
        break;
    default:
        if (replies && (fc & 0x80))
            f.add(5);   // an exception reply
        break;
    }
    // Shortest first (at most three).
    for (int i = 1; i < f.count; ++i)
        for (int j = i; j > 0 && f.length[j] < f.length[j - 1]; --j)
            std::swap(f.length[j], f.length[j - 1]);
    return f;
}

} // namespace

qint64 RtuRequestAssembler::frameGapUsForBaud(int baud)
{
    if (baud > 19200 || baud <= 0)
        return 1750;
    return (35LL * 11 * 1'000'000 / baud + 9) / 10;
}

RtuRequestAssembler::Head RtuRequestAssembler::cutHead(QByteArrayView b, qsizetype& length, bool& known) const
{
    known = false;
    if (b.size() < 2)
        return Head::Incomplete;
    const bool ours = forThisUnit(quint8(b[0]));
    const FrameLengths f = frameLengths(b, ours);
    known = f.count > 0 || f.open;
    bool waiting = f.open;
    for (int i = 0; i < f.count; ++i) {
        const qsizetype n = f.length[i];
        if (n > b.size()) {
            waiting = true;
            break;
        }
        if (ModbusCheckCrc(b.first(n))) {
            length = n;
            return ours ? Head::Request : Head::Foreign;
        }
    }
    return waiting ? Head::Incomplete : Head::Invalid;
}

void RtuRequestAssembler::clear()
{
    m_buffer.clear();
    m_lost = false;
    m_silenceTold = false;
}

// Takes the bytes from `at` to the end when they are whole frames one after
// the other; what lay before `at` is dropped.
bool RtuRequestAssembler::takeFramesFrom(qsizetype at, QList<QByteArray>& out)
{
    const QByteArrayView b(m_buffer);
    QList<qsizetype> ends;
    qsizetype pos = at;
    while (pos < b.size()) {
        qsizetype length = 0;
        bool known = false;
        const Head h = cutHead(b.sliced(pos), length, known);
        if (h != Head::Request && h != Head::Foreign)
            return false;
        pos += length;
        ends.append(pos);
    }
    if (ends.isEmpty())
        return false;
    m_counters.skippedBytes += quint64(at);
    qsizetype from = at;
    for (qsizetype end : ends) {
        if (forThisUnit(quint8(b[from]))) {
            out.append(b.sliced(from, end - from - 2).toByteArray());
            ++m_counters.requests;
        } else {
            ++m_counters.foreignFrames;
        }
        from = end;
    }
    m_buffer.clear();
    m_lost = false;
    return true;
}

// Whole frames that begin after the first byte and end with the last (the
// first of them for this unit, with `oursFirst`), wherever they begin.
bool RtuRequestAssembler::takeTrailingFrames(bool oursFirst, QList<QByteArray>& out)
{
    for (qsizetype at = 1; at + 4 <= m_buffer.size(); ++at)
        if ((!oursFirst || forThisUnit(quint8(m_buffer[at]))) && takeFramesFrom(at, out))
            return true;
    return false;
}

void RtuRequestAssembler::cutFrames(QList<QByteArray>& out)
{
    while (!m_buffer.isEmpty()) {
        qsizetype length = 0;
        bool known = false;
        const Head h = cutHead(m_buffer, length, known);
        if (h == Head::Incomplete)
            return;
        if (h == Head::Request) {
            out.append(m_buffer.first(length - 2));
            ++m_counters.requests;
            m_lost = false;
        } else if (h == Head::Foreign) {
            ++m_counters.foreignFrames;
            m_lost = false;
        } else {
            if (known && forThisUnit(quint8(m_buffer[0])))
                ++m_counters.badCrc;
            ++m_counters.skippedBytes;
            m_lost = true;
            length = 1;
        }
        m_buffer.remove(0, length);
    }
}

QList<QByteArray> RtuRequestAssembler::feed(QByteArrayView bytes, qint64 nowUs)
{
    QList<QByteArray> out;
    if (bytes.isEmpty())
        return out;
    // A silence that nobody told (the caller looked only now).
    if (m_silenceFromStamps && !m_buffer.isEmpty() && !m_silenceTold && nowUs - m_lastByteUs > m_gapUs)
        out += silence(nowUs);
    m_silenceTold = false;
    m_lastByteUs = nowUs;
    m_buffer.append(bytes);
    cutFrames(out);
    return out;
}

QList<QByteArray> RtuRequestAssembler::silence(qint64)
{
    QList<QByteArray> out;
    if (!m_buffer.isEmpty()) {
        // The silence ends every frame: what is still incomplete never
        // completes, whatever comes next (its missing bytes would be taken
        // from the next sender's frame). Whole frames that run to the last
        // byte are taken wherever they begin: behind a frame that was being
        // followed (its byte count corrupted, a request sent right behind it
        // with no silence between) only when the first of them is for this
        // unit; once the stream is lost, any. The rest is dropped.
        if (!takeTrailingFrames(!m_lost, out))
            m_counters.skippedBytes += quint64(m_buffer.size());
        clear();
    }
    m_silenceTold = true;
    return out;
}

qint64 RtuRequestAssembler::silenceDueUs() const
{
    if (m_buffer.isEmpty() || m_silenceTold)
        return -1;
    return m_lastByteUs + m_gapUs;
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
