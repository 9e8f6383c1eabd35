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
    // The last value of entry i that the change operation passed on as
    // known (not "??", "???" or empty), kept for journalled variables; empty
    // before the first. A value that comes back from an unknown one is
    // journalled as a change against it. It lives with the entry (run
    // restarts keep it); a new entry starts without one.
    QString& lastKnownValue(int i) { Q_ASSERT(validIndex(i)); return m_lastKnown[static_cast<size_t>(i)]; }

    // Appends a variable. Returns its index, or 0 with a message when the
    // table is full or the name is too long. A label variable may have no
    // name; lookups never match an empty name.
    int add(const Tx2& var, QString* error = nullptr);
    // Removes entry i: the last entry moves into the freed slot.
    void remove(int i);
    // Renames entry i, keeping the name index right.
    void rename(int i, const QString& name);
    // Index of the first entry with exactly this name, 0 when none or empty.
    int indexOf(const QString& name) const;

    static QString checkName(const QString& name); // empty when the name is acceptable

    // Empties the table (only for tests and the whole-system reload).
    void clear();

    // Changes whenever entries are added, removed or renamed, so that
    // prepared formulas know when their resolved names may be stale.
    quint64 generation() const { return m_generation; }

    // The number that entry i's value text reads as (valuenum::parse);
    // false when the text is no number. The number is kept beside the text it
    // was read from, holding a share of that text: ValueStr can only change
    // by becoming another text (a share is never written in place), so the
    // kept number is taken only while ValueStr still is that same text.
    bool number(int i, double& value) const
    {
        Q_ASSERT(validIndex(i));
        const NumberSlot& s = m_numbers[static_cast<size_t>(i)];
        const QString& t = m_vars[static_cast<size_t>(i)].ValueStr;
        if (Q_LIKELY(t.data_ptr().isSharedWith(s.text.data_ptr()) && t.constData() == s.text.constData()
                     && t.size() == s.text.size())) {
            value = s.value;
            return s.isNumber;
        }
        return readNumber(i, value);
    }

    // Memory hint for a walk that will soon read entry i's number.
    void prefetchNumber(int i) const
    {
        if (validIndex(i)) {
            __builtin_prefetch(&m_vars[static_cast<size_t>(i)].ValueStr);
            __builtin_prefetch(&m_numbers[static_cast<size_t>(i)]);
        }
    }

private:
    struct NumberSlot {
        QString text; // a share of the value text that `value` was read from
        double value = 0;
        bool isNumber = false;
    };
    bool readNumber(int i, double& value) const;
    void rebuildIndex() const;
    std::vector<Tx2> m_vars;       // [0] unused, 1-based
    std::vector<QString> m_prev;
    std::vector<QString> m_lastKnown;
    mutable std::vector<NumberSlot> m_numbers;
    int m_count = 0;
    quint64 m_generation = 1;
    mutable QHash<QString, int> m_index;
    mutable bool m_indexDirty = false;
};
