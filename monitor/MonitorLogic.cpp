/*
 * Turns the window's settings into Modbus read requests, and turns results and operator input into
 * text. planBlock checks a block's range and slices it into frames. statusText, bitNumberText,
 * registerCellText and float32Text build what the window shows. parseWriteValue and filterValueKey
 * screen the write value. traceLine and the two time-out functions serve the exchange. No function
 * keeps state between calls.
 */
#include "MonitorLogic.h"

#include "Formats.h"

#include <cmath>

namespace kvx::monitor {

using namespace kvx::modbus;

// Compares only the five serial-line fields; address, blocks, time-out and trace may differ while
// an open port stays open.
bool MonitorSettings::sameLine(const MonitorSettings& o) const
{
    return portName == o.portName && baud == o.baud && parity == o.parity && dataBits == o.dataBits
        && stopBits == o.stopBits;
}

namespace {

// Empty text means the range is good. Example: start 65500, count 100 ends at 65599, past 65536,
// giving AddressOverflow; start 65536, count 1 passes.
QString checkRange(int start, int count, int maxCount)
{
    if (count < 1 || count > maxCount)
        return QStringLiteral("Длина запроса должна быть от 1 до %1").arg(maxCount);
    if (start < 1 || start > MaxStart)
        return QStringLiteral("Начальный регистр должен быть от 1 до %1").arg(MaxStart);
    if (start - 1 + count > 65536)
        return buildErrorText(BuildError::AddressOverflow);
    return QString();
}

} // namespace

BlockPlan planBlock(const MonitorSettings& s, Block block)
{
    BlockPlan plan;
    int start = 0, count = 0, maxCount = 0, chunk = 0;
    quint8 function = 0;
    switch (block) {
    case Block::Coils:
        start = s.coilStart; count = s.coilCount; maxCount = MaxBits; chunk = MaxReadBits;
        function = ReadCoils;
        break;
    case Block::Inputs:
        start = s.inputStart; count = s.inputCount; maxCount = MaxBits; chunk = MaxReadBits;
        function = ReadDiscreteInputs;
        break;
    case Block::Registers:
        start = s.registerStart; count = s.registerCount; maxCount = MaxRegisters; chunk = MaxReadRegisters;
        function = s.registerFunction == 4 ? ReadInputRegisters : ReadHoldingRegisters;
        break;
    // None and the write codes yield an error and no requests.
    default:
        plan.error = QStringLiteral("Нет такого блока");
        return plan;
    }
    plan.error = checkRange(start, count, maxCount);
    if (!plan.error.isEmpty())
        return plan;
    // Slices the block into frames of at most `chunk` values; with a chunk of 100, count 250 would
    // give offsets 0, 100, 200 and quantities 100, 100, 50.
    for (int offset = 0; offset < count; offset += chunk) {
        PlannedRequest r;
        r.function = function;
        // Wire addresses are zero-based: start 1 asks address 0. checkRange keeps start - 1 +
        // count within 65536, so the cast cannot wrap.
        r.address = static_cast<quint16>(start - 1 + offset);
        r.quantity = qMin(chunk, count - offset);
        r.offset = offset;
        plan.requests.append(r);
    }
    return plan;
}

// A port or request error wins over the reply status; only a good result gives empty text.
QString statusText(const ExchangeResult& r)
{
    if (!r.error.isEmpty())
        return QStringLiteral("  ") + r.error;
    switch (r.status) {
    case ReplyStatus::Ok:
        return QString();
    case ReplyStatus::NoReply:
        return QStringLiteral("              Нет связи с устройством              ");
    case ReplyStatus::Exception:
        return QStringLiteral("      Ошибка устройства ") + QString::number(r.function)
            + QStringLiteral(" (код %1)").arg(r.exceptionCode);
    case ReplyStatus::BadCrc:
        return QStringLiteral("  Ошибка контрольной суммы ");
    default:
        return QStringLiteral("  Ошибка ответа: ") + replyStatusText(r.status);
    }
}

QString bitNumberText(int leadingDigit, int number)
{
    return QString::number(leadingDigit) + QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0'));
}

QString float32Text(double value)
{
    if (!std::isfinite(value))
        return QString();
    // Ten significant digits; too large for ten digits before the point: general form.
    const QString general = FloatToStrG(value, 10);
    if (std::fabs(value) >= 1e10)
        return general;
    // Parsing the general form back rounds to ten significant digits before the fixed form is
    // built: 1234567.891234 becomes 1234567.891, then "1 234 567.8910000000". A failed parse keeps
    // the raw value.
    double rounded = value;
    if (!TryStrToFloat(general, rounded))
        rounded = value;
    QString text = FormatFixed(rounded, 10);
    QString sign;
    // The sign is taken off so grouping counts digits only: -1234 gives "-1 234".
    if (text.startsWith(QLatin1Char('-'))) {
        sign = QStringLiteral("-");
        text.remove(0, 1);
    }
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    QString intPart = dot < 0 ? text : text.left(dot);
    const QString rest = dot < 0 ? QString() : text.mid(dot);
    for (qsizetype i = intPart.size() - 3; i > 0; i -= 3)
        intPart.insert(i, QLatin1Char(' '));
    return sign + intPart + rest;
}

QString registerCellText(DataType format, const QVector<quint16>& registers, int index)
{
    if (index < 0 || index >= registers.size())
        return QString();
    // A 32-bit value shows only in the even cell of its pair; the odd cell stays blank.
    if (dataTypeRegisters(format) == 2 && index % 2 != 0)
        return QString();
    const auto v = decodeAt(format, registers, index);
    if (!v)
        return QString();
    if (format == DataType::Float32)
        return float32Text(*v);
    return QString::number(static_cast<qint64>(*v));
}

ParsedWrite parseWriteValue(const QString& text, DataType format)
{
    ParsedWrite p;
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    double v = 0;
    if (t.isEmpty()) {
        p.error = QStringLiteral("Введите значение для записи");
        return p;
    }
    if (!TryStrToFloat(t, v) || !std::isfinite(v)) {
        p.error = QStringLiteral("Неверное число: \"%1\"").arg(text);
        return p;
    }
    // Integer formats reject a fraction such as "1.5" instead of rounding it.
    if (format != DataType::Float32 && v != std::floor(v)) {
        p.error = QStringLiteral("Для формата %1 нужно целое число: \"%2\"").arg(dataTypeName(format), text);
        return p;
    }
    const Encoded e = encodeValue(format, v, EncodeMode::Strict);
    if (e.status == EncodeStatus::OutOfRange) {
        double lo = 0, hi = 0;
        dataTypeRange(format, lo, hi);
        p.error = QStringLiteral("Значение %1 вне диапазона %2: от %3 до %4")
                      .arg(text, dataTypeName(format), FloatToStrG(lo, 10), FloatToStrG(hi, 10));
        return p;
    }
    if (!e.ok()) {
        p.error = QStringLiteral("Неверное число: \"%1\"").arg(text);
        return p;
    }
    p.registers = e.toVector();
    return p;
}

std::optional<QChar> filterValueKey(const QString& current, QChar key)
{
    // Only ASCII digits pass. "-" passes anywhere; whether its position makes a number is judged
    // later by parseWriteValue.
    if (key.isDigit() && key.unicode() < 128)
        return key;
    if (key == QLatin1Char('-'))
        return key;
    // Typing "," into "12" gives "12."; a second separator is dropped.
    if (key == QLatin1Char(',') || key == QLatin1Char('.')) {
        if (current.contains(QLatin1Char('.')))
            return std::nullopt;
        return QLatin1Char('.');
    }
    return std::nullopt;
}

QString traceLine(const QDateTime& when, bool transmit, const QByteArray& bytes)
{
    return FormatDateTime(QStringLiteral("hh:nn:ss"), when) + (transmit ? QStringLiteral(" Tx: ") : QStringLiteral(" Rx: "))
        + hexBytes(bytes);
}

int firstByteTimeoutMs(const MonitorSettings& s)
{
    // The default 20 ms gives 420 ms; a negative time-out counts as 0, giving 400 ms.
    return qBound(0, s.timeoutMs, MaxTimeoutMs) + 400;
}

int interByteTimeoutMs(const MonitorSettings& s)
{
    const int baud = s.baud > 0 ? s.baud : 9600;
    // Worked: 20 ms at 9600 baud is 20 + 19 + 7 = 46; at 38400 baud 4.75 rounds to 5, giving 32.
    return qBound(0, s.timeoutMs, MaxTimeoutMs) + int(BankersRound(182400.0 / baud)) + 7;
}

} // namespace kvx::monitor
