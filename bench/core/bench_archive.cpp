// One scan in which 1,000 variables change, each archived on change (a
// trend record) and journalled (an event journal line), against the same
// scan with the two flags off. The archive writes into a temporary folder;
// every write opens and closes its file, as the archive's readers expect.
// Goal: the archived scan under 100 ms.
#include "ChangePipeline.h"
#include "EventJournal.h"
#include "HistoryArchive.h"
#include "Runtime.h"
#include "ScanCycle.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

constexpr int kChanges = 1000;

struct Station {
    QTemporaryDir dir;
    Runtime rt;
    int tick = 0;

    explicit Station(bool archived)
    {
        rt.ProjectPath = dir.filePath("station.vxp");
        rt.ProcessMode = true;
        rt.scan().processEvents = [] {};
        InstallHistoryAndAlarms(rt);
        for (int k = 0; k < kChanges; ++k) {
            Tx2 v;
            v.Perem = QStringLiteral("V%1").arg(k);
            v.Obj_Rus_Name = QStringLiteral("ПС-%1").arg(k / 50);
            v.slot = VarType::Constant;
            v.ValueStr = QStringLiteral("0");
            v.ArchIzmen = archived ? 1 : 0;
            v.ArchGhurnal = archived ? 1 : 0;
            const int i = rt.vars().add(v);
            rt.vars().prevValue(i) = v.ValueStr;
        }
    }
    // Every variable gets a new value, then one scan.
    void scan()
    {
        ++tick;
        const QString value = QString::number(tick % 2 ? 1 : 0);
        for (int i = 1; i <= rt.vars().count(); ++i)
            rt.vars().at(i).ValueStr = value;
        rt.scan().ScanVariables();
    }
};

// The archive as the program's event journal for the duration of a run.
struct JournalScope {
    explicit JournalScope(IEventJournal* j) { setEventJournal(j); }
    ~JournalScope() { setEventJournal(nullptr); }
};

void BM_ScanArchived(benchmark::State& state)
{
    Station s(true);
    JournalScope j(&s.rt.archive());
    for (auto _ : state)
        s.scan();
    state.counters["records"] = double(s.rt.archive().counters().trendRecords);
    state.counters["failed"] = double(s.rt.archive().counters().failedWrites);
}
BENCHMARK(BM_ScanArchived)->Unit(benchmark::kMillisecond);

void BM_ScanUnarchived(benchmark::State& state)
{
    Station s(false);
    for (auto _ : state)
        s.scan();
}
BENCHMARK(BM_ScanUnarchived)->Unit(benchmark::kMillisecond);

// Both in turn: the archived scan's time, and its ratio to the bare scan.
void BM_ArchivedOverUnarchived(benchmark::State& state)
{
    Station archived(true), bare(false);
    JournalScope j(&archived.rt.archive());
    double a = 0, b = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        archived.scan();
        const auto t1 = std::chrono::steady_clock::now();
        bare.scan();
        const auto t2 = std::chrono::steady_clock::now();
        a += std::chrono::duration<double, std::milli>(t1 - t0).count();
        b += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["archived_ms"] = a / n;
    state.counters["bare_ms"] = b / n;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    state.counters["under_100ms"] = a / n < 100 ? 1 : 0;
}
BENCHMARK(BM_ArchivedOverUnarchived)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
