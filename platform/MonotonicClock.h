#pragma once
#include <QtGlobal>
#include <atomic>

// The one time source for periodic work and time-outs: milliseconds on a
// clock that never jumps (unlike the wall clock, which the operator or a time
// server may set). Every protocol timer, poll deadline and the scan's
// once-a-minute work reads it; tests inject FakeMonoClock and move it by hand.
class IMonoClock {
public:
    virtual ~IMonoClock() = default;
    virtual qint64 nowMs() const = 0;
    // The same clock in microseconds, for timing within a serial frame.
    virtual qint64 nowUs() const { return nowMs() * 1000; }
};

// The program's clock (shared, safe from any thread). Its readings start well
// above 0, so "never" can be told from "at the start".
IMonoClock& SteadyClock();

// A clock that moves only when told (may be read from other threads).
class FakeMonoClock : public IMonoClock {
public:
    qint64 nowMs() const override { return m_now.load(std::memory_order_relaxed); }
    void advance(qint64 ms) { m_now.fetch_add(ms, std::memory_order_relaxed); }
    void set(qint64 ms) { m_now.store(ms, std::memory_order_relaxed); }

private:
    std::atomic<qint64> m_now{1'000'000};
};
