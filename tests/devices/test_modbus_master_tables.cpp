/*
 * Checks how NumberModbusRegisters hands out running numbers to Modbus devices and their register
 * groups, how it refuses whole devices that would pass ModbusMaxRunningNo, and how AddModbusDevice
 * fills the global device table. Device and group arrays are indexed from 1, so element 0 of each
 * is left unused. NumberModbusRegisters writes its numbers into the devices passed to it and
 * returns a map from running number to register.
 */
#include "ModbusMasterTables.h"
#include "ModbusTestTables.h" // the master's tables put back before every test

#include <gtest/gtest.h>

namespace {
// Builds a group named G. The numbering tests set only start, length and register type, and leave
// dataType at 0.
TREG_MB group(int start, int length, int regType = 4, int dataType = 0)
{
    TREG_MB g;
    g.name = QStringLiteral("G");
    g.start = start;
    g.length = length;
    g.regType = regType;
    g.dataType = dataType;
    return g;
}
} // namespace

TEST(ModbusNumbering, DevicesAndGroupsGetConsecutiveNumbers)
{
    // Element 0 is unused: NumberModbusRegisters is given devs.data() and a count of 3, and it
    // numbers devices 1 to 3.
    std::array<TModBus_dev, 4> devs{};
    devs[1].groupCount = 3;
    devs[1].groups[1] = group(10, 10);
    devs[1].groups[2] = group(1, 0);   // takes no number
    devs[1].groups[3] = group(100, 5, 0);
    devs[2].groupCount = 0;            // only its own number
    devs[3].groupCount = 1;
    devs[3].groups[1] = group(7, 2, 1);
    const ModbusNumbering n = NumberModbusRegisters(devs.data(), 3);
    EXPECT_TRUE(n.refusals.isEmpty());
    // Numbering starts at 101 for device 1. Group 1 takes 102 to 111 and group 3 takes 112 to 116.
    // One number after each device's last stays unused, so device 2 gets 118, and device 3 gets
    // 120 because 119 is skipped.
    EXPECT_EQ(devs[1].deviceNo, 101);
    EXPECT_EQ(devs[1].groups[1].firstNo, 102);
    EXPECT_EQ(devs[1].groups[1].lastNo, 111);
    EXPECT_EQ(devs[1].groups[2].firstNo, 0);
    EXPECT_EQ(devs[1].groups[3].firstNo, 112);
    EXPECT_EQ(devs[1].groups[3].lastNo, 116);
    EXPECT_EQ(devs[2].deviceNo, 118); // 117 stays free
    EXPECT_EQ(devs[3].deviceNo, 120);
    EXPECT_EQ(devs[3].groups[1].firstNo, 121);
    EXPECT_EQ(n.lastNo, 122);

    // 114 is the third number of group 3 (112, 113, 114), so offset counts from 1. registerNo is
    // start 100 plus offset minus 1, giving 102.
    const ModbusRegisterMapEntry& e = n.map[114];
    EXPECT_EQ(e.deviceIndex, 1);
    EXPECT_EQ(e.groupIndex, 3);
    EXPECT_EQ(e.offset, 3);
    EXPECT_EQ(e.registerNo, 102);
    EXPECT_EQ(e.regType, 0);
    EXPECT_EQ(n.map[101].deviceIndex, 0); // a device's own number maps to no register
    EXPECT_EQ(n.map[117].deviceIndex, 0);
}

TEST(ModbusNumbering, NumbersPastTheLimitAreRefusedNotOverrun)
{
    // Index 0 is unused. Every device asks for ModbusMaxGroups groups of 255 registers, more than
    // the running numbers can hold for all of them.
    std::vector<TModBus_dev> devs(ModbusMaxDevices + 1);
    for (int d = 1; d <= ModbusMaxDevices; ++d) {
        devs[d].name = QStringLiteral("D%1").arg(d);
        devs[d].groupCount = ModbusMaxGroups;
        for (int g = 1; g <= ModbusMaxGroups; ++g)
            devs[d].groups[g] = group(1, 255);
    }
    // The last device is small: it still fits after the big ones are refused.
    devs[ModbusMaxDevices].groupCount = 1;
    const ModbusNumbering n = NumberModbusRegisters(devs.data(), ModbusMaxDevices);
    EXPECT_LE(n.lastNo, ModbusMaxRunningNo);
    EXPECT_EQ(n.map.size(), ModbusMaxRunningNo + 1);
    // Six devices of 11475 registers fit; the seventh would pass the limit
    // and is refused whole, as is every big one after it.
    EXPECT_GT(devs[6].groups[ModbusMaxGroups].lastNo, 0);
    EXPECT_EQ(devs[7].deviceNo, 0);
    for (int g = 1; g <= ModbusMaxGroups; ++g)
        EXPECT_EQ(devs[7].groups[g].firstNo, 0) << "no part of a refused device is numbered";
    EXPECT_GT(devs[ModbusMaxDevices].deviceNo, 0);
    // Devices 7 up to ModbusMaxDevices - 1 are refused, giving ModbusMaxDevices - 7 refusals with
    // 7 first. The small last device still gets numbers.
    EXPECT_EQ(n.refusedDevices.size(), ModbusMaxDevices - 7);
    EXPECT_EQ(n.refusedDevices.value(0), 7);
    EXPECT_TRUE(n.refusals.value(0).contains(QStringLiteral("\"D7\" не опрашивается"))) << n.refusals.value(0).toStdString();
    for (int d = 1; d <= ModbusMaxDevices; ++d)
        for (int g = 1; g <= ModbusMaxGroups; ++g)
            EXPECT_LE(devs[d].groups[g].lastNo, ModbusMaxRunningNo);
}

TEST(ModbusDeviceTable, AddRefusesThe201stDeviceAndNamesEmptyOnes)
{
    // ModbusDeviceCount is global. It is cleared before the table is filled and again afterwards,
    // so later code starts with no devices.
    ModbusDeviceCount = 0;
    for (int i = 0; i < ModbusMaxDevices; ++i)
        ASSERT_TRUE(AddModbusDevice(TModBus_dev{}, TNomerTelefona{}));
    // A device added with an empty name is named from its slot, so the device in slot 7 becomes
    // Modbus7.
    EXPECT_EQ(ModbusDevices[7].name, QStringLiteral("Modbus7"));
    QString error;
    EXPECT_FALSE(AddModbusDevice(TModBus_dev{}, TNomerTelefona{}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ModbusDeviceCount, ModbusMaxDevices);
    ModbusDeviceCount = 0;
}
