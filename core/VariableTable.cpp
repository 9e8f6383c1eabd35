/*
 * Keeps the variable entries and their side data (previous value, last known value, cached number)
 * in four parallel vectors indexed 1..count, with slot 0 unused. A name-to-index hash is built
 * lazily. add updates the hash directly, while remove and rename only mark it dirty so that the
 * next indexOf rebuilds it. Every structural change bumps the generation, and readNumber refills
 * the number cache that the inline number() checks first.
 */
#include "VariableTable.h"

#include "ValueNumbers.h"

#include <QCoreApplication>

// Slot 0 of each vector is a placeholder, so index i addresses entry i directly.
VariableTable::VariableTable()
{
    m_vars.resize(1);
    m_prev.resize(1);
    m_lastKnown.resize(1);
    m_numbers.resize(1);
}

// Parses ValueStr and stores the result in the cache slot; a text that is no number stores 0 and
// false.
bool VariableTable::readNumber(int i, double& value) const
{
    NumberSlot& s = m_numbers[static_cast<size_t>(i)];
    const QString& t = m_vars[static_cast<size_t>(i)].ValueStr;
    double v = 0;
    s.isNumber = valuenum::parse(t, v);
    s.value = s.isNumber ? v : 0;
    // A text without shared data (a literal, raw data) is read every time.
    if (t.data_ptr().isMutable())
        s.text = t;
    else
        s.text = QString();
    value = v;
    return s.isNumber;
}

// Only the length is checked, so an empty name passes.
QString VariableTable::checkName(const QString& name)
{
    // Text, slot and set-point labels are variables without a name; no
    // lookup ever finds them (indexOf of an empty name is 0).
    if (name.size() > MaxNameLength)
        return QStringLiteral("Имя переменной длиннее %1 символов: %2...").arg(MaxNameLength).arg(name.left(40));
    return QString();
}

int VariableTable::add(const Tx2& var, QString* error)
{
    if (isFull()) {
        if (error)
            *error = QStringLiteral("Таблица переменных заполнена (%1 переменных): переменная %2 не добавлена")
                         .arg(Capacity)
                         .arg(var.Perem);
        return 0;
    }
    QString problem = checkName(var.Perem);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return 0;
    }
    ++m_count;
    ++m_generation;
    const size_t i = static_cast<size_t>(m_count);
    if (m_vars.size() <= i) {
        m_vars.resize(i + 1);
        m_prev.resize(i + 1);
        m_lastKnown.resize(i + 1);
        m_numbers.resize(i + 1);
    }
    m_vars[i] = var;
    m_prev[i].clear();
    m_lastKnown[i].clear();
    // A name already in the hash keeps its earlier, lower index, so lookups still find the first
    // entry; while the hash is dirty it is rebuilt on the next lookup anyway.
    if (!m_indexDirty && !m_index.contains(var.Perem))
        m_index.insert(var.Perem, m_count);
    return m_count;
}

void VariableTable::remove(int i)
{
    if (!validIndex(i))
        return;
    // Moving the last entry into slot i keeps indices 1..count dense but changes the moved entry's
    // index, hence the generation bump and the dirty index.
    if (i != m_count) {
        m_vars[static_cast<size_t>(i)] = std::move(m_vars[static_cast<size_t>(m_count)]);
        m_prev[static_cast<size_t>(i)] = std::move(m_prev[static_cast<size_t>(m_count)]);
        m_lastKnown[static_cast<size_t>(i)] = std::move(m_lastKnown[static_cast<size_t>(m_count)]);
        m_numbers[static_cast<size_t>(i)] = std::move(m_numbers[static_cast<size_t>(m_count)]);
    }
    // The vacated last slot is reset so it holds no stale text or cached number.
    m_vars[static_cast<size_t>(m_count)] = Tx2();
    m_prev[static_cast<size_t>(m_count)].clear();
    m_lastKnown[static_cast<size_t>(m_count)].clear();
    m_numbers[static_cast<size_t>(m_count)] = NumberSlot();
    --m_count;
    ++m_generation;
    m_indexDirty = true;
}

void VariableTable::rename(int i, const QString& name)
{
    if (!validIndex(i))
        return;
    m_vars[static_cast<size_t>(i)].Perem = name;
    ++m_generation;
    m_indexDirty = true;
}

void VariableTable::rebuildIndex() const
{
    m_index.clear();
    m_index.reserve(m_count);
    // Walking from the highest index down lets lower indices overwrite higher ones, so each name
    // maps to its first entry.
    for (int i = m_count; i >= 1; --i)
        m_index.insert(m_vars[static_cast<size_t>(i)].Perem, i);
    m_indexDirty = false;
}

int VariableTable::indexOf(const QString& name) const
{
    if (name.isEmpty())
        return 0;
    if (m_indexDirty)
        rebuildIndex();
    auto it = m_index.constFind(name);
    if (it == m_index.constEnd())
        return 0;
    const int i = it.value();
    // The i <= m_count test rejects a hash entry that points past the current count.
    if (i <= m_count && m_vars[static_cast<size_t>(i)].Perem == name)
        return i;
    // A name was changed in place rather than through rename(): rebuild once.
    rebuildIndex();
    auto again = m_index.constFind(name);
    return again != m_index.constEnd() ? again.value() : 0;
}

void VariableTable::clear()
{
    // One placeholder slot is kept; the empty hash matches the empty table, so the index is clean.
    m_vars.assign(1, Tx2());
    m_prev.assign(1, QString());
    m_lastKnown.assign(1, QString());
    m_numbers.assign(1, NumberSlot());
    m_count = 0;
    ++m_generation;
    m_index.clear();
    m_indexDirty = false;
}
