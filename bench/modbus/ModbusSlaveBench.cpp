// Requests per second of the Modbus TCP slave against libmodbus's own server
// (modbus_tcp_listen / modbus_reply), both on 127.0.0.1 and both driven by
// the same libmodbus client in the same run: function 3, 10 registers.
//   BM_LibmodbusServer  libmodbus's server in a thread of this process
//   BM_KorvexTcpSlave   ServerSocket_MB with its request handler on the
//                       images of the change operation, served where the
//                       program serves it: the event loop of the main
//                       thread, with the application's own event dispatcher
// The ratio is the figure: items/s of BM_KorvexTcpSlave over BM_LibmodbusServer.
// The benchmarks run on a thread of their own while the main thread runs the
// event loop; when they are done the loop ends and the program with it.
#include "LibmodbusTcpServer.h"
#include "ModbusSlave.h"
#include "ModbusTcpSlave.h"
#include "core/ChangePipeline.h"
#include "core/Runtime.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <modbus.h>
#include <thread>

using namespace kvx::modbusslave;

namespace {

constexpr int Registers = 10;

quint16 registerValue(int i) { return quint16(i * 3); }

int g_libmodbusPort = 0;
int g_korvexPort = 0;

void BM_LibmodbusServer(benchmark::State& state)
{
    libmodbusReadLoop(state, g_libmodbusPort, Registers, registerValue(Registers - 1));
}
void BM_KorvexTcpSlave(benchmark::State& state)
{
    libmodbusReadLoop(state, g_korvexPort, Registers, registerValue(Registers - 1));
}

} // namespace

BENCHMARK(BM_LibmodbusServer)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_KorvexTcpSlave)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LibmodbusServer)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_KorvexTcpSlave)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    LibmodbusTcpServer libmodbus(200, registerValue);
    g_libmodbusPort = libmodbus.port;

    // The slave on the main thread, the images holding the same registers
    // as libmodbus's map.
    Runtime rt;
    for (int i = 0; i < 200; ++i)
        rt.pipeline().Images.RegisterImage[size_t(i)] = registerValue(i);
    ModbusSlave slave(rt);
    ModbusTcpSlave tcp(slave);
    // The program shows the client count in its status bar.
    QString shown;
    tcp.statusTexts = [&shown](const QString& clients, const QString&) { shown = clients; };
    if (!tcp.listen(0, nullptr, QHostAddress::LocalHost))
        return 1;
    g_korvexPort = tcp.serverPort();

    std::thread runner([&app] {
        benchmark::RunSpecifiedBenchmarks();
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    runner.join();
    benchmark::Shutdown();
    return 0;
}
