// Commands as the program sends them: a switch picture, a set-point, a script
// and an IEC 104 execute, each against a Modbus window register that is not
// bound, a device that no thread polls, polling switched off and a good
// register of a libmodbus device. A command that does not reach its device
// says why: in the event journal, to the operator, and as a negative
// confirmation to the control centre; the device sees exactly the good writes.
// Writes by name to a drawn element go through its value operation.
#include "IecStationWiring.h"
#include "JournalLines.h"
#include "KorvexWiring.h"
#include "MasterPeer.h"
#include "ModbusTestTables.h"

#include "ChangePipeline.h"
#include "ComponentFactory.h"
#include "Dialogs.h"
#include "HistoryArchive.h"
#include "iec104/MessBuff.h"
#include "ModbusMasterHub.h"
#include "PeerProcess.h"
#include "SchemeControls.h"
#include "ScriptEngine.h"
#include "TForm1.h"
#include "TOPCForm.h"
#include "TStaticTextVs.h"
#include "TimageVS.h"
#include "iec104/station/IecStation.h"

#include <QPushButton>
#include <optional>
#include <QStatusBar>
#include <gtest/gtest.h>

#ifdef KORVEX_MODBUS_TEST_SERVER

namespace {

elements::ComponentFactory& factoryOf(TMain& main)
{
    auto* w = qobject_cast<TForm1*>(main.firstSchemeWindow());
    auto* sc = dynamic_cast<elements::SchemeControls*>(w->placedControls());
    return sc->factory();
}

TModBus_dev tcpDevice(const char* name, int port)
{
    TModBus_dev d = makeDevice(name, QString(), {grp("AI", 4, 1, 2)});
    d.protocol = 1;
    d.ipAddress = QStringLiteral("127.0.0.1");
    d.tcpPort = port;
    d.address = 1;
    return d;
}

void addVariable(Runtime& rt, const QString& name, quint8 slot, const QString& device = QString(),
                 const QString& address = QString())
{
    Tx2 v;
    v.Perem = name;
    v.slot = slot;
    v.AppName = device;
    v.TopicName = address;
    v.ValueStr = QStringLiteral("0");
    ASSERT_GT(rt.vars().add(v), 0);
}

} // namespace

TEST(KorvexCommands, EveryCommandReachesItsDeviceOrSaysWhy)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    CreateMessBuff(1000);
    PeerProcess server;
    ASSERT_TRUE(server.start(QStringLiteral(KORVEX_MODBUS_TEST_SERVER),
                             {QStringLiteral("--image"), QStringLiteral("blank"), QStringLiteral("tcp"), QStringLiteral("0")}));
    QString portLine;
    ASSERT_TRUE(server.waitLine(QStringLiteral("PORT "), 5000, &portLine)) << server.errors().toStdString();
    const int port = portLine.mid(5).toInt();

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    // "PLC" and nineteen more devices take the twenty polling threads; "Far"
    // is left without one.
    QString error;
    ASSERT_TRUE(AddModbusDevice(tcpDevice("PLC", port), TNomerTelefona{}, &error)) << error.toStdString();
    for (int i = 1; i <= 19; ++i) {
        const QByteArray name = "F" + QByteArray::number(i);
        ASSERT_TRUE(AddModbusDevice(tcpDevice(name.constData(), port), TNomerTelefona{}, &error));
    }
    ASSERT_TRUE(AddModbusDevice(tcpDevice("Far", port), TNomerTelefona{}, &error));

    addVariable(rt, QStringLiteral("Good"), VarType::ModbusDevice, QStringLiteral("PLC"), QStringLiteral("AI_400001"));
    addVariable(rt, QStringLiteral("Unbound"), VarType::ModbusDevice, QStringLiteral("PLC"), QStringLiteral("AI_400099"));
    addVariable(rt, QStringLiteral("Unpolled"), VarType::ModbusDevice, QStringLiteral("Far"), QStringLiteral("AI_400001"));
    addVariable(rt, QStringLiteral("Seen"), VarType::Constant);

    // The control centre's single commands: command address 5010 + n.
    rt.pipeline().UseIec104 = true;
    rt.SlaveSettings.MbSlaveAddress = 1;
    rt.SlaveSettings.Inputs = {{QStringLiteral("Good"), 10, 5010, 0},
                               {QStringLiteral("Unbound"), 11, 5011, 0},
                               {QStringLiteral("Unpolled"), 12, 5012, 0}};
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
    ASSERT_TRUE(waitFor([&] { return hub->indent(rt.vars().at(rt.vars().indexOf(QStringLiteral("Good"))).RegisterNo).status == 0; }, 10000))
        << "PLC polled";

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
        // The switch picture writes "True"; then the set-point's answer and
        // the script's expression.
        const char* setPoint;
        const char* script;
    };
    const Case cases[] = {
        {"register not bound", "Unbound", 5011, "не привязана к регистру", "5", "7"},
        {"device not polled", "Unpolled", 5012, "не опрашивается", "5", "7"},
        {"good register", "Good", 5010, "", "5", "7"},
        {"drawn element", "Q5", 0, "", "0", "-1"},
        {"polling off", "Good", 5010, "опрос не запущен", "5", "7"},
    };
    // The drawn element's state after each source, and what its script noted.
    const int drawnStates[] = {1, 0, 1};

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
            if (s == Iec) {
                std::optional<PeerAsdu> con;
                ASSERT_TRUE(waitFor([&] {
                    for (const PeerAsdu& a : centre.asdus())
                        if (a.type == 45 && a.causeCode() == 7)
                            con = a;
                    return con.has_value();
                }, 5000));
                EXPECT_EQ(con->negative(), refused) << "execution confirmation";
            }
            const QString why = QString::fromUtf8(c.why);
            const bool journalled = !journal.filter(why).filter(QStringLiteral("не выполнен")).isEmpty()
                || !journal.filter(why).filter(QStringLiteral("не записан")).isEmpty();
            QString told = main->statusBar()->currentMessage();
            for (const auto& q : dialogs.fake.asked)
                told += QLatin1Char('|') + q.text;
            if (refused) {
                EXPECT_TRUE(journalled) << journal.join(QLatin1Char('|')).toStdString();
                EXPECT_TRUE(told.contains(why) && told.contains(target)) << told.toStdString();
            } else {
                EXPECT_TRUE(journal.filter(QStringLiteral("не выполнен")).isEmpty()
                            && journal.filter(QStringLiteral("не записан")).isEmpty())
                    << journal.join(QLatin1Char('|')).toStdString();
                for (const char* failure : {"не выполнен", "не записан", "не отправлен"})
                    EXPECT_FALSE(told.contains(QString::fromUtf8(failure))) << told.toStdString();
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

    // The device saw exactly the good writes, in order.
    const QStringList expected = {QStringLiteral("W 16 0 1"), QStringLiteral("W 16 0 5"), QStringLiteral("W 16 0 7"),
                                  QStringLiteral("W 16 0 0")};
    EXPECT_EQ(server.lines().filter(QStringLiteral("W ")), expected);

    main->N20Click();
    resetModbusMasterGlobals();
}

#endif
