/*
 * ModbusSlaveChannels owns the single ModbusSlave handler and passes it to both the serial slave
 * and the TCP slave, which are its Qt children. StartModbusSlave writes the unit address into the
 * pipeline, then opens or closes each channel by the pipeline's use flags, collecting operator
 * texts for failures. reopenSerialPort closes the serial slave and opens it again only when RTU is
 * in use.
 */
#include "ModbusSlaveChannels.h"

#include "ChangePipeline.h"
#include "FailureWords.h"
#include "Runtime.h"

namespace kvx::modbusslave {

ModbusSlaveChannels::ModbusSlaveChannels(Runtime& rt, ModbusTcpSlave::Clock clock, QObject* parent)
    : QObject(parent)
    , m_rt(rt)
    , m_slave(std::make_unique<ModbusSlave>(rt))
    , m_serial(new ComPortMBSlave(*m_slave, this))
    , m_tcp(new ModbusTcpSlave(*m_slave, std::move(clock), this))
{
    m_serial->setObjectName(QStringLiteral("ComPortMBSlave"));
}

// The explicit deletes matter because QObject's destructor, which would otherwise delete the
// children, runs only after m_slave has been destroyed.
ModbusSlaveChannels::~ModbusSlaveChannels()
{
    // The port and the server use the handler: they go first.
    delete m_serial;
    delete m_tcp;
}

SerialSettings ModbusSlaveChannels::serialSettings() const
{
    const ModbusSlaveSettings& s = m_rt.SlaveSettings;
    SerialSettings out;
    out.port = s.Port;
    out.baud = s.Baud;
    out.parity = s.Parity;
    out.stopBits = s.StopBits;
    return out;
}

QStringList ModbusSlaveChannels::StartModbusSlave()
{
    QStringList failures;
    ChangePipeline& p = m_rt.pipeline();
    // The stored slave address is the unit both slaves answer as.
    p.SlaveUnitAddress = qMax(1, m_rt.SlaveSettings.MbSlaveAddress);
    if (p.UseMbRtuSlave) {
        QString error;
        if (!m_serial->open(serialSettings(), &error))
            failures << QStringLiteral("Ошибка при открытии COM-порта %1 для ModBus-RTU Slave: %2")
                            .arg(m_rt.SlaveSettings.Port, kvx::afterColon(error));
    } else {
        m_serial->close();
    }
    if (p.UseMbTcpSlave) {
        const int port = m_rt.SlaveSettings.ModbusTcpPort;
        QString error;
        // The range check comes before the cast to quint16; otherwise 70000 would wrap to port
        // 4464.
        if (port < 1 || port > 65535)
            failures << QStringLiteral("ModBus-TCP Slave: недопустимый TCP-порт %1").arg(port);
        else if (!m_tcp->listen(quint16(port), &error, listenAddress))
            failures << QStringLiteral("ModBus-TCP Slave: не удалось открыть TCP-порт %1: %2").arg(port).arg(kvx::afterColon(error));
    } else {
        m_tcp->close();
    }
    return failures;
}

void ModbusSlaveChannels::CloseModbusTcpSlave() { m_tcp->close(); }

bool ModbusSlaveChannels::reopenSerialPort(QString* error)
{
    m_serial->close();
    // When RTU is not in use, the port stays closed and this counts as success.
    if (!m_rt.pipeline().UseMbRtuSlave)
        return true;
    return m_serial->open(serialSettings(), error);
}

} // namespace kvx::modbusslave
