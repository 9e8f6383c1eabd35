// Opening the journal viewer on a day of 100,000 journal lines (read,
// split into time and text, shown in its table with the newest line in
// view and painted once), beside the bare reading of the same file's lines
// (bytes and Windows-1251 text), the floor any viewer stands on.
// Goal: the viewer open in under 1 s.
#include "Cp1251.h"
#include "HistoryArchive.h"
#include "HistoryViewers.h"
#include "TextFile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kLines = 100000;
const QDate kDay(2026, 3, 9);

struct Day {
    QTemporaryDir dir;
    QString file;
    Day()
    {
        file = HistoryDayFile(dir.path(), kDay, QLatin1String(JournalFileName));
        QDir().mkpath(QFileInfo(file).path());
        QStringList lines;
        lines.reserve(kLines);
        for (int i = 0; i < kLines; ++i) {
            const int s = int(qint64(i) * 86400 / kLines);
            lines << QStringLiteral("%1:%2:%3 ПС-%4 Выключатель Q%5 %6")
                         .arg(s / 3600, 2, 10, QLatin1Char('0'))
                         .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                         .arg(s % 60, 2, 10, QLatin1Char('0'))
                         .arg(i % 40)
                         .arg(i % 12)
                         .arg(i % 2 ? QStringLiteral("Включение ") : QStringLiteral("Отключение "));
        }
        kvx::writeTextLines(file, lines);
    }
};

Day& day()
{
    static Day d;
    return d;
}

void BM_OpenJournalViewer(benchmark::State& state)
{
    Day& d = day();
    for (auto _ : state) {
        TJournalViewer viewer(d.dir.path(), QDateTime(kDay, QTime(23, 0)));
        viewer.show();
        QCoreApplication::processEvents();
        if (viewer.lines()->rowCount() != kLines)
            state.SkipWithError("not every line was read");
        benchmark::DoNotOptimize(viewer.grab());
    }
    state.counters["lines"] = kLines;
}
BENCHMARK(BM_OpenJournalViewer)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ReadLinesOnly(benchmark::State& state)
{
    Day& d = day();
    for (auto _ : state) {
        QStringList lines;
        kvx::readTextLines(d.file, lines);
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = kLines;
}
BENCHMARK(BM_ReadLinesOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
