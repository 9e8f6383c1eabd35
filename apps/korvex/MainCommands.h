#pragma once
#include <QString>

class TMain;
class TForm1;

// The main window's commands on scheme windows: new, open and save scheme,
// printing, background, grid, window arrangement, the element tools, the
// about box and the manual; installed on the main window's menus by their
// handler names.
namespace korvex {

void installMainCommands(TMain* main);

// The active scheme window; nullptr when none is open.
TForm1* activeScheme(TMain* main);

// The caption of the next new scheme window: "Панель " and the panel
// counter, skipping numbers an open window's caption already has.
QString takeNewPanelCaption(TMain* main);

// File of the manual beside the program.
inline constexpr const char* ManualFileName = "SCADA-Korvex полное руководство.doc";

} // namespace korvex
