// General interrogations of 12,580 single points: the real program (a copy of
// the built Korvex, offscreen, in run mode on a project of its own: every
// point a formula variable of the 1 s scan, served by the IEC 104 station)
// beside the bare station of the benches (iec104_bare_station, one thread,
// the same points), both asked by the same control centre (Iec104BenchPeers.h,
// a thread of this program) in turns: A B, then B A in the next round, so
// that both meet the same load of the machine.
//
// Per interrogation and station: the rate (interrogated ASDUs per second,
// from the request to the termination) and the processor time of the whole
// station process (user + system, read through its CPU clock) less what the
// same process spends in an idle span as long right after (the program's
// scan and timers run on in both spans).
//
// Flags besides Google Benchmark's:
//   --rounds=N        interrogations of each station (default 100)
//   --busy_loops=N    processes spinning beside the run (default 2)
//   --program=PATH    another build of the program (an earlier one, to
//                     compare in the same minutes; default the one built
//                     with this bench)
// Counters: program_cpu_ms and bare_cpu_ms (medians), cpu_ratio (program
// over bare), rate_ratio (median of the same-round ratios program/bare),
// rate_ratio_tenth (the slowest tenth of those ratios lies below it),
// program_asdu_per_s and bare_asdu_per_s (medians), program_longest_ms and
// bare_longest_ms (the longest interrogation of each), load1 (the machine's
// one-minute load at the end), busy_loops. A summary line goes to stderr,
// so that the JSON on stdout stays whole.
#include "Iec104BenchPeers.h"
#include "KorvexWiring.h"
#include "ProjectCommands.h"
#include "TMain.h"

#include "ChangePipeline.h"
#include "Dialogs.h"
#include "Runtime.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <vector>

namespace {

constexpr int kPoints = 12580;
constexpr int kAsdus = (kPoints + 14) / 15;

int g_rounds = 100;
int g_busyLoops = 2;
QString g_program = QStringLiteral(KORVEX_BINARY);

double load1()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readAll().split(' ').value(0).toDouble();
}

// Processor time of a whole process (all its threads), in seconds.
double cpuSeconds(pid_t pid)
{
    clockid_t clock;
    timespec ts{};
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return -1;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double nowSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A child that ends with this program, however this program ends.
void endWithUs(QProcess& p)
{
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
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

// Processes that spin until they are ended, each by its id.
class BusyLoops {
public:
    explicit BusyLoops(int n)
    {
        for (int i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long x = 0;
                for (;;)
                    x = x + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyLoops()
    {
        for (pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> m_pids;
};

// The program's project: variable X and the points P0.. ("sin(X+i)>0"),
// each a discrete input of the slave at address 1 + i, served by the IEC
// 104 station (common address 1, k 12, w 8) on `port`; "load.ini" opens it
// in run mode.
bool writeProject(const QString& folder, quint16 port)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    Tx2 x;
    x.Perem = QStringLiteral("X");
    x.ValueStr = QStringLiteral("1.5");
    if (rt.vars().add(x) <= 0)
        return false;
    for (int i = 0; i < kPoints; ++i) {
        Tx2 f;
        f.Perem = QStringLiteral("P%1").arg(i);
        f.slot = VarType::Formula;
        f.Path = QStringLiteral("sin(X+%1)>0").arg(i);
        if (rt.vars().add(f) <= 0)
            return false;
        rt.SlaveSettings.Inputs.append({f.Perem, 1 + i, 0, 0});
    }
    rt.SlaveSettings.MbSlaveAddress = 1;
    rt.SlaveSettings.Iec104Port = port;
    rt.SlaveSettings.Iec104K = bench104::kK;
    rt.SlaveSettings.Iec104W = bench104::kW;
    rt.pipeline().UseIec104 = true;
    rt.ProjectFileName = QDir(folder).filePath(QStringLiteral("points.vxp"));
    if (!korvex::saveProject(main.get()))
        return false;
    QFile ini(QDir(folder).filePath(QStringLiteral("load.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    ini.write("[Autorun]\r\nAvtozapusk=1\r\nLoad=points.vxp\r\n");
    return true;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Connects the centre to a station that may still be starting.
bool startCentre(bench104::Centre& c, quint16 port, const QProcess& p, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && p.state() == QProcess::Running) {
        const int fd = bench104::connectTo(port);
        if (fd >= 0) {
            ::close(fd);
            if (c.start(port))
                return true;
            std::fprintf(stderr, "port %u: connected, but no STARTDT con (%lld ms)\n", unsigned(port),
                         qint64(t.elapsed()));
            return false;
        }
        QThread::msleep(100);
    }
    std::fprintf(stderr, "port %u: no connection in %lld ms\n", unsigned(port), qint64(t.elapsed()));
    return false;
}

struct Side {
    const char* name;
    pid_t pid;
    bench104::Centre* centre;
    std::vector<double> rate, cpuMs, wallMs;
};

// One interrogation of a station, then an idle span as long: false when it
// was not answered whole.
bool interrogate(Side& s, double& seconds)
{
    const double c0 = cpuSeconds(s.pid);
    const double t0 = nowSeconds();
    const int asdus = s.centre->interrogate();
    const double t1 = nowSeconds();
    const double c1 = cpuSeconds(s.pid);
    seconds = t1 - t0;
    if (asdus != kAsdus || c0 < 0 || c1 < 0) {
        std::fprintf(stderr, "%s: %d ASDUs of %d\n", s.name, asdus, kAsdus);
        return false;
    }
    while (nowSeconds() - t1 < seconds)
        QThread::usleep(200);
    const double c2 = cpuSeconds(s.pid);
    const double span = nowSeconds() - t1;
    s.rate.push_back(asdus / seconds);
    s.wallMs.push_back(seconds * 1000.0);
    s.cpuMs.push_back(((c1 - c0) - (c2 - c1) * seconds / span) * 1000.0);
    return true;
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * q))];
}

// Writes the project with a free port, starts the program on it and
// connects the centre; tried again with another port when the program does
// not serve (the port taken meanwhile by another program's connection on
// this busy machine).
bool startProgram(QProcess& program, const QString& folder, bench104::Centre& centre)
{
    const QString exe = QDir(folder).filePath(QStringLiteral("Korvex"));
    if (!QFile::copy(g_program, exe)) {
        std::fprintf(stderr, "the program could not be copied from %s\n", qPrintable(g_program));
        return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint16 port = freePort();
        if (!writeProject(folder, port)) {
            std::fprintf(stderr, "the project was not written\n");
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(folder);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setStandardOutputFile(QDir(folder).filePath(QStringLiteral("log.txt")));
        endWithUs(program);
        program.start(exe, {});
        program.waitForStarted(10000);
        if (startCentre(centre, port, program, 60000))
            return true;
        QFile log(QDir(folder).filePath(QStringLiteral("log.txt")));
        if (log.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "the program did not serve on port %u; its output:\n%s\n", unsigned(port),
                         log.readAll().right(4000).constData());
        stop(program);
    }
    return false;
}

void BM_InterrogationBesideBareStation(benchmark::State& state)
{
    QTemporaryDir dir;
    QProcess program;
    bench104::Centre ofProgram, ofBare;
    if (!dir.isValid() || !startProgram(program, dir.path(), ofProgram)) {
        state.SkipWithError("the program did not start data transfer");
        return;
    }
    QProcess bare;
    endWithUs(bare);
    bare.start(QStringLiteral(KORVEX_BARE_STATION), {QString::number(kPoints)});
    bare.waitForStarted(10000);
    bare.waitForReadyRead(10000);
    const quint16 barePort = quint16(bare.readLine().trimmed().toUInt());

    if (!startCentre(ofBare, barePort, bare, 10000)) {
        state.SkipWithError("the bare station did not start data transfer");
        stop(program);
        stop(bare);
        return;
    }
    // Some scans first, so that the formulas run as in steady operation.
    QThread::msleep(2500);
    Side sides[2] = {{"the program", pid_t(program.processId()), &ofProgram, {}, {}, {}},
                     {"the bare station", pid_t(bare.processId()), &ofBare, {}, {}, {}}};
    std::vector<double> ratios;
    {
        BusyLoops busy(g_busyLoops);
        int round = 0;
        for (auto _ : state) {
            double seconds[2] = {0, 0};
            const int first = round++ % 2;      // A B, then B A
            if (!interrogate(sides[first], seconds[first]) || !interrogate(sides[1 - first], seconds[1 - first])) {
                state.SkipWithError("an interrogation was not answered whole");
                break;
            }
            state.SetIterationTime(seconds[0]);
            ratios.push_back(sides[0].rate.back() / sides[1].rate.back());
        }
    }
    const double load = load1();
    stop(program);
    stop(bare);
    if (ratios.empty())
        return;
    const double pCpu = quantile(sides[0].cpuMs, 0.5), bCpu = quantile(sides[1].cpuMs, 0.5);
    const double pRate = quantile(sides[0].rate, 0.5), bRate = quantile(sides[1].rate, 0.5);
    state.counters["program_cpu_ms"] = pCpu;
    state.counters["bare_cpu_ms"] = bCpu;
    state.counters["cpu_ratio"] = bCpu > 0 ? pCpu / bCpu : 0;
    state.counters["program_asdu_per_s"] = pRate;
    state.counters["bare_asdu_per_s"] = bRate;
    state.counters["rate_ratio"] = quantile(ratios, 0.5);
    state.counters["rate_ratio_tenth"] = quantile(ratios, 0.1);
    state.counters["program_longest_ms"] = quantile(sides[0].wallMs, 1.0);
    state.counters["bare_longest_ms"] = quantile(sides[1].wallMs, 1.0);
    state.counters["load1"] = load;
    state.counters["busy_loops"] = g_busyLoops;
    std::fprintf(stderr,
                 "%zu interrogations of %d single points (%d ASDUs) each, %d busy loops, load %.2f at the end:\n"
                 "  CPU per interrogation: program %.2f ms, bare station %.2f ms (ratio %.2f; program's range "
                 "%.2f..%.2f)\n"
                 "  ASDU/s: program %.0f, bare station %.0f; same-round ratio median %.2f, slowest tenth below %.2f\n"
                 "  longest interrogation: program %.1f ms, bare station %.1f ms\n",
                 ratios.size(), kPoints, kAsdus, g_busyLoops, load, pCpu, bCpu, bCpu > 0 ? pCpu / bCpu : 0.0,
                 quantile(sides[0].cpuMs, 0.0), quantile(sides[0].cpuMs, 1.0), pRate, bRate, quantile(ratios, 0.5),
                 quantile(ratios, 0.1), quantile(sides[0].wallMs, 1.0), quantile(sides[1].wallMs, 1.0));
}

// Takes this program's own flags out of argv.
void takeFlags(int& argc, char** argv)
{
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--rounds=", 0) == 0)
            g_rounds = std::max(1, std::atoi(a.c_str() + 9));
        else if (a.rfind("--busy_loops=", 0) == 0)
            g_busyLoops = std::max(0, std::atoi(a.c_str() + 13));
        else if (a.rfind("--program=", 0) == 0)
            g_program = QString::fromLocal8Bit(a.c_str() + 10);
        else
            argv[out++] = argv[i];
    }
    argc = out;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    takeFlags(argc, argv);
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_InterrogationBesideBareStation", BM_InterrogationBesideBareStation)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(g_rounds);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
