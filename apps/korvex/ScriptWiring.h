#pragma once
#include "TMain.h"

#include <QObjectList>
#include <functional>
#include <memory>

class TForm1;

namespace korvex {

// The open scheme windows of the main window as the script procedures and
// the script editors' pick lists see them. `placed` gives a window's placed
// controls in creation order; `showZoom` puts a percent into the main
// window's zoom box, from which the scheme windows take their zoom.
std::unique_ptr<IScriptWindows> installScriptWindows(TMain* main, std::function<QObjectList(TForm1*)> placed,
                                                     std::function<void(int percent)> showZoom);

} // namespace korvex
