#pragma once
#include "InstrumentControls.h"
#include "InstrumentPainters.h"

#include <QImage>

// The rotary operator controls: a knob on a round scale turning over 270
// degrees (TAbDial) and a bare round knob turning many times over its range
// (TAbGearDial). Dragging turns the value by the angle the mouse moved round
// the centre; a pushed value turns the pointer.
class TAbDialBase : public TAbAnalogCControl {
    Q_OBJECT
public:
    explicit TAbDialBase(QObject* owner = nullptr);

    void MouseSlide(Qt::KeyboardModifiers shift, int x, int y, QPoint& lastPoint) override;
    void DrawValue() override;
    void SettingsChanged() override;

    // Degrees the pointer turns over the whole range.
    virtual int sweep() const = 0;
    // Where the pointer's knob is drawn now (control coordinates).
    QPoint pointerTip() const;
    instruments::TRect dialRect() const { return m_dial; }
    int pointerSize() const { return m_pointerSize; }
    float accumulatedAngle() const { return m_accumulated; }

protected:
    // Paints the fixed parts into `work` (the control's size) and sets the
    // dial rectangle; the knob is then taken from it.
    virtual void paintBackground(QImage& work) = 0;
    virtual void paintOverlay(QPainter& p) { (void)p; }
    virtual int startAngle() const = 0;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void finishKnob(const QImage& work);

    instruments::TRect m_dial;
    QImage m_background;
    bool m_dirty = true;

private:
    void placePointer();
    QPoint m_centre, m_tipLowest, m_tip;
    QImage m_knob;
    bool m_knobValid = false;
    int m_pointerSize = 2;
    float m_lastMouseAngle = 0, m_accumulated = 0;
    bool m_turning = false;
};

class TAbDial : public TAbDialBase {
    Q_OBJECT
    Q_CLASSINFO("default.Options", "[opBevelOuter, opUnit, opValue, opName1, opName2, opScale, opScaleText]")
    Q_PROPERTY(TDialOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(TAbSBevel* BevelOuter READ BevelOuter)
    Q_PROPERTY(TAbSBevel* BevelValue READ BevelValue)
    Q_PROPERTY(TAbSBevel* BevelDial READ BevelDial)
    Q_PROPERTY(TFont* FontValue READ FontValue WRITE SetFontValue)
    Q_PROPERTY(TScaleSettings* ScaleSettings READ ScaleSettings)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
public:
    enum TDialOption { opBevelOuter = 1, opUnit = 2, opValue = 4, opName1 = 8, opName2 = 16, opScale = 32, opScaleText = 64 };
    Q_DECLARE_FLAGS(TDialOptions, TDialOption)
    Q_FLAG(TDialOptions)

    explicit TAbDial(QObject* owner = nullptr);

    TDialOptions Options() const { return m_options; }
    void SetOptions(TDialOptions v);
    TAbSBevel* BevelOuter() const { return m_bevelOuter; }
    TAbSBevel* BevelValue() const { return m_bevelValue; }
    TAbSBevel* BevelDial() const { return m_bevelDial; }
    TFont* FontValue() const { return m_fontValue; }
    void SetFontValue(TFont* f);
    TScaleSettings* ScaleSettings() const { return m_scale; }
    QString NamePerem() const { return m_namePerem; }
    void SetNamePerem(const QString& v) { m_namePerem = v; }

    int sweep() const override { return 270; }
    instruments::TRect valueBox() const { return m_valueBox; }
    void Loaded() override;

protected:
    int startAngle() const override { return 225; }
    void paintBackground(QImage& work) override;
    void paintOverlay(QPainter& p) override;

private:
    TDialOptions m_options = TDialOptions(0x7F);
    TAbSBevel *m_bevelOuter, *m_bevelValue, *m_bevelDial;
    TFont* m_fontValue;
    TScaleSettings* m_scale;
    QString m_namePerem;
    instruments::TRect m_valueBox;
    bool m_wired = false, m_lockOpen = true;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbDial::TDialOptions)

class TAbGearDial : public TAbDialBase {
    Q_OBJECT
    Q_PROPERTY(int RotAngle READ RotAngle WRITE SetRotAngle)
    Q_PROPERTY(int StartAngle READ StartAngle WRITE SetStartAngle)
    Q_PROPERTY(TAbSBevel* BevelGearDial READ BevelGearDial)
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
public:
    explicit TAbGearDial(QObject* owner = nullptr);

    int RotAngle() const { return m_rotAngle; }
    // 0 is refused (no range to turn over); a negative angle turns the other way.
    void SetRotAngle(int v);
    int StartAngle() const { return m_startAngle; }
    void SetStartAngle(int v);
    TAbSBevel* BevelGearDial() const { return m_bevel; }
    QString NamePerem() const { return m_namePerem; }
    void SetNamePerem(const QString& v) { m_namePerem = v; }

    int sweep() const override { return m_rotAngle; }
    void Loaded() override;

protected:
    int startAngle() const override { return m_startAngle; }
    void paintBackground(QImage& work) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    int m_rotAngle = 3600, m_startAngle = 0;
    TAbSBevel* m_bevel;
    QString m_namePerem;
    bool m_wired = false, m_lockOpen = true;
};
