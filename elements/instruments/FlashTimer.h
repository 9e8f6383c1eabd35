#pragma once
#include <MonotonicClock.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

// The instruments' common 50 ms tick and its subscription list, which drives
// blinking and periodic sampling. A subscribed control gets the flash message
// (tick counter, parameter) as a virtual call on the GUI thread:
//  - blink codes 1 to 16: when the code's bits of the tick counter change;
//    parameter -1 while (code & counter) is not 0, else 0 (code 1 every tick,
//    2 every 100 ms, 4 every 200 ms, 8 every 400 ms, 16 every 800 ms);
//  - code 32: once a second, parameter 0;
//  - any other number, and every period subscribed as such: a sampling period
//    in milliseconds; the parameter is the lateness (0 when above 1000 ms,
//    or above one second more than the period allows), which shortens the
//    next period. A period may allow its calls to come late by up to a given
//    time: the timer then wakes for it only that much after it is due, and
//    whatever else wakes the program first can have its due calls made at
//    once (FlashCatchUp), so that one wake serves both.
namespace instruments {

class IFlashTarget {
public:
    virtual ~IFlashTarget() = default;
    virtual void FlashMessage(quint32 tickCounter, qint32 lParam) = 0;
};

class FlashTimer : public QObject {
    Q_OBJECT
public:
    // `running`: the 50 ms GUI-thread timer ticks by itself while at least
    // one control is subscribed (it stands still with none), and sleeps over
    // the ticks at which nothing is due, the tick counter catching up when it
    // wakes; tests leave it off and call FlashTick.
    explicit FlashTimer(IMonoClock& clock, bool running, QObject* parent = nullptr);
    ~FlashTimer() override;

    // The timer in use: the newest FlashTimerScope's, else the program's own
    // (made on first use, ended with the application object); none when there
    // is no application object.
    static FlashTimer* current();

    // A control that is no IFlashTarget, or none, is not subscribed.
    void FlashRegister(QObject* control, qint32 frequency);
    // A sampling period, whatever its number (also 1 to 16 and 32), whose
    // calls may come up to `lateMs` after they are due.
    void FlashRegisterPeriod(QObject* control, qint32 periodMs, qint32 lateMs = 0);
    // Makes at once the calls of the control's period that are due, in turn.
    void FlashCatchUp(QObject* control);
    void FlashUnregister(QObject* control);
    void FlashTick();

    int count() const { return int(m_list.size()); }
    bool isRegistered(const QObject* control) const;
    bool isTicking() const { return m_timer.isActive(); }
    quint32 TickCounter() const { return m_tickCounter; }
    void setTickCounter(quint32 v) { m_tickCounter = v; }

private:
    struct Entry {
        QPointer<QObject> control;
        IFlashTarget* target = nullptr;
        qint32 frequency = 0;
        quint32 stamp = 0;
        bool period = false;
        qint32 late = 0; // how long a due call of a period may wait
    };
    void subscribe(QObject* control, qint32 frequency, bool period, qint32 late = 0);
    // Calls the period entry at `i` when it is due; false when it is not.
    bool firePeriod(qsizetype i, quint32 now);
    // Runs the timer while anything is subscribed (self-ticking timers only);
    // `again`: set afresh for what is due next, sooner or later than it was.
    void followList(bool again = false);
    void timerTick();
    // Milliseconds from now to the next tick at which an entry is due (1 to 1000).
    int msToNextEvent() const;
    quint32 nowMs() const { return quint32(m_clock.nowMs()); }

    IMonoClock& m_clock;
    QTimer m_timer{this};
    bool m_running = false;
    QList<Entry> m_list;
    quint32 m_tickCounter = 0;
    quint32 m_secondGate = 0;
    quint32 m_lastTickMs = 0;

    friend class FlashTimerScope;
    static FlashTimer* s_scoped;
};

// Installs a timer of its own on `clock` that ticks only when told, for the
// lifetime of the scope (tests).
class FlashTimerScope {
public:
    explicit FlashTimerScope(IMonoClock& clock);
    ~FlashTimerScope();
    FlashTimerScope(const FlashTimerScope&) = delete;
    FlashTimerScope& operator=(const FlashTimerScope&) = delete;
    FlashTimer& timer() { return m_timer; }

private:
    FlashTimer m_timer;
    FlashTimer* m_previous;
};

// The routines by their names, on the current timer (nothing without one).
void FlashRegister(QObject* control, qint32 frequency);
void FlashRegisterPeriod(QObject* control, qint32 periodMs, qint32 lateMs = 0);
void FlashCatchUp(QObject* control);
void FlashUnregister(QObject* control);
void FlashTick();

constexpr int kFlashPeriodMs = 50;

} // namespace instruments
