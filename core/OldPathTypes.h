#pragma once
#include <QString>
#include <QtGlobal>

// The meter thread's copy of one old-path Modbus serial line: everything
// but the line's name.
struct TModBusThreadLine {
    qint32 TimeoutAddend = 0;     // ms added to the serial read time-outs
    QString Port;                 // "Com1:"
    qint32 Baud = 0;
    QString Parity;               // "E"
    qint32 DataBits = 0;
    qint32 StopBits = 0;
    qint32 SlaveAddress = 0;
    qint32 InputStart = 0, InputCount = 0;
    bool PollInputs = false;
    qint32 RegisterStart = 0, RegisterCount = 0;
    bool PollRegisters = false;
    qint32 CoilStart = 0, CoilCount = 0;
    bool PollCoils = false;
};

// One old-path Modbus serial line of the main window.
struct TModBusPr : TModBusThreadLine {
    QString DeviceName;           // compared with a variable's AppName
};

// One CE6850 meter.
struct Tce6850Pr {
    QString Name;
    QString Port;
    QString Speed;
    QString Address;
    QString Timeout;
};

constexpr int OldPathLineSlots = 9;   // lines 1..9, at most 8 used
constexpr int OldPathLinesUsable = 8;
constexpr int MeterSlots = 30;
