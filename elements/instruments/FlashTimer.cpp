#include "FlashTimer.h"

#include <QCoreApplication>

#include <limits>

namespace instruments {

FlashTimer* FlashTimer::s_scoped = nullptr;

namespace {
bool isBlinkCode(qint32 f) { return (f >= 1 && f <= 16) || f == 32; }
} // namespace

FlashTimer::FlashTimer(IMonoClock& clock, bool running, QObject* parent)
    : QObject(parent), m_clock(clock), m_running(running)
{
    m_timer.setObjectName(QStringLiteral("FlashTimer"));
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(true);
    m_timer.setInterval(kFlashPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, &FlashTimer::timerTick);
}

int FlashTimer::msToNextEvent() const
{
    const quint32 now = nowMs();
    const qint64 sinceTick = qint32(now - m_lastTickMs);
    qint64 ms = 1000;
    for (const Entry& e : m_list) {
        if (!e.control)
            return 1; // dropped at the next tick
        if (!e.period && e.frequency != 32) {
            // The code's lowest bit of the counter changes every 2^bit ticks.
            const quint32 every = quint32(e.frequency) & (~quint32(e.frequency) + 1);
            ms = qMin<qint64>(ms, qint64(every - m_tickCounter % every) * kFlashPeriodMs - sinceTick);
        } else if (!e.period) {
            ms = qMin<qint64>(ms, qint32(m_secondGate - now));
        } else {
            ms = qMin<qint64>(ms, qint64(qint32(e.stamp - now)) + e.late);
        }
    }
    return int(qMax<qint64>(ms, 1));
}

void FlashTimer::followList(bool again)
{
    if (!m_running)
        return;
    if (m_list.isEmpty()) {
        m_timer.stop();
        return;
    }
    // The timer sleeps until something is due; a new subscriber may want
    // it sooner.
    if (!m_timer.isActive())
        m_lastTickMs = nowMs();
    const int ms = msToNextEvent();
    if (again || !m_timer.isActive() || m_timer.remainingTime() > ms)
        m_timer.start(ms);
}

void FlashTimer::timerTick()
{
    // The counter keeps step with the clock over the ticks slept through,
    // so blinking keeps its phase.
    const quint32 now = nowMs();
    const quint32 passed = (now - m_lastTickMs + kFlashPeriodMs / 2) / kFlashPeriodMs;
    if (passed > 1)
        m_tickCounter += passed - 1;
    m_lastTickMs = now;
    FlashTick(); // ends by scheduling the next one
    if (!m_timer.isActive())
        followList();
}

FlashTimer::~FlashTimer()
{
    m_timer.stop();
}

FlashTimer* FlashTimer::current()
{
    if (s_scoped)
        return s_scoped;
    static QPointer<FlashTimer> program;
    QCoreApplication* app = QCoreApplication::instance();
    if (!program && app && !QCoreApplication::closingDown())
        program = new FlashTimer(SteadyClock(), true, app); // freed with the application object
    return program.data();
}

bool FlashTimer::isRegistered(const QObject* control) const
{
    for (const Entry& e : m_list)
        if (e.control == control)
            return true;
    return false;
}

void FlashTimer::subscribe(QObject* control, qint32 frequency, bool period, qint32 late)
{
    auto* target = dynamic_cast<IFlashTarget*>(control);
    if (!control || !target)
        return;
    const quint32 stamp = quint32(frequency) + nowMs();
    bool found = false;
    for (Entry& e : m_list)
        if (e.control == control) {
            e.frequency = frequency;
            e.stamp = stamp;
            e.period = period;
            e.late = qMax(late, 0);
            found = true;
        }
    if (!found)
        m_list.append({control, target, frequency, stamp, period, qMax(late, 0)});
    if (m_list.capacity() - m_list.size() < 2)
        m_list.reserve(m_list.size() + 10);
    followList();
}

void FlashTimer::FlashRegister(QObject* control, qint32 frequency)
{
    subscribe(control, frequency, !isBlinkCode(frequency));
}

void FlashTimer::FlashRegisterPeriod(QObject* control, qint32 periodMs, qint32 lateMs)
{
    subscribe(control, periodMs, true, lateMs);
}

void FlashTimer::FlashCatchUp(QObject* control)
{
    if (!control)
        return;
    bool fired = false;
    // Each call moves the entry's stamp on by one period at least; the bound
    // only guards against a control that subscribes again from its call.
    for (int n = 0; n < 64; ++n) {
        qsizetype i = 0;
        while (i < m_list.size() && m_list[i].control != control)
            ++i;
        if (i == m_list.size() || !m_list[i].period || !firePeriod(i, nowMs()))
            break;
        fired = true;
    }
    if (fired)
        followList(true); // what was due is done: the timer sleeps till the next
}

bool FlashTimer::firePeriod(qsizetype i, quint32 now)
{
    Entry& e = m_list[i];
    qint32 d = qint32(now - e.stamp);
    const bool nearby = d != std::numeric_limits<qint32>::min() && qAbs(d) < 0x7FFFFFFF;
    if (nearby)
        d = qAbs(d);
    else
        d = 0x7FFFFFFF;
    if (qint32(now - e.stamp) < 0 && nearby)
        return false; // not due yet (by the difference: the count wraps)
    const qint32 lateness = nearby ? qint32(now - e.stamp) : 0;
    if (d > 1000 + e.late)
        d = 0;
    e.stamp = lateness >= 0 ? quint32(e.frequency) + now - quint32(d) : quint32(e.frequency) + now + quint32(d);
    e.target->FlashMessage(m_tickCounter, d); // last: the call may change the list
    return true;
}

void FlashTimer::FlashUnregister(QObject* control)
{
    for (qsizetype i = 0; i < m_list.size(); ++i)
        if (m_list[i].control == control) {
            m_list.removeAt(i);
            break;
        }
    followList();
}

void FlashTimer::FlashTick()
{
    ++m_tickCounter; // wraps past 0xFFFFFFFF to 0
    const quint32 now = nowMs();
    // The gate lies at most a second ahead; by the difference, the count's
    // wrap neither opens it at every tick nor shuts it for good.
    const quint32 ahead = m_secondGate - now;
    const bool secondOpen = ahead == 0 || ahead > 1000;
    if (secondOpen)
        m_secondGate = now + 1000;
    const qsizetype n = m_list.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A control that unsubscribed during this tick shortens the list:
        // what lies beyond it waits for the next tick.
        if (i >= m_list.size())
            break;
        Entry& e = m_list[i];
        if (!e.control) { // ended without unsubscribing: never called again
            m_list.removeAt(i--);
            continue;
        }
        IFlashTarget* target = e.target;
        if (!e.period && e.frequency != 32) {
            const quint32 f = quint32(e.frequency);
            if ((e.stamp & f) != (m_tickCounter & f)) {
                e.stamp = m_tickCounter;
                target->FlashMessage(m_tickCounter, (f & m_tickCounter) != 0 ? -1 : 0);
            } else {
                e.stamp = m_tickCounter;
            }
        } else if (!e.period) {
            if (secondOpen)
                target->FlashMessage(m_tickCounter, 0);
        } else if (e.late == 0) {
            firePeriod(i, now);
        } else {
            // Every call due since the timer slept is made, in turn.
            QObject* control = e.control;
            for (int k = 0; k < 64 && i < m_list.size() && m_list[i].control == control; ++k)
                if (!firePeriod(i, now))
                    break;
        }
    }
    followList(); // controls that ended without unsubscribing were dropped
}

FlashTimerScope::FlashTimerScope(IMonoClock& clock) : m_timer(clock, false), m_previous(FlashTimer::s_scoped)
{
    FlashTimer::s_scoped = &m_timer;
}

FlashTimerScope::~FlashTimerScope()
{
    FlashTimer::s_scoped = m_previous;
}

void FlashRegister(QObject* control, qint32 frequency)
{
    if (FlashTimer* t = FlashTimer::current())
        t->FlashRegister(control, frequency);
}

void FlashRegisterPeriod(QObject* control, qint32 periodMs, qint32 lateMs)
{
    if (FlashTimer* t = FlashTimer::current())
        t->FlashRegisterPeriod(control, periodMs, lateMs);
}

void FlashCatchUp(QObject* control)
{
    if (FlashTimer* t = FlashTimer::current())
        t->FlashCatchUp(control);
}

void FlashUnregister(QObject* control)
{
    if (FlashTimer* t = FlashTimer::current())
        t->FlashUnregister(control);
}

void FlashTick()
{
    if (FlashTimer* t = FlashTimer::current())
        t->FlashTick();
}

} // namespace instruments
