/*
 * Shared behaviour of the display instruments and of those with captions and a value box. A
 * control built with the creation lock holds an update from construction until the first Loaded,
 * which also connects each watched settings object or font to Change. Each paint, when AutoSize is
 * on or the rule is GrowWhenOff, queues at most one ApplyMinimumSize, so resizing happens only
 * after painting. The painting helpers draw the bar, the min/max markers and the value-state look
 * in a colour that contrasts with the background. TAbCaptionedDisplay creates its value font and
 * three bevels, watches them, and draws the caption stack, the value box and the value text.
 */
#include "DisplayControl.h"

#include <QEvent>
#include <QPainter>
#include <QMetaObject>

TAbDisplayControl::TAbDisplayControl(QObject* owner, bool creationLock, SizeRule rule)
    : TAbAnalogGControl(owner), m_rule(rule), m_creationLock(creationLock)
{
    // Paired with the EndUpdate in Loaded; m_creationLock makes sure that release happens only
    // once.
    if (creationLock)
        BeginUpdate(); // released by the finishing step
}

void TAbDisplayControl::watch(QObject* settings)
{
    m_watched << settings;
}

void TAbDisplayControl::SetAutoSize(bool v)
{
    m_autoSize = v;
    Invalidate();
}

void TAbDisplayControl::Loaded()
{
    // Without this flag a second Loaded would connect every object again, and each change would
    // then call Change twice.
    if (!m_wiredSettings) { // the finishing step may run twice (placing, then reading)
        m_wiredSettings = true;
        for (QObject* o : std::as_const(m_watched)) {
            // Objects that are neither TAbPersistent nor TFont are kept in the list but never
            // connected.
            if (auto* s = qobject_cast<TAbPersistent*>(o))
                connect(s, &TAbPersistent::OnChange, this, [this] { Change(); });
            else if (auto* f = qobject_cast<TFont*>(o))
                connect(f, &TFont::changed, this, [this] { Change(); });
        }
    }
    // The hint as read stays until a value arrives: the finishing step only
    // places the stored value, it brings no news.
    const QString hint = Hint();
    if (m_creationLock) {
        m_creationLock = false;
        EndUpdate();
    }
    TAbAnalogGControl::Loaded();
    setHint(hint);
}

void TAbDisplayControl::ParamChange()
{
    TAbAnalogGControl::ParamChange();
    // While loading, ValueChange is left out; it runs on the settings once ParamChange is called
    // outside loading.
    if (!isLoading())
        ValueChange(); // position, sectors and limits on the new settings
}

void TAbDisplayControl::ApplyMinimumSize()
{
    m_sizePending = false;
    if (!m_autoSize && m_rule == SizeRule::OnlyWhenOn)
        return; // keeps whatever size it is given
    const QSize need = MinimumSize();
    // The default MinimumSize returns an empty size, so a control that does not override it is
    // never resized here.
    if (need.isEmpty())
        return;
    if (m_autoSize) {
        if (size() != need)
            resize(need);
    } else if (m_rule == SizeRule::GrowWhenOff) {
        // Only grows: size 80x40 with need 100x30 gives 100x40.
        const QSize grown = size().expandedTo(need);
        if (grown != size())
            resize(grown);
    }
}

void TAbDisplayControl::scheduleMinimumSize()
{
    // Many paints before the queued call runs still produce a single call.
    if (m_sizePending)
        return;
    m_sizePending = true;
    // The flag is checked again because a direct ApplyMinimumSize call in between clears it, and
    // the queued call then does nothing.
    QMetaObject::invokeMethod(this, [this] { if (m_sizePending) ApplyMinimumSize(); }, Qt::QueuedConnection);
}

bool TAbDisplayControl::event(QEvent* e)
{
    // The minimum size is taken when the control is painted, once painting is over.
    if (e->type() == QEvent::Paint && (m_autoSize || m_rule == SizeRule::GrowWhenOff))
        scheduleMinimumSize();
    return TAbAnalogGControl::event(e);
}

bool TAbDisplayControl::paintState(QPainter& p, const instruments::TRect& r, TColor textColor) const
{
    return paintValueState(p, r.toQRect(), instruments::toQColor(textColor));
}

TColor TAbDisplayControl::contrastTo(TColor background)
{
    const TColor c = instruments::ColorToRGB(background);
    // Red is the low byte. Pure red gives 299*255 = 76245, which is below 128000, so the result is
    // white. Grey 0x808080 gives exactly 128000, so the result is black.
    const int luma = 299 * (c & 0xFF) + 587 * ((c >> 8) & 0xFF) + 114 * ((c >> 16) & 0xFF);
    return luma < 128000 ? 0xFFFFFF : 0;
}

void TAbDisplayControl::paintBar(QPainter& p, TBarSettings& bar) const
{
    bar.UnitText = SignalSettings()->ValueUnit();
    bar.ValueText = ValueText;
    const bool sector = SectorActive1 || SectorActive2 || SectorActive3;
    // The sector colour applies only when the bar's option is set and at least one sector is
    // active.
    bar.BarColor = bar.Options().testFlag(TBarSettings::opUseSectorCol) && sector ? SectorColor : bar.Color();
    // No reading yet: an empty column, not the position the file stored.
    if (noReadingYet())
        p.fillRect(bar.BarRect.toQRect(), instruments::toQColor(bar.BkColor()));
    else
        bar.DrawBar(p, Position);
    // Drawn after the bar so the state look lies on top of it.
    paintState(p, bar.BarRect, contrastTo(bar.BkColor()));
}

void TAbDisplayControl::paintMarker(QPainter& p, const QPolygon& shape, bool maximum) const
{
    const TMinMax& mm = *MinMax();
    // No reading yet: no lowest or highest one either.
    if (!(maximum ? mm.MaxVisible() : mm.MinVisible()) || noReadingYet())
        return;
    TColor c = maximum ? mm.MaxColor() : mm.MinColor();
    if (mm.UseSectorCol())
        SectorSettings()->ColorAt(maximum ? MaxPosition : MinPosition, c);
    // Save and restore keep this pen and brush out of the caller's later painting.
    p.save();
    p.setPen(instruments::toQColor(c));
    p.setBrush(instruments::toQColor(c));
    p.drawPolygon(shape);
    p.restore();
}

// ---- TAbCaptionedDisplay ------------------------------------------------------------------------

TAbCaptionedDisplay::TAbCaptionedDisplay(QObject* owner, bool creationLock, SizeRule rule)
    : TAbDisplayControl(owner, creationLock, rule), m_fontValue(new TFont(this)), m_bevelInner(new TAbSBevel(this)),
      m_bevelOuter(new TAbSBevel(this)), m_bevelValue(new TAbSBevel(this))
{
    m_fontValue->setName(QStringLiteral("System"));
    m_fontValue->setSize(10);
    m_fontValue->setColor(0x00FF00);
    m_bevelInner->setStyle(TAbSBevel::bsLowered);
    m_bevelInner->setBevelLine(TAbSBevel::blInner);
    m_bevelOuter->setStyle(TAbSBevel::bsRaised);
    m_bevelOuter->setBevelLine(TAbSBevel::blOuter);
    m_bevelValue->setStyle(TAbSBevel::bsLowered);
    m_bevelValue->setColor(0);
    m_bevelValue->setSpacing(0);
    // Changes to the value font or to any of the three bevels then reach Change once the control
    // is loaded.
    for (QObject* o : {static_cast<QObject*>(m_fontValue), static_cast<QObject*>(m_bevelInner),
                       static_cast<QObject*>(m_bevelOuter), static_cast<QObject*>(m_bevelValue)})
        watch(o);
}

void TAbCaptionedDisplay::SetFontValue(TFont* f)
{
    // m_fontValue itself is never replaced, so the connection made for it in Loaded stays in
    // place.
    instruments::CopyFont(m_fontValue, f);
    Invalidate();
}

void TAbCaptionedDisplay::measureTexts(bool withUnit)
{
    metrics.measure(qfont(Font()), qfont(m_fontValue), *SignalSettings(), withUnit);
}

void TAbCaptionedDisplay::drawCaptions(QPainter& p, instruments::TRect& r, bool outer, bool name1, bool name2)
{
    const QString n1 = SignalSettings()->Name1(), n2 = SignalSettings()->Name2();
    // Parts that are turned off are passed as null pointers.
    instruments::DrawCaptionStack(p, r, outer ? m_bevelOuter : nullptr, qfont(Font()), Font()->Color(),
                                  name1 ? &n1 : nullptr, name2 ? &n2 : nullptr, metrics);
}

instruments::TRect TAbCaptionedDisplay::drawValueBox(QPainter& p, const instruments::TRect& r, int margin, bool unit,
                                                     TColor unitColor)
{
    const instruments::ValueBoxParts parts =
        instruments::DrawValueBox(p, r, *m_bevelValue, metrics, margin,
                                  unit ? SignalSettings()->ValueUnit() : QString(), qfont(m_fontValue), unitColor);
    // Stored for drawValueText, which must therefore run after drawValueBox in the same paint.
    ValueRect = parts.valueRect;
    return parts.box;
}

void TAbCaptionedDisplay::drawValueText(QPainter& p)
{
    // No reading yet: no figure under the state's text.
    instruments::DrawValueText(p, ValueRect, m_bevelValue->Color(), qfont(m_fontValue), m_fontValue->Color(),
                               noReadingYet() ? QString() : ValueText);
    // Called after the text so the missing or bad value look lies over the figure.
    paintState(p, ValueRect, contrastTo(m_bevelValue->Color()));
}
