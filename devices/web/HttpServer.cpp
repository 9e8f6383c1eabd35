#include "HttpServer.h"
#include "GiveWayRule.h"
#include "HttpFraming.h"
#include "StallRule.h"

#include <microhttpd.h>

// The framing checks below read the library's buffer and log texts as this
// version leaves them (see devices/web/CMakeLists.txt).
#if MHD_VERSION != 0x00097500
#error "the web server is written for libmicrohttpd 0.9.75 exactly"
#endif

#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <malloc.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <vector>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

Q_LOGGING_CATEGORY(lcHttp, "korvex.http", QtWarningMsg)

namespace kvx::web {
namespace {

using namespace framing;

using Clock = std::chrono::steady_clock;
constexpr auto kSweepEvery = std::chrono::milliseconds(100); // how often the time limits are looked at
constexpr size_t kSweepBatch = 64; // connections looked at under the lock at one time
// A reply whose client has acknowledged nothing of it for this long (two
// looks of the sweeper), while more of it waits, stands still: it may give
// way when a new client finds every slot taken, the one that has stood still
// longest first.
constexpr auto kStalledAfter = std::chrono::milliseconds(200);
// How many waiting connections a newcomer looks at for one whose request
// has not come (see admit()).
constexpr int kArrivedLooks = 8;
// How many replies the sweeper has not looked at yet a newcomer looks at
// for one that stands still (see longestStalled()).
constexpr int kNewReplyLooks = 512;
// How many newcomers of addresses that hold fewer may be over the limit at
// once, when nothing gives way to them at that moment (see admit()).
constexpr int kMostOverLimit = 8;
// A connection that gave way, or a new one refused, is told so (503, when
// it never had a request) and its socket kept this long at most, so that a
// request on its way is read and the close sends no reset over the answer.
constexpr auto kRefusalHold = std::chrono::seconds(1);
// Connections fewer than at their height before memory is handed back (see
// releaseMemory()).
constexpr size_t kReleaseAfter = 256;
constexpr auto kReleaseWait = std::chrono::seconds(10);
// Sockets answered and ended whose client may still be sending are read and
// dropped this long at most, a few at a time (see lingerOn()).
constexpr auto kLingerFor = std::chrono::seconds(2);
constexpr size_t kMostLingering = 32;

// What a connection does, and since when, in one word: waiting for a
// request (none yet, or between two; its head may be coming) or busy with
// one. Its own thread changes it under the server's lock, where the
// connection is also moved between its address's lists (see Peer), so that
// one that gives way is never one whose request its thread has taken.
class ConnectionState {
public:
    void waitForHead(Clock::time_point since) { m_word.store(ticks(since) << 1, std::memory_order_relaxed); }
    void busy(Clock::time_point since) { m_word.store(ticks(since) << 1 | 1, std::memory_order_relaxed); }
    // `waiting` and `since` as of one moment.
    bool waitingForHead(Clock::time_point* since = nullptr) const
    {
        const qint64 w = m_word.load(std::memory_order_relaxed);
        if (since)
            *since = Clock::time_point(Clock::duration(w >> 1));
        return (w & 1) == 0;
    }
    qint64 word() const { return m_word.load(std::memory_order_relaxed); }

private:
    static qint64 ticks(Clock::time_point t) { return qint64(t.time_since_epoch().count()); }
    std::atomic<qint64> m_word{ticks(Clock::now()) << 1};
};

// A doubly linked list of records that carry their own links (`prev`,
// `next`, and `chain`: the list they are in, if any), in the order they
// were put in: taking one out or putting one in costs nothing else.
template <class T>
struct Chain {
    T* first = nullptr;
    T* last = nullptr;
    bool empty() const { return first == nullptr; }
    void push(T* x)
    {
        x->prev = last;
        x->next = nullptr;
        (last ? last->next : first) = x;
        last = x;
        x->chain = this;
    }
    void remove(T* x)
    {
        (x->prev ? x->prev->next : first) = x->next;
        (x->next ? x->next->prev : last) = x->prev;
        x->prev = x->next = nullptr;
        x->chain = nullptr;
    }
};

// A client address as its bytes (4 of IPv4, 16 of IPv6), a key of fixed
// size that is compared and hashed as two words.
struct Address {
    std::array<unsigned char, 16> bytes{};
    unsigned char size = 0;
    bool operator==(const Address&) const = default;
};
struct AddressHash {
    size_t operator()(const Address& a) const noexcept
    {
        quint64 lo = 0, hi = 0;
        std::memcpy(&lo, a.bytes.data(), 8);
        std::memcpy(&hi, a.bytes.data() + 8, 8);
        quint64 h = (lo ^ (hi * 0x9E3779B97F4A7C15ull) ^ a.size) * 0xFF51AFD7ED558CCDull;
        return size_t(h ^ (h >> 29));
    }
};

struct Connection;

// One client address and its connections that hold a slot: those waiting
// for a request, longest waiting first, and those busy with one. The
// addresses are kept in lists by the slots they hold, so that the busiest
// is at hand.
struct Peer {
    Address address;
    int taken = 0;       // its connections that hold a slot
    int connections = 0; // its connections still open (held and cut ones too)
    Chain<Connection> waiting;
    Chain<Connection> replying;
    Peer* prev = nullptr; // in the list of the addresses that hold as many slots
    Peer* next = nullptr;
    Chain<Peer>* chain = nullptr;
};

// One open connection: who it is from, what it does, since when.
struct Connection {
    int fd = -1;
    Peer* peer = nullptr;        // the client's address
    // In its address's list of waiting or busy ones, or in the server's list
    // of held ones: under the server's lock.
    Connection* prev = nullptr;
    Connection* next = nullptr;
    Chain<Connection>* chain = nullptr;
    bool toldBusy = false;       // held, and sent its 503 (and its end) already
    bool cutOff = false;         // shut down here; its thread closes it (under the server's lock)
    // Gave way or was refused: holds no slot, closed soon. Under the
    // server's lock.
    std::atomic<bool> held{false};
    Clock::time_point heldSince;
    ConnectionState state;
    std::atomic<int> requests{0}; // answered so far; its own thread writes it
    // Its own thread's: whether the library has read the current request's
    // line, and what had come and gone on the socket when the last request
    // ended (bytes received, sent).
    bool lineSeen = false;
    bool lastReply = false; // the reply being sent ends the connection: nothing is read after it
    // The reply being sent has no length and no chunks: the connection's end
    // is its end (a stream to an HTTP/1.0 client). Its thread writes it.
    std::atomic<bool> endsAtClose{false};
    quint64 receivedBefore = 0;
    quint64 sentBefore = 0;
    // The sweeper's (under the server's lock): the reply it last looked at
    // (the state's word), the bytes the client had acknowledged then and
    // when it last took something (or nothing of ours waited), whether its
    // client has stopped (see StallRule), and whether bytes of the reply
    // were waiting in the kernel.
    qint64 watchedReply = 0;
    quint64 acked = 0;
    Clock::time_point ackedAt = Clock::now();
    StallRule stall;
    bool outstanding = false;
    bool windowShut = false; // the client offered no room at the last look
    // In the server's list of replies by the time their client last took
    // something, the one that took nothing for longest first.
    Connection* olderReply = nullptr;
    Connection* newerReply = nullptr;
    bool inReplies = false;
    // Shut for sending, the end of its answer gone, and read on by its
    // thread until the client closes or kLingerFor has passed (see finish()).
    bool finishing = false;
    Clock::time_point finishingSince;
};

// One request on a connection: its target as the client sent it, and
// whether it has been answered.
struct Request {
    QByteArray target;
    const char* targetStart = nullptr; // where the target's text begins and ends in the library's buffer
    const char* targetEnd = nullptr;
    bool headSeen = false;
    bool complete = false;
    bool answered = false;
    int requestsBefore = 0; // on the same connection
    int fd = -1;            // the connection's socket
};

// Reply body: the fixed start, then what the stream gives. A body that
// cannot be read to its end ends without its last chunk, or, without
// chunks, with a reset, so that every client sees it cut.
struct StreamedBody {
    QByteArray start;
    qsizetype offset = 0;
    std::shared_ptr<HttpBodyStream> stream;
    int fd = -1;
    bool endsAtClose = false; // neither length nor chunks: the end of the connection is the end of the body
};

// The connections of this thread whose request line has been read and whose
// head has not yet been handed to us whole: one of them is the one whose
// head the library refuses, when it does.
thread_local std::vector<MHD_Connection*> t_headsBeingRead;

void headBegins(MHD_Connection* connection)
{
    if (std::find(t_headsBeingRead.begin(), t_headsBeingRead.end(), connection) == t_headsBeingRead.end())
        t_headsBeingRead.push_back(connection);
}
void headEnds(MHD_Connection* connection)
{
    t_headsBeingRead.erase(std::remove(t_headsBeingRead.begin(), t_headsBeingRead.end(), connection),
                           t_headsBeingRead.end());
}
// The one whose head the library is refusing: it refuses a head only once
// the head is whole (its length known), which the others' are not yet, as
// each whole head is handed to us, or refused, before the thread reads on.
// Null when that is not one connection.
MHD_Connection* headBeingRefused()
{
    MHD_Connection* found = nullptr;
    for (MHD_Connection* c : t_headsBeingRead) {
        if (!MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE))
            continue;
        if (found)
            return nullptr;
        found = c;
    }
    return found;
}

// Ends a connection from outside its thread: its thread sees the socket
// shut and closes it (the library's next send fails, or its next read finds
// the end). With `readOn`, only our side is shut, its answer sent: its thread
// reads on. A reply cut (`reset`) ends in one of two ways:
//  - Its client offers room and waits for more: the rest of the reply is no
//    longer queued, and a FIN follows what the kernel already holds, so that
//    the client sees its reply end without its last chunk. The kernel sends
//    that end again until it is acknowledged, however many segments the
//    link loses (a reset is sent once: lost, it would leave the client
//    waiting for ever), and its socket, closed by its thread at once (the
//    slot and the file are free), lives on in the kernel only until then: an
//    orphan whose client takes nothing is ended by the kernel after its
//    retries (tcp_orphan_retries), its count and memory are bounded by the
//    kernel's (tcp_max_orphans, tcp_mem), and it holds no more than the
//    bytes already queued for a client that still takes them. What the
//    client sent meanwhile is read and dropped first: a close with bytes
//    unread would reset the connection.
//  - Its client offers no room (its program has not read what came), or
//    the reply has neither length nor chunks (an HTTP/1.0 client, for which
//    the end of the connection is the end of the page): the connection is
//    reset at once, with no end of data before the reset (a shutdown would
//    queue one behind the bytes already sent, and that client could take
//    the cut reply as whole; a client whose program has stopped reading
//    would hold the queued bytes in our kernel). A client that has stopped
//    is not waiting: should the reset be lost, its kernel's next segment,
//    when its program reads on and offers room again, is answered with a
//    reset again, the connection being unknown here. The socket, its number
//    still held, reports the error to its thread.
void cut(Connection* c, bool reset, bool readOn = false)
{
    c->cutOff = true;
    if (readOn) {
        ::shutdown(c->fd, SHUT_WR);
        return;
    }
    if (reset) {
        tcp_info info{};
        socklen_t len = sizeof info;
        const bool roomOffered = ::getsockopt(c->fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0
                                 && len >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd
                                 && info.tcpi_snd_wnd > 0;
        if (roomOffered && !c->endsAtClose.load(std::memory_order_relaxed)) {
            char drop[4096];
            for (int k = 0; k < 16 && ::recv(c->fd, drop, sizeof drop, MSG_DONTWAIT) > 0; ++k) {
            }
        } else {
            const linger l{1, 0};
            ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            sockaddr unspecified{};
            unspecified.sa_family = AF_UNSPEC;
            if (::connect(c->fd, &unspecified, sizeof unspecified) == 0)
                return;
        }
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

    // The event threads: one per handle of the listening socket in
    // `listenFds`. A thread at its limit stops listening, and the others
    // take the new connections.
    bool start(const std::vector<int>& listenFds)
    {
        const unsigned threads = unsigned(listenFds.size());
        // The clients get the open files left once the program has its
        // reserve: a socket each, plus the files being read for replies
        // (one per thread) and the library's own (two per thread).
        rlimit rl{};
        qint64 files = 1024;
        if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
            files = qint64(rl.rlim_cur);
        else if (rl.rlim_cur == RLIM_INFINITY)
            files = std::numeric_limits<int>::max();
        // Connections that gave way, and refused ones, keep their socket a
        // moment (see kRefusalHold), and cut ones until their thread has
        // closed them: a margin over the limit, a third of what is left to
        // the clients at most.
        const qint64 wanted = std::max(1, m_o.connectionLimit);
        const qint64 usable = files - openFiles() - std::max(0, m_o.fileReserve) - 3 * qint64(threads)
                              - qint64(kMostLingering);
        m_limit = int(std::clamp<qint64>(std::min(wanted, usable * 2 / 3), 1, wanted));
        const qint64 margin = std::clamp<qint64>(std::min<qint64>(usable - m_limit, m_limit / 2), 16, 4096);
        m_margin = int(margin);
        m_perAddressLimit = m_o.perAddressLimit > 0 ? std::min(m_o.perAddressLimit, m_limit) : std::max(1, m_limit / 4);
        if (m_limit < wanted)
            qCWarning(lcHttp, "open-file limit %lld: at most %d web connections at once", files, m_limit);
        // The library's own limit is above ours (ours is kept in
        // onConnection(), where one gives way), and the threads' together
        // within the files left to the clients: a thread at its limit leaves
        // new connections in the kernel's queue, and no web client ever takes
        // a file the program needs. The kernel spreads new connections over
        // the threads, each taking about its even part of ours and of the
        // margin; its limit is what the files allow it, all of ours and the
        // margin at most.
        const qint64 even = std::max<qint64>(usable, m_limit + margin) / qint64(threads);
        const unsigned libraryLimit = unsigned(std::clamp<qint64>(even, 2, m_limit + margin));
        for (size_t i = 0; i < listenFds.size(); ++i) {
            MHD_Daemon* d = startDaemon(listenFds[i], libraryLimit);
            if (!d) {
                // The sockets of the threads started are closed with them.
                for (size_t k = i; k < listenFds.size(); ++k)
                    ::close(listenFds[k]);
                stop();
                return false;
            }
            wakeOneOnNewClients(d, listenFds[i]);
            m_daemons.push_back(d);
            m_listenFds.push_back(listenFds[i]);
        }
        m_sweeper = std::thread([this] { sweep(); });
        return true;
    }

    // Every thread's epoll set holds the shared listening socket: a new
    // client would wake every thread that waits, all but one to find nothing
    // (one request a connection: nine accepts and fifteen waits a
    // connection with eight threads, where nginx makes one and two). The
    // socket is put in the thread's set again as the library put it there
    // (its events and data, as the kernel lists them), with EPOLLEXCLUSIVE:
    // a new client wakes one waiting thread, and the others while that one
    // does not take it (the kernel passes the wake-up on to a set with no
    // thread waiting). Should that fail, the library's own entry stays. A
    // thread at its limit takes the socket out of its set, and puts it back
    // in its own way.
    static void wakeOneOnNewClients(MHD_Daemon* d, int listenFd)
    {
        const MHD_DaemonInfo* info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_EPOLL_FD);
        if (!info || info->epoll_fd < 0)
            return;
        const std::string path = "/proc/self/fdinfo/" + std::to_string(info->epoll_fd);
        FILE* f = std::fopen(path.c_str(), "re");
        if (!f)
            return;
        char line[256];
        bool found = false;
        unsigned events = 0;
        unsigned long long data = 0;
        while (!found && std::fgets(line, sizeof line, f)) {
            int fd = -1;
            found = std::sscanf(line, "tfd: %d events: %x data: %llx", &fd, &events, &data) == 3 && fd == listenFd;
        }
        std::fclose(f);
        if (!found || (events & EPOLLIN) == 0)
            return;
        epoll_event exclusive{};
        exclusive.events = (events & (EPOLLIN | EPOLLET)) | EPOLLEXCLUSIVE;
        exclusive.data.u64 = data;
        if (::epoll_ctl(info->epoll_fd, EPOLL_CTL_DEL, listenFd, nullptr) != 0)
            return;
        if (::epoll_ctl(info->epoll_fd, EPOLL_CTL_ADD, listenFd, &exclusive) != 0) {
            epoll_event asBefore{};
            asBefore.events = events;
            asBefore.data.u64 = data;
            ::epoll_ctl(info->epoll_fd, EPOLL_CTL_ADD, listenFd, &asBefore);
        }
    }

    MHD_Daemon* startDaemon(int listenFd, unsigned libraryLimit)
    {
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
            {MHD_OPTION_END, 0, nullptr},
        };
        // Turbo: among other things, the library does not shut a socket down
        // before it tells us it closes it, so that answerUnread() can still
        // answer there.
        return MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TURBO | MHD_USE_ITC | MHD_USE_ERROR_LOG, 0,
                                nullptr, nullptr,
                                &Impl::onRequest, this, MHD_OPTION_ARRAY, options, MHD_OPTION_END);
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
        for (const auto& l : m_lingering)
            ::close(l.first);
        m_lingering.clear();
        m_listenFds.clear();
        // Every thread at once: each closes its handle of the listening
        // socket and every connection of its own, so that none takes new
        // clients while another closes thousands.
        std::vector<std::thread> stopping;
        for (size_t i = 1; i < m_daemons.size(); ++i)
            stopping.emplace_back([d = m_daemons[i]] { MHD_stop_daemon(d); });
        if (!m_daemons.empty())
            MHD_stop_daemon(m_daemons.front());
        for (std::thread& t : stopping)
            t.join();
        if (!m_daemons.empty()) {
            const HttpServerCounters n = counters();
            qCInfo(lcHttp,
                   "stopped: %llu connections, %llu requests answered, %llu refused (503), %llu gave way, %llu late "
                   "heads, %llu replies cut, %llu bad requests",
                   static_cast<unsigned long long>(n.connections), static_cast<unsigned long long>(n.requests),
                   static_cast<unsigned long long>(n.refused), static_cast<unsigned long long>(n.gaveWay),
                   static_cast<unsigned long long>(n.lateRequests), static_cast<unsigned long long>(n.stalledReplies),
                   static_cast<unsigned long long>(n.badRequests));
        }
        m_daemons.clear();
    }

    int limit() const { return m_limit; }
    int perAddressLimit() const { return m_perAddressLimit; }

    static void logMessage(void* cls, const char* fmt, va_list ap)
    {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        qCDebug(lcHttp, "%s", buf);
        // Should the refused head not be told apart, the library's own
        // reply goes out (its head twice) rather than ours to a client that
        // did nothing wrong.
        MHD_Connection* connection = headBeingRefused();
        const char* reply = connection ? ownRefusal(buf) : nullptr;
        if (!reply)
            return;
        // The library is about to answer the head it has just refused: the
        // reply goes from here, whole, and the connection is shut, so that
        // the library's own sends fail and it closes the connection.
        headEnds(connection);
        auto* self = static_cast<Impl*>(cls);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        Connection* c = connectionOf(connection);
        if (!c || c->cutOff)
            return;
        [[maybe_unused]] const ssize_t n = ::send(c->fd, reply, std::strlen(reply), MSG_NOSIGNAL | MSG_DONTWAIT);
        self->lingerOn(c->fd);
        self->cutOff(c, false, true);
        ++self->m_counters.badRequests;
    }
    HttpServerCounters counters() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        HttpServerCounters n = m_counters;
        n.requests = m_repliesSent.load(std::memory_order_relaxed);
        return n;
    }

private:
    // Keeps the time limits. A connection that waits for a request is cut
    // off when the request head is late (a client that sends nothing, or a
    // byte now and then, holds its socket no longer than the request time)
    // or when nothing has come for the idle time. A reply is cut off (see
    // cut()) when its client has taken (next to) nothing of it for the send
    // time: what the client has acknowledged, and the window it offers,
    // tell (StallRule), not our writes nor the kernel's send queue (a full
    // queue takes no writes while a slow client still reads, and the queue
    // grows as we fill it while the client reads nothing). A client that
    // keeps acknowledging, however slowly its link carries the reply, is
    // never cut. A connection that gave way is closed once
    // kRefusalHold has passed. The socket is only shut down here; its own
    // thread closes it, and tells onConnection() before it does, under the
    // same lock, so a number of a closed socket is never touched.
    void sweep()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto requestTime = std::chrono::milliseconds(std::max(1, m_o.requestTimeoutMs));
        const auto idleTime = std::chrono::milliseconds(std::max(1, m_o.idleTimeoutMs));
        const auto stallTime = std::chrono::milliseconds(std::max(1, m_o.sendTimeoutMs));
        while (!m_stopping) {
            m_wake.wait_for(lock, kSweepEvery);
            // Refused heads' sockets are read outside the lock: a client
            // that streams an over-long head holds up no request.
            m_lingeringOut.swap(m_lingering);
            m_lingeringAway = m_lingeringOut.size();
            lock.unlock();
            readLingering(m_lingeringOut, Clock::now());
            lock.lock();
            m_lingering.insert(m_lingering.end(), m_lingeringOut.begin(), m_lingeringOut.end());
            m_lingeringOut.clear();
            m_lingeringAway = 0;
            releaseMemory(lock);
            // The connections are looked at a few dozen at a time, the lock
            // given back between, so that a newcomer, a request taken or a
            // reply ended never waits behind a sweep of thousands (two
            // system calls each). One that ended meanwhile is passed over.
            m_sweepList.assign(m_connections.begin(), m_connections.end());
            for (size_t i = 0; i < m_sweepList.size() && !m_stopping; ++i) {
                if (i > 0 && i % kSweepBatch == 0) {
                    lock.unlock();
                    lock.lock();
                }
                Connection* c = m_sweepList[i];
                if (!m_connections.count(c))
                    continue;
                const auto now = Clock::now();
                if (c->cutOff) {
                    // Answered and shut for sending a while ago: its thread
                    // closes it now, whatever the client does.
                    if (c->finishing && now - c->finishingSince > kLingerFor) {
                        c->finishing = false;
                        ::shutdown(c->fd, SHUT_RDWR);
                    }
                    continue;
                }
                Clock::time_point since;
                if (c->held) {
                    if (now - c->heldSince > kRefusalHold) {
                        // A request that came meanwhile and that its thread,
                        // behind, has not read is told 503 from here.
                        if (!c->toldBusy && requestArrived(c))
                            tellBusyNow(c);
                        cutOff(c, false);
                    }
                    continue;
                }
                if (c->state.waitingForHead(&since)) {
                    const auto waited = now - since;
                    // A request that has come whole waits for its thread,
                    // behind under a flood: it is answered, never cut.
                    if (waited > idleTime && requestArrived(c))
                        continue;
                    bool late = waited > requestTime;
                    if (!late && waited > idleTime) {
                        tcp_info info{};
                        socklen_t len = sizeof info;
                        late = ::getsockopt(c->fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0
                               || std::chrono::milliseconds(info.tcpi_last_data_recv) > idleTime;
                    }
                    if (late) {
                        endLate(c);
                        ++m_counters.lateRequests;
                    }
                    continue;
                }
                tcp_info info{};
                socklen_t len = sizeof info;
                int unsent = 0;
                if (::getsockopt(c->fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0
                    || len < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd
                    || ::ioctl(c->fd, SIOCOUTQ, &unsent) != 0)
                    continue; // gone, or a kernel that does not tell: its thread sees to it
                const quint64 acked = info.tcpi_bytes_acked;
                const ReplyLook look{acked, unsent > 0};
                if (c->watchedReply != c->state.word()) { // another reply since last time
                    c->watchedReply = c->state.word();
                    c->acked = acked;
                    tookAt(c, now);
                    c->stall.restart(look, now);
                }
                c->outstanding = unsent > 0;
                c->windowShut = info.tcpi_snd_wnd == 0;
                // Taken, or nothing of ours waits for the client (it is not
                // the one behind).
                if (acked != c->acked || !c->outstanding) {
                    c->acked = acked;
                    tookAt(c, now);
                }
                if (c->stall.stopped(look, now, stallTime)) {
                    cutOff(c, true);
                    ++m_counters.stalledReplies;
                }
            }
            giveBackOverLimit(Clock::now());
        }
    }

    // Hands back to the system what a flood of connections left behind,
    // once it has ended: their buffers (the library's per connection, the
    // pieces of their pages) were taken in the event threads' own heaps,
    // which keep freed memory, scattered among what is still in use, rather
    // than return it, so that each flood would leave the program larger.
    // When the connections have fallen to half their height since the last
    // release, by kReleaseAfter at least, the free pages of every heap go
    // back (outside the lock: it takes a while), and only while no request
    // is being answered: the release holds each heap's lock while it walks
    // it, and an event thread making a page would wait for it.
    void releaseMemory(std::unique_lock<std::mutex>& lock)
    {
        const size_t now = m_connections.size();
        m_connectionsHigh = std::max(m_connectionsHigh, now);
        if (m_connectionsHigh - now < kReleaseAfter || now > m_connectionsHigh / 2) {
            m_releaseDue = {};
            return;
        }
        // Due: at a sweep with no request being answered, or once it has
        // waited kReleaseWait for one (a long reply to a slow reader may
        // last an hour).
        const auto at = Clock::now();
        if (m_releaseDue == Clock::time_point{})
            m_releaseDue = at;
        if (at - m_releaseDue < kReleaseWait)
            for (const Connection* c : m_connections)
                if (holdsSlot(c) && !c->state.waitingForHead())
                    return; // a request being answered: at a later sweep
        m_releaseDue = {};
        m_connectionsHigh = now;
        lock.unlock();
        ::malloc_trim(0);
        lock.lock();
    }

    // The connections that hold a slot (not cut off, not held), in all and
    // by address; each address in the list of those that hold as many.
    void count(Connection* c, int delta)
    {
        m_live += delta;
        Peer* p = c->peer;
        if (p->chain)
            p->chain->remove(p);
        p->taken = std::max(0, p->taken + delta);
        if (p->taken > 0) {
            if (size_t(p->taken) >= m_bySlots.size())
                m_bySlots.resize(size_t(p->taken) + 1); // at the end: the lists in use stay where they are
            m_bySlots[size_t(p->taken)].push(p);
            m_topSlots = std::max(m_topSlots, p->taken);
        }
        while (m_topSlots > 0 && m_bySlots[size_t(m_topSlots)].empty())
            --m_topSlots;
    }
    bool holdsSlot(const Connection* c) const { return !c->cutOff && !c->held; }
    // Puts a connection whose state has changed in the list that state
    // says: its address's waiting ones (last: it has waited least) or busy
    // ones while it holds a slot, the held ones, or none once cut off.
    void place(Connection* c)
    {
        if (c->chain)
            c->chain->remove(c);
        leaveReplies(c);
        if (c->cutOff)
            return;
        if (c->held) {
            m_heldList.push(c);
        } else if (c->state.waitingForHead()) {
            c->peer->waiting.push(c);
        } else {
            // A new reply: in the list by when its client last took
            // something once the sweeper has looked at it (see tookAt()).
            c->peer->replying.push(c);
        }
    }
    // The list of replies by when their client last took something.
    void joinReplies(Connection* c)
    {
        c->olderReply = m_newestReply;
        c->newerReply = nullptr;
        (m_newestReply ? m_newestReply->newerReply : m_oldestReply) = c;
        m_newestReply = c;
        c->inReplies = true;
    }
    void leaveReplies(Connection* c)
    {
        if (!c->inReplies)
            return;
        (c->olderReply ? c->olderReply->newerReply : m_oldestReply) = c->newerReply;
        (c->newerReply ? c->newerReply->olderReply : m_newestReply) = c->olderReply;
        c->olderReply = c->newerReply = nullptr;
        c->inReplies = false;
    }
    // The client of a reply has taken something at `now` (or nothing of
    // ours waits, or the sweeper looks at the reply for the first time): its
    // reply goes to the end of the list.
    void tookAt(Connection* c, Clock::time_point now)
    {
        c->ackedAt = now;
        if (c != m_newestReply) {
            leaveReplies(c);
            joinReplies(c);
        }
    }
    // The reply whose client has taken nothing for longest, of those that
    // stand still (see canGiveWay()), of any address that holds more than
    // `taken` slots; since when.
    Connection* longestStalled(Clock::time_point now, int taken, Clock::time_point* since) const
    {
        // The list is in the order of the times; a reply with nothing
        // waiting at the last look is passed over.
        int looked = 0;
        for (Connection* c = m_oldestReply; c && looked < 256; c = c->newerReply, ++looked) {
            bool waiting = false;
            if (c->peer->taken > taken && canGiveWay(c, now, &waiting, since) && !waiting)
                return c;
        }
        // None of those the sweeper has looked at: under a flood that renews
        // its connections faster than the sweeper looks, every reply may be
        // newer than its last look. The replies of the addresses that hold
        // the most are looked at now, a level at a time (a reply whose client
        // offers no room stands still however new it is).
        Connection* best = nullptr;
        looked = 0;
        for (int n = m_topSlots; n > taken && !best && looked < kNewReplyLooks; --n) {
            for (Peer* p = m_bySlots[size_t(n)].first; p && looked < kNewReplyLooks; p = p->next) {
                for (Connection* c = p->replying.first; c && looked < kNewReplyLooks; c = c->next, ++looked) {
                    bool waiting = false;
                    Clock::time_point stillSince;
                    if (canGiveWay(c, now, &waiting, &stillSince) && !waiting && (!best || stillSince < *since)) {
                        best = c;
                        *since = stillSince;
                    }
                }
            }
        }
        return best;
    }
    // A connection that waited too long for its request ends: one that
    // never had a request, or whose head has begun, is told so first (408),
    // so that a request that crossed the end has its answer, never a bare
    // close; the socket is read on by its thread a moment before it closes,
    // so that no reset wipes the answer out. One idle between two requests
    // simply closes, as a kept-open connection does.
    void endLate(Connection* c)
    {
        tcp_info info{};
        socklen_t len = sizeof info;
        const bool headBegun = ::getsockopt(c->fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0
                               && info.tcpi_bytes_received > c->receivedBefore;
        if (c->requests > 0 && !headBegun) {
            cutOff(c, false);
            return;
        }
        static constexpr char kLate[] = "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n"
                                        "Content-Type: text/plain\r\nContent-Length: 21\r\n\r\n"
                                        "408 Request Timeout\r\n";
        [[maybe_unused]] const ssize_t n = ::send(c->fd, kLate, sizeof kLate - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        cutOff(c, false, true);
        c->finishing = true;
        c->finishingSince = Clock::now();
    }
    // Cuts a connection off (see cut()), and frees its slot.
    void cutOff(Connection* c, bool reset, bool readOn = false)
    {
        if (c->cutOff)
            return;
        if (c->held)
            --m_held;
        else
            count(c, -1);
        cut(c, reset, readOn);
        place(c);
    }
    // A socket answered and ended while its client may still be sending (a
    // head past the limit): a second handle of it is kept, so that the
    // library's close does not reset it, and the sweeper reads and drops
    // what still comes until the client closes or kLingerFor has passed;
    // a reset would otherwise wipe the answer out of the client's queue
    // before it read it. A few at most.
    void lingerOn(int fd)
    {
        if (m_lingering.size() + m_lingeringAway >= kMostLingering)
            return;
        const int second = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (second >= 0)
            m_lingering.push_back({second, Clock::now()});
    }
    static void readLingering(std::vector<std::pair<int, Clock::time_point>>& lingering, Clock::time_point now)
    {
        char buf[16384];
        for (size_t i = 0; i < lingering.size();) {
            auto& [fd, since] = lingering[i];
            bool ended = now - since > kLingerFor;
            for (int k = 0; k < 64 && !ended; ++k) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0)
                    continue;
                ended = n == 0 || (errno != EAGAIN && errno != EINTR);
                break;
            }
            if (ended) {
                ::close(fd);
                lingering[i] = lingering.back();
                lingering.pop_back();
            } else {
                ++i;
            }
        }
    }

    // A new connection takes a slot; when its address has its share, or
    // every slot is taken, one that holds up nobody gives way to it, or it is
    // refused (GiveWayRule decides, over looks at the addresses that matter:
    // the newcomer's own and, a level at a time, those that hold the most).
    // A newcomer of an address that holds fewer, for which nothing gives way
    // at that moment (under a flood that comes again as soon as it ends,
    // every reply of the busiest may be a new one still moving), takes a
    // place over the limit, within the margin of sockets, a few at most; the
    // place is given back when a slot ends or, at the next sweep, by the
    // reply that has stood still longest.
    using Refusal = GiveWayRule::Refusal;
    Refusal admit(Connection* fresh)
    {
        const auto now = Clock::now();
        Peer* own = fresh->peer;
        const bool allTaken = m_live >= m_limit;
        AddressLook ownLook{own->taken, std::nullopt, std::nullopt};
        Connection* ownWaiting = nullptr;
        Connection* ownStalled = nullptr;
        if (own->taken >= m_perAddressLimit) {
            // The first few waiting ones are looked at for one whose
            // request has not come.
            int looked = 0;
            for (Connection* w = own->waiting.first; w && !ownWaiting && looked < kArrivedLooks; w = w->next, ++looked) {
                Clock::time_point since;
                if (w->state.waitingForHead(&since) && !unreadBytes(w)) {
                    ownWaiting = w;
                    ownLook.waitingSince = since;
                }
            }
            Clock::time_point since;
            if (!ownWaiting && (ownStalled = stalledReply(own, now, &since)))
                ownLook.stalledSince = since;
        }
        GiveWayRule::Choice choice = GiveWayRule::choose(ownLook, m_perAddressLimit, allTaken, {});
        Connection* chosen = choice.kind == GiveWayRule::Kind::Waiting ? ownWaiting : ownStalled;
        if (choice.refusal == Refusal::AllBusy) {
            // The waiting ones of the addresses that hold the most, a level
            // at a time.
            std::vector<AddressLook>& looks = m_looks;
            std::vector<Connection*>& found = m_lookFound;
            for (int n = m_topSlots; n > own->taken && !chosen; --n) {
                looks.clear();
                found.clear();
                for (Peer* p = m_bySlots[size_t(n)].first; p; p = p->next) {
                    AddressLook look{p->taken, std::nullopt, std::nullopt};
                    Connection* w = p->waiting.first;
                    Clock::time_point since;
                    if (w && w->state.waitingForHead(&since))
                        look.waitingSince = since;
                    else
                        w = nullptr;
                    looks.push_back(look);
                    found.push_back(w);
                }
                choice = GiveWayRule::choose(ownLook, m_perAddressLimit, true, looks);
                if (choice.kind == GiveWayRule::Kind::Waiting)
                    chosen = found[size_t(choice.address)];
            }
            if (!chosen) {
                // Else the reply that has stood still longest, of any
                // address that holds more slots than the newcomer's (see
                // GiveWayRule).
                // Else its own address's that has stood still longest.
                Clock::time_point since;
                Connection* r = longestStalled(now, own->taken, &since);
                if (!r && own->taken > 0 && (ownStalled = stalledReply(own, now, &since)))
                    ownLook.stalledSince = since;
                // Else a place over the limit, a few at most.
                choice = GiveWayRule::choose(ownLook, m_perAddressLimit, true, {},
                                             r ? std::optional<Clock::time_point>(since) : std::nullopt, m_topSlots,
                                             overLimit() < kMostOverLimit);
                if (choice.kind == GiveWayRule::Kind::Reply)
                    chosen = choice.address == GiveWayRule::kLongestStalled ? r : ownStalled;
                if (choice.kind == GiveWayRule::Kind::OverLimit) {
                    roomInMargin(1);
                    return Refusal::None;
                }
            }
        }
        if (!chosen)
            return choice.refusal == Refusal::None ? Refusal::None : choice.refusal;
        if (chosen->state.waitingForHead())
            hold(chosen, true);
        else
            cutOff(chosen, true);
        ++m_counters.gaveWay;
        return Refusal::None;
    }

    // Whether bytes have come on a connection that its thread has not read
    // yet: a request that has arrived.
    static bool unreadBytes(const Connection* c)
    {
        int n = 0;
        return ::ioctl(c->fd, FIONREAD, &n) == 0 && n > 0;
    }
    // Whether a whole request head waits unread on a connection (its end
    // among the bytes its thread has not read), or more than a head may
    // hold: its thread reads it, and answers.
    bool requestArrived(const Connection* c)
    {
        std::vector<char>& buf = m_peek; // under the lock
        buf.resize(size_t(std::max(4096, m_o.maxHeadBytes)) + 1);
        const ssize_t n = ::recv(c->fd, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n <= 0)
            return false;
        if (size_t(n) == buf.size())
            return true;
        const std::string_view bytes(buf.data(), size_t(n));
        return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
    }
    // A connection that gave way between two requests, whose next request
    // came but was not read by its thread in the time it was held: the 503
    // goes from here, and the connection ends.
    static void tellBusyNow(Connection* c)
    {
        [[maybe_unused]] const ssize_t n = ::send(c->fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(c->fd, SHUT_WR);
        c->toldBusy = true;
    }

    // Whether a connection can make room: it waits for a request (silent,
    // idle between two, or its head still coming); or its reply has
    // stopped, more of it waiting: its client offered no room at the
    // sweeper's last look, or has acknowledged nothing for kStalledAfter. A
    // reply the sweeper has not looked at yet (a flood renews connections
    // faster than it looks) is looked at now: it stands still when its
    // client offers no room. `since`: how long it has held up nobody.
    static bool canGiveWay(const Connection* c, Clock::time_point now, bool* waiting, Clock::time_point* since)
    {
        if (c->state.waitingForHead(since)) {
            *waiting = true;
            return true;
        }
        *waiting = false;
        *since = c->ackedAt;
        if (c->watchedReply == c->state.word())
            return c->outstanding && (c->windowShut || now - c->ackedAt >= kStalledAfter);
        tcp_info info{};
        socklen_t len = sizeof info;
        int unsent = 0;
        return ::getsockopt(c->fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0
               && len >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd && info.tcpi_snd_wnd == 0
               && ::ioctl(c->fd, SIOCOUTQ, &unsent) == 0 && unsent > 0;
    }

    // Of an address's busy connections, the reply that has stood still
    // longest (and since when), or none.
    static Connection* stalledReply(const Peer* p, Clock::time_point now, Clock::time_point* since)
    {
        Connection* best = nullptr;
        for (Connection* c = p->replying.first; c; c = c->next) {
            bool waiting = false;
            Clock::time_point stillSince;
            if (canGiveWay(c, now, &waiting, &stillSince) && !waiting && (!best || stillSince < *since)) {
                best = c;
                *since = stillSince;
            }
        }
        return best;
    }

    // Ends a connection's slot and keeps its socket a moment (kRefusalHold).
    // One that never had a request is told 503 at once (a request on its
    // way gets that answer; its thread reads it and lets it go, so that
    // closing sends no reset over the answer). One between two requests is
    // told 503 by its thread when its next request comes in that moment
    // (see onRequest()), and else closed as an idle one is. When the margin
    // of sockets is full of such connections, the one held longest is
    // closed.
    void hold(Connection* c, bool hasSlot)
    {
        roomInMargin(1);
        if (hasSlot)
            count(c, -1);
        c->held = true;
        c->heldSince = Clock::now();
        ++m_held;
        place(c);
        if (c->requests == 0) {
            [[maybe_unused]] const ssize_t n = ::send(c->fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::shutdown(c->fd, SHUT_WR);
            c->toldBusy = true;
        }
    }
    // Room in the margin of sockets over the limit (held connections, and
    // newcomers over the limit) for `more`: the one held longest is closed.
    void roomInMargin(int more)
    {
        if (m_held + overLimit() + more > m_margin && !m_heldList.empty()) {
            Connection* oldest = m_heldList.first;
            if (!oldest->toldBusy && requestArrived(oldest))
                tellBusyNow(oldest); // its request came meanwhile: it has its 503
            cutOff(oldest, false);
        }
    }
    // Newcomers over the limit (see admit()).
    int overLimit() const { return std::max(0, m_live - m_limit); }
    // The places over the limit are given back as replies stand still: the
    // one that has stood still longest gives way, of an address that holds
    // any (slots that end give them back too).
    void giveBackOverLimit(Clock::time_point now)
    {
        while (overLimit() > 0) {
            Clock::time_point since;
            Connection* r = longestStalled(now, 0, &since);
            if (!r)
                return;
            cutOff(r, true);
            ++m_counters.gaveWay;
        }
    }
    static constexpr char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
                                    "Content-Type: text/plain\r\nContent-Length: 25\r\n\r\n"
                                    "503 Service Unavailable\r\n";

    static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code)
    {
        if (code != MHD_CONNECTION_NOTIFY_STARTED)
            headEnds(connection);
        auto* self = static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* c = new Connection;
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            c->fd = info ? info->connect_fd : -1;
            Address address;
            const MHD_ConnectionInfo* from = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            if (from && from->client_addr) {
                const sockaddr* a = from->client_addr;
                if (a->sa_family == AF_INET) {
                    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
                    address.size = sizeof in->sin_addr;
                    std::memcpy(address.bytes.data(), &in->sin_addr, address.size);
                } else if (a->sa_family == AF_INET6) {
                    const auto* in = reinterpret_cast<const sockaddr_in6*>(a);
                    address.size = sizeof in->sin6_addr;
                    std::memcpy(address.bytes.data(), &in->sin6_addr, address.size);
                }
            }
            std::lock_guard<std::mutex> lock(self->m_mutex);
            std::unique_ptr<Peer>& peer = self->m_peers[address];
            if (!peer) {
                peer = std::make_unique<Peer>();
                peer->address = address;
            }
            c->peer = peer.get();
            ++c->peer->connections;
            c->cutOff = c->fd < 0; // holds nothing: never the case
            ++self->m_counters.connections;
            if (c->fd >= 0) {
                self->m_connections.insert(c);
                const Refusal refusal = self->admit(c);
                if (refusal == Refusal::None) {
                    self->count(c, +1);
                    self->place(c);
                } else {
                    self->refuse(c, refusal);
                }
            }
            *socketContext = c;
        } else {
            auto* c = static_cast<Connection*>(*socketContext);
            std::lock_guard<std::mutex> lock(self->m_mutex);
            if (c && !c->cutOff && !c->held && !c->lineSeen && !c->lastReply && !self->m_stopping)
                answerUnread(c);
            if (c) {
                if (!c->cutOff) {
                    if (c->held)
                        --self->m_held;
                    else
                        self->count(c, -1);
                }
                if (c->chain)
                    c->chain->remove(c);
                self->leaveReplies(c);
                if (--c->peer->connections <= 0)
                    self->m_peers.erase(c->peer->address);
                self->m_connections.erase(c);
                delete c;
            }
            *socketContext = nullptr;
        }
    }

    // The library closes a connection whose request line it cannot read (no
    // blank in it) without a word: a client that sent bytes since its last
    // request and was sent nothing since gets a 400. The library leaves the
    // socket open for this (no shutdown of its own, see startDaemon()).
    static void answerUnread(const Connection* c)
    {
        tcp_info info{};
        socklen_t len = sizeof info;
        if (::getsockopt(c->fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0
            || len < offsetof(tcp_info, tcpi_bytes_sent) + sizeof info.tcpi_bytes_sent
            || info.tcpi_bytes_received <= c->receivedBefore || info.tcpi_bytes_sent != c->sentBefore)
            return;
        static constexpr char kBad[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                                       "Content-Length: 17\r\n\r\n400 Bad Request\r\n";
        [[maybe_unused]] const ssize_t n = ::send(c->fd, kBad, sizeof kBad - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(c->fd, SHUT_WR);
    }

    // A new connection for which nothing gives way: its address has its
    // share, or every slot is busy. The log says which, once a minute at
    // most for each.
    void refuse(Connection* c, Refusal why)
    {
        ++m_counters.refused;
        hold(c, false);
        const auto now = Clock::now();
        Clock::time_point& logged = why == Refusal::AddressShare ? m_lastShareLog : m_lastRefusalLog;
        if (now - logged <= std::chrono::seconds(60))
            return;
        logged = now;
        if (why == Refusal::AddressShare)
            qCWarning(lcHttp, "address %s has its share of web connections: %d of %d slots, the most one address may "
                              "hold (%d of %d taken in all); its new clients are refused (%llu refused so far)",
                      addressText(c->peer->address).c_str(), c->peer->taken, m_perAddressLimit, m_live, m_limit,
                      static_cast<unsigned long long>(m_counters.refused));
        else
            qCWarning(lcHttp, "every web connection busy: %s; new clients are refused (%llu so far)",
                      slotsText(now).c_str(), static_cast<unsigned long long>(m_counters.refused));
    }
    static std::string addressText(const Address& a)
    {
        char name[INET6_ADDRSTRLEN] = "?";
        if (a.size == 4 || a.size == 16)
            ::inet_ntop(a.size == 4 ? AF_INET : AF_INET6, a.bytes.data(), name, sizeof name);
        return name;
    }
    // What holds the slots, for the log.
    std::string slotsText(Clock::time_point now) const
    {
        int arrived = 0, waiting = 0, requests = 0, moving = 0, stalled = 0;
        for (const Connection* c : m_connections) {
            if (!holdsSlot(c))
                continue;
            bool isWaiting = false;
            Clock::time_point since;
            if (c->state.waitingForHead(&since))
                (unreadBytes(c) ? arrived : waiting)++;
            else if (c->watchedReply != c->state.word() || !c->outstanding)
                ++requests;
            else if (canGiveWay(c, now, &isWaiting, &since))
                ++stalled;
            else
                ++moving;
        }
        const Peer* top = m_topSlots > 0 ? m_bySlots[size_t(m_topSlots)].first : nullptr;
        char text[400];
        std::snprintf(text, sizeof text,
                      "%d of %d slots: %d requests being answered, %d replies being taken, %d replies standing "
                      "still, %d requests arrived and not yet read, %d waiting for a request; the most from one "
                      "address: %d (%s)",
                      m_live, m_limit, requests, moving, stalled, arrived, waiting, top ? top->taken : 0,
                      top ? addressText(top->address).c_str() : "?");
        return text;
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
        headBegins(connection);
        if (Connection* c = connectionOf(connection)) // this thread's
            c->lineSeen = true;
        auto* r = new Request;
        r->target = originForm(uri);
        r->targetStart = uri;
        r->targetEnd = uri ? uri + std::strlen(uri) : nullptr;
        return r;
    }

    static void onCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                            MHD_RequestTerminationCode code)
    {
        headEnds(connection);
        delete static_cast<Request*>(*requestContext);
        *requestContext = nullptr;
        auto* self = static_cast<Impl*>(cls);
        if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK)
            self->m_repliesSent.fetch_add(1, std::memory_order_relaxed);
        if (Connection* c = connectionOf(connection)) { // this thread's
            c->lineSeen = false;
            tcp_info info{};
            socklen_t len = sizeof info;
            // A connection that ends here reads no more requests: what comes
            // and goes on it no longer matters.
            const bool known = !c->lastReply && ::getsockopt(c->fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0;
            // Waiting again, the newest of its address's waiting ones.
            std::lock_guard<std::mutex> lock(self->m_mutex);
            if (known) { // the sweeper reads them (where the next reply began)
                c->receivedBefore = info.tcpi_bytes_received;
                c->sentBefore = info.tcpi_bytes_sent;
            }
            ++c->requests;
            c->endsAtClose.store(false, std::memory_order_relaxed);
            if (!c->state.waitingForHead()) {
                c->state.waitForHead(Clock::now());
                if (self->holdsSlot(c))
                    self->place(c);
            }
        }
    }

    // The reply to a request that came on a connection that gave way
    // between two requests: 503, and the connection ends.
    static MHD_Result tellBusy(MHD_Connection* connection, Request* request)
    {
        request->answered = true;
        if (Connection* c = connectionOf(connection)) // this thread's
            c->lastReply = true;
        static const char text[] = "503 Service Unavailable\r\n";
        MHD_Response* r = MHD_create_response_from_buffer(sizeof text - 1, const_cast<char*>(text),
                                                          MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(r, "Content-Type", "text/plain");
        MHD_add_response_header(r, "Connection", "close");
        const MHD_Result ok = MHD_queue_response(connection, 503, r);
        MHD_destroy_response(r);
        return ok;
    }

    // The pages are asked for by GET, HEAD and POST (a form's fields, read
    // as a query). Another method of HTTP's is not allowed here (405);
    // one HTTP does not know is not served (501). 0: served.
    static int unservedMethod(const char* method)
    {
        for (const char* served : {"GET", "HEAD", "POST"})
            if (std::strcmp(method, served) == 0)
                return 0;
        for (const char* known : {"PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"})
            if (std::strcmp(method, known) == 0)
                return 405;
        return 501;
    }

    static MHD_Result refuse(MHD_Connection* connection, Request* request, int status = 400)
    {
        request->answered = true;
        if (Connection* c = connectionOf(connection)) // this thread's
            c->lastReply = true;
        const char* text = status == 405 ? "405 Method Not Allowed\r\n"
                           : status == 501 ? "501 Not Implemented\r\n"
                                           : "400 Bad Request\r\n";
        MHD_Response* r = MHD_create_response_from_buffer(std::strlen(text), const_cast<char*>(text),
                                                          MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(r, "Content-Type", "text/plain");
        MHD_add_response_header(r, "Connection", "close");
        if (status == 405)
            MHD_add_response_header(r, "Allow", "GET, HEAD, POST");
        const MHD_Result ok = MHD_queue_response(connection, unsigned(status), r);
        MHD_destroy_response(r);
        return ok;
    }

    static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char*, const char* method,
                                const char* version, const char*, size_t* uploadSize, void** requestContext)
    {
        headEnds(connection); // whole: the library hands it over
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
            if (Connection* c = connectionOf(connection)) {
                // Taken for an answer, or given way, under the lock: never
                // both.
                bool busy = false;
                {
                    std::lock_guard<std::mutex> lock(self->m_mutex);
                    if (c->held && !c->toldBusy && !c->cutOff) {
                        // Gave way between two requests: this one is told
                        // 503, and the socket kept for it a while longer.
                        busy = c->toldBusy = true;
                        c->heldSince = Clock::now();
                        self->place(c);
                    } else if (c->held || c->cutOff) {
                        return MHD_NO; // told 503 (or closed): the request is read and let go
                    } else {
                        c->state.busy(Clock::now());
                        self->place(c);
                    }
                    request->requestsBefore = c->requests;
                    request->fd = c->fd;
                }
                if (busy)
                    return tellBusy(connection, request);
            }
        }

        Framing framing;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &countFraming, &framing);
        const MHD_ConnectionInfo* headSize = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        // HTTP/1.1 asks for exactly one host; a blank inside the target
        // means a request line that is not one.
        const bool http11 = version && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0;
        // The library (0.9.75) ends the target by a zero byte in place of
        // the blank before the version: a target whose text ends before
        // that had a zero byte of its own, and what followed it is hidden.
        const bool hiddenInTarget = version && *version && request->targetEnd && version != request->targetEnd + 1;
        if (framing.badName || hiddenInTarget || !plainMethod(method, request->targetStart) || framing.contentLengths > 1 || framing.hosts > 1
            || (http11 && framing.hosts == 0) || request->target.contains(' ') || request->target.contains('\t')
            || (framing.transferEncoding && framing.contentLengths > 0) || !headSize
            || hiddenBytes(method, headSize->header_size, framing)) {
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                ++self->m_counters.badRequests;
            }
            return refuse(connection, request);
        }
        if (const int status = unservedMethod(method))
            return refuse(connection, request, status);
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
        const int requestsBefore = request->requestsBefore;
        const int fd = request->fd;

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

        // The server ends the connection after this reply: it says so.
        const bool close = hasBody || requestsBefore + 1 >= std::max(1, self->m_o.keepAliveRequests);
        // So does the library when the client asked for it (or for nothing,
        // over HTTP/1.0).
        if (Connection* c = connectionOf(connection)) // this thread's
            c->lastReply = close || framing.closeAsked || (!http11 && !framing.keepAliveAsked);
        MHD_Response* r = nullptr;
        const bool head = std::strcmp(method, "HEAD") == 0;
        if (reply.stream && head) {
            // A HEAD reply of a page made while it is sent has the GET
            // reply's fields, without a length (not known before the page is
            // made): the page is never made, its file never read. Not in
            // chunks, whose last one the library would send after the head:
            // the connection closes after it instead.
            reply.stream.reset();
            r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &noBody, nullptr, nullptr);
            if (r)
                MHD_set_response_options(r, MHD_RF_HTTP_VERSION_1_0_ONLY, MHD_RO_END);
        } else if (reply.stream) {
            if (Connection* c = connectionOf(connection)) // this thread's
                c->endsAtClose.store(!http11, std::memory_order_relaxed);
            auto* body = new StreamedBody{reply.body, 0, reply.stream, fd, !http11};
            r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &readStreamed, body, &freeStreamed);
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
        if (close)
            MHD_add_response_header(r, "Connection", "close");
        const MHD_Result ok = MHD_queue_response(connection, unsigned(reply.status), r);
        MHD_destroy_response(r);
        return ok;
    }

    static ssize_t noBody(void*, uint64_t, char*, size_t) { return MHD_CONTENT_READER_END_WITH_ERROR; }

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
        } catch (const std::exception& e) {
            qCWarning(lcHttp, "reply cut off: %s", e.what());
            n = -1;
        } catch (...) {
            n = -1;
        }
        if (n < 0) {
            // In chunks, the reply ends without its last one, and the
            // library's close sends a FIN the kernel repeats until it is
            // taken; without them, only a reset tells the client.
            if (b->fd >= 0 && b->endsAtClose) {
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
    std::vector<MHD_Daemon*> m_daemons;
    std::vector<int> m_listenFds; // one for each of m_daemons
    int m_limit = 1;
    std::thread m_sweeper;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::unordered_set<Connection*> m_connections;
    std::vector<Connection*> m_sweepList;              // the sweeper's own: the connections it is looking at
    std::vector<char> m_peek;                          // unread bytes looked at (under the lock)
    std::vector<std::pair<int, Clock::time_point>> m_lingering; // see lingerOn(), under the lock
    std::vector<std::pair<int, Clock::time_point>> m_lingeringOut; // the sweeper's: being read outside the lock
    size_t m_lingeringAway = 0;                        // how many, under the lock
    std::vector<AddressLook> m_looks;                  // admit()'s, under the lock: the addresses looked at
    std::vector<Connection*> m_lookFound;              // and of each, the one waiting longest
    Connection* m_oldestReply = nullptr;               // replies by when their client last took something (see tookAt())
    Connection* m_newestReply = nullptr;
    int m_live = 0;                                    // of m_connections, those that hold a slot
    std::unordered_map<Address, std::unique_ptr<Peer>, AddressHash> m_peers; // the same, by client address
    std::deque<Chain<Peer>> m_bySlots;                 // [n]: the addresses that hold n slots
    int m_topSlots = 0;                                // the most slots one address holds
    Chain<Connection> m_heldList;                      // the held ones, held longest first
    int m_perAddressLimit = 1;
    int m_margin = 16;                                 // sockets over the limit: closing, or held
    int m_held = 0;                                    // of m_connections, those held and not cut off
    HttpServerCounters m_counters;
    std::atomic<quint64> m_repliesSent{0};
    Clock::time_point m_lastRefusalLog{};
    Clock::time_point m_lastShareLog{};
    size_t m_connectionsHigh = 0; // the most connections at once since memory was last handed back
    Clock::time_point m_releaseDue{}; // since when memory is due to be handed back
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

int HttpServer::perAddressLimit() const
{
    return m_impl ? m_impl->perAddressLimit() : 0;
}

HttpServerCounters HttpServer::counters() const
{
    return m_impl ? m_impl->counters() : HttpServerCounters{};
}

namespace {

// A listening socket, with the system's usual backlog, so that a burst of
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
    // One listening socket, with one handle of it for each event thread:
    // the threads share its queue, so that a new client is taken by any
    // thread with room, never left behind a thread at its own limit. A port
    // that another program listens on, even as a group of its own, is
    // reported busy.
    errno = 0;
    const unsigned threads = m_options.threads > 0 ? unsigned(m_options.threads)
                                                   : std::max(4u, std::thread::hardware_concurrency());
    std::vector<int> fds;
    int bound = 0;
    if (const int fd = listenOn(m_options.host, port); fd >= 0) {
        bound = boundPort(fd);
        fds.push_back(fd);
        for (unsigned i = 1; i < threads; ++i) {
            const int handle = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (handle < 0) {
                const int err = errno;
                for (int f : fds)
                    ::close(f);
                fds.clear();
                errno = err;
                break;
            }
            fds.push_back(handle);
        }
    }
    if (fds.empty()) {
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
    auto impl = std::make_unique<Impl>(m_handler, m_options);
    if (!impl->start(fds)) {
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
