// The instruments' arithmetic, label lists, geometry, settings objects and
// common tick, without a display (also run under the sanitizers).
#include <FlashTimer.h>
#include <InstrumentMath.h>
#include <InstrumentSettings.h>

#include <ComponentStream.h>
#include <ComponentText.h>
#include <MonotonicClock.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>
#include <vector>

using namespace instruments;

// ---- label lists and numbers ------------------------------------------------------

TEST(InstrumentMath, LabelLists)
{
    EXPECT_EQ(MakeLinearLabels(5, QStringLiteral("##0"), 100, 0), QStringLiteral("100;80;60;40;20;0;"));
    EXPECT_EQ(MakeLinearLabels(5, QStringLiteral("##0"), 0, 100), QStringLiteral("0;20;40;60;80;100;"));
    EXPECT_EQ(MakeLinearLabels(4, QStringLiteral("##0.0"), -1, 1), QStringLiteral("-1.0;-0.5;0.0;0.5;1.0;"));
    EXPECT_EQ(MakeLinearLabels(0, QStringLiteral("##0"), 0, 10), QStringLiteral("0;10;"));
    EXPECT_EQ(MakeLogLabels(0, 3, 3, QStringLiteral("0e-0"), true), QStringLiteral("1e3;1e2;1e1;1e0;"));
    EXPECT_EQ(MakeLogLabels(0, 3, 3, QStringLiteral("0e-0"), false), QStringLiteral("1e0;1e1;1e2;1e3;"));
    EXPECT_EQ(MakeLogLabels(0, 4, 2, QStringLiteral("0e-0"), false), QStringLiteral("1e0;1e2;1e4;"));
    EXPECT_EQ(MakeLogLabels(-2, 2, 1, QStringLiteral("0e-0"), true), QStringLiteral("1e2;1e-2;"));
    EXPECT_EQ(MakeLogLabels(2, 2, 1, QStringLiteral("0e-0"), true), QStringLiteral("1e2;"));
    // A step above the span (no caller does that) labels one end, never loops.
    EXPECT_EQ(MakeLogLabels(0, 2, 5, QStringLiteral("0e-0"), false), QStringLiteral("1e0;"));

    QString list = QStringLiteral("1;10;100");
    EXPECT_EQ(TakeToken(list, QLatin1Char(';')), QStringLiteral("1"));
    EXPECT_EQ(list, QStringLiteral("10;100"));
    TakeToken(list, QLatin1Char(';'));
    EXPECT_EQ(TakeToken(list, QLatin1Char(';')), QStringLiteral("100"));
    EXPECT_TRUE(list.isEmpty());
}

TEST(InstrumentMath, DecadeStepsAndDecades)
{
    struct C { int steps, span, result; };
    const C cases[] = {{5, 3, 3}, {4, 5, 1}, {5, 0, 1}, {5, 6, 3}, {20, 20, 20}, {0, 7, 1}, {2, -4, 2}, {5, 4, 4}};
    for (const C& c : cases)
        EXPECT_EQ(DecadeSteps(c.steps, c.span), c.result) << c.steps << " " << c.span;
    int e = 99;
    EXPECT_DOUBLE_EQ(RoundToDecade(5, &e), 10);
    EXPECT_EQ(e, 1);
    EXPECT_DOUBLE_EQ(RoundToDecade(3, &e), 1);
    EXPECT_DOUBLE_EQ(RoundToDecade(0.0004, &e), 0.001);
    EXPECT_DOUBLE_EQ(RoundToDecade(0.004), 0.01);
    EXPECT_DOUBLE_EQ(RoundToDecade(0, &e), 1);
    EXPECT_EQ(e, 0);
    EXPECT_DOUBLE_EQ(RoundToDecade(-5), 1);
}

TEST(InstrumentMath, SaturatingRound)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct C { double v; int r; };
    const C cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {0.49, 0}, {std::nan(""), 0}, {inf, INT_MAX}, {-inf, INT_MIN},
                       {1e30, INT_MAX}, {-1e30, INT_MIN}, {2147483647.4, INT_MAX}};
    for (const C& c : cases)
        EXPECT_EQ(RoundInt(c.v), c.r) << c.v;
    EXPECT_EQ(TruncInt(-2.7), -2);
    EXPECT_EQ(TruncInt(1e20), INT_MAX);
}

TEST(InstrumentMath, Geometry)
{
    const TRect r(10, 20, 30, 40);
    EXPECT_TRUE(PointInRect(10, 20, r));
    EXPECT_FALSE(PointInRect(30, 25, r)); // right edge excluded
    EXPECT_TRUE(PointInRect(15, 40, r));  // bottom edge included
    EXPECT_FALSE(PointInRect(9, 25, r));
    TRect out;
    EXPECT_TRUE(IntersectRects(r, TRect(30, 40, 50, 50), out)); // touching
    EXPECT_EQ(out, TRect(30, 40, 30, 40));
    EXPECT_FALSE(IntersectRects(r, TRect(31, 0, 50, 50), out));
    EXPECT_TRUE(PointInCircle(20, 30, r));
    EXPECT_TRUE(PointInCircle(30, 30, r));
    EXPECT_FALSE(PointInCircle(30, 40, r));
    TRect s = r;
    ShrinkRect(s, 2);
    EXPECT_EQ(s, TRect(12, 22, 28, 38));
    ShrinkRectBy(s, 1, 2, 3, 4);
    EXPECT_EQ(s, TRect(13, 24, 25, 34));
    EXPECT_EQ(RectCenter(TRect(0, 0, 9, 9)), QPoint(4, 4));
    EXPECT_EQ(RectCenter(TRect(-9, -9, 0, 0)), QPoint(-5, -5));
    const QPoint c(50, 50), up(50, 10);
    EXPECT_EQ(RotatePoint(up, c, true, 90), QPoint(90, 50));
    EXPECT_EQ(RotatePoint(up, c, false, 90), QPoint(10, 50));
    EXPECT_EQ(RotatePoint(up, c, true, 180), QPoint(50, 90));
    struct A { QPoint p; float a; };
    const A angles[] = {{{50, 90}, 0}, {{10, 50}, 90}, {{50, 10}, 180}, {{90, 50}, 270}, {{10, 10}, 135}};
    for (const A& a : angles)
        EXPECT_NEAR(PointAngle(c, a.p), a.a, 0.01) << a.p.x() << "," << a.p.y();
}

// ---- settings objects ------------------------------------------------------------------

// An owner that is read like a control.
class Owner : public QObject, public elements::IStreamed {
public:
    bool isLoading() const override { return loading; }
    void setLoading(bool l) override { loading = l; }
    void Loaded() override {}
    bool loading = false;
};

TEST(InstrumentSettings, SignalRangeEdits)
{
    Owner owner;
    TSignalSettings s;
    s.setParent(&owner);
    int changes = 0;
    QObject::connect(&s, &TAbPersistent::OnChange, [&] { ++changes; });
    s.setValueTo(0); // equal to the other end
    EXPECT_EQ(s.ValueTo(), 100.0f);
    s.setValueFrom(100);
    EXPECT_EQ(s.ValueFrom(), 0.0f);
    s.setValueTo(std::numeric_limits<float>::infinity());
    s.setValueTo(float(std::nan("")));
    EXPECT_EQ(s.ValueTo(), 100.0f);
    EXPECT_EQ(changes, 0);
    s.setValueTo(200);
    EXPECT_EQ(changes, 1);
    EXPECT_FLOAT_EQ(s.PerMillePerValue(), 5.0f);
    EXPECT_EQ(s.ValueToPosition(100), 500);
    EXPECT_NEAR(s.OffsetToValue(500), 100, 1e-4);

    // Log scale: 5 becomes the decade 10.
    s.setLogScale(true);
    s.setValueFrom(5);
    EXPECT_EQ(s.ValueFrom(), 10.0f);
    s.setLogScale(false);

    // A stored range arrives whole while the owner is read.
    TSignalSettings t;
    t.setParent(&owner);
    owner.loading = true;
    t.setValueFrom(100);
    t.setValueTo(200);
    owner.loading = false;
    EXPECT_EQ(t.ValueFrom(), 100.0f);
    EXPECT_EQ(t.ValueTo(), 200.0f);

    // ... and by assignment.
    TSignalSettings u;
    u.Assign(t);
    EXPECT_EQ(u.ValueFrom(), 100.0f);
    EXPECT_EQ(u.ValueTo(), 200.0f);
    EXPECT_FLOAT_EQ(u.PerMillePerValue(), 10.0f);
    TChSettings ch;
    EXPECT_FALSE(ch.Assign(t)); // another class
}

TEST(InstrumentSettings, SpansKeepTheirLastFactors)
{
    TSignalSettings s;
    s.Changed();
    EXPECT_FLOAT_EQ(s.DigitsPerValue(), 10.0f);
    s.setValueFrom(50);
    const float dpv = s.DigitsPerValue(), ppv = s.PerMillePerValue(), vpd = s.ValuePerDigit();
    EXPECT_FLOAT_EQ(dpv, 20.0f);
    s.setValueTo(0); // 50..0: no span
    EXPECT_FLOAT_EQ(s.DigitsPerValue(), dpv);
    EXPECT_FLOAT_EQ(s.PerMillePerValue(), ppv);
    s.setDigitalFrom(1000); // empty digit range
    EXPECT_EQ(s.DigitalSpan(), 0);
    EXPECT_FLOAT_EQ(s.ValuePerDigit(), vpd);
    int position = 7;
    EXPECT_FALSE(positionOfDigit(s, 500, position));
    EXPECT_EQ(position, 7);

    struct C { const char* format; const char* size; };
    const C formats[] = {{"##0.0", "##0.0"}, {"abc;abcd", "abcd"}, {"abcd;abc", "abcd"}, {"ab;cd", "cd"}};
    for (const C& c : formats) {
        TSignalSettings f;
        f.setValueFormat(QString::fromLatin1(c.format));
        EXPECT_EQ(f.SizeText(), QString::fromLatin1(c.size)) << c.format;
    }
}

TEST(InstrumentSettings, ValueArithmeticRobustness)
{
    // Ranges and values that must give no position, angle or pixel from a
    // NaN, an infinity or a number beyond the integer range.
    struct C { const char* name; int dFrom, dTo; float vFrom, vTo; bool log; double value; bool digit; };
    const C cases[] = {
        {"plain", 0, 1000, 0, 100, false, 50, true},
        {"empty digit range", 500, 500, 0, 100, false, 50, true},
        {"log range from 0", 0, 1000, 0, 100, true, 50, false},
        {"log value 0", 0, 1000, 1, 100, true, 0, false},
        {"1e39 as a single", 0, 1000, 0, 100, false, double(float(1e39)), false},
        {"-1e30", 0, 1000, 0, 100, false, -1e30, true},
        {"huge digits", INT_MIN, INT_MAX, -3e38f, 3e38f, false, 1e38, true},
        {"NaN", 0, 1000, 0, 100, false, std::nan(""), false},
    };
    for (const C& c : cases) {
        TSignalSettings s;
        s.setDigitalFrom(c.dFrom);
        s.setDigitalTo(c.dTo);
        s.setRange(c.vFrom, c.vTo);
        LogFactors f;
        computeLogFactors(s, f);
        int digit = 12345;
        EXPECT_EQ(digitOfValue(s, c.log, f, c.value, digit), c.digit) << c.name;
        int position = 0;
        positionOfDigit(s, digit, position);
        double v = 0;
        valueOfDigit(s, c.log, f, digit, v);
        EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
    TSignalSettings log;
    log.setRange(1, 1000);
    LogFactors f;
    ASSERT_TRUE(computeLogFactors(log, f));
    EXPECT_DOUBLE_EQ(f.digitsPerDecade, 1000.0 / 3);
    int digit = 0;
    ASSERT_TRUE(digitOfValue(log, true, f, 10, digit));
    EXPECT_EQ(digit, 333);
}

TEST(InstrumentSettings, SectorsMinMaxChannel)
{
    TSectorSettings sec;
    TColor c = 7;
    EXPECT_TRUE(sec.ColorAt(333, c));
    EXPECT_EQ(c, 0x00FFFF);
    EXPECT_TRUE(sec.ColorAt(334, c));
    EXPECT_EQ(c, 0x008000);
    c = 7;
    EXPECT_FALSE(sec.ColorAt(-1, c));
    EXPECT_FALSE(sec.ColorAt(1001, c));
    EXPECT_EQ(c, 7);

    TMinMax mm;
    EXPECT_EQ(mm.Min(), 9999999.0f);
    EXPECT_EQ(mm.Max(), -9999999.0f);
    const QString text = elements::componentText(&mm);
    EXPECT_FALSE(text.contains(QLatin1String("Max ="))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("DateTime"))) << text.toStdString();

    TChSettings ch;
    ch.Changed();
    int notified = 0;
    QObject::connect(&ch, &TChSettings::OnValueChange, [&] { ++notified; });
    ch.SetValue(150);
    EXPECT_EQ(ch.Digit(), 1500);
    ch.SetDigit(250);
    EXPECT_FLOAT_EQ(ch.Value(), 25.0f);
    EXPECT_EQ(notified, 2);
}

// ---- the common tick ------------------------------------------------------------------------

struct Probe : QObject, IFlashTarget {
    std::vector<std::pair<quint32, qint32>> got;
    std::function<void()> onFlash;
    void FlashMessage(quint32 tick, qint32 lParam) override
    {
        got.emplace_back(tick, lParam);
        if (onFlash)
            onFlash();
    }
};

struct TickFixture : ::testing::Test {
    FakeMonoClock clock;
    FlashTimerScope scope{clock};
    FlashTimer& timer = scope.timer();
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i) {
            clock.advance(kFlashPeriodMs);
            timer.FlashTick();
        }
    }
};

TEST_F(TickFixture, BlinkCodeEveryFourthTick)
{
    Probe p;
    FlashRegister(&p, 4); // through the current timer
    ticks(32);
    // Every 4th tick once the phase is taken (the first tick may take it).
    ASSERT_GE(p.got.size(), 8u);
    for (size_t i = p.got.size() - 7; i < p.got.size(); ++i) {
        EXPECT_EQ(p.got[i].first - p.got[i - 1].first, 4u);
        EXPECT_EQ(p.got[i].first % 4, 0u);
        EXPECT_EQ(p.got[i].second, (p.got[i].first & 4) ? -1 : 0);
        EXPECT_NE(p.got[i].second, p.got[i - 1].second);
    }
}

TEST_F(TickFixture, SecondCodeAndPeriods)
{
    Probe sec, period;
    timer.FlashRegister(&sec, 32);
    timer.FlashRegister(&period, 150);
    ticks(40); // 2 s
    EXPECT_EQ(sec.got.size(), 2u);
    for (auto& g : sec.got)
        EXPECT_EQ(g.second, 0);
    // Every 150 ms on a 50 ms tick: on time, lateness 0.
    EXPECT_EQ(period.got.size(), 13u);
    for (auto& g : period.got)
        EXPECT_EQ(g.second, 0);
    // A late tick: the lateness is reported and shortens the next period.
    period.got.clear();
    clock.advance(170);
    timer.FlashTick();
    ASSERT_EQ(period.got.size(), 1u);
    EXPECT_GT(period.got[0].second, 0);
    EXPECT_LE(period.got[0].second, 170);
}

TEST_F(TickFixture, PeriodsEqualToBlinkCodesStayPeriods)
{
    Probe p;
    timer.FlashRegisterPeriod(&p, 4); // 4 ms, not code 4
    ticks(8);
    EXPECT_EQ(p.got.size(), 8u); // due on every tick
    for (auto& g : p.got)
        EXPECT_GE(g.second, 0);
}

TEST_F(TickFixture, SubscriptionsAndEnds)
{
    Probe a, b;
    timer.FlashRegister(&a, 1);
    timer.FlashRegister(&a, 2); // again: one entry, new code
    EXPECT_EQ(timer.count(), 1);
    timer.FlashUnregister(&b); // none: nothing
    EXPECT_EQ(timer.count(), 1);
    QObject plain; // no flash target: not subscribed
    timer.FlashRegister(&plain, 1);
    timer.FlashRegister(nullptr, 1);
    EXPECT_EQ(timer.count(), 1);

    // Unsubscribing while handling the tick: the tick goes on.
    Probe c;
    timer.FlashRegister(&b, 1);
    timer.FlashRegister(&c, 1);
    a.onFlash = [&] { timer.FlashUnregister(&a); };
    ticks(2);
    EXPECT_FALSE(timer.isRegistered(&a));
    EXPECT_FALSE(b.got.empty());

    // A control ended without unsubscribing is never called again.
    {
        auto* gone = new Probe;
        timer.FlashRegister(gone, 1);
        delete gone;
    }
    ticks(2);
    EXPECT_EQ(timer.count(), 2);
}

TEST_F(TickFixture, CountersWrap)
{
    Probe p;
    timer.setTickCounter(0xFFFFFFFEu);
    timer.FlashRegister(&p, 1);
    ticks(3);
    ASSERT_FALSE(p.got.empty());
    EXPECT_EQ(p.got.back().first, 1u); // 0xFFFFFFFF, then 0, then 1

    // The millisecond count wrapping: a period goes on from now.
    Probe q;
    clock.set(0xFFFFFF00LL);
    timer.FlashRegister(&q, 100);
    ticks(20);
    EXPECT_GE(q.got.size(), 9u);
    EXPECT_LE(q.got.size(), 11u);
}

// Through the wrap of the 32-bit millisecond count (every 49.7 days of the
// clock) each entry is called once per period, as on any other day: never at
// every tick of the last second before the wrap, never a burst of the calls
// a late period may catch up with.
TEST_F(TickFixture, EntriesKeepTheirPeriodThroughTheWrap)
{
    const struct {
        const char* name;
        qint32 frequency;
        qint32 late;      // -1: subscribed with FlashRegister
        bool catchUp;     // the calls due are made by FlashCatchUp at every tick as well
        qint64 periodMs;  // the time between calls
    } cases[] = {
        {"code 32, once a second", 32, -1, false, 1000},
        {"period 150", 150, -1, false, 150},
        {"period 120, off the tick", 120, -1, false, 120},
        {"period 1000", 1000, -1, false, 1000},
        {"trend of 600 ms that may be a second late", 600, 1000, false, 600},
        {"the same, caught up with by its values", 600, 1000, true, 600},
        {"trend of 200 ms that may be 300 ms late", 200, 300, false, 200},
    };
    constexpr qint64 kWrap = qint64(1) << 32;
    for (const auto& c : cases) {
        for (const qint64 startBefore : {qint64(2000), qint64(1), qint64(1000), qint64(777)}) {
            SCOPED_TRACE(testing::Message() << c.name << ", from " << startBefore << " ms before the wrap");
            FlashTimerScope own{clock};
            FlashTimer& t = own.timer();
            clock.set(3 * kWrap - startBefore);
            Probe p;
            std::vector<qint64> at; // the clock at each call
            p.onFlash = [&] { at.push_back(clock.nowMs()); };
            if (c.late < 0)
                t.FlashRegister(&p, c.frequency);
            else
                t.FlashRegisterPeriod(&p, c.frequency, c.late);
            const qint64 from = clock.nowMs();
            constexpr qint64 kSpanMs = 6000;
            while (clock.nowMs() - from < kSpanMs) {
                clock.advance(kFlashPeriodMs);
                t.FlashTick();
                if (c.catchUp)
                    t.FlashCatchUp(&p);
            }
            // One call a tick at most, the calls of a span as many as its periods.
            for (size_t i = 1; i < at.size(); ++i)
                EXPECT_GT(at[i], at[i - 1]) << "two calls at " << at[i] - 3 * kWrap << " ms from the wrap";
            const qint64 expected = kSpanMs / c.periodMs;
            EXPECT_GE(qint64(at.size()), expected - 1);
            EXPECT_LE(qint64(at.size()), expected + 1);
            // No gap longer than a period and a tick (plus the lateness it may take).
            qint64 longest = 0;
            for (size_t i = 1; i < at.size(); ++i)
                longest = qMax(longest, at[i] - at[i - 1]);
            EXPECT_LE(longest, c.periodMs + kFlashPeriodMs + qMax(c.late, 0));
        }
    }
}

TEST(FlashTimer, ProgramTimerLivesWithTheApplication)
{
    FlashTimer* t = FlashTimer::current();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->parent(), QCoreApplication::instance());
    EXPECT_EQ(FlashTimer::current(), t);
}

// The program's own timer sleeps until something is due: a trend that samples
// every 300 ms wakes it about once a sample, not at every 50 ms; a blinking
// control added meanwhile still gets its on and off phases in turn.
TEST(FlashTimer, RunningTimerSleepsUntilAnEntryIsDue)
{
    FlashTimer timer(SteadyClock(), true);
    auto* qtimer = timer.findChild<QTimer*>(QStringLiteral("FlashTimer"));
    ASSERT_NE(qtimer, nullptr);
    int wakes = 0;
    QObject::connect(qtimer, &QTimer::timeout, [&] { ++wakes; });
    Probe trend;
    timer.FlashRegisterPeriod(&trend, 300);
    auto waitUntil = [](const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return done();
    };
    ASSERT_TRUE(waitUntil([&] { return trend.got.size() >= 5; }));
    EXPECT_LE(wakes, int(trend.got.size()) + 3) << "woke " << wakes << " times for " << trend.got.size() << " samples";

    Probe blinker;
    timer.FlashRegister(&blinker, 2);
    ASSERT_TRUE(waitUntil([&] { return blinker.got.size() >= 6; }));
    for (size_t i = 1; i < blinker.got.size(); ++i)
        EXPECT_NE(blinker.got[i].second, blinker.got[i - 1].second) << i;
    timer.FlashUnregister(&blinker);
    timer.FlashUnregister(&trend);
    EXPECT_FALSE(timer.isTicking());
}
