#pragma once
// The device dialog of the Modbus window: connection settings of one device,
// its register groups, the values written to 5xxxx registers, and the three
// settings shared by all devices (response time-out, repeat count, exchange
// trace). It edits a copy: nothing reaches the device table or the shared
// settings unless the dialog ends with "OK".

#include "ModbusMasterTables.h"

#include <QDialog>
#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;

class TParamPC6806 : public QDialog {
    Q_OBJECT
public:
    explicit TParamPC6806(QWidget* parent = nullptr);

    // Fills the fields from `dev` (a new device: a default record with no
    // groups) and the shared settings; `deviceIndex` is the table index the
    // record will take.
    void loadDevice(const TModBus_dev& dev, const QString& phone, int deviceIndex);
    void loadSharedSettings(int timeoutMs, int repeatCount, bool trace);

    // The record as the fields and the edited groups give it, based on `base`
    // (fields the dialog does not show are kept). An empty name becomes
    // "Modbus" + the device index; a baud rate that is no number 9600.
    TModBus_dev editedDevice(const TModBus_dev& base) const;
    QString editedPhone() const;
    int editedTimeout() const;
    int editedRepeatCount() const;
    bool editedTrace() const;

    int deviceIndex() const { return m_deviceIndex; }
    int groupCount() const { return m_groupCount; }
    const TREG_MB& group(int g) const { return m_groups[g]; }
    int selectedGroup() const; // 1-based, 0 none

    // Group editing (on the dialog's copy).
    void Button5Click();                 // add a group
    void Button6Click();                 // rename the selected group
    void Button7Click();                 // delete the selected group
    void ListBox_MB_GROUPSClick();       // show the selected group
    void selectGroup(int g);             // 1-based
    void setRegisterType(int regType);   // the radio buttons

    // The controls, by the names the window's users know them by.
    QLineEdit* NamePC = nullptr;
    QComboBox* Commport_ = nullptr;
    QComboBox* Skorost = nullptr;
    QSpinBox* MBtimout = nullptr;
    QComboBox* CB_RTU_TCP = nullptr;
    QLineEdit* E_IP = nullptr;
    QSpinBox* SP_PORT_Tcp = nullptr;
    QSpinBox* SpinEdit1 = nullptr;
    QSpinBox* povtornZapros = nullptr;
    QComboBox* ComboBox3 = nullptr;
    QComboBox* ComboBox4 = nullptr;
    QComboBox* ComboBox5 = nullptr;
    QLineEdit* Nomer_telef = nullptr;
    QListWidget* ListBox_MB_GROUPS = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button7 = nullptr;
    QSpinBox* Reg55FALSE = nullptr;
    QSpinBox* Reg55TRUE = nullptr;
    QSpinBox* SpinEdit104 = nullptr;
    QSpinBox* SpinEdit105 = nullptr;
    QComboBox* CB_Type_4xxx = nullptr;
    QLabel* LabelDataType = nullptr;
    QLabel* Label8 = nullptr;
    QGroupBox* RadioGroup3 = nullptr;
    QRadioButton* Type_0xxxx = nullptr;
    QRadioButton* Type_1xxxx = nullptr;
    QRadioButton* Type_4xxxx = nullptr;
    QRadioButton* Type_3xxxx = nullptr;
    QRadioButton* Type_5xxxx = nullptr;
    QCheckBox* CB_Save_Obmen_v_File = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* CancelBtn = nullptr;

public slots:
    void accept() override;

private:
    void refillGroupList(int select);
    void showDataTypeFor(int regType);

    std::array<TREG_MB, ModbusMaxGroups + 1> m_groups{};
    int m_groupCount = 0;
    int m_deviceIndex = 0;
    bool m_filling = false;
    // The record as loaded: what the engineer leaves untouched is stored back
    // as it was, never as a spin box clamped it.
    TModBus_dev m_loaded;
    QList<const QObject*> m_touched;
};

// Opens the dialog for device `index` of the table; on "OK" stores the record,
// its phone number and the shared settings back. `exec` runs the dialog
// (tests fill the fields there); returns true on "OK".
bool EditModbusDevice(int index, QWidget* parent, const std::function<int(TParamPC6806&)>& exec = {});
// A new device through the dialog; on "OK" appends it (refused with a message
// when the table is full). Returns true when a device was added.
bool AddModbusDeviceByDialog(QWidget* parent, const std::function<int(TParamPC6806&)>& exec = {});
