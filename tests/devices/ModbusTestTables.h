#pragma once
// Register groups and devices for the Modbus master tests, made as the device
// dialog makes them.
#include "GsmModem.h"
#include "ModbusMasterTables.h"

#include <initializer_list>

inline TREG_MB grp(const char* name, int type, int start, int length, int dataType = 0)
{
    TREG_MB g;
    g.name = QString::fromUtf8(name);
    g.regType = type;
    g.start = start;
    g.length = length;
    g.dataType = dataType;
    return g;
}

// A device on `port` whose groups are numbered from 1.
inline TModBus_dev makeDevice(const char* name, const QString& port, std::initializer_list<TREG_MB> groups)
{
    TModBus_dev d;
    d.name = QString::fromUtf8(name);
    d.port = port;
    for (const TREG_MB& g : groups)
        d.groups[++d.groupCount] = g;
    return d;
}

// Empties the device and modem tables and sets the common time-out and
// repeat count.
inline void resetModbusTables(int timeoutMs = 0, int repeats = 0)
{
    ModbusDeviceCount = 0;
    GsmModemCount = 0;
    MbTimeout = timeoutMs;
    RepeatCount = repeats;
}
