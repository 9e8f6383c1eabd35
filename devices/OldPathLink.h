#pragma once
// The main-thread side of the meter thread: the run-mode steps that start
// and stop it, the posted single writes of old-path Modbus variables and
// switches, the hand-over of a polled line into the variable table
// (`CopyPolledModbusValues`), the meter request list and the storing of
// meter answers. Everything here runs on the main thread.

#include "MeterThread.h"

#include <Runtime.h>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class RunModeSequence;

namespace kvx::oldpath {

// What the hand-over needs of the scheme windows; the main window's wiring
// implements it, tests give a fake.
class IOldPathDisplay {
public:
    virtual ~IOldPathDisplay() = default;
    // Drawn elements of every window: those named "Commfile" (any spelling
    // of its first letters) show whether the last reply failed; type-11
    // elements of line `device` take the polled value of their register
    // (`polled`: nothing when it is not good). True when a state changed.
    using PolledValue = std::function<std::optional<int>(const QString& addressText, int address)>;
    virtual bool updateDrawnElements(const QString& device, const PolledValue& polled, bool lastReplyFailed) = 0;
    // Repaints the most recently active scheme window.
    virtual void repaintTarget() = 0;
    // Drawn elements that take polled values are unknown until their
    // line's first poll gives them one.
    virtual void markDrawnElementsUnread() {}
};

// The value of a polled register for an address text ("0" coil, "1"
// discrete input, "4" holding register, by the first character) and an
// address number; nothing when the block failed or the address lies
// outside the polled block.
std::optional<int> polledValue(const LinePoll& poll, const TModBusThreadLine& line, const QString& addressText,
                               int address);

// The hand-over of one polled line (main thread): each variable of the line
// takes its polled value by the change operation
// (Runtime::SetVariableFromSource), "???" for a block that failed; the drawn
// elements of the line through `display`, which may be null.
void CopyPolledModbusValues(Runtime& rt, const LinePoll& poll, IOldPathDisplay* display);

// The distinct (meter, parameter) pairs asked by the meter variables (type
// 12), in table order, at most MaxMeterRequests; `dropped` counts the pairs
// past the limit.
QVector<MeterRequest> BuildMeterRequestList(const VariableTable& vars, int* dropped = nullptr);

// A meter's answer lines into the value texts of its meter variables. No
// change operation runs here: the next scan sees the new texts.
void StoreMeterValues(VariableTable& vars, const QString& meter, const QStringList& lines);

// The link variable names of a line.
bool isLinkVariableName(const QString& name);

class OldPathLink : public QObject {
    Q_OBJECT
public:
    explicit OldPathLink(Runtime& rt, QObject* parent = nullptr);
    ~OldPathLink() override; // stops and joins the thread

    // Installs the run-mode steps "ResetMeterFlags", "StartMeterThread",
    // "StopMeterThread" and the scan's posting hooks.
    void install(RunModeSequence& rm);
    void setDisplay(IOldPathDisplay* display) { m_display = display; }
    // Messages to the operator (a request list past its limit); shown after
    // the run-mode start by the caller. Unset: logged only.
    std::function<void(const QString&)> warn;

    // Starts the thread over the thread's copies of the lines (already
    // copied by "CopyOldPathLines") and the meters, when there is any.
    void start();
    // Tells the thread to stop and joins it; waits on ports are cut short.
    void stop();
    bool running() const { return m_thread != nullptr; }

    // The posted writes, for the line selected by ScanCycle::CurrentOldPathLine.
    // With `done` (a drawn element's write) the write carries a ticket and
    // `done` gets its one outcome on the main thread, as WriteToDevice
    // gives it: refused at once (a value the line cannot take, no register,
    // the meter thread not running), else what the meter thread learnt.
    // Without it (the scan's writes) a write refused or not taken is
    // journalled here and nobody waits for it.
    void PostModbusCoilWrite(int address, int value, WriteDone done = {});
    void PostModbusRegisterWrite(int address, int value, WriteDone done = {});
    // The write of variable `index` (type 11) named `name`: a coil takes 0
    // or 1 ("True"/"False", -1 for on), a register a whole number of
    // -32768..65535 (the value rounded). `done` gets the one outcome on the
    // main thread: refused at once (a text that is no such value, no line
    // or address, the meter thread not running), else what the meter
    // thread learnt (taken; failed: an exception reply or a port that could
    // not be opened; unknown: no usable answer) or not sent (the thread
    // stopped first). Taken carries the value as a poll of it will read.
    void WriteToDevice(int index, const QString& name, const QString& value, WriteDone done);
    // Why WriteToDevice would refuse that write at once; empty when it
    // would be posted. Posts and counts nothing.
    QString writeRefusal(int index, const QString& name, const QString& value) const;
    // Writes posted with an outcome to give that is not known yet.
    int unfinishedWriteCount() const { return int(m_unfinished.size()); }

    const std::shared_ptr<OldPathShared>& shared() const { return m_shared; }
    const QVector<MeterRequest>& requests() const { return m_requests; }

    struct Counters {
        quint64 handOvers = 0;
        quint64 writesPosted = 0;
        quint64 writesRefused = 0;
        quint64 writesFailed = 0;
        quint64 meterAnswers = 0;
    };
    const Counters& counters() const { return m_counters; }

private:
    void post(PostedWrite w, WriteDone done);
    // The outcome of a write posted with a ticket goes to whoever waits for it.
    void resolve(quint64 ticket, const WriteResult& result);
    void refuse(const PostedWrite& w, const QString& why, const WriteDone& done = {});
    // The write of variable `index` as WriteToDevice posts it, with the text
    // a poll reads once it is taken; or why it is refused.
    QString judgeWrite(int index, const QString& name, const QString& value, PostedWrite& w, QString& held) const;
    QString lineName(int line) const;
    // A write that the device did not take (or whose answer never came:
    // `unknown`), into the event journal.
    void journal(const PostedWrite& w, const QString& why, bool unknown = false);

    Runtime& m_rt;
    IOldPathDisplay* m_display = nullptr;
    std::shared_ptr<OldPathShared> m_shared;
    std::unique_ptr<TModBusThread> m_thread;
    QVector<MeterRequest> m_requests;
    int m_generation = 0;
    Counters m_counters;
    struct Unfinished {
        PostedWrite write;
        WriteDone done;
    };
    QHash<quint64, Unfinished> m_unfinished; // posted writes by ticket
    quint64 m_lastTicket = 0;
};

// Serves the writes of type 11 and passes on every other kind to `next`;
// without one they are refused.
class OldPathWriteThrough : public IWriteThrough {
public:
    OldPathWriteThrough(OldPathLink& link, IWriteThrough* next) : m_link(link), m_next(next) {}
    void WriteIniVariable(const QString& name, const QString& value) override;
    void WriteToDevice(quint8 type, int index, const QString& name, const QString& value, WriteDone done) override;
    QString RefusalBeforeSending(quint8 type, int index, const QString& name, const QString& value) override;

private:
    OldPathLink& m_link;
    IWriteThrough* m_next;
};

} // namespace kvx::oldpath
