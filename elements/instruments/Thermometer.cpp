/*
 * Implements a thermometer: a column framed by a bevel, centred between two vertical scales, with
 * markers for the lowest and highest positions, an optional value box and captions. A whole paint
 * lays all of this out, stores BarRect, ScaleArea, ValueRect and TooSmall, and then remembers the
 * value box and column as the reading region, together with the size it was painted at. A later
 * paint whose region lies inside that reading region repaints only the column and the value text.
 * markerPlace and readingRegion use the remembered layout only while the widget still has that
 * size.
 */
#include "Thermometer.h"

#include <QPaintEvent>
#include <QPainter>

using namespace instruments;

namespace {
constexpr TColor kBtnFace = TColor(0xFF00000F);
}

TAbThermometer::TAbThermometer(QObject* owner)
    : TAbCaptionedDisplay(owner, true, SizeRule::OnlyWhenOn), m_bar(new TBarSettings(this)),
      m_scale(new TScaleSettings(this))
{
    FontValue()->setColor(0xFF0000);
    BevelValue()->setColor(kBtnFace);
    m_bar->setMinWidth(3);
    m_bar->setMinHeight(100);
    m_bar->setColor(0xFF0000);
    m_bar->setBkColor(kBtnFace);
    m_bar->Bevel()->setSpacing(1);
    m_bar->Bevel()->setColor(kBtnFace);
    m_bar->Bevel()->setStyle(TAbSBevel::bsRaised);
    m_scale->setDrawLine(false);
    m_scale->setSubSteps(5);
    m_scale->Font()->setSize(8);
    SignalSettings()->setValueUnit(QStringLiteral("°C"));
    SignalSettings()->setValueFrom(-40);
    SignalSettings()->setValueTo(60);
    SignalSettings()->Recompute();
    // Called only after the range is set and Recompute has run, so the digit reflects -40..60.
    digitFromValue(); // the digit of the value on this range
    watch(m_bar);
    watch(m_scale);
    resize(82, 172);
}

void TAbThermometer::SetOptions(TThMetOptions v)
{
    // Invalidates even when the options are unchanged.
    m_options = v;
    Invalidate();
}

void TAbThermometer::SetScaleSpacing(int v)
{
    if (v == m_scaleSpacing)
        return;
    m_scaleSpacing = v;
    Invalidate();
}

void TAbThermometer::ParamChange()
{
    TAbCaptionedDisplay::ParamChange();
    // The base ParamChange runs first so that ValueToPosition uses the updated range; the column's
    // zero position follows it.
    m_bar->ZeroPosition = SignalSettings()->ValueToPosition(0);
}

void TAbThermometer::LogScaleChange()
{
    m_scale->LogScale = LogScale();
    Invalidate();
}

QSize TAbThermometer::MinimumSize()
{
    // Fills metrics, which the name and value terms below read.
    measureTexts(has(opUnit));
    // A 1×1 image gives the scale a painter to measure with outside any paint.
    QImage scratch(1, 1, QImage::Format_RGB32);
    QPainter p(&scratch);
    m_scale->MeasureVertical(p, SignalSettings()->ValueTo(), SignalSettings()->ValueFrom());
    const int sw0 = m_scale->ScaleWidth;
    const int tb = m_bar->Bevel()->TotalWidth();
    const int to = has(opBevelOuter) ? 2 * outerWidth() : 0;
    // The column's minimum height plus its bevel at the top and bottom, plus the outer bevel on
    // both sides when opBevelOuter is set.
    int h = 2 * tb + m_bar->minHeight() + to;
    // The width needs room for a scale on each side of the column's minimum width.
    int minW = 2 * sw0 + m_bar->minWidth() + to;
    if (has(opName1)) {
        h += metrics.name1Height;
        minW = qMax(minW, to + metrics.name1Width);
    }
    if (has(opName2)) {
        h += metrics.name2Height;
        minW = qMax(minW, to + metrics.name2Width);
    }
    if (has(opBevelInner)) {
        h += 2 * innerWidth();
        minW += 2 * innerWidth();
    }
    if (has(opValue)) {
        h += metrics.sizeHeight + 2 * valueWidth() + innerWidth();
        minW = qMax(minW, metrics.sizeWidth + metrics.unitWidth + 2 * valueWidth() + metrics.sizeHeight);
    }
    return QSize(qint16(minW), qint16(h));
}

QRegion TAbThermometer::readingRegion() const
{
    // An empty region once the size has changed, so no partial repaint is attempted on a stale
    // layout.
    return m_readingSize == size() ? m_reading : QRegion();
}

int TAbThermometer::markerRow(const TRect& column, int position)
{
    // For example, a column with Top 20 and Bottom 121 gives k = 0.1. Position 0 maps to row 120,
    // position 500 to row 70, and position 1000 to row 20.
    const double k = (column.Bottom - 1 - column.Top) / 1000.0;
    return column.Bottom - 1 - RoundInt(k * position);
}

QPolygon TAbThermometer::markerPlace(int position, bool maximum) const
{
    // Before the first whole paint, or once its size changed, the position itself.
    if (m_readingSize != size() || TooSmall)
        return TAbCaptionedDisplay::markerPlace(position, maximum);
    // Only the y of this single point is a real row; its x is 1 for the maximum marker and 0 for
    // the minimum.
    return QPolygon({QPoint(maximum ? 1 : 0, markerRow(m_bar->BarRect, position))});
}

void TAbThermometer::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    // Only the value box and the column: the column covers all it holds and
    // the value's text fills its box, so what the whole paint draws beneath
    // them never shows there.
    if (!m_reading.isEmpty() && m_readingSize == size() && (e->region() - m_reading).isEmpty()) {
        // When the last layout was too small, no column exists, so only the value text is redrawn.
        if (!TooSmall) {
            // Clipped to the column alone: a clip of one rectangle keeps the
            // copy of its picture on this thread (see TSchemeImage).
            p.save();
            p.setClipRect(m_bar->BarRect.toQRect(), Qt::IntersectClip);
            paintBar(p, *m_bar);
            p.restore();
        }
        if (has(opValue))
            drawValueText(p);
        return;
    }
    // The old region is dropped before the new layout; keepReadingRegion fills it again on every
    // way out below.
    m_reading = QRegion();
    measureTexts(has(opUnit));
    TRect r(0, 0, width(), height());
    drawCaptions(p, r, has(opBevelOuter), has(opName1), has(opName2));
    ValueRect = TRect();
    if (has(opValue)) {
        const TRect box = drawValueBox(p, r, metrics.sizeHeight / 3, has(opUnit), Font()->Color());
        // The column area starts below the value box and the outer bevel's spacing.
        r.Top += box.height() + BevelOuter()->shownSpacing();
    }
    int q = 0;
    if (has(opBevelInner)) {
        BevelInner()->Draw(p, r);
    } else {
        const QFontMetrics fm(m_scale->Font()->toQFont(QFont()));
        // Without an inner bevel, a quarter of the scale font's height is trimmed from each end;
        // for example, a font height of 14 gives q = 7 and 3 pixels at each end.
        q = fm.height() / 2;
    }
    r.Top += q / 2;
    r.Bottom -= q / 2;
    // Under 2 pixels in either direction, nothing but the value text is drawn, and the reading
    // region holds only the value box.
    TooSmall = r.width() < 2 || r.height() < 2;
    if (TooSmall) {
        if (has(opValue))
            drawValueText(p);
        keepReadingRegion();
        return;
    }
    const int sp = BevelInner()->shownSpacing();
    // The recorded area reaches out by the inner bevel's spacing on every side.
    ScaleArea = TRect(r.Left - sp, r.Top - sp, r.Right + sp, r.Bottom + sp);

    const int bw = 2 * m_bar->Bevel()->TotalWidth() + m_bar->minWidth();
    // The column is centred. For example, width 82 and bw 7 give Left = 37 and Right = 44.
    r.Left = (width() - bw) / 2;
    r.Right = r.Left + bw;
    m_bar->Bevel()->Draw(p, r);
    m_bar->BarRect = r;

    // Both scales, their base lines at the column's inner edges.
    m_scale->MeasureVertical(p, SignalSettings()->ValueTo(), SignalSettings()->ValueFrom());
    const int top = r.Top, bottom = r.Bottom - 1;
    const int leftBase = r.Left + m_scaleSpacing - 1;
    const int rightBase = r.Right - m_scaleSpacing;
    {
        // Blocks the scale's signals while PosLeftTop is switched for the two drawings, so those
        // switches report no change; the scale is left with PosLeftTop false.
        const QSignalBlocker block(m_scale);
        m_scale->setPosLeftTop(true);
        // The left scale ends at leftBase and the right one starts at rightBase; ScaleSpacing
        // moves both bases inward from the column's edges.
        m_scale->DrawVertical(p, TRect(leftBase - m_scale->ScaleWidth, top, leftBase, bottom));
        m_scale->setPosLeftTop(false);
        m_scale->DrawVertical(p, TRect(rightBase, top, rightBase + m_scale->ScaleWidth, bottom));
    }

    // Markers right of the column, then the column.
    const int P = m_scale->TickLength;
    const int Rt = r.Left + m_bar->minWidth();
    const int yMin = markerRow(r, MinPosition), yMax = markerRow(r, MaxPosition);
    // The minimum marker is a triangle that hangs below its row; the maximum marker below rises
    // above its own row. Both have the scale's tick length as their size.
    paintMarker(p, QPolygon({QPoint(Rt, yMin), QPoint(Rt + P, yMin), QPoint(Rt + P, yMin + P / 2)}), false);
    paintMarker(p, QPolygon({QPoint(Rt, yMax), QPoint(Rt + P, yMax - P / 2), QPoint(Rt + P, yMax)}), true);
    // The column is painted after the markers, so it covers them wherever they overlap.
    paintBar(p, *m_bar);
    if (has(opValue))
        drawValueText(p);
    // Recorded last, so the region describes this paint's final layout and size.
    keepReadingRegion();
}

void TAbThermometer::keepReadingRegion()
{
    m_reading = QRegion();
    if (has(opValue))
        m_reading += ValueRect.toQRect();
    if (!TooSmall)
        m_reading += m_bar->BarRect.toQRect();
    m_readingSize = size();
}
