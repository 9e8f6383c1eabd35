#pragma once
// The settings dialog of the Modbus slave and of the IEC 60870-5-104
// station: slave address, serial port, TCP port, IEC 104 options and the
// three mapping tables (coils 0xxxx, discrete inputs 1xxxx, holding registers
// 4xxxx). The dialog edits the grids; nothing reaches the settings unless
// "OK" is pressed and every row's address is acceptable.

#include "SlaveMapping.h"

#include <QDialog>
#include <QStringList>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QTableWidget;
class QTabWidget;
class QToolButton;
class Runtime;

class Tmodbus_slave : public QDialog {
    Q_OBJECT
public:
    explicit Tmodbus_slave(QWidget* parent = nullptr);

    // Everything the dialog edits.
    struct Values {
        ModbusSlaveSettings settings;
        qint32 address = 0;
        bool useRtu = false;
        bool useTcp = false;
        bool useIec104 = false;
    };
    static Values valuesOf(Runtime& rt);
    static void storeValues(Runtime& rt, const Values& values);

    // Fills the fields and the grids; `variableNames` fill the cell lists.
    void fill(const Values& values, const QStringList& variableNames);
    // The values as the fields and grids give them; a number the engineer
    // left alone is given back as fill() loaded it, never as a field's range
    // clamped it. False with the fields and rows that cannot be used (text
    // for the operator, naming each), and then nothing is given.
    bool edited(Values& values, QString* refused) const;

    // "OK": checks the grids; a refusal is shown and the dialog stays open.
    void OKBtnClick();

    // Grid tools: add a row at the end, delete the current row, import.
    void ToolButton1Click() { addRow(StringGrid_0xxxx); }
    void ToolButton5Click() { addRow(StringGrid_1xxxx); }
    void ToolButton9Click() { addRow(StringGrid_4xxxx); }
    void ToolButton3Click() { deleteRow(StringGrid_0xxxx); }
    void ToolButton6Click() { deleteRow(StringGrid_1xxxx); }
    void ToolButton10Click() { deleteRow(StringGrid_4xxxx); }
    void ToolButton4Click() { importRows(StringGrid_0xxxx); }
    void ToolButton7Click() { importRows(StringGrid_1xxxx); }
    void ToolButton11Click() { importRows(StringGrid_4xxxx); }
    // Import from a file's text (the file dialog's work done).
    void importText(QTableWidget* grid, const QString& text);

    // The replies the RTU slave's line could not carry, as `count` gives
    // them: shown at once and every second while the dialog is open.
    void showRepliesDropped(std::function<quint64()> count);

    // The type list of the 4xxxx grid.
    static QStringList typeNames();

    QSpinBox* SpinEdit_MB_adr = nullptr;
    QComboBox* ComboBoxCOM_Port = nullptr;
    QComboBox* CB_Baud = nullptr;
    QComboBox* CB_Parity = nullptr;
    QComboBox* CB_Stopbits = nullptr;
    QCheckBox* CB_Active = nullptr;
    QCheckBox* Use_MB_TCP = nullptr;
    QSpinBox* MB_TCP_Port = nullptr;
    QCheckBox* Use_IEC_104 = nullptr;
    QSpinBox* IEC_104_Port = nullptr;
    QSpinBox* IEC_104_K = nullptr;
    QSpinBox* IEC_104_W = nullptr;
    QCheckBox* CB_RunTimeProperties = nullptr;
    QLabel* Label_RepliesDropped = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QTableWidget* StringGrid_0xxxx = nullptr;
    QTableWidget* StringGrid_1xxxx = nullptr;
    QTableWidget* StringGrid_4xxxx = nullptr;

private:
    void addRow(QTableWidget* grid);
    void deleteRow(QTableWidget* grid);
    void importRows(QTableWidget* grid);
    QWidget* gridPage(QTableWidget*& grid, const QStringList& headers, const QString& importHint,
                      void (Tmodbus_slave::*add)(), void (Tmodbus_slave::*del)(), void (Tmodbus_slave::*imp)());
    int variableColumn(const QTableWidget* grid) const;
    static QString gridTitle(const QTableWidget* grid);

    QStringList m_names;
    // The values as loaded, and the number fields the engineer changed since.
    Values m_loaded;
    QList<const QObject*> m_touched;
    bool m_filling = false;
    std::function<quint64()> m_repliesDropped;
};
