#pragma once
// The Modbus TCP slave of the main window (`ServerSocket_MB`): up to 120
// clients, each with a slot (`TSocket_DEV`) in which its bytes collect until
// whole requests are there; every whole request is answered as soon as it
// has been read. A client that connects when the table is full is closed at
// once; each connect first closes clients idle for more than three minutes,
// and when the table is full, clients that have already gone. A client that
// leaves more than `MaxQueuedBytes` of replies unread is closed.
//
// The server socket accepts; each client's connection is then served on its
// descriptor by the main thread's event loop: one read and one send per
// request, the fewest system calls a request can take.

#include "ModbusSlave.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QSocketNotifier;
class QTcpServer;

namespace kvx::modbusslave {

// One client of the slave.
struct TSocket_DEV {
    QByteArray request;      // the whole request being answered (Modbus TCP form)
    QByteArray collection;   // bytes received for the next request
    qint64 time = 0;         // monotonic ms: connected, or its last request taken
    QByteArray header;       // transaction identifier of the request being answered
    QString address;         // remote address
    quint16 port = 0;        // remote port
    int socket = -1;         // the connection's descriptor
    QByteArray output;       // replies the connection has not taken yet
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;   // on while `output` is not empty
};

class ModbusTcpSlave : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxClients = 120;
    static constexpr qint64 IdleLimitMs = 3 * 60 * 1000;
    // Replies that may wait for a client that does not read them.
    static constexpr qint64 MaxQueuedBytes = 64 * 1024;

    // `clock` gives monotonic milliseconds for the idle time; empty: the
    // program's monotonic clock.
    using Clock = std::function<qint64()>;
    explicit ModbusTcpSlave(ModbusSlave& slave, Clock clock = {}, QObject* parent = nullptr);
    ~ModbusTcpSlave() override;

    // Listens on `port` (0: any free port, see serverPort()); false with the
    // reason when the port cannot be bound.
    bool listen(quint16 port, QString* error = nullptr, const QHostAddress& address = QHostAddress::Any);
    // Stops listening and closes every client.
    void close();
    bool isListening() const;
    quint16 serverPort() const;

    int clientCount() const { return int(m_slots.size()); }  // "Kol_S_DEV="
    int connectionCount() const;                            // "Connect="
    const std::vector<TSocket_DEV>& clients() const { return m_slots; }

    // The status-bar texts after an answer: panel 4 and panel 5 (called
    // when they differ from what was shown last).
    std::function<void(const QString& clients, const QString& connections)> statusTexts;

    struct Counters {
        quint64 refused = 0;        // clients closed because the table was full
        quint64 reaped = 0;         // idle clients closed
        quint64 answered = 0;       // replies sent
        quint64 otherProtocol = 0;  // frames skipped: protocol id not 0
        quint64 otherUnit = 0;      // frames skipped: another unit
        quint64 badLength = 0;      // connections closed: impossible length field
        quint64 unread = 0;         // connections closed: replies left unread past the bound
        quint64 gone = 0;           // clients found gone when the table was full
    };
    const Counters& counters() const { return m_counters; }

    // The socket events of the server, by the connection's descriptor.
    void ServerSocket_MBClientConnect(int socket);
    void ServerSocket_MBClientDisconnect(int socket);
    void ServerSocket_MBClientRead(int socket);

private:
    TSocket_DEV* slotOf(int socket);
    // Answers the whole request waiting in `slot`.
    void answer(TSocket_DEV& slot);
    // Sends `bytes` to the client; false when the connection is lost.
    bool send(TSocket_DEV& slot, const QByteArray& bytes);
    // Sends what waits; false when the connection is lost.
    bool sendWaiting(TSocket_DEV& slot);
    // Closes the connection and frees its slot.
    void closeClient(int socket);
    // Frees the slots of clients whose connection has already ended but
    // whose end this loop has not handled yet.
    void dropGoneClients();
    qint64 now() const;

    ModbusSlave& m_slave;
    Clock m_clock;
    QTcpServer* m_server;
    std::vector<TSocket_DEV> m_slots;
    Counters m_counters;
    int m_shownClients = -1;       // what the status texts last said
    int m_shownConnections = -1;
};

} // namespace kvx::modbusslave
