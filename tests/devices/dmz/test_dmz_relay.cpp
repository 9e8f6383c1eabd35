// The DMZ relay: the receiver against a Python client, the sender's bytes as
// socat catches them, and two relay processes talking.
#include "ChangePipeline.h"
#include "Dialogs.h"
#include "DmzRelay.h"
#include "FreePort.h"
#include "PeerProcess.h"
#include "RunMode.h"
#include "Runtime.h"
#include "WaitFor.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using kvx::dmz::DmzRecordParser;
using kvx::dmz::DmzRelay;

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

QString scriptDir()
{
    return QStringLiteral(KORVEX_DMZ_TEST_DIR);
}


int addVariable(Runtime& rt, const QString& name, quint8 slot, const QString& value = QStringLiteral("0"))
{
    Tx2 v;
    v.Perem = name;
    v.slot = slot;
    v.ValueStr = value;
    rt.vars().add(v);
    const int i = rt.vars().indexOf(name);
    rt.vars().prevValue(i) = value;
    return i;
}

QString valueOf(Runtime& rt, const QString& name)
{
    return rt.vars().at(rt.vars().indexOf(name)).ValueStr;
}

} // namespace

// --- receiver ----------------------------------------------------------------------

class DmzReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        addVariable(rt, QStringLiteral("V21"), VarType::Dmz, QStringLiteral("1"));
        addVariable(rt, QStringLiteral("a"), VarType::Dmz);
        addVariable(rt, QStringLiteral("x"), VarType::Dmz);
        addVariable(rt, QStringLiteral("Local"), VarType::Constant, QStringLiteral("7"));
        rt.setChangeHandler([this](const QString& name, int, const QString&, const QString&, const QString& value) {
            changes << name + QLatin1Char('=') + value;
        });
        rt.pipeline().UseDmz = true;
        rt.pipeline().DmzMode = 1;
        rt.pipeline().DmzPort = freeLocalPort();
        relay.listenAddress = QHostAddress::LocalHost;
        relay.ReportStartFailure = [this](const QString& m) { failures << m; };
    }

    bool command(PeerProcess& client, const QByteArray& line)
    {
        const int before = int(client.lines().size());
        client.write(line + "\n");
        return waitFor([&] { return client.lines().size() > before; }, 10000);
    }

    Runtime rt;
    DmzRelay relay{rt};
    QStringList changes, failures;
};

TEST_F(DmzReceiver, RecordsFromAPythonSenderSetTheirVariables)
{
    relay.StartDmzLink();
    ASSERT_TRUE(relay.isReceiving()) << failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(valueOf(rt, QStringLiteral("V21")), QStringLiteral("??")) << "relay variables have no value yet";
    EXPECT_EQ(valueOf(rt, QStringLiteral("Local")), QStringLiteral("7"));

    PeerProcess client;
    ASSERT_TRUE(client.start(kPython, {scriptDir() + QStringLiteral("/dmz_client.py"),
                                       QString::number(relay.receiverPort())}));
    ASSERT_TRUE(client.waitLine(QStringLiteral("connected"), 10000)) << client.errors().toStdString();
    ASSERT_TRUE(waitFor([&] { return relay.counters().connects == 1; }, 5000));

    struct Step {
        QByteArray bytes;
        const char* name;
        const char* value;
    };
    const QList<Step> steps = {
        {"<V21=42><Nope=5>", "V21", "42"},
        {"<V21=4", "V21", "42"},        // waits for its rest
        {"3>", "V21", "43"},
        {"<a=b=c>", "a", "b=c"},
        {"<x>", "x", "x"},
        {"garbage before<a=1>", "a", "1"},
        {"<Local=8>", "Local", "8"},  // any variable the lookup finds
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(command(client, "send " + s.bytes.toHex()));
        EXPECT_TRUE(waitFor([&] { return valueOf(rt, QLatin1String(s.name)) == QLatin1String(s.value); }, 5000))
            << s.bytes.constData() << " gave " << valueOf(rt, QLatin1String(s.name)).toStdString();
    }
    EXPECT_EQ(relay.counters().unknownNames, 1u);
    EXPECT_TRUE(changes.contains(QStringLiteral("V21=43")));

    // An open record past the bound, then a megabyte of noise: dropped,
    // nothing set, and the stream goes on.
    const QStringList before = changes;
    ASSERT_TRUE(command(client, "send " + ("<a=" + QByteArray(DmzRecordParser::MaxPending + 10, 'z')).toHex()));
    ASSERT_TRUE(waitFor([&] { return relay.counters().overlongDropped == 1; }, 5000));
    ASSERT_TRUE(command(client, "random 1 1048576"));
    ASSERT_TRUE(command(client, "send " + QByteArray("><x=5>").toHex()));
    ASSERT_TRUE(waitFor([&] { return valueOf(rt, QStringLiteral("x")) == QLatin1String("5"); }, 10000));
    EXPECT_EQ(changes, before + QStringList{QStringLiteral("x=5")}) << "noise set nothing";
    EXPECT_GT(relay.counters().skippedBytes, 500000u) << "most of the noise is no record";

    // The sender goes: no value of this side is good any more.
    ASSERT_TRUE(command(client, "close"));
    ASSERT_TRUE(waitFor([&] { return relay.counters().disconnects == 1; }, 5000));
    for (const char* name : {"V21", "a", "x", "Local"})
        EXPECT_EQ(valueOf(rt, QLatin1String(name)), QStringLiteral("???")) << name;
    relay.StopDmzLink();
    EXPECT_FALSE(relay.isReceiving());
}

TEST_F(DmzReceiver, AConnectionFloodIsCutAtTheLimitAndTheValuesStay)
{
    relay.StartDmzLink();
    ASSERT_TRUE(relay.isReceiving());
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < DmzRelay::MaxReceiverConnections + 4; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, relay.receiverPort());
    }
    ASSERT_TRUE(waitFor([&] {
        return relay.counters().connects == quint64(DmzRelay::MaxReceiverConnections)
            && relay.counters().refusedConnections == 4u;
    }, 10000)) << relay.counters().connects << " " << relay.counters().refusedConnections;
    EXPECT_EQ(relay.counters().disconnects, 0u) << "a refused connection is no lost link";
    sockets.front()->write("<V21=9>");
    EXPECT_TRUE(waitFor([&] { return valueOf(rt, QStringLiteral("V21")) == QLatin1String("9"); }, 5000));
    EXPECT_EQ(valueOf(rt, QStringLiteral("Local")), QStringLiteral("7"));
    relay.StopDmzLink();
    EXPECT_EQ(valueOf(rt, QStringLiteral("V21")), QStringLiteral("9")) << "stopping is no lost link";
}

TEST_F(DmzReceiver, BadSettingsAreRefusedAfterTheStartAndLeaveTheRelayOff)
{
    struct Case {
        int mode, port;
        const char* host;
        const char* message;
    };
    const QList<Case> cases = {
        {1, 0, "127.0.0.1", "вне пределов 1..65535"},
        {1, 65536, "127.0.0.1", "вне пределов 1..65535"},
        {0, 66000, "127.0.0.1", "вне пределов 1..65535"},
        {0, 30000, "  ", "не задан IP-адрес ведомого"},
    };
    for (const Case& c : cases) {
        failures.clear();
        rt.pipeline().DmzMode = c.mode;
        rt.pipeline().DmzPort = c.port;
        rt.pipeline().DmzHost = QString::fromLatin1(c.host);
        relay.StartDmzLink();
        EXPECT_FALSE(relay.isSending() || relay.isReceiving()) << c.port;
        ASSERT_EQ(failures.size(), 1) << c.port;
        EXPECT_TRUE(failures[0].contains(QString::fromUtf8(c.message))) << failures[0].toStdString();
    }

    // In the real start sequence the message waits until the start is over.
    kvx::ScopedDialogs dialogs;
    DmzRelay plain(rt);
    RunModeSequence rm(rt);
    plain.install(rm, rt.scan());
    rt.pipeline().DmzPort = 0;
    rm.N19Click();
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());
    EXPECT_TRUE(waitFor([&] { return !dialogs.fake.asked.isEmpty(); }, 5000));
    EXPECT_TRUE(dialogs.fake.asked.first().text.contains(QStringLiteral("Демилитаризированная зона")));
    rt.ProcessMode = true;
    rm.N20Click();
}

// --- sender ------------------------------------------------------------------------

TEST(DmzSender, BytesCaughtBySocatEqualTheGoldenRecords)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("caught.bin"));
    const quint16 port = freeLocalPort();
    PeerProcess socat;
    ASSERT_TRUE(socat.start(QStringLiteral("socat"),
                            {QStringLiteral("-u"),
                             QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port),
                             QStringLiteral("CREATE:") + out}));

    Runtime rt;
    const int u = addVariable(rt, QStringLiteral("Напряжение"), VarType::Constant);
    const int f = addVariable(rt, QStringLiteral("Формула"), VarType::Constant);
    const int bad = addVariable(rt, QStringLiteral("Bad"), VarType::Constant);
    const int q = addVariable(rt, QStringLiteral("Q1"), VarType::Constant);
    ChangePipeline& p = rt.pipeline();
    p.UseDmz = true;
    p.DmzMode = 0;
    p.DmzPort = port;
    p.DmzHost = QStringLiteral("127.0.0.1");
    DmzRelay relay(rt);
    relay.StartDmzLink();
    ASSERT_TRUE(relay.isSending());

    // Three changes within one step go once, with the value current when
    // the step builds the text.
    for (const char* v : {"1", "2", "10.5"})
        rt.SetVariableFromSource(QStringLiteral("Напряжение"), u, QString::fromLatin1(v));
    rt.SetVariableFromSource(QStringLiteral("Формула"), f, QStringLiteral("a=b"));
    rt.SetVariableFromSource(QStringLiteral("Bad"), bad, QStringLiteral("<1>"));
    rt.SetVariableFromSource(QStringLiteral("Q1"), q, QStringLiteral("???"));
    EXPECT_EQ(p.DmzQueue.count(), 4);
    relay.Timer_demil_zoneTimer();
    EXPECT_EQ(p.DmzQueue.count(), 0);
    EXPECT_EQ(relay.counters().unsendable, 1u);
    ASSERT_TRUE(waitFor([&] { return relay.senderThread()->counters().bytesSent > 0; }, 10000));
    relay.StopDmzLink(); // socat ends with the connection
    ASSERT_TRUE(waitFor([&] { return !socat.running(); }, 5000));

    QFile caught(out), golden(scriptDir() + QStringLiteral("/dmz_sender_golden.bin"));
    ASSERT_TRUE(caught.open(QIODevice::ReadOnly));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    EXPECT_EQ(caught.readAll(), golden.readAll());
}

TEST(DmzSender, TheMinutesFullQueueStopsAt10001)
{
    Runtime rt;
    for (int i = 1; i <= 12600; ++i)
        addVariable(rt, QStringLiteral("v%1").arg(i), VarType::Constant);
    DmzRelay relay(rt);
    relay.QueueAllVariablesForDmz();
    const DmzSendQueue& q = rt.pipeline().DmzQueue;
    ASSERT_EQ(q.count(), 10001);
    EXPECT_EQ(q.entries().first().index, 1);
    EXPECT_EQ(q.entries().last().index, 10001);
}

// --- two processes --------------------------------------------------------------

TEST(DmzRelayProcesses, AValueChangedOnTheSenderShowsOnTheReceiverAndFlowsAgainAfterARestart)
{
    const QString peer = QStringLiteral(KORVEX_DMZ_PEER);
    const QString port = QString::number(freeLocalPort());
    PeerProcess receiver, sender;
    ASSERT_TRUE(receiver.start(peer, {QStringLiteral("receiver"), port, QStringLiteral("V"), QStringLiteral("W")}));
    ASSERT_TRUE(receiver.waitLine(QStringLiteral("ready"), 10000)) << receiver.errors().toStdString();
    ASSERT_TRUE(sender.start(peer, {QStringLiteral("sender"), port, QStringLiteral("V"), QStringLiteral("W")}));
    ASSERT_TRUE(sender.waitLine(QStringLiteral("ready"), 10000)) << sender.errors().toStdString();

    sender.write("set V 5\n");
    EXPECT_TRUE(receiver.waitLine(QStringLiteral("changed V=5"), 5000)) << receiver.lines().join('|').toStdString();

    // The receiver restarts: the sender connects again within its back-off
    // and sends every value again, then the new changes.
    receiver.stop();
    sender.write("set W 7\n");
    ASSERT_TRUE(receiver.start(peer, {QStringLiteral("receiver"), port, QStringLiteral("V"), QStringLiteral("W")}));
    ASSERT_TRUE(receiver.waitLine(QStringLiteral("ready"), 10000)) << receiver.errors().toStdString();
    EXPECT_TRUE(receiver.waitLine(QStringLiteral("changed V=5"), 10000)) << receiver.lines().join('|').toStdString();
    EXPECT_TRUE(receiver.waitLine(QStringLiteral("changed W=7"), 10000)) << receiver.lines().join('|').toStdString();
    sender.write("set V 6\n");
    EXPECT_TRUE(receiver.waitLine(QStringLiteral("changed V=6"), 5000)) << receiver.lines().join('|').toStdString();
    sender.write("quit\n");
    receiver.write("quit\n");
}
