// Repainting a 1920 x 1080 window of 100 instrument panels (outer and inner
// bevel, vertical scale, bar with its value text) against the same window
// filled with 100 of Qt's own progress bars. Repaints per second are the
// items_per_second of each; the ratio instruments / progress bars is the
// figure to watch (the panels should keep 20 repaints a second or more).
// The display instruments are measured the same way against a grid of Qt's
// progress bars, dials and LCD numbers: full repaints, and a new value for
// all 100 with its repaint. The trends tick: scrolling mini trends and
// recorders with a full chart, a tick of every one and a repaint per item.
#include <ComponentStream.h>
#include <ElementBinding.h>
#include <ElementClasses.h>
#include <ElementRegistry.h>
#include <AbMiniTrend.h>
#include <AbTrend.h>
#include <InstrumentControls.h>
#include <InstrumentPainters.h>

#include <QApplication>
#include <QDial>
#include <QGridLayout>
#include <QImage>
#include <QLCDNumber>
#include <QPainter>
#include <QProgressBar>
#include <QSlider>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <cmath>

using namespace instruments;

namespace {

constexpr int kColumns = 10, kRows = 10;

// A panel as the bar instruments paint it.
class BenchPanel : public TAbAnalogGControl {
public:
    explicit BenchPanel(QObject* owner) : TAbAnalogGControl(owner)
    {
        m_inner.setStyle(TAbSBevel::bsLowered);
        m_inner.setSpacing(2);
        m_bar.setOptions(TBarSettings::opValue | TBarSettings::opUnit);
        m_scale.Font()->setSize(7);
        m_outer.SurfaceGrad()->setVisible(true);
        elements::finishLoading(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        TRect r(0, 0, width(), height());
        m_outer.Draw(p, r);
        m_inner.Draw(p, r);
        m_scale.MeasureVertical(p, SignalSettings()->ValueTo(), SignalSettings()->ValueFrom());
        TRect scale(r.Left, r.Top + m_scale.LabelHeight / 2, r.Left + m_scale.ScaleWidth,
                    r.Bottom - m_scale.LabelHeight / 2);
        m_scale.DrawVertical(p, scale);
        m_bar.BarRect = TRect(scale.Right + 4, scale.Top, r.Right, scale.Bottom);
        m_bar.ValueText = ValueText;
        m_bar.UnitText = SignalSettings()->ValueUnit();
        m_bar.DrawBar(p, Position);
    }

private:
    TAbSBevel m_outer, m_inner;
    TScaleSettings m_scale;
    TBarSettings m_bar;
};

QWidget* makeWindow(bool instruments)
{
    auto* w = new QWidget;
    w->resize(1920, 1080);
    const int cw = 1920 / kColumns, ch = 1080 / kRows;
    for (int i = 0; i < kColumns * kRows; ++i) {
        QWidget* c;
        if (instruments) {
            auto* panel = new BenchPanel(w);
            panel->SetValue(float(i % 100));
            c = panel;
        } else {
            auto* bar = new QProgressBar(w);
            bar->setOrientation(Qt::Vertical);
            bar->setValue(i % 100);
            c = bar;
        }
        c->setGeometry((i % kColumns) * cw, (i / kColumns) * ch, cw - 4, ch - 4);
    }
    return w;
}

void repaint(benchmark::State& state, bool instruments)
{
    std::unique_ptr<QWidget> w(makeWindow(instruments));
    QImage target(w->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        w->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations()); // repaints
}

// Half scrolling mini trends, half eight-channel recorders with a full
// chart of records; one item is a tick of every trend followed by a repaint
// of the window.
void BM_TrendTicks(benchmark::State& state)
{
    QWidget w;
    w.resize(1920, 1080);
    const int cw = 1920 / kColumns, ch = 1080 / kRows;
    QList<TAbMiniTrend*> minis;
    QList<TAbTrend*> recorders;
    for (int i = 0; i < kColumns * kRows; ++i) {
        QWidget* c;
        if (i % 2 == 0) {
            auto* m = new TAbMiniTrend(&w);
            elements::finishLoading(m);
            minis << m;
            c = m;
        } else {
            auto* t = new TAbTrend(&w);
            t->SetOptions(t->Options() | TAbTrend::opCaption);
            elements::finishLoading(t);
            recorders << t;
            c = t;
        }
        c->setGeometry((i % kColumns) * cw, (i / kColumns) * ch, cw - 4, ch - 4);
    }
    QImage target(w.size(), QImage::Format_ARGB32_Premultiplied);
    w.render(&target); // lays the charts out
    for (TAbTrend* t : recorders)
        for (int k = 0; k < 400; ++k)
            t->AddRecord();
    int n = 0;
    for (auto _ : state) {
        ++n;
        for (TAbMiniTrend* m : minis) {
            m->SetValueCh1(float(50 + 40 * std::sin(n / 10.0)));
            m->ScrollTick();
        }
        for (TAbTrend* t : recorders) {
            t->GetChannel1()->SetValue(float(50 + 40 * std::sin(n / 10.0)));
            t->AddRecord();
        }
        w.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations()); // ticks with repaints
}

void BM_InstrumentPanels(benchmark::State& state) { repaint(state, true); }
void BM_ProgressBarGrid(benchmark::State& state) { repaint(state, false); }

// The display instruments of a scheme (value indicator, bars, thermometer,
// tank, linear and round meters in turn), placed as the factory places them,
// against a grid of Qt's progress bars, dials and LCD numbers.
const char* const kDisplays[] = {"TAbValueInd", "TAbBar", "TAbVBar", "TAbHBar", "TAbThermometer", "TAbTank",
                                 "TAbVMeter", "TAbHMeter", "TAb120Meter", "TAb180Meter", "TAb270Meter"};

struct Grid {
    std::unique_ptr<QWidget> window;
    QList<TAbAnalogGControl*> displays;
    QList<QWidget*> qt;
};

Grid makeGrid(bool displays)
{
    Grid g;
    g.window = std::make_unique<QWidget>();
    g.window->resize(1920, 1080);
    elements::registerElementClasses();
    const int cw = 1920 / kColumns, ch = 1080 / kRows;
    for (int i = 0; i < kColumns * kRows; ++i) {
        QWidget* c;
        if (displays) {
            auto* d = qobject_cast<TAbAnalogGControl*>(ElementRegistry::instance().create(
                QString::fromLatin1(kDisplays[i % std::size(kDisplays)]), g.window.get()));
            d->setProperty("AutoSize", false);
            elements::finishLoading(d);
            d->SetValue(float(i % 100));
            g.displays << d;
            c = d;
        } else if (i % 3 == 0) {
            auto* bar = new QProgressBar(g.window.get());
            bar->setOrientation(Qt::Vertical);
            c = bar;
        } else if (i % 3 == 1) {
            c = new QDial(g.window.get());
        } else {
            auto* lcd = new QLCDNumber(6, g.window.get());
            lcd->setSegmentStyle(QLCDNumber::Flat);
            c = lcd;
        }
        if (!displays)
            g.qt << c;
        c->setGeometry((i % kColumns) * cw, (i / kColumns) * ch, cw - 4, ch - 4);
    }
    return g;
}

void pushAll(Grid& g, int step)
{
    for (int i = 0; i < g.displays.size(); ++i)
        g.displays[i]->SetValue(float((i + step) % 100) + 0.5f);
    for (int i = 0; i < g.qt.size(); ++i) {
        const int v = (i + step) % 100;
        if (auto* bar = qobject_cast<QProgressBar*>(g.qt[i]))
            bar->setValue(v);
        else if (auto* dial = qobject_cast<QDial*>(g.qt[i]))
            dial->setValue(v);
        else if (auto* lcd = qobject_cast<QLCDNumber*>(g.qt[i]))
            lcd->display(v + 0.5);
    }
}

void repaintGrid(benchmark::State& state, bool displays, bool push)
{
    Grid g = makeGrid(displays);
    QImage target(g.window->size(), QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        if (push)
            pushAll(g, ++step);
        g.window->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations()); // repaints (with a new value for all 100 when pushing)
}

void BM_DisplayRepaint(benchmark::State& state) { repaintGrid(state, true, false); }
void BM_QtGridRepaint(benchmark::State& state) { repaintGrid(state, false, false); }
void BM_DisplayValuePush(benchmark::State& state) { repaintGrid(state, true, true); }
void BM_QtGridValuePush(benchmark::State& state) { repaintGrid(state, false, true); }

const char* const kInputs[] = {"TAbDial", "TAbGearDial", "TAbHSlider", "TAbVSlider", "TAbLED", "TAbColBitBtn",
                               "TAbRockerSwitch", "TAbToggleSwitch"};

void pushInputs(benchmark::State& state, bool ours)
{
    QWidget window;
    window.resize(1920, 1080);
    elements::registerElementClasses();
    QList<QObject*> inputs;
    QList<QAbstractSlider*> qt;
    const int cw = 1920 / kColumns, ch = 1080 / kRows;
    for (int i = 0; i < kColumns * kRows; ++i) {
        QWidget* c;
        if (ours) {
            QObject* o = ElementRegistry::instance().create(QString::fromLatin1(kInputs[i % std::size(kInputs)]), &window);
            elements::finishLoading(o);
            inputs << o;
            c = qobject_cast<QWidget*>(o);
        } else {
            QAbstractSlider* s = i % 2 ? static_cast<QAbstractSlider*>(new QDial(&window))
                                       : new QSlider(i % 4 ? Qt::Vertical : Qt::Horizontal, &window);
            qt << s;
            c = s;
        }
        c->setGeometry((i % kColumns) * cw, (i / kColumns) * ch, cw - 4, ch - 4);
    }
    QImage target(window.size(), QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        ++step;
        for (int i = 0; i < inputs.size(); ++i)
            elements::pushValue(inputs[i], QStringLiteral("X"), QString::number((i + step) % 100));
        for (int i = 0; i < qt.size(); ++i)
            qt[i]->setValue((i + step) % 100);
        window.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations()); // pushes into all 100 with their repaint
}

void BM_InputValuePush(benchmark::State& state) { pushInputs(state, true); }
void BM_QtDialSliderValuePush(benchmark::State& state) { pushInputs(state, false); }

} // namespace

BENCHMARK(BM_InstrumentPanels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgressBarGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtGridRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayValuePush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtGridValuePush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputValuePush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtDialSliderValuePush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrendTicks)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
