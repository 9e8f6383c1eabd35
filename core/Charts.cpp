#include "Charts.h"

#include "Runtime.h"

namespace {

template <typename F>
void forEachListed(const Runtime& rt, int windowCount, F f)
{
    const VariableTable& vars = rt.vars();
    for (int w = windowCount - 1; w >= 0; --w)
        for (int i = 1; i <= vars.count(); ++i)
            if (!vars.at(i).Perem.isEmpty())
                f(w, i, vars.at(i).Perem);
}

} // namespace

QStringList FillGraphVariableList(Runtime& rt, int windowCount)
{
    // The names shown stay shown: the engineer's ticks, which the project keeps.
    QSet<QString> shown;
    for (qsizetype k = 1; k < rt.GraphEntries.size(); ++k)
        if (rt.GraphEntries[k].Shown == 1)
            shown.insert(rt.GraphEntries[k].Name);
    QStringList lines;
    rt.GraphEntries = {SPG2{}};
    forEachListed(rt, windowCount, [&](int w, int i, const QString& name) {
        SPG2 e;
        e.WindowNo = w;
        e.VarNo = i;
        e.ListPos = int(lines.size());
        e.Name = name;
        e.Shown = shown.contains(name) ? 1 : 0;
        rt.GraphEntries.append(e);
        lines << name;
    });
    return lines;
}

QStringList TrendVariableNames(const Runtime& rt, int windowCount)
{
    QStringList lines;
    forEachListed(rt, windowCount, [&](int, int, const QString& name) { lines << name; });
    return lines;
}

void SampleGraphValues(Runtime& rt, const QSet<int>& openWindowNumbers)
{
    const VariableTable& vars = rt.vars();
    for (qsizetype k = 1; k < rt.GraphEntries.size(); ++k) {
        SPG2& e = rt.GraphEntries[k];
        if (!openWindowNumbers.contains(e.WindowNo))
            continue;
        // The entry keeps its variable by name: the index only follows it
        // (deleting a variable moves another one into its slot). A variable
        // that is gone leaves the entry without one and without a value.
        e.VarNo = vars.indexOf(e.Name);
        if (!e.VarNo) {
            e.Value = 0;
            continue;
        }
        double value = 0;
        e.Value = Runtime::valueAsNumber(vars.at(e.VarNo).ValueStr, value) ? value : 0;
    }
}

void SetGraphShownFlags(Runtime& rt, const QStringList& lines, const QList<bool>& ticks)
{
    // A name is listed once per window: a tick on any of its lines is the
    // name's tick.
    QHash<QString, bool> tick;
    for (qsizetype i = 0; i < lines.size() && i < ticks.size(); ++i) {
        bool& t = tick[lines[i]];
        t = t || ticks[i];
    }
    for (qsizetype k = 1; k < rt.GraphEntries.size(); ++k) {
        SPG2& e = rt.GraphEntries[k];
        const auto it = tick.constFind(e.Name);
        if (it != tick.constEnd())
            e.Shown = it.value() ? 1 : 0;
    }
}

QList<bool> StoredGraphTicks(const Runtime& rt, const QStringList& lines)
{
    // The table is the engineer's choice as it stands: a name he unticked
    // after the load is not ticked again by the copy the load kept.
    QSet<QString> shown;
    for (qsizetype k = 1; k < rt.GraphEntries.size(); ++k)
        if (rt.GraphEntries[k].Shown == 1)
            shown.insert(rt.GraphEntries[k].Name);
    QList<bool> out;
    for (const QString& l : lines)
        out << shown.contains(l);
    return out;
}
