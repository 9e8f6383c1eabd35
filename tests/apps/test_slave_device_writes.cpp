// A Modbus master's writes through the program's slave to variables whose
// values come from Modbus TCP devices (libmodbus servers that log what they
// receive), by a master we did not write (pymodbus). What the master reads
// back from the slave, at once and after the device was polled, is what the
// device had: a write the slave cannot pass on whole (one word of a 32-bit
// value, a float pattern that is no number) is refused with exception 3 and
// never reaches the device; a write passed on leaves the image alone until
// the device took it; a device that never answers the write, or whose link
// is down, changes nothing the master reads but by the device's own value.
#include "KorvexWiring.h"
#include "ModbusTestTables.h"

#include "ChangePipeline.h"
#include "Dialogs.h"
#include "FreePort.h"
#include "JournalLines.h"
#include "ModbusMasterHub.h"
#include "ModbusSlaveChannels.h"
#include "MonotonicClock.h"
#include "PeerProcess.h"
#include "ProjectCommands.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#ifdef KORVEX_MODBUS_TEST_SERVER

namespace {

// A list as one line, for comparisons whose failures are read.
std::string joined(const QStringList& lines) { return lines.join(QLatin1Char('|')).toStdString(); }

// A libmodbus server on a free port of 127.0.0.1 whose registers are set
// from its standard input; 0 when it did not start.
int startDevice(PeerProcess& server, const QStringList& options)
{
    if (!server.start(QStringLiteral(KORVEX_MODBUS_TEST_SERVER),
                      QStringList{QStringLiteral("--image"), QStringLiteral("blank"), QStringLiteral("--commands")}
                          + options + QStringList{QStringLiteral("tcp"), QStringLiteral("0")}))
        return 0;
    QString portLine;
    if (!server.waitLine(QStringLiteral("PORT "), 5000, &portLine))
        return 0;
    return portLine.mid(5).toInt();
}

// The device's registers 0..4: a UINT32 43 (0, 1), a FLOAT32 2.5 (2, 3)
// and a UINT16 7 (4), low words first.
bool setDeviceValues(PeerProcess& server)
{
    const qsizetype before = server.lines().count(QStringLiteral("SET"));
    if (!server.write("H 0 43\nH 1 0\nH 2 0\nH 3 16416\nH 4 7\n"))
        return false;
    return waitFor([&] { return server.lines().count(QStringLiteral("SET")) >= before + 5; }, 5000);
}

// The same groups as the device dialog makes them: "P" UINT32, "F"
// FLOAT32, "W" and "X" UINT16.
constexpr int DeviceGroups = 4;
TModBus_dev tcpDevice(const char* name, int port)
{
    TModBus_dev d = makeDevice(name, QString(),
                               {grp("P", 4, 1, 2, 2), grp("F", 4, 3, 2, 5), grp("W", 4, 5, 1, 0), grp("X", 4, 6, 1, 0)});
    d.protocol = 1;
    d.ipAddress = QStringLiteral("127.0.0.1");
    d.tcpPort = port;
    d.address = 1;
    return d;
}

// The write requests a device logged ("W <function> <address> <values>").
QStringList writesOf(PeerProcess& device)
{
    QStringList out;
    for (const QString& line : device.lines())
        if (line.startsWith(QLatin1String("W ")))
            out << line;
    return out;
}

// A pymodbus master on one connection to the slave at `port`, unit 1, makes
// the requests in turn, each "<function>:<address>:<values or count>"
// (5, 6 and 16 write, 3 reads); one line each: "ok", "regs <values>",
// "exception <code>", "ERROR ...". The slave answers on this thread while
// the master runs.
QStringList master(int port, const QStringList& requests)
{
    static const char* const script = R"(
import sys
from pymodbus.client import ModbusTcpClient
c = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=5, retries=0)
if not c.connect():
    print("ERROR connect", flush=True)
    sys.exit(1)
for request in sys.argv[2:]:
    fn, a, *v = (int(x, 0) for x in request.split(":"))
    r = {5: lambda: c.write_coil(a, bool(v[0]), slave=1),
         6: lambda: c.write_register(a, v[0], slave=1),
         16: lambda: c.write_registers(a, v, slave=1),
         3: lambda: c.read_holding_registers(a, v[0], slave=1)}[fn]()
    if r.isError():
        print("exception", getattr(r, "exception_code", r), flush=True)
    elif fn == 3:
        print("regs", *r.registers, flush=True)
    else:
        print("ok", flush=True)
c.close()
)";
    PeerProcess p;
    if (!p.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-c"), QString::fromLatin1(script), QString::number(port)} + requests))
        return {QStringLiteral("ERROR start")};
    if (!waitFor([&] { return !p.running(); }, 60000))
        return {QStringLiteral("ERROR timeout")};
    QStringList lines = p.lines();
    if (lines.size() != requests.size())
        lines << QStringLiteral("ERROR ") + p.errors();
    return lines;
}

} // namespace

TEST(KorvexSlave, AMasterReadsFromTheSlaveOnlyWhatTheDeviceHad)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    // "Takes" takes every write; "Mute" takes every write and never
    // answers it; "Gone" is ended once its values are known.
    PeerProcess takes, mute, gone;
    const int takesPort = startDevice(takes, {});
    ASSERT_GT(takesPort, 0) << takes.errors().toStdString();
    const int mutePort = startDevice(mute, {QStringLiteral("--write-reply"), QStringLiteral("never")});
    ASSERT_GT(mutePort, 0) << mute.errors().toStdString();
    const int gonePort = startDevice(gone, {});
    ASSERT_GT(gonePort, 0) << gone.errors().toStdString();
    for (PeerProcess* d : {&takes, &mute, &gone})
        ASSERT_TRUE(setDeviceValues(*d));

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    QString error;
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Takes", takesPort), TNomerTelefona{}, &error)) << error.toStdString();
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Mute", mutePort), TNomerTelefona{}, &error)) << error.toStdString();
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Gone", gonePort), TNomerTelefona{}, &error)) << error.toStdString();
    auto addVariable = [&](const char* name, const char* device, const char* address) {
        Tx2 v;
        v.Perem = QString::fromLatin1(name);
        v.slot = VarType::ModbusDevice;
        v.AppName = QString::fromLatin1(device);
        v.TopicName = QString::fromLatin1(address);
        v.ValueStr = QStringLiteral("0");
        ASSERT_GT(rt.vars().add(v), 0);
    };
    addVariable("Pair", "Takes", "P_400001_400002");
    addVariable("Real", "Takes", "F_400003_400004");
    addVariable("Word", "Takes", "W_400005");
    addVariable("MuteWord", "Mute", "W_400005");
    addVariable("GoneWord", "Gone", "W_400005");
    // A UINT16 register of the device served as a 32-bit value, and the
    // device's link flag.
    addVariable("Wide", "Takes", "X_400006");
    addVariable("TakesLink", "Takes", "Alarm");
    auto variable = [&](const char* name) -> const QString& {
        return rt.vars().at(rt.vars().indexOf(QString::fromLatin1(name))).ValueStr;
    };

    const int slavePort = freeLocalPort();
    rt.SlaveSettings.ModbusTcpPort = slavePort;
    rt.SlaveSettings.MbSlaveAddress = 1;
    rt.SlaveSettings.Registers = {{QStringLiteral("Pair"), 100, 0, 2},    {QStringLiteral("Real"), 102, 0, 5},
                                  {QStringLiteral("Word"), 104, 0, 0},    {QStringLiteral("MuteWord"), 204, 0, 0},
                                  {QStringLiteral("GoneWord"), 304, 0, 0}, {QStringLiteral("Wide"), 106, 0, 2}};
    rt.SlaveSettings.Coils = {{QStringLiteral("TakesLink"), 100, 0, 0}};
    rt.pipeline().UseMbTcpSlave = true;
    auto* channels = main->findChild<kvx::modbusslave::ModbusSlaveChannels*>();
    ASSERT_NE(channels, nullptr);
    channels->listenAddress = QHostAddress::LocalHost;

    main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    ModbusMasterHub* hub = ModbusMasterHub::instance();
    ASSERT_NE(hub, nullptr);
    const std::pair<const char*, const char*> known[] = {
        {"Pair", "43"}, {"Real", "2.5"}, {"Word", "7"}, {"MuteWord", "7"}, {"GoneWord", "7"}, {"Wide", "0"}};
    for (const auto& [name, value] : known)
        ASSERT_TRUE(waitFor([&] { return variable(name) == QLatin1String(value); }, 30000))
            << name << " " << variable(name).toStdString();
    // Two polls of each group of device `d` (1 "Takes", 2 "Mute", 3 "Gone")
    // from now on, answered or not.
    auto twoPolls = [&](int d) {
        int polls = 0;
        const auto c = QObject::connect(hub, &ModbusMasterHub::groupApplied, main.get(),
                                        [&](const kvx::modbusmaster::ModbusGroupResult& r) { polls += r.deviceIndex == d; });
        const bool ok = waitFor([&] { return polls >= 2 * DeviceGroups; }, 60000);
        QObject::disconnect(c);
        return ok;
    };
    constexpr int outcomeBoundMs = 60000;

    // ---- what cannot reach the device whole is refused, and nothing changes
    {
        SCOPED_TRACE("writes refused");
        const QString r3 = QStringLiteral("3:100:5");
        const QString served = QStringLiteral("regs 43 0 0 16416 7");
        struct Refused {
            const char* what;
            const char* request;
        };
        const Refused refused[] = {
            {"function 6 to the first word of a 32-bit value", "6:100:99"},
            {"function 6 to its second word", "6:101:1"},
            {"function 16 with its second word and the float's first", "16:101:1:0"},
            {"function 16 with the float's second word and the 16-bit value", "16:103:0x4000:9"},
            {"function 16 with a float pattern that is no number", "16:102:0:0x7FC0"},
            {"function 16 with an infinite float", "16:102:0:0x7F80"},
            // Whole, but nothing the program would send.
            {"function 16, both words of 393221 to a UINT16 register", "16:106:5:6"},
            {"function 16, 393221 beside a value the device takes", "16:104:9:0:5:6"},
            {"function 5 to the device's link flag", "5:100:1"},
        };
        for (const Refused& c : refused) {
            SCOPED_TRACE(c.what);
            // At once: the refusal, and the device's values.
            EXPECT_EQ(joined(master(slavePort, {QString::fromLatin1(c.request), r3})),
                      joined(QStringList{QStringLiteral("exception 3"), served}));
        }
        // After polls: the same, and the device received none of them.
        ASSERT_TRUE(twoPolls(1));
        EXPECT_EQ(joined(master(slavePort, {r3})), joined(QStringList{served}));
        EXPECT_EQ(joined(writesOf(takes)), "");
        EXPECT_EQ(variable("Pair"), QStringLiteral("43"));
        EXPECT_EQ(variable("Real"), QStringLiteral("2.5"));
        EXPECT_EQ(variable("Wide"), QStringLiteral("0"));
        EXPECT_EQ(joined(master(slavePort, {QStringLiteral("3:106:2")})), "regs 0 0");
    }

    // ---- whole values reach the device, and are served once it has them
    {
        SCOPED_TRACE("writes passed on");
        // 70000 and 5.0 at once, then 11 by function 6.
        const QStringList answers = master(slavePort, {QStringLiteral("16:100:0x1170:1:0:0x40A0"), QStringLiteral("6:104:11"),
                                                       QStringLiteral("3:100:5")});
        ASSERT_EQ(answers.size(), 3) << answers.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(answers[0], QStringLiteral("ok"));
        EXPECT_EQ(answers[1], QStringLiteral("ok"));
        // What was read at once is each value as the device had it then:
        // before its write or after.
        const QStringList words = answers[2].split(QLatin1Char(' '));
        ASSERT_EQ(words.size(), 6) << answers[2].toStdString();
        EXPECT_TRUE(words[1] + QLatin1Char(' ') + words[2] == QLatin1String("43 0")
                    || words[1] + QLatin1Char(' ') + words[2] == QLatin1String("4464 1"))
            << answers[2].toStdString();
        EXPECT_TRUE(words[3] + QLatin1Char(' ') + words[4] == QLatin1String("0 16416")
                    || words[3] + QLatin1Char(' ') + words[4] == QLatin1String("0 16544"))
            << answers[2].toStdString();
        EXPECT_TRUE(words[5] == QLatin1String("7") || words[5] == QLatin1String("11")) << answers[2].toStdString();
        // The device's own log: each variable's value whole, once.
        ASSERT_TRUE(waitFor([&] { return writesOf(takes).size() >= 3; }, outcomeBoundMs));
        QStringList received = writesOf(takes);
        received.sort();
        EXPECT_EQ(joined(received), joined(QStringList{QStringLiteral("W 16 0 4464 1"), QStringLiteral("W 16 2 0 16544"),
                                         QStringLiteral("W 16 4 11")}));
        ASSERT_TRUE(waitFor([&] { return hub->unfinishedWriteCount() == 0; }, outcomeBoundMs));
        ASSERT_TRUE(twoPolls(1));
        EXPECT_EQ(joined(master(slavePort, {QStringLiteral("3:100:5")})),
                  joined(QStringList{QStringLiteral("regs 4464 1 0 16544 11")}));
        EXPECT_EQ(variable("Pair"), QStringLiteral("70000"));
        EXPECT_EQ(variable("Real"), QStringLiteral("5"));
    }

    // ---- a device that takes the write and never answers it
    {
        SCOPED_TRACE("a device that never answers the write");
        // The slave took the request: the echo; the device has not said
        // that it took the value: the master reads the device's value.
        EXPECT_EQ(joined(master(slavePort, {QStringLiteral("6:204:12"), QStringLiteral("3:204:1")})),
                  joined(QStringList{QStringLiteral("ok"), QStringLiteral("regs 7")}));
        ASSERT_TRUE(waitFor([&] { return !writesOf(mute).isEmpty(); }, outcomeBoundMs));
        EXPECT_EQ(writesOf(mute).first(), QStringLiteral("W 16 4 12"));
        const std::string early = joined(master(slavePort, {QStringLiteral("3:204:1")}));
        if (hub->unfinishedWriteCount() > 0) // read before the outcome
            EXPECT_EQ(early, "regs 7");
        ASSERT_TRUE(waitFor([&] { return hub->unfinishedWriteCount() == 0; }, outcomeBoundMs));
        // The device did carry it out: the next polls bring its value.
        ASSERT_TRUE(waitFor([&] { return variable("MuteWord") == QLatin1String("12"); }, outcomeBoundMs))
            << variable("MuteWord").toStdString();
        EXPECT_EQ(joined(master(slavePort, {QStringLiteral("3:204:1")})), joined(QStringList{QStringLiteral("regs 12")}));
    }

    // ---- a device whose link is down
    {
        SCOPED_TRACE("a device whose link is down");
        gone.stop();
        ASSERT_TRUE(waitFor([&] { return variable("GoneWord") != QLatin1String("7"); }, outcomeBoundMs));
        // Its value is not known: the slave serves no figure for it, neither
        // the one written nor the last one the device gave.
        EXPECT_EQ(joined(master(slavePort, {QStringLiteral("6:304:13"), QStringLiteral("3:304:1")})),
                  joined(QStringList{QStringLiteral("ok"), QStringLiteral("exception 11")}));
        ASSERT_TRUE(waitFor([&] { return hub->unfinishedWriteCount() == 0; }, outcomeBoundMs));
        ASSERT_TRUE(twoPolls(3));
        EXPECT_EQ(joined(master(slavePort, {QStringLiteral("3:304:1")})),
                  joined(QStringList{QStringLiteral("exception 11")}));
    }

    main->N20Click();
    resetModbusMasterGlobals();
}

// A device silent from the start: a master reading its variable through the
// slave is told that the device behind the slave did not answer (exception
// 11), not given a value the device never had, while a variable no device
// feeds is served as it stands. Once read, the variable's value is served;
// while the device is silent again, exception 11 once more. A project
// loaded after that knows nothing of the values before it: the same
// variable of the same project opened again, its device silent, is
// exception 11 again.
TEST(KorvexSlave, AMasterReadsNoValueNoReadHasGiven)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    PeerProcess device;
    const int port = startDevice(device, {});
    ASSERT_GT(port, 0) << device.errors().toStdString();
    ASSERT_TRUE(device.write("H 4 33\n"));
    ASSERT_TRUE(device.waitLine(QStringLiteral("SET"), 5000));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath(QStringLiteral("station.vxp"));
    const int slavePort = freeLocalPort();
    {
        std::unique_ptr<TMain> maker(korvex::createMainWindow());
        Runtime& rt = maker->runtime();
        QString error;
        ASSERT_TRUE(AddModbusDevice(tcpDevice("Quiet", port), TNomerTelefona{}, &error)) << error.toStdString();
        Tx2 word;
        word.Perem = QStringLiteral("U1");
        word.slot = VarType::ModbusDevice;
        word.AppName = QStringLiteral("Quiet");
        word.TopicName = QStringLiteral("W_400005");
        ASSERT_GT(rt.vars().add(word), 0);
        Tx2 flag;
        flag.Perem = QStringLiteral("Flag");
        flag.slot = VarType::Constant;
        ASSERT_GT(rt.vars().add(flag), 0);
        rt.SlaveSettings.ModbusTcpPort = slavePort;
        rt.SlaveSettings.MbSlaveAddress = 1;
        rt.SlaveSettings.Registers = {{QStringLiteral("U1"), 404, 0, 0}, {QStringLiteral("Flag"), 405, 0, 0}};
        rt.pipeline().UseMbTcpSlave = true;
        rt.ProjectFileName = project;
        ASSERT_TRUE(korvex::saveProject(maker.get()));
    }
    resetModbusMasterGlobals();

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    auto* channels = main->findChild<kvx::modbusslave::ModbusSlaveChannels*>();
    ASSERT_NE(channels, nullptr);
    channels->listenAddress = QHostAddress::LocalHost;
    ASSERT_TRUE(main->LoadProjectFile(project));
    auto value = [&] { return rt.vars().at(rt.vars().indexOf(QStringLiteral("U1"))).ValueStr; };
    const QString read = QStringLiteral("3:404:1"), flag = QStringLiteral("3:405:1");

    ASSERT_TRUE(device.signal(SIGSTOP));
    main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    {
        SCOPED_TRACE("silent from the start");
        EXPECT_EQ(joined(master(slavePort, {read, flag, QStringLiteral("3:404:2")})),
                  "exception 11|regs 0|exception 11");
    }
    ASSERT_TRUE(device.signal(SIGCONT));
    ASSERT_TRUE(waitFor([&] { return value() == QLatin1String("33"); }, 60000)) << value().toStdString();
    EXPECT_EQ(joined(master(slavePort, {read, QStringLiteral("3:404:2")})), "regs 33|regs 33 0");
    {
        SCOPED_TRACE("silent again");
        ASSERT_TRUE(device.signal(SIGSTOP));
        ASSERT_TRUE(waitFor([&] { return value() == QLatin1String("??"); }, 60000)) << value().toStdString();
        EXPECT_EQ(joined(master(slavePort, {read, flag})), "exception 11|regs 0");
    }
    main->N20Click();
    {
        SCOPED_TRACE("the project opened again, its device silent");
        ASSERT_TRUE(main->LoadProjectFile(project));
        main->N19Click();
        ASSERT_TRUE(rt.ProcessMode);
        EXPECT_EQ(joined(master(slavePort, {read, flag})), "exception 11|regs 0");
    }
    ASSERT_TRUE(device.signal(SIGCONT));
    main->N20Click();
    resetModbusMasterGlobals();
}

// A master's writes through the slave to a device that takes writes and
// never answers them, one after another in one run, while the device
// answers reads and while it is silent for a while: each write that went
// out is journalled, with what is known, whatever was journalled before;
// one that waited behind a read the silent device did not answer and never
// went out says that the device does not answer. What the device's own log
// holds says which: a write it got is "результат неизвестен", one it never
// got "не отправлена".
TEST(KorvexSlave, EveryWriteOfAMasterToASilentDeviceIsJournalled)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    PeerProcess device;
    const int port = startDevice(device, {QStringLiteral("--log"), QStringLiteral("reads"), QStringLiteral("--write-reply"),
                                          QStringLiteral("never")});
    ASSERT_GT(port, 0) << device.errors().toStdString();
    ASSERT_TRUE(setDeviceValues(device));
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    QString error;
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Quiet", port), TNomerTelefona{}, &error)) << error.toStdString();
    // Three tries of a read: a write made while one waits may expire first.
    RepeatCount = 2;
    Tx2 v;
    v.Perem = QStringLiteral("QuietWord");
    v.slot = VarType::ModbusDevice;
    v.AppName = QStringLiteral("Quiet");
    v.TopicName = QStringLiteral("W_400005");
    ASSERT_GT(rt.vars().add(v), 0);
    const int slavePort = freeLocalPort();
    rt.SlaveSettings.ModbusTcpPort = slavePort;
    rt.SlaveSettings.MbSlaveAddress = 1;
    rt.SlaveSettings.Registers = {{QStringLiteral("QuietWord"), 404, 0, 0}};
    rt.pipeline().UseMbTcpSlave = true;
    auto* channels = main->findChild<kvx::modbusslave::ModbusSlaveChannels*>();
    ASSERT_NE(channels, nullptr);
    channels->listenAddress = QHostAddress::LocalHost;
    JournalLines written(rt);
    main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    ModbusMasterHub* hub = ModbusMasterHub::instance();
    ASSERT_NE(hub, nullptr);
    auto value = [&] { return rt.vars().at(rt.vars().indexOf(QStringLiteral("QuietWord"))).ValueStr; };
    ASSERT_TRUE(waitFor([&] { return value() == QLatin1String("7"); }, 30000)) << value().toStdString();
    auto reads = [&] { return device.lines().filter(QStringLiteral("R ")).size(); };

    struct Step {
        const char* what;
        int silentMs; // 0: the device answers reads
    };
    const Step steps[] = {
        {"the device answers reads", 0},
        {"silent for 2.5 s", 2500},
        {"silent for 2.5 s again", 2500},
        {"silent past the write's time", 12000},
    };
    int written20 = 20;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        const int x = written20++;
        // A read has just been answered; the next finds the device silent.
        const qsizetype before = reads();
        ASSERT_TRUE(waitFor([&] { return reads() > before; }, 30000));
        if (st.silentMs > 0) {
            const qsizetype paused = device.lines().count(QStringLiteral("PAUSE"));
            ASSERT_TRUE(device.write(QByteArray("P ") + QByteArray::number(st.silentMs) + '\n'));
            ASSERT_TRUE(waitFor([&] { return device.lines().count(QStringLiteral("PAUSE")) > paused; }, 5000));
        }
        written.lines.clear();
        EXPECT_EQ(joined(master(slavePort, {QStringLiteral("6:404:%1").arg(x)})), "ok");
        ASSERT_TRUE(waitFor([&] { return !written.lines.filter(QStringLiteral("QuietWord")).isEmpty(); }, 60000))
            << "no journal line for the write of " << x;
        const QStringList lines = written.lines.filter(QStringLiteral("QuietWord"));
        EXPECT_EQ(lines.size(), 1) << joined(lines);
        // Whatever the device got, it got after its silence: its log once it
        // answers reads again.
        ASSERT_TRUE(waitFor([&] { return device.lines().count(QStringLiteral("RESUME"))
                                         == device.lines().count(QStringLiteral("PAUSE")); }, 60000));
        const qsizetype after = reads();
        ASSERT_TRUE(waitFor([&] { return reads() > after; }, 30000));
        const bool got = device.lines().contains(QStringLiteral("W 16 4 %1").arg(x));
        const QString line = lines.value(0);
        if (got)
            EXPECT_TRUE(line.contains(QStringLiteral("QuietWord Запись — результат неизвестен: устройство \"Quiet\", "
                                                     "регистр 5: нет ответа")))
                << line.toStdString();
        else
            EXPECT_TRUE(line.contains(QStringLiteral("QuietWord Запись — не отправлена: устройство \"Quiet\", регистр 5: "
                                                     "устройство не отвечает; срок записи истёк до её отправки")))
                << line.toStdString();
        ASSERT_TRUE(waitFor([&] { return hub->unfinishedWriteCount() == 0; }, 60000));
    }
    main->N20Click();
    resetModbusMasterGlobals();
}

// A master's writes through the slave to a device that falls silent three
// times in one run, beside a device that keeps answering: in each silence
// two writes, 2.5 s and 5 s into it, then the device answers reads again
// for a while. The master is told at once that each was done, so each one
// the device did not take is journalled, in every silence: the first
// silence's failures end when the device answers again, and none of them
// keeps a later silence's writes from the journal. The device's own log
// decides the words: a write it got is "результат неизвестен", one it never
// got "не отправлена".
TEST(KorvexSlave, EveryWriteOfAMasterInEverySilenceOfItsDeviceIsJournalled)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    PeerProcess ok, lat;
    const int okPort = startDevice(ok, {});
    ASSERT_GT(okPort, 0) << ok.errors().toStdString();
    const int latPort = startDevice(lat, {QStringLiteral("--log"), QStringLiteral("reads")});
    ASSERT_GT(latPort, 0) << lat.errors().toStdString();
    ASSERT_TRUE(setDeviceValues(ok));
    ASSERT_TRUE(setDeviceValues(lat));
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    QString error;
    ASSERT_TRUE(AddModbusDevice(tcpDevice("OK", okPort), TNomerTelefona{}, &error)) << error.toStdString();
    ASSERT_TRUE(AddModbusDevice(tcpDevice("LAT", latPort), TNomerTelefona{}, &error)) << error.toStdString();
    // Three tries of a read: a write made while one waits may expire first.
    RepeatCount = 2;
    for (const char* device : {"OK", "LAT"}) {
        Tx2 v;
        v.Perem = QStringLiteral("W_") + QString::fromLatin1(device);
        v.slot = VarType::ModbusDevice;
        v.AppName = QString::fromLatin1(device);
        v.TopicName = QStringLiteral("W_400005");
        ASSERT_GT(rt.vars().add(v), 0);
    }
    const int slavePort = freeLocalPort();
    rt.SlaveSettings.ModbusTcpPort = slavePort;
    rt.SlaveSettings.MbSlaveAddress = 1;
    rt.SlaveSettings.Registers = {{QStringLiteral("W_OK"), 400, 0, 0}, {QStringLiteral("W_LAT"), 404, 0, 0}};
    rt.pipeline().UseMbTcpSlave = true;
    auto* channels = main->findChild<kvx::modbusslave::ModbusSlaveChannels*>();
    ASSERT_NE(channels, nullptr);
    channels->listenAddress = QHostAddress::LocalHost;
    JournalLines written(rt);
    main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    ModbusMasterHub* hub = ModbusMasterHub::instance();
    ASSERT_NE(hub, nullptr);
    // Which writes the program saw taken (the device answered in time).
    QList<int> taken;
    QObject::connect(hub, &ModbusMasterHub::writeDone, main.get(), [&](const kvx::modbusmaster::ModbusWriteOutcome& o) {
        if (o.ok())
            taken << int(o.value);
    });
    auto value = [&](const char* name) {
        return rt.vars().at(rt.vars().indexOf(QString::fromLatin1(name))).ValueStr;
    };
    ASSERT_TRUE(waitFor([&] { return value("W_LAT") == QLatin1String("7") && value("W_OK") == QLatin1String("7"); },
                        30000));
    auto reads = [&] { return lat.lines().filter(QStringLiteral("R ")).size(); };
    auto paused = [&] { return lat.lines().count(QStringLiteral("PAUSE")); };
    auto resumed = [&] { return lat.lines().count(QStringLiteral("RESUME")); };
    IMonoClock& clock = SteadyClock();

    int next = 110;
    int notSentInLaterSilences = 0;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("silence " + std::to_string(round));
        written.lines.clear();
        const qsizetype before = reads();
        ASSERT_TRUE(waitFor([&] { return reads() > before; }, 30000));
        const qsizetype pausedBefore = paused();
        ASSERT_TRUE(lat.write("P 18000\n"));
        ASSERT_TRUE(waitFor([&] { return paused() > pausedBefore; }, 5000));
        const qint64 start = clock.nowMs();
        QList<int> sent;
        for (const qint64 at : {2500, 5000}) {
            waitFor([&] { return clock.nowMs() - start >= at; }, 20000); // nothing to wait for but the time
            const int x = next++;
            EXPECT_EQ(joined(master(slavePort, {QStringLiteral("6:404:%1").arg(x)})), "ok") << x;
            sent << x;
        }
        // The device answers reads again, for 8 s.
        ASSERT_TRUE(waitFor([&] { return resumed() == paused(); }, 60000));
        const qsizetype after = reads();
        ASSERT_TRUE(waitFor([&] { return reads() > after; }, 30000));
        const qint64 answering = clock.nowMs();
        waitFor([&] { return clock.nowMs() - answering >= 8000; }, 20000); // nothing to wait for but the time
        ASSERT_TRUE(waitFor([&] { return hub->unfinishedWriteCount() == 0; }, 60000));
        // What the device's own log says of each write, and what is to be
        // journalled: one it never got "не отправлена", one it got and whose
        // answer did not come in time "результат неизвестен"; one taken
        // nothing.
        int unknown = 0, notSent = 0;
        QStringList seen;
        for (const int x : sent) {
            const bool got = !lat.lines().filter(QRegularExpression(QStringLiteral("^W \\d+ 4 %1$").arg(x))).isEmpty();
            const bool wasTaken = taken.contains(x);
            EXPECT_TRUE(got || !wasTaken) << x << " taken, never received";
            unknown += got && !wasTaken;
            notSent += !got;
            seen << QStringLiteral("%1 %2").arg(x).arg(!got ? "never received" : wasTaken ? "taken" : "received");
        }
        if (round > 1)
            notSentInLaterSilences += notSent;
        std::printf("silence %d: %s\n", round, qPrintable(seen.join(QStringLiteral(", "))));
        waitFor([&] { return written.lines.filter(QStringLiteral("W_LAT")).size() >= unknown + notSent; }, 30000);
        const QStringList lines = written.lines.filter(QStringLiteral("W_LAT"));
        EXPECT_EQ(lines.size(), unknown + notSent) << joined(lines);
        EXPECT_EQ(lines.filter(QStringLiteral("W_LAT Запись — результат неизвестен: устройство \"LAT\", регистр 5: "
                                              "нет ответа"))
                      .size(),
                  unknown)
            << joined(lines);
        EXPECT_EQ(lines.filter(QStringLiteral("W_LAT Запись — не отправлена: устройство \"LAT\", регистр 5:")).size(),
                  notSent)
            << joined(lines);
        EXPECT_TRUE(written.lines.filter(QStringLiteral("W_OK")).isEmpty()) << joined(written.lines);
    }
    // The silences were of the kind the journal used to lose.
    EXPECT_GT(notSentInLaterSilences, 0) << "no write of a later silence stayed unsent";
    main->N20Click();
    resetModbusMasterGlobals();
}

#endif
