// Run-mode clicks on drawn switches: the new state, the OPC write and the
// old-path Modbus write slots, and what refuses a click; switches bound to
// real devices, whose pictures follow what the devices did.
#include "JournalLines.h"
#include "KorvexWiring.h"
#include "SchemeRenderer.h"
#include "SchemeServices.h"
#include "TForm1.h"

#include "Cp1251.h"
#include "Dialogs.h"
#include "EventJournal.h"
#include "FreePort.h"
#include "MainMenus.h"
#include "OpcTestServer.h"
#include "PeerProcess.h"
#include "ScanCycle.h"
#include "ScriptEngine.h"

#include <QAction>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using scheme::SwitchClick;

namespace {

struct OpcRecorder : IWriteThrough {
    QStringList writes;
    void WriteIniVariable(const QString&, const QString&) override {}
    void WriteToDevice(quint8 type, int, const QString& name, const QString& value, WriteDone done) override
    {
        if (type == VarType::Opc)
            writes << name + QLatin1Char('=') + value;
        done(WriteResult::ok());
    }
};

struct Fixture {
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main{korvex::createMainWindow()};
    Runtime& rt = main->runtime();
    ScanCycle& scan = rt.scan();
    TForm1* w = qobject_cast<TForm1*>(main->firstSchemeWindow());
    OpcRecorder opc;
    IWriteThrough* previousWriteThrough = rt.writeThrough();
    QStringList posted;

    Fixture()
    {
        rt.setWriteThrough(&opc);
        rt.OldPathLineCount = 3;
        rt.OldPathLines[1].DeviceName = QStringLiteral("L1");
        rt.OldPathLines[2].DeviceName = QStringLiteral("L2");
        rt.OldPathLines[3].DeviceName = QStringLiteral("L1"); // the last of a name is used
        rt.OldPathLines[1].Port.clear(); // run mode polls no port here
        // No device on these lines: nothing is polled, so no poll draws
        // the switches unknown under the clicks.
        for (int k = 1; k <= 3; ++k) {
            TModBusPr& l = rt.OldPathLines[size_t(k)];
            l.PollCoils = l.PollInputs = l.PollRegisters = false;
        }
        // A device that takes every posted write at once.
        scan.PostModbusCoilWrite = [this](int reg, int v, WriteDone done) {
            posted << QStringLiteral("coil %1=%2 line %3").arg(reg).arg(v).arg(scan.CurrentOldPathLine);
            done(WriteResult::ok());
        };
        scan.PostModbusRegisterWrite = [this](int reg, int v, WriteDone done) {
            posted << QStringLiteral("reg %1=%2 line %3").arg(reg).arg(v).arg(scan.CurrentOldPathLine);
            done(WriteResult::ok());
        };
        scan.processEvents = [] {};
        main->N19Click();
    }
    ~Fixture()
    {
        main->N20Click();
        rt.setWriteThrough(previousWriteThrough);
    }

    int add(int role, int sourceKind, int state, const char* line = "", const char* type = "", const char* reg = "")
    {
        scheme::SchemeModel& m = w->model();
        const int e = m.allocateElementSlot();
        // spaced apart, so that a click at one's middle hits only that one
        m.setElementGeometry(e, 10 + 60 * ((e - 1) % 12), 10 + 80 * ((e - 1) / 12), 1, scheme::Kind::Picture);
        scheme::ret& el = m.element(e);
        el.role = role;
        el.sourceKind = sourceKind;
        el.state = state;
        el.name = QStringLiteral("sw%1").arg(e);
        el.source1 = QString::fromLatin1(line);
        el.source2 = QString::fromLatin1(type);
        el.source3 = QString::fromLatin1(reg);
        m.setPreviousState(e, state);
        return e;
    }
    SwitchClick click(int e) { return scheme::ClickDrawnElement(*w, rt, e); }
    // A left click at the element's middle, as the operator's mouse gives it.
    void mouseClick(int e)
    {
        const scheme::ret& el = w->model().element(e);
        const int z = w->model().zoomPercent;
        const QPoint mid((el.x1 + el.x2) / 2 * z / 100, (el.y1 + el.y2) / 2 * z / 100);
        QTest::mouseClick(w->Image1, Qt::LeftButton, {}, mid);
    }
    int state(int e) const { return w->model().element(e).state; }
};

// What the operator sees of a breaker in the window's picture as it is on
// the screen: closed, a solid block; open, a hollow box; unknown, a hollow
// box with a question mark in the unknown colour.
enum Look { Closed, Open, Unknown };
Look lookOf(TForm1& w, int e)
{
    const QImage shot = w.Image1->grab().toImage();
    const scheme::SchemeModel& m = w.model();
    const scheme::ret& el = m.element(e);
    const int z = m.zoomPercent;
    for (int y = el.y1 * z / 100; y < el.y2 * z / 100; ++y)
        for (int x = el.x1 * z / 100; x < el.x2 * z / 100; ++x)
            if (shot.pixelColor(x, y) == scheme::unknownStateColour())
                return Unknown;
    // Inside the box, off its bar.
    const QPoint inside((3 * el.x1 + el.x2) / 4 * z / 100, (3 * el.y1 + el.y2) / 4 * z / 100);
    return shot.pixelColor(inside) == scheme::toQColor(m.backgroundColour) ? Open : Closed;
}

// A breaker as a scheme file gives it, right of the ones before it, in the
// state the file gave it.
int addBreaker(scheme::SchemeModel& m, const char* name, int sourceKind, const char* line, int savedState)
{
    const int e = m.allocateElementSlot();
    m.setElementGeometry(e, 10 + 80 * (e - 1), 10, 2, scheme::Kind::Breaker);
    scheme::ret& el = m.element(e);
    el.x2 = el.x1 + 24; // as a breaker of a scheme file
    el.y2 = el.y1 + 32;
    el.role = 2;
    el.sourceKind = sourceKind;
    el.name = QString::fromLatin1(name);
    el.source1 = QString::fromLatin1(line);
    el.source2 = QStringLiteral("0");
    el.source3 = QStringLiteral("3"); // coil 3: wire address 2
    el.state = savedState;
    m.setPreviousState(e, savedState);
    return e;
}

} // namespace

// Clicks by mouse in run mode, one case each: the new state, the write it
// makes and the message a bad source gives.
TEST(DrawnSwitchClick, StatesAndWrites)
{
    Fixture f;
    f.main->resize(1000, 700);
    f.main->show();
    struct Case {
        const char* what;
        int role, sourceKind, state;
        const char *line, *type, *reg;
        SwitchClick result; // what the click command answers
        int newState;
        const char* opc;
        const char* post;
        bool message;
    };
    const Case cases[] = {
        {"switch on", 2, 0, 0, "", "", "", SwitchClick::Switched, 1, "", "", false},
        {"switch off", 2, 0, 1, "", "", "", SwitchClick::Switched, 0, "", "", false},
        {"winding always to 0", 3, 0, 1, "", "", "", SwitchClick::Switched, 0, "", "", false},
        {"winding stays 0", 3, 0, 0, "", "", "", SwitchClick::Switched, 0, "", "", false},
        {"discrete input not clickable", 1, 0, 1, "", "", "", SwitchClick::NotClickable, 1, "", "", false},
        {"OPC on", 2, 14, 0, "", "", "", SwitchClick::Switched, 1, "=-1", "", false},
        {"OPC off", 2, 14, 1, "", "", "", SwitchClick::Switched, 0, "=0", "", false},
        {"coil", 2, 11, 0, "L2", "0", "17", SwitchClick::Switched, 1, "", "coil 17=1 line 2", false},
        {"register, last line of the name", 2, 11, 1, "L1", " 4", "300", SwitchClick::Switched, 0, "",
         "reg 300=0 line 3", false},
        {"register type 3 posts nothing", 2, 11, 0, "L1", "3", "5", SwitchClick::Switched, 1, "", "", false},
        {"type not a number", 2, 11, 0, "L1", "x", "5", SwitchClick::BadSource, 0, "", "", true},
        {"register not a number", 2, 11, 0, "L1", "0", "", SwitchClick::BadSource, 0, "", "", true},
        {"unknown line", 2, 11, 0, "L9", "0", "5", SwitchClick::BadSource, 0, "", "", true},
    };
    for (const Case& c : cases) {
        f.opc.writes.clear();
        f.posted.clear();
        f.dialogs.fake.asked.clear();
        const int e = f.add(c.role, c.sourceKind, c.state, c.line, c.type, c.reg);
        f.mouseClick(e);
        EXPECT_EQ(f.state(e), c.newState) << c.what;
        EXPECT_EQ(f.w->model().previousState(e), c.newState) << c.what;
        const QString opc = QString::fromLatin1(c.opc);
        EXPECT_EQ(f.opc.writes, opc.isEmpty() ? QStringList() : QStringList{f.w->model().element(e).name + opc})
            << c.what;
        const QString post = QString::fromLatin1(c.post);
        EXPECT_EQ(f.posted, post.isEmpty() ? QStringList() : QStringList{post}) << c.what;
        EXPECT_EQ(f.dialogs.fake.asked.size(), c.message ? 1 : 0) << c.what;
        // the command itself, on a twin in the same state, answers the same
        const int twin = f.add(c.role, c.sourceKind, c.state, c.line, c.type, c.reg);
        EXPECT_EQ(f.click(twin), c.result) << c.what;
    }

    // In edit mode a click only selects the element.
    f.main->N20Click();
    const int e = f.add(2, 14, 0);
    f.opc.writes.clear();
    f.dialogs.fake.asked.clear();
    f.mouseClick(e);
    EXPECT_EQ(f.w->model().selectedElement, e);
    EXPECT_EQ(f.state(e), 0);
    EXPECT_TRUE(f.opc.writes.isEmpty());
    EXPECT_TRUE(f.dialogs.fake.asked.isEmpty());
    f.main->N19Click(); // the fixture leaves run mode
}

// A switch drawn unknown (nothing read of its device, its line silent, a
// script's value unknown) is not toggled on a guess: the operator is told
// that its state is unknown, and no device is written, whatever the state
// the element keeps.
TEST(DrawnSwitchClick, ASwitchDrawnUnknownIsNotToggled)
{
    Fixture f;
    struct Case {
        const char* what;
        int sourceKind, state;
        const char *line, *type, *reg;
    };
    const Case cases[] = {
        {"no device, kept 0", 0, 0, "", "", ""},
        {"OPC item, kept 1", 14, 1, "", "", ""},
        {"old-path coil, kept 0", 11, 0, "L2", "0", "17"},
        {"old-path register, kept 1", 11, 1, "L1", "4", "300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.opc.writes.clear();
        f.posted.clear();
        f.dialogs.fake.asked.clear();
        const int e = f.add(2, c.sourceKind, c.state, c.line, c.type, c.reg);
        f.w->model().element(e).badQuality = 1;
        EXPECT_EQ(f.click(e), SwitchClick::StateUnknown);
        EXPECT_EQ(f.state(e), c.state);
        EXPECT_TRUE(f.opc.writes.isEmpty());
        EXPECT_TRUE(f.posted.isEmpty());
        ASSERT_EQ(f.dialogs.fake.asked.size(), 1);
        EXPECT_TRUE(f.dialogs.fake.asked[0].text.contains(QStringLiteral("неизвестно")))
            << f.dialogs.fake.asked[0].text.toStdString();
        EXPECT_TRUE(f.dialogs.fake.asked[0].text.contains(f.w->model().element(e).name));
        // Once its state is read the click toggles it again.
        f.w->model().element(e).badQuality = 0;
        EXPECT_NE(f.click(e), SwitchClick::StateUnknown);
        EXPECT_EQ(f.state(e), 1 - c.state);
    }
}

TEST(DrawnSwitchClick, RefusedWhenTheOperatorMayNotAct)
{
    Fixture f;
    bool offered = false;
    f.rt.setControlCheck([&offered](bool offerLogin) {
        offered = offerLogin;
        return false;
    });
    const int e = f.add(2, 14, 0);
    EXPECT_EQ(f.click(e), SwitchClick::NotAllowed);
    EXPECT_TRUE(offered);
    EXPECT_EQ(f.state(e), 0);
    EXPECT_TRUE(f.opc.writes.isEmpty());
}

// Drawn switches of OPC items, as the program wires itself: each writes,
// and shows, the item of the variable of its name. Before the first read of
// its item a switch is drawn unknown, whatever state the scheme file gave
// it; from the first read on it shows what the item holds, in every window
// that has it; a value that is neither on nor off, or of bad quality, is
// drawn unknown again. A new run starts unknown again.
TEST(DrawnSwitchClick, AnOpcSwitchShowsItsItemFromTheFirstRead)
{
    kvx::ScopedDialogs dialogs;
    ScopedOpcServer opc;
    OpcTestServer::Server server;
    server.classId = QStringLiteral("{11111111-0000-0000-0000-000000000072}");
    // Q1 is read as the run starts; Q2 gives nothing to a read until later.
    server.items.insert(QStringLiteral("Breaker.Q1"), {0, 0xC0});
    OpcTestServer::Item unread;
    unread.value = 1;
    unread.failRead = true;
    server.items.insert(QStringLiteral("Breaker.Q2"), unread);
    opc.server.servers.insert(QStringLiteral("Test.Opc.1"), server);
    auto& items = opc.server.servers[QStringLiteral("Test.Opc.1")].items;

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    rt.DataCallback = true; // load.ini's default: the server calls back with new values
    auto* w = qobject_cast<TForm1*>(main->firstSchemeWindow());
    ASSERT_TRUE(w);
    for (const char* name : {"Q1", "Q2"}) {
        Tx2 item;
        item.Perem = QString::fromLatin1(name);
        item.slot = VarType::Opc;
        item.AppName = QStringLiteral("Test.Opc.1");
        item.TopicName = QStringLiteral("Breaker.") + item.Perem;
        item.ValueStr = QStringLiteral("1"); // as the project kept it
        ASSERT_GT(rt.vars().add(item), 0);
    }
    scheme::SchemeModel& m = w->model();
    // Both closed in the scheme file.
    const int q1 = addBreaker(m, "Q1", 14, "", 1);
    const int q2 = addBreaker(m, "Q2", 14, "", 1);
    m.itemCount = m.countOwnItems();
    main->resize(1000, 700);
    main->show();
    // Another scheme is the one last active.
    main->menus().action(QStringLiteral("NewSchemeClick"))->trigger();
    ASSERT_NE(TForm1::windowsInStackOrder(main->mdiArea()).last(), w);
    auto known = [&](int e, int state) { return m.element(e).state == state && !m.element(e).badQuality; };
    constexpr int boundMs = 20000;

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        main->N19Click();
        ASSERT_TRUE(rt.ProcessMode);
        // Nothing read is shown yet: no switch is drawn as the file left it.
        EXPECT_EQ(lookOf(*w, q2), Unknown);
        EXPECT_NE(lookOf(*w, q1), Closed);
        // The run start read Q1 (0): from then on it is drawn open.
        ASSERT_TRUE(waitFor([&] { return known(q1, 0); }, boundMs));
        EXPECT_EQ(lookOf(*w, q1), Open);
        // Q2 has not been read: still unknown, scans later.
        const quint64 scans = rt.scan().counters().scans;
        ASSERT_TRUE(waitFor([&] { return rt.scan().counters().scans >= scans + 2; }, boundMs));
        EXPECT_EQ(lookOf(*w, q2), Unknown);
        if (run == 2)
            break;
        // The program's periodic read gets Q2 now.
        items[QStringLiteral("Breaker.Q2")].failRead = false;
        main->OpcReadSync();
        ASSERT_TRUE(waitFor([&] { return known(q2, 1); }, boundMs));
        EXPECT_EQ(lookOf(*w, q2), Closed);

        // What the server calls back with, in turn.
        struct Case {
            const char* what;
            QVariant value;
            quint16 quality;
            Look look;
        };
        const Case cases[] = {
            {"0", 0, 0xC0, Open},
            {"True", true, 0xC0, Closed},
            {"False", false, 0xC0, Open},
            {"-1", -1, 0xC0, Closed},
            {"bad quality", 0, 0x00, Unknown},
            {"1 after bad quality", 1, 0xC0, Closed},
            {"2, neither on nor off", 2, 0xC0, Unknown},
            {"0 again", 0, 0xC0, Open},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            OpcTestServer::Item sent;
            sent.value = c.value;
            sent.quality = c.quality;
            opc.server.pushData(QStringLiteral("Test.Opc.1"), {{QStringLiteral("Breaker.Q2"), sent}});
            EXPECT_TRUE(waitFor([&] { return lookOf(*w, q2) == c.look; }, boundMs))
                << "state " << m.element(q2).state << ", unknown " << int(m.element(q2).badQuality);
        }
        main->N20Click();
        // The next run reads nothing of Q2 again.
        items[QStringLiteral("Breaker.Q2")].failRead = true;
    }
    main->N20Click();
}

#ifdef KORVEX_MODBUS_TEST_SERVER

namespace {

// A page of the program's web server, as a browser gets it.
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

// A libmodbus RTU slave on one end of a socat pseudo-terminal pair, whose
// other end the program finds as "COM<port>": its own log of what it got.
struct RtuSlave {
    QTemporaryDir dir;
    SocatPair pty;
    PeerProcess slave;
    QByteArray env;
    bool start(int port, const QStringList& options)
    {
        env = "KORVEX_COM" + QByteArray::number(port);
        if (!dir.isValid() || !pty.start(dir.path()))
            return false;
        qputenv(env.constData(), pty.a.toLocal8Bit());
        return slave.start(QStringLiteral(KORVEX_MODBUS_TEST_SERVER),
                           QStringList{QStringLiteral("--image"), QStringLiteral("blank"), QStringLiteral("--log"),
                                       QStringLiteral("reads")}
                               + options
                               + QStringList{QStringLiteral("rtu"), pty.b, QStringLiteral("9600"), QStringLiteral("1")})
            && slave.waitLine(QStringLiteral("READY"), 5000);
    }
    ~RtuSlave()
    {
        slave.stop();
        pty.stop();
        if (!env.isEmpty())
            qunsetenv(env.constData());
    }
    QStringList writes() { return slave.lines().filter(QRegularExpression(QStringLiteral("^[WE] "))); }
};

} // namespace

// Drawn switches bound to devices, clicked by mouse and written by name from
// a script, as the program wires itself: old-path coils of an RTU slave that
// takes writes, of one that refuses them and of a line whose port cannot be
// opened; the OPC item of a server that takes writes and then refuses them,
// and an OPC switch that no item backs. The
// picture turns only once the device took the write (its own log says so);
// a write it did not take leaves the picture and is told to the operator,
// naming the element, in a box for a click and in the journal.
TEST(DrawnSwitchClick, ABoundSwitchFollowsItsDevice)
{
    kvx::ScopedDialogs dialogs;
    RtuSlave taking, refusing;
    ASSERT_TRUE(taking.start(112, {QStringLiteral("--commands")})) << taking.slave.errors().toStdString();
    ASSERT_TRUE(refusing.start(113, {QStringLiteral("--write-exception")})) << refusing.slave.errors().toStdString();
    ScopedOpcServer opc;
    OpcTestServer::Server server;
    server.classId = QStringLiteral("{11111111-0000-0000-0000-000000000065}");
    server.items.insert(QStringLiteral("Breaker.Q7"), {0, 0xC0});
    opc.server.servers.insert(QStringLiteral("Test.Opc.1"), server);

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    auto* w = qobject_cast<TForm1*>(main->firstSchemeWindow());
    ASSERT_TRUE(w);
    const char* const lineNames[] = {"Taking", "Refusing", "NoPort"};
    const char* const ports[] = {"COM112:", "COM113:", "/dev/korvex-no-such-port"};
    for (int n = 1; n <= 3; ++n) {
        TModBusPr& l = rt.OldPathLines[size_t(n)];
        l.DeviceName = QString::fromLatin1(lineNames[n - 1]);
        l.Port = QString::fromLatin1(ports[n - 1]);
        l.Baud = 9600;
        l.Parity = QStringLiteral("E");
        l.DataBits = 8;
        l.StopBits = 1;
        l.SlaveAddress = 1;
        l.CoilStart = 1, l.CoilCount = 8, l.PollCoils = true;
        l.InputCount = 0, l.PollInputs = false;
        l.RegisterCount = 0, l.PollRegisters = false;
        rt.ThreadLines[size_t(n)] = l;
    }
    rt.OldPathLineCount = 3;
    // The OPC switch writes the item of the variable of its name.
    Tx2 item;
    item.Perem = QStringLiteral("Q7");
    item.slot = VarType::Opc;
    item.AppName = QStringLiteral("Test.Opc.1");
    item.TopicName = QStringLiteral("Breaker.Q7");
    item.ValueStr = QStringLiteral("0");
    ASSERT_GT(rt.vars().add(item), 0);

    // The signals of two coils on the web page of current signals: one
    // of the taking slave, one of the line whose port cannot be opened.
    for (const char* line : {"Taking", "NoPort"}) {
        Tx2 coil;
        coil.Perem = QStringLiteral("K") + QString::fromLatin1(line);
        coil.slot = VarType::OldPathModbus;
        coil.AppName = QString::fromLatin1(line);
        coil.TopicName = QStringLiteral("0");
        coil.ItemName = QStringLiteral("3");
        coil.DiskrPerem = true;
        coil.ValueStr = QStringLiteral("0"); // as the project keeps it
        ASSERT_GT(rt.vars().add(coil), 0);
    }
    const quint16 webPort = freeLocalPort();
    ASSERT_GT(webPort, 0);
    rt.UseWebServer = true;
    rt.WebServerPort = webPort;

    scheme::SchemeModel& m = w->model();
    // Breakers, each with the state the scheme file gave it.
    auto add = [&](const char* name, int sourceKind, const char* line, int savedState = 0) {
        return addBreaker(m, name, sourceKind, line, savedState);
    };
    const int takes = add("QTake", 11, "Taking", 1); // the device's coil is 0
    const int refused = add("QRefuse", 11, "Refusing");
    const int noPort = add("QNoPort", 11, "NoPort");
    const int opcSwitch = add("Q7", 14, "");
    const int opcOrphan = add("Q8", 14, "");
    m.itemCount = m.countOwnItems();
    main->resize(1000, 700);
    main->show();
    // A second scheme, the one last active, as a project of two opens.
    main->menus().action(QStringLiteral("NewSchemeClick"))->trigger();
    ASSERT_EQ(TForm1::windowsInStackOrder(main->mdiArea()).size(), 2);
    ASSERT_NE(TForm1::windowsInStackOrder(main->mdiArea()).last(), w);
    JournalLines journal(rt);
    QStringList told;
    const auto previousMessage = rt.OperatorMessage;
    rt.OperatorMessage = [&](const QString& text) { told << text; };

    auto look = [&](int e) { return lookOf(*w, e); };

    main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    // Before the first poll nothing is known of the devices (the run start
    // may have let a first hand-over in already).
    EXPECT_EQ(look(noPort), Unknown);
    if (m.element(takes).state == 1)
        EXPECT_EQ(look(takes), Unknown);
    // Both slaves are polled.
    for (RtuSlave* s : {&taking, &refusing})
        ASSERT_TRUE(waitFor([&] { return !s->slave.lines().filter(QStringLiteral("R 1 ")).isEmpty(); }, 20000))
            << s->slave.errors().toStdString();
    // From the first poll on the breaker shows what its device holds (open),
    // before anyone clicks it; the one whose port cannot be opened stays
    // unknown, and so do its signals on the web page.
    ASSERT_TRUE(waitFor([&] { return m.element(takes).state == 0 && !m.element(takes).badQuality; }, 20000));
    if (!qEnvironmentVariableIsEmpty("KORVEX_SAVE_GRABS"))
        w->Image1->grab().save(QString::fromLocal8Bit(qgetenv("KORVEX_SAVE_GRABS")) + QStringLiteral("/drawn_first_poll.png"));
    EXPECT_EQ(look(takes), Open);
    EXPECT_EQ(look(noPort), Unknown);
    QByteArray page;
    auto row = [&](const char* name, const char* value) {
        return QByteArray("<td>K") + name + "</td><td>" + kvx::toCp1251(QString::fromUtf8(value)) + "</td>";
    };
    EXPECT_TRUE(waitFor([&] {
        page = fetchPage(webPort, "/tstek.php");
        return page.contains(row("Taking", "Отключен"));
    }, 20000)) << page.constData();
    EXPECT_TRUE(page.contains(row("NoPort", "???"))) << page.constData();

    auto mouseClick = [&](int e) {
        const scheme::ret& el = m.element(e);
        const int z = m.zoomPercent;
        QTest::mouseClick(w->Image1, Qt::LeftButton, {}, QPoint((el.x1 + el.x2) / 2 * z / 100, (el.y1 + el.y2) / 2 * z / 100));
    };
    auto boxes = [&] { return dialogs.fake.askedTexts(QStringLiteral("message")); };
    auto failureLines = [&](const QString& name) {
        QStringList out;
        for (const QString& l : journal.lines)
            if (l.contains(name)
                && (l.contains(QStringLiteral("не выполнен")) || l.contains(QStringLiteral("результат неизвестен"))))
                out << l;
        return out;
    };
    auto by = [&](const char* how, int e, int state) {
        if (QByteArray(how) == "click")
            mouseClick(e);
        else // the procedure switches an element on with -1
            main->scripts().RunScriptStatement(QStringLiteral("Записать_значение_в_переменную(\"1\",\"%1\",\"%2\")")
                                                   .arg(m.element(e).name, state ? QStringLiteral("-1") : QStringLiteral("0")),
                                               QString());
    };
    constexpr int outcomeBoundMs = 30000;

    // The device takes it: the picture turns once its log has the write,
    // and nothing is told.
    struct Taken {
        const char* how;
        int state;
    };
    for (const Taken& t : {Taken{"click", 1}, Taken{"click", 0}, Taken{"script", 1}, Taken{"script", 0}}) {
        SCOPED_TRACE(std::string("taking slave, ") + t.how + " to " + std::to_string(t.state));
        const qsizetype before = taking.writes().size();
        dialogs.fake.asked.clear();
        journal.lines.clear();
        by(t.how, takes, t.state);
        ASSERT_TRUE(waitFor([&] { return m.element(takes).state == t.state; }, outcomeBoundMs));
        // A command the device took is journalled once, naming the element;
        // a script's write is no command.
        const QString command = QStringLiteral("QTake ") + switchCommandText(t.state ? "1" : "0");
        QStringList commands; // after the time and its one blank
        for (const QString& l : journal.lines.filter(QStringLiteral("Команда")))
            commands << l.mid(9);
        EXPECT_EQ(commands, QByteArray(t.how) == "click" ? QStringList{command} : QStringList())
            << journal.lines.join(QLatin1Char('|')).toStdString();
        const QStringList got = taking.writes().mid(before);
        EXPECT_EQ(got, QStringList{QStringLiteral("W 5 2 %1").arg(t.state ? 65280 : 0)});
        EXPECT_TRUE(boxes().isEmpty()) << boxes().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(failureLines(QStringLiteral("QTake")).isEmpty()) << journal.lines.join(QLatin1Char('|')).toStdString();
    }

    // A script's writes that the device does not answer are told once per
    // episode; a write it took ends the episode, the operator's too.
    auto silentFor = [&](int ms) {
        const qsizetype paused = taking.slave.lines().filter(QStringLiteral("PAUSE")).size();
        taking.slave.write(QByteArray("P ") + QByteArray::number(ms) + '\n');
        return waitFor([&] { return taking.slave.lines().filter(QStringLiteral("PAUSE")).size() > paused; }, 5000);
    };
    auto resumed = [&] {
        return waitFor([&] {
            return taking.slave.lines().filter(QStringLiteral("RESUME")).size()
                == taking.slave.lines().filter(QStringLiteral("PAUSE")).size();
        }, outcomeBoundMs);
    };
    // The device falls silent: once a poll found no answer the breaker is
    // drawn unknown, and a click on it sends nothing: the device's log has
    // no write once it answers again.
    {
        SCOPED_TRACE("a click while the line is silent");
        const qsizetype before = taking.writes().size();
        ASSERT_TRUE(silentFor(8000));
        ASSERT_TRUE(waitFor([&] { return m.element(takes).badQuality != 0; }, outcomeBoundMs));
        const int kept = m.element(takes).state;
        dialogs.fake.asked.clear();
        journal.lines.clear();
        mouseClick(takes);
        ASSERT_EQ(boxes().size(), 1);
        EXPECT_TRUE(boxes()[0].contains(QStringLiteral("QTake")) && boxes()[0].contains(QStringLiteral("неизвестно")))
            << boxes()[0].toStdString();
        EXPECT_TRUE(journal.lines.filter(QStringLiteral("Команда")).isEmpty())
            << journal.lines.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(resumed());
        ASSERT_TRUE(waitFor([&] { return m.element(takes).badQuality == 0; }, outcomeBoundMs));
        EXPECT_EQ(m.element(takes).state, kept);
        EXPECT_EQ(taking.writes().size(), before) << taking.writes().join(QLatin1Char('|')).toStdString();
    }

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("episode " + std::to_string(round + 1));
        ASSERT_TRUE(silentFor(8000));
        told.clear();
        by("script", takes, m.element(takes).state == 0 ? 1 : 0);
        EXPECT_TRUE(waitFor([&] { return !told.filter(QStringLiteral("QTake")).isEmpty(); }, outcomeBoundMs))
            << journal.lines.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(resumed());
        // The operator's command, taken, once the breaker's state is read.
        ASSERT_TRUE(waitFor([&] { return m.element(takes).badQuality == 0; }, outcomeBoundMs));
        const int before = m.element(takes).state;
        mouseClick(takes);
        ASSERT_TRUE(waitFor([&] { return m.element(takes).state != before; }, outcomeBoundMs));
    }

    // The device refuses, or its port cannot be opened: the picture stays,
    // the operator is told, naming the element.
    struct NotTaken {
        const char* what;
        int element;
        RtuSlave* device;
    };
    for (const NotTaken& c : {NotTaken{"refusing slave", refused, &refusing}, NotTaken{"no port", noPort, nullptr}}) {
        const QString name = m.element(c.element).name;
        for (const char* how : {"click", "script"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + how);
            const qsizetype before = c.device ? c.device->writes().size() : 0;
            dialogs.fake.asked.clear();
            journal.lines.clear();
            told.clear();
            by(how, c.element, 1);
            if (QByteArray(how) == "click" && !c.device) {
                // Drawn unknown (its port never opened): the click says so
                // and sends nothing.
                ASSERT_EQ(boxes().size(), 1);
                EXPECT_TRUE(boxes()[0].contains(name) && boxes()[0].contains(QStringLiteral("неизвестно")))
                    << boxes()[0].toStdString();
                EXPECT_TRUE(journal.lines.filter(name).isEmpty()) << journal.lines.join(QLatin1Char('|')).toStdString();
                EXPECT_EQ(m.element(c.element).state, 0);
                continue;
            }
            if (QByteArray(how) == "click") {
                // The click's box says what became of the command.
                ASSERT_TRUE(waitFor([&] { return !boxes().filter(name).isEmpty(); }, outcomeBoundMs))
                    << boxes().join(QLatin1Char('|')).toStdString();
                EXPECT_TRUE(boxes().filter(name).first().contains(QStringLiteral("Команда Включить")))
                    << boxes().join(QLatin1Char('|')).toStdString();
            } else {
                ASSERT_TRUE(waitFor([&] { return !told.filter(name).isEmpty(); }, outcomeBoundMs));
            }
            ASSERT_TRUE(waitFor([&] { return !failureLines(name).isEmpty(); }, outcomeBoundMs))
                << journal.lines.join(QLatin1Char('|')).toStdString();
            for (const QString& l : journal.lines)
                EXPECT_FALSE(l.contains(QStringLiteral("Команда Включить")) && !failureLines(name).contains(l))
                    << l.toStdString();
            EXPECT_EQ(m.element(c.element).state, 0);
            if (c.device) {
                // The device's log: refused, not carried out.
                ASSERT_TRUE(waitFor([&] { return c.device->writes().size() > before; }, outcomeBoundMs));
                EXPECT_EQ(c.device->writes().mid(before), QStringList{QStringLiteral("E 5 2")});
            }
        }
    }
    // Polls went on meanwhile: the pictures still show what the devices hold.
    const qsizetype reads = refusing.slave.lines().filter(QStringLiteral("R 1 ")).size();
    ASSERT_TRUE(waitFor([&] { return refusing.slave.lines().filter(QStringLiteral("R 1 ")).size() >= reads + 2; },
                        outcomeBoundMs));
    EXPECT_EQ(m.element(refused).state, 0);
    EXPECT_EQ(m.element(noPort).state, 0);

    // The OPC switch: a server that takes the write, then one that refuses it.
    dialogs.fake.asked.clear();
    mouseClick(opcSwitch);
    EXPECT_EQ(m.element(opcSwitch).state, 1);
    ASSERT_EQ(opc.server.writes.size(), 1);
    EXPECT_EQ(opc.server.writes[0].itemId, QStringLiteral("Breaker.Q7"));
    EXPECT_EQ(opc.server.writes[0].value.toString(), QStringLiteral("-1"));
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join(QLatin1Char('|')).toStdString();
    opc.server.servers[QStringLiteral("Test.Opc.1")].failWrite = true;
    journal.lines.clear();
    mouseClick(opcSwitch);
    EXPECT_EQ(m.element(opcSwitch).state, 1);
    EXPECT_FALSE(failureLines(QStringLiteral("Q7")).isEmpty()) << journal.lines.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(boxes().filter(QStringLiteral("Q7")).isEmpty()) << boxes().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(opc.server.writes.size(), 1);
    // A write by name to an OPC switch that no item backs: nothing is written.
    journal.lines.clear();
    by("script", opcOrphan, 1);
    EXPECT_EQ(m.element(opcOrphan).state, 0);
    EXPECT_FALSE(failureLines(QStringLiteral("Q8")).isEmpty()) << journal.lines.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(told.filter(QStringLiteral("Q8")).isEmpty());

    main->N20Click();
    rt.OperatorMessage = previousMessage;
}

#endif
