#pragma once
#include "DisplayControl.h"

#include <QPainterPath>

// The scaled pointer instruments: linear meters (a triangle moving along a
// straight scale) and round meters (a needle turning over an arc). This part
// holds what they share: the scale, the pointer's flashing on an overflow or
// a limit, the too-small state.
class TAbPointerMeter : public TAbCaptionedDisplay {
    Q_OBJECT
public:
    TAbPointerMeter(QObject* owner, SizeRule rule);
    ~TAbPointerMeter() override;

    TScaleSettings* ScaleSettings() const { return m_scale; }
    void ParamChange() override;
    void LogScaleChange() override;
    void OverflowChange(int position) override;
    void LimitChange() override;
    void FlashMessage(quint32 tickCounter, qint32 lParam) override;

    // The pointer takes FlashColor while flashing (red until the first phase).
    bool Flashing = false;
    TColor FlashColor = 0x0000FF;
    // The inner area was too small to draw the scale at the last paint.
    bool TooSmall = false;

protected:
    // Whether the options ask to flash on an overflow and on a limit.
    virtual bool flashOnOverflow() const = 0;
    virtual bool flashOnLimit() const = 0;
    // Whether a flash message changes the colour (the linear meters blink
    // only for an overflow).
    virtual bool blinksNow() const { return true; }
    // Repaints the pointer (and markers) after a colour change.
    virtual void updatePointer() { update(); }
    void decideFlash();
    // A filled triangle with a black outline.
    static void fillShape(QPainter& p, const QPolygon& shape, TColor fill);

private:
    TScaleSettings* m_scale;
};

// The vertical linear meter: scale, pointer, sector bands, markers, value box.
class TAbVMeter : public TAbPointerMeter {
    Q_OBJECT
    Q_CLASSINFO("default.LogScale", "False")
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(bool LogScale READ LogScale WRITE SetLogScale)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(TFont* FontValue READ FontValue WRITE SetFontValue)
    Q_PROPERTY(TAbSBevel* BevelInner READ BevelInner)
    Q_PROPERTY(TAbSBevel* BevelOuter READ BevelOuter)
    Q_PROPERTY(TAbSBevel* BevelValue READ BevelValue)
    Q_PROPERTY(TAbVMeterOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(TScaleSettings* ScaleSettings READ ScaleSettings)
public:
    enum TAbVMeterOption {
        opBevelInner = 1, opBevelOuter = 2, opValue = 4, opName1 = 8, opName2 = 16, opOverflow = 32, opLimit = 64,
        opSector = 128, opUnit = 256
    };
    Q_DECLARE_FLAGS(TAbVMeterOptions, TAbVMeterOption)
    Q_FLAG(TAbVMeterOptions)

    explicit TAbVMeter(QObject* owner = nullptr);
    TAbVMeterOptions Options() const { return m_options; }
    void SetOptions(TAbVMeterOptions v);
    QSize MinimumSize() override;

    // Laid out by the last paint.
    instruments::TRect ScaleArea, ScaleRect, PointerLane;
    QPolygon Pointer;

protected:
    bool flashOnOverflow() const override { return has(opOverflow); }
    bool flashOnLimit() const override { return has(opLimit); }
    bool blinksNow() const override { return has(opOverflow); }
    void paintEvent(QPaintEvent* e) override;

private:
    bool has(TAbVMeterOption o) const { return m_options.testFlag(o); }
    TAbVMeterOptions m_options = TAbVMeterOptions(0x1FF);
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbVMeter::TAbVMeterOptions)

// The horizontal linear meter: scale above or below the pointer, the unit in
// its own font, no value box.
class TAbHMeter : public TAbPointerMeter {
    Q_OBJECT
    Q_CLASSINFO("default.LogScale", "False")
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(bool LogScale READ LogScale WRITE SetLogScale)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(TFont* FontUnit READ FontValue WRITE SetFontValue)
    Q_PROPERTY(TAbSBevel* BevelInner READ BevelInner)
    Q_PROPERTY(TAbSBevel* BevelOuter READ BevelOuter)
    Q_PROPERTY(THMeterOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(TScaleSettings* ScaleSettings READ ScaleSettings)
public:
    enum THMeterOption {
        opBevelInner = 1, opBevelOuter = 2, opUnit = 4, opName1 = 8, opName2 = 16, opOverflow = 32, opLimit = 64,
        opSector = 128
    };
    Q_DECLARE_FLAGS(THMeterOptions, THMeterOption)
    Q_FLAG(THMeterOptions)

    explicit TAbHMeter(QObject* owner = nullptr);
    THMeterOptions Options() const { return m_options; }
    void SetOptions(THMeterOptions v);
    QSize MinimumSize() override;

    instruments::TRect ScaleArea, ScaleRect, PointerLane;
    QPolygon Pointer;

protected:
    bool flashOnOverflow() const override { return has(opOverflow); }
    bool flashOnLimit() const override { return has(opLimit); }
    bool blinksNow() const override { return has(opOverflow); }
    void paintEvent(QPaintEvent* e) override;

private:
    bool has(THMeterOption o) const { return m_options.testFlag(o); }
    THMeterOptions m_options = THMeterOptions(0xFF);
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbHMeter::THMeterOptions)

// The round meter: a needle over an arc scale, with a ring of sector colours,
// markers of the lowest and highest value and the unit under the centre. The
// placed classes differ in their arc, height ratio and layout.
class TAbRMeter : public TAbPointerMeter {
    Q_OBJECT
    Q_CLASSINFO("default.LogScale", "False")
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(bool LogScale READ LogScale WRITE SetLogScale)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(TArrowSettings* ArrowSettings READ ArrowSettings)
    Q_PROPERTY(TFont* FontUnit READ FontValue WRITE SetFontValue)
    Q_PROPERTY(TAbSBevel* BevelInner READ BevelInner)
    Q_PROPERTY(TAbSBevel* BevelOuter READ BevelOuter)
    Q_PROPERTY(TRMeterOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(TScaleSettings* ScaleSettings READ ScaleSettings)
public:
    enum TRMeterOption {
        opBevelInner = 1, opBevelOuter = 2, opName1 = 4, opName2 = 8, opOverflow = 16, opLimit = 32, opSector = 64,
        opUnit = 128
    };
    Q_DECLARE_FLAGS(TRMeterOptions, TRMeterOption)
    Q_FLAG(TRMeterOptions)

    // The arc in degrees clockwise from straight up, the ratio of width to
    // height of the scale, the layout (0: 270°, 1: 180°, 2: 120°).
    struct Arc {
        int startAngle, span;
        float heightRatio;
        int variant;
        int steps;
        QSize size;
    };
    TAbRMeter(QObject* owner, const Arc& arc);

    TArrowSettings* ArrowSettings() const { return m_arrow; }
    TRMeterOptions Options() const { return m_options; }
    void SetOptions(TRMeterOptions v);
    QSize MinimumSize() override;
    const Arc& arc() const { return m_arc; }

    // Laid out by the last paint: the area the needle turns in, its centre
    // and the needle as drawn (rotated polygon).
    instruments::TRect PointerArea;
    QPoint NeedleCentre;
    int NeedleRadius = 0;
    QPolygon Needle;

protected:
    bool flashOnOverflow() const override { return has(opOverflow); }
    bool flashOnLimit() const override { return has(opLimit); }
    void paintEvent(QPaintEvent* e) override;

    // Its needle and markers, placed as the last whole paint laid them out;
    // it shows no value text.
    QPolygon pointerPlace(int position) const override;
    QPolygon markerPlace(int position, bool maximum) const override;
    bool showsValueText() const override { return false; }

private:
    bool has(TRMeterOption o) const { return m_options.testFlag(o); }
    bool laidOut() const { return m_needle.size() >= 2 && m_laidOutSize == size(); }
    void drawSectorRing(QPainter& p, const instruments::TRect& band);
    void drawPointerLayer(QPainter& p);
    TArrowSettings* m_arrow;
    TRMeterOptions m_options = TRMeterOptions(0xFF);
    Arc m_arc;
    // The needle record: header, centre, polygon, pointing at the start angle.
    QList<QPoint> m_needle, m_minTemplate, m_maxTemplate;
    QSize m_laidOutSize;
    // The sector ring's outline for the band and width it was made for:
    // cutting one ellipse out of another costs more than the rest of a
    // repaint, and a moving needle leaves both as they were.
    struct SectorRing {
        QRect band;
        int shrink = -1;
        QPainterPath path;
    } m_sectorRing;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbRMeter::TRMeterOptions)

class TAb120Meter : public TAbRMeter {
    Q_OBJECT
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
public:
    explicit TAb120Meter(QObject* owner = nullptr);
};

class TAb180Meter : public TAbRMeter {
    Q_OBJECT
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
public:
    explicit TAb180Meter(QObject* owner = nullptr);
};

class TAb270Meter : public TAbRMeter {
    Q_OBJECT
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
public:
    explicit TAb270Meter(QObject* owner = nullptr);
};
