#pragma once
#include <QString>

class Runtime;

// What a switching command needs of the run-time core besides the write by
// name: the interlock test, the descriptive name of a variable, and the
// evaluation of element formulas over the variable table.

// Outcome of an interlock expression.
struct InterlockCheck {
    enum Verdict {
        Clear,        // evaluated to a number other than exactly 1: the command may go
        Interlocked,  // evaluated to exactly 1: forbidden unless the operator overrides
        Unverifiable, // an input is "???" or "??", a name is unknown, or the evaluation failed: forbidden
    };
    Verdict verdict = Clear;
    double value = 0;
    QString reason; // Russian text for the operator when not Clear
};

// Evaluates an interlock expression with x = y = z = 0 (the value taken to
// 15 significant digits, as every condition of the system). An empty
// expression is Clear. Sets Runtime::LookupErrorFlag as the evaluator does.
InterlockCheck CheckInterlock(Runtime& rt, const QString& expression);

// The variable's descriptive name; empty when it has none or no variable has the name.
QString GetRusName(const Runtime& rt, const QString& name);

// Result of a formula of an element (argument x) over the variable table.
struct ElementFormulaResult {
    bool ok = false;
    double value = 0;
    // When !ok: "??" when an input had bad quality and none was missing,
    // else "???" (missing input, unknown name, failed evaluation).
    QString stateText;
};
ElementFormulaResult EvaluateElementFormula(Runtime& rt, const QString& formula, double x);
