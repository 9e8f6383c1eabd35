// Repainting a 1920 x 1080 window of 100 instrument panels (outer and inner
// bevel, vertical scale, bar with its value text) against the same window
// filled with 100 of Qt's own progress bars. Repaints per second are the
// items_per_second of each; the ratio instruments / progress bars is the
// figure to watch (the panels should keep 20 repaints a second or more).
// The widgets of later instruments join the grid as they come.
#include <InstrumentControls.h>
#include <InstrumentPainters.h>

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QProgressBar>
#include <QWidget>
#include <benchmark/benchmark.h>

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

void BM_InstrumentPanels(benchmark::State& state) { repaint(state, true); }
void BM_ProgressBarGrid(benchmark::State& state) { repaint(state, false); }

} // namespace

BENCHMARK(BM_InstrumentPanels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgressBarGrid)->Unit(benchmark::kMillisecond);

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
