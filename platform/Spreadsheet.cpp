/*
 * Builds workbooks in memory and writes them as .xlsx files through libxlsxwriter. A Worksheet
 * keeps only the cells it was given, in a QMap keyed by the row shifted 16 bits left and ORed with
 * the column, so iteration runs row by row and, within a row, by column. WriteWorkbookFile maps
 * each cell's number format and border to a shared format, writes into a hidden temporary file and
 * renames it over the target. spreadsheets() returns the installed ISpreadsheetApp or the built-in
 * writer, and ShowWorkbook picks a free report path, saves through that app and then asks it to
 * show the file.
 */
#include "Spreadsheet.h"

#include "Paths.h"
#include "Shell.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <tuple>

namespace kvx {

bool Worksheet::setValue(int row, int col, const QVariant& value)
{
    if (!insideSheet(row, col))
        return false;
    // The cell is created when absent; a cell that already has a number format or border keeps
    // them, since only its value is replaced.
    Cell& cell = m_cells[key(row, col)];
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Every numeric type becomes a double, so an int 5 reads back as 5.0; bool and date values
        // take the default branch and are stored as their text.
        cell.value = value.toDouble();
        break;
    default:
        // An invalid QVariant clears the value but the cell entry stays, with any format it had.
        cell.value = value.isValid() ? QVariant(value.toString()) : QVariant();
        break;
    }
    return true;
}

bool Worksheet::setRange(int row, int col, const QList<QVariantList>& values)
{
    // width is the longest row, so the checked rectangle covers ragged input: rows of 2 and 5
    // values at (1,1) check the corner (2,5).
    int width = 0;
    for (const QVariantList& r : values)
        width = std::max(width, int(r.size()));
    // Empty input writes nothing and only reports whether the start cell lies on the sheet.
    if (values.isEmpty() || width == 0)
        return insideSheet(row, col);
    // Both corners are checked before any write, so nothing is written when part falls outside;
    // cells past the end of a shorter row keep what they held.
    if (!insideSheet(row, col) || !insideSheet(row + int(values.size()) - 1, col + width - 1))
        return false;
    for (int i = 0; i < values.size(); ++i)
        for (int j = 0; j < values[i].size(); ++j)
            setValue(row + i, col + j, values[i][j]);
    return true;
}

bool Worksheet::setNumberFormat(int row1, int col1, int row2, int col2, const QString& format)
{
    if (!insideSheet(row1, col1) || !insideSheet(row2, col2))
        return false;
    // Corners may come in either order: (5,3)-(2,1) covers rows 2 to 5, columns 1 to 3. Each cell
    // in the range gets an entry even without a value.
    for (int r = std::min(row1, row2); r <= std::max(row1, row2); ++r)
        for (int c = std::min(col1, col2); c <= std::max(col1, col2); ++c)
            m_cells[key(r, c)].numberFormat = format;
    return true;
}

bool Worksheet::setBorders(int row1, int col1, int row2, int col2, CellBorder border)
{
    if (!insideSheet(row1, col1) || !insideSheet(row2, col2))
        return false;
    for (int r = std::min(row1, row2); r <= std::max(row1, row2); ++r)
        for (int c = std::min(col1, col2); c <= std::max(col1, col2); ++c)
            m_cells[key(r, c)].border = border;
    return true;
}

QVariant Worksheet::value(int row, int col) const
{
    auto it = m_cells.constFind(key(row, col));
    return it == m_cells.cend() ? QVariant() : it->value;
}

QString Worksheet::numberFormat(int row, int col) const
{
    auto it = m_cells.constFind(key(row, col));
    return it == m_cells.cend() ? QString() : it->numberFormat;
}

CellBorder Worksheet::border(int row, int col) const
{
    auto it = m_cells.constFind(key(row, col));
    return it == m_cells.cend() ? CellBorder{} : it->border;
}

int Worksheet::rowCount() const
{
    // lastKey is the largest key, and with the row in the high bits it lies in the last used row.
    return m_cells.isEmpty() ? 0 : rowOf(m_cells.lastKey());
}

int Worksheet::columnCount() const
{
    int n = 0;
    // The column of the last key is only the last in its row, so every cell is scanned for the
    // widest.
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it)
        n = std::max(n, columnOf(it.key()));
    return n;
}

Workbook::Workbook()
{
    // A new workbook always has one sheet, so sheet() with its default index 1 is valid at once.
    WorkSheets.append(Worksheet());
    WorkSheets.first().Name = QStringLiteral("Лист1");
}

// ---- the .xlsx file ----

static uint8_t xlsxBorder(CellBorder b)
{
    // Only style 0 with weight 0 means no border; weight 2, or weight 0 with a line, falls through
    // to thin, and lineStyle is not read otherwise.
    if (b.lineStyle == 0 && b.weight == 0)
        return LXW_BORDER_NONE;
    if (b.weight >= 4)
        return LXW_BORDER_THICK;
    if (b.weight == 3)
        return LXW_BORDER_MEDIUM;
    if (b.weight == 1)
        return LXW_BORDER_HAIR;
    return LXW_BORDER_THIN;
}

bool WriteWorkbookFile(const Workbook& book, const QString& path, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QFileInfo target(path);
    if (!QDir().mkpath(target.absolutePath()))
        return fail(QStringLiteral("Не удалось создать папку ") + target.absolutePath());
    // Hidden and in the target's own folder, so the final rename stays within one file system:
    // /r/a.xlsx is first written as /r/.a.xlsx.part.
    const QString temp = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".part");
    const QByteArray tempName = QFile::encodeName(temp);

    lxw_workbook* wb = workbook_new(tempName.constData());
    if (!wb)
        return fail(QStringLiteral("Не удалось создать книгу ") + path);

    // One format per distinct (number format, border) pair.
    std::map<std::tuple<QString, int>, lxw_format*> formats;
    // A cell with neither number format nor border gets no format; otherwise formats are cached by
    // (number format, border code), so every cell with "0.00" and a thin border shares one format.
    auto formatOf = [&](const Worksheet::Cell& cell) -> lxw_format* {
        const uint8_t border = xlsxBorder(cell.border);
        if (cell.numberFormat.isEmpty() && border == LXW_BORDER_NONE)
            return nullptr;
        auto k = std::make_tuple(cell.numberFormat, int(border));
        auto it = formats.find(k);
        if (it != formats.end())
            return it->second;
        lxw_format* f = workbook_add_format(wb);
        if (!cell.numberFormat.isEmpty())
            format_set_num_format(f, cell.numberFormat.toUtf8().constData());
        if (border != LXW_BORDER_NONE)
            format_set_border(f, border);
        formats.emplace(k, f);
        return f;
    };

    int index = 0;
    for (const Worksheet& sheet : book.WorkSheets) {
        ++index;
        // Names are cut to 31 characters; an empty or rejected name becomes "Лист" plus the
        // 1-based position, so a third sheet named "a/b" becomes "Лист3".
        QByteArray name = sheet.Name.left(31).toUtf8();
        if (name.isEmpty() || workbook_validate_sheet_name(wb, name.constData()) != LXW_NO_ERROR)
            name = (QStringLiteral("Лист") + QString::number(index)).toUtf8();
        lxw_worksheet* ws = workbook_add_worksheet(wb, name.constData());
        if (!ws) {
            // Closing releases the workbook and may leave a partial temporary file, which is
            // removed before reporting.
            workbook_close(wb);
            QFile::remove(temp);
            return fail(QStringLiteral("Не удалось добавить лист ") + sheet.Name);
        }
        const auto& cells = sheet.cells();
        for (auto it = cells.cbegin(); it != cells.cend(); ++it) {
            // Keys are 1-based and libxlsxwriter counts from 0: cell (1,1) goes to row 0, column
            // 0.
            const lxw_row_t row = lxw_row_t(Worksheet::rowOf(it.key()) - 1);
            const lxw_col_t col = lxw_col_t(Worksheet::columnOf(it.key()) - 1);
            lxw_format* f = formatOf(it.value());
            const QVariant& v = it.value().value;
            lxw_error rc = LXW_NO_ERROR;
            // Numbers go in as numbers and non-empty text is cut to 32767 characters; a cell with
            // only a format, or empty text, is written blank so its format shows, and one with
            // neither is skipped.
            if (v.typeId() == QMetaType::Double)
                rc = worksheet_write_number(ws, row, col, v.toDouble(), f);
            else if (v.isValid() && !v.toString().isEmpty())
                rc = worksheet_write_string(ws, row, col, v.toString().left(32767).toUtf8().constData(), f);
            else if (f)
                rc = worksheet_write_blank(ws, row, col, f);
            if (rc != LXW_NO_ERROR) {
                workbook_close(wb);
                QFile::remove(temp);
                return fail(QStringLiteral("Ошибка записи книги: ") + QString::fromUtf8(lxw_strerror(rc)));
            }
        }
    }
    // workbook_close is the call that writes the file, so its result tells whether the temporary
    // file is complete.
    const lxw_error rc = workbook_close(wb);
    if (rc != LXW_NO_ERROR) {
        QFile::remove(temp);
        return fail(QStringLiteral("Ошибка записи книги ") + path + QStringLiteral(": ")
                    + QString::fromUtf8(lxw_strerror(rc)));
    }
    std::error_code ec;
    // rename replaces an existing target in one step; the error_code overload reports failure
    // instead of throwing.
    std::filesystem::rename(std::filesystem::path(tempName.toStdString()),
                            std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
    if (ec) {
        QFile::remove(temp);
        return fail(QStringLiteral("Не удалось сохранить книгу ") + path);
    }
    return true;
}

// ---- the application ----

namespace {
XlsxSpreadsheetApp g_xlsx;
std::atomic<ISpreadsheetApp*> g_app{nullptr};
} // namespace

ISpreadsheetApp& spreadsheets()
{
    // Null, at start or after setSpreadsheets(nullptr), selects the built-in writer.
    ISpreadsheetApp* a = g_app.load();
    return a ? *a : g_xlsx;
}

void setSpreadsheets(ISpreadsheetApp* app)
{
    g_app.store(app);
}

// The writer needs no running program, so reaching it always succeeds.
bool XlsxSpreadsheetApp::start(QString*)
{
    return true;
}

bool XlsxSpreadsheetApp::save(const Workbook& book, const QString& path, QString* error)
{
    return WriteWorkbookFile(book, path, error);
}

bool XlsxSpreadsheetApp::show(const QString& path, QString* error)
{
    return shell().openDocument(path, error);
}

bool FakeSpreadsheetApp::start(QString* error)
{
    // Each call is counted, refused ones too; the error text is set only when a start is refused.
    ++starts;
    if (!canStart && error)
        *error = QStringLiteral("Не могу запустить Excel");
    return canStart;
}

bool FakeSpreadsheetApp::save(const Workbook& book, const QString& path, QString* error)
{
    if (!canSave) {
        if (error)
            *error = QStringLiteral("Не удалось сохранить книгу ") + path;
        return false;
    }
    // The workbook is stored by value, so later changes by the caller do not change what a test
    // inspects.
    saved.append({path, book});
    return true;
}

bool FakeSpreadsheetApp::show(const QString& path, QString*)
{
    shown.append(path);
    return true;
}

Workbook FakeSpreadsheetApp::lastSaved(const QString& path) const
{
    // Searched from the newest save back, so the latest save at the path wins; an empty path
    // returns the newest save of all.
    for (auto it = saved.crbegin(); it != saved.crend(); ++it)
        if (path.isEmpty() || it->first == path)
            return it->second;
    return Workbook();
}

Workbook AddWorkbook(const QString& templatePath)
{
    if (!templatePath.isEmpty())
        qInfo().noquote() << "spreadsheet: template" << templatePath << "is not read; a new workbook is made";
    return Workbook();
}

QString reportsFolder(const QString& programDir)
{
    return QDir(programDir.isEmpty() ? executableDir() : programDir).filePath(QStringLiteral("Data/Reports"));
}

QString reportBaseName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        // Control characters and the characters not allowed in Windows file names each become "_":
        // "A/B:C" gives "A_B_C".
        if (c.unicode() < 32 || c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
            || c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('"') || c == QLatin1Char('<')
            || c == QLatin1Char('>') || c == QLatin1Char('|'))
            out += QLatin1Char('_');
        else
            out += c;
    }
    // No hidden file: leading dots go.
    out = out.trimmed();
    // "..report" becomes "report"; a name of dots only ends empty and becomes "Отчет".
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    return out.trimmed().isEmpty() ? QStringLiteral("Отчет") : out.trimmed();
}

QString ShowWorkbook(const Workbook& book, const QString& programDir, const QString& name, const QDateTime& when,
                     QString* error, QString* showError)
{
    // The time part has no colons, so it can sit in a file name.
    const QString base = reportBaseName(name) + QLatin1Char('_') + when.toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
    const QDir folder(reportsFolder(programDir));
    QString path = folder.filePath(base + QStringLiteral(".xlsx"));
    // Numbering starts at _2 and the search stops at _999, whose name is then used as it stands.
    for (int n = 2; QFileInfo::exists(path) && n < 1000; ++n)
        path = folder.filePath(base + QLatin1Char('_') + QString::number(n) + QStringLiteral(".xlsx"));
    ISpreadsheetApp& app = spreadsheets();
    // A failed save returns an empty path with error filled by the app, and show is not tried.
    if (!app.save(book, path, error))
        return QString();
    QString why;
    // The file exists once saved, so a failed show still returns its path; an empty reason is
    // replaced by a default text.
    if (!app.show(path, &why)) {
        if (showError)
            *showError = why.isEmpty() ? QStringLiteral("нет программы, открывающей книги .xlsx") : why;
        else
            qInfo().noquote() << "spreadsheet:" << why;
    }
    return path;
}

} // namespace kvx
