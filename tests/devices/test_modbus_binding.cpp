// Binding of type-23 variables to the registers of the Modbus master devices,
// the write path by variable, and the per-device write slots.
#include "ModbusBinding.h"
#include "ModbusTestTables.h"
#include "PeerProcess.h"
#include "core/Runtime.h"
#include "core/VariableTable.h"

#include <gtest/gtest.h>

using namespace kvx::modbusmaster;

namespace {

TModBus_dev dev(const char* name, std::initializer_list<TREG_MB> groups)
{
    return makeDevice(name, QStringLiteral("\\\\.\\COM61"), groups);
}

int addVar(VariableTable& vars, const char* name, const char* device, const char* address,
           quint8 type = VarType::ModbusDevice)
{
    Tx2 v;
    v.Perem = QString::fromUtf8(name);
    v.slot = type;
    v.AppName = QString::fromUtf8(device);
    v.TopicName = QString::fromUtf8(address);
    return vars.add(v);
}

class ModbusBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetModbusTables();
        hub = std::make_unique<ModbusMasterHub>();
    }
    void TearDown() override
    {
        hub.reset();
        ModbusDeviceCount = 0;
        qunsetenv("KORVEX_COM61");
    }
    std::unique_ptr<ModbusMasterHub> hub;
    VariableTable vars;
};

} // namespace

TEST(ModbusRegisterNames, AsTheGridShowsThem)
{
    struct Case {
        TREG_MB g;
        int j;
        const char* name;
        const char* number;
    } cases[] = {
        {grp("AI", 4, 1, 2, 0), 1, "AI_400001", "400001"},
        {grp("AI", 4, 1, 2, 0), 2, "AI_400002", "400002"},
        {grp("AI", 4, 1, 2, 5), 1, "AI_400001_400002", "400001_400002"},
        {grp("AI", 4, 1, 2, 5), 2, "", ""},
        {grp("L", 3, 10, 4, 3), 3, "L_300012_300013", "300012_300013"},
        {grp("L", 3, 10, 4, 4), 2, "L_300011", "300011"}, // "16O" takes one register
        {grp("DO", 0, 17, 1), 1, "DO_00017", "00017"},
        {grp("DO", 0, 123456, 1), 1, "DO_123456", "123456"},
        {grp("DI", 1, 5, 3, 5), 2, "DI_100006", "100006"}, // data type means nothing for bits
        {grp("ST", 5, 1, 1, 5), 1, "ST_500001", "500001"},
        {grp("Вход", 4, 1, 1), 1, "Вход_400001", "400001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registerName(c.g, c.j), QString::fromUtf8(c.name)) << c.name;
        EXPECT_EQ(registerNumberText(c.g, c.j), QString::fromUtf8(c.number)) << c.name;
    }
    EXPECT_EQ(registerValueType(4), 5);
    EXPECT_EQ(registerValueType(3), 5);
    for (int t : {0, 1, 5})
        EXPECT_EQ(registerValueType(t), 11);
}

TEST_F(ModbusBinding, VariablesBindByDeviceAndRegisterName)
{
    ASSERT_TRUE(AddModbusDevice(dev("PLC1", {grp("AI", 4, 1, 2, 0), grp("DO", 0, 17, 2), grp("ST", 5, 1, 1),
                                             grp("F", 4, 20, 4, 5)}), {}));
    ASSERT_TRUE(AddModbusDevice(dev("PLC2", {grp("AI", 4, 1, 1)}), {}));
    const int a1 = addVar(vars, "a1", "PLC1", "AI_400001");
    const int a2 = addVar(vars, "a2", "PLC1", "AI_400002");
    const int coil = addVar(vars, "coil", "PLC1", "DO_00017");
    const int st = addVar(vars, "st", "PLC1", "ST_500001");
    const int f = addVar(vars, "f", "PLC1", "F_400020_400021");
    const int fHalf = addVar(vars, "fHalf", "PLC1", "F_400021");     // second word of a FLOAT32: no register
    const int alarm = addVar(vars, "alarm", "PLC1", "Alarm");
    const int other = addVar(vars, "other", "PLC2", "AI_400001");    // same address text, other device
    const int dup = addVar(vars, "dup", "PLC1", "AI_400001");        // a second variable for a bound register
    const int wrongType = addVar(vars, "wrongType", "PLC2", "Alarm", VarType::Constant);
    const int nothing = addVar(vars, "nothing", "PLC9", "AI_400001");

    const ModbusBindingReport report = BindModbusMasterVariables(vars, *hub);
    EXPECT_TRUE(report.onRefusedDevices.isEmpty());
    EXPECT_EQ(report.bound, 7);

    // device 101, AI 102..103, DO 104..105, ST 106, F 107..110; PLC2 112, its AI 113
    EXPECT_EQ(vars.at(a1).RegisterNo, 102);
    EXPECT_EQ(vars.at(a2).RegisterNo, 103);
    EXPECT_EQ(vars.at(coil).RegisterNo, 104);
    EXPECT_EQ(vars.at(st).RegisterNo, 106);
    EXPECT_EQ(vars.at(f).RegisterNo, 107);
    EXPECT_EQ(vars.at(fHalf).RegisterNo, 0);
    EXPECT_EQ(vars.at(alarm).RegisterNo, 101);
    EXPECT_EQ(vars.at(other).RegisterNo, 113);
    EXPECT_EQ(vars.at(dup).RegisterNo, 0);
    EXPECT_EQ(vars.at(wrongType).RegisterNo, 0);
    EXPECT_EQ(vars.at(nothing).RegisterNo, 0);

    // the identity carries the variable's name and index, and the value type
    EXPECT_EQ(hub->indent(102).varIndex, a1);
    EXPECT_EQ(hub->indent(102).name, QStringLiteral("a1"));
    EXPECT_EQ(hub->indent(102).valueType, 5);
    EXPECT_EQ(hub->indent(104).valueType, 11);
    EXPECT_EQ(hub->indent(105).valueType, 11); // also where no variable was found
    EXPECT_EQ(hub->indent(105).varIndex, 0);
    EXPECT_EQ(hub->indent(101).varIndex, alarm);
    EXPECT_EQ(hub->indent(101).valueType, 11);
    EXPECT_EQ(hub->indent(108).varIndex, 0);

    // what the engineer is told
    EXPECT_EQ(report.duplicates, QStringList{QStringLiteral("dup (PLC1, AI_400001)")});
    EXPECT_EQ(report.unmatched, (QStringList{QStringLiteral("fHalf (PLC1, F_400021)"),
                                             QStringLiteral("nothing (PLC9, AI_400001)")}));
    EXPECT_EQ(report.messages().size(), 3);
}

TEST_F(ModbusBinding, ABindingOfAnEarlierRunNeverPointsAtAnotherDevice)
{
    ASSERT_TRUE(AddModbusDevice(dev("A", {grp("R", 4, 1, 3)}), {}));
    ASSERT_TRUE(AddModbusDevice(dev("B", {grp("R", 4, 1, 3)}), {}));
    const int a = addVar(vars, "a", "A", "R_400002");
    const int b = addVar(vars, "b", "B", "R_400002");
    BindModbusMasterVariables(vars, *hub);
    EXPECT_EQ(vars.at(a).RegisterNo, 103);
    EXPECT_EQ(vars.at(b).RegisterNo, 108);

    // device A goes away; B moves into its place and takes its numbers
    ModbusDevices[1] = ModbusDevices[2];
    ModbusDeviceCount = 1;
    BindModbusMasterVariables(vars, *hub);
    EXPECT_EQ(vars.at(a).RegisterNo, 0); // no longer pointing at B's register 103
    EXPECT_EQ(vars.at(b).RegisterNo, 103);
    EXPECT_EQ(hub->indent(103).varIndex, b);
    EXPECT_EQ(hub->indent(108).varIndex, 0);
}

TEST_F(ModbusBinding, PolledTextsReachTheVariablesThroughTheRuntime)
{
    Runtime runtime;
    ASSERT_TRUE(AddModbusDevice(dev("PLC1", {grp("AI", 4, 1, 2)}), {}));
    const int a1 = addVar(runtime.vars(), "a1", "PLC1", "AI_400001");
    BindModbusMasterVariables(runtime.vars(), *hub);
    connectModbusToRuntime(*hub, runtime);
    emit hub->boundVariableValue(a1, QStringLiteral("a1"), QStringLiteral("12.5"));
    EXPECT_EQ(runtime.vars().at(a1).ValueStr, QStringLiteral("12.5"));
    emit hub->boundVariableValue(a1, QStringLiteral("a1"), QStringLiteral("??"));
    EXPECT_EQ(runtime.vars().at(a1).ValueStr, QStringLiteral("??"));
}

TEST_F(ModbusBinding, WritesAreRefusedWhilePollingIsOffAndFailuresAreReported)
{
    // a device on a port that cannot be opened: every exchange fails at once
    qputenv("KORVEX_COM61", "/nonexistent/korvex-binding-test");
    ASSERT_TRUE(AddModbusDevice(dev("PLC1", {grp("AI", 4, 1, 2), grp("DO", 0, 1, 1)}), {}));
    Runtime runtime;
    const int a1 = addVar(runtime.vars(), "a1", "PLC1", "AI_400001");
    const int coil = addVar(runtime.vars(), "coil", "PLC1", "DO_00001");
    addVar(runtime.vars(), "coil", "PLC1", "DO_00001"); // same name: the first of the name is written
    ModbusWriteThrough through(runtime, *hub);
    runtime.setWriteThrough(&through);
    BindModbusMasterVariables(runtime.vars(), *hub);
    QStringList messages;
    QVector<ModbusWriteOutcome> outcomes;
    QObject::connect(hub.get(), &ModbusMasterHub::pollingMessage, [&](const QString& t) { messages << t; });
    QObject::connect(hub.get(), &ModbusMasterHub::writeDone, [&](const ModbusWriteOutcome& o) { outcomes << o; });

    // polling off: nothing is held back for a later start
    EXPECT_FALSE(QueueModbusVariableWrite(runtime.vars(), *hub, a1, QStringLiteral("5")));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("опрос не запущен")));

    hub->setPollingSwitch(true);
    hub->TogglePolling();
    // texts that are no values are not written; unbound variables neither
    EXPECT_FALSE(QueueModbusVariableWrite(runtime.vars(), *hub, a1, QStringLiteral("??")));
    EXPECT_FALSE(QueueModbusVariableWrite(runtime.vars(), *hub, 99, QStringLiteral("1")));
    // by name: "True" as 1, a number as it is, other texts refused at once
    QVector<WriteResult> results;
    const auto keep = [&](const WriteResult& r) { results << r; };
    runtime.WriteVariableByName(QStringLiteral("coil"), QStringLiteral("abc"), keep);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].kind, WriteResult::Kind::Refused);
    runtime.WriteVariableByName(QStringLiteral("coil"), QStringLiteral("True"), keep);
    runtime.WriteVariableByName(QStringLiteral("a1"), QStringLiteral("7"), keep);
    runtime.WriteVariableByName(QStringLiteral("a1"), QStringLiteral("8"), keep);

    ASSERT_TRUE(waitFor([&] { return outcomes.size() >= 3; }, 10000)) << messages.join('|').toStdString();
    // each write was tried, in the order given, and reported as failed
    EXPECT_EQ(outcomes[0].runningNo, runtime.vars().at(coil).RegisterNo);
    EXPECT_EQ(outcomes[0].value, 1);
    EXPECT_EQ(outcomes[1].value, 7);
    EXPECT_EQ(outcomes[2].value, 8);
    // the port could not be opened: nothing went out, the writes failed
    for (const auto& o : outcomes)
        EXPECT_EQ(o.kind, WriteResult::Kind::Failed) << o.text.toStdString();
    ASSERT_TRUE(waitFor([&] { return results.size() >= 4; }, 10000));
    for (int i = 1; i < results.size(); ++i)
        EXPECT_EQ(results[i].kind, WriteResult::Kind::Failed) << results[i].reason.toStdString();
    // nothing was stored: the variables keep what the device showed
    EXPECT_NE(runtime.vars().at(a1).ValueStr, QStringLiteral("8"));
    EXPECT_EQ(messages.filter(QStringLiteral("Запись не выполнена: устройство \"PLC1\"")).size(), 3)
        << messages.join('|').toStdString();
    // a failed write is not taken for the register's value
    EXPECT_EQ(hub->registerValue(runtime.vars().at(a1).RegisterNo), 0);
    hub->setPollingSwitch(false);
    hub->TogglePolling();
    runtime.setWriteThrough(nullptr);
}

TEST(ModbusWriteSlots, OneSlotPerDevice)
{
    ModbusSharedState s;
    ModbusWriteRequest a;
    a.deviceIndex = 1;
    a.value = 1;
    ModbusWriteRequest b;
    b.deviceIndex = 2;
    b.value = 2;
    ASSERT_TRUE(s.offerWrite(a));
    // a write waiting for device 1 (say, a silent device on another port)
    // does not hold back the write for device 2
    ASSERT_TRUE(s.offerWrite(b));
    EXPECT_FALSE(s.offerWrite(a));
    EXPECT_EQ(s.pendingCount(), 2);
    EXPECT_FALSE(s.writePendingFor({3}));
    EXPECT_TRUE(s.writePendingFor({2, 3}));
    auto taken = s.takeWriteFor({2});
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->value, 2);
    EXPECT_FALSE(s.slotFree());
    EXPECT_FALSE(s.takeWriteFor({2}).has_value());
    EXPECT_EQ(s.dropWritesNotFor({2}).size(), 1);
    EXPECT_TRUE(s.slotFree());
}
