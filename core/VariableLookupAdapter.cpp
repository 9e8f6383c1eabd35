#include "VariableLookupAdapter.h"

#include "Formats.h"
#include "Runtime.h"
#include "ValueNumbers.h"

#include <limits>

namespace {
// Variables whose value a device, a file or a formula gives: an empty value
// or a text that is no number there means the source gave none. The rest
// (constants, set points, flags that scripts set) read an empty value as 0,
// as they always have.
bool fedBySource(quint8 type)
{
    switch (type) {
    case VarType::TextFile:
    case VarType::Dde:
    case VarType::CalcResult:
    case VarType::Formula:
    case VarType::OldPathModbus:
    case VarType::Meter:
    case VarType::Opc:
    case VarType::IniFile:
    case VarType::Dmz:
    case VarType::ModbusDevice:
        return true;
    default:
        return false;
    }
}
} // namespace

void RuntimeVariableLookup::FindVariableValue(const QString& name, TFind_Val& result)
{
    m_rt.FindVariableValue(name, result);
    if (result.IsNotNumber) {
        if (result.ValueText == ValueText::Bad)
            m_sawBad = true;
        else
            m_sawMissing = true;
        const QString t = result.ValueText.trimmed();
        if (t == ValueText::Bad || t == ValueText::Missing) {
            result.Unknown = true;
        } else if (result.VarIndex > 0 && fedBySource(m_rt.vars().at(result.VarIndex).slot)) {
            // "1,5" is 1.5 to the evaluator; anything else that is no
            // number is no value from the source.
            double d;
            result.Unknown = !kvx::TryStrToFloat(QString(t).replace(QLatin1Char(','), QLatin1Char('.')), d);
        }
    }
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
