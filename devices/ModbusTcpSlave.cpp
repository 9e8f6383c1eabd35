#include "ModbusTcpSlave.h"

#include "ModbusFrame.h"
#include "ModbusSlaveCodec.h"
#include "platform/MonotonicClock.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace kvx::modbusslave {

namespace {
// What Qt may read ahead from one client before the requests in it have
// been answered.
constexpr qint64 ReadAheadBytes = 16 * 1024;

// The server socket. Each client's socket reads into its buffer (so that its
// read notifier stays on between requests, which costs the event loop
// nothing) and writes its replies straight to the connection (see send()).
class SlaveServerSocket final : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* s = new QTcpSocket(this);
        if (!s->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
            delete s;
            return;
        }
        s->setReadBufferSize(ReadAheadBytes);
        addPendingConnection(s);
    }
};

// Sends `bytes` to the client: at once on the connection when nothing waits
// before them (one system call, no round of the event loop), what the
// connection does not take then, and everything while something waits, by
// the socket's own buffer.
void send(QTcpSocket& socket, const QByteArray& bytes)
{
    qsizetype sent = 0;
    if (socket.bytesToWrite() == 0 && socket.socketDescriptor() >= 0) {
        const ssize_t n = ::send(int(socket.socketDescriptor()), bytes.constData(), size_t(bytes.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent = n;
    }
    if (sent < bytes.size())
        socket.write(bytes.constData() + sent, bytes.size() - sent);
}
} // namespace

ModbusTcpSlave::ModbusTcpSlave(ModbusSlave& slave, Clock clock, QObject* parent)
    : QObject(parent)
    , m_slave(slave)
    , m_clock(std::move(clock))
    , m_server(new SlaveServerSocket(this))
{
    m_server->setObjectName(QStringLiteral("ServerSocket_MB"));
    // Room for a whole table of clients connecting at once.
    m_server->setListenBacklogSize(MaxClients + 8);
    m_server->setMaxPendingConnections(MaxClients + 8);
    m_slots.reserve(MaxClients);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_server->nextPendingConnection())
            ServerSocket_MBClientConnect(s);
    });
}

ModbusTcpSlave::~ModbusTcpSlave() { close(); }

qint64 ModbusTcpSlave::now() const
{
    if (m_clock)
        return m_clock();
    return SteadyClock().nowMs();
}

bool ModbusTcpSlave::listen(quint16 port, QString* error, const QHostAddress& address)
{
    if (m_server->isListening()) {
        if (m_server->serverPort() == port && port != 0)
            return true;
        m_server->close();
    }
    if (!m_server->listen(address, port)) {
        if (error)
            *error = m_server->errorString();
        return false;
    }
    return true;
}

void ModbusTcpSlave::close()
{
    m_server->close();
    std::vector<TSocket_DEV> old;
    old.swap(m_slots);
    for (TSocket_DEV& s : old) {
        s.socket->disconnect(this);
        s.socket->abort();
        s.socket->deleteLater();
    }
}

bool ModbusTcpSlave::isListening() const { return m_server->isListening(); }
quint16 ModbusTcpSlave::serverPort() const { return m_server->serverPort(); }

int ModbusTcpSlave::connectionCount() const
{
    int n = 0;
    for (const TSocket_DEV& s : m_slots)
        if (s.socket->state() == QAbstractSocket::ConnectedState)
            ++n;
    return n;
}

TSocket_DEV* ModbusTcpSlave::slotOf(QTcpSocket* socket)
{
    for (TSocket_DEV& s : m_slots)
        if (s.socket == socket)
            return &s;
    return nullptr;
}

void ModbusTcpSlave::dropSlot(QTcpSocket* socket)
{
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].socket == socket) {
            // The last used slot takes the freed place.
            if (i + 1 != m_slots.size())
                m_slots[i] = std::move(m_slots.back());
            m_slots.pop_back();
            return;
        }
    }
}

void ModbusTcpSlave::closeClient(QTcpSocket* socket)
{
    socket->disconnect(this);
    dropSlot(socket);
    socket->abort();
    socket->deleteLater();
}

void ModbusTcpSlave::ServerSocket_MBClientConnect(QTcpSocket* socket)
{
    const qint64 t = now();
    // Clients idle for more than three minutes make room first.
    std::vector<QTcpSocket*> idle;
    for (const TSocket_DEV& s : m_slots)
        if (t - s.time > IdleLimitMs)
            idle.push_back(s.socket);
    for (QTcpSocket* s : idle) {
        closeClient(s);
        ++m_counters.reaped;
    }
    if (int(m_slots.size()) >= MaxClients)
        dropGoneClients();
    if (int(m_slots.size()) >= MaxClients) {
        ++m_counters.refused;
        socket->abort();
        socket->deleteLater();
        return;
    }
    TSocket_DEV slot;
    slot.socket = socket;
    slot.address = socket->peerAddress().toString();
    slot.port = socket->peerPort();
    slot.time = t;
    m_slots.push_back(std::move(slot));
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ServerSocket_MBClientRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { ServerSocket_MBClientDisconnect(socket); });
}

void ModbusTcpSlave::dropGoneClients()
{
    // Connections and their ends arrive as separate events, in no set
    // order: a client that left just before another connected may not have
    // been seen leaving yet. Ask each connection itself.
    std::vector<QTcpSocket*> gone;
    for (const TSocket_DEV& s : m_slots) {
        const qintptr fd = s.socket->socketDescriptor();
        if (fd < 0 || s.socket->state() != QAbstractSocket::ConnectedState) {
            gone.push_back(s.socket);
            continue;
        }
        char c;
        const ssize_t n = ::recv(int(fd), &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            gone.push_back(s.socket);
    }
    for (QTcpSocket* s : gone) {
        closeClient(s);
        ++m_counters.gone;
    }
}

void ModbusTcpSlave::ServerSocket_MBClientDisconnect(QTcpSocket* socket)
{
    socket->disconnect(this);
    dropSlot(socket);
    socket->deleteLater();
}

void ModbusTcpSlave::ServerSocket_MBClientRead(QTcpSocket* socket)
{
    TSocket_DEV* slot = slotOf(socket);
    if (!slot) {
        socket->readAll();
        return;
    }
    // Read in pieces, each answered before the next is read, so that a
    // client sending faster than it reads is caught by the bound on what
    // waits for it rather than by the memory of the program.
    char chunk[4096];
    bool sent = false;
    for (;;) {
        const qint64 got = socket->read(chunk, sizeof chunk);
        if (got <= 0)
            break;
        slot->collection.append(chunk, got);
        for (;;) {
            const modbus::MbapCut cut = modbus::cutMbapFrame(slot->collection);
            if (cut.kind == modbus::MbapCut::NeedMore)
                break;
            if (cut.kind == modbus::MbapCut::BadLength) {
                // Where the next frame starts is lost with the length.
                ++m_counters.badLength;
                ++m_slave.counters().malformed;
                if (sent)
                    socket->flush();
                closeClient(socket);
                return;
            }
            QByteArray frame;
            if (cut.length == slot->collection.size()) {
                frame.swap(slot->collection);   // the usual case: one whole request
            } else {
                frame = slot->collection.first(cut.length);
                slot->collection.remove(0, cut.length);
            }
            if (cut.kind == modbus::MbapCut::OtherProtocol) {
                ++m_counters.otherProtocol;
                ++m_slave.counters().malformed;
                continue;
            }
            const quint8 unit = cut.unit;
            if (unit != m_slave.unitAddress() && unit != 0 && unit != 255) {
                ++m_counters.otherUnit;
                ++m_slave.counters().ignored;
                continue;
            }
            slot->request = std::move(frame);
            slot->header.resize(2);
            std::memcpy(slot->header.data(), slot->request.constData(), 2);
            answer(*slot);
            sent = true;
            // Writes run the variables' scripts, which may have let other
            // socket events through: find the slot again.
            slot = slotOf(socket);
            if (!slot)
                return;
            if (socket->bytesToWrite() > MaxQueuedBytes) {
                ++m_counters.unread;
                closeClient(socket);
                return;
            }
        }

    }
    if (socket->state() != QAbstractSocket::ConnectedState) {
        // The client has gone: its slot is free from now on.
        ServerSocket_MBClientDisconnect(socket);
        return;
    }
    if (sent)
        socket->flush();
}

void ModbusTcpSlave::answer(TSocket_DEV& slot)
{
    slot.time = now();
    const QByteArray request = std::move(slot.request);
    slot.request.clear();
    const QByteArray pdu = m_slave.answer(QByteArrayView(request).sliced(6));
    if (!pdu.isEmpty()) {
        const quint16 tid = quint16((quint8(slot.header[0]) << 8) | quint8(slot.header[1]));
        send(*slot.socket, modbus::mbapFrame(tid, quint8(request[6]), pdu));
        ++m_counters.answered;
    }
    if (statusTexts) {
        // The texts are made again only when what they say has changed.
        const int clients = clientCount();
        const int connections = connectionCount();
        if (clients != m_shownClients || connections != m_shownConnections) {
            m_shownClients = clients;
            m_shownConnections = connections;
            statusTexts(QStringLiteral("Kol_S_DEV=") + QString::number(clients),
                        QStringLiteral("Connect=") + QString::number(connections));
        }
    }
}

} // namespace kvx::modbusslave
