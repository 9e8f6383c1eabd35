// The scan's value files on the example station: a scan of a table of just
// the example's three value files (Q1.txt, U_shin.txt, T_trans.txt, each
// read for its first line, as the example's project reads them) beside the
// bare reads of the same lines on the caller's thread (kvx::readTextLines).
// The scan hands its files to threads of their own and waits for them: the
// ratio is what that costs over reading them in place.
#include "Runtime.h"
#include "ScanCycle.h"
#include "TextFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace {

const char* const kFiles[] = {"Q1.txt", "U_shin.txt", "T_trans.txt"};

struct Example {
    QTemporaryDir dir;
    Runtime rt;

    Example()
    {
        const QString source = QStringLiteral(KORVEX_SOURCE_DIR "/examples/station/");
        for (const char* f : kFiles)
            QFile::copy(source + QLatin1String(f), dir.filePath(QLatin1String(f)));
        rt.ProjectPath = dir.filePath(QStringLiteral("station.vxp"));
        rt.ProcessMode = true;
        rt.scan().processEvents = [] {};
        for (const char* f : kFiles) {
            Tx2 v;
            v.Perem = QString::fromLatin1(f).section(QLatin1Char('.'), 0, 0);
            v.slot = VarType::TextFile;
            v.Path = QLatin1String(f);
            v.LineNo = 1;
            rt.vars().add(v);
        }
        rt.scan().ScanVariables();
    }
    qint64 readBare()
    {
        qint64 n = 0;
        for (const char* f : kFiles) {
            QStringList lines;
            kvx::readTextLines(dir.filePath(QLatin1String(f)), lines);
            n += lines.value(0).size();
        }
        return n;
    }
};

Example& example()
{
    static std::unique_ptr<Example> e;
    if (!e)
        e = std::make_unique<Example>();
    return *e;
}

// Both in turn, so that the ratio holds on a busy machine.
void BM_ExampleFilesScanOverBareReads(benchmark::State& state)
{
    Example& e = example();
    using clock = std::chrono::steady_clock;
    double scanNs = 0, bareNs = 0;
    for (auto _ : state) {
        const auto a = clock::now();
        benchmark::DoNotOptimize(e.readBare());
        const auto b = clock::now();
        e.rt.scan().ScanVariables();
        const auto c = clock::now();
        bareNs += std::chrono::duration<double, std::nano>(b - a).count();
        scanNs += std::chrono::duration<double, std::nano>(c - b).count();
    }
    state.counters["scan_us"] = scanNs / 1e3 / double(state.iterations());
    state.counters["bare_reads_us"] = bareNs / 1e3 / double(state.iterations());
    state.counters["ratio"] = bareNs > 0 ? scanNs / bareNs : 0;
    if (e.rt.scan().counters().fileReadFailures)
        state.SkipWithError("a value file was not read");
}
BENCHMARK(BM_ExampleFilesScanOverBareReads)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
