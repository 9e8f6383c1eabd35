#pragma once
#include <QDateTime>
#include <QList>
#include <QString>

class Runtime;

// Where the event journal, the SQL event records and the named message
// journals are written. The archive writes today's "reg.txt" and the spool
// files; until it is installed, and in tests, a recorder keeps the entries.
class IEventJournal {
public:
    virtual ~IEventJournal() = default;
    // One line of today's event journal. Variable form (plain false): the
    // variable's object name, " ", its name, " ", then `text`; plain form:
    // `text` alone. `value` is the value text the line is about.
    virtual void WriteEventJournal(const QString& varName, int varIndex, bool plain, const QString& text,
                                   const QString& value) = 0;
    // One event record of the SQL spool.
    virtual void WriteSqlEventRecord(const QString& tablePrefix, const QString& action, const QString& element,
                                     const QDateTime& time, const QString& objectName, const QString& objectKey) = 0;
    // A message into the journal file named `journalName` (the journal
    // script procedure); nothing when the name is empty.
    virtual void WriteJournalMessage(const QString& journalName, const QString& text, const QString& value) = 0;
};

// Keeps every entry in memory (and notes it in the debug log).
class RecordingEventJournal : public IEventJournal {
public:
    struct Entry {
        enum Kind { Event, Sql, Message } kind = Event;
        QString name;   // variable name, SQL table prefix or journal name
        int index = 0;  // variable index of an event line
        bool plain = false;
        QString text;   // event text, SQL action or message
        QString value;  // value text; for SQL records the element
        QString object; // SQL object name
        QString key;    // SQL object key
    };
    QList<Entry> entries;

    void WriteEventJournal(const QString& varName, int varIndex, bool plain, const QString& text,
                           const QString& value) override;
    void WriteSqlEventRecord(const QString& tablePrefix, const QString& action, const QString& element,
                             const QDateTime& time, const QString& objectName, const QString& objectKey) override;
    void WriteJournalMessage(const QString& journalName, const QString& text, const QString& value) override;

    // Entries of one kind.
    QList<Entry> ofKind(Entry::Kind kind) const;
};

// The journal in force: the one installed, else a process-wide recorder.
IEventJournal& eventJournal();
// Installs a journal (the caller keeps ownership); nullptr restores the recorder.
void setEventJournal(IEventJournal* journal);

// Installs a RecordingEventJournal for the lifetime of the object (tests).
class ScopedEventJournal {
public:
    ScopedEventJournal() { setEventJournal(&journal); }
    ~ScopedEventJournal() { setEventJournal(nullptr); }
    RecordingEventJournal journal;
};

// The operator command journal of a switching command: for the first
// variable named `name` and a value "1"/"True" (on) or "0"/"False" (off):
// an SQL event record ("Команда Включить"/"Команда Отключить") when the
// variable has a journal table prefix and SQL files are on, then the event
// journal line in variable form (plain "<name> Команда ..." for a drawn element).
void LogSwitchCommand(Runtime& rt, const QString& name, const QString& value);

// The action text of a command value: "Команда Включить", "Команда Отключить", empty for others.
QString switchCommandText(const QString& value);
