/*
 * Paints a lamp control, which is a caption set beside, above or below an LED box, with the LED
 * drawn lit or unlit inside that box. ledRect works out the box from the LED's size, its shape and
 * the chosen side. paintEvent uses that same box to place the caption and to draw the lamp and its
 * value-state mark. Setters and the change signals of the LED and font objects all end in
 * TextChanged, which repaints the whole control, while StatusChanged and Flash repaint only the
 * lamp box.
 */
#include "LedIndicator.h"

#include <QPaintEvent>
#include <QPainter>

using namespace instruments;

TAbLED::TAbLED(QObject* owner) : TAbBinGControl(owner), m_led(new TLED(this)), m_font(new TFont(this))
{
    connect(m_led, &TAbPersistent::OnChange, this, [this] { TextChanged(); });
    connect(m_font, &TFont::changed, this, [this] {
        // Only a font edit made outside loading turns ParentFont off, so a font read from storage
        // leaves the stored ParentFont as it is.
        if (!isLoading())
            m_parentFont = false;
        TextChanged();
    });
    // The caption follows the component's name while it shows that name.
    connect(this, &QObject::objectNameChanged, this, [this](const QString& name) {
        if (!isLoading() && m_caption == m_captionName)
            SetCaption(name);
        // Recorded on every rename, so the next rename can tell whether the caption still equals
        // the previous name.
        m_captionName = name;
    });
    resize(73, 33);
}

TAbLED::~TAbLED()
{
    FlashUnregister(this);
}

bool TAbLED::isPropertyStored(const char* name) const
{
    // The font is written out only when it is not taken from the parent; every other property is
    // always stored.
    if (qstrcmp(name, "Font") == 0)
        return !m_parentFont;
    return true;
}

void TAbLED::SetLED_Position(TLEDPos v)
{
    // Values outside the four enum members are ignored, so the switches in ledRect and paintEvent
    // always meet a known case.
    if (v == m_position || v < lpLeft || v > lpBottom)
        return;
    m_position = v;
    TextChanged();
}

void TAbLED::SetSpacing(int v)
{
    if (v == m_spacing)
        return;
    m_spacing = v;
    TextChanged();
}

void TAbLED::SetCaption(const QString& v)
{
    if (v == m_caption)
        return;
    m_caption = v;
    TextChanged();
}

void TAbLED::SetParentFont(bool v)
{
    m_parentFont = v;
    TextChanged();
}

QFont TAbLED::captionFont() const
{
    return m_parentFont && parentWidget() ? parentWidget()->font() : m_font->toQFont(font());
}

TRect TAbLED::ledRect() const
{
    int w = m_led->Width(), h = m_led->Height();
    if (m_led->Shape() == TLED::sRound)
        w = h = qMax(w, h); // a circle
    const int W = width(), H = height();
    switch (m_position) {
    // Centred vertically, e.g. H=33 and h=10 give top 16-5=11 and bottom 21.
    case lpLeft: return TRect(0, H / 2 - h / 2, w, H / 2 - h / 2 + h);
    case lpRight: return TRect(W - w, H / 2 - h / 2, W, H / 2 - h / 2 + h);
    case lpTop: return TRect(W / 2 - w / 2, 0, W / 2 - w / 2 + w, h);
    case lpBottom: return TRect(W / 2 - w / 2, H - h, W / 2 - w / 2 + w, H);
    }
    return TRect(0, 0, w, h);
}

void TAbLED::StatusChanged()
{
    // Only the lamp box is repainted, and it is skipped while the control is hidden unless it is
    // loading.
    if (Visible() || isLoading())
        update(ledRect().toQRect());
}

void TAbLED::Flash(bool on)
{
    m_blinkLit = on;
    StatusChanged();
}

void TAbLED::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(captionFont());
    const TRect led = ledRect();
    const int W = width(), H = height();
    p.setPen(m_parentFont ? palette().color(QPalette::WindowText) : toQColor(m_font->Color()));
    switch (m_position) {
    // The caption is anchored Spacing pixels beyond the lamp edge that faces it, centred on the
    // control's other axis.
    case lpLeft: TextOutAligned(p, led.Right + m_spacing, H / 2, 3, m_caption); break;
    case lpRight: TextOutAligned(p, led.Left - m_spacing, H / 2, 5, m_caption); break;
    case lpTop: TextOutAligned(p, W / 2, led.Bottom + m_spacing, 1, m_caption); break;
    case lpBottom: TextOutAligned(p, W / 2, led.Top - m_spacing, 7, m_caption); break;
    }
    // Blinking alternates the lit colour with the unlit one.
    const bool lit = Checked() && (!Flashing() || m_blinkLit);
    m_led->LEDRect = led;
    m_led->Draw(p, lit);
    // No value or a bad one: the state look over the lamp, never "unlit".
    TRect mark = led;
    ShrinkRectBy(mark, -2, -2, -2, -2);
    paintValueState(p, mark.toQRect(), toQColor(TColor(0xFF000008)));
}
