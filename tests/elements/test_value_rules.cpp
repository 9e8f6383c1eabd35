// Value rules of the element classes, interlock checks, the switching
// command journal, and the sound and DDE interfaces: GUI-free.
#include <ChangePipeline.h>
#include <Dde.h>
#include <EventJournal.h>
#include <OperatorCommands.h>
#include <Runtime.h>
#include <Sound.h>
#include <ValueRules.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace elements;

namespace {

// Builds a variable record with only its name, value text and slot set; the default slot is
// VarType::Constant. Each test adds these to a Runtime's table and asserts that add() returns a
// positive result.
Tx2 var(const QString& name, const QString& value, quint8 slot = VarType::Constant)
{
    Tx2 v;
    v.Perem = name;
    v.ValueStr = value;
    v.slot = slot;
    return v;
}

// Stands in as the formula evaluator wherever the settings carry no formula, so valueTextView
// calling it at all fails the test. The default FormulaValue it returns only lets the run go on.
FormulaValue noFormula(const QString&, double)
{
    ADD_FAILURE() << "no formula expected";
    return {};
}

// The colours valueTextView is expected to report for the normal, warning and alarm bands,
// compared with ValueTextView::color.
constexpr quint32 kNormal = 0x0CF40C, kWarn = 0x00FFFF, kAlarm = 0x0000FF;

} // namespace

// pictureStateOf matches whole texts only. "1", "True" and "-1" switch on, and "0" and "False"
// switch off. A lower-case word, a leading space, "1.0", "2" and the missing or bad marks give
// NoState.
TEST(PictureStateTest, OnlyTheExactTextsSwitch)
{
    struct Case { const char* value; PictureState state; };
    const Case cases[] = {
        {"1", PictureState::On}, {"True", PictureState::On}, {"-1", PictureState::On},
        {"0", PictureState::Off}, {"False", PictureState::Off},
        {"true", PictureState::NoState}, {"2", PictureState::NoState}, {"???", PictureState::NoState},
        {"??", PictureState::NoState}, {"", PictureState::NoState}, {" 1", PictureState::NoState},
        {"1.0", PictureState::NoState},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pictureStateOf(QString::fromUtf8(c.value)), c.state) << c.value;
    // The journal line puts the first argument before the state text when it is non-empty, and
    // falls back to the variable name (second argument) when it is empty.
    EXPECT_EQ(pictureJournalText(QStringLiteral("Q1"), QStringLiteral("V"), QStringLiteral("Включен")),
              QStringLiteral("Q1 Включен"));
    EXPECT_EQ(pictureJournalText(QString(), QStringLiteral("V"), QStringLiteral("Отключен")),
              QStringLiteral("V Отключен"));
}

TEST(ValueTextRuleTest, DecimalsLevelsTextsAndSounds)
{
    ValueTextSettings bands;
    // The band rules shown by the cases below: strictly between lo and hi is normal (10.01). From
    // loLo to lo and from hi to hiHi, ends included, is a warning (0, 10, 95, 100). Below loLo or
    // above hiHi is an alarm (-1, 100.5). Only warnings and alarms carry a sound.
    bands.loLo = 0, bands.lo = 10, bands.hi = 90, bands.hiHi = 100;
    bands.levelWave = QStringLiteral("warn.wav");
    bands.alarmWave = QStringLiteral("alarm.wav");
    // Outside text mode, the alarm text is put before the formatted number, and only in the alarm
    // band ("АВАРИЯ 120.00").
    ValueTextSettings alarmText = bands;
    alarmText.alarmText = QStringLiteral("АВАРИЯ");
    ValueTextSettings textMode = bands;
    textMode.textRegim = true;
    textMode.normalText = QStringLiteral("Норма");
    textMode.warningText = QStringLiteral("Внимание");
    textMode.alarmText = QStringLiteral("Авария");
    ValueTextSettings discrete;
    discrete.loLo = 0, discrete.hiHi = 1;
    discrete.normalText = QStringLiteral("Норма");
    discrete.alarmText = QStringLiteral("Авария");
    discrete.alarmWave = QStringLiteral("alarm.wav");
    // Default settings round to two decimals and set no colour, for example 12.345 shows as
    // "12.35".
    ValueTextSettings plain;
    ValueTextSettings raw;
    // With setDecim off the value text is shown exactly as it came, with no rounding.
    raw.setDecim = false;
    ValueTextSettings threeDec;
    threeDec.decimals = 3;

    // setCaption and setColor say whether the view changes the element at all. caption and color
    // are checked only when their flag is expected true. An empty sound means none is played.
    struct Case {
        const char* what;
        const ValueTextSettings* s;
        const char* value;
        bool setCaption;
        const char* caption;
        bool setColor;
        quint32 color;
        const char* sound;
    };
    // "-123456" is treated as no number even with bands set: it is shown as it is, with no colour
    // and no sound.
    const Case cases[] = {
        {"default: two decimals, no band", &plain, "12.345", true, "12.35", false, 0, ""},
        {"three decimals", &threeDec, "2", true, "2.000", false, 0, ""},
        {"no decimals asked", &raw, "12.345", true, "12.345", false, 0, ""},
        {"missing shown as missing", &plain, "???", true, "???", false, 0, ""},
        {"bad shown as bad", &plain, "??", true, "??", false, 0, ""},
        {"-123456 is no number", &bands, "-123456", true, "-123456", false, 0, ""},
        {"normal", &bands, "50", true, "50.00", true, kNormal, ""},
        {"10.01 normal", &bands, "10.01", true, "10.01", true, kNormal, ""},
        {"10 is a warning", &bands, "10", true, "10.00", true, kWarn, "warn.wav"},
        {"100 is a warning", &bands, "100", true, "100.00", true, kWarn, "warn.wav"},
        {"0 is a warning", &bands, "0", true, "0.00", true, kWarn, "warn.wav"},
        {"100.5 alarm", &bands, "100.5", true, "100.50", true, kAlarm, "alarm.wav"},
        {"-1 alarm", &bands, "-1", true, "-1.00", true, kAlarm, "alarm.wav"},
        {"missing: no band", &bands, "???", true, "???", false, 0, ""},
        {"alarm text before the number", &alarmText, "120", true, "АВАРИЯ 120.00", true, kAlarm, "alarm.wav"},
        {"text mode normal", &textMode, "50", true, "Норма", true, kNormal, ""},
        {"text mode warning", &textMode, "95", true, "Внимание", true, kWarn, "warn.wav"},
        {"text mode alarm", &textMode, "101", true, "Авария", true, kAlarm, "alarm.wav"},
        {"text mode: missing shown, no old state text", &textMode, "???", true, "???", false, 0, ""},
        {"text mode: other text keeps the caption", &textMode, "abc", false, "", false, 0, ""},
        {"discrete 0", &discrete, "0", true, "Норма", true, kNormal, ""},
        {"discrete 1", &discrete, "1", true, "Авария", true, kAlarm, "alarm.wav"},
        {"discrete True", &discrete, "True", true, "Авария", true, kAlarm, "alarm.wav"},
        {"discrete false", &discrete, "false", true, "Норма", true, kNormal, ""},
        {"discrete missing: alarm colour, shown as missing", &discrete, "???", true, "???", true, kAlarm, "alarm.wav"},
        {"discrete bad", &discrete, "??", true, "??", true, kAlarm, "alarm.wav"},
        {"discrete word is an alarm", &discrete, "abc", true, "Авария", true, kAlarm, "alarm.wav"},
    };
    for (const Case& c : cases) {
        // Every settings object here has an empty formula, so passing noFormula also proves the
        // evaluator is never consulted.
        const ValueTextView v = valueTextView(*c.s, QString::fromUtf8(c.value), &noFormula);
        EXPECT_EQ(v.setCaption, c.setCaption) << c.what;
        if (c.setCaption)
            EXPECT_EQ(v.caption, QString::fromUtf8(c.caption)) << c.what;
        EXPECT_EQ(v.setColor, c.setColor) << c.what;
        if (c.setColor)
            EXPECT_EQ(v.color, c.color) << c.what;
        // The sound is compared in every case, so an unexpected sound fails even when no band
        // colour is set.
        EXPECT_EQ(v.sound, QString::fromUtf8(c.sound)) << c.what;
    }
}

TEST(ValueTextRuleTest, FormulaOverTheTableNeverShowsAFigureFromMissingInputs)
{
    Runtime rt;
    // K gives a usable number, while Lost holds the missing mark and Bad holds the bad mark, so
    // formulas can reach each kind of input.
    ASSERT_GT(rt.vars().add(var(QStringLiteral("K"), QStringLiteral("2"))), 0);
    ASSERT_GT(rt.vars().add(var(QStringLiteral("Lost"), QStringLiteral("???"))), 0);
    ASSERT_GT(rt.vars().add(var(QStringLiteral("Bad"), QStringLiteral("??"))), 0);
    ValueTextSettings s;
    // While the scope lives, evaluateElementFormula resolves variable names against rt. It is held
    // in a unique_ptr so that it can be ended before the final check.
    auto scope = std::make_unique<ElementRuntimeScope>(&rt);
    struct Case { const char* formula; const char* value; const char* caption; };
    const Case cases[] = {
        {"x*K", "1.5", "3.00"},
        {"x/3", "1", "0.33"},
        {"x+Lost", "1", "???"},
        {"x+Bad", "1", "??"},
        {"x+Nobody", "1", "???"},
        {"ln(x)", "0", "???"},
        {"x*K", "???", "???"}, // no number: the formula is not asked
    };
    for (const Case& c : cases) {
        s.formula = QString::fromUtf8(c.formula);
        const ValueTextView v = valueTextView(s, QString::fromUtf8(c.value), &evaluateElementFormula);
        EXPECT_EQ(v.caption, QString::fromUtf8(c.caption)) << c.formula << " " << c.value;
    }
    // A failed formula shows no band either.
    s.formula = QStringLiteral("x+Lost");
    s.loLo = 0, s.lo = 10, s.hi = 90, s.hiHi = 100;
    // Even though 50 lies in the normal band, a failed formula gives no colour.
    EXPECT_FALSE(valueTextView(s, QStringLiteral("50"), &evaluateElementFormula).setColor);
    scope.reset();
    EXPECT_EQ(elementRuntime(), nullptr) << "the test's runtime reaches no later test";
    // With no runtime in scope, any formula's result is shown as missing.
    EXPECT_EQ(valueTextView(s, QStringLiteral("50"), &evaluateElementFormula).caption, QStringLiteral("???"));
}

// The scopes stack: ending the inner one restores the outer runtime, and ending the outer one
// restores none.
TEST(ValueTextRuleTest, RuntimeScopesNest)
{
    Runtime outer, inner;
    {
        ElementRuntimeScope a(&outer);
        {
            ElementRuntimeScope b(&inner);
            EXPECT_EQ(elementRuntime(), &inner);
        }
        EXPECT_EQ(elementRuntime(), &outer);
    }
    EXPECT_EQ(elementRuntime(), nullptr);
}

TEST(RxSwitchRuleTest, LevelsDecideTheState)
{
    // rxSwitchState returns whether the state changes and writes it to on. With inRegion set, on
    // means strictly between lo and hi (15 on, 10 and 25 off). Without it, the reverse holds and
    // the ends count as on (10 and 20 on, 15 off).
    struct Case { const char* value; double lo, hi; bool inRegion; bool changes; bool on; };
    const Case cases[] = {
        {"15", 10, 20, true, true, true},   {"10", 10, 20, true, true, false},
        {"25", 10, 20, true, true, false},  {"10", 10, 20, false, true, true},
        {"15", 10, 20, false, true, false}, {"20", 10, 20, false, true, true},
        {"15", 20, 10, true, false, false}, // hi not above lo: never changes
        {"???", 10, 20, true, false, false}, {"abc", 10, 20, false, false, false},
    };
    for (const Case& c : cases) {
        // on starts false in every case and is checked only when a change is expected, so nothing
        // is compared for an invalid range or a non-number.
        bool on = false;
        EXPECT_EQ(rxSwitchState(QString::fromUtf8(c.value), c.lo, c.hi, c.inRegion, on), c.changes) << c.value;
        if (c.changes)
            EXPECT_EQ(on, c.on) << c.value;
    }
}

TEST(SetPointAnswerTest, CommaOrPointAndRefusals)
{
    QString v;
    // A comma or a point is accepted as the decimal mark, and the value is written back with a
    // point. Text that is no number, or that has several commas, is refused.
    EXPECT_TRUE(parseSetPointAnswer(QStringLiteral("12,5"), v));
    EXPECT_EQ(v, QStringLiteral("12.5"));
    EXPECT_TRUE(parseSetPointAnswer(QStringLiteral("-3.25"), v));
    EXPECT_EQ(v, QStringLiteral("-3.25"));
    EXPECT_FALSE(parseSetPointAnswer(QStringLiteral("abc"), v));
    EXPECT_FALSE(parseSetPointAnswer(QStringLiteral("1,2,3"), v));
}

TEST(InterlockTest, OnlyAVerifiedOneOpensOrCloses)
{
    Runtime rt;
    ASSERT_GT(rt.vars().add(var(QStringLiteral("QS1"), QStringLiteral("1"))), 0);
    ASSERT_GT(rt.vars().add(var(QStringLiteral("QS2"), QStringLiteral("0"))), 0);
    ASSERT_GT(rt.vars().add(var(QStringLiteral("On"), QStringLiteral("True"))), 0);
    ASSERT_GT(rt.vars().add(var(QStringLiteral("Lost"), QStringLiteral("???"))), 0);
    ASSERT_GT(rt.vars().add(var(QStringLiteral("Bad"), QStringLiteral("??"))), 0);
    using V = InterlockCheck;
    struct Case { const char* expr; V::Verdict verdict; };
    // Per these cases, only a result of exactly one or True interlocks: 2, 0.5 and 0.999 are
    // clear, and so is an empty expression. A missing, bad or unknown name, division by zero or a
    // syntax error is Unverifiable, even when multiplying by zero would cancel the term.
    const Case cases[] = {
        {"", V::Clear},
        {"QS1", V::Interlocked},
        {"QS2", V::Clear},
        {"On", V::Interlocked},
        {"QS1*0.999", V::Clear},
        {"2", V::Clear},
        {"0.5", V::Clear},
        {"QS1 and QS2", V::Clear},
        {"Lost", V::Unverifiable},
        {"QS1 + Lost*0", V::Unverifiable},
        {"Bad", V::Unverifiable},
        {"Nobody", V::Unverifiable},
        {"1/QS2", V::Unverifiable},
        {"(QS1", V::Unverifiable},
    };
    for (const Case& c : cases) {
        const InterlockCheck r = CheckInterlock(rt, QString::fromUtf8(c.expr));
        EXPECT_EQ(r.verdict, c.verdict) << c.expr;
        if (c.verdict == V::Unverifiable)
            EXPECT_FALSE(r.reason.isEmpty()) << c.expr;
    }
    // The reason for a bad input names the bad mark itself.
    EXPECT_TRUE(CheckInterlock(rt, QStringLiteral("Bad")).reason.contains(QStringLiteral("??")));
}

TEST(SwitchJournalTest, CommandLinesAndSqlRecords)
{
    Runtime rt;
    Tx2 q = var(QStringLiteral("Q1_TU"), QStringLiteral("0"));
    // Rus_name, Obj_Rus_Name and Reg_Name reappear in the SQL record checked below.
    q.Rus_name = QStringLiteral("Выключатель Q1");
    q.Obj_Rus_Name = QStringLiteral("ПС Северная");
    q.Obj_Eng_Name = QStringLiteral("PS1");
    q.Reg_Name = QStringLiteral("ps1_");
    ASSERT_GT(rt.vars().add(q), 0);
    // Records journal entries for the length of this test.
    ScopedEventJournal j;
    // "True" logs an on command and "0" an off command. "2" and the unknown variable log nothing,
    // hence exactly two events.
    LogSwitchCommand(rt, QStringLiteral("Q1_TU"), QStringLiteral("True"));
    LogSwitchCommand(rt, QStringLiteral("Q1_TU"), QStringLiteral("0"));
    LogSwitchCommand(rt, QStringLiteral("Q1_TU"), QStringLiteral("2"));     // no command value
    LogSwitchCommand(rt, QStringLiteral("Nobody"), QStringLiteral("True")); // no variable
    auto events = j.journal.ofKind(RecordingEventJournal::Entry::Event);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].text, QStringLiteral("Команда Включить"));
    EXPECT_EQ(events[0].index, 1);
    EXPECT_FALSE(events[0].plain);
    EXPECT_EQ(events[1].text, QStringLiteral("Команда Отключить"));
    EXPECT_TRUE(j.journal.ofKind(RecordingEventJournal::Entry::Sql).isEmpty()); // SQL files off

    // Once SQL files are on, a command also writes one SQL record. Its name is the variable's
    // Reg_Name, its text is the command, its value is Rus_name and its object is Obj_Rus_Name. "1"
    // counts as an on command here.
    rt.pipeline().CreateSQL_Files = true;
    LogSwitchCommand(rt, QStringLiteral("Q1_TU"), QStringLiteral("1"));
    const auto sql = j.journal.ofKind(RecordingEventJournal::Entry::Sql);
    ASSERT_EQ(sql.size(), 1);
    EXPECT_EQ(sql[0].name, QStringLiteral("ps1_"));
    EXPECT_EQ(sql[0].text, QStringLiteral("Команда Включить"));
    EXPECT_EQ(sql[0].value, QStringLiteral("Выключатель Q1"));
    EXPECT_EQ(sql[0].object, QStringLiteral("ПС Северная"));
}

TEST(SoundTest, FilesAreFoundBesideTheProgramAndOnlyOnePlays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkdir(QStringLiteral("Sounds"));
    for (const QString& f : {QStringLiteral("beside.wav"), QStringLiteral("Sounds/inner.wav")}) {
        QFile file(dir.filePath(f));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A full path is returned as it is. A bare name is looked for beside the given directory, then
    // in its Sounds folder, and a backslash path is accepted. A file found nowhere gives an empty
    // string.
    EXPECT_EQ(kvx::resolveSoundFile(dir.filePath(QStringLiteral("beside.wav")), QString()),
              dir.filePath(QStringLiteral("beside.wav")));
    EXPECT_EQ(kvx::resolveSoundFile(QStringLiteral("beside.wav"), dir.path()), dir.filePath(QStringLiteral("beside.wav")));
    EXPECT_EQ(kvx::resolveSoundFile(QStringLiteral("inner.wav"), dir.path()),
              dir.filePath(QStringLiteral("Sounds/inner.wav")));
    EXPECT_EQ(kvx::resolveSoundFile(QStringLiteral("Sounds\\inner.wav"), dir.path()),
              dir.filePath(QStringLiteral("Sounds/inner.wav")));
    EXPECT_TRUE(kvx::resolveSoundFile(QStringLiteral("none.wav"), dir.path()).isEmpty());

    // Replaces playback with a fake for this scope. While the fake reports that it is playing, a
    // second file is refused and not recorded.
    kvx::ScopedSound s;
    EXPECT_TRUE(kvx::playSoundFile(QStringLiteral("a.wav")));
    s.fake.playing = true;
    EXPECT_FALSE(kvx::playSoundFile(QStringLiteral("b.wav")));
    EXPECT_EQ(s.fake.played, QStringList{QStringLiteral("a.wav")});
}

TEST(DdeTest, WithoutAServerLinksHaveNoValue)
{
    // Without a server the link object still exists, but it is unlinked and reads as missing.
    auto link = kvx::dde().openLink(QStringLiteral("excel"), QStringLiteral("Sheet1"), QStringLiteral("R1C1"));
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->isLinked());
    EXPECT_EQ(link->text(), QStringLiteral("???"));

    kvx::ScopedDde d;
    d.fake.setItem(QStringLiteral("srv"), QStringLiteral("t"), QStringLiteral("i"), QStringLiteral("5"));
    // The server name matches regardless of case ("SRV" finds "srv").
    auto l = kvx::dde().openLink(QStringLiteral("SRV"), QStringLiteral("t"), QStringLiteral("i"));
    EXPECT_TRUE(l->isLinked());
    EXPECT_EQ(l->text(), QStringLiteral("5"));
    QStringList seen;
    // onChange fires with the whole new text, while lines() splits it at the CRLF.
    l->onChange = [&](kvx::DdeLink& x) { seen << x.text(); };
    d.fake.setItem(QStringLiteral("srv"), QStringLiteral("t"), QStringLiteral("i"), QStringLiteral("1\r\nrest"));
    EXPECT_EQ(seen, QStringList{QStringLiteral("1\r\nrest")});
    EXPECT_EQ(l->lines().first(), QStringLiteral("1"));
    // Dropping the last handle closes the link on the fake server.
    l.reset();
    EXPECT_EQ(d.fake.openLinks(), 0);
}
