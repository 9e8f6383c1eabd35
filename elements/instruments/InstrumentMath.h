#pragma once
#include <QPoint>
#include <QRect>
#include <QString>
#include <QtGlobal>

// Numbers, label lists and geometry shared by the instrument widgets. Free of
// widgets, so that the value arithmetic is tested without a display.
//
// Rectangles follow the class library's rules: Right and Bottom lie just
// outside (a rectangle (0, 0, 10, 5) covers columns 0..9 and rows 0..4).
namespace instruments {

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    constexpr TRect() = default;
    constexpr TRect(int l, int t, int r, int b) : Left(l), Top(t), Right(r), Bottom(b) {}
    constexpr int width() const { return Right - Left; }
    constexpr int height() const { return Bottom - Top; }
    constexpr bool isEmpty() const { return Right <= Left || Bottom <= Top; }
    QRect toQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
    static TRect fromQRect(const QRect& r) { return TRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height()); }
    constexpr bool operator==(const TRect&) const = default;
};

// --- numbers ---------------------------------------------------------------------

// Nearest integer, ties to even; NaN gives 0, values beyond the integer range
// the nearest end. Every position, angle and pixel is converted through it.
int RoundInt(double v);
// Truncation toward zero with the same guards.
int TruncInt(double v);
// A finite number that a 32-bit real can hold (the instruments' Single values).
bool isFiniteSingle(double v);

double Log10(double x);
double Power(double base, double exponent);
// 10 to the nearest whole exponent of x (x above 0), else 1 with exponent 0.
double RoundToDecade(double x, int* exponent = nullptr);

// --- label lists -------------------------------------------------------------------

// "100;80;60;40;20;0;": steps + 1 labels from first to last (steps below 1 taken as 1).
QString MakeLinearLabels(int steps, const QString& format, double first, double last);
// Labels of the powers of ten from lowExponent to highExponent in (span div step) increments.
QString MakeLogLabels(int lowExponent, int highExponent, int step, const QString& format, bool descending);
// The text before the first separator (taken off `text` with the separator),
// or the whole text (leaving it empty).
QString TakeToken(QString& text, QChar separator);
// The largest number from steps down to 2 that divides span; 1 when none does or span is 0.
int DecadeSteps(int steps, int span);

// --- geometry ------------------------------------------------------------------------

inline int MinInt(int a, int b) { return a < b ? a : b; }
inline int MaxInt(int a, int b) { return a > b ? a : b; }
inline int ClampInt(int v, int low, int high) { return MaxInt(MinInt(v, high), low); }

// True unless the overlap is negative (touching edges intersect).
bool IntersectRects(const TRect& a, const TRect& b, TRect& r);
// Right edge excluded, bottom edge included.
bool PointInRect(int x, int y, const TRect& r);
// Within half the width of the centre (the height is not used).
bool PointInCircle(int x, int y, const TRect& r);
void ShrinkRect(TRect& r, int n);
void ShrinkRectBy(TRect& r, int left, int top, int right, int bottom);
QPoint RectCenter(const TRect& r);
// Rotation by `angle` degrees about `centre`, clockwise on screen or not.
QPoint RotatePoint(const QPoint& point, const QPoint& centre, bool clockwise, double angle);
// The angle of `point` around `centre`, clockwise from straight down, 0..360.
float PointAngle(const QPoint& centre, const QPoint& point);

} // namespace instruments
