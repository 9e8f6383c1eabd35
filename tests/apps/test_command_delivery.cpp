// Commands as the program sends them: a switch picture, a set-point, a script
// and an IEC 104 execute, each against a Modbus window register that is not
// bound, a device that no thread polls, one with no server, one that answers
// with exception 4, one slower than its time-out, one that drops the
// connection after taking the write, one that answers garbage, one whose
// registers and coil answer writes with exception codes 1, 4, 5 and 11, an old-path
// line whose port cannot be opened, an OPC item of no server, a device that
// falls silent, polling switched off and a good register of a libmodbus
// device. What the journal,
// the operator and the control centre get is what the device did: a value
// line only for a write the device took, "не выполнена" only for one it
// certainly did not carry out, "результат неизвестен" with what is known
// for one it may have carried out (its answer never came, came garbled, or
// said so); and each device's own log of writes agrees. The operator's
// message names what the journal names, an unknown outcome as a warning,
// and a reason after a colon begins in lower case, whoever gave it.
// Writes by name to a drawn element go through its value operation; a
// drawn switch on an old-path coil (of the line whose port cannot be
// opened, of an RTU slave on a pseudo-terminal) takes its state only once
// the device took the write, and a failure names it. Background writes
// (scripts) that keep failing are journalled once; a polled value read
// before a write went out never overwrites it. A Modbus master's writes
// through the slave (functions 6 and 16) reach the device the same way, and
// while a device is silent the slave serves none of its values (exception
// 11) and its link flag says so. A device
// that falls silent and answers again hides no switching made meanwhile and
// clears no alarm whose input stayed as it was.
#include "IecStationWiring.h"
#include "JournalLines.h"
#include "KorvexWiring.h"
#include "MasterPeer.h"
#include "ModbusTestTables.h"

#include "Alarms.h"
#include "ChangePipeline.h"
#include "ComponentFactory.h"
#include "Dialogs.h"
#include "FreePort.h"
#include "HistoryArchive.h"
#include "iec104/MessBuff.h"
#include "ModbusMasterHub.h"
#include "ModbusSlaveChannels.h"
#include "MonotonicClock.h"
#include "PeerProcess.h"
#include "SchemeControls.h"
#include "ScriptEngine.h"
#include "TForm1.h"
#include "TOPCForm.h"
#include "TStaticTextVs.h"
#include "TimageVS.h"
#include "iec104/station/IecStation.h"

#include <QApplication>
#include <QHostAddress>
#include <QMouseEvent>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QStatusBar>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <arpa/inet.h>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <poll.h>
#include <thread>
#include <atomic>
#include <csignal>

#ifdef KORVEX_MODBUS_TEST_SERVER

namespace {

elements::ComponentFactory& factoryOf(TMain& main)
{
    auto* w = qobject_cast<TForm1*>(main.firstSchemeWindow());
    auto* sc = dynamic_cast<elements::SchemeControls*>(w->placedControls());
    return sc->factory();
}

// A Modbus TCP device with two holding registers "AI", or with one coil "DO".
TModBus_dev tcpDevice(const char* name, int port, bool coil = false)
{
    TModBus_dev d = coil ? makeDevice(name, QString(), {grp("DO", 0, 1, 1)})
                         : makeDevice(name, QString(), {grp("AI", 4, 1, 2)});
    d.protocol = 1;
    d.ipAddress = QStringLiteral("127.0.0.1");
    d.tcpPort = port;
    d.address = 1;
    return d;
}

void addVariable(Runtime& rt, const QString& name, quint8 slot, const QString& device = QString(),
                 const QString& address = QString(), bool journalled = false)
{
    Tx2 v;
    v.Perem = name;
    v.slot = slot;
    v.AppName = device;
    v.TopicName = address;
    v.ValueStr = QStringLiteral("0");
    v.ArchGhurnal = journalled;
    ASSERT_GT(rt.vars().add(v), 0);
}

// A libmodbus server on a free port of 127.0.0.1.
int startServer(PeerProcess& server, const QStringList& options)
{
    if (!server.start(QStringLiteral(KORVEX_MODBUS_TEST_SERVER),
                      QStringList{QStringLiteral("--image"), QStringLiteral("blank")} + options
                          + QStringList{QStringLiteral("tcp"), QStringLiteral("0")}))
        return 0;
    QString portLine;
    if (!server.waitLine(QStringLiteral("PORT "), 5000, &portLine))
        return 0;
    return portLine.mid(5).toInt();
}

int statusOf(TMain& main, ModbusMasterHub& hub, const char* variable)
{
    Runtime& rt = main.runtime();
    return hub.indent(rt.vars().at(rt.vars().indexOf(QString::fromLatin1(variable))).RegisterNo).status;
}

// A Modbus TCP master that is not ours (pymodbus) sends one request to the
// slave at `port`, unit 1: function 6 or 16 writes `value` to holding
// register `address`, 3 reads `value` registers from it, 1 reads `value`
// coils. Gives what it printed: "ok", "regs <values>", "bits <values>",
// "exception <code>" or "ERROR ...". The slave answers on this thread: the
// events go on while the master waits.
std::string slaveMaster(int port, int function, int address, int value)
{
    static const char* const script = R"(
import sys
from pymodbus.client import ModbusTcpClient
port, fn, a, v = (int(x) for x in sys.argv[1:5])
c = ModbusTcpClient("127.0.0.1", port=port, timeout=5, retries=0)
if not c.connect():
    print("ERROR connect", flush=True)
    sys.exit(1)
r = {6: lambda: c.write_register(a, v, slave=1),
     16: lambda: c.write_registers(a, [v], slave=1),
     3: lambda: c.read_holding_registers(a, v, slave=1),
     1: lambda: c.read_coils(a, v, slave=1),
     5: lambda: c.write_coil(a, bool(v), slave=1)}[fn]()
if r.isError():
    print("exception", getattr(r, "exception_code", r), flush=True)
elif fn == 3:
    print("regs", *r.registers, flush=True)
elif fn == 1:
    print("bits", *(int(b) for b in r.bits[:v]), flush=True)
else:
    print("ok", flush=True)
c.close()
)";
    PeerProcess master;
    if (!master.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"), QString::fromLatin1(script), QString::number(port),
                       QString::number(function), QString::number(address), QString::number(value)}))
        return "ERROR start";
    if (!waitFor([&] { return !master.running(); }, 30000))
        return "ERROR timeout";
    const QStringList lines = master.lines();
    return (lines.isEmpty() ? QStringLiteral("ERROR ") + master.errors() : lines.last()).toStdString();
}

} // namespace

TEST(KorvexCommands, EveryCommandReachesItsDeviceOrSaysWhy)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    CreateMessBuff(1000);
    // The devices, each a libmodbus server that logs what it received:
    // one that answers; one that answers every write with exception 4; one
    // that answers every write after 4.5 s, one and a half times the 3 s a
    // Modbus TCP device is given; one that takes a write and drops the
    // connection without a reply; one that answers every write with bytes
    // that are no frame.
    PeerProcess server, refuser, slow, dropper, garbler;
    const int port = startServer(server, {});
    ASSERT_GT(port, 0) << server.errors().toStdString();
    const int refuserPort = startServer(refuser, {QStringLiteral("--write-exception")});
    ASSERT_GT(refuserPort, 0) << refuser.errors().toStdString();
    const int slowPort = startServer(slow, {QStringLiteral("--write-delay"), QStringLiteral("4500")});
    ASSERT_GT(slowPort, 0) << slow.errors().toStdString();
    const int dropperPort = startServer(dropper, {QStringLiteral("--write-reply"), QStringLiteral("drop"),
                                                  QStringLiteral("--log"), QStringLiteral("reads")});
    ASSERT_GT(dropperPort, 0) << dropper.errors().toStdString();
    const int garblerPort = startServer(garbler, {QStringLiteral("--write-reply"), QStringLiteral("garbage"),
                                                  QStringLiteral("--log"), QStringLiteral("reads")});
    ASSERT_GT(garblerPort, 0) << garbler.errors().toStdString();
    const int downPort = freeLocalPort();
    // ---- exception codes ----
    // One whose holding registers 1 to 4 answer writes with exception
    // codes 1, 4, 5, 11 and 6, and whose coil 1 with code 1.
    PeerProcess excepter;
    const int excepterPort = startServer(excepter, {QStringLiteral("--write-exception-at"), QStringLiteral("0:1"),
                                                    QStringLiteral("--write-exception-at"), QStringLiteral("1:4"),
                                                    QStringLiteral("--write-exception-at"), QStringLiteral("2:5"),
                                                    QStringLiteral("--write-exception-at"), QStringLiteral("3:11"),
                                                    QStringLiteral("--write-exception-at"), QStringLiteral("4:6")});
    ASSERT_GT(excepterPort, 0) << excepter.errors().toStdString();
    // ---- end of exception codes ----
    // One that answers until it is stopped (SIGSTOP) for its row.
    PeerProcess mute;
    const int mutePort = startServer(mute, {});
    ASSERT_GT(mutePort, 0) << mute.errors().toStdString();
    // --- Drawn switches on old-path lines: an RTU slave on a pseudo-terminal
    // that takes every write and logs it.
    QTemporaryDir ptyDir;
    ASSERT_TRUE(ptyDir.isValid());
    SocatPair pty;
    ASSERT_TRUE(pty.start(ptyDir.path()));
    PeerProcess rtuSlave;
    ASSERT_TRUE(rtuSlave.start(QStringLiteral(KORVEX_MODBUS_TEST_SERVER),
                               {QStringLiteral("--image"), QStringLiteral("blank"), QStringLiteral("rtu"), pty.b,
                                QStringLiteral("9600"), QStringLiteral("1")}));
    ASSERT_TRUE(rtuSlave.waitLine(QStringLiteral("READY"), 5000)) << rtuSlave.errors().toStdString();
    // The line's port is "COM111", found where the program looks for it.
    qputenv("KORVEX_COM111", pty.a.toLocal8Bit());
    const std::shared_ptr<void> portMapped(nullptr, [](void*) { qunsetenv("KORVEX_COM111"); });
    // ---

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    // "PLC", twelve more devices on its server, "Down", "Refuser", "Slow",
    // "Dropper", "Garbler", "Excepter" and "Mute" take the twenty polling
    // threads; "Far" is left without one. A read that finds no answer is
    // tried twice more, as the project says (3 × 3 s).
    QString error;
    ASSERT_TRUE(AddModbusDevice(tcpDevice("PLC", port), TNomerTelefona{}, &error)) << error.toStdString();
    RepeatCount = 2;
    for (int i = 1; i <= 12; ++i) {
        const QByteArray name = "F" + QByteArray::number(i);
        ASSERT_TRUE(AddModbusDevice(tcpDevice(name.constData(), port), TNomerTelefona{}, &error));
    }
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Down", downPort), TNomerTelefona{}, &error));
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Refuser", refuserPort), TNomerTelefona{}, &error));
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Slow", slowPort), TNomerTelefona{}, &error));
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Dropper", dropperPort), TNomerTelefona{}, &error));
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Garbler", garblerPort), TNomerTelefona{}, &error));
    {
        TModBus_dev d = makeDevice("Excepter", QString(), {grp("AI", 4, 1, 5), grp("DO", 0, 1, 1)});
        d.protocol = 1;
        d.ipAddress = QStringLiteral("127.0.0.1");
        d.tcpPort = excepterPort;
        d.address = 1;
        ASSERT_TRUE(AddModbusDevice(d, TNomerTelefona{}, &error)) << error.toStdString();
    }
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Mute", mutePort), TNomerTelefona{}, &error));
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Far", port), TNomerTelefona{}, &error));

    // Every commanded variable is journalled: a value it takes is a line.
    const bool journalled = true;
    addVariable(rt, QStringLiteral("Good"), VarType::ModbusDevice, QStringLiteral("PLC"), QStringLiteral("AI_400001"),
                journalled);
    addVariable(rt, QStringLiteral("Unbound"), VarType::ModbusDevice, QStringLiteral("PLC"),
                QStringLiteral("AI_400099"), journalled);
    addVariable(rt, QStringLiteral("Unpolled"), VarType::ModbusDevice, QStringLiteral("Far"),
                QStringLiteral("AI_400001"), journalled);
    addVariable(rt, QStringLiteral("Lost"), VarType::ModbusDevice, QStringLiteral("Down"), QStringLiteral("AI_400001"),
                journalled);
    addVariable(rt, QStringLiteral("Refused"), VarType::ModbusDevice, QStringLiteral("Refuser"),
                QStringLiteral("AI_400001"), journalled);
    addVariable(rt, QStringLiteral("Late"), VarType::ModbusDevice, QStringLiteral("Slow"), QStringLiteral("AI_400001"),
                journalled);
    addVariable(rt, QStringLiteral("Dropped"), VarType::ModbusDevice, QStringLiteral("Dropper"),
                QStringLiteral("AI_400001"), journalled);
    addVariable(rt, QStringLiteral("Garbled"), VarType::ModbusDevice, QStringLiteral("Garbler"),
                QStringLiteral("AI_400001"), journalled);
    addVariable(rt, QStringLiteral("Muted"), VarType::ModbusDevice, QStringLiteral("Mute"), QStringLiteral("AI_400001"),
                journalled);
    // ---- exception codes ----
    for (const char* r : {"1", "2", "3", "4", "5"})
        addVariable(rt, QStringLiteral("Exc") + QString::fromLatin1(r), VarType::ModbusDevice, QStringLiteral("Excepter"),
                    QStringLiteral("AI_40000") + QString::fromLatin1(r), journalled);
    // A breaker's coil, known to the operator and the journal by its names.
    addVariable(rt, QStringLiteral("ExcCoil"), VarType::ModbusDevice, QStringLiteral("Excepter"),
                QStringLiteral("DO_00001"), journalled);
    rt.vars().at(rt.vars().indexOf(QStringLiteral("ExcCoil"))).Obj_Rus_Name = QStringLiteral("Выключатель");
    rt.vars().at(rt.vars().indexOf(QStringLiteral("ExcCoil"))).Rus_name = QStringLiteral("Q7");
    // ---- end of exception codes ----
    // An old-path line on a port that cannot be opened, and an OPC item of
    // no server.
    TModBusPr& line = rt.OldPathLines[1];
    line.DeviceName = QStringLiteral("Line1");
    line.Port = QStringLiteral("/dev/korvex-no-such-port");
    line.SlaveAddress = 1;
    line.RegisterStart = 1, line.RegisterCount = 1, line.PollRegisters = true;
    rt.ThreadLines[1] = line;
    rt.OldPathLineCount = 1;
    addVariable(rt, QStringLiteral("OldReg"), VarType::OldPathModbus, QStringLiteral("Line1"), QStringLiteral("4"),
                journalled);
    rt.vars().at(rt.vars().indexOf(QStringLiteral("OldReg"))).ItemName = QStringLiteral("1");
    // --- A second old-path line, whose coils are polled, on the RTU slave.
    TModBusPr& rtuLine = rt.OldPathLines[2];
    rtuLine.DeviceName = QStringLiteral("Line2");
    rtuLine.Port = QStringLiteral("COM111:");
    rtuLine.Baud = 9600;
    rtuLine.Parity = QStringLiteral("E");
    rtuLine.DataBits = 8;
    rtuLine.StopBits = 1;
    rtuLine.SlaveAddress = 1;
    rtuLine.CoilStart = 1, rtuLine.CoilCount = 8, rtuLine.PollCoils = true;
    rt.ThreadLines[2] = rtuLine;
    rt.OldPathLineCount = 2;
    // ---
    addVariable(rt, QStringLiteral("OpcItem"), VarType::Opc, QStringLiteral("Nowhere.Server"),
                QStringLiteral("Item1"), journalled);
    addVariable(rt, QStringLiteral("Seen"), VarType::Constant);

    // A Modbus master writes through the slave: the second register of
    // "PLC" and of "Refuser" at 100 and 101, and the link variable of
    // "PLC" at coil 100.
    addVariable(rt, QStringLiteral("SlaveTaken"), VarType::ModbusDevice, QStringLiteral("PLC"),
                QStringLiteral("AI_400002"), journalled);
    addVariable(rt, QStringLiteral("SlaveRefused"), VarType::ModbusDevice, QStringLiteral("Refuser"),
                QStringLiteral("AI_400002"), journalled);
    addVariable(rt, QStringLiteral("SlaveLink"), VarType::ModbusDevice, QStringLiteral("PLC"),
                QStringLiteral("Alarm"));
    const int slavePort = freeLocalPort();
    ASSERT_GT(slavePort, 0);
    rt.SlaveSettings.ModbusTcpPort = slavePort;
    rt.SlaveSettings.Registers = {{QStringLiteral("SlaveTaken"), 100, 0, 0}, {QStringLiteral("SlaveRefused"), 101, 0, 0}};
    rt.SlaveSettings.Coils = {{QStringLiteral("SlaveLink"), 100, 0, 0}};
    rt.pipeline().UseMbTcpSlave = true;
    auto* slaveChannels = main->findChild<kvx::modbusslave::ModbusSlaveChannels*>();
    ASSERT_NE(slaveChannels, nullptr);
    slaveChannels->listenAddress = QHostAddress::LocalHost;

    // The control centre's single commands: command address 5010 + n.
    rt.pipeline().UseIec104 = true;
    rt.SlaveSettings.MbSlaveAddress = 1;
    rt.SlaveSettings.Inputs = {{QStringLiteral("Good"), 10, 5010, 0},    {QStringLiteral("Unbound"), 11, 5011, 0},
                               {QStringLiteral("Unpolled"), 12, 5012, 0}, {QStringLiteral("Lost"), 13, 5013, 0},
                               {QStringLiteral("Refused"), 14, 5014, 0},  {QStringLiteral("Late"), 15, 5015, 0},
                               {QStringLiteral("Dropped"), 16, 5016, 0},  {QStringLiteral("Garbled"), 17, 5017, 0},
                               {QStringLiteral("OldReg"), 18, 5018, 0},   {QStringLiteral("OpcItem"), 19, 5019, 0},
                               // ---- exception codes ----
                               {QStringLiteral("Exc1"), 20, 5020, 0},     {QStringLiteral("Exc2"), 21, 5021, 0},
                               {QStringLiteral("Exc3"), 22, 5022, 0},     {QStringLiteral("Exc4"), 23, 5023, 0},
                               {QStringLiteral("ExcCoil"), 24, 5024, 0},  {QStringLiteral("Exc5"), 27, 5027, 0},
                               // --- drawn switches, commanded by their names
                               {QStringLiteral("QOld"), 25, 5025, 0},     {QStringLiteral("QRtu"), 26, 5026, 0},
                               {QStringLiteral("Muted"), 28, 5028, 0}};
    korvex::IecStationParts iec = korvex::iecStationOf(main.get());
    ASSERT_TRUE(iec.station);
    iec.station->ListenOnLoopbackOnly = true;
    iec.station->ListenOnAnyFreePort = true;

    // The scheme: a switch picture, a set-point text and a drawn switch
    // whose action script notes every state it takes.
    auto* pic = qobject_cast<TimageVS*>(factoryOf(*main).CreateSchemeComponent(130, 50, 50));
    auto* setPoint = qobject_cast<TStaticTextVs*>(factoryOf(*main).CreateSchemeComponent(129, 150, 50));
    ASSERT_TRUE(pic && setPoint);
    pic->setProperty("Switch", true);
    pic->setProperty("OnOff", 0);
    setPoint->setProperty("Ustavka", true);
    auto* window = qobject_cast<TForm1*>(main->firstSchemeWindow());
    scheme::SchemeModel& model = window->model();
    const int drawn = model.allocateElementSlot();
    model.setElementGeometry(drawn, 300, 300, 1, scheme::Kind::Picture);
    model.element(drawn).role = 2;
    model.element(drawn).name = QStringLiteral("Q5");
    // An on-change script is a comma text: the statement stands in quotes.
    model.element(drawn).script
        = QStringLiteral("\"Записать_значение_в_переменную(\"\"1\"\",\"\"Seen\"\",\"\"Value+10\"\")\"");
    // --- Drawn switches on old-path coils: coil 1 of the line whose port
    // cannot be opened, coil 1 of the RTU slave's line.
    auto addOldPathSwitch = [&](const char* name, const char* lineName, int x) {
        const int e = model.allocateElementSlot();
        model.setElementGeometry(e, x, 300, 1, scheme::Kind::Picture);
        scheme::ret& el = model.element(e);
        el.role = 2;
        el.sourceKind = 11;
        el.name = QString::fromLatin1(name);
        el.source1 = QString::fromLatin1(lineName);
        el.source2 = QStringLiteral("0");
        el.source3 = QStringLiteral("1");
        return e;
    };
    const int drawnOld = addOldPathSwitch("QOld", "Line1", 400);
    const int drawnRtu = addOldPathSwitch("QRtu", "Line2", 500);
    // ---
    auto* host = factoryOf(*main).host();

    JournalLines written(rt);
    QStringList& journal = written.lines;

    main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    ModbusMasterHub* hub = ModbusMasterHub::instance();
    ASSERT_EQ(hub->threadCount(), 20);
    for (const char* polled : {"Good", "Refused", "Late", "Dropped", "Garbled", "Exc1", "ExcCoil", "Muted"})
        ASSERT_TRUE(waitFor([&] { return statusOf(*main, *hub, polled) == 0; }, 20000)) << polled << " polled";
    // Every read of the silent device's register that came to an end,
    // answered or not.
    int muteReads = 0;
    QObject::connect(hub, &ModbusMasterHub::boundVariableValue, main.get(),
                     [&](int, const QString& name, const QString&) {
                         if (name == QLatin1String("Muted"))
                             ++muteReads;
                     });
    // What the Modbus window's list and the operator's messages get.
    QStringList spoken;
    QObject::connect(hub, &ModbusMasterHub::pollingMessage, main.get(), [&](const QString& text) { spoken << text; });
    const auto previousMessage = rt.OperatorMessage;
    rt.OperatorMessage = [&](const QString& text) {
        spoken << text;
        if (previousMessage)
            previousMessage(text);
    };

    MasterPeer centre;
    centre.autoAck = true;
    ASSERT_TRUE(centre.connect(iec.station->listeningPort()));
    centre.startDt();

    enum Source { Switch, SetPoint, Script, Iec };
    enum Expect { Taken, NotDone, Unknown };
    struct Case {
        const char* condition;
        const char* target;
        int ioa;           // command address, 0: no IEC 104 signal
        Expect expect;
        const char* why;   // part of what the journal and the operator get
        PeerProcess* device; // its own log of the writes it received
    };
    const Case cases[] = {
        {"register not bound", "Unbound", 5011, NotDone, "не привязана к регистру", nullptr},
        {"device not polled", "Unpolled", 5012, NotDone, "не опрашивается", nullptr},
        {"no server", "Lost", 5013, NotDone, ": нет соединения", nullptr},
        // Code 4: the device failed while carrying it out; it may have done part.
        {"exception reply", "Refused", 5014, Unknown, "устройство ответило кодом 4: сбой устройства при выполнении",
         &refuser},
        {"answers later than its time-out", "Late", 5015, Taken, "", &slow},
        {"drops the connection after taking the write", "Dropped", 5016, Unknown,
         "результат неизвестен: устройство \"Dropper\", регистр 1: нет ответа", &dropper},
        {"answers garbage", "Garbled", 5017, Unknown, "результат неизвестен: устройство \"Garbler\", регистр 1: ответ искажён",
         &garbler},
        {"old-path line on a port that cannot be opened", "OldReg", 5018, NotDone,
         "korvex-no-such-port: такого порта нет", nullptr},
        {"OPC item of no server", "OpcItem", 5019, NotDone, "OPC", nullptr},
        // ---- exception codes: certainly not done (1, 6), or may have been (4, 5, 11) ----
        {"exception 1", "Exc1", 5020, NotDone, "регистр 1: устройство ответило кодом 1: функция не поддерживается",
         &excepter},
        {"exception 4", "Exc2", 5021, Unknown,
         "результат неизвестен: устройство \"Excepter\", регистр 2: устройство ответило кодом 4: сбой устройства при выполнении",
         &excepter},
        {"exception 5", "Exc3", 5022, Unknown,
         "результат неизвестен: устройство \"Excepter\", регистр 3: устройство ответило кодом 5: команда принята и выполняется",
         &excepter},
        {"exception 11", "Exc4", 5023, Unknown,
         "результат неизвестен: устройство \"Excepter\", регистр 4: устройство ответило кодом 11: шлюз: устройство не ответило",
         &excepter},
        // Code 6: the device was busy and did not take the request.
        {"exception 6", "Exc5", 5027, NotDone, "регистр 5: устройство ответило кодом 6: устройство занято", &excepter},
        {"exception 1 on a coil", "ExcCoil", 5024, NotDone,
         "устройство \"Excepter\", катушка 1: устройство ответило кодом 1: функция не поддерживается", &excepter},
        // ---- end of exception codes ----
        {"good register", "Good", 5010, Taken, "", &server},
        {"drawn element", "Q5", 0, Taken, "", nullptr},
        // --- Drawn switches on old-path coils: a write by name reaches the
        // device and the element's state follows what the device did.
        {"drawn switch on an old-path port that cannot be opened", "QOld", 5025, NotDone,
         "korvex-no-such-port: такого порта нет", nullptr},
        {"drawn switch on an old-path RTU slave", "QRtu", 5026, Taken, "", &rtuSlave},
        // ---
        // Stopped: its reads go unanswered, and a command given as one of
        // them begins waits behind its three tries past its own deadline.
        {"silent device", "Muted", 5028, NotDone, "устройство не отвечает; срок записи истёк до её отправки", &mute},
        {"polling off", "Good", 5010, NotDone, "опрос не запущен", &server},
    };
    // The value each source writes: the switch picture "True", then the
    // set-point's answer, the script's expression, the IEC 104 "off".
    const char* const written_[] = {"True", "5", "7", "0"};
    const char* const writtenToDrawn[] = {"True", "0", "-1", "0"};
    const int drawnStates[] = {1, 0, 1};
    // How long the tests wait for an outcome: a hang is what this guards.
    constexpr qint64 outcomeBoundMs = 60000;
    // A Modbus TCP device is given 3 s for an answer and a write is tried
    // twice: the outcome is due 6 s after the command. A write that waited
    // for a try of the device's before its own comes a whole time-out later
    // or more; what lies below that is the hand-over to the scan, however
    // slow the machine.
    constexpr qint64 outcomeDueMs = 2 * 3000 + 3000;

    // A reason after a colon begins in lower case, whoever gave it; a name
    // (the target's, the operator's name of it) stays as it is written. The
    // text around the first capital after a colon, empty when none.
    auto capitalAfterColon = [](QString text, const QStringList& names) {
        for (const QString& name : names)
            if (!name.isEmpty())
                text.replace(name, QStringLiteral("<name>"));
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(": [А-ЯЁ][а-яё]")).match(text);
        return m.hasMatch() ? text.mid(qMax<qsizetype>(0, m.capturedStart() - 30), 60) : QString();
    };

    auto isValueLine = [](const QString& line, const QString& target) {
        // The line of a value the variable took: its name, and none of the
        // words of a command's or a failure's line.
        if (!line.contains(target))
            return false;
        for (const char* word : {"Команда", "Уставка", "Запись", "не выполнен", "не записан", "не отправлен",
                                 "результат неизвестен"})
            if (line.contains(QString::fromUtf8(word)))
                return false;
        return true;
    };

    for (const Case& c : cases) {
        const QString target = QString::fromLatin1(c.target);
        if (QByteArray(c.condition) == "polling off") {
            auto* modbusWindow = main->findChild<TOPCForm*>();
            ASSERT_NE(modbusWindow, nullptr);
            modbusWindow->Button1->click();
            ASSERT_FALSE(hub->pollingSwitch());
        }
        // --- a drawn switch on an old-path coil: its element, else 0
        const int oldPathDrawn = target == QLatin1String("QOld") ? drawnOld
            : target == QLatin1String("QRtu")                    ? drawnRtu
                                                                 : 0;
        // ---
        const bool isDrawn = target == QLatin1String("Q5") || oldPathDrawn;
        if (c.device == &mute) {
            // The device falls silent: once a read found no answer its
            // values are "??" and its link is lost.
            ASSERT_TRUE(mute.signal(SIGSTOP));
            // (The control centre meanwhile acknowledges what it gets, as
            // it does while it waits: the station keeps the connection.)
            ASSERT_TRUE(waitFor([&] {
                centre.frames();
                return rt.vars().at(rt.vars().indexOf(target)).ValueStr == ValueText::Bad;
            }, outcomeBoundMs));
        }
        for (Source s : {Switch, SetPoint, Script, Iec}) {
            if (s == Iec && c.ioa == 0)
                continue;
            SCOPED_TRACE(std::string(c.condition) + ", source " + std::to_string(int(s)));
            journal.clear();
            dialogs.fake.asked.clear();
            main->statusBar()->clearMessage();
            centre.clear();
            if (c.device == &dropper || c.device == &garbler) {
                // The device's connection, dropped by the last command, is
                // back: it has answered reads since.
                const qsizetype reads = c.device->lines().filter(QStringLiteral("R ")).size();
                ASSERT_TRUE(waitFor([&] { return c.device->lines().filter(QStringLiteral("R ")).size() >= reads + 2; },
                                    30000));
            }
            const qsizetype receivedBefore = c.device ? c.device->lines().filter(QStringLiteral("W ")).size() : 0;
            const int index = rt.vars().indexOf(target);
            const QString before = index ? rt.vars().at(index).ValueStr : QString();
            const QString value = QString::fromLatin1(isDrawn ? writtenToDrawn[s] : written_[s]);
            if (c.device == &mute) {
                // The command is given as a read of the silent device
                // begins: it is due 6 s later, the read's three tries end
                // 9 s after they began.
                const int reads = muteReads;
                ASSERT_TRUE(waitFor([&] {
                    centre.frames();
                    return muteReads > reads;
                }, outcomeBoundMs));
                const qint64 until = SteadyClock().nowMs() + 500;
                waitFor([&] { return SteadyClock().nowMs() >= until; }, 5000);
            }
            const qint64 start = SteadyClock().nowMs();
            // --- the state a drawn switch on an old-path coil was in, and the
            // one the command asks for
            const int stateBefore = oldPathDrawn ? model.element(oldPathDrawn).state : 0;
            const int stateAsked = s == Switch || s == Script ? 1 : 0;
            const bool drawnUnknown = oldPathDrawn && model.element(oldPathDrawn).badQuality;
            // ---
            switch (s) {
            case Switch:
                pic->setProperty("NamePeremTU", target);
                host->componentClick(pic);
                break;
            case SetPoint:
                setPoint->setProperty("NamePerem", target);
                dialogs.fake.inputAnswers = {value};
                host->componentMouseDown(setPoint, Qt::LeftButton, QPoint());
                break;
            case Script:
                main->scripts().RunScriptStatement(
                    QStringLiteral("Записать_значение_в_переменную(\"1\",\"%1\",\"%2\")").arg(target, value),
                    QString());
                break;
            case Iec:
                centre.sendCommand(45, 6, 1, c.ioa, QByteArray(1, char(0x00)));
                break;
            }
            // A control centre's command to a drawn switch drawn unknown (its
            // port never opened) is refused before anything is sent, as a
            // click on it is.
            const QString why = s == Iec && drawnUnknown
                ? QStringLiteral("состояние «%1» неизвестно, команда не отправлена").arg(target)
                : QString::fromUtf8(c.why);
            auto told = [&] {
                QString text = main->statusBar()->currentMessage();
                for (const auto& q : dialogs.fake.asked)
                    text += QLatin1Char('|') + q.text;
                return text;
            };
            auto failureLines = [&] {
                QStringList out;
                for (const char* word : {"не выполнен", "не записан", "не отправлен", "результат неизвестен"})
                    out += journal.filter(QString::fromUtf8(word));
                return out;
            };
            // --- A drawn switch takes the state once its device took the
            // write: the device has it then.
            if (oldPathDrawn && c.expect == Taken) {
                EXPECT_TRUE(waitFor([&] { return model.element(oldPathDrawn).state == stateAsked; }, outcomeBoundMs))
                    << "state " << model.element(oldPathDrawn).state;
                ASSERT_TRUE(c.device);
                EXPECT_FALSE(c.device->lines().filter(QStringLiteral("W 5 0 %1").arg(stateAsked ? 65280 : 0)).isEmpty())
                    << c.device->lines().join(QLatin1Char('|')).toStdString();
            }
            // ---
            if (c.expect == Taken) {
                // The variable takes the value in the hand-over of the
                // outcome: one value line, after the command's own.
                if (!isDrawn) {
                    EXPECT_TRUE(waitFor([&] {
                        return std::count_if(journal.cbegin(), journal.cend(),
                                             [&](const QString& l) { return isValueLine(l, target); }) >= 1;
                    }, outcomeBoundMs)) << journal.join(QLatin1Char('|')).toStdString();
                }
                EXPECT_TRUE(waitFor([&] { return hub->unfinishedWriteCount() == 0; }, outcomeBoundMs));
                // A drawn element's command, taken: one line naming it, as
                // a switch picture's command is journalled.
                if (isDrawn && (s == Switch || s == Iec)) {
                    const QString command = target + (s == Switch ? QStringLiteral(" Команда Включить")
                                                                  : QStringLiteral(" Команда Отключить"));
                    auto commandLines = [&] {
                        QStringList out;
                        for (const QString& l : journal.filter(QStringLiteral("Команда")))
                            out << l.mid(9); // after the time and its blank
                        return out;
                    };
                    EXPECT_TRUE(waitFor([&] { return !commandLines().isEmpty(); }, outcomeBoundMs));
                    EXPECT_EQ(commandLines(), QStringList{command}) << journal.join(QLatin1Char('|')).toStdString();
                }
                EXPECT_TRUE(failureLines().isEmpty()) << journal.join(QLatin1Char('|')).toStdString();
                for (const char* failure : {"не выполнен", "не записан", "не отправлен", "результат неизвестен"})
                    EXPECT_FALSE(told().contains(QString::fromUtf8(failure))) << told().toStdString();
                if (s == Switch && !isDrawn) {
                    const qsizetype command = journal.indexOf(
                        *std::find_if(journal.cbegin(), journal.cend(),
                                      [](const QString& l) { return l.contains(QStringLiteral("Команда Включить")); }));
                    EXPECT_EQ(journal.filter(QStringLiteral("Команда Включить")).size(), 1)
                        << journal.join(QLatin1Char('|')).toStdString();
                    for (qsizetype k = 0; k < journal.size(); ++k)
                        if (isValueLine(journal[k], target))
                            EXPECT_GT(k, command) << "the switching comes after the command";
                }
            } else {
                // Nothing says the device took it: a failure line that says
                // what is known, told to the operator, and the variable
                // keeps the device's value.
                EXPECT_TRUE(waitFor([&] { return !failureLines().filter(why).isEmpty() && told().contains(why); },
                                    outcomeBoundMs))
                    << journal.join(QLatin1Char('|')).toStdString() << " / " << told().toStdString();
                EXPECT_LE(SteadyClock().nowMs() - start, outcomeDueMs);
                if (c.expect == Unknown) {
                    EXPECT_TRUE(failureLines().filter(QStringLiteral("не выполнен")).isEmpty())
                        << "an answer that never came is no refusal: " << journal.join(QLatin1Char('|')).toStdString();
                }
                // A message the operator's own command gets names what its
                // journal lines name; it says the outcome after a dash; one
                // that may have been carried out is a warning that says so.
                QString named = target;
                if (index) {
                    const Tx2& v = rt.vars().at(index);
                    named = (v.Obj_Rus_Name + QLatin1Char(' ') + (v.Rus_name.isEmpty() ? v.Perem : v.Rus_name)).trimmed();
                }
                const bool operatorsOwn = (s == Switch || s == SetPoint) && !isDrawn;
                EXPECT_TRUE(told().contains(operatorsOwn ? named : target)) << told().toStdString();
                for (const QString& text : failureLines() + QStringList{told()})
                    EXPECT_EQ(capitalAfterColon(text, {named, target}), QString()) << text.toStdString();
                if (operatorsOwn) {
                    const QString what = s == Switch ? QStringLiteral("Команда Включить") : QStringLiteral("Уставка 5");
                    EXPECT_FALSE(journal.filter(what + QStringLiteral(" — ")).isEmpty())
                        << journal.join(QLatin1Char('|')).toStdString();
                    const auto box = std::find_if(dialogs.fake.asked.cbegin(), dialogs.fake.asked.cend(),
                                                  [&](const auto& q) { return q.text.contains(why); });
                    ASSERT_NE(box, dialogs.fake.asked.cend()) << told().toStdString();
                    // What a device answered (a refusal before sending has words of its own).
                    if (c.device && c.device != &server) {
                        EXPECT_TRUE(box->text.contains(what + QStringLiteral(" (") + named + QStringLiteral(") — ")))
                            << box->text.toStdString();
                    }
                    if (c.expect == Unknown) {
                        EXPECT_EQ(box->caption, QStringLiteral("Предупреждение"));
                        EXPECT_TRUE(box->text.contains(QStringLiteral("могло"))) << box->text.toStdString();
                    } else {
                        EXPECT_EQ(box->caption, QStringLiteral("Ошибка"));
                    }
                }
                for (const QString& line : journal)
                    EXPECT_FALSE(line.contains(QStringLiteral("Команда Включить")) && !line.contains(QStringLiteral("не выполнена"))
                                 && !line.contains(QStringLiteral("результат неизвестен"))
                                 && !line.contains(QStringLiteral("не отправлена")))
                        << line.toStdString();
                // A write certainly not carried out gives no value line. One
                // whose answer never came may have been carried out (these
                // devices did): what the variable holds then comes only from
                // the device's polls.
                if (c.expect == NotDone)
                    for (const QString& line : journal)
                        EXPECT_FALSE(isValueLine(line, target)) << "a value the device never took: " << line.toStdString();
                // What it holds comes from the device: a write it certainly
                // did not carry out leaves the value as it was.
                if (index && c.expect == NotDone)
                    EXPECT_EQ(rt.vars().at(index).ValueStr, before);
            }
            if (s == Iec) {
                // A positive ActCon, then ActTerm, once the device took the
                // write; a negative ActCon alone when it did not.
                std::optional<PeerAsdu> con;
                ASSERT_TRUE(waitFor([&] {
                    for (const PeerAsdu& a : centre.asdus())
                        if (a.type == 45 && a.causeCode() == 7)
                            con = a;
                    return con.has_value();
                }, outcomeBoundMs));
                const bool taken = c.expect == Taken;
                EXPECT_EQ(con->negative(), !taken) << "execution confirmation";
                QList<int> causes;
                auto collect = [&] {
                    causes.clear();
                    for (const PeerAsdu& a : centre.asdus())
                        if (a.type == 45)
                            causes << (a.causeCode() | (a.negative() ? 0x40 : 0));
                    return causes.size() >= 2;
                };
                if (taken) {
                    ASSERT_TRUE(waitFor(collect, outcomeBoundMs));
                    EXPECT_EQ(causes, (QList<int>{7, 10}));
                } else {
                    collect();
                    EXPECT_EQ(causes, (QList<int>{7 | 0x40}));
                }
            }
            if (c.device) {
                // The device's own log: a write reported taken was received;
                // one refused or failed never was; one whose answer never
                // came was sent once, not again after the connection dropped.
                const qsizetype received = c.device->lines().filter(QStringLiteral("W ")).size() - receivedBefore;
                if (c.expect == Taken)
                    EXPECT_TRUE(waitFor([&] {
                        return c.device->lines().filter(QStringLiteral("W ")).size() > receivedBefore;
                    }, 10000));
                else if (c.expect == NotDone)
                    EXPECT_EQ(received, 0) << c.device->lines().join(QLatin1Char('|')).toStdString();
                else if (QByteArray(c.target) == "Dropped")
                    EXPECT_EQ(received, 1) << c.device->lines().join(QLatin1Char('|')).toStdString();
            }
            // --- A drawn switch whose device did not take the write keeps
            // its state, now that the failure has been told.
            if (oldPathDrawn && c.expect != Taken)
                EXPECT_EQ(model.element(oldPathDrawn).state, stateBefore);
            // ---
            if (target == QLatin1String("Q5")) {
                // The element's state and its action script, as a click gives them.
                EXPECT_EQ(model.element(drawn).state, drawnStates[s]);
                EXPECT_EQ(rt.vars().at(rt.vars().indexOf(QStringLiteral("Seen"))).ValueStr,
                          QString::number(drawnStates[s] + 10));
            }
            // The slow device would still work through a later try of that
            // write (4.5 s each): let whatever it got finish before the next
            // command, so that each command meets the device as the case
            // says. It got each write once: a slow device is waited for,
            // not asked again.
            if (c.device == &slow) {
                ASSERT_TRUE(waitFor([&] { return hub->unfinishedWriteCount() == 0; }, outcomeBoundMs));
                for (qsizetype n = -1; n != slow.lines().filter(QStringLiteral("W ")).size();) {
                    n = slow.lines().filter(QStringLiteral("W ")).size();
                    const qint64 until = SteadyClock().nowMs() + 5000;
                    waitFor([&] { return SteadyClock().nowMs() >= until; }, 10000);
                }
                EXPECT_EQ(slow.lines().filter(QStringLiteral("W ")).size() - receivedBefore, 1)
                    << slow.lines().join(QLatin1Char('|')).toStdString();
            }
        }
        if (c.device == &mute) {
            // It took none of them: what it logs once it runs again.
            ASSERT_TRUE(mute.signal(SIGCONT));
            EXPECT_TRUE(waitFor([&] { return statusOf(*main, *hub, "Muted") == 0; }, outcomeBoundMs));
            EXPECT_TRUE(mute.lines().filter(QStringLiteral("W ")).isEmpty()) << mute.lines().join(QLatin1Char('|')).toStdString();
        }
    }
    EXPECT_TRUE(refuser.lines().filter(QStringLiteral("W ")).isEmpty());
    EXPECT_EQ(refuser.lines().filter(QStringLiteral("E 16 0")).size(), 4);
    // ---- exception codes: each write answered once (four sources, the
    // coil's the "True", set-point, script and IEC 104 alike), none taken ----
    EXPECT_TRUE(excepter.lines().filter(QStringLiteral("W ")).isEmpty());
    for (const char* answered : {"E 16 0 1", "E 16 1 4", "E 16 2 5", "E 16 3 11", "E 16 4 6", "E 5 0 1"})
        EXPECT_EQ(excepter.lines().filter(QString::fromLatin1(answered)).size(), 4)
            << answered << ": " << excepter.lines().join(QLatin1Char('|')).toStdString();

    // ---- A Modbus master's writes through the slave -------------------------
    // Function 6 and function 16 to a register mapped to a device's
    // register: the device gets each; what it takes is one value line and
    // what the master reads back; what it refuses is no value line, and the
    // master reads the device's value again. Then, while the device is
    // silent and its variable "??", the slave serves none of its values
    // (exception 11), and its link variable says the link is lost.
    {
        auto* modbusWindow = main->findChild<TOPCForm*>();
        ASSERT_NE(modbusWindow, nullptr);
        if (!hub->pollingSwitch())
            modbusWindow->Button1->click();
        ASSERT_TRUE(hub->pollingSwitch());
        for (const char* polled : {"SlaveTaken", "SlaveRefused"})
            ASSERT_TRUE(waitFor([&] { return statusOf(*main, *hub, polled) == 0; }, 20000)) << polled << " polled";
        auto variable = [&](const char* name) -> Tx2& {
            return rt.vars().at(rt.vars().indexOf(QString::fromLatin1(name)));
        };
        auto register1Writes = [](PeerProcess& device, const char* kind) {
            // "W <function> 1 <value>" / "E <function> 1": the device's
            // register 1, the second of its group.
            QStringList out;
            for (const QString& line : device.lines())
                if (line.startsWith(QLatin1String(kind)) && line.section(QLatin1Char(' '), 2, 2) == QLatin1String("1"))
                    out << line;
            return out;
        };
        struct MasterCase {
            const char* condition;
            const char* target;
            int address;       // in the slave
            int function;
            int value;
            PeerProcess* device;
            bool takes;
        };
        const MasterCase masterCases[] = {
            {"function 6, a device that takes it", "SlaveTaken", 100, 6, 42, &server, true},
            {"function 16, a device that takes it", "SlaveTaken", 100, 16, 43, &server, true},
            {"function 6, a device that answers exception 4", "SlaveRefused", 101, 6, 44, &refuser, false},
            {"function 16, a device that answers exception 4", "SlaveRefused", 101, 16, 45, &refuser, false},
        };
        for (const MasterCase& c : masterCases) {
            SCOPED_TRACE(c.condition);
            const QString target = QString::fromLatin1(c.target);
            journal.clear();
            const QString before = variable(c.target).ValueStr;
            const qsizetype taken = register1Writes(*c.device, "W ").size();
            const qsizetype refused = register1Writes(*c.device, "E ").size();
            ASSERT_EQ(slaveMaster(slavePort, c.function, c.address, c.value), "ok");
            auto valueLines = [&] {
                return std::count_if(journal.cbegin(), journal.cend(),
                                     [&](const QString& l) { return isValueLine(l, target); });
            };
            if (c.takes) {
                // The device's own log: the write reached it.
                ASSERT_TRUE(waitFor([&] { return register1Writes(*c.device, "W ").size() > taken; }, 20000))
                    << c.device->lines().join(QLatin1Char('|')).toStdString();
                EXPECT_TRUE(register1Writes(*c.device, "W ").last().endsWith(QLatin1Char(' ') + QString::number(c.value)))
                    << register1Writes(*c.device, "W ").last().toStdString();
                ASSERT_TRUE(waitFor([&] { return variable(c.target).ValueStr == QString::number(c.value); }, outcomeBoundMs));
            } else {
                ASSERT_TRUE(waitFor([&] { return register1Writes(*c.device, "E ").size() > refused; }, 20000))
                    << c.device->lines().join(QLatin1Char('|')).toStdString();
                EXPECT_EQ(register1Writes(*c.device, "W ").size(), taken);
            }
            ASSERT_TRUE(waitFor([&] { return hub->unfinishedWriteCount() == 0; }, outcomeBoundMs));
            // Two polls of it after the outcome: what the variable holds is
            // what the device holds.
            int polls = 0;
            const auto polled = QObject::connect(hub, &ModbusMasterHub::boundVariableValue, main.get(),
                                                 [&](int, const QString& name, const QString&) {
                                                     if (name == target)
                                                         ++polls;
                                                 });
            ASSERT_TRUE(waitFor([&] { return polls >= 2; }, 20000));
            QObject::disconnect(polled);
            const QString deviceValue = c.takes ? QString::number(c.value) : before;
            EXPECT_EQ(variable(c.target).ValueStr, deviceValue);
            EXPECT_EQ(valueLines(), c.takes ? 1 : 0) << journal.join(QLatin1Char('|')).toStdString();
            // The master reads back what the device holds.
            EXPECT_EQ(slaveMaster(slavePort, 3, c.address, 1), "regs " + deviceValue.toStdString());
        }

        // The device falls silent: its variables turn "??" once it no longer
        // answers, and the slave serves no figure for them.
        const QString lastKnown = variable("SlaveTaken").ValueStr;
        ASSERT_EQ(lastKnown, QStringLiteral("43"));
        EXPECT_EQ(slaveMaster(slavePort, 1, 100, 1), "bits 0");
        // A master writing the link flag is told no, and the journal says
        // what it is: the device's link flag, no register of the device.
        journal.clear();
        slaveMaster(slavePort, 5, 100, 1);
        EXPECT_TRUE(waitFor([&] { return !journal.filter(QStringLiteral("SlaveLink")).isEmpty(); }, outcomeBoundMs));
        const QStringList linkLines = journal.filter(QStringLiteral("SlaveLink"));
        ASSERT_EQ(linkLines.size(), 1) << linkLines.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(linkLines[0].mid(9), QStringLiteral("SlaveLink Запись — не выполнена: флаг связи с устройством "
                                                      "\"PLC\" задаёт опрос, он не записывается"));
        EXPECT_EQ(slaveMaster(slavePort, 1, 100, 1), "bits 0");
        ASSERT_TRUE(server.signal(SIGSTOP));
        ASSERT_TRUE(waitFor([&] { return variable("SlaveTaken").ValueStr == QStringLiteral("??"); }, outcomeBoundMs))
            << variable("SlaveTaken").ValueStr.toStdString();
        EXPECT_EQ(slaveMaster(slavePort, 3, 100, 1), "exception 11");
        EXPECT_EQ(slaveMaster(slavePort, 1, 100, 1), "bits 1") << "the link is lost";
        ASSERT_TRUE(server.signal(SIGCONT));
        ASSERT_TRUE(waitFor([&] { return variable("SlaveTaken").ValueStr == lastKnown; }, outcomeBoundMs));
        EXPECT_EQ(slaveMaster(slavePort, 1, 100, 1), "bits 0");
    }
    // The Modbus window's list and every message for the operator: each
    // reason after a colon in lower case.
    for (const QString& text : spoken)
        EXPECT_EQ(capitalAfterColon(text, {}), QString()) << text.toStdString();

    main->N20Click();
    rt.OperatorMessage = previousMessage;
    resetModbusMasterGlobals();
}

// A device that pauses. For 1.2 times its time-out, read with one repeat:
// each read is answered on its second try, so nothing of it goes "??", its
// link flag stays 0 (no journal line) and the control centre gets no
// invalid quality. Paused past both tries: the outage is shown as it is,
// and ends when the device answers again.
TEST(KorvexCommands, AReadAnsweredOnItsRetryIsNoOutage)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    CreateMessBuff(1000);
    PeerProcess server;
    const int port = startServer(server, {QStringLiteral("--commands"), QStringLiteral("--log"), QStringLiteral("reads")});
    ASSERT_GT(port, 0) << server.errors().toStdString();
    ASSERT_TRUE(server.write("C 0 1\n"));
    ASSERT_TRUE(server.waitLine(QStringLiteral("SET"), 5000));
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    QString error;
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Pausing", port, true), TNomerTelefona{}, &error)) << error.toStdString();
    RepeatCount = 1;
    addVariable(rt, QStringLiteral("Breaker"), VarType::ModbusDevice, QStringLiteral("Pausing"),
                QStringLiteral("DO_00001"), true);
    addVariable(rt, QStringLiteral("Link"), VarType::ModbusDevice, QStringLiteral("Pausing"), QStringLiteral("Alarm"),
                true);
    rt.pipeline().UseIec104 = true;
    rt.SlaveSettings.MbSlaveAddress = 1;
    rt.SlaveSettings.Inputs = {{QStringLiteral("Breaker"), 10, 5010, 0}};
    korvex::IecStationParts iec = korvex::iecStationOf(main.get());
    ASSERT_TRUE(iec.station);
    iec.station->ListenOnLoopbackOnly = true;
    iec.station->ListenOnAnyFreePort = true;
    JournalLines written(rt);

    main->N19Click();
    ModbusMasterHub* hub = ModbusMasterHub::instance();
    ASSERT_TRUE(hub);
    ASSERT_TRUE(waitFor([&] { return rt.vars().at(rt.vars().indexOf(QStringLiteral("Breaker"))).ValueStr == QLatin1String("1"); },
                        20000));
    MasterPeer centre;
    centre.autoAck = true;
    ASSERT_TRUE(centre.connect(iec.station->listeningPort()));
    centre.startDt();
    // What the hub hands over for the breaker and the link.
    QStringList breaker, link;
    QObject::connect(hub, &ModbusMasterHub::boundVariableValue, main.get(),
                     [&](int, const QString& name, const QString& text) {
                         if (name == QLatin1String("Breaker"))
                             breaker << text;
                         else if (name == QLatin1String("Link"))
                             link << text;
                     });
    // The quality of the breaker's single points the control centre got:
    // true when one was invalid.
    auto invalidSent = [&] {
        for (const PeerAsdu& a : centre.asdus())
            if ((a.type == 1 || a.type == 30) && a.firstIoa == 10 && !a.body().isEmpty() && (quint8(a.body()[0]) & 0x80))
                return true;
        return false;
    };
    auto pause = [&](int ms) {
        const qsizetype resumed = server.lines().count(QStringLiteral("RESUME"));
        const qsizetype reads = server.lines().filter(QStringLiteral("R ")).size();
        // Polled on: a read is on its way when the pause starts.
        EXPECT_TRUE(waitFor([&] { return server.lines().filter(QStringLiteral("R ")).size() > reads; }, 20000));
        EXPECT_TRUE(server.write(QByteArray("P ") + QByteArray::number(ms) + '\n'));
        EXPECT_TRUE(waitFor([&] { return server.lines().count(QStringLiteral("RESUME")) > resumed; }, ms + 20000));
        // Polled again after it answers.
        const qsizetype after = server.lines().filter(QStringLiteral("R ")).size();
        EXPECT_TRUE(waitFor([&] { return server.lines().filter(QStringLiteral("R ")).size() >= after + 3; }, 20000));
        EXPECT_TRUE(waitFor([&] { return !breaker.isEmpty() && breaker.last() == QLatin1String("1"); }, 20000));
    };

    {
        SCOPED_TRACE("paused for 1.2 times its time-out");
        breaker.clear();
        link.clear();
        written.lines.clear();
        pause(3600);
        EXPECT_FALSE(breaker.isEmpty());
        EXPECT_FALSE(breaker.contains(QStringLiteral("??"))) << breaker.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(link.contains(QStringLiteral("1"))) << link.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(written.lines.filter(QStringLiteral("Link")).isEmpty()) << written.lines.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(invalidSent());
    }
    {
        SCOPED_TRACE("paused past both tries");
        breaker.clear();
        link.clear();
        pause(9000);
        EXPECT_TRUE(breaker.contains(QStringLiteral("??"))) << breaker.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(link.contains(QStringLiteral("1"))) << link.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(link.last(), QStringLiteral("0"));
        EXPECT_TRUE(waitFor(invalidSent, 20000));
    }

    main->N20Click();
    resetModbusMasterGlobals();
}

// ---- A device that falls silent and answers again ----------------------
// The same devices, switched and alarmed at the device itself: a coil
// switched while the device is silent ("??" meanwhile) is one switching
// line once it answers again; an alarm on a coil that stays 1 through the
// silence neither returns nor is raised again; the alarm on the device's
// link variable is raised and returns with the link.
TEST(KorvexCommands, ADeviceSilentForAWhileHidesNoSwitchingAndClearsNoAlarm)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    PeerProcess server;
    const int port = startServer(server, {QStringLiteral("--commands"), QStringLiteral("--log"), QStringLiteral("reads")});
    ASSERT_GT(port, 0) << server.errors().toStdString();
    // Sets a coil of the device (wire address) by its own command input.
    auto setCoil = [&](int address, int value) {
        server.write(QStringLiteral("C %1 %2\n").arg(address).arg(value).toLatin1());
    };
    auto sets = [&] { return server.lines().count(QStringLiteral("SET")); };
    setCoil(1, 1);
    ASSERT_TRUE(waitFor([&] { return sets() == 1; }, 5000));

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    TModBus_dev device = makeDevice("PLC", QString(), {grp("DO", 0, 1, 2)});
    device.protocol = 1;
    device.ipAddress = QStringLiteral("127.0.0.1");
    device.tcpPort = port;
    device.address = 1;
    QString error;
    ASSERT_TRUE(AddModbusDevice(device, TNomerTelefona{}, &error)) << error.toStdString();
    const bool journalled = true;
    addVariable(rt, QStringLiteral("Breaker"), VarType::ModbusDevice, QStringLiteral("PLC"), QStringLiteral("DO_00001"),
                journalled);
    addVariable(rt, QStringLiteral("Trip"), VarType::ModbusDevice, QStringLiteral("PLC"), QStringLiteral("DO_00002"),
                journalled);
    addVariable(rt, QStringLiteral("Link"), VarType::ModbusDevice, QStringLiteral("PLC"), QStringLiteral("Alarm"));
    auto alarm = [](const char* name, const char* condition) {
        TAlarm_Type a;
        a.name = QString::fromUtf8(name);
        a.condition = QString::fromUtf8(condition);
        a.message = QStringLiteral("Авария ") + a.name;
        a.clearMessage = QStringLiteral("Норма ") + a.name;
        a.priority = 5;
        a.journal = 1;
        return a;
    };
    // A flag nobody has set yet: empty, and read as 0, not as a lost device.
    addVariable(rt, QStringLiteral("Flag"), VarType::Constant);
    rt.vars().at(rt.vars().indexOf(QStringLiteral("Flag"))).ValueStr.clear();
    // What the known inputs decide, whatever the silent device's values are:
    // "Flagged" is raised by Trip though Flag is empty; "Lost" is raised by
    // the lost link; "Together" returns when the link is lost.
    rt.alarms().setAlarms({alarm("Trip", "Trip=1"), alarm("Link", "Link=1"), alarm("Flagged", "(Trip=1) or (Flag=1)"),
                           alarm("Lost", "(Link=1) or (Trip=0)"), alarm("Together", "(Link=0) and (Trip=1)")});
    auto active = [&] {
        QStringList names;
        for (int k = 1; k <= rt.alarms().activeCount(); ++k)
            names << rt.alarms().active(k).name;
        names.sort();
        return names;
    };
    JournalLines written(rt);
    const QStringList& journal = written.lines;
    auto valueOf = [&](const char* name) { return rt.vars().at(rt.vars().indexOf(QString::fromLatin1(name))).ValueStr; };
    auto linesOf = [&](const char* text) { return journal.filter(QString::fromUtf8(text)).size(); };
    auto breakerLines = [&] {
        QStringList out;
        for (const QString& line : journal.filter(QStringLiteral("Breaker")))
            if (!line.contains(QStringLiteral("Команда")))
                out << line;
        return out;
    };
    auto passesFrom = [&](quint64 from, quint64 n) {
        return waitFor([&] { return rt.alarms().counters().passes >= from + n; }, 30000);
    };

    main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    ASSERT_TRUE(waitFor([&] {
        return valueOf("Breaker") == QLatin1String("0") && valueOf("Trip") == QLatin1String("1")
            && valueOf("Link") == QLatin1String("0") && linesOf("Авария Trip") == 1;
    }, 20000)) << journal.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(passesFrom(rt.alarms().counters().passes, 2));
    EXPECT_EQ(active(), (QStringList{"Flagged", "Together", "Trip"}));
    const int breakerBefore = int(breakerLines().size());
    QMap<QString, int> before;
    for (const char* line : {"Авария Flagged", "Норма Flagged", "Авария Lost", "Норма Lost", "Авария Together"})
        before[QString::fromUtf8(line)] = linesOf(line);
    auto linesSince = [&](const char* text) { return linesOf(text) - before.value(QString::fromUtf8(text)); };

    // Silent: the values are not known, the link variable says so.
    ASSERT_TRUE(server.signal(SIGSTOP));
    ASSERT_TRUE(waitFor([&] {
        return valueOf("Breaker") == ValueText::Bad && valueOf("Trip") == ValueText::Bad
            && valueOf("Link") == QLatin1String("1") && linesOf("Авария Link") == 1;
    }, 60000)) << valueOf("Breaker").toStdString() << " " << valueOf("Link").toStdString();
    ASSERT_TRUE(passesFrom(rt.alarms().counters().passes, 3));
    // Trip and TripOrFlag depend on the silent Trip: kept. The lost link
    // decides the other two.
    EXPECT_EQ(active(), (QStringList{"Flagged", "Link", "Lost", "Trip"}));
    EXPECT_EQ(linesOf("Норма Together"), 1);
    // Meanwhile the breaker closes at the device.
    setCoil(0, 1);
    ASSERT_TRUE(server.signal(SIGCONT));
    ASSERT_TRUE(waitFor([&] { return sets() == 2; }, 10000));
    ASSERT_TRUE(waitFor([&] {
        return valueOf("Breaker") == QLatin1String("1") && valueOf("Trip") == QLatin1String("1")
            && valueOf("Link") == QLatin1String("0") && linesOf("Норма Link") == 1;
    }, 60000)) << journal.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(passesFrom(rt.alarms().counters().passes, 3));

    const QStringList switching = breakerLines().mid(breakerBefore);
    EXPECT_EQ(switching.size(), 1) << switching.join(QLatin1Char('|')).toStdString();
    if (!switching.isEmpty()) {
        EXPECT_TRUE(switching[0].contains(QStringLiteral("Включение"))) << switching[0].toStdString();
    }
    EXPECT_TRUE(journal.filter(QStringLiteral("??")).isEmpty()) << journal.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(linesOf("Авария Trip"), 1) << journal.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(linesOf("Норма Trip"), 0) << journal.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(linesOf("Авария Link"), 1);
    EXPECT_EQ(linesSince("Авария Flagged"), 0);
    EXPECT_EQ(linesSince("Норма Flagged"), 0);
    EXPECT_EQ(linesSince("Авария Lost"), 1);
    EXPECT_EQ(linesSince("Норма Lost"), 1);
    EXPECT_EQ(linesSince("Авария Together"), 1);
    EXPECT_EQ(active(), (QStringList{"Flagged", "Together", "Trip"}));

    main->N20Click();
    resetModbusMasterGlobals();
}

// A script, and the operator's switch command ("True"/"False"), toggle a
// coil: each write is one transition in the journal, never a value the
// device reported before the write reached it, and a command's "True" and
// the poll's "1" that follows are one value.
TEST(KorvexCommands, PolledValuesNeverUndoAWriteNotYetDone)
{
    for (const bool bySwitch : {false, true}) {
    SCOPED_TRACE(bySwitch ? "switch command" : "script");
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    // Each read is answered 300 ms after the device got it.
    PeerProcess server;
    const int port = startServer(server, {QStringLiteral("--read-delay"), QStringLiteral("300"), QStringLiteral("--log"), QStringLiteral("reads")});
    ASSERT_GT(port, 0) << server.errors().toStdString();
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    QString error;
    ASSERT_TRUE(AddModbusDevice(tcpDevice("PLC", port, true), TNomerTelefona{}, &error)) << error.toStdString();
    addVariable(rt, QStringLiteral("Coil"), VarType::ModbusDevice, QStringLiteral("PLC"), QStringLiteral("DO_00001"),
                true);
    // A switch picture that shows the coil and commands it.
    auto* pic = qobject_cast<TimageVS*>(factoryOf(*main).CreateSchemeComponent(130, 50, 50));
    ASSERT_TRUE(pic);
    pic->setProperty("Switch", true);
    pic->setProperty("NamePerem", QStringLiteral("Coil"));
    pic->setProperty("NamePeremTU", QStringLiteral("Coil"));
    auto* host = factoryOf(*main).host();
    JournalLines written(rt);

    main->N19Click();
    ModbusMasterHub* hub = ModbusMasterHub::instance();
    ASSERT_TRUE(waitFor([&] { return statusOf(*main, *hub, "Coil") == 0; }, 20000));
    int polls = 0;
    QObject::connect(hub, &ModbusMasterHub::groupApplied, main.get(), [&] { ++polls; });

    constexpr int toggles = 20;
    for (int n = 1; n <= toggles; ++n) {
        // The device logs a read when it gets it and answers 300 ms later:
        // each write is given while a read of the coil is on the way, the
        // second read after the last write.
        const qsizetype reads = server.lines().filter(QStringLiteral("R 1 0 1")).size();
        ASSERT_TRUE(waitFor([&] { return server.lines().filter(QStringLiteral("R 1 0 1")).size() >= reads + 2; }, 20000));
        if (bySwitch) {
            // The picture shows the state the device reported last.
            ASSERT_TRUE(waitFor([&] { return pic->OnOff() == (n % 2 == 1 ? 0 : 1); }, 20000)) << n;
            host->componentClick(pic);
        } else {
            main->scripts().RunScriptStatement(
                QStringLiteral("Записать_значение_в_переменную(\"1\",\"Coil\",\"%1\")").arg(n % 2), QString());
        }
        if (bySwitch)
            ASSERT_TRUE(waitFor([&] { return server.lines().filter(QStringLiteral("W 5 0")).size() >= n; }, 30000));
    }
    ASSERT_TRUE(waitFor([&] { return server.lines().filter(QStringLiteral("W 5 0")).size() == toggles; }, 30000))
        << server.lines().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(waitFor([&] { return hub->unfinishedWriteCount() == 0; }, 30000));
    const int seen = polls;
    ASSERT_TRUE(waitFor([&] { return polls >= seen + 4; }, 20000)) << "polled after the last write";

    QStringList transitions;
    for (const QString& line : written.lines.filter(QStringLiteral("Coil")))
        if (!line.contains(QStringLiteral("Команда")))
            transitions << line;
    EXPECT_EQ(transitions.size(), toggles) << transitions.join(QLatin1Char('|')).toStdString();
    for (int i = 0; i < transitions.size(); ++i)
        EXPECT_TRUE(transitions[i].contains(i % 2 == 0 ? QStringLiteral("Включение") : QStringLiteral("Отключение")))
            << transitions[i].toStdString();
    if (bySwitch)
        EXPECT_EQ(written.lines.filter(QStringLiteral("Команда")).size(), toggles);
    EXPECT_TRUE(Runtime::sameValueText(rt.vars().at(rt.vars().indexOf(QStringLiteral("Coil"))).ValueStr,
                                       QStringLiteral("0")));

    main->N20Click();
    resetModbusMasterGlobals();
    }
}

// A device that answers its reads only after 4 s, past the 3 s it is given,
// read with two repeats: a write given just after the first read went out
// would wait 9 s behind it. Its outcome is still due 6 s after it was given:
// it is "не отправлена", and the device never gets it later.
TEST(KorvexCommands, AWriteBehindAnUnansweredReadFailsInTimeAndIsNeverSent)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    PeerProcess server;
    const int port = startServer(server, {QStringLiteral("--read-delay"), QStringLiteral("4000"), QStringLiteral("--log"),
                                          QStringLiteral("reads")});
    ASSERT_GT(port, 0) << server.errors().toStdString();
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    QString error;
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Sluggish", port), TNomerTelefona{}, &error)) << error.toStdString();
    RepeatCount = 2;
    addVariable(rt, QStringLiteral("Level"), VarType::ModbusDevice, QStringLiteral("Sluggish"),
                QStringLiteral("AI_400001"));
    JournalLines written(rt);

    main->N19Click();
    ASSERT_TRUE(ModbusMasterHub::instance());
    // The device logs a read as it gets it: its first line is the first
    // read, as it went out.
    ASSERT_TRUE(waitFor([&] { return !server.lines().filter(QStringLiteral("R ")).isEmpty(); }, 30000));
    const qint64 start = SteadyClock().nowMs();
    main->scripts().RunScriptStatement(QStringLiteral("Записать_значение_в_переменную(\"1\",\"Level\",\"41\")"),
                                       QString());
    ASSERT_TRUE(waitFor([&] { return !written.lines.filter(QStringLiteral("не отправлена")).isEmpty(); }, 30000))
        << written.lines.join(QLatin1Char('|')).toStdString();
    // Behind the read's three tries the write would wait 9 s or more; its
    // deadline is 6 s after it was given.
    EXPECT_LT(SteadyClock().nowMs() - start, 3 * 3000);
    // The three tries of that read and one of the next have reached the
    // device: a write sent after the read would be before the last of them.
    ASSERT_TRUE(waitFor([&] { return server.lines().filter(QStringLiteral("R ")).size() >= 4; }, 30000));
    EXPECT_TRUE(server.lines().filter(QStringLiteral("W ")).isEmpty()) << server.lines().join(QLatin1Char('|')).toStdString();

    main->N20Click();
    resetModbusMasterGlobals();
}

// Two control-centre commands to a device that answers its reads and takes
// writes without ever answering them: the first goes out and its outcome is
// unknown; the second waits behind it, expires unsent, and says, as a write
// behind an unanswered read does, that the device does not answer. Both are
// confirmed negatively; the device's own log has the first alone.
TEST(KorvexCommands, ACommandBehindAnUnansweredOneSaysTheDeviceDoesNotAnswer)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    CreateMessBuff(1000);
    PeerProcess server;
    const int port = startServer(server, {QStringLiteral("--write-reply"), QStringLiteral("never"), QStringLiteral("--log"),
                                          QStringLiteral("reads")});
    ASSERT_GT(port, 0) << server.errors().toStdString();
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    QString error;
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Deaf", port), TNomerTelefona{}, &error)) << error.toStdString();
    MbTimeout = 1000;
    addVariable(rt, QStringLiteral("First"), VarType::ModbusDevice, QStringLiteral("Deaf"), QStringLiteral("AI_400001"));
    addVariable(rt, QStringLiteral("Second"), VarType::ModbusDevice, QStringLiteral("Deaf"), QStringLiteral("AI_400002"));
    rt.pipeline().UseIec104 = true;
    rt.SlaveSettings.MbSlaveAddress = 1;
    rt.SlaveSettings.Inputs = {{QStringLiteral("First"), 10, 5010, 0}, {QStringLiteral("Second"), 11, 5011, 0}};
    korvex::IecStationParts iec = korvex::iecStationOf(main.get());
    ASSERT_TRUE(iec.station);
    iec.station->ListenOnLoopbackOnly = true;
    iec.station->ListenOnAnyFreePort = true;
    JournalLines written(rt);

    main->N19Click();
    ModbusMasterHub* hub = ModbusMasterHub::instance();
    ASSERT_TRUE(hub);
    ASSERT_TRUE(waitFor([&] { return rt.vars().at(rt.vars().indexOf(QStringLiteral("Second"))).ValueStr == QLatin1String("0"); },
                        20000));
    MasterPeer centre;
    centre.autoAck = true;
    ASSERT_TRUE(centre.connect(iec.station->listeningPort()));
    centre.startDt();
    written.lines.clear();
    centre.sendCommand(45, 6, 1, 5010, QByteArray(1, char(0x00)));
    ASSERT_TRUE(waitFor([&] { return !server.lines().filter(QStringLiteral("W ")).isEmpty(); }, 20000));
    centre.sendCommand(45, 6, 1, 5011, QByteArray(1, char(0x00)));
    auto lineOf = [&](const char* name) {
        const QStringList l = written.lines.filter(QLatin1String(name) + QStringLiteral(" Команда"));
        return l.isEmpty() ? QString() : l.first();
    };
    ASSERT_TRUE(waitFor([&] { return !lineOf("First").isEmpty() && !lineOf("Second").isEmpty(); }, 60000))
        << written.lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lineOf("First").contains(QStringLiteral("результат неизвестен"))) << lineOf("First").toStdString();
    EXPECT_TRUE(lineOf("Second").contains(QStringLiteral("не отправлена: устройство \"Deaf\", регистр 2: устройство не "
                                                         "отвечает; срок записи истёк до её отправки")))
        << lineOf("Second").toStdString();
    // Both confirmed negatively.
    auto confirmations = [&] {
        QList<int> out;
        for (const PeerAsdu& a : centre.asdus())
            if (a.type == 45 && a.causeCode() == 7)
                out << (a.negative() ? -a.firstIoa : a.firstIoa);
        return out;
    };
    EXPECT_TRUE(waitFor([&] { return confirmations().size() == 2; }, 20000));
    EXPECT_TRUE(confirmations().contains(-5010) && confirmations().contains(-5011));
    ASSERT_TRUE(waitFor([&] { return hub->unfinishedWriteCount() == 0; }, 60000));
    EXPECT_EQ(server.lines().filter(QStringLiteral("W ")), QStringList{QStringLiteral("W 16 0 0")})
        << server.lines().filter(QStringLiteral("W ")).join(QLatin1Char('|')).toStdString();

    main->N20Click();
    resetModbusMasterGlobals();
}

// A drawn switch on an old-path line that was read and fell silent is drawn
// unknown. Every click on it says that its state is unknown and that nothing
// was sent, click after click; a control-centre command to it is refused
// before anything is sent, confirmed negatively at once, and journalled in
// the same words. The device's own log, once it answers again, holds no
// write.
TEST(KorvexCommands, ASwitchDrawnUnknownAfterItsLineFellSilentSendsNothingAndSaysWhy)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    CreateMessBuff(1000);
    QTemporaryDir ptyDir;
    ASSERT_TRUE(ptyDir.isValid());
    SocatPair pty;
    ASSERT_TRUE(pty.start(ptyDir.path()));
    PeerProcess slave;
    ASSERT_TRUE(slave.start(QStringLiteral(KORVEX_MODBUS_TEST_SERVER),
                            {QStringLiteral("--image"), QStringLiteral("blank"), QStringLiteral("--commands"),
                             QStringLiteral("--log"), QStringLiteral("reads"), QStringLiteral("rtu"), pty.b,
                             QStringLiteral("9600"), QStringLiteral("1")}));
    ASSERT_TRUE(slave.waitLine(QStringLiteral("READY"), 5000)) << slave.errors().toStdString();
    qputenv("KORVEX_COM114", pty.a.toLocal8Bit());
    const std::shared_ptr<void> portMapped(nullptr, [](void*) { qunsetenv("KORVEX_COM114"); });

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    TModBusPr& line = rt.OldPathLines[1];
    line.DeviceName = QStringLiteral("Line");
    line.Port = QStringLiteral("COM114:");
    line.Baud = 9600;
    line.Parity = QStringLiteral("E");
    line.DataBits = 8;
    line.StopBits = 1;
    line.SlaveAddress = 1;
    line.CoilStart = 1, line.CoilCount = 8, line.PollCoils = true;
    line.InputCount = 0, line.PollInputs = false;
    line.RegisterCount = 0, line.PollRegisters = false;
    rt.ThreadLines[1] = line;
    rt.OldPathLineCount = 1;
    auto* w = qobject_cast<TForm1*>(main->firstSchemeWindow());
    ASSERT_TRUE(w);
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
    }
    m.itemCount = m.countOwnItems();
    rt.pipeline().UseIec104 = true;
    rt.SlaveSettings.MbSlaveAddress = 1;
    rt.SlaveSettings.Inputs = {{QStringLiteral("QS1"), 10, 5010, 0}};
    korvex::IecStationParts iec = korvex::iecStationOf(main.get());
    ASSERT_TRUE(iec.station);
    iec.station->ListenOnLoopbackOnly = true;
    iec.station->ListenOnAnyFreePort = true;
    JournalLines written(rt);
    main->resize(1000, 700);
    main->show();

    main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    constexpr int boundMs = 30000;
    ASSERT_TRUE(waitFor([&] { return !m.element(qs1).badQuality; }, boundMs)) << "never read";
    MasterPeer centre;
    centre.autoAck = true;
    ASSERT_TRUE(centre.connect(iec.station->listeningPort()));
    centre.startDt();

    // The line falls silent: once a poll found no answer the switch is
    // drawn unknown.
    const qsizetype paused = slave.lines().count(QStringLiteral("PAUSE"));
    ASSERT_TRUE(slave.write("P 30000\n"));
    ASSERT_TRUE(waitFor([&] { return slave.lines().count(QStringLiteral("PAUSE")) > paused; }, 5000));
    ASSERT_TRUE(waitFor([&] { return m.element(qs1).badQuality != 0; }, boundMs));
    const qsizetype writesBefore = slave.lines().filter(QRegularExpression(QStringLiteral("^[WE] "))).size();

    auto click = [&] {
        const scheme::ret& el = m.element(qs1);
        const int z = m.zoomPercent;
        const QPointF at((el.x1 + el.x2) / 2 * z / 100, (el.y1 + el.y2) / 2 * z / 100);
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, at, w->Image1->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(w->Image1, &e);
        }
    };
    auto boxes = [&] { return dialogs.fake.askedTexts(QStringLiteral("message")); };
    int said = 0;
    QStringList other;
    constexpr int clicks = 28;
    for (int k = 0; k < clicks && m.element(qs1).badQuality; ++k) {
        const qsizetype before = boxes().size();
        click();
        const qint64 clicked = SteadyClock().nowMs();
        waitFor([&] { return SteadyClock().nowMs() - clicked >= 300; }, 5000); // polls go on meanwhile
        const QStringList now = boxes().mid(before);
        if (now.size() == 1 && now[0].contains(QStringLiteral("QS1")) && now[0].contains(QStringLiteral("неизвестно"))
            && now[0].contains(QStringLiteral("не отправлена")))
            ++said;
        else
            other << QStringLiteral("click %1: %2").arg(k + 1).arg(now.join(QLatin1Char('|')));
    }
    EXPECT_EQ(said, clicks) << other.join(QLatin1Char('\n')).toStdString();

    // The control centre's command: refused at once, in the same words as
    // the journal's.
    ASSERT_TRUE(m.element(qs1).badQuality) << "the line answered too soon";
    written.lines.clear();
    centre.sendCommand(45, 6, 1, 5010, QByteArray(1, char(0x00)));
    std::optional<PeerAsdu> con;
    ASSERT_TRUE(waitFor([&] {
        for (const PeerAsdu& a : centre.asdus())
            if (a.type == 45 && a.causeCode() == 7)
                con = a;
        return con.has_value();
    }, boundMs));
    EXPECT_TRUE(con->negative());
    ASSERT_TRUE(waitFor([&] { return !written.lines.filter(QStringLiteral("QS1 Команда")).isEmpty(); }, boundMs));
    const QString lineText = written.lines.filter(QStringLiteral("QS1 Команда")).first();
    EXPECT_TRUE(lineText.contains(QStringLiteral("QS1 Команда Отключить — не выполнена: состояние «QS1» неизвестно, "
                                                  "команда не отправлена")))
        << lineText.toStdString();
    EXPECT_FALSE(lineText.contains(QStringLiteral("результат неизвестен"))) << lineText.toStdString();

    // Once the line answers again: no write reached the device.
    ASSERT_TRUE(waitFor([&] { return slave.lines().count(QStringLiteral("RESUME")) > paused; }, 60000));
    ASSERT_TRUE(waitFor([&] { return !m.element(qs1).badQuality; }, boundMs));
    EXPECT_EQ(slave.lines().filter(QRegularExpression(QStringLiteral("^[WE] "))).size(), writesBefore)
        << slave.lines().join(QLatin1Char('|')).toStdString();

    main->N20Click();
    resetModbusMasterGlobals();
}

// A script timer that writes every 200 ms to a device whose polling is off:
// one journal line and one message for the operator, not one per tick; a
// new reason is journalled again.
TEST(KorvexCommands, ARefusedBackgroundWriteIsJournalledOnce)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    PeerProcess server;
    const int port = startServer(server, {});
    ASSERT_GT(port, 0) << server.errors().toStdString();
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    QString error;
    ASSERT_TRUE(AddModbusDevice(tcpDevice("PLC", port), TNomerTelefona{}, &error)) << error.toStdString();
    addVariable(rt, QStringLiteral("Good"), VarType::ModbusDevice, QStringLiteral("PLC"), QStringLiteral("AI_400001"));
    rt.ScriptTimers.add(QStringLiteral("Tick"), 200,
                        QStringLiteral("\"Записать_значение_в_переменную(\"\"1\"\",\"\"Good\"\",\"\"3\"\")\""));
    QStringList told;
    const auto previousMessage = rt.OperatorMessage;
    rt.OperatorMessage = [&](const QString& text) {
        told << text;
        if (previousMessage)
            previousMessage(text);
    };

    main->N19Click();
    ModbusMasterHub* hub = ModbusMasterHub::instance();
    int refusals = 0;
    QObject::connect(hub, &ModbusMasterHub::pollingMessage, main.get(), [&](const QString& text) {
        if (text.contains(QStringLiteral("опрос не запущен")))
            ++refusals;
    });
    JournalLines written(rt);
    auto* modbusWindow = main->findChild<TOPCForm*>();
    ASSERT_NE(modbusWindow, nullptr);
    modbusWindow->Button1->click();
    ASSERT_FALSE(hub->pollingSwitch());

    const qint64 start = SteadyClock().nowMs();
    // The timer runs for 10 s (nothing to wait for but the time).
    waitFor([&] { return SteadyClock().nowMs() - start >= 10000; }, 20000);
    EXPECT_GE(refusals, 20) << "the timer wrote";
    const QStringList lines = written.lines.filter(QStringLiteral("опрос не запущен"));
    EXPECT_EQ(lines.size(), 1) << written.lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(told.filter(QStringLiteral("опрос не запущен")).size(), 1);

    // A write that succeeds in between: the next refusal is journalled again.
    const qsizetype taken = server.lines().filter(QStringLiteral("W ")).size();
    modbusWindow->Button1->click();
    ASSERT_TRUE(hub->pollingSwitch());
    ASSERT_TRUE(waitFor([&] { return server.lines().filter(QStringLiteral("W ")).size() > taken; }, 20000));
    ASSERT_TRUE(waitFor([&] { return hub->unfinishedWriteCount() == 0; }, 20000));
    modbusWindow->Button1->click();
    const int before = refusals;
    ASSERT_TRUE(waitFor([&] { return refusals >= before + 5; }, 20000));
    EXPECT_EQ(written.lines.filter(QStringLiteral("опрос не запущен")).size(), 2)
        << written.lines.join(QLatin1Char('|')).toStdString();

    main->N20Click();
    rt.OperatorMessage = previousMessage;
    resetModbusMasterGlobals();
}

// A script timer that writes every 200 ms for 60 s to a device that takes
// each connection and closes it at once: its failures alternate between
// "Нет соединения" and "Соединение разорвано". The journal gets one line for
// the whole episode of writes that never went out, and one for each write
// that went out before the connection dropped (the device may have carried
// it out).
TEST(KorvexCommands, AFailingBackgroundWriteIsJournalledOncePerEpisodeWhateverItsReason)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    // The device: every connection accepted and closed at once.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread closer([&] {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int c = ::accept(listener, nullptr, nullptr);
            if (c >= 0) {
                ++accepted;
                ::close(c);
            }
        }
    });

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    QString error;
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Flaky", port), TNomerTelefona{}, &error)) << error.toStdString();
    addVariable(rt, QStringLiteral("Level"), VarType::ModbusDevice, QStringLiteral("Flaky"),
                QStringLiteral("AI_400001"), true);
    rt.ScriptTimers.add(QStringLiteral("Tick"), 200,
                        QStringLiteral("\"Записать_значение_в_переменную(\"\"1\"\",\"\"Level\"\",\"\"3\"\")\""));
    QStringList reasons;
    JournalLines written(rt);
    main->N19Click();
    QObject::connect(ModbusMasterHub::instance(), &ModbusMasterHub::pollingMessage, main.get(),
                     [&](const QString& text) {
                         if (text.contains(QStringLiteral("Level")) || text.contains(QStringLiteral("Flaky")))
                             reasons << text;
                     });
    int wentOut = 0; // outcomes of writes that went out with no answer
    QObject::connect(ModbusMasterHub::instance(), &ModbusMasterHub::writeDone, main.get(),
                     [&](const kvx::modbusmaster::ModbusWriteOutcome& o) {
                         wentOut += o.kind == WriteResult::Kind::Unknown;
                     });

    const qint64 start = SteadyClock().nowMs();
    // The timer runs for 60 s (nothing to wait for but the time).
    waitFor([&] { return SteadyClock().nowMs() - start >= 60000; }, 120000);
    main->N20Click();
    stop = true;
    closer.join();
    ::close(listener);

    EXPECT_GE(accepted.load(), 2) << "the device was reached and dropped";
    const QStringList failures = written.lines.filter(QStringLiteral("Level"));
    const QStringList unknown = failures.filter(QStringLiteral("результат неизвестен"));
    EXPECT_EQ(failures.size() - unknown.size(), 1) << written.lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(unknown.size(), wentOut) << written.lines.join(QLatin1Char('|')).toStdString();
    EXPECT_NE(rt.vars().at(rt.vars().indexOf(QStringLiteral("Level"))).ValueStr, QStringLiteral("3"))
        << "a value the device never took";
    resetModbusMasterGlobals();
}

#endif
