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

RtuRequestAssembler::Reading RtuRequestAssembler::readAt(QByteArrayView b) const
{
    Reading r;
    if (b.size() < 2) {
        r.open = MaxFrame;
        return r;
    }
    r.ours = forThisUnit(quint8(b[0]));
    const FrameLengths f = frameLengths(b, r.ours);
    r.known = f.count > 0 || f.open;
    if (f.open)
        r.open = MaxFrame;  // a length that depends on a byte not yet received
    for (int i = 0; i < f.count; ++i) {
        const qsizetype n = f.length[i];
        if (n > b.size())
            r.open = qMax(r.open, n);
        else if (ModbusCheckCrc(b.first(n)))
            r.good[r.goods++] = n;
    }
    return r;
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

// The first silence after offset `x`: one that came before later bytes, or
// the line's silence after the last byte; -1 when the bytes since `x` have
// run on without a pause up to now.
qsizetype RtuRequestAssembler::silenceAfter(qsizetype x) const
{
    for (qsizetype s : m_silences)
        if (s > x)
            return s;
    return m_silent && m_buffer.size() > x ? m_buffer.size() : -1;
}

// Whether a whole frame with a good CRC begins at `x` and ends by `until`
// (the end of the bytes kept when -1).
bool RtuRequestAssembler::wholeFrameAt(qsizetype x, qsizetype until) const
{
    if (until < 0)
        until = m_buffer.size();
    const Reading r = readAt(QByteArrayView(m_buffer).sliced(x, until - x));
    return r.goods > 0;
}

// What the bytes from `p` (a frame start: the first byte kept, or a
// silence) are. A frame whose CRC holds is taken at once where nothing else
// may claim its bytes; otherwise:
//  - A frame that began after a silence t inside this one's bytes (`at`)
//    ends this one there, unless this one completes with a good CRC around
//    it without a pause after t: then it was data. Decided at the latest at
//    the first silence after t.
//  - A frame after t that may still complete (a request in pieces) leaves
//    this one undecided, unless this one is whole and the line fell silent
//    right after it or a whole frame follows it without a pause.
//  - Of the lengths a frame may have, the longest whose CRC holds wins; a
//    longer one still possible waits for its bytes, at the latest until the
//    first silence after the shorter one.
RtuRequestAssembler::Verdict RtuRequestAssembler::decide(qsizetype p, QHash<qsizetype, Verdict>& memo) const
{
    if (const auto it = memo.constFind(p); it != memo.constEnd())
        return *it;
    const Reading r = readAt(QByteArrayView(m_buffer).sliced(p));
    Verdict v;
    auto longestWithin = [&](qsizetype until) {
        Verdict e{Verdict::NoFrame, until};
        for (int i = 0; i < r.goods; ++i)
            if (p + r.good[i] <= until)
                e = {Verdict::Frame, r.good[i]};
        return e;
    };
    if (r.goods == 0 && r.open == 0) {
        v = {Verdict::NoFrame, silenceAfter(p), true, r.known && r.ours};
        memo.insert(p, v);
        return v;
    }
    const qsizetype extent = p + qMax(r.open, r.goods > 0 ? r.good[r.goods - 1] : 0);
    bool decided = false;
    for (qsizetype t : m_silences) {
        if (t <= p)
            continue;
        if (t >= extent)
            break;
        const Verdict at = decide(t, memo);
        if (at.kind == Verdict::NoFrame)
            continue;   // the bytes after t are this frame's, or nobody's
        const qsizetype next = silenceAfter(t);
        decided = true;
        if (at.kind == Verdict::Frame) {
            // This frame encloses the one after t, completed without a pause.
            v = {Verdict::Undecided, 0};
            for (int i = r.goods - 1; i >= 0; --i) {
                const qsizetype end = p + r.good[i];
                if (end >= t + at.length && (next < 0 || end <= next)) {
                    v = {Verdict::Frame, r.good[i]};
                    break;
                }
            }
            if (v.kind == Verdict::Undecided && !(p + r.open >= t + at.length && next < 0))
                v = longestWithin(t);   // the frame after t ends this one
            break;
        }
        // The frame after t may still complete.
        v = {Verdict::Undecided, 0};
        for (int i = r.goods - 1; i >= 0; --i) {
            const qsizetype end = p + r.good[i];
            if (end <= t || (next >= 0 && end > next))
                continue;
            if (end == next || wholeFrameAt(end, next)) {
                v = {Verdict::Frame, r.good[i]};
                break;
            }
        }
        break;
    }
    if (!decided) {
        if (r.open == 0)
            v = {Verdict::Frame, r.good[r.goods - 1]};
        else if (r.goods > 0 && silenceAfter(p + r.good[r.goods - 1] - 1) >= 0)
            v = {Verdict::Frame, r.good[r.goods - 1]};
        else
            v = {Verdict::Undecided, 0};
    }
    memo.insert(p, v);
    return v;
}

void RtuRequestAssembler::cutFrames(QList<QByteArray>& out)
{
    while (!m_buffer.isEmpty()) {
        QHash<qsizetype, Verdict> memo;
        Verdict v = decide(0, memo);
        if (v.kind == Verdict::Undecided) {
            // Bounded: what waits for a decision never holds more than two
            // of the largest frames; the oldest start gives way.
            if (m_buffer.size() <= 2 * MaxFrame)
                return;
            v = {Verdict::NoFrame, silenceAfter(0)};
        }
        if (v.kind == Verdict::Frame) {
            take(v.length, out);
            continue;
        }
        // No frame begins here: nor anywhere before the next silence.
        if (v.badCrc)
            ++m_counters.badCrc;
        if (v.length < 0 || v.length >= m_buffer.size()) {
            drop(m_buffer.size());
            m_lost = !m_silent;
        } else {
            drop(v.length);
        }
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
