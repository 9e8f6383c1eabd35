/*
 * Implements horizontal and vertical sliders that show and set a digital value by the position of
 * a thumb. Each paint draws a cached background image (bevel, names, scales, trench and, on the
 * vertical slider, the value box) and then the thumb on top. The image is rebuilt by the
 * subclass's paintBackground whenever a setting change, a resize or Loaded marks it dirty, or the
 * size differs. paintBackground lays out m_trench, m_track and the thumb size and can set
 * m_tooSmall; finishTrench then marks the thumb valid. placeThumb maps Digit onto the trench, and
 * MouseSlide maps a pointer position back to a digit.
 */
#include "Sliders.h"
#include "ValueBox.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>

using namespace instruments;

// ---- TAbSliderBase ---------------------------------------------------------------------------------

TAbSliderBase::TAbSliderBase(bool vertical, QObject* owner)
    : TAbAnalogCControl(owner), m_vertical(vertical), m_bevelOuter(new TAbSBevel(this)),
      m_scale(new TScaleSettings(this))
{
    m_bevelOuter->setSpacing(5);
    m_bevelOuter->setBevelLine(TAbSBevel::blOuter);
    m_bevelOuter->setWidth(1);
    m_scale->setDrawLine(false);
    m_scale->setSubSteps(5);
    m_scale->Font()->setSize(8);
    // A one-pixel placeholder, so the image is never null before the first layout.
    m_thumbBack = QImage(1, 1, QImage::Format_RGB32);
}

void TAbSliderBase::Loaded()
{
    TAbAnalogCControl::Loaded();
    // Loaded can run more than once; the guard keeps each signal from being connected twice.
    if (!m_wired) {
        m_wired = true;
        const auto changed = [this] { SettingsChanged(); };
        connect(m_bevelOuter, &TAbPersistent::OnChange, this, changed);
        connect(m_scale, &TAbPersistent::OnChange, this, changed);
        connect(m_scale->Font(), &TFont::changed, this, changed);
    }
    // Always marks the background dirty, so the first paint after loading lays everything out
    // afresh.
    SettingsChanged();
}

void TAbSliderBase::SettingsChanged()
{
    TAbAnalogCControl::SettingsChanged();
    // Only marks the cache stale; the rebuild itself happens in the next paintEvent.
    m_dirty = true;
    update();
}

void TAbSliderBase::resizeEvent(QResizeEvent* e)
{
    TAbAnalogCControl::resizeEvent(e);
    // paintEvent also compares sizes, but the flag makes sure the layout is redone.
    m_dirty = true;
}

void TAbSliderBase::SetButtonSize(int v)
{
    if (v == m_buttonSize)
        return;
    // The minimum of 18 is applied last, so it wins when the control is narrower: with width 105,
    // a request of 200 becomes 105 and one of 10 becomes 18. The early return compares the raw
    // request, not the clamped value.
    m_buttonSize = qMax(qMin(v, width()), 18);
    if (m_vertical)
        Change();
    else
        SettingsChanged();
}

void TAbSliderBase::SetColorTrench(TColor v)
{
    if (v == m_colorTrench)
        return;
    m_colorTrench = v;
    if (m_vertical)
        Change();
    else
        SettingsChanged();
}

void TAbSliderBase::SetEnableMouseJump(bool v)
{
    m_mouseJump = v;
    // Only the active rect changes; no repaint is requested here.
    placeThumb();
}

int TAbSliderBase::limitedButtonSize()
{
    // Re-clamps the stored size against the current width and writes it back, so a control made
    // narrower also narrows its thumb.
    m_buttonSize = qMax(qMin(m_buttonSize, width()), 18);
    return m_buttonSize;
}

void TAbSliderBase::drawNames(QPainter& p, TRect& r, bool name1, bool name2)
{
    CaptionMetrics m;
    const QFont captionFont = Font()->toQFont(font());
    m.measure(captionFont, captionFont, *SignalSettings(), false);
    const QString n1 = SignalSettings()->Name1(), n2 = SignalSettings()->Name2();
    DrawCaptionStack(p, r, nullptr, captionFont, Font()->Color(), name1 ? &n1 : nullptr, name2 ? &n2 : nullptr, m);
    // r is passed on to DrawCaptionStack; the bevel spacing is taken off its bottom only when a
    // name was asked for.
    if (name1 || name2)
        r.Bottom -= m_bevelOuter->shownSpacing();
}

void TAbSliderBase::drawScale(QPainter& p, const TRect& r, bool leftTop, bool vertical)
{
    // The side is a setting of the drawing, not a change of the control.
    const QSignalBlocker block(m_scale);
    const bool kept = m_scale->PosLeftTop();
    m_scale->setPosLeftTop(leftTop);
    p.save();
    if (vertical)
        m_scale->DrawVertical(p, r);
    else
        m_scale->DrawHorizontal(p, r);
    p.restore();
    // The scale's own setting is put back, so the side used for drawing never persists.
    m_scale->setPosLeftTop(kept);
}

void TAbSliderBase::finishTrench(QPainter& p, const QImage& work)
{
    TRect t = m_trench;
    Frame3D(p, t, TColor(0xFF000010), TColor(0xFF000014));
    FillRect(p, t, m_colorTrench);
    // The painter must be ended before the image is copied, so the copy holds everything drawn
    // into it.
    p.end();
    m_thumbBack = work.copy(m_track.toQRect());
    // An empty track gives a null copy, and the thumb then stays hidden.
    m_thumbValid = !m_thumbBack.isNull();
}

void TAbSliderBase::paintEvent(QPaintEvent*)
{
    if (isLoading())
        return;
    // Both flags are reset before the layout because paintBackground sets m_tooSmall and returns
    // early, leaving m_thumbValid false so no thumb is drawn.
    if (m_dirty || m_background.size() != size()) {
        m_background = QImage(size(), QImage::Format_RGB32);
        m_background.fill(toQColor(TColor(0xFF00000F)));
        m_tooSmall = false;
        m_thumbValid = false;
        paintBackground(m_background);
        m_dirty = false;
        // The thumb is placed only after the new trench and track exist, since its centre depends
        // on them.
        placeThumb();
    }
    QPainter p(this);
    p.drawImage(0, 0, m_background);
    if (!m_tooSmall && Visible() && m_thumbValid) {
        // A disabled slider uses a fixed colour; otherwise the colour depends on focus.
        const TColor c = !isEnabled() ? TColor(0xFF000010) : hasFocus() ? ColorFocus() : ColorNonFocus();
        DrawSliderThumb(p, thumbCentre(), m_buttonSize, c, m_vertical);
    }
    paintOverlay(p);
    // No value or a bad one: the thumb stays where it was under the state look.
    TRect mark = m_track;
    paintValueState(p, mark.toQRect(), toQColor(TColor(0xFF000008)));
}

void TAbSliderBase::DrawValue()
{
    TAbAnalogCControl::DrawValue();
    // Only moves the thumb and its active rect; placeThumb itself asks for no repaint.
    placeThumb();
}

void TAbSliderBase::placeThumb()
{
    if (m_tooSmall || !m_thumbValid)
        return;
    const int span = SignalSettings()->DigitalSpan();
    const int offset = Digit() - SignalSettings()->DigitalFrom();
    // An empty digit range keeps the thumb at the start.
    const double part = span != 0 ? double(offset) / span : 0.0;
    const int bw = m_track.width(), bh = m_track.height();
    // The centre is relative to m_track. Horizontally, a trench 200 wide and a thumb 8 wide at
    // part 0.25 give x = 54. Vertically, y is measured up from the bottom, so the lowest digit
    // sits at the bottom end.
    if (!m_vertical)
        m_thumbCentre = QPoint(RoundInt(m_trench.width() * part + m_thumbW / 2), bh / 2);
    else
        m_thumbCentre = QPoint(bw / 2, RoundInt(bh - m_thumbH / 2 - 1 - m_trench.height() * part));
    // With mouse jump the whole track reacts; otherwise only a band of ±0.2 of the button size
    // around the thumb does. A button size of 30 gives a band about 13 pixels across.
    if (m_mouseJump) {
        ActiveRect = m_track;
    } else if (!m_vertical) {
        const int l = m_track.Left + m_thumbCentre.x() - RoundInt(m_buttonSize * 0.2) + 1;
        ActiveRect = TRect(l, m_track.Top, l + RoundInt(m_buttonSize * 0.4) + 1, m_track.Bottom);
    } else {
        const int c = m_track.Top + m_thumbCentre.y();
        ActiveRect = TRect(m_track.Left, c - RoundInt(m_buttonSize * 0.2), m_track.Right,
                           c + RoundInt(m_buttonSize * 0.2));
    }
}

void TAbSliderBase::MouseSlide(Qt::KeyboardModifiers shift, int x, int y, QPoint& lastPoint)
{
    // The base class runs first, then the digit is recomputed from the pointer.
    TAbAnalogCControl::MouseSlide(shift, x, y, lastPoint);
    const int span = SignalSettings()->DigitalSpan();
    if (!m_vertical) {
        const int w = m_trench.width();
        // A trench of no width leaves the digit as it was, so there is no division by zero.
        if (w <= 0)
            return;
        const int cx = qBound(m_trench.Left, x, m_trench.Right);
        // The pointer is clamped to the trench, so dragging past either end stops at the range
        // limits. With Left 20, width 200, span 1000 and x = 120, the digit becomes 500 plus
        // DigitalFrom.
        SetDigit(RoundInt(double(span) / w * (cx - m_trench.Left)) + SignalSettings()->DigitalFrom());
    } else {
        const int h = m_trench.height();
        if (h <= 0)
            return;
        const int cy = qBound(m_trench.Top, y, m_trench.Bottom);
        // Measured from the bottom, so moving the pointer up raises the value.
        SetDigit(RoundInt(double(span) / h * (m_trench.Bottom - cy)) + SignalSettings()->DigitalFrom());
    }
}

// ---- TAbHSlider ---------------------------------------------------------------------------------------

TAbHSlider::TAbHSlider(QObject* owner) : TAbSliderBase(false, owner)
{
    resize(313, 105);
}

void TAbHSlider::SetOptions(THSliderOptions v)
{
    if (v == m_options)
        return;
    m_options = v;
    // Any change of option rebuilds the cached background.
    SettingsChanged();
}

void TAbHSlider::paintBackground(QImage& work)
{
    QPainter p(&work);
    const TSignalSettings* s = SignalSettings();
    TRect r(0, 0, work.width(), work.height());
    if (m_options.testFlag(opBevelOuter))
        m_bevelOuter->Draw(p, r);
    else
        FillRect(p, r, m_bevelOuter->Color());
    m_scale->MeasureHorizontal(p, s->ValueTo(), s->ValueFrom());
    drawNames(p, r, m_options.testFlag(opName1), m_options.testFlag(opName2));
    // Under 2 pixels left after the names, the layout stops; the thumb stays hidden because
    // m_thumbValid remains false.
    if (r.width() < 2 || r.height() < 2) {
        m_tooSmall = true;
        return;
    }
    if (m_options.testFlag(opScaleText)) {
        m_scale->MeasureHorizontal(p, s->ValueTo(), s->ValueFrom());
    } else {
        // Without scale text the label sizes are zeroed, so the layout below leaves no room for
        // labels.
        m_scale->LabelWidth = m_scale->LabelHeight = m_scale->LabelGap = 0;
        m_scale->Labels.clear();
    }
    m_scale->LineWidth = 2;
    const int bs = limitedButtonSize();
    m_thumbH = bs;
    // The thumb is as tall as the button size and 0.4 of it wide: 30 gives 30×12.
    m_thumbW = RoundInt(bs * 0.4);
    // The scale is indented by half the wider of an end label or the thumb, so neither is cut off
    // at the ends.
    const int margin = qMax(m_scale->LabelWidth / 2, m_thumbW / 2);
    r.Left += margin;
    r.Right -= margin;
    const int lh = m_scale->LabelHeight;
    drawScale(p, TRect(r.Left, r.Top + lh / 3, r.Right, r.Bottom), true, false);
    // The trench top comes after a third plus a half of the label height, the label gap, the tick
    // length and 4 pixels; the trench is 5 pixels high.
    const int y = r.Top + lh / 3 + lh / 2 + m_scale->LabelGap + m_scale->TickLength + 4;
    m_trench = TRect(r.Left - 1, y, r.Right + 1, y + 5);
    // The track is centred on the trench and reaches half a thumb beyond each end, so the thumb
    // fits at both extremes.
    const int top = y - m_thumbH / 2 + 2;
    m_track = TRect(r.Left - m_thumbW / 2 - 1, top, r.Right + m_thumbW / 2 + 1, top + m_thumbH + 1);
    ActiveRect = m_track;
    // The same scale is drawn a second time below the trench, mirrored.
    drawScale(p, TRect(r.Left, y + 9, r.Right, r.Bottom), false, false);
    finishTrench(p, work);
}

// ---- TAbVSlider ---------------------------------------------------------------------------------------

TAbVSlider::TAbVSlider(QObject* owner)
    : TAbSliderBase(true, owner), m_bevelValue(new TAbSBevel(this)), m_fontValue(new TFont(this))
{
    BeginUpdate(); // released by the finishing step
    m_bevelValue->setStyle(TAbSBevel::bsLowered);
    m_bevelValue->setWidth(2);
    m_bevelValue->setColor(0);
    m_bevelValue->setSpacing(0);
    m_fontValue->setColor(0x00FF00);
    m_fontValue->setName(QStringLiteral("System"));
    m_fontValue->setSize(10);
    resize(105, 289);
}

void TAbVSlider::Loaded()
{
    // The value bevel and value font are wired before the base Loaded runs, so its SettingsChanged
    // sees a complete set of connections.
    if (!m_wired) {
        m_wired = true;
        connect(m_bevelValue, &TAbPersistent::OnChange, this, [this] { SettingsChanged(); });
        connect(m_fontValue, &TFont::changed, this, [this] { SettingsChanged(); });
    }
    TAbSliderBase::Loaded();
    // The update lock from the constructor is released once, on the first Loaded that finds it
    // open.
    if (m_lockOpen) {
        m_lockOpen = false;
        EndUpdate();
    }
}

void TAbVSlider::SetOptions(TVSliderOptions v)
{
    if (v == m_options)
        return;
    m_options = v;
    // Unlike the horizontal slider, an option change goes through Change.
    Change();
}

void TAbVSlider::SetFontValue(TFont* f)
{
    // The font's contents are copied rather than the object being replaced; the own font's change
    // signal then rebuilds the layout.
    instruments::CopyFont(m_fontValue, f);
}

void TAbVSlider::paintBackground(QImage& work)
{
    QPainter p(&work);
    const TSignalSettings* s = SignalSettings();
    TRect r(0, 0, work.width(), work.height());
    if (m_options.testFlag(opBevelOuter))
        m_bevelOuter->Draw(p, r);
    else
        FillRect(p, r, m_bevelOuter->Color());
    m_scale->MeasureHorizontal(p, s->ValueTo(), s->ValueFrom());
    // The value box as the dial has it.
    const QFont valueFont = m_fontValue->toQFont(font());
    CaptionMetrics m;
    m.measure(Font()->toQFont(font()), valueFont, *s, m_options.testFlag(opUnit));
    // Cleared first, so the overlay never draws a stale box once the value option is off.
    m_valueBox = TRect();
    if (m_options.testFlag(opValue)) {
        const ValueBoxParts box = DrawValueBox(p, r, *m_bevelValue, m, m.sizeHeight / 3,
                                               m_options.testFlag(opUnit) ? s->ValueUnit() : QString(), valueFont,
                                               Font()->Color());
        m_valueBox = box.valueRect;
        // The value box takes the top of the control; the scale and trench get what is left below
        // it.
        r.Top += box.box.height() + m_bevelOuter->shownSpacing();
    }
    drawNames(p, r, m_options.testFlag(opName1), m_options.testFlag(opName2));
    if (r.width() < 2 || r.height() < 2) {
        m_tooSmall = true;
        return;
    }
    if (m_options.testFlag(opScaleText)) {
        m_scale->MeasureVertical(p, s->ValueTo(), s->ValueFrom());
    } else {
        // A scale of ticks only: no labels, the width of its ticks.
        m_scale->LabelWidth = m_scale->LabelHeight = m_scale->LabelGap = 0;
        m_scale->Labels.clear();
        // With no labels, the scale is only as wide as its ticks.
        m_scale->ScaleWidth = m_scale->TickLength;
    }
    m_scale->LineWidth = 2;
    const int bs = limitedButtonSize();
    // The thumb is oriented the other way here: the button size gives its width and 0.4 of it its
    // height.
    m_thumbH = RoundInt(bs * 0.4);
    m_thumbW = bs;
    const int margin = qMax(m_scale->LabelHeight / 3, m_thumbH / 2);
    r.Top += margin;
    r.Bottom -= margin;
    const int left = r.Left + (r.Right - r.Left) / 2 - bs / 2;
    m_track = TRect(left, r.Top - m_thumbH / 2, left + bs + 1, r.Bottom + m_thumbH / 2);
    ActiveRect = m_track;
    const int sw = m_scale->ScaleWidth;
    // o is the free width left after two scales and 4 pixels, halved. With 85 pixels and scales 20
    // wide, o = 20, the trench spans Left + 40 to Left + 45 and the right scale starts at Left +
    // 49.
    const int o = (r.Right - r.Left - 2 * sw - 4) / 2;
    drawScale(p, TRect(r.Left, r.Top + 1, r.Left + o + sw - 5, r.Bottom - 1), true, true);
    m_trench = TRect(r.Left + o + sw, r.Top, r.Left + o + sw + 5, r.Bottom);
    drawScale(p, TRect(r.Left + o + sw + 9, r.Top + 1, r.Right, r.Bottom - 1), false, true);
    finishTrench(p, work);
}

void TAbVSlider::paintOverlay(QPainter& p)
{
    // The value text is drawn on every paint over the cached box, so a new value needs no
    // background rebuild; a non-empty value state replaces ValueText.
    if (m_options.testFlag(opValue))
        DrawValueText(p, m_valueBox, m_bevelValue->Color(), m_fontValue->toQFont(font()), m_fontValue->Color(),
                      valueState().isEmpty() ? ValueText : valueState());
}
