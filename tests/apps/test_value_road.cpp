// One value, one road: every source that feeds a variable, taken through
// never read, known 0, known 1 and unknown, as the assembled program runs
// it; at each step every output says the same value and whether it is
// known: the value text on the scheme, an alarm over it, the event journal,
// the web page of current signals, a Modbus master's read through the slave
// (exception 11 wherever the page says "???") and the IEC 104 point's value
// and quality. The sources: a Modbus window device (a libmodbus TCP
// server), an old-path line (a libmodbus RTU slave on a pseudo-terminal), a
// drawn switch on that line, formulas over that switch, the line and the
// device, an OPC item of the test server, a text file, and a flag that no
// script has set (0 while it is empty). Then the text file alone: a word, a
// figure with a decimal comma, the file removed, a folder and a pipe in its
// place, and a regular file again.
#include "IecStationWiring.h"
#include "JournalLines.h"
#include "KorvexWiring.h"
#include "MasterPeer.h"
#include "ModbusTestTables.h"

#include "Alarms.h"
#include "ChangePipeline.h"
#include "ComponentFactory.h"
#include "Cp1251.h"
#include "Dialogs.h"
#include "FreePort.h"
#include "ModbusSlaveChannels.h"
#include "OpcTestServer.h"
#include "PeerProcess.h"
#include "ProgramCopy.h"
#include "SchemeControls.h"
#include "ScanCycle.h"
#include "TForm1.h"
#include "TMain.h"
#include "TStaticTextVs.h"
#include "TestPaths.h"
#include "WaitFor.h"
#include "iec104/MessBuff.h"
#include "iec104/station/IecStation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifdef KORVEX_MODBUS_TEST_SERVER

namespace {

// What every output must say of a variable at one step.
enum class Seen { Never, Zero, One, Unknown };

const char* seenName(Seen s)
{
    switch (s) {
    case Seen::Never: return "never read";
    case Seen::Zero: return "known 0";
    case Seen::One: return "known 1";
    case Seen::Unknown: return "unknown";
    }
    return "";
}

QByteArray fetchPage(quint16 port, const char* document)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(3000))
        return {};
    s.write(QByteArray("GET ") + document + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(3000))
        reply += s.readAll();
    return reply + s.readAll();
}

// A pymodbus master reads each discrete input of `addresses` of unit 1
// through the slave at `port`, one request each: address -> "bits <0|1>",
// "exception <code>" or "ERROR ...".
std::map<int, std::string> slaveRead(int port, const std::vector<int>& addresses)
{
    static const char* const script = R"(
import sys
from pymodbus.client import ModbusTcpClient
c = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=5, retries=0)
if not c.connect():
    print("ERROR connect", flush=True)
    sys.exit(1)
for a in sys.argv[2:]:
    r = c.read_discrete_inputs(int(a), 1, slave=1)
    if r.isError():
        print(a, "exception", getattr(r, "exception_code", r), flush=True)
    else:
        print(a, "bits", int(r.bits[0]), flush=True)
c.close()
)";
    std::map<int, std::string> out;
    QStringList args{QStringLiteral("-c"), QString::fromLatin1(script), QString::number(port)};
    for (int a : addresses) {
        args << QString::number(a);
        out[a] = "ERROR no answer";
    }
    PeerProcess p;
    if (!p.start(QStringLiteral("/usr/bin/python3"), args))
        return out;
    if (!waitFor([&] { return !p.running(); }, 60000))
        return out;
    for (const QString& l : p.lines()) {
        const qsizetype blank = l.indexOf(QLatin1Char(' '));
        bool ok = false;
        const int a = l.left(blank).toInt(&ok);
        if (ok)
            out[a] = l.mid(blank + 1).toStdString();
    }
    return out;
}

// The single points of a general interrogation: address -> the SIQ octet.
std::map<int, quint8> interrogate(MasterPeer& m)
{
    m.clear();
    m.interrogate();
    std::map<int, quint8> points;
    if (!waitFor([&] {
            for (const PeerAsdu& a : m.asdus())
                if (a.type == 100 && a.causeCode() == 10)
                    return true;
            return false;
        }, kStationWaitMs))
        return points;
    for (const PeerAsdu& a : m.asdus()) {
        if ((a.type != 1 && a.type != 30) || a.causeCode() != 20)
            continue;
        const int timeBytes = a.type == 30 ? 7 : 0;
        const QByteArray& f = a.frame;
        int at = 12; // after the APCI, the type, the qualifier, the cause and the common address
        int ioa = 0;
        for (int k = 0; k < a.count && at < f.size(); ++k) {
            if (!a.sequence || k == 0) {
                ioa = quint8(f[at]) | quint8(f[at + 1]) << 8 | quint8(f[at + 2]) << 16;
                at += 3;
            } else {
                ++ioa;
            }
            points[ioa] = quint8(f[at++]);
            at += timeBytes;
        }
    }
    return points;
}

void writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    f.write(text);
}

// A libmodbus device whose image is set from its standard input.
struct Device {
    PeerProcess p;
    bool set(const QByteArray& command)
    {
        const qsizetype before = p.lines().count(QStringLiteral("SET"));
        return p.write(command + '\n') && waitFor([&] { return p.lines().count(QStringLiteral("SET")) > before; }, 5000);
    }
};

} // namespace

TEST(ValueRoad, EveryOutputSaysWhatEverySourceGave)
{
    resetModbusMasterGlobals();
    CreateMessBuff(1000);
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // The old path's line: a pseudo-terminal pair whose other end no device
    // serves until the step "known 0".
    SocatPair pty;
    ASSERT_TRUE(pty.start(dir.path()));
    const QByteArray comEnv = "KORVEX_COM117";
    qputenv(comEnv.constData(), pty.a.toLocal8Bit());
    const quint16 devicePort = freeLocalPort();
    ASSERT_GT(devicePort, 0);

    ScopedOpcServer opc;
    OpcTestServer::Server server;
    server.classId = QStringLiteral("{11111111-0000-0000-0000-000000000080}");
    OpcTestServer::Item unread;
    unread.value = 1;
    unread.failRead = true;
    server.items.insert(QStringLiteral("Road.Item"), unread);
    opc.server.servers.insert(QStringLiteral("Test.Opc.1"), server);

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    rt.DataCallback = true;
    auto* w = qobject_cast<TForm1*>(main->firstSchemeWindow());
    ASSERT_TRUE(w);

    // ---- the sources
    TModBus_dev device = makeDevice("Dev", QString(), {grp("W", 4, 1, 1, 0)});
    device.protocol = 1;
    device.ipAddress = QStringLiteral("127.0.0.1");
    device.tcpPort = devicePort;
    device.address = 1;
    QString error;
    ASSERT_TRUE(AddModbusDevice(device, TNomerTelefona{}, &error)) << error.toStdString();
    TModBusPr& line = rt.OldPathLines[1];
    line.DeviceName = QStringLiteral("Line");
    line.Port = QStringLiteral("COM117:");
    line.Baud = 9600, line.Parity = QStringLiteral("E"), line.DataBits = 8, line.StopBits = 1, line.SlaveAddress = 1;
    line.CoilStart = 1, line.CoilCount = 8, line.PollCoils = true;
    line.InputCount = 0, line.PollInputs = false;
    line.RegisterCount = 0, line.PollRegisters = false;
    rt.ThreadLines[1] = line;
    rt.OldPathLineCount = 1;
    const QString file = dir.filePath(QStringLiteral("value.txt"));

    struct Row {
        const char* name;
        quint8 type;
        const char* app;
        const char* topic;
        const char* item;
        const char* formula;
        int address; // in the slave's discrete inputs, and the IEC 104 point's address
        bool shown;  // a value text on the scheme shows it
    };
    const Row rows[] = {
        {"RoadModbus", VarType::ModbusDevice, "Dev", "W_400001", "", "", 1, true},
        {"RoadOldPath", VarType::OldPathModbus, "Line", "0", "3", "", 2, true},
        {"RoadOpc", VarType::Opc, "Test.Opc.1", "Road.Item", "", "", 3, true},
        {"RoadFile", VarType::TextFile, "", "", "", "", 4, true},
        {"RoadFormula", VarType::Formula, "", "", "", "QS1*1", 5, true}, // the drawn switch on the old-path line
        {"RoadOverModbus", VarType::Formula, "", "", "", "RoadModbus*1", 6, true},
        {"RoadOverLine", VarType::Formula, "", "", "", "RoadOldPath*1", 7, true},
        // A flag that no script sets: 0 while it is empty, on every output.
        // (Its value text on the scheme is not looked at: no change of it
        // ever reaches the screen.)
        {"RoadFlag", VarType::Constant, "", "", "", "", 8, false},
    };
    const QString flagName = QStringLiteral("RoadFlag");
    auto* controls = dynamic_cast<elements::SchemeControls*>(w->placedControls());
    ASSERT_TRUE(controls);
    std::map<QString, TStaticTextVs*> texts;
    for (const Row& r : rows) {
        Tx2 v;
        v.Perem = QString::fromLatin1(r.name);
        v.slot = r.type;
        v.AppName = QString::fromLatin1(r.app);
        v.TopicName = QString::fromLatin1(r.topic);
        v.ItemName = QString::fromLatin1(r.item);
        // As the project kept it: nobody read it in this run.
        v.ValueStr = r.type == VarType::Constant ? QString() : QStringLiteral("1");
        v.DiskrPerem = true;
        v.ArchGhurnal = 1;
        if (r.type == VarType::TextFile) {
            v.Path = file;
            v.LineNo = 1;
        }
        if (r.type == VarType::Formula)
            v.Path = QString::fromLatin1(r.formula);
        ASSERT_GT(rt.vars().add(v), 0);
        rt.SlaveSettings.Inputs.append({v.Perem, r.address, 5000 + r.address, 0}); // 5000 + a: its commands
        const int j = rt.alarms().AddAlarm(QStringLiteral("A_") + v.Perem);
        TAlarm_Type a = rt.alarms().alarm(j);
        a.condition = v.Perem + QStringLiteral("=1");
        a.priority = 5;
        a.message = v.Perem + QStringLiteral(" сработал");
        rt.alarms().SetAlarm(j, a);
        if (!r.shown)
            continue;
        auto* t = qobject_cast<TStaticTextVs*>(
            controls->factory().CreateSchemeComponent(129, 20, 20 + 30 * int(texts.size())));
        ASSERT_TRUE(t);
        t->setProperty("NamePerem", v.Perem);
        texts[v.Perem] = t;
    }
    {
        const int j = rt.alarms().AddAlarm(QStringLiteral("A_QS1"));
        TAlarm_Type a = rt.alarms().alarm(j);
        a.condition = QStringLiteral("QS1=1");
        a.priority = 5;
        a.message = QStringLiteral("QS1 включен");
        rt.alarms().SetAlarm(j, a);
    }
    // The drawn switch on the old-path coil, closed in the scheme file.
    scheme::SchemeModel& m = w->model();
    const int qs1 = m.allocateElementSlot();
    m.setElementGeometry(qs1, 400, 20, 2, scheme::Kind::Breaker);
    {
        scheme::ret& el = m.element(qs1);
        el.x2 = el.x1 + 24;
        el.y2 = el.y1 + 32;
        el.role = 2;
        el.sourceKind = 11;
        el.name = QStringLiteral("QS1");
        el.source1 = QStringLiteral("Line");
        el.source2 = QStringLiteral("0");
        el.source3 = QStringLiteral("3");
        el.state = 1;
        m.setPreviousState(qs1, 1);
    }
    m.itemCount = m.countOwnItems();

    // ---- the outputs
    const quint16 webPort = freeLocalPort();
    const int slavePort = freeLocalPort();
    ASSERT_GT(webPort, 0);
    ASSERT_GT(slavePort, 0);
    rt.UseWebServer = true;
    rt.WebServerPort = webPort;
    rt.SlaveSettings.ModbusTcpPort = slavePort;
    rt.SlaveSettings.MbSlaveAddress = 1;
    rt.pipeline().UseMbTcpSlave = true;
    rt.pipeline().UseIec104 = true;
    auto* channels = main->findChild<kvx::modbusslave::ModbusSlaveChannels*>();
    ASSERT_NE(channels, nullptr);
    channels->listenAddress = QHostAddress::LocalHost;
    korvex::IecStationParts iec = korvex::iecStationOf(main.get());
    ASSERT_TRUE(iec.station);
    iec.station->ListenOnLoopbackOnly = true;
    iec.station->ListenOnAnyFreePort = true;
    JournalLines journal(rt);
    main->resize(1000, 700);
    main->show();

    main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    MasterPeer centre;
    centre.autoAck = true;
    ASSERT_TRUE(centre.connect(iec.station->listeningPort()));
    centre.startDt();

    auto value = [&](const QString& name) { return rt.vars().at(rt.vars().indexOf(name)).ValueStr; };
    auto alarmActive = [&](const QString& name) {
        for (int k = 1; k <= rt.alarms().sortedCount(); ++k)
            if (rt.alarms().sorted(k).name == name)
                return true;
        return false;
    };
    auto unknownText = [](const QString& t) { return t == QLatin1String("???") || t == QLatin1String("??"); };
    // What every output must say of each row at a step: `expected(row)`.
    using Expected = std::function<Seen(const QString& name)>;
    // Whether the screen shows the step: the value texts, and the switch.
    auto screenSays = [&](const Expected& expected, Seen qs1Seen) {
        for (const auto& [name, t] : texts) {
            const Seen s = expected(name);
            const QString shown = t->property("Caption").toString();
            bool number = false;
            const double x = shown.toDouble(&number);
            if ((s == Seen::Zero || s == Seen::One) ? !number || x != (s == Seen::One ? 1 : 0) : !unknownText(shown))
                return false;
        }
        const scheme::ret& el = m.element(qs1);
        if (qs1Seen == Seen::Zero || qs1Seen == Seen::One)
            return !el.badQuality && el.state == (qs1Seen == Seen::One ? 1 : 0);
        return el.badQuality != 0;
    };
    auto linesOf = [&](const QString& name) {
        int n = 0;
        for (const QString& l : journal.lines)
            n += l.contains(name + QLatin1Char(' ')) || l.endsWith(name);
        return n;
    };
    QMap<QString, int> journalled;        // lines of each name so far
    QMap<QString, Seen> lastKnown;        // the last known value of each name
    QMap<QString, bool> raised;           // whether its alarm is raised

    Device modbus, rtu;
    auto check = [&](const char* step, const Expected& expected, Seen qs1Seen) {
        SCOPED_TRACE(step);
        auto trace = [&] {
            QStringList t;
            for (const Row& r : rows)
                t << QString::fromLatin1(r.name) + QLatin1Char('=') + value(QString::fromLatin1(r.name));
            t << QStringLiteral("QS1 %1/%2").arg(m.element(qs1).state).arg(int(m.element(qs1).badQuality));
            return t.join(QLatin1Char(' ')).toStdString();
        };
        // The screen first: each output then has had its scan.
        EXPECT_TRUE(waitFor([&] { return screenSays(expected, qs1Seen); }, 40000)) << trace();
        const quint64 scans = rt.scan().counters().scans;
        ASSERT_TRUE(waitFor([&] { return rt.scan().counters().scans >= scans + 2; }, 20000));
        const QByteArray page = fetchPage(webPort, "/tstek.php");
        const std::map<int, quint8> points = interrogate(centre);
        std::vector<int> addresses;
        for (const Row& r : rows)
            addresses.push_back(r.address);
        const std::map<int, std::string> reads = slaveRead(slavePort, addresses);
        for (const Row& r : rows) {
            const QString name = QString::fromLatin1(r.name);
            SCOPED_TRACE(r.name);
            const Seen s = expected(name);
            const bool known = s == Seen::Zero || s == Seen::One;
            const int bit = s == Seen::One ? 1 : 0;
            const QString v = value(name);
            if (r.type == VarType::Constant)
                EXPECT_TRUE(v.isEmpty()) << v.toStdString();
            else if (r.type == VarType::TextFile && !known)
                ; // the table keeps what the file held ("abc", "1,0"), or "???" without a file
            else
                EXPECT_EQ(known ? v == QString::number(bit) : unknownText(v), true) << v.toStdString();
            // An alarm over it: raised by a known 1, cleared by a known 0,
            // neither raised nor cleared by an unknown value.
            if (known)
                raised[name] = bit == 1;
            EXPECT_EQ(alarmActive(QStringLiteral("A_") + name), raised.value(name)) << trace();
            // The journal: a line only for a known value that differs from
            // the last known one.
            const int lines = linesOf(name);
            const bool line = known && lastKnown.contains(name) && lastKnown[name] != s;
            EXPECT_EQ(lines - journalled.value(name), line ? 1 : 0) << journal.lines.join(QLatin1Char('|')).toStdString();
            journalled[name] = lines;
            if (known)
                lastKnown[name] = s;
            // The web page of current signals.
            const QByteArray cell = QByteArray("<td>") + r.name + "</td><td>"
                + kvx::toCp1251(known ? (bit ? QStringLiteral("Включен") : QStringLiteral("Отключен")) : QStringLiteral("???"))
                + "</td>";
            EXPECT_TRUE(page.contains(cell)) << cell.constData();
            // A master through the slave: exception 11 wherever the page
            // says "???", whatever feeds the variable; else its value.
            EXPECT_EQ(reads.at(r.address), known ? "bits " + std::to_string(bit) : std::string("exception 11"))
                << trace();
            // The IEC 104 point: its value and whether it is valid.
            const auto p = points.find(r.address);
            EXPECT_NE(p, points.end()) << "no point in the interrogation";
            if (p == points.end())
                continue;
            EXPECT_EQ((p->second & 0x80) != 0, !known) << "invalid bit, SIQ " << int(p->second);
            if (known) {
                EXPECT_EQ(p->second & 0x01, bit) << "SIQ " << int(p->second);
            }
        }
        // The drawn switch: the alarm over it.
        if (qs1Seen == Seen::Zero || qs1Seen == Seen::One)
            raised[QStringLiteral("QS1")] = qs1Seen == Seen::One;
        EXPECT_EQ(alarmActive(QStringLiteral("A_QS1")), raised.value(QStringLiteral("QS1")));
    };
    auto all = [&](Seen s) {
        return Expected([s, flagName](const QString& name) { return name == flagName ? Seen::Zero : s; });
    };
    auto fileAlone = [&](Seen file, Seen others) {
        return Expected([=](const QString& name) {
            return name == flagName ? Seen::Zero : name == QLatin1String("RoadFile") ? file : others;
        });
    };

    // ---- never read: no device serves, no file, the item gives no read.
    // Polls were tried (the TCP device refused, the line silent).
    ASSERT_TRUE(waitFor([&] { return rt.scan().counters().scans >= 3; }, 20000));
    check("never read", all(Seen::Never), Seen::Never);

    // ---- known 0
    ASSERT_TRUE(modbus.p.start(QStringLiteral(KORVEX_MODBUS_TEST_SERVER),
                               {QStringLiteral("--image"), QStringLiteral("blank"), QStringLiteral("--commands"),
                                QStringLiteral("tcp"), QString::number(devicePort)}));
    ASSERT_TRUE(modbus.p.waitLine(QStringLiteral("PORT "), 5000)) << modbus.p.errors().toStdString();
    ASSERT_TRUE(rtu.p.start(QStringLiteral(KORVEX_MODBUS_TEST_SERVER),
                            {QStringLiteral("--image"), QStringLiteral("blank"), QStringLiteral("--commands"),
                             QStringLiteral("rtu"), pty.b, QStringLiteral("9600"), QStringLiteral("1")}));
    ASSERT_TRUE(rtu.p.waitLine(QStringLiteral("READY"), 5000)) << rtu.p.errors().toStdString();
    writeFile(file, "0\r\n");
    auto push = [&](const QVariant& v, quint16 quality) {
        OpcTestServer::Item sent;
        sent.value = v;
        sent.quality = quality;
        // What the server holds from now on: a read of it (the program's
        // own, at second 30 of each tenth minute) gives the same.
        opc.server.servers[QStringLiteral("Test.Opc.1")].items[QStringLiteral("Road.Item")] = sent;
        opc.server.pushData(QStringLiteral("Test.Opc.1"), {{QStringLiteral("Road.Item"), sent}});
    };
    push(0, 0xC0);
    check("known 0", all(Seen::Zero), Seen::Zero);

    // ---- known 1
    ASSERT_TRUE(modbus.set("H 0 1"));
    ASSERT_TRUE(rtu.set("C 2 1"));
    writeFile(file, "1\r\n");
    push(1, 0xC0);
    check("known 1", all(Seen::One), Seen::One);

    // ---- unknown: the devices silent, the file and the item say so.
    ASSERT_TRUE(modbus.p.signal(SIGSTOP));
    ASSERT_TRUE(rtu.p.signal(SIGSTOP));
    writeFile(file, "??\r\n");
    push(1, 0x00);
    check("unknown", all(Seen::Unknown), Seen::Unknown);

    // ---- known 1 again: no journal line (1, unknown, 1 is no switching).
    ASSERT_TRUE(modbus.p.signal(SIGCONT));
    ASSERT_TRUE(rtu.p.signal(SIGCONT));
    writeFile(file, "1\r\n");
    push(1, 0xC0);
    check("known 1 again", all(Seen::One), Seen::One);

    // ---- the file alone: what it holds is no value, or it is gone.
    writeFile(file, "abc\r\n");
    check("a word in the file", fileAlone(Seen::Unknown, Seen::One), Seen::One);
    writeFile(file, "1,0\r\n");
    check("a figure with a decimal comma", fileAlone(Seen::Unknown, Seen::One), Seen::One);
    writeFile(file, "1\r\n");
    check("the file back", fileAlone(Seen::One, Seen::One), Seen::One);
    ASSERT_TRUE(QFile::remove(file));
    check("the file removed", fileAlone(Seen::Unknown, Seen::One), Seen::One);
    ASSERT_TRUE(QDir().mkdir(file));
    check("a folder in its place", fileAlone(Seen::Unknown, Seen::One), Seen::One);
    ASSERT_TRUE(QDir().rmdir(file));
    {
        // A pipe that nobody writes in its place, put there as "mv" puts
        // it. Should the program wait on it, a writer's line lets it go
        // after 30 s, so that the test fails instead of hanging.
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        ASSERT_EQ(::rename(fifo.constData(), QFile::encodeName(file).constData()), 0);
        std::atomic<bool> over{false};
        const QByteArray fifoPath = QFile::encodeName(file);
        std::thread rescue([&over, fifoPath] {
            for (int k = 0; k < 3000 && !over; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (over)
                return;
            const int fd = ::open(fifoPath.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                (void)!::write(fd, "1\n", 2);
                ::close(fd);
            }
        });
        const quint64 scans = rt.scan().counters().scans;
        const bool goesOn = waitFor([&] { return rt.scan().counters().scans >= scans + 5; }, 28000);
        over = true;
        rescue.join();
        EXPECT_TRUE(goesOn) << "the scan waited on a pipe";
        check("a pipe in its place", fileAlone(Seen::Unknown, Seen::One), Seen::One);
        ASSERT_EQ(::unlink(QFile::encodeName(file).constData()), 0);
    }
    writeFile(file, "0\r\n");
    check("a regular file again", fileAlone(Seen::Zero, Seen::One), Seen::One);

    main->N20Click();
    pty.stop();
    qunsetenv(comEnv.constData());
    resetModbusMasterGlobals();
}

#endif

// The example station with a pipe that nobody writes put in Q1.txt's place
// while it runs ("mkfifo", then "mv" over the file): the program never waits
// on it. The clock and the values computed from the clock go on every
// second for 30 s, Q1 is not known, with its cause; a regular file put back
// is read at the next scan.
TEST(ValueRoad, APipeInAValueFilesPlaceNeverStopsTheExample)
{
    auto writeFile = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
        f.write(text);
    };
    kvx::ScopedDialogs dialogs;
    QTemporaryDir programDir, currentDir;
    ASSERT_TRUE(programDir.isValid() && currentDir.isValid());
    const QString station = QStringLiteral("examples/station/");
    const QString example = korvexSourceDir() + QStringLiteral("/examples/station");
    ASSERT_TRUE(QDir(programDir.path()).mkpath(station));
    for (const QString& f : QDir(example).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(example + QLatin1Char('/') + f, programDir.filePath(station + f)));
    writeFile(programDir.filePath(QStringLiteral("load.ini")),
              "[Autorun]\r\nAvtozapusk=1\r\nLoad=examples\\station\\station.vxp\r\n");
    const QString previousCurrent = QDir::currentPath();
    QDir::setCurrent(currentDir.path());
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    main->resize(1200, 900);
    main->show();
    main->AutoLoadFrom(programDir.path());
    Runtime& rt = main->runtime();
    ASSERT_TRUE(rt.ProcessMode);
    auto value = [&](const char* name) {
        const int i = rt.vars().indexOf(QString::fromLatin1(name));
        return i > 0 ? rt.vars().at(i).ValueStr : QString();
    };
    const int q1 = rt.vars().indexOf(QStringLiteral("Q1"));
    ASSERT_GT(q1, 0);
    ASSERT_TRUE(waitFor([&] { return value("Q1") == QLatin1String("1") && !value("U110").startsWith(QLatin1Char('?')); },
                        30000))
        << qPrintable(value("Q1"));

    const QString q1File = programDir.filePath(station + QStringLiteral("Q1.txt"));
    const QByteArray q1Path = QFile::encodeName(q1File);
    const QByteArray fifo = QFile::encodeName(programDir.filePath(QStringLiteral("fifo")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    ASSERT_EQ(::rename(fifo.constData(), q1Path.constData()), 0);
    // Should the program wait on the pipe, a writer's line lets it go after
    // 45 s, so that the test fails instead of hanging.
    std::atomic<bool> over{false};
    std::thread rescue([&over, q1Path] {
        for (int k = 0; k < 4500 && !over; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (over)
            return;
        const int fd = ::open(q1Path.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            (void)!::write(fd, "1\n", 2);
            ::close(fd);
        }
    });

    // 30 s: the clock and a value computed from it, every second.
    QElapsedTimer watch;
    watch.start();
    QString clock = main->statusPanel(1)->text(), u110 = value("U110");
    qint64 lastTick = 0, longestGap = 0;
    int ticks = 0, changes = 0;
    while (watch.elapsed() < 30000) {
        waitFor([] { return false; }, 100);
        const QString c = main->statusPanel(1)->text();
        if (c != clock) {
            clock = c;
            ++ticks;
            longestGap = std::max(longestGap, watch.elapsed() - lastTick);
            lastTick = watch.elapsed();
        }
        if (value("U110") != u110) {
            u110 = value("U110");
            ++changes;
        }
    }
    longestGap = std::max(longestGap, watch.elapsed() - lastTick);
    over = true;
    rescue.join();
    // On a machine four times past its processors a tick may come late,
    // never 5 s late.
    EXPECT_LE(longestGap, 5000) << ticks << " clock changes in 30 s";
    EXPECT_GE(ticks, 10);
    EXPECT_GE(changes, 10) << "the values computed from the clock";
    EXPECT_EQ(value("Q1"), QStringLiteral("???"));
    EXPECT_TRUE(rt.scan().readFailure(q1).contains(QStringLiteral("канал"))) << qPrintable(rt.scan().readFailure(q1));
    EXPECT_EQ(value("U10"), QStringLiteral("???")) << "computed from Q1";

    // A regular file put back: read at the next scan.
    ASSERT_EQ(::unlink(q1Path.constData()), 0);
    writeFile(programDir.filePath(QStringLiteral("new.txt")), "0\r\n");
    ASSERT_EQ(::rename(QFile::encodeName(programDir.filePath(QStringLiteral("new.txt"))).constData(), q1Path.constData()),
              0);
    const quint64 scans = rt.scan().counters().scans;
    ASSERT_TRUE(waitFor([&] { return rt.scan().counters().scans >= scans + 1; }, 20000));
    EXPECT_TRUE(waitFor([&] { return value("Q1") == QLatin1String("0"); }, 2000)) << qPrintable(value("Q1"));
    EXPECT_TRUE(rt.scan().readFailure(q1).isEmpty());

    main->N20Click();
    main.reset();
    QDir::setCurrent(previousCurrent);
}

// The example station with Q1.txt on a mount that stopped answering: a
// permission watch of the kernel (a peer of its own) holds every open of
// the file by this program, unanswered, as a dead network mount holds a
// stat, an open or a read in the kernel. The scan never waits on it: the
// clock and the values computed from the clock go on every second for
// 30 s, Q1 is not known, with its cause, and the file is asked once while
// its open is held. Once the mount answers again (the watch ends), the file
// is read at the next scan.
TEST(ValueRoad, AValueFileThatDoesNotAnswerNeverStopsTheExample)
{
    auto writeFile = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
        f.write(text);
    };
    kvx::ScopedDialogs dialogs;
    QTemporaryDir programDir, currentDir;
    ASSERT_TRUE(programDir.isValid() && currentDir.isValid());
    const QString station = QStringLiteral("examples/station/");
    const QString example = korvexSourceDir() + QStringLiteral("/examples/station");
    ASSERT_TRUE(QDir(programDir.path()).mkpath(station));
    for (const QString& f : QDir(example).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(example + QLatin1Char('/') + f, programDir.filePath(station + f)));
    writeFile(programDir.filePath(QStringLiteral("load.ini")),
              "[Autorun]\r\nAvtozapusk=1\r\nLoad=examples\\station\\station.vxp\r\n");
    const QString previousCurrent = QDir::currentPath();
    QDir::setCurrent(currentDir.path());
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    const auto end = qScopeGuard([&] {
        if (main && main->runtime().ProcessMode)
            main->N20Click();
        main.reset();
        QDir::setCurrent(previousCurrent);
    });
    main->resize(1200, 900);
    main->show();
    main->AutoLoadFrom(programDir.path());
    Runtime& rt = main->runtime();
    ASSERT_TRUE(rt.ProcessMode);
    auto value = [&](const char* name) {
        const int i = rt.vars().indexOf(QString::fromLatin1(name));
        return i > 0 ? rt.vars().at(i).ValueStr : QString();
    };
    const int q1 = rt.vars().indexOf(QStringLiteral("Q1"));
    ASSERT_GT(q1, 0);
    ASSERT_TRUE(waitFor([&] { return value("Q1") == QLatin1String("1") && !value("U110").startsWith(QLatin1Char('?')); },
                        30000))
        << qPrintable(value("Q1"));

    // The mount stops answering. Should the program wait on it, the watch
    // lets the open go after 50 s, so that the test fails instead of hanging.
    const QString q1File = programDir.filePath(station + QStringLiteral("Q1.txt"));
    PeerProcess mount;
    ASSERT_TRUE(mount.start(QStringLiteral("python3"),
                            {korvexSourceDir() + QStringLiteral("/tests/support/open_hook.py"), QStringLiteral("--hold"),
                             q1File, QString::number(QCoreApplication::applicationPid()), QStringLiteral("50")}));
    if (!mount.waitLine(QStringLiteral("READY"), 60000)) {
        if (!mount.running() && mount.errors().contains(QStringLiteral("fanotify")))
            GTEST_SKIP() << "the kernel refuses a permission watch here: " << mount.errors().toStdString();
        FAIL() << "the watch did not start: " << mount.errors().toStdString();
    }

    // 30 s: the clock and a value computed from it, every second.
    QElapsedTimer watch;
    watch.start();
    QString clock = main->statusPanel(1)->text(), u110 = value("U110");
    qint64 lastTick = 0, longestGap = 0;
    int ticks = 0, changes = 0;
    while (watch.elapsed() < 30000) {
        waitFor([] { return false; }, 100);
        const QString c = main->statusPanel(1)->text();
        if (c != clock) {
            clock = c;
            ++ticks;
            longestGap = std::max(longestGap, watch.elapsed() - lastTick);
            lastTick = watch.elapsed();
        }
        if (value("U110") != u110) {
            u110 = value("U110");
            ++changes;
        }
    }
    longestGap = std::max(longestGap, watch.elapsed() - lastTick);
    // On a machine four times past its processors a tick may come late,
    // never 5 s late.
    EXPECT_LE(longestGap, 5000) << ticks << " clock changes in 30 s";
    EXPECT_GE(ticks, 10);
    EXPECT_GE(changes, 10) << "the values computed from the clock";
    EXPECT_EQ(value("Q1"), QStringLiteral("???"));
    EXPECT_EQ(rt.scan().readFailure(q1), QStringLiteral("файл не отвечает"));
    EXPECT_EQ(value("U10"), QStringLiteral("???")) << "computed from Q1";
    EXPECT_EQ(mount.lines().count(QStringLiteral("HELD")), 1) << "a file whose open is held is not asked again";

    // Another content in its place (a new file: the watch holds the old
    // one), then the mount answers again: read at the next scan.
    writeFile(programDir.filePath(QStringLiteral("new.txt")), "0\r\n");
    ASSERT_EQ(::rename(QFile::encodeName(programDir.filePath(QStringLiteral("new.txt"))).constData(),
                       QFile::encodeName(q1File).constData()),
              0);
    mount.stop();
    const quint64 scans = rt.scan().counters().scans;
    EXPECT_TRUE(waitFor([&] { return value("Q1") == QLatin1String("0"); }, 20000)) << qPrintable(value("Q1"));
    EXPECT_LE(rt.scan().counters().scans, scans + 2) << "scans after the mount answered again";
    EXPECT_TRUE(rt.scan().readFailure(q1).isEmpty());
}

#ifdef KORVEX_BINARY
// The real program on the example, its Q1.txt held in the kernel as on a
// mount that stopped answering, and never let go while the program lives:
// SIGTERM ends it at once all the same (the thread held in the file's open
// is never waited for).
TEST(ValueRoad, TheProgramEndsOnSigtermWhileAValueFileDoesNotAnswer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString station = QStringLiteral("examples/station/");
    const QString example = korvexSourceDir() + QStringLiteral("/examples/station");
    ASSERT_TRUE(QDir(dir.path()).mkpath(station));
    for (const QString& f : QDir(example).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(example + QLatin1Char('/') + f, dir.filePath(station + f)));
    {
        QFile ini(dir.filePath(QStringLiteral("load.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Autorun]\r\nAvtozapusk=1\r\nLoad=examples\\station\\station.vxp\r\n");
    }
    const QString exe = copyKorvexInto(dir.path());
    ASSERT_FALSE(exe.isEmpty());
    QProcess program;
    runOffscreen(program, dir.path());
    program.start(exe, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    auto stopProgram = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    });
    // Held from the program's first open of the file on, for longer than
    // the test waits for the program's end.
    PeerProcess mount;
    ASSERT_TRUE(mount.start(QStringLiteral("python3"),
                            {korvexSourceDir() + QStringLiteral("/tests/support/open_hook.py"), QStringLiteral("--hold"),
                             dir.filePath(station + QStringLiteral("Q1.txt")), QString::number(program.processId()),
                             QStringLiteral("90")}));
    if (!mount.waitLine(QStringLiteral("READY"), 60000)) {
        if (!mount.running() && mount.errors().contains(QStringLiteral("fanotify")))
            GTEST_SKIP() << "the kernel refuses a permission watch here: " << mount.errors().toStdString();
        FAIL() << "the watch did not start: " << mount.errors().toStdString();
    }
    ASSERT_TRUE(mount.waitLine(QStringLiteral("HELD"), 60000)) << program.readAll().constData();
    waitFor([] { return false; }, 2000); // a few scans with the file held

    QElapsedTimer stopping;
    stopping.start();
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    EXPECT_TRUE(program.waitForFinished(20000)) << "SIGTERM did not end the program";
    const qint64 took = stopping.elapsed();
    EXPECT_TRUE(mount.running()) << "the file was let go before the program ended";
    std::printf("SIGTERM ended the program in %lld ms while its value file was held\n", static_cast<long long>(took));
}
#endif
