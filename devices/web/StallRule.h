#pragma once
#include <QtGlobal>

#include <algorithm>
#include <chrono>

namespace kvx::web {

// What the time-limit sweep reads from a reply's socket at one look.
struct ReplyLook {
    quint64 acked = 0;        // bytes of ours the client has acknowledged, since the connection began
    quint64 window = 0;       // room the client offers beyond them (0: its window is shut)
    bool outstanding = false; // bytes of the reply wait in our kernel for the client
};

// Whether a reply's client has stopped taking it. A reply is cut only when
// its client stopped: it acknowledged nothing while its window was open, or
// kept its window shut, for the send time. A client that takes what it is
// sent, however slowly its link carries it, is never cut.
//
// A shut window does not end with the kernel's own takes: a client's kernel
// may open a shut window by a few kilobytes on its own while its program
// reads nothing (it grows the receive buffer, or packs the queue tighter),
// and takes those bytes at once. So once shut, the window counts as open
// again only when the room the client has made since (what it acknowledged,
// and the room it offers beyond that) passes the largest window it offered
// in this reply, and 32 KB at least: its program has emptied a whole buffer. A program that
// reads, however slowly, does that; a kernel that only grows its buffer
// does not.
class StallRule {
public:
    using Clock = std::chrono::steady_clock;
    // The least buffer a client is taken to have emptied when its window
    // opens again. The sweep sees the window only now and then: a client on
    // a fast link may fill and empty its buffer between two looks, so the
    // largest window seen can be far under the real one, and a few
    // kilobytes its kernel takes on its own would pass for a whole buffer.
    static constexpr quint64 kLeastBuffer = 32 * 1024;

    // A new reply: nothing of the last one counts.
    void restart(const ReplyLook& look, Clock::time_point now)
    {
        m_started = true;
        m_acked = look.acked;
        m_largestWindow = look.window;
        settle(look, now);
    }

    // One look at the socket, at `now`. True when the client has stopped
    // for longer than the send time: the reply is to be cut.
    bool stopped(const ReplyLook& look, Clock::time_point now, Clock::duration sendTime)
    {
        if (!m_started) {
            restart(look, now);
            return false;
        }
        m_largestWindow = std::max(m_largestWindow, look.window);
        const bool acknowledged = look.acked > m_acked;
        m_acked = std::max(m_acked, look.acked);
        if (!look.outstanding) {
            // Nothing of ours waits for the client: it is not the one behind.
            settle(look, now);
            return false;
        }
        if (!m_shut) {
            if (acknowledged)
                m_since = now;
            if (look.window == 0) {
                m_shut = true;
                m_edgeAtShut = edge(look);
            }
        } else if (edge(look) > m_edgeAtShut && edge(look) - m_edgeAtShut > std::max(m_largestWindow, kLeastBuffer)) {
            m_since = now;
            m_shut = look.window == 0;
            m_edgeAtShut = edge(look);
        }
        return now - m_since > sendTime;
    }

    // Since when the client has shown no sign of reading (the reply is
    // cut once that is longer than the send time), and whether its window
    // is counted shut.
    Clock::time_point since() const { return m_since; }
    bool shut() const { return m_shut; }

private:
    static quint64 edge(const ReplyLook& look) { return look.acked + look.window; }
    void settle(const ReplyLook& look, Clock::time_point now)
    {
        m_since = now;
        m_shut = false;
        m_edgeAtShut = edge(look);
    }

    bool m_started = false;
    quint64 m_acked = 0;
    quint64 m_largestWindow = 0;
    bool m_shut = false;
    quint64 m_edgeAtShut = 0; // acknowledged and offered when the window shut
    Clock::time_point m_since{};
};

} // namespace kvx::web
