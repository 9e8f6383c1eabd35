#pragma once
#include "DisplayControl.h"

#include <QPolygon>

// The value as a filled bar: vertical and horizontal bars with value box,
// captions, overflow arrows and minimum/maximum markers, and the bare bar in
// a frame.

// What the vertical and horizontal bar share: the bar settings, the overflow
// arrows and their blinking, the markers.
class TAbBarBase : public TAbCaptionedDisplay {
    Q_OBJECT
public:
    // The option members of both bars, in their order.
    enum TBarOption {
        opBevelInner = 1, opBevelOuter = 2, opValue = 4, opName1 = 8, opName2 = 16, opOverflow = 32, opUnit = 64
    };
    Q_DECLARE_FLAGS(TBarOptions, TBarOption)

    TAbBarBase(QObject* owner, bool vertical);

    TBarSettings* BarSettings() const { return m_bar; }
    TBarOptions options() const { return m_options; }
    void setOptions(TBarOptions v);

    void ParamChange() override;
    void OverflowChange(int position) override;
    void FlashMessage(quint32 tickCounter, qint32 lParam) override;

    // Laid out by the last paint: the two arrows (up or left first), the
    // marker strip, and the colours the arrows are drawn in.
    QPolygon ArrowLow, ArrowHigh;
    instruments::TRect MarkerStrip;
    TColor ArrowLowColor = TColor(0xFF00000F), ArrowHighColor = TColor(0xFF00000F);

protected:
    bool has(int o) const { return (int(m_options) & o) != 0; }
    bool markersShown() const { return MinMax()->MinVisible() || MinMax()->MaxVisible(); }
    int markerSize() const; // M
    int barFrame() const { return m_bar->Bevel()->TotalWidth(); } // TB
    void drawArrows(QPainter& p) const;

private:
    TBarSettings* m_bar;
    bool m_vertical;
    TBarOptions m_options = TBarOptions(opValue | opName1 | opName2 | opOverflow | opUnit);
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbBarBase::TBarOptions)

class TAbVBar : public TAbBarBase {
    Q_OBJECT
    Q_CLASSINFO("default.LogScale", "False")
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(bool LogScale READ LogScale WRITE SetLogScale)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(TFont* FontValue READ FontValue WRITE SetFontValue)
    Q_PROPERTY(TBarSettings* BarSettings READ BarSettings)
    Q_PROPERTY(TAbSBevel* BevelInner READ BevelInner)
    Q_PROPERTY(TAbSBevel* BevelOuter READ BevelOuter)
    Q_PROPERTY(TAbSBevel* BevelValue READ BevelValue)
    Q_PROPERTY(TVBarOptions Options READ Options WRITE SetOptions)
public:
    enum TVBarOption {
        opBevelInner = 1, opBevelOuter = 2, opValue = 4, opName1 = 8, opName2 = 16, opOverflow = 32, opUnit = 64
    };
    Q_DECLARE_FLAGS(TVBarOptions, TVBarOption)
    Q_FLAG(TVBarOptions)

    explicit TAbVBar(QObject* owner = nullptr);
    TVBarOptions Options() const { return TVBarOptions(int(options())); }
    void SetOptions(TVBarOptions v) { setOptions(TBarOptions(int(v))); }
    QSize MinimumSize() override;

protected:
    void paintEvent(QPaintEvent* e) override;
};

class TAbHBar : public TAbBarBase {
    Q_OBJECT
    Q_CLASSINFO("default.LogScale", "False")
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(bool LogScale READ LogScale WRITE SetLogScale)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(TFont* FontValue READ FontValue WRITE SetFontValue)
    Q_PROPERTY(TBarSettings* BarSettings READ BarSettings)
    Q_PROPERTY(TAbSBevel* BevelInner READ BevelInner)
    Q_PROPERTY(TAbSBevel* BevelOuter READ BevelOuter)
    Q_PROPERTY(TAbSBevel* BevelValue READ BevelValue)
    Q_PROPERTY(THBarOptions Options READ Options WRITE SetOptions)
public:
    enum THBarOption {
        opBevelInner = 1, opBevelOuter = 2, opValue = 4, opName1 = 8, opName2 = 16, opOverflow = 32, opUnit = 64
    };
    Q_DECLARE_FLAGS(THBarOptions, THBarOption)
    Q_FLAG(THBarOptions)

    explicit TAbHBar(QObject* owner = nullptr);
    THBarOptions Options() const { return THBarOptions(int(options())); }
    void SetOptions(THBarOptions v) { setOptions(TBarOptions(int(v))); }
    QSize MinimumSize() override;

protected:
    void paintEvent(QPaintEvent* e) override;
};

// The bare bar in a frame: no value box, captions, arrows or markers.
class TAbBar : public TAbDisplayControl {
    Q_OBJECT
    Q_CLASSINFO("default.LogScale", "False")
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
    Q_PROPERTY(bool LogScale READ LogScale WRITE SetLogScale)
    Q_PROPERTY(TBarSettings* BarSettings READ BarSettings)
    Q_PROPERTY(TAbSBevel* BevelOuter READ BevelOuter)
public:
    explicit TAbBar(QObject* owner = nullptr);
    TBarSettings* BarSettings() const { return m_bar; }
    TAbSBevel* BevelOuter() const { return m_bevelOuter; }
    void ParamChange() override;
    QSize MinimumSize() override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    TBarSettings* m_bar;
    TAbSBevel* m_bevelOuter;
};
