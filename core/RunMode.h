#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

class Runtime;

// The two commands that switch between edit mode and run mode ("Пуск" and
// "Редактировать"). Each takes its steps in a fixed order; the steps that
// belong to the run-time core are done here, the others are actions that
// the main window and the libraries install under the step's name.
class RunModeSequence {
public:
    explicit RunModeSequence(Runtime& runtime);

    static const QStringList& enterStepNames();
    static const QStringList& leaveStepNames();

    // Installs the action of a named step (replacing any earlier one); an
    // unknown name is a programming error: it is refused (false), logged as a
    // warning and kept in refusedActions().
    bool setAction(const QString& step, std::function<void()> action);
    bool hasAction(const QString& step) const;
    const QStringList& refusedActions() const { return m_refused; }

    // Every step taken is reported here (tests record the order).
    void setTrace(std::function<void(const QString& step)> trace) { m_trace = std::move(trace); }
    // A step that throws is reported here (with the exception's class name)
    // and the sequence goes on.
    void setErrorReport(std::function<void(const QString& step, const QString& message, const QString& className)> report)
    {
        m_report = std::move(report);
    }

    // "Пуск": nothing when run mode is on already; false then.
    bool N19Click();
    // "Редактировать": nothing when run mode is off or the edit password is
    // not given; false then.
    bool N20Click();

    // The edit-password gate before edit mode: passes when no edit password
    // is set or the main window is closing; otherwise asks up to
    // 1 + extraTries times, saying "Неверный пароль" after each wrong answer.
    bool EditPasswordGate(int extraTries);
    bool AskEditPassword(const QString& digest);
    bool EditPasswordCancelled = false;

    // Variables kept in INI files (type 20), beside the executable.
    void ReadIniVariables();
    void WriteIniVariable(const QString& name, const QString& value);
    void setIniFolder(const QString& folder) { m_iniFolder = folder; }

    QString StartupScript;          // run once at every run start
    bool CsvRunFlag = false;
    qint32 NameUpdateFileCounter = 0;

private:
    void run(const QStringList& names);
    void builtIn(const QString& step);

    Runtime& m_rt;
    QHash<QString, std::function<void()>> m_actions;
    std::function<void(const QString&)> m_trace;
    QStringList m_refused;
    std::function<void(const QString&, const QString&, const QString&)> m_report;
    QString m_iniFolder;
};
