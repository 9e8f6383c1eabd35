/*
 * Keeps a TCP connection to the receiving side on its own thread and writes the record text handed
 * to it. The main thread calls appendPending, which adds text under m_mutex. On the worker,
 * Execute moves that text into a local unsent buffer, connects with doubling backoff, writes with
 * a timeout, and pauses periodMs per round on a condition variable that Terminate wakes. Terminate
 * joins the thread, so the destructor blocks until Execute returns.
 */
#include "DmzSender.h"

#include "MonotonicClock.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTcpSocket>

Q_LOGGING_CATEGORY(lcDmzSender, "korvex.dmz.sender", QtWarningMsg)

namespace kvx::dmz {

// --- sender thread -------------------------------------------------------------

TTh_for_DMZ::TTh_for_DMZ(QString host, quint16 port, Options options)
    : m_host(std::move(host))
    , m_port(port)
    , m_options(options)
{
}

TTh_for_DMZ::~TTh_for_DMZ()
{
    Terminate();
}

void TTh_for_DMZ::Start()
{
    // Start does nothing while the thread runs; after a Terminate it can start again, with m_stop
    // reset.
    if (m_thread.joinable())
        return;
    m_stop = false;
    m_thread = std::thread([this] { Execute(); });
}

void TTh_for_DMZ::Terminate()
{
    {
        // Setting m_stop under the mutex ensures a waitStop between its check and its wait cannot
        // miss the notify.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void TTh_for_DMZ::appendPending(const QByteArray& text)
{
    if (text.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending += text;
}

bool TTh_for_DMZ::waitStop(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns true as soon as m_stop is set, and false after a full ms of waiting; the loop uses
    // that timeout as its pause.
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void TTh_for_DMZ::Execute()
{
    QTcpSocket socket;
    QByteArray unsent;           // taken from the pending text, not yet written
    bool everConnected = false;
    qint64 nextConnectAt = 0;    // steady clock
    // Doubles after each failed connect up to backoffMaxMs and resets on success; with a first of
    // 1000 and a max of 4000, the waits are 1000, 2000, 4000, 4000.
    int backoff = m_options.backoffFirstMs;
    const IMonoClock& clock = SteadyClock();

    // Waits for the socket in short slices so that Terminate() is heard.
    const auto connectNow = [&]() -> bool {
        // Abort clears any earlier half-open attempt before a new one.
        socket.abort();
        socket.connectToHost(m_host, m_port);
        QElapsedTimer t;
        t.start();
        while (!m_stop && t.elapsed() < m_options.connectTimeoutMs) {
            if (socket.waitForConnected(50))
                return true;
            if (socket.state() == QAbstractSocket::UnconnectedState)
                return false; // refused or not resolvable: no need to wait on
        }
        return false;
    };
    const auto dropConnection = [&] {
        socket.abort();
        m_connected = false;
        nextConnectAt = clock.nowMs() + backoff;
    };

    while (!m_stop) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_pending.isEmpty()) {
                // The older text is dropped whole, and the new text is kept even when it alone
                // exceeds maxUnsent.
                if (unsent.size() + m_pending.size() > m_options.maxUnsent) {
                    // The receiver has been away long: its older values are
                    // stale anyway, the newest text is what counts.
                    m_counters.droppedBytes += quint64(unsent.size());
                    unsent.clear();
                }
                // Takes the pending text and leaves it empty in one step under the lock.
                unsent += std::exchange(m_pending, {});
            }
        }
        // nextConnectAt starts at 0, so the first round connects at once.
        if (socket.state() != QAbstractSocket::ConnectedState && clock.nowMs() >= nextConnectAt) {
            if (connectNow()) {
                ++m_counters.connects;
                m_connected = true;
                backoff = m_options.backoffFirstMs;
                // Only second and later connections set m_reconnected, the flag the relay checks
                // before queueing the whole table again.
                if (everConnected)
                    m_reconnected = true;
                everConnected = true;
                qCInfo(lcDmzSender, "sender connected to %s:%d", qUtf8Printable(m_host), int(m_port));
            } else if (!m_stop) {
                ++m_counters.connectFailures;
                socket.abort();
                nextConnectAt = clock.nowMs() + backoff;
                backoff = qMin(backoff * 2, m_options.backoffMaxMs);
            }
        }
        if (socket.state() == QAbstractSocket::ConnectedState) {
            // The receiver sends nothing; a closed or reset connection shows
            // here before a write would be lost in it.
            socket.waitForReadyRead(0);
            socket.readAll();
            if (socket.state() != QAbstractSocket::ConnectedState) {
                qCInfo(lcDmzSender, "receiver closed the connection");
                dropConnection();
                continue;
            }
            if (!unsent.isEmpty()) {
                // A short write counts as a failure.
                bool ok = socket.write(unsent) == unsent.size();
                QElapsedTimer t;
                t.start();
                // Waits in 50 ms slices; it gives up once the socket leaves ConnectedState or
                // writeTimeoutMs has passed since the write.
                while (ok && socket.bytesToWrite() > 0 && !m_stop) {
                    if (!socket.waitForBytesWritten(50)
                        && (socket.state() != QAbstractSocket::ConnectedState
                            || t.elapsed() >= m_options.writeTimeoutMs))
                        ok = false;
                }
                // unsent is cleared only after every byte has left the socket. On failure it is
                // kept whole and resent from its start on the next connection.
                if (ok && socket.bytesToWrite() == 0) {
                    m_counters.bytesSent += quint64(unsent.size());
                    unsent.clear();
                    if (waitStop(10))
                        break;
                } else if (!m_stop) {
                    // Kept for the next connection: a record repeated there
                    // only sets a value again.
                    ++m_counters.writeFailures;
                    qCInfo(lcDmzSender, "write to the receiver failed: %s", qUtf8Printable(socket.errorString()));
                    dropConnection();
                }
            }
        }
        if (waitStop(m_options.periodMs))
            break;
    }
    // On stop, the connection is aborted and any unsent text is discarded with the thread's
    // locals.
    socket.abort();
    m_connected = false;
}

} // namespace kvx::dmz
