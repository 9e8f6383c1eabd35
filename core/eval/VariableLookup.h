#pragma once
#include <QString>
#include <QtGlobal>

#include <limits>

// Result of a lookup by name.
struct TFind_Val {
    bool IsNotNumber = false;
    QString ValueText;
    qint32 VarIndex = 0;
    // The value is not known: the source that feeds the variable gave none
    // ("??", "???", or a text that is no number from a device or a file).
    // The evaluator then reads it as an unknown value, not as 0; what the
    // known inputs decide is still decided. "??" and "???" are unknown
    // whatever the lookup says.
    bool Unknown = false;
};

// What the formula evaluator needs of the variable table: the lookup by name
// (aliases such as "Всегда" and "Value", the table itself, drawn elements), and
// an optional fast path for formulas that are prepared once and evaluated on
// every scan.
//
// Fast path: when a formula is prepared, each name is turned into a handle with
// ResolveHandle(); at evaluation time TryReadNumber() reads the number behind a
// handle without a search. Handles are only trusted while Generation() returns
// the value it had when the formula was prepared, so a table whose entries can
// be added, removed or renamed must change its generation on each such edit.
// A lookup that offers no fast path keeps the defaults (generation 0).
class IVariableLookup {
public:
    virtual ~IVariableLookup() = default;

    // The system's lookup by name. result arrives default-constructed.
    // IsNotNumber: no such name, or its value does not read as a number.
    virtual void FindVariableValue(const QString& name, TFind_Val& result) = 0;

    // Whether the name is known at all (variable, alias or drawn element).
    // Used while a formula is prepared to tell a name such as "Pump-2" from a
    // subtraction and "cost" from "cos t".
    virtual bool HasVariable(const QString& name)
    {
        TFind_Val r;
        FindVariableValue(name, r);
        return r.VarIndex > 0 || !r.IsNotNumber || !r.ValueText.isEmpty();
    }

    // Fast path. 0 means the lookup has none.
    virtual quint64 Generation() const { return 0; }
    // A handle for the name, or -1 when the name has none (aliases, drawn
    // elements and unknown names go through FindVariableValue every time).
    virtual qint32 ResolveHandle(const QString& name) { return -1; }
    // The value behind a handle when it is a plain number. false sends the
    // evaluator to FindVariableValue with the name, which then decides.
    virtual bool TryReadNumber(qint32 handle, double& value) { return false; }
    // All the numbers a formula needs, once per evaluation. Returns false,
    // writing nothing, when the generation is no longer `generation`;
    // otherwise values[i] is the number behind handles[i], or NaN when that
    // entry holds no plain number (the evaluator then asks by name). The
    // default asks TryReadNumber for each; a table with a number cache may do
    // better.
    virtual bool ReadNumbers(quint64 generation, const qint32* handles, int count, double* values)
    {
        if (generation != Generation())
            return false;
        for (int i = 0; i < count; ++i)
            if (handles[i] < 0 || !TryReadNumber(handles[i], values[i]))
                values[i] = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
};
