#pragma once
#include "TControl.h"

#include <ElementBinding.h>

#include <QStringList>

class QSlider;

// The plain controls a scheme can hold and the system's own element classes
// built on them. Class names are those the scheme file stores.

class TButton : public TTextControl {
    Q_OBJECT
public:
    explicit TButton(QObject* owner = nullptr);
protected:
    void paintEvent(QPaintEvent*) override;
};

class TLabel : public TTextControl {
    Q_OBJECT
    Q_CLASSINFO("default.Alignment", "taLeftJustify")
    Q_CLASSINFO("default.AutoSize", "True")
    Q_CLASSINFO("default.Transparent", "False")
    Q_CLASSINFO("default.WordWrap", "False")
    Q_PROPERTY(TAlignment Alignment READ Alignment WRITE setAlignment)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)
    Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE setWordWrap)
public:
    enum TAlignment { taLeftJustify, taRightJustify, taCenter };
    Q_ENUM(TAlignment)
    explicit TLabel(QObject* owner = nullptr);
    TAlignment Alignment() const { return m_alignment; }
    void setAlignment(TAlignment v) { m_alignment = v; update(); }
    bool AutoSize() const { return m_autoSize; }
    void setAutoSize(bool v) { m_autoSize = v; }
    bool Transparent() const { return m_transparent; }
    void setTransparent(bool v) { m_transparent = v; update(); }
    bool WordWrap() const { return m_wordWrap; }
    void setWordWrap(bool v) { m_wordWrap = v; update(); }
protected:
    void paintEvent(QPaintEvent*) override;
private:
    TAlignment m_alignment = taLeftJustify;
    bool m_autoSize = true;
    bool m_transparent = false;
    bool m_wordWrap = false;
};

class TStaticText : public TTextControl {
    Q_OBJECT
    Q_CLASSINFO("default.Alignment", "taLeftJustify")
    Q_CLASSINFO("default.AutoSize", "True")
    Q_CLASSINFO("default.BorderStyle", "sbsNone")
    Q_PROPERTY(TAlignment Alignment READ Alignment WRITE setAlignment)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)
    Q_PROPERTY(TStaticBorderStyle BorderStyle READ BorderStyle WRITE setBorderStyle)
public:
    enum TAlignment { taLeftJustify, taRightJustify, taCenter };
    Q_ENUM(TAlignment)
    enum TStaticBorderStyle { sbsNone, sbsSingle, sbsSunken };
    Q_ENUM(TStaticBorderStyle)
    explicit TStaticText(QObject* owner = nullptr);
    TAlignment Alignment() const { return m_alignment; }
    void setAlignment(TAlignment v) { m_alignment = v; update(); }
    bool AutoSize() const { return m_autoSize; }
    void setAutoSize(bool v) { m_autoSize = v; }
    TStaticBorderStyle BorderStyle() const { return m_border; }
    void setBorderStyle(TStaticBorderStyle v) { m_border = v; update(); }
protected:
    void paintEvent(QPaintEvent*) override;
private:
    TAlignment m_alignment = taLeftJustify;
    bool m_autoSize = true;
    TStaticBorderStyle m_border = sbsNone;
};

class TSpeedButton : public TTextControl {
    Q_OBJECT
    Q_CLASSINFO("default.AllowAllUp", "False")
    Q_CLASSINFO("default.Down", "False")
    Q_CLASSINFO("default.Flat", "False")
    Q_CLASSINFO("default.GroupIndex", "0")
    Q_PROPERTY(bool AllowAllUp READ AllowAllUp WRITE setAllowAllUp)
    Q_PROPERTY(bool Down READ Down WRITE setDown)
    Q_PROPERTY(bool Flat READ Flat WRITE setFlat)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE setGroupIndex)
public:
    explicit TSpeedButton(QObject* owner = nullptr);
    bool AllowAllUp() const { return m_allowAllUp; }
    void setAllowAllUp(bool v) { m_allowAllUp = v; }
    bool Down() const { return m_down; }
    void setDown(bool v) { m_down = v; update(); }
    bool Flat() const { return m_flat; }
    void setFlat(bool v) { m_flat = v; update(); }
    int GroupIndex() const { return m_groupIndex; }
    void setGroupIndex(int v) { m_groupIndex = v; }
protected:
    void paintEvent(QPaintEvent*) override;
private:
    bool m_allowAllUp = false, m_down = false, m_flat = false;
    int m_groupIndex = 0;
};

class TImage : public TControl {
    Q_OBJECT
    Q_CLASSINFO("default.Center", "False")
    Q_CLASSINFO("default.Proportional", "False")
    Q_CLASSINFO("default.Stretch", "False")
    Q_CLASSINFO("default.Transparent", "False")
    Q_PROPERTY(bool Center READ Center WRITE setCenter)
    Q_PROPERTY(TPicture* Picture READ Picture)
    Q_PROPERTY(bool Proportional READ Proportional WRITE setProportional)
    Q_PROPERTY(bool Stretch READ Stretch WRITE setStretch)
    Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
public:
    explicit TImage(QObject* owner = nullptr);
    bool Center() const { return m_center; }
    void setCenter(bool v) { m_center = v; update(); }
    TPicture* Picture() const { return m_picture; }
    bool Proportional() const { return m_proportional; }
    void setProportional(bool v) { m_proportional = v; update(); }
    bool Stretch() const { return m_stretch; }
    void setStretch(bool v) { m_stretch = v; update(); }
    bool Transparent() const { return m_transparent; }
    void setTransparent(bool v) { m_transparent = v; update(); }
protected:
    void paintEvent(QPaintEvent*) override;
private:
    TPicture* m_picture;
    bool m_center = false, m_proportional = false, m_stretch = false, m_transparent = false;
};

class TBrush : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_CLASSINFO("kind.Color", "TColor")
    Q_CLASSINFO("default.Color", "clWhite")
    Q_CLASSINFO("default.Style", "bsSolid")
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(TBrushStyle Style READ Style WRITE setStyle)
public:
    enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };
    Q_ENUM(TBrushStyle)
    using QObject::QObject;
    TColor Color() const { return m_color; }
    void setColor(TColor v) { m_color = v; emit changed(); }
    TBrushStyle Style() const { return m_style; }
    void setStyle(TBrushStyle v) { m_style = v; emit changed(); }
signals:
    void changed();
private:
    TColor m_color = 0xFFFFFF;
    TBrushStyle m_style = bsSolid;
};

class TPen : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_CLASSINFO("kind.Color", "TColor")
    Q_CLASSINFO("default.Color", "clBlack")
    Q_CLASSINFO("default.Style", "psSolid")
    Q_CLASSINFO("default.Width", "1")
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(TPenStyle Style READ Style WRITE setStyle)
    Q_PROPERTY(int Width READ Width WRITE setWidth)
public:
    enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
    Q_ENUM(TPenStyle)
    using QObject::QObject;
    TColor Color() const { return m_color; }
    void setColor(TColor v) { m_color = v; emit changed(); }
    TPenStyle Style() const { return m_style; }
    void setStyle(TPenStyle v) { m_style = v; emit changed(); }
    int Width() const { return m_width; }
    void setWidth(int v) { m_width = v; emit changed(); }
signals:
    void changed();
private:
    TColor m_color = 0;
    TPenStyle m_style = psSolid;
    int m_width = 1;
};

class TShape : public TControl {
    Q_OBJECT
    Q_CLASSINFO("default.Shape", "stRectangle")
    Q_PROPERTY(TBrush* Brush READ Brush)
    Q_PROPERTY(TPen* Pen READ Pen)
    Q_PROPERTY(TShapeType Shape READ Shape WRITE setShape)
public:
    enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };
    Q_ENUM(TShapeType)
    explicit TShape(QObject* owner = nullptr);
    TBrush* Brush() const { return m_brush; }
    TPen* Pen() const { return m_pen; }
    TShapeType Shape() const { return m_shape; }
    void setShape(TShapeType v) { m_shape = v; update(); }
protected:
    void paintEvent(QPaintEvent*) override;
private:
    TBrush* m_brush;
    TPen* m_pen;
    TShapeType m_shape = stRectangle;
};

// Track bar bound to a variable: shows its value as the position; the
// operator's moves are written back (see ElementBinding.h).
class TTrackBarVs : public TControl {
    Q_OBJECT
    Q_CLASSINFO("default.Max", "10")
    Q_CLASSINFO("default.Min", "0")
    Q_CLASSINFO("default.Orientation", "trHorizontal")
    Q_CLASSINFO("default.Frequency", "1")
    Q_CLASSINFO("default.Position", "0")
    Q_PROPERTY(int Max READ Max WRITE setMax)
    Q_PROPERTY(int Min READ Min WRITE setMin)
    Q_PROPERTY(TTrackBarOrientation Orientation READ Orientation WRITE setOrientation)
    Q_PROPERTY(int Frequency READ Frequency WRITE setFrequency)
    Q_PROPERTY(int Position READ Position WRITE setPosition)
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE setNamePerem)
public:
    enum TTrackBarOrientation { trHorizontal, trVertical };
    Q_ENUM(TTrackBarOrientation)
    explicit TTrackBarVs(QObject* owner = nullptr);
    int Max() const { return m_max; }
    void setMax(int v);
    int Min() const { return m_min; }
    void setMin(int v);
    TTrackBarOrientation Orientation() const { return m_orientation; }
    void setOrientation(TTrackBarOrientation v);
    int Frequency() const { return m_frequency; }
    void setFrequency(int v);
    int Position() const { return m_position; }
    // Clamped to Min..Max; a real change fires Change (also when the system sets it).
    void setPosition(int v);
    QString NamePerem() const { return m_namePerem; }
    void setNamePerem(const QString& v) { m_namePerem = v; }
    void Loaded() override;
    QSlider* slider() const { return m_slider; }
protected:
    void resizeEvent(QResizeEvent*) override;
private:
    void sync();
    QSlider* m_slider;
    int m_max = 10, m_min = 0, m_frequency = 1, m_position = 0;
    TTrackBarOrientation m_orientation = trHorizontal;
    QString m_namePerem;
};

class TProgressBarVs : public TControl {
    Q_OBJECT
    Q_CLASSINFO("default.Max", "100")
    Q_CLASSINFO("default.Min", "0")
    Q_CLASSINFO("default.Orientation", "pbHorizontal")
    Q_CLASSINFO("default.Position", "0")
    Q_CLASSINFO("default.Smooth", "False")
    Q_PROPERTY(int Max READ Max WRITE setMax)
    Q_PROPERTY(int Min READ Min WRITE setMin)
    Q_PROPERTY(TProgressBarOrientation Orientation READ Orientation WRITE setOrientation)
    Q_PROPERTY(int Position READ Position WRITE setPosition)
    Q_PROPERTY(bool Smooth READ Smooth WRITE setSmooth)
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE setNamePerem)
public:
    enum TProgressBarOrientation { pbHorizontal, pbVertical };
    Q_ENUM(TProgressBarOrientation)
    explicit TProgressBarVs(QObject* owner = nullptr);
    int Max() const { return m_max; }
    void setMax(int v) { m_max = v; if (!isLoading()) clamp(); update(); }
    int Min() const { return m_min; }
    void setMin(int v) { m_min = v; if (!isLoading()) clamp(); update(); }
    TProgressBarOrientation Orientation() const { return m_orientation; }
    void setOrientation(TProgressBarOrientation v) { m_orientation = v; update(); }
    int Position() const { return m_position; }
    void setPosition(int v) { m_position = v; if (!isLoading()) clamp(); update(); }
    bool Smooth() const { return m_smooth; }
    void setSmooth(bool v) { m_smooth = v; update(); }
    QString NamePerem() const { return m_namePerem; }
    void setNamePerem(const QString& v) { m_namePerem = v; }
    void Loaded() override { clamp(); TControl::Loaded(); }
protected:
    void paintEvent(QPaintEvent*) override;
private:
    void clamp() { m_position = qBound(m_min, m_position, qMax(m_min, m_max)); }
    int m_max = 100, m_min = 0, m_position = 0;
    TProgressBarOrientation m_orientation = pbHorizontal;
    bool m_smooth = false;
    QString m_namePerem;
};

// Two-state picture: shows `PicOn` or `PicOFF` by the state of its variable;
// with `Switch` a click sends commands. The value and command rules belong to
// the switch picture element; this class holds its published state.
class TimageVS : public TImage, public elements::IValueTarget {
    Q_OBJECT
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
    Q_PROPERTY(QString NamePeremTU READ NamePeremTU WRITE setNamePeremTU)
    Q_PROPERTY(QString BlokirovkaON READ BlokirovkaON WRITE setBlokirovkaON)
    Q_PROPERTY(QString BlokirovkaOFF READ BlokirovkaOFF WRITE setBlokirovkaOFF)
    Q_PROPERTY(QString ActionMessageON READ ActionMessageON WRITE setActionMessageON)
    Q_PROPERTY(QString ActionMessageOFF READ ActionMessageOFF WRITE setActionMessageOFF)
    Q_PROPERTY(QString RegName READ RegName WRITE setRegName)
    Q_PROPERTY(QString StringON READ StringON WRITE setStringON)
    Q_PROPERTY(QString StringOFF READ StringOFF WRITE setStringOFF)
    Q_PROPERTY(QString HintOnStatusBar READ HintOnStatusBar WRITE setHintOnStatusBar)
    Q_PROPERTY(TPicture* PicOn READ PicOn)
    Q_PROPERTY(TPicture* PicOFF READ PicOFF)
    Q_PROPERTY(bool Switch READ Switch WRITE SetSwitch)
    Q_PROPERTY(int OnOff READ OnOff WRITE SetOnOff)
    Q_PROPERTY(TElmStyle ElmStyle READ ElmStyle WRITE setElmStyle)
    Q_PROPERTY(int TagOn READ TagOn WRITE SetTagOn)
    Q_PROPERTY(int TagOFF READ TagOFF WRITE SetTagOFF)
    Q_PROPERTY(bool Ask_before_Switch READ Ask_before_Switch WRITE setAsk_before_Switch)
public:
    enum TElmStyle { esBlinker, esLamp, esKvadrat, esCustom };
    Q_ENUM(TElmStyle)
    explicit TimageVS(QObject* owner = nullptr);

    QString NamePerem() const { return m_namePerem; }
    void SetNamePerem(const QString& v) { m_namePerem = v; }
    QString NamePeremTU() const { return m_namePeremTU; }
    void setNamePeremTU(const QString& v) { m_namePeremTU = v; }
    QString BlokirovkaON() const { return m_blokOn; }
    void setBlokirovkaON(const QString& v) { m_blokOn = v; }
    QString BlokirovkaOFF() const { return m_blokOff; }
    void setBlokirovkaOFF(const QString& v) { m_blokOff = v; }
    QString ActionMessageON() const { return m_msgOn; }
    void setActionMessageON(const QString& v) { m_msgOn = v; }
    QString ActionMessageOFF() const { return m_msgOff; }
    void setActionMessageOFF(const QString& v) { m_msgOff = v; }
    QString RegName() const { return m_regName; }
    void setRegName(const QString& v) { m_regName = v; }
    QString StringON() const { return m_stringOn; }
    void setStringON(const QString& v) { m_stringOn = v; }
    QString StringOFF() const { return m_stringOff; }
    void setStringOFF(const QString& v) { m_stringOff = v; }
    QString HintOnStatusBar() const { return m_hintOnStatusBar; }
    void setHintOnStatusBar(const QString& v) { m_hintOnStatusBar = v; }
    TPicture* PicOn() const { return m_picOn; }
    TPicture* PicOFF() const { return m_picOff; }
    bool Switch() const { return m_switch; }
    void SetSwitch(bool v) { m_switch = v; }
    int OnOff() const { return m_onOff; }
    void SetOnOff(int v) { m_onOff = v; }
    TElmStyle ElmStyle() const { return m_elmStyle; }
    void setElmStyle(TElmStyle v) { m_elmStyle = v; }
    int TagOn() const { return m_tagOn; }
    void SetTagOn(int v) { m_tagOn = v; }
    int TagOFF() const { return m_tagOff; }
    void SetTagOFF(int v) { m_tagOff = v; }
    bool Ask_before_Switch() const { return m_ask; }
    void setAsk_before_Switch(bool v) { m_ask = v; }

    // Basic state rule: "True"/"1" on, "False"/"0" off; the shown picture follows.
    void applyVariableValue(const QString& name, const QString& value) override;

private:
    QString m_namePerem, m_namePeremTU, m_blokOn, m_blokOff, m_msgOn, m_msgOff, m_regName;
    QString m_stringOn, m_stringOff, m_hintOnStatusBar;
    TPicture* m_picOn;
    TPicture* m_picOff;
    bool m_switch = false;
    int m_onOff = 0;
    TElmStyle m_elmStyle = esBlinker;
    int m_tagOn = 0, m_tagOff = 0;
    bool m_ask = false;
};

// Two-state picture whose pictures the scheme keeps as files in "ivs2".
class TImageVS2 : public TimageVS {
    Q_OBJECT
public:
    using TimageVS::TimageVS;
};

// Plain picture of a scheme; its picture is kept as a file in "img".
class TImagePic : public TImage {
    Q_OBJECT
public:
    using TImage::TImage;
};

// Value text: shows its variable's value; the level rules belong to the value
// text element.
class TStaticTextVs : public TStaticText, public elements::IValueTarget {
    Q_OBJECT
    Q_CLASSINFO("kind.PredLevelColor", "TColor")
    Q_CLASSINFO("kind.AlarmColor", "TColor")
    Q_CLASSINFO("kind.NormalColor", "TColor")
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
    Q_PROPERTY(double HiHiLevel READ HiHiLevel WRITE setHiHiLevel)
    Q_PROPERTY(double HiLevel READ HiLevel WRITE setHiLevel)
    Q_PROPERTY(double LoLevel READ LoLevel WRITE setLoLevel)
    Q_PROPERTY(double LoLoLevel READ LoLoLevel WRITE setLoLoLevel)
    Q_PROPERTY(QString LevelWave READ LevelWave WRITE setLevelWave)
    Q_PROPERTY(QString AlarmLevWave READ AlarmLevWave WRITE setAlarmLevWave)
    Q_PROPERTY(int Decnimal READ Decnimal WRITE setDecnimal)
    Q_PROPERTY(bool SetDecim READ SetDecim WRITE setSetDecim)
    Q_PROPERTY(QString AlarmText READ AlarmText WRITE setAlarmText)
    Q_PROPERTY(QString NormalText READ NormalText WRITE setNormalText)
    Q_PROPERTY(QString PredupredText READ PredupredText WRITE setPredupredText)
    Q_PROPERTY(TColor PredLevelColor READ PredLevelColor WRITE setPredLevelColor)
    Q_PROPERTY(TColor AlarmColor READ AlarmColor WRITE setAlarmColor)
    Q_PROPERTY(TColor NormalColor READ NormalColor WRITE setNormalColor)
    Q_PROPERTY(bool TextRegim READ TextRegim WRITE setTextRegim)
    Q_PROPERTY(QString Formula READ Formula WRITE setFormula)
    Q_PROPERTY(QString HintOnStatusBar READ HintOnStatusBar WRITE setHintOnStatusBar)
    Q_PROPERTY(bool Ustavka READ Ustavka WRITE SetUstavka)
public:
    explicit TStaticTextVs(QObject* owner = nullptr);

    QString NamePerem() const { return m_namePerem; }
    void SetNamePerem(const QString& v) { m_namePerem = v; }
    double HiHiLevel() const { return m_hihi; }
    void setHiHiLevel(double v) { m_hihi = v; }
    double HiLevel() const { return m_hi; }
    void setHiLevel(double v) { m_hi = v; }
    double LoLevel() const { return m_lo; }
    void setLoLevel(double v) { m_lo = v; }
    double LoLoLevel() const { return m_lolo; }
    void setLoLoLevel(double v) { m_lolo = v; }
    QString LevelWave() const { return m_levelWave; }
    void setLevelWave(const QString& v) { m_levelWave = v; }
    QString AlarmLevWave() const { return m_alarmLevWave; }
    void setAlarmLevWave(const QString& v) { m_alarmLevWave = v; }
    int Decnimal() const { return m_decimals; }
    void setDecnimal(int v) { m_decimals = v; }
    bool SetDecim() const { return m_setDecim; }
    void setSetDecim(bool v) { m_setDecim = v; }
    QString AlarmText() const { return m_alarmText; }
    void setAlarmText(const QString& v) { m_alarmText = v; }
    QString NormalText() const { return m_normalText; }
    void setNormalText(const QString& v) { m_normalText = v; }
    QString PredupredText() const { return m_predText; }
    void setPredupredText(const QString& v) { m_predText = v; }
    TColor PredLevelColor() const { return m_predColor; }
    void setPredLevelColor(TColor v) { m_predColor = v; }
    TColor AlarmColor() const { return m_alarmColor; }
    void setAlarmColor(TColor v) { m_alarmColor = v; }
    TColor NormalColor() const { return m_normalColor; }
    void setNormalColor(TColor v) { m_normalColor = v; }
    bool TextRegim() const { return m_textRegim; }
    void setTextRegim(bool v) { m_textRegim = v; }
    QString Formula() const { return m_formula; }
    void setFormula(const QString& v) { m_formula = v; }
    QString HintOnStatusBar() const { return m_hintOnStatusBar; }
    void setHintOnStatusBar(const QString& v) { m_hintOnStatusBar = v; }
    bool Ustavka() const { return m_ustavka; }
    void SetUstavka(bool v) { m_ustavka = v; }

    // Basic rule: the value text as the caption (numbers with `Decnimal`
    // decimals when `SetDecim`).
    void applyVariableValue(const QString& name, const QString& value) override;

private:
    QString m_namePerem, m_levelWave, m_alarmLevWave, m_alarmText, m_normalText, m_predText, m_formula,
        m_hintOnStatusBar;
    double m_hihi = 0, m_hi = 0, m_lo = 0, m_lolo = 0;
    int m_decimals = 2;
    bool m_setDecim = true;
    TColor m_predColor = 0x00FFFF;
    TColor m_alarmColor = 0x0000FF;
    TColor m_normalColor = 0x0CF40C; // RGB(12, 244, 12)
    bool m_textRegim = false;
    bool m_ustavka = false;
};

// List of the active alarms; the scheme window draws its items.
class TAlarmListBox : public TControl {
    Q_OBJECT
    Q_CLASSINFO("default.ItemHeight", "13")
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE setItemHeight)
    Q_PROPERTY(QStringList Items READ Items WRITE setItems)
public:
    explicit TAlarmListBox(QObject* owner = nullptr);
    int ItemHeight() const { return m_itemHeight; }
    void setItemHeight(int v) { m_itemHeight = qMax(1, v); update(); }
    QStringList Items() const { return m_items; }
    void setItems(const QStringList& v) { m_items = v; update(); }
protected:
    void paintEvent(QPaintEvent*) override;
private:
    int m_itemHeight = 13;
    QStringList m_items;
};
