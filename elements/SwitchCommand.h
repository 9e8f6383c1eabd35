#pragma once
#include <QString>
#include <Qt>
#include <functional>
#include <WriteResult.h>

class QObject;
class Runtime;
class TimageVS;
class TStaticTextVs;

// Operator commands from element controls in run mode: the switching
// sequence of a switch picture and the set-point entry of a value text.
// Every question goes through kvx::dialogs(); the operation dialog is the
// real TdialogSwitch only while Qt's dialogs are in force.
namespace elements {

enum class SwitchChoice { On, Off, Cancel };
// The operation dialog with `label` as the object's name. Through other
// dialogs than Qt's it is a Yes ("Включить") / No ("Отключить") / Cancel
// question captioned "Выберите операцию".
SwitchChoice chooseSwitchOperation(const QString& label);

struct SwitchOutcome {
    enum Kind {
        Nothing,      // not a switch, or a state that has no command
        NotAllowed,   // the operator may not act
        Toggled,      // local toggle without a variable
        Sent,         // the command was written
        Declined,     // the operator said No or Cancel
        Interlocked,  // the interlock forbade it (or could not be verified)
        Failed,       // the write could not be passed on: nothing is shown as done
        StateUnknown, // the picture shows no state that was read: no command from it
    };
    Kind kind = Nothing;
    QString variable; // the variable the command was meant for
    QString value;    // "True" or "False"
};

// The switching sequence of a switch picture (its action script has run
// before): the operator's right, the operation dialog or the confirmation,
// the interlock on every path that sends a command, the write, the journal.
SwitchOutcome RunSwitchSequence(TimageVS& picture, Runtime& rt);
// A click in run mode: the switching sequence when `sender` is a two-state
// picture with `Switch` set; Nothing otherwise.
SwitchOutcome SwitchClick(QObject* sender, Runtime& rt);

// A switching command ("True" on, "False" off) to `name`, carried by
// `write` (a drawn element clicked: its own write), which hands its outcome
// to the WriteDone it is given. It is journalled and told as every switching
// command is, naming `name`: a command only once the device took it, else
// the command with what is known of it, in the journal and in a box. False
// when the outcome, known at once, is that it was not taken.
bool SendSwitchCommand(Runtime& rt, const QString& name, const QString& value,
                       const std::function<void(WriteDone)>& write);

// The set-point entry of a value text with `Ustavka`: asks the new value
// ("Введите новое значение"), accepts "." or "," as the decimal separator and
// writes the number to `NamePerem`; "Неверное значение!" for text that is
// no number. True when a value was written.
bool SetPointEntry(TStaticTextVs& text, Runtime& rt);

// The run-mode handlers a scheme window gives its placed controls, as far
// as element controls are concerned.
// Click: the control's action script (`HelpKeyword`, every line, empty ones
// included, handed to `runActionScript` in one piece), then the switching
// sequence of a switch picture.
SwitchOutcome RunModeClick(QObject* control, Runtime& rt, const std::function<void(const QString& lines)>& runActionScript);
// Mouse press on a value text: the set-point entry (any button) of a
// set-point field; else, for the left button, `openArchive` with the
// variable's name when the variable is archived on change. True when it acted.
bool RunModeMouseDown(QObject* control, Qt::MouseButton button, Runtime& rt,
                      const std::function<void(const QString& name)>& openArchive);

} // namespace elements
