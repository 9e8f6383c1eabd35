#pragma once
#include <QList>
#include <QString>

class VariableTable;

// One Modbus slave mapping row: which variable is served at which address.
struct TMBConnections {
    QString Name;              // the variable served
    qint32 Address = 0;        // wire address 0..65534
    qint32 CommandAddress = 0; // discrete inputs only: IEC 104 command address, 0 when none
    qint32 DataType = 0;       // holding registers only: 0..5
};

// The slave's settings and its three mapping tables (coils 0xxxx, discrete
// inputs 1xxxx, holding registers 4xxxx).
struct ModbusSlaveSettings {
    qint32 MbSlaveAddress = 0;
    QString Port = QStringLiteral("COM1");
    qint32 Baud = 9600;
    QString Parity = QStringLiteral("N");
    qint32 StopBits = 1;
    bool AllowRunTimeProperties = false;
    qint32 ModbusTcpPort = 0;      // 0 in a new project: no port until one is set
    qint32 Iec104Port = 0;         // shown as 2404 when below 500
    qint32 Iec104K = 12;           // below 2 reads and shows as 12
    qint32 Iec104W = 8;            // below 2 reads and shows as 8
    QList<TMBConnections> Coils;
    QList<TMBConnections> Inputs;
    QList<TMBConnections> Registers;
};

// The variables' slave fields from the tables: every variable unmapped
// (-1), then coils (kind 0), discrete inputs (1) and holding registers (4,
// with the row's data type); a name in several rows keeps the last, and every
// variable of that name is mapped. Rows with addresses outside 0..65534 are
// skipped and counted.
int MapSlaveVariables(VariableTable& vars, const ModbusSlaveSettings& settings);
