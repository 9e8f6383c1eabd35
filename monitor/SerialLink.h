#pragma once
// The serial line of the exchange thread: opened, used and closed only by the
// thread that created it.

#include "MonitorLogic.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace kvx::modbusmaster {
class SerialLine;
}

namespace kvx::monitor {

class ISerialLink {
public:
    virtual ~ISerialLink() = default;
    // Opens the line of the settings; an open line with other settings is
    // reopened. False and an error text when the port cannot be opened.
    virtual bool open(const MonitorSettings& s, QString* error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Sends a request and collects the reply: until `expectedLength` bytes,
    // a complete exception reply, 512 bytes, no first byte within
    // `firstByteMs` or no further byte within `gapMs`.
    virtual QByteArray exchange(const QByteArray& request, int expectedLength, int firstByteMs, int gapMs) = 0;
    // A flag, read from the exchanging thread, that cuts a waiting exchange
    // short (the window is closing); the exchange then returns what it has.
    virtual void setAbortFlag(std::function<bool()> aborted) { (void)aborted; }
};

// The system's one serial line (SerialLine, as the Modbus master's threads
// use it) on kvx::serialDevicePath(port name).
class SerialPortLink : public ISerialLink {
public:
    SerialPortLink();
    ~SerialPortLink() override;
    bool open(const MonitorSettings& s, QString* error) override;
    void close() override;
    bool isOpen() const override;
    QByteArray exchange(const QByteArray& request, int expectedLength, int firstByteMs, int gapMs) override;
    void setAbortFlag(std::function<bool()> aborted) override;

private:
    std::function<bool()> m_aborted;
    std::unique_ptr<kvx::modbusmaster::SerialLine> m_port;
    MonitorSettings m_line;
};

} // namespace kvx::monitor
