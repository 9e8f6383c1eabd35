/*
 * Runs the DMZ link in one of two modes, chosen at each start from the change pipeline's settings.
 * As sender it owns a TTh_for_DMZ thread and a 500 ms timer that turns the pipeline's DmzQueue
 * into record text for that thread. As receiver it owns a QTcpServer; each accepted socket gets
 * its own DmzRecordParser, and each parsed record sets the named variable through the runtime.
 * install() wires start and stop as run-mode steps and lets the scan cycle queue the whole table.
 */
#include "DmzRelay.h"

#include "ChangePipeline.h"
#include "Dialogs.h"
#include "RunMode.h"
#include "Runtime.h"
#include "ScanCycle.h"
#include "ValueTexts.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

Q_LOGGING_CATEGORY(lcDmz, "korvex.dmz", QtWarningMsg)

namespace kvx::dmz {

// --- relay on the main thread ------------------------------------------------------

DmzRelay::DmzRelay(Runtime& rt, QObject* parent)
    : QObject(parent)
    , m_rt(rt)
{
    // The timer is created stopped and only started in sender mode.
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
    // QPointer reads as null once the server object is deleted, so a closed receiver is never
    // dereferenced.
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
    // When the start sequence supplies a handler, the message goes only there and no box is shown.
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
    // A start while either mode runs, or with UseDmz off, does nothing.
    if (!p.UseDmz || isSending() || isReceiving())
        return;
    // Cleared here so that each unsendable name is logged once per run.
    m_unsendableLogged.clear();
    const int port = p.DmzPort;
    if (port < 1 || port > 65535) {
        refuse(QStringLiteral("TCP порт %1 вне пределов 1..65535.").arg(port));
        return;
    }
    // DmzMode 0 selects the sender; any other value selects the receiver.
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
    // Table indexes run from 1 to count. Before listening, every Dmz-slot variable is marked Bad
    // until a record sets it.
    for (int i = 1; i <= vars.count(); ++i)
        if (vars.at(i).slot == VarType::Dmz)
            vars.at(i).ValueStr = ValueText::Bad;
    auto* server = new QTcpServer(this);
    connect(server, &QTcpServer::newConnection, this, &DmzRelay::ServerSocket_dzClientConnect);
    // On failure the server is deleted at once and ServerSocket_dz stays null, so isReceiving()
    // stays false.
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
        // Terminate() joins the thread, so once the pointer is reset no sender work is left
        // running.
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
        // Removing this object's connections first keeps each abort from reaching
        // ServerSocket_dzClientDisconnect, which would mark every value Missing.
        s->disconnect(this);
        s->abort();
        // deleteLater, because the stop can come from inside a socket's own readyRead handler.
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
    // The count is checked before each append, so the queue stops growing once it passes
    // QueueAllLimit. Entries go in table order from index 1.
    for (int i = 1; i <= n && queue.count() <= QueueAllLimit; ++i)
        queue.append(i);
}

QByteArray DmzRelay::BuildDmzText(const QList<TPerem_For_demil_zone>& entries)
{
    const VariableTable& vars = m_rt.vars();
    QByteArray text;
    for (const TPerem_For_demil_zone& e : entries) {
        // Indexes that are not valid in the table are skipped without being counted.
        if (!vars.validIndex(e.index))
            continue;
        const Tx2& v = vars.at(e.index);
        // The value text is read now, at build time, not when the index was queued.
        const QByteArray record = buildRecord(v.Perem, v.ValueStr);
        if (record.isEmpty()) {
            ++m_counters.unsendable;
            // The counter rises for every refused record, but each name is logged only once until
            // the next start.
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
    // When every entry was skipped or refused, nothing is handed over and the taken entries are
    // not put back.
    if (text.isEmpty())
        return;
    // Only appends under the thread's mutex; the thread's next round moves the text into its own
    // buffer.
    m_thread->appendPending(text);
    ++m_counters.textsHandedOver;
}

void DmzRelay::ServerSocket_dzClientConnect()
{
    // One signal may announce several connections, so all pending ones are taken here.
    while (ServerSocket_dz && ServerSocket_dz->hasPendingConnections()) {
        QTcpSocket* s = ServerSocket_dz->nextPendingConnection();
        // Beyond 16 open senders, each further connection is aborted at once.
        if (m_clients.size() >= MaxReceiverConnections) {
            ++m_counters.refusedConnections;
            s->abort();
            s->deleteLater();
            continue;
        }
        ++m_counters.connects;
        m_clients.insert(s, DmzRecordParser{});
        qCInfo(lcDmz, "sender connected from %s", qUtf8Printable(s->peerAddress().toString()));
        // The lambdas hold a raw socket pointer; both handlers look it up in m_clients first, so
        // removed sockets are ignored.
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
    // The parser's counters add up over the whole connection, so only this feed's difference is
    // added: 10 skipped before and 14 after adds 4.
    const DmzRecordParser::Counters before = parser.counters();
    const QList<DmzRecord> records = parser.feed(socket->readAll());
    m_counters.skippedBytes += parser.counters().skippedBytes - before.skippedBytes;
    m_counters.overlongDropped += parser.counters().overlongDropped - before.overlongDropped;
    for (const DmzRecord& r : records) {
        ++m_counters.records;
        TFind_Val found;
        m_rt.FindVariableValue(r.name, found);
        // Only names that resolve to a table index are set; the rest are counted as unknown.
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
    // The bytes of a record still open at disconnect count as skipped.
    m_counters.skippedBytes += quint64(it->pending());
    m_clients.erase(it);
    socket->deleteLater();
    ++m_counters.disconnects;
    qCInfo(lcDmz, "sender disconnected");
    // Once the receiver has stopped listening, a disconnect leaves the values as they are.
    if (!isReceiving())
        return;
    // The link is lost: no value of this side can be trusted any more.
    VariableTable& vars = m_rt.vars();
    // Every table entry is marked Missing, not only Dmz-slot ones, even if other senders are still
    // connected.
    for (int i = 1; i <= vars.count(); ++i)
        vars.at(i).ValueStr = ValueText::Missing;
}

} // namespace kvx::dmz
