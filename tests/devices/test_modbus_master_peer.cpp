// The Modbus master against peers we did not write: libmodbus servers over
// Modbus TCP on 127.0.0.1 and over Modbus RTU on a socat pseudo-terminal
// pair, and a scripted GSM modem with a gateway on a pseudo-terminal.
#include "ExchangeTrace.h"
#include "GsmModem.h"
#include "ModbusMasterHub.h"
#include "ModbusTestTables.h"
#include "PeerProcess.h"
#include "RawTcpPeer.h"
#include "platform/TextFile.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kvx::modbusmaster;

namespace {

const QString kServer = QStringLiteral(KORVEX_PEER_SERVER);

// One value of every data type, coils, inputs, input registers over 125, a 5xxxx group.
TModBus_dev peerDevice()
{
    TModBus_dev d;
    d.name = QStringLiteral("Peer");
    d.address = 1;
    d.baudRate = 9600;
    d.parity = QStringLiteral("N");
    const TREG_MB groups[] = {
        grp("HU16", 4, 1, 1, 0), grp("HI16", 4, 2, 1, 1), grp("HU32", 4, 3, 2, 2), grp("HI32", 4, 5, 2, 3),
        grp("H16O", 4, 7, 1, 4), grp("HF32", 4, 8, 2, 5), grp("CO", 0, 1, 37), grp("DI", 1, 1, 150),
        grp("IR", 3, 1, 150), grp("B5", 5, 1, 1),
    };
    for (const TREG_MB& g : groups)
        d.groups[++d.groupCount] = g;
    return d;
}

struct Watch {
    QHash<int, ModbusGroupResult> last; // by group
    int errors = 0;
    int linkLost = 0;
    QVector<ModbusWriteOutcome> writes;
    QVector<ModbusGroupResult> other; // results of the other devices
    explicit Watch(ModbusMasterHub& hub)
    {
        QObject::connect(&hub, &ModbusMasterHub::groupApplied, [this](const ModbusGroupResult& r) {
            if (r.deviceIndex != 1) {
                other << r;
                return;
            }
            last[r.group] = r;
            if (r.error)
                ++errors;
            if (r.linkLost)
                ++linkLost;
        });
        QObject::connect(&hub, &ModbusMasterHub::writeDone,
                         [this](const ModbusWriteOutcome& o) { writes << o; });
    }
    bool allGood(int groups) const
    {
        for (int g = 1; g <= groups; ++g)
            if (!last.contains(g) || last[g].error)
                return false;
        return true;
    }
};

class ModbusPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetModbusTables();
        ModbusTraceExchange = false;
    }
    void TearDown() override
    {
        hub.reset();
        ModbusDeviceCount = 0;
        GsmModemCount = 0;
        ModbusTraceExchange = false;
        setTraceFolder(QString());
    }
    void startPolling(const std::function<void()>& beforeStart = {})
    {
        hub = std::make_unique<ModbusMasterHub>();
        watch = std::make_unique<Watch>(*hub);
        if (beforeStart)
            beforeStart();
        hub->setPollingSwitch(true);
        hub->TogglePolling();
    }
    // Values every data type must decode to, as the server holds them.
    void expectServerValues()
    {
        const TModBus_dev& d = ModbusDevices[1];
        EXPECT_EQ(hub->registerValue(d.groups[1].firstNo), 40000);
        EXPECT_EQ(hub->registerValue(d.groups[2].firstNo), -1234);
        EXPECT_EQ(hub->registerValue(d.groups[3].firstNo), 3000000000.0);
        EXPECT_EQ(hub->registerValue(d.groups[4].firstNo), -123456789);
        EXPECT_EQ(hub->registerValue(d.groups[5].firstNo), -100);
        EXPECT_EQ(hub->registerValue(d.groups[6].firstNo), 3.5);
        for (int i = 0; i < 37; ++i)
            EXPECT_EQ(hub->registerValue(d.groups[7].firstNo + i), i % 3 == 0 ? 1 : 0) << "coil " << i;
        for (int i = 0; i < 150; ++i)
            EXPECT_EQ(hub->registerValue(d.groups[8].firstNo + i), i % 5 == 1 ? 1 : 0) << "input " << i;
        for (int i = 0; i < 150; ++i)
            EXPECT_EQ(hub->registerValue(d.groups[9].firstNo + i), 100 + i) << "input register " << i;
        EXPECT_EQ(hub->registerValue(d.groups[10].firstNo), 1); // 40000 read as boolean
        EXPECT_EQ(watch->last[10].values.value(0), 40000);
        EXPECT_EQ(hub->registerValue(d.deviceNo), 0); // link present
    }
    // Writes of functions 5 and 16 as the server sees them.
    void expectWritesReachTheServer(PeerProcess& server)
    {
        const TModBus_dev& d = ModbusDevices[1];
        // Only a number, "True" or "False" is written; every other text is
        // refused with a message and never reaches the device.
        QStringList said;
        const auto watchMessages = QObject::connect(hub.get(), &ModbusMasterHub::pollingMessage,
                                                    [&](const QString& text) { said << text; });
        for (const char* bad : {"abc", "", "1,5", "??", "???", "1e999", "NAN", "true"}) {
            EXPECT_FALSE(hub->QueueModbusWrite(d.groups[1].firstNo, QString::fromLatin1(bad))) << bad;
            EXPECT_FALSE(hub->QueueModbusWrite(d.groups[7].firstNo + 9, QString::fromLatin1(bad))) << bad;
        }
        QObject::disconnect(watchMessages);
        EXPECT_EQ(said.size(), 16) << said.join('|').toStdString();
        EXPECT_TRUE(said.value(0).contains(QStringLiteral("\"abc\""))) << said.value(0).toStdString();
        ASSERT_TRUE(hub->QueueModbusWrite(d.groups[7].firstNo + 9, QStringLiteral("True")));
        ASSERT_TRUE(hub->QueueModbusWrite(d.groups[6].firstNo, QStringLiteral("2.25")));
        ASSERT_TRUE(hub->QueueModbusWrite(d.groups[1].firstNo, QStringLiteral("1234")));
        EXPECT_TRUE(server.waitLine(QStringLiteral("W 16 0 "), 10000)) << server.lines().join('|').toStdString();
        const QStringList w = server.lines().filter(QRegularExpression(QStringLiteral("^W ")));
        ASSERT_EQ(w.size(), 3) << w.join('|').toStdString();
        EXPECT_EQ(w[0], QStringLiteral("W 5 9 65280"));
        EXPECT_EQ(w[1], QStringLiteral("W 16 7 0 16400"));
        EXPECT_EQ(w[2], QStringLiteral("W 16 0 1234"));
        // the written value comes back with the next polls (a poll already
        // on the line when the write went may still bring the old value)
        ASSERT_TRUE(waitFor([&] {
            return watch->last.contains(1) && !watch->last[1].error && watch->last[1].values.value(0) == 1234;
        }, 5000)) << watch->last.value(1).values.value(0);
        ASSERT_TRUE(waitFor([&] { return watch->writes.size() >= 3; }, 10000));
        for (const auto& o : watch->writes)
            EXPECT_TRUE(o.ok()) << o.text.toStdString();
    }

    std::unique_ptr<ModbusMasterHub> hub;
    std::unique_ptr<Watch> watch;
};

} // namespace

TEST_F(ModbusPeer, TcpServerPolledWrittenLostAndFoundAgain)
{
    PeerProcess server;
    ASSERT_TRUE(server.start(kServer, {QStringLiteral("tcp"), QStringLiteral("0")}));
    QString portLine;
    ASSERT_TRUE(server.waitLine(QStringLiteral("PORT "), 5000, &portLine)) << server.errors().toStdString();
    const int port = portLine.mid(5).toInt();

    TModBus_dev d = peerDevice();
    d.protocol = 1;
    d.ipAddress = QStringLiteral("127.0.0.1");
    d.tcpPort = port;
    d.port = QStringLiteral("\\\\.\\COM1"); // a serial device on the same port text must not share its thread
    ASSERT_TRUE(AddModbusDevice(d, {}));
    TModBus_dev serial;
    serial.name = QStringLiteral("Serial");
    serial.port = d.port;
    serial.groupCount = 1;
    serial.groups[1] = grp("S", 4, 1, 1);
    ASSERT_TRUE(AddModbusDevice(serial, {}));
    qputenv("KORVEX_COM1", "/nonexistent/korvex-test-port");

    // variables bound to a register, a 5xxxx register and the device's "Alarm"
    QHash<int, QStringList> texts;
    startPolling([&] {
        hub->NumberModbusRegisters();
        ASSERT_TRUE(hub->numbering().refusals.isEmpty());
        hub->indent(ModbusDevices[1].groups[1].firstNo).varIndex = 11;
        hub->indent(ModbusDevices[1].groups[10].firstNo).varIndex = 12;
        hub->indent(ModbusDevices[1].deviceNo).varIndex = 13;
        QObject::connect(hub.get(), &ModbusMasterHub::boundVariableValue,
                         [&](int v, const QString&, const QString& text) { texts[v] << text; });
    });
    EXPECT_EQ(hub->threadCount(), 2);
    EXPECT_EQ(hub->tcpClientCount(), 1);
    ASSERT_TRUE(waitFor([&] { return watch->allGood(10); }, 10000));
    expectServerValues();
    EXPECT_EQ(texts[11].value(0), QStringLiteral("40000"));
    // A 5xxxx register reaches its variable as 0 or 1 only, never first as a number.
    EXPECT_EQ(texts[12].value(0), QStringLiteral("1"));
    EXPECT_EQ(texts[13].value(0), QStringLiteral("0"));
    expectWritesReachTheServer(server);

    // the server stops: a device error with link lost, "Alarm" value 1
    server.stop();
    watch->linkLost = 0;
    ASSERT_TRUE(waitFor([&] { return watch->last[1].error && watch->last[1].linkLost; }, 8000));
    EXPECT_EQ(hub->registerValue(ModbusDevices[1].deviceNo), 1);
    EXPECT_EQ(hub->indent(ModbusDevices[1].groups[1].firstNo).status, 1);
    EXPECT_EQ(texts[11].back(), QStringLiteral("??"));
    EXPECT_EQ(texts[13].back(), QStringLiteral("1"));
    // the serial device on the same port text ran in a thread of its own and failed there
    ASSERT_FALSE(watch->other.isEmpty());
    EXPECT_TRUE(watch->other.back().error && watch->other.back().linkLost);
    EXPECT_NE(watch->other.back().threadNo, watch->last[1].threadNo);

    // it comes back on the same port: polled again within a few cycles
    PeerProcess again;
    ASSERT_TRUE(again.start(kServer, {QStringLiteral("tcp"), QString::number(port)}));
    ASSERT_TRUE(again.waitLine(QStringLiteral("PORT "), 5000)) << again.errors().toStdString();
    watch->last.clear();
    ASSERT_TRUE(waitFor([&] { return watch->allGood(10); }, 8000));
    EXPECT_EQ(hub->registerValue(ModbusDevices[1].deviceNo), 0);

    hub->setPollingSwitch(false);
    hub->TogglePolling();
    EXPECT_EQ(hub->threadCount(), 0);
    EXPECT_EQ(hub->tcpClientCount(), 0);
    again.stop();
    qunsetenv("KORVEX_COM1");
}

// A FLOAT32 register pair that holds NaN is a failed reading of its own: its
// variable gets "??" and a bad status, the group's other values stay good.
TEST_F(ModbusPeer, Float32NaNReadsAsAFailedRegister)
{
    PeerProcess server;
    ASSERT_TRUE(server.start(kServer, {QStringLiteral("tcp"), QStringLiteral("0")}));
    QString portLine;
    ASSERT_TRUE(server.waitLine(QStringLiteral("PORT "), 5000, &portLine)) << server.errors().toStdString();
    TModBus_dev d;
    d.name = QStringLiteral("Floats");
    d.protocol = 1;
    d.ipAddress = QStringLiteral("127.0.0.1");
    d.tcpPort = portLine.mid(5).toInt();
    d.groupCount = 1;
    d.groups[1] = grp("F", 4, 8, 4, 5); // 3.5 at registers 8-9, NaN at 10-11
    ASSERT_TRUE(AddModbusDevice(d, {}));
    QHash<int, QStringList> texts;
    int first = 0;
    startPolling([&] {
        hub->NumberModbusRegisters();
        ASSERT_TRUE(hub->numbering().refusals.isEmpty());
        first = ModbusDevices[1].groups[1].firstNo;
        hub->indent(first).varIndex = 21;
        hub->indent(first + 2).varIndex = 22;
        QObject::connect(hub.get(), &ModbusMasterHub::boundVariableValue,
                         [&](int v, const QString&, const QString& text) { texts[v] << text; });
    });
    ASSERT_TRUE(waitFor([&] { return texts[21].size() >= 2 && texts[22].size() >= 2; }, 10000));
    EXPECT_FALSE(watch->last[1].error);
    EXPECT_EQ(texts[21].back(), QStringLiteral("3.5"));
    EXPECT_EQ(texts[22].back(), QStringLiteral("??"));
    EXPECT_EQ(texts[22].filter(QStringLiteral("??")).size(), texts[22].size()); // never a good value
    EXPECT_EQ(hub->indent(first).status, 0);
    EXPECT_EQ(hub->indent(first + 2).status, 1);
    EXPECT_EQ(hub->registerValue(first), 3.5);
    hub.reset();
}

TEST_F(ModbusPeer, RtuServerOnAPseudoTerminal)
{
    QTemporaryDir dir;
    SocatPair pair;
    ASSERT_TRUE(pair.start(dir.path()));
    PeerProcess server;
    ASSERT_TRUE(server.start(kServer, {QStringLiteral("rtu"), pair.b, QStringLiteral("9600")}));
    ASSERT_TRUE(server.waitLine(QStringLiteral("READY"), 5000)) << server.errors().toStdString();
    qputenv("KORVEX_COM63", pair.a.toLocal8Bit());

    TModBus_dev d = peerDevice();
    d.port = QStringLiteral("\\\\.\\COM63");
    ASSERT_TRUE(AddModbusDevice(d, {}));
    startPolling();
    ASSERT_TRUE(waitFor([&] { return watch->allGood(10); }, 15000));
    expectServerValues();
    expectWritesReachTheServer(server);

    server.stop();
    watch->linkLost = 0;
    ASSERT_TRUE(waitFor([&] { return watch->linkLost > 0; }, 8000));
    EXPECT_EQ(hub->registerValue(ModbusDevices[1].deviceNo), 1);

    PeerProcess again;
    ASSERT_TRUE(again.start(kServer, {QStringLiteral("rtu"), pair.b, QStringLiteral("9600")}));
    ASSERT_TRUE(again.waitLine(QStringLiteral("READY"), 5000));
    watch->last.clear();
    ASSERT_TRUE(waitFor([&] { return watch->allGood(10); }, 15000));

    hub.reset();
    again.stop();
    pair.stop();
    qunsetenv("KORVEX_COM63");
}

namespace {

// A Modbus TCP device of one holding register on 127.0.0.1.
void addRawDevice(int port)
{
    TModBus_dev d;
    d.name = QStringLiteral("Raw");
    d.protocol = 1;
    d.ipAddress = QStringLiteral("127.0.0.1");
    d.tcpPort = port;
    d.groupCount = 1;
    d.groups[1] = grp("R", 4, 1, 1);
    ASSERT_TRUE(AddModbusDevice(d, {}));
}

// The reply of function 3 to request `q` (12 bytes) holding `value`, with
// transaction id `tid`.
QByteArray registerReply(const unsigned char* q, int tid, int value)
{
    const unsigned char reply[] = {(unsigned char)(tid >> 8), (unsigned char)tid, 0, 0, 0, 5, q[6], 3, 2,
                                   (unsigned char)(value >> 8), (unsigned char)value};
    return QByteArray(reinterpret_cast<const char*>(reply), sizeof reply);
}
void send(int client, const QByteArray& bytes)
{
    RawTcpPeer::send(client, reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
}

} // namespace

// A server that answers its first request late: the late answer must not be
// taken for the next request.
TEST_F(ModbusPeer, LateTcpReplyIsNeverTakenForALaterRequest)
{
    RawTcpPeer peer;
    const int port = peer.listen();
    ASSERT_GT(port, 0);
    QSet<int> tids;
    std::mutex tidMutex;
    peer.start([&](RawTcpPeer& p, int c) {
        unsigned char q[12];
        for (int n = 1; p.receive(c, q, 12); ++n) {
            {
                std::lock_guard lock(tidMutex);
                tids.insert((q[0] << 8) | q[1]);
            }
            if (n == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            send(c, registerReply(q, (q[0] << 8) | q[1], n == 1 ? 111 : 222));
        }
    });
    addRawDevice(port);
    hub = std::make_unique<ModbusMasterHub>();
    watch = std::make_unique<Watch>(*hub);
    hub->setTcpReplyTimeoutMs(200);
    hub->setPollingSwitch(true);
    hub->TogglePolling();
    QVector<ModbusGroupResult> seen;
    QObject::connect(hub.get(), &ModbusMasterHub::groupApplied, [&](const ModbusGroupResult& r) { seen << r; });
    ASSERT_TRUE(waitFor([&] { return seen.size() >= 4; }, 8000));
    EXPECT_TRUE(seen[0].error); // the first request timed out
    for (int i = 1; i < seen.size(); ++i) {
        EXPECT_FALSE(seen[i].error) << i;
        EXPECT_EQ(seen[i].values.value(0), 222) << i; // never the late 111
    }
    hub.reset();
    peer.stop();
    std::lock_guard lock(tidMutex);
    EXPECT_GE(tids.size(), 4); // every request had its own transaction id
}

// A server that sends an unasked frame right after each reply, carrying the
// transaction id of the next request: what arrived before a request is never
// its reply.
TEST_F(ModbusPeer, EarlyTcpFrameIsNeverTakenForTheNextReply)
{
    RawTcpPeer peer;
    const int port = peer.listen();
    ASSERT_GT(port, 0);
    peer.start([](RawTcpPeer& p, int c) {
        unsigned char q[12];
        while (p.receive(c, q, 12)) {
            // One write, so the unasked frame is there before the next request.
            const int tid = (q[0] << 8) | q[1];
            send(c, registerReply(q, tid, 222) + registerReply(q, (tid + 1) & 0xFFFF, 111));
        }
    });
    addRawDevice(port);
    hub = std::make_unique<ModbusMasterHub>();
    watch = std::make_unique<Watch>(*hub);
    hub->setTcpReplyTimeoutMs(500);
    QVector<ModbusGroupResult> seen;
    QObject::connect(hub.get(), &ModbusMasterHub::groupApplied, [&](const ModbusGroupResult& r) { seen << r; });
    hub->setPollingSwitch(true);
    hub->TogglePolling();
    ASSERT_TRUE(waitFor([&] { return seen.size() >= 6; }, 8000));
    for (int i = 0; i < seen.size(); ++i) {
        EXPECT_FALSE(seen[i].error) << i;
        EXPECT_EQ(seen[i].values.value(0), 222) << i; // never the unasked 111
    }
    hub.reset();
    peer.stop();
}

TEST_F(ModbusPeer, ScriptedGsmModemWithGateway)
{
    QTemporaryDir dir;
    setTraceFolder(dir.path());
    SocatPair pair;
    ASSERT_TRUE(pair.start(dir.path()));
    PeerProcess modem;
    ASSERT_TRUE(modem.start(QStringLiteral("/usr/bin/python3"),
                            {QStringLiteral(KORVEX_TEST_SCRIPTS "/scripted_gsm_modem.py"), pair.b, QStringLiteral("3")}));
    ASSERT_TRUE(modem.waitLine(QStringLiteral("READY"), 10000)) << modem.errors().toStdString();
    qputenv("KORVEX_COM64", pair.a.toLocal8Bit());

    GsmModemCount = 1;
    GSMmodems[1] = TGSMmodem{};
    GSMmodems[1].name = QStringLiteral("GW");
    GSMmodems[1].port = QStringLiteral("\\\\.\\COM64");
    GSMmodems[1].type = 0;
    GSMmodems[1].gatewayPort = 1;
    GSMmodems[1].phone = QStringLiteral("+7 900 123-45-67");
    ModbusTraceExchange = true;

    TModBus_dev d;
    d.name = QStringLiteral("BehindGsm");
    d.port = QStringLiteral("\\\\.\\COM64");
    d.parity = QStringLiteral("N");
    d.groupCount = 1;
    d.groups[1] = grp("R", 4, 1, 4);
    ASSERT_TRUE(AddModbusDevice(d, {}));
    startPolling();
    int modemUpdates = 0;
    QObject::connect(hub.get(), &ModbusMasterHub::gsmModemChanged, [&](int) { ++modemUpdates; });

    // the first data packet is answered, the second answer has a broken CRC-24, then good again
    ASSERT_TRUE(waitFor([&] { return watch->last.contains(1) && !watch->last[1].error; }, 20000))
        << modem.lines().join('|').toStdString();
    EXPECT_EQ(watch->last[1].values, (QVector<double>{100, 101, 102, 103}));
    ASSERT_TRUE(waitFor([&] { return watch->errors > 0; }, 5000));
    watch->last.clear();
    ASSERT_TRUE(waitFor([&] { return watch->last.contains(1) && !watch->last[1].error; }, 5000));
    EXPECT_TRUE(GSMmodems[1].connected);
    EXPECT_GT(modemUpdates, 0);
    hub.reset();

    const QStringList lines = modem.lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("CMD AT")));
    EXPECT_TRUE(lines.contains(QStringLiteral("CMD AT+CBST=71,0,1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("CMD ATD+79001234567")));
    const QStringList packets = lines.filter(QRegularExpression(QStringLiteral("^PACKET ")));
    ASSERT_GE(packets.size(), 3);
    for (const QString& p : packets)
        EXPECT_TRUE(p.startsWith(QStringLiteral("PACKET ok "))) << p.toStdString();
    EXPECT_TRUE(packets[0].startsWith(QStringLiteral("PACKET ok 1 0 01162604"))) << packets[0].toStdString();
    EXPECT_TRUE(packets[1].startsWith(QStringLiteral("PACKET ok 2 1 010300000004"))) << packets[1].toStdString();

    QStringList err, gsmTrace, trace;
    EXPECT_TRUE(kvx::readTextLines(dir.filePath(QStringLiteral("Err_crc1.txt")), err));
    EXPECT_FALSE(err.filter(QStringLiteral("Ошибка контрольной суммый CRC24 в пакете N 3")).isEmpty())
        << err.join('|').toStdString();
    EXPECT_TRUE(kvx::readTextLines(dir.filePath(QStringLiteral("ThreadGSM1.txt")), gsmTrace));
    EXPECT_FALSE(gsmTrace.filter(QStringLiteral(" -> ATD+79001234567")).isEmpty());
    EXPECT_TRUE(kvx::readTextLines(dir.filePath(QStringLiteral("Thread1.txt")), trace));
    EXPECT_FALSE(trace.isEmpty());
    modem.stop();
    pair.stop();
    qunsetenv("KORVEX_COM64");
}
