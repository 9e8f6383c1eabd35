// The real program left alone: its share of one core, its wake-ups and its
// memory over a fixed span (30 s), started offscreen in a folder of its own.
//
// BM_RunModeExample: the example station, in run mode by "load.ini"
// (Avtozapusk), nothing changing. BM_EditModeEmpty: the bare program in edit
// mode, measured in the same run as the reference of what idling costs on
// this machine. Counters: cpu_percent (of one core, user + system),
// wakeups_per_s (context switches of all its threads), rss_mb and peak_rss_mb.
// The goal for run mode is at most 0.3 % of one core on a quiet machine.
#include "ProcessStats.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

namespace {

constexpr int kSpanSeconds = 30;

void stop(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// Starts the program from `dir` (a copy of it, with "load.ini" beside it),
// waits for `ready` in its log, lets it settle and measures it.
void measure(benchmark::State& state, bool example)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("Korvex"));
        if (!QFile::copy(QStringLiteral(KORVEX_BINARY), exe)) {
            state.SkipWithError("the program could not be copied");
            return;
        }
        QString ready = QStringLiteral("opened:");
        if (example) {
            for (const QFileInfo& f : QDir(QStringLiteral(KORVEX_EXAMPLE_DIR)).entryInfoList(QDir::Files))
                QFile::copy(f.absoluteFilePath(), dir.filePath(f.fileName()));
            QFile ini(dir.filePath(QStringLiteral("load.ini")));
            ini.open(QIODevice::WriteOnly);
            ini.write("[Autorun]\r\nAvtozapusk=1\r\nLoad=station.vxp\r\n");
            ini.close();
            ready = QStringLiteral("run mode");
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("korvex.startup.info=true"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        // Its log goes to a file: a pipe nobody reads would stop it once full.
        const QString logFile = dir.filePath(QStringLiteral("log.txt"));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardOutputFile(logFile);
        p.start(exe, {});
        if (!p.waitForStarted(10000)) {
            state.SkipWithError("the program did not start");
            return;
        }
        QString log;
        QElapsedTimer wait;
        wait.start();
        while (!log.contains(ready) && wait.elapsed() < 60000 && p.state() == QProcess::Running) {
            p.waitForFinished(200);
            QFile f(logFile);
            if (f.open(QIODevice::ReadOnly))
                log = QString::fromLocal8Bit(f.readAll());
        }
        if (!log.contains(ready)) {
            stop(p);
            state.SkipWithError("the program did not report its start");
            return;
        }
        QThread::sleep(2); // the start's own work is over
        const QString pid = QString::number(p.processId());
        benchproc::Sample a, b;
        QElapsedTimer span;
        benchproc::sample(pid, a);
        span.start();
        QThread::sleep(kSpanSeconds);
        const bool ok = benchproc::sample(pid, b);
        const double seconds = span.elapsed() / 1000.0;
        const double rss = benchproc::statusMB(pid, "VmRSS:"), peak = benchproc::statusMB(pid, "VmHWM:");
        stop(p);
        if (!ok) {
            state.SkipWithError("the program ended during the span");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_percent"] = 100.0 * (b.cpuSeconds - a.cpuSeconds) / seconds;
        state.counters["wakeups_per_s"] = (b.switches - a.switches) / seconds;
        state.counters["rss_mb"] = rss;
        state.counters["peak_rss_mb"] = peak;
    }
}

void BM_RunModeExample(benchmark::State& state) { measure(state, true); }
void BM_EditModeEmpty(benchmark::State& state) { measure(state, false); }

} // namespace

BENCHMARK(BM_RunModeExample)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EditModeEmpty)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
