// The IEC 60870-5-104 station as the program wires it: started and stopped
// by "Пуск" and "Редактировать", its menu commands, its script procedure and
// the substitution window refreshed by the scan.
#include "IecStationWiring.h"
#include "KorvexWiring.h"
#include "MasterPeer.h"
#include "StationIdle.h"

#include "ChangePipeline.h"
#include "Dialogs.h"
#include "ScanCycle.h"
#include "SlaveMapping.h"
#include "iec104/station/IecStation.h"
#include "iec104/station/Tiec104_vvod.h"

#include <QAction>
#include <QMenuBar>
#include <QTableWidget>
#include <cstring>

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

namespace {

// The object addresses of an interrogated ASDU (M_SP_NA or M_ME_NC), in order.
QList<int> interrogatedAddresses(const PeerAsdu& a)
{
    const int element = a.type == 1 ? 1 : a.type == 13 ? 5 : -1;
    QList<int> out;
    if (element < 0)
        return out;
    for (int i = 0, pos = 12; i < a.count && pos + 3 + element <= a.frame.size(); ++i, pos += 3 + element)
        out << (quint8(a.frame[pos]) | (quint8(a.frame[pos + 1]) << 8) | (quint8(a.frame[pos + 2]) << 16));
    return out;
}

} // namespace

// A control centre that interrogates again and again, each time twice in one
// segment (the second comes while the first runs), during the scans and
// while its commands run: every interrogation is confirmed or refused in the
// order asked, every one confirmed brings each point once, in the station's
// order, before its termination, every command is answered, and the values
// the scan computes meanwhile reach the control centre while the
// interrogations go on.
TEST(KorvexIec104, InterrogationsAgainAndAgainDuringScansAndCommands)
{
    kvx::ScopedDialogs dialogs;
    Program p;
    Runtime& rt = p.main->runtime();
    constexpr int kPoints = 400;
    constexpr int kMeasured = 30;
    Tx2 x;
    x.Perem = QStringLiteral("X");
    x.ValueStr = QStringLiteral("1.5");
    x.slot = VarType::Constant;
    ASSERT_GT(rt.vars().add(x), 0);
    QList<int> order = {10};            // the breaker of the fixture first
    for (int i = 0; i < kPoints + kMeasured; ++i) {
        Tx2 f;
        f.slot = VarType::Formula;
        if (i < kPoints) {
            f.Perem = QStringLiteral("P%1").arg(i);
            f.Path = QStringLiteral("sin(X+%1)>0").arg(i);
            rt.SlaveSettings.Inputs.append({f.Perem, 100 + i, 0, 0});
            order << 100 + i;
        } else {
            f.Perem = QStringLiteral("M%1").arg(i - kPoints);
            f.Path = QStringLiteral("X*%1").arg(i - kPoints + 1);
            rt.SlaveSettings.Registers.append({f.Perem, 1001 + i - kPoints, 0, 5});
            order << 1001 + i - kPoints;
        }
        ASSERT_GT(rt.vars().add(f), 0);
    }
    rt.ScanPeriod = 600;
    p.main->N19Click();
    ASSERT_TRUE(p.parts.station->isRunning());

    MasterPeer m;
    m.autoAck = true;
    ASSERT_TRUE(m.connect(p.parts.station->listeningPort()));
    m.startDt();
    ASSERT_TRUE(settle(*p.parts.station, m));

    const QByteArray gi = MasterPeer::interrogationAsdu();
    int asked = 0;                      // segments of two interrogations sent
    int commands = 0;                   // commands sent, one at a time
    auto count = [&](int type, int cause) {
        int n = 0;
        for (const PeerAsdu& a : m.asdus())
            n += a.type == type && a.cause == cause ? 1 : 0;
        return n;
    };
    // Keeps an interrogation going at all times and, beside it, one command
    // at a time: a select, then an execute that switches the breaker.
    auto keepAsking = [&] {
        if (count(100, 0x0A) < asked)
            return;
        QByteArray segment = m.iFrame(gi);
        segment += m.iFrame(gi);
        const bool commandDone = commands == 0
            || (commands % 2 == 1 ? count(45, 0x07) >= commands : count(45, 0x0A) >= commands / 2);
        if (commandDone) {
            const bool execute = commands % 2 == 1;
            const char sco = char((execute ? 0x00 : 0x80) | ((commands / 2) % 2));
            segment += m.iFrame(MasterPeer::commandAsdu(45, 6, 1, 5010, QByteArray(1, sco)));
            ++commands;
        }
        m.sendRaw(segment);
        ++asked;
    };
    // The measured value M0 is X: each new X reaches the control centre
    // spontaneously while the interrogations keep coming.
    auto spontaneousM0 = [&](float value) {
        for (const PeerAsdu& a : m.asdus()) {
            if (a.type != 36 || a.firstIoa != 1001)
                continue;
            float f;
            memcpy(&f, a.body().constData(), 4);
            if (f == value)
                return true;
        }
        return false;
    };
    for (const float value : {2.5f, 3.5f, 4.5f, 5.5f}) {
        SCOPED_TRACE(value);
        rt.WriteVariableByName(QStringLiteral("X"), QString::number(double(value)));
        ASSERT_TRUE(waitFor([&] {
            keepAsking();
            return spontaneousM0(value) && commands >= 4;
        }, kStationWaitMs)) << asked << " interrogations asked" << [&] {
            std::string t = "frames " + std::to_string(m.frames().size()) + (m.connected() ? " connected" : " closed");
            for (int i = 0; i < MessBuff()->count(); ++i)
                t += "\n" + MessBuff()->text(i).toStdString();
            for (const PeerAsdu& a : m.asdus())
                t += " " + std::to_string(a.type) + "/" + std::to_string(a.cause) + "/" + std::to_string(a.count);
            return t;
        }();
    }
    ASSERT_TRUE(waitFor([&] {
        return count(100, 0x0A) >= asked && count(45, 0x07) >= commands && count(45, 0x0A) >= commands / 2;
    }, kStationWaitMs));
    ASSERT_GE(asked, 2);

    // Replies to the interrogations, in order: confirmed, refused (one at a
    // time), terminated; between confirmation and termination every point
    // once, in the station's order.
    QList<int> replies;
    QList<int> points;
    bool running = false;
    int whole = 0;
    for (const PeerAsdu& a : m.asdus()) {
        if (a.type == 100) {
            replies << a.cause;
            if (a.cause == 0x07) {
                running = true;
                points.clear();
            } else if (a.cause == 0x0A) {
                EXPECT_EQ(points, order) << "interrogation " << whole;
                running = false;
                ++whole;
            }
        } else if (a.causeCode() == 20) {
            EXPECT_TRUE(running) << "an interrogated point outside an interrogation";
            points << interrogatedAddresses(a);
        }
    }
    QList<int> expected;
    for (int i = 0; i < asked; ++i)
        expected << 0x07 << 0x47 << 0x0A;
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(whole, asked);

    // Commands: a select confirmed; an execute confirmed and terminated, and
    // written.
    EXPECT_EQ(count(45, 0x07), commands);
    EXPECT_EQ(count(45, 0x0A), commands / 2);
    EXPECT_EQ(count(45, 0x47), 0);
    EXPECT_EQ(rt.vars().at(rt.vars().indexOf(QStringLiteral("Breaker"))).ValueStr,
              QString::number((commands / 2 - 1) % 2));
    p.main->N20Click();
}
