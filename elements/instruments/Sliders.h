/*
 * Declares the slider controls: a shared base that holds the layout of trench, track and thumb,
 * and two variants that each paint their fixed parts differently. Each subclass implements
 * paintBackground to draw trench, track and scales into a work image; the base keeps that result
 * in m_background, with m_dirty set so the first paint builds it. TAbVSlider also overrides
 * paintOverlay for its value box. Orientation is fixed at construction, and each variant publishes
 * ScaleSettings, Font and NamePerem as properties of its own, along with its own option flags.
 */
#pragma once
#include "InstrumentControls.h"
#include "InstrumentPainters.h"

#include <QImage>

// The linear operator controls: a thumb on a trench between two scales,
// horizontal (TAbHSlider) or vertical with a value box (TAbVSlider). The
// thumb follows the mouse on the trench; a pushed value moves the thumb.
class TAbSliderBase : public TAbAnalogCControl {
    Q_OBJECT
    Q_CLASSINFO("kind.ColorTrench", "TColor")
    Q_CLASSINFO("default.EnableMouseJump", "True")
    Q_PROPERTY(int ButtonSize READ ButtonSize WRITE SetButtonSize)
    Q_PROPERTY(TColor ColorTrench READ ColorTrench WRITE SetColorTrench)
    Q_PROPERTY(bool EnableMouseJump READ EnableMouseJump WRITE SetEnableMouseJump)
    Q_PROPERTY(TAbSBevel* BevelOuter READ BevelOuter)
public:
    // The orientation passed here goes into the const m_vertical, so a slider cannot change
    // orientation after it is built.
    explicit TAbSliderBase(bool vertical, QObject* owner = nullptr);

    int ButtonSize() const { return m_buttonSize; }
    // Kept within 18 and the control's width.
    void SetButtonSize(int v);
    TColor ColorTrench() const { return m_colorTrench; }
    void SetColorTrench(TColor v);
    // Defaults to true, which agrees with the "default.EnableMouseJump" class info above.
    bool EnableMouseJump() const { return m_mouseJump; }
    void SetEnableMouseJump(bool v);
    TAbSBevel* BevelOuter() const { return m_bevelOuter; }
    // The base exposes this only as an accessor; each subclass publishes it through its own
    // Q_PROPERTY.
    TScaleSettings* ScaleSettings() const { return m_scale; }
    QString NamePerem() const { return m_namePerem; }
    void SetNamePerem(const QString& v) { m_namePerem = v; }

    // lastPoint is taken by reference, so the call can update the caller's record of the last
    // mouse point.
    void MouseSlide(Qt::KeyboardModifiers shift, int x, int y, QPoint& lastPoint) override;
    void DrawValue() override;
    void SettingsChanged() override;
    void Loaded() override;

    // Both rectangles are returned by value, as the last layout left them.
    instruments::TRect trench() const { return m_trench; }
    instruments::TRect track() const { return m_track; }
    // The thumb's centre (control coordinates).
    QPoint thumbCentre() const { return m_thumbCentre + QPoint(m_track.Left, m_track.Top); }
    bool tooSmall() const { return m_tooSmall; }

protected:
    // Paints the control's fixed parts into `work`: trench, track, scales.
    virtual void paintBackground(QImage& work) = 0;
    // The default ignores the painter; TAbVSlider overrides it.
    virtual void paintOverlay(QPainter& p) { (void)p; }
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // Names at the bottom of r (Name2 lowest); r loses their height.
    void drawNames(QPainter& p, instruments::TRect& r, bool name1, bool name2);
    // The limited ButtonSize of a paint.
    int limitedButtonSize();
    // The trench's frame and colour, and the thumb's background taken from work.
    void finishTrench(QPainter& p, const QImage& work);
    // Draws a scale with PosLeftTop set for this one drawing only.
    void drawScale(QPainter& p, const instruments::TRect& r, bool leftTop, bool vertical);

    const bool m_vertical;
    TAbSBevel* m_bevelOuter;
    TScaleSettings* m_scale;
    instruments::TRect m_trench, m_track;
    // The thumb's size in pixels, set by layout; both start at 0 until then.
    int m_thumbW = 0, m_thumbH = 0;
    bool m_tooSmall = false;
    QImage m_background;
    // Starts true, so the first paint has to build m_background before anything can be copied from
    // it.
    bool m_dirty = true;

private:
    void placeThumb();
    int m_buttonSize = 30;
    TColor m_colorTrench = 0x008000;
    bool m_mouseJump = true;
    QString m_namePerem;
    // A copy of what lies under the thumb, with m_thumbValid telling whether it is usable.
    QImage m_thumbBack;
    bool m_thumbValid = false;
    QPoint m_thumbCentre;
    // This flag is private, so it is separate from TAbVSlider's own m_wired.
    bool m_wired = false;
};

class TAbHSlider : public TAbSliderBase {
    Q_OBJECT
    Q_PROPERTY(THSliderOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(TScaleSettings* ScaleSettings READ ScaleSettings)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
public:
    // Single-bit values, combined through THSliderOptions.
    enum THSliderOption { opBevelOuter = 1, opName1 = 2, opName2 = 4, opScaleText = 8 };
    Q_DECLARE_FLAGS(THSliderOptions, THSliderOption)
    Q_FLAG(THSliderOptions)

    explicit TAbHSlider(QObject* owner = nullptr);
    THSliderOptions Options() const { return m_options; }
    void SetOptions(THSliderOptions v);

protected:
    void paintBackground(QImage& work) override;

private:
    // 0x0F is 1|2|4|8, so all four options are on by default.
    THSliderOptions m_options = THSliderOptions(0x0F);
};
// Lets values such as opName1 | opName2 combine directly into THSliderOptions.
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbHSlider::THSliderOptions)

class TAbVSlider : public TAbSliderBase {
    Q_OBJECT
    Q_CLASSINFO("default.Options", "[opBevelOuter, opUnit, opValue, opName1, opName2, opScaleText]")
    Q_CLASSINFO("default.ButtonSize", "30")
    Q_CLASSINFO("default.ColorTrench", "clGreen")
    Q_PROPERTY(TVSliderOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(TAbSBevel* BevelValue READ BevelValue)
    Q_PROPERTY(TFont* FontValue READ FontValue WRITE SetFontValue)
    Q_PROPERTY(TScaleSettings* ScaleSettings READ ScaleSettings)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
public:
    // Six single-bit values, from 1 to 32.
    enum TVSliderOption { opBevelOuter = 1, opUnit = 2, opValue = 4, opName1 = 8, opName2 = 16, opScaleText = 32 };
    Q_DECLARE_FLAGS(TVSliderOptions, TVSliderOption)
    Q_FLAG(TVSliderOptions)

    explicit TAbVSlider(QObject* owner = nullptr);
    TVSliderOptions Options() const { return m_options; }
    void SetOptions(TVSliderOptions v);
    TAbSBevel* BevelValue() const { return m_bevelValue; }
    TFont* FontValue() const { return m_fontValue; }
    void SetFontValue(TFont* f);
    instruments::TRect valueBox() const { return m_valueBox; }
    // Overrides the base Loaded, so the vertical slider gets its own load step.
    void Loaded() override;

protected:
    void paintBackground(QImage& work) override;
    void paintOverlay(QPainter& p) override;

private:
    // 0x3F is 1+2+4+8+16+32, so all six options are on, matching the six names in the
    // "default.Options" class info.
    TVSliderOptions m_options = TVSliderOptions(0x3F);
    TAbSBevel* m_bevelValue;
    TFont* m_fontValue;
    instruments::TRect m_valueBox;
    bool m_wired = false, m_lockOpen = true;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbVSlider::TVSliderOptions)
