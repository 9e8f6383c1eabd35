// The instrument bases: settings streamed inside a control, the value model
// of the analog and binary bases, operator input and its write path, and
// offscreen probes of bevels, bars, gradients, scales and the missing-value look.
#include <ElementBinding.h>
#include <ElementRegistry.h>
#include <ValueRules.h>
#include <InstrumentControls.h>
#include <InstrumentDraw.h>
#include <InstrumentPainters.h>

#include <ComponentStream.h>
#include <ComponentText.h>
#include <MonotonicClock.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
#include "WaitFor.h"
#include <QWidget>

#include <gtest/gtest.h>

using namespace instruments;
using elements::ReadReport;

// A display instrument with one of every settings class, as the widgets will
// publish them; its constructor overrides a few stream defaults as they do.
class TTestGauge : public TAbAnalogGControl {
    Q_OBJECT
    Q_CLASSINFO("default.LogScale", "False")
    Q_PROPERTY(bool LogScale READ LogScale WRITE SetLogScale)
    Q_PROPERTY(TAbSBevel* BevelOuter READ BevelOuter)
    Q_PROPERTY(TAbSBevel* BevelValue READ BevelValue)
    Q_PROPERTY(TBarSettings* BarSettings READ BarSettings)
    Q_PROPERTY(TScaleSettings* ScaleSettings READ ScaleSettings)
    Q_PROPERTY(TLED* LED READ LED)
    Q_PROPERTY(TAbBtnBevel* BtnBevel READ BtnBevel)
    Q_PROPERTY(TArrowSettings* Arrow READ Arrow)
    Q_PROPERTY(TChSettings* Channel READ Channel)
public:
    explicit TTestGauge(QObject* owner = nullptr)
        : TAbAnalogGControl(owner), m_outer(new TAbSBevel(this)), m_value(new TAbSBevel(this)),
          m_bar(new TBarSettings(this)), m_scale(new TScaleSettings(this)), m_led(new TLED(this)),
          m_btn(new TAbBtnBevel(this)), m_arrow(new TArrowSettings(this)), m_channel(new TChSettings(this))
    {
        m_value->setSpacing(0); // the owner's own look
        m_value->setStyle(TAbSBevel::bsLowered);
        resize(80, 120);
    }
    TAbSBevel* BevelOuter() const { return m_outer; }
    TAbSBevel* BevelValue() const { return m_value; }
    TBarSettings* BarSettings() const { return m_bar; }
    TScaleSettings* ScaleSettings() const { return m_scale; }
    TLED* LED() const { return m_led; }
    TAbBtnBevel* BtnBevel() const { return m_btn; }
    TArrowSettings* Arrow() const { return m_arrow; }
    TChSettings* Channel() const { return m_channel; }

private:
    TAbSBevel *m_outer, *m_value;
    TBarSettings* m_bar;
    TScaleSettings* m_scale;
    TLED* m_led;
    TAbBtnBevel* m_btn;
    TArrowSettings* m_arrow;
    TChSettings* m_channel;
};

class TTestKnob : public TAbAnalogCControl {
    Q_OBJECT
public:
    using TAbAnalogCControl::TAbAnalogCControl;
};

class TTestLamp : public TAbBinGControl {
    Q_OBJECT
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
    Q_PROPERTY(TFlashFreq Frequency READ Frequency WRITE SetFrequency)
    Q_PROPERTY(bool Flashing READ Flashing WRITE SetFlashing)
    Q_PROPERTY(int StatusInt READ StatusInt WRITE SetStatusInt)
    Q_PROPERTY(int StatusBit READ StatusBit WRITE SetStatusBit)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE SetGroupIndex)
    Q_PROPERTY(TMode Mode READ Mode WRITE SetMode)
public:
    using TAbBinGControl::TAbBinGControl;
    void Flash(bool on) override { flashes << on; }
    QList<bool> flashes;
};

namespace {

void registerTestClasses()
{
    auto& r = ElementRegistry::instance();
    r.registerClass(QStringLiteral("TTestGauge"), [](QObject* o) -> QObject* { return new TTestGauge(o); });
    r.registerClass(QStringLiteral("TTestKnob"), [](QObject* o) -> QObject* { return new TTestKnob(o); });
    r.registerClass(QStringLiteral("TTestLamp"), [](QObject* o) -> QObject* { return new TTestLamp(o); });
}

// Reads `text` into a new control of its class beside `parent`.
QObject* readBack(const QString& text, QWidget* parent, ReadReport* report)
{
    elements::TextObject t;
    QString err;
    if (!elements::parseObject(text, t, &err)) {
        ADD_FAILURE() << err.toStdString();
        return nullptr;
    }
    QObject* o = ElementRegistry::instance().create(t.className, parent);
    elements::applyText(o, t, report, true);
    return o;
}

QRgb rgbOf(TColor c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

struct Instruments : ::testing::Test {
    QWidget scheme;
    void SetUp() override { registerTestClasses(); }
};

} // namespace

// ---- streaming ---------------------------------------------------------------------------------

TEST_F(Instruments, SettingsWrittenReadAndWrittenAgain)
{
    // The name is set before finishLoading, so the gauge is complete and named by the time
    // componentText writes it out below.
    auto* g = new TTestGauge(&scheme);
    g->setObjectName(QStringLiteral("Gauge1"));
    elements::finishLoading(g);
    // Values away from every default, and some equal to a stream default the owner overrides.
    g->BevelValue()->setSpacing(5);
    g->BevelValue()->setStyle(TAbSBevel::bsRaised);
    g->BevelOuter()->setBevelLine(TAbSBevel::blBoth);
    g->BevelOuter()->Offset()->setLeft(3);
    g->BevelOuter()->SurfaceGrad()->setVisible(true);
    g->BevelOuter()->SurfaceGrad()->setStyle(TAbGradSettings::gsDiamond2);
    g->BevelOuter()->setColor(0x123456);
    g->BarSettings()->setOptions(TBarSettings::opValue | TBarSettings::opBidir);
    g->BarSettings()->setStyle(TBarSettings::bsLED_Bar);
    g->BarSettings()->Font()->setName(QStringLiteral("Courier New"));
    g->BarSettings()->Bevel()->setWidth(3);
    g->BarSettings()->setMinWidth(9);
    g->ScaleSettings()->setSteps(7);
    g->ScaleSettings()->setSubSteps(4);
    g->ScaleSettings()->setPosLeftTop(true);
    g->ScaleSettings()->setValueFormat(QStringLiteral("##0.#"));
    g->LED()->setShape(TLED::sArrowUp);
    g->LED()->setWidth(20);
    g->BtnBevel()->setWidth(0);
    g->Arrow()->setShape(3);
    g->Arrow()->setColorCP2Brush(0xFF);
    g->Channel()->setPenWidth(3);
    g->Channel()->SetValue(12.5f);
    // ValueTo is raised to 200 before ValueFrom moves to 100. Starting from the default range that
    // ends at 100, the range therefore never becomes empty on the way.
    g->SignalSettings()->setDigitalTo(4000);
    g->SignalSettings()->setValueTo(200);
    g->SignalSettings()->setValueFrom(100);
    // A non-ASCII unit checks that the component text carries such characters through the write
    // and read unchanged.
    g->SignalSettings()->setValueUnit(QStringLiteral("кВ"));
    g->SectorSettings()->setSector2To(700);
    g->SectorSettings()->setOffset(4);
    g->MinMax()->setMinVisible(false);
    // Hint options are flags and are combined with |, like the bar options above.
    g->SetHintOptions(TAbAnalogGControl::hoAutoHint | TAbAnalogGControl::hoValue);
    g->SetLimitUpper(150);
    // 120 in the range 100..200 is a fifth of the way along, which is Position 200 on the 0..1000
    // scale checked after reading back.
    g->SetValue(120);

    const QString a = elements::componentText(g);
    EXPECT_TRUE(a.contains(QLatin1String("BevelValue.Spacing = 5"))) << a.toStdString();
    EXPECT_TRUE(a.contains(QLatin1String("SignalSettings.ValueFrom = 100"))) << a.toStdString();
    // No MinMax.Max entry may appear. After reading back, Min is still kMinStart, so the min/max
    // record starts afresh in the new control.
    EXPECT_FALSE(a.contains(QLatin1String("MinMax.Max"))) << a.toStdString();
    ReadReport report;
    // readBack returns a plain QObject, and the cast fails to null if the stream named another
    // class.
    auto* b = qobject_cast<TTestGauge*>(readBack(a, &scheme, &report));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(report.skipped.isEmpty()) << report.skipped.join(QLatin1Char('\n')).toStdString();
    // Writing the read-back control must give exactly the same text, so every written property
    // reads back to an equal value.
    EXPECT_EQ(elements::componentText(b), a);
    // The stored range arrives whole (not 0..200).
    EXPECT_EQ(b->SignalSettings()->ValueFrom(), 100.0f);
    EXPECT_EQ(b->SignalSettings()->ValueTo(), 200.0f);
    EXPECT_EQ(b->BevelValue()->Spacing(), 5);
    // 9 is the inset Draw applies to a default bevel with blBoth in BevelContentAndRings. The
    // Offset of 3 set above does not enter this total.
    EXPECT_EQ(b->BevelOuter()->TotalWidth(), 9);
    EXPECT_EQ(b->Position, 200); // the stored value shows at once
    // The value text is formatted with one decimal, so 120 shows as "120.0".
    EXPECT_EQ(b->ValueText, QStringLiteral("120.0"));
    EXPECT_EQ(b->MinMax()->Min(), TMinMax::kMinStart);

    // Each class keeps its own values through assignment as well.
    TTestGauge copy;
    EXPECT_TRUE(copy.BevelOuter()->Assign(*g->BevelOuter()));
    EXPECT_TRUE(copy.BarSettings()->Assign(*g->BarSettings()));
    EXPECT_TRUE(copy.ScaleSettings()->Assign(*g->ScaleSettings()));
    EXPECT_TRUE(copy.SignalSettings()->Assign(*g->SignalSettings()));
    // Assign returns false when the source is a settings object of another class, and the bevel
    // keeps its values.
    EXPECT_FALSE(copy.BevelOuter()->Assign(*g->SignalSettings()));
    EXPECT_EQ(copy.BevelOuter()->Offset()->Left(), 3);
    EXPECT_EQ(copy.BarSettings()->Bevel()->Width(), 3);
    EXPECT_EQ(copy.ScaleSettings()->Steps(), 7);
    EXPECT_EQ(copy.SignalSettings()->ValueFrom(), 100.0f);
}

TEST_F(Instruments, RefusedValuesAreReportedAndKept)
{
    // Every entry except the final Value line is outside its allowed range, of an unknown name, or
    // too large for a float. Lines end in CRLF, as a stored scheme does.
    const QString text = QStringLiteral(
        "object G: TTestGauge\r\n"
        "  LED.Width = 99\r\n"
        "  LED.Shape = 17\r\n"
        "  ScaleSettings.Steps = 0\r\n"
        "  ScaleSettings.SubSteps = 11\r\n"
        "  BevelOuter.Width = -2\r\n"
        "  BevelOuter.SurfaceGrad.Style = 14\r\n"
        "  BarSettings.minHeight = 0\r\n"
        "  Nonsense = 1\r\n"
        "  SignalSettings.ValueTo = 1e39\r\n"
        "  Value = 1e39\r\n"
        "end");
    ReadReport report;
    auto* g = qobject_cast<TTestGauge*>(readBack(text, &scheme, &report));
    ASSERT_NE(g, nullptr);
    const QString all = report.skipped.join(QLatin1Char('\n'));
    // Each refused entry is named in report.skipped, and reading goes on past it. Value is not in
    // the list because an out-of-range value is taken as a bad-value state instead.
    for (const char* name : {"LED.Width", "LED.Shape", "ScaleSettings.Steps", "ScaleSettings.SubSteps",
                             "BevelOuter.Width", "BevelOuter.SurfaceGrad.Style", "BarSettings.minHeight", "Nonsense",
                             "SignalSettings.ValueTo"})
        EXPECT_TRUE(all.contains(QLatin1String(name))) << name << "\n" << all.toStdString();
    // A refused entry leaves the value the control already had, so these are the gauge's own
    // starting values: LED width 13, round shape, 5 steps, bevel width 2 and the first gradient
    // style.
    EXPECT_EQ(g->LED()->Width(), 13);
    EXPECT_EQ(g->LED()->Shape(), TLED::sRound);
    EXPECT_EQ(g->ScaleSettings()->Steps(), 5);
    EXPECT_EQ(g->BevelOuter()->Width(), 2);
    EXPECT_EQ(g->BevelOuter()->SurfaceGrad()->Style(), TAbGradSettings::gsHorizontal1);
    // 1e39 is beyond the largest float, so ValueTo is refused and the range stays 0..100.
    EXPECT_EQ(g->SignalSettings()->ValueTo(), 100.0f);
    // A value no Single holds shows as a bad value over the last position.
    EXPECT_EQ(g->valueState(), QStringLiteral("??"));
    // The stored Value keeps 50 instead of taking the unrepresentable number.
    EXPECT_EQ(g->Value(), 50.0f);
    // Any valid value clears the bad-value state. On the 0..100 range, 60 gives Position 600.
    g->SetValue(60);
    EXPECT_TRUE(g->valueState().isEmpty());
    EXPECT_EQ(g->Position, 600);
}

TEST_F(Instruments, ValueIndicatorByName)
{
    auto* ind = new TTestGauge(&scheme);
    ind->setObjectName(QStringLiteral("Ind1"));
    elements::finishLoading(ind);
    auto* knob = new TTestKnob(&scheme);
    knob->setObjectName(QStringLiteral("Knob1"));
    elements::finishLoading(knob);
    // The indicator is linked by object, but the stream records it by object name.
    knob->SetValueIndicator(ind);
    const QString text = elements::componentText(knob);
    EXPECT_TRUE(text.contains(QLatin1String("ValueIndicator = Ind1"))) << text.toStdString();

    // Read back ahead of its indicator: looked up when first needed.
    delete knob;
    // Ind1 still lives in the scheme, so both names are changed. The read-back knob can then only
    // find its indicator by the new name, Ind2, which does not exist yet while it is read.
    const QString renamed = QString(text).replace(QLatin1String("Knob1"), QLatin1String("Knob2"))
                                .replace(QLatin1String("Ind1"), QLatin1String("Ind2"));
    ReadReport report;
    auto* k2 = qobject_cast<TTestKnob*>(readBack(renamed, &scheme, &report));
    ASSERT_NE(k2, nullptr);
    EXPECT_TRUE(report.skipped.isEmpty()) << report.skipped.join(QLatin1Char('\n')).toStdString();
    // The indicator appears only after the knob was read. The lookup therefore has to happen
    // later, at the first SetValue.
    auto* ind2 = new TTestGauge(&scheme);
    ind2->setObjectName(QStringLiteral("Ind2"));
    elements::finishLoading(ind2);
    // SetValue both resolves Ind2 by name and mirrors the knob's value, 40, into it.
    k2->SetValue(40);
    EXPECT_EQ(k2->ValueIndicator(), ind2);
    EXPECT_EQ(ind2->Value(), 40.0f);
    delete ind2; // a freed indicator is forgotten
    EXPECT_EQ(k2->ValueIndicator(), nullptr);
    // With the object gone, the stored name is cleared too, so no later lookup can find another
    // control under the old name.
    EXPECT_TRUE(k2->ValueIndicatorName().isEmpty());
    // With neither object nor name, setting a value mirrors into nothing and must not touch the
    // deleted gauge.
    k2->SetValue(45); // nothing to mirror into
}

// ---- display value model ------------------------------------------------------------------------

TEST_F(Instruments, OverflowSectorsLimitsAndMinMax)
{
    TTestGauge g(&scheme);
    elements::finishLoading(&g);
    QList<int> overflow;
    QList<QList<bool>> sectors;
    QList<std::pair<bool, bool>> limits;
    int minMax = 0;
    // OnOverflow reports the unclamped position. On the default 0..100 range, 150 reports 1500
    // while Position itself stops at 1000.
    QObject::connect(&g, &TAbAnalogGControl::OnOverflow, [&](QObject*, int p) { overflow << p; });
    QObject::connect(&g, &TAbAnalogGControl::OnSectorChange,
                     [&](QObject*, bool a, bool b, bool c, bool enter) { sectors << QList<bool>{a, b, c, enter}; });
    QObject::connect(&g, &TAbAnalogGControl::OnLimit, [&](QObject*, bool lo, bool up) { limits << std::pair{lo, up}; });
    QObject::connect(&g, &TAbAnalogGControl::OnMinMaxChange, [&] { ++minMax; });

    struct Step { float value; int position; QList<int> overflow; bool high; };
    // Traced on 0..100. 150 enters the high overflow and reports 1500. 160 stays in it, so no new
    // report is made. 50 leaves it, reports 500 and clears OverflowHigh. -20 enters the low
    // overflow, reports -200 and clamps to 0.
    const Step steps[] = {{150, 1000, {1500}, true}, {160, 1000, {}, true}, {50, 500, {500}, false},
                          {-20, 0, {-200}, false}};
    for (const Step& s : steps) {
        overflow.clear();
        g.SetValue(s.value);
        EXPECT_EQ(g.Position, s.position) << s.value;
        EXPECT_EQ(overflow, s.overflow) << s.value;
        EXPECT_EQ(g.OverflowHigh, s.high) << s.value;
    }
    EXPECT_TRUE(g.OverflowLow);

    g.SetValue(30);
    sectors.clear();
    g.SetValue(40); // from sector 1 into sector 2
    // Moving between sectors gives two notes: one leaving sector 1 with enter false, then one
    // entering sector 2 with enter true. SectorColor follows the sector entered.
    EXPECT_EQ(sectors, (QList<QList<bool>>{{true, false, false, false}, {false, true, false, true}}));
    EXPECT_EQ(g.SectorColor, 0x008000);

    limits.clear();
    // 95 crosses the upper limit and gives (false, true). 96 stays past it and gives nothing. 5
    // crosses the lower limit and gives (true, false).
    g.SetValue(95);
    g.SetValue(96);
    g.SetValue(5);
    EXPECT_EQ(limits, (QList<std::pair<bool, bool>>{{false, true}, {true, false}}));
    // A lower limit of exactly 0 is stored as 0.0001 rather than 0.
    g.SetLimitLower(0);
    EXPECT_EQ(g.LimitLower(), 0.0001f);

    // Min and max: the first record after loading raises nothing.
    TTestGauge fresh(&scheme);
    elements::finishLoading(&fresh);
    int first = 0;
    QObject::connect(&fresh, &TAbAnalogGControl::OnMinMaxChange, [&] { ++first; });
    // The first value after loading seeds both min and max without a notification. 30 then lowers
    // the minimum and 70 raises the maximum, one notification each.
    fresh.SetValue(40);
    EXPECT_EQ(first, 0);
    fresh.SetValue(30);
    fresh.SetValue(70);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(fresh.MinMax()->Min(), 30.0f);
    EXPECT_EQ(fresh.MinMax()->Max(), 70.0f);
    // MaxPosition is the maximum converted to the 0..1000 scale: 70 of 0..100 is 700.
    EXPECT_EQ(fresh.MaxPosition, 700);
    // The hint lists the value and then the minimum, with "\r" between the lines and the unit
    // after each number.
    EXPECT_TRUE(fresh.Hint().startsWith(QLatin1String("Value= 70.0 %\rMIN= 30.0 %"))) << fresh.Hint().toStdString();
}

TEST_F(Instruments, LogScaleAndEmptyRanges)
{
    TTestGauge g(&scheme);
    elements::finishLoading(&g);
    // Turning the log scale on moves the range to 0.001..100, which is five decades. That gives
    // 1000 / 5 = 200 positions per decade.
    g.SetLogScale(true);
    EXPECT_FLOAT_EQ(g.SignalSettings()->ValueFrom(), 0.001f);
    EXPECT_FLOAT_EQ(g.SignalSettings()->ValueTo(), 100.0f);
    EXPECT_NEAR(g.LogDigitsPerDecade, 1000.0 / 5, 1e-3);
    // 10 lies four decades above 0.001, so its position is 4 * 200 = 800.
    g.SetValue(10);
    EXPECT_EQ(g.Position, 800);
    // Zero and negative values have no logarithm, so the previous value 10 is kept for both.
    g.SetValue(0); // ignored on a log scale
    EXPECT_EQ(g.Value(), 10.0f);
    g.SetValue(-5);
    EXPECT_EQ(g.Value(), 10.0f);
    // Back on the linear scale the same range maps 50 to 500.
    g.SetLogScale(false);
    g.SetValue(50);
    EXPECT_EQ(g.Position, 500);

    // An empty digit range keeps the last position, never divides by zero.
    g.SignalSettings()->setDigitalFrom(1000);
    g.SetValue(70);
    EXPECT_EQ(g.Position, 500);
    g.SetValue(-1e30f);
    g.SetValue(1e30f);
    // Even huge values of either sign leave Position within 0..1000.
    EXPECT_GE(g.Position, 0);
    EXPECT_LE(g.Position, 1000);
}

// ---- operable base ---------------------------------------------------------------------------

TEST_F(Instruments, KeysWheelAndTheWritePath)
{
    auto* k = new TTestKnob(&scheme);
    elements::finishLoading(k);
    // 99.5 of 0..100 maps to digit 995 on the 0..1000 scale.
    k->SetValue(99.5f);
    EXPECT_EQ(k->Digit(), 995);
    struct Key { int key; int digit; };
    // Traced from 995: PageUp adds 10 and clamps at 1000, PageDown takes 10 off, Left and Right
    // step by 1, Up and Down step by 1 the other way round, and Home and End jump to 0 and 1000.
    // Down at 0 and Right at 1000 stay clamped.
    const Key keys[] = {{Qt::Key_PageUp, 1000}, {Qt::Key_PageDown, 990}, {Qt::Key_Left, 989}, {Qt::Key_Up, 990},
                        {Qt::Key_Home, 0}, {Qt::Key_Down, 0}, {Qt::Key_End, 1000}, {Qt::Key_Right, 1000}};
    // changed counts OnValueChange per step, writes counts Change events that were not pushed, and
    // released counts OnValueChanged, which comes from a key release.
    int changed = 0, released = 0, writes = 0;
    QObject::connect(k, &TAbAnalogCControl::OnValueChanged, [&] { ++released; });
    QObject::connect(k, &TControl::Change, [&](QObject* s) {
        // As the scheme wires it: written unless the value was pushed.
        if (s->property("Tag").toInt() != elements::kEchoTag)
            ++writes;
    });
    QObject::connect(k, &TAbAnalogCControl::OnValueChange, [&] { ++changed; });
    for (const Key& key : keys) {
        QKeyEvent press(QEvent::KeyPress, key.key, Qt::NoModifier);
        QCoreApplication::sendEvent(k, &press);
        EXPECT_EQ(k->Digit(), key.digit) << key.key;
    }
    // Each operator step raised both a change and a write.
    EXPECT_EQ(writes, changed);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(k, &release);
    // Releasing the key reports the finished change once.
    EXPECT_EQ(released, 1);

    // The wheel over a control without the focus goes on to the scheme and
    // changes nothing: no set-point is written by scrolling past it.
    k->SetDigit(500);
    writes = 0;
    // One notch upward (delta 120) at a point inside the knob, sent while the knob has no focus.
    QWheelEvent passing(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(k, &passing);
    EXPECT_FALSE(passing.isAccepted());
    EXPECT_EQ(k->Digit(), 500);
    EXPECT_EQ(writes, 0);

    // With the focus: one small step per notch, fine deltas add up.
    scheme.show();
    scheme.activateWindow();
    k->setFocus();
    ASSERT_TRUE(waitFor([&] { return k->hasFocus(); }, 5000));
    // Traced from 500: 120 is +1; 60 and 60 add up to another +1; -120 is -1; 240 is +2. That
    // gives 503.
    for (int delta : {120, 60, 60, -120, 240}) {
        QWheelEvent w(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(k, &w);
    }
    EXPECT_EQ(k->Digit(), 503);

    // A value pushed by the runtime is marked and never written back, not
    // even at the next key release.
    writes = 0;
    released = 0;
    // pushValue sets the value from outside. Either no Change is raised or it carries kEchoTag;
    // either way writes stays 0, and Tag reads 0 again afterwards.
    elements::pushValue(k, QStringLiteral("X"), QStringLiteral("25"));
    EXPECT_EQ(k->Value(), 25.0f);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(k->property("Tag").toInt(), 0);
    QCoreApplication::sendEvent(k, &release);
    EXPECT_EQ(writes, 0);
    // Out of range values are clamped.
    k->SetValue(250);
    EXPECT_EQ(k->Value(), 100.0f);
    EXPECT_EQ(k->Digit(), 1000);
}

TEST_F(Instruments, FinishingStepTwice)
{
    // Placing runs the finishing step, reading the scheme runs it again.
    auto* k = new TTestKnob(&scheme);
    // A new knob starts with one update lock held. The first finishLoading releases it, and the
    // second must not drive the count below 0.
    EXPECT_EQ(k->UpdateCount(), 1); // held from creation
    elements::finishLoading(k);
    elements::finishLoading(k);
    EXPECT_EQ(k->UpdateCount(), 0);
    int settings = 0;
    auto* g = new TTestGauge(&scheme);
    elements::finishLoading(g);
    elements::finishLoading(g);
    // The handler is connected after the two finishing steps. One change giving exactly one
    // notification shows the settings were wired once, not twice.
    QObject::connect(g, &TAbAnalogGControl::OnSettingsChange, [&] { ++settings; });
    g->SignalSettings()->setValueTo(200);
    EXPECT_EQ(settings, 1); // wired once
    // While BeginUpdate holds the lock, settings changes are collected. EndUpdate then raises a
    // single notification for them.
    g->BeginUpdate();
    g->SignalSettings()->setValueTo(300);
    EXPECT_EQ(settings, 1); // collected while locked
    g->EndUpdate();
    EXPECT_EQ(settings, 2);
}

// ---- binary base ------------------------------------------------------------------------------

TEST_F(Instruments, GroupsModesAndBlinking)
{
    // FlashTimerScope drives the flash timer from the fake clock, so blinking advances only
    // through clock.advance and FlashTick below.
    FakeMonoClock clock;
    FlashTimerScope tick(clock);
    QList<TTestLamp*> lamps;
    QList<int> notes(3, 0);
    for (int i = 0; i < 3; ++i) {
        lamps << new TTestLamp(&scheme);
        lamps[i]->SetGroupIndex(1);
        // Each lamp counts its own OnStatusIntChanged; i is captured by value so each lambda keeps
        // its own index.
        QObject::connect(lamps[i], &TAbBinGControl::OnStatusIntChanged, [&notes, i] { ++notes[i]; });
    }
    // Setting the word on one member of group 1 spreads it to all three, and each member notifies
    // once. 4 is binary 100, so its lowest set bit is 2.
    lamps[1]->SetStatusInt(4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lamps[i]->StatusInt(), 4) << i;
        EXPECT_EQ(notes[i], 1) << i;
        EXPECT_EQ(lamps[i]->LowestSetBit, 2);
    }
    // A new member takes the group's word.
    auto* late = new TTestLamp(&scheme);
    // Joining group 1 copies the group's current word, 4, into the new lamp.
    late->SetGroupIndex(1);
    EXPECT_EQ(late->StatusInt(), 4);

    auto* radio = new TTestLamp(&scheme);
    radio->SetMode(TAbBinGControl::mRadioButton);
    // In radio mode a click sets the lamp's StatusBit in the word: bit 2 gives 1 << 2 = 4.
    radio->SetStatusBit(2);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(radio, &press);
    EXPECT_EQ(radio->StatusInt(), 4);
    // Unchecking a radio lamp leaves the word as it was.
    radio->SetChecked(false);
    EXPECT_EQ(radio->StatusInt(), 4);

    // Blinking while checked, at the code of its frequency; destroyed: off the list.
    auto* blink = new TTestLamp(&scheme);
    blink->SetFrequency(TAbBinGControl::ff4Hz); // code 2
    blink->SetFlashing(true);
    // Flashing alone does not register the lamp with the timer; it must also be checked.
    EXPECT_FALSE(tick.timer().isRegistered(blink));
    blink->SetChecked(true);
    EXPECT_TRUE(tick.timer().isRegistered(blink));
    // Eight ticks of 50 ms cover 400 ms, which must give at least three calls to Flash.
    for (int i = 0; i < 8; ++i) {
        clock.advance(50);
        tick.timer().FlashTick();
    }
    EXPECT_GE(blink->flashes.size(), 3);
    delete blink;
    // The destructor takes the lamp off the timer's list, so the tick that follows runs over an
    // empty list.
    EXPECT_EQ(tick.timer().count(), 0);
    tick.timer().FlashTick();
}

// ---- painting ------------------------------------------------------------------------------------

namespace {
// Offscreen RGB32 image pre-filled with a known colour, so a pixel left untouched by a painter can
// be told apart.
QImage canvas(int w, int h, QColor fill = Qt::white)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}
} // namespace

TEST_F(Instruments, BevelContentAndRings)
{
    struct C { TAbSBevel::TBevelLine line; int inset; };
    // Draw shrinks r to the content area. A default bevel insets by 7 with no lines; each bevel
    // line adds 1, so blOuter gives 8 and blBoth gives 9.
    for (const C& c : {C{TAbSBevel::blBoth, 9}, C{TAbSBevel::blNone, 7}, C{TAbSBevel::blOuter, 8}}) {
        TAbSBevel b;
        b.setBevelLine(c.line);
        QImage img = canvas(60, 40);
        QPainter p(&img);
        TRect r(0, 0, 60, 40);
        b.Draw(p, r);
        EXPECT_EQ(r, TRect(c.inset, c.inset, 60 - c.inset, 40 - c.inset)) << c.line;
    }
    // A sunken frame of two rings: outside half-way from ShadowTo to
    // ShadowFrom, inside ShadowFrom (top and left).
    TAbSBevel b;
    b.setStyle(TAbSBevel::bsLowered);
    b.setColorShadowFrom(0x000000);
    b.setColorShadowTo(0xC8C8C8);
    b.setColorHighLightFrom(0xFFFFFF);
    b.setColorHighLightTo(0xFFFFFF);
    b.setColor(0x808080);
    QImage img = canvas(40, 40);
    {
        QPainter p(&img);
        TRect r(0, 0, 40, 40);
        b.Draw(p, r);
    }
    // Halfway between 0x000000 and 0xC8C8C8 is 0x646464, grey 100 in each channel, on row 0 and
    // column 0. The inner ring on row 1 is black, the right edge takes the white highlight and the
    // centre takes the face colour 0x808080.
    EXPECT_EQ(img.pixel(10, 0), qRgb(100, 100, 100));
    EXPECT_EQ(img.pixel(0, 10), qRgb(100, 100, 100));
    EXPECT_EQ(img.pixel(10, 1), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(39, 10), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(20, 20), qRgb(128, 128, 128));

    // A round bevel draws nothing until a change after Round was set.
    TAbSBevel round;
    // Setting Round directly raises no change, so DrawRound leaves rr unchanged until a change
    // such as setSpacing follows.
    round.Round = true;
    TRect rr(0, 0, 30, 30);
    QImage ri = canvas(30, 30);
    {
        QPainter p(&ri);
        round.DrawRound(p, rr);
    }
    EXPECT_EQ(rr, TRect(0, 0, 30, 30));
    round.setSpacing(2);
    {
        QPainter p(&ri);
        round.DrawRound(p, rr);
    }
    // After the change the round bevel insets the 30 x 30 area by 4 on every side.
    EXPECT_EQ(rr, TRect(4, 4, 26, 26));
}

// A bevel Width or Spacing past what the bevel's 16-bit total holds (a
// hand-edited scheme) is taken as the largest there is: the total stays
// positive, and a round bevel drawn with it does not grow what it frames.
TEST_F(Instruments, OversizedBevelsAreClampedOnRead)
{
    // 40000 and 70000 exceed the 16-bit range and 2147483647 is the largest int. Each of them
    // reads back as MaxBevelPart.
    const QString text = QStringLiteral(
        "object G: TTestGauge\r\n"
        "  BevelOuter.Width = 40000\r\n"
        "  BevelValue.Spacing = 40000\r\n"
        "  BevelValue.Width = 2147483647\r\n"
        "  BtnBevel.Width = 70000\r\n"
        "end");
    ReadReport report;
    auto* g = qobject_cast<TTestGauge*>(readBack(text, &scheme, &report));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->BevelOuter()->Width(), MaxBevelPart);
    EXPECT_EQ(g->BevelValue()->Width(), MaxBevelPart);
    EXPECT_EQ(g->BevelValue()->Spacing(), MaxBevelPart);
    EXPECT_EQ(g->BtnBevel()->Width(), MaxBevelPart);
    for (TAbSBevel* b : {g->BevelOuter(), g->BevelValue()}) {
        b->setBevelLine(TAbSBevel::blBoth);
        EXPECT_GT(b->TotalWidth(), 0);
    }
    // Drawn round over 30 x 30: the content area lies inside it (empty).
    TAbSBevel* round = g->BevelOuter();
    round->Round = true;
    // Changed is called by hand because setting Round alone does not take effect in DrawRound.
    round->Changed();
    QImage img = canvas(30, 30);
    TRect r(0, 0, 30, 30);
    {
        QPainter p(&img);
        round->DrawRound(p, r);
    }
    // The content rectangle stays within the original 0..30 area instead of growing past it.
    EXPECT_GE(r.Left, 0);
    EXPECT_LE(r.Right, 30);
    // Values within the bounds are kept as they are.
    g->BevelOuter()->setWidth(3);
    // Negative spacing is kept as written; only values beyond the 16-bit bounds are clamped.
    g->BevelOuter()->setSpacing(-2);
    EXPECT_EQ(g->BevelOuter()->Width(), 3);
    EXPECT_EQ(g->BevelOuter()->Spacing(), -2);
}

TEST_F(Instruments, BarEndsAndXorText)
{
    struct C { TBarSettings::TBarStyle style; TBarSettings::TBarOptions opts; int w, h, pos, zero; int litFrom, litTo; };
    // litFrom is the first green column and litTo is one past the last, on the middle row. A bar
    // at 500 of 100 px lights 0..50. A two-way bar from zero 500 down to 200 lights 20..50. A
    // point at 500 over 103 px is 3 px wide. A full LED bar spans 1..40.
    const C cases[] = {
        {TBarSettings::bsBar, {}, 100, 10, 500, 0, 0, 50},
        {TBarSettings::bsBar, TBarSettings::opBidir, 100, 10, 200, 500, 20, 50},
        {TBarSettings::bsBar, {}, 100, 10, 1000, 0, 0, 100},
        {TBarSettings::bsPoint, {}, 103, 10, 500, 0, 50, 53},
        {TBarSettings::bsLED_Bar, {}, 41, 10, 1000, 0, 1, 40},
    };
    for (const C& c : cases) {
        TBarSettings bar;
        bar.setStyle(c.style);
        bar.setOptions(c.opts);
        bar.setColor(0x00FF00);
        bar.setBkColor(0x000000);
        bar.BarRect = TRect(0, 0, c.w, c.h);
        bar.ZeroPosition = c.zero;
        QImage img = canvas(c.w, c.h, Qt::red);
        {
            QPainter p(&img);
            bar.DrawBar(p, c.pos);
        }
        int first = -1, last = -1;
        // Only the middle row is scanned, so bevels or borders at the top and bottom edges do not
        // count.
        for (int x = 0; x < c.w; ++x)
            if (img.pixel(x, c.h / 2) == qRgb(0, 255, 0)) {
                if (first < 0)
                    first = x;
                last = x + 1;
            }
        EXPECT_EQ(first, c.litFrom) << c.style << " " << c.pos;
        EXPECT_EQ(last, c.litTo) << c.style << " " << c.pos;
    }
    // LED bar of 41 pixels: 10 segments with one-pixel gaps.
    {
        TBarSettings bar;
        bar.setStyle(TBarSettings::bsLED_Bar);
        bar.BarRect = TRect(0, 0, 41, 10);
        QImage img = canvas(41, 10);
        QPainter p(&img);
        bar.DrawBar(p, 1000);
        p.end();
        int gaps = 0;
        for (int x = 1; x < 40; ++x)
            gaps += img.pixel(x, 5) == qRgb(0, 0, 0);
        EXPECT_EQ(gaps, 9);
    }
    // Value text inverts what lies under it (the highlight colour XOR).
    TBarSettings bar;
    bar.setOptions(TBarSettings::opValue);
    bar.setColor(0x00FF00);
    // A negative height gives a large bold font, so ten digits run across the midpoint and cover
    // both the lit half and the unlit half.
    bar.Font()->setHeight(-30);
    bar.Font()->setStyle(TFont::fsBold);
    bar.BarRect = TRect(0, 0, 200, 40);
    bar.ValueText = QStringLiteral("8888888888");
    QImage img = canvas(200, 40);
    {
        QPainter p(&img);
        bar.DrawBar(p, 500);
    }
    const QColor hi = toQColor(TColor(0xFF000014));
    // Over the green bar the text colour is the highlight XOR green; over the black background XOR
    // leaves the highlight itself.
    const QRgb overBar = qRgb(hi.red() ^ 0, hi.green() ^ 255, hi.blue() ^ 0);
    const QRgb overBk = hi.rgb();
    bool sawBar = false, sawBk = false;
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 40; ++y) {
            const QRgb px = img.pixel(x, y);
            sawBar |= x < 100 && px == overBar;
            sawBk |= x >= 100 && px == overBk;
        }
    EXPECT_TRUE(sawBar);
    EXPECT_TRUE(sawBk);
}

TEST_F(Instruments, GradientsAndBlends)
{
    // The third and fourth arguments weight the two colours. With 2 and 1, black and 0xC8C8C8 give
    // 0x646464; with 0 and 1 the second colour comes out whole; equal colours give that colour at
    // any weight.
    EXPECT_EQ(BlendColor(0x000000, 0xC8C8C8, 2, 1), 0x646464);
    EXPECT_EQ(BlendColor(0x000000, 0xC8C8C8, 0, 1), 0xC8C8C8);
    EXPECT_EQ(BlendColor(0x123456, 0x123456, 2, 1), 0x123456);
    // Every style from gsHorizontal1 to gsTopRight must cover the whole rectangle, leaving no
    // magenta. The zero-width second call must draw nothing.
    for (int s = TAbGradSettings::gsHorizontal1; s <= TAbGradSettings::gsTopRight; ++s) {
        QImage img = canvas(41, 31, Qt::magenta);
        QPainter p(&img);
        GradientFill(p, TRect(0, 0, 41, 31), 0xFFFFFF, TAbGradSettings::TGradientStyle(s), 0x000000);
        GradientFill(p, TRect(5, 5, 5, 20), 0xFFFFFF, TAbGradSettings::TGradientStyle(s), 0x000000); // empty
        p.end();
        int magenta = 0;
        for (int y = 0; y < 31; ++y)
            for (int x = 0; x < 41; ++x)
                magenta += img.pixel(x, y) == qRgb(255, 0, 255);
        EXPECT_EQ(magenta, 0) << s;
        if (s == TAbGradSettings::gsRectangle) {
            // On a 41 x 31 rectangle, gsRectangle puts the start colour, white, only at the centre
            // column 20; column 21 is already blended.
            EXPECT_EQ(img.pixel(20, 15), qRgb(255, 255, 255));
            EXPECT_NE(img.pixel(21, 15), qRgb(255, 255, 255));
        }
    }
    QImage flat = canvas(10, 10);
    QPainter p(&flat);
    // With equal start and end colours the fill is flat. rgbOf turns the TColor into the pixel
    // value the image holds.
    GradientFill(p, TRect(0, 0, 10, 10), 0x336699, TAbGradSettings::gsElliptic2, 0x336699);
    p.end();
    EXPECT_EQ(flat.pixel(0, 0), rgbOf(0x336699));
    EXPECT_EQ(flat.pixel(5, 5), rgbOf(0x336699));
}

TEST_F(Instruments, ScaleLabelsAndTicks)
{
    QImage img = canvas(200, 300);
    QPainter p(&img);
    TScaleSettings s;
    s.setColor(0x0000FF);
    s.Font()->setColor(0xFF0000);
    // The range 100 down to 0 with the default five steps gives labels every 20, each followed by
    // ";".
    s.MeasureVertical(p, 100, 0);
    EXPECT_EQ(s.Labels, QStringLiteral("100;80;60;40;20;0;"));
    // The scale width includes the ticks beside the label column, so it exceeds the label width.
    EXPECT_GT(s.ScaleWidth, s.LabelWidth);
    // The rectangle is 250 rows high and five steps put a major tick every 50 rows. Row 20 + 37
    // falls between ticks and stays white.
    const TRect r(10, 20, 10 + s.ScaleWidth, 270);
    s.DrawVertical(p, r);
    p.end();
    // Major ticks every 50 rows from the top, right of the line.
    for (int k = 0; k <= 5; ++k)
        EXPECT_EQ(img.pixel(r.Left + s.TickLength - 2, 20 + 50 * k), qRgb(255, 0, 0)) << k;
    EXPECT_EQ(img.pixel(r.Left + s.TickLength - 2, 20 + 37), qRgb(255, 255, 255));
    // ScaleStart is the bottom row and ScaleEnd the top row, so values grow upward.
    EXPECT_EQ(s.ScaleStart, 270);
    EXPECT_EQ(s.ScaleEnd, 20);

    TScaleSettings h;
    h.LogScale = true;
    QImage himg = canvas(400, 100);
    QPainter hp(&himg);
    // On a log scale 1 to 1000 spans three decades, labelled 1e0 to 1e3.
    h.MeasureHorizontal(hp, 1000, 1);
    EXPECT_EQ(h.LogSteps, 3);
    EXPECT_EQ(h.Labels, QStringLiteral("1e0;1e1;1e2;1e3;"));
    h.setSteps(4);
    h.MeasureHorizontal(hp, 100000, 1);
    EXPECT_EQ(h.LogSteps, 1);
    h.setSteps(21);
    // 21 and 0 are both refused, so the steps set before, 4, remain.
    h.setSteps(0);
    EXPECT_EQ(h.Steps(), 4);
    // A log range from 0 (no decade) still measures and draws.
    h.MeasureHorizontal(hp, 100, 0);
    h.DrawHorizontal(hp, TRect(10, 10, 390, 90));
    TRect round(0, 0, 200, 200);
    h.MeasureRound(hp, 100, 0);
    h.DrawDial(hp, round, 270, 225);
    EXPECT_GE(h.TickLength, 3);
    EXPECT_GE(h.SubTickLength, 1);
}

TEST_F(Instruments, MissingValueLook)
{
    TTestGauge g(&scheme);
    elements::finishLoading(&g);
    g.resize(60, 30);
    elements::pushValue(&g, QStringLiteral("X"), QStringLiteral("???"));
    EXPECT_EQ(g.valueState(), QStringLiteral("???"));
    QImage img = canvas(60, 30);
    QPainter p(&img);
    // paintValueState returns true when it drew the state. Grey pixels on row 2 show the
    // missing-value look was painted.
    EXPECT_TRUE(g.paintValueState(p, QRect(0, 0, 60, 30), Qt::black));
    p.end();
    int grey = 0;
    for (int x = 0; x < 60; ++x)
        grey += img.pixel(x, 2) == qRgb(128, 128, 128);
    EXPECT_GT(grey, 3);
    // A numeric push clears the state and sets the value.
    elements::pushValue(&g, QStringLiteral("X"), QStringLiteral("42"));
    EXPECT_TRUE(g.valueState().isEmpty());
    EXPECT_EQ(g.Value(), 42.0f);
}


// A panel of the base pieces as a user sees them, grabbed into
// "instrument_panel.png" in the test's folder for a look by eye.
namespace {
// Widget that paints the base pieces by hand in paintEvent; m_gauge is used only to paint the
// missing-value look.
class LookPanel : public QWidget {
public:
    using QWidget::QWidget;
private:
    TTestGauge m_gauge;
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(240, 240, 240));
        // A bar instrument: outer bevel with lines and a gradient, inner
        // sunken bevel, vertical scale, bar with value text.
        TAbSBevel outer, inner;
        outer.setBevelLine(TAbSBevel::blBoth);
        outer.SurfaceGrad()->setVisible(true);
        inner.setStyle(TAbSBevel::bsLowered);
        inner.setSpacing(3);
        // Each Draw shrinks r, so the inner sunken bevel is drawn inside the outer one, and r ends
        // as the content area.
        TRect r(10, 10, 150, 290);
        outer.Draw(p, r);
        inner.Draw(p, r);
        TScaleSettings scale;
        scale.Font()->setSize(8);
        scale.MeasureVertical(p, 100, 0);
        // The scale is inset by half a label height at each end, so the top and bottom labels fit
        // inside r.
        TRect sr(r.Left, r.Top + scale.LabelHeight / 2, r.Left + scale.ScaleWidth, r.Bottom - scale.LabelHeight / 2);
        scale.DrawVertical(p, sr);
        TBarSettings bar;
        bar.setOptions(TBarSettings::opValue | TBarSettings::opUnit);
        bar.Font()->setHeight(-12);
        bar.BarRect = TRect(sr.Right + 6, sr.Top, r.Right - 4, sr.Bottom);
        bar.ValueText = QStringLiteral("62.5");
        bar.UnitText = QStringLiteral("%");
        bar.DrawBar(p, 625);
        // Horizontal bars: plain, two-way, LED bar.
        const TBarSettings::TBarStyle styles[] = {TBarSettings::bsBar, TBarSettings::bsBar, TBarSettings::bsLED_Bar};
        for (int i = 0; i < 3; ++i) {
            TAbSBevel frame;
            frame.setStyle(TAbSBevel::bsLowered);
            frame.setSpacing(0);
            frame.setWidth(1);
            TRect fr(170, 10 + i * 34, 430, 38 + i * 34);
            frame.Draw(p, fr);
            TBarSettings h;
            h.setStyle(styles[i]);
            if (i == 1) {
                h.setOptions(TBarSettings::opBidir | TBarSettings::opValue);
                h.ZeroPosition = 500;
                h.ValueText = QStringLiteral("-30.0");
            }
            h.BarRect = fr;
            h.DrawBar(p, i == 1 ? 200 : 730);
        }
        // Horizontal scale, labels above and below.
        TScaleSettings hs;
        hs.Font()->setSize(8);
        hs.setSubSteps(5);
        hs.MeasureHorizontal(p, 100, 0);
        hs.DrawHorizontal(p, TRect(180, 120, 420, 120 + hs.ScaleHeight));
        hs.setPosLeftTop(true);
        hs.LogScale = true;
        hs.MeasureHorizontal(p, 1000, 1);
        hs.DrawHorizontal(p, TRect(180, 160, 420, 160 + hs.ScaleHeight));
        // A dial: round bevel and round scale.
        TAbSBevel round;
        round.Round = true;
        round.setBevelLine(TAbSBevel::blOuter);
        round.setColor(0xE0E0E0);
        round.Changed();
        TRect rr(450, 10, 630, 190);
        round.DrawRound(p, rr);
        // Clipping is switched off so the dial scale drawn next is not limited by any clip left on
        // the painter by DrawRound.
        p.setClipping(false);
        TScaleSettings dial;
        dial.Font()->setSize(8);
        dial.MeasureRound(p, 100, 0);
        dial.DrawDial(p, rr, 270, 225);
        p.setPen(toQColor(0));
        p.drawArc(dial.ArcRect.toQRect(), 0, 0);
        DrawKnob(p, dial.Center, 20, 0xC0C0C0);
        // LEDs, slider thumbs, a pie, gradients, the missing-value look.
        const int shapes[] = {sRound, sArrowLeft, sArrowRight, sArrowUp, sArrowDown, sRectangle};
        for (int i = 0; i < 6; ++i)
            DrawLEDShape(p, TRect(180 + i * 26, 200, 200 + i * 26, 220), shapes[i], i % 2 ? 0x0000FF : 0x00FF00,
                         TColor(0xFF000010));
        DrawSliderThumb(p, QPoint(360, 240), 30, TColor(0xFF00000F), true);
        DrawSliderThumb(p, QPoint(400, 240), 30, 0x00FF00, false);
        p.setBrush(QColor(255, 200, 0));
        p.setPen(Qt::black);
        DrawPie(p, TRect(180, 230, 240, 290), 45, 90);
        // Fourteen per row would not fit, so styles are laid out seven to a row of 26 px cells.
        for (int s = 0; s <= TAbGradSettings::gsTopRight; ++s)
            GradientFill(p, TRect(450 + (s % 7) * 26, 200 + (s / 7) * 26, 474 + (s % 7) * 26, 224 + (s / 7) * 26),
                         0xFFFFFF, TAbGradSettings::TGradientStyle(s), 0x804000);
        TAbSBevel box;
        box.setStyle(TAbSBevel::bsLowered);
        box.setSpacing(1);
        TRect vr(450, 256, 630, 290);
        box.Draw(p, vr);
        p.fillRect(vr.toQRect(), Qt::white);
        p.setPen(Qt::black);
        p.drawText(vr.toQRect(), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("62.5"));
        // The value state is set as a property directly, bypassing pushValue, to draw the look
        // over the box.
        m_gauge.setProperty(elements::kValueStateProperty, QStringLiteral("???"));
        m_gauge.paintValueState(p, vr.toQRect(), Qt::black);
    }
};
} // namespace

TEST_F(Instruments, PanelLook)
{
    LookPanel panel;
    panel.resize(640, 300);
    // grab renders the widget without showing it; the image is saved in the current working
    // folder.
    const QImage img = panel.grab().toImage();
    EXPECT_TRUE(img.save(QStringLiteral("instrument_panel.png")));
    // The bar instrument's bar is lit below its value and dark above it.
    bool lime = false;
    // Row 250 lies low in the vertical bar, which is lit from the bottom to 625 of 1000, so green
    // must appear there.
    for (int x = 60; x < 140; ++x)
        lime |= img.pixel(x, 250) == qRgb(0, 255, 0);
    EXPECT_TRUE(lime);
}

#include "test_instruments.moc"
