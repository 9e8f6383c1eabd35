#pragma once
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class Runtime;

// One graph entry of the main window (fields in record order).
struct SPG2 {
    double Value = 0;       // last sampled value
    qint32 WindowNo = 0;    // scheme window number
    qint32 VarNo = 0;       // 1-based index into the variable table, following Name (0: gone)
    qint32 ListPos = 0;     // line of the graph window's check list (0-based)
    QString Name;           // variable name
    quint8 Shown = 0;       // ticked in the graph window's list
};

// The graph entry table (Runtime::GraphEntries, 1-based). Scheme windows are
// numbered by their position in the main window's child list (0 first).

// Empties the table and makes it again for `windowCount` open windows,
// taken from the last to the first: one entry and one check-list line per
// window and named variable, in table order; a name shown before is shown
// again. Returns the lines.
QStringList FillGraphVariableList(Runtime& rt, int windowCount);
// The names the trend dialog lists: the same lines, the table untouched.
QStringList TrendVariableNames(const Runtime& rt, int windowCount);
// Every entry of a window that is open takes the value of the variable of
// its name (0 when its text is no number) and that variable's index; an
// entry whose variable is gone gets index 0 and value 0.
void SampleGraphValues(Runtime& rt, const QSet<int>& openWindowNumbers);
// Every entry named like a line is shown when any line of its name is
// ticked (a name is listed once per window), else not.
void SetGraphShownFlags(Runtime& rt, const QStringList& lines, const QList<bool>& ticks);
// Ticks for check-list lines: a line is ticked when an entry of that name is
// shown in the table.
QList<bool> StoredGraphTicks(const Runtime& rt, const QStringList& lines);
