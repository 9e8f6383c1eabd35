/*
 * Declares the two-position switch base and its rocker and toggle forms. The base holds the outer
 * bevel, font, orientation, colours and mouse handling, and subclasses supply DrawSwitch and their
 * own colours and texts. Setters go through setStatusField or setTextField, which store a changed
 * value and call StatusChanged or TextChanged; both only schedule a repaint here. The shown
 * position is computed on each paint, so no drawing state is cached between paints.
 */
#pragma once
#include "InstrumentControls.h"
#include "InstrumentPainters.h"

// Two-position switches: a press on the half the switch would move to
// toggles it; the shown position is Checked xor SwapGraphic. On schemes they
// show bit StatusBit of the bound variable's value; an operator's press
// changes only the switch's own picture until the variable's next value.
class TAbSwitch : public TAbBinGControl {
    Q_OBJECT
    Q_CLASSINFO("kind.BtnColorShadow", "TColor")
    Q_CLASSINFO("kind.BtnColorHighlight", "TColor")
    Q_CLASSINFO("kind.BtnColorFace", "TColor")
    Q_PROPERTY(TAbSBevel* BevelOuter READ BevelOuter)
    Q_PROPERTY(TBtnOrientation Orientation READ Orientation WRITE SetOrientation)
    Q_PROPERTY(bool SwapGraphic READ SwapGraphic WRITE SetSwapGraphic)
    Q_PROPERTY(TColor BtnColorShadow READ BtnColorShadow WRITE SetBtnColorShadow)
    Q_PROPERTY(TColor BtnColorHighlight READ BtnColorHighlight WRITE SetBtnColorHighlight)
    Q_PROPERTY(TColor BtnColorFace READ BtnColorFace WRITE SetBtnColorFace)
    Q_PROPERTY(int BtnBevelWidth READ BtnBevelWidth WRITE SetBtnBevelWidth)
    Q_PROPERTY(TMode Mode READ Mode WRITE SetMode)
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
    Q_PROPERTY(int StatusInt READ StatusInt WRITE SetStatusInt)
    Q_PROPERTY(int StatusBit READ StatusBit WRITE SetStatusBit)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE SetGroupIndex)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(bool ParentFont READ ParentFont WRITE SetParentFont)
public:
    // Only these two values are taken; SetOrientation refuses any other value.
    enum TBtnOrientation { boHorizontal, boVertical };
    Q_ENUM(TBtnOrientation)

    explicit TAbSwitch(QObject* owner = nullptr);

    TAbSBevel* BevelOuter() const { return m_bevel; }
    TBtnOrientation Orientation() const { return m_orientation; }
    // Also resizes the control so its long side matches the new orientation.
    void SetOrientation(TBtnOrientation v);
    bool SwapGraphic() const { return m_swap; }
    // Flips which position is drawn for a given Checked, as displayState shows; the mouse halves
    // follow it.
    void SetSwapGraphic(bool v) { setStatusField(m_swap, v); }
    TColor BtnColorShadow() const { return m_shadow; }
    void SetBtnColorShadow(TColor v) { setStatusField(m_shadow, v); }
    TColor BtnColorHighlight() const { return m_highlight; }
    void SetBtnColorHighlight(TColor v) { setStatusField(m_highlight, v); }
    TColor BtnColorFace() const { return m_face; }
    void SetBtnColorFace(TColor v) { setStatusField(m_face, v); }
    int BtnBevelWidth() const { return m_bevelWidth; }
    // A negative bevel width is refused and the old one stays.
    void SetBtnBevelWidth(int v) { if (v >= 0) setStatusField(m_bevelWidth, v); }
    TFont* Font() const { return m_font; }
    bool ParentFont() const { return m_parentFont; }
    // Stores the flag and repaints even when the value is unchanged.
    void SetParentFont(bool v);

    // The position shown: Checked xor SwapGraphic.
    bool displayState() const { return Checked() != m_swap; }
    bool vertical() const { return m_orientation == boVertical; }
    // The area inside the outer bevel, where the switch is drawn.
    instruments::TRect innerRect() const;

    // Wires the bevel's change signal once, after the base class has finished loading.
    void Loaded() override;
    // Both notifications only schedule a repaint; a switch holds no layout to rebuild.
    void TextChanged() override { update(); }
    void StatusChanged() override { update(); }
    // The base draws nothing, so only the face-colour fill of the inner area would show.
    virtual void DrawSwitch(QPainter& p, const instruments::TRect& r, bool state, bool vertical)
    {
        (void)p, (void)r, (void)state, (void)vertical;
    }

protected:
    template <typename T>
    void setStatusField(T& field, const T& v)
    {
        // An equal value returns without notifying, so setting a property to its current value
        // causes no repaint.
        if (field == v)
            return;
        field = v;
        StatusChanged();
    }
    // Same as setStatusField, but notifies through TextChanged.
    template <typename T>
    void setTextField(T& field, const T& v)
    {
        if (field == v)
            return;
        field = v;
        TextChanged();
    }
    QFont textFont() const;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    TAbSBevel* m_bevel;
    // A new switch is vertical, which fits the tall default sizes of both subclasses.
    TBtnOrientation m_orientation = boVertical;
    bool m_swap = false;
    TColor m_shadow = TColor(0xFF000010), m_highlight = TColor(0xFF000014), m_face = TColor(0xFF00000F);
    int m_bevelWidth = 2;
    TFont* m_font;
    // The control follows its parent's font until its own font is edited outside loading.
    bool m_parentFont = true;
    // Set by the first Loaded so later Loaded calls connect nothing again.
    bool m_wired = false;
    // Set only by a swallowed left press; the next left release clears it.
    bool m_pressIgnored = false;
};

// A rocker with two faces, one tilted away, and a small lamp.
class TAbRockerSwitch : public TAbSwitch {
    Q_OBJECT
    Q_CLASSINFO("kind.LEDColorOn", "TColor")
    Q_CLASSINFO("kind.LEDColorOff", "TColor")
    Q_CLASSINFO("kind.BtnColorFaceHi", "TColor")
    Q_CLASSINFO("kind.BtnColorFaceSh", "TColor")
    Q_PROPERTY(int LEDHeight READ LEDHeight WRITE SetLEDHeight)
    Q_PROPERTY(TColor LEDColorOn READ LEDColorOn WRITE SetLEDColorOn)
    Q_PROPERTY(TColor LEDColorOff READ LEDColorOff WRITE SetLEDColorOff)
    Q_PROPERTY(int BtnBevel2Width READ BtnBevel2Width WRITE SetBtnBevel2Width)
    Q_PROPERTY(TColor BtnColorFaceHi READ BtnColorFaceHi WRITE SetBtnColorFaceHi)
    Q_PROPERTY(TColor BtnColorFaceSh READ BtnColorFaceSh WRITE SetBtnColorFaceSh)
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
public:
    explicit TAbRockerSwitch(QObject* owner = nullptr);
    int LEDHeight() const { return m_ledHeight; }
    void SetLEDHeight(int v) { if (v >= 0) setStatusField(m_ledHeight, v); } // a negative height is refused
    TColor LEDColorOn() const { return m_ledOn; }
    void SetLEDColorOn(TColor v) { setStatusField(m_ledOn, v); }
    TColor LEDColorOff() const { return m_ledOff; }
    void SetLEDColorOff(TColor v) { setStatusField(m_ledOff, v); }
    int BtnBevel2Width() const { return m_bevel2; }
    // A negative width is refused; the rocker's inner inset is BtnBevelWidth plus this width.
    void SetBtnBevel2Width(int v) { if (v >= 0) setStatusField(m_bevel2, v); }
    TColor BtnColorFaceHi() const { return m_faceHi; }
    void SetBtnColorFaceHi(TColor v) { setStatusField(m_faceHi, v); }
    TColor BtnColorFaceSh() const { return m_faceSh; }
    void SetBtnColorFaceSh(TColor v) { setStatusField(m_faceSh, v); }
    QString NamePerem() const { return m_namePerem; }
    // Stored only: no repaint and no change notification follow.
    void SetNamePerem(const QString& v) { m_namePerem = v; }

    void DrawSwitch(QPainter& p, const instruments::TRect& r, bool state, bool vertical) override;

private:
    int m_ledHeight = 8;
    TColor m_ledOn = 0x00FF00, m_ledOff = 0x008000;
    // With the default bevel width of 2 this puts the tilted face's edge 5 pixels in.
    int m_bevel2 = 3;
    TColor m_faceHi = 0xDDDDDD, m_faceSh = TColor(0xFF00000F);
    QString m_namePerem;
};

// A sliding knob over a coloured track with an on/off text.
class TAbToggleSwitch : public TAbSwitch {
    Q_OBJECT
    Q_CLASSINFO("kind.ColorOn", "TColor")
    Q_CLASSINFO("kind.ColorOff", "TColor")
    Q_PROPERTY(QString TextOn READ TextOn WRITE SetTextOn)
    Q_PROPERTY(QString TextOff READ TextOff WRITE SetTextOff)
    Q_PROPERTY(TColor ColorOn READ ColorOn WRITE SetColorOn)
    Q_PROPERTY(TColor ColorOff READ ColorOff WRITE SetColorOff)
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
public:
    explicit TAbToggleSwitch(QObject* owner = nullptr);
    QString TextOn() const { return m_textOn; }
    void SetTextOn(const QString& v) { setTextField(m_textOn, v); }
    QString TextOff() const { return m_textOff; }
    void SetTextOff(const QString& v) { setTextField(m_textOff, v); }
    TColor ColorOn() const { return m_colorOn; }
    // The track colours notify through TextChanged; here that has the same effect as
    // StatusChanged, a repaint.
    void SetColorOn(TColor v) { setTextField(m_colorOn, v); }
    TColor ColorOff() const { return m_colorOff; }
    void SetColorOff(TColor v) { setTextField(m_colorOff, v); }
    QString NamePerem() const { return m_namePerem; }
    void SetNamePerem(const QString& v) { m_namePerem = v; }

    void DrawSwitch(QPainter& p, const instruments::TRect& r, bool state, bool vertical) override;

private:
    // The shown text follows Checked, so these are swapped for each other when the switch toggles.
    QString m_textOn = QStringLiteral("1"), m_textOff = QStringLiteral("0");
    TColor m_colorOn = 0x00FF00, m_colorOff = 0x0000FF;
    QString m_namePerem;
};
