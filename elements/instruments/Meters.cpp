/*
 * Draws pointer meters: a vertical one, a horizontal one and round ones that share
 * TAbPointerMeter, which decides blinking from overflow and limit flags and fills pointer shapes.
 * Each paintEvent measures the texts and the scale, then draws the captions and bevels. It lays
 * out the scale rectangle and the pointer lane, paints up to three coloured sectors, and then
 * draws the scale, the pointer and the min/max markers for positions on a 0..1000 range.
 * MinimumSize repeats the same measurements on a 1×1 scratch image. The round meter caches a
 * needle and marker templates turned to the arc start, and pointerPlace and markerPlace rotate
 * these once a layout exists.
 */
#include "Meters.h"

#include <QPainter>
#include <QPainterPath>

using namespace instruments;

// ---- TAbPointerMeter --------------------------------------------------------------------------------

TAbPointerMeter::TAbPointerMeter(QObject* owner, SizeRule rule)
    : TAbCaptionedDisplay(owner, false, rule), m_scale(new TScaleSettings(this))
{
    watch(m_scale);
}

TAbPointerMeter::~TAbPointerMeter()
{
    FlashUnregister(this);
}

void TAbPointerMeter::ParamChange()
{
    TAbCaptionedDisplay::ParamChange();
}

void TAbPointerMeter::LogScaleChange()
{
    // Keeps the scale's log flag in step with the meter's before the repaint.
    m_scale->LogScale = LogScale();
    Invalidate();
}

void TAbPointerMeter::OverflowChange(int)
{
    decideFlash();
}

void TAbPointerMeter::LimitChange()
{
    decideFlash();
}

void TAbPointerMeter::decideFlash()
{
    // Blinking is wanted when an overflow flag is set with flashOnOverflow enabled, or a limit is
    // hit with flashOnLimit enabled.
    const bool on = (flashOnOverflow() && (OverflowHigh || OverflowLow))
                    || (flashOnLimit() && (LimitUpperHit || LimitLowerHit));
    if (on) {
        FlashRegister(this, 4);
        Flashing = true;
    } else {
        // The earlier state is kept so the pointer is repainted once in its normal colour when
        // blinking stops, instead of keeping the last flash colour.
        const bool was = Flashing;
        Flashing = false;
        FlashUnregister(this);
        if (was)
            updatePointer();
    }
}

void TAbPointerMeter::FlashMessage(quint32, qint32 lParam)
{
    // A variable without a value shows no blinking over its last state.
    if (!isVisible() || TooSmall || !blinksNow() || !valueState().isEmpty())
        return;
    // A non-zero lParam selects the on colour and zero selects the off colour.
    FlashColor = lParam != 0 ? FlashColorOn : FlashColorOff;
    updatePointer();
}

void TAbPointerMeter::fillShape(QPainter& p, const QPolygon& shape, TColor fill)
{
    // save/restore keeps the caller's pen and brush; the shape gets a black one-pixel outline.
    p.save();
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(toQColor(fill));
    p.drawPolygon(shape);
    p.restore();
}

// ---- TAbVMeter ------------------------------------------------------------------------------------------

TAbVMeter::TAbVMeter(QObject* owner) : TAbPointerMeter(owner, SizeRule::OnlyWhenOn)
{
    BevelOuter()->setWidth(1);
    resize(98, 273);
}

void TAbVMeter::SetOptions(TAbVMeterOptions v)
{
    m_options = v;
    // decideFlash runs before Invalidate, so the repaint already sees the new Flashing state.
    decideFlash();
    Invalidate();
}

QSize TAbVMeter::MinimumSize()
{
    measureTexts(has(opUnit));
    // A scratch painter gives font metrics without painting on the control.
    QImage scratch(1, 1, QImage::Format_RGB32);
    QPainter p(&scratch);
    TScaleSettings& s = *ScaleSettings();
    // The measurement fills ScaleHeight, ScaleWidth and TickLength, which are read below, so it
    // must come first.
    s.MeasureVertical(p, SignalSettings()->ValueTo(), SignalSettings()->ValueFrom());
    const int P = s.TickLength;
    const int to = has(opBevelOuter) ? 2 * outerWidth() : 0;
    const int ti = has(opBevelInner) ? 2 * innerWidth() : 0;
    // With an outer bevel the height also holds twice its width plus a tick length, which is half
    // a tick at each scale end as paintEvent reserves.
    int h = has(opBevelOuter) ? to + s.ScaleHeight + P : s.ScaleHeight;
    int w = to, minW = to;
    if (has(opName1)) {
        h += metrics.name1Height;
        // w returns to the outer bevel width before each name, so each name line is only checked
        // for fitting inside the bevel.
        w = to;
        minW = qMax(minW, w + metrics.name1Width);
    }
    if (has(opName2)) {
        h += metrics.name2Height;
        w = to;
        minW = qMax(minW, w + metrics.name2Width);
    }
    if (has(opBevelInner)) {
        h += ti;
        w += ti;
        minW = qMax(minW, w);
    }
    // Room for the scale, the half tick the pointer lane adds beside it, and one pixel.
    minW = qMax(minW, to + ti + s.ScaleWidth + P / 2 + 1);
    if (has(opValue)) {
        h += metrics.sizeHeight + 2 * valueWidth() + innerWidth();
        minW = qMax(minW, to + ti + metrics.sizeWidth + metrics.unitWidth + 2 * valueWidth() + metrics.sizeHeight / 3);
    }
    return QSize(qint16(minW), qint16(h));
}

void TAbVMeter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    measureTexts(has(opUnit));
    TScaleSettings& s = *ScaleSettings();
    s.MeasureVertical(p, SignalSettings()->ValueTo(), SignalSettings()->ValueFrom());
    const int P = s.TickLength, SW = s.SubTickLength;
    TRect r(0, 0, width(), height());
    drawCaptions(p, r, has(opBevelOuter), has(opName1), has(opName2));
    // Cleared so ValueRect is empty whenever the value box is not shown.
    ValueRect = TRect();
    if (has(opValue)) {
        const TRect box = drawValueBox(p, r, metrics.sizeHeight / 3, has(opUnit), Font()->Color());
        // The scale area starts below the value box plus the outer bevel's spacing.
        r.Top += box.height() + BevelOuter()->shownSpacing();
    }
    if (has(opBevelInner))
        BevelInner()->Draw(p, r);
    ScaleArea = r;
    // Half a tick is kept free at each end so a pointer centred on the end positions fits, e.g.
    // P=10 moves the top down 5 and the bottom up 6.
    r.Top += P / 2;
    r.Bottom -= P / 2 + 1;
    // TooSmall is also read by FlashMessage, so blinking stops on a meter that is too small.
    TooSmall = r.width() < 2 || r.height() < 2;
    if (TooSmall)
        return;
    // e centres the scale plus half a tick across the width, e.g. width 98, ScaleWidth 40 and P=10
    // give e=(98-40-5)/2=26.
    const int e = (width() - s.ScaleWidth - P / 2) / 2;
    int stripLeft, stripRight;
    // Scale at left/top: the pointer lane straddles ScaleRect's right edge and the sector strip
    // lies along that edge, SubTickLength wide.
    if (s.PosLeftTop()) {
        ScaleRect = TRect(e, r.Top, e + s.ScaleWidth, r.Bottom);
        PointerLane = TRect(ScaleRect.Right - P / 2, ScaleRect.Top - P / 2, ScaleRect.Right + P - P / 2,
                            ScaleRect.Bottom + P / 2 + 1);
        stripLeft = ScaleRect.Right - SW + 1;
        stripRight = ScaleRect.Right;
    } else {
        // Otherwise the scale moves right by half a tick and the lane lies on its left side, from
        // e to e+P.
        ScaleRect = TRect(e + P / 2, r.Top, e + P / 2 + s.ScaleWidth, r.Bottom);
        PointerLane = TRect(e, ScaleRect.Top - P / 2, e + P, ScaleRect.Bottom + P / 2);
        stripLeft = ScaleRect.Left;
        stripRight = ScaleRect.Left + SW;
    }
    if (has(opSector)) {
        const int bottom = ScaleRect.Bottom;
        // Sector bounds use the 0..1000 range; e.g. height 200 gives k=0.2, and a sector from 250
        // to 500 spans y from bottom-49 up to bottom-100.
        const double k = ScaleRect.height() / 1000.0;
        for (int n = 1; n <= 3; ++n) {
            const TSectorSettings::Sector& sec = SectorSettings()->sector(n);
            // Sectors that are empty, reversed or wholly outside 0..1000 are skipped, and partly
            // outside ones are clamped.
            if (sec.to - sec.from <= 0 || sec.to <= 0 || sec.from >= 1000)
                continue;
            const int y1 = bottom - RoundInt(qMax(0, sec.from) * k) + 1;
            const int y2 = bottom - RoundInt(qMin(1000, sec.to) * k);
            p.fillRect(QRect(QPoint(stripLeft, qMin(y1, y2)), QPoint(stripRight - 1, qMax(y1, y2) - 1)),
                       toQColor(sec.color));
        }
    }
    s.DrawVertical(p, ScaleRect);

    // Pointer and markers.
    const double k = (s.ScaleStart - s.ScaleEnd) / 1000.0;
    auto yAt = [&](int pos) { return s.ScaleStart - RoundInt(pos * k); };
    const int y = yAt(Position), yMin = yAt(MinPosition), yMax = yAt(MaxPosition);
    if (s.PosLeftTop()) {
        const int X0 = PointerLane.Right - 1, Xm = X0 - 2 * P + 4;
        // The pointer's base sits on the lane's inner right column and its tip points left, P
        // pixels toward the scale; the markers sit in the column Xm.
        Pointer = QPolygon({QPoint(X0, y + P / 2), QPoint(X0, y - P / 2), QPoint(X0 - P, y)});
        paintMarker(p, QPolygon({QPoint(Xm, yMin), QPoint(Xm, yMin + P / 2), QPoint(Xm + P, yMin)}), false);
        paintMarker(p, QPolygon({QPoint(Xm, yMax), QPoint(Xm, yMax - P / 2), QPoint(Xm + P, yMax)}), true);
    } else {
        const int X0 = PointerLane.Left, Xm = X0 + P - 4;
        // Mirror image: the base is on the lane's left edge and the tip points right, toward the
        // scale.
        Pointer = QPolygon({QPoint(X0, y - P / 2), QPoint(X0, y + P / 2), QPoint(X0 + P, y)});
        paintMarker(p, QPolygon({QPoint(Xm, yMin), QPoint(Xm + P, yMin + P / 2), QPoint(Xm + P, yMin)}), false);
        paintMarker(p, QPolygon({QPoint(Xm, yMax), QPoint(Xm + P, yMax - P / 2), QPoint(Xm + P, yMax)}), true);
    }
    if (valueState().isEmpty()) // an unknown value gives no reading
        fillShape(p, Pointer, Flashing ? FlashColor : s.PointerColor());
    // The value-state mark covers the whole scale area, including the captions' inner part.
    paintState(p, ScaleArea, 0);
    if (has(opValue))
        drawValueText(p);
}

// ---- TAbHMeter ------------------------------------------------------------------------------------------

TAbHMeter::TAbHMeter(QObject* owner) : TAbPointerMeter(owner, SizeRule::OnlyWhenOn)
{
    FontValue()->setColor(0);
    BevelInner()->setWidth(1);
    BevelOuter()->setWidth(1);
    resize(263, 118);
}

void TAbHMeter::SetOptions(THMeterOptions v)
{
    m_options = v;
    decideFlash();
    Invalidate();
}

QSize TAbHMeter::MinimumSize()
{
    measureTexts(has(opUnit));
    QImage scratch(1, 1, QImage::Format_RGB32);
    QPainter p(&scratch);
    TScaleSettings& s = *ScaleSettings();
    s.MeasureHorizontal(p, SignalSettings()->ValueTo(), SignalSettings()->ValueFrom());
    const int P = s.TickLength;
    const int to = has(opBevelOuter) ? 2 * outerWidth() : 0;
    const int ti = has(opBevelInner) ? 2 * innerWidth() : 0;
    int h = to, w = to, minW = to;
    // Height holds the scale, the pointer's half tick and half a label height for end labels that
    // stand out.
    h += s.ScaleHeight + P / 2 + s.LabelHeight / 2;
    if (has(opName1)) {
        h += metrics.name1Height;
        w = to;
        minW = qMax(minW, w + metrics.name1Width);
    }
    if (has(opName2)) {
        h += metrics.name2Height;
        w = to;
        minW = qMax(minW, w + metrics.name2Width);
    }
    if (has(opBevelInner)) {
        h += ti;
        minW = qMax(minW, w + ti);
    }
    minW = qMax(minW, to + ti + s.ScaleWidth);
    if (has(opUnit))
        h += metrics.unitHeight / 2;
    return QSize(qint16(minW), qint16(h));
}

void TAbHMeter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    measureTexts(has(opUnit));
    TScaleSettings& s = *ScaleSettings();
    s.MeasureHorizontal(p, SignalSettings()->ValueTo(), SignalSettings()->ValueFrom());
    const int P = s.TickLength, SW = s.SubTickLength;
    TRect r(0, 0, width(), height());
    drawCaptions(p, r, has(opBevelOuter), has(opName1), has(opName2));
    if (has(opBevelInner))
        BevelInner()->Draw(p, r);
    ScaleArea = r;
    TooSmall = r.width() < 2 || r.height() < 2;
    if (TooSmall)
        return;
    // Half the larger of label width and tick length stays free at each end, so end labels and the
    // pointer fit.
    const int h = qMax(s.LabelWidth, P) / 2;
    ScaleRect.Left = r.Left + h;
    ScaleRect.Right = r.Right - h - 1;
    const QString unit = SignalSettings()->ValueUnit();
    // Centres the unit horizontally at the given top in the value font; save/restore keeps the
    // painter state.
    auto drawUnit = [&](int top) {
        p.save();
        p.setFont(qfont(FontValue()));
        p.setPen(toQColor(FontValue()->Color()));
        p.drawText(QRect(width() / 2 - metrics.unitWidth / 2, top, metrics.unitWidth + 1, metrics.unitHeight),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, unit);
        p.restore();
    };
    TRect band;
    const bool top = s.PosLeftTop();
    // Scale on top: the pointer lane straddles the scale's bottom edge and the sector band lies
    // along that edge.
    if (top) {
        ScaleRect.Top = r.Top + P / 2;
        ScaleRect.Bottom = ScaleRect.Top + s.ScaleHeight;
        PointerLane = TRect(ScaleRect.Left - P / 2, ScaleRect.Bottom - P / 2, ScaleRect.Right + P / 2, 0);
        PointerLane.Bottom = PointerLane.Top + P + 1;
        band = TRect(ScaleRect.Left, ScaleRect.Bottom - SW + 2, ScaleRect.Right, ScaleRect.Bottom + 1);
    } else {
        ScaleRect.Top = r.Top + P / 2;
        // With a unit, the unit is drawn above the scale and the scale moves down, e.g. unitHeight
        // 18 adds 10+P/2+1.
        if (has(opUnit)) {
            drawUnit(r.Top - metrics.unitHeight / 5);
            ScaleRect.Top = r.Top + RoundInt(metrics.unitHeight / 1.8) + P / 2 + 1;
        }
        ScaleRect.Bottom = r.Top + s.ScaleHeight;
        PointerLane = TRect(ScaleRect.Left - P / 2, ScaleRect.Top - P / 2 + 1, ScaleRect.Right + P / 2, 0);
        PointerLane.Bottom = PointerLane.Top + P;
        band = TRect(ScaleRect.Left, ScaleRect.Top, ScaleRect.Right, ScaleRect.Top + SW);
    }
    if (has(opSector)) {
        // Example: band width 200 gives k=0.2, and a sector from 0 to 500 fills columns Left to
        // Left+100, because the +1 takes in the last column.
        const double k = band.width() / 1000.0;
        for (int n = 1; n <= 3; ++n) {
            const TSectorSettings::Sector& sec = SectorSettings()->sector(n);
            if (sec.to - sec.from <= 0 || sec.to <= 0 || sec.from >= 1000)
                continue;
            const int x1 = band.Left + RoundInt(qMax(0, sec.from) * k);
            const int x2 = band.Left + RoundInt(qMin(1000, sec.to) * k) + 1;
            p.fillRect(QRect(x1, band.Top, x2 - x1, band.height()), toQColor(sec.color));
        }
    }
    s.DrawHorizontal(p, ScaleRect);
    // In the top layout the unit goes below the pointer lane, after the scale is drawn.
    if (top && has(opUnit))
        drawUnit(PointerLane.Bottom - metrics.unitHeight / 5);

    const double k = (s.ScaleEnd - s.ScaleStart) / 1000.0;
    auto xAt = [&](int pos) { return s.ScaleStart + RoundInt(pos * k); };
    const int x = xAt(Position), xMin = xAt(MinPosition), xMax = xAt(MaxPosition);
    if (top) {
        // The pointer tip points up into the scale from near the lane's bottom, and the markers
        // hang above the lane with their tips pointing down.
        const int m = PointerLane.Bottom - 2, l = PointerLane.Top - P / 2 - 3;
        Pointer = QPolygon({QPoint(x - P / 2, m), QPoint(x + P / 2, m), QPoint(x, m - P)});
        paintMarker(p, QPolygon({QPoint(xMin, l), QPoint(xMin - P / 2, l), QPoint(xMin, l + P)}), false);
        paintMarker(p, QPolygon({QPoint(xMax, l), QPoint(xMax + P / 2, l), QPoint(xMax, l + P)}), true);
    } else {
        // Bottom layout: the pointer tip points down into the scale and the markers sit below the
        // lane, pointing up.
        const int d = PointerLane.Top, l = PointerLane.Bottom + P / 2 + 3;
        Pointer = QPolygon({QPoint(x - P / 2, d), QPoint(x + P / 2, d), QPoint(x, d + P)});
        paintMarker(p, QPolygon({QPoint(xMin, l), QPoint(xMin - P / 2, l), QPoint(xMin, l - P)}), false);
        paintMarker(p, QPolygon({QPoint(xMax, l), QPoint(xMax + P / 2, l), QPoint(xMax, l - P)}), true);
    }
    if (valueState().isEmpty()) // an unknown value gives no reading
        fillShape(p, Pointer, Flashing ? FlashColor : s.PointerColor());
    paintState(p, ScaleArea, 0);
}

// ---- TAbRMeter ------------------------------------------------------------------------------------------

namespace {

// The needle outline, two hub circle radii, and whether the needle outline also takes the flash
// colour.
struct NeedleShape {
    QList<QPoint> polygon;
    int cap1, cap2;
    bool outlineFlashes;
};

// The needle pointing straight up in a square of half width r with its
// centre at (r, r); a shape outside 1..7 is shape 0.
NeedleShape needleShape(int shape, int r)
{
    // Example r=100: c=10 and l=6, so shape 1 is a triangle with base (94,100)–(106,100), tip
    // (100,0), caps 15 and 3.
    const int c = r / 10, l = r / 16;
    auto P = [](int x, int y) { return QPoint(x, y); };
    switch (shape) {
    case 1: return {{P(r - l, r), P(r + l, r), P(r, 0)}, c + c / 2, 3, false};
    case 2: return {{P(r - c, 4 * c), P(r + c, 4 * c), P(r, 0)}, 0, 0, false};
    case 3: return {{P(r - l, r + 2 * c), P(r + l, r + 2 * c), P(r, 0)}, c, 3, false};
    case 4:
        return {{P(r - l, r + c), P(r + l, r + c), P(r + l, 3 * c), P(r + 2 * c, 3 * c), P(r, 0), P(r - 2 * c, 3 * c),
                 P(r - l, 3 * c)},
                2, 0, false};
    case 5: return {{P(r - c, r + c), P(r + c, r + c), P(r + c, 2 * c), P(r, 0), P(r - c, 2 * c)}, 2, 0, false};
    case 6: return {{P(r - 1, r + 2 * c), P(r + 1, r + 2 * c), P(r + 1, 0), P(r - 1, 0)}, 8, 3, true};
    case 7:
        return {{P(r - c, r), P(r - c - l, r + 2 * c), P(r + c + l, r + 2 * c), P(r + c, r), P(r, 0)}, l, 2, false};
    default: return {{P(r - c, r + c), P(r + c, r + c), P(r, 0)}, 2, 0, false};
    }
}

QList<QPoint> rotated(const QList<QPoint>& points, const QPoint& centre, double angle)
{
    QList<QPoint> out;
    for (const QPoint& pt : points)
        out << RotatePoint(pt, centre, true, angle);
    return out;
}

} // namespace

TAbRMeter::TAbRMeter(QObject* owner, const Arc& arc)
    : TAbPointerMeter(owner, SizeRule::OnlyWhenOn), m_arrow(new TArrowSettings(this)), m_arc(arc)
{
    FontValue()->setColor(0);
    BevelInner()->setWidth(1);
    BevelOuter()->setWidth(1);
    watch(m_arrow);
    ScaleSettings()->setSteps(arc.steps);
    resize(arc.size);
}

void TAbRMeter::SetOptions(TRMeterOptions v)
{
    m_options = v;
    decideFlash();
    Invalidate();
}

QSize TAbRMeter::MinimumSize()
{
    measureTexts(has(opUnit));
    QImage scratch(1, 1, QImage::Format_RGB32);
    QPainter p(&scratch);
    TScaleSettings& s = *ScaleSettings();
    s.MeasureRound(p, SignalSettings()->ValueTo(), SignalSettings()->ValueFrom());
    const int to = has(opBevelOuter) ? 2 * outerWidth() : 0;
    const int ti = has(opBevelInner) ? 2 * innerWidth() : 0;
    // Example: LabelHeight 12, LabelWidth 30 and heightRatio 2.0 give w=120 and
    // h=round(90/2+12)=57.
    int w = 10 * s.LabelHeight;
    int h = RoundInt((w - s.LabelWidth) / double(m_arc.heightRatio) + s.LabelHeight);
    h += to;
    w += to;
    if (has(opName1)) {
        h += metrics.name1Height;
        // Name widths are checked against both bevels here, while w itself gains the inner bevel
        // only below.
        w = qMax(w, to + ti + metrics.name1Width);
    }
    if (has(opName2)) {
        h += metrics.name2Height;
        w = qMax(w, to + ti + metrics.name2Width);
    }
    h += ti;
    w += ti;
    return QSize(qint16(w), qint16(h));
}

void TAbRMeter::drawSectorRing(QPainter& p, const TRect& band)
{
    // An empty band draws neither sectors nor the scale line.
    if (band.isEmpty())
        return;
    // The ring is a tenth of the band width thick, plus the sector WidthOffset.
    const int shrink = band.width() / 10 + SectorSettings()->WidthOffset();
    // The ring path is rebuilt only when the band or thickness changes, and is reused across
    // repaints.
    if (m_sectorRing.band != band.toQRect() || m_sectorRing.shrink != shrink) {
        QPainterPath ring;
        ring.addEllipse(band.toQRect());
        QPainterPath hole;
        hole.addEllipse(
            QRect(band.Left + shrink, band.Top + shrink, band.width() - 2 * shrink, band.height() - 2 * shrink));
        m_sectorRing = {band.toQRect(), shrink, ring.subtracted(hole)};
    }
    p.save();
    // Clipping to the ring shows the pie slices only as an arc band.
    p.setClipPath(m_sectorRing.path, Qt::IntersectClip);
    // Degrees per unit of the 0..1000 range, e.g. span 270 gives 0.27, so a sector from 200 to 600
    // starts 54° past the arc start and sweeps 108°.
    const double k = m_arc.span / 1000.0;
    for (int n = 1; n <= 3; ++n) {
        const TSectorSettings::Sector& sec = SectorSettings()->sector(n);
        // Sectors four units wide or less are skipped along with empty and out-of-range ones.
        if (sec.to - sec.from <= 4 || sec.to <= 0 || sec.from >= 1000)
            continue;
        p.setPen(toQColor(sec.color));
        p.setBrush(toQColor(sec.color));
        const int to = qMin(1000, sec.to);
        // A sector starting below zero is drawn from the arc start, and its end is clamped to
        // 1000.
        if (sec.from < 0)
            DrawPie(p, band, m_arc.startAngle, RoundInt(to * k));
        else
            DrawPie(p, band, m_arc.startAngle + RoundInt(sec.from * k), RoundInt((to - sec.from) * k));
    }
    p.restore();
    const TScaleSettings& s = *ScaleSettings();
    if (s.DrawLine()) {
        p.save();
        QPen pen(toQColor(s.Color()), qMax(1, s.LineWidth));
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const TRect& a = s.ArcRect;
        // Qt counts sixteenths of a degree counterclockwise from three o'clock, so 90-start and a
        // negative span draw the arc clockwise from startAngle, counted from twelve o'clock.
        p.drawArc(QRect(a.Left, a.Top, a.width() - 1, a.height() - 1), RoundInt((90.0 - m_arc.startAngle) * 16),
                  -m_arc.span * 16);
        p.restore();
    }
}

void TAbRMeter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    measureTexts(has(opUnit));
    TScaleSettings& s = *ScaleSettings();
    s.MeasureRound(p, SignalSettings()->ValueTo(), SignalSettings()->ValueFrom());
    TRect r(0, 0, width(), height());
    drawCaptions(p, r, has(opBevelOuter), has(opName1), has(opName2));
    if (has(opBevelInner))
        BevelInner()->Draw(p, r);
    TooSmall = r.width() < 2 || r.height() < 2;
    if (TooSmall)
        return;
    TRect r0 = r;
    // Variant 0 keeps the font height free at the bottom of the needle area; variant 2 widens the
    // area by a twentieth on each side before drawing.
    if (m_arc.variant == 0) {
        s.DrawRound(p, r, m_arc.span, m_arc.startAngle);
        PointerArea = TRect(r.Left, r.Top, r.Right, r.Bottom - s.Font()->Size());
    } else {
        if (m_arc.variant == 2) {
            r.Left -= r.width() / 20;
            r.Right += r.width() / 20;
            r0 = r;
        }
        // The bottom is taken from r before DrawRound is given r.
        const int bottom = r.Bottom + BevelInner()->shownSpacing();
        s.DrawRound(p, r, m_arc.span, m_arc.startAngle);
        PointerArea = TRect(r.Left, r.Top, r.Right, bottom);
    }
    const int P = s.TickLength;
    if (has(opSector)) {
        // The sector ring is inset from the drawing area by a tick length plus the sector Offset.
        const int d = P + SectorSettings()->Offset();
        drawSectorRing(p, TRect(r.Left + d, r.Top + d, r.Right - d, r.Bottom - d));
    }
    // A negative offset pushes the sectors over the scale, so the scale is drawn again over them
    // from a copy of r0.
    if (SectorSettings()->Offset() < 0) {
        TRect again = r0;
        s.DrawRound(p, again, m_arc.span, m_arc.startAngle);
    }
    if (has(opUnit)) {
        const int top = m_arc.variant == 0 ? RoundInt((width() - s.LabelWidth) / 1.18 - s.LabelHeight)
                                           : r.Top + RoundInt(r.width() / 3.0 - s.LabelHeight / 2.0);
        p.save();
        p.setFont(qfont(FontValue()));
        p.setPen(toQColor(FontValue()->Color()));
        p.drawText(QRect(r.Left + (r.width() - metrics.unitWidth) / 2, top, metrics.unitWidth + 1, metrics.unitHeight),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, SignalSettings()->ValueUnit());
        p.restore();
    }

    // The needle and the marker templates at the start of the arc.
    NeedleRadius = PointerArea.width() / 2;
    const int rr = NeedleRadius;
    // The needle turns about the centre of a square as wide as the pointer area, touching its top.
    NeedleCentre = QPoint(PointerArea.Left + rr, PointerArea.Top + rr);
    const QPoint off(PointerArea.Left, PointerArea.Top);
    const NeedleShape shape = needleShape(m_arrow->Shape(), rr);
    QList<QPoint> poly;
    for (const QPoint& pt : shape.polygon)
        poly << pt + off;
    QPoint header;
    // The header holds the point count plus one for the centre, the outline flag and both cap
    // radii; drawPointerLayer and pointerPlace read them back from its x and y bytes.
    SetArrowHeader(header, int(poly.size()) + 1, shape.outlineFlashes ? 1 : 0, shape.cap1, shape.cap2);
    // Layout of m_needle: [0] header, [1] centre, then the outline turned to the arc start.
    m_needle = QList<QPoint>{header, NeedleCentre} + rotated(poly, NeedleCentre, m_arc.startAngle);
    // The marker triangles lie on the centre line from y0+1 to y0+P+d, e.g. P=10 gives d=6.
    const int d = RoundInt(0.6 * P), cx = NeedleCentre.x(), y0 = PointerArea.Top;
    m_minTemplate = rotated({QPoint(cx, y0 + P + d), QPoint(cx, y0 + 1), QPoint(cx - d, y0 + 1)}, NeedleCentre,
                            m_arc.startAngle);
    m_maxTemplate = rotated({QPoint(cx, y0 + P + d), QPoint(cx, y0 + 1), QPoint(cx + d, y0 + 1)}, NeedleCentre,
                            m_arc.startAngle);
    // Records the size the templates were built for.
    m_laidOutSize = size();
    drawPointerLayer(p);
}

QPolygon TAbRMeter::pointerPlace(int position) const
{
    // Before any layout exists the base class placement is used.
    if (!laidOut())
        return TAbPointerMeter::pointerPlace(position);
    // The points DrawRotatedPolygon draws for the position.
    const double angle = m_arc.span / 1000.0 * qBound(0, position, 1000);
    const int last = qMin(ArrowHeaderCount(m_needle[0]), int(m_needle.size()) - 1);
    QPolygon poly;
    for (int i = 2; i <= last; ++i)
        poly << RotatePoint(m_needle[i], m_needle[1], true, angle);
    return poly;
}

QPolygon TAbRMeter::markerPlace(int position, bool maximum) const
{
    if (!laidOut())
        return TAbPointerMeter::markerPlace(position, maximum);
    return QPolygon(rotated(maximum ? m_maxTemplate : m_minTemplate, NeedleCentre, m_arc.span / 1000.0 * position));
}

void TAbRMeter::drawPointerLayer(QPainter& p)
{
    // Needle and markers stay inside the area the needle turns in.
    p.save();
    p.setClipRect(PointerArea.toQRect(), Qt::IntersectClip);
    const double k = m_arc.span / 1000.0;
    paintMarker(p, QPolygon(rotated(m_minTemplate, NeedleCentre, k * MinPosition)), false);
    paintMarker(p, QPolygon(rotated(m_maxTemplate, NeedleCentre, k * MaxPosition)), true);
    // The outline flag from the header byte: only shape 6 sets it, so only that needle's outline
    // blinks, while the fill always blinks.
    const bool outlineFlashes = ((m_needle[0].x() >> 8) & 0xFF) != 0;
    const TColor pen = Flashing && outlineFlashes ? FlashColor : m_arrow->ColorPen();
    const TColor brush = Flashing ? FlashColor : m_arrow->ColorBrush();
    p.save();
    p.setPen(toQColor(pen));
    p.setBrush(toQColor(brush));
    // A value that is not known gives the needle no reading: it is not
    // drawn (its hub stays), and the mark of the state reads alone.
    Needle = QPolygon();
    if (valueState().isEmpty()) {
        QList<QPoint> turned;
        DrawRotatedPolygon(p, m_needle, true, turned, k * qBound(0, Position, 1000));
        // mid(2) drops the header and centre entries, which leaves the drawn outline in Needle.
        Needle = QPolygon(turned.mid(2));
    }
    // The cap radii come from the header's y bytes; radius 0 draws no cap, as with shape 2.
    const int cap1 = m_needle[0].y() & 0xFF, cap2 = (m_needle[0].y() >> 8) & 0xFF;
    auto cap = [&](int radius, TColor fill, TColor outline) {
        if (radius <= 0)
            return;
        p.setPen(toQColor(outline));
        p.setBrush(toQColor(fill));
        p.drawEllipse(NeedleCentre, radius, radius);
    };
    cap(cap1, m_arrow->ColorCP1Brush(), m_arrow->ColorCP1Pen());
    cap(cap2, m_arrow->ColorCP2Brush(), m_arrow->ColorCP2Pen());
    p.restore();
    paintState(p, PointerArea, 0);
    p.restore();
}

// The three arc meters differ only in their Arc parameters and default sizes.
TAb120Meter::TAb120Meter(QObject* owner) : TAbRMeter(owner, {300, 120, 2.5f, 2, 5, QSize(252, 155)}) {}
TAb180Meter::TAb180Meter(QObject* owner) : TAbRMeter(owner, {270, 180, 2.0f, 1, 5, QSize(252, 174)}) {}
TAb270Meter::TAb270Meter(QObject* owner) : TAbRMeter(owner, {225, 270, 1.18f, 0, 10, QSize(252, 252)}) {}
