#include "ModbusSlaveCodec.h"

#include "ModbusFrame.h"

#include <algorithm>
#include <array>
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
    // The same for another unit's reply, whose byte count must be one its
    // function allows (`fits`): a reply of a device that keeps to its layout
    // is never refused; bytes that merely begin like one are.
    // A read device identification reply: its objects, each an id, a
    // length and the value, give its length; its conformity level and its
    // "more follows" byte take only the values the standard gives them.
    void addDeviceIdentification(QByteArrayView b)
    {
        if (b.size() > 4 && ((quint8(b[4]) & 0x7F) < 1 || (quint8(b[4]) & 0x7F) > 3))
            return;     // no conformity level
        if (b.size() > 5 && quint8(b[5]) != 0x00 && quint8(b[5]) != 0xFF)
            return;     // no "more follows"
        if (b.size() < 8) {
            open = true;
            return;
        }
        qsizetype at = 8;
        for (int i = 0; i < quint8(b[7]); ++i) {
            if (b.size() < at + 2) {
                open = at + 2 <= RtuRequestAssembler::MaxFrame;
                return;
            }
            at += 2 + quint8(b[at + 1]);
            if (at + 2 > RtuRequestAssembler::MaxFrame)
                return;
        }
        add(at + 2);
    }
    template<class Fits>
    void addCountedIf(QByteArrayView b, qsizetype base, qsizetype at, Fits fits)
    {
        if (b.size() <= at)
            open = true;
        else if (fits(b, quint8(b[at])))
            add(base + quint8(b[at]));
    }
};


// Byte counts another unit's frames may carry, by the standard's layouts.
bool bitsReplyCount(QByteArrayView, int n) { return n >= 1 && n <= 250; }
bool registersReplyCount(QByteArrayView, int n) { return n >= 2 && n <= 250 && n % 2 == 0; }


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
        f.add(8);
        if (replies)
            f.addCountedIf(b, 5, 2, bitsReplyCount);
        break;
    case ReadHoldingRegisters:
    case ReadInputRegisters:
        f.add(8);
        if (replies)
            f.addCountedIf(b, 5, 2, registersReplyCount);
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
        // A write's byte count is read as it stands, whatever its quantity:
        // a frame whose count disagrees is still a frame that may hold data.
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
            f.addCountedIf(b, 5, 2, registersReplyCount);
        break;
    // Diagnostics (echoes data of any length): a request to this unit has
    // the layout below; another unit's frame has no length known here.
    case 8:
        if (replies)
            f.unbounded = true;
        else
            f.add(8);
        break;
    case 20:    // file records: request and reply carry their byte count
    case 21:
        f.addCounted(b, 5, 2);
        break;
    case 24:    // the FIFO queue: the reply's byte count is a word
        f.add(6);
        if (replies) {
            if (b.size() < 4)
                f.open = true;
            else
                f.add(6 + ((quint8(b[2]) << 8) | quint8(b[3])));
        }
        break;
    case 43:    // encapsulated interface: the read device identification request
        if (b.size() < 3) {
            f.open = true;
        } else if (quint8(b[2]) == 0x0E) {
            f.add(7);
            if (replies)
                f.addDeviceIdentification(b);
        } else {
            f.unbounded = replies;
        }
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

qint64 RtuRequestAssembler::charUsForBaud(int baud)
{
    return baud > 0 ? (11'000'000 + baud - 1) / baud : 0;
}

namespace {

// One step of the Modbus CRC register over a byte.
quint16 crcStep(quint16 crc, quint8 byte)
{
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    return crc;
}

// The register is affine in the bytes: after bytes [s, e) from the initial
// 0xFFFF it is crc(e) ^ M^(e-s) (crc(s) ^ 0xFFFF), where crc(i) is the
// register after the first i bytes of the stream and M one step over a zero
// byte. `Powers` holds M^k for k up to a frame's length, by columns, so that
// any range is checked in a few operations.
struct Powers {
    std::array<std::array<quint16, 16>, RtuRequestAssembler::MaxFrame + 1> column{};
    Powers()
    {
        for (int i = 0; i < 16; ++i)
            column[0][size_t(i)] = quint16(1u << i);
        for (size_t k = 1; k < column.size(); ++k)
            for (size_t i = 0; i < 16; ++i)
                column[k][i] = crcStep(column[k - 1][i], 0);
    }
    quint16 apply(qsizetype k, quint16 v) const
    {
        quint16 r = 0;
        for (size_t i = 0; v; ++i, v >>= 1)
            if (v & 1)
                r ^= column[size_t(k)][i];
        return r;
    }
};

const Powers& powers()
{
    static const Powers p;
    return p;
}

} // namespace

void RtuRequestAssembler::clear()
{
    m_buffer.clear();
    m_crc.clear();
    m_silences.clear();
    m_held.clear();
    m_seen = false;
    m_silent = false;
    m_startLawful = true;
    m_decided = 0;
}

bool RtuRequestAssembler::crcHolds(qsizetype from, qsizetype to) const
{
    const qsizetype k = to - from;
    if (k < 4 || k > MaxFrame || to > m_buffer.size())
        return false;
    return m_crc[size_t(to)] == powers().apply(k, quint16(m_crc[size_t(from)] ^ 0xFFFF));
}

// What the bytes from `x` read as: the lengths their layout allows whose
// CRC holds, and whether a frame read from there may still complete. A
// frame whose length its head does not give ends at a good CRC that the
// line falls silent after; until then it may go on.
RtuRequestAssembler::Start RtuRequestAssembler::readFrom(qsizetype x, bool silentNow) const
{
    Start s;
    const qsizetype n = m_buffer.size();
    const QByteArrayView b = QByteArrayView(m_buffer).sliced(x);
    if (b.size() < 2) {
        s.pending = true;   // any frame may begin with this byte
        s.ours = !b.isEmpty() && forThisUnit(quint8(b[0]));
        return s;
    }
    s.ours = forThisUnit(quint8(b[0]));
    const FrameLengths f = frameLengths(b, s.ours);
    s.pending = f.open;
    for (int i = 0; i < f.count; ++i) {
        const qsizetype len = f.length[i];
        if (x + len > n)
            s.pending = true;
        else if (crcHolds(x, x + len))
            s.whole.append(len);
    }
    s.unbounded = f.unbounded;
    if (f.unbounded) {
        bool closed = false;
        const qsizetype last = qMin(n, x + MaxFrame);
        QVarLengthArray<qsizetype, 8> ends;
        for (qsizetype t : m_silences)
            if (t >= x + 4 && t <= last)
                ends.append(t);
        if (silentNow && n >= x + 4 && n <= last)
            ends.append(n);
        for (qsizetype t : ends) {
            if (closed)
                break;
            if (crcHolds(x, t)) {
                closed = true;
                bool known = false;
                for (qsizetype w : s.whole)
                    known = known || w == t - x;
                if (!known) {
                    s.whole.append(t - x);
                    std::sort(s.whole.begin(), s.whole.end());
                }
            }
        }
        if (!closed && n - x < MaxFrame)
            s.pending = true;
    }
    return s;
}

// Every offset of the bytes kept, read from the left: where a request may
// begin (after a silence, or where a whole frame ended), and where a frame
// may have begun that no whole frame covers.
std::vector<RtuRequestAssembler::Start> RtuRequestAssembler::analyse(bool silentNow) const
{
    const qsizetype n = m_buffer.size();
    std::vector<char> silentBefore(size_t(n + 1), 0);
    for (qsizetype s : m_silences)
        if (s > 0 && s <= n)
            silentBefore[size_t(s)] = 1;
    silentBefore[size_t(n)] = silentNow ? 1 : 0;
    std::vector<char> glued(size_t(n + 1), 0);
    std::vector<Start> starts(static_cast<size_t>(n));
    qsizetype coverEnd = 0;
    for (qsizetype x = 0; x < n; ++x) {
        Start s = readFrom(x, silentNow);
        s.lawful = x == 0 ? m_startLawful : (silentBefore[size_t(x)] || glued[size_t(x)]);
        s.loose = x >= coverEnd;
        // A whole frame covers what it holds: from where no whole frame
        // covers, any; from a silence inside one (two good CRCs that cross:
        // one is chance), only one its layout gives the length of.
        if (s.loose || (s.lawful && !s.unbounded)) {
            for (qsizetype w : s.whole) {
                glued[size_t(x + w)] = 1;
                coverEnd = qMax(coverEnd, x + w);
            }
        }
        starts[size_t(x)] = s;
    }
    return starts;
}

bool RtuRequestAssembler::runsToEnd(qsizetype y, const std::vector<Start>& starts, bool silentNow) const
{
    const qsizetype n = m_buffer.size();
    std::vector<char> ok(size_t(n + 1), 0);
    ok[size_t(n)] = 1;
    for (qsizetype x = n - 1; x >= y; --x) {
        const Start& s = starts[size_t(x)];
        bool good = s.pending;
        for (qsizetype w : s.whole)
            good = good || ok[size_t(x + w)];
        ok[size_t(x)] = good ? 1 : 0;
    }
    Q_UNUSED(silentNow);
    return y >= n || ok[size_t(y)];
}

// Counts what leaves the buffer up to `upTo`: whole frames of other units,
// and bytes that were no frame (the requests given are counted already).
void RtuRequestAssembler::account(qsizetype upTo, const QList<std::pair<qsizetype, qsizetype>>& given)
{
    qsizetype p = 0;
    while (p < upTo) {
        qsizetype limit = upTo;
        bool inGiven = false;
        for (const auto& [a, b] : given) {
            if (p >= a && p < b) {
                p = b;
                inGiven = true;
                break;
            }
            if (a > p)
                limit = qMin(limit, a);
        }
        if (inGiven)
            continue;
        const QByteArrayView b = QByteArrayView(m_buffer).sliced(p);
        const qsizetype room = limit - p;
        qsizetype take = 0;
        const bool ours = forThisUnit(quint8(b[0]));
        if (b.size() >= 2) {
            const FrameLengths f = frameLengths(b, ours);
            for (int i = 0; i < f.count; ++i)
                if (f.length[i] <= room && crcHolds(p, p + f.length[i]))
                    take = f.length[i];
            if (f.unbounded)
                for (qsizetype t = room; t >= 4 && take == 0; --t)
                    if (crcHolds(p, p + t))
                        take = t;
            if (take == 0 && ours && f.count > 0 && f.length[0] <= b.size())
                ++m_counters.badCrc;
        }
        if (take > 0) {
            if (ours)
                m_counters.skippedBytes += quint64(take);   // a request not given
            else
                ++m_counters.foreignFrames;
            p += take;
            continue;
        }
        // No frame here: the bytes up to the next silence.
        qsizetype next = limit;
        for (qsizetype s : std::as_const(m_silences))
            if (s > p && s < next)
                next = s;
        m_counters.skippedBytes += quint64(next - p);
        p = next;
    }
}

void RtuRequestAssembler::removeFront(qsizetype count)
{
    if (count <= 0)
        return;
    m_buffer.remove(0, count);
    m_crc.erase(m_crc.begin(), m_crc.begin() + count);
    QList<qsizetype> rest;
    for (qsizetype s : std::as_const(m_silences))
        if (s > count)
            rest.append(s - count);
    m_silences = rest;
    m_decided = qMax<qsizetype>(0, m_decided - count);
}

// While the bytes run on: a whole frame at the front that nothing else may
// claim (no longer reading of it may complete, nothing after a silence
// inside it may begin a frame) is settled at once. Another unit's is
// counted; one of ours waits, free, for the silence after the frames glued
// behind it.
void RtuRequestAssembler::settleFront()
{
    while (!m_buffer.isEmpty()) {
        const std::vector<Start> starts = analyse(false);
        const Start& front = starts[0];
        if (front.pending || front.whole.size() != 1 || !m_startLawful)
            break;
        const qsizetype q = front.whole[0];
        bool free = true;
        for (qsizetype s : std::as_const(m_silences))
            if (s > 0 && s < q && (starts[size_t(s)].pending || !starts[size_t(s)].whole.isEmpty()))
                free = false;
        if (!free)
            break;
        if (front.ours && q <= m_decided)
            m_counters.skippedBytes += quint64(q);    // dropped at its silence: never given later
        else if (front.ours)
            m_held.append(m_buffer.first(q - 2));
        else
            ++m_counters.foreignFrames;
        removeFront(q);
        m_startLawful = true;
    }
}

// The line has fallen silent after the last byte: every request of ours
// that ends before this silence is decided now, given or dropped for good.
QList<QByteArray> RtuRequestAssembler::decide()
{
    QList<QByteArray> out;
    std::vector<Start> starts = analyse(true);
    const qsizetype n = m_buffer.size();
    // Requests settled while the bytes ran on: given if the frames glued
    // behind them run whole up to this silence.
    if (!m_held.isEmpty()) {
        if (runsToEnd(0, starts, true)) {
            m_counters.requests += quint64(m_held.size());
            out += m_held;
        } else {
            m_counters.undecided += quint64(m_held.size());
        }
        m_held.clear();
    }
    QList<std::pair<qsizetype, qsizetype>> given;
    qsizetype after = 0;    // a request given ends here: none begins before it
    for (qsizetype a = 0; a < n; ++a) {
        const Start& s = starts[size_t(a)];
        if (!s.lawful || !s.ours || s.whole.isEmpty() || a < after)
            continue;
        const qsizetype b = a + s.whole.back();
        if (b <= m_decided)
            continue;
        // Glued behind a whole frame, not after a silence: that frame began
        // a frame, even inside another whole one (whose CRC is then chance).
        const bool afterSilence = a == 0 ? m_startLawful : m_silences.contains(a);
        bool enclosed = false;
        for (qsizetype p = 0; p < a && !enclosed; ++p) {
            const Start& e = starts[size_t(p)];
            const bool begins = e.loose || (!afterSilence && e.lawful && e.whole.contains(a - p));
            if (begins && e.pending)
                enclosed = true;    // a frame begun there may still hold it
            if (e.lawful || e.loose) {
                for (qsizetype w : e.whole)
                    enclosed = enclosed || p + w >= b;   // a whole frame holds it
                // A frame of no known length whose CRC holds past it, the
                // line running on after it.
                for (qsizetype t = b + 2; e.unbounded && !enclosed && t <= qMin(n, p + MaxFrame); ++t)
                    enclosed = crcHolds(p, t);
            }
        }
        if (enclosed) {
            ++m_counters.undecided;
            continue;
        }
        if (!runsToEnd(b, starts, true))
            continue;   // it ran on into bytes that are no frame
        out.append(m_buffer.sliced(a, b - a - 2));
        ++m_counters.requests;
        given.append({a, b});
        after = b;
    }
    m_decided = n;
    if (!given.isEmpty()) {
        const qsizetype end = given.back().second;
        account(end, given);
        removeFront(end);
        m_startLawful = true;
        starts = analyse(true);
    }
    trimFront(starts, false);
    return out;
}

// Keeps only what may still begin or enclose a frame: from the first offset
// a frame read from may still complete (or, while the bytes run on, where a
// request of ours waits for the silence), with any whole frame covering it.
void RtuRequestAssembler::trimFront(const std::vector<Start>& starts, bool running)
{
    qsizetype keep = -1;
    qsizetype waiting = -1;     // the end of a request kept to wait for the silence
    for (qsizetype x = 0; x < qsizetype(starts.size()) && keep < 0; ++x) {
        const Start& s = starts[size_t(x)];
        if ((s.lawful || s.loose) && s.pending) {
            keep = x;
        } else if (running && s.lawful && s.ours && !s.whole.isEmpty()) {
            keep = x;
            waiting = x + s.whole.back();
        }
    }
    if (keep < 0) {
        if (running && !m_buffer.isEmpty())
            keep = m_buffer.size() - 1;     // the last byte may begin a frame
        else {
            account(m_buffer.size(), {});
            removeFront(m_buffer.size());
            m_startLawful = true;
            return;
        }
    }
    // The first request of ours kept that is still to be decided: a frame of
    // no known length begun before `keep` whose CRC holds past it holds it.
    for (qsizetype x = keep; x < qsizetype(starts.size()); ++x) {
        const Start& s = starts[size_t(x)];
        if (s.lawful && s.ours && !s.whole.isEmpty() && x + s.whole.back() > m_decided) {
            waiting = x + s.whole.back();
            break;
        }
    }
    for (bool moved = true; moved;) {
        moved = false;
        for (qsizetype p = 0; p < keep && !moved; ++p) {
            const Start& s = starts[size_t(p)];
            if (!s.lawful && !s.loose)
                continue;
            for (qsizetype w : s.whole)
                moved = moved || p + w > keep;
            // A frame of no known length whose CRC holds past the request
            // that waits for the silence.
            for (qsizetype t = waiting + 2; waiting > 0 && s.unbounded && !moved
                                            && t <= qMin(m_buffer.size(), p + MaxFrame); ++t)
                moved = crcHolds(p, t);
            if (moved)
                keep = p;
        }
    }
    if (keep > 0) {
        const bool lawful = starts[size_t(keep)].lawful;
        account(keep, {});
        removeFront(keep);
        m_startLawful = lawful;
    }
}

QList<QByteArray> RtuRequestAssembler::feed(QByteArrayView bytes, qint64 arrivalUs)
{
    QList<QByteArray> out;
    if (bytes.isEmpty())
        return out;
    // The first of these bytes came no later than the line could carry
    // them all by `arrivalUs`.
    const qint64 firstUs = arrivalUs - qint64(bytes.size() - 1) * m_charUs;
    // The pause before these bytes was a silence: what it completes first.
    if (m_seen && !m_silent && firstUs - m_lastByteUs >= m_gapUs)
        out += silence(firstUs);
    // A pause that ends every frame: nothing kept can hold what follows.
    if (m_seen && firstUs - m_lastByteUs >= MaxPieceGapUs && !m_buffer.isEmpty()) {
        account(m_buffer.size(), {});
        removeFront(m_buffer.size());
    }
    const bool afterSilence = !m_seen || m_silent;
    m_seen = true;
    m_silent = false;
    m_lastByteUs = arrivalUs;
    if (m_buffer.isEmpty()) {
        m_startLawful = true;   // after a silence, or after frames settled whole
        m_silences.clear();
        m_crc.assign(1, 0xFFFF);
        m_decided = 0;
    } else if (afterSilence) {
        m_silences.append(m_buffer.size());
    }
    for (char c : bytes)
        m_crc.push_back(crcStep(m_crc.back(), quint8(c)));
    m_buffer.append(bytes.data(), bytes.size());
    settleFront();
    if (m_buffer.size() > MaxFrame)
        trimFront(analyse(false), true);
    // Bounded: bytes that ran on for three frames' worth without settling
    // lose their oldest part (what waits in it for a silence is dropped).
    if (m_buffer.size() > 3 * MaxFrame) {
        qsizetype cut = m_buffer.size() - 2 * MaxFrame;
        bool atSilence = false;
        for (qsizetype s : std::as_const(m_silences))
            if (s >= cut) {
                cut = s;
                atSilence = true;
                break;
            }
        if (!m_held.isEmpty()) {
            m_counters.undecided += quint64(m_held.size());
            m_held.clear();
        }
        account(cut, {});
        removeFront(cut);
        m_startLawful = atSilence;
    }
    return out;
}

QList<QByteArray> RtuRequestAssembler::silence(qint64 nowUs)
{
    QList<QByteArray> out;
    if (!m_seen || nowUs - m_lastByteUs < m_gapUs)
        return out;
    if (!m_silent) {
        m_silent = true;
        out = decide();
    }
    // A pause that ends every frame: nothing kept can hold what follows.
    if (nowUs - m_lastByteUs >= MaxPieceGapUs && !m_buffer.isEmpty()) {
        account(m_buffer.size(), {});
        removeFront(m_buffer.size());
    }
    return out;
}

qint64 RtuRequestAssembler::silenceDueUs() const
{
    if (!m_seen || (m_buffer.isEmpty() && m_held.isEmpty()))
        return -1;
    return m_lastByteUs + (m_silent ? MaxPieceGapUs : m_gapUs);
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
