// A general interrogation of 12,580 points (8,580 single points, 4,000
// measured values) as the program runs its IEC 104 station, beside a minimal
// station in the same run, in turn (BM_InterrogationSideBySide):
//   the program   the main window as the program puts it together
//       (korvex::createMainWindow), in run mode; every point is a formula
//       variable that the scan evaluates every 600 ms on the same thread as
//       the station
//   the minimal station   one thread, a blocking socket, the same number of
//       ASDUs of the same types and sizes prepared in advance
// A control centre (its own thread, the same code for both) asks each with
// the same window (k 12, w 8) and counts the interrogated ASDUs until the
// activation termination; one interrogation of each in turn, so that both
// meet the same load of the machine. The medians and their ratio are
// printed at the end (the rate is set by how fast each side wakes for the
// other's frames, which the machine's load moves from run to run).
#include "KorvexWiring.h"
#include "TMain.h"

#include "ChangePipeline.h"
#include "Dialogs.h"
#include "Runtime.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSingle = 8580;
constexpr int kMeasured = 4000;
constexpr int kK = 12;
constexpr int kW = 8;

std::vector<double> g_program, g_minimal;

// ---- bytes -----------------------------------------------------------------

bool sendAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Reads one whole APDU (at most 10 s); false when the peer is gone.
bool readApdu(int fd, std::vector<unsigned char>& buf, std::vector<unsigned char>& frame)
{
    for (;;) {
        if (buf.size() >= 2 && buf.size() >= size_t(buf[1]) + 2) {
            const size_t len = size_t(buf[1]) + 2;
            frame.assign(buf.begin(), buf.begin() + long(len));
            buf.erase(buf.begin(), buf.begin() + long(len));
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        unsigned char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buf.insert(buf.end(), chunk, chunk + n);
    }
}

void sFrame(int fd, int vr)
{
    const char f[6] = {0x68, 4, 1, 0, char((vr << 1) & 0xFF), char((vr >> 7) & 0xFF)};
    sendAll(fd, f, 6);
}

std::vector<char> iFrame(int ns, int nr, const std::vector<char>& asdu)
{
    std::vector<char> f = {0x68, char(asdu.size() + 4), char((ns << 1) & 0xFF), char((ns >> 7) & 0xFF),
                           char((nr << 1) & 0xFF), char((nr >> 7) & 0xFF)};
    f.insert(f.end(), asdu.begin(), asdu.end());
    return f;
}

// C_IC_NA with cause `cause`, common address 1, IOA 0, QOI 20.
std::vector<char> interrogation(int cause) { return {100, 1, char(cause), 0, 1, 0, 0, 0, 0, 20}; }

int nrOf(const std::vector<unsigned char>& f) { return (f[4] | (f[5] << 8)) >> 1; }

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// ---- the control centre ------------------------------------------------------

class Centre {
public:
    bool start(quint16 port)
    {
        m_fd = connectTo(port);
        if (m_fd < 0)
            return false;
        const char startdt[6] = {0x68, 4, 7, 0, 0, 0};
        sendAll(m_fd, startdt, 6);
        std::vector<unsigned char> f;
        while (readApdu(m_fd, m_buf, f))
            if (f.size() == 6 && f[2] == 0x0B)
                return true;
        return false;
    }
    ~Centre()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // One interrogation: the ASDUs of cause 20 until the termination; -1
    // when the station fell silent.
    int interrogate()
    {
        const std::vector<char> gi = iFrame(m_vs, m_vr, interrogation(6));
        m_vs = (m_vs + 1) & 0x7FFF;
        sendAll(m_fd, gi.data(), gi.size());
        int asdus = 0;
        std::vector<unsigned char> f;
        while (readApdu(m_fd, m_buf, f)) {
            if (f.size() < 12 || (f[2] & 1))
                continue;       // S and U frames
            m_vr = (m_vr + 1) & 0x7FFF;
            if ((m_vr - m_acked + 32768) % 32768 >= kW) {
                sFrame(m_fd, m_vr);
                m_acked = m_vr;
            }
            const int type = f[6];
            const int cause = f[8] & 0x3F;
            if (cause == 20)
                ++asdus;
            if (type == 100 && cause == 10) {
                sFrame(m_fd, m_vr);
                m_acked = m_vr;
                return asdus;
            }
        }
        return -1;
    }

private:
    int m_fd = -1;
    std::vector<unsigned char> m_buf;
    int m_vs = 0, m_vr = 0, m_acked = 0;
};

// ---- the minimal station -------------------------------------------------------

class MinimalStation {
public:
    MinimalStation()
    {
        // The interrogation's ASDUs, as the program's station packs them.
        for (int i = 0; i < kSingle; i += 15) {
            const int n = std::min(15, kSingle - i);
            std::vector<char> a = {1, char(n), 20, 0, 1, 0};
            for (int e = 0; e < n; ++e) {
                const int ioa = 1 + i + e;
                a.insert(a.end(), {char(ioa & 0xFF), char((ioa >> 8) & 0xFF), char(ioa >> 16), 0});
            }
            m_asdus.push_back(a);
        }
        for (int i = 0; i < kMeasured; i += 7) {
            const int n = std::min(7, kMeasured - i);
            std::vector<char> a = {13, char(n), 20, 0, 1, 0};
            for (int e = 0; e < n; ++e) {
                const int ioa = 20001 + i + e;
                a.insert(a.end(), {char(ioa & 0xFF), char((ioa >> 8) & 0xFF), char(ioa >> 16), 0, 0, 0, 0, 0});
            }
            m_asdus.push_back(a);
        }
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 1);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~MinimalStation()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    void serve()
    {
        m_fd = ::accept(m_listen, nullptr, nullptr);
        if (m_fd < 0)
            return;
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<unsigned char> f;
        while (readApdu(m_fd, m_buf, f)) {
            if (f.size() == 6 && f[2] == 0x07) {
                const char con[6] = {0x68, 4, 0x0B, 0, 0, 0};
                sendAll(m_fd, con, 6);
            } else if (f.size() >= 12 && !(f[2] & 1)) {
                m_vr = (m_vr + 1) & 0x7FFF;
                ack(nrOf(f));
                send(interrogation(7));
                for (const std::vector<char>& a : m_asdus)
                    if (!send(a))
                        return;
                send(interrogation(10));
            } else if (f.size() == 6 && (f[2] & 3) == 1) {
                ack(nrOf(f));
            }
        }
    }
    void ack(int nr) { m_unacked = (m_vs - nr + 32768) % 32768; }
    // Sends one I frame once the window has room.
    bool send(const std::vector<char>& asdu)
    {
        std::vector<unsigned char> f;
        while (m_unacked >= kK) {
            if (!readApdu(m_fd, m_buf, f))
                return false;
            if (f.size() >= 6 && (f[2] & 1) == 0)
                m_vr = (m_vr + 1) & 0x7FFF;
            if (f.size() >= 6 && (f[2] & 3) != 3)
                ack(nrOf(f));
        }
        const std::vector<char> frame = iFrame(m_vs, m_vr, asdu);
        m_vs = (m_vs + 1) & 0x7FFF;
        ++m_unacked;
        return sendAll(m_fd, frame.data(), frame.size());
    }

    std::vector<std::vector<char>> m_asdus;
    int m_listen = -1, m_fd = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::vector<unsigned char> m_buf;
    int m_vs = 0, m_vr = 0, m_unacked = 0;
};

// ---- the program --------------------------------------------------------------

class Program {
public:
    bool start()
    {
        m_main.reset(korvex::createMainWindow());
        Runtime& rt = m_main->runtime();
        Tx2 x;
        x.Perem = QStringLiteral("X");
        x.ValueStr = QStringLiteral("1.5");
        rt.vars().add(x);
        for (int i = 0; i < kSingle + kMeasured; ++i) {
            Tx2 f;
            f.Perem = QStringLiteral("F%1").arg(i);
            f.slot = VarType::Formula;
            if (i < kSingle) {
                f.Path = QStringLiteral("sin(X+%1)>0").arg(i);
                rt.SlaveSettings.Inputs.append({f.Perem, 1 + i, 0, 0});
            } else {
                f.Path = QStringLiteral("sqrt(X*X+%1)*sin(X)").arg(i);
                rt.SlaveSettings.Registers.append({f.Perem, 20001 + i - kSingle, 0, 5});
            }
            if (rt.vars().add(f) <= 0)
                return false;
        }
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        rt.SlaveSettings.MbSlaveAddress = 1;
        rt.SlaveSettings.Iec104Port = port;
        rt.SlaveSettings.Iec104K = kK;
        rt.SlaveSettings.Iec104W = kW;
        rt.pipeline().UseIec104 = true;
        rt.ScanPeriod = 600;
        m_main->N19Click();
        m_port = port;
        return true;
    }
    ~Program()
    {
        if (m_main)
            m_main->N20Click();
    }
    quint16 port() const { return m_port; }

private:
    std::unique_ptr<TMain> m_main;
    quint16 m_port = 0;
};

// Runs `work` on a thread of its own while this thread's event loop serves
// the program.
template <class F>
void whileServing(F work)
{
    QEventLoop loop;
    std::thread t([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    t.join();
}

// One interrogation of the program's station and one of the minimal station
// in turn, so that both meet the same load of the machine.
void BM_InterrogationSideBySide(benchmark::State& state)
{
    kvx::ScopedDialogs dialogs;
    Program program;
    if (!program.start()) {
        state.SkipWithError("program not started");
        return;
    }
    MinimalStation station;
    // Some scans first, so the formulas run as in steady operation.
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    Centre ofProgram, ofStation;
    bool started = false;
    whileServing([&] { started = ofProgram.start(program.port()); });
    if (!started || !ofStation.start(station.port())) {
        state.SkipWithError("no STARTDT con");
        return;
    }
    qint64 total = 0;
    for (auto _ : state) {
        int asdus = 0;
        QElapsedTimer t;
        t.start();
        whileServing([&] { asdus = ofProgram.interrogate(); });
        const double s = double(t.nsecsElapsed()) / 1e9;
        t.restart();
        const int minimal = ofStation.interrogate();
        const double sm = double(t.nsecsElapsed()) / 1e9;
        if (asdus <= 0 || minimal <= 0) {
            state.SkipWithError("interrogation not terminated");
            break;
        }
        total += asdus;
        g_program.push_back(asdus / s);
        g_minimal.push_back(minimal / sm);
        state.SetIterationTime(s);
        // The next interrogation starts at another point of the scan.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 37)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    state.counters["asdu_per_s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

BENCHMARK(BM_InterrogationSideBySide)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(150);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double p = median(g_program), m = median(g_minimal);
    if (!g_program.empty() && !g_minimal.empty()) {
        std::sort(g_program.begin(), g_program.end());
        std::sort(g_minimal.begin(), g_minimal.end());
        const auto tenth = [](const std::vector<double>& v) { return v[v.size() / 10]; };
        std::printf("interrogation of %d points, ASDU/s: program median %.0f (slowest tenth below %.0f, range "
                    "%.0f..%.0f), minimal station median %.0f (slowest tenth below %.0f); ratio of the medians %.2f\n",
                    kSingle + kMeasured, p, tenth(g_program), g_program.front(), g_program.back(), m, tenth(g_minimal),
                    m > 0 ? p / m : 0.0);
    }
    return 0;
}
