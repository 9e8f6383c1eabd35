// The operator instruments: dials, sliders, the LED, the colour bit button
// and the rocker and toggle switches. Offscreen renders probed where the
// geometry puts pointer, thumb, lamp and knob; operator input by real mouse
// and key events in run mode through the scheme's write path to the
// run-time core; the component text of every class.
#include <ColourButton.h>
#include <Dials.h>
#include <LedIndicator.h>
#include <RockerSwitches.h>
#include <Sliders.h>

#include <ComponentFactory.h>
#include <ComponentStream.h>
#include <ComponentText.h>
#include <ElementBinding.h>
#include <ElementClasses.h>
#include <ElementRegistry.h>
#include <Formats.h>
#include <FlashTimer.h>
#include <MonotonicClock.h>
#include <Runtime.h>
#include <SwitchCommand.h>
#include <ValueRules.h>

#include "OneSchemeWindow.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace instruments;
using namespace elements;

namespace {

QRgb rgbOf(TColor c)
{
    return toQColor(c).rgb();
}

QImage shot(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int countColour(const QImage& img, const QRect& area, QRgb colour)
{
    int n = 0;
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += (img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

// A scheme window of the program in run mode: the factory wires the placed
// controls to these handlers as the main window's host does.
struct RunHost : IComponentHost {
    Runtime* rt = nullptr;
    bool run = true;
    QStringList scripts;
    void controlChanged(QObject* c) override
    {
        if (run)
            SendControlValue(c, *rt);
    }
    void componentClick(QObject* c) override
    {
        if (run)
            RunModeClick(c, *rt, [this](const QString& lines) { scripts << lines; });
    }
    bool editMode() const override { return !run; }
};

struct Inputs : ::testing::Test {
    QWidget scheme;
    Runtime rt;
    RunHost host;
    ComponentFactory factory{&scheme, &host};
    QStringList writes;  // "name=value" as the variable table got them
    bool allowed = true;

    void SetUp() override
    {
        registerElementClasses();
        host.rt = &rt;
        rt.setControlCheck([this](bool) { return allowed; });
        scheme.resize(800, 600);
        scheme.show();
    }
    int addVariable(const QString& name, const QString& value)
    {
        Tx2 v;
        v.Perem = name;
        v.slot = VarType::Constant;
        v.ValueStr = value;
        return rt.vars().add(v);
    }
    // Every write of the operator reaches the variable table by name.
    void recordWrites()
    {
        rt.setChangeHandler([this](const QString& name, int index, const QString&, const QString&,
                                   const QString& value) {
            writes << name + QLatin1Char('=') + value;
            UpdateBoundComponents(rt.vars().at(index).BoundList, name, value);
        });
    }
    // A control placed by the factory and switched to run mode (no dragging).
    template <typename T>
    T* place(int code, int x = 10, int y = 10)
    {
        auto* c = qobject_cast<T*>(factory.CreateSchemeComponent(code, x, y));
        if (c)
            c->setDragMode(TControl::dmManual);
        return c;
    }
    // The variable's bound list as run mode builds it from the scheme.
    OneSchemeWindow view;
    void bind(QObject* c, const QString& name)
    {
        c->setProperty("NamePerem", name);
        view.window = &scheme;
        rt.setSchemeWindows(&view);
        rt.BuildBindingLists();
    }
};

// Where a dial's pointer knob must stand for a position (0..1): clockwise
// from 225 degrees (lower left) over 270, at the knob's rim less the knob.
QPoint expectedTip(const TAbDialBase& d, double part, double start = 225, double sweep = 270)
{
    const TRect r = d.dialRect();
    const int w = r.width();
    const double radius = w / 2 - d.pointerSize();
    const double a = (start + sweep * part) * M_PI / 180.0;
    return QPoint(r.Left + w / 2 + int(std::lround(radius * std::sin(a))),
                  r.Top + w / 2 - int(std::lround(radius * std::cos(a))));
}

} // namespace

// ---- looks ---------------------------------------------------------------------------------------

TEST_F(Inputs, DialPointerAtTheEndsAndTheMiddle)
{
    auto* d = place<TAbDial>(183);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), QSize(113, 161));
    const QRgb pointer = rgbOf(d->ColorNonFocus());
    struct Case { float value; double part; };
    for (const Case c : {Case{0, 0}, Case{50, 0.5}, Case{100, 1}}) {
        d->SetValue(c.value);
        const QImage img = shot(d);
        const QPoint tip = d->pointerTip();
        const QPoint want = expectedTip(*d, c.part);
        EXPECT_LE((tip - want).manhattanLength(), 2) << c.value << " at " << tip.x() << "," << tip.y();
        EXPECT_EQ(img.pixel(tip) & 0xFFFFFF, pointer & 0xFFFFFF) << c.value;
    }
    // The middle is straight up; the ends mirror each other about the centre.
    d->SetValue(0);
    const QPoint low = d->pointerTip();
    d->SetValue(100);
    const QPoint high = d->pointerTip();
    const int cx = d->dialRect().Left + d->dialRect().width() / 2;
    EXPECT_LT(low.x(), cx);
    EXPECT_GT(high.x(), cx);
    EXPECT_LE(std::abs((cx - low.x()) - (high.x() - cx)), 1);
    EXPECT_EQ(low.y(), high.y());

    // The value box shows the value in the value font's colour on black.
    d->SetValue(42);
    const QImage img = shot(d);
    const QRect box = d->valueBox().toQRect();
    EXPECT_GT(countColour(img, box, qRgb(0, 255, 0)), 5);
    EXPECT_GT(countColour(img, box, qRgb(0, 0, 0)), box.width() * box.height() / 2);

    // No value: the pointer stays, under the hatch of the missing value.
    pushValue(d, QStringLiteral("X"), QStringLiteral("???"));
    EXPECT_EQ(d->Value(), 42.0f);
    const QImage missing = shot(d);
    EXPECT_GT(countColour(missing, d->dialRect().toQRect(), qRgb(128, 128, 128)), 20);
    EXPECT_EQ(missing.pixel(d->pointerTip()) & 0xFFFFFF, pointer & 0xFFFFFF);
}

TEST_F(Inputs, SliderThumbOnTheTrench)
{
    auto* h = place<TAbHSlider>(185);
    auto* v = place<TAbVSlider>(186, 400, 10);
    ASSERT_TRUE(h && v);
    const QRgb thumb = rgbOf(h->ColorNonFocus());
    h->SetValue(0);
    v->SetValue(0);
    shot(h);
    shot(v);
    EXPECT_EQ(h->thumbCentre().x(), h->trench().Left);
    EXPECT_EQ(v->thumbCentre().y(), v->trench().Bottom - 1);
    // 75 % of the trench.
    h->SetDigit(750);
    v->SetDigit(750);
    QImage hi = shot(h), vi = shot(v);
    EXPECT_NEAR(h->thumbCentre().x(), h->trench().Left + 0.75 * h->trench().width(), 1);
    EXPECT_NEAR(v->thumbCentre().y(), v->trench().Bottom - 1 - 0.75 * v->trench().height(), 1);
    EXPECT_EQ(hi.pixel(h->thumbCentre()) & 0xFFFFFF, thumb & 0xFFFFFF);
    EXPECT_EQ(vi.pixel(v->thumbCentre()) & 0xFFFFFF, thumb & 0xFFFFFF);
    // The default thumbs: 12 x 30 lying across the trench.
    EXPECT_EQ(h->ButtonSize(), 30);
    // No value: the thumb stays under the hatch.
    pushValue(v, QStringLiteral("X"), QStringLiteral("??"));
    vi = shot(v);
    EXPECT_EQ(v->Digit(), 750);
    EXPECT_GT(countColour(vi, v->track().toQRect(), qRgb(128, 128, 128)), 20);
}

TEST_F(Inputs, LedLitUnlitBlinkingAndMissing)
{
    FakeMonoClock clock;
    FlashTimerScope tick(clock);
    auto* led = place<TAbLED>(187);
    ASSERT_TRUE(led);
    EXPECT_EQ(led->size(), QSize(73, 33));
    EXPECT_EQ(led->Caption(), led->objectName()); // the caption follows the name it was made with
    const QPoint centre = led->ledRect().toQRect().center();
    const QRgb on = rgbOf(led->LED()->ColorOn()), off = rgbOf(led->LED()->ColorOff());
    EXPECT_EQ(shot(led).pixel(centre) & 0xFFFFFF, off & 0xFFFFFF);
    pushValue(led, QStringLiteral("L"), QStringLiteral("1"));
    EXPECT_EQ(shot(led).pixel(centre) & 0xFFFFFF, on & 0xFFFFFF);
    // Blinking: the timer's phases alternate lit and unlit.
    led->SetFlashing(true);
    QSet<QRgb> seen;
    for (int i = 0; i < 24; ++i) {
        clock.advance(kFlashPeriodMs);
        tick.timer().FlashTick();
        seen.insert(shot(led).pixel(centre) & 0xFFFFFF);
    }
    EXPECT_EQ(seen, (QSet<QRgb>{on & 0xFFFFFF, off & 0xFFFFFF}));
    // Unchecked: no more blinking, unlit.
    pushValue(led, QStringLiteral("L"), QStringLiteral("0"));
    EXPECT_FALSE(tick.timer().isRegistered(led));
    EXPECT_EQ(shot(led).pixel(centre) & 0xFFFFFF, off & 0xFFFFFF);
    // No value: the hatch over the lamp, the last state kept underneath.
    pushValue(led, QStringLiteral("L"), QStringLiteral("???"));
    const QImage img = shot(led);
    EXPECT_GT(countColour(img, led->ledRect().toQRect().adjusted(-2, -2, 2, 2), qRgb(128, 128, 128)), 5);
    // A round LED takes the larger side; a rectangle keeps both.
    led->LED()->setWidth(10);
    led->LED()->setHeight(16);
    EXPECT_EQ(led->ledRect().width(), 16);
    led->LED()->setShape(TLED::sRectangle);
    EXPECT_EQ(led->ledRect().width(), 10);
    // Clicks change nothing.
    QTest::mouseClick(led, Qt::LeftButton, {}, centre);
    EXPECT_FALSE(led->Checked());
}

TEST_F(Inputs, ToggleAndRockerFaces)
{
    auto* t = place<TAbToggleSwitch>(190);
    auto* r = place<TAbRockerSwitch>(189, 100, 10);
    ASSERT_TRUE(t && r);
    EXPECT_EQ(t->size(), QSize(25, 57));
    EXPECT_EQ(r->size(), QSize(33, 81));
    const QRgb face = rgbOf(TColor(0xFF00000F)), green = qRgb(0, 255, 0), red = qRgb(255, 0, 0);

    // Toggle, on: knob in the upper half, "1" on green in the lower half.
    t->SetStatusInt(1);
    QImage img = shot(t);
    const TRect in = t->innerRect();
    const QRect upper(in.Left + 2, in.Top + 2, in.width() - 4, in.height() / 2 - 4);
    const QRect lower(in.Left, in.Top + in.height() / 2 + 1, in.width(), in.height() / 2 - 1);
    EXPECT_GT(countColour(img, upper, face), upper.width() * upper.height() / 3);
    EXPECT_GT(countColour(img, lower, green), lower.width() * lower.height() / 2);
    EXPECT_LT(countColour(img, lower, green), lower.width() * lower.height()); // the text is there
    // SwapGraphic: the knob moves down, colour and text stay those of "on".
    t->SetSwapGraphic(true);
    img = shot(t);
    EXPECT_GT(countColour(img, lower.adjusted(2, 2, -2, -2), face), lower.width() * lower.height() / 3);
    EXPECT_GT(countColour(img, upper, green), upper.width() * upper.height() / 2);
    t->SetSwapGraphic(false);
    t->SetStatusInt(0);
    img = shot(t);
    EXPECT_GT(countColour(img, upper, red), upper.width() * upper.height() / 2);
    // Horizontal: width and height exchanged.
    t->SetOrientation(TAbSwitch::boHorizontal);
    EXPECT_EQ(t->size(), QSize(57, 25));
    t->SetOrientation(TAbSwitch::boVertical);

    // Rocker: the lamp lit green at the top when on, dark green lower down when off.
    r->SetStatusInt(1);
    img = shot(r);
    EXPECT_GT(countColour(img, QRect(0, 0, 33, 20), green), 20);
    EXPECT_GT(countColour(img, QRect(0, 40, 33, 40), rgbOf(0xDDDDDD)), 100); // the lit lower face
    r->SetStatusInt(2); // bit 0 clear: off
    img = shot(r);
    EXPECT_EQ(countColour(img, r->rect(), green), 0);
    EXPECT_GT(countColour(img, QRect(0, 0, 33, 25), qRgb(0, 128, 0)), 20);
    EXPECT_EQ(countColour(img, r->rect(), rgbOf(0xDDDDDD)), 0);
    r->SetLEDHeight(0);
    EXPECT_EQ(countColour(shot(r), r->rect(), qRgb(0, 128, 0)), 0);
    r->SetLEDHeight(8);

    // The two-state texts, and no value: the state look, never "off".
    pushValue(r, QStringLiteral("S"), QStringLiteral("True"));
    EXPECT_TRUE(r->Checked());
    pushValue(t, QStringLiteral("S"), QStringLiteral("True"));
    EXPECT_TRUE(t->Checked());
    pushValue(r, QStringLiteral("S"), QStringLiteral("False"));
    EXPECT_FALSE(r->Checked());
    pushValue(t, QStringLiteral("S"), QStringLiteral("???"));
    EXPECT_TRUE(t->Checked());
    img = shot(t);
    EXPECT_GT(countColour(img, t->innerRect().toQRect(), qRgb(128, 128, 128)), 10);
}

TEST_F(Inputs, ColourButtonLooksAndGlyphCells)
{
    auto* b = place<TAbColBitBtn>(188);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->TextOn(), QStringLiteral("Кн ") + b->objectName());
    b->resize(120, 40);
    b->SetTextOn(QStringLiteral("Пуск"));
    b->SetTextOff(QStringLiteral("Пуск"));
    // A glyph of three 8 x 8 cells: red, blue, yellow on a white ground
    // whose bottom-left pixel makes it transparent.
    QImage g(24, 8, QImage::Format_RGB32);
    g.fill(Qt::white);
    const QColor cells[] = {Qt::red, Qt::blue, Qt::yellow};
    for (int i = 0; i < 3; ++i)
        for (int y = 1; y < 7; ++y)
            for (int x = 1; x < 7; ++x)
                g.setPixel(i * 8 + x, y, cells[i].rgb());
    b->Glyph()->setImage(g);
    b->SetNumGlyph(3);
    EXPECT_EQ(b->glyphTransparentColor() & 0xFFFFFF, 0xFFFFFFu);
    auto count = [&](const QColor& c) { return countColour(shot(b), b->rect(), c.rgb()); };
    EXPECT_EQ(count(Qt::red), 36);
    // The glyph's ground is not drawn: the cell's rim shows the face.
    QImage img = shot(b);
    QRect cell;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == (QColor(Qt::red).rgb() & 0xFFFFFF))
                cell |= QRect(x, y, 1, 1);
    ASSERT_EQ(cell.size(), QSize(6, 6));
    cell.adjust(-1, -1, 1, 1);
    EXPECT_EQ(countColour(img, cell, qRgb(255, 255, 255)), 0);
    // Held down: checked, the checked cell, the text in TextColOn.
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_TRUE(b->Checked());
    EXPECT_EQ(count(Qt::yellow), 36);
    EXPECT_GT(count(QColor(0, 255, 0)), 5);
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_FALSE(b->Checked());
    EXPECT_EQ(count(Qt::red), 36);
    b->setEnabledValue(false);
    EXPECT_EQ(count(Qt::blue), 36);
    b->setEnabledValue(true);
    // Two cells: never a checked cell.
    b->SetNumGlyph(2);
    b->SetChecked(true);
    EXPECT_EQ(count(Qt::yellow), 0);
    b->SetChecked(false);
    // Refused and corrected glyph settings.
    b->SetNumGlyph(0);
    EXPECT_EQ(b->NumGlyph(), 2);
    b->Glyph()->clear();
    EXPECT_EQ(b->NumGlyph(), 1);
}

// ---- operator input ---------------------------------------------------------------------------------

TEST_F(Inputs, DialDragWritesAndStopsAtTheTop)
{
    const int var = addVariable(QStringLiteral("SP"), QStringLiteral("0"));
    ASSERT_GT(var, 0);
    recordWrites();
    auto* d = place<TAbDial>(183);
    bind(d, QStringLiteral("SP"));
    pushValue(d, QStringLiteral("SP"), QStringLiteral("50"));
    EXPECT_TRUE(writes.isEmpty()); // pushed, not written
    shot(d);
    const TRect r = d->dialRect();
    const QPoint c(r.Left + r.width() / 2, r.Top + r.width() / 2);
    const int rad = r.width() / 2 - 4;
    auto at = [&](double deg) {
        const double a = deg * M_PI / 180.0;
        return c + QPoint(int(std::lround(rad * std::sin(a))), int(-std::lround(rad * std::cos(a))));
    };
    // The digit a turn from the top gives, by the angle of the mouse's pixels.
    auto angleOf = [&](QPoint p) { return std::atan2(double(p.x() - c.x()), double(c.y() - p.y())) * 180.0 / M_PI; };
    auto turned = [&](QPoint p) { return 500 + int(std::lround(angleOf(p) / 270.0 * 1000.0)); };
    // Press at the top (the pointer's own angle): nothing changes, nothing written.
    QTest::mousePress(d, Qt::LeftButton, {}, at(0));
    EXPECT_TRUE(writes.isEmpty());
    // Turn clockwise by 27 degrees in three steps: 10 % of the range.
    for (int deg : {9, 18, 27})
        QTest::mouseMove(d, at(deg));
    EXPECT_NEAR(d->Digit(), turned(at(27)), 1);
    EXPECT_NEAR(d->Digit(), 600, 4);
    EXPECT_EQ(writes.size(), 3);
    // Each write is the value the dial shows then; the last one its final value.
    EXPECT_EQ(writes.last(), QStringLiteral("SP=") + kvx::FloatToStrG(d->Value(), 7));
    EXPECT_EQ(rt.vars().at(var).ValueStr, kvx::FloatToStrG(d->Value(), 7));
    EXPECT_FALSE(writes.last().contains(QStringLiteral("999"))) << writes.last().toStdString();
    // On past the highest value: the pointer stops there; turning back starts at once.
    for (int deg = 45; deg <= 180; deg += 15)
        QTest::mouseMove(d, at(deg));
    EXPECT_EQ(d->Digit(), 1000);
    EXPECT_EQ(writes.last(), QStringLiteral("SP=100"));
    const qsizetype atTop = writes.size();
    QTest::mouseMove(d, at(190));
    EXPECT_EQ(writes.size(), atTop); // stays at the top
    QTest::mouseMove(d, at(170));
    // 20 degrees back from the stop (as far as the mouse's pixels go).
    const double back = angleOf(at(190)) + 360 - angleOf(at(170)); // across straight down
    EXPECT_NEAR(back, 20, 5);
    EXPECT_NEAR(d->Digit(), 1000 - std::lround(back / 270 * 1000), 1);
    EXPECT_LT(d->Digit(), 1000);
    QTest::mouseRelease(d, Qt::LeftButton, {}, at(170));
    EXPECT_EQ(writes.size(), atTop + 1);
    EXPECT_EQ(rt.vars().at(var).ValueStr, kvx::FloatToStrG(d->Value(), 7));
}

TEST_F(Inputs, KeysWriteOnlyWhatChangesAndRefusedWritesShowTheVariable)
{
    const int var = addVariable(QStringLiteral("SP"), QStringLiteral("0"));
    recordWrites();
    auto* d = place<TAbDial>(183);
    bind(d, QStringLiteral("SP"));
    rt.WriteVariableByName(QStringLiteral("SP"), QStringLiteral("99.5"));
    writes.clear();
    EXPECT_EQ(d->Digit(), 995);
    d->setFocus();
    QTest::keyClick(d, Qt::Key_PageUp);
    EXPECT_EQ(d->Digit(), 1000);
    EXPECT_EQ(writes, QStringList{QStringLiteral("SP=100")});
    QTest::keyClick(d, Qt::Key_PageUp); // at the top already: nothing to write
    QTest::keyClick(d, Qt::Key_End);
    EXPECT_EQ(writes.size(), 1);

    // Not allowed: nothing written, the dial back at the variable's value.
    allowed = false;
    QTest::keyClick(d, Qt::Key_Home);
    EXPECT_EQ(writes.size(), 1);
    EXPECT_EQ(rt.vars().at(var).ValueStr, QStringLiteral("100"));
    EXPECT_EQ(d->Value(), 100.0f);
    EXPECT_EQ(d->Tag(), 0);
}

TEST_F(Inputs, GearDialTurnsAreDigitsAndStaysRound)
{
    auto* g = place<TAbGearDial>(184);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->RotAngle(), 3600);
    EXPECT_EQ(g->Value(), 0.0f);
    shot(g);
    const TRect r = g->dialRect();
    const QPoint c(r.Left + r.width() / 2, r.Top + r.width() / 2);
    auto at = [&](double deg) {
        const double a = deg * M_PI / 180.0;
        return c + QPoint(int(std::lround(30 * std::sin(a))), int(-std::lround(30 * std::cos(a))));
    };
    // One full clockwise turn in 30-degree steps, across straight down.
    QTest::mousePress(g, Qt::LeftButton, {}, at(90));
    for (int deg = 120; deg <= 450; deg += 30)
        QTest::mouseMove(g, at(deg));
    QTest::mouseRelease(g, Qt::LeftButton, {}, at(450));
    EXPECT_EQ(g->Digit(), 100);
    // A second pointer turn brings the pointer round once more: 200 digits.
    QTest::mousePress(g, Qt::LeftButton, {}, at(90));
    for (int deg = 120; deg <= 450; deg += 30)
        QTest::mouseMove(g, at(deg));
    QTest::mouseRelease(g, Qt::LeftButton, {}, at(450));
    EXPECT_EQ(g->Digit(), 200);
    // Square and round on screen.
    g->resize(120, 80);
    QApplication::processEvents();
    EXPECT_EQ(g->size(), QSize(120, 120));
    EXPECT_FALSE(g->mask().contains(QPoint(1, 1)));
    EXPECT_TRUE(g->mask().contains(QPoint(60, 60)));
    // No turning range: refused; a negative one turns the other way.
    g->SetRotAngle(0);
    EXPECT_EQ(g->RotAngle(), 3600);
    g->SetRotAngle(-360);
    EXPECT_EQ(g->RotAngle(), -360);
}

TEST_F(Inputs, SliderWithoutMouseJumpAndTooSmall)
{
    addVariable(QStringLiteral("SP"), QStringLiteral("0"));
    recordWrites();
    auto* h = place<TAbHSlider>(185);
    bind(h, QStringLiteral("SP"));
    h->SetEnableMouseJump(false);
    shot(h);
    const TRect t = h->trench();
    const int y = t.Top + 2;
    // Away from the thumb: nothing.
    QTest::mouseClick(h, Qt::LeftButton, {}, QPoint(t.Left + t.width() / 2, y));
    EXPECT_EQ(h->Digit(), 100);
    EXPECT_TRUE(writes.isEmpty());
    // On the thumb, then dragged: the thumb follows the mouse.
    QTest::mousePress(h, Qt::LeftButton, {}, h->thumbCentre());
    QTest::mouseMove(h, QPoint(t.Left + t.width() / 4, y));
    QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(t.Left + t.width() / 4, y));
    const int digit = int(std::lround(1000.0 / t.width() * (t.width() / 4)));
    EXPECT_EQ(h->Digit(), digit);
    EXPECT_EQ(writes.last(), QStringLiteral("SP=") + kvx::FloatToStrG(digit / 10.0, 7));
    // Too small to hold a thumb: only the frame; enlarged, a full paint again.
    h->resize(20, 20);
    shot(h);
    EXPECT_TRUE(h->tooSmall());
    h->resize(313, 105);
    shot(h);
    EXPECT_FALSE(h->tooSmall());
    EXPECT_EQ(h->trench(), t);
    // ButtonSize: at least 18, at most the width.
    h->SetButtonSize(10);
    EXPECT_EQ(h->ButtonSize(), 18);
    h->SetButtonSize(400);
    EXPECT_EQ(h->ButtonSize(), 313);
}

TEST_F(Inputs, SwitchPressFilterAndRunMode)
{
    // A vertical rocker on its own, showing off.
    TAbRockerSwitch own;
    finishLoading(&own);
    own.show();
    QSignalSpy downs(&own, &TControl::MouseDown);
    QTest::mouseClick(&own, Qt::LeftButton, {}, QPoint(16, 60)); // lower half: ignored
    EXPECT_EQ(downs.count(), 0);
    EXPECT_FALSE(own.Checked());
    QTest::mouseClick(&own, Qt::LeftButton, {}, QPoint(16, 20)); // upper half: on
    EXPECT_EQ(downs.count(), 1);
    EXPECT_TRUE(own.Checked());
    EXPECT_EQ(own.StatusInt(), 1);
    QTest::mouseClick(&own, Qt::LeftButton, {}, QPoint(16, 20)); // on: the upper half is ignored
    EXPECT_TRUE(own.Checked());

    // On a scheme in run mode: the press changes the switch's picture only.
    const int var = addVariable(QStringLiteral("K"), QStringLiteral("0"));
    recordWrites();
    auto* t = place<TAbToggleSwitch>(190);
    bind(t, QStringLiteral("K"));
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(12, 10));
    EXPECT_TRUE(t->Checked());
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_EQ(rt.vars().at(var).ValueStr, QStringLiteral("0"));
    // The variable's next value overwrites it.
    rt.WriteVariableByName(QStringLiteral("K"), QStringLiteral("2"));
    EXPECT_FALSE(t->Checked());

    // In edit mode a press drags the switch and does not toggle it.
    t->setDragMode(TControl::dmAutomatic);
    const QPoint before = t->pos();
    QTest::mousePress(t, Qt::LeftButton, {}, QPoint(12, 10));
    QTest::mouseMove(t, QPoint(40, 40));
    QTest::mouseRelease(t, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_FALSE(t->Checked());
    EXPECT_NE(t->pos(), before);
}

TEST_F(Inputs, ColourButtonClickRunsItsScriptInRunModeOnly)
{
    auto* b = place<TAbColBitBtn>(188);
    b->setHelpKeyword(QStringLiteral("Записать(X,1)"));
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(30, 15));
    EXPECT_EQ(host.scripts, QStringList{QStringLiteral("Записать(X,1)")});
    host.run = false;
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(30, 15));
    EXPECT_EQ(host.scripts.size(), 1);
    // In edit mode a press moves the button and does not check it.
    b->setDragMode(TControl::dmAutomatic);
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(30, 15));
    EXPECT_FALSE(b->Checked());
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(30, 15));
}

// The operator instruments side by side as an operator sees them, grabbed
// into "instrument_inputs.png" in the test's folder for a look by eye.
TEST_F(Inputs, PanelLook)
{
    scheme.setStyleSheet(QString());
    auto* d = place<TAbDial>(183, 10, 10);
    auto* g = place<TAbGearDial>(184, 140, 10);
    auto* h = place<TAbHSlider>(185, 260, 10);
    auto* v = place<TAbVSlider>(186, 590, 10);
    auto* led1 = place<TAbLED>(187, 10, 200);
    auto* led2 = place<TAbLED>(187, 10, 240);
    auto* b1 = place<TAbColBitBtn>(188, 100, 200);
    auto* b2 = place<TAbColBitBtn>(188, 100, 250);
    auto* r1 = place<TAbRockerSwitch>(189, 260, 200);
    place<TAbRockerSwitch>(189, 300, 200);
    auto* t1 = place<TAbToggleSwitch>(190, 350, 200);
    place<TAbToggleSwitch>(190, 390, 200);
    auto* d2 = place<TAbDial>(183, 440, 140);
    d->SetValue(35);
    g->SetValue(40);
    h->SetValue(75);
    v->SetValue(60);
    v->SignalSettings()->setValueUnit(QStringLiteral("кВ"));
    d->SignalSettings()->SetName1(QStringLiteral("Уставка"));
    d->SignalSettings()->SetName2(QStringLiteral("Т1"));
    led1->SetCaption(QStringLiteral("Авария"));
    led1->SetStatusInt(1);
    led2->SetCaption(QStringLiteral("Норма"));
    b1->SetTextOn(QStringLiteral("Пуск"));
    b1->SetTextOff(QStringLiteral("Пуск"));
    b2->SetTextOn(QStringLiteral("Стоп"));
    b2->SetTextOff(QStringLiteral("Стоп"));
    b2->SetChecked(true);
    r1->SetStatusInt(1);
    t1->SetStatusInt(1);
    pushValue(d2, QStringLiteral("X"), QStringLiteral("???"));
    QImage img = scheme.grab().toImage();
    EXPECT_TRUE(img.save(QStringLiteral("instrument_inputs.png")));
}

// ---- component text --------------------------------------------------------------------------------

namespace {
// Written, read into a control made as the scheme reader makes it, written
// again: the same text, nothing reported.
void expectRoundTrip(QObject* c, ComponentFactory& factory)
{
    const QString first = componentText(c);
    TextObject t;
    QString err;
    ASSERT_TRUE(parseObject(first, t, &err)) << err.toStdString();
    QObject* back = factory.createForLoad(classCode(t.className), t.name + QStringLiteral("_copy"));
    ASSERT_TRUE(back) << t.className.toStdString();
    ReadReport report;
    applyText(back, t, &report, false);
    EXPECT_TRUE(report.skipped.isEmpty()) << report.skipped.join(QLatin1Char('\n')).toStdString();
    QString second = componentText(back);
    second.replace(back->objectName(), c->objectName());
    EXPECT_EQ(second, first) << t.className.toStdString();
}
} // namespace

TEST_F(Inputs, EveryClassThroughItsTextAndBack)
{
    for (int code = 183; code <= 190; ++code) {
        QObject* c = factory.CreateSchemeComponent(code, 20, 30);
        ASSERT_TRUE(c) << code;
        expectRoundTrip(c, factory);
    }
    // And with settings away from their first values.
    auto* d = qobject_cast<TAbDial*>(factory.CreateSchemeComponent(183, 5, 5));
    d->SetOptions(TAbDial::opValue | TAbDial::opScale);
    d->BevelDial()->setColor(0x112233);
    d->FontValue()->setColor(0x0000FF);
    d->SetNamePerem(QStringLiteral("U_ввод"));
    d->SetValue(33.5f);
    expectRoundTrip(d, factory);
    auto* g = qobject_cast<TAbGearDial*>(factory.CreateSchemeComponent(184, 5, 5));
    g->SetRotAngle(-720);
    g->SetStartAngle(90);
    expectRoundTrip(g, factory);
    auto* v = qobject_cast<TAbVSlider*>(factory.CreateSchemeComponent(186, 5, 5));
    v->SetOptions(TAbVSlider::opValue);
    v->SetButtonSize(40);
    v->SetEnableMouseJump(false);
    v->SetColorTrench(0x0000FF);
    expectRoundTrip(v, factory);
    auto* led = qobject_cast<TAbLED*>(factory.CreateSchemeComponent(187, 5, 5));
    led->SetLED_Position(TAbLED::lpBottom);
    led->LED()->setShape(TLED::sArrowUp);
    led->SetStatusBit(3);
    led->SetFlashing(true);
    led->Font()->setSize(12);
    expectRoundTrip(led, factory);
    auto* r = qobject_cast<TAbRockerSwitch*>(factory.CreateSchemeComponent(189, 5, 5));
    r->SetOrientation(TAbSwitch::boHorizontal);
    r->SetSwapGraphic(true);
    r->SetLEDHeight(0);
    r->SetChecked(true);
    expectRoundTrip(r, factory);
}

TEST_F(Inputs, ColourButtonTextByteForByte)
{
    // A button with a glyph of three 2 x 1 cells, as the scheme file holds it.
    TAbColBitBtn b;
    b.setObjectName(QStringLiteral("vsVSlider77"));
    b.setLeft(8);
    b.setTop(16);
    QImage g(6, 1, QImage::Format_RGB32);
    const QRgb px[] = {qRgb(255, 255, 255), qRgb(255, 0, 0), qRgb(255, 255, 255), qRgb(0, 0, 255),
                       qRgb(255, 255, 255), qRgb(255, 255, 0)};
    for (int x = 0; x < 6; ++x)
        g.setPixel(x, 0, px[x]);
    b.Glyph()->setImage(g);
    b.SetNumGlyph(3);
    b.SetTextOn(QStringLiteral("Кн vsVSlider77"));
    b.SetTextOff(QStringLiteral("Кн vsVSlider77"));
    b.setHelpKeyword(QStringLiteral("Пуск"));
    // The bitmap file: "BM", file size 74, offset 54; a 40-byte info header
    // (6 x 1, one plane, 24 bits, 20 bytes of pixels, 96 dots per inch);
    // one row blue-green-red per pixel, padded to 20 bytes. Before it the
    // file's length, 74.
    const QString glyph = QStringLiteral(
        "  Glyph.Data = {\r\n"
        "    4A000000424D4A00000000000000360000002800000006000000010000000100\r\n"
        "    18000000000014000000C40E0000C40E00000000000000000000FFFFFF0000FF\r\n"
        "    FFFFFFFF0000FFFFFF00FFFF0000}\r\n");
    const QString want = QStringLiteral(
        "object vsVSlider77: TAbColBitBtn\r\n"
        "  Left = 8\r\n"
        "  Top = 16\r\n"
        "  Width = 65\r\n"
        "  Height = 33\r\n"
        "  HelpKeyword = 'Пуск'\r\n"
        "  TextOn = 'Кн vsVSlider77'\r\n"
        "  TextOff = 'Кн vsVSlider77'\r\n"
        "  TextColOn = clLime\r\n"
        "  TextColOff = clBlack\r\n"
        "  TextColDisabled = clBtnShadow\r\n"
        "  Text3D = True\r\n"
        "  ColorOn = clBtnFace\r\n"
        "  ColorOff = clBtnFace\r\n"
        "  ColorDisabled = 10526880\r\n"
        "  GradBtnFace.ColorFrom = 15790320\r\n"
        "  GradBtnFace.ColorTo = 6908265\r\n"
        "  GradBtnFace.Visible = True\r\n"
        "  GradBtnFace.Style = gsHorizontal1\r\n"
        "  ButtonBevel.Width = 4\r\n"
        "  Beveled = True\r\n"
        "  Flat = False\r\n"
        "  Transparent = False\r\n")
        + glyph + QStringLiteral(
        "  NumGlyph = 3\r\n"
        "  PosGlyph = pLeft\r\n"
        "  PosHorizontal = phCenter\r\n"
        "  PosVertical = pvCenter\r\n"
        "  Spacing = 4\r\n"
        "  OffsetX = 0\r\n"
        "  OffsetY = 0\r\n"
        "  OffsetDown = 1\r\n"
        "  CheckedOptions = [coGlyph, coText, coTextCol, coBtnCol, coBevel]\r\n"
        "  FlashOptions = [foGlyph, foText, foTextCol, foBtnCol]\r\n"
        "  Mode = mButton\r\n"
        "  Checked = False\r\n"
        "  Flashing = False\r\n"
        "  Frequency = ff1Hz\r\n"
        "  StatusInt = 0\r\n"
        "  StatusBit = 0\r\n"
        "  GroupIndex = 0\r\n"
        "  Font.Charset = DEFAULT_CHARSET\r\n"
        "  Font.Color = clWindowText\r\n"
        "  Font.Height = -11\r\n"
        "  Font.Name = 'MS Sans Serif'\r\n"
        "  Font.Style = [fsBold]\r\n"
        "  ParentFont = False\r\n"
        "end");
    const QString text = componentText(&b);
    EXPECT_EQ(text, want) << text.toStdString();
    TextObject t;
    ASSERT_TRUE(parseObject(want, t, nullptr));
    TAbColBitBtn back;
    ReadReport report;
    applyText(&back, t, &report, true);
    EXPECT_TRUE(report.skipped.isEmpty()) << report.skipped.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(back.Glyph()->image().size(), QSize(6, 1));
    EXPECT_EQ(back.glyphTransparentColor() & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(componentText(&back), want);
}

TEST_F(Inputs, BadSettingsInTextsAreCorrectedOrRefusedAndReported)
{
    struct Case {
        const char* name;
        QString text;
        QString reported; // what the reader names: a refused property, or a correction
        std::function<void(QObject*)> check;
    };
    const QList<Case> cases = {
        {"button size below 18", QStringLiteral("object S: TAbHSlider\r\n  ButtonSize = 10\r\nend"),
         QStringLiteral("ButtonSize: 10 corrected to 18"), [](QObject* o) { EXPECT_EQ(o->property("ButtonSize").toInt(), 18); }},
        {"no turning range", QStringLiteral("object G: TAbGearDial\r\n  RotAngle = 0\r\nend"),
         QStringLiteral("RotAngle"), [](QObject* o) { EXPECT_EQ(o->property("RotAngle").toInt(), 3600); }},
        {"no glyph cells", QStringLiteral("object B: TAbColBitBtn\r\n  NumGlyph = 0\r\nend"),
         QStringLiteral("NumGlyph"), [](QObject* o) { EXPECT_EQ(o->property("NumGlyph").toInt(), 1); }},
        {"negative lamp", QStringLiteral("object R: TAbRockerSwitch\r\n  LEDHeight = -4\r\nend"),
         QStringLiteral("LEDHeight"), [](QObject* o) { EXPECT_EQ(o->property("LEDHeight").toInt(), 8); }},
        {"glyph that is no bitmap",
         QStringLiteral("object B: TAbColBitBtn\r\n  Glyph.Data = {0600000030313233343536}\r\nend"),
         QStringLiteral("Glyph.Data"), [](QObject* o) {
             EXPECT_TRUE(qobject_cast<TAbColBitBtn*>(o)->Glyph()->isEmpty());
             EXPECT_EQ(o->property("NumGlyph").toInt(), 1);
         }},
    };
    for (const Case& c : cases) {
        TextObject t;
        ASSERT_TRUE(parseObject(c.text, t, nullptr)) << c.name;
        QObject* o = factory.createForLoad(classCode(t.className), t.name);
        ReadReport report;
        applyText(o, t, &report, false);
        if (c.reported.contains(QLatin1String("corrected"))) { // kept, with the setter's value
            EXPECT_TRUE(report.skipped.isEmpty()) << c.name;
            EXPECT_EQ(report.corrected, QStringList{c.reported}) << c.name;
        } else {
            ASSERT_EQ(report.skipped.size(), 1) << c.name;
            EXPECT_TRUE(report.skipped.first().startsWith(c.reported)) << c.name << ": "
                                                                      << report.skipped.first().toStdString();
        }
        c.check(o);
        // Still usable: it paints.
        shot(qobject_cast<QWidget*>(o));
    }
}
