#include "ModbusMasterTables.h"

#include <QCoreApplication>

int ModbusDeviceCount = 0;
std::array<TModBus_dev, ModbusMaxDevices + 1> ModbusDevices{};
std::array<TNomerTelefona, ModbusMaxDevices + 1> Nomer_telef{};
int MbTimeout = 0;
int RepeatCount = 0;
bool ModbusTraceExchange = false;

namespace kvx::modbusmaster {

int maxPerRequest(int regType)
{
    switch (regType) {
    case 0:
    case 1:
        return 2000;
    case 3:
    case 4:
    case 5:
        return 125;
    default:
        return 0;
    }
}

int readFunction(int regType)
{
    switch (regType) {
    case 0: return 1;
    case 1: return 2;
    case 3: return 4;
    case 4:
    case 5: return 3;
    default: return 0;
    }
}

bool isBitGroup(int regType) { return regType == 0 || regType == 1; }

} // namespace kvx::modbusmaster

ModbusNumbering NumberModbusRegisters(TModBus_dev* devices, int count)
{
    ModbusNumbering out;
    out.map.resize(ModbusMaxRunningNo + 1);
    int n = 99;
    bool full = false;
    for (int d = 1; d <= count; ++d) {
        TModBus_dev& dev = devices[d];
        for (int g = 1; g <= ModbusMaxGroups; ++g) {
            dev.groups[g].firstNo = 0;
            dev.groups[g].lastNo = 0;
        }
        dev.deviceNo = 0;
        if (full)
            continue;
        if (n + 2 > ModbusMaxRunningNo) {
            full = true;
            out.error = QStringLiteral("Устройство %1 (\"%2\") и следующие не опрашиваются: превышен предел номеров регистров %3")
                            .arg(d).arg(dev.name).arg(ModbusMaxRunningNo);
            continue;
        }
        n += 2;
        dev.deviceNo = n;
        out.lastNo = n;
        const int groups = qBound(0, dev.groupCount, ModbusMaxGroups);
        for (int g = 1; g <= groups; ++g) {
            TREG_MB& grp = dev.groups[g];
            const int len = qMax(0, grp.length);
            if (len == 0)
                continue;
            if (n + len > ModbusMaxRunningNo) {
                full = true;
                out.error = QStringLiteral("Группа %1 устройства \"%2\" и следующие не опрашиваются: превышен предел номеров регистров %3")
                                .arg(g).arg(dev.name).arg(ModbusMaxRunningNo);
                break;
            }
            grp.firstNo = n + 1;
            grp.lastNo = n + len;
            for (int k = grp.firstNo; k <= grp.lastNo; ++k) {
                ModbusRegisterMapEntry& e = out.map[k];
                e.deviceIndex = d;
                e.groupIndex = g;
                e.offset = k - grp.firstNo + 1;
                e.registerNo = grp.start + (k - grp.firstNo);
                e.regType = grp.regType;
                e.dataType = grp.dataType;
            }
            n = grp.lastNo;
            out.lastNo = n;
        }
    }
    return out;
}

ModbusNumbering NumberModbusRegisters()
{
    return NumberModbusRegisters(ModbusDevices.data(), qBound(0, ModbusDeviceCount, ModbusMaxDevices));
}

bool AddModbusDevice(const TModBus_dev& device, const TNomerTelefona& phone, QString* error)
{
    if (ModbusDeviceCount >= ModbusMaxDevices) {
        if (error)
            *error = QStringLiteral("Нельзя добавить устройство: не более %1 устройств").arg(ModbusMaxDevices);
        return false;
    }
    ++ModbusDeviceCount;
    ModbusDevices[ModbusDeviceCount] = device;
    if (ModbusDevices[ModbusDeviceCount].name.isEmpty())
        ModbusDevices[ModbusDeviceCount].name = QStringLiteral("Modbus") + QString::number(ModbusDeviceCount);
    Nomer_telef[ModbusDeviceCount] = phone;
    return true;
}
