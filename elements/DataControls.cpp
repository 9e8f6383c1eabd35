/*
 * Three simple data controls drawn on a scheme. TStringGrid is a grid of texts kept as one
 * QStringList per row, resized to the row and column counts and painted cell by cell until the
 * widget's edge. TListBox paints its item list top down with no scrolling. TDateTimePicker keeps a
 * full date and time and shows the date part in an embedded QDateTimeEdit; it exposes day numbers
 * through the kvx conversions. It raises Click only when the operator picks a date, never when the
 * value is set from code.
 */
#include "DataControls.h"

#include "Formats.h"
#include "ValueFit.h"

#include <QDateTimeEdit>
#include <QPainter>
#include <QSignalBlocker>

#include <cmath>

// Rows and columns past these are refused (a grid of texts, not a sheet).
static constexpr int kMaxGridCells = 4 * 1024 * 1024;

TStringGrid::TStringGrid(QObject* owner) : TControl(owner)
{
    resize(320, 120);
    resizeCells();
}

void TStringGrid::resizeCells()
{
    // Keeps every row exactly m_cols long, padding with empty texts or cutting from the end, so
    // cell and setCell can index directly once the bounds check passes.
    m_cells.resize(m_rows);
    for (QStringList& r : m_cells) {
        while (r.size() < m_cols)
            r << QString();
        while (r.size() > m_cols)
            r.removeLast();
    }
    update();
}

void TStringGrid::setColCount(int v)
{
    // Zero or negative counts are ignored, and the product is checked in 64 bits so a huge count
    // cannot overflow past the cell limit.
    if (v < 1 || qint64(v) * m_rows > kMaxGridCells)
        return;
    m_cols = v;
    resizeCells();
}

void TStringGrid::setRowCount(int v)
{
    if (v < 1 || qint64(v) * m_cols > kMaxGridCells)
        return;
    m_rows = v;
    resizeCells();
}

QString TStringGrid::cell(int col, int row) const
{
    // Out-of-range reads return an empty text instead of failing, and out-of-range writes in
    // setCell are dropped.
    if (row < 0 || row >= m_rows || col < 0 || col >= m_cols)
        return QString();
    return m_cells[row][col];
}

void TStringGrid::setCell(int col, int row, const QString& text)
{
    if (row < 0 || row >= m_rows || col < 0 || col >= m_cols)
        return;
    m_cells[row][col] = text;
    update();
}

void TStringGrid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    const QColor fixed = palette().color(QPalette::Button);
    const QColor line = palette().color(QPalette::Mid);
    // Cells are laid out with a one-pixel gap, and the loops stop at the widget's edge, so
    // off-screen rows and columns cost nothing.
    for (int r = 0, y = 0; r < m_rows && y < height(); ++r, y += m_rowHeight + 1) {
        for (int c = 0, x = 0; c < m_cols && x < width(); ++c, x += m_colWidth + 1) {
            const QRect cellRect(x, y, m_colWidth, m_rowHeight);
            // Fixed rows and columns count from the top-left corner and share the button colour.
            if (r < m_fixedRows || c < m_fixedCols)
                p.fillRect(cellRect, fixed);
            p.setPen(line);
            p.drawRect(cellRect.adjusted(0, 0, 0, 0));
            p.setPen(palette().color(QPalette::Text));
            // A number wider than its cell shows the overflow mark, not its first digits.
            const QRect textRect = cellRect.adjusted(2, 0, -2, 0);
            const QString& cell = m_cells[r][c];
            double number = 0;
            // Only texts that parse as numbers are replaced. A plain text wider than its cell is
            // drawn as is and clipped by drawText.
            const bool cutNumber = kvx::TryStrToFloat(cell.trimmed(), number)
                && p.fontMetrics().horizontalAdvance(cell) > textRect.width();
            p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, cutNumber ? elements::valueOverflowMark() : cell);
        }
    }
}

TListBox::TListBox(QObject* owner) : TControl(owner)
{
    resize(121, 97);
}

void TListBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Text));
    // A row is never shorter than the font. Items past the bottom edge are not drawn because there
    // is no scrolling.
    const int h = qMax(m_itemHeight, fontMetrics().height());
    int y = 0;
    for (const QString& item : m_items) {
        if (y >= height())
            break;
        p.drawText(QRect(2, y, width() - 4, h), Qt::AlignVCenter | Qt::AlignLeft, item);
        y += h;
    }
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TDateTimePicker::TDateTimePicker(QObject* owner)
    : TControl(owner)
    , m_when(QDateTime::currentDateTime())
    , m_edit(new QDateTimeEdit(this))
{
    resize(186, 21);
    m_edit->setCalendarPopup(true);
    // Only the date is shown and edited. The time part of m_when is kept from setTime or from
    // construction.
    m_edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    // Pushes the starting value into the editor with its signals blocked, so construction raises
    // no Click.
    sync();
    // The operator chose a date: the class library's close-up, a click.
    connect(m_edit, &QDateTimeEdit::dateChanged, this, [this](const QDate& d) {
        // Only the date is replaced, so a time set earlier survives the operator's choice.
        m_when.setDate(d);
        emit Click(this);
    });
}

double TDateTimePicker::Date() const
{
    // The whole-day part of the date-time as a day number. The time of day is dropped by floor,
    // not by rounding.
    return std::floor(kvx::DateTimeToDays(m_when));
}

void TDateTimePicker::setDate(double days)
{
    // NaN and infinities are ignored, so a bad value leaves the date unchanged.
    if (!std::isfinite(days))
        return;
    // Only the date part of the converted value is used, and any fraction in days does not move
    // the time.
    m_when.setDate(kvx::DaysToDateTime(days).date());
    sync();
}

double TDateTimePicker::Time() const
{
    const double days = kvx::DateTimeToDays(m_when);
    // The fraction of a day: 37000.75 gives 0.75, the same fraction setTime takes back.
    return days - std::floor(days);
}

void TDateTimePicker::setTime(double days)
{
    if (!std::isfinite(days))
        return;
    m_when.setTime(kvx::DaysToDateTime(days).time());
    sync();
}

void TDateTimePicker::setDateValue(const QDate& d)
{
    m_when.setDate(d);
    sync();
}

void TDateTimePicker::sync()
{
    // Blocking the editor's signals keeps programmatic changes from looking like an operator's
    // choice and firing Click.
    const QSignalBlocker block(m_edit);
    m_edit->setDateTime(m_when);
}

void TDateTimePicker::resizeEvent(QResizeEvent*)
{
    // The editor always covers the whole control, so the control has no drawing of its own.
    m_edit->setGeometry(rect());
}
