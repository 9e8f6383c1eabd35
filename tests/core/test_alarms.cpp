// The alarm pass over the variable table, without a window.
#include "Alarms.h"
#include "EventJournal.h"
#include "Formats.h"
#include "Runtime.h"
#include "Sound.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

namespace {

struct AlarmFixture : ::testing::Test {
    Runtime rt;
    AlarmTable& alarms = rt.alarms();
    ScopedEventJournal journal;
    kvx::ScopedSound sound;
    QDateTime clockNow{QDate(2026, 5, 4), QTime(10, 0, 0)};
    QList<QStringList> shown;
    QStringList failures;

    void SetUp() override
    {
        alarms.clock = [this] { return clockNow; };
        alarms.ShowAlarmLines = [this](const QStringList& lines) { shown << lines; };
        alarms.ReportConditionFailure = [this](const QString& n, const QString&, const QString& m) {
            failures << n + ": " + m;
        };
    }
    int var(const QString& name, const QString& value = "0", quint8 type = VarType::Constant)
    {
        Tx2 v;
        v.Perem = name;
        v.slot = type;
        v.ValueStr = value;
        return rt.vars().add(v);
    }
    void set(const QString& name, const QString& value) { rt.vars().at(rt.vars().indexOf(name)).ValueStr = value; }
    int alarm(const QString& name, const QString& condition, int priority, const QString& message = QString(),
              bool journalled = false, const QString& clearMessage = QString())
    {
        const int j = alarms.AddAlarm(name);
        TAlarm_Type a = alarms.alarm(j);
        a.condition = condition;
        a.priority = priority;
        a.message = message.isEmpty() ? name + " сработал" : message;
        a.journal = journalled ? 1 : 0;
        a.clearMessage = clearMessage;
        alarms.SetAlarm(j, a);
        return j;
    }
    QStringList sortedNames() const
    {
        QStringList out;
        for (int k = 1; k <= alarms.sortedCount(); ++k)
            out << alarms.sorted(k).name;
        return out;
    }
    QStringList journalTexts() const
    {
        QStringList out;
        for (const auto& e : journal.journal.ofKind(RecordingEventJournal::Entry::Event))
            out << (e.plain ? "plain:" : "var:") + e.text;
        return out;
    }
};

TEST_F(AlarmFixture, PassTable)
{
    var("a");
    var("b");
    var("c");
    var("f", "2");
    var("k", "0");
    alarm("A", "a", 3);
    alarm("B", "b", 10);
    alarm("C", "c", 3);
    alarm("Bad", "7 div k", 5);     // fails on every pass
    alarm("G", "f", 1);             // stands after the failing one

    struct Step {
        const char* set;   // "name=value;..."
        QStringList sorted;
        bool redrawn;
    };
    const Step steps[] = {
        {"a=1", {"A"}, true},
        {"b=1", {"B", "A"}, true},
        {"c=1", {"B", "A", "C"}, true},
        {"", {"B", "A", "C"}, false},          // nothing new: displays untouched
        {"b=2", {"B", "A", "C"}, false},       // 2 neither clears nor raises
        {"f=1", {"B", "A", "C", "G"}, true},   // the failing condition spares the next alarm
        {"b=0;a=0", {"C", "G"}, true},         // two cleared in one pass
        {"a=1", {"C", "A", "G"}, true},        // G took A's slot, A comes back last
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.set);
        for (const QString& kv : QString(s.set).split(';', Qt::SkipEmptyParts))
            set(kv.section('=', 0, 0), kv.section('=', 1));
        const int before = shown.size();
        alarms.EvaluateAlarms();
        EXPECT_EQ(sortedNames(), s.sorted);
        EXPECT_EQ(shown.size() > before, s.redrawn);
    }
    EXPECT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
    EXPECT_GE(alarms.counters().conditionFailures, 8u);
    EXPECT_EQ(shown.last(), alarms.displayLines());
    // Once it evaluates again, it is raised.
    set("k", "7");
    alarms.EvaluateAlarms();
    EXPECT_TRUE(sortedNames().contains("Bad"));
}

TEST_F(AlarmFixture, RaisedOnceClearedWithItsMessageAndRaisedAgain)
{
    var("U", "0");
    const QString wav = QDir::temp().filePath("korvex_alarm_test.wav");
    QFile(wav).open(QIODevice::WriteOnly);
    const int j = alarm("Напряжение", "U>110", 7, "Высокое напряжение", true, "Напряжение в норме");
    TAlarm_Type a = alarms.alarm(j);
    a.soundFile = wav;
    alarms.SetAlarm(j, a);

    set("U", "120");
    alarms.EvaluateAlarms();
    clockNow = clockNow.addSecs(5);
    alarms.EvaluateAlarms();
    alarms.EvaluateAlarms();
    ASSERT_EQ(alarms.activeCount(), 1);
    EXPECT_EQ(kvx::DaysToDateTime(alarms.active(1).raisedAt), QDateTime(QDate(2026, 5, 4), QTime(10, 0, 0)));
    EXPECT_EQ(journalTexts(), QStringList{"plain:Высокое напряжение"});
    EXPECT_EQ(sound.fake.played, QStringList{wav});
    EXPECT_EQ(alarms.displayLines(), QStringList{"04-05-26 10:00:00                7           Высокое напряжение"});

    set("U", "100");
    alarms.EvaluateAlarms();
    EXPECT_EQ(alarms.activeCount(), 0);
    EXPECT_EQ(shown.last(), QStringList());
    EXPECT_EQ(journalTexts(), (QStringList{"plain:Высокое напряжение", "plain:Напряжение в норме"}));

    set("U", "111");
    alarms.EvaluateAlarms();
    EXPECT_EQ(alarms.activeCount(), 1);
    EXPECT_EQ(sound.fake.played.size(), 2);
    QFile::remove(wav);
}

// A condition that reads a value that is not known says nothing about the
// process: an active alarm does not return, an inactive one is not raised,
// and neither is journalled; the alarm goes on once the value is known. A
// condition on the link itself, and a name that no variable has, evaluate
// as before.
TEST_F(AlarmFixture, AnUnknownInputKeepsTheAlarmAsItIs)
{
    var("Trip", "1", VarType::ModbusDevice);
    var("U", "10", VarType::ModbusDevice);
    var("Link", "0");
    alarm("Trip", "Trip=1", 5, "Авария Trip", true, "Норма Trip");
    alarm("NoVoltage", "U<1", 5, "Нет напряжения", true, "Напряжение есть");
    alarm("Link", "Link=1", 5, "Нет связи", true, "Связь есть");
    alarm("Nowhere", "Nobody=0", 5, "Нет имени", true, "Имя есть");
    alarms.EvaluateAlarms();
    ASSERT_EQ(sortedNames(), (QStringList{"Trip", "Nowhere"}));

    struct Step {
        const char* set;      // "name=value;..."
        QStringList sorted;
        QStringList journalled;
    };
    const Step steps[] = {
        {"Trip=??;U=??;Link=1", {"Trip", "Nowhere", "Link"}, {"plain:Нет связи"}},
        {"Trip=???;U=???", {"Trip", "Nowhere", "Link"}, {}},
        {"Trip=;U=", {"Trip", "Nowhere", "Link"}, {}},
        {"Trip=abc;U=abc", {"Trip", "Nowhere", "Link"}, {}},
        {"Trip=1;U=10;Link=0", {"Trip", "Nowhere"}, {"plain:Связь есть"}},
        {"U=??", {"Trip", "Nowhere"}, {}},
        {"Trip=0;U=0", {"Nowhere", "NoVoltage"}, {"plain:Норма Trip", "plain:Нет напряжения"}},
        {"U=???", {"Nowhere", "NoVoltage"}, {}},
        {"U=10", {"Nowhere"}, {"plain:Напряжение есть"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.set);
        for (const QString& kv : QString(s.set).split(';', Qt::SkipEmptyParts))
            set(kv.section('=', 0, 0), kv.section('=', 1));
        const qsizetype before = journalTexts().size();
        for (int pass = 0; pass < 2; ++pass)
            alarms.EvaluateAlarms();
        EXPECT_EQ(sortedNames(), s.sorted);
        EXPECT_EQ(journalTexts().mid(before), s.journalled);
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

// A condition over a value that is not known states nothing: "U<1" with U
// "???" or "??" neither raises the alarm nor clears it once raised; the
// journal has no line of it; once U is known the alarm follows it again.
TEST_F(AlarmFixture, AnUnknownValueNeitherRaisesNorClears)
{
    var("U", "???", VarType::ModbusDevice);
    alarm("Потеря", "U<1", 10, "Нет напряжения", true, "Напряжение восстановлено");
    const struct {
        const char* u;
        int active;
    } steps[] = {{"???", 0}, {"??", 0}, {"abc", 0}, {"0", 1}, {"???", 1}, {"??", 1}, {"10.5", 0}, {"???", 0}};
    for (const auto& st : steps) {
        SCOPED_TRACE(st.u);
        set("U", QString::fromLatin1(st.u));
        alarms.EvaluateAlarms();
        EXPECT_EQ(alarms.activeCount(), st.active);
    }
    EXPECT_EQ(journalTexts(), (QStringList{"plain:Нет напряжения", "plain:Напряжение восстановлено"}));
}

// What the known inputs decide is decided, whatever the unknown ones are:
// "or" with a known true raises, "and" with a known false clears, a product
// with a known 0 is 0. Where the result depends on an unknown input the
// alarm keeps its state. An empty flag that nothing feeds reads as 0, as it
// always has, not as a lost device.
TEST_F(AlarmFixture, WhatTheKnownInputsDecideIsDecided)
{
    var("Trip", "0", VarType::ModbusDevice);
    var("Q", "0", VarType::ModbusDevice);
    var("U", "10", VarType::ModbusDevice);
    var("Link", "0", VarType::ModbusDevice); // a device's link flag: 1 while it does not answer
    var("Flag", "");                          // set by no one yet
    const struct Case {
        const char* condition;
        struct Step {
            const char* set; // "name=value;..."
            bool active;
        } steps[5];
    } cases[] = {
        {"(Trip=1) or (Flag=1)",
         {{"Trip=0", false}, {"Trip=1", true}, {"Trip=0", false}, {"Trip=1;Flag=1", true}, {"Trip=??;Flag=", true}}},
        {"(Trip=1) or (Flag=1)",
         {{"Trip=1", true}, {"Trip=??", true}, {"Trip=0", false}, {"Trip=???", false}, {"Trip=;Flag=1", true}}},
        {"(Q=1) and (U<1)",
         {{"Q=1;U=0", true}, {"Q=0;U=??", false}, {"Q=1;U=0", true}, {"Q=1;U=??", true}, {"Q=???;U=10", false}}},
        {"(Q=1) and (U<1)",
         {{"Q=0;U=0", false}, {"Q=1;U=??", false}, {"Q=??;U=0", false}, {"Q=1;U=0", true}, {"Q=??;U=0", true}}},
        {"(Link=1) or (U<1)",
         {{"Link=0;U=10", false}, {"Link=1;U=??", true}, {"Link=0;U=??", true}, {"Link=0;U=10", false},
          {"Link=???;U=0", true}}},
        {"Q*(U<1)",
         {{"Q=1;U=0", true}, {"Q=0;U=??", false}, {"Q=1;U=???", false}, {"Q=1;U=0", true}, {"Q=1;U=abc", true}}},
        // A figure with a decimal comma from a device is no value of its.
        {"U<1", {{"U=0,5", false}, {"U=10", false}, {"U=", false}, {"U=0", true}, {"U=0,5", true}}},
        {"(U<1) and Flag",
         {{"U=0;Flag=1", true}, {"U=??;Flag=", false}, {"U=0;Flag=1", true}, {"U=??;Flag=1", true}, {"U=0;Flag=0", false}}},
        // A comparison is 0 or 1 even when unknown: the sum is over 0 once Trip is 1.
        {"((Trip=1)+(U<1))>0",
         {{"Trip=1;U=??", true}, {"Trip=0;U=??", true}, {"Trip=0;U=10", false}, {"Trip=0;U=???", false},
          {"Trip=1;U=abc", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        for (const char* n : {"Trip", "Q", "Link"})
            set(n, "0");
        set("U", "10");
        set("Flag", "");
        alarms.setAlarms({});
        alarm("A", c.condition, 5);
        for (const auto& st : c.steps) {
            SCOPED_TRACE(st.set);
            for (const QString& kv : QString(st.set).split(';', Qt::SkipEmptyParts))
                set(kv.section('=', 0, 0), kv.section('=', 1));
            alarms.EvaluateAlarms();
            EXPECT_EQ(alarms.activeCount(), st.active ? 1 : 0);
        }
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

// The clear step takes a cleared entry's slot for the last entry: that entry
// is looked at in the same pass. Every alarm whose condition is 0 is gone
// after one pass, each with its one return line; the rest stay.
TEST_F(AlarmFixture, EveryClearedAlarmReturnsInOnePass)
{
    const struct Row {
        const char* what;
        int alarms;
        QList<int> zero; // 1-based, in raising order
    } rows[] = {
        {"the last entry 0 while an earlier one clears", 4, {1, 4}},
        {"two adjacent entries 0", 5, {2, 3}},
        {"two adjacent entries 0 at the end", 5, {4, 5}},
        {"every other entry 0", 6, {1, 3, 5}},
        {"every entry 0", 21, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        alarms.setAlarms({});
        journal.journal.entries.clear();
        QList<int> zero = row.zero;
        if (zero.isEmpty())
            for (int j = 1; j <= row.alarms; ++j)
                zero << j;
        for (int j = 1; j <= row.alarms; ++j) {
            const QString v = QStringLiteral("v%1").arg(j);
            if (rt.vars().indexOf(v) < 1)
                var(v);
            set(v, "1");
            alarm(QStringLiteral("A%1").arg(j), v, 5, QStringLiteral("A%1 сработал").arg(j), true,
                  QStringLiteral("A%1 снят").arg(j));
        }
        alarms.EvaluateAlarms();
        ASSERT_EQ(alarms.activeCount(), row.alarms);
        QStringList expectedLines;
        QStringList expectedActive;
        for (int j = 1; j <= row.alarms; ++j) {
            if (zero.contains(j)) {
                set(QStringLiteral("v%1").arg(j), "0");
                expectedLines << QStringLiteral("plain:A%1 снят").arg(j);
            } else {
                expectedActive << QStringLiteral("A%1").arg(j);
            }
        }
        const qsizetype before = journalTexts().size();
        alarms.EvaluateAlarms();
        QStringList active;
        for (int k = 1; k <= alarms.activeCount(); ++k)
            active << alarms.active(k).name;
        active.sort();
        expectedActive.sort();
        EXPECT_EQ(active.join(' ').toStdString(), expectedActive.join(' ').toStdString());
        QStringList lines = journalTexts().mid(before);
        lines.sort();
        expectedLines.sort();
        EXPECT_EQ(lines.join(", ").toStdString(), expectedLines.join(", ").toStdString());
        // Nothing is left for a later pass.
        alarms.EvaluateAlarms();
        EXPECT_EQ(journalTexts().size(), before + expectedLines.size());
    }
}

// Alarm sets and value changes drawn at random, against a model of the pass:
// after each pass the active alarms are exactly those whose condition is 1,
// together with those active before whose condition is unknown or neither 0
// nor 1; one journal line per raise and per return.
TEST_F(AlarmFixture, PassAgainstAModel)
{
    const char* const values[] = {"0", "1", "2", "??"};
    enum V { Zero, One, Two, Unknown };
    quint64 raised = 0, returned = 0;
    for (quint32 seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const int nVars = 1 + int(rng() % 6);
        const int nAlarms = 1 + int(rng() % 25);
        alarms.setAlarms({});
        journal.journal.entries.clear();
        std::vector<int> val(size_t(nVars), Zero);
        for (int i = 0; i < nVars; ++i) {
            const QString v = QStringLiteral("m%1").arg(i);
            if (rt.vars().indexOf(v) < 1)
                var(v);
            set(v, "0");
        }
        // Condition kinds: "m" itself, "(m=1)", "(m=1) or (n=1)".
        struct Cond {
            int kind, a, b;
        };
        std::vector<Cond> conds;
        for (int j = 1; j <= nAlarms; ++j) {
            Cond c{int(rng() % 3), int(rng() % nVars), int(rng() % nVars)};
            const QString a = QStringLiteral("m%1").arg(c.a), b = QStringLiteral("m%1").arg(c.b);
            const QString text = c.kind == 0 ? a : c.kind == 1 ? "(" + a + "=1)" : "(" + a + "=1) or (" + b + "=1)";
            conds.push_back(c);
            alarm(QStringLiteral("A%1").arg(j), text, 1 + int(rng() % 10), QStringLiteral("A%1 сработал").arg(j),
                  true, QStringLiteral("A%1 снят").arg(j));
        }
        // The model: 0, 1, 2 or unknown (-1) for each condition.
        auto truth = [&](const Cond& c) {
            const int a = val[size_t(c.a)], b = val[size_t(c.b)];
            if (c.kind == 0)
                return a == Unknown ? -1 : a;
            if (c.kind == 1)
                return a == Unknown ? -1 : int(a == One);
            if (a == One || b == One)
                return 1;
            return a == Unknown || b == Unknown ? -1 : 0;
        };
        std::vector<bool> active(size_t(nAlarms), false);
        for (int pass = 0; pass < 30; ++pass) {
            for (int n = int(rng() % 4); n >= 0; --n) {
                const int i = int(rng() % nVars);
                val[size_t(i)] = int(rng() % 4);
                set(QStringLiteral("m%1").arg(i), values[val[size_t(i)]]);
            }
            QStringList expectedLines;
            for (int j = 1; j <= nAlarms; ++j) {
                const int t = truth(conds[size_t(j - 1)]);
                const bool was = active[size_t(j - 1)];
                if (was && t == 0) {
                    active[size_t(j - 1)] = false;
                    expectedLines << QStringLiteral("plain:A%1 снят").arg(j);
                    ++returned;
                } else if (!was && t == 1) {
                    active[size_t(j - 1)] = true;
                    expectedLines << QStringLiteral("plain:A%1 сработал").arg(j);
                    ++raised;
                }
            }
            const qsizetype before = journalTexts().size();
            alarms.EvaluateAlarms();
            QStringList got, expected;
            for (int k = 1; k <= alarms.activeCount(); ++k)
                got << alarms.active(k).name;
            for (int j = 1; j <= nAlarms; ++j)
                if (active[size_t(j - 1)])
                    expected << QStringLiteral("A%1").arg(j);
            got.sort();
            expected.sort();
            ASSERT_EQ(got.join(' ').toStdString(), expected.join(' ').toStdString()) << "pass " << pass;
            QStringList lines = journalTexts().mid(before);
            lines.sort();
            expectedLines.sort();
            ASSERT_EQ(lines.join(", ").toStdString(), expectedLines.join(", ").toStdString()) << "pass " << pass;
            ASSERT_EQ(alarms.sortedCount(), alarms.activeCount());
        }
    }
    EXPECT_GT(raised, 1000u);
    EXPECT_GT(returned, 1000u);
}

TEST_F(AlarmFixture, JournalOnlyWithTextAndFlag)
{
    var("xv", "1");
    alarm("Silent", "xv", 1, "не в журнал", false, "тоже");
    const int j = alarm("Empty", "xv", 1, "", true, "");
    TAlarm_Type a = alarms.alarm(j);
    a.message.clear();
    alarms.SetAlarm(j, a);
    alarms.EvaluateAlarms();
    set("xv", "0");
    alarms.EvaluateAlarms();
    EXPECT_TRUE(journalTexts().isEmpty());
}

TEST_F(AlarmFixture, PriorityOutsideTheRangeIsListedAtTheNearerEnd)
{
    var("xv", "1");
    alarm("Never edited", "xv", 0);
    alarm("Low", "xv", -3);
    alarm("Mid", "xv", 5);
    alarm("High", "xv", 15);
    alarm("Ten", "xv", 10);
    alarms.EvaluateAlarms();
    EXPECT_EQ(sortedNames(), (QStringList{"High", "Ten", "Mid", "Never edited", "Low"}));
    EXPECT_TRUE(alarms.displayLines().first().contains(" 15 "));
    EXPECT_TRUE(alarms.displayLines().last().contains(" -3 "));
}

TEST_F(AlarmFixture, BoldLineHasNarrowGaps)
{
    var("xv", "1");
    const int j = alarm("B", "xv", 2, "Жирный");
    TAlarm_Type a = alarms.alarm(j);
    a.bold = 1;
    alarms.SetAlarm(j, a);
    alarms.EvaluateAlarms();
    EXPECT_EQ(alarms.displayLines(), QStringList{"04-05-26 10:00:00        2        Жирный"});
}

TEST_F(AlarmFixture, EditingEmptiesTheActiveListAndTheDisplays)
{
    var("xv", "1");
    alarm("A", "xv", 1);
    alarm("B", "xv", 2);
    alarms.EvaluateAlarms();
    ASSERT_EQ(alarms.activeCount(), 2);
    alarms.DeleteAlarm(1); // B moves into slot 1
    EXPECT_EQ(alarms.count(), 1);
    EXPECT_EQ(alarms.alarm(1).name, "B");
    EXPECT_EQ(alarms.activeCount(), 0);
    EXPECT_EQ(alarms.sortedCount(), 0);
    EXPECT_EQ(shown.last(), QStringList());
    alarms.EvaluateAlarms();
    ASSERT_EQ(alarms.activeCount(), 1);
    EXPECT_EQ(alarms.active(1).alarmNo, 1);
    EXPECT_EQ(alarms.active(1).name, "B");
}

TEST_F(AlarmFixture, NewAlarmDefaults)
{
    const int j = alarms.AddAlarm("Аларм1");
    const TAlarm_Type& a = alarms.alarm(j);
    EXPECT_EQ(a.backColor, 0xFFFFFF);
    EXPECT_EQ(a.fontColor, 0);
    EXPECT_EQ(a.priority, 0);
    EXPECT_TRUE(a.condition.isEmpty());
    // An empty condition is 0: nothing raised, nothing reported.
    alarms.EvaluateAlarms();
    EXPECT_EQ(alarms.activeCount(), 0);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(AlarmFixture, SoundFoundBesideTheProgramThenInSoundsElseSkipped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("Sounds"));
    QFile(dir.filePath("beside.wav")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("Sounds/in_sounds.wav")).open(QIODevice::WriteOnly);
    alarms.programDir = dir.path();
    var("xv", "0");
    for (const char* f : {"beside.wav", "in_sounds.wav", "nowhere.wav"}) {
        const int j = alarm(f, "xv", 1);
        TAlarm_Type a = alarms.alarm(j);
        a.soundFile = f;
        alarms.SetAlarm(j, a);
    }
    set("xv", "1");
    alarms.EvaluateAlarms();
    EXPECT_EQ(sound.fake.played,
              (QStringList{dir.filePath("beside.wav"), dir.filePath("Sounds/in_sounds.wav")}));
    EXPECT_EQ(alarms.counters().soundsMissing, 1u);
    EXPECT_EQ(alarms.activeCount(), 3);
}

} // namespace
