// The two programs as an operator starts them: where the build puts them, and
// what Korvex shows on a real X display (Xvfb) after an automatic start.
#include <Cp1251.h>
#include <ProgramCopy.h>
#include <TestPaths.h>
#include <Xvfb.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The real program on the test's display, its output merged; ended by its
// id however the test ends.
struct KorvexOnScreen : QProcess {
    bool startIn(const Xvfb& x, const QString& exe, const QString& folder, const QString& logRules)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), x.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), logRules);
        setProcessEnvironment(env);
        setProcessChannelMode(QProcess::MergedChannels);
        setWorkingDirectory(folder);
        start(exe, {});
        return waitForStarted(10000);
    }
    ~KorvexOnScreen() override
    {
        if (state() == QProcess::NotRunning)
            return;
        terminate();
        if (!waitForFinished(10000)) {
            kill();
            waitForFinished(5000);
        }
    }
};

// The whole screen of `x`, grabbed by this test program started once more
// as a client of the display (see main below). Its start as a client of the
// display takes seconds on a busy machine: it is waited for far longer.
QImage grabScreen(const Xvfb& x, QString* error)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("screen.png"));
    QProcess grabber;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    grabber.setProcessEnvironment(env);
    grabber.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--grab-screen"), file});
    if (!grabber.waitForFinished(120000) || grabber.exitCode() != 0) {
        if (grabber.state() != QProcess::NotRunning) {
            grabber.kill();
            grabber.waitForFinished(2000);
        }
        *error = QStringLiteral("screen grab failed: ") + QString::fromLocal8Bit(grabber.readAllStandardError());
        return QImage();
    }
    return QImage(file);
}


// A scheme written the way the file is laid out, by hand: one red bus bar
// (state colour 3) of 200 x 30 at (20, 30) on a white background.
QByteArray barScheme()
{
    QByteArray reals;
    for (int i = 0; i < 11; ++i)
        reals += " 0.00000000000000E+0000 ";
    const QByteArray element = "20 220 30 60 0 0 0 0 0 0 2 0 2 0 " + reals.left(2 * 24) + reals.left(9 * 24)
                               + "0 0 0 0 " + reals + "3 0 0 0 0 0";
    const QList<QByteArray> lines = {
        "Bar", "0", "1", "0", "0", "0", "16777215", "1000", "",            // header
        "1 ", element, "", "Bus1", "", "", "", "", "0  0", "", "",         // the bar
        "",                                                                // its matrix row (no wires)
        "0",                                                               // bare track bars
        "0 0 5000 0 0 0 0 1000 0 0 1000", "",                             // options
        "0", "0", "0",                                                     // legacy tail
        "0",                                                               // placed controls
    };
    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + "\r\n";
    return out;
}

// The bounding box of the pixels of colour `rgb`.
QRect areaOf(const QImage& img, QRgb rgb)
{
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF))
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

// `make run` and `make run-teskar` start what the build made.
TEST(Programs, MakeRunTargetsStartTheBuiltPrograms)
{
    QFile makefile(korvexSourceDir() + QStringLiteral("/Makefile"));
    ASSERT_TRUE(makefile.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(makefile.readAll());
    for (const char* target : {"run", "run-teskar"}) {
        const QRegularExpression rule(QStringLiteral("\\n%1:[^\\n]*\\n\\t\\./\\$\\(BUILD\\)/(\\S+)").arg(QLatin1String(target)));
        const QRegularExpressionMatch m = rule.match(text);
        ASSERT_TRUE(m.hasMatch()) << target;
        const QFileInfo program(korvexBinaryDir() + QLatin1Char('/') + m.captured(1));
        EXPECT_TRUE(program.isFile() && program.isExecutable())
            << "make " << target << " starts " << program.filePath().toStdString() << ", which the build did not make";
    }
}

// A scheme opened and started by "load.ini" (Avtozapusk 1) shows its drawing.
TEST(Programs, AutostartedSchemeIsDrawnOnScreen)
{
    Xvfb x;
    QString error;
    ASSERT_TRUE(x.start(&error)) << error.toStdString();

    QTemporaryDir dir;
    const QString exe = copyKorvexInto(dir.path());
    ASSERT_FALSE(exe.isEmpty());
    for (const auto& [name, bytes] : {std::pair{"bar.shm", barScheme()},
                                      std::pair{"load.ini", QByteArray("[Autorun]\r\nAvtozapusk=1\r\nLoad=bar.shm\r\n")}}) {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    KorvexOnScreen korvex;
    ASSERT_TRUE(korvex.startIn(x, exe, dir.path(), QStringLiteral("korvex.startup.info=true")));
    QString output;
    QImage shot;
    QRect bar;
    QElapsedTimer t;
    t.start();
    // Run mode, then the bar on the screen (bounded far above a start on a
    // busy machine: 120 s).
    while (t.elapsed() < 120000 && korvex.state() == QProcess::Running) {
        korvex.waitForReadyRead(300);
        output += QString::fromLocal8Bit(korvex.readAll());
        if (!output.contains(QStringLiteral("run mode")))
            continue;
        QThread::msleep(300);
        shot = grabScreen(x, &error);
        ASSERT_FALSE(shot.isNull()) << error.toStdString();
        bar = areaOf(shot, qRgb(255, 0, 0));
        if (bar.width() >= 200 && bar.height() >= 30)
            break;
    }
    korvex.terminate();
    if (!korvex.waitForFinished(10000)) {
        korvex.kill();
        korvex.waitForFinished(5000);
    }
    const QString keep = QDir::temp().filePath(QStringLiteral("korvex-autostart-screen.png"));
    if (!shot.isNull())
        shot.save(keep);
    ASSERT_TRUE(output.contains(QStringLiteral("run mode"))) << output.toStdString();
    // 200 x 30 and its outline.
    EXPECT_TRUE(bar.width() >= 200 && bar.width() <= 202 && bar.height() >= 30 && bar.height() <= 32)
        << "the drawn bar is not on the screen (" << bar.width() << " x " << bar.height() << "); see "
        << keep.toStdString();
    if (bar.isValid()) {
        // The bar's own pixels, not only its outline, and the white scheme around it.
        EXPECT_EQ(shot.pixel(bar.center()) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(shot.pixel(bar.left() - 5, bar.center().y()) & 0xFFFFFF, 0xFFFFFFu);
    }
}

namespace {

// Top-left corners of the solid blocks of colour `rgb` of `size` on the
// screen (a block counts once, by its top-left corner).
QList<QPoint> solidBlocks(const QImage& img, QRgb rgb, QSize size)
{
    auto is = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < img.width() && y < img.height() && (img.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF);
    };
    QList<QPoint> out;
    for (int y = 0; y + size.height() <= img.height(); ++y)
        for (int x = 0; x + size.width() <= img.width(); ++x) {
            if (!is(x, y) || is(x - 1, y) || is(x, y - 1))
                continue;
            bool full = true;
            for (int dy = 0; dy < size.height() && full; dy += 3)
                for (int dx = 0; dx < size.width() && full; dx += 3)
                    full = is(x + dx, y + dy);
            if (full && is(x + size.width() - 1, y + size.height() - 1))
                out << QPoint(x, y);
        }
    return out;
}

// The last value the program reported for `name` ("name = value (n)").
QString lastValue(const QString& log, const QString& name)
{
    const QString key = name + QStringLiteral(" = ");
    const qsizetype at = log.lastIndexOf(key);
    return at < 0 ? QString() : log.mid(at + key.size()).section(QLatin1Char(' '), 0, 0);
}

} // namespace

namespace {

// Green and grey pixels of `area` of the screen.
std::pair<int, int> liveAndDead(const QImage& img, QRect area)
{
    int live = 0, dead = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = img.pixel(x, y) & 0xFFFFFF;
            live += p == 0x14EB14u;
            dead += p == 0x969696u;
        }
    return {live, dead};
}

// Parts of the single-line diagram below Q1 (scheme units), and one above it.
const struct {
    const char* what;
    QRect area;
} BelowQ1[] = {
    {"the line from Q1 to the bus", QRect(297, 404, 6, 18)},
    {"the tap line", QRect(150, 437, 130, 6)},
    {"Q2's upper contact", QRect(134, 457, 13, 14)},
    {"feeder 1 below Q2", QRect(134, 521, 13, 40)},
    {"feeder 3 below Q4", QRect(454, 521, 13, 40)},
};
const QRect AboveQ1(297, 308, 6, 12); // the line from T1 to Q1
const QPoint Q1Block(287, 341);       // top left corner of Q1's block

} // namespace

// The example station with its input breaker Q1 open ("0" in Q1.txt): no
// feeder carries current, the input has no power, and on the single-line
// diagram Q1 is drawn open while the feeder breakers stay closed. Below Q1
// every line and contact is grey, above it green; the lost bus is written
// to the event journal.
TEST(Programs, ExampleWithTheInputBreakerOpenIsDeadBelowIt)
{
    Xvfb x;
    QString error;
    ASSERT_TRUE(x.start(&error)) << error.toStdString();

    QTemporaryDir dir;
    const QString exe = copyKorvexInto(dir.path());
    ASSERT_FALSE(exe.isEmpty());
    const QString source = korvexSourceDir() + QStringLiteral("/examples/station");
    for (const QString& f : QDir(source).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(source + QLatin1Char('/') + f, dir.filePath(f)));
    for (const auto& [name, bytes] : {std::pair{"Q1.txt", QByteArray("0\r\n")},
                                      std::pair{"load.ini", QByteArray("[Autorun]\r\nAvtozapusk=1\r\nLoad=station.vxp\r\n")}}) {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    KorvexOnScreen korvex;
    ASSERT_TRUE(korvex.startIn(x, exe, dir.path(), QStringLiteral("korvex.startup.info=true\nkorvex.display.debug=true")));

    const QStringList fed = {QStringLiteral("I_f1"), QStringLiteral("I_f2"), QStringLiteral("I_f3"),
                             QStringLiteral("I_vvod"), QStringLiteral("P_vvod")};
    QString output;
    QImage shot;
    QList<QPoint> closed;
    QElapsedTimer t;
    t.start();
    // Every fed value shown as a number (before the first scan they read "???"), then the three
    // closed feeder breakers on the screen (bounded: 30 s).
    const auto shownAsNumber = [&](const QString& n) {
        bool number = false;
        lastValue(output, n).toDouble(&number);
        return number;
    };
    while (t.elapsed() < 30000 && korvex.state() == QProcess::Running) {
        korvex.waitForReadyRead(300);
        output += QString::fromLocal8Bit(korvex.readAll());
        if (!std::all_of(fed.begin(), fed.end(), shownAsNumber))
            continue;
        QThread::msleep(300);
        shot = grabScreen(x, &error);
        ASSERT_FALSE(shot.isNull()) << error.toStdString();
        closed = solidBlocks(shot, qRgb(20, 235, 20), QSize(26, 42));
        if (closed.size() < 3)
            continue;
        // Q1's block lies above the middle one of the three.
        QList<QPoint> byX = closed;
        std::sort(byX.begin(), byX.end(), [](QPoint a, QPoint b) { return a.x() < b.x(); });
        const QPoint origin = byX[1] - QPoint(0, 134) - Q1Block;
        if (std::all_of(std::begin(BelowQ1), std::end(BelowQ1), [&](const auto& part) {
                return liveAndDead(shot, part.area.translated(origin)).second > 0;
            }))
            break;
    }
    const QString keep = QDir::temp().filePath(QStringLiteral("korvex-example-q1-open.png"));
    if (!shot.isNull())
        shot.save(keep);
    for (const QString& n : fed) {
        bool number = false;
        const double v = lastValue(output, n).toDouble(&number);
        EXPECT_TRUE(number && v == 0) << n.toStdString() << " = " << lastValue(output, n).toStdString();
    }
    // Q2, Q3 and Q4 closed, side by side; Q1 above Q3, on the same line.
    ASSERT_EQ(closed.size(), 3) << "see " << keep.toStdString();
    std::sort(closed.begin(), closed.end(), [](QPoint a, QPoint b) { return a.x() < b.x(); });
    EXPECT_EQ(closed[0].y(), closed[2].y());
    const QPoint q1 = closed[1] - QPoint(0, 134);
    const QRgb green = qRgb(20, 235, 20), background = qRgb(244, 244, 238);
    EXPECT_EQ(shot.pixel(q1 + QPoint(0, 8)) & 0xFFFFFF, green & 0xFFFFFF) << "Q1's outline; see " << keep.toStdString();
    for (const QPoint inside : {QPoint(6, 8), QPoint(13, 8), QPoint(20, 34)})
        EXPECT_EQ(shot.pixel(q1 + inside) & 0xFFFFFF, background & 0xFFFFFF)
            << "Q1 is drawn closed; see " << keep.toStdString();
    EXPECT_EQ(shot.pixel(q1 + QPoint(13, 21)) & 0xFFFFFF, green & 0xFFFFFF) << "the bar across the line";
    const QPoint origin = q1 - Q1Block;
    for (const auto& part : BelowQ1) {
        const auto [live, dead] = liveAndDead(shot, part.area.translated(origin));
        EXPECT_TRUE(live == 0 && dead > 0) << part.what << ": " << live << " green, " << dead << " grey pixels; see "
                                           << keep.toStdString();
    }
    const auto [live, dead] = liveAndDead(shot, AboveQ1.translated(origin));
    EXPECT_TRUE(live > 0 && dead == 0) << "the line from T1 to Q1: " << live << " green, " << dead << " grey pixels";

    // The lost bus in today's event journal.
    const QString lost = QStringLiteral("Нет напряжения шин 10 кВ");
    QString journal;
    QElapsedTimer j;
    j.start();
    while (j.elapsed() < 10000 && !journal.contains(lost)) {
        QThread::msleep(200);
        journal.clear();
        QDirIterator it(dir.path(), {QStringLiteral("reg.txt")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                journal += kvx::fromCp1251(f.readAll());
        }
    }
    EXPECT_TRUE(journal.contains(lost)) << journal.toStdString();
}

int main(int argc, char** argv)
{
    // The grabbing client: a Qt program on the X display saves its screen.
    if (argc == 3 && QByteArray(argv[1]) == "--grab-screen") {
        QGuiApplication app(argc, argv);
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen && screen->grabWindow(0).save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
