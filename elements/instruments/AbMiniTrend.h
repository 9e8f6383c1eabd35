#pragma once
#include "InstrumentControls.h"

#include <ElementBinding.h>

#include <QDateTime>
#include <QImage>
#include <functional>

// A small two-channel strip chart without a record buffer: every tick of the
// instruments' timer moves the picture left by one step and draws the two
// current values at the right edge, so the picture is the only memory of the
// past. Channel 1 follows the variable `NamePerem`, channel 2 `NamePerem2`.
class TAbMiniTrend : public TAbGraphicControl, public instruments::IFlashTarget, public elements::IValueTarget {
    Q_OBJECT
    Q_CLASSINFO("kind.BkColor", "TColor")
    Q_CLASSINFO("kind.GridColor", "TColor")
    Q_CLASSINFO("kind.TimeLineColor", "TColor")
    Q_CLASSINFO("kind.SignalColorCh1", "TColor")
    Q_CLASSINFO("kind.SignalColorCh2", "TColor")
    Q_CLASSINFO("default.DigitCh1", "300")
    Q_CLASSINFO("default.DigitCh2", "700")
    Q_CLASSINFO("default.TimeScale", "5")
    Q_CLASSINFO("default.BkColor", "clBlack")
    Q_CLASSINFO("default.GridColor", "clBtnShadow")
    Q_CLASSINFO("default.TimeLineColor", "clFuchsia")
    Q_CLASSINFO("default.SignalColorCh1", "clLime")
    Q_CLASSINFO("default.SignalColorCh2", "clYellow")
    Q_CLASSINFO("default.Flow", "True")
    Q_CLASSINFO("default.ParentFont", "True")
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE setNamePerem)
    Q_PROPERTY(QString NamePerem2 READ NamePerem2 WRITE setNamePerem2)
    Q_PROPERTY(float ValueCh1 READ ValueCh1 WRITE SetValueCh1)
    Q_PROPERTY(float ValueCh2 READ ValueCh2 WRITE SetValueCh2)
    Q_PROPERTY(int DigitCh1 READ DigitCh1 WRITE SetDigitCh1)
    Q_PROPERTY(int DigitCh2 READ DigitCh2 WRITE SetDigitCh2)
    Q_PROPERTY(TSignalSettings* SignalSettingsCh1 READ SignalSettingsCh1)
    Q_PROPERTY(TSignalSettings* SignalSettingsCh2 READ SignalSettingsCh2)
    Q_PROPERTY(int TimeScale READ TimeScale WRITE SetTimeScale)
    Q_PROPERTY(TMiniTrendOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(TColor BkColor READ BkColor WRITE SetBkColor)
    Q_PROPERTY(TColor GridColor READ GridColor WRITE SetGridColor)
    Q_PROPERTY(TColor TimeLineColor READ TimeLineColor WRITE SetTimeLineColor)
    Q_PROPERTY(TColor SignalColorCh1 READ SignalColorCh1 WRITE SetSignalColorCh1)
    Q_PROPERTY(TColor SignalColorCh2 READ SignalColorCh2 WRITE SetSignalColorCh2)
    Q_PROPERTY(bool Flow READ Flow WRITE SetFlow)
    Q_PROPERTY(TFont* CaptionFont READ CaptionFont)
    Q_PROPERTY(TAbSBevel* BevelInner READ BevelInner)
    Q_PROPERTY(TAbSBevel* BevelOuter READ BevelOuter)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(bool ParentFont READ ParentFont WRITE setParentFont)
public:
    enum TMiniTrendOption {
        opBevelInner = 0x1, opBevelOuter = 0x2, opCaption = 0x4, opScaleCh1 = 0x8, opScaleCh2 = 0x10,
        opSignDescCh1 = 0x20, opSignDescCh2 = 0x40, opGrid = 0x80, opTimeLine = 0x100
    };
    Q_DECLARE_FLAGS(TMiniTrendOptions, TMiniTrendOption)
    Q_FLAG(TMiniTrendOptions)

    static constexpr int kMinSide = 150;

    explicit TAbMiniTrend(QObject* owner = nullptr);
    ~TAbMiniTrend() override;

    QString NamePerem() const { return m_name1; }
    void setNamePerem(const QString& v) { m_name1 = v; }
    QString NamePerem2() const { return m_name2; }
    void setNamePerem2(const QString& v) { m_name2 = v; }
    float ValueCh1() const { return m_ch[0].value; }
    void SetValueCh1(float v) { setChannelValue(0, v); }
    float ValueCh2() const { return m_ch[1].value; }
    void SetValueCh2(float v) { setChannelValue(1, v); }
    int DigitCh1() const { return m_ch[0].digit; }
    void SetDigitCh1(int d) { setChannelDigit(0, d); }
    int DigitCh2() const { return m_ch[1].digit; }
    void SetDigitCh2(int d) { setChannelDigit(1, d); }
    TSignalSettings* SignalSettingsCh1() const { return m_ch[0].settings; }
    TSignalSettings* SignalSettingsCh2() const { return m_ch[1].settings; }
    int TimeScale() const { return m_timeScale; }
    void SetTimeScale(int minutes); // 0 and below ignored
    TMiniTrendOptions Options() const { return m_options; }
    void SetOptions(TMiniTrendOptions v);
    TColor BkColor() const { return m_bkColor; }
    void SetBkColor(TColor v);
    TColor GridColor() const { return m_gridColor; }
    void SetGridColor(TColor v);
    TColor TimeLineColor() const { return m_timeLineColor; }
    void SetTimeLineColor(TColor v);
    TColor SignalColorCh1() const { return m_ch[0].color; }
    void SetSignalColorCh1(TColor v) { setSignalColor(0, v); }
    TColor SignalColorCh2() const { return m_ch[1].color; }
    void SetSignalColorCh2(TColor v) { setSignalColor(1, v); }
    bool Flow() const { return m_flow; }
    void SetFlow(bool on);
    TFont* CaptionFont() const { return m_captionFont; }
    TAbSBevel* BevelInner() const { return m_bevelInner; }
    TAbSBevel* BevelOuter() const { return m_bevelOuter; }
    QString Caption() const { return m_caption; }
    void SetCaption(const QString& v);
    TFont* Font() const { return m_font; }
    bool ParentFont() const { return m_parentFont; }
    void setParentFont(bool v) { m_parentFont = v; }
    bool isPropertyStored(const char* name) const override;

    // The variable's value text: a number goes to its channel (a text that is
    // no number as 0); no value ("???") or a bad one ("??") leaves the
    // channel out of the picture until a number comes again.
    void applyVariableValue(const QString& name, const QString& value) override;
    bool ChannelValid(int channel) const { return m_ch[channel - 1].valid; } // 1..2
    // Run mode ended: nothing is measured now, so neither channel draws a
    // line until a value comes again (the steps due are drawn first).
    void EndReadings();

    // Clears the picture and derives step, grid spacing and tick interval
    // from the time scale and the chart's width.
    void ResetChart();
    void SetInterval(int ms);
    // One step of the chart; `lateMs`: how long after it fell due.
    void ScrollTick(int lateMs = 0);
    void FlashMessage(quint32 tickCounter, qint32 lParam) override;
    void Loaded() override;
    void ParamChange() override;

    int Step() const { return m_step; }
    int GridSpacing() const { return m_gridSpacing; }
    int Interval() const { return m_interval; }
    QString DivisionText() const { return m_divisionText; }
    const QImage& Chart() const { return m_chart; }
    QPoint ChartPos() const { return m_chartPos; }
    // The wall clock of the time texts (tests set their own).
    std::function<QDateTime()> Clock;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    class ChartSurface;
    struct Channel {
        TSignalSettings* settings = nullptr;
        float value = 0;
        int digit = 0;
        TColor color = 0;
        int y = 0, prevY = 0;
        // Whether the channel has a value to draw: none until one arrives
        // (a variable's number, or a value set outside the file's reading),
        // so the seconds before anything was measured stay empty.
        bool valid = false, drawn = false;
    };
    void setChannelValue(int i, float v);
    void setChannelDigit(int i, int d);
    void setSignalColor(int i, TColor v);
    void resetWhenUnlocked(bool change);
    int channelRow(const Channel& c, int height) const;
    // The legend's colour square.
    void swatch(QPainter& p, const instruments::TRect& r, TColor color) const;
    QString timeText(int lateMs = 0) const;
    // Steps due are drawn before a value changes, with the values they were due with.
    void stepsDueFirst();
    QDateTime now() const { return Clock ? Clock() : QDateTime::currentDateTime(); }

    QString m_name1, m_name2;
    Channel m_ch[2];
    int m_timeScale = 5;
    TMiniTrendOptions m_options;
    TColor m_bkColor = 0, m_gridColor = TColor(0xFF000010), m_timeLineColor = 0xFF00FF;
    bool m_flow = true;
    TFont* m_captionFont;
    TAbSBevel* m_bevelInner;
    TAbSBevel* m_bevelOuter;
    QString m_caption;
    bool m_captionFollowsName = true;
    TFont* m_font;
    bool m_parentFont = true;

    int m_step = 1;
    int m_gridSpacing = 100;
    int m_interval = 0;
    int m_sinceGridLine = 0;
    int m_sinceTimeText = 5;
    int m_gridRows[9] = {};
    QString m_divisionText;
    QImage m_chart;
    ChartSurface* m_surface = nullptr; // the chart on screen
    QPoint m_chartPos;
    bool m_notPainted = true;
    bool m_resubscribe = false;
    bool m_inPaint = false;
    bool m_creationLock = true;
    bool m_wired = false;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbMiniTrend::TMiniTrendOptions)
