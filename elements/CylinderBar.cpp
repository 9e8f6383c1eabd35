/*
 * Draws a cylinder-shaped progress bar into an offscreen image and keeps its range, position and
 * shown percentage consistent. The setters clamp Min, Max and Position as they go, while loading
 * stores raw values that Loaded settles afterwards. recompute turns the position into a boundary
 * pixel and a whole percentage and reports whether either moved, and that report decides
 * repainting and the ProgressDone signal. render shades each row or column through the fore and
 * back TPCColorStyle objects, then adds the bevels, the bar frame and the percentage text with its
 * shadow or inverting effect. paintEvent copies the image to the widget and lays the value state
 * over it.
 */
#include "CylinderBar.h"
#include "ValueFit.h"

#include <Formats.h>
#include <ValueRules.h>

#include <QPainter>
#include <cmath>

namespace {

int nearest(double x)
{
    // Every pixel and percentage in this file goes through this one rounding, so boundary and
    // percent agree between calls.
    return int(kvx::BankersRound(x));
}

// Gradient strength of each cylinder effect.
int gradientStrength(TProgressCyl::TCylinderEffect e)
{
    // Indexed by TCylinderEffect and clamped to 0..5, so an out-of-range value still reads the
    // table: ceFlat gives 1 and ceMaximum gives 255.
    static const int g[] = {1, 51, 102, 153, 204, 255};
    return g[qBound(0, int(e), 5)];
}

QColor shifted(const QColor& c, int by)
{
    // Adds the same amount to each channel and clamps it to 0..255; the alpha of c is not carried
    // over.
    return QColor(qBound(0, c.red() + by, 255), qBound(0, c.green() + by, 255), qBound(0, c.blue() + by, 255));
}

// A frame `width` pixels wide drawn inwards from `r`: top and left edges in
// `topLeft`, right and bottom edges in `bottomRight`.
void frame3D(QPainter& p, QRect r, const QColor& topLeft, const QColor& bottomRight, int width)
{
    // Each pass draws one ring and shrinks the rect by one pixel per side, stopping early once it
    // collapses, so a thin widget gets fewer rings than width asks for.
    for (int i = 0; i < width && r.width() > 0 && r.height() > 0; ++i) {
        p.setPen(topLeft);
        p.drawLine(r.left(), r.bottom(), r.left(), r.top());
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.setPen(bottomRight);
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        p.drawLine(r.right(), r.bottom(), r.left(), r.bottom());
        r.adjust(1, 1, -1, -1);
    }
}

} // namespace

// ---- TPCColorStyle -----------------------------------------------------------

TPCColorStyle::TPCColorStyle(TProgressCyl* owner) : QObject(owner), m_owner(owner) {}

void TPCColorStyle::changed()
{
    // A style may be left without an owner, and then a change only stores the value.
    if (m_owner)
        m_owner->styleChanged();
}

void TPCColorStyle::assign(const TPCColorStyle& o)
{
    // Goes through the setters, so only fields that differ fire changed, and the zero guards on
    // Intensity, RangeRGB and LightAngle still hold.
    setIntensityRGB(o.m_intensityRGB);
    setIntensity(o.m_intensity);
    setIntensityFactor(o.m_intensityFactor);
    setRangeRGB(o.m_rangeRGB);
    setColorRGB(o.m_colorRGB);
    setColorFactor(o.m_colorFactor);
    setLightAngle(o.m_lightAngle);
}

double TPCColorStyle::factor(int c) const
{
    // With the defaults (IntensityFactor -1, IntensityRGB 255, Intensity 4, RangeRGB 255), a
    // channel of 255 gives ((-255+255)/4+255)/255 = 1.0, and 0 gives (255/4)/255 = 0.25, so dark
    // channels are lifted.
    return ((c * double(m_intensityFactor) + m_intensityRGB) / double(m_intensity) + c) / m_rangeRGB;
}

int TPCColorStyle::channelValue(int g, int s, double f) const
{
    // With the defaults (ColorFactor -1, ColorRGB 255) the value falls as |g|*s grows. For g=3,
    // s=2, f=1 it gives 255-6 = 249, and the brightest line is where g is 0.
    const double v = std::trunc((std::abs(g) * s * double(m_colorFactor) + m_colorRGB) * f);
    return int(qBound(0.0, v, 255.0));
}

// ---- TProgressCyl ------------------------------------------------------------

TProgressCyl::TProgressCyl(QObject* owner)
    : TControl(owner), m_backStyle(new TPCColorStyle(this)), m_font(new TFont(this)), m_foreStyle(new TPCColorStyle(this))
{
    m_font->setName(QStringLiteral("Arial"));
    m_font->setSize(9);
    m_font->setStyle(TFont::fsBold);
    m_font->setColor(0);
    // A font change only repaints. The geometry does not depend on the font, so no recompute is
    // needed.
    connect(m_font, &TFont::changed, this, qOverload<>(&QWidget::update));
    // paintEvent always paints the whole widget from a full image, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(150, 22);
    // Ends construction only after the base size is set, so the first recompute sees the real
    // 150x22 length.
    m_constructing = false;
    recompute();
}

void TProgressCyl::styleChanged()
{
    update();
}

void TProgressCyl::setMax(int v)
{
    // While loading, Min may still be unread, so the raw value is kept and Loaded repairs the
    // order.
    if (isLoading()) {
        m_max = v;
        return;
    }
    if (v == m_max)
        return;
    // Max is kept at least one above Min so recompute never divides by zero. With Min 0, setMax(0)
    // stores 1, and setMax(-5) leaves Max as it was.
    if (v == m_min)
        v = m_min + 1;
    if (v > m_min) {
        m_max = v;
        // A shrunken range pulls the position down with it.
        if (m_position > m_max)
            m_position = m_max;
    }
    recompute();
    update();
}

void TProgressCyl::setMin(int v)
{
    if (isLoading()) {
        m_min = v;
        return;
    }
    if (v == m_min)
        return;
    // Mirror of setMax: Min equal to Max becomes Max-1, and anything at or above Max is ignored.
    if (v == m_max)
        v = m_max - 1;
    if (v < m_max) {
        m_min = v;
        if (m_position < m_min)
            m_position = m_min;
    }
    recompute();
    update();
}

void TProgressCyl::setOrientation(TProgressBarOrientation v)
{
    m_orientation = v;
    // Loading keeps the font orientation that was saved.
    if (!isLoading())
        m_fontOrientation = v == pbVertical ? foBottomToTop : foLeftToRight;
    recompute();
    update();
}

// Clamps into [Min, Max]. Nothing is repainted or signalled unless the boundary or percentage
// actually moved, so repeating the maximum emits ProgressDone only once.
void TProgressCyl::setPosition(int v)
{
    if (isLoading()) {
        m_position = v;
        return;
    }
    m_position = v > m_max ? m_max : qMax(v, m_min);
    if (!recompute())
        return;
    if (m_position == m_max)
        emit ProgressDone(this);
    update();
}

void TProgressCyl::Loaded()
{
    // Settle what the setters would have kept while the text was read.
    if (m_max <= m_min)
        m_max = m_min + 1;
    // Clamps the position after Max is repaired, so a saved position outside the saved range shows
    // at the nearest end.
    m_position = qBound(m_min, m_position, m_max);
    recompute();
    TControl::Loaded();
}

bool TProgressCyl::recompute()
{
    // m is the margin between the widget edge and the bar: outer and inner bevels plus the border.
    // It is 4 with the default widths (2 + 2*1).
    const int m = m_borderWidth + 2 * m_bevelWidth;
    // The range is subtracted in 64 bits so extreme Min and Max values cannot overflow before the
    // division.
    const double k = 1.0 / double(qint64(m_max) - m_min);
    const double e = double(qint64(m_position) - m_min);
    const int L = m_orientation == pbHorizontal ? width() : height();
    // Example: width 150, range 0..100, position 50 and m=4 give d = 75 + 8 - 4 = 79. Horizontal
    // boundary is max(79-4, 5) = 75 and percent is 50. Vertically, with height 22: d = 11+8-4 = 15
    // and boundary = 22+4-15 = 11, so the bar fills from the bottom.
    const int d = nearest(k * L * e) + 2 * m - nearest(2 * k * e * m);
    const int boundary = m_orientation == pbHorizontal ? qMax(d - m, m + 1) : height() + m - d;
    const int percent = nearest(e * k * 100);
    // The false return lets setPosition skip repainting and signalling when nothing visible
    // changed.
    if (boundary == m_boundary && percent == m_percent)
        return false;
    m_boundary = boundary;
    m_percent = percent;
    return true;
}

QString TProgressCyl::shownText() const
{
    if (!m_showText)
        return QString();
    // TextDone replaces the number only at 100 percent, and only when it is not empty. Otherwise
    // the text is the number followed by Text, such as "50%".
    if (!m_textDone.isEmpty() && m_percent == 100)
        return m_textDone;
    return QString::number(m_percent) + m_text;
}

void TProgressCyl::resizeEvent(QResizeEvent*)
{
    // The boundary depends on the widget's length, so it is refreshed before the next paint.
    recompute();
}

void TProgressCyl::render(QImage& img) const
{
    const int W = width(), H = height();
    // The fill with Color is also all that remains when the widget is too small for a bar, because
    // of the early return below.
    img.fill(rgb(m_color));
    const int o = m_bevelWidth + m_borderWidth;
    const int m = m_borderWidth + 2 * m_bevelWidth;
    // With the default 150x22 widget and m=4, the bar area is Wi=142 by Hi=14.
    const int Wi = W - 2 * m, Hi = H - 2 * m;
    if (W <= 0 || H <= 0 || W - 2 * o <= 0 || H - 2 * o <= 0 || Wi <= 0 || Hi <= 0)
        return;
    // Per-channel factors are worked out once here, not per pixel, because they depend only on the
    // colour and the style.
    const int G = gradientStrength(m_cylinderEffect);
    const QColor fore = rgb(m_foreColor), line = rgb(m_foreLineColor), back = rgb(m_backColor);
    const double ff[3] = {m_foreStyle->factor(fore.red()), m_foreStyle->factor(fore.green()),
                          m_foreStyle->factor(fore.blue())};
    const double lf[3] = {m_foreStyle->factor(line.red()), m_foreStyle->factor(line.green()),
                          m_foreStyle->factor(line.blue())};
    const double bf[3] = {m_backStyle->factor(back.red()), m_backStyle->factor(back.green()),
                          m_backStyle->factor(back.blue())};
    auto pixel = [](const TPCColorStyle* st, int g, int s, const double* f) {
        return qRgb(st->channelValue(g, s, f[0]), st->channelValue(g, s, f[1]), st->channelValue(g, s, f[2]));
    };
    if (m_orientation == pbHorizontal) {
        // Integer step per gradient line. With G=255 and Hi=14 it is 18, but a bar taller than G
        // gets 0 and is drawn flat.
        const int s = G / Hi;
        const int xb = m_boundary;
        // The counter starts at trunc(Hi/LightAngle): -4 for Hi=14 and the default angle -3. It
        // rises by one per row, so the brightest row (counter 0) sits a few rows below the top.
        int gf = int(std::trunc(Hi / double(m_foreStyle->LightAngle())));
        int gb = int(std::trunc(Hi / double(m_backStyle->LightAngle())));
        for (int y = m; y <= H - m - 1; ++y, ++gf, ++gb) {
            QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            const QRgb cf = pixel(m_foreStyle, gf, s, ff), cl = pixel(m_foreStyle, gf, s, lf),
                       cb = pixel(m_backStyle, gb, s, bf);
            for (int x = m; x <= W - m - 1; ++x)
                row[x] = x < xb ? cf : (x == xb ? cl : cb);
        }
    } else {
        const int s = G / Wi;
        const int yb = m_boundary;
        const int gf0 = int(std::trunc(Wi / double(m_foreStyle->LightAngle())));
        const int gb0 = int(std::trunc(Wi / double(m_backStyle->LightAngle())));
        for (int y = m; y <= H - m - 1; ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            int gf = gf0, gb = gb0;
            // Vertically the gradient runs across columns and is restarted on each row. Rows above
            // the boundary are the empty back part, so the filled part grows upwards.
            for (int x = m; x <= W - m - 1; ++x, ++gf, ++gb)
                row[x] = y < yb ? pixel(m_backStyle, gb, s, bf)
                                : (y == yb ? pixel(m_foreStyle, gf, s, lf) : pixel(m_foreStyle, gf, s, ff));
        }
    }

    QPainter p(&img);
    // Bevel colours.
    QColor light, dark, light2, dark2;
    // At its default value the bevel colour takes four fixed colours. Any other bevel colour is
    // lightened and darkened by 64 per channel.
    if (quint32(m_bevelColor) == 0xFF00000Fu) {
        light = rgb(TColor(0xFF000014));
        dark = rgb(TColor(0xFF000010));
        light2 = rgb(TColor(0xFF000016));
        dark2 = rgb(TColor(0xFF000015));
    } else {
        const QColor b = rgb(m_bevelColor);
        light = light2 = shifted(b, 64);
        dark = dark2 = shifted(b, -64);
    }
    const QColor face = rgb(m_color);
    if (m_bevelInner != bvNone) {
        QColor tl = face, br = face;
        if (m_bevelInner == bvRaised) {
            // The second light or dark shade is used only when both bevels have the same cut with
            // no border between them, so the two frames do not merge into one band.
            tl = (m_bevelOuter == bvRaised && m_borderWidth == 0) ? light2 : light;
            br = dark;
        } else if (m_bevelInner == bvLowered) {
            const bool both = m_bevelOuter == bvLowered && m_borderWidth == 0;
            tl = both ? dark2 : dark;
            br = both ? light2 : light;
        }
        // The inner bevel is inset by the outer bevel and border widths (o), just outside the
        // bar's own frame.
        frame3D(p, QRect(o, o, W - 2 * o, H - 2 * o), tl, br, m_bevelWidth);
    }
    // The bar's own frame, just outside the bar area.
    p.setPen(rgb(m_backBorderColor));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(m - 1, m - 1, Wi + 1, Hi + 1));
    if (m_bevelOuter != bvNone) {
        QColor tl = face, br = face;
        if (m_bevelOuter == bvRaised) {
            tl = light;
            br = (m_bevelInner == bvRaised && m_borderWidth == 0) ? dark2 : dark;
        } else if (m_bevelOuter == bvLowered) {
            tl = dark;
            br = light;
        }
        frame3D(p, QRect(0, 0, W, H), tl, br, m_bevelWidth);
    }

    QString text = shownText();
    if (text.isEmpty())
        return;
    QFont f = m_font->toQFont(font());
    const QFontMetrics fm(f);
    // Along the text's direction: a percentage never shows cut.
    text = elements::fittedValueText(fm, text, m_fontOrientation == foLeftToRight ? W : H);
    const int TW = fm.horizontalAdvance(text), TH = fm.height();
    int x = 0, y = 0, angle = 0;
    switch (m_fontOrientation) {
    case foLeftToRight: x = (W - TW) / 2; y = (H - TH) / 2 + 1; break;
    // Rotated text is drawn from a translated origin. For 90 degrees the origin sits TH to the
    // right of the left text edge so the turned text ends up centred.
    case foTopToBottom: x = TH + (W - TH) / 2 - 1; y = (H - TW) / 2; angle = 90; break;
    case foBottomToTop: x = (W - TH) / 2 + 1; y = TW + (H - TW) / 2; angle = -90; break;
    }
    auto drawAt = [&](QPainter& q, int dx, int dy, const QColor& c) {
        q.save();
        // Clipped to the widget so the shadow's one-pixel offset cannot spill outside.
        q.setClipRect(0, 0, W, H);
        q.setFont(f);
        q.setPen(c);
        q.translate(x + dx, y + dy);
        q.rotate(angle);
        q.drawText(QRect(0, 0, TW, TH), Qt::AlignLeft | Qt::AlignTop, text);
        q.restore();
    };
    const QColor textColour = rgb(m_font->Color());
    switch (m_fontEffect) {
    case feShadowTopLeft:
        drawAt(p, -1, -1, rgb(m_fontShadowColor));
        drawAt(p, 0, 0, textColour);
        break;
    case feShadowBottomRight:
        drawAt(p, 1, 1, rgb(m_fontShadowColor));
        drawAt(p, 0, 0, textColour);
        break;
    case feInvert: {
        // White text on black, combined by exclusive or: the text shows in
        // the inverse of the bar under it.
        QImage mask(img.size(), QImage::Format_RGB32);
        mask.fill(Qt::black);
        QPainter mp(&mask);
        drawAt(mp, 0, 0, Qt::white);
        mp.end();
        // XOR with white inverts the bar's pixels under the glyphs, and XOR with black leaves all
        // other pixels unchanged.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.drawImage(0, 0, mask);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    }
    case feNone:
        drawAt(p, 0, 0, textColour);
        break;
    }
}

void TProgressCyl::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    // The bar is built in an image first because render writes scan lines directly. Drawing it in
    // one call keeps the widget from showing half-drawn states.
    QImage img(size(), QImage::Format_RGB32);
    render(img);
    QPainter p(this);
    p.drawImage(0, 0, img);
    // No value or a bad one: the last position under a hatch with the state text.
    paintValueState(p, rect(), Qt::black);
}
