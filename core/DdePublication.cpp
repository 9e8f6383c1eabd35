/*
 * Builds the DDE item's lines from the variable table and each scheme window's drawn elements, and
 * decides from successive wall-clock ticks when a minute-bound task is due.
 */
#include "DdePublication.h"

#include "VariableTable.h"

namespace {

void appendVariables(const VariableTable& vars, QStringList& out)
{
    // Variable indices run from 1 to count; entries without a name are skipped.
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        if (!v.Perem.isEmpty())
            out << v.Perem + QLatin1Char('=') + v.ValueStr;
    }
}

qint64 minuteOf(const QDateTime& t)
{
    return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute())).toSecsSinceEpoch() / 60;
}

} // namespace

QStringList BuildDdeItemLines(const VariableTable& vars, const QList<QList<DrawnElementState>>& windows)
{
    QStringList out;
    if (windows.isEmpty()) {
        appendVariables(vars, out);
        return out;
    }
    for (const QList<DrawnElementState>& elements : windows) {
        appendVariables(vars, out);
        for (const DrawnElementState& e : elements)
            if (!e.name.isEmpty())
                out << e.name + QLatin1Char('=') + QString::number(e.state);
    }
    return out;
}

bool MinuteSecondSchedule::due(const QDateTime& now)
{
    const int second = now.time().second();
    const qint64 minute = minuteOf(now);
    // With target second 35 and ticks at :34 then :36 in the same minute, the :36 tick still
    // fires.
    const bool jumped = m_lastTick.isValid() && minuteOf(m_lastTick) == minute && m_lastTick.time().second() < m_second;
    // Stored before the every-minutes check, so ticks in skipped minutes still count as the
    // previous tick.
    m_lastTick = now;
    if (m_every > 1 && now.time().minute() % m_every != 0)
        return false;
    if (second < m_second || (second > m_second && !jumped) || m_done == minute)
        return false;
    m_done = minute;
    return true;
}
