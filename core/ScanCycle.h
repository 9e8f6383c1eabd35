#pragma once
#include "FileCallPool.h"
#include "MonotonicClock.h"
#include "WriteResult.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <vector>

class Runtime;
class ChangePipeline;

// The scan of run mode: every tick of the main window's scan timer reads the
// text-file variables, writes the set-point files, computes the formula
// variables, applies value substitution, runs the change operation for
// every variable whose value text changed since the last tick, and passes
// changes of old-path Modbus variables back to their lines; then alarms and
// the substitution window. Owned by Runtime; TMain's Timer1 drives it.
class ScanCycle {
public:
    ScanCycle(Runtime& rt, ChangePipeline& pipeline);

    // The scan timer's handler.
    void Timer1Timer();
    // One scan.
    void ScanVariables();
    // Evaluates every formula variable (type 7).
    void CalcFormulaVariables();

    // The timer switched off during a scan and on again after it.
    void setTimer(QTimer* timer) { m_timer = timer; }

    // Folder against which relative file paths of variables are resolved:
    // the folder of the project last opened, else the current folder.
    QString baseDir() const;

    // The old-path line (1-based) that the next posted write addresses: set
    // by the caller right before it posts. Posting never waits for the meter
    // thread; the writes queue in order, each with its line.
    int CurrentOldPathLine = 1;

    // --- other subsystems, each named after its operation ---
    std::function<void()> SampleGraphValues;         // chart sampling
    std::function<void()> EvaluateAlarms;            // alarm conditions
    std::function<void()> RefreshIecSubstitutionGrid; // substitution window's tag page
    std::function<void()> QueueAllVariablesForDmz;   // the whole table for the DMZ relay, once a minute
    std::function<void()> PublishWebSnapshot;        // the tables as the web pages read them, after every scan
    // The old-path coil and register write slots, for CurrentOldPathLine.
    // `done` (may be empty) gets the write's one outcome on the main thread;
    // without it a write the device did not take is journalled by the poster.
    std::function<void(int reg, int value, WriteDone done)> PostModbusCoilWrite;
    std::function<void(int reg, int value, WriteDone done)> PostModbusRegisterWrite;
    // A change operation or an output failed with an exception: the scan
    // went on with the other variables.
    std::function<void(const QString& message, const QString& className)> ReportException;
    // A value file could not be read (or is no regular file): its value is
    // not known; said once per variable until it is read again or fails for
    // another cause.
    std::function<void(const QString& path, const QString& why)> ReportReadFailure;
    // Why the value file of variable `index` gave no value at its last
    // read; empty when it was read.
    QString readFailure(int index) const;
    // A set-point file could not be written: said once per file until it is
    // written again.
    std::function<void(const QString& path, const QString& why)> ReportWriteFailure;

    // Injected for tests; defaults: QCoreApplication::processEvents, the
    // system clock.
    std::function<void()> processEvents;
    std::function<QDateTime()> clock;
    // Elapsed run time for the once-a-minute work; the program's steady
    // clock unless a test sets its own.
    const IMonoClock* monoClock = nullptr;

    struct Counters {
        quint64 scans = 0;
        quint64 fileReadFailures = 0;
        quint64 fileWriteFailures = 0;
        quint64 oldPathWrites = 0;
        quint64 oldPathSkipped = 0;  // no line of that name, or no number to write
        quint64 exceptions = 0;
    };
    const Counters& counters() const { return m_counters; }

    // When the last scan took its values: once its files were read and
    // written, right before its formulas were computed (the program's
    // clock). A measurement row of that scan is stamped with it. Invalid
    // before the first scan.
    QDateTime valuesTakenAt() const { return m_valuesTakenAt; }

private:
    void gatherKinds();
    void calcFormulas(const std::vector<int>& indexes);
    // Reads the value files and writes the set-point files of this scan,
    // all through the file pool at once.
    void exchangeFiles();
    struct ValueFileRead;
    struct SetPointWrite;
    void applyValueBlocking();
    void detectChanges();
    // The first entry from i on whose value text differs from its previous
    // value; past count() when there is none.
    int nextChanged(int i) const;
    // Memory hint: entry i's change operation comes soon.
    void prefetchChange(int i) const;
    void writeOldPath(int index);
    void reportException(const QString& message, const QString& className);

    // The whole table goes to the DMZ relay 2 s after run start and then
    // every 60 s of elapsed run time, whatever the scan period.
    void queueDmzWhenDue(const QDateTime& now);

    Runtime& m_rt;
    ChangePipeline& m_pipeline;
    QDateTime m_dmzRunStart;     // the run these counts belong to
    qint64 m_dmzRunStartMs = 0;  // its start on the steady clock
    qint64 m_dmzQueued = 0;      // queueings done in this run
    QPointer<QTimer> m_timer;
    Counters m_counters;
    QDateTime m_valuesTakenAt;
    // Entries of this scan by what it does with them, gathered in one pass.
    std::vector<int> m_textFiles, m_setPoints, m_formulas, m_blocked;
    QSet<QString> m_failingFiles; // set-point files said to fail, by their call's key
    // Where each value file was found, kept while it opens there: finding it
    // looks its name up in the folder (letter case), which a scan need not
    // repeat for a file that is where it was. By the file's call key.
    QHash<QString, QString> m_foundPaths;
    // Whether the last read of a variable's value file failed, and why.
    struct ReadState {
        bool failing = false;
        QString why;
    };
    QHash<int, ReadState> m_readStates;
    // The threads that stat, open, read and write the scan's files: the scan
    // waits for them a bounded time, never for a file that does not answer.
    kvx::FileCallPool m_files;
    mutable QString m_baseOf, m_base; // the project file's folder, for its path
};
