// Requests per second of "/titek.php" over 1000 variables, one keep-alive
// client on 127.0.0.1, beside the same HTTP server answering a prebuilt body
// of the same bytes in the same run. The ratio of the two is printed last.
//   BM_PrebuiltBody  the server with a handler that only copies the body
//   BM_TitekPage     the program's handler: the page of the latest snapshot,
//                    built once per snapshot (a new one every second)
//   BM_BuildPageOnly AnswerWebRequest alone, no socket
//   BM_SnapshotFullTable the main thread's share: the snapshot of a full
//                    table (12600 variables), taken after every scan
#include "HttpServer.h"
#include "RunMode.h"
#include "Runtime.h"
#include "WebServer.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <map>

using namespace kvx::web;

namespace {

constexpr int Variables = 1000;

struct Plant {
    Runtime rt;
    RunModeSequence runMode{rt};
    WebServer web{rt, HttpServerOptions{"127.0.0.1"}};
    Plant()
    {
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
        rt.WebServerPort = 0;
    }
    int start()
    {
        // Any free port: the server itself, then the same one again.
        for (int port = 18080; port < 18180; ++port) {
            rt.WebServerPort = port;
            web.ReportStartFailure = [](const QString&) {};
            web.StartHttpServer();
            if (web.isRunning())
                return port;
        }
        return 0;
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

std::map<std::string, double> g_rates;

// One client asking the page again and again; meanwhile the scan publishes
// a new snapshot every second, as in run mode.
void requests(benchmark::State& state, int port, size_t expectedSize)
{
    httplib::Client cli("127.0.0.1", port);
    cli.set_keep_alive(true);
    auto lastScan = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (std::chrono::steady_clock::now() - lastScan >= std::chrono::seconds(1)) {
            plant().web.PublishWebSnapshot();
            lastScan = std::chrono::steady_clock::now();
        }
        auto res = cli.Get("/titek.php");
        if (!res || res->status != 200 || res->body.size() != expectedSize) {
            state.SkipWithError("request failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PrebuiltBody(benchmark::State& state)
{
    static const QByteArray body = (plant().start(), titekBody());
    static HttpServer bare([](const HttpRequest&) { return HttpReply{200, "text/html", "no-cache", body}; },
                           HttpServerOptions{"127.0.0.1"});
    static const bool started = bare.start(0);
    if (!started) {
        state.SkipWithError("no port");
        return;
    }
    requests(state, bare.port(), size_t(body.size()));
}

void BM_TitekPage(benchmark::State& state)
{
    static const int port = plant().start();
    if (!port) {
        state.SkipWithError("no port");
        return;
    }
    requests(state, port, size_t(titekBody().size()));
}

void BM_BuildPageOnly(benchmark::State& state)
{
    plant().start();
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

// Records items per second of each benchmark for the ratio.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end())
                g_rates[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(BM_PrebuiltBody)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TitekPage)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BuildPageOnly)->MinTime(1.0);
BENCHMARK(BM_SnapshotFullTable)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double bare = g_rates["BM_PrebuiltBody/min_time:2.000/real_time"];
    const double page = g_rates["BM_TitekPage/min_time:2.000/real_time"];
    if (bare > 0 && page > 0)
        std::printf("titek.php over %d variables: %.0f req/s, prebuilt body: %.0f req/s, ratio %.2f (goal >= 0.50)\n",
                    Variables, page, bare, page / bare);
    benchmark::Shutdown();
    plant().web.StopHttpServer();
    return 0;
}
