#pragma once
#include <QString>
#include <functional>

class TMain;
class TForm1;

// Opening and saving a whole project: the project file with the scheme file
// of every window, as the main window's "Файл" commands and the automatic
// opening at start do it.
namespace korvex {

// Reads the project file and every scheme file it names before anything is
// changed; a damaged project file (or one whose variables do not fit) is
// refused whole with a message in `message` and the open project stays as it
// was. A scheme file that cannot be read is named in `message` (a warning,
// the result is true): its window opens empty and the next save keeps its
// file untouched. `createWindow` makes a scheme window.
bool loadProject(TMain* main, const QString& path, QString* message,
                 const std::function<TForm1*()>& createWindow);

// Writes every scheme window and then the project file (through a temporary
// file). Asks for a name when Runtime::ProjectFileName is empty. Failures are
// reported and leave the previous project file as it was.
bool saveProject(TMain* main);

// The scheme file name of a window caption: separators become "_".
QString schemeFileNameOf(const QString& caption);

} // namespace korvex
