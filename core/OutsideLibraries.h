#pragma once
#include <QDateTime>
#include <QString>

class Runtime;

// The event journal viewer, the measurement table viewer and the OPC
// connection editor. The program has its own (IOwnViewers, installed by
// the program's wiring); an outside library of the same exports found by
// the library search ("tavrel" for the viewers, "obrenix" for the editor)
// takes precedence. Each library call loads the library by its bare name,
// looks up the export, calls it and unloads the library right after. Texts
// go in and come back in Windows-1251; times are days since 30.12.1899.
//
// Exports (plain C):
//   void Show_reg_dat(const char* folder, const char* file, double now);
//   void Show_archive(const char* folder, const char* file, double now);
//   void Add_To_Reg_now_dll(const char* line);
//   const char* EditOPCConnection(const char* server, const char* computer);
inline constexpr const char* JournalViewerLibrary = "tavrel";
inline constexpr const char* OpcConnectionLibrary = "obrenix";

// The program's own viewers and editor. Each call returns when its window
// is closed; the windows are modal, and timers, scans and journal writes go
// on while they are open.
class IOwnViewers {
public:
    virtual ~IOwnViewers() = default;
    // The event journal ("reg.txt") of the history archive under
    // `baseFolder`, opened on the day of `now`.
    virtual void showJournal(const QString& baseFolder, const QDateTime& now) = 0;
    // The measurement table ("archiv.txt"), opened on the day of `now`.
    virtual void showMeasurementTable(const QString& baseFolder, const QDateTime& now) = 0;
    // A new journal line for the open journal viewer.
    virtual void addJournalLine(const QString& line) = 0;
    // The "OPC Group+Name" text for a server on a computer; empty when cancelled.
    virtual QString editOpcConnection(const QString& serverName, const QString& computerName) = 0;
};
// The program's own viewers in force (nullptr: none, as in the GUI-free
// runtime). The caller keeps ownership.
void setOwnViewers(IOwnViewers* viewers);
IOwnViewers* ownViewers();

// The OPC connection editor for a server on a computer: the new
// "OPC Group+Name" text. Without a library found, the program's own editor;
// empty when neither can be called (the reason is shown).
QString CallEditOPCConnection(const QString& serverName, const QString& computerName);

// The event journal viewer over the project's folder and "reg.txt"; returns
// when the viewer is closed. While it is open, new journal lines go to it
// (PassJournalLine).
void ShowJournalViewer(Runtime& rt);
// The measurement table viewer over the project's folder and "archiv.txt".
void ShowMeasurementTableViewer(Runtime& rt);
// One new journal line: handed to the open journal viewer; nothing when
// none is open.
void PassJournalLine(Runtime& rt, const QString& line);

// The message when a library cannot be loaded: "Не найден файл <name>.dll"
// when there is none (said only when the program has no viewers of its
// own), "Ошибка загрузки <name>.dll" for any other failure (said, and then
// the program's own viewer or editor is used when there is one).
QString LibraryNotFoundText(const QString& name);
QString LibraryLoadErrorText(const QString& name);
