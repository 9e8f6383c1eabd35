#pragma once
#include "VariableLookup.h"

class Runtime;

// The formula evaluator's view of the run-time database: lookups by name go
// to Runtime::FindVariableValue (aliases, table, drawn elements); prepared
// formulas read table entries through handles (the variable's index), valid
// while the table's generation is unchanged.
//
// It also notes, between resetInputState() and the end of an evaluation,
// whether an input was missing ("???", empty, a word, an unknown name) or of
// bad quality ("??"), so that a formula over such inputs can carry that state
// instead of a number. A value that is not known (a device's "??" or "???",
// or an empty value or a word where a source feeds the variable) is marked
// TFind_Val::Unknown: the evaluator lets the known inputs decide.
class RuntimeVariableLookup : public IVariableLookup {
public:
    explicit RuntimeVariableLookup(Runtime& rt) : m_rt(rt) {}

    void FindVariableValue(const QString& name, TFind_Val& result) override;
    bool HasVariable(const QString& name) override;
    quint64 Generation() const override;
    qint32 ResolveHandle(const QString& name) override;
    bool TryReadNumber(qint32 handle, double& value) override;
    // From the table's number cache: a copy for every text read before.
    bool ReadNumbers(quint64 generation, const qint32* handles, int count, double* values) override;

    void resetInputState() { m_sawMissing = m_sawBad = false; }
    bool sawMissingInput() const { return m_sawMissing; }
    bool sawBadInput() const { return m_sawBad; }

private:
    Runtime& m_rt;
    bool m_sawMissing = false;
    bool m_sawBad = false;
};
