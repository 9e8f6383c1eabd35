// "Параметры связи с внешними устройствами" offscreen: meters added, edited
// and deleted, a rate that is none refused, OPC connections added and edited.
#include "OpcForms.h"
#include "OpcTestServer.h"
#include "TModBosProperies.h"

#include <Dialogs.h>
#include <Runtime.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

// Gathers row texts in order so a whole list compares in one EXPECT_EQ; an empty widget gives an
// empty list.
QStringList items(const QListWidget* l)
{
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        out << l->item(i)->text();
    return out;
}

Tce6850Pr meter(const char* name, const char* port, const char* address)
{
    // Only name, port and address vary: speed is fixed at "9600" and timeout at "500", in the
    // aggregate's member order.
    return Tce6850Pr{QString::fromUtf8(name), QString::fromUtf8(port), QStringLiteral("9600"),
                     QString::fromUtf8(address), QStringLiteral("500")};
}

} // namespace

TEST(ExternalDevicesDialog, MetersAddEditDelete)
{
    // The fake records each question in asked and answers from the inputAnswers and dialogAnswers
    // queues, so no modal box blocks the offscreen run.
    kvx::ScopedDialogs dialogs;
    Runtime rt;
    // Meters are 1-based, Meters[1..MeterCount], while list rows are 0-based: row 0 shows
    // Meters[1] and row 1 shows Meters[2].
    rt.MeterCount = 3;
    rt.Meters[1] = meter("A", "com1:", "111");
    rt.Meters[2] = meter("B", "com2:", "222");
    rt.Meters[3] = meter("C", "com3:", "333");
    TModBosProperies dlg(rt);
    dlg.fillLists();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Параметры связи с внешними устройствами"));
    EXPECT_EQ(items(dlg.ce6850LB), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    // The first meter is selected and its fields shown: typing edits it.
    EXPECT_EQ(dlg.ce6850LB->currentRow(), 0);
    EXPECT_EQ(dlg.Adress_ce->text(), QStringLiteral("111"));
    // The edit reaches rt at once; there is no apply step.
    dlg.Adress_ce->setText(QStringLiteral("1110"));
    EXPECT_EQ(rt.Meters[1].Address, QStringLiteral("1110"));

    dlg.ce6850LB->setCurrentRow(1);
    EXPECT_EQ(dlg.Port_ce->currentText(), QStringLiteral("com2:"));
    dlg.Skor_ce->setCurrentText(QStringLiteral("300"));
    dlg.Timeout_ce->setText(QStringLiteral("50"));
    EXPECT_EQ(rt.Meters[2].Speed, QStringLiteral("300"));
    EXPECT_EQ(rt.Meters[2].Timeout, QStringLiteral("50"));
    // A rate that is none is refused, and said so.
    dlg.Skor_ce->setCurrentText(QStringLiteral("96x0"));
    EXPECT_EQ(rt.Meters[2].Speed, QStringLiteral("300"));
    EXPECT_FALSE(dlg.RateHint->isHidden());
    dlg.Skor_ce->setCurrentText(QStringLiteral("9600"));
    EXPECT_TRUE(dlg.RateHint->isHidden());

    // Delete B: C moves up, the fields edit C, not a moved record.
    dlg.Button4Click();
    EXPECT_EQ(rt.MeterCount, 2);
    EXPECT_EQ(items(dlg.ce6850LB), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(rt.Meters[2].Name, QStringLiteral("C"));
    EXPECT_EQ(dlg.editedMeter(), 2);
    EXPECT_EQ(dlg.Adress_ce->text(), QStringLiteral("333"));
    dlg.Adress_ce->setText(QStringLiteral("3330"));
    EXPECT_EQ(rt.Meters[2].Address, QStringLiteral("3330"));
    EXPECT_EQ(rt.Meters[1].Address, QStringLiteral("1110"));

    // A new meter starts from the defaults, not from B's old slot.
    dialogs.fake.inputAnswers << QStringLiteral("New");
    // Takes "New" from the queue as the name and fills slot 3 with defaults (com1:, 9600, empty
    // address, 500), not with what slot 3 held before.
    dlg.Button3Click();
    ASSERT_FALSE(dialogs.fake.asked.isEmpty());
    EXPECT_EQ(dialogs.fake.asked.last().caption, QStringLiteral("Введите имя нового счетчика ЦЭ6850"));
    EXPECT_EQ(rt.MeterCount, 3);
    EXPECT_EQ(rt.Meters[3].Name, QStringLiteral("New"));
    EXPECT_EQ(rt.Meters[3].Port, QStringLiteral("com1:"));
    EXPECT_EQ(rt.Meters[3].Speed, QStringLiteral("9600"));
    EXPECT_EQ(rt.Meters[3].Address, QString());
    EXPECT_EQ(rt.Meters[3].Timeout, QStringLiteral("500"));
    EXPECT_EQ(dlg.editedMeter(), 3);
    // An empty name adds nothing.
    dialogs.fake.inputAnswers << QString();
    // An empty answer leaves the count at 3.
    dlg.Button3Click();
    EXPECT_EQ(rt.MeterCount, 3);

    // A look at it.
    dlg.show();
    // The shown dialog is rendered into an image and saved to the working directory; the width
    // check only confirms a layout wider than 300 pixels.
    const QImage shot = dlg.grab().toImage();
    shot.save(QStringLiteral("external_devices_dialog.png"));
    EXPECT_GT(shot.width(), 300);
}

TEST(ExternalDevicesDialog, OpcConnectionsAddEditDelete)
{
    ScopedOpcServer opc;
    kvx::ScopedDialogs dialogs;
    Runtime rt;
    TModBosProperies dlg(rt);
    dlg.fillLists();
    // With no meters, editedMeter is 0, and typing into the address field stores nothing and adds
    // no meter.
    EXPECT_EQ(dlg.ce6850LB->count(), 0);
    EXPECT_EQ(dlg.editedMeter(), 0);
    dlg.Adress_ce->setText(QStringLiteral("5")); // no meter: nothing stored
    EXPECT_EQ(rt.MeterCount, 0);

    // Each BitBtn1Click takes the next queued name, so OPC1 and Kepware become OpcServers[1] and
    // [2].
    dialogs.fake.inputAnswers << QStringLiteral("OPC1") << QStringLiteral("Kepware");
    dlg.BitBtn1Click();
    dlg.BitBtn1Click();
    EXPECT_EQ(rt.OpcServerCount, 2);
    EXPECT_EQ(items(dlg.OPCServ_List), (QStringList{QStringLiteral("OPC1"), QStringLiteral("Kepware")}));
    // value(0) gives an empty entry if nothing was asked, so the check fails instead of reading
    // out of range.
    EXPECT_EQ(dialogs.fake.asked.value(0).caption, QStringLiteral("Введите имя нового объекта OPC"));

    dlg.OPCServ_List->setCurrentRow(1);
    // The callback stands in for the edit dialog of row 1: it checks the default interval of 500,
    // fills the fields and returns Accepted, so the values land in OpcServers[2].
    dialogs.fake.dialogAnswers.append([](QDialog& d) {
        auto& r = static_cast<TRedOPC_Dialog&>(d);
        EXPECT_EQ(r.Interv_OPC->value(), 500);
        r.Comp_Name->setText(QStringLiteral("scada2"));
        r.Servername_B->setCurrentText(QStringLiteral("Kepware.KEPServerEX.V6"));
        r.Interv_OPC->setValue(1000);
        return int(QDialog::Accepted);
    });
    dlg.Redaktirovat_OPCClick();
    EXPECT_EQ(rt.OpcServers[2].Comp_Name, QStringLiteral("scada2"));
    EXPECT_EQ(rt.OpcServers[2].Servername_B, QStringLiteral("Kepware.KEPServerEX.V6"));
    EXPECT_EQ(rt.OpcServers[2].Interv_OPC, 1000);

    dlg.OPCServ_List->setCurrentRow(0);
    // Deletes OPC1, so Kepware and its edited computer name move to slot 1.
    dlg.BitBtn2Click();
    EXPECT_EQ(rt.OpcServerCount, 1);
    EXPECT_EQ(rt.OpcServers[1].ObjectName, QStringLiteral("Kepware"));
    EXPECT_EQ(rt.OpcServers[1].Comp_Name, QStringLiteral("scada2"));
    dialogs.fake.inputAnswers << QStringLiteral("Third");
    // "Third" goes into slot 2, which held the moved connection, and must start with an empty
    // computer name.
    dlg.BitBtn1Click();
    EXPECT_EQ(rt.OpcServers[2].Comp_Name, QString()); // not the moved connection's
}
