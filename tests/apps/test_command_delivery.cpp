// Commands as the program sends them: a switch picture, a set-point, a script
// and an IEC 104 execute, each against a Modbus window register that is not
// bound, a device that no thread polls, a device whose connection is down,
// one that answers with exception 4, one slower than its time-out, polling
// switched off and a good register of a libmodbus device. A command that
// does not reach its device says why: in the event journal, to the operator,
// and as a negative confirmation to the control centre; a command is
// confirmed only once its device took it, and the devices see exactly the
// good writes. Writes by name to a drawn element go through its value
// operation. Background writes (scripts) that keep failing are journalled
// once; a polled value read before a write went out never overwrites it.
#include "IecStationWiring.h"
#include "JournalLines.h"
#include "KorvexWiring.h"
#include "MasterPeer.h"
#include "ModbusTestTables.h"

#include "ChangePipeline.h"
#include "ComponentFactory.h"
#include "Dialogs.h"
#include "FreePort.h"
#include "HistoryArchive.h"
#include "iec104/MessBuff.h"
#include "ModbusMasterHub.h"
#include "MonotonicClock.h"
#include "PeerProcess.h"
#include "SchemeControls.h"
#include "ScriptEngine.h"
#include "TForm1.h"
#include "TOPCForm.h"
#include "TStaticTextVs.h"
#include "TimageVS.h"
#include "iec104/station/IecStation.h"

#include <QPushButton>
#include <QStatusBar>
#include <gtest/gtest.h>
#include <optional>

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

} // namespace

TEST(KorvexCommands, EveryCommandReachesItsDeviceOrSaysWhy)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    CreateMessBuff(1000);
    PeerProcess server, refuser, slow;
    const int port = startServer(server, {});
    ASSERT_GT(port, 0) << server.errors().toStdString();
    // Every write answered with exception 4; every write answered after
    // 4 s, past the 3 s that a Modbus TCP device is given.
    const int refuserPort = startServer(refuser, {QStringLiteral("--write-exception")});
    ASSERT_GT(refuserPort, 0) << refuser.errors().toStdString();
    const int slowPort = startServer(slow, {QStringLiteral("--write-delay"), QStringLiteral("4000")});
    ASSERT_GT(slowPort, 0) << slow.errors().toStdString();
    const int downPort = freeLocalPort();

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    // "PLC", sixteen more devices on its server, "Down", "Refuser" and "Slow"
    // take the twenty polling threads; "Far" is left without one.
    QString error;
    ASSERT_TRUE(AddModbusDevice(tcpDevice("PLC", port), TNomerTelefona{}, &error)) << error.toStdString();
    for (int i = 1; i <= 16; ++i) {
        const QByteArray name = "F" + QByteArray::number(i);
        ASSERT_TRUE(AddModbusDevice(tcpDevice(name.constData(), port), TNomerTelefona{}, &error));
    }
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Down", downPort), TNomerTelefona{}, &error));
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Refuser", refuserPort), TNomerTelefona{}, &error));
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Slow", slowPort), TNomerTelefona{}, &error));
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Far", port), TNomerTelefona{}, &error));

    addVariable(rt, QStringLiteral("Good"), VarType::ModbusDevice, QStringLiteral("PLC"), QStringLiteral("AI_400001"));
    addVariable(rt, QStringLiteral("Unbound"), VarType::ModbusDevice, QStringLiteral("PLC"), QStringLiteral("AI_400099"));
    addVariable(rt, QStringLiteral("Unpolled"), VarType::ModbusDevice, QStringLiteral("Far"), QStringLiteral("AI_400001"));
    addVariable(rt, QStringLiteral("Lost"), VarType::ModbusDevice, QStringLiteral("Down"), QStringLiteral("AI_400001"));
    addVariable(rt, QStringLiteral("Refused"), VarType::ModbusDevice, QStringLiteral("Refuser"),
                QStringLiteral("AI_400001"));
    addVariable(rt, QStringLiteral("Late"), VarType::ModbusDevice, QStringLiteral("Slow"), QStringLiteral("AI_400001"));
    addVariable(rt, QStringLiteral("Seen"), VarType::Constant);

    // The control centre's single commands: command address 5010 + n.
    rt.pipeline().UseIec104 = true;
    rt.SlaveSettings.MbSlaveAddress = 1;
    rt.SlaveSettings.Inputs = {{QStringLiteral("Good"), 10, 5010, 0},    {QStringLiteral("Unbound"), 11, 5011, 0},
                               {QStringLiteral("Unpolled"), 12, 5012, 0}, {QStringLiteral("Lost"), 13, 5013, 0},
                               {QStringLiteral("Refused"), 14, 5014, 0},  {QStringLiteral("Late"), 15, 5015, 0}};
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
    auto* host = factoryOf(*main).host();

    JournalLines written(rt);
    QStringList& journal = written.lines;

    main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    ModbusMasterHub* hub = ModbusMasterHub::instance();
    ASSERT_EQ(hub->threadCount(), 20);
    for (const char* polled : {"Good", "Refused", "Late"})
        ASSERT_TRUE(waitFor([&] { return statusOf(*main, *hub, polled) == 0; }, 20000)) << polled << " polled";

    MasterPeer centre;
    centre.autoAck = true;
    ASSERT_TRUE(centre.connect(iec.station->listeningPort()));
    centre.startDt();

    enum Source { Switch, SetPoint, Script, Iec };
    struct Case {
        const char* condition;
        const char* target;
        int ioa;          // command address, 0: no IEC 104 signal
        const char* why;  // part of the reason, empty: the write goes out
        bool atDevice;    // the reason comes from the device, after the write went out
        // The switch picture writes "True"; then the set-point's answer and
        // the script's expression.
        const char* setPoint;
        const char* script;
    };
    const Case cases[] = {
        {"register not bound", "Unbound", 5011, "не привязана к регистру", false, "5", "7"},
        {"device not polled", "Unpolled", 5012, "не опрашивается", false, "5", "7"},
        {"connection down", "Lost", 5013, "Нет соединения", true, "5", "7"},
        {"exception reply", "Refused", 5014, "Ошибка устройства 4", true, "5", "7"},
        {"slower than its time-out", "Late", 5015, "Нет ответа", true, "5", "7"},
        {"good register", "Good", 5010, "", false, "5", "7"},
        {"drawn element", "Q5", 0, "", false, "0", "-1"},
        {"polling off", "Good", 5010, "опрос не запущен", false, "5", "7"},
    };
    // The drawn element's state after each source, and what its script noted.
    const int drawnStates[] = {1, 0, 1};
    // A Modbus TCP device is given 3 s for an answer and a write is tried
    // twice: the outcome is due 6 s after the command, whatever the
    // device's thread was busy with when it came (the slow device is still
    // answering the previous command's write then). A write that waited for
    // a try of the device's before its own comes a whole time-out later or
    // more; what lies below that is the hand-over to the scan, however slow
    // the machine.
    constexpr qint64 outcomeBoundMs = 2 * 3000 + 3000;

    qsizetype goodWrites = 0;
    for (const Case& c : cases) {
        const QString target = QString::fromLatin1(c.target);
        if (QByteArray(c.condition) == "polling off") {
            auto* modbusWindow = main->findChild<TOPCForm*>();
            ASSERT_NE(modbusWindow, nullptr);
            modbusWindow->Button1->click();
            ASSERT_FALSE(hub->pollingSwitch());
        }
        for (Source s : {Switch, SetPoint, Script, Iec}) {
            if (s == Iec && c.ioa == 0)
                continue;
            SCOPED_TRACE(std::string(c.condition) + ", source " + std::to_string(int(s)));
            journal.clear();
            dialogs.fake.asked.clear();
            main->statusBar()->clearMessage();
            centre.clear();
            const qint64 start = SteadyClock().nowMs();
            switch (s) {
            case Switch:
                pic->setProperty("NamePeremTU", target);
                host->componentClick(pic);
                break;
            case SetPoint:
                setPoint->setProperty("NamePerem", target);
                dialogs.fake.inputAnswers = {QString::fromLatin1(c.setPoint)};
                host->componentMouseDown(setPoint, Qt::LeftButton, QPoint());
                break;
            case Script:
                main->scripts().RunScriptStatement(
                    QStringLiteral("Записать_значение_в_переменную(\"1\",\"%1\",\"%2\")")
                        .arg(target, QString::fromLatin1(c.script)),
                    QString());
                break;
            case Iec:
                centre.sendCommand(45, 6, 1, c.ioa, QByteArray(1, char(0x00)));
                break;
            }
            const bool refused = *c.why != 0;
            const QString why = QString::fromUtf8(c.why);
            auto journalled = [&] {
                return !journal.filter(why).filter(QStringLiteral("не выполнен")).isEmpty()
                    || !journal.filter(why).filter(QStringLiteral("не записан")).isEmpty();
            };
            auto told = [&] {
                QString text = main->statusBar()->currentMessage();
                for (const auto& q : dialogs.fake.asked)
                    text += QLatin1Char('|') + q.text;
                return text;
            };
            if (refused) {
                // Refused at once, or failed at the device within its time-out
                // times its attempts.
                EXPECT_TRUE(waitFor([&] { return journalled() && told().contains(why); }, 30000))
                    << journal.join(QLatin1Char('|')).toStdString() << " / " << told().toStdString();
                if (c.atDevice) {
                    EXPECT_LT(SteadyClock().nowMs() - start, outcomeBoundMs);
                }
                EXPECT_TRUE(told().contains(target)) << told().toStdString();
                // Nothing says the command was done.
                for (const QString& line : journal)
                    EXPECT_FALSE(line.contains(QStringLiteral("Команда Включить")) && !line.contains(QStringLiteral("не выполнена")))
                        << line.toStdString();
            } else {
                EXPECT_TRUE(waitFor([&] { return hub->unfinishedWriteCount() == 0; }, 30000));
                EXPECT_TRUE(journal.filter(QStringLiteral("не выполнен")).isEmpty()
                            && journal.filter(QStringLiteral("не записан")).isEmpty())
                    << journal.join(QLatin1Char('|')).toStdString();
                for (const char* failure : {"не выполнен", "не записан", "не отправлен"})
                    EXPECT_FALSE(told().contains(QString::fromUtf8(failure))) << told().toStdString();
                if (s == Switch && target == QLatin1String("Good")) {
                    EXPECT_EQ(journal.filter(QStringLiteral("Команда Включить")).size(), 1)
                        << journal.join(QLatin1Char('|')).toStdString();
                }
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
                }, 30000));
                EXPECT_EQ(con->negative(), refused) << "execution confirmation";
                QList<int> causes;
                for (const PeerAsdu& a : centre.asdus())
                    if (a.type == 45)
                        causes << (a.causeCode() | (a.negative() ? 0x40 : 0));
                if (!refused) {
                    ASSERT_TRUE(waitFor([&] {
                        causes.clear();
                        for (const PeerAsdu& a : centre.asdus())
                            if (a.type == 45)
                                causes << (a.causeCode() | (a.negative() ? 0x40 : 0));
                        return causes.size() >= 2;
                    }, 30000));
                    EXPECT_EQ(causes, (QList<int>{7, 10}));
                } else {
                    EXPECT_EQ(causes, (QList<int>{7 | 0x40}));
                }
            }
            if (!refused && target == QLatin1String("Good")) {
                // The write has gone out before the next command.
                ++goodWrites;
                EXPECT_TRUE(waitFor([&] { return server.lines().filter(QStringLiteral("W ")).size() >= goodWrites; },
                                    10000));
            }
            if (target == QLatin1String("Q5")) {
                // The element's state and its action script, as a click gives them.
                EXPECT_EQ(model.element(drawn).state, drawnStates[s]);
                EXPECT_EQ(rt.vars().at(rt.vars().indexOf(QStringLiteral("Seen"))).ValueStr,
                          QString::number(drawnStates[s] + 10));
            }
        }
    }

    // The devices saw exactly the good writes, in order; the device that
    // answers with an exception took none.
    const QStringList expected = {QStringLiteral("W 16 0 1"), QStringLiteral("W 16 0 5"), QStringLiteral("W 16 0 7"),
                                  QStringLiteral("W 16 0 0")};
    EXPECT_EQ(server.lines().filter(QStringLiteral("W ")), expected);
    EXPECT_TRUE(refuser.lines().filter(QStringLiteral("W ")).isEmpty());
    EXPECT_EQ(refuser.lines().filter(QStringLiteral("E 16 0")).size(), 4);

    main->N20Click();
    resetModbusMasterGlobals();
}

// A script that toggles a coil: each write is one transition in the journal,
// never a value the device reported before the write reached it.
TEST(KorvexCommands, PolledValuesNeverUndoAWriteNotYetDone)
{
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
        main->scripts().RunScriptStatement(
            QStringLiteral("Записать_значение_в_переменную(\"1\",\"Coil\",\"%1\")").arg(n % 2), QString());
    }
    ASSERT_TRUE(waitFor([&] { return server.lines().filter(QStringLiteral("W 5 0")).size() == toggles; }, 30000))
        << server.lines().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(waitFor([&] { return hub->unfinishedWriteCount() == 0; }, 30000));
    const int seen = polls;
    ASSERT_TRUE(waitFor([&] { return polls >= seen + 4; }, 20000)) << "polled after the last write";

    const QStringList transitions = written.lines.filter(QStringLiteral("Coil"));
    EXPECT_EQ(transitions.size(), toggles) << transitions.join(QLatin1Char('|')).toStdString();
    for (int i = 0; i < transitions.size(); ++i)
        EXPECT_TRUE(transitions[i].contains(i % 2 == 0 ? QStringLiteral("Включение") : QStringLiteral("Отключение")))
            << transitions[i].toStdString();
    EXPECT_EQ(rt.vars().at(rt.vars().indexOf(QStringLiteral("Coil"))).ValueStr, QStringLiteral("0"));

    main->N20Click();
    resetModbusMasterGlobals();
}

// A device that answers its reads only after 4 s, past the 3 s it is given,
// read with two repeats: a write given just after the first read went out
// would wait 9 s behind it. Its outcome is still due 6 s after it was given:
// it fails with "Нет ответа", and the device never gets it later.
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
    ASSERT_TRUE(waitFor([&] { return !written.lines.filter(QStringLiteral("Нет ответа")).isEmpty(); }, 30000))
        << written.lines.join(QLatin1Char('|')).toStdString();
    // Due at 6 s; behind the read it would come at 9 s or later.
    EXPECT_LT(SteadyClock().nowMs() - start, 2 * 3000 + 3000);
    // The three tries of that read and one of the next have reached the
    // device: a write sent after the read would be before the last of them.
    ASSERT_TRUE(waitFor([&] { return server.lines().filter(QStringLiteral("R ")).size() >= 4; }, 30000));
    EXPECT_TRUE(server.lines().filter(QStringLiteral("W ")).isEmpty()) << server.lines().join(QLatin1Char('|')).toStdString();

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

#endif
