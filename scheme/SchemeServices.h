#pragma once
#include <QString>
#include <QStringList>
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

// What a run-mode click on a drawn element did.
enum class SwitchClick {
    Switched,       // new state taken (and written where its source says)
    NotClickable,   // not a used element of role 2 or more
    NotAllowed,     // the operator may not act now
    BadSource,      // old-path line or register that does not exist: nothing written
};

// A run-mode click on drawn element `element`: a switch (role 2) toggles,
// any other clickable element goes to 0. The state goes through the
// window's value operation and on to the element's source: its OPC item
// ("-1" on, "0" off) or, for a switch on an old-path Modbus line, the coil
// (register type 0) or holding register (type 4) of the line named by
// `source1`, posted to the meter thread's write queue (never waited for).
// An unknown line, or a register type or number that is not a number,
// refuse the click with a message and leave the state as it was.
SwitchClick ClickDrawnElement(TForm1& window, Runtime& rt, int element);
// Drawn element `element` takes state `newState` (0 or 1) as a click gives
// it: the window's value operation, then its OPC item or old-path register.
// A write by name to the element goes this way too. `processEvents` (may be
// empty) runs between drawing and posting, as the click does.
SwitchClick SetDrawnElementState(TForm1& window, Runtime& rt, int element, int newState,
                                 const std::function<void()>& processEvents);

} // namespace scheme
