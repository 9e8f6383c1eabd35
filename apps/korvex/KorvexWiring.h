#pragma once
#include "TMain.h"

class TGrafik;
class TForm_grafik_ghurnal;

// Puts the program together: the main window with its scheme windows, the
// element classes, and the services of every library, wired the way the
// running program uses them. Tests build the same main window through it.
namespace korvex {

// Registers element classes and scheme-file handling (once per process).
void installLibraries();

// The hooks of the main window: scheme windows, run and edit mode.
TMain::SchemeHooks mainWindowHooks();

// The services of the libraries: the Modbus master window, ... installed on
// the main window's run-mode steps.
void installServices(TMain* main);

// The graph window of a main window made by createMainWindow() (nullptr
// before its services are installed).
TGrafik* graphWindow(TMain* main);
// Its archive window of one variable.
TForm_grafik_ghurnal* archiveWindow(TMain* main);

// A main window wired as in the program; the caller owns it.
TMain* createMainWindow();

} // namespace korvex
