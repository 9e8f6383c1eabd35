#pragma once
#include "InstrumentDraw.h"
#include "InstrumentSettings.h"

#include <TControl.h>

#include <QImage>

// The settings objects that also paint: LEDs, button and panel bevels, bars
// and scales. Each paints with a QPainter into the rectangle it is given and,
// where the instruments nest their parts, hands back the rectangle inside.

namespace instruments {
// Copies every attribute of `from` into `to` (nothing when either is missing).
void CopyFont(TFont* to, const TFont* from);
}

class TLED : public TAbPersistent {
    Q_OBJECT
    Q_CLASSINFO("kind.ColorOn", "TColor")
    Q_CLASSINFO("kind.ColorOff", "TColor")
    Q_CLASSINFO("default.Shape", "sRound")
    Q_CLASSINFO("default.ColorOn", "clLime")
    Q_CLASSINFO("default.ColorOff", "clBtnFace")
    Q_CLASSINFO("default.Width", "13")
    Q_CLASSINFO("default.Height", "13")
    Q_PROPERTY(TLEDShape Shape READ Shape WRITE setShape)
    Q_PROPERTY(TColor ColorOn READ ColorOn WRITE setColorOn)
    Q_PROPERTY(TColor ColorOff READ ColorOff WRITE setColorOff)
    Q_PROPERTY(int Width READ Width WRITE setWidth)
    Q_PROPERTY(int Height READ Height WRITE setHeight)
public:
    enum TLEDShape { sRound, sArrowLeft, sArrowRight, sArrowUp, sArrowDown, sRectangle };
    Q_ENUM(TLEDShape)
    using TAbPersistent::TAbPersistent;
    TLEDShape Shape() const { return m_shape; }
    void setShape(TLEDShape v) { if (v >= sRound && v <= sRectangle) setField(m_shape, v); }
    TColor ColorOn() const { return m_on; }
    void setColorOn(TColor v) { setField(m_on, v); }
    TColor ColorOff() const { return m_off; }
    void setColorOff(TColor v) { setField(m_off, v); }
    int Width() const { return m_width; }
    void setWidth(int v) { if (v >= 4 && v <= 30) setField(m_width, v); } // 4..30 only
    int Height() const { return m_height; }
    void setHeight(int v) { if (v >= 4 && v <= 30) setField(m_height, v); }

    instruments::TRect LEDRect; // set by the owner before drawing
    void Draw(QPainter& p, bool on) const;

private:
    TLEDShape m_shape = sRound;
    TColor m_on = 0x00FF00, m_off = TColor(0xFF00000F);
    int m_width = 13, m_height = 13;
};

// The largest bevel `Width` and `Spacing` (and the most negative Spacing):
// the bevel's total width is a 16-bit sum of both and its two lines, so a
// larger value (a hand-edited scheme) is taken as this one; the total then
// never wraps round to a negative width that would blow the drawing up.
constexpr int MaxBevelPart = 16382;

// The multi-ring frame of a button.
class TAbBtnBevel : public TAbPersistent {
    Q_OBJECT
    Q_CLASSINFO("kind.ShadowColFrom", "TColor")
    Q_CLASSINFO("kind.ShadowColTo", "TColor")
    Q_CLASSINFO("kind.HighlightColFrom", "TColor")
    Q_CLASSINFO("kind.HighlightColTo", "TColor")
    Q_CLASSINFO("default.ShadowColFrom", "clBlack")
    Q_CLASSINFO("default.ShadowColTo", "clBtnShadow")
    Q_CLASSINFO("default.HighlightColFrom", "13816530")
    Q_CLASSINFO("default.HighlightColTo", "clBtnHighlight")
    Q_PROPERTY(TColor ShadowColFrom READ ShadowColFrom WRITE setShadowColFrom)
    Q_PROPERTY(TColor ShadowColTo READ ShadowColTo WRITE setShadowColTo)
    Q_PROPERTY(TColor HighlightColFrom READ HighlightColFrom WRITE setHighlightColFrom)
    Q_PROPERTY(TColor HighlightColTo READ HighlightColTo WRITE setHighlightColTo)
    Q_PROPERTY(int Width READ Width WRITE setWidth)
public:
    using TAbPersistent::TAbPersistent;
    TColor ShadowColFrom() const { return m_shadowFrom; }
    void setShadowColFrom(TColor v) { setField(m_shadowFrom, v); }
    TColor ShadowColTo() const { return m_shadowTo; }
    void setShadowColTo(TColor v) { setField(m_shadowTo, v); }
    TColor HighlightColFrom() const { return m_highFrom; }
    void setHighlightColFrom(TColor v) { setField(m_highFrom, v); }
    TColor HighlightColTo() const { return m_highTo; }
    void setHighlightColTo(TColor v) { setField(m_highTo, v); }
    int Width() const { return m_width; }
    // Negative ignored; more rings than a bevel can have are as many as it can.
    void setWidth(int v) { if (v >= 0) setField(m_width, qMin(v, MaxBevelPart)); }
    bool AssignTo(TAbPersistent* dest) const override;

    // The shaded rings; rect shrinks by one pixel per ring.
    void Draw(QPainter& p, instruments::TRect& rect, TColor faceColor, bool fill, bool raised) const;

private:
    TColor m_shadowFrom = 0, m_shadowTo = TColor(0xFF000010), m_highFrom = 0xD2D2D2, m_highTo = TColor(0xFF000014);
    int m_width = 2;
};

// The framed panel of the instruments, rectangular or round.
class TAbSBevel : public TAbPersistent {
    Q_OBJECT
    Q_CLASSINFO("kind.Color", "TColor")
    Q_CLASSINFO("kind.ColorShadowFrom", "TColor")
    Q_CLASSINFO("kind.ColorShadowTo", "TColor")
    Q_CLASSINFO("kind.ColorHighLightFrom", "TColor")
    Q_CLASSINFO("kind.ColorHighLightTo", "TColor")
    Q_CLASSINFO("kind.PenColor", "TColor")
    Q_CLASSINFO("default.Spacing", "5")
    Q_CLASSINFO("default.Width", "2")
    Q_CLASSINFO("default.Color", "clBtnFace")
    Q_CLASSINFO("default.ColorShadowFrom", "clBtnShadow")
    Q_CLASSINFO("default.ColorShadowTo", "clBtnShadow")
    Q_CLASSINFO("default.ColorHighLightFrom", "clBtnHighlight")
    Q_CLASSINFO("default.ColorHighLightTo", "clBtnHighlight")
    Q_CLASSINFO("default.PenColor", "clBlack")
    Q_PROPERTY(TAbOffset* Offset READ Offset)
    Q_PROPERTY(TBevelStyle Style READ Style WRITE setStyle)
    Q_PROPERTY(int Spacing READ Spacing WRITE setSpacing)
    Q_PROPERTY(TBevelLine BevelLine READ BevelLine WRITE setBevelLine)
    Q_PROPERTY(int Width READ Width WRITE setWidth)
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(TColor ColorShadowFrom READ ColorShadowFrom WRITE setColorShadowFrom)
    Q_PROPERTY(TColor ColorShadowTo READ ColorShadowTo WRITE setColorShadowTo)
    Q_PROPERTY(TColor ColorHighLightFrom READ ColorHighLightFrom WRITE setColorHighLightFrom)
    Q_PROPERTY(TColor ColorHighLightTo READ ColorHighLightTo WRITE setColorHighLightTo)
    Q_PROPERTY(TColor PenColor READ PenColor WRITE setPenColor)
    Q_PROPERTY(TAbGradSettings* SurfaceGrad READ SurfaceGrad)
public:
    enum TBevelStyle { bsLowered, bsRaised };
    Q_ENUM(TBevelStyle)
    enum TBevelLine { blNone, blOuter, blInner, blBoth };
    Q_ENUM(TBevelLine)

    explicit TAbSBevel(QObject* parent = nullptr);
    TAbOffset* Offset() const { return m_offset; }
    TBevelStyle Style() const { return m_style; }
    void setStyle(TBevelStyle v) { if (v == bsLowered || v == bsRaised) setField(m_style, v); }
    int Spacing() const { return m_spacing; }
    void setSpacing(int v) { setField(m_spacing, qBound(-MaxBevelPart, v, MaxBevelPart)); }
    // The spacing as drawn: a negative spacing reaches out at most over the
    // bevel's own rings, so what the bevel frames never grows past the
    // bevel, whatever a file says (Spacing keeps what was read).
    int shownSpacing() const;
    TBevelLine BevelLine() const { return m_line; }
    void setBevelLine(TBevelLine v) { if (v >= blNone && v <= blBoth) setField(m_line, v); }
    int Width() const { return m_width; }
    void setWidth(int v) { if (v >= 0) setField(m_width, qMin(v, MaxBevelPart)); } // negative ignored
    TColor Color() const { return m_color; }
    void setColor(TColor v) { setField(m_color, v); }
    TColor ColorShadowFrom() const { return m_shadowFrom; }
    void setColorShadowFrom(TColor v) { setField(m_shadowFrom, v); }
    TColor ColorShadowTo() const { return m_shadowTo; }
    void setColorShadowTo(TColor v) { setField(m_shadowTo, v); }
    TColor ColorHighLightFrom() const { return m_highFrom; }
    void setColorHighLightFrom(TColor v) { setField(m_highFrom, v); }
    TColor ColorHighLightTo() const { return m_highTo; }
    void setColorHighLightTo(TColor v) { setField(m_highTo, v); }
    TColor PenColor() const { return m_penColor; }
    void setPenColor(TColor v) { setField(m_penColor, v); }
    TAbGradSettings* SurfaceGrad() const { return m_grad; }

    // Spacing + Width + 1 for one bevel line, + 2 for both.
    int TotalWidth() const { return m_totalWidth; }
    // Set by the owner right after creating a bevel drawn as a circle; the
    // shading is made on the next change.
    bool Round = false;
    const QImage& shading() const { return m_shading; }

    void Changed() override;
    bool AssignTo(TAbPersistent* dest) const override;

    // Paints over rect and returns in it the content area.
    void Draw(QPainter& p, instruments::TRect& rect);
    // A round bevel (nothing before its shading exists or for 4 pixels or less).
    void DrawRound(QPainter& p, instruments::TRect& rect, int dx = 0, int dy = 0);
    void DrawFrame(QPainter& p, instruments::TRect& rect, TColor faceColor, bool fill, bool raised) const;

private:
    TAbOffset* m_offset;
    TBevelStyle m_style = bsRaised;
    int m_spacing = 5;
    TBevelLine m_line = blNone;
    int m_width = 2;
    TColor m_color = TColor(0xFF00000F);
    TColor m_shadowFrom = TColor(0xFF000010), m_shadowTo = TColor(0xFF000010);
    TColor m_highFrom = TColor(0xFF000014), m_highTo = TColor(0xFF000014);
    TColor m_penColor = 0;
    TAbGradSettings* m_grad;
    qint16 m_totalWidth = 7;
    QImage m_shading;
};

// The bar of bar instruments and thermometers, with its value text.
class TBarSettings : public TAbPersistent {
    Q_OBJECT
    Q_CLASSINFO("kind.Color", "TColor")
    Q_CLASSINFO("kind.BkColor", "TColor")
    Q_PROPERTY(TBarStyle Style READ Style WRITE setStyle)
    Q_PROPERTY(TFont* Font READ Font WRITE setFont)
    Q_PROPERTY(TBarOptions Options READ Options WRITE setOptions)
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(TColor BkColor READ BkColor WRITE setBkColor)
    Q_PROPERTY(TAbSBevel* Bevel READ Bevel WRITE setBevel)
    Q_PROPERTY(int minHeight READ minHeight WRITE setMinHeight)
    Q_PROPERTY(int minWidth READ minWidth WRITE setMinWidth)
public:
    enum TBarStyle { bsBar, bsLED_Bar, bsPoint };
    Q_ENUM(TBarStyle)
    enum TBarOption { opValue = 1, opUnit = 2, opUseSectorCol = 4, opBidir = 8 };
    Q_DECLARE_FLAGS(TBarOptions, TBarOption)
    Q_FLAG(TBarOptions)

    explicit TBarSettings(QObject* parent = nullptr);
    TBarStyle Style() const { return m_style; }
    void setStyle(TBarStyle v) { if (v >= bsBar && v <= bsPoint) setField(m_style, v); }
    TFont* Font() const { return m_font; }
    void setFont(TFont* f);
    TBarOptions Options() const { return m_options; }
    void setOptions(TBarOptions v) { setField(m_options, v); }
    TColor Color() const { return m_color; }
    void setColor(TColor v) { setField(m_color, v); }
    TColor BkColor() const { return m_bkColor; }
    void setBkColor(TColor v) { setField(m_bkColor, v); }
    TAbSBevel* Bevel() const { return m_bevel; }
    void setBevel(TAbSBevel* b);
    int minHeight() const { return m_minHeight; }
    void setMinHeight(int v); // above 0, always notifies
    int minWidth() const { return m_minWidth; }
    void setMinWidth(int v);
    bool AssignTo(TAbPersistent* dest) const override;

    // Filled by the owner before drawing.
    instruments::TRect BarRect;
    QString UnitText, ValueText;
    TColor BarColor = 0;
    int ZeroPosition = 0;

    // Paints the bar at the per-mille position into BarRect.
    void DrawBar(QPainter& p, int position) const;

private:
    TBarStyle m_style = bsBar;
    TFont* m_font;
    TBarOptions m_options;
    TColor m_color = 0x00FF00, m_bkColor = 0;
    TAbSBevel* m_bevel;
    int m_minHeight = 5, m_minWidth = 5;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TBarSettings::TBarOptions)

// The scale of the scaled instruments: labels, measures and drawing.
class TScaleSettings : public TAbPersistent {
    Q_OBJECT
    Q_CLASSINFO("kind.Color", "TColor")
    Q_CLASSINFO("kind.PointerColor", "TColor")
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(TColor PointerColor READ PointerColor WRITE setPointerColor)
    Q_PROPERTY(bool DrawLine READ DrawLine WRITE setDrawLine)
    Q_PROPERTY(TFont* Font READ Font WRITE setFont)
    Q_PROPERTY(bool PosLeftTop READ PosLeftTop WRITE setPosLeftTop)
    Q_PROPERTY(int Steps READ Steps WRITE setSteps)
    Q_PROPERTY(int SubSteps READ SubSteps WRITE setSubSteps)
    Q_PROPERTY(QString ValueFormat READ ValueFormat WRITE setValueFormat)
    Q_PROPERTY(QString ValueFormatLog READ ValueFormatLog WRITE setValueFormatLog)
public:
    explicit TScaleSettings(QObject* parent = nullptr);
    TColor Color() const { return m_color; }
    void setColor(TColor v) { setField(m_color, v); }
    TColor PointerColor() const { return m_pointerColor; }
    void setPointerColor(TColor v) { setField(m_pointerColor, v); }
    bool DrawLine() const { return m_drawLine; }
    void setDrawLine(bool v) { m_drawLine = v; Changed(); }
    TFont* Font() const { return m_font; }
    void setFont(TFont* f);
    bool PosLeftTop() const { return m_posLeftTop; }
    void setPosLeftTop(bool v) { setField(m_posLeftTop, v); }
    int Steps() const { return m_steps; }
    void setSteps(int v) { if (v >= 1 && v <= 20) { m_steps = v; Changed(); } }
    int SubSteps() const { return m_subSteps; }
    void setSubSteps(int v) { if (v >= 1 && v <= 10) { m_subSteps = v; Changed(); } }
    QString ValueFormat() const { return m_valueFormat; }
    void setValueFormat(const QString& v) { setField(m_valueFormat, v); }
    QString ValueFormatLog() const { return m_valueFormatLog; }
    void setValueFormatLog(const QString& v) { setField(m_valueFormatLog, v); }
    bool AssignTo(TAbPersistent* dest) const override;

    // Computed (read by the owners).
    bool LogScale = false;
    int LogSteps = 1;
    int TickLength = 14, SubTickLength = 7;
    QPoint Center;
    int LineWidth = 2, SubLineWidth = 1;
    int LabelGap = 4;
    QString Labels;
    int LabelWidth = 0, LabelHeight = 0;
    int ScaleWidth = 0, ScaleHeight = 0;
    int LineOffset = 4;
    int ScaleStart = 0, ScaleEnd = 0;
    instruments::TRect ArcRect;
    QPoint ArcFrom, ArcTo;
    int LowExponent = 0, HighExponent = 0;

    void MeasureVertical(QPainter& p, double valueTo, double valueFrom);
    void MeasureHorizontal(QPainter& p, double valueTo, double valueFrom);
    void MeasureRound(QPainter& p, double valueTo, double valueFrom);
    void DrawVertical(QPainter& p, const instruments::TRect& rect);
    void DrawHorizontal(QPainter& p, const instruments::TRect& rect);
    void DrawRound(QPainter& p, instruments::TRect& rect, int sweepAngle, int startAngle);
    void DrawDial(QPainter& p, instruments::TRect& rect, int sweepAngle, int startAngle);
    static int DecadeSteps(int steps, int span) { return instruments::DecadeSteps(steps, span); }

private:
    enum class Layout { Vertical, Horizontal, Round };
    void measure(QPainter& p, double valueTo, double valueFrom, Layout layout);
    void prepare(QPainter& p) const;
    int intervals() const { return LogScale ? LogSteps : m_steps; }
    void drawRoundScale(QPainter& p, instruments::TRect& rect, int sweepAngle, int startAngle, bool dial);

    TColor m_color = 0, m_pointerColor = 0x00FF00;
    bool m_drawLine = true;
    TFont* m_font;
    bool m_posLeftTop = false;
    int m_steps = 5, m_subSteps = 2;
    QString m_valueFormat = QStringLiteral("##0"), m_valueFormatLog = QStringLiteral("0e-0");
};
