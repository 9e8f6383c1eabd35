#pragma once
#include "InstrumentControls.h"
#include "InstrumentPainters.h"

// A lamp: an LED shape lit in one colour or unlit in another, with its
// caption beside, above or below it. The lit state is bit StatusBit of the
// status word the bound variable sets; clicks do not change it.
class TAbLED : public TAbBinGControl {
    Q_OBJECT
    Q_CLASSINFO("default.ParentFont", "True")
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
    Q_PROPERTY(bool Flashing READ Flashing WRITE SetFlashing)
    Q_PROPERTY(TFlashFreq Frequency READ Frequency WRITE SetFrequency)
    Q_PROPERTY(int StatusInt READ StatusInt WRITE SetStatusInt)
    Q_PROPERTY(int StatusBit READ StatusBit WRITE SetStatusBit)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE SetGroupIndex)
    Q_PROPERTY(TMode Mode READ Mode WRITE SetMode)
    Q_PROPERTY(TLED* LED READ LED)
    Q_PROPERTY(TLEDPos LED_Position READ LED_Position WRITE SetLED_Position)
    Q_PROPERTY(int Spacing READ Spacing WRITE SetSpacing)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(bool ParentFont READ ParentFont WRITE SetParentFont)
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
public:
    enum TLEDPos { lpLeft, lpRight, lpTop, lpBottom };
    Q_ENUM(TLEDPos)

    explicit TAbLED(QObject* owner = nullptr);
    ~TAbLED() override;

    TLED* LED() const { return m_led; }
    TLEDPos LED_Position() const { return m_position; }
    void SetLED_Position(TLEDPos v);
    int Spacing() const { return m_spacing; }
    void SetSpacing(int v);
    QString Caption() const { return m_caption; }
    void SetCaption(const QString& v);
    TFont* Font() const { return m_font; }
    bool ParentFont() const { return m_parentFont; }
    void SetParentFont(bool v);
    QString NamePerem() const { return m_namePerem; }
    void SetNamePerem(const QString& v) { m_namePerem = v; }
    bool isPropertyStored(const char* name) const override;

    void TextChanged() override { update(); }
    void StatusChanged() override;
    void Flash(bool on) override;

    // Where the LED lies for the current size and settings (control coordinates).
    instruments::TRect ledRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QFont captionFont() const;
    TLED* m_led;
    TLEDPos m_position = lpLeft;
    int m_spacing = 5;
    QString m_caption;
    QString m_captionName; // the name the caption was made from
    TFont* m_font;
    bool m_parentFont = true;
    QString m_namePerem;
    bool m_blinkLit = true; // the blink phase while blinking
};
