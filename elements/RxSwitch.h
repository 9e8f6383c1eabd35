#pragma once
#include "TControl.h"

// A switch showing one of two glyphs, "on" or "off", with an optional caption
// beside it. The operator toggles what it shows (mouse or toggle key); a bound
// variable sets it by its level rules. It sends no command.
class TRxSwitch : public TTextControl {
    Q_OBJECT
    Q_CLASSINFO("default.Color", "clWindow")
    Q_CLASSINFO("default.BorderStyle", "bsNone")
    Q_CLASSINFO("default.ShowFocus", "True")
    Q_CLASSINFO("default.ToggleKey", "32")
    Q_CLASSINFO("default.StateOn", "False")
    Q_CLASSINFO("default.TabOrder", "-1")
    Q_CLASSINFO("default.TabStop", "True")
    Q_CLASSINFO("default.TextPosition", "tpNone")
    Q_PROPERTY(TBorderStyle BorderStyle READ BorderStyle WRITE setBorderStyle)
    Q_PROPERTY(TBitmap* GlyphOff READ GlyphOff)
    Q_PROPERTY(TBitmap* GlyphOn READ GlyphOn)
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE setNamePerem)
    Q_PROPERTY(bool CanControl READ CanControl WRITE setCanControl)
    Q_PROPERTY(bool InRegion READ InRegion WRITE setInRegion)
    Q_PROPERTY(double HiLevel READ HiLevel WRITE setHiLevel)
    Q_PROPERTY(double LoLevel READ LoLevel WRITE setLoLevel)
    Q_PROPERTY(bool ShowFocus READ ShowFocus WRITE setShowFocus)
    Q_PROPERTY(int ToggleKey READ ToggleKey WRITE setToggleKey)
    Q_PROPERTY(bool StateOn READ StateOn WRITE setStateOn)
    Q_PROPERTY(int TabOrder READ TabOrder WRITE setTabOrder)
    Q_PROPERTY(bool TabStop READ TabStop WRITE setTabStop)
    Q_PROPERTY(TTextPos TextPosition READ TextPosition WRITE setTextPosition)
    Q_PROPERTY(QByteArray Data READ Data WRITE setData)
public:
    enum TBorderStyle { bsNone, bsSingle };
    Q_ENUM(TBorderStyle)
    enum TTextPos { tpNone, tpLeft, tpRight, tpAbove, tpBelow };
    Q_ENUM(TTextPos)

    explicit TRxSwitch(QObject* owner = nullptr);

    TBorderStyle BorderStyle() const { return m_borderStyle; }
    void setBorderStyle(TBorderStyle v) { m_borderStyle = v; update(); }
    TBitmap* GlyphOff() const { return m_glyphs[0]; }
    TBitmap* GlyphOn() const { return m_glyphs[1]; }
    QString NamePerem() const { return m_namePerem; }
    void setNamePerem(const QString& v) { m_namePerem = v; }
    bool CanControl() const { return m_canControl; }
    void setCanControl(bool v) { m_canControl = v; }
    bool InRegion() const { return m_inRegion; }
    void setInRegion(bool v) { m_inRegion = v; }
    double HiLevel() const { return m_hiLevel; }
    void setHiLevel(double v) { m_hiLevel = v; }
    double LoLevel() const { return m_loLevel; }
    void setLoLevel(double v) { m_loLevel = v; }
    bool ShowFocus() const { return m_showFocus; }
    void setShowFocus(bool v) { m_showFocus = v; update(); }
    int ToggleKey() const { return m_toggleKey; }
    void setToggleKey(int v) { m_toggleKey = v; }
    bool StateOn() const { return m_stateOn; }
    // A real change redraws and fires On or Off.
    void setStateOn(bool v);
    int TabOrder() const { return m_tabOrder; }
    void setTabOrder(int v) { m_tabOrder = v; }
    bool TabStop() const { return m_tabStop; }
    void setTabStop(bool v);
    TTextPos TextPosition() const { return m_textPosition; }
    void setTextPosition(TTextPos v) { m_textPosition = v; update(); }
    // The set of glyphs the user gave (bit 0 off, bit 1 on), one byte.
    QByteArray Data() const;
    void setData(const QByteArray& v);
    int customGlyphs() const { return m_custom; }

    bool isPropertyStored(const char* name) const override;

    // Where the glyph of the current state is drawn.
    QRect glyphRect() const;
    // The shortcut of a key event in the class library's form (key code and
    // shift bits), 0 for keys it has no code for.
    static int shortCutOf(const QKeyEvent* e);

signals:
    void On(QObject* sender);
    void Off(QObject* sender);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent*) override { update(); }
    void focusOutEvent(QFocusEvent*) override { update(); }

private:
    void glyphChanged(int index);
    void loadDefaultGlyph(int index);
    QImage shownGlyph() const;

    TBorderStyle m_borderStyle = bsNone;
    TBitmap* m_glyphs[2];
    int m_custom = 0;
    bool m_settingDefault = false;
    QString m_namePerem;
    bool m_canControl = true, m_inRegion = false;
    double m_hiLevel = 0, m_loLevel = 0;
    bool m_showFocus = true;
    int m_toggleKey = 32;
    bool m_stateOn = false;
    int m_tabOrder = -1;
    bool m_tabStop = true;
    TTextPos m_textPosition = tpNone;
};
