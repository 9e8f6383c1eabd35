#pragma once
#include <QDateTime>
#include <QStringList>
#include <functional>

class ScriptEngine;
class ScriptProcedures;

// The script procedures that copy a string grid of a scheme into a new
// workbook and show it: "Таблицу_в_Excel" (numbers as numbers),
// "Таблицу_в_Excel_медленно" and "Таблицу_в_Excel_на_другом_компьютере"
// (every cell as its text; the workbook is made on this computer), and
// "Таблицу_в_Excel2" (as the first). The grid's cell (column c, row r)
// goes to the sheet cell (row r + row offset + 1, column c + column offset + 1).
class SheetReports {
public:
    explicit SheetReports(ScriptProcedures& procedures);

    // Local wall clock (the report's file name); empty: the system clock.
    std::function<QDateTime()> clock;

    enum class Fill { Values, Texts };
    // args: condition, grid, template file, row offset, column offset[, computer].
    void GridToWorkbook(const QStringList& args, Fill fill);

    void install(ScriptEngine& engine);

private:
    ScriptProcedures& m_procedures;
};
