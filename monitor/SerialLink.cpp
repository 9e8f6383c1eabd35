#include "SerialLink.h"

#include "SerialPortNames.h"

#include <QSerialPort>

namespace kvx::monitor {

namespace {

constexpr int MaxReply = 512;

QSerialPort::Parity parityOf(const QString& letter)
{
    const QString p = letter.trimmed().toUpper();
    if (p == QLatin1String("E"))
        return QSerialPort::EvenParity;
    if (p == QLatin1String("O"))
        return QSerialPort::OddParity;
    if (p == QLatin1String("M"))
        return QSerialPort::MarkParity;
    if (p == QLatin1String("S"))
        return QSerialPort::SpaceParity;
    return QSerialPort::NoParity;
}

} // namespace

SerialPortLink::SerialPortLink() = default;

SerialPortLink::~SerialPortLink()
{
    close();
}

bool SerialPortLink::isOpen() const
{
    return m_port && m_port->isOpen();
}

void SerialPortLink::close()
{
    if (m_port && m_port->isOpen())
        m_port->close();
    m_port.reset();
}

bool SerialPortLink::open(const MonitorSettings& s, QString* error)
{
    if (isOpen() && m_line.sameLine(s))
        return true;
    close();
    const QString path = kvx::serialDevicePath(s.portName);
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("Неизвестное имя порта \"%1\"").arg(s.portName);
        return false;
    }
    m_port = std::make_unique<QSerialPort>();
    m_port->setPortName(path);
    if (!m_port->open(QIODevice::ReadWrite)) {
        if (error)
            *error = QStringLiteral("Порт %1 (%2) не открыт: %3").arg(s.portName, path, m_port->errorString());
        m_port.reset();
        return false;
    }
    const bool set = m_port->setBaudRate(s.baud > 0 ? s.baud : 9600)
        && m_port->setDataBits(s.dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8)
        && m_port->setParity(parityOf(s.parity))
        && m_port->setStopBits(s.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop)
        && m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!set) {
        if (error)
            *error = QStringLiteral("Порт %1 не настроен: %2").arg(s.portName, m_port->errorString());
        close();
        return false;
    }
    m_port->clear();
    m_line = s;
    return true;
}

QByteArray SerialPortLink::exchange(const QByteArray& request, int expectedLength, int firstByteMs, int gapMs)
{
    QByteArray reply;
    if (!isOpen())
        return reply;
    // Bytes left over from an earlier, late reply must not be taken for this one.
    m_port->readAll();
    m_port->clear(QSerialPort::Input);
    if (m_port->write(request) != request.size() || !m_port->waitForBytesWritten(1000 + request.size())) {
        close();
        return reply;
    }
    int wait = firstByteMs;
    while (reply.size() < MaxReply) {
        if (expectedLength > 0 && reply.size() >= expectedLength)
            break;
        if (reply.size() >= 5 && (static_cast<quint8>(reply[1]) & 0x80))
            break;
        if (!m_port->waitForReadyRead(wait))
            break;
        reply += m_port->read(MaxReply - reply.size());
        wait = gapMs;
    }
    if (m_port->error() == QSerialPort::ResourceError)
        close();  // the device went away: reopen on the next request
    return reply;
}

} // namespace kvx::monitor
