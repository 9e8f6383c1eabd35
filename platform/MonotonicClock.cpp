/*
 * Serves SteadyClock from one QElapsedTimer started at first use, adding the same
 * one-million-millisecond offset to both readings so they start far above zero.
 */
#include "MonotonicClock.h"

#include <QElapsedTimer>

namespace {
class SteadyMonoClock : public IMonoClock {
public:
    SteadyMonoClock() { m_timer.start(); }
    qint64 nowMs() const override { return m_timer.elapsed() + 1'000'000; }
    qint64 nowUs() const override { return m_timer.nsecsElapsed() / 1000 + 1'000'000'000; }

private:
    QElapsedTimer m_timer;
};
} // namespace

IMonoClock& SteadyClock()
{
    static SteadyMonoClock clock;
    return clock;
}
