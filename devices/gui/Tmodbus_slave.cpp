/*
 * Edits the slave side of the station: the ModBus-RTU, ModBus-TCP and IEC 60870-5-104 switches and
 * parameters, and three tables that link register addresses to variables. valuesOf reads a Values
 * set from a Runtime, and fill shows it together with the variable names the tables offer. edited
 * checks the fields and builds a new Values, and storeValues writes one back to a Runtime. fill
 * must run before edited, because edited takes untouched spin boxes from the values fill loaded.
 * OKBtnClick closes the dialog only when edited accepts the fields; the grids gain rows through
 * their toolbar buttons or a CSV import.
 */
#include "Tmodbus_slave.h"

#include "ChangePipeline.h"
#include "Dialogs.h"
#include "ModbusFrame.h"
#include "Runtime.h"
#include "TextFile.h"

#include <QCheckBox>
#include <algorithm>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Column 0 of every grid holds the register address.
constexpr int AddressColumn = 0;
// The highest register address accepted from a grid or a CSV line; 0 is the lowest.
constexpr int MaxSlaveAddress = 65534;

// A drop-down list over the cell being edited; the chosen text goes into the cell.
class ListDelegate : public QStyledItemDelegate {
public:
    // Keeps a pointer, not a copy, so the list must live as long as the delegate. The two lists
    // used are a static one and a member of the dialog that owns the delegate.
    ListDelegate(const QStringList* items, QObject* parent) : QStyledItemDelegate(parent), m_items(items) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* c = new QComboBox(parent);
        c->addItems(*m_items);
        c->setMaxVisibleItems(20);
        return c;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* c = static_cast<QComboBox*>(editor);
        const QString text = index.data().toString();
        int i = c->findText(text);
        // Cell text missing from the list is put first and selected, so opening the editor does
        // not lose it. An empty cell leaves no item selected (index -1), which commits an empty
        // text.
        if (i < 0 && !text.isEmpty()) {
            c->insertItem(0, text);
            i = 0;
        }
        c->setCurrentIndex(i);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        model->setData(index, static_cast<QComboBox*>(editor)->currentText());
    }

private:
    const QStringList* m_items;
};

QString cell(const QTableWidget* g, int row, int col)
{
    const QTableWidgetItem* it = g->item(row, col);
    // A missing item reads as empty, and the text is trimmed, so a blank cell also counts as
    // empty.
    return it ? it->text().trimmed() : QString();
}

void setCell(QTableWidget* g, int row, int col, const QString& text)
{
    // The grid takes ownership of the new item.
    g->setItem(row, col, new QTableWidgetItem(text));
}

bool wholeNumber(const QString& text, int& value)
{
    bool ok = false;
    // Also false for empty text or a fraction such as "12.5"; value is then 0.
    value = text.toInt(&ok);
    return ok;
}

QSpinBox* spin(int lo, int hi)
{
    auto* s = new QSpinBox;
    s->setRange(lo, hi);
    return s;
}

// The baud rates offered; fill appends a stored rate that is not in this list.
const int kBauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// kParityNames and kParityLetters run in parallel: the combo index picks the letter stored in
// Parity, e.g. index 2, "Even", stores "E".
const char* const kParityNames[] = {"None", "Odd", "Even", "Mark", "Space"};
const char* const kParityLetters[] = {"N", "O", "E", "M", "S"};

} // namespace

QStringList Tmodbus_slave::typeNames()
{
    QStringList names;
    // The position in the list equals the type code, so a grid's type text maps back to DataType
    // by its index.
    for (int code = 0; code < kvx::modbus::DataTypeCount; ++code)
        names << kvx::modbus::slaveDataTypeName(*kvx::modbus::dataTypeFromCode(code));
    return names;
}

Tmodbus_slave::Tmodbus_slave(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("modbus_slave"));
    setWindowTitle(QStringLiteral("Параметры ModBus-Slave, МЭК 60870-5-104 Slave"));

    SpinEdit_MB_adr = spin(1, 255);
    ComboBoxCOM_Port = new QComboBox;
    ComboBoxCOM_Port->setEditable(true);
    // COM1 to COM35 are offered; the combo is editable, and fill appends a stored port that is
    // missing from the list.
    for (int i = 1; i <= 35; ++i)
        ComboBoxCOM_Port->addItem(QStringLiteral("COM%1").arg(i));
    CB_Baud = new QComboBox;
    for (int b : kBauds)
        CB_Baud->addItem(QString::number(b));
    CB_Parity = new QComboBox;
    for (const char* p : kParityNames)
        CB_Parity->addItem(QString::fromLatin1(p));
    CB_Stopbits = new QComboBox;
    CB_Stopbits->addItems({QStringLiteral("1"), QStringLiteral("2")});
    // Stop bits and the run-time properties option are hidden, but fill still sets them and edited
    // still reads them into the settings.
    CB_Stopbits->setVisible(false);
    CB_Active = new QCheckBox(QStringLiteral("Использовать ModBus-RTU"));
    Use_MB_TCP = new QCheckBox(QStringLiteral("Использовать ModBus-TCP"));
    // fill widens this range for a stored port outside it.
    MB_TCP_Port = spin(500, 65535);
    Use_IEC_104 = new QCheckBox(QStringLiteral("Использовать МЭК-104"));
    IEC_104_Port = spin(500, 65535);
    IEC_104_K = spin(2, 32767);
    IEC_104_W = spin(2, 32767);
    CB_RunTimeProperties = new QCheckBox(QStringLiteral("Возможность менять свойства в режиме исполнения"));
    CB_RunTimeProperties->setVisible(false);

    auto* rtuBox = new QGroupBox(QStringLiteral("ModBus-RTU"));
    auto* rtuForm = new QFormLayout(rtuBox);
    rtuForm->addRow(CB_Active);
    rtuForm->addRow(QStringLiteral("Адрес:"), SpinEdit_MB_adr);
    rtuForm->addRow(QStringLiteral("COM-порт:"), ComboBoxCOM_Port);
    rtuForm->addRow(QStringLiteral("Скорость:"), CB_Baud);
    rtuForm->addRow(QStringLiteral("Четность:"), CB_Parity);
    Label_RepliesDropped = new QLabel;
    Label_RepliesDropped->setObjectName(QStringLiteral("Label_RepliesDropped"));
    Label_RepliesDropped->setToolTip(QStringLiteral("Ответы, которые линия не приняла за 1 с"));
    // The dropped-replies count stays hidden until showRepliesDropped receives a counter.
    Label_RepliesDropped->setVisible(false);
    rtuForm->addRow(Label_RepliesDropped);
    auto* tcpBox = new QGroupBox(QStringLiteral("ModBus-TCP"));
    auto* tcpForm = new QFormLayout(tcpBox);
    tcpForm->addRow(Use_MB_TCP);
    tcpForm->addRow(QStringLiteral("TCP-порт"), MB_TCP_Port);
    auto* iecBox = new QGroupBox(QStringLiteral("МЭК 60870-5-104"));
    auto* iecForm = new QFormLayout(iecBox);
    iecForm->addRow(Use_IEC_104);
    iecForm->addRow(QStringLiteral("TCP-порт"), IEC_104_Port);
    iecForm->addRow(QStringLiteral("k"), IEC_104_K);
    iecForm->addRow(QStringLiteral("w"), IEC_104_W);
    auto* top = new QHBoxLayout;
    top->addWidget(rtuBox);
    auto* right = new QVBoxLayout;
    right->addWidget(tcpBox);
    right->addWidget(iecBox);
    right->addStretch();
    top->addLayout(right);

    const QString importHint = QStringLiteral("Добавление связей адрес <-> переменная Korvex из CSV-файла");
    PageControl1 = new QTabWidget;
    // gridPage creates each grid and stores it in the member passed by reference, so the
    // StringGrid pointers are valid only after these calls.
    PageControl1->addTab(gridPage(StringGrid_0xxxx,
                                  {QStringLiteral("Адрес ModBus. Физическое значение"), QStringLiteral("Переменная Korvex")},
                                  importHint, &Tmodbus_slave::ToolButton1Click, &Tmodbus_slave::ToolButton3Click,
                                  &Tmodbus_slave::ToolButton4Click),
                         QStringLiteral("Регистры 0хххх"));
    PageControl1->addTab(gridPage(StringGrid_1xxxx,
                                  {QStringLiteral("Адрес ModBus (Физ. значение), МЭК-104."),
                                   QStringLiteral("Адрес ТУ МЭК-104."), QStringLiteral("Переменная Korvex")},
                                  importHint, &Tmodbus_slave::ToolButton5Click, &Tmodbus_slave::ToolButton6Click,
                                  &Tmodbus_slave::ToolButton7Click),
                         QStringLiteral("Регистры 1хххх (Телесигнализация МЭК-104)"));
    PageControl1->addTab(gridPage(StringGrid_4xxxx,
                                  {QStringLiteral("Адрес ModBus (Физическое значение), МЭК-104. "),
                                   QStringLiteral("Переменная Korvex"), QStringLiteral("Тип ModBus")},
                                  importHint, &Tmodbus_slave::ToolButton9Click, &Tmodbus_slave::ToolButton10Click,
                                  &Tmodbus_slave::ToolButton11Click),
                         QStringLiteral("Регистры 4хххх (Телеизмерения МЭК-104)"));
    StringGrid_0xxxx->setObjectName(QStringLiteral("StringGrid_0xxxx"));
    StringGrid_1xxxx->setObjectName(QStringLiteral("StringGrid_1xxxx"));
    StringGrid_4xxxx->setObjectName(QStringLiteral("StringGrid_4xxxx"));
    // Built once and static, because the delegate keeps a pointer to it.
    static const QStringList types = typeNames();
    StringGrid_4xxxx->setItemDelegateForColumn(2, new ListDelegate(&types, this));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &Tmodbus_slave::OKBtnClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKBtn"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelBtn"));

    // Tracks which spin boxes the user changed, and m_filling keeps fill's own setRange and
    // setValue calls out. Untouched boxes give edited the loaded value, not one their range
    // clamped or one fill replaced with a default.
    for (QSpinBox* field : {SpinEdit_MB_adr, MB_TCP_Port, IEC_104_Port, IEC_104_K, IEC_104_W})
        connect(field, &QSpinBox::valueChanged, this, [this, field] {
            if (!m_filling && !m_touched.contains(field))
                m_touched << field;
        });

    auto* lay = new QVBoxLayout(this);
    lay->addLayout(top);
    lay->addWidget(CB_RunTimeProperties);
    lay->addWidget(PageControl1, 1);
    lay->addWidget(buttons);
    resize(760, 620);
}

void Tmodbus_slave::showRepliesDropped(std::function<quint64()> count)
{
    // The counter is kept in a member, so the timer, which only the first call creates, always
    // calls the latest one.
    m_repliesDropped = std::move(count);
    auto show = [this] {
        if (m_repliesDropped)
            Label_RepliesDropped->setText(QStringLiteral("Отброшено ответов: %1").arg(m_repliesDropped()));
    };
    show();
    // An empty counter hides the label; the timer keeps running but then updates nothing.
    Label_RepliesDropped->setVisible(bool(m_repliesDropped));
    // Looked up by object name, so repeated calls do not start a second timer.
    auto* timer = findChild<QTimer*>(QStringLiteral("RepliesDroppedTimer"));
    if (!timer) {
        timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("RepliesDroppedTimer"));
        connect(timer, &QTimer::timeout, this, show);
        // Refreshes the count once a second.
        timer->start(1000);
    }
}

QWidget* Tmodbus_slave::gridPage(QTableWidget*& grid, const QStringList& headers, const QString& importHint,
                                 void (Tmodbus_slave::*add)(), void (Tmodbus_slave::*del)(),
                                 void (Tmodbus_slave::*imp)())
{
    auto* page = new QWidget;
    auto* bar = new QToolBar;
    auto tool = [&](const QString& text, const QString& hint, void (Tmodbus_slave::*fn)()) {
        QAction* a = bar->addAction(text);
        a->setToolTip(hint);
        connect(a, &QAction::triggered, this, fn);
    };
    tool(QStringLiteral("Добавить"), QStringLiteral("Добавить переменную"), add);
    tool(QStringLiteral("Удалить"), QStringLiteral("Удалить переменную"), del);
    tool(QStringLiteral("Импорт"), importHint, imp);
    // Each grid starts with one empty row to type into.
    grid = new QTableWidget(1, int(headers.size()));
    grid->setHorizontalHeaderLabels(headers);
    for (int c = 0; c < headers.size(); ++c)
        grid->horizontalHeaderItem(c)->setToolTip(headers[c]);
    // The address column takes the width of its long heading; the others
    // share the rest.
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    grid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // The variable list goes on column 2 when the third heading is the variable heading, as in the
    // 1xxxx grid, and on column 1 otherwise; the constructor gives column 2 of the 4xxxx grid the
    // type list.
    grid->setItemDelegateForColumn(int(headers.size()) == 3 && headers[2] == QStringLiteral("Переменная Korvex") ? 2 : 1,
                                   new ListDelegate(&m_names, this));
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(bar);
    lay->addWidget(grid);
    return page;
}

// Must match the layout gridPage builds: in the 1xxxx grid column 1 holds the command address, so
// the variable sits in column 2.
int Tmodbus_slave::variableColumn(const QTableWidget* grid) const { return grid == StringGrid_1xxxx ? 2 : 1; }

QString Tmodbus_slave::gridTitle(const QTableWidget* grid)
{
    // Goes by the object name the constructor sets after gridPage; the titles head the error lines
    // of edited.
    if (grid->objectName() == QLatin1String("StringGrid_0xxxx"))
        return QStringLiteral("Регистры 0хххх");
    if (grid->objectName() == QLatin1String("StringGrid_1xxxx"))
        return QStringLiteral("Регистры 1хххх");
    return QStringLiteral("Регистры 4хххх");
}

Tmodbus_slave::Values Tmodbus_slave::valuesOf(Runtime& r)
{
    Values v;
    v.settings = r.SlaveSettings;
    // The address comes from the settings and the three switches from the pipeline.
    v.address = r.SlaveSettings.MbSlaveAddress;
    v.useRtu = r.pipeline().UseMbRtuSlave;
    v.useTcp = r.pipeline().UseMbTcpSlave;
    v.useIec104 = r.pipeline().UseIec104;
    return v;
}

void Tmodbus_slave::storeValues(Runtime& rt, const Values& values)
{
    rt.SlaveSettings = values.settings;
    rt.SlaveSettings.MbSlaveAddress = values.address;
    // The address is stored both in the settings and as the pipeline's slave unit address.
    rt.pipeline().SlaveUnitAddress = values.address;
    rt.pipeline().UseMbRtuSlave = values.useRtu;
    rt.pipeline().UseMbTcpSlave = values.useTcp;
    rt.pipeline().UseIec104 = values.useIec104;
}

void Tmodbus_slave::fill(const Values& values, const QStringList& variableNames)
{
    // Kept for the variable delegates, which read this member list each time an editor opens.
    m_names = variableNames;
    // m_filling blocks touch tracking for the whole fill, and m_loaded keeps the values edited
    // uses for untouched fields.
    m_filling = true;
    m_loaded = values;
    m_touched.clear();
    const ModbusSlaveSettings& s = values.settings;
    // The address and the Modbus TCP port show what is stored, also outside
    // the range offered for new values; the IEC 104 numbers below their
    // minimums show the defaults the station then uses.
    SpinEdit_MB_adr->setRange(qMin(1, values.address), qMax(255, values.address));
    SpinEdit_MB_adr->setValue(values.address);
    // An unknown port or baud rate is added to its list, so the stored value is shown and survives
    // an OK without edits.
    if (ComboBoxCOM_Port->findText(s.Port) < 0)
        ComboBoxCOM_Port->addItem(s.Port);
    ComboBoxCOM_Port->setCurrentText(s.Port);
    const int baud = CB_Baud->findText(QString::number(s.Baud));
    if (baud < 0)
        CB_Baud->addItem(QString::number(s.Baud));
    CB_Baud->setCurrentText(QString::number(s.Baud));
    int parity = 0;
    // Letters match case-insensitively; a parity that matches none shows as None (index 0).
    for (int i = 0; i < 5; ++i)
        if (s.Parity.compare(QLatin1String(kParityLetters[i]), Qt::CaseInsensitive) == 0)
            parity = i;
    CB_Parity->setCurrentIndex(parity);
    CB_Stopbits->setCurrentIndex(s.StopBits == 2 ? 1 : 0);
    CB_Active->setChecked(values.useRtu);
    Use_MB_TCP->setChecked(values.useTcp);
    Use_IEC_104->setChecked(values.useIec104);
    CB_RunTimeProperties->setChecked(s.AllowRunTimeProperties);
    MB_TCP_Port->setRange(qMin(500, s.ModbusTcpPort), qMax(65535, s.ModbusTcpPort));
    MB_TCP_Port->setValue(s.ModbusTcpPort);
    // Example: a stored port of 100 shows 2404 and a stored k of 1 shows 12, yet edited returns
    // 100 and 1 unless the user changes those fields; a port above 65535 shows 65535.
    IEC_104_Port->setValue(s.Iec104Port < 500 ? 2404 : qMin(s.Iec104Port, 65535));
    IEC_104_K->setValue(s.Iec104K < 2 ? 12 : s.Iec104K);
    IEC_104_W->setValue(s.Iec104W < 2 ? 8 : s.Iec104W);

    // clearContents keeps the headers, and the row count is at least 1 so an empty table still
    // offers a row; each entry of rows fills one row, with the address in column 0 and the rest
    // written by put.
    auto fillGrid = [](QTableWidget* g, const QList<TMBConnections>& rows, auto&& put) {
        g->clearContents();
        g->setRowCount(qMax(1, int(rows.size())));
        for (int r = 0; r < rows.size(); ++r) {
            setCell(g, r, AddressColumn, QString::number(rows[r].Address));
            put(g, r, rows[r]);
        }
    };
    fillGrid(StringGrid_0xxxx, s.Coils, [](QTableWidget* g, int r, const TMBConnections& c) { setCell(g, r, 1, c.Name); });
    fillGrid(StringGrid_1xxxx, s.Inputs, [](QTableWidget* g, int r, const TMBConnections& c) {
        // A command address below 1 leaves the cell empty, and edited reads an empty cell back as
        // 0.
        if (c.CommandAddress >= 1)
            setCell(g, r, 1, QString::number(c.CommandAddress));
        setCell(g, r, 2, c.Name);
    });
    const QStringList types = typeNames();
    fillGrid(StringGrid_4xxxx, s.Registers, [&types](QTableWidget* g, int r, const TMBConnections& c) {
        setCell(g, r, 1, c.Name);
        // A type code outside the list leaves the cell empty, which edited stores as code 0.
        if (c.DataType >= 0 && c.DataType < types.size())
            setCell(g, r, 2, types[c.DataType]);
    });
    m_filling = false;
}

bool Tmodbus_slave::edited(Values& values, QString* refused) const
{
    // Works on a copy: values changes only when every check passes; on refusal, refused gets one
    // line per problem.
    Values v = values;
    ModbusSlaveSettings& s = v.settings;
    const ModbusSlaveSettings& loaded = m_loaded.settings;
    // Untouched spin boxes give what fill loaded.
    auto number = [this](const QSpinBox* box, int asLoaded) { return m_touched.contains(box) ? box->value() : asLoaded; };
    v.address = number(SpinEdit_MB_adr, m_loaded.address);
    v.useRtu = CB_Active->isChecked();
    v.useTcp = Use_MB_TCP->isChecked();
    v.useIec104 = Use_IEC_104->isChecked();
    s.ModbusTcpPort = number(MB_TCP_Port, loaded.ModbusTcpPort);
    s.Iec104Port = number(IEC_104_Port, loaded.Iec104Port);
    s.Iec104K = number(IEC_104_K, loaded.Iec104K);
    s.Iec104W = number(IEC_104_W, loaded.Iec104W);
    s.AllowRunTimeProperties = CB_RunTimeProperties->isChecked();
    s.Port = ComboBoxCOM_Port->currentText().trimmed();
    s.Baud = CB_Baud->currentText().toInt();
    // With no parity selected (-1) the first letter, N, is used.
    s.Parity = QString::fromLatin1(kParityLetters[qMax(0, CB_Parity->currentIndex())]);
    s.StopBits = CB_Stopbits->currentText().toInt();

    // What the channels switched on cannot use is refused, naming the field.
    QStringList unusable;
    // Either Modbus channel limits the address to 1..255; IEC 104 alone allows 1..65534. Example:
    // address 300 is refused with ModBus-TCP on but accepted with only IEC 104 on; with no channel
    // on, the address is not checked.
    if ((v.useRtu || v.useTcp) && (v.address < 1 || v.address > 255))
        unusable << QStringLiteral("Адрес: %1 — адрес ModBus-Slave должен быть от 1 до 255").arg(v.address);
    else if (v.useIec104 && (v.address < 1 || v.address > 65534))
        unusable << QStringLiteral("Адрес: %1 — общий адрес ASDU МЭК-104 должен быть от 1 до 65534").arg(v.address);
    // Checked only when ModBus-TCP is on, so an untouched stored port outside 1..65535 is refused
    // here.
    if (v.useTcp && (s.ModbusTcpPort < 1 || s.ModbusTcpPort > 65535))
        unusable << QStringLiteral("TCP-порт ModBus-TCP: %1 — допустимо от 1 до 65535").arg(s.ModbusTcpPort);

    QStringList bad;
    const QStringList types = typeNames();
    // take rebuilds one settings list from a grid, skipping blank rows, and collects bad addresses
    // in bad.
    auto take = [&](const QTableWidget* g, QList<TMBConnections>& out) {
        out.clear();
        const int varCol = variableColumn(g);
        for (int r = 0; r < g->rowCount(); ++r) {
            const QString addr = cell(g, r, AddressColumn);
            const QString name = cell(g, r, varCol);
            if (addr.isEmpty() && name.isEmpty())
                continue;
            int a = 0;
            // A non-empty address that is not a whole number in 0..MaxSlaveAddress is reported
            // with its 1-based row, e.g. "abc" in the third row as row 3.
            if (!addr.isEmpty() && (!wholeNumber(addr, a) || a < 0 || a > MaxSlaveAddress)) {
                bad << QStringLiteral("%1, строка %2: «%3»").arg(gridTitle(g)).arg(r + 1).arg(addr);
                continue;
            }
            // A row with only an address or only a variable is dropped without a message.
            if (addr.isEmpty() || name.isEmpty())
                continue;
            TMBConnections row;
            row.Name = name;
            row.Address = a;
            if (g == StringGrid_1xxxx) {
                int tu = 0;
                // A missing or non-numeric command address becomes 0.
                row.CommandAddress = wholeNumber(cell(g, r, 1), tu) ? tu : 0;
            } else if (g == StringGrid_4xxxx) {
                // Unknown or empty type text gives indexOf -1, which is stored as 0.
                row.DataType = qMax(0, int(types.indexOf(cell(g, r, 2))));
            }
            out.append(row);
        }
    };
    take(StringGrid_0xxxx, s.Coils);
    take(StringGrid_1xxxx, s.Inputs);
    take(StringGrid_4xxxx, s.Registers);
    // The bad addresses of all three grids are listed under a single heading.
    if (!bad.isEmpty())
        unusable << QStringLiteral("Адрес ModBus должен быть целым числом от 0 до %1:\n").arg(MaxSlaveAddress)
                + bad.join(QLatin1Char('\n'));
    if (!unusable.isEmpty()) {
        if (refused)
            *refused = unusable.join(QLatin1Char('\n'));
        return false;
    }
    values = v;
    return true;
}

void Tmodbus_slave::OKBtnClick()
{
    // Here edited serves only as a check; this method does not keep the Values it builds.
    Values v;
    QString refused;
    if (!edited(v, &refused)) {
        kvx::dialogs().messageBox(refused, windowTitle(), kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    accept();
}

// The new row is empty and is added at the end.
void Tmodbus_slave::addRow(QTableWidget* grid) { grid->setRowCount(grid->rowCount() + 1); }

void Tmodbus_slave::deleteRow(QTableWidget* grid)
{
    const int r = grid->currentRow();
    // Without a current row nothing happens.
    if (r < 0 || r >= grid->rowCount())
        return;
    grid->removeRow(r);
    // The grid always keeps one row to type into.
    if (grid->rowCount() == 0)
        grid->setRowCount(1);
}

void Tmodbus_slave::importRows(QTableWidget* grid)
{
    const QString path = kvx::dialogs().openFileName(QStringLiteral("Импорт из CSV-файла"), QString(),
                                                     QStringLiteral("CSV (*.csv);;Все файлы (*.*)"));
    // An empty path ends the import and leaves the grid unchanged.
    if (path.isEmpty())
        return;
    QString text, error;
    // A read failure shows its error text and leaves the grid as it was.
    if (!kvx::readText(path, text, &error)) {
        kvx::dialogs().messageBox(error, windowTitle(), kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    importText(grid, text);
}

void Tmodbus_slave::importText(QTableWidget* grid, const QString& text)
{
    QString t = text;
    // \r\n line ends become \n before splitting, so no field keeps a trailing \r.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QStringList lines = t.split(QLatin1Char('\n'));
    const bool withCommand = grid == StringGrid_1xxxx;
    const int needFields = withCommand ? 3 : 2;
    QList<QStringList> rows;
    QStringList refused;
    // Starts at index 1: the first line is a heading and is never imported.
    for (int i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        // Empty lines and lines that start with ';' or a space are skipped without a message.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char(' ')))
            continue;
        QStringList f = line.split(QLatin1Char(';'));
        // A trailing ';' would leave an empty last field; dropping it lets "12;Pump;" count as two
        // fields.
        if (line.endsWith(QLatin1Char(';')))
            f.removeLast();
        int a = 0;
        // The 1xxxx grid needs three fields (address, command address, variable) and the others
        // two; a line with too few fields, or an address outside 0..MaxSlaveAddress, is refused
        // with its 1-based line number.
        if (f.size() < needFields || f[0].trimmed().isEmpty() || !wholeNumber(f[0].trimmed(), a) || a < 0
            || a > MaxSlaveAddress) {
            refused << QStringLiteral("строка %1: «%2»").arg(i + 1).arg(line);
            continue;
        }
        rows << f;
    }
    // The grid holds what the file gave, nothing of what it held before.
    grid->clearContents();
    // At least one row remains, even when every line was refused.
    grid->setRowCount(qMax(1, int(rows.size())));
    for (int r = 0; r < rows.size(); ++r) {
        setCell(grid, r, 0, rows[r][0].trimmed());
        // Extra fields are ignored; in the 4xxxx grid the type column stays empty, which edited
        // reads as type code 0.
        setCell(grid, r, 1, rows[r][1].trimmed());
        if (withCommand)
            setCell(grid, r, 2, rows[r][2].trimmed());
    }
    // Refused lines are reported after the accepted ones are already in the grid.
    if (!refused.isEmpty())
        kvx::dialogs().messageBox(QStringLiteral("Строки файла не приняты (нужны адрес от 0 до %1 и переменная):\n")
                                          .arg(MaxSlaveAddress)
                                      + refused.join(QLatin1Char('\n')),
                                  windowTitle(), kvx::MsgIcon::Warning, kvx::MbOk);
}
