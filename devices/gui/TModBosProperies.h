#pragma once
// "Параметры связи с внешними устройствами": the CE6850 meters (name, port,
// rate, address, pause before the sign-on) and the list of OPC connections.
// Every change is stored at once into the main window's tables.

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class Runtime;

class TModBosProperies : public QDialog {
    Q_OBJECT
public:
    explicit TModBosProperies(Runtime& rt, QWidget* parent = nullptr);

    // Fills both lists from the tables; the first meter is selected and edited.
    void fillLists();

    // Meter page.
    void Button3Click();   // "Добавить"
    void Button4Click();   // "Удалить"
    void ce6850LBClick();
    // Any of the four fields changed.
    void fieldChanged();
    // OPC page.
    void BitBtn1Click();   // "Добавить"
    void BitBtn2Click();   // "Удалить"
    void Redaktirovat_OPCClick();

    // Number (1-based) of the meter the fields edit; 0 none.
    int editedMeter() const { return m_edited; }
    // Rates the meter line can be set to.
    static const QStringList& rates();

    QTabWidget* ce6850 = nullptr;
    QListWidget* ce6850LB = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QLineEdit* Adress_ce = nullptr;
    QComboBox* Skor_ce = nullptr;
    QComboBox* Port_ce = nullptr;
    QLineEdit* Timeout_ce = nullptr;
    QLabel* RateHint = nullptr;
    QListWidget* OPCServ_List = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* Redaktirovat_OPC = nullptr;

private:
    // Shows meter k (0: the defaults) in the fields without storing anything.
    void showMeter(int k);

    Runtime& m_rt;
    int m_edited = 0;
};

// "Параметры связи с OPC-серверами и внешними устройствами": the dialog with
// both lists filled, shown modally through the program's dialogs.
void ShowExternalDevices(Runtime& rt, QWidget* parent);
