// One scan of a full variable table (12600 variables) with formulas, against
// the bare evaluation of the same formulas on the same table.
//
// The table: 4200 sources (constants set between ticks as a thread or a
// driver would), 4200 formula variables over one to three sources each, and
// 4200 device registers with a conversion formula, mapped to the Modbus
// slave's holding registers in every data format, every fourth one also to an
// IEC 104 measured value. Every tick one in N of the sources and of the
// registers gets a new value (N = 5 or 20, the benchmark's argument), so that
// with N = 5 about a third of the formula variables change too.
//
// BM_Scan times ScanVariables; BM_BareEvaluation times evaluating the
// formulas a scan evaluates (every formula variable, and the conversion
// formulas of the registers that changed) with prepared trees over the same
// lookup; BM_ScanOverEvaluation runs both in turn and reports their ratio.
#include "ChangePipeline.h"
#include "Formats.h"
#include "Runtime.h"
#include "ScanCycle.h"
#include "iec104/TagOutput.h"
#include "iec104/Tags.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr int kGroup = 4200; // sources, formula variables and registers each

struct Table {
    Runtime rt;
    TTagSignalList tags;
    IecTagOutput iec{rt};
    std::vector<int> sources, formulas, registers;
    std::vector<evalcomp::ExpressionTree> trees;      // the formula variables' formulas
    std::vector<evalcomp::ExpressionTree> conversions; // the registers' conversion formulas
    int tick = 0;
    quint64 scripts = 0;

    Table()
    {
        ChangePipeline& p = rt.pipeline();
        rt.ProcessMode = true;
        p.UseIec104 = true;
        p.RunScriptList = [this](const QString&, const QString&) { ++scripts; };
        rt.scan().processEvents = [] {};
        VariableTable& vars = rt.vars();
        for (int k = 0; k < kGroup; ++k) {
            Tx2 v;
            v.Perem = QStringLiteral("S%1").arg(k);
            v.slot = VarType::Constant;
            v.ValueStr = QString::number(k % 97) + QStringLiteral(".5");
            sources.push_back(vars.add(v));
        }
        static const char* shapes[] = {
            "S%1*1.5+S%2/2-3", "(S%1+S%2+S%3)/3", "sqrt(abs(S%1))*10", "S%1*0.01",
            "S%1-S%2", "S%1>50", "(S%1*S%2) mod 7", "S%1*100/S%2+1",
        };
        for (int k = 0; k < kGroup; ++k) {
            Tx2 v;
            v.Perem = QStringLiteral("F%1").arg(k);
            v.slot = VarType::Formula;
            v.RunFormula = QString::fromLatin1(shapes[k % 8]);
            v.RunFormula.replace(QLatin1String("%1"), QString::number((k * 7) % kGroup));
            v.RunFormula.replace(QLatin1String("%2"), QString::number((k * 13 + 1) % kGroup));
            v.RunFormula.replace(QLatin1String("%3"), QString::number((k * 31 + 2) % kGroup));
            v.Script = k % 10 == 0 ? QStringLiteral("notify()") : QString();
            formulas.push_back(vars.add(v));
        }
        for (int k = 0; k < kGroup; ++k) {
            Tx2 v;
            v.Perem = QStringLiteral("R%1").arg(k);
            v.slot = VarType::ModbusDevice;
            v.ValueStr = QString::number(k);
            v.RunFormula = k % 2 ? QStringLiteral("x*0.1") : QStringLiteral("x*2.5-100");
            v.SlaveTable = 4;
            v.SlaveFormat = k % 6;
            v.SlaveAddress = 2 * k;
            v.ArchIzmen = 0;
            const int i = vars.add(v);
            registers.push_back(i);
            if (k % 4 == 0) {
                TTagSignal t;
                t.Assign(v.Perem, 1, tags.Count(), TTagCategoryList::Kinds().FindByCode(1), 2 * k);
                tags.Add(t);
            }
        }
        iec.setTags(&tags);
        for (int i : formulas)
            trees.push_back(evalcomp::BuildExpressionTree(vars.at(i).RunFormula, &p.lookup()));
        for (int i : registers)
            conversions.push_back(evalcomp::BuildExpressionTree(vars.at(i).RunFormula, &p.lookup()));
        // Settle: two scans, so that only the changes of the ticks remain.
        rt.scan().ScanVariables();
        rt.scan().ScanVariables();
    }

    // What arrives between two ticks: a fifth of the sources and registers.
    int every = 5; // one in `every` sources and registers changes per tick

    void arriveValues()
    {
        ++tick;
        VariableTable& vars = rt.vars();
        const int phase = tick % every;
        for (int k = phase; k < kGroup; k += every) {
            vars.at(sources[size_t(k)]).ValueStr = QString::number(k % 97 + tick % 13) + QStringLiteral(".25");
            vars.at(registers[size_t(k)]).ValueStr = QString::number(k + tick % 17);
        }
    }

    // The formulas a scan evaluates: every formula variable, and the
    // conversion of every register that changed.
    double evaluateBare(evalcomp::EvalContext& ctx)
    {
        double sum = 0;
        for (const auto& t : trees)
            sum += evalcomp::EvaluateExpressionTree(t, ctx, 0).value;
        const int phase = tick % every;
        double x = 0;
        for (int k = phase; k < kGroup; k += every) {
            kvx::TryStrToFloat(rt.vars().at(registers[size_t(k)]).ValueStr, x);
            sum += evalcomp::EvaluateExpressionTree(conversions[size_t(k)], ctx, x).value;
        }
        return sum;
    }
};

Table& table()
{
    static std::unique_ptr<Table> t;
    if (!t)
        t = std::make_unique<Table>();
    return *t;
}

void BM_Scan(benchmark::State& state)
{
    Table& t = table();
    t.every = int(state.range(0));
    const quint64 changesBefore = t.rt.pipeline().counters().changes;
    for (auto _ : state) {
        state.PauseTiming();
        t.arriveValues();
        state.ResumeTiming();
        t.rt.scan().ScanVariables();
    }
    state.counters["changes_per_scan"] =
        double(t.rt.pipeline().counters().changes - changesBefore) / double(state.iterations());
}
BENCHMARK(BM_Scan)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_BareEvaluation(benchmark::State& state)
{
    Table& t = table();
    t.every = int(state.range(0));
    evalcomp::EvalContext ctx(&t.rt.pipeline().lookup());
    for (auto _ : state) {
        state.PauseTiming();
        t.arriveValues();
        state.ResumeTiming();
        benchmark::DoNotOptimize(t.evaluateBare(ctx));
    }
}
BENCHMARK(BM_BareEvaluation)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

// Both on the same tick's values, in turn, so that the ratio holds on a
// noisy machine. ratio = scan / bare evaluation; the pipeline's own share is
// ratio - 1.
void BM_ScanOverEvaluation(benchmark::State& state)
{
    Table& t = table();
    t.every = int(state.range(0));
    evalcomp::EvalContext ctx(&t.rt.pipeline().lookup());
    using clock = std::chrono::steady_clock;
    double scanNs = 0, bareNs = 0;
    for (auto _ : state) {
        t.arriveValues();
        const auto a = clock::now();
        benchmark::DoNotOptimize(t.evaluateBare(ctx));
        const auto b = clock::now();
        t.rt.scan().ScanVariables();
        const auto c = clock::now();
        bareNs += std::chrono::duration<double, std::nano>(b - a).count();
        scanNs += std::chrono::duration<double, std::nano>(c - b).count();
    }
    state.counters["scan_ms"] = scanNs / 1e6 / double(state.iterations());
    state.counters["bare_eval_ms"] = bareNs / 1e6 / double(state.iterations());
    state.counters["ratio"] = bareNs > 0 ? scanNs / bareNs : 0;
}
// Argument: one in N sources and registers changes every tick (5: a fifth, 20: a twentieth).
BENCHMARK(BM_ScanOverEvaluation)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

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
