/*
 * Holds the global 1-based modem table that the main thread edits, the pure codecs of the gateway
 * packet (CRC-24 header, packed time-outs, check byte), and the Session that a polling thread runs
 * on its own copy of one modem record. A session dials with AT commands in connect(). It then
 * wraps each outgoing frame with wrapPacket() and strips each reply with unwrapPacket(), which
 * checks the header CRC and matches the reply's number against the last packet sent. hangUp() and
 * afterPass() end or pause the connection. Status goes into the modem copy and out through the
 * publish callback; sleeps, clocks and the polling switch come from the Environment.
 */
#include "GsmModem.h"

#include "ExchangeTrace.h"
#include "platform/Cp1251.h"
#include "platform/MonotonicClock.h"

#include <QThread>

int GsmModemCount = 0;
// The table functions never fill slot 0; only indices 1..GsmModemCount are in use.
std::array<TGSMmodem, GsmMaxModems + 1> GSMmodems{};
// AT+CBST= is completed from the modem's initString when it is sent; the other commands go out as
// they stand.
QStringList GsmInitCommands = {QStringLiteral("ATE1"), QStringLiteral("AT&W"), QStringLiteral("ATZ"),
                               QStringLiteral("AT+CBST="), QStringLiteral("AT&D2"), QStringLiteral("ATS7=60")};

int FindGsmModemForPort(const QString& port, int thread)
{
    int found = 0;
    // The count is clamped, so a count outside 0..GsmMaxModems never indexes past the array.
    const int count = qBound(0, GsmModemCount, GsmMaxModems);
    for (int i = 1; i <= count; ++i) {
        // There is no break: every match is tagged with the thread, and the highest matching index
        // is returned.
        if (GSMmodems[i].port == port) {
            GSMmodems[i].pollingThread = thread;
            found = i;
        }
    }
    return found;
}

namespace kvx::gsm {

using kvx::modbusmaster::messageHex;

quint32 crc24(QByteArrayView bytes)
{
    quint32 crc = 0xB704CEu;
    for (char c : bytes) {
        // Each byte enters at bits 16..23; on each of eight shifts, a set bit 24 folds in the
        // polynomial, which keeps the register at 24 bits.
        crc ^= quint32(static_cast<unsigned char>(c)) << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000u)
                crc ^= 0x1864CFBu;
        }
    }
    return crc & 0xFFFFFFu;
}

quint8 packTimeout(int v)
{
    // Worked values: 600 ms gives 6 | 0x20 = 0x26, 15000 gives 15 | 0x30 = 0x3F, 4 stays 4, and
    // negative values become 0.
    if (v > 15000)
        return 60;
    if (v >= 1000)
        return quint8((v / 1000) | 0x30);
    if (v >= 100)
        return quint8((v / 100) | 0x20);
    if (v >= 10)
        return quint8((v / 10) | 0x10);
    return quint8(qMax(0, v));
}

quint8 checkByte(QByteArrayView payload)
{
    unsigned sum = 0;
    for (char c : payload)
        sum += static_cast<unsigned char>(c);
    // Unsigned wrap-around makes an empty payload give 0xFF.
    return quint8((sum - 1u) & 0xFFu);
}

QByteArray gatewayPacket(quint16 number, quint8 port, QByteArrayView payload)
{
    // The 5-byte header holds the number and the length, little-endian, then the port. The CRC
    // covers only these bytes and the check byte covers the payload. The total is 9 + payload
    // size, which parseGatewayReply relies on.
    QByteArray header;
    header.append(char(number & 0xFF)).append(char(number >> 8));
    header.append(char(payload.size() & 0xFF)).append(char((payload.size() >> 8) & 0xFF));
    header.append(char(port));
    const quint32 crc = crc24(header);
    QByteArray out;
    out.reserve(9 + payload.size());
    out.append(char(crc & 0xFF)).append(char((crc >> 8) & 0xFF)).append(char((crc >> 16) & 0xFF));
    out.append(header);
    out.append(payload.data(), payload.size());
    out.append(char(checkByte(payload)));
    return out;
}

QByteArray configurationPayload(const TGSMmodem& m)
{
    QByteArray p;
    p.append(char(m.gatewayPort));
    p.append(char((m.gatewaySpeed & 0xFF) | 0x10));
    p.append(char(packTimeout(m.packetSkipTimeout)));
    p.append(char(packTimeout(m.endOfPacketPause)));
    return p;
}

namespace {
quint16 le16(QByteArrayView b, int at)
{
    // The caller must make sure that at + 1 lies inside b.
    return quint16(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
bool headerOk(QByteArrayView b)
{
    if (b.size() < 9)
        return false;
    // Bytes 3..7 are the header; bytes 0..2 carry its CRC, low byte first.
    const quint32 crc = crc24(b.sliced(3, 5));
    const quint32 got = quint32(static_cast<unsigned char>(b[0])) | (quint32(static_cast<unsigned char>(b[1])) << 8)
                        | (quint32(static_cast<unsigned char>(b[2])) << 16);
    return crc == got;
}
} // namespace

GatewayReply parseGatewayReply(QByteArrayView r)
{
    GatewayReply out;
    if (r.isEmpty())
        return out;
    // Ten bytes is one packet with a one-byte payload, the smallest reply accepted.
    if (r.size() < 10) {
        out.status = GatewayReply::TooShort;
        return out;
    }
    // The number is read before the CRC check, so error messages can show it even for a bad
    // header.
    out.number = le16(r, 3);
    const int n = le16(r, 5);
    if (!headerOk(r) || r.size() < n + 9) {
        out.status = GatewayReply::BadHeader;
        return out;
    }
    // Up to six bytes beyond the first packet are ignored; more are taken as a second packet. With
    // n = 5, a 14-byte reply is exact, 15..20 bytes still yield the first payload, and 21 or more
    // are split at byte 14.
    if (r.size() > n + 15) {
        out.secondPacket = true;
        const QByteArrayView rest = r.sliced(n + 9);
        if (rest.size() < 9) {
            out.status = GatewayReply::BadSecondPacket;
            return out;
        }
        out.number = le16(rest, 3);
        const int n2 = le16(rest, 5);
        // The second packet must fill the rest exactly, and its number and payload replace those
        // of the first.
        if (!headerOk(rest) || rest.size() != n2 + 9) {
            out.status = GatewayReply::BadSecondPacket;
            return out;
        }
        out.payload = rest.sliced(8, n2).toByteArray();
        out.status = GatewayReply::Ok;
        return out;
    }
    // The payload skips the 8 header bytes and stops before the check byte.
    out.payload = r.sliced(8, n).toByteArray();
    out.status = GatewayReply::Ok;
    return out;
}

bool isDialablePhoneNumber(const QString& text, QString* normalized)
{
    // Separators are stripped first, so "+7 (912) 345-67-89" becomes "+79123456789" with 11
    // digits.
    QString s;
    for (QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('(') || c == QLatin1Char(')'))
            continue;
        s += c;
    }
    int digits = 0;
    for (int i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        // A plus is allowed only as the very first character after stripping.
        if (c == QLatin1Char('+') && i == 0)
            continue;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            ++digits;
            continue;
        }
        // "*", "#" and "," are allowed only once a digit has been seen, so "*123" is rejected.
        if ((c == QLatin1Char('*') || c == QLatin1Char('#') || c == QLatin1Char(',')) && digits > 0)
            continue;
        return false;
    }
    if (digits == 0 || digits > 32 || s.size() > 40)
        return false;
    if (normalized)
        *normalized = s;
    return true;
}

Environment defaultEnvironment()
{
    Environment e;
    // Negative sleeps are clamped to zero.
    e.sleep = [](int ms) { QThread::msleep(quint32(qMax(0, ms))); };
    e.monotonicMs = [] { return SteadyClock().nowMs(); };
    e.now = [] { return QDateTime::currentDateTime(); };
    return e;
}

Session::Session(const TGSMmodem& modem, int modemIndex, int threadNo, Environment env)
    : m_modem(modem), m_index(modemIndex), m_thread(threadNo), m_env(std::move(env))
{
    // Only sleep and the two clocks get defaults. An empty pollingOn counts as always on, and an
    // empty publish does nothing.
    const Environment d = defaultEnvironment();
    if (!m_env.sleep)
        m_env.sleep = d.sleep;
    if (!m_env.monotonicMs)
        m_env.monotonicMs = d.monotonicMs;
    if (!m_env.now)
        m_env.now = d.now;
}

void Session::publish()
{
    if (m_env.publish)
        m_env.publish(m_modem);
}

void Session::setMessage(const QString& text)
{
    m_modem.message = text;
    publish();
}

void Session::traceGsm(const QString& arrow, const QByteArray& text)
{
    // GSM exchange traces also stop when polling is switched off, while the Err_crc traces below
    // need only the trace flag.
    if (!m_env.trace || !on())
        return;
    // The GSM trace file is numbered by polling thread, while the Err_crc file is numbered by
    // modem index.
    AppendTraceLine(kvx::modbusmaster::traceTime() + arrow + kvx::fromCp1251(text),
                    QStringLiteral("ThreadGSM%1.txt").arg(m_thread));
}

void Session::traceErr(const QString& text)
{
    if (!m_env.trace)
        return;
    AppendTraceLine(kvx::modbusmaster::traceTime() + text, QStringLiteral("Err_crc%1.txt").arg(m_index));
}

QByteArray Session::readPort(ByteLine& line)
{
    // This is a single read of at most 2048 bytes; how long it waits depends on the ByteLine.
    const QByteArray got = line.read(2048);
    traceGsm(QStringLiteral(" <- "), got);
    return got;
}

void Session::writePort(ByteLine& line, const QByteArray& text, bool trace)
{
    line.write(text);
    if (trace)
        traceGsm(QStringLiteral(" -> "), text);
}

QByteArray Session::wrapWithPort(QByteArrayView payload, quint8 port)
{
    // The number is advanced before every packet, the configuration packet included, and wraps
    // from 65000 to 1, so 0 is never sent.
    m_modem.packetNumber = quint16(m_modem.packetNumber + 1);
    if (m_modem.packetNumber > 65000 || m_modem.packetNumber == 0)
        m_modem.packetNumber = 1;
    return gatewayPacket(m_modem.packetNumber, port, payload);
}

QByteArray Session::wrapPacket(const QByteArray& frame)
{
    if (!isGateway())
        return frame;
    return wrapWithPort(frame, quint8(m_modem.gatewayPort));
}

QByteArray Session::unwrapPacket(const QByteArray& r)
{
    // Index 0 means no modem serves this port, so the reply passes through with no bookkeeping.
    if (m_index == 0)
        return r;
    if (!r.isEmpty())
        m_modem.lastReplyTime = m_env.now();
    else
        m_modem.message = QStringLiteral("Нет ответа на запрос");
    // Plain modems carry bare frames, so after the reply time is recorded the bytes are returned
    // as received.
    if (m_modem.type != 0) {
        publish();
        return r;
    }
    if (r.isEmpty()) {
        publish();
        return {};
    }
    const GatewayReply g = parseGatewayReply(r);
    const QString hex = messageHex(r);
    switch (g.status) {
    case GatewayReply::Ok:
        break;
    case GatewayReply::BadSecondPacket:
        // The trace names the first packet's number, while the message shows the number the parser
        // left in g.number.
        traceErr(QStringLiteral(" много байт пришло в пакете N %1 . Пакет: %2").arg(le16(r, 3)).arg(hex));
        setMessage(QStringLiteral("()Ошибка контрольной суммый CRC24 в пакете N %1 . Пакет: %2").arg(g.number).arg(hex));
        traceErr(QStringLiteral(" ()Ошибка контрольной суммый CRC24 в пакете N %1 . Пакет: %2").arg(g.number).arg(hex));
        return {};
    case GatewayReply::Empty:
    case GatewayReply::TooShort:
        publish();
        return {};
    case GatewayReply::BadHeader:
        setMessage(QStringLiteral("Ошибка контрольной суммый CRC24 в пакете N %1 . Пакет: %2").arg(g.number).arg(hex));
        traceErr(QStringLiteral(" Ошибка контрольной суммый CRC24 в пакете N %1 . Пакет: %2").arg(g.number).arg(hex));
        return {};
    }
    if (g.secondPacket)
        traceErr(QStringLiteral(" много байт пришло в пакете N %1 . Пакет: %2").arg(le16(r, 3)).arg(hex));
    // Only the reply to the packet just sent is accepted; wrapWithPort advanced the number when
    // that packet was built.
    if (g.number == m_modem.packetNumber) {
        setMessage(QStringLiteral("Успешно получен пакет N %1").arg(g.number));
        return g.payload;
    }
    const QString text = QStringLiteral("Пришел пакет N%1, а отправляли %2").arg(g.number).arg(m_modem.packetNumber);
    setMessage(text);
    traceErr(QLatin1Char(' ') + text);
    // A reply one behind (sent 8, got 7) is the late answer to the previous request. The "+++++"
    // marker tells the caller to read again; any other mismatch yields empty.
    if (quint16(g.number + 1) == m_modem.packetNumber) {
        traceErr(QStringLiteral(" Сейчас ещё раз попробую прочитать "));
        return QByteArrayLiteral("+++++");
    }
    return {};
}

bool Session::connect(ByteLine& line, const QString& currentPhone)
{
    // With no modem, an open connection or polling switched off, nothing is sent and the result is
    // false.
    if (m_index == 0 || m_modem.connected || !on())
        return false;
    m_modem.answeredOk = false;
    const QByteArray cr("\r");

    // This is a bare AT probe. answeredOk becomes true once any command in the sequence answers
    // OK, and it decides whether the dial answer is awaited below.
    writePort(line, QByteArrayLiteral("AT") + cr, true);
    QByteArray answer = readPort(line);
    if (answer.contains("OK")) {
        m_modem.lastRequest = QStringLiteral("AT\r");
        m_modem.answeredOk = true;
    }
    for (const QString& c : std::as_const(GsmInitCommands)) {
        if (!on())
            return false;
        QByteArray text;
        if (c == QLatin1String("AT+CBST=")) {
            if (m_modem.initString.isEmpty())
                m_modem.initString = QStringLiteral("7,0,1");
            text = kvx::toCp1251(c + m_modem.initString) + cr;
        } else {
            text = kvx::toCp1251(c) + cr;
        }
        writePort(line, text, true);
        answer = readPort(line);
        // A missing OK only records a message; the remaining commands are still sent.
        if (!answer.contains("OK")) {
            m_modem.message = QStringLiteral("GSM-модем не ответил ОК на комнду ") + c;
        } else {
            m_modem.lastRequest = kvx::fromCp1251(text);
            m_modem.lastAnswer = kvx::fromCp1251(answer);
            m_modem.answeredOk = true;
        }
        publish();
    }

    // With several numbers the caller chooses the number for this call; otherwise the modem's own
    // phone is used.
    const QString wanted = m_modem.callSeveralNumbers ? currentPhone : m_modem.phone;
    QString number;
    const bool numberOk = isDialablePhoneNumber(wanted, &number);
    bool result = false;
    // The loop runs dialAttempts + 1 times, so 2 further attempts mean 3 dials; an invalid number
    // leaves the loop at once.
    for (int i = 0; i <= qMax(0, m_modem.dialAttempts); ++i) {
        if (!numberOk) {
            setMessage(QStringLiteral("Неверный номер телефона: \"%1\". Номер не набран").arg(wanted));
            break;
        }
        // Before a retry, the line is drained, "+++" is sent between pauses so the modem takes it
        // as an escape rather than data, and ATH drops the call. Polling is checked after each
        // pause.
        if (i > 0) {
            setMessage(QStringLiteral("Сейчас разъединюсь и ещё попробую позвонить"));
            m_env.sleep(1000);
            if (!on()) return false;
            readPort(line);
            m_env.sleep(1000);
            if (!on()) return false;
            writePort(line, QByteArrayLiteral("+++"), true);
            m_env.sleep(500);
            if (!on()) return false;
            writePort(line, QByteArrayLiteral("ATH") + cr, true);
            readPort(line);
            m_env.sleep(200);
            if (!on()) return false;
            setMessage(QStringLiteral("Разъединился. Шаг набора =") + QString::number(i));
        }
        setMessage(QStringLiteral("Сейчас буду набирать номер"));
        // The ATD line is written even when no command got OK; only the wait for its answer is
        // skipped.
        const QByteArray dial = QByteArrayLiteral("ATD") + number.toLatin1() + cr;
        writePort(line, dial, true);
        m_modem.dialTime = m_env.now();
        const qint64 dialAt = m_env.monotonicMs();
        answer.clear();
        if (m_modem.answeredOk) {
            // Answers accumulate across reads until BUSY, NO CARRIER or CONNECT 9600 appears, 870
            // reads pass, or 40 s of the monotonic clock have elapsed since dialling.
            for (int r = 0; r < 870; ++r) {
                if (!on())
                    return false;
                answer += readPort(line);
                if (answer.contains("BUSY") || answer.contains("NO CARRIER") || answer.contains("CONNECT 9600"))
                    break;
                if (m_env.monotonicMs() - dialAt > 40000)
                    break;
            }
        } else {
            setMessage(QStringLiteral("Не буду набирать номер, т.к. модем не отвечает на команды"));
        }
        m_modem.lastAnswer = kvx::fromCp1251(answer);
        if (!answer.isEmpty()) {
            m_modem.lastRequest = kvx::fromCp1251(dial);
            if (answer.contains("BUSY"))
                setMessage(QStringLiteral("BUSY занятость GSM-шлюза (то есть, на него уже кто-то звонит)"));
            if (answer.contains("NO CARRIER"))
                setMessage(QStringLiteral("NO CARRIER неудачная попытка соединения. попробую дозвониться ещё раз"));
            if (answer.contains("CONNECT 9600")) {
                setMessage(QStringLiteral("Соединение прошло удачно! ") + kvx::fromCp1251(answer));
                m_modem.connected = true;
                result = true;
                publish();
                // A 1.5 s pause after CONNECT before anything else is sent.
                for (int s = 0; s < 3; ++s)
                    m_env.sleep(500);
                break;
            }
        } else if (m_modem.answeredOk) {
            setMessage(QStringLiteral("GSM-модем не ответил на команду набора номера"));
        }
        if (!on())
            return false;
        // There is no pause after the last attempt.
        if (i < m_modem.dialAttempts)
            m_env.sleep(qMax(0, m_modem.attemptPause) * 1000);
    }
    // A further 2 s settle time follows; if polling is switched off during it, the result so far
    // is returned.
    for (int s = 0; s < 4; ++s) {
        m_env.sleep(500);
        if (!on())
            return result;
    }
    // A gateway then gets its configuration packet on port 0, whether or not dialling succeeded.
    // Up to eight reads wait for an answer, which is not inspected.
    if (isGateway()) {
        const QByteArray packet = wrapWithPort(configurationPayload(m_modem), 0);
        writePort(line, packet, m_env.trace);
        QByteArray got = readPort(line);
        for (int k = 0; k < 7 && got.isEmpty() && on(); ++k)
            got = readPort(line);
    }
    publish();
    return result;
}

bool Session::hangUp(ByteLine& line)
{
    if (m_index == 0)
        return false;
    // The flag drops before anything is sent, so the modem counts as disconnected even if no
    // hang-up gets OK.
    m_modem.connected = false;
    // Four reads drain pending data; only the third and fourth are checked for OK.
    readPort(line);
    readPort(line);
    if (readPort(line).contains("OK"))
        m_modem.lastRequest = QStringLiteral("AT\r");
    // No OK on the fourth read clears the status message.
    if (!readPort(line).contains("OK"))
        m_modem.message.clear();
    else
        m_modem.lastRequest = QStringLiteral("ATE1\r");
    publish();
    // There are up to dialAttempts + 1 tries of an escape with guard pauses followed by ATH; the
    // first OK to ATH returns true.
    for (int i = 0; i <= qMax(0, m_modem.dialAttempts); ++i) {
        if (!on())
            return false;
        m_env.sleep(1000);
        writePort(line, QByteArrayLiteral("+++"), true);
        readPort(line);
        m_env.sleep(1500);
        writePort(line, QByteArrayLiteral("ATH\r"), true);
        m_env.sleep(500);
        const QByteArray answer = readPort(line);
        if (answer.contains("OK")) {
            m_modem.lastRequest = QStringLiteral("ATH\r");
            m_modem.connected = false;
            setMessage(QStringLiteral("Успешное завершение сеанса связи"));
            return true;
        }
        m_modem.lastAnswer = kvx::fromCp1251(answer);
        publish();
    }
    return false;
}

bool Session::afterPass(ByteLine& line)
{
    if (m_index == 0)
        return false;
    const QDateTime now = m_env.now();
    // This is whole minutes since the last reply, taken modulo 60. For example, 150 s gives 2,
    // which forces a hang-up; with no reply yet it is 0.
    const qint64 staleMinutes = m_modem.lastReplyTime.isValid() ? (m_modem.lastReplyTime.secsTo(now) / 60) % 60 : 0;
    if (m_modem.hangUpAfterPoll || staleMinutes >= 2)
        hangUp(line);
    // The poll interval in minutes is waited out one second at a time, so switching polling off
    // ends the wait within about a second.
    for (int s = 0; s < qMax(0, m_modem.pollInterval) * 60; ++s) {
        if (!on())
            return false;
        m_env.sleep(1000);
    }
    return false;
}

} // namespace kvx::gsm

bool AddGsmModemRecord(const TGSMmodem& modem, QString* error)
{
    // At GsmMaxModems records the table stays unchanged and the error text says why.
    if (GsmModemCount >= GsmMaxModems) {
        if (error)
            *error = QStringLiteral("Нельзя добавить GSM-модем: не более %1 модемов").arg(GsmMaxModems);
        return false;
    }
    ++GsmModemCount;
    // The new record goes into the next 1-based slot.
    GSMmodems[GsmModemCount] = modem;
    if (GSMmodems[GsmModemCount].name.isEmpty())
        GSMmodems[GsmModemCount].name = QStringLiteral("GSMmodem") + QString::number(GsmModemCount);
    return true;
}

bool DeleteGsmModemRecord(int a)
{
    if (a < 1 || a > GsmModemCount)
        return false;
    // The last record moves into the freed slot, so order is not kept. Deleting 2 of 5 puts the
    // former modem 5 at index 2.
    GSMmodems[a] = GSMmodems[GsmModemCount];
    GSMmodems[GsmModemCount] = TGSMmodem{};
    --GsmModemCount;
    return true;
}

QStringList FillGsmModemList()
{
    QStringList out;
    const int count = qBound(0, GsmModemCount, GsmMaxModems);
    if (count == 0)
        return out;
    // A blank line and a heading precede the modems, and only when there is at least one.
    out << QStringLiteral(" ") << QStringLiteral("GSM-модемы:");
    for (int i = 1; i <= count; ++i)
        out << GSMmodems[i].name + QLatin1Char(' ') + GSMmodems[i].port;
    return out;
}

QList<QPair<QString, QString>> FillGsmModemGrid(int a)
{
    QList<QPair<QString, QString>> rows;
    rows << qMakePair(QStringLiteral("Параметр"), QStringLiteral("Состояние"));
    // For an index out of range, only the header row is returned.
    if (a < 1 || a > qBound(0, GsmModemCount, GsmMaxModems))
        return rows;
    const TGSMmodem& m = GSMmodems[a];
    rows << qMakePair(QStringLiteral("Имя модема"), m.name)
         << qMakePair(QStringLiteral("Последний успешный запрос"), m.lastRequest)
         << qMakePair(QStringLiteral("Сообщение"), m.message)
         << qMakePair(QStringLiteral("Последний ответ от модема"), m.lastAnswer)
         << qMakePair(QStringLiteral("Соединение"), m.connected ? QStringLiteral("Есть") : QStringLiteral("Нет"));
    return rows;
}
