// The controlled station in run mode, built without a window: the signal
// list from the Modbus slave tables, interrogation, commands, clock
// synchronisation, spontaneous data, the k window, t3, and the 14
// connections, against a control centre on 127.0.0.1.
#include "StationIdle.h"

#include "core/ChangePipeline.h"
#include "core/Runtime.h"
#include "core/SlaveMapping.h"
#include "iec104/ArmSignals.h"
#include "iec104/station/IecStation.h"
#include "platform/Dialogs.h"
#include "TestPaths.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QTimer>
#include <cfloat>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>

static ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new IecEnvironment);

namespace {

// --- Signal list ------------------------------------------------------------

TEST(StationSignals, BuiltFromInputAndRegisterRows)
{
    const QList<TArmSourceRow> inputs = {
        {QStringLiteral("Q1"), 10, 5010}, // controllable
        {QStringLiteral("Q2"), 11, 0},
        {QStringLiteral("Z"), 0, 5000},   // address 0: no signal
        {QString(), 12, 0},               // no name: no signal
        {QStringLiteral("Q3"), 20, 0},
    };
    const QList<TArmSourceRow> registers = {
        {QStringLiteral("P1"), 100, 0},
        {QStringLiteral("P2"), -1, 0},
        {QStringLiteral("P3"), 20, 0},    // the address of input Q3
    };
    TArmSignals sigs;
    TTagSignalList tags;
    StationBuildReport report;
    BuildTagList(sigs, tags, 7, inputs, registers, &report);

    struct Row { const char* name; int kind, oa, cmdOa; bool controllable; };
    const Row expected[] = {
        {"Q1", kArmSinglePoint, 10, 5010, true}, {"Q2", kArmSinglePoint, 11, 0, false},
        {"Q3", kArmSinglePoint, 20, 0, false},   {"P1", kArmMeasured, 100, 0, false},
        {"P3", kArmMeasured, 20, 0, false},
    };
    ASSERT_EQ(sigs.Count(), 5);
    for (int i = 0; i < 5; ++i) {
        const TArmRec& s = *sigs.Item(i);
        EXPECT_EQ(s.name, QString::fromLatin1(expected[i].name));
        EXPECT_EQ(s.kind, expected[i].kind) << expected[i].name;
        EXPECT_EQ(s.monitorCommonAddress, 7);
        EXPECT_EQ(s.monitorObjectAddress, expected[i].oa);
        EXPECT_EQ(s.commandObjectAddress, expected[i].cmdOa);
        EXPECT_EQ(s.IsControllable(), expected[i].controllable) << expected[i].name;
    }
    EXPECT_EQ(sigs.FindByCommandAddress(7, 5010), sigs.Item(0));
    EXPECT_EQ(sigs.FindByCommandAddress(7, 10), nullptr);
    EXPECT_EQ(sigs.FindByCommandAddress(8, 5010), nullptr);

    // One tag per signal but P3, whose address Q3 has.
    ASSERT_EQ(tags.Count(), 4);
    EXPECT_EQ(tags.Item(3)->name(), QStringLiteral("P1"));
    EXPECT_EQ(tags.Item(3)->signalIndex(), 3);
    EXPECT_EQ(tags.Item(0)->value().kind->name, QStringLiteral("ТС"));
    EXPECT_EQ(tags.Item(3)->value().kind->name, QStringLiteral("ТИТ"));
    EXPECT_TRUE(report.overCapacity.isEmpty());
    ASSERT_EQ(report.duplicates.size(), 1);
    EXPECT_TRUE(report.message().contains(QStringLiteral("P3 (20)"))) << report.message().toStdString();
}

TEST(StationSignals, PastCapacityRefusedAndNamedNotHalted)
{
    QList<TArmSourceRow> inputs;
    for (int i = 1; i <= TArmSignals::kCapacity + 2; ++i)
        inputs.append({QStringLiteral("S%1").arg(i), i, 0});
    TArmSignals sigs;
    TTagSignalList tags;
    StationBuildReport report;
    const int halts = IecHaltRecorder::count();
    BuildTagList(sigs, tags, 1, inputs, {}, &report);
    EXPECT_EQ(sigs.Count(), TArmSignals::kCapacity);
    EXPECT_EQ(tags.Count(), TArmSignals::kCapacity);
    EXPECT_EQ(report.overCapacity, (QStringList{QStringLiteral("S15001"), QStringLiteral("S15002")}));
    EXPECT_TRUE(report.message().contains(QStringLiteral("S15001")));
    EXPECT_EQ(IecHaltRecorder::count(), halts);
}

TEST(StationSignals, EmptyTablesGiveEmptyLists)
{
    TArmSignals sigs;
    TTagSignalList tags;
    StationBuildReport report;
    BuildTagList(sigs, tags, 1, {}, {}, &report);
    EXPECT_EQ(sigs.Count(), 0);
    EXPECT_EQ(tags.Count(), 0);
    EXPECT_TRUE(report.empty());
    EXPECT_TRUE(report.message().isEmpty());
}

// --- The station in run mode --------------------------------------------------

class Station : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt.pipeline().UseIec104 = true;
        rt.ProcessMode = true;
        rt.SlaveSettings.MbSlaveAddress = 1;
    }
    void TearDown() override
    {
        if (st)
            st->StopIecServer();
    }
    int addVar(const QString& name, const QString& value, const QString& group = QString())
    {
        Tx2 v;
        v.Perem = name;
        v.ValueStr = value;
        v.slot = VarType::Constant;
        v.Obj_Eng_Name = group;
        const int i = rt.vars().add(v);
        rt.vars().prevValue(i) = value;
        return i;
    }
    // n single points "TS<i>" at 1..n (command address 5000 + i) and m
    // measured values "TI<i>" at 1001..1000+m.
    void addPoints(int n, int m)
    {
        for (int i = 1; i <= n; ++i) {
            addVar(QStringLiteral("TS%1").arg(i), QStringLiteral("0"));
            rt.SlaveSettings.Inputs.append({QStringLiteral("TS%1").arg(i), i, 5000 + i, 0});
        }
        for (int i = 1; i <= m; ++i) {
            addVar(QStringLiteral("TI%1").arg(i), QStringLiteral("%1.5").arg(i));
            rt.SlaveSettings.Registers.append({QStringLiteral("TI%1").arg(i), 1000 + i, 0, 5});
        }
    }
    void start()
    {
        MapSlaveVariables(rt.vars(), rt.SlaveSettings);
        if (!st) {
            st = std::make_unique<IecStation>(rt);
            st->ListenOnLoopbackOnly = true;
            st->ListenOnAnyFreePort = true;
            st->ShowNotice = [this](const QString& t) { notices << t; };
            st->AdjustLinkParams = [this](TIecLinkParams& p) {
                if (t3)
                    p.t3 = t3;
            };
        }
        st->StartIecServer();
    }
    // A connected control centre with data transfer started.
    void connectMaster(MasterPeer& m)
    {
        ASSERT_TRUE(st->isRunning());
        ASSERT_TRUE(m.connect(st->listeningPort()));
        m.startDt();
        ASSERT_TRUE(m.waitFrame(hexBytes(QStringLiteral("68 04 0B 00 00 00")), kStationWaitMs));
    }
    // Replies (not data) received, as cause octets.
    QList<int> replyCauses(MasterPeer& m)
    {
        QList<int> out;
        for (const PeerAsdu& a : m.asdus())
            if (a.causeCode() != 3 && a.causeCode() != 20)
                out << a.cause;
        return out;
    }

    // The object addresses of an ASDU of the types the station sends.
    static QList<int> objectAddresses(const PeerAsdu& a)
    {
        const std::map<int, int> element = {{1, 1}, {13, 5}, {30, 8}, {36, 12}};
        QList<int> out;
        const auto size = element.find(a.type);
        if (size == element.end())
            return out;
        int pos = 12;
        for (int i = 0; i < a.count && pos + 3 + size->second <= a.frame.size(); ++i) {
            out << (quint8(a.frame[pos]) | (quint8(a.frame[pos + 1]) << 8) | (quint8(a.frame[pos + 2]) << 16));
            pos += 3 + size->second;
        }
        return out;
    }
    // Measured values on the wire by object address: the float and the
    // quality descriptor of every object of the ASDUs of one type.
    static std::map<int, std::pair<float, int>> measuredObjects(const QList<PeerAsdu>& asdus, int type)
    {
        const int timeOctets = type == 36 ? 7 : 0;
        std::map<int, std::pair<float, int>> out;
        for (const PeerAsdu& a : asdus) {
            if (a.type != type)
                continue;
            int pos = 12;
            for (int i = 0; i < a.count && pos + 8 + timeOctets <= a.frame.size(); ++i) {
                const int ioa = quint8(a.frame[pos]) | (quint8(a.frame[pos + 1]) << 8) | (quint8(a.frame[pos + 2]) << 16);
                float f;
                memcpy(&f, a.frame.constData() + pos + 3, 4);
                out[ioa] = {f, quint8(a.frame[pos + 7])};
                pos += 8 + timeOctets;
            }
        }
        return out;
    }

    Runtime rt;
    std::unique_ptr<IecStation> st;
    QStringList notices;
    int t3 = 0;
};

TEST_F(Station, InterrogationAndSpontaneousPacking)
{
    // 20 single points and 9 measured values: 15 + 5 and 7 + 2 objects.
    addPoints(20, 9);
    start();
    ASSERT_TRUE(notices.isEmpty()) << notices.join(QLatin1Char('\n')).toStdString();
    MasterPeer m;
    m.autoAck = true;
    connectMaster(m);
    ASSERT_TRUE(settle(*st, m)) << "the values pushed at start are out";

    struct Case { const char* what; int cause; int spType, meType; };
    const Case cases[] = {{"interrogation", 20, 1, 13}, {"spontaneous", 3, 30, 36}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.clear();
        if (c.cause == 20) {
            m.interrogate();
            ASSERT_TRUE(m.waitI(6, kStationWaitMs));
        } else {
            for (int i = 1; i <= 20; ++i)
                rt.WriteVariableByName(QStringLiteral("TS%1").arg(i), QStringLiteral("1"));
            for (int i = 1; i <= 9; ++i)
                rt.WriteVariableByName(QStringLiteral("TI%1").arg(i), QStringLiteral("%1.25").arg(i));
            ASSERT_TRUE(m.waitI(4, kStationWaitMs));
        }
        QList<PeerAsdu> a = m.asdus();
        if (c.cause == 20) {
            ASSERT_EQ(a.size(), 6);
            EXPECT_EQ(a.first().type, 100);
            EXPECT_EQ(a.first().cause, 7);
            EXPECT_EQ(a.last().type, 100);
            EXPECT_EQ(a.last().cause, 10);
            a = a.mid(1, 4);
        }
        ASSERT_EQ(a.size(), 4);
        const int types[] = {c.spType, c.spType, c.meType, c.meType};
        const int counts[] = {15, 5, 7, 2};
        const int firsts[] = {1, 16, 1001, 1008};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(a[i].type, types[i]) << i;
            EXPECT_EQ(a[i].count, counts[i]) << i;
            EXPECT_EQ(a[i].cause, c.cause) << i;
            EXPECT_EQ(a[i].ca, 1);
            EXPECT_EQ(a[i].firstIoa, firsts[i]) << i;
            EXPECT_FALSE(a[i].sequence);
        }
        // Live values: the first single point and the first measured value.
        const bool timed = c.cause == 3;
        EXPECT_EQ(quint8(a[0].body()[0]), c.cause == 3 ? 0x01 : 0x00);
        const QByteArray me = a[2].body();
        float f;
        memcpy(&f, me.constData(), 4);
        EXPECT_FLOAT_EQ(f, c.cause == 3 ? 1.25f : 1.5f);
        EXPECT_EQ(quint8(me[4]), 0);
        // Element sizes: objects after the first carry a three-octet address.
        EXPECT_EQ(a[0].frame.size(), 15 + 1 + (timed ? 7 : 0) + 14 * (3 + 1 + (timed ? 7 : 0)));
        EXPECT_EQ(a[2].frame.size(), 15 + 5 + (timed ? 7 : 0) + 6 * (3 + 5 + (timed ? 7 : 0)));
    }
}

// A value text beyond the single float's range goes out as the largest float
// of its sign with the overflow bit; a text that is no number is invalid.
// Both the spontaneous value and the answer to an interrogation carry it.
TEST_F(Station, MeasuredValueTextsOnTheWire)
{
    struct Case { const char* text; float wire; int qds; };
    const Case cases[] = {
        {"12.5", 12.5f, 0x00},
        {"-0.001", -0.001f, 0x00},
        {"3.4028234663852886e38", FLT_MAX, 0x00},       // the largest float itself
        {"3.5e38", FLT_MAX, 0x01},
        {"-3.5e38", -FLT_MAX, 0x01},
        {"1e300", FLT_MAX, 0x01},
        {"-1.7976931348623157e308", -FLT_MAX, 0x01},
        {"1e-50", 0.0f, 0x00},                           // below the smallest: zero, no flag
        {"1e400", 0.0f, 0x80},                           // no number at all
        {"???", 0.0f, 0x80},
        {"abc", 0.0f, 0x80},
    };
    const int n = int(std::size(cases));
    addPoints(0, n);
    start();
    MasterPeer m;
    m.autoAck = true;
    connectMaster(m);
    ASSERT_TRUE(settle(*st, m));
    for (int i = 0; i < n; ++i)
        rt.WriteVariableByName(QStringLiteral("TI%1").arg(i + 1), QString::fromLatin1(cases[i].text));
    ASSERT_TRUE(waitFor([&] { return int(measuredObjects(m.asdus(), 36).size()) == n; }, kStationWaitMs));
    const auto spontaneous = measuredObjects(m.asdus(), 36);
    ASSERT_TRUE(settle(*st, m));
    m.interrogate();
    ASSERT_TRUE(waitFor([&] { return int(measuredObjects(m.asdus(), 13).size()) == n; }, kStationWaitMs));
    const auto interrogated = measuredObjects(m.asdus(), 13);
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.text);
        for (const auto* wire : {&spontaneous, &interrogated}) {
            const auto it = wire->find(1001 + i);
            ASSERT_NE(it, wire->end());
            EXPECT_EQ(it->second.first, c.wire);
            EXPECT_EQ(it->second.second, c.qds);
        }
    }
}

// Interrogations that arrive together in one TCP segment: each positive
// confirmation is followed by exactly one termination; one that comes while
// another runs is refused, and one data set goes out.
TEST_F(Station, InterrogationsInOneSegment)
{
    addPoints(20, 9);
    start();
    MasterPeer m;
    m.autoAck = true;
    connectMaster(m);
    const QByteArray act = MasterPeer::interrogationAsdu();
    const QByteArray global = MasterPeer::interrogationAsdu(0xFFFF);
    const QByteArray deact = MasterPeer::interrogationAsdu(1, 8);
    struct Case {
        const char* what;
        QList<QByteArray> asdus;
        QList<int> replies;     // cause octets of the type 100 answers, in order
        int dataSets;
    };
    const Case cases[] = {
        {"two activations", {act, act}, {0x07, 0x47, 0x0A}, 1},
        {"three activations", {act, global, act}, {0x07, 0x47, 0x47, 0x0A}, 1},
        {"activation and deactivation", {act, deact}, {0x07, 0x09}, 0},
        {"one activation", {act}, {0x07, 0x0A}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(settle(*st, m));
        QByteArray segment;
        for (const QByteArray& a : c.asdus)
            segment += m.iFrame(a);
        m.sendRaw(segment);
        ASSERT_TRUE(waitFor([&] {
            int n = 0;
            for (const PeerAsdu& a : m.asdus())
                n += a.type == 100 ? 1 : 0;
            return n >= c.replies.size();
        }, kStationWaitMs));
        // Everything the segment brought about has gone out.
        ASSERT_TRUE(waitFor([&] {
            m.frames();
            return stationIdle(*st);
        }, kStationWaitMs));
        QList<int> replies;
        std::map<int, int> points;      // interrogated points by address
        for (const PeerAsdu& a : m.asdus()) {
            if (a.type == 100)
                replies << a.cause;
            else if (a.causeCode() == 20)
                for (int ioa : objectAddresses(a))
                    ++points[ioa];
        }
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(int(points.size()), c.dataSets ? 29 : 0);
        for (const auto& [ioa, times] : points)
            EXPECT_EQ(times, c.dataSets) << ioa;
    }
}

TEST_F(Station, SpontaneousValueCarriesTheTimeOfTheChange)
{
    addPoints(2, 1);
    start();
    MasterPeer m;
    m.autoAck = true;
    connectMaster(m);
    ASSERT_TRUE(settle(*st, m));
    const QDateTime before = QDateTime::currentDateTime();
    rt.WriteVariableByName(QStringLiteral("TS2"), QStringLiteral("True"));
    ASSERT_TRUE(m.waitI(1, kStationWaitMs));
    const PeerAsdu a = m.asdus().first();
    EXPECT_EQ(a.type, 30);
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.firstIoa, 2);
    EXPECT_EQ(quint8(a.body()[0]), 0x01);
    CP56Decoded t;
    ASSERT_TRUE(CP56Time2aToDateTime(reinterpret_cast<const quint8*>(a.body().constData()) + 1, 7, t));
    EXPECT_LE(qAbs(t.moment.msecsTo(before)), 2000);
}

TEST_F(Station, RepliesToCommandsInterrogationAndClockSync)
{
    addPoints(2, 1);
    start();
    MasterPeer m;
    m.autoAck = true;
    connectMaster(m);
    ASSERT_TRUE(settle(*st, m));

    const QByteArray time = QByteArray(reinterpret_cast<const char*>(
                                           DateTimeToCP56Time2a(QDateTime::currentDateTime()).data()), 7);
    struct Case {
        const char* what;
        int type, cause, ca, ioa;
        QByteArray element;
        QList<int> replies;     // cause octets, in order
        int replyCa;
        const char* written;    // value written to TS1, or null
    };
    const QByteArray on(1, char(0x01)), select(1, char(0x81)), dOn(1, char(0x02)), dSelect(1, char(0x82));
    const Case cases[] = {
        {"single select", 45, 6, 1, 5001, select, {0x07}, 1, nullptr},
        {"single execute", 45, 6, 1, 5001, on, {0x07, 0x0A}, 1, "1"},
        {"single deactivation", 45, 8, 1, 5001, select, {0x09}, 1, nullptr},
        {"double select", 46, 6, 1, 5001, dSelect, {0x07}, 1, nullptr},
        {"double execute off", 46, 6, 1, 5001, QByteArray(1, char(0x01)), {0x07, 0x0A}, 1, "0"},
        {"double DCS 0", 46, 6, 1, 5001, QByteArray(1, char(0x00)), {0x47}, 1, nullptr},
        {"double DCS 3", 46, 6, 1, 5001, QByteArray(1, char(0x03)), {0x47}, 1, nullptr},
        {"command cause 3", 45, 3, 1, 5001, on, {0x40 | 45}, 1, nullptr},
        {"command other address", 45, 6, 2, 5001, on, {0x40 | 46}, 2, nullptr},
        {"command unknown object", 45, 6, 1, 4999, on, {0x40 | 47}, 1, nullptr},
        {"command on a monitored address", 45, 6, 1, 1, on, {0x40 | 47}, 1, nullptr},
        {"set-point: type not served", 50, 6, 1, 1001, QByteArray(5, '\0'), {0x40 | 44}, 1, nullptr},
        {"interrogation QOI 21", 100, 6, 1, 0, QByteArray(1, char(21)), {0x47}, 1, nullptr},
        {"interrogation cause 3", 100, 3, 1, 0, QByteArray(1, char(20)), {0x40 | 45}, 1, nullptr},
        {"interrogation other address", 100, 6, 2, 0, QByteArray(1, char(20)), {0x40 | 46}, 2, nullptr},
        {"interrogation on an object", 100, 6, 1, 7, QByteArray(1, char(20)), {0x40 | 47}, 1, nullptr},
        {"interrogation deactivation", 100, 8, 1, 0, QByteArray(1, char(20)), {0x09}, 1, nullptr},
        {"global interrogation", 100, 6, 0xFFFF, 0, QByteArray(1, char(20)), {0x07, 0x0A}, 1, nullptr},
        {"clock sync", 103, 6, 1, 0, time, {0x07}, 1, nullptr},
        {"global clock sync", 103, 6, 0xFFFF, 0, time, {0x07}, 1, nullptr},
        {"clock sync other address", 103, 6, 9, 0, time, {0x40 | 46}, 9, nullptr},
        {"clock sync cause 3", 103, 3, 1, 0, time, {0x40 | 45}, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.clear();
        rt.vars().at(rt.vars().indexOf(QStringLiteral("TS1"))).ValueStr = QStringLiteral("x");
        m.sendCommand(c.type, c.cause, c.ca, c.ioa, c.element);
        ASSERT_TRUE(waitFor([&] { return replyCauses(m).size() >= c.replies.size(); }, kStationWaitMs));
        waitFor([] { return false; }, 250);     // nothing more comes
        EXPECT_EQ(replyCauses(m), c.replies);
        for (const PeerAsdu& a : m.asdus()) {
            if (a.causeCode() == 3 || a.causeCode() == 20)
                continue;
            EXPECT_EQ(a.type, c.type);
            EXPECT_EQ(a.ca, c.replyCa);
            EXPECT_EQ(a.firstIoa, c.ioa);
            EXPECT_EQ(a.body(), c.element) << "the element comes back as sent";
        }
        const QString ts1 = rt.vars().at(rt.vars().indexOf(QStringLiteral("TS1"))).ValueStr;
        EXPECT_EQ(ts1, c.written ? QString::fromLatin1(c.written) : QStringLiteral("x"));
    }
    EXPECT_TRUE(m.connected());
    EXPECT_EQ(st->server()->counters().clockSyncs, 2u);
}

// A control centre holds its acknowledgements back until the window is full
// (k = 12), then asks for an interrogation and sends a type no table knows.
// Once it acknowledges, the replies go out in the order of the requests: the
// refusal of the second waits behind the confirmation of the first.
TEST_F(Station, RepliesThatWaitedForTheWindowKeepTheOrderOfTheRequests)
{
    addPoints(2, 1);
    start();
    MasterPeer m;
    m.autoAck = true;
    connectMaster(m);
    ASSERT_TRUE(settle(*st, m));
    m.autoAck = false;
    const QByteArray time = QByteArray(reinterpret_cast<const char*>(
                                           DateTimeToCP56Time2a(QDateTime::currentDateTime()).data()), 7);
    QByteArray syncs;
    for (int i = 0; i < 12; ++i)
        syncs += m.iFrame(MasterPeer::commandAsdu(103, 6, 1, 0, time));
    m.sendRaw(syncs);
    ASSERT_TRUE(m.waitI(12, kStationWaitMs));
    QByteArray requests = m.iFrameHoldingAck(MasterPeer::interrogationAsdu());
    requests += m.iFrameHoldingAck(MasterPeer::commandAsdu(127, 6, 1, 100, QByteArray(1, char(0x81))));
    m.sendRaw(requests);
    waitFor([] { return false; }, 300);
    ASSERT_EQ(m.iCount(), 12) << "the window is full";
    m.autoAck = true;
    m.ack();
    ASSERT_TRUE(m.waitI(12 + 5, kStationWaitMs));
    waitFor([] { return false; }, 250);     // nothing more comes
    QList<std::pair<int, int>> after;       // type, cause octet
    const QList<PeerAsdu> asdus = m.asdus();
    for (qsizetype i = 12; i < asdus.size(); ++i)
        after.append({asdus[i].type, asdus[i].cause});
    const QList<std::pair<int, int>> expected = {{100, 0x07}, {127, 0x40 | 44}, {1, 20}, {13, 20}, {100, 0x0A}};
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(m.connected());
}

TEST_F(Station, ExecutesRunFirstInFirstOutAndAFullBufferAnswersNegative)
{
    addPoints(4, 0);
    start();
    QStringList written;
    rt.setChangeHandler([&](const QString& name, int, const QString&, const QString&, const QString& value) {
        written << name + QLatin1Char('=') + value;
    });
    MasterPeer m;
    m.autoAck = true;
    connectMaster(m);
    ASSERT_TRUE(settle(*st, m));
    st->timerShow()->stop();            // the four arrive within one period
    for (int i = 1; i <= 4; ++i)
        m.sendCommand(45, 6, 1, 5000 + i, QByteArray(1, char(0x01)));
    ASSERT_TRUE(waitFor([&] { return replyCauses(m).size() >= 1; }, kStationWaitMs));
    waitFor([] { return false; }, 200);
    EXPECT_EQ(replyCauses(m), QList<int>{0x47}) << "the fourth finds the buffer full";
    EXPECT_EQ(m.asdus().first().firstIoa, 5004);
    st->ExecuteReceivedCommands();
    EXPECT_EQ(written, (QStringList{QStringLiteral("TS1=1"), QStringLiteral("TS2=1"), QStringLiteral("TS3=1")}));
    ASSERT_TRUE(waitFor([&] { return replyCauses(m).size() >= 7; }, kStationWaitMs));
    EXPECT_EQ(replyCauses(m), (QList<int>{0x47, 0x07, 0x0A, 0x07, 0x0A, 0x07, 0x0A}));
}

TEST_F(Station, AnExecuteWhoseWriteFailsIsConfirmedNegative)
{
    addPoints(1, 0);
    rt.SlaveSettings.Inputs.append({QStringLiteral("Nobody"), 50, 6000, 0});
    start();
    MasterPeer m;
    m.autoAck = true;
    connectMaster(m);
    m.clear();
    m.sendCommand(45, 6, 1, 6000, QByteArray(1, char(0x01)));
    ASSERT_TRUE(waitFor([&] { return !replyCauses(m).isEmpty(); }, kStationWaitMs));
    waitFor([] { return false; }, 300);
    EXPECT_EQ(replyCauses(m), QList<int>{0x47});
    EXPECT_EQ(st->counters().commandsFailed, 1u);
}

TEST_F(Station, AtMostKUnacknowledgedFramesThenTheRestAfterTheAck)
{
    addPoints(300, 0);                  // 20 frames of 15 points
    start();
    MasterPeer m;
    m.autoAck = true;
    connectMaster(m);
    ASSERT_TRUE(settle(*st, m));
    m.autoAck = false;
    m.interrogate();                    // confirmation, 20 frames, termination
    ASSERT_TRUE(m.waitI(12, kStationWaitMs));
    waitFor([] { return false; }, 400);
    EXPECT_EQ(m.iCount(), 12) << "k = 12";
    m.ack();
    ASSERT_TRUE(m.waitI(22, kStationWaitMs));
    m.ack();
    waitFor([] { return false; }, 200);
    EXPECT_EQ(m.iCount(), 22);
    int points = 0;
    for (const PeerAsdu& a : m.asdus())
        if (a.causeCode() == 20)
            points += a.count;
    EXPECT_EQ(points, 300);
    EXPECT_EQ(m.asdus().last().type, 100);
    EXPECT_EQ(m.asdus().last().cause, 10);
}

TEST_F(Station, TestFrameAfterT3)
{
    t3 = 300;
    addPoints(1, 0);
    start();
    MasterPeer m;
    m.autoAck = true;
    m.answerTests = false;
    connectMaster(m);
    EXPECT_TRUE(m.waitFrame(hexBytes(QStringLiteral("68 04 43 00 00 00")), kStationWaitMs));
    m.sendRaw(hexBytes(QStringLiteral("68 04 83 00 00 00")));
    EXPECT_TRUE(m.connected());
}

TEST_F(Station, FourteenConnectionsServedTheFifteenthClosedAFreedSlotReused)
{
    addPoints(1, 0);
    start();
    std::vector<std::unique_ptr<MasterPeer>> peers;
    for (int i = 0; i < 14; ++i) {
        peers.push_back(std::make_unique<MasterPeer>());
        connectMaster(*peers.back());
    }
    EXPECT_EQ(st->server()->ConnectedCount(), 14);
    MasterPeer extra;
    extra.connect(st->listeningPort(), 0);  // accepted, then closed at once
    ASSERT_TRUE(waitFor([&] { return st->counters().connectionsRefused == 1; }, kStationWaitMs));
    EXPECT_TRUE(extra.waitClosed(kStationWaitMs));
    // All from 127.0.0.1: one client row.
    int rows = 0;
    for (const TArmClient& c : st->clientRows())
        rows += c.inUse ? 1 : 0;
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(st->clientRows()[st->FindClientRow(QStringLiteral("127.0.0.1"))].connections, 14);

    peers[3]->close();
    ASSERT_TRUE(waitFor([&] { return st->server()->ConnectedCount() == 13; }, kStationWaitMs));
    MasterPeer again;
    connectMaster(again);
    again.interrogate();
    EXPECT_TRUE(again.waitI(3, kStationWaitMs));

    for (auto& p : peers)
        p->close();
    again.close();
    ASSERT_TRUE(waitFor([&] { return st->server()->ConnectedCount() == 0; }, kStationWaitMs));
    waitFor([] { return false; }, 100);
    EXPECT_EQ(st->FindClientRow(QStringLiteral("127.0.0.1")), -1) << "the row is freed with the last connection";
}

TEST_F(Station, MalformedCommandsCloseTheLinkAndAreCounted)
{
    addPoints(1, 0);
    start();
    struct Case { const char* what; const char* asdu; };
    const Case cases[] = {
        {"command without its element", "2D 01 06 00 01 00 89 13 00"},
        {"two objects in one command", "2D 02 06 00 01 00 89 13 00 01 8A 13 00 01"},
        {"interrogation without its qualifier", "64 01 06 00 01 00 00 00 00"},
        {"shorter than the header", "2D 01 06 00 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MasterPeer m;
        connectMaster(m);
        m.sendAsdu(hexBytes(QString::fromLatin1(c.asdu)));
        EXPECT_TRUE(m.waitClosed(kStationWaitMs));
        for (const PeerAsdu& a : m.asdus())
            EXPECT_NE(a.type, 45) << "no positive answer";
    }
}

TEST_F(Station, CurrentValuesPushedAtEveryStartAndSettingsFollowTheStart)
{
    addPoints(1, 1);
    rt.vars().at(1).ValueStr = QStringLiteral("1");
    rt.vars().at(2).ValueStr = QStringLiteral("???");
    start();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        TTagSignal* sp = st->tagOf(1);
        TTagSignal* me = st->tagOf(2);
        ASSERT_TRUE(sp && me);
        EXPECT_EQ(sp->Quality(), 0);
        EXPECT_EQ(sp->value().raw[0], 1);
        EXPECT_EQ(me->Quality(), 0x80) << "no number: invalid";
        // The pushed values go to the connections started when they are
        // flagged: the control centre is in before the first flagging.
        st->timerShow()->stop();
        MasterPeer m;
        m.autoAck = true;
        connectMaster(m);
        st->timerShow()->start();
        ASSERT_TRUE(m.waitI(2, kStationWaitMs)) << "sent without waiting for a change";
        st->StopIecServer();
        if (run == 0) {
            // Started again before the disconnection has come through.
            rt.SlaveSettings.Iec104K = 3;
            start();
            st->StopIecServer();
        }
        EXPECT_TRUE(m.waitClosed(kStationWaitMs));
        waitFor([] { return false; }, 50);
        EXPECT_EQ(st->FindClientRow(QStringLiteral("127.0.0.1")), -1) << "the row is freed";
        EXPECT_EQ(st->tagOf(1), nullptr);
        EXPECT_EQ(st->tagOutput().tags(), nullptr);
        rt.SlaveSettings.Iec104K = 3;
        start();
        EXPECT_EQ(st->linkParams().k, 3);
    }
}

TEST_F(Station, CommonAddressZeroRefusesToStart)
{
    addPoints(1, 0);
    rt.SlaveSettings.MbSlaveAddress = 0;
    start();
    EXPECT_FALSE(st->isRunning());
    EXPECT_EQ(st->listeningPort(), 0);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("общий адрес"))) << notices[0].toStdString();
}

TEST_F(Station, OptionOffLeavesTheStationUntouched)
{
    addPoints(1, 0);
    rt.pipeline().UseIec104 = false;
    start();
    EXPECT_FALSE(st->isRunning());
    EXPECT_EQ(st->server(), nullptr);
    st->TimerCommandTimer();
    st->TimerShowTimer();
    st->StopIecServer();
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(Station, DuplicateAddressesReportedOnceAndOnlyMatchingKindsLinked)
{
    addVar(QStringLiteral("In"), QStringLiteral("1"));
    addVar(QStringLiteral("Reg"), QStringLiteral("5"));
    rt.SlaveSettings.Inputs.append({QStringLiteral("In"), 7, 0, 0});
    rt.SlaveSettings.Registers.append({QStringLiteral("Reg"), 7, 0, 0});
    start();
    ASSERT_TRUE(st->isRunning());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("Reg"))) << notices[0].toStdString();
    EXPECT_NE(st->tagOf(1), nullptr);
    EXPECT_EQ(st->tagOf(2), nullptr) << "a register is not linked to an input's tag";
}

TEST_F(Station, QualityForAllTagsGoesByTheTagsKind)
{
    addPoints(1, 1);
    rt.vars().at(1).ValueStr = QStringLiteral("1");
    start();
    kvx::ScopedDialogs dlg;
    dlg.fake.inputAnswers << QStringLiteral("16");
    st->N1041Click();
    EXPECT_EQ(st->tagOf(1)->value().format->code, kFmtSingle);
    EXPECT_EQ(st->tagOf(1)->Quality(), 16);
    EXPECT_EQ(st->tagOf(1)->value().raw[0], 1);
    EXPECT_EQ(st->tagOf(2)->value().format->code, kFmtFloat);
    EXPECT_EQ(st->tagOf(2)->Quality(), 16);
}

TEST_F(Station, GroupsAndTheirBlocks)
{
    addPoints(2, 0);
    rt.vars().at(1).Obj_Eng_Name = QStringLiteral("F1");
    rt.vars().at(1).Obj_Rus_Name = QStringLiteral("Фидер 1");
    rt.vars().at(2).Obj_Eng_Name = QStringLiteral("F1");
    addVar(QStringLiteral("X"), QStringLiteral("0"), QStringLiteral("F2"));
    start();
    st->BuildGroupList();
    ASSERT_EQ(st->groups().size(), 2);
    EXPECT_EQ(st->groups()[0].name, QStringLiteral("Фидер 1"));
    EXPECT_EQ(st->groups()[1].name, QStringLiteral("F2"));
    EXPECT_EQ(st->FindGroupIndex(QStringLiteral("F2")), 2);
    EXPECT_EQ(st->FindGroupIndex(QStringLiteral("F3")), 0);

    st->SetGroupValueBlock(QStringLiteral("F1"), true, 5.5);
    EXPECT_TRUE(rt.vars().at(1).ValueBlocked && rt.vars().at(2).ValueBlocked);
    EXPECT_EQ(rt.vars().at(2).SubstValue, 5.5);
    EXPECT_FALSE(rt.vars().at(3).ValueBlocked);

    st->FlagChangedTags();
    st->SetGroupQualityBlock(QStringLiteral("F1"), 0x40, true);
    EXPECT_TRUE(rt.vars().at(1).QualityBlocked);
    EXPECT_EQ(st->tagOf(2)->Quality(), 0x40);
    EXPECT_TRUE(st->tagOf(2)->changed()) << "queued for sending again";
    st->SetGroupQualityBlock(QStringLiteral("F1"), 0, false);
    EXPECT_FALSE(rt.vars().at(1).QualityBlocked);
}

// --- A control centre we did not write -----------------------------------------

bool runTool(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A control centre on the standard library alone that acknowledges only
// every 0.2 s, while 1,530 points change every 0.2 s (more than its window
// lets through): every point still reaches it spontaneously, and each of
// its three interrogations ends with its termination after the full set.
TEST_F(Station, SlowlyAcknowledgingControlCentreGetsEveryPointAndEveryTermination)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python))
        GTEST_SKIP() << "no /usr/bin/python3";
    const int nSp = 30, nMe = 1500;
    addPoints(nSp, nMe);
    start();
    ASSERT_TRUE(st->isRunning());
    int tick = 0;
    QTimer changes;
    QObject::connect(&changes, &QTimer::timeout, [&] {
        ++tick;
        for (int i = 1; i <= nSp; ++i)
            rt.WriteVariableByName(QStringLiteral("TS%1").arg(i), (tick + i) % 2 ? QStringLiteral("1") : QStringLiteral("0"));
        for (int i = 1; i <= nMe; ++i)
            rt.WriteVariableByName(QStringLiteral("TI%1").arg(i), QString::number(i + tick * 0.001, 'f', 3));
    });
    changes.start(200);

    PeerProcess peer;
    ASSERT_TRUE(peer.start(python, {korvexSourceDir() + QStringLiteral("/tests/iec104/slow_control_centre.py"),
                                    QString::number(st->listeningPort()), QStringLiteral("1-%1").arg(nSp),
                                    QStringLiteral("1001-%1").arg(1000 + nMe), QStringLiteral("0.2"),
                                    QStringLiteral("3"), QStringLiteral("150")}));
    QString line;
    const bool ended = waitFor([&] {
        for (const QString& l : peer.lines())
            if (l.startsWith(QLatin1String("OK")) || l.startsWith(QLatin1String("FAIL"))) {
                line = l;
                return true;
            }
        return false;
    }, 200000);
    changes.stop();
    peer.stop();
    ASSERT_TRUE(ended) << peer.errors().toStdString();
    EXPECT_TRUE(line.startsWith(QLatin1String("OK"))) << line.toStdString() << peer.errors().toStdString();
    std::cout << line.toStdString() << " (" << tick << " changes of every point)" << std::endl;
}

// scapy's IEC 104 layers as the control centre: STARTDT, interrogation,
// a spontaneous value with its time tag, commands, clock sync, negative
// replies, the k window, t3 and the 14 connections; then Wireshark's
// dissector reads the capture of that run.
TEST_F(Station, ScapyControlCentreAndTsharkOnTheCapture)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python))
        GTEST_SKIP() << "no /usr/bin/python3";
    const int nSp = 200, nMe = 9;
    addPoints(nSp, nMe);
    t3 = 1000;
    start();
    ASSERT_TRUE(st->isRunning());
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("capture.txt"));

    PeerProcess peer;
    ASSERT_TRUE(peer.start(python, {korvexSourceDir() + QStringLiteral("/tests/iec104/scapy_station_master.py"),
                                    QString::number(st->listeningPort()), capture, QString::number(nSp),
                                    QString::number(nMe)}));
    auto finished = [&](QString* line) {
        for (const QString& l : peer.lines())
            if (l.startsWith(QLatin1String("OK")) || l.startsWith(QLatin1String("FAIL"))) {
                *line = l;
                return true;
            }
        return false;
    };
    QString line;
    ASSERT_TRUE(peer.waitLine(QStringLiteral("WRITE"), 120000) || finished(&line)) << peer.errors().toStdString();
    ASSERT_FALSE(finished(&line)) << line.toStdString();
    rt.WriteVariableByName(QStringLiteral("TS1"), QStringLiteral("1"));
    peer.write("WRITTEN\n");
    ASSERT_TRUE(peer.waitLine(QStringLiteral("BURST"), 120000) || finished(&line)) << peer.errors().toStdString();
    ASSERT_FALSE(finished(&line)) << line.toStdString();
    EXPECT_EQ(rt.vars().at(rt.vars().indexOf(QStringLiteral("TS2"))).ValueStr, QStringLiteral("1"));
    EXPECT_EQ(rt.vars().at(rt.vars().indexOf(QStringLiteral("TS3"))).ValueStr, QStringLiteral("1"));
    for (int i = 4; i <= nSp; ++i)
        rt.WriteVariableByName(QStringLiteral("TS%1").arg(i), QStringLiteral("1"));
    peer.write("WRITTEN\n");
    ASSERT_TRUE(waitFor([&] { return finished(&line); }, 120000)) << peer.errors().toStdString();
    EXPECT_EQ(line, QStringLiteral("OK")) << peer.errors().toStdString();
    // The fifteenth; and the reconnection, tried until the freed slot is
    // seen, may be refused first.
    EXPECT_GE(st->counters().connectionsRefused, 1u);
    peer.stop();

    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("text2pcap")).isEmpty())
        GTEST_SKIP() << "tshark or text2pcap missing";
    const QString pcap = dir.filePath(QStringLiteral("capture.pcap"));
    ASSERT_TRUE(runTool(QStringLiteral("text2pcap"), {QStringLiteral("-q"), QStringLiteral("-D"), QStringLiteral("-T"),
                                                      QStringLiteral("40000,2404"), capture, pcap}));
    const QStringList common = {QStringLiteral("-r"), pcap, QStringLiteral("-o"),
                                QStringLiteral("tcp.analyze_sequence_numbers:FALSE")};
    QByteArray verbose;
    ASSERT_TRUE(runTool(QStringLiteral("tshark"), common + QStringList{QStringLiteral("-V")}, &verbose));
    const QString v = QString::fromUtf8(verbose);
    EXPECT_FALSE(v.contains(QStringLiteral("Malformed"), Qt::CaseInsensitive));
    EXPECT_FALSE(v.contains(QStringLiteral("Expert Info (Warn")));
    EXPECT_FALSE(v.contains(QStringLiteral("Expert Info (Error")));
    // The station's frames by type and cause, as the dissector reads them.
    QByteArray fields;
    ASSERT_TRUE(runTool(QStringLiteral("tshark"),
                        common + QStringList{QStringLiteral("-Y"), QStringLiteral("tcp.srcport == 2404"),
                                             QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                                             QStringLiteral("iec60870_asdu.typeid"), QStringLiteral("-e"),
                                             QStringLiteral("iec60870_asdu.causetx")},
                        &fields));
    const QString f = QString::fromUtf8(fields);
    for (const char* want : {"100\t7", "100\t10", "1\t20", "13\t20", "30\t3", "45\t7", "45\t10", "45\t9",
                             "46\t7", "103\t7", "50\t44", "45\t46", "45\t47"})
        EXPECT_TRUE(f.contains(QString::fromLatin1(want))) << want << "\n" << f.toStdString();
}

} // namespace
