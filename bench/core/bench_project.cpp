// Saving and opening a project of a full station: 12,600 variables (every
// text and number of their records filled) and 200 Modbus devices with 10
// register groups each, beside the bare writing and reading of the same
// bytes (a temporary file renamed into place; the file read and split into
// lines). Goal: the save and the load each under 1 s.
#include "ProjectDevices.h"
#include "ProjectFile.h"
#include "Runtime.h"
#include "TextFile.h"
#include "VariableTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

// The table is filled to its capacity and the device list to its maximum, the largest project
// these limits allow.
constexpr int kVariables = VariableTable::Capacity;
constexpr int kDevices = ModbusMaxDevices;
constexpr int kGroups = 10;

// Builds the station into rt's variable table and into the global ModbusDevices and
// ModbusDeviceCount, using device slots from 1. Names cycle every 60 variables: i = 125 gives
// PS2_U5 with LabelLeft 125.
void fillStation(Runtime& rt)
{
    for (int i = 0; i < kVariables; ++i) {
        Tx2 v;
        v.Perem = QStringLiteral("PS%1_U%2").arg(i / 60).arg(i % 60);
        v.LabelLeft = i % 800, v.LabelRight = i % 800 + 60, v.LabelTop = i % 500, v.LabelBottom = i % 500 + 20;
        v.PersistReal[0] = i * 0.25, v.PersistReal[1] = -1.5e-3, v.PersistReal[2] = 1e6 + i;
        v.ValueStr = QString::number(i * 0.1, 'f', 2);
        v.Visible = 1;
        v.fon.FontName = QStringLiteral("Arial"), v.fon.FontSize = 12, v.fon.FontColor = 255;
        // Every third variable (i divisible by 3) is a formula; the rest are text-file variables.
        v.slot = quint8(i % 3 == 0 ? VarType::Formula : VarType::TextFile);
        v.Path = QStringLiteral("C:\\Data\\ps%1.txt").arg(i / 60);
        v.LineNo = i % 60 + 1;
        v.Script = QStringLiteral("\"Записать_значение_в_переменную(\"\"1\"\",\"\"X\"\",\"\"5\"\")\"");
        v.Rus_name = QStringLiteral("Напряжение шин %1").arg(i);
        v.Obj_Rus_Name = QStringLiteral("ПС %1").arg(i / 60), v.Obj_Eng_Name = QStringLiteral("PS %1").arg(i / 60);
        v.Reg_Name = QStringLiteral("reg%1").arg(i);
        v.ArchGhurnal = 1;
        rt.vars().add(v);
    }
    ModbusDeviceCount = kDevices;
    for (int d = 1; d <= kDevices; ++d) {
        TModBus_dev dev;
        dev.name = QStringLiteral("Счётчик %1").arg(d);
        dev.address = d;
        dev.groupCount = kGroups;
        for (int g = 1; g <= kGroups; ++g)
            dev.groups[size_t(g)] = TREG_MB{QStringLiteral("G%1").arg(g), 1 + g * 100, 20, 4, 0, 0, 0};
        dev.registerTotal = kGroups * 20;
        dev.protocol = 1, dev.tcpPort = 502, dev.ipAddress = QStringLiteral("127.0.0.1");
        ModbusDevices[size_t(d)] = dev;
    }
}

// Each Station owns a temporary folder and its own Runtime, while the devices live in globals
// shared by every Station.
struct Station {
    QTemporaryDir dir;
    Runtime rt;
    QString path;
    Station()
    {
        fillStation(rt);
        path = dir.filePath(QStringLiteral("station.vxp"));
    }
};

// Captures rt, serializes it with the device section and writes it atomically. The bytes are
// returned so the peer write stores exactly the same content. A failed write aborts the whole run.
QByteArray saveProject(Runtime& rt, const QString& path)
{
    ProjectDevicesSection devices;
    const QByteArray bytes = project::writeProject(project::captureProject(rt), &devices);
    if (!kvx::writeFileAtomically(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return bytes;
}

// Reads the file whole, parses it into the project data and the device section, then applies the
// data to rt and afterwards the devices.
void loadProject(Runtime& rt, const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    project::ProjectData data;
    ProjectDevicesSection devices;
    project::readProject(f.readAll(), data, &devices);
    project::applyProject(rt, std::move(data));
    devices.apply();
}

// The peers: the same bytes written through a temporary file, and read and split into lines.
void writeBare(const QString& path, const QByteArray& bytes)
{
    if (!kvx::writeFileAtomically(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
}

qsizetype readBare(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    // Counts pieces split on '\n', so a file that ends in a newline yields one extra empty piece.
    return f.readAll().split('\n').size();
}

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_SaveOverBareWrite(benchmark::State& state)
{
    Station s;
    const QString bare = s.dir.filePath(QStringLiteral("bare.vxp"));
    double save = 0, peer = 0;
    qint64 size = 0;
    // Each round times the project save and then the bare write of the very same bytes, so both
    // sides write files of equal size.
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const QByteArray bytes = saveProject(s.rt, s.path);
        const auto t1 = Clock::now();
        writeBare(bare, bytes);
        const auto t2 = Clock::now();
        save += ms(t1 - t0);
        peer += ms(t2 - t1);
        size = bytes.size();
    }
    const double n = double(state.iterations());
    state.counters["save_ms"] = save / n;
    state.counters["bare_write_ms"] = peer / n;
    state.counters["ratio"] = peer > 0 ? save / peer : 0;
    state.counters["file_kb"] = double(size) / 1024;
    state.counters["under_1s"] = save / n < 1000 ? 1 : 0;
}
BENCHMARK(BM_SaveOverBareWrite)->Unit(benchmark::kMillisecond);

void BM_LoadOverBareRead(benchmark::State& state)
{
    Station s;
    saveProject(s.rt, s.path);
    double load = 0, peer = 0;
    for (auto _ : state) {
        // Creating and destroying the fresh Runtime stays outside the benchmark's timing; load_ms
        // measures only the load itself with its own clock.
        state.PauseTiming();
        auto fresh = std::make_unique<Runtime>();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        loadProject(*fresh, s.path);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(readBare(s.path));
        const auto t2 = Clock::now();
        load += ms(t1 - t0);
        peer += ms(t2 - t1);
        // A wrong variable count or device count after the load marks the run as failed rather
        // than reporting a time for a partial project.
        if (fresh->vars().count() != kVariables || ModbusDeviceCount != kDevices)
            state.SkipWithError("the project did not come back whole");
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
    // Each counter is the mean over all iterations; ratio compares the summed totals, and under_1s
    // is 1 when the mean load is below 1000 ms.
    const double n = double(state.iterations());
    state.counters["load_ms"] = load / n;
    state.counters["bare_read_ms"] = peer / n;
    state.counters["ratio"] = peer > 0 ? load / peer : 0;
    state.counters["under_1s"] = load / n < 1000 ? 1 : 0;
}
BENCHMARK(BM_LoadOverBareRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
