/*
 * Supplies the event journal in force and a recorder for it. An installed IEventJournal is held in
 * an atomic pointer; when none is set, a process-wide recorder that only logs takes its place.
 * RecordingEventJournal turns each write into an Entry and notes it in the korvex.journal
 * category. LogSwitchCommand turns an on/off command value into action text and writes it to
 * whichever journal is in force.
 */
#include "EventJournal.h"

#include "ChangePipeline.h"
#include "Runtime.h"

#include <QLoggingCategory>
#include <atomic>

// Info messages of this category stay hidden unless the logging rules lower the threshold below
// warning.
Q_LOGGING_CATEGORY(lcJournal, "korvex.journal", QtWarningMsg)

void RecordingEventJournal::WriteEventJournal(const QString& varName, int varIndex, bool plain, const QString& text,
                                              const QString& value)
{
    Entry e;
    e.kind = Entry::Event;
    e.name = varName;
    e.index = varIndex;
    e.plain = plain;
    e.text = text;
    e.value = value;
    entries.append(e);
    qCInfo(lcJournal, "%s %s %s", qUtf8Printable(varName), qUtf8Printable(text), qUtf8Printable(value));
}

// The time argument is not kept in the entry.
void RecordingEventJournal::WriteSqlEventRecord(const QString& tablePrefix, const QString& action,
                                                const QString& element, const QDateTime&, const QString& objectName,
                                                const QString& objectKey)
{
    Entry e;
    e.kind = Entry::Sql;
    e.name = tablePrefix;
    e.text = action;
    e.value = element;
    e.object = objectName;
    e.key = objectKey;
    entries.append(e);
    qCInfo(lcJournal, "sql %s: %s %s", qUtf8Printable(tablePrefix), qUtf8Printable(action), qUtf8Printable(element));
}

void RecordingEventJournal::WriteJournalMessage(const QString& journalName, const QString& text, const QString& value)
{
    if (journalName.isEmpty())
        return;
    Entry e;
    e.kind = Entry::Message;
    e.name = journalName;
    e.text = text;
    e.value = value;
    entries.append(e);
    qCInfo(lcJournal, "%s: %s", qUtf8Printable(journalName), qUtf8Printable(text));
}

QList<RecordingEventJournal::Entry> RecordingEventJournal::ofKind(Entry::Kind kind) const
{
    QList<Entry> out;
    for (const Entry& e : entries)
        if (e.kind == kind)
            out.append(e);
    return out;
}

namespace {
// Atomic, so installing and looking up the journal from different threads always sees a whole
// pointer; the journal it points to is not owned here.
std::atomic<IEventJournal*> g_journal{nullptr};

RecordingEventJournal& fallbackJournal()
{
    // Keeps only what the debug log shows; the entries list would grow forever.
    static struct LogOnly : RecordingEventJournal {
        // Each override records through the base, which logs, then empties the list, so the
        // fallback keeps no entries.
        void WriteEventJournal(const QString& n, int i, bool p, const QString& t, const QString& v) override
        {
            RecordingEventJournal::WriteEventJournal(n, i, p, t, v);
            entries.clear();
        }
        void WriteSqlEventRecord(const QString& a, const QString& b, const QString& c, const QDateTime& d,
                                 const QString& e, const QString& f) override
        {
            RecordingEventJournal::WriteSqlEventRecord(a, b, c, d, e, f);
            entries.clear();
        }
        void WriteJournalMessage(const QString& n, const QString& t, const QString& v) override
        {
            RecordingEventJournal::WriteJournalMessage(n, t, v);
            entries.clear();
        }
    } journal;
    return journal;
}
} // namespace

IEventJournal& eventJournal()
{
    if (IEventJournal* j = g_journal.load())
        return *j;
    return fallbackJournal();
}

void setEventJournal(IEventJournal* journal)
{
    g_journal.store(journal);
}

QString switchCommandText(const QString& value)
{
    // Only these exact spellings count; "true" or "on" give empty text, and LogSwitchCommand then
    // writes nothing.
    if (value == QLatin1String("1") || value == QLatin1String("True"))
        return QStringLiteral("Команда Включить");
    if (value == QLatin1String("0") || value == QLatin1String("False"))
        return QStringLiteral("Команда Отключить");
    return QString();
}

void LogSwitchCommand(Runtime& rt, const QString& name, const QString& value)
{
    const QString action = switchCommandText(value);
    if (action.isEmpty())
        return;
    const int i = rt.vars().indexOf(name);
    // Index 0 means no variable has that name, so the name is tried as a drawn element.
    if (i == 0) {
        // A drawn element: named as its failures are.
        int state = 0;
        bool known = false;
        // A line is written only when a drawn element is found; its state is not used.
        if (rt.schemeWindows() && rt.schemeWindows()->findDrawnElement(name, state, known))
            eventJournal().WriteEventJournal(name, 0, true, name + QLatin1Char(' ') + action, value);
        return;
    }
    const Tx2& v = rt.vars().at(i);
    IEventJournal& j = eventJournal();
    // The element is the variable's Russian name, or its plain name when that is empty.
    if (!v.Reg_Name.isEmpty() && rt.pipeline().CreateSQL_Files)
        j.WriteSqlEventRecord(v.Reg_Name, action, v.Rus_name.isEmpty() ? v.Perem : v.Rus_name,
                              QDateTime::currentDateTime(), v.Obj_Rus_Name, v.Obj_Eng_Name);
    j.WriteEventJournal(name, i, false, action, value);
}
