/*
 * Wraps a serial port's file descriptor, opened non-blocking and set to raw framing by
 * configure(), with two styles of I/O. write() and read() wait in poll slices of WaitSliceMs until
 * the data is through or a limit from m_timeouts passes, and check the abort callback between
 * slices. readAvailable() and writeAvailable() take only what the kernel gives at once, for a
 * caller that does its own polling. computeSerialTimeouts() derives the limits from the baud rate
 * and a timeout, and portErrorText() turns errno into the operator's message.
 */
#include "SerialLine.h"

#include <QElapsedTimer>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace kvx::modbusmaster {

namespace {
// std::lround rounds halves away from zero, so 18.5 gives 19.
int roundNearest(double v) { return static_cast<int>(std::lround(v)); }

// Only these standard rates map to a termios constant; any other rate, such as 14400, gives false
// and configure() refuses it.
bool baudConstant(int baud, speed_t& out)
{
    switch (baud) {
    case 300: out = B300; return true;
    case 600: out = B600; return true;
    case 1200: out = B1200; return true;
    case 2400: out = B2400; return true;
    case 4800: out = B4800; return true;
    case 9600: out = B9600; return true;
    case 19200: out = B19200; return true;
    case 38400: out = B38400; return true;
    case 57600: out = B57600; return true;
    case 115200: out = B115200; return true;
    case 230400: out = B230400; return true;
    default: return false;
    }
}

// Slice of a wait, so that a stop request is seen quickly.
constexpr int WaitSliceMs = 20;
} // namespace

// Example at 9600 baud with timeoutMs 100: b is 9610, readInterval is 19+100+6 = 125,
// readTotalConstant is 300+100+100 = 500 and writeTotalConstant is 9+100+10 = 119, all in ms. From
// 600 ms up, the read limit is the timeout itself, and a write gets 1000 ms plus 1000 ms per byte.
SerialTimeouts computeSerialTimeouts(int baud, int timeoutMs, int gsmAnswerTimeoutMs)
{
    SerialTimeouts t;
    const double b = static_cast<double>(baud) + 10.0;
    if (timeoutMs < 600) {
        t.readInterval = roundNearest(182400.0 / b) + timeoutMs + 6;
        t.readTotalMultiplier = 0;
        t.readTotalConstant = roundNearest(2880000.0 / b) + timeoutMs + 100;
        t.writeTotalMultiplier = 0;
        t.writeTotalConstant = roundNearest(88.0 / b * 1000.0) + timeoutMs + 10;
    } else {
        t.readInterval = 0;
        t.readTotalMultiplier = 0;
        t.readTotalConstant = timeoutMs;
        t.writeTotalMultiplier = 1000;
        t.writeTotalConstant = 1000;
    }
    // A negative GSM answer time means none. A larger one replaces the read limits, e.g. 30000
    // over the 500 above, so that a modem's slow answer is still waited for.
    if (gsmAnswerTimeoutMs >= 0 && gsmAnswerTimeoutMs > t.readTotalConstant) {
        t.readInterval = 0;
        t.readTotalMultiplier = 0;
        t.readTotalConstant = gsmAnswerTimeoutMs;
        t.writeTotalMultiplier = 1000;
        t.writeTotalConstant = 1000;
    }
    return t;
}

// The fields run together with no separator: 9600, "N", 8, 1 give "baud=9600parity=Ndata=8stop=1".
QString serialSettingsText(int baud, const QString& parity, int dataBits, int stopBits)
{
    return QStringLiteral("baud=%1parity=%2data=%3stop=%4").arg(baud).arg(parity).arg(dataBits).arg(stopBits);
}

namespace {
// Why a port could not be opened or set up, in the operator's words.
QString portErrorText(int e)
{
    switch (e) {
    case ENOENT: return QStringLiteral("такого порта нет");
    case ENODEV:
    case ENXIO: return QStringLiteral("устройство порта не подключено");
    case EACCES:
    case EPERM: return QStringLiteral("нет прав на доступ к порту");
    case EBUSY: return QStringLiteral("порт занят другой программой");
    case EIO: return QStringLiteral("ошибка ввода-вывода");
    case ENOTTY: return QStringLiteral("это не последовательный порт");
    case EINVAL: return QStringLiteral("порт не поддерживает такие настройки");
    case EISDIR: return QStringLiteral("на месте порта лежит папка");
    case ENOTDIR: return QStringLiteral("в пути к порту нет такой папки");
    case EMFILE:
    case ENFILE: return QStringLiteral("открыто слишком много файлов");
    case EAGAIN: return QStringLiteral("порт временно недоступен");
    default: return QStringLiteral("системная ошибка %1").arg(e);
    }
}
} // namespace

SerialLine::~SerialLine() { close(); }

bool SerialLine::open(const QString& devicePath, QString* error)
{
    close();
    const QByteArray path = devicePath.toLocal8Bit();
    // Without O_NONBLOCK a read or write could hang outside the timed loops, which wait only in
    // poll. O_NOCTTY keeps the port from becoming the process's controlling terminal.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("Не удалось открыть порт %1: %2").arg(devicePath, portErrorText(errno));
        return false;
    }
    m_fd = fd;
    return true;
}

void SerialLine::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Returns false without setting the error text when the port is not open.
bool SerialLine::configure(int baud, const QString& parity, int dataBits, int stopBits, QString* error)
{
    if (m_fd < 0)
        return false;
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    speed_t speed;
    if (!baudConstant(baud, speed))
        return fail(QStringLiteral("Недопустимая скорость порта: %1").arg(baud));
    termios tio{};
    if (tcgetattr(m_fd, &tio) != 0)
        return fail(QStringLiteral("Порт не принимает настройки: %1").arg(portErrorText(errno)));
    // Raw mode turns off echo, line editing and byte translation. CLOCAL ignores the modem control
    // lines and CREAD enables the receiver.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // Every framing bit is cleared first, so the size, parity and stop bits set below are the only
    // ones in effect.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
    switch (dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default: return fail(QStringLiteral("Недопустимое число бит данных: %1").arg(dataBits));
    }
    const QString p = parity.trimmed().toUpper();
    // An empty parity string counts as "N".
    if (p == QLatin1String("N") || p.isEmpty()) {
    } else if (p == QLatin1String("E")) {
        tio.c_cflag |= PARENB;
    } else if (p == QLatin1String("O")) {
        tio.c_cflag |= PARENB | PARODD;
    } else if (p == QLatin1String("M")) {
        // With CMSPAR the parity bit is fixed: PARODD makes it always 1 (mark), and leaving PARODD
        // out makes it always 0 (space).
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
    } else if (p == QLatin1String("S")) {
        tio.c_cflag |= PARENB | CMSPAR;
    } else {
        return fail(QStringLiteral("Недопустимая чётность: %1").arg(parity));
    }
    if (stopBits == 2)
        tio.c_cflag |= CSTOPB;
    else if (stopBits != 1)
        return fail(QStringLiteral("Недопустимое число стоп-бит: %1").arg(stopBits));
    // With VMIN and VTIME both 0, a read returns at once with whatever has arrived, which suits
    // the polling loops.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        const int err = errno;
        // A pseudo-terminal carries no character framing: the kernel keeps
        // only 8 data bits without parity, and the C library reports that as
        // a refusal although the rate was taken.
        termios now{};
        struct stat st{};
        // On Linux, character-device majors 136 to 143 are the Unix98 pseudo-terminal slaves. The
        // refusal is accepted only for EINVAL on such a device whose output speed reads back as
        // the rate asked for.
        const bool pty = fstat(m_fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136
            && major(st.st_rdev) <= 143;
        if (!(err == EINVAL && pty && tcgetattr(m_fd, &now) == 0 && cfgetospeed(&now) == speed))
            return fail(QStringLiteral("Порт не принимает настройки: %1").arg(portErrorText(err)));
    }
    return true;
}

bool SerialLine::write(const QByteArray& bytes)
{
    if (m_fd < 0)
        return false;
    // The limit is in ms. Under the long-timeout settings an 8-byte frame gets 1000 + 8000. A
    // limit of 0 or less means no deadline.
    const int limit = m_timeouts.writeTotalConstant + m_timeouts.writeTotalMultiplier * int(bytes.size());
    QElapsedTimer clock;
    clock.start();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // The abort callback is checked only when the port would block, so a write the kernel
        // takes at once is never cut short.
        if (m_aborted && m_aborted())
            return false;
        const qint64 left = limit > 0 ? limit - clock.elapsed() : WaitSliceMs;
        if (limit > 0 && left <= 0)
            return false;
        pollfd pfd{m_fd, POLLOUT, 0};
        ::poll(&pfd, 1, int(qMin<qint64>(left, WaitSliceMs)));
    }
    return true;
}

// Returns what it has read once maxBytes is reached, the complete callback accepts the data, the
// total or inter-byte limit runs out, the callback aborts, or a hard error occurs. EIO is retried,
// since a pseudo-terminal without its master reports it.
QByteArray SerialLine::read(int maxBytes, const ReadComplete& complete)
{
    QByteArray out;
    if (m_fd < 0 || maxBytes <= 0)
        return out;
    QElapsedTimer total;
    total.start();
    QElapsedTimer sinceByte;
    const int totalLimit = m_timeouts.readTotalConstant + m_timeouts.readTotalMultiplier * maxBytes;
    const int interval = m_timeouts.readInterval;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, size_t(qMin<qsizetype>(sizeof buf, maxBytes - out.size())));
        if (n > 0) {
            out.append(buf, n);
            sinceByte.start();
            if (out.size() >= maxBytes || (complete && complete(out)))
                return out;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
            return out;
        if (m_aborted && m_aborted())
            return out;
        qint64 wait = WaitSliceMs;
        if (totalLimit > 0) {
            const qint64 left = totalLimit - total.elapsed();
            if (left <= 0)
                return out;
            wait = qMin(wait, left);
        }
        // The inter-byte interval starts counting only after the first byte, so a slow answer is
        // bounded only by the total limit.
        if (interval > 0 && !out.isEmpty()) {
            const qint64 left = interval - sinceByte.elapsed();
            if (left <= 0)
                return out;
            wait = qMin(wait, left);
        }
        // With no limits and nothing read, it returns empty at once instead of polling without
        // end.
        if (totalLimit <= 0 && interval <= 0 && out.isEmpty())
            return out; // no limits at all: return what is there
        pollfd pfd{m_fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, int(qMax<qint64>(wait, 1)));
        // A hung-up descriptor makes poll return at once, so the sleep keeps the loop from
        // spinning until a limit or an abort ends it.
        if (r > 0 && (pfd.revents & (POLLHUP | POLLERR)) && !(pfd.revents & POLLIN)) {
            // The other end of a pseudo-terminal is closed: nothing can arrive.
            ::usleep(1000 * quint32(qMax<qint64>(wait, 1)));
        }
    }
}

// hangUp is set only when nothing was read and read returned 0 (end of file) or failed with EIO.
QByteArray SerialLine::readAvailable(int maxBytes, bool* hangUp)
{
    QByteArray out;
    if (hangUp)
        *hangUp = false;
    if (m_fd < 0)
        return out;
    char buf[512];
    while (out.size() < maxBytes) {
        const ssize_t n = ::read(m_fd, buf, size_t(qMin<qsizetype>(sizeof buf, maxBytes - out.size())));
        if (n > 0) {
            out.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (hangUp && out.isEmpty() && (n == 0 || errno == EIO))
            *hangUp = true;
        break;
    }
    return out;
}

// Gives the bytes the kernel took now: 0 when its buffer is full (EAGAIN), and -1 only when an
// error comes before any byte. After an error that follows some bytes it gives those bytes, and
// the next call meets the error.
qsizetype SerialLine::writeAvailable(QByteArrayView bytes)
{
    if (m_fd < 0)
        return -1;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return done > 0 ? done : -1;
        break;
    }
    return done;
}

// tcdrain blocks until every queued output byte has been sent.
void SerialLine::drain()
{
    if (m_fd >= 0)
        tcdrain(m_fd);
}

// Discards bytes received but not yet read, e.g. stale input from before the port was opened.
void SerialLine::flushInput()
{
    if (m_fd >= 0)
        tcflush(m_fd, TCIFLUSH);
}

} // namespace kvx::modbusmaster
