// The meter thread's codecs and main-thread side: IEC 61107 frames, the
// reply check and rewrite, the meter request list, the storing of meter
// answers, the hand-over of a polled line, and the rules of posted writes.
#include "Iec61107.h"
#include "OldPathLink.h"

#include <ChangePipeline.h>
#include <EventJournal.h>
#include <Runtime.h>
#include <ScanCycle.h>

#include <gtest/gtest.h>

using namespace kvx::oldpath;
namespace m61107 = kvx::iec61107;

namespace {

QByteArray reply(const QByteArray& data)
{
    QByteArray body = data + m61107::ETX;
    return m61107::STX + body + char(m61107::blockCheck(body));
}

} // namespace

TEST(Iec61107, FramesAndBlockCheck)
{
    EXPECT_EQ(m61107::signOnRequest(QStringLiteral("012345")), QByteArray("/?012345!\r\n"));
    EXPECT_EQ(m61107::optionSelect(), QByteArray::fromHex("063035310d0a"));
    const QByteArray r = m61107::readRequest(QStringLiteral("ET0PE"));
    EXPECT_EQ(r, QByteArray("\x01R1\x02" "ET0PE()\x03\x37"));
    // The sum, not the XOR of the standard.
    EXPECT_EQ(m61107::blockCheck(QByteArray("\xFF\x02", 2)), 0x01);
    EXPECT_EQ(m61107::baudRateOfLetter('0'), 300);
    EXPECT_EQ(m61107::baudRateOfLetter('5'), 9600);
    EXPECT_EQ(m61107::baudRateOfLetter('6'), 19200);
    EXPECT_EQ(m61107::baudRateOfLetter('7'), 0);
    EXPECT_TRUE(m61107::identificationComplete("/EKT5CE6850\r\n"));
    EXPECT_FALSE(m61107::identificationComplete("/EKT5CE"));
    EXPECT_TRUE(m61107::blockComplete(reply("A(1)")));
    EXPECT_FALSE(m61107::blockComplete("\x02" "A(1)\x03"));
    EXPECT_EQ(m61107::requestedParameter(QStringLiteral("VOLTA2")), QStringLiteral("VOLTA"));
    EXPECT_EQ(m61107::requestedParameter(QStringLiteral("ET0PE")), QStringLiteral("ET0PE"));
}

TEST(Iec61107, ReplyCheckAndRewrite)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        QStringList lines; // empty: a failed reply
    };
    const QByteArray overLong = QByteArray("\x02") + QByteArray(1023, 'A');
    const Case cases[] = {
        {"two readings", reply("VOLTA(220.1)\r\nVOLTA(221.0)\r\n"),
         {QStringLiteral("VOLTA1=220.1"), QStringLiteral("VOLTA2=221.0")}},
        {"groups on one line", reply("A(1)(2)(3)"),
         {QStringLiteral("A1=1"), QStringLiteral("A2=2"), QStringLiteral("A3=3")}},
        {"apostrophes dropped", reply("E'T(12'34)"), {QStringLiteral("ET1=1234")}},
        {"empty", QByteArray(), {}},
        {"no STX", QByteArray("A(1)\x03\x10"), {}},
        {"no ETX", QByteArray("\x02" "A(1)\r\n"), {}},
        {"over-long", overLong, {}},
        {"open bracket", reply("A(1"), {}},
        {"bracket in bracket", reply("A((1))"), {}},
        {"close without open", reply("A1)"), {}},
        {"only the frame bytes", QByteArray("\x02\x03\x03"), {}},
    };
    for (const Case& c : cases) {
        const m61107::ReadReply r = m61107::parseReadReply(c.bytes);
        EXPECT_EQ(r.ok, !c.lines.isEmpty()) << c.what << ": " << qPrintable(r.failure);
        if (r.ok) {
            EXPECT_EQ(m61107::rewriteReply(r.data), c.lines) << c.what;
        }
        const QStringList answer = m61107::answerLines(QStringLiteral("VOLTA"), r);
        if (r.ok) {
            EXPECT_EQ(answer, c.lines + QStringList{QStringLiteral("INT_ERR=0")}) << c.what;
        } else {
            ASSERT_EQ(answer.size(), 7) << c.what;
            EXPECT_EQ(answer[0], QStringLiteral("VOLTA1=Не известно")) << c.what;
            EXPECT_EQ(answer[5], QStringLiteral("VOLTA6=Не известно")) << c.what;
            EXPECT_EQ(answer[6], QStringLiteral("INT_ERR=1")) << c.what;
        }
    }
}

namespace {

struct Table {
    Runtime rt;
    int add(const QString& name, quint8 slot, const QString& topic = {}, const QString& item = {},
            const QString& app = {})
    {
        Tx2 v;
        v.Perem = name;
        v.slot = slot;
        v.TopicName = topic;
        v.ItemName = item;
        v.AppName = app;
        v.ValueStr = QStringLiteral("0");
        const int i = rt.vars().add(v);
        rt.vars().prevValue(i) = v.ValueStr;
        return i;
    }
    Tx2& var(int i) { return rt.vars().at(i); }
};

} // namespace

TEST(MeterRequests, DistinctPairsUpToTheLimit)
{
    Table t;
    t.add(QStringLiteral("u2"), VarType::Meter, QStringLiteral("M1"), QStringLiteral("VOLTA2"));
    t.add(QStringLiteral("u1"), VarType::Meter, QStringLiteral("M1"), QStringLiteral("VOLTA1"));
    t.add(QStringLiteral("u3"), VarType::Meter, QStringLiteral("M1"), QStringLiteral("VOLTA3"));
    t.add(QStringLiteral("e"), VarType::Meter, QStringLiteral("M1"), QStringLiteral("ET0PE"));
    t.add(QStringLiteral("err"), VarType::Meter, QStringLiteral("M1"), QStringLiteral("INT_ERR"));
    t.add(QStringLiteral("serr"), VarType::Meter, QStringLiteral("M1"), QStringLiteral("STR_ERR"));
    t.add(QStringLiteral("none"), VarType::Meter, QStringLiteral("M1"), QString());
    t.add(QStringLiteral("other"), VarType::Meter, QStringLiteral("M2"), QStringLiteral("VOLTA1"));
    t.add(QStringLiteral("not a meter"), VarType::Constant, QStringLiteral("M1"), QStringLiteral("CURR1"));
    int dropped = -1;
    EXPECT_EQ(BuildMeterRequestList(t.rt.vars(), &dropped),
              (QVector<MeterRequest>{{QStringLiteral("M1"), QStringLiteral("VOLTA")},
                                     {QStringLiteral("M1"), QStringLiteral("ET0PE")},
                                     {QStringLiteral("M2"), QStringLiteral("VOLTA")}}));
    EXPECT_EQ(dropped, 0);

    for (int k = 0; k < 48; ++k)
        t.add(QStringLiteral("p%1").arg(k), VarType::Meter, QStringLiteral("M3"), QStringLiteral("P%1X").arg(k));
    const QVector<MeterRequest> list = BuildMeterRequestList(t.rt.vars(), &dropped);
    ASSERT_EQ(list.size(), MaxMeterRequests);
    EXPECT_EQ(list.last().parameter, QStringLiteral("P46X"));
    EXPECT_EQ(dropped, 1); // the 51st pair
}

TEST(MeterRequests, AnswersGoIntoTheValueTextsOnly)
{
    Table t;
    const int u1 = t.add(QStringLiteral("u1"), VarType::Meter, QStringLiteral("M1"), QStringLiteral("VOLTA1"));
    const int u2 = t.add(QStringLiteral("u2"), VarType::Meter, QStringLiteral("M1"), QStringLiteral("VOLTA2"));
    const int u3 = t.add(QStringLiteral("u3"), VarType::Meter, QStringLiteral("M1"), QStringLiteral("VOLTA3"));
    const int err = t.add(QStringLiteral("err"), VarType::Meter, QStringLiteral("M1"), QStringLiteral("INT_ERR"));
    const int other = t.add(QStringLiteral("o"), VarType::Meter, QStringLiteral("M2"), QStringLiteral("VOLTA1"));
    t.var(u3).ValueStr = QStringLiteral("7");
    StoreMeterValues(t.rt.vars(), QStringLiteral("M1"),
                     {QStringLiteral("VOLTA1=220.1"), QStringLiteral("VOLTA2=221.0"), QStringLiteral("INT_ERR=0")});
    EXPECT_EQ(t.var(u1).ValueStr, QStringLiteral("220.1"));
    EXPECT_EQ(t.var(u2).ValueStr, QStringLiteral("221.0"));
    EXPECT_EQ(t.var(u3).ValueStr, QStringLiteral("7")); // no answer: kept
    EXPECT_EQ(t.var(err).ValueStr, QStringLiteral("0"));
    EXPECT_EQ(t.var(other).ValueStr, QStringLiteral("0"));
    // The change operation is the next scan's: nothing was taken as seen.
    EXPECT_EQ(t.rt.vars().prevValue(u1), QStringLiteral("0"));

    StoreMeterValues(t.rt.vars(), QStringLiteral("M1"),
                     m61107::answerLines(QStringLiteral("VOLTA"), m61107::parseReadReply(QByteArray())));
    EXPECT_EQ(t.var(u1).ValueStr, QStringLiteral("Не известно"));
    EXPECT_EQ(t.var(err).ValueStr, QStringLiteral("1"));
}

namespace {

// The scheme windows as the hand-over sees them.
struct FakeDisplay : IOldPathDisplay {
    int repaints = 0;
    // Drawn elements: address text, number -> the value polled.
    QList<std::pair<QString, int>> elements;
    QStringList elementValues;
    bool updateDrawnElements(const QString& device, const PolledValue& polled, bool failed) override
    {
        elementValues.clear();
        for (const auto& [text, address] : elements) {
            const std::optional<int> v = polled(text, address);
            elementValues << device + QLatin1Char(' ') + (v ? QString::number(*v) : QStringLiteral("-"))
                                 + (failed ? QStringLiteral(" failed") : QString());
        }
        return false;
    }
    void repaintTarget() override { ++repaints; }
};

} // namespace

// Every polled value of a line's variables enters by the change operation,
// with or without a scheme window: "name:previous->new" per change.
TEST(OldPathHandOver, VariablesTakeThePolledValuesByTheChangeOperation)
{
    Table t;
    Runtime& rt = t.rt;
    QStringList changes;
    rt.setChangeHandler([&](const QString& name, int index, const QString&, const QString& previous,
                            const QString& value) {
        changes << name + QLatin1Char(':') + previous + QLatin1String("->") + value;
        if (rt.pipeline().hasConversion(index)) // as the pipeline converts it
            rt.vars().at(index).ValueStr = rt.pipeline().ConvertVariableValue(index, value);
    });
    rt.OldPathLineCount = 2;
    rt.OldPathLines[2].DeviceName = QStringLiteral("L2");
    TModBusThreadLine& line = rt.ThreadLines[2];
    line.CoilStart = 10, line.CoilCount = 8;
    line.InputStart = 1, line.InputCount = 4;
    line.RegisterStart = 100, line.RegisterCount = 3;
    const int wd = t.add(QStringLiteral("WD"), VarType::Constant);
    const int link = t.add(QStringLiteral("commFile"), VarType::Constant, {}, {}, QStringLiteral("L2"));
    const int otherLink = t.add(QStringLiteral("Commfile"), VarType::Constant, {}, {}, QStringLiteral("L1"));
    const int coil = t.add(QStringLiteral("c"), VarType::OldPathModbus, QStringLiteral("0"), QStringLiteral("12"),
                           QStringLiteral("L2"));
    const int input = t.add(QStringLiteral("i"), VarType::OldPathModbus, QStringLiteral("1"), QStringLiteral("4"),
                            QStringLiteral("L2"));
    const int reg = t.add(QStringLiteral("r"), VarType::OldPathModbus, QStringLiteral("4"), QStringLiteral("102"),
                          QStringLiteral("L2"));
    const int outside = t.add(QStringLiteral("out"), VarType::OldPathModbus, QStringLiteral("4"),
                              QStringLiteral("103"), QStringLiteral("L2"));
    const int scaled = t.add(QStringLiteral("s"), VarType::OldPathModbus, QStringLiteral("4"), QStringLiteral("100"),
                             QStringLiteral("L2"));
    t.var(scaled).RunFormula = QStringLiteral("x/10");
    const int otherLine = t.add(QStringLiteral("o"), VarType::OldPathModbus, QStringLiteral("4"),
                                QStringLiteral("100"), QStringLiteral("L1"));
    for (int i : {coil, input, reg, outside, scaled, otherLine})
        rt.vars().prevValue(i) = t.var(i).ValueStr; // "0", as a scan saw it

    LinePoll p;
    p.line = 2;
    p.counter = 41;
    p.registers = {0, 250, 7, 65535, 9};
    p.coils = {0, 0, 1, 0, 0, 0, 0, 0};
    p.inputs = {0, 0, 0, 1};
    FakeDisplay d;
    d.elements = {{QStringLiteral("0"), 12}, {QStringLiteral(" 4"), 101}, {QStringLiteral("4"), 99}};
    CopyPolledModbusValues(rt, p, &d);
    EXPECT_EQ(t.var(wd).ValueStr, QStringLiteral("41"));
    EXPECT_EQ(t.var(link).ValueStr, QStringLiteral("0"));
    EXPECT_EQ(t.var(otherLink).ValueStr, QStringLiteral("0")); // another line's: untouched (was "0")
    EXPECT_EQ(t.var(coil).ValueStr, QStringLiteral("1"));
    EXPECT_EQ(t.var(input).ValueStr, QStringLiteral("1"));
    EXPECT_EQ(t.var(reg).ValueStr, QStringLiteral("65535"));
    EXPECT_EQ(t.var(outside).ValueStr, QStringLiteral("???")); // past the polled block
    EXPECT_EQ(t.var(otherLine).ValueStr, QStringLiteral("0"));
    EXPECT_EQ(changes, (QStringList{QStringLiteral("c:0->1"), QStringLiteral("i:0->1"), QStringLiteral("r:0->65535"),
                                    QStringLiteral("out:0->???"), QStringLiteral("s:0->250")}));
    EXPECT_EQ(t.var(scaled).ValueStr, QStringLiteral("25"));
    EXPECT_EQ(d.elementValues, (QStringList{QStringLiteral("L2 1"), QStringLiteral("L2 7"), QStringLiteral("L2 -")}));
    EXPECT_EQ(d.repaints, 1);
    for (int i : {coil, input, reg, outside, scaled})
        EXPECT_EQ(rt.vars().prevValue(i), t.var(i).ValueStr) << "seen: the scan runs no second change";

    // Unchanged values change nothing, but a register its formula converts.
    changes.clear();
    CopyPolledModbusValues(rt, p, &d);
    EXPECT_EQ(changes, QStringList{QStringLiteral("s:25->250")});

    // A failed link: "???" for the block, the link variable 1.
    p.lastReplyFailed = true;
    p.registerError = true;
    changes.clear();
    CopyPolledModbusValues(rt, p, &d);
    EXPECT_EQ(t.var(link).ValueStr, QStringLiteral("1"));
    EXPECT_EQ(t.var(reg).ValueStr, QStringLiteral("???"));
    EXPECT_EQ(t.var(coil).ValueStr, QStringLiteral("1")); // the coil block is good
    EXPECT_TRUE(changes.contains(QStringLiteral("r:65535->???"))) << changes.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(d.elementValues.value(1), QStringLiteral("L2 - failed"));

    // No scheme window: the same change operation.
    p.lastReplyFailed = false;
    p.registerError = false;
    p.coils[2] = 0;
    changes.clear();
    CopyPolledModbusValues(rt, p, nullptr);
    EXPECT_EQ(t.var(coil).ValueStr, QStringLiteral("0"));
    EXPECT_EQ(t.var(reg).ValueStr, QStringLiteral("65535"));
    EXPECT_TRUE(changes.contains(QStringLiteral("c:1->0"))) << changes.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(changes.contains(QStringLiteral("r:???->65535"))) << changes.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(rt.vars().prevValue(coil), QStringLiteral("0"));
}

// A drawn element whose register a variable of the line reads shows what
// that variable holds after its change operation, not the raw poll: a
// substituted value, a conversion by a formula, a value that is not known.
// One that no variable reads shows the poll.
TEST(OldPathHandOver, DrawnElementsShowTheirVariablesValue)
{
    Table t;
    Runtime& rt = t.rt;
    rt.OldPathLineCount = 1;
    rt.OldPathLines[1].DeviceName = QStringLiteral("L1");
    TModBusThreadLine& line = rt.ThreadLines[1];
    line.CoilStart = 1, line.CoilCount = 8;
    line.RegisterStart = 1, line.RegisterCount = 4;
    const int blocked = t.add(QStringLiteral("Blocked"), VarType::OldPathModbus, QStringLiteral("0"),
                              QStringLiteral("1"), QStringLiteral("L1"));
    t.var(blocked).ValueBlocked = 1;
    t.var(blocked).SubstValue = 0;
    const int scaled = t.add(QStringLiteral("Scaled"), VarType::OldPathModbus, QStringLiteral("4"),
                             QStringLiteral("2"), QStringLiteral("L1"));
    t.var(scaled).RunFormula = QStringLiteral("x/10");
    const int missing = t.add(QStringLiteral("Missing"), VarType::OldPathModbus, QStringLiteral("4"),
                              QStringLiteral("3"), QStringLiteral("L1"));
    t.var(missing).RunFormula = QStringLiteral("x*Nobody");
    LinePoll p;
    p.line = 1;
    p.coils = {1, 1, 0, 0, 0, 0, 0, 0};
    p.registers = {0, 7, 10, 1, 1};
    FakeDisplay d;
    d.elements = {{QStringLiteral("0"), 1}, {QStringLiteral("4"), 2}, {QStringLiteral("4"), 3},
                  {QStringLiteral("0"), 2}};
    CopyPolledModbusValues(rt, p, &d);
    EXPECT_EQ(t.var(blocked).ValueStr, QStringLiteral("0"));
    EXPECT_EQ(t.var(scaled).ValueStr, QStringLiteral("1"));
    EXPECT_EQ(t.var(missing).ValueStr, QStringLiteral("???"));
    EXPECT_EQ(d.elementValues, (QStringList{QStringLiteral("L1 0"),   // substituted 0, polled 1
                                            QStringLiteral("L1 1"),   // 10 converted to 1
                                            QStringLiteral("L1 -"),   // its conversion gives no value
                                            QStringLiteral("L1 1")})); // no variable: the poll
}

TEST(OldPathWrites, RefusedWritesAreJournalled)
{
    ScopedEventJournal journal;
    Table t;
    Runtime& rt = t.rt;
    rt.OldPathLineCount = 1;
    rt.OldPathLines[1].DeviceName = QStringLiteral("L1");
    OldPathLink link(rt);
    rt.scan().CurrentOldPathLine = 1;
    // No thread runs: nothing can be sent.
    link.PostModbusRegisterWrite(5, 1);
    link.PostModbusRegisterWrite(5, 65536);
    link.PostModbusRegisterWrite(5, -32769);
    link.PostModbusCoilWrite(5, 2);
    link.PostModbusCoilWrite(0, 1); // no register: nothing at all
    EXPECT_EQ(link.counters().writesRefused, 4u);
    EXPECT_EQ(link.shared()->queued(), 0);
    const auto lines = journal.journal.ofKind(RecordingEventJournal::Entry::Event);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].text.contains(QStringLiteral("не запущен"))) << qPrintable(lines[0].text);
    EXPECT_TRUE(lines[1].text.contains(QStringLiteral("вне пределов"))) << qPrintable(lines[1].text);
    EXPECT_TRUE(lines[3].text.contains(QStringLiteral("катушка"))) << qPrintable(lines[3].text);
}

// The same writes posted for an issuer that hears the outcome (a drawn
// switch): each is refused to it once, with its reason, and nothing is
// journalled behind its back.
TEST(OldPathWrites, RefusedWritesWithAnIssuerAreTold)
{
    ScopedEventJournal journal;
    Table t;
    Runtime& rt = t.rt;
    rt.OldPathLineCount = 1;
    rt.OldPathLines[1].DeviceName = QStringLiteral("L1");
    OldPathLink link(rt);
    rt.scan().CurrentOldPathLine = 1;
    struct Case {
        bool coil;
        int address, value;
        const char* why;
    };
    const Case cases[] = {
        {false, 5, 1, "не запущен"},  {false, 5, 65536, "вне пределов"}, {true, 5, 2, "только 0 и 1"},
        {true, 0, 1, "не задан"},
    };
    for (const Case& c : cases) {
        QList<WriteResult> heard;
        WriteDone done = [&heard](const WriteResult& r) { heard << r; };
        if (c.coil)
            link.PostModbusCoilWrite(c.address, c.value, done);
        else
            link.PostModbusRegisterWrite(c.address, c.value, done);
        ASSERT_EQ(heard.size(), 1) << c.why;
        EXPECT_EQ(heard[0].kind, WriteResult::Kind::Refused) << c.why;
        EXPECT_TRUE(heard[0].reason.contains(QString::fromUtf8(c.why))) << qPrintable(heard[0].reason);
    }
    EXPECT_EQ(link.shared()->queued(), 0);
    EXPECT_EQ(link.unfinishedWriteCount(), 0);
    EXPECT_TRUE(journal.journal.ofKind(RecordingEventJournal::Entry::Event).isEmpty());
}
