#include "OperatorCommands.h"
#include "ValueTexts.h"

#include "Expression.h"
#include "Runtime.h"
#include "VariableLookupAdapter.h"

#include <cmath>
#include <exception>

namespace {

// What one evaluation left behind: the result, the context's lookup flag, and whether the lookup
// met a missing or a bad-quality input.
struct Evaluation {
    evalcomp::EvalResult result;
    qint32 lookupFlag = 0;
    bool sawMissing = false;
    bool sawBad = false;
};

Evaluation evaluate(Runtime& rt, const QString& text, double x, bool oneShot)
{
    Evaluation e;
    RuntimeVariableLookup lookup(rt);
    evalcomp::EvalContext ctx(&lookup);
    // Cleared so that the missing and bad marks describe this evaluation only.
    lookup.resetInputState();
    try {
        if (oneShot) {
            e.result = evalcomp::EvaluateExpression(text, ctx);
        } else {
            // Prepared anew each time: a value text shows a change, not a scan.
            const evalcomp::ExpressionTree tree = evalcomp::BuildExpressionTree(text, &lookup);
            ctx.LookupErrorFlag = 0;
            e.result = evalcomp::EvaluateExpressionTree(tree, ctx, x);
        }
    } catch (const std::exception& ex) {
        e.result.error = evalcomp::EvalError::Domain;
        e.result.message = QString::fromUtf8(ex.what());
    } catch (...) {
        e.result.error = evalcomp::EvalError::Domain;
    }
    e.lookupFlag = ctx.LookupErrorFlag;
    e.sawMissing = lookup.sawMissingInput();
    e.sawBad = lookup.sawBadInput();
    // Or-ed in, so Runtime::LookupErrorFlag keeps earlier flags; both callers zero it first.
    rt.LookupErrorFlag |= ctx.LookupErrorFlag;
    return e;
}

} // namespace

InterlockCheck CheckInterlock(Runtime& rt, const QString& expression)
{
    InterlockCheck c;
    if (expression.trimmed().isEmpty())
        return c;
    rt.LookupErrorFlag = 0;
    const Evaluation e = evaluate(rt, expression, 0, true);
    c.value = e.result.value;
    if (e.sawBad && !e.sawMissing && (e.lookupFlag != 0 || !e.result.ok())) {
        c.verdict = InterlockCheck::Unverifiable;
        c.reason = QStringLiteral("Сигналы блокировки недостоверны (??" ")");
    } else if (e.sawMissing || e.lookupFlag != 0 || e.result.error == evalcomp::EvalError::UnknownVariable
               || e.result.error == evalcomp::EvalError::NotANumber) {
        c.verdict = InterlockCheck::Unverifiable;
        c.reason = QStringLiteral("Нет значений сигналов блокировки (???" ")");
    } else if (!e.result.ok() || !std::isfinite(e.result.value)) {
        QString why = e.result.message;
        if (why.isEmpty())
            why = evalcomp::errorKindText(e.result.ok() ? evalcomp::EvalError::Overflow : e.result.error);
        c.verdict = InterlockCheck::Unverifiable;
        c.reason = QStringLiteral("Блокировка не вычисляется: ") + why;
    } else if (e.result.value == 1) {
        c.verdict = InterlockCheck::Interlocked;
    }
    return c;
}

QString GetRusName(const Runtime& rt, const QString& name)
{
    const int i = rt.vars().indexOf(name);
    // The table counts from 1, so index 0 means no variable has the name.
    return i ? rt.vars().at(i).Rus_name : QString();
}

ElementFormulaResult EvaluateElementFormula(Runtime& rt, const QString& formula, double x)
{
    ElementFormulaResult r;
    rt.LookupErrorFlag = 0;
    const Evaluation e = evaluate(rt, formula, x, false);
    // A value comes back only when the evaluation succeeded, no lookup failed and the number is
    // finite.
    if (e.result.ok() && e.lookupFlag == 0 && std::isfinite(e.result.value)) {
        r.ok = true;
        r.value = e.result.value;
        return r;
    }
    r.stateText = (e.sawBad && !e.sawMissing) ? ValueText::Bad : ValueText::Missing;
    return r;
}
