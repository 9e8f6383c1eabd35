#include "ModbusRtuSlave.h"

#include "ModbusFrame.h"
#include "SerialPortNames.h"
#include "platform/MonotonicClock.h"

#include <QSocketNotifier>
#include <QTimer>

namespace kvx::modbusslave {

ComPortMBSlave::ComPortMBSlave(ModbusSlave& slave, QObject* parent)
    : QObject(parent)
    , m_slave(slave)
{
    m_resume = new QTimer(this);
    m_resume->setSingleShot(true);
    m_resume->setInterval(100);
    connect(m_resume, &QTimer::timeout, this, [this] {
        if (m_notifier)
            m_notifier->setEnabled(true);
    });
}

ComPortMBSlave::~ComPortMBSlave() { close(); }

bool ComPortMBSlave::open(const SerialSettings& settings, QString* error)
{
    close();
    m_settings = settings;
    const QString path = kvx::serialDevicePath(settings.port);
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("Неизвестный порт: %1").arg(settings.port);
        return false;
    }
    QString why;
    if (!m_line.open(path, &why) || !m_line.configure(settings.baud, settings.parity, settings.dataBits,
                                                      settings.stopBits, &why)) {
        m_line.close();
        if (error)
            *error = why;
        return false;
    }
    m_line.setTimeouts({0, 0, 0, 0, 1000});
    m_line.flushInput();
    m_assembler.clear();
    // A frame ends after 3.5 characters of silence; the operating system may
    // hand over one frame in pieces some milliseconds apart, so never less
    // than the default.
    const qint64 gap = (35 * 11 * 1000 / qMax(1, settings.baud) + 9) / 10;
    m_assembler.setFrameGapMs(qMax(modbus::RtuRequestAssembler::DefaultFrameGapMs, gap));
    m_notifier = std::make_unique<QSocketNotifier>(m_line.handle(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { ComPortMBSlaveRxChar(); });
    return true;
}

void ComPortMBSlave::close()
{
    m_resume->stop();
    m_notifier.reset();
    m_line.close();
    m_assembler.clear();
}

void ComPortMBSlave::ComPortMBSlaveRxChar()
{
    bool hangUp = false;
    const QByteArray bytes = m_line.readAvailable(4096, &hangUp);
    if (hangUp) {
        // Nobody at the other end (a pseudo-terminal without its master):
        // listen again a little later instead of spinning.
        resumeAfterHangUp();
        return;
    }
    takeBytes(bytes);
}

void ComPortMBSlave::resumeAfterHangUp()
{
    if (m_notifier)
        m_notifier->setEnabled(false);
    m_resume->start();
}

void ComPortMBSlave::takeBytes(QByteArrayView bytes)
{
    m_assembler.setUnit(m_slave.unitAddress());
    const QList<QByteArray> requests = m_assembler.feed(bytes, SteadyClock().nowMs());
    for (const QByteArray& adu : requests) {
        const bool broadcast = quint8(adu[0]) == 0;
        const quint8 fc = adu.size() > 1 ? quint8(adu[1]) : 0;
        const bool write = fc == modbus::WriteSingleCoil || fc == modbus::WriteSingleRegister
            || fc == modbus::WriteMultipleRegisters;
        if (broadcast && !write) {
            // Only writes may be broadcast; nothing answers a broadcast.
            ++m_slave.counters().ignored;
            continue;
        }
        const QByteArray pdu = m_slave.answer(adu);
        if (broadcast || pdu.isEmpty())
            continue;
        QByteArray reply;
        reply.reserve(pdu.size() + 3);
        reply.append(char(m_slave.unitAddress()));
        reply.append(pdu);
        reply.append(modbus::ModbusCrc16(reply));
        if (m_line.isOpen() && m_line.write(reply))
            ++m_replies;
    }
}

} // namespace kvx::modbusslave
