// The RTU request assembler against a model of a shared line: a seeded
// generator of lawful traffic in which every byte knows what it is (other
// units' requests, replies, exception replies and frames carrying a whole
// request for this unit inside their data, frames whose length their head
// does not give, damaged and cut frames, noise and glued bytes, and this
// unit's own requests), each frame whole or in pieces with pauses of
// 0.2-16 ms, and an oracle of what must come out:
//  - each request of ours that a silence precedes and follows is given
//    once, at the latest at the line's silence after its last byte;
//  - a request inside another frame is never given, unless the traffic is
//    itself ambiguous: the line fell silent right before it and right after
//    it (a run of whole frames between two silences reads as requests);
//  - a request with no silence before it (glued to a frame or noise) or
//    with bytes run on after it may be given or not, but once at most;
//  - nothing else is ever given.
// A scenario that by chance holds a good CRC where no frame was sent (one
// in some hundreds) is drawn again: the traffic there is no longer lawful.
// A failure prints its seed, the bytes with their times and what came out,
// so that it becomes a row of the assembler's table.
#include "ModbusFrame.h"
#include "ModbusSlaveCodec.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include <set>
#include <random>
#include <sstream>
#include <vector>

using namespace kvx::modbus;

namespace {

enum class Must { Given, Never, Either };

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
        // then; each in 1-4 pieces with pauses of 0.2-16 ms inside.
        qint64 last = -1;
        std::set<qsizetype> decoyEnds;
        sc.silenceBefore.clear();
        auto feed = [&](const QByteArray& b, qint64 at) {
            if (last >= 0 && at - last >= gap)
                sc.steps.push_back({{}, last + gap});   // the line's thread wakes for the silence
            for (qsizetype k = 0; k < b.size(); ++k)
                sc.silenceBefore.push_back(k == 0 && (last < 0 || at - last >= gap));
            sc.steps.push_back({b, at});
            sc.stream += b;
            last = at;
        };
        for (size_t i = 0; i < list.size(); ++i) {
            Item& it = list[i];
            const bool glued = i > 0 && pick(0, 5) == 0;
            t = last < 0 ? 1000 : glued ? last + pick(0, int(gap / 2)) : last + gap + pick(0, 30000);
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
                    t = last + pick(200, 16000);
                // A piece now and then read in two without a pause.
                if (piece.size() > 1 && pick(0, 4) == 0) {
                    const qsizetype half = pick(1, int(piece.size()) - 1);
                    feed(piece.first(half), t);
                    feed(piece.sliced(half), t + pick(50, 1000));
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
        // The oracle.
        std::vector<qint64> byteUs;
        for (const Step& s : sc.steps)
            for (qsizetype k = 0; k < s.bytes.size(); ++k)
                byteUs.push_back(s.us);
        // A request inside another frame reads as one of its own where a
        // silence or a whole frame (the carrier's head read as a frame of
        // the other kind, or a request right before it that reads so)
        // comes right before it, and the line's silence or such a request
        // right after it.
        auto hiddenAt = [&](qsizetype at) -> const Request* {
            for (const Request& q : sc.requests)
                if (q.at == at && std::string_view(q.what) != "our request")
                    return &q;
            return nullptr;
        };
        std::function<bool(const Request&)> openBefore = [&](const Request& r) {
            if (sc.silenceBefore[size_t(r.at)] || decoyEnds.count(r.at))
                return true;
            for (const Request& q : sc.requests)
                if (&q != &r && q.at + q.frame.size() == r.at && std::string_view(q.what) != "our request")
                    return openBefore(q);
            return false;
        };
        std::function<bool(const Request&)> openAfter = [&](const Request& r) {
            const qsizetype end = r.at + r.frame.size();
            if (sc.silenceBefore[size_t(end)])
                return true;
            const Request* next = hiddenAt(end);
            return next && openAfter(*next);
        };
        // A frame glued to what does not stand as a frame (noise, a frame
        // cut or damaged, or one that runs on into a frame in pieces) is
        // not framed by the line: a request inside it after a silence reads
        // as one with bytes run on after it.
        const size_t count = sc.items.size();
        std::vector<char> chain(count, 0), framed(count, 0);
        for (size_t k = count; k-- > 0;) {
            const auto& it = sc.items[k];
            const bool silentAfter = sc.silenceBefore[size_t(it.at + it.size)];
            chain[k] = it.frame && !it.paused
                && (silentAfter || (k + 1 < count && chain[k + 1]));
        }
        for (size_t k = 0; k < count; ++k) {
            const auto& it = sc.items[k];
            framed[k] = k == 0 || sc.silenceBefore[size_t(it.at)] || (framed[k - 1] && chain[k - 1] && chain[k]);
        }
        // Once one reads so, the frame around it has ended for all the line
        // tells: a later one after a silence reads as a request with bytes
        // run on after it.
        std::set<int> ended;
        for (Request& r : sc.requests) {
            const qsizetype end = r.at + r.frame.size();
            const bool before = sc.silenceBefore[size_t(r.at)];
            const bool after = sc.silenceBefore[size_t(end)];
            const bool own = std::string_view(r.what) == "our request";
            if (own && before && after) {
                r.must = Must::Given;
                r.dueUs = byteUs[size_t(end - 1)] + gap;
            } else if (own || (openBefore(r) && openAfter(r)) || (openBefore(r) && ended.count(r.item))
                       || (openBefore(r) && !framed[size_t(r.item)])) {
                if (!own)
                    ended.insert(r.item);
                r.must = Must::Either;
            } else {
                r.must = Must::Never;
            }
        }
        return sc;
    }

    // Whether a good CRC lies where no frame was sent: a frame might be
    // read there, and the traffic is no longer what the generator meant.
    static bool chanceFrame(const Scenario& sc)
    {
        for (qsizetype x : sc.starts) {
            quint16 crc = 0xFFFF;
            for (qsizetype i = x; i < sc.stream.size() && i - x < RtuRequestAssembler::MaxFrame; ++i) {
                crc ^= quint8(sc.stream[i]);
                for (int bit = 0; bit < 8; ++bit)
                    crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
                if (crc != 0 || i - x + 1 < 4)
                    continue;
                const qsizetype len = i - x + 1;
                bool real = false;
                for (const auto& [at, n] : sc.frames)
                    real = real || (at == x && n == len);
                if (!real)
                    return true;
            }
        }
        return false;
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
        case 6: {
            const int n = pick(1, 60);
            return withCrc(head(u, quint8(QList<int>{12, 17, 23}[pick(0, 2)])) + char(n) + bytes(n));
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
            out = withCrc(head(u, 43) + QByteArray::fromHex("0E0101000003") + dataWithHidden(2, hidden, 8));
            what = "a device identification reply";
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

std::string show(const Scenario& sc)
{
    std::ostringstream o;
    o << "unit " << int(sc.unit) << ", " << sc.baud << " baud (gap "
      << RtuRequestAssembler::frameGapUsForBaud(sc.baud) << " us)\n";
    for (const Step& s : sc.steps)
        o << "  " << s.us << " us: " << (s.bytes.isEmpty() ? std::string("(silence)") : s.bytes.toHex(' ').toStdString())
          << "\n";
    for (const Request& r : sc.requests)
        o << "  request " << r.frame.toHex(' ').toStdString() << " at byte " << r.at << " (" << r.what << "): "
          << (r.must == Must::Given ? "given by " + std::to_string(r.dueUs) + " us"
                                    : r.must == Must::Never ? std::string("never") : std::string("either"))
          << "\n";
    return o.str();
}

struct Figures {
    int scenarios = 0;
    int redrawn = 0;
    int mustGiven = 0;
    int eitherCases = 0;
    int neverCases = 0;
    int hiddenGiven = 0;        // a request inside another frame given
    int late = 0;               // one of ours given after its silence
    int missed = 0;             // one of ours not given
    int twice = 0;
    int strays = 0;             // anything else given
    std::vector<std::string> failures;
};

// Runs `count` scenarios from `seed` at `baud`.
Figures run(quint64 seed, int baud, int count)
{
    Figures f;
    for (int i = 0; i < count; ++i) {
        const quint64 scenarioSeed = seed * 1'000'003ULL + quint64(baud) * 7919ULL + quint64(i);
        Generator g(scenarioSeed);
        Scenario sc = g.make(baud);
        int redraws = 0;
        while (Generator::chanceFrame(sc) && redraws < 50) {
            sc = g.make(baud);
            ++redraws;
        }
        f.redrawn += redraws;
        ++f.scenarios;
        RtuRequestAssembler a(sc.unit);
        a.setFrameGapUs(RtuRequestAssembler::frameGapUsForBaud(baud));
        struct Out {
            QByteArray adu;
            qint64 us;
        };
        std::vector<Out> out;
        for (const Step& s : sc.steps) {
            const QList<QByteArray> got = s.bytes.isEmpty() ? a.silence(s.us) : a.feed(s.bytes, s.us);
            for (const QByteArray& adu : got)
                out.push_back({adu, s.us});
        }
        std::vector<bool> used(out.size(), false);
        std::ostringstream why;
        for (const Request& r : sc.requests) {
            const QByteArray adu = r.frame.chopped(2);
            int times = 0;
            qint64 first = -1;
            for (size_t k = 0; k < out.size(); ++k)
                if (!used[k] && out[k].adu == adu) {
                    used[k] = true;
                    ++times;
                    if (first < 0)
                        first = out[k].us;
                }
            switch (r.must) {
            case Must::Given:
                ++f.mustGiven;
                if (times == 0) {
                    ++f.missed;
                    why << "missed " << adu.toHex(' ').toStdString() << "; ";
                } else if (first > r.dueUs) {
                    ++f.late;
                    why << "late " << adu.toHex(' ').toStdString() << " at " << first << " us; ";
                }
                break;
            case Must::Never:
                ++f.neverCases;
                if (times > 0) {
                    ++f.hiddenGiven;
                    why << "hidden given " << adu.toHex(' ').toStdString() << " at " << first << " us; ";
                }
                break;
            case Must::Either:
                ++f.eitherCases;
                break;
            }
            if (times > 1) {
                ++f.twice;
                why << "given " << times << " times " << adu.toHex(' ').toStdString() << "; ";
            }
        }
        for (size_t k = 0; k < out.size(); ++k)
            if (!used[k]) {
                ++f.strays;
                why << "stray " << out[k].adu.toHex(' ').toStdString() << " at " << out[k].us << " us; ";
            }
        if (!why.str().empty() && f.failures.size() < 5)
            f.failures.push_back("seed " + std::to_string(scenarioSeed) + ": " + why.str() + "\n" + show(sc));
    }
    return f;
}

quint64 envNumber(const char* name, quint64 fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

class RtuLineModel : public ::testing::TestWithParam<int> {};

// KORVEX_RTU_MODEL_SEED and KORVEX_RTU_MODEL_SCENARIOS run it on other
// seeds and counts.
TEST_P(RtuLineModel, OursGivenOnceByTheSilenceAfterThemAndNothingHiddenEver)
{
    const quint64 seed = envNumber("KORVEX_RTU_MODEL_SEED", 20260);
    const int count = int(envNumber("KORVEX_RTU_MODEL_SCENARIOS", 10000));
    const Figures f = run(seed, GetParam(), count);
    std::cout << GetParam() << " baud, seed " << seed << ": " << f.scenarios << " scenarios (" << f.redrawn
              << " redrawn for a chance CRC), " << f.mustGiven << " requests due, " << f.neverCases
              << " hidden, " << f.eitherCases << " either; hidden given " << f.hiddenGiven << ", late " << f.late
              << ", missed " << f.missed << ", twice " << f.twice << ", strays " << f.strays << "\n";
    EXPECT_EQ(f.hiddenGiven, 0);
    EXPECT_EQ(f.late, 0);
    EXPECT_EQ(f.missed, 0);
    EXPECT_EQ(f.twice, 0);
    EXPECT_EQ(f.strays, 0);
    EXPECT_GE(f.mustGiven, count / 2);
    EXPECT_GE(f.neverCases, count / 10);
    for (const std::string& s : f.failures)
        ADD_FAILURE() << s;
}

INSTANTIATE_TEST_SUITE_P(Baud, RtuLineModel, ::testing::Values(9600, 19200, 115200));

} // namespace
