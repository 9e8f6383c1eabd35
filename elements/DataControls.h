#pragma once
#include "TControl.h"

#include <QDateTime>
#include <QStringList>
#include <QVector>

class QDateTimeEdit;

// The data controls of a scheme that scripts fill and read: a grid of
// texts, a list of lines and a date picker.

// A grid of texts. Only its size is streamed; the cells are filled at run
// time (value files, reports) and read by the spreadsheet export.
class TStringGrid : public TControl {
    Q_OBJECT
    Q_CLASSINFO("default.ColCount", "5")
    Q_CLASSINFO("default.RowCount", "5")
    Q_CLASSINFO("default.DefaultColWidth", "64")
    Q_CLASSINFO("default.DefaultRowHeight", "24")
    Q_CLASSINFO("default.FixedCols", "1")
    Q_CLASSINFO("default.FixedRows", "1")
    Q_PROPERTY(int ColCount READ ColCount WRITE setColCount)
    Q_PROPERTY(int RowCount READ RowCount WRITE setRowCount)
    Q_PROPERTY(int DefaultColWidth READ DefaultColWidth WRITE setDefaultColWidth)
    Q_PROPERTY(int DefaultRowHeight READ DefaultRowHeight WRITE setDefaultRowHeight)
    Q_PROPERTY(int FixedCols READ FixedCols WRITE setFixedCols)
    Q_PROPERTY(int FixedRows READ FixedRows WRITE setFixedRows)
public:
    explicit TStringGrid(QObject* owner = nullptr);
    int ColCount() const { return m_cols; }
    void setColCount(int v);
    int RowCount() const { return m_rows; }
    void setRowCount(int v);
    int DefaultColWidth() const { return m_colWidth; }
    void setDefaultColWidth(int v) { m_colWidth = qMax(1, v); update(); }
    int DefaultRowHeight() const { return m_rowHeight; }
    void setDefaultRowHeight(int v) { m_rowHeight = qMax(1, v); update(); }
    int FixedCols() const { return m_fixedCols; }
    void setFixedCols(int v) { m_fixedCols = qMax(0, v); update(); }
    int FixedRows() const { return m_fixedRows; }
    void setFixedRows(int v) { m_fixedRows = qMax(0, v); update(); }

    // Cells[col, row]; outside the grid: empty, and a write does nothing.
    Q_INVOKABLE QString cell(int col, int row) const;
    Q_INVOKABLE void setCell(int col, int row, const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void resizeCells();
    int m_cols = 5, m_rows = 5, m_colWidth = 64, m_rowHeight = 24, m_fixedCols = 1, m_fixedRows = 1;
    QVector<QStringList> m_cells; // [row][col]
};

// A list of text lines.
class TListBox : public TControl {
    Q_OBJECT
    Q_CLASSINFO("default.ItemHeight", "13")
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE setItemHeight)
    Q_PROPERTY(QStringList Items READ Items WRITE setItems)
public:
    explicit TListBox(QObject* owner = nullptr);
    int ItemHeight() const { return m_itemHeight; }
    void setItemHeight(int v) { m_itemHeight = qMax(1, v); update(); }
    QStringList Items() const { return m_items; }
    void setItems(const QStringList& v) { m_items = v; update(); }
protected:
    void paintEvent(QPaintEvent*) override;
private:
    int m_itemHeight = 13;
    QStringList m_items;
};

// A date picker. Date and Time are the class library's day numbers
// (days since 30 December 1899, the fraction the time of day). Choosing a
// date in run mode is a click (the value files' readers take its day).
class TDateTimePicker : public TControl {
    Q_OBJECT
    Q_PROPERTY(double Date READ Date WRITE setDate)
    Q_PROPERTY(double Time READ Time WRITE setTime)
public:
    explicit TDateTimePicker(QObject* owner = nullptr);
    double Date() const;
    void setDate(double days);
    double Time() const;
    void setTime(double days);
    QDate date() const { return m_when.date(); }
    void setDateValue(const QDate& d);
protected:
    void resizeEvent(QResizeEvent*) override;
private:
    void sync();
    QDateTime m_when;
    QDateTimeEdit* m_edit = nullptr;
};
