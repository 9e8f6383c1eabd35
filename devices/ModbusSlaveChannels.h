#pragma once
// The channels of the Modbus slave that the main window opens and closes:
// the serial port (`ComPortMBSlave`, which stays open in edit mode) and the
// TCP server (`ServerSocket_MB`), both answering from the change
// operation's images.

#include "ModbusRtuSlave.h"
#include "ModbusSlave.h"
#include "ModbusTcpSlave.h"

#include <QObject>
#include <QStringList>
#include <memory>

class Runtime;

namespace kvx::modbusslave {

class ModbusSlaveChannels : public QObject {
    Q_OBJECT
public:
    explicit ModbusSlaveChannels(Runtime& rt, ModbusTcpSlave::Clock clock = {}, QObject* parent = nullptr);
    ~ModbusSlaveChannels() override;

    // Run start: the unit address taken from the stored settings; the
    // serial port opened when Modbus RTU is in use, else closed; the TCP
    // server listening on the slave's TCP port when Modbus TCP is in use,
    // else closed. Gives the failures as texts for the operator (empty when
    // none); the mapping is not touched here.
    QStringList StartModbusSlave();
    // Leaving run mode: the TCP server closes; the serial port stays.
    void CloseModbusTcpSlave();
    // The serial port closed and, when Modbus RTU is in use, opened again
    // with the current settings (the settings dialog's OK). False with the
    // reason when it does not open.
    bool reopenSerialPort(QString* error = nullptr);

    ModbusSlave& slave() { return *m_slave; }
    ComPortMBSlave& serialPort() { return *m_serial; }
    ModbusTcpSlave& tcpServer() { return *m_tcp; }

    // Where the TCP server listens (tests: 127.0.0.1).
    QHostAddress listenAddress = QHostAddress::Any;

private:
    SerialSettings serialSettings() const;

    Runtime& m_rt;
    std::unique_ptr<ModbusSlave> m_slave;
    ComPortMBSlave* m_serial;
    ModbusTcpSlave* m_tcp;
};

} // namespace kvx::modbusslave
