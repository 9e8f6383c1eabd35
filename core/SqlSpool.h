#pragma once
#include "EventJournal.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class Runtime;
class ScriptEngine;

// The SQL spool: small text files in the folder "SQL" beside the program that
// a loader outside the system takes into its database. Measurement blocks
// accumulate in "TI.TI$" and are handed over by renaming it to "TI.TI2";
// event records ("reg....Rg") and UPDATE statements ("ts_tek....kwt",
// "sootv....kwt", "sootven_ru....kwt") are one file each.
//
// Every one-file record is written under a name ending in ".part", which the
// loader does not take, and then renamed, so the loader never sees half a
// file; a drawn name already in use is drawn again. Values quoted in the
// statements have their apostrophes doubled and line breaks turned into
// blanks, so no text can end a statement early. A table name that goes into
// a file name must be a plain file name, else the file is refused and the
// refusal logged. Failures never throw: they are logged (once per kind until
// a write succeeds again) and the caller goes on.
//
// It takes the SQL event records of the event journal (installed as the
// history archive's next journal); it keeps no other journal.
class SqlSpool : public IEventJournal {
public:
    explicit SqlSpool(Runtime& rt);

    // The folder the "SQL" folder lies in (the executable's folder unless set).
    void setProgramDir(const QString& dir) { m_programDir = dir; }
    QString spoolFolder() const;

    // Local wall clock; empty: the system clock.
    std::function<QDateTime()> clock;
    // A random number 0..bound-1; empty: the system generator.
    std::function<quint32(quint32 bound)> random;
    // A write failed or a record was refused (path or table, and why).
    std::function<void(const QString& what, const QString& why)> ReportFailure;

    // The counter of name update files (the run-mode sequence's, reset at
    // every run start); an own counter until set.
    void setNameUpdateCounter(qint32* counter) { m_counter = counter ? counter : &m_ownCounter; }

    // One block appended to "TI.TI$" for the names args[2...] (args[0] the
    // condition, args[1] the table), and a name update per name.
    bool WriteSqlMeasurementBlock(const QString& table, const QStringList& args);
    // "TI.TI$" renamed to "TI.TI2" when the loader has taken the last one.
    bool HandOverMeasurementSpool();
    // One event record file and one status update file.
    bool WriteSqlEventRecord(const QString& tablePrefix, const QString& action, const QString& element,
                             const QString& objectName);
    // One name update file (only with Runtime::CanArch, and only while the
    // counter stays within three times the number of variables).
    bool WriteSqlNameUpdate(const QString& table, const QString& name, const QString& descriptiveName);
    // One object name update file (within the same limit, whatever CanArch says).
    bool WriteSqlObjectNameUpdate(const QString& table, const QString& descriptiveObjectName);

    // The variable name with blanks, quotes, ",", ".", "/", ":", "[" and "]"
    // removed and "-" turned into "_".
    static QString CleanSqlName(const QString& name);
    // A value text as the measurement block holds it: the number with two
    // decimals, or "NULL" for a text that reads as no number.
    static QString MeasurementValueText(const QString& valueText);
    // A text inside '...' of a statement: apostrophes doubled, line breaks blanks.
    static QString QuotedSqlText(const QString& text);

    // IEventJournal: the SQL event records; the other entries are not the spool's.
    void WriteEventJournal(const QString&, int, bool, const QString&, const QString&) override {}
    void WriteSqlEventRecord(const QString& tablePrefix, const QString& action, const QString& element,
                             const QDateTime& time, const QString& objectName, const QString& objectKey) override;
    void WriteJournalMessage(const QString&, const QString&, const QString&) override {}

    // The procedures "Архивировать_в_базу_данных", "TSGurnaltoSQL" and
    // "Соответствие_таблиц".
    void ArchiveToDatabase(const QStringList& args);
    void TSGurnaltoSQL(const QStringList& args);
    void TablesMatch(const QStringList& args);
    // Registers the three with the engine and feeds the change operation's
    // "TSGurnaltoSQL".
    void install(ScriptEngine& engine);

private:
    QDateTime now() const { return clock ? clock() : QDateTime::currentDateTime(); }
    quint32 draw(quint32 bound) const;
    bool nameUpdateAllowed() const;
    // Writes `lines` as a new file `prefix` + random + `suffix` in the spool
    // folder: under a ".part" name first, then renamed.
    bool writeNewFile(const std::function<QString()>& drawName, const QStringList& lines);
    bool failed(const QString& kind, const QString& what, const QString& why);
    void succeeded(const QString& kind);

    Runtime& m_rt;
    QString m_programDir;
    qint32 m_ownCounter = 0;
    qint32* m_counter = &m_ownCounter;
    QStringList m_failing;
};
