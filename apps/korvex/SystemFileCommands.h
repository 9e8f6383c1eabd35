#pragma once
#include <QString>
#include <functional>

class TMain;
class TForm1;

// The whole-system file (".sre"): all scheme windows in one file, each with
// the whole variable table; its pictures are files beside it.
namespace korvex {

// Writes every scheme window (least recently active first) to `path`
// through a temporary file and copies the pictures into its folder. A
// failure leaves the previous file as it was and names the file, the window
// and the cause in `message`.
bool saveSystemFile(TMain* main, const QString& path, QString* message);

// Reads `path` whole before anything changes: a damaged file opens no window
// and changes nothing (false, `message` names the file, the window and the
// cause). Otherwise every window of the file opens in a new scheme window
// made by `createWindow`, the last one active, and the variable table
// becomes the file's. Pictures that cannot be found are named in `message`
// with a true result.
bool loadSystemFile(TMain* main, const QString& path, QString* message,
                    const std::function<TForm1*()>& createWindow);

} // namespace korvex
