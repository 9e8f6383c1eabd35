#pragma once
// Register groups and devices for the Modbus master tests, made as the device
// dialog makes them.
#include "ExchangeTrace.h"
#include "GsmModem.h"
#include "ModbusMasterTables.h"

#include <QProcessEnvironment>
#include <gtest/gtest.h>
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

// The master's tables, the trace switch and folder, and the serial port
// names that a test pointed elsewhere (KORVEX_COMn) are program-wide: before
// every test of a program that includes this header they are put back to
// their start, so a test that stops half-way leaves nothing to the next.
inline void resetModbusMasterGlobals()
{
    ModbusDeviceCount = 0;
    ModbusDevices.fill(TModBus_dev{});
    Nomer_telef.fill(TNomerTelefona{});
    MbTimeout = 0;
    RepeatCount = 0;
    ModbusTraceExchange = false;
    GsmModemCount = 0;
    GSMmodems.fill(TGSMmodem{});
    static const QStringList initCommands = GsmInitCommands;
    GsmInitCommands = initCommands;
    kvx::modbusmaster::setTraceFolder(QString());
    for (const QString& name : QProcessEnvironment::systemEnvironment().keys())
        if (name.startsWith(QLatin1String("KORVEX_COM")))
            qunsetenv(name.toLatin1().constData());
}

class ModbusGlobalsReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { resetModbusMasterGlobals(); }
};

inline const bool kModbusGlobalsResetInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ModbusGlobalsReset);
    return true;
}();
