/*
 * Declares the value-text element: published properties that the component stream reads and
 * writes, and an IValueTarget entry point that shows a variable's value. Each setter only stores
 * its field, with no repaint or check. valueTextSettings reads the fields again at every
 * applyVariableValue call, so a changed limit, text or colour takes effect with the next value,
 * not at once. The variable's name passed to applyVariableValue is not used by it.
 */
#pragma once
#include "StdControls.h"

#include <ValueRules.h>

// Value text: shows its variable's value, converted by its own formula,
// with fixed decimals, coloured by four limits (normal, warning, alarm),
// replaced by state texts, with sounds in the warning and alarm bands; as a
// set-point field (`Ustavka`) the operator types a new value into it.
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
    // Only stores the name; nothing in this class uses it.
    void SetNamePerem(const QString& v) { m_namePerem = v; }
    double HiHiLevel() const { return m_hihi; }
    // The four limits are stored as given, each defaulting to zero, and nothing here checks their
    // order.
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
    // Kept in m_decimals and passed to the value rules as decimals; default 2.
    void setDecnimal(int v) { m_decimals = v; }
    bool SetDecim() const { return m_setDecim; }
    // Passed to the value rules as setDecim; default true.
    void setSetDecim(bool v) { m_setDecim = v; }
    QString AlarmText() const { return m_alarmText; }
    void setAlarmText(const QString& v) { m_alarmText = v; }
    QString NormalText() const { return m_normalText; }
    void setNormalText(const QString& v) { m_normalText = v; }
    QString PredupredText() const { return m_predText; }
    // Passed to the value rules as warningText, and PredLevelColor as warningColor.
    void setPredupredText(const QString& v) { m_predText = v; }
    TColor PredLevelColor() const { return m_predColor; }
    void setPredLevelColor(TColor v) { m_predColor = v; }
    TColor AlarmColor() const { return m_alarmColor; }
    void setAlarmColor(TColor v) { m_alarmColor = v; }
    TColor NormalColor() const { return m_normalColor; }
    void setNormalColor(TColor v) { m_normalColor = v; }
    bool TextRegim() const { return m_textRegim; }
    // Passed to the value rules as textRegim; default false.
    void setTextRegim(bool v) { m_textRegim = v; }
    QString Formula() const { return m_formula; }
    void setFormula(const QString& v) { m_formula = v; }
    QString HintOnStatusBar() const { return m_hintOnStatusBar; }
    // Stored and streamed only; valueTextSettings does not pass it on.
    void setHintOnStatusBar(const QString& v) { m_hintOnStatusBar = v; }
    bool Ustavka() const { return m_ustavka; }
    // Stored and streamed only; not part of the settings given to the value rules.
    void SetUstavka(bool v) { m_ustavka = v; }

    // The value rules (see elements::valueTextView); a sound of the band is
    // started unless one is playing.
    void applyVariableValue(const QString& name, const QString& value) override;
    // The settings of the value rules as they stand.
    elements::ValueTextSettings valueTextSettings() const;

protected:
    bool showsValue() const override { return true; }

private:
    QString m_namePerem, m_levelWave, m_alarmLevWave, m_alarmText, m_normalText, m_predText, m_formula,
        m_hintOnStatusBar;
    double m_hihi = 0, m_hi = 0, m_lo = 0, m_lolo = 0;
    int m_decimals = 2;
    bool m_setDecim = true;
    // TColor keeps red in the low byte, as the normal colour's note shows, so the warning default
    // 0x00FFFF is yellow and the alarm default 0x0000FF is red.
    TColor m_predColor = 0x00FFFF;
    TColor m_alarmColor = 0x0000FF;
    TColor m_normalColor = 0x0CF40C; // RGB(12, 244, 12)
    bool m_textRegim = false;
    bool m_ustavka = false;
};

