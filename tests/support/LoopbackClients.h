#pragma once
// Raw HTTP clients for tests and benches of the web server: a TCP client
// from any loopback address (127.0.0.n, so that a test has as many client
// addresses as it needs), sending whole, and reading until the server ends
// the connection.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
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

// A flood of clients, as an attacker keeps it up: `connections` sockets
// spread over the loopback addresses 127.0.0.`first` to 127.0.0.(`first` +
// `addresses` - 1), each opened again as soon as it ends, until stopped or
// `seconds` have passed. Each sends `request` (none: a silent client) and
// then reads `bytesPerSecond` of the reply (0: reads nothing, a stalled
// reader; negative: everything). Readers have a small window. A connection
// the server has already ended (its end seen before the request goes) sends
// nothing: its request was never sent, so it is no request left unanswered.
struct FloodOptions {
    int port = 0;
    int connections = 0;
    int first = 10;
    int addresses = 1;
    QByteArray request;
    int bytesPerSecond = -1;
    int seconds = 60;
    int dripEveryMs = 0; // > 0: after `request`, a byte of its head this often, the head never ending
};
struct FloodCounts {
    std::atomic<int> open{0};       // connected now
    std::atomic<int> opened{0};     // connects so far
    std::atomic<int> answered{0};   // connections that got a first byte of a reply
    std::atomic<int> unanswered{0}; // connections that sent a whole request and ended with no byte
    std::atomic<int> endedFirst{0}; // connections the server ended before their request went
};
class FloodLoop {
public:
    FloodLoop(FloodOptions o, FloodCounts& counts, const std::atomic<bool>& stop)
        : m_o(std::move(o))
        , m_n(counts)
        , m_stop(stop)
    {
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
            m_n.open = open;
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
                if ((r & POLLOUT) && !c.sent && !(r & (POLLERR | POLLHUP | POLLRDHUP))) {
                    // The server may have ended the connection since the
                    // poll (a busy machine may hold this loop up for
                    // seconds): looked at once more, right before sending.
                    pollfd now{c.fd, POLLRDHUP, 0};
                    if (::poll(&now, 1, 0) > 0 && (now.revents & (POLLRDHUP | POLLERR | POLLHUP))) {
                        ++m_n.endedFirst;
                        end(c);
                        continue;
                    }
                    c.sent = ::send(c.fd, m_o.request.constData(), size_t(m_o.request.size()), MSG_NOSIGNAL)
                             == m_o.request.size();
                    if (!c.sent)
                        end(c);
                    continue;
                }
                if (r & (POLLERR | POLLHUP | POLLNVAL)) {
                    char b = 0;
                    if ((r & POLLIN) && !c.replied && ::recv(c.fd, &b, 1, MSG_DONTWAIT | MSG_PEEK) == 1) {
                        ++m_n.answered;
                        c.replied = true;
                    }
                    if (!c.sent && !m_o.request.isEmpty())
                        ++m_n.endedFirst;
                    end(c);
                    continue;
                }
                if (!c.sent && !m_o.request.isEmpty()) {
                    // Ended by the server before the request went.
                    if (r & POLLRDHUP) {
                        ++m_n.endedFirst;
                        end(c);
                    }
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
                        ++m_n.answered;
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
        m_n.open = 0;
    }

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
            ++m_n.opened;
    }
    void end(Client& c)
    {
        if (c.sent && !c.replied && m_o.dripEveryMs <= 0)
            ++m_n.unanswered;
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

    FloodOptions m_o;
    FloodCounts& m_n;
    const std::atomic<bool>& m_stop;
};

// A flood on a thread of this process (see FloodLoop). The destructor stops
// it and closes every socket.
class Flood {
public:
    using Options = FloodOptions;
    explicit Flood(Options o)
    {
        m_thread = std::thread([this, o = std::move(o)] { FloodLoop(o, m_n, m_stop).run(); });
    }
    Flood(const Flood&) = delete;
    ~Flood() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int open() const { return m_n.open; }
    int opened() const { return m_n.opened; }
    int answered() const { return m_n.answered; }
    int unanswered() const { return m_n.unanswered; }
    int endedFirst() const { return m_n.endedFirst; }

private:
    FloodCounts m_n;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A flood in a process of its own (the program tests/support/web_flood.cpp,
// at `program`), so that it keeps its pace whatever the process that serves
// does: its counts come back on a pipe, ten times a second. The destructor
// ends it, by its id.
class FloodProcess {
public:
    using Options = FloodOptions;
    FloodProcess(const char* program, const Options& o)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        const std::string port = std::to_string(o.port), connections = std::to_string(o.connections),
                          first = std::to_string(o.first), addresses = std::to_string(o.addresses),
                          pace = std::to_string(o.bytesPerSecond), seconds = std::to_string(o.seconds),
                          drip = std::to_string(o.dripEveryMs), request = o.request.toHex().toStdString() + "h";
        const char* argv[] = {program, port.c_str(), connections.c_str(), first.c_str(), addresses.c_str(),
                              pace.c_str(), seconds.c_str(), drip.c_str(), request.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (::posix_spawn(&m_pid, program, &actions, nullptr, const_cast<char* const*>(argv), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = out[0];
        ::fcntl(m_out, F_SETFL, O_NONBLOCK);
    }
    FloodProcess(const FloodProcess&) = delete;
    ~FloodProcess() { stop(); }
    bool started() const { return m_pid > 0; }
    // Ends the flood (its sockets closed) and takes its last counts.
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_out >= 0) {
            ::fcntl(m_out, F_SETFL, 0);
            update();
            ::close(m_out);
            m_out = -1;
        }
    }
    int opened() { return update().opened; }
    int answered() { return update().answered; }
    int unanswered() { return update().unanswered; }
    int endedFirst() { return update().endedFirst; }

private:
    struct Counts {
        int opened = 0, answered = 0, unanswered = 0, endedFirst = 0;
    };
    // The last whole line of counts: "opened answered unanswered endedFirst".
    const Counts& update()
    {
        char buf[4096];
        while (m_out >= 0) {
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0)
                break;
            m_text.append(buf, n);
        }
        const qsizetype end = m_text.lastIndexOf('\n');
        if (end >= 0) {
            const qsizetype start = m_text.lastIndexOf('\n', end - 1) + 1;
            const QList<QByteArray> f = m_text.mid(start, end - start).split(' ');
            if (f.size() == 4)
                m_last = {f[0].toInt(), f[1].toInt(), f[2].toInt(), f[3].toInt()};
            m_text.remove(0, end + 1);
        }
        return m_last;
    }
    pid_t m_pid = -1;
    int m_out = -1;
    QByteArray m_text;
    Counts m_last;
};

} // namespace loopback_clients
