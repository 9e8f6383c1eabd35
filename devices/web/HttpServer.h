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

// A body produced while it is sent, piece by piece, so that a long page is
// never held whole in memory. read() fills `buf` with up to `max` bytes and
// returns how many, 0 at the end; it runs in the server's threads.
class HttpBodyStream {
public:
    virtual ~HttpBodyStream() = default;
    virtual qsizetype read(char* buf, qsizetype max) = 0;
};

// The reply to one request. An empty content type sends none. With a
// stream, the body is `body` followed by what the stream gives (sent in
// chunks: its length is not known in advance).
struct HttpReply {
    int status = 200;
    QByteArray contentType;
    QByteArray cacheControl;
    QByteArray body;
    std::shared_ptr<HttpBodyStream> stream = nullptr;
};

struct HttpServerOptions {
    QByteArray host = "0.0.0.0";
    int threads = 4;               // event threads; connections are spread over them
    int connectionLimit = 512;     // connections at once, all clients together
    int perAddressLimit = 64;      // connections at once from one client address
    int requestTimeoutMs = 10000;  // a request (line and headers) must have arrived in this time
    int idleTimeoutMs = 5000;      // silence allowed on a connection (whole seconds, at least 1)
    int maxHeadBytes = 32 * 1024;  // request line and headers together; past it: 4xx
    int keepAliveRequests = 100;   // requests on one connection; the last reply says "Connection: close"
};

// An event-driven HTTP/1.1 server (libmicrohttpd, epoll): a connection costs
// a socket and a small buffer while it waits, so silent or slow clients hold
// up nobody. Every request, whatever its method, is passed to the handler in
// one of the event threads (a HEAD reply goes without its body); a request
// whose framing is ambiguous (two lengths, a folded or malformed header) is
// refused with 400 and the connection closed. start() and stop() are called
// from one thread; stop() closes every connection and joins the threads.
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
