/*
 * Checks how Runtime keeps its graph entries, the trend-variable dialog, the TGrafik plot window
 * and the TChartTimer trend element. FillGraphVariableList builds GraphEntries and the list lines.
 * SampleGraphValues refreshes the values of the open windows. SetGraphShownFlags and
 * StoredGraphTicks map list ticks to and from the Shown flags. TGrafik takes its lines and ticks
 * through setVariableList and plots one scan per PlotScan call, while each TChartTimer case starts
 * its timer, stops the ticker at once and calls elements::ChartTimerTick by hand with fixed times,
 * so points and labels depend only on the given seconds.
 */
#include <Chart.h>
#include <Charts.h>
#include <Dialogs.h>
#include <GraphWindow.h>
#include <Runtime.h>

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <cmath>

namespace {

// Adds a variable with the given name and value text and returns what vars().add returns. The
// tests below address variables by their 1-based order of adding, so at(3) is the third one added.
int addVar(Runtime& rt, const QString& name, const QString& value)
{
    Tx2 v;
    v.Perem = name;
    v.ValueStr = value;
    return rt.vars().add(v);
}

} // namespace

TEST(GraphEntries, ListedOncePerWindowAndSampledFromTheirOwnVariable)
{
    Runtime rt;
    addVar(rt, QStringLiteral("A"), QStringLiteral("1.5"));
    addVar(rt, QString(), QStringLiteral("9"));
    addVar(rt, QStringLiteral("B"), QStringLiteral("???"));
    // The unnamed variable is left out, so two names in two windows give four lines. The checks
    // use entries 1 to 4 of the five.
    const QStringList lines = FillGraphVariableList(rt, 2);
    EXPECT_EQ(lines, (QStringList{"A", "B", "A", "B"}));
    ASSERT_EQ(rt.GraphEntries.size(), 5);
    // Windows from the last to the first.
    EXPECT_EQ(rt.GraphEntries[1].WindowNo, 1);
    EXPECT_EQ(rt.GraphEntries[3].WindowNo, 0);
    // Entry 4 is B in window 0. Its VarNo is 3 because B was the third variable added, and its
    // ListPos is 3 because it is the fourth line, index 3.
    EXPECT_EQ(rt.GraphEntries[4].VarNo, 3);
    EXPECT_EQ(rt.GraphEntries[4].ListPos, 3);
    // TrendVariableNames gives the same lines for the same window count.
    EXPECT_EQ(TrendVariableNames(rt, 2), lines);

    // An entry of a closed window stays as it was; one whose variable is
    // gone keeps its name and has no variable and no value.
    rt.GraphEntries[2].Value = 7;
    // Variable 99 does not exist, so sampling must clear this entry's VarNo and Value but keep its
    // Name.
    SPG2 stale;
    stale.WindowNo = 0;
    stale.VarNo = 99;
    stale.Value = 4;
    stale.Name = QStringLiteral("old");
    rt.GraphEntries.append(stale);
    // B's text is no longer a number, so its sampled value becomes 0.
    rt.vars().at(3).ValueStr = QStringLiteral("abc");
    // Only window 0 is passed as open. Entries 3 and 4 and the stale entry are sampled, while
    // entry 2 of window 1 keeps the 7 set above.
    SampleGraphValues(rt, {0});
    EXPECT_DOUBLE_EQ(rt.GraphEntries[3].Value, 1.5);
    EXPECT_DOUBLE_EQ(rt.GraphEntries[4].Value, 0); // no number
    EXPECT_DOUBLE_EQ(rt.GraphEntries[2].Value, 7);  // window 1 is not open
    EXPECT_DOUBLE_EQ(rt.GraphEntries[5].Value, 0);
    EXPECT_EQ(rt.GraphEntries[5].VarNo, 0);
    EXPECT_EQ(rt.GraphEntries[5].Name, QStringLiteral("old"));

    // Ticks match names by position, so A is ticked and B is not. StoredGraphTicks then reads the
    // flags back per name, and C, which has no entry, reads as unticked.
    SetGraphShownFlags(rt, {"A", "B"}, {true, false});
    EXPECT_EQ(rt.GraphEntries[1].Shown, 1);
    EXPECT_EQ(rt.GraphEntries[2].Shown, 0);
    EXPECT_EQ(StoredGraphTicks(rt, {"B", "A", "C"}), (QList<bool>{false, true, false}));
    // The list made again keeps the names shown (the engineer's ticks, as
    // a project keeps them), and a name unticked since the load stays so.
    rt.GraphEntries2 = rt.GraphEntries;
    rt.GraphEntries2[2].Shown = 1; // B ticked at the load, unticked since
    EXPECT_EQ(FillGraphVariableList(rt, 2), lines);
    // After the refill, A is shown in both windows (entries 1 and 3) and B in neither (entries 2
    // and 4).
    for (int k : {1, 3})
        EXPECT_EQ(rt.GraphEntries[k].Shown, 1) << k;
    for (int k : {2, 4})
        EXPECT_EQ(rt.GraphEntries[k].Shown, 0) << k;
    EXPECT_EQ(StoredGraphTicks(rt, lines), (QList<bool>{true, false, true, false}));

    // A name is listed once per window: a tick on any of its lines is the
    // name's tick, for every entry of the name.
    struct Row {
        QList<bool> ticks; // of the lines A, B, A, B
        quint8 a, b;
    };
    // Ticking only the first A line, or only the second A line, shows A in every window. Ticking
    // both B lines shows only B, and no ticks clear both names.
    for (const Row& r : {Row{{true, false, false, false}, 1, 0}, Row{{false, false, true, false}, 1, 0},
                         Row{{false, true, false, true}, 0, 1}, Row{{false, false, false, false}, 0, 0}}) {
        SetGraphShownFlags(rt, lines, r.ticks);
        for (int k : {1, 3})
            EXPECT_EQ(rt.GraphEntries[k].Shown, r.a) << k;
        for (int k : {2, 4})
            EXPECT_EQ(rt.GraphEntries[k].Shown, r.b) << k;
    }
}

TEST(GraphEntries, TrendDialogSetsTheShownFlagOfTheTickedOnly)
{
    Runtime rt;
    for (const char* n : {"A", "B", "C"})
        addVar(rt, QString::fromLatin1(n), QStringLiteral("1"));
    // With one window, entries 1 to 3 are A, B and C.
    FillGraphVariableList(rt, 1);
    rt.GraphEntries[3].Shown = 1; // C, unticked below
    kvx::ScopedDialogs d;
    QString caption;
    // The queued answer gets the dialog, finds the list named CheckBox2, ticks A and B, leaves C
    // unticked and accepts.
    d.fake.dialogAnswers << [&](QDialog& dlg) {
        caption = dlg.windowTitle();
        auto* list = dlg.findChild<QListWidget*>(QStringLiteral("CheckBox2"));
        list->item(0)->setCheckState(Qt::Checked);
        list->item(1)->setCheckState(Qt::Checked);
        return int(QDialog::Accepted);
    };
    // Accepting returns true and writes the ticks into Shown, so C's earlier 1 becomes 0.
    EXPECT_TRUE(ShowTrendVariables(rt, 1));
    EXPECT_EQ(caption, QStringLiteral("Свойства тренда"));
    EXPECT_EQ(rt.GraphEntries[1].Shown, 1);
    EXPECT_EQ(rt.GraphEntries[2].Shown, 1);
    EXPECT_EQ(rt.GraphEntries[3].Shown, 0);
    // Cancel changes nothing.
    d.fake.dialogAnswers << [](QDialog&) { return int(QDialog::Rejected); };
    // Rejecting returns false and leaves A's flag as it was.
    EXPECT_FALSE(ShowTrendVariables(rt, 1));
    EXPECT_EQ(rt.GraphEntries[1].Shown, 1);
}

TEST(GraphWindow, HidesButNeverClosesAndPlotsTheFirstElevenTicked)
{
    Runtime rt;
    for (int i = 1; i <= 12; ++i)
        addVar(rt, QStringLiteral("V%1").arg(i), QString::number(i * 10));
    // V2's text is not a number, so series 1 gets a gap where the other series get values.
    rt.vars().at(2).ValueStr = QStringLiteral("??");
    TGrafik g(rt);
    EXPECT_EQ(g.windowTitle(), QStringLiteral("График изменения значений переменных во времени"));
    g.show();
    // A close event sent to the shown window comes back not accepted, and the window stays
    // visible. Only Button1 hides it.
    QCloseEvent close;
    QCoreApplication::sendEvent(&g, &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(g.isVisible());
    g.Button1->click();
    EXPECT_FALSE(g.isVisible());

    // The first call sets the lines for one window, and the second ticks all twelve.
    g.setVariableList(FillGraphVariableList(rt, 1));
    QList<bool> ticks(12, true);
    g.setVariableList(g.listLines(), ticks);
    // Window 0 is sampled so the entries hold the variable values that are plotted below.
    SampleGraphValues(rt, {0});
    const QDateTime t0(QDate(2026, 3, 1), QTime(10, 0, 0));
    // There are MaxPoints + 5 scans one second apart. Each series keeps only MaxPoints points, and
    // its last x equals MaxPoints + 4, the seconds of the last scan after t0.
    for (int k = 0; k < TGrafik::MaxPoints + 5; ++k)
        g.PlotScan(t0.addSecs(k));
    // Series k carries the name V(k+1). The checks of series 10 show that V11 is the last one
    // plotted, so V12 gets no series even though it is ticked.
    for (int k = 0; k < TGrafik::SeriesCount; ++k) {
        const kvx::ChartSeries* s = g.Chart1->series(k);
        EXPECT_EQ(s->title(), QStringLiteral("V%1").arg(k + 1));
        EXPECT_EQ(s->count(), TGrafik::MaxPoints);
        EXPECT_DOUBLE_EQ(s->x(s->count() - 1), TGrafik::MaxPoints + 4);
    }
    EXPECT_DOUBLE_EQ(g.Chart1->series(0)->y(0), 10);
    EXPECT_TRUE(g.Chart1->series(1)->isGap(0)); // "??" is no value
    EXPECT_DOUBLE_EQ(g.Chart1->series(10)->y(0), 110);

    // Unticking the first moves every variable up one series.
    QList<bool> fewer = g.listTicks();
    fewer[0] = false;
    g.setVariableList(g.listLines(), fewer);
    // After one more scan, series 0 holds V2 with only that single new point.
    g.PlotScan(t0);
    EXPECT_EQ(g.Chart1->series(0)->title(), QStringLiteral("V2"));
    EXPECT_EQ(g.Chart1->series(0)->count(), 1);
    EXPECT_EQ(g.Chart1->series(10)->title(), QStringLiteral("V12"));
    g.ClearSeriesTitles();
    EXPECT_TRUE(g.Chart1->series(0)->title().isEmpty());

    g.tickNames({QStringLiteral("V1")});
    EXPECT_TRUE(g.listTicks()[0]);
}

// ---- trend chart element ticks ------------------------------------------------

#include <ChartElements.h>
#include <ChartRuntime.h>

namespace {

// One sampling case holds the timer settings, the times at which ChartTimerTick is called, the
// ticker interval expected after the start, and which of those times give points and labels.
struct TickCase {
    const char* what;
    int interval;            // requested sampling interval
    // Period type 0 gates by seconds, 1 by minutes and 2 by hours, and type 7 samples on every
    // tick. A period value of 0 acts as 1.
    int periodType, periodVal;
    TChartTimer::TMask mask;
    // Label divider in the mask's unit: with MsSecs and 5, only seconds divisible by 5 get a
    // label.
    int delitel;
    QList<int> tickSeconds;  // seconds after 10:00:00 at which the ticker fires
    // Requested intervals of 1000 and 5000 ms both end as a 1000 ms ticker, while 500 and 120000
    // are kept.
    int expectedInterval;
    QList<int> sampledSeconds;   // seconds whose points were added (first series)
    QList<int> labelledSeconds;  // of those, the ones with a label
};

} // namespace

TEST(TrendChartTicks, GatesLabelsAndDrift)
{
    // With ticks at 0, 1 and 3, the missed second 2 is taken late, which gives four points. With
    // period 5 and ticks at 3, 4 and 6, only second 5 is taken, at the tick of 6. A repeated tick
    // at 0 adds no second point at 1000 ms, but the 500 ms case does add two at 0.
    const TickCase cases[] = {
        {"every second", 1000, 0, 1, TChartTimer::MsSecs, 0, {0, 1, 2}, 1000, {0, 1, 2}, {0, 1, 2}},
        {"5000 ms ticks each second, samples at 0 and 5", 5000, 0, 5, TChartTimer::MsSecs, 0,
         {0, 1, 2, 3, 4, 5, 6}, 1000, {0, 5}, {0, 5}},
        {"500 ms ticks keep their interval", 500, 0, 1, TChartTimer::MsSecs, 0, {0, 0, 1}, 500, {0, 0, 1}, {0, 0, 1}},
        {"120000 ms ticks keep theirs", 120000, 0, 1, TChartTimer::MsSecs, 0, {0, 120}, 120000, {0, 120}, {0, 120}},
        {"Period_Val 0 counts as 1", 1000, 0, 0, TChartTimer::MsSecs, 0, {0, 1}, 1000, {0, 1}, {0, 1}},
        {"minutes: second 0 of minutes 0, 5, ...", 1000, 1, 5, TChartTimer::MsSecs, 0,
         {0, 1, 60, 300, 301}, 1000, {0, 300}, {0, 300}},
        {"hours", 1000, 2, 1, TChartTimer::MsSecs, 0, {0, 1, 3600}, 1000, {0, 3600}, {0, 3600}},
        {"other types sample every tick", 1000, 7, 0, TChartTimer::MsSecs, 0, {0, 0, 3}, 1000, {0, 0, 3}, {0, 0, 3}},
        {"a second skipped by drift is taken late", 1000, 0, 1, TChartTimer::MsSecs, 0, {0, 1, 3}, 1000,
         {0, 1, 2, 3}, {0, 1, 2, 3}},
        {"a qualifying second skipped by drift", 1000, 0, 5, TChartTimer::MsSecs, 0, {3, 4, 6}, 1000, {5}, {5}},
        {"a second is never sampled twice", 1000, 0, 1, TChartTimer::MsSecs, 0, {0, 0, 1}, 1000, {0, 1}, {0, 1}},
        {"seconds labelled by 5", 1000, 0, 1, TChartTimer::MsSecs, 5, {4, 5, 6, 10}, 1000, {4, 5, 6, 10}, {5, 10}},
        {"minutes by 5: the first point of the minute", 1000, 0, 1, TChartTimer::MsMinutes, 5,
         {299, 300, 301, 360, 600}, 1000, {299, 300, 301, 360, 600}, {300, 600}},
        {"hours by 2", 1000, 0, 1, TChartTimer::MsHour, 2, {0, 3600, 7200}, 1000, {0, 3600, 7200}, {0, 7200}},
    };
    const QDateTime base(QDate(2026, 3, 1), QTime(10, 0, 0));
    for (const TickCase& tc : cases) {
        SCOPED_TRACE(tc.what);
        TChartTimer c;
        c.SetInterval(tc.interval);
        c.setPeriod_Type(tc.periodType);
        c.setPeriod_Val(tc.periodVal);
        c.setMask(tc.mask);
        c.setDelitel(tc.delitel);
        c.setDinaGrafika(1000);
        c.setTimeFormat(QStringLiteral("hh:nn:ss"));
        c.AddSeries(kvx::SeriesStyle::Line);
        c.AddSeries(kvx::SeriesStyle::Line);
        // Series 0 reads A, which the evaluator below accepts, and series 1 reads Missing, which
        // it rejects.
        c.setPeremens({QStringLiteral("A"), QStringLiteral("Missing")});
        elements::StartChartTimers({&c}, [](TChartTimer&) {});
        // The ticker is stopped right after the start so that only the ticks made by hand below
        // add points.
        c.ticker()->stop();
        EXPECT_EQ(c.ticker()->interval(), tc.expectedInterval);
        QList<int> sampled;
        // Sets 42 in every case but reports success only for A, so series 1 gets a gap at each
        // sample.
        const elements::ChartEvaluator eval = [&](const QString& e, double& v) {
            v = 42;
            return e == QLatin1String("A");
        };
        for (int s : tc.tickSeconds)
            elements::ChartTimerTick(c, base.addSecs(s), eval);
        kvx::ChartSeries* first = c.chart()->series(0);
        kvx::ChartSeries* second = c.chart()->series(1);
        QList<int> seen, labelled;
        for (int i = 0; i < first->count(); ++i) {
            const QString l = first->label(i);
            // A label that is the single character U+0000 marks a point with no label.
            if (l.size() == 1 && l[0] == QChar(0))
                continue;
            // 36000 seconds is 10:00:00, the base time, so each label becomes its offset in
            // seconds.
            labelled << QTime::fromString(l, QStringLiteral("hh:mm:ss")).msecsSinceStartOfDay() / 1000 - 36000;
        }
        EXPECT_EQ(first->count(), tc.sampledSeconds.size());
        EXPECT_EQ(labelled, tc.labelledSeconds);
        // The failing expression leaves gaps, one per sample, in step.
        EXPECT_EQ(second->count(), first->count());
        for (int i = 0; i < second->count(); ++i) {
            EXPECT_TRUE(second->isGap(i));
            EXPECT_DOUBLE_EQ(first->y(i), 42);
        }
    }
}

TEST(TrendChartTicks, MinuteLabelOnTheFirstSeriesOnly)
{
    TChartTimer c;
    // With the minute mask and divider 10, the point at 10:20:00 is labelled, because minute 20 is
    // divisible by 10.
    c.setMask(TChartTimer::MsMinutes);
    c.setDelitel(10);
    c.AddSeries(kvx::SeriesStyle::Line);
    c.AddSeries(kvx::SeriesStyle::Line);
    c.setPeremens({QStringLiteral("1"), QStringLiteral("2")});
    elements::StartChartTimers({&c}, [](TChartTimer&) {});
    c.ticker()->stop();
    elements::ChartTimerTick(c, QDateTime(QDate(2026, 3, 1), QTime(10, 20, 0)), [](const QString&, double& v) {
        v = 1;
        return true;
    });
    EXPECT_EQ(c.chart()->series(0)->label(0), QStringLiteral("10:20:00"));
    // Only series 0 carries the time text, and the other series gets the U+0000 placeholder.
    EXPECT_EQ(c.chart()->series(1)->label(0), QString(QChar(0)));
    // The minute of the last label, 20, is kept.
    EXPECT_EQ(c.Last_Minute_vivod_AxisX(), 20);
}

TEST(TrendChartTicks, TheTimeAxisSlidesAndRestartsPastMaxCount)
{
    struct Case {
        int dina, maxCount, points;
        double axisMin, axisMax;
        int pointsLeft;
    };
    // Points are added by index, so the axis spans last index + 1 minus DinaGrafika up to last
    // index + 1: with dina 10, 12 points end at index 11 and give 2 to 12. When the index reaches
    // MaxCount, the series is cleared and the axis goes back to 0 through DinaGrafika. So 501
    // points of MaxCount 500 leave none, and a 502nd point is the first of the new run.
    const Case cases[] = {
        {10, 10000, 12, 2, 12, 12},      // after index 11: 2 .. 12
        {100, 10000, 102, 2, 102, 102},  // after index 101: 2 .. 102
        {10, 10000, 10, 0, 10, 10},      // not yet past DinaGrafika
        {100, 500, 500, 400, 500, 500},  // the axis reaches 500
        {100, 500, 501, 0, 100, 0},      // and passes it: restarted
        {100, 500, 502, 0, 100, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.dina << " " << k.maxCount << " " << k.points);
        TChartTimer c;
        c.setDinaGrafika(k.dina);
        c.setMaxCount(k.maxCount);
        c.AddSeries(kvx::SeriesStyle::Line);
        elements::StartChartTimers({&c}, [](TChartTimer&) {});
        c.ticker()->stop();
        for (int i = 0; i < k.points; ++i)
            c.chart()->series(0)->add(i);
        EXPECT_DOUBLE_EQ(c.chart()->axisMinimum(kvx::ChartAxis::Bottom), k.axisMin);
        EXPECT_DOUBLE_EQ(c.chart()->axisMaximum(kvx::ChartAxis::Bottom), k.axisMax);
        EXPECT_EQ(c.chart()->series(0)->count(), k.pointsLeft);
    }
}

TEST(TrendChartTicks, SeriesMovedOrDeletedTakeTheirExpression)
{
    TChartTimer c;
    for (int i = 0; i < 3; ++i)
        c.AddSeries(kvx::SeriesStyle::Line);
    // A new series starts with an empty expression.
    EXPECT_EQ(c.Peremens(), QStringList(3, QString()));
    c.setPeremens({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    c.chart()->series(0)->setTitle(QStringLiteral("a"));
    // Moving series 0 to position 1 swaps A and B, and the title "a" moves with its series.
    c.MoveSeries(0, 1);
    EXPECT_EQ(c.Peremens(), (QStringList{"B", "A", "C"}));
    EXPECT_EQ(c.chart()->series(1)->title(), QStringLiteral("a"));
    // Deleting series 0 drops B and leaves the moved series first again, together with its
    // expression.
    c.DeleteSeries(0);
    EXPECT_EQ(c.Peremens(), (QStringList{"A", "C"}));
    EXPECT_EQ(c.seriesCount(), 2);
    EXPECT_EQ(c.chart()->series(0)->title(), QStringLiteral("a"));
}
