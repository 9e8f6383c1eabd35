// Loading and repainting a scheme filled to the window's capacities:
// 208 drawn elements of every drawn type (pictures in 150 of them, each with
// its own on and off PNG), 9 wires, a full matrix, a screen-sized background
// picture and 50 placed control records.
#include <SchemeFile.h>
#include <SchemeHost.h>
#include <TForm1.h>
#include <VariableTable.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace scheme;

namespace {

// Host stub for TForm1: the window gets its variables from this object's own table, zoom text that
// each benchmark may set, no process mode and scheme number 1 every time; setFirstWindowUsed
// ignores its argument.
class BenchHost : public ISchemeHost {
public:
    VariableTable vars;
    QString zoom = QStringLiteral("100");
    VariableTable& variables() override { return vars; }
    bool processMode() const override { return false; }
    QString zoomText() const override { return zoom; }
    bool firstWindowUsed() const override { return true; }
    void setFirstWindowUsed(bool) override {}
    int takeNewSchemeNumber() override { return 1; }
};

// Builds one scheme at full load in a temporary folder: each PNG file and full.shm go there, and
// the same text stays in bytes for the in-memory benchmarks. The folder lives as long as this
// object, so the files stay readable for every benchmark.
struct FullScheme {
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;

    FullScheme()
    {
        SchemeModel m;
        m.schemeName = QStringLiteral("Полная схема");
        const int kinds[] = {4, 1, 2, 3, 6, 8, 13, 14, 15, 19, 25, 30, 50};
        int pictures = 0;
        // Elements 1 to 150 are pictures, and the rest take kinds[i % 13], so i = 151 takes
        // kinds[8]. They sit on a grid 16 to a row: i = 17 gives col 0, row 1, placed at (20, 95).
        for (int i = 1; i <= MaxElements; ++i) {
            const int n = m.allocateElementSlot();
            const int kind = (i <= 150) ? Kind::Picture : kinds[i % 13];
            const int col = (i - 1) % 16, row = (i - 1) / 16;
            m.setElementGeometry(n, 20 + col * 110, 20 + row * 75, 1 + (i % 2), kind);
            ret& e = m.element(n);
            e.name = QStringLiteral("Эл%1").arg(i);
            e.colourState = 1 + i % 3;
            // Multiples of 3 get state 2 and the others i % 2, so i = 3, 4, 5 give 2, 0, 1.
            e.state = i % 3 == 0 ? 2 : i % 2;
            e.stateLine = 1;
            e.sourceKind = 3;
            if (kind == Kind::Picture) {
                // Each picture element takes its own picture slot and two files of its own, so
                // opening the scheme decodes 300 element images.
                e.pictureNo = m.allocatePictureSlot();
                ++pictures;
                e.pictureOn = QStringLiteral("on%1.png").arg(i);
                e.pictureOff = QStringLiteral("off%1.png").arg(i);
                QImage on(54, 31, QImage::Format_RGB32), off(54, 31, QImage::Format_RGB32);
                on.fill(QColor(0, 100 + i % 100, 200));
                off.fill(QColor(200, 100, i % 100));
                on.save(dir.filePath(e.pictureOn), "PNG");
                off.save(dir.filePath(e.pictureOff), "PNG");
            }
        }
        m.pictureCount = MaxPictures;
        m.wireCount = MaxWires;
        for (int w = 1; w <= MaxWires; ++w) {
            retprov& r = m.wire(w);
            r.used = 1;
            r.isLine = w % 2;
            // Wire w runs from element 150 + w to 160 + w, so both ends lie past the 150 picture
            // elements.
            r.fromElement = 150 + w;
            r.toElement = 160 + w;
            r.x1 = 30; r.y1 = 30 + w * 80; r.x2 = 900; r.y3 = 40 + w * 80; r.x4 = 1200; r.y5 = 50 + w * 80;
            r.x6 = 1700; r.y7 = 60 + w * 80;
        }
        // Every element-wire cell gets (e + w) % 4; for example, element 2 and wire 3 get 1.
        for (int e = 1; e <= MaxElements; ++e)
            for (int w = 1; w <= MaxWires; ++w)
                m.setMatrix(e, w, quint8((e + w) % 4));
        QImage bg(1920, 1080, QImage::Format_RGB32);
        bg.fill(QColor(230, 230, 250));
        bg.save(dir.filePath("fon.png"), "PNG");
        m.backgroundPictureName = QStringLiteral("fon.png");
        m.hasBackgroundPicture = true;
        QList<PlacedControlRecord> controls;
        for (int i = 0; i < 50; ++i)
            controls.append({QStringLiteral("TStaticTextVs"), QStringLiteral("StaticTextVs%1").arg(i),
                             joinCommaText({QStringLiteral("object StaticTextVs%1: TStaticTextVs").arg(i),
                                            QStringLiteral("  Left = %1").arg(i * 10), QStringLiteral("  NamePerem = 'U%1'").arg(i),
                                            QStringLiteral("end")})});
        // The empty lists fill the recording and bare track bar arguments, in the order
        // BM_WriteSchemeText passes them back.
        bytes = writeSchemeText(m, {}, {}, controls);
        path = dir.filePath("full.shm");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
};

FullScheme& full()
{
    // Built on the first call and then shared, so the PNG encoding and file writing happen before
    // any timed loop.
    static FullScheme s;
    return s;
}

void BM_ReadSchemeText(benchmark::State& state)
{
    const QByteArray& bytes = full().bytes;
    for (auto _ : state) {
        SchemeFileData d;
        QString err;
        if (!readSchemeText(bytes, d, &err))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(d.model.elementCount);
    }
    // Throughput is the whole file's size for each iteration.
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_WriteSchemeText(benchmark::State& state)
{
    SchemeFileData d;
    // Reads once outside the loop, so only the writing is timed.
    readSchemeText(full().bytes, d, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(writeSchemeText(d.model, d.recording, d.bareTrackBars, d.controls));
}

// The whole open: file, 300 element pictures and the background decoded.
void BM_LoadSchemeWindow(benchmark::State& state)
{
    BenchHost host;
    for (auto _ : state) {
        // A new window on each pass makes each iteration a whole open with all its decoding. A
        // load also counts as failed when it returns true but leaves an error text.
        TForm1 w(&host);
        w.model().loadPath = full().path;
        QString err;
        if (!w.loadSchemeFileQuiet(&err) || !err.isEmpty())
            state.SkipWithError("load failed");
    }
}

void BM_FullRepaint(benchmark::State& state)
{
    BenchHost host;
    // The range argument is the zoom in percent, so the repaint runs at 100 and at 150.
    host.zoom = QString::number(state.range(0));
    TForm1 w(&host);
    w.Image1->resizeCanvas(QSize(1920, 1080)); // a full-HD screen
    w.model().loadPath = full().path;
    QString err;
    if (!w.loadSchemeFileQuiet(&err)) {
        state.SkipWithError("load failed");
        return;
    }
    // The grid is switched on after the load, so every timed repaint draws it too.
    w.model().gridVisible = true;
    for (auto _ : state)
        w.DrawScheme();
    // Pixels of the canvas after the runs; with the 1920 × 1080 size set above, that is 2,073,600.
    state.counters["canvas_px"] = double(w.Image1->canvas().width()) * w.Image1->canvas().height();
}

} // namespace

BENCHMARK(BM_ReadSchemeText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteSchemeText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadSchemeWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRepaint)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Uses the offscreen platform unless one is already set, so the benchmarks run without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application must exist before any benchmark creates images or windows.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
