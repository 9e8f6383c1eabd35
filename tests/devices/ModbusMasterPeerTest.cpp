// The Modbus master against peers we did not write: libmodbus servers over
// Modbus TCP on 127.0.0.1 and over Modbus RTU on a socat pseudo-terminal
// pair, and a scripted GSM modem with a gateway on a pseudo-terminal.
#include "ExchangeTrace.h"
#include "GsmModem.h"
#include "ModbusMasterHub.h"
#include "ModbusTestTables.h"
#include "PeerProcess.h"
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

// The program started as the Modbus peer in the TCP and RTU tests, given at build time.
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
    // groupCount is raised before each store, so the groups land at indexes 1 to 10 and groupCount
    // ends at 10, the indexes allGood(10) and expectServerValues use.
    for (const TREG_MB& g : groups)
        d.groups[++d.groupCount] = g;
    return d;
}

// Results of device 1 are kept per group, latest only, and errors and link losses are counted.
// Results of any other device go to other without being counted, and every write outcome is
// appended to writes.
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
    // A group with no result yet counts as failed, so this is true only once every group 1..groups
    // has been polled and its latest poll succeeded.
    bool allGood(int groups) const
    {
        for (int g = 1; g <= groups; ++g)
            if (!last.contains(g) || last[g].error)
                return false;
        return true;
    }
};

// SetUp clears the module's Modbus tables and trace flag. TearDown releases the hub first, then
// zeroes the device and modem counts and clears the trace settings, so the next test starts from
// empty tables.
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
    // The hub and the Watch exist before polling is switched on, so no early groupApplied goes
    // unrecorded; beforeStart runs in between, where a test binds variables to registers.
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
        // The group result keeps the raw 40000 while registerValue gives the boolean 1 for the
        // same register.
        EXPECT_EQ(watch->last[10].values.value(0), 40000);
        // The deviceNo register holds the device's link state: 0 while the device answers, 1 after
        // the link is lost.
        EXPECT_EQ(hub->registerValue(d.deviceNo), 0); // link present
    }
    // Writes of functions 5 and 16 as the server sees them.
    void expectWritesReachTheServer(PeerProcess& server)
    {
        const TModBus_dev& d = ModbusDevices[1];
        // Addresses reach the server zero-based. Coil 9 of a group that starts at 1 arrives as
        // address 9, written by function 5 with 65280, the standard Modbus ON value. The float
        // group that starts at 8 arrives as address 7 and takes two registers by function 16.
        ASSERT_TRUE(hub->QueueModbusWrite(d.groups[7].firstNo + 9, QStringLiteral("True")));
        ASSERT_TRUE(hub->QueueModbusWrite(d.groups[6].firstNo, QStringLiteral("2.25")));
        ASSERT_TRUE(hub->QueueModbusWrite(d.groups[1].firstNo, QStringLiteral("1234")));
        // A text that is not a number is refused when queued and never sent, so the server sees
        // three writes.
        EXPECT_FALSE(hub->QueueModbusWrite(d.groups[1].firstNo, QStringLiteral("??")));
        // The write of 1234 to address 0 is queued last, so waiting for its line waits for all
        // three.
        EXPECT_TRUE(server.waitLine(QStringLiteral("W 16 0 "), 10000)) << server.lines().join('|').toStdString();
        const QStringList w = server.lines().filter(QRegularExpression(QStringLiteral("^W ")));
        ASSERT_EQ(w.size(), 3) << w.join('|').toStdString();
        EXPECT_EQ(w[0], QStringLiteral("W 5 9 65280"));
        EXPECT_EQ(w[1], QStringLiteral("W 16 7 0 16400"));
        EXPECT_EQ(w[2], QStringLiteral("W 16 0 1234"));
        // the written value comes back with the next polls
        watch->last.remove(1);
        ASSERT_TRUE(waitFor([&] { return watch->last.contains(1) && !watch->last[1].error; }, 5000));
        EXPECT_EQ(watch->last[1].values.value(0), 1234);
        ASSERT_TRUE(waitFor([&] { return watch->writes.size() >= 3; }, 2000));
        for (const auto& o : watch->writes)
            EXPECT_TRUE(o.ok) << o.text.toStdString();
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
    // The server was told port 0 and reports the port it got as "PORT n"; mid(5) drops "PORT ".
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
    // The environment variable points the COM1 port text at a path that does not exist, so the
    // serial device can only fail.
    qputenv("KORVEX_COM1", "/nonexistent/korvex-test-port");

    // variables bound to a register, a 5xxxx register and the device's "Alarm"
    QHash<int, QStringList> texts;
    // Bindings are made before polling starts, while no register is numbered yet: variables 11, 12
    // and 13 go to group 1's register, the 5xxxx register and the device's link-state register,
    // and each text sent for them is collected.
    startPolling([&] {
        ASSERT_TRUE(hub->NumberModbusRegisters().isEmpty());
        hub->indent(ModbusDevices[1].groups[1].firstNo).varIndex = 11;
        hub->indent(ModbusDevices[1].groups[10].firstNo).varIndex = 12;
        hub->indent(ModbusDevices[1].deviceNo).varIndex = 13;
        QObject::connect(hub.get(), &ModbusMasterHub::boundVariableValue,
                         [&](int v, const QString&, const QString& text) { texts[v] << text; });
    });
    // Two threads, one for the TCP device and one for the serial device, though both carry the
    // same port text.
    EXPECT_EQ(hub->threadCount(), 2);
    EXPECT_EQ(hub->tcpClientCount(), 1);
    ASSERT_TRUE(waitFor([&] { return watch->allGood(10); }, 10000));
    expectServerValues();
    EXPECT_EQ(texts[11].value(0), QStringLiteral("40000"));
    // Variable 12 receives "40000" first and then "1", the value read as boolean.
    EXPECT_EQ(texts[12].mid(0, 2), (QStringList{QStringLiteral("40000"), QStringLiteral("1")}));
    EXPECT_EQ(texts[13].value(0), QStringLiteral("0"));
    expectWritesReachTheServer(server);

    // the server stops: a device error with link lost, "Alarm" value 1
    server.stop();
    // The counter is reset so that only losses after the server stops are seen.
    watch->linkLost = 0;
    ASSERT_TRUE(waitFor([&] { return watch->last[1].error && watch->last[1].linkLost; }, 8000));
    EXPECT_EQ(hub->registerValue(ModbusDevices[1].deviceNo), 1);
    EXPECT_EQ(hub->indent(ModbusDevices[1].groups[1].firstNo).status, 1);
    EXPECT_EQ(texts[11].back(), QStringLiteral("??"));
    EXPECT_EQ(texts[13].back(), QStringLiteral("1"));
    // the serial device on the same port text ran in a thread of its own and failed there
    ASSERT_FALSE(watch->other.isEmpty());
    EXPECT_TRUE(watch->other.back().error && watch->other.back().linkLost);
    // The serial device failed in its own thread, not the one that polls the TCP device.
    EXPECT_NE(watch->other.back().threadNo, watch->last[1].threadNo);

    // it comes back on the same port: polled again within a few cycles
    PeerProcess again;
    // The new server takes the same port number, so the hub reconnects to the address it already
    // holds.
    ASSERT_TRUE(again.start(kServer, {QStringLiteral("tcp"), QString::number(port)}));
    ASSERT_TRUE(again.waitLine(QStringLiteral("PORT "), 5000)) << again.errors().toStdString();
    watch->last.clear();
    ASSERT_TRUE(waitFor([&] { return watch->allGood(10); }, 8000));
    EXPECT_EQ(hub->registerValue(ModbusDevices[1].deviceNo), 0);

    // Switching the polling off and toggling stops every thread and closes every TCP client.
    hub->setPollingSwitch(false);
    hub->TogglePolling();
    EXPECT_EQ(hub->threadCount(), 0);
    EXPECT_EQ(hub->tcpClientCount(), 0);
    again.stop();
    qunsetenv("KORVEX_COM1");
}

TEST_F(ModbusPeer, RtuServerOnAPseudoTerminal)
{
    QTemporaryDir dir;
    SocatPair pair;
    ASSERT_TRUE(pair.start(dir.path()));
    PeerProcess server;
    // The server runs on end b of the pseudo-terminal pair at 9600 baud, matching the device; the
    // environment variable below sends COM63 to end a.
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
    // Once the server is gone the polls fail, and the link-state register turns to 1.
    ASSERT_TRUE(waitFor([&] { return watch->linkLost > 0; }, 8000));
    EXPECT_EQ(hub->registerValue(ModbusDevices[1].deviceNo), 1);

    PeerProcess again;
    ASSERT_TRUE(again.start(kServer, {QStringLiteral("rtu"), pair.b, QStringLiteral("9600")}));
    ASSERT_TRUE(again.waitLine(QStringLiteral("READY"), 5000));
    watch->last.clear();
    ASSERT_TRUE(waitFor([&] { return watch->allGood(10); }, 15000));

    // The hub is released before the server and the pair stop, so polling ends before its terminal
    // disappears.
    hub.reset();
    again.stop();
    pair.stop();
    qunsetenv("KORVEX_COM63");
}

// A server that answers its first request late: the late answer must not be
// taken for the next request.
TEST_F(ModbusPeer, LateTcpReplyIsNeverTakenForALaterRequest)
{
    // A hand-made peer on the loopback address: bound to port 0 and read back with getsockname, so
    // the kernel picks a free port.
    const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lfd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    std::atomic<bool> done{false};
    QSet<int> tids;
    std::mutex tidMutex;
    std::thread peer([&] {
        const int c = ::accept(lfd, nullptr, nullptr);
        if (c < 0)
            return;
        // A 100 ms receive timeout makes recv return now and then, so the loop sees done and the
        // thread can end.
        timeval tv{0, 100000};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int n = 0;
        while (!done) {
            unsigned char q[12];
            int got = 0;
            while (got < 12 && !done) {
                const ssize_t r = ::recv(c, q + got, size_t(12 - got), 0);
                if (r > 0)
                    got += int(r);
                else if (r == 0)
                    break;
            }
            // A short request means the client closed the connection or done was set, and the peer
            // stops.
            if (got < 12)
                break;
            {
                std::lock_guard lock(tidMutex);
                // The first two bytes of a Modbus TCP request are its transaction id; each
                // distinct id is recorded under the mutex, since the test reads the set after the
                // join.
                tids.insert((q[0] << 8) | q[1]);
            }
            ++n;
            // Only the first reply is delayed, by 400 ms, twice the 200 ms reply timeout set
            // below; every later reply carries 222 and goes out at once.
            const int value = n == 1 ? 111 : 222;
            if (n == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            // The reply echoes the transaction id and unit id, then gives protocol 0, length 5,
            // function 3, byte count 2, and one register whose high byte is 0.
            const unsigned char reply[] = {q[0], q[1], 0, 0, 0, 5, q[6], 3, 2, 0, (unsigned char)value};
            ::send(c, reply, sizeof reply, MSG_NOSIGNAL);
        }
        ::close(c);
    });

    TModBus_dev d;
    d.name = QStringLiteral("Slow");
    d.protocol = 1;
    d.ipAddress = QStringLiteral("127.0.0.1");
    d.tcpPort = port;
    d.groupCount = 1;
    d.groups[1] = grp("R", 4, 1, 1);
    ASSERT_TRUE(AddModbusDevice(d, {}));
    hub = std::make_unique<ModbusMasterHub>();
    watch = std::make_unique<Watch>(*hub);
    // With 200 ms against the peer's 400 ms delay the first request must time out, and its late
    // answer is still in the socket when the next request is sent.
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
    // The hub is released first, so the client stops sending; done then ends the peer loop and the
    // join waits for it.
    hub.reset();
    done = true;
    peer.join();
    ::close(lfd);
    EXPECT_GE(tids.size(), 4); // every request had its own transaction id
}

TEST_F(ModbusPeer, ScriptedGsmModemWithGateway)
{
    QTemporaryDir dir;
    // The trace folder receives Err_crc1.txt, ThreadGSM1.txt and Thread1.txt, which the end of the
    // test reads.
    setTraceFolder(dir.path());
    SocatPair pair;
    ASSERT_TRUE(pair.start(dir.path()));
    PeerProcess modem;
    ASSERT_TRUE(modem.start(QStringLiteral("/usr/bin/python3"),
                            {QStringLiteral(KORVEX_TEST_SCRIPTS "/scripted_gsm_modem.py"), pair.b, QStringLiteral("3")}));
    ASSERT_TRUE(modem.waitLine(QStringLiteral("READY"), 10000)) << modem.errors().toStdString();
    qputenv("KORVEX_COM64", pair.a.toLocal8Bit());

    // The modem table is filled by hand: one modem, at index 1, on the same port text as the
    // device, acting as a gateway and dialling the number given.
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
    // The four registers of the group come back as 100 to 103.
    EXPECT_EQ(watch->last[1].values, (QVector<double>{100, 101, 102, 103}));
    ASSERT_TRUE(waitFor([&] { return watch->errors > 0; }, 5000));
    // After the corrupt answer has been counted as an error, clearing the results makes the next
    // wait need a fresh good poll.
    watch->last.clear();
    ASSERT_TRUE(waitFor([&] { return watch->last.contains(1) && !watch->last[1].error; }, 5000));
    EXPECT_TRUE(GSMmodems[1].connected);
    EXPECT_GT(modemUpdates, 0);
    hub.reset();

    const QStringList lines = modem.lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("CMD AT")));
    EXPECT_TRUE(lines.contains(QStringLiteral("CMD AT+CBST=71,0,1")));
    // The dial command carries the phone number with its spaces and dashes removed.
    EXPECT_TRUE(lines.contains(QStringLiteral("CMD ATD+79001234567")));
    const QStringList packets = lines.filter(QRegularExpression(QStringLiteral("^PACKET ")));
    ASSERT_GE(packets.size(), 3);
    for (const QString& p : packets)
        EXPECT_TRUE(p.startsWith(QStringLiteral("PACKET ok "))) << p.toStdString();
    // Packets carry a running number; the second holds the read request of unit 1, function 3,
    // start 0, count 4 as plain Modbus bytes.
    EXPECT_TRUE(packets[0].startsWith(QStringLiteral("PACKET ok 1 0 01162604"))) << packets[0].toStdString();
    EXPECT_TRUE(packets[1].startsWith(QStringLiteral("PACKET ok 2 1 010300000004"))) << packets[1].toStdString();

    QStringList err, gsmTrace, trace;
    EXPECT_TRUE(kvx::readTextLines(dir.filePath(QStringLiteral("Err_crc1.txt")), err));
    // The CRC-24 error is logged for packet number 3.
    EXPECT_FALSE(err.filter(QStringLiteral("Ошибка контрольной суммый CRC24 в пакете N 3")).isEmpty())
        << err.join('|').toStdString();
    EXPECT_TRUE(kvx::readTextLines(dir.filePath(QStringLiteral("ThreadGSM1.txt")), gsmTrace));
    EXPECT_FALSE(gsmTrace.filter(QStringLiteral(" -> ATD+79001234567")).isEmpty());
    EXPECT_TRUE(kvx::readTextLines(dir.filePath(QStringLiteral("Thread1.txt")), trace));
    EXPECT_FALSE(trace.isEmpty());
    // The modem script and the pseudo-terminal pair stop only after the hub is gone and the trace
    // files have been read.
    modem.stop();
    pair.stop();
    qunsetenv("KORVEX_COM64");
}
