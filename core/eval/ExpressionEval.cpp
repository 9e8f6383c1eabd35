// Evaluation of a compiled formula.
#include "ExpressionInternal.h"

#include "platform/Formats.h"

#include <QRandomGenerator>

namespace evalcomp {

using namespace detail;

namespace {
constexpr int kInlineStack = 32;
constexpr int kMaxValueDepth = 16;     // variable values read as expressions, one inside the other
constexpr int kNestedBudget = 10000;   // such readings in one top-level evaluation
} // namespace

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
    m_rng = seed;
    m_rngSeeded = true;
}

quint64 EvalContext::nextRandom()
{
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

double EvalContext::randomFraction() { return double(nextRandom() >> 11) * 0x1.0p-53; }

quint32 EvalContext::randomBelow(quint32 n) { return quint32(((nextRandom() >> 32) * quint64(n)) >> 32); }

// --------------------------------------------------------------------- tree

ExpressionTree::ExpressionTree() = default;

bool ExpressionTree::ok() const { return m_prog && m_prog->error == EvalError::None; }
EvalError ExpressionTree::error() const { return m_prog ? m_prog->error : EvalError::Syntax; }
qint32 ExpressionTree::errorPosition() const { return m_prog ? m_prog->errorPos : 0; }
QString ExpressionTree::errorMessage() const
{
    return m_prog ? m_prog->errorMsg : QStringLiteral("Пустое выражение");
}

const QString& ExpressionTree::text() const
{
    static const QString empty;
    return m_prog ? m_prog->text : empty;
}

QStringList ExpressionTree::variableNames() const
{
    QStringList names;
    if (m_prog)
        for (const VarRef& v : m_prog->vars)
            names << v.name;
    return names;
}

bool ExpressionTree::isStale(const IVariableLookup* lookup) const
{
    if (!m_prog)
        return false;
    return m_prog->boundLookup != lookup || (lookup && lookup->Generation() != m_prog->generation);
}

void FreeExpressionTree(ExpressionTree& tree) { tree = ExpressionTree(); }

// ---------------------------------------------------------------- evaluator

class Evaluator {
public:
    // false: the evaluation was abandoned (res holds the failure).
    static bool run(const Program& p, EvalContext& ctx, EvalResult& res);

private:
    static bool readVariable(const VarRef& v, EvalContext& ctx, double& out, EvalResult& res);
    static void soft(EvalResult& res, EvalError kind, qint32 pos, const QString& msg)
    {
        if (res.error == EvalError::None) {
            res.error = kind;
            res.position = pos;
            res.message = msg;
        }
    }
    static bool hard(EvalResult& res, EvalError kind, qint32 pos, const QString& msg)
    {
        res.value = 0;
        res.error = kind;
        res.position = pos;
        res.message = msg;
        return false;
    }
    static double datePart(const QDateTime& now, quint8 part);

public:
    static EvalResult evaluate(const ExpressionTree& tree, EvalContext& ctx)
    {
        EvalResult res;
        if (Q_UNLIKELY(!tree.m_prog)) {
            res.error = EvalError::Syntax;
            res.position = 0;
            res.message = QStringLiteral("Пустое выражение");
            return res;
        }
        if (ctx.m_depth == 0)
            ctx.m_nestedBudget = kNestedBudget;
        run(*tree.m_prog, ctx, res);
        return res;
    }
};

double Evaluator::datePart(const QDateTime& now, quint8 part)
{
    switch (DatePart(part)) {
    case DatePart::Year: return now.date().year();
    case DatePart::Month: return now.date().month();
    case DatePart::Day: return now.date().day();
    case DatePart::Hour: return now.time().hour();
    case DatePart::Min: return now.time().minute();
    case DatePart::Sec: return now.time().second();
    case DatePart::Msec: return now.time().msec();
    }
    return 0;
}

Q_NEVER_INLINE bool Evaluator::readVariable(const VarRef& v, EvalContext& ctx, double& out, EvalResult& res)
{
    out = 0;
    if (!ctx.lookup) {
        ctx.LookupErrorFlag |= 1;
        soft(res, EvalError::UnknownVariable, v.pos, QStringLiteral("Нет переменной ") + v.name);
        return true;
    }
    TFind_Val r;
    ctx.lookup->FindVariableValue(v.name, r);
    if (r.IsNotNumber)
        ctx.LookupErrorFlag |= 1;
    if (r.IsNotNumber && r.VarIndex == 0 && r.ValueText.isEmpty()) {
        soft(res, EvalError::UnknownVariable, v.pos, QStringLiteral("Нет переменной ") + v.name);
        return true;
    }
    QString text = r.ValueText;
    if (text.contains(QLatin1Char(',')))
        text.replace(QLatin1Char(','), QLatin1Char('.'));
    if (kvx::TryStrToFloat(text, out) && std::isfinite(out))
        return true;
    out = 0;
    text = text.trimmed();
    if (text == QLatin1String("True")) {
        out = 1;
        return true;
    }
    if (text == QLatin1String("False"))
        return true;
    if (text.isEmpty() || text == ValueText::Missing || text == ValueText::Bad) {
        soft(res, EvalError::NotANumber, v.pos,
             QStringLiteral("Значение переменной ") + v.name + QStringLiteral(" не число: ") + text);
        return true;
    }

    // The value is itself a formula (or the name of another variable).
    if (ctx.m_depth >= kMaxValueDepth || ctx.m_nestedBudget <= 0)
        return hard(res, EvalError::RecursionTooDeep, v.pos,
                    QStringLiteral("Значения переменных ссылаются друг на друга: ") + v.name);
    --ctx.m_nestedBudget;
    const ExpressionTree inner = BuildExpressionTree(text, ctx.lookup);
    if (!inner.ok()) {
        soft(res, EvalError::NotANumber, v.pos,
             QStringLiteral("Значение переменной ") + v.name + QStringLiteral(" не число: ") + text);
        return true;
    }
    EvalResult nested;
    ++ctx.m_depth;
    const bool completed = run(*inner.m_prog, ctx, nested);
    --ctx.m_depth;
    if (!completed) {
        QString msg = nested.message;
        if (nested.error != EvalError::RecursionTooDeep)
            msg += QStringLiteral(" (в значении переменной ") + v.name + QLatin1Char(')');
        else
            msg = QStringLiteral("Значения переменных ссылаются друг на друга: ") + v.name;
        return hard(res, nested.error, v.pos, msg);
    }
    out = nested.value;
    if (!nested.ok())
        soft(res, EvalError::NotANumber, v.pos,
             QStringLiteral("Значение переменной ") + v.name + QStringLiteral(" не число: ") + text);
    return true;
}

bool Evaluator::run(const Program& p, EvalContext& ctx, EvalResult& res)
{
    if (Q_UNLIKELY(p.error != EvalError::None))
        return hard(res, p.error, p.errorPos, p.errorMsg);

    double inlineStack[kInlineStack];
    std::vector<double> heapStack;
    double* st = inlineStack;
    if (Q_UNLIKELY(p.maxStack > kInlineStack)) {
        heapStack.resize(size_t(p.maxStack));
        st = heapStack.data();
    }
    const bool fast = p.generation != 0 && ctx.lookup == p.boundLookup && !p.vars.empty()
                      && ctx.lookup->Generation() == p.generation;
    QDateTime now;
    bool haveNow = false;

    st -= 1; // st points at the top of the stack
    EvalError e = EvalError::None;
    const Instr* ip = p.code.data();
    for (;; ++ip) {
        switch (ip->op) {
        case Op::End:
            res.value = st[0];
            return true;
        case Op::PushC: *++st = ip->c; continue;
        case Op::PushX: *++st = ctx.x; continue;
        case Op::PushY: *++st = ctx.y; continue;
        case Op::PushZ: *++st = ctx.z; continue;
        case Op::PushVar: {
            const VarRef& v = p.vars[size_t(ip->arg)];
            double d;
            if (fast && v.handle >= 0 && ctx.lookup->TryReadNumber(v.handle, d) && std::isfinite(d)) {
                *++st = d;
                continue;
            }
            if (!readVariable(v, ctx, d, res))
                return false;
            *++st = d;
            continue;
        }
        case Op::PushRnd: *++st = ctx.randomFraction(); continue;
        case Op::PushDate:
            if (!haveNow) {
                now = ctx.clock ? ctx.clock() : QDateTime::currentDateTime();
                haveNow = true;
            }
            *++st = datePart(now, ip->aux);
            continue;
#define X(n, s)                                                                                    \
    case Op::n##_B:                                                                                \
        st[-1] = bin_##n(st[-1], st[0], e);                                                        \
        --st;                                                                                      \
        break;                                                                                     \
    case Op::n##_C: *st = bin_##n(*st, ip->c, e); break;                                           \
    case Op::n##_L: *st = bin_##n(ip->c, *st, e); break;
            EVALCOMP_BINARY_OPS(X)
#undef X
#define X(n, s)                                                                                    \
    case Op::F_##n: *st = fn_##n(*st, e); break;
            EVALCOMP_FUNCTIONS(X)
#undef X
        case Op::F_RndInt: {
            qint64 i;
            if (!toInt(*st, i)) {
                e = EvalError::Overflow;
                break;
            }
            const qint32 n = qint32(quint32(quint64(i)));
            *st = n <= 0 ? 0.0 : double(ctx.randomBelow(quint32(n)));
            break;
        }
        }
        if (Q_UNLIKELY(e != EvalError::None)) {
            // "/" by zero goes on with 0, as it always has; the rest abandon.
            if (e == EvalError::DivisionByZero && isBinaryOp(ip->op) && binaryOf(ip->op) == Bin::Div)
                soft(res, e, ip->arg, failureMessage(e, ip->op));
            else
                return hard(res, e, ip->arg, failureMessage(e, ip->op));
            e = EvalError::None;
        }
    }
}

EvalResult EvaluateExpressionTree(const ExpressionTree& tree, EvalContext& ctx)
{
    return Evaluator::evaluate(tree, ctx);
}

EvalResult EvaluateExpressionTree(const ExpressionTree& tree, EvalContext& ctx, double x)
{
    ctx.x = x;
    ctx.y = 0;
    ctx.z = 0;
    return EvaluateExpressionTree(tree, ctx);
}

EvalResult EvaluateExpressionTree(const ExpressionTree& tree, EvalContext& ctx, double x, double y, double z)
{
    ctx.x = x;
    ctx.y = y;
    ctx.z = z;
    return EvaluateExpressionTree(tree, ctx);
}

EvalResult EvaluateExpression(const QString& text, EvalContext& ctx)
{
    ctx.LookupErrorFlag = 0;
    ctx.x = ctx.y = ctx.z = 0;
    const ExpressionTree tree = BuildExpressionTree(text, ctx.lookup);
    EvalResult res = EvaluateExpressionTree(tree, ctx);
    if (res.value != 0) {
        // To 15 significant digits, through the general decimal text.
        double v = 0;
        if (kvx::TryStrToFloat(kvx::FloatToStr(res.value), v))
            res.value = v;
    }
    return res;
}

} // namespace evalcomp
