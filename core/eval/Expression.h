#pragma once
#include "VariableLookup.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

// Formula evaluator (module evalcomp): turns an expression text into a
// prepared tree and the tree into a 64-bit float.
//
//   operators, weakest first:  <>  <=  >=  >  <  =  +  -  eor  or  *  /  and
//                              mod  div  ^  shl  shr      (chains group left)
//   prefix functions (bind tighter than every operator):
//     not sinc sinh cosh tanh coth sin cos tan cot sqrt sqr arcsinh arccosh
//     arctanh arccoth arcsin arccos arctan arccot heavy sgn frac exp abs trunc
//     ln odd pred succ round int fac
//   words: rnd, rnd <n>, year month day hour min sec msec, x y z, pi e
//   numbers with "." (12, .5, 5., 2.5e+3), variable names, ( ).
//
// A "-" (or "+") where an operand begins is a sign and binds to that operand:
// "2*-3" is 2*(-3), "2^-1" 2^(-1), "round -2.5" round(-2.5). It reaches over
// every operator that binds tighter than "-", so "-x^2" is -(x^2) and
// "-a*b" -(a*b); a sign is 0 - operand.
//
// Everything here is reentrant: a prepared tree is immutable and may be
// shared; all per-evaluation state lives in the EvalContext.
namespace evalcomp {

enum class EvalError : quint8 {
    None = 0,
    Syntax,           // not a well-formed expression (also: empty text)
    UnknownVariable,  // a name that no variable has
    NotANumber,       // a variable whose value is not a number ("???", "??", empty, a word)
    DivisionByZero,   // x / 0, x div 0, x mod 0
    Domain,           // outside a function's domain: ln 0, sqrt -1, arcsin 2, (-8)^0.5, fac -1 ...
    Overflow,         // too large for a 64-bit float, or for the 64-bit integer operations
    RecursionTooDeep, // variable values that name each other
};

// Short Russian text for a failure kind ("Деление на ноль", ...).
QString errorKindText(EvalError kind);

// Outcome of one evaluation.
//
// On success value is the result. On failure:
//  - UnknownVariable, NotANumber, and DivisionByZero by "/": the evaluation ran
//    on with 0 in place of the failed part, and value holds that figure (the
//    one the system has always produced for such a formula);
//  - every other kind abandons the evaluation and value is 0.
// error/position/message describe the first failure met.
//
// Inputs whose value is not known (TFind_Val::Unknown, "??", "???") are
// unknown values that carry bounds, and what is known decides: "and" with a
// known 0 is 0, "or" with a known 1 (or any odd number) on a comparison is
// that number, a product with a known 0 is 0, a comparison of an unknown is
// 0 or 1, so ((A=1)+(U<1))>0 is 1 when A is 1; a result whose bounds leave
// one value is that value. When the result depends on an unknown input,
// unknown is set and
// error is NotANumber naming that input (value is the figure with unknown
// inputs read as 0, as it has always been: not a fact); otherwise the result
// is the figure the known inputs give, with no error for the unknown ones.
struct EvalResult {
    double value = 0;
    EvalError error = EvalError::None;
    qint32 position = -1; // character offset in the text that failed, -1 unknown
    QString message;
    // The evaluation was abandoned (a domain error, an overflow, "div" or
    // "mod" by zero, ...): the caller gets an error, not a figure.
    bool abandoned = false;
    // The result depends on an input whose value is not known.
    bool unknown = false;

    bool ok() const { return error == EvalError::None; }
};

// Per-evaluation state: the arguments x, y, z, the lookup error flag, the
// variable lookup, the clock for the date and time words and the generator
// behind "rnd". Each thread or caller keeps its own.
class EvalContext {
public:
    EvalContext() = default;
    explicit EvalContext(IVariableLookup* lookup) : lookup(lookup) {}

    double x = 0, y = 0, z = 0;
    // ORed with 1 for every lookup that reports a missing or non-numeric
    // value; never cleared by the evaluator (callers set it to 0 first).
    qint32 LookupErrorFlag = 0;
    IVariableLookup* lookup = nullptr;
    // Local date and time for year..msec; empty: the system clock.
    std::function<QDateTime()> clock;

    // "rnd": seeded from the system's random source on first use unless a
    // seed is given here.
    void seedRandom(quint64 seed);
    double randomFraction();        // [0, 1)
    quint32 randomBelow(quint32 n); // [0, n), n > 0

private:
    friend class Evaluator;
    quint64 nextRandom();
    quint64 m_rng = 0;
    bool m_rngSeeded = false;
    int m_depth = 0;        // nesting of variable values read as expressions
    int m_nestedBudget = 0; // nested evaluations left in the current top-level one
    bool m_sawUnknown = false; // an input of the current evaluation was not known
};

namespace detail {
struct Program;
}

// A prepared expression. Cheap to copy (the compiled form is shared and never
// changes). A text that does not parse gives a tree that is not ok() and
// whose evaluation reports the syntax error.
class ExpressionTree {
public:
    ExpressionTree();
    bool ok() const;
    EvalError error() const;
    qint32 errorPosition() const;
    QString errorMessage() const;
    const QString& text() const;

    // Names read from the variable table, in order of first use.
    QStringList variableNames() const;
    // True when the names were resolved against another lookup or another
    // generation of it: "Pump-2" may now be read differently, so prepare the
    // text again. (Evaluation stays correct, only slower.)
    bool isStale(const IVariableLookup* lookup) const;

    // For a caller that evaluates many trees in turn: asks the memory for
    // what an evaluation will read, a few trees ahead. First the compiled
    // form, a little later its instructions and handles (memory hints only).
    void prefetchProgram() const;
    void prefetchCode() const;
    // The handles of the names read from the table (valid once prepared
    // against a lookup with handles; see VariableLookup.h).
    const qint32* handles(int& count) const;

private:
    friend ExpressionTree BuildExpressionTree(const QString&, IVariableLookup*);
    friend class Evaluator;
    friend EvalResult EvaluateExpressionTree(const ExpressionTree&, EvalContext&, double);
    std::shared_ptr<const detail::Program> m_prog;
    // A conversion formula of one or two + - * / steps on x (x*0.1+2):
    // the function made for its shape and its constants, kept here so that
    // evaluating it reads nothing else. false from it: take the general road.
    bool (*m_shortChain)(double x, const double* c, double& out) = nullptr;
    double m_shortConst[2] = {0, 0};
};

// Prepares a text. The lookup, when given, resolves names: a known name is a
// variable even when it contains "-" or starts like a function ("Pump-2",
// "cost"), and a name that is not known is read the old way when it glues a
// function to its argument ("sinx" is sin(x), "sqrt4" is sqrt(4)).
ExpressionTree BuildExpressionTree(const QString& text, IVariableLookup* lookup = nullptr);

// Evaluates with the context's x, y, z.
EvalResult EvaluateExpressionTree(const ExpressionTree& tree, EvalContext& ctx);
// Sets x (the raw value of a conversion formula), y = z = 0, and evaluates.
inline EvalResult EvaluateExpressionTree(const ExpressionTree& tree, EvalContext& ctx, double x);
// Sets x, y, z and evaluates.
EvalResult EvaluateExpressionTree(const ExpressionTree& tree, EvalContext& ctx, double x, double y,
                                  double z);

// Releases a tree (the same as assigning an empty one).
void FreeExpressionTree(ExpressionTree& tree);

// One-shot form used by the main window: LookupErrorFlag := 0, x = y = z = 0,
// prepare with ctx.lookup, evaluate, and take the value to 15 significant
// digits (1/3 gives 0.333333333333333).
EvalResult EvaluateExpression(const QString& text, EvalContext& ctx);

// The number syntax of formulas and values: optional blanks, an optional sign,
// digits with an optional "." and fraction, an optional exponent; "." only.
bool IsNumberText(QStringView text, double* value = nullptr);

namespace detail {
// Everything but the short road of conversion formulas.
EvalResult evaluateGeneral(const ExpressionTree& tree, EvalContext& ctx);
}

inline EvalResult EvaluateExpressionTree(const ExpressionTree& tree, EvalContext& ctx, double x)
{
    ctx.x = x;
    ctx.y = 0;
    ctx.z = 0;
    double value;
    if (tree.m_shortChain && tree.m_shortChain(x, tree.m_shortConst, value))
        return EvalResult{value, EvalError::None, -1, QString()};
    return detail::evaluateGeneral(tree, ctx);
}

} // namespace evalcomp
