/*
 * ModbusTcpLink manages one non-blocking TCP socket to a Modbus TCP device. Its state, descriptor
 * and status are guarded by m_mutex, and each change is signalled on m_cv. beginConnect starts an
 * attempt, and finishConnect or failConnect ends it; both bump m_finished, so waitConnected can
 * tell that the attempt is over. exchange and awaitAnswer go through run: it waits for a
 * connection, clears or scans pending input, sends the whole frame, and collects MBAP frames until
 * one carries an expected transaction id. A failed exchange may call markBroken, which invokes
 * m_notifyBroken.
 */
#include "ModbusTcpClient.h"

#include "devices/modbus/ModbusFrame.h"
#include "platform/MonotonicClock.h"

#include <QHostAddress>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvx::modbusmaster {

namespace {
qint64 monotonicMs()
{
    return SteadyClock().nowMs();
}
// The longest single wait, so the stop predicate and the deadline are checked at least every 20
// ms.
constexpr int SliceMs = 20;
// The least gap between connect requests that waitConnected makes for an idle link.
constexpr int ReconnectIntervalMs = 1000;
} // namespace

ModbusTcpLink::ModbusTcpLink(int slot, QString host, int port) : m_slot(slot), m_host(std::move(host)), m_port(port) {}

ModbusTcpLink::~ModbusTcpLink() { closeSocket(); }

ModbusTcpLink::State ModbusTcpLink::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

TMasterSocketSlot ModbusTcpLink::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

int ModbusTcpLink::descriptor() const
{
    std::lock_guard lock(m_mutex);
    return m_fd;
}

int ModbusTcpLink::beginConnect(const QString& address, QString* error)
{
    QHostAddress addr(address);
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family = AF_INET;
    // QHostAddress only parses a literal address, so a host name falls to the error branch.
    if (addr.protocol() == QAbstractSocket::IPv6Protocol) {
        family = AF_INET6;
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(quint16(m_port));
        const Q_IPV6ADDR ip = addr.toIPv6Address();
        std::memcpy(&a6->sin6_addr, ip.c, 16);
        len = sizeof(sockaddr_in6);
    } else if (addr.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(quint16(m_port));
        a4->sin_addr.s_addr = htonl(addr.toIPv4Address());
        len = sizeof(sockaddr_in);
    } else {
        if (error)
            *error = QStringLiteral("Неверный IP-адрес: %1").arg(address);
        failConnect(EINVAL);
        return -1;
    }
    // Non-blocking, so connect returns EINPROGRESS instead of stalling; close-on-exec keeps the
    // descriptor out of child processes.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failConnect(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
    if (r != 0 && errno != EINPROGRESS) {
        const int err = errno;
        ::close(fd);
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(err));
        failConnect(err);
        return -1;
    }
    {
        std::lock_guard lock(m_mutex);
        // A descriptor left from an earlier attempt is closed under the lock, so the link holds
        // one socket.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
        // A connect that succeeds at once goes straight to Connected without waiting for
        // finishConnect.
        m_state = r == 0 ? State::Connected : State::Connecting;
        m_status.open = 1;
        m_status.connecting = 1;
        m_status.time = QDateTime::currentDateTime();
    }
    m_cv.notify_all();
    return fd;
}

void ModbusTcpLink::setLookedUp()
{
    std::lock_guard lock(m_mutex);
    m_status.lookedUp = 1;
}

bool ModbusTcpLink::finishConnect()
{
    int fd;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Connected)
            return true;
        if (m_state != State::Connecting)
            return false;
        fd = m_fd;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR gives the outcome of the non-blocking connect; 0 means it succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err != 0) {
        failConnect(err);
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_state = State::Connected;
        m_status.open = 1;
        m_status.connecting = 0;
        m_status.time = QDateTime::currentDateTime();
        // m_finished counts ended attempts, successful or failed, for waitConnected's snapshot.
        ++m_finished;
    }
    m_cv.notify_all();
    return true;
}

void ModbusTcpLink::failConnect(int errorCode)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_state = State::Idle;
        m_status.open = 0;
        m_status.connecting = 0;
        m_status.result = errorCode;
        ++m_finished;
    }
    m_cv.notify_all();
}

void ModbusTcpLink::closeSocket()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_state = State::Idle;
        m_status.open = 0;
        m_status.connecting = 0;
    }
    m_cv.notify_all();
}

void ModbusTcpLink::wake() { m_cv.notify_all(); }

quint16 ModbusTcpLink::nextTransactionId()
{
    // fetch_add returns the old value, so adding 1 gives the new id; the cast wraps it, so after
    // 65535 comes 0.
    return quint16(m_tid.fetch_add(1) + 1);
}

bool ModbusTcpLink::waitConnected(int timeoutMs, const std::function<bool()>& stopped)
{
    std::unique_lock lock(m_mutex);
    if (m_state == State::Connected)
        return true;
    // Taken before any request, so an attempt that ends later stops the wait below.
    const quint64 before = m_finished;
    if (m_state == State::Idle || m_state == State::Broken) {
        const qint64 now = monotonicMs();
        // For example, with the last request at 1000 ms and now at 1500 ms, an idle link fails at
        // once, while a broken one requests a new attempt.
        if (now - m_lastRequestMs < ReconnectIntervalMs && m_state == State::Idle)
            return false; // the last attempt failed a moment ago
        if (now - m_lastRequestMs >= ReconnectIntervalMs || m_state == State::Broken) {
            m_lastRequestMs = now;
            // The lock is released around the callback, so the callback does not run under
            // m_mutex.
            lock.unlock();
            if (m_requestConnect)
                m_requestConnect();
            lock.lock();
        }
    }
    // Wait for the hub to finish the attempt: connected, or back to idle.
    const qint64 deadline = monotonicMs() + timeoutMs;
    for (;;) {
        if (m_state == State::Connected)
            return true;
        // The attempt ended but not in Connected: it failed.
        if (m_finished != before)
            return false;
        if (stopped && stopped())
            return false;
        const qint64 left = deadline - monotonicMs();
        if (left <= 0)
            return false;
        // Woken early by notify_all from beginConnect, finishConnect, failConnect, closeSocket or
        // wake.
        m_cv.wait_for(lock, std::chrono::milliseconds(qMin<qint64>(left, SliceMs)));
    }
}

bool ModbusTcpLink::discardInput(int fd)
{
    m_collect.clear();
    char buf[1024];
    // Bounded: a peer that never stops talking is left to the id check.
    for (int i = 0; i < 256; ++i) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        // True only when the socket is drained (EAGAIN); 0 from recv or another error gives false.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); // 0: the peer closed
    }
    return true;
}

bool ModbusTcpLink::collectInput(int fd)
{
    char buf[1024];
    for (int i = 0; i < 256; ++i) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            m_collect.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Same outcome rules as discardInput, but the bytes are kept for takeAnswer.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

void ModbusTcpLink::markBroken()
{
    {
        std::lock_guard lock(m_mutex);
        // Only a connected link becomes Broken, and a broken link makes waitConnected request a
        // new attempt without the one-second gap.
        if (m_state == State::Connected)
            m_state = State::Broken;
        m_status.open = 0;
    }
    if (m_notifyBroken)
        m_notifyBroken();
}

ModbusTcpLink::Exchange ModbusTcpLink::exchange(const QByteArray& adu, quint16 tid, int timeoutMs,
                                                const std::function<bool()>& stopped, const QVector<quint16>& earlier)
{
    return run(&adu, tid, timeoutMs, stopped, earlier);
}

ModbusTcpLink::Exchange ModbusTcpLink::awaitAnswer(const QVector<quint16>& tids, int timeoutMs,
                                                   const std::function<bool()>& stopped)
{
    // With no id to wait for, nothing can answer.
    if (tids.isEmpty())
        return Exchange{ExchangeStatus::Timeout};
    // A null frame means nothing is sent; every listed id counts as an answer.
    return run(nullptr, tids.first(), timeoutMs, stopped, tids);
}

ModbusTcpLink::Exchange ModbusTcpLink::run(const QByteArray* adu, quint16 tid, int timeoutMs,
                                           const std::function<bool()>& stopped, const QVector<quint16>& earlier)
{
    Exchange out;
    const qint64 deadline = monotonicMs() + timeoutMs;
    if (!adu) {
        // Waiting for the answer to a request already out: a connection
        // that is gone now will not bring it.
        std::lock_guard lock(m_mutex);
        if (m_state != State::Connected) {
            out.status = ExchangeStatus::Closed;
            return out;
        }
    }
    if (!waitConnected(timeoutMs, stopped)) {
        // A stop request is reported as Stopped rather than NotConnected.
        out.status = (stopped && stopped()) ? ExchangeStatus::Stopped : ExchangeStatus::NotConnected;
        return out;
    }
    int fd;
    {
        std::lock_guard lock(m_mutex);
        fd = m_fd;
    }
    // A reply to the current try or to any earlier try of the same request is accepted.
    const auto answers = [&](quint16 got) { return got == tid || earlier.contains(got); };
    // Takes the whole frames of the collection: true when one answers the
    // request (out.reply), false when none does yet or the stream is no
    // Modbus TCP (out.status BadStream).
    const auto takeAnswer = [&]() {
        for (;;) {
            const int len = kvx::modbus::mbapFrameLength(m_collect);
            // A length of 0 is treated as a stream that is not Modbus TCP; a negative length, like
            // a short buffer, means more bytes are needed.
            if (len == 0) {
                out.status = ExchangeStatus::BadStream;
                markBroken();
                return false;
            }
            if (len < 0 || m_collect.size() < len)
                return false;
            QByteArray frame = m_collect.left(len);
            m_collect.remove(0, len);
            // The transaction id is the first two MBAP bytes, big-endian.
            const quint16 got = quint16((quint8(frame[0]) << 8) | quint8(frame[1]));
            if (answers(got)) {
                out.status = ExchangeStatus::Ok;
                out.reply = std::move(frame);
                return true;
            }
            // Frames with other ids are discarded and counted.
            ++out.dropped;
        }
    };
    if (earlier.isEmpty()) {
        // Nothing that came before the request may be taken for its reply:
        // bytes left after an earlier time-out, or a frame the device sent
        // unasked (even one that carries the next transaction id).
        if (!discardInput(fd)) {
            out.status = ExchangeStatus::Closed;
            markBroken();
            return out;
        }
    } else {
        // A further try: the answer to an earlier one may be waiting already;
        // then the try is not sent at all.
        const bool open = collectInput(fd);
        if (takeAnswer())
            return out;
        if (out.status == ExchangeStatus::BadStream)
            return out;
        if (!open) {
            out.status = ExchangeStatus::Closed;
            markBroken();
            return out;
        }
    }
    // Send the whole frame (nothing when only the answer is awaited).
    const QByteArray none;
    const QByteArray& request = adu ? *adu : none;
    qsizetype sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL makes a closed peer give an error instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            out.sent = true;
            continue;
        }
        // The send buffer is full; wait up to a slice for it to drain, until the deadline.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (monotonicMs() >= deadline) {
                out.status = ExchangeStatus::SendFailed;
                markBroken();
                return out;
            }
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, SliceMs);
            continue;
        }
        {
            std::lock_guard lock(m_mutex);
            // The send error code is kept in the status for display.
            m_status.result = errno;
        }
        out.status = ExchangeStatus::SendFailed;
        markBroken();
        return out;
    }
    if (adu) {
        std::lock_guard lock(m_mutex);
        // On success the status result holds the number of bytes sent.
        m_status.result = int(sent);
    }
    // Collect frames until the one that answers. The answer cannot be there
    // yet right after the send: wait first, then read.
    char buf[1024];
    // Skips the recv on the first pass, so the loop polls before reading.
    bool waitFirst = true;
    for (;;) {
        if (takeAnswer())
            return out;
        if (out.status == ExchangeStatus::BadStream)
            return out;
        if (!waitFirst) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                m_collect.append(buf, n);
                continue;
            }
            // recv returning 0 means the peer closed; any error other than EAGAIN or EINTR also
            // ends the exchange.
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                out.status = ExchangeStatus::Closed;
                markBroken();
                return out;
            }
        }
        waitFirst = false;
        if (stopped && stopped()) {
            out.status = ExchangeStatus::Stopped;
            return out;
        }
        const qint64 left = deadline - monotonicMs();
        if (left <= 0) {
            out.status = ExchangeStatus::Timeout;
            return out;
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, int(qMin<qint64>(left, SliceMs)));
    }
}

} // namespace kvx::modbusmaster
