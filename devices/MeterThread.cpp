/*
 * Runs the old-path serial work on its own thread. Each pass of run() polls every configured
 * Modbus line (inputs, registers, then coils, each over a freshly opened port), runs the queued
 * writes, and reads the CE6850 meters over IEC 61107. Results leave only through the Sinks
 * callbacks. Flags, counters and the write queue are shared with the main thread through
 * OldPathShared. m_pollingLine marks the line whose pass is under way, so a write taken during
 * that pass can patch the arrays the pass is about to hand over.
 */
#include "MeterThread.h"

#include "Iec61107.h"
#include "ModbusPoller.h"
#include "platform/Formats.h"
#include "platform/SerialPortNames.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMeter, "korvex.meter", QtWarningMsg)

namespace kvx::oldpath {

using namespace kvx::modbusmaster;
using namespace kvx::modbus;

namespace {
// The poll counter starts again from 0 past this.
constexpr qint64 CounterWrap = 25000000;
// Byte cap for any one meter read; every read below asks for at most this many.
constexpr int MaxRead = 1024;
} // namespace

// Called from the main thread; the mutex orders it against take() on the meter thread, and the
// deque keeps posting order.
void OldPathShared::post(const PostedWrite& w)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writes.push_back(w);
}

// Oldest write first; nullopt when the queue is empty, which is what ends the loop in
// executeWrites().
std::optional<PostedWrite> OldPathShared::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_writes.empty())
        return std::nullopt;
    PostedWrite w = m_writes.front();
    m_writes.pop_front();
    return w;
}

int OldPathShared::queued() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_writes.size());
}

// Example: 9600 baud with addend 0 gives round(384000 / 9600) = 40, so the interval is 40 + 0 + 40
// = 80 ms and the total constant is 450 ms. qMax keeps a zero or negative baud from dividing by
// zero; it is treated as 1 baud.
SerialTimeouts lineTimeouts(int baud, int addend)
{
    SerialTimeouts t;
    t.readInterval = int(kvx::BankersRound(384000.0 / double(qMax(baud, 1)))) + addend + 40;
    t.readTotalMultiplier = 0;
    t.readTotalConstant = addend + 450;
    t.writeTotalMultiplier = 0;
    t.writeTotalConstant = 50;
    return t;
}

SerialTimeouts meterTimeouts()
{
    SerialTimeouts t;
    t.readInterval = 0;
    t.readTotalMultiplier = 0;
    t.readTotalConstant = 500;
    t.writeTotalMultiplier = 150;
    t.writeTotalConstant = 150;
    return t;
}

// Arrays are sized once here and never resized, so the bounds in pollBlock and executeWrite hold
// for the thread's life. The registers get one extra slot for the unused index 0.
TModBusThread::TModBusThread(Config config, std::shared_ptr<OldPathShared> shared, Sinks sinks, QObject* parent)
    : QThread(parent), m_config(std::move(config)), m_shared(std::move(shared)), m_sinks(std::move(sinks))
{
    setObjectName(QStringLiteral("ModBusV"));
    m_registers.fill(0, MaxPolledRegisters + 1);
    m_coils.fill(0, MaxPolledBits);
    m_inputs.fill(0, MaxPolledBits);
}

// Stopping first makes the slices in sleepMs and the port's abort flag end quickly, so wait() does
// not sit through a full time-out.
TModBusThread::~TModBusThread()
{
    stop();
    wait();
}

void TModBusThread::stop()
{
    m_shared->stop = true;
    requestInterruption();
}

bool TModBusThread::stopped() const
{
    return m_shared->stop.load() || isInterruptionRequested();
}

// Sleeps in slices of at most 20 ms so a stop is seen within one slice. Example: 50 ms runs as 20,
// 20 and 10.
void TModBusThread::sleepMs(int ms)
{
    while (ms > 0 && !stopped()) {
        const int step = qMin(ms, 20);
        QThread::msleep(quint32(step));
        ms -= step;
    }
}

// One cycle: all lines from index 1 (index 0 is unused), then the queued writes, a 1 ms pause,
// then the meters unless paused or nothing is requested. An exception is logged and the loop goes
// on with the next cycle.
void TModBusThread::run()
{
    m_shared->pause = false;
    while (!stopped()) {
        try {
            for (int i = 1; i < m_config.lines.size() && !stopped(); ++i)
                pollLine(i);
            if (stopped())
                break;
            executeWrites();
            sleepMs(1);
            if (!m_shared->pause && !m_config.requests.isEmpty())
                readMeters();
            ++m_shared->counter;
        } catch (const std::exception& e) {
            qCWarning(lcMeter, "meter thread: %s", e.what());
        } catch (...) {
            qCWarning(lcMeter, "meter thread: unknown exception");
        }
    }
    m_shared->busy = false;
}

// The Done guard resets m_pollingLine to 0 on every return, including the early return on stop, so
// executeWrite never patches arrays outside a pass.
void TModBusThread::pollLine(int i)
{
    const TModBusThreadLine& l = m_config.lines[i];
    m_pollingLine = i;
    struct Done {
        int& line;
        ~Done() { line = 0; }
    } done{m_pollingLine};
    int n = 0;
    // Fixed order: inputs, registers, coils. Writes posted meanwhile run before each block, so a
    // write waits at most one block.
    const std::pair<bool, quint8> blocks[] = {
        {l.PollInputs, ReadDiscreteInputs}, {l.PollRegisters, ReadHoldingRegisters}, {l.PollCoils, ReadCoils}};
    for (const auto& [on, function] : blocks) {
        if (m_shared->pause || !on)
            continue;
        executeWrites();
        m_shared->busy = true;
        pollBlock(i, function);
        ++m_shared->counter;
        m_shared->busy = false;
        if (stopped())
            return;
        ++n;
    }
    // With every block paused or switched off, nothing is handed over, and the sink never sees
    // arrays this line did not fill.
    if (m_shared->pause || n == 0)
        return;
    m_shared->busy = true;
    LinePoll p;
    p.line = i;
    p.generation = m_config.generation;
    p.lastReplyFailed = m_lastReplyFailed;
    p.inputError = m_inputError;
    p.registerError = m_registerError;
    p.coilError = m_coilError;
    // The copies carry whatever the arrays hold, including values an earlier line left in slots
    // this poll did not reach.
    p.registers = m_registers;
    p.coils = m_coils;
    p.inputs = m_inputs;
    p.counter = m_shared->counter.load();
    if (m_sinks.handOver)
        m_sinks.handOver(p);
    // Only here does the counter wrap: once it passes 25,000,000 it goes back to 0.
    if (++m_shared->counter > CounterWrap)
        m_shared->counter = 0;
    m_shared->busy = false;
}

bool TModBusThread::openLine(SerialLine& port, const TModBusThreadLine& l, QString* error)
{
    const QString path = kvx::serialDevicePath(l.Port);
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("неверное имя порта «%1»").arg(l.Port);
        return false;
    }
    // Lets a blocking read or write on the port end as soon as the thread is told to stop.
    port.setAbortFlag([this] { return stopped(); });
    if (!port.open(path, error))
        return false;
    // 10 ms pause between opening the port and configuring it.
    sleepMs(10);
    if (!port.configure(l.Baud, l.Parity, l.DataBits, l.StopBits, error)) {
        port.close();
        return false;
    }
    port.setTimeouts(lineTimeouts(l.Baud, l.TimeoutAddend));
    return true;
}

// The three conditionals choose the start, the count and the error flag of the requested function,
// so one path serves functions 1, 2 and 3.
void TModBusThread::pollBlock(int i, quint8 function)
{
    const TModBusThreadLine& l = m_config.lines[i];
    const int start = function == ReadDiscreteInputs ? l.InputStart
        : function == ReadHoldingRegisters           ? l.RegisterStart
                                                     : l.CoilStart;
    const int count = function == ReadDiscreteInputs ? l.InputCount
        : function == ReadHoldingRegisters           ? l.RegisterCount
                                                     : l.CoilCount;
    bool& blockError = function == ReadDiscreteInputs ? m_inputError
        : function == ReadHoldingRegisters            ? m_registerError
                                                      : m_coilError;
    // Configured starts are 1-based and the PDU takes a 0-based address. Example: start 1 asks for
    // address 0. A start of 0 or above 65536 yields an AddressOverflow frame instead.
    const Frame pdu = start >= 1 && start <= 65536 ? readRequestPdu(function, quint16(start - 1), count)
                                                   : Frame{{}, BuildError::AddressOverflow};
    if (!pdu.ok()) {
        // A block this line cannot ask: its values are never good.
        blockError = true;
        return;
    }
    SerialLine port;
    QString error;
    if (!openLine(port, l, &error)) {
        qCDebug(lcMeter, "line %d: %s", i, qUtf8Printable(error));
        // Nothing was read: what the shared values hold belongs to another
        // line or an earlier poll, not to this line's device.
        blockError = true;
        m_lastReplyFailed = true;
        return;
    }
    TModBus_dev dev;
    dev.address = l.SlaveAddress;
    RtuTransport transport(&port, 0, [this] { return stopped(); });
    const ModbusExchange ex = transport.exchange(dev, pdu.bytes);
    port.close();

    // Both flags are cleared before the reply is judged. A reply that fails some other check
    // (neither NoReply nor Exception) marks only the block as bad, not the link.
    m_lastReplyFailed = false;
    blockError = false;
    const Reply& r = ex.reply;
    if (!r.ok()) {
        ++m_shared->badReplies;
        blockError = true;
        // No answer at all, or the device refused: the link counts as failed.
        if (r.status == ReplyStatus::NoReply || r.status == ReplyStatus::Exception)
            m_lastReplyFailed = true;
        return;
    }
    if (function == ReadHoldingRegisters) {
        // Register k of the reply goes to index k + 1, since the array is 1-based. Anything past
        // index 125 is dropped.
        for (int k = 0; k < r.registers.size() && k + 1 < m_registers.size(); ++k)
            m_registers[k + 1] = r.registers[k];
    } else {
        QVector<int>& bits = function == ReadDiscreteInputs ? m_inputs : m_coils;
        for (int k = 0; k < r.bits.size() && k < bits.size(); ++k)
            bits[k] = r.bits[k];
    }
}

void TModBusThread::executeWrites()
{
    while (!stopped()) {
        const std::optional<PostedWrite> w = m_shared->take();
        if (!w)
            return;
        m_shared->busy = true;
        executeWrite(*w);
        m_shared->busy = false;
    }
}

void TModBusThread::executeWrite(const PostedWrite& w)
{
    WriteOutcome out;
    out.write = w;
    auto finish = [&](WriteResult::Kind kind, const QString& text) {
        out.kind = kind;
        out.text = text;
        if (out.ok())
            ++m_shared->writesDone;
        if (m_sinks.writeDone)
            m_sinks.writeDone(out);
    };
    using Kind = WriteResult::Kind;
    if (w.line < 1 || w.line >= m_config.lines.size())
        return finish(Kind::Failed, QStringLiteral("линия %1 не опрашивается").arg(w.line));
    const TModBusThreadLine& l = m_config.lines[w.line];
    // A register value is cut to 16 bits through qint16, so -1 and 65535 both go out as 0xFFFF.
    const Frame pdu = w.coil ? writeSingleCoilPdu(quint16(w.address - 1), w.value != 0)
                             : writeMultipleRegistersPdu(quint16(w.address - 1), {quint16(qint16(w.value))});
    // The address is checked together with the built frame, so an address outside 1..65536 is
    // refused before any port is opened.
    if (w.address < 1 || w.address > 65536 || !pdu.ok())
        return finish(Kind::Failed, QStringLiteral("неверный адрес %1").arg(w.address));
    SerialLine port;
    QString error;
    if (!openLine(port, l, &error))
        return finish(Kind::Failed, error);
    TModBus_dev dev;
    dev.address = l.SlaveAddress;
    RtuTransport transport(&port, 0, [this] { return stopped(); });
    const ModbusExchange ex = transport.exchange(dev, pdu.bytes);
    port.close();
    if (ex.reply.ok()) {
        // Taken in the middle of its line's pass: what that pass read of the
        // register before is stale, so the pass hands over the written value.
        if (w.line == m_pollingLine) {
            // Coils are 0-based from CoilStart, registers 1-based from RegisterStart. Example:
            // RegisterStart 100 and address 103 give k = 4.
            const int k = w.coil ? w.address - l.CoilStart : w.address - l.RegisterStart + 1;
            QVector<int>& values = w.coil ? m_coils : m_registers;
            if (k >= (w.coil ? 0 : 1) && k < values.size())
                values[k] = w.coil ? (w.value != 0 ? 1 : 0) : int(quint16(qint16(w.value)));
        }
        return finish(Kind::Taken, QString());
    }
    ++m_shared->badReplies;
    // An exception that leaves open whether it was done, or a request that
    // went out without a usable answer: the device may have carried it out.
    const WriteFailure f = judgeFailedWrite(ex, ex.sent);
    finish(f.kind, f.text);
}

void TModBusThread::readMeters()
{
    m_shared->busy = true;
    for (int k = 1; k < m_config.meters.size() && !stopped(); ++k)
        readMeter(k);
    m_shared->busy = false;
}

// Parameters are collected in request order and duplicates are kept, so a parameter asked twice is
// read twice.
void TModBusThread::readMeter(int k)
{
    const Tce6850Pr& m = m_config.meters[k];
    QStringList parameters;
    for (const MeterRequest& r : m_config.requests)
        if (r.meter == m.Name)
            parameters << r.parameter;
    // A meter no variable asks anything of is not signed on.
    if (parameters.isEmpty())
        return;

    bool baudOk = false;
    const int baud = m.Speed.trimmed().toInt(&baudOk);
    SerialLine port;
    auto open = [&]() {
        const QString path = kvx::serialDevicePath(m.Port);
        if (!baudOk || path.isEmpty())
            return false;
        port.setAbortFlag([this] { return stopped(); });
        QString error;
        if (!port.open(path, &error) || !port.configure(baud, QStringLiteral("E"), 7, 1, &error)) {
            qCDebug(lcMeter, "meter %s: %s", qUtf8Printable(m.Name), qUtf8Printable(error));
            return false;
        }
        port.setTimeouts(meterTimeouts());
        return true;
    };
    // Opening is tried twice, closing in between, before the meter is skipped for this cycle.
    if (!open()) {
        port.close();
        if (!open()) {
            port.close();
            return; // no request this cycle; the meter's variables keep their values
        }
    }
    bool timeoutOk = false;
    const int pause = m.Timeout.trimmed().toInt(&timeoutOk);
    // The meter's Timeout field sets the pause before sign-on; a value that is not a number gives
    // 1 ms.
    sleepMs(timeoutOk ? pause : 1);

    using namespace kvx::iec61107;
    // Sign-on order: identification, option select, rate switch, then the block that follows. The
    // replies of these reads are not examined.
    port.flushInput();
    port.write(signOnRequest(m.Address));
    port.read(MaxRead, [](const QByteArray& b) { return identificationComplete(b); });
    port.write(optionSelect());
    // The meter answers the option select at the rate it names.
    port.drain();
    // Switches to the rate baudRateOfLetter gives for AckBaudLetter; drain() above lets the option
    // select leave at the old rate first.
    port.configure(baudRateOfLetter(AckBaudLetter), QStringLiteral("E"), 7, 1);
    port.read(MaxRead, [](const QByteArray& b) { return blockComplete(b); });

    for (const QString& parameter : parameters) {
        if (stopped())
            break;
        port.flushInput();
        QByteArray reply;
        // A failed write leaves the reply empty, so parseReadReply fails it. answerLines then
        // reports the parameter as unknown with INT_ERR=1.
        if (port.write(readRequest(parameter)))
            reply = port.read(MaxRead, [](const QByteArray& b) { return blockComplete(b); });
        const ReadReply parsed = parseReadReply(reply);
        if (!parsed.ok) {
            ++m_shared->badReplies;
            qCDebug(lcMeter, "meter %s, %s: %s", qUtf8Printable(m.Name), qUtf8Printable(parameter),
                    qUtf8Printable(parsed.failure));
        }
        if (m_sinks.meterValues)
            m_sinks.meterValues(m.Name, answerLines(parameter, parsed));
        ++m_shared->counter;
    }
    port.close();
}

} // namespace kvx::oldpath
