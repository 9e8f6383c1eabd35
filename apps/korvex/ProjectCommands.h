#pragma once
#include <QByteArray>
#include <QList>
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
// reported and change nothing: the project and every window keep their
// file names, and what the save wrote before it failed is taken back.
bool saveProject(TMain* main);
// The same to the file `name` (".vxp" is added when missing). The windows of
// `keepFiles` are not written: the project names the files they have (none
// when they never had one), which stay as they are on disk.
bool saveProjectTo(TMain* main, const QString& name, const QList<TForm1*>& keepFiles);

// The project's text as a save would write it, less what changes by itself
// while the program runs (value texts, the graph window's list, the alarm
// window's place) and less the scheme windows, whose changes are their own.
QByteArray projectSnapshot(TMain* main);
// From now on the project counts as unchanged (opened or saved).
void markProjectUnchanged(TMain* main);
// Variables, timers, alarms, devices or settings changed since the project
// was opened or saved (or since the program started). The value texts count
// as changed when they were changed in edit mode: one changed before run
// mode started stays counted; what run mode leaves is not a change.
bool projectChanged(TMain* main);
void noteRunModeStart(TMain* main);
void noteRunModeEnd(TMain* main);
// The project's file name ("station.vxp"), or "Новый проект" before it has one.
QString projectTitle(TMain* main);

// The scheme file name of a window caption: separators become "_".
QString schemeFileNameOf(const QString& caption);

} // namespace korvex
