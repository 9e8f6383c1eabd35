#pragma once
#include <QtGlobal>

#include <chrono>

namespace kvx::web {

// What the time-limit sweep reads from a reply's socket at one look.
struct ReplyLook {
    quint64 acked = 0;        // bytes of ours the client has acknowledged, since the connection began
    bool outstanding = false; // bytes of the reply wait in our kernel for the client
};

// Whether a reply's client has stopped taking it: its kernel has
// acknowledged nothing of the reply, while more of it waited, for the stall
// time. Nothing else is guessed: not the window it offers, not how its
// kernel opens it again (a program that reads slowly from a large buffer is
// offered room in steps of hundreds of kilobytes, minutes apart), not our
// resend timer. The stall time is long, so that every client that reads at
// all is inside it; a stalled reply costs memory only while slots are free,
// and gives way to a newcomer once they are not (see GiveWayRule).
//
// The clock runs from the last look that saw the client take something (or
// nothing of ours waiting): it depends on what the client did, never on when
// the sweep first looked, to within one look.
class StallRule {
public:
    using Clock = std::chrono::steady_clock;

    // A new reply: nothing of the last one counts.
    void restart(const ReplyLook& look, Clock::time_point now)
    {
        m_started = true;
        m_acked = look.acked;
        m_since = now;
    }

    // One look at the socket, at `now`. True when the client has taken
    // nothing for longer than `stallTime`: the reply is to be cut.
    bool stopped(const ReplyLook& look, Clock::time_point now, Clock::duration stallTime)
    {
        if (!m_started || look.acked != m_acked || !look.outstanding) {
            // Taken, or nothing of ours waits for the client (our side is
            // the one behind): the clock starts again.
            restart(look, now);
            return false;
        }
        return now - m_since > stallTime;
    }

    // Since when the client has taken nothing.
    Clock::time_point since() const { return m_since; }

private:
    bool m_started = false;
    quint64 m_acked = 0;
    Clock::time_point m_since{};
};

} // namespace kvx::web
