/*
 * Turns doubles into text in several forms: a general form, a fixed count of decimals, a
 * 23-character scientific form, and picture formats with positive, negative and zero sections. It
 * also parses floats and integers strictly, without regard to the locale, and formats dates by a
 * letter pattern with Russian month and day names. DateTimeToDays and DaysToDateTime convert a
 * QDateTime to and from a fractional day count. FormatFixed and the picture formats first round to
 * 15 significant digits through toDecimal, then place, pad or round those digits as strings.
 */
#include "Formats.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <limits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace kvx {
namespace {

// Decimal digits of a finite, non-zero |value| rounded to `precision`
// significant digits: value = 0.d1d2d3... * 10^exponent.
struct Decimal {
    std::string digits; // no leading zeros, trailing zeros kept
    int exponent = 0;
    bool negative = false;
};

Decimal toDecimal(double value, int precision)
{
    Decimal d;
    d.negative = std::signbit(value);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, std::fabs(value));
    // buf: "d.ddddde+XX"
    const char* p = buf;
    d.digits.push_back(*p++);
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9')
            d.digits.push_back(*p++);
    }
    int e = std::atoi(p + 1); // skip 'e'
    d.exponent = e + 1;
    return d;
}

void stripTrailingZeros(std::string& s)
{
    while (s.size() > 1 && s.back() == '0')
        s.pop_back();
}

QString specialText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

} // namespace

QString FloatToStrG(double value, int precision)
{
    if (!std::isfinite(value))
        return specialText(value);
    if (value == 0)
        return QStringLiteral("0");
    precision = std::clamp(precision, 1, 18);
    Decimal d = toDecimal(value, precision);
    stripTrailingZeros(d.digits);
    std::string out;
    if (d.negative)
        out.push_back('-');
    const int n = static_cast<int>(d.digits.size());
    // Scientific form applies when the point would fall beyond the significant digits or more than
    // three zeros would follow "0.". At precision 15, 1e20 (exponent 21) gives "1E20" and 0.00001
    // (exponent -4) gives "1E-5", while 0.0001 (exponent -3) stays "0.0001".
    if (d.exponent > precision || d.exponent < -3) {
        out.push_back(d.digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(d.digits, 1, std::string::npos);
        }
        out.push_back('E');
        int e = d.exponent - 1;
        if (e < 0) {
            out.push_back('-');
            e = -e;
        }
        out += std::to_string(e);
    } else if (d.exponent <= 0) {
        // -exponent zeros go between "0." and the digits, so digits "1" with exponent -3 give
        // "0.0001".
        out += "0.";
        out.append(static_cast<size_t>(-d.exponent), '0');
        out += d.digits;
    } else {
        // Digits ending at or before the point are padded with zeros: 1200 has digits "12" and
        // exponent 4. Otherwise the point splits them, so 123.456 gives "123" and "456".
        if (n <= d.exponent) {
            out += d.digits;
            out.append(static_cast<size_t>(d.exponent - n), '0');
        } else {
            out.append(d.digits, 0, static_cast<size_t>(d.exponent));
            out.push_back('.');
            out.append(d.digits, static_cast<size_t>(d.exponent), std::string::npos);
        }
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

QString FloatToStr(double value)
{
    return FloatToStrG(value, 15);
}

QString FormatFixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return specialText(value);
    // Decimals are clamped to 0..18; a zero value keeps the preset "0" and all-zero fraction.
    decimals = std::clamp(decimals, 0, 18);
    std::string intPart = "0";
    std::string frac(static_cast<size_t>(decimals), '0');
    bool negative = false;
    if (value != 0) {
        Decimal d = toDecimal(value, 15);
        negative = d.negative;
        // Place the 15 digits on a grid: integer digits, then `decimals` digits;
        // round half away from zero on the first dropped digit.
        const int keep = d.exponent + decimals; // digits kept counting from d1
        std::string kept;
        bool roundUp = false;
        // A negative keep leaves nothing to round, so the result is zero. keep 0 still rounds on
        // the first digit: 0.006 with 2 decimals has exponent -2, keeps "" and rounds up.
        if (keep < 0) {
            kept.clear();
        } else if (keep >= static_cast<int>(d.digits.size())) {
            kept = d.digits + std::string(static_cast<size_t>(keep - static_cast<int>(d.digits.size())), '0');
        } else {
            kept = d.digits.substr(0, static_cast<size_t>(keep));
            roundUp = d.digits[static_cast<size_t>(keep)] >= '5';
        }
        // kept holds digits of value * 10^decimals (as an integer), possibly empty.
        int exponentOfKept = d.exponent; // number of integer digits in kept
        // The carry walks left over nines; running off the front prepends '1' and adds an integer
        // digit. For example, 9.996 with 2 decimals keeps "999", becomes "1000" with exponent 2
        // and prints "10.00".
        if (roundUp) {
            int i = static_cast<int>(kept.size()) - 1;
            while (i >= 0 && kept[static_cast<size_t>(i)] == '9') {
                kept[static_cast<size_t>(i)] = '0';
                --i;
            }
            if (i >= 0)
                kept[static_cast<size_t>(i)]++;
            else {
                kept.insert(kept.begin(), '1');
                ++exponentOfKept;
            }
        }
        // Split into integer and fraction parts.
        std::string all = kept;
        int intDigits = exponentOfKept;
        // With no integer digits, zeros are put in front so the fraction starts in the right
        // place: the rounded "1" of 0.006 (exponent -1) becomes "01", read as "0" and "01".
        if (intDigits <= 0) {
            all.insert(0, static_cast<size_t>(-intDigits), '0');
            intDigits = 0;
        }
        // `all` now has intDigits integer digits followed by fraction digits (fewer than decimals when short).
        while (static_cast<int>(all.size()) < intDigits + decimals)
            all.push_back('0');
        intPart = intDigits > 0 ? all.substr(0, static_cast<size_t>(intDigits)) : "0";
        frac = all.substr(static_cast<size_t>(intDigits), static_cast<size_t>(decimals));
        // A negative value that rounds to all zeros loses its sign, so -0.001 with 2 decimals
        // gives "0.00".
        const bool allZero = intPart.find_first_not_of('0') == std::string::npos
            && frac.find_first_not_of('0') == std::string::npos;
        if (allZero)
            negative = false;
    }
    std::string out;
    if (negative)
        out.push_back('-');
    out += intPart;
    if (decimals > 0) {
        out.push_back('.');
        out += frac;
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

QString RealToText23(double value)
{
    // Non-finite values are padded to the same width of 23, with "+INF" for positive infinity.
    if (!std::isfinite(value)) {
        QString s = std::isnan(value) ? QStringLiteral("NAN") : (value < 0 ? QStringLiteral("-INF") : QStringLiteral("+INF"));
        return s.rightJustified(23, QLatin1Char(' '));
    }
    char buf[64];
    if (value == 0) {
        return QStringLiteral(" 0.00000000000000E+0000");
    }
    // Fourteen decimals give 15 significant digits. The first column holds '-' or a blank, and the
    // exponent gets its own sign and at least four digits, so -1234.5 gives
    // "-1.23450000000000E+0003", 23 characters.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
    // "d.dddddddddddddde+XX[X]"
    const char* e = std::strchr(buf, 'e');
    int exp = std::atoi(e + 1);
    char out[40];
    std::snprintf(out, sizeof out, "%c%.*sE%c%04d", value < 0 ? '-' : ' ', static_cast<int>(e - buf), buf,
                  exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return QString::fromLatin1(out);
}

qint64 BankersRound(double value)
{
    // Non-finite input gives 0, and values at or past the qint64 range saturate, since casting
    // them would be undefined.
    if (!std::isfinite(value))
        return 0;
    if (value >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (value <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    // In the default to-nearest mode, 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    return static_cast<qint64>(std::nearbyint(value)); // default mode: to nearest, halves to even
}

bool TryStrToFloat(const QString& text, double& value)
{
    // Accepts: blanks, optional sign, digits with an optional '.', optional
    // exponent "E[+-]digits", blanks. Nothing else.
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i].unicode() <= ' ')
        ++i;
    qsizetype end = n;
    while (end > i && text[end - 1].unicode() <= ' ')
        --end;
    // Empty or all-blank text fails, as does trimmed text over 400 characters; the trimming above
    // drops every character up to a blank, control characters included.
    if (i >= end || end - i > 400)
        return false;
    std::string s;
    s.reserve(static_cast<size_t>(end - i));
    bool negative = false;
    // The sign is taken off here and applied at the end, since from_chars accepts no leading '+'.
    // As a result, "-0" reads as negative zero.
    if (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int mantDigits = 0;
    bool dot = false;
    for (; i < end; ++i) {
        char16_t c = text[i].unicode();
        if (c >= '0' && c <= '9') {
            s.push_back(static_cast<char>(c));
            ++mantDigits;
        } else if (c == '.' && !dot) {
            s.push_back('.');
            dot = true;
        } else
            break;
    }
    // A mantissa digit is needed on either side of the point: ".5" and "5." pass, while ".", "-"
    // and "e5" fail.
    if (mantDigits == 0)
        return false;
    if (i < end && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        s.push_back('e');
        ++i;
        if (i < end && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
            s.push_back(static_cast<char>(text[i++].unicode()));
        int expDigits = 0;
        for (; i < end && text[i].unicode() >= '0' && text[i].unicode() <= '9'; ++i) {
            s.push_back(static_cast<char>(text[i].unicode()));
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    // Anything left over fails the whole text, so "1,5" and "12abc" are rejected rather than read
    // in part.
    if (i != end)
        return false;
    double v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // The exponent's sign tells overflow from underflow: "1e400" fails and "1e-400" reads as 0.
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow is an error; underflow reads as zero.
        const bool expNegative = s.find("e-") != std::string::npos;
        if (!expNegative)
            return false;
        v = 0;
    } else if (res.ec != std::errc() || res.ptr != s.data() + s.size())
        return false;
    value = negative ? -v : v;
    return true;
}

double StrToFloatDef(const QString& text, double defaultValue)
{
    double v;
    return TryStrToFloat(text, v) ? v : defaultValue;
}

bool TryStrToInt(const QString& text, qint64& value)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool negative = false;
    qsizetype i = 0;
    if (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-')) {
        negative = t[0] == QLatin1Char('-');
        i = 1;
    }
    int base = 10;
    // '$' or "0x" after the sign marks hexadecimal, so "-$FF" reads as -255. A prefix with no
    // digits after it fails.
    if (i < t.size() && t[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t[i] == QLatin1Char('0') && (t[i + 1] == QLatin1Char('x') || t[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= t.size())
        return false;
    quint64 acc = 0;
    for (; i < t.size(); ++i) {
        int d = -1;
        char16_t c = t[i].unicode();
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return false;
        // The check comes before the multiply so that acc * base + d cannot wrap. acc may reach
        // 2^63, which only a minus sign accepts, and the unsigned negation then yields the most
        // negative qint64 without signed overflow.
        if (acc > (static_cast<quint64>(1) << 63) / static_cast<quint64>(base))
            return false;
        acc = acc * static_cast<quint64>(base) + static_cast<quint64>(d);
        if (acc > (static_cast<quint64>(1) << 63))
            return false;
    }
    if (!negative && acc > static_cast<quint64>(std::numeric_limits<qint64>::max()))
        return false;
    value = negative ? static_cast<qint64>(0 - acc) : static_cast<qint64>(acc);
    return true;
}

int StrToIntDef(const QString& text, int defaultValue)
{
    qint64 v;
    // Text that parses but lies outside int, such as "3000000000", also gives the default.
    if (!TryStrToInt(text, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return defaultValue;
    return static_cast<int>(v);
}

QString LongTimeFormat()
{
    return QStringLiteral("h:nn:ss");
}

QString ShortDateFormat()
{
    return QStringLiteral("dd.mm.yyyy");
}

QString LongMonthName(int month)
{
    static const char* const names[12] = {
        "Январь", "Февраль", "Март", "Апрель", "Май", "Июнь",
        "Июль", "Август", "Сентябрь", "Октябрь", "Ноябрь", "Декабрь",
    };
    if (month < 1 || month > 12)
        return QString();
    return QString::fromUtf8(names[month - 1]);
}

static QString shortMonthName(int month)
{
    static const char* const names[12] = {
        "янв", "фев", "мар", "апр", "май", "июн", "июл", "авг", "сен", "окт", "ноя", "дек",
    };
    return (month >= 1 && month <= 12) ? QString::fromUtf8(names[month - 1]) : QString();
}

static QString dayName(int dow, bool longForm)
{
    static const char* const longNames[7] = {"понедельник", "вторник", "среда", "четверг", "пятница", "суббота", "воскресенье"};
    static const char* const shortNames[7] = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};
    // dow follows QDate::dayOfWeek, 1 for Monday to 7 for Sunday; anything else gives an empty
    // name.
    if (dow < 1 || dow > 7)
        return QString();
    return QString::fromUtf8(longForm ? longNames[dow - 1] : shortNames[dow - 1]);
}

QString FormatDateTime(const QString& pattern, const QDateTime& when)
{
    const QDate date = when.date();
    const QTime time = when.time();
    QString out;
    const qsizetype n = pattern.size();
    bool lastWasHour = false;
    auto two = [](int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    // The pattern is read in runs of one letter, case ignored, and each run is one token. In
    // "dd.mm.yyyy hh:nn:ss", "dd" is the two-digit day, "mm" the month, "yyyy" the year, "hh" the
    // hour, and "nn" and "ss" minutes and seconds.
    for (qsizetype i = 0; i < n;) {
        QChar c = pattern[i];
        const char16_t lc = c.toLower().unicode();
        qsizetype run = 1;
        while (i + run < n && pattern[i + run].toLower() == c.toLower())
            ++run;
        // Quoted text is copied without its quotes, and an unclosed quote copies the rest of the
        // pattern.
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            qsizetype j = i + 1;
            while (j < n && pattern[j] != c)
                out += pattern[j++];
            i = j < n ? j + 1 : j;
            continue;
        }
        switch (lc) {
        case 'd':
            // Four or more 'd' give the long day name and consume four letters, so a fifth 'd'
            // starts a new token.
            if (run >= 4)
                out += dayName(date.dayOfWeek(), true), run = 4;
            else if (run == 3)
                out += dayName(date.dayOfWeek(), false);
            else if (run == 2)
                out += two(date.day());
            else
                out += QString::number(date.day());
            lastWasHour = false;
            break;
        case 'm':
            // A run of one or two 'm' right after an hour token, with only ':' or blanks between,
            // means minutes: "hh:mm" gives minutes, while "hh.mm" gives the month.
            if (lastWasHour && run <= 2) {
                out += run == 2 ? two(time.minute()) : QString::number(time.minute());
                lastWasHour = false;
                break;
            }
            if (run >= 4)
                out += LongMonthName(date.month()), run = 4;
            else if (run == 3)
                out += shortMonthName(date.month());
            else if (run == 2)
                out += two(date.month());
            else
                out += QString::number(date.month());
            lastWasHour = false;
            break;
        case 'y':
            if (run >= 3)
                out += QString::number(date.year()).rightJustified(4, QLatin1Char('0'));
            else
                out += two(date.year() % 100);
            lastWasHour = false;
            break;
        case 'h':
            if (run >= 2)
                out += two(time.hour()), run = 2;
            else
                out += QString::number(time.hour());
            lastWasHour = true;
            break;
        case 'n':
            if (run >= 2)
                out += two(time.minute()), run = 2;
            else
                out += QString::number(time.minute());
            lastWasHour = false;
            break;
        case 's':
            if (run >= 2)
                out += two(time.second()), run = 2;
            else
                out += QString::number(time.second());
            lastWasHour = false;
            break;
        case 'z':
            // "zzz" pads milliseconds to three digits. Shorter runs are cut to one letter, so "zz"
            // writes them twice.
            if (run >= 3)
                out += QString::number(time.msec()).rightJustified(3, QLatin1Char('0')), run = 3;
            else
                out += QString::number(time.msec()), run = 1;
            lastWasHour = false;
            break;
        case '/':
            out += QString(run, QLatin1Char('.'));
            break;
        default:
            out += pattern.mid(i, run);
            // Separators keep the hour context so that "hh:mm" gives minutes.
            if (c != QLatin1Char(':') && c != QLatin1Char(' '))
                lastWasHour = false;
            break;
        }
        i += run;
    }
    return out;
}

double DateTimeToDays(const QDateTime& when)
{
    // Whole days since the epoch plus the time of day as a fraction, with the time zone ignored.
    // For example, noon on the day after the epoch gives 1.5, and 06:00 the day before gives
    // -0.75.
    static const qint64 epoch = QDate(1899, 12, 30).toJulianDay();
    const qint64 days = when.date().toJulianDay() - epoch;
    return double(days) + double(when.time().msecsSinceStartOfDay()) / 86400000.0;
}

QDateTime DaysToDateTime(double days)
{
    if (!std::isfinite(days))
        return QDateTime();
    // Flooring keeps the fraction non-negative, so -0.75 maps back to 06:00 on the day before the
    // epoch.
    const double whole = std::floor(days);
    qint64 ms = qint64(std::llround((days - whole) * 86400000.0));
    qint64 day = qint64(whole);
    // A fraction that rounds up to a full day of milliseconds carries into the next day at
    // midnight.
    if (ms >= 86400000) {
        ms -= 86400000;
        ++day;
    }
    const QDate date = QDate(1899, 12, 30).addDays(day);
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

} // namespace kvx

// ---- FormatFloat -----------------------------------------------------------------

namespace kvx {
namespace {

// One section of a picture format, parsed.
struct Picture {
    QString text;
    int intPlaces = 0;     // digit placeholders before the point
    int intZeros = 0;      // digits always shown before the point (from the first "0")
    int fracZeros = 0;     // decimals always shown (up to the last "0")
    int fracPlaces = 0;    // decimals shown at most
    bool thousands = false;
    bool scientific = false;
};

// Splits at ";" outside quotes.
QStringList splitSections(const QString& format)
{
    // Quotes stay in the section text for parsePicture, and there is always at least one section:
    // "0.00;(0.00);'zero'" gives three.
    QStringList out;
    QString cur;
    QChar quote;
    for (QChar c : format) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char(';')) {
            out << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    out << cur;
    return out;
}

Picture parsePicture(const QString& text)
{
    // Counts placeholders only; applyPicture walks the text again. For example, "#,##0.00#" gives
    // intPlaces 4, intZeros 1, fracZeros 2, fracPlaces 3 and thousands.
    Picture p;
    p.text = text;
    bool afterPoint = false;
    bool inExponent = false;
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            continue;
        }
        // Zeros after "E+" or "E-" set the exponent's width and are not placeholders; the first
        // other character ends the exponent.
        if (inExponent) {
            if (c != QLatin1Char('0'))
                inExponent = false;
            else
                continue;
        }
        if ((c == QLatin1Char('E') || c == QLatin1Char('e')) && i + 1 < text.size()
            && (text[i + 1] == QLatin1Char('+') || text[i + 1] == QLatin1Char('-')) && !p.scientific) {
            p.scientific = true;
            inExponent = true;
            ++i;
            continue;
        }
        if (c == QLatin1Char('.') && !afterPoint) {
            afterPoint = true;
        } else if (c == QLatin1Char(',')) {
            p.thousands = true;
        } else if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
            if (afterPoint) {
                ++p.fracPlaces;
                if (c == QLatin1Char('0'))
                    p.fracZeros = p.fracPlaces;
            } else {
                ++p.intPlaces;
                // intZeros counts every integer placeholder from the first '0' on, so "#0#" gives
                // 2.
                if (c == QLatin1Char('0') && p.intZeros == 0)
                    p.intZeros = 1; // counted from here on
                else if (p.intZeros > 0)
                    ++p.intZeros;
            }
        }
    }
    return p;
}

// |value| as integer and fraction digits with `decimals` decimals, rounded
// half away from zero after taking 15 significant digits.
void fixedDigits(double value, int decimals, std::string& intDigits, std::string& fracDigits)
{
    intDigits.clear();
    fracDigits.assign(static_cast<size_t>(decimals), '0');
    if (value == 0) {
        intDigits = "0";
        return;
    }
    const Decimal d = toDecimal(value, 15);
    // All digits as a number with the point after position d.exponent.
    std::string all;
    int pointAt = d.exponent;
    // Values below 1 get leading zeros so the point sits after the first digit: 0.05 becomes
    // "00500..." with pointAt 1.
    if (pointAt <= 0) {
        all.assign(static_cast<size_t>(1 - pointAt), '0');
        all += d.digits;
        pointAt = 1;
    } else {
        all = d.digits;
        if (static_cast<int>(all.size()) < pointAt)
            all.append(static_cast<size_t>(pointAt - static_cast<int>(all.size())), '0');
    }
    const int keep = pointAt + decimals;
    if (static_cast<int>(all.size()) < keep)
        all.append(static_cast<size_t>(keep - static_cast<int>(all.size())), '0');
    // Rounding is half away from zero on the first dropped digit. For example, 0.05 with one
    // decimal keeps "00" and rounds to "01", giving "0" and "1".
    bool up = static_cast<int>(all.size()) > keep && all[static_cast<size_t>(keep)] >= '5';
    all.resize(static_cast<size_t>(keep));
    for (int i = keep - 1; up && i >= 0; --i) {
        if (all[static_cast<size_t>(i)] == '9') {
            all[static_cast<size_t>(i)] = '0';
        } else {
            ++all[static_cast<size_t>(i)];
            up = false;
        }
    }
    // A carry off the front lengthens the integer part, so 99.96 with one decimal gives "100" and
    // "0".
    if (up) {
        all.insert(all.begin(), '1');
        ++pointAt;
    }
    intDigits = all.substr(0, static_cast<size_t>(pointAt));
    fracDigits = all.substr(static_cast<size_t>(pointAt));
    const size_t nz = intDigits.find_first_not_of('0');
    intDigits = nz == std::string::npos ? std::string("0") : intDigits.substr(nz);
}

bool allZero(const std::string& a, const std::string& b)
{
    return a.find_first_not_of('0') == std::string::npos && b.find_first_not_of('0') == std::string::npos;
}

// Writes |value| through the picture. `isZero` tells whether the digits shown are all zero.
QString applyPicture(const Picture& p, double value, bool& isZero)
{
    std::string intDigits, fracDigits;
    int exponent = 0;
    const double a = std::fabs(value);
    // The value is scaled to have as many integer digits as integer placeholders, at least one.
    // For example, 12345 through "0.00E+00" gets exponent 4 and prints "1.23E+04".
    if (p.scientific) {
        const int lead = std::max(p.intPlaces, 1);
        if (a != 0) {
            const Decimal d = toDecimal(a, 15);
            exponent = d.exponent - lead;
        }
        fixedDigits(a == 0 ? 0.0 : a / std::pow(10.0, exponent), p.fracPlaces, intDigits, fracDigits);
        if (static_cast<int>(intDigits.size()) > lead) { // 9.99 became 10.0
            // The exponent is raised and the digits taken again, so 9.996 through "0.00E+00" ends
            // as "1.00E+01".
            ++exponent;
            fixedDigits(a / std::pow(10.0, exponent), p.fracPlaces, intDigits, fracDigits);
        }
    } else {
        fixedDigits(a, p.fracPlaces, intDigits, fracDigits);
    }
    // Judged on rounded digits, so 0.004 through "0.00" counts as zero.
    isZero = allZero(intDigits, fracDigits);
    const bool keepIntDigit = p.scientific; // "#E-0" writes 0 as "0E0"
    // Decimals beyond the last "0" only while significant.
    while (static_cast<int>(fracDigits.size()) > p.fracZeros && fracDigits.back() == '0')
        fracDigits.pop_back();
    // Without a '0' before the point, a zero integer part disappears: 0.5 through "#.##" gives
    // ".5".
    if (intDigits == "0" && p.intZeros == 0 && !keepIntDigit)
        intDigits.clear();
    if (static_cast<int>(intDigits.size()) < p.intZeros)
        intDigits.insert(0, static_cast<size_t>(p.intZeros - static_cast<int>(intDigits.size())), '0');

    QString out;
    const QString& t = p.text;
    int placeholder = 0; // integer placeholders met so far
    size_t nextInt = 0;  // next integer digit to write
    size_t nextFrac = 0;
    bool afterPoint = false;
    bool exponentDone = false;
    // Digits beyond the integer placeholders all go out at the first one, so 1234.5 through "0.0"
    // gives "1234.5".
    const int extra = static_cast<int>(intDigits.size()) - p.intPlaces; // digits beyond the placeholders
    auto emitInt = [&](int count) {
        for (int k = 0; k < count && nextInt < intDigits.size(); ++k) {
            out += QLatin1Char(intDigits[nextInt++]);
            const size_t left = intDigits.size() - nextInt;
            // A no-break space follows each digit that leaves a positive multiple of three digits,
            // so 1234567 through "#,##0" gives "1 234 567".
            if (p.thousands && left > 0 && left % 3 == 0)
                out += QChar(0x00A0);
        }
    };
    QChar quote;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                out += c;
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            continue;
        }
        if (c == QLatin1Char(','))
            continue;
        if ((c == QLatin1Char('0') || c == QLatin1Char('#')) && !afterPoint) {
            if (placeholder == 0 && extra > 0)
                emitInt(extra);
            // Placeholder k of n takes a digit when the digits reach it.
            const int fromRight = p.intPlaces - placeholder; // 1 for the last placeholder
            // Placeholders fill from the right: 5 through "###0" leaves the first three empty.
            if (static_cast<int>(intDigits.size() - nextInt) >= fromRight)
                emitInt(1);
            ++placeholder;
            continue;
        }
        if (c == QLatin1Char('.') && !afterPoint) {
            afterPoint = true;
            if (!fracDigits.empty())
                out += QLatin1Char('.');
            continue;
        }
        if ((c == QLatin1Char('0') || c == QLatin1Char('#')) && afterPoint) {
            if (nextFrac < fracDigits.size())
                out += QLatin1Char(fracDigits[nextFrac++]);
            continue;
        }
        if (p.scientific && !exponentDone && (c == QLatin1Char('E') || c == QLatin1Char('e')) && i + 1 < t.size()
            && (t[i + 1] == QLatin1Char('+') || t[i + 1] == QLatin1Char('-'))) {
            exponentDone = true;
            out += c;
            const bool plus = t[i + 1] == QLatin1Char('+');
            ++i;
            int width = 0;
            // The zeros after the sign set the minimum width. '-' is written for a negative
            // exponent, and '+' only for "E+".
            while (i + 1 < t.size() && t[i + 1] == QLatin1Char('0')) {
                ++width;
                ++i;
            }
            if (exponent < 0)
                out += QLatin1Char('-');
            else if (plus)
                out += QLatin1Char('+');
            out += QString::number(std::abs(exponent)).rightJustified(width, QLatin1Char('0'));
            continue;
        }
        out += c;
    }
    // A picture without integer placeholders still shows the integer digits.
    if (p.intPlaces == 0 && !intDigits.empty() && intDigits != "0")
        out.prepend(QString::fromLatin1(intDigits.data(), static_cast<qsizetype>(intDigits.size())));
    // With no integer placeholders, the digits go before the whole output, so 12.5 through ".00"
    // gives "12.50".
    return out;
}

} // namespace

QString FormatFloat(const QString& format, double value)
{
    if (!std::isfinite(value))
        return specialText(value);
    // An empty format uses the general 15-digit form. So do values of 1e18 or more in magnitude,
    // unless the first section is scientific.
    if (format.isEmpty())
        return FloatToStr(value);
    const QStringList sections = splitSections(format);
    if (std::fabs(value) >= 1e18 && !parsePicture(sections[0]).scientific)
        return FloatToStr(value);
    const bool negative = value < 0;
    // The section by sign; a negative section that is empty takes the first.
    QString pic = sections[0];
    bool ownNegative = false;
    // A non-empty second section brings its own sign, if any, so -1.5 through "0.00;(0.00)" gives
    // "(1.50)".
    if (negative && sections.size() >= 2 && !sections[1].isEmpty()) {
        pic = sections[1];
        ownNegative = true;
    }
    bool isZero = false;
    QString out = applyPicture(parsePicture(pic), value, isZero);
    // With no zero section, -0.001 through "0.00;(0.00)" is formatted again by the first section
    // as "0.00".
    if (isZero) {
        // A value shown as zero: the zero section when there is one, no sign.
        if (sections.size() >= 3 && !sections[2].isEmpty())
            return applyPicture(parsePicture(sections[2]), 0.0, isZero);
        if (ownNegative)
            return applyPicture(parsePicture(sections[0]), 0.0, isZero);
        return out;
    }
    // The first section writes only digits, so the minus goes in front of its result.
    if (negative && !ownNegative)
        out.prepend(QLatin1Char('-'));
    return out;
}

} // namespace kvx
