// The real program left alone: its share of one core, its wake-ups and its
// memory over a fixed span (30 s), started offscreen in a folder of its own.
//
// BM_RunModeExample: the example station, in run mode by "load.ini"
// (Avtozapusk), nothing changing. BM_EditModeEmpty: the bare program in edit
// mode, measured in the same run as the reference of what idling costs on
// this machine. Counters: cpu_percent (of one core, user + system),
// wakeups_per_s (context switches of all its threads), rss_mb and peak_rss_mb.
// The goal for run mode is at most 0.5 % of one core.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

constexpr int kSpanSeconds = 30;

struct Sample {
    double cpuSeconds = 0;
    double switches = 0;
};

// User and system time of the process, and the context switches of its threads.
bool sample(qint64 pid, Sample& s)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold blanks) in parentheses.
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (f.size() < 15)
        return false;
    const double tick = double(sysconf(_SC_CLK_TCK));
    s.cpuSeconds = (f[11].toDouble() + f[12].toDouble()) / tick; // utime, stime
    s.switches = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile st(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task));
        if (!st.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : st.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                s.switches += line.mid(line.indexOf(':') + 1).trimmed().toDouble();
    }
    return true;
}

double statusKb(qint64 pid, const char* key)
{
    QFile st(QStringLiteral("/proc/%1/status").arg(pid));
    if (!st.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : st.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble();
    return 0;
}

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
        const qint64 pid = p.processId();
        Sample a, b;
        QElapsedTimer span;
        sample(pid, a);
        span.start();
        QThread::sleep(kSpanSeconds);
        const bool ok = sample(pid, b);
        const double seconds = span.elapsed() / 1000.0;
        const double rss = statusKb(pid, "VmRSS:"), peak = statusKb(pid, "VmHWM:");
        stop(p);
        if (!ok) {
            state.SkipWithError("the program ended during the span");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_percent"] = 100.0 * (b.cpuSeconds - a.cpuSeconds) / seconds;
        state.counters["wakeups_per_s"] = (b.switches - a.switches) / seconds;
        state.counters["rss_mb"] = rss / 1024.0;
        state.counters["peak_rss_mb"] = peak / 1024.0;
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
