/*
 * Links the runtime's OPC variables to OPC servers, takes their values in and writes to them.
 * OpcConnect rebuilds the 1-based item table from the variable table, gives each item a live
 * server entry, then connects each server through transport(), adds a group and the items, and
 * registers a stream advise, a data callback or both. Values arrive through onStream and
 * onDataCallback and go to the runtime by SetVariableFromSource. OpcReadSync polls every item,
 * picks a server that gave no good read and probes it on a background thread; if the probe
 * succeeds, RestartOpc queues a full disconnect and reconnect. A generation counter marks
 * callbacks from an earlier connection so that their data is counted in m_dropped rather than
 * applied. OpcWriteThrough sends OPC writes to the client and passes writes of other types to the
 * next writer.
 */
#include "OpcClient.h"
#include "platform/WriteValue.h"

#include <Formats.h>
#include <Runtime.h>
#include <ValueTexts.h>

#include <QMetaObject>

using namespace kvx::opc;

OpcClient::OpcClient(Runtime& runtime, QObject* parent) : QObject(parent), m_rt(runtime)
{
    // Items and servers are indexed from 1. Slot 0 is never filled, so an item's Server, which is
    // always assigned 1 or more, can index m_servers directly.
    m_items.resize(ItemSlots + 1);
    m_servers.resize(1);
}

OpcClient::~OpcClient()
{
    // m_running is cleared first so that a RestartOpc still queued returns at once. The wait then
    // blocks until any probe thread has returned.
    m_running = false;
    stopConnectThread();
}

void OpcClient::writeLog(const QString& line)
{
    if (log)
        log(line);
}

QString OpcClient::timeText() const
{
    // The time as the status bar shows it; a long locale format would add
    // the time zone's name.
    return clock().time().toString(QStringLiteral("HH:mm:ss"));
}

void OpcClient::setRunning(bool running)
{
    m_running = running;
}

void OpcClient::clearReadFlags()
{
    for (int m = 1; m <= m_itemCount; ++m)
        m_items[size_t(m)].ReadWell = false;
    for (size_t s = 1; s < m_servers.size(); ++s)
        m_servers[s].someReadWell = false;
}

void OpcClient::OpcConnect()
{
    // Bumping the generation makes the lambdas registered by an earlier connect count their late
    // data as dropped instead of applying it to items that have been renumbered.
    ++m_generation;
    m_itemCount = 0;
    m_servers.clear();
    m_servers.resize(1);
    VariableTable& vars = m_rt.vars();
    for (int i = 1; i <= vars.count(); ++i) {
        Tx2& v = vars.at(i);
        if (v.slot != VarType::Opc)
            continue;
        // Variables beyond ItemSlots get no item: the scan stops rather than skipping them.
        if (m_itemCount >= ItemSlots)
            break;
        const int m = ++m_itemCount;
        OPCtype& it = m_items[size_t(m)];
        // The slot is reset so that no handle or flag from a previous connect survives.
        it = OPCtype();
        it.Name = v.Perem;
        it.Active = true;
        it.ItemID = v.TopicName;
        it.Index = i;
        // m is also the client handle passed to addItem, which servers hand back as clientHandle
        // in callbacks and streams.
        v.OpcItemIndex = m;
        // The configured connection named by the variable's device text.
        int h = 0;
        // If several configured connections share the ObjectName, the last one wins.
        for (int c = 1; c <= m_rt.OpcServerCount && c <= OpcServerSlots; ++c)
            if (m_rt.OpcServers[size_t(c)].ObjectName == v.AppName)
                h = c;
        int server = 0;
        // Variables share a live server when their device text and path match its prog id and
        // computer, or when the device text equals its ObjectName. For example, two variables with
        // the same AppName and Path produce one entry and one connection.
        for (size_t s = 1; s < m_servers.size(); ++s) {
            const OPCservertype& c = m_servers[s].conf;
            if ((c.Servername_B == v.AppName && c.Comp_Name == v.Path) || c.ObjectName == v.AppName)
                server = int(s);
        }
        // A new entry copies the named configuration when there is one. Otherwise it is built from
        // the variable's texts and the global update rate, and an interval of 0 or less becomes
        // 500.
        if (server == 0) {
            OpcLiveServer live;
            if (h != 0) {
                live.conf = m_rt.OpcServers[size_t(h)];
            } else {
                live.conf.Servername_B = v.AppName;
                live.conf.Comp_Name = v.Path;
                live.conf.Interv_OPC = m_rt.OPCUpdateRate;
            }
            if (live.conf.Interv_OPC <= 0)
                live.conf.Interv_OPC = 500;
            m_servers.push_back(std::move(live));
            server = int(m_servers.size()) - 1;
        }
        it.Server = server;
    }

    for (size_t s = 1; s < m_servers.size(); ++s)
        m_servers[s].connected = false;
    if (!m_securityDone) {
        // The flag is set before the call, so security is tried once per client even if it fails.
        m_securityDone = true;
        if (!transport().initializeSecurity())
            writeLog(QStringLiteral("Failed to initialize DCOM security ") + timeText());
    }

    for (size_t s = 1; s < m_servers.size(); ++s) {
        OpcLiveServer& sv = m_servers[s];
        QString reason;
        // reason is only logged when the connection fails and it is not empty.
        sv.server = transport().connect(sv.conf.Servername_B, sv.conf.Comp_Name, &reason);
        sv.connected = sv.server != nullptr;
        const QString& progId = sv.conf.Servername_B;
        if (sv.conf.Comp_Name.isEmpty()) {
            writeLog(sv.connected ? QStringLiteral("Connected to OPC server   ") + progId + QStringLiteral("  ") + timeText()
                                  : QStringLiteral("Unable to connect to OPC server") + progId + QStringLiteral("  ")
                                        + timeText());
        } else {
            writeLog(sv.connected ? QStringLiteral("Connected to remote OPC server   ") + progId
                                        + QStringLiteral(". CompName: ") + sv.conf.Comp_Name + QStringLiteral("  ")
                                        + timeText()
                                  : QStringLiteral("Unable to connect to remote OPC server  ") + progId
                                        + QStringLiteral(". CompName: ") + sv.conf.Comp_Name);
        }
        if (!sv.connected && !reason.isEmpty())
            writeLog(QStringLiteral("  ") + reason);
    }

    for (size_t s = 1; s < m_servers.size(); ++s) {
        OpcLiveServer& sv = m_servers[s];
        if (!sv.connected)
            continue;
        // Each connected server gets one active group at its own update rate. groupHandle is
        // filled for the later item, advise and removal calls.
        sv.groupAdded = sv.server->addGroup(QStringLiteral("MyGroup"), true, sv.conf.Interv_OPC, sv.groupHandle);
        writeLog(sv.groupAdded ? QStringLiteral("Added group to server    ") + sv.conf.Servername_B + QLatin1Char(' ')
                                     + timeText()
                               : QStringLiteral("Unable to add group to server ") + timeText());
    }

    for (int m = 1; m <= m_itemCount; ++m) {
        OPCtype& it = m_items[size_t(m)];
        OpcLiveServer& sv = m_servers[size_t(it.Server)];
        if (!sv.groupAdded)
            continue;
        const bool ok = sv.server->addItem(sv.groupHandle, it.ItemID, quint32(m), it.ServerHandle, it.CanonicalType);
        // A zero ServerHandle marks the item as not added. Reads, writes and writeObstacle test
        // for it and skip the item.
        if (!ok)
            it.ServerHandle = 0;
        writeLog(ok ? QStringLiteral("Added item to group: ") + it.ItemID + QLatin1Char(' ') + timeText()
                    : QStringLiteral("Unable to add item  to group ") + it.ItemID + QLatin1Char(' ') + timeText());
    }

    // Each lambda keeps the generation of this connect. After OpcDisconnect or another OpcConnect,
    // m_generation differs and the data is dropped.
    const quint32 generation = m_generation;
    // The stream advise and the data callback are chosen separately by the runtime's flags. With
    // both set, a server may deliver each value twice.
    if (m_rt.AdviceCallback) {
        for (size_t s = 1; s < m_servers.size(); ++s) {
            OpcLiveServer& sv = m_servers[s];
            if (!sv.groupAdded)
                continue;
            const int index = int(s);
            sv.adviseSink = sv.server->adviseStream(
                sv.groupHandle, opcstream::kFormatDataTime,
                [this, index, generation](const QString& format, const QByteArray& stream) {
                    if (generation == m_generation)
                        onStream(index, format, stream);
                    else
                        ++m_dropped;
                },
                sv.cookie);
            writeLog(sv.adviseSink ? QStringLiteral("IDataObject advise callback established (OK) ")
                                         + sv.conf.Servername_B + QLatin1Char(' ') + timeText()
                                   : QStringLiteral("Failed to set up IDataObject advise callback ")
                                         + sv.conf.Servername_B + QLatin1Char(' ') + timeText());
        }
    }
    if (m_rt.DataCallback) {
        for (size_t s = 1; s < m_servers.size(); ++s) {
            OpcLiveServer& sv = m_servers[s];
            if (!sv.groupAdded)
                continue;
            const int index = int(s);
            sv.dataCallback = sv.server->adviseDataCallback(
                sv.groupHandle,
                [this, index, generation](quint32 group, const QList<CallbackItem>& items) {
                    if (generation == m_generation)
                        onDataCallback(index, group, items);
                    else
                        ++m_dropped;
                },
                sv.cookie);
            writeLog(sv.dataCallback
                         ? QStringLiteral("IConnectionPointContainer data callback established ") + timeText()
                         : QStringLiteral("Failed to set up IConnectionPointContainer advise callback ") + timeText());
        }
    }
}

void OpcClient::OpcDisconnect()
{
    for (size_t s = 1; s < m_servers.size(); ++s) {
        OpcLiveServer& sv = m_servers[s];
        if (!sv.server)
            continue;
        // A group is only removed if it was added. A server whose connection failed has no server
        // object and is skipped without a log line.
        const bool ok = sv.groupAdded && sv.server->removeGroup(sv.groupHandle);
        writeLog(ok ? QStringLiteral("Removed group") : QStringLiteral("Unable to remove group"));
    }
    if (m_rt.DataCallback) {
        for (size_t s = 1; s < m_servers.size(); ++s) {
            OpcLiveServer& sv = m_servers[s];
            if (!sv.server)
                continue;
            const bool ok = sv.dataCallback && sv.server->unadviseDataCallback(sv.groupHandle, sv.cookie);
            writeLog(ok ? QStringLiteral("Removed group ReadOPCOnCallback") : QStringLiteral("Unable to remove group"));
            sv.dataCallback = false;
        }
    }
    // Callbacks still on their way belong to a connection that is gone.
    ++m_generation;
    // With groupAdded cleared, OpcReadSync, OpcWriteSync and writeObstacle treat every item as
    // unavailable until the next OpcConnect.
    for (size_t s = 1; s < m_servers.size(); ++s)
        m_servers[s].groupAdded = false;
}

QString OpcClient::valueText(const QVariant& v)
{
    // Floating values go through FloatToStr, and booleans become "True"/"False" to match what
    // OpcWriteSync accepts. Everything else uses QVariant's own text.
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return kvx::FloatToStr(v.toDouble());
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return v.toString();
    }
}

void OpcClient::setVariable(const OPCtype& it, const QString& text)
{
    m_rt.SetVariableFromSource(it.Name, it.Index, text);
}

void OpcClient::onDataCallback(int server, quint32 group, const QList<CallbackItem>& items)
{
    Q_UNUSED(server);
    Q_UNUSED(group);
    // Data arriving while the client is stopped is discarded without counting it as dropped.
    if (!m_running)
        return;
    for (const CallbackItem& c : items) {
        // Handles outside 1..m_itemCount cannot be an item of this connection and are counted as
        // dropped.
        if (c.clientHandle < 1 || int(c.clientHandle) > m_itemCount) {
            ++m_dropped;
            continue;
        }
        const OPCtype& it = m_items[size_t(c.clientHandle)];
        const QString stamp = clock().time().toString(QStringLiteral("hh:mm:ss.zzz"));
        // Here only a quality of exactly 0xC0 counts as good. onStream and OpcReadSync test the
        // good bits through a mask instead.
        if (c.quality == 0xC0) {
            QString text = valueText(c.value);
            // A text with "E-" after its first character, such as "3.2E-5", is set as "0". The
            // search starts at 1, so a text beginning with "E-" is kept.
            if (text.indexOf(QLatin1String("E-"), 1) >= 1)
                text = QStringLiteral("0");
            if (m_rt.RashirenLog)
                writeLog(stamp + QStringLiteral(" New callback for item ") + it.Name + QStringLiteral("   N ")
                         + QString::number(it.Index) + QStringLiteral(" received, value:  ") + text);
            setVariable(it, text);
        } else {
            if (m_rt.RashirenLog)
                writeLog(stamp + QStringLiteral(" Callback received for item ") + QString::number(c.clientHandle)
                         + QStringLiteral("N ") + QString::number(it.Index)
                         + QStringLiteral(" , but quality not good.") + QStringLiteral(" NewValue: ")
                         + valueText(c.value));
            // A bad-quality value is not passed on; the variable gets the Bad text instead.
            setVariable(it, ValueText::Bad);
        }
    }
}

void OpcClient::onStream(int server, const QString& format, const QByteArray& stream)
{
    Q_UNUSED(server);
    if (!m_running)
        return;
    // withTime selects the layout that parse expects. Streams in any other format are ignored
    // without being counted.
    const bool withTime = format == opcstream::kFormatDataTime;
    if (!withTime && format != opcstream::kFormatData)
        return;
    opcstream::Group g;
    if (!opcstream::parse(stream, withTime, g)) {
        ++m_dropped;
        return;
    }
    // A negative group status discards the whole stream without counting it as dropped.
    if (g.status < 0)
        return;
    const QString stamp = clock().time().toString(QStringLiteral("hh:mm:ss.zzz"));
    for (const opcstream::Item& c : g.items) {
        if (c.clientHandle < 1 || int(c.clientHandle) > m_itemCount) {
            ++m_dropped;
            continue;
        }
        const OPCtype& it = m_items[size_t(c.clientHandle)];
        if ((c.quality & kQualityGoodMask) == kQualityGoodMask) {
            // String items are taken verbatim. Only other types go through valueText and the
            // exponent check below.
            QString text = c.isString ? c.value.toString() : valueText(c.value);
            if (text.indexOf(QLatin1String("E-"), 1) >= 1)
                text = QStringLiteral("0");
            setVariable(it, text);
            if (m_rt.RashirenLog)
                writeLog(stamp + QStringLiteral(" New value for item ") + it.Name + QString::number(c.clientHandle)
                         + QStringLiteral(" advised:  ") + text
                         + (withTime ? QStringLiteral(" (with timestamp)") : QString()));
        } else {
            if (m_rt.RashirenLog)
                writeLog(stamp + QStringLiteral(" Advise received for item ") + it.Name
                         + QString::number(c.clientHandle) + QStringLiteral(" , but quality not good"));
            setVariable(it, ValueText::Bad);
        }
    }
}

void OpcClient::OpcReadSync()
{
    m_candidateProgId.clear();
    m_candidateComputer.clear();
    writeLog(QStringLiteral("Start Read Synch ") + timeText());
    VariableTable& vars = m_rt.vars();
    for (int m = 1; m <= m_itemCount; ++m) {
        OPCtype& it = m_items[size_t(m)];
        // An item is skipped when its variable index no longer names a variable of the same name,
        // for instance after the table changed since OpcConnect.
        if (!vars.validIndex(it.Index) || vars.at(it.Index).Perem != it.Name)
            continue;
        Tx2& v = vars.at(it.Index);
        OpcLiveServer& sv = m_servers[size_t(it.Server)];
        ItemState st;
        // Short-circuiting means readSync is only called for a connected server with a group and
        // an added item.
        const bool ok = sv.server && sv.groupAdded && it.ServerHandle != 0
            && sv.server->readSync(sv.groupHandle, it.ServerHandle, st);
        if (ok) {
            QString text = valueText(st.value);
            if ((st.quality & kQualityGoodMask) == kQualityGoodMask) {
                if (m_rt.RashirenLog)
                    writeLog(QStringLiteral("value ") + it.Name + QStringLiteral(" read synchronously as ") + text);
                v.OpcQualityGood = 1;
            } else {
                if (m_rt.RashirenLog)
                    writeLog(QStringLiteral("value ") + it.Name
                             + QStringLiteral("  was read synchronously, but quality was not good: ") + text);
                text = ValueText::Bad;
            }
            // ReadWell means the call succeeded even when the quality was bad. Only a failed call
            // marks the server as giving no good read.
            it.QualityGood = true;
            it.ReadWell = true;
            v.ValueStr = text;
        } else {
            writeLog(QStringLiteral("Failed to read value ") + it.Name + QStringLiteral(" synchronously"));
            it.QualityGood = false;
            it.ReadWell = false;
            v.OpcQualityGood = 0;
            v.ValueStr = ValueText::Missing;
        }
    }
    // A server counts as read well if any one of its items was read in this pass.
    for (size_t s = 1; s < m_servers.size(); ++s) {
        bool any = false;
        for (int m = 1; m <= m_itemCount; ++m)
            if (m_items[size_t(m)].Server == int(s) && m_items[size_t(m)].ReadWell)
                any = true;
        m_servers[s].someReadWell = any;
    }
    // The last server with no good read becomes the only candidate probed in this pass.
    for (size_t s = 1; s < m_servers.size(); ++s)
        if (!m_servers[s].someReadWell) {
            m_candidateProgId = m_servers[s].conf.Servername_B;
            m_candidateComputer = m_servers[s].conf.Comp_Name;
        }
    // At most one probe runs at a time, and none is started while the client is stopped.
    if (m_candidateProgId.isEmpty() || connectThreadRunning() || !m_running)
        return;
    // The probe works on its own copy of the candidate.
    const QString progId = m_candidateProgId, computer = m_candidateComputer;
    QPointer<OpcClient> self(this);
    // The thread only calls probe with its own copies. A successful probe queues RestartOpc on the
    // client's thread, and the QPointer checks skip it if the client has been deleted meanwhile.
    QThread* t = QThread::create([self, progId, computer] {
        if (!transport().probe(progId, computer))
            return;
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, progId, computer] {
                if (self)
                    self->RestartOpc(progId, computer);
            }, Qt::QueuedConnection);
    });
    t->setObjectName(QStringLiteral("TOPC_Connect_Thread"));
    // The thread deletes itself when it finishes. connectThreadRunning tests isRunning, so a
    // finished thread never blocks the next probe.
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    m_connectThread = t;
    t->start(QThread::LowPriority);
}

bool OpcClient::connectThreadRunning() const
{
    return m_connectThread && m_connectThread->isRunning();
}

void OpcClient::stopConnectThread()
{
    if (m_connectThread) {
        m_connectThread->wait();
        m_connectThread.clear();
    }
}

void OpcClient::RestartOpc(const QString& progId, const QString& computer)
{
    if (!m_running)
        return; // edit mode began meanwhile
    writeLog(QStringLiteral("Message from Thread: Must_RestartOPC  ") + timeText());
    writeLog(QStringLiteral("Server: ") + progId);
    writeLog(QStringLiteral("CompName: ") + computer);
    // The reconnect rebuilds all items and servers, not only the probed one, and renumbers the
    // item slots.
    OpcDisconnect();
    OpcConnect();
}

bool OpcClient::OpcWriteSync(const QString& name, const QString& value)
{
    double x = 0;
    QVariant v;
    // A numeric text is sent as text for the server to convert. "True" and "False" become
    // booleans, and anything else is refused with a log line.
    if (kvx::TryStrToFloat(value, x))
        v = value;                       // a text variant: the server converts it
    else if (value == QLatin1String("True"))
        v = true;
    else if (value == QLatin1String("False"))
        v = false;
    else {
        writeLog(kvx::FormatDateTime(QStringLiteral("dd.mm.yyyy"), clock())
                 + QStringLiteral(" Item value not written: \"") + value + QStringLiteral("\" is no number"));
        return false;
    }
    bool any = false;
    // Every item with the name is written. The result is true if at least one write succeeded, so
    // a name bound to two servers reports success if either accepts it.
    for (int m = 1; m <= m_itemCount; ++m) {
        const OPCtype& it = m_items[size_t(m)];
        if (it.Name != name)
            continue;
        OpcLiveServer& sv = m_servers[size_t(it.Server)];
        const bool ok = sv.server && sv.groupAdded && it.ServerHandle != 0
            && sv.server->writeSync(sv.groupHandle, it.ServerHandle, v);
        writeLog(kvx::FormatDateTime(QStringLiteral("dd.mm.yyyy"), clock())
                 + (ok ? QStringLiteral(" Item value written synchronously(OK)")
                       : QStringLiteral(" Failed to write item value synchronously")));
        any = any || ok;
    }
    return any;
}

// Returns an empty text as soon as one item of the name is usable. Otherwise it returns a message:
// no connection if the name has items, or no such item if it has none.
QString OpcClient::writeObstacle(const QString& name) const
{
    bool any = false;
    for (int m = 1; m <= m_itemCount; ++m) {
        const OPCtype& it = m_items[size_t(m)];
        if (it.Name != name)
            continue;
        any = true;
        const OpcLiveServer& sv = m_servers[size_t(it.Server)];
        if (sv.server && sv.groupAdded && it.ServerHandle != 0)
            return QString();
    }
    return any ? QStringLiteral("нет связи с OPC-сервером") : QStringLiteral("нет элемента OPC «%1»").arg(name);
}

void OpcClient::ScriptWriteOpc(const QStringList& args)
{
    // Writes need at least three arguments: args[1] is the variable name and args[2] an expression
    // for the evaluator. Control must also be allowed, and an evaluator must be set.
    if (args.size() < 3 || !m_rt.CheckControlAllowed(true) || !evaluate)
        return;
    double value = 0;
    if (!evaluate(args.at(2), value))
        return;
    // The value written is the evaluated number reformatted by FloatToStr, not the expression's
    // text, so OpcWriteSync always receives a numeric text.
    const QString name = args.at(1), text = kvx::FloatToStr(value);
    const int index = m_rt.vars().indexOf(name);
    const QString obstacle = writeObstacle(name);
    WriteResult result = WriteResult::ok();
    if (!obstacle.isEmpty())
        result = WriteResult::failed(QStringLiteral("%1: %2").arg(name, obstacle));
    else if (!OpcWriteSync(name, text))
        result = WriteResult::failed(QStringLiteral("%1: OPC-сервер не записал значение").arg(name));
    m_rt.ReportBackgroundWrite(name, index, text, result);
}

void OpcWriteThrough::WriteToDevice(quint8 type, int index, const QString& name, const QString& value,
                                    WriteDone done)
{
    // Other variable types go down the chain. If there is no next writer, done gets a refusal, so
    // each call reports exactly once.
    if (type != VarType::Opc) {
        if (m_next)
            m_next->WriteToDevice(type, index, name, value, std::move(done));
        else if (done)
            done(WriteResult::refused(QStringLiteral("запись не передана устройству")));
        return;
    }
    // The table's value is not replaced here: it comes back from the server.
    WriteResult result = WriteResult::ok();
    // Checks run in order: the value must pass deviceWriteValue, then an item must be usable, then
    // the server must accept the write. The first failure decides the result.
    if (!kvx::deviceWriteValue(value))
        result = WriteResult::refused(kvx::deviceWriteRefusal(name, value));
    else if (const QString obstacle = m_client.writeObstacle(name); !obstacle.isEmpty())
        result = WriteResult::failed(QStringLiteral("%1: %2").arg(name, obstacle));
    else if (!m_client.OpcWriteSync(name, value))
        result = WriteResult::failed(QStringLiteral("%1: OPC-сервер не записал значение").arg(name));
    if (done)
        done(result);
}

