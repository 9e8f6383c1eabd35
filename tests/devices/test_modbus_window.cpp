// The Modbus window and its device dialog, offscreen: editing devices and
// register groups, the register grid, locking while polling, minimising.
#include "ModbusTestTables.h"
#include "TOPCForm.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace kvx::modbusmaster;

namespace {

// Every test device sits on port \\.\COM62. Only EditingIsLockedWhilePolling maps that name to a
// path, through KORVEX_COM62.
TModBus_dev dev(const char* name, std::initializer_list<TREG_MB> groups)
{
    return makeDevice(name, QStringLiteral("\\\\.\\COM62"), groups);
}

// Input boxes answered with their proposed text, which is recorded.
struct AcceptProposals : kvx::ScriptedDialogs {
    QStringList proposed;
    // Records each proposed value. A queued answer is handed to the scripted behaviour. With none
    // queued, the question is recorded and accepted with the proposal unchanged.
    bool inputQuery(const QString& caption, const QString& prompt, QString& value) override
    {
        proposed << value;
        if (!inputAnswers.isEmpty())
            return ScriptedDialogs::inputQuery(caption, prompt, value);
        asked.append({QStringLiteral("input"), caption, prompt});
        return true;
    }
};

class ModbusWindowFixture : public ::testing::Test {
protected:
    // Routes all dialogs to this fixture and resets the shared tables. GroupEditing expects
    // MbTimeout 150 and RepeatCount 2 afterwards, which come from resetModbusTables(150, 2).
    void SetUp() override
    {
        kvx::setDialogs(&dialogs);
        resetModbusTables(150, 2);
        ModbusTraceExchange = false;
    }
    // Clears the global device and modem counts and the port mapping, so one test's devices do not
    // leak into the next.
    void TearDown() override
    {
        kvx::setDialogs(nullptr);
        ModbusDeviceCount = 0;
        GsmModemCount = 0;
        qunsetenv("KORVEX_COM62");
    }
    AcceptProposals dialogs;
};

using DeviceDialog = ModbusWindowFixture;
using ModbusWindow = ModbusWindowFixture;

} // namespace

TEST_F(DeviceDialog, RegisterKindsAreCaptionedByWhatTheyRead)
{
    TParamPC6806 d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Параметры устройства"));
    EXPECT_EQ(d.Type_0xxxx->text(), QStringLiteral("0xxxx. Регистры флагов (Coil Status)"));
    EXPECT_EQ(d.Type_1xxxx->text(), QStringLiteral("1xxxx. Регистры дискретных входов (Discrete Inputs)"));
    EXPECT_EQ(d.Type_3xxxx->text(), QStringLiteral("3xxxx. Регистры ввода (Input Registers)"));
    EXPECT_EQ(d.Type_4xxxx->text(), QStringLiteral("4xxxx. Регистры хранения (Holding Registers)"));
    EXPECT_TRUE(d.Type_5xxxx->text().startsWith(QStringLiteral("5xxxx. Регистры хранения")));
    // The port list holds 38 entries, and entry 2 is \\.\COM3.
    EXPECT_EQ(d.Commport_->count(), 38);
    EXPECT_EQ(d.Commport_->itemText(2), QStringLiteral("\\\\.\\COM3"));
}

TEST_F(DeviceDialog, GroupEditing)
{
    // Devices are numbered from 1. With G1 as 4 registers of kind 4, G2 as 8 of kind 0 and G3 as 8
    // of kind 1, removing G1 later leaves 8 + 8 = 16 registers.
    ASSERT_TRUE(AddModbusDevice(dev("PLC1", {grp("G1", 4, 1, 2), grp("G2", 0, 1, 8), grp("G3", 1, 1, 8)}), {}));
    AcceptProposals* self = &dialogs;
    // OK without changes keeps the shared settings and the groups
    ASSERT_TRUE(EditModbusDevice(1, nullptr, [](TParamPC6806&) { return int(QDialog::Accepted); }));
    EXPECT_EQ(MbTimeout, 150);
    EXPECT_EQ(RepeatCount, 2);
    EXPECT_EQ(ModbusDevices[1].groupCount, 3);

    ASSERT_TRUE(EditModbusDevice(1, nullptr, [self](TParamPC6806& d) {
        EXPECT_EQ(d.selectedGroup(), 1);
        EXPECT_FALSE(d.CB_Type_4xxx->isHidden()); // holding registers show their data type
        // a cancelled input box adds nothing
        self->inputAnswers = {QStringLiteral("\x01")};
        d.Button5Click();
        EXPECT_EQ(d.groupCount(), 3);
        // With three groups, the name proposed for a new group is REG4.
        EXPECT_EQ(self->proposed.value(0), QStringLiteral("REG4"));
        // deleting the first of three leaves 3, 2
        d.selectGroup(1);
        // The last group moves into the freed place instead of the others shifting, so G3 becomes
        // group 1 and G2 stays group 2.
        d.Button7Click();
        EXPECT_EQ(d.groupCount(), 2);
        EXPECT_EQ(d.group(1).name, QStringLiteral("G3"));
        EXPECT_EQ(d.group(2).name, QStringLiteral("G2"));
        // renaming
        self->inputAnswers = {QStringLiteral("DI")};
        d.selectGroup(1);
        d.Button6Click();
        EXPECT_EQ(d.ListBox_MB_GROUPS->item(0)->text(), QStringLiteral("DI"));
        // Group 1 is now G3, of kind 1, so the data-type box is hidden.
        EXPECT_TRUE(d.CB_Type_4xxx->isHidden()); // discrete inputs have no data type
        return int(QDialog::Accepted);
    }));
    ASSERT_EQ(ModbusDevices[1].groupCount, 2);
    EXPECT_EQ(ModbusDevices[1].groups[1].name, QStringLiteral("DI"));
    EXPECT_EQ(ModbusDevices[1].registerTotal, 16);
}

TEST_F(DeviceDialog, AModbusTcpDeviceNeedsAnAddress)
{
    TParamPC6806 d;
    // Loads an empty device as device 1. Index 1 of CB_RTU_TCP then selects TCP.
    d.loadDevice(TModBus_dev{}, QString(), 1);
    d.CB_RTU_TCP->setCurrentIndex(1);
    d.E_IP->clear();
    // With TCP chosen and no IP address, accept keeps the dialog open and shows a message.
    d.accept();
    EXPECT_NE(d.result(), int(QDialog::Accepted));
    EXPECT_FALSE(dialogs.asked.isEmpty());
    d.E_IP->setText(QStringLiteral("127.0.0.1"));
    d.accept();
    EXPECT_EQ(d.result(), int(QDialog::Accepted));
}

TEST_F(ModbusWindow, DeviceListAndRegisterGrid)
{
    // The fifth grp argument is a data type. F with type 5 takes two registers and is shown as one
    // row, F_400020_400021.
    ASSERT_TRUE(AddModbusDevice(dev("PLC1", {grp("AI", 4, 1, 2, 0), grp("F", 4, 20, 2, 5), grp("DO", 0, 17, 1),
                                             grp("ST", 5, 1, 1)}), {}));
    ASSERT_TRUE(AddModbusDevice(dev("PLC2", {}), {}));
    ASSERT_TRUE(AddModbusDevice(dev("PLC3", {grp("X", 1, 1, 1)}), {}));
    TGSMmodem m;
    m.name = QStringLiteral("GW");
    m.port = QStringLiteral("\\\\.\\COM5");
    ASSERT_TRUE(AddGsmModemRecord(m));

    ModbusMasterHub hub;
    TOPCForm form(hub, nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Настройка протокола Modbus RTU и TCP"));
    // Six list rows: three devices, a blank line, the modem heading and the modem.
    ASSERT_EQ(form.ListBox->count(), 6);
    EXPECT_EQ(form.ListBox->item(3)->text(), QStringLiteral(" "));
    EXPECT_EQ(form.ListBox->item(4)->text(), QStringLiteral("GSM-модемы:"));
    EXPECT_EQ(form.ListBox->item(5)->text(), QStringLiteral("GW \\\\.\\COM5"));

    // ShowDeviceRegisters takes a list row, and row 0 is device 1. cell takes the column first,
    // then the row.
    form.ShowDeviceRegisters(0);
    EXPECT_EQ(form.shownDevice(), 1);
    EXPECT_EQ(form.StringGrid->rowCount(), 6 + 6);
    EXPECT_EQ(form.StringGrid->columnCount(), 8);
    EXPECT_EQ(form.cell(3, 0), QStringLiteral("Значение"));
    EXPECT_EQ(form.cell(1, 1), QStringLiteral("Alarm"));
    // The headings and a 32-bit value are shown whole, not cut to "Знач…".
    QFont bold = form.StringGrid->font();
    bold.setBold(true);
    // A bold heading plus 8 pixels of room must fit in each of columns 3 to 5.
    for (int c = 3; c <= 5; ++c)
        EXPECT_GE(form.StringGrid->columnWidth(c), QFontMetrics(bold).horizontalAdvance(form.cell(c, 0)) + 8) << c;
    EXPECT_GE(form.StringGrid->columnWidth(3),
              QFontMetrics(form.StringGrid->font()).horizontalAdvance(QStringLiteral("-2147483648")) + 8);
    // ...while the six columns take no more room than they were designed
    // to, unless the description column is down to its own longest text.
    int width = 0;
    for (int c = 0; c <= 5; ++c)
        width += form.StringGrid->columnWidth(c);
    const int description = QFontMetrics(form.StringGrid->font()).horizontalAdvance(form.cell(2, 1));
    EXPECT_GE(form.StringGrid->columnWidth(2), description);
    if (form.StringGrid->columnWidth(2) > description + 12)
        EXPECT_LE(width, 20 + 169 + 332 + 57 + 56 + 47);
    const char* names[][2] = {{"AI_400001", "Регистр 400001"}, {"AI_400002", "Регистр 400002"},
                              {"F_400020_400021", "Регистр 400020/400021"}, {"    ", "     "},
                              {"DO_00017", "Регистр 00017"}, {"ST_500001", "Регистр 500001"}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(form.cell(1, 2 + i), QString::fromUtf8(names[i][0])) << i;
        EXPECT_EQ(form.cell(2, 2 + i), QString::fromUtf8(names[i][1])) << i;
    }
    // the lines between devices and modems do nothing; a modem shows its status
    form.ShowDeviceRegisters(3);
    EXPECT_EQ(form.shownDevice(), 1);
    form.ShowDeviceRegisters(5);
    EXPECT_EQ(form.shownDevice(), 0);
    EXPECT_EQ(form.shownGsmModem(), 1);
    EXPECT_EQ(form.cell(2, 1), QStringLiteral("GW"));
    EXPECT_EQ(form.cell(2, 5), QStringLiteral("Нет"));

    // deleting the first of three devices: the third takes its place
    dialogs.messageAnswers = {kvx::MbNo};
    EXPECT_FALSE(form.DeleteDevice(1));
    dialogs.messageAnswers = {kvx::MbYes};
    // Deleting device 1 of three moves PLC3 into place 1, which FillDeviceList then shows first.
    ASSERT_TRUE(form.DeleteDevice(1));
    form.FillDeviceList();
    EXPECT_EQ(ModbusDeviceCount, 2);
    EXPECT_EQ(form.ListBox->item(0)->text(), QStringLiteral("PLC3"));
    EXPECT_EQ(form.ListBox->item(1)->text(), QStringLiteral("PLC2"));
}

TEST_F(ModbusWindow, EditingIsLockedWhilePolling)
{
    // COM62 is mapped to a path that does not exist, so every poll of PLC1 fails.
    qputenv("KORVEX_COM62", "/nonexistent/korvex-window-test");
    ASSERT_TRUE(AddModbusDevice(dev("PLC1", {grp("AI", 4, 1, 2)}), {}));
    ModbusMasterHub hub;
    TOPCForm form(hub, nullptr);
    form.show();
    // The switch is set before TogglePolling. With one device, one polling thread is started.
    hub.setPollingSwitch(true);
    form.TogglePolling();
    EXPECT_EQ(hub.threadCount(), 1);
    EXPECT_EQ(form.Button1->text(), QStringLiteral("Остановить опрос"));
    for (QPushButton* b : {form.BitBtn1, form.BitBtn2, form.BitBtn3, form.BitBtn4})
        EXPECT_FALSE(b->isEnabled());
    // the failing device shows in the grid
    form.ShowDeviceRegisters(0);
    QDeadlineTimer deadline(5000);
    // Waits up to 5 seconds, checking every 20 ms, for the first register's status column to read
    // Bad.
    while (form.cell(4, 2) != QStringLiteral("Bad") && !deadline.hasExpired())
        QTest::qWait(20);
    EXPECT_EQ(form.cell(3, 2), QStringLiteral("???"));
    EXPECT_EQ(form.cell(3, 1), QStringLiteral("1"));
    hub.setPollingSwitch(false);
    form.TogglePolling();
    EXPECT_EQ(hub.threadCount(), 0);
    EXPECT_EQ(form.Button1->text(), QStringLiteral("Начать опрос"));
    for (QPushButton* b : {form.BitBtn1, form.BitBtn2, form.BitBtn3, form.BitBtn4})
        EXPECT_TRUE(b->isEnabled());
}

TEST_F(ModbusWindow, MinimisingHidesTheApplicationBehindItsIconAndTheIconBringsItBack)
{
    QMainWindow main;
    main.show();
    ModbusMasterHub hub;
    TOPCForm form(hub, nullptr);
    form.setMainWindow(&main);
    kvx::FakeNotificationIcon icon;
    form.setNotificationIcon(&icon);
    form.show();

    // Minimising hides both the main window and this window and shows the icon. Clicking the icon
    // undoes all three.
    form.minimizeToTray();
    EXPECT_TRUE(form.hiddenInTray());
    EXPECT_TRUE(icon.shown);
    EXPECT_FALSE(main.isVisible());
    EXPECT_FALSE(form.isVisible());

    icon.click(); // the operator clicks the icon
    EXPECT_FALSE(form.hiddenInTray());
    EXPECT_FALSE(icon.shown);
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(form.isVisible());
}

TEST_F(ModbusWindow, WithoutANotificationAreaMinimisingHidesNothing)
{
    QMainWindow main;
    main.show();
    ModbusMasterHub hub;
    TOPCForm form(hub, nullptr);
    form.setMainWindow(&main);
    kvx::FakeNotificationIcon icon;
    // With no notification area, nothing is hidden and the icon is never shown, so shows stays 0.
    icon.available = false;
    form.setNotificationIcon(&icon);
    form.show();
    form.minimizeToTray();
    EXPECT_FALSE(form.hiddenInTray());
    EXPECT_EQ(icon.shows, 0);
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(form.isVisible());

    // the same through the window's own minimise, with Qt's icon on a
    // platform that has no notification area (the offscreen one)
    TOPCForm real(hub, nullptr);
    real.setMainWindow(&main);
    real.show();
    real.showMinimized();
    // The wait lets the minimise reach the window before its state is checked.
    QTest::qWait(50);
    EXPECT_FALSE(real.hiddenInTray());
    EXPECT_TRUE(real.isVisible());
    EXPECT_TRUE(main.isVisible());
}
