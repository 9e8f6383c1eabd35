/*
 * Implements the digital read-out control. The constructor sets its default size. MinimumSize adds
 * up the measured texts, the bevels and the value frame. paintEvent draws the captions, inner
 * bevel, value box and value text in that order, each step narrowing the rectangle the next one
 * uses.
 */
#include "ValueIndicator.h"

#include <QPainter>

using namespace instruments;

TAbValueInd::TAbValueInd(QObject* owner) : TAbCaptionedDisplay(owner, true, SizeRule::GrowWhenOff)
{
    resize(67, 48);
}

void TAbValueInd::SetOptions(TValueIndOptions v)
{
    m_options = v;
    Change();
}

QSize TAbValueInd::MinimumSize()
{
    measureTexts(has(opUnit));
    const CaptionMetrics& m = metrics;
    const int to = has(opBevelOuter) ? 2 * outerWidth() : 0;
    const int ti = has(opBevelInner) ? 2 * innerWidth() : 0;
    const int tv = 2 * valueWidth();
    int h = to, w = to;
    if (has(opName1)) {
        h += m.name1Height;
        w = qMax(w, m.name1Width + to);
    }
    if (has(opName2)) {
        h += m.name2Height;
        w = qMax(w, m.name2Width + to);
    }
    h += ti + m.sizeHeight + tv;
    // Adding sizeHeight covers the three margins of sizeHeight / 3 that paintEvent gives the value
    // box: both sides of the value and the gap before the unit.
    w = qMax(w, to + ti + m.sizeWidth + m.unitWidth + tv + m.sizeHeight);
    // Both sums are cut to 16 bits before being returned.
    return QSize(qint16(w), qint16(h));
}

void TAbValueInd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    measureTexts(has(opUnit));
    TRect r(0, 0, width(), height());
    drawCaptions(p, r, has(opBevelOuter), has(opName1), has(opName2));
    if (has(opBevelInner))
        BevelInner()->Draw(p, r);
    drawValueBox(p, r, metrics.sizeHeight / 3, has(opUnit), Font()->Color());
    drawValueText(p);
}
