// When a reply's client has stopped: the decision over what the sweep reads
// from the socket (the bytes acknowledged, whether bytes wait), against
// clients on links of every pace, modelled a look at a time. The oracle is
// the client's own record: when its kernel last took a byte of the reply.
#include "HttpServer.h"
#include "StallRule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cstdlib>
#include <random>

using kvx::web::ReplyLook;
using kvx::web::StallRule;

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A client of a long reply, as our side of the connection sees it: the
// link carries `linkRate` bytes a second (0: as fast as the window lets),
// the client's kernel holds what arrived until its program reads it (at
// `readRate` bytes a second; 0: at once), in a buffer of `buffer` bytes; a
// window under one segment is offered as none. The program stops reading
// for good at `stopsAt`, or pauses over [pauseFrom, pauseTo). Its kernel may
// grow the buffer by `growBy` every `growEvery` on its own, eight times at most. With loss, one
// segment in `lossEvery` is lost and what follows waits, unacknowledged, in
// the client's buffer until the segment comes again after `rto`.
struct Client {
    const char* what;
    double linkRate = 0;
    double readRate = 0;
    quint64 buffer = 64 * 1024;
    std::optional<milliseconds> stopsAt;
    milliseconds pauseFrom{0}, pauseTo{0};
    milliseconds growEvery{0};
    quint64 growBy = 0;
    std::optional<milliseconds> packsAt; // once: the queue packed tighter, `packedBy` more room
    quint64 packedBy = 0;
    int lossEvery = 0;
    milliseconds rto = 1000ms;
    // From `slowFrom` on, its program reads `slowRate` bytes a second (a
    // reader that took the first megabytes quickly, then slows down).
    std::optional<milliseconds> slowFrom;
    double slowRate = 0;
    // Its kernel offers room again only once this much is free (0: a
    // segment): on loopback, a window opens in steps of 64-100 KB, with a
    // buffer of megabytes in steps of 300-600 KB.
    quint64 openStep = 0;
    // One segment lost at `lostOnceAt`, sent again only after `resendAfter`
    // (our resend timer backed off on a lossy link): the client can
    // acknowledge nothing new meanwhile.
    std::optional<milliseconds> lostOnceAt;
    milliseconds resendAfter{0};
    bool stops() const { return stopsAt.has_value(); }
};

constexpr quint64 Segment = 1448;
constexpr milliseconds Look = 100ms; // the sweep's pace
// The program's own stall time.
const milliseconds StallTime{kvx::web::HttpServerOptions().sendTimeoutMs};

// What came of one client: when the rule cut its reply (none: never), when
// its kernel last took a byte before that, and the longest it went without
// taking one while bytes waited for it.
struct Outcome {
    std::optional<milliseconds> cut;
    milliseconds lastTaken{0};
    milliseconds longestGap{0};
};

// The client's reply looked at as the sweep does, the first look at
// `firstLook`, within `span`.
Outcome run(const Client& c, milliseconds span, milliseconds firstLook = 0ms)
{
    Outcome out;
    const StallRule::Clock::time_point t0{};
    StallRule rule;
    quint64 received = 0; // in order at the client: what it acknowledges
    quint64 read = 0;     // taken by its program
    quint64 waiting = 0;  // at the client behind a lost segment, not acknowledged
    quint64 inFlight = 0; // sent, on the link
    quint64 lost = 0;     // a lost segment, sent again after the time-out
    milliseconds lostAt{0};
    quint64 buffer = c.buffer;
    quint64 segments = 0;
    bool lostOnce = false;
    milliseconds lostRto = c.rto;
    double linkCredit = 0, readCredit = 0;
    quint64 lastReceived = 0;
    auto window = [&] {
        const quint64 used = received - read + waiting;
        const quint64 room = used < buffer ? buffer - used : 0;
        return room < std::max(Segment, c.openStep) ? 0 : room;
    };
    // The window a client offers never shrinks: the edge it offered stays.
    quint64 offered = 0;
    quint64 edge = window(); // acknowledged + offered, as we last heard
    for (milliseconds t = 0ms; t <= span; t += Look) {
        // We send up to the edge the client offered.
        const quint64 sent = received + waiting + lost + inFlight;
        if (edge > sent)
            inFlight += edge - sent;
        // The link carries what it can.
        quint64 carried = inFlight;
        if (c.linkRate > 0) {
            linkCredit = std::min(linkCredit + c.linkRate * duration<double>(Look).count(), 64.0 * 1024);
            carried = std::min<quint64>(inFlight, quint64(linkCredit));
            linkCredit -= double(carried);
        }
        inFlight -= carried;
        if (c.lossEvery == 0 && !c.lostOnceAt && !lost) {
            received += carried; // nothing is lost: no segment to tell apart
            carried = 0;
        }
        for (quint64 left = carried; left > 0;) {
            const quint64 piece = std::min(left, Segment);
            left -= piece;
            const bool once = c.lostOnceAt && t >= *c.lostOnceAt && !lostOnce;
            if (!lost && (once || (c.lossEvery > 0 && ++segments % quint64(c.lossEvery) == 0))) {
                lost = piece;
                lostAt = t;
                lostOnce = lostOnce || once;
                lostRto = once ? c.resendAfter : c.rto;
            } else {
                (lost ? waiting : received) += piece;
            }
        }
        if (lost && t - lostAt >= lostRto) {
            received += lost + waiting;
            lost = waiting = 0;
        }
        // The client's program, and its kernel.
        const bool reading = !(c.stopsAt && t >= *c.stopsAt) && !(t >= c.pauseFrom && t < c.pauseTo);
        const double rate = c.slowFrom && t >= *c.slowFrom ? c.slowRate : c.readRate;
        if (reading && rate <= 0) {
            read = received;
        } else if (reading) {
            readCredit = std::min(readCredit + rate * duration<double>(Look).count(), double(buffer));
            const quint64 n = std::min<quint64>(received - read, quint64(readCredit));
            read += n;
            readCredit -= double(n);
        }
        if (c.growEvery > 0ms && t > 0ms && t % c.growEvery == 0ms && buffer < c.buffer + 8 * c.growBy)
            buffer += c.growBy;
        if (c.packsAt == t)
            buffer += c.packedBy;
        offered = std::max(offered, received + window());
        edge = offered;
        if (received != lastReceived) {
            lastReceived = received;
            out.lastTaken = t;
        }
        out.longestGap = std::max(out.longestGap, t - out.lastTaken);
        const ReplyLook look{received, true};
        if (t < firstLook)
            continue;
        if (t == firstLook) {
            rule.restart(look, t0 + t);
        } else if (rule.stopped(look, t0 + t, StallTime)) {
            out.cut = t;
            return out;
        }
    }
    return out;
}

} // namespace

// A client that stopped is cut once its kernel has taken nothing for the
// stall time, within two looks, wherever the sweep first looked; one that
// keeps reading, however slowly (500 B/s from a buffer of 8 MB, whose window
// opens in steps of 300-600 KB minutes apart), on whatever link, with pauses,
// losses and our resend timer backed off, is never cut.
TEST(StallRule, OnlyAClientThatStoppedIsCut)
{
    constexpr double KB = 1000;
    const Client clients[] = {
        {.what = "a reader on a fast link that stops", .buffer = 128 * 1024, .stopsAt = 5s},
        {.what = "a reader on a 5 KB/s link that stops", .linkRate = 5 * KB, .buffer = 192 * 1024, .stopsAt = 20s},
        {.what = "a reader whose kernel grows its buffer, its program reading nothing", .buffer = 128 * 1024,
         .stopsAt = 2s, .growEvery = 20s, .growBy = 8 * 1024},
        {.what = "a reader whose kernel packs its queue once after it stopped", .buffer = 128 * 1024, .stopsAt = 2s,
         .packsAt = 3s, .packedBy = 73 * 1024},
        {.what = "a reader with a small window that never reads", .buffer = 4 * 1024, .stopsAt = 0s},
        {.what = "a reader with a default buffer that never reads", .buffer = 128 * 1024, .stopsAt = 0s},
        {.what = "a reader of 1,500 B/s in 100 KB steps that stops", .readRate = 1.5 * KB, .buffer = 128 * 1024,
         .stopsAt = 150s, .openStep = 100 * 1024},
        {.what = "a reader of an 8 MB buffer at 20 KB/s that stops", .readRate = 20 * KB, .buffer = 8192 * 1024,
         .stopsAt = 100s, .openStep = 600 * 1024},
        {.what = "a program that reads 2 KB/s from a fast link", .readRate = 2 * KB, .buffer = 64 * 1024},
        {.what = "a program that reads 8 KB/s from a fast link into a large buffer", .readRate = 8 * KB,
         .buffer = 400 * 1024},
        {.what = "a link of 2 KB/s", .linkRate = 2 * KB, .buffer = 192 * 1024},
        {.what = "a link of 500 B/s", .linkRate = 0.5 * KB, .buffer = 192 * 1024},
        {.what = "a link of 2 KB/s losing 5 %", .linkRate = 2 * KB, .buffer = 192 * 1024, .lossEvery = 20},
        {.what = "a link of 5 KB/s losing 5 %, a small buffer that the segments behind a loss shut",
         .linkRate = 5 * KB, .buffer = 16 * 1024, .lossEvery = 20, .rto = 3000ms},
        {.what = "a link of 2 KB/s whose reader pauses 50 s, then reads on", .linkRate = 2 * KB, .buffer = 64 * 1024,
         .pauseFrom = 30s, .pauseTo = 80s},
        {.what = "a fast link whose reader pauses 5 minutes, then reads on", .buffer = 128 * 1024, .pauseFrom = 10s,
         .pauseTo = 310s},
        {.what = "fast, then 20 KB/s after a 3.5 MB window", .buffer = 3584 * 1024, .slowFrom = 3s,
         .slowRate = 20 * KB, .openStep = 224 * 1024},
        {.what = "a 4 MB buffer read at 20 KB/s", .readRate = 20 * KB, .buffer = 4096 * 1024, .openStep = 256 * 1024},
        {.what = "1,000 B/s, the window opening in 100 KB steps", .readRate = 1 * KB, .buffer = 128 * 1024,
         .openStep = 100 * 1024},
        {.what = "500 B/s, the window opening in 64 KB steps", .readRate = 0.5 * KB, .buffer = 128 * 1024,
         .openStep = 64 * 1024},
        {.what = "an 8 MB buffer read fast, then at 500 B/s, the window opening in 280 KB steps",
         .buffer = 8192 * 1024, .slowFrom = 2s, .slowRate = 0.5 * KB, .openStep = 280 * 1024},
        {.what = "an 8 MB buffer read at 500 B/s, the window opening in 600 KB steps", .readRate = 0.5 * KB,
         .buffer = 8192 * 1024, .openStep = 600 * 1024},
        {.what = "a link of 2 KB/s whose loss holds our resend timer for 4 minutes", .linkRate = 2 * KB,
         .buffer = 192 * 1024, .lostOnceAt = 30s, .resendAfter = 240s},
    };
    const milliseconds span = StallTime * 2 + 10min;
    for (const Client& c : clients) {
        for (const milliseconds firstLook : {0ms, 1300ms, 4000ms}) {
            SCOPED_TRACE(testing::Message() << c.what << ", first looked at " << firstLook.count() << " ms");
            const Outcome o = run(c, span, firstLook);
            if (!c.stops()) {
                EXPECT_FALSE(o.cut) << "cut at " << o.cut->count() << " ms, "
                                    << "its kernel took a byte last at " << o.lastTaken.count() << " ms";
                EXPECT_LT(o.longestGap, StallTime) << "not a reader the rule must keep";
                continue;
            }
            ASSERT_TRUE(o.cut) << "never cut";
            const milliseconds from = std::max(o.lastTaken, firstLook);
            EXPECT_GT(*o.cut, from + StallTime - Look);
            EXPECT_LE(*o.cut, from + StallTime + 2 * Look);
        }
    }
}

// The rule keeps no memory of an earlier reply on the same connection, and
// a reply with nothing of it waiting is never the client's fault.
TEST(StallRule, ANewReplyOrAnEmptyQueueStartsTheClockAgain)
{
    using Clock = StallRule::Clock;
    const Clock::time_point t0{};
    StallRule rule;
    rule.restart({1000, true}, t0);
    EXPECT_FALSE(rule.stopped({1000, true}, t0 + StallTime - 1s, StallTime));
    // The queue empties (our page is being made): not the client's doing.
    EXPECT_FALSE(rule.stopped({1000, false}, t0 + StallTime - 500ms, StallTime));
    EXPECT_FALSE(rule.stopped({1000, true}, t0 + 2 * StallTime - 600ms, StallTime));
    EXPECT_TRUE(rule.stopped({1000, true}, t0 + 2 * StallTime, StallTime));
    // The next reply starts its own clock.
    rule.restart({2000, true}, t0 + 3 * StallTime);
    EXPECT_FALSE(rule.stopped({2000, true}, t0 + 4 * StallTime - 1s, StallTime));
    EXPECT_FALSE(rule.stopped({2001, true}, t0 + 4 * StallTime, StallTime));
    EXPECT_TRUE(rule.stopped({2001, true}, t0 + 5 * StallTime + 1s, StallTime));
}

// Clients of every kind drawn at random, each knowing what it is: a program
// that reads at 500 B/s or more (on whatever link, with pauses, losses and
// our resend timer backed off, its window opening in steps) is never cut;
// one that stops (whatever its kernel does on its own) is cut within two
// looks after its kernel has taken nothing for the stall time. A failure
// prints its seed, to become a row of the table above.
TEST(StallRule, DrawnReadersAndStoppedClients)
{
    constexpr double KB = 1000;
    // KORVEX_STALL_SEED=n replays one drawing.
    const char* one = std::getenv("KORVEX_STALL_SEED");
    // The sanitizer's build, some twenty times slower, draws a tenth of them.
#ifdef __SANITIZE_ADDRESS__
    constexpr unsigned kDrawings = 300;
#else
    constexpr unsigned kDrawings = 3000;
#endif
    const unsigned first = one ? unsigned(std::atoi(one)) : 1, last = one ? first : kDrawings;
    for (unsigned seed = first; seed <= last; ++seed) {
        std::mt19937 g(seed);
        auto pick = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
        auto chance = [&](double p) { return pick(0, 1) < p; };
        Client c{.what = "drawn"};
        const bool stops = chance(0.4);
        c.buffer = quint64(pick(4, 8192)) * 1024;
        c.linkRate = chance(0.5) ? 0 : pick(0.5, 50) * KB;
        const double rate = pick(0.5, 60) * KB; // the slowest the program reads
        if (chance(0.5)) {
            c.readRate = rate;
        } else {
            c.readRate = chance(0.5) ? 0 : pick(rate / KB, 500) * KB;
            c.slowFrom = milliseconds(int(pick(0, 10000)));
            c.slowRate = rate;
        }
        if (c.linkRate > 0 && c.linkRate < 20 * KB && chance(0.5)) {
            c.lossEvery = int(pick(20, 50));
            c.rto = milliseconds(int(pick(200, 3000)));
        }
        if (!stops && chance(0.3)) {
            c.lostOnceAt = milliseconds(int(pick(1000, 100000)));
            c.resendAfter = milliseconds(int(pick(1000, 240000)));
        }
        // A stopped client's kernel fills its buffer within ten minutes (the
        // run is 70 minutes long).
        if (stops && c.linkRate > 0)
            c.buffer = std::min<quint64>(c.buffer, quint64(c.linkRate * 600));
        // Room offered in steps of up to 600 KB, never past half the buffer.
        if (chance(0.5))
            c.openStep = std::min<quint64>(c.buffer / 2, quint64(pick(1, 600)) * 1024);
        if (!stops && chance(0.3)) {
            c.pauseFrom = milliseconds(int(pick(0, 100000)));
            c.pauseTo = c.pauseFrom + milliseconds(int(pick(0, 300000)));
        }
        if (stops) {
            c.stopsAt = milliseconds(int(pick(0, 300000)));
            if (chance(0.3)) {
                c.growEvery = milliseconds(int(pick(200, 600)) * 100);
                c.growBy = quint64(pick(1, 8)) * 1024;
            }
            if (chance(0.3)) {
                c.packsAt = *c.stopsAt + milliseconds(int(pick(0, 60000))) / 100 * 100;
                c.packedBy = quint64(pick(1, 73)) * 1024;
            }
        }
        const milliseconds firstLook = milliseconds(int(pick(0, 10) * 100));
        const Outcome o = run(c, StallTime * 2 + 10min, firstLook);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ": buffer " << c.buffer << ", link " << c.linkRate
                                        << ", read " << c.readRate << " then " << c.slowRate << ", step "
                                        << c.openStep << ", loss 1/" << c.lossEvery);
        if (!stops) {
            ASSERT_LT(o.longestGap, StallTime) << "a reader the rule need not keep was drawn";
            ASSERT_FALSE(o.cut) << "a reader cut at " << o.cut->count() << " ms";
            continue;
        }
        ASSERT_TRUE(o.cut) << "a client stopped at " << c.stopsAt->count() << " ms never cut; its kernel took a byte last at " << o.lastTaken.count() << " ms";
        const milliseconds from = std::max(o.lastTaken, firstLook);
        EXPECT_GT(*o.cut, from + StallTime - Look);
        EXPECT_LE(*o.cut, from + StallTime + 2 * Look);
    }
}
