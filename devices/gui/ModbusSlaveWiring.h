#pragma once
// How the main window takes the Modbus slave in: the channels, the run-mode
// steps "StartModbusSlave" and "CloseModbusTcpSlave", the status-bar texts
// of the TCP slave and the settings dialog's menu command.

#include "ModbusSlaveChannels.h"

class QMainWindow;
class QMenu;
class QWidget;
class RunModeSequence;
class Runtime;
class Tmodbus_slave;

struct ModbusSlaveParts {
    kvx::modbusslave::ModbusSlaveChannels* channels = nullptr;  // owned by the main window (QObject child)
};

// At start-up: creates the channels as a child of `mainWindow`, installs the
// two run-mode steps (a channel that does not open is reported once run
// mode has started, never inside the start sequence), shows "Kol_S_DEV="
// and "Connect=" in the status bar after each TCP answer, and adds the
// settings command to `menu` (when given).
ModbusSlaveParts installModbusSlave(QMainWindow* mainWindow, Runtime& runtime, RunModeSequence& runMode,
                                    QMenu* menu);

// The menu command "Параметры ModBus-Slave, МЭК 60870-5-104 Slave": fills the
// dialog and shows it; on "OK" stores it (storeModbusSlaveDialog).
void ModBusSlave1Click(QWidget* parent, Runtime& runtime, kvx::modbusslave::ModbusSlaveChannels& channels);

// Stores what the confirmed dialog holds, then closes the serial port and,
// when Modbus RTU is in use, opens it again at once with the new settings;
// "Ошибка при открытии COM-порта" when it does not open. The TCP server is
// not touched. False when the dialog's rows were refused (nothing stored).
bool storeModbusSlaveDialog(const Tmodbus_slave& dialog, Runtime& runtime,
                            kvx::modbusslave::ModbusSlaveChannels& channels);
