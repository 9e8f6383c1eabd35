#pragma once
// The main-thread end of the Modbus master: it owns the polled-register
// tables (identities, values, the register map), the Modbus TCP client slots,
// the write slot and the write queue, starts and stops the polling threads,
// and receives their results through queued calls. The Modbus window and the
// runtime core read the tables and subscribe to its signals.

#include "ModbusMasterTables.h"
#include "ModbusPoller.h"
#include "ModbusTcpClient.h"
#include "platform/CallInbox.h"

#include <QHash>
#include <QMultiMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TOpros_device;
class QSocketNotifier;

class ModbusMasterHub : public QObject {
    Q_OBJECT
public:
    explicit ModbusMasterHub(QObject* parent = nullptr);
    ~ModbusMasterHub() override;

    // The hub of the program (the last one created), or null.
    static ModbusMasterHub* instance();

    // ---- polled-register tables (indexed by running number 0..80000) ----
    TIndent& indent(int k) { return m_indent[k]; }
    const QVector<TIndent>& indents() const { return m_indent; }
    QVector<TIndent>& indents() { return m_indent; }
    QVector<TValueParam>& valueParams() { return m_valueParam; }
    double registerValue(int k) const { return (k >= 0 && k < m_values.size()) ? m_values[k] : 0.0; }
    const QVector<ModbusRegisterMapEntry>& registerMap() const { return m_numbering.map; }
    const ModbusNumbering& numbering() const { return m_numbering; }
    // Numbers the devices of the global table (also done by StartModbusPolling);
    // numbering().refusals says which devices were left without numbers.
    void NumberModbusRegisters();
    // The running number of "device name" + "_" + register number text, or
    // "Alarm" for the device's own number; 0 when none. Uses the last numbering.
    int runningNumber(int deviceIndex, int registerNo, int regType) const;

    // ---- polling ----
    bool pollingSwitch() const { return m_shared.pollingOn.load(); }
    void setPollingSwitch(bool on);
    // Applies the switch: starts the threads when on, stops them when off.
    void TogglePolling();
    void StartModbusPolling();
    // Tells every thread to stop and waits for them; closes the TCP clients.
    void StopModbusPolling();
    // The device of that name was left out when polling started (devicesRefused).
    bool isDeviceRefused(const QString& name) const { return m_refusedNames.contains(name); }
    int threadCount() const { return int(m_threads.size()); }
    const TOpros_device* thread(int n) const; // 1-based
    int tcpClientCount() const { return int(m_links.size()); }
    TMasterSocketSlot tcpSlotStatus(int k) const; // 1-based

    // Reply wait of Modbus TCP requests (default 3000 ms).
    void setTcpReplyTimeoutMs(int ms) { m_tcpReplyTimeoutMs = ms; }

    // ---- writes ----
    // The value text for the register at running number `k`: a number,
    // "True" (1) or "False" (0) (kvx::deviceWriteValue); any other text is
    // refused with a message and nothing is written. Goes into the device's
    // write slot when it is free and none of the device's writes is queued,
    // else to the end of the queue (99999 entries; further writes are
    // refused with a message). Refused with a message while polling is off
    // or when no thread polls the device. A refusal returns false, says why
    // through pollingMessage and `refusal` (when given), and `done` is not
    // called. A write that was queued has its outcome given to `done`
    // exactly once, on this thread: taken (the device's normal reply; the
    // result's deviceValue is what a poll of the register will read),
    // failed (an exception reply, or no connection could be made before
    // sending), unknown (it went out and no usable answer came, or an
    // exception that leaves open whether it was done: the device may have
    // carried it out), not sent (polling stopped, or its deadline passed,
    // before it went out). It goes out within the device's time-out times
    // the tries of a write (ModbusWriteAttempts) from the call, whatever
    // the device's thread was busy with: a write still waiting when that
    // time is up is taken back, not sent, and no try is sent past it
    // (devices behind a GSM modem wait for their call and have no such
    // bound). Once out, its outcome comes within two of the device's
    // time-outs (over Modbus TCP the second only waits for the answer). A write that was not taken is reported through
    // pollingMessage with what became of it, and every outcome through
    // writeDone. Until the outcome, no polled value of that register
    // reaches its variable: what was read before the write reached the
    // device never stands for what the device did with it.
    using WriteDone = ::WriteDone;
    bool QueueModbusWrite(int k, const QString& valueText, QString* refusal = nullptr, WriteDone done = {});
    // Why a write of `valueText` to running number `k` would be refused
    // before anything of it is sent (by QueueModbusWrite, or by the polling
    // thread: a value its data type cannot hold); empty when it would go
    // out. Sends and says nothing. A full queue is not judged here.
    QString writeRefusal(int k, const QString& valueText) const;
    // Writes taken whose outcome is not known yet.
    int unfinishedWriteCount() const { return int(m_unfinished.size()); }
    int queuedWriteCount() const { return int(m_queue.size()); }
    bool writeSlotFree() const { return m_shared.slotFree(); }
    bool isPolling() const { return m_running; }

    kvx::modbusmaster::ModbusSharedState& shared() { return m_shared; }

signals:
    // A group was stored into the tables.
    void groupApplied(const kvx::modbusmaster::ModbusGroupResult& result);
    // A register (or a device's "Alarm") with a bound variable got a new text:
    // the value in general number format, "??" on a group error, "0"/"1"
    // for 5xxxx registers and the link state.
    void boundVariableValue(int varIndex, const QString& name, const QString& valueText);
    void writeDone(const kvx::modbusmaster::ModbusWriteOutcome& outcome);
    void pollingMessage(const QString& text);
    // The devices left out of polling when it starts (a group or number that
    // cannot go on the wire, registers past the running-number limit, no
    // polling thread or TCP client left), by name, each with its text saying
    // why; the runtime journals them, tells the operator and shows "???" on
    // their variables. Emitted once per start, only when a device was left out.
    void devicesRefused(const QStringList& deviceNames, const QStringList& texts);
    void gsmModemChanged(int modemIndex);
    void pollingStarted();
    void pollingStopped();

private:
    // The refusals QueueModbusWrite decides itself, with the request a write
    // that passes them is (its ticket and deadline not yet given).
    QString queueRefusal(int k, const QString& valueText, kvx::modbusmaster::ModbusWriteRequest* request) const;
    void applyGroupResult(const kvx::modbusmaster::ModbusGroupResult& r);
    // Every register of device `deviceIndex` but those of group `except`
    // goes bad: the device did not answer.
    void markDeviceSilent(int deviceIndex, int except);
    // Results wait here until the main thread takes them; one queued call
    // drains everything that arrived meanwhile, in order. The polling thread
    // waits until its result has been applied (or it is told to stop), so no
    // thread runs ahead of the main thread and the screen is at most one
    // poll behind.
    void postResult(const kvx::modbusmaster::ModbusGroupResult& r);
    void drainResults();
    void moveQueuedWrite();
    // Takes the queued write at `i` out of the queue.
    void dequeueAt(int i);
    // Takes back, not sent, the writes whose outcome is due and that no polling thread has
    // taken; sets the timer for the next one due.
    void expireWrites();
    void armExpiry();
    void finishWrite(const kvx::modbusmaster::ModbusWriteOutcome& o);
    // The outcome as its issuer gets it; the reason names the device.
    // What was written, as the operator calls it: "катушка" or "регистр".
    static QString writtenThing(const kvx::modbusmaster::ModbusWriteOutcome& o);
    static WriteResult writeResultOf(const kvx::modbusmaster::ModbusWriteOutcome& o, const QString& device);
    // Follows a taken write until its outcome is known.
    void followWrite(const kvx::modbusmaster::ModbusWriteRequest& w, WriteDone done);
    // Stops following a write; gives back whoever waits for its outcome.
    WriteDone unfollowWrite(quint64 ticket);
    // The outcome of a followed write: its register takes polled values
    // again, and whoever gave the write learns it.
    void resolveWrite(quint64 ticket, const WriteResult& result);
    void connectSlot(int k);
    void startConnect(int k, const QString& address);
    void slotBroken(int k);
    void message(const QString& text);

    QVector<TIndent> m_indent;
    QVector<TValueParam> m_valueParam;
    QVector<double> m_values;
    ModbusNumbering m_numbering;
    QVector<TModBus_dev> m_polled; // device table as numbered at the start of polling (1-based)

    kvx::modbusmaster::ModbusSharedState m_shared;
    // The polling threads' calls into the hub, run on the hub's thread.
    kvx::CallInbox* m_calls = new kvx::CallInbox(this);
    QVector<kvx::modbusmaster::ModbusWriteRequest> m_queue;
    QHash<int, int> m_queuedPerDevice; // queued writes by device index
    struct UnfinishedWrite {
        kvx::modbusmaster::ModbusWriteRequest request;
        WriteDone done;
    };
    QHash<quint64, UnfinishedWrite> m_unfinished; // taken writes by ticket
    QHash<int, int> m_unfinishedPerRegister;     // of them, by running number
    QMultiMap<qint64, quint64> m_deadlines;      // of them, tickets by the time their outcome is due
    quint64 m_lastTicket = 0;
    QSet<int> m_served;                // devices that a polling thread serves
    QSet<QString> m_refusedNames;      // devices left out at the start, by name
    QTimer m_bufferTimer;
    QTimer m_expiryTimer;              // the next outcome due of a write not yet taken
    QHash<int, int> m_replyWaitMs;     // a device's time-out for one try, by device index (0: none)
    QVector<TOpros_device*> m_threads;
    QVector<std::shared_ptr<kvx::modbusmaster::ModbusTcpLink>> m_links; // slot k at k - 1
    QHash<int, QSocketNotifier*> m_connecting;
    QHash<int, QTimer*> m_connectTimers;
    std::mutex m_inboxMutex;
    std::condition_variable m_applied; // a batch of results was applied
    QVector<kvx::modbusmaster::ModbusGroupResult> m_inbox;
    quint64 m_postedCount = 0;         // results handed over so far
    quint64 m_appliedCount = 0;        // of them, applied on the main thread
    bool m_drainPosted = false;
    int m_generation = 0;
    int m_tcpReplyTimeoutMs = 3000;
    bool m_running = false;
};
