#pragma once
// The Modbus RTU slave on the serial port of the main window
// (`ComPortMBSlave`): the line's own thread cuts the requests as the bytes
// arrive (RtuSlaveLine); each whole request is answered here, on the main
// thread, from the slave's images, and the reply handed back to the line
// without waiting for it. The port stays open in edit mode too.

#include "ModbusSlave.h"
#include "ModbusSlaveCodec.h"
#include "RtuSlaveLine.h"

#include <QObject>
#include <QString>

namespace kvx::modbusslave {

struct SerialSettings {
    QString port = QStringLiteral("COM1");  // Windows name, or a device path
    int baud = 9600;
    QString parity = QStringLiteral("N");
    int dataBits = 8;
    int stopBits = 1;
};

class ComPortMBSlave : public QObject {
    Q_OBJECT
public:
    explicit ComPortMBSlave(ModbusSlave& slave, QObject* parent = nullptr);
    ~ComPortMBSlave() override;

    // Opens and sets up the port and starts its thread; false with the
    // reason on failure (the port is closed then).
    bool open(const SerialSettings& settings, QString* error = nullptr);
    void close();
    bool isOpen() const { return m_line.isOpen(); }
    const SerialSettings& settings() const { return m_settings; }

    // The receive event: one whole request (unit + PDU) that the line's
    // thread cut; answered on the same line.
    void ComPortMBSlaveRxChar(const QByteArray& adu);

    modbus::RtuRequestAssembler::Counters frameCounters() const { return m_line.counters().frames; }
    quint64 repliesSent() const { return m_line.counters().repliesSent; }
    // Replies the line could not carry (it did not drain). The event journal
    // says when the line begins to drop them and when it takes them again.
    quint64 repliesDropped() const { return m_line.counters().repliesDropped; }
    bool droppingReplies() const { return m_dropping; }
    // The silence that ends a frame on the open line, in microseconds.
    qint64 frameGapUs() const { return m_line.frameGapUs(); }

private:
    void lineDropping(bool dropping, quint64 repliesDropped);

    ModbusSlave& m_slave;
    bool m_dropping = false;
    quint64 m_droppedBefore = 0;    // the count when the episode began
    SerialSettings m_settings;
    RtuSlaveLine m_line;
};

} // namespace kvx::modbusslave
