#pragma once
// Raw HTTP clients for tests and benches of the web server: a TCP client
// from any loopback address (127.0.0.n, so that a test has as many client
// addresses as it needs), sending whole, and reading until the server ends
// the connection.
#include <QByteArray>
#include <QDeadlineTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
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

} // namespace loopback_clients
