#pragma once
#include <QString>
#include <QtGlobal>
#include <functional>

class Runtime;

// The value rules of the system's own element classes, apart from their
// widgets: what a new value text of the bound variable makes a two-state
// picture, a value text and a two-glyph switch show.
namespace elements {

// The run-time core the element rules use (formulas of value texts): the
// one of the newest ElementRuntimeScope alive, none when there is none. The
// main window's wiring holds a scope as long as the main window lives; a test
// holds its own, so nothing of one test reaches the next.
Runtime* elementRuntime();

class ElementRuntimeScope {
public:
    explicit ElementRuntimeScope(Runtime* rt);
    ~ElementRuntimeScope(); // the newest scope still alive decides again
    ElementRuntimeScope(const ElementRuntimeScope&) = delete;
    ElementRuntimeScope& operator=(const ElementRuntimeScope&) = delete;
    Runtime* runtime() const { return m_runtime; }

private:
    Runtime* m_runtime;
};

// "???" (no value, link lost) or "??" (bad quality).
bool isStateText(const QString& value);

// The dynamic property by which a control whose value is numeric learns
// that its variable has no value ("???") or a bad one ("??"): the control
// keeps its last position and shows the state; empty once a number comes.
constexpr const char* kValueStateProperty = "kvxValueState";
// Set once a number has reached the control (a reading): until then a state
// has no last position to keep, and what the scheme file stored is no
// reading of the variable, so the control shows none (no column, no figure).
constexpr const char* kReadProperty = "kvxRead";

// --- two-state pictures ------------------------------------------------------

enum class PictureState { On, Off, NoState };
// By the exact text: "1", "True", "-1" on; "0", "False" off; anything else
// (including "???", "??", "2" and "true") no state.
PictureState pictureStateOf(const QString& value);
// The journal text of a state: `hint` when not empty, else `namePerem`, a blank, then the state word.
QString pictureJournalText(const QString& hint, const QString& namePerem, const QString& word);

// --- value texts ---------------------------------------------------------------

constexpr double kNotANumber = -123456;

struct ValueTextSettings {
    QString formula;
    double hiHi = 0, hi = 0, lo = 0, loLo = 0;
    QString levelWave, alarmWave;
    int decimals = 2;
    bool setDecim = true;
    QString alarmText, normalText, warningText;
    quint32 warningColor = 0x00FFFF, alarmColor = 0x0000FF, normalColor = 0x0CF40C;
    bool textRegim = false;
};

struct ValueTextView {
    enum Band { NoBand, Normal, Warning, Alarm };
    bool setCaption = false;
    QString caption;
    bool setColor = false;
    quint32 color = 0;
    Band band = NoBand;
    // The sound to start (only one plays at a time: the first asked for in
    // this update); empty for none.
    QString sound;
};

struct FormulaValue {
    bool ok = false;
    double value = 0;
    QString stateText; // "???" or "??" when !ok
};
using FormulaFn = std::function<FormulaValue(const QString& formula, double x)>;

// The caption, colour and sound a value text shows for the value text
// `value`. A formula whose inputs are missing or bad, or that cannot be
// evaluated, shows "???" or "??", never a figure computed from them.
ValueTextView valueTextView(const ValueTextSettings& s, const QString& value, const FormulaFn& formula);

// The formula of an element over elementRuntime()
// (a failure when none is set).
FormulaValue evaluateElementFormula(const QString& formula, double x);

// --- two-glyph switches --------------------------------------------------------

// The state a two-glyph switch takes for a value: false when it keeps its
// state (no number, or `hi` not above `lo`).
bool rxSwitchState(const QString& value, double lo, double hi, bool inRegion, bool& stateOn);

// --- set-point entry --------------------------------------------------------------

// An operator's set-point answer: "." and "," both stand for the decimal
// separator; the number's text in the general form, or false when the
// answer is not a number.
bool parseSetPointAnswer(const QString& answer, QString& valueText);

} // namespace elements
