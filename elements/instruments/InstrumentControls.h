#pragma once
#include <limits>
#include "FlashTimer.h"
#include "InstrumentPainters.h"
#include "InstrumentSettings.h"

#include <TControl.h>

#include <QPointer>
#include <QPolygon>
#include <QRegion>

// The five bases of the instrument widgets. The widgets add painting and
// publish what they need; the value model, the update lock and the common
// behaviour live here.

// A windowless instrument with an update lock.
class TAbGraphicControl : public TControl {
    Q_OBJECT
public:
    explicit TAbGraphicControl(QObject* owner = nullptr);
    int UpdateCount() const { return m_updateCount; }
    void BeginUpdate() { ++m_updateCount; }
    void EndUpdate();
    // Marks a cached background stale and repaints.
    virtual void Invalidate();
    bool BackgroundDirty = true;
    // Runs ParamChange unless the update lock is held.
    virtual void Change();
    virtual void ParamChange() {}

private:
    int m_updateCount = 0;
};

// A windowed instrument with an update lock.
class TAbCustomControl : public TControl {
    Q_OBJECT
public:
    explicit TAbCustomControl(QObject* owner = nullptr);
    int UpdateCount() const { return m_updateCount; }
    void BeginUpdate() { ++m_updateCount; }
    void EndUpdate();
    virtual void SettingsChanged() {}
    // Runs SettingsChanged unless the update lock is held.
    virtual void Change();

private:
    int m_updateCount = 0;
};

// The display-only analog instrument: value, scaling, log scale, limits,
// sectors, overflow, minimum and maximum, hint.
class TAbAnalogGControl : public TAbGraphicControl, public instruments::IFlashTarget {
    Q_OBJECT
    Q_CLASSINFO("default.HintOptions", "[hoAutoHint, hoValue, hoName1, hoName2, hoMin, hoMax, hoMinMaxDate, hoMinMaxTime]")
    Q_PROPERTY(int Digit READ Digit WRITE SetDigit)
    Q_PROPERTY(THintOptions HintOptions READ HintOptions WRITE SetHintOptions)
    Q_PROPERTY(TSectorSettings* SectorSettings READ SectorSettings)
    Q_PROPERTY(TSignalSettings* SignalSettings READ SignalSettings)
    Q_PROPERTY(TMinMax* MinMax READ MinMax)
    Q_PROPERTY(float Value READ Value WRITE SetValue)
    Q_PROPERTY(float LimitUpper READ LimitUpper WRITE SetLimitUpper)
    Q_PROPERTY(float LimitLower READ LimitLower WRITE SetLimitLower)
public:
    enum THintOption {
        hoAutoHint = 1, hoValue = 2, hoName1 = 4, hoName2 = 8, hoMin = 16, hoMax = 32, hoMinMaxDate = 64,
        hoMinMaxTime = 128
    };
    Q_DECLARE_FLAGS(THintOptions, THintOption)
    Q_FLAG(THintOptions)

    explicit TAbAnalogGControl(QObject* owner = nullptr);
    ~TAbAnalogGControl() override;

    int Digit() const { return m_digit; }
    void SetDigit(int d);
    THintOptions HintOptions() const { return m_hintOptions; }
    void SetHintOptions(THintOptions v);
    TSectorSettings* SectorSettings() const { return m_sectors; }
    TSignalSettings* SignalSettings() const { return m_signal; }
    TMinMax* MinMax() const { return m_minMax; }
    float Value() const { return m_value; }
    // The value pushed by the runtime. A value a 32-bit real cannot hold
    // shows the bad-value look; on a log scale 0 and below are ignored.
    void SetValue(float x);
    float LimitUpper() const { return m_limitUpper; }
    void SetLimitUpper(float x);
    float LimitLower() const { return m_limitLower; }
    void SetLimitLower(float x); // 0 is kept as 0.0001
    bool LogScale() const { return m_logScale; }
    void SetLogScale(bool on);
    TFont* Font() const { return m_font; }

    void Loaded() override;
    void ParamChange() override;
    virtual void ValueChange();
    virtual void OverflowChange(int position) { (void)position; }
    virtual void LimitChange() {}
    virtual void MinMaxChange();
    virtual void LogScaleChange() { Change(); }
    void FlashMessage(quint32 tickCounter, qint32 lParam) override { (void)tickCounter; (void)lParam; }

    // The state text of a missing or bad value ("???", "??"), empty for a value.
    QString valueState() const;

    double LogDigitsPerDecade = 0, LogOffset = 0;
    QString ValueText, DigitText;
    bool OverflowHigh = false, OverflowLow = false;
    bool LimitUpperHit = true, LimitLowerHit = true; // the first check notifies
    int LimitUpperPosition = 900, LimitLowerPosition = 100;
    int Position = 500;
    TColor FlashColorOff = 0x00FFFF, FlashColorOn = 0x0000FF;
    int MaxPosition = 0, MinPosition = 0;
    bool SectorActive1 = false, SectorActive2 = false, SectorActive3 = false;
    TColor SectorColor = 0;

signals:
    void OnMinMaxChange(QObject* sender);
    void OnLimit(QObject* sender, bool lower, bool upper);
    void OnOverflow(QObject* sender, int position);
    void OnSettingsChange(QObject* sender);
    void OnSectorChange(QObject* sender, bool sector1, bool sector2, bool sector3, bool enter);
    void OnValueChange(QObject* sender);

protected:
    void digitFromValue();
    void updateHint();
    // Where a new reading alone (its text and position) shows, as the last
    // whole paint laid the control out; empty: anywhere.
    virtual QRegion readingRegion() const { return {}; }
    // What the picture shows of a reading, as the last whole paint laid the
    // control out: where the pointer or the lowest or highest value's marker
    // for a position is drawn, and whether the value's text shows. Readings
    // that show the same are not painted again. By default every position
    // is a place of its own.
    virtual QPolygon pointerPlace(int position) const { return QPolygon({QPoint(position, 0)}); }
    virtual QPolygon markerPlace(int position, bool maximum) const
    {
        return QPolygon({QPoint(position, maximum ? 1 : 0)});
    }
    virtual bool showsValueText() const { return true; }

private:
    int m_digit = 500;
    THintOptions m_hintOptions = THintOptions(0xFF);
    // The date and time texts of the lowest and highest values in the hint,
    // kept until their moment changes: a reading mostly leaves them as they are.
    struct HintStamp {
        double days = std::numeric_limits<double>::quiet_NaN();
        THintOptions options;
        QString text;
    };
    HintStamp m_hintStamps[2];
    TSectorSettings* m_sectors;
    TSignalSettings* m_signal;
    TMinMax* m_minMax;
    float m_value = 50.0f;
    float m_limitUpper = 90.0f, m_limitLower = 10.0f;
    bool m_logScale = false;
    TFont* m_font;
    bool m_wired = false;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbAnalogGControl::THintOptions)

// The operable analog instrument (dials, sliders): keys, wheel and mouse
// change its value, which it may mirror into a display instrument.
class TAbAnalogCControl : public TAbCustomControl {
    Q_OBJECT
    Q_CLASSINFO("kind.CursorSlide", "TCursor")
    Q_CLASSINFO("kind.ColorFocus", "TColor")
    Q_CLASSINFO("kind.ColorNonFocus", "TColor")
    Q_CLASSINFO("kind.ValueIndicator", "TComponent")
    Q_CLASSINFO("default.ChangeLarge", "10")
    Q_CLASSINFO("default.ChangeSmall", "1")
    Q_CLASSINFO("default.Digit", "100")
    Q_CLASSINFO("default.CursorSlide", "5")
    Q_CLASSINFO("default.EnableKeyboard", "True")
    Q_CLASSINFO("default.ColorFocus", "clLime")
    Q_CLASSINFO("default.ColorNonFocus", "clGreen")
    Q_CLASSINFO("default.ParentFont", "False")
    Q_CLASSINFO("default.TabStop", "True")
    Q_PROPERTY(int ChangeLarge READ ChangeLarge WRITE SetChangeLarge)
    Q_PROPERTY(int ChangeSmall READ ChangeSmall WRITE SetChangeSmall)
    // Derived from Value when the control is read: the text keeps the value only.
    Q_PROPERTY(int Digit READ Digit WRITE SetDigit STORED false)
    Q_PROPERTY(float Value READ Value WRITE SetValue)
    Q_PROPERTY(TSignalSettings* SignalSettings READ SignalSettings)
    Q_PROPERTY(TCursor CursorSlide READ CursorSlide WRITE SetCursorSlide)
    Q_PROPERTY(bool EnableKeyboard READ EnableKeyboard WRITE setEnableKeyboard)
    Q_PROPERTY(TColor ColorFocus READ ColorFocus WRITE SetColorFocus)
    Q_PROPERTY(TColor ColorNonFocus READ ColorNonFocus WRITE SetColorNonFocus)
    Q_PROPERTY(QString ValueIndicator READ ValueIndicatorName WRITE setValueIndicatorName)
    Q_PROPERTY(bool ParentFont READ ParentFont WRITE setParentFont)
    Q_PROPERTY(bool TabStop READ TabStop WRITE setTabStop)
public:
    explicit TAbAnalogCControl(QObject* owner = nullptr);

    int ChangeLarge() const { return m_changeLarge; }
    void SetChangeLarge(int v) { m_changeLarge = v; }
    int ChangeSmall() const { return m_changeSmall; }
    void SetChangeSmall(int v) { m_changeSmall = v; }
    int Digit() const { return m_digit; }
    void SetDigit(int d);
    float Value() const { return m_value; }
    void SetValue(float x);
    TSignalSettings* SignalSettings() const { return m_signal; }
    TCursor CursorSlide() const { return m_cursorSlide; }
    void SetCursorSlide(TCursor v) { m_cursorSlide = v; }
    bool EnableKeyboard() const { return m_enableKeyboard; }
    void setEnableKeyboard(bool v) { m_enableKeyboard = v; }
    TColor ColorFocus() const { return m_colorFocus; }
    void SetColorFocus(TColor v);
    TColor ColorNonFocus() const { return m_colorNonFocus; }
    void SetColorNonFocus(TColor v);
    bool ParentFont() const { return m_parentFont; }
    void setParentFont(bool v) { m_parentFont = v; }
    bool TabStop() const { return m_tabStop; }
    void setTabStop(bool v);
    TFont* Font() const { return m_font; }

    // The display instrument that mirrors this control's value (a placed
    // control of the same scheme). In the component text it is that
    // control's name; a name read with the scheme is looked up among the
    // controls beside this one when first needed.
    TAbAnalogGControl* ValueIndicator();
    void SetValueIndicator(TAbAnalogGControl* indicator);
    QString ValueIndicatorName() const;
    void setValueIndicatorName(const QString& name);

    void Loaded() override;
    void SettingsChanged() override;
    virtual void MouseSlide(Qt::KeyboardModifiers shift, int x, int y, QPoint& lastPoint);
    virtual void DrawValue();
    // Moves the digit up by `up` (when above 0) or down by `down`, within the range.
    void Step(int up, int down);
    QString valueState() const;

    QString ValueText, DigitText;
    bool Sliding = false;
    bool UserChanged = false;
    QPoint LastPoint;
    instruments::TRect ActiveRect;
    bool RoundActiveArea = false;
    TCursor NormalCursor = 0;

signals:
    void OnValueChange(QObject* sender);
    void OnValueChanged(QObject* sender);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    bool inActiveArea(const QPoint& p) const;
    void valueChanged();
    void applyValue(float x, bool always);
    void applyDigit(int d);
    int m_changeLarge = 10, m_changeSmall = 1;
    int m_digit = 100;
    float m_value = 10.0f;
    TSignalSettings* m_signal;
    TCursor m_cursorSlide = 5;
    bool m_enableKeyboard = true;
    TColor m_colorFocus = 0x00FF00, m_colorNonFocus = 0x008000;
    bool m_parentFont = false, m_tabStop = true;
    TFont* m_font;
    QPointer<TAbAnalogGControl> m_indicator;
    QString m_indicatorName; // read with the scheme, not yet looked up
    bool m_creationLock = true;
    bool m_wired = false;
    int m_wheelRest = 0;
};

// The binary instrument (LEDs, buttons, switches): a checked state backed by
// a bit of a status word, modes, groups and blinking.
class TAbBinGControl : public TControl, public instruments::IFlashTarget {
    Q_OBJECT
public:
    enum TFlashFreq { ff8Hz, ff4Hz, ff2Hz, ff1Hz, ff05Hz };
    Q_ENUM(TFlashFreq)
    enum TMode { mButton, mSwitch, mIndicator, mRadioButton };
    Q_ENUM(TMode)

    explicit TAbBinGControl(QObject* owner = nullptr);
    ~TAbBinGControl() override;

    bool Checked() const { return m_checked; }
    void SetChecked(bool c);
    TFlashFreq Frequency() const { return m_frequency; }
    void SetFrequency(TFlashFreq f);
    bool Flashing() const { return m_flashing; }
    void SetFlashing(bool f);
    int StatusInt() const { return m_statusInt; }
    void SetStatusInt(int n);
    int StatusBit() const { return m_statusBit; }
    void SetStatusBit(int b);
    int GroupIndex() const { return m_groupIndex; }
    void SetGroupIndex(int g);
    TMode Mode() const { return m_mode; }
    void SetMode(TMode m);

    bool MouseIsDown = false;
    int LowestSetBit = 32;
    static bool GroupUpdating;

    virtual void TextChanged() {}
    virtual void StatusChanged() {}
    virtual void GroupIndexChanged() {}
    virtual void StatusIntChanged() {}
    virtual void Flash(bool on) { (void)on; }
    void FlashMessage(quint32 tickCounter, qint32 lParam) override;

signals:
    void OnStatusChanged(QObject* sender);
    void OnStatusIntChanged(QObject* sender);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void startBlinking();
    void stopBlinking();
    QList<TAbBinGControl*> groupMembers(int group) const;
    bool m_checked = false;
    TFlashFreq m_frequency = ff1Hz;
    bool m_flashing = false;
    int m_statusInt = 0;
    int m_statusBit = 0;
    int m_groupIndex = 0;
    TMode m_mode = mIndicator;
};
