// The mini trend and the trend recorder: chart timing, scrolling with the
// instruments' tick, the record buffer and its bounds, gaps, the cursor
// read-out, the chart layout probed offscreen, and both classes through
// their component text.
#include <AbMiniTrend.h>
#include <AbTrend.h>
#include <ComponentFactory.h>
#include <ElementBinding.h>
#include <ElementClasses.h>
#include <ElementRegistry.h>

#include <ComponentStream.h>
#include <ComponentText.h>
#include <Formats.h>
#include <MonotonicClock.h>

#include <QImage>
#include <QMetaEnum>
#include <QCoreApplication>
#include <QPaintEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace instruments;
using elements::ReadReport;

namespace {

QRgb rgbOf(TColor c)
{
    const TColor v = ColorToRGB(c);
    return qRgb(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

QRgb at(const QImage& img, int x, int y)
{
    return img.pixel(x, y) & 0xFFFFFF;
}

QRgb rgb(TColor c)
{
    return rgbOf(c) & 0xFFFFFF;
}

const QDateTime kStart(QDate(2026, 12, 14), QTime(10, 0, 0));

struct Trends : ::testing::Test {
    FakeMonoClock mono;
    std::unique_ptr<FlashTimerScope> scope;
    QWidget scheme;
    QDateTime wall = kStart;

    void SetUp() override
    {
        elements::registerElementClasses();
        scope = std::make_unique<FlashTimerScope>(mono);
    }
    FlashTimer& timer() { return scope->timer(); }

    // One tick of a control subscribed for `ms`.
    void tick(int ms)
    {
        mono.advance(ms);
        wall = wall.addMSecs(ms);
        timer().FlashTick();
    }

    // A mini trend whose chart fills the whole control.
    TAbMiniTrend* bareMiniTrend(int w, int h, int timeScale)
    {
        auto* m = new TAbMiniTrend(&scheme);
        m->Clock = [this] { return wall; };
        m->SetOptions({});
        m->SetTimeScale(timeScale);
        m->resize(w, h);
        elements::finishLoading(m);
        m->grab();
        return m;
    }

    TAbTrend* trend(int w = 500, int h = 300)
    {
        auto* t = new TAbTrend(&scheme);
        t->Clock = [this] { return wall; };
        t->resize(w, h);
        t->SetStartRecording(true); // as reading its text does
        elements::finishLoading(t);
        return t;
    }

    // Appends records with the clock moving one interval each.
    void addRecords(TAbTrend* t, int n)
    {
        for (int i = 0; i < n; ++i) {
            wall = wall.addMSecs(t->Interval());
            t->AddRecord();
        }
    }

    QObject* readBack(const QString& text, ReadReport* report)
    {
        elements::TextObject o;
        QString err;
        if (!elements::parseObject(text, o, &err)) {
            ADD_FAILURE() << err.toStdString();
            return nullptr;
        }
        QObject* c = ElementRegistry::instance().create(o.className, &scheme);
        elements::applyText(c, o, report, true);
        return c;
    }
};

// The leftmost column of a row holding the colour, -1 when none does.
int leftmostOnRow(const QImage& img, int y, QRgb colour)
{
    for (int x = 0; x < img.width(); ++x)
        if (at(img, x, y) == colour)
            return x;
    return -1;
}

} // namespace

// ---- mini trend ----------------------------------------------------------------------------------

TEST_F(Trends, MiniTrendChartTiming)
{
    struct Case {
        int timeScale, width;
        int step, grid, interval;
        const char* text;
    } cases[] = {
        {1, 400, 2, 40, 300, "6s/div"},    // the control's initial size: the first paint starts the chart
        {5, 300, 1, 30, 1000, "30s/div"},
        {15, 300, 1, 30, 3000, "1min30s/div"},
        {120, 300, 1, 30, 24000, "12min/div"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeScale);
        TAbMiniTrend* m = bareMiniTrend(c.width, 300, c.timeScale);
        ASSERT_EQ(m->Chart().size(), QSize(c.width, 300));
        EXPECT_EQ(m->Step(), c.step);
        EXPECT_EQ(m->GridSpacing(), c.grid);
        EXPECT_EQ(m->Interval(), c.interval);
        EXPECT_EQ(m->DivisionText(), QString::fromLatin1(c.text));
        EXPECT_TRUE(timer().isRegistered(m));
        delete m;
    }

    // A time scale of 0 or below changes nothing.
    TAbMiniTrend* m = bareMiniTrend(300, 300, 5);
    m->SetTimeScale(0);
    m->SetTimeScale(-3);
    EXPECT_EQ(m->TimeScale(), 5);
    EXPECT_EQ(m->Interval(), 1000);

    // Never smaller than 150 x 150.
    m->resize(40, 20);
    EXPECT_EQ(m->size(), QSize(150, 150));

    // A chart narrower than ten steps still has a grid spacing and an
    // interval, and ticks without faults.
    m->SetOptions(TAbMiniTrend::opBevelOuter);
    m->BevelOuter()->setSpacing(70);
    m->grab();
    ASSERT_LT(m->Chart().width(), 10);
    EXPECT_GT(m->GridSpacing(), 0);
    EXPECT_GT(m->Interval(), 0);
    m->ScrollTick();
}

TEST_F(Trends, MiniTrendScrollsOneStepPerTick)
{
    for (int timeScale : {5, 1}) {
        SCOPED_TRACE(timeScale);
        TAbMiniTrend* m = bareMiniTrend(300, 300, timeScale);
        const int W = m->Chart().width(), H = m->Chart().height();
        const QRgb green = rgb(m->SignalColorCh1());
        m->SignalSettingsCh2()->setValueFrom(-1000); // channel 2 out of the way, at the bottom
        m->SetValueCh2(-1000);
        m->SetValueCh1(20);
        // The first tick of a slow chart comes within 200 ms.
        tick(200);
        const int low = H - RoundInt((H - 1) / 1000.0 * 200) - 1;
        EXPECT_EQ(at(m->Chart(), W - 1, low), green);
        for (int i = 0; i < 3; ++i)
            tick(m->Interval());
        // A step to 50 appears at the right edge ...
        m->SetValueCh1(50);
        tick(m->Interval());
        const int mid = H - RoundInt((H - 1) / 1000.0 * 500) - 1;
        EXPECT_EQ(leftmostOnRow(m->Chart(), mid, green), W - 1);
        EXPECT_EQ(at(m->Chart(), W - 1, (low + mid) / 2), green); // the jump at the edge
        // ... and lies ten steps further left after ten more ticks.
        for (int i = 0; i < 10; ++i)
            tick(m->Interval());
        EXPECT_EQ(leftmostOnRow(m->Chart(), mid, green), W - 1 - 10 * m->Step());
        EXPECT_EQ(at(m->Chart(), W - 1 - 10 * m->Step(), (low + mid) / 2), green);
        delete m;
    }
}

TEST_F(Trends, MiniTrendValuesGapsAndClipping)
{
    TAbMiniTrend* m = bareMiniTrend(300, 300, 5);
    m->setNamePerem(QStringLiteral("U1"));
    m->setNamePerem2(QStringLiteral("U2"));
    const int W = m->Chart().width();
    const QRgb green = rgb(m->SignalColorCh1());

    // Values arrive through the binding's class table.
    elements::pushValue(m, QStringLiteral("U1"), QStringLiteral("42.5"));
    elements::pushValue(m, QStringLiteral("U2"), QStringLiteral("abc")); // no number: 0
    EXPECT_FLOAT_EQ(m->ValueCh1(), 42.5f);
    EXPECT_EQ(m->DigitCh1(), 425);
    EXPECT_FLOAT_EQ(m->ValueCh2(), 0.0f);
    m->SetDigitCh2(250);
    EXPECT_FLOAT_EQ(m->ValueCh2(), 25.0f);

    // The same variable on both channels reaches channel 1 only.
    m->setNamePerem2(QStringLiteral("U1"));
    elements::pushValue(m, QStringLiteral("U1"), QStringLiteral("60"));
    EXPECT_FLOAT_EQ(m->ValueCh1(), 60.0f);
    EXPECT_FLOAT_EQ(m->ValueCh2(), 25.0f);

    // No value: the channel's columns stay without its colour.
    tick(200);
    tick(1000);
    elements::pushValue(m, QStringLiteral("U1"), QStringLiteral("???"));
    EXPECT_FALSE(m->ChannelValid(1));
    for (int i = 0; i < 5; ++i)
        tick(1000);
    auto columnHasGreen = [&](int x) {
        for (int y = 0; y < m->Chart().height(); ++y)
            if (at(m->Chart(), x, y) == green)
                return true;
        return false;
    };
    for (int x = W - 5; x < W; ++x)
        EXPECT_FALSE(columnHasGreen(x)) << x;
    EXPECT_TRUE(columnHasGreen(W - 7));
    elements::pushValue(m, QStringLiteral("U1"), QStringLiteral("60"));
    tick(1000);
    EXPECT_TRUE(columnHasGreen(W - 1));

    // Far outside the range: drawn at the edge; an empty range: level.
    m->SetValueCh1(1e30f);
    tick(1000);
    EXPECT_EQ(at(m->Chart(), W - 1, 0), green);
    m->SignalSettingsCh1()->setRange(5, 5);
    m->SetValueCh1(5);
    tick(1000);
    tick(1000);
    delete m;
}

TEST_F(Trends, MiniTrendFlowStopsAndResumes)
{
    TAbMiniTrend* m = bareMiniTrend(300, 300, 5);
    tick(200);
    m->SetFlow(false);
    EXPECT_FALSE(timer().isRegistered(m));
    const QImage still = m->Chart();
    tick(1000);
    EXPECT_EQ(m->Chart(), still);
    m->SetFlow(true);
    EXPECT_TRUE(timer().isRegistered(m));
    tick(200);
    EXPECT_NE(m->Chart(), still);
    delete m;
    EXPECT_EQ(timer().count(), 0); // a removed trend leaves no subscription
}

// A step may wait for the program's next wake (the scan bringing the
// chart's values, mostly) instead of waking the program itself: drawn then,
// in turn and with the values it was due with, the picture and its time
// texts are those of steps drawn on time.
TEST_F(Trends, MiniTrendStepsDrawnAtALaterWakeDrawTheSamePicture)
{
    struct Case {
        const char* name;
        int valuesEveryMs; // 0: no new value after the start
        int timerEveryMs;  // the timer's own wakes besides; 0: none
    } cases[] = {
        {"a value each second carries the steps", 1000, 0},
        {"a value every 7 s, the timer between", 7000, 1625},
        {"no new value, the timer alone", 0, 1625},
        {"a value each second and the timer", 1000, 1625},
    };
    constexpr qint64 kSpan = 160'000; // past the second time text
    enum Kind { Step, Wake, Value }; // at one moment a step due goes first

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage pictures[2];
        int interval = 0;
        for (int late = 0; late < 2; ++late) {
            mono.set(1'000'000);
            wall = kStart;
            TAbMiniTrend* m = bareMiniTrend(490, 200, 5);
            m->setNamePerem(QStringLiteral("U1"));
            interval = m->Interval();
            std::vector<std::pair<qint64, int>> events; // (ms from the start, kind * 1000 + number)
            events.push_back({200, Step * 1000}); // the first step of a slow chart wakes at once
            if (!late)
                for (qint64 t = 200 + interval; t <= kSpan; t += interval)
                    events.push_back({t, Step * 1000});
            if (late && c.timerEveryMs)
                for (qint64 t = 200 + c.timerEveryMs; t <= kSpan; t += c.timerEveryMs)
                    events.push_back({t, Wake * 1000});
            if (c.valuesEveryMs)
                for (int j = 0; 500 + qint64(j) * c.valuesEveryMs <= kSpan; ++j)
                    events.push_back({500 + qint64(j) * c.valuesEveryMs, Value * 1000 + j % 9});
            events.push_back({kSpan, Wake * 1000}); // the end: whatever is due is drawn
            std::sort(events.begin(), events.end());
            qint64 at = 0;
            for (const auto& [t, what] : events) {
                mono.advance(t - at);
                wall = wall.addMSecs(t - at);
                at = t;
                if (what / 1000 == Value)
                    elements::pushValue(m, QStringLiteral("U1"), QString::number(20 + 7 * (what % 1000)));
                else
                    timer().FlashTick();
            }
            pictures[late] = m->Chart();
            delete m;
        }
        EXPECT_EQ(interval, 612);
        EXPECT_TRUE(pictures[0] == pictures[1]);
    }
}

// ---- trend recorder: records -------------------------------------------------------------------

TEST_F(Trends, RecorderTrimsAtMaxRecords)
{
    struct Case {
        int before, after;
    } cases[] = {{2001, 1942}, {2000, 2001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        TAbTrend* t = trend();
        t->grab();
        int maxEvents = 0;
        QObject::connect(t, &TAbTrend::OnMaxRecords, [&] { ++maxEvents; });
        addRecords(t, c.before);
        ASSERT_EQ(t->RecordCount(), c.before);
        tick(t->Interval());
        EXPECT_EQ(t->RecordCount(), c.after);
        EXPECT_EQ(maxEvents, c.before == 2001 ? 1 : 0);
        EXPECT_EQ(t->RecordInfo()->TotalRecords(), c.after);
        EXPECT_EQ(t->RecordInfo()->LastRecord(), kvx::DateTimeToDays(wall));
        delete t;
    }
}

TEST_F(Trends, RecorderBufferStaysBounded)
{
    // A chart standing still, and a size from a file far beyond any memory.
    ReadReport report;
    TAbTrend* t = static_cast<TAbTrend*>(readBack(
        QStringLiteral("object vsTrend1: TAbTrend\n  MaxRecords = 2147483647\n  Flow = False\nend"), &report));
    ASSERT_TRUE(t);
    t->Clock = [this] { return wall; };
    EXPECT_TRUE(report.skipped.isEmpty()) << report.skipped.join(QLatin1Char(';')).toStdString();
    EXPECT_EQ(t->MaxRecords(), 2147483647);
    t->SetGridXPixel(1000000); // a division wider than the buffer
    addRecords(t, TAbTrend::kRecordCap + 50);
    EXPECT_LE(t->RecordCount(), TAbTrend::kRecordCap);
    EXPECT_GE(t->RecordCount(), TAbTrend::kRecordCap / 2);
    // The newest record is always kept.
    EXPECT_EQ(t->Record(t->RecordCount() - 1).time, kvx::DateTimeToDays(wall));
    delete t;
}

TEST_F(Trends, RecorderGapsSamplesAndSaturation)
{
    TAbTrend* t = trend();
    t->setNamePerem1(QStringLiteral("P"));
    t->setNamePerem3(QStringLiteral("Q"));
    addRecords(t, 3);

    // An interval below 100 ms, or the same one, changes nothing.
    t->SetInterval(50);
    t->SetInterval(2000);
    EXPECT_EQ(t->RecordCount(), 3);
    // A new interval while recording: five separators before the newest.
    t->SetInterval(500);
    ASSERT_EQ(t->RecordCount(), 8);
    for (int i = 2; i < 7; ++i) {
        EXPECT_EQ(t->Record(i).time, 0.0);
        EXPECT_EQ(t->Record(i).raw[0], t->Record(1).raw[0]);
    }
    EXPECT_NE(t->Record(7).time, 0.0);
    EXPECT_TRUE(timer().isRegistered(t));

    // Two pushes between ticks: one record with the last value.
    elements::pushValue(t, QStringLiteral("P"), QStringLiteral("10"));
    elements::pushValue(t, QStringLiteral("P"), QStringLiteral("20"));
    tick(500);
    ASSERT_EQ(t->RecordCount(), 9);
    EXPECT_EQ(t->Record(8).raw[0], 200);

    // Past 16 bits the raw value saturates rather than wrapping below zero.
    elements::pushValue(t, QStringLiteral("Q"), QStringLiteral("4000"));
    elements::pushValue(t, QStringLiteral("P"), QStringLiteral("-4000"));
    tick(500);
    EXPECT_EQ(t->Record(9).raw[2], 32767);
    EXPECT_EQ(t->Record(9).raw[0], -32768);

    // No value: the channel is marked absent in the records, others go on.
    elements::pushValue(t, QStringLiteral("Q"), QStringLiteral("??"));
    tick(500);
    EXPECT_FALSE(t->Record(10).valid & 0x04);
    EXPECT_TRUE(t->Record(10).valid & 0x01);
    elements::pushValue(t, QStringLiteral("Q"), QStringLiteral("30"));
    tick(500);
    EXPECT_TRUE(t->Record(11).valid & 0x04);
    EXPECT_EQ(t->Record(11).raw[2], 300);

    // Recording off: no ticks, no records.
    t->SetStartRecording(false);
    EXPECT_FALSE(timer().isRegistered(t));
    tick(500);
    EXPECT_EQ(t->RecordCount(), 12);
    t->SetStartRecording(true); // and on again: a gap first
    EXPECT_EQ(t->RecordCount(), 17);
    delete t;
    EXPECT_EQ(timer().count(), 0);
}

TEST_F(Trends, RecordInfoNeedsTwoRecords)
{
    TAbTrend* t = trend();
    int changes = 0;
    QObject::connect(t, &TAbTrend::OnRecNoChanged, [&] { ++changes; });
    addRecords(t, 1);
    EXPECT_EQ(t->RecordInfo()->TotalRecords(), 0);
    EXPECT_EQ(t->RecordInfo()->FirstRecord(), 0.0);
    addRecords(t, 1);
    EXPECT_EQ(t->RecordInfo()->TotalRecords(), 2);
    EXPECT_EQ(t->RecordInfo()->FirstRecord(), t->Record(0).time);
    EXPECT_EQ(changes, 2);
    delete t;
}

// ---- trend recorder: cursor ------------------------------------------------------------------------

TEST_F(Trends, CursorReadOut)
{
    TAbTrend* t = trend();
    t->setNamePerem1(QStringLiteral("P"));
    t->setNamePerem2(QStringLiteral("Q"));
    t->SetCursorLine(true);
    elements::pushValue(t, QStringLiteral("P"), QStringLiteral("25"));
    elements::pushValue(t, QStringLiteral("Q"), QStringLiteral("75"));
    addRecords(t, 3);
    elements::pushValue(t, QStringLiteral("Q"), QStringLiteral("???"));
    addRecords(t, 1);
    t->SetInterval(1000); // five separators before the newest
    t->grab();
    const TRect r = t->ChartRect();
    const TVAtCursor* v = t->ValueAtCursor();
    int moves = 0;
    QObject::connect(t, &TAbTrend::OnNewCursorPos, [&] { ++moves; });

    t->UpdateCursor(r.Left + 1, r.Top + 10);
    EXPECT_TRUE(t->CursorShown());
    EXPECT_TRUE(v->DataValid());
    EXPECT_EQ(v->RecordNo(), 1);
    EXPECT_EQ(v->Time(), t->Record(1).time);
    EXPECT_FLOAT_EQ(v->ValueCh1(), 25.0f);
    EXPECT_FLOAT_EQ(v->ValueCh2(), 75.0f);
    EXPECT_TRUE(v->ChannelValid(2));

    // Over a separator: no data, time 0.0.
    t->UpdateCursor(r.Left + 4, r.Top + 10);
    EXPECT_FALSE(v->DataValid());
    EXPECT_EQ(v->Time(), 0.0);
    // A record whose channel had no value offers no reading of it.
    t->UpdateCursor(r.Left + 8, r.Top + 10);
    EXPECT_TRUE(v->DataValid());
    EXPECT_EQ(v->RecordNo(), 8);
    EXPECT_FALSE(v->ChannelValid(2));
    EXPECT_FLOAT_EQ(v->ValueCh2(), 0.0f);
    EXPECT_FLOAT_EQ(v->ValueCh1(), 25.0f);
    // Past the newest record, and outside the chart.
    t->UpdateCursor(r.Left + 100, r.Top + 10);
    EXPECT_FALSE(t->CursorShown());
    EXPECT_FALSE(v->DataValid());
    EXPECT_EQ(moves, 4);
    t->UpdateCursor(r.Left - 5, r.Top + 10);
    EXPECT_EQ(moves, 4);

    // Without opCursorOnRec the cursor works only on a chart standing still.
    t->SetOptions(t->Options() & ~TAbTrend::opCursorOnRec);
    t->UpdateCursor(r.Left + 1, r.Top + 10);
    EXPECT_EQ(moves, 4);
    EXPECT_EQ(v->RecordNo(), 8);
    t->SetFlow(false);
    t->UpdateCursor(r.Left + 1, r.Top + 10);
    EXPECT_EQ(moves, 5);
    EXPECT_EQ(v->RecordNo(), 1);
    delete t;
}

TEST_F(Trends, CursorLinePenModes)
{
    using T = TAbTrend;
    const quint32 D = 0x336699, P = 0x00F0A0; // chart background and pen, as RGB
    struct Case {
        T::TPenMode mode;
        quint32 expected;
    } cases[] = {
        {T::pmBlack, 0}, {T::pmWhite, 0xFFFFFF}, {T::pmNop, D}, {T::pmNot, ~D},
        {T::pmCopy, P}, {T::pmNotCopy, ~P}, {T::pmMergePenNot, P | ~D}, {T::pmMaskPenNot, P & ~D},
        {T::pmMergeNotPen, ~P | D}, {T::pmMaskNotPen, ~P & D}, {T::pmMerge, P | D}, {T::pmNotMerge, ~(P | D)},
        {T::pmMask, P & D}, {T::pmNotMask, ~(P & D)}, {T::pmXor, P ^ D}, {T::pmNotXor, ~(P ^ D)},
    };
    auto toTColor = [](quint32 rgb) { return TColor(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16)); };
    TAbTrend* t = trend();
    t->SetOptions(TAbTrend::opCursorOnRec);
    t->LimitUpper()->setEnabled(false);
    t->LimitLower()->setEnabled(false);
    t->BevelInner()->setColor(toTColor(D));
    t->SetColorCursorLine(toTColor(P));
    t->SetCursorLine(true);
    addRecords(t, 5);
    t->grab();
    const TRect r = t->ChartRect();
    for (const Case& c : cases) {
        SCOPED_TRACE(QMetaEnum::fromType<T::TPenMode>().valueToKey(c.mode));
        t->SetCursorLinePenMode(c.mode);
        t->UpdateCursor(r.Left + 2, r.Top + 10);
        const QImage img = t->grab().toImage();
        EXPECT_EQ(at(img, r.Left + 2, r.Top + 5), c.expected & 0xFFFFFF);
        EXPECT_EQ(at(img, r.Left + 3, r.Top + 5), D); // the chart itself never holds the line
    }
    delete t;
}

// ---- trend chart drawing ---------------------------------------------------------------------------------

TEST_F(Trends, ChartLayoutProbes)
{
    TAbTrend* t = trend(500, 300);
    t->SetOptions(TAbTrend::opLeftScale | TAbTrend::opSeparator);
    t->grab();
    // A value height of exactly 200 pixels.
    t->resize(500, 300 + 200 - t->ValueHeight());
    t->grab();
    ASSERT_EQ(t->ValueHeight(), 200);
    const TRect r = t->ChartRect();
    const int z = t->ZeroRow();
    EXPECT_EQ(z, 200);
    const QRgb back = rgb(t->BevelInner()->Color());
    const QRgb limit = rgb(t->LimitLower()->Color());

    t->setNamePerem1(QStringLiteral("P"));
    t->setNamePerem3(QStringLiteral("F"));
    t->SetFillChannelNo(3);
    elements::pushValue(t, QStringLiteral("P"), QStringLiteral("50"));
    elements::pushValue(t, QStringLiteral("F"), QStringLiteral("-20"));
    addRecords(t, 4);
    t->SetInterval(1000); // a separator band
    addRecords(t, 4);
    const QImage img = t->grab().toImage();
    auto px = [&](int x, int y) { return at(img, r.Left + x, r.Top + y); };

    // Channel 1 at 50 %: the row half the value height above the zero line.
    EXPECT_EQ(px(1, z - 100), rgb(t->GetChannel1()->Color()));
    EXPECT_NE(px(1, z - 99), rgb(t->GetChannel1()->Color()));
    // The lower limit of 10 %: a band from 20 pixels above the zero line down to it.
    EXPECT_EQ(px(20, z - 20), limit);
    EXPECT_EQ(px(20, z - 1), limit);
    EXPECT_EQ(px(20, z - 21), back);
    // The upper limit of 90 %: a band from the top down to 180 pixels above zero.
    EXPECT_EQ(px(20, z - 181), limit);
    EXPECT_EQ(px(20, z - 180), back);
    // A negative fill value never draws below the zero line.
    for (int y = z; y < t->Chart().height(); ++y)
        EXPECT_NE(px(1, y), rgb(t->GetChannel3()->Color())) << y;
    // The separator band: five columns in ColorSeparator over the full height.
    const QRgb sep = rgb(t->ColorSeparator());
    for (int x = 3; x < 8; ++x) {
        EXPECT_EQ(px(x, 40), sep) << x;
        EXPECT_EQ(px(x, t->Chart().height() - 1), sep) << x;
    }
    EXPECT_NE(px(2, 40), sep);
    EXPECT_NE(px(8, 40), sep);

    // With the date the label rows take one more text row off the value height.
    const int f = t->ValueHeight();
    t->SetOptions(t->Options() | TAbTrend::opDate);
    EXPECT_LT(t->ValueHeight(), f);
    EXPECT_EQ(t->ZeroRow(), t->ValueHeight());
    delete t;
}

TEST_F(Trends, ChartMovesOnByWholeDivisions)
{
    TAbTrend* t = trend(300, 200);
    t->grab();
    const int width = t->ChartRect().width();
    addRecords(t, width + 2);
    EXPECT_EQ(t->FirstShownRecord(), t->GridXPixel());
    EXPECT_EQ(t->RecordInfo()->FirstDisplayedRec(), t->GridXPixel());
    EXPECT_EQ(t->RecordInfo()->LastDisplayedRec(), t->RecordCount() - 1);
    // A time label at every division under the zero line (light text, smoothed).
    const QImage img = t->grab().toImage();
    const TRect r = t->ChartRect();
    bool label = false;
    for (int y = t->ZeroRow() + 1; y < t->Chart().height(); ++y)
        for (int x = t->GridXPixel() - 8; x < t->GridXPixel() + 8; ++x)
            label |= qRed(img.pixel(r.Left + x, r.Top + y)) > 0xC0;
    EXPECT_TRUE(label);
    delete t;
}

// ---- component texts ------------------------------------------------------------------------------------

TEST_F(Trends, TextsReadAndWriteBackUnchanged)
{
    auto* m = new TAbMiniTrend(&scheme);
    m->setObjectName(QStringLiteral("mtrend1"));
    m->setNamePerem(QStringLiteral("U_10кВ"));
    m->SetDigitCh1(300);
    m->SetTimeScale(15);
    m->SignalSettingsCh2()->setValueTo(250);
    m->SetFlow(false);
    elements::finishLoading(m);
    const QString mt = elements::componentText(m);
    EXPECT_TRUE(mt.contains(QStringLiteral("DigitCh1 = 300"))) << mt.toStdString();

    auto* t = new TAbTrend(&scheme);
    t->setObjectName(QStringLiteral("vsTrend1"));
    t->SetInterval(1000);
    t->GetChannel5()->setColor(0x123456);
    t->LimitUpper()->setFilled(false);
    t->SetCursorLinePenMode(TAbTrend::pmXor);
    elements::finishLoading(t);
    const QString tt = elements::componentText(t);
    EXPECT_TRUE(tt.contains(QStringLiteral("Interval = 1000"))) << tt.toStdString();

    for (const QString& text : {mt, tt}) {
        ReadReport report;
        QObject* back = readBack(text, &report);
        ASSERT_TRUE(back);
        EXPECT_TRUE(report.skipped.isEmpty()) << report.skipped.join(QLatin1Char(';')).toStdString();
        EXPECT_EQ(elements::componentText(back), text);
    }
}

TEST_F(Trends, HandCheckedRecorderText)
{
    QString text = QStringLiteral(
        "object vsTrend77: TAbTrend\n"
        "  Left = 24\n  Top = 16\n  Width = 640\n  Height = 320\n");
    for (int n = 1; n <= 8; ++n)
        text += QStringLiteral("  Channel%1.ValueTo = %2.000000000000000000\n  Channel%1.Color = %3\n")
                    .arg(n)
                    .arg(n * 10)
                    .arg(n * 1000);
    text += QStringLiteral(
        "  Channel8.Visible = False\n"
        "  NamePerem = 'Ua'\n  NamePerem8 = 'Ib'\n"
        "  Interval = 500\n  StartRecording = True\n  Flow = True\n  GridXPixel = 45\n  GridYSteps = 5\n"
        "  AbsScaleCh = 2\n  LeftScaleCh = 3\n  FillChannelNo = 4\n"
        "  Options = [opGrid, opSeparator, opDate, opCh7isUL]\n  CursorLine = True\n"
        "  CursorLinePenMode = pmXor\n  LimitUpper.Value = 80.000000000000000000\n  LimitLower.Enabled = False\n"
        "  TimeFormat = 'hh:nn:ss'\n  Caption = 'Нагрузка'\n"
        "end");
    ReadReport report;
    auto* t = qobject_cast<TAbTrend*>(readBack(text, &report));
    ASSERT_TRUE(t);
    EXPECT_TRUE(report.skipped.isEmpty()) << report.skipped.join(QLatin1Char(';')).toStdString();
    for (int n = 1; n <= 8; ++n) {
        EXPECT_FLOAT_EQ(t->GetChannel(n)->ValueTo(), n * 10.0f);
        EXPECT_EQ(t->GetChannel(n)->Color(), n * 1000);
    }
    EXPECT_FALSE(t->GetChannel8()->Visible());
    EXPECT_EQ(t->NamePerem(1), QStringLiteral("Ua"));
    EXPECT_EQ(t->NamePerem(8), QStringLiteral("Ib"));
    EXPECT_EQ(t->Interval(), 500);
    EXPECT_EQ(t->GridXPixel(), 45);
    EXPECT_EQ(t->GridYSteps(), 5);
    EXPECT_EQ(t->AbsScaleCh(), 2);
    EXPECT_EQ(t->LeftScaleCh(), 3);
    EXPECT_EQ(t->FillChannelNo(), 4);
    EXPECT_EQ(t->Options(), TAbTrend::opGrid | TAbTrend::opSeparator | TAbTrend::opDate | TAbTrend::opCh7isUL);
    EXPECT_TRUE(t->CursorLine());
    EXPECT_EQ(t->CursorLinePenMode(), TAbTrend::pmXor);
    EXPECT_FLOAT_EQ(t->LimitUpper()->Value(), 80.0f);
    EXPECT_FALSE(t->LimitLower()->Enabled());
    EXPECT_EQ(t->Caption(), QStringLiteral("Нагрузка"));
    EXPECT_EQ(t->geometry(), QRect(24, 16, 640, 320));
    EXPECT_TRUE(timer().isRegistered(t)); // reading starts the recording
    // The binding finds channel 8 by its name.
    elements::pushValue(t, QStringLiteral("Ib"), QStringLiteral("40"));
    EXPECT_FLOAT_EQ(t->GetChannel8()->Value(), 40.0f);
    EXPECT_EQ(elements::bindingCount(t, QStringLiteral("Ib")), 1);
}

TEST_F(Trends, BadValuesInTextsAreReportedAndIgnored)
{
    struct Case {
        const char* cls;
        const char* line;
        const char* property;
        QVariant kept;
    } cases[] = {
        {"TAbTrend", "Interval = 50", "Interval", 2000},
        {"TAbTrend", "GridYSteps = 11", "GridYSteps", 10},
        {"TAbTrend", "AbsScaleCh = 9", "AbsScaleCh", 1},
        {"TAbTrend", "LeftScaleCh = -1", "LeftScaleCh", 0},
        {"TAbTrend", "FillChannelNo = 12", "FillChannelNo", 0},
        {"TAbTrend", "GridXPixel = 10", "GridXPixel", 60},
        {"TAbTrend", "MaxRecords = 99", "MaxRecords", 2000},
        {"TAbTrend", "CursorLinePenMode = pmSmudge", "CursorLinePenMode", int(TAbTrend::pmNotMask)},
        {"TAbMiniTrend", "TimeScale = 0", "TimeScale", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ReadReport report;
        QObject* o = readBack(QStringLiteral("object x1: %1\n  %2\nend").arg(QLatin1String(c.cls), QLatin1String(c.line)),
                              &report);
        ASSERT_TRUE(o);
        ASSERT_EQ(report.skipped.size(), 1);
        EXPECT_TRUE(report.skipped.first().startsWith(QLatin1String(c.property)));
        EXPECT_EQ(o->property(c.property).toInt(), c.kept.toInt());
        delete o;
    }
}

// Placed with the element tools: the recorder's channels are emptied and it
// goes through its text, which starts the recording; both start their ticks.
TEST_F(Trends, PlacedWithTheElementTools)
{
    elements::ComponentFactory factory(&scheme, nullptr);
    auto* m = qobject_cast<TAbMiniTrend*>(factory.CreateSchemeComponent(181, 10, 20));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->objectName().startsWith(QLatin1String("mtrend")));
    EXPECT_EQ(m->size(), QSize(400, 300));
    m->grab();
    EXPECT_TRUE(timer().isRegistered(m));

    auto* t = qobject_cast<TAbTrend*>(factory.CreateSchemeComponent(182, 10, 340));
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->objectName().startsWith(QLatin1String("vsTrend")));
    EXPECT_EQ(t->size(), QSize(500, 300));
    for (int n = 1; n <= 8; ++n) {
        EXPECT_TRUE(t->GetChannel(n)->Name1().isEmpty());
        EXPECT_TRUE(t->GetChannel(n)->Name2().isEmpty());
    }
    EXPECT_TRUE(timer().isRegistered(t));
    tick(2000);
    tick(2000);
    EXPECT_EQ(t->RecordCount(), 2);
}

namespace {
// Paint events a widget receives, with their rectangles.
struct PaintCount : QObject {
    QList<QRect> rects;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            rects << static_cast<QPaintEvent*>(e)->rect();
        return false;
    }
};
} // namespace

// A tick on screen moves what is shown and paints only the new strip of the
// chart: neither the trend's frame, scales and legend nor the scheme behind
// are painted again, and what the screen shows is the chart.
TEST_F(Trends, MiniTrendTickPaintsOnlyTheNewStrip)
{
    scheme.resize(700, 400);
    auto* m = new TAbMiniTrend(&scheme);
    m->Clock = [this] { return wall; };
    m->setGeometry(20, 20, 560, 170);
    elements::finishLoading(m);
    scheme.show();
    QCoreApplication::processEvents();
    QWidget* surface = nullptr;
    for (QWidget* c : m->findChildren<QWidget*>())
        surface = c;
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(surface->isVisible());
    PaintCount onTrend, onScheme, onSurface;
    m->installEventFilter(&onTrend);
    scheme.installEventFilter(&onScheme);
    surface->installEventFilter(&onSurface);
    m->SetValueCh1(40);
    int textTicks = 0;
    for (int i = 0; i < 12; ++i) {
        const int before = int(onSurface.rects.size());
        tick(i == 0 ? 200 : m->Interval());
        QCoreApplication::processEvents();
        for (int k = before; k < onSurface.rects.size(); ++k)
            if (onSurface.rects[k].width() > m->Step() + 1)
                ++textTicks; // the time text reaches back over the picture
    }
    EXPECT_TRUE(onTrend.rects.isEmpty()) << onTrend.rects.size() << " paints of the whole trend";
    EXPECT_TRUE(onScheme.rects.isEmpty()) << onScheme.rects.size() << " paints of the scheme behind";
    EXPECT_GE(onSurface.rects.size(), 10);
    EXPECT_LE(textTicks, 2);
    const QImage shown = m->grab(QRect(surface->geometry())).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, m->Chart().convertToFormat(QImage::Format_RGB32));
}
