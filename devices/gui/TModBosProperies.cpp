/*
 * Edits the runtime's meter and OPC tables in place through the external-devices dialog. Both
 * tables use slots 1..count in the runtime while the lists use rows from 0, so row r stands for
 * slot r + 1. ce6850LBClick picks the meter being edited and shows it; fieldChanged writes each
 * field edit straight back into that slot, so there is no cancel. Adding and removing keep the
 * list and the count equal, and removal shifts later records down one slot. ShowExternalDevices
 * fills the lists before showing the dialog.
 */
#include "TModBosProperies.h"

#include "OpcForms.h"

#include <Dialogs.h>
#include <Runtime.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// What a new meter starts from.
const Tce6850Pr& meterDefaults()
{
    // Used for each new meter and shown in the fields whenever no meter is selected.
    static const Tce6850Pr d{QString(), QStringLiteral("com1:"), QStringLiteral("9600"), QString(),
                             QStringLiteral("500")};
    return d;
}

} // namespace

// The only rates fieldChanged will store as a meter's speed; the combo box may hold other typed
// text.
const QStringList& TModBosProperies::rates()
{
    static const QStringList r = {QStringLiteral("115200"), QStringLiteral("57600"), QStringLiteral("38400"),
                                  QStringLiteral("19200"),  QStringLiteral("9600"),  QStringLiteral("4800"),
                                  QStringLiteral("2400"),   QStringLiteral("1200"),  QStringLiteral("600"),
                                  QStringLiteral("300")};
    return r;
}

TModBosProperies::TModBosProperies(Runtime& rt, QWidget* parent) : QDialog(parent), m_rt(rt)
{
    setObjectName(QStringLiteral("ModBosProperies"));
    setWindowTitle(QStringLiteral("Параметры связи с внешними устройствами"));
    auto* top = new QVBoxLayout(this);
    ce6850 = new QTabWidget(this);
    ce6850->setObjectName(QStringLiteral("ce6850"));
    top->addWidget(ce6850);

    // Meters.
    auto* meters = new QWidget(ce6850);
    auto* mRow = new QHBoxLayout(meters);
    auto* mLeft = new QVBoxLayout;
    ce6850LB = new QListWidget(meters);
    ce6850LB->setObjectName(QStringLiteral("ce6850LB"));
    mLeft->addWidget(ce6850LB);
    auto* mButtons = new QHBoxLayout;
    Button3 = new QPushButton(QStringLiteral("Добавить"), meters);
    Button4 = new QPushButton(QStringLiteral("Удалить"), meters);
    mButtons->addWidget(Button3);
    mButtons->addWidget(Button4);
    mLeft->addLayout(mButtons);
    mRow->addLayout(mLeft, 1);
    auto* fields = new QFormLayout;
    fields->setRowWrapPolicy(QFormLayout::WrapAllRows);
    Adress_ce = new QLineEdit(meters);
    Adress_ce->setObjectName(QStringLiteral("Adress_ce"));
    fields->addRow(QStringLiteral("Адрес устройства (заводской номер счетчика)"), Adress_ce);
    Skor_ce = new QComboBox(meters);
    Skor_ce->setObjectName(QStringLiteral("Skor_ce"));
    Skor_ce->setEditable(true);
    Skor_ce->addItems({QStringLiteral("115200"), QStringLiteral("57600"), QStringLiteral("38400"),
                       QStringLiteral("19200"), QStringLiteral("9600"), QStringLiteral("4800"), QStringLiteral("2400"),
                       QStringLiteral("1200"), QStringLiteral("300")});
    Skor_ce->setCurrentText(QStringLiteral("9600"));
    fields->addRow(QStringLiteral("Скорость опроса"), Skor_ce);
    RateHint = new QLabel(meters);
    RateHint->setObjectName(QStringLiteral("RateHint"));
    RateHint->setStyleSheet(QStringLiteral("color: #c00000"));
    RateHint->setWordWrap(true);
    RateHint->hide();
    fields->addRow(RateHint);
    Port_ce = new QComboBox(meters);
    Port_ce->setObjectName(QStringLiteral("Port_ce"));
    Port_ce->setEditable(true);
    Port_ce->addItems({QStringLiteral("com1:"), QStringLiteral("com2:")});
    Port_ce->setCurrentText(QStringLiteral("com1:"));
    fields->addRow(QStringLiteral("Порт"), Port_ce);
    Timeout_ce = new QLineEdit(QStringLiteral("500"), meters);
    Timeout_ce->setObjectName(QStringLiteral("Timeout_ce"));
    fields->addRow(QStringLiteral("Таймаут"), Timeout_ce);
    mRow->addLayout(fields, 1);
    ce6850->addTab(meters, QStringLiteral("ЦЭ6850"));

    // OPC connections.
    auto* opc = new QWidget(ce6850);
    auto* oRow = new QHBoxLayout(opc);
    OPCServ_List = new QListWidget(opc);
    OPCServ_List->setObjectName(QStringLiteral("OPCServ_List"));
    oRow->addWidget(OPCServ_List, 1);
    auto* oButtons = new QVBoxLayout;
    BitBtn1 = new QPushButton(QStringLiteral("Добавить"), opc);
    BitBtn2 = new QPushButton(QStringLiteral("Удалить"), opc);
    Redaktirovat_OPC = new QPushButton(QStringLiteral("Редактировать"), opc);
    oButtons->addWidget(BitBtn1);
    oButtons->addWidget(BitBtn2);
    oButtons->addWidget(Redaktirovat_OPC);
    oButtons->addStretch();
    oRow->addLayout(oButtons);
    ce6850->addTab(opc, QStringLiteral("OPC"));

    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    top->addWidget(close);
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(Button3, &QPushButton::clicked, this, &TModBosProperies::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TModBosProperies::Button4Click);
    connect(ce6850LB, &QListWidget::itemClicked, this, &TModBosProperies::ce6850LBClick);
    connect(ce6850LB, &QListWidget::currentRowChanged, this, &TModBosProperies::ce6850LBClick);
    connect(Adress_ce, &QLineEdit::textChanged, this, &TModBosProperies::fieldChanged);
    connect(Skor_ce, &QComboBox::currentTextChanged, this, &TModBosProperies::fieldChanged);
    connect(Port_ce, &QComboBox::currentTextChanged, this, &TModBosProperies::fieldChanged);
    connect(Timeout_ce, &QLineEdit::textChanged, this, &TModBosProperies::fieldChanged);
    connect(BitBtn1, &QPushButton::clicked, this, &TModBosProperies::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TModBosProperies::BitBtn2Click);
    connect(Redaktirovat_OPC, &QPushButton::clicked, this, &TModBosProperies::Redaktirovat_OPCClick);
    connect(OPCServ_List, &QListWidget::itemDoubleClicked, this, &TModBosProperies::Redaktirovat_OPCClick);
    resize(560, 320);
}

void TModBosProperies::fillLists()
{
    {
        // Signals are held while the list is rebuilt, so selection changes do not run
        // ce6850LBClick on a half-filled list; it runs once after the block.
        const QSignalBlocker quiet(ce6850LB);
        ce6850LB->clear();
        // The count is capped at MeterSlots, so the list never reaches past the runtime table.
        for (int k = 1; k <= m_rt.MeterCount && k <= MeterSlots; ++k)
            ce6850LB->addItem(m_rt.Meters[size_t(k)].Name);
        ce6850LB->setCurrentRow(ce6850LB->count() > 0 ? 0 : -1);
    }
    ce6850LBClick();
    OPCServ_List->clear();
    for (int k = 1; k <= m_rt.OpcServerCount && k <= OpcServerSlots; ++k)
        OPCServ_List->addItem(m_rt.OpcServers[size_t(k)].ObjectName);
    if (OPCServ_List->count() > 0)
        OPCServ_List->setCurrentRow(0);
}

void TModBosProperies::showMeter(int k)
{
    const Tce6850Pr& m = k >= 1 && k <= MeterSlots ? m_rt.Meters[size_t(k)] : meterDefaults();
    // The blockers stop fieldChanged from running while the fields load. Otherwise it would write
    // them back and, for a rate outside rates(), show the hint.
    const QSignalBlocker a(Adress_ce), b(Skor_ce), c(Port_ce), d(Timeout_ce);
    Port_ce->setCurrentText(m.Port);
    Adress_ce->setText(m.Address);
    Skor_ce->setCurrentText(m.Speed);
    Timeout_ce->setText(m.Timeout);
    RateHint->hide();
}

void TModBosProperies::ce6850LBClick()
{
    const int row = ce6850LB->currentRow();
    // m_edited is the slot of the selected meter, or 0 when no row holds a meter; with 0 the
    // fields show the defaults and edits are ignored.
    m_edited = row >= 0 && row < m_rt.MeterCount ? row + 1 : 0;
    showMeter(m_edited);
}

void TModBosProperies::fieldChanged()
{
    if (m_edited < 1 || m_edited > m_rt.MeterCount)
        return;
    Tce6850Pr& m = m_rt.Meters[size_t(m_edited)];
    m.Port = Port_ce->currentText();
    m.Address = Adress_ce->text();
    m.Timeout = Timeout_ce->text();
    // A rate the line cannot run at is not stored.
    const QString rate = Skor_ce->currentText().trimmed();
    // For example, typing 9601 keeps the old speed in the record and shows it in the red hint;
    // choosing 9600 again stores it and hides the hint.
    if (rates().contains(rate)) {
        m.Speed = rate;
        RateHint->hide();
    } else {
        RateHint->setText(QStringLiteral("«%1» — не скорость порта; сохранена прежняя: %2").arg(rate, m.Speed));
        RateHint->show();
    }
}

void TModBosProperies::Button3Click()
{
    // At MeterSlots meters a warning is shown and nothing is added.
    if (m_rt.MeterCount >= MeterSlots) {
        kvx::dialogs().messageBox(QStringLiteral("Можно задать не более %1 счетчиков").arg(MeterSlots), windowTitle(),
                                  kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    // The suggested name uses the next list number, e.g. ЦЭ68503 with two meters already listed;
    // cancelling or clearing the name adds nothing.
    QString name = QStringLiteral("ЦЭ6850%1").arg(ce6850LB->count() + 1);
    if (!kvx::dialogs().inputQuery(QStringLiteral("Введите имя нового счетчика ЦЭ6850"), QStringLiteral("Имя"), name)
        || name.isEmpty())
        return;
    ce6850LB->addItem(name);
    m_rt.MeterCount = ce6850LB->count();
    Tce6850Pr m = meterDefaults();
    m.Name = name;
    // The record is written before the new row is selected. Selecting it runs ce6850LBClick, which
    // then shows this record rather than a stale one.
    m_rt.Meters[size_t(m_rt.MeterCount)] = m;
    ce6850LB->setCurrentRow(ce6850LB->count() - 1);
}

void TModBosProperies::Button4Click()
{
    const int row = ce6850LB->currentRow();
    if (row < 0 || row >= m_rt.MeterCount)
        return;
    // Row r is slot r + 1; each later record moves down one slot and the last slot is emptied.
    // With three meters and row 0 removed, slot 1 takes slot 2, slot 2 takes slot 3, and slot 3 is
    // cleared.
    for (int k = row + 1; k < m_rt.MeterCount; ++k)
        m_rt.Meters[size_t(k)] = m_rt.Meters[size_t(k + 1)];
    m_rt.Meters[size_t(m_rt.MeterCount)] = Tce6850Pr{};
    {
        const QSignalBlocker quiet(ce6850LB);
        delete ce6850LB->takeItem(row);
        m_rt.MeterCount = ce6850LB->count();
        // The row below takes the selection, or the new last row when the last one was removed;
        // removing the only meter leaves -1, so the fields show the defaults.
        ce6850LB->setCurrentRow(qMin(row, ce6850LB->count() - 1));
    }
    // The fields now edit the meter shown selected, never a moved record.
    ce6850LBClick();
}

void TModBosProperies::BitBtn1Click()
{
    if (m_rt.OpcServerCount >= OpcServerSlots) {
        kvx::dialogs().messageBox(QStringLiteral("Можно задать не более %1 объектов OPC").arg(OpcServerSlots),
                                  windowTitle(), kvx::MsgIcon::Warning, kvx::MbOk);
        return;
    }
    // As for meters, the next list number is suggested, and a cancelled or empty name adds
    // nothing; the new record holds only its object name.
    QString name = QStringLiteral("OPC%1").arg(OPCServ_List->count() + 1);
    if (!kvx::dialogs().inputQuery(QStringLiteral("Введите имя нового объекта OPC"), QStringLiteral("Имя"), name)
        || name.isEmpty())
        return;
    OPCServ_List->addItem(name);
    m_rt.OpcServerCount = OPCServ_List->count();
    OPCservertype s;
    s.ObjectName = name;
    m_rt.OpcServers[size_t(m_rt.OpcServerCount)] = s;
    OPCServ_List->setCurrentRow(OPCServ_List->count() - 1);
}

void TModBosProperies::BitBtn2Click()
{
    const int row = OPCServ_List->currentRow();
    if (row < 0 || row >= m_rt.OpcServerCount)
        return;
    // Same shift as for meters, but no selection handling follows.
    for (int k = row + 1; k < m_rt.OpcServerCount; ++k)
        m_rt.OpcServers[size_t(k)] = m_rt.OpcServers[size_t(k + 1)];
    m_rt.OpcServers[size_t(m_rt.OpcServerCount)] = OPCservertype{};
    delete OPCServ_List->takeItem(row);
    m_rt.OpcServerCount = OPCServ_List->count();
}

void TModBosProperies::Redaktirovat_OPCClick()
{
    const int row = OPCServ_List->currentRow();
    if (row < 0 || row >= m_rt.OpcServerCount)
        return;
    // The slot changes only when the dialog is accepted with a valid rate. The list text is not
    // touched, since the dialog does not edit the object name.
    EditOpcConnection(m_rt.OpcServers[size_t(row + 1)], this);
}

void ShowExternalDevices(Runtime& rt, QWidget* parent)
{
    TModBosProperies dlg(rt, parent);
    // The lists are filled from the runtime before the dialog is shown; the dialog has only a
    // Close button.
    dlg.fillLists();
    kvx::dialogs().execDialog(dlg);
}
