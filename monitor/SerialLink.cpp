/*
 * Wraps one SerialLine for the exchange thread. open keeps a port whose line settings match, and
 * otherwise reopens and configures it. exchange clears stale input, writes the request and gathers
 * the reply in timed reads. A failed write, or an empty reply together with a hang-up, closes the
 * port, so the next open starts afresh. The abort flag is kept and handed to each SerialLine this
 * class creates.
 */
#include "SerialLink.h"

#include "SerialLine.h"
#include "SerialPortNames.h"

namespace kvx::monitor {

using kvx::modbusmaster::SerialLine;
using kvx::modbusmaster::SerialTimeouts;

namespace {

constexpr int MaxReply = 512;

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
    m_port = std::make_unique<SerialLine>();
    m_port->setAbortFlag(m_aborted);
    QString why;
    if (!m_port->open(path, &why)) {
        if (error)
            *error = QStringLiteral("Порт %1 (%2) не открыт: %3").arg(s.portName, path, why);
        m_port.reset();
        return false;
    }
    // Blank parity means "N". Data bits other than 7 become 8, stop bits other than 2 become 1,
    // and a non-positive baud becomes 9600.
    const QString parity = s.parity.trimmed().isEmpty() ? QStringLiteral("N") : s.parity.trimmed().toUpper();
    if (!m_port->configure(s.baud > 0 ? s.baud : 9600, parity, s.dataBits == 7 ? 7 : 8, s.stopBits == 2 ? 2 : 1,
                           &why)) {
        if (error)
            *error = QStringLiteral("Порт %1 не настроен: %2").arg(s.portName, why);
        close();
        return false;
    }
    m_port->flushInput();
    // Stored only after success, so sameLine compares against a line that opened and configured.
    m_line = s;
    return true;
}

void SerialPortLink::setAbortFlag(std::function<bool()> aborted)
{
    m_aborted = std::move(aborted);
    if (m_port)
        m_port->setAbortFlag(m_aborted);
}

QByteArray SerialPortLink::exchange(const QByteArray& request, int expectedLength, int firstByteMs, int gapMs)
{
    QByteArray reply;
    if (!isOpen())
        return reply;
    // Bytes left over from an earlier, late reply must not be taken for this one.
    m_port->flushInput();
    // Also drains up to 512 pending bytes after the flush.
    m_port->readAvailable(MaxReply);
    SerialTimeouts t;
    // 1000 plus one per request byte: an 8-byte request gives 1008.
    t.writeTotalConstant = 1000 + int(request.size());
    m_port->setTimeouts(t);
    if (!m_port->write(request)) {
        close();
        return reply;
    }
    // Each wait ends with the first bytes that arrive: the first within
    // `firstByteMs`, every further one within `gapMs` of the last.
    const auto someArrived = [](const QByteArray& got) { return !got.isEmpty(); };
    int wait = firstByteMs;
    while (reply.size() < MaxReply) {
        if (expectedLength > 0 && reply.size() >= expectedLength)
            break;
        // A reply whose function byte has its high bit set is an exception reply; five bytes
        // complete it.
        if (reply.size() >= 5 && (static_cast<quint8>(reply[1]) & 0x80))
            break;
        // At least 1, so a zero time-out is never passed to the port.
        t.readTotalConstant = qMax(wait, 1);
        m_port->setTimeouts(t);
        const QByteArray got = m_port->read(MaxReply - int(reply.size()), someArrived);
        if (got.isEmpty())
            break;
        reply += got;
        wait = gapMs;
    }
    bool hangUp = false;
    if (reply.isEmpty()) {
        // A one-byte probe tells a device that went away from one that is only silent.
        m_port->readAvailable(1, &hangUp);
        if (hangUp)
            close(); // the device went away: reopen on the next request
    }
    return reply;
}

} // namespace kvx::monitor
