/*
 * Declares the cylinder progress bar and the light style that shades each of its two parts.
 * TProgressCyl owns a back style, a fore style and a TFont, all created as its children. A style
 * holds numeric lighting terms that feed TPCColorStyle::factor and channelValue during
 * TProgressCyl::render, and any real change to a style calls back into styleChanged so the bar
 * repaints. The bar's streamed properties, including the two styles and the font, are exposed
 * through Q_PROPERTY so the scheme reader and writer can reach them by name. Range and position
 * setters are implemented in the source because they clamp and recompute, while the appearance
 * setters here only store and repaint.
 */
#pragma once
#include "TControl.h"

#include <QImage>

class TProgressCyl;

// The light of one part of a cylinder bar: how a colour channel is shaded
// across the bar. Every change makes the owner recompute and redraw.
class TPCColorStyle : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_PROPERTY(int IntensityRGB READ IntensityRGB WRITE setIntensityRGB)
    Q_PROPERTY(float Intensity READ Intensity WRITE setIntensity)
    Q_PROPERTY(float IntensityFactor READ IntensityFactor WRITE setIntensityFactor)
    Q_PROPERTY(int RangeRGB READ RangeRGB WRITE setRangeRGB)
    Q_PROPERTY(int ColorRGB READ ColorRGB WRITE setColorRGB)
    Q_PROPERTY(float ColorFactor READ ColorFactor WRITE setColorFactor)
    Q_PROPERTY(float LightAngle READ LightAngle WRITE setLightAngle)
public:
    // The owner is also the QObject parent, so the style is destroyed with its bar.
    explicit TPCColorStyle(TProgressCyl* owner);
    int IntensityRGB() const { return m_intensityRGB; }
    void setIntensityRGB(int v) { set(m_intensityRGB, v); }
    float Intensity() const { return m_intensity; }
    // Intensity is a divisor in factor, so a zero is refused and the old value stays.
    void setIntensity(float v) { if (v != 0) set(m_intensity, v); }
    float IntensityFactor() const { return m_intensityFactor; }
    void setIntensityFactor(float v) { set(m_intensityFactor, v); }
    int RangeRGB() const { return m_rangeRGB; }
    // RangeRGB divides the whole of factor, so zero is refused like Intensity.
    void setRangeRGB(int v) { if (v != 0) set(m_rangeRGB, v); }
    int ColorRGB() const { return m_colorRGB; }
    void setColorRGB(int v) { set(m_colorRGB, v); }
    float ColorFactor() const { return m_colorFactor; }
    void setColorFactor(float v) { set(m_colorFactor, v); }
    float LightAngle() const { return m_lightAngle; }
    // LightAngle divides the bar thickness when render sets the gradient start, so zero is
    // refused.
    void setLightAngle(float v) { if (v != 0) set(m_lightAngle, v); }

    // Copies every lighting term from another style through the setters, so the owner is told only
    // of fields that differ.
    void assign(const TPCColorStyle& other);
    // Factor of one colour channel (0..255) under this light.
    double factor(int channel) const;
    // One channel of a pixel: gradient counter g, step s, channel factor f.
    int channelValue(int g, int s, double f) const;

private:
    template <typename T>
    void set(T& field, T v)
    {
        if (field == v)
            return;
        field = v;
        changed();
    }
    void changed();
    TProgressCyl* m_owner;
    // The defaults make a full-strength channel (255) keep its brightness and lift a zero channel
    // to a quarter; see factor.
    int m_intensityRGB = 255;
    float m_intensity = 4.0f;
    float m_intensityFactor = -1.0f;
    int m_rangeRGB = 255;
    int m_colorRGB = 255;
    float m_colorFactor = -1.0f;
    // Negative by default, so the gradient counter starts below zero and the brightest line lies
    // inside the bar, not at its edge.
    float m_lightAngle = -3.0f;
};

// A bar gauge drawn as a shaded cylinder with a percentage text; shows the
// value of its variable as the position.
class TProgressCyl : public TControl {
    Q_OBJECT
    Q_CLASSINFO("kind.BackBorderColor", "TColor")
    Q_CLASSINFO("kind.BackColor", "TColor")
    Q_CLASSINFO("kind.BevelColor", "TColor")
    Q_CLASSINFO("kind.Color", "TColor")
    Q_CLASSINFO("kind.FontShadowColor", "TColor")
    Q_CLASSINFO("kind.ForeColor", "TColor")
    Q_CLASSINFO("kind.ForeLineColor", "TColor")
    Q_CLASSINFO("default.Max", "100")
    Q_CLASSINFO("default.Min", "0")
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE setNamePerem)
    Q_PROPERTY(TColor BackBorderColor READ BackBorderColor WRITE setBackBorderColor)
    Q_PROPERTY(TColor BackColor READ BackColor WRITE setBackColor)
    Q_PROPERTY(TPCColorStyle* BackStyle READ BackStyle)
    Q_PROPERTY(TColor BevelColor READ BevelColor WRITE setBevelColor)
    Q_PROPERTY(TBevelCut BevelInner READ BevelInner WRITE setBevelInner)
    Q_PROPERTY(TBevelCut BevelOuter READ BevelOuter WRITE setBevelOuter)
    Q_PROPERTY(int BevelWidth READ BevelWidth WRITE setBevelWidth)
    Q_PROPERTY(int BorderWidth READ BorderWidth WRITE setBorderWidth)
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(TCylinderEffect CylinderEffect READ CylinderEffect WRITE setCylinderEffect)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(TFontEffect FontEffect READ FontEffect WRITE setFontEffect)
    Q_PROPERTY(TFontOrientation FontOrientation READ FontOrientation WRITE setFontOrientation)
    Q_PROPERTY(TColor FontShadowColor READ FontShadowColor WRITE setFontShadowColor)
    Q_PROPERTY(TColor ForeColor READ ForeColor WRITE setForeColor)
    Q_PROPERTY(TColor ForeLineColor READ ForeLineColor WRITE setForeLineColor)
    Q_PROPERTY(TPCColorStyle* ForeStyle READ ForeStyle)
    Q_PROPERTY(int Max READ Max WRITE setMax)
    Q_PROPERTY(int Min READ Min WRITE setMin)
    Q_PROPERTY(TProgressBarOrientation Orientation READ Orientation WRITE setOrientation)
    Q_PROPERTY(int Position READ Position WRITE setPosition)
    Q_PROPERTY(TProEffect ProEffect READ ProEffect WRITE setProEffect)
    Q_PROPERTY(bool ShowText READ ShowText WRITE setShowText)
    Q_PROPERTY(QString Text READ Text WRITE setText)
    Q_PROPERTY(QString TextDone READ TextDone WRITE setTextDone)
    Q_PROPERTY(int Step READ Step WRITE setStep)
    Q_PROPERTY(bool StopAtMax READ StopAtMax WRITE setStopAtMax)
public:
    // Cut of a bevel frame. bvSpace is drawn with the face colour, the same as any cut other than
    // raised or lowered.
    enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
    Q_ENUM(TBevelCut)
    enum TCylinderEffect { ceFlat, ceUltraLow, ceLow, ceMedium, ceHigh, ceMaximum };
    Q_ENUM(TCylinderEffect)
    enum TFontEffect { feNone, feInvert, feShadowTopLeft, feShadowBottomRight };
    Q_ENUM(TFontEffect)
    enum TFontOrientation { foLeftToRight, foTopToBottom, foBottomToTop };
    Q_ENUM(TFontOrientation)
    enum TProgressBarOrientation { pbHorizontal, pbVertical };
    Q_ENUM(TProgressBarOrientation)
    enum TProEffect { peCustom };
    Q_ENUM(TProEffect)

    explicit TProgressCyl(QObject* owner = nullptr);

    QString NamePerem() const { return m_namePerem; }
    void setNamePerem(const QString& v) { m_namePerem = v; }
    TColor BackBorderColor() const { return m_backBorderColor; }
    // Appearance setters only store and repaint. None of them changes the boundary, which depends
    // only on the range, the position, the widget size and the bevel and border widths.
    void setBackBorderColor(TColor v) { m_backBorderColor = v; redraw(); }
    TColor BackColor() const { return m_backColor; }
    void setBackColor(TColor v) { m_backColor = v; colourChanged(); }
    TPCColorStyle* BackStyle() const { return m_backStyle; }
    TColor BevelColor() const { return m_bevelColor; }
    void setBevelColor(TColor v) { m_bevelColor = v; colourChanged(); }
    TBevelCut BevelInner() const { return m_bevelInner; }
    void setBevelInner(TBevelCut v) { m_bevelInner = v; redraw(); }
    TBevelCut BevelOuter() const { return m_bevelOuter; }
    void setBevelOuter(TBevelCut v) { m_bevelOuter = v; redraw(); }
    int BevelWidth() const { return m_bevelWidth; }
    // At least 1, which keeps the margin m at 2 or more even with no border.
    void setBevelWidth(int v) { m_bevelWidth = qMax(1, v); redraw(); }
    int BorderWidth() const { return m_borderWidth; }
    // Never negative, so the margin and the frame insets cannot turn outwards.
    void setBorderWidth(int v) { m_borderWidth = qMax(0, v); redraw(); }
    TColor Color() const { return m_color; }
    void setColor(TColor v) { m_color = v; redraw(); }
    TCylinderEffect CylinderEffect() const { return m_cylinderEffect; }
    void setCylinderEffect(TCylinderEffect v) { m_cylinderEffect = v; redraw(); }
    TFont* Font() const { return m_font; }
    TFontEffect FontEffect() const { return m_fontEffect; }
    void setFontEffect(TFontEffect v) { m_fontEffect = v; redraw(); }
    TFontOrientation FontOrientation() const { return m_fontOrientation; }
    void setFontOrientation(TFontOrientation v) { m_fontOrientation = v; redraw(); }
    TColor FontShadowColor() const { return m_fontShadowColor; }
    void setFontShadowColor(TColor v) { m_fontShadowColor = v; redraw(); }
    TColor ForeColor() const { return m_foreColor; }
    void setForeColor(TColor v) { m_foreColor = v; colourChanged(); }
    TColor ForeLineColor() const { return m_foreLineColor; }
    void setForeLineColor(TColor v) { m_foreLineColor = v; colourChanged(); }
    TPCColorStyle* ForeStyle() const { return m_foreStyle; }
    int Max() const { return m_max; }
    // Max and Min clamp against each other and the position outside loading; see the source.
    void setMax(int v);
    int Min() const { return m_min; }
    void setMin(int v);
    TProgressBarOrientation Orientation() const { return m_orientation; }
    // Outside loading this also resets FontOrientation to match, so a loaded scheme keeps its
    // saved text direction.
    void setOrientation(TProgressBarOrientation v);
    int Position() const { return m_position; }
    // Clamped to [Min, Max] outside loading, and it emits ProgressDone on reaching Max when the
    // shown bar changed.
    void setPosition(int v);
    TProEffect ProEffect() const { return peCustom; }
    void setProEffect(TProEffect) {}
    bool ShowText() const { return m_showText; }
    void setShowText(bool v) { m_showText = v; redraw(); }
    QString Text() const { return m_text; }
    void setText(const QString& v) { m_text = v; redraw(); }
    QString TextDone() const { return m_textDone; }
    void setTextDone(const QString& v) { m_textDone = v; redraw(); }
    int Step() const { return m_step; }
    void setStep(int v) { m_step = v; }
    bool StopAtMax() const { return m_stopAtMax; }
    void setStopAtMax(bool v) { m_stopAtMax = v; }

    // Repairs the range and position that raw loading may have left out of order, then recomputes
    // before the base class finishes.
    void Loaded() override;

    // What the bar shows now: the percentage and the boundary column (or row).
    int percent() const { return m_percent; }
    // A column for horizontal bars and a row for vertical ones. In both cases it is the pixel
    // drawn in ForeLineColor.
    int boundary() const { return m_boundary; }
    // The text drawn over the bar (empty when ShowText is off).
    QString shownText() const;
    // Called by the styles when one of them changed.
    void styleChanged();

signals:
    void ProgressDone(QObject* sender);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void redraw() { update(); }
    void colourChanged() { update(); }
    // Recomputes the boundary and the percentage; true when either changed.
    bool recompute();
    void render(QImage& img) const;
    // All TColor values become QColor here, so system-style colour values are resolved in one
    // place.
    QColor rgb(TColor c) const { return toQColor(c); }

    QString m_namePerem;
    TColor m_backBorderColor = 0;
    TColor m_backColor = TColor(0xFF00000F);
    TPCColorStyle* m_backStyle;
    TColor m_bevelColor = TColor(0xFF00000F);
    TBevelCut m_bevelInner = bvRaised;
    TBevelCut m_bevelOuter = bvLowered;
    int m_bevelWidth = 1;
    int m_borderWidth = 2;
    TColor m_color = TColor(0xFF00000F);
    TCylinderEffect m_cylinderEffect = ceMaximum;
    TFont* m_font;
    TFontEffect m_fontEffect = feShadowBottomRight;
    TFontOrientation m_fontOrientation = foLeftToRight;
    TColor m_fontShadowColor = TColor(0xFF00000F);
    TColor m_foreColor = TColor(0xFFFFFF);
    TColor m_foreLineColor = TColor(0xFF00000D);
    TPCColorStyle* m_foreStyle;
    int m_max = 100, m_min = 0, m_position = 0;
    TProgressBarOrientation m_orientation = pbHorizontal;
    bool m_showText = true;
    QString m_text = QStringLiteral("%");
    QString m_textDone;
    int m_step = 1;
    bool m_stopAtMax = true;
    // -1 lies below any horizontal boundary, which is always at least m + 1.
    int m_percent = 0, m_boundary = -1;
    bool m_constructing = true;
};
