#pragma once
// The meter thread: polls the old-path Modbus serial lines in turn (discrete
// inputs, holding registers, coils of one device each) and reads the CE6850
// meters, opening each port for one request and closing it after. It works
// on copies of the lines and meters made when run mode starts, executes the
// posted single writes before its next request, and hands every result to
// the main thread through the sinks (the owner makes them queued calls
// carrying copies); it never touches main-thread state.

#include "OldPathTypes.h"
#include "SerialLine.h"
#include "core/WriteResult.h"

#include <QMetaType>
#include <QThread>
#include <QVector>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kvx::oldpath {

// Polled value arrays of one block: 1-based registers (index 0 unused),
// 0-based bits, sized for the largest block a request may ask.
constexpr int MaxPolledRegisters = 125;
constexpr int MaxPolledBits = 2000;

// What one line's polls left behind, handed over after the line.
struct LinePoll {
    int line = 0;                 // 1..8
    int generation = 0;           // run the poll belongs to
    bool lastReplyFailed = false; // empty or exception reply
    bool inputError = false, registerError = false, coilError = false;
    QVector<int> registers;       // 1-based
    QVector<int> coils, inputs;   // 0-based
    qint64 counter = 0;           // the poll counter ("WD")
};

// One posted single write: function 5 for a coil, 16 for one register.
struct PostedWrite {
    int line = 0;       // the line it is meant for (1-based)
    bool coil = false;
    int address = 0;    // 1-based register or coil number
    int value = 0;      // coil: 1 on, 0 off; register: -32768..65535
    quint64 ticket = 0; // the poster's number of the write, handed back with its outcome (0: none)
};

// What became of a posted write: taken (the device's normal reply), failed
// (an exception reply, or the port could not be opened), unknown (the
// request went out and no usable answer came).
struct WriteOutcome {
    PostedWrite write;
    WriteResult::Kind kind = WriteResult::Kind::Failed;
    QString text;       // why it was not taken
    bool ok() const { return kind == WriteResult::Kind::Taken; }
};

// The pair asked of a meter: meter name and parameter.
struct MeterRequest {
    QString meter;
    QString parameter;
    bool operator==(const MeterRequest&) const = default;
};
constexpr int MaxMeterRequests = 50;

// State shared by the main thread and the meter thread. The pause and busy
// flags are the old-path hand-shake (the thread starts nothing while paused
// and is busy for the length of one request or readout); the write queue
// keeps every posted write in order, each with its own line.
class OldPathShared {
public:
    std::atomic<bool> pause{false};
    std::atomic<bool> busy{false};
    std::atomic<qint64> counter{0};
    std::atomic<bool> stop{false};
    // Replies that failed a check, lines and meters together.
    std::atomic<quint64> badReplies{0};
    std::atomic<quint64> writesDone{0};

    void post(const PostedWrite& w);
    std::optional<PostedWrite> take();
    int queued() const;

private:
    mutable std::mutex m_mutex;
    std::deque<PostedWrite> m_writes;
};

class TModBusThread : public QThread {
    Q_OBJECT
public:
    struct Config {
        int generation = 0;
        QVector<TModBusThreadLine> lines;  // 1-based copies (index 0 unused)
        QVector<Tce6850Pr> meters;         // 1-based copies (index 0 unused)
        QVector<MeterRequest> requests;    // at most MaxMeterRequests
    };
    struct Sinks {
        std::function<void(const LinePoll&)> handOver;
        std::function<void(const QString& meter, const QStringList& lines)> meterValues;
        std::function<void(const WriteOutcome&)> writeDone;
    };

    TModBusThread(Config config, std::shared_ptr<OldPathShared> shared, Sinks sinks, QObject* parent = nullptr);
    ~TModBusThread() override; // stops and joins

    // Tells the loop to end; a waiting read or pause is cut short.
    void stop();

protected:
    void run() override; // Execute

private:
    bool stopped() const;
    void pollLine(int i);
    // One read request (function 1, 2 or 3) of line i into the arrays.
    void pollBlock(int i, quint8 function);
    void executeWrites();
    void executeWrite(const PostedWrite& w);
    void readMeters();
    void readMeter(int k);
    void sleepMs(int ms);
    // Opens a port by its Windows name with the line's settings and time-outs.
    bool openLine(modbusmaster::SerialLine& port, const TModBusThreadLine& l, QString* error);

    Config m_config;
    std::shared_ptr<OldPathShared> m_shared;
    Sinks m_sinks;
    // The polled arrays shared by all lines, as the thread keeps them.
    QVector<int> m_registers, m_coils, m_inputs;
    int m_pollingLine = 0; // the line whose pass is under way, 0 between passes
    bool m_lastReplyFailed = false;
    bool m_inputError = false, m_registerError = false, m_coilError = false;
};

// Time-outs of a line request: read interval round(384000 / baud) + addend
// + 40 ms, read constant addend + 450 ms, write constant 50 ms.
modbusmaster::SerialTimeouts lineTimeouts(int baud, int addend);
// Time-outs of a meter: read constant 500 ms, write 150 ms per byte + 150 ms.
modbusmaster::SerialTimeouts meterTimeouts();

} // namespace kvx::oldpath

Q_DECLARE_METATYPE(kvx::oldpath::LinePoll)
Q_DECLARE_METATYPE(kvx::oldpath::WriteOutcome)
