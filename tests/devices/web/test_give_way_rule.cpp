// Who gives way to a new connection: the decision over the looks at the
// client addresses, a table of cases.
#include "GiveWayRule.h"

#include <gtest/gtest.h>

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<AddressLook::Clock::time_point> longest;
        if (c.longestStalled)
            longest = T + *c.longestStalled;
        const GiveWayRule::Choice got = GiveWayRule::choose(c.own, Share, c.allTaken, c.others, longest);
        EXPECT_EQ(got.refusal, c.expected.refusal);
        EXPECT_EQ(got.kind, c.expected.kind);
        EXPECT_EQ(got.address, c.expected.address);
    }
}
