#pragma once
// The GSM modem dialog of the Modbus window ("Параметры GSM-модема"): edits a
// copy of one modem record; nothing is stored unless it ends with "OK".

#include "GsmModem.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

class TParGSMmodem : public QDialog {
    Q_OBJECT
public:
    explicit TParGSMmodem(QWidget* parent = nullptr);

    void loadModem(const TGSMmodem& m);
    // The record from the fields, based on `base` (status fields kept).
    TGSMmodem editedModem(const TGSMmodem& base) const;

    QLineEdit* Name_modem = nullptr;
    QComboBox* ComPort_ = nullptr;
    QComboBox* TypeGSMmodem = nullptr;
    QLineEdit* NomerTelefona = nullptr;
    QCheckBox* Disconnect_after_opros = nullptr;
    QSpinBox* count_povtor_nabor = nullptr;
    QSpinBox* Interval_megdu_popitkami = nullptr;
    QSpinBox* Interval_megdu_sborom_dannih = nullptr;
    QLineEdit* Stroka_inicializacii = nullptr;
    QSpinBox* Timeout_Wait_otvet_from_GSMmodem = nullptr;
    QCheckBox* Zvonit_nesk_GSM = nullptr;
    QSpinBox* NomerPortaMerc228 = nullptr;
    QComboBox* Skorost_Porta_merc228 = nullptr;
    QCheckBox* Type_obmen = nullptr;
    QSpinBox* Timeout_propuska_packeta_merc228 = nullptr;
    QSpinBox* Pauza_zavershenija_packeta_merc228 = nullptr;
};

using GsmDialogExec = std::function<int(TParGSMmodem&)>;
// A new modem through the dialog (refused with a message when the table is full).
bool AddGsmModem(QWidget* parent, const GsmDialogExec& exec = {});
bool EditGsmModem(int a, QWidget* parent, const GsmDialogExec& exec = {});
// Asks "Вы действительно хотите удалить GSM-модем <name>?"; on Yes the last
// modem takes its place.
bool DeleteGsmModem(int a, QWidget* parent);
