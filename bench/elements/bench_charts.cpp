// Charts: a chart of 10,000 and 100,000 points rendered to an image through
// the program's adapter beside Qt Charts used directly on the same points
// (the ratio of the two is the figure that matters), a trend chart tick on a
// 10,000-point series, and a day of 86,400 records opened in the archive window.
#include <ArchiveWindow.h>
#include <Chart.h>
#include <ChartElements.h>
#include <ChartRuntime.h>
#include <Formats.h>
#include <HistoryArchive.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QFile>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

// Every rendered image in this file has this size, so the adapter and Qt Charts fill the same
// number of pixels and their times can be set side by side.
const QSize kSize(800, 500);

// Stays between 10 and 90 (50 ± 40) and completes one period about every 3142 points: wave(0) =
// 50, and near i = 785 it peaks close to 90.
double wave(int i) { return 50 + 40 * std::sin(i / 500.0); }

// The points are built once, outside the loop. Each iteration hands them to the series again and
// then renders, so the cost of taking the points is timed, just as series->replace is in
// QtChartsRender.
void OursRender(benchmark::State& state)
{
    const int n = int(state.range(0));
    kvx::Chart chart;
    chart.setLegendVisible(false);
    QVector<double> xs(n), ys(n);
    for (int i = 0; i < n; ++i) {
        xs[i] = i;
        ys[i] = wave(i);
    }
    kvx::ChartSeries* s = chart.addSeries(kvx::SeriesStyle::Line);
    for (auto _ : state) {
        s->setPoints(xs, ys);
        QImage img = chart.toImage(kSize);
        benchmark::DoNotOptimize(img.bits());
    }
}

// The line series goes to the chart and the chart goes to the view. The view is sized to kSize so
// that grab() yields an image as large as the adapter's.
void QtChartsRender(benchmark::State& state)
{
    const int n = int(state.range(0));
    auto* chart = new QChart;
    chart->legend()->setVisible(false);
    auto* series = new QLineSeries;
    chart->addSeries(series);
    chart->createDefaultAxes();
    QChartView view(chart);
    view.resize(kSize);
    QList<QPointF> points(n);
    for (int i = 0; i < n; ++i)
        points[i] = QPointF(i, wave(i));
    for (auto _ : state) {
        series->replace(points);
        // createDefaultAxes ran while the series was empty, so both ranges are set each iteration:
        // x runs over 0..n-1, and y over 10..90, which holds every value wave can give.
        chart->axes(Qt::Horizontal).first()->setRange(0, n - 1);
        chart->axes(Qt::Vertical).first()->setRange(10, 90);
        QImage img = view.grab().toImage();
        benchmark::DoNotOptimize(img.bits());
    }
}

void TrendTick(benchmark::State& state)
{
    TChartTimer c;
    c.setDinaGrafika(100);
    c.setMaxCount(1 << 30);
    c.AddSeries(kvx::SeriesStyle::Line);
    c.setPeremens({QStringLiteral("A")});
    elements::StartChartTimers({&c}, [](TChartTimer&) {});
    // The ticker is stopped right after StartChartTimers, so only the ChartTimerTick calls in the
    // loop advance the trend.
    c.ticker()->stop();
    for (int i = 0; i < 10000; ++i)
        c.chart()->series(0)->add(wave(i));
    // Every variable evaluates to 1 and succeeds, which keeps formula work out of the tick's time.
    const elements::ChartEvaluator eval = [](const QString&, double& v) {
        v = 1;
        return true;
    };
    QDateTime t(QDate(2026, 3, 1), QTime(0, 0));
    for (auto _ : state) {
        // The time moves one second per iteration, so each tick gets a later time than the one
        // before.
        t = t.addSecs(1);
        elements::ChartTimerTick(c, t, eval);
        c.chart()->sync();
    }
}

void ArchiveDay(benchmark::State& state)
{
    QTemporaryDir dir;
    const QDate day(2026, 3, 1);
    const QString path = HistoryDayFile(dir.path(), day, TrendFileName(QStringLiteral("U1")));
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The day file holds 86,400 records of 24 bytes each (2,073,600 bytes). Each record has a
    // little-endian double day time at offset 0, a double value at offset 8 and a 1 at byte 16;
    // the other bytes stay zero.
    QByteArray bytes(86400 * 24, '\0');
    const double base = kvx::DateTimeToDays(QDateTime(day, QTime(0, 0)));
    for (int i = 0; i < 86400; ++i) {
        // Record i lies i seconds after midnight, because one second is 1/86400 of a day; record
        // 3600 is base + 0.041666….
        qToLittleEndian(base + i / 86400.0, bytes.data() + i * 24);
        qToLittleEndian(wave(i), bytes.data() + i * 24 + 8);
        bytes[i * 24 + 16] = 1;
    }
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    TForm_grafik_ghurnal w;
    // The window looks for its files in the temporary folder, and its clock reads the day's last
    // second, so the archived day counts as a full past day.
    w.baseFolder = [&] { return dir.path(); };
    w.clock = [day] { return QDateTime(day, QTime(23, 59, 59)); };
    w.VariableName = QStringLiteral("U1");
    for (auto _ : state) {
        w.ShowDayTable(day);
        w.ShowDayChart(day);
        QImage img = w.Chart1->toImage(kSize);
        benchmark::DoNotOptimize(img.bits());
    }
}

} // namespace

BENCHMARK(OursRender)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(QtChartsRender)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(TrendTick)->Unit(benchmark::kMicrosecond);
// The archive benchmark is held to three iterations.
BENCHMARK(ArchiveDay)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    // This is set before QApplication is built, so the widgets and the chart view render with no
    // display attached.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
