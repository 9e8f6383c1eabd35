// The Modbus slave settings dialog and the slave's run-mode steps, offscreen.
#include "ModbusSlaveWiring.h"
#include "PeerProcess.h"
#include "Tmodbus_slave.h"
#include "core/ChangePipeline.h"
#include "core/RunMode.h"
#include "core/Runtime.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTabWidget>
#include <QImage>
#include <QMainWindow>
#include <QSpinBox>
#include <QStatusBar>
#include <QHeaderView>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvx::modbusslave;

namespace {

// Returns an empty QString when the cell has no item, so checks can compare an absent cell with
// QString().
QString cellText(QTableWidget* g, int r, int c)
{
    auto* it = g->item(r, c);
    return it ? it->text() : QString();
}

// Grows the grid only when row r is missing: on a one-row grid, setCell(g, 3, …) makes four rows.
// An item already in the cell is replaced.
void setCell(QTableWidget* g, int r, int c, const QString& text)
{
    if (g->rowCount() <= r)
        g->setRowCount(r + 1);
    g->setItem(r, c, new QTableWidgetItem(text));
}

// Each test gets a runtime that knows four variables, Var1, Sw, P and Both, which the tables can
// name. Messages the code shows are recorded in dialogs.fake.asked, which the tests inspect.
class SlaveDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* n : {"Var1", "Sw", "P", "Both"}) {
            Tx2 v;
            v.Perem = QString::fromLatin1(n);
            rt.vars().add(v);
        }
    }
    kvx::ScopedDialogs dialogs;
    Runtime rt;
    Tmodbus_slave dlg;
};

} // namespace

// The address and the Modbus TCP port show what is stored, also outside the
// ranges offered for new values; the IEC 104 numbers below their minimums
// show the defaults the station then uses. OK without touching them gives
// every number back as stored.
TEST_F(SlaveDialog, StoredNumbersShowAsStoredAndComeBackUntouched)
{
    // address and tcpPort are what is stored; shownAddress and shownPort are what the spin boxes
    // must then display.
    struct Case {
        const char* what;
        int address, tcpPort, shownAddress, shownPort;
    };
    const Case cases[] = {
        {"a new project: 0 everywhere", 0, 0, 0, 0},
        {"an address above one byte", 300, 502, 300, 502},
        {"within the ranges", 17, 1502, 17, 1502},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tmodbus_slave::Values v;
        v.address = c.address;
        v.settings.ModbusTcpPort = c.tcpPort;
        Tmodbus_slave dialog;
        dialog.fill(v, {});
        EXPECT_EQ(dialog.SpinEdit_MB_adr->value(), c.shownAddress);
        EXPECT_EQ(dialog.MB_TCP_Port->value(), c.shownPort);
        // In all three cases the IEC 104 fields are left as default-constructed Values, and the
        // boxes still show 2404, 12 and 8.
        EXPECT_EQ(dialog.IEC_104_Port->value(), 2404);
        EXPECT_EQ(dialog.IEC_104_K->value(), 12);
        EXPECT_EQ(dialog.IEC_104_W->value(), 8);
        EXPECT_EQ(dialog.MB_TCP_Port->maximum(), 65535) << "port fields stop at 65535";
        EXPECT_EQ(dialog.IEC_104_Port->maximum(), 65535);
        // With no stored coils, the coil grid still has one row.
        EXPECT_EQ(dialog.StringGrid_0xxxx->rowCount(), 1);

        Tmodbus_slave::Values out;
        ASSERT_TRUE(dialog.edited(out, nullptr));
        EXPECT_EQ(out.address, c.address);
        EXPECT_EQ(out.settings.ModbusTcpPort, c.tcpPort);
        // The IEC 104 numbers are compared with what was stored in v, not with 2404, 12 and 8. An
        // untouched dialog therefore does not write its shown defaults back.
        EXPECT_EQ(out.settings.Iec104Port, v.settings.Iec104Port);
        EXPECT_EQ(out.settings.Iec104K, v.settings.Iec104K);
        EXPECT_EQ(out.settings.Iec104W, v.settings.Iec104W);
    }
}

TEST_F(SlaveDialog, FillAndStoreRoundTripTheTables)
{
    Tmodbus_slave::Values v;
    v.address = 17;
    v.useTcp = true;
    v.useIec104 = true;
    v.settings.ModbusTcpPort = 1502;
    v.settings.Iec104Port = 2404;
    v.settings.Iec104K = 12;
    v.settings.Iec104W = 8;
    // The test reads these fields as variable, address, command address and data type: Inputs
    // {"Sw", 7, 100, 0} comes back with CommandAddress 100, and Registers {"P", 10, 0, 5} comes
    // back with DataType 5.
    v.settings.Coils = {{QStringLiteral("Sw"), 3, 0, 0}};
    v.settings.Inputs = {{QStringLiteral("Sw"), 7, 100, 0}, {QStringLiteral("Var1"), 8, 0, 0}};
    v.settings.Registers = {{QStringLiteral("P"), 10, 0, 5}};
    dlg.fill(v, {QStringLiteral("Var1"), QStringLiteral("Sw")});
    EXPECT_EQ(cellText(dlg.StringGrid_1xxxx, 0, 1), QStringLiteral("100"));
    EXPECT_EQ(cellText(dlg.StringGrid_1xxxx, 1, 1), QString()) << "no command address: the cell stays empty";
    // Data type 5 is shown by its name in column 2 of the holding-register grid.
    EXPECT_EQ(cellText(dlg.StringGrid_4xxxx, 0, 2), QStringLiteral("float32 (Real32)"));
    Tmodbus_slave::Values out;
    ASSERT_TRUE(dlg.edited(out, nullptr));
    EXPECT_EQ(out.address, 17);
    EXPECT_TRUE(out.useTcp);
    EXPECT_TRUE(out.useIec104);
    // useRtu is never set in v, so it comes back false.
    EXPECT_FALSE(out.useRtu);
    EXPECT_EQ(out.settings.ModbusTcpPort, 1502);
    ASSERT_EQ(out.settings.Inputs.size(), 2);
    EXPECT_EQ(out.settings.Inputs[0].CommandAddress, 100);
    // The empty command-address cell reads back as 0, the value it came from.
    EXPECT_EQ(out.settings.Inputs[1].CommandAddress, 0);
    ASSERT_EQ(out.settings.Registers.size(), 1);
    EXPECT_EQ(out.settings.Registers[0].DataType, 5);
}

TEST_F(SlaveDialog, ImportEmptiesTheGridAndTakesTheGoodLines)
{
    dlg.fill({}, {});
    // Content on rows 0 to 3 before the import shows that the import clears the grid instead of
    // appending to it.
    setCell(dlg.StringGrid_0xxxx, 0, 0, QStringLiteral("1"));
    setCell(dlg.StringGrid_0xxxx, 3, 1, QStringLiteral("Old"));
    // The first line is taken as a heading. Of the three lines after it, only "10;Var1" ends up in
    // the grid, and no message is shown for the others.
    dlg.importText(dlg.StringGrid_0xxxx, QStringLiteral("h\n10;Var1\n;x\n 11;y\n"));
    ASSERT_EQ(dlg.StringGrid_0xxxx->rowCount(), 1);
    EXPECT_EQ(cellText(dlg.StringGrid_0xxxx, 0, 0), QStringLiteral("10"));
    EXPECT_EQ(cellText(dlg.StringGrid_0xxxx, 0, 1), QStringLiteral("Var1"));
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());

    // Lines short of fields or with letters for addresses: one message naming them.
    dlg.importText(dlg.StringGrid_1xxxx, QStringLiteral("hdr\r\n5;0;Sw\r\nab;0;P\r\n6;Var1\r\n7;12;Var1;\r\n"));
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    const QString text = dialogs.fake.asked[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("«ab;0;P»"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("«6;Var1»"))) << text.toStdString();
    // Row 1 holds the "7;12;Var1;" line, so its command address and variable land in columns 1 and
    // 2.
    ASSERT_EQ(dlg.StringGrid_1xxxx->rowCount(), 2);
    EXPECT_EQ(cellText(dlg.StringGrid_1xxxx, 1, 1), QStringLiteral("12"));
    EXPECT_EQ(cellText(dlg.StringGrid_1xxxx, 1, 2), QStringLiteral("Var1"));
    // The tables themselves change only on "OK".
    EXPECT_TRUE(rt.SlaveSettings.Inputs.isEmpty());
}

TEST_F(SlaveDialog, RowsWithAddressesOutsideTheImagesAreRefusedOnOk)
{
    dlg.fill({}, {});
    // Traced row by row: -5, 65535 and x1 are refused, while 0 and 65534 pass. The accepted
    // addresses therefore run from 0 to 65534.
    const char* addresses[] = {"-5", "65535", "x1", "0", "65534"};
    for (int r = 0; r < 5; ++r) {
        setCell(dlg.StringGrid_4xxxx, r, 0, QString::fromLatin1(addresses[r]));
        setCell(dlg.StringGrid_4xxxx, r, 1, QStringLiteral("P"));
    }
    // OK checks every row first and shows a single message for all refused rows, instead of one
    // message per row.
    dlg.OKBtnClick();
    EXPECT_NE(dlg.result(), QDialog::Accepted) << "the dialog stays open";
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    const QString text = dialogs.fake.asked[0].text;
    for (const char* bad : {"«-5»", "«65535»", "«x1»"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(bad))) << bad << " " << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("«0»")));

    // Mended, the rest is taken, address 0 included.
    dlg.StringGrid_4xxxx->removeRow(0);
    dlg.StringGrid_4xxxx->removeRow(0);
    dlg.StringGrid_4xxxx->removeRow(0);
    Tmodbus_slave::Values out;
    ASSERT_TRUE(dlg.edited(out, nullptr));
    ASSERT_EQ(out.settings.Registers.size(), 2);
    EXPECT_EQ(out.settings.Registers[0].Address, 0);
    EXPECT_EQ(out.settings.Registers[1].Address, 65534);
}

TEST_F(SlaveDialog, DeletingARowMovesTheCellsBelowUp)
{
    dlg.fill({}, {});
    for (int r = 0; r < 3; ++r) {
        setCell(dlg.StringGrid_4xxxx, r, 0, QString::number(10 + r));
        setCell(dlg.StringGrid_4xxxx, r, 1, QStringLiteral("V%1").arg(r));
        setCell(dlg.StringGrid_4xxxx, r, 2, Tmodbus_slave::typeNames()[r]);
    }
    // With row 1 current, ToolButton10Click removes it. Row 1 then holds what was row 2 (12, V2,
    // the third type name) in all three columns.
    dlg.StringGrid_4xxxx->setCurrentCell(1, 0);
    dlg.ToolButton10Click();
    ASSERT_EQ(dlg.StringGrid_4xxxx->rowCount(), 2);
    EXPECT_EQ(cellText(dlg.StringGrid_4xxxx, 1, 0), QStringLiteral("12"));
    EXPECT_EQ(cellText(dlg.StringGrid_4xxxx, 1, 1), QStringLiteral("V2"));
    EXPECT_EQ(cellText(dlg.StringGrid_4xxxx, 1, 2), Tmodbus_slave::typeNames()[2]);
    // ToolButton9Click adds one row, taking the grid from 2 rows to 3.
    dlg.ToolButton9Click();
    EXPECT_EQ(dlg.StringGrid_4xxxx->rowCount(), 3);
}

TEST_F(SlaveDialog, ConfirmedTablesServeAVariableOfCoilAndRegisterAsTheRegister)
{
    QMainWindow w;
    RunModeSequence rm(rt);
    // Wires the slave into the window, the runtime and the run-mode sequence. parts.channels is
    // what the dialog is then stored into.
    ModbusSlaveParts parts = installModbusSlave(&w, rt, rm, nullptr);
    // valuesOf(rt) reads the runtime's current slave settings, so the dialog starts from what the
    // runtime holds.
    dlg.fill(Tmodbus_slave::valuesOf(rt), {});
    // Both is put at address 40 in the coil grid and in the holding-register grid.
    setCell(dlg.StringGrid_0xxxx, 0, 0, QStringLiteral("40"));
    setCell(dlg.StringGrid_0xxxx, 0, 1, QStringLiteral("Both"));
    setCell(dlg.StringGrid_4xxxx, 0, 0, QStringLiteral("40"));
    setCell(dlg.StringGrid_4xxxx, 0, 1, QStringLiteral("Both"));
    ASSERT_TRUE(storeModbusSlaveDialog(dlg, rt, *parts.channels));
    // N19Click enters run mode, where the tables are assigned to the variables. SlaveTable 4 below
    // shows the holding-register table won over the coil table.
    ASSERT_TRUE(rm.N19Click());
    const int i = rt.vars().indexOf(QStringLiteral("Both"));
    EXPECT_EQ(rt.vars().at(i).SlaveTable, 4);
    rt.SetVariableFromSource(QStringLiteral("Both"), i, QStringLiteral("7"));
    ModbusSlave& slave = parts.channels->slave();
    // After the leading 01, the bytes 03 0028 0001 ask Modbus function 3 (read holding registers)
    // for one register at 0x28 = 40. The reply 03 02 0007 carries two data bytes holding 7, the
    // value just set.
    EXPECT_EQ(slave.answer(QByteArray::fromHex("010300280001")).toHex(), QByteArray("03020007"));
    // Function 1 (read coils) for one coil at 40 answers with one data byte of 00. The coil entry
    // for Both does not serve its value.
    EXPECT_EQ(slave.answer(QByteArray::fromHex("010100280001")).toHex(), QByteArray("010100"));
}

TEST_F(SlaveDialog, SerialPortReopenedOnOkAndItsFailureShown)
{
    QMainWindow w;
    RunModeSequence rm(rt);
    ModbusSlaveParts parts = installModbusSlave(&w, rt, rm, nullptr);
    QTemporaryDir dir;
    SocatPair pair;
    ASSERT_TRUE(pair.start(dir.path()));
    // Through the environment, COM34 names one end of the pair, and COM35 names a path in the
    // temporary directory that does not exist.
    qputenv("KORVEX_COM34", pair.a.toLocal8Bit());
    qputenv("KORVEX_COM35", dir.filePath(QStringLiteral("missing")).toLocal8Bit());
    dlg.fill(Tmodbus_slave::valuesOf(rt), {});
    dlg.CB_Active->setChecked(true);
    dlg.SpinEdit_MB_adr->setValue(1); // a new project's address 0 is no slave's
    dlg.ComboBoxCOM_Port->setCurrentText(QStringLiteral("COM34"));
    ASSERT_TRUE(storeModbusSlaveDialog(dlg, rt, *parts.channels));
    EXPECT_TRUE(parts.channels->serialPort().isOpen()) << "open at once, in edit mode";
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());

    // Storing again with a port that cannot be opened leaves the serial port closed and shows
    // exactly one message.
    dlg.ComboBoxCOM_Port->setCurrentText(QStringLiteral("COM35"));
    ASSERT_TRUE(storeModbusSlaveDialog(dlg, rt, *parts.channels));
    EXPECT_FALSE(parts.channels->serialPort().isOpen());
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_TRUE(dialogs.fake.asked[0].text.startsWith(QStringLiteral("Ошибка при открытии COM-порта")));
    qunsetenv("KORVEX_COM34");
    qunsetenv("KORVEX_COM35");
}

TEST_F(SlaveDialog, RefusedBindShownOnceRunModeHasStartedMappingStillAssigned)
{
    QTcpServer taken;
    // Port 0 lets the system pick a free port. This server then holds it, so the slave's bind on
    // the same port is refused.
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    QMainWindow w;
    RunModeSequence rm(rt);
    ModbusSlaveParts parts = installModbusSlave(&w, rt, rm, nullptr);
    rt.pipeline().UseMbTcpSlave = true;
    rt.SlaveSettings.ModbusTcpPort = taken.serverPort();
    rt.SlaveSettings.Registers = {{QStringLiteral("P"), 10, 0, 0}};
    int askedDuringStart = -1;
    // The trace callback records how many messages had been shown when the StartScanTimer step
    // ran. -1 would mean that step was never traced.
    rm.setTrace([&](const QString& step) {
        if (step == QLatin1String("StartScanTimer"))
            askedDuringStart = int(dialogs.fake.asked.size());
    });
    ASSERT_TRUE(rm.N19Click());
    EXPECT_EQ(askedDuringStart, 0) << "no box inside the start sequence";
    // The register mapping for P is assigned even though the TCP bind failed.
    EXPECT_EQ(rt.vars().at(rt.vars().indexOf(QStringLiteral("P"))).SlaveAddress, 10);
    // The message arrives only after the start sequence, so the test waits for it for up to 10000.
    waitFor([&] { return !dialogs.fake.asked.isEmpty(); }, 10000);
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_TRUE(dialogs.fake.asked[0].text.contains(QString::number(taken.serverPort())))
        << dialogs.fake.asked[0].text.toStdString();

    // A free port: the TCP slave listens until edit mode closes it.
    taken.close();
    ASSERT_TRUE(rm.N20Click());
    EXPECT_FALSE(parts.channels->tcpServer().isListening());
    ASSERT_TRUE(rm.N19Click());
    EXPECT_TRUE(parts.channels->tcpServer().isListening());
    ASSERT_TRUE(rm.N20Click());
    EXPECT_FALSE(parts.channels->tcpServer().isListening());
}

TEST_F(SlaveDialog, DialogShowsItsFieldsAndGrids)
{
    Tmodbus_slave::Values v;
    v.settings.Registers = {{QStringLiteral("P"), 10, 0, 5}};
    dlg.fill(v, {QStringLiteral("P")});
    // Page 2 is made current before the grab, and the grab is then checked against the
    // holding-register grid's cell.
    dlg.PageControl1->setCurrentIndex(2);
    dlg.show();
    QApplication::processEvents();
    const QImage img = dlg.grab().toImage();
    // When KORVEX_SAVE_GRABS holds a directory, the grab is saved there for inspection.
    if (!qEnvironmentVariableIsEmpty("KORVEX_SAVE_GRABS"))
        img.save(QString::fromLocal8Bit(qgetenv("KORVEX_SAVE_GRABS")) + QStringLiteral("/modbus_slave.png"));
    ASSERT_FALSE(img.isNull());
    // The grid's first cell holds dark text on a light ground.
    const QRect cell = dlg.StringGrid_4xxxx->visualItemRect(dlg.StringGrid_4xxxx->item(0, 0));
    // visualItemRect is in viewport coordinates, while the grabbed image is in dialog coordinates,
    // hence the mapping.
    const QPoint topLeft = dlg.StringGrid_4xxxx->viewport()->mapTo(&dlg, cell.topLeft());
    int dark = 0;
    for (int x = 0; x < cell.width(); ++x)
        for (int y = 0; y < cell.height(); ++y)
            if (qGray(img.pixel(topLeft + QPoint(x, y))) < 100)
                ++dark;
    EXPECT_GT(dark, 3);
    // Every grid's headings are shown whole.
    for (QTableWidget* g : {dlg.StringGrid_0xxxx, dlg.StringGrid_1xxxx, dlg.StringGrid_4xxxx}) {
        QHeaderView* h = g->horizontalHeader();
        for (int c = 0; c < g->columnCount(); ++c) {
            // The header section must be at least as wide as the header font needs for the heading
            // text.
            const int need = h->fontMetrics().horizontalAdvance(g->horizontalHeaderItem(c)->text());
            EXPECT_GE(h->sectionSize(c), need) << g->objectName().toStdString() << " column " << c;
        }
    }
}
