/*
 * Defines the global device tables and the functions that judge and number them. maxPerRequest,
 * readFunction and isBitGroup map a group type to its request size and read function.
 * ModbusDeviceWireProblem checks the numbers that must fit into a frame. NumberModbusRegisters
 * walks the devices in table order, giving each device one number and its registers the numbers
 * that follow, and fills a map from running number back to device, group and register. A device
 * refused for a damaged group, a wire problem or lack of room gets no numbers, and numbering goes
 * on with the next device. AddModbusDevice appends to the 1-based global table.
 */
#include "ModbusMasterTables.h"

#include <QCoreApplication>

int ModbusDeviceCount = 0;
std::array<TModBus_dev, ModbusMaxDevices + 1> ModbusDevices{};
std::array<TNomerTelefona, ModbusMaxDevices + 1> Nomer_telef{};
int MbTimeout = 0;
int RepeatCount = 0;
bool ModbusTraceExchange = false;

namespace kvx::modbusmaster {

// Bit groups (coils, discrete inputs) carry up to 2000 bits per request and register groups up to
// 125 registers. Any other type gives 0.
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

// Type 5 is read with function 3, like type 4, and only decoded differently. Types 0, 1 and 3 map
// to functions 1, 2 and 4.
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

// The checks run in order and the first failing one is returned. For a group, start + max(length,
// 1) - 1 must not pass 65536, so even a zero-length group needs a start in range. For example,
// start 65530 with length 10 ends at 65539 and is refused. The sum is taken in qint64 so a huge
// length cannot wrap.
QString ModbusDeviceWireProblem(const TModBus_dev& d)
{
    if (d.address < 0 || d.address > 255)
        return QStringLiteral("Адрес устройства %1 не передаётся по линии: допустимо от 0 до 255").arg(d.address);
    if (d.valueTrue < 0 || d.valueTrue > 65535)
        return QStringLiteral("Значение для рег. 5хххх TRUE %1 не помещается в регистр: допустимо от 0 до 65535")
            .arg(d.valueTrue);
    if (d.valueFalse < 0 || d.valueFalse > 65535)
        return QStringLiteral("Значение для рег. 5хххх FALSE %1 не помещается в регистр: допустимо от 0 до 65535")
            .arg(d.valueFalse);
    if (d.isTcp() && (d.tcpPort < 1 || d.tcpPort > 65535))
        return QStringLiteral("Порт %1 не существует: допустимо от 1 до 65535").arg(d.tcpPort);
    // Only the first groupCount groups (clamped to 0..45) are checked; the slots past it are
    // ignored.
    for (int g = 1; g <= qBound(0, d.groupCount, ModbusMaxGroups); ++g) {
        const TREG_MB& grp = d.groups[size_t(g)];
        if (grp.start < 1 || qint64(grp.start) + qMax(grp.length, 1) - 1 > 65536)
            return QStringLiteral("Группа \"%1\": начало регистра %2 (длина %3) выходит за регистр 65536")
                .arg(grp.name).arg(grp.start).arg(grp.length);
    }
    return QString();
}

ModbusNumbering NumberModbusRegisters(TModBus_dev* devices, int count)
{
    ModbusNumbering out;
    out.map.resize(ModbusMaxRunningNo + 1);
    // n starts at 99 and each device adds 2, so the first device gets 101 and its registers start
    // at 102. A device with groups of 10 and 5 gets 101, then 102..111 and 112..116, and the next
    // device gets 118.
    int n = 99;
    for (int d = 1; d <= count; ++d) {
        TModBus_dev& dev = devices[d];
        // Every slot is reset, not only the first groupCount ones, so a refused device and unused
        // groups keep no numbers from an earlier numbering.
        for (int g = 1; g <= ModbusMaxGroups; ++g) {
            dev.groups[g].firstNo = 0;
            dev.groups[g].lastNo = 0;
        }
        dev.deviceNo = 0;
        const int groupCount = qBound(0, dev.groupCount, ModbusMaxGroups);
        int damaged = 0;
        qint64 registers = 0;
        // The scan stops at the first group whose length is outside 0..2000. Its 1-based index is
        // never 0, so it doubles as the flag and as the group named in the text.
        for (int g = 1; g <= groupCount && !damaged; ++g) {
            if (dev.groups[g].length < 0 || dev.groups[g].length > ModbusMaxGroupLength)
                damaged = g;
            else
                registers += dev.groups[g].length;
        }
        // The wire check runs only for a device with no damaged group. A device whose total of n +
        // 2 + registers passes 80000 is refused next, for example n = 79990 with 9 registers gives
        // 80001.
        const QString wire = damaged ? QString() : ModbusDeviceWireProblem(dev);
        QString refusal;
        if (damaged) {
            refusal = QStringLiteral("Устройство \"%1\" не опрашивается: группа %2 (\"%3\") имеет длину %4, допустимо от 0 до %5")
                          .arg(dev.name).arg(damaged).arg(dev.groups[damaged].name)
                          .arg(dev.groups[damaged].length).arg(ModbusMaxGroupLength);
        } else if (!wire.isEmpty()) {
            refusal = QStringLiteral("Устройство \"%1\" не опрашивается: %2").arg(dev.name, wire);
        } else if (n + 2 + registers > ModbusMaxRunningNo) {
            // The whole device or nothing of it: the devices after it that
            // still fit are numbered and polled.
            refusal = QStringLiteral("Устройство \"%1\" не опрашивается: его регистры (%2) не помещаются в предел "
                                     "номеров регистров %3")
                          .arg(dev.name).arg(registers).arg(ModbusMaxRunningNo);
        }
        // A refused device keeps n unchanged, so a smaller device after it can still fit below the
        // limit.
        if (!refusal.isEmpty()) {
            out.refusedDevices.push_back(d);
            out.refusals << refusal;
            continue;
        }
        n += 2;
        dev.deviceNo = n;
        // lastNo follows the device number too, so a device with no registers still raises it.
        out.lastNo = n;
        for (int g = 1; g <= groupCount; ++g) {
            TREG_MB& grp = dev.groups[g];
            const int len = qMax(0, grp.length);
            // A zero-length group uses no numbers and keeps firstNo and lastNo at 0.
            if (len == 0)
                continue;
            grp.firstNo = n + 1;
            grp.lastNo = n + len;
            for (int k = grp.firstNo; k <= grp.lastNo; ++k) {
                // The fit check keeps every k at or below 80000, within the map sized at 80001
                // entries.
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

// The count is clamped to 0..200, so a bad ModbusDeviceCount never reads past the array.
ModbusNumbering NumberModbusRegisters()
{
    return NumberModbusRegisters(ModbusDevices.data(), qBound(0, ModbusDeviceCount, ModbusMaxDevices));
}

// The device goes in at index count + 1, and its phone goes at the same index in Nomer_telef. The
// count is raised before the copy, so the default name carries the new index.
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
