#include "HttpServer.h"

#include <microhttpd.h>

#include <QLoggingCategory>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

Q_LOGGING_CATEGORY(lcHttp, "korvex.http", QtWarningMsg)

namespace kvx::web {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSweepEvery = std::chrono::milliseconds(100); // how often late requests are looked for

// One open connection: since when it waits for a request head, and how many
// requests it has had.
struct Connection {
    int fd = -1;
    bool waitingForHead = true;
    bool cutOff = false;
    Clock::time_point since = Clock::now();
    int requests = 0;
};

// One request on a connection: its target as the client sent it, and
// whether it has been answered.
struct Request {
    QByteArray target;
    bool headSeen = false;
    bool complete = false;
    bool answered = false;
};

// Reply body: the fixed start, then what the stream gives.
struct StreamedBody {
    QByteArray start;
    qsizetype offset = 0;
    std::shared_ptr<HttpBodyStream> stream;
};

bool sameName(const char* a, const char* b)
{
    return ::strcasecmp(a, b) == 0;
}

// The header fields of a request, as far as its framing goes.
struct Framing {
    int contentLengths = 0;
    bool transferEncoding = false;
    bool badName = false;
};

MHD_Result countFraming(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* f = static_cast<Framing*>(cls);
    if (sameName(key, "Content-Length"))
        ++f->contentLengths;
    else if (sameName(key, "Transfer-Encoding"))
        f->transferEncoding = true;
    // A blank or control character inside a name, or a line that went on
    // from the one before (folded), is read differently by different
    // servers on the way: the request is not trusted.
    for (const char* p = key; *p; ++p)
        if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7f)
            f->badName = true;
    if (value && (std::strchr(value, '\r') || std::strchr(value, '\n')))
        f->badName = true;
    // A folded field: the library (0.9.75) takes a line that begins with a
    // blank as the rest of the line before and leaves it in its buffer
    // after that value's line end, which it has turned into one or two
    // zero bytes. The head always ends with an empty line, so these bytes
    // lie inside it.
    if (value) {
        const char* end = value + std::strlen(value) + 1;
        if (*end == '\0')
            ++end;
        if (*end == ' ' || *end == '\t')
            f->badName = true;
    }
    return MHD_YES;
}

void logMessage(void*, const char* fmt, va_list ap)
{
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    qCDebug(lcHttp, "%s", buf);
}

} // namespace

class HttpServer::Impl {
public:
    Impl(const Handler& handler, const HttpServerOptions& o)
        : m_handler(handler)
        , m_o(o)
    {
    }
    ~Impl() { stop(); }

    bool start(int listenFd)
    {
        const unsigned idleSeconds = unsigned(std::max(1, (m_o.idleTimeoutMs + 999) / 1000));
        const unsigned threads = unsigned(std::max(1, m_o.threads));
        MHD_OptionItem options[] = {
            {MHD_OPTION_LISTEN_SOCKET, listenFd, nullptr},
            {MHD_OPTION_CONNECTION_LIMIT, std::max(1, m_o.connectionLimit), nullptr},
            {MHD_OPTION_PER_IP_CONNECTION_LIMIT, std::max(1, m_o.perAddressLimit), nullptr},
            {MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds, nullptr},
            {MHD_OPTION_CONNECTION_MEMORY_LIMIT, std::max(4096, m_o.maxHeadBytes), nullptr},
            {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
            {MHD_OPTION_URI_LOG_CALLBACK, intptr_t(&Impl::onRequestLine), this},
            {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&Impl::onCompleted), this},
            {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&Impl::onConnection), this},
            {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&logMessage), nullptr},
            {threads > 1 ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END, threads, nullptr},
            {MHD_OPTION_END, 0, nullptr},
        };
        m_daemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG, 0, nullptr,
                                    nullptr, &Impl::onRequest, this, MHD_OPTION_ARRAY, options, MHD_OPTION_END);
        if (!m_daemon)
            return false;
        m_sweeper = std::thread([this] { sweep(); });
        return true;
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_sweeper.joinable())
            m_sweeper.join();
        if (m_daemon) {
            MHD_stop_daemon(m_daemon); // closes the listening socket and every connection
            m_daemon = nullptr;
        }
    }

private:
    // Cuts off connections whose request head is late: a client that sends
    // nothing or a byte now and then holds its socket no longer than the
    // request time. The socket is only shut down here; its own thread
    // closes it, and tells onConnection() before it does, under the same
    // lock, so a number of a closed socket is never touched.
    void sweep()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto limit = std::chrono::milliseconds(std::max(1, m_o.requestTimeoutMs));
        while (!m_stopping) {
            m_wake.wait_for(lock, kSweepEvery);
            const auto now = Clock::now();
            for (Connection* c : m_connections) {
                if (c->waitingForHead && !c->cutOff && now - c->since > limit) {
                    c->cutOff = true;
                    ::shutdown(c->fd, SHUT_RDWR);
                }
            }
        }
    }

    static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code)
    {
        auto* self = static_cast<Impl*>(cls);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* c = new Connection;
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            c->fd = info ? info->connect_fd : -1;
            if (c->fd >= 0)
                self->m_connections.insert(c);
            *socketContext = c;
        } else {
            auto* c = static_cast<Connection*>(*socketContext);
            self->m_connections.erase(c);
            delete c;
            *socketContext = nullptr;
        }
    }

    static Connection* connectionOf(MHD_Connection* connection)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Connection*>(info->socket_context) : nullptr;
    }

    // The request line has arrived: what comes back is the request's own
    // record (its raw target: the handler gets it undecoded).
    static void* onRequestLine(void*, const char* uri, MHD_Connection*)
    {
        auto* r = new Request;
        r->target = QByteArray(uri);
        return r;
    }

    static void onCompleted(void* cls, MHD_Connection* connection, void** requestContext, MHD_RequestTerminationCode)
    {
        delete static_cast<Request*>(*requestContext);
        *requestContext = nullptr;
        auto* self = static_cast<Impl*>(cls);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (Connection* c = connectionOf(connection)) {
            ++c->requests;
            c->waitingForHead = true;
            c->since = Clock::now();
        }
    }

    static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                                const char*, size_t* uploadSize, void** requestContext)
    {
        auto* self = static_cast<Impl*>(cls);
        auto* request = static_cast<Request*>(*requestContext);
        if (!request) // not from the request line: never the case, but refuse rather than guess
            return MHD_NO;
        if (request->answered) {
            // A body is never read: it is let go, and the connection
            // closes after the reply.
            *uploadSize = 0;
            return MHD_YES;
        }
        if (!request->headSeen) {
            request->headSeen = true;
            std::lock_guard<std::mutex> lock(self->m_mutex);
            if (Connection* c = connectionOf(connection))
                c->waitingForHead = false;
        }

        Framing framing;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &countFraming, &framing);
        if (framing.badName || framing.contentLengths > 1 || (framing.transferEncoding && framing.contentLengths > 0)) {
            request->answered = true;
            static const char text[] = "400 Bad Request\r\n";
            MHD_Response* r = MHD_create_response_from_buffer(sizeof text - 1, const_cast<char*>(text),
                                                              MHD_RESPMEM_PERSISTENT);
            MHD_add_response_header(r, "Content-Type", "text/plain");
            MHD_add_response_header(r, "Connection", "close");
            const MHD_Result ok = MHD_queue_response(connection, 400, r);
            MHD_destroy_response(r);
            return ok;
        }
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
        const bool hasBody = framing.transferEncoding || (length && std::strcmp(length, "0") != 0);
        // A request without a body is answered once the library has read
        // it whole (its second call), so that the connection can be kept;
        // one with a body at once, without reading the body, and the
        // connection closes after the reply.
        if (!hasBody && !request->complete) {
            request->complete = true;
            return MHD_YES;
        }
        request->answered = true;
        int requestsBefore = 0;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            if (Connection* c = connectionOf(connection))
                requestsBefore = c->requests;
        }

        HttpRequest req{QByteArray(method), request->target};
        HttpReply reply;
        try {
            reply = self->m_handler(req);
        } catch (const std::exception& e) {
            qCWarning(lcHttp, "request %s: %s", request->target.constData(), e.what());
            reply = HttpReply{500, "text/plain; charset=windows-1251", QByteArray(), "500 Internal Server Error\r\n"};
        } catch (...) {
            qCWarning(lcHttp, "request %s: unknown error", request->target.constData());
            reply = HttpReply{500, "text/plain; charset=windows-1251", QByteArray(), "500 Internal Server Error\r\n"};
        }

        MHD_Response* r = nullptr;
        if (reply.stream) {
            auto* body = new StreamedBody{reply.body, 0, reply.stream};
            r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, &readStreamed, body, &freeStreamed);
        } else {
            auto* body = new QByteArray(reply.body); // shares the bytes, no copy
            r = MHD_create_response_from_buffer_with_free_callback_cls(
                size_t(body->size()), const_cast<char*>(body->constData()),
                [](void* cls) { delete static_cast<QByteArray*>(cls); }, body);
        }
        if (!r)
            return MHD_NO;
        if (!reply.contentType.isEmpty())
            MHD_add_response_header(r, "Content-Type", reply.contentType.constData());
        if (!reply.cacheControl.isEmpty())
            MHD_add_response_header(r, "Cache-Control", reply.cacheControl.constData());
        // The server ends the connection after this reply: it says so.
        if (hasBody || requestsBefore + 1 >= std::max(1, self->m_o.keepAliveRequests))
            MHD_add_response_header(r, "Connection", "close");
        const MHD_Result ok = MHD_queue_response(connection, unsigned(reply.status), r);
        MHD_destroy_response(r);
        return ok;
    }

    static ssize_t readStreamed(void* cls, uint64_t, char* buf, size_t max)
    {
        auto* b = static_cast<StreamedBody*>(cls);
        if (b->offset < b->start.size()) {
            const qsizetype n = std::min(qsizetype(max), b->start.size() - b->offset);
            std::memcpy(buf, b->start.constData() + b->offset, size_t(n));
            b->offset += n;
            return ssize_t(n);
        }
        qsizetype n = 0;
        try {
            n = b->stream->read(buf, qsizetype(max));
        } catch (...) {
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        return n > 0 ? ssize_t(n) : MHD_CONTENT_READER_END_OF_STREAM;
    }
    static void freeStreamed(void* cls) { delete static_cast<StreamedBody*>(cls); }

    const Handler& m_handler;
    const HttpServerOptions& m_o;
    MHD_Daemon* m_daemon = nullptr;
    std::thread m_sweeper;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::unordered_set<Connection*> m_connections;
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

namespace {

// The listening socket, with the system's usual backlog, so that a burst of
// clients connecting at once never waits for a retransmitted SYN. -1 with
// errno set when it cannot be had.
int listenOn(const QByteArray& host, int port)
{
    sockaddr_storage addr{};
    socklen_t len = 0;
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (::inet_pton(AF_INET, host.constData(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(quint16(port));
        len = sizeof *a4;
    } else if (::inet_pton(AF_INET6, host.constData(), &a6->sin6_addr) == 1) {
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(quint16(port));
        len = sizeof *a6;
    } else {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Plain SO_REUSEADDR (not SO_REUSEPORT): a port that another program
    // listens on is reported busy.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int boundPort(int fd)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
}

} // namespace

bool HttpServer::start(int port, QString* error)
{
    if (m_impl)
        return true;
    errno = 0;
    const int fd = listenOn(m_options.host, port);
    if (fd < 0) {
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
    const int bound = boundPort(fd);
    auto impl = std::make_unique<Impl>(m_handler, m_options);
    if (!impl->start(fd)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("сервер не запустился");
        return false;
    }
    m_port = bound;
    m_impl = std::move(impl);
    return true;
}

void HttpServer::stop()
{
    if (!m_impl)
        return;
    m_impl->stop();
    m_impl.reset();
    m_port = 0;
}

} // namespace kvx::web
