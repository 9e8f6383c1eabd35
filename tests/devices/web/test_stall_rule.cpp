// When a reply's client has stopped: the decision over what the sweep reads
// from the socket (acknowledged bytes, the window offered, whether bytes
// wait), against clients on links of every pace, modelled a look at a time.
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
// grow the buffer by `growBy` every `growEvery` on its own. With loss, one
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
    // segment): on loopback, a window opens in steps of about 100 KB.
    quint64 openStep = 0;
    // One segment lost at `lostOnceAt`, sent again only after `resendAfter`
    // (our resend timer backed off on a lossy link): the client can
    // acknowledge nothing new meanwhile.
    std::optional<milliseconds> lostOnceAt;
    milliseconds resendAfter{0};
    // What the rule must do: cut the reply, not before the send time has
    // passed since the program stopped and at `cutBy` at the latest (the
    // send time after the client's kernel took its last byte), or never.
    std::optional<milliseconds> cutBy;
};

constexpr quint64 Segment = 1448;
constexpr milliseconds Look = 100ms; // the sweep's pace
constexpr milliseconds SendTime = 60s;

// When the rule cuts the reply of this client, looked at as the sweep
// does, within `span`; nothing when it does not.
std::optional<milliseconds> cutAt(const Client& c, milliseconds span)
{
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
        if (c.growEvery > 0ms && t > 0ms && t % c.growEvery == 0ms)
            buffer += c.growBy;
        if (c.packsAt == t)
            buffer += c.packedBy;
        offered = std::max(offered, received + window());
        edge = offered;
        // Our resend timer runs while a lost segment waits for it past the
        // usual time-out of a fraction of a second.
        const bool resending = lost && t - lostAt > 1000ms;
        const ReplyLook look{received, offered - received, true, resending};
        if (t == 0ms)
            rule.restart(look, t0 + t);
        else if (rule.stopped(look, t0 + t, SendTime))
            return t;
    }
    return std::nullopt;
}

} // namespace

// The clients that stopped are cut within the send time of their stop;
// every one that keeps taking what it is sent, however slowly, never is.
TEST(StallRule, OnlyAClientThatStoppedIsCut)
{
    constexpr double KB = 1000;
    const Client clients[] = {
        // Stopped: its program reads nothing more, its window stays shut
        // once its kernel has filled the buffer (at once on a fast link;
        // on the slow one after the 40 s of reply still on the link).
        {.what = "a reader on a fast link that stops", .buffer = 128 * 1024, .stopsAt = 5s, .cutBy = 65s + 2 * Look},
        {.what = "a reader on a 5 KB/s link that stops", .linkRate = 5 * KB, .buffer = 192 * 1024, .stopsAt = 20s,
         .cutBy = 20s + 40s + SendTime + 2 * Look},
        // Its program never reads, but its kernel makes room on its own: a
        // larger receive buffer every 20 s, or the queue packed tighter once
        // soon after it stopped.
        {.what = "a reader whose kernel grows its buffer, its program reading nothing", .buffer = 128 * 1024,
         .stopsAt = 2s, .growEvery = 20s, .growBy = 8 * 1024, .cutBy = 62s + 2 * Look},
        {.what = "a reader whose kernel packs its queue once after it stopped", .buffer = 128 * 1024, .stopsAt = 2s,
         .packsAt = 3s, .packedBy = 73 * 1024, .cutBy = 63s + 2 * Look},
        // The same where the sweep saw only a small window of it (the
        // client filled and emptied its buffer between two looks): the
        // kernel's takes are still no buffer emptied.
        {.what = "a reader whose kernel grows its buffer, only a small window of it seen", .buffer = 4 * 1024,
         .stopsAt = 2s, .growEvery = 20s, .growBy = 8 * 1024, .cutBy = 62s + 2 * Look},
        // Reading, however slowly.
        {.what = "a program that reads 2 KB/s from a fast link", .readRate = 2 * KB, .buffer = 64 * 1024},
        {.what = "a program that reads 8 KB/s from a fast link into a large buffer", .readRate = 8 * KB,
         .buffer = 400 * 1024},
        {.what = "a link of 2 KB/s", .linkRate = 2 * KB, .buffer = 192 * 1024},
        {.what = "a link of 5 KB/s", .linkRate = 5 * KB, .buffer = 192 * 1024},
        {.what = "a link of 7 KB/s", .linkRate = 7 * KB, .buffer = 192 * 1024},
        {.what = "a link of 2 KB/s losing 5 %", .linkRate = 2 * KB, .buffer = 192 * 1024, .lossEvery = 20},
        {.what = "a link of 5 KB/s losing 5 %", .linkRate = 5 * KB, .buffer = 192 * 1024, .lossEvery = 20},
        {.what = "a link of 7 KB/s losing 5 %", .linkRate = 7 * KB, .buffer = 192 * 1024, .lossEvery = 20},
        {.what = "a link of 5 KB/s losing 5 %, a small buffer that the segments behind a loss shut",
         .linkRate = 5 * KB, .buffer = 16 * 1024, .lossEvery = 20, .rto = 3000ms},
        {.what = "a link of 2 KB/s whose reader pauses 50 s, then reads on", .linkRate = 2 * KB, .buffer = 64 * 1024,
         .pauseFrom = 30s, .pauseTo = 80s},
        {.what = "a fast link whose reader pauses 50 s, then reads on", .buffer = 128 * 1024, .pauseFrom = 10s,
         .pauseTo = 60s},
        // Readers whose window grew to megabytes while they read fast, then
        // read slowly: their window opens again in steps far under it.
        {.what = "fast, then 20 KB/s after a 3.5 MB window", .buffer = 3584 * 1024, .slowFrom = 3s,
         .slowRate = 20 * KB, .openStep = 224 * 1024},
        {.what = "fast, then 30 KB/s after a 3 MB window", .buffer = 3072 * 1024, .slowFrom = 3s, .slowRate = 30 * KB,
         .openStep = 192 * 1024},
        {.what = "fast, then 50 KB/s after a 4 MB window", .buffer = 4096 * 1024, .slowFrom = 3s, .slowRate = 50 * KB,
         .openStep = 256 * 1024},
        {.what = "a 4 MB buffer read at 20 KB/s", .readRate = 20 * KB, .buffer = 4096 * 1024, .openStep = 256 * 1024},
        {.what = "a 4 MB buffer read at 50 KB/s", .readRate = 50 * KB, .buffer = 4096 * 1024, .openStep = 256 * 1024},
        // A default buffer on loopback, whose kernel offers room again only
        // when about 100 KB are free: more than a minute between two steps.
        {.what = "1,500 B/s, the window opening in 100 KB steps", .readRate = 1.5 * KB, .buffer = 128 * 1024,
         .openStep = 100 * 1024},
        {.what = "3,000 B/s, the window opening in 100 KB steps", .readRate = 3 * KB, .buffer = 128 * 1024,
         .openStep = 100 * 1024},
        // A lossy link: our resend timer, backed off, stands at 90 s.
        {.what = "a link of 2 KB/s whose loss holds our resend timer for 90 s", .linkRate = 2 * KB,
         .buffer = 192 * 1024, .lostOnceAt = 30s, .resendAfter = 90s},
        // Stopped before reading anything, or after reading slowly for a while.
        {.what = "a reader with a small window that never reads", .buffer = 4 * 1024, .stopsAt = 0s,
         .cutBy = SendTime + 2 * Look},
        {.what = "a reader with a default buffer that never reads", .buffer = 128 * 1024, .stopsAt = 0s,
         .cutBy = 175s + 2 * Look},
        {.what = "a reader of 1,500 B/s in 100 KB steps that stops", .readRate = 1.5 * KB, .buffer = 128 * 1024,
         .stopsAt = 150s, .openStep = 100 * 1024, .cutBy = 150s + 140s},
    };
    for (const Client& c : clients) {
        SCOPED_TRACE(c.what);
        const std::optional<milliseconds> at = cutAt(c, 400s);
        if (!c.cutBy) {
            EXPECT_FALSE(at) << "cut at " << at->count() << " ms";
            continue;
        }
        ASSERT_TRUE(at) << "never cut";
        EXPECT_GE(*at, *c.stopsAt + SendTime);
        EXPECT_LE(*at, *c.cutBy);
    }
}

// The rule keeps no memory of an earlier reply on the same connection, and
// a reply with nothing of it waiting is never the client's fault.
TEST(StallRule, ANewReplyOrAnEmptyQueueStartsTheClockAgain)
{
    using Clock = StallRule::Clock;
    const Clock::time_point t0{};
    StallRule rule;
    rule.restart({1000, 500 * 1024, true}, t0);
    // A huge window once, then shut with nothing acknowledged for 50 s.
    EXPECT_FALSE(rule.stopped({1000, 0, true}, t0 + 1s, SendTime));
    EXPECT_FALSE(rule.stopped({1000, 0, true}, t0 + 50s, SendTime));
    // The queue empties (our page is being made): not the client's doing.
    EXPECT_FALSE(rule.stopped({600 * 1024, 0, false}, t0 + 55s, SendTime));
    EXPECT_FALSE(rule.stopped({600 * 1024, 0, true}, t0 + 110s, SendTime));
    EXPECT_TRUE(rule.stopped({600 * 1024, 0, true}, t0 + 116s, SendTime));
    // The next reply measures its client by its own windows: 20 KB of room
    // each 30 s is a program reading a buffer of 16 KB.
    rule.restart({700 * 1024, 16 * 1024, true}, t0 + 200s);
    for (int i = 1; i <= 10; ++i) {
        const quint64 acked = 700 * 1024 + quint64(i) * 20 * 1024;
        EXPECT_FALSE(rule.stopped({acked, 0, true}, t0 + 200s + i * 30s, SendTime)) << i;
    }
}

// Clients of every kind drawn at random, each knowing what it is: a program
// that reads (however slowly, on whatever link, with pauses, losses and our
// resend timer backed off, its window opening in steps) is never cut; one
// that stops (whatever its kernel does on its own) is cut, not before the
// send time after it stopped and within the longest a shut window is given.
// A failure prints its seed, to become a row of the table above.
TEST(StallRule, DrawnReadersAndStoppedClients)
{
    constexpr double KB = 1000;
    // KORVEX_STALL_SEED=n replays one drawing.
    const char* one = std::getenv("KORVEX_STALL_SEED");
    const unsigned first = one ? unsigned(std::atoi(one)) : 1, last = one ? first : 3000;
    for (unsigned seed = first; seed <= last; ++seed) {
        std::mt19937 g(seed);
        auto pick = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
        auto chance = [&](double p) { return pick(0, 1) < p; };
        Client c{.what = "drawn"};
        const bool stops = chance(0.4);
        c.buffer = quint64(pick(4, 4096)) * 1024;
        c.linkRate = chance(0.5) ? 0 : pick(2, 50) * KB;
        const double rate = pick(1.5, 60) * KB; // the slowest the program reads
        if (chance(0.5)) {
            c.readRate = rate;
        } else {
            c.readRate = chance(0.5) ? 0 : pick(rate / KB, 500) * KB;
            c.slowFrom = milliseconds(int(pick(0, 10000)));
            c.slowRate = rate;
        }
        if (c.linkRate > 0 && c.linkRate < 20 * KB && chance(0.5)) {
            c.lossEvery = int(pick(10, 50));
            c.rto = milliseconds(int(pick(200, 3000)));
        }
        if (!stops && chance(0.3)) {
            c.lostOnceAt = milliseconds(int(pick(1000, 100000)));
            c.resendAfter = milliseconds(int(pick(1000, 120000)));
        }
        if (stops && c.linkRate > 0)
            c.buffer = std::min<quint64>(c.buffer, quint64(c.linkRate * 55));
        // Room offered in steps a slow program fills within 55 s, or at
        // once; a step is never past the buffer.
        if (chance(0.5))
            c.openStep = std::min<quint64>(c.buffer / 2, quint64(rate * pick(1, 55)));
        if (!stops && c.linkRate == 0 && chance(0.3)) {
            c.pauseFrom = milliseconds(int(pick(0, 100000)));
            // A pause and the wait for a step of room, together, within 55 s.
            const double stepGap = double(std::max(c.openStep, StallRule::kLeastStep)) / rate;
            c.pauseTo = c.pauseFrom + milliseconds(int(pick(0, std::clamp(55 - stepGap, 0.0, 30.0) * 1000)));
        }
        milliseconds drain{0}; // what is on the link when it stops, carried
        if (stops) {
            c.stopsAt = milliseconds(int(pick(0, 100000)));
            drain = c.linkRate > 0 ? milliseconds(int(double(c.buffer) / c.linkRate * 1000)) + 2s : 2s;
            if (chance(0.3)) {
                c.growEvery = milliseconds(int(pick(20000, 60000)));
                c.growBy = quint64(pick(1, 8)) * 1024;
            }
            if (chance(0.3)) {
                c.packsAt = *c.stopsAt + milliseconds(int(pick(0, 60000))) / 100 * 100;
                c.packedBy = quint64(pick(1, 73)) * 1024;
            }
        }
        const std::optional<milliseconds> at = cutAt(c, 500s);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ": buffer " << c.buffer << ", link " << c.linkRate
                                        << ", read " << c.readRate << " then " << c.slowRate << ", step "
                                        << c.openStep << ", loss 1/" << c.lossEvery);
        if (!stops) {
            ASSERT_FALSE(at) << "a reader cut at " << at->count() << " ms";
            continue;
        }
        ASSERT_TRUE(at) << "a client stopped at " << c.stopsAt->count() << " ms never cut";
        // What it read since the last step of room it offered is not seen.
        const milliseconds unseen(qint64(double(c.openStep + StallRule::kLeastStep) / rate * 1000) + 1000);
        EXPECT_GE(*at, *c.stopsAt + SendTime - unseen);
        EXPECT_LE(*at, *c.stopsAt + drain + StallRule::kMostSendTimes * SendTime + 2 * Look);
    }
}
