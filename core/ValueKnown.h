#pragma once
#include <QString>

struct Tx2;

// Is this value known, and why not: the one answer every output takes (the
// screen and the journal through the change operation, formulas and alarms
// through the lookup, the web pages, the Modbus slave, the IEC 104 points).
//
// Not known: "??" (its source answered with bad quality or not at all),
// "???" (no value: never read, a file that cannot be read, a formula over
// unknown inputs), and, for a variable that a device, a file or a formula
// feeds, an empty value or a text that is no number ("abc", "1,0": the
// program's figures are written with a point). A variable with a conversion
// formula is not known when its text is no number either: its formula has
// nothing to convert. A variable that nothing feeds (a constant, a flag that
// no script has set yet, a setting kept in an INI file) is known whatever it
// holds: 0 while it is empty, its figure with a decimal comma as a number.
struct ValueKnowledge {
    bool known = false;
    // Known and read as a number ("True" 1, "False" 0, empty 0): `number`.
    bool isNumber = false;
    double number = 0;
    // Not known: "??" when its source answered with bad quality or not at
    // all, else "???"; and why, in the program's words.
    QString stateText;
    QString why;
};

namespace valueknown {

// A device, a file, a formula or another program gives the variable its
// value: without one from there the value is not known.
bool fedBySource(const Tx2& v);

// The answer for variable `v` holding `text` (its value text, or what its
// change operation passes on).
ValueKnowledge judge(const Tx2& v, const QString& text);

// What the outputs that show a text get: the text when known ("0" for an
// empty value that reads as 0), else the state text.
QString shownText(const ValueKnowledge& k, const QString& text);

} // namespace valueknown
