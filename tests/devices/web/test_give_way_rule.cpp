// Who gives way to a new connection: the decision over the looks at the
// client addresses, a table of cases.
#include "GiveWayRule.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using kvx::web::AddressLook;
using kvx::web::GiveWayRule;

namespace {

using namespace std::chrono_literals;
using Kind = GiveWayRule::Kind;
using Refusal = GiveWayRule::Refusal;
const AddressLook::Clock::time_point T{};

AddressLook holds(int taken, std::optional<std::chrono::seconds> waiting = {}, std::optional<std::chrono::seconds> stalled = {})
{
    AddressLook a{taken, std::nullopt, std::nullopt};
    if (waiting)
        a.waitingSince = T + *waiting;
    if (stalled)
        a.stalledSince = T + *stalled;
    return a;
}

} // namespace

TEST(GiveWayRule, WhoGivesWayToANewcomer)
{
    struct Case {
        const char* what;
        AddressLook own;
        bool allTaken;
        std::vector<AddressLook> others;
        std::optional<std::chrono::seconds> longestStalled; // the reply of any address that has stood still longest
        GiveWayRule::Choice expected;
        int busiest = 0;        // the most slots one address holds
        bool mayGoOver = false; // a place over the limit is left
    };
    constexpr int Share = 4;
    constexpr int Longest = GiveWayRule::kLongestStalled;
    const Case cases[] = {
        {"a free slot: nobody gives way", holds(1), false, {holds(3, 1s)}, 1s, {}},
        {"at its share: its own that waited longest", holds(4, 5s, 1s), false, {holds(3, 0s)}, 0s,
         {Refusal::None, Kind::Waiting, -1}},
        {"at its share with none waiting: its own stalled reply", holds(4, {}, 7s), true, {holds(3, 0s)}, 0s,
         {Refusal::None, Kind::Reply, -1}},
        {"at its share, its own all busy or with requests come: refused, another's never taken", holds(4), true,
         {holds(3, 0s, 0s)}, 0s, {Refusal::AddressShare, Kind::None, -1}},
        {"all taken: of the busiest address, the one waiting longest", holds(0), true,
         {holds(2, 1s), holds(3, 9s), holds(3, 4s)}, {}, {Refusal::None, Kind::Waiting, 2}},
        {"all taken: a waiting one before a stalled reply", holds(0), true, {holds(3, {}, 1s), holds(3, 8s)}, 1s,
         {Refusal::None, Kind::Waiting, 1}},
        {"all taken: the busiest with none that can give way is passed over for the next", holds(0), true,
         {holds(3), holds(2, 6s)}, {}, {Refusal::None, Kind::Waiting, 1}},
        {"all taken: the longest stalled reply of the addresses that hold more", holds(1), true,
         {holds(3, {}, 5s), holds(3, {}, 2s)}, 2s, {Refusal::None, Kind::Reply, Longest}},
        // Stalled readers from as many addresses as slots, one each: a
        // newcomer from another address is served.
        {"all taken, one stalled reply per address: the longest stalled, whatever its address", holds(0), true,
         {holds(1, {}, 2s), holds(1, {}, 3s)}, 2s, {Refusal::None, Kind::Reply, Longest}},
        {"all taken: no reply of an address that holds more, its own stalled one", holds(1, {}, 4s), true,
         {holds(1, {}, 2s)}, {}, {Refusal::None, Kind::Reply, -1}},
        {"all taken: a stalled reply of the addresses that hold more before its own", holds(1, {}, 1s), true,
         {holds(2, {}, 2s)}, 2s, {Refusal::None, Kind::Reply, Longest}},
        {"all taken: no stalled reply of an address that holds more, none of its own: refused", holds(1), true,
         {holds(1, {}, 2s)}, {}, {Refusal::AllBusy, Kind::None, -1}},
        {"all taken: a waiting one of an address only one more", holds(2), true, {holds(3, 2s)}, {},
         {Refusal::None, Kind::Waiting, 0}},
        {"all taken: waiting ones of addresses that hold as many as the newcomer's give nothing", holds(2), true,
         {holds(2, 1s), holds(1, 1s)}, {}, {Refusal::AllBusy, Kind::None, -1}},
        {"all taken and nobody else: refused", holds(0), true, {}, {}, {Refusal::AllBusy, Kind::None, -1}},
        // Nothing gives way at this moment: every reply of the busiest
        // still moving, the flood's newcomers having taken the ones that
        // stood still. A newcomer of an address that holds fewer goes over
        // the limit, a few at most.
        {"all taken, nothing gives way: a new address goes over the limit", holds(0), true, {}, {},
         {Refusal::None, Kind::OverLimit, -1}, 12, true},
        {"all taken, nothing gives way: an address two fewer than the busiest goes over", holds(1), true, {}, {},
         {Refusal::None, Kind::OverLimit, -1}, 3, true},
        {"all taken, nothing gives way: an address one fewer than the busiest is refused", holds(2), true, {}, {},
         {Refusal::AllBusy, Kind::None, -1}, 3, true},
        {"all taken, nothing gives way, no place over the limit left: refused", holds(0), true, {}, {},
         {Refusal::AllBusy, Kind::None, -1}, 12, false},
        {"all taken: its own stalled reply before a place over the limit", holds(1, {}, 3s), true, {}, {},
         {Refusal::None, Kind::Reply, -1}, 12, true},
        {"all taken: a stalled reply of the busiest before a place over the limit", holds(0), true, {holds(12)}, 3s,
         {Refusal::None, Kind::Reply, Longest}, 12, true},
        {"slots free: never over the limit", holds(0), false, {}, {}, {}, 12, true},
        {"its address has its share: never over the limit", holds(4), true, {}, {},
         {Refusal::AddressShare, Kind::None, -1}, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<AddressLook::Clock::time_point> longest;
        if (c.longestStalled)
            longest = T + *c.longestStalled;
        const GiveWayRule::Choice got =
            GiveWayRule::choose(c.own, Share, c.allTaken, c.others, longest, c.busiest, c.mayGoOver);
        EXPECT_EQ(got.refusal, c.expected.refusal);
        EXPECT_EQ(got.kind, c.expected.kind);
        EXPECT_EQ(got.address, c.expected.address);
    }
}

// Over seeded looks, every slot taken: what the rule must never do, in the
// words of the server's promise. A newcomer of an address that holds at
// least two fewer than the busiest (or none, while any holds one) is never
// refused while a place over the limit is left; a flood's own newcomer (of
// an address one fewer than the busiest, or as many) never goes over; a
// place over the limit only when nothing else gives way; another address's
// connection gives way only when that address holds more.
TEST(GiveWayRule, NoNewcomerThatHoldsFewerIsRefused)
{
    constexpr int Share = 6;
    for (unsigned seed = 1; seed <= 2000; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 g(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
        AddressLook own = holds(pick(0, Share - 1), {}, pick(0, 3) == 0 ? std::optional(std::chrono::seconds(pick(0, 9))) : std::nullopt);
        if (own.taken == 0)
            own.stalledSince.reset();
        std::vector<AddressLook> others;
        int busiest = own.taken;
        for (int k = pick(0, 4); k > 0; --k) {
            AddressLook a = holds(pick(own.taken + 1, Share), pick(0, 2) == 0 ? std::optional(std::chrono::seconds(pick(0, 9))) : std::nullopt);
            busiest = std::max(busiest, a.taken);
            others.push_back(a);
        }
        busiest = std::max(busiest, pick(own.taken, Share));
        // The server's own look at the stalled replies: of addresses that
        // may give way, when the busiest holds enough.
        std::optional<AddressLook::Clock::time_point> longest;
        if (busiest > own.taken && pick(0, 2) == 0)
            longest = T + std::chrono::seconds(pick(0, 9));
        const bool mayGoOver = pick(0, 3) != 0;
        const GiveWayRule::Choice got = GiveWayRule::choose(own, Share, true, others, longest, busiest, mayGoOver);

        const bool holdsFewer = busiest >= own.taken + 2 || (own.taken == 0 && busiest > 0);
        if (mayGoOver && holdsFewer) {
            EXPECT_NE(got.refusal, Refusal::AllBusy);
        }
        if (got.kind == Kind::Waiting && got.address >= 0) {
            const AddressLook& from = others[size_t(got.address)];
            EXPECT_GT(from.taken, own.taken);
            EXPECT_TRUE(from.waitingSince.has_value());
        }
        bool otherWaiting = false;
        for (const AddressLook& a : others)
            otherWaiting |= a.waitingSince && a.taken > own.taken;
        if (got.kind == Kind::OverLimit) {
            EXPECT_TRUE(mayGoOver && holdsFewer);
            EXPECT_FALSE(otherWaiting || longest || own.stalledSince);
        }
        if (got.refusal == Refusal::AllBusy) {
            EXPECT_FALSE(otherWaiting || longest || own.stalledSince);
        }
    }
}
