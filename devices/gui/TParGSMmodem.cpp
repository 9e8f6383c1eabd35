/*
 * Edits one GSM modem record in a dialog, and through that dialog adds, edits or deletes modems in
 * the 1-based GSMmodems table. loadModem copies a record into the fields, and editedModem copies
 * them back onto a copy of a base record, so fields the dialog does not show keep their values.
 * Each free function builds a fresh dialog, runs it through run(), and changes the table only when
 * the dialog is accepted. Adding and deleting go through AddGsmModemRecord and
 * DeleteGsmModemRecord, while editing writes GSMmodems directly.
 */
#include "TParGSMmodem.h"

#include "DialogFields.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using kvx::modbusgui::portCombo;
using kvx::modbusgui::spin;

TParGSMmodem::TParGSMmodem(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ParGSMmodem"));
    setWindowTitle(QStringLiteral("Параметры GSM-модема"));
    Name_modem = new QLineEdit;
    ComPort_ = portCombo();
    TypeGSMmodem = new QComboBox;
    // The index of this choice is stored as the modem type: 0 for the first entry, 1 for the
    // other.
    TypeGSMmodem->addItems({QStringLiteral("GSM-шлюз Меркурий 228"), QStringLiteral("Другой GSM-модем")});
    NomerTelefona = new QLineEdit;
    Disconnect_after_opros = new QCheckBox(QStringLiteral("После опроса разъединяться"));
    count_povtor_nabor = spin(0, 1000, 0);
    Interval_megdu_popitkami = spin(0, 86400, 0);
    Interval_megdu_sborom_dannih = spin(0, 100000, 0);
    Stroka_inicializacii = new QLineEdit(QStringLiteral("71,0,1"));
    Timeout_Wait_otvet_from_GSMmodem = spin(100, 630000, 400);
    Zvonit_nesk_GSM = new QCheckBox(QStringLiteral("Звонить на несколько модемов по"));
    NomerPortaMerc228 = spin(1, 2, 1);
    Skorost_Porta_merc228 = new QComboBox;
    // The speed is stored as the index into this list, not as a rate. Index 0 is the reserved
    // entry, so index 6 is 9600 and index 11 is 115200.
    Skorost_Porta_merc228->addItems({QStringLiteral("зарезервировано"), QStringLiteral("300"), QStringLiteral("600"),
                                     QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"),
                                     QStringLiteral("9600"), QStringLiteral("14400"), QStringLiteral("28800"),
                                     QStringLiteral("38400"), QStringLiteral("57600"), QStringLiteral("115200")});
    // New modems default to index 6, the 9600 entry.
    Skorost_Porta_merc228->setCurrentIndex(6);
    Type_obmen = new QCheckBox(QStringLiteral("Тип обмена"));
    Timeout_propuska_packeta_merc228 = spin(0, 15000, 600);
    Pauza_zavershenija_packeta_merc228 = spin(1, 255, 4);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Название GSM-модема"), Name_modem);
    form->addRow(QStringLiteral("Привязать к COM-порту"), ComPort_);
    form->addRow(QStringLiteral("Тип"), TypeGSMmodem);
    form->addRow(QStringLiteral("Номер телефона"), NomerTelefona);
    form->addRow(QString(), Disconnect_after_opros);
    form->addRow(QStringLiteral("Число попыток набора номера телефона"), count_povtor_nabor);
    form->addRow(QStringLiteral("Интервал между попытками набора, сек"), Interval_megdu_popitkami);
    form->addRow(QStringLiteral("Интервал между сбором данных. мин"), Interval_megdu_sborom_dannih);
    form->addRow(QStringLiteral("Строка иниализации"), Stroka_inicializacii);
    form->addRow(QStringLiteral("Таймаут ожидания ответа от GSM-модема на СОМ-порту"), Timeout_Wait_otvet_from_GSMmodem);
    form->addRow(QString(), Zvonit_nesk_GSM);
    auto* gw = new QGroupBox(QStringLiteral("Настройки GSM-шлюза Меркурий-228"));
    auto* gwForm = new QFormLayout(gw);
    gwForm->addRow(QStringLiteral("Порт шлюза"), NomerPortaMerc228);
    gwForm->addRow(QStringLiteral("Скорость порта"), Skorost_Porta_merc228);
    gwForm->addRow(QString(), Type_obmen);
    gwForm->addRow(QStringLiteral("таймаут пропуска пакета, мс"), Timeout_propuska_packeta_merc228);
    gwForm->addRow(QStringLiteral("пауза завершения пакета (по умолчанию 4)"), Pauza_zavershenija_packeta_merc228);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    // Callers read the fields after the dialog closes, through editedModem.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(gw);
    top->addWidget(buttons);
}

void TParGSMmodem::loadModem(const TGSMmodem& m)
{
    Name_modem->setText(m.name);
    ComPort_->setCurrentText(m.port);
    // Stored values out of range are clamped to the entries that exist: a type of 5 shows the
    // second entry, and a speed index of 15 shows 115200.
    TypeGSMmodem->setCurrentIndex(qBound(0, m.type, 1));
    NomerTelefona->setText(m.phone);
    Disconnect_after_opros->setChecked(m.hangUpAfterPoll);
    // QSpinBox clamps a stored value outside a field's range, so editedModem returns it changed.
    count_povtor_nabor->setValue(m.dialAttempts);
    Interval_megdu_popitkami->setValue(m.attemptPause);
    Interval_megdu_sborom_dannih->setValue(m.pollInterval);
    Stroka_inicializacii->setText(m.initString);
    Timeout_Wait_otvet_from_GSMmodem->setValue(m.answerTimeout);
    Zvonit_nesk_GSM->setChecked(m.callSeveralNumbers);
    NomerPortaMerc228->setValue(m.gatewayPort);
    Skorost_Porta_merc228->setCurrentIndex(qBound(0, m.gatewaySpeed, 11));
    Type_obmen->setChecked(m.exchangeType);
    Timeout_propuska_packeta_merc228->setValue(m.packetSkipTimeout);
    Pauza_zavershenija_packeta_merc228->setValue(m.endOfPacketPause);
}

TGSMmodem TParGSMmodem::editedModem(const TGSMmodem& base) const
{
    TGSMmodem m = base;
    // Texts are trimmed. An empty name stays empty here; EditGsmModem replaces it.
    m.name = Name_modem->text().trimmed();
    m.port = ComPort_->currentText().trimmed();
    m.type = TypeGSMmodem->currentIndex();
    m.phone = NomerTelefona->text().trimmed();
    m.hangUpAfterPoll = Disconnect_after_opros->isChecked();
    m.dialAttempts = count_povtor_nabor->value();
    m.attemptPause = Interval_megdu_popitkami->value();
    m.pollInterval = Interval_megdu_sborom_dannih->value();
    m.initString = Stroka_inicializacii->text().trimmed();
    m.answerTimeout = Timeout_Wait_otvet_from_GSMmodem->value();
    m.callSeveralNumbers = Zvonit_nesk_GSM->isChecked();
    m.gatewayPort = NomerPortaMerc228->value();
    m.gatewaySpeed = Skorost_Porta_merc228->currentIndex();
    m.exchangeType = Type_obmen->isChecked();
    m.packetSkipTimeout = Timeout_propuska_packeta_merc228->value();
    m.endOfPacketPause = Pauza_zavershenija_packeta_merc228->value();
    return m;
}

namespace {
// When given, an exec function replaces the modal exec(), and its return value is compared with
// QDialog::Accepted.
int run(TParGSMmodem& d, const GsmDialogExec& exec) { return exec ? exec(d) : d.exec(); }
}

bool AddGsmModem(QWidget* parent, const GsmDialogExec& exec)
{
    // The limit is checked before the dialog opens, so a full table never shows it.
    if (GsmModemCount >= GsmMaxModems) {
        kvx::dialogs().messageBox(QStringLiteral("Нельзя добавить GSM-модем: не более %1 модемов").arg(GsmMaxModems),
                                  QStringLiteral("Параметры GSM-модема"), kvx::MsgIcon::Warning, kvx::MbOk);
        return false;
    }
    TParGSMmodem dlg(parent);
    dlg.loadModem(TGSMmodem{});
    if (run(dlg, exec) != QDialog::Accepted)
        return false;
    QString error;
    // The record starts from defaults. If AddGsmModemRecord refuses it, its error text is shown
    // and nothing is added.
    if (!AddGsmModemRecord(dlg.editedModem(TGSMmodem{}), &error)) {
        kvx::dialogs().messageBox(error, QStringLiteral("Параметры GSM-модема"), kvx::MsgIcon::Warning, kvx::MbOk);
        return false;
    }
    return true;
}

bool EditGsmModem(int a, QWidget* parent, const GsmDialogExec& exec)
{
    // a is 1-based; an out-of-range number returns false without opening the dialog.
    if (a < 1 || a > GsmModemCount)
        return false;
    TParGSMmodem dlg(parent);
    dlg.loadModem(GSMmodems[a]);
    if (run(dlg, exec) != QDialog::Accepted)
        return false;
    // The edited record is built on the stored one. An empty name becomes "GSMmodem" plus the
    // number, so modem 3 becomes "GSMmodem3".
    GSMmodems[a] = dlg.editedModem(GSMmodems[a]);
    if (GSMmodems[a].name.isEmpty())
        GSMmodems[a].name = QStringLiteral("GSMmodem") + QString::number(a);
    return true;
}

// The parent is not used. The question names the modem, only Yes deletes, and the result is
// whatever DeleteGsmModemRecord returns.
bool DeleteGsmModem(int a, QWidget*)
{
    if (a < 1 || a > GsmModemCount)
        return false;
    const int answer = kvx::dialogs().messageBox(
        QStringLiteral("Вы действительно хотите удалить GSM-модем ") + GSMmodems[a].name + QStringLiteral("?"),
        QStringLiteral("Параметры GSM-модема"), kvx::MsgIcon::Warning, kvx::MbYes | kvx::MbNo | kvx::MbCancel);
    if (answer != kvx::MbYes)
        return false;
    return DeleteGsmModemRecord(a);
}
