#pragma once
#include "DisplayControl.h"

#include <QPainterPath>

// The vessel of a tank: its outline, colours and pen. Style and crater width
// report through OnChange (the outline changes), the colours and the pen
// through OnChange2 (only the drawing changes).
class TTankSettings : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_CLASSINFO("kind.BkColor", "TColor")
    Q_CLASSINFO("kind.Color", "TColor")
    Q_CLASSINFO("kind.PenColor", "TColor")
    Q_PROPERTY(TTankStyle Style READ Style WRITE setStyle)
    Q_PROPERTY(int CraterWidth READ CraterWidth WRITE setCraterWidth)
    Q_PROPERTY(TColor BkColor READ BkColor WRITE setBkColor)
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(int PenWidth READ PenWidth WRITE setPenWidth)
    Q_PROPERTY(TColor PenColor READ PenColor WRITE setPenColor)
public:
    enum TTankStyle { tsHorizontal, tsVertical, tsEllipse, tsRoundRect, tsCrater, tsRectangle };
    Q_ENUM(TTankStyle)

    using QObject::QObject;
    TTankStyle Style() const { return m_style; }
    void setStyle(TTankStyle v);
    int CraterWidth() const { return m_craterWidth; }
    void setCraterWidth(int v); // 1..50; another width is ignored, the change still reported
    TColor BkColor() const { return m_bkColor; }
    void setBkColor(TColor v);
    TColor Color() const { return m_color; }
    void setColor(TColor v);
    int PenWidth() const { return m_penWidth; }
    void setPenWidth(int v); // 0..10; another width is ignored, the change still reported
    TColor PenColor() const { return m_penColor; }
    void setPenColor(TColor v);

signals:
    void OnChange(QObject* sender);
    void OnChange2(QObject* sender);

private:
    TTankStyle m_style = tsVertical;
    int m_craterWidth = 20;
    TColor m_bkColor = TColor(0xFF000010), m_color = 0x00FF00;
    int m_penWidth = 2;
    TColor m_penColor = 0;
};

// The value as the fill level of a vessel, with a band of a second colour at
// the bottom of the liquid and a value box floating in it. Nothing is painted
// outside the vessel's outline.
class TAbTank : public TAbDisplayControl {
    Q_OBJECT
    Q_CLASSINFO("default.LogScale", "False")
    Q_CLASSINFO("kind.PPHColor", "TColor")
    Q_CLASSINFO("kind.FontUnitCol", "TColor")
    Q_PROPERTY(bool LogScale READ LogScale WRITE SetLogScale)
    Q_PROPERTY(float PPH READ PPH WRITE SetPPH)
    Q_PROPERTY(TColor PPHColor READ PPHColor WRITE SetPPHColor)
    Q_PROPERTY(TAbSBevel* BevelValue READ BevelValue)
    Q_PROPERTY(TTankSettings* TankSettings READ TankSettings)
    Q_PROPERTY(TTankOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(TColor FontUnitCol READ FontUnitCol WRITE SetFontUnitCol)
    Q_PROPERTY(int VIndOffsX READ VIndOffsX WRITE SetVIndOffsX)
    Q_PROPERTY(int VIndOffsY READ VIndOffsY WRITE SetVIndOffsY)
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
    Q_PROPERTY(TFont* Font READ Font)
public:
    enum TTankOption { opUseSectorColors = 1, opValue = 2, opUnit = 4 };
    Q_DECLARE_FLAGS(TTankOptions, TTankOption)
    Q_FLAG(TTankOptions)

    explicit TAbTank(QObject* owner = nullptr);

    float PPH() const { return m_pph; }
    void SetPPH(float x); // 0..100; other shares are ignored
    TColor PPHColor() const { return m_pphColor; }
    void SetPPHColor(TColor v);
    TAbSBevel* BevelValue() const { return m_bevelValue; }
    TTankSettings* TankSettings() const { return m_tank; }
    TTankOptions Options() const { return m_options; }
    void SetOptions(TTankOptions v);
    TColor FontUnitCol() const { return m_fontUnitCol; }
    void SetFontUnitCol(TColor v);
    int VIndOffsX() const { return m_offX; }
    void SetVIndOffsX(int v);
    int VIndOffsY() const { return m_offY; }
    void SetVIndOffsY(int v);

    void Loaded() override;

    // The vessel's outline in control coordinates.
    QPainterPath Outline() const;
    // Laid out by the last paint.
    int LevelTop = 0, BandTop = 0;
    instruments::TRect ValueRect;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool has(TTankOption o) const { return m_options.testFlag(o); }
    float m_pph = 0;
    TColor m_pphColor = 0xFFFF00;
    TAbSBevel* m_bevelValue;
    TTankSettings* m_tank;
    TTankOptions m_options = TTankOptions(opValue | opUnit);
    TColor m_fontUnitCol = 0xFFFFFF;
    int m_offX = 0, m_offY = 0;
    bool m_tankWired = false;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbTank::TTankOptions)
