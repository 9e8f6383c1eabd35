#pragma once
#include <QString>
#include <QtGlobal>

// One OPC server connection of the main window: the fields a project keeps.
struct OPCservertype {
    QString Servername_B;   // server name (ProgID)
    QString Comp_Name;      // computer name
    qint32 Interv_OPC = 0;  // update interval in ms (500 when 0)
    QString ObjectName;     // "OPC" followed by the number by default
};

constexpr int OpcServerSlots = 30;
