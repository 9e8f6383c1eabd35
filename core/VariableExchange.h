#pragma once
#include <QString>
#include <QStringList>

class VariableTable;

// The variable exchange file: a ';'-separated Windows-1251 text, a header
// line, then one variable per line with eleven fields each followed by ";":
// name, AppName, TopicName, ItemName, type code, Path, Script, Rus_name,
// Obj_Rus_Name, Obj_Eng_Name, Reg_Name. No quoting.

inline constexpr const char* ExchangeFileName = "tag.csv";
inline const QString ExchangeHeader =
    QStringLiteral("Perem;AppName;TopicName;ItemName;slot;Path;Script;Rus_name;Obj_Rus_Name;Obj_Eng_Name;Reg_Name;");

// The fields of a line: the text before each ";"; an empty field between two
// ";" counts; a ";" at the end of the line gives no empty last field.
QStringList SplitSemicolonFields(const QString& line);

// The header and one line per variable, in table order.
QStringList ExportLines(const VariableTable& vars);
// Writes "tag.csv" in the current folder, replacing it; `writtenPath` gets
// the file's full path. A failed write, and variables whose fields hold ";"
// or a line break (the file cannot carry them back), are said in a message.
bool ExportVariables(const VariableTable& vars, QString* writtenPath = nullptr);

struct ImportCounts {
    int added = 0;
    int replaced = 0;
    int skipped = 0;  // lines that could not be read as a variable
    int left = 0;     // lines not read because the table was full
};

// Imports a file of that layout; mode 0 keeps variables of existing names,
// mode 1 replaces their fields. A file that cannot be read changes nothing
// and says so. When lines were skipped or left, a closing message counts
// them. Returns false when the file could not be read.
bool ImportVariables(VariableTable& vars, const QString& fileName, int mode, ImportCounts* counts = nullptr);
