#pragma once
#include "HistoryFiles.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QSortFilterProxyModel>
#include <functional>
#include <memory>

class QDateEdit;
class QLabel;
class QLineEdit;
class QPagedPaintDevice;
class QPushButton;
class QTableView;
class QToolButton;

// The rows of a journal day as a table: "Время" and "Событие".
class JournalLinesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Longer texts are cut in the table (the tooltip and a copy have them whole).
    static constexpr int ShownTextLength = 1000;

    void setLines(QVector<JournalLine> lines);
    void append(const JournalLine& line);
    const JournalLine& line(int row) const { return m_lines[row]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QVector<JournalLine> m_lines;
};

// The rows of a measurement day: "Время", then one column per name of the
// header (and more when a row has more values).
class MeasurementRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void setDay(MeasurementDay day);
    const MeasurementDay& day() const { return m_day; }
    // The heading of a column: "Время", a header name, or "Столбец N".
    QString columnTitle(int column) const;
    // A cell's text; empty where the row has no value.
    QString cell(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    MeasurementDay m_day;
};

// What the two viewers share: the base folder and the local clock, the day
// chooser with its previous/next/today buttons, the line that says what
// was found, and the table.
class HistoryDayViewer : public QDialog {
    Q_OBJECT
public:
    // `baseFolder`: the history archive's base folder; the day of `now` is
    // shown first.
    HistoryDayViewer(const QString& baseFolder, const QString& fileName, const QDateTime& now,
                     QWidget* parent = nullptr);

    // Local wall clock (which day is today); empty: the system clock.
    std::function<QDateTime()> clock;

    QDateEdit* DayPicker;
    QToolButton* PreviousDay;
    QToolButton* NextDay;
    QPushButton* TodayButton;
    QLabel* StatusText;   // what was found amiss (no file, unreadable lines); hidden when nothing
    QLabel* CountText;    // how many lines
    QTableView* Table;
    QPushButton* CloseButton;

    QDate shownDay() const { return m_day; }
    // Shows another day (the chooser follows).
    void showDay(const QDate& day);
    // The file of a day.
    QString dayFile(const QDate& day) const;

protected:
    QDateTime now() const { return clock ? clock() : QDateTime::currentDateTime(); }
    // Reads and shows the file of `day`; the text for StatusText (empty: all well).
    virtual QString load(const QDate& day) = 0;
    void finishLayout(QWidget* tools, QWidget* buttons);
    void updateStatus(const QString& text);
    QString m_base;
    QString m_fileName;

private:
    QDate m_day;
};

// The event journal of a day: the lines with the time apart from the text,
// newest at the bottom and in view; a filter; new lines of today arrive
// while it is open, and the view follows them unless the operator has
// scrolled back; the selected lines can be copied, the shown ones printed.
class TJournalViewer : public HistoryDayViewer {
    Q_OBJECT
public:
    TJournalViewer(const QString& baseFolder, const QDateTime& now, QWidget* parent = nullptr);

    QLineEdit* FilterEdit;
    QPushButton* CopyButton;
    QPushButton* PrintButton;

    JournalLinesModel* lines() const { return m_model; }
    // The rows the filter lets through.
    QSortFilterProxyModel* shownLines() const { return m_filter; }

    // A line the journal has just written (as written: time, space, text).
    // Shown when today is the day shown.
    void AddLine(const QString& line);
    // The selected lines ("hh:nn:ss text", one a line) to the clipboard.
    void CopySelected();
    // The shown lines onto a paint device; false when it cannot be painted.
    bool PrintLines(QPagedPaintDevice& device);
    // The button: the printer dialog, then the shown lines onto the printer.
    void PrintClick();

protected:
    QString load(const QDate& day) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void updateCount();
    JournalLinesModel* m_model;
    QSortFilterProxyModel* m_filter;
};

// The measurement table of a day as a grid, with the export of the shown
// day to a workbook.
class TMeasurementViewer : public HistoryDayViewer {
    Q_OBJECT
public:
    TMeasurementViewer(const QString& baseFolder, const QDateTime& now, QWidget* parent = nullptr);

    // The folder of saved reports (the program's folder when empty).
    std::function<QString()> programFolder;

    QPushButton* ExportButton;
    MeasurementRowsModel* rows() const { return m_model; }

    // "Экспорт в Excel": the shown day into a workbook, saved among the
    // reports and opened. The path saved, or empty with `error`; a workbook
    // saved that could not be opened gives the reason in `showError`.
    QString ExportToWorkbook(QString* error = nullptr, QString* showError = nullptr);

protected:
    QString load(const QDate& day) override;

private:
    MeasurementRowsModel* m_model;
};
