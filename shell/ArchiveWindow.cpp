/*
 * Shows one variable's daily history from its trend files in a stay-on-top window with a chart tab
 * and a table tab. Each tab has its own date picker, and both read the day file named by dayFile
 * through ReadTrendFile. The chart keeps the records inside the span chosen in ComboBox1 and thins
 * them to about MaxPoints points. AppendLivePoint later extends the chart while its day is
 * current. The chart can be zoomed, scrolled by keys, printed, copied or saved as a picture, and
 * the table can be exported to a spreadsheet workbook. OpenForVariable must be called first,
 * because it sets VariableName, on which every file lookup depends.
 */
#include "ArchiveWindow.h"

#include "Chart.h"
#include "Dialogs.h"
#include "Formats.h"
#include "HistoryArchive.h"
#include "Paths.h"
#include "Spreadsheet.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QScopeGuard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcArchiveWindow, "korvex.archivewindow")

qint64 ArchiveSpanMs(int item)
{
    // The entries follow the order of ComboBox1's items; for example, item 7 ("1 час") gives 60 ×
    // 60000 = 3,600,000 ms.
    static const qint64 minutes[] = {0, 1, 3, 5, 10, 20, 30, 60, 120, 300, 480, 720};
    if (item <= 0 || item >= int(std::size(minutes)))
        return 86400000 - 1; // 23:59:59.999
    return minutes[item] * 60000;
}

namespace {

QToolButton* toolButton(QWidget* parent, const QString& hint, const QString& text)
{
    auto* b = new QToolButton(parent);
    b->setToolTip(hint);
    b->setText(text);
    b->setAutoRaise(true);
    return b;
}

} // namespace

TForm_grafik_ghurnal::TForm_grafik_ghurnal(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("Form_grafik_ghurnal"));
    setWindowTitle(QStringLiteral("Архив"));
    PageControl1 = new QTabWidget(this);

    auto* chartPage = new QWidget;
    SaveButton = toolButton(chartPage, QStringLiteral("Сохранить изображение в файл"), QStringLiteral("Сохранить"));
    CopyButton = toolButton(chartPage, QStringLiteral("Копировать изображение в буфер обмена"), QStringLiteral("Копировать"));
    PrintButton = toolButton(chartPage, QStringLiteral("Печатать изображение"), QStringLiteral("Печать"));
    ZoomInButton = toolButton(chartPage, QStringLiteral("Увеличить масштаб"), QStringLiteral("+"));
    ZoomOutButton = toolButton(chartPage, QStringLiteral("уменьшить масштаб"), QStringLiteral("-"));
    UndoZoomButton = toolButton(chartPage, QStringLiteral("Восстановить масштаб"), QStringLiteral("1:1"));
    RefreshButton = toolButton(chartPage, QStringLiteral("Обновить данные"), QStringLiteral("Обновить"));
    DateTime_Grafik = new QDateEdit(chartPage);
    DateTime_Grafik->setObjectName(QStringLiteral("DateTime_Grafik"));
    DateTime_Grafik->setCalendarPopup(true);
    DateTime_Grafik->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    ComboBox1 = new QComboBox(chartPage);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems({QStringLiteral("За все сутки"), QStringLiteral("1 минута"), QStringLiteral("3 минуты"),
                         QStringLiteral("5 минут"), QStringLiteral("10 минут"), QStringLiteral("20 минут"),
                         QStringLiteral("30 минут"), QStringLiteral("1 час"), QStringLiteral("2 часа"),
                         QStringLiteral("5 часов"), QStringLiteral("8 часов"), QStringLiteral("12 часов")});
    Chart1 = new kvx::Chart(chartPage);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setLegendVisible(false);
    Chart1->setPlotAreaColor(Qt::white);
    Chart1->setDateTimeAxis(QStringLiteral("HH:mm:ss"));
    kvx::ChartSeries* s = Chart1->addSeries(kvx::SeriesStyle::FastLine);
    s->setTitle(QStringLiteral("Series1"));
    s->setColor(Qt::red);
    s->setPenWidth(2);
    auto* bar = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{SaveButton, CopyButton, PrintButton, ZoomInButton, ZoomOutButton,
                                                      UndoZoomButton, RefreshButton, DateTime_Grafik, ComboBox1})
        bar->addWidget(w);
    bar->addStretch();
    auto* chartLayout = new QVBoxLayout(chartPage);
    chartLayout->addLayout(bar);
    chartLayout->addWidget(Chart1, 1);
    PageControl1->addTab(chartPage, QStringLiteral("График"));

    auto* tablePage = new QWidget;
    ExportButton = toolButton(tablePage, QStringLiteral("Экспорт в Excel"), QStringLiteral("Экспорт в Excel"));
    DateTimePicker1 = new QDateEdit(tablePage);
    DateTimePicker1->setObjectName(QStringLiteral("DateTimePicker1"));
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker1->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    StringGrid_Tabl = new QTableWidget(tablePage);
    StringGrid_Tabl->setObjectName(QStringLiteral("StringGrid_Tabl"));
    StringGrid_Tabl->setColumnCount(3);
    StringGrid_Tabl->setColumnWidth(0, 64);
    StringGrid_Tabl->setColumnWidth(1, 206);
    StringGrid_Tabl->setColumnWidth(2, 382);
    StringGrid_Tabl->horizontalHeader()->setVisible(false);
    StringGrid_Tabl->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* tableBar = new QHBoxLayout;
    tableBar->addWidget(ExportButton);
    tableBar->addWidget(DateTimePicker1);
    tableBar->addStretch();
    auto* tableLayout = new QVBoxLayout(tablePage);
    tableLayout->addLayout(tableBar);
    tableLayout->addWidget(StringGrid_Tabl, 1);
    PageControl1->addTab(tablePage, QStringLiteral("Таблица"));

    StatusText = new QLabel(this);
    StatusText->setObjectName(QStringLiteral("StatusText"));
    auto* all = new QVBoxLayout(this);
    all->addWidget(PageControl1, 1);
    all->addWidget(StatusText);
    resize(760, 480);

    connect(DateTimePicker1, &QDateEdit::dateChanged, this, [this](QDate d) { ShowDayTable(d); });
    connect(DateTime_Grafik, &QDateEdit::dateChanged, this, [this](QDate d) { ShowDayChart(d); });
    // The span choice and the refresh button both redraw the chart for the chart's own date; the
    // table date is independent.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { ShowDayChart(DateTime_Grafik->date()); });
    connect(RefreshButton, &QToolButton::clicked, this, [this] { ShowDayChart(DateTime_Grafik->date()); });
    connect(ZoomInButton, &QToolButton::clicked, this, [this] { Chart1->zoomPercent(110); });
    connect(ZoomOutButton, &QToolButton::clicked, this, [this] { Chart1->zoomPercent(90); });
    connect(UndoZoomButton, &QToolButton::clicked, this, [this] { Chart1->undoZoom(); });
    connect(CopyButton, &QToolButton::clicked, this, [this] { Chart1->copyToClipboard(); });
    connect(PrintButton, &QToolButton::clicked, this, [this] { PrintToPrinter(); });
    connect(SaveButton, &QToolButton::clicked, this, [this] {
        const QString name = kvx::dialogs().saveFileName(QString(), QStringLiteral("Picture.wmf"),
                                                         QStringLiteral("Metafile Format (*.WMF)"));
        QString err;
        // An empty name means the save dialog was cancelled, so nothing is written and no message
        // appears.
        if (!name.isEmpty() && !SaveChartPicture(name, &err))
            kvx::dialogs().showMessage(err);
    });
    connect(ExportButton, &QToolButton::clicked, this, [this] {
        QString err;
        if (!ExportTableToExcel(&err))
            kvx::dialogs().showMessage(err);
    });
}

QString TForm_grafik_ghurnal::dayFile(const QDate& day) const
{
    // The baseFolder hook, when set, replaces the default history folder.
    return HistoryDayFile(baseFolder ? baseFolder() : HistoryBaseFolder(QString()), day, TrendFileName(VariableName));
}

void TForm_grafik_ghurnal::say(const QString& text)
{
    StatusText->setText(text);
    // An empty text clears the status line without logging.
    if (!text.isEmpty())
        qCWarning(lcArchiveWindow, "%s", qUtf8Printable(text));
}

bool TForm_grafik_ghurnal::OpenForVariable(const QString& name)
{
    VariableName = name;
    const QDateTime t = now();
    {
        // The signal is blocked so setting the date does not run ShowDayTable a second time.
        const QSignalBlocker quiet(DateTimePicker1);
        DateTimePicker1->setDate(t.date());
    }
    // A missing or unreadable file for today leaves the window hidden and returns false.
    if (!ShowDayTable(t.date()))
        return false;
    ShowDayChart(t.date());
    {
        // The chart is already drawn for this date, so the picker's signal is blocked to avoid a
        // redraw.
        const QSignalBlocker quiet(DateTime_Grafik);
        DateTime_Grafik->setDate(t.date());
    }
    setWindowTitle(QStringLiteral("Архив. Переменная ") + name);
    show();
    raise();
    return true;
}

bool TForm_grafik_ghurnal::ShowDayTable(const QDate& day)
{
    const QString path = dayFile(day);
    const TrendFileData data = ReadTrendFile(path);
    QTableWidget* g = StringGrid_Tabl;
    g->clearContents();
    const auto set = [g](int row, int col, const QString& text) { g->setItem(row, col, new QTableWidgetItem(text)); };
    if (!data.exists) {
        // Row 1 holds the reason and row 0 stays empty.
        g->setRowCount(2);
        set(1, 0, QStringLiteral("Нет файла"));
        set(1, 1, QDir::toNativeSeparators(path));
        say(QString());
        return false;
    }
    if (!data.error.isEmpty()) {
        g->setRowCount(2);
        set(1, 0, QStringLiteral("Ошибка чтения"));
        set(1, 1, data.error);
        say(QStringLiteral("Файл %1 не прочитан: %2").arg(path, data.error));
        return false;
    }
    // Row 0 is the heading and records take rows 1..n; the two remaining rows stay blank.
    g->setRowCount(int(data.records.size()) + 3);
    set(0, 0, QStringLiteral("Время"));
    set(0, 1, QStringLiteral("Значение"));
    set(0, 2, QStringLiteral("Примечание"));
    for (qsizetype i = 0; i < data.records.size(); ++i) {
        const TrendRecord& r = data.records[i];
        const int row = int(i) + 1;
        set(row, 0, std::isfinite(r.stamp) ? kvx::FormatDateTime(QStringLiteral("hh:nn:ss"), kvx::DaysToDateTime(r.stamp))
                                           : QString());
        set(row, 1, kvx::FloatToStr(r.value));
        if (r.valid == 0)
            set(row, 2, QStringLiteral("Не достоверно"));
    }
    // A partial trailing record is not shown, and the status line says how many bytes it had;
    // otherwise the status is cleared.
    say(data.tailBytes ? QStringLiteral("Файл %1 кончается неполной записью (%2 байт): показаны только целые записи")
                             .arg(QDir::toNativeSeparators(path))
                             .arg(data.tailBytes)
                       : QString());
    return true;
}

bool TForm_grafik_ghurnal::ShowDayChart(const QDate& day)
{
    kvx::ChartSeries* s = Chart1->series(0);
    s->clear();
    // The day and a record count of 0 are set before reading, so a missing file leaves an empty
    // chart that still belongs to this day for AppendLivePoint.
    m_chartDay = day;
    m_lastRecords = 0;
    const TrendFileData data = ReadTrendFile(dayFile(day));
    if (!data.exists || !data.error.isEmpty())
        return false;
    const int item = ComboBox1->currentIndex();
    // The span in days; for example, 3,600,000 ms / 86,400,000 ≈ 0.0417 days for one hour.
    const double span = double(ArchiveSpanMs(item)) / 86400000.0;
    const QDateTime t = now();
    const bool today = day == t.date();
    const double nowDays = kvx::DateTimeToDays(t);
    double dayEnd = 0;
    const qsizetype n = data.records.size();
    // For example, n = 3 × MaxPoints gives step 3, so only records numbered 3, 6, 9… are kept.
    const qsizetype step = n / MaxPoints;
    QVector<double> xs, ys;
    xs.reserve(std::min<qsizetype>(n, MaxPoints + 1));
    ys.reserve(xs.capacity());
    for (qsizetype i = 0; i < n; ++i) {
        const TrendRecord& r = data.records[i];
        const qsizetype number = i + 1;
        if (i == 0 && !today && std::isfinite(r.stamp))
            dayEnd = std::floor(r.stamp) + (86400000.0 - 1) / 86400000.0;
        if (!std::isfinite(r.stamp))
            continue; // a record without a time has no place on the chart
        // Item 0 keeps every record; otherwise today's records must lie within the span before
        // now.
        const bool included = item <= 0 || (today ? r.stamp + span >= nowDays : r.stamp + span >= dayEnd);
        if (!included)
            continue;
        // The n >= MaxPoints test keeps step at least 1, so the modulo never divides by zero; the
        // numbering counts every record, including those outside the span.
        if (n >= MaxPoints && number % step != 0)
            continue;
        xs << r.stamp;
        ys << r.value; // not finite: a gap
    }
    s->setPoints(xs, ys);
    // The count is of all records in the file, not of plotted points.
    m_lastRecords = int(n);
    if (data.tailBytes)
        say(QStringLiteral("Файл %1 кончается неполной записью (%2 байт): показаны только целые записи")
                .arg(QDir::toNativeSeparators(dayFile(day)))
                .arg(data.tailBytes));
    return true;
}

void TForm_grafik_ghurnal::AppendLivePoint(const QString& name, const QDateTime& at, double value)
{
    // A point is added only while the window is open, for the same variable and for the day the
    // chart shows.
    if (!isVisible() || name != VariableName || m_chartDay != at.date())
        return;
    Chart1->series(0)->addXY(kvx::DateTimeToDays(at), value);
}

bool TForm_grafik_ghurnal::PrintChart(QPagedPaintDevice& device)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The guard restores the cursor on every return, including a failed begin.
    const auto done = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    QPainter p;
    if (!p.begin(&device))
        return false;
    QFont f(QStringLiteral("Arial"), 10);
    p.setFont(f);
    const QRect page = p.viewport();
    // The chart takes the page less a tenth of the width on each side, the top third and the
    // bottom tenth; a 1000×1500 viewport gives x 100, y 500, width 800 and height 850.
    const QRectF target(page.width() / 10.0, page.height() / 3.0, page.width() - page.width() / 10.0 * 2,
                        page.height() - page.height() / 3.0 - page.height() / 10.0);
    Chart1->render(p, target);
    return p.end();
}

bool TForm_grafik_ghurnal::PrintToPrinter()
{
    QString error;
    std::unique_ptr<QPagedPaintDevice> device;
    if (printerDevice) {
        // The printerDevice hook, when set, supplies the device and may report its own error.
        device = printerDevice(&error);
    } else {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (info.isNull())
            error = QStringLiteral("Печать невозможна: принтер по умолчанию не задан");
        else
            device = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    }
    if (device && PrintChart(*device))
        return true;
    // A device that fails without a message gets the general printing error.
    if (error.isEmpty())
        error = QStringLiteral("Ошибка печати графика");
    kvx::dialogs().messageBox(error, windowTitle(), kvx::MsgIcon::Error, kvx::MbOk);
    return false;
}

bool TForm_grafik_ghurnal::SaveChartPicture(const QString& name, QString* error)
{
    return Chart1->saveSvg(kvx::Chart::vectorFileName(name), error);
}

bool TForm_grafik_ghurnal::ExportTableToExcel(QString* error)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto done = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    if (!kvx::spreadsheets().start(error))
        return false;
    kvx::Workbook book = kvx::AddWorkbook();
    kvx::Worksheet& sheet = book.sheet(1);
    sheet.Name = QStringLiteral("Отчет");
    const int rows = StringGrid_Tabl->rowCount(), cols = StringGrid_Tabl->columnCount();
    QList<QVariantList> values;
    for (int r = 0; r < rows; ++r) {
        QVariantList line;
        for (int c = 0; c < cols; ++c) {
            const QTableWidgetItem* item = StringGrid_Tabl->item(r, c);
            const QString text = item ? item->text() : QString();
            double v = 0;
            // Every cell that reads as a number goes as one, 0 included.
            if (kvx::TryStrToFloat(text, v) && std::isfinite(v))
                line << v;
            else
                line << text;
        }
        values << line;
    }
    // Column 2 of the sheet is set to text format before the values go in.
    sheet.setNumberFormat(4, 2, rows + 4, 2, QStringLiteral("@"));
    if (rows > 0 && cols > 0) {
        // Grid row 0 lands on sheet row 4, so a 5-row grid fills rows 4..8.
        sheet.setRange(4, 1, values);
        sheet.setBorders(4, 1, rows + 3, cols, kvx::CellBorder{1, 2});
        // Sheet row 4, the grid's heading, gets its own border style on top of the one for the
        // whole block.
        sheet.setBorders(4, 1, 4, cols, kvx::CellBorder{1, 3});
    }
    const QString saved = kvx::ShowWorkbook(book, programFolder ? programFolder() : QString(), QStringLiteral("Отчет"),
                                            now(), error);
    // ShowWorkbook returns the saved path, and an empty path counts as failure.
    return !saved.isEmpty();
}

void TForm_grafik_ghurnal::keyPressEvent(QKeyEvent* e)
{
    const int key = e->key();
    // With Shift held, Left/Up zoom in by 110 % and Right/Down zoom out to 90 %; any other Shift
    // key is swallowed.
    if (e->modifiers() & Qt::ShiftModifier) {
        if (key == Qt::Key_Left || key == Qt::Key_Up)
            Chart1->zoomPercent(110);
        else if (key == Qt::Key_Right || key == Qt::Key_Down)
            Chart1->zoomPercent(90);
        return;
    }
    if (key == Qt::Key_Space) {
        Chart1->undoZoom();
        return;
    }
    // Scroll steps are fractions of the visible range; for a left axis of 0..200, Up moves by -2
    // and PageDown by +20.
    const double v = Chart1->axisMaximum(kvx::ChartAxis::Left) - Chart1->axisMinimum(kvx::ChartAxis::Left);
    const double h = Chart1->axisMaximum(kvx::ChartAxis::Bottom) - Chart1->axisMinimum(kvx::ChartAxis::Bottom);
    double dv = 0, dh = 0;
    switch (key) {
    case Qt::Key_Up: dv = -v / 100; break;
    case Qt::Key_Down: dv = v / 100; break;
    case Qt::Key_PageUp: dv = -v / 10; break;
    case Qt::Key_PageDown: dv = v / 10; break;
    case Qt::Key_Left: dh = h / 100; break;
    case Qt::Key_Right: dh = -h / 100; break;
    default: QWidget::keyPressEvent(e); return;
    }
    // Paired axes move together so both sides stay aligned.
    if (dv != 0) {
        Chart1->scrollAxis(kvx::ChartAxis::Left, dv);
        Chart1->scrollAxis(kvx::ChartAxis::Right, dv);
    }
    if (dh != 0) {
        Chart1->scrollAxis(kvx::ChartAxis::Bottom, dh);
        Chart1->scrollAxis(kvx::ChartAxis::Top, dh);
    }
    Chart1->setFocus();
}
