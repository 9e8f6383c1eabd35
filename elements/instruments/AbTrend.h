/*
 * Declares the trend recorder and the small persistent objects it exposes as properties: two
 * percentage limits, a record-buffer summary, a cursor read-out and the layout of one record.
 * TAbTrend creates all of them in its constructor with itself as owner, refreshes TRecInfo after
 * each buffer change and TVAtCursor on each cursor move. Channels are numbered 1 to 8 in the
 * property API and 0 to 7 in the arrays, which hold kChannels entries; bit n-1 of a valid mask
 * belongs to channel n.
 */
#pragma once
#include "InstrumentControls.h"

#include <ElementBinding.h>

#include <QDateTime>
#include <QImage>
#include <deque>
#include <functional>

// A limit of the trend chart as a percentage of the value height (0 the zero
// line, 100 the top), drawn as a band or a line.
class TTrendLimit : public TAbPersistent {
    Q_OBJECT
    Q_CLASSINFO("kind.Color", "TColor")
    Q_PROPERTY(float Value READ Value WRITE setValue)
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(bool Filled READ Filled WRITE setFilled)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)
public:
    using TAbPersistent::TAbPersistent;
    float Value() const { return m_value; }
    void setValue(float v);
    TColor Color() const { return m_color; }
    void setColor(TColor v) { setField(m_color, v); }
    bool Filled() const { return m_filled; }
    void setFilled(bool v) { setField(m_filled, v); }
    bool Enabled() const { return m_enabled; }
    void setEnabled(bool v) { setField(m_enabled, v); }
    float PixelsPerPercent = 0; // set by the chart layout

signals:
    // Emitted by setValue only after a real, finite change.
    void OnValueChange(QObject* sender);

private:
    // A percentage of the value height, kept finite by setValue.
    float m_value = 0;
    TColor m_color = 0x000080;
    bool m_filled = true, m_enabled = true;
};

// What the record buffer holds and shows.
class TRecInfo : public TAbPersistent {
    Q_OBJECT
    Q_PROPERTY(int FirstDisplayedRec READ FirstDisplayedRec WRITE setFirstDisplayedRec)
    Q_PROPERTY(int LastDisplayedRec READ LastDisplayedRec WRITE setLastDisplayedRec)
    Q_PROPERTY(int TotalRecords READ TotalRecords WRITE setTotalRecords)
    Q_PROPERTY(double FirstRecord READ FirstRecord WRITE setFirstRecord)
    Q_PROPERTY(double LastRecord READ LastRecord WRITE setLastRecord)
public:
    using TAbPersistent::TAbPersistent;
    // The displayed-record fields are plain storage; their setters neither check nor notify.
    int FirstDisplayedRec() const { return m_firstShown; }
    void setFirstDisplayedRec(int v) { m_firstShown = v; }
    int LastDisplayedRec() const { return m_lastShown; }
    void setLastDisplayedRec(int v) { m_lastShown = v; }
    int TotalRecords() const { return m_total; }
    void setTotalRecords(int v) { m_total = v; }
    // Record times in days as in TTrendRecord; the trend sets them to 0 while it holds fewer than
    // two records.
    double FirstRecord() const { return m_first; }
    void setFirstRecord(double v) { m_first = v; }
    double LastRecord() const { return m_last; }
    void setLastRecord(double v) { m_last = v; }

private:
    int m_firstShown = 0, m_lastShown = 0, m_total = 0;
    double m_first = 0, m_last = 0;
};

// The record under the cursor line.
class TVAtCursor : public TAbPersistent {
    Q_OBJECT
    Q_PROPERTY(bool DataValid READ DataValid WRITE setDataValid)
    Q_PROPERTY(int RecordNo READ RecordNo WRITE setRecordNo)
    Q_PROPERTY(double Time READ Time WRITE setTime)
    Q_PROPERTY(float ValueCh1 READ ValueCh1 WRITE setValueCh1)
    Q_PROPERTY(float ValueCh2 READ ValueCh2 WRITE setValueCh2)
    Q_PROPERTY(float ValueCh3 READ ValueCh3 WRITE setValueCh3)
    Q_PROPERTY(float ValueCh4 READ ValueCh4 WRITE setValueCh4)
    Q_PROPERTY(float ValueCh5 READ ValueCh5 WRITE setValueCh5)
    Q_PROPERTY(float ValueCh6 READ ValueCh6 WRITE setValueCh6)
    Q_PROPERTY(float ValueCh7 READ ValueCh7 WRITE setValueCh7)
    Q_PROPERTY(float ValueCh8 READ ValueCh8 WRITE setValueCh8)
public:
    using TAbPersistent::TAbPersistent;
    // False when the cursor is off or stands on a gap record.
    bool DataValid() const { return m_valid; }
    void setDataValid(bool v) { m_valid = v; }
    int RecordNo() const { return m_recordNo; }
    void setRecordNo(int v) { m_recordNo = v; }
    double Time() const { return m_time; }
    void setTime(double v) { m_time = v; }
    // n must be 1 to 8; there is no range check.
    float ValueCh(int n) const { return m_values[n - 1]; } // 1..8
    void setValueCh(int n, float v) { m_values[n - 1] = v; }
    // The fixed-number accessors back the eight Q_PROPERTY entries, which cannot take an index.
    float ValueCh1() const { return m_values[0]; }
    void setValueCh1(float v) { m_values[0] = v; }
    float ValueCh2() const { return m_values[1]; }
    void setValueCh2(float v) { m_values[1] = v; }
    float ValueCh3() const { return m_values[2]; }
    void setValueCh3(float v) { m_values[2] = v; }
    float ValueCh4() const { return m_values[3]; }
    void setValueCh4(float v) { m_values[3] = v; }
    float ValueCh5() const { return m_values[4]; }
    void setValueCh5(float v) { m_values[4] = v; }
    float ValueCh6() const { return m_values[5]; }
    void setValueCh6(float v) { m_values[5] = v; }
    float ValueCh7() const { return m_values[6]; }
    void setValueCh7(float v) { m_values[6] = v; }
    float ValueCh8() const { return m_values[7]; }
    void setValueCh8(float v) { m_values[7] = v; }
    // Whether the channel had a value in the record under the cursor (not
    // stored): a channel whose variable had none there reads 0 and false.
    bool ChannelValid(int n) const { return (m_channelsValid >> (n - 1)) & 1u; }
    void setChannelsValid(quint8 mask) { m_channelsValid = mask; }

private:
    bool m_valid = false;
    int m_recordNo = 0;
    double m_time = 0;
    // Values converted back from the stored raw offsets, 0 for channels without a valid value.
    float m_values[8] = {};
    quint8 m_channelsValid = 0;
};

// One sample of the eight channels; a record of time 0.0 separates two
// recordings (a gap).
struct TTrendRecord {
    double time = 0;     // days since 30 December 1899
    qint16 raw[8] = {};  // digit offset of each channel
    // Defaults to every channel valid; AddRecord overwrites it with the current mask.
    quint8 valid = 0xFF; // bit n-1: channel n had a value
};

// The eight-channel recorder: at every `Interval` it appends the time and the
// current raw value of every channel to an in-memory buffer and draws it as a
// chart that moves on by whole grid divisions; a cursor line under the mouse
// reads back the record below it.
class TAbTrend : public TAbGraphicControl, public instruments::IFlashTarget, public elements::IValueTarget {
    Q_OBJECT
    Q_CLASSINFO("kind.ColorCursorLine", "TColor")
    Q_CLASSINFO("kind.ColorGrid", "TColor")
    Q_CLASSINFO("kind.ColorSeparator", "TColor")
    Q_CLASSINFO("kind.ColorTime", "TColor")
    Q_CLASSINFO("default.Interval", "1000")
    Q_CLASSINFO("default.Interval2", "250")
    Q_CLASSINFO("default.MaxRecords", "2000")
    Q_CLASSINFO("default.GridYSteps", "10")
    Q_CLASSINFO("default.AbsScaleCh", "1")
    Q_CLASSINFO("default.ColorCursorLine", "clLime")
    Q_CLASSINFO("default.ColorGrid", "clBtnShadow")
    Q_CLASSINFO("default.ColorSeparator", "clBtnHighlight")
    Q_CLASSINFO("default.ColorTime", "clBtnHighlight")
    Q_PROPERTY(TChSettings* Channel1 READ GetChannel1)
    Q_PROPERTY(TChSettings* Channel2 READ GetChannel2)
    Q_PROPERTY(TChSettings* Channel3 READ GetChannel3)
    Q_PROPERTY(TChSettings* Channel4 READ GetChannel4)
    Q_PROPERTY(TChSettings* Channel5 READ GetChannel5)
    Q_PROPERTY(TChSettings* Channel6 READ GetChannel6)
    Q_PROPERTY(TChSettings* Channel7 READ GetChannel7)
    Q_PROPERTY(TChSettings* Channel8 READ GetChannel8)
    Q_PROPERTY(QString NamePerem READ NamePerem1 WRITE setNamePerem1)
    Q_PROPERTY(QString NamePerem2 READ NamePerem2 WRITE setNamePerem2)
    Q_PROPERTY(QString NamePerem3 READ NamePerem3 WRITE setNamePerem3)
    Q_PROPERTY(QString NamePerem4 READ NamePerem4 WRITE setNamePerem4)
    Q_PROPERTY(QString NamePerem5 READ NamePerem5 WRITE setNamePerem5)
    Q_PROPERTY(QString NamePerem6 READ NamePerem6 WRITE setNamePerem6)
    Q_PROPERTY(QString NamePerem7 READ NamePerem7 WRITE setNamePerem7)
    Q_PROPERTY(QString NamePerem8 READ NamePerem8 WRITE setNamePerem8)
    Q_PROPERTY(int Interval READ Interval WRITE SetInterval)
    Q_PROPERTY(int Interval2 READ Interval2 WRITE SetInterval2)
    Q_PROPERTY(int MaxRecords READ MaxRecords WRITE SetMaxRecords)
    Q_PROPERTY(bool StartRecording READ StartRecording WRITE SetStartRecording)
    Q_PROPERTY(bool Flow READ Flow WRITE SetFlow)
    Q_PROPERTY(int GridXPixel READ GridXPixel WRITE SetGridXPixel)
    Q_PROPERTY(int GridYSteps READ GridYSteps WRITE SetGridYSteps)
    Q_PROPERTY(int AbsScaleCh READ AbsScaleCh WRITE SetAbsScaleCh)
    Q_PROPERTY(int LeftScaleCh READ LeftScaleCh WRITE SetLeftScaleCh)
    Q_PROPERTY(int FillChannelNo READ FillChannelNo WRITE SetFillChannelNo)
    Q_PROPERTY(TTrendOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(bool CursorLine READ CursorLine WRITE SetCursorLine)
    Q_PROPERTY(TColor ColorCursorLine READ ColorCursorLine WRITE SetColorCursorLine)
    Q_PROPERTY(TPenMode CursorLinePenMode READ CursorLinePenMode WRITE SetCursorLinePenMode)
    Q_PROPERTY(TColor ColorGrid READ ColorGrid WRITE SetColorGrid)
    Q_PROPERTY(TColor ColorSeparator READ ColorSeparator WRITE SetColorSeparator)
    Q_PROPERTY(TColor ColorTime READ ColorTime WRITE SetColorTime)
    Q_PROPERTY(TTrendLimit* LimitUpper READ LimitUpper)
    Q_PROPERTY(TTrendLimit* LimitLower READ LimitLower)
    Q_PROPERTY(QString TimeFormat READ TimeFormat WRITE SetTimeFormat)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(TFont* CaptionFont READ CaptionFont)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(TAbSBevel* BevelInner READ BevelInner)
    Q_PROPERTY(TAbSBevel* BevelOuter READ BevelOuter)
    Q_PROPERTY(TRecInfo* RecordInfo READ RecordInfo)
    Q_PROPERTY(TVAtCursor* ValueAtCursor READ ValueAtCursor)
public:
    // Bit flags combined into TTrendOptions; opSeparator enables InsertGap and opCursorOnRec
    // allows the cursor read-out while a flowing recording runs.
    enum TTrendOption {
        opCaption = 0x1, opGrid = 0x2, opCursorOnRec = 0x4, opSeparator = 0x8, opDate = 0x10, opCh7isUL = 0x20,
        opCh8isLL = 0x40, opLeftScale = 0x80
    };
    Q_DECLARE_FLAGS(TTrendOptions, TTrendOption)
    Q_FLAG(TTrendOptions)
    // The sixteen raster modes of a pen.
    enum TPenMode {
        pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot, pmMergeNotPen,
        pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor
    };
    // SetCursorLinePenMode accepts only values from pmBlack to pmNotXor.
    Q_ENUM(TPenMode)

    static constexpr int kChannels = 8;
    // Number of separator records that each InsertGap adds.
    static constexpr int kGapRecords = 5;
    // Whatever `MaxRecords` and `Flow` say, the buffer never holds more.
    static constexpr int kRecordCap = 100000;

    // Starts with a creation update lock; until Loaded runs, ParamChange neither relays out nor
    // repaints.
    explicit TAbTrend(QObject* owner = nullptr);
    ~TAbTrend() override;

    TChSettings* GetChannel(int n) const { return m_channels[n - 1]; } // 1..8
    TChSettings* GetChannel1() const { return m_channels[0]; }
    TChSettings* GetChannel2() const { return m_channels[1]; }
    TChSettings* GetChannel3() const { return m_channels[2]; }
    TChSettings* GetChannel4() const { return m_channels[3]; }
    TChSettings* GetChannel5() const { return m_channels[4]; }
    TChSettings* GetChannel6() const { return m_channels[5]; }
    TChSettings* GetChannel7() const { return m_channels[6]; }
    TChSettings* GetChannel8() const { return m_channels[7]; }
    // n must be 1 to 8, unchecked; applyVariableValue compares these names exactly against
    // incoming variable names.
    QString NamePerem(int n) const { return m_names[n - 1]; }
    QString NamePerem1() const { return m_names[0]; }
    // Setting a name clears neither the channel's value nor its valid bit.
    void setNamePerem1(const QString& v) { m_names[0] = v; }
    QString NamePerem2() const { return m_names[1]; }
    void setNamePerem2(const QString& v) { m_names[1] = v; }
    QString NamePerem3() const { return m_names[2]; }
    void setNamePerem3(const QString& v) { m_names[2] = v; }
    QString NamePerem4() const { return m_names[3]; }
    void setNamePerem4(const QString& v) { m_names[3] = v; }
    QString NamePerem5() const { return m_names[4]; }
    void setNamePerem5(const QString& v) { m_names[4] = v; }
    QString NamePerem6() const { return m_names[5]; }
    void setNamePerem6(const QString& v) { m_names[5] = v; }
    QString NamePerem7() const { return m_names[6]; }
    void setNamePerem7(const QString& v) { m_names[6] = v; }
    QString NamePerem8() const { return m_names[7]; }
    void setNamePerem8(const QString& v) { m_names[7] = v; }

    int Interval() const { return m_interval; }
    void SetInterval(int ms);
    int Interval2() const { return m_interval2; }
    // Like SetInterval and SetMaxRecords, this silently ignores values below 100.
    void SetInterval2(int ms) { if (ms >= 100) m_interval2 = ms; }
    int MaxRecords() const { return m_maxRecords; }
    // Used by AddRecord only while Flow is on; kRecordCap bounds the buffer in every case.
    void SetMaxRecords(int n) { if (n >= 100) m_maxRecords = n; }
    bool StartRecording() const { return m_startRecording; }
    void SetStartRecording(bool on);
    bool Flow() const { return m_flow; }
    // Takes effect from the next record on, with no redraw.
    void SetFlow(bool on);
    int GridXPixel() const { return m_gridXPixel; }
    void SetGridXPixel(int px);
    int GridYSteps() const { return m_gridYSteps; }
    void SetGridYSteps(int n);
    int AbsScaleCh() const { return m_absScaleCh; }
    void SetAbsScaleCh(int n);
    int LeftScaleCh() const { return m_leftScaleCh; }
    void SetLeftScaleCh(int n);
    int FillChannelNo() const { return m_fillChannel; }
    void SetFillChannelNo(int n);
    TTrendOptions Options() const { return m_options; }
    void SetOptions(TTrendOptions v);
    bool CursorLine() const { return m_cursorLine; }
    // Only gates UpdateCursor; nothing is redrawn when it changes.
    void SetCursorLine(bool on) { m_cursorLine = on; }
    TColor ColorCursorLine() const { return m_colorCursorLine; }
    void SetColorCursorLine(TColor v) { m_colorCursorLine = v; }
    TPenMode CursorLinePenMode() const { return m_penMode; }
    // Values outside the sixteen modes are ignored.
    void SetCursorLinePenMode(TPenMode v) { if (v >= pmBlack && v <= pmNotXor) m_penMode = v; }
    TColor ColorGrid() const { return m_colorGrid; }
    void SetColorGrid(TColor v);
    TColor ColorSeparator() const { return m_colorSeparator; }
    void SetColorSeparator(TColor v) { m_colorSeparator = v; }
    TColor ColorTime() const { return m_colorTime; }
    void SetColorTime(TColor v);
    TTrendLimit* LimitUpper() const { return m_limitUpper; }
    TTrendLimit* LimitLower() const { return m_limitLower; }
    QString TimeFormat() const { return m_timeFormat; }
    void SetTimeFormat(const QString& v);
    QString Caption() const { return m_caption; }
    void SetCaption(const QString& v);
    TFont* CaptionFont() const { return m_captionFont; }
    TFont* Font() const { return m_font; }
    TAbSBevel* BevelInner() const { return m_bevelInner; }
    TAbSBevel* BevelOuter() const { return m_bevelOuter; }
    TRecInfo* RecordInfo() const { return m_recordInfo; }
    TVAtCursor* ValueAtCursor() const { return m_valueAtCursor; }

    // The value text of a variable for the first channel of that name: a
    // number as the channel's value (a text that is no number as 0); no
    // value ("???") or a bad one ("??") leaves the channel out of the records
    // until a number comes again.
    void applyVariableValue(const QString& name, const QString& value) override;

    // The raw value of every channel as the next record takes it.
    void SnapshotChannels();
    // Appends a record per tick only while StartRecording is on, then emits OnInterval.
    void RecordTick();
    // Trims, appends the current snapshot, scrolls and draws incrementally; does nothing during
    // destruction.
    void AddRecord();
    // Five separator records before record n (the newest).
    void InsertGap(int n);
    // The cursor read-out at a point of the control.
    void UpdateCursor(int x, int y);
    // Both arguments are ignored; every tick takes one record.
    void FlashMessage(quint32 tickCounter, qint32 lParam) override;
    void Loaded() override;
    void ParamChange() override;

    // Counts the gap records too.
    int RecordCount() const { return int(m_records.size()); }
    // No bounds check; i must be below RecordCount().
    const TTrendRecord& Record(int i) const { return m_records[size_t(i)]; }
    // Index of the record drawn in the chart's first column.
    int FirstShownRecord() const { return m_firstShown; }
    bool CursorShown() const { return m_cursorShown; }

    // Layout and drawing (the chart bitmap persists between ticks).
    void Relayout();
    void DrawBackground(const instruments::TRect& rect, bool full);
    void DrawRecords(int first, int last);
    void DrawChannel(int n, int fillChannel);
    void DrawCursor();
    const QImage& Chart() const { return m_chart; }
    instruments::TRect ChartRect() const { return m_chartRect; }
    // The row of the zero line in the chart and the value height in pixels.
    int ZeroRow() const;
    int ValueHeight() const { return m_valueHeight; }

    // The wall clock of the record times (tests set their own).
    std::function<QDateTime()> Clock;

signals:
    // Emitted after each tick's record.
    void OnInterval(QObject* sender);
    // Emitted when AddRecord trims the buffer, by Flow or by kRecordCap, but not when InsertGap
    // trims it.
    void OnMaxRecords(QObject* sender);
    // Emitted on each cursor move that shows a record, and when the cursor goes off.
    void OnNewCursorPos(QObject* sender);
    // Emitted by every record-info refresh: after each append, Flow trim or inserted gap.
    void OnRecNoChanged(QObject* sender);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void updateRecordInfo();
    void dropOldest(int count);
    void copyChart();
    void cursorOff();
    int rowOf(const TTrendRecord& r, int n, int z) const;
    bool isFillChannel(int n) const;
    // Falls back to the system clock when Clock is empty.
    QDateTime now() const { return Clock ? Clock() : QDateTime::currentDateTime(); }

    // Created in the constructor and owned by this control.
    TChSettings* m_channels[kChannels];
    QString m_names[kChannels];
    int m_interval = 2000, m_interval2 = 250, m_maxRecords = 2000;
    bool m_startRecording = true, m_flow = true;
    int m_gridXPixel = 60, m_gridYSteps = 10, m_absScaleCh = 1, m_leftScaleCh = 0, m_fillChannel = 0;
    TTrendOptions m_options;
    bool m_cursorLine = false;
    TColor m_colorCursorLine = 0x00FF00;
    TPenMode m_penMode = pmNotMask;
    TColor m_colorGrid = TColor(0xFF000010), m_colorSeparator = TColor(0xFF000014), m_colorTime = TColor(0xFF000014);
    TTrendLimit* m_limitUpper;
    TTrendLimit* m_limitLower;
    QString m_timeFormat = QStringLiteral("hh:nn");
    QString m_caption = QStringLiteral("Trend");
    TFont* m_captionFont;
    TFont* m_font;
    TAbSBevel* m_bevelInner;
    TAbSBevel* m_bevelOuter;
    TRecInfo* m_recordInfo;
    TVAtCursor* m_valueAtCursor;

    std::deque<TTrendRecord> m_records;
    // Snapshot of the channels' digit offsets, copied into each new record.
    qint16 m_raw[kChannels] = {};
    // Bit n-1 is cleared while channel n's variable sends a state text instead of a number.
    quint8 m_rawValid = 0xFF;
    // Index of the record in the first chart column; moves in GridXPixel steps when Flow scrolls.
    int m_firstShown = 0;
    // Added to m_firstShown in AddRecord to tell whether the newest record is already drawn; reset
    // to 0 on any trim or scroll.
    int m_drawnUpTo = 0;
    bool m_cursorShown = false;
    int m_cursorRecord = 0, m_cursorColumn = 0;
    bool m_destroying = false, m_copying = false, m_drawing = false;
    // m_creationLock pairs the constructor's BeginUpdate with one EndUpdate in Loaded; m_wired
    // keeps Loaded from connecting signals twice.
    bool m_creationLock = true, m_wired = false;

    // Layout kept between paints.
    QImage m_frame;  // the control without its chart
    QImage m_chart;  // the chart area with its curves
    QImage m_cursorChart; // the chart with the cursor line over it
    // Set on every resize; while it is set, AddRecord and SetGridXPixel skip their drawing.
    bool m_layoutDirty = true;
    instruments::TRect m_chartRect;
    // Compared in AddRecord with m_firstShown and the last record index to decide when Flow
    // scrolls.
    int m_chartWidth = 0;
    int m_textHeight = 0;
    int m_valueHeight = 0;
    float m_pixelsPerMille = 0;
    float m_pixelsPerDigit[kChannels] = {};
};
// Provides operator| for TTrendOption values, which the constructor uses to build the default
// options.
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbTrend::TTrendOptions)
