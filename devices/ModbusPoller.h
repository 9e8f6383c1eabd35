#pragma once
// The work of one polling thread of the Modbus master, kept apart from the
// thread class so that tests can drive it directly: the transports (serial
// RTU, RTU behind a GSM modem or gateway, Modbus TCP), one request per group
// (long groups in several), every reply checked against its request, values
// decoded by data type, results and writes.

#include "GsmModem.h"
#include "ModbusMasterTables.h"
#include "ModbusTcpClient.h"
#include "SerialLine.h"
#include "core/WriteResult.h"
#include "devices/modbus/ModbusFrame.h"

#include <QByteArray>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVector>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace kvx::modbusmaster {

// One polled group as handed to the main thread.
struct ModbusGroupResult {
    int generation = 0;    // polling session the result belongs to
    int threadNo = 0;
    int deviceIndex = 0;   // in the device table
    int group = 0;         // 1-based
    QVector<double> values; // one per register or bit of the group
    QVector<bool> invalid;  // per value: its registers hold no number (a FLOAT32 NaN or infinity)
    bool error = false;    // the group request failed
    bool linkLost = false; // no byte came back
    QString errorNumber;   // function byte of an exception reply, decimal
    QString errorText;     // what went wrong, for logs and hints

    // Value i is no good reading: the request failed or its registers hold no number.
    bool bad(int i) const { return error || invalid.value(i, false); }
};

// The single write slot of the master.
struct ModbusWriteRequest {
    int deviceIndex = 0; // 0 = free
    int regKind = 0;     // register type of the group
    int registerNo = 0;
    int groupIndex = 0;
    int dataType = 0;
    double value = 0.0;
    quint16 floatLo = 0; // FLOAT32 words of the value
    quint16 floatHi = 0;
    int runningNo = 0;   // the register's running number, 0 when not known
    quint64 ticket = 0;  // the hub's number of the write, handed back with its outcome
    // The outcome is due by this time (SteadyClock ms; 0: no limit): every
    // try waits at most what is left of it. `replyWaitMs` is the device's
    // own time-out for one try.
    qint64 deadlineMs = 0;
    int replyWaitMs = 0;
};

// A write is tried this many times unless the device refuses it.
constexpr int ModbusWriteAttempts = 2;

// What the polling thread refuses of write `w` before anything of it is
// sent: a register kind that is not written, a register number off the
// wire, a value its data type cannot hold (a float that is no finite
// number); empty when it goes out. The one rule: the hub asks it for a
// write judged before it is made (a Modbus master's through the slave).
QString writeRefusal(const ModbusWriteRequest& w);

// What became of a write at its device: taken (the device's normal reply),
// failed (an exception reply, or no connection or port before sending),
// unknown (the request went out and no usable answer came: time-out, the
// connection lost after sending, a bad reply) or not sent (its deadline
// passed, or polling stopped, before it went out).
struct ModbusWriteOutcome {
    int deviceIndex = 0;
    int registerNo = 0;
    int runningNo = 0;
    double value = 0.0;
    // Taken: the value as the device now holds it (a coil 0 or 1, a
    // register the written number as its data type encodes it).
    double held = 0.0;
    int function = 0;
    WriteResult::Kind kind = WriteResult::Kind::Failed;
    QString text; // why it was not taken
    quint64 ticket = 0;
    bool ok() const { return kind == WriteResult::Kind::Taken; }
};

// State shared by the hub (main thread) and the polling threads, each field
// guarded: the polling switch, a stop flag, and the write slots. There is one
// write slot per device, so that a write waiting for a slow or silent device
// never holds back the writes to devices on other ports.
class ModbusSharedState {
public:
    std::atomic<bool> pollingOn{false};
    std::atomic<bool> stopRequested{false};

    // Main thread: fills the slot of w's device when free; false when occupied.
    bool offerWrite(const ModbusWriteRequest& w);
    // No write pending for any device.
    bool slotFree() const { return m_pending.load() == 0; }
    bool slotFreeFor(int deviceIndex) const;
    int pendingCount() const { return m_pending.load(); }
    // Polling thread: takes (and frees) the slot of one of `devices`, the
    // lowest device index first.
    std::optional<ModbusWriteRequest> takeWriteFor(const QSet<int>& devices);
    bool writePendingFor(const QSet<int>& devices) const;
    void clearSlot();
    // Drops the writes of devices outside `served`; returns them.
    QVector<ModbusWriteRequest> dropWritesNotFor(const QSet<int>& served);
    // Main thread: takes back the write of that ticket while it waits in its
    // device's slot; false when a polling thread has taken it (or it is gone).
    bool withdrawWrite(int deviceIndex, quint64 ticket);
    std::function<void()> slotFreed; // called by the taking thread

    // Polling thread: a try of a request (a read or a write) of that device
    // got nothing back (`answered` false), or the device answered it.
    void noteAnswered(int deviceIndex, bool answered);
    // Whether the last try of a request to that device got nothing back: a
    // write that waits for its device then waits behind an unanswered read
    // or write.
    bool lastUnanswered(int deviceIndex) const;

private:
    mutable std::mutex m_mutex;
    std::map<int, ModbusWriteRequest> m_slots; // by device index
    QSet<int> m_unanswered;                    // devices whose last read try got nothing back
    std::atomic<int> m_pending{0};
};

// One exchange as the poller sees it: the reply judged against the request.
struct ModbusExchange {
    kvx::modbus::Reply reply;
    bool linkLost = false; // nothing at all came back
    QString text;          // transport failure, when any
    bool sent = false;     // the request (or part of it) went out
    bool dropped = false;  // the connection was lost (or closed) after the request went out
    bool garbled = false;  // bytes came back that are no Modbus frame
};

// What became of a write whose last exchange `ex` brought no normal reply,
// `sent` telling whether any of its tries went out, with the words that
// say what is known: an exception reply is failed for the codes that say
// the device did not carry it out (exceptionMeansNotDone) and unknown for
// the others, worded "устройство ответило кодом N: ..."; a request that
// went out is unknown, "нет ответа" when nothing came back and "ответ
// искажён" when what came back was no answer to it; one that never went
// out failed, in the transport's words.
struct WriteFailure {
    WriteResult::Kind kind = WriteResult::Kind::Failed;
    QString text;
};
WriteFailure judgeFailedWrite(const ModbusExchange& ex, bool sent);

class ModbusTransport {
public:
    virtual ~ModbusTransport() = default;
    // Opens and sets up the line for `dev` (OpenPort, SetupPort).
    virtual bool prepare(const TModBus_dev& dev, QString* error) = 0;
    virtual ModbusExchange exchange(const TModBus_dev& dev, const QByteArray& pdu) = 0;
    virtual void close() {}
    virtual bool isTcp() const { return false; }
    // Within a write (beginWrite), after a try went out: waits once more
    // for the answer to any of its tries without sending the request again
    // (a connection that stayed up lost no request). Only a transport that
    // keeps the connection (isTcp) does this; the others answer linkLost.
    virtual ModbusExchange awaitAnswer(const TModBus_dev&, const QByteArray&)
    {
        ModbusExchange ex;
        ex.linkLost = true;
        return ex;
    }
    // The next exchanges wait at most this long for their reply (0: the
    // transport's own time-out).
    void setReplyLimitMs(int ms) { m_replyLimitMs = ms; }
    // The exchanges between these are the tries of one write: a reply to
    // any of them answers it.
    virtual void beginWrite() {}
    virtual void endWrite() {}

protected:
    // The reply wait of an exchange: `ownMs` within the limit.
    int replyWaitMs(int ownMs) const
    {
        return m_replyLimitMs > 0 && (ownMs <= 0 || m_replyLimitMs < ownMs) ? m_replyLimitMs : ownMs;
    }
    int m_replyLimitMs = 0;
};

// Modbus RTU over a byte line, optionally behind a GSM modem or gateway.
class RtuTransport : public ModbusTransport {
public:
    // `line` may be a SerialLine opened by prepare() (owned) or any ByteLine
    // given by a test (not owned, used as it is).
    RtuTransport(QString portName, int threadNo, std::function<bool()> stopped);
    RtuTransport(ByteLine* line, int threadNo, std::function<bool()> stopped);
    ~RtuTransport() override;

    void setGsm(kvx::gsm::Session* session) { m_gsm = session; }
    void setTrace(bool on) { m_trace = on; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    bool prepare(const TModBus_dev& dev, QString* error) override;
    ModbusExchange exchange(const TModBus_dev& dev, const QByteArray& pdu) override;
    void close() override;

    ByteLine* line();
    int setupCount() const { return m_setupCount; } // times the settings were applied
    QString appliedSettings() const { return m_applied; }

private:
    QString m_portName;
    int m_thread = 0;
    std::function<bool()> m_stopped;
    std::unique_ptr<SerialLine> m_serial;
    ByteLine* m_external = nullptr;
    kvx::gsm::Session* m_gsm = nullptr;
    bool m_trace = false;
    int m_timeoutMs = 0;
    QString m_applied;
    int m_setupCount = 0;
};

// Modbus TCP through a client slot of the hub.
class TcpTransport : public ModbusTransport {
public:
    TcpTransport(std::shared_ptr<ModbusTcpLink> link, int threadNo, std::function<bool()> stopped);
    void setTrace(bool on) { m_trace = on; }
    void setReplyTimeoutMs(int ms) { m_replyTimeoutMs = ms; }
    // Requests go out no closer together than this (the send tick of the
    // Modbus window's sockets); a device that answers at once is still
    // asked at most this often.
    static constexpr int SendPeriodMs = 50;
    bool prepare(const TModBus_dev&, QString*) override { return true; }
    ModbusExchange exchange(const TModBus_dev& dev, const QByteArray& pdu) override;
    ModbusExchange awaitAnswer(const TModBus_dev& dev, const QByteArray& pdu) override;
    bool isTcp() const override { return true; }
    void beginWrite() override { m_writeTids.clear(); m_inWrite = true; }
    void endWrite() override { m_writeTids.clear(); m_inWrite = false; }
    int droppedReplies() const { return m_dropped; }

private:
    ModbusExchange run(const TModBus_dev& dev, const QByteArray& pdu, bool send);
    std::shared_ptr<ModbusTcpLink> m_link;
    int m_thread = 0;
    std::function<bool()> m_stopped;
    bool m_trace = false;
    int m_replyTimeoutMs = 3000;
    int m_dropped = 0;
    qint64 m_lastSendMs = 0;
    bool m_inWrite = false;
    QVector<quint16> m_writeTids; // transaction ids of the tries of the write under way
};

// Decodes the registers of a group into values, one per register: value k
// from register k (and k + 1 for the 32-bit types; a register past the group
// reads 0). FLOAT32 patterns that are no number keep `previous[k]` and are
// marked in `invalid` (when given; one flag per value).
QVector<double> decodeGroupRegisters(int dataType, const QVector<quint16>& registers, int length,
                                     const QVector<double>& previous, QVector<bool>* invalid = nullptr);

class ModbusPoller {
public:
    struct Hooks {
        std::function<void(const ModbusGroupResult&)> groupResult;
        std::function<void(const ModbusWriteOutcome&)> writeDone;
        std::function<void(const QString&)> message;
        std::function<void(int ms)> sleep;
    };

    // `devices` and `phones` are 1-based copies (index 0 unused).
    ModbusPoller(int threadNo, int generation, QVector<TModBus_dev> devices, QVector<TNomerTelefona> phones,
                 ModbusTransport* transport, ModbusSharedState* shared, Hooks hooks);

    void setGsm(kvx::gsm::Session* session) { m_gsm = session; }
    int deviceCount() const { return int(m_devices.size()) - 1; }
    const TModBus_dev& device(int i) const { return m_devices[i]; }

    // One polling pass over every device (or the devices of one phone).
    void pass(const QString& phone = QString());
    // Every group of device copy i.
    void pollDevice(int i);
    // Reads one group with its repeats and reports it.
    ModbusGroupResult readGroup(int i, int g);
    // Executes the write slot when it names one of this poller's devices.
    bool executePendingWrite();
    // The distinct phone numbers of the devices, in order (GSM several-numbers mode).
    QStringList phoneGroups() const;

    bool stopped() const;
    int requestCount() const { return m_requests; }
    void setRepeatCount(int n) { m_repeatCount = n; }
    // True when the last pass got at least one good reply (or did a write).
    bool answeredInLastPass() const { return m_answered; }

private:
    ModbusExchange request(const TModBus_dev& dev, const QByteArray& pdu);
    bool readChunk(const TModBus_dev& dev, const TREG_MB& grp, int offset, int count, QVector<quint16>& regs,
                   QVector<quint8>& bits, ModbusGroupResult& r);
    // Sends a write PDU, once more when nothing usable came back, within
    // the write's deadline, never again once the connection was lost after
    // a try went out; over Modbus TCP a further try of a request that went
    // out waits for its answer instead of sending it again. `out` takes its
    // outcome.
    // Notes for the writes that wait whether a try of a write was answered.
    void noteAnswered(const TModBus_dev& dev, const ModbusExchange& ex);
    void writeExchange(const TModBus_dev& dev, const QByteArray& pdu, const ModbusWriteRequest& w,
                       ModbusWriteOutcome& out);
    void writeCoil(const TModBus_dev& dev, int registerNo, double value, const ModbusWriteRequest& w,
                   ModbusWriteOutcome& out);
    void writeRegister(const TModBus_dev& dev, int registerNo, int dataType, double value, const ModbusWriteRequest& w,
                       ModbusWriteOutcome& out);

    int m_thread;
    int m_generation;
    QVector<TModBus_dev> m_devices;
    QVector<TNomerTelefona> m_phones;
    QSet<int> m_deviceSet;
    ModbusTransport* m_transport;
    ModbusSharedState* m_shared;
    Hooks m_hooks;
    kvx::gsm::Session* m_gsm = nullptr;
    QVector<QVector<QVector<double>>> m_previous; // [device][group] last values
    int m_requests = 0;
    int m_repeatCount = 0;
    bool m_answered = false;
};

} // namespace kvx::modbusmaster

Q_DECLARE_METATYPE(kvx::modbusmaster::ModbusGroupResult)
Q_DECLARE_METATYPE(kvx::modbusmaster::ModbusWriteOutcome)
