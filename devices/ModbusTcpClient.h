#pragma once
// Client connections of the Modbus master to Modbus TCP devices. The hub on
// the main thread creates, connects and closes the sockets; the polling
// thread that owns a slot exchanges its requests on the connected socket and
// waits for the reply there. Each request carries its own transaction id, and
// a reply with another id (a late answer to an earlier request) is dropped;
// whatever arrived before a request is thrown away before it is sent. The
// tries of one write are one request: a reply to any of them is its answer,
// and what came in before a further try is read for it, not thrown away.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Status of one client slot as the window shows it.
struct TMasterSocketSlot {
    quint8 open = 0;        // 1 after a connection was started or established
    quint8 connecting = 0;  // the socket is connecting
    quint8 lookedUp = 0;    // the host name was looked up
    int result = 0;         // bytes of the last send, or the last socket error code
    QDateTime time;         // last send or (re)connection
};

namespace kvx::modbusmaster {

class ModbusTcpLink {
public:
    enum class State { Idle, Connecting, Connected, Broken };

    ModbusTcpLink(int slot, QString host, int port);
    ~ModbusTcpLink();

    int slot() const { return m_slot; }
    QString host() const { return m_host; }
    int port() const { return m_port; }
    State state() const;
    TMasterSocketSlot status() const;

    // ---- main thread (hub) ----
    // Starts a non-blocking connection to an address; the hub watches the
    // descriptor and calls finishConnect when it becomes writable.
    int beginConnect(const QString& address, QString* error); // descriptor or -1
    void setLookedUp();
    bool finishConnect();                // true when connected
    void failConnect(int errorCode);
    void closeSocket();                  // any state -> Idle
    int descriptor() const;

    // ---- polling thread ----
    // Asks the hub for a connection (at most once a second) and waits for it.
    void setConnectRequester(std::function<void()> request) { m_requestConnect = std::move(request); }
    void setBrokenNotifier(std::function<void()> notify) { m_notifyBroken = std::move(notify); }

    enum class ExchangeStatus { Ok, NotConnected, SendFailed, Timeout, Closed, BadStream, Stopped };
    struct Exchange {
        ExchangeStatus status = ExchangeStatus::NotConnected;
        QByteArray reply; // whole Modbus TCP frame with the request's transaction id
        int dropped = 0;  // frames with other transaction ids that were thrown away
        // Bytes of the request went out (the peer may have acted on it).
        bool sent = false;
    };
    // Sends `adu` (MBAP frame whose transaction id is `tid`) and waits up to
    // `timeoutMs` for the frame carrying the same id. `earlier` are the ids
    // of earlier tries of the same request: a frame with one of them is
    // the answer too, and input waiting before the send is searched for
    // it (then nothing is sent) instead of being thrown away.
    Exchange exchange(const QByteArray& adu, quint16 tid, int timeoutMs, const std::function<bool()>& stopped,
                      const QVector<quint16>& earlier = {});
    // Waits up to `timeoutMs` for a frame carrying one of `tids` (the ids
    // of tries already sent) without sending anything: a request that went
    // out on a connection that stayed up is still on its way.
    Exchange awaitAnswer(const QVector<quint16>& tids, int timeoutMs, const std::function<bool()>& stopped);
    quint16 nextTransactionId();

    // Wakes a thread waiting for the connection (stop).
    void wake();

private:
    Exchange run(const QByteArray* adu, quint16 tid, int timeoutMs, const std::function<bool()>& stopped,
                 const QVector<quint16>& earlier);
    bool waitConnected(int timeoutMs, const std::function<bool()>& stopped);
    // Empties the collection and what waits on the socket; false when the
    // peer has closed the connection.
    bool discardInput(int fd);
    // Adds what waits on the socket to the collection; false when the peer
    // has closed the connection.
    bool collectInput(int fd);
    void markBroken();

    const int m_slot;
    const QString m_host;
    const int m_port;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    // The state and the count of ended attempts are what the polling
    // thread waits on while the hub connects: changed under m_mutex and
    // atomic, so that the waiting thread always reads what the hub wrote.
    std::atomic<State> m_state{State::Idle};
    int m_fd = -1;
    TMasterSocketSlot m_status;
    qint64 m_lastRequestMs = -1000000;
    std::atomic<quint64> m_finished{0}; // connection attempts that ended (either way)
    std::function<void()> m_requestConnect;
    std::function<void()> m_notifyBroken;
    QByteArray m_collect; // polling thread only (emptied before every request)
    std::atomic<quint16> m_tid{0};
};

} // namespace kvx::modbusmaster
