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

namespace {

constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// a * b exactly, as hi + lo.
inline void twoProduct(double a, double b, double& hi, double& lo)
{
    hi = a * b;
#if defined(__FMA__) || defined(__ARM_FEATURE_FMA)
    lo = std::fma(a, b, -hi);
#else
    // Dekker's product (no fused multiply-add is generated for this target).
    constexpr double split = 134217729.0; // 2^27 + 1
    const double ca = split * a, cb = split * b;
    const double ah = ca - (ca - a), al = a - ah;
    const double bh = cb - (cb - b), bl = b - bh;
    lo = ((ah * bh - hi) + ah * bl + al * bh) + al * bl;
#endif
}

// The 15 significant digits of |value| for 1E-4 <= |value| < 1E15, rounded
// as printf's "%.14e" rounds the exact binary value: value = 0.d1d2... *
// 10^exponent. Also the number that the digits read back as. False for the
// rare exact ties (and anything unexpected): the caller then asks printf.
bool roundTo15Digits(double a, char* digits, int& n, int& exponent, double& number)
{
    int e2 = 0;
    std::frexp(a, &e2); // a < 2^e2
    int e10 = ((e2 - 1) * 1233) >> 12; // about floor(log10(a)), perhaps one too low
    for (int tries = 0; tries < 3; ++tries) {
        const int scale = 14 - e10;
        if (scale < 0 || scale > 22)
            return false;
        double hi = 0, lo = 0;
        twoProduct(a, kExactPow10[scale], hi, lo); // a * 10^scale: 15 integer digits when e10 is right
        // 10^e10 <= a < 10^(e10+1), decided on the exact product.
        if (hi < 1e14 || (hi == 1e14 && lo < 0)) {
            --e10;
            continue;
        }
        if (hi > 1e15 || (hi == 1e15 && lo >= 0)) {
            ++e10;
            continue;
        }
        double r = std::nearbyint(hi);
        const double diff = hi - r; // exact: both are multiples of hi's last place
        if (diff == 0.5) {
            if (lo > 0)
                r += 1;
            else if (lo == 0)
                return false;
        } else if (diff == -0.5) {
            if (lo < 0)
                r -= 1;
            else if (lo == 0)
                return false;
        }
        number = r / kExactPow10[scale]; // one correctly rounded division, as reading the text gives
        if (r == 1e15) {                 // rounded up to the next power of ten
            digits[0] = '1';
            n = 1;
            exponent = e10 + 2;
            return true;
        }
        quint64 m = quint64(r);
        for (int k = 14; k >= 0; --k) {
            digits[k] = char('0' + m % 10);
            m /= 10;
        }
        n = 15;
        while (n > 1 && digits[n - 1] == '0')
            --n;
        exponent = e10 + 1;
        return true;
    }
    return false;
}

// The general form of digits d1..dn at 0.d1d2... * 10^exponent.
int writeGeneral(bool negative, const char* digits, int n, int exponent, char* out)
{
    char* o = out;
    auto put = [&](const char* p, int len) {
        std::memcpy(o, p, size_t(len));
        o += len;
    };
    if (negative)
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

} // namespace

int formatTo(double value, char* out, double* textNumber)
{
    if (!std::isfinite(value))
        return -1;
    if (value == 0) {
        out[0] = '0';
        if (textNumber)
            *textNumber = 0;
        return 1;
    }
    const double a = std::fabs(value);
    char digits[15];
    int n = 0, exponent = 0;
    // Between 1E-4 and 1E15: the 15-digit rounding by integer arithmetic.
    double number = 0;
    if (a >= 1e-4 && a < 1e15 && roundTo15Digits(a, digits, n, exponent, number)) {
        if (textNumber)
            *textNumber = value < 0 ? -number : number;
        return writeGeneral(value < 0, digits, n, exponent, out);
    }
    // Otherwise the exact value rounded to 15 significant digits
    // ("d.dddddddddddddde+XX", as printf's %.14e gives it), in the general form.
    char buf[FormatCapacity];
    const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 14);
    if (r.ec != std::errc() || r.ptr - buf < 18 || buf[1] != '.' || buf[16] != 'e')
        return -1;
    digits[0] = buf[0];
    std::memcpy(digits + 1, buf + 2, 14);
    n = 15;
    while (n > 1 && digits[n - 1] == '0')
        --n;
    int e = 0;
    if (std::from_chars(buf + 17 + (buf[17] == '+' ? 1 : 0), r.ptr, e).ec != std::errc())
        return -1;
    exponent = e + 1; // value = 0.d1d2... * 10^exponent
    const int length = writeGeneral(value < 0, digits, n, exponent, out);
    if (textNumber && !parse(QString::fromLatin1(out, length), *textNumber))
        return -1;
    return length;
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
