// Evaluation of a compiled formula.
#include "ExpressionBounds.h"
#include "ExpressionInternal.h"

#include "platform/Formats.h"
#include "platform/ValueTexts.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <utility>
#include <limits>
#include <memory>
#include <type_traits>

namespace evalcomp {

using namespace detail;

namespace {
// Used as `!(std::fabs(v) <= kMaxFinite)`, so that one comparison is true both for an infinity and
// for a NaN, since every comparison with NaN is false.
constexpr double kMaxFinite = std::numeric_limits<double>::max();
// Sizes of the arrays that run() keeps on the machine stack; a program whose `fitsInline` is false
// gets heap blocks instead.
constexpr int kInlineStack = kEvalInlineStack;
constexpr int kInlineVars = kEvalInlineVars;
// When a value that is itself a formula is read and ctx.m_depth has reached this, the read fails
// with RecursionTooDeep. For example, A whose value is "B" and B whose value is "A" alternate
// until the depth reaches 16.
constexpr int kMaxValueDepth = 16;     // variable values read as expressions, one inside the other
// Set afresh by evaluate() for each top-level evaluation and lowered by one for each value built
// as a formula. It limits the total work when values fan out into many nested formulas, even while
// the depth stays under 16.
constexpr int kNestedBudget = 10000;   // such readings in one top-level evaluation
} // namespace

// Empty for None; the return after the switch covers a value outside the enum.
QString errorKindText(EvalError kind)
{
    switch (kind) {
    case EvalError::None: return QString();
    case EvalError::Syntax: return QStringLiteral("Синтаксическая ошибка");
    case EvalError::UnknownVariable: return QStringLiteral("Нет такой переменной");
    case EvalError::NotANumber: return QStringLiteral("Значение переменной не число");
    case EvalError::DivisionByZero: return QStringLiteral("Деление на ноль");
    case EvalError::Domain: return QStringLiteral("Аргумент вне области определения");
    case EvalError::Overflow: return QStringLiteral("Переполнение");
    case EvalError::RecursionTooDeep: return QStringLiteral("Переменные ссылаются друг на друга");
    }
    return QString();
}

// Two Domain cases, x^y and the factorial, have texts of their own. Otherwise the kind's text is
// followed by ": " and the operator or function name. An op that is neither, such as a push, gets
// the kind's text alone.
QString detail::failureMessage(EvalError kind, Op op)
{
    if (kind == EvalError::Domain && isBinaryOp(op) && binaryOf(op) == Bin::Pow)
        return QStringLiteral(" Немогу вычислить x^y ");
    if (kind == EvalError::Domain && isFunctionOp(op) && functionOf(op) == Fn::Fac)
        return QStringLiteral(" Немогу вычислить факториал ");
    QString what;
    if (isBinaryOp(op))
        what = QLatin1String(binaryName(binaryOf(op)));
    else if (isFunctionOp(op))
        what = QLatin1String(functionName(functionOf(op)));
    if (what.isEmpty())
        return errorKindText(kind);
    return errorKindText(kind) + QStringLiteral(": ") + what;
}

// ------------------------------------------------------------------ context

void EvalContext::seedRandom(quint64 seed)
{
    // A given seed fixes the sequence that "rnd" and "rnd <n>" draw. The flag stops nextRandom()
    // from replacing it with a system seed.
    m_rng = seed;
    m_rngSeeded = true;
}

quint64 EvalContext::nextRandom()
{
    // Seeded lazily, once per context, from the global generator. Contexts therefore share no
    // generator state, and a context that never uses "rnd" never touches it.
    if (!m_rngSeeded) {
        m_rng = QRandomGenerator::global()->generate64();
        m_rngSeeded = true;
    }
    // splitmix64
    quint64 z = (m_rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The top 53 bits scaled by 2^-53 give a multiple of 2^-53 in [0, 1); the largest is 1 - 2^-53, so
// 1 is never returned.
double EvalContext::randomFraction() { return double(nextRandom() >> 11) * 0x1.0p-53; }

// Multiply-and-shift instead of a remainder: the high 32 random bits times n, keeping the high 32
// bits of the product. With n = 6 and high bits 0x80000000 the product is 3·2^32, giving 3. With n
// = 0 the result is 0.
quint32 EvalContext::randomBelow(quint32 n) { return quint32(((nextRandom() >> 32) * quint64(n)) >> 32); }

// --------------------------------------------------------------------- tree

ExpressionTree::ExpressionTree() = default;

// A default-constructed tree has no program and is not ok.
bool ExpressionTree::ok() const { return m_prog && m_prog->error == EvalError::None; }
// A tree with no program reports Syntax, matching the "Пустое выражение" path of evaluation.
EvalError ExpressionTree::error() const { return m_prog ? m_prog->error : EvalError::Syntax; }
// A tree with no program reports offset 0, as its evaluation does.
qint32 ExpressionTree::errorPosition() const { return m_prog ? m_prog->errorPos : 0; }
QString ExpressionTree::errorMessage() const
{
    return m_prog ? m_prog->errorMsg : QStringLiteral("Пустое выражение");
}

const QString& ExpressionTree::text() const
{
    // A function-local static, so the returned reference stays valid for a tree with no program.
    static const QString empty;
    return m_prog ? m_prog->text : empty;
}

QStringList ExpressionTree::variableNames() const
{
    // One entry per VarRef of the program, in the program's own order; empty for a tree with no
    // program.
    QStringList names;
    if (m_prog)
        for (const VarRef& v : m_prog->vars)
            names << v.name;
    return names;
}

bool ExpressionTree::isStale(const IVariableLookup* lookup) const
{
    // A tree with no program has nothing to prepare again, so it is never stale.
    if (!m_prog)
        return false;
    // Stale when prepared against another lookup object, or when the lookup's Generation() has
    // moved on. A tree prepared with no lookup is stale against any non-null lookup.
    return m_prog->boundLookup != lookup || (lookup && lookup->Generation() != m_prog->generation);
}

void ExpressionTree::prefetchProgram() const
{
    if (const Program* p = m_prog.get()) {
        // The Program header and the next 64 bytes. __builtin_prefetch is only a hint: it changes
        // no result and does not fault on any address.
        __builtin_prefetch(p);
        __builtin_prefetch(reinterpret_cast<const char*>(p) + 64);
    }
}

void ExpressionTree::prefetchCode() const
{
    if (const Program* p = m_prog.get()) {
        // The first instructions and, when there are any, the first handles, which run() passes to
        // ReadNumbers.
        __builtin_prefetch(p->code.data());
        if (!p->handles.empty())
            __builtin_prefetch(p->handles.data());
    }
}

const qint32* ExpressionTree::handles(int& count) const
{
    const Program* p = m_prog.get();
    // With no program the count is 0 and the pointer null, so a caller reading `count` entries
    // reads none.
    count = p ? int(p->handles.size()) : 0;
    return count ? p->handles.data() : nullptr;
}

// Drops only this tree's reference; the shared program lives on in any copies.
void FreeExpressionTree(ExpressionTree& tree) { tree = ExpressionTree(); }

// ---------------------------------------------------------------- evaluator

// The short road for conversion formulas such as x*0.1+2: + - * / on x and
// constants, with the value kept in a register. Any trouble (division by
// zero, overflow) returns false and the formula takes the general road,
// which reports it.
static inline bool runArithmeticOnX(const Program& p, double x, double& out)
{
    // aux = 4 * form + (0 +, 1 -, 2 *, 3 /), see markArithmeticSteps.
    const Instr* ip = p.code.data();
    // The value starts as x, so a leading PushX needs no work: the default branch only steps past
    // it.
    double top = x;
    // Ends only at End or at a failure, so the code must end with End.
    for (;; ++ip) {
        const double c = ip->c;
        // aux packs the form and the operation into one switch index.
        switch (ip->aux) {
        // form C: top op c; form L: c op top; form X: top op x; form PX_C: x op c
        case 4 * FormC + 0: top = top + c; break;
        case 4 * FormC + 1: top = top - c; break;
        case 4 * FormC + 2: top = top * c; break;
        // A zero divisor returns false before dividing; the general road then reports the division
        // by zero with its position and message.
        case 4 * FormC + 3: if (c == 0) return false; top = top / c; break;
        case 4 * FormL + 0: top = c + top; break;
        case 4 * FormL + 1: top = c - top; break;
        case 4 * FormL + 2: top = c * top; break;
        // In form L the running value is the divisor: c / top.
        case 4 * FormL + 3: if (top == 0) return false; top = c / top; break;
        case 4 * FormX + 0: top = top + x; break;
        case 4 * FormX + 1: top = top - x; break;
        case 4 * FormX + 2: top = top * x; break;
        case 4 * FormX + 3: if (x == 0) return false; top = top / x; break;
        case 4 * FormPX_C + 0: top = x + c; break;
        case 4 * FormPX_C + 1: top = x - c; break;
        case 4 * FormPX_C + 2: top = x * c; break;
        case 4 * FormPX_C + 3: if (c == 0) return false; top = x / c; break;
        default: // PushX (aux 0 is never a step of form B) or End
            if (ip->op == Op::End) {
                out = top;
                return true;
            }
            // Skips the overflow test, since neither PushX nor End changes the value.
            continue;
        }
        // Also false for NaN. For example, x = 1e308 with the step x*10 gives inf, and the general
        // road takes over.
        if (Q_UNLIKELY(!(std::fabs(top) <= kMaxFinite)))
            return false;
    }
}

// Step kinds: 0 v+c, 1 v-c, 2 v*c, 3 v/c, 4 c+v, 5 c-v, 6 c*v, 7 c/v.
template <int K>
static inline bool shortStep(double v, double c, double& out)
{
    // Each of the eight kinds is compiled into its own function, so a prepared chain runs with no
    // switch at all.
    if constexpr (K == 0) out = v + c;
    else if constexpr (K == 1) out = v - c;
    else if constexpr (K == 2) out = v * c;
    else if constexpr (K == 3) {
        // A zero divisor (and, for c/v, a zero v) is left to the general road, as in
        // runArithmeticOnX.
        if (c == 0)
            return false;
        out = v / c;
    } else if constexpr (K == 4) out = c + v;
    else if constexpr (K == 5) out = c - v;
    else if constexpr (K == 6) out = c * v;
    else {
        if (v == 0)
            return false;
        out = c / v;
    }
    // An infinite or NaN result counts as a failure, like the general road's overflow check.
    return std::fabs(out) <= kMaxFinite;
}

template <int A>
static bool shortChain1(double x, const double* c, double& out)
{
    // One step on x with its constant in c[0].
    return shortStep<A>(x, c[0], out);
}

template <int A, int B>
static bool shortChain2(double x, const double* c, double& out)
{
    double t;
    // The second step starts from the first one's result and uses c[1]; `&&` skips the second step
    // when the first fails.
    return shortStep<A>(x, c[0], t) && shortStep<B>(t, c[1], out);
}

// One row of the table: first kind A combined with each second kind B in 0..7, expanded at compile
// time.
template <int A, int... B>
static constexpr std::array<ShortChainFn, sizeof...(B)> shortRow(std::integer_sequence<int, B...>)
{
    return {&shortChain2<A, B>...};
}

// The instructions must form one or two steps on the running value; any other shape returns null
// and leaves no specialised function. For example, a code of Mul_PX_C 0.1 then Add_C 2 has kinds 2
// and 0, which picks shortChain2<2, 0> with constants {0.1, 2}: x*0.1, then +2.
ShortChainFn detail::selectShortChain(const std::vector<Instr>& code, double* constants)
{
    // code: [PX_C | PushX + L step] [one C or L step]? End
    auto kind = [](const Instr& in) {
        const Bin b = binaryOf(in.op);
        // Add 0, Sub 1, Mul 2, anything else 3; PX_C counts like C because x stands on the left of
        // its constant.
        const int k = b == Bin::Add ? 0 : b == Bin::Sub ? 1 : b == Bin::Mul ? 2 : 3;
        // Form L adds 4 because its constant stands on the left: c - v rather than v - c.
        return binaryForm(in.op) == FormL ? k + 4 : k;
    };
    std::vector<const Instr*> steps;
    for (const Instr& in : code) {
        if (in.op == Op::End || in.op == Op::PushX)
            continue;
        const int form = binaryForm(in.op);
        // Forms that read the stack, a variable or x again (B, V, X, PV_*) cannot be done as a
        // step on one running value.
        if (form != FormC && form != FormL && form != FormPX_C)
            return nullptr;
        // A PX_C after a step would push a new operand beside the running value, so the chain is
        // not a single line.
        if (form == FormPX_C && !steps.empty())
            return nullptr;
        steps.push_back(&in);
    }
    // Empty or longer than two: no function; the caller falls back to another road.
    if (steps.empty() || steps.size() > 2)
        return nullptr;
    static constexpr ShortChainFn one[8] = {&shortChain1<0>, &shortChain1<1>, &shortChain1<2>, &shortChain1<3>,
                                            &shortChain1<4>, &shortChain1<5>, &shortChain1<6>, &shortChain1<7>};
    // two[a][b] is the function for first kind a followed by second kind b; all 64 pointers are
    // built at compile time.
    static constexpr std::array<std::array<ShortChainFn, 8>, 8> two = {
        shortRow<0>(std::make_integer_sequence<int, 8>()), shortRow<1>(std::make_integer_sequence<int, 8>()),
        shortRow<2>(std::make_integer_sequence<int, 8>()), shortRow<3>(std::make_integer_sequence<int, 8>()),
        shortRow<4>(std::make_integer_sequence<int, 8>()), shortRow<5>(std::make_integer_sequence<int, 8>()),
        shortRow<6>(std::make_integer_sequence<int, 8>()), shortRow<7>(std::make_integer_sequence<int, 8>()),
    };
    // Constants are written only once the shape is accepted; the caller's array needs room for
    // two.
    for (size_t i = 0; i < steps.size(); ++i)
        constants[i] = steps[i]->c;
    const int a = kind(*steps[0]);
    // One step uses `one`; two steps use `two`, indexed by both kinds.
    return steps.size() == 1 ? one[a] : two[size_t(a)][size_t(kind(*steps[1]))];
}

// A product or quotient that a fused instruction adds on is rounded to a
// double first, as the two instructions give it: this file is compiled with
// -ffp-contract=off, so no fused multiply-add is ever made of them.

class Evaluator {
public:
    // One interpreter for both roads. V = double: every input known, the
    // fast road; an input not known is read as 0 and noted in the context
    // (the evaluation is then done again). V = Bounds: the same program over
    // values that may be unknown (see EvalResult and ExpressionBounds.h),
    // run only when the fast road met an unknown input.
    // false: the evaluation was abandoned (res holds the failure).
    template <class V>
    static bool run(const Program& p, EvalContext& ctx, EvalResult& res);

private:
    // What the road over bounds learns of the inputs it reads.
    struct UnknownNote {
        // Cleared by readBounded before each read; readVariable only ever sets it.
        bool thisRead = false; // the input just read is unknown
        // Stays at the first unknown input met; later unknown inputs do not replace its position
        // or message.
        qint32 pos = -1;       // the first unknown input met, and its message
        QString message;
    };
    struct NoNote {};
    // note: null on the fast road, which reads an unknown input as 0 and
    // notes it in the context; the road over bounds is told of it instead.
    static bool readVariable(const VarRef& v, EvalContext& ctx, double& out, EvalResult& res,
                             UnknownNote* note = nullptr);
    // An input on the road over bounds: its number when the table gave one
    // (fast), else as readVariable() finds it; unknown: (-inf, +inf).
    static bool readBounded(const VarRef& v, double number, EvalContext& ctx, Bounds& out, EvalResult& res,
                            UnknownNote& note)
    {
        // A finite number from the bulk read is taken at once; NaN (no bulk read) or an infinity
        // goes through readVariable.
        if (Q_LIKELY(std::fabs(number) <= kMaxFinite)) {
            out = Bounds(number);
            return true;
        }
        // Cleared before each read, since readVariable only sets it.
        note.thisRead = false;
        double d = 0;
        if (!readVariable(v, ctx, d, res, &note))
            return false;
        // An unknown input becomes (-inf, +inf), and the operations over bounds decide whether it
        // matters.
        out = note.thisRead ? Bounds::any() : Bounds(d);
        return true;
    }
    // The end of the road over bounds: a single point is a figure, anything
    // wider is unknown, named after the first unknown input.
    static bool finish(const Bounds& top, const UnknownNote& note, EvalContext& ctx, EvalResult& res)
    {
        // A single point is a figure even if some inputs were unknown. Soft failures already in
        // res, such as a "/" by zero, stay.
        if (top.known()) {
            res.value = top.lo;
            return true;
        }
        // Wider bounds: NotANumber, not abandoned, because the evaluation ran to End; value 0
        // here, which evaluate() replaces.
        res.value = 0;
        res.unknown = true;
        res.error = EvalError::NotANumber;
        res.position = note.pos;
        res.message = note.message;
        res.abandoned = false;
        if (ctx.m_depth == 0) // a value read as a formula: its reader decides
            ctx.LookupErrorFlag |= 1;
        return true;
    }
    // The first failure wins: a later soft failure keeps neither its kind nor its message, and the
    // evaluation goes on.
    static void soft(EvalResult& res, EvalError kind, qint32 pos, const QString& msg)
    {
        if (res.error == EvalError::None) {
            res.error = kind;
            res.position = pos;
            res.message = msg;
        }
    }
    // Overwrites any earlier soft failure and returns false, which run() passes straight up so the
    // evaluation stops.
    static bool hard(EvalResult& res, EvalError kind, qint32 pos, const QString& msg)
    {
        res.value = 0;
        res.error = kind;
        res.position = pos;
        res.message = msg;
        res.abandoned = true;
        return false;
    }
    static void readClock(EvalContext& ctx, int* parts);
    // A step of a fused instruction failed: "/" by zero goes on with 0, as
    // at the fault label; false abandons the evaluation.
    static Q_NEVER_INLINE bool fusedFault(EvalResult& res, EvalError e, Bin b, qint32 pos)
    {
        // The message is built as for the plain two-operand form of the failing step, because the
        // fused op is no binary op itself.
        const Op op = binaryOp(b, FormB);
        // Only "/" by zero goes on; "div" or "mod" by zero, an overflow or a domain failure
        // abandon, as at the fault label.
        if (e == EvalError::DivisionByZero && b == Bin::Div) {
            soft(res, e, pos, failureMessage(e, op));
            return true;
        }
        return hard(res, e, pos, failureMessage(e, op));
    }

public:
    static EvalResult evaluate(const ExpressionTree& tree, EvalContext& ctx)
    {
        EvalResult res;
        const Program* p = tree.m_prog.get();
        // The short roads come first, before any context state is touched; if they refuse, the
        // general road redoes the evaluation and reports the failure.
        if (Q_LIKELY(p) && p->arithmeticOnX) {
            if (p->shortChain ? p->shortChain(ctx.x, p->shortConst, res.value)
                              : runArithmeticOnX(*p, ctx.x, res.value))
                return res;
        }
        // A tree with no program gives Syntax at offset 0, with `abandoned` left false.
        if (Q_UNLIKELY(!p)) {
            res.error = EvalError::Syntax;
            res.position = 0;
            res.message = QStringLiteral("Пустое выражение");
            return res;
        }
        // A call made while a value is being read as a formula (depth above 0) runs once on the
        // fast road. It leaves the outer evaluation's budget and unknown mark as they are.
        if (ctx.m_depth != 0) {
            run<double>(*tree.m_prog, ctx, res);
            return res;
        }
        // Each top-level evaluation starts with a full budget and no unknown input seen.
        ctx.m_nestedBudget = kNestedBudget;
        ctx.m_sawUnknown = false;
        // Saved so that the rerun can undo the flag the fast road set for the unknown input.
        const qint32 flagBefore = ctx.LookupErrorFlag;
        run<double>(*tree.m_prog, ctx, res);
        // The slower road over bounds is paid for only when the fast road actually met an unknown
        // input.
        if (Q_UNLIKELY(ctx.m_sawUnknown)) {
            // An input was not known and was read as 0: evaluate again with
            // it unknown, so that only what depends on it is unknown.
            const double readAsZero = res.abandoned ? 0.0 : res.value;
            // Restored so that finish() sets the flag only if the result truly depends on the
            // unknown input. With A = 1, ((A=1)+(U<1))>0 gives bounds [1, 2] > 0, which is the
            // point 1, so the flag stays as it was.
            ctx.LookupErrorFlag = flagBefore;
            ctx.m_nestedBudget = kNestedBudget;
            // Drops the fast road's NotANumber, which was set only because an input was read as 0.
            res = EvalResult();
            run<Bounds>(*tree.m_prog, ctx, res);
            if (res.unknown)
                res.value = readAsZero; // the figure such a formula has always given
        }
        return res;
    }
};

namespace {
bool isStateText(const QString& text)
{
    // Trimmed first, so padded state texts are still recognised; it matches only the two texts
    // ValueText::Missing and ValueText::Bad.
    const QString t = text.trimmed();
    return t == ValueText::Missing || t == ValueText::Bad;
}
} // namespace

Q_NEVER_INLINE bool Evaluator::readVariable(const VarRef& v, EvalContext& ctx, double& out, EvalResult& res,
                                           UnknownNote* note)
{
    // Every soft return below leaves 0 here, the figure that stands in for the failed part.
    out = 0;
    // Without a lookup every name is an unknown variable: flag set, failure noted, and the
    // evaluation goes on with 0.
    if (!ctx.lookup) {
        ctx.LookupErrorFlag |= 1;
        soft(res, EvalError::UnknownVariable, v.pos, QStringLiteral("Нет переменной ") + v.name);
        return true;
    }
    TFind_Val r;
    ctx.lookup->FindVariableValue(v.name, r);
    if (r.Unknown || isStateText(r.ValueText)) {
        // A value not known. the fast road reads it as 0 and notes it
        // (the evaluation is then done again with it unknown); the road over
        // bounds takes it as unknown, leaving the failure to the result if it decides.
        if (note) {
            // On the road over bounds only the note is made: no flag and no error; finish()
            // decides whether the result depends on it.
            note->thisRead = true;
            if (note->pos < 0) {
                note->pos = v.pos;
                note->message = QStringLiteral("Значение переменной ") + v.name + QStringLiteral(" не число: ")
                                + r.ValueText.trimmed();
            }
            return true;
        }
        // This mark makes evaluate() run the program again over bounds.
        ctx.m_sawUnknown = true;
        ctx.LookupErrorFlag |= 1;
        soft(res, EvalError::NotANumber, v.pos,
             QStringLiteral("Значение переменной ") + v.name + QStringLiteral(" не число: ") + r.ValueText.trimmed());
        return true;
    }
    // The flag is set even when the text then converts, such as "True".
    if (r.IsNotNumber)
        ctx.LookupErrorFlag |= 1;
    // Not a number, VarIndex 0 and no text: reported as no such variable rather than as a bad
    // value.
    if (r.IsNotNumber && r.VarIndex == 0 && r.ValueText.isEmpty()) {
        soft(res, EvalError::UnknownVariable, v.pos, QStringLiteral("Нет переменной ") + v.name);
        return true;
    }
    QString text = r.ValueText;
    // Commas become points before conversion, so "2,5" is tried as "2.5".
    if (text.contains(QLatin1Char(',')))
        text.replace(QLatin1Char(','), QLatin1Char('.'));
    // Only a finite conversion is accepted; anything else goes on to the checks below, starting
    // again from 0.
    if (kvx::TryStrToFloat(text, out) && std::isfinite(out))
        return true;
    out = 0;
    text = text.trimmed();
    // The exact words True and False, after trimming, give 1 and 0 with no failure.
    if (text == QLatin1String("True")) {
        out = 1;
        return true;
    }
    if (text == QLatin1String("False"))
        return true;
    // An empty text is not a number; it is not built as a formula.
    if (text.isEmpty() || isStateText(text)) {
        soft(res, EvalError::NotANumber, v.pos,
             QStringLiteral("Значение переменной ") + v.name + QStringLiteral(" не число: ") + text);
        return true;
    }
    // The value is itself a formula (or the name of another variable).
    if (ctx.m_depth >= kMaxValueDepth || ctx.m_nestedBudget <= 0)
        return hard(res, EvalError::RecursionTooDeep, v.pos,
                    QStringLiteral("Значения переменных ссылаются друг на друга: ") + v.name);
    // Spent before building, so a text that fails to parse also counts against the budget.
    --ctx.m_nestedBudget;
    // Built against the same lookup on every read; the tree is not kept between reads.
    const ExpressionTree inner = BuildExpressionTree(text, ctx.lookup);
    // A text that is neither a number nor a formula is reported as not a number.
    if (!inner.ok()) {
        soft(res, EvalError::NotANumber, v.pos,
             QStringLiteral("Значение переменной ") + v.name + QStringLiteral(" не число: ") + text);
        return true;
    }
    EvalResult nested;
    // run() is called directly, not evaluate(): no short roads and no rerun. The nested value
    // follows the outer road, over bounds when a note is present, and shares the outer budget.
    ++ctx.m_depth;
    const bool completed = note ? run<Bounds>(*inner.m_prog, ctx, nested) : run<double>(*inner.m_prog, ctx, nested);
    --ctx.m_depth;
    // An abandoned nested value abandons the outer evaluation with the same kind. Each level's
    // RecursionTooDeep message is replaced with its own name, so the caller sees the variable that
    // the top-level formula read.
    if (!completed) {
        QString msg = nested.message;
        if (nested.error != EvalError::RecursionTooDeep)
            msg += QStringLiteral(" (в значении переменной ") + v.name + QLatin1Char(')');
        else
            msg = QStringLiteral("Значения переменных ссылаются друг на друга: ") + v.name;
        return hard(res, nested.error, v.pos, msg);
    }
    // An unknown nested result makes this input unknown; the first note wraps the nested message
    // with this variable's name.
    if (note && nested.unknown) {
        note->thisRead = true;
        if (note->pos < 0) {
            note->pos = v.pos;
            note->message = nested.message + QStringLiteral(" (в значении переменной ") + v.name + QLatin1Char(')');
        }
        return true;
    }
    // A nested soft failure still gives its figure. For example, a value "1/0" goes on with its 0
    // in place of the failed division, and the outer result gets NotANumber naming this variable.
    out = nested.value;
    if (!nested.ok())
        soft(res, EvalError::NotANumber, v.pos,
             QStringLiteral("Значение переменной ") + v.name + QStringLiteral(" не число: ") + text);
    return true;
}

Q_NEVER_INLINE void Evaluator::readClock(EvalContext& ctx, int* parts)
{
    // The context's clock, when set, replaces the system clock; all seven parts come from one
    // reading.
    const QDateTime now = ctx.clock ? ctx.clock() : QDateTime::currentDateTime();
    parts[int(DatePart::Year)] = now.date().year();
    parts[int(DatePart::Month)] = now.date().month();
    parts[int(DatePart::Day)] = now.date().day();
    parts[int(DatePart::Hour)] = now.time().hour();
    parts[int(DatePart::Min)] = now.time().minute();
    parts[int(DatePart::Sec)] = now.time().second();
    parts[int(DatePart::Msec)] = now.time().msec();
}

template <class V>
bool Evaluator::run(const Program& p, EvalContext& ctx, EvalResult& res)
{
    // One body for both roads: kFast selects doubles with a per-read fallback, otherwise Bounds
    // with the note.
    constexpr bool kFast = std::is_same_v<V, double>;
    static_assert(kFast || std::is_same_v<V, Bounds>);
    // A program that did not parse abandons with its own error, position and message.
    if (Q_UNLIKELY(p.error != EvalError::None))
        return hard(res, p.error, p.errorPos, p.errorMsg);

    V inlineStack[kInlineStack];
    double inlineVars[kInlineVars];
    V* st = inlineStack;
    double* vars = inlineVars;
    // Fast road: the stack and the variables in one block; over bounds the
    // stack apart.
    std::unique_ptr<double[]> heap;
    [[maybe_unused]] std::conditional_t<kFast, NoNote, std::unique_ptr<V[]>> heapStack;
    // Only programs whose stack and variable count exceed the inline arrays pay for the heap.
    if (Q_UNLIKELY(!p.fitsInline)) {
        if constexpr (kFast) {
            // One block: maxStack stack slots, then one number per variable.
            heap.reset(new double[size_t(p.maxStack) + p.vars.size()]);
            st = heap.get();
            vars = st + p.maxStack;
        } else {
            // Over bounds the stack holds Bounds, so the variable numbers get a double block of
            // their own.
            heap.reset(new double[p.vars.size() + 1]);
            heapStack.reset(new V[size_t(p.maxStack) + 1]);
            st = heapStack.get();
            vars = heap.get();
        }
    }
    // The note exists only on the road over bounds; on the fast road it is an empty struct.
    [[maybe_unused]] std::conditional_t<kFast, NoNote, UnknownNote> note;
    // Numbers of the variables, read once; NaN sends a variable the slow way.
    if (!p.vars.empty()) {
        // The bulk read is tried only when the program was prepared with a generation against this
        // very lookup, and ReadNumbers itself can still refuse.
        const bool got = p.generation != 0 && ctx.lookup == p.boundLookup
                         && ctx.lookup->ReadNumbers(p.generation, p.handles.data(), int(p.handles.size()), vars);
        // All NaN: each load of a variable then goes through readVariable, because the slot is
        // never written back.
        if (!got)
            std::fill(vars, vars + p.vars.size(), std::numeric_limits<double>::quiet_NaN());
    }
    // Filled on the first date word of this evaluation, so every date word in one formula sees the
    // same instant.
    int dateParts[7];
    bool haveDate = false;

    // The top of the stack lives in `top`; st points at the element below it.
    // On the fast road kept as bits in an integer register: the slow roads
    // call out, and a call keeps integer registers of its caller but no
    // floating-point one, so a double would live in memory between
    // instructions.
    struct TopBits {
        quint64 bits = 0;
        operator double() const { return std::bit_cast<double>(bits); }
        TopBits& operator=(double v)
        {
            // bit_cast copies the bits exactly, so every double, NaN and -0 included, comes back
            // unchanged.
            bits = std::bit_cast<quint64>(v);
            return *this;
        }
    };
    // The first push stores this initial top below the real operands. For "2+3" compiled as PushC
    // 2, PushC 3, Add_B: st[0] = 0 and top = 2; then st[1] = 2 and top = 3; Add_B gives top = 5
    // with st back at st[0].
    std::conditional_t<kFast, TopBits, V> top{};
    st -= 1;
    // Set by the operations; checked after each step that can fail, and cleared again after a soft
    // fault.
    EvalError e = EvalError::None;
    const Instr* ip = p.code.data();

    // Dispatch: a table of label addresses where the compiler offers it (each
    // instruction then jumps straight to the next one), a switch elsewhere.
#if defined(__GNUC__)
#define EVALCOMP_DISPATCH() goto* kLabels[int(ip->op)]
    // The order of the labels must follow the numbering of Op exactly; the static_assert checks
    // only the count.
    static const void* const kLabels[] = {
        &&L_End, &&L_PushC, &&L_PushX, &&L_PushY, &&L_PushZ, &&L_PushVar, &&L_PushRnd, &&L_PushDate,
#define X(n, s)                                                                                    \
    &&L_##n##_B, &&L_##n##_C, &&L_##n##_L, &&L_##n##_V, &&L_##n##_X, &&L_##n##_PV_C, &&L_##n##_PX_C,       \
        &&L_##n##_PV_V,
        EVALCOMP_BINARY_OPS(X)
#undef X
#define X(n, s) &&L_F_##n,
        EVALCOMP_FUNCTIONS(X)
#undef X
        &&L_F_RndInt,
#define X(n, outer, inner) &&L_##n##_VC, &&L_##n##_VV,
        EVALCOMP_FUSED_OPS(X)
#undef X
        &&L_End, // Op::Data is never run
    };
    static_assert(std::size(kLabels) == size_t(Op::Data) + 1);
#else
// Without label addresses, every instruction goes back through the switch below.
#define EVALCOMP_DISPATCH() goto dispatch
#endif
// Ordinary instructions advance by one. Fused ones take two code slots: they advance by two
// themselves and report the outer step at the second slot's position.
#define EVALCOMP_NEXT()                                                                            \
    do {                                                                                           \
        ++ip;                                                                                      \
        EVALCOMP_DISPATCH();                                                                       \
    } while (0)
// Fast road: the bulk-read number if finite, else a full readVariable. Over bounds: readBounded. A
// false return carries the abandonment out of run().
#define EVALCOMP_LOADVAR(d, slot)                                                                  \
    V d;                                                                                           \
    if constexpr (kFast) {                                                                         \
        d = vars[slot];                                                                            \
        if (Q_UNLIKELY(!(std::fabs(d) <= kMaxFinite)) && !readVariable(p.vars[slot], ctx, d, res))  \
            return false;                                                                          \
    } else if (!readBounded(p.vars[slot], vars[slot], ctx, d, res, note)) {                        \
        return false;                                                                              \
    }
// Only operations for which binaryCanFail holds test e; the rest go straight on.
#define EVALCOMP_CHECK(n)                                                                          \
    if (binaryCanFail(Bin::n) && Q_UNLIKELY(e != EvalError::None))                                 \
        goto fault;                                                                                \
    EVALCOMP_NEXT();

#if defined(__GNUC__)
    // Starts at the first instruction; from here control moves only through dispatch, fault, or a
    // return.
    EVALCOMP_DISPATCH();
#else
dispatch:
    switch (ip->op) {
    case Op::End: goto L_End;
    case Op::PushC: goto L_PushC;
    case Op::PushX: goto L_PushX;
    case Op::PushY: goto L_PushY;
    case Op::PushZ: goto L_PushZ;
    case Op::PushVar: goto L_PushVar;
    case Op::PushRnd: goto L_PushRnd;
    case Op::PushDate: goto L_PushDate;
#define X(n, s)                                                                                    \
    case Op::n##_B: goto L_##n##_B;                                                                \
    case Op::n##_C: goto L_##n##_C;                                                                \
    case Op::n##_L: goto L_##n##_L;                                                                \
    case Op::n##_V: goto L_##n##_V;                                                                \
    case Op::n##_X: goto L_##n##_X;                                                                \
    case Op::n##_PV_C: goto L_##n##_PV_C;                                                          \
    case Op::n##_PX_C: goto L_##n##_PX_C;                                                          \
    case Op::n##_PV_V: goto L_##n##_PV_V;
        EVALCOMP_BINARY_OPS(X)
#undef X
#define X(n, s) case Op::F_##n: goto L_F_##n;
        EVALCOMP_FUNCTIONS(X)
#undef X
    case Op::F_RndInt: goto L_F_RndInt;
#define X(n, outer, inner)                                                                         \
    case Op::n##_VC: goto L_##n##_VC;                                                              \
    case Op::n##_VV: goto L_##n##_VV;
        EVALCOMP_FUSED_OPS(X)
#undef X
    case Op::Data: goto L_End;
    }
#endif

// Fast road: the top is the figure. Over bounds: finish() decides between a figure and unknown.
L_End:
    if constexpr (kFast) {
        res.value = top;
        return true;
    } else {
        return finish(top, note, ctx, res);
    }
// A push stores the old top one slot up and puts the new value in `top`.
L_PushC:
    *++st = top;
    top = V(ip->c);
    EVALCOMP_NEXT();
L_PushX:
    *++st = top;
    top = V(ctx.x);
    EVALCOMP_NEXT();
L_PushY:
    *++st = top;
    top = V(ctx.y);
    EVALCOMP_NEXT();
L_PushZ:
    *++st = top;
    top = V(ctx.z);
    EVALCOMP_NEXT();
// The variable is read before the push, so a read that abandons returns with the stack untouched.
L_PushVar: {
    EVALCOMP_LOADVAR(d, ip->slot)
    *++st = top;
    top = d;
    EVALCOMP_NEXT();
}
// Each occurrence draws anew; the rerun over bounds draws again, so it sees new random numbers.
L_PushRnd:
    *++st = top;
    top = V(ctx.randomFraction());
    EVALCOMP_NEXT();
// aux selects the part: year, month, day, hour, minute, second or millisecond.
L_PushDate:
    if (!haveDate) {
        readClock(ctx, dateParts);
        haveDate = true;
    }
    *++st = top;
    top = V(double(dateParts[ip->aux]));
    EVALCOMP_NEXT();
// Eight forms per operation. B takes both operands from the stack, C a constant on the right, L a
// constant on the left, V a variable on the right, X x on the right. PV_C, PX_C and PV_V first
// push the old top and then start a new value, with PV_V's second slot carried in c.
#define X(n, s)                                                                                    \
    L_##n##_B:                                                                                     \
    top = bin_##n(*st, top, e);                                                                    \
    --st;                                                                                          \
    EVALCOMP_CHECK(n)                                                                              \
    L_##n##_C:                                                                                     \
    top = bin_##n(top, V(ip->c), e);                                                               \
    EVALCOMP_CHECK(n)                                                                              \
    L_##n##_L:                                                                                     \
    top = bin_##n(V(ip->c), top, e);                                                               \
    EVALCOMP_CHECK(n)                                                                              \
    L_##n##_V : {                                                                                  \
        EVALCOMP_LOADVAR(d, ip->slot)                                                              \
        top = bin_##n(top, d, e);                                                                  \
        EVALCOMP_CHECK(n)                                                                          \
    }                                                                                              \
    L_##n##_X:                                                                                     \
    top = bin_##n(top, V(ctx.x), e);                                                               \
    EVALCOMP_CHECK(n)                                                                              \
    L_##n##_PV_C : {                                                                               \
        EVALCOMP_LOADVAR(d, ip->slot)                                                              \
        *++st = top;                                                                               \
        top = bin_##n(d, V(ip->c), e);                                                             \
        EVALCOMP_CHECK(n)                                                                          \
    }                                                                                              \
    L_##n##_PX_C:                                                                                  \
    *++st = top;                                                                                   \
    top = bin_##n(V(ctx.x), V(ip->c), e);                                                          \
    EVALCOMP_CHECK(n)                                                                              \
    L_##n##_PV_V : {                                                                               \
        EVALCOMP_LOADVAR(l, ip->slot)                                                              \
        EVALCOMP_LOADVAR(r, constantAsSlot(ip->c))                                                 \
        *++st = top;                                                                               \
        top = bin_##n(l, r, e);                                                                    \
        EVALCOMP_CHECK(n)                                                                          \
    }
    // Expands the eight labels for every binary operation, in the order of the label table.
    EVALCOMP_BINARY_OPS(X)
#undef X
#define X(n, s)                                                                                    \
    L_F_##n:                                                                                       \
    top = fn_##n(top, e);                                                                          \
    if (Q_UNLIKELY(e != EvalError::None))                                                          \
        goto fault;                                                                                \
    EVALCOMP_NEXT();
    EVALCOMP_FUNCTIONS(X)
#undef X
    // Fused: the inner step, then the outer one, each checked as the two
    // instructions would check it.
#define X(n, outer, inner)                                                                         \
    L_##n##_VC : {                                                                                 \
        EVALCOMP_LOADVAR(d, ip->slot)                                                              \
        V m = bin_##inner(d, V(ip->c), e);                                                         \
        EVALCOMP_FUSED_TAIL(outer, inner)                                                          \
    }                                                                                              \
    L_##n##_VV : {                                                                                 \
        EVALCOMP_LOADVAR(l, ip->slot)                                                              \
        EVALCOMP_LOADVAR(r, constantAsSlot(ip->c))                                                 \
        V m = bin_##inner(l, r, e);                                                                \
        EVALCOMP_FUSED_TAIL(outer, inner)                                                          \
    }
#define EVALCOMP_FUSED_TAIL(outer, inner)                                                          \
    if (Q_UNLIKELY(e != EvalError::None)) {                                                        \
        if (!fusedFault(res, e, Bin::inner, ip->pos))                                              \
            return false;                                                                          \
        e = EvalError::None;                                                                       \
    }                                                                                              \
    top = bin_##outer(top, m, e);                                                                  \
    if (Q_UNLIKELY(e != EvalError::None) && !fusedFault(res, e, Bin::outer, ip[1].pos))            \
        return false;                                                                              \
    ip += 2;                                                                                       \
    EVALCOMP_DISPATCH();
    EVALCOMP_FUSED_OPS(X)
#undef X
#undef EVALCOMP_FUSED_TAIL

L_F_RndInt: {
    // The argument of "rnd <n>"; over bounds an unknown n gives an unknown result.
    double a;
    if constexpr (kFast) {
        a = top;
    } else {
        if (!top.known()) {
            top = Bounds::any();
            EVALCOMP_NEXT();
        }
        a = top.lo;
    }
    qint64 i;
    // An n outside the integer range abandons with Overflow.
    if (!toInt(a, i)) {
        e = EvalError::Overflow;
        goto fault;
    }
    // The low 32 bits of the integer, taken as signed: "rnd 6" gives 0..5, and any n of 0 or below
    // gives 0.
    const qint32 n = qint32(quint32(quint64(i)));
    top = V(n <= 0 ? 0.0 : double(ctx.randomBelow(quint32(n))));
    EVALCOMP_NEXT();
}

fault:
    // "/" by zero goes on with 0, as it always has; the rest abandon.
    if (e == EvalError::DivisionByZero && isBinaryOp(ip->op) && binaryOf(ip->op) == Bin::Div)
        soft(res, e, ip->pos, failureMessage(e, ip->op));
    else
        return hard(res, e, ip->pos, failureMessage(e, ip->op));
    // Cleared so that the next instruction's check does not see this fault again; top keeps what
    // the division gave.
    e = EvalError::None;
    EVALCOMP_NEXT();
#undef EVALCOMP_DISPATCH
#undef EVALCOMP_NEXT
#undef EVALCOMP_LOADVAR
#undef EVALCOMP_CHECK
}

EvalResult EvaluateExpressionTree(const ExpressionTree& tree, EvalContext& ctx)
{
    // Public entry for a tree evaluated with the x, y and z already in the context.
    return Evaluator::evaluate(tree, ctx);
}

EvalResult detail::evaluateGeneral(const ExpressionTree& tree, EvalContext& ctx)
{
    // Entered from the inline three-argument form after its own short chain refused.
    return Evaluator::evaluate(tree, ctx);
}

EvalResult EvaluateExpressionTree(const ExpressionTree& tree, EvalContext& ctx, double x, double y, double z)
{
    // All three arguments are set before evaluate(), so no value from an earlier call carries
    // over.
    ctx.x = x;
    ctx.y = y;
    ctx.z = z;
    return Evaluator::evaluate(tree, ctx);
}

EvalResult EvaluateExpression(const QString& text, EvalContext& ctx)
{
    // Resets the flag and the arguments, so each call starts clean; the tree is built anew and not
    // kept.
    ctx.LookupErrorFlag = 0;
    ctx.x = ctx.y = ctx.z = 0;
    const ExpressionTree tree = BuildExpressionTree(text, ctx.lookup);
    EvalResult res = EvaluateExpressionTree(tree, ctx);
    // Zero is left as it is. Any other value, including the figure of a formula with unknown
    // inputs, is rounded through its decimal text; a failed conversion keeps the unrounded value.
    if (res.value != 0) {
        // To 15 significant digits, through the general decimal text.
        double v = 0;
        if (kvx::TryStrToFloat(kvx::FloatToStr(res.value), v))
            res.value = v;
    }
    return res;
}

} // namespace evalcomp
