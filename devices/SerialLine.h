#pragma once
// Byte lines of the polling threads: the serial port with the time-out rules
// of the Modbus master, and the interface that lets tests and the GSM code
// drive any line (a pseudo-terminal, a scripted fake).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

namespace kvx::modbusmaster {

// Time-outs of a serial read and write, in the manner of the serial driver:
// a read ends when the buffer is full, when `readTotalConstant` ms have passed
// (0: no total limit), or when `readInterval` ms pass between two bytes after
// the first one (0: no interval limit). A read also ends early as soon as the
// caller's completion test accepts what has arrived.
struct SerialTimeouts {
    int readInterval = 0;
    int readTotalMultiplier = 0;
    int readTotalConstant = 0;
    int writeTotalMultiplier = 0;
    int writeTotalConstant = 0;
    bool operator==(const SerialTimeouts&) const = default;
};

// The time-outs for baud rate `baud` and response time-out `timeoutMs`; a GSM
// modem's answer time-out (negative: none) replaces the read constant when it
// is longer.
SerialTimeouts computeSerialTimeouts(int baud, int timeoutMs, int gsmAnswerTimeoutMs = -1);

// "baud=9600parity=Ndata=8stop=1": the text compared to decide whether the
// port must be set up again.
QString serialSettingsText(int baud, const QString& parity, int dataBits, int stopBits);

using ReadComplete = std::function<bool(const QByteArray&)>;

// One byte line as the polling code sees it.
class ByteLine {
public:
    virtual ~ByteLine() = default;
    virtual bool isOpen() const = 0;
    // Writes all bytes; false when the line failed or the write timed out.
    virtual bool write(const QByteArray& bytes) = 0;
    // One read of at most `maxBytes` under the current time-outs.
    virtual QByteArray read(int maxBytes, const ReadComplete& complete = {}) = 0;
    // Drops what is waiting in the input.
    virtual void flushInput() {}
};

// A serial port by device path (termios). Not thread-safe: one owner thread.
class SerialLine final : public ByteLine {
public:
    SerialLine() = default;
    ~SerialLine() override;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    bool open(const QString& devicePath, QString* error = nullptr);
    void close();
    bool isOpen() const override { return m_fd >= 0; }

    // Baud rate, parity letter ("N", "E", "O", "M", "S"), data bits 5..8,
    // stop bits 1 or 2. False with a message for a value the port refuses.
    bool configure(int baud, const QString& parity, int dataBits, int stopBits, QString* error = nullptr);
    void setTimeouts(const SerialTimeouts& t) { m_timeouts = t; }
    SerialTimeouts timeouts() const { return m_timeouts; }

    // A flag that ends a waiting read or write early (the thread was told to stop).
    void setAbortFlag(std::function<bool()> aborted) { m_aborted = std::move(aborted); }

    bool write(const QByteArray& bytes) override;
    QByteArray read(int maxBytes, const ReadComplete& complete = {}) override;
    void flushInput() override;
    // Waits until everything written has left the port (before a change of rate).
    void drain();

    // For a line served from the event loop: the descriptor to watch, and
    // what has arrived, without waiting. `hangUp` tells that the other end
    // of the line is gone (nothing can arrive until it comes back).
    int handle() const { return m_fd; }
    QByteArray readAvailable(int maxBytes, bool* hangUp = nullptr);
    // Writes what the line takes now, without waiting: the count taken (0
    // when it takes nothing now), -1 when the line failed.
    qsizetype writeAvailable(QByteArrayView bytes);

private:
    int m_fd = -1;
    SerialTimeouts m_timeouts;
    std::function<bool()> m_aborted;
};

} // namespace kvx::modbusmaster
