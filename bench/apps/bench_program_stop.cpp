// How long the real program takes to end on SIGTERM (the stop request of a
// service manager or of a shutdown) while it polls twenty fast Modbus TCP
// devices, against the same program idling in edit mode, measured in the
// same run on the same machine: the reference of what ending this Qt
// program costs here. The goal: within a second of SIGTERM on a quiet
// machine, polling or not.
//
// BM_StopPollingTwentyDevices: the program in run mode ("load.ini",
//   Avtozapusk) on a project of twenty Modbus TCP devices, each served by
//   the libmodbus test server (tests/support/modbus_test_server, a process
//   each, answering at once); SIGTERM comes once every device has been
//   read 20 times more since the start.
// BM_StopIdle: the bare program (no "load.ini") in edit mode, once it has
//   reported its start.
// Manual time: from SIGTERM to the end of the process. Counters: stop_ms
// and ended_normally (1 when it ended by itself with exit code 0). At the
// end the medians, their ratio and the load (/proc/loadavg) go to standard
// error.
#include "KorvexWiring.h"
#include "ProjectCommands.h"
#include "SettableModbusServer.h"
#include "TMain.h"

#include "Dialogs.h"
#include "ModbusMasterTables.h"
#include "Runtime.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kDevices = 20;
constexpr int kRounds = 5;

std::vector<std::unique_ptr<SettableModbusServer>> servers;
QString projectFolder; // "plant.vxp" of the twenty devices
std::map<std::string, std::vector<double>> stops;

int readsOf(SettableModbusServer& s)
{
    int n = 0;
    for (const QString& l : s.lines())
        n += l.startsWith(QLatin1String("R ")) ? 1 : 0;
    return n;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

// The twenty servers and the project that polls them.
bool prepare(QTemporaryDir& dir)
{
    std::vector<int> ports;
    for (int i = 0; i < kDevices; ++i) {
        auto s = std::make_unique<SettableModbusServer>(QStringLiteral(KORVEX_MODBUS_TEST_SERVER));
        QString line;
        if (!s->start({QStringLiteral("--log"), QStringLiteral("reads"), QStringLiteral("tcp"), QStringLiteral("0")})
            || !s->waitLine(QStringLiteral("PORT "), 60000, &line))
            return false;
        ports.push_back(line.mid(5).toInt());
        servers.push_back(std::move(s));
    }
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    for (int i = 0; i < kDevices; ++i) {
        TModBus_dev d;
        d.name = QStringLiteral("D%1").arg(i + 1);
        d.protocol = 1;
        d.ipAddress = QStringLiteral("127.0.0.1");
        d.tcpPort = ports[size_t(i)];
        d.address = 1;
        TREG_MB g;
        g.name = QStringLiteral("AI");
        g.regType = 4;
        g.start = 1;
        g.length = 1;
        d.groups[size_t(++d.groupCount)] = g;
        QString error;
        if (!AddModbusDevice(d, TNomerTelefona{}, &error)) {
            std::fprintf(stderr, "device %d: %s\n", i + 1, qPrintable(error));
            return false;
        }
        Tx2 v;
        v.Perem = QStringLiteral("V%1").arg(i + 1);
        v.slot = VarType::ModbusDevice;
        v.AppName = d.name;
        v.TopicName = QStringLiteral("AI_400001");
        if (rt.vars().add(v) <= 0)
            return false;
    }
    projectFolder = dir.path();
    rt.ProjectFileName = dir.filePath(QStringLiteral("plant.vxp"));
    return korvex::saveProject(main.get());
}

// Starts the program from a folder of its own: with the project of the
// twenty devices and a "load.ini" that opens it in run mode, or bare.
void measure(benchmark::State& state, bool polling)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("Korvex"));
        if (!QFile::copy(QStringLiteral(KORVEX_BINARY), exe)) {
            state.SkipWithError("the program could not be copied");
            return;
        }
        if (polling) {
            QFile::copy(projectFolder + QStringLiteral("/plant.vxp"), dir.filePath(QStringLiteral("plant.vxp")));
            QFile ini(dir.filePath(QStringLiteral("load.ini")));
            ini.open(QIODevice::WriteOnly);
            ini.write("[Autorun]\r\nAvtozapusk=1\r\nLoad=plant.vxp\r\n");
        }
        std::vector<int> target;
        for (auto& s : servers)
            target.push_back(readsOf(*s) + 20);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("korvex.startup.info=true"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardOutputFile(dir.filePath(QStringLiteral("log.txt")));
        p.start(exe, {});
        if (!p.waitForStarted(60000)) {
            state.SkipWithError("the program did not start");
            return;
        }
        auto ready = [&] {
            if (polling) {
                for (size_t i = 0; i < servers.size(); ++i)
                    if (readsOf(*servers[i]) < target[i])
                        return false;
                return true;
            }
            QFile log(dir.filePath(QStringLiteral("log.txt")));
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("opened:");
        };
        QElapsedTimer wait;
        wait.start();
        while (!ready() && wait.elapsed() < 300000 && p.state() == QProcess::Running)
            p.waitForFinished(100);
        if (p.state() != QProcess::Running || !ready()) {
            p.kill();
            p.waitForFinished(10000);
            state.SkipWithError("the program did not get going");
            return;
        }
        QElapsedTimer stop;
        stop.start();
        p.terminate();
        const bool ended = p.waitForFinished(300000);
        const double seconds = stop.nsecsElapsed() / 1e9;
        if (!ended) {
            p.kill();
            p.waitForFinished(10000);
        }
        state.SetIterationTime(seconds);
        state.counters["stop_ms"] = seconds * 1000;
        state.counters["ended_normally"] = ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        stops[polling ? "polling" : "idle"].push_back(seconds * 1000);
    }
}

void BM_StopPollingTwentyDevices(benchmark::State& state) { measure(state, true); }
void BM_StopIdle(benchmark::State& state) { measure(state, false); }

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

BENCHMARK(BM_StopIdle)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopPollingTwentyDevices)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const QString loadBefore = loadAverage();
    QTemporaryDir dir;
    if (!prepare(dir)) {
        std::fprintf(stderr, "the devices or their project could not be made\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    servers.clear();
    const double idle = median(stops["idle"]), polling = median(stops["polling"]);
    std::fprintf(stderr, "stop after SIGTERM, medians: idle %.0f ms, polling twenty devices %.0f ms, ratio %.2f; "
                         "load %s before, %s after\n",
                 idle, polling, idle > 0 ? polling / idle : 0.0, qPrintable(loadBefore), qPrintable(loadAverage()));
    return 0;
}
