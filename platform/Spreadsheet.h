#pragma once
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

namespace kvx {

// Spreadsheet reports. A workbook is built in memory the way an automation
// client fills a spreadsheet application's: 1-based rows and columns, cells
// holding a number or a text, number formats and borders per cell. Making
// it visible saves it as an .xlsx file in the reports folder and opens it
// with the desktop's handler; there is no live spreadsheet application and
// no template workbook.

// The size of one sheet.
constexpr int kSheetMaxRows = 1048576;
constexpr int kSheetMaxColumns = 16384;

// A border of a cell: line style 1 is a continuous line, 0 none; weight
// 1 hairline, 2 thin, 3 medium, 4 thick (0 with a line: thin).
struct CellBorder {
    int lineStyle = 0;
    int weight = 0;
    bool operator==(const CellBorder&) const = default;
};

class Worksheet {
public:
    QString Name;

    // Cells(row, col).Value := value. A double or an integer is stored as a
    // number, anything else as its text; an invalid QVariant empties the cell.
    // False (and nothing changed) outside the sheet.
    bool setValue(int row, int col, const QVariant& value);
    // Range(row, col ...).Value := values: row i, column j of `values` goes to
    // (row + i, col + j). False, and nothing written, when any of it falls
    // outside the sheet.
    bool setRange(int row, int col, const QList<QVariantList>& values);
    // Range(row1, col1 : row2, col2).NumberFormat := format ("@" is text).
    bool setNumberFormat(int row1, int col1, int row2, int col2, const QString& format);
    // Range(row1, col1 : row2, col2).Borders: line style and weight of every edge.
    bool setBorders(int row1, int col1, int row2, int col2, CellBorder border);

    QVariant value(int row, int col) const;
    QString numberFormat(int row, int col) const;
    CellBorder border(int row, int col) const;
    // The last used row and column (0 when the sheet is empty).
    int rowCount() const;
    int columnCount() const;

    struct Cell {
        QVariant value;      // double or QString; invalid when only formatted
        QString numberFormat;
        CellBorder border;
    };
    // Every cell that holds a value or a format, row by row.
    const QMap<quint64, Cell>& cells() const { return m_cells; }
    static int rowOf(quint64 key) { return int(key >> 16); }
    static int columnOf(quint64 key) { return int(key & 0xFFFF); }

    static bool insideSheet(int row, int col)
    {
        return row >= 1 && row <= kSheetMaxRows && col >= 1 && col <= kSheetMaxColumns;
    }

private:
    static quint64 key(int row, int col) { return (quint64(row) << 16) | quint64(col); }
    QMap<quint64, Cell> m_cells;
};

class Workbook {
public:
    Workbook();
    QList<Worksheet> WorkSheets;
    // WorkSheets[index], 1-based like the automation object's.
    Worksheet& sheet(int index = 1) { return WorkSheets[index - 1]; }
    const Worksheet& sheet(int index = 1) const { return WorkSheets[index - 1]; }
};

// Writes `book` as an .xlsx file at `path` through a temporary file in the
// same folder that replaces `path` only when the whole workbook was written.
bool WriteWorkbookFile(const Workbook& book, const QString& path, QString* error = nullptr);

// The spreadsheet application as the programs reach it.
class ISpreadsheetApp {
public:
    virtual ~ISpreadsheetApp() = default;
    // Reaching the application; false with `error` when there is none.
    virtual bool start(QString* error = nullptr) = 0;
    // Saves a workbook at `path` (temporary file, then rename).
    virtual bool save(const Workbook& book, const QString& path, QString* error = nullptr) = 0;
    // Shows a saved workbook to the operator.
    virtual bool show(const QString& path, QString* error = nullptr) = 0;
};

// The application in force: the .xlsx writer by default.
ISpreadsheetApp& spreadsheets();
// Replaces it (tests); the caller keeps ownership. nullptr restores the writer.
void setSpreadsheets(ISpreadsheetApp* app);

// The .xlsx writer; `show` opens the file through kvx::shell().
class XlsxSpreadsheetApp : public ISpreadsheetApp {
public:
    bool start(QString* error = nullptr) override;
    bool save(const Workbook& book, const QString& path, QString* error = nullptr) override;
    bool show(const QString& path, QString* error = nullptr) override;
};

// A fake for tests: keeps a copy of every saved workbook and every path shown.
class FakeSpreadsheetApp : public ISpreadsheetApp {
public:
    bool canStart = true;
    bool canSave = true;
    int starts = 0;
    QList<QPair<QString, Workbook>> saved;
    QStringList shown;

    bool start(QString* error = nullptr) override;
    bool save(const Workbook& book, const QString& path, QString* error = nullptr) override;
    bool show(const QString& path, QString* error = nullptr) override;
    // The last workbook saved at `path` (an empty one when none was).
    Workbook lastSaved(const QString& path = QString()) const;
};

// Installs a FakeSpreadsheetApp for the lifetime of the object.
class ScopedSpreadsheets {
public:
    ScopedSpreadsheets() { setSpreadsheets(&fake); }
    ~ScopedSpreadsheets() { setSpreadsheets(nullptr); }
    ScopedSpreadsheets(const ScopedSpreadsheets&) = delete;
    ScopedSpreadsheets& operator=(const ScopedSpreadsheets&) = delete;
    FakeSpreadsheetApp fake;
};

// Workbooks.Add(template): a new workbook. Templates are not read: a
// template that names an existing file is noted in the debug log and a new
// empty workbook is made all the same.
Workbook AddWorkbook(const QString& templatePath = QString());

// The folder of saved reports: "Data/Reports/" in `programDir` (the
// executable's folder when empty).
QString reportsFolder(const QString& programDir = QString());

// `name` made into a plain file name: separators, wildcards and control
// characters become "_", leading dots go; an empty name becomes "Отчет".
QString reportBaseName(const QString& name);

// Visible := true: saves `book` in the reports folder of `programDir` as
// `name`, "_", the time "yyyy-MM-dd_hh-mm-ss" (and "_2", "_3"... when that
// file exists) and ".xlsx", then shows it. The path saved, or empty with `error`.
// A workbook saved but not shown (no program opens it) is still saved: the
// reason goes into `showError` when given, else into the log.
QString ShowWorkbook(const Workbook& book, const QString& programDir, const QString& name, const QDateTime& when,
                     QString* error = nullptr, QString* showError = nullptr);

} // namespace kvx
