#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtGlobal>
#include <functional>
#include <vector>

// One script timer: its script (comma text) and the timer that runs it.
struct TNamesTimers {
    QString Script;
    QPointer<QTimer> Timer; // object name = the timer's name, switched off until run mode
    qint32 Interval = 1000; // milliseconds; 0 or less: the timer does not tick
};

// The program-wide list of script timers, in the order of creation.
class ScriptTimerList : public QObject {
    Q_OBJECT
public:
    explicit ScriptTimerList(QObject* parent = nullptr) : QObject(parent) {}
    ~ScriptTimerList() override { clear(); }

    struct Entry {
        QString name;
        TNamesTimers timer;
    };

    // Runs a timer's script (comma text) with an empty context.
    void setRunner(std::function<void(const QString& script, const QString& origin)> runner)
    {
        m_runner = std::move(runner);
    }

    // A new timer, switched off; an interval of 0 keeps 1000 ms.
    TNamesTimers& add(const QString& name, quint32 interval, const QString& script);
    // A timer made by the engineer: 1000 ms, the script that does nothing,
    // switched off until the next run. False (nothing added) when the name
    // is not a valid timer name or another timer has it in any letter case.
    bool addNew(const QString& name);
    // Letters, digits and "_" (Latin), not starting with a digit.
    static bool isValidName(const QString& name);
    // The index of the timer of that name in any letter case, or -1.
    int indexOf(const QString& name) const;
    // Frees timer i and removes its entry.
    void removeAt(int i);
    // A new interval; 0 or less stops the timer for good (also in run mode).
    void setInterval(int i, qint32 ms);
    qint32 interval(int i) const { return m_entries[size_t(i)].timer.Interval; }
    // Frees every timer, from the last to the first.
    void clear();
    int count() const { return int(m_entries.size()); }
    const Entry& at(int i) const { return m_entries[size_t(i)]; }
    Entry& at(int i) { return m_entries[size_t(i)]; }

    // Run mode switches the timers on ("EnableScriptTimers"), edit mode off.
    void setEnabled(bool on);

    // The tick of a timer: the entry whose name equals the timer's name
    // (ignoring case) runs its script. A tick that comes while the same
    // timer's script is still running (it waits in a message box) is
    // skipped.
    void OnScriptTimer(QObject* sender);

private:
    std::vector<Entry> m_entries;
    QStringList m_running; // timers whose script is running, lower case
    std::function<void(const QString&, const QString&)> m_runner;
};
