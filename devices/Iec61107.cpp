/*
 * Builds and checks the frames of an IEC 61107 meter exchange: the sign-on request, the option
 * select with a baud letter, and an R1 read command whose block check is the byte sum. Replies are
 * checked for framing and paired brackets. Each bracketed value then becomes a "name<n>=value"
 * line, and a final INT_ERR line tells the caller whether the read worked.
 */
#include "Iec61107.h"

namespace kvx::iec61107 {

QByteArray signOnRequest(const QString& address)
{
    return QByteArray("/?") + address.toLatin1() + QByteArray("!\r\n");
}

QByteArray optionSelect(char baudLetter)
{
    QByteArray f;
    // The frame is ACK, '0', the baud letter, '1', then CR LF.
    f.append(ACK).append('0').append(baudLetter).append('1').append("\r\n");
    return f;
}

int baudRateOfLetter(char letter)
{
    static const int rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
    if (letter < '0' || letter > '6')
        return 0;
    // '5' gives 9600; letters outside '0'..'6' give 0.
    return rates[letter - '0'];
}

quint8 blockCheck(QByteArrayView bytes)
{
    unsigned sum = 0;
    for (char c : bytes)
        sum += quint8(c);
    return quint8(sum & 0xFF);
}

QByteArray readRequest(const QString& parameter)
{
    QByteArray body;
    body.append("R1").append(STX).append(parameter.toLatin1()).append("()").append(ETX);
    QByteArray f;
    // The check covers everything after SOH, up to and including ETX.
    f.append(SOH).append(body).append(char(blockCheck(body)));
    return f;
}

bool identificationComplete(QByteArrayView got)
{
    return got.size() >= 2 && got.endsWith("\r\n");
}

bool blockComplete(QByteArrayView got)
{
    // The last byte is the block check, so ETX must be the second-to-last byte.
    return got.size() >= 2 && got[got.size() - 2] == ETX;
}

ReadReply parseReadReply(QByteArrayView reply)
{
    ReadReply r;
    auto fail = [&r](const char* why) {
        r.ok = false;
        r.data.clear();
        r.failure = QString::fromLatin1(why);
        return r;
    };
    if (reply.isEmpty())
        return fail("no reply");
    if (reply.size() < 4)
        return fail("reply too short");
    if (reply[0] != STX)
        return fail("no STX at the start");
    if (reply[reply.size() - 2] != ETX)
        return fail("no ETX before the block check");
    // The data excludes the leading STX, the ETX and the check byte.
    const QByteArrayView data = reply.sliced(1, reply.size() - 3);
    bool open = false;
    for (char c : data) {
        if (c == '(') {
            if (open)
                return fail("unbalanced brackets");
            open = true;
        } else if (c == ')') {
            if (!open)
                return fail("unbalanced brackets");
            open = false;
        } else if (c == '\r' || c == '\n' || c == ETX || c == STX) {
            if (open)
                return fail("unbalanced brackets");
        }
    }
    if (open)
        return fail("unbalanced brackets");
    if (data.isEmpty())
        return fail("empty data block");
    r.ok = true;
    r.data = data.toByteArray();
    return r;
}

QStringList rewriteReply(QByteArrayView data)
{
    QStringList out;
    int group = 0;
    // Apostrophes are removed before splitting, and the group counter runs on across lines, so
    // "A(1)(2)\r\nB(3)" gives "A1=1", "A2=2", "B3=3".
    const QByteArray text = data.toByteArray().replace('\'', QByteArray());
    for (const QByteArray& line : text.split('\n')) {
        const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        const qsizetype first = l.indexOf('(');
        if (first < 0)
            continue;
        const QString name = QString::fromLatin1(l.left(first));
        qsizetype pos = first;
        while (pos >= 0 && pos < l.size()) {
            const qsizetype close = l.indexOf(')', pos + 1);
            // An unclosed last group takes the rest of the line.
            const qsizetype end = close < 0 ? l.size() : close;
            ++group;
            out << name + QString::number(group) + QLatin1Char('=')
                       + QString::fromLatin1(l.sliced(pos + 1, end - pos - 1));
            pos = l.indexOf('(', end);
        }
    }
    return out;
}

QStringList answerLines(const QString& parameter, const ReadReply& reply)
{
    QStringList out;
    if (!reply.ok) {
        // A failed read yields the placeholder lines parameter1..parameter6, followed by
        // INT_ERR=1.
        for (int n = 1; n <= 6; ++n)
            out << parameter + QString::number(n) + QStringLiteral("=Не известно");
        out << QStringLiteral("INT_ERR=1");
        return out;
    }
    out = rewriteReply(reply.data);
    out << QStringLiteral("INT_ERR=0");
    return out;
}

QString requestedParameter(const QString& itemName)
{
    // One trailing digit is dropped: "VOLTA1" gives "VOLTA" and "VOLTA12" gives "VOLTA1".
    if (!itemName.isEmpty() && itemName.back() >= QLatin1Char('0') && itemName.back() <= QLatin1Char('9'))
        return itemName.chopped(1);
    return itemName;
}

} // namespace kvx::iec61107
