// The Modbus device dialog and the Modbus slave settings dialog, opened as the
// program opens them: from the main window's menu, the device dialog through
// the Modbus window's "Добавить устройство" and "Изменить". OK stores back
// every number the engineer left alone as it was loaded, and refuses what
// cannot be used, naming the field.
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
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <gtest/gtest.h>
#include <functional>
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

// Input boxes answered with the text they propose, which is recorded.
struct AcceptProposals : kvx::ScriptedDialogs {
    QStringList proposed;
    bool inputQuery(const QString& caption, const QString& prompt, QString& value) override
    {
        proposed << value;
        asked.append({QStringLiteral("input"), caption, prompt});
        return true;
    }
};

// "Настройка протокола ModBus", the first device selected, then `button` of
// the Modbus window; `fill` answers the device dialog it opens. Says whether
// both were shown.
void throughModbusWindow(TMain& main, kvx::ScriptedDialogs& dialogs, QPushButton* TOPCForm::*button,
                         std::function<int(TParamPC6806&)> fill, bool* windowShown, bool* dialogShown)
{
    *windowShown = *dialogShown = false;
    dialogs.dialogAnswers << [=](QDialog& window) {
        auto* form = qobject_cast<TOPCForm*>(&window);
        EXPECT_NE(form, nullptr) << window.metaObject()->className();
        if (!form)
            return int(QDialog::Rejected);
        *windowShown = true;
        form->ListBox->setCurrentRow(0);
        (form->*button)->click();
        return int(QDialog::Rejected);
    };
    dialogs.dialogAnswers << [=](QDialog& dialog) {
        auto* dlg = qobject_cast<TParamPC6806*>(&dialog);
        EXPECT_NE(dlg, nullptr) << dialog.metaObject()->className();
        if (!dlg)
            return int(QDialog::Rejected);
        *dialogShown = true;
        return fill(*dlg);
    };
    QAction* open = main.menus().action(QStringLiteral("ModBus1Click"));
    ASSERT_NE(open, nullptr);
    open->trigger();
}

} // namespace

// "Добавить устройство": the fields, two groups and the shared settings of
// the dialog make the new device.
TEST(ModbusDialogsProgram, AddingADeviceWithItsGroups)
{
    resetModbusMasterGlobals();
    AcceptProposals dialogs;
    const struct Installed {
        explicit Installed(kvx::IUserDialogs* d) { kvx::setDialogs(d); }
        ~Installed() { kvx::setDialogs(nullptr); }
    } installed(&dialogs);
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    bool windowShown = false, dialogShown = false;
    throughModbusWindow(*main, dialogs, &TOPCForm::BitBtn1, [&](TParamPC6806& d) {
        d.NamePC->clear(); // an empty name becomes "Modbus" + index
        d.Skorost->setCurrentText(QStringLiteral("19200"));
        d.SpinEdit1->setValue(7);
        d.SpinEdit104->setValue(10);
        d.SpinEdit105->setValue(4);
        d.Button5->click(); // "REG1": discrete inputs until changed
        d.Type_4xxxx->setChecked(true);
        d.CB_Type_4xxx->setCurrentIndex(5);
        d.SpinEdit104->setValue(1);
        d.SpinEdit105->setValue(2);
        d.Button5->click(); // "REG2"
        d.Type_3xxxx->setChecked(true); // input registers can be chosen
        d.MBtimout->setValue(300);
        d.povtornZapros->setValue(4);
        d.CB_Save_Obmen_v_File->setChecked(true);
        d.Button1->click();
        return d.result();
    }, &windowShown, &dialogShown);
    EXPECT_TRUE(windowShown);
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(dialogs.proposed, (QStringList{QStringLiteral("REG1"), QStringLiteral("REG2")}));
    ASSERT_EQ(ModbusDeviceCount, 1);
    const TModBus_dev& dv = ModbusDevices[1];
    EXPECT_EQ(dv.name, QStringLiteral("Modbus1"));
    EXPECT_EQ(dv.baudRate, 19200);
    EXPECT_EQ(dv.address, 7);
    ASSERT_EQ(dv.groupCount, 2);
    EXPECT_EQ(dv.groups[1].name, QStringLiteral("REG1"));
    EXPECT_EQ(dv.groups[1].regType, 4);
    EXPECT_EQ(dv.groups[1].dataType, 5);
    EXPECT_EQ(dv.groups[1].start, 1);
    EXPECT_EQ(dv.groups[1].length, 2);
    EXPECT_EQ(dv.groups[2].regType, 3);
    EXPECT_EQ(dv.groups[2].start, 1);
    EXPECT_EQ(dv.registerTotal, 4);
    EXPECT_EQ(MbTimeout, 300);
    EXPECT_EQ(RepeatCount, 4);
    EXPECT_TRUE(ModbusTraceExchange);
    resetModbusMasterGlobals();
}

// "Изменить", edits of every kind, then "Cancel": nothing of them is kept.
TEST(ModbusDialogsProgram, CancelKeepsNothingOfWhatWasEdited)
{
    resetModbusMasterGlobals();
    MbTimeout = 150;
    RepeatCount = 2;
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    ASSERT_TRUE(AddModbusDevice(makeDevice("PLC1", QStringLiteral("\\\\.\\COM62"),
                                           {grp("A", 4, 1, 2), grp("B", 0, 1, 8), grp("C", 1, 1, 8)}),
                                {}));
    const TModBus_dev before = ModbusDevices[1];
    bool windowShown = false, dialogShown = false;
    dialogs.fake.inputAnswers = {QStringLiteral("NEW")};
    throughModbusWindow(*main, dialogs.fake, &TOPCForm::BitBtn2, [](TParamPC6806& d) {
        d.NamePC->setText(QStringLiteral("renamed"));
        d.selectGroup(1);
        d.Button7->click();               // delete a group
        d.Button5->click();               // add one
        d.selectGroup(1);
        d.SpinEdit105->setValue(99);      // change a length
        d.Type_0xxxx->setChecked(true);   // and a kind
        d.MBtimout->setValue(999);
        d.povtornZapros->setValue(9);
        d.CancelBtn->click();
        return d.result();
    }, &windowShown, &dialogShown);
    EXPECT_TRUE(windowShown);
    EXPECT_TRUE(dialogShown);
    const TModBus_dev& after = ModbusDevices[1];
    EXPECT_EQ(after.name, before.name);
    ASSERT_EQ(after.groupCount, 3);
    for (int g = 1; g <= 3; ++g) {
        EXPECT_EQ(after.groups[g].name, before.groups[g].name);
        EXPECT_EQ(after.groups[g].length, before.groups[g].length);
        EXPECT_EQ(after.groups[g].regType, before.groups[g].regType);
    }
    EXPECT_EQ(MbTimeout, 150);
    EXPECT_EQ(RepeatCount, 2);
    resetModbusMasterGlobals();
}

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

        bool windowShown = false, dialogShown = false;
        throughModbusWindow(*main, dialogs.fake, &TOPCForm::BitBtn2, [](TParamPC6806& dlg) {
            dlg.NamePC->setText(QStringLiteral("PLC2")); // the only edit
            dlg.Button1->click();
            return dlg.result();
        }, &windowShown, &dialogShown);
        EXPECT_TRUE(windowShown);
        EXPECT_TRUE(dialogShown);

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
        rt.SlaveSettings.Iec104K = 0; // as an older program stored them
        rt.SlaveSettings.Iec104W = 0;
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
