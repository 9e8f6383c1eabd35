/*
 * Shows the Modbus master's devices and GSM modems, shows the live state of the selected one, and
 * lets the operator edit them. The list holds devices at rows 0..count-1 and modems from row
 * count+2. A selection goes through ShowDeviceRegisters, which lays out the grid and records the
 * shown entry in m_shownDevice or m_shownGsm. Hub signals then rewrite single cells only when they
 * concern that entry, and a 500 ms timer runs only while the window is shown. Add, edit and delete
 * refill the list and redraw the grid, and they are disabled while polling runs; minimising may
 * hand the application over to the notification icon.
 */
#include "TOPCForm.h"
#include "ValueTexts.h"

#include "ModbusBinding.h"
#include "core/Runtime.h"
#include "platform/Dialogs.h"
#include "platform/Formats.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

using namespace kvx::modbusmaster;

// Each constructor sets this to the newest window. The destructor clears it only if it still
// points at that window, so destroying an older window leaves a newer one registered.
TOPCForm* OPCForm = nullptr;

namespace {
constexpr int GridColumns = 8;
// Design widths in pixels. Columns 1 to 5 carry the name, description, value, status and error
// number; columns 0, 6 and 7 get no text in this file.
const int ColumnWidths[GridColumns] = {20, 169, 332, 57, 56, 47, 3, 4};

// The register grid's column widths: the design widths, widened where the
// grid's font needs more room for the bold headings of the value, status
// and error columns, and for any 32-bit whole number in the value column.
// The description column gives up what they gain, down to the room its
// longest fixed text needs, so the columns still fit where they did.
void setGridColumnWidths(QTableWidget* grid)
{
    QFont bold = grid->font();
    bold.setBold(true);
    const QFontMetrics heading(bold);
    const QFontMetrics plain(grid->font());
    const int pad = 12; // the cell's text margins and a little air
    const QString headings[] = {QString(), QString(), QString(), QStringLiteral("Значение"), QStringLiteral("Статус"),
                                QStringLiteral("Номер ошибки")};
    int widths[GridColumns];
    int gained = 0;
    // Only the value, status and error columns (3 to 5) can widen, and they never shrink; gained
    // sums what they grew. For example, if the bold "Значение" needs 70 px, the value column goes
    // from 57 to 82 and gained becomes 25.
    for (int c = 0; c < GridColumns; ++c) {
        int w = ColumnWidths[c];
        if (c >= 3 && c <= 5)
            w = qMax(w, heading.horizontalAdvance(headings[c]) + pad);
        if (c == 3)
            w = qMax(w, plain.horizontalAdvance(QStringLiteral("-2147483648")) + pad);
        gained += w - ColumnWidths[c];
        widths[c] = w;
    }
    const int description = plain.horizontalAdvance(QStringLiteral("Связь с устройством. 1 - нет связи")) + pad;
    // The description column gives up gained but keeps at least the room its Alarm text needs,
    // capped by its design width. With text needing 250 px, gained 60 gives max(250, 272) = 272;
    // gained 100 gives 250, and the grid grows by 18 px overall.
    widths[2] = qMax(qMin(ColumnWidths[2], description), ColumnWidths[2] - gained);
    // The loop stops at whichever is smaller, the grid's column count or the eight design widths.
    for (int c = 0; c < grid->columnCount() && c < GridColumns; ++c)
        grid->setColumnWidth(c, widths[c]);
}
} // namespace

TOPCForm::TOPCForm(ModbusMasterHub& hub, Runtime* runtime, QWidget* parent)
    : QDialog(parent, Qt::Window), m_hub(hub), m_runtime(runtime)
{
    OPCForm = this;
    setObjectName(QStringLiteral("OPCForm"));
    setWindowTitle(QStringLiteral("Настройка протокола Modbus RTU и TCP"));
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(900, 600);

    paClients = new QWidget;
    BitBtn1 = new QPushButton(QStringLiteral("Добавить устройство"));
    BitBtn4 = new QPushButton(QStringLiteral("Добавить GSM-модем"));
    BitBtn2 = new QPushButton(QStringLiteral("Изменить"));
    BitBtn3 = new QPushButton(QStringLiteral("Удалить"));
    Button1 = new QPushButton(QStringLiteral("Начать опрос"));
    // Button1 and the thread counter Label1 are created hidden, yet Button1Click,
    // updateEditingButtons and TimerTimer still update them.
    Button1->setVisible(false);
    Label3 = new QLabel(QStringLiteral("Буфер"));
    Label2 = new QLabel(QStringLiteral("0"));
    Label1 = new QLabel(QStringLiteral("0"));
    Label1->setVisible(false);
    auto* panel = new QHBoxLayout(paClients);
    panel->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : {static_cast<QWidget*>(BitBtn1), static_cast<QWidget*>(BitBtn4), static_cast<QWidget*>(BitBtn2),
                       static_cast<QWidget*>(BitBtn3), static_cast<QWidget*>(Button1)})
        panel->addWidget(w);
    panel->addStretch();
    panel->addWidget(Label1);
    panel->addWidget(Label3);
    panel->addWidget(Label2);

    ListBox = new QListWidget;
    StringGrid = new QTableWidget(0, GridColumns);
    // Both headers are hidden because row 0 of the grid itself carries the headings, written by
    // ShowDeviceRegisters for a device.
    StringGrid->horizontalHeader()->setVisible(false);
    StringGrid->verticalHeader()->setVisible(false);
    StringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    setGridColumnWidths(StringGrid);
    Messages = new QPlainTextEdit;
    Messages->setReadOnly(true);
    // The log keeps at most 1000 blocks and drops the oldest first, so messages() never returns
    // more lines than that.
    Messages->setMaximumBlockCount(1000);
    Messages->setPlaceholderText(QStringLiteral("Сообщения опроса"));

    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(ListBox);
    split->addWidget(StringGrid);
    split->setStretchFactor(1, 1);
    split->setSizes({180, 700});
    auto* vsplit = new QSplitter(Qt::Vertical);
    vsplit->addWidget(split);
    vsplit->addWidget(Messages);
    vsplit->setStretchFactor(0, 4);
    vsplit->setStretchFactor(1, 1);
    auto* top = new QVBoxLayout(this);
    top->addWidget(paClients);
    top->addWidget(vsplit);

    // The timer is started and stopped by event() on Show and Hide, not here.
    Timer = new QTimer(this);
    Timer->setInterval(500);
    connect(Timer, &QTimer::timeout, this, &TOPCForm::TimerTimer);

    // The row argument is ignored because ListBoxClick reads currentRow. Programmatic selections
    // elsewhere run under a QSignalBlocker so they do not redraw the grid a second time.
    connect(ListBox, &QListWidget::currentRowChanged, this, [this] { ListBoxClick(); });
    connect(BitBtn1, &QPushButton::clicked, this, &TOPCForm::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TOPCForm::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TOPCForm::BitBtn3Click);
    connect(BitBtn4, &QPushButton::clicked, this, &TOPCForm::BitBtn4Click);
    connect(Button1, &QPushButton::clicked, this, &TOPCForm::Button1Click);

    connect(&m_hub, &ModbusMasterHub::groupApplied, this, &TOPCForm::onGroupApplied);
    connect(&m_hub, &ModbusMasterHub::writeDone, this, &TOPCForm::onWriteDone);
    connect(&m_hub, &ModbusMasterHub::pollingMessage, this, &TOPCForm::logMessage);
    // A modem's change redraws the grid only while that modem is the one shown; m_shownDevice 0
    // marks a modem or nothing.
    connect(&m_hub, &ModbusMasterHub::gsmModemChanged, this, [this](int index) {
        if (m_shownDevice == 0 && m_shownGsm == index)
            showGsmGrid();
    });
    // This covers polling started or stopped by the hub itself, not only by Button1.
    connect(&m_hub, &ModbusMasterHub::pollingStarted, this, &TOPCForm::updateEditingButtons);
    connect(&m_hub, &ModbusMasterHub::pollingStopped, this, &TOPCForm::updateEditingButtons);

    // The window owns this default icon. setNotificationIcon may later swap in one it does not
    // own, while m_ownIcon stays alive until destruction.
    m_ownIcon = std::make_unique<kvx::QtNotificationIcon>();
    setNotificationIcon(m_ownIcon.get());

    // The grid is drawn for device 0 before row 0 is selected. This selection is not blocked, so
    // the row signal may draw the grid again.
    FillDeviceList();
    if (ModbusDeviceCount > 0) {
        ShowDeviceRegisters(0);
        ListBox->setCurrentRow(0);
    }
    // Sets the buttons for whatever polling state the hub already has.
    updateEditingButtons();
}

TOPCForm::~TOPCForm()
{
    // The icon need not be owned by this window, so its restore callback is cleared to keep it
    // from calling into a destroyed object.
    if (m_icon)
        m_icon->onRestore = nullptr;
    if (OPCForm == this)
        OPCForm = nullptr;
}

void TOPCForm::setNotificationIcon(kvx::INotificationIcon* icon)
{
    // Detaches the previous icon before attaching the new one, so only the current icon can
    // restore the window; a null icon makes minimizeToTray do nothing.
    if (m_icon)
        m_icon->onRestore = nullptr;
    m_icon = icon;
    if (m_icon)
        m_icon->onRestore = [this] { restoreFromTray(); };
}

// ---- list and grid ----------------------------------------------------------

void TOPCForm::FillDeviceList()
{
    // Without the blocker, clearing and refilling would emit currentRowChanged and redraw the grid
    // halfway through.
    const QSignalBlocker block(ListBox);
    ListBox->clear();
    // The count is clamped to 0..ModbusMaxDevices; list row i shows ModbusDevices[i + 1].
    const int count = qBound(0, ModbusDeviceCount, ModbusMaxDevices);
    for (int i = 1; i <= count; ++i)
        ListBox->addItem(ModbusDevices[i].name);
    // The modem lines follow the devices. ShowDeviceRegisters and the edit and delete handlers
    // rely on modem 1 being at row count + 2.
    ListBox->addItems(FillGsmModemList());
}

void TOPCForm::clearGrid(int rows, int cols)
{
    // clearContents deletes every item, so setCell creates fresh ones; the widths are set again
    // after the column count changes.
    StringGrid->clearContents();
    StringGrid->setColumnCount(cols);
    StringGrid->setRowCount(rows);
    setGridColumnWidths(StringGrid);
}

void TOPCForm::setCell(int col, int row, const QString& text)
{
    // Cells outside the grid are ignored rather than created, so callers may compute rows without
    // checking them first.
    if (row < 0 || row >= StringGrid->rowCount() || col < 0 || col >= StringGrid->columnCount())
        return;
    // Items are created on the first write. Later writes change the text only when it differs, so
    // repeated poll results do not touch unchanged cells.
    QTableWidgetItem* item = StringGrid->item(row, col);
    if (!item) {
        StringGrid->setItem(row, col, new QTableWidgetItem(text));
        return;
    }
    if (item->text() != text)
        item->setText(text);
}

QString TOPCForm::cell(int col, int row) const
{
    const QTableWidgetItem* item = StringGrid->item(row, col);
    return item ? item->text() : QString();
}

void TOPCForm::ShowDeviceRegisters(int a)
{
    const int count = qBound(0, ModbusDeviceCount, ModbusMaxDevices);
    if (a >= 0 && a < count) {
        const TModBus_dev& dev = ModbusDevices[a + 1];
        // There are 6 rows plus the sum of the group lengths, with negative lengths counting as 0:
        // row 0 holds the headings, row 1 Alarm, registers start at row 2, and four spare rows end
        // the grid. Lengths 3 and 2 give 11 rows, with registers in rows 2 to 6.
        int registers = 0;
        const int groups = qBound(0, dev.groupCount, ModbusMaxGroups);
        for (int g = 1; g <= groups; ++g)
            registers += qMax(0, dev.groups[g].length);
        clearGrid(6 + registers, GridColumns);
        m_shownDevice = a + 1;
        m_shownGsm = 0;
        setCell(1, 0, QStringLiteral("Название"));
        setCell(2, 0, QStringLiteral("Описание"));
        setCell(3, 0, QStringLiteral("Значение"));
        setCell(4, 0, QStringLiteral("Статус"));
        setCell(5, 0, QStringLiteral("Номер ошибки"));
        // The headings are made bold, matching the bold font setGridColumnWidths measured them
        // with.
        QFont bold = StringGrid->font();
        bold.setBold(true);
        for (int c = 1; c <= 5; ++c)
            if (QTableWidgetItem* item = StringGrid->item(0, c))
                item->setFont(bold);
        setCell(1, 1, QStringLiteral("Alarm"));
        setCell(2, 1, QStringLiteral("Связь с устройством. 1 - нет связи"));
        int row = 2;
        for (int g = 1; g <= groups; ++g) {
            const TREG_MB& grp = dev.groups[g];
            for (int j = 1; j <= grp.length; ++j, ++row) {
                // A register without a number gets whitespace placeholders so its row still
                // exists. Otherwise it is named group name, underscore, number, and an underscore
                // inside the number shows as a slash in the description.
                const QString number = registerNumberText(grp, j);
                if (number.isEmpty()) {
                    setCell(1, row, QStringLiteral("    "));
                    setCell(2, row, QStringLiteral("     "));
                } else {
                    setCell(1, row, grp.name + QLatin1Char('_') + number);
                    setCell(2, row, QStringLiteral("Регистр ") + QString(number).replace(QLatin1Char('_'), QLatin1Char('/')));
                }
            }
        }
        return;
    }
    // For modem rows, list row count + 2 is modem 1: with 3 devices, row 5 shows modem 1 and row 6
    // modem 2. The grid gets 12 rows and showGsmGrid fills only columns 1 and 2.
    if (a >= count + 2) {
        clearGrid(12, GridColumns);
        m_shownDevice = 0;
        m_shownGsm = a - count - 1;
        showGsmGrid();
        return;
    }
    // the blank line and the "GSM-модемы:" heading do nothing
}

void TOPCForm::showGsmGrid()
{
    // m_shownGsm 0 means no modem is shown, so calls from the timer and the hub do nothing then.
    if (m_shownGsm <= 0)
        return;
    // Each returned pair fills the name and description of one row, starting at row 0; pairs past
    // the grid's last row are dropped by setCell.
    const auto rows = FillGsmModemGrid(m_shownGsm);
    for (int r = 0; r < rows.size(); ++r) {
        setCell(1, r, rows[r].first);
        setCell(2, r, rows[r].second);
    }
}

int TOPCForm::rowOfRunningNumber(int k) const
{
    // Only a shown device has register rows; a shown modem or nothing gives 0.
    if (m_shownDevice < 1 || m_shownDevice > ModbusDeviceCount)
        return 0;
    const TModBus_dev& dev = ModbusDevices[m_shownDevice];
    // deviceNo n is the running number of the Alarm row (row 1), and registers follow in order.
    // With n = 100, k = 100 gives row 1 and k = 103 row 4; k below n, a non-positive n, or a row
    // past the grid's end gives 0.
    const int n = dev.deviceNo;
    if (n <= 0 || k < n)
        return 0;
    if (k == n)
        return 1;
    const int row = k + 1 - n;
    return row < StringGrid->rowCount() ? row : 0;
}

void TOPCForm::onGroupApplied(const ModbusGroupResult& r)
{
    // Values reach the variables through the hub whether or not this window
    // is seen; the grid is refreshed only while it is.
    if (!isVisible() || isMinimized() || r.deviceIndex != m_shownDevice || m_shownDevice < 1
        || m_shownDevice > ModbusDeviceCount || r.group < 1 || r.group > ModbusMaxGroups)
        return;
    const TModBus_dev& dev = ModbusDevices[m_shownDevice];
    const TREG_MB& grp = dev.groups[r.group];
    const int n = dev.deviceNo;
    // Column 3 of the Alarm row shows 1 while the link is lost and 0 otherwise. Without a positive
    // deviceNo, no register row can be placed.
    setCell(3, 1, r.linkLost ? QStringLiteral("1") : QStringLiteral("0"));
    if (n <= 0)
        return;
    // A device that did not answer shows nothing as current (as its
    // variables do): every register row goes bad at once.
    if (r.error && r.linkLost) {
        // On a lost link, the rows of every other group show the missing value and Bad;
        // firstNo..lastNo are mapped as in rowOfRunningNumber, so n = 100 and numbers 101 to 104
        // give rows 2 to 5. Groups without a positive firstNo are skipped, and the applied group
        // is handled below through r.bad.
        for (int g = 1; g <= qBound(0, dev.groupCount, ModbusMaxGroups); ++g) {
            const TREG_MB& other = dev.groups[g];
            if (g == r.group || other.firstNo <= 0)
                continue;
            for (int row = other.firstNo + 1 - n; row <= other.lastNo + 1 - n && row < StringGrid->rowCount(); ++row) {
                setCell(3, row, ValueText::Missing);
                setCell(4, row, QStringLiteral("Bad"));
            }
        }
    }
    if (grp.firstNo <= 0)
        return;
    // Only rows covered by both the group's number range and the received values are written; the
    // row for value i is firstNo + i - n. The loop stops at the first row below 2 or past the
    // grid.
    const int len = qMin(grp.lastNo - grp.firstNo + 1, int(r.values.size()));
    for (int i = 1; i <= len; ++i) {
        const int row = grp.firstNo + i - n;
        if (row < 2 || row >= StringGrid->rowCount())
            break;
        // Each row of the group gets the error number, good or bad, and its tooltip is cleared
        // when the result carries no error.
        setCell(5, row, r.errorNumber);
        if (r.bad(i - 1)) {
            setCell(3, row, ValueText::Missing);
            setCell(4, row, QStringLiteral("Bad"));
        } else {
            setCell(3, row, kvx::FloatToStr(r.values[i - 1]));
            setCell(4, row, QStringLiteral("Good"));
        }
        if (QTableWidgetItem* item = StringGrid->item(row, 4))
            item->setToolTip(r.error ? r.errorText : QString());
    }
}

void TOPCForm::onWriteDone(const ModbusWriteOutcome& o)
{
    // A device index outside the table is logged with an empty name.
    const QString device = (o.deviceIndex >= 1 && o.deviceIndex <= ModbusDeviceCount) ? ModbusDevices[o.deviceIndex].name
                                                                                      : QString();
    // A successful write is only logged; the value cell keeps the polled value until the next
    // poll.
    if (o.ok()) {
        logMessage(QStringLiteral("Записано: устройство \"%1\", регистр %2, значение %3")
                       .arg(device).arg(o.registerNo).arg(kvx::FloatToStr(o.value)));
        return;
    }
    // The hub reports it in the log; the register's row shows what became
    // of the write until the next poll of its group.
    if (o.deviceIndex == m_shownDevice) {
        // Only rows from 2 up are marked, so the heading and Alarm rows are never overwritten.
        // Kinds other than Unknown and NotSent all show the "not performed" text.
        if (const int row = rowOfRunningNumber(o.runningNo); row >= 2) {
            setCell(4, row, o.kind == WriteResult::Kind::Unknown   ? QStringLiteral("Запись: результат неизвестен")
                            : o.kind == WriteResult::Kind::NotSent ? QStringLiteral("Запись не отправлена")
                                                                   : QStringLiteral("Запись не выполнена"));
            if (QTableWidgetItem* item = StringGrid->item(row, 4))
                item->setToolTip(o.text);
        }
    }
}

void TOPCForm::logMessage(const QString& text)
{
    Messages->appendPlainText(kvx::FormatDateTime(QStringLiteral("hh:nn:ss"), QDateTime::currentDateTime())
                              + QLatin1Char(' ') + text);
}

// Empty lines are skipped, so blank messages are not returned as entries.
QStringList TOPCForm::messages() const { return Messages->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

// ---- polling and writes ------------------------------------------------------

void TOPCForm::TogglePolling()
{
    // The hub applies its own switch. The buttons are updated here at once, and again later
    // through its started and stopped signals.
    m_hub.TogglePolling();
    updateEditingButtons();
}

void TOPCForm::updateEditingButtons()
{
    // Editing is locked only while the switch is on and threads are actually polling; a switch
    // that is on with no threads running leaves the buttons usable.
    const bool on = m_hub.pollingSwitch() && m_hub.isPolling();
    Button1->setText(on ? QStringLiteral("Остановить опрос") : QStringLiteral("Начать опрос"));
    for (QPushButton* b : {BitBtn1, BitBtn2, BitBtn3, BitBtn4})
        b->setEnabled(!on);
}

void TOPCForm::Button1Click()
{
    // The switch is flipped first because TogglePolling acts on its new value.
    m_hub.setPollingSwitch(!m_hub.pollingSwitch());
    TogglePolling();
}

bool TOPCForm::event(QEvent* e)
{
    // The counters it shows are refreshed only while someone can see them.
    if (e->type() == QEvent::Show) {
        // One immediate refresh so the labels don't wait the first 500 ms after the window is
        // shown.
        TimerTimer();
        Timer->start();
    } else if (e->type() == QEvent::Hide) {
        Timer->stop();
    }
    return QDialog::event(e);
}

void TOPCForm::TimerTimer()
{
    Label1->setText(QString::number(m_hub.threadCount()));
    // The buffer count is the hub's queued writes plus the pending count its shared() object
    // reports.
    Label2->setText(QString::number(m_hub.queuedWriteCount() + m_hub.shared().pendingCount()));
    // A shown modem is refreshed on every tick, not only on gsmModemChanged.
    if (m_shownGsm > 0 && m_shownDevice == 0)
        showGsmGrid();
}

void TOPCForm::showModbusWindow(bool modal)
{
    // Refills the list and redraws device 0 on each call; with no devices, ShowDeviceRegisters(0)
    // leaves the grid as it was. The selection is set under a blocker because the grid is already
    // drawn.
    FillDeviceList();
    ShowDeviceRegisters(0);
    if (ModbusDeviceCount > 0) {
        const QSignalBlocker block(ListBox);
        ListBox->setCurrentRow(0);
    }
    if (modal) {
        kvx::dialogs().execDialog(*this);
    } else {
        show();
        raise();
        activateWindow();
    }
}

// ---- editing -----------------------------------------------------------------

void TOPCForm::ListBoxClick()
{
    // currentRow is -1 for an empty list or no selection, and that case is ignored.
    const int row = ListBox->currentRow();
    if (row >= 0)
        ShowDeviceRegisters(row);
}

bool TOPCForm::AddDevice()
{
    // The grid is cleared and the list refilled whether or not a device was added. On success the
    // last device row is selected and drawn once, with the selection signal blocked.
    const bool added = AddModbusDeviceByDialog(this, m_deviceExec);
    clearGrid(StringGrid->rowCount(), StringGrid->columnCount());
    FillDeviceList();
    if (added) {
        const QSignalBlocker block(ListBox);
        ListBox->setCurrentRow(ModbusDeviceCount - 1);
        ShowDeviceRegisters(ModbusDeviceCount - 1);
    }
    return added;
}

bool TOPCForm::EditSelected()
{
    // Uses the same mapping as ShowDeviceRegisters: device rows pass the 1-based device index, and
    // modem rows pass row - count - 1. The two lines in between return false without refreshing.
    const int row = ListBox->currentRow();
    const int count = ModbusDeviceCount;
    bool changed = false;
    if (row >= 0 && row < count)
        changed = EditModbusDevice(row + 1, this, m_deviceExec);
    else if (row >= count + 2)
        changed = EditGsmModem(row - count - 1, this, m_gsmExec);
    else
        return false;
    // The list and the same row are redrawn even when the dialog was cancelled; the redraw is
    // skipped only if the list got shorter than the row.
    FillDeviceList();
    clearGrid(StringGrid->rowCount(), StringGrid->columnCount());
    if (row < ListBox->count()) {
        const QSignalBlocker block(ListBox);
        ListBox->setCurrentRow(row);
        ShowDeviceRegisters(row);
    }
    return changed;
}

bool TOPCForm::DeleteDevice(int index)
{
    // index is 1-based. The question offers Yes, No and Cancel, and only Yes deletes.
    if (index < 1 || index > ModbusDeviceCount)
        return false;
    const int answer = kvx::dialogs().messageBox(QStringLiteral("Вы действительно хотите удалить?"), windowTitle(),
                                                 kvx::MsgIcon::Warning, kvx::MbYes | kvx::MbNo | kvx::MbCancel);
    if (answer != kvx::MbYes)
        return false;
    // The last device takes the freed place.
    const int last = ModbusDeviceCount;
    // The last device moves into the freed slot, so the order changes: deleting device 2 of 4 puts
    // device 4 at slot 2. Nomer_telef moves in step, and deleting the last device copies it onto
    // itself before clearing it.
    ModbusDevices[index] = ModbusDevices[last];
    Nomer_telef[index] = Nomer_telef[last];
    ModbusDevices[last] = TModBus_dev{};
    Nomer_telef[last] = TNomerTelefona{};
    --ModbusDeviceCount;
    // The list is not refilled here; BitBtn3Click does that.
    if (m_shownDevice == index || m_shownDevice > ModbusDeviceCount)
        m_shownDevice = 0;
    return true;
}

void TOPCForm::BitBtn1Click() { AddDevice(); }
void TOPCForm::BitBtn2Click() { EditSelected(); }

void TOPCForm::BitBtn3Click()
{
    const int row = ListBox->currentRow();
    const int count = ModbusDeviceCount;
    // After any delete attempt, confirmed or not, the list is refilled, the grid emptied, and row
    // 0 selected and shown. With no devices, row 0 shows nothing and the grid stays empty.
    if (row >= 0 && row < count)
        DeleteDevice(row + 1);
    else if (row >= count + 2)
        DeleteGsmModem(row - count - 1, this);
    else
        return;
    FillDeviceList();
    clearGrid(0, GridColumns);
    m_shownDevice = 0;
    m_shownGsm = 0;
    if (ListBox->count() > 0) {
        const QSignalBlocker block(ListBox);
        ListBox->setCurrentRow(0);
        ShowDeviceRegisters(0);
    }
}

void TOPCForm::BitBtn4Click()
{
    // Only the list is refilled; the grid keeps what it showed.
    if (AddGsmModem(this, m_gsmExec))
        FillDeviceList();
}

// ---- minimising --------------------------------------------------------------

void TOPCForm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // m_inTray keeps a minimise while already in the tray from starting another hand-off.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && !m_inTray) {
        // Hiding from inside the state change confuses some window managers.
        QTimer::singleShot(0, this, [this] {
            // The state is checked again because the window may have been restored before the
            // deferred call runs.
            if (windowState() & Qt::WindowMinimized)
                minimizeToTray();
        });
    }
}

void TOPCForm::minimizeToTray()
{
    // Without a notification area the window stays minimised where the
    // operator finds it (task bar); nothing is hidden.
    if (!m_icon || !m_icon->isAvailable() || m_inTray)
        return;
    // Falls back to a standard style icon when the application has none. The tooltip falls back to
    // the window title when no display name is set.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    const QString tip = QApplication::applicationDisplayName().isEmpty() ? windowTitle()
                                                                        : QApplication::applicationDisplayName();
    m_icon->show(icon, tip);
    if (!m_icon->isShown())
        return; // the icon could not be put there: keep the window reachable
    m_inTray = true;
    // The main window's visibility is remembered so that restoreFromTray shows it again only if it
    // was visible before.
    m_mainWasVisible = m_mainWindow && m_mainWindow->isVisible();
    if (m_mainWindow)
        m_mainWindow->hide();
    hide();
}

void TOPCForm::restoreFromTray()
{
    // Repeated restore calls do nothing until the next minimise into the tray.
    if (!m_inTray)
        return;
    m_inTray = false;
    if (m_mainWindow && m_mainWasVisible)
        m_mainWindow->show();
    // The minimised flag is cleared before showNormal so the window comes back in its normal
    // state; the icon is removed only after the window is back.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    showNormal();
    raise();
    activateWindow();
    if (m_icon)
        m_icon->hide();
}
