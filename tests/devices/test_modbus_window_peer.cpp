// The Modbus window as the main window wires it, against libmodbus servers
// that we did not write: one over Modbus TCP on 127.0.0.1 and one over Modbus
// RTU on a socat pseudo-terminal. Devices are added through the device
// dialog's logic, variables are bound by name, and the servers' registers are
// changed while polling runs.
#include "ModbusWindowWiring.h"
#include "ModbusTestTables.h"
#include "PeerProcess.h"
#include "SettableModbusServer.h"
#include "core/Runtime.h"
#include "platform/Dialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvx::modbusmaster;

namespace {

int addVar(Runtime& rt, const char* name, const char* device, const char* address)
{
    Tx2 v;
    v.Perem = QString::fromUtf8(name);
    v.slot = VarType::ModbusDevice;
    v.AppName = QString::fromUtf8(device);
    v.TopicName = QString::fromUtf8(address);
    return rt.vars().add(v);
}

// Adds a register group in the dialog as an engineer does: name, start,
// length, kind, data type.
void addGroup(kvx::ScriptedDialogs& dialogs, TParamPC6806& d, const char* name, int start, int length,
              QRadioButton* kind, int dataType = 0)
{
    dialogs.inputAnswers << QString::fromUtf8(name);
    d.Button5Click(); // the new group is selected: the fields below edit it
    d.SpinEdit104->setValue(start);
    d.SpinEdit105->setValue(length);
    kind->setChecked(true);
    if (dataType)
        d.CB_Type_4xxx->setCurrentIndex(dataType);
}

} // namespace

TEST(ModbusWindowPeers, TcpAndRtuDevicesFromTheDialogToTheVariablesAndBack)
{
    kvx::ScopedDialogs dialogs;
    resetModbusTables(300);

    // ---- the peers ----
    SettableModbusServer tcp(QStringLiteral(KORVEX_SETTABLE_SERVER));
    ASSERT_TRUE(tcp.start({QStringLiteral("tcp"), QStringLiteral("0")}));
    QString portLine;
    ASSERT_TRUE(tcp.waitLine(QStringLiteral("PORT "), 5000, &portLine)) << tcp.errors().toStdString();
    const int port = portLine.mid(5).toInt();
    QTemporaryDir dir;
    SocatPair pair;
    ASSERT_TRUE(pair.start(dir.path()));
    SettableModbusServer rtu(QStringLiteral(KORVEX_SETTABLE_SERVER));
    ASSERT_TRUE(rtu.start({QStringLiteral("rtu"), pair.b, QStringLiteral("19200"), QStringLiteral("3")}));
    ASSERT_TRUE(rtu.waitLine(QStringLiteral("READY"), 5000)) << rtu.errors().toStdString();
    qputenv("KORVEX_COM65", pair.a.toLocal8Bit());

    ASSERT_TRUE(tcp.set(QStringLiteral("H 0 111")));
    ASSERT_TRUE(tcp.set(QStringLiteral("H 1 222")));
    ASSERT_TRUE(tcp.set(QStringLiteral("H 10 0")));     // FLOAT32 2.5, low word first
    ASSERT_TRUE(tcp.set(QStringLiteral("H 11 16416")));
    ASSERT_TRUE(tcp.set(QStringLiteral("C 2 1")));
    ASSERT_TRUE(rtu.set(QStringLiteral("H 0 333")));
    ASSERT_TRUE(rtu.set(QStringLiteral("D 1 1")));

    // ---- the program's side, wired as the main window wires it ----
    Runtime runtime;
    QMainWindow main;
    main.show();
    ModbusWindowParts parts = installModbusWindow(&main, runtime);
    TOPCForm& form = *parts.window;

    form.setDeviceDialogExec([&](TParamPC6806& d) {
        d.NamePC->setText(QStringLiteral("TCP1"));
        d.CB_RTU_TCP->setCurrentIndex(1);
        d.E_IP->setText(QStringLiteral("127.0.0.1"));
        d.SP_PORT_Tcp->setValue(port);
        addGroup(dialogs.fake, d, "HR", 1, 4, d.Type_4xxxx);
        addGroup(dialogs.fake, d, "F", 11, 2, d.Type_4xxxx, 5);
        addGroup(dialogs.fake, d, "CO", 1, 8, d.Type_0xxxx);
        d.accept();
        return d.result();
    });
    ASSERT_TRUE(form.AddDevice());
    form.setDeviceDialogExec([&](TParamPC6806& d) {
        d.NamePC->setText(QStringLiteral("RTU1"));
        d.Commport_->setCurrentText(QStringLiteral("\\\\.\\COM65"));
        d.Skorost->setCurrentText(QStringLiteral("19200"));
        d.ComboBox3->setCurrentText(QStringLiteral("N"));
        d.SpinEdit1->setValue(3);
        addGroup(dialogs.fake, d, "HR", 1, 2, d.Type_4xxxx);
        addGroup(dialogs.fake, d, "DI", 1, 4, d.Type_1xxxx);
        d.accept();
        return d.result();
    });
    ASSERT_TRUE(form.AddDevice());
    ASSERT_EQ(ModbusDeviceCount, 2);

    const int tHr1 = addVar(runtime, "t_hr1", "TCP1", "HR_400001");
    const int tHr2 = addVar(runtime, "t_hr2", "TCP1", "HR_400002");
    const int tF = addVar(runtime, "t_f", "TCP1", "F_400011_400012");
    const int tCo = addVar(runtime, "t_co3", "TCP1", "CO_00003");
    const int tAlarm = addVar(runtime, "t_alarm", "TCP1", "Alarm");
    const int rHr1 = addVar(runtime, "r_hr1", "RTU1", "HR_400001");
    const int rDi = addVar(runtime, "r_di2", "RTU1", "DI_100002");
    const int rAlarm = addVar(runtime, "r_alarm", "RTU1", "Alarm");
    auto value = [&](int i) { return runtime.vars().at(i).ValueStr; };
    auto waitValue = [&](int i, const QString& text, int ms) { return waitFor([&] { return value(i) == text; }, ms); };

    form.show();
    form.ShowDeviceRegisters(0); // TCP1 in the grid

    // ---- run mode ----
    const ModbusBindingReport report = startModbusWindowPolling(parts, runtime);
    EXPECT_EQ(report.bound, 8) << report.messages().join('|').toStdString();
    EXPECT_EQ(parts.hub->threadCount(), 2);

    EXPECT_TRUE(waitValue(tHr1, QStringLiteral("111"), 8000)) << value(tHr1).toStdString();
    EXPECT_TRUE(waitValue(tHr2, QStringLiteral("222"), 2000));
    EXPECT_TRUE(waitValue(tF, QStringLiteral("2.5"), 2000)) << value(tF).toStdString();
    EXPECT_TRUE(waitValue(tCo, QStringLiteral("1"), 2000));
    EXPECT_TRUE(waitValue(tAlarm, QStringLiteral("0"), 2000));
    EXPECT_TRUE(waitValue(rHr1, QStringLiteral("333"), 8000)) << value(rHr1).toStdString();
    EXPECT_TRUE(waitValue(rDi, QStringLiteral("1"), 2000));
    EXPECT_TRUE(waitValue(rAlarm, QStringLiteral("0"), 2000));
    EXPECT_TRUE(waitFor([&] { return form.cell(3, 2) == QStringLiteral("111"); }, 10000));
    EXPECT_EQ(form.cell(4, 2), QStringLiteral("Good"));
    EXPECT_EQ(form.cell(3, 1), QStringLiteral("0"));

    // the devices' values change: they arrive within a few poll cycles
    ASSERT_TRUE(tcp.set(QStringLiteral("H 0 4242")));
    ASSERT_TRUE(rtu.set(QStringLiteral("H 0 777")));
    EXPECT_TRUE(waitValue(tHr1, QStringLiteral("4242"), 3000)) << value(tHr1).toStdString();
    EXPECT_TRUE(waitValue(rHr1, QStringLiteral("777"), 3000)) << value(rHr1).toStdString();
    EXPECT_TRUE(waitFor([&] { return form.cell(3, 2) == QStringLiteral("4242"); }, 10000));

    // a variable written by name reaches the device's register
    runtime.WriteVariableByName(QStringLiteral("t_hr2"), QStringLiteral("1234"));
    runtime.WriteVariableByName(QStringLiteral("r_hr1"), QStringLiteral("55"));
    runtime.WriteVariableByName(QStringLiteral("t_co3"), QStringLiteral("False"));
    EXPECT_TRUE(tcp.waitLine(QStringLiteral("W 16 1 1234"), 5000)) << tcp.writes().join('|').toStdString();
    EXPECT_TRUE(rtu.waitLine(QStringLiteral("W 16 0 55"), 5000)) << rtu.writes().join('|').toStdString();
    EXPECT_TRUE(tcp.waitLine(QStringLiteral("W 5 2 0"), 5000)) << tcp.writes().join('|').toStdString();
    EXPECT_TRUE(waitFor([&] { return form.messages().filter(QStringLiteral("Записано")).size() >= 3; }, 3000));

    // several writes given quickly to one register arrive in order, the last one last
    const int writesBefore = int(tcp.writes().size());
    for (int v = 1; v <= 20; ++v)
        runtime.WriteVariableByName(QStringLiteral("t_hr2"), QString::number(1000 + v));
    ASSERT_TRUE(tcp.waitLine(QStringLiteral("W 16 1 1020"), 10000)) << tcp.writes().join('|').toStdString();
    const QStringList burst = tcp.writes().mid(writesBefore);
    ASSERT_EQ(burst.size(), 20) << burst.join('|').toStdString();
    for (int v = 1; v <= 20; ++v)
        EXPECT_EQ(burst[v - 1], QStringLiteral("W 16 1 %1").arg(1000 + v));
    EXPECT_TRUE(waitValue(tHr2, QStringLiteral("1020"), 3000)) << value(tHr2).toStdString();
    EXPECT_TRUE(waitFor([&] { return form.cell(3, 3) == QStringLiteral("1020"); }, 10000));

    // the TCP server stops: its device shows as failed, the serial device goes on
    tcp.stop();
    EXPECT_TRUE(waitFor([&] { return form.cell(4, 2) == QStringLiteral("Bad"); }, 10000));
    EXPECT_EQ(form.cell(3, 2), QStringLiteral("???"));
    EXPECT_TRUE(waitFor([&] { return form.cell(3, 1) == QStringLiteral("1"); }, 5000));
    EXPECT_TRUE(waitValue(tAlarm, QStringLiteral("1"), 5000));
    EXPECT_EQ(value(tHr1), QStringLiteral("??"));
    // a write to the silent device does not hold back the serial device's
    // polling or its writes, and is reported as failed, not as done
    runtime.WriteVariableByName(QStringLiteral("t_hr1"), QStringLiteral("9"));
    runtime.WriteVariableByName(QStringLiteral("r_hr1"), QStringLiteral("66"));
    EXPECT_TRUE(rtu.waitLine(QStringLiteral("W 16 0 66"), 5000)) << rtu.writes().join('|').toStdString();
    ASSERT_TRUE(rtu.set(QStringLiteral("H 0 888")));
    EXPECT_TRUE(waitValue(rHr1, QStringLiteral("888"), 5000)) << value(rHr1).toStdString();
    EXPECT_EQ(value(rAlarm), QStringLiteral("0"));
    EXPECT_TRUE(waitFor([&] { return !form.messages().filter(QStringLiteral("Запись не выполнена: устройство \"TCP1\"")).isEmpty(); }, 10000))
        << form.messages().join('|').toStdString();
    EXPECT_TRUE(form.messages().filter(QStringLiteral("Записано: устройство \"TCP1\", регистр 1, значение 9")).isEmpty());

    // ---- edit mode ----
    stopModbusWindowPolling(parts);
    EXPECT_EQ(parts.hub->threadCount(), 0);
    EXPECT_TRUE(form.BitBtn1->isEnabled());
    delete parts.window;
    delete parts.hub;
    rtu.stop();
    pair.stop();
    qunsetenv("KORVEX_COM65");
    ModbusDeviceCount = 0;
}
