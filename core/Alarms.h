#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

// One configured alarm (fields in the order the project file stores them).
struct TAlarm_Type {
    QString name;          // shown in the editing list
    QString message;       // text of the alarm lines and of the journal line when raised
    QString condition;     // expression evaluated on every pass
    qint32 reserved = 0;   // kept in the project file, otherwise unused
    qint32 priority = 0;   // 1..10 from the dialog; 0 until a new alarm is edited
    QString soundFile;     // played when the alarm is raised
    qint32 backColor = 0xFFFFFF; // line background (0x00BBGGRR)
    qint32 fontColor = 0;        // line text colour
    qint32 bold = 0;       // 1: bold text
    qint32 useStyle = 0;   // 1: draw the lines with backColor, fontColor and bold
    quint8 journal = 0;    // 1: message to the event journal when raised, clear message when cleared
    QString clearMessage;  // journal text when the condition stops holding

    bool operator==(const TAlarm_Type&) const = default;
};

// One active alarm.
struct TAlarm_Out {
    QString name;
    QString message;
    qint32 priority = 0;
    qint32 alarmNo = 0;    // 1-based number of the configured alarm it came from
    double raisedAt = 0;   // local date-time, days since 30.12.1899
    qint32 backColor = 0;
    qint32 fontColor = 0;
    qint32 bold = 0;
    qint32 useStyle = 0;
    QString soundFile;
    quint8 journal = 0;
    QString clearMessage;
};

class Runtime;

// Text of one alarm line: the time "dd-mm-yy hh:mm:ss", 16 blanks, the
// priority, 11 blanks and the message; 8 and 8 blanks for a bold line.
QString AlarmLineText(const QDateTime& raisedAt, qint32 priority, const QString& message, bool bold);
QString AlarmLineText(const TAlarm_Out& a);

// The configured alarms, the active ones and their display order, and the
// alarm pass that runs after every scan of run mode. Owned by Runtime.
//
// Active and sorted entries are numbered from 1 as the rest of the system
// counts them.
class AlarmTable {
public:
    explicit AlarmTable(Runtime& rt);
    ~AlarmTable();
    AlarmTable(const AlarmTable&) = delete;
    AlarmTable& operator=(const AlarmTable&) = delete;

    // --- configured alarms (1-based) ---
    int count() const { return int(m_alarms.size()); }
    const TAlarm_Type& alarm(int j) const { return m_alarms.at(j - 1); }
    QList<TAlarm_Type> alarms() const { return m_alarms; }
    // A project's alarms in place of the present ones.
    void setAlarms(const QList<TAlarm_Type>& alarms);
    // "Добавить": a new alarm of that name (white background, black text,
    // priority 0); its number.
    int AddAlarm(const QString& name);
    // "Удалить": the last alarm takes the place of alarm j.
    void DeleteAlarm(int j);
    // "Изменить": every field of alarm j (a change only when one differs).
    void SetAlarm(int j, const TAlarm_Type& a);
    // Any of the three empties the active and sorted lists and the displays:
    // an active entry would otherwise name an alarm that has moved.

    bool ShowAlarmWindowAtStart = false;
    // Size and place of the alarm window as the project stores them.
    qint32 AlarmWindowWidth = 0, AlarmWindowHeight = 0, AlarmWindowLeft = 0, AlarmWindowTop = 0;

    // --- active and sorted alarms (1-based) ---
    int activeCount() const { return int(m_active.size()); }
    const TAlarm_Out& active(int k) const { return m_active.at(k - 1); }
    int sortedCount() const { return int(m_sorted.size()); }
    const TAlarm_Out& sorted(int k) const { return m_sorted.at(k - 1); }
    // The display lines of the sorted alarms.
    QStringList displayLines() const;

    // Run start: room for every configured alarm.
    void PrepareRunStart();
    // The alarm pass (after each scan, run mode only).
    void EvaluateAlarms();

    // Local wall clock of raisedAt; empty: the system clock.
    std::function<QDateTime()> clock;
    // Folder of the program, where sounds named without a folder are looked
    // for (and in its "Sounds"); empty: kvx::executableDir().
    QString programDir;

    // The displays were rebuilt (or emptied): the alarm window shows these
    // lines. The alarm lists placed on schemes (Runtime::alarmListControls)
    // are given them here as their "Items".
    std::function<void(const QStringList& lines)> ShowAlarmLines;
    // A condition could not be evaluated; said once until it evaluates again.
    std::function<void(const QString& alarmName, const QString& condition, const QString& message)>
        ReportConditionFailure;

    struct Counters {
        quint64 passes = 0;
        quint64 raised = 0;
        quint64 cleared = 0;
        quint64 conditionFailures = 0; // evaluations that ended in an error
        quint64 conditionsUnknown = 0; // evaluations that a value not known decided
        quint64 soundsStarted = 0;
        quint64 soundsFailed = 0;      // found but not playable
        quint64 soundsMissing = 0;     // under none of the three names
    };
    const Counters& counters() const { return m_counters; }

private:
    // Unknown: the condition's result depends on a value that is not known
    // (a device that does not answer): neither raises nor clears.
    enum class Outcome { Zero, One, Other, Failed, Unknown };
    Outcome evaluate(int j);
    void raise(int j);
    void rebuildDisplays();
    void emptyActive();
    void showLines(const QStringList& lines);
    QDateTime now() const { return clock ? clock() : QDateTime::currentDateTime(); }

    struct Prepared;
    Runtime& m_rt;
    QList<TAlarm_Type> m_alarms;
    QList<TAlarm_Out> m_active;
    QList<TAlarm_Out> m_sorted;
    std::vector<std::unique_ptr<Prepared>> m_prepared; // per configured alarm
    bool m_changed = false;
    Counters m_counters;
};
