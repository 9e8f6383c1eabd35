// The display instruments: value box arithmetic, minimum sizes, offscreen
// renders probed where each widget's reported geometry puts its parts, the
// missing and bad value looks, and streaming traps.
#include <ElementBinding.h>
#include <ElementClasses.h>
#include <ElementRegistry.h>
#include <ValueBox.h>
#include <ValueIndicator.h>
#include <ValueRules.h>

#include <ComponentStream.h>
#include <ComponentText.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

using namespace instruments;

namespace {


// A scheme window of a known colour holding the widget under test.
struct Scheme : ::testing::Test {
    QWidget window;
    void SetUp() override
    {
        elements::registerElementClasses();
        window.resize(600, 500);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, QColor(200, 100, 50));
        window.setPalette(pal);
        window.setAutoFillBackground(true);
    }
    // Places a control as the factory does and finishes it.
    template <typename T>
    T* place(int x = 10, int y = 10)
    {
        auto* c = new T(&window);
        c->move(x, y);
        c->SetAutoSize(false);
        elements::finishLoading(c);
        c->show();
        return c;
    }
    // A paint measures the control; it takes its minimum size after the
    // paint, so the picture is taken once that has happened.
    QImage grab(QWidget* w)
    {
        QCoreApplication::processEvents();
        w->grab();
        QCoreApplication::processEvents();
        return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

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
    struct Case {
        TRect r;
        int sw, sh, uw, frame, margin;
        TRect expected;
    };
    const Case cases[] = {
        // x = left + (width - sw - uw - f) div 2 - f
        {{0, 0, 67, 48}, 30, 16, 10, 2, 5, {6, 0, 6 + 30 + 4 + 10, 20}},
        {{10, 20, 110, 80}, 40, 12, 0, 3, 4, {34, 20, 34 + 40 + 6 + 8, 38}},
        // Content wider than the room: the box starts left of it, never NaN or a wrap.
        {{0, 0, 10, 10}, 40, 12, 8, 2, 4, {-25, 0, -25 + 40 + 4 + 8, 16}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValueBoxRect(c.r, c.sw, c.sh, c.uw, c.frame, c.margin), c.expected)
            << c.r.Left << "," << c.r.Top << " " << c.sw;
}

TEST(ValueBoxLayout, TooWideTextShowsTheOverflowMarkNotItsTail)
{
    QImage img(60, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    QFont f;
    f.setPixelSize(14);
    const TRect r(5, 2, 45, 18);
    QImage wide = img.copy(), fits = img.copy();
    {
        QPainter p(&wide);
        DrawValueText(p, r, 0, f, 0x00FF00, QStringLiteral("12345678.6"));
    }
    {
        QPainter p(&fits);
        DrawValueText(p, r, 0, f, 0x00FF00, ValueOverflowMark());
    }
    EXPECT_EQ(wide, fits);
    // Nothing drawn outside the rectangle.
    EXPECT_EQ(wide.pixel(2, 10), qRgb(255, 255, 255));
    EXPECT_EQ(wide.pixel(50, 10), qRgb(255, 255, 255));
}

TEST_F(Scheme, ValueIndicatorMinimumSizes)
{
    auto* v = place<TAbValueInd>();
    v->SetOptions({});
    const QSize bare = v->MinimumSize();
    // Only the value box: frame twice, sizing text, its height as margins.
    CaptionMetrics m;
    m.measure(v->Font()->toQFont(QFont()), v->FontValue()->toQFont(QFont()), *v->SignalSettings(), false);
    const int tv = 2 * v->BevelValue()->TotalWidth();
    EXPECT_EQ(bare, QSize(m.sizeWidth + tv + m.sizeHeight, m.sizeHeight + tv));
    // With the unit on the box widens by the unit; off, the unit counts nothing.
    v->SetOptions(TAbValueInd::opUnit);
    EXPECT_GT(v->MinimumSize().width(), bare.width());
    // AutoSize off: a smaller control grows, a larger one keeps its size.
    v->SetOptions(TAbValueInd::opBevelOuter | TAbValueInd::opName1 | TAbValueInd::opName2 | TAbValueInd::opUnit);
    v->resize(10, 10);
    grab(v);
    EXPECT_EQ(v->size(), v->MinimumSize());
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
    QImage expected(narrow.size(), QImage::Format_RGB32);
    {
        expected.fill(Qt::black);
        QPainter p(&expected);
        DrawValueText(p, TRect(0, 0, narrow.width(), narrow.height()), 0, v->FontValue()->toQFont(QFont()),
                      0x00FF00, ValueOverflowMark());
    }
    EXPECT_EQ(img.copy(narrow), expected);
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
        EXPECT_NE(img.copy(vr), before.copy(vr)) << state;
        EXPECT_GT(countColour(img, vr, qRgb(128, 128, 128)), 5) << state;
        EXPECT_EQ(v->Value(), 42.5f);
        EXPECT_EQ(v->MinMax()->Max(), maxBefore);
        EXPECT_EQ(v->MinMax()->Min(), minBefore);
    }
    elements::pushValue(v, QStringLiteral("V"), QStringLiteral("42.5"));
    EXPECT_TRUE(v->valueState().isEmpty());
    EXPECT_EQ(grab(v).copy(vr), before.copy(vr));
}

TEST_F(Scheme, NewlyPlacedIndicatorTakesSettingsAtOnce)
{
    auto* v = place<TAbValueInd>();
    v->resize(120, 70);
    v->SetValue(10.0f);
    grab(v);
    const QRect vr = v->ValueRect.toQRect();
    v->BevelValue()->setColor(0x0000FF); // red face
    const QImage img = grab(v);
    EXPECT_GT(countColour(img, v->ValueRect.toQRect(), qRgb(255, 0, 0)), vr.width() * vr.height() / 3);
}
