#pragma once
// How the main window takes the Modbus master in: one call at start-up, two
// at the run-mode switches, one per menu command.

#include "ModbusBinding.h"
#include "TOPCForm.h"

class QWidget;
class Runtime;
class IWriteThrough;

struct ModbusWindowParts {
    ModbusMasterHub* hub = nullptr;                          // owned by the main window (QObject child)
    TOPCForm* window = nullptr;                              // owned by the main window (QObject child)
    kvx::modbusmaster::ModbusWriteThrough* writeThrough = nullptr; // owned by the hub's lifetime (see below)
};

// At start-up, after the main window and its runtime exist:
//  - creates the hub and the Modbus window as children of `mainWindow`,
//  - sends polled values of bound registers to runtime.SetVariableFromSource,
//  - installs the runtime's write-through: type-23 writes go to the hub, the
//    other types to `otherWrites` (may be null; not owned),
//  - registers the window's exception log "error_ce.log" with the
//    application (when the application is a kvx::KorvexApplication).
// The write-through object is deleted with the hub; the runtime must not
// write by name after the main window is gone.
ModbusWindowParts installModbusWindow(QWidget* mainWindow, Runtime& runtime, IWriteThrough* otherWrites = nullptr);

// Entering run mode, after the Modbus slave has started: binds the type-23
// variables to the registers (problems go to the window's message log) and
// starts polling. Returns the binding report.
kvx::modbusmaster::ModbusBindingReport startModbusWindowPolling(const ModbusWindowParts& parts, Runtime& runtime);

// Leaving run mode: stops polling (the threads are joined).
void stopModbusWindowPolling(const ModbusWindowParts& parts);
