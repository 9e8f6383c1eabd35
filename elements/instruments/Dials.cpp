/*
 * Draws rotary dials whose static parts are painted once into a cached background image and whose
 * knob pointer is redrawn on every paint. Settings changes and resizes mark the cache dirty; the
 * next paintEvent calls the subclass's paintBackground, then finishKnob, then placePointer. The
 * pointer angle is the value's per-mille scale position times the sweep. Mouse turning adds up
 * angle changes and turns them back into a digit. TAbDial adds an outer bevel, a scale, a value
 * box and captions; TAbGearDial is a bare, round-masked square knob. Both constructors open a
 * BeginUpdate that Loaded closes.
 */
#include "Dials.h"
#include "ValueBox.h"

#include <Formats.h>

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

#include <cmath>

using namespace instruments;

// ---- TAbDialBase ----------------------------------------------------------------------------------

TAbDialBase::TAbDialBase(QObject* owner) : TAbAnalogCControl(owner)
{
    RoundActiveArea = true;
}

void TAbDialBase::SettingsChanged()
{
    TAbAnalogCControl::SettingsChanged();
    // The cached background is rebuilt on the next paint, not here.
    m_dirty = true;
    update();
}

void TAbDialBase::resizeEvent(QResizeEvent* e)
{
    TAbAnalogCControl::resizeEvent(e);
    // Resizing only marks the cache dirty; paintEvent also rebuilds when the size no longer
    // matches.
    m_dirty = true;
}

void TAbDialBase::finishKnob(const QImage& work)
{
    const int w = m_dial.width();
    // Example: a 65 px dial gives 5 and a 100 px dial gives 7, capped to 6.
    m_pointerSize = qBound(2, w / 13, 6);
    // Dials narrower than 11 px get no knob and no pointer.
    m_knobValid = w >= 11;
    if (m_knobValid) {
        m_knob = work.copy(m_dial.Left, m_dial.Top, w, w);
        m_centre = QPoint(w / 2, w / 2);
        // The tip for the lowest value: straight up from the centre, m_pointerSize from the top
        // edge, turned to the start angle. All knob points are dial-local.
        m_tipLowest = RotatePoint(QPoint(m_centre.x(), m_pointerSize), m_centre, true, startAngle());
    } else {
        m_knob = QImage();
    }
}

QPoint TAbDialBase::pointerTip() const
{
    // Converts the dial-local tip to widget coordinates.
    return m_tip + QPoint(m_dial.Left, m_dial.Top);
}

void TAbDialBase::DrawValue()
{
    TAbAnalogCControl::DrawValue();
    placePointer();
}

void TAbDialBase::placePointer()
{
    const int sw = sweep();
    if (sw == 0)
        return;
    // The pointer's angle from the value's per-mille position.
    const double angle = double(SignalSettings()->ValueToPosition(Value())) * sw / 1000.0;
    // While the operator turns, the turned angle is the mouse's own and is not
    // rounded to the digit after every step: the value follows the mouse.
    if (!m_turning)
        m_accumulated = float(angle);
    // Every tip is the lowest-value tip rotated about the centre, so it needs the current
    // finishKnob results.
    if (m_knobValid)
        m_tip = RotatePoint(m_tipLowest, m_centre, true, angle);
}

void TAbDialBase::paintEvent(QPaintEvent*)
{
    if (isLoading())
        return;
    // The background is rebuilt when it is marked dirty or its size differs from the widget's.
    if (m_dirty || m_background.size() != size()) {
        m_background = QImage(size(), QImage::Format_RGB32);
        m_background.fill(toQColor(TColor(0xFF00000F)));
        paintBackground(m_background);
        finishKnob(m_background);
        m_dirty = false;
        // The new centre and lowest tip from finishKnob require the pointer to be placed again.
        placePointer();
    }
    QPainter p(this);
    p.drawImage(0, 0, m_background);
    if (Visible() && m_knobValid) {
        // Grey when disabled, otherwise the focus or non-focus colour.
        const TColor c = !isEnabled() ? TColor(0xFF000010) : hasFocus() ? ColorFocus() : ColorNonFocus();
        DrawKnob(p, pointerTip(), m_pointerSize, c);
    }
    paintOverlay(p);
    // No value or a bad one: the pointer stays where it was under the state look.
    paintValueState(p, m_dial.toQRect(), toQColor(TColor(0xFF000008)));
}

void TAbDialBase::mousePressEvent(QMouseEvent* e)
{
    // Outside edit mode, the press angle becomes the reference for the first MouseSlide delta.
    if (!dragging()) {
        const QPoint pt = e->position().toPoint();
        m_lastMouseAngle = PointAngle(m_centre, QPoint(pt.x() - m_dial.Left, pt.y() - m_dial.Top));
    }
    TAbAnalogCControl::mousePressEvent(e);
}

void TAbDialBase::MouseSlide(Qt::KeyboardModifiers shift, int x, int y, QPoint& lastPoint)
{
    TAbAnalogCControl::MouseSlide(shift, x, y, lastPoint);
    const int sw = sweep();
    const int span = SignalSettings()->DigitalSpan();
    if (sw == 0 || span == 0)
        return;
    const float a = PointAngle(m_centre, QPoint(x - m_dial.Left, y - m_dial.Top));
    float delta = a - m_lastMouseAngle;
    // Example: last 350, now 10 gives delta -340, corrected to +20.
    if (std::fabs(delta) > 200) // crossing the zero direction: the short way round
        delta += delta > 0 ? -360 : 360;
    m_lastMouseAngle = a;
    if (delta == 0)
        return; // the mouse has not turned: the value stays as it is
    // The bounds are ordered with min and max, so a negative sweep clamps correctly too.
    m_accumulated = qBound(float(qMin(0, sw)), m_accumulated + delta, float(qMax(0, sw)));
    m_turning = true;
    // Example: sweep 270, span 100, accumulated 135 gives digit 50 above DigitalFrom. m_turning
    // keeps placePointer from replacing m_accumulated with the rounded angle.
    SetDigit(RoundInt((double(m_accumulated) + 0.0001) / sw * span) + SignalSettings()->DigitalFrom());
    m_turning = false;
}

// ---- TAbDial ------------------------------------------------------------------------------------------

TAbDial::TAbDial(QObject* owner)
    : TAbDialBase(owner), m_bevelOuter(new TAbSBevel(this)), m_bevelValue(new TAbSBevel(this)),
      m_bevelDial(new TAbSBevel(this)), m_fontValue(new TFont(this)), m_scale(new TScaleSettings(this))
{
    // Loaded calls the matching EndUpdate once, guarded by m_lockOpen.
    BeginUpdate(); // released by the finishing step
    m_bevelOuter->setSpacing(5);
    m_bevelOuter->setBevelLine(TAbSBevel::blOuter);
    m_bevelOuter->setWidth(2);
    m_bevelValue->setStyle(TAbSBevel::bsLowered);
    m_bevelValue->setWidth(2);
    m_bevelValue->setColor(0);
    m_bevelValue->setSpacing(0);
    m_bevelDial->Round = true;
    m_bevelDial->setColorShadowFrom(TColor(0xFF000014));
    m_bevelDial->setColorShadowTo(TColor(0xFF000010));
    m_bevelDial->setBevelLine(TAbSBevel::blOuter);
    m_bevelDial->setPenColor(TColor(0xFF000010));
    m_bevelDial->setSpacing(1);
    m_fontValue->setColor(0x00FF00);
    m_fontValue->setName(QStringLiteral("System"));
    m_fontValue->setSize(10);
    m_scale->Font()->setSize(8);
    resize(113, 161);
}

void TAbDial::Loaded()
{
    TAbDialBase::Loaded();
    // Connections are made on the first Loaded only, so repeated loads do not add duplicate slots.
    if (!m_wired) {
        m_wired = true;
        const auto changed = [this] { SettingsChanged(); };
        connect(m_fontValue, &TFont::changed, this, changed);
        for (TAbPersistent* s : {static_cast<TAbPersistent*>(m_bevelOuter), static_cast<TAbPersistent*>(m_bevelValue),
                                 static_cast<TAbPersistent*>(m_bevelDial), static_cast<TAbPersistent*>(m_scale)})
            connect(s, &TAbPersistent::OnChange, this, changed);
        connect(m_scale->Font(), &TFont::changed, this, changed);
    }
    if (m_lockOpen) {
        m_lockOpen = false;
        EndUpdate();
    }
    // Forces a background rebuild with the loaded settings.
    SettingsChanged();
}

void TAbDial::SetOptions(TDialOptions v)
{
    m_options = v;
    SettingsChanged();
}

void TAbDial::SetFontValue(TFont* f)
{
    instruments::CopyFont(m_fontValue, f);
}

void TAbDial::paintBackground(QImage& work)
{
    QPainter p(&work);
    TRect r(0, 0, work.width(), work.height());
    // Without the outer bevel, the area is filled with its colour.
    if (m_options.testFlag(opBevelOuter))
        m_bevelOuter->Draw(p, r);
    else
        FillRect(p, r, m_bevelOuter->Color());
    TSignalSettings* s = SignalSettings();
    m_scale->MeasureRound(p, s->ValueTo(), s->ValueFrom());

    // The value box at the top, the unit right of it.
    const QFont valueFont = m_fontValue->toQFont(font()), captionFont = Font()->toQFont(font());
    CaptionMetrics m;
    // These metrics are shared by the value box and the caption stack.
    m.measure(captionFont, valueFont, *s, m_options.testFlag(opUnit));
    m_valueBox = TRect();
    if (m_options.testFlag(opValue)) {
        const ValueBoxParts box = DrawValueBox(p, r, *m_bevelValue, m, m.sizeHeight / 3,
                                               m_options.testFlag(opUnit) ? s->ValueUnit() : QString(), valueFont,
                                               Font()->Color());
        m_valueBox = box.valueRect;
        // Everything below the value box starts under it, after the outer bevel's spacing.
        r.Top += box.box.height() + m_bevelOuter->shownSpacing();
    }

    if (m_options.testFlag(opScaleText)) {
        m_scale->MeasureRound(p, s->ValueTo(), s->ValueFrom());
        m_scale->LineWidth = 2;
    } else {
        m_scale->LineWidth = 2;
        // Without scale text the label sizes are zeroed and the labels dropped.
        m_scale->LabelWidth = m_scale->LabelHeight = 0;
        m_scale->Labels.clear();
    }

    const QString name1 = s->Name1(), name2 = s->Name2();
    DrawCaptionStack(p, r, nullptr, captionFont, Font()->Color(), m_options.testFlag(opName1) ? &name1 : nullptr,
                     m_options.testFlag(opName2) ? &name2 : nullptr, m);

    if (m_options.testFlag(opScale)) {
        m_scale->DrawDial(p, r, 270, 225);
        // With a scale, the dial is the area left after it, shrunk by the tick length plus 4.
        m_dial = r;
        ShrinkRect(m_dial, m_scale->TickLength + 4);
    } else {
        const int w = r.Right - r.Left;
        // Without a scale, the dial is a square as wide as the remaining area, at its top.
        m_dial = TRect(r.Left, r.Top, r.Right, r.Top + w);
    }
    ActiveRect = m_dial;
    TRect face = m_dial;
    if (!face.isEmpty())
        m_bevelDial->DrawRound(p, face);
}

void TAbDial::paintOverlay(QPainter& p)
{
    if (!m_options.testFlag(opValue))
        return;
    // A value state, when present, replaces the value text.
    DrawValueText(p, m_valueBox, m_bevelValue->Color(), m_fontValue->toQFont(font()), m_fontValue->Color(),
                  valueState().isEmpty() ? ValueText : valueState());
}

// ---- TAbGearDial ------------------------------------------------------------------------------------------

TAbGearDial::TAbGearDial(QObject* owner) : TAbDialBase(owner), m_bevel(new TAbSBevel(this))
{
    BeginUpdate(); // released by the finishing step
    m_bevel->Round = true;
    m_bevel->setColorShadowFrom(TColor(0xFF000014));
    m_bevel->setColorShadowTo(TColor(0xFF000010));
    m_bevel->setBevelLine(TAbSBevel::blOuter);
    m_bevel->setPenColor(TColor(0xFF000010));
    m_bevel->setSpacing(1);
    // Starts at value 0.
    SetValue(0.0f);
    resize(100, 100);
}

void TAbGearDial::Loaded()
{
    TAbDialBase::Loaded();
    if (!m_wired) {
        m_wired = true;
        connect(m_bevel, &TAbPersistent::OnChange, this, [this] { SettingsChanged(); });
    }
    if (m_lockOpen) {
        m_lockOpen = false;
        EndUpdate();
    }
    SettingsChanged();
}

void TAbGearDial::SetRotAngle(int v)
{
    // Zero is refused; a change moves only the pointer and leaves the background as it is.
    if (v == m_rotAngle || v == 0)
        return;
    m_rotAngle = v;
    DrawValue();
}

void TAbGearDial::SetStartAngle(int v)
{
    if (v == m_startAngle)
        return;
    m_startAngle = v;
    // The start angle changes the lowest tip, so the background and knob are rebuilt.
    SettingsChanged();
}

void TAbGearDial::resizeEvent(QResizeEvent* e)
{
    // Always square, and round on screen.
    if (width() != height()) {
        const int n = qMax(width(), height());
        // The square size comes back through a later resize event, which sets the mask.
        resize(n, n);
        return;
    }
    // Clips the widget to the inscribed ellipse.
    setMask(QRegion(0, 0, width(), height(), QRegion::Ellipse));
    TAbDialBase::resizeEvent(e);
}

void TAbGearDial::paintBackground(QImage& work)
{
    QPainter p(&work);
    const TRect r(0, 0, work.width() - 1, work.height() - 1);
    // The dial is a square as wide as the image less one pixel.
    m_dial = TRect(r.Left, r.Top, r.Right, r.Top + r.width());
    ActiveRect = m_dial;
    TRect face = m_dial;
    m_bevel->DrawRound(p, face);
}
