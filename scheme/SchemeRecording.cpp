/*
 * Records a scheme window's chosen values either as a line appended to a text file or as a row of
 * a spreadsheet workbook, keeping per-window state in a WindowRecording child found by its object
 * name. The two dialog functions fill Ttfile or Ttexcel from the window's model and the variable
 * table, and on OK store the ticked names, the mode and the interval in the model and reset the
 * remembered values. Each step matches the chosen names to variables and drawn elements, skips the
 * step in mode 2 when no remembered value changed, and writes. Failures go through say, which
 * reports the first of a run until a write succeeds again. The workbook is saved when made, about
 * once a minute after rows, on a new day, before the dialog restarts it, and by
 * SaveRecordedWorkbook.
 */
#include "SchemeRecording.h"

#include "Cp1251.h"
#include "Dialogs.h"
#include "Formats.h"
#include "Paths.h"
#include "RecordingDialogs.h"
#include "Runtime.h"
#include "SchemeHost.h"
#include "Spreadsheet.h"
#include "TForm1.h"
#include "TextFile.h"
#include "Tx2.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>

namespace scheme {

namespace {

// The chosen items matched in table order, then in slot order: for each
// match the variable index (> 0) or the element slot (< 0, negated).
QList<int> matches(const TForm1& window, const Runtime& rt, const QStringList& items)
{
    // A name listed twice in items yields its index twice. Example: variables 1 "T1" and 2 "P",
    // element 3 "K", items {"K","P"} give {2, -3}, with variables always before elements.
    QList<int> out;
    for (int i = 1; i <= rt.vars().count(); ++i)
        for (const QString& item : items)
            if (item == rt.vars().at(i).Perem)
                out << i;
    const SchemeModel& m = window.model();
    for (int e = 1; e <= m.elementCount; ++e)
        for (const QString& item : items)
            if (!m.element(e).name.isEmpty() && item == m.element(e).name)
                out << -e;
    return out;
}

QString currentText(const TForm1& window, const Runtime& rt, int match)
{
    // Positive means a variable's value text; negative means the state of drawn element -match, so
    // -3 reads element 3.
    if (match > 0)
        return rt.vars().at(match).ValueStr;
    return QString::number(window.model().element(-match).state);
}

// Variables of the dialogs: named, with a type code above `minType`
// (any code but 0 for the spreadsheet).
QStringList dialogVariables(const Runtime& rt, bool spreadsheet)
{
    QStringList out;
    for (int i = 1; i <= rt.vars().count(); ++i) {
        const Tx2& v = rt.vars().at(i);
        // The spreadsheet dialog takes any variable whose slot is not 0; the text-file dialog
        // takes only slots above 1.
        if (!v.Perem.isEmpty() && (spreadsheet ? v.slot != 0 : v.slot > 1))
            out << v.Perem;
    }
    return out;
}

void say(bool& failing, const RecordingFailure& failure, const QString& what, const QString& why)
{
    if (failing)
        return;
    // The flag is set even without a callback, so later failures stay silent until a successful
    // write clears it.
    failing = true;
    if (failure)
        failure(what, why);
}

QVariant sheetValue(const QString& text)
{
    double v = 0;
    // Text that kvx::TryStrToFloat reads as a number goes into the cell as a double; any other
    // text is stored as it is.
    return kvx::TryStrToFloat(text, v) ? QVariant(v) : QVariant(text);
}

} // namespace

WindowRecording::WindowRecording(QObject* window)
    : QObject(window)
{
    // of() and SaveRecordedWorkbook find this object by this name; a different name would make
    // of() create a second one.
    setObjectName(QStringLiteral("WindowRecording"));
}

WindowRecording::~WindowRecording() = default;

WindowRecording& WindowRecording::of(TForm1& window)
{
    // Only direct children are searched; as the window's child it is destroyed with the window.
    if (auto* r = window.findChild<WindowRecording*>(QStringLiteral("WindowRecording"), Qt::FindDirectChildrenOnly))
        return *r;
    return *new WindowRecording(&window);
}

namespace {
bool saveWorkbook(WindowRecording& rec, const RecordingFailure& failure);
} // namespace

bool FillFileLogDialog(TForm1& window, Runtime& rt, const std::function<void(int)>& setDataToFilInterval)
{
    SchemeModel& m = window.model();
    Ttfile d(&window);
    QStringList names = dialogVariables(rt, false);
    int elements = 0;
    // Drawn elements with a nonzero role follow the variables in the list, and their count goes to
    // rt.FileLogItemCount.
    for (int e = 1; e <= m.elementCount; ++e)
        if (m.element(e).role != 0) {
            names << m.element(e).name;
            ++elements;
        }
    rt.FileLogItemCount = elements;
    d.Interval->setChecked(m.fileLogMode == 1);
    d.OnChange->setChecked(m.fileLogMode == 2);
    d.Interv->setValue(m.fileLogInterval);
    FillCheckList(d.CheckBox, names, m.fileLogItems);
    d.ToF->setText(rt.ValueLogFileName);
    if (kvx::dialogs().execDialog(d) != QDialog::Accepted)
        return false;
    m.fileLogItems = TickedNames(d.CheckBox);
    m.fileLogItemCount = int(m.fileLogItems.size());
    // A mode of 0 from the dialog leaves the stored mode as it was.
    if (d.mode() != 0)
        m.fileLogMode = d.mode();
    // One empty string per chosen item, so in mode 2 the next step treats every item with a
    // non-empty value text as changed.
    WindowRecording::of(window).fileRemembered = QStringList(m.fileLogItems.size(), QString());
    rt.ValueLogFileName = d.ToF->text();
    if (m.fileLogMode == 1) {
        m.fileLogInterval = d.Interv->value();
    } else if (m.fileLogMode == 2) {
        m.fileLogInterval = m.refreshInterval;
        if (setDataToFilInterval)
            setDataToFilInterval(m.refreshInterval);
    }
    return true;
}

bool FillExcelLogDialog(TForm1& window, Runtime& rt, const std::function<void(int)>& setDataToExcelInterval)
{
    SchemeModel& m = window.model();
    Ttexcel d(&window);
    const QStringList names = dialogVariables(rt, true);
    rt.ExcelLogItemCount = int(names.size());
    d.Interval->setChecked(m.sheetLogMode == 1);
    d.OnChange->setChecked(m.sheetLogMode == 2);
    d.Interv->setCurrentText(QString::number(m.sheetLogInterval));
    FillCheckList(d.CheckBox, names, m.sheetLogItems);
    if (kvx::dialogs().execDialog(d) != QDialog::Accepted)
        return false;
    WindowRecording& rec = WindowRecording::of(window);
    // The next step starts a new workbook: the rows of this one are kept first.
    if (rec.workbook && rec.dirty)
        saveWorkbook(rec, {});
    // The next LogValuesToExcel step opens a new workbook whose header follows the new choice.
    rec.sheetStarted = false;
    m.sheetLogItems = TickedNames(d.CheckBox);
    m.sheetLogItemCount = int(m.sheetLogItems.size());
    if (d.mode() != 0)
        m.sheetLogMode = d.mode();
    rec.sheetRemembered = QStringList(m.sheetLogItems.size(), QString());
    if (m.sheetLogMode == 2) {
        // In mode 2 the timer runs every 1000 ms, and a row is written only when a value changed.
        rt.ExcelLogInterval = 1000;
        m.sheetLogInterval = m.refreshInterval;
        if (setDataToExcelInterval)
            setDataToExcelInterval(1000);
        return true;
    }
    qint64 ms = 0;
    // Only whole numbers from 1 to the qint32 maximum pass; "0" or "abc" shows the error and
    // returns false after the items and mode are already stored.
    if (!kvx::TryStrToInt(d.Interv->currentText(), ms) || ms < 1 || ms > std::numeric_limits<qint32>::max()) {
        kvx::dialogs().messageBox(QStringLiteral("Интервал должен быть целым числом миллисекунд: ")
                                      + d.Interv->currentText(),
                                  QStringLiteral("Korvex"), kvx::MsgIcon::Error, kvx::MbOk);
        return false;
    }
    m.sheetLogInterval = int(ms);
    rt.ExcelLogInterval = int(ms);
    if (setDataToExcelInterval)
        setDataToExcelInterval(int(ms));
    return true;
}

bool LogValuesToFile(TForm1& window, Runtime& rt, const QDateTime& now, const RecordingFailure& failure)
{
    SchemeModel& m = window.model();
    // Without a file name no step is taken.
    if (rt.ValueLogFileName.isEmpty())
        return false;
    WindowRecording& rec = WindowRecording::of(window);
    if (m.fileLogMode == 2) {
        bool changed = false;
        // The resize keeps one remembered text per item even if the item list changed after the
        // dialog.
        rec.fileRemembered.resize(m.fileLogItems.size());
        for (int k = 0; k < m.fileLogItems.size(); ++k) {
            const int i = rt.vars().indexOf(m.fileLogItems[k]);
            // indexOf gives 0 for an unknown name; only variables are compared here, so a drawn
            // element's change alone starts no line.
            if (i && rt.vars().at(i).ValueStr != rec.fileRemembered[k]) {
                rec.fileRemembered[k] = rt.vars().at(i).ValueStr;
                changed = true;
            }
        }
        if (!changed)
            return false;
    }
    // Example line for a value of 21.5 and an element state of 1: "12:05:30  21.5  1  ".
    QString line = kvx::FormatDateTime(QStringLiteral("hh:mm:ss"), now) + QStringLiteral("  ");
    for (int match : matches(window, rt, m.fileLogItems))
        line += currentText(window, rt, match) + QStringLiteral("  ");
    const QString path = kvx::resolveStoredPath(rt.ValueLogFileName, QDir::currentPath());
    // Appended as the journals are: a pipe in the file's place is refused
    // at once, never waited on by the scan.
    QString error;
    if (!kvx::appendTextLine(path, line, &error)) {
        say(rec.fileFailing, failure, path, error);
        return false;
    }
    // A successful append clears the flag, so the next failure is reported again.
    rec.fileFailing = false;
    return true;
}

namespace {

bool saveWorkbook(WindowRecording& rec, const RecordingFailure& failure)
{
    QString error;
    if (!kvx::spreadsheets().save(*rec.workbook, rec.workbookPath, &error)) {
        say(rec.sheetFailing, failure, rec.workbookPath, error);
        return false;
    }
    rec.sheetFailing = false;
    // dirty clears only on success, so unsaved rows are tried again by a later save.
    rec.dirty = false;
    return true;
}

} // namespace

bool LogValuesToExcel(TForm1& window, Runtime& rt, const QDateTime& now, const QString& programDir,
                      const RecordingFailure& failure)
{
    SchemeModel& m = window.model();
    WindowRecording& rec = WindowRecording::of(window);
    // Nothing chosen means no workbook is made at all.
    if (m.sheetLogItems.isEmpty())
        return false;
    // Computed once so that the header columns and the data columns follow the same order.
    const QList<int> found = matches(window, rt, m.sheetLogItems);
    // One file a day: a new day starts a new workbook.
    if (rec.sheetStarted && rec.workbookDay != now.date()) {
        // Rows of the old day are saved into the old file before it is dropped.
        if (rec.dirty)
            saveWorkbook(rec, failure);
        rec.sheetStarted = false;
    }
    if (!rec.sheetStarted) {
        QString error;
        if (!kvx::spreadsheets().start(&error)) {
            // The start error text is discarded; the fixed message is reported instead.
            say(rec.sheetFailing, failure, QStringLiteral("Excel"), QStringLiteral("Не могу запустить Excel"));
            return false;
        }
        rec.workbook = std::make_unique<kvx::Workbook>(kvx::AddWorkbook());
        kvx::Worksheet& s = rec.workbook->sheet();
        s.setValue(1, 2, QStringLiteral("Запись процесса программой Korvex"));
        s.setValue(2, 2, QStringLiteral("Переменные:"));
        s.setValue(2, 4, QStringLiteral("Дата записи:"));
        s.setValue(2, 6, kvx::FormatDateTime(QStringLiteral("dd-mmm-yyyy"), now));
        s.setValue(2, 1, QStringLiteral("Время:"));
        rec.sheetStarted = true;
        // Rows 1-3 hold the header, with row 3 naming the items from column 2; sheetRow 3 makes
        // the first data row 4.
        rec.sheetRow = 3;
        rec.sheetColumn = 1;
        for (int match : found)
            s.setValue(3, ++rec.sheetColumn,
                       match > 0 ? rt.vars().at(match).Perem : m.element(-match).name);
        rec.workbookDay = now.date();
        const QString name = window.windowTitle().isEmpty() ? m.schemeName : window.windowTitle();
        // The day's workbook, or, when rows of this day were recorded into it
        // already (an earlier run, an earlier start), a new one beside it.
        const QDir reports(kvx::reportsFolder(programDir));
        const QString base = kvx::reportBaseName(name) + QLatin1Char('_') + now.date().toString(QStringLiteral("yyyy-MM-dd"));
        rec.workbookPath = reports.filePath(base + QStringLiteral(".xlsx"));
        // Example: if B.xlsx and B_2.xlsx exist, the workbook becomes B_3.xlsx.
        for (int n = 2; QFileInfo::exists(rec.workbookPath); ++n)
            rec.workbookPath = reports.filePath(base + QStringLiteral("_%1.xlsx").arg(n));
        // Saved at once so the file exists; if this fails, lastSaved stays invalid and the first
        // row saves again.
        if (saveWorkbook(rec, failure)) {
            rec.lastSaved = now;
            kvx::spreadsheets().show(rec.workbookPath);
        }
    }
    if (m.sheetLogMode == 2) {
        bool changed = false;
        rec.sheetRemembered.resize(m.sheetLogItems.size());
        for (int k = 0; k < m.sheetLogItems.size(); ++k) {
            QString current;
            bool known = false;
            // Unlike the text-file step, drawn elements are also checked by name; names found
            // nowhere never count as changed.
            if (const int i = rt.vars().indexOf(m.sheetLogItems[k])) {
                current = rt.vars().at(i).ValueStr;
                known = true;
            } else {
                for (int e = 1; e <= m.elementCount && !known; ++e)
                    if (m.element(e).name == m.sheetLogItems[k]) {
                        current = QString::number(m.element(e).state);
                        known = true;
                    }
            }
            if (known && current != rec.sheetRemembered[k]) {
                changed = true;
                rec.sheetRemembered[k] = current;
            }
        }
        if (!changed)
            return false;
    }
    kvx::Worksheet& s = rec.workbook->sheet();
    // Column 1 holds the time; each found item takes the next column, as in the header.
    rec.sheetColumn = 1;
    ++rec.sheetRow;
    s.setValue(rec.sheetRow, 1, kvx::FormatDateTime(QStringLiteral("hh:mm:ss"), now));
    for (int match : found)
        s.setValue(rec.sheetRow, ++rec.sheetColumn,
                   match > 0 ? sheetValue(rt.vars().at(match).ValueStr) : QVariant(m.element(-match).state));
    rec.dirty = true;
    // Example: saved at 10:00:00, a row at 10:00:30 is only marked dirty, and the row at 10:01:00
    // is saved.
    if (!rec.lastSaved.isValid() || rec.lastSaved.secsTo(now) >= 60) {
        if (saveWorkbook(rec, failure))
            rec.lastSaved = now;
    }
    return true;
}

void SaveRecordedWorkbook(TForm1& window, const RecordingFailure& failure)
{
    // findChild rather than of(), so a window that never recorded gets no recording object here.
    auto* rec = window.findChild<WindowRecording*>(QStringLiteral("WindowRecording"), Qt::FindDirectChildrenOnly);
    if (rec && rec->workbook && rec->dirty)
        saveWorkbook(*rec, failure);
}

} // namespace scheme
