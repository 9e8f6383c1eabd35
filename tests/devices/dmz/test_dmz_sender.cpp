// The DMZ relay's record codec and its sender thread against a receiver
// that goes and comes back.
#include "DmzRecord.h"
#include "DmzSender.h"
#include "FreePort.h"
#include "WaitFor.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <random>

using kvx::dmz::DmzRecord;
using kvx::dmz::DmzRecordParser;

// --- record codec --------------------------------------------------------------

TEST(DmzRecord, ParserCutsRecordsOutOfTheStream)
{
    struct Case {
        const char* what;
        QList<QByteArray> reads;
        QList<DmzRecord> records;
        quint64 skipped;
    };
    const QList<Case> cases = {
        {"two records in one read", {"<V21=42><Nope=5>"}, {{"V21", "42"}, {"Nope", "5"}}, 0},
        {"a record split across reads waits for its rest", {"<a=1><b=", "2>"}, {{"a", "1"}, {"b", "2"}}, 0},
        {"split inside the name", {"<V2", "1=4", "3>"}, {{"V21", "43"}}, 0},
        {"the first = separates", {"<a=b=c>"}, {{"a", "b=c"}}, 0},
        {"no = names itself", {"<x>"}, {{"x", "x"}}, 0},
        {"= first names itself", {"<=5>"}, {{"=5", "=5"}}, 0},
        {"empty value", {"<a=>"}, {{"a", ""}}, 0},
        {"text before < skipped", {"junk<a=1>"}, {{"a", "1"}}, 4},
        {"text between records skipped", {"<a=1>xy\r\n<b=2>"}, {{"a", "1"}, {"b", "2"}}, 4},
        {"an unclosed record restarts at the next <", {"<a<b=2>"}, {{"b", "2"}}, 2},
        {"> without < is no record", {"a=1>"}, {}, 4},
    };
    for (const Case& c : cases) {
        DmzRecordParser p;
        QList<DmzRecord> got;
        for (const QByteArray& r : c.reads)
            got += p.feed(r);
        EXPECT_EQ(got, c.records) << c.what;
        EXPECT_EQ(p.counters().skippedBytes, c.skipped) << c.what;
    }
}

TEST(DmzRecord, TextsAreWindows1251AndAngleBracketsAreNeverSent)
{
    EXPECT_EQ(kvx::dmz::buildRecord(QStringLiteral("Ток"), QStringLiteral("1=2")), QByteArray("<\xd2\xee\xea=1=2>"));
    EXPECT_EQ(kvx::dmz::buildRecord(QStringLiteral("a<b"), QStringLiteral("1")), QByteArray());
    EXPECT_EQ(kvx::dmz::buildRecord(QStringLiteral("a"), QStringLiteral("1>")), QByteArray());
    DmzRecordParser p;
    EXPECT_EQ(p.feed("<\xd2\xee\xea=\xe2\xea\xeb>"), (QList<DmzRecord>{{QStringLiteral("Ток"), QStringLiteral("вкл")}}));
}

TEST(DmzRecord, AnOpenRecordPastTheBoundIsDroppedAndTheStreamGoesOn)
{
    DmzRecordParser p;
    EXPECT_TRUE(p.feed("<a=" + QByteArray(DmzRecordParser::MaxPending, 'x')).isEmpty());
    EXPECT_EQ(p.counters().overlongDropped, 1u);
    EXPECT_EQ(p.pending(), 0);
    // Its tail, then a good record.
    EXPECT_EQ(p.feed("xxx><b=2>"), (QList<DmzRecord>{{"b", "2"}}));

    // Random bytes: whatever comes out, nothing is held past the bound.
    std::mt19937 gen(7);
    for (int i = 0; i < 64; ++i) {
        QByteArray chunk(16 * 1024, Qt::Uninitialized);
        for (char& c : chunk)
            c = char(gen() & 0xff);
        p.feed(chunk);
        ASSERT_LE(p.pending(), DmzRecordParser::MaxPending);
    }
}

TEST(DmzSender, KeepsTheUnsentTextUntilTheReceiverListens)
{
    const quint16 port = freeLocalPort();
    kvx::dmz::TTh_for_DMZ::Options o;
    o.backoffFirstMs = 20;
    o.backoffMaxMs = 100;
    kvx::dmz::TTh_for_DMZ th(QStringLiteral("127.0.0.1"), port, o);
    th.Start();
    th.appendPending("<a=1>");
    ASSERT_TRUE(waitFor([&] { return th.counters().connectFailures >= 2; }, 5000));

    QTcpServer receiver;
    ASSERT_TRUE(receiver.listen(QHostAddress::LocalHost, port));
    th.appendPending("<b=2>");
    ASSERT_TRUE(waitFor([&] { return receiver.hasPendingConnections(); }, 5000));
    QTcpSocket* s = receiver.nextPendingConnection();
    QByteArray got;
    EXPECT_TRUE(waitFor([&] { got += s->readAll(); return got.size() >= 10; }, 5000));
    EXPECT_EQ(got, QByteArray("<a=1><b=2>"));
    EXPECT_FALSE(th.takeReconnected()) << "the first connection is no reconnection";

    // The receiver goes and comes back: the next text reaches the new one,
    // and the relay learns that the receiver lost its values.
    delete s;
    receiver.close();
    ASSERT_TRUE(waitFor([&] { return !th.isConnected(); }, 5000));
    ASSERT_TRUE(receiver.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(waitFor([&] { return receiver.hasPendingConnections(); }, 5000));
    s = receiver.nextPendingConnection();
    th.appendPending("<c=3>");
    got.clear();
    EXPECT_TRUE(waitFor([&] { got += s->readAll(); return got.size() >= 5; }, 5000));
    EXPECT_EQ(got, QByteArray("<c=3>"));
    EXPECT_TRUE(th.takeReconnected());
    th.Terminate();
}
