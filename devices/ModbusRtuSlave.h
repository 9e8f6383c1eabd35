#pragma once
// The Modbus RTU slave on the serial port of the main window
// (`ComPortMBSlave`): received bytes are assembled into requests as they
// arrive on the main thread and answered on the same line. The port stays
// open in edit mode too.

#include "ModbusSlave.h"
#include "ModbusSlaveCodec.h"
#include "SerialLine.h"

#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;
class QTimer;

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

    // Opens and sets up the port; false with the reason on failure (the port
    // is closed then).
    bool open(const SerialSettings& settings, QString* error = nullptr);
    void close();
    bool isOpen() const { return m_line.isOpen(); }
    const SerialSettings& settings() const { return m_settings; }

    // The receive event: reads what has arrived, answers each whole request.
    void ComPortMBSlaveRxChar();
    // Handles received bytes as if they came from the port (the receive
    // event's work).
    void takeBytes(QByteArrayView bytes);

    const modbus::RtuRequestAssembler::Counters& frameCounters() const { return m_assembler.counters(); }
    quint64 repliesSent() const { return m_replies; }

private:
    void resumeAfterHangUp();

    ModbusSlave& m_slave;
    SerialSettings m_settings;
    modbusmaster::SerialLine m_line;
    modbus::RtuRequestAssembler m_assembler;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer* m_resume = nullptr;
    quint64 m_replies = 0;
};

} // namespace kvx::modbusslave
