#include "DmzRelay.h"

#include "ChangePipeline.h"
#include "Dialogs.h"
#include "MonotonicClock.h"
#include "RunMode.h"
#include "Runtime.h"
#include "ScanCycle.h"
#include "ValueTexts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

Q_LOGGING_CATEGORY(lcDmz, "korvex.dmz", QtWarningMsg)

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
    if (m_thread.joinable())
        return;
    m_stop = false;
    m_thread = std::thread([this] { Execute(); });
}

void TTh_for_DMZ::Terminate()
{
    {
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
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void TTh_for_DMZ::Execute()
{
    QTcpSocket socket;
    QByteArray unsent;           // taken from the pending text, not yet written
    bool everConnected = false;
    qint64 nextConnectAt = 0;    // steady clock
    int backoff = m_options.backoffFirstMs;
    const IMonoClock& clock = SteadyClock();

    // Waits for the socket in short slices so that Terminate() is heard.
    const auto connectNow = [&]() -> bool {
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
                if (unsent.size() + m_pending.size() > m_options.maxUnsent) {
                    // The receiver has been away long: its older values are
                    // stale anyway, the newest text is what counts.
                    m_counters.droppedBytes += quint64(unsent.size());
                    unsent.clear();
                }
                unsent += std::exchange(m_pending, {});
            }
        }
        if (socket.state() != QAbstractSocket::ConnectedState && clock.nowMs() >= nextConnectAt) {
            if (connectNow()) {
                ++m_counters.connects;
                m_connected = true;
                backoff = m_options.backoffFirstMs;
                if (everConnected)
                    m_reconnected = true;
                everConnected = true;
                qCInfo(lcDmz, "sender connected to %s:%d", qUtf8Printable(m_host), int(m_port));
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
                qCInfo(lcDmz, "receiver closed the connection");
                dropConnection();
                continue;
            }
            if (!unsent.isEmpty()) {
                bool ok = socket.write(unsent) == unsent.size();
                QElapsedTimer t;
                t.start();
                while (ok && socket.bytesToWrite() > 0 && !m_stop) {
                    if (!socket.waitForBytesWritten(50)
                        && (socket.state() != QAbstractSocket::ConnectedState
                            || t.elapsed() >= m_options.writeTimeoutMs))
                        ok = false;
                }
                if (ok && socket.bytesToWrite() == 0) {
                    m_counters.bytesSent += quint64(unsent.size());
                    unsent.clear();
                    if (waitStop(10))
                        break;
                } else if (!m_stop) {
                    // Kept for the next connection: a record repeated there
                    // only sets a value again.
                    ++m_counters.writeFailures;
                    qCInfo(lcDmz, "write to the receiver failed: %s", qUtf8Printable(socket.errorString()));
                    dropConnection();
                }
            }
        }
        if (waitStop(m_options.periodMs))
            break;
    }
    socket.abort();
    m_connected = false;
}

// --- relay on the main thread ------------------------------------------------------

DmzRelay::DmzRelay(Runtime& rt, QObject* parent)
    : QObject(parent)
    , m_rt(rt)
{
    Timer_demil_zone = new QTimer(this);
    Timer_demil_zone->setInterval(500);
    connect(Timer_demil_zone, &QTimer::timeout, this, &DmzRelay::Timer_demil_zoneTimer);
}

DmzRelay::~DmzRelay()
{
    StopDmzLink();
}

void DmzRelay::install(RunModeSequence& runMode, ScanCycle& scan)
{
    runMode.setAction(QStringLiteral("StartDmzLink"), [this] { StartDmzLink(); });
    runMode.setAction(QStringLiteral("StopDmzLink"), [this] { StopDmzLink(); });
    scan.QueueAllVariablesForDmz = [this] { QueueAllVariablesForDmz(); };
}

bool DmzRelay::isReceiving() const
{
    return ServerSocket_dz && ServerSocket_dz->isListening();
}

quint16 DmzRelay::receiverPort() const
{
    return isReceiving() ? ServerSocket_dz->serverPort() : 0;
}

void DmzRelay::refuse(const QString& reason)
{
    const QString message = QStringLiteral("Демилитаризированная зона не запущена: %1").arg(reason);
    qCWarning(lcDmz, "%s", qUtf8Printable(message));
    if (ReportStartFailure) {
        ReportStartFailure(message);
        return;
    }
    // Not inside the start sequence: an automatic start must not wait for it.
    kvx::warnFromEventLoop(message, QStringLiteral("Korvex"), this);
}

void DmzRelay::StartDmzLink()
{
    const ChangePipeline& p = m_rt.pipeline();
    if (!p.UseDmz || isSending() || isReceiving())
        return;
    m_unsendableLogged.clear();
    const int port = p.DmzPort;
    if (port < 1 || port > 65535) {
        refuse(QStringLiteral("TCP порт %1 вне пределов 1..65535.").arg(port));
        return;
    }
    if (p.DmzMode == 0) {
        const QString host = p.DmzHost.trimmed();
        if (host.isEmpty()) {
            refuse(QStringLiteral("не задан IP-адрес ведомого."));
            return;
        }
        m_thread = std::make_unique<TTh_for_DMZ>(host, quint16(port), senderOptions);
        m_thread->Start();
        Timer_demil_zone->start();
        qCInfo(lcDmz, "sender to %s:%d", qUtf8Printable(host), port);
        return;
    }
    VariableTable& vars = m_rt.vars();
    for (int i = 1; i <= vars.count(); ++i)
        if (vars.at(i).slot == VarType::Dmz)
            vars.at(i).ValueStr = ValueText::Bad;
    auto* server = new QTcpServer(this);
    connect(server, &QTcpServer::newConnection, this, &DmzRelay::ServerSocket_dzClientConnect);
    if (!server->listen(listenAddress, quint16(port))) {
        const QString reason = server->errorString();
        delete server;
        refuse(QStringLiteral("TCP порт %1 не открыт: %2.").arg(port).arg(reason));
        return;
    }
    ServerSocket_dz = server;
    qCInfo(lcDmz, "receiver on port %d", port);
}

void DmzRelay::StopDmzLink()
{
    Timer_demil_zone->stop();
    if (m_thread) {
        m_thread->Terminate();
        m_thread.reset();
    }
    closeReceiver();
}

void DmzRelay::closeReceiver()
{
    QTcpServer* server = ServerSocket_dz;
    ServerSocket_dz = nullptr; // disconnects from here on leave the values alone
    const QList<QTcpSocket*> sockets = m_clients.keys();
    m_clients.clear();
    for (QTcpSocket* s : sockets) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    if (server) {
        server->close();
        server->deleteLater();
    }
}

void DmzRelay::QueueAllVariablesForDmz()
{
    DmzSendQueue& queue = m_rt.pipeline().DmzQueue;
    const int n = m_rt.vars().count();
    for (int i = 1; i <= n && queue.count() <= QueueAllLimit; ++i)
        queue.append(i);
}

QByteArray DmzRelay::BuildDmzText(const QList<TPerem_For_demil_zone>& entries)
{
    const VariableTable& vars = m_rt.vars();
    QByteArray text;
    for (const TPerem_For_demil_zone& e : entries) {
        if (!vars.validIndex(e.index))
            continue;
        const Tx2& v = vars.at(e.index);
        const QByteArray record = buildRecord(v.Perem, v.ValueStr);
        if (record.isEmpty()) {
            ++m_counters.unsendable;
            if (!m_unsendableLogged.contains(v.Perem)) {
                m_unsendableLogged.insert(v.Perem);
                qCWarning(lcDmz, "not sent: \"%s\" = \"%s\" holds \"<\" or \">\"", qUtf8Printable(v.Perem),
                          qUtf8Printable(v.ValueStr));
            }
            continue;
        }
        text += record;
    }
    return text;
}

void DmzRelay::Timer_demil_zoneTimer()
{
    if (!m_thread)
        return;
    DmzSendQueue& queue = m_rt.pipeline().DmzQueue;
    // The receiver came back with every value lost: all of them again.
    if (m_thread->takeReconnected())
        QueueAllVariablesForDmz();
    if (queue.count() == 0)
        return;
    const QByteArray text = BuildDmzText(queue.take());
    if (text.isEmpty())
        return;
    m_thread->appendPending(text);
    ++m_counters.textsHandedOver;
}

void DmzRelay::ServerSocket_dzClientConnect()
{
    while (ServerSocket_dz && ServerSocket_dz->hasPendingConnections()) {
        QTcpSocket* s = ServerSocket_dz->nextPendingConnection();
        if (m_clients.size() >= MaxReceiverConnections) {
            ++m_counters.refusedConnections;
            s->abort();
            s->deleteLater();
            continue;
        }
        ++m_counters.connects;
        m_clients.insert(s, DmzRecordParser{});
        qCInfo(lcDmz, "sender connected from %s", qUtf8Printable(s->peerAddress().toString()));
        connect(s, &QTcpSocket::readyRead, this, [this, s] { ServerSocket_dzClientRead(s); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] { ServerSocket_dzClientDisconnect(s); });
    }
}

void DmzRelay::ServerSocket_dzClientRead(QTcpSocket* socket)
{
    auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return;
    DmzRecordParser& parser = it.value();
    const DmzRecordParser::Counters before = parser.counters();
    const QList<DmzRecord> records = parser.feed(socket->readAll());
    m_counters.skippedBytes += parser.counters().skippedBytes - before.skippedBytes;
    m_counters.overlongDropped += parser.counters().overlongDropped - before.overlongDropped;
    for (const DmzRecord& r : records) {
        ++m_counters.records;
        TFind_Val found;
        m_rt.FindVariableValue(r.name, found);
        if (found.VarIndex > 0)
            m_rt.SetVariableFromSource(r.name, found.VarIndex, r.value);
        else
            ++m_counters.unknownNames;
        if (!m_clients.contains(socket))
            return; // the relay stopped in the change operation
    }
}

void DmzRelay::ServerSocket_dzClientDisconnect(QTcpSocket* socket)
{
    auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return;
    m_counters.skippedBytes += quint64(it->pending());
    m_clients.erase(it);
    socket->deleteLater();
    ++m_counters.disconnects;
    qCInfo(lcDmz, "sender disconnected");
    if (!isReceiving())
        return;
    // The link is lost: no value of this side can be trusted any more.
    VariableTable& vars = m_rt.vars();
    for (int i = 1; i <= vars.count(); ++i)
        vars.at(i).ValueStr = ValueText::Missing;
}

} // namespace kvx::dmz
