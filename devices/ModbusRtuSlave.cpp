/*
 * ComPortMBSlave connects a serial line object (m_line) to the shared ModbusSlave handler. The
 * line calls ComPortMBSlaveRxChar with each whole request it has cut, and calls lineDropping when
 * it starts or stops dropping replies. Each request is filtered by unit address and the broadcast
 * rules, then answered through ModbusSlave::answer. The resulting PDU is framed with the unit byte
 * and CRC and handed back to the line.
 */
#include "ModbusRtuSlave.h"

#include "EventJournal.h"
#include "ModbusFrame.h"
#include "SerialPortNames.h"

namespace kvx::modbusslave {

ComPortMBSlave::ComPortMBSlave(ModbusSlave& slave, QObject* parent)
    : QObject(parent)
    , m_slave(slave)
    , m_line([this](const QByteArray& adu) { ComPortMBSlaveRxChar(adu); },
             [this](bool dropping, quint64 dropped) { lineDropping(dropping, dropped); })
{
}

ComPortMBSlave::~ComPortMBSlave() { close(); }

bool ComPortMBSlave::open(const SerialSettings& settings, QString* error)
{
    // Closing first ends any earlier line before the new settings apply, and resets the dropping
    // flag, so a reopen starts with no dropping episode.
    close();
    m_settings = settings;
    const QString path = kvx::serialDevicePath(settings.port);
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("Неизвестный порт: %1").arg(settings.port);
        return false;
    }
    m_line.setUnit(m_slave.unitAddress());
    return m_line.open({path, settings.baud, settings.parity, settings.dataBits, settings.stopBits}, error);
}

void ComPortMBSlave::close()
{
    m_line.close();
    m_dropping = false;
}

void ComPortMBSlave::lineDropping(bool dropping, quint64 dropped)
{
    // Only changes of state reach the journal; repeated reports of the same state do nothing.
    if (dropping == m_dropping)
        return;
    m_dropping = dropping;
    QString text;
    if (dropping) {
        // The base is the count minus one, so the reply that began the episode is counted in it.
        // For example, dropping starts at 5, so the base is 4; it ends at 9, so the journal says
        // 5.
        m_droppedBefore = dropped > 0 ? dropped - 1 : 0;
        text = QStringLiteral("ModBus-RTU Slave, %1: линия не принимает ответы, ответы отбрасываются")
                   .arg(m_settings.port);
    } else {
        text = QStringLiteral("ModBus-RTU Slave, %1: линия снова принимает ответы, отброшено ответов: %2")
                   .arg(m_settings.port)
                   .arg(dropped - m_droppedBefore);
    }
    // The running total goes into the journal entry as its extra field.
    eventJournal().WriteEventJournal(QString(), 0, true, text, QString::number(dropped));
}

void ComPortMBSlave::ComPortMBSlaveRxChar(const QByteArray& adu)
{
    const quint8 unit = m_slave.unitAddress();
    // The unit is refreshed on every request, so a changed slave address reaches the line without
    // reopening it.
    m_line.setUnit(unit);
    // Without a second byte there is no function code; such a frame is dropped and counted
    // nowhere.
    if (adu.size() < 2)
        return;
    const bool broadcast = quint8(adu[0]) == 0;
    if (!broadcast && quint8(adu[0]) != unit) {
        // Cut for the unit this slave answered as before its address changed.
        ++m_slave.counters().ignored;
        return;
    }
    const quint8 fc = quint8(adu[1]);
    const bool write = fc == modbus::WriteSingleCoil || fc == modbus::WriteSingleRegister
        || fc == modbus::WriteMultipleRegisters;
    if (broadcast && !write) {
        // Only writes may be broadcast; nothing answers a broadcast.
        ++m_slave.counters().ignored;
        return;
    }
    const QByteArray pdu = m_slave.answer(adu);
    // Broadcasts never get a reply, and an empty PDU means the handler gives none.
    if (broadcast || pdu.isEmpty())
        return;
    QByteArray reply;
    // Three extra bytes: the unit byte in front and the two CRC bytes behind.
    reply.reserve(pdu.size() + 3);
    reply.append(char(unit));
    reply.append(pdu);
    // The CRC covers the unit byte and the PDU.
    reply.append(modbus::ModbusCrc16(reply));
    m_line.send(reply);
}

} // namespace kvx::modbusslave
