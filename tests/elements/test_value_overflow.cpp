// Every element that shows a number as text, given one wider than its room:
// the number shows whole or as the overflow mark, never cut (a cut number
// reads as another number: "1234567.04" as "234567.0", "-987653.96" as
// "987653.9").
//
// How it is seen: two different numbers of the same width (and both past
// the element's scale, so that needles and bars stand alike) must draw the
// same picture. A cut number shows some of its digits, so the two differ.
#include <CylinderBar.h>
#include <DataControls.h>
#include <ElementBinding.h>
#include <ElementClasses.h>
#include <ElementRegistry.h>
#include <InstrumentControls.h>
#include <InstrumentSettings.h>
#include <TStaticTextVs.h>
#include <ValueFit.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

namespace {

QImage grabOf(QWidget* w)
{
    QCoreApplication::processEvents();
    (void)w->grab(); // an instrument takes its layout at its first paint
    QCoreApplication::processEvents();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A channel's scale settings (ValueFrom, ValueTo) of a trend: its labels
// run from one to the other.
void setScale(QObject* c, const char* settings, double from, double to)
{
    auto* s = c->property(settings).value<QObject*>();
    ASSERT_NE(s, nullptr) << settings;
    s->setProperty("ValueFrom", from);
    s->setProperty("ValueTo", to);
}

struct Shown {
    const char* what;
    const char* cls;
    QSize size;
    // How the element gets to show the number: its variable, a cell, a scale.
    std::function<void(QObject*, const QString&)> show;
    std::function<void(QObject*)> prepare = {};
};

void byVariable(QObject* c, const QString& text)
{
    elements::pushValue(c, QStringLiteral("V"), text);
}

} // namespace

TEST(ValueOverflow, NoElementDrawsACutNumber)
{
    elements::registerElementClasses();
    QWidget window;
    window.resize(700, 500);

    const auto bound = [](QObject* c) {
        c->setProperty("AutoSize", false); // instruments that may grow are held at the size given
    };
    const Shown table[] = {
        // The example's value text: 70 px, centred.
        {"value text", "TStaticTextVs", {70, 18}, byVariable,
         [](QObject* c) { c->setProperty("Decnimal", 2); }},
        {"value indicator", "TAbValueInd", {90, 60}, byVariable, bound},
        {"bar with its label inside", "TAbBar", {60, 120}, byVariable, bound},
        {"vertical bar", "TAbVBar", {80, 160}, byVariable, bound},
        {"horizontal bar", "TAbHBar", {160, 80}, byVariable, bound},
        {"thermometer", "TAbThermometer", {80, 200}, byVariable, bound},
        {"tank", "TAbTank", {90, 160}, byVariable, bound},
        {"vertical meter", "TAbVMeter", {90, 180}, byVariable, bound},
        {"horizontal meter", "TAbHMeter", {180, 90}, byVariable, bound},
        {"120° meter", "TAb120Meter", {150, 120}, byVariable, bound},
        {"180° meter", "TAb180Meter", {150, 120}, byVariable, bound},
        {"270° meter", "TAb270Meter", {150, 150}, byVariable, bound},
        {"dial", "TAbDial", {120, 120}, byVariable, bound},
        {"gear dial", "TAbGearDial", {120, 120}, byVariable, bound},
        {"horizontal slider", "TAbHSlider", {160, 70}, byVariable, bound},
        {"vertical slider", "TAbVSlider", {70, 160}, byVariable, bound},
        {"grid cell", "TStringGrid", {140, 60},
         [](QObject* c, const QString& text) { static_cast<TStringGrid*>(c)->setCell(1, 1, text); }},
        // A trend too narrow for its scale's labels (the mini trend grows to
        // take them whole).
        {"trend's scale", "TAbTrend", {40, 160},
         [](QObject* c, const QString& text) {
             const double v = text.toDouble();
             setScale(c, "Channel1", v < 0 ? v : -v, v < 0 ? -v : v);
         }},
    };
    // Each pair: two numbers of one width, too wide for any of the rooms above.
    const struct {
        const char* sign;
        QString a, b;
    } pairs[] = {
        {"positive", QStringLiteral("1234567.04"), QStringLiteral("9876543.21")},
        {"negative", QStringLiteral("-987653.96"), QStringLiteral("-123456.78")},
    };

    for (const Shown& s : table) {
        SCOPED_TRACE(s.what);
        std::unique_ptr<QObject> owner(ElementRegistry::instance().create(QString::fromLatin1(s.cls), &window));
        auto* w = qobject_cast<QWidget*>(owner.get());
        ASSERT_NE(w, nullptr) << s.cls;
        w->setProperty("NamePerem", QStringLiteral("V"));
        if (s.prepare)
            s.prepare(w);
        elements::finishLoading(w);
        w->move(10, 10);
        w->resize(s.size);
        w->show();
        for (const auto& p : pairs) {
            s.show(w, p.a);
            const QImage first = grabOf(w);
            s.show(w, p.b);
            const QImage second = grabOf(w);
            if (first != second && !qEnvironmentVariableIsEmpty("KORVEX_SHOTS")) {
                first.save(qEnvironmentVariable("KORVEX_SHOTS") + QStringLiteral("/%1_%2_a.png").arg(QLatin1String(s.cls), QLatin1String(p.sign)));
                second.save(qEnvironmentVariable("KORVEX_SHOTS") + QStringLiteral("/%1_%2_b.png").arg(QLatin1String(s.cls), QLatin1String(p.sign)));
            }
            EXPECT_TRUE(first == second) << p.sign << ": " << qPrintable(p.a) << " and " << qPrintable(p.b)
                                         << " draw different digits";
        }
    }
}

// The value text shows the mark where the number does not fit, and the
// number itself where it does.
TEST(ValueOverflow, ValueTextShowsTheMarkInPlaceOfATooWideNumber)
{
    elements::registerElementClasses();
    QWidget window;
    window.resize(300, 100);
    auto make = [&](const QString& caption) {
        auto* t = new TStaticTextVs(&window);
        t->resize(70, 18);
        t->setCaption(caption);
        t->show();
        return t;
    };
    TStaticTextVs* value = make(QString());
    value->SetNamePerem(QStringLiteral("V"));
    const QImage mark = grabOf(make(elements::valueOverflowMark()));
    for (const char* text : {"1234567.04", "-987653.96", "123456789"}) {
        elements::pushValue(value, QStringLiteral("V"), QString::fromLatin1(text));
        EXPECT_TRUE(grabOf(value) == mark) << text;
    }
    elements::pushValue(value, QStringLiteral("V"), QStringLiteral("-12.5"));
    EXPECT_EQ(value->Caption(), QStringLiteral("-12.50"));
    EXPECT_TRUE(grabOf(value) == grabOf(make(QStringLiteral("-12.50"))));
}

// A cylinder's percentage too wide for the cylinder shows the mark: what
// the text adds to the bar is no wider than the mark.
TEST(ValueOverflow, CylinderPercentageIsNeverCut)
{
    QWidget window;
    window.resize(300, 100);
    TProgressCyl bar(&window);
    bar.Font()->setSize(12);
    const QFontMetrics fm(bar.Font()->toQFont(bar.font()));
    const int markWidth = fm.horizontalAdvance(elements::valueOverflowMark());
    const int fullWidth = fm.horizontalAdvance(QStringLiteral("100%"));
    ASSERT_GT(fullWidth - markWidth, 6);
    bar.resize((markWidth + fullWidth) / 2, 30);
    bar.show();
    bar.setPosition(100);
    bar.setShowText(false);
    const QImage plain = grabOf(&bar);
    bar.setShowText(true);
    ASSERT_EQ(bar.shownText(), QStringLiteral("100%"));
    const QImage text = grabOf(&bar);
    int left = text.width(), right = -1;
    for (int y = 0; y < text.height(); ++y)
        for (int x = 0; x < text.width(); ++x)
            if (text.pixel(x, y) != plain.pixel(x, y)) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
    ASSERT_GE(right, left) << "the text is drawn";
    EXPECT_LE(right - left + 1, markWidth + 2) << "ink from " << left << " to " << right << " of " << text.width();
}
