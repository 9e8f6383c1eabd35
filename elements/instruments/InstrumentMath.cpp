/*
 * Numeric and geometric helpers for the instrument drawing. Double-to-int conversions clamp to the
 * int range and map NaN to 0. Scale label builders write ';'-terminated lists that TakeToken
 * splits again. The TRect and point helpers cover intersection, hit tests, shrinking, centring,
 * rotation and the angle of a point about a centre.
 */
#include "InstrumentMath.h"

#include <Formats.h>

#include <cmath>
#include <limits>

namespace instruments {

// NaN gives 0 and values past int clamp to its limits. In range, rounding is left to
// kvx::BankersRound.
int RoundInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(kvx::BankersRound(v));
}

int TruncInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    // Truncation toward zero: -2.7 gives -2.
    return int(v);
}

bool isFiniteSingle(double v)
{
    return std::isfinite(v) && std::fabs(v) <= double(std::numeric_limits<float>::max());
}

double Log10(double x)
{
    return std::log(x) / std::log(10.0);
}

double Power(double base, double exponent)
{
    return std::pow(base, exponent);
}

double RoundToDecade(double x, int* exponent)
{
    int e = 0;
    // 350 has log 2.54, rounded to exponent 3, giving 1000. Zero, negative or non-finite input
    // gives exponent 0 and 1.
    if (x > 0 && std::isfinite(x))
        e = RoundInt(Log10(x));
    if (exponent)
        *exponent = e;
    return std::pow(10.0, e);
}

QString MakeLinearLabels(int steps, const QString& format, double first, double last)
{
    steps = qMax(1, steps);
    QString out;
    // steps+1 labels run from first (k 0) to last. Steps 2 from 0 to 10 give "0;5;10;".
    for (int k = 0; k <= steps; ++k)
        out += kvx::FormatFloat(format, last + double(steps - k) * (first - last) / steps) + QLatin1Char(';');
    return out;
}

QString MakeLogLabels(int lowExponent, int highExponent, int step, const QString& format, bool descending)
{
    step = qMax(1, step);
    const qint64 span = qint64(highExponent) - lowExponent;
    // The increment truncates: exponents 0 to 7 in step 2 use increment 3 and label 0, 3, 6 and 9.
    const qint64 inc = span / step;
    auto label = [&](qint64 e) {
        return kvx::FormatFloat(format, QStringLiteral("1e%1").arg(e).toDouble()) + QLatin1Char(';');
    };
    // An increment of 0 (a span of 0, or a step above the span) labels one end only.
    QString out;
    if (descending) {
        qint64 e = highExponent;
        out += label(e);
        while (inc > 0 && e > lowExponent) {
            e -= inc;
            out += label(e);
        }
    } else {
        qint64 e = lowExponent;
        out += label(e);
        while (inc > 0 && e < highExponent) {
            e += inc;
            out += label(e);
        }
    }
    return out;
}

QString TakeToken(QString& text, QChar separator)
{
    // The separator goes with its token: "a;b" returns "a" and leaves "b".
    const qsizetype i = text.indexOf(separator);
    if (i < 0) {
        QString all = text;
        text.clear();
        return all;
    }
    QString token = text.left(i);
    text.remove(0, i + 1);
    return token;
}

int DecadeSteps(int steps, int span)
{
    if (span == 0)
        return 1;
    // This finds the largest count not above steps that divides the span. Steps 4 and span 6 give
    // 3.
    for (int s = qMax(1, steps); s >= 2; --s)
        if (span % s == 0)
            return s;
    return 1;
}

bool IntersectRects(const TRect& a, const TRect& b, TRect& r)
{
    r = TRect(MaxInt(a.Left, b.Left), MaxInt(a.Top, b.Top), MinInt(a.Right, b.Right), MinInt(a.Bottom, b.Bottom));
    return !(r.Right < r.Left || r.Bottom < r.Top);
}

bool PointInRect(int x, int y, const TRect& r)
{
    return r.Left <= x && x < r.Right && r.Top <= y && y <= r.Bottom;
}

bool PointInCircle(int x, int y, const TRect& r)
{
    const double cx = r.Left + (double(r.Right) - r.Left) / 2;
    const double cy = r.Top + (double(r.Bottom) - r.Top) / 2;
    // The radius is half the width; the height only moves the centre.
    return std::hypot(x - cx, y - cy) <= (double(r.Right) - r.Left) / 2;
}

void ShrinkRect(TRect& r, int n)
{
    ShrinkRectBy(r, n, n, n, n);
}

void ShrinkRectBy(TRect& r, int left, int top, int right, int bottom)
{
    r.Left += left;
    r.Top += top;
    r.Right -= right;
    r.Bottom -= bottom;
}

QPoint RectCenter(const TRect& r)
{
    return QPoint(r.Left + (r.Right - r.Left) / 2, r.Top + (r.Bottom - r.Top) / 2);
}

QPoint RotatePoint(const QPoint& point, const QPoint& centre, bool clockwise, double angle)
{
    // On screen with y down, the clockwise branch turns (10, 0) about the origin by 90 degrees to
    // (0, 10). The angle is narrowed to float first.
    const float a = float(angle * M_PI / 180.0);
    const double dx = point.x() - centre.x();
    const double dy = point.y() - centre.y();
    const double c = std::cos(double(a)), s = std::sin(double(a));
    if (clockwise)
        return QPoint(centre.x() + RoundInt(dx * c - dy * s), centre.y() + RoundInt(dy * c + dx * s));
    return QPoint(centre.x() + RoundInt(dx * c + dy * s), centre.y() + RoundInt(dy * c - dx * s));
}

float PointAngle(const QPoint& centre, const QPoint& point)
{
    // The angle runs 0..360 clockwise from 6 o'clock: below gives 0, left 90, above 180 and right
    // 270.
    const double dx = double(centre.x()) - point.x();
    const double dy = double(point.y()) - centre.y() + 0.0001;
    double raw;
    if (point.y() == centre.y()) {
        raw = centre.x() < point.x() ? 90.0 : -90.0;
    } else if (point.y() < centre.y()) {
        raw = std::atan(dx / dy) * 180.0 / M_PI;
    } else {
        const double t = std::atan((double(point.x()) - centre.x()) / dy) * 180.0 / M_PI;
        raw = centre.x() < point.x() ? 180.0 - t : -t - 180.0;
    }
    return float(raw + 180.0);
}

} // namespace instruments
