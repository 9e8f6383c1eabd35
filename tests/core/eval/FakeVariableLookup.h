#pragma once
#include "VariableLookup.h"
#include "platform/Formats.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

// In-memory variable table for evaluator tests. Behaves like the system's
// lookup: "Всегда" gives "1", "Value"/"Value_Old" and their Russian forms give
// the current variable's new and old value, table entries are found by exact
// name, a stored "True"/"False" becomes "1"/"0", and IsNotNumber is set for a
// missing name or a value that does not read as a number.
class FakeVariableLookup : public IVariableLookup {
public:
    QString currentNew, currentOld;
    bool fastPath = false;
    // Names a source feeds: a value there that is no number is not known.
    QSet<QString> fed;
    int findCalls = 0;
    int fastReads = 0;

    void set(const QString& name, const QString& value)
    {
        auto it = m_index.find(name);
        if (it == m_index.end()) {
            m_index.insert(name, m_entries.size());
            m_entries.push_back({name, value});
            ++m_generation;
        } else {
            m_entries[*it].value = value;
        }
    }
    void rename(const QString& from, const QString& to)
    {
        const int i = m_index.value(from, -1);
        if (i < 0)
            return;
        m_index.remove(from);
        m_entries[i].name = to;
        m_index.insert(to, i);
        ++m_generation;
    }
    void remove(const QString& name)
    {
        const int i = m_index.value(name, -1);
        if (i < 0)
            return;
        m_entries.remove(i);
        m_index.clear();
        for (int k = 0; k < m_entries.size(); ++k)
            m_index.insert(m_entries[k].name, k);
        ++m_generation;
    }

    void FindVariableValue(const QString& name, TFind_Val& result) override
    {
        ++findCalls;
        result.ValueText.clear();
        if (name == QStringLiteral("Всегда") || name == QStringLiteral("всегда")) {
            result.ValueText = QStringLiteral("1");
            return;
        }
        if (name == QLatin1String("Value") || name == QLatin1String("value")
            || name == QStringLiteral("Текущая_переменная") || name == QStringLiteral("текущая_переменная")) {
            result.ValueText = currentNew;
            return;
        }
        if (name == QLatin1String("Value_Old") || name == QLatin1String("value_old")
            || name == QStringLiteral("Тек_пер_стар_зн-е") || name == QStringLiteral("тек_пер_стар_зн-е")) {
            result.ValueText = currentOld;
            return;
        }
        const int i = m_index.value(name, -1);
        if (i < 0) {
            result.IsNotNumber = true;
            return;
        }
        QString& v = m_entries[i].value;
        if (v == QLatin1String("True"))
            v = QStringLiteral("1");
        else if (v == QLatin1String("False"))
            v = QStringLiteral("0");
        result.ValueText = v;
        double d;
        result.IsNotNumber = !kvx::TryStrToFloat(v, d);
        result.VarIndex = i + 1;
        result.Unknown = result.IsNotNumber && fed.contains(name);
    }

    quint64 Generation() const override { return fastPath ? m_generation : 0; }
    qint32 ResolveHandle(const QString& name) override { return m_index.value(name, -1); }
    bool TryReadNumber(qint32 handle, double& value) override
    {
        if (handle < 0 || handle >= m_entries.size())
            return false;
        ++fastReads;
        return kvx::TryStrToFloat(m_entries[handle].value, value);
    }

private:
    struct Entry {
        QString name;
        QString value;
    };
    QVector<Entry> m_entries;
    QHash<QString, int> m_index;
    quint64 m_generation = 1;
};
