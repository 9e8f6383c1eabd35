/*
 * Decides whether a variable's value text counts as known. judge applies its tests in a fixed
 * order: the state texts, a plain number, the conversion formula, empty text, "True"/"False", a
 * fed source, a decimal comma, and finally text that is known but no number. shownText turns that
 * answer into the text an output shows.
 */
#include "ValueKnown.h"

#include "Runtime.h"
#include "Tx2.h"
#include "ValueNumbers.h"
#include "ValueTexts.h"

#include <cmath>

namespace valueknown {

bool fedBySource(const Tx2& v)
{
    switch (v.slot) {
    case VarType::TextFile:
    case VarType::Dde:
    case VarType::CalcResult:
    case VarType::Formula:
    case VarType::Dmz:
        return true;
    default:
        // The other types are fed only when isDeviceFedVariable says so.
        return isDeviceFedVariable(v);
    }
}

namespace {

// Whether the change operation converts the variable's value by a formula
// (ChangePipeline::hasConversion).
bool converted(const Tx2& v)
{
    if (v.slot == VarType::Formula || v.RunFormula.isEmpty())
        return false;
    // A setpoint whose formula equals its path does not count as converted.
    return !(v.slot == VarType::SetPoint && v.RunFormula == v.Path);
}

ValueKnowledge unknown(const QString& state, const QString& why)
{
    ValueKnowledge k;
    k.stateText = state;
    k.why = why;
    return k;
}

ValueKnowledge knownNumber(double x)
{
    ValueKnowledge k;
    k.known = true;
    k.isNumber = true;
    k.number = x;
    return k;
}

} // namespace

ValueKnowledge judge(const Tx2& v, const QString& text)
{
    const QString t = text.trimmed();
    if (t == ValueText::Bad)
        return unknown(ValueText::Bad, QStringLiteral("источник ответил с плохим качеством или не ответил"));
    if (t == ValueText::Missing)
        return unknown(ValueText::Missing, QStringLiteral("значение не получено"));
    double x = 0;
    // The untrimmed text is parsed; trimming applies only to the state-text and word checks.
    if (valuenum::parse(text, x) && std::isfinite(x))
        return knownNumber(x);
    const bool fed = fedBySource(v);
    // A variable of type IniFile is exempt from the conversion rule even when it has a formula.
    if (converted(v) && v.slot != VarType::IniFile)
        return unknown(ValueText::Missing, t.isEmpty() ? QStringLiteral("пустое значение: формуле нечего преобразовать")
                                                       : QStringLiteral("не число: «%1»").arg(t));
    if (t.isEmpty()) {
        if (fed)
            return unknown(ValueText::Missing, QStringLiteral("источник не дал значения"));
        // An empty value of a variable that nothing feeds reads as 0. The same empty value of a
        // fed variable is ValueText::Missing.
        return knownNumber(0);
    }
    if (t == QLatin1String("True"))
        return knownNumber(1);
    if (t == QLatin1String("False"))
        return knownNumber(0);
    if (fed)
        return unknown(ValueText::Missing, QStringLiteral("не число: «%1»").arg(t));
    // The engineer's own figure with a decimal comma is read as the
    // evaluator reads it.
    if (t.contains(QLatin1Char(',')) && valuenum::parse(QString(t).replace(QLatin1Char(','), QLatin1Char('.')), x)
        && std::isfinite(x))
        return knownNumber(x);
    // A text of its own (a constant's word): known, and no number.
    ValueKnowledge k;
    k.known = true;
    return k;
}

QString shownText(const ValueKnowledge& k, const QString& text)
{
    if (!k.known)
        return k.stateText;
    // An empty text that was read as a number is shown as "0".
    if (k.isNumber && text.trimmed().isEmpty())
        return QStringLiteral("0");
    return text;
}

} // namespace valueknown
