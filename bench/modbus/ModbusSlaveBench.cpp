// Requests per second of the Modbus TCP slave against libmodbus's own server
// (modbus_tcp_listen / modbus_reply), both on 127.0.0.1 and both driven by
// the same libmodbus client in the same run: function 3, 10 registers.
//   BM_LibmodbusServer  libmodbus's server in a thread of this process
//   BM_KorvexTcpSlave   ServerSocket_MB with its request handler on the
//                       images of the change operation, in a Qt thread
// The ratio is the figure: items/s of BM_KorvexTcpSlave over BM_LibmodbusServer.
#include "LibmodbusTcpServer.h"
#include "ModbusSlave.h"
#include "ModbusTcpSlave.h"
#include "core/ChangePipeline.h"
#include "core/Runtime.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <benchmark/benchmark.h>
#include <modbus.h>
#include <memory>
#include <mutex>
#include <condition_variable>

using namespace kvx::modbusslave;

namespace {

constexpr int Registers = 10;

quint16 registerValue(int i) { return quint16(i * 3); }

LibmodbusTcpServer& libmodbusServer()
{
    static LibmodbusTcpServer s(200, registerValue);
    return s;
}

// Our slave with its own event loop in a thread; the images hold the same
// registers as libmodbus's map.
class KorvexServer {
public:
    KorvexServer()
    {
        m_thread.reset(QThread::create([this] {
            Runtime rt;
            for (int i = 0; i < 200; ++i)
                rt.pipeline().Images.RegisterImage[size_t(i)] = registerValue(i);
            ModbusSlave slave(rt);
            ModbusTcpSlave tcp(slave);
            QEventLoop loop;
            const bool ok = tcp.listen(0, nullptr, QHostAddress::LocalHost);
            {
                std::lock_guard<std::mutex> g(m_mutex);
                m_port = ok ? tcp.serverPort() : -1;
                m_loop = &loop;
            }
            m_ready.notify_all();
            if (ok)
                loop.exec();
        }));
        m_thread->start();
        std::unique_lock<std::mutex> g(m_mutex);
        m_ready.wait(g, [this] { return m_port != 0; });
    }
    ~KorvexServer()
    {
        QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
        m_thread->wait();
    }
    int port() const { return m_port; }

private:
    std::unique_ptr<QThread> m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    int m_port = 0;
    QEventLoop* m_loop = nullptr;
};

KorvexServer& korvexServer()
{
    static KorvexServer s;
    return s;
}


void BM_LibmodbusServer(benchmark::State& state)
{
    libmodbusReadLoop(state, libmodbusServer().port, Registers, registerValue(Registers - 1));
}
void BM_KorvexTcpSlave(benchmark::State& state)
{
    libmodbusReadLoop(state, korvexServer().port(), Registers, registerValue(Registers - 1));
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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
