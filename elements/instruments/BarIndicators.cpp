/*
 * Draws value bars: vertical and horizontal captioned bars with optional blinking overflow arrows
 * and markers for the lowest and highest position, and a plain bar inside a raised bevel.
 * TAbBarBase holds the bar settings, the arrow polygons and their blinking state. Each paintEvent
 * lays out captions, value box and bevels, then computes the bar rectangle, rebuilds ArrowLow,
 * ArrowHigh and the marker strip, and hands the rectangle to paintBar through BarRect. Positions
 * run on a 0..1000 scale along the bar. MinimumSize follows the same layout to report the smallest
 * size that fits.
 */
#include "BarIndicators.h"

#include <QPainter>

using namespace instruments;

namespace {

constexpr TColor kBtnFace = TColor(0xFF00000F);
constexpr TColor kBtnShadow = TColor(0xFF000010);

QPolygon triangle(int x1, int y1, int x2, int y2, int x3, int y3)
{
    return QPolygon({QPoint(x1, y1), QPoint(x2, y2), QPoint(x3, y3)});
}

// Empty polygons, as set when overflow arrows are off, draw nothing; save and restore keep the
// caller's pen and brush.
void fillPolygon(QPainter& p, const QPolygon& shape, TColor fill, TColor outline)
{
    if (shape.isEmpty())
        return;
    p.save();
    p.setPen(toQColor(outline));
    p.setBrush(toQColor(fill));
    p.drawPolygon(shape);
    p.restore();
}

} // namespace

// ---- TAbBarBase ---------------------------------------------------------------------------------

TAbBarBase::TAbBarBase(QObject* owner, bool vertical)
    : TAbCaptionedDisplay(owner, true, SizeRule::GrowWhenOff), m_bar(new TBarSettings(this)), m_vertical(vertical)
{
    // The thin side is 9 px and the long side 100 px, swapped by orientation.
    if (vertical) {
        m_bar->setMinWidth(9);
        m_bar->setMinHeight(100);
    } else {
        m_bar->setMinWidth(100);
        m_bar->setMinHeight(9);
    }
    m_bar->Bevel()->setSpacing(1);
    m_bar->Bevel()->setColor(0);
    watch(m_bar);
}

int TAbBarBase::markerSize() const
{
    // Bar thickness plus the bevel spacing on both sides; a vertical bar 9 px wide with a shown
    // spacing of 1 gives 11.
    return (m_vertical ? m_bar->minWidth() : m_bar->minHeight()) + 2 * m_bar->Bevel()->shownSpacing();
}

void TAbBarBase::setOptions(TBarOptions v)
{
    // Dropping opOverflow stops the blinking and resets both arrows to the face colour; enabling
    // it starts blinking only if an overflow is already present.
    if (!v.testFlag(opOverflow)) {
        FlashUnregister(this);
        ArrowLowColor = ArrowHighColor = kBtnFace;
    } else if (OverflowHigh || OverflowLow) {
        FlashRegister(this, 4);
    }
    m_options = v;
    Invalidate();
}

void TAbBarBase::ParamChange()
{
    TAbCaptionedDisplay::ParamChange();
    // Recomputed after the base update so the bar's zero follows the current signal scaling.
    m_bar->ZeroPosition = SignalSettings()->ValueToPosition(0);
}

void TAbBarBase::OverflowChange(int)
{
    // Overflow changes are ignored unless the arrows are enabled.
    if (!has(opOverflow))
        return;
    if (OverflowHigh || OverflowLow) {
        FlashRegister(this, 4);
    } else {
        // Once both overflows clear, blinking stops and the arrows are repainted in the face
        // colour.
        FlashUnregister(this);
        ArrowLowColor = ArrowHighColor = kBtnFace;
        update();
    }
}

void TAbBarBase::FlashMessage(quint32, qint32 lParam)
{
    if (!isVisible())
        return;
    // lParam alternates between ticks, switching the on and off colours.
    const TColor flash = lParam != 0 ? FlashColorOn : FlashColorOff;
    // A variable without a value shows no blinking over its last state.
    const bool state = !valueState().isEmpty();
    // Position 1000 or above lights the high arrow, anything lower the low one; the other arrow
    // stays in the face colour.
    const bool high = Position >= 1000;
    ArrowHighColor = high && !state ? flash : kBtnFace;
    ArrowLowColor = !high && !state ? flash : kBtnFace;
    // Only the arrow areas, widened by a pixel for the outline, are repainted.
    update(ArrowLow.boundingRect().adjusted(-1, -1, 1, 1));
    update(ArrowHigh.boundingRect().adjusted(-1, -1, 1, 1));
}

void TAbBarBase::drawArrows(QPainter& p) const
{
    if (!has(opOverflow))
        return;
    fillPolygon(p, ArrowLow, ArrowLowColor, kBtnShadow);
    fillPolygon(p, ArrowHigh, ArrowHighColor, kBtnShadow);
}

// ---- TAbVBar ----------------------------------------------------------------------------------------

TAbVBar::TAbVBar(QObject* owner) : TAbBarBase(owner, true)
{
    resize(67, 165);
}

QSize TAbVBar::MinimumSize()
{
    measureTexts(has(opUnit));
    const CaptionMetrics& m = metrics;
    const TBarSettings& bar = *BarSettings();
    const int tb = barFrame(), M = markerSize();
    const int to = has(opBevelOuter) ? 2 * outerWidth() : 0;
    const int ti = has(opBevelInner) ? 2 * innerWidth() : 0;
    const bool mm = markersShown();
    int w = bar.minWidth() + tb;
    int h = bar.minHeight() + 2 * tb;
    if (has(opBevelOuter)) {
        h += to;
        w = to;
    }
    if (mm)
        w += M + 2;
    int minW = w;
    // Adds room at the ends for the arrows, or else for the markers' overhang.
    if (has(opOverflow))
        h += bar.minWidth();
    else if (mm)
        h += M / 2;
    if (has(opName1)) {
        h += m.name1Height;
        w = to;
        minW = qMax(minW, w + m.name1Width);
    }
    if (has(opName2)) {
        h += m.name2Height;
        w = to;
        minW = qMax(minW, w + m.name2Width);
    }
    if (has(opBevelInner)) {
        h += ti;
        w += ti;
        minW = qMax(minW, w);
    }
    minW = qMax(minW, to + ti + 2 * tb + bar.minWidth());
    if (has(opValue)) {
        h += m.sizeHeight + 2 * valueWidth() + innerWidth();
        minW = qMax(minW, to + ti + m.sizeWidth + m.unitWidth + 2 * valueWidth() + m.sizeHeight);
    }
    return QSize(qint16(minW), qint16(h));
}

void TAbVBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    measureTexts(has(opUnit));
    TBarSettings& bar = *BarSettings();
    const int tb = barFrame(), M = markerSize();
    const bool mm = markersShown();
    TRect r(0, 0, width(), height());
    // Captions go first and shrink r; the value box then takes the top of what remains.
    drawCaptions(p, r, has(opBevelOuter), has(opName1), has(opName2));
    ValueRect = TRect();
    if (has(opValue)) {
        const TRect box = drawValueBox(p, r, metrics.sizeHeight / 3, has(opUnit), Font()->Color());
        r.Top += box.height() + BevelOuter()->shownSpacing();
    }
    if (has(opBevelInner))
        BevelInner()->Draw(p, r);
    // Arrow size comes from the bar thickness: with tb 2 and width 9, s = 12 and each end is inset
    // by d = 9.
    const int s = 2 * tb + bar.minWidth() - 1;
    if (has(opOverflow)) {
        const int d = s + 6 < 0 ? 0 : (s + 6) / 2;
        r.Top += d;
        r.Bottom -= d;
    } else if (mm) {
        r.Top += M / 2;
        r.Bottom -= M / 2;
    }
    const int bw = 2 * tb + bar.minWidth();
    // With markers the bar moves left so the strip of width M fits on its right.
    const int x = mm ? (width() - bw - M) / 2 + 1 : (width() - bw) / 2;
    r.Left = x;
    r.Right = x + bw;
    if (has(opOverflow)) {
        // Arrows sit 3 px above and 2 px below the bar, each a triangle of base s pointing away
        // from it.
        const int y = r.Top - 3, y2 = r.Bottom + 2;
        ArrowHigh = triangle(x, y, x + s, y, x + s / 2, y - s / 2);
        ArrowLow = triangle(x, y2, x + s, y2, x + s / 2, y2 + s / 2);
    } else {
        ArrowHigh = ArrowLow = QPolygon();
    }
    drawArrows(p);
    bar.Bevel()->Draw(p, r);
    bar.BarRect = r;
    MarkerStrip = TRect(r.Right, r.Top - M / 2 - 1, r.Right + M + 1, r.Bottom + M / 2 + 1);
    // Markers beside the bar, at the lowest and highest value seen.
    const double k = (r.Bottom - r.Top + 1) / 1000.0;
    const int sx = MarkerStrip.Left;
    // Positions count up from the bottom: with r.Top 20 and r.Bottom 219, k is 0.2, so MinPosition
    // 250 puts the low marker at row 169.
    const int e = r.Bottom - RoundInt(k * MinPosition);
    const int h = r.Bottom - RoundInt(k * MaxPosition);
    if (mm) {
        paintMarker(p, triangle(sx, e, sx + M, e, sx + M, e + M / 2), false);
        paintMarker(p, triangle(sx, h, sx + M, h, sx + M, h - M / 2), true);
    }
    // The bar is painted over its bevel at BarRect, after the arrows and markers and before the
    // value text.
    paintBar(p, *BarSettings());
    if (has(opValue))
        drawValueText(p);
}

// ---- TAbHBar ----------------------------------------------------------------------------------------

TAbHBar::TAbHBar(QObject* owner) : TAbBarBase(owner, false)
{
    BevelInner()->setSpacing(0);
    resize(115, 74);
}

QSize TAbHBar::MinimumSize()
{
    measureTexts(has(opUnit));
    const CaptionMetrics& m = metrics;
    const TBarSettings& bar = *BarSettings();
    const int tb = barFrame(), M = markerSize();
    const int to = has(opBevelOuter) ? 2 * outerWidth() : 0;
    const int ti = has(opBevelInner) ? 2 * innerWidth() : 0;
    const bool mm = markersShown();
    int h = 2 * tb + bar.minHeight() + to;
    int minW = bar.minWidth() + to;
    int w = minW;
    if (has(opOverflow))
        minW += bar.minHeight() + 6;
    else if (mm)
        minW += M;
    if (has(opName1)) {
        h += m.name1Height;
        w = to + ti;
        minW = qMax(minW, m.name1Width + w);
    }
    if (has(opName2)) {
        h += m.name2Height;
        w = to + ti;
        minW = qMax(minW, m.name2Width + w);
    }
    if (has(opBevelInner)) {
        h += ti;
        w += ti;
        minW = qMax(minW, w);
    }
    if (has(opValue)) {
        h += m.sizeHeight + 2 * valueWidth() + innerWidth() - m.sizeHeight / 6;
        minW = qMax(minW, to + ti + m.sizeWidth + m.unitWidth + 2 * valueWidth() + m.sizeHeight / 3);
    }
    if (mm)
        h += M;
    return QSize(qint16(minW), qint16(h));
}

void TAbHBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    measureTexts(has(opUnit));
    TBarSettings& bar = *BarSettings();
    const int tb = barFrame(), M = markerSize();
    const bool mm = markersShown();
    TRect r(0, 0, width(), height());
    drawCaptions(p, r, has(opBevelOuter), has(opName1), has(opName2));
    if (has(opBevelInner))
        BevelInner()->Draw(p, r);
    ValueRect = TRect();
    if (has(opValue)) {
        const TRect box = drawValueBox(p, r, metrics.sizeHeight / 6, has(opUnit), Font()->Color());
        r.Top += box.height() + BevelInner()->shownSpacing();
    }
    const int bh = 2 * tb + bar.minHeight();
    // The bar is centred vertically in what remains; with markers it moves down by half a marker
    // to leave the strip above it.
    r.Top += mm ? (r.height() - bh + M) / 2 : (r.height() - bh) / 2;
    r.Bottom = r.Top + bh;
    const int s = bh - 1;
    if (has(opOverflow)) {
        // Arrows take (s + 6) / 2 from each end and point left and right, 3 px before and 2 px
        // after the bar.
        const int d = (s + 6) / 2;
        r.Left += d;
        r.Right -= d;
        const int xl = r.Left - 3, xr = r.Right + 2;
        ArrowLow = triangle(xl, r.Top, xl, r.Top + s, xl - s / 2, r.Top + s / 2);
        ArrowHigh = triangle(xr, r.Top, xr, r.Top + s, xr + s / 2, r.Top + s / 2);
    } else {
        ArrowHigh = ArrowLow = QPolygon();
        if (mm) {
            r.Left += M / 2;
            r.Right -= M / 2;
        }
    }
    drawArrows(p);
    bar.Bevel()->Draw(p, r);
    bar.BarRect = r;
    // Markers sit above the bar, in a strip M high that ends at its top edge.
    MarkerStrip = TRect(r.Left - M / 2, r.Top - M, r.Right + M / 2 + 1, r.Top);
    // Positions grow from the left: with Left 10 and Right 210, k is 0.2, so MaxPosition 500 puts
    // the high marker at x 110.
    const double k = (r.Right - r.Left) / 1000.0;
    const int e = r.Left + RoundInt(k * MinPosition);
    const int h = r.Left + RoundInt(k * MaxPosition);
    const int y = MarkerStrip.Top;
    if (mm) {
        paintMarker(p, triangle(e, y, e, y + M, e - M / 2, y), false);
        paintMarker(p, triangle(h, y, h + M / 2, y, h, y + M), true);
    }
    paintBar(p, *BarSettings());
    if (has(opValue))
        drawValueText(p);
}

// ---- TAbBar -----------------------------------------------------------------------------------------

TAbBar::TAbBar(QObject* owner)
    : TAbDisplayControl(owner, true, SizeRule::GrowWhenOff), m_bar(new TBarSettings(this)),
      m_bevelOuter(new TAbSBevel(this))
{
    m_autoSize = false; // grows to its minimum, never shrinks
    m_bar->setMinWidth(25);
    m_bar->setMinHeight(12);
    m_bar->setOptions(TBarSettings::opValue | TBarSettings::opUnit);
    m_bevelOuter->setStyle(TAbSBevel::bsRaised);
    watch(m_bar);
    watch(m_bevelOuter);
    resize(164, 28);
}

void TAbBar::ParamChange()
{
    TAbDisplayControl::ParamChange();
    m_bar->ZeroPosition = SignalSettings()->ValueToPosition(0);
}

QSize TAbBar::MinimumSize()
{
    const int to = 2 * m_bevelOuter->TotalWidth();
    // The outer bevel counts on both sides in width and height; the bar's own bevel is added to
    // the height only.
    return QSize(to + m_bar->minWidth(), 2 * m_bar->Bevel()->TotalWidth() + to + m_bar->minHeight());
}

void TAbBar::paintEvent(QPaintEvent*)
{
    // While an update lock is held the whole paint is skipped.
    if (UpdateCount() != 0)
        return;
    QPainter p(this);
    TRect r(0, 0, width(), height());
    m_bevelOuter->Draw(p, r);
    m_bar->Bevel()->Draw(p, r);
    m_bar->BarRect = r;
    paintBar(p, *m_bar);
}
