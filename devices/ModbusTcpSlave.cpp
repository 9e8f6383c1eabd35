#include "ModbusTcpSlave.h"

#include "ModbusFrame.h"
#include "ModbusSlaveCodec.h"
#include "platform/MonotonicClock.h"

#include <QSocketNotifier>
#include <QTcpServer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvx::modbusslave {

namespace {
// The server socket: hands each accepted connection's descriptor on.
class SlaveServerSocket final : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    std::function<void(int)> accepted;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (accepted)
            accepted(int(descriptor));
        else
            ::close(int(descriptor));
    }
};

// The remote address and port of a connection.
void peerOf(int fd, QString& address, quint16& port)
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return;
    QHostAddress a(reinterpret_cast<const sockaddr*>(&sa));
    address = a.toString();
    if (sa.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in*>(&sa)->sin_port);
    else if (sa.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_port);
}

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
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
    static_cast<SlaveServerSocket*>(m_server)->accepted = [this](int fd) { ServerSocket_MBClientConnect(fd); };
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
    while (!m_slots.empty())
        closeClient(m_slots.back().socket);
}

bool ModbusTcpSlave::isListening() const { return m_server->isListening(); }
quint16 ModbusTcpSlave::serverPort() const { return m_server->serverPort(); }

// A slot is freed the moment its connection ends, so every slot is open.
int ModbusTcpSlave::connectionCount() const { return int(m_slots.size()); }

TSocket_DEV* ModbusTcpSlave::slotOf(int socket)
{
    for (TSocket_DEV& s : m_slots)
        if (s.socket == socket)
            return &s;
    return nullptr;
}

void ModbusTcpSlave::closeClient(int socket)
{
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].socket != socket)
            continue;
        TSocket_DEV& s = m_slots[i];
        // The notifiers may be the senders of the event being handled.
        for (QSocketNotifier* n : {s.reader, s.writer}) {
            if (!n)
                continue;
            n->setEnabled(false);
            n->disconnect(this);
            n->deleteLater();
        }
        ::close(s.socket);
        // The last used slot takes the freed place.
        if (i + 1 != m_slots.size())
            m_slots[i] = std::move(m_slots.back());
        m_slots.pop_back();
        return;
    }
}

void ModbusTcpSlave::dropGoneClients()
{
    // Connections and their ends arrive as separate events, in no set
    // order: a client that left just before another connected may not have
    // been seen leaving yet. Ask each connection itself.
    std::vector<int> gone;
    for (const TSocket_DEV& s : m_slots) {
        char c;
        const ssize_t n = ::recv(s.socket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && !wouldBlock()))
            gone.push_back(s.socket);
    }
    for (int s : gone) {
        closeClient(s);
        ++m_counters.gone;
    }
}

void ModbusTcpSlave::ServerSocket_MBClientConnect(int socket)
{
    const qint64 t = now();
    // Clients idle for more than three minutes make room first.
    std::vector<int> idle;
    for (const TSocket_DEV& s : m_slots)
        if (t - s.time > IdleLimitMs)
            idle.push_back(s.socket);
    for (int s : idle) {
        closeClient(s);
        ++m_counters.reaped;
    }
    if (int(m_slots.size()) >= MaxClients)
        dropGoneClients();
    if (int(m_slots.size()) >= MaxClients) {
        ++m_counters.refused;
        ::close(socket);
        return;
    }
    const int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    TSocket_DEV slot;
    slot.socket = socket;
    peerOf(socket, slot.address, slot.port);
    slot.time = t;
    slot.reader = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    slot.writer = new QSocketNotifier(socket, QSocketNotifier::Write, this);
    slot.writer->setEnabled(false);
    connect(slot.reader, &QSocketNotifier::activated, this, [this, socket] { ServerSocket_MBClientRead(socket); });
    connect(slot.writer, &QSocketNotifier::activated, this, [this, socket] {
        if (TSocket_DEV* s = slotOf(socket); s && !sendWaiting(*s))
            ServerSocket_MBClientDisconnect(socket);
    });
    m_slots.push_back(std::move(slot));
}

void ModbusTcpSlave::ServerSocket_MBClientDisconnect(int socket) { closeClient(socket); }

void ModbusTcpSlave::ServerSocket_MBClientRead(int socket)
{
    TSocket_DEV* slot = slotOf(socket);
    if (!slot)
        return;
    // One read per event, each answered before the next is read, so that a
    // client sending faster than it reads is caught by the bound on what
    // waits for it rather than by the memory of the program.
    char chunk[4096];
    const ssize_t got = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && !wouldBlock())) {
        // The client has gone: its slot is free from now on.
        ServerSocket_MBClientDisconnect(socket);
        return;
    }
    if (got < 0)
        return;
    slot->collection.append(chunk, got);
    for (;;) {
        const modbus::MbapCut cut = modbus::cutMbapFrame(slot->collection);
        if (cut.kind == modbus::MbapCut::NeedMore)
            break;
        if (cut.kind == modbus::MbapCut::BadLength) {
            // Where the next frame starts is lost with the length.
            ++m_counters.badLength;
            ++m_slave.counters().malformed;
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
        // Writes run the variables' scripts, which may have let other
        // socket events through: find the slot again.
        slot = slotOf(socket);
        if (!slot)
            return;
        if (slot->output.size() > MaxQueuedBytes) {
            ++m_counters.unread;
            closeClient(socket);
            return;
        }
    }
}

bool ModbusTcpSlave::send(TSocket_DEV& slot, const QByteArray& bytes)
{
    if (!slot.output.isEmpty()) {
        // Behind what waits already.
        slot.output += bytes;
        return true;
    }
    const ssize_t n = ::send(slot.socket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && !wouldBlock())
        return false;
    const qsizetype sent = n > 0 ? qsizetype(n) : 0;
    if (sent < bytes.size()) {
        slot.output = bytes.sliced(sent);
        slot.writer->setEnabled(true);
    }
    return true;
}

bool ModbusTcpSlave::sendWaiting(TSocket_DEV& slot)
{
    while (!slot.output.isEmpty()) {
        const ssize_t n = ::send(slot.socket, slot.output.constData(), size_t(slot.output.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
            return wouldBlock();
        slot.output.remove(0, n);
    }
    slot.writer->setEnabled(false);
    return true;
}

void ModbusTcpSlave::answer(TSocket_DEV& slot)
{
    slot.time = now();
    const int socket = slot.socket;
    const QByteArray request = std::move(slot.request);
    const quint16 tid = quint16((quint8(slot.header[0]) << 8) | quint8(slot.header[1]));
    slot.request.clear();
    const QByteArray pdu = m_slave.answer(QByteArrayView(request).sliced(6));
    // The writes' scripts may have closed clients and moved the slots.
    TSocket_DEV* s = slotOf(socket);
    if (s && !pdu.isEmpty() && send(*s, modbus::mbapFrame(tid, quint8(request[6]), pdu)))
        ++m_counters.answered;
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
