// Projects: the project file with its scheme files, saved and opened the way
// the main window's "Файл" commands do it.
#include "KorvexWiring.h"
#include "ProjectCommands.h"

#include "ComponentFactory.h"
#include "Cp1251.h"
#include "Dialogs.h"
#include "GsmModem.h"
#include "ModbusMasterTables.h"
#include "Alarms.h"
#include "AlarmWindows.h"
#include "ChangePipeline.h"
#include "ProjectDevices.h"
#include "ScriptEngine.h"
#include "ScriptText.h"
#include "ProjectFile.h"
#include "SchemeControls.h"
#include "SchemeRenderer.h"
#include "TForm1.h"
#include "TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMap>
#include <QPainter>
#include <QPolygon>
#include <functional>
#include "TControl.h"
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Tests that a project, meaning a text project file plus one scheme file per window, is written
// byte for byte like the stored reference files, read back and written again unchanged. They also
// check that older, edited or damaged project files are handled. Helpers build two projects in
// code: a golden one that fills every block, and a substation example compared against the shipped
// example folder. Each test creates a main window, fills or loads it through the same commands the
// menu uses, then checks files on disk, the dialogs recorded by the fake dialog layer, and runtime
// state. The Modbus and GSM tables are process globals, so each test that touches them holds a
// DeviceTablesGuard. Setting KORVEX_WRITE_GOLDEN or KORVEX_WRITE_EXAMPLE rewrites the reference
// files from the current output.
QString goldenDir()
{
    return korvexSourceDir() + QStringLiteral("/tests/apps/data/golden");
}

// Returns the file's bytes. If the file cannot be opened, it returns a text starting "(missing: "
// followed by the path. A missing file therefore never equals real contents, and the failure
// output shows its path. OlderAndEditedFiles checks for this prefix.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("(missing: ") + path.toUtf8() + ")";
    return f.readAll();
}

// Overwrites path with bytes. Because ASSERT_TRUE sits in a void helper, a failed open ends only
// this helper and the calling test goes on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// The Modbus master and GSM tables are the program's globals: each test
// leaves them as it found them.
struct DeviceTablesGuard {
    // The default member initializers capture the four globals when the guard is built, and the
    // destructor writes them back. A test may load or build a project that changes the tables, and
    // the next test still starts from the same values.
    int devices = ModbusDeviceCount, modems = GsmModemCount, timeout = MbTimeout, repeat = RepeatCount;
    ~DeviceTablesGuard()
    {
        ModbusDeviceCount = devices;
        GsmModemCount = modems;
        MbTimeout = timeout;
        RepeatCount = repeat;
    }
};

// Reaches a scheme window's component factory through its placed-controls object, which is
// expected to be a SchemeControls.
elements::ComponentFactory& factoryOf(TForm1* w)
{
    auto* sc = dynamic_cast<elements::SchemeControls*>(w->placedControls());
    EXPECT_NE(sc, nullptr);
    return sc->factory();
}

// A folder holding a copy of the golden project.
void copyGolden(const QTemporaryDir& dir)
{
    // Copies every plain file of the golden folder, the project file and its two scheme files,
    // into the temporary folder under the same names.
    for (const QString& f : QDir(goldenDir()).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(goldenDir() + QLatin1Char('/') + f, dir.filePath(f)));
}

// One MDI sub-window per open scheme, so this is the number of schemes the main window shows.
int schemeWindowCount(TMain& main)
{
    return int(main.mdiArea()->subWindowList().size());
}

// A project with something in every block: two schemes, variables of every
// field, timers, tables, devices and settings.
void buildGoldenProject(TMain& main)
{
    Runtime& rt = main.runtime();
    // A new main window already has one scheme window; it becomes the project's first scheme,
    // named from its caption.
    auto* first = qobject_cast<TForm1*>(main.firstSchemeWindow());
    ASSERT_NE(first, nullptr);
    first->setWindowTitle(QStringLiteral("Подстанция 1"));
    first->model().schemeName = QStringLiteral("Подстанция 1");
    // An element slot is taken and placed at 100,100 as a Disconnector, so the first scheme file
    // holds one named drawn element besides its components.
    const int e = first->AllocateElementSlot();
    first->SetElementGeometry(e, 100, 100, 1, scheme::Kind::Disconnector);
    first->model().element(e).name = QStringLiteral("QS1");
    // The object names are set by hand after each component is created, so the saved scheme text
    // is the same on every run.
    auto* text = factoryOf(first).CreateSchemeComponent(129, 20, 20);
    ASSERT_NE(text, nullptr);
    text->setProperty("NamePerem", QStringLiteral("U1"));
    text->setObjectName(QStringLiteral("SttxVs1"));
    auto* pic = factoryOf(first).CreateSchemeComponent(130, 200, 60);
    ASSERT_NE(pic, nullptr);
    pic->setProperty("NamePerem", QStringLiteral("Q1"));
    pic->setObjectName(QStringLiteral("ImgVS1"));
    // Marks the first window as used. The load tests below show this flag deciding whether a load
    // keeps the first window or lets it give way.
    rt.FirstWindowUsed = true;

    // The second scheme window is made through the main window hooks. It is then added to the MDI
    // area, shown and made active before its component is placed.
    TForm1* second = qobject_cast<TForm1*>(korvex::mainWindowHooks().createWindow(&main, QStringLiteral("Схема 2")));
    ASSERT_NE(second, nullptr);
    second->model().schemeName = QStringLiteral("Схема 2");
    main.addSchemeWindow(second)->show();
    main.mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(second->parentWidget()));
    auto* text2 = factoryOf(second).CreateSchemeComponent(129, 40, 40);
    ASSERT_NE(text2, nullptr);
    text2->setProperty("NamePerem", QStringLiteral("P1"));
    text2->setObjectName(QStringLiteral("SttxVs2"));

    // Three variables, one per i, with every stored field filled. The values differ by i, so a
    // field read into the wrong variable changes the bytes written back. For example, i=1 gives
    // Perem Q1, LabelLeft 11, LabelRight 61, PersistInt1 {-1, 2, 5, 8, 11, 14} and Visible 0.
    for (int i = 0; i < 3; ++i) {
        Tx2 v;
        v.Perem = QStringList{QStringLiteral("U1"), QStringLiteral("Q1"), QStringLiteral("P1")}[i];
        v.LabelLeft = 10 + i, v.LabelRight = 60 + i, v.LabelTop = 5, v.LabelBottom = 25;
        v.WriteKind = i, v.PosNo = 2, v.RangeLow = -100, v.RangeHigh = 100;
        for (int k = 0; k < 6; ++k)
            v.PersistInt1[k] = k * 3 - i;
        // The real fields hold a fraction, a small negative value and 1e20, so the text form of
        // each kind of real is part of the golden bytes.
        v.PersistReal[0] = 1.5, v.PersistReal[1] = -0.0025, v.PersistReal[2] = 1e20;
        // The value texts cover a number, a boolean word and a text that is neither.
        v.ValueStr = QStringList{QStringLiteral("10.5"), QStringLiteral("True"), QStringLiteral("???")}[i];
        v.Visible = i == 1 ? 0 : 1;
        v.fon.FontColor = 255, v.fon.FontSize = 12, v.fon.FontName = QStringLiteral("Arial");
        v.fon.FontStyle = 1;
        v.AppName = QStringLiteral("app"), v.TopicName = QStringLiteral("topic"), v.ItemName = QStringLiteral("item");
        v.LineNo = i + 1;
        v.slot = quint8(QList<int>{2, 1, 14}[i]); // the last an OPC item of the connection below
        v.Path = QStringLiteral("C:\\Data\\u.txt");
        v.PersistText[0] = QStringLiteral("t1"), v.PersistText[2] = QStringLiteral("t3");
        // Only the first variable has a script, so the file holds both a filled and an empty
        // script field.
        v.Script = i == 0 ? QStringLiteral("Показать_сообщение(\"1\",\"U1\")") : QString();
        v.Rus_name = QStringLiteral("Напряжение %1").arg(i);
        v.Obj_Rus_Name = QStringLiteral("ПС Северная"), v.Obj_Eng_Name = QStringLiteral("PS North");
        v.Reg_Name = QStringLiteral("reg%1").arg(i);
        v.DiskrPerem = i == 1, v.ArchGhurnal = 1, v.ArchIzmen = i == 2, v.ArchInterval = 0;
        v.PersistInt2[0] = 7, v.PersistInt2[1] = -i;
        // Variables are numbered from 1; add returns 1, 2 and 3 in turn for these three.
        ASSERT_EQ(rt.vars().add(v), i + 1);
    }
    // Timer scripts are stored as comma text: the whole statement is quoted and its inner quotes
    // are doubled.
    rt.ScriptTimers.add(QStringLiteral("Gl_Timer1"), 2000, QStringLiteral("\"Записать_значение_в_переменную(\"\"1\"\",\"\"P1\"\",\"\"5\"\")\""));
    rt.ScriptTimers.add(QStringLiteral("Gl_Timer2"), 500, QStringLiteral("\" \""));
    main.runMode().StartupScript = QStringLiteral("\"Показать_сообщение(\"\"1\"\",\"\"Пуск\"\")\"");
    rt.FileArchiveTarget = QStringLiteral("C:\\Data\\arch.csv");
    rt.FileArchiveNames = {QStringLiteral("U1"), QStringLiteral("P1")};
    rt.DataToFilInterval = 60000;
    rt.OldPathLineCount = 1;
    // These runtime tables are filled from index 1, with their count set to match; index 0 is not
    // used for stored entries.
    rt.OldPathLines[1].DeviceName = QStringLiteral("Линия 1");
    rt.OldPathLines[1].TimeoutAddend = 15;
    rt.MeterCount = 1;
    rt.Meters[1] = Tce6850Pr{QStringLiteral("CE1"), QStringLiteral("Com2:"), QStringLiteral("9600"), QStringLiteral("12"),
                             QStringLiteral("500")};
    rt.ExcelLogItemCount = 2, rt.FileLogItemCount = 1, rt.ExcelLogInterval = 1000;
    rt.ValueLogFileName = QStringLiteral("C:\\Data\\log.txt");
    SPG2 g;
    g.Name = QStringLiteral("U1");
    g.Shown = 1;
    g.Value = 10.5;
    // Entry 0 is an empty SPG2 and entry 1 the shown graph of U1. The edited-file test reads entry
    // 1 back.
    rt.GraphEntries = {SPG2{}, g};
    rt.OpcServerCount = 1;
    rt.OpcServers[1] = OPCservertype{QStringLiteral("Matrikon.OPC.Simulation"), QStringLiteral("srv1"), 500,
                                     QStringLiteral("OPC1")};
    TAlarm_Type a;
    a.name = QStringLiteral("Перегрузка");
    a.message = QStringLiteral("Ток выше нормы");
    a.condition = QStringLiteral("U1>100");
    a.priority = 3;
    a.soundFile = QStringLiteral("alarm.wav");
    a.bold = 1, a.useStyle = 1, a.journal = 1;
    a.clearMessage = QStringLiteral("Ток в норме");
    // One alarm with its texts, priority, sound file and style flags all set, so every field of
    // the alarm block is written.
    rt.alarms().setAlarms({a});
    ModbusSlaveSettings& s = rt.SlaveSettings;
    s.Port = QStringLiteral("COM2"), s.Baud = 19200, s.StopBits = 2, s.Parity = QStringLiteral("E");
    s.MbSlaveAddress = 5, s.AllowRunTimeProperties = true;
    rt.pipeline().UseMbRtuSlave = true;
    // Coils, inputs and registers link the variables Q1 and U1 to addresses. A file cut after
    // block 22 must leave the coil and input lists empty, as OlderAndEditedFiles checks.
    s.Coils = {TMBConnections{QStringLiteral("Q1"), 1, 0, 0}};
    s.Inputs = {TMBConnections{QStringLiteral("Q1"), 10, 4001, 0}, TMBConnections{QStringLiteral("U1"), 11, 0, 0}};
    s.Registers = {TMBConnections{QStringLiteral("U1"), 100, 0, 5}};
    s.ModbusTcpPort = 2405, s.Iec104Port = 2404;
    rt.pipeline().UseMbTcpSlave = true;
    rt.pipeline().UseIec104 = true;
    s.Iec104W = 8, s.Iec104K = 12;
    // Goto names follow the same layout: entry 0 empty, entry 1 used, and the count is 1.
    rt.GotoNames = {TNames_Goto{}, TNames_Goto{QStringLiteral("ПС1"), QStringLiteral("Подстанция 1")}};
    rt.GotoCount = 1;
    rt.ScanPeriod = 700;
    rt.EditPasswordDigest = QStringLiteral("20afc63422f93c1d3adf1ba1802f9049");
    rt.UserCount = 1;
    rt.Users[1] = TUsers{QStringLiteral("ivanov"), QStringLiteral("20afc63422f93c1d3adf1ba1802f9049"),
                         QStringLiteral("Иванов И.И."), QStringLiteral("Диспетчер"), 0};
    // The alarm window is asked for at start with this size and place. The load test finds it at
    // 600x300 and 10,20, and after moving it finds the new four numbers in the file.
    rt.alarms().ShowAlarmWindowAtStart = true;
    rt.alarms().AlarmWindowWidth = 600, rt.alarms().AlarmWindowHeight = 300;
    rt.alarms().AlarmWindowLeft = 10, rt.alarms().AlarmWindowTop = 20;
    rt.ForbidControlWithoutLogin = true;
    rt.pipeline().UseDmz = true, rt.pipeline().DmzMode = 1, rt.pipeline().DmzPort = 3000;
    rt.pipeline().DmzHost = QStringLiteral("127.0.0.1");
    rt.pipeline().CreateSQL_Files = true, rt.UseWebServer = true, rt.WebServerPort = 8080;
    rt.MeasurePeriodUnit = 1, rt.MeasurePeriod = 5;
    rt.FileArchiveTimeFormat = QStringLiteral("hh:nn:ss");
    rt.FileArchiveSpare = QStringLiteral("x");

    TModBus_dev d;
    d.name = QStringLiteral("Счётчик");
    d.port = QStringLiteral("\\\\.\\COM3");
    d.address = 7;
    d.groupCount = 2;
    d.groups[1] = TREG_MB{QStringLiteral("HR"), 1, 10, 4, 0, 0, 1};
    d.groups[2] = TREG_MB{QStringLiteral("C"), 1, 16, 0, 0, 0, 0};
    // 26 is the 10 and the 16 of the two groups added up.
    d.registerTotal = 26;
    d.protocol = 1, d.tcpPort = 1502, d.ipAddress = QStringLiteral("127.0.0.1");
    // Device and modem tables are program globals rather than Runtime members; the test's
    // DeviceTablesGuard restores them afterwards.
    ModbusDeviceCount = 1;
    ModbusDevices[1] = d;
    Nomer_telef[1] = TNomerTelefona{QStringLiteral("+70000000000"), 0};
    MbTimeout = 300;
    GsmModemCount = 1;
    GSMmodems[1] = TGSMmodem{};
    GSMmodems[1].name = QStringLiteral("GSMmodem1");
    GSMmodems[1].port = QStringLiteral("\\\\.\\COM4");
    GSMmodems[1].callSeveralNumbers = true;
    RepeatCount = 2;
}

// Bytes of the three files a save of the golden project writes: the project file, and one scheme
// file per window named from the window's caption.
struct Saved {
    QByteArray vxp;
    QByteArray shm1, shm2;
};

// Reads the three files from folder. A missing one holds the "(missing" text, so the comparison
// fails and shows its path.
Saved savedIn(const QString& folder)
{
    return Saved{readAll(folder + QStringLiteral("/golden.vxp")), readAll(folder + QStringLiteral("/Подстанция 1.shm")),
                 readAll(folder + QStringLiteral("/Схема 2.shm"))};
}

} // namespace

// Builds the golden project in code, saves it to a temporary folder and compares each of the three
// files byte for byte with the stored ones.
TEST(ProjectFile, GoldenProjectIsWrittenAsStored)
{
    kvx::ScopedDialogs dialogs;
    DeviceTablesGuard guard;
    QTemporaryDir dir;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    buildGoldenProject(*main);
    // saveProject writes to ProjectFileName as it stands, so no file dialog is shown.
    main->runtime().ProjectFileName = dir.filePath(QStringLiteral("golden.vxp"));
    ASSERT_TRUE(korvex::saveProject(main.get()));
    const Saved now = savedIn(dir.path());
    // When KORVEX_WRITE_GOLDEN is set, the reference files are first rewritten from this save, so
    // the comparisons below then compare the save with itself.
    if (qEnvironmentVariableIsSet("KORVEX_WRITE_GOLDEN")) {
        QDir().mkpath(goldenDir());
        writeAll(goldenDir() + QStringLiteral("/golden.vxp"), now.vxp);
        writeAll(goldenDir() + QStringLiteral("/Подстанция 1.shm"), now.shm1);
        writeAll(goldenDir() + QStringLiteral("/Схема 2.shm"), now.shm2);
    }
    const Saved golden = savedIn(goldenDir());
    // Each file is checked on its own, so a failure names the one that differs.
    EXPECT_EQ(now.vxp, golden.vxp);
    EXPECT_EQ(now.shm1, golden.shm1);
    EXPECT_EQ(now.shm2, golden.shm2);
}

// Loads a copy of the golden project through LoadProject and checks what the load sets. It then
// saves in place twice: once expecting the same bytes, and once after the operator has moved the
// alarm window.
TEST(ProjectFile, GoldenProjectLoadedAndSavedIsByteIdentical)
{
    kvx::ScopedDialogs dialogs;
    DeviceTablesGuard guard;
    QTemporaryDir dir;
    copyGolden(dir);
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    // LoadProject reads from ProjectPath; after the load, ProjectFileName holds the same path, as
    // checked below.
    rt.ProjectPath = dir.filePath(QStringLiteral("golden.vxp"));
    // A tool chosen before the load must be cleared by it; both values are expected to be 0
    // afterwards.
    rt.PendingToolCode = 110, rt.PendingToolOrientation = 1; // a tool chosen before the load
    ASSERT_TRUE(main->LoadProject());
    // gtest builds the streamed message only when the check fails, so first() is reached only on a
    // non-empty list.
    EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << dialogs.fake.asked.first().text.toStdString();
    EXPECT_EQ(rt.PendingToolCode, 0);
    EXPECT_EQ(rt.PendingToolOrientation, 0);
    // FirstWindowUsed is false in a fresh main window, so the empty first window is closed and
    // only the two loaded schemes remain.
    EXPECT_EQ(schemeWindowCount(*main), 2) << "the untouched first window gives way";
    // The project asks for the alarm window at its stored size and place.
    EXPECT_TRUE(main->alarmWindow()->isVisible());
    EXPECT_EQ(main->alarmWindow()->size(), QSize(600, 300));
    EXPECT_EQ(main->alarmWindow()->pos(), QPoint(10, 20));
    EXPECT_EQ(rt.vars().count(), 3);
    EXPECT_EQ(rt.ScriptTimers.count(), 2);
    EXPECT_EQ(rt.ScanPeriod, 700);
    // The relay settings reach the change operation that queues for it.
    EXPECT_TRUE(rt.pipeline().UseDmz);
    EXPECT_EQ(rt.pipeline().DmzMode, 1);
    EXPECT_EQ(rt.pipeline().DmzPort, 3000);
    EXPECT_EQ(rt.pipeline().DmzHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ModbusDeviceCount, 1);
    EXPECT_EQ(ModbusDevices[1].groupCount, 2);
    EXPECT_EQ(rt.ProjectFileName, rt.ProjectPath);
    EXPECT_EQ(main->runMode().StartupScript, QStringLiteral("\"Показать_сообщение(\"\"1\"\",\"\"Пуск\"\")\""));

    // Saved back in place, with no question asked: the same bytes.
    const Saved before = savedIn(dir.path());
    // N45Click saves to the current project file; the empty dialog list shows that it asked
    // nothing.
    main->N45Click();
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());
    const Saved after = savedIn(dir.path());
    EXPECT_EQ(after.vxp, before.vxp);
    EXPECT_EQ(after.shm1, before.shm1);
    EXPECT_EQ(after.shm2, before.shm2);

    // Where the operator put the alarm window is what the next save keeps.
    main->alarmWindow()->move(30, 40);
    main->alarmWindow()->resize(500, 250);
    // Lets the move and resize events through before the save reads the alarm window's place and
    // size.
    QCoreApplication::processEvents();
    main->N45Click();
    // The alarm window's values appear as the show flag 1, then width 500, height 250, left 30 and
    // top 40, each on its own CRLF line.
    EXPECT_TRUE(savedIn(dir.path()).vxp.contains("\r\n1\r\n500\r\n250\r\n30\r\n40\r\n"));
}

namespace {

// Lines of the golden file with one line replaced, or cut after a line.
QByteArray edited(const QByteArray& text, int line, const QByteArray& replacement)
{
    // Splits on LF only, so each line keeps its trailing CR, and the replacement gets "\r" back to
    // keep the CRLF endings. A line index past the end leaves the text as it was.
    QList<QByteArray> lines = text.split('\n');
    if (line < lines.size())
        lines[line] = replacement + "\r";
    return lines.join('\n');
}

// Keeps the first `lines` lines and adds the final LF that join leaves off, so the file ends on a
// whole CRLF line. For example, cutAfter(text, 2) gives "L0\r\nL1\r\n".
QByteArray cutAfter(const QByteArray& text, int lines)
{
    QList<QByteArray> all = text.split('\n');
    return all.mid(0, lines).join('\n') + "\n";
}

// Line (0-based) of a block's first line in the golden file.
int goldenLineOf(int block)
{
    // Counts of the golden project: 2 windows, 2 timers, 1 old-path line,
    // 1 meter, 3 variables, 1 graph entry, 1 OPC server, 1 alarm.
    const int n = 3;
    // Sums the line counts of blocks 1 to block-1. Index b of the table below is the number of
    // lines block b takes, and index 0 is unused. Entries with n grow with the three variables, 16
    // lines each in block 14. Worked: block 3 starts at 1+2 = 3, block 14 at 27, block 23 at 97
    // and block 33 at 124. A block that gains a line in the golden file shifts every later index
    // the tests edit, so the table must change with the file.
    int line = 0;
    const int sizes[] = {0, 1, 2, 1, 6, 1, 1, 1, 1, 1, 5, 1, 5, 1, 16 * n, 1, 1, 3, 1, 1, 4, 1, 10,
                         4, 1, 1, 1, 3, 2 + 4 + 3, n, 2, 1, 2, 1, 1, 2, 3 * n, 1, 5, 5, 5};
    for (int b = 1; b < block; ++b)
        line += sizes[b];
    return line;
}

} // namespace

// Each case writes an altered golden.vxp over a copy of the golden folder and loads it. Missing or
// out-of-range values must fall back to defaults while the load still succeeds.
TEST(ProjectFile, OlderAndEditedFiles)
{
    const QByteArray golden = readAll(goldenDir() + QStringLiteral("/golden.vxp"));
    ASSERT_FALSE(golden.startsWith("(missing"));
    struct Case {
        const char* name;
        QByteArray text;
        std::function<void(TMain&)> check;
    };
    // 97 is the first line of block 23, so the cut keeps blocks 1 to 22 whole and drops everything
    // after.
    const int afterBlock22 = goldenLineOf(23);
    const QList<Case> cases = {
        {"ends after block 22", cutAfter(golden, afterBlock22),
         [](TMain& m) {
             Runtime& rt = m.runtime();
             // Every value stored after block 22 is absent, so the load leaves the defaults: no
             // users, no password digest, no goto names, no devices or modems, and scan period
             // 1000. The slave port is 9600 baud, parity N, one stop bit, with IEC window 8/12,
             // and the alarm window is not shown.
             EXPECT_EQ(rt.UserCount, 0);
             EXPECT_TRUE(rt.EditPasswordDigest.isEmpty());
             EXPECT_EQ(rt.GotoCount, 0);
             EXPECT_TRUE(rt.SlaveSettings.Coils.isEmpty() && rt.SlaveSettings.Inputs.isEmpty());
             EXPECT_EQ(ModbusDeviceCount, 0);
             EXPECT_EQ(GsmModemCount, 0);
             EXPECT_EQ(rt.ScanPeriod, 1000);
             EXPECT_EQ(rt.SlaveSettings.Iec104K, 12);
             EXPECT_EQ(rt.SlaveSettings.Iec104W, 8);
             EXPECT_EQ(rt.SlaveSettings.Baud, 9600);
             EXPECT_EQ(rt.SlaveSettings.Parity, QStringLiteral("N"));
             EXPECT_EQ(rt.SlaveSettings.StopBits, 1);
             EXPECT_FALSE(rt.alarms().ShowAlarmWindowAtStart);
             EXPECT_FALSE(m.alarmWindow()->isVisible());
             EXPECT_FALSE(rt.pipeline().UseIec104);
             // The first variable's Rus_name is set in the golden project but stored after block
             // 22, so here it stays empty.
             EXPECT_EQ(rt.vars().at(1).Rus_name, QString());
         }},
        {"scan period 300", edited(golden, goldenLineOf(33), "300"),
         [](TMain& m) { EXPECT_EQ(m.runtime().ScanPeriod, 1000); }},
        {"scan period 500", edited(golden, goldenLineOf(33), "500"),
         [](TMain& m) { EXPECT_EQ(m.runtime().ScanPeriod, 500); }},
        {"interval not a number", edited(golden, goldenLineOf(8), "abc"),
         [](TMain& m) { EXPECT_EQ(m.runtime().DataToFilInterval, 10000); }},
        {"visible 2 and graph flag 2", edited(edited(golden, goldenLineOf(14) + 2, "2"), goldenLineOf(17) + 1, "2"),
         [](TMain& m) {
             EXPECT_EQ(m.runtime().vars().at(1).Visible, 0);
             EXPECT_EQ(m.runtime().GraphEntries[1].Shown, 0);
         }},
    };
    // Each case gets a fresh folder, guard, dialog layer and main window, so one case's load
    // cannot carry over into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvx::ScopedDialogs dialogs;
        DeviceTablesGuard guard;
        QTemporaryDir dir;
        copyGolden(dir);
        writeAll(dir.filePath(QStringLiteral("golden.vxp")), c.text);
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        main->runtime().ProjectPath = dir.filePath(QStringLiteral("golden.vxp"));
        // Every file here still loads; the cases differ only in the values they check.
        ASSERT_TRUE(main->LoadProject());
        c.check(*main);
    }
}

// Reads a text produced by writeProject: an IEC 104 W of 0 and K of 1 come back as 8 and 12.
TEST(ProjectFile, IecWindowFixUpsAndDevicePorts)
{
    using namespace project;
    // Read straight from texts written by the writer, with edits.
    ProjectData d;
    d.slave.Iec104W = 0;
    d.slave.Iec104K = 1;
    ProjectData back;
    readProject(writeProject(d, nullptr), back, nullptr);
    EXPECT_EQ(back.slave.Iec104W, 8);
    EXPECT_EQ(back.slave.Iec104K, 12);
    // Of these four stored port texts, only "Com3:" turns into the device form \\.\COM3; "COM3:",
    // "Com10:" and the device form itself come back unchanged.
    for (auto [stored, opened] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Com3:", "\\\\.\\COM3"}, {"COM3:", "COM3:"}, {"Com10:", "Com10:"}, {"\\\\.\\COM3", "\\\\.\\COM3"}})
        EXPECT_EQ(ProjectDevicesSection::normalisePort(QString::fromLatin1(stored)), QString::fromLatin1(opened));
}

TEST(ProjectFile, DamagedFilesAreRefusedAndTheOpenProjectKept)
{
    const QByteArray golden = readAll(goldenDir() + QStringLiteral("/golden.vxp"));
    const struct {
        const char* name;
        QByteArray text;
        const char* where;
    } cases[] = {
        {"not a number in a variable", edited(golden, goldenLineOf(14), "10 x 60"), "блок 14"},
        {"ends inside the variables", cutAfter(golden, goldenLineOf(14) + 20), "блок 14"},
        {"ends inside block 2", cutAfter(golden, 2), "блок 2"},
        {"too many old-path lines", edited(golden, goldenLineOf(9), "10"), "блок 9"},
        {"too many variables", edited(golden, goldenLineOf(13), "12601"), "блок 13"},
        {"not a number after block 22", edited(golden, goldenLineOf(33), "fast"), "блок 33"},
        {"too many users", edited(golden, goldenLineOf(37), "71"), "блок 37"},
        {"too many devices", edited(golden, goldenLineOf(41), "201"), "блок 41"},
        {"negative count", edited(golden, goldenLineOf(3), "-1"), "блок 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvx::ScopedDialogs dialogs;
        DeviceTablesGuard guard;
        QTemporaryDir dir;
        copyGolden(dir);
        writeAll(dir.filePath(QStringLiteral("bad.vxp")), c.text);
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        Runtime& rt = main->runtime();
        // A valid project is loaded first, so there is open state for the refused file to leave
        // alone.
        rt.ProjectPath = dir.filePath(QStringLiteral("golden.vxp"));
        ASSERT_TRUE(main->LoadProject());
        const int windows = schemeWindowCount(*main);
        const int timers = rt.ScriptTimers.count();
        const QString projectFile = rt.ProjectFileName;

        // The fake file dialog answers the open command with the damaged file.
        dialogs.fake.fileAnswers = {dir.filePath(QStringLiteral("bad.vxp"))};
        main->N46Click();
        ASSERT_EQ(dialogs.fake.asked.size(), 2); // the file dialog, then the refusal
        // The refusal names both the block where reading stopped and the file's name.
        EXPECT_TRUE(dialogs.fake.asked.last().text.contains(QString::fromUtf8(c.where)))
            << dialogs.fake.asked.last().text.toStdString();
        EXPECT_TRUE(dialogs.fake.asked.last().text.contains(QStringLiteral("bad.vxp")));
        // Window count, variable count, timers, project file name, scan period 700 and the global
        // device table all keep the golden project's values.
        EXPECT_EQ(schemeWindowCount(*main), windows);
        EXPECT_EQ(rt.vars().count(), 3);
        EXPECT_EQ(rt.ScriptTimers.count(), timers);
        EXPECT_EQ(rt.ProjectFileName, projectFile);
        EXPECT_EQ(rt.ScanPeriod, 700);
        EXPECT_EQ(ModbusDeviceCount, 1);
    }
}

// Loads the golden project twice into a main window whose first window counts as used, then checks
// what the second load adds and what it replaces.
TEST(ProjectFile, SecondProjectAppendsItsVariablesAndReplacesTheTables)
{
    kvx::ScopedDialogs dialogs;
    DeviceTablesGuard guard;
    QTemporaryDir dir;
    copyGolden(dir);
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    rt.FirstWindowUsed = true; // the first window was used: it stays
    rt.ProjectPath = dir.filePath(QStringLiteral("golden.vxp"));
    ASSERT_TRUE(main->LoadProject());
    // One kept first window plus two loaded schemes gives 3; the second load adds two more, giving
    // 5.
    EXPECT_EQ(schemeWindowCount(*main), 3);
    ASSERT_TRUE(main->LoadProject());
    EXPECT_EQ(schemeWindowCount(*main), 5);
    // Variables are appended, 3 + 3. Timers, alarms, users and Modbus devices are replaced by the
    // second project's, so their counts stay those of one project.
    EXPECT_EQ(rt.vars().count(), 6);
    EXPECT_EQ(rt.ScriptTimers.count(), 2);
    EXPECT_EQ(rt.alarms().count(), 1);
    EXPECT_EQ(rt.UserCount, 1);
    EXPECT_EQ(ModbusDeviceCount, 1);

    // In run mode "Открыть проект" does nothing (the start-up script's
    // own message aside). The project's serial lines lead nowhere here.
    qputenv("KORVEX_COM1", "/nonexistent/korvex-test-port");
    qputenv("KORVEX_COM2", "/nonexistent/korvex-test-port");
    // N19Click enters run mode. The start-up script shows its message, which the clear below drops
    // before the open command is tried.
    main->N19Click();
    dialogs.fake.asked.clear();
    main->N46Click();
    // In run mode N46Click shows nothing, not even the file dialog.
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());
    // N20Click leaves run mode before the environment variables are removed.
    main->N20Click();
    qunsetenv("KORVEX_COM1");
    qunsetenv("KORVEX_COM2");
}

// One scheme file holds text that cannot be read. The load goes on and one message names that
// file. A later save leaves both that file and the project file as they were.
TEST(ProjectFile, MissingSchemeIsNamedAndItsFileKeptOnSave)
{
    kvx::ScopedDialogs dialogs;
    DeviceTablesGuard guard;
    QTemporaryDir dir;
    copyGolden(dir);
    const QString shm = dir.filePath(QStringLiteral("Схема 2.shm"));
    writeAll(shm, "garbage\r\nnot a number\r\n");
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    main->runtime().ProjectPath = dir.filePath(QStringLiteral("golden.vxp"));
    ASSERT_TRUE(main->LoadProject());
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_TRUE(dialogs.fake.asked[0].text.contains(QStringLiteral("Схема 2.shm")));
    // Two windows remain after the load, and all three variables of the project are read.
    EXPECT_EQ(schemeWindowCount(*main), 2);
    EXPECT_EQ(main->runtime().vars().count(), 3);

    // The project file's bytes before the save; the save must write them unchanged.
    const QByteArray vxp = readAll(dir.filePath(QStringLiteral("golden.vxp")));
    ASSERT_TRUE(korvex::saveProject(main.get()));
    EXPECT_EQ(readAll(shm), QByteArray("garbage\r\nnot a number\r\n")) << "an unread scheme is never written over";
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("golden.vxp"))), vxp);
}

// Covers how saveProject names its files and when it refuses to write.
TEST(ProjectFile, SaveRules)
{
    kvx::ScopedDialogs dialogs;
    DeviceTablesGuard guard;
    QTemporaryDir dir;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    auto* first = qobject_cast<TForm1*>(main->firstSchemeWindow());
    // A '/' in a caption cannot be part of a file name; it becomes '_' in the scheme file name.
    first->setWindowTitle(QStringLiteral("A/B"));

    // Capital ".VXP" gets ".vxp" after it; the caption's separator becomes "_".
    rt.ProjectFileName = dir.filePath(QStringLiteral("st.VXP"));
    ASSERT_TRUE(korvex::saveProject(main.get()));
    // The extension check is case-sensitive: "st.VXP" does not end in ".vxp", so ".vxp" is
    // appended.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("st.VXP.vxp"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("A_B.shm"))));
    // The project file starts with the scheme count and then the scheme file names, each on a CRLF
    // line.
    EXPECT_TRUE(readAll(dir.filePath(QStringLiteral("st.VXP.vxp"))).startsWith("1\r\nA_B.shm\r\n"));

    // "Сохранить проект как..." always asks.
    dialogs.fake.fileAnswers = {dir.filePath(QStringLiteral("other"))};
    // N117Click asks for a file even though one is set, and the answer "other" gets ".vxp"
    // appended.
    main->N117Click();
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_EQ(rt.ProjectFileName, dir.filePath(QStringLiteral("other.vxp")));

    // Two windows with one caption would share a scheme file: refused, nothing written.
    auto* twin = korvex::mainWindowHooks().createWindow(main.get(), QStringLiteral("a_b"));
    main->addSchemeWindow(twin)->show();
    const QByteArray before = readAll(rt.ProjectFileName);
    EXPECT_FALSE(korvex::saveProject(main.get()));
    EXPECT_TRUE(dialogs.fake.asked.last().text.contains(QStringLiteral("a_b.shm")));
    EXPECT_EQ(readAll(rt.ProjectFileName), before);

    // A scheme that cannot be written fails the save; the old project file stays.
    twin->setWindowTitle(QStringLiteral("C"));
    // A directory named C.shm makes writing the scheme file fail.
    QDir(dir.path()).mkdir(QStringLiteral("C.shm")); // a folder where the file would go
    EXPECT_FALSE(korvex::saveProject(main.get()));
    EXPECT_TRUE(dialogs.fake.asked.last().text.contains(QStringLiteral("C.shm")));
    // After the failed save, the project file still holds the bytes of the last good save.
    EXPECT_EQ(readAll(rt.ProjectFileName), before);

    // A line break in a value text is written as a blank, with a warning.
    QDir(dir.path()).rmdir(QStringLiteral("C.shm"));
    Tx2 v;
    v.Perem = QStringLiteral("X");
    // CR and LF each become one blank, so "a\r\nb" is written as "a  b" with two blanks, and the
    // warning names variable X.
    v.ValueStr = QStringLiteral("a\r\nb");
    rt.vars().add(v);
    ASSERT_TRUE(korvex::saveProject(main.get()));
    EXPECT_TRUE(dialogs.fake.asked.last().text.contains(QStringLiteral("X"))) << dialogs.fake.asked.last().text.toStdString();
    EXPECT_TRUE(readAll(rt.ProjectFileName).contains("\r\na  b\r\n"));
}

// A caption with a character that Windows-1251 lacks names the scheme file
// on disk and in the project alike, so the project finds its scheme again.
TEST(ProjectFile, CaptionOutsideTheCodePageStillFindsItsScheme)
{
    kvx::ScopedDialogs dialogs;
    DeviceTablesGuard guard;
    QTemporaryDir dir;
    {
        // The first main window is destroyed at the end of this block, before the project is
        // opened again in a new one.
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        auto* first = qobject_cast<TForm1*>(main->firstSchemeWindow());
        // '²' has no Windows-1251 code; it becomes '_' both in the file name on disk and in the
        // project text.
        first->setWindowTitle(QStringLiteral("Кабель 95 мм²"));
        // A value held only in the scheme file, used below to prove the scheme was found and read.
        first->model().refreshInterval = 1700;
        main->runtime().ProjectFileName = dir.filePath(QStringLiteral("cable.vxp"));
        ASSERT_TRUE(korvex::saveProject(main.get()));
    }
    const QStringList schemes = QDir(dir.path()).entryList({QStringLiteral("*.shm")}, QDir::Files);
    ASSERT_EQ(schemes.size(), 1);
    EXPECT_EQ(schemes.first(), QStringLiteral("Кабель 95 мм_.shm"));
    // The project file is compared in Windows-1251, the encoding it is written in.
    EXPECT_TRUE(readAll(dir.filePath(QStringLiteral("cable.vxp"))).startsWith(kvx::toCp1251(QStringLiteral("1\r\nКабель 95 мм_.shm\r\n"))));

    std::unique_ptr<TMain> again(korvex::createMainWindow());
    // LoadProjectFile opens the given path directly rather than reading ProjectPath.
    ASSERT_TRUE(again->LoadProjectFile(dir.filePath(QStringLiteral("cable.vxp"))));
    const QList<QMdiSubWindow*> windows = again->mdiArea()->subWindowList();
    // The new window's unused first scheme window gives way, leaving only the loaded scheme.
    ASSERT_EQ(windows.size(), 1);
    auto* w = qobject_cast<TForm1*>(windows.first()->widget());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->model().refreshInterval, 1700); // its scheme was read
    // The message is built only on failure, so last() is reached only on a non-empty list.
    EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(dialogs.fake.asked.last().text);
}

// A script timer is made at once but starts only in run mode, and its timeout runs the stored
// script.
TEST(ProjectFile, ScriptTimersRunInRunModeOnly)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    QStringList ran;
    // Replaces the message procedure with one that records its second argument, the shown text, so
    // running the script shows no dialog.
    main->scripts().registerProcedure(ScriptProc::ShowMessage,
                                      [&](const QStringList& args, const QString&) { ran << args.value(1); });
    // The interval asked for is 0; add creates the QTimer immediately.
    TNamesTimers& t = rt.ScriptTimers.add(QStringLiteral("Gl_Timer1"), 0,
                                          QStringLiteral("\"Показать_сообщение(\"\"1\"\",\"\"тик\"\")\""));
    ASSERT_TRUE(t.Timer);
    EXPECT_EQ(t.Timer->interval(), 1000) << "an interval of 0 keeps 1000 ms";
    EXPECT_FALSE(t.Timer->isActive());
    // Entering run mode starts the script timers.
    main->N19Click();
    EXPECT_TRUE(t.Timer->isActive());
    // Calls the timeout handler directly instead of waiting for the timer, so the script runs
    // exactly once.
    rt.ScriptTimers.OnScriptTimer(t.Timer);
    EXPECT_EQ(ran, QStringList{QStringLiteral("тик")});
    // Leaving run mode stops the timers again.
    main->N20Click();
    EXPECT_FALSE(t.Timer->isActive());
}

namespace {

QString exampleDir()
{
    return korvexSourceDir() + QStringLiteral("/examples/station");
}

// Files of a folder, by name.
QMap<QString, QByteArray> filesIn(const QString& folder)
{
    // Maps each plain file's name to its bytes; QMap keeps the names sorted, so the comparisons
    // run in a fixed order.
    QMap<QString, QByteArray> out;
    for (const QString& f : QDir(folder).entryList(QDir::Files))
        out.insert(f, readAll(folder + QLatin1Char('/') + f));
    return out;
}

// The picture of a breaker control key: red and closed, green and open,
// on the scheme's own background.
QImage switchPicture(bool on, QColor background)
{
    // A 40x60 picture. "on" is a red body with a vertical bar, "off" a green body with a slanted
    // bar, both on the scheme background.
    QImage img(40, 60, QImage::Format_RGB32);
    img.fill(background);
    QPainter p(&img);
    p.setPen(QPen(Qt::black, 3));
    const QColor c = on ? QColor(255, 0, 0) : QColor(20, 235, 20);
    p.fillRect(5, 5, 30, 50, c);
    p.drawRect(5, 5, 30, 50);
    if (on)
        p.drawLine(20, 5, 20, 55);
    else
        p.drawLine(10, 40, 30, 15);
    return img;
}

QObject* place(TForm1* w, int code, int x, int y, const QList<std::pair<const char*, QVariant>>& props)
{
    // Creates a component by code at x,y in w, names it, then sets the given properties in list
    // order.
    QObject* c = factoryOf(w).CreateSchemeComponent(code, x, y);
    EXPECT_NE(c, nullptr);
    if (!c)
        return c;
    // Names of their own, so that the shipped files stay the same.
    static int counter = 0;
    // The control's class name without its first character, followed by the running count.
    c->setObjectName(QString::fromLatin1(c->metaObject()->className()).mid(1) + QString::number(++counter));
    for (const auto& [name, value] : props)
        c->setProperty(name, value);
    return c;
}

// Sets a property of a settings object that a control publishes ("Font",
// "SignalSettings", ...).
void setSub(QObject* c, const char* object, const char* name, const QVariant& value)
{
    if (!c)
        return;
    // The named property holds a QObject pointer, and the sub-property is set on that object.
    QObject* o = c->property(object).value<QObject*>();
    ASSERT_NE(o, nullptr) << object;
    o->setProperty(name, value);
}

// A drawn element with its frame given; the terminals follow the frame.
int drawn(TForm1* w, int kind, int orientation, QRect frame, const char* name, int state, int colour)
{
    // Fills a fresh element slot with its kind, orientation, frame and name, then layoutPins
    // places the terminals from the frame. x2 and y2 are left+width and top+height, one past
    // QRect's right() and bottom(): QRect(281, 60, 38, 34) gives 281,60 to 319,94.
    scheme::SchemeModel& m = w->model();
    const int n = m.allocateElementSlot();
    EXPECT_GT(n, 0);
    scheme::ret& e = m.element(n);
    // Resets the slot to defaults before filling it.
    e = scheme::ret();
    e.used = 1;
    e.kind = kind;
    e.orientation = orientation;
    e.x1 = frame.left();
    e.y1 = frame.top();
    e.x2 = frame.left() + frame.width();
    e.y2 = frame.top() + frame.height();
    m.layoutPins(n);
    e.name = QString::fromUtf8(name);
    e.state = state;
    e.colourState = colour;
    // The starting state is also stored as the element's previous state.
    m.setPreviousState(n, state);
    return n;
}

// A straight wire from terminal `fromPin` of one element to terminal
// `toPin` of another, in the colour of the first.
void wire(TForm1* w, int from, int fromPin, int to, int toPin)
{
    scheme::SchemeModel& m = w->model();
    // Wires are numbered from 1: the count is raised first and then used as the new wire's number.
    const int n = ++m.wireCount;
    scheme::retprov& r = m.wire(n);
    // Returns pin 1, 2 or 3 of an element; any number other than 1 or 2 gives pin 3.
    const auto pin = [&](int e, int p) {
        const scheme::ret& x = m.element(e);
        return p == 1 ? QPoint(x.pin1X, x.pin1Y) : p == 2 ? QPoint(x.pin2X, x.pin2Y) : QPoint(x.pin3X, x.pin3Y);
    };
    const QPoint a = pin(from, fromPin), b = pin(to, toPin);
    r.used = 1;
    r.isLine = true;
    r.fromElement = from;
    r.fromPin = fromPin;
    r.toElement = to;
    r.toPin = toPin;
    // P1 (x1,y1) .. P7 (x6,y7): down from a, across at the middle, down to b.
    r.x1 = a.x();
    r.y1 = a.y();
    r.x2 = a.x();
    // Worked: for a at (300,94) and b at (300,110), both middle values are 102 and every x is 300,
    // so the wire is a straight vertical line.
    r.y3 = (a.y() + b.y()) / 2;
    r.x4 = b.x();
    r.y5 = (a.y() + b.y()) / 2;
    r.x6 = b.x();
    r.y7 = b.y();
    // Records the wire against both elements, each with the pin it uses.
    m.setMatrix(from, n, quint8(fromPin));
    m.setMatrix(to, n, quint8(toPin));
}

// The control's height grows with the font: the default -13 gives 18, and -20 gives 25.
QObject* label(TForm1* w, int x, int y, int width, const QString& text, int height = -13, bool bold = false)
{
    QObject* c = place(w, 113, x, y,
                       {{"Caption", text}, {"Width", width}, {"Height", 18 + (-height - 13)}, {"Transparent", true}});
    setSub(c, "Font", "Height", height);
    // The bold style is set only when asked and when the control exposes a TFont.
    if (auto* f = c ? qobject_cast<TFont*>(c->property("Font").value<QObject*>()) : nullptr; f && bold)
        f->setStyle(TFont::fsBold);
    return c;
}

QObject* value(TForm1* w, int x, int y, const char* variable, int decimals, int width = 70)
{
    return place(w, 129, x, y,
                 {{"NamePerem", QString::fromLatin1(variable)}, {"Decnimal", decimals}, {"Width", width}, {"Height", 18}});
}

// A picture element (its on and off pictures written into `folder` as
// `stem`_on.png and `stem`_off.png, or taken from there when written
// before): its state follows the script that names it.
int pictureElement(TForm1* w, QRect frame, const char* name, int slot, const QString& folder, const char* stem,
                   const std::function<void(QPainter&, QSize, bool)>& paint)
{
    // A picture file is drawn only if it does not exist yet. The three feeders therefore share the
    // "feeder" pair written for the first one, which works only because all three frames have the
    // same size.
    QString files[2];
    for (int on = 0; on < 2; ++on) {
        files[on] = folder + QLatin1Char('/') + QLatin1String(stem) + (on ? QLatin1String("_on.png") : QLatin1String("_off.png"));
        if (QFile::exists(files[on]))
            continue;
        QImage img(frame.size(), QImage::Format_RGB32);
        img.fill(QColor(244, 244, 238));
        QPainter p(&img);
        paint(p, frame.size(), on != 0);
        p.end();
        EXPECT_TRUE(img.save(files[on], "PNG"));
    }
    // A Picture element with orientation 2, state 1 and colour state 0; its role and picture slot
    // are set next.
    const int n = drawn(w, scheme::Kind::Picture, 2, frame, name, 1, 0);
    scheme::ret& e = w->model().element(n);
    e.role = scheme::Role::PlainPicture;
    e.pictureNo = slot;
    // The scheme's picture count is raised to cover the highest slot used.
    w->model().pictureCount = qMax(w->model().pictureCount, slot);
    // pictureOn is the _on file and pictureOff the _off file, both paths inside folder.
    e.pictureOn = files[1];
    e.pictureOff = files[0];
    return n;
}

// What the scheme draws itself (wires, breakers, contacts; not its
// pictures) inside `area`, as run mode shows it while everything is fed.
QImage drawnPart(TForm1* w, QRect area)
{
    // Renders, in run-mode style and with an empty picture set, only what the model draws itself,
    // into an image of area's size. Translating by -topLeft puts area's corner at 0,0.
    const scheme::SchemeModel& m = w->model();
    QImage img(area.size(), QImage::Format_RGB32);
    img.fill(scheme::toQColor(m.backgroundColour));
    const scheme::SchemePictures none;
    scheme::SchemeRenderer r(m, none);
    r.setEditMode(false);
    QPainter p(&img);
    // With antialiasing off, edges keep the exact line colours, which recoloured matches pixel by
    // pixel.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.translate(-area.topLeft());
    r.drawWires(p);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    // Picture elements are skipped here, since these images are what they display.
    for (int e = 1; e <= m.elementCount; ++e)
        if (m.element(e).used && m.element(e).kind != scheme::Kind::Picture)
            r.drawElement(p, e, 2);
    return img;
}

// `img` with every pixel of colour `from` turned to `to`.
QImage recoloured(QImage img, QColor from, QColor to)
{
    // Matches red, green and blue exactly and ignores alpha; any other shade is left as it is.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == (from.rgb() & 0xFFFFFF))
                img.setPixel(x, y, to.rgb());
    return img;
}

// The example project shipped with the program: a 110/10 kV substation with
// one transformer and three 10 kV feeders. The bus voltage, the input breaker
// and the air temperature are read from text files; the other values move
// with the clock; the oil temperature raises an alarm every few minutes; the
// breaker of feeder 1 is switched by the operator. What no closed breaker
// feeds carries no current and is drawn dead. The pictures of the drawn
// elements are written into `folder`.
void buildExampleProject(TMain& main, const QString& folder)
{
    Runtime& rt = main.runtime();
    const qint32 background = scheme::Colour::rgb(244, 244, 238);

    // The single-line diagram, opened first.
    auto* sld = qobject_cast<TForm1*>(main.firstSchemeWindow());
    ASSERT_NE(sld, nullptr);
    sld->setWindowTitle(QStringLiteral("Однолинейная схема"));
    sld->model().schemeName = QStringLiteral("Однолинейная схема");
    sld->model().backgroundColour = background;
    rt.FirstWindowUsed = true;

    using scheme::Kind::BusBar;
    using scheme::Kind::Breaker;
    using scheme::Kind::Disconnector;
    using scheme::Kind::Load25;
    using scheme::Kind::Transformer2;
    using scheme::Kind::WithdrawableBreaker;
    const int hv = 2, lv = 1; // blue 110 kV, green 10 kV
    // The input chain is centred on x=300, each frame spread evenly about it; QS1, for example,
    // spans 281 to 319.
    const int cx = 300;
    // The chain runs down from y 60 to Q1, which ends at 402. Each element starts 16 units below
    // the one above: 94 to 110, 150 to 166, 200 to 216, 306 to 322.
    const int qs1 = drawn(sld, Disconnector, 2, QRect(cx - 19, 60, 38, 34), "QS1", 1, hv);
    const int q110 = drawn(sld, Breaker, 2, QRect(cx - 13, 110, 26, 40), "Q110", 1, hv);
    const int qs2 = drawn(sld, Disconnector, 2, QRect(cx - 19, 166, 38, 34), "QS2", 1, hv);
    const int t1 = drawn(sld, Transformer2, 2, QRect(cx - 26, 216, 52, 90), "T1", 0, 0);
    sld->model().element(t1).stateLine = hv;  // upper winding
    sld->model().element(t1).sourceKind = lv; // lower winding
    const int q1 = drawn(sld, WithdrawableBreaker, 2, QRect(cx - 13, 322, 26, 80), "Q1_sx", 1, lv);
    const int bus = drawn(sld, BusBar, 2, QRect(40, 424, 520, 7), "SH10", 0, lv);
    // Each wire joins pin 2 of one element to pin 1 of the next, down to the bus.
    wire(sld, qs1, 2, q110, 1);
    wire(sld, q110, 2, qs2, 1);
    wire(sld, qs2, 2, t1, 1);
    wire(sld, t1, 2, q1, 1);
    wire(sld, q1, 2, bus, 1);
    const int feederX[3] = {140, 300, 460};
    const char* const feederBreaker[3] = {"Q2_sx", "Q3_sx", "Q4_sx"};
    const char* const feederLine[3] = {"F1_sx", "F2_sx", "F3_sx"};
    // The two colours recoloured swaps: the scheme's fed green and the grey of a dead part.
    const QColor live(20, 235, 20), dead(150, 150, 150);
    // A withdrawable breaker's block is drawn between its contacts, 19 units
    // in from each end; its bold outline when open reaches one unit further.
    // The pictures below cover what lies past that: the contacts and lines
    // that a breaker feeds, drawn as the scheme draws them while fed, and
    // grey when dead.
    const int contact = 19 - 2;
    for (int f = 0; f < 3; ++f) {
        const int q = drawn(sld, WithdrawableBreaker, 2, QRect(feederX[f] - 13, 456, 26, 80), feederBreaker[f], 1, lv);
        // Each feeder breaker's pin 1 is wired to the bus's pin 1.
        wire(sld, bus, 1, q, 1);
        // The outgoing line with the breaker's lower contact: green while
        // fed, grey when dead; whole either way (a gap would read as an
        // open disconnector).
        const QRect frame(feederX[f] - 9, 536 - contact, 18, 30 + contact);
        // The contact is copied from the rendered scheme before the picture element is added, so
        // the picture shows exactly what the breaker draws there while fed.
        const QImage contacts = drawnPart(sld, QRect(frame.topLeft(), QSize(frame.width(), contact)));
        pictureElement(sld, frame, feederLine[f], 2, folder, "feeder", [&](QPainter& p, QSize s, bool on) {
            // When the picture is off, the fed green in the copy is turned grey.
            p.drawImage(0, 0, on ? contacts : recoloured(contacts, live, dead));
            p.translate(0, contact);
            const QSize line(s.width(), s.height() - contact);
            const QColor c = on ? live : dead;
            p.setPen(QPen(c, 2));
            p.drawLine(line.width() / 2, 0, line.width() / 2, line.height() / 2);
            p.setPen(c);
            p.setBrush(on ? QBrush(c) : QBrush(Qt::NoBrush));
            // A triangle below the line, filled when live and only outlined when dead.
            p.drawPolygon(QPolygon({QPoint(0, line.height() / 2), QPoint(line.width() - 1, line.height() / 2),
                                    QPoint(line.width() / 2, line.height() - 1)}));
        });
    }
    // The bus section with all that Q1 feeds above the feeder breakers: Q1's
    // lower contact and its line to the bus, the taps and the feeder
    // breakers' upper contacts. Green while Q1 feeds it; dead, the lines go
    // grey and the bus grey and hatched.
    // The bar's outline reaches one unit past its frame to the right and below.
    const QRect busBar(40, 424, 520 + 1, 7 + 1);
    // Worked: the top is 402-17 = 385, taking in Q1's lower contact, and the bottom is 456+17 =
    // 473, taking in the feeder breakers' upper contacts. That gives 88 rows and 521 columns from
    // x 40.
    const QRect section(busBar.left(), 402 - contact, busBar.width(), 456 + contact - (402 - contact));
    // Rendered after the feeder loop, so the three feeder breakers and their taps from the bus
    // appear in the copy.
    const QImage fed = drawnPart(sld, section);
    pictureElement(sld, section, "SH10_sx", 1, folder, "bus10", [&](QPainter& p, QSize, bool on) {
        p.drawImage(0, 0, on ? fed : recoloured(fed, live, dead));
        const QRect b = busBar.translated(-section.topLeft());
        if (on) {
            p.fillRect(b.adjusted(0, 0, -1, -1), live); // the bar's own outline is there already
            return;
        }
        // Dead: a light grey bar, a grey outline and slanted strokes every 12 units, clipped to
        // the bar.
        p.fillRect(b, QColor(235, 235, 235));
        p.setPen(dead);
        p.drawRect(b.adjusted(0, 0, -1, -1));
        p.setClipRect(b);
        for (int x = b.left(); x < b.right(); x += 12)
            p.drawLine(x, b.bottom(), x + b.height() - 1, b.top());
    });

    // The title uses font height -20 in bold; the other labels keep -13.
    label(sld, 16, 8, 560, QStringLiteral("ПС 110/10 кВ «Северная»"), -20, true);
    label(sld, cx + 40, 44, 230, QStringLiteral("ВЛ 110 кВ «Южная»"));
    label(sld, cx - 80, 70, 50, QStringLiteral("QS1"));
    label(sld, cx - 80, 122, 50, QStringLiteral("Q110"));
    label(sld, cx - 80, 176, 50, QStringLiteral("QS2"));
    label(sld, cx - 80, 252, 50, QStringLiteral("Т1"));
    label(sld, cx - 80, 354, 50, QStringLiteral("Q1"));
    label(sld, 40, 404, 200, QStringLiteral("I с.ш. 10 кВ"));
    label(sld, cx + 40, 76, 90, QStringLiteral("U, кВ"));
    value(sld, cx + 130, 76, "U110", 1);
    label(sld, cx + 40, 236, 90, QStringLiteral("Tмасла, °C"));
    value(sld, cx + 130, 236, "T_masla", 1);
    label(sld, cx + 40, 260, 90, QStringLiteral("P, МВт"));
    value(sld, cx + 130, 260, "P_vvod", 2);
    label(sld, cx + 40, 346, 90, QStringLiteral("Iввода, А"));
    value(sld, cx + 130, 346, "I_vvod", 0);
    label(sld, 380, 404, 90, QStringLiteral("U, кВ"));
    value(sld, 470, 404, "U10", 2);
    const char* const feederName[3] = {"Ф-1 «Завод»", "Ф-2 «Посёлок»", "Ф-3 «Насосная»"};
    const char* const feederCurrent[3] = {"I_f1", "I_f2", "I_f3"};
    const char* const feederBreakerName[3] = {"Q2", "Q3", "Q4"};
    for (int f = 0; f < 3; ++f) {
        label(sld, feederX[f] + 22, 488, 40, QString::fromLatin1(feederBreakerName[f]));
        label(sld, feederX[f] - 60, 574, 130, QString::fromUtf8(feederName[f]));
        label(sld, feederX[f] - 60, 596, 40, QStringLiteral("I, А"));
        value(sld, feederX[f] - 16, 596, feederCurrent[f], 0, 60);
    }
    // The operator's control key of feeder 1, beside its breaker, in the
    // state the breaker starts in (closed): edit mode draws that state's
    // picture, as run mode does.
    label(sld, feederX[0] - 124, 448, 90, QStringLiteral("Ключ Q2"));
    label(sld, feederX[0] - 124, 532, 90, QStringLiteral("(Ф-1)"));
    // Component 130 bound to Q2, switched by the operator with a question first. Its two pictures
    // are set from switchPicture below, so the saved scheme carries them.
    QObject* key = place(sld, 130, feederX[0] - 100, 470,
                         {{"NamePerem", QStringLiteral("Q2")},
                          {"OnOff", 1},
                          {"Switch", true},
                          {"Ask_before_Switch", true},
                          {"StringON", QStringLiteral("Включен")},
                          {"StringOFF", QStringLiteral("Отключен")},
                          {"Width", 40},
                          {"Height", 60}});
    ASSERT_NE(key, nullptr);
    // A picture is set only if the control exposes it as a TPicture.
    if (auto* on = key->property("PicOn").value<TPicture*>())
        on->setImage(switchPicture(true, scheme::toQColor(background)));
    if (auto* off = key->property("PicOFF").value<TPicture*>())
        off->setImage(switchPicture(false, scheme::toQColor(background)));

    // The transformer and the bus: instruments, a trend and the alarms.
    TForm1* tr = qobject_cast<TForm1*>(korvex::mainWindowHooks().createWindow(&main, QStringLiteral("Трансформатор Т1")));
    ASSERT_NE(tr, nullptr);
    tr->model().schemeName = QStringLiteral("Трансформатор Т1");
    tr->model().backgroundColour = background;
    main.addSchemeWindow(tr)->show();
    main.mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(tr->parentWidget()));
    label(tr, 16, 8, 560, QStringLiteral("Трансформатор Т1 110/10 кВ, 16 МВА"), -20, true);
    QObject* meter = place(tr, 179, 16, 40, {{"NamePerem", QStringLiteral("U10")}, {"Width", 220}, {"Height", 170}});
    // The unit goes with the name below the dial: in the dial the needle
    // would cover it near the bus's voltage.
    setSub(meter, "SignalSettings", "Name1", QStringLiteral("Напряжение шин 10 кВ, кВ"));
    // setProperty returns true only for a property the class declares, so the assert catches a
    // control without Options.
    ASSERT_TRUE(meter->setProperty("Options", meter->property("Options").toInt() & ~128)); // no opUnit
    setSub(meter, "SignalSettings", "ValueFrom", 8.0);
    setSub(meter, "SignalSettings", "ValueTo", 13.0);
    setSub(meter, "SignalSettings", "ValueUnit", QStringLiteral("кВ"));
    QObject* oil = place(tr, 174, 260, 40, {{"NamePerem", QStringLiteral("T_masla")}, {"Width", 110}, {"Height", 260}});
    setSub(oil, "SignalSettings", "Name1", QStringLiteral("Масло Т1"));
    setSub(oil, "SignalSettings", "ValueFrom", 0.0);
    setSub(oil, "SignalSettings", "ValueTo", 100.0);
    setSub(oil, "SignalSettings", "ValueUnit", QStringLiteral("°C"));
    // Their hints carry the time of the last minimum and maximum: the
    // shipped files hold none, so that they stay the same at every build.
    meter->setProperty("Hint", QString());
    oil->setProperty("Hint", QString());
    label(tr, 390, 48, 120, QStringLiteral("Воздух, °C"));
    value(tr, 510, 48, "T_trans", 1, 60);
    label(tr, 390, 72, 120, QStringLiteral("U 110 кВ, кВ"));
    value(tr, 510, 72, "U110", 1, 60);
    label(tr, 390, 96, 120, QStringLiteral("Iввода, А"));
    value(tr, 510, 96, "I_vvod", 0, 60);
    label(tr, 390, 120, 120, QStringLiteral("P, МВт"));
    value(tr, 510, 120, "P_vvod", 2, 60);
    // A trend of two variables, U10 and I_vvod, each channel with its own name, range and unit.
    QObject* trend = place(tr, 181, 16, 320,
                           {{"NamePerem", QStringLiteral("U10")}, {"NamePerem2", QStringLiteral("I_vvod")},
                            {"Width", 560}, {"Height", 170}});
    setSub(trend, "SignalSettingsCh1", "Name1", QStringLiteral("U шин 10 кВ"));
    setSub(trend, "SignalSettingsCh1", "ValueFrom", 9.5);
    setSub(trend, "SignalSettingsCh1", "ValueTo", 11.0);
    setSub(trend, "SignalSettingsCh1", "ValueUnit", QStringLiteral("кВ"));
    setSub(trend, "SignalSettingsCh1", "ValueFormat", QStringLiteral("0.0"));
    setSub(trend, "SignalSettingsCh2", "Name1", QStringLiteral("I ввода"));
    setSub(trend, "SignalSettingsCh2", "ValueFrom", 0.0);
    setSub(trend, "SignalSettingsCh2", "ValueTo", 600.0);
    setSub(trend, "SignalSettingsCh2", "ValueUnit", QStringLiteral("А"));
    label(tr, 16, 500, 300, QStringLiteral("Аварии и предупреждения"));
    place(tr, 191, 16, 520, {{"Width", 560}, {"Height", 90}});

    // The bus and the feeder lines are live while Q1 (and a feeder's breaker)
    // is closed and the bus sensor reads voltage, dead otherwise, and drawn
    // as unknown while Q1's state or the bus voltage is not known.
#define BUS_SCRIPT                                                                          \
    "Записать_значение_в_переменную(\"1\",\"SH10_sx\",\"0-Q1*(U_shin>=1)\")\n"             \
    "Записать_значение_в_переменную(\"1\",\"F1_sx\",\"0-Q1*Q2*(U_shin>=1)\")\n"            \
    "Записать_значение_в_переменную(\"1\",\"F2_sx\",\"0-Q1*(U_shin>=1)\")\n"               \
    "Записать_значение_в_переменную(\"1\",\"F3_sx\",\"0-Q1*(U_shin>=1)\")"
    // The macro text is used twice: once as U_shin's script, and once appended after Q1's own
    // statement, where the '\n' between statements is the split point below.
    const char* const busScript = BUS_SCRIPT;
    // type becomes the variable's slot, and path and line give its source; for a Formula the path
    // holds the expression.
    struct Var { const char* name; int type; const char* path; int line; const char* rus; const char* script; };
    const Var vars[] = {
        {"U_shin", VarType::TextFile, "U_shin.txt", 1, "Напряжение шин 10 кВ, датчик", busScript},
        {"Q1", VarType::TextFile, "Q1.txt", 1, "Выключатель ввода 10 кВ Q1",
         "Записать_значение_в_переменную(\"1\",\"Q1_sx\",\"0-Q1\")\n" BUS_SCRIPT},
        {"T_trans", VarType::TextFile, "T_trans.txt", 1, "Температура воздуха у трансформатора", ""},
        {"Sekundy", VarType::Formula, "sec", 0, "Секунды часов", ""},
        {"Q2", VarType::Constant, "", 0, "Выключатель фидера 1 Q2",
         "Записать_значение_в_переменную(\"1\",\"Q2_sx\",\"0-Q2\")\n"
         "Записать_значение_в_переменную(\"1\",\"F1_sx\",\"0-Q1*Q2*(U_shin>=1)\")"},
        {"U110", VarType::Formula, "115.5+0.6*sin(sec*pi/30)", 0, "Напряжение ВЛ 110 кВ", ""},
        {"U10", VarType::Formula, "Q1*(U_shin+0.04*sin(sec*pi/15))", 0, "Напряжение шин 10 кВ", ""},
        {"I_f1", VarType::Formula, "Q1*Q2*(182+24*sin((min*60+sec)*pi/300))", 0, "Ток фидера 1", ""},
        {"I_f2", VarType::Formula, "Q1*(96+11*sin((min*60+sec)*pi/210+1))", 0, "Ток фидера 2", ""},
        {"I_f3", VarType::Formula, "Q1*(141+17*sin((min*60+sec)*pi/260+2))", 0, "Ток фидера 3", ""},
        {"I_vvod", VarType::Formula, "I_f1+I_f2+I_f3", 0, "Ток ввода 10 кВ", ""},
        {"P_vvod", VarType::Formula, "1.732*U10*I_vvod/1000", 0, "Активная мощность ввода", ""},
        {"T_masla", VarType::Formula, "T_trans+33+9*sin((min*60+sec)*pi/90)", 0, "Температура масла Т1", ""},
    };
#undef BUS_SCRIPT
    for (const Var& x : vars) {
        Tx2 v;
        v.Perem = QString::fromLatin1(x.name);
        v.slot = quint8(x.type);
        v.Path = QString::fromLatin1(x.path);
        v.LineNo = x.line;
        // Q2, the only constant, starts at "1", the closed state its key is drawn in; every other
        // variable starts as ValueText::Missing.
        v.ValueStr = x.type == VarType::Constant ? QStringLiteral("1") : ValueText::Missing;
        v.Rus_name = QString::fromUtf8(x.rus);
        // A variable's script is a list of statements in comma text.
        if (*x.script)
            v.Script = script::WriteCommaText(QString::fromUtf8(x.script).split(QLatin1Char('\n')));
        // The measurement table: the bus, the input and the oil.
        v.ArchInterval = QByteArrayList{"U10", "I_vvod", "P_vvod", "T_masla"}.contains(x.name) ? 1 : 0;
        v.fon.FontName = QStringLiteral("Arial");
        v.fon.FontSize = 12;
        ASSERT_GT(rt.vars().add(v), 0);
    }
    // Priority 8, white bold text on red, journalled, with its own clear message.
    TAlarm_Type hot;
    hot.name = QStringLiteral("Перегрев Т1");
    hot.message = QStringLiteral("Масло Т1 выше 65 °C"); // whole in the scheme's alarm list
    hot.condition = QStringLiteral("T_masla>65");
    hot.priority = 8;
    hot.backColor = scheme::Colour::rgb(255, 0, 0);
    hot.fontColor = scheme::Colour::rgb(255, 255, 255);
    hot.bold = 1;
    hot.useStyle = 1;
    hot.journal = 1;
    hot.clearMessage = QStringLiteral("Температура масла Т1 в норме");
    // The 10 kV bus without voltage (Q1 open, or the bus sensor reads 0):
    // the highest priority, journalled when it comes and when it goes.
    TAlarm_Type lost;
    lost.name = QStringLiteral("Потеря с.ш. 10 кВ");
    lost.message = QStringLiteral("Нет напряжения шин 10 кВ"); // whole in the alarm list
    lost.condition = QStringLiteral("U10<1");
    lost.priority = 10;
    lost.backColor = scheme::Colour::rgb(128, 0, 0);
    lost.fontColor = scheme::Colour::rgb(255, 255, 255);
    lost.bold = 1;
    lost.useStyle = 1;
    lost.journal = 1;
    lost.clearMessage = QStringLiteral("Напряжение шин 10 кВ восстановлено");
    // setAlarms replaces the alarm list with these two.
    rt.alarms().setAlarms({hot, lost});
    rt.ScanPeriod = 1000;
    rt.MeasurePeriod = 10; // a row every 10 seconds
    rt.MeasurePeriodUnit = 0;
    rt.FileArchiveTimeFormat = QStringLiteral("hh:nn:ss");
    rt.SlaveSettings.Iec104W = 8;
    rt.SlaveSettings.Iec104K = 12;
    rt.SlaveSettings.Port = QStringLiteral("COM1");
}
} // namespace

// Builds the example in a fresh temporary folder, pictures included, saves it, and compares every
// written file with the file of the same name in the shipped example folder.
TEST(ProjectFile, ExampleProjectIsWrittenAsShipped)
{
    kvx::ScopedDialogs dialogs;
    DeviceTablesGuard guard;
    // The device and modem globals are emptied, so the example's project file stores empty tables
    // whatever earlier tests left; the guard restores them afterwards.
    ModbusDeviceCount = 0;
    GsmModemCount = 0;
    MbTimeout = 0;
    RepeatCount = 0;
    QTemporaryDir dir;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    buildExampleProject(*main, dir.path());
    main->runtime().ProjectFileName = dir.filePath(QStringLiteral("station.vxp"));
    ASSERT_TRUE(korvex::saveProject(main.get()));
    const auto now = filesIn(dir.path());
    // When KORVEX_WRITE_EXAMPLE is set, every file of this save is first copied into the example
    // folder, so the comparison below then compares the save with itself.
    if (qEnvironmentVariableIsSet("KORVEX_WRITE_EXAMPLE")) {
        QDir().mkpath(exampleDir());
        for (auto it = now.begin(); it != now.end(); ++it)
            writeAll(exampleDir() + QLatin1Char('/') + it.key(), it.value());
    }
    const auto shipped = filesIn(exampleDir());
    for (auto it = now.begin(); it != now.end(); ++it)
        EXPECT_EQ(it.value(), shipped.value(it.key())) << it.key().toStdString();
}

// Copies the shipped files to a temporary folder, loads station.vxp, saves with N45Click, and
// expects every shipped file back unchanged.
TEST(ProjectFile, ExampleProjectLoadsAndSavesBackByteIdentical)
{
    kvx::ScopedDialogs dialogs;
    DeviceTablesGuard guard;
    QTemporaryDir dir;
    const auto shipped = filesIn(exampleDir());
    ASSERT_TRUE(shipped.contains(QStringLiteral("station.vxp")));
    for (auto it = shipped.begin(); it != shipped.end(); ++it)
        writeAll(dir.filePath(it.key()), it.value());
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    main->runtime().ProjectPath = dir.filePath(QStringLiteral("station.vxp"));
    ASSERT_TRUE(main->LoadProject());
    EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << dialogs.fake.asked.first().text.toStdString();
    // The unused first window gives way, leaving the example's two schemes.
    EXPECT_EQ(schemeWindowCount(*main), 2);
    main->N45Click();
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());
    const auto after = filesIn(dir.path());
    for (auto it = shipped.begin(); it != shipped.end(); ++it)
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
}
