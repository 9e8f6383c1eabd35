// Requests per second of the Modbus TCP slave against libmodbus's own server
// as a program of its own (tests/support/modbus_test_server: modbus_tcp_listen,
// modbus_receive, modbus_reply in one select loop), both on 127.0.0.1 and
// both asked by the same libmodbus client: function 3, 10 registers.
//   libmodbus/clients:<n>  the standalone libmodbus server
//   korvex/clients:<n>     ServerSocket_MB with its request handler on the images of
//                          the change operation, served where the program
//                          serves it: the event loop of the main thread,
//                          with the application's own event dispatcher
// <n> is the number of clients, each on a connection of its own and asking
// as fast as it is answered (1 and 10). The two run in turns, five rounds
// of each; the medians of the rounds and their ratio (korvex over
// libmodbus: above 1 is faster) are printed at the end, with the load of
// the machine before and after. Google Benchmark's flags hold as they
// stand: --benchmark_format=json (or csv) gives that document alone on
// standard output and the medians go to standard error; --benchmark_min_time
// sets how long each round runs (a second when not given).
// The benchmarks run on a thread of their own while the main thread runs
// the event loop; when they are done the loop ends and the program with it.
#include "LibmodbusTcpServer.h"
#include "ModbusSlave.h"
#include "ModbusTcpSlave.h"
#include "core/ChangePipeline.h"
#include "core/Runtime.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <modbus.h>
#include <string>
#include <thread>
#include <vector>

using namespace kvx::modbusslave;

namespace {

constexpr int Registers = 10;
constexpr int Rounds = 5;
constexpr int ImageSize = 2000;

// The server's "ramp" image: holding register i holds 1000 + 7i.
quint16 registerValue(int i) { return quint16(1000 + 7 * i); }

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// The standalone server: started here, ended by its process id.
class PeerServer {
public:
    bool start()
    {
        m_process.setProgram(QStringLiteral(KORVEX_MODBUS_SERVER));
        m_process.setArguments({QStringLiteral("--image"), QStringLiteral("ramp"), QStringLiteral("tcp"),
                                QStringLiteral("0")});
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        while (m_process.waitForReadyRead(5000) || m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("PORT ")) {
                port = line.mid(5).toInt();
                return port > 0;
            }
        }
        return false;
    }
    ~PeerServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    int port = 0;

private:
    QProcess m_process;
};

int g_libmodbusPort = 0;
int g_korvexPort = 0;

// Items per second of each round, by side and clients ("korvex/clients:10").
std::map<std::string, std::vector<double>> g_rates;

// Hands every report to the display reporter that the flags ask for
// (--benchmark_format: console, json or csv), and keeps the rate of each
// round for the medians.
class RoundRecorder : public benchmark::BenchmarkReporter {
public:
    RoundRecorder() : m_shown(benchmark::CreateDefaultDisplayReporter()) {}
    // Whether the display is the console's table (else its output is a
    // document of its own that nothing else may go into).
    bool console() const { return dynamic_cast<benchmark::ConsoleReporter*>(m_shown.get()) != nullptr; }

    bool ReportContext(const Context& context) override { return m_shown->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        m_shown->ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const auto it = run.counters.find("items_per_second");
            if (it == run.counters.end())
                continue;
            const std::string name = run.benchmark_name();
            g_rates[name.substr(0, name.find("/round:"))].push_back(it->second.value);
        }
    }
    void Finalize() override { m_shown->Finalize(); }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> m_shown;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The arguments with "--benchmark_min_time=1" before them unless the caller
// gives a time of his own: a round runs for a second, or as long as asked.
std::vector<char*> withDefaultMinTime(int argc, char** argv)
{
    static char minTime[] = "--benchmark_min_time=1";
    std::vector<char*> out(argv, argv + argc);
    const bool given = std::any_of(out.begin() + std::min(argc, 1), out.end(), [](const char* a) {
        return std::strncmp(a, "--benchmark_min_time", 20) == 0;
    });
    if (!given)
        out.insert(out.begin() + std::min(argc, 1), minTime);
    out.push_back(nullptr);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char*> args = withDefaultMinTime(argc, argv);
    int benchArgc = int(args.size()) - 1;
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data()))
        return 1;

    PeerServer libmodbus;
    if (!libmodbus.start()) {
        std::fprintf(stderr, "the libmodbus server did not start (%s)\n", KORVEX_MODBUS_SERVER);
        return 1;
    }
    g_libmodbusPort = libmodbus.port;

    // The slave on the main thread, the images holding the same registers
    // as the server's.
    Runtime rt;
    for (int i = 0; i < ImageSize; ++i)
        rt.pipeline().Images.RegisterImage[size_t(i)] = registerValue(i);
    ModbusSlave slave(rt);
    ModbusTcpSlave tcp(slave);
    // The program shows the client count in its status bar.
    QString shown;
    tcp.statusTexts = [&shown](const QString& clients, const QString&) { shown = clients; };
    if (!tcp.listen(0, nullptr, QHostAddress::LocalHost))
        return 1;
    g_korvexPort = tcp.serverPort();

    // In turns: each round asks libmodbus, then the slave, with one client
    // and with ten.
    for (int round = 1; round <= Rounds; ++round)
        for (int clients : {1, 10})
            for (const char* side : {"libmodbus", "korvex"}) {
                const std::string name = std::string(side) + "/clients:" + std::to_string(clients) + "/round:"
                                         + std::to_string(round);
                const bool ours = side[0] == 'k';
                benchmark::RegisterBenchmark(name.c_str(),
                                             [ours](benchmark::State& state) {
                                                 libmodbusReadLoop(state, ours ? g_korvexPort : g_libmodbusPort,
                                                                   Registers, registerValue(Registers - 1));
                                             })
                    ->Threads(clients)
                    ->UseRealTime();
            }

    const QString loadBefore = loadAverage();
    RoundRecorder reporter;
    std::thread runner([&app, &reporter] {
        benchmark::RunSpecifiedBenchmarks(&reporter);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    runner.join();
    benchmark::Shutdown();

    if (g_rates.empty())
        return 0;
    // Beside the console's table on standard output; beside a JSON or CSV
    // document on standard error, which leaves the document whole.
    FILE* out = reporter.console() ? stdout : stderr;
    std::fprintf(out, "\nrequests per second, median of the rounds in turns (load average before %s, after %s):\n",
                 qPrintable(loadBefore), qPrintable(loadAverage()));
    for (int clients : {1, 10}) {
        const std::string key = "/clients:" + std::to_string(clients);
        const std::vector<double>& ours = g_rates["korvex" + key];
        const std::vector<double>& theirs = g_rates["libmodbus" + key];
        if (ours.empty() || theirs.empty())
            continue;
        const double k = median(ours), l = median(theirs);
        std::fprintf(out, "  %2d client%s: korvex %.0f, libmodbus %.0f, ratio %.2f (rounds:", clients,
                     clients == 1 ? " " : "s", k, l, l > 0 ? k / l : 0.0);
        for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
            std::fprintf(out, " %.2f", theirs[i] > 0 ? ours[i] / theirs[i] : 0.0);
        std::fprintf(out, ")\n");
    }
    return 0;
}
