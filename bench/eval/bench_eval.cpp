// Formula evaluator against muparser, on the same realistic formulas, in one
// process: (a) evaluating a prepared formula, (b) preparing and evaluating.
// Each benchmark of ours is registered right before its muparser twin:
//   Prepared/<formula>/korvex   Prepared/<formula>/muparser
//   ParseEval/<formula>/korvex  ParseEval/<formula>/muparser
// bench/eval/ratios.py turns a JSON run into korvex/muparser ratios.
#include "Expression.h"
#include "platform/Formats.h"

#include <benchmark/benchmark.h>
#include <muParser.h>

#include <QHash>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// id names the benchmarks. The two texts must give the same value for every x, and sameResults
// checks this before anything is registered.
struct Formula {
    const char* id;
    const char* korvex;   // this system's syntax
    const char* muparser; // the same formula in muparser's syntax
};

// Conversion formulas (x = raw value), alarm conditions, formulas over 5 to 10 variables.
const Formula kFormulas[] = {
    {"conv_linear", "x*0.1+2", "x*0.1+2"},
    {"conv_4_20mA", "(x-4)*6.25", "(x-4)*6.25"},
    {"conv_sqrt_flow", "sqrt(x)*12.5+0.3", "sqrt(x)*12.5+0.3"},
    {"conv_poly", "0.002*x^2+0.5*x+1.5", "0.002*x^2+0.5*x+1.5"},
    {"alarm_limit", "(Temp>80) or (Press<2)", "(Temp>80) || (Press<2)"},
    {"alarm_band", "((U1>242) or (U1<198)) and (Q1=1)", "((U1>242) || (U1<198)) && (Q1==1)"},
    {"alarm_3phase", "(Ia>400) or (Ib>400) or (Ic>400) or (abs(Ia-Ib)>50)",
     "(Ia>400) || (Ib>400) || (Ic>400) || (abs(Ia-Ib)>50)"},
    {"vars5_mean", "(P1+P2+P3+P4+P5)/5", "(P1+P2+P3+P4+P5)/5"},
    {"vars7_power", "(U1*Ia+U2*Ib+U3*Ic)*0.001*Kt", "(U1*Ia+U2*Ib+U3*Ic)*0.001*Kt"},
    {"vars3_rms", "sqrt((sqr(Ua)+sqr(Ub)+sqr(Uc))/3)", "sqrt((sqr(Ua)+sqr(Ub)+sqr(Uc))/3)"},
    {"vars10_mix", "P1*0.25+P2*0.25+P3*0.25+P4*0.25+P5*2+P6/3+P7*P8+P9*P10",
     "P1*0.25+P2*0.25+P3*0.25+P4*0.25+P5*2+P6/3+P7*P8+P9*P10"},
};

const std::pair<const char*, double> kVariables[] = {
    {"Temp", 85.5}, {"Press", 2.5}, {"U1", 231.0}, {"U2", 229.5}, {"U3", 233.1}, {"Q1", 1},
    {"Ia", 120.5},  {"Ib", 118.0},  {"Ic", 125.25}, {"Kt", 40},   {"Ua", 230.2}, {"Ub", 229.9},
    {"Uc", 231.4},  {"P1", 10.5},   {"P2", 11.25}, {"P3", 9.75}, {"P4", 10.0},  {"P5", 12.5},
    {"P6", 7.5},    {"P7", 3.0},    {"P8", 4.5},   {"P9", 1.25}, {"P10", 8.0},
};

// A variable table with a number cache, as the run-time table offers it:
// handles are indexes, valid while the generation stays the same.
class BenchLookup : public IVariableLookup {
public:
    BenchLookup()
    {
        // A name's index is its position in m_values, so Temp maps to 0 and Press to 1. That index
        // serves as the handle.
        for (const auto& [name, value] : kVariables) {
            m_index.insert(QString::fromLatin1(name), int(m_values.size()));
            m_values.push_back(value);
        }
    }
    // An unknown name only sets IsNotNumber. A known one returns its value as text and a one-based
    // VarIndex (i + 1), while the handles stay zero-based.
    void FindVariableValue(const QString& name, TFind_Val& result) override
    {
        const int i = m_index.value(name, -1);
        if (i < 0) {
            result.IsNotNumber = true;
            return;
        }
        result.ValueText = kvx::FloatToStr(m_values[size_t(i)]);
        result.VarIndex = i + 1;
    }
    bool HasVariable(const QString& name) override { return m_index.contains(name); }
    // The generation is always 1, so a handle resolved once remains valid for the whole run.
    quint64 Generation() const override { return 1; }
    qint32 ResolveHandle(const QString& name) override { return m_index.value(name, -1); }
    // The handle is used directly as an index into m_values; it is expected to be one that
    // ResolveHandle returned.
    bool TryReadNumber(qint32 handle, double& value) override
    {
        value = m_values[size_t(handle)];
        return true;
    }
    // A batch read fails without writing to values when the caller's generation is not 1.
    // Otherwise the count values are copied in the order of the handles.
    bool ReadNumbers(quint64 generation, const qint32* handles, int count, double* values) override
    {
        if (generation != 1)
            return false;
        for (int i = 0; i < count; ++i)
            values[i] = m_values[size_t(handles[i])];
        return true;
    }

private:
    QHash<QString, int> m_index;
    std::vector<double> m_values;
};

// Gives muparser the sqr that vars3_rms uses, so that both evaluators read the same text.
double muSqr(double v) { return v * v; }

// One muparser with the same variables bound to doubles.
struct MuSetup {
    mu::Parser parser;
    double x = 0;
    // The variables are kept in a std::map because its elements keep their addresses as more are
    // inserted. DefineVar binds the parser to those addresses.
    std::map<std::string, double> values;
    MuSetup()
    {
        parser.DefineVar("x", &x);
        for (const auto& [name, value] : kVariables) {
            values[name] = value;
            parser.DefineVar(name, &values[name]);
        }
        parser.DefineFun("sqr", muSqr);
    }
};

// Cycles through 0.5 .. 999.5, so x changes every iteration: i = 1234 gives 234.5.
double rawValue(std::int64_t i) { return double(i % 1000) + 0.5; }

void preparedKorvex(benchmark::State& state, const Formula* f)
{
    BenchLookup lookup;
    evalcomp::EvalContext ctx(&lookup);
    // The tree is built once, outside the timed loop. A formula that does not parse skips the
    // benchmark rather than timing failures.
    const evalcomp::ExpressionTree tree = evalcomp::BuildExpressionTree(QString::fromLatin1(f->korvex), &lookup);
    if (!tree.ok()) {
        state.SkipWithError("formula does not parse");
        return;
    }
    std::int64_t i = 0;
    for (auto _ : state) {
        const evalcomp::EvalResult r = evalcomp::EvaluateExpressionTree(tree, ctx, rawValue(i++));
        benchmark::DoNotOptimize(r.value);
    }
}

void preparedMuparser(benchmark::State& state, const Formula* f)
{
    MuSetup mu;
    mu.parser.SetExpr(f->muparser);
    // One Eval before the loop means the loop times only the evaluation of the expression that is
    // already set.
    mu.parser.Eval();
    std::int64_t i = 0;
    for (auto _ : state) {
        mu.x = rawValue(i++);
        benchmark::DoNotOptimize(mu.parser.Eval());
    }
}

void parseEvalKorvex(benchmark::State& state, const Formula* f)
{
    BenchLookup lookup;
    evalcomp::EvalContext ctx(&lookup);
    const QString text = QString::fromLatin1(f->korvex);
    std::int64_t i = 0;
    for (auto _ : state) {
        // Building the tree inside the loop puts parsing into every iteration.
        const evalcomp::ExpressionTree tree = evalcomp::BuildExpressionTree(text, &lookup);
        const evalcomp::EvalResult r = evalcomp::EvaluateExpressionTree(tree, ctx, rawValue(i++));
        benchmark::DoNotOptimize(r.value);
    }
}

void parseEvalMuparser(benchmark::State& state, const Formula* f)
{
    MuSetup mu;
    const std::string text = f->muparser;
    std::int64_t i = 0;
    for (auto _ : state) {
        mu.x = rawValue(i++);
        // Setting the expression again in every iteration makes each Eval parse the text afresh,
        // the twin of building the tree in parseEvalKorvex.
        mu.parser.SetExpr(text);
        benchmark::DoNotOptimize(mu.parser.Eval());
    }
}

// Both evaluators must compute the same thing, or the comparison means nothing.
bool sameResults()
{
    bool ok = true;
    BenchLookup lookup;
    evalcomp::EvalContext ctx(&lookup);
    for (const Formula& f : kFormulas) {
        MuSetup mu;
        mu.parser.SetExpr(f.muparser);
        // Each formula is checked at three x values. The formulas without x give the same result
        // at all three.
        for (double x : {0.5, 17.5, 999.5}) {
            mu.x = x;
            const double theirs = mu.parser.Eval();
            const evalcomp::EvalResult ours = evalcomp::EvaluateExpressionTree(
                evalcomp::BuildExpressionTree(QString::fromLatin1(f.korvex), &lookup), ctx, x);
            // A failed evaluation counts as a mismatch. The tolerance is relative, with a floor of
            // 1: for 231 it is 2.31e-7, and for 0.5 it is 1e-9.
            if (!ours.ok() || std::fabs(ours.value - theirs) > 1e-9 * std::max(1.0, std::fabs(theirs))) {
                std::fprintf(stderr, "%s: korvex %.17g (%s), muparser %.17g\n", f.id, ours.value,
                             qPrintable(ours.message), theirs);
                ok = false;
            }
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 separates a mismatch from the code 1 given for unrecognized arguments.
    if (!sameResults())
        return 2;
    for (const Formula& f : kFormulas) {
        const std::string id = f.id;
        // Each korvex benchmark is registered right before its muparser twin. &f points into the
        // static kFormulas table, so it lives as long as the benchmarks do.
        benchmark::RegisterBenchmark(("Prepared/" + id + "/korvex").c_str(), preparedKorvex, &f);
        benchmark::RegisterBenchmark(("Prepared/" + id + "/muparser").c_str(), preparedMuparser, &f);
    }
    for (const Formula& f : kFormulas) {
        const std::string id = f.id;
        benchmark::RegisterBenchmark(("ParseEval/" + id + "/korvex").c_str(), parseEvalKorvex, &f);
        benchmark::RegisterBenchmark(("ParseEval/" + id + "/muparser").c_str(), parseEvalMuparser, &f);
    }
    // Initialize runs after every benchmark is registered, and takes the benchmark flags out of
    // argc and argv before the check for leftover arguments.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
