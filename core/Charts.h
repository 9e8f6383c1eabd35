#pragma once
#include <QString>
#include <QtGlobal>

// One graph entry of the main window (fields in record order).
struct SPG2 {
    double Value = 0;       // last sampled value
    qint32 WindowNo = 0;    // scheme window number
    qint32 VarNo = 0;       // 1-based index into the variable table
    qint32 ListPos = 0;     // line of the graph window's check list
    QString Name;           // variable name
    quint8 Shown = 0;       // ticked in the graph window's list
};
