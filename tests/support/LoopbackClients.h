#pragma once
// Raw HTTP clients for tests and benches of the web server: a TCP client
// from any loopback address (127.0.0.n, so that a test has as many client
// addresses as it needs), sending whole, and reading until the server ends
// the connection.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback_clients {

// 127.0.0.n as a network-order address.
inline in_addr loopback(int n)
{
    in_addr a{};
    a.s_addr = htonl(INADDR_LOOPBACK - 1 + quint32(n));
    return a;
}

// A TCP client from loopback address 127.0.0.`from` to the port; -1 when it
// cannot connect. `receiveBuffer` > 0 makes the client's window small (a
// slow reader's).
inline int connectFrom(int from, int port, bool blocking = true, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const int mss = 536;
        ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
    }
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr = loopback(from);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(quint16(port));
    dst.sin_addr = loopback(1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0
        || (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    QDeadlineTimer deadline(10000);
    while (done < bytes.size() && !deadline.hasExpired()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINPROGRESS)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return done == bytes.size();
}

// What a client read before the server ended the connection (or the time
// ran out): the bytes, and whether the end was a reset.
struct Read {
    QByteArray bytes;
    bool ended = false;
    bool reset = false;
};
inline void readFor(int fd, Read& r, int ms, qsizetype most = -1)
{
    QDeadlineTimer deadline(ms);
    char buf[65536];
    while (!deadline.hasExpired() && !r.ended && (most < 0 || r.bytes.size() < most)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(std::min<qint64>(100, deadline.remainingTime()))) <= 0)
            continue;
        const size_t want = most < 0 ? sizeof buf : size_t(std::min<qsizetype>(sizeof buf, most - r.bytes.size()));
        const ssize_t n = ::recv(fd, buf, want, 0);
        if (n > 0) {
            r.bytes.append(buf, n);
        } else if (n == 0 || errno != EAGAIN) {
            r.ended = true;
            r.reset = n < 0 && errno == ECONNRESET;
        }
    }
}

// A burst: `clients` connections from 127.0.0.`from` opened at the same
// moment, each sending `request` as soon as it is connected and reading
// until the server ends the connection, for `ms` at most.
struct Burst {
    std::vector<QByteArray> replies; // what each client read
    int connected = 0;               // clients that got a socket
    int ended = 0;                   // connections ended within the time
    qint64 lastReplyMs = -1;         // from the first connect to the end of the last one that brought bytes
};
inline Burst burstFrom(int from, int port, int clients, const QByteArray& request, int ms)
{
    Burst b;
    QElapsedTimer since;
    since.start();
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        const int fd = connectFrom(from, port, false);
        if (fd < 0)
            break;
        fds.push_back(fd);
    }
    b.connected = int(fds.size());
    b.replies.resize(fds.size());
    std::vector<int> state(fds.size(), 0); // 0 connecting, 1 sent, 2 done
    QDeadlineTimer deadline(ms);
    while (b.ended < b.connected && !deadline.hasExpired()) {
        std::vector<pollfd> p;
        for (size_t k = 0; k < fds.size(); ++k)
            p.push_back({fds[k], short(state[k] == 0 ? POLLOUT : state[k] == 1 ? POLLIN : 0), 0});
        if (::poll(p.data(), p.size(), 100) <= 0)
            continue;
        for (size_t k = 0; k < fds.size(); ++k) {
            if (state[k] == 0 && (p[k].revents & (POLLOUT | POLLERR | POLLHUP))) {
                // Sent whole or not at all: a small request on an empty socket.
                ::send(fds[k], request.constData(), size_t(request.size()), MSG_NOSIGNAL);
                state[k] = 1;
            } else if (state[k] == 1 && (p[k].revents & (POLLIN | POLLERR | POLLHUP))) {
                char buf[65536];
                const ssize_t n = ::recv(fds[k], buf, sizeof buf, 0);
                if (n > 0) {
                    b.replies[k].append(buf, n);
                } else {
                    state[k] = 2;
                    ++b.ended;
                    if (!b.replies[k].isEmpty())
                        b.lastReplyMs = since.elapsed();
                }
            }
        }
    }
    for (int fd : fds)
        ::close(fd);
    return b;
}

// The floods a web server must weather: each row's connections from its
// addresses, each sending `request` (none: silent) and reading the reply at
// `bytesPerSecond` (0: never, -1: all there is); with `dripEveryMs`, the
// request is the start of a head that goes on by a byte that often and never
// ends (a slow-loris). `day` asks for a day page. The last rows hold more
// connections than a server of 4,096 connections has.
struct FloodRow {
    const char* what;
    int connections, addresses;
    QByteArray request;
    int bytesPerSecond;
    int dripEveryMs = 0;
};
inline std::vector<FloodRow> floodRows(const QByteArray& day)
{
    const QByteArray slowHead = "GET /titek.php HTTP/1.1\r\nHost: plant\r\nX-Slow: ";
    return {
        {"2,000 silent sockets from 40 addresses", 2000, 40, {}, -1},
        {"600 silent sockets from 10 addresses", 600, 10, {}, -1},
        {"1,000 stalled readers of a day page from 40 addresses", 1000, 40, day, 0},
        {"512 readers of a day page at 40 KB/s from 8 addresses", 512, 8, day, 40 * 1024},
        {"4,096 heads coming a byte a second from 4 addresses", 4096, 4, slowHead, -1, 1000},
        {"6,000 silent sockets from 60 addresses", 6000, 60, {}, -1},
        {"5,000 stalled readers of a day page from 40 addresses", 5000, 40, day, 0},
    };
}

// A flood of clients on a thread of its own, as an attacker keeps it up:
// `connections` sockets spread over the loopback addresses 127.0.0.`first`
// to 127.0.0.(`first` + `addresses` - 1), each opened again as soon as it
// ends, until stop() or `seconds` have passed. Each sends `request` (none:
// a silent client) and then reads `bytesPerSecond` of the reply (0: reads
// nothing, a stalled reader; negative: everything). Readers have a small
// window. The destructor stops it and closes every socket.
class Flood {
public:
    struct Options {
        int port = 0;
        int connections = 0;
        int first = 10;
        int addresses = 1;
        QByteArray request;
        int bytesPerSecond = -1;
        int seconds = 60;
        int dripEveryMs = 0; // > 0: after `request`, a byte of its head this often, the head never ending
    };
    explicit Flood(Options o)
        : m_o(std::move(o))
    {
        m_thread = std::thread([this] { run(); });
    }
    Flood(const Flood&) = delete;
    ~Flood() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int open() const { return m_open; }       // connected now
    int opened() const { return m_opened; }   // connects so far
    int answered() const { return m_answered; } // connections that got a first byte of a reply
    int unanswered() const { return m_unanswered; } // connections that sent a whole request and ended with no byte

private:
    struct Client {
        int fd = -1;
        bool sent = false;
        bool replied = false;
        qint64 readTo = 0; // bytes read so far, for the pace
        QElapsedTimer since;
        qint64 dripped = 0; // bytes of the head sent after `request`
    };
    void connect(Client& c, int i)
    {
        c = Client{};
        const int window = m_o.request.isEmpty() || m_o.bytesPerSecond < 0 ? 0 : 4096;
        c.fd = connectFrom(m_o.first + i % std::max(1, m_o.addresses), m_o.port, false, window);
        c.since.start();
        if (c.fd >= 0)
            ++m_opened;
    }
    void end(Client& c)
    {
        if (c.sent && !c.replied && m_o.dripEveryMs <= 0)
            ++m_unanswered;
        ::close(c.fd);
        c.fd = -1;
    }
    // What a client may read now at its pace (at least a byte, to see the
    // first one of its reply).
    qint64 allowance(const Client& c) const
    {
        if (m_o.bytesPerSecond < 0 || m_o.request.isEmpty())
            return 1 << 30;
        return std::max<qint64>(c.replied ? 0 : 1, c.since.elapsed() * m_o.bytesPerSecond / 1000 - c.readTo);
    }
    void run()
    {
        std::vector<Client> clients(size_t(std::max(0, m_o.connections)));
        QElapsedTimer run;
        run.start();
        std::vector<pollfd> p(clients.size());
        char buf[65536];
        while (!m_stop && run.elapsed() < qint64(m_o.seconds) * 1000) {
            int open = 0;
            for (size_t i = 0; i < clients.size(); ++i) {
                Client& c = clients[i];
                if (c.fd < 0)
                    connect(c, int(i));
                open += c.fd >= 0;
                short events = POLLRDHUP;
                if (!c.sent && !m_o.request.isEmpty())
                    events |= POLLOUT;
                else if (allowance(c) > 0)
                    events |= POLLIN;
                p[i] = pollfd{c.fd, events, 0};
            }
            m_open = open;
            if (::poll(p.data(), p.size(), 20) < 0)
                continue;
            for (Client& c : clients) {
                // A slow head goes on by a byte when its time has come.
                if (c.fd < 0 || !c.sent || m_o.dripEveryMs <= 0 || c.since.elapsed() < (c.dripped + 1) * m_o.dripEveryMs)
                    continue;
                if (::send(c.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    ++c.dripped;
            }
            for (size_t i = 0; i < clients.size(); ++i) {
                Client& c = clients[i];
                const short r = p[i].revents;
                if (c.fd < 0 || !r)
                    continue;
                if (r & (POLLERR | POLLHUP | POLLNVAL)) {
                    char b = 0;
                    if ((r & POLLIN) && !c.replied && ::recv(c.fd, &b, 1, MSG_DONTWAIT | MSG_PEEK) == 1) {
                        ++m_answered;
                        c.replied = true;
                    }
                    end(c);
                    continue;
                }
                if ((r & POLLOUT) && !c.sent) {
                    c.sent = ::send(c.fd, m_o.request.constData(), size_t(m_o.request.size()), MSG_NOSIGNAL)
                             == m_o.request.size();
                    if (!c.sent)
                        end(c);
                    continue;
                }
                if (!(r & (POLLIN | POLLRDHUP)))
                    continue;
                const qint64 may = std::min<qint64>(allowance(c), sizeof buf);
                if (may <= 0) {
                    if ((r & POLLRDHUP) && !(r & POLLIN))
                        end(c);
                    continue;
                }
                const ssize_t n = ::recv(c.fd, buf, size_t(may), MSG_DONTWAIT);
                if (n > 0) {
                    if (!c.replied)
                        ++m_answered;
                    c.replied = true;
                    c.readTo += n;
                } else if (n == 0 || errno != EAGAIN) {
                    end(c);
                }
            }
        }
        for (Client& c : clients)
            if (c.fd >= 0)
                ::close(c.fd);
        m_open = 0;
    }

    Options m_o;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_open{0};
    std::atomic<int> m_opened{0};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_unanswered{0};
    std::thread m_thread;
};

} // namespace loopback_clients
