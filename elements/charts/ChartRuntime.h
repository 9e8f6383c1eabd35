#pragma once
#include "ChartElements.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

class ScriptEngine;

// Trend chart elements in run mode and the script procedures on charts.
namespace elements {

// Evaluates an expression; false when it could not be (a missing or bad
// variable included): the sample is then a gap.
using ChartEvaluator = std::function<bool(const QString& expression, double& value)>;

// Run-mode start of the trend chart elements among `components`: each
// ticker set up and started, the time axis 0 .. DinaGrafika, every series'
// after-add notification connected. `tick` is what a ticker runs.
void StartChartTimers(const QList<QObject*>& components, const std::function<void(TChartTimer&)>& tick);
void StopChartTimers(const QList<QObject*>& components);

// The ticker interval for a requested sampling interval: as requested at
// or below 1000 ms and from 60000 ms on, else whole seconds.
int ChartTickerInterval(int requested);

// One tick at local time `now`: the seconds since the last tick that pass
// the Period_Type / Period_Val gate each add one point per series (a
// Period_Val below 1 counts as 1); no second is sampled twice.
void ChartTimerTick(TChartTimer& chart, const QDateTime& now, const ChartEvaluator& evaluate);
// After point `index` was added to a series of `chart`: the time axis
// slides to show the last DinaGrafika points; past MaxCount the series
// starts again empty.
void ChartAfterAdd(TChartTimer& chart, kvx::ChartSeries& series, int index);

// Adds span × percent / 100 to both ends of an axis.
void ScrollAxisPercent(kvx::Chart& chart, kvx::ChartAxis axis, double percent);

// "Del0": in every series the whole point at the position of its smallest
// X (rounded); nothing for a position outside the series.
void DeleteFirstPoints(kvx::Chart& chart);

// The day folder of value files (::ValueDayFolder), made when missing.
QString ValueDayFolder(const QString& programFolder, const QDate& day, bool create);

struct ChartProcedureContext {
    // The component of a name that is a TChart or descendant, found by the
    // one rule every script procedure finds components by; nullptr: none.
    std::function<QObject*(const QString& name)> findChart;
    ChartEvaluator evaluate;
    std::function<QDateTime()> clock;      // local time; empty: the system clock
    std::function<QString()> programFolder; // empty: the program's folder
};

// The chart procedures of the script language.
void InstallChartProcedures(ScriptEngine& engine, const ChartProcedureContext& context);

} // namespace elements
