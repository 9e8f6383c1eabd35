/*
 * Runs Modbus master polling from the main thread: each start numbers the registers, spreads the
 * devices over polling threads (one per serial port, one per Modbus TCP device) and opens the TCP
 * links. Polling threads hand group results to postResult, which passes them through m_calls to
 * drainResults and applyGroupResult; these update m_values and m_indent and emit
 * boundVariableValue for bound variables. A write is checked by queueRefusal, followed by ticket,
 * deadline and register in followWrite, then either offered straight to its device's slot in
 * m_shared or queued for moveQueuedWrite. Its outcome returns through finishWrite and
 * resolveWrite, which calls the issuer's callback once. m_generation, raised at every start, lets
 * results, outcomes and GSM states from an earlier run be recognised.
 */
#include "ModbusMasterHub.h"
#include "ValueTexts.h"

#include "ExchangeTrace.h"
#include "FailureWords.h"
#include "OprosDevice.h"
#include "SerialLine.h"
#include "platform/MonotonicClock.h"
#include "platform/Formats.h"
#include "platform/WriteValue.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <cstring>

using namespace kvx::modbusmaster;

namespace {
// Set by each constructor and cleared only by the destructor of that same hub, so instance() gives
// the most recently built hub still alive.
ModbusMasterHub* g_hub = nullptr;
// How long a non-blocking TCP connect may take before startConnect's timer fails it with
// ETIMEDOUT.
constexpr int ConnectTimeoutMs = 3000;

// Registers the result and outcome types with Qt's meta-type system so they can travel in queued
// signals; the function-local static in the constructor makes this happen once per process.
struct MetaTypes {
    MetaTypes()
    {
        qRegisterMetaType<ModbusGroupResult>();
        qRegisterMetaType<ModbusWriteOutcome>();
    }
};
} // namespace

ModbusMasterHub::ModbusMasterHub(QObject* parent) : QObject(parent)
{
    static MetaTypes registered;
    g_hub = this;
    // These arrays are indexed by running number 1..ModbusMaxRunningNo; index 0 stays unused,
    // which is why runningNumber can use 0 for "none".
    m_indent.resize(ModbusMaxRunningNo + 1);
    m_valueParam.resize(ModbusMaxRunningNo + 1);
    m_values.fill(0.0, ModbusMaxRunningNo + 1);
    for (int k = 0; k < 5000; ++k)
        m_indent[k].status = 5;
    m_numbering.map.resize(ModbusMaxRunningNo + 1);
    // Queued writes are offered to their devices every 70 ms.
    m_bufferTimer.setInterval(70);
    // It runs while writes wait in the queue, and stands still otherwise.
    m_bufferTimer.setParent(this);
    m_bufferTimer.setObjectName(QStringLiteral("ModbusWriteQueueTimer"));
    connect(&m_bufferTimer, &QTimer::timeout, this, &ModbusMasterHub::moveQueuedWrite);
    m_expiryTimer.setSingleShot(true);
    m_expiryTimer.setParent(this);
    connect(&m_expiryTimer, &QTimer::timeout, this, &ModbusMasterHub::expireWrites);
    // A polling thread calls this when it empties a device's slot; posting to m_calls keeps the
    // queue, which has no lock, off that thread.
    m_shared.slotFreed = [this] {
        m_calls->post([this] { moveQueuedWrite(); });
    };
}

ModbusMasterHub::~ModbusMasterHub()
{
    // Stopping first joins the threads and resolves the writes they held while all members still
    // exist.
    StopModbusPolling();
    // Whoever waits for an outcome goes with the program.
    m_unfinished.clear();
    m_unfinishedPerRegister.clear();
    m_deadlines.clear();
    // The lambda captures this, so it must not outlive the hub.
    m_shared.slotFreed = nullptr;
    if (g_hub == this)
        g_hub = nullptr;
}

ModbusMasterHub* ModbusMasterHub::instance() { return g_hub; }

void ModbusMasterHub::message(const QString& text) { emit pollingMessage(text); }

void ModbusMasterHub::NumberModbusRegisters() { m_numbering = ::NumberModbusRegisters(); }

// Linear search over the numbering map; 0 when no entry matches the device, register and kind.
int ModbusMasterHub::runningNumber(int deviceIndex, int registerNo, int regType) const
{
    for (int k = 0; k < m_numbering.map.size(); ++k) {
        const ModbusRegisterMapEntry& e = m_numbering.map[k];
        if (e.deviceIndex == deviceIndex && e.registerNo == registerNo && e.regType == regType)
            return k;
    }
    return 0;
}

// Thread numbers are 1-based; out of range gives null.
const TOpros_device* ModbusMasterHub::thread(int n) const
{
    return (n >= 1 && n <= m_threads.size()) ? m_threads[n - 1] : nullptr;
}

TMasterSocketSlot ModbusMasterHub::tcpSlotStatus(int k) const
{
    // Link numbers are 1-based; out of range gives a default-built status.
    return (k >= 1 && k <= m_links.size()) ? m_links[k - 1]->status() : TMasterSocketSlot{};
}

void ModbusMasterHub::setPollingSwitch(bool on) { m_shared.pollingOn.store(on); }

void ModbusMasterHub::TogglePolling()
{
    // Acts on the switch value as it already stands.
    if (pollingSwitch())
        StartModbusPolling();
    else
        StopModbusPolling();
}

void ModbusMasterHub::StartModbusPolling()
{
    // A second start restarts polling from scratch, so writes of the earlier run are resolved as
    // not sent.
    if (m_running)
        StopModbusPolling();
    m_shared.pollingOn.store(true);
    m_shared.stopRequested.store(false);
    m_queue.clear();
    m_queuedPerDevice.clear();
    m_shared.clearSlot();
    // Everything the old threads still post carries the old generation and is then ignored or
    // resolved apart.
    ++m_generation;

    NumberModbusRegisters();
    // A device that cannot be polled is left out; the others are polled.
    QStringList refusedNames, refusals;
    for (int i = 0; i < m_numbering.refusedDevices.size(); ++i) {
        const int d = m_numbering.refusedDevices[i];
        refusedNames << ModbusDevices[qBound(0, d, ModbusMaxDevices)].name;
        // refusals is matched to refusedDevices by index; value(i) gives an empty text when there
        // are fewer texts than devices.
        refusals << m_numbering.refusals.value(i);
    }
    const int count = qBound(0, ModbusDeviceCount, ModbusMaxDevices);
    // A 1-based snapshot of the device table for this run; deviceIndex lets each copy be found
    // again from results and writes.
    m_polled = QVector<TModBus_dev>(count + 1);
    for (int i = 1; i <= count; ++i) {
        m_polled[i] = ModbusDevices[i];
        m_polled[i].deviceIndex = i;
    }

    // Distribute the devices: serial devices on one port share a thread,
    // every Modbus TCP device has its own.
    QVector<TOpros_device::Config> plans;
    for (int i = 1; i <= count; ++i) {
        const TModBus_dev& dev = m_polled[i];
        // deviceNo 0 marks a device the numbering left without running numbers; its refusal was
        // already gathered above.
        if (dev.deviceNo == 0)
            continue; // left without running numbers
        int join = -1;
        // A serial device joins the plan of its port. At most one such plan exists, since a new
        // serial plan is made only when none matched. Example: devices 1 on COM1, 2 on TCP, 3 on
        // COM1 give plans [COM1: 1, 3] and [TCP: 2], with thread numbers 1 and 2.
        if (!dev.isTcp()) {
            for (int t = 0; t < plans.size(); ++t)
                if (!plans[t].tcp && plans[t].portName == dev.port)
                    join = t;
        }
        if (join < 0) {
            if (plans.size() >= ModbusMaxThreads) {
                refusedNames << dev.name;
                refusals << QStringLiteral("Устройство \"%1\" не опрашивается: не более %2 потоков опроса (портов и устройств Modbus TCP)")
                                .arg(dev.name).arg(ModbusMaxThreads);
                continue;
            }
            TOpros_device::Config c;
            c.threadNo = int(plans.size()) + 1;
            c.generation = m_generation;
            c.portName = dev.port;
            c.tcp = dev.isTcp();
            // Slot 0 of devices and phones stays empty so that a plan's devices are 1-based, as
            // the loops from d = 1 expect.
            c.devices.resize(1);
            c.phones.resize(1);
            c.repeatCount = RepeatCount;
            c.timeoutMs = MbTimeout;
            c.tcpReplyTimeoutMs = m_tcpReplyTimeoutMs;
            c.trace = ModbusTraceExchange;
            // A TCP plan whose device has no IP address gets no link.
            if (c.tcp && !dev.ipAddress.trimmed().isEmpty()) {
                if (m_links.size() >= ModbusMaxTcpClients) {
                    refusedNames << dev.name;
                    refusals << QStringLiteral("Устройство \"%1\" не опрашивается: не более %2 устройств Modbus TCP")
                                    .arg(dev.name).arg(ModbusMaxTcpClients);
                    continue;
                }
                const int k = int(m_links.size()) + 1;
                auto link = std::make_shared<ModbusTcpLink>(k, dev.ipAddress.trimmed(), dev.tcpPort);
                // Both callbacks post their work through m_calls, so connectSlot and slotBroken
                // never run in the caller's own context.
                link->setConnectRequester([this, k] {
                    m_calls->post([this, k] { connectSlot(k); });
                });
                link->setBrokenNotifier([this, k] {
                    m_calls->post([this, k] { slotBroken(k); });
                });
                m_links.push_back(link);
                c.link = link;
            }
            plans.push_back(std::move(c));
            join = int(plans.size()) - 1;
        }
        plans[join].devices.push_back(dev);
        plans[join].phones.push_back(Nomer_telef[i]);
    }

    // Writes are taken only for devices that a thread serves.
    m_served.clear();
    for (const auto& p : plans)
        for (int d = 1; d < p.devices.size(); ++d)
            m_served.insert(p.devices[d].deviceIndex);

    m_replyWaitMs.clear();
    for (auto& c : plans) {
        if (!c.tcp) {
            c.gsmIndex = FindGsmModemForPort(c.portName, c.threadNo);
            if (c.gsmIndex != 0)
                c.gsm = GSMmodems[c.gsmIndex];
        }
        // A write's outcome is due within the device's time-out times the
        // tries of a write. Behind a GSM modem the call is set up first, for
        // as long as it takes: no such bound there.
        for (int d = 1; d < c.devices.size(); ++d) {
            const TModBus_dev& dev = c.devices[d];
            int wait = 0;
            if (c.tcp)
                wait = c.tcpReplyTimeoutMs;
            else if (c.gsmIndex == 0)
                wait = computeSerialTimeouts(dev.baudRate, c.timeoutMs).readTotalConstant;
            m_replyWaitMs.insert(dev.deviceIndex, qMax(0, wait));
        }
        TOpros_device::Sinks sinks;
        // postResult runs in the polling thread and blocks it until the main thread has applied
        // the result.
        sinks.groupResult = [this](const ModbusGroupResult& r) { postResult(r); };
        // The generation is captured at start so an outcome arriving after a restart is resolved
        // for its issuer without touching this run's state.
        sinks.writeDone = [this, generation = m_generation](const ModbusWriteOutcome& o) {
            m_calls->post([this, o, generation] {
                if (generation == m_generation) {
                    finishWrite(o);
                } else {
                    // Polling stopped while the write was on the wire: its
                    // issuer still learns what the device said.
                    resolveWrite(o.ticket, writeResultOf(o, ModbusDevices[qBound(0, o.deviceIndex, ModbusMaxDevices)].name));
                }
            });
        };
        sinks.message = [this](const QString& text) {
            m_calls->post([this, text] { message(text); });
        };
        const int generation = m_generation;
        // Copies the modem's reported state into the global modem table only for the current run
        // and a valid modem index.
        sinks.gsmStatus = [this, generation](int index, const TGSMmodem& m) {
            m_calls->post([this, index, m, generation] {
                if (generation != m_generation || index < 1 || index > GsmMaxModems)
                    return;
                TGSMmodem& g = GSMmodems[index];
                g.lastRequest = m.lastRequest;
                g.message = m.message;
                g.lastAnswer = m.lastAnswer;
                g.connected = m.connected;
                g.packetNumber = m.packetNumber;
                g.lastReplyTime = m.lastReplyTime;
                g.initString = m.initString;
                g.dialTime = m.dialTime;
                g.answeredOk = m.answeredOk;
                emit gsmModemChanged(index);
            });
        };
        // The thread owns its configuration and sinks; m_shared is the state all threads share
        // with the hub.
        auto* t = new TOpros_device(std::move(c), &m_shared, std::move(sinks));
        m_threads.push_back(t);
    }
    // Connects are begun before the threads start, so a TCP thread finds its link already
    // connecting.
    for (int k = 1; k <= m_links.size(); ++k)
        connectSlot(k);
    for (TOpros_device* t : std::as_const(m_threads))
        t->start(QThread::LowPriority);
    m_running = true;
    m_refusedNames = QSet<QString>(refusedNames.cbegin(), refusedNames.cend());
    // Each refusal is logged, then all of them go out once in devicesRefused before
    // pollingStarted.
    for (const QString& text : std::as_const(refusals))
        message(text);
    if (!refusals.isEmpty())
        emit devicesRefused(refusedNames, refusals);
    emit pollingStarted();
}

void ModbusMasterHub::StopModbusPolling()
{
    // Counts the queued writes plus those still held for the threads, for the message below.
    const int dropped = int(m_queue.size()) + m_shared.pendingCount();
    QVector<ModbusWriteRequest> notSent = m_queue;
    m_queue.clear();
    m_queuedPerDevice.clear();
    // Setting stopRequested also ends the wait in postResult; without it a thread blocked there
    // could never finish, and wait() would block the main thread, which alone can drain results.
    m_shared.stopRequested.store(true);
    // Wakes each link so a thread blocked on it sees the stop request.
    for (const auto& link : std::as_const(m_links))
        link->wake();
    for (TOpros_device* t : std::as_const(m_threads)) {
        t->requestInterruption();
        t->wait();
        delete t;
    }
    m_threads.clear();
    // Connect notifiers and timers are deleted here directly; their maps are emptied so a late
    // finish finds nothing.
    for (auto it = m_connecting.begin(); it != m_connecting.end(); ++it)
        delete it.value();
    m_connecting.clear();
    for (auto it = m_connectTimers.begin(); it != m_connectTimers.end(); ++it)
        delete it.value();
    m_connectTimers.clear();
    for (const auto& link : std::as_const(m_links))
        link->closeSocket();
    m_links.clear();
    // Writes that no thread took are not kept for a later start. A write a
    // thread had taken still reports what the device said.
    notSent += m_shared.dropWritesNotFor({});
    m_shared.clearSlot();
    m_served.clear();
    m_refusedNames.clear();
    const bool was = m_running;
    m_running = false;
    // The message goes out only when polling actually ran and something was dropped.
    if (was && dropped > 0)
        message(QStringLiteral("Опрос остановлен, не выполнено записей: %1").arg(dropped));
    for (const ModbusWriteRequest& w : std::as_const(notSent))
        resolveWrite(w.ticket, WriteResult::notSent(QStringLiteral("опрос остановлен до отправки записи")));
    // pollingStopped is emitted only when polling was running, so a stop before any start stays
    // silent.
    if (was)
        emit pollingStopped();
}

// ---- TCP client slots (main thread) -----------------------------------------

void ModbusMasterHub::connectSlot(int k)
{
    // Skips a link already connecting or connected; a broken one is cleaned up first so it can
    // connect again.
    if (k < 1 || k > m_links.size())
        return;
    const auto& link = m_links[k - 1];
    const auto st = link->state();
    if (st == ModbusTcpLink::State::Connecting || st == ModbusTcpLink::State::Connected)
        return;
    if (st == ModbusTcpLink::State::Broken)
        slotBroken(k);
    QHostAddress addr;
    // A literal address connects at once; any other host text goes through an asynchronous lookup.
    if (addr.setAddress(link->host())) {
        startConnect(k, addr.toString());
        return;
    }
    // The lookup may finish after a stop or restart replaced the link at number k; comparing the
    // locked pointer with the current one drops such late answers.
    std::weak_ptr<ModbusTcpLink> weak = link;
    QHostInfo::lookupHost(link->host(), this, [this, k, weak](const QHostInfo& info) {
        auto l = weak.lock();
        if (!l || k > m_links.size() || m_links[k - 1] != l)
            return;
        l->setLookedUp();
        QString address;
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol || address.isEmpty())
                address = a.toString();
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                break;
        }
        if (address.isEmpty()) {
            // A name that resolves to no address fails the connect as unreachable.
            l->failConnect(EHOSTUNREACH);
            return;
        }
        startConnect(k, address);
    });
}

void ModbusMasterHub::startConnect(int k, const QString& address)
{
    const auto link = m_links[k - 1];
    QString error;
    const int fd = link->beginConnect(address, &error);
    // A negative descriptor means beginConnect already failed; a link already Connected needs no
    // waiting.
    if (fd < 0)
        return;
    if (link->state() == ModbusTcpLink::State::Connected)
        return;
    // Write readiness of the socket marks the end of the non-blocking connect; the timer bounds
    // how long that may take.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Write);
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    m_connecting.insert(k, notifier);
    m_connectTimers.insert(k, timer);
    // Whichever of notifier and timer fires first takes both out of the maps and disposes of them;
    // the size check drops a finish after the links were cleared.
    auto finish = [this, k](bool timedOut) {
        QSocketNotifier* n = m_connecting.take(k);
        QTimer* t = m_connectTimers.take(k);
        if (n) {
            n->setEnabled(false);
            n->deleteLater();
        }
        if (t) {
            t->stop();
            t->deleteLater();
        }
        if (k > m_links.size())
            return;
        if (timedOut)
            m_links[k - 1]->failConnect(ETIMEDOUT);
        else
            m_links[k - 1]->finishConnect();
    };
    connect(notifier, &QSocketNotifier::activated, this, [finish] { finish(false); });
    connect(timer, &QTimer::timeout, this, [finish] { finish(true); });
    timer->start(ConnectTimeoutMs);
}

void ModbusMasterHub::slotBroken(int k)
{
    if (k < 1 || k > m_links.size())
        return;
    // Drops any connect in progress for this link; the socket is closed only when the link reports
    // Broken.
    if (QSocketNotifier* n = m_connecting.take(k)) {
        n->setEnabled(false);
        n->deleteLater();
    }
    if (QTimer* t = m_connectTimers.take(k)) {
        t->stop();
        t->deleteLater();
    }
    if (m_links[k - 1]->state() == ModbusTcpLink::State::Broken)
        m_links[k - 1]->closeSocket();
}

// ---- results ----------------------------------------------------------------

void ModbusMasterHub::postResult(const ModbusGroupResult& r)
{
    // Each result gets a serial number. Only one drain is posted at a time: a result pushed before
    // drainResults swaps the inbox is in that batch; one pushed after sees m_drainPosted false and
    // posts a new drain.
    bool post = false;
    quint64 mine = 0;
    {
        std::lock_guard lock(m_inboxMutex);
        m_inbox.push_back(r);
        mine = ++m_postedCount;
        if (!m_drainPosted)
            post = m_drainPosted = true;
    }
    if (post)
        m_calls->post([this] { drainResults(); });
    // The thread waits until its own result is applied, rechecking stop and interruption every 20
    // ms, so a thread never runs ahead of what the variables show.
    QThread* self = QThread::currentThread();
    std::unique_lock lock(m_inboxMutex);
    while (m_appliedCount < mine && !m_shared.stopRequested.load() && !self->isInterruptionRequested())
        m_applied.wait_for(lock, std::chrono::milliseconds(20));
}

void ModbusMasterHub::drainResults()
{
    QVector<ModbusGroupResult> batch;
    quint64 taken = 0;
    {
        std::lock_guard lock(m_inboxMutex);
        batch.swap(m_inbox);
        // taken is the count at the moment of the swap, so every waiter numbered up to it is
        // released once the batch is applied; qMax keeps the applied count from going back.
        taken = m_postedCount;
        m_drainPosted = false;
    }
    for (const ModbusGroupResult& r : std::as_const(batch))
        applyGroupResult(r);
    {
        std::lock_guard lock(m_inboxMutex);
        m_appliedCount = qMax(m_appliedCount, taken);
    }
    m_applied.notify_all();
}

void ModbusMasterHub::applyGroupResult(const ModbusGroupResult& r)
{
    // Results of an earlier run or naming no device of this one are dropped.
    if (r.generation != m_generation || r.deviceIndex < 1 || r.deviceIndex >= m_polled.size())
        return;
    const TModBus_dev& dev = m_polled[r.deviceIndex];
    if (r.group < 1 || r.group > ModbusMaxGroups)
        return;
    const TREG_MB& grp = dev.groups[r.group];
    const int n = dev.deviceNo;
    if (n <= 0 || n > ModbusMaxRunningNo)
        return;
    // The device's own running number holds its link flag: 1.0 when the link is lost, 0.0 when it
    // answered.
    m_values[n] = r.linkLost ? 1.0 : 0.0;
    m_indent[n].status = 0;
    // The device did not answer at all, repeats included: nothing it showed
    // before is current any more. Every value of it goes bad now, together
    // with its link flag, not group by group as each request fails in turn.
    if (r.error && r.linkLost)
        markDeviceSilent(r.deviceIndex, r.group);
    // firstNo 0 marks a group without running numbers.
    if (grp.firstNo > 0) {
        // Only registers that received a value are set. Example: firstNo 10, lastNo 14 and three
        // values update 10, 11 and 12 only.
        const int len = qMin(grp.lastNo - grp.firstNo + 1, int(r.values.size()));
        for (int i = 0; i < len; ++i) {
            const int k = grp.firstNo + i;
            if (k > ModbusMaxRunningNo)
                break;
            // Read before a write of this register was answered: the written
            // value stands until the device has taken it or refused it.
            if (m_unfinishedPerRegister.contains(k))
                continue;
            const double v = r.values[i];
            // A register that holds no number (a FLOAT32 NaN) is a failed
            // reading of its own; the group's other registers stay good.
            const bool bad = r.bad(i);
            m_indent[k].status = bad ? 1 : 0;
            const TIndent& id = m_indent[k];
            // Type 5 readings are reduced to 0 or 1.
            if (grp.regType == 5) {
                m_values[k] = v == 0.0 ? 0.0 : 1.0;
                if (id.varIndex > 0)
                    emit boundVariableValue(id.varIndex, id.name,
                                            bad ? ValueText::Bad : (v == 0.0 ? QStringLiteral("0") : QStringLiteral("1")));
            } else {
                m_values[k] = v;
                if (id.varIndex > 0)
                    emit boundVariableValue(id.varIndex, id.name, bad ? ValueText::Bad : kvx::FloatToStr(v));
            }
        }
    }
    // The variable bound to the device's own number (its "Alarm") gets the link state as "1" or
    // "0".
    if (m_indent[n].varIndex > 0)
        emit boundVariableValue(m_indent[n].varIndex, m_indent[n].name,
                                r.linkLost ? QStringLiteral("1") : QStringLiteral("0"));
    emit groupApplied(r);
}

// Marks every register of every other group of the device bad and shows the bad value text in
// their bound variables.
void ModbusMasterHub::markDeviceSilent(int deviceIndex, int except)
{
    const TModBus_dev& dev = m_polled[deviceIndex];
    const int groups = qBound(0, dev.groupCount, ModbusMaxGroups);
    for (int g = 1; g <= groups; ++g) {
        const TREG_MB& grp = dev.groups[g];
        if (g == except || grp.firstNo <= 0)
            continue;
        for (int k = grp.firstNo; k <= grp.lastNo && k <= ModbusMaxRunningNo; ++k) {
            TIndent& id = m_indent[k];
            id.status = 1;
            if (id.varIndex > 0)
                emit boundVariableValue(id.varIndex, id.name, ValueText::Bad);
        }
    }
}

// ---- writes -----------------------------------------------------------------

QString ModbusMasterHub::queueRefusal(int k, const QString& valueText, ModbusWriteRequest* request) const
{
    // Checks run in order: the running number belongs to a device register, the value text gives a
    // number, polling is running and switched on, the device is served. The request is filled only
    // when all pass.
    if (k <= 0 || k > ModbusMaxRunningNo || k >= m_numbering.map.size() || m_numbering.map[k].deviceIndex == 0)
        return QStringLiteral("Запись — не выполнена: номер %1 не принадлежит регистру устройства").arg(k);
    const ModbusRegisterMapEntry& e = m_numbering.map[k];
    // The run's snapshot is preferred for the name; the global table covers devices beyond it.
    const QString device = (e.deviceIndex < m_polled.size()) ? m_polled[e.deviceIndex].name
                                                            : ModbusDevices[qBound(0, e.deviceIndex, ModbusMaxDevices)].name;
    const std::optional<double> value = kvx::deviceWriteValue(valueText);
    if (!value)
        return kvx::deviceWriteRefusal(QStringLiteral("устройство \"%1\" (регистр %2)").arg(device).arg(e.registerNo),
                                       valueText);
    const double x = *value;
    // Held writes would go out unexpectedly when polling starts later.
    if (!m_running || !m_shared.pollingOn.load())
        return QStringLiteral("Запись в устройство \"%1\" (регистр %2) — не выполнена: опрос не запущен")
            .arg(device)
            .arg(e.registerNo);
    if (!m_served.contains(e.deviceIndex))
        return QStringLiteral("Запись в устройство \"%1\" (регистр %2) — не выполнена: устройство не опрашивается")
            .arg(device)
            .arg(e.registerNo);
    ModbusWriteRequest& w = *request;
    w.deviceIndex = e.deviceIndex;
    w.regKind = e.regType;
    w.registerNo = e.registerNo;
    w.groupIndex = e.groupIndex;
    w.dataType = e.dataType;
    w.value = x;
    w.runningNo = k;
    // The value is also kept as a 32-bit float split into two 16-bit halves. Example: 1.0 has bits
    // 0x3F800000, giving floatHi 0x3F80 and floatLo 0x0000.
    const float f = float(x);
    quint32 bits;
    std::memcpy(&bits, &f, 4);
    w.floatLo = quint16(bits & 0xFFFF);
    w.floatHi = quint16(bits >> 16);
    return QString();
}

// Adds the check of the built request itself; its text is rewritten to name the device and
// register, keeping only what follows its colon.
QString ModbusMasterHub::writeRefusal(int k, const QString& valueText) const
{
    ModbusWriteRequest w;
    const QString why = queueRefusal(k, valueText, &w);
    if (!why.isEmpty())
        return why;
    const QString sent = kvx::modbusmaster::writeRefusal(w);
    if (sent.isEmpty())
        return sent;
    const QString device = w.deviceIndex < m_polled.size() ? m_polled[w.deviceIndex].name : QString();
    return QStringLiteral("Запись в устройство \"%1\" (регистр %2) — не выполнена: %3")
        .arg(device)
        .arg(w.registerNo)
        .arg(kvx::afterColon(sent));
}

bool ModbusMasterHub::QueueModbusWrite(int k, const QString& valueText, QString* refusal, WriteDone done)
{
    // Every refusal is said twice: in the Modbus window's list and to the caller.
    auto refuse = [&](const QString& text) {
        message(text);
        if (refusal)
            *refusal = text;
        return false;
    };
    ModbusWriteRequest w;
    if (const QString why = queueRefusal(k, valueText, &w); !why.isEmpty())
        return refuse(why);
    const QString device = w.deviceIndex < m_polled.size() ? m_polled[w.deviceIndex].name
                                                           : ModbusDevices[qBound(0, w.deviceIndex, ModbusMaxDevices)].name;
    // Tickets only grow, so each write of the hub's life has its own.
    w.ticket = ++m_lastTicket;
    w.replyWaitMs = m_replyWaitMs.value(w.deviceIndex);
    // Example: a reply wait of 1000 ms and 3 attempts give a deadline 3000 ms after the write was
    // given.
    if (w.replyWaitMs > 0)
        w.deadlineMs = SteadyClock().nowMs() + qint64(w.replyWaitMs) * ModbusWriteAttempts;
    // A device's writes go out in the order they were given: straight into
    // its slot only when none of its writes is waiting in the queue.
    if (m_queuedPerDevice.value(w.deviceIndex) == 0) {
        // Followed before it is offered: a polling thread may take it at once.
        followWrite(w, std::move(done));
        if (m_shared.offerWrite(w))
            return true;
        done = unfollowWrite(w.ticket);
    }
    // On a full queue the callback is dropped without a call; the false return and the refusal
    // text report the write.
    if (m_queue.size() >= ModbusWriteQueueCapacity) {
        return refuse(QStringLiteral("Очередь записи Modbus заполнена (%1), запись в устройство \"%2\" (регистр %3) отброшена")
                          .arg(ModbusWriteQueueCapacity).arg(device).arg(w.registerNo));
    }
    followWrite(w, std::move(done));
    m_queue.push_back(w);
    if (!m_bufferTimer.isActive())
        m_bufferTimer.start();
    ++m_queuedPerDevice[w.deviceIndex];
    return true;
}

// Runs the single-shot timer to the earliest deadline, clamped between 0 and 24 hours; m_deadlines
// is ordered by deadline.
void ModbusMasterHub::armExpiry()
{
    if (m_deadlines.isEmpty()) {
        m_expiryTimer.stop();
        return;
    }
    const qint64 next = m_deadlines.firstKey();
    m_expiryTimer.start(int(qBound<qint64>(qint64(0), next - SteadyClock().nowMs(), qint64(24) * 3600 * 1000)));
}

void ModbusMasterHub::expireWrites()
{
    const qint64 now = SteadyClock().nowMs();
    // From here on the outcome of a due write that a polling thread took is
    // that thread's: it sends no try past the deadline.
    QVector<quint64> due;
    // Takes every due ticket out of the deadline map, earliest first.
    while (!m_deadlines.isEmpty() && m_deadlines.firstKey() <= now) {
        due << m_deadlines.first();
        m_deadlines.erase(m_deadlines.begin());
    }
    bool freed = false;
    for (const quint64 ticket : std::as_const(due)) {
        const auto it = m_unfinished.constFind(ticket);
        if (it == m_unfinished.constEnd())
            continue;
        const ModbusWriteRequest w = it->request;
        // Still waiting in the queue or in its device's slot: it is taken
        // back, so it never reaches the device after it was reported not sent.
        bool withdrawn = false;
        for (int i = 0; i < m_queue.size(); ++i) {
            if (m_queue[i].ticket == ticket) {
                dequeueAt(i);
                withdrawn = true;
                break;
            }
        }
        if (!withdrawn && m_shared.withdrawWrite(w.deviceIndex, ticket))
            withdrawn = freed = true;
        if (!withdrawn)
            continue;
        ModbusWriteOutcome o;
        o.deviceIndex = w.deviceIndex;
        o.registerNo = w.registerNo;
        o.runningNo = w.runningNo;
        o.value = w.value;
        // Function 5 for coils (kind 0), 16 for every other kind, as writtenThing expects.
        o.function = w.regKind == 0 ? 5 : 16;
        o.kind = WriteResult::Kind::NotSent;
        o.text = QStringLiteral("срок записи истёк до её отправки");
        o.ticket = ticket;
        finishWrite(o);
    }
    // Taking a write back from a slot frees it, so the queue can move on at once.
    if (freed)
        moveQueuedWrite();
    // Rearmed for the next deadline, or stopped when none is left.
    armExpiry();
}

// Offers at most one write per device per pass. Example: queue [d1 w1, d1 w2, d2 w3] offers w1 and
// w3; w2 waits behind w1, and w1 stays in the queue if d1's slot is busy. The pass ends early once
// every served device was seen.
void ModbusMasterHub::moveQueuedWrite()
{
    if (m_queue.isEmpty())
        m_bufferTimer.stop();
    if (!m_shared.pollingOn.load() || m_queue.isEmpty())
        return;
    // Oldest first for every device: two writes to one register leave the
    // newer value in the device. Each device's first waiting write goes into
    // its slot when that is free; a busy device holds back only its own.
    QSet<int> seen;
    for (int i = 0; i < m_queue.size();) {
        const int d = m_queue[i].deviceIndex;
        if (seen.contains(d)) {
            ++i;
            continue;
        }
        seen.insert(d);
        if (m_shared.offerWrite(m_queue[i]))
            dequeueAt(i);
        else
            ++i;
        if (seen.size() >= m_served.size())
            break;
    }
    if (m_queue.isEmpty())
        m_bufferTimer.stop();
}

// Keeps m_queuedPerDevice equal to each device's queued writes; a device with none has no entry,
// as QueueModbusWrite's direct offer expects.
void ModbusMasterHub::dequeueAt(int i)
{
    const int d = m_queue[i].deviceIndex;
    m_queue.removeAt(i);
    if (--m_queuedPerDevice[d] <= 0)
        m_queuedPerDevice.remove(d);
}

void ModbusMasterHub::finishWrite(const ModbusWriteOutcome& given)
{
    ModbusWriteOutcome o = given;
    // A write that never went out while its own device answered nothing
    // (its link flag lost, or the read or write it waited behind unanswered
    // so far):
    // the operator learns why it could not be sent.
    if (o.kind == WriteResult::Kind::NotSent && o.deviceIndex > 0 && o.deviceIndex < m_polled.size()) {
        const int n = m_polled[o.deviceIndex].deviceNo;
        if ((n > 0 && n < m_values.size() && m_values[n] == 1.0) || m_shared.lastUnanswered(o.deviceIndex))
            o.text = QStringLiteral("устройство не отвечает; ") + o.text;
    }
    const int k = o.runningNo;
    // A write the device took leaves the held value as the register's current value.
    if (o.ok() && k > 0 && k < m_values.size() && k < m_numbering.map.size())
        m_values[k] = o.held;
    const QString device = (o.deviceIndex > 0 && o.deviceIndex < m_polled.size()) ? m_polled[o.deviceIndex].name : QString();
    const WriteResult result = writeResultOf(o, device);
    // A failed write is logged by its kind; a taken one is not logged here.
    if (!result.taken()) {
        const QString what = QStringLiteral("устройство \"%1\", %2 %3, значение %4")
                                 .arg(device, writtenThing(o))
                                 .arg(o.registerNo)
                                 .arg(kvx::FloatToStr(o.value));
        const QString why = o.text.isEmpty() ? QStringLiteral("запись не выполнена") : kvx::afterColon(o.text);
        switch (result.kind) {
        case WriteResult::Kind::Unknown:
            message(QStringLiteral("Запись: результат неизвестен: %1: %2").arg(what, why));
            break;
        case WriteResult::Kind::NotSent:
            message(QStringLiteral("Запись не отправлена: %1: %2").arg(what, why));
            break;
        default:
            message(QStringLiteral("Запись не выполнена: %1: %2").arg(what, why));
            break;
        }
    }
    // writeDone is emitted before the issuer's callback runs.
    emit writeDone(o);
    resolveWrite(o.ticket, result);
}

// A taken write gives the held value as text; any other names the device, coil or register and the
// reason after its colon.
WriteResult ModbusMasterHub::writeResultOf(const ModbusWriteOutcome& o, const QString& device)
{
    if (o.ok())
        return WriteResult::ok(kvx::FloatToStr(o.held));
    const QString why = QStringLiteral("устройство \"%1\", %2 %3: %4")
                            .arg(device, writtenThing(o))
                            .arg(o.registerNo)
                            .arg(o.text.isEmpty() ? QStringLiteral("запись не выполнена") : kvx::afterColon(o.text));
    return WriteResult::notTaken(o.kind, why);
}

QString ModbusMasterHub::writtenThing(const ModbusWriteOutcome& o)
{
    return o.function == 5 ? QStringLiteral("катушка") : QStringLiteral("регистр");
}

// The per-register count makes applyGroupResult skip polled values of a register while any write
// to it is unfinished.
void ModbusMasterHub::followWrite(const ModbusWriteRequest& w, WriteDone done)
{
    m_unfinished.insert(w.ticket, UnfinishedWrite{w, std::move(done)});
    if (w.deadlineMs > 0) {
        m_deadlines.insert(w.deadlineMs, w.ticket);
        // The timer is rearmed only when idle or when the new deadline is now the earliest.
        if (!m_expiryTimer.isActive() || m_deadlines.firstKey() == w.deadlineMs)
            armExpiry();
    }
    ++m_unfinishedPerRegister[w.runningNo];
}

// Undoes everything followWrite recorded and hands back the callback; an unknown ticket gives an
// empty one.
ModbusMasterHub::WriteDone ModbusMasterHub::unfollowWrite(quint64 ticket)
{
    const auto it = m_unfinished.find(ticket);
    if (it == m_unfinished.end())
        return {};
    UnfinishedWrite u = std::move(it.value());
    m_unfinished.erase(it);
    if (u.request.deadlineMs > 0)
        m_deadlines.remove(u.request.deadlineMs, ticket);
    if (--m_unfinishedPerRegister[u.request.runningNo] <= 0)
        m_unfinishedPerRegister.remove(u.request.runningNo);
    return std::move(u.done);
}

void ModbusMasterHub::resolveWrite(quint64 ticket, const WriteResult& result)
{
    // Unfollowing first removes the ticket, so each callback runs at most once and unknown tickets
    // are ignored.
    if (const WriteDone done = unfollowWrite(ticket))
        done(result);
}
