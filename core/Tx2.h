#pragma once
#include "ValueTexts.h"
#include "VariableLookup.h" // TFind_Val

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

// Font of a variable's value label on a scheme.
struct TFon {
    qint32 FontSize = 0;
    qint32 FontStyle = 0;     // 0 none, 1 bold, 2 italic, 3 underline, 4 strike-out, 5 bold and italic
    quint32 FontColor = 0;    // colour as RGB with red in the low byte
    QString FontName;
};

// Variable type codes (`slot`).
namespace VarType {
enum : quint8 {
    Constant = 1, TextFile = 2, Dde = 3, CalcResult = 4, Formula = 7, SetPoint = 10,
    OldPathModbus = 11, Meter = 12, Opc = 14, IniFile = 20, Dmz = 21, ModbusDevice = 23
};
}

// One process variable.
struct Tx2 {
    qint32 RegisterNo = 0;
    qint32 WriteKind = 0;
    qint32 PosNo = 0;
    qint32 LabelLeft = 0, LabelTop = 0, LabelRight = 0, LabelBottom = 0;
    qint32 LineNo = 0;
    qint32 RangeLow = 0, RangeHigh = 0;
    TFon fon;
    QString ValueStr;
    QString Path;
    QString Perem;            // name, the key of every lookup; change it through VariableTable::rename
    quint8 Visible = 0;
    quint8 slot = 0;          // type code, VarType
    QString AppName;
    QString TopicName;
    QString ItemName;
    QString RunFormula;
    QString Script;
    QString Rus_name;
    QString Obj_Rus_Name;
    QString Obj_Eng_Name;
    QString Reg_Name;
    qint32 OpcItemIndex = 0;
    QList<QPointer<QObject>> BoundList;
    qint32 PersistInt1[6] = {0, 0, 0, 0, 0, 0};
    double PersistReal[3] = {0, 0, 0};
    quint8 OpcQualityGood = 0;
    QString PersistText[3];
    qint32 SlaveTable = -1;
    qint32 SlaveAddress = -1;
    qint32 SlaveFormat = 0;
    quint8 DiskrPerem = 0;
    quint8 ArchGhurnal = 0;
    quint8 ArchIzmen = 0;
    quint8 ArchInterval = 0;
    qint32 PersistInt2[2] = {0, 0};
    quint8 ValueBlocked = 0;
    quint8 QualityBlocked = 0;
    double SubstValue = 0;
    quint8 SubstQuality = 0;
};
