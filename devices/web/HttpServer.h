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

// When every slot is taken, a connection that holds up nobody gives way to
// the new one: of the client address that holds the most slots (more than
// the new one's address), the one that has waited longest for a request
// (silent, idle between two, or its head still coming, however slowly);
// else, whatever its address, the reply whose client has taken nothing for
// longest (cut: it ends without its last chunk, or with a reset, see
// cut() in HttpServer.cpp). One that waited is told 503 and its socket is
// kept a moment, so that a request on its way gets that reply, never a bare
// close: at once when it never had a request, else when its next request
// comes. A new connection for which nothing gives way (of its address when
// it has its share) is told 503 the same way.
struct HttpServerOptions {
    QByteArray host = "0.0.0.0";
    int threads = 0;               // event threads, connections spread over them; 0: one per processor, at least 4
    int connectionLimit = 4096;    // connections at once, all clients together (less when the open-file limit is low)
    int perAddressLimit = 0;       // connections at once from one client address; 0: a quarter of the connection limit
    int requestTimeoutMs = 10000;  // a request (line and headers) must have arrived in this time
    int idleTimeoutMs = 5000;      // silence allowed on a connection that waits for a request
    int sendTimeoutMs = 30 * 60 * 1000; // a reply whose client acknowledges nothing of it for this long is cut off
    int fileReserve = 256;         // open files left to the rest of the program, whatever the clients do
    int maxHeadBytes = 32 * 1024;  // request line and headers together; past it: 4xx
    int keepAliveRequests = 1000;  // requests on one connection (as nginx); the last reply says "Connection: close"
};

// What the server has done to clients that broke its rules (since start).
struct HttpServerCounters {
    quint64 connections = 0;    // connections taken
    quint64 requests = 0;       // replies sent whole (a page, or a refusal of the request)
    quint64 gaveWay = 0;        // connections closed to make room for new ones (waiting, or a stalled reply)
    quint64 refused = 0;        // new connections refused (503): every slot busy with a request or a moving reply
    quint64 lateRequests = 0;   // closed for a request that did not arrive in time
    quint64 stalledReplies = 0; // replies cut off: the client took nothing for the send time
    quint64 badRequests = 0;    // refused with 400 for their framing
};

// An event-driven HTTP/1.1 server (libmicrohttpd, epoll): a connection costs
// a socket and a small buffer while it waits, so silent or slow clients hold
// up nobody. Every GET, HEAD and POST request is passed to the handler in
// one of the event threads (a HEAD reply goes without its body, and for a
// streamed body without a length: the stream is never read; a target in
// absolute form, "http://host/path", is passed as its path); a request whose
// framing is ambiguous (two lengths, two hosts, a folded or malformed header,
// a zero byte in a header or in the target, a method that is not a token
// followed by one blank) is refused with 400 and the connection closed; another
// method of HTTP's gets 405, one it does not know 501.
// A reply goes whole to a client that keeps reading, however slowly; one cut
// off ends with an error the client sees (a streamed body without its last
// chunk, or a reset). The event threads share one listening socket: a new
// client is taken by a thread that has room for it, never left behind one at
// its own limit. Besides the event threads, one thread watches the time
// limits. start() and stop() are called from one thread; stop() closes
// every connection and joins the threads, the event threads all at once.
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
    // Connections at once while running: the option, lowered so that the
    // clients never take the open files the program needs (see fileReserve),
    // and the share of one client address.
    int connectionLimit() const;
    int perAddressLimit() const;
    HttpServerCounters counters() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
    Handler m_handler;
    HttpServerOptions m_options;
    int m_port = 0;
};

} // namespace kvx::web
