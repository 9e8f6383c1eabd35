/*
 * Runs on a polling thread and does the wire work of the master. ModbusSharedState holds the
 * one-per-device write slots and the set of unanswered devices, shared with the main thread under
 * one mutex. RtuTransport and TcpTransport each turn a PDU into one exchange on a serial line or a
 * Modbus TCP link. ModbusPoller walks its copied devices, reads each group in chunks with retries,
 * and gives results and write outcomes to its hooks. A pass breaks off as soon as a write for one
 * of its devices waits in a slot, then carries out at most one write, with tries bounded by the
 * request's deadline.
 */
#include "ModbusPoller.h"

#include "ExchangeTrace.h"
#include "FailureWords.h"
#include "platform/MonotonicClock.h"
#include "platform/SerialPortNames.h"

#include <QThread>
#include <cmath>
#include <cstring>
#include <limits>

namespace kvx::modbusmaster {

using namespace kvx::modbus;

// ---------------------------------------------------------------------------
// Shared state

bool ModbusSharedState::offerWrite(const ModbusWriteRequest& w)
{
    // Each device has at most one slot, and device index 0 is never accepted. m_pending mirrors
    // the slot count so writePendingFor can answer "none" without locking.
    std::lock_guard lock(m_mutex);
    if (w.deviceIndex == 0 || m_slots.count(w.deviceIndex))
        return false;
    m_slots[w.deviceIndex] = w;
    m_pending.store(int(m_slots.size()));
    return true;
}

bool ModbusSharedState::slotFreeFor(int deviceIndex) const
{
    std::lock_guard lock(m_mutex);
    return m_slots.count(deviceIndex) == 0;
}

// The first slot in map order that belongs to one of the given devices is taken. slotFreed is
// called after the lock is released and only when a write was taken.
std::optional<ModbusWriteRequest> ModbusSharedState::takeWriteFor(const QSet<int>& devices)
{
    std::optional<ModbusWriteRequest> out;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
            if (devices.contains(it->first)) {
                out = it->second;
                m_slots.erase(it);
                break;
            }
        }
        if (!out)
            return out;
        m_pending.store(int(m_slots.size()));
    }
    if (slotFreed)
        slotFreed();
    return out;
}

bool ModbusSharedState::writePendingFor(const QSet<int>& devices) const
{
    // This read needs no lock. A slot filled just after it is seen at the next check, which comes
    // before the next group.
    if (m_pending.load() == 0)
        return false;
    std::lock_guard lock(m_mutex);
    for (const auto& [device, w] : m_slots)
        if (devices.contains(device))
            return true;
    return false;
}

// The slot is removed only while it still holds that ticket. A write a thread already took, or a
// later write for the same device, is left alone. false means the write is no longer in the slot.
bool ModbusSharedState::withdrawWrite(int deviceIndex, quint64 ticket)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_slots.find(deviceIndex);
    if (it == m_slots.end() || it->second.ticket != ticket)
        return false;
    m_slots.erase(it);
    m_pending.store(int(m_slots.size()));
    return true;
}

// Keeps the set of devices whose last request got no reply, so the main thread can judge a write
// that waits behind another.
void ModbusSharedState::noteAnswered(int deviceIndex, bool answered)
{
    std::lock_guard lock(m_mutex);
    if (answered)
        m_unanswered.remove(deviceIndex);
    else
        m_unanswered.insert(deviceIndex);
}

bool ModbusSharedState::lastUnanswered(int deviceIndex) const
{
    std::lock_guard lock(m_mutex);
    return m_unanswered.contains(deviceIndex);
}

// Empties all slots and the answer state without reporting the dropped writes.
void ModbusSharedState::clearSlot()
{
    std::lock_guard lock(m_mutex);
    m_slots.clear();
    m_unanswered.clear();
    m_pending.store(0);
}

// The writes for devices no thread serves are removed and returned, so the caller can report each
// of them.
QVector<ModbusWriteRequest> ModbusSharedState::dropWritesNotFor(const QSet<int>& served)
{
    QVector<ModbusWriteRequest> out;
    std::lock_guard lock(m_mutex);
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        if (!served.contains(it->first)) {
            out << it->second;
            it = m_slots.erase(it);
        } else {
            ++it;
        }
    }
    m_pending.store(int(m_slots.size()));
    return out;
}

// ---------------------------------------------------------------------------
// RTU transport

RtuTransport::RtuTransport(QString portName, int threadNo, std::function<bool()> stopped)
    : m_portName(std::move(portName)), m_thread(threadNo), m_stopped(std::move(stopped))
{
}

RtuTransport::RtuTransport(ByteLine* line, int threadNo, std::function<bool()> stopped)
    : m_thread(threadNo), m_stopped(std::move(stopped)), m_external(line)
{
}

RtuTransport::~RtuTransport() { close(); }

// A line given from outside takes precedence over the thread's own serial port.
ByteLine* RtuTransport::line()
{
    if (m_external)
        return m_external;
    return m_serial.get();
}

void RtuTransport::close()
{
    if (m_serial)
        m_serial->close();
    // Clearing the applied settings makes the next prepare configure the port again.
    m_applied.clear();
}

// An external line is only checked for being open. The own port is opened on first use and given
// the stop flag so blocking I/O can end. Settings are applied again only when their text differs
// from the last applied; a reopen clears that text. A GSM answer time-out counts only when a modem
// is selected (index not 0), otherwise -1 is passed.
bool RtuTransport::prepare(const TModBus_dev& dev, QString* error)
{
    if (m_external)
        return m_external->isOpen();
    if (!m_serial) {
        m_serial = std::make_unique<SerialLine>();
        m_serial->setAbortFlag(m_stopped);
    }
    if (!m_serial->isOpen()) {
        const QString path = kvx::serialDevicePath(m_portName);
        if (path.isEmpty()) {
            if (error)
                *error = QStringLiteral("Неверное имя порта: %1").arg(m_portName);
            return false;
        }
        if (!m_serial->open(path, error))
            return false;
        m_applied.clear();
    }
    const QString text = serialSettingsText(dev.baudRate, dev.parity, dev.dataBits, dev.stopBits);
    if (text == m_applied)
        return true;
    if (!m_serial->configure(dev.baudRate, dev.parity, dev.dataBits, dev.stopBits, error))
        return false;
    const int gsmTimeout = m_gsm && m_gsm->modemIndex() != 0 ? m_gsm->modem().answerTimeout : -1;
    m_serial->setTimeouts(computeSerialTimeouts(dev.baudRate, m_timeoutMs, gsmTimeout));
    m_applied = text;
    ++m_setupCount;
    return true;
}

ModbusExchange RtuTransport::exchange(const TModBus_dev& dev, const QByteArray& pdu)
{
    ModbusExchange ex;
    ByteLine* l = line();
    Frame p;
    p.bytes = pdu;
    // Only the low byte of the device address goes into the frame.
    const Frame rtu = rtuFrame(quint8(dev.address & 0xFF), p);
    // A frame that cannot be built, or a closed port, returns "no reply" with the link lost, and
    // nothing is sent.
    if (!rtu.ok() || !l || !l->isOpen()) {
        ex.reply.status = ReplyStatus::NoReply;
        ex.linkLost = true;
        ex.text = QStringLiteral("Порт не открыт");
        return ex;
    }
    const bool gateway = m_gsm && m_gsm->isGateway();
    const QByteArray wire = m_gsm ? m_gsm->wrapPacket(rtu.bytes) : rtu.bytes;
    l->flushInput(); // bytes left over from an earlier request are no answer to this one
    const bool written = l->write(wire);
    ex.sent = written;
    if (m_trace)
        AppendTraceLine(traceTime() + QStringLiteral(" -> ") + traceHex(wire), QStringLiteral("Thread%1.txt").arg(m_thread));
    QByteArray got;
    if (written) {
        // Through a gateway, bytes 5 and 6 hold a little-endian payload length n, and the reply is
        // complete at n + 9 bytes, so n = 7 needs 16 bytes. Directly, the reply is complete at the
        // expected length, or at 5 bytes when byte 1 carries the function with bit 0x80 set (an
        // exception reply).
        const int expected = expectedReplyLength(rtu.bytes);
        const quint8 fn = quint8(pdu.isEmpty() ? 0 : pdu[0]);
        ReadComplete complete;
        if (gateway) {
            complete = [](const QByteArray& b) {
                if (b.size() < 9)
                    return false;
                const int n = quint8(b[5]) | (quint8(b[6]) << 8);
                return b.size() >= n + 9;
            };
        } else {
            complete = [expected, fn](const QByteArray& b) {
                if (expected > 0 && b.size() >= expected)
                    return true;
                return b.size() >= 5 && quint8(b[1]) == (fn | 0x80);
            };
        }
        // A limit on the reply wait holds for the port of this thread.
        const SerialTimeouts own = m_serial ? m_serial->timeouts() : SerialTimeouts{};
        // The limit is used only on the thread's own port, only when one is set, and only when it
        // changes the read time-out. The total constant is replaced and the multiplier set to 0
        // for this read, and both are restored after it.
        const bool limited = m_serial && l == m_serial.get() && m_replyLimitMs > 0
            && replyWaitMs(own.readTotalConstant) != own.readTotalConstant;
        if (limited) {
            SerialTimeouts t = own;
            t.readTotalConstant = replyWaitMs(own.readTotalConstant);
            t.readTotalMultiplier = 0;
            m_serial->setTimeouts(t);
        }
        got = l->read(2048, complete);
        if (limited)
            m_serial->setTimeouts(own);
    } else {
        ex.text = QStringLiteral("Ошибка записи в порт");
    }
    const QByteArray frame = m_gsm ? m_gsm->unwrapPacket(got) : got;
    if (m_trace)
        AppendTraceLine(traceTime() + QStringLiteral(" <- ") + traceHex(frame), QStringLiteral("Thread%1.txt").arg(m_thread));
    // An empty frame after unwrapping counts as a lost link, whether the write failed or nothing
    // came.
    ex.linkLost = frame.isEmpty();
    ex.reply = checkRtuReply(rtu.bytes, frame);
    return ex;
}

// ---------------------------------------------------------------------------
// TCP transport

TcpTransport::TcpTransport(std::shared_ptr<ModbusTcpLink> link, int threadNo, std::function<bool()> stopped)
    : m_link(std::move(link)), m_thread(threadNo), m_stopped(std::move(stopped))
{
}

// exchange always sends; awaitAnswer only waits for a request already sent.
ModbusExchange TcpTransport::exchange(const TModBus_dev& dev, const QByteArray& pdu)
{
    return run(dev, pdu, true);
}

ModbusExchange TcpTransport::awaitAnswer(const TModBus_dev& dev, const QByteArray& pdu)
{
    // Waiting makes sense only inside a write that has sent at least one try. Otherwise "no
    // answer" is returned without touching the link.
    if (!m_inWrite || m_writeTids.isEmpty()) {
        ModbusExchange ex;
        ex.linkLost = true;
        ex.text = QStringLiteral("Нет ответа");
        return ex;
    }
    return run(dev, pdu, false);
}

ModbusExchange TcpTransport::run(const TModBus_dev& dev, const QByteArray& pdu, bool send)
{
    ModbusExchange ex;
    // linkLost stays true unless the link reports Ok, so every early return is a lost link.
    ex.linkLost = true;
    if (!m_link) {
        ex.text = QStringLiteral("Не задан IP-адрес устройства");
        return ex;
    }
    // The send tick: wait out the rest of the period since the last request.
    for (; send;) {
        // Sleeps in steps of at most 10 ms until SendPeriodMs has passed since the last send,
        // checking the stop flag each step. The first send, with m_lastSendMs still 0, is not
        // delayed.
        const qint64 due = m_lastSendMs + SendPeriodMs - SteadyClock().nowMs();
        if (m_lastSendMs == 0 || due <= 0)
            break;
        if (m_stopped && m_stopped()) {
            ex.text = QStringLiteral("Опрос остановлен");
            return ex;
        }
        QThread::msleep(quint32(qMin<qint64>(due, 10)));
    }
    const quint8 unit = quint8(dev.address & 0xFF);
    ModbusTcpLink::Exchange x;
    if (send) {
        // The period is counted from the start of this send, not from its answer.
        m_lastSendMs = SteadyClock().nowMs();
        const quint16 tid = m_link->nextTransactionId();
        const QByteArray adu = mbapFrame(tid, unit, pdu);
        if (m_trace)
            AppendTraceLine(traceTime() + QStringLiteral(" -> ") + traceHex(adu), QStringLiteral("Thread%1.txt").arg(m_thread));
        // A further try of a write takes the answer to an earlier one as its own.
        x = m_link->exchange(adu, tid, replyWaitMs(m_replyTimeoutMs), m_stopped, m_inWrite ? m_writeTids : QVector<quint16>{});
        // The transaction id is recorded after the exchange, so the next try's exchange and a
        // later awaitAnswer accept an answer to this one.
        if (m_inWrite)
            m_writeTids << tid;
    } else {
        // The request is out on a connection that stayed up: its answer is
        // awaited for the device's own time-out once more.
        x = m_link->awaitAnswer(m_writeTids, m_replyTimeoutMs, m_stopped);
    }
    // The link's drop count adds up across exchanges.
    m_dropped += x.dropped;
    ex.sent = x.sent;
    if (m_trace)
        AppendTraceLine(traceTime() + QStringLiteral(" <- ") + traceHex(x.reply), QStringLiteral("Thread%1.txt").arg(m_thread));
    switch (x.status) {
    case ModbusTcpLink::ExchangeStatus::Ok:
        break;
    case ModbusTcpLink::ExchangeStatus::NotConnected:
        ex.text = QStringLiteral("Нет соединения с %1:%2").arg(m_link->host()).arg(m_link->port());
        return ex;
    case ModbusTcpLink::ExchangeStatus::Timeout:
        ex.text = QStringLiteral("Нет ответа");
        return ex;
    case ModbusTcpLink::ExchangeStatus::BadStream:
        ex.text = QStringLiteral("Принят кадр, не являющийся кадром Modbus TCP; соединение закрыто");
        ex.dropped = true;
        ex.garbled = true;
        return ex;
    case ModbusTcpLink::ExchangeStatus::Stopped:
        ex.text = QStringLiteral("Опрос остановлен");
        return ex;
    // Marked dropped when the request went out, or when this was a wait for an earlier one.
    // writeExchange then sends no further try.
    default:
        ex.text = QStringLiteral("Соединение разорвано");
        // A wait for the answer to a request that went out before.
        ex.dropped = ex.sent || !send;
        return ex;
    }
    ex.linkLost = false;
    MbapHeader h;
    QByteArray replyPdu;
    // A reply that parses must also carry the unit sent before its PDU is checked against the
    // request.
    if (!parseMbap(x.reply, h, replyPdu)) {
        ex.reply.status = ReplyStatus::TooShort;
        return ex;
    }
    if (h.unit != unit) {
        ex.reply.status = ReplyStatus::WrongAddress;
        return ex;
    }
    ex.reply = checkReplyPdu(pdu, replyPdu);
    return ex;
}

// ---------------------------------------------------------------------------
// Decoding

QVector<double> decodeGroupRegisters(int dataType, const QVector<quint16>& registers, int length,
                                     const QVector<double>& previous, QVector<bool>* invalid)
{
    // An unknown data type code decodes as UINT16. Value k is built from registers k and k+1, and
    // a missing register reads as 0. A value that fails to decode keeps the previous value at that
    // index and is flagged in invalid. A negative length gives an empty result.
    const DataType type = dataTypeFromCode(dataType).value_or(DataType::UInt16);
    QVector<double> out(qMax(0, length), 0.0);
    if (invalid)
        invalid->fill(false, out.size());
    for (int k = 0; k < length; ++k) {
        const quint16 r1 = registers.value(k, 0);
        const quint16 r2 = registers.value(k + 1, 0);
        const std::optional<double> v = decodeRegisters(type, r1, r2);
        out[k] = v ? *v : previous.value(k, 0.0);
        if (!v && invalid)
            (*invalid)[k] = true;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Poller

ModbusPoller::ModbusPoller(int threadNo, int generation, QVector<TModBus_dev> devices, QVector<TNomerTelefona> phones,
                           ModbusTransport* transport, ModbusSharedState* shared, Hooks hooks)
    : m_thread(threadNo), m_generation(generation), m_devices(std::move(devices)), m_phones(std::move(phones)),
      m_transport(transport), m_shared(shared), m_hooks(std::move(hooks))
{
    // An empty list still gets the unused slot 0, so devices stay 1-based. Phones and previous
    // values are sized to match, and each device keeps previous values for groups 0..45.
    if (m_devices.isEmpty())
        m_devices.resize(1);
    m_phones.resize(m_devices.size());
    m_previous.resize(m_devices.size());
    for (int i = 1; i < m_devices.size(); ++i) {
        m_deviceSet.insert(m_devices[i].deviceIndex);
        m_previous[i].resize(ModbusMaxGroups + 1);
    }
    if (!m_hooks.sleep)
        m_hooks.sleep = [](int ms) { QThread::msleep(quint32(ms)); };
}

bool ModbusPoller::stopped() const
{
    return m_shared && m_shared->stopRequested.load();
}

// Gives the distinct phone numbers of devices 1 and up, in first-seen order.
QStringList ModbusPoller::phoneGroups() const
{
    QStringList out;
    for (int i = 1; i < m_phones.size(); ++i)
        if (!out.contains(m_phones[i].number))
            out << m_phones[i].number;
    return out;
}

// Every request is counted, including one whose port could not be prepared. That failure comes
// back as a lost link with the prepare error, or "Порт не открыт" when none is given.
ModbusExchange ModbusPoller::request(const TModBus_dev& dev, const QByteArray& pdu)
{
    ++m_requests;
    QString error;
    if (!m_transport->prepare(dev, &error)) {
        ModbusExchange ex;
        ex.linkLost = true;
        ex.text = error.isEmpty() ? QStringLiteral("Порт не открыт") : error;
        return ex;
    }
    return m_transport->exchange(dev, pdu);
}

namespace {
// The exchange's own text comes first, then the reply status text. For an exception reply, the
// exception code is appended.
QString failureText(const ModbusExchange& ex)
{
    if (!ex.text.isEmpty())
        return ex.text;
    if (ex.reply.status == ReplyStatus::Exception)
        return replyStatusText(ex.reply.status) + QStringLiteral(" %1").arg(ex.reply.exceptionCode);
    return replyStatusText(ex.reply.status);
}
} // namespace

// An exception reply is Failed when its code says the device did not act, and Unknown otherwise.
// When nothing went out on any try, the write Failed. Otherwise it is Unknown, called garbled when
// the stream was bad or some reply other than "no reply" came. The detail is appended unless it is
// just "Нет ответа".
WriteFailure judgeFailedWrite(const ModbusExchange& ex, bool sent)
{
    using Kind = WriteResult::Kind;
    WriteFailure f;
    if (ex.reply.status == ReplyStatus::Exception) {
        f.kind = exceptionMeansNotDone(ex.reply.exceptionCode) ? Kind::Failed : Kind::Unknown;
        f.text = exceptionReplyText(ex.reply.exceptionCode);
        return f;
    }
    if (!sent && !ex.sent) {
        // No connection, no port: nothing went out.
        f.kind = Kind::Failed;
        f.text = failureText(ex);
        return f;
    }
    // It went out and no usable answer came: the device may have carried it out.
    f.kind = Kind::Unknown;
    const bool garbled = ex.garbled || (!ex.linkLost && ex.reply.status != ReplyStatus::NoReply);
    const QString detail = failureText(ex);
    f.text = garbled ? QStringLiteral("ответ искажён") : QStringLiteral("нет ответа");
    if (detail.compare(QStringLiteral("Нет ответа"), Qt::CaseInsensitive) != 0)
        f.text += QStringLiteral(" (") + kvx::afterColon(detail) + QLatin1Char(')');
    return f;
}

bool ModbusPoller::readChunk(const TModBus_dev& dev, const TREG_MB& grp, int offset, int count,
                             QVector<quint16>& regs, QVector<quint8>& bits, ModbusGroupResult& r)
{
    const int fn = readFunction(grp.regType);
    // The wire address is start - 1 + offset, so a group starting at 1 sends its second chunk of
    // 125 at address 125.
    const Frame pdu = readRequestPdu(quint8(fn), quint16(grp.start - 1 + offset), count);
    if (!pdu.ok()) {
        r.error = true;
        r.errorText = buildErrorText(pdu.error);
        return false;
    }
    const ModbusExchange ex = request(dev, pdu.bytes);
    if (!ex.reply.ok()) {
        r.error = true;
        r.linkLost = ex.linkLost;
        // For an exception reply, errorNumber holds the function byte the device sent back.
        r.errorNumber = ex.reply.status == ReplyStatus::Exception ? QString::number(ex.reply.function) : QString();
        r.errorText = failureText(ex);
        return false;
    }
    if (isBitGroup(grp.regType))
        bits += ex.reply.bits;
    else
        regs += ex.reply.registers;
    return true;
}

ModbusGroupResult ModbusPoller::readGroup(int i, int g)
{
    const TModBus_dev& dev = m_devices[i];
    const TREG_MB& grp = dev.groups[g];
    ModbusGroupResult r;
    r.generation = m_generation;
    r.threadNo = m_thread;
    r.deviceIndex = dev.deviceIndex;
    r.group = g;
    // The previous values are resized to the group length, so an error result always carries
    // exactly len values.
    const int len = qMax(0, grp.length);
    QVector<double>& previous = m_previous[i][g];
    previous.resize(len);

    // A group outside the Modbus address space, or longer than 2000, is not sent. It returns an
    // error with the last values kept.
    if (len > ModbusMaxGroupLength || grp.start < 1 || qint64(grp.start) - 1 + len > 65536) {
        r.error = true;
        r.errorText = QStringLiteral("Группа \"%1\": регистры %2..%3 вне адресов Modbus или длина больше %4")
                          .arg(grp.name).arg(grp.start).arg(qint64(grp.start) + len - 1).arg(ModbusMaxGroupLength);
        r.values = previous;
        return r;
    }
    const int per = maxPerRequest(grp.regType);
    // Attempts are RepeatCount + 1, and each restarts from offset 0. A group of 300 holding
    // registers is read as 125, 125 and 50 on every attempt.
    const int attempts = qMax(0, m_repeatCount) + 1;
    QVector<quint16> regs;
    QVector<quint8> bits;
    for (int a = 0; a < attempts; ++a) {
        // Each attempt is judged on its own: a good one clears what an
        // earlier one failed with.
        ModbusGroupResult attempt = r;
        attempt.error = false;
        attempt.linkLost = false;
        attempt.errorNumber.clear();
        attempt.errorText.clear();
        regs.clear();
        bits.clear();
        bool ok = true;
        for (int off = 0; off < len && ok; off += per)
            ok = readChunk(dev, grp, off, qMin(per, len - off), regs, bits, attempt);
        // The answer state is recorded after each attempt, unless polling is stopping.
        if (m_shared && !stopped())
            m_shared->noteAnswered(dev.deviceIndex, !attempt.linkLost);
        r.error = attempt.error;
        r.linkLost = attempt.linkLost;
        r.errorNumber = attempt.errorNumber;
        r.errorText = attempt.errorText;
        // Retrying stops at the first full success or when polling stops. The last attempt's error
        // is the one reported.
        if (ok || stopped())
            break;
    }
    if (r.error) {
        // A failed group keeps reporting its last good values.
        r.values = previous;
        return r;
    }
    if (isBitGroup(grp.regType)) {
        r.values.resize(len);
        for (int k = 0; k < len; ++k)
            r.values[k] = bits.value(k, 0) ? 1.0 : 0.0;
    } else {
        // A 5xxxx register is a state of its own: never part of a wider
        // value, whatever data type the group still carries.
        r.values = decodeGroupRegisters(grp.regType == 5 ? 0 : grp.dataType, regs, len, previous, &r.invalid);
    }
    previous = r.values;
    return r;
}

void ModbusPoller::pollDevice(int i)
{
    const TModBus_dev& dev = m_devices[i];
    const int groups = qBound(0, dev.groupCount, ModbusMaxGroups);
    for (int g = 1; g <= groups; ++g) {
        // Before each group, the thread leaves when it is told to stop or when a write waits for
        // any of its devices, not only this one.
        if (stopped() || (m_shared && m_shared->writePendingFor(m_deviceSet)))
            return;
        const TREG_MB& grp = dev.groups[g];
        // Empty groups and groups of a type with no read function are skipped without a request.
        if (grp.length <= 0 || readFunction(grp.regType) == 0)
            continue;
        ModbusGroupResult r = readGroup(i, g);
        // A result read while stopping is dropped, not handed to the hook.
        if (stopped())
            return;
        if (!r.error)
            m_answered = true;
        if (m_hooks.groupResult)
            m_hooks.groupResult(r);
    }
}

// A null phone polls every device, otherwise only the devices with that number. After the devices,
// one waiting write is carried out, and m_answered is also set when it was taken.
void ModbusPoller::pass(const QString& phone)
{
    m_answered = false;
    for (int i = 1; i < m_devices.size(); ++i) {
        if (stopped())
            return;
        if (!phone.isNull() && m_phones[i].number != phone)
            continue;
        if (m_shared && m_shared->writePendingFor(m_deviceSet))
            break;
        pollDevice(i);
    }
    if (stopped())
        return;
    if (executePendingWrite())
        m_answered = true;
}

QString writeRefusal(const ModbusWriteRequest& w)
{
    // Coils and state registers need one register and no value check. Register types check the
    // value against the data type. Type 1 and any other type cannot be written.
    int words = 1;
    switch (w.regKind) {
    case 0:
    case 5:
        // A coil takes any number as off or on; a state register the
        // device's own words for the two states.
        break;
    case 3:
    case 4: {
        const DataType type = dataTypeFromCode(w.dataType).value_or(DataType::UInt16);
        words = dataTypeRegisters(type);
        if (type == DataType::Float32) {
            float f;
            // The float is checked from the raw halves the request carries, lo | hi << 16, not
            // from w.value.
            const quint32 bitsValue = quint32(w.floatLo) | (quint32(w.floatHi) << 16);
            std::memcpy(&f, &bitsValue, 4);
            if (!std::isfinite(f))
                return QStringLiteral("Значение %1 не записывается как FLOAT32").arg(w.value);
        } else if (!encodeValue(type, w.value, EncodeMode::Strict).ok()) {
            return QStringLiteral("Значение %1 вне диапазона типа %2").arg(w.value).arg(dataTypeName(type));
        }
        break;
    }
    default:
        return QStringLiteral("Регистры этого типа не записываются");
    }
    // The whole value must fit below address 65536, so an INT32 at register 65536, which needs two
    // registers, is refused.
    if (w.registerNo < 1 || w.registerNo - 1 + words > 65536)
        return QStringLiteral("Неверный номер регистра %1").arg(w.registerNo);
    return QString();
}

bool ModbusPoller::executePendingWrite()
{
    if (!m_shared)
        return false;
    // Taking the write frees its slot before the write is sent.
    const std::optional<ModbusWriteRequest> w = m_shared->takeWriteFor(m_deviceSet);
    if (!w)
        return false;
    int idx = 0;
    for (int i = 1; i < m_devices.size(); ++i)
        if (m_devices[i].deviceIndex == w->deviceIndex)
            idx = i;
    if (idx == 0)
        return false;
    const TModBus_dev& dev = m_devices[idx];
    ModbusWriteOutcome out;
    out.deviceIndex = dev.deviceIndex;
    out.registerNo = w->registerNo;
    out.text = writeRefusal(*w);
    // A refused write is not sent: -1 only sets the function the write would have used, and the
    // outcome keeps its refusal text.
    switch (out.text.isEmpty() ? w->regKind : -1) {
    case -1:
        out.function = w->regKind == 0 ? 5 : 16;
        break;
    case 0:
        writeCoil(dev, w->registerNo, w->value, *w, out);
        break;
    case 3:
    case 4:
        writeRegister(dev, w->registerNo, w->dataType, w->value, *w, out);
        break;
    case 5:
        // A state register is written as one UINT16 word holding the device's TRUE or FALSE value.
        writeRegister(dev, w->registerNo, 0, w->value != 0.0 ? dev.valueTrue : dev.valueFalse, *w, out);
        // Polled, such a register reads as a state of 0 or 1.
        out.held = w->value != 0.0 ? 1.0 : 0.0;
        break;
    default:
        break;
    }
    // These fields are filled after the exchange, so a refused write reports them as well.
    out.runningNo = w->runningNo;
    out.value = w->value;
    out.ticket = w->ticket;
    if (m_hooks.writeDone)
        m_hooks.writeDone(out);
    return out.ok();
}

void ModbusPoller::noteAnswered(const TModBus_dev& dev, const ModbusExchange& ex)
{
    // A write that waits behind this one learns whether the device answers.
    if (m_shared && !stopped())
        m_shared->noteAnswered(dev.deviceIndex, !ex.linkLost);
}

void ModbusPoller::writeExchange(const TModBus_dev& dev, const QByteArray& pdu, const ModbusWriteRequest& w,
                                 ModbusWriteOutcome& out)
{
    using Kind = WriteResult::Kind;
    ModbusExchange ex;
    bool anySent = false;
    bool tried = false;
    m_transport->beginWrite();
    // Tries run up to ModbusWriteAttempts. The loop stops after an answer, after an exception,
    // after a drop once the request went out, or on a stop.
    for (int a = 0; a < ModbusWriteAttempts; ++a) {
        // The device answered, or the connection was lost after the request
        // went out: a device that took the write and then dropped the
        // connection must not get it twice.
        if (a > 0 && (ex.reply.ok() || ex.reply.status == ReplyStatus::Exception || ex.dropped || stopped()))
            break;
        if (stopped())
            break;
        // Over Modbus TCP a request that went out on a connection that is
        // still up was not lost: the device is slow, and a second send
        // would make it act twice. The further try waits for the answer
        // (to any try) for the device's time-out once more, whatever the
        // deadline, which bounds only what is sent. Bytes that came back
        // and answer nothing say the device got it: nothing more to wait for.
        if (a > 0 && anySent && m_transport->isTcp()) {
            // A reply that came but did not fit means the device got the write, so there is
            // nothing more to wait for. Only a lost link leads to waiting again, with no deadline
            // limit.
            if (!ex.linkLost)
                break;
            m_transport->setReplyLimitMs(0);
            ex = m_transport->awaitAnswer(dev, pdu);
            noteAnswered(dev, ex);
            continue;
        }
        if (w.deadlineMs > 0) {
            // A try with less than half the device's time-out left would
            // mostly end as a false "no answer" while the device may still
            // take the write: it is not sent.
            const qint64 left = w.deadlineMs - SteadyClock().nowMs();
            // With a 3000 ms time-out, a try with 1400 ms left is not sent because that is below
            // 1500. The reply wait of a sent try is cut to what is left.
            if (left <= 0 || left < w.replyWaitMs / 2)
                break;
            m_transport->setReplyLimitMs(int(qMin<qint64>(left, std::numeric_limits<int>::max())));
        }
        ex = request(dev, pdu);
        noteAnswered(dev, ex);
        tried = true;
        anySent = anySent || ex.sent;
    }
    // The limit is reset even when the loop ended early, so later polls wait their full time-out.
    m_transport->setReplyLimitMs(0);
    m_transport->endWrite();
    if (ex.reply.ok()) {
        out.kind = Kind::Taken;
        out.text.clear();
    } else if (!tried || (!anySent && stopped())) {
        out.kind = Kind::NotSent;
        out.text = stopped() ? QStringLiteral("опрос остановлен до отправки записи")
                             : QStringLiteral("срок записи истёк до её отправки");
    } else {
        const WriteFailure f = judgeFailedWrite(ex, anySent);
        out.kind = f.kind;
        out.text = f.text;
    }
}

void ModbusPoller::writeCoil(const TModBus_dev& dev, int registerNo, double value, const ModbusWriteRequest& w,
                             ModbusWriteOutcome& out)
{
    out.function = 5;
    // The value is rounded to the nearest integer, so 0.4 turns the coil off and 0.6 turns it on.
    const bool on = std::lround(value) != 0;
    const Frame pdu = writeSingleCoilPdu(quint16(registerNo - 1), on);
    out.held = on ? 1.0 : 0.0;
    writeExchange(dev, pdu.bytes, w, out);
}

void ModbusPoller::writeRegister(const TModBus_dev& dev, int registerNo, int dataType, double value,
                                 const ModbusWriteRequest& w, ModbusWriteOutcome& out)
{
    out.function = 16;
    const DataType type = dataTypeFromCode(dataType).value_or(DataType::UInt16);
    QVector<quint16> regs;
    // What writeRefusal lets through: a float that is a number, a value the
    // type holds (a state register's words were checked with its device).
    if (type == DataType::Float32 && w.regKind != 5) {
        regs = {w.floatLo, w.floatHi};
    } else {
        const Encoded e = encodeValue(type, value, EncodeMode::Strict);
        // A value the type cannot hold leaves the outcome with its text and nothing is sent.
        if (!e.ok()) {
            out.text = QStringLiteral("Значение %1 вне диапазона типа %2").arg(value).arg(dataTypeName(type));
            return;
        }
        regs = e.toVector();
    }
    // What a poll of the register will read once the device took it.
    out.held = decodeRegisters(type, regs.value(0), regs.value(1)).value_or(value);
    const Frame pdu = writeMultipleRegistersPdu(quint16(registerNo - 1), regs);
    writeExchange(dev, pdu.bytes, w, out);
}

} // namespace kvx::modbusmaster
