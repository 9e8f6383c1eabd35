#pragma once
#include "StdControls.h"

#include <QImage>

// Two-state picture (a lamp, a breaker, a disconnector): shows `PicOn`,
// `PicOFF` or the no-state picture by the value of its state variable
// (`NamePerem`); with `Switch` a click in run mode sends an on or off command
// (see SwitchCommand.h), to `NamePeremTU` when set.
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
    void SetOnOff(int v) { m_onOff = v; update(); }
    TElmStyle ElmStyle() const { return m_elmStyle; }
    void setElmStyle(TElmStyle v) { m_elmStyle = v; }
    int TagOn() const { return m_tagOn; }
    void SetTagOn(int v) { m_tagOn = v; }
    int TagOFF() const { return m_tagOff; }
    void SetTagOFF(int v) { m_tagOff = v; }
    bool Ask_before_Switch() const { return m_ask; }
    void setAsk_before_Switch(bool v) { m_ask = v; }

    // "1", "True", "-1": `PicOn`, `OnOff` 1; "0", "False": `PicOFF`, `OnOff` 0
    // (each journalled under `RegName` when that is set); any other text
    // (no value "???", bad quality "??") the no-state picture, `OnOff` kept.
    void applyVariableValue(const QString& name, const QString& value) override;
    // The last value shown was neither on nor off: the state it shows is
    // nobody's reading, and no command is sent from it.
    bool StateUnknown() const { return m_stateUnknown; }

    // The picture of an undetermined state that every two-state picture
    // shows for a value that is neither on nor off. The main window may
    // replace the built-in one.
    static void setNoStatePicture(const QImage& image);
    static QImage noStatePicture();

protected:
    // Before anything was shown in it (edit mode, no run yet) the picture
    // is empty: the picture of the stored state (`OnOff`) is drawn, so that
    // the element shows on the scheme as it will in run mode.
    const TPicture& shownPicture() const override;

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
    bool m_stateUnknown = false;
};

// Two-state picture whose pictures the scheme keeps as files in "ivs2".
class TImageVS2 : public TimageVS {
    Q_OBJECT
public:
    using TimageVS::TimageVS;
};

