#pragma once
// The OPC log window and the dialog of one configured OPC connection.

#include <OpcServers.h>

#include <QDialog>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QListWidget;
class QSpinBox;

// "История обновления OPC": the lines the OPC client logs.
class TFormOPC : public QWidget {
    Q_OBJECT
public:
    explicit TFormOPC(QWidget* parent = nullptr);
    // Appends a line; the list is emptied once it holds more than 1000.
    void addLine(const QString& line);
    QListWidget* Writel = nullptr;
    static constexpr int MaxLines = 1000;
};

// "Параметры OPC-сервера": computer, server and update rate of one connection.
class TRedOPC_Dialog : public QDialog {
    Q_OBJECT
public:
    explicit TRedOPC_Dialog(QWidget* parent = nullptr);
    void load(const OPCservertype& s);
    // Copies the fields into `s`; false (with a message) when the rate is
    // outside 100..600000.
    bool store(OPCservertype& s) const;
    // Fills the server list from the computer in Comp_Name (the drop-down).
    void Servername_BDropDown();

    QLineEdit* Comp_Name = nullptr;
    QComboBox* Servername_B = nullptr;
    QSpinBox* Interv_OPC = nullptr;
};

// Edits connection `s` in the dialog (through the program's dialogs); true when accepted.
bool EditOpcConnection(OPCservertype& s, QWidget* parent = nullptr);
