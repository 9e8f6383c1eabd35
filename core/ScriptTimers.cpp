/*
 * Keeps the named script timers as a vector of entries, each pairing a name with its script, its
 * QTimer child and its interval. add and addNew create stopped timers, and setEnabled starts those
 * with a positive interval and stops the rest. Each timeout reaches OnScriptTimer, which finds the
 * entry by the timer's object name and hands its script to the runner. m_running holds the
 * lower-case names of timers whose script is still in progress, so a tick that comes during that
 * run is dropped. removeAt and clear stop the timers and defer their deletion.
 */
#include "ScriptTimers.h"

#include <QVariant>
#include <climits>

namespace {

constexpr char NothingScript[] = "\" \""; // the statement that does nothing

} // namespace

TNamesTimers& ScriptTimerList::add(const QString& name, quint32 interval, const QString& script)
{
    auto* t = new QTimer(this);
    t->setObjectName(name);
    // QTimer takes an int, so an interval above INT_MAX is capped to INT_MAX; 0 becomes 1000, so
    // add(name, 0, s) ticks every second once enabled.
    const qint32 ms = interval != 0 ? qint32(qMin<quint32>(interval, quint32(INT_MAX))) : 1000;
    t->setInterval(ms);
    t->setProperty("Tag", 1);
    // The timer itself is passed because OnScriptTimer finds its entry by the timer's object name.
    connect(t, &QTimer::timeout, this, [this, t] { OnScriptTimer(t); });
    m_entries.push_back(Entry{name, TNamesTimers{script, t, ms}});
    // The reference points into the vector, so a later add may reallocate it and removeAt or clear
    // may destroy it.
    return m_entries.back().timer;
}

bool ScriptTimerList::isValidName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        // A digit passes only after the first character, so "T1" is valid and "1T" is not; letters
        // outside A..Z and a..z fail.
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

int ScriptTimerList::indexOf(const QString& name) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

bool ScriptTimerList::addNew(const QString& name)
{
    if (!isValidName(name) || indexOf(name) >= 0)
        return false;
    add(name, 1000, QString::fromLatin1(NothingScript));
    return true;
}

void ScriptTimerList::removeAt(int i)
{
    if (i < 0 || i >= count())
        return;
    if (QTimer* t = m_entries[size_t(i)].timer.Timer) {
        t->stop();
        // deleteLater defers the deletion to the event loop, so a timer removed while its own
        // timeout is being handled is not deleted under that call.
        t->deleteLater();
    }
    m_entries.erase(m_entries.begin() + i);
}

void ScriptTimerList::setInterval(int i, qint32 ms)
{
    if (i < 0 || i >= count())
        return;
    TNamesTimers& e = m_entries[size_t(i)].timer;
    // A negative interval is stored as 0; the QTimer keeps its old interval but is stopped, and
    // setEnabled will not start it again.
    e.Interval = qMax(0, ms);
    if (QTimer* t = e.Timer) {
        if (e.Interval > 0)
            t->setInterval(e.Interval);
        else
            t->stop();
    }
}

void ScriptTimerList::clear()
{
    while (!m_entries.empty()) {
        if (QTimer* t = m_entries.back().timer.Timer) {
            t->stop();
            t->deleteLater();
        }
        m_entries.pop_back();
    }
}

void ScriptTimerList::setEnabled(bool on)
{
    for (Entry& e : m_entries)
        if (QTimer* t = e.timer.Timer) {
            if (on && e.timer.Interval > 0)
                t->start();
            else
                t->stop();
        }
}

void ScriptTimerList::OnScriptTimer(QObject* sender)
{
    auto* t = qobject_cast<QTimer*>(sender);
    if (!t || !m_runner)
        return;
    for (const Entry& e : m_entries)
        if (e.name.compare(t->objectName(), Qt::CaseInsensitive) == 0) {
            const QString key = e.name.toLower();
            if (m_running.contains(key))
                return; // the previous run still waits (a message box): skip this tick
            const QString script = e.timer.Script; // the list may change while the script runs
            const QString name = e.name;
            m_running.append(key);
            // The destructor removes the key when the runner returns or throws, so the timer
            // cannot stay blocked.
            struct Done {
                QStringList& running;
                QString key;
                ~Done() { running.removeOne(key); }
            } done{m_running, key};
            m_runner(script, name);
            return;
        }
}
