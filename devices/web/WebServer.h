#pragma once
#include "HttpServer.h"
#include "WebPages.h"

#include <QString>
#include <QVector>
#include <functional>
#include <memory>
#include <mutex>

class Runtime;
class RunModeSequence;
class ScanCycle;

namespace kvx::web {

// The main window's HTTP server with its pages. The main thread publishes a
// snapshot of the variables, groups and alarms after every scan; connection
// threads answer from the latest snapshot and the day files only.
class WebServer {
public:
    explicit WebServer(Runtime& rt, HttpServerOptions options = {});
    ~WebServer(); // stops the server and joins its threads

    // Tables that other parts of the program keep (called on the main
    // thread). The groups are the IEC 104 station's, installed by the
    // program; none while unset. The alarms are the run-time's active list.
    std::function<QVector<WebGroup>()> GroupSource;
    std::function<QVector<WebAlarm>()> AlarmSource;

    // The folder of the static files; default: "web" beside the executable.
    QString webRoot;

    // Run-mode steps "StartHttpServer" and "StopHttpServer", and the
    // snapshot after every scan.
    void install(RunModeSequence& runMode, ScanCycle& scan);

    // Starts the server on `WebServerPort` when `UseWebServer` is on. A
    // failure is reported once run mode has started (ReportStartFailure)
    // and run mode goes on without the server.
    void StartHttpServer();
    void StopHttpServer();
    bool isRunning() const { return m_server.isRunning(); }
    int port() const { return m_server.port(); }

    // Where a start failure goes; default: a message box shown from the
    // event loop once the start sequence is over.
    std::function<void(const QString& message)> ReportStartFailure;

    // Builds the snapshot of the tables and makes it the one requests read.
    void PublishWebSnapshot();
    std::shared_ptr<const WebSnapshot> snapshot() const;

    // The request handler (any thread).
    HttpReply IdHTTPServer1CommandGet(const HttpRequest& request) const;

    // Pages that depend on the snapshot alone are built once per snapshot
    // and kept with it (at most this many different requests).
    static constexpr int PageCacheLimit = 64;

private:
    struct PageCache;
    void publish();

    Runtime& m_rt;
    mutable std::mutex m_mutex;
    std::shared_ptr<PageCache> m_cache; // the latest snapshot and its replies
    HttpServer m_server;
};

// The snapshot of the run-time tables (main thread).
std::shared_ptr<WebSnapshot> BuildWebSnapshot(const Runtime& rt);

// Splits a request target into the decoded document path and the raw query
// and answers it from `ctx`: 200 with the page or file, 404 when the answer
// is empty, 500 with a plain text when the answer fails.
HttpReply AnswerHttpRequest(const WebContext& ctx, const HttpRequest& request);

} // namespace kvx::web
