#pragma once
#include <QString>
#include <QStringList>
#include <WriteResult.h>
#include <functional>

class QPrinter;
class Runtime;
class TForm1;

// Services of a scheme window that the main window's commands call on the
// active window, and the run-mode click on a drawn switch.
namespace scheme {

// "Печать": the print dialog (printer and copies) on `printer`, then the
// picture of the window's drawing surface, unscaled, on one page. False
// when cancelled or when the printer failed (told to the operator).
bool PrintScheme(TForm1& window, QPrinter& printer);

// "Фоновый рисунок": a picture chosen in the open dialog becomes the
// window's background picture. False when cancelled or when the file is no
// picture (told to the operator; the previous background stays).
bool ChooseBackgroundPicture(TForm1& window);

// "На рабочий стол": the saved picture file becomes the desktop picture,
// tiled or centred. A desktop that cannot take it is told to the operator;
// false then.
bool SetAsWallpaper(TForm1& window, const QString& fileName, bool tile);

// "График изменения значений", once the graph window is shown: the
// window's trend variables are handed to `tickGraphVariables`, which ticks
// the graph list's lines of those names.
void CheckTrendVariables(TForm1& window, const std::function<void(const QStringList& names)>& tickGraphVariables);

// What a run-mode click (or a write by name) on a drawn element did.
enum class SwitchClick {
    Switched,       // new state taken: no device backs the element, or its device took it at once
    Sent,           // the write is on its way to the element's device: the state follows its outcome
    NotTaken,       // the device did not take it (known at once): the state stays
    NotClickable,   // not a used element of role 2 or more
    NotAllowed,     // the operator may not act now
    BadSource,      // old-path line or register that does not exist: nothing written
    StateUnknown,   // a switch drawn unknown: nobody read its state, so no toggle is sent
};

// Who gives a click's command and hears its outcome: it calls `write` once
// with the WriteDone that is to get the outcome. `value` is the command:
// "True" for state 1, "False" for 0.
using CommandIssuer = std::function<void(const QString& name, const QString& value,
                                         const std::function<void(WriteDone)>& write)>;

// A run-mode click on drawn element `element`: a switch (role 2) toggles,
// any other clickable element goes to 0, as SetDrawnElementState gives it.
// A switch drawn unknown is not toggled on a guess: the operator is told
// that its state is unknown and nothing is sent.
// `issuer` (may be empty: the outcome is then reported as a background
// write's, under the element's name) gives the command and tells the
// operator what came of it.
SwitchClick ClickDrawnElement(TForm1& window, Runtime& rt, int element, const CommandIssuer& issuer = {});
// Drawn element `element` takes state `newState` (0 or 1) as a click gives
// it: the window's value operation and its drawing. An element bound to a
// device writes there first, and takes the state only once the device took
// it: its OPC item ("-1" on, "0" off, by the element's name) or, for a
// switch on an old-path Modbus line, the coil (register type 0) or holding
// register (type 4) of the line named by `source1`, posted to the meter
// thread with a ticket. An unknown line, or a register type or number that
// is not a number, refuse the write. `done` gets the one outcome exactly
// once, on the main thread (it may come before this returns); empty: a
// failure is reported as a background write's under the element's name.
// `processEvents` (may be empty) runs after the drawing of a state taken at
// once, as the click does.
SwitchClick SetDrawnElementState(TForm1& window, Runtime& rt, int element, int newState,
                                 const std::function<void()>& processEvents, WriteDone done = {});

} // namespace scheme
