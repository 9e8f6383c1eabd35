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
    bool resending = false;   // our kernel's resend timer has run out and nothing has been acknowledged since
};

// Whether a reply's client has stopped taking it. A reply is cut only when
// its client stopped: it acknowledged nothing while its window was open, or
// kept its window shut, for the send time. A client that takes what it is
// sent, however slowly its link carries it, is never cut.
//
// Signs of reading: bytes acknowledged while the window is open; and, once
// the window is shut, room made again: what the client acknowledged and the
// room it offers beyond that, past what it offered when the window shut.
// Room counts when it is at least 32 KB and came at a reader's pace (at
// least 750 bytes a second since the window shut): a client's kernel may
// open a shut window by a few kilobytes now and then while its program reads
// nothing (it grows the receive buffer, or packs the queue tighter); a
// program that reads, however slowly, makes room faster, whether a whole
// window's worth or not.
//
// A shut window may stay shut longer than the send time for a program
// that reads slowly: its kernel offers room again only in large steps (on
// loopback, once the buffer is nearly empty). So a shut window is given the
// longer of the send time and twice the longest gap between
// two steps of room the client has made in this reply; and while the client
// has taken no more than its first buffer, the time to read that buffer at
// the reader's least pace. Four send times at most.
//
// Time our side spends resending (its resend timer running out, backing
// off, while the link loses what it sends) is not the client's: the clock
// stands while it lasts.
class StallRule {
public:
    using Clock = std::chrono::steady_clock;
    // The least room that counts as a program's read once the window shut.
    static constexpr quint64 kLeastStep = 32 * 1024;
    // The least pace of a program that reads, in bytes a second.
    static constexpr quint64 kLeastPace = 500;
    // The pace of the slowest program taken to be reading its first buffer.
    static constexpr quint64 kSlowestReader = 1000;
    // A shut window is given this many send times at most.
    static constexpr int kMostSendTimes = 4;

    // A new reply, begun when `startAcked` bytes of the connection had been
    // acknowledged: nothing of the last one counts.
    void restart(const ReplyLook& look, Clock::time_point now, quint64 startAcked = 0)
    {
        m_started = true;
        m_startAcked = std::min(startAcked, look.acked);
        m_acked = look.acked;
        m_largestWindow = look.window;
        m_longestGap = Clock::duration::zero();
        m_pastFirstBuffer = false;
        m_firstBuffer = 0;
        settle(look, now);
        if (look.outstanding && look.window == 0)
            shut(look, now);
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
        if (!look.outstanding || look.resending) {
            // Nothing of ours waits for the client, or our side is the one
            // that is late: not the client's stall.
            settle(look, now);
            return false;
        }
        if (!m_shut) {
            if (acknowledged)
                m_since = now;
            if (look.window == 0)
                shut(look, now);
        } else if (edge(look) > m_edgeAtShut) {
            const quint64 room = edge(look) - m_edgeAtShut;
            const auto gap = now - m_shutAt;
            const double seconds = std::chrono::duration<double>(gap).count();
            if (room >= kLeastStep && double(room) >= double(kLeastPace) * seconds) {
                m_pastFirstBuffer = true;
                m_longestGap = std::max(m_longestGap, gap);
                m_since = now;
                m_shut = false;
                if (look.window == 0)
                    shut(look, now);
            }
        }
        return now - m_since > allowed(sendTime);
    }

    // Since when the client has shown no sign of reading, and whether its
    // window is counted shut.
    Clock::time_point since() const { return m_since; }
    bool isShut() const { return m_shut; }

    // How long the client may show no sign of reading.
    Clock::duration allowed(Clock::duration sendTime) const
    {
        if (!m_shut)
            return sendTime;
        Clock::duration longer = m_longestGap * 2;
        if (!m_pastFirstBuffer)
            longer = std::max(longer, std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(double(m_firstBuffer) / kSlowestReader)));
        return std::clamp(longer, sendTime, sendTime * kMostSendTimes);
    }

private:
    static quint64 edge(const ReplyLook& look) { return look.acked + look.window; }
    void settle(const ReplyLook& look, Clock::time_point now)
    {
        m_since = now;
        m_shut = false;
        m_edgeAtShut = edge(look);
    }
    void shut(const ReplyLook& look, Clock::time_point now)
    {
        m_shut = true;
        m_shutAt = now;
        m_edgeAtShut = edge(look);
        // A client that has taken no more of the reply than the room it
        // offered at most (and a step) has not emptied a buffer yet: the
        // reply so far is its first buffer.
        if (!m_pastFirstBuffer) {
            const quint64 taken = look.acked - m_startAcked;
            if (taken > m_largestWindow + kLeastStep && m_largestWindow > 0)
                m_pastFirstBuffer = true;
            else
                m_firstBuffer = std::max(m_firstBuffer, taken);
        }
    }

    bool m_started = false;
    quint64 m_startAcked = 0;
    quint64 m_acked = 0;
    quint64 m_largestWindow = 0;
    bool m_shut = false;
    quint64 m_edgeAtShut = 0; // acknowledged and offered when the window shut
    Clock::time_point m_shutAt{};
    Clock::time_point m_since{};
    Clock::duration m_longestGap{};
    bool m_pastFirstBuffer = false; // the client has made room past its first buffer
    quint64 m_firstBuffer = 0;      // what it took of the reply before its window first shut
};

} // namespace kvx::web
