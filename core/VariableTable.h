#pragma once
#include "Tx2.h"

#include <QHash>
#include <QString>
#include <vector>

// The run-time database of process variables: entries 1..count() in the order
// of creation, with the value text that change detection last accepted for
// each entry beside it. A lookup by name takes the first entry in index order.
class VariableTable {
public:
    static constexpr int Capacity = 12600;
    static constexpr int MaxNameLength = 255;

    VariableTable();

    int count() const { return m_count; }            // VariableCount
    bool isFull() const { return m_count >= Capacity; }
    bool validIndex(int i) const { return i >= 1 && i <= m_count; }

    // 1-based; inline, the scan reads every entry several times per tick.
    Tx2& at(int i) { Q_ASSERT(validIndex(i)); return m_vars[static_cast<size_t>(i)]; }
    const Tx2& at(int i) const { Q_ASSERT(validIndex(i)); return m_vars[static_cast<size_t>(i)]; }
    // PrevValues[i]
    QString& prevValue(int i) { Q_ASSERT(validIndex(i)); return m_prev[static_cast<size_t>(i)]; }
    const QString& prevValue(int i) const { Q_ASSERT(validIndex(i)); return m_prev[static_cast<size_t>(i)]; }

    // Appends a variable. Returns its index, or 0 with a message when the
    // table is full or the name is empty or too long.
    int add(const Tx2& var, QString* error = nullptr);
    // Removes entry i: the last entry moves into the freed slot.
    void remove(int i);
    // Renames entry i, keeping the name index right.
    void rename(int i, const QString& name);
    // Index of the first entry with exactly this name, 0 when none.
    int indexOf(const QString& name) const;

    static QString checkName(const QString& name); // empty when the name is acceptable

    // Empties the table (only for tests and the whole-system reload).
    void clear();

    // Changes whenever entries are added, removed or renamed, so that
    // prepared formulas know when their resolved names may be stale.
    quint64 generation() const { return m_generation; }

private:
    void rebuildIndex() const;
    std::vector<Tx2> m_vars;       // [0] unused, 1-based
    std::vector<QString> m_prev;
    int m_count = 0;
    quint64 m_generation = 1;
    mutable QHash<QString, int> m_index;
    mutable bool m_indexDirty = false;
};
