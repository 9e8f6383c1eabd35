// Modbus TCP devices polled by the program as it puts itself together: twenty
// that answer at once are each asked no faster than the send tick, what the
// screen shows is never more than one poll old and the memory stays flat; a
// device that cannot be polled is refused aloud and stops no other device; a
// device that falls silent shows nothing as current from the moment its
// request has failed.
#include "ProgramCopy.h"
#include "JournalLines.h"
#include "KorvexWiring.h"
#include "ModbusTestTables.h"
#include "ProjectCommands.h"

#include "Dialogs.h"
#include "EventJournal.h"
#include "HistoryArchive.h"
#include "MainMenus.h"
#include "ModbusMasterHub.h"
#include "ModbusPoller.h"
#include "SettableModbusServer.h"
#include "TOPCForm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <csignal>
#include <memory>

#ifdef KORVEX_MODBUS_TEST_SERVER

namespace {

constexpr int kDevices = 20;

TModBus_dev tcpDevice(const QString& name, int port, int length = 1)
{
    TModBus_dev d = makeDevice("", QString(), {grp("AI", 4, 1, length)});
    d.name = name;
    d.protocol = 1;
    d.ipAddress = QStringLiteral("127.0.0.1");
    d.tcpPort = port;
    d.address = 1;
    return d;
}

void addVariable(Runtime& rt, const QString& name, const QString& device,
                 const QString& address = QStringLiteral("AI_400001"))
{
    Tx2 v;
    v.Perem = name;
    v.slot = VarType::ModbusDevice;
    v.AppName = device;
    v.TopicName = address;
    ASSERT_GT(rt.vars().add(v), 0);
}

QString valueOf(Runtime& rt, const QString& name) { return rt.vars().at(rt.vars().indexOf(name)).ValueStr; }

// The texts of the message boxes asked for so far.
QStringList boxTexts(const kvx::ScriptedDialogs& dialogs)
{
    QStringList out;
    for (const auto& q : dialogs.asked)
        if (q.kind == QLatin1String("message"))
            out << q.text;
    return out;
}

// Resident memory of a process (this one by default) in kB.
long residentKb(qint64 pid = 0)
{
    QFile f(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

struct Servers {
    std::vector<std::unique_ptr<SettableModbusServer>> list;
    std::vector<int> ports;
    bool start(int n)
    {
        for (int i = 0; i < n; ++i) {
            auto s = std::make_unique<SettableModbusServer>(QStringLiteral(KORVEX_MODBUS_TEST_SERVER));
            if (!s->start({QStringLiteral("--log"), QStringLiteral("reads"), QStringLiteral("tcp"), QStringLiteral("0")}))
                return false;
            QString line;
            if (!s->waitLine(QStringLiteral("PORT "), 5000, &line))
                return false;
            ports.push_back(line.mid(5).toInt());
            list.push_back(std::move(s));
        }
        return true;
    }
    // Read requests a server has answered so far.
    int reads(int i)
    {
        int n = 0;
        for (const QString& l : list[size_t(i)]->lines())
            n += l.startsWith(QLatin1String("R ")) ? 1 : 0;
        return n;
    }
    // Device "D<n>" on server n, its first register bound to "V<n>".
    void addDevices(Runtime& rt)
    {
        QString error;
        for (size_t i = 0; i < list.size(); ++i) {
            const QString name = QStringLiteral("D%1").arg(i + 1);
            ASSERT_TRUE(AddModbusDevice(tcpDevice(name, ports[i]), TNomerTelefona{}, &error)) << error.toStdString();
            addVariable(rt, QStringLiteral("V%1").arg(i + 1), name);
        }
    }
    bool allAtLeast(const std::vector<int>& counts)
    {
        for (size_t i = 0; i < list.size(); ++i)
            if (reads(int(i)) < counts[i])
                return false;
        return true;
    }
};

} // namespace

TEST(KorvexPolling, TwentyFastDevicesArePacedFreshAndFlat)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    Servers servers;
    ASSERT_TRUE(servers.start(kDevices));

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    ASSERT_NO_FATAL_FAILURE(servers.addDevices(rt));
    main->N19Click();
    ASSERT_EQ(ModbusMasterHub::instance()->threadCount(), kDevices);

    // Polling in full swing on every device.
    std::vector<int> warm(kDevices, 20);
    ASSERT_TRUE(waitFor([&] { return servers.allAtLeast(warm); }, 60000));

    // Pacing: no device is asked faster than the send tick. A slow machine
    // only asks less often, so the bound holds however busy it is.
    // The timer spans both samples, so each device's count lies within it.
    QElapsedTimer paced;
    paced.start();
    std::vector<int> before(kDevices);
    for (int i = 0; i < kDevices; ++i)
        before[size_t(i)] = servers.reads(i);
    const long memoryBefore = residentKb();
    std::vector<int> target(kDevices);
    for (int i = 0; i < kDevices; ++i)
        target[size_t(i)] = before[size_t(i)] + 60;
    ASSERT_TRUE(waitFor([&] { return servers.allAtLeast(target); }, 120000));
    std::vector<int> after(kDevices);
    for (int i = 0; i < kDevices; ++i)
        after[size_t(i)] = servers.reads(i);
    const qint64 elapsed = paced.elapsed();
    for (int i = 0; i < kDevices; ++i)
        EXPECT_LE(after[size_t(i)] - before[size_t(i)], elapsed / kvx::modbusmaster::TcpTransport::SendPeriodMs + 2)
            << "device " << i + 1 << " in " << elapsed << " ms";

    // Memory: sixty polls of every device later, no more than a few MB grown.
    const long memoryAfter = residentKb();
    EXPECT_LT(memoryAfter - memoryBefore, 8 * 1024) << memoryBefore << " kB -> " << memoryAfter << " kB";

    // Freshness: a new value in a device is on the screen by the next poll:
    // when the variable shows it, the device has been read at most twice
    // since the value was set (the read under way and the one that got it).
    for (int k : {0, 9, 19}) {
        SettableModbusServer& s = *servers.list[size_t(k)];
        const QString value = QString::number(4000 + k);
        const QString name = QStringLiteral("V%1").arg(k + 1);
        int readsWhenShown = -1;
        QMetaObject::Connection c = QObject::connect(
            ModbusMasterHub::instance(), &ModbusMasterHub::boundVariableValue, main.get(),
            [&](int, const QString& n, const QString& text) {
                if (n == name && text == value && readsWhenShown < 0)
                    readsWhenShown = servers.reads(k);
            });
        ASSERT_TRUE(s.set(QStringLiteral("H 0 %1").arg(value)));
        const int readsAtSet = servers.reads(k);
        ASSERT_TRUE(waitFor([&] { return readsWhenShown >= 0; }, 20000)) << name.toStdString();
        QObject::disconnect(c);
        EXPECT_LE(readsWhenShown - readsAtSet, 2) << name.toStdString();
        EXPECT_EQ(rt.vars().at(rt.vars().indexOf(name)).ValueStr, value);
    }

    // Leaving run mode waits for no backlog.
    QElapsedTimer stop;
    stop.start();
    main->N20Click();
    EXPECT_LT(stop.elapsed(), 1000);
    EXPECT_EQ(ModbusMasterHub::instance()->threadCount(), 0);
    resetModbusMasterGlobals();
}

// A device that cannot be polled as it stands (a group length no request can
// carry, an address above one byte, a register above 16 bits) is refused
// with a message and a journal line; what it holds shows "???", and the
// device after it is polled as before.
TEST(KorvexPolling, AnUnpollableDeviceStopsOnlyItself)
{
    struct Case {
        const char* what;
        int length, address, start;
    };
    const Case cases[] = {
        {"group of a million registers", 1000000, 1, 10},
        {"address above one byte", 2, 300, 10},
        {"register above 16 bits", 2, 1, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetModbusMasterGlobals();
        kvx::ScopedDialogs dialogs;
        Servers servers;
        ASSERT_TRUE(servers.start(1));

        std::unique_ptr<TMain> main(korvex::createMainWindow());
        Runtime& rt = main->runtime();
        TModBus_dev damaged = tcpDevice(QStringLiteral("Bad"), servers.ports[0]);
        damaged.address = c.address;
        damaged.groups[++damaged.groupCount] = grp("BIG", 4, c.start, c.length);
        QString error;
        ASSERT_TRUE(AddModbusDevice(damaged, TNomerTelefona{}, &error));
        ASSERT_TRUE(AddModbusDevice(tcpDevice(QStringLiteral("Good"), servers.ports[0]), TNomerTelefona{}, &error));
        addVariable(rt, QStringLiteral("OnBad"), QStringLiteral("Bad"));
        addVariable(rt, QStringLiteral("OnGood"), QStringLiteral("Good"));
        ASSERT_TRUE(servers.list[0]->set(QStringLiteral("H 0 77")));

        JournalLines journal(rt);
        QStringList told;
        QObject::connect(ModbusMasterHub::instance(), &ModbusMasterHub::pollingMessage, main.get(),
                         [&told](const QString& text) { told << text; });

        main->N19Click();
        const int onGood = rt.vars().indexOf(QStringLiteral("OnGood"));
        EXPECT_TRUE(waitFor([&] { return rt.vars().at(onGood).ValueStr == QLatin1String("77"); }, 20000))
            << rt.vars().at(onGood).ValueStr.toStdString();
        EXPECT_EQ(rt.vars().at(rt.vars().indexOf(QStringLiteral("OnBad"))).ValueStr, QStringLiteral("???"));
        EXPECT_EQ(told.filter(QStringLiteral("\"Bad\" не опрашивается")).size(), 1) << told.join('|').toStdString();
        EXPECT_EQ(journal.lines.filter(QStringLiteral("\"Bad\" не опрашивается")).size(), 1)
            << journal.lines.join('|').toStdString();
        // The operator is told in a box once run mode has started.
        EXPECT_TRUE(waitFor([&] { return !boxTexts(dialogs.fake).isEmpty(); }, 5000));
        EXPECT_EQ(boxTexts(dialogs.fake).filter(QStringLiteral("\"Bad\" не опрашивается")).size(), 1)
            << boxTexts(dialogs.fake).join('|').toStdString();

        main->N20Click();
    }
    resetModbusMasterGlobals();
}

// A project with more Modbus TCP devices than there are polling threads, and
// a device whose registers would pass the running-number limit in the middle
// of the table: the two devices that cannot be polled are refused as a
// damaged one is (a box for the operator, a journal line, "???" on their
// variables, also after a write to them was refused); every other device is
// polled, those after the big one too.
TEST(KorvexPolling, DevicesBeyondTheThreadsAndTheNumberLimitAreRefusedAloud)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    Servers servers;
    ASSERT_TRUE(servers.start(1));
    ASSERT_TRUE(servers.list[0]->set(QStringLiteral("H 0 77")));

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    QString error;
    QStringList polled;
    for (int i = 1; i <= kDevices + 1; ++i) {
        if (i == 11) {
            // 45 coil groups of 2000: 90000 running numbers.
            TModBus_dev big = tcpDevice(QStringLiteral("Big"), servers.ports[0]);
            for (int g = 2; g <= ModbusMaxGroups; ++g)
                big.groups[++big.groupCount] = grp("C", 0, 1, ModbusMaxGroupLength);
            ASSERT_TRUE(AddModbusDevice(big, TNomerTelefona{}, &error)) << error.toStdString();
            addVariable(rt, QStringLiteral("OnBig"), QStringLiteral("Big"));
        }
        const QString name = QStringLiteral("D%1").arg(i);
        ASSERT_TRUE(AddModbusDevice(tcpDevice(name, servers.ports[0]), TNomerTelefona{}, &error)) << error.toStdString();
        addVariable(rt, QStringLiteral("V%1").arg(i), name);
        if (i <= kDevices)
            polled << QStringLiteral("V%1").arg(i);
    }
    const QString last = QStringLiteral("V%1").arg(kDevices + 1);
    JournalLines journal(rt);

    main->N19Click();
    EXPECT_TRUE(waitFor([&] {
        for (const QString& v : polled)
            if (valueOf(rt, v) != QLatin1String("77"))
                return false;
        return true;
    }, 60000)) << "every device that can be polled is";
    for (const QString& v : polled)
        EXPECT_EQ(valueOf(rt, v), QStringLiteral("77")) << v.toStdString();
    EXPECT_EQ(ModbusMasterHub::instance()->threadCount(), kDevices);

    const struct {
        const char* device;
        const char* variable;
    } refused[] = {{"Big", "OnBig"}, {"D21", "V21"}};
    ASSERT_TRUE(waitFor([&] { return !boxTexts(dialogs.fake).isEmpty(); }, 5000));
    const QString box = boxTexts(dialogs.fake).join(QLatin1Char('\n'));
    for (const auto& r : refused) {
        SCOPED_TRACE(r.device);
        const QString said = QStringLiteral("\"%1\" не опрашивается").arg(QString::fromLatin1(r.device));
        EXPECT_TRUE(box.contains(said)) << box.toStdString();
        EXPECT_EQ(journal.lines.filter(said).size(), 1) << journal.lines.join('|').toStdString();
        const QString variable = QString::fromLatin1(r.variable);
        EXPECT_EQ(valueOf(rt, variable), QStringLiteral("???"));
        // A write to it is refused and shows nothing as current.
        std::optional<WriteResult> outcome;
        rt.WriteVariableByName(variable, QStringLiteral("3030"), [&](const WriteResult& r) { outcome = r; });
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->kind, WriteResult::Kind::Refused);
        EXPECT_TRUE(outcome->reason.contains(QStringLiteral("не опрашивается"))) << outcome->reason.toStdString();
        EXPECT_EQ(valueOf(rt, variable), QStringLiteral("???"));
    }
    EXPECT_EQ(valueOf(rt, last), QStringLiteral("???"));
    main->N20Click();
    resetModbusMasterGlobals();
}

// A device of four groups falls silent (its server stops answering, or is
// gone): by the time its link variable says so, every one of its values shows
// "??", within its reply time-out times its attempts and one scan; the other
// device goes on; a silent device that answers again shows its values again.
TEST(KorvexPolling, ASilentDeviceShowsNothingAsCurrentOnceItsRequestFailed)
{
    struct Case {
        const char* what;
        bool comesBack;
    };
    const Case cases[] = {{"server stopped: connection kept, no answer", true},
                          {"server gone: connection dropped", false}};
    constexpr int kReplyTimeoutMs = 3000; // the wait of a Modbus TCP request
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetModbusMasterGlobals();
        RepeatCount = 1;
        const int attempts = RepeatCount + 1;
        kvx::ScopedDialogs dialogs;
        Servers servers;
        ASSERT_TRUE(servers.start(2));
        SettableModbusServer& quiet = *servers.list[0];
        SettableModbusServer& other = *servers.list[1];

        std::unique_ptr<TMain> main(korvex::createMainWindow());
        Runtime& rt = main->runtime();
        TModBus_dev d = tcpDevice(QStringLiteral("Quiet"), servers.ports[0]);
        d.groupCount = 0;
        const QStringList values{QStringLiteral("Q1"), QStringLiteral("Q2"), QStringLiteral("Q3"), QStringLiteral("Q4")};
        for (int g = 1; g <= 4; ++g) {
            d.groups[++d.groupCount] = grp(QStringLiteral("G%1").arg(g).toUtf8().constData(), 4, g, 1);
            addVariable(rt, values[g - 1], QStringLiteral("Quiet"), QStringLiteral("G%1_40000%1").arg(g));
            ASSERT_TRUE(quiet.set(QStringLiteral("H %1 %2").arg(g - 1).arg(10 + g)));
        }
        QString error;
        ASSERT_TRUE(AddModbusDevice(d, TNomerTelefona{}, &error)) << error.toStdString();
        ASSERT_TRUE(AddModbusDevice(tcpDevice(QStringLiteral("Other"), servers.ports[1]), TNomerTelefona{}, &error));
        addVariable(rt, QStringLiteral("Link"), QStringLiteral("Quiet"), QStringLiteral("Alarm"));
        addVariable(rt, QStringLiteral("OtherValue"), QStringLiteral("Other"));
        auto showing = [&](const QStringList& expected) {
            for (int i = 0; i < values.size(); ++i)
                if (valueOf(rt, values[i]) != expected[i])
                    return false;
            return true;
        };
        const QStringList numbers{QStringLiteral("11"), QStringLiteral("12"), QStringLiteral("13"), QStringLiteral("14")};
        const QStringList bad(4, QStringLiteral("??"));

        main->N19Click();
        ASSERT_TRUE(waitFor([&] { return showing(numbers) && valueOf(rt, QStringLiteral("Link")) == QLatin1String("0"); },
                            20000));
        // The Modbus window shows the device's registers (rows 2 to 5).
        main->menus().action(QStringLiteral("ModBus2Click"))->trigger();
        auto* window = main->findChild<TOPCForm*>();
        ASSERT_NE(window, nullptr);
        auto rowsShow = [&] {
            QStringList out;
            for (int row = 2; row <= 5; ++row) {
                const QTableWidgetItem* item = window->StringGrid->item(row, 3);
                out << (item ? item->text() : QString());
            }
            return out;
        };
        ASSERT_TRUE(waitFor([&] { return rowsShow() == numbers; }, 20000)) << rowsShow().join(' ').toStdString();

        // What the values show when the link variable turns to "1".
        QStringList atLinkLost;
        qint64 linkLostAfter = -1;
        QElapsedTimer silent;
        const QMetaObject::Connection watch = QObject::connect(ModbusMasterHub::instance(), &ModbusMasterHub::boundVariableValue, main.get(),
                                 [&](int, const QString& name, const QString& text) {
                                     if (name == QLatin1String("Link") && text == QLatin1String("1") && linkLostAfter < 0) {
                                         linkLostAfter = silent.elapsed();
                                         for (const QString& v : values)
                                             atLinkLost << valueOf(rt, v);
                                     }
                                 });
        silent.start();
        if (c.comesBack)
            ASSERT_TRUE(quiet.signal(SIGSTOP));
        else
            quiet.stop();
        ASSERT_TRUE(waitFor([&] { return linkLostAfter >= 0; }, 60000));
        QObject::disconnect(watch);
        EXPECT_EQ(atLinkLost, bad) << "values when the link variable turned to 1: " << atLinkLost.join(' ').toStdString();
        // The last request before the silence is answered or not: the
        // requests that go unanswered take their time-out on every try, and
        // the hand-over comes within one scan of the last.
        EXPECT_LE(linkLostAfter, qint64(attempts) * kReplyTimeoutMs + rt.ScanPeriod);
        // The window's rows go with them, in the same hand-over.
        EXPECT_EQ(rowsShow(), QStringList(4, QStringLiteral("???"))) << rowsShow().join(' ').toStdString();
        EXPECT_EQ(valueOf(rt, QStringLiteral("Link")), QStringLiteral("1"));

        // The other device goes on meanwhile.
        ASSERT_TRUE(other.set(QStringLiteral("H 0 4321")));
        EXPECT_TRUE(waitFor([&] { return valueOf(rt, QStringLiteral("OtherValue")) == QLatin1String("4321"); }, 20000));
        EXPECT_TRUE(showing(bad));

        if (c.comesBack) {
            ASSERT_TRUE(quiet.signal(SIGCONT));
            EXPECT_TRUE(waitFor([&] { return showing(numbers) && valueOf(rt, QStringLiteral("Link")) == QLatin1String("0"); },
                                60000))
                << valueOf(rt, QStringLiteral("Link")).toStdString();
        }
        main->N20Click();
    }
    resetModbusMasterGlobals();
}

// A 5xxxx register reads alone as 0 or 1, even when the group still carries
// a 32-bit data type from before: an open breaker (0) next to a register
// holding 0x3F80 shows 0.
TEST(KorvexPolling, FiveRegistersReadEachAlone)
{
    resetModbusMasterGlobals();
    kvx::ScopedDialogs dialogs;
    Servers servers;
    ASSERT_TRUE(servers.start(1));
    ASSERT_TRUE(servers.list[0]->set(QStringLiteral("H 0 0")));
    ASSERT_TRUE(servers.list[0]->set(QStringLiteral("H 1 16256")));

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    TModBus_dev d = tcpDevice(QStringLiteral("Cell"), servers.ports[0]);
    d.groups[1] = grp("Q", 5, 1, 2, 5); // FLOAT32 left over
    QString error;
    ASSERT_TRUE(AddModbusDevice(d, TNomerTelefona{}, &error));
    struct Case {
        const char* variable;
        const char* address;
        const char* shown;
    };
    const Case cases[] = {{"Breaker", "Q_500001", "0"}, {"Next", "Q_500002", "1"}};
    for (const Case& c : cases) {
        Tx2 v;
        v.Perem = QString::fromLatin1(c.variable);
        v.slot = VarType::ModbusDevice;
        v.AppName = QStringLiteral("Cell");
        v.TopicName = QString::fromLatin1(c.address);
        ASSERT_GT(rt.vars().add(v), 0);
    }
    main->N19Click();
    const int last = rt.vars().indexOf(QStringLiteral("Next"));
    ASSERT_TRUE(waitFor([&] { return rt.vars().at(last).ValueStr == QLatin1String("1"); }, 20000));
    for (const Case& c : cases)
        EXPECT_EQ(rt.vars().at(rt.vars().indexOf(QString::fromLatin1(c.variable))).ValueStr, QLatin1String(c.shown))
            << c.variable;
    main->N20Click();
    resetModbusMasterGlobals();
}

#ifdef KORVEX_BINARY
// The real program, started on a project with twenty such devices: its
// memory stays flat while they are polled, and SIGTERM ends it, normally,
// however busy its polling keeps it (the time it takes is a bench figure:
// bench/apps/bench_program_stop.cpp).
TEST(KorvexPolling, TheProgramPollingTwentyFastDevicesEndsOnSigterm)
{
    resetModbusMasterGlobals();
    Servers servers;
    ASSERT_TRUE(servers.start(kDevices));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        kvx::ScopedDialogs dialogs;
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        Runtime& rt = main->runtime();
        ASSERT_NO_FATAL_FAILURE(servers.addDevices(rt));
        rt.ProjectFileName = dir.filePath(QStringLiteral("plant.vxp"));
        ASSERT_TRUE(korvex::saveProject(main.get())) << dialogs.fake.asked.size();
    }
    resetModbusMasterGlobals();
    {
        QFile ini(dir.filePath(QStringLiteral("load.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Autorun]\r\nAvtozapusk=1\r\nLoad=plant.vxp\r\n");
    }
    const QString exe = copyKorvexInto(dir.path());
    ASSERT_FALSE(exe.isEmpty());

    QProcess program;
    runOffscreen(program, dir.path());
    program.start(exe, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    auto running = [&] { return program.state() == QProcess::Running; };

    std::vector<int> warm(kDevices, 20);
    ASSERT_TRUE(waitFor([&] { return servers.allAtLeast(warm) || !running(); }, 60000) && running())
        << program.readAll().toStdString();
    const long before = residentKb(program.processId());
    std::vector<int> target(kDevices);
    for (int i = 0; i < kDevices; ++i)
        target[size_t(i)] = servers.reads(i) + 60;
    ASSERT_TRUE(waitFor([&] { return servers.allAtLeast(target) || !running(); }, 120000) && running());
    const long after = residentKb(program.processId());
    EXPECT_LT(after - before, 8 * 1024) << before << " kB -> " << after << " kB";

    program.terminate(); // SIGTERM
    const bool ended = program.waitForFinished(120000);
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    EXPECT_TRUE(ended) << "still running 120 s after SIGTERM";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}
#endif

#endif
