// The web server under load, beside plain static servers in the same run:
//   BM_Titek/keep_alive, BM_Titek/close    "/titek.php" over 1000 variables
//       as the program serves it (the page of the latest snapshot; a new
//       snapshot every second, as in run mode), wrk with 50 connections,
//       kept open or one request each ("Connection: close"); wrk runs on
//       three quarters of the processors, every server on the rest
//   BM_NginxStatic/keep_alive, BM_NginxStatic/close  the same page bytes as
//       a file of nginx (Debian's package, its default worker settings),
//       started on 127.0.0.1 with a configuration in a temporary folder
//   BM_TitekBesideNginx/keep_alive, .../close  ours and nginx asked in
//       turn, ten rounds of 3 s each, so that both meet the same load of the
//       machine: the figures the goal is judged by; 50 clients kept open,
//       50 and one client with one request each
//   BM_PythonStatic/..., BM_BusyboxStatic/close  the same page bytes as a
//       file of `python3 -m http.server` (HTTP/1.1) and of `busybox httpd`
//   BM_JournalReaders20   20 clients at once reading a day journal of
//       100,000 lines at 4 MB/s each: the rise of the program's resident
//       memory while they read
//   BM_HeadLoopsBesideNginx/8, /16   8 or 16 clients asking for the head
//       of a day of 200,000 events over and over (HEAD), ours and nginx (the
//       same page bytes as a file) in turn: the time another client waits
//       for "/titek.php", median and slowest of 21
//   BM_StalledReadersBesideNginx   512 readers from 8 addresses (64 each)
//       ask for that day and read nothing; then 10 fresh clients, one after
//       another, ask for "/titek.php": how many get it, and how fast
//   BM_FloodsBesideNginx   attacks, each connection renewed as soon as it
//       ends: 2,000 silent sockets from 40 addresses; 600 from 10; 1,000
//       stalled readers of that day from 40 addresses; 512 readers of it at
//       40 KB/s from 8; 4,096 heads coming a byte a second from 4; and past
//       our 4,096 slots, 6,000 silent sockets from 60 addresses and 5,000
//       stalled readers from 40; ours and then nginx (Debian's worker settings and
//       its service's open-file limit) under each: how many of 10 fresh
//       clients from another address get "/titek.php" within 2 s, median
//       and slowest; then 500 connections at once from one address, each
//       asking for the page, twice 2 s apart: pages, 503s, unanswered, and
//       the time to the last reply
//   BM_BuildPageOnly, BM_SnapshotFullTable   the page alone without a
//       socket, and the main thread's snapshot of a full table
// The ratios to the peers are printed last (goal: at least 1.0 of nginx
// and of the better of the other peers, in each mode).
// One request each, a connection costs us one segment more than nginx:
// libmicrohttpd pushes the reply's last bytes (TCP_NODELAY) before it shuts
// the connection, so the end of the connection goes as a segment of its
// own, with its own wake-up of the client; nginx, corked (tcp_nopush),
// sends it with the last bytes. With tcp_nopush off, nginx serves these
// connections at about our rate. (Until our event threads took the shared
// listening socket with EPOLLEXCLUSIVE, a new client woke all eight, seven
// to find nothing: nine accepts a connection, where nginx makes one.)
#include "FreePort.h"
#include "HttpServer.h"
#include "LoopbackClients.h"
#include "OpenFileLimit.h"
#include "PeerProcess.h"
#include "RunMode.h"
#include "Runtime.h"
#include "WebServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <atomic>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kvx::web;

namespace {

constexpr int Variables = 1000;
constexpr int Clients = 50;
constexpr int Seconds = 5;
constexpr int JournalLines = 100000;
constexpr int JournalReaders = 20;

struct Plant {
    QTemporaryDir dir;
    Runtime rt;
    RunModeSequence runMode{rt};
    WebServer web{rt, HttpServerOptions{"127.0.0.1"}};
    int port = 0;
    Plant()
    {
        rt.ProjectPath = dir.filePath("plant.vxp");
        for (int i = 1; i <= Variables; ++i) {
            Tx2 v;
            v.Perem = QStringLiteral("TI_%1").arg(i);
            v.Rus_name = QStringLiteral("Ток присоединения %1").arg(i);
            v.Obj_Rus_Name = QStringLiteral("Подстанция %1").arg(i / 50 + 1);
            v.Obj_Eng_Name = QStringLiteral("PS%1").arg(i / 50 + 1);
            v.ValueStr = i % 17 == 0 ? QStringLiteral("???") : QString::number(i * 1.25, 'f', 3);
            rt.vars().add(v);
        }
        web.install(runMode, rt.scan());
        web.GroupSource = [] {
            QVector<WebGroup> g;
            for (int i = 1; i <= Variables / 50 + 1; ++i)
                g.push_back({QStringLiteral("Подстанция %1").arg(i), QStringLiteral("PS%1").arg(i)});
            return g;
        };
        rt.UseWebServer = true;
        web.ReportStartFailure = [](const QString&) {};
        for (int p = 18080; p < 18180 && !web.isRunning(); ++p) {
            rt.WebServerPort = p;
            web.StartHttpServer();
        }
        port = web.isRunning() ? web.port() : 0;
    }
};

Plant& plant()
{
    static Plant p;
    return p;
}

QByteArray titekBody()
{
    WebContext ctx{plant().web.snapshot(), QString(), QDate::currentDate()};
    return AnswerWebRequest(ctx, QStringLiteral("/titek.php"), QString()).content;
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The page as a file of a plain static server, started on a free port.
struct StaticPeer {
    QTemporaryDir dir;
    PeerProcess process;
    int port = 0;
    bool start(const QString& kind)
    {
        QFile f(dir.filePath("titek.php"));
        if (!f.open(QIODevice::WriteOnly) || f.write(titekBody()) <= 0)
            return false;
        f.close();
        port = freeLocalPort(); // below the client range: wrk's many sockets never take it
        const bool started = kind == "python"
            ? process.start("/usr/bin/python3", {"-m", "http.server", "--protocol", "HTTP/1.1", "--bind", "127.0.0.1",
                                                 "--directory", dir.path(), QString::number(port)})
            : process.start("busybox", {"httpd", "-f", "-p", QStringLiteral("127.0.0.1:%1").arg(port), "-h", dir.path()});
        return started && waitFor([&] { return accepts(port); }, 10000);
    }
};

// The page as a file of nginx: Debian's worker settings (one worker per
// processor, 768 connections each, sendfile, keep-alive with nginx's own
// 1,000 requests a connection), no access log,
// every path of its own in a temporary folder. Ended by its pid.
// Its open-file limit is the one Debian's service gets from systemd (soft
// 1,024, DefaultLimitNOFILE; the package sets neither LimitNOFILE nor
// worker_rlimit_nofile), not the bench's own raised one: set with prlimit.
struct NginxPeer {
    QTemporaryDir dir;
    PeerProcess process;
    int port = 0;
    // The master ends its workers on SIGTERM (a SIGKILL would leave them).
    ~NginxPeer()
    {
        if (const pid_t pid = masterPid(); pid > 0) {
            ::kill(pid, SIGTERM);
            waitFor([&] { return !process.running(); }, 10000);
        }
    }
    // The master's process id, from its pid file; 0 when there is none.
    pid_t masterPid() const
    {
        QFile pidFile(dir.filePath("nginx.pid"));
        return pidFile.open(QIODevice::ReadOnly) ? pid_t(pidFile.readAll().trimmed().toInt()) : 0;
    }
    // Files served besides "titek.php", by name.
    std::map<QString, QByteArray> files;
    bool start()
    {
        // The workers run as an unprivileged user: the folder is readable.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadOther | QFileDevice::ExeOther
                                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
        QDir(dir.path()).mkpath("www");
        QFile page(dir.filePath("www/titek.php"));
        if (!page.open(QIODevice::WriteOnly) || page.write(titekBody()) <= 0)
            return false;
        page.close();
        page.setPermissions(page.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);
        for (const auto& [name, bytes] : files) {
            QFile other(dir.filePath("www/" + name));
            if (!other.open(QIODevice::WriteOnly) || other.write(bytes) != bytes.size())
                return false;
            other.close();
            other.setPermissions(other.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);
        }
        QFile::setPermissions(dir.filePath("www"), QFile::permissions(dir.path()));
        port = freeLocalPort(); // below the client range: wrk's many sockets never take it
        const QString d = dir.path();
        const QString conf = QStringLiteral(
            "worker_processes auto;\n"
            "pid %1/nginx.pid;\n"
            "error_log %1/error.log;\n"
            "events { worker_connections 768; }\n"
            "http {\n"
            "  sendfile on; tcp_nopush on; keepalive_timeout 65;\n"
            "  default_type text/html; access_log off;\n"
            "  client_body_temp_path %1/body; proxy_temp_path %1/proxy; fastcgi_temp_path %1/fastcgi;\n"
            "  uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n"
            "  server { listen 127.0.0.1:%2; root %1/www; location / { } }\n"
            "}\n").arg(d).arg(port);
        QFile f(dir.filePath("nginx.conf"));
        if (!f.open(QIODevice::WriteOnly) || f.write(conf.toUtf8()) <= 0)
            return false;
        f.close();
        rlimit rl{};
        ::getrlimit(RLIMIT_NOFILE, &rl);
        const QString hard = rl.rlim_max == RLIM_INFINITY ? QStringLiteral("unlimited") : QString::number(rl.rlim_max);
        return process.start("prlimit", {QStringLiteral("--nofile=%1:%2").arg(std::min<rlim_t>(ServiceFiles, rl.rlim_max)).arg(hard),
                                         "/usr/sbin/nginx", "-p", d, "-e", d + "/error.log", "-c", f.fileName(), "-g", "daemon off;"})
               && waitFor([&] { return accepts(port); }, 10000);
    }
    static constexpr rlim_t ServiceFiles = 1024;
    // Its workers (the master's children).
    int workers() const
    {
        const pid_t master = masterPid();
        int n = 0;
        for (const QString& p : QDir("/proc").entryList(QDir::Dirs)) {
            QFile stat("/proc/" + p + "/stat");
            if (p.toLong() > 0 && stat.open(QIODevice::ReadOnly)) {
                const QByteArray text = stat.readAll();
                n += master > 0 && text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLong() == master;
            }
        }
        return n;
    }
    // Lines of its error log that contain `what`.
    int logged(const char* what) const
    {
        QFile log(dir.filePath("error.log"));
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count(what)) : 0;
    }
};

std::map<std::string, double> g_rates;
std::map<std::string, double> g_cpu; // processor time per request, microseconds

// Processor time (user and system) of a process, in seconds; with
// `children`, of its running children too (nginx's workers; not the bench's
// own wrk).
double cpuSeconds(pid_t pid, bool children)
{
    auto of = [](const QString& statPath) {
        QFile f(statPath);
        if (!f.open(QIODevice::ReadOnly))
            return std::pair<double, long>{0, 0};
        const QByteArray text = f.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
        return std::pair<double, long>{ticks / double(::sysconf(_SC_CLK_TCK)), fields.value(1).toLong()};
    };
    double total = of(QStringLiteral("/proc/%1/stat").arg(pid)).first;
    for (const QString& p : children ? QDir("/proc").entryList(QDir::Dirs) : QStringList()) {
        bool ok = false;
        const long child = p.toLong(&ok);
        if (ok && child != pid) {
            const auto [t, parent] = of("/proc/" + p + "/stat");
            if (parent == pid)
                total += t;
        }
    }
    return total;
}
// The process serving on `port`: ours, or the nginx master named in `pidFile`.
pid_t g_servingPid = 0;
double g_lastCpuPerRequest = 0;
// The processors wrk runs on; the servers (this process and the peers it
// starts) run on the others, so that each server is measured by what it can
// serve, not by what wrk can ask for beside it: wrk takes three quarters, one
// thread each, and is never the one that runs short. Empty: all share.
QString g_clientCpus;
int g_clientThreads = 4;

// Splits the processors: wrk's and the servers' (a quarter, at least one).
void splitProcessors()
{
    cpu_set_t all;
    CPU_ZERO(&all);
    if (::sched_getaffinity(0, sizeof all, &all) != 0)
        return;
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &all))
            cpus.push_back(i);
    if (cpus.size() < 2)
        return;
    const size_t clients = cpus.size() - std::max<size_t>(1, cpus.size() / 4);
    cpu_set_t servers;
    CPU_ZERO(&servers);
    QStringList client;
    for (size_t i = 0; i < cpus.size(); ++i) {
        if (i < clients)
            client << QString::number(cpus[i]);
        else
            CPU_SET(cpus[i], &servers);
    }
    if (::sched_setaffinity(0, sizeof servers, &servers) == 0) {
        g_clientCpus = client.join(',');
        g_clientThreads = int(clients);
    }
}
double g_lastClientCpuPerRequest = 0; // wrk's

// wrk on the page for a few seconds; the scan publishes a new snapshot
// every second meanwhile. Requests per second, or < 0 with a reason.
double runWrk(int port, bool keepAlive, QString& why, int duration = Seconds, int clients = Clients)
{
    PeerProcess wrk;
    QStringList args;
    if (!g_clientCpus.isEmpty())
        args << "-c" << g_clientCpus << "wrk";
    args << "-t" << QString::number(std::min(g_clientThreads, clients)) << "-c" << QString::number(clients) << "-d" << QStringLiteral("%1s").arg(duration);
    if (!keepAlive)
        args << "-H" << "Connection: close";
    args << QStringLiteral("http://127.0.0.1:%1/titek.php").arg(port);
    if (!wrk.start(g_clientCpus.isEmpty() ? "wrk" : "taskset", args)) {
        why = "wrk does not start";
        return -1;
    }
    rusage clientBefore{};
    ::getrusage(RUSAGE_CHILDREN, &clientBefore);
    const pid_t serving = g_servingPid ? g_servingPid : ::getpid();
    const double cpuBefore = cpuSeconds(serving, g_servingPid != 0);
    auto lastScan = std::chrono::steady_clock::now();
    waitFor([&] {
        if (std::chrono::steady_clock::now() - lastScan >= std::chrono::seconds(1)) {
            plant().web.PublishWebSnapshot();
            lastScan = std::chrono::steady_clock::now();
        }
        return !wrk.running();
    }, (duration + 30) * 1000);
    const QString out = wrk.lines().join('\n');
    if (out.contains("Non-2xx") || out.contains("Socket errors")) {
        const auto errs = QRegularExpression("(Non-2xx[^\n]*|Socket errors[^\n]*)").match(out);
        std::printf("  wrk on port %d: %s\n", port, qPrintable(errs.captured(1)));
    }
    const double cpu = cpuSeconds(serving, g_servingPid != 0) - cpuBefore;
    const auto m = QRegularExpression("Requests/sec:\\s*([0-9.]+)").match(out);
    if (!m.hasMatch()) {
        why = "no figure from wrk: " + out.left(200);
        return -1;
    }
    const double rate = m.captured(1).toDouble();
    g_lastCpuPerRequest = rate > 0 ? cpu * 1e6 / (rate * duration) : 0;
    // wrk has ended and been waited for: its time is among the children's.
    rusage clientAfter{};
    ::getrusage(RUSAGE_CHILDREN, &clientAfter);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    const double client = seconds(clientAfter.ru_utime) + seconds(clientAfter.ru_stime) - seconds(clientBefore.ru_utime)
                          - seconds(clientBefore.ru_stime);
    g_lastClientCpuPerRequest = rate > 0 ? client * 1e6 / (rate * duration) : 0;
    return rate;
}

void report(benchmark::State& state, const std::string& key, double rate, const QString& why)
{
    if (rate < 0) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    state.SetIterationTime(Seconds);
    state.counters["req_per_s"] = rate;
    state.counters["cpu_us_per_req"] = g_lastCpuPerRequest;
    state.counters["client_us_per_req"] = g_lastClientCpuPerRequest;
    g_rates[key] = rate;
    g_cpu[key] = g_lastCpuPerRequest;
}

void BM_Titek(benchmark::State& state)
{
    const bool keepAlive = state.range(0) != 0;
    state.SetLabel(keepAlive ? "keep_alive" : "close");
    for (auto _ : state) {
        QString why = "no port";
        const double r = plant().port ? runWrk(plant().port, keepAlive, why) : -1;
        report(state, keepAlive ? "BM_Titek/1" : "BM_Titek/0", r, why);
    }
}

void BM_PythonStatic(benchmark::State& state)
{
    const bool keepAlive = state.range(0) != 0;
    state.SetLabel(keepAlive ? "keep_alive" : "close");
    for (auto _ : state) {
        StaticPeer peer;
        QString why = "python3 http.server does not start";
        const double r = peer.start("python") ? runWrk(peer.port, keepAlive, why) : -1;
        report(state, keepAlive ? "BM_PythonStatic/1" : "BM_PythonStatic/0", r, why);
    }
}

void BM_NginxStatic(benchmark::State& state)
{
    const bool keepAlive = state.range(0) != 0;
    state.SetLabel(keepAlive ? "keep_alive" : "close");
    for (auto _ : state) {
        NginxPeer peer;
        QString why = "nginx does not start";
        const bool started = peer.start();
        g_servingPid = started ? peer.masterPid() : 0;
        const double r = started && g_servingPid > 0 ? runWrk(peer.port, keepAlive, why) : -1;
        g_servingPid = 0;
        report(state, keepAlive ? "BM_NginxStatic/1" : "BM_NginxStatic/0", r, why);
    }
}
// Ours and nginx asked in turn, a short wrk run each, so that both meet the
// same load of the machine (a run of one and then of the other meets two
// different ones). The goal's figures: the ratio of the medians and the
// median of the ratios of the pairs.
std::map<std::string, std::pair<double, double>> g_sideBySide; // mode: ratio of medians, median of pair ratios

void BM_TitekBesideNginx(benchmark::State& state)
{
    constexpr int Rounds = 10, RoundSeconds = 3;
    const bool keepAlive = state.range(0) != 0;
    const int clients = int(state.range(1));
    state.SetLabel(std::string(keepAlive ? "keep_alive" : "close") + ", " + std::to_string(clients) + " clients");
    for (auto _ : state) {
        NginxPeer peer;
        if (!plant().port || !peer.start() || peer.masterPid() <= 0) {
            state.SkipWithError("our server or nginx does not start");
            return;
        }
        std::vector<double> ours, theirs, pairs;
        for (int i = 0; i < Rounds; ++i) {
            QString why;
            const double a = runWrk(plant().port, keepAlive, why, RoundSeconds, clients);
            const double b = runWrk(peer.port, keepAlive, why, RoundSeconds, clients);
            if (a <= 0 || b <= 0) {
                state.SkipWithError(qPrintable(why));
                return;
            }
            ours.push_back(a);
            theirs.push_back(b);
            pairs.push_back(a / b);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        state.SetIterationTime(2.0 * Rounds * RoundSeconds);
        state.counters["ours_median"] = median(ours);
        state.counters["nginx_median"] = median(theirs);
        state.counters["ratio_of_medians"] = median(ours) / median(theirs);
        state.counters["pair_ratio_median"] = median(pairs);
        state.counters["pair_ratio_min"] = *std::min_element(pairs.begin(), pairs.end());
        g_sideBySide[std::string(keepAlive ? "kept open" : "one request each") + ", " + std::to_string(clients)
                     + " clients"] = {median(ours) / median(theirs), median(pairs)};
    }
}

void BM_BusyboxStatic(benchmark::State& state)
{
    state.SetLabel("close");
    for (auto _ : state) {
        StaticPeer peer;
        QString why = "busybox httpd does not start";
        const double r = peer.start("busybox") ? runWrk(peer.port, false, why) : -1;
        report(state, "BM_BusyboxStatic", r, why);
    }
}

double residentMB()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void BM_JournalReaders20(benchmark::State& state)
{
    const QString day = QDir(plant().dir.path()).filePath("history/2024/03/05");
    QDir().mkpath(day);
    {
        QFile f(day + "/reg.txt");
        f.open(QIODevice::WriteOnly);
        QByteArray text;
        for (int i = 0; i < JournalLines; ++i)
            text += QStringLiteral("%1:%2:%3 Отключен выключатель Q%4 присоединения %5\r\n")
                        .arg(i / 3600 % 24, 2, 10, QLatin1Char('0'))
                        .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                        .arg(i % 60, 2, 10, QLatin1Char('0'))
                        .arg(i % 40)
                        .arg(i % 300)
                        .toLocal8Bit();
        f.write(text);
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/reg.php?p_year=2024&p_mounth=3&p_day=5").arg(plant().port);
    for (auto _ : state) {
        const double before = residentMB();
        double peak = before;
        std::vector<std::unique_ptr<PeerProcess>> readers;
        for (int i = 0; i < JournalReaders; ++i) {
            readers.push_back(std::make_unique<PeerProcess>());
            readers.back()->start("curl", {"-s", "-o", "/dev/null", "--limit-rate", "4M", "-w", "%{http_code} %{size_download}\n", url});
        }
        const auto start = std::chrono::steady_clock::now();
        waitFor([&] {
            peak = std::max(peak, residentMB());
            for (auto& r : readers)
                if (r->running())
                    return false;
            return true;
        }, 120000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double pageMB = 0;
        int whole = 0;
        for (auto& r : readers) {
            const QStringList f = r->lines().value(0).split(' ');
            if (f.value(0) == "200") {
                ++whole;
                pageMB = f.value(1).toDouble() / 1048576.0;
            }
        }
        if (whole != JournalReaders) {
            state.SkipWithError("a reader did not get the page");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["page_MB"] = pageMB;
        state.counters["rss_before_MB"] = before;
        state.counters["rss_rise_MB"] = peak - before;
    }
}

// A day of 200,000 events (6 March 2024): our page of it, and the same
// bytes as nginx's file "reg.php" (nginx serves the file whatever the query).
constexpr int LongDayLines = 200000;
const QByteArray LongDay = "/reg.php?p_year=2024&p_mounth=3&p_day=6";

QByteArray longDayPage()
{
    static QByteArray page;
    if (!page.isEmpty())
        return page;
    const QString day = QDir(plant().dir.path()).filePath("history/2024/03/06");
    QDir().mkpath(day);
    QFile f(day + "/reg.txt");
    if (!f.open(QIODevice::WriteOnly))
        return page;
    QByteArray text;
    for (int i = 0; i < LongDayLines; ++i)
        text += QByteArray::number(i) + " Подстанция 1 Выключатель Q1 Включение\r\n";
    f.write(text);
    f.close();
    const HttpReply r = plant().web.IdHTTPServer1CommandGet({"GET", LongDay});
    page = r.body;
    char buf[65536];
    for (qsizetype n; r.stream && (n = r.stream->read(buf, sizeof buf)) > 0;)
        page.append(buf, n);
    return page;
}

double medianOf(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One request for "/titek.php" from 127.0.0.`from` on a new connection,
// all of it (the connect too) within `limitMs`: the milliseconds from the
// connect to the end of the reply (-1 when it did not come whole), and what
// came.
struct Probe {
    double ms = -1;
    loopback_clients::Read reply;
};
Probe probeTitek(int port, int from, int limitMs)
{
    using namespace loopback_clients;
    const auto start = std::chrono::steady_clock::now();
    Probe p;
    const int fd = connectFrom(from, port, false);
    if (fd < 0)
        return p;
    pollfd connected{fd, POLLOUT, 0};
    if (::poll(&connected, 1, limitMs) == 1
        && sendAll(fd, "GET /titek.php HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n")) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        readFor(fd, p.reply, std::max(0, limitMs - int(spent.count())));
    }
    ::close(fd);
    if (p.reply.bytes.startsWith("HTTP/1.1 200") && p.reply.bytes.endsWith("</html>\r\n"))
        p.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return p;
}

// Milliseconds to the whole "/titek.php", or -1 when it did not come within 10 s.
double askTitek(int port, int from)
{
    return probeTitek(port, from, 10000).ms;
}

// Another client's wait, median and slowest of 21, while `loops` clients ask
// for the head of the long day over and over.
std::pair<double, double> waitBesideHeadLoops(int port, int loops)
{
    using namespace loopback_clients;
    std::atomic<bool> stop{false};
    std::atomic<int> heads{0};
    std::vector<std::thread> threads;
    const QByteArray head = "HEAD " + LongDay + " HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < loops; ++i) {
        threads.emplace_back([&, i] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
            while (!stop && std::chrono::steady_clock::now() < until) {
                const int fd = connectFrom(2 + i % 16, port);
                if (fd < 0)
                    continue;
                Read r;
                if (sendAll(fd, head))
                    readFor(fd, r, 30000);
                ::close(fd);
                heads += r.bytes.startsWith("HTTP/1.1 200");
            }
        });
    }
    waitFor([&] { return heads >= loops; }, 60000);
    std::vector<double> waits;
    for (int i = 0; i < 21; ++i) {
        const double ms = askTitek(port, 1);
        waits.push_back(ms < 0 ? 10000 : ms);
        QThread::msleep(20);
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    return {medianOf(waits), *std::max_element(waits.begin(), waits.end())};
}

// Our server up, and nginx serving the long day as "reg.php".
bool startBesideLongDay(NginxPeer& peer)
{
    peer.files["reg.php"] = longDayPage();
    return plant().port && !peer.files["reg.php"].isEmpty() && peer.start();
}

void BM_HeadLoopsBesideNginx(benchmark::State& state)
{
    const int loops = int(state.range(0));
    for (auto _ : state) {
        NginxPeer peer;
        if (!startBesideLongDay(peer)) {
            state.SkipWithError("our server or nginx does not start");
            return;
        }
        const auto ours = waitBesideHeadLoops(plant().port, loops);
        const auto theirs = waitBesideHeadLoops(peer.port, loops);
        state.SetIterationTime(1);
        state.counters["ours_median_ms"] = ours.first;
        state.counters["ours_max_ms"] = ours.second;
        state.counters["nginx_median_ms"] = theirs.first;
        state.counters["nginx_max_ms"] = theirs.second;
        std::printf("%d HEAD loops on a day of %d events: another client waits %.1f ms (median), %.1f ms at most; "
                    "nginx %.1f ms, %.1f ms\n",
                    loops, LongDayLines, ours.first, ours.second, theirs.first, theirs.second);
    }
}

// 10 fresh clients from 127.0.0.`from`, one after another, `pauseMs`
// apart, each waiting `waitMs` at most: how many get "/titek.php" whole
// within `withinMs`, the median and slowest times of the pages that came,
// and what the others got (a 503; nothing: closed bare or no reply).
struct FreshClients {
    int answered = 0;
    double median = -1, slowest = -1;
    int busy = 0, unanswered = 0;
    QByteArray times; // each one's milliseconds, "-" for no page
};
FreshClients askFresh(int port, int from, int withinMs, int waitMs, int pauseMs)
{
    FreshClients f;
    std::vector<double> times;
    for (int i = 0; i < 10; ++i) {
        if (i > 0)
            QThread::msleep(ulong(pauseMs));
        const Probe p = probeTitek(port, from, waitMs);
        if (p.ms >= 0)
            times.push_back(p.ms);
        f.answered += p.ms >= 0 && p.ms < withinMs;
        f.busy += p.reply.bytes.startsWith("HTTP/1.1 503");
        f.unanswered += p.reply.bytes.isEmpty();
        f.times += (f.times.isEmpty() ? "" : " ") + (p.ms < 0 ? QByteArray("-") : QByteArray::number(qRound(p.ms)));
    }
    if (!times.empty()) {
        f.median = medianOf(times);
        f.slowest = *std::max_element(times.begin(), times.end());
    }
    return f;
}

// 512 readers of the long day that read nothing; then fresh clients one
// after another: how many of 10 get "/titek.php" within 10 s, and their
// median and slowest times.
FreshClients freshBesideStalledReaders(int port)
{
    using namespace loopback_clients;
    const QByteArray get = "GET " + LongDay + " HTTP/1.1\r\nHost: plant\r\n\r\n";
    std::vector<int> stalled;
    for (int i = 0; i < 64; ++i) {
        for (int a = 1; a <= 8; ++a) {
            const int fd = connectFrom(a, port, false, 4096);
            if (fd >= 0) {
                stalled.push_back(fd);
                sendAll(fd, get);
            }
        }
    }
    waitFor([&] {
        int n = 0;
        for (int fd : stalled) {
            int bytes = 0;
            n += ::ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0;
        }
        return n == int(stalled.size());
    }, 60000);
    QThread::msleep(1000);
    const FreshClients f = askFresh(port, 9, 10000, 10000, 0);
    for (int fd : stalled)
        ::close(fd);
    return f;
}

void BM_StalledReadersBesideNginx(benchmark::State& state)
{
    for (auto _ : state) {
        NginxPeer peer;
        if (!startBesideLongDay(peer)) {
            state.SkipWithError("our server or nginx does not start");
            return;
        }
        const FreshClients ours = freshBesideStalledReaders(plant().port);
        QThread::msleep(2000); // the readers' connections closed on our side
        const FreshClients theirs = freshBesideStalledReaders(peer.port);
        state.SetIterationTime(1);
        state.counters["ours_answered"] = ours.answered;
        state.counters["ours_median_ms"] = ours.median;
        state.counters["nginx_answered"] = theirs.answered;
        state.counters["nginx_median_ms"] = theirs.median;
        std::printf("512 stalled readers from 8 addresses: %d of 10 fresh clients answered, %.1f ms median, %.1f ms "
                    "at most; nginx %d of 10, %.1f ms, %.1f ms\n",
                    ours.answered, ours.median, ours.slowest, theirs.answered, theirs.median, theirs.slowest);
    }
}

// Runs the calling thread, and the threads it starts meanwhile, on wrk's
// processors: attackers and fresh clients load the servers rather than
// share their processor (the servers started before keep theirs).
class OnClientProcessors {
public:
    OnClientProcessors()
    {
        if (g_clientCpus.isEmpty() || ::sched_getaffinity(0, sizeof m_saved, &m_saved) != 0)
            return;
        cpu_set_t clients;
        CPU_ZERO(&clients);
        for (const QString& n : g_clientCpus.split(','))
            CPU_SET(n.toInt(), &clients);
        m_set = ::sched_setaffinity(0, sizeof clients, &clients) == 0;
    }
    OnClientProcessors(const OnClientProcessors&) = delete;
    ~OnClientProcessors()
    {
        if (m_set)
            ::sched_setaffinity(0, sizeof m_saved, &m_saved);
    }

private:
    cpu_set_t m_saved{};
    bool m_set = false;
};

// An attack of connections renewed as soon as they end; meanwhile 10 fresh
// clients from an address of their own, one after another, 100 ms apart:
// how many get "/titek.php" whole within 2 s (each waits 4 s at most).
struct FloodRow {
    FreshClients fresh;
    int connects = 0; // the attack's connects while it ran
    int replied = 0;  // of them, the ones that got a first byte of a reply
};
FloodRow freshBesideFlood(int port, const loopback_clients::FloodRow& f)
{
    using namespace loopback_clients;
    const int connections = f.connections;
    QElapsedTimer t;
    t.start();
    Flood flood({port, connections, 10, f.addresses, f.request, f.bytesPerSecond, 60, f.dripEveryMs});
    waitFor([&] { return flood.opened() >= connections; }, 20000);
    if (t.elapsed() < 1000)
        QThread::msleep(ulong(1000 - t.elapsed()));
    FloodRow row;
    row.fresh = askFresh(port, 200, 2000, 4000, 100);
    row.connects = flood.opened();
    row.replied = flood.answered();
    return row;
}

// 500 clients of one address at once, each asking for "/titek.php".
struct BurstRow {
    int pages = 0, busy = 0, unanswered = 0, cut = 0;
    qint64 lastReplyMs = -1;
};
BurstRow burstOfTitek(int port)
{
    const loopback_clients::Burst b = loopback_clients::burstFrom(
        60, port, 500, "GET /titek.php HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n", 30000);
    BurstRow row;
    row.unanswered = 500 - b.connected; // not even connected
    for (const QByteArray& r : b.replies) {
        if (r.isEmpty())
            ++row.unanswered; // closed bare, or no reply within 30 s
        else if (r.startsWith("HTTP/1.1 503"))
            ++row.busy;
        else if (r.startsWith("HTTP/1.1 200") && r.endsWith("</html>\r\n"))
            ++row.pages;
        else
            ++row.cut;
    }
    row.lastReplyMs = b.lastReplyMs;
    return row;
}

QByteArray freshText(const FloodRow& r)
{
    return QStringLiteral("%1 of 10 fresh clients served within 2 s, %2 ms median, %3 ms at most (ms: %4; %5 x 503, "
                          "%6 unanswered; the attack: %7 connects, %8 replies begun)")
        .arg(r.fresh.answered)
        .arg(r.fresh.median, 0, 'f', 1)
        .arg(r.fresh.slowest, 0, 'f', 1)
        .arg(QString::fromLatin1(r.fresh.times))
        .arg(r.fresh.busy)
        .arg(r.fresh.unanswered)
        .arg(r.connects)
        .arg(r.replied)
        .toUtf8();
}

QByteArray burstText(const BurstRow& r)
{
    return QStringLiteral("%1 pages, %2 x 503, %3 unanswered (closed bare or no reply), %4 cut; the last reply after %5 ms")
        .arg(r.pages)
        .arg(r.busy)
        .arg(r.unanswered)
        .arg(r.cut)
        .arg(r.lastReplyMs)
        .toUtf8();
}

// The attacks, each run against ours and then against nginx (the same page
// bytes as files), one line each; then bursts of 500 from one address, 2 s
// apart. The attackers and fresh clients run on wrk's processors.
void BM_FloodsBesideNginx(benchmark::State& state)
{
    using namespace loopback_clients;
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 8192) {
        const std::string why = "open-file limit " + std::to_string(rl.rlim_cur)
                                + ": too low for 2,000 attacking sockets and our server in one process (8,192 wanted)";
        state.SkipWithError(why.c_str());
        return;
    }
    const QByteArray day = "GET " + LongDay + " HTTP/1.1\r\nHost: plant\r\n\r\n";
    for (auto _ : state) {
        NginxPeer peer;
        if (!startBesideLongDay(peer)) {
            state.SkipWithError("our server or nginx does not start");
            return;
        }
        // The master listens before it starts its workers.
        waitFor([&] { return peer.workers() > 0; }, 10000);
        QThread::msleep(500);
        std::printf("nginx: %d workers, 768 connections each, open-file limit %lu a process; the attackers on "
                    "processors %s\n",
                    peer.workers(), static_cast<unsigned long>(NginxPeer::ServiceFiles),
                    g_clientCpus.isEmpty() ? "all" : qPrintable(g_clientCpus));
        std::fflush(stdout);
        const OnClientProcessors attackers;
        int oursServed = 0, nginxServed = 0;
        for (const loopback_clients::FloodRow& f : loopback_clients::floodRows(day)) {
            const int tooMany = peer.logged("Too many open files");
            const int notEnough = peer.logged("worker_connections are not enough");
            // The attack's sockets and ours for them (the slots, and the ones
            // kept a moment after they gave way) in this process.
            if (rl.rlim_cur != RLIM_INFINITY && rlim_t(f.connections) + 7000 > rl.rlim_cur) {
                std::printf("%s: skipped, open-file limit %lu\n", f.what, static_cast<unsigned long>(rl.rlim_cur));
                continue;
            }
            const FloodRow ours = freshBesideFlood(plant().port, f);
            QThread::msleep(1000); // the attack's connections closed on our side
            const FloodRow theirs = freshBesideFlood(peer.port, f);
            QThread::msleep(1000);
            oursServed += ours.fresh.answered;
            nginxServed += theirs.fresh.answered;
            QByteArray log;
            if (const int n = peer.logged("Too many open files") - tooMany)
                log += QStringLiteral("; nginx logged \"Too many open files\" %1 times").arg(n).toUtf8();
            if (const int n = peer.logged("worker_connections are not enough") - notEnough)
                log += QStringLiteral("; nginx logged \"worker_connections are not enough\" %1 times").arg(n).toUtf8();
            std::printf("%s: ours %s; nginx %s%s\n", f.what, freshText(ours).constData(), freshText(theirs).constData(),
                        log.constData());
            std::fflush(stdout);
        }
        int oursUnanswered = 0;
        for (int round = 0; round < 2; ++round) {
            if (round > 0)
                QThread::sleep(2);
            const BurstRow ours = burstOfTitek(plant().port);
            QThread::msleep(1000);
            const BurstRow theirs = burstOfTitek(peer.port);
            oursUnanswered += ours.unanswered + ours.cut;
            std::printf("500 connections at once from one address, each asking for /titek.php%s: ours %s; nginx %s\n",
                        round ? ", 2 s later" : "", burstText(ours).constData(), burstText(theirs).constData());
            std::fflush(stdout);
        }
        state.SetIterationTime(1);
        state.counters["ours_fresh_served"] = oursServed;
        state.counters["nginx_fresh_served"] = nginxServed;
        state.counters["ours_burst_unanswered"] = oursUnanswered;
    }
}

void BM_BuildPageOnly(benchmark::State& state)
{
    WebContext ctx{plant().web.snapshot(), QString(), QDate::currentDate()};
    for (auto _ : state)
        benchmark::DoNotOptimize(AnswerWebRequest(ctx, QStringLiteral("/titek.php"), QString()));
    state.SetItemsProcessed(state.iterations());
}

void BM_SnapshotFullTable(benchmark::State& state)
{
    static Runtime rt;
    if (rt.vars().count() == 0) {
        for (int i = 1; i <= VariableTable::Capacity; ++i) {
            Tx2 v;
            v.Perem = QStringLiteral("V%1").arg(i);
            v.Rus_name = QStringLiteral("Переменная %1").arg(i);
            v.Obj_Eng_Name = QStringLiteral("PS%1").arg(i / 100);
            v.ValueStr = QString::number(i * 0.5);
            rt.vars().add(v);
        }
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildWebSnapshot(rt));
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_Titek)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(BM_NginxStatic)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(BM_TitekBesideNginx)->Args({1, Clients})->Args({0, Clients})->Args({0, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PythonStatic)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(BM_BusyboxStatic)->Iterations(1)->UseManualTime();
BENCHMARK(BM_JournalReaders20)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_HeadLoopsBesideNginx)->Arg(8)->Arg(16)->Iterations(1)->UseManualTime();
BENCHMARK(BM_StalledReadersBesideNginx)->Iterations(1)->UseManualTime();
BENCHMARK(BM_FloodsBesideNginx)->Iterations(1)->UseManualTime();
BENCHMARK(BM_BuildPageOnly)->MinTime(1.0);
BENCHMARK(BM_SnapshotFullTable)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv)
{
    splitProcessors(); // before any thread: they all take the servers' processors
    kvx::raiseOpenFileLimit(); // as the program does: the stalled readers and the server share this process
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!g_clientCpus.isEmpty())
        std::printf("wrk runs on processors %s (a thread each), the servers on the others\n", qPrintable(g_clientCpus));
    // KVX_BENCH_SERVE=<seconds>: only serve the page that long, for a client
    // run by hand (a new snapshot every second, as in run mode).
    if (const int serve = qEnvironmentVariableIntValue("KVX_BENCH_SERVE"); serve > 0) {
        std::printf("serving http://127.0.0.1:%d/titek.php for %d s\n", plant().port, serve);
        std::fflush(stdout);
        for (int i = 0; i < serve; ++i) {
            QThread::sleep(1);
            plant().web.PublishWebSnapshot();
        }
        plant().web.StopHttpServer();
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    auto rate = [](const char* name) {
        for (const auto& [k, v] : g_rates)
            if (k.rfind(name, 0) == 0)
                return v;
        return 0.0;
    };
    const double ourKeep = rate("BM_Titek/1"), ourClose = rate("BM_Titek/0");
    const double pyKeep = rate("BM_PythonStatic/1"), pyClose = rate("BM_PythonStatic/0");
    const double bbClose = rate("BM_BusyboxStatic");
    const double ngKeep = rate("BM_NginxStatic/1"), ngClose = rate("BM_NginxStatic/0");
    auto cpu = [](const char* name) { return g_cpu.count(name) ? g_cpu[name] : 0.0; };
    if (ourKeep > 0 && ngKeep > 0)
        std::printf("titek.php, %d clients, kept open, one run each: %.0f req/s; nginx %.0f: ratio %.2f; "
                    "processor time per request %.1f us, nginx %.1f us\n",
                    Clients, ourKeep, ngKeep, ourKeep / ngKeep, cpu("BM_Titek/1"), cpu("BM_NginxStatic/1"));
    if (ourClose > 0 && ngClose > 0)
        std::printf("titek.php, %d clients, one request each, one run each: %.0f req/s; nginx %.0f: ratio %.2f; "
                    "processor time per request %.1f us, nginx %.1f us\n",
                    Clients, ourClose, ngClose, ourClose / ngClose, cpu("BM_Titek/0"), cpu("BM_NginxStatic/0"));
    for (const auto& [mode, r] : g_sideBySide)
        std::printf("titek.php, %s, asked in turn with nginx: ratio of the medians %.2f, "
                    "median of the pairs' ratios %.2f (goal >= 1.0)\n",
                    mode.c_str(), r.first, r.second);
    if (ourKeep > 0 && pyKeep > 0)
        std::printf("titek.php, %d clients, kept open: %.0f req/s; python3 http.server %.0f: ratio %.2f (goal >= 1.0)\n",
                    Clients, ourKeep, pyKeep, ourKeep / pyKeep);
    if (ourClose > 0 && std::max(pyClose, bbClose) > 0)
        std::printf("titek.php, %d clients, one request each: %.0f req/s; python3 http.server %.0f, busybox httpd %.0f: "
                    "ratio to the better %.2f (goal >= 1.0)\n",
                    Clients, ourClose, pyClose, bbClose, ourClose / std::max(pyClose, bbClose));
    benchmark::Shutdown();
    plant().web.StopHttpServer();
    return 0;
}
