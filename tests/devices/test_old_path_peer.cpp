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
    Server() : SettableModbusServer(QStringLiteral(KORVEX_SETTABLE_SERVER)) {}
    bool start(const QString& device, int unit)
    {
        return SettableModbusServer::start({QStringLiteral("rtu"), device, QStringLiteral("9600"),
                                            QString::number(unit)})
            && waitLine(QStringLiteral("READY"), 5000);
    }
};

struct Fixture {
    QTemporaryDir dir;
    Runtime rt;
    ScopedEventJournal journal;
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
        rt.ThreadLines[size_t(n)] = l;
        rt.OldPathLineCount = qMax(rt.OldPathLineCount, n);
    }
};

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
    QDir(f.dir.path()).mkpath(QStringLiteral("1"));
    QDir(f.dir.path()).mkpath(QStringLiteral("2"));
    ASSERT_TRUE(pair1.start(f.dir.filePath(QStringLiteral("1"))));
    ASSERT_TRUE(pair2.start(f.dir.filePath(QStringLiteral("2"))));
    PortEnv env1("KORVEX_COM71", pair1.a), env2("KORVEX_COM72", pair2.a);
    Server s1, s2;
    ASSERT_TRUE(s1.start(pair1.b, 1));
    ASSERT_TRUE(s2.start(pair2.b, 2));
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
    ASSERT_TRUE(waitFor([&] {
        return f.value(coil) == QLatin1String("1") && f.value(input) == QLatin1String("1")
            && f.value(reg1) == QLatin1String("1234") && f.value(reg2) == QLatin1String("555");
    }, 10000)) << qPrintable(f.value(coil) + ' ' + f.value(input) + ' ' + f.value(reg1) + ' ' + f.value(reg2));
    EXPECT_EQ(f.value(link2), QStringLiteral("0"));
    const qint64 wd1 = f.value(wd).toLongLong();
    ASSERT_TRUE(waitFor([&] { return f.value(wd).toLongLong() > wd1; }, 5000));

    // Writes for line 2 reach only line 2's device, in the order posted.
    f.rt.scan().CurrentOldPathLine = 2;
    link.PostModbusRegisterWrite(10, 77);
    link.PostModbusRegisterWrite(11, -2);   // two's complement
    link.PostModbusCoilWrite(5, 1);
    f.rt.scan().CurrentOldPathLine = 1;
    for (int v = 1; v <= 5; ++v)
        link.PostModbusRegisterWrite(20, v);
    ASSERT_TRUE(waitFor([&] { return s2.writes().size() >= 3 && s1.writes().size() >= 5; }, 10000))
        << qPrintable(s1.writes().join(';') + " | " + s2.writes().join(';'));
    EXPECT_EQ(s2.writes(), (QStringList{QStringLiteral("W 16 9 77"), QStringLiteral("W 16 10 65534"),
                                        QStringLiteral("W 5 4 65280")}));
    EXPECT_EQ(s1.writes(), (QStringList{QStringLiteral("W 16 19 1"), QStringLiteral("W 16 19 2"),
                                        QStringLiteral("W 16 19 3"), QStringLiteral("W 16 19 4"),
                                        QStringLiteral("W 16 19 5")}));
    EXPECT_TRUE(f.journal.journal.entries.isEmpty());

    // The device of line 2 stops: its link variable and register show it.
    s2.stop();
    ASSERT_TRUE(waitFor([&] { return f.value(link2) == QLatin1String("1") && f.value(reg2) == QLatin1String("???"); },
                        10000));
    EXPECT_EQ(f.value(reg1), QStringLiteral("1234")); // line 1 goes on
    // A write to a silent device fails and is journalled.
    f.rt.scan().CurrentOldPathLine = 2;
    link.PostModbusRegisterWrite(10, 78);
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

TEST(OldPathPeer, EditModeEndsTheThreadWhileASilentDeviceIsAsked)
{
    Fixture f;
    SocatPair pair;
    ASSERT_TRUE(pair.start(f.dir.path()));
    PortEnv env("KORVEX_COM74", pair.a);
    f.setLine(1, QStringLiteral("L1"), QStringLiteral("COM74"), 1);
    f.rt.ThreadLines[1].TimeoutAddend = 20000; // each read waits 20.45 s unless cut short
    OldPathLink link(f.rt);
    link.start();
    ASSERT_TRUE(waitFor([&] { return link.shared()->busy.load(); }, 5000));
    QThread::msleep(200);
    QElapsedTimer t;
    t.start();
    link.stop();
    EXPECT_FALSE(link.running());
    // Cut short: well before the read's own time-out, even on a busy machine.
    EXPECT_LT(t.elapsed(), 5000);
}

namespace {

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
    int count(const QString& prefix)
    {
        int n = 0;
        for (const QString& l : process.lines())
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

} // namespace

TEST(OldPathPeer, MeterSignedOnAt300IsReadAt9600)
{
    Fixture f;
    SocatPair pair;
    ASSERT_TRUE(pair.start(f.dir.path()));
    PortEnv env("KORVEX_COM73", pair.a);
    Meter meter;
    ASSERT_TRUE(meter.start(pair));
    f.rt.MeterCount = 1;
    f.rt.Meters[1] = Tce6850Pr{QStringLiteral("M1"), QStringLiteral("com73:"), QStringLiteral("300"),
                               QStringLiteral("4711"), QStringLiteral("20")};
    const int u1 = f.add(QStringLiteral("u1"), VarType::Meter, {}, QStringLiteral("M1"), QStringLiteral("VOLTA1"));
    const int u2 = f.add(QStringLiteral("u2"), VarType::Meter, {}, QStringLiteral("M1"), QStringLiteral("VOLTA2"));
    const int err = f.add(QStringLiteral("e"), VarType::Meter, {}, QStringLiteral("M1"), QStringLiteral("INT_ERR"));
    f.rt.vars().at(err).ValueStr = QStringLiteral("x");

    OldPathLink link(f.rt);
    link.start();
    ASSERT_EQ(link.requests().size(), 1);
    ASSERT_TRUE(waitFor([&] { return f.value(u1) == QLatin1String("220.1"); }, 10000))
        << qPrintable(meter.process.lines().join('\n') + meter.process.errors());
    EXPECT_EQ(f.value(u2), QStringLiteral("221.0"));
    EXPECT_EQ(f.value(err), QStringLiteral("0"));
    link.stop();
    const QStringList lines = meter.process.lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("SIGNON 4711 300"))) << qPrintable(lines.join('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("REQ VOLTA 9600 BCC-OK"))) << qPrintable(lines.join('\n'));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const QString& l) { return l.startsWith(QLatin1String("ACK 063035310d0a")); }));
    EXPECT_EQ(meter.count(QStringLiteral("BADSPEED request")), 0) << qPrintable(lines.join('\n'));
    EXPECT_EQ(meter.count(QStringLiteral("REQ VOLTA 9600 BCC-BAD")), 0);

    // A silent meter: "Не известно" and INT_ERR 1 on every read.
    meter.process.stop();
    ASSERT_TRUE(meter.start(pair, {QStringLiteral("silent")}));
    link.start();
    const quint64 before = link.shared()->badReplies.load();
    ASSERT_TRUE(waitFor([&] { return f.value(u1) == QStringLiteral("Не известно"); }, 10000));
    EXPECT_EQ(f.value(err), QStringLiteral("1"));
    f.rt.vars().at(u1).ValueStr = QStringLiteral("0");
    ASSERT_TRUE(waitFor([&] { return f.value(u1) == QStringLiteral("Не известно"); }, 10000));
    EXPECT_GE(link.shared()->badReplies.load(), before + 2);
    link.stop();
}
