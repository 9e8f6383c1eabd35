/*
 * Edits one Modbus device record and the shared exchange settings in a dialog that works on
 * copies. loadSharedSettings and loadDevice must run before the dialog is shown. loadDevice copies
 * the record into m_loaded and its register groups into m_groups, a 1-based array whose slot 0
 * stays unused. While the dialog runs, the group list, the group fields and the radio buttons
 * write straight into m_groups, and m_filling keeps updates made by the code itself from being
 * written back. After OK, editedDevice and the edited* getters give the results, which
 * EditModbusDevice and AddModbusDeviceByDialog store in the global device, phone and setting
 * variables.
 */
#include "TParamPC6806.h"

#include "DialogFields.h"
#include "platform/Dialogs.h"
#include "platform/Formats.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

using kvx::modbusgui::portCombo;
using kvx::modbusgui::spin;

TParamPC6806::TParamPC6806(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ParamPC6806"));
    setWindowTitle(QStringLiteral("Параметры устройства"));

    NamePC = new QLineEdit;
    Commport_ = portCombo();
    Skorost = new QComboBox;
    // Editable so that a rate missing from the list can be typed; editedDevice parses the text and
    // falls back to 9600.
    Skorost->setEditable(true);
    Skorost->addItems({QStringLiteral("115200"), QStringLiteral("57600"), QStringLiteral("38400"),
                       QStringLiteral("19200"), QStringLiteral("9600"), QStringLiteral("4800"),
                       QStringLiteral("2400"), QStringLiteral("1200"), QStringLiteral("300")});
    // Holds the shared time-out, which loadSharedSettings receives as timeoutMs, within 0 to
    // 600000.
    MBtimout = spin(0, 600000, 0);
    CB_RTU_TCP = new QComboBox;
    CB_RTU_TCP->addItems({QStringLiteral("ModBus-RTU"), QStringLiteral("ModBus-TCP")});
    E_IP = new QLineEdit;
    // 502, the standard Modbus TCP port, is shown until a record is loaded.
    SP_PORT_Tcp = spin(0, 66000, 502);
    // The fields take what a project may hold; what cannot go on the wire
    // is refused on OK.
    SpinEdit1 = spin(1, 9999, 1);
    povtornZapros = spin(0, 9999, 0);
    ComboBox3 = new QComboBox;
    ComboBox3->addItems({QStringLiteral("E"), QStringLiteral("O"), QStringLiteral("N"), QStringLiteral("M"),
                         QStringLiteral("S")});
    // The letters are stored as the record's parity text; N is preselected.
    ComboBox3->setCurrentText(QStringLiteral("N"));
    ComboBox4 = new QComboBox;
    ComboBox4->addItems({QStringLiteral("8"), QStringLiteral("7")});
    ComboBox5 = new QComboBox;
    ComboBox5->addItems({QStringLiteral("1"), QStringLiteral("2")});
    Nomer_telef = new QLineEdit;
    ListBox_MB_GROUPS = new QListWidget;
    Button5 = new QPushButton(QStringLiteral("Добавить группу регистров"));
    Button6 = new QPushButton(QStringLiteral("Редактировать "));
    Button7 = new QPushButton(QStringLiteral("Удалить"));
    Reg55FALSE = spin(0, 66000, 0);
    Reg55TRUE = spin(0, 66000, 1);
    // SpinEdit104 and SpinEdit105 show and edit the start and length of the selected group, and
    // their current values also seed a newly added group.
    SpinEdit104 = spin(1, 9999999, 1);
    SpinEdit105 = spin(0, 255, 120);
    // The index in this list is the group's dataType code, 0 to 5; ListBox_MB_GROUPSClick and
    // setRegisterType only apply codes in that range.
    CB_Type_4xxx = new QComboBox;
    CB_Type_4xxx->addItems({QStringLiteral("UINT16"), QStringLiteral("INT16"), QStringLiteral("UINT32"),
                            QStringLiteral("INT32"), QStringLiteral("16O"), QStringLiteral("FLOAT32")});
    LabelDataType = new QLabel(QStringLiteral("Формат данных"));
    Label8 = new QLabel(QStringLiteral("Внимание! Номер_регистра = физический_адрес + 1"));
    Label8->setStyleSheet(QStringLiteral("font-weight: bold; color: maroon;"));
    RadioGroup3 = new QGroupBox(QStringLiteral("Тип регистров"));
    Type_0xxxx = new QRadioButton(QStringLiteral("0xxxx. Регистры флагов (Coil Status)"));
    Type_1xxxx = new QRadioButton(QStringLiteral("1xxxx. Регистры дискретных входов (Discrete Inputs)"));
    Type_3xxxx = new QRadioButton(QStringLiteral("3xxxx. Регистры ввода (Input Registers)"));
    Type_4xxxx = new QRadioButton(QStringLiteral("4xxxx. Регистры хранения (Holding Registers)"));
    Type_5xxxx = new QRadioButton(QStringLiteral("5xxxx. Регистры хранения (имеют тип boolean  false=0, true=остальное)"));
    CB_Save_Obmen_v_File = new QCheckBox(QStringLiteral("Сохранять обмен в файл (Только для тестирования!)"));
    Button1 = new QPushButton(QStringLiteral("OK"));
    CancelBtn = new QPushButton(QStringLiteral("Отмена"));
    // Enter in a field then clicks OK, which goes through the overridden accept and its checks.
    Button1->setDefault(true);

    // ---- layout ----
    auto* conn = new QFormLayout;
    conn->addRow(QStringLiteral("Название "), NamePC);
    conn->addRow(QStringLiteral("Тип протокола"), CB_RTU_TCP);
    conn->addRow(QStringLiteral("Порт"), Commport_);
    conn->addRow(QStringLiteral("Скорость"), Skorost);
    conn->addRow(QStringLiteral("Контроль четности\nO - нечет, N - нет, E - чет"), ComboBox3);
    conn->addRow(QStringLiteral("Количество бит"), ComboBox4);
    conn->addRow(QStringLiteral("Количество стоповых бит"), ComboBox5);
    conn->addRow(QStringLiteral("Адрес устройства    "), SpinEdit1);
    conn->addRow(QStringLiteral("Номер телефона"), Nomer_telef);
    auto* tcpBox = new QGroupBox(QStringLiteral("Для ModBus-TCP"));
    auto* tcpForm = new QFormLayout(tcpBox);
    tcpForm->addRow(QStringLiteral("IP-адрес"), E_IP);
    tcpForm->addRow(QStringLiteral("Порт"), SP_PORT_Tcp);
    auto* common = new QFormLayout;
    common->addRow(QStringLiteral("Таймаут"), MBtimout);
    common->addRow(QStringLiteral("Количество повторных запросов \nпри неответе устройства (для всех устройств)"),
                   povtornZapros);
    common->addRow(QStringLiteral("Значаение для рег. 5хххх FALSE"), Reg55FALSE);
    common->addRow(QStringLiteral("Значаение для рег. 5хххх TRUE"), Reg55TRUE);
    auto* left = new QVBoxLayout;
    left->addLayout(conn);
    left->addWidget(tcpBox);
    left->addLayout(common);
    left->addWidget(CB_Save_Obmen_v_File);
    left->addStretch();

    // The layout makes all five buttons children of RadioGroup3, so checking one unchecks the
    // others.
    auto* radios = new QVBoxLayout(RadioGroup3);
    for (QRadioButton* r : {Type_0xxxx, Type_1xxxx, Type_3xxxx, Type_4xxxx, Type_5xxxx})
        radios->addWidget(r);
    auto* groupButtons = new QHBoxLayout;
    groupButtons->addWidget(Button5);
    groupButtons->addWidget(Button6);
    groupButtons->addWidget(Button7);
    auto* groupForm = new QFormLayout;
    groupForm->addRow(QStringLiteral("Начало регистра"), SpinEdit104);
    groupForm->addRow(QStringLiteral("Длина запроса"), SpinEdit105);
    groupForm->addRow(LabelDataType, CB_Type_4xxx);
    auto* right = new QVBoxLayout;
    right->addWidget(ListBox_MB_GROUPS);
    right->addLayout(groupButtons);
    right->addLayout(groupForm);
    right->addWidget(Label8);
    right->addWidget(RadioGroup3);

    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(CancelBtn);
    auto* top = new QVBoxLayout(this);
    top->addLayout(columns);
    top->addLayout(buttons);

    // ---- behaviour ----
    connect(Button1, &QPushButton::clicked, this, &TParamPC6806::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button5, &QPushButton::clicked, this, &TParamPC6806::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TParamPC6806::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &TParamPC6806::Button7Click);
    connect(ListBox_MB_GROUPS, &QListWidget::currentRowChanged, this, [this] { ListBox_MB_GROUPSClick(); });
    // Only these four spin boxes are tracked, because their ranges can clamp a loaded value;
    // editedDevice takes their value only after the user changed it. Example: a record loaded with
    // address 0 shows 1 in SpinEdit1 (minimum 1) but is stored back as 0 unless the field was
    // edited.
    for (QSpinBox* field : {SpinEdit1, Reg55TRUE, Reg55FALSE, SP_PORT_Tcp})
        connect(field, &QSpinBox::valueChanged, this, [this, field] {
            // m_filling is true while loadDevice fills the fields, so its own setValue calls do
            // not count as edits.
            if (!m_filling && !m_touched.contains(field))
                m_touched << field;
        });
    // Writes the start straight into the selected group's copy. m_filling stops this when
    // ListBox_MB_GROUPSClick only shows a group, so a value the spin box range clamped is not
    // written back.
    connect(SpinEdit104, &QSpinBox::valueChanged, this, [this](int v) {
        if (!m_filling && selectedGroup() > 0)
            m_groups[selectedGroup()].start = v;
    });
    connect(SpinEdit105, &QSpinBox::valueChanged, this, [this](int v) {
        if (!m_filling && selectedGroup() > 0)
            m_groups[selectedGroup()].length = v;
    });
    // i is -1 when the combo has no current item; that is never stored.
    connect(CB_Type_4xxx, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!m_filling && selectedGroup() > 0 && i >= 0)
            m_groups[selectedGroup()].dataType = i;
    });
    // There is no code 2; regType holds the number the button's label starts with, e.g. Type_3xxxx
    // gives 3.
    const std::pair<QRadioButton*, int> kinds[] = {{Type_0xxxx, 0}, {Type_1xxxx, 1}, {Type_3xxxx, 3},
                                                   {Type_4xxxx, 4}, {Type_5xxxx, 5}};
    for (const auto& [button, kind] : kinds) {
        // toggled also fires for the button being switched off; only the button switched on sets
        // the type.
        connect(button, &QRadioButton::toggled, this, [this, kind = kind](bool on) {
            if (on && !m_filling)
                setRegisterType(kind);
        });
    }
    // The IP and TCP port box is usable only with ModBus-TCP (index 1); its values stay in the
    // fields either way.
    auto tcpChanged = [this, tcpBox] {
        const bool tcp = CB_RTU_TCP->currentIndex() == 1;
        tcpBox->setEnabled(tcp);
    };
    connect(CB_RTU_TCP, &QComboBox::currentIndexChanged, this, tcpChanged);
    // Run once so the box matches the initial protocol before any record is loaded.
    tcpChanged();
    // No group is selected yet, so the data format row starts hidden.
    showDataTypeFor(-1);
}

void TParamPC6806::loadDevice(const TModBus_dev& dev, const QString& phone, int deviceIndex)
{
    // m_filling stays true while the fields are set, so touch tracking and the group handlers
    // ignore these changes; m_touched is cleared so a reused dialog starts with no edits.
    m_filling = true;
    m_deviceIndex = deviceIndex;
    m_loaded = dev;
    m_touched.clear();
    NamePC->setText(dev.name);
    Commport_->setCurrentText(dev.port);
    Skorost->setCurrentText(QString::number(dev.baudRate));
    ComboBox3->setCurrentText(dev.parity);
    ComboBox4->setCurrentText(QString::number(dev.dataBits));
    ComboBox5->setCurrentText(QString::number(dev.stopBits));
    SpinEdit1->setValue(dev.address);
    Reg55TRUE->setValue(dev.valueTrue);
    Reg55FALSE->setValue(dev.valueFalse);
    CB_RTU_TCP->setCurrentIndex(dev.isTcp() ? 1 : 0);
    SP_PORT_Tcp->setValue(dev.tcpPort);
    E_IP->setText(dev.ipAddress);
    Nomer_telef->setText(phone);
    m_groups = dev.groups;
    // Clamped so that every loop over 1..m_groupCount stays inside m_groups, which has
    // ModbusMaxGroups + 1 slots.
    m_groupCount = qBound(0, dev.groupCount, ModbusMaxGroups);
    // Cleared before refillGroupList, whose final selectGroup call reaches ListBox_MB_GROUPSClick,
    // and that method does nothing while m_filling is set.
    m_filling = false;
    // Shows the first group when there is one; otherwise nothing is selected and the group fields
    // are disabled.
    refillGroupList(m_groupCount > 0 ? 1 : 0);
}

void TParamPC6806::loadSharedSettings(int timeoutMs, int repeatCount, bool trace)
{
    MBtimout->setValue(timeoutMs);
    povtornZapros->setValue(repeatCount);
    CB_Save_Obmen_v_File->setChecked(trace);
}

TModBus_dev TParamPC6806::editedDevice(const TModBus_dev& base) const
{
    // Starting from base keeps the record fields that have no control in this dialog.
    TModBus_dev d = base;
    d.name = NamePC->text().trimmed();
    // Example: an empty or all-blank name with device index 3 becomes "Modbus3".
    if (d.name.isEmpty())
        d.name = QStringLiteral("Modbus") + QString::number(m_deviceIndex);
    d.port = Commport_->currentText().trimmed();
    // Text that is no number gives 9600 through the default, and a zero or negative rate is
    // replaced by 9600 as well.
    d.baudRate = kvx::StrToIntDef(Skorost->currentText().trimmed(), 9600);
    if (d.baudRate <= 0)
        d.baudRate = 9600;
    d.parity = ComboBox3->currentText();
    d.dataBits = ComboBox4->currentText().toInt();
    d.stopBits = quint8(ComboBox5->currentText().toInt());
    // An untouched spin box gives the loaded value, not the value its range clamped it to.
    auto field = [this](const QSpinBox* box, int loaded) { return m_touched.contains(box) ? box->value() : loaded; };
    d.address = field(SpinEdit1, m_loaded.address);
    d.valueTrue = field(Reg55TRUE, m_loaded.valueTrue);
    d.valueFalse = field(Reg55FALSE, m_loaded.valueFalse);
    // Index 1 of CB_RTU_TCP is ModBus-TCP and is stored as protocol 1; RTU is 0.
    d.protocol = CB_RTU_TCP->currentIndex() == 1 ? 1 : 0;
    d.tcpPort = field(SP_PORT_Tcp, m_loaded.tcpPort);
    d.ipAddress = E_IP->text().trimmed();
    d.groups = m_groups;
    d.groupCount = m_groupCount;
    // registerTotal is the sum of the group lengths, where a negative length counts as 0; lengths
    // 10 and 20 give 30.
    int total = 0;
    for (int g = 1; g <= m_groupCount; ++g)
        total += qMax(0, m_groups[g].length);
    d.registerTotal = total;
    return d;
}

QString TParamPC6806::editedPhone() const { return Nomer_telef->text().trimmed(); }
int TParamPC6806::editedTimeout() const { return MBtimout->value(); }
int TParamPC6806::editedRepeatCount() const { return povtornZapros->value(); }
bool TParamPC6806::editedTrace() const { return CB_Save_Obmen_v_File->isChecked(); }

int TParamPC6806::selectedGroup() const
{
    const int row = ListBox_MB_GROUPS->currentRow();
    // List row r shows group r + 1. No current row (-1), or a row past the group count, gives 0.
    return (row >= 0 && row < m_groupCount) ? row + 1 : 0;
}

void TParamPC6806::refillGroupList(int select)
{
    // m_filling is set while the list is rebuilt, because clear and addItem change the current row
    // and would otherwise run ListBox_MB_GROUPSClick on half-built contents.
    m_filling = true;
    ListBox_MB_GROUPS->clear();
    for (int g = 1; g <= m_groupCount; ++g)
        ListBox_MB_GROUPS->addItem(m_groups[g].name);
    m_filling = false;
    // Selecting afterwards shows the chosen group's values in the group fields.
    selectGroup(select);
}

void TParamPC6806::selectGroup(int g)
{
    // A g out of range, 0 included, clears the selection.
    if (g >= 1 && g <= m_groupCount)
        ListBox_MB_GROUPS->setCurrentRow(g - 1);
    else
        ListBox_MB_GROUPS->setCurrentRow(-1);
    // Called directly as well, because setCurrentRow emits no currentRowChanged when the row stays
    // the same.
    ListBox_MB_GROUPSClick();
}

void TParamPC6806::showDataTypeFor(int regType)
{
    // Only 3xxxx and 4xxxx groups carry a data format; for other types, and for -1, the format row
    // is hidden.
    const bool numeric = regType == 3 || regType == 4;
    CB_Type_4xxx->setVisible(numeric);
    LabelDataType->setVisible(numeric);
}

void TParamPC6806::ListBox_MB_GROUPSClick()
{
    // Returns while the list or the fields are being filled, so a group is shown only once the
    // list is complete.
    if (m_filling)
        return;
    const int g = selectedGroup();
    // m_filling is raised while the group is shown, so the spin box, combo and radio handlers do
    // not write the displayed and possibly clamped values back into m_groups.
    m_filling = true;
    if (g > 0) {
        const TREG_MB& grp = m_groups[g];
        SpinEdit104->setValue(grp.start);
        SpinEdit105->setValue(grp.length);
        // A dataType outside the six combo entries leaves the combo at its previous index.
        if (grp.dataType >= 0 && grp.dataType <= 5)
            CB_Type_4xxx->setCurrentIndex(grp.dataType);
        switch (grp.regType) {
        case 0: Type_0xxxx->setChecked(true); break;
        case 1: Type_1xxxx->setChecked(true); break;
        case 3: Type_3xxxx->setChecked(true); break;
        case 4: Type_4xxxx->setChecked(true); break;
        case 5: Type_5xxxx->setChecked(true); break;
        // An unknown regType changes no radio button, so the previous check stays visible.
        default: break;
        }
        showDataTypeFor(grp.regType);
    }
    // With no group selected the group fields are disabled, and the value handlers also ignore
    // them because selectedGroup is 0.
    RadioGroup3->setEnabled(g > 0);
    SpinEdit104->setEnabled(g > 0);
    SpinEdit105->setEnabled(g > 0);
    CB_Type_4xxx->setEnabled(g > 0);
    m_filling = false;
}

void TParamPC6806::setRegisterType(int regType)
{
    const int g = selectedGroup();
    if (g == 0)
        return;
    // Stores the code and shows or hides the format row to match it.
    m_groups[g].regType = regType;
    showDataTypeFor(regType);
    // For 3xxxx or 4xxxx the combo is set to the group's own stored format under m_filling, so
    // setting it does not overwrite dataType.
    if (regType == 3 || regType == 4) {
        m_filling = true;
        if (m_groups[g].dataType >= 0 && m_groups[g].dataType <= 5)
            CB_Type_4xxx->setCurrentIndex(m_groups[g].dataType);
        m_filling = false;
    }
}

void TParamPC6806::Button5Click()
{
    // Refused at ModbusMaxGroups, the highest index m_groups can hold.
    if (m_groupCount >= ModbusMaxGroups) {
        kvx::dialogs().messageBox(QStringLiteral("У устройства не может быть больше %1 групп регистров").arg(ModbusMaxGroups),
                                  windowTitle(), kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    // Suggested name: with two groups the prompt offers "REG3".
    QString name = QStringLiteral("REG") + QString::number(m_groupCount + 1);
    if (!kvx::dialogs().inputQuery(QStringLiteral("Введите имя новой группы регистров"), QString(), name))
        return; // cancelled: nothing is added
    name = name.trimmed();
    // A blank name adds nothing, the same as cancelling.
    if (name.isEmpty())
        return;
    // After the increment the new group takes slot m_groupCount, which is reset first so nothing
    // of a deleted group remains.
    ++m_groupCount;
    TREG_MB& g = m_groups[m_groupCount];
    g = TREG_MB{};
    g.name = name;
    // Start and length come from the current field values; the type starts as 1xxxx and the format
    // as index 0.
    g.start = SpinEdit104->value();
    g.length = SpinEdit105->value();
    g.regType = 1;
    g.dataType = 0;
    // The new group becomes the selected one.
    refillGroupList(m_groupCount);
}

void TParamPC6806::Button6Click()
{
    const int g = selectedGroup();
    if (g == 0)
        return;
    QString name = m_groups[g].name;
    // Uses the same prompt as adding; a cancelled or blank entry keeps the old name.
    if (!kvx::dialogs().inputQuery(QStringLiteral("Введите имя новой группы регистров"), QString(), name))
        return;
    name = name.trimmed();
    if (name.isEmpty())
        return;
    m_groups[g].name = name;
    // Rebuilds the list to show the new name and keeps the same group selected.
    refillGroupList(g);
}

void TParamPC6806::Button7Click()
{
    const int g = selectedGroup();
    if (g == 0)
        return;
    // The last group takes the freed place.
    m_groups[g] = m_groups[m_groupCount];
    // Clears the now unused last slot. When g is the last group it was first copied onto itself,
    // so this clear is what removes it.
    m_groups[m_groupCount] = TREG_MB{};
    --m_groupCount;
    // Example: with three groups, deleting 1 moves group 3 into slot 1 and selects it; deleting 3
    // leaves two groups and selects 2; deleting the only group selects nothing.
    refillGroupList(qMin(g, m_groupCount));
}

void TParamPC6806::accept()
{
    // The checks run in order, and the first that fails shows its message and keeps the dialog
    // open: TCP needs an IP address, RTU needs a port.
    if (CB_RTU_TCP->currentIndex() == 1 && E_IP->text().trimmed().isEmpty()) {
        kvx::dialogs().messageBox(QStringLiteral("Укажите IP-адрес устройства Modbus TCP"), windowTitle(),
                                  kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    if (CB_RTU_TCP->currentIndex() == 0 && Commport_->currentText().trimmed().isEmpty()) {
        kvx::dialogs().messageBox(QStringLiteral("Укажите порт устройства"), windowTitle(), kvx::MsgIcon::Warning,
                                  kvx::MbOk);
        return;
    }
    // Next, the record as OK would store it, built on the loaded one, goes to
    // ModbusDeviceWireProblem; a non-empty text is shown as the refusal.
    const QString wrong = ModbusDeviceWireProblem(editedDevice(m_loaded));
    if (!wrong.isEmpty()) {
        kvx::dialogs().messageBox(wrong, windowTitle(), kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    // Only here does the dialog close with Accepted.
    QDialog::accept();
}

// ---------------------------------------------------------------------------

namespace {
int runDialog(TParamPC6806& d, const std::function<int(TParamPC6806&)>& exec)
{
    // An exec supplied by the caller runs the dialog instead, for example to fill fields and
    // return a result; otherwise the platform dialog service runs it.
    return exec ? exec(d) : kvx::dialogs().execDialog(d);
}
} // namespace

bool EditModbusDevice(int index, QWidget* parent, const std::function<int(TParamPC6806&)>& exec)
{
    // Device indices are 1-based, 1 through ModbusDeviceCount; any other index returns false and
    // opens no dialog.
    if (index < 1 || index > ModbusDeviceCount)
        return false;
    TParamPC6806 dlg(parent);
    // Both loaders run before the dialog is shown, so the fields start from the stored values.
    dlg.loadSharedSettings(MbTimeout, RepeatCount, ModbusTraceExchange);
    dlg.loadDevice(ModbusDevices[index], Nomer_telef[index].number, index);
    // Cancel, or any result other than Accepted, leaves every global unchanged.
    if (runDialog(dlg, exec) != QDialog::Accepted)
        return false;
    // The stored record is the base, so the fields the dialog does not edit are kept.
    ModbusDevices[index] = dlg.editedDevice(ModbusDevices[index]);
    Nomer_telef[index].number = dlg.editedPhone();
    MbTimeout = dlg.editedTimeout();
    RepeatCount = dlg.editedRepeatCount();
    ModbusTraceExchange = dlg.editedTrace();
    return true;
}

bool AddModbusDeviceByDialog(QWidget* parent, const std::function<int(TParamPC6806&)>& exec)
{
    // A full table is refused before any dialog opens.
    if (ModbusDeviceCount >= ModbusMaxDevices) {
        kvx::dialogs().messageBox(QStringLiteral("Нельзя добавить устройство: не более %1 устройств").arg(ModbusMaxDevices),
                                  QStringLiteral("Параметры устройства"), kvx::MsgIcon::Warning, kvx::MbOk);
        return false;
    }
    TParamPC6806 dlg(parent);
    // A default record with parity N. Its index, ModbusDeviceCount + 1, is the slot it would take,
    // and it gives the default name.
    TModBus_dev fresh;
    fresh.parity = QStringLiteral("N");
    dlg.loadSharedSettings(MbTimeout, RepeatCount, ModbusTraceExchange);
    dlg.loadDevice(fresh, QString(), ModbusDeviceCount + 1);
    // The name field starts empty whatever the default record holds, so an unnamed device becomes
    // "Modbus" plus its new index.
    dlg.NamePC->clear();
    if (runDialog(dlg, exec) != QDialog::Accepted)
        return false;
    TNomerTelefona phone;
    phone.number = dlg.editedPhone();
    QString error;
    // AddModbusDevice can still refuse; its error text is shown and nothing is stored, not even
    // the shared settings.
    if (!AddModbusDevice(dlg.editedDevice(fresh), phone, &error)) {
        kvx::dialogs().messageBox(error, QStringLiteral("Параметры устройства"), kvx::MsgIcon::Warning, kvx::MbOk);
        return false;
    }
    // The shared settings are stored only after the device was added.
    MbTimeout = dlg.editedTimeout();
    RepeatCount = dlg.editedRepeatCount();
    ModbusTraceExchange = dlg.editedTrace();
    return true;
}
