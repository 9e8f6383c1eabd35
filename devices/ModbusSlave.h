#pragma once
// The Modbus slave of the main window: the request handling that the serial
// slave (`ComPortMBSlave`) and the TCP slave (`ServerSocket_MB`) share, over
// the images that the change operation fills, with the writes that reach the
// mapped variables. Everything here runs on the main thread.

#include "ModbusSlaveCodec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

class Runtime;

namespace kvx::modbusslave {

// Where the writes of a master go: the variable operations of the run-time
// core. The program gives the runtime's own; tests may record.
class ISlaveVariables {
public:
    virtual ~ISlaveVariables() = default;
    virtual void WriteVariableByName(const QString& name, const QString& value) = 0;
    virtual void SetVariableFromSource(const QString& name, int index, const QString& value) = 0;
};

class ModbusSlave {
public:
    // Writes go to the runtime's own variable operations unless `variables`
    // is given.
    explicit ModbusSlave(Runtime& rt, ISlaveVariables* variables = nullptr);

    // The unit this slave answers as: the configured slave address, at least 1
    // (0 is the broadcast address of the serial line).
    quint8 unitAddress() const;
    modbus::SlaveImageView images();

    // Handles one request (unit + PDU) and gives the reply PDU (a normal or
    // an exception reply); the variables mapped to what the request wrote
    // are written. The reply to a write says that the slave took the
    // request: a variable whose value comes from a device is written to its
    // device, and its entries in the image keep the device's value until
    // the device took the write (then the variable, and the image with it,
    // take the value), or the next poll brings what the device holds. A
    // write that would give such a variable part of a value (one word of a
    // two-register value), a float pattern that is no number, or a value
    // the program would refuse to send (IWriteThrough::RefusalBeforeSending:
    // a device's link flag, a value its register cannot hold) is refused
    // whole with exception 3 and changes nothing. A read that touches an
    // entry of a variable whose value is not known, whatever feeds it
    // (SlaveImages::anyUnread) is answered with exception 11.
    QByteArray answer(QByteArrayView adu);

    struct Counters {
        quint64 requests = 0;    // requests handled
        quint64 exceptions = 0;  // of them answered with an exception
        quint64 ignored = 0;     // frames not for this unit, broadcast reads
        quint64 malformed = 0;   // frames dropped as malformed
        quint64 writesRefused = 0; // writes refused: part of a value, or a write the program would not send
    };
    Counters& counters() { return m_counters; }

    // After a master wrote: the variables of the written coil or registers,
    // by their data type.
    void writeVariables(const modbus::SlaveReply& reply);

private:
    // One variable that a write reaches, with the text it is written.
    struct VariableWrite {
        int address = 0;
        int words = 1;
        int index = 0;
        QString name;
        QString text;
        bool fromDevice = false;  // its value comes from a device
        bool straight = false;    // set at once (function 6, a 16-bit variable of no device)
        bool unreachable = false; // a device variable that would get part of a value
        QString refusal;          // why the program would not send it to its device
    };
    // The variables a write reaches (from the images as the write left
    // them), by address.
    std::vector<VariableWrite> variableWrites(const modbus::SlaveReply& reply) const;
    void sendWrites(const std::vector<VariableWrite>& writes);

    Runtime& m_rt;
    ISlaveVariables* m_variables;
    Counters m_counters;
};

} // namespace kvx::modbusslave
