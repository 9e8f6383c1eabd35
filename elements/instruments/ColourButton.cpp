/*
 * Builds, wires and paints the button. The constructor sets the gradient, bevel and font defaults
 * and connects the font and glyph change signals; Loaded connects the gradient and bevel changes
 * once. In the scheme's edit mode (dragging) mouse presses and releases go to TControl, and
 * otherwise to TAbBinGControl, which handles checking. paintEvent draws the face, then the bevel,
 * then the text, then one glyph cell. Flash only stores the blink phase, which paintEvent reads
 * through its look helper.
 */
#include "ColourButton.h"

#include <QMouseEvent>
#include <QPainter>

using namespace instruments;

TAbColBitBtn::TAbColBitBtn(QObject* owner)
    : TAbBinGControl(owner), m_grad(new TAbGradSettings(this)), m_bevel(new TAbBtnBevel(this)),
      m_glyph(new TBitmap(this)), m_font(new TFont(this))
{
    m_grad->setColorFrom(0xF0F0F0);
    m_grad->setColorTo(0x696969);
    m_grad->setStyle(TAbGradSettings::gsHorizontal1);
    m_grad->setVisible(true);
    m_bevel->setWidth(4);
    m_font->setStyle(TFont::fsBold);
    // Outside loading, editing the font means the button stops following its parent's font, so
    // isPropertyStored then stores Font.
    connect(m_font, &TFont::changed, this, [this] {
        if (!isLoading())
            m_parentFont = false;
        TextChanged();
    });
    // A new glyph picks a new transparent colour or resets the cell count.
    connect(m_glyph, &TBitmap::changed, this, [this] { glyphChanged(); });
    SetMode(mButton);
    resize(65, 33);
}

TAbColBitBtn::~TAbColBitBtn()
{
    FlashUnregister(this);
}

void TAbColBitBtn::Loaded()
{
    TAbBinGControl::Loaded();
    // Loaded may run more than once; the flag keeps these connections from being made twice, which
    // would repaint twice per change.
    if (!m_wired) {
        m_wired = true;
        connect(m_grad, &TAbPersistent::OnChange, this, [this] { TextChanged(); });
        connect(m_bevel, &TAbPersistent::OnChange, this, [this] { TextChanged(); });
    }
}

bool TAbColBitBtn::isPropertyStored(const char* name) const
{
    // A parent font is taken at paint time, so the button's own Font is stored only when
    // ParentFont is off.
    if (qstrcmp(name, "Font") == 0)
        return !m_parentFont;
    return true;
}

void TAbColBitBtn::SetParentFont(bool v)
{
    m_parentFont = v;
    TextChanged();
}

void TAbColBitBtn::SetTransparent(bool v)
{
    if (v == m_transparent)
        return;
    m_transparent = v;
    update();
}

void TAbColBitBtn::SetCheckedOptions(TCheckedOptions v)
{
    m_checkedOptions = v;
    StatusChanged();
}

void TAbColBitBtn::glyphChanged()
{
    const QImage& img = m_glyph->image();
    // With no image the cell count falls back to 1; otherwise the bottom-left pixel (x 0, y
    // height-1) becomes the colour keyed out in paintEvent.
    if (img.isNull())
        m_numGlyph = 1;
    else
        m_transparentColor = img.pixel(0, img.height() - 1);
    StatusChanged();
}

void TAbColBitBtn::Flash(bool on)
{
    m_blinkPhase = on;
    StatusChanged();
}

void TAbColBitBtn::mousePressEvent(QMouseEvent* e)
{
    // TControl's handler moves the button and skips the base class's checking logic.
    if (dragging()) { // edit mode: the press moves the button
        TControl::mousePressEvent(e);
        return;
    }
    TAbBinGControl::mousePressEvent(e);
}

void TAbColBitBtn::mouseReleaseEvent(QMouseEvent* e)
{
    if (dragging()) {
        TControl::mouseReleaseEvent(e);
        return;
    }
    // The unchecked look first; the click follows.
    if (e->button() == Qt::LeftButton && Mode() == mButton) {
        // Clearing MouseIsDown before the base release drops the pressed offset and bevel from the
        // repaint.
        MouseIsDown = false;
        SetChecked(false);
    }
    TAbBinGControl::mouseReleaseEvent(e);
}

void TAbColBitBtn::enterEvent(QEnterEvent* e)
{
    TAbBinGControl::enterEvent(e);
    // Hover is only tracked for flat buttons, and not while another widget holds the mouse.
    if (m_flat && isEnabled() && !QWidget::mouseGrabber()) {
        m_mouseOver = true;
        StatusChanged();
    }
}

void TAbColBitBtn::leaveEvent(QEvent* e)
{
    TAbBinGControl::leaveEvent(e);
    if (m_flat && isEnabled()) {
        m_mouseOver = false;
        StatusChanged();
    }
}

void TAbColBitBtn::paintEvent(QPaintEvent*)
{
    // During loading the button paints even when not Visible.
    const bool design = isLoading();
    if (!Visible() && !design)
        return;
    const bool editing = dragging(); // placed and dragged: the scheme's edit mode
    QPainter p(this);
    const int W = width(), H = height();
    TRect r(0, 0, W, H);
    // A plain colour fill is used only without transparency and without a gradient; the gradient
    // is drawn inside the bevel's width.
    const bool faceFilled = !(m_transparent || m_grad->Visible());
    if (!m_transparent && m_grad->Visible()) {
        TRect g = r;
        ShrinkRect(g, m_bevel->Width());
        GradientFill(p, g, m_grad->ColorFrom(), m_grad->Style(), m_grad->ColorTo());
    }

    // The four looks: the blink phase where blinking, else the checked look.
    const bool blinking = Checked() && Flashing();
    // Example: checked, flashing and foText set, so the text follows m_blinkPhase and alternates
    // with each Flash call; with foText clear, coText alone decides.
    auto look = [&](TFlashOption f, TCheckedOption c) {
        if (blinking && m_flashOptions.testFlag(f))
            return m_blinkPhase;
        return Checked() && m_checkedOptions.testFlag(c);
    };
    const bool glyphOn = look(foGlyph, coGlyph), textOn = look(foText, coText);
    const bool textColOn = look(foTextCol, coTextCol), faceOn = look(foBtnCol, coBtnCol);
    const bool disabled = !isEnabled();
    const bool bevelDown = m_checkedOptions.testFlag(coBevel);

    const QImage& glyph = m_glyph->image();
    // The glyph is a strip of NumGlyph equal cells: 60 px wide with NumGlyph 3 gives 20 px cells.
    // SetNumGlyph keeps the divisor above 0.
    const int cellW = glyph.isNull() ? 0 : glyph.width() / m_numGlyph;
    const int cellH = glyph.isNull() ? 0 : glyph.height();
    const bool hasCell = cellW > 0 && cellH > 0;

    int sx = m_offsetX, sy = m_offsetY;
    // When the button is held, or checked with coBevel, the glyph and text move right and down by
    // OffsetDown.
    if (MouseIsDown || (Checked() && bevelDown)) {
        sx += m_offsetDown;
        sy += m_offsetDown;
    }
    const TColor face = disabled ? m_colorDisabled : faceOn ? m_colorOn : m_colorOff;
    // A beveled, non-flat button always shows its bevel. A flat one shows it in edit mode or while
    // hovered.
    const bool bevel = (m_beveled && (!m_flat || editing)) || (!m_beveled && m_flat && editing) || (m_flat && m_mouseOver);
    if (bevel) {
        // With coBevel the bevel looks pressed while checked or held; without it, only while held.
        const bool raised = bevelDown ? !(Checked() || MouseIsDown) : !MouseIsDown;
        m_bevel->Draw(p, r, face, faceFilled, raised);
    } else if (faceFilled) {
        FillRect(p, r, face);
    }

    p.setFont(m_parentFont && parentWidget() ? parentWidget()->font() : m_font->toQFont(font()));
    const QFontMetrics fm(p.font());
    // The wider of the two texts sets the width, so the layout does not jump when the text
    // switches.
    const int tw = qMax(fm.horizontalAdvance(m_textOff), fm.horizontalAdvance(m_textOn));
    const int th = RoundInt(0.85 * fm.height());
    // Spacing applies only when both a glyph cell and some text exist.
    const int gap = (!hasCell || tw < 1) ? 0 : m_spacing;
    const bool side = m_posGlyph == pLeft || m_posGlyph == pRight;
    // Example: 16×16 cell, text 40 wide and 12 high, gap 4, pLeft gives a block 60 wide and 16
    // high.
    const int bh = side ? qMax(cellH, th) : cellH + gap + th;
    const int bw = side ? cellW + gap + tw : qMax(cellW, tw);
    // The block's centre sits at the left, right or middle of the button, and likewise at the top,
    // bottom or middle.
    const int cx = m_posH == phLeft ? r.Left + bw / 2 : m_posH == phRight ? r.Right - bw / 2 : r.Left + r.width() / 2;
    const int cy = m_posV == pvTop ? r.Top + bh / 2 : m_posV == pvBottom ? r.Bottom - bh / 2 : r.Top + r.height() / 2;
    QPoint g, t;
    int anchor = 4;
    switch (m_posGlyph) {
    case pLeft:
        g = QPoint(cx - bw / 2, cy - cellH / 2);
        t = QPoint(g.x() + cellW + gap, cy);
        anchor = 3;
        break;
    case pRight:
        g = QPoint(cx + bw / 2 - cellW, cy - cellH / 2);
        t = QPoint(g.x() - gap, cy);
        anchor = 5;
        break;
    case pTop:
        g = QPoint(cx - cellW / 2, cy - bh / 2);
        t = QPoint(cx, g.y() + cellH + gap);
        anchor = 1;
        break;
    case pBottom:
        g = QPoint(cx - cellW / 2, cy + bh / 2 - cellH);
        t = QPoint(cx, g.y() - gap);
        anchor = 7;
        break;
    }
    g += QPoint(sx, sy);
    t += QPoint(sx, sy);

    const TColor textColor = disabled ? m_textColDisabled : textColOn ? m_textColOn : m_textColOff;
    // When unchecked the off-text is shown, and the on-text if the off-text is empty.
    const QString text = textOn ? m_textOn : !m_textOff.isEmpty() ? m_textOff : m_textOn;
    TextOut3D(p, t.x(), t.y(), text, anchor, m_text3D, m_bevel->HighlightColTo(), m_bevel->ShadowColTo(), textColor);

    if (hasCell) {
        // Cell 0 is normal, cell 1 disabled (needs 2 cells) and cell 2 the checked look (needs 3).
        // A single cell is always used as is.
        const int index = m_numGlyph < 2 ? 0 : disabled ? 1 : (glyphOn && m_numGlyph > 2) ? 2 : 0;
        QImage cell = glyph.copy(index * cellW, 0, cellW, cellH).convertToFormat(QImage::Format_ARGB32);
        // Colours are compared without alpha; every matching pixel becomes fully transparent.
        const QRgb clear = m_transparentColor & 0xFFFFFFu;
        for (int y = 0; y < cell.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(cell.scanLine(y));
            for (int x = 0; x < cell.width(); ++x)
                if ((line[x] & 0xFFFFFFu) == clear)
                    line[x] = 0;
        }
        p.drawImage(g, cell);
    }
}
