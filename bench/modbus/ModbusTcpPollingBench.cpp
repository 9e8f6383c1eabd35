// Requests per second of the Modbus master's TCP polling path against a
// libmodbus server on 127.0.0.1 (a thread of this process), beside
// libmodbus's own client on the same server in the same run.
//   BM_LibmodbusClient     modbus_read_registers of one group
//   BM_KorvexPollerGroup   the polling thread's path for one group: request
//                          frame, exchange on the client slot, reply check,
//                          decoding into values
//   BM_KorvexPollingThread a whole polling thread (TOpros_device) with its
//                          results handed to the hub on the main thread
#include "ModbusMasterHub.h"
#include "LibmodbusTcpServer.h"
#include "ModbusPoller.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <benchmark/benchmark.h>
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
    libmodbusReadLoop(state, server().port, GroupLength);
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
    for (auto _ : state) {
        const ModbusGroupResult r = poller.readGroup(1, 1);
        if (r.error) {
            state.SkipWithError(qPrintable(r.errorText));
            break;
        }
        benchmark::DoNotOptimize(r.values.constData());
    }
    state.SetItemsProcessed(state.iterations());
    link->closeSocket();
}

void BM_KorvexPollingThread(benchmark::State& state)
{
    ModbusDeviceCount = 0;
    AddModbusDevice(benchDevice(), {});
    ModbusMasterHub hub;
    qint64 results = 0;
    QObject::connect(&hub, &ModbusMasterHub::groupApplied, [&](const ModbusGroupResult& r) {
        if (!r.error)
            ++results;
    });
    hub.setPollingSwitch(true);
    hub.TogglePolling();
    // warm up: connected and answering
    QDeadlineTimer warm(5000);
    while (results < 10 && !warm.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (results < 10) {
        state.SkipWithError("no results");
        return;
    }
    const qint64 before = results;
    for (auto _ : state) {
        // one iteration = one more group result applied on the main thread
        const qint64 target = results + 1;
        while (results < target)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    state.SetItemsProcessed(results - before);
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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
