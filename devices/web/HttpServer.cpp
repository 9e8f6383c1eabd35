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
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <vector>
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
constexpr auto kSweepEvery = std::chrono::milliseconds(100); // how often the time limits are looked at

// One open connection: who it is from, what it does, since when.
struct Connection {
    int fd = -1;
    std::string address;         // the client's address bytes
    bool waitingForHead = true;  // no request, or between two requests
    bool cutOff = false;         // shut down here; its thread closes it
    Clock::time_point since = Clock::now(); // of the wait for a head, or of the reply
    int requests = 0;
    // While a reply goes out: what the kernel still held to send when last
    // looked at, and when that last changed.
    int unsent = -1;
    Clock::time_point progress = Clock::now();
};

// One request on a connection: its target as the client sent it, and
// whether it has been answered.
struct Request {
    QByteArray target;
    bool headSeen = false;
    bool complete = false;
    bool answered = false;
};

// Reply body: the fixed start, then what the stream gives. A body that
// cannot be read to its end resets the connection, so that even a client
// without chunked encoding sees it cut.
struct StreamedBody {
    QByteArray start;
    qsizetype offset = 0;
    std::shared_ptr<HttpBodyStream> stream;
    int fd = -1;
};

bool sameName(const char* a, const char* b)
{
    return ::strcasecmp(a, b) == 0;
}

// The header fields of a request, as far as its framing goes.
struct Framing {
    int contentLengths = 0;
    int hosts = 0;
    bool transferEncoding = false;
    bool badName = false;
    std::vector<std::pair<const char*, const char*>> fields; // key, value, in the order received
};

MHD_Result countFraming(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* f = static_cast<Framing*>(cls);
    if (sameName(key, "Content-Length"))
        ++f->contentLengths;
    else if (sameName(key, "Transfer-Encoding"))
        f->transferEncoding = true;
    else if (sameName(key, "Host"))
        ++f->hosts;
    // A blank or control character inside a name, or a line that went on
    // from the one before (folded), is read differently by different
    // servers on the way: the request is not trusted.
    for (const char* p = key; *p; ++p)
        if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7f)
            f->badName = true;
    if (value && (std::strchr(value, '\r') || std::strchr(value, '\n')))
        f->badName = true;
    f->fields.emplace_back(key, value);
    return MHD_YES;
}

// Whether the head holds bytes that no field shows: the library (0.9.75)
// cuts a name at its colon and a line at its end by writing zero bytes into
// the head where it lies, and keeps pointers to the pieces. Between a
// field's value and the next field's name there is then nothing but the
// zero bytes of the line end (and blanks): anything else was hidden from the
// fields, by a zero byte inside the line or by a folded line.
bool hiddenBytes(const char* head, size_t size, const Framing& f)
{
    const char* end = head + size;
    for (size_t i = 0; i < f.fields.size(); ++i) {
        const char* key = f.fields[i].first;
        const char* value = f.fields[i].second;
        if (!value || key < head || key >= end || value < key || value >= end)
            return true; // not in the head as received: not plain
        // The name, the colon (now a zero byte), blanks, the value.
        const char* p = key + std::strlen(key);
        if (p >= value || *p != '\0')
            return true;
        for (++p; p < value; ++p)
            if (*p != ' ' && *p != '\t')
                return true;
        const char* next = i + 1 < f.fields.size() ? f.fields[i + 1].first : end;
        if (next < value || next > end)
            return true;
        for (p = value + std::strlen(value); p < next; ++p)
            if (*p != '\0' && *p != ' ' && *p != '\t')
                return true;
    }
    return false;
}

// The path and query of a request target; a target in absolute form
// ("http://host:port/path?query") is taken as its path and query.
QByteArray originForm(const char* uri)
{
    QByteArray t(uri);
    const qsizetype scheme = t.indexOf("://");
    if (scheme <= 0 || t.startsWith('/'))
        return t;
    const QByteArray name = t.left(scheme).toLower();
    if (name != "http" && name != "https")
        return t;
    qsizetype path = scheme + 3;
    while (path < t.size() && t[path] != '/' && t[path] != '?')
        ++path;
    const QByteArray rest = t.mid(path);
    return rest.startsWith('/') ? rest : "/" + rest;
}

// The connection whose request head this thread is reading: set when its
// request line has been read, cleared by every other call from the library,
// so that it names a connection only while the library goes on with the
// same head.
thread_local MHD_Connection* t_readingHead = nullptr;

// What the library refuses in a head before it asks us (a length that is
// not a number or too large, cookies past its memory): its own reply would
// carry the head twice. The reply that goes instead; null for anything else.
const char* ownRefusal(const char* message)
{
    const QByteArray m = QByteArray(message).toLower();
    if (m.contains("content-length") && (m.contains("too large") || m.contains("too big")))
        return "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\nContent-Type: text/plain\r\n"
               "Content-Length: 23\r\n\r\n413 Content Too Large\r\n";
    if (m.contains("content-length"))
        return "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Type: text/plain\r\n"
               "Content-Length: 17\r\n\r\n400 Bad Request\r\n";
    if (m.contains("cookie"))
        return "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Type: text/plain\r\n"
               "Content-Length: 37\r\n\r\n431 Request Header Fields Too Large\r\n";
    return nullptr;
}

// Ends a connection from outside its thread: its thread sees the socket
// shut and closes it. With `reset`, the close resets the connection, so
// that the client sees that the reply it was reading was cut.
void cut(Connection* c, bool reset)
{
    c->cutOff = true;
    if (reset) {
        const linger l{1, 0};
        ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::shutdown(c->fd, SHUT_RDWR);
}

// Files this process has open now.
int openFiles()
{
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return 64;
    int n = 0;
    while (::readdir(d))
        ++n;
    ::closedir(d);
    return std::max(0, n - 3); // ".", ".." and the directory's own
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
        const unsigned threads = m_o.threads > 0 ? unsigned(m_o.threads) : std::max(4u, std::thread::hardware_concurrency());
        // The clients get the open files left once the program has its
        // reserve: a socket each, plus the files being read for replies
        // (one per thread) and the library's own (two per thread).
        rlimit rl{};
        qint64 files = 1024;
        if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
            files = qint64(rl.rlim_cur);
        else if (rl.rlim_cur == RLIM_INFINITY)
            files = std::numeric_limits<int>::max();
        // Connections that gave way or were refused hold their socket until
        // their thread has closed it: a margin over the limit.
        const qint64 wanted = std::max(1, m_o.connectionLimit);
        const qint64 margin = std::max<qint64>(16, wanted / 8);
        const qint64 budget = files - openFiles() - std::max(0, m_o.fileReserve) - 3 * qint64(threads) - margin;
        m_limit = int(std::clamp<qint64>(std::min(wanted, budget), 1, wanted));
        if (m_limit < wanted)
            qCWarning(lcHttp, "open-file limit %lld: at most %d web connections at once", files, m_limit);
        // The library's own limit is above ours (it would stop accepting
        // there, and new clients would wait): ours is kept in onConnection().
        const unsigned libraryLimit = unsigned(m_limit + margin);
        MHD_OptionItem options[] = {
            {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&Impl::logMessage), this},
            {MHD_OPTION_LISTEN_SOCKET, listenFd, nullptr},
            {MHD_OPTION_CONNECTION_LIMIT, intptr_t(libraryLimit), nullptr},
            {MHD_OPTION_CONNECTION_TIMEOUT, 0, nullptr}, // the time limits are kept in sweep()
            {MHD_OPTION_CONNECTION_MEMORY_LIMIT, std::max(4096, m_o.maxHeadBytes), nullptr},
            // Not the library's own strict checks: what it refuses there it
            // answers with its head written twice. They are made here
            // (onRequest).
            {MHD_OPTION_STRICT_FOR_CLIENT, 0, nullptr},
            {MHD_OPTION_URI_LOG_CALLBACK, intptr_t(&Impl::onRequestLine), this},
            {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&Impl::onCompleted), this},
            {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&Impl::onConnection), this},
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

    int limit() const { return m_limit; }

    static void logMessage(void* cls, const char* fmt, va_list ap)
    {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        qCDebug(lcHttp, "%s", buf);
        MHD_Connection* connection = t_readingHead;
        const char* reply = connection ? ownRefusal(buf) : nullptr;
        if (!reply)
            return;
        // The library is about to answer the head it has just refused: the
        // reply goes from here, whole, and the connection is shut, so that
        // the library's own sends fail and it closes the connection.
        t_readingHead = nullptr;
        auto* self = static_cast<Impl*>(cls);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        Connection* c = connectionOf(connection);
        if (!c || c->cutOff)
            return;
        [[maybe_unused]] const ssize_t n = ::send(c->fd, reply, std::strlen(reply), MSG_NOSIGNAL | MSG_DONTWAIT);
        cut(c, false);
        ++self->m_counters.badRequests;
    }
    HttpServerCounters counters() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counters;
    }

private:
    // Keeps the time limits. A connection that waits for a request is cut
    // off when the request head is late (a client that sends nothing, or a
    // byte now and then, holds its socket no longer than the request time)
    // or when nothing has come for the idle time. A reply is cut off, with a
    // reset, when the client has taken nothing of it for the send time: the
    // kernel's send queue tells, not our writes (a full queue takes no
    // writes while a slow client still reads). The socket is only shut down
    // here; its own thread closes it, and tells onConnection() before it
    // does, under the same lock, so a number of a closed socket is never
    // touched.
    void sweep()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto requestTime = std::chrono::milliseconds(std::max(1, m_o.requestTimeoutMs));
        const auto idleTime = std::chrono::milliseconds(std::max(1, m_o.idleTimeoutMs));
        const auto sendTime = std::chrono::milliseconds(std::max(1, m_o.sendTimeoutMs));
        while (!m_stopping) {
            m_wake.wait_for(lock, kSweepEvery);
            const auto now = Clock::now();
            for (Connection* c : m_connections) {
                if (c->cutOff)
                    continue;
                if (c->waitingForHead) {
                    const auto waited = now - c->since;
                    bool late = waited > requestTime;
                    if (!late && waited > idleTime) {
                        tcp_info info{};
                        socklen_t len = sizeof info;
                        late = ::getsockopt(c->fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0
                               || std::chrono::milliseconds(info.tcpi_last_data_recv) > idleTime;
                    }
                    if (late) {
                        cut(c, false);
                        ++m_counters.lateRequests;
                    }
                    continue;
                }
                int unsent = 0;
                if (::ioctl(c->fd, SIOCOUTQ, &unsent) != 0 || unsent != c->unsent) {
                    c->unsent = unsent;
                    c->progress = now;
                } else if (now - c->progress > sendTime) {
                    cut(c, true);
                    ++m_counters.stalledReplies;
                }
            }
        }
    }

    // A new connection takes a slot. When its address has all of its own,
    // or all are taken, the connection that has waited longest for a
    // request gives way (of the same address first); when none waits, the
    // new one is refused.
    bool admit(Connection* fresh)
    {
        int all = 0;
        int same = 0;
        Connection* oldestSame = nullptr;
        Connection* oldest = nullptr;
        for (Connection* c : m_connections) {
            if (c->cutOff)
                continue;
            ++all;
            const bool mine = c->address == fresh->address;
            same += mine;
            if (!c->waitingForHead)
                continue;
            if (!oldest || c->since < oldest->since)
                oldest = c;
            if (mine && (!oldestSame || c->since < oldestSame->since))
                oldestSame = c;
        }
        if (same >= std::max(1, m_o.perAddressLimit)) {
            if (!oldestSame)
                return false;
            cut(oldestSame, false);
            ++m_counters.gaveWay;
            if (oldest == oldestSame)
                oldest = nullptr; // another one, if still needed
            --all;
        }
        if (all >= m_limit) {
            if (!oldest) {
                for (Connection* c : m_connections)
                    if (!c->cutOff && c->waitingForHead && (!oldest || c->since < oldest->since))
                        oldest = c;
            }
            if (!oldest)
                return false;
            cut(oldest, false);
            ++m_counters.gaveWay;
        }
        return true;
    }

    static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code)
    {
        t_readingHead = nullptr;
        auto* self = static_cast<Impl*>(cls);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* c = new Connection;
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            c->fd = info ? info->connect_fd : -1;
            const MHD_ConnectionInfo* from = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            if (from && from->client_addr) {
                const sockaddr* a = from->client_addr;
                if (a->sa_family == AF_INET) {
                    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
                    c->address.assign(reinterpret_cast<const char*>(&in->sin_addr), sizeof in->sin_addr);
                } else if (a->sa_family == AF_INET6) {
                    const auto* in = reinterpret_cast<const sockaddr_in6*>(a);
                    c->address.assign(reinterpret_cast<const char*>(&in->sin6_addr), sizeof in->sin6_addr);
                }
            }
            if (c->fd >= 0) {
                if (!self->admit(c)) {
                    cut(c, false);
                    ++self->m_counters.refused;
                    const auto now = Clock::now();
                    if (now - self->m_lastRefusalLog > std::chrono::seconds(60)) {
                        self->m_lastRefusalLog = now;
                        qCWarning(lcHttp, "every web connection busy with a request: new clients are refused "
                                          "(%llu so far)", static_cast<unsigned long long>(self->m_counters.refused));
                    }
                }
                self->m_connections.insert(c);
            }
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
    static void* onRequestLine(void*, const char* uri, MHD_Connection* connection)
    {
        t_readingHead = connection;
        auto* r = new Request;
        r->target = originForm(uri);
        return r;
    }

    static void onCompleted(void* cls, MHD_Connection* connection, void** requestContext, MHD_RequestTerminationCode)
    {
        t_readingHead = nullptr;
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

    static MHD_Result refuse(MHD_Connection* connection, Request* request)
    {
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

    static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char*, const char* method,
                                const char* version, const char*, size_t* uploadSize, void** requestContext)
    {
        t_readingHead = nullptr;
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
            if (Connection* c = connectionOf(connection)) {
                c->waitingForHead = false;
                c->unsent = -1;
                c->progress = Clock::now();
            }
        }

        Framing framing;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &countFraming, &framing);
        const MHD_ConnectionInfo* headSize = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        // HTTP/1.1 asks for exactly one host; a blank inside the target
        // means a request line that is not one.
        const bool http11 = version && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0;
        if (framing.badName || framing.contentLengths > 1 || framing.hosts > 1 || (http11 && framing.hosts == 0)
            || request->target.contains(' ') || request->target.contains('\t')
            || (framing.transferEncoding && framing.contentLengths > 0) || !headSize
            || hiddenBytes(method, headSize->header_size, framing)) {
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                ++self->m_counters.badRequests;
            }
            return refuse(connection, request);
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
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            if (Connection* c = connectionOf(connection)) {
                requestsBefore = c->requests;
                fd = c->fd;
            }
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
        const bool head = std::strcmp(method, "HEAD") == 0;
        if (reply.stream && head) {
            // A HEAD reply carries the length the body would have, and no
            // body: the stream is read through and only counted.
            const qint64 size = streamLength(reply);
            if (size < 0)
                reply = HttpReply{500, "text/plain; charset=windows-1251", QByteArray(), "500 Internal Server Error\r\n"};
            else
                r = MHD_create_response_from_callback(uint64_t(size), 4096, &noBody, nullptr, nullptr);
        } else if (reply.stream) {
            auto* body = new StreamedBody{reply.body, 0, reply.stream, fd};
            r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, &readStreamed, body, &freeStreamed);
        }
        if (!r && !reply.stream) {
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

    // The length of a streamed reply's body; -1 when it cannot be read.
    static qint64 streamLength(const HttpReply& reply)
    {
        qint64 size = reply.body.size();
        char buf[32 * 1024];
        try {
            for (qsizetype n; (n = reply.stream->read(buf, sizeof buf)) > 0;)
                size += n;
        } catch (...) {
            return -1;
        }
        return size;
    }
    static ssize_t noBody(void*, uint64_t, char*, size_t) { return MHD_CONTENT_READER_END_WITH_ERROR; }

    static ssize_t readStreamed(void* cls, uint64_t, char* buf, size_t max)
    {
        t_readingHead = nullptr;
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
        } catch (const std::exception& e) {
            qCWarning(lcHttp, "reply cut off: %s", e.what());
            n = -1;
        } catch (...) {
            n = -1;
        }
        if (n < 0) {
            if (b->fd >= 0) {
                const linger l{1, 0};
                ::setsockopt(b->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        return n > 0 ? ssize_t(n) : MHD_CONTENT_READER_END_OF_STREAM;
    }
    static void freeStreamed(void* cls) { delete static_cast<StreamedBody*>(cls); }

    const Handler& m_handler;
    const HttpServerOptions& m_o;
    MHD_Daemon* m_daemon = nullptr;
    int m_limit = 1;
    std::thread m_sweeper;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::unordered_set<Connection*> m_connections;
    HttpServerCounters m_counters;
    Clock::time_point m_lastRefusalLog{};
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

int HttpServer::connectionLimit() const
{
    return m_impl ? m_impl->limit() : 0;
}

HttpServerCounters HttpServer::counters() const
{
    return m_impl ? m_impl->counters() : HttpServerCounters{};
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
