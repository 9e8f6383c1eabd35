#include "ScriptTimers.h"

#include <QVariant>
#include <climits>

TNamesTimers& ScriptTimerList::add(const QString& name, quint32 interval, const QString& script)
{
    auto* t = new QTimer(this);
    t->setObjectName(name);
    t->setInterval(interval != 0 ? int(qMin<quint32>(interval, quint32(INT_MAX))) : 1000);
    t->setProperty("Tag", 1);
    connect(t, &QTimer::timeout, this, [this, t] { OnScriptTimer(t); });
    m_entries.push_back(Entry{name, TNamesTimers{script, t}});
    return m_entries.back().timer;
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
            if (on)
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
            const QString script = e.timer.Script; // the list may change while the script runs
            m_runner(script, e.name);
            return;
        }
}
