#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace kvx::web {

// One request as the server hands it to its handler: the method and the
// request target exactly as the client sent them (path and query, not
// decoded).
struct HttpRequest {
    QByteArray method;
    QByteArray target;
};

// The reply to one request. An empty content type sends none.
struct HttpReply {
    int status = 200;
    QByteArray contentType;
    QByteArray cacheControl;
    QByteArray body;
};

struct HttpServerOptions {
    QByteArray host = "0.0.0.0";
    int workerThreads = 64;        // connections served at once
    int requestTimeoutMs = 10000;  // a request (line and headers) must have arrived in this time
    int idleTimeoutMs = 5000;      // silence allowed between bytes and between requests
    int writeTimeoutMs = 10000;    // a reply must have been taken by the client in this time
    int maxHeadBytes = 64 * 1024;  // request line and headers together; past it: 4xx
    int keepAliveRequests = 100;   // requests on one connection
};

// An HTTP/1.1 server on cpp-httplib: every request, whatever its method, is
// passed to the handler in the connection's worker thread (a HEAD reply goes
// without its body). Clients that send too slowly, too much or nothing are
// dropped without holding up the others. start() and stop() are called from
// one thread; stop() closes every connection and joins the threads.
class HttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit HttpServer(Handler handler, HttpServerOptions options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the port (0: any free port) and starts serving. False with a
    // reason when the port cannot be bound (busy, not allowed).
    bool start(int port, QString* error = nullptr);
    void stop();
    bool isRunning() const;
    int port() const { return m_port; }

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
    Handler m_handler;
    HttpServerOptions m_options;
    int m_port = 0;
};

} // namespace kvx::web
