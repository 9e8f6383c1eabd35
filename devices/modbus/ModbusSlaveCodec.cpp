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
    m_silences.clear();
    m_seen = false;
    m_silent = false;
    m_lost = false;
}

// Removes the first `count` bytes; the silences inside them go with them.
void RtuRequestAssembler::removeFront(qsizetype count)
{
    m_buffer.remove(0, count);
    QList<qsizetype> rest;
    for (qsizetype s : std::as_const(m_silences))
        if (s > count)
            rest.append(s - count);
    m_silences = rest;
}

void RtuRequestAssembler::drop(qsizetype count)
{
    m_counters.skippedBytes += quint64(count);
    removeFront(count);
}

void RtuRequestAssembler::take(qsizetype length, QList<QByteArray>& out)
{
    if (forThisUnit(quint8(m_buffer[0]))) {
        out.append(m_buffer.first(length - 2));
        ++m_counters.requests;
    } else {
        ++m_counters.foreignFrames;
    }
    removeFront(length);
}

void RtuRequestAssembler::cutFrames(QList<QByteArray>& out)
{
    while (!m_buffer.isEmpty()) {
        qsizetype length = 0;
        bool known = false;
        const Head head = cutHead(m_buffer, length, known);
        if (head == Head::Invalid) {
            // No frame begins here: nor anywhere before the next silence.
            if (known && forThisUnit(quint8(m_buffer[0])))
                ++m_counters.badCrc;
            if (m_silences.isEmpty()) {
                drop(m_buffer.size());
                m_lost = true;
            } else {
                drop(m_silences.first());
            }
            continue;
        }
        // The silences inside the frame (or inside what it holds so far):
        // one that a whole frame follows ends it there; one whose bytes may
        // still become a frame leaves it undecided.
        qsizetype endedAt = -1;
        bool undecided = false;
        for (qsizetype s : std::as_const(m_silences)) {
            if (head != Head::Incomplete && s >= length)
                break;
            qsizetype n = 0;
            bool k = false;
            const Head after = cutHead(QByteArrayView(m_buffer).sliced(s), n, k);
            if (after == Head::Request || after == Head::Foreign) {
                endedAt = s;
                break;
            }
            undecided = undecided || after == Head::Incomplete;
        }
        if (endedAt >= 0) {
            drop(endedAt);
            continue;
        }
        if (head == Head::Incomplete)
            return;     // the frame goes on, after a pause or not
        // A whole frame that spans a silence whose bytes may still become a
        // frame: taken once the line falls silent right after it.
        if (undecided && !(m_silent && length == m_buffer.size()))
            return;
        take(length, out);
    }
}

QList<QByteArray> RtuRequestAssembler::feed(QByteArrayView bytes, qint64 arrivalUs)
{
    QList<QByteArray> out;
    if (bytes.isEmpty())
        return out;
    // The pause before these bytes was a silence: what it completes first.
    if (m_seen && !m_silent && arrivalUs - m_lastByteUs >= m_gapUs)
        out += silence(arrivalUs);
    const bool afterSilence = !m_seen || m_silent;
    m_seen = true;
    m_silent = false;
    m_lastByteUs = arrivalUs;
    if (afterSilence) {
        m_lost = false;
        if (!m_buffer.isEmpty())
            m_silences.append(m_buffer.size());
    } else if (m_lost) {
        m_counters.skippedBytes += quint64(bytes.size());
        return out;
    }
    m_buffer.append(bytes.data(), bytes.size());
    cutFrames(out);
    return out;
}

QList<QByteArray> RtuRequestAssembler::silence(qint64 nowUs)
{
    QList<QByteArray> out;
    if (!m_seen || m_silent || nowUs - m_lastByteUs < m_gapUs)
        return out;
    m_silent = true;
    m_lost = false;
    cutFrames(out);
    return out;
}

qint64 RtuRequestAssembler::silenceDueUs() const
{
    if (!m_seen || m_silent || m_buffer.isEmpty())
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
