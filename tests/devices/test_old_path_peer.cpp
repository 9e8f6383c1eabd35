// The meter thread against real peers on socat pseudo-terminals, with no
// scheme window: two old-path lines served by libmodbus RTU slaves (units 1
// and 2), and a scripted IEC 61107 meter signed on at 300 baud.
#include "OldPathLink.h"
#include "PeerProcess.h"
#include "SettableModbusServer.h"

#include <EventJournal.h>
#include <Runtime.h>
#include <ScanCycle.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kvx::oldpath;

namespace {

// One RTU slave of a line: blank registers set by commands.
struct Server : SettableModbusServer {
    // The server program's path comes from the build-time macro KORVEX_SETTABLE_SERVER, so the
    // test runs whatever binary the build points it at.
    Server() : SettableModbusServer(QStringLiteral(KORVEX_SETTABLE_SERVER)) {}
    // The caller's options go ahead of the fixed arguments (mode rtu, device, 9600 baud, unit
    // number). Start counts as successful only if the process starts and prints READY within 5000
    // ms; otherwise the later set() commands would race the server's startup.
    bool start(const QString& device, int unit, const QStringList& options = {})
    {
        return SettableModbusServer::start(options + QStringList{QStringLiteral("rtu"), device, QStringLiteral("9600"),
                                                                 QString::number(unit)})
            && waitLine(QStringLiteral("READY"), 5000);
    }
};

// Each test owns a temporary directory for the socat links, a Runtime holding the variable table
// and line settings, and a ScopedEventJournal whose entries the tests check for journalled
// failures.
struct Fixture {
    QTemporaryDir dir;
    Runtime rt;
    ScopedEventJournal journal;
    // Builds a variable with the starting value "0" and returns the index that rt.vars().add gives
    // back. The tests read values through that index. For old-path Modbus variables the topic
    // selects the area ("0" coil, "1" input, "4" register) and the item is one higher than the
    // server's address: item 2 reads the register the server sets with "H 1".
    int add(const QString& name, quint8 slot, const QString& app, const QString& topic, const QString& item)
    {
        Tx2 v;
        v.Perem = name;
        v.slot = slot;
        v.AppName = app;
        v.TopicName = topic;
        v.ItemName = item;
        v.ValueStr = QStringLiteral("0");
        return rt.vars().add(v);
    }
    QString value(int i) { return rt.vars().at(i).ValueStr; }
    // Writes the same serial settings and poll ranges into OldPathLines and ThreadLines. The line
    // count is raised to n with qMax, so it equals the highest line number set and the lines are
    // numbered from 1.
    void setLine(int n, const QString& name, const QString& port, int unit)
    {
        TModBusPr& l = rt.OldPathLines[size_t(n)];
        l.DeviceName = name;
        l.Port = port;
        l.Baud = 9600;
        l.Parity = QStringLiteral("E");
        l.DataBits = 8;
        l.StopBits = 1;
        l.SlaveAddress = unit;
        l.InputStart = 1, l.InputCount = 8, l.PollInputs = true;
        l.RegisterStart = 1, l.RegisterCount = 4, l.PollRegisters = true;
        l.CoilStart = 1, l.CoilCount = 8, l.PollCoils = true;
        // The thread's table gets its own copy. The edit-mode test later changes only
        // ThreadLines[1] to alter that line's timing.
        rt.ThreadLines[size_t(n)] = l;
        rt.OldPathLineCount = qMax(rt.OldPathLineCount, n);
    }
};

// Maps a port name such as COM71 to a pty path through an environment variable, and removes the
// variable when the scope ends so later tests cannot pick up a stale mapping.
struct PortEnv {
    QByteArray name;
    PortEnv(const char* n, const QString& path) : name(n) { qputenv(name.constData(), path.toLocal8Bit()); }
    ~PortEnv() { qunsetenv(name.constData()); }
};

} // namespace

TEST(OldPathPeer, TwoLinesValuesWritesAndALostDevice)
{
    Fixture f;
    SocatPair pair1, pair2;
    ASSERT_TRUE(f.dir.isValid());
    // Each socat pair gets its own subdirectory so the two pairs' link files cannot collide.
    QDir(f.dir.path()).mkpath(QStringLiteral("1"));
    QDir(f.dir.path()).mkpath(QStringLiteral("2"));
    ASSERT_TRUE(pair1.start(f.dir.filePath(QStringLiteral("1"))));
    ASSERT_TRUE(pair2.start(f.dir.filePath(QStringLiteral("2"))));
    // The link opens end a of each pair through COM71 and COM72; the slaves listen on end b.
    PortEnv env1("KORVEX_COM71", pair1.a), env2("KORVEX_COM72", pair2.a);
    Server s1, s2;
    ASSERT_TRUE(s1.start(pair1.b, 1));
    ASSERT_TRUE(s2.start(pair2.b, 2));
    // Seeds unit 1 with holding register 1 = 1234, coil 1 on and discrete input 2 on, and unit 2
    // with holding register 0 = 555. These match items 2, 2, 3 and 1 below.
    ASSERT_TRUE(s1.set(QStringLiteral("H 1 1234")));
    ASSERT_TRUE(s1.set(QStringLiteral("C 1 1")));
    ASSERT_TRUE(s1.set(QStringLiteral("D 2 1")));
    ASSERT_TRUE(s2.set(QStringLiteral("H 0 555")));

    f.setLine(1, QStringLiteral("L1"), QStringLiteral("COM71"), 1);
    f.setLine(2, QStringLiteral("L2"), QStringLiteral("COM72"), 2);
    const int wd = f.add(QStringLiteral("WD"), VarType::Constant, {}, {}, {});
    const int link2 = f.add(QStringLiteral("Commfile"), VarType::Constant, QStringLiteral("L2"), {}, {});
    const int coil = f.add(QStringLiteral("c"), VarType::OldPathModbus, QStringLiteral("L1"), QStringLiteral("0"),
                           QStringLiteral("2"));
    const int input = f.add(QStringLiteral("i"), VarType::OldPathModbus, QStringLiteral("L1"), QStringLiteral("1"),
                            QStringLiteral("3"));
    const int reg1 = f.add(QStringLiteral("r1"), VarType::OldPathModbus, QStringLiteral("L1"), QStringLiteral("4"),
                           QStringLiteral("2"));
    const int reg2 = f.add(QStringLiteral("r2"), VarType::OldPathModbus, QStringLiteral("L2"), QStringLiteral("4"),
                           QStringLiteral("1"));

    OldPathLink link(f.rt);
    link.start();
    ASSERT_TRUE(link.running());
    // Waits up to 10 s for all four polled values. On failure it prints all four, so a single
    // stuck area stands out.
    ASSERT_TRUE(waitFor([&] {
        return f.value(coil) == QLatin1String("1") && f.value(input) == QLatin1String("1")
            && f.value(reg1) == QLatin1String("1234") && f.value(reg2) == QLatin1String("555");
    }, 10000)) << qPrintable(f.value(coil) + ' ' + f.value(input) + ' ' + f.value(reg1) + ' ' + f.value(reg2));
    EXPECT_EQ(f.value(link2), QStringLiteral("0"));
    // The watchdog is sampled after the first good poll and must rise within 5 s, which shows the
    // loop is still cycling.
    const qint64 wd1 = f.value(wd).toLongLong();
    ASSERT_TRUE(waitFor([&] { return f.value(wd).toLongLong() > wd1; }, 5000));

    // Writes for line 2 reach only line 2's device, in the order posted.
    f.rt.scan().CurrentOldPathLine = 2;
    // The expected server log shows function 16 at address 9, so the posted address is one-based
    // and reaches the wire one lower.
    link.PostModbusRegisterWrite(10, 77);
    link.PostModbusRegisterWrite(11, -2);   // two's complement
    // The coil write arrives as function 5, address 4, value 65280 (0xFF00, the Modbus coil-on
    // value).
    link.PostModbusCoilWrite(5, 1);
    f.rt.scan().CurrentOldPathLine = 1;
    // Five writes to one register test ordering: the server log must list 1 through 5 in sequence,
    // with no merging and no reordering.
    for (int v = 1; v <= 5; ++v)
        link.PostModbusRegisterWrite(20, v);
    ASSERT_TRUE(waitFor([&] { return s2.writes().size() >= 3 && s1.writes().size() >= 5; }, 10000))
        << qPrintable(s1.writes().join(';') + " | " + s2.writes().join(';'));
    // In the expected log, -2 arrives as 65534, its 16-bit two's complement.
    EXPECT_EQ(s2.writes(), (QStringList{QStringLiteral("W 16 9 77"), QStringLiteral("W 16 10 65534"),
                                        QStringLiteral("W 5 4 65280")}));
    EXPECT_EQ(s1.writes(), (QStringList{QStringLiteral("W 16 19 1"), QStringLiteral("W 16 19 2"),
                                        QStringLiteral("W 16 19 3"), QStringLiteral("W 16 19 4"),
                                        QStringLiteral("W 16 19 5")}));
    // Successful writes add nothing to the journal, so the single entry counted later can only
    // come from the failed write.
    EXPECT_TRUE(f.journal.journal.entries.isEmpty());

    // The device of line 2 stops: its link variable and register show it.
    s2.stop();
    ASSERT_TRUE(waitFor([&] { return f.value(link2) == QLatin1String("1") && f.value(reg2) == QLatin1String("???"); },
                        10000));
    EXPECT_EQ(f.value(reg1), QStringLiteral("1234")); // line 1 goes on
    // A write to a silent device fails and is journalled.
    f.rt.scan().CurrentOldPathLine = 2;
    link.PostModbusRegisterWrite(10, 78);
    // Waits for the counter instead of the journal because the failure is recorded only after the
    // read timeout expires. Exactly one journal entry must follow, and it must name the line in
    // «».
    ASSERT_TRUE(waitFor([&] { return link.counters().writesFailed == 1; }, 10000));
    ASSERT_EQ(f.journal.journal.entries.size(), 1);
    EXPECT_TRUE(f.journal.journal.entries[0].text.contains(QStringLiteral("«L2»")))
        << qPrintable(f.journal.journal.entries[0].text);

    // ... and comes back.
    ASSERT_TRUE(s2.start(pair2.b, 2));
    ASSERT_TRUE(s2.set(QStringLiteral("H 0 556")));
    ASSERT_TRUE(waitFor([&] { return f.value(link2) == QLatin1String("0") && f.value(reg2) == QLatin1String("556"); },
                        10000));

    link.stop();
    EXPECT_FALSE(link.running());
}

// A read that would block for seconds on a silent device must not hold up stop(); the thread has
// to be cut off mid-read.
TEST(OldPathPeer, EditModeEndsTheThreadWhileASilentDeviceIsAsked)
{
    Fixture f;
    SocatPair pair;
    // No slave is started on end b, so every request on this line goes unanswered.
    ASSERT_TRUE(pair.start(f.dir.path()));
    PortEnv env("KORVEX_COM74", pair.a);
    f.setLine(1, QStringLiteral("L1"), QStringLiteral("COM74"), 1);
    f.rt.ThreadLines[1].TimeoutAddend = 10000; // each read waits 10.45 s unless cut short
    OldPathLink link(f.rt);
    link.start();
    // The shared busy flag shows a request is in flight. Stopping only after it is set, plus 200
    // ms, makes sure stop() interrupts a blocked read and not an idle loop.
    ASSERT_TRUE(waitFor([&] { return link.shared()->busy.load(); }, 30000));
    QThread::msleep(200);
    QElapsedTimer t;
    t.start();
    link.stop();
    EXPECT_FALSE(link.running());
    // Far below the read's own time, with room for a busy machine.
    EXPECT_LT(t.elapsed(), 5000);
}

namespace {

// Runs the Python meter script on end b with end a and meter address 4711, plus any extra mode
// arguments, and waits for READY. lines() collects the script's stdout, which the test checks as a
// protocol log.
struct Meter {
    PeerProcess process;
    bool start(const SocatPair& pair, const QStringList& extra = {})
    {
        return process.start(QStringLiteral("/usr/bin/python3"),
                             QStringList{QStringLiteral(KORVEX_TEST_SCRIPTS "/scripted_meter.py"), pair.b, pair.a,
                                         QStringLiteral("4711")}
                                 + extra)
            && process.waitLine(QStringLiteral("READY"), 5000);
    }
    // Counts script output lines that start with the prefix. It is used to prove that some
    // protocol faults never occurred.
    int count(const QString& prefix)
    {
        int n = 0;
        for (const QString& l : process.lines())
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

} // namespace

// The meter must be signed on at its configured 300 baud and then read at 9600. Two readings come
// from one VOLTA request, and the error variable reflects success or silence.
TEST(OldPathPeer, MeterSignedOnAt300IsReadAt9600)
{
    Fixture f;
    SocatPair pair;
    ASSERT_TRUE(pair.start(f.dir.path()));
    PortEnv env("KORVEX_COM73", pair.a);
    Meter meter;
    ASSERT_TRUE(meter.start(pair));
    f.rt.MeterCount = 1;
    // Meter M1 on com73: at speed "300" with address 4711. The lowercase name and trailing colon
    // must still resolve through KORVEX_COM73.
    f.rt.Meters[1] = Tce6850Pr{QStringLiteral("M1"), QStringLiteral("com73:"), QStringLiteral("300"),
                               QStringLiteral("4711"), QStringLiteral("20")};
    // VOLTA1 and VOLTA2 are both filled from the single "REQ VOLTA" request that the script logs.
    const int u1 = f.add(QStringLiteral("u1"), VarType::Meter, {}, QStringLiteral("M1"), QStringLiteral("VOLTA1"));
    const int u2 = f.add(QStringLiteral("u2"), VarType::Meter, {}, QStringLiteral("M1"), QStringLiteral("VOLTA2"));
    const int err = f.add(QStringLiteral("e"), VarType::Meter, {}, QStringLiteral("M1"), QStringLiteral("INT_ERR"));
    // The error flag starts as "x", so reading "0" afterwards proves the thread wrote it.
    f.rt.vars().at(err).ValueStr = QStringLiteral("x");

    OldPathLink link(f.rt);
    link.start();
    // One request is prepared for the three variables of meter M1.
    ASSERT_EQ(link.requests().size(), 1);
    // On failure the message includes the script's stdout and stderr, which show how far the
    // handshake got.
    ASSERT_TRUE(waitFor([&] { return f.value(u1) == QLatin1String("220.1"); }, 10000))
        << qPrintable(meter.process.lines().join('\n') + meter.process.errors());
    EXPECT_EQ(f.value(u2), QStringLiteral("221.0"));
    EXPECT_EQ(f.value(err), QStringLiteral("0"));
    link.stop();
    const QStringList lines = meter.process.lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("SIGNON 4711 300"))) << qPrintable(lines.join('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("REQ VOLTA 9600 BCC-OK"))) << qPrintable(lines.join('\n'));
    // The acknowledgement line is matched by a prefix of its hex bytes, so trailing details in the
    // script's log do not matter.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const QString& l) { return l.startsWith(QLatin1String("ACK 063035310d0a")); }));
    // Neither a request at the wrong speed nor a bad block check may appear anywhere in the log.
    EXPECT_EQ(meter.count(QStringLiteral("BADSPEED request")), 0) << qPrintable(lines.join('\n'));
    EXPECT_EQ(meter.count(QStringLiteral("REQ VOLTA 9600 BCC-BAD")), 0);

    // A silent meter: "Не известно" and INT_ERR 1 on every read.
    meter.process.stop();
    // The script is restarted in silent mode on the same pair, and the link is restarted on it
    // after the earlier stop().
    ASSERT_TRUE(meter.start(pair, {QStringLiteral("silent")}));
    link.start();
    const quint64 before = link.shared()->badReplies.load();
    ASSERT_TRUE(waitFor([&] { return f.value(u1) == QStringLiteral("Не известно"); }, 10000));
    EXPECT_EQ(f.value(err), QStringLiteral("1"));
    // Resetting u1 to "0" makes the second wait prove that a later read also reports the meter as
    // unknown; badReplies must grow by at least two.
    f.rt.vars().at(u1).ValueStr = QStringLiteral("0");
    ASSERT_TRUE(waitFor([&] { return f.value(u1) == QStringLiteral("Не известно"); }, 10000));
    EXPECT_GE(link.shared()->badReplies.load(), before + 2);
    link.stop();
}

// A write by name to an old-path variable ends as the meter thread learnt
// it at the device, and only a write the device took changes the variable.
TEST(OldPathPeer, AWriteByNameEndsAsTheDeviceLeftIt)
{
    using Kind = WriteResult::Kind;
    Fixture f;
    SocatPair pair;
    ASSERT_TRUE(f.dir.isValid());
    ASSERT_TRUE(pair.start(f.dir.path()));
    // COM73 points at a path that does not exist, so line L3 fails when the port is opened, not on
    // a timeout.
    PortEnv env1("KORVEX_COM71", pair.a), env3("KORVEX_COM73", QStringLiteral("/nonexistent/korvex-old-path"));
    Server s;
    // Registers 5 and 6 answer writes with exception codes 4 (the device
    // failed while doing it) and 2 (no such address).
    ASSERT_TRUE(s.start(pair.b, 1, {QStringLiteral("--write-exception-at"), QStringLiteral("4:4"),
                                    QStringLiteral("--write-exception-at"), QStringLiteral("5:2")}));
    // Holding register 1 = 10 is item 2 (r). The wait below uses it to know the first poll has
    // finished.
    ASSERT_TRUE(s.set(QStringLiteral("H 1 10")));
    f.setLine(1, QStringLiteral("L1"), QStringLiteral("COM71"), 1);
    f.setLine(2, QStringLiteral("L3"), QStringLiteral("COM73"), 1); // a port that cannot be opened
    const int reg = f.add(QStringLiteral("r"), VarType::OldPathModbus, QStringLiteral("L1"), QStringLiteral("4"),
                          QStringLiteral("2"));
    const int coil = f.add(QStringLiteral("c"), VarType::OldPathModbus, QStringLiteral("L1"), QStringLiteral("0"),
                           QStringLiteral("3"));
    const int lost = f.add(QStringLiteral("x"), VarType::OldPathModbus, QStringLiteral("L3"), QStringLiteral("4"),
                           QStringLiteral("1"));
    const int e4 = f.add(QStringLiteral("e4"), VarType::OldPathModbus, QStringLiteral("L1"), QStringLiteral("4"),
                         QStringLiteral("5"));
    const int e2 = f.add(QStringLiteral("e2"), VarType::OldPathModbus, QStringLiteral("L1"), QStringLiteral("4"),
                         QStringLiteral("6"));
    OldPathLink link(f.rt);
    // The write-through sends WriteVariableByName to the meter thread. It is removed at the end so
    // the runtime keeps no pointer to this local.
    OldPathWriteThrough through(link, nullptr);
    f.rt.setWriteThrough(&through);
    link.start();
    ASSERT_TRUE(waitFor([&] { return f.value(reg) == QLatin1String("10"); }, 10000)) << qPrintable(f.value(reg));

    // Writes by name; each gets exactly one outcome.
    std::vector<std::vector<WriteResult>> outcomes;
    // Each write gets its own slot, and the callback captures the slot's index instead of a
    // reference, because emplace_back may reallocate the outer vector while callbacks are still
    // pending.
    auto write = [&](const char* name, const char* value) {
        outcomes.emplace_back();
        const size_t k = outcomes.size() - 1;
        f.rt.WriteVariableByName(QString::fromUtf8(name), QString::fromUtf8(value),
                                 [&outcomes, k](const WriteResult& r) { outcomes[k].push_back(r); });
        return k;
    };
    auto wait = [&](size_t k) { return waitFor([&] { return !outcomes[k].empty(); }, 15000); };
    // Filled just before the device is stopped, since the server's log is gone once it stops.
    QStringList received; // the device's own log of writes, before it falls silent
    struct Case {
        const char* what;
        std::function<void()> before;
        const char* name;
        const char* value;
        Kind kind;
        int variable;
        const char* shownAfter; // the variable's value after the outcome
        const char* why = nullptr; // part of the outcome's reason
    };
    // The cases run in order and build on each other. "77.4" rounds to 77 and sends "W 16 1 77"
    // (item 2 minus one). Later refusals must leave r at 77. The last two cases stop the device
    // and then the link, so nothing after them could reach either.
    const Case cases[] = {
        {"taken: the register holds the rounded number", {}, "r", "77.4", Kind::Taken, reg, "77"},
        {"taken: a coil switched by its command's text", {}, "c", "True", Kind::Taken, coil, "1"},
        {"no number", {}, "r", "abc", Kind::Refused, reg, "77"},
        {"a coil takes only 0 and 1", {}, "c", "2", Kind::Refused, coil, "1"},
        {"the port cannot be opened", {}, "x", "5", Kind::Failed, lost, nullptr},
        {"exception 4: it may have been done", {}, "e4", "5", Kind::Unknown, e4, nullptr,
         "устройство ответило кодом 4: сбой устройства при выполнении"},
        {"exception 2: certainly not done", {}, "e2", "5", Kind::Failed, e2, nullptr,
         "устройство ответило кодом 2: недопустимый адрес"},
        {"the device is silent", [&] { received = s.writes(); s.stop(); }, "r", "78", Kind::Unknown, reg, nullptr},
        {"the meter thread does not run", [&] { link.stop(); }, "r", "79", Kind::Refused, reg, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before)
            c.before();
        // Taken before the write so a refused write can be checked for leaving the value exactly
        // as it was.
        const QString shownBefore = f.value(c.variable);
        const size_t k = write(c.name, c.value);
        ASSERT_TRUE(wait(k));
        EXPECT_EQ(outcomes[k][0].kind, c.kind) << qPrintable(outcomes[k][0].reason);
        if (c.why) {
            EXPECT_TRUE(outcomes[k][0].reason.contains(QString::fromUtf8(c.why))) << qPrintable(outcomes[k][0].reason);
        }
        if (c.shownAfter) {
            EXPECT_EQ(f.value(c.variable), QString::fromUtf8(c.shownAfter));
        }
        // Whatever the outcome, a write that was not taken must never show the requested value.
        if (c.kind != Kind::Taken) {
            EXPECT_FALSE(f.value(c.variable) == QString::fromUtf8(c.value)) << "shown: " << qPrintable(f.value(c.variable));
        }
        if (c.kind == Kind::Refused) {
            EXPECT_EQ(f.value(c.variable), shownBefore);
        }
    }
    // the device's own log: the writes it was reported to have taken, and
    // nothing refused
    EXPECT_EQ(received, (QStringList{QStringLiteral("W 16 1 77"), QStringLiteral("W 5 2 65280")}));
    // no outcome came twice
    QCoreApplication::processEvents();
    for (const auto& o : outcomes)
        EXPECT_EQ(o.size(), 1u);
    // No write may stay pending after the link stopped and every outcome was delivered.
    EXPECT_EQ(link.unfinishedWriteCount(), 0);
    f.rt.setWriteThrough(nullptr);
}
