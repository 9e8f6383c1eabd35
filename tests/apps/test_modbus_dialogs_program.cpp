// The Modbus device dialog and the Modbus slave settings dialog, opened as the
// program opens them: from the main window's menu, the device dialog through
// the Modbus window's "Изменить". OK stores back every number the engineer
// left alone as it was loaded, and refuses what cannot be used, naming the
// field.
#include "KorvexWiring.h"
#include "ModbusTestTables.h"

#include "ChangePipeline.h"
#include "Dialogs.h"
#include "MainMenus.h"
#include "Runtime.h"
#include "TOPCForm.h"
#include "TParamPC6806.h"
#include "Tmodbus_slave.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>
#include <memory>

namespace {

QStringList messages(const kvx::ScriptedDialogs& dialogs)
{
    QStringList out;
    for (const auto& q : dialogs.asked)
        if (q.kind == QLatin1String("message"))
            out << q.text;
    return out;
}

} // namespace

// "Настройка протокола ModBus" → the device → "Изменить" → a new name only →
// OK: the numbers come back as they were; one that cannot go on the wire is
// refused with its field named, and nothing is stored.
TEST(ModbusDialogsProgram, DeviceDialogKeepsUntouchedNumbersAndRefusesWhatCannotGoOnTheWire)
{
    struct Case {
        const char* what;
        int address, valueTrue, start;
        const char* refusal; // empty: stored
    };
    const Case cases[] = {
        {"every number fits", 200, 65535, 40000, ""},
        {"address above one byte", 300, 1, 1, "Адрес устройства 300"},
        {"TRUE value above 16 bits", 1, 70000, 1, "TRUE 70000"},
        {"start beyond the last register", 1, 1, 70000, "начало регистра 70000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetModbusMasterGlobals();
        kvx::ScopedDialogs dialogs;
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        TModBus_dev d = makeDevice("PLC", QStringLiteral("\\\\.\\COM62"), {grp("G1", 4, c.start, 2)});
        d.address = c.address;
        d.valueTrue = c.valueTrue;
        ASSERT_TRUE(AddModbusDevice(d, {}));

        bool windowShown = false, deviceDialogShown = false;
        dialogs.fake.dialogAnswers << [&](QDialog& window) {
            auto* form = qobject_cast<TOPCForm*>(&window);
            EXPECT_NE(form, nullptr) << window.metaObject()->className();
            if (!form)
                return int(QDialog::Rejected);
            windowShown = true;
            form->ListBox->setCurrentRow(0);
            form->BitBtn2->click(); // "Изменить"
            return int(QDialog::Rejected);
        };
        dialogs.fake.dialogAnswers << [&](QDialog& dialog) {
            auto* dlg = qobject_cast<TParamPC6806*>(&dialog);
            EXPECT_NE(dlg, nullptr) << dialog.metaObject()->className();
            if (!dlg)
                return int(QDialog::Rejected);
            deviceDialogShown = true;
            dlg->NamePC->setText(QStringLiteral("PLC2")); // the only edit
            dlg->Button1->click();
            return dlg->result();
        };
        QAction* open = main->menus().action(QStringLiteral("ModBus1Click"));
        ASSERT_NE(open, nullptr);
        open->trigger();
        EXPECT_TRUE(windowShown);
        EXPECT_TRUE(deviceDialogShown);

        const TModBus_dev& after = ModbusDevices[1];
        EXPECT_EQ(after.address, c.address);
        EXPECT_EQ(after.valueTrue, c.valueTrue);
        EXPECT_EQ(after.groups[1].start, c.start);
        const QStringList told = messages(dialogs.fake);
        if (*c.refusal) {
            EXPECT_EQ(after.name, QStringLiteral("PLC"));
            ASSERT_EQ(told.size(), 1);
            EXPECT_TRUE(told[0].contains(QString::fromUtf8(c.refusal))) << told[0].toStdString();
        } else {
            EXPECT_EQ(after.name, QStringLiteral("PLC2"));
            EXPECT_TRUE(told.isEmpty()) << told.join('|').toStdString();
        }
    }
    resetModbusMasterGlobals();
}

// "Параметры ModBus-Slave, МЭК 60870-5-104 Slave" → OK: the address and the
// ports the engineer did not touch are stored as the project held them, also
// outside the ranges the fields offer; an address or a port that a channel
// switched on cannot use is refused with the field named, and nothing is
// stored.
TEST(ModbusDialogsProgram, SlaveSettingsKeepUntouchedNumbersAndRefuseWhatCannotBeUsed)
{
    struct Case {
        const char* what;
        int address, tcpPort;
        bool rtu, tcp, iec;
        int typedPort;       // 0: the port field is left alone
        int storedAddress, storedPort;
        const char* refusal; // empty: stored
    };
    const Case cases[] = {
        {"a new project's zeros", 0, 0, false, false, false, 0, 0, 0, ""},
        {"an IEC 104 common address above one byte", 300, 2404, false, false, true, 0, 300, 2404, ""},
        {"a typed port is taken", 0, 0, false, false, false, 1502, 0, 1502, ""},
        {"address 0 for the RTU slave", 0, 0, true, false, false, 0, 0, 0, "Адрес: 0"},
        {"address above one byte for the TCP slave", 300, 1502, false, true, false, 0, 300, 1502, "Адрес: 300"},
        {"port 0 for the TCP slave", 5, 0, false, true, false, 0, 5, 0, "TCP-порт ModBus-TCP: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvx::ScopedDialogs dialogs;
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        Runtime& rt = main->runtime();
        rt.SlaveSettings = ModbusSlaveSettings{};
        rt.SlaveSettings.MbSlaveAddress = c.address;
        rt.SlaveSettings.ModbusTcpPort = c.tcpPort;
        rt.SlaveSettings.Baud = 9600;
        rt.pipeline().UseMbRtuSlave = c.rtu;
        rt.pipeline().UseMbTcpSlave = c.tcp;
        rt.pipeline().UseIec104 = c.iec;

        bool shown = false;
        dialogs.fake.dialogAnswers << [&](QDialog& dialog) {
            auto* dlg = qobject_cast<Tmodbus_slave*>(&dialog);
            EXPECT_NE(dlg, nullptr) << dialog.metaObject()->className();
            if (!dlg)
                return int(QDialog::Rejected);
            shown = true;
            // The fields show what is stored.
            EXPECT_EQ(dlg->SpinEdit_MB_adr->value(), c.address);
            EXPECT_EQ(dlg->MB_TCP_Port->value(), c.tcpPort);
            dlg->CB_Baud->setCurrentText(QStringLiteral("19200")); // an unrelated edit
            if (c.typedPort)
                dlg->MB_TCP_Port->setValue(c.typedPort);
            dlg->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
            return dlg->result();
        };
        QAction* open = main->menus().action(QStringLiteral("ModBusSlave1Click"));
        ASSERT_NE(open, nullptr);
        open->trigger();
        EXPECT_TRUE(shown);

        EXPECT_EQ(rt.SlaveSettings.MbSlaveAddress, c.storedAddress);
        EXPECT_EQ(rt.SlaveSettings.ModbusTcpPort, c.storedPort);
        const QStringList told = messages(dialogs.fake);
        if (*c.refusal) {
            EXPECT_EQ(rt.SlaveSettings.Baud, 9600) << "nothing is stored";
            ASSERT_EQ(told.size(), 1);
            EXPECT_TRUE(told[0].contains(QString::fromUtf8(c.refusal))) << told[0].toStdString();
        } else {
            EXPECT_EQ(rt.SlaveSettings.Baud, 19200);
            // The IEC 104 numbers below their minimums show the station's
            // defaults, and are kept as stored.
            EXPECT_EQ(rt.SlaveSettings.Iec104Port, 0);
            EXPECT_EQ(rt.SlaveSettings.Iec104K, 0);
            EXPECT_EQ(rt.SlaveSettings.Iec104W, 0);
            EXPECT_TRUE(told.isEmpty()) << told.join('|').toStdString();
        }
    }
}
