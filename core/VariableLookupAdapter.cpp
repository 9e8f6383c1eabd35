#include "VariableLookupAdapter.h"

#include "Formats.h"
#include "Runtime.h"
#include "ValueKnown.h"
#include "ValueNumbers.h"

#include <limits>

void RuntimeVariableLookup::FindVariableValue(const QString& name, TFind_Val& result)
{
    m_rt.FindVariableValue(name, result);
    if (!result.IsNotNumber)
        return;
    const QString t = result.ValueText.trimmed();
    if (result.VarIndex > 0 && t != ValueText::Bad && t != ValueText::Missing) {
        // The one answer of whether a value is known: a word or an empty
        // value from a source is not; an empty value that nothing feeds
        // reads as 0.
        const ValueKnowledge k = valueknown::judge(m_rt.vars().at(result.VarIndex), result.ValueText);
        if (k.known && k.isNumber && t.isEmpty()) {
            result.ValueText = QStringLiteral("0");
            result.IsNotNumber = false;
            return;
        }
        result.Unknown = !k.known;
    } else {
        result.Unknown = t == ValueText::Bad || t == ValueText::Missing;
    }
    if (result.ValueText == ValueText::Bad)
        m_sawBad = true;
    else
        m_sawMissing = true;
}

bool RuntimeVariableLookup::HasVariable(const QString& name)
{
    if (m_rt.vars().indexOf(name) > 0)
        return true;
    TFind_Val r;
    m_rt.FindVariableValue(name, r);
    return r.VarIndex > 0 || !r.IsNotNumber || !r.ValueText.isEmpty();
}

quint64 RuntimeVariableLookup::Generation() const
{
    return m_rt.vars().generation();
}

namespace {
// Names that the lookup answers before the table (see Runtime::FindVariableValue).
bool isAliasName(const QString& name)
{
    static const QString aliases[] = {
        QStringLiteral("Всегда"), QStringLiteral("всегда"), QStringLiteral("Value"), QStringLiteral("value"),
        QStringLiteral("Текущая_переменная"), QStringLiteral("текущая_переменная"), QStringLiteral("Value_Old"),
        QStringLiteral("value_old"), QStringLiteral("Тек_пер_стар_зн-е"), QStringLiteral("тек_пер_стар_зн-е"),
    };
    for (const QString& a : aliases)
        if (name == a)
            return true;
    return false;
}
} // namespace

qint32 RuntimeVariableLookup::ResolveHandle(const QString& name)
{
    if (isAliasName(name))
        return -1;
    const int i = m_rt.vars().indexOf(name);
    return i > 0 ? i : -1;
}

bool RuntimeVariableLookup::TryReadNumber(qint32 handle, double& value)
{
    const VariableTable& vars = m_rt.vars();
    if (!vars.validIndex(handle))
        return false;
    // "True"/"False" and every text that is no number take the slow road,
    // which also records the input's state.
    return vars.number(handle, value);
}

bool RuntimeVariableLookup::ReadNumbers(quint64 generation, const qint32* handles, int count, double* values)
{
    const VariableTable& vars = m_rt.vars();
    if (generation != vars.generation())
        return false;
    for (int i = 0; i < count; ++i) {
        const qint32 h = handles[i];
        double v = 0;
        values[i] = vars.validIndex(h) && vars.number(h, v) ? v : std::numeric_limits<double>::quiet_NaN();
    }
    return true;
}
