#include "HttpServer.h"

#include <httplib.h>

#include <QLoggingCategory>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcHttp, "korvex.http", QtWarningMsg)

namespace kvx::web {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSliceMs = 100; // how often a waiting connection looks whether the server stops

// Per worker thread: whether the handler answered the request on this
// connection, and whether the connection must close after the reply.
thread_local bool t_handled = false;
thread_local bool t_closeAfter = false;

void ipAndPort(const sockaddr_storage& addr, std::string& ip, int& port)
{
    char buf[INET6_ADDRSTRLEN] = {0};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
        port = ntohs(a->sin6_port);
    }
    ip = buf;
}

// The connection's byte stream with the limits of the server: each request
// must arrive whole within the request time and the head size; every wait
// looks every 100 ms whether the server is stopping.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int sock, const HttpServerOptions& o, const std::atomic<bool>& stopping)
        : m_sock(sock)
        , m_o(o)
        , m_stopping(stopping)
    {
    }

    // Waits for the next request's first byte (or the peer's end). An idle
    // wait gives up as soon as `yield` says other connections are waiting.
    bool waitRequest(int ms, const std::function<bool()>& yield = nullptr)
    {
        if (m_off < m_len)
            return true;
        m_yield = yield;
        const bool ready = waitFor(POLLIN, Clock::now() + std::chrono::milliseconds(ms));
        m_yield = nullptr;
        return ready;
    }
    void beginRequest()
    {
        m_deadline = Clock::now() + std::chrono::milliseconds(m_o.requestTimeoutMs);
        m_headBytes = 0;
    }

    bool is_readable() const override
    {
        return m_off < m_len || const_cast<ConnectionStream*>(this)->waitFor(POLLIN, readDeadline());
    }
    bool is_writable() const override
    {
        return const_cast<ConnectionStream*>(this)->waitFor(
            POLLOUT, Clock::now() + std::chrono::milliseconds(m_o.writeTimeoutMs));
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_headBytes >= size_t(m_o.maxHeadBytes))
            return 0; // the request is too big: read as its end, so that it is refused
        if (m_off >= m_len) {
            if (!waitFor(POLLIN, readDeadline()))
                return -1;
            ssize_t r;
            do {
                r = ::recv(m_sock, m_buf, sizeof m_buf, 0);
            } while (r < 0 && errno == EINTR);
            if (r <= 0)
                return r;
            m_off = 0;
            m_len = size_t(r);
        }
        size_t n = std::min(size, m_len - m_off);
        n = std::min(n, size_t(m_o.maxHeadBytes) - m_headBytes);
        std::memcpy(ptr, m_buf + m_off, n);
        m_off += n;
        m_headBytes += n;
        return ssize_t(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_o.writeTimeoutMs);
        if (!waitFor(POLLOUT, deadline))
            return -1;
        ssize_t r;
        do {
            r = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
        } while (r < 0 && errno == EINTR);
        return r;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            ipAndPort(addr, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            ipAndPort(addr, ip, port);
    }
    socket_t socket() const override { return m_sock; }

private:
    Clock::time_point readDeadline() const
    {
        return std::min(m_deadline, Clock::now() + std::chrono::milliseconds(m_o.idleTimeoutMs));
    }
    // Polls in short slices until the socket is ready, the deadline passes
    // or the server stops.
    bool waitFor(short events, Clock::time_point deadline)
    {
        for (;;) {
            if (m_stopping.load(std::memory_order_relaxed) || (m_yield && m_yield()))
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{m_sock, events, 0};
            const int r = ::poll(&p, 1, int(std::min<long long>(left, kSliceMs)));
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return false;
        }
    }

    int m_sock;
    const HttpServerOptions& m_o;
    const std::atomic<bool>& m_stopping;
    std::function<bool()> m_yield;
    Clock::time_point m_deadline = Clock::time_point::max();
    size_t m_headBytes = 0;
    char m_buf[4096];
    size_t m_off = 0, m_len = 0;
};

// The worker threads, counting the connections that wait for one.
class CountingPool : public httplib::TaskQueue {
public:
    CountingPool(size_t threads, std::atomic<int>& waiting)
        : m_pool(threads)
        , m_waiting(waiting)
    {
    }
    void enqueue(std::function<void()> fn) override
    {
        m_waiting.fetch_add(1);
        m_pool.enqueue([this, fn = std::move(fn)] {
            m_waiting.fetch_sub(1);
            fn();
        });
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    httplib::ThreadPool m_pool;
    std::atomic<int>& m_waiting;
};

} // namespace

class HttpServer::Impl : public httplib::Server {
public:
    explicit Impl(const HttpServerOptions& o) : m_o(o) {}
    std::atomic<bool> stopping{false};
    std::atomic<int> waiting{0}; // accepted connections without a worker yet
    std::thread thread;

private:
    bool process_and_close_socket(socket_t sock) override
    {
        int yes = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        bool ret = false;
        {
            ConnectionStream strm(sock, m_o, stopping);
            const std::function<void(httplib::Request&)> noSetup;
            bool first = true;
            // A connection kept open holds its worker: while other
            // connections wait for one, it is closed after its reply, and
            // an idle one at once.
            const std::function<bool()> othersWait = [this] { return waiting.load() > 0; };
            for (int left = std::max(1, m_o.keepAliveRequests); left > 0; --left) {
                if (!strm.waitRequest(first ? m_o.requestTimeoutMs : m_o.idleTimeoutMs, first ? nullptr : othersWait))
                    break;
                first = false;
                strm.beginRequest();
                t_handled = false;
                t_closeAfter = false;
                bool closed = false;
                const bool last = left == 1 || othersWait();
                ret = process_request(strm, last, closed, noSetup);
                // A request the library refused itself (malformed, too long)
                // ends the connection: what follows it cannot be trusted.
                if (last || !ret || closed || !t_handled || t_closeAfter)
                    break;
            }
        }
        lingeringClose(sock);
        return ret;
    }

    // Ends the sending side first and reads what the client still sends for
    // a short while, so that a refused client gets its reply rather than a
    // reset.
    void lingeringClose(int sock)
    {
        ::shutdown(sock, SHUT_WR);
        const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
        char buf[4096];
        size_t drained = 0;
        while (drained < 4u * 1024 * 1024 && !stopping.load(std::memory_order_relaxed)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{sock, POLLIN, 0};
            if (::poll(&p, 1, int(std::min<long long>(left, kSliceMs))) <= 0)
                continue;
            const ssize_t r = ::recv(sock, buf, sizeof buf, 0);
            if (r <= 0)
                break;
            drained += size_t(r);
        }
        ::close(sock);
    }

    const HttpServerOptions& m_o;
};

HttpServer::HttpServer(Handler handler, HttpServerOptions options)
    : m_handler(std::move(handler))
    , m_options(std::move(options))
{
}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::isRunning() const
{
    return m_impl != nullptr;
}

bool HttpServer::start(int port, QString* error)
{
    if (m_impl)
        return true;
    auto impl = std::make_unique<Impl>(m_options);
    const int workers = std::max(1, m_options.workerThreads);
    Impl* self = impl.get();
    impl->new_task_queue = [workers, self] { return new CountingPool(size_t(workers), self->waiting); };
    impl->set_keep_alive_max_count(size_t(std::max(1, m_options.keepAliveRequests)));
    // Plain SO_REUSEADDR (not SO_REUSEPORT): a port that another program
    // listens on is reported busy.
    impl->set_socket_options([](socket_t s) {
        int yes = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    Handler handler = m_handler;
    impl->set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
        t_handled = true;
        // A body is never read: the connection closes after the reply.
        if ((req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0")
            || req.has_header("Transfer-Encoding")) {
            t_closeAfter = true;
            res.set_header("Connection", "close");
        }
        HttpRequest r;
        r.method = QByteArray::fromStdString(req.method);
        r.target = QByteArray::fromStdString(req.target);
        HttpReply reply;
        try {
            reply = handler(r);
        } catch (const std::exception& e) {
            qCWarning(lcHttp, "request %s: %s", req.target.c_str(), e.what());
            reply = HttpReply{500, "text/plain; charset=windows-1251", QByteArray(), "500 Internal Server Error\r\n"};
        } catch (...) {
            qCWarning(lcHttp, "request %s: unknown error", req.target.c_str());
            reply = HttpReply{500, "text/plain; charset=windows-1251", QByteArray(), "500 Internal Server Error\r\n"};
        }
        res.status = reply.status;
        res.body = reply.body.toStdString();
        if (!reply.contentType.isEmpty())
            res.set_header("Content-Type", reply.contentType.toStdString());
        if (!reply.cacheControl.isEmpty())
            res.set_header("Cache-Control", reply.cacheControl.toStdString());
        return httplib::Server::HandlerResponse::Handled;
    });

    errno = 0;
    int bound;
    if (port == 0) {
        bound = impl->bind_to_any_port(m_options.host.toStdString());
    } else {
        bound = impl->bind_to_port(m_options.host.toStdString(), port) ? port : -1;
    }
    if (bound < 0) {
        const int err = errno;
        if (error) {
            if (err == EADDRINUSE)
                *error = QStringLiteral("порт занят другой программой");
            else if (err == EACCES)
                *error = QStringLiteral("нет прав на этот порт (порты до 1024 открывает только администратор)");
            else if (err == EADDRNOTAVAIL)
                *error = QStringLiteral("адрес %1 недоступен на этом компьютере").arg(QString::fromLatin1(m_options.host));
            else
                *error = err ? QString::fromLocal8Bit(std::strerror(err)) : QStringLiteral("порт недоступен");
        }
        return false;
    }
    m_port = bound;
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->listen_after_bind(); });
    // stop() only reaches a server whose accept loop runs.
    for (int i = 0; i < 5000 && !raw->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_impl = std::move(impl);
    return true;
}

void HttpServer::stop()
{
    if (!m_impl)
        return;
    m_impl->stopping.store(true);
    m_impl->stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
    m_impl.reset();
    m_port = 0;
}

} // namespace kvx::web
