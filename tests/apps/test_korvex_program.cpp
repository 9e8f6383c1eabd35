// The main window as the program puts it together: scheme windows, element
// controls, the scan, the Modbus window and the mode switch.
#include "KorvexWiring.h"
#include "ProgramSteps.h"

#include "ComponentFactory.h"
#include "Dialogs.h"
#include "ModbusMasterHub.h"
#include "ModbusMasterTables.h"
#include "ModbusTestTables.h"
#include "FreePort.h"
#include "PeerProcess.h"
#include "WaitFor.h"
#include "ScriptEngine.h"
#include "TDialog_regist.h"
#include "SchemeControls.h"
#include "ScanCycle.h"
#include "TForm1.h"
#include "TStaticTextVs.h"
#include "TimageVS.h"

#include "ChangePipeline.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Returns the component factory of the first scheme window. That window must be a TForm1 whose
// placed controls are a SchemeControls; each step is checked with EXPECT, since the function
// returns a reference.
elements::ComponentFactory& factoryOf(TMain& main)
{
    auto* w = qobject_cast<TForm1*>(main.firstSchemeWindow());
    EXPECT_NE(w, nullptr);
    auto* sc = dynamic_cast<elements::SchemeControls*>(w->placedControls());
    EXPECT_NE(sc, nullptr);
    return sc->factory();
}

// Leaving run mode closes the TCP slave's clients.
bool waitForDisconnect(QTcpSocket& s)
{
    // Polls for up to 3000 ms, handling events in 10 ms slices so the program's side can carry out
    // its closing, and returns whether the socket reached the unconnected state.
    QDeadlineTimer deadline(3000);
    while (s.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        s.waitForDisconnected(10);
    }
    return s.state() == QAbstractSocket::UnconnectedState;
}

} // namespace

// Every action the program installs names a step that exists: a renamed
// step would otherwise leave its work undone without a word.
TEST(KorvexProgram, EveryInstalledRunModeActionHasItsStep)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    // refusedActions lists any installed action whose step name was not found; an empty list means
    // all were accepted.
    EXPECT_TRUE(main->runMode().refusedActions().isEmpty())
        << qPrintable(main->runMode().refusedActions().join(QStringLiteral(", ")));
    for (const char* step : {"StartModbusPolling", "StopModbusPolling", "StartModbusSlave", "CloseModbusTcpSlave",
                             "StartIecServer", "StopIecServer", "StartHttpServer", "StopHttpServer"})
        EXPECT_TRUE(main->runMode().hasAction(QString::fromLatin1(step))) << step;
}

TEST(KorvexProgram, FileValueShowsOnTheSchemeInRunMode)
{
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("value.txt"));
    writeText(file, "41.5\r\n");

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    Tx2 v;
    v.Perem = QStringLiteral("Level");
    v.slot = VarType::TextFile;
    v.Path = file;
    v.LineNo = 1;
    ASSERT_EQ(rt.vars().add(v), 1);

    // qobject_cast makes sure the component made for code 129 is a TStaticTextVs before its
    // properties are set.
    auto* text = qobject_cast<TStaticTextVs*>(factoryOf(*main).CreateSchemeComponent(129, 20, 20));
    ASSERT_NE(text, nullptr);
    text->setProperty("NamePerem", QStringLiteral("Level"));

    main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    // Timer1Timer runs one scan directly, so the test never waits for the timer.
    rt.scan().Timer1Timer();
    EXPECT_EQ(rt.vars().at(1).ValueStr, QStringLiteral("41.5"));
    // The caption shows the value with two decimals: "41.5" shows as "41.50", and later "7" as
    // "7.00".
    EXPECT_EQ(text->property("Caption").toString(), QStringLiteral("41.50"));

    writeText(file, "7\r\n");
    rt.scan().Timer1Timer();
    EXPECT_EQ(text->property("Caption").toString(), QStringLiteral("7.00"));

    // A value that is no number shows as such, never as a figure.
    writeText(file, "???\r\n");
    rt.scan().Timer1Timer();
    EXPECT_EQ(text->property("Caption").toString(), QStringLiteral("???"));

    main->N20Click();
    EXPECT_FALSE(rt.ProcessMode);
}

TEST(KorvexProgram, SwitchClickWritesItsCommandOnlyInRunMode)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    // Q1 and Q1_TU get indices 1 and 2, so at(2) below is Q1_TU, the variable the click writes.
    for (const char* name : {"Q1", "Q1_TU"}) {
        Tx2 v;
        v.Perem = QString::fromLatin1(name);
        v.slot = VarType::Constant;
        v.ValueStr = QStringLiteral("0");
        rt.vars().add(v);
    }
    auto* pic = qobject_cast<TimageVS*>(factoryOf(*main).CreateSchemeComponent(130, 50, 50));
    ASSERT_NE(pic, nullptr);
    pic->setProperty("NamePerem", QStringLiteral("Q1"));
    pic->setProperty("NamePeremTU", QStringLiteral("Q1_TU"));
    pic->setProperty("Switch", true);
    pic->setProperty("OnOff", 0);

    auto* host = factoryOf(*main).host();
    ASSERT_NE(host, nullptr);
    host->componentClick(pic);                  // edit mode: nothing
    EXPECT_EQ(rt.vars().at(2).ValueStr, QStringLiteral("0"));

    main->N19Click();
    rt.scan().Timer1Timer(); // until the first scan the picture shows no state, and a click sends nothing
    // The click in run mode asks a question. Answered Yes, it writes "True" into Q1_TU.
    dialogs.fake.messageAnswers = {kvx::MbYes};
    host->componentClick(pic);
    EXPECT_EQ(rt.vars().at(2).ValueStr, QStringLiteral("True"));
    main->N20Click();
}

TEST(KorvexProgram, LeavingRunModeLeavesNoPollingThread)
{
    kvx::ScopedDialogs dialogs;
    // A Modbus TCP device on a port where nobody answers.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    // AddModbusDevice raises a global count; putting it back at the end leaves later tests the
    // count they started with.
    const int before = ModbusDeviceCount;
    TModBus_dev dev;
    dev.name = QStringLiteral("Dev1");
    dev.protocol = 1;
    dev.ipAddress = QStringLiteral("127.0.0.1");
    dev.tcpPort = port;
    dev.address = 1;
    dev.groupCount = 1;
    dev.groups[1].name = QStringLiteral("g");
    dev.groups[1].start = 1;
    dev.groups[1].length = 2;
    dev.groups[1].regType = 4;
    QString error;
    ASSERT_TRUE(AddModbusDevice(dev, TNomerTelefona{}, &error)) << error.toStdString();

    main->N19Click();
    // Run mode starts at least one polling thread for the device, and leaving run mode must join
    // every one of them.
    EXPECT_GT(ModbusMasterHub::instance()->threadCount(), 0);
    main->N20Click();
    EXPECT_EQ(ModbusMasterHub::instance()->threadCount(), 0);
    ModbusDeviceCount = before;
}

TEST(KorvexProgram, ButtonActionThenItsScript)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    QStringList order;
    // The action and the "Fullscreen" procedure both append to order, which shows which of them
    // runs first.
    main->runtime().RunButtonAction = [&](int action, const QString& argument) {
        order << QStringLiteral("action %1 %2").arg(action).arg(argument);
    };
    main->scripts().registerProcedure(QStringLiteral("Fullscreen"), [&](const QStringList& args, const QString&) {
        order << QStringLiteral("script ") + args.value(0);
    });
    QObject* button = factoryOf(*main).CreateSchemeComponent(105, 10, 10);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->inherits("TButton"));
    // Tag and Hint reach RunButtonAction as "action 3 Схема 2". HelpKeyword holds two script
    // lines, yet the expected order holds only "script 1", so only the first line runs on this
    // click.
    button->setProperty("Tag", 3);
    button->setProperty("Hint", QStringLiteral("Схема 2"));
    button->setProperty("HelpKeyword", QStringLiteral("Fullscreen(\"1\")\r\nFullscreen(\"0\")"));
    auto* host = factoryOf(*main).host();
    host->componentClick(button);
    EXPECT_TRUE(order.isEmpty()) << "edit mode: nothing";
    main->N19Click();
    host->componentClick(button);
    EXPECT_EQ(order, (QStringList{QStringLiteral("action 3 Схема 2"), QStringLiteral("script 1")}));
    main->N20Click();
}

TEST(KorvexProgram, WebServerRunsWithRunModeAndStopsAtExit)
{
    kvx::ScopedDialogs dialogs;
    // A port below the client range: no client socket of a busy machine
    // takes it between the probe and the listen.
    const quint16 port = freeLocalPort();
    ASSERT_GT(port, 0);

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    Tx2 v;
    v.Perem = QStringLiteral("Ia");
    v.ValueStr = QStringLiteral("12.5");
    v.slot = VarType::Constant;
    rt.vars().add(v);
    rt.UseWebServer = true;
    rt.WebServerPort = port;
    main->N19Click();

    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(s.waitForConnected(3000));
    // With Connection: close the server ends the reply by closing. The loop reads until the socket
    // leaves the connected state or 3000 ms pass with no data, and the last readAll takes whatever
    // came with the close.
    s.write("GET /titek.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(3000))
        reply += s.readAll();
    reply += s.readAll();
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200")) << reply.left(100).constData();
    EXPECT_TRUE(reply.contains("<td>Ia</td><td>12.50</td>"));
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());

    // The program ends while in run mode: the server's threads are joined
    // and the port is free again.
    main.reset();
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, port));
}

TEST(KorvexProgram, ModbusTcpSlaveServesAMasterInRunModeAndCountsItsClients)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    Tx2 v;
    v.Perem = QStringLiteral("P");
    ASSERT_EQ(rt.vars().add(v), 1);
    const quint16 port = freeLocalPort();
    ASSERT_GT(port, 0);
    rt.SlaveSettings.MbSlaveAddress = 3;
    rt.SlaveSettings.ModbusTcpPort = port;
    // P is served from register address 100 of the slave at unit address 3.
    rt.SlaveSettings.Registers = {{QStringLiteral("P"), 100, 0, 0}};
    rt.pipeline().UseMbTcpSlave = true;

    bool menuFound = false;
    for (QAction* a : main->findChildren<QAction*>())
        menuFound |= a->text() == QStringLiteral("Параметры ModBus-Slave, МЭК 60870-5-104 Slave");
    EXPECT_TRUE(menuFound);

    main->N19Click();
    // 70000 does not fit in 16 bits; the expected register value 0x1170 is 70000 − 65536 = 4464,
    // its low 16 bits.
    rt.SetVariableFromSource(QStringLiteral("P"), 1, QStringLiteral("70000"));
    QTcpSocket master;
    master.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(master.waitForConnected(3000));
    master.write(QByteArray::fromHex("123400000006030300640001"));
    QByteArray reply;
    QDeadlineTimer deadline(3000);
    // Reads until the 11 bytes of the expected reply have arrived or 3000 ms have passed.
    while (reply.size() < 11 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        master.waitForReadyRead(10);
        reply += master.readAll();
    }
    EXPECT_EQ(reply.toHex(' '), QByteArray("12 34 00 00 00 05 03 03 02 11 70"));
    auto* clients = main->findChild<QLabel*>(QStringLiteral("StatusBarPanel4"));
    auto* connections = main->findChild<QLabel*>(QStringLiteral("StatusBarPanel5"));
    ASSERT_TRUE(clients && connections);
    // The single connected master shows in both status panels.
    EXPECT_EQ(clients->text(), QStringLiteral("Kol_S_DEV=1"));
    EXPECT_EQ(connections->text(), QStringLiteral("Connect=1"));
    if (!qEnvironmentVariableIsEmpty("KORVEX_SAVE_GRABS"))
        main->grab().save(QString::fromLocal8Bit(qgetenv("KORVEX_SAVE_GRABS")) + QStringLiteral("/main_slave.png"));
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());
    main->N20Click();
    // Leaving run mode must close the master's connection from the slave's side.
    EXPECT_TRUE(waitForDisconnect(master));
}

// mbpoll's reading of `count` items of `type` ("0" coils, "4:hex" registers)
// from the slave at `port`, as "address=value" texts joined by blanks.
std::string mbpollRead(quint16 port, int unit, const char* type, int address, int count)
{
    PeerProcess p;
    const QStringList args = {QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"), QString::number(port),
                              QStringLiteral("-a"), QString::number(unit), QStringLiteral("-t"), QString::fromLatin1(type),
                              QStringLiteral("-r"), QString::number(address), QStringLiteral("-c"), QString::number(count),
                              QStringLiteral("-0"), QStringLiteral("-1"), QStringLiteral("-o"), QStringLiteral("2"),
                              QStringLiteral("127.0.0.1")};
    if (!p.start(QStringLiteral("mbpoll"), args))
        return "ERROR start";
    if (!waitFor([&] { return !p.running(); }, 20000))
        return "ERROR timeout";
    QStringList out;
    for (const QString& l : p.lines()) {
        // Only lines that start with '[' carry values. A line "[2]: \t42" becomes "2=42": the text
        // between the brackets, '=', then what follows "]:" with the whitespace trimmed.
        if (!l.startsWith(QLatin1Char('[')))
            continue;
        const int close = int(l.indexOf(QLatin1Char(']')));
        out << l.mid(1, close - 1) + QLatin1Char('=') + l.mid(close + 2).trimmed();
    }
    return out.join(QLatin1Char(' ')).toStdString();
}

// Each start of the slave serves, from its first request, what the mapping
// says the variables hold now: a variable moved to another address is there
// at once, and the address it left serves 0; values set before run mode
// count as well as values changed after.
TEST(KorvexProgram, ModbusSlaveStartServesEveryMappedValueWhereTheMappingPutsItNow)
{
    if (QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
        GTEST_SKIP() << "mbpoll missing";
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    for (const char* name : {"P", "F", "C"}) {
        Tx2 v;
        v.Perem = QString::fromLatin1(name);
        ASSERT_GT(rt.vars().add(v), 0);
    }
    // Values that arrive before the slave ever starts.
    rt.SetVariableFromSource(QStringLiteral("P"), 1, QStringLiteral("70000"));
    rt.SetVariableFromSource(QStringLiteral("F"), 2, QStringLiteral("12.5"));
    rt.SetVariableFromSource(QStringLiteral("C"), 3, QStringLiteral("True"));
    const quint16 port = freeLocalPort();
    ASSERT_NE(port, 0);
    rt.SlaveSettings.MbSlaveAddress = 3;
    rt.SlaveSettings.ModbusTcpPort = port;
    // F takes the two registers 110 and 111. 12.5 as an IEEE 754 single is 0x41480000, and the
    // expected reading puts 0x0000 at 110 and 0x4148 at 111.
    rt.SlaveSettings.Registers = {{QStringLiteral("P"), 100, 0, 0}, {QStringLiteral("F"), 110, 0, 5}};
    rt.SlaveSettings.Coils = {{QStringLiteral("C"), 5, 0, 0}};
    rt.pipeline().UseMbTcpSlave = true;

    main->N19Click();
    EXPECT_EQ(mbpollRead(port, 3, "4:hex", 100, 1), "100=0x1170");
    EXPECT_EQ(mbpollRead(port, 3, "4:hex", 110, 2),
              "110=0x0000 111=0x4148");
    EXPECT_EQ(mbpollRead(port, 3, "0", 5, 1), "5=1");
    main->N20Click();

    // P moves to 200; F and C leave the mapping.
    rt.SlaveSettings.Registers = {{QStringLiteral("P"), 200, 0, 0}};
    rt.SlaveSettings.Coils.clear();
    main->N19Click();
    EXPECT_EQ(mbpollRead(port, 3, "4:hex", 200, 1), "200=0x1170");
    EXPECT_EQ(mbpollRead(port, 3, "4:hex", 100, 1), "100=0x0000");
    EXPECT_EQ(mbpollRead(port, 3, "4:hex", 110, 2),
              "110=0x0000 111=0x0000");
    EXPECT_EQ(mbpollRead(port, 3, "0", 5, 1), "5=0");
    // And changes go on reaching the new address.
    rt.SetVariableFromSource(QStringLiteral("P"), 1, QStringLiteral("5"));
    EXPECT_EQ(mbpollRead(port, 3, "4:hex", 200, 1), "200=0x0005");
    main->N20Click();
}

#ifdef KORVEX_MODBUS_TEST_SERVER
// "Записать_ModBus" in run mode against a libmodbus server: the register
// holds what the expression gave, as a master we did not write reads it; with
// control forbidden without log-in and the log-in cancelled, nothing is written.
TEST(KorvexProgram, ScriptModbusWriteReachesTheDeviceAndMbpollReadsIt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
        GTEST_SKIP() << "mbpoll missing";
    kvx::ScopedDialogs dialogs;
    PeerProcess server;
    // The server is started on port 0 and prints the port it took on a line beginning "PORT ";
    // mid(5) drops that prefix.
    ASSERT_TRUE(server.start(QStringLiteral(KORVEX_MODBUS_TEST_SERVER),
                             {QStringLiteral("--image"), QStringLiteral("blank"), QStringLiteral("tcp"), QStringLiteral("0")}));
    QString portLine;
    ASSERT_TRUE(server.waitLine(QStringLiteral("PORT "), 5000, &portLine)) << server.errors().toStdString();
    const QString port = portLine.mid(5);

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    TModBus_dev dev = makeDevice("PLC", QString(), {grp("AI", 4, 1, 2)});
    dev.protocol = 1;
    dev.ipAddress = QStringLiteral("127.0.0.1");
    dev.tcpPort = port.toInt();
    dev.address = 1;
    QString error;
    ASSERT_TRUE(AddModbusDevice(dev, TNomerTelefona{}, &error)) << error.toStdString();
    Tx2 v;
    v.Perem = QStringLiteral("Reg");
    v.slot = VarType::ModbusDevice;
    v.AppName = QStringLiteral("PLC");
    v.TopicName = QStringLiteral("AI_400002");
    ASSERT_GT(rt.vars().add(v), 0);

    // Reads register 2 of unit 1 with mbpoll. The process is killed if it has not finished within
    // 10000 ms, and its standard output is returned for the "[2]: \t42" check.
    const auto readRegister2 = [&] {
        QProcess mbpoll;
        mbpoll.start(QStringLiteral("mbpoll"), {QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"), port,
                                                QStringLiteral("-a"), QStringLiteral("1"), QStringLiteral("-t"),
                                                QStringLiteral("4"), QStringLiteral("-r"), QStringLiteral("2"),
                                                QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-1"),
                                                QStringLiteral("127.0.0.1")});
        if (!mbpoll.waitForFinished(10000))
            mbpoll.kill();
        return QString::fromLocal8Bit(mbpoll.readAllStandardOutput());
    };

    main->N19Click();
    // The script argument "6*7" is evaluated before writing: the server logs the value 42, and the
    // register then reads 42.
    main->scripts().RunScriptStatement(QStringLiteral("Записать_ModBus(\"1\",\"Reg\",\"6*7\")"), QString());
    EXPECT_TRUE(server.waitLine(QStringLiteral("W 16 1 42"), 5000)) << server.lines().join('|').toStdString();
    EXPECT_TRUE(readRegister2().contains(QStringLiteral("[2]: \t42"))) << readRegister2().toStdString();

    // Control now needs a log-in and no operator is set, so the write asks for one. The queued
    // answer clicks Cancel and returns the dialog's result.
    rt.ForbidControlWithoutLogin = true;
    rt.CurrentOperator.clear();
    dialogs.fake.dialogAnswers = {[](QDialog& d) {
        dynamic_cast<TDialog_regist&>(d).CancelBtn->click();
        return d.result();
    }};
    main->scripts().RunScriptStatement(QStringLiteral("Записать_ModBus(\"1\",\"Reg\",\"7\")"), QString());
    EXPECT_TRUE(dialogs.fake.dialogAnswers.isEmpty()); // the log-in was offered
    // The pause gives any write that had started time to reach the server. The register must still
    // read 42, and the server must have logged just one write.
    QThread::msleep(300);
    QCoreApplication::processEvents();
    EXPECT_TRUE(readRegister2().contains(QStringLiteral("[2]: \t42")));
    EXPECT_EQ(server.lines().filter(QStringLiteral("W ")).size(), 1);
    main->N20Click();
}
#endif
