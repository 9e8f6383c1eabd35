// ASDUs per second from the controlled station to one control centre in a
// burst of 15000 changed single points (k 12, w 8), beside the raw
// throughput of the same frames over a loopback socket in the same run.
// There is no C IEC 104 server in Debian to compare with; the raw socket
// is the bound the station works against.
//   BM_StationBurst   the station in run mode: changed tags flagged, then
//                     1000 ASDUs of 15 points sent as the control centre's
//                     acknowledgements (every 8 frames) free the window
//   BM_RawLoopback    the same 1000 frames written to a socket and read
//                     whole, no protocol
#include "core/ChangePipeline.h"
#include "core/Runtime.h"
#include "core/SlaveMapping.h"
#include "iec104/MessBuff.h"
#include "iec104/station/IecStation.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kPoints = 15000;
constexpr int kAsdus = kPoints / 15;

// A control centre that counts I frames and acknowledges every w of them.
class Centre {
public:
    explicit Centre(quint16 port)
    {
        s.connectToHost(QHostAddress::LocalHost, port);
        s.waitForConnected(3000);
        QObject::connect(&s, &QTcpSocket::readyRead, &s, [this] { read(); });
    }
    void read()
    {
        buf += s.readAll();
        int fresh = 0;
        int pos = 0;
        while (buf.size() - pos >= 2 && buf.size() - pos >= quint8(buf[pos + 1]) + 2) {
            const int len = quint8(buf[pos + 1]) + 2;
            if ((quint8(buf[pos + 2]) & 1) == 0) {
                ++received;
                ++fresh;
                vr = (vr + 1) & 0x7FFF;
            } else if (quint8(buf[pos + 2]) == 0x0B) {
                started = true;
            }
            pos += len;
        }
        buf.remove(0, pos);
        if (fresh && (vr - acked + 32768) % 32768 >= 8) {
            const char sf[6] = {0x68, 4, 1, 0, char((vr << 1) & 0xFF), char((vr >> 7) & 0xFF)};
            s.write(sf, 6);
            s.flush();
            acked = vr;
        }
    }
    void ackAll()
    {
        const char sf[6] = {0x68, 4, 1, 0, char((vr << 1) & 0xFF), char((vr >> 7) & 0xFF)};
        s.write(sf, 6);
        acked = vr;
    }
    QTcpSocket s;
    QByteArray buf;
    qint64 received = 0;
    int vr = 0, acked = 0;
    bool started = false;
};

bool spin(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer t(ms);
    while (!done()) {
        if (t.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void BM_StationBurst(benchmark::State& state)
{
    CreateMessBuff(1000);
    Runtime rt;
    rt.pipeline().UseIec104 = true;
    rt.ProcessMode = true;
    rt.SlaveSettings.MbSlaveAddress = 1;
    rt.SlaveSettings.Iec104K = 12;
    rt.SlaveSettings.Iec104W = 8;
    for (int i = 1; i <= kPoints; ++i)
        rt.SlaveSettings.Inputs.append({QStringLiteral("S%1").arg(i), i, 0, 0});
    IecStation st(rt);
    st.ListenOnLoopbackOnly = true;
    st.ListenOnAnyFreePort = true;
    st.ShowNotice = [](const QString&) {};
    st.StartIecServer();
    Centre c(st.listeningPort());
    c.s.write("\x68\x04\x07\x00\x00\x00", 6);
    spin([&] { return c.started; }, 3000);
    int value = 0;
    for (auto _ : state) {
        value ^= 1;
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < st.tags().Count(); ++i)
            st.tags().Item(i)->SetSinglePoint(value, 0, now);
        const qint64 before = c.received;
        st.FlagChangedTags();
        st.TimerCommandTimer();
        if (!spin([&] { return c.received - before >= kAsdus; }, 20000)) {
            state.SkipWithError("burst not received");
            break;
        }
        c.ackAll();
        spin([&] { return false; }, 0);
    }
    state.SetItemsProcessed(state.iterations() * kAsdus);
    state.counters["asdu_per_s"] = benchmark::Counter(double(state.iterations() * kAsdus), benchmark::Counter::kIsRate);
    st.StopIecServer();
}

void BM_RawLoopback(benchmark::State& state)
{
    // The frames of one burst: 1000 frames of 177 octets (15 time-tagged points).
    QByteArray frame(177, '\0');
    frame[0] = char(0x68);
    frame[1] = char(175);
    frame[6] = 30;
    frame[7] = 15;
    frame[8] = 3;
    QByteArray burst;
    for (int i = 0; i < kAsdus; ++i)
        burst += frame;
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    spin([&] { return server.hasPendingConnections(); }, 3000);
    QTcpSocket* out = server.nextPendingConnection();
    qint64 got = 0;
    QObject::connect(&client, &QTcpSocket::readyRead, &client, [&] { got += client.readAll().size(); });
    for (auto _ : state) {
        got = 0;
        out->write(burst);
        if (!spin([&] { return got >= burst.size(); }, 20000)) {
            state.SkipWithError("raw burst not received");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kAsdus);
    state.counters["asdu_per_s"] = benchmark::Counter(double(state.iterations() * kAsdus), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_StationBurst)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
