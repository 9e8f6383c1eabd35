/*
 * Copies a string grid, found through ScriptProcedures, into a new spreadsheet workbook and shows
 * it. GridToWorkbook takes the grid name, template and offsets from the arguments and reads each
 * cell through the grid's invokable "cell" method. It writes all cells in one range call, then
 * passes the workbook to ShowWorkbook with the program folder, the grid name and a time from clock
 * or the system clock. install binds four procedures to it: two store a cell as a number when its
 * text parses as one, and two keep every cell as text.
 */
#include "SheetReports.h"

#include "Dialogs.h"
#include "Formats.h"
#include "ScriptEngine.h"
#include "ScriptProcedures.h"
#include "Spreadsheet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

namespace {

void message(const QString& text)
{
    kvx::dialogs().messageBox(text, QCoreApplication::applicationName(), kvx::MsgIcon::None, kvx::MbOk);
}

QString gridCell(QObject* grid, int col, int row)
{
    QString text;
    // The grid is reached only through the meta-object system, so it must offer an invokable
    // cell(int col, int row) returning QString; when the call fails, text stays empty.
    QMetaObject::invokeMethod(grid, "cell", Q_RETURN_ARG(QString, text), Q_ARG(int, col), Q_ARG(int, row));
    return text;
}

} // namespace

SheetReports::SheetReports(ScriptProcedures& procedures)
    : m_procedures(procedures)
{
}

void SheetReports::GridToWorkbook(const QStringList& args, Fill fill)
{
    // Fewer than five arguments (condition, grid, template, two offsets) does nothing and shows no
    // message.
    if (args.size() < 5)
        return;
    QObject* grid = m_procedures.findComponentOfClass(args[1], "TStringGrid");
    if (!grid) {
        message(QStringLiteral("Нет такой таблицы"));
        return;
    }
    QString templatePath;
    if (!args[2].isEmpty()) {
        // The template is looked for as given, then inside programDir; when neither is a file,
        // templatePath stays empty.
        if (QFileInfo(args[2]).isFile())
            templatePath = args[2];
        else if (const QString beside = QDir(m_procedures.programDir()).filePath(args[2]); QFileInfo(beside).isFile())
            templatePath = beside;
    }
    // Offsets that do not parse count as 0; row offset "2" and column offset "1" put grid cell
    // (column 0, row 0) at sheet row 3, column 2.
    const int rowOffset = kvx::StrToIntDef(args[3].trimmed(), 0);
    const int colOffset = kvx::StrToIntDef(args[4].trimmed(), 0);
    const int rows = grid->property("RowCount").toInt();
    const int cols = grid->property("ColCount").toInt();

    kvx::ISpreadsheetApp& app = kvx::spreadsheets();
    if (!app.start())
        throw ScriptError(QStringLiteral("Не могу запустить Excel"));
    kvx::Workbook book = kvx::AddWorkbook(templatePath);
    kvx::Worksheet& sheet = book.sheet();

    QList<QVariantList> values;
    values.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        QVariantList row;
        row.reserve(cols);
        for (int c = 0; c < cols; ++c) {
            const QString text = gridCell(grid, c, r);
            double number = 0;
            if (fill == Fill::Values && kvx::TryStrToFloat(text, number))
                row << number;
            else
                row << text;
        }
        values << row;
    }
    // A range that does not fit only shows a message and returns, while a failed start or
    // ShowWorkbook throws ScriptError and so ends the script.
    if (!sheet.setRange(rowOffset + 1, colOffset + 1, values)) {
        message(QStringLiteral("Таблица не помещается на лист: ") + args[1]);
        return;
    }
    const QDateTime when = clock ? clock() : QDateTime::currentDateTime();
    QString error;
    if (kvx::ShowWorkbook(book, m_procedures.programDir(), args[1], when, &error).isEmpty())
        throw ScriptError(error);
}

void SheetReports::install(ScriptEngine& e)
{
    using A = const QStringList&;
    using C = const QString&;
    e.registerProcedure(ScriptProc::Excel, [this](A a, C) { GridToWorkbook(a, Fill::Values); });
    e.registerProcedure(ScriptProc::Excel2, [this](A a, C) { GridToWorkbook(a, Fill::Values); });
    e.registerProcedure(ScriptProc::ExcelSlow, [this](A a, C) { GridToWorkbook(a, Fill::Texts); });
    e.registerProcedure(ScriptProc::ExcelRemote, [this](A a, C) { GridToWorkbook(a, Fill::Texts); });
}
