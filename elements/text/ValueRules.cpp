/*
 * Holds the value rules shared by element controls: which runtime evaluates element formulas, how
 * value texts map to picture states, and what a value-text element shows. Other pieces are the
 * journal text, the two-glyph switch state and set-point parsing. Runtimes are tracked on a
 * main-thread stack of `ElementRuntimeScope` objects; the newest one still alive answers
 * `elementRuntime`. `valueTextView` takes a formula callback, normally `evaluateElementFormula`,
 * so it can run without a runtime.
 */
#include "ValueRules.h"
#include "ValueTexts.h"

#include <Formats.h>
#include <OperatorCommands.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace elements {

namespace {
// Main thread only.
std::vector<const ElementRuntimeScope*> g_scopes;

double num(const QString& text, double d)
{
    double x = 0;
    return kvx::TryStrToFloat(text, x) ? x : d;
}
} // namespace

ElementRuntimeScope::ElementRuntimeScope(Runtime* rt)
    : m_runtime(rt)
{
    // The newest scope goes on top of the stack and wins until it ends.
    g_scopes.push_back(this);
}

ElementRuntimeScope::~ElementRuntimeScope()
{
    // Scopes may end in any order (two main windows freed in the order they
    // were made): the newest scope still alive decides.
    g_scopes.erase(std::find(g_scopes.begin(), g_scopes.end(), this));
}

Runtime* elementRuntime()
{
    // Without any scope there is no runtime, and formulas report the missing-value text.
    return g_scopes.empty() ? nullptr : g_scopes.back()->runtime();
}

bool isStateText(const QString& value)
{
    return value == ValueText::Missing || value == ValueText::Bad;
}

PictureState pictureStateOf(const QString& v)
{
    if (v == QLatin1String("1") || v == QLatin1String("True") || v == QLatin1String("-1"))
        return PictureState::On;
    if (v == QLatin1String("0") || v == QLatin1String("False"))
        return PictureState::Off;
    return PictureState::NoState;
}

QString pictureJournalText(const QString& hint, const QString& namePerem, const QString& word)
{
    // Hint "" with name "Pump1" and word "On" gives "Pump1 On".
    return (hint.isEmpty() ? namePerem : hint) + QLatin1Char(' ') + word;
}

FormulaValue evaluateElementFormula(const QString& formula, double x)
{
    FormulaValue f;
    Runtime* rt = elementRuntime();
    if (!rt) {
        f.stateText = ValueText::Missing;
        return f;
    }
    const ElementFormulaResult r = EvaluateElementFormula(*rt, formula, x);
    f.ok = r.ok;
    f.value = r.value;
    f.stateText = r.stateText;
    return f;
}

ValueTextView valueTextView(const ValueTextSettings& s, const QString& value, const FormulaFn& formula)
{
    ValueTextView out;
    auto caption = [&](const QString& c) {
        out.setCaption = true;
        out.caption = c;
    };
    auto colour = [&](quint32 c) {
        out.setColor = true;
        out.color = c;
    };
    auto play = [&](const QString& file) {
        // Only the first non-empty sound chosen is kept, so a later step cannot replace it.
        if (!file.isEmpty() && out.sound.isEmpty())
            out.sound = file;
    };

    // 1.
    QString disp = value;
    // `kNotANumber` marks a value that is not numeric; later steps test `v` against it before
    // using it.
    double v = num(value, kNotANumber);
    // 2. The element's own conversion.
    if (!s.formula.isEmpty() && v != kNotANumber) {
        // With no formula function, the result counts as failed with the missing-value text.
        const FormulaValue r = formula ? formula(s.formula, v) : FormulaValue{false, 0, ValueText::Missing};
        if (r.ok) {
            v = r.value;
            disp = kvx::FloatToStr(v);
        } else {
            v = kNotANumber;
            disp = r.stateText.isEmpty() ? ValueText::Missing : r.stateText;
        }
    }
    // 3.
    if (s.setDecim && v != kNotANumber)
        disp = kvx::FormatFixed(v, qBound(0, s.decimals, 18));
    // 4.
    if (!s.textRegim)
        caption(disp);
    else if (isStateText(disp))
        caption(disp); // the state texts are shown: a missing value never keeps an old state text
    // 5. Level bands.
    if (s.hi > s.lo && s.hiHi > s.loLo && v != kNotANumber) {
        if (s.lo < v && v < s.hi) {
            out.band = ValueTextView::Normal;
            if (s.textRegim)
                caption(s.normalText);
            colour(s.normalColor);
        } else if ((s.loLo <= v && v <= s.lo) || (s.hi <= v && v <= s.hiHi)) {
            out.band = ValueTextView::Warning;
            if (s.textRegim)
                caption(s.warningText);
            colour(s.warningColor);
            play(s.levelWave);
        } else {
            out.band = ValueTextView::Alarm;
            colour(s.alarmColor);
            if (!s.textRegim && !s.alarmText.isEmpty())
                caption(s.alarmText + QLatin1Char(' ') + disp);
            else if (s.textRegim)
                caption(s.alarmText);
            play(s.alarmWave);
        }
    }
    // 6. Discrete mode.
    if (s.loLo == 0 && s.hiHi == 1) {
        double d;
        if (disp == QLatin1String("True") || disp == QLatin1String("true") || disp == QLatin1String("-1"))
            d = 1;
        else if (disp == QLatin1String("0") || disp == QLatin1String("False") || disp == QLatin1String("false"))
            d = 0;
        else
            d = num(disp, -1);
        if (d == 0) {
            out.band = ValueTextView::Normal;
            caption(s.normalText);
            colour(s.normalColor);
        } else if (d == 1 || d == -1) {
            out.band = ValueTextView::Alarm;
            caption(s.alarmText);
            play(s.alarmWave);
            colour(s.alarmColor);
        }
        if (isStateText(disp))
            caption(disp);
    }
    return out;
}

bool rxSwitchState(const QString& value, double lo, double hi, bool inRegion, bool& stateOn)
{
    const double v = num(value, kNotANumber);
    if (v == kNotANumber || !(hi > lo))
        return false;
    // With lo 10 and hi 20: inside mode turns on for 15. Outside mode turns on for 20, because the
    // bounds count as outside.
    stateOn = inRegion ? (lo < v && v < hi) : (v <= lo || v >= hi);
    return true;
}

bool parseSetPointAnswer(const QString& answer, QString& valueText)
{
    QString a = answer;
    // A decimal comma is accepted, so "12,5" reads as 12.5. Infinite and NaN results are rejected
    // even when they parse.
    a.replace(QLatin1Char(','), QLatin1Char('.'));
    double x = 0;
    if (!kvx::TryStrToFloat(a, x) || !std::isfinite(x))
        return false;
    valueText = kvx::FloatToStr(x);
    return true;
}

} // namespace elements
