#pragma once

class TMain;
class TControledt;

namespace korvex {

// The object editor window ("Редактор свойств объекта") of the main window:
// made once, it becomes the scheme windows' inspector and is given the
// editing commands it calls (scripts, variables, deleting a control).
TControledt* installObjectEditor(TMain* main);
// What the variable and picture dialogs list and call: OPC servers, Modbus
// window devices and tags, the script editor (made by installObjectEditor).
void installElementDialogSources(TMain* main);
// The one made for `main` (nullptr before installObjectEditor).
TControledt* objectEditor(TMain* main);

} // namespace korvex
