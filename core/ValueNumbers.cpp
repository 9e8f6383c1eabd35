#include "ValueNumbers.h"

#include "Formats.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace valuenum {

namespace {
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
}

bool parse(const QString& text, double& value)
{
    // "[-]digits[.digits]" with at most 15 digits in all: the digits make an
    // integer below 2^53 and the fraction a power of ten that is exact, so one
    // division gives the correctly rounded value, as a full conversion does.
    const qsizetype n = text.size();
    if (n == 0 || n > 17)
        return kvx::TryStrToFloat(text, value);
    const QChar* p = text.constData();
    qsizetype i = 0;
    const bool negative = p[0] == QLatin1Char('-');
    if (negative)
        ++i;
    quint64 mantissa = 0;
    int digits = 0, fraction = 0;
    bool dot = false, digitBeforeDot = false, digitAfterDot = false;
    for (; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + (c - '0');
            ++digits;
            if (dot) {
                ++fraction;
                digitAfterDot = true;
            } else {
                digitBeforeDot = true;
            }
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            return kvx::TryStrToFloat(text, value);
        }
    }
    if (digits > 15 || !digitBeforeDot || (dot && !digitAfterDot))
        return kvx::TryStrToFloat(text, value);
    double v = double(mantissa) / kPow10[fraction];
    value = negative ? -v : v;
    return true;
}

int formatTo(double value, char* out)
{
    if (!std::isfinite(value))
        return -1;
    if (value == 0) {
        out[0] = '0';
        return 1;
    }
    const double a = std::fabs(value);
    // Between 1E-4 and 1E15 the general form is the plain decimal one, and
    // when the shortest text that reads back as the same number has at most
    // 15 significant digits, it is the 15-digit rounding with its trailing
    // zeros dropped: the same text.
    if (a >= 1e-4 && a < 1e15) {
        const auto r = std::to_chars(out, out + FormatCapacity, value, std::chars_format::fixed);
        if (r.ec == std::errc()) {
            int significant = 0;
            bool started = false;
            for (const char* q = out; q < r.ptr; ++q) {
                if (*q < '0' || *q > '9')
                    continue;
                if (*q != '0')
                    started = true;
                if (started)
                    ++significant;
            }
            if (significant <= 15)
                return int(r.ptr - out);
        }
    }
    // Otherwise the exact value rounded to 15 significant digits
    // ("d.dddddddddddddde+XX", as printf's %.14e gives it), in the general form.
    char buf[FormatCapacity];
    const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 14);
    if (r.ec != std::errc() || r.ptr - buf < 18 || buf[1] != '.' || buf[16] != 'e')
        return -1;
    char digits[15];
    digits[0] = buf[0];
    std::memcpy(digits + 1, buf + 2, 14);
    int n = 15;
    while (n > 1 && digits[n - 1] == '0')
        --n;
    int e = 0;
    if (std::from_chars(buf + 17 + (buf[17] == '+' ? 1 : 0), r.ptr, e).ec != std::errc())
        return -1;
    const int exponent = e + 1; // value = 0.d1d2... * 10^exponent
    char* o = out;
    auto put = [&](const char* p, int len) {
        std::memcpy(o, p, size_t(len));
        o += len;
    };
    if (value < 0)
        *o++ = '-';
    if (exponent > 15 || exponent < -3) {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            put(digits + 1, n - 1);
        }
        *o++ = 'E';
        const auto x = std::to_chars(o, out + FormatCapacity, exponent - 1);
        o = x.ptr;
    } else if (exponent <= 0) {
        put("0.", 2);
        for (int k = 0; k < -exponent; ++k)
            *o++ = '0';
        put(digits, n);
    } else if (n <= exponent) {
        put(digits, n);
        for (int k = 0; k < exponent - n; ++k)
            *o++ = '0';
    } else {
        put(digits, exponent);
        *o++ = '.';
        put(digits + exponent, n - exponent);
    }
    return int(o - out);
}

QString format(double value)
{
    char buf[FormatCapacity];
    const int n = formatTo(value, buf);
    return n < 0 ? kvx::FloatToStr(value) : QString::fromLatin1(buf, n);
}

int cutTwoDecimals(char* text, int length)
{
    const char* dot = static_cast<const char*>(std::memchr(text, '.', size_t(length)));
    if (!dot)
        return length;
    const int d = int(dot - text);
    int expPos = -1;
    for (int k = d + 1; k < length; ++k)
        if (text[k] == 'E' || text[k] == 'e') {
            expPos = k;
            break;
        }
    const int mantissaEnd = expPos < 0 ? length : expPos;
    if (mantissaEnd - d - 1 <= 2)
        return length;
    if (expPos < 0)
        return d + 3;
    std::memmove(text + d + 3, text + expPos, size_t(length - expPos));
    return d + 3 + (length - expPos);
}

} // namespace valuenum
