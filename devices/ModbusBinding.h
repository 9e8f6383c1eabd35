#pragma once
// Variables of type 23 and the registers of the Modbus master devices: the
// register names that tie them together, the binding made when run mode
// starts, the way polled values reach the variables and the way writes by
// name reach the devices. GUI-free; the main window calls these.

#include "ModbusMasterHub.h"
#include "core/Runtime.h"

#include <QString>
#include <QStringList>

class VariableTable;

namespace kvx::modbusmaster {

// The name of register j (1-based within group `g`), as the register grid
// shows it and as the address text of a bound variable holds it:
//   coils (0):               G + "_" + n with at least five digits, "DO_00017"
//   3 and 4, 16-bit types:   G + "_" + (t*100000 + n)
//   3 and 4, 32-bit types:   G + "_" + (t*100000 + n) + "_" + (t*100000 + n + 1)
//                            for odd j; an even j has no name of its own (empty)
//   1, 5 and other types:    G + "_" + (t*100000 + n)
QString registerName(const TREG_MB& g, int j);
// The register part of the name ("00017", "400001", "400001/400002"), empty
// for the second register of a 32-bit value; shown as "Регистр " + it.
QString registerNumberText(const TREG_MB& g, int j);
// 5 for registers read as numbers (types 3 and 4), 11 for coils, inputs,
// 5xxxx registers and a device's "Alarm".
quint16 registerValueType(int regType);
// True for the data types that take two registers.
bool isTwoRegisterType(int regType, int dataType);

// The names of the devices of the global table, in table order.
QStringList DeviceNames();
// The tags a variable of type 23 may name on a device: "Alarm" (the link
// state), then every register name of its groups in order. The device is the
// last one of the global table with that name; `found` false when none has it.
QStringList DeviceTagNames(const QString& deviceName, bool* found = nullptr);

struct ModbusBindingReport {
    int bound = 0;                 // variables bound
    QStringList unmatched;         // type-23 variables that name no register: "name (device, address)"
    QStringList duplicates;        // further variables naming a register already bound
    QList<int> onRefusedDevices;   // type-23 variables of devices left without running numbers
    QStringList messages() const;  // one line per problem, for the Modbus window's log
};

// Numbers the registers of the device table and binds every type-23 variable
// whose device text names a device and whose address text names one of its
// registers (or "Alarm"): the variable's RegisterNo takes the running number,
// the identity at that number takes the variable's name and index. Bindings
// of an earlier run are cleared first, so that a changed device table never
// leaves a variable pointing at another device's register. Only the first
// variable naming a register is bound.
ModbusBindingReport BindModbusMasterVariables(VariableTable& vars, ModbusMasterHub& hub);

// The write of variable `index` (type 23) to its register; false when the
// variable is not bound or the hub refused the write (`refusal` says why).
bool QueueModbusVariableWrite(const VariableTable& vars, ModbusMasterHub& hub, int index, const QString& valueText,
                              QString* refusal = nullptr, ModbusMasterHub::WriteDone done = {});
// Why QueueModbusVariableWrite would refuse that write before anything of
// it is sent; empty when it would go out. Sends and says nothing.
QString ModbusVariableWriteRefusal(const VariableTable& vars, const ModbusMasterHub& hub, int index,
                                   const QString& valueText);

// What a device refused for polling holds is not known: its variables
// (report.onRefusedDevices) show "???".
void MarkRefusedDeviceVariables(Runtime& runtime, const ModbusBindingReport& report);

// Every type-23 variable of a device named in `deviceNames` shows "???".
void MarkDeviceVariablesMissing(Runtime& runtime, const QStringList& deviceNames);

// Polled values reach the variables: every bound register's new text goes to
// Runtime::SetVariableFromSource. A device left out of polling is journalled,
// told to the operator in a box shown from the event loop (run mode's start
// never waits for it) and its variables show "???". The connections live as
// long as both do.
QMetaObject::Connection connectModbusToRuntime(ModbusMasterHub& hub, Runtime& runtime);

// The runtime's write-through for type-23 variables: the write goes to the
// hub, a refusal is the outcome at once, else the device's outcome follows.
// The other types go on to `next` (may be null); without one they are refused.
class ModbusWriteThrough : public IWriteThrough {
public:
    ModbusWriteThrough(Runtime& runtime, ModbusMasterHub& hub, IWriteThrough* next = nullptr)
        : m_runtime(runtime), m_hub(hub), m_next(next) {}
    void setNext(IWriteThrough* next) { m_next = next; }

    void WriteIniVariable(const QString& name, const QString& value) override;
    void WriteToDevice(quint8 type, int index, const QString& name, const QString& value, WriteDone done) override;
    QString RefusalBeforeSending(quint8 type, int index, const QString& name, const QString& value) override;

private:
    Runtime& m_runtime;
    ModbusMasterHub& m_hub;
    IWriteThrough* m_next;
};

} // namespace kvx::modbusmaster
