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
// Another unit's frame whose length its head does not give may go on
// (`unbounded`): nothing that begins inside it without a silence is a frame,
// and it ends where a frame after a silence stands on its own.
struct FrameLengths {
    qsizetype length[3] = {};
    int count = 0;
    bool open = false;
    bool unbounded = false;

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
    case 0:     // no function
        break;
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
    case 22:    // mask write register
        f.add(10);
        break;
    case 23:    // read/write multiple registers
        f.addCounted(b, 13, 10);
        if (replies)
            f.addCounted(b, 5, 2);
        break;
    // Diagnostics (echoes data of any length), file records and the FIFO
    // queue: a request to this unit has the layout below; another unit's
    // frame has no length known here.
    case 8:
        if (replies)
            f.unbounded = true;
        else
            f.add(8);
        break;
    case 20:
    case 21:
        if (replies)
            f.unbounded = true;
        else
            f.addCounted(b, 5, 2);
        break;
    case 24:
        if (replies)
            f.unbounded = true;
        else
            f.add(6);
        break;
    case 43:    // encapsulated interface: the read device identification request
        f.unbounded = replies;
        if (b.size() < 3)
            f.open = true;
        else if (quint8(b[2]) == 0x0E)
            f.add(7);
        break;
    default:
        if (replies) {
            if (fc & 0x80)
                f.add(5);   // an exception reply
            else
                f.unbounded = true;
        }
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
    r.known = f.count > 0 || f.open || f.unbounded;
    if (f.open || (f.unbounded && b.size() < MaxFrame))
        r.open = MaxFrame;  // a length that depends on a byte not yet received, or on none
    for (int i = 0; i < f.count; ++i) {
        const qsizetype n = f.length[i];
        if (n > b.size())
            r.open = qMax(r.open, n);
        else if (ModbusCheckCrc(b.first(n)))
            r.good.append(n);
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
    m_heldEnd = 0;
    m_silenceAtStart = true;
}

QByteArray RtuRequestAssembler::pending() const
{
    return m_heldEnd > 0 ? m_buffer.sliced(m_heldEnd) : m_buffer;
}

// Removes the first `count` bytes; the silences inside them go with them.
void RtuRequestAssembler::removeFront(qsizetype count)
{
    m_silenceAtStart = m_silences.contains(count);
    m_buffer.remove(0, count);
    QList<qsizetype> rest;
    for (qsizetype s : std::as_const(m_silences))
        if (s > count)
            rest.append(s - count);
    m_silences = rest;
    m_heldEnd = 0;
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
    } else if (m_heldEnd == 0) {
        ++m_counters.foreignFrames;
    }
    removeFront(length);
}

// Whether the line was silent right before offset `x` (after the last byte
// when `x` is the end of the bytes kept).
bool RtuRequestAssembler::silentAt(qsizetype x) const
{
    if (x == m_buffer.size())
        return m_silent;
    if (x == 0)
        return m_silenceAtStart;
    return m_silences.contains(x);
}

// The first silence at or after offset `x`: one that came before later
// bytes, or the line's silence after the last byte; -1 when the bytes from
// `x` have run on without a pause up to now.
qsizetype RtuRequestAssembler::silenceFrom(qsizetype x) const
{
    for (qsizetype s : m_silences)
        if (s >= x)
            return s;
    return m_silent ? m_buffer.size() : -1;
}

// The first silence after offset `x` (-1: none yet).
qsizetype RtuRequestAssembler::silenceAfter(qsizetype x) const
{
    for (qsizetype s : m_silences)
        if (s > x)
            return s;
    return m_silent && m_buffer.size() > x ? m_buffer.size() : -1;
}

// What follows a frame that ends at `x`: the line's silence, or nothing yet
// (Ok); whole frames back to back up to the next silence or the last byte
// (Ok); a frame that may still complete before the line falls silent
// (Wait), or that the silence paused (Paused); anything else (No: the frame
// ran on into bytes that are no frame).
RtuRequestAssembler::Follow RtuRequestAssembler::follows(qsizetype x, Memo& memo) const
{
    if (x >= m_buffer.size() || silentAt(x))
        return Follow::Ok;
    if (const auto it = memo.follows.constFind(x); it != memo.follows.constEnd())
        return *it;
    const qsizetype s = silenceFrom(x);
    const qsizetype until = s < 0 ? m_buffer.size() : s;
    const Reading r = readAt(QByteArrayView(m_buffer).sliced(x, until - x));
    Follow f = r.open == 0 ? Follow::No : s < 0 ? Follow::Wait : Follow::Paused;
    for (qsizetype i = r.good.size() - 1; i >= 0 && f != Follow::Ok; --i)
        f = qMin(f, follows(x + r.good[i], memo));
    memo.follows.insert(x, f);
    return f;
}

// What the bytes from `p` (a frame start: the first byte kept, a silence,
// or the end of a whole frame) are, by one rule over the bytes and the
// silences between them:
//  - A frame is its longest length whose CRC holds and after which the
//    line falls silent or whole frames follow up to a silence (a frame
//    that runs on into bytes that are no frame is none). It is taken once
//    no longer length may still complete: at its last byte when nothing
//    else may claim it. A shorter length is taken while a longer one may
//    still complete only once the line has run on past it and fallen
//    silent (the longer one would span that silence); after a silence
//    right at its end it is held, counted but kept, as what may enclose
//    the bytes after the silence.
//  - A frame that began after a silence t inside this one's bytes stands
//    on its own when the line falls silent right after it, and then ends
//    this one at t. When the bytes go on after it without a pause, this
//    one encloses it (it was data) if it completes with a good CRC before
//    the line next falls silent; otherwise it stands when whole frames
//    follow it up to that silence, and is nobody's when bytes that are no
//    frame do. Decided at the first silence after its own last byte.
//  - A start after a silence inside this frame that may still complete
//    does not hold it: this frame, whole, is taken at the silence right
//    after its last byte.
RtuRequestAssembler::Verdict RtuRequestAssembler::decide(qsizetype p, Memo& memo) const
{
    if (const auto it = memo.verdicts.constFind(p); it != memo.verdicts.constEnd())
        return *it;
    const Reading r = readAt(QByteArrayView(m_buffer).sliced(p));
    const qsizetype longest = r.good.isEmpty() ? 0 : r.good.back();
    Verdict v;
    if (longest == 0 && r.open == 0) {
        v = {Verdict::NoFrame, silenceAfter(p), true, r.known && r.ours};
        memo.verdicts.insert(p, v);
        return v;
    }
    // A frame stands where the line falls silent after it, or whole frames
    // follow it up to a silence; not where it runs on into bytes that are no
    // frame. Where a frame that follows may still complete, another unit's
    // frame, or one that follows a whole frame without a pause, stands; a
    // request that a silence precedes waits (it may be data inside another
    // frame paused there).
    // A frame that follows a whole frame without a pause stands also before
    // one paused by a silence, unless it is a shorter length of a frame
    // whose longer one may still complete.
    const bool afterSilence = silentAt(p);
    auto standsAt = [&](qsizetype end, bool shorter = false) {
        const Follow f = follows(end, memo);
        if (f == Follow::Wait)
            return !afterSilence || !r.ours ? Follow::Ok : f;
        if (f == Follow::Paused)
            return !afterSilence && !shorter ? Follow::Ok : Follow::No;
        return f;
    };
    // This frame ends at `t`: its longest length up to there that stands,
    // or none.
    auto endAt = [&](qsizetype t) {
        for (qsizetype i = r.good.size() - 1; i >= 0; --i)
            if (p + r.good[i] <= t && standsAt(p + r.good[i]) == Follow::Ok)
                return Verdict{Verdict::Frame, r.good[i]};
        return Verdict{Verdict::NoFrame, t};
    };
    const qsizetype extent = p + qMax(r.open, longest);
    bool decided = false;
    for (qsizetype t : m_silences) {
        if (t <= p)
            continue;
        if (t >= extent)
            break;
        const Verdict at = decide(t, memo);
        if (at.kind == Verdict::NoFrame)
            continue;   // the bytes after t are this frame's, or nobody's
        decided = true;
        if (at.kind == Verdict::Undecided) {
            // What begins at t may still complete: this frame, whole and
            // with the line silent right after it, is taken all the same.
            v = {Verdict::Undecided, 0};
            if (r.open == 0)
                for (qsizetype i = r.good.size() - 1; i >= 0; --i)
                    if (p + r.good[i] > t && silentAt(p + r.good[i])) {
                        v = {Verdict::Frame, r.good[i]};
                        break;
                    }
            break;
        }
        // A whole frame [t, e) began at t.
        const qsizetype e = t + at.length;
        if (silentAt(e)) {
            v = endAt(t);   // it stands on its own
            break;
        }
        const qsizetype s = silenceFrom(e);
        if (s < 0 && r.open > 0 && p + r.open >= e) {
            v = {Verdict::Undecided, 0};   // this one may still complete around it
            break;
        }
        bool encloses = false;
        for (qsizetype i = r.good.size() - 1; i >= 0; --i) {
            const qsizetype end = p + r.good[i];
            if (end >= e && (s < 0 || end <= s)) {
                v = {Verdict::Frame, r.good[i]};
                encloses = true;
                break;
            }
        }
        if (!encloses)
            v = endAt(t);   // whole frames follow it (its own verdict): it stands
        break;
    }
    if (!decided) {
        v = {Verdict::NoFrame, silenceAfter(p)};
        for (qsizetype i = r.good.size() - 1; i >= 0; --i) {
            const qsizetype end = p + r.good[i];
            if (r.open > 0 && p + r.open > m_buffer.size()) {
                // A longer length may still complete: this one is taken
                // only once the line ran on past it and fell silent.
                const qsizetype s = silenceFrom(end);
                if (s <= end) {
                    v = {Verdict::Undecided, 0};
                    break;
                }
            }
            const Follow f = standsAt(end, r.open > 0);
            if (f == Follow::Ok) {
                v = {Verdict::Frame, r.good[i]};
                break;
            }
            if (f == Follow::Wait) {
                v = {Verdict::Undecided, 0};
                break;
            }
        }
        if (v.kind == Verdict::NoFrame && r.open > 0 && p + r.open > m_buffer.size())
            v = {Verdict::Undecided, 0};   // its bytes are still coming
    }
    memo.verdicts.insert(p, v);
    return v;
}

void RtuRequestAssembler::cutFrames(QList<QByteArray>& out)
{
    while (!m_buffer.isEmpty()) {
        Memo memo;
        Verdict v = decide(0, memo);
        if (v.kind == Verdict::Undecided) {
            // Another unit's whole frame with the line silent right after
            // it, kept as what may enclose the bytes to come: counted now.
            if (m_heldEnd == 0 && !forThisUnit(quint8(m_buffer[0]))) {
                const Reading r = readAt(m_buffer);
                for (qsizetype i = r.good.size() - 1; i >= 0; --i)
                    if (silentAt(r.good[i])) {
                        ++m_counters.foreignFrames;
                        m_heldEnd = r.good[i];
                        break;
                    }
            }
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
    if (m_buffer.isEmpty())
        m_silenceAtStart = afterSilence;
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
