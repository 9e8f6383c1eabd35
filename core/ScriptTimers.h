#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtGlobal>
#include <functional>
#include <vector>

// One script timer: its script (comma text) and the timer that runs it.
struct TNamesTimers {
    QString Script;
    QPointer<QTimer> Timer; // object name = the timer's name, switched off until run mode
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
    // Frees every timer, from the last to the first.
    void clear();
    int count() const { return int(m_entries.size()); }
    const Entry& at(int i) const { return m_entries[size_t(i)]; }
    Entry& at(int i) { return m_entries[size_t(i)]; }

    // Run mode switches the timers on ("EnableScriptTimers"), edit mode off.
    void setEnabled(bool on);

    // The tick of a timer: the entry whose name equals the timer's name
    // (ignoring case) runs its script.
    void OnScriptTimer(QObject* sender);

private:
    std::vector<Entry> m_entries;
    std::function<void(const QString&, const QString&)> m_runner;
};
