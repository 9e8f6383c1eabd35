/*
 * Shows one day of the history archive at a time in a dialog with a day picker, back and forward
 * arrows and a today button. HistoryDayViewer owns the shared widgets and the navigation; showDay
 * stores the day, moves the picker silently and calls the subclass's load, and the text load
 * returns becomes the red status line. TJournalViewer feeds a flat two-column JournalLinesModel
 * through a case-insensitive filter proxy and can copy, print and take live lines;
 * TMeasurementViewer feeds MeasurementRowsModel and exports the shown day to a workbook. Each
 * subclass constructor builds its extra widgets, calls finishLayout, then calls showDay for the
 * starting day.
 */
#include "HistoryViewers.h"

#include "Dialogs.h"
#include "Formats.h"
#include "HistoryArchive.h"
#include "Spreadsheet.h"

#include <QApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTableView>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

QString dayText(const QDate& day)
{
    return day.toString(QStringLiteral("dd.MM.yyyy"));
}

QPushButton* button(const QString& caption, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    // Enter in the filter or the date must never close the window.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

// What a day's file that could not be shown whole says.
QString missingText(const QString& what, const QDate& day, const QString& path)
{
    // Tells whether the day folder itself is absent or only the file in it, and names the missing
    // path with the platform's separators.
    const QFileInfo file(path);
    if (!file.dir().exists())
        return QStringLiteral("%1 за %2 нет: нет папки %3").arg(what, dayText(day), QDir::toNativeSeparators(file.path()));
    return QStringLiteral("%1 за %2 нет: нет файла %3").arg(what, dayText(day), QDir::toNativeSeparators(path));
}

QString unreadableText(int lines)
{
    return QStringLiteral("Строк с нечитаемыми знаками: %1 (такие знаки показаны как \u00AB\uFFFD\u00BB)").arg(lines);
}

} // namespace

// ---- JournalLinesModel ------------------------------------------------------

void JournalLinesModel::setLines(QVector<JournalLine> lines)
{
    // A full reset, since the whole day's lines are replaced at once.
    beginResetModel();
    m_lines = std::move(lines);
    endResetModel();
}

void JournalLinesModel::append(const JournalLine& line)
{
    const int row = int(m_lines.size());
    // Announces one row at the end, so attached views and the filter proxy learn of the new line
    // without a reset, which would drop their selection and scroll position.
    beginInsertRows({}, row, row);
    m_lines.append(line);
    endInsertRows();
}

int JournalLinesModel::rowCount(const QModelIndex& parent) const
{
    // Valid parents have no children: the model is a flat list.
    return parent.isValid() ? 0 : int(m_lines.size());
}

int JournalLinesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant JournalLinesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    const JournalLine& l = m_lines[index.row()];
    // Column 0 shows the time, column 1 the event text.
    const QString& text = index.column() == 0 ? l.time : l.text;
    switch (role) {
    case Qt::DisplayRole:
        // Long texts are cut to their first ShownTextLength characters followed by an ellipsis;
        // the full text stays reachable through EditRole.
        return text.size() > ShownTextLength ? text.left(ShownTextLength) + QChar(0x2026) : text;
    case Qt::ToolTipRole:
        // A tooltip appears only on event texts over 80 characters and shows at most four times
        // ShownTextLength of them.
        return index.column() == 1 && text.size() > 80 ? text.left(4 * ShownTextLength) : QVariant();
    case Qt::EditRole: // what the filter reads
        return text;
    default:
        return {};
    }
}

QVariant JournalLinesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? QStringLiteral("Время") : QStringLiteral("Событие");
}

// ---- MeasurementRowsModel ---------------------------------------------------

void MeasurementRowsModel::setDay(MeasurementDay day)
{
    beginResetModel();
    m_day = std::move(day);
    endResetModel();
}

QString MeasurementRowsModel::columnTitle(int column) const
{
    if (column == 0)
        return QStringLiteral("Время");
    // Titles come from the file's heading; a column past them, such as column 4 when the heading
    // names two values, gets a numbered title.
    if (column - 1 < m_day.columns.size())
        return m_day.columns[column - 1];
    return QStringLiteral("Столбец %1").arg(column);
}

QString MeasurementRowsModel::cell(int row, int column) const
{
    if (row < 0 || row >= m_day.rows.size())
        return {};
    const QStringList& r = m_day.rows[row];
    // Rows may be shorter than the widest row; missing cells read as empty text.
    return column >= 0 && column < r.size() ? r[column] : QString();
}

int MeasurementRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_day.rows.size());
}

int MeasurementRowsModel::columnCount(const QModelIndex& parent) const
{
    // The time column plus as many value columns as the day holds.
    return parent.isValid() ? 0 : 1 + m_day.valueColumns();
}

QVariant MeasurementRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole) {
        const QString text = cell(index.row(), index.column());
        return text.size() > JournalLinesModel::ShownTextLength
                   ? text.left(JournalLinesModel::ShownTextLength) + QChar(0x2026)
                   : text;
    }
    // Value columns are right-aligned so numbers line up; the time column keeps the default
    // alignment.
    if (role == Qt::TextAlignmentRole && index.column() > 0)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant MeasurementRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return columnTitle(section);
}

// ---- HistoryDayViewer -------------------------------------------------------

HistoryDayViewer::HistoryDayViewer(const QString& baseFolder, const QString& fileName, const QDateTime& now,
                                   QWidget* parent)
    : QDialog(parent), m_base(baseFolder), m_fileName(fileName), m_day(now.date())
{
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    DayPicker = new QDateEdit(now.date(), this);
    DayPicker->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    DayPicker->setCalendarPopup(true);
    // A typed date is read when it is complete, not at every digit.
    DayPicker->setKeyboardTracking(false);
    PreviousDay = new QToolButton(this);
    PreviousDay->setArrowType(Qt::LeftArrow);
    PreviousDay->setToolTip(QStringLiteral("Предыдущий день"));
    NextDay = new QToolButton(this);
    NextDay->setArrowType(Qt::RightArrow);
    NextDay->setToolTip(QStringLiteral("Следующий день"));
    TodayButton = button(QStringLiteral("Сегодня"), this);
    StatusText = new QLabel(this);
    StatusText->setWordWrap(true);
    StatusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    StatusText->setStyleSheet(QStringLiteral("QLabel { color: #8b0000; }"));
    StatusText->hide();
    CountText = new QLabel(this);
    Table = new QTableView(this);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setWordWrap(false);
    Table->setAlternatingRowColors(true);
    Table->verticalHeader()->hide();
    // Fixed row heights: a day of a hundred thousand lines opens at once.
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 6);
    Table->horizontalHeader()->setHighlightSections(false);
    CloseButton = button(QStringLiteral("Закрыть"), this);

    // Reacts only to a date that differs from the shown one, so setting the picker to the current
    // day reloads nothing.
    connect(DayPicker, &QDateEdit::dateChanged, this, [this](const QDate& d) {
        if (d != m_day)
            showDay(d);
    });
    connect(PreviousDay, &QToolButton::clicked, this, [this] { showDay(m_day.addDays(-1)); });
    connect(NextDay, &QToolButton::clicked, this, [this] { showDay(m_day.addDays(1)); });
    // Today is taken from now() at the moment of the click, not from the date the viewer opened
    // with.
    connect(TodayButton, &QPushButton::clicked, this, [this] { showDay(this->now().date()); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
}

void HistoryDayViewer::finishLayout(QWidget* tools, QWidget* buttons)
{
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("День:"), this));
    top->addWidget(PreviousDay);
    top->addWidget(DayPicker);
    top->addWidget(NextDay);
    top->addWidget(TodayButton);
    top->addSpacing(16);
    // Without tools, a stretch takes the free space so the navigation stays on the left.
    if (tools)
        top->addWidget(tools, 1);
    else
        top->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(CountText, 1);
    if (buttons)
        bottom->addWidget(buttons);
    bottom->addWidget(CloseButton);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(StatusText);
    all->addWidget(Table, 1);
    all->addLayout(bottom);
    resize(900, 600);
}

QString HistoryDayViewer::dayFile(const QDate& day) const
{
    return HistoryDayFile(m_base, day, m_fileName);
}

void HistoryDayViewer::showDay(const QDate& day)
{
    // An invalid date changes nothing, neither the shown day nor the table.
    if (!day.isValid())
        return;
    m_day = day;
    {
        // Blocking the picker's signals keeps setDate from reaching the dateChanged handler and
        // loading the same day a second time.
        const QSignalBlocker block(DayPicker);
        DayPicker->setDate(day);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The guard restores the cursor when showDay returns, after load has finished.
    const auto done = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    updateStatus(load(day));
}

void HistoryDayViewer::updateStatus(const QString& text)
{
    StatusText->setText(text);
    // An empty text hides the label, so a day read without problems shows no status line.
    StatusText->setVisible(!text.isEmpty());
}

// ---- TJournalViewer ---------------------------------------------------------

TJournalViewer::TJournalViewer(const QString& baseFolder, const QDateTime& now, QWidget* parent)
    : HistoryDayViewer(baseFolder, QLatin1String(JournalFileName), now, parent),
      m_model(new JournalLinesModel(this)),
      m_filter(new QSortFilterProxyModel(this))
{
    setWindowTitle(QStringLiteral("Журнал событий"));
    m_filter->setSourceModel(m_model);
    // -1 makes the filter look at both columns, so a time fragment matches as well as event text.
    m_filter->setFilterKeyColumn(-1);
    // EditRole gives the untruncated text, so a match hidden behind the ellipsis still counts.
    m_filter->setFilterRole(Qt::EditRole);
    m_filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    Table->setModel(m_filter);
    // Wide enough for an hh:mm:ss time plus padding.
    Table->setColumnWidth(0, Table->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 24);
    Table->horizontalHeader()->setStretchLastSection(true);

    auto* tools = new QWidget(this);
    auto* tl = new QHBoxLayout(tools);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->addWidget(new QLabel(QStringLiteral("Фильтр:"), tools));
    FilterEdit = new QLineEdit(tools);
    FilterEdit->setClearButtonEnabled(true);
    FilterEdit->setPlaceholderText(QStringLiteral("часть текста или времени"));
    tl->addWidget(FilterEdit, 1);
    connect(FilterEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_filter->setFilterFixedString(text);
        // After refiltering, the view jumps to the newest matching line and the count is
        // refreshed.
        Table->scrollToBottom();
        updateCount();
    });

    auto* buttons = new QWidget(this);
    auto* bl = new QHBoxLayout(buttons);
    bl->setContentsMargins(0, 0, 0, 0);
    CopyButton = button(QStringLiteral("Копировать"), buttons);
    CopyButton->setToolTip(QStringLiteral("Выделенные строки в буфер обмена (Ctrl+C)"));
    PrintButton = button(QStringLiteral("Печать..."), buttons);
    bl->addWidget(CopyButton);
    bl->addWidget(PrintButton);
    connect(CopyButton, &QPushButton::clicked, this, &TJournalViewer::CopySelected);
    connect(PrintButton, &QPushButton::clicked, this, &TJournalViewer::PrintClick);
    finishLayout(tools, buttons);
    showDay(now.date());
}

QString TJournalViewer::load(const QDate& day)
{
    const QString path = dayFile(day);
    JournalDay read = ReadJournalDay(path);
    // The counts are taken first, because read.lines is moved into the model next.
    const int unreadable = read.unreadableLines;
    const bool empty = read.lines.isEmpty();
    m_model->setLines(std::move(read.lines));
    Table->scrollToBottom();
    updateCount();
    // The title names the day even when nothing could be read.
    setWindowTitle(QStringLiteral("Журнал событий за %1").arg(dayText(day)));
    // Only one problem is reported, in this order: no file, a read error, an empty day, then
    // unreadable lines; a day with none of these gives an empty text.
    if (!read.exists)
        return missingText(QStringLiteral("Журнала"), day, path);
    if (!read.error.isEmpty())
        return read.error;
    if (empty)
        return QStringLiteral("Журнал за %1 пуст").arg(dayText(day));
    return unreadable ? unreadableText(unreadable) : QString();
}

void TJournalViewer::updateCount()
{
    const int all = m_model->rowCount(), shown = m_filter->rowCount();
    // For example, 500 lines with 120 matching the filter show "Показано 120 из 500"; with no
    // filter, or with every line matching, only the total is shown.
    CountText->setText(shown == all ? QStringLiteral("Строк: %1").arg(all)
                                    : QStringLiteral("Показано %1 из %2").arg(shown).arg(all));
}

void TJournalViewer::AddLine(const QString& line)
{
    // Live lines belong to today's file, so a viewer showing another day ignores them.
    if (shownDay() != now().date())
        return;
    QString text = line;
    MaskUnreadable(text);
    QScrollBar* bar = Table->verticalScrollBar();
    // The view follows new lines only when it showed the newest ones.
    const bool atBottom = bar->value() >= bar->maximum();
    // A status left by a missing or empty file is cleared once the first live line arrives in an
    // empty table.
    if (StatusText->isVisible() && m_model->rowCount() == 0)
        updateStatus(QString());
    m_model->append(SplitJournalLine(text));
    updateCount();
    if (atBottom)
        Table->scrollToBottom();
}

void TJournalViewer::CopySelected()
{
    QList<int> rows;
    for (const QModelIndex& i : Table->selectionModel()->selectedRows())
        rows << m_filter->mapToSource(i).row();
    std::sort(rows.begin(), rows.end());
    QStringList text;
    for (int r : rows) {
        const JournalLine& l = m_model->line(r);
        // A line without a time is copied without a leading space.
        text << (l.time.isEmpty() ? l.text : l.time + QLatin1Char(' ') + l.text);
    }
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

bool TJournalViewer::PrintLines(QPagedPaintDevice& device)
{
    QTextDocument doc;
    QTextCursor cursor(&doc);
    QTextCharFormat heading;
    heading.setFontWeight(QFont::Bold);
    cursor.insertText(windowTitle(), heading);
    // The heading shows the active filter, so the printout says it is a subset.
    if (!FilterEdit->text().isEmpty())
        cursor.insertText(QStringLiteral(" (фильтр: %1)").arg(FilterEdit->text()), heading);
    cursor.insertText(QStringLiteral("\n\n"), QTextCharFormat());
    QString body;
    // Only rows passing the filter are printed, in the view's order.
    for (int r = 0; r < m_filter->rowCount(); ++r) {
        const JournalLine& l = m_model->line(m_filter->mapToSource(m_filter->index(r, 0)).row());
        body += l.time + QLatin1Char(' ') + l.text + QLatin1Char('\n');
    }
    cursor.insertText(body);
    QPainter probe;
    // A trial QPainter tells whether the device can be painted on, since QTextDocument::print
    // gives no result to check.
    if (!probe.begin(&device))
        return false;
    probe.end();
    doc.print(&device);
    return true;
}

void TJournalViewer::PrintClick()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Печать журнала"));
    // Cancelling the print dialog prints nothing and says nothing.
    if (kvx::dialogs().execDialog(dialog) != QDialog::Accepted)
        return;
    if (!PrintLines(printer))
        kvx::dialogs().messageBox(QStringLiteral("Ошибка печати журнала"), windowTitle(), kvx::MsgIcon::Error,
                                  kvx::MbOk);
}

void TJournalViewer::keyPressEvent(QKeyEvent* e)
{
    // The copy shortcut that reaches the dialog copies the selected lines; any other key goes to
    // the base class.
    if (e->matches(QKeySequence::Copy)) {
        CopySelected();
        return;
    }
    HistoryDayViewer::keyPressEvent(e);
}

// ---- TMeasurementViewer -----------------------------------------------------

TMeasurementViewer::TMeasurementViewer(const QString& baseFolder, const QDateTime& now, QWidget* parent)
    : HistoryDayViewer(baseFolder, QLatin1String(MeasurementFileName), now, parent),
      m_model(new MeasurementRowsModel(this))
{
    setWindowTitle(QStringLiteral("Таблица измерений"));
    Table->setModel(m_model);
    Table->horizontalHeader()->setDefaultSectionSize(110);
    ExportButton = button(QStringLiteral("Экспорт в Excel"), this);
    ExportButton->setToolTip(QStringLiteral("Показанный день в книгу .xlsx"));
    connect(ExportButton, &QPushButton::clicked, this, [this] {
        QString error, showError;
        const QString saved = ExportToWorkbook(&error, &showError);
        // An empty path means nothing was saved, and error then holds the reason.
        if (saved.isEmpty()) {
            kvx::dialogs().messageBox(error, windowTitle(), kvx::MsgIcon::Error, kvx::MbOk);
            return;
        }
        const QString where = QDir::toNativeSeparators(saved);
        updateStatus(QStringLiteral("Таблица сохранена в ") + where);
        // A non-empty showError means the workbook was saved but could not be opened, so the
        // operator is told where to find it.
        if (!showError.isEmpty())
            kvx::dialogs().messageBox(QStringLiteral("Таблица сохранена в %1, но открыть её не удалось: %2.\n"
                                                     "Откройте этот файл сами.")
                                          .arg(where, showError),
                                      windowTitle(), kvx::MsgIcon::Warning, kvx::MbOk);
    });
    // Measurements have no filter, so only the export button joins the bottom row.
    finishLayout(nullptr, ExportButton);
    showDay(now.date());
}

QString TMeasurementViewer::load(const QDate& day)
{
    const QString path = dayFile(day);
    MeasurementDay read = ReadMeasurementDay(path);
    // The flags and the error are copied out before read is moved into the model.
    const bool exists = read.exists, headed = read.hasHeader, empty = read.rows.isEmpty();
    const int unreadable = read.unreadableLines;
    const QString error = read.error;
    m_model->setDay(std::move(read));
    Table->setColumnWidth(0, Table->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 24);
    // A value column is as wide as its title, so the title shows whole.
    QHeaderView* header = Table->horizontalHeader();
    // Each value column takes the larger of the default 110 px width and the width its title
    // needs.
    for (int c = 1; c < m_model->columnCount(); ++c)
        Table->setColumnWidth(c, qMax(header->defaultSectionSize(), header->sectionSizeHint(c)));
    Table->scrollToBottom();
    // Export is offered only for a day with rows; ExportToWorkbook also refuses an empty day on
    // its own.
    ExportButton->setEnabled(!empty);
    CountText->setText(QStringLiteral("Строк: %1").arg(m_model->rowCount()));
    setWindowTitle(QStringLiteral("Таблица измерений за %1").arg(dayText(day)));
    if (!exists)
        return missingText(QStringLiteral("Таблицы измерений"), day, path);
    if (!error.isEmpty())
        return error;
    QStringList said;
    // Unlike in the journal, several remarks can stand together, joined with "; ": a non-empty
    // file without a heading and with 2 unreadable lines gives two remarks.
    if (empty)
        said << QStringLiteral("Измерений за %1 нет").arg(dayText(day));
    if (!headed && !empty)
        said << QStringLiteral("В файле нет строки заголовка: столбцы названы по номерам");
    if (unreadable)
        said << unreadableText(unreadable);
    // cutRows is read from the model's copy, because read has been moved.
    if (m_model->day().cutRows)
        said << QStringLiteral("Строк со значениями сверх %1 столбцов: %2 (лишние не показаны)")
                    .arg(MeasurementDay::MaxValueColumns)
                    .arg(m_model->day().cutRows);
    return said.join(QStringLiteral("; "));
}

QString TMeasurementViewer::ExportToWorkbook(QString* error, QString* showError)
{
    const int rows = m_model->rowCount(), cols = m_model->columnCount();
    // Returns the saved file's path, or an empty text with the reason in error when nothing was
    // saved.
    if (rows == 0) {
        if (error)
            *error = QStringLiteral("Нет измерений для экспорта");
        return {};
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto done = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    // A spreadsheet engine that cannot start ends the export with an empty result.
    if (!kvx::spreadsheets().start(error))
        return {};
    kvx::Workbook book = kvx::AddWorkbook();
    kvx::Worksheet& sheet = book.sheet(1);
    sheet.Name = QStringLiteral("Измерения");
    // The caption goes in row 1, column 1; the table starts at row 3, so row 2 stays blank.
    sheet.setValue(1, 1, QStringLiteral("Таблица измерений за %1").arg(dayText(shownDay())));
    QList<QVariantList> values;
    QVariantList titles;
    for (int c = 0; c < cols; ++c)
        titles << m_model->columnTitle(c);
    values << titles;
    for (int r = 0; r < rows; ++r) {
        QVariantList line;
        for (int c = 0; c < cols; ++c) {
            const QString text = m_model->cell(r, c);
            double v = 0;
            // Values that read as numbers go as numbers; the time, and
            // whatever is no number, as text; a missing value stays empty.
            if (c > 0 && !text.isEmpty() && kvx::TryStrToFloat(text, v) && std::isfinite(v))
                line << v;
            else if (text.isEmpty())
                line << QVariant();
            else
                line << text;
        }
        values << line;
    }
    const int first = 3;
    // The time column, from the heading row down to the last data row, is formatted as text, so
    // times are kept exactly as written.
    sheet.setNumberFormat(first, 1, first + rows, 1, QStringLiteral("@"));
    // The rows then span 3 to 3 + rows: with 10 data rows the heading is row 3 and the data fill
    // rows 4 to 13.
    sheet.setRange(first, 1, values);
    // The whole table gets one border style, then the heading row gets another laid over it.
    sheet.setBorders(first, 1, first + rows, cols, kvx::CellBorder{1, 2});
    sheet.setBorders(first, 1, first, cols, kvx::CellBorder{1, 3});
    // The workbook is named after the shown day in yyyy-MM-dd form and placed through
    // programFolder, which gives an empty folder when it is unset.
    return kvx::ShowWorkbook(book, programFolder ? programFolder() : QString(),
                             QStringLiteral("Таблица измерений ") + shownDay().toString(QStringLiteral("yyyy-MM-dd")),
                             now(), error, showError);
}
