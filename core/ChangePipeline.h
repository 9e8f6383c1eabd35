#pragma once
#include "ChangeOutput.h"
#include "Expression.h"
#include "SlaveImages.h"
#include "ValueKnown.h"
#include "VariableLookupAdapter.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class Runtime;

// One entry of the DMZ relay's send queue.
struct TPerem_For_demil_zone {
    QString name;
    qint32 index = 0;
};

// Variables waiting to be sent by the DMZ relay. The change operation queues
// a variable once until the queue is drained; the minute-wide queueing of
// the whole table appends every variable.
class DmzSendQueue {
public:
    static constexpr int Capacity = 10003;

    int count() const { return int(m_entries.size()); }
    const QList<TPerem_For_demil_zone>& entries() const { return m_entries; }
    bool contains(int index) const { return m_present.contains(index); }
    // Appends unless the index is already queued; false when not appended.
    bool appendUnique(int index);
    // Appends (duplicates allowed); false when the queue is full.
    bool append(int index);
    // Hands the queue over to the sender and empties it.
    QList<TPerem_For_demil_zone> take();

private:
    QList<TPerem_For_demil_zone> m_entries;
    QHash<int, int> m_present; // index -> times queued
};

// Outcome of evaluating a formula of one variable.
struct FormulaOutcome {
    bool ok = false;
    double value = 0;
    // When !ok: "???" (an input is missing, or the formula cannot be
    // evaluated) or "??" (an input has bad quality and none is missing).
    QString stateText;
    evalcomp::EvalError error = evalcomp::EvalError::None;
    QString message;
};

// The change operation of a variable: conversion by its formula, then the
// spread of the new value to bound controls, the Modbus slave images, the
// registered outputs (IChangeOutput: the IEC 104 tags, ...), the DMZ queue,
// the SQL spool, the trend archive, the event journal and the on-change
// script. Owned by Runtime; Runtime's
// ProcessVariableChange comes here.
//
// Outputs whose subsystems live elsewhere are hooks named after the
// operation they stand for; an empty hook is skipped.
class ChangePipeline {
public:
    explicit ChangePipeline(Runtime& rt);
    ~ChangePipeline();
    ChangePipeline(const ChangePipeline&) = delete;
    ChangePipeline& operator=(const ChangePipeline&) = delete;

    // The change operation of variable `index` named `name`: `previous` is
    // the value text the change detection last accepted, `value` the new
    // text. The caller stores PrevValues after the call.
    void ProcessVariableChange(const QString& name, int index, const QString& script, const QString& previous,
                               const QString& value);

    // Step 1 alone (also the scheme windows' value operation): converts the
    // value of variable `index` by its conversion formula when it has one and
    // returns the text to pass on; the table keeps the value cut to two
    // decimals. `value` is returned unchanged when no conversion applies.
    QString ConvertVariableValue(int index, const QString& value);
    // Whether variable `index` has a conversion formula that step 1 applies.
    bool hasConversion(int index) const;

    // Evaluates a formula held by variable `index` (cached prepared tree)
    // with the argument x. Sets Runtime::LookupErrorFlag as the evaluator does.
    FormulaOutcome EvaluateVariableFormula(int index, const QString& formula, double x);
    // The value text of a formula result of variable `index` (general form,
    // 15 significant digits).
    QString ResultText(int index, double value);
    // The same cut to two decimals (what a formula variable stores).
    // (A reference into the cache: valid until the next formula call.)
    const QString& ResultTextCut(int index, double value);
    // Memory hints for the scan, which evaluates the formula variables in
    // turn: stage 0 some entries ahead, then 1, 2 and 3 as the scan comes
    // nearer (the prepared formula, its code, the numbers it reads).
    void prefetchFormula(int index, int stage) const;
    // The scan's step for formula variable `index` named `name`: evaluates
    // its formula (as EvaluateVariableFormula with x = 0), reports a failure
    // (as noteFormulaOutcome) and returns the text the variable is to hold:
    // the result cut to two decimals, or the state text. (A reference into
    // the cache: valid until the next formula call.)
    const QString& FormulaVariableText(int index, const QString& formula, const QString& name);
    // Reports an evaluation failure of variable `index` once: again only
    // after the formula has succeeded in between.
    void noteFormulaOutcome(int index, const QString& name, const QString& formula, const FormulaOutcome& outcome);

    // Cuts a number text two characters after its decimal separator, without
    // carrying; an exponent part ("1.23456E-5") is kept ("1.23E-5").
    static QString CutToTwoDecimals(const QString& text);

    // Drops every prepared formula (run start, after the formulas were copied).
    void clearFormulaCache();
    // Outputs fed with every change after the slave images, in the order
    // added; an output is added once. The caller keeps it alive until it is
    // removed.
    void addOutput(IChangeOutput* output);
    void removeOutput(IChangeOutput* output);
    // The moment a change happening now is stamped with.
    QDateTime changeTime() const { return now(); }

    RuntimeVariableLookup& lookup() { return m_lookup; }

    // Settings and state of the main window used here.
    bool UseIec104 = false;
    bool UseMbRtuSlave = false;
    bool UseMbTcpSlave = false;
    qint32 SlaveUnitAddress = 1;
    bool UseDmz = false;
    qint32 DmzMode = 0;          // 0 sender, 1 receiver
    qint32 DmzPort = 30000;      // the receiver's TCP port (both ends)
    QString DmzHost = QStringLiteral("127.0.0.1"); // the receiver's host (sender)
    bool CreateSQL_Files = false;
    SlaveImages Images;          // CoilImage, InputImage, RegisterImage
    DmzSendQueue DmzQueue;
    static constexpr int DmzQueueChangeLimit = 6000; // a change is queued while the queue holds at most this

    // Wall clock for the outputs' time stamps; empty: the system clock, read
    // once per scan (see ScanTimeScope) or else once per change.
    std::function<QDateTime()> clock;
    // While one lives, the changes are stamped with the time it was made at.
    class ScanTimeScope {
    public:
        explicit ScanTimeScope(ChangePipeline& p) : m_p(p) { m_p.beginScan(); }
        ~ScanTimeScope() { m_p.endScan(); }
        ScanTimeScope(const ScanTimeScope&) = delete;
        ScanTimeScope& operator=(const ScanTimeScope&) = delete;
    private:
        ChangePipeline& m_p;
    };

    // --- outputs of other subsystems ---
    // Put a value into every control of a bound list (element classes).
    std::function<void(const QList<QPointer<QObject>>& list, const QString& value, const QString& name)>
        UpdateBoundComponents;
    // Script procedure "TSGurnaltoSQL" with its argument list:
    // "1", Reg_Name, Obj_Eng_Name, Obj_Rus_Name, the new value.
    std::function<void(const QStringList& args)> TSGurnaltoSQL;
    // Trend archive record of one change.
    std::function<void(const QString& name, int index, bool valid, double value)> WriteTrendRecord;
    // On-change script (comma text) with the new value.
    std::function<void(const QString& script, const QString& value)> RunScriptList;
    // A formula of a variable failed (once per failure, see noteFormulaOutcome).
    std::function<void(const QString& name, const QString& formula, const QString& message)> ReportFormulaError;

    // The slave image entry of variable `index` from the value text `value`
    // (as a change of it stores it). A value that is not known
    // (valueknown::judge) is not served: its entries are marked so
    // (SlaveImages::markUnread), and a master's read of them gets exception
    // 11, whatever the source gave before.
    void WriteSlaveImage(int index, const QString& value);
    // The start of the slave: the images hold every mapped variable's
    // current value (as a change of it would store it), entries of values
    // not known marked, and 0 elsewhere.
    void RefillSlaveImages();
    // The image of variable `index` from its current value.
    void RewriteSlaveImage(int index);

    // Counters for the status of the outputs.
    struct Counters {
        quint64 changes = 0;           // change operations that went past the comparison
        quint64 slaveOutOfRange = 0;   // slave mappings outside the images, not written
        quint64 formulaFailures = 0;   // evaluations that failed (reported or not)
    };
    const Counters& counters() const { return m_counters; }

private:
    struct CachedFormula {
        QString text;
        evalcomp::ExpressionTree tree;
        bool prepared = false;
        bool failureReported = false;
        quint64 generation = 0;
        bool hasResult = false;
        bool hasText = false;
        bool hasCut = false;
        bool textIsNumber = false; // textNumber is what resultText reads back as
        double resultValue = 0;
        double textNumber = 0;
        QString resultText;
        QString resultCut;
    };
    CachedFormula& cacheEntry(int index)
    {
        if (Q_UNLIKELY(index < 0))
            index = 0;
        if (Q_UNLIKELY(size_t(index) >= m_cache.size()))
            growCache(index);
        return m_cache[size_t(index)];
    }
    void growCache(int index);
    CachedFormula& resultEntry(int index, double value);
    static void noteResult(CachedFormula& e, double value);
    const QString& textOf(CachedFormula& e, double value);
    const QString& cutTextOf(CachedFormula& e, double value);
    void evaluateCached(CachedFormula& e, const QString& formula, double x, evalcomp::EvalResult& r);
    FormulaOutcome outcomeOf(const evalcomp::EvalResult& r);
    QDateTime now() const
    {
        if (m_scanTime.isValid())
            return m_scanTime;
        return clock ? clock() : QDateTime::currentDateTime();
    }
    void setCurrentVariable(const QString& name, int index, const QString& previous, const QString& value);
    void runScript(const QString& script, const QString& value);
    // Whether a journalled variable's change from `previous` to `out` is a
    // line of the event journal: a known value other than the last known
    // one (VariableTable::lastKnownValue), unknown values between them or not.
    bool journalsChange(int index, const QString& previous, const QString& out);
    void spreadToSlaveAndOutputs(int index, const QString& value, const ValueKnowledge& known);
    // Whether the value `out` that the change of variable `index` passes on
    // is known (`outNumber`: what it reads as, when the conversion knows);
    // one that is not becomes its state text ("??", "???").
    ValueKnowledge knowledgeOf(int index, QString& out, const double* outNumber) const;
    // The slave image of the record `v` from the answer for its value.
    void writeSlaveImage(const Tx2& v, const ValueKnowledge& known);
    // What the current value of variable `index` puts into the slave image:
    // the value, or the state that its conversion passes on for a value
    // that is no number.
    QString imageValueOf(int index) const;
    void beginScan();
    void endScan();
    // ConvertVariableValue for a variable that has a conversion; `number`
    // points at what the returned text reads as when that is known.
    QString convertValue(int index, const double*& number);

    Runtime& m_rt;
    RuntimeVariableLookup m_lookup;
    evalcomp::EvalContext m_ctx;
    std::vector<CachedFormula> m_cache;
    std::vector<IChangeOutput*> m_outputs;
    Counters m_counters;
    QDateTime m_scanTime;
};
