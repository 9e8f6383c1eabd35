// What became of a write at its device, as the hub's polling threads learn
// it from libmodbus servers that answer, refuse with exception 4, answer
// later than the time-out, never, with garbage, or drop the connection
// after taking the write, and from a port nothing listens on. Each server
// logs the writes it received: the outcome reported must agree with it.
#include "ModbusMasterHub.h"
#include "ModbusTestTables.h"
#include "FreePort.h"
#include "PeerProcess.h"
#include "RawTcpPeer.h"
#include "devices/modbus/ModbusFrame.h"

#include <QRegularExpression>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <thread>
#include <vector>

using namespace kvx::modbusmaster;

namespace {

const QString kServer = QStringLiteral(KORVEX_PEER_SERVER);
using Kind = WriteResult::Kind;

const char* kindName(Kind k)
{
    switch (k) {
    case Kind::Taken: return "taken";
    case Kind::Refused: return "refused";
    case Kind::Failed: return "failed";
    case Kind::Unknown: return "unknown";
    case Kind::NotSent: return "not sent";
    }
    return "?";
}

// A holding register (UINT16) and a coil.
TModBus_dev tcpDevice(const QString& name, int port)
{
    TModBus_dev d;
    d.name = name;
    d.address = 1;
    d.protocol = 1;
    d.ipAddress = QStringLiteral("127.0.0.1");
    d.tcpPort = port;
    d.port = QStringLiteral("\\\\.\\COM%1").arg(70 + ModbusDeviceCount);
    d.groups[++d.groupCount] = grp("H", 4, 1, 1, 0);
    d.groups[++d.groupCount] = grp("C", 0, 1, 4);
    return d;
}

struct Written {
    std::vector<WriteResult> results; // every outcome given for the write
};

class WriteOutcomes : public ::testing::Test {
protected:
    void SetUp() override { resetModbusTables(); }
    void TearDown() override
    {
        if (hub) {
            hub->setPollingSwitch(false);
            hub->TogglePolling();
        }
        hub.reset();
        ModbusDeviceCount = 0;
    }
    std::unique_ptr<ModbusMasterHub> hub;
};

} // namespace

TEST_F(WriteOutcomes, EachWriteEndsAsTheDeviceLeftIt)
{
    // Time-out 1.5 s, two tries: a write's outcome is due within 3 s.
    constexpr int TimeoutMs = 1500;
    struct Case {
        const char* what;
        QStringList options;   // of the server; empty: no server at all
        Kind kind;             // of the write of 1234.6 to the register
        int receivedAtLeast;   // writes of it the server logged
        int receivedAtMost;
        Kind second = Kind::Taken; // a write of 4321 given right after it (the "never" server only)
    };
    const std::vector<Case> cases = {
        {"answers", {}, Kind::Taken, 1, 1},
        {"no server", {QStringLiteral("none")}, Kind::Failed, 0, 0},
        // Code 4: the device failed while carrying it out; it may have done it.
        {"exception 4", {QStringLiteral("--write-exception")}, Kind::Unknown, 0, 0},
        // Over Modbus TCP on a connection that stays up a request is not
        // lost: the second try waits for the answer, it does not send again.
        {"answers later than its time-out", {QStringLiteral("--write-delay"), QStringLiteral("2000")}, Kind::Taken, 1, 1},
        {"never answers", {QStringLiteral("--write-reply"), QStringLiteral("never")}, Kind::Unknown, 1, 1, Kind::NotSent},
        {"answers garbage", {QStringLiteral("--write-reply"), QStringLiteral("garbage")}, Kind::Unknown, 1, 1},
        // Never sent twice: a device that applied it and dropped the line must not apply it again.
        {"drops the connection after taking it", {QStringLiteral("--write-reply"), QStringLiteral("drop")}, Kind::Unknown, 1, 1},
    };
    std::vector<std::unique_ptr<PeerProcess>> servers;
    for (const Case& c : cases) {
        int port = freeLocalPort();
        auto server = std::make_unique<PeerProcess>();
        if (c.options != QStringList{QStringLiteral("none")}) {
            ASSERT_TRUE(server->start(kServer, c.options + QStringList{QStringLiteral("tcp"), QStringLiteral("0")}));
            QString portLine;
            ASSERT_TRUE(server->waitLine(QStringLiteral("PORT "), 5000, &portLine)) << c.what;
            port = portLine.mid(5).toInt();
        }
        servers.push_back(std::move(server));
        ASSERT_TRUE(AddModbusDevice(tcpDevice(QString::fromUtf8(c.what), port), {}));
    }
    hub = std::make_unique<ModbusMasterHub>();
    hub->setTcpReplyTimeoutMs(TimeoutMs);
    QHash<int, int> polls, goodPolls; // by device index
    QObject::connect(hub.get(), &ModbusMasterHub::groupApplied, [&](const ModbusGroupResult& r) {
        ++polls[r.deviceIndex];
        if (!r.error)
            ++goodPolls[r.deviceIndex];
    });
    QStringList messages;
    QObject::connect(hub.get(), &ModbusMasterHub::pollingMessage, [&](const QString& t) { messages << t; });
    hub->setPollingSwitch(true);
    hub->TogglePolling();
    const int n = int(cases.size());
    // every device was asked once: the connections stand (or failed)
    ASSERT_TRUE(waitFor([&] {
        for (int d = 1; d <= n; ++d)
            if (polls.value(d) == 0)
                return false;
        return true;
    }, 20000));

    std::vector<Written> first(n), second(n), coil(n);
    for (int i = 0; i < n; ++i) {
        const TModBus_dev& d = ModbusDevices[i + 1];
        auto keep = [](Written& w) { return [&w](const WriteResult& r) { w.results.push_back(r); }; };
        ASSERT_TRUE(hub->QueueModbusWrite(d.groups[1].firstNo, QStringLiteral("1234.6"), nullptr, keep(first[i])))
            << cases[i].what;
        if (cases[i].second == Kind::NotSent) {
            ASSERT_TRUE(hub->QueueModbusWrite(d.groups[1].firstNo, QStringLiteral("4321"), nullptr, keep(second[i])));
        }
        if (i == 0) {
            ASSERT_TRUE(hub->QueueModbusWrite(d.groups[2].firstNo + 2, QStringLiteral("True"), nullptr, keep(coil[i])));
        }
    }
    // Every outcome is due within the time-out times the tries (and one
    // write's more for the write behind another).
    ASSERT_TRUE(waitFor([&] {
        for (int i = 0; i < n; ++i)
            if (first[i].results.empty() || (cases[i].second == Kind::NotSent && second[i].results.empty()))
                return false;
        return !coil[0].results.empty();
    }, 4 * TimeoutMs * ModbusWriteAttempts + 5000)) << messages.join('\n').toStdString();
    // A poll of every device after the outcomes: whatever a further try
    // would have sent has reached its server by then.
    const QHash<int, int> before = polls;
    ASSERT_TRUE(waitFor([&] {
        for (int d = 1; d <= n; ++d)
            if (polls.value(d) <= before.value(d))
                return false;
        return true;
    }, 20000));

    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        ASSERT_EQ(first[i].results.size(), 1u) << "one outcome per write";
        const WriteResult& r = first[i].results[0];
        EXPECT_EQ(r.kind, c.kind) << kindName(r.kind) << " instead of " << kindName(c.kind) << ": "
                                  << r.reason.toStdString();
        // the server's own log of the writes it received
        const QStringList got = servers[i]->lines().filter(QRegularExpression(QStringLiteral("^W ")));
        const int received = int(got.filter(QStringLiteral("W 16 0 1235")).size());
        EXPECT_GE(received, c.receivedAtLeast) << got.join('|').toStdString();
        EXPECT_LE(received, c.receivedAtMost) << got.join('|').toStdString();
        // what a poll of the register reads: the number as UINT16 holds it
        if (r.taken()) {
            EXPECT_EQ(r.deviceValue, QStringLiteral("1235"));
        }
        if (r.notDone()) {
            EXPECT_TRUE(got.isEmpty()) << got.join('|').toStdString();
        }
        if (c.second == Kind::NotSent) {
            ASSERT_EQ(second[i].results.size(), 1u);
            EXPECT_EQ(second[i].results[0].kind, Kind::NotSent) << kindName(second[i].results[0].kind);
            EXPECT_TRUE(got.filter(QStringLiteral("4321")).isEmpty()) << got.join('|').toStdString();
        }
    }
    ASSERT_EQ(coil[0].results.size(), 1u);
    EXPECT_EQ(coil[0].results[0].kind, Kind::Taken);
    EXPECT_EQ(coil[0].results[0].deviceValue, QStringLiteral("1"));
    EXPECT_TRUE(servers[0]->waitLine(QStringLiteral("W 5 2 65280"), 1000));
    // The Modbus window's list says what became of each, in its own words.
    EXPECT_EQ(messages.filter(QStringLiteral("Запись: результат неизвестен: устройство \"exception 4\"")).size(), 1)
        << messages.join('\n').toStdString();
    EXPECT_EQ(messages.filter(QRegularExpression(QStringLiteral("Запись: результат неизвестен: устройство \"never answers\".*: нет ответа"))).size(), 1)
        << messages.join('\n').toStdString();
    EXPECT_EQ(messages.filter(QRegularExpression(QStringLiteral("Запись: результат неизвестен: устройство \"answers garbage\".*: ответ искажён"))).size(), 1)
        << messages.join('\n').toStdString();
    EXPECT_EQ(messages.filter(QStringLiteral("Запись не отправлена: устройство \"never answers\"")).size(), 1)
        << messages.join('\n').toStdString();
    EXPECT_TRUE(messages.filter(QStringLiteral("не выполнена: устройство \"answers later")).isEmpty());
}

// The answer to a write's first try that came in after its time-out, before
// the next try: it is the write's answer, and the next try is not sent.
TEST(WriteTries, AnAnswerWaitingBeforeTheNextTryEndsTheWrite)
{
    RawTcpPeer peer;
    const int port = peer.listen();
    ASSERT_GT(port, 0);
    std::atomic<int> requests{0};
    std::atomic<bool> answerNow{false}, answered{false};
    peer.start([&](RawTcpPeer& p, int c) {
        unsigned char q[12]; // a write of one coil; its echo is its answer
        while (p.receive(c, q, 12)) {
            ++requests;
            while (!answerNow && !p.stopping())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            RawTcpPeer::send(c, q, 12);
            answered = true;
        }
    });
    ModbusTcpLink link(1, QStringLiteral("127.0.0.1"), port);
    const int fd = link.beginConnect(QStringLiteral("127.0.0.1"), nullptr);
    ASSERT_GE(fd, 0);
    pollfd w{fd, POLLOUT, 0};
    ::poll(&w, 1, 5000);
    ASSERT_TRUE(link.finishConnect());

    const kvx::modbus::Frame pdu = kvx::modbus::writeSingleCoilPdu(4, true);
    const QByteArray try1 = kvx::modbus::mbapFrame(1, 1, pdu.bytes);
    const QByteArray try2 = kvx::modbus::mbapFrame(2, 1, pdu.bytes);
    const ModbusTcpLink::Exchange first = link.exchange(try1, 1, 200, {});
    EXPECT_EQ(first.status, ModbusTcpLink::ExchangeStatus::Timeout);
    EXPECT_TRUE(first.sent);
    answerNow = true;
    ASSERT_TRUE(waitFor([&] { return answered.load(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // on its way through the loopback
    const ModbusTcpLink::Exchange second = link.exchange(try2, 2, 1000, {}, {1});
    EXPECT_EQ(second.status, ModbusTcpLink::ExchangeStatus::Ok);
    EXPECT_FALSE(second.sent) << "the answer was there: no second try";
    EXPECT_EQ(second.reply.left(2), QByteArray::fromHex("0001"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(requests.load(), 1);
    peer.stop();
    link.closeSocket();
}
