// A general interrogation of 12,580 points (8,580 single points, 4,000
// measured values) as the program runs its IEC 104 station, beside a minimal
// station in the same run, in turn (BM_InterrogationSideBySide):
//   the program   the main window as the program puts it together
//       (korvex::createMainWindow), in run mode; every point is a formula
//       variable that the scan evaluates every 600 ms on the same thread as
//       the station
//   the minimal station   the bare station of the benches
//       (Iec104BenchPeers.h) on a thread of its own: one thread, a blocking
//       socket, the same points packed into ASDUs of the same types and sizes
// A control centre (Iec104BenchPeers.h, its own thread, the same code for
// both) asks each with the same window (k 12, w 8) and counts the
// interrogated ASDUs until the activation termination; one interrogation of
// each in turn, so that both meet the same load of the machine. The medians
// and their ratio go to stderr at the end (the rate is set by how fast each
// side wakes for the other's frames, which the machine's load moves from run
// to run). bench_iec104_interrogation compares whole processes.
#include "Iec104BenchPeers.h"
#include "KorvexWiring.h"
#include "TMain.h"

#include "ChangePipeline.h"
#include "Dialogs.h"
#include "Runtime.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kSingle = 8580;
constexpr int kMeasured = 4000;
std::vector<double> g_program, g_minimal;

// ---- the program --------------------------------------------------------------

class Program {
public:
    bool start()
    {
        m_main.reset(korvex::createMainWindow());
        Runtime& rt = m_main->runtime();
        Tx2 x;
        x.Perem = QStringLiteral("X");
        x.ValueStr = QStringLiteral("1.5");
        rt.vars().add(x);
        for (int i = 0; i < kSingle + kMeasured; ++i) {
            Tx2 f;
            f.Perem = QStringLiteral("F%1").arg(i);
            f.slot = VarType::Formula;
            if (i < kSingle) {
                f.Path = QStringLiteral("sin(X+%1)>0").arg(i);
                rt.SlaveSettings.Inputs.append({f.Perem, 1 + i, 0, 0});
            } else {
                f.Path = QStringLiteral("sqrt(X*X+%1)*sin(X)").arg(i);
                rt.SlaveSettings.Registers.append({f.Perem, 20001 + i - kSingle, 0, 5});
            }
            if (rt.vars().add(f) <= 0)
                return false;
        }
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        rt.SlaveSettings.MbSlaveAddress = 1;
        rt.SlaveSettings.Iec104Port = port;
        rt.SlaveSettings.Iec104K = bench104::kK;
        rt.SlaveSettings.Iec104W = bench104::kW;
        rt.pipeline().UseIec104 = true;
        rt.ScanPeriod = 600;
        m_main->N19Click();
        m_port = port;
        return true;
    }
    ~Program()
    {
        if (m_main)
            m_main->N20Click();
    }
    quint16 port() const { return m_port; }

private:
    std::unique_ptr<TMain> m_main;
    quint16 m_port = 0;
};

// Runs `work` on a thread of its own while this thread's event loop serves
// the program.
template <class F>
void whileServing(F work)
{
    QEventLoop loop;
    std::thread t([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    t.join();
}

// One interrogation of the program's station and one of the minimal station
// in turn, so that both meet the same load of the machine.
void BM_InterrogationSideBySide(benchmark::State& state)
{
    kvx::ScopedDialogs dialogs;
    Program program;
    if (!program.start()) {
        state.SkipWithError("program not started");
        return;
    }
    bench104::BareStation station(kSingle, 1, kMeasured, 20001);
    std::thread serving([&] { station.serve(); });
    struct Join {
        bench104::BareStation& s;
        std::thread& t;
        ~Join()
        {
            s.stop();
            t.join();
        }
    } join{station, serving};
    // Some scans first, so the formulas run as in steady operation.
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    bench104::Centre ofProgram, ofStation;
    bool started = false;
    whileServing([&] { started = ofProgram.start(program.port()); });
    if (!started || !ofStation.start(station.port())) {
        state.SkipWithError("no STARTDT con");
        return;
    }
    qint64 total = 0;
    for (auto _ : state) {
        int asdus = 0;
        QElapsedTimer t;
        t.start();
        whileServing([&] { asdus = ofProgram.interrogate(); });
        const double s = double(t.nsecsElapsed()) / 1e9;
        t.restart();
        const int minimal = ofStation.interrogate();
        const double sm = double(t.nsecsElapsed()) / 1e9;
        if (asdus <= 0 || minimal <= 0) {
            state.SkipWithError("interrogation not terminated");
            break;
        }
        total += asdus;
        g_program.push_back(asdus / s);
        g_minimal.push_back(minimal / sm);
        state.SetIterationTime(s);
        // The next interrogation starts at another point of the scan.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 37)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    state.counters["asdu_per_s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

BENCHMARK(BM_InterrogationSideBySide)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(150);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double p = median(g_program), m = median(g_minimal);
    if (!g_program.empty() && !g_minimal.empty()) {
        std::sort(g_program.begin(), g_program.end());
        std::sort(g_minimal.begin(), g_minimal.end());
        const auto tenth = [](const std::vector<double>& v) { return v[v.size() / 10]; };
        std::fprintf(stderr, "interrogation of %d points, ASDU/s: program median %.0f (slowest tenth below %.0f, range "
                    "%.0f..%.0f), minimal station median %.0f (slowest tenth below %.0f); ratio of the medians %.2f\n",
                    kSingle + kMeasured, p, tenth(g_program), g_program.front(), g_program.back(), m, tenth(g_minimal),
                    m > 0 ? p / m : 0.0);
    }
    return 0;
}
