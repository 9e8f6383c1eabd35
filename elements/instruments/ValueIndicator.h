/*
 * Declares the digital read-out control. Its published properties expose the fonts, bevels and
 * option flags. The option set decides which bevels, caption lines and unit are included in both
 * the size calculation and the painting. SetOptions stores the flags and calls Change().
 */
#pragma once
#include "DisplayControl.h"

// The digital read-out: the value in a framed box, the unit beside it and up
// to two caption lines under it.
class TAbValueInd : public TAbCaptionedDisplay {
    Q_OBJECT
    Q_PROPERTY(QString NamePerem READ NamePerem WRITE SetNamePerem)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(TFont* FontValue READ FontValue WRITE SetFontValue)
    Q_PROPERTY(TAbSBevel* BevelInner READ BevelInner)
    Q_PROPERTY(TAbSBevel* BevelOuter READ BevelOuter)
    Q_PROPERTY(TAbSBevel* BevelValue READ BevelValue)
    Q_PROPERTY(TValueIndOptions Options READ Options WRITE SetOptions)
public:
    // Each option is a single bit, so any combination can be stored and tested with has().
    enum TValueIndOption { opBevelInner = 1, opBevelOuter = 2, opName1 = 4, opName2 = 8, opUnit = 16 };
    Q_DECLARE_FLAGS(TValueIndOptions, TValueIndOption)
    Q_FLAG(TValueIndOptions)

    explicit TAbValueInd(QObject* owner = nullptr);

    TValueIndOptions Options() const { return m_options; }
    void SetOptions(TValueIndOptions v);
    QSize MinimumSize() override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool has(TValueIndOption o) const { return m_options.testFlag(o); }
    // By default both names and the unit are shown, and neither the inner nor the outer bevel is
    // drawn.
    TValueIndOptions m_options = TValueIndOptions(opName1 | opName2 | opUnit);
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TAbValueInd::TValueIndOptions)
