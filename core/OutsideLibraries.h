#pragma once
#include <QString>

class Runtime;

// The outside journal viewer ("tavrel") and OPC connection editor
// ("obrenix"). Each call loads the library by its bare name, looks up the
// export, calls it and unloads the library right after. Texts go in and
// come back in Windows-1251; times are days since 30.12.1899.
//
// Exports (plain C):
//   void Show_reg_dat(const char* folder, const char* file, double now);
//   void Show_archive(const char* folder, const char* file, double now);
//   void Add_To_Reg_now_dll(const char* line);
//   const char* EditOPCConnection(const char* server, const char* computer);
inline constexpr const char* JournalViewerLibrary = "tavrel";
inline constexpr const char* OpcConnectionLibrary = "obrenix";

// The OPC connection editor for a server on a computer: the new
// "OPC Group+Name" text, empty when the library cannot be called (the
// reason is shown).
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
// when there is none, "Ошибка загрузки <name>.dll" for any other failure.
QString LibraryNotFoundText(const QString& name);
QString LibraryLoadErrorText(const QString& name);
