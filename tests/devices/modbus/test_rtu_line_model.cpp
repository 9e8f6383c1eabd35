// The RTU request assembler against a model of a shared line: a seeded
// generator of lawful traffic in which every byte knows what it is (other
// units' requests, replies, exception replies and frames carrying a whole
// request for this unit inside their data, frames whose length their head
// does not give, damaged and cut frames, noise and glued bytes, and this
// unit's own requests), each frame whole or in pieces with pauses of
// 0.2-16 ms, fed exactly as sent or as a line thread that wakes 0-25 ms late
// reads it (each read stamped when it woke, the pieces that came by then
// merged). The oracle, from the bytes and times the line sees:
//  - each request of ours is given once, with its own bytes, at the step
//    where the line is first seen silent after it (after the whole frames
//    glued behind it): never at its last byte, never later;
//  - or it is not given, only in one of these shapes, where the bytes and
//    times seen up to that silence are those of a request hidden in another
//    unit's frame (or of no request at all):
//     * glued behind bytes that are no frame: nothing marks where a frame
//       begins inside bytes that ran on; the same bytes are another frame's
//       data (a frame of no known length that runs on into it without a
//       silence after its CRC is none: that CRC reads as data of a frame
//       that goes on);
//     * runs on into bytes that are no whole frames: the bytes between the
//       two silences are one frame whose CRC fails, as a device that frames
//       by silence reads them (a carrier's hidden request runs on so into
//       the carrier's tail);
//     * a frame of known layout begun before it may still hold it: a frame
//       cut short, or one whose first bytes also read as the head of a
//       longer frame, is what a carrier paused before a hidden request
//       shows;
//     * a frame of no known length begun before it may still hold it: its
//       data may be anything, ours included;
//  - a request hidden in another unit's frame is never given;
//  - nothing else is ever given.
// Scenarios where a good CRC lies where no frame was sent (the cutter takes
// it for a frame), read from where the line may see a frame begin (after a
// silence as the line's thread saw it, in bytes that are no frame, or where
// a frame ended whole, a carrier's head or a hidden request included), are
// kept and counted apart: a request of ours there may go unanswered, since
// the reading in which that CRC closes a frame holding it shows the same
// bytes and times; there too nothing hidden is given, nothing late, early
// or twice. A failure prints its seed
// (KORVEX_RTU_MODEL_ONLY replays it), the bytes with their times and what
// came out, so that it becomes a row of the assembler's table.
#include "ModbusFrame.h"
#include "ModbusSlaveCodec.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include <optional>
#include <algorithm>
#include <array>
#include <set>
#include <random>
#include <sstream>
#include <vector>

using namespace kvx::modbus;

namespace {

enum class Must { Given, Never, Either };

// One character of 11 bits on the line, rounded up: the least time a byte
// takes after the one before it.
qint64 charUs(int baud)
{
    return (11'000'000 + baud - 1) / baud;
}

// One request for this unit in the traffic: a frame of its own, or one
// hidden in another frame's data.
struct Request {
    QByteArray frame;       // with its CRC
    qsizetype at = 0;       // offset in the stream
    Must must = Must::Never;
    qint64 dueUs = -1;      // Given: at the latest then
    int item = 0;           // the frame it is in
    const char* what = "";
};

struct Step {
    QByteArray bytes;       // empty: the line found silent
    qint64 us = 0;
};

struct Scenario {
    quint8 unit = 1;
    int baud = 9600;
    std::vector<Step> steps;
    std::vector<Request> requests;
    QByteArray stream;
    std::vector<std::pair<qsizetype, qsizetype>> frames;   // real frames: offset, length
    std::vector<qsizetype> starts;                          // offsets a frame may be read from
    std::vector<char> silenceBefore;                        // per offset: the line was silent before it
    // Per item: its span, whether it is a whole frame, whether a silence
    // falls inside it.
    struct Span {
        qsizetype at = 0, size = 0;
        bool frame = false;
        bool paused = false;
    };
    std::vector<Span> items;
};

class Generator {
public:
    explicit Generator(quint64 seed) : m_rng(seed) {}

    Scenario make(int baud)
    {
        Scenario sc;
        sc.baud = baud;
        sc.unit = quint8(pick(1, 247));
        m_unit = sc.unit;
        const qint64 gap = RtuRequestAssembler::frameGapUsForBaud(baud);
        const qint64 chUs = charUs(baud);
        const int items = pick(2, 8);
        qint64 t = 0;
        struct Item {
            QByteArray bytes;
            std::vector<std::pair<qsizetype, QByteArray>> hidden;   // offset in the item, request
            qsizetype decoy = 0;     // a whole frame of another kind at the item's head
            bool frame = false;      // a whole frame (good CRC)
            bool ours = false;
            const char* what = "";
        };
        std::vector<Item> list;
        for (int i = 0; i < items; ++i) {
            Item it;
            switch (pick(0, 13)) {
            case 0:
            case 1:
            case 2:
                it.bytes = ourRequest(pick(0, 9) == 0 ? 0 : m_unit);
                it.frame = it.ours = true;
                it.what = "our request";
                break;
            case 3:
                it.bytes = foreignRequest();
                it.frame = true;
                it.what = "another unit's request";
                break;
            case 4:
                it.bytes = foreignReply();
                it.frame = true;
                it.what = "another unit's reply";
                break;
            case 5:
                it.bytes = withCrc(head(foreign(), quint8(0x80 | pick(1, 24))) + char(pick(1, 11)));
                it.frame = true;
                it.what = "an exception reply";
                break;
            case 6:
            case 7:
                it = {};
                carrier(it.bytes, it.hidden, it.decoy, it.what);
                it.frame = true;
                break;
            case 8:
                anyLength(it.bytes, it.hidden, it.what);
                it.frame = true;
                break;
            case 9: {   // damaged: one byte changed
                const bool ours = pick(0, 1) == 0;
                it.bytes = ours ? ourRequest(m_unit) : foreignReply();
                const int at = pick(1, int(it.bytes.size()) - 1);
                it.bytes[at] = char(quint8(it.bytes[at]) ^ quint8(pick(1, 255)));
                it.what = ours ? "our request damaged" : "another unit's frame damaged";
                break;
            }
            case 10: {  // cut short
                const bool ours = pick(0, 1) == 0;
                it.bytes = ours ? ourRequest(m_unit) : (pick(0, 1) ? foreignReply() : foreignRequest());
                it.bytes.truncate(pick(1, int(it.bytes.size()) - 1));
                it.what = ours ? "our request cut short" : "another unit's frame cut short";
                break;
            }
            case 11:
                it.bytes = bytes(pick(1, 12));
                it.what = "noise";
                break;
            default: {  // an exchange: another unit's request and its reply
                it.bytes = foreignRequest();
                it.frame = true;
                it.what = "another unit's request";
                break;
            }
            }
            list.push_back(it);
        }
        // The line: each item after a silence, or glued (no pause) now and
        // then; each in 1-4 pieces with pauses of 0.2-16 ms inside. A piece
        // takes the line a character per byte: `at` is when its first byte
        // has come, and it is read when its last has.
        qint64 last = -1;
        std::set<qsizetype> decoyEnds;
        sc.silenceBefore.clear();
        auto feed = [&](const QByteArray& b, qint64 at, qint64 readLate = 0) {
            if (last >= 0 && at - last >= gap)
                sc.steps.push_back({{}, last + gap});   // the line's thread wakes for the silence
            for (qsizetype k = 0; k < b.size(); ++k)
                sc.silenceBefore.push_back(k == 0 && (last < 0 || at - last >= gap));
            at += (b.size() - 1) * chUs + readLate;
            sc.steps.push_back({b, at});
            sc.stream += b;
            last = at;
        };
        for (size_t i = 0; i < list.size(); ++i) {
            Item& it = list[i];
            const bool glued = i > 0 && pick(0, 5) == 0;
            t = last < 0 ? 1000 : glued ? last + chUs + pick(0, int(gap / 2)) : last + gap + pick(0, 30000);
            const qsizetype base = sc.stream.size();
            sc.starts.push_back(base);
            if (it.frame)
                sc.frames.push_back({base, it.bytes.size()});
            if (it.decoy) {
                sc.frames.push_back({base, it.decoy});
                decoyEnds.insert(base + it.decoy);
            }
            // Cut points: 0-3, anywhere, and now and then right before or
            // after a hidden request.
            std::vector<qsizetype> cuts;
            const int n = pick(0, 3);
            for (int c = 0; c < n && it.bytes.size() > 1; ++c)
                cuts.push_back(pick(1, int(it.bytes.size()) - 1));
            for (const auto& [off, req] : it.hidden) {
                if (pick(0, 2) == 0)
                    cuts.push_back(off);
                if (pick(0, 3) == 0)
                    cuts.push_back(off + req.size());
                if (pick(0, 3) == 0)
                    cuts.push_back(off + pick(1, int(req.size()) - 1));
            }
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            std::erase_if(cuts, [&](qsizetype c) { return c <= 0 || c >= it.bytes.size(); });
            qsizetype from = 0;
            for (size_t c = 0; c <= cuts.size(); ++c) {
                const qsizetype to = c < cuts.size() ? cuts[c] : it.bytes.size();
                const QByteArray piece = it.bytes.sliced(from, to - from);
                if (from > 0)
                    t = last + qMax(chUs, qint64(pick(200, 16000)));
                // A piece now and then read in two without a pause, the
                // second read a little after its last byte came.
                if (piece.size() > 1 && pick(0, 4) == 0) {
                    const qsizetype half = pick(1, int(piece.size()) - 1);
                    feed(piece.first(half), t);
                    feed(piece.sliced(half), last + chUs, pick(50, 1000));
                } else {
                    feed(piece, t);
                }
                if (from > 0)
                    sc.starts.push_back(base + from);
                from = to;
            }
            sc.starts.push_back(base + it.bytes.size());
            {
                Scenario::Span span{base, it.bytes.size(), it.frame, false};
                for (qsizetype k = base + 1; k < base + it.bytes.size(); ++k)
                    span.paused = span.paused || sc.silenceBefore[size_t(k)];
                sc.items.push_back(span);
            }
            for (const auto& [off, req] : it.hidden) {
                sc.frames.push_back({base + off, req.size()});
                sc.starts.push_back(base + off);
                sc.starts.push_back(base + off + req.size());
                Request r;
                r.frame = req;
                r.at = base + off;
                r.what = it.what;
                r.item = int(i);
                sc.requests.push_back(r);
            }
            if (it.ours) {
                Request r;
                r.frame = it.bytes;
                r.at = base;
                r.what = "our request";
                sc.requests.push_back(r);
            }
        }
        sc.steps.push_back({{}, last + gap});
        sc.silenceBefore.push_back(true);   // after the last byte
        return sc;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }
    QByteArray bytes(int n)
    {
        QByteArray b(n, '\0');
        for (char& c : b)
            c = char(pick(0, 255));
        return b;
    }
    static QByteArray be(int v) { return QByteArray(1, char(v >> 8)) + char(v & 0xFF); }
    static QByteArray head(quint8 unit, quint8 fc) { return QByteArray(1, char(unit)) + char(fc); }
    quint8 foreign()
    {
        quint8 u;
        do
            u = quint8(pick(1, 247));
        while (u == m_unit);
        return u;
    }
    QByteArray ourRequest(quint8 unit)
    {
        const QByteArray h = QByteArray(1, char(unit));
        switch (unit == 0 ? pick(2, 4) : pick(0, 4)) {
        case 0:
            return withCrc(h + char(pick(3, 4)) + be(pick(0, 65000)) + be(pick(1, 125)));
        case 1:
            return withCrc(h + char(pick(1, 2)) + be(pick(0, 65000)) + be(pick(1, 2000)));
        case 2:
            return withCrc(h + '\x05' + be(pick(0, 65535)) + (pick(0, 1) ? be(0xFF00) : be(0)));
        case 3:
            return withCrc(h + '\x06' + be(pick(0, 65535)) + be(pick(0, 65535)));
        default: {
            const int n = pick(1, 10);
            return withCrc(h + '\x10' + be(pick(0, 65000)) + be(n) + char(2 * n) + bytes(2 * n));
        }
        }
    }
    QByteArray foreignRequest()
    {
        const quint8 u = foreign();
        switch (pick(0, 8)) {
        case 0:
            return withCrc(head(u, quint8(pick(1, 4))) + be(pick(0, 65535)) + be(pick(1, 125)));
        case 1:
            return withCrc(head(u, quint8(pick(5, 6))) + bytes(4));
        case 2: {
            const int n = pick(1, 60);
            return withCrc(head(u, 16) + be(pick(0, 65535)) + be(n) + char(2 * n) + bytes(2 * n));
        }
        case 3: {
            const int n = pick(1, 200);
            return withCrc(head(u, 15) + be(pick(0, 65535)) + be(n * 8) + char(n) + bytes(n));
        }
        case 4: {
            const int n = pick(1, 30);
            return withCrc(head(u, 23) + bytes(6) + be(n) + char(2 * n) + bytes(2 * n));
        }
        case 5:
            return withCrc(head(u, quint8(QList<int>{7, 11, 12, 17}[pick(0, 3)])));
        case 6:
            return withCrc(head(u, 22) + bytes(6));
        case 7:
            return withCrc(head(u, 8) + be(pick(0, 1) ? 0 : pick(1, 20)) + bytes(2));
        default:
            return withCrc(head(u, 43) + '\x0E' + char(pick(1, 4)) + char(pick(0, 5)));
        }
    }
    QByteArray foreignReply()
    {
        const quint8 u = foreign();
        switch (pick(0, 7)) {
        case 0: {
            const int n = pick(1, 125);
            return withCrc(head(u, quint8(pick(3, 4))) + char(2 * n) + bytes(2 * n));
        }
        case 1: {
            const int n = pick(1, 250);
            return withCrc(head(u, quint8(pick(1, 2))) + char(n) + bytes(n));
        }
        case 2:
            return withCrc(head(u, quint8(pick(15, 16))) + be(pick(0, 65535)) + be(pick(1, 123)));
        case 3:
            return withCrc(head(u, quint8(pick(5, 6))) + bytes(4));
        case 4:
            return withCrc(head(u, 7) + bytes(1));
        case 5:
            return withCrc(head(u, 11) + bytes(4));
        case 6: {   // a read/write reply carries whole registers
            const int fc = QList<int>{12, 17, 23}[pick(0, 2)];
            const int n = fc == 23 ? 2 * pick(1, 30) : pick(1, 60);
            return withCrc(head(u, quint8(fc)) + char(n) + bytes(n));
        }
        default:
            return withCrc(head(u, 24) + be(2 + 2 * 3) + be(3) + bytes(6));
        }
    }
    // A request for this unit (or a broadcast) hidden in data.
    QByteArray hiddenRequest() { return ourRequest(pick(0, 7) == 0 ? 0 : m_unit); }
    // Data of `n` bytes at least, holding one or two hidden requests back
    // to back at a random place (offsets relative to the data).
    QByteArray dataWithHidden(int minimum, std::vector<std::pair<qsizetype, QByteArray>>& hidden, qsizetype base)
    {
        QByteArray req = hiddenRequest();
        QByteArray before = bytes(pick(0, 12));
        QByteArray data = before;
        hidden.push_back({base + data.size(), req});
        data += req;
        if (pick(0, 5) == 0) {
            const QByteArray second = hiddenRequest();
            hidden.push_back({base + data.size(), second});
            data += second;
        }
        data += bytes(pick(0, 12));
        if (data.size() < minimum)
            data += bytes(int(minimum - data.size()));
        return data;
    }
    // Another unit's frame of known layout with a request for this unit in
    // its data; now and then one whose first 8 bytes are a whole frame of
    // the other kind, with the request right after them.
    void carrier(QByteArray& out, std::vector<std::pair<qsizetype, QByteArray>>& hidden, qsizetype& decoy,
                 const char*& what)
    {
        const quint8 u = foreign();
        switch (pick(0, 6)) {
        case 0: {   // a read reply
            QByteArray data = dataWithHidden(2, hidden, 3);
            if (data.size() % 2)
                data += bytes(1);
            out = withCrc(head(u, quint8(pick(3, 4))) + char(data.size()) + data);
            what = "a read reply";
            break;
        }
        case 1: {   // a coils reply
            const QByteArray data = dataWithHidden(1, hidden, 3);
            out = withCrc(head(u, quint8(pick(1, 2))) + char(data.size()) + data);
            what = "a coils reply";
            break;
        }
        case 2: {   // a write of registers or coils
            QByteArray data = dataWithHidden(2, hidden, 7);
            const bool regs = pick(0, 1);
            if (regs && data.size() % 2)
                data += bytes(1);
            out = withCrc(head(u, regs ? 16 : 15) + be(pick(0, 65535)) + be(regs ? int(data.size() / 2)
                                                                                  : int(data.size() * 8))
                          + char(data.size()) + data);
            what = "a write";
            break;
        }
        case 3: {   // read/write registers, request or reply
            const bool request = pick(0, 1);
            QByteArray data = dataWithHidden(2, hidden, request ? 11 : 3);
            if (data.size() % 2)
                data += bytes(1);
            out = request ? withCrc(head(u, 23) + bytes(4) + be(pick(0, 65535)) + be(int(data.size() / 2))
                                    + char(data.size()) + data)
                          : withCrc(head(u, 23) + char(data.size()) + data);
            what = "a read/write of registers";
            break;
        }
        case 4: {   // a reply whose first 8 bytes read as a read request
            const QByteArray req = hiddenRequest();
            const int count = (5 + int(req.size()) + pick(0, 6) + 1) & ~1;
            const QByteArray h = withCrc(head(u, 3) + char(count) + bytes(3));
            hidden.push_back({8, req});
            out = withCrc(h + req + bytes(count - 5 - int(req.size())));
            decoy = 8;
            what = "a reply whose head reads as a request";
            break;
        }
        case 5: {   // a write whose first 8 bytes read as its reply
            for (int tries = 0; tries < 2000; ++tries) {
                const QByteArray h = withCrc(head(u, 16) + be(pick(0, 65535)) + be(pick(1, 123)));
                const int count = quint8(h[6]);
                QByteArray req = hiddenRequest();
                if (count < 1 + req.size() || count > 200)
                    continue;
                const QByteArray data = h.sliced(7, 1) + req + bytes(count - 1 - int(req.size()));
                out = withCrc(h.first(7) + data);
                hidden.push_back({8, req});
                decoy = 8;
                what = "a write whose head reads as its reply";
                return;
            }
            out = withCrc(head(u, 6) + bytes(4));
            what = "another unit's request";
            break;
        }
        default: {  // a server id reply
            const QByteArray data = dataWithHidden(1, hidden, 3);
            out = withCrc(head(u, 17) + char(data.size()) + data);
            what = "a server id reply";
            break;
        }
        }
    }
    // Another unit's frame whose length its head does not give, with a
    // request for this unit in its data.
    void anyLength(QByteArray& out, std::vector<std::pair<qsizetype, QByteArray>>& hidden, const char*& what)
    {
        const quint8 u = foreign();
        switch (pick(0, 5)) {
        case 0:
            out = withCrc(head(u, 8) + be(0) + dataWithHidden(2, hidden, 4));
            what = "a diagnostics echo";
            break;
        case 1:
        {   // one object, whose value holds the request
            const QByteArray value = dataWithHidden(2, hidden, 10);
            out = withCrc(head(u, 43) + QByteArray::fromHex("0E0101000001") + '\0' + char(value.size()) + value);
            what = "a device identification reply";
        }
            break;
        case 2: {
            const QByteArray data = dataWithHidden(1, hidden, 3);
            out = withCrc(head(u, quint8(pick(20, 21))) + char(data.size()) + data);
            what = "a file record frame";
            break;
        }
        case 3: {
            const QByteArray data = dataWithHidden(2, hidden, 6);
            out = withCrc(head(u, 24) + be(int(data.size()) + 2) + be(int(data.size()) / 2) + data);
            what = "a FIFO queue reply";
            break;
        }
        default:
            out = withCrc(head(u, quint8(QList<int>{0x41, 0x64, 0x29, 0x5A, 0x13}[pick(0, 4)])) + dataWithHidden(0, hidden, 2));
            what = "a vendor function";
            break;
        }
    }

    std::mt19937_64 m_rng;
    quint8 m_unit = 1;
};

// ---- The oracle ------------------------------------------------------------
// Written from what the line may know: the bytes, the times they were read
// at, and the frame layouts of the Modbus application protocol.

// The lengths a frame read from `b` may have by its function's layout:
// `known` lengths, `open` while a byte they depend on has not come, and
// `unbounded` for another unit's frame whose length its head does not give.
struct Layout {
    std::vector<qsizetype> known;
    bool open = false;
    bool unbounded = false;
};

Layout layoutOf(QByteArrayView b, bool ours)
{
    Layout l;
    if (b.size() < 2) {
        l.open = true;
        return l;
    }
    const int fc = quint8(b[1]);
    auto counted = [&](qsizetype base, qsizetype at, bool fits = true) {
        if (b.size() <= at)
            l.open = true;
        else if (fits)
            l.known.push_back(base + quint8(b[at]));
    };
    auto countAt = [&](qsizetype at) { return b.size() > at ? int(quint8(b[at])) : -1; };
    switch (fc) {
    case 0:
        break;
    case 1: case 2:
        l.known.push_back(8);
        if (!ours)
            counted(5, 2, countAt(2) >= 1 && countAt(2) <= 250);
        break;
    case 3: case 4:
        l.known.push_back(8);
        if (!ours)
            counted(5, 2, countAt(2) >= 2 && countAt(2) <= 250 && countAt(2) % 2 == 0);
        break;
    case 5: case 6:
        l.known.push_back(8);
        break;
    case 7:
        l.known.push_back(4);
        if (!ours)
            l.known.push_back(5);
        break;
    case 11:
        l.known.push_back(4);
        if (!ours)
            l.known.push_back(8);
        break;
    case 12: case 17:
        l.known.push_back(4);
        if (!ours)
            counted(5, 2);
        break;
    case 15: case 16:
        counted(9, 6);
        if (!ours)
            l.known.push_back(8);
        break;
    case 22:
        l.known.push_back(10);
        break;
    case 23:
        counted(13, 10);
        if (!ours)
            counted(5, 2, countAt(2) >= 2 && countAt(2) <= 250 && countAt(2) % 2 == 0);
        break;
    case 8:
        if (ours)
            l.known.push_back(8);
        else
            l.unbounded = true;
        break;
    case 20: case 21:
        counted(5, 2);
        break;
    case 24:
        l.known.push_back(6);
        if (!ours) {
            if (b.size() < 4)
                l.open = true;
            else
                l.known.push_back(6 + quint8(b[2]) * 256 + quint8(b[3]));
        }
        break;
    case 43:
        if (b.size() < 3) {
            l.open = true;
        } else if (quint8(b[2]) == 0x0E) {
            l.known.push_back(7);
            if (!ours) {
                // The device identification reply: a conformity level, "more
                // follows", then the objects (id, length, value).
                const int conformity = countAt(4) & 0x7F;
                const int more = countAt(5);
                if ((countAt(4) < 0 || (conformity >= 1 && conformity <= 3))
                    && (more < 0 || more == 0 || more == 0xFF)) {
                    if (b.size() < 8) {
                        l.open = true;
                    } else {
                        // No frame is longer than 256 bytes: one whose
                        // objects run past that is none, open or whole.
                        qsizetype at = 8;
                        bool whole = true;
                        for (int i = 0; i < quint8(b[7]) && whole; ++i) {
                            if (at + 2 > RtuRequestAssembler::MaxFrame) {
                                whole = false;
                            } else if (b.size() < at + 2) {
                                l.open = true;
                                whole = false;
                            } else {
                                at += 2 + quint8(b[at + 1]);
                            }
                        }
                        if (whole)
                            l.known.push_back(at + 2);
                    }
                }
            }
        } else if (!ours) {
            l.unbounded = true;
        }
        break;
    default:
        if (!ours) {
            if (fc & 0x80)
                l.known.push_back(5);
            else
                l.unbounded = true;
        }
        break;
    }
    std::erase_if(l.known, [](qsizetype n) { return n < 4 || n > RtuRequestAssembler::MaxFrame; });
    return l;
}

// Where the CRC holds from each offset: the lengths (4 to a frame's) after
// which the Modbus CRC of the bytes from there is zero, found once per
// offset.
class Crcs {
public:
    explicit Crcs(const QByteArray& stream) : m_stream(stream), m_zero(size_t(stream.size())) {}
    bool holds(qsizetype from, qsizetype to)
    {
        if (to > m_stream.size() || to - from < 4 || to - from > RtuRequestAssembler::MaxFrame)
            return false;
        const std::vector<qsizetype>& z = zeros(from);
        return std::binary_search(z.begin(), z.end(), to - from);
    }
    const std::vector<qsizetype>& zeros(qsizetype from)
    {
        auto& z = m_zero[size_t(from)];
        if (!z) {
            z.emplace();
            quint16 crc = 0xFFFF;
            for (qsizetype i = from; i < m_stream.size() && i - from < RtuRequestAssembler::MaxFrame; ++i) {
                crc = quint16((crc >> 8) ^ table()[(crc ^ quint8(m_stream[i])) & 0xFF]);
                if (crc == 0 && i - from + 1 >= 4)
                    z->push_back(i - from + 1);
            }
        }
        return *z;
    }

private:
    static const std::array<quint16, 256>& table()
    {
        static const std::array<quint16, 256> t = [] {
            std::array<quint16, 256> r{};
            for (int v = 0; v < 256; ++v) {
                quint16 c = quint16(v);
                for (int bit = 0; bit < 8; ++bit)
                    c = (c & 1) ? quint16((c >> 1) ^ 0xA001) : quint16(c >> 1);
                r[size_t(v)] = c;
            }
            return r;
        }();
        return t;
    }
    const QByteArray& m_stream;
    std::vector<std::optional<std::vector<qsizetype>>> m_zero;
};

// The "either" shapes: a request of ours that the bytes and times seen by
// its silence cannot tell from bytes that are no request of ours.
enum Shape {
    Due,            // none: given at the silence after it
    GluedToJunk,    // no silence before it, and no whole frame ended there
    RunsOn,         // bytes run on after it, up to the silence, that are no whole frames
    HeldOpen,       // a frame begun before it, of a known layout, may still hold it
    HeldUnbounded,  // a frame begun before it, of no length its head gives, may still hold it
    ShapeCount
};
const char* const shapeNames[ShapeCount] = {
    "due",
    "glued behind bytes that are no frame",
    "runs on into bytes that are no whole frames",
    "a frame of known layout begun before it may still hold it",
    "a frame of no known length begun before it may still hold it",
};

struct Expect {
    bool hidden = false;
    Shape shape = Due;
    size_t dueStep = 0;     // the step at which the cutter learns of the silence after it
};

// What the line sees of the bytes: when each was read, and where the line
// was silent before a byte, from the bytes as the line's thread read them.
struct Seen {
    std::vector<qint64> byteUs;
    std::vector<char> silentBefore;     // per offset, and after the last byte
    std::vector<size_t> stepOfByte;
};

Seen seenBy(const Scenario& sc, const std::vector<Step>& steps)
{
    const qint64 gap = RtuRequestAssembler::frameGapUsForBaud(sc.baud);
    const qint64 c = charUs(sc.baud);
    const qsizetype n = sc.stream.size();
    Seen seen;
    std::vector<qint64>& byteUs = seen.byteUs;
    std::vector<char>& silentBefore = seen.silentBefore;
    std::vector<size_t>& stepOfByte = seen.stepOfByte;
    silentBefore.assign(size_t(n + 1), 0);
    qint64 last = -1;
    bool silenceSeen = false;   // the line's thread found it silent since the last bytes
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& st = steps[i];
        if (st.bytes.isEmpty() && last >= 0 && st.us - last >= gap)
            silenceSeen = true;
        // A read of n bytes began no later than n - 1 characters before it.
        const qint64 firstUs = st.us - (st.bytes.size() - 1) * c;
        for (qsizetype k = 0; k < st.bytes.size(); ++k) {
            if (k == 0 && last >= 0 && (silenceSeen || firstUs - last >= gap))
                silentBefore[byteUs.size()] = 1;
            byteUs.push_back(st.us);
            stepOfByte.push_back(i);
        }
        if (!st.bytes.isEmpty()) {
            last = st.us;
            silenceSeen = false;
        }
    }
    silentBefore[0] = 1;
    silentBefore[size_t(n)] = 1;
    return seen;
}

// Whether the line sees the frame sent at `at` whole: one of known layout
// by its length; one whose length its head does not give only where the
// line falls silent right after its good CRC (one that runs on is none: its
// CRC there reads as data of a frame that goes on).
bool seenWhole(const Scenario& sc, const std::vector<char>& silentBefore, qsizetype at, qsizetype len)
{
    const bool oursAt = quint8(sc.stream[at]) == sc.unit || quint8(sc.stream[at]) == 0;
    const Layout l = layoutOf(QByteArrayView(sc.stream).sliced(at, len), oursAt);
    const bool known = std::find(l.known.begin(), l.known.end(), len) != l.known.end();
    return known || silentBefore[size_t(at + len)];
}

// What the cutter must do with each request, judged from `steps` (the bytes
// as the line's thread read them, with their stamps).
std::vector<Expect> oracle(const Scenario& sc, const std::vector<Step>& steps, Crcs& crcs)
{
    const qint64 gap = RtuRequestAssembler::frameGapUsForBaud(sc.baud);
    const qsizetype n = sc.stream.size();
    const Seen seen = seenBy(sc, steps);
    const std::vector<qint64>& byteUs = seen.byteUs;
    const std::vector<char>& silentBefore = seen.silentBefore;
    const std::vector<size_t>& stepOfByte = seen.stepOfByte;
    // Strictly inside a frame that was sent (a request, a reply, a carrier,
    // the head of a carrier that reads as a frame, a hidden request).
    // A frame whose length its head does not give is seen whole only where
    // the line falls silent right after its good CRC.
    std::vector<char> inside(size_t(n + 1), 0);
    std::set<qsizetype> frameEnds;
    for (const auto& [at, len] : sc.frames) {
        if (!seenWhole(sc, silentBefore, at, len))
            continue;
        for (qsizetype k = at + 1; k < at + len; ++k)
            inside[size_t(k)] = 1;
    }
    // Where a frame sent whole ended, as the line sees it: a request glued
    // there begins where a frame may begin.
    for (const auto& it : sc.items)
        if (it.frame && seenWhole(sc, silentBefore, it.at, it.size))
            frameEnds.insert(it.at + it.size);
    std::vector<Expect> out;
    for (const Request& r : sc.requests) {
        Expect e;
        const qsizetype a = r.at, b = r.at + r.frame.size();
        e.hidden = std::string_view(r.what) != "our request";
        qsizetype x = b;
        while (!silentBefore[size_t(x)])
            ++x;
        // The step at which the silence before x is first seen.
        const qint64 silenceUs = byteUs[size_t(x - 1)] + gap;
        e.dueStep = steps.size();
        for (size_t i = stepOfByte[size_t(x - 1)] + 1; i < steps.size(); ++i)
            if (steps[i].us >= silenceUs) {
                e.dueStep = i;
                break;
            }
        if (!e.hidden) {
            // Tiled by whole frames sent, from b up to x?
            bool tiled = true;
            for (qsizetype y = b; y < x && tiled;) {
                qsizetype next = -1;
                for (const auto& it : sc.items)
                    if (it.frame && it.at == y && it.at + it.size <= x && seenWhole(sc, silentBefore, it.at, it.size))
                        next = it.at + it.size;
                tiled = next > y;
                y = next;
            }
            bool openBefore = false, unboundedBefore = false;
            for (qsizetype p = 0; p < a; ++p) {
                if (inside[size_t(p)] && !silentBefore[size_t(p)])
                    continue;
                if (inside[size_t(p)])
                    continue;   // inside a frame sent whole before it: no frame begins there
                const bool oursAt = quint8(sc.stream[p]) == sc.unit || quint8(sc.stream[p]) == 0;
                const Layout l = layoutOf(QByteArrayView(sc.stream).sliced(p, x - p), oursAt);
                bool open = l.open;
                for (qsizetype len : l.known)
                    open = open || p + len > x;
                if (l.unbounded) {
                    bool closed = false;
                    for (qsizetype t = p + 4; t <= x && !closed; ++t)
                        closed = silentBefore[size_t(t)] && crcs.holds(p, t);
                    unboundedBefore = unboundedBefore || (!closed && x - p < RtuRequestAssembler::MaxFrame);
                }
                openBefore = openBefore || open;
            }
            if (!silentBefore[size_t(a)] && !frameEnds.count(a))
                e.shape = GluedToJunk;
            else if (!tiled)
                e.shape = RunsOn;
            else if (unboundedBefore)
                e.shape = HeldUnbounded;
            else if (openBefore)
                e.shape = HeldOpen;
        }
        out.push_back(e);
    }
    return out;
}

// Whether a good CRC lies where no frame was sent, from where a frame may
// be read: such a scenario is kept and counted apart (the cutter takes a
// good CRC for a frame). A frame may be read from a byte in no frame sent,
// from a byte the line was silent before (as the line's thread saw it), and
// from where a frame sent ended whole (glued behind it: a carrier's head that
// reads as a frame, a hidden request, are frames to the line too).
bool chanceCrc(const Scenario& sc, const std::vector<Step>& steps, Crcs& crcs)
{
    std::set<std::pair<qsizetype, qsizetype>> real(sc.frames.begin(), sc.frames.end());
    const qsizetype n = sc.stream.size();
    const std::vector<char> silentBefore = seenBy(sc, steps).silentBefore;
    std::vector<char> inside(size_t(n + 1), 0);
    std::vector<char> frameEnd(size_t(n + 1), 0);
    for (const auto& [at, len] : sc.frames) {
        for (qsizetype k = at + 1; k < at + len; ++k)
            inside[size_t(k)] = 1;
        if (seenWhole(sc, silentBefore, at, len))
            frameEnd[size_t(at + len)] = 1;
    }
    for (qsizetype p = 0; p < n; ++p) {
        if (inside[size_t(p)] && !silentBefore[size_t(p)] && !frameEnd[size_t(p)])
            continue;
        const bool oursAt = quint8(sc.stream[p]) == sc.unit || quint8(sc.stream[p]) == 0;
        const Layout l = layoutOf(QByteArrayView(sc.stream).sliced(p), oursAt);
        std::vector<qsizetype> lengths = l.known;
        if (l.unbounded)
            lengths = crcs.zeros(p);
        for (qsizetype len : lengths)
            if (crcs.holds(p, p + len) && !real.count({p, len}))
                return true;
    }
    return false;
}

// The same traffic as a line's thread that wakes 0-25 ms late reads it:
// each read stamped when the thread woke, every piece that came by then
// merged into it; the thread wakes late for the silences too.
std::vector<Step> lateThread(const std::vector<Step>& steps, qint64 gap, qint64 c, quint64 seed)
{
    std::mt19937_64 rng(seed);
    auto late = [&] {
        return std::uniform_int_distribution<int>(0, 1)(rng) ? qint64(std::uniform_int_distribution<int>(0, 25000)(rng))
                                                             : qint64(std::uniform_int_distribution<int>(0, 300)(rng));
    };
    std::vector<Step> bytesIn;
    for (const Step& s : steps)
        if (!s.bytes.isEmpty())
            bytesIn.push_back(s);
    std::vector<Step> reads;
    qint64 free = 0;
    for (size_t i = 0; i < bytesIn.size();) {
        const qint64 wake = qMax(bytesIn[i].us, free) + late();
        Step read{{}, wake};
        while (i < bytesIn.size() && bytesIn[i].us <= wake)
            read.bytes += bytesIn[i++].bytes;
        reads.push_back(read);
        free = wake;
    }
    std::vector<Step> out;
    for (size_t i = 0; i < reads.size(); ++i) {
        out.push_back(reads[i]);
        const qint64 due = reads[i].us + gap;
        const qint64 wake = due + late();
        if (i + 1 == reads.size() || reads[i + 1].us - (reads[i + 1].bytes.size() - 1) * c - reads[i].us >= gap) {
            if (i + 1 == reads.size() || wake < reads[i + 1].us)
                out.push_back({{}, wake});
        }
    }
    return out;
}

std::string show(const Scenario& sc, const std::vector<Step>& steps, const std::vector<Expect>& expect)
{
    std::ostringstream o;
    o << "unit " << int(sc.unit) << ", " << sc.baud << " baud (gap "
      << RtuRequestAssembler::frameGapUsForBaud(sc.baud) << " us)\n";
    for (size_t i = 0; i < steps.size(); ++i)
        o << "  #" << i << " " << steps[i].us << " us: "
          << (steps[i].bytes.isEmpty() ? std::string("(silence)") : steps[i].bytes.toHex(' ').toStdString()) << "\n";
    for (size_t k = 0; k < sc.requests.size(); ++k) {
        const Request& r = sc.requests[k];
        o << "  request " << r.frame.toHex(' ').toStdString() << " at byte " << r.at << " (" << r.what << "): "
          << (expect[k].hidden ? std::string("never")
                               : std::string(expect[k].shape == Due ? "given at #" : "given at # or not: ")
                                     + (expect[k].shape == Due ? std::to_string(expect[k].dueStep)
                                                               : std::string(shapeNames[expect[k].shape])))
          << "\n";
    }
    return o.str();
}

struct Figures {
    int scenarios = 0;
    int due = 0;                // requests of ours that must be given
    int givenOnTime = 0;
    int missed = 0;             // due, not given
    int late = 0;               // given after the silence after it
    int early = 0;              // given before that silence
    int twice = 0;
    int strays = 0;             // given, and no request in the traffic
    int hidden = 0;
    int hiddenGiven = 0;
    int shape[ShapeCount] = {};
    int shapeGiven[ShapeCount] = {};
    std::vector<std::string> failures;

    void add(const Figures& o)
    {
        scenarios += o.scenarios;
        due += o.due;
        givenOnTime += o.givenOnTime;
        missed += o.missed;
        late += o.late;
        early += o.early;
        twice += o.twice;
        strays += o.strays;
        hidden += o.hidden;
        hiddenGiven += o.hiddenGiven;
        for (int k = 0; k < ShapeCount; ++k) {
            shape[k] += o.shape[k];
            shapeGiven[k] += o.shapeGiven[k];
        }
    }
    std::string text() const
    {
        std::ostringstream o;
        o << scenarios << " scenarios: " << due << " of ours due, " << givenOnTime << " given at their silence, "
          << missed << " missed, " << late << " late, " << early << " early, " << twice << " twice, " << strays
          << " strays; hidden " << hidden << ", given " << hiddenGiven << "; either:";
        for (int k = 1; k < ShapeCount; ++k)
            o << " [" << shapeNames[k] << "] " << shape[k] << " (given " << shapeGiven[k] << ")";
        return o.str();
    }
};

// Feeds one scenario's steps to the cutter and judges what came out.
void judge(const Scenario& sc, const std::vector<Step>& steps, quint64 seed, Figures& f, Crcs& crcs)
{
    const std::vector<Expect> expect = oracle(sc, steps, crcs);
    RtuRequestAssembler a(sc.unit);
    a.setBaud(sc.baud);
    struct Out {
        QByteArray adu;
        size_t step;
    };
    std::vector<Out> out;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        for (const QByteArray& adu : s.bytes.isEmpty() ? a.silence(s.us) : a.feed(s.bytes, s.us))
            out.push_back({adu, i});
    }
    ++f.scenarios;
    std::vector<bool> used(out.size(), false);
    std::ostringstream why;
    for (size_t k = 0; k < sc.requests.size(); ++k) {
        const Request& r = sc.requests[k];
        const Expect& e = expect[k];
        const QByteArray adu = r.frame.chopped(2);
        int times = 0;
        size_t first = 0;
        for (size_t j = 0; j < out.size(); ++j)
            if (!used[j] && out[j].adu == adu) {
                used[j] = true;
                if (times++ == 0)
                    first = out[j].step;
            }
        if (e.hidden) {
            ++f.hidden;
            if (times > 0) {
                ++f.hiddenGiven;
                why << "hidden given " << adu.toHex(' ').toStdString() << " at #" << first << "; ";
            }
            continue;
        }
        ++f.shape[e.shape];
        if (e.shape == Due)
            ++f.due;
        if (times > 0 && e.shape != Due)
            ++f.shapeGiven[e.shape];
        if (times == 0 && e.shape == Due) {
            ++f.missed;
            why << "missed " << adu.toHex(' ').toStdString() << "; ";
        } else if (times > 0 && first > e.dueStep) {
            ++f.late;
            why << "late " << adu.toHex(' ').toStdString() << " at #" << first << "; ";
        } else if (times > 0 && first < e.dueStep) {
            ++f.early;
            why << "early " << adu.toHex(' ').toStdString() << " at #" << first << "; ";
        } else if (times > 0 && e.shape == Due) {
            ++f.givenOnTime;
        }
        if (times > 1) {
            ++f.twice;
            why << "given " << times << " times " << adu.toHex(' ').toStdString() << "; ";
        }
    }
    for (size_t j = 0; j < out.size(); ++j)
        if (!used[j]) {
            ++f.strays;
            why << "stray " << out[j].adu.toHex(' ').toStdString() << " at #" << out[j].step << "; ";
        }
    if (!why.str().empty() && f.failures.size() < 5)
        f.failures.push_back("seed " + std::to_string(seed) + ": " + why.str() + "\n" + show(sc, steps, expect));
}

quint64 envNumber(const char* name, quint64 fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

struct RunFigures {
    Figures clean, chance;
};

// Runs `count` scenarios from `seed` at `baud`; `lateStamps`: as a late
// thread reads them.
RunFigures run(quint64 seed, int baud, int count, bool lateStamps)
{
    RunFigures r;
    for (int i = 0; i < count; ++i) {
        const quint64 scenarioSeed = seed * 1'000'003ULL + quint64(baud) * 7919ULL + quint64(i);
        if (const quint64 only = envNumber("KORVEX_RTU_MODEL_ONLY", 0); only && only != scenarioSeed)
            continue;
        Generator g(scenarioSeed);
        const Scenario sc = g.make(baud);
        const std::vector<Step> steps =
            lateStamps ? lateThread(sc.steps, RtuRequestAssembler::frameGapUsForBaud(baud), charUs(baud), scenarioSeed) : sc.steps;
        Crcs crcs(sc.stream);
        const bool chance = chanceCrc(sc, steps, crcs);
        judge(sc, steps, scenarioSeed, chance ? r.chance : r.clean, crcs);
    }
    return r;
}

struct Family {
    int baud;
    bool late;
};

class RtuLineModel : public ::testing::TestWithParam<Family> {};

// Scenarios per family: the sanitizer's build, some twenty times slower,
// runs a tenth of them (the ordinary build runs them all).
#ifdef __SANITIZE_ADDRESS__
constexpr quint64 kScenarios = 1000;
#else
constexpr quint64 kScenarios = 10000;
#endif

// KORVEX_RTU_MODEL_SEED and KORVEX_RTU_MODEL_SCENARIOS run it on other
// seeds and counts.
TEST_P(RtuLineModel, OursGivenAtTheSilenceAfterThemOrNotAtAllAndNothingHiddenEver)
{
    const Family fam = GetParam();
    const quint64 seed = envNumber("KORVEX_RTU_MODEL_SEED", 20260);
    const int count = int(envNumber("KORVEX_RTU_MODEL_SCENARIOS", kScenarios));
    const RunFigures r = run(seed, fam.baud, count, fam.late);
    std::cout << fam.baud << " baud" << (fam.late ? ", stamped late" : "") << ", seed " << seed << "\n  clean: "
              << r.clean.text() << "\n  with a chance CRC: " << r.chance.text() << "\n";
    Figures all = r.clean;
    all.add(r.chance);
    // Whatever the traffic: nothing hidden is given, nothing late or early,
    // nothing twice.
    EXPECT_EQ(all.hiddenGiven, 0);
    EXPECT_EQ(all.late, 0);
    EXPECT_EQ(all.early, 0);
    EXPECT_EQ(all.twice, 0);
    // Where no good CRC lies by chance: every request due is given, and
    // nothing that was not sent.
    EXPECT_EQ(r.clean.missed, 0);
    EXPECT_EQ(r.clean.strays, 0);
    EXPECT_GE(all.due, count / 3);
    EXPECT_GE(all.hidden, count / 10);
    for (const std::string& s : r.clean.failures)
        ADD_FAILURE() << s;
    if (all.hiddenGiven || all.late || all.early || all.twice)
        for (const std::string& s : r.chance.failures)
            ADD_FAILURE() << s;
}

INSTANTIATE_TEST_SUITE_P(Line, RtuLineModel,
                         ::testing::Values(Family{9600, false}, Family{19200, false}, Family{115200, false},
                                           Family{9600, true}, Family{19200, true}, Family{115200, true}),
                         [](const ::testing::TestParamInfo<Family>& i) {
                             return std::to_string(i.param.baud) + (i.param.late ? "StampedLate" : "");
                         });

} // namespace
