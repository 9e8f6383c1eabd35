/*
 * Implements a self-drawn track bar. Its setters keep the value range, position and selection band
 * consistent, and while a text is being read that work waits for Loaded. scale and pixelOf map
 * values to pixels along the widget's length, and valueAt maps a point back to a value. paintEvent
 * builds the knob, track, position highlight and selection from them, painting the knob first and
 * clipping it out. Mouse presses and drags, keys and wheel notches all end in setPosition, which
 * emits Change; presses and keys also bracket a change with BeginChange and EndChange through the
 * m_changing flag.
 */
#include "PTrackBar.h"

#include <Formats.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QWheelEvent>
#include <cmath>

// Starts with no focus because TabStop defaults to false; setTabStop is what changes the focus
// policy later.
TPTrackBarVs::TPTrackBarVs(QObject* owner) : TControl(owner)
{
    // paintEvent covers every pixel (the knob and track, then all of rect() outside them), so Qt
    // need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    resize(150, 30);
}

void TPTrackBarVs::setTabStop(bool v)
{
    m_tabStop = v;
    setFocusPolicy(v ? Qt::StrongFocus : Qt::NoFocus);
}

// The setters keep Min <= SelStart <= SelEnd <= Max and Position within
// Min..Max, taking min and max in the order given; while a text is read the
// values are only stored, and Loaded settles them, so that nothing saved is
// lost to the order of the properties.
void TPTrackBarVs::setMax(int v)
{
    if (isLoading()) {
        m_max = v;
        return;
    }
    // Max never drops below Min: with Min 5, setMax(3) stores 5. Lowering Max pulls Position and
    // both selection ends down to it, and SelStart <= SelEnd still holds because both are clamped
    // to the same bound.
    v = qMax(m_min, v);
    if (v == m_max)
        return;
    m_max = v;
    m_position = qMin(m_position, m_max);
    m_selEnd = qMin(m_selEnd, m_max);
    m_selStart = qMin(m_selStart, m_max);
    update();
}

void TPTrackBarVs::setMin(int v)
{
    if (isLoading()) {
        m_min = v;
        return;
    }
    // Min never rises above Max, and raising it pushes Position and both selection ends up to it.
    v = qMin(m_max, v);
    if (v == m_min)
        return;
    m_min = v;
    m_position = qMax(m_position, m_min);
    m_selStart = qMax(m_selStart, m_min);
    m_selEnd = qMax(m_selEnd, m_min);
    update();
}

void TPTrackBarVs::setSelEnd(int v)
{
    if (isLoading()) {
        m_selEnd = v;
        return;
    }
    // A SelEnd below SelStart drags SelStart down with it instead of being refused: with SelStart
    // 6, setSelEnd(4) gives a 4..4 selection.
    v = qMax(qMin(v, m_max), m_min);
    if (v == m_selEnd)
        return;
    m_selEnd = v;
    m_selStart = qMin(m_selStart, m_selEnd);
    update();
}

void TPTrackBarVs::setSelStart(int v)
{
    if (isLoading()) {
        m_selStart = v;
        return;
    }
    // A SelStart above SelEnd pushes SelEnd up with it, after clamping into Min..Max.
    v = qMin(qMax(v, m_min), m_max);
    if (v == m_selStart)
        return;
    m_selStart = v;
    m_selEnd = qMax(m_selEnd, m_selStart);
    update();
}

void TPTrackBarVs::setPosition(int v)
{
    if (isLoading()) {
        m_position = v;
        return;
    }
    // qMax(m_min, m_max) keeps qBound's upper bound from being below its lower one. Change is
    // emitted only outside loading and only on a real change, so dragging over the same value
    // sends nothing.
    v = qBound(m_min, v, qMax(m_min, m_max));
    if (v == m_position)
        return;
    m_position = v;
    update(); // the knob, the highlight up to it and the track all move
    emit Change(this);
}

void TPTrackBarVs::setOrientation(TTrackOrientation v)
{
    if (v == m_orientation)
        return;
    m_orientation = v;
    // Swapping width and height keeps the track's length when the bar turns; during loading the
    // size read from the text is left alone.
    if (!isLoading())
        resize(height(), width());
    update();
}

void TPTrackBarVs::Loaded()
{
    // Values stored raw during loading are settled in dependency order: Max first so the range is
    // valid, then Position and SelEnd into it, then SelStart up to SelEnd. A text that lists
    // SelStart before Min or Max therefore loses nothing. Thickness, Padding and FocusPadding get
    // the same floors their setters apply.
    m_max = qMax(m_min, m_max);
    m_position = qBound(m_min, m_position, m_max);
    m_selEnd = qBound(m_min, m_selEnd, m_max);
    m_selStart = qBound(m_min, m_selStart, m_selEnd);
    m_thickness = qMax(m_thickness, 2);
    m_padding = qMax(0, m_padding);
    m_focusPadding = qMax(0, m_focusPadding);
    TControl::Loaded();
}

double TPTrackBarVs::scale() const
{
    // Pixels per unit over the track's usable length, which is the widget length minus the padding
    // at both ends. Max - Min is taken in 64 bits so it cannot overflow, and it is floored at 1 so
    // an empty range does not divide by zero. For example, width 150, padding 10 and range 0..10
    // give 13.0.
    return double(length() - 2 * m_padding) / double(qMax(qint64(1), qint64(m_max) - m_min));
}

int TPTrackBarVs::pixelOf(int v) const
{
    // Truncated toward zero; with the numbers above, value 3 maps to 10 + 39 = 49. On a vertical
    // bar this is counted from the bottom, so callers subtract it from height().
    return m_padding + int(std::trunc(scale() * double(qint64(v) - m_min)));
}

QRect TPTrackBarVs::trackRect() const
{
    // The track is Thickness wide, centred across the widget and running from padding to padding
    // along it; height 30 and thickness 6 give rows 12..17.
    const int T = m_thickness;
    if (m_orientation == toHorizontal)
        return QRect(QPoint(m_padding, (height() - T) / 2), QPoint(width() - m_padding - 1, (height() - T) / 2 + T - 1));
    return QRect(QPoint((width() - T) / 2, m_padding), QPoint((width() - T) / 2 + T - 1, height() - m_padding - 1));
}

QRect TPTrackBarVs::knobRect() const
{
    // The knob is three thicknesses across the track and half of that along it, centred on the
    // position's pixel. With thickness 6 it is 18 by 9 and spans p-4 to p+4.
    const int K = 3 * m_thickness, k = K / 2;
    const int p = pixelOf(m_position);
    if (m_orientation == toHorizontal)
        return QRect(p - k / 2, (height() - K) / 2, k, K);
    return QRect((width() - K) / 2, height() - p - k / 2, K, k);
}

QRect TPTrackBarVs::highlightRect() const
{
    const QRect t = trackRect();
    const int p = pixelOf(m_position);
    // The highlight ends just before the position's pixel. At Position == Min its right edge lies
    // left of its left edge, so the rect is invalid and fill skips it.
    if (m_orientation == toHorizontal)
        return QRect(QPoint(m_padding, t.top()), QPoint(p - 1, t.bottom()));
    return QRect(QPoint(t.left(), height() - p), QPoint(t.right(), height() - m_padding - 1));
}

QRect TPTrackBarVs::selectionRect() const
{
    const QRect t = trackRect();
    if (m_orientation == toHorizontal)
        return QRect(QPoint(pixelOf(m_selStart), t.top()), QPoint(pixelOf(m_selEnd) - 1, t.bottom()));
    return QRect(QPoint(t.left(), height() - pixelOf(m_selEnd)), QPoint(t.right(), height() - pixelOf(m_selStart) - 1));
}

int TPTrackBarVs::valueAt(QPoint pos) const
{
    const double s = scale();
    qint64 v;
    if (m_orientation == toHorizontal)
        v = m_min + kvx::BankersRound((pos.x() - m_padding) / s);
    else
        v = m_max - kvx::BankersRound((pos.y() - m_padding) / s);
    // Points in the padding or beyond the ends clamp to the range, so a press anywhere gives a
    // valid value.
    return int(qBound(qint64(m_min), v, qint64(qMax(m_min, m_max))));
}

void TPTrackBarVs::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // clip starts as the whole widget and loses each shape once it is painted, so the final fill
    // of rect() only paints the background around the knob and track.
    QRegion clip(rect());
    auto fill = [&](const QRect& r, TColor c) {
        if (r.isValid()) {
            p.setClipRegion(clip);
            p.fillRect(r, toQColor(c));
        }
    };
    auto frame = [&](const QRect& r, TColor topLeft, TColor bottomRight) {
        p.setClipRegion(clip);
        p.setPen(toQColor(topLeft));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(toQColor(bottomRight));
        p.drawLine(r.topRight(), r.bottomRight());
        p.drawLine(r.bottomLeft(), r.bottomRight());
    };
    // The knob is painted first and cut out of the clip, so the track, highlight and selection
    // painted after it cannot cover it.
    if (m_sliderVisible) {
        const QRect k = knobRect();
        fill(k, m_color);
        frame(k, m_highlightColor, m_shadowColor);
        clip -= k;
    }
    const QRect t = trackRect();
    // A disabled bar draws its track in the control colour; changeEvent repaints when this
    // switches.
    fill(t, isEnabled() ? m_trackColor : m_color);
    if (m_posHighlight)
        fill(highlightRect(), m_posHighlightColor);
    // Where the selection and the highlight overlap, the selection is painted on top.
    fill(selectionRect(), m_selectionColor);
    // The track frame uses the knob's two edge colours the other way round.
    frame(t, m_shadowColor, m_highlightColor);
    clip -= t;
    fill(rect(), m_color);
    // Clipping is dropped so the value-state overlay and the focus frame may cover the knob and
    // track too.
    p.setClipping(false);
    paintValueState(p, rect(), toQColor(TColor(0xFF000012)));
    if (hasFocus()) {
        QStyleOptionFocusRect o;
        o.initFrom(this);
        o.rect = rect().adjusted(m_focusPadding, m_focusPadding, -m_focusPadding, -m_focusPadding);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
    }
}

void TPTrackBarVs::beginChange()
{
    // The flag pairs the signals: repeated key presses send BeginChange only once, and a release
    // with no change begun sends no EndChange.
    if (m_changing)
        return;
    m_changing = true;
    emit BeginChange(this);
}

void TPTrackBarVs::endChange()
{
    if (!m_changing)
        return;
    m_changing = false;
    emit EndChange(this);
}

void TPTrackBarVs::mousePressEvent(QMouseEvent* e)
{
    // The base handler sees every button; only the left button moves the value.
    TControl::mousePressEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    beginChange();
    if (m_clickFocus)
        setFocus(Qt::MouseFocusReason);
    // The press itself jumps to the clicked value, and dragging lasts until a mouse release.
    m_dragging = true;
    setPosition(valueAt(e->position().toPoint()));
}

void TPTrackBarVs::mouseMoveEvent(QMouseEvent* e)
{
    TControl::mouseMoveEvent(e);
    if (m_dragging)
        setPosition(valueAt(e->position().toPoint()));
}

void TPTrackBarVs::mouseReleaseEvent(QMouseEvent* e)
{
    TControl::mouseReleaseEvent(e);
    // Any button's release ends the drag and any change the press began.
    m_dragging = false;
    endChange();
}

void TPTrackBarVs::keyPressEvent(QKeyEvent* e)
{
    // On a horizontal bar, Up and PageUp move toward Min and Home goes to Min. On a vertical bar
    // those keys go toward Max, which is at the top. Left and Right step by LineSize whatever the
    // orientation.
    const bool h = m_orientation == toHorizontal;
    int target = m_position;
    switch (e->key()) {
    case Qt::Key_PageUp: target += h ? -m_pageSize : m_pageSize; break;
    case Qt::Key_PageDown: target += h ? m_pageSize : -m_pageSize; break;
    case Qt::Key_Home: target = h ? m_min : m_max; break;
    case Qt::Key_End: target = h ? m_max : m_min; break;
    case Qt::Key_Left: target -= m_lineSize; break;
    case Qt::Key_Right: target += m_lineSize; break;
    case Qt::Key_Up: target += h ? -m_lineSize : m_lineSize; break;
    case Qt::Key_Down: target += h ? m_lineSize : -m_lineSize; break;
    // Other keys go to the base class and begin no change.
    default: TControl::keyPressEvent(e); return;
    }
    beginChange();
    // setPosition clamps a target outside the range: Position 9, Max 10 and PageDown with PageSize
    // 2 on a horizontal bar give 10.
    setPosition(target);
}

void TPTrackBarVs::keyReleaseEvent(QKeyEvent* e)
{
    // Any key release ends a change begun by a key, whether or not that key moved the bar.
    endChange();
    TControl::keyReleaseEvent(e);
}

void TPTrackBarVs::wheelEvent(QWheelEvent* e)
{
    const bool h = m_orientation == toHorizontal;
    // Deltas add up across events, so wheels that send small steps still move once per 120 units,
    // and the remainder is kept for the next event.
    m_wheel += e->angleDelta().y();
    while (std::abs(m_wheel) >= 120) {
        const bool negative = m_wheel < 0;
        m_wheel += negative ? 120 : -120;
        // On a horizontal bar, turning the wheel toward the user (negative) steps +LineSize; on a
        // vertical bar the sign flips. A delta of -240 on a horizontal bar at 3 with LineSize 1
        // gives 5. The wheel sends no BeginChange or EndChange.
        const int step = negative == h ? m_lineSize : -m_lineSize;
        setPosition(m_position + step);
    }
    e->accept();
}

void TPTrackBarVs::changeEvent(QEvent* e)
{
    // The track colour depends on isEnabled, so enabling or disabling repaints.
    if (e->type() == QEvent::EnabledChange)
        update();
    TControl::changeEvent(e);
}
