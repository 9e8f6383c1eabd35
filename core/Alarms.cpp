#include "Alarms.h"

#include "ChangePipeline.h"
#include "EventJournal.h"
#include "Expression.h"
#include "Formats.h"
#include "Paths.h"
#include "Runtime.h"
#include "Sound.h"

#include <QLoggingCategory>
#include <QPointer>
#include <cmath>

Q_LOGGING_CATEGORY(lcAlarms, "korvex.alarms")

QString AlarmLineText(const QDateTime& raisedAt, qint32 priority, const QString& message, bool bold)
{
    return kvx::FormatDateTime(QStringLiteral("dd-mm-yy hh:mm:ss"), raisedAt) + QString(bold ? 8 : 16, QLatin1Char(' '))
           + QString::number(priority) + QString(bold ? 8 : 11, QLatin1Char(' ')) + message;
}

QString AlarmLineText(const TAlarm_Out& a)
{
    return AlarmLineText(kvx::DaysToDateTime(a.raisedAt), a.priority, a.message, a.bold == 1);
}

// A condition prepared once and evaluated on every pass.
struct AlarmTable::Prepared {
    QString text;
    evalcomp::ExpressionTree tree;
    bool failureReported = false;
};

AlarmTable::AlarmTable(Runtime& rt) : m_rt(rt) {}
AlarmTable::~AlarmTable() = default;

void AlarmTable::setAlarms(const QList<TAlarm_Type>& alarms)
{
    m_alarms = alarms;
    m_prepared.clear();
    emptyActive();
}

int AlarmTable::AddAlarm(const QString& name)
{
    TAlarm_Type a;
    a.name = name;
    a.fontColor = 0;
    a.backColor = 0xFFFFFF;
    m_alarms.append(a);
    emptyActive();
    return count();
}

void AlarmTable::DeleteAlarm(int j)
{
    if (j < 1 || j > count())
        return;
    m_alarms[j - 1] = m_alarms.last();
    m_alarms.removeLast();
    if (size_t(count()) < m_prepared.size())
        m_prepared.resize(size_t(count()));
    if (size_t(j - 1) < m_prepared.size())
        m_prepared[size_t(j - 1)].reset();
    emptyActive();
}

void AlarmTable::SetAlarm(int j, const TAlarm_Type& a)
{
    if (j < 1 || j > count() || m_alarms.at(j - 1) == a)
        return;
    m_alarms[j - 1] = a;
    emptyActive();
}

void AlarmTable::emptyActive()
{
    const bool hadLines = !m_active.isEmpty() || !m_sorted.isEmpty();
    m_active.clear();
    m_sorted.clear();
    if (hadLines)
        showLines(QStringList());
}

QStringList AlarmTable::displayLines() const
{
    QStringList lines;
    lines.reserve(m_sorted.size());
    for (const TAlarm_Out& a : m_sorted)
        lines << AlarmLineText(a);
    return lines;
}

void AlarmTable::PrepareRunStart()
{
    m_active.reserve(count() + 1);
    m_sorted.reserve(count() + 1);
}

AlarmTable::Outcome AlarmTable::evaluate(int j)
{
    const TAlarm_Type& a = m_alarms.at(j - 1);
    if (m_prepared.size() < size_t(count()))
        m_prepared.resize(size_t(count()));
    std::unique_ptr<Prepared>& slot = m_prepared[size_t(j - 1)];
    RuntimeVariableLookup& lookup = m_rt.pipeline().lookup();
    if (!slot)
        slot = std::make_unique<Prepared>();
    if (slot->text != a.condition || slot->tree.text() != a.condition || slot->tree.isStale(&lookup)) {
        slot->text = a.condition;
        slot->tree = evalcomp::BuildExpressionTree(a.condition, &lookup);
    }

    evalcomp::EvalContext ctx(&lookup);
    m_rt.LookupErrorFlag = 0;
    lookup.resetInputState();
    evalcomp::EvalResult r;
    try {
        r = evalcomp::EvaluateExpressionTree(slot->tree, ctx, 0, 0, 0);
    } catch (const std::exception& e) {
        r = evalcomp::EvalResult();
        r.error = evalcomp::EvalError::Domain;
        r.message = QString::fromUtf8(e.what());
        r.abandoned = true;
    }
    m_rt.LookupErrorFlag |= ctx.LookupErrorFlag;

    if (r.abandoned || !std::isfinite(r.value)) {
        ++m_counters.conditionFailures;
        if (!slot->failureReported) {
            slot->failureReported = true;
            const QString why = r.message.isEmpty() ? evalcomp::errorKindText(r.error) : r.message;
            qCWarning(lcAlarms, "alarm %s: condition %s: %s", qUtf8Printable(a.name), qUtf8Printable(a.condition),
                      qUtf8Printable(why));
            if (ReportConditionFailure)
                ReportConditionFailure(a.name, a.condition, why);
        }
        return Outcome::Failed;
    }
    // The condition depends on an input whose value is not known (a device
    // that does not answer): it says nothing about the process, so the alarm
    // stays as it is (no return while a device is silent, no second raise
    // when it answers again). What the known inputs decide is decided.
    if (r.unknown) {
        ++m_counters.conditionsUnknown;
        return Outcome::Unknown;
    }
    slot->failureReported = false;
    // To 15 significant digits, as the one-shot evaluation gives it.
    double v = r.value;
    if (v != 0) {
        double rounded = 0;
        if (kvx::TryStrToFloat(kvx::FloatToStr(v), rounded))
            v = rounded;
    }
    if (v == 0)
        return Outcome::Zero;
    if (v == 1)
        return Outcome::One;
    return Outcome::Other;
}

void AlarmTable::raise(int j)
{
    const TAlarm_Type& a = m_alarms.at(j - 1);
    TAlarm_Out o;
    o.name = a.name;
    o.message = a.message;
    o.priority = a.priority;
    o.alarmNo = j;
    o.raisedAt = kvx::DateTimeToDays(now());
    o.backColor = a.backColor;
    o.fontColor = a.fontColor;
    o.bold = a.bold;
    o.useStyle = a.useStyle;
    o.soundFile = a.soundFile;
    o.journal = a.journal;
    o.clearMessage = a.clearMessage;
    m_active.append(o);
    ++m_counters.raised;
    m_changed = true;

    if (o.journal && !o.message.isEmpty())
        eventJournal().WriteEventJournal(QString(), 0, true, o.message, QString());

    if (o.soundFile.isEmpty())
        return;
    // Each sound is handed its own file name.
    const QString path = kvx::resolveSoundFile(o.soundFile, programDir.isEmpty() ? kvx::executableDir() : programDir);
    if (path.isEmpty()) {
        ++m_counters.soundsMissing;
        return;
    }
    if (kvx::sound().play(path)) {
        ++m_counters.soundsStarted;
    } else {
        ++m_counters.soundsFailed;
        qCInfo(lcAlarms, "alarm %s: sound %s not played", qUtf8Printable(o.name), qUtf8Printable(path));
    }
}

void AlarmTable::EvaluateAlarms()
{
    ++m_counters.passes;
    m_changed = false;

    // Clear: an active alarm whose condition is 0 leaves the list; the last
    // entry takes its slot and is looked at there in this same pass, so every
    // active alarm is looked at once in every pass.
    for (int k = 0; k < m_active.size();) {
        const int j = m_active.at(k).alarmNo;
        if (j < 1 || j > count() || evaluate(j) != Outcome::Zero) {
            ++k;
            continue;
        }
        m_changed = true;
        ++m_counters.cleared;
        const TAlarm_Out gone = m_active.at(k);
        m_active[k] = m_active.last();
        m_active.removeLast();
        if (gone.journal && !gone.clearMessage.isEmpty())
            eventJournal().WriteEventJournal(QString(), 0, true, gone.clearMessage, QString());
    }

    // Raise: a configured alarm whose condition is 1 and that is not active.
    for (int j = 1; j <= count(); ++j) {
        if (evaluate(j) != Outcome::One)
            continue;
        bool isActive = false;
        for (const TAlarm_Out& o : std::as_const(m_active))
            if (o.alarmNo == j) {
                isActive = true;
                break;
            }
        if (!isActive)
            raise(j);
    }

    if (m_changed)
        rebuildDisplays();
}

void AlarmTable::rebuildDisplays()
{
    m_sorted.clear();
    // Priorities 10 down to 0; one outside that range is listed with the
    // nearer end of it and keeps its own figure on its line.
    for (int p = 10; p >= 0; --p)
        for (const TAlarm_Out& o : std::as_const(m_active))
            if (qBound(0, o.priority, 10) == p)
                m_sorted.append(o);
    showLines(displayLines());
}

void AlarmTable::showLines(const QStringList& lines)
{
    for (const QPointer<QObject>& c : m_rt.alarmListControls())
        if (c && c->inherits("TAlarmListBox"))
            c->setProperty("Items", lines);
    if (ShowAlarmLines)
        ShowAlarmLines(lines);
}
