/*
 * Draws the instrument widgets' primitives on a QPainter. TColor values are turned into QColor,
 * and text is measured with the painter's font and placed by a 0..8 anchor. Shapes take TRect with
 * the right and bottom edges excluded, so each call draws one pixel short of the Qt size.
 * Gradients are rendered into an off-screen RGB32 image by their own QPainter and then drawn at
 * the rectangle's corner. DrawLEDShape, DrawKnob and DrawSliderThumb restore pen, brush and hints
 * afterwards; TextOut3D, Rectangle, Ellipse and DrawPie use or leave the caller's pen.
 */
#include "InstrumentDraw.h"

#include <TControl.h>
#include <ValueFit.h>

#include <QApplication>
#include <QImage>
#include <QPainterPath>
#include <QPalette>

#include <cmath>

namespace instruments {

// A zero high byte means the value already holds $00BBGGRR and comes back as is. Any other value
// is resolved through colorToQColor and repacked with red in the low byte and the high byte
// cleared.
TColor ColorToRGB(TColor color)
{
    if ((quint32(color) & 0xFF000000u) == 0)
        return color;
    const QColor c = colorToQColor(color);
    return TColor(c.red() | (c.green() << 8) | (c.blue() << 16));
}

QColor toQColor(TColor color)
{
    return colorToQColor(color);
}

namespace {
// Channel accessors for the $00BBGGRR layout. rgb clamps each channel to 0..255 before packing, so
// a blend that overshoots saturates instead of spilling into the next byte.
int red(TColor c) { return c & 0xFF; }
int green(TColor c) { return (c >> 8) & 0xFF; }
int blue(TColor c) { return (c >> 16) & 0xFF; }
TColor rgb(int r, int g, int b)
{
    return TColor(qBound(0, r, 255) | (qBound(0, g, 255) << 8) | (qBound(0, b, 255) << 16));
}
QColor q(TColor rgbColor) { return QColor(red(rgbColor), green(rgbColor), blue(rgbColor)); }
} // namespace

// Example: red 0 to 255 with steps 4 at step 1 gives 0 + round(63.75) = 64. A step outside
// 0..steps extrapolates, and rgb clamps the result.
TColor BlendColor(TColor fromColor, TColor toColor, int steps, int step)
{
    const TColor f = ColorToRGB(fromColor), t = ColorToRGB(toColor);
    // Equal RGB values return the original argument, so a system colour keeps its system form.
    if (f == t)
        return fromColor;
    // Zero steps would divide by zero; with one step, step 1 lands exactly on the target.
    if (steps == 0)
        steps = 1;
    auto ch = [&](int a, int b) { return a + RoundInt(double(b - a) / steps * step); };
    return rgb(ch(red(f), red(t)), ch(green(f), green(t)), ch(blue(f), blue(t)));
}

// ---- text ----------------------------------------------------------------------------

void TextSize(const QPainter& p, const QString& text, int& width, int& height, QPoint& halfSize)
{
    const QFontMetrics fm(p.font());
    // The width is the advance, bearings included, not the ink. The half size truncates, so a
    // 13-pixel width gives 6.
    width = fm.horizontalAdvance(text);
    height = fm.height();
    halfSize = QPoint(width / 2, height / 2);
}

void MeasureLabels(const QPainter& p, const QString& labels, int& maxWidth, int& height)
{
    const QFontMetrics fm(p.font());
    height = fm.height();
    maxWidth = 0;
    // The copy is consumed token by token. A trailing ';' adds no empty token, and an empty list
    // leaves maxWidth 0.
    QString rest = labels;
    while (!rest.isEmpty())
        maxWidth = qMax(maxWidth, fm.horizontalAdvance(TakeToken(rest, QLatin1Char(';'))));
}

namespace {

// The top-left corner of a text box of w x h (half: its half size) placed at
// (x, y) by the anchor (0..8: left/centre/right by top/middle/bottom).
QPoint anchoredOrigin(int x, int y, int anchor, int w, int h, QPoint half)
{
    // Example: anchor 4 with a 40 by 14 box at (100, 50) gives the origin (80, 43). Odd sizes lean
    // to the top left because the half size was truncated.
    const int hw = half.x(), hh = half.y();
    QPoint origin;
    switch (anchor) {
    case 0: origin = QPoint(x, y); break;
    case 1: origin = QPoint(x - hw, y); break;
    case 2: origin = QPoint(x - w, y); break;
    case 3: origin = QPoint(x, y - hh); break;
    case 4: origin = QPoint(x - hw, y - hh); break;
    case 5: origin = QPoint(x - w, y - hh); break;
    case 6: origin = QPoint(x, y - h); break;
    case 7: origin = QPoint(x - hw, y - h); break;
    case 8: origin = QPoint(x - w, y - h); break;
    default: origin = QPoint(0, 0); break;
    }
    return origin;
}

} // namespace

void TextOutAligned(QPainter& p, int x, int y, int anchor, const QString& text)
{
    int w = 0, h = 0;
    QPoint half;
    TextSize(p, text, w, h, half);
    // The origin is the top-left corner of the text's box.
    const QPoint origin = anchoredOrigin(x, y, anchor, w, h, half);
    // With left and top alignment the text starts at the rectangle's corner, so the computed
    // origin is the text's own top-left.
    p.drawText(QRect(origin, QSize(w + 1, h)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

void TextOutValue(QPainter& p, int x, int y, int anchor, const QString& text)
{
    int w = 0, h = 0;
    QPoint half;
    TextSize(p, text, w, h, half);
    // Across: a digit lost at either end makes another number. What counts
    // is the ink of the text, not its box (whose ends hold bearings only).
    const QFontMetrics fm(p.font());
    const QPoint origin = anchoredOrigin(x, y, anchor, w, h, half);
    // tightBoundingRect is measured from the baseline, so adding the ascent puts it in the same
    // top-left frame as the box.
    const QRectF ink = QRectF(fm.tightBoundingRect(text)).translated(origin.x(), origin.y() + fm.ascent());
    bool whole = true;
    // Without a paint device there is no width to test, so the text counts as whole.
    if (const QPaintDevice* d = p.device()) {
        // Mapping through the combined transform tests in device pixels, whatever translation or
        // scale the caller set.
        const QRectF shown = p.combinedTransform().mapRect(ink);
        // One column of ink past the edge leaves every digit readable.
        whole = shown.left() >= -1 && shown.right() <= d->width() + 1;
    }
    // Text without a digit is drawn even when cut; only a cut number is replaced by the overflow
    // mark.
    TextOutAligned(p, x, y, anchor, whole || !elements::holdsDigit(text) ? text : elements::valueOverflowMark());
}

void TextOut3D(QPainter& p, int x, int y, const QString& text, int anchor, bool embossed, TColor lowColor,
               TColor highColor, TColor textColor)
{
    // The low colour is drawn one pixel down-right and the high colour one pixel up-left, then the
    // text over both, so only their offset edges show. The pen is left at textColor.
    if (embossed) {
        p.setPen(toQColor(lowColor));
        TextOutAligned(p, x + 1, y + 1, anchor, text);
        p.setPen(toQColor(highColor));
        TextOutAligned(p, x - 1, y - 1, anchor, text);
    }
    p.setPen(toQColor(textColor));
    TextOutAligned(p, x, y, anchor, text);
}

// ---- shapes ------------------------------------------------------------------------------

void FillRect(QPainter& p, const TRect& r, TColor color)
{
    if (!r.isEmpty())
        p.fillRect(r.toQRect(), toQColor(color));
}

void Rectangle(QPainter& p, const TRect& r)
{
    if (r.isEmpty())
        return;
    // A one-pixel or absent pen outlines a width-1 by height-1 box so the stroke stays off the
    // excluded edges. A wider pen strokes a half-pixel-inset float box so it lies inside the
    // rectangle.
    if (p.pen().style() == Qt::NoPen || p.pen().width() <= 1)
        p.drawRect(QRect(r.Left, r.Top, r.width() - 1, r.height() - 1));
    else
        p.drawRect(QRectF(r.Left, r.Top, r.width(), r.height()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void Ellipse(QPainter& p, const TRect& r)
{
    // The outline covers one pixel past the Qt size, so width - 1 keeps it inside Left..Right-1.
    if (!r.isEmpty())
        p.drawEllipse(QRect(r.Left, r.Top, r.width() - 1, r.height() - 1));
}

void Frame3D(QPainter& p, TRect& r, TColor topLeft, TColor bottomRight)
{
    // Top and left stop one pixel short, so the bottom-right colour takes the top-right,
    // bottom-left and bottom-right corners. The shrink follows even for an empty rectangle, so
    // successive calls nest frames inward.
    if (r.width() > 0 && r.height() > 0) {
        const QColor tl = toQColor(topLeft), br = toQColor(bottomRight);
        p.fillRect(QRect(r.Left, r.Top, r.width() - 1, 1), tl);            // top
        p.fillRect(QRect(r.Left, r.Top, 1, r.height() - 1), tl);           // left
        p.fillRect(QRect(r.Right - 1, r.Top, 1, r.height()), br);          // right
        p.fillRect(QRect(r.Left, r.Bottom - 1, r.width(), 1), br);         // bottom
    }
    ShrinkRect(r, 1);
}

void DrawLEDShape(QPainter& p, const TRect& rect, int shape, TColor fillColor, TColor penColor)
{
    p.save();
    // Only the round shape is antialiased, so arrows and rectangles keep hard pixel edges.
    p.setRenderHint(QPainter::Antialiasing, shape == sRound);
    p.setPen(QPen(toQColor(penColor), 1));
    p.setBrush(toQColor(fillColor));
    const int w = rect.width(), hw = w / 2, hh = rect.height() / 2;
    const int L = rect.Left, T = rect.Top, R = rect.Right, B = rect.Bottom;
    switch (shape) {
    case sRound: {
        Ellipse(p, rect);
        TRect in = rect;
        // The highlight arc sits a fifth of the width inside, with a pen an eighth of it (at least
        // 1). A 20-pixel LED gets a 12-pixel arc box and a 2-pixel pen.
        ShrinkRect(in, w / 5);
        p.setPen(QPen(toQColor(TColor(0xFF000014)), qMax(1, w / 8)));
        p.setBrush(Qt::NoBrush);
        // From 12 o'clock counter-clockwise to 9 o'clock.
        if (!in.isEmpty())
            p.drawArc(in.toQRect(), 90 * 16, 90 * 16);
        break;
    }
    // Vertices use Right-1 and Bottom-1 to stay inside the excluded edges, and hw or hh puts the
    // tip mid-side. An unknown shape draws nothing.
    case sArrowLeft: p.drawPolygon(QPolygon({QPoint(L, T + hh), QPoint(R - 1, T), QPoint(R - 1, B - 1)})); break;
    case sArrowRight: p.drawPolygon(QPolygon({QPoint(L, T), QPoint(R - 1, T + hh), QPoint(L, B - 1)})); break;
    case sArrowUp: p.drawPolygon(QPolygon({QPoint(L + hw, T), QPoint(R - 1, B - 1), QPoint(L, B - 1)})); break;
    case sArrowDown: p.drawPolygon(QPolygon({QPoint(L, T), QPoint(R - 1, T), QPoint(L + hw, B - 1)})); break;
    case sRectangle: Rectangle(p, rect); break;
    default: break;
    }
    p.restore();
}

void DrawKnob(QPainter& p, const QPoint& c, int r, TColor fillColor)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // The box spans 2r+1 pixels around c. For r 5 at (10, 10), Left 5 and Right 16 make Ellipse
    // cover pixels 5..15.
    const TRect box(c.x() - r, c.y() - r, c.x() + r + 1, c.y() + r + 1);
    p.setPen(toQColor(TColor(0xFF000014)));
    p.setBrush(toQColor(fillColor));
    Ellipse(p, box);
    // The shadow on the lower-right half (from the upper right round to the lower left).
    p.setPen(toQColor(TColor(0xFF000010)));
    p.setBrush(Qt::NoBrush);
    // A negative span runs clockwise in Qt, from 45 degrees (upper right) over 180 to the lower
    // left.
    p.drawArc(box.toQRect().adjusted(0, 0, -1, -1), 45 * 16, -180 * 16);
    p.restore();
}

void DrawSliderThumb(QPainter& p, const QPoint& c, int size, TColor faceColor, bool wide)
{
    // The long half side is half the size and the short one 0.2 of it. Size 30, wide, gives halves
    // 15 and 6, so a 31 by 13 box.
    const int halfW = wide ? size / 2 : RoundInt(size * 0.2);
    const int halfH = wide ? RoundInt(size * 0.2) : size / 2;
    const TColor shadow = TColor(0xFF000010);
    const TColor frame = faceColor == shadow ? shadow : 0;
    TRect r(c.x() - halfW, c.y() - halfH, c.x() + halfW + 1, c.y() + halfH + 1);
    p.save();
    p.setPen(toQColor(TColor(0xFF00000F)));
    p.setBrush(toQColor(TColor(0xFF00000F)));
    // The body is filled first. Two frames then shrink it by a pixel each, and a further size/25
    // inset leaves the face drawn with its outline.
    Rectangle(p, r);
    Frame3D(p, r, shadow, frame);
    Frame3D(p, r, TColor(0xFF000014), shadow);
    ShrinkRect(r, size / 25);
    p.setPen(toQColor(frame));
    p.setBrush(toQColor(faceColor));
    Rectangle(p, r);
    p.restore();
}

void DrawPie(QPainter& p, const TRect& rect, double startAngle, double sweepAngle)
{
    if (rect.isEmpty())
        return;
    // Qt counts counter-clockwise from 3 o'clock in 1/16 degrees.
    const int start = RoundInt((90.0 - startAngle) * 16);
    const int span = RoundInt(-sweepAngle * 16);
    p.drawPie(QRect(rect.Left, rect.Top, rect.width() - 1, rect.height() - 1), start, span);
}

void SetArrowHeader(QPoint& header, int count, int p1, int p2, int p3)
{
    // Only the low 8 bits of each value are kept: count and p1 go in x, p2 and p3 in y. A count of
    // 256 reads back as 0.
    header = QPoint((count & 0xFF) | ((p1 & 0xFF) << 8), (p2 & 0xFF) | ((p3 & 0xFF) << 8));
}

int ArrowHeaderCount(const QPoint& header)
{
    return header.x() & 0xFF;
}

void DrawRotatedPolygon(QPainter& p, const QList<QPoint>& shape, bool clockwise, QList<QPoint>& rotated, double angle)
{
    rotated.clear();
    if (shape.size() < 2)
        return;
    // Header and centre are copied unrotated, so `rotated` keeps the same layout as `shape`. It is
    // cleared even when nothing is drawn.
    rotated << shape[0] << shape[1];
    // Points 2 .. count, never beyond the record.
    const int last = qMin(ArrowHeaderCount(shape[0]), int(shape.size()) - 1);
    QPolygon poly;
    for (int i = 2; i <= last; ++i) {
        // Each point turns about element 1 by angle degrees.
        rotated << RotatePoint(shape[i], shape[1], clockwise, angle);
        poly << rotated.last();
    }
    // Fewer than two rotated points draw nothing, as with a header count of 2.
    if (poly.size() >= 2)
        p.drawPolygon(poly);
}

// ---- gradients ---------------------------------------------------------------------------

void GradientFill(QPainter& p, const TRect& rect, TColor fromColor, TAbGradSettings::TGradientStyle style,
                  TColor toColor)
{
    const int W = rect.width(), H = rect.height();
    if (W <= 0 || H <= 0)
        return;
    const TColor from = ColorToRGB(fromColor), to = ColorToRGB(toColor);
    QImage img(W, H, QImage::Format_RGB32);
    // Equal colours or an unknown style give a flat fill of the start colour.
    if (from == to || !TAbGradSettings::isStyle(style)) {
        img.fill(q(from));
        p.drawImage(QPoint(rect.Left, rect.Top), img);
        return;
    }
    const int dr = red(to) - red(from), dg = green(to) - green(from), db = blue(to) - blue(from);
    // S is the largest channel difference, at least 1, and counts the distinct steps. From (0,0,0)
    // to (200,100,50) it is 200.
    const int S = qMax(1, qMax(qAbs(dr), qMax(qAbs(dg), qAbs(db))));
    auto stepColor = [&](double i, int N) {
        return q(rgb(red(from) + RoundInt(i * dr / N), green(from) + RoundInt(i * dg / N),
                     blue(from) + RoundInt(i * db / N)));
    };
    // Truncation keeps each channel on the start side of the exact share; only the banded styles
    // use it.
    auto truncColor = [&](int i, int N) {
        return q(rgb(red(from) + TruncInt(double(i) * dr / N), green(from) + TruncInt(double(i) * dg / N),
                     blue(from) + TruncInt(double(i) * db / N)));
    };
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing, false);
    const QPoint c = RectCenter(TRect(0, 0, W, H));
    using G = TAbGradSettings;
    switch (style) {
    case G::gsHorizontal1:
    case G::gsVertical1: {
        const bool hor = style == G::gsHorizontal1;
        const int len = hor ? H : W;
        // Bands are at least a pixel thick, with at most S of them. A length of 100 with S 40
        // gives band 2 and N 50. The loop runs to N inclusive, so a target-colour band covers any
        // remainder of the division.
        const int s = qMin(S, len);
        const int band = qMax(1, len / s);
        const int N = qMax(1, len / band);
        for (int i = 0; i <= N; ++i) {
            const QRect r = hor ? QRect(0, i * band, W, band) : QRect(i * band, 0, band, H);
            g.fillRect(r, truncColor(i, N));
        }
        break;
    }
    case G::gsHorizontal2:
    case G::gsHorizontal3:
    case G::gsVertical2:
    case G::gsVertical3: {
        const bool hor = style == G::gsHorizontal2 || style == G::gsHorizontal3;
        const bool three = style == G::gsHorizontal3 || style == G::gsVertical3;
        const int len = hor ? H : W;
        // Style 2 centres on len/2 and runs both ways. Style 3 puts the start colour a third in
        // and spans 0.67 of the length; lines above 0 are skipped, and those past the end fall
        // outside the image.
        const int N = qMax(1, three ? RoundInt(len * 0.67) : len / 2);
        const int mid = three ? len / 3 : N;
        auto line = [&](int at, const QColor& col) {
            g.fillRect(hor ? QRect(0, at, W, 1) : QRect(at, 0, 1, H), col);
        };
        line(mid, q(from));
        for (int i = 1; i <= N; ++i) {
            line(mid + i, stepColor(i, N));
            if (!three || mid - i >= 0)
                line(mid - i, stepColor(i, N));
        }
        break;
    }
    case G::gsElliptic1:
    case G::gsElliptic2:
    case G::gsElliptic3: {
        // After the target fill, ellipses go from the largest to the smallest, each painted over
        // the last. The outer radii are f times the width and height: 0.5 touches the sides, and
        // the larger factors reach the corners. Style 3 moves the centre toward the top left; a
        // width of 100 gives x 26.
        const double f = style == G::gsElliptic1 ? 0.5 : style == G::gsElliptic2 ? 0.695 : 0.82;
        const double px = double(W) / S * f, py = double(H) / S * f;
        QPoint e = c;
        if (style == G::gsElliptic3)
            e += QPoint(1 - W / 4, 1 - H / 4);
        img.fill(q(to));
        for (int h = S; h >= 1; --h) {
            const QColor col = stepColor(h, S);
            const int rx = RoundInt(h * px), ry = RoundInt(h * py);
            g.setPen(col);
            g.setBrush(col);
            g.drawEllipse(QRect(e.x() - rx, e.y() - ry, 2 * rx, 2 * ry));
        }
        break;
    }
    case G::gsRectangle: {
        const double px = double(W) / S / 2, py = double(H) / S / 2;
        // Nested rectangles run down to h 0, a single centre pixel in the start colour.
        for (int h = S; h >= 0; --h) {
            const int rx = RoundInt(h * px), ry = RoundInt(h * py);
            g.fillRect(QRect(c.x() - rx, c.y() - ry, 2 * rx + 1, 2 * ry + 1), stepColor(h, S));
        }
        break;
    }
    case G::gsDiamond1:
    case G::gsDiamond2: {
        const int M = qMax(W, H);
        // Diamond1's outer outline reaches half the size and touches the sides. Diamond2's reaches
        // the full size, past the edges.
        const int N = style == G::gsDiamond1 ? qMax(M / 2, S) : qMax(M, S);
        const double px = style == G::gsDiamond1 ? double(W) / N / 2 : double(W) / N;
        const double py = style == G::gsDiamond1 ? double(H) / N / 2 : double(H) / N;
        img.fill(q(to));
        for (int h = N; h >= 1; --h) {
            const int qx = RoundInt(h * px), qy = RoundInt(h * py);
            g.setPen(stepColor(h, N));
            g.drawPolyline(QPolygon({QPoint(c.x(), c.y() - qy), QPoint(c.x() + qx, c.y()), QPoint(c.x(), c.y() + qy),
                                     QPoint(c.x() - qx, c.y()), QPoint(c.x(), c.y() - qy)}));
        }
        // The loop stops at h 1, so the centre pixel is set here.
        img.setPixelColor(c, q(from));
        break;
    }
    case G::gsTopLeft:
    case G::gsTopRight: {
        const int N = qMax(W, H);
        const double px = double(W) / N, py = double(H) / N;
        const bool left = style == G::gsTopLeft;
        for (int i = 0; i <= N; ++i) {
            const int u = RoundInt(i * px), v = RoundInt(i * py);
            // The top-left set covers colour steps 0..N/2 and the mirrored bottom-right set covers
            // N..N/2, so both halves meet at the middle colour.
            g.setPen(stepColor(i / 2.0, N));
            if (left)
                g.drawLine(QPoint(0, v), QPoint(u, -1));
            else
                g.drawLine(QPoint(W, v), QPoint(W - u, -1));
            g.setPen(stepColor(N - i / 2.0, N));
            if (left)
                g.drawLine(QPoint(W, H - v), QPoint(W - u, H));
            else
                g.drawLine(QPoint(0, H - v), QPoint(u, H));
        }
        break;
    }
    }
    // The image painter is ended before the image is drawn on p, so all its drawing is finished
    // first.
    g.end();
    p.drawImage(QPoint(rect.Left, rect.Top), img);
}

} // namespace instruments
