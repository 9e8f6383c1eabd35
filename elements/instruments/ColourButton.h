/*
 * Declares the colour button's properties and their state. Most setters go through the private set
 * template, which ignores an unchanged value and otherwise repaints through StatusChanged. The
 * glyph-count and position setters also reject out-of-range values, so paintEvent never divides by
 * a zero cell count or meets an unknown position. TextChanged and StatusChanged both just schedule
 * a repaint, so every property change ends in paintEvent.
 */
#pragma once
#include "InstrumentControls.h"
#include "InstrumentPainters.h"

// A push button with a coloured or gradient face, a shaded multi-ring bevel,
// a glyph and a text. It is checked while the left button is held on it;
// each visual part may take a checked look and blink while checked.
class TAbColBitBtn : public TAbBinGControl {
    Q_OBJECT
    Q_CLASSINFO("kind.TextColOn", "TColor")
    Q_CLASSINFO("kind.TextColOff", "TColor")
    Q_CLASSINFO("kind.TextColDisabled", "TColor")
    Q_CLASSINFO("kind.ColorOn", "TColor")
    Q_CLASSINFO("kind.ColorOff", "TColor")
    Q_CLASSINFO("kind.ColorDisabled", "TColor")
    Q_PROPERTY(QString TextOn READ TextOn WRITE SetTextOn)
    Q_PROPERTY(QString TextOff READ TextOff WRITE SetTextOff)
    Q_PROPERTY(TColor TextColOn READ TextColOn WRITE SetTextColOn)
    Q_PROPERTY(TColor TextColOff READ TextColOff WRITE SetTextColOff)
    Q_PROPERTY(TColor TextColDisabled READ TextColDisabled WRITE SetTextColDisabled)
    Q_PROPERTY(bool Text3D READ Text3D WRITE SetText3D)
    Q_PROPERTY(TColor ColorOn READ ColorOn WRITE SetColorOn)
    Q_PROPERTY(TColor ColorOff READ ColorOff WRITE SetColorOff)
    Q_PROPERTY(TColor ColorDisabled READ ColorDisabled WRITE SetColorDisabled)
    Q_PROPERTY(TAbGradSettings* GradBtnFace READ GradBtnFace)
    Q_PROPERTY(TAbBtnBevel* ButtonBevel READ ButtonBevel)
    Q_PROPERTY(bool Beveled READ Beveled WRITE SetBeveled)
    Q_PROPERTY(bool Flat READ Flat WRITE SetFlat)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(TBitmap* Glyph READ Glyph)
    Q_PROPERTY(int NumGlyph READ NumGlyph WRITE SetNumGlyph)
    Q_PROPERTY(TPos PosGlyph READ PosGlyph WRITE SetPosGlyph)
    Q_PROPERTY(TPosH PosHorizontal READ PosHorizontal WRITE SetPosHorizontal)
    Q_PROPERTY(TPosV PosVertical READ PosVertical WRITE SetPosVertical)
    Q_PROPERTY(int Spacing READ Spacing WRITE SetSpacing)
    Q_PROPERTY(int OffsetX READ OffsetX WRITE SetOffsetX)
    Q_PROPERTY(int OffsetY READ OffsetY WRITE SetOffsetY)
    Q_PROPERTY(int OffsetDown READ OffsetDown WRITE SetOffsetDown)
    Q_PROPERTY(TCheckedOptions CheckedOptions READ CheckedOptions WRITE SetCheckedOptions)
    Q_PROPERTY(TFlashOptions FlashOptions READ FlashOptions WRITE SetFlashOptions)
    Q_PROPERTY(TMode Mode READ Mode WRITE SetMode)
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
    Q_PROPERTY(bool Flashing READ Flashing WRITE SetFlashing)
    Q_PROPERTY(TFlashFreq Frequency READ Frequency WRITE SetFrequency)
    Q_PROPERTY(int StatusInt READ StatusInt WRITE SetStatusInt)
    Q_PROPERTY(int StatusBit READ StatusBit WRITE SetStatusBit)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE SetGroupIndex)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(bool ParentFont READ ParentFont WRITE SetParentFont)
public:
    // Where the glyph sits relative to the text; paintEvent lays both out as one block.
    enum TPos { pLeft, pRight, pTop, pBottom };
    Q_ENUM(TPos)
    enum TPosH { phLeft, phRight, phCenter };
    Q_ENUM(TPosH)
    enum TPosV { pvTop, pvBottom, pvCenter };
    Q_ENUM(TPosV)
    enum TCheckedOption { coGlyph = 1, coText = 2, coTextCol = 4, coBtnCol = 8, coBevel = 16 };
    // Which parts take their checked look. coBevel also selects the pressed bevel and the
    // OffsetDown shift while checked.
    Q_DECLARE_FLAGS(TCheckedOptions, TCheckedOption)
    Q_FLAG(TCheckedOptions)
    enum TFlashOption { foGlyph = 1, foText = 2, foTextCol = 4, foBtnCol = 8 };
    // Which parts blink while checked and flashing; a part with its flag set here follows the
    // blink phase instead of its checked option. The bevel never blinks.
    Q_DECLARE_FLAGS(TFlashOptions, TFlashOption)
    Q_FLAG(TFlashOptions)

    explicit TAbColBitBtn(QObject* owner = nullptr);
    // Undoes the flash registration made under this button's pointer.
    ~TAbColBitBtn() override;

    QString TextOn() const { return m_textOn; }
    void SetTextOn(const QString& v) { set(m_textOn, v); }
    QString TextOff() const { return m_textOff; }
    void SetTextOff(const QString& v) { set(m_textOff, v); }
    TColor TextColOn() const { return m_textColOn; }
    void SetTextColOn(TColor v) { set(m_textColOn, v); }
    TColor TextColOff() const { return m_textColOff; }
    void SetTextColOff(TColor v) { set(m_textColOff, v); }
    TColor TextColDisabled() const { return m_textColDisabled; }
    void SetTextColDisabled(TColor v) { set(m_textColDisabled, v); }
    bool Text3D() const { return m_text3D; }
    void SetText3D(bool v) { set(m_text3D, v); }
    TColor ColorOn() const { return m_colorOn; }
    void SetColorOn(TColor v) { set(m_colorOn, v); }
    TColor ColorOff() const { return m_colorOff; }
    void SetColorOff(TColor v) { set(m_colorOff, v); }
    TColor ColorDisabled() const { return m_colorDisabled; }
    void SetColorDisabled(TColor v) { set(m_colorDisabled, v); }
    TAbGradSettings* GradBtnFace() const { return m_grad; }
    TAbBtnBevel* ButtonBevel() const { return m_bevel; }
    bool Beveled() const { return m_beveled; }
    void SetBeveled(bool v) { set(m_beveled, v); }
    bool Flat() const { return m_flat; }
    void SetFlat(bool v) { set(m_flat, v); }
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool v);
    TBitmap* Glyph() const { return m_glyph; }
    int NumGlyph() const { return m_numGlyph; }
    // This also keeps the per-cell width division in paintEvent valid.
    void SetNumGlyph(int v) { if (v > 0) set(m_numGlyph, v); } // 0 and below refused
    TPos PosGlyph() const { return m_posGlyph; }
    // Rejects values outside the enum, such as integers cast in while loading, which the layout
    // switch in paintEvent would not place.
    void SetPosGlyph(TPos v) { if (v >= pLeft && v <= pBottom) set(m_posGlyph, v); }
    TPosH PosHorizontal() const { return m_posH; }
    void SetPosHorizontal(TPosH v) { if (v >= phLeft && v <= phCenter) set(m_posH, v); }
    TPosV PosVertical() const { return m_posV; }
    void SetPosVertical(TPosV v) { if (v >= pvTop && v <= pvCenter) set(m_posV, v); }
    int Spacing() const { return m_spacing; }
    void SetSpacing(int v) { set(m_spacing, v); }
    int OffsetX() const { return m_offsetX; }
    void SetOffsetX(int v) { set(m_offsetX, v); }
    int OffsetY() const { return m_offsetY; }
    void SetOffsetY(int v) { set(m_offsetY, v); }
    int OffsetDown() const { return m_offsetDown; }
    void SetOffsetDown(int v) { set(m_offsetDown, v); }
    TCheckedOptions CheckedOptions() const { return m_checkedOptions; }
    void SetCheckedOptions(TCheckedOptions v);
    TFlashOptions FlashOptions() const { return m_flashOptions; }
    // Assigns without a repaint; the new options show from the next paint.
    void SetFlashOptions(TFlashOptions v) { m_flashOptions = v; }
    TFont* Font() const { return m_font; }
    bool ParentFont() const { return m_parentFont; }
    void SetParentFont(bool v);
    // Leaves Font unstored while ParentFont is set.
    bool isPropertyStored(const char* name) const override;

    // The glyph's transparent colour (its bottom-left pixel).
    QRgb glyphTransparentColor() const { return m_transparentColor; }

    void Loaded() override;
    void TextChanged() override { update(); }
    void StatusChanged() override { update(); }
    // Stores the blink phase and repaints.
    void Flash(bool on) override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    // Assigns and repaints only when the value differs, so setting an equal value costs nothing.
    template <typename T>
    void set(T& field, const T& v)
    {
        if (field == v)
            return;
        field = v;
        StatusChanged();
    }
    void glyphChanged();

    QString m_textOn, m_textOff;
    TColor m_textColOn = 0x00FF00, m_textColOff = 0, m_textColDisabled = TColor(0xFF000010);
    bool m_text3D = true;
    TColor m_colorOn = TColor(0xFF00000F), m_colorOff = TColor(0xFF00000F), m_colorDisabled = 0xA0A0A0;
    TAbGradSettings* m_grad;
    TAbBtnBevel* m_bevel;
    bool m_beveled = true, m_flat = false, m_transparent = false;
    TBitmap* m_glyph;
    int m_numGlyph = 1;
    TPos m_posGlyph = pLeft;
    TPosH m_posH = phCenter;
    TPosV m_posV = pvCenter;
    int m_spacing = 4, m_offsetX = 0, m_offsetY = 0, m_offsetDown = 1;
    // 0x1F sets all five checked flags (1+2+4+8+16).
    TCheckedOptions m_checkedOptions = TCheckedOptions(0x1F);
    // 0x0F sets all four flash flags.
    TFlashOptions m_flashOptions = TFlashOptions(0x0F);
    TFont* m_font;
    bool m_parentFont = false;
    QRgb m_transparentColor = 0;
    // Written by Flash, read only while checked and flashing.
    bool m_blinkPhase = false;
    // Changed only for flat buttons, by enterEvent and leaveEvent.
    bool m_mouseOver = false;
    // Set by the first Loaded so the gradient and bevel connections are made once.
    bool m_wired = false;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbColBitBtn::TCheckedOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbColBitBtn::TFlashOptions)
