// The display instruments: value box arithmetic, minimum sizes, offscreen
// renders probed where each widget's reported geometry puts its parts, the
// missing and bad value looks, and streaming traps.
#include <BarIndicators.h>
#include <ElementBinding.h>
#include <ElementClasses.h>
#include <ElementRegistry.h>
#include <FlashTimer.h>
#include <Meters.h>
#include <Tank.h>
#include <Thermometer.h>
#include <ValueBox.h>
#include <ValueIndicator.h>
#include <ValueRules.h>

#include <MonotonicClock.h>
#include <SchemeControls.h>

#include <QDir>

#include <ComponentStream.h>
#include <ComponentText.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace instruments;

namespace {


// A scheme window of a known colour holding the widget under test.
struct Scheme : ::testing::Test {
    // Parent of every control the fixture places, so the window owns them and deletes those a test
    // has not deleted itself.
    QWidget window;
    void SetUp() override
    {
        // Registers the element classes before any test asks ElementRegistry::instance().create
        // for a control by class name.
        elements::registerElementClasses();
        window.resize(600, 500);
        QPalette pal = window.palette();
        // A known window colour, filled in through autoFillBackground, lets a probe tell the
        // background from a control's own pixels.
        pal.setColor(QPalette::Window, QColor(200, 100, 50));
        window.setPalette(pal);
        window.setAutoFillBackground(true);
    }
    // Places a control as the factory does and finishes it.
    template <typename T>
    T* place(int x = 10, int y = 10)
    {
        // The control is a child of the window, so mapTo(&window, ...) in at() and the fixture's
        // teardown both cover it.
        auto* c = new T(&window);
        c->move(x, y);
        // With AutoSize off the control keeps the size it is given unless that is below its
        // minimum; ValueIndicatorMinimumSizes checks both cases.
        c->SetAutoSize(false);
        elements::finishLoading(c);
        c->show();
        return c;
    }
    // A paint measures the control; it takes its minimum size after the
    // paint, so the picture is taken once that has happened.
    QImage grab(QWidget* w)
    {
        // The first grab paints and measures the control; the event passes let the resulting
        // resize settle, so the second grab shows the final size.
        QCoreApplication::processEvents();
        w->grab();
        QCoreApplication::processEvents();
        // Converting to RGB32 makes every pixel() comparable with the qRgb values used in the
        // checks.
        return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The window as shown, for probes in a control's own coordinates.
    QImage shot;
    // Renders the whole window into shot; probes through at() see only what was there at the last
    // takeShot, so each change needs a new shot.
    void takeShot()
    {
        window.show();
        shot = grab(&window);
    }
    // Maps a point in the control's coordinates to the window's before reading shot, so probes
    // work for a control placed anywhere.
    QRgb at(const QWidget* c, int x, int y) const { return shot.pixel(c->mapTo(&window, QPoint(x, y))); }
    QRgb at(const QWidget* c, QPoint p) const { return at(c, p.x(), p.y()); }
};

// TColor keeps red in the low byte, then green, then blue; for example 0x0000FF gives qRgb(255, 0,
// 0) and 0x00FFFF gives qRgb(255, 255, 0). Bits above the third byte are dropped.
QRgb rgbOf(TColor c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Counts pixels of exactly colour c in r, bottom and right edges included; points outside the
// image are skipped through valid(), so a rectangle partly off the image counts only the part
// inside it.
int countColour(const QImage& img, const QRect& r, QRgb c)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += img.valid(x, y) && img.pixel(x, y) == c;
    return n;
}

} // namespace

TEST(ValueBoxLayout, CentredAtTheTopWithTheUnitBeside)
{
    // r is the room, sw and sh the text size, uw the unit width, then the frame and margin widths,
    // and expected the box ValueBoxRect must return.
    struct Case {
        TRect r;
        int sw, sh, uw, frame, margin;
        TRect expected;
    };
    // The f in the formula works out as the margin: for the first case 0 + (67 - 30 - 10 - 5) div
    // 2 - 5 = 11 - 5 = 6. Each box top equals the room top, and its height is sh plus two frames,
    // 16 + 2 * 2 = 20.
    const Case cases[] = {
        // x = left + (width - sw - uw - f) div 2 - f
        {{0, 0, 67, 48}, 30, 16, 10, 2, 5, {6, 0, 6 + 30 + 4 + 10, 20}},
        {{10, 20, 110, 80}, 40, 12, 0, 3, 4, {34, 20, 34 + 40 + 6 + 8, 38}},
        // Content wider than the room: the box starts left of it, never NaN or a wrap.
        {{0, 0, 10, 10}, 40, 12, 8, 2, 4, {-25, 0, -25 + 40 + 4 + 8, 16}},
    };
    // The room's corner and sw printed on failure tell the cases apart.
    for (const Case& c : cases)
        EXPECT_EQ(ValueBoxRect(c.r, c.sw, c.sh, c.uw, c.frame, c.margin), c.expected)
            << c.r.Left << "," << c.r.Top << " " << c.sw;
}

TEST(ValueBoxLayout, TooWideTextShowsTheOverflowMarkNotItsTail)
{
    // A white canvas larger than r, so any ink drawn outside the rectangle shows as a non-white
    // pixel.
    QImage img(60, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    QFont f;
    f.setPixelSize(14);
    const TRect r(5, 2, 45, 18);
    // Two copies of the same blank canvas, so the comparison differs only in what each
    // DrawValueText call drew.
    QImage wide = img.copy(), fits = img.copy();
    {
        QPainter p(&wide);
        DrawValueText(p, r, 0, f, 0x00FF00, QStringLiteral("12345678.6"));
    }
    {
        QPainter p(&fits);
        DrawValueText(p, r, 0, f, 0x00FF00, ValueOverflowMark());
    }
    // Equal pictures mean the number that does not fit in r was replaced by ValueOverflowMark as a
    // whole, rather than clipped to show part of its digits.
    EXPECT_EQ(wide, fits);
    // Nothing drawn outside the rectangle.
    EXPECT_EQ(wide.pixel(2, 10), qRgb(255, 255, 255));
    EXPECT_EQ(wide.pixel(50, 10), qRgb(255, 255, 255));
}

TEST_F(Scheme, ValueIndicatorMinimumSizes)
{
    auto* v = place<TAbValueInd>();
    // An empty option set leaves only the value box, so the minimum can be computed from the value
    // box alone.
    v->SetOptions({});
    const QSize bare = v->MinimumSize();
    // Only the value box: frame twice, sizing text, its height as margins.
    CaptionMetrics m;
    // Measures the captions with the same fonts and signal settings the control uses, so the
    // expected size below is derived the same way.
    m.measure(v->Font()->toQFont(QFont()), v->FontValue()->toQFont(QFont()), *v->SignalSettings(), false);
    const int tv = 2 * v->BevelValue()->TotalWidth();
    // For example a sizing text 50 by 16 and a bevel of total width 3 would give 50 + 6 + 16 = 72
    // by 16 + 6 = 22.
    EXPECT_EQ(bare, QSize(m.sizeWidth + tv + m.sizeHeight, m.sizeHeight + tv));
    // With the unit on the box widens by the unit; off, the unit counts nothing.
    v->SetOptions(TAbValueInd::opUnit);
    // Turning opUnit on must make the minimum wider than the bare box.
    EXPECT_GT(v->MinimumSize().width(), bare.width());
    // AutoSize off: a smaller control grows, a larger one keeps its size.
    v->SetOptions(TAbValueInd::opBevelOuter | TAbValueInd::opName1 | TAbValueInd::opName2 | TAbValueInd::opUnit);
    // Too small for its parts: the grab's paint grows the control to exactly MinimumSize.
    v->resize(10, 10);
    grab(v);
    EXPECT_EQ(v->size(), v->MinimumSize());
    // Larger than the minimum, so with AutoSize off the paint leaves the size alone.
    v->resize(300, 200);
    grab(v);
    EXPECT_EQ(v->size(), QSize(300, 200));
    // AutoSize on: exactly the minimum, whatever it was before.
    v->SetAutoSize(true);
    grab(v);
    EXPECT_EQ(v->size(), v->MinimumSize());
}

TEST_F(Scheme, ValueIndicatorShowsTheValueAndItsStates)
{
    auto* v = place<TAbValueInd>();
    v->resize(120, 70);
    v->SetValue(42.5f);
    QImage img = grab(v);
    // ValueRect is read after the grab, when the paint has laid out the value box.
    const QRect vr = v->ValueRect.toQRect();
    ASSERT_FALSE(vr.isEmpty());
    // Black face, green digits.
    EXPECT_GT(countColour(img, vr, qRgb(0, 0, 0)), vr.width() * vr.height() / 3);
    EXPECT_GT(countColour(img, vr, qRgb(0, 255, 0)), 5);
    // Outside the frames the window shows through.
    EXPECT_EQ(img.pixel(1, 1), v->palette().color(QPalette::Window).rgb());

    // A number wider than the box never loses its leading digits.
    v->SignalSettings()->setValueFormat(QStringLiteral("0.0"));
    v->SetValue(12345678.0f);
    img = grab(v);
    const QRect narrow = v->ValueRect.toQRect(); // the box follows the new format
    // The expected picture is a black face of the new box size with only the overflow mark drawn
    // in it.
    QImage expected(narrow.size(), QImage::Format_RGB32);
    {
        expected.fill(Qt::black);
        QPainter p(&expected);
        DrawValueText(p, TRect(0, 0, narrow.width(), narrow.height()), 0, v->FontValue()->toQFont(QFont()),
                      0x00FF00, ValueOverflowMark());
    }
    // Comparing the whole box proves that no leading digits of 12345678 are drawn beside the mark.
    EXPECT_EQ(img.copy(narrow), expected);
    // A wider format goes back before the state checks, which probe vr, the rectangle read before
    // the format changed.
    v->SignalSettings()->setValueFormat(QStringLiteral("##0.0"));

    // No value, then bad quality: the last value under the mark; no
    // minimum or maximum recorded meanwhile.
    v->SetValue(42.5f);
    const float maxBefore = v->MinMax()->Max(), minBefore = v->MinMax()->Min();
    const QImage before = grab(v);
    for (const char* state : {"???", "??"}) {
        elements::pushValue(v, QStringLiteral("V"), QString::fromLatin1(state));
        EXPECT_EQ(v->valueState(), QString::fromLatin1(state));
        img = grab(v);
        // The box must look different from the plain value and carry mid-grey pixels, while
        // Value() still holds 42.5.
        EXPECT_NE(img.copy(vr), before.copy(vr)) << state;
        EXPECT_GT(countColour(img, vr, qRgb(128, 128, 128)), 5) << state;
        EXPECT_EQ(v->Value(), 42.5f);
        EXPECT_EQ(v->MinMax()->Max(), maxBefore);
        EXPECT_EQ(v->MinMax()->Min(), minBefore);
    }
    // A number that can be read clears the state, and the box must match the earlier picture
    // exactly.
    elements::pushValue(v, QStringLiteral("V"), QStringLiteral("42.5"));
    EXPECT_TRUE(v->valueState().isEmpty());
    EXPECT_EQ(grab(v).copy(vr), before.copy(vr));
}

TEST_F(Scheme, NewlyPlacedIndicatorTakesSettingsAtOnce)
{
    auto* v = place<TAbValueInd>();
    v->resize(120, 70);
    v->SetValue(10.0f);
    // The first grab lays out ValueRect, so vr has a size before the face colour changes.
    grab(v);
    const QRect vr = v->ValueRect.toQRect();
    // Through rgbOf this TColor is qRgb(255, 0, 0), the red counted below.
    v->BevelValue()->setColor(0x0000FF); // red face
    const QImage img = grab(v);
    EXPECT_GT(countColour(img, v->ValueRect.toQRect(), qRgb(255, 0, 0)), vr.width() * vr.height() / 3);

    // A bare bar placed from the tool palette shows its bar at once and
    // takes a new colour.
    elements::SchemeControls sc(&window, nullptr);
    // The cast fails, and ASSERT_TRUE stops the test, if placeTool returned anything other than a
    // TAbBar.
    auto* bar = qobject_cast<TAbBar*>(sc.placeTool(10, 100, 171));
    ASSERT_TRUE(bar);
    bar->SetValue(60);
    bar->show();
    takeShot();
    // BarRect is in the bar's own coordinates; the bar is a direct child of the window, so adding
    // pos() gives shot coordinates.
    const QRect r = bar->BarSettings()->BarRect.toQRect().translated(bar->pos());
    EXPECT_GT(countColour(shot, r, qRgb(0, 255, 0)), r.width() * r.height() / 3);
    // TColor 0xFF0000 has its blue byte set, so rgbOf makes it qRgb(0, 0, 255), the colour counted
    // next.
    bar->BarSettings()->setColor(0xFF0000);
    takeShot();
    EXPECT_GT(countColour(shot, r, qRgb(0, 0, 255)), r.width() * r.height() / 3);
}

// Every display instrument as the factory places it, grabbed into
// "instrument_displays.png" in the test's folder for a look by eye.
TEST_F(Scheme, AllDisplaysAsPlaced)
{
    // A larger window gives room for all eleven controls at the positions listed below.
    window.resize(900, 620);
    const char* classes[] = {"TAbValueInd", "TAbBar", "TAbVBar", "TAbHBar", "TAbThermometer", "TAbTank",
                             "TAbVMeter", "TAbHMeter", "TAb120Meter", "TAb180Meter", "TAb270Meter"};
    // One position per entry of classes, taken in the same order through i.
    const QPoint at[] = {{10, 10}, {10, 70}, {10, 110}, {90, 10}, {220, 10}, {310, 10},
                         {480, 10}, {590, 10}, {10, 300}, {280, 300}, {550, 300}};
    int i = 0;
    for (const char* cls : classes) {
        auto* c = qobject_cast<TAbAnalogGControl*>(
            ElementRegistry::instance().create(QString::fromLatin1(cls), &window));
        ASSERT_TRUE(c) << cls;
        c->move(at[i++]);
        // AutoSize is set through the Qt property system, which works for every class without a
        // cast.
        c->setProperty("AutoSize", false);
        // A non-Latin first name, with the second name left empty, puts the same caption text on
        // every control.
        c->SignalSettings()->SetName1(QStringLiteral("Имя1"));
        c->SignalSettings()->SetName2(QString());
        elements::finishLoading(c);
        // i is already incremented here, so the first control gets 62.5, the second 120, and so on
        // in turn.
        c->SetValue(i % 2 ? 62.5f : 120.0f);
        c->show();
    }
    window.show();
    const QImage img = grab(&window);
    // A relative file name, so the picture is written to the process's current directory.
    EXPECT_TRUE(img.save(QStringLiteral("instrument_displays.png")));
    // The same with the link lost.
    for (QObject* o : window.children())
        elements::pushValue(o, QStringLiteral("V"), QStringLiteral("???"));
    EXPECT_TRUE(grab(&window).save(QStringLiteral("instrument_displays_lost.png")));
}

TEST_F(Scheme, BarsThermometerAndTankShowTheirLevel)
{
    auto* bare = place<TAbBar>(10, 10);
    // The bare bar is probed right at its fill edge, so the text at the bar end is turned off
    // first.
    bare->BarSettings()->setOptions({}); // no text over the bar end
    bare->SetValue(50);
    auto* vbar = place<TAbVBar>(10, 60);
    vbar->SetValue(75);
    auto* th = place<TAbThermometer>(100, 60);
    th->SetValue(10); // the middle of -40..60
    auto* tank = place<TAbTank>(200, 10);
    // Elliptical tank, so the corners of its rectangle must show the window through.
    tank->TankSettings()->setStyle(TTankSettings::tsEllipse);
    tank->SetValue(50);
    takeShot();

    const QRgb lime = qRgb(0, 255, 0), black = qRgb(0, 0, 0);
    {
        const TRect r = bare->BarSettings()->BarRect;
        // end is the first column past half the bar's width; for example Left 2 and width 100 give
        // end 52, so column 51 must be lime and 53 black.
        const int end = r.Left + RoundInt(r.width() * 0.5), y = (r.Top + r.Bottom) / 2;
        EXPECT_EQ(at(bare, end - 1, y), lime);
        EXPECT_EQ(at(bare, end + 1, y), black);
    }
    {
        const TRect r = vbar->BarSettings()->BarRect;
        // The fill grows upward from Bottom; one pixel inside the edge must be lime, and two
        // pixels above it leaves slack for rounding.
        const int top = r.Bottom - RoundInt(r.height() * 0.75), x = (r.Left + r.Right) / 2;
        EXPECT_EQ(at(vbar, x, top + 1), lime);
        EXPECT_EQ(at(vbar, x, top - 2), black);
    }
    {
        const TRect r = th->BarSettings()->BarRect;
        // The thermometer's column is blue and filled from the bottom; 10 in -40..60 is half,
        // hence the factor 0.5.
        const int top = r.Bottom - RoundInt(r.height() * 0.5), x = (r.Left + r.Right) / 2;
        const QRgb blue = qRgb(0, 0, 255);
        EXPECT_EQ(at(th, x, top + 1), blue);
        EXPECT_NE(at(th, x, top - 2), blue);
    }
    {
        const int pw = tank->TankSettings()->PenWidth(), H = tank->height(), W = tank->width();
        // The pen width is taken off at the top and bottom, and 500 of 1000 is half the inner
        // height; for example H 100 and pen width 2 give 100 - 2 - 48 = 50.
        const int level = H - pw - RoundInt(500 * (H - 2 * pw) / 1000.0);
        EXPECT_EQ(tank->LevelTop, level);
        // Three pixels below the level must be lime, and three above it the tank's background
        // colour converted through ColorToRGB and rgbOf.
        EXPECT_EQ(at(tank, W / 4, level + 3), lime);
        EXPECT_EQ(at(tank, W / 4, level - 3), rgbOf(ColorToRGB(tank->TankSettings()->BkColor())));
        // Outside the ellipse the window shows through.
        const QRgb window = shot.pixel(5, 5);
        EXPECT_EQ(at(tank, 2, 2), window);
        EXPECT_EQ(at(tank, W - 3, H - 3), window);
    }
}

TEST_F(Scheme, MetersPointAtTheirValue)
{
    auto* vm = place<TAbVMeter>(10, 10);
    vm->SetValue(50);
    takeShot();
    {
        // 50 lies at half the scale, so y is measured up from ScaleRect.Bottom by half its height.
        const TRect s = vm->ScaleRect;
        const int y = s.Bottom - RoundInt(0.5 * s.height());
        const int x = vm->Pointer.boundingRect().center().x();
        EXPECT_EQ(at(vm, x, y), rgbOf(vm->ScaleSettings()->PointerColor()));
        // One tick length above and below the point, the pixels must not be the pointer colour,
        // which bounds the pointer's height.
        const int P = vm->ScaleSettings()->TickLength;
        EXPECT_NE(at(vm, x, y - P), rgbOf(vm->ScaleSettings()->PointerColor()));
        EXPECT_NE(at(vm, x, y + P), rgbOf(vm->ScaleSettings()->PointerColor()));
    }
    // The linear meter is deleted so it cannot cover the round meters placed at the same spot.
    delete vm;

    // Each round meter's needle at 0.6 of its radius along its angle.
    for (const char* cls : {"TAb120Meter", "TAb180Meter", "TAb270Meter"}) {
        auto* m = qobject_cast<TAbRMeter*>(ElementRegistry::instance().create(QString::fromLatin1(cls), &window));
        m->move(10, 10);
        m->SetAutoSize(false);
        // Limits far outside the values tested, so no limit state changes the needle's colour.
        m->SetLimitUpper(1000);
        m->SetLimitLower(-1000);
        elements::finishLoading(m);
        m->show();
        for (int pct : {0, 50, 100}) {
            m->SetValue(float(pct));
            takeShot();
            // Degrees along the arc are turned into radians; x uses sin and y uses -cos, so angle
            // 0 points straight up and angles grow clockwise on screen.
            const double a = (m->arc().startAngle + m->arc().span * pct / 100.0) * M_PI / 180.0;
            // 0.6 of NeedleRadius lands on the needle's shaft, clear of the hub and the tip.
            const double d = 0.6 * m->NeedleRadius;
            const QPoint p = m->NeedleCentre + QPoint(RoundInt(d * std::sin(a)), RoundInt(-d * std::cos(a)));
            EXPECT_EQ(at(m, p), rgbOf(m->ArrowSettings()->ColorBrush())) << cls << " " << pct;
        }
        if (QByteArray(cls) == "TAb180Meter") {
            // The sector ring: yellow, green, red along the arc.
            const int P = m->ScaleSettings()->TickLength;
            const TRect& pa = m->PointerArea;
            const TRect band(pa.Left + P, pa.Top + P, pa.Right - P, pa.Top + pa.width() - P);
            // Half the band's width less half of a tenth of it, with the tenth in integer
            // division; a width of 200 gives 100 - 10 = 90, and 205 gives 102.5 - 10 = 92.5.
            const double radius = band.width() / 2.0 - band.width() / 10 / 2.0;
            const QPoint c((band.Left + band.Right) / 2, (band.Top + band.Bottom) / 2);
            const TColor colours[] = {0x00FFFF, 0x008000, 0x0000FF};
            for (int n = 0; n < 3; ++n) {
                // (167 + 333n) / 1000 gives 0.167, 0.5 and 0.833 of the span, the middle of each
                // third of the arc.
                const double a = (m->arc().startAngle + m->arc().span * (167 + 333 * n) / 1000.0) * M_PI / 180.0;
                const QPoint p = c + QPoint(RoundInt(radius * std::sin(a)), RoundInt(-radius * std::cos(a)));
                EXPECT_EQ(at(m, p), rgbOf(colours[n])) << n;
            }
        }
        delete m;
    }
}

namespace {
// The eleven display classes, the same list the placing test uses.
const char* const kDisplayClasses[] = {"TAbValueInd", "TAbBar", "TAbVBar", "TAbHBar", "TAbThermometer", "TAbTank",
                                       "TAbVMeter", "TAbHMeter", "TAb120Meter", "TAb180Meter", "TAb270Meter"};
} // namespace

TEST_F(Scheme, NoValueAndBadQualityKeepTheLastPositionUnderTheMark)
{
    for (const char* cls : kDisplayClasses) {
        auto* c = qobject_cast<TAbAnalogGControl*>(ElementRegistry::instance().create(QString::fromLatin1(cls), &window));
        ASSERT_TRUE(c) << cls;
        c->move(5, 5);
        c->setProperty("AutoSize", false);
        elements::finishLoading(c);
        c->show();
        // Two values fill the minimum and maximum record and leave 60 as the last value.
        elements::pushValue(c, QStringLiteral("V"), QStringLiteral("40"));
        elements::pushValue(c, QStringLiteral("V"), QStringLiteral("60"));
        takeShot();
        // The control's rectangle in window coordinates, since shot is a picture of the whole
        // window.
        const QRect area(c->mapTo(&window, QPoint(0, 0)), c->size());
        // Grey pixels the control already has give the baseline, so only the mark's grey counts.
        const int greyBefore = countColour(shot, area, qRgb(128, 128, 128));
        const int position = c->Position, minPos = c->MinPosition, maxPos = c->MaxPosition;
        const float mn = c->MinMax()->Min(), mx = c->MinMax()->Max();
        for (const char* state : {"???", "??"}) {
            elements::pushValue(c, QStringLiteral("V"), QString::fromLatin1(state));
            takeShot();
            // More than ten new grey pixels, while the value, positions and record all stay as
            // they were at 60.
            EXPECT_GT(countColour(shot, area, qRgb(128, 128, 128)), greyBefore + 10) << cls << " " << state;
            EXPECT_EQ(c->Value(), 60.0f) << cls;
            EXPECT_EQ(c->Position, position) << cls;
            EXPECT_EQ(c->MinPosition, minPos) << cls;
            EXPECT_EQ(c->MaxPosition, maxPos) << cls;
            EXPECT_EQ(c->MinMax()->Min(), mn) << cls;
            EXPECT_EQ(c->MinMax()->Max(), mx) << cls;
        }
        // A number a 32-bit real cannot hold shows the bad look too.
        elements::pushValue(c, QStringLiteral("V"), QStringLiteral("50"));
        EXPECT_TRUE(c->valueState().isEmpty()) << cls;
        // 1e300 is past the largest float, so it is treated as a bad value and Value() keeps 50.
        elements::pushValue(c, QStringLiteral("V"), QStringLiteral("1e300"));
        EXPECT_FALSE(c->valueState().isEmpty()) << cls;
        EXPECT_EQ(c->Value(), 50.0f) << cls;
        delete c;
    }
}

// A meter whose value is not known shows no reading: no needle or pointer
// stands at the last value under the mark; a known value brings it back.
TEST_F(Scheme, AnUnknownValueGivesTheMeterNoReading)
{
    for (const char* cls : {"TAbVMeter", "TAbHMeter", "TAb120Meter", "TAb180Meter", "TAb270Meter"}) {
        auto* m = qobject_cast<TAbPointerMeter*>(ElementRegistry::instance().create(QString::fromLatin1(cls), &window));
        ASSERT_TRUE(m) << cls;
        m->move(10, 10);
        m->setProperty("AutoSize", false);
        m->SetLimitUpper(1000);
        m->SetLimitLower(-1000);
        elements::finishLoading(m);
        m->show();
        // Null for the linear meters, which pick their probe area and colour from the other
        // branch.
        auto* round = qobject_cast<TAbRMeter*>(m);
        // Round meters draw the needle with the arrow brush; linear meters use the scale's pointer
        // colour.
        const QRgb pointer = rgbOf(round ? round->ArrowSettings()->ColorBrush() : m->ScaleSettings()->PointerColor());
        // Pixels of the pointer's colour where the pointer of 60 stands.
        auto pointerPixels = [&] {
            takeShot();
            QRect where;
            if (round) {
                // The needle for 60 is taken at 0.6 of the arc, and a 5 by 5 square around its
                // point allows for rounding.
                const double a = (round->arc().startAngle + round->arc().span * 0.6) * M_PI / 180.0;
                const double d = 0.6 * round->NeedleRadius;
                const QPoint p = round->NeedleCentre + QPoint(RoundInt(d * std::sin(a)), RoundInt(-d * std::cos(a)));
                where = QRect(p - QPoint(2, 2), QSize(5, 5));
            } else {
                where = qobject_cast<TAbVMeter*>(m) ? qobject_cast<TAbVMeter*>(m)->Pointer.boundingRect()
                                                    : qobject_cast<TAbHMeter*>(m)->Pointer.boundingRect();
            }
            // The area is in the meter's coordinates, so it is moved by the meter's offset in the
            // window before counting.
            return countColour(shot, where.translated(m->mapTo(&window, QPoint(0, 0))), pointer);
        };
        // Each state is preceded by 60, so the pointer is shown to be there before the state
        // removes it.
        for (const char* state : {"???", "??"}) {
            elements::pushValue(m, QStringLiteral("V"), QStringLiteral("60"));
            EXPECT_GT(pointerPixels(), 0) << cls;
            elements::pushValue(m, QStringLiteral("V"), QString::fromLatin1(state));
            EXPECT_EQ(pointerPixels(), 0) << cls << " " << state;
        }
        delete m;
    }
}

TEST_F(Scheme, OverflowBlinksRedAndYellowUntilTheValueReturns)
{
    FakeMonoClock clock;
    // Builds a flash timer that runs on the fake clock; the test moves the clock one
    // kFlashPeriodMs before each FlashTick, so time and ticks keep step.
    FlashTimerScope scope(clock);
    FlashTimer& tick = scope.timer();
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clock.advance(kFlashPeriodMs);
            tick.FlashTick();
        }
    };
    const TColor red = 0x0000FF, yellow = 0x00FFFF, face = TColor(0xFF00000F);
    for (const char* cls : {"TAbVBar", "TAbHBar", "TAbVMeter", "TAbHMeter", "TAb120Meter", "TAb180Meter",
                            "TAb270Meter"}) {
        auto* c = qobject_cast<TAbAnalogGControl*>(ElementRegistry::instance().create(QString::fromLatin1(cls), &window));
        c->move(5, 5);
        c->setProperty("AutoSize", false);
        elements::finishLoading(c);
        c->SetLimitUpper(1000); // only the overflow flashes here
        c->SetLimitLower(-1000);
        c->show();
        takeShot();
        auto* bar = qobject_cast<TAbBarBase*>(c);
        auto* meter = qobject_cast<TAbPointerMeter*>(c);
        // The colour the blinking part shows now.
        auto colour = [&] { return bar ? bar->ArrowHighColor : meter->Flashing ? meter->FlashColor : TColor(-1); };
        EXPECT_FALSE(tick.isRegistered(c)) << cls;
        // 150 overflows the range, and the control must subscribe to the flash timer at once.
        c->SetValue(150);
        EXPECT_TRUE(tick.isRegistered(c)) << cls;
        // Colour per tick: runs of four, red and yellow in turn.
        ticks(4);
        QList<TColor> seen;
        for (int i = 0; i < 20; ++i) {
            ticks(1);
            seen << colour();
        }
        // runStart ends at the first of the first four samples whose colour differs from seen[0],
        // where a full run begins; Y, R, R, R, R, Y gives 1.
        int runStart = 0;
        while (runStart < 4 && seen[runStart] == seen[0])
            ++runStart;
        ASSERT_LT(runStart, 4) << cls;
        for (int i = runStart; i < 20; ++i) {
            EXPECT_TRUE(seen[i] == red || seen[i] == yellow) << cls << " " << i;
            // From runStart the colour matches seen[runStart] in even blocks of four and the other
            // colour in odd ones; with runStart 1, samples 5 to 8 fall in block 1.
            EXPECT_EQ(seen[i] == seen[runStart], (i - runStart) / 4 % 2 == 0) << cls << " " << i;
        }
        // The blinking part on screen takes the colour.
        for (int i = 0; i < 8 && colour() != red; ++i)
            ticks(1);
        takeShot();
        const QPoint probe = bar ? bar->ArrowHigh.boundingRect().center()
                          : qobject_cast<TAbRMeter*>(c) ? qobject_cast<TAbRMeter*>(c)->Needle.boundingRect().center()
                          : qobject_cast<TAbVMeter*>(c) ? qobject_cast<TAbVMeter*>(c)->Pointer.boundingRect().center()
                                                        : qobject_cast<TAbHMeter*>(c)->Pointer.boundingRect().center();
        if (!qobject_cast<TAbRMeter*>(c)) { // a needle's box centre may lie beside it
            EXPECT_EQ(at(c, probe), rgbOf(red)) << cls;
        }
        // Back in range, the control unsubscribes and the bar's arrow returns to its face colour,
        // or the meter stops flashing.
        c->SetValue(50);
        EXPECT_FALSE(tick.isRegistered(c)) << cls;
        if (bar) {
            EXPECT_EQ(bar->ArrowHighColor, face) << cls;
        } else {
            EXPECT_FALSE(meter->Flashing) << cls;
        }
        // Deleting a blinking control leaves no subscriber.
        c->SetValue(-50);
        EXPECT_TRUE(tick.isRegistered(c)) << cls;
        const int before = tick.count();
        delete c;
        // Deleting the control removes its subscription, and the ticks after it run the timer
        // without it.
        EXPECT_EQ(tick.count(), before - 1) << cls;
        ticks(8);
    }
}

TEST_F(Scheme, LinearMeterLimitAloneHoldsThePointerRed)
{
    FakeMonoClock clock;
    FlashTimerScope scope(clock);
    window.show();
    auto* m = place<TAbVMeter>();
    // Clears only the opOverflow bit, so the limit alone decides the colour.
    m->SetOptions(m->Options() & ~TAbVMeter::opOverflow);
    m->SetValue(95); // above the upper limit 90
    EXPECT_TRUE(m->Flashing);
    for (int i = 0; i < 16; ++i) {
        clock.advance(kFlashPeriodMs);
        scope.timer().FlashTick();
        // The colour stays red on every tick: the limit holds the pointer red instead of blinking
        // it.
        EXPECT_EQ(m->FlashColor, TColor(0x0000FF));
    }
    // A round meter blinks on a limit too.
    auto* r = place<TAb270Meter>(300, 10);
    r->SetValue(95);
    QSet<TColor> colours;
    for (int i = 0; i < 16; ++i) {
        clock.advance(kFlashPeriodMs);
        scope.timer().FlashTick();
        colours << r->FlashColor;
    }
    // Over 16 ticks the round meter shows both red and yellow, so on a limit it blinks.
    EXPECT_EQ(colours, (QSet<TColor>{0x0000FF, 0x00FFFF}));
}

TEST_F(Scheme, HandCheckedVerticalBarRecordReadsAndIsWrittenBackByteForByte)
{
    elements::SchemeControls sc(&window, nullptr);
    // A vertical bar record as a scheme file holds it.
    const QString line = QString::fromUtf8(
        "\"object vsvBar5310: TAbVBar\",\"  Left = 120\",\"  Top = 48\",\"  Width = 80\",\"  Height = 200\","
        "\"  DragKind = dkDock\",\"  DragMode = dmAutomatic\",\"  Digit = 500\","
        "\"  SectorSettings.Offset = 0\",\"  SectorSettings.WidthOffset = 0\","
        "\"  SignalSettings.Name1 = 'Имя1'\",\"  SignalSettings.ValueFormat = '##0.0'\","
        "\"  SignalSettings.ValueFrom = 100.000000000000000000s\","
        "\"  SignalSettings.ValueTo = 200.000000000000000000s\",\"  SignalSettings.ValueUnit = 'кПа'\","
        "\"  Value = 150.000000000000000000s\",\"  LimitUpper = 90.000000000000000000s\","
        "\"  LimitLower = 10.000000000000000000s\",\"  NamePerem = 'P_котёл'\","
        "\"  Font.Charset = DEFAULT_CHARSET\",\"  Font.Color = clWindowText\",\"  Font.Height = -11\","
        "\"  Font.Name = 'Arial'\",\"  Font.Style = []\",\"  AutoSize = False\","
        "\"  FontValue.Charset = DEFAULT_CHARSET\",\"  FontValue.Color = clLime\","
        "\"  FontValue.Height = -13\",\"  FontValue.Name = 'System'\",\"  FontValue.Style = []\","
        "\"  BarSettings.Style = bsBar\",\"  BarSettings.Font.Charset = DEFAULT_CHARSET\","
        "\"  BarSettings.Font.Color = clBtnHighlight\",\"  BarSettings.Font.Height = -11\","
        "\"  BarSettings.Font.Name = 'MS Sans Serif'\",\"  BarSettings.Font.Style = []\","
        "\"  BarSettings.Options = []\",\"  BarSettings.Color = clRed\","
        "\"  BarSettings.BkColor = clBlack\",\"  BarSettings.Bevel.Style = bsLowered\","
        "\"  BarSettings.Bevel.Spacing = 1\",\"  BarSettings.Bevel.BevelLine = blNone\","
        "\"  BarSettings.Bevel.Width = 1\",\"  BarSettings.Bevel.Color = clBlack\","
        "\"  BarSettings.Bevel.SurfaceGrad.Visible = False\","
        "\"  BarSettings.Bevel.SurfaceGrad.Style = gsHorizontal1\",\"  BarSettings.minHeight = 100\","
        "\"  BarSettings.minWidth = 9\",\"  BevelInner.Style = bsLowered\","
        "\"  BevelInner.BevelLine = blInner\",\"  BevelInner.SurfaceGrad.Visible = False\","
        "\"  BevelInner.SurfaceGrad.Style = gsHorizontal1\",\"  BevelOuter.Style = bsRaised\","
        "\"  BevelOuter.BevelLine = blOuter\",\"  BevelOuter.SurfaceGrad.Visible = False\","
        "\"  BevelOuter.SurfaceGrad.Style = gsHorizontal1\",\"  BevelValue.Style = bsLowered\","
        "\"  BevelValue.Spacing = 5\",\"  BevelValue.BevelLine = blNone\","
        "\"  BevelValue.Color = clBlack\",\"  BevelValue.SurfaceGrad.Visible = False\","
        "\"  BevelValue.SurfaceGrad.Style = gsHorizontal1\",\"  Options = [opBevelOuter, opValue,"
        " opName1, opUnit]\",end");
    // Loads the single record as a scheme load would; an empty message list means no setting in it
    // was refused.
    sc.restoreFromLoad(QDir::tempPath(), {}, {}, {{QStringLiteral("TAbVBar"), QStringLiteral("vsvBar5310"), line}});
    EXPECT_TRUE(sc.messages().isEmpty()) << sc.messages().join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(sc.storedControls().size(), 1);
    auto* b = qobject_cast<TAbVBar*>(sc.storedControls().first());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->geometry(), QRect(120, 48, 80, 200));
    EXPECT_EQ(b->NamePerem(), QString::fromUtf8("P_котёл"));
    EXPECT_EQ(b->SignalSettings()->ValueFrom(), 100.0f);
    EXPECT_EQ(b->SignalSettings()->ValueTo(), 200.0f);
    EXPECT_EQ(b->SignalSettings()->ValueUnit(), QString::fromUtf8("кПа"));
    EXPECT_EQ(b->SignalSettings()->Name1(), QString::fromUtf8("Имя1"));
    EXPECT_EQ(b->Value(), 150.0f);
    // 150 lies halfway between ValueFrom 100 and ValueTo 200, and a Position of 500 is half of the
    // 0..1000 position scale.
    EXPECT_EQ(b->Position, 500);
    // clRed in the record reads back as TColor 0x0000FF.
    EXPECT_EQ(b->BarSettings()->Color(), 0x0000FF);
    EXPECT_EQ(b->BarSettings()->minWidth(), 9);
    EXPECT_EQ(b->BevelValue()->Spacing(), 5);
    EXPECT_FALSE(b->AutoSize());
    EXPECT_EQ(b->Options(), TAbVBar::TVBarOptions(TAbVBar::opBevelOuter | TAbVBar::opValue | TAbVBar::opName1
                                                  | TAbVBar::opUnit));
    EXPECT_EQ(b->DragMode(), TControl::dmAutomatic);
    QList<scheme::BareTrackBarRecord> bars;
    QList<scheme::PlacedControlRecord> records;
    QString err;
    // Writes the loaded control back to a record; its component line must equal the text it was
    // read from.
    ASSERT_TRUE(sc.collectForSave(QDir::tempPath(), bars, records, &err)) << err.toStdString();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().componentLine, line);
}

namespace {
// Writes `c`, reads the text into a new control of its class beside it and
// returns that control (the read's report in `skipped`).
TAbAnalogGControl* readBack(QObject* c, QWidget* parent, QString* text, QStringList* skipped)
{
    *text = elements::componentText(c);
    elements::TextObject t;
    QString err;
    // On a parse failure the error is recorded as a test failure and null is returned, which the
    // caller's ASSERT_TRUE stops on.
    if (!elements::parseObject(*text, t, &err)) {
        ADD_FAILURE() << err.toStdString();
        return nullptr;
    }
    // A new control of the class named in the text, owned by parent like the original.
    auto* b = qobject_cast<TAbAnalogGControl*>(ElementRegistry::instance().create(t.className, parent));
    elements::ReadReport report;
    elements::applyText(b, t, &report, true);
    *skipped = report.skipped;
    return b;
}
} // namespace

TEST_F(Scheme, RangesAndSettingsThatEqualAStreamDefaultReadBack)
{
    for (const char* cls : kDisplayClasses) {
        struct Trap {
            const char* what;
            std::function<void(TAbAnalogGControl*)> set;
            std::function<void(TAbAnalogGControl*)> check;
        };
        // Each trap changes a range or setting in set and tests in check that the copy read back
        // holds it.
        const Trap traps[] = {
            {"ValueTo 0 on -100..0",
             [](TAbAnalogGControl* c) {
                 c->SignalSettings()->setValueFrom(-100);
                 c->SignalSettings()->setValueTo(0);
             },
             [](TAbAnalogGControl* c) {
                 EXPECT_EQ(c->SignalSettings()->ValueFrom(), -100.0f);
                 EXPECT_EQ(c->SignalSettings()->ValueTo(), 0.0f);
             }},
            {"ValueFrom 0",
             [](TAbAnalogGControl* c) { c->SignalSettings()->setValueFrom(0); },
             [](TAbAnalogGControl* c) { EXPECT_EQ(c->SignalSettings()->ValueFrom(), 0.0f); }},
            {"range 100..200",
             [](TAbAnalogGControl* c) {
                 // ValueTo is raised to 200 before ValueFrom moves to 100, so ValueFrom is set
                 // while ValueTo is already above it.
                 c->SignalSettings()->setValueTo(200);
                 c->SignalSettings()->setValueFrom(100);
             },
             [](TAbAnalogGControl* c) {
                 EXPECT_EQ(c->SignalSettings()->ValueFrom(), 100.0f);
                 EXPECT_EQ(c->SignalSettings()->ValueTo(), 200.0f);
             }},
            {"BevelValue.Spacing 5",
             [](TAbAnalogGControl* c) {
                 // For a class without a BevelValue property the pointer is null, so this trap
                 // sets and checks nothing there.
                 if (auto* b = c->property("BevelValue").value<TAbSBevel*>())
                     b->setSpacing(5);
             },
             [](TAbAnalogGControl* c) {
                 if (auto* b = c->property("BevelValue").value<TAbSBevel*>()) {
                     EXPECT_EQ(b->Spacing(), 5);
                 }
             }},
        };
        for (const Trap& trap : traps) {
            auto* c = qobject_cast<TAbAnalogGControl*>(
                ElementRegistry::instance().create(QString::fromLatin1(cls), &window));
            // A fixed object name, so the text has a name and the copy written from it has the
            // same.
            c->setObjectName(QStringLiteral("C1"));
            elements::finishLoading(c); // as placed
            trap.set(c);
            QString text;
            QStringList skipped;
            TAbAnalogGControl* b = readBack(c, &window, &text, &skipped);
            ASSERT_TRUE(b);
            SCOPED_TRACE(std::string(cls) + ": " + trap.what);
            trap.check(b);
            EXPECT_TRUE(skipped.isEmpty()) << skipped.join(QLatin1Char(';')).toStdString();
            // The copy's own text must equal the original's, so one more write and read changes
            // nothing.
            EXPECT_EQ(elements::componentText(b).toStdString(), text.toStdString());
            delete c;
            delete b;
        }
        // A ValueTo equal to ValueFrom is refused.
        auto* c = qobject_cast<TAbAnalogGControl*>(ElementRegistry::instance().create(QString::fromLatin1(cls), &window));
        c->SignalSettings()->setValueFrom(-100);
        c->SignalSettings()->setValueTo(-100);
        // Setting ValueTo equal to ValueFrom is refused, so ValueTo does not become -100.
        EXPECT_NE(c->SignalSettings()->ValueTo(), -100.0f) << cls;
        delete c;
    }
}

TEST_F(Scheme, OutOfRangeSettingsInATextAreIgnoredAndReported)
{
    elements::SchemeControls sc(&window, nullptr);
    const QString tank = QStringLiteral(
        "\"object T1: TAbTank\",\"  Left = 10\",\"  Top = 10\",\"  PPH = 120.000000000000000000s\","
        "\"  TankSettings.CraterWidth = 60\",\"  TankSettings.PenWidth = 11\",\"  Options = [opValue, opSparkle]\",end");
    const QString meter = QStringLiteral(
        "\"object M1: TAb270Meter\",\"  Left = 10\",\"  Top = 10\",\"  ArrowSettings.Shape = 9\",end");
    sc.restoreFromLoad(QDir::tempPath(), {}, {},
                       {{QStringLiteral("TAbTank"), QStringLiteral("T1"), tank},
                        {QStringLiteral("TAb270Meter"), QStringLiteral("M1"), meter}});
    ASSERT_EQ(sc.storedControls().size(), 2);
    auto* t = window.findChild<TAbTank*>(QStringLiteral("T1"));
    auto* m = window.findChild<TAb270Meter*>(QStringLiteral("M1"));
    ASSERT_TRUE(t && m) << sc.messages().join(QLatin1Char('\n')).toStdString();
    // The refused values leave PPH, CraterWidth and PenWidth at what a new tank has.
    EXPECT_EQ(t->PPH(), 0.0f);
    EXPECT_EQ(t->TankSettings()->CraterWidth(), 20);
    EXPECT_EQ(t->TankSettings()->PenWidth(), 2);
    // Each refused value and the unknown option name are reported.
    EXPECT_EQ(sc.messages().size(), 4) << sc.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(sc.messages().join(QLatin1Char(' ')).contains(QStringLiteral("opSparkle")));
    // Shape 9 draws the plain needle (shape 0): the same picture.
    m->SetAutoSize(false);
    m->show();
    window.show();
    const QImage nine = grab(m);
    m->ArrowSettings()->setShape(0);
    EXPECT_EQ(grab(m), nine);
    m->ArrowSettings()->setShape(6);
    // Shape 6 draws another needle, which shows the equal pictures above are not a comparison that
    // always passes.
    EXPECT_NE(grab(m), nine);
    // Values beyond the range clamp and signal the overflow.
    m->SetValue(1e6f);
    // The clamped value puts Position at 1000, the top of the position scale, and sets
    // OverflowHigh.
    EXPECT_EQ(m->Position, 1000);
    EXPECT_TRUE(m->OverflowHigh);
}

namespace {
// Counts paint events reaching the filtered widget and collects their regions; eventFilter returns
// false so each paint still happens.
struct PaintCounter : QObject {
    int paints = 0;
    QRegion painted;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(e)->region();
        }
        return false;
    }
};

// What the window shows on its screen (its backing store), not a fresh render.
QImage onScreen(QWidget& window)
{
    QCoreApplication::processEvents();
    // Pending events run first, so every queued update has reached the screen before its contents
    // are read back.
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}
} // namespace

// A new value that moves no part of the picture (the needle stays on its
// step of the scale, the value text reads the same) paints nothing; one that
// moves the needle paints.
TEST_F(Scheme, ValueThatMovesNothingPaintsNothing)
{
    auto* m = place<TAb180Meter>();
    m->resize(220, 170);
    m->SetLimitUpper(1000);
    m->SetLimitLower(-1000);
    m->SetValue(40.0f);
    window.show();
    // Lets the first paints finish before the counter is installed, so only paints caused by later
    // values are counted.
    QCoreApplication::processEvents();
    PaintCounter count;
    m->installEventFilter(&count);
    // 40.01 changes neither the needle's step nor the text, so no paint must follow.
    m->SetValue(40.01f); // under a thousandth of the range, the same text "40.0"
    QCoreApplication::processEvents();
    EXPECT_EQ(count.paints, 0);
    // 60 moves the needle, so at least one paint must follow.
    m->SetValue(60.0f);
    QCoreApplication::processEvents();
    EXPECT_GE(count.paints, 1);
}

// A round meter shows no value text: readings whose text changes while its
// needle keeps its pixels paint nothing, and the screen shows what a whole
// paint gives.
TEST_F(Scheme, RoundMeterRepaintsOnlyWhenItsNeedleMoves)
{
    auto* m = place<TAb180Meter>();
    m->resize(220, 170);
    m->SetLimitUpper(1000);
    m->SetLimitLower(-1000);
    m->SetValue(0.0f); // the lowest and highest marks, then back inside
    m->SetValue(100.0f);
    m->SetValue(40.0f);
    window.show();
    // Brings the screen up to date so the loop starts from a finished picture.
    onScreen(window);
    PaintCounter count;
    m->installEventFilter(&count);
    int texts = 0;
    QString text = m->ValueText;
    for (int step = 1; step <= 10; ++step) {
        m->SetValue(40.0f + 0.05f * float(step)); // 40.05 .. 40.5: the needle moves about a pixel
        // Counts the steps whose value text changed from the step before.
        texts += m->ValueText != text;
        text = m->ValueText;
        QCoreApplication::processEvents();
    }
    const QImage shown = onScreen(window);
    m->removeEventFilter(&count);
    EXPECT_GE(texts, 5);
    // Fewer paints than text changes means some changed readings painted nothing.
    EXPECT_LT(count.paints, texts);
    // repaint() paints the whole meter at once; the screen must then match what the partial
    // updates left.
    m->repaint();
    EXPECT_EQ(onScreen(window), shown) << "a whole paint shows another picture";
}

// A new reading of a thermometer whose markers stay in place repaints its
// column and its value box only, not its scales and captions; the picture is
// the one a whole paint gives. A marker that moves repaints it whole.
TEST_F(Scheme, ThermometerReadingRepaintsItsColumnAndValueBoxOnly)
{
    auto* th = place<TAbThermometer>(100, 60);
    th->resize(90, 220);
    th->SetValue(-30); // the lowest and highest marks, then back inside
    th->SetValue(50);
    th->SetValue(10);
    window.show();
    onScreen(window);
    // The value box and the column, in the thermometer's coordinates, as a QPaintEvent region is.
    const QRegion reading = QRegion(th->ValueRect.toQRect()) + th->BarSettings()->BarRect.toQRect();
    ASSERT_FALSE(th->ValueRect.isEmpty());

    for (float v : {10.4f, 12.7f, 11.1f}) {
        SCOPED_TRACE(v);
        PaintCounter count;
        th->installEventFilter(&count);
        th->SetValue(v);
        // onScreen processes the events, so the new reading's paints happen while the counter is
        // installed.
        const QImage shown = onScreen(window);
        th->removeEventFilter(&count);
        EXPECT_GE(count.paints, 1);
        // Nothing may be painted outside the value box and column; the size of the painted
        // region's bounding box is printed on failure.
        EXPECT_TRUE((count.painted - reading).isEmpty()) << count.painted.boundingRect().width() << "x"
                                                         << count.painted.boundingRect().height();
        th->repaint();
        EXPECT_EQ(onScreen(window), shown) << "a whole paint shows another picture";
    }

    PaintCounter count;
    th->installEventFilter(&count);
    th->SetValue(55); // a new highest value: its marker moves
    onScreen(window);
    th->removeEventFilter(&count);
    // A marker that moves makes the paint cover the whole thermometer rectangle.
    EXPECT_EQ(count.painted.boundingRect(), th->rect());
}
