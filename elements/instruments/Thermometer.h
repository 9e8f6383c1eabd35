#pragma once
#include "DisplayControl.h"

// The column of a thermometer between two vertical scales, with markers of
// the lowest and highest value, a value box and captions.
class TAbThermometer : public TAbCaptionedDisplay {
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
    Q_PROPERTY(TThMetOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(TScaleSettings* ScaleSettings READ ScaleSettings)
    Q_PROPERTY(int ScaleSpacing READ ScaleSpacing WRITE SetScaleSpacing)
public:
    enum TThMetOption { opBevelInner = 1, opBevelOuter = 2, opValue = 4, opName1 = 8, opName2 = 16, opUnit = 32 };
    Q_DECLARE_FLAGS(TThMetOptions, TThMetOption)
    Q_FLAG(TThMetOptions)

    explicit TAbThermometer(QObject* owner = nullptr);

    TBarSettings* BarSettings() const { return m_bar; }
    TScaleSettings* ScaleSettings() const { return m_scale; }
    TThMetOptions Options() const { return m_options; }
    void SetOptions(TThMetOptions v);
    int ScaleSpacing() const { return m_scaleSpacing; }
    void SetScaleSpacing(int v);

    void ParamChange() override;
    void LogScaleChange() override;
    QSize MinimumSize() override;

    // Laid out by the last paint: the area of scales, column and markers.
    instruments::TRect ScaleArea;
    bool TooSmall = false;

protected:
    void paintEvent(QPaintEvent* e) override;
    QRegion readingRegion() const override;
    QPolygon markerPlace(int position, bool maximum) const override;

private:
    bool has(TThMetOption o) const { return m_options.testFlag(o); }
    void keepReadingRegion();
    static int markerRow(const instruments::TRect& column, int position);
    TBarSettings* m_bar;
    TScaleSettings* m_scale;
    TThMetOptions m_options = TThMetOptions(opValue | opName1 | opName2 | opUnit);
    int m_scaleSpacing = 2;
    // The value box and the column as the last whole paint placed them, at
    // the size it was painted: a new reading repaints only these.
    QRegion m_reading;
    QSize m_readingSize;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbThermometer::TThMetOptions)
