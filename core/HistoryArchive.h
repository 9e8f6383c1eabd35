#pragma once
#include "EventJournal.h"
#include "MonotonicClock.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>
#include <functional>

// Where the history archive lies: base folder, "history", the four-digit
// year, the two-digit month and the two-digit day, and in that day folder
// "reg.txt" (event journal), "archiv.txt" (measurement table) and one
// "<variable>.dtx" per archived variable. Writers and readers (archive
// window, web pages, journal viewer) name the files through these.

// The base folder: the folder of the project file last opened, else the
// current folder. Absolute, without a trailing separator.
QString HistoryBaseFolder(const QString& projectPath);
// base + "/history/yyyy/MM/dd".
QString HistoryDayFolder(const QString& baseFolder, const QDate& day);
// A file in a day folder.
QString HistoryDayFile(const QString& baseFolder, const QDate& day, const QString& fileName);
// The trend file name of a variable: its name with "/" and "\" turned into
// "_" (a file in the day folder, never outside it) and ".dtx".
QString TrendFileName(const QString& varName);

// The records of a trend file: 24 bytes each (time stamp in days since
// 30.12.1899 and value, 64-bit reals, little-endian; validity byte; seven
// zero bytes). A file whose length is no multiple of 24 ends in part of a
// record: the whole records are read and the rest is counted in `tailBytes`.
struct TrendRecord {
    double stamp = 0;
    double value = 0;
    quint8 valid = 0;
};
struct TrendFileData {
    bool exists = false;
    QString error;           // the file exists but could not be read
    QVector<TrendRecord> records;
    qint64 tailBytes = 0;
};
TrendFileData ReadTrendFile(const QString& path);

inline constexpr const char* JournalFileName = "reg.txt";
inline constexpr const char* MeasurementFileName = "archiv.txt";

class Runtime;
struct Tx2;

// The history archive's writer: trend records of changed values, lines of
// the event journal and rows of the measurement table, each into today's
// folder. Every write opens and closes its file and reads the clock once.
// A write that fails (a full disk, no rights) is taken back whole and
// counted; the file is reported once when it starts failing (and again only
// after a minute, should it fail anew), its log gets at most one line a
// minute while it keeps failing, and writing goes on by itself once the
// file can be written again. It never stops the caller.
//
// It is also the event journal of the program (IEventJournal): the SQL
// event records and the named message journals go on to the journal given
// by setNextJournal().
class HistoryArchive : public IEventJournal {
public:
    explicit HistoryArchive(Runtime& rt);

    // Local wall clock; empty: the system clock.
    std::function<QDateTime()> clock;
    // The clock that spaces the reports of failing files (default: the program's).
    void setMonoClock(IMonoClock* c) { m_mono = c ? c : &SteadyClock(); }
    // The base folder of the tree (the project's folder, else the current one).
    QString baseFolder() const;

    // One 24-byte record (time, value, validity) at the end of the
    // variable's trend file of today.
    void WriteTrendRecord(const QString& name, bool valid, double value);
    // One line of today's "reg.txt".
    void WriteEventJournal(const QString& varName, int varIndex, bool plain, const QString& text,
                           const QString& value) override;
    void WriteSqlEventRecord(const QString& tablePrefix, const QString& action, const QString& element,
                             const QDateTime& time, const QString& objectName, const QString& objectKey) override;
    void WriteJournalMessage(const QString& journalName, const QString& text, const QString& value) override;
    void setNextJournal(IEventJournal* next) { m_next = next; }

    // One row of today's "archiv.txt" (with the header when it creates the file).
    void WriteMeasurementRow();
    // The same, the row stamped with `at` (in the day folder of `at`).
    void WriteMeasurementRow(const QDateTime& at);
    // Whether any variable has the interval flag.
    void UpdateMeasurementTableFlag();
    // The status timer's tick: a row when the flag is set and the current
    // second, minute or hour (by the unit) is divisible by the period; one
    // row per qualifying period, stamped with its time. A tick that comes
    // late (a busy machine) and finds that such a time passed since the
    // previous tick writes that row. Of several periods passed between two
    // ticks only the latest gets its row: the values of the earlier ones
    // were never read, and a row does not claim them.
    void MeasurementTick();
    // The same for a tick at `t`: with the scan on the same tick, the time
    // the scan began, the row written once the scan is over, so that it
    // holds the values of its stamp.
    void MeasurementTick(const QDateTime& t);
    // The time of the latest qualifying second, minute or hour at or before
    // `t` (the row a tick at `t` would write); invalid for an unknown unit.
    static QDateTime MeasurementRowTime(const QDateTime& t, qint32 period, qint32 unit);

    // The text after the time of a journal line (see WriteEventJournal).
    static QString JournalText(const Tx2* var, const QString& varName, bool plain, const QString& text, const QString& value);
    // The long time format of the measurement rows: hour without a leading zero.
    static QString MeasurementTimeText(const QDateTime& t);

    // The period is the project's one setting, Runtime::MeasurePeriod (N; 0
    // or less is taken as 10, and kept) in Runtime::MeasurePeriodUnit (0
    // seconds, 1 minutes, 2 hours).
    bool MeasurementTableFlag = false;

    // After each trend record (the archive window of one variable follows
    // today's file) and each journal line (the journal viewer).
    std::function<void(const QString& name, const QDateTime& at, double value)> TrendRecordWritten;
    std::function<void(const QString& line)> JournalLineWritten;
    // A file could not be written: once when it starts failing (and again
    // only when it fails anew more than a minute after that report).
    std::function<void(const QString& path, const QString& message)> ReportWriteFailure;
    // Where a named message journal line goes (the main window's journal
    // procedure); without it the message goes to the next journal.
    std::function<void(const QString& journalName, const QString& text)> JournalMessage;

    struct Counters {
        quint64 trendRecords = 0;
        quint64 journalLines = 0;
        quint64 measurementRows = 0;
        quint64 failedWrites = 0;      // records, lines or rows lost
        quint64 partialRecords = 0;    // trend files that ended in part of a record
        quint64 failureReports = 0;    // reports of failing files (ReportWriteFailure)
        quint64 logLines = 0;          // lines the failing files put in the log
    };
    const Counters& counters() const { return m_counters; }
    // Files that cannot be written at present.
    QStringList failingFiles() const;
    // The archive's time (`clock` when set).
    QDateTime now() const { return clock ? clock() : QDateTime::currentDateTime(); }

private:
    // The day folder made (as far as possible); the path of the file in it.
    QString prepareFile(const QDateTime& at, const QString& fileName);
    void failed(const QString& path, const QString& message);
    void succeeded(const QString& path);
    // One log line about `path`, unless one was written in the last minute.
    void logLimited(const QString& path, const QString& text);
    const Tx2* variable(const QString& name, int index) const;

    Runtime& m_rt;
    IEventJournal* m_next = nullptr;
    struct Trouble {
        bool failing = false;
        quint64 lost = 0;
        qint64 reportedMs = 0;  // last report (0: never)
        qint64 loggedMs = 0;    // last log line (0: never)
    };
    QHash<QString, Trouble> m_trouble;
    IMonoClock* m_mono = &SteadyClock();
    QDateTime m_lastMeasurementTick;  // the previous tick while the flag was set (invalid: none)
    QDateTime m_lastMeasurementRow;   // the time the last row was stamped with
    Counters m_counters;
};

// Connects the archive and the alarm pass as the program runs them: the
// change operation's trend records go to rt.archive(), its journal lines to
// eventJournal() (the archive, once installed with setEventJournal), and the
// scan ends with rt.alarms().EvaluateAlarms().
void InstallHistoryAndAlarms(Runtime& rt);
