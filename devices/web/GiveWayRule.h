#pragma once
#include <algorithm>
#include <chrono>
#include <optional>
#include <span>

namespace kvx::web {

// One client address as the server sees it when a new connection comes: the
// slots it holds, since when its connection that has waited longest for a
// request (none yet, or between two; its head may be coming) has waited, and
// since when its reply whose client has taken nothing for longest has stood.
// Only connections that may give way are counted: of the newcomer's own
// address, not one whose request has come unread (swapping it for the
// newcomer would only turn one request of the address away for another).
struct AddressLook {
    using Clock = std::chrono::steady_clock;
    int taken = 0;
    std::optional<Clock::time_point> waitingSince;
    std::optional<Clock::time_point> stalledSince;
};

// Who gives way when a new connection comes and its address has its share,
// or every slot is taken: a pure decision over the looks.
//  - Its address has its share: one of its own gives way, the one waiting
//    longest for a request, else its reply that has stood still longest;
//    none: the newcomer is refused (its address has its share).
//  - Every slot taken: of the addresses that hold the most slots, more than
//    the newcomer's own, the connection waiting longest for a request; down
//    to the addresses that hold one more. Else the reply whose client has
//    taken nothing for longest, of whichever address holds more slots than
//    the newcomer's (`stalledSince`: the longest of those, none when no such
//    reply stands still): however many addresses the stalled clients come
//    from, one each, they never lock a newcomer of another address out.
//    Else its own address's reply that has stood still longest (the
//    address keeps as many slots). Else, for a newcomer of an address that
//    holds at least two fewer than the busiest (`busiest`: the slots it
//    holds), or none, a place over the limit while a few are left
//    (`mayGoOver`; see holdsFewer()): under a flood whose connections come
//    again as soon as they end, its own newcomers take every reply that
//    stands still the moment it does, and the replies of the busiest may
//    all be new ones still moving when the newcomer comes; one of them
//    stands still within moments, and the server gives the place back as
//    soon as a slot ends or a reply stands still. None: the newcomer is
//    refused (every slot busy). A flood's own newcomers, whose addresses
//    hold as many as the others or one fewer, never go over the limit.
//  - Otherwise the newcomer takes a free slot.
class GiveWayRule {
public:
    enum class Refusal { None, AddressShare, AllBusy };
    enum class Kind { None, Waiting, Reply, OverLimit };
    static constexpr int kLongestStalled = -2; // `address` of the longest stalled reply of the addresses that hold more
    struct Choice {
        Refusal refusal = Refusal::None;
        Kind kind = Kind::None; // what gives way, when one does
        int address = -1;       // -1: of the newcomer's own address; kLongestStalled; else its index in `others`
    };

    // Whether an address that holds `own` slots holds fewer than the busiest
    // (which holds `busiest`) by more than a flood's own addresses do: at
    // least two fewer, or none.
    static constexpr bool holdsFewer(int own, int busiest) { return busiest >= own + 2 || (own == 0 && busiest > 0); }

    // `own`: the newcomer's address; `share`: the slots one address may
    // hold; `allTaken`: every slot is taken; `others`: addresses that hold
    // more slots than `own` (any of them, in any order; the server may pass
    // them a level at a time, the busiest first); `stalledSince`: since when
    // the reply that has stood still longest, of any address that holds
    // more slots than `own`, has stood; `busiest`: the most slots one
    // address holds; `mayGoOver`: a place over the limit is left.
    static Choice choose(const AddressLook& own, int share, bool allTaken, std::span<const AddressLook> others,
                         std::optional<AddressLook::Clock::time_point> stalledSince = std::nullopt, int busiest = 0,
                         bool mayGoOver = false)
    {
        if (own.taken >= share) {
            if (own.waitingSince)
                return {Refusal::None, Kind::Waiting, -1};
            if (own.stalledSince)
                return {Refusal::None, Kind::Reply, -1};
            return {Refusal::AddressShare, Kind::None, -1};
        }
        if (!allTaken)
            return {};
        int level = 0;
        for (const AddressLook& a : others)
            level = std::max(level, a.taken);
        for (; level > own.taken; --level) {
            Choice best{Refusal::None, Kind::None, -1};
            AddressLook::Clock::time_point since{};
            for (int i = 0; i < int(others.size()); ++i) {
                const AddressLook& a = others[size_t(i)];
                if (a.taken == level && a.waitingSince && (best.kind == Kind::None || *a.waitingSince < since)) {
                    best = {Refusal::None, Kind::Waiting, i};
                    since = *a.waitingSince;
                }
            }
            if (best.kind != Kind::None)
                return best;
        }
        if (stalledSince)
            return {Refusal::None, Kind::Reply, kLongestStalled};
        if (own.stalledSince)
            return {Refusal::None, Kind::Reply, -1};
        if (mayGoOver && holdsFewer(own.taken, busiest))
            return {Refusal::None, Kind::OverLimit, -1};
        return {Refusal::AllBusy, Kind::None, -1};
    }
};

} // namespace kvx::web
