#pragma once
#include "InstrumentMath.h"

#include <ComponentStream.h>

#include <QObject>
#include <QString>

// The settings objects the instruments own and publish as nested properties.
// Each tells its owner of every change through OnChange; setters ignore an
// unchanged value and refuse out-of-range ones silently. The stream defaults
// (class infos "default.<Name>") are part of the scheme format.
//
// This header holds the settings free of painting (the value scaling among
// them); bevels, bars, LEDs and the scale are in InstrumentPainters.h.

class TAbPersistent : public QObject {
    Q_OBJECT
    KVX_STREAMED
public:
    using QObject::QObject;
    // Copies this object's values into `dest`; false (nothing copied) when
    // `dest` is of another class.
    virtual bool AssignTo(TAbPersistent* dest) const;
    bool Assign(const TAbPersistent& source) { return source.AssignTo(this); }
    virtual void Changed() { emit OnChange(this); }
    void ChildChanged(QObject* sender) { emit OnChange(sender); }

signals:
    void OnChange(QObject* sender);

protected:
    // True while the control this object belongs to is being read.
    bool ownerLoading() const;
    template <typename T>
    void setField(T& field, const T& v)
    {
        if (field == v)
            return;
        field = v;
        Changed();
    }
};

// Four insets applied inward to a rectangle.
class TAbOffset : public TAbPersistent {
    Q_OBJECT
    Q_CLASSINFO("default.Top", "0")
    Q_CLASSINFO("default.Left", "0")
    Q_CLASSINFO("default.Right", "0")
    Q_CLASSINFO("default.Bottom", "0")
    Q_PROPERTY(int Top READ Top WRITE setTop)
    Q_PROPERTY(int Left READ Left WRITE setLeft)
    Q_PROPERTY(int Right READ Right WRITE setRight)
    Q_PROPERTY(int Bottom READ Bottom WRITE setBottom)
public:
    using TAbPersistent::TAbPersistent;
    int Top() const { return m_top; }
    void setTop(int v) { setField(m_top, v); }
    int Left() const { return m_left; }
    void setLeft(int v) { setField(m_left, v); }
    int Right() const { return m_right; }
    void setRight(int v) { setField(m_right, v); }
    int Bottom() const { return m_bottom; }
    void setBottom(int v) { setField(m_bottom, v); }
    instruments::TRect ApplyTo(const instruments::TRect& r) const
    {
        return instruments::TRect(r.Left + m_left, r.Top + m_top, r.Right - m_right, r.Bottom - m_bottom);
    }
    bool AssignTo(TAbPersistent* dest) const override;

private:
    int m_top = 0, m_left = 0, m_right = 0, m_bottom = 0;
};

// The pointer of the round meters.
class TArrowSettings : public TAbPersistent {
    Q_OBJECT
    Q_CLASSINFO("kind.ColorPen", "TColor")
    Q_CLASSINFO("kind.ColorBrush", "TColor")
    Q_CLASSINFO("kind.ColorCP1Pen", "TColor")
    Q_CLASSINFO("kind.ColorCP1Brush", "TColor")
    Q_CLASSINFO("kind.ColorCP2Pen", "TColor")
    Q_CLASSINFO("kind.ColorCP2Brush", "TColor")
    Q_CLASSINFO("default.Shape", "0")
    Q_CLASSINFO("default.ColorPen", "clBlack")
    Q_CLASSINFO("default.ColorBrush", "clLime")
    Q_CLASSINFO("default.ColorCP1Pen", "clBlack")
    Q_CLASSINFO("default.ColorCP1Brush", "clBlack")
    Q_CLASSINFO("default.ColorCP2Pen", "clBlack")
    Q_CLASSINFO("default.ColorCP2Brush", "clBtnFace")
    Q_PROPERTY(int Shape READ Shape WRITE setShape)
    Q_PROPERTY(TColor ColorPen READ ColorPen WRITE setColorPen)
    Q_PROPERTY(TColor ColorBrush READ ColorBrush WRITE setColorBrush)
    Q_PROPERTY(TColor ColorCP1Pen READ ColorCP1Pen WRITE setColorCP1Pen)
    Q_PROPERTY(TColor ColorCP1Brush READ ColorCP1Brush WRITE setColorCP1Brush)
    Q_PROPERTY(TColor ColorCP2Pen READ ColorCP2Pen WRITE setColorCP2Pen)
    Q_PROPERTY(TColor ColorCP2Brush READ ColorCP2Brush WRITE setColorCP2Brush)
public:
    using TAbPersistent::TAbPersistent;
    int Shape() const { return m_shape; }
    void setShape(int v) { setField(m_shape, v); }
    TColor ColorPen() const { return m_pen; }
    void setColorPen(TColor v) { setField(m_pen, v); }
    TColor ColorBrush() const { return m_brush; }
    void setColorBrush(TColor v) { setField(m_brush, v); }
    TColor ColorCP1Pen() const { return m_cp1Pen; }
    void setColorCP1Pen(TColor v) { setField(m_cp1Pen, v); }
    TColor ColorCP1Brush() const { return m_cp1Brush; }
    void setColorCP1Brush(TColor v) { setField(m_cp1Brush, v); }
    TColor ColorCP2Pen() const { return m_cp2Pen; }
    void setColorCP2Pen(TColor v) { setField(m_cp2Pen, v); }
    TColor ColorCP2Brush() const { return m_cp2Brush; }
    void setColorCP2Brush(TColor v) { setField(m_cp2Brush, v); }
    bool AssignTo(TAbPersistent* dest) const override;

private:
    int m_shape = 0;
    TColor m_pen = 0, m_brush = 0x00FF00, m_cp1Pen = 0, m_cp1Brush = 0, m_cp2Pen = 0;
    TColor m_cp2Brush = TColor(0xFF00000F);
};

// A gradient over a surface (the styles of GradientFill).
class TAbGradSettings : public TAbPersistent {
    Q_OBJECT
    Q_CLASSINFO("kind.ColorFrom", "TColor")
    Q_CLASSINFO("kind.ColorTo", "TColor")
    Q_CLASSINFO("default.ColorFrom", "14869218")
    Q_CLASSINFO("default.ColorTo", "9408399")
    Q_PROPERTY(TColor ColorFrom READ ColorFrom WRITE setColorFrom)
    Q_PROPERTY(TColor ColorTo READ ColorTo WRITE setColorTo)
    Q_PROPERTY(bool Visible READ Visible WRITE setVisible)
    Q_PROPERTY(TGradientStyle Style READ Style WRITE setStyle)
public:
    enum TGradientStyle {
        gsHorizontal1, gsHorizontal2, gsHorizontal3, gsVertical1, gsVertical2, gsVertical3,
        gsElliptic1, gsElliptic2, gsElliptic3, gsRectangle, gsDiamond1, gsDiamond2, gsTopLeft, gsTopRight
    };
    Q_ENUM(TGradientStyle)
    static bool isStyle(int v) { return v >= gsHorizontal1 && v <= gsTopRight; }

    using TAbPersistent::TAbPersistent;
    TColor ColorFrom() const { return m_from; }
    void setColorFrom(TColor v) { setField(m_from, v); }
    TColor ColorTo() const { return m_to; }
    void setColorTo(TColor v) { setField(m_to, v); }
    bool Visible() const { return m_visible; }
    void setVisible(bool v) { setField(m_visible, v); }
    TGradientStyle Style() const { return m_style; }
    void setStyle(TGradientStyle v) { if (isStyle(v)) setField(m_style, v); }
    bool AssignTo(TAbPersistent* dest) const override;

private:
    TColor m_from = 0xE2E2E2, m_to = 0x8F8F8F;
    bool m_visible = false;
    TGradientStyle m_style = gsHorizontal1;
};

// How a value maps onto the instrument: the value range onto the integer
// "digit" range and onto the per-mille position.
class TSignalSettings : public TAbPersistent {
    Q_OBJECT
    Q_CLASSINFO("default.DigitalFrom", "0")
    Q_CLASSINFO("default.DigitalTo", "1000")
    Q_PROPERTY(int DigitalFrom READ DigitalFrom WRITE setDigitalFrom)
    Q_PROPERTY(int DigitalTo READ DigitalTo WRITE setDigitalTo)
    Q_PROPERTY(QString Name1 READ Name1 WRITE SetName1)
    Q_PROPERTY(QString Name2 READ Name2 WRITE SetName2)
    Q_PROPERTY(QString ValueFormat READ ValueFormat WRITE setValueFormat)
    Q_PROPERTY(float ValueFrom READ ValueFrom WRITE setValueFrom)
    Q_PROPERTY(float ValueTo READ ValueTo WRITE setValueTo)
    Q_PROPERTY(QString ValueUnit READ ValueUnit WRITE setValueUnit)
public:
    explicit TSignalSettings(QObject* parent = nullptr) : TAbPersistent(parent) { Recompute(); }
    int DigitalFrom() const { return m_digitalFrom; }
    void setDigitalFrom(int v) { setField(m_digitalFrom, v); }
    int DigitalTo() const { return m_digitalTo; }
    void setDigitalTo(int v) { setField(m_digitalTo, v); }
    QString Name1() const { return m_name1; }
    void SetName1(const QString& v) { setField(m_name1, v); }
    QString Name2() const { return m_name2; }
    void SetName2(const QString& v) { setField(m_name2, v); }
    QString ValueFormat() const { return m_valueFormat; }
    void setValueFormat(const QString& v) { setField(m_valueFormat, v); }
    float ValueFrom() const { return m_valueFrom; }
    // An end equal to either end is refused (a range never becomes empty by
    // one edit), except while the owner is read: a stored range arrives whole.
    // A value a 32-bit real cannot hold is refused. On a log scale the end
    // moves to the nearest power of ten unless that is the other end.
    void setValueFrom(float v);
    float ValueTo() const { return m_valueTo; }
    void setValueTo(float v);
    QString ValueUnit() const { return m_valueUnit; }
    void setValueUnit(const QString& v) { setField(m_valueUnit, v); }

    bool LogScale() const { return m_logScale; }
    void setLogScale(bool v) { m_logScale = v; }
    float ValueSpan() const { return m_valueSpan; }
    int DigitalSpan() const { return m_digitalSpan; }
    float ValuePerDigit() const { return m_valuePerDigit; }
    float DigitsPerValue() const { return m_digitsPerValue; }
    float PerMillePerValue() const { return m_perMillePerValue; }
    QString SizeText() const { return m_sizeText; }

    // Spans and factors; a span of 0 or below keeps the previous factors.
    void Recompute();
    void Changed() override;
    bool AssignTo(TAbPersistent* dest) const override;
    // Both ends at once, as stored (assignment).
    void setRange(float from, float to);

    int ValueToPosition(double x) const;
    double OffsetToValue(double offset) const { return offset * m_valuePerDigit + m_valueFrom; }

private:
    void setEnd(float& end, const float& other, float v);
    int m_digitalFrom = 0, m_digitalTo = 1000;
    QString m_name1 = QStringLiteral("SignalName1"), m_name2 = QStringLiteral("SignalName2");
    QString m_valueFormat = QStringLiteral("##0.0");
    float m_valueFrom = 0.0f, m_valueTo = 100.0f;
    QString m_valueUnit = QStringLiteral("%");
    bool m_logScale = false;
    float m_valueSpan = 100.0f;
    int m_digitalSpan = 1000;
    float m_valuePerDigit = 0, m_digitsPerValue = 0, m_perMillePerValue = 0; // computed at creation
    QString m_sizeText;
};

// The lowest and highest value seen (never stored with the scheme).
class TMinMax : public TAbPersistent {
    Q_OBJECT
    Q_CLASSINFO("kind.MaxColor", "TColor")
    Q_CLASSINFO("kind.MinColor", "TColor")
    Q_CLASSINFO("default.MaxColor", "clAqua")
    Q_CLASSINFO("default.MinColor", "clAqua")
    Q_CLASSINFO("default.UseSectorCol", "True")
    Q_CLASSINFO("default.MinVisible", "True")
    Q_CLASSINFO("default.MaxVisible", "True")
    Q_PROPERTY(float Max READ Max WRITE setMax STORED false)
    Q_PROPERTY(double MaxDateTime READ MaxDateTime WRITE setMaxDateTime STORED false)
    Q_PROPERTY(float Min READ Min WRITE setMin STORED false)
    Q_PROPERTY(double MinDateTime READ MinDateTime WRITE setMinDateTime STORED false)
    Q_PROPERTY(TColor MaxColor READ MaxColor WRITE setMaxColor)
    Q_PROPERTY(TColor MinColor READ MinColor WRITE setMinColor)
    Q_PROPERTY(bool UseSectorCol READ UseSectorCol WRITE setUseSectorCol)
    Q_PROPERTY(bool MinVisible READ MinVisible WRITE setMinVisible)
    Q_PROPERTY(bool MaxVisible READ MaxVisible WRITE setMaxVisible)
public:
    static constexpr float kMaxStart = -9999999.0f;
    static constexpr float kMinStart = 9999999.0f;
    explicit TMinMax(QObject* parent = nullptr);
    float Max() const { return m_max; }
    void setMax(float v); // the time of now with it, no notification
    double MaxDateTime() const { return m_maxTime; }
    void setMaxDateTime(double v) { m_maxTime = v; }
    float Min() const { return m_min; }
    void setMin(float v);
    double MinDateTime() const { return m_minTime; }
    void setMinDateTime(double v) { m_minTime = v; }
    TColor MaxColor() const { return m_maxColor; }
    void setMaxColor(TColor v) { setField(m_maxColor, v); }
    TColor MinColor() const { return m_minColor; }
    void setMinColor(TColor v) { setField(m_minColor, v); }
    bool UseSectorCol() const { return m_useSectorCol; }
    void setUseSectorCol(bool v) { setField(m_useSectorCol, v); }
    bool MinVisible() const { return m_minVisible; }
    void setMinVisible(bool v) { setField(m_minVisible, v); }
    bool MaxVisible() const { return m_maxVisible; }
    void setMaxVisible(bool v) { setField(m_maxVisible, v); }
    void Reset();

private:
    float m_max = kMaxStart, m_min = kMinStart;
    double m_maxTime = 0, m_minTime = 0;
    TColor m_maxColor = 0xFFFF00, m_minColor = 0xFFFF00;
    bool m_useSectorCol = true, m_minVisible = true, m_maxVisible = true;
};

// One trend channel: a signal with its value and pen.
class TChSettings : public TSignalSettings {
    Q_OBJECT
    Q_CLASSINFO("kind.Color", "TColor")
    Q_CLASSINFO("default.Visible", "True")
    Q_CLASSINFO("default.PenWidth", "1")
    Q_PROPERTY(float Value READ Value WRITE SetValue)
    Q_PROPERTY(int Digit READ Digit WRITE SetDigit)
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(bool Visible READ Visible WRITE setVisible)
    Q_PROPERTY(int PenWidth READ PenWidth WRITE setPenWidth)
public:
    using TSignalSettings::TSignalSettings;
    ~TChSettings() override;
    float Value() const { return m_value; }
    // The value pushed by the runtime (not clamped to the range).
    void SetValue(float x);
    int Digit() const { return m_digit; }
    void SetDigit(int d);
    TColor Color() const { return m_color; }
    void setColor(TColor v) { setField(m_color, v); }
    bool Visible() const { return m_visible; }
    void setVisible(bool v) { setField(m_visible, v); }
    int PenWidth() const { return m_penWidth; }
    void setPenWidth(int v) { setField(m_penWidth, v); }
    int DigitOffset() const { return m_digit - DigitalFrom(); }

signals:
    void OnValueChange(QObject* sender);

private:
    float m_value = 0;
    int m_digit = 0;
    TColor m_color = 0;
    bool m_visible = true;
    int m_penWidth = 1;
};

// Three coloured ranges on the 0..1000 per-mille scale.
class TSectorSettings : public TAbPersistent {
    Q_OBJECT
    Q_CLASSINFO("kind.Sector1Color", "TColor")
    Q_CLASSINFO("kind.Sector2Color", "TColor")
    Q_CLASSINFO("kind.Sector3Color", "TColor")
    Q_CLASSINFO("default.Sector1Color", "clYellow")
    Q_CLASSINFO("default.Sector1From", "0")
    Q_CLASSINFO("default.Sector1To", "333")
    Q_CLASSINFO("default.Sector2Color", "clGreen")
    Q_CLASSINFO("default.Sector2From", "334")
    Q_CLASSINFO("default.Sector2To", "666")
    Q_CLASSINFO("default.Sector3Color", "clRed")
    Q_CLASSINFO("default.Sector3From", "667")
    Q_CLASSINFO("default.Sector3To", "1000")
    Q_PROPERTY(TColor Sector1Color READ Sector1Color WRITE setSector1Color)
    Q_PROPERTY(int Sector1From READ Sector1From WRITE setSector1From)
    Q_PROPERTY(int Sector1To READ Sector1To WRITE setSector1To)
    Q_PROPERTY(TColor Sector2Color READ Sector2Color WRITE setSector2Color)
    Q_PROPERTY(int Sector2From READ Sector2From WRITE setSector2From)
    Q_PROPERTY(int Sector2To READ Sector2To WRITE setSector2To)
    Q_PROPERTY(TColor Sector3Color READ Sector3Color WRITE setSector3Color)
    Q_PROPERTY(int Sector3From READ Sector3From WRITE setSector3From)
    Q_PROPERTY(int Sector3To READ Sector3To WRITE setSector3To)
    Q_PROPERTY(int Offset READ Offset WRITE setOffset)
    Q_PROPERTY(int WidthOffset READ WidthOffset WRITE setWidthOffset)
public:
    using TAbPersistent::TAbPersistent;
    struct Sector { TColor color; int from; int to; };
    const Sector& sector(int n) const { return m_s[n - 1]; } // 1..3

    TColor Sector1Color() const { return m_s[0].color; }
    void setSector1Color(TColor v) { setField(m_s[0].color, v); }
    int Sector1From() const { return m_s[0].from; }
    void setSector1From(int v) { setField(m_s[0].from, v); }
    int Sector1To() const { return m_s[0].to; }
    void setSector1To(int v) { setField(m_s[0].to, v); }
    TColor Sector2Color() const { return m_s[1].color; }
    void setSector2Color(TColor v) { setField(m_s[1].color, v); }
    int Sector2From() const { return m_s[1].from; }
    void setSector2From(int v) { setField(m_s[1].from, v); }
    int Sector2To() const { return m_s[1].to; }
    void setSector2To(int v) { setField(m_s[1].to, v); }
    TColor Sector3Color() const { return m_s[2].color; }
    void setSector3Color(TColor v) { setField(m_s[2].color, v); }
    int Sector3From() const { return m_s[2].from; }
    void setSector3From(int v) { setField(m_s[2].from, v); }
    int Sector3To() const { return m_s[2].to; }
    void setSector3To(int v) { setField(m_s[2].to, v); }
    int Offset() const { return m_offset; }
    void setOffset(int v) { setField(m_offset, v); }
    int WidthOffset() const { return m_widthOffset; }
    void setWidthOffset(int v) { setField(m_widthOffset, v); }
    bool LogScale() const { return m_logScale; }
    void setLogScale(bool v) { m_logScale = v; }

    // The colour of the first sector holding the position (ends included).
    bool ColorAt(int position, TColor& color) const;
    bool AssignTo(TAbPersistent* dest) const override;

private:
    Sector m_s[3] = {{0x00FFFF, 0, 333}, {0x008000, 334, 666}, {0x0000FF, 667, 1000}};
    int m_offset = 0, m_widthOffset = 0;
    bool m_logScale = false;
};

// The value arithmetic of the analog instruments over a signal's settings.
// Every result is computed in double and converted saturating; what cannot
// be computed (a zero span, a log range from 0) leaves the previous result.
namespace instruments {

struct LogFactors {
    double digitsPerDecade = 0;
    double offset = 0;
};

// Log factors of the range; false (factors untouched) when the range has no
// positive ends. Equal ends give DigitalSpan digits per decade.
bool computeLogFactors(const TSignalSettings& s, LogFactors& f);
// The digit of a value; false (digit untouched) when there is none.
bool digitOfValue(const TSignalSettings& s, bool log, const LogFactors& f, double value, int& digit);
// The value of a digit; false when there is none.
bool valueOfDigit(const TSignalSettings& s, bool log, const LogFactors& f, int digit, double& value);
// The per-mille position of a digit (unclamped); false on an empty digit range.
bool positionOfDigit(const TSignalSettings& s, int digit, int& position);

} // namespace instruments
