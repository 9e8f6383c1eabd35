/*
 * Runs an IEC 60870-5-104 station for the runtime. StartIecServer builds the signal and tag lists
 * from the slave settings, configures the TIecPUServ link server, opens the listening socket and
 * links variables to tags; StopIecServer takes these down in reverse. Each incoming TCP connection
 * is attached to the server and counted in a client row, one row per peer address. While the
 * station runs, the command timer services the links and sends changed data, and the show timer
 * flags changed tags for every connection and writes received commands to variables, confirming
 * each command only when the write's outcome arrives.
 */
#include "iec104/station/IecStation.h"

#include "core/ChangePipeline.h"
#include "core/EventJournal.h"
#include "core/Runtime.h"
#include "core/ValueNumbers.h"
#include "iec104/MessBuff.h"
#include "platform/Dialogs.h"
#include "platform/Formats.h"
#include "platform/ValueTexts.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// Fallbacks for out-of-range settings: 2404 is the IEC 60870-5-104 port, and k and w are the
// protocol's limits on unacknowledged sent and received I-frames.
constexpr int kDefaultPort = 2404;
constexpr int kDefaultK = 12;
constexpr int kDefaultW = 8;

QString quoted(const QString& s)
{
    return QStringLiteral("\"") + s + QStringLiteral("\"");
}

} // namespace

// Only the listener and the two timers are created here; nothing listens or ticks until
// StartIecServer. The newConnection handler drains every pending socket, because one signal may
// stand for several queued connections.
IecStation::IecStation(Runtime& rt, QObject* parent)
    : QObject(parent), m_rt(rt), m_tagOutput(rt), m_clients(kClientRows)
{
    m_listener = new QTcpServer(this);
    connect(m_listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_listener->nextPendingConnection())
            clientConnect(s);
    });
    m_timerCommand = new QTimer(this);
    m_timerCommand->setInterval(kTimerCommandMs);
    connect(m_timerCommand, &QTimer::timeout, this, &IecStation::TimerCommandTimer);
    m_timerShow = new QTimer(this);
    m_timerShow->setInterval(kTimerShowMs);
    connect(m_timerShow, &QTimer::timeout, this, &IecStation::TimerShowTimer);
}

IecStation::~IecStation()
{
    if (m_running)
        StopIecServer();
}

// Empty text is dropped. Every notice is first posted to the message buffer as an error; then
// ShowNotice, when set, replaces the default box shown from the event loop.
void IecStation::notice(const QString& text)
{
    if (text.isEmpty())
        return;
    PostIecMessage(kMsgError, text);
    if (ShowNotice) {
        ShowNotice(text);
        return;
    }
    kvx::warnFromEventLoop(text, QString(), this);
}

void IecStation::StartIecServer()
{
    ChangePipeline& pipe = m_rt.pipeline();
    // Starting twice, or with IEC 104 disabled in the pipeline, does nothing.
    if (!pipe.UseIec104 || m_running)
        return;
    CreateMessBuff(1000);
    const ModbusSlaveSettings& ss = m_rt.SlaveSettings;
    const int ca = ss.MbSlaveAddress;
    // The common address must lie in 1..65534. Values such as 0, negatives or 0xFFFF stop the
    // start with a notice before any tag is built or any socket is opened.
    if (ca <= 0 || ca >= 0xFFFF) {
        notice(QStringLiteral("Станция МЭК 60870-5-104 не запущена: общий адрес ASDU (адрес Modbus Slave) равен %1. "
                              "Задайте адрес от 1 до 65534.")
                   .arg(ca));
        return;
    }
    pipe.SlaveUnitAddress = ca;

    // Discrete inputs carry their command address; registers are passed with 0 in that place.
    QList<TArmSourceRow> inputs, registers;
    for (const TMBConnections& r : ss.Inputs)
        inputs.append({r.Name, r.Address, r.CommandAddress});
    for (const TMBConnections& r : ss.Registers)
        registers.append({r.Name, r.Address, 0});
    StationBuildReport report;
    BuildTagList(m_signals, m_tags, ca, inputs, registers, &report);

    // For example, a port of 80 or 70000 becomes 2404, and a k or w below 2 becomes 12 or 8.
    const int port = ss.Iec104Port < 500 || ss.Iec104Port > 65535 ? kDefaultPort : ss.Iec104Port;
    const int k = ss.Iec104K < 2 ? kDefaultK : ss.Iec104K;
    const int w = ss.Iec104W < 2 ? kDefaultW : ss.Iec104W;
    // The parameters are rebuilt on each start, so AdjustLinkParams always sees the defaults. The
    // server object is created on the first start and kept across stops; later starts only
    // reconfigure it with the new parameters and lists.
    FillLinkParams(m_params, 104, QStringLiteral("127.0.0.1"), port, k, w);
    if (AdjustLinkParams)
        AdjustLinkParams(m_params);
    if (!m_server)
        m_server = std::make_unique<TIecPUServ>(m_params);
    m_server->Configure(m_params, &m_signals, &m_tags, ca);

    m_tagOutput.setTags(&m_tags);
    m_running = true;
    // The timers and the listener start before the variables are linked. The initial values that
    // linkVariables sets flag their tags as changed, and the next show tick passes them on to the
    // connections.
    m_timerShow->start();
    m_timerCommand->start();
    SetIecListening(true);
    linkVariables(ca);
    m_rt.IecObjectsCreated = true;
    // Build problems are reported last, once the station is up, so a report never prevents the
    // start.
    if (!report.empty())
        notice(report.message());
}

// Every variable served as a discrete input or a holding register gets the
// tag of its address (of the same kind) and its current value.
void IecStation::linkVariables(int ca)
{
    VariableTable& vars = m_rt.vars();
    // Variable numbers start at 1, hence count()+1 slots, with slot 0 left null. Every linked tag
    // gets the same start time.
    m_tagOfVar.assign(size_t(vars.count() + 1), nullptr);
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 1; i <= vars.count(); ++i) {
        Tx2& v = vars.at(i);
        if (v.SlaveTable != 1 && v.SlaveTable != 4)
            continue;
        TTagSignal* tag = nullptr;
        // A variable is skipped, and its slot stays null, when no tag has its slave address under
        // this common address.
        if (m_tags.FindByAddress(ca, v.SlaveAddress, tag) < 0 || !tag)
            continue;
        const TArmRec* sig = signalOf(tag);
        // Table 1 must meet a single-point signal and table 4 a measured one; a mismatched kind
        // leaves the variable unlinked.
        if (!sig || sig->kind != (v.SlaveTable == 1 ? kArmSinglePoint : kArmMeasured))
            continue;
        // Marking the quality as set before the first value makes Quality() report the octet
        // instead of 255.
        tag->setQualitySet(true);
        // The value as a change of it gives it, by the one answer of
        // whether it is known.
        const ValueKnowledge k = valueknown::judge(v, v.ValueStr);
        // The quality starts as invalid; the IecTagOutput helpers replace it, together with the
        // state or the number, according to what is known of the value.
        quint8 q = kQualIV;
        if (v.SlaveTable == 1) {
            int state = 0;
            IecTagOutput::singlePoint(v, k, state, q);
            tag->SetSinglePoint(state, q, now);
        } else {
            double number = 0;
            IecTagOutput::measured(v, k, number, q);
            tag->SetFloatValue(q, number, now);
        }
        // After this, the tag output routes later changes of variable i straight into this tag.
        m_tagOutput.link(i, v.SlaveAddress, tag);
        m_tagOfVar[size_t(i)] = tag;
    }
}

void IecStation::StopIecServer()
{
    if (!m_running)
        return;
    // Steps run in reverse of the start. The timers stop first, so no tick walks lists that are
    // being cleared. The server is unconfigured before m_tags and m_signals are emptied, and the
    // tag output and variable links are dropped, so nothing still points into the cleared lists.
    m_timerShow->stop();
    m_timerCommand->stop();
    SetIecListening(false);
    if (m_server)
        m_server->Unconfigure();
    m_tagOutput.setTags(nullptr);
    m_tagOfVar.clear();
    m_tags.Clear();
    m_signals.Clear();
    m_running = false;
}

void IecStation::SetIecListening(bool on)
{
    if (on) {
        // The button text is posted on each call, even when the listener is already open.
        PostIecMessage(kMsgError, QStringLiteral("нажато ") + quoted(QStringLiteral("Включить прослушивание")),
                       QDateTime::currentDateTime());
        if (m_listener->isListening())
            return;
        // In tests, port 0 lets the system choose a port, which listeningPort then reports.
        const quint16 port = ListenOnAnyFreePort ? 0 : quint16(m_params.EffectivePort());
        const QHostAddress address = ListenOnLoopbackOnly ? QHostAddress(QHostAddress::LocalHost)
                                                          : QHostAddress(QHostAddress::Any);
        if (!m_listener->listen(address, port))
            notice(QStringLiteral("Станция МЭК 60870-5-104: порт %1 не открыт (%2)")
                       .arg(port)
                       .arg(m_listener->errorString()));
    } else {
        PostIecMessage(kMsgError, QStringLiteral("нажато ") + quoted(QStringLiteral("Отключить прослушивание")),
                       QDateTime::currentDateTime());
        // Turning off closes every connection through the server before the listener is closed.
        if (m_server)
            m_server->StopAll();
        m_listener->close();
    }
}

quint16 IecStation::listeningPort() const
{
    // Returns 0 while not listening.
    return m_listener->isListening() ? m_listener->serverPort() : 0;
}

// Returns the first in-use row with this peer address, or -1.
int IecStation::FindClientRow(const QString& address) const
{
    for (int i = 0; i < m_clients.size(); ++i)
        if (m_clients[i].inUse && m_clients[i].address == address)
            return i;
    return -1;
}

// Takes the first free slot and resets it to defaults; returns -1 when all kClientRows slots are
// in use. A row is highlighted only when it is also active, e.g. active false with highlight true
// gives no highlight.
int IecStation::AddClientRow(const QString& name, const QString& address, bool active, bool highlight)
{
    for (int i = 0; i < m_clients.size(); ++i) {
        TArmClient& c = m_clients[i];
        if (c.inUse)
            continue;
        c = TArmClient();
        c.inUse = true;
        c.name = name;
        c.address = address;
        c.active = active;
        c.highlighted = active && highlight;
        emit clientRowsChanged();
        return i;
    }
    return -1;
}

void IecStation::clientLed(int row, bool on)
{
    // Rows out of range, including -1 from a full table, are ignored.
    if (row < 0 || row >= m_clients.size())
        return;
    TArmClient& c = m_clients[row];
    // The signal is emitted only when a flag actually changes, so repeated reads that keep the LED
    // lit do not refresh the panel.
    if (c.ledOn == on && c.ledBright == on)
        return;
    c.ledOn = on;
    c.ledBright = on;
    emit clientRowsChanged();
}

void IecStation::clientConnect(QTcpSocket* socket)
{
    const QString address = socket->peerAddress().toString();
    // Connections that arrive while stopped are dropped at once.
    if (!m_running || !m_server) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Every connection from one address shares a row. A new address gets a row with a random name;
    // when the panel is full, row stays -1 and is passed to Attach as it is.
    int row = FindClientRow(address);
    if (row < 0)
        row = AddClientRow(QStringLiteral("Name") + QString::number(QRandomGenerator::global()->bounded(500)),
                           address, true, false);
    const int j = m_server->Attach(socket, row);
    if (j < 0) {
        // All connections are busy: the control centre is told at once.
        ++m_counters.connectionsRefused;
        // A row made only for this refused connection, with no other connections on it, is freed
        // again.
        if (row >= 0 && m_clients[row].connections == 0) {
            m_clients[row] = TArmClient();
            emit clientRowsChanged();
        }
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (row >= 0)
        ++m_clients[row].connections;
    // The socket's row is remembered here, so the disconnect handler can find it.
    m_rowOfSocket.insert(socket, row);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { clientRead(socket); });
    // Queued: the link may close its socket from inside its own handling.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { clientDisconnect(socket); },
            Qt::QueuedConnection);
    // Data that arrived before readyRead was connected would otherwise wait for the next arrival.
    if (socket->bytesAvailable() > 0)
        clientRead(socket);
}

void IecStation::clientRead(QTcpSocket* socket)
{
    if (!m_server)
        return;
    // OnRead reports the client row of the socket, and each read lights that row's LED.
    const int row = m_server->OnRead(socket);
    clientLed(row, true);
}

void IecStation::clientDisconnect(QTcpSocket* socket)
{
    // The server forgets the socket first. A socket missing from m_rowOfSocket gives row -1 and
    // touches no row.
    if (m_server)
        m_server->Detach(socket);
    // The row is counted by socket: a stop may have rebuilt the connections
    // before the disconnection arrives.
    const int row = m_rowOfSocket.contains(socket) ? m_rowOfSocket.take(socket) : -1;
    if (row >= 0 && row < m_clients.size()) {
        TArmClient& c = m_clients[row];
        clientLed(row, false);
        // The row is reset only when its last connection closes; two connections from one address
        // keep the row after the first one closes.
        if (--c.connections <= 0) {
            c = TArmClient();
            emit clientRowsChanged();
        }
    }
    socket->deleteLater();
}

void IecStation::TimerCommandTimer()
{
    // Both steps need the server and run only between start and stop.
    if (!m_running || !m_server)
        return;
    m_server->ServiceAll();
    m_server->SendChanged();
}

void IecStation::TimerShowTimer()
{
    if (!m_running || !m_server)
        return;
    FlagChangedTags();
    ExecuteReceivedCommands();
}

void IecStation::FlagChangedTags()
{
    if (!m_server)
        return;
    TTagSignal* t = nullptr;
    // NextChanged clears each flag as it returns the tag, so each changed tag is handed to the
    // server once per tick, and a tag that changes again is flagged again later.
    while (m_tags.NextChanged(t))
        m_server->FlagForAll(t->signalIndex());
}

void IecStation::ExecuteReceivedCommands()
{
    if (!m_server)
        return;
    TServerTU::Entry e;
    // The whole command queue is drained on each tick. An entry without a signal is refused at
    // once.
    while (m_server->commands().TakeFirst(e)) {
        if (!e.signal) {
            ++m_counters.commandsFailed;
            m_server->ConfirmExecuted(e, false);
            continue;
        }
        // The control centre's confirmation follows the outcome at the
        // device: positive (ActCon, then ActTerm) only once the device took
        // the write, negative (ActCon) when it was refused, failed, never
        // sent or never answered; the journal line says which. The control
        // centre learns the real state from the next spontaneous change.
        const QString name = e.signal->name;
        const QString value = e.state ? QStringLiteral("1") : QStringLiteral("0");
        QPointer<IecStation> self(this);
        QPointer<Runtime> rt(&m_rt);
        // The QPointer guards cover a write that answers after the station or the runtime is gone;
        // that outcome is then dropped without counting or confirmation.
        auto confirm = [self, rt, e, name, value](const WriteResult& r) {
            if (!self || !rt)
                return;
            const bool ok = r.taken();
            ++(ok ? self->m_counters.commandsWritten : self->m_counters.commandsFailed);
            // Taken or not, the line names the command in the same words
            // ("Команда Отключить", "Команда Отключить — не выполнена: ...").
            if (!ok)
                rt->ReportRefusedWrite(name, rt->vars().indexOf(name), value,
                                       r.sentence(switchCommandText(value), QStringLiteral("не выполнена")));
            else if (rt->vars().indexOf(name) == 0)
                LogSwitchCommand(*rt, name, value); // a drawn element: its switching has no value line
            // The confirmation to the control centre comes last, after the journal line.
            if (self->m_server)
                self->m_server->ConfirmExecuted(e, ok);
        };
        // A drawn element whose state nobody knows now (never read, or its
        // line silent) is commanded by no one, as the operator's click on it
        // is refused: nothing goes out, and the centre and the journal both
        // hear that it was not done.
        if (m_rt.vars().indexOf(name) == 0) {
            TFind_Val found;
            m_rt.FindVariableValue(name, found);
            // Both a missing variable index and the Bad value text are required before refusing,
            // so a drawn element with a known state is still written.
            if (found.VarIndex == 0 && found.ValueText == ValueText::Bad) {
                confirm(WriteResult::refused(QStringLiteral("состояние «%1» неизвестно, команда не отправлена").arg(name)));
                continue;
            }
        }
        // The outcome comes back through confirm, possibly later. The loop does not wait, so
        // several commands can be in flight at once.
        m_rt.WriteVariableByName(name, value, confirm);
    }
}

void IecStation::N1041Click()
{
    QString text;
    if (!kvx::dialogs().inputQuery(QStringLiteral("Введите байт"), QStringLiteral("байт"), text))
        return;
    // A text that is not a number gives the default 0, and only the low octet is kept, e.g. 384
    // becomes 128 (0x80, the invalid bit).
    const quint8 quality = quint8(kvx::StrToIntDef(text.trimmed(), 0) & 0xFF);
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < m_tags.Count(); ++i) {
        TTagSignal* t = m_tags.Item(i);
        int state = 0;
        quint8 q = 0;
        QDateTime moment;
        double number = 0;
        t->GetValue(state, q, moment, number);
        // Each tag keeps its state or number and gets the new quality with the current time. Tags
        // whose signal is not a single point, including those without a signal, are rewritten as
        // float values.
        const TArmRec* sig = signalOf(t);
        if (sig && sig->kind == kArmSinglePoint)
            t->SetSinglePoint(state, quality, now);
        else
            t->SetFloatValue(quality, number, now);
    }
}

TTagSignal* IecStation::tagOf(int varIndex) const
{
    // Returns null for negative or too-large indexes, for slot 0, for unlinked variables, and for
    // every index once the station has stopped.
    return varIndex >= 0 && varIndex < int(m_tagOfVar.size()) ? m_tagOfVar[size_t(varIndex)] : nullptr;
}

const TArmRec* IecStation::signalOf(const TTagSignal* tag) const
{
    return tag ? m_signals.Item(tag->signalIndex()) : nullptr;
}

// Groups are keyed by object key in the order first seen. The map stores numbers from 1, so
// FindGroupIndex's 0 means not found. Keys beyond kGroupCapacity are refused, and the notice names
// the first 20; e.g. 25 refused keys show 20 names followed by " и ещё 5".
void IecStation::BuildGroupList()
{
    m_groups.clear();
    m_groupByKey.clear();
    QStringList refused;
    const VariableTable& vars = m_rt.vars();
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        if (v.Obj_Eng_Name.isEmpty() || m_groupByKey.contains(v.Obj_Eng_Name))
            continue;
        if (m_groups.size() >= kGroupCapacity) {
            if (!refused.contains(v.Obj_Eng_Name))
                refused << v.Obj_Eng_Name;
            continue;
        }
        TNames_PS g;
        g.key = v.Obj_Eng_Name;
        g.name = v.Obj_Rus_Name.isEmpty() ? v.Obj_Eng_Name : v.Obj_Rus_Name;
        m_groupByKey.insert(g.key, int(m_groups.size()) + 1);
        m_groups.append(g);
    }
    if (!refused.isEmpty())
        notice(QStringLiteral("Групп больше %1, не вошли в таблицу подстановки: %2")
                   .arg(kGroupCapacity)
                   .arg(refused.mid(0, 20).join(QStringLiteral(", "))
                        + (refused.size() > 20 ? QStringLiteral(" и ещё %1").arg(refused.size() - 20) : QString())));
}

int IecStation::FindGroupIndex(const QString& key) const
{
    return m_groupByKey.value(key, 0);
}

int IecStation::FindVariableIndex(const QString& name) const
{
    return m_rt.vars().indexOf(name);
}

void IecStation::SetGroupValueBlock(const QString& key, bool on, double value)
{
    VariableTable& vars = m_rt.vars();
    for (int i = 1; i <= vars.count(); ++i) {
        Tx2& v = vars.at(i);
        // The change applies to every variable with this key. Turning the block off keeps the old
        // substitute value.
        if (v.Obj_Eng_Name != key)
            continue;
        v.ValueBlocked = on ? 1 : 0;
        if (on)
            v.SubstValue = value;
    }
}

void IecStation::SetGroupQualityBlock(const QString& key, quint8 quality, bool on)
{
    VariableTable& vars = m_rt.vars();
    for (int i = 1; i <= vars.count(); ++i) {
        Tx2& v = vars.at(i);
        if (v.Obj_Eng_Name != key)
            continue;
        // Turning on goes through SetVariableQuality, so linked tags are updated and queued.
        // Turning off only clears the flag and leaves the tag's quality as it is.
        if (on)
            SetVariableQuality(i, quality);
        else
            v.QualityBlocked = 0;
    }
}

void IecStation::SetVariableQuality(int varIndex, quint8 quality)
{
    // Invalid indexes are ignored.
    if (!m_rt.vars().validIndex(varIndex))
        return;
    Tx2& v = m_rt.vars().at(varIndex);
    v.QualityBlocked = 1;
    v.SubstQuality = quality;
    if (TTagSignal* t = tagOf(varIndex)) {
        // The substitution is an event of its own: it goes out with its own
        // time, not with that of the value's last change.
        t->setQualitySet(true);
        t->value().quality = quality;
        t->value().time = QDateTime::currentDateTime();
        // Passing "not equal" flags the tag even when the quality has not changed, so the next
        // show tick queues it for every connection.
        t->NoteChange(false);
    }
}
