// The OPC connection dialog and log window offscreen, over the in-process
// test server.
#include "OpcForms.h"
#include "OpcTestServer.h"

#include <Dialogs.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>

#include <gtest/gtest.h>

// Three names are registered under two class ids, yet the drop-down is expected to list two
// entries, one for each class. The test also checks the interval field: a stored interval of 0
// must appear in the dialog as 500.
TEST(OpcForms, ServerDropDownListsEachClassOnceAndNamesAnUnknownComputer)
{
    ScopedOpcServer opc;
    OpcTestServer::Server one;
    one.classId = QStringLiteral("{AAAA0000-0000-0000-0000-000000000001}");
    opc.server.servers.insert(QStringLiteral("Sim.Server.1"), one);
    opc.server.servers.insert(QStringLiteral("Sim.Server"), one);
    OpcTestServer::Server two;
    two.classId = QStringLiteral("{BBBB0000-0000-0000-0000-000000000002}");
    opc.server.servers.insert(QStringLiteral("Kepware.Server"), two);

    kvx::ScopedDialogs dialogs;
    OPCservertype conf;
    conf.Servername_B = QStringLiteral("Sim.Server");
    // Each queued answer stands in for the user while the modal dialog is open. It runs against
    // the live dialog and returns the result that EditOpcConnection sees.
    dialogs.fake.dialogAnswers.append([](QDialog& d) {
        auto& dlg = static_cast<TRedOPC_Dialog&>(d);
        dlg.Servername_BDropDown();
        QStringList items;
        for (int i = 0; i < dlg.Servername_B->count(); ++i)
            items << dlg.Servername_B->itemText(i);
        EXPECT_EQ(items, (QStringList{QStringLiteral("Kepware.Server"), QStringLiteral("Sim.Server")}));
        EXPECT_EQ(dlg.Interv_OPC->value(), 500) << "0 shows as 500";
        dlg.Interv_OPC->setValue(1500);
        dlg.Servername_B->setCurrentText(QStringLiteral("Kepware.Server"));
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(EditOpcConnection(conf));
    EXPECT_EQ(conf.Servername_B, QStringLiteral("Kepware.Server"));
    EXPECT_EQ(conf.Interv_OPC, 1500);

    // A computer name that cannot be found makes the drop-down show a message. Rejecting the
    // dialog must then leave the configuration as it was, even though Comp_Name was edited.
    dialogs.fake.dialogAnswers.append([](QDialog& d) {
        auto& dlg = static_cast<TRedOPC_Dialog&>(d);
        dlg.Comp_Name->setText(QStringLiteral("X"));
        dlg.Servername_BDropDown();
        return int(QDialog::Rejected);
    });
    const OPCservertype before = conf;
    EXPECT_FALSE(EditOpcConnection(conf));
    EXPECT_EQ(conf.Comp_Name, before.Comp_Name);
    ASSERT_FALSE(dialogs.fake.asked.isEmpty());
    // The fake dialogs record every message shown. The last one must name the computer that was
    // typed in.
    EXPECT_EQ(dialogs.fake.asked.last().text, QStringLiteral("Не найден компьютер X"));
}

TEST(OpcForms, LogWindowIsEmptiedPastItsLimit)
{
    TFormOPC log;
    EXPECT_EQ(log.windowTitle(), QStringLiteral("История обновления OPC"));
    // The loop adds MaxLines+2 lines, numbered 0 to MaxLines+1. This is enough to pass the limit,
    // after which only one line is expected to remain.
    for (int i = 0; i <= TFormOPC::MaxLines + 1; ++i)
        log.addLine(QString::number(i));
    EXPECT_EQ(log.Writel->count(), 1);
}
