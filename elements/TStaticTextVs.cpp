/*
 * Sets up a value-text control as a centred, sunken field and turns each incoming variable value
 * into its caption, colour and sound. applyVariableValue snapshots the stored properties into
 * ValueTextSettings and passes them, with the raw value and the element formula evaluator, to
 * elements::valueTextView; it then applies only the parts the view marks.
 */
#include "TStaticTextVs.h"

#include <Sound.h>

TStaticTextVs::TStaticTextVs(QObject* owner) : TStaticText(owner)
{
    Font()->setName(QStringLiteral("System"));
    // setSize(10) stores height -(10*96+36)/72 = -(996/72) = -13 pixels, by integer division.
    Font()->setSize(10);
    setCaption(QStringLiteral("0000"));
    setAlignment(taCenter);
    setBevelKind(bkSoft);
    setBevelInner(bvLowered);
}

elements::ValueTextSettings TStaticTextVs::valueTextSettings() const
{
    elements::ValueTextSettings s;
    s.formula = m_formula;
    s.hiHi = m_hihi;
    s.hi = m_hi;
    s.lo = m_lo;
    s.loLo = m_lolo;
    s.levelWave = m_levelWave;
    s.alarmWave = m_alarmLevWave;
    s.decimals = m_decimals;
    s.setDecim = m_setDecim;
    s.alarmText = m_alarmText;
    s.normalText = m_normalText;
    s.warningText = m_predText;
    s.warningColor = m_predColor;
    s.alarmColor = m_alarmColor;
    s.normalColor = m_normalColor;
    s.textRegim = m_textRegim;
    return s;
}

void TStaticTextVs::applyVariableValue(const QString&, const QString& value)
{
    const elements::ValueTextView view =
        elements::valueTextView(valueTextSettings(), value, &elements::evaluateElementFormula);
    // setCaption and setColor skip a repaint when the value is unchanged, so applying every value
    // is cheap.
    if (view.setCaption)
        setCaption(view.caption);
    if (view.setColor)
        setColor(TColor(view.color));
    if (!view.sound.isEmpty())
        kvx::playSoundFile(view.sound);
}
