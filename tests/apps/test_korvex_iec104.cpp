// The IEC 60870-5-104 station as the program wires it: started and stopped
// by "Пуск" and "Редактировать", its menu commands, its script procedure and
// the substitution window refreshed by the scan.
#include "IecStationWiring.h"
#include "KorvexWiring.h"
#include "MasterPeer.h"

#include "ChangePipeline.h"
#include "Dialogs.h"
#include "ScanCycle.h"
#include "SlaveMapping.h"
#include "iec104/station/IecStation.h"
#include "iec104/station/Tiec104_vvod.h"

#include <QAction>
#include <QMenuBar>
#include <QTableWidget>

namespace {

QAction* actionNamed(TMain& main, const QString& name)
{
    return main.findChild<QAction*>(name);
}

struct Program {
    Program()
    {
        CreateMessBuff(1000);
        main.reset(korvex::createMainWindow());
        Runtime& rt = main->runtime();
        Tx2 v;
        v.Perem = QStringLiteral("Breaker");
        v.ValueStr = QStringLiteral("1");
        v.slot = VarType::Constant;
        v.Obj_Eng_Name = QStringLiteral("Feeder");
        rt.vars().add(v);
        rt.pipeline().UseIec104 = true;
        rt.SlaveSettings.MbSlaveAddress = 1;
        rt.SlaveSettings.Inputs = {{QStringLiteral("Breaker"), 10, 5010, 0}};
        parts = korvex::iecStationOf(main.get());
        parts.station->ListenOnLoopbackOnly = true;
        parts.station->ListenOnAnyFreePort = true;
    }
    std::unique_ptr<TMain> main;
    korvex::IecStationParts parts;
};

} // namespace

TEST(KorvexIec104, StationRunsWithRunModeAndServesACommand)
{
    kvx::ScopedDialogs dialogs;
    Program p;
    ASSERT_TRUE(p.parts.station && p.parts.window);
    Runtime& rt = p.main->runtime();

    p.main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    ASSERT_TRUE(p.parts.station->isRunning());
    EXPECT_EQ(rt.pipeline().SlaveUnitAddress, 1);
    EXPECT_EQ(p.parts.station->groups().size(), 1) << "BuildGroupList ran";

    MasterPeer m;
    m.autoAck = true;
    ASSERT_TRUE(m.connect(p.parts.station->listeningPort()));
    m.startDt();
    m.interrogate();
    ASSERT_TRUE(waitFor([&] {
        for (const PeerAsdu& a : m.asdus())
            if (a.type == 100 && a.cause == 10)
                return true;
        return false;
    }, kStationWaitMs));
    bool seen = false;
    for (const PeerAsdu& a : m.asdus())
        if (a.type == 1 && a.cause == 20 && a.firstIoa == 10)
            seen = quint8(a.body()[0]) == 0x01;
    EXPECT_TRUE(seen) << "the breaker's live value";

    m.clear();
    m.sendCommand(45, 6, 1, 5010, QByteArray(1, char(0x00)));
    ASSERT_TRUE(waitFor([&] { return m.iCount() >= 2; }, kStationWaitMs));
    EXPECT_EQ(rt.vars().at(1).ValueStr, QStringLiteral("0"));

    p.main->N20Click();
    EXPECT_FALSE(p.parts.station->isRunning());
    EXPECT_TRUE(m.waitClosed(kStationWaitMs));
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());
}

TEST(KorvexIec104, MenuScriptAndScanReachTheSubstitutionWindow)
{
    kvx::ScopedDialogs dialogs;
    Program p;
    QAction* n1041 = actionNamed(*p.main, QStringLiteral("N1041"));
    QAction* n1042 = actionNamed(*p.main, QStringLiteral("N1042"));
    ASSERT_TRUE(n1041 && n1042);
    EXPECT_FALSE(n1041->isVisible());
    EXPECT_EQ(n1042->text(), QStringLiteral("Подстановка значений МЭК 60870-5-104, ModBus Slave"));

    p.main->N19Click();
    EXPECT_FALSE(p.parts.window->isVisible());
    p.main->scripts().CallScriptProcedure(QStringLiteral("Show_IEC_MB_Slave"), {QStringLiteral("1")}, QString());
    ASSERT_TRUE(p.parts.window->isVisible());
    p.main->runtime().vars().at(1).ValueStr = QStringLiteral("0");
    p.main->runtime().scan().Timer1Timer();
    QTableWidget* g = p.parts.window->SG_TS;
    ASSERT_TRUE(g->item(0, 1));
    EXPECT_EQ(g->item(0, 1)->text(), QStringLiteral("Breaker"));
    EXPECT_EQ(g->item(0, 5)->text(), QStringLiteral("откл")) << "refreshed by the scan";
    p.main->N20Click();
}

TEST(KorvexIec104, ACommonAddressOfZeroIsToldOnceRunModeHasStarted)
{
    kvx::ScopedDialogs dialogs;
    Program p;
    p.main->runtime().SlaveSettings.MbSlaveAddress = 0;
    p.main->N19Click();
    EXPECT_TRUE(p.main->runtime().ProcessMode);
    EXPECT_FALSE(p.parts.station->isRunning());
    EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << "no box inside the start sequence";
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_TRUE(dialogs.fake.asked[0].text.contains(QStringLiteral("общий адрес")));
    p.main->N20Click();
}
