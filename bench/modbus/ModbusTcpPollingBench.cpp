// Requests per second of the Modbus master's TCP polling path against a
// libmodbus server on 127.0.0.1 (a thread of this process), beside
// libmodbus's own client on the same server in the same run.
//   BM_LibmodbusClient     modbus_read_registers of one group
//   BM_KorvexPollerGroup   the polling thread's path for one group: request
//                          frame, exchange on the client slot, reply check,
//                          decoding into values
//   BM_KorvexPollingThread a whole polling thread (TOpros_device) with its
//                          results handed to the hub on the main thread
// A read that fails (a reply later than the time-out on a loaded machine)
// is counted in "failed_reads"; the run goes on and ends with its figures.
// --fail_first_read (a check of that path): the first read of every run of
// the libmodbus client asks registers the server does not have, so it
// fails in every run, the last repetition's too.
#include "ModbusMasterHub.h"
#include "LibmodbusTcpServer.h"
#include "ModbusPoller.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstring>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kvx::modbusmaster;

namespace {

constexpr int GroupLength = 10;
bool g_failFirstRead = false;

LibmodbusTcpServer& server()
{
    static LibmodbusTcpServer s(200, [](int i) { return quint16(i * 3); });
    return s;
}

TModBus_dev benchDevice()
{
    TModBus_dev d;
    d.name = QStringLiteral("Bench");
    d.protocol = 1;
    d.ipAddress = QStringLiteral("127.0.0.1");
    d.tcpPort = server().port;
    d.address = 1;
    d.deviceIndex = 1;
    d.groupCount = 1;
    d.groups[1].name = QStringLiteral("R");
    d.groups[1].regType = 4;
    d.groups[1].start = 1;
    d.groups[1].length = GroupLength;
    d.groups[1].dataType = 0;
    return d;
}

void BM_LibmodbusClient(benchmark::State& state)
{
    libmodbusReadLoop(state, server().port, GroupLength, -1, g_failFirstRead);
}

void BM_KorvexPollerGroup(benchmark::State& state)
{
    auto link = std::make_shared<ModbusTcpLink>(1, QStringLiteral("127.0.0.1"), server().port);
    const int fd = link->beginConnect(QStringLiteral("127.0.0.1"), nullptr);
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 3000);
    if (!link->finishConnect()) {
        state.SkipWithError("connect failed");
        return;
    }
    ModbusSharedState shared;
    shared.pollingOn = true;
    TcpTransport transport(link, 1, [] { return false; });
    ModbusPoller poller(1, 1, {TModBus_dev{}, benchDevice()}, QVector<TNomerTelefona>(2), &transport, &shared, {});
    // A failed read is counted and the run goes on (a late reply is told
    // from the next one by its transaction id); a link that is lost leaves
    // the rest of the run counted as failed at once.
    int64_t failed = 0;
    bool linkLost = false;
    for (auto _ : state) {
        if (linkLost) {
            ++failed;
            continue;
        }
        const ModbusGroupResult r = poller.readGroup(1, 1);
        if (r.error) {
            ++failed;
            linkLost = r.linkLost;
            continue;
        }
        benchmark::DoNotOptimize(r.values.constData());
    }
    state.SetItemsProcessed(state.iterations() - failed);
    state.counters["failed_reads"] = benchmark::Counter(double(failed));
    link->closeSocket();
}

void BM_KorvexPollingThread(benchmark::State& state)
{
    ModbusDeviceCount = 0;
    AddModbusDevice(benchDevice(), {});
    ModbusMasterHub hub;
    qint64 results = 0, failed = 0;
    QObject::connect(&hub, &ModbusMasterHub::groupApplied, [&](const ModbusGroupResult& r) {
        if (r.error)
            ++failed;
        else
            ++results;
    });
    hub.setPollingSwitch(true);
    hub.TogglePolling();
    // The loop wakes at least this often, whatever the thread hands over.
    QTimer wake;
    wake.start(100);
    // warm up: connected and answering (or failing: then counted)
    QDeadlineTimer warm(5000);
    while (results < 10 && !warm.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const qint64 before = results, failedBefore = failed;
    // One iteration = one more group result applied on the main thread; a
    // thread that hands over nothing for 10 s leaves the rest of the run
    // counted as failed at once.
    qint64 stalled = 0;
    for (auto _ : state) {
        if (stalled) {
            ++stalled;
            continue;
        }
        const qint64 target = results + failed + 1;
        QDeadlineTimer due(10000);
        while (results + failed < target && !due.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (results + failed < target)
            ++stalled;
    }
    state.SetItemsProcessed(results - before);
    state.counters["failed_reads"] = benchmark::Counter(double(failed - failedBefore + stalled));
    hub.setPollingSwitch(false);
    hub.TogglePolling();
    ModbusDeviceCount = 0;
}

} // namespace

BENCHMARK(BM_LibmodbusClient)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_KorvexPollerGroup)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LibmodbusClient)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_KorvexPollerGroup)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_KorvexPollingThread)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--fail_first_read") == 0) {
            g_failFirstRead = true;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            --i;
        }
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
