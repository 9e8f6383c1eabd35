// Run-mode value display on a scheme window: the main change operation and
// the window's own value operation put values into switch pictures, value
// texts and the other element classes; DDE links feed variables and
// picture elements. Pictures are checked by probing pixels of a grab.
#include "FakeSchemeHost.h"
#include "OneSchemeWindow.h"

#include <ChangePipeline.h>
#include <Dde.h>
#include <ElementBinding.h>
#include <ElementClasses.h>
#include <EventJournal.h>
#include <Runtime.h>
#include <SchemeControls.h>
#include <Sound.h>
#include <CylinderBar.h>
#include <PTrackBar.h>
#include <RxSwitch.h>
#include <StdControls.h>
#include <TForm1.h>
#include <ValueDisplay.h>
#include <ValueRules.h>
#include <ValueIndicator.h>

#include <QImage>
#include <gtest/gtest.h>

namespace {

// Builds an 8x8 single-colour image so that the on and off pictures can be told apart by one
// pixel; the tests probe offsets well beyond 8 pixels and expect the same colour there, so the
// element is expected to draw the image over its whole face.
QImage filled(QColor c)
{
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Declaration order gives the build order: host before the window that takes its address, rt
// before elementRuntime. The journal and sound scopes swap in recording fakes for the fixture's
// life, so tests read `journal.journal` and `sound.fake` instead of real output.
struct RunScheme {
    FakeSchemeHost host;
    TForm1 window{&host};
    elements::SchemeControls* controls = nullptr;
    Runtime rt;
    OneSchemeWindow schemes;
    ScopedEventJournal journal;
    kvx::ScopedSound sound;
    QStringList scripts; // "script|value"

    // Element classes are registered before the factory creates anything. The window takes
    // ownership of the SchemeControls while `controls` keeps a raw pointer, valid only as long as
    // the window holds it. Host run mode and ProcessMode put the scheme into run mode, and the
    // pipeline's two hooks are routed into the element layer and the `scripts` list.
    RunScheme()
    {
        elements::registerElementClasses();
        auto c = std::make_unique<elements::SchemeControls>(&window, nullptr);
        controls = c.get();
        window.setPlacedControls(std::move(c));
        window.resize(400, 300);
        host.run = true;
        schemes.window = &window;
        rt.setSchemeWindows(&schemes);
        rt.ProcessMode = true;
        // The hook is handed (list, value, name), but UpdateBoundComponents takes (list, name,
        // value), so the lambda swaps the last two arguments.
        rt.pipeline().UpdateBoundComponents = [](const QList<QPointer<QObject>>& list, const QString& value,
                                                 const QString& name) {
            elements::UpdateBoundComponents(list, name, value);
        };
        // Captures `this`, so a RunScheme must stay where it was built: a copy or move would leave
        // the hook writing into the old object's list.
        rt.pipeline().RunScriptList = [this](const QString& s, const QString& v) { scripts << s + QLatin1Char('|') + v; };
    }
    // Declared after the constructor, but like every member it is built before the constructor
    // body runs, and after rt, whose address it takes.
    elements::ElementRuntimeScope elementRuntime{&rt};

    // Registers a constant variable and returns its index in the table; tests use that index with
    // at(), prevValue() and BoundList.
    int add(const QString& name, const QString& value = QString())
    {
        Tx2 v;
        v.Perem = name;
        v.ValueStr = value;
        v.slot = VarType::Constant;
        return rt.vars().add(v);
    }
    // Creates an element by numeric class code at (x, y); callers qobject_cast the result to the
    // class they expect and assert it is non-null.
    QObject* place(int code, int x, int y) { return controls->factory().CreateSchemeComponent(code, x, y); }
    // Grabs the whole window, so the offset is relative to the control's top-left. x() and y() are
    // parent-relative, so the sum is a window coordinate only when the window is the control's
    // parent. The alpha byte is masked off so the result compares with rgb().
    QRgb pixelAt(QWidget* control, int dx, int dy)
    {
        const QImage shot = window.grab().toImage();
        return shot.pixel(control->x() + dx, control->y() + dy) & 0xFFFFFF;
    }
    // Delivers a value the way an external source would, looking the variable's index up by name
    // first.
    void source(const QString& name, const QString& value)
    {
        rt.SetVariableFromSource(name, rt.vars().indexOf(name), value);
    }
};

// Packs a colour as 0xRRGGBB with no alpha, matching pixelAt's mask; e.g. rgb(255, 0, 0) is
// 0xFF0000.
constexpr QRgb rgb(int r, int g, int b) { return QRgb((r << 16) | (g << 8) | b); }

} // namespace

// Accepted on-values are "1", "True" and "-1"; accepted off-values are "0" and "False". Anything
// else, including lowercase "true" and "2", draws the grey missing face and leaves OnOff
// unchanged. Only accepted values write a journal message, and it is written under the register
// name.
TEST(ValueDisplayRunMode, SwitchPictureShowsOnOffAndMissingStates)
{
    RunScheme s;
    const int q = s.add(QStringLiteral("Q1"));
    auto* pic = qobject_cast<TimageVS*>(s.place(130, 20, 20));
    ASSERT_TRUE(pic);
    pic->SetNamePerem(QStringLiteral("Q1"));
    pic->SetSwitch(true);
    pic->setHint(QStringLiteral("Q1"));
    pic->setRegName(QStringLiteral("reg"));
    pic->PicOn()->setImage(filled(Qt::red));
    pic->PicOFF()->setImage(filled(Qt::green));
    s.rt.BuildBindingLists();
    // Binding lists must be rebuilt after the picture is named; exactly one bound element proves
    // the picture was picked up under Q1.
    ASSERT_EQ(s.rt.vars().at(q).BoundList.size(), 1);

    struct Step { const char* value; QRgb colour; int onOff; const char* journal; };
    // The steps run in order on one picture, so each expected OnOff for an unaccepted value is the
    // state the previous step left: "2" follows "-1" and still reads 1.
    const Step steps[] = {
        {"1", rgb(255, 0, 0), 1, "Q1 Включен"},
        {"0", rgb(0, 255, 0), 0, "Q1 Отключен"},
        {"???", rgb(192, 192, 192), 0, nullptr},
        {"True", rgb(255, 0, 0), 1, "Q1 Включен"},
        {"??", rgb(192, 192, 192), 1, nullptr},
        {"-1", rgb(255, 0, 0), 1, "Q1 Включен"},
        {"2", rgb(192, 192, 192), 1, nullptr},
        {"true", rgb(192, 192, 192), 1, nullptr},
        {"False", rgb(0, 255, 0), 0, "Q1 Отключен"},
    };
    for (const Step& st : steps) {
        // Cleared each step so that exactly one message is counted per accepted value.
        s.journal.journal.entries.clear();
        s.source(QStringLiteral("Q1"), QString::fromUtf8(st.value));
        EXPECT_EQ(s.pixelAt(pic, 12, 12), st.colour) << st.value;
        // The second probe, far from the corner, checks that the whole face changes colour, not
        // just its corner.
        EXPECT_EQ(s.pixelAt(pic, 60, 80), st.colour) << st.value;
        EXPECT_EQ(pic->OnOff(), st.onOff) << st.value;
        const auto lines = s.journal.journal.ofKind(RecordingEventJournal::Entry::Message);
        if (st.journal) {
            ASSERT_EQ(lines.size(), 1) << st.value;
            EXPECT_EQ(lines[0].name, QStringLiteral("reg"));
            EXPECT_EQ(lines[0].text, QString::fromUtf8(st.journal));
        } else {
            EXPECT_TRUE(lines.isEmpty()) << st.value;
        }
    }
    // Without a journal name no state is journalled.
    pic->setRegName(QString());
    s.journal.journal.entries.clear();
    s.source(QStringLiteral("Q1"), QStringLiteral("1"));
    // Name cleared: even an accepted on-value now writes nothing to the journal.
    EXPECT_TRUE(s.journal.journal.entries.isEmpty());
}

// Levels are LoLo 0, Lo 10, Hi 90, HiHi 100. The steps show 10 and 100 landing in the warning band
// (yellow, warn.wav) and 10.01 in normal (green). Outside 0..100 the text is red, prefixed with
// the alarm text and plays alarm.wav, e.g. 100.5 shows "АВ 100.50". Numbers are shown with two
// decimals, and 42.125 rounds to 42.13.
TEST(ValueDisplayRunMode, ValueTextFormatsAndColoursAtEachLevel)
{
    RunScheme s;
    s.add(QStringLiteral("U"));
    auto* txt = qobject_cast<TStaticTextVs*>(s.place(140, 150, 40));
    ASSERT_TRUE(txt);
    txt->SetNamePerem(QStringLiteral("U"));
    txt->resize(90, 20);
    txt->setLoLoLevel(0);
    txt->setLoLevel(10);
    txt->setHiLevel(90);
    txt->setHiHiLevel(100);
    txt->setAlarmText(QStringLiteral("АВ"));
    txt->setLevelWave(QStringLiteral("warn.wav"));
    txt->setAlarmLevWave(QStringLiteral("alarm.wav"));
    s.rt.BuildBindingLists();
    const QRgb face = s.pixelAt(txt, 2, 2);

    struct Step { const char* value; const char* caption; QRgb colour; const char* sound; };
    const Step steps[] = {
        {"50", "50.00", rgb(12, 244, 12), nullptr},
        {"10", "10.00", rgb(255, 255, 0), "warn.wav"},
        {"10.01", "10.01", rgb(12, 244, 12), nullptr},
        {"100", "100.00", rgb(255, 255, 0), "warn.wav"},
        {"100.5", "АВ 100.50", rgb(255, 0, 0), "alarm.wav"},
        {"-3.14159", "АВ -3.14", rgb(255, 0, 0), "alarm.wav"},
        {"???", "???", rgb(255, 0, 0), nullptr}, // shown as missing; no band for no value
        {"42.125", "42.13", rgb(12, 244, 12), nullptr},
        {"??", "??", rgb(12, 244, 12), nullptr},
    };
    for (const Step& st : steps) {
        // Cleared each step so that at most the one sound started by that value is seen.
        s.sound.fake.played.clear();
        s.source(QStringLiteral("U"), QString::fromUtf8(st.value));
        EXPECT_EQ(txt->Caption(), QString::fromUtf8(st.caption)) << st.value;
        EXPECT_EQ(s.pixelAt(txt, 2, 2), st.colour) << st.value;
        EXPECT_NE(s.pixelAt(txt, 2, 2), face) << st.value;
        if (st.sound)
            EXPECT_EQ(s.sound.fake.played, QStringList{QString::fromUtf8(st.sound)}) << st.value;
        else
            EXPECT_TRUE(s.sound.fake.played.isEmpty()) << st.value;
    }
    // While a sound plays no other starts.
    s.sound.fake.playing = true;
    s.sound.fake.played.clear();
    s.source(QStringLiteral("U"), QStringLiteral("150"));
    EXPECT_TRUE(s.sound.fake.played.isEmpty());
}

TEST(ValueDisplayRunMode, MissingValuesNeverShowAsZero)
{
    RunScheme s;
    s.add(QStringLiteral("P"));
    auto* bar = qobject_cast<TProgressBarVs*>(s.place(128, 10, 200));
    auto* track = qobject_cast<TTrackBarVs*>(s.place(127, 10, 230));
    bar->setNamePerem(QStringLiteral("P"));
    track->setNamePerem(QStringLiteral("P"));
    track->setMax(100);
    s.rt.BuildBindingLists();
    s.source(QStringLiteral("P"), QStringLiteral("40"));
    EXPECT_EQ(bar->Position(), 40);
    const QImage shown = bar->grab().toImage();
    s.source(QStringLiteral("P"), QStringLiteral("???"));
    EXPECT_EQ(bar->Position(), 40);
    EXPECT_NE(bar->grab().toImage(), shown); // marked as having no value
    EXPECT_EQ(track->Position(), 40);
    EXPECT_EQ(bar->property(elements::kValueStateProperty).toString(), QStringLiteral("???"));
    s.source(QStringLiteral("P"), QStringLiteral("??"));
    EXPECT_EQ(track->property(elements::kValueStateProperty).toString(), QStringLiteral("??"));
    s.source(QStringLiteral("P"), QStringLiteral("40"));
    EXPECT_EQ(bar->Position(), 40);
    EXPECT_TRUE(bar->property(elements::kValueStateProperty).toString().isEmpty());
    EXPECT_EQ(bar->grab().toImage(), shown);
}

// Every class rule of the window's own value operation.
TEST(ValueDisplayTable, ClassRulesOfTheWindowsValueOperation)
{
    RunScheme s;
    auto* track = qobject_cast<TTrackBarVs*>(s.place(127, 0, 0));
    track->setMax(100);
    auto* bar = qobject_cast<TProgressBarVs*>(s.place(128, 0, 0));
    auto* pic = qobject_cast<TimageVS*>(s.place(130, 0, 0));
    auto* txt = qobject_cast<TStaticTextVs*>(s.place(140, 0, 0));
    // Created outside the factory; showValue still handles it, because it receives the object in
    // its list.
    TPTrackBarVs ptrack;
    int tagAtSet = -1;
    // Records Tag at the moment Change fires, that is, while showValue is pushing the value.
    // tagAtSet is no Qt property, so the loop falls back to this local.
    QObject::connect(&ptrack, &TControl::Change, &ptrack, [&] { tagAtSet = ptrack.Tag(); });
    TProgressCyl cyl;
    cyl.setMin(-10);
    TRxSwitch rx;
    // With InRegion on, the switch is on for values inside 10..20.
    rx.setLoLevel(10);
    rx.setHiLevel(20);
    rx.setInRegion(true);
    TAbValueInd ind;

    struct Case {
        const char* what;
        QObject* control;
        const char* value;
        const char* property;
        QVariant expected;
    };
    const Case cases[] = {
        {"track bar rounds halves to even", track, "57.5", "Position", 58},
        {"track bar: no number is 0", track, "abc", "Position", 0},
        {"track bar clamps", track, "250", "Position", 100},
        {"track bar keeps its place for no value", track, "???", "Position", 100},
        {"guarded track bar", &ptrack, "2.5", "Position", 2},
        {"guarded track bar marked during the push", &ptrack, "7", "tagAtSet", 1234},
        {"guarded track bar unmarked after", &ptrack, "8", "Tag", 0},
        {"progress bar", bar, "3.5", "Position", 4},
        {"progress bar: no number is 0", bar, "x1", "Position", 0},
        {"cylinder gauge", &cyl, "-1.5", "Position", -2},
        {"cylinder gauge keeps its place for bad quality", &cyl, "??", "Position", -2},
        {"picture on by -1", pic, "-1", "OnOff", 1},
        {"picture: 2 keeps the state", pic, "2", "OnOff", 1},
        {"picture off", pic, "False", "OnOff", 0},
        {"value text", txt, "12.345", "Caption", QStringLiteral("12.35")},
        {"value text missing", txt, "???", "Caption", QStringLiteral("???")},
        {"two-glyph switch in region", &rx, "15", "StateOn", true},
        {"two-glyph switch out of region", &rx, "25", "StateOn", false},
        {"two-glyph switch: no number keeps", &rx, "abc", "StateOn", false},
        {"instrument widgets are left alone", &ind, "5", "Value", 50.0f},
    };
    for (const Case& c : cases) {
        // The rx "keeps" case first forces the state to false, so a false result shows that "abc"
        // was ignored rather than evaluated.
        if (c.control == &rx && QByteArray(c.what).contains("keeps"))
            rx.setStateOn(false);
        s.controls->showValue({c.control}, QStringLiteral("V"), QString::fromUtf8(c.value));
        QVariant got = c.control->property(c.property);
        // property() returns an invalid QVariant for a name the object lacks, which is how the
        // tagAtSet case is recognised.
        if (!got.isValid() && QByteArray(c.property) == "tagAtSet")
            got = tagAtSet;
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // Out of region by levels, and levels that never switch.
    rx.setInRegion(false);
    // With InRegion off, 20, the high level itself, turns the switch on.
    s.controls->showValue({&rx}, QStringLiteral("V"), QStringLiteral("20"));
    EXPECT_TRUE(rx.StateOn());
    // Inverted levels (Hi 10 below Lo 20): 15 leaves the state as the previous step set it, still
    // on.
    rx.setHiLevel(10);
    rx.setLoLevel(20);
    s.controls->showValue({&rx}, QStringLiteral("V"), QStringLiteral("15"));
    EXPECT_TRUE(rx.StateOn());
    // The main change operation does move instrument widgets.
    elements::UpdateBoundComponents({&ind}, QStringLiteral("V"), QStringLiteral("5"));
    EXPECT_FLOAT_EQ(ind.Value(), 5.0f);
}

// Drives ApplyVariableValue directly on a variable F, which has a formula, a script and a register
// slot (table 4, address 10), and on a variable C, which has a coil slot (table 0, address 3) and
// a three-character script.
TEST(ValueDisplayTable, WindowValueOperation)
{
    RunScheme s;
    const int f = s.add(QStringLiteral("F"));
    VariableTable& vars = s.rt.vars();
    vars.at(f).RunFormula = QStringLiteral("x*1");
    vars.at(f).Script = QStringLiteral("Показать_сообщение(\"1\",\"a\")");
    vars.at(f).SlaveTable = 4;
    vars.at(f).SlaveAddress = 10;
    vars.at(f).SlaveFormat = 5;
    const int c = s.add(QStringLiteral("C"));
    vars.at(c).SlaveTable = 0;
    vars.at(c).SlaveAddress = 3;
    vars.at(c).Script = QStringLiteral("abc");
    auto* txt = qobject_cast<TStaticTextVs*>(s.place(140, 0, 0));
    txt->SetNamePerem(QStringLiteral("F"));
    // With SetDecim off the caption is expected exactly as passed ("1.2345", "1.5"), while the DDE
    // test below, which leaves the default, expects "42.00" for 42.
    txt->setSetDecim(false);
    // Parented to the window and named F, so the binding build finds it next to the text: two
    // bound entries.
    auto* ind = new TAbValueInd;
    ind->setParent(&s.window);
    ind->SetNamePerem(QStringLiteral("F"));
    s.rt.BuildBindingLists();
    ASSERT_EQ(vars.at(f).BoundList.size(), 2);
    // of() is expected to return the same object on every call for a given window and runtime.
    SchemeValueDisplay& d = SchemeValueDisplay::of(s.window, s.rt);
    EXPECT_EQ(&d, &SchemeValueDisplay::of(s.window, s.rt));
    // Mimics a caller: it reads the previous value before writing the raw text into ValueStr and
    // never advances prevValue itself, so `old` stays what the test last set.
    auto apply = [&](int i, const QString& raw) {
        const QString old = vars.prevValue(i);
        vars.at(i).ValueStr = raw;
        d.ApplyVariableValue(vars.at(i).Perem, i, vars.at(i).Script, old, raw);
    };

    // Four decimals: the table keeps two, the controls and the script get four.
    apply(f, QStringLiteral("1.2345"));
    EXPECT_EQ(vars.at(f).ValueStr, QStringLiteral("1.23"));
    EXPECT_EQ(txt->Caption(), QStringLiteral("1.2345"));
    EXPECT_EQ(s.scripts, QStringList{vars.at(f).Script + QStringLiteral("|1.2345")});
    // CurVarNew is expected to carry the full four-decimal text, as the script does.
    EXPECT_EQ(s.rt.CurVarNew, QStringLiteral("1.2345"));
    EXPECT_EQ(ind->Value(), 50.0f); // instrument widgets only on the main road
    // The float's pattern, low word first.
    const SlaveImages& img = s.rt.pipeline().Images;
    EXPECT_EQ(img.registerWord(10), 0x0419);
    EXPECT_EQ(img.registerWord(11), 0x3F9E);

    // One digit stays; the operation does not advance the previous value, so
    // the same text goes out again; when it equals the accepted one nothing does.
    apply(f, QStringLiteral("1.5"));
    EXPECT_EQ(vars.at(f).ValueStr, QStringLiteral("1.5"));
    EXPECT_EQ(txt->Caption(), QStringLiteral("1.5"));
    // Old and new are made equal, so the call must skip both the script and the display; the
    // caption still reads 1.5.
    vars.prevValue(f) = QStringLiteral("7");
    s.scripts.clear();
    apply(f, QStringLiteral("7"));
    EXPECT_TRUE(s.scripts.isEmpty());
    EXPECT_EQ(txt->Caption(), QStringLiteral("1.5"));

    // A formula over a missing value passes "???" on.
    vars.at(f).RunFormula = QStringLiteral("x*Nobody");
    apply(f, QStringLiteral("3"));
    EXPECT_EQ(txt->Caption(), QStringLiteral("???"));
    // The slave serves no figure: neither 0 nor the last one known (1.5).
    EXPECT_TRUE(img.anyUnread(4, 10, 1));
    EXPECT_TRUE(img.anyUnread(4, 11, 1));

    // Coils, and a script of five characters or fewer never runs.
    s.scripts.clear();
    apply(c, QStringLiteral("True"));
    EXPECT_EQ(img.CoilImage[3], 1);
    apply(c, QStringLiteral("0"));
    EXPECT_EQ(img.CoilImage[3], 0);
    EXPECT_TRUE(s.scripts.isEmpty());
    // A line that no longer answers ("???"): the coil is not served.
    apply(c, QStringLiteral("1"));
    EXPECT_FALSE(img.anyUnread(0, 3, 1));
    apply(c, QStringLiteral("???"));
    EXPECT_TRUE(img.anyUnread(0, 3, 1));

    // A drawn element's caller addresses no variable: only its script, on a change.
    const QString before = vars.at(f).ValueStr;
    // The first call (old "0", new "1") runs the element script once; the second (old equals new)
    // runs nothing. Variable f's ValueStr stays as it was even though its index is passed.
    d.ApplyVariableValue(QStringLiteral("Q5"), f, QStringLiteral("element script"), QStringLiteral("0"),
                         QStringLiteral("1"));
    d.ApplyVariableValue(QStringLiteral("Q5"), f, QStringLiteral("element script"), QStringLiteral("1"),
                         QStringLiteral("1"));
    EXPECT_EQ(s.scripts, QStringList{QStringLiteral("element script|1")});
    EXPECT_EQ(vars.at(f).ValueStr, before);
}

// Two DDE users share server srv and topic: variable D1 on item "item", and picture element QF1
// (source kind 2) on item "state". OpenDdeLinks opens one link per user.
TEST(ValueDisplayTable, DdeLinksFeedVariablesAndPictureElements)
{
    RunScheme s;
    kvx::ScopedDde dde;
    const int v = s.add(QStringLiteral("D1"));
    Tx2& var = s.rt.vars().at(v);
    var.slot = VarType::Dde;
    var.AppName = QStringLiteral("srv");
    var.TopicName = QStringLiteral("topic");
    var.ItemName = QStringLiteral("item");
    auto* txt = qobject_cast<TStaticTextVs*>(s.place(140, 0, 0));
    txt->SetNamePerem(QStringLiteral("D1"));
    scheme::SchemeModel& m = s.window.model();
    const int n = m.allocateElementSlot();
    // The slot number must be positive; it is then used to reach the element and its previous
    // state.
    ASSERT_GT(n, 0);
    scheme::ret& e = m.element(n);
    e.kind = scheme::Kind::Picture;
    e.role = scheme::Role::DiscreteInput;
    e.sourceKind = 2;
    e.name = QStringLiteral("QF1");
    e.source1 = QStringLiteral("srv");
    e.source2 = QStringLiteral("topic");
    e.source3 = QStringLiteral("state");
    s.rt.BuildBindingLists();

    SchemeValueDisplay& d = SchemeValueDisplay::of(s.window, s.rt);
    d.OpenDdeLinks();
    EXPECT_EQ(d.ddeLinkCount(), 2);
    // No server yet: the variable has no value, and shows it.
    EXPECT_EQ(var.ValueStr, QStringLiteral("???"));
    EXPECT_EQ(txt->Caption(), QStringLiteral("???"));

    dde.fake.setItem(QStringLiteral("srv"), QStringLiteral("topic"), QStringLiteral("item"), QStringLiteral("42"));
    EXPECT_EQ(s.rt.vars().at(v).ValueStr, QStringLiteral("42"));
    // Unlike ApplyVariableValue above, a DDE update also advances the previous value.
    EXPECT_EQ(s.rt.vars().prevValue(v), QStringLiteral("42"));
    EXPECT_EQ(txt->Caption(), QStringLiteral("42.00"));

    struct Step { const char* text; int state; };
    const Step steps[] = {{"1\r\nmore", 1}, {"0", 0}, {"???", 0}, {"1", 1}, {"x", 1}};
    for (const Step& st : steps) {
        dde.fake.setItem(QStringLiteral("srv"), QStringLiteral("topic"), QStringLiteral("state"),
                         QString::fromUtf8(st.text));
        EXPECT_EQ(m.element(n).state, st.state) << st.text;
        EXPECT_EQ(m.previousState(n), st.state) << st.text;
    }
    d.CloseDdeLinks();
    EXPECT_EQ(d.ddeLinkCount(), 0);
    // After closing, neither the display nor the fake server holds an open link, and a later item
    // update leaves the variable at 42.
    EXPECT_EQ(dde.fake.openLinks(), 0);
    dde.fake.setItem(QStringLiteral("srv"), QStringLiteral("topic"), QStringLiteral("item"), QStringLiteral("7"));
    EXPECT_EQ(s.rt.vars().at(v).ValueStr, QStringLiteral("42"));
}

