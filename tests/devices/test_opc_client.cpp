// The OPC DA client against an in-process test server: connecting per
// server, values by synchronous read, data callback and advise stream in each
// data mode, writes by variant type, a server that drops and returns, and
// the platform's own transport (no OPC here).
#include "opc/OpcClient.h"
#include "opc/OpcServerList.h"
#include "OpcTestServer.h"
#include "WaitFor.h"
#include "core/Runtime.h"
#include "core/VariableTable.h"

#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Makes an OPC variable: the server goes in AppName, the item in TopicName and the computer in
// Path. The default empty computer means a local server.
int addOpcVar(Runtime& rt, const char* name, const char* server, const char* item, const char* computer = "")
{
    Tx2 v;
    v.Perem = QString::fromUtf8(name);
    v.slot = VarType::Opc;
    v.AppName = QString::fromUtf8(server);
    v.TopicName = QString::fromUtf8(item);
    v.Path = QString::fromUtf8(computer);
    v.ValueStr = QStringLiteral("0");
    return rt.vars().add(v);
}

QString value(Runtime& rt, const char* name)
{
    for (int i = 1; i <= rt.vars().count(); ++i)
        if (rt.vars().at(i).Perem == QString::fromUtf8(name))
            return rt.vars().at(i).ValueStr;
    return QStringLiteral("<none>");
}

// The scoped test server is declared first, so it exists before the runtime and client and
// outlives them during teardown.
struct OpcFixture : ::testing::Test {
    ScopedOpcServer opc;
    Runtime rt;
    OpcClient client{rt};
    QStringList log;

    void SetUp() override
    {
        OpcTestServer::Server sim;
        sim.classId = QStringLiteral("{11111111-0000-0000-0000-000000000001}");
        sim.items.insert(QStringLiteral("Sim.1"), {12.5, 0xC0});
        sim.items.insert(QStringLiteral("Sim.2"), {7.0, 0x18});
        OpcTestServer::Item failing{12.5, 0xC0};
        failing.failRead = true;
        sim.items.insert(QStringLiteral("Sim.3"), failing);
        opc.server.servers.insert(QStringLiteral("Sim.Server"), sim);
        // Every client message is kept, so tests can check prefixes with logged().
        client.log = [this](const QString& l) { log << l; };
        addOpcVar(rt, "V1", "Sim.Server", "Sim.1");
        addOpcVar(rt, "V2", "Sim.Server", "Sim.2");
        addOpcVar(rt, "V3", "Sim.Server", "Sim.3");
    }
    // The order matters: run mode is switched on first, then the servers and groups are connected,
    // then one synchronous read fills the values.
    void start()
    {
        client.setRunning(true);
        client.OpcConnect();
        client.OpcReadSync();
    }
    // The connect thread is stopped after run mode ends, so no probe outlives the fixture.
    void TearDown() override
    {
        client.setRunning(false);
        client.stopConnectThread();
    }
    bool logged(const QString& start) const
    {
        for (const QString& l : log)
            if (l.startsWith(start))
                return true;
        return false;
    }
};

} // namespace

// Every data mode must give the same displayed values. Disconnecting after each mode lets the next
// start() connect from scratch.
TEST_F(OpcFixture, ValuesQualitiesAndFailedReadsInEveryDataMode)
{
    struct Mode { const char* name; bool advise, data, sync; };
    const Mode modes[] = {{"advise sink", true, false, false},
                          {"data callback", false, true, false},
                          {"synchronous", false, false, true}};
    for (const Mode& m : modes) {
        rt.AdviceCallback = m.advise;
        rt.DataCallback = m.data;
        rt.ReadSynchronously = m.sync;
        start();
        EXPECT_EQ(value(rt, "V1"), QStringLiteral("12.5")) << m.name;
        EXPECT_EQ(value(rt, "V2"), QStringLiteral("??")) << m.name;
        EXPECT_EQ(value(rt, "V3"), QStringLiteral("???")) << m.name;
        client.OpcDisconnect();
    }
    EXPECT_TRUE(logged(QStringLiteral("Connected to OPC server   Sim.Server  ")));
    EXPECT_TRUE(logged(QStringLiteral("Added item to group: Sim.1 ")));
    // Lines end in the bare time, as the status bar shows it.
    const QRegularExpression timed(QStringLiteral("^Start Read Synch \\d\\d:\\d\\d:\\d\\d$"));
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& l) { return timed.match(l).hasMatch(); }))
        << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logged(QStringLiteral("Failed to read value V3 synchronously")));
    EXPECT_TRUE(logged(QStringLiteral("IDataObject advise callback established (OK) Sim.Server ")));
    EXPECT_TRUE(logged(QStringLiteral("IConnectionPointContainer data callback established ")));
    EXPECT_TRUE(logged(QStringLiteral("Removed group ReadOPCOnCallback")));
}

// With both callbacks on, pushStream drives the advise sink and pushData drives the data callback,
// so one item's quality can be judged by each route.
TEST_F(OpcFixture, CallbacksFollowTheirQualityRules)
{
    rt.AdviceCallback = true;
    rt.DataCallback = true;
    start();
    // 0xD8 (good, local override): good for the advise sink, bad for the data callback.
    opc.server.pushStream(QStringLiteral("Sim.Server"), {{QStringLiteral("Sim.1"), {33.0, 0xD8}}});
    EXPECT_EQ(value(rt, "V1"), QStringLiteral("33"));
    opc.server.pushData(QStringLiteral("Sim.Server"), {{QStringLiteral("Sim.1"), {34.0, 0xD8}}});
    EXPECT_EQ(value(rt, "V1"), QStringLiteral("??"));
    // A value in exponent form below 1 is expected to read as "0" through the data callback.
    opc.server.pushData(QStringLiteral("Sim.Server"), {{QStringLiteral("Sim.1"), {QStringLiteral("1.5E-3"), 0xC0}}});
    EXPECT_EQ(value(rt, "V1"), QStringLiteral("0")) << "a value in exponent form below 1 reads as 0";
    opc.server.pushStream(QStringLiteral("Sim.Server"), {{QStringLiteral("Sim.2"), {QStringLiteral("Авария"), 0xC0}}},
                          false);
    EXPECT_EQ(value(rt, "V2"), QStringLiteral("Авария"));

    // Unknown handles and streams that do not hold together are dropped and counted.
    const int before = client.droppedCallbacks();
    opc.server.pushRaw(QStringLiteral("Sim.Server"), {{9999, 1.0, 0xC0, {}}});
    QByteArray cut = opcstream::build({0, 0, 0, {{1, 0xC0, {}, 5.0, false}}}, true);
    opc.server.pushStreamBytes(QStringLiteral("Sim.Server"), opcstream::kFormatDataTime, cut.left(cut.size() - 3));
    QByteArray huge = cut;
    huge[4] = char(0xFF); // item count past the stream
    opc.server.pushStreamBytes(QStringLiteral("Sim.Server"), opcstream::kFormatDataTime, huge);
    EXPECT_EQ(client.droppedCallbacks(), before + 3);
    EXPECT_EQ(value(rt, "V1"), QStringLiteral("0"));

    // After the groups are gone a late callback changes nothing.
    client.setRunning(false);
    opc.server.pushData(QStringLiteral("Sim.Server"), {{QStringLiteral("Sim.1"), {77.0, 0xC0}}});
    EXPECT_EQ(value(rt, "V1"), QStringLiteral("0"));
}

// A configured connection named OPC1 maps to Remote.Server on plant-pc with a 2000 ms interval.
// Variable R1 names the connection, not the server.
TEST_F(OpcFixture, ServersAreSharedAndConfiguredConnectionsApply)
{
    OpcTestServer::Server remote;
    remote.classId = QStringLiteral("{22222222-0000-0000-0000-000000000002}");
    remote.computer = QStringLiteral("plant-pc");
    remote.items.insert(QStringLiteral("R.1"), {1.0, 0xC0});
    opc.server.servers.insert(QStringLiteral("Remote.Server"), remote);
    opc.server.computers << QStringLiteral("plant-pc");
    rt.OpcServerCount = 1;
    rt.OpcServers[1].ObjectName = QStringLiteral("OPC1");
    rt.OpcServers[1].Servername_B = QStringLiteral("Remote.Server");
    rt.OpcServers[1].Comp_Name = QStringLiteral("plant-pc");
    rt.OpcServers[1].Interv_OPC = 2000;
    addOpcVar(rt, "R1", "OPC1", "R.1");
    start();
    // Slot 0 is unused, one record is shared by V1..V3, and one belongs to the remote server, for
    // 3 in all.
    ASSERT_EQ(client.serverCount(), 3); // slot 0 unused
    EXPECT_EQ(client.item(1).Server, client.item(2).Server) << "one server record and group for V1..V3";
    EXPECT_EQ(client.server(2).conf.Servername_B, QStringLiteral("Remote.Server"));
    EXPECT_EQ(client.server(2).conf.Interv_OPC, 2000);
    EXPECT_EQ(value(rt, "R1"), QStringLiteral("1"));
    EXPECT_TRUE(logged(QStringLiteral("Connected to remote OPC server   Remote.Server. CompName: plant-pc  ")));
    // Only the remote connection makes the security call, so the count is exactly one.
    EXPECT_EQ(opc.server.securityCalls, 1);
}

// "12.5" is sent as a string and "True" as a bool. "abc" is refused before reaching the server and
// is logged as not written.
TEST_F(OpcFixture, WritesByVariantTypeAndTheControlCheck)
{
    start();
    EXPECT_TRUE(client.OpcWriteSync(QStringLiteral("V1"), QStringLiteral("12.5")));
    EXPECT_TRUE(client.OpcWriteSync(QStringLiteral("V1"), QStringLiteral("True")));
    EXPECT_FALSE(client.OpcWriteSync(QStringLiteral("V1"), QStringLiteral("abc")));
    ASSERT_EQ(opc.server.writes.size(), 2);
    EXPECT_EQ(opc.server.writes[0].value.typeId(), QMetaType::QString);
    EXPECT_EQ(opc.server.writes[0].value.toString(), QStringLiteral("12.5"));
    EXPECT_EQ(opc.server.writes[1].value.typeId(), QMetaType::Bool);
    EXPECT_TRUE(log.last().contains(QStringLiteral("not written")));

    // A stub evaluator: "6*7" gives 42 and any other text is parsed as a number, so the test can
    // show that scripts write the evaluated result and not the text.
    client.evaluate = [](const QString& text, double& v) {
        bool ok = false;
        v = text == QStringLiteral("6*7") ? 42 : text.toDouble(&ok);
        return text == QStringLiteral("6*7") || ok;
    };
    bool allowed = false;
    // The control check decides whether a script write may proceed. While it returns false,
    // nothing reaches the server.
    rt.setControlCheck([&](bool) { return allowed; });
    client.ScriptWriteOpc({QStringLiteral("Записать_OPC"), QStringLiteral("V1"), QStringLiteral("6*7")});
    EXPECT_EQ(opc.server.writes.size(), 2) << "control not allowed: nothing written";
    allowed = true;
    client.ScriptWriteOpc({QStringLiteral("Записать_OPC"), QStringLiteral("V1"), QStringLiteral("6*7")});
    ASSERT_EQ(opc.server.writes.size(), 3);
    EXPECT_EQ(opc.server.writes[2].value.toString(), QStringLiteral("42"));
}

TEST_F(OpcFixture, ADroppedServerIsProbedAndReconnectedWhenItReturns)
{
    rt.ReadSynchronously = true;
    start();
    opc.server.drop(QStringLiteral("Sim.Server"));
    client.OpcReadSync();
    EXPECT_EQ(value(rt, "V1"), QStringLiteral("???"));
    EXPECT_EQ(client.candidateProgId(), QStringLiteral("Sim.Server"));
    client.stopConnectThread(); // the probe fails while the server is away
    EXPECT_FALSE(logged(QStringLiteral("Message from Thread")));

    opc.server.giveBack(QStringLiteral("Sim.Server"));
    // The old connection still fails, which starts a new probe. This time the server is back, so
    // the probe asks for a restart and logs the server and an empty computer name.
    client.OpcReadSync(); // old connection still fails; a new probe succeeds
    client.stopConnectThread();
    ASSERT_TRUE(waitFor([&] { return logged(QStringLiteral("Message from Thread: Must_RestartOPC  ")); }, 5000));
    EXPECT_TRUE(log.contains(QStringLiteral("Server: Sim.Server")));
    EXPECT_TRUE(log.contains(QStringLiteral("CompName: ")));
    client.OpcReadSync();
    EXPECT_EQ(value(rt, "V1"), QStringLiteral("12.5"));

    // A restart that arrives after run mode ended does nothing.
    const int lines = log.size();
    client.setRunning(false);
    client.RestartOpc(QStringLiteral("Sim.Server"), QString());
    EXPECT_EQ(log.size(), lines);
}

TEST(OpcPlatform, WithoutATransportVariablesReadMissingAndTheLogSaysWhy)
{
    Runtime rt;
    OpcClient client{rt};
    QStringList log;
    client.log = [&](const QString& l) { log << l; };
    addOpcVar(rt, "V1", "Any.Server", "X.1");
    client.setRunning(true);
    client.OpcConnect();
    client.OpcReadSync();
    client.stopConnectThread();
    client.setRunning(false);
    EXPECT_EQ(value(rt, "V1"), QStringLiteral("???"));
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("no OPC DA transport")));
    TOPCServerList list(QString(), {kvx::opc::kCategoryDA20});
    bool reached = true;
    EXPECT_EQ(list.Refresh(&reached), 0);
    EXPECT_FALSE(reached);
}

// Two ProgIDs of one class give a single entry, "Zeta.Server", and the list comes back sorted by
// name. A named computer that cannot be reached clears the reached flag.
TEST(OpcServerList, OneEntryPerClassSortedAndUnreachableComputers)
{
    ScopedOpcServer opc;
    OpcTestServer::Server a;
    a.classId = QStringLiteral("{AAAA0000-0000-0000-0000-000000000001}");
    opc.server.servers.insert(QStringLiteral("Zeta.Server.1"), a);
    opc.server.servers.insert(QStringLiteral("Zeta.Server"), a); // a second ProgID of one class
    OpcTestServer::Server b;
    b.classId = QStringLiteral("{BBBB0000-0000-0000-0000-000000000002}");
    opc.server.servers.insert(QStringLiteral("Alpha.Server"), b);
    TOPCServerList list(QString(), {kvx::opc::kCategoryDA20, kvx::opc::kCategoryDA30, kvx::opc::kCategoryDA10});
    EXPECT_EQ(list.Refresh(), 2);
    EXPECT_EQ(list.GetServers(), (QStringList{QStringLiteral("Alpha.Server"), QStringLiteral("Zeta.Server")}));
    TOPCServerList far(QStringLiteral("nowhere"), {kvx::opc::kCategoryDA20});
    bool reached = true;
    far.Refresh(&reached);
    EXPECT_FALSE(reached);
}

// One item each of double, string and bool, each with its own millisecond timestamp, must survive
// a build and parse round trip. Every prefix cut at 7-byte steps, from 0 up, and one corrupted
// byte must make parse fail.
TEST(OpcDataStream, BuildsAndReadsBackAndRefusesWhatDoesNotHoldTogether)
{
    opcstream::Group g;
    g.transactionId = 7;
    g.items = {{3, 0xC0, QDateTime::fromMSecsSinceEpoch(1765700000000, Qt::UTC), 12.5, false},
               {4, 0x18, QDateTime::fromMSecsSinceEpoch(1765700000001, Qt::UTC), QStringLiteral("Ток"), true},
               {5, 0xC0, QDateTime::fromMSecsSinceEpoch(1765700000002, Qt::UTC), true, false}};
    const QByteArray s = opcstream::build(g, true);
    opcstream::Group back;
    ASSERT_TRUE(opcstream::parse(s, true, back));
    ASSERT_EQ(back.items.size(), 3);
    EXPECT_EQ(back.transactionId, 7u);
    EXPECT_EQ(back.items[0].value.toDouble(), 12.5);
    EXPECT_EQ(back.items[0].time, g.items[0].time);
    EXPECT_EQ(back.items[1].value.toString(), QStringLiteral("Ток"));
    EXPECT_TRUE(back.items[1].isString);
    EXPECT_EQ(back.items[2].value.toBool(), true);
    for (int cut = 0; cut < s.size(); cut += 7)
        EXPECT_FALSE(opcstream::parse(s.left(cut), true, back)) << cut;
    QByteArray badOffset = s;
    badOffset[20 + 4] = char(0x7F);
    EXPECT_FALSE(opcstream::parse(badOffset, true, back));
}

// A write by name to an OPC item gives its issuer the outcome: taken when
// the server wrote it, failed when no server is connected; the table's
// value is left for the server to bring back.
TEST_F(OpcFixture, AWriteByNameTellsWhetherTheServerWroteIt)
{
    using Kind = WriteResult::Kind;
    // N1 names a server that cannot be created, so its writes have no connection to go through.
    addOpcVar(rt, "N1", "No.Server", "N.1"); // a server that cannot be created
    start();
    OpcWriteThrough through(client, nullptr);
    rt.setWriteThrough(&through);
    QStringList told;
    rt.OperatorMessage = [&](const QString& t) { told << t; };
    // The server write counts in the table are running totals: only a taken write raises them, and
    // a refused or failed write leaves the previous count.
    struct Case {
        const char* what;
        quint8 type;
        int index; // 0: a drawn element's write, by name
        const char* name;
        const char* value;
        Kind kind;
        int serverWrites; // the server's count after it
    };
    const Case cases[] = {
        {"written", VarType::Opc, rt.vars().indexOf(QStringLiteral("V1")), "V1", "3", Kind::Taken, 1},
        {"a drawn element's write", VarType::Opc, 0, "V2", "-1", Kind::Taken, 2},
        {"no number", VarType::Opc, rt.vars().indexOf(QStringLiteral("V1")), "V1", "abc", Kind::Refused, 2},
        {"no server", VarType::Opc, rt.vars().indexOf(QStringLiteral("N1")), "N1", "1", Kind::Failed, 2},
        {"no item of that name", VarType::Opc, 0, "Nothing", "1", Kind::Failed, 2},
        {"another kind, no write-through after", VarType::ModbusDevice, 1, "V1", "1", Kind::Refused, 2},
    };
    // WriteToDevice delivers its outcome before it returns; the size check right after the call
    // depends on this.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<WriteResult> got;
        through.WriteToDevice(c.type, c.index, QString::fromUtf8(c.name), QString::fromUtf8(c.value),
                              [&](const WriteResult& r) { got.push_back(r); });
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, c.kind) << qPrintable(got[0].reason);
        EXPECT_EQ(opc.server.writes.size(), c.serverWrites);
    }
    // The write of "3" did not change the table: V1 still shows what the server last reported.
    EXPECT_EQ(value(rt, "V1"), QStringLiteral("12.5")) << "the value comes back from the server";
    // through the runtime: the issuer hears it, the value stays
    std::vector<WriteResult> got;
    // Through the runtime the issuer gets Failed with the no-connection reason, and N1 must not
    // take the requested value.
    rt.WriteVariableByName(QStringLiteral("N1"), QStringLiteral("1"), [&](const WriteResult& r) { got.push_back(r); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Kind::Failed);
    EXPECT_TRUE(got[0].reason.contains(QStringLiteral("нет связи с OPC-сервером"))) << qPrintable(got[0].reason);
    EXPECT_NE(value(rt, "N1"), QStringLiteral("1"));
    // the script procedure's failure is reported once for as long as it fails
    client.evaluate = [](const QString& text, double& v) { v = text.toDouble(); return true; };
    told.clear();
    for (int i = 0; i < 3; ++i)
        client.ScriptWriteOpc({QStringLiteral("Записать_OPC"), QStringLiteral("N1"), QStringLiteral("1")});
    ASSERT_EQ(told.size(), 1) << qPrintable(told.join('\n'));
    EXPECT_TRUE(told[0].contains(QStringLiteral("не выполнена"))) << qPrintable(told[0]);
    // The write-through is removed before the local goes out of scope.
    rt.setWriteThrough(nullptr);
}
