#pragma once
#include <QString>

class TMain;
struct CalculationTables;

// The main window's exchange and navigation commands: the variable exchange
// file and the variable list, the navigation pairs and the go-to dialog,
// the scheme buttons' actions, the calculation results and the outside
// journal viewers; installed on the main window's menus by their handler
// names.
namespace korvex {

void installExchangeCommands(TMain* main);

// The variable list: every variable name, then the drawn element names of
// the open scheme windows; a double click or OK opens the editor of the
// name, "Удалить" deletes it.
void ShowVariableList(TMain* main);

// A scheme button's action (run mode only): 1 go to the scheme named by
// `text`, 2 ask for a calculation scheme file, 3 import the calculation
// results of the file `text` (relative to the project's folder).
void RunButtonAction(TMain* main, int tag, const QString& text);

// The result tables of the last calculation import.
CalculationTables& calculationTables(TMain* main);

} // namespace korvex
