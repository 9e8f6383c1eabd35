// A named pipe that nobody writes, put where the program expects a file it
// reads (a picture of a drawn element or of a placed control, a scheme file
// a save looks at, a system file, a page, a picture or a day file the web
// server sends), never holds the program: the file is refused at once and
// the program goes on. Each road is driven through the program as it wires
// itself (or the real binary and its web port); a pipe that did hold a
// reader is let go by a writer after a while, so that a fault fails the
// test instead of hanging it.
#include "Cp1251.h"
#include "Dialogs.h"
#include "FreePort.h"
#include "KorvexWiring.h"
#include "LoopbackClients.h"
#include "ProgramCopy.h"
#include "ProjectCommands.h"
#include "Runtime.h"
#include "ScanCycle.h"
#include "TForm1.h"
#include "TMain.h"
#include "TestPaths.h"
#include "Tx2.h"
#include "WaitFor.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QStatusBar>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace loopback_clients;

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Puts a pipe in `path`'s place as "mkfifo" and "mv" put it.
void pipeInPlaceOf(const QString& path)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray fifo = target + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0) << fifo.constData();
    ASSERT_EQ(::rename(fifo.constData(), target.constData()), 0) << target.constData();
}

// Once `afterMs` have passed, lets go whoever waits on the pipes. A reader
// waiting in its open: a writer opens each pipe and closes it, so that the
// reader gets an empty file. A writer waiting in its open (`writers`): a
// reader opens each pipe and reads what comes, until the end. Until then
// the pipes are left alone. released(): the readers let go, or the pipes
// that were written to.
class Rescue {
public:
    Rescue(QStringList pipes, int afterMs, bool writers = false)
        : m_thread([this, pipes, afterMs, writers] {
              QElapsedTimer t;
              t.start();
              std::vector<int> readers;
              std::vector<bool> written(size_t(pipes.size()), false);
              while (!m_over) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  if (t.elapsed() < afterMs)
                      continue;
                  if (!writers) {
                      for (const QString& p : pipes) {
                          const int fd = ::open(QFile::encodeName(p).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                          if (fd >= 0) {
                              ++m_released;
                              ::close(fd);
                          }
                      }
                      continue;
                  }
                  if (readers.empty())
                      for (const QString& p : pipes)
                          readers.push_back(::open(QFile::encodeName(p).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                  for (size_t i = 0; i < readers.size(); ++i) {
                      char buf[4096];
                      if (readers[i] >= 0 && ::read(readers[i], buf, sizeof buf) > 0 && !written[i]) {
                          written[i] = true;
                          ++m_released;
                      }
                  }
              }
              for (int fd : readers)
                  if (fd >= 0)
                      ::close(fd);
          })
    {
    }
    ~Rescue() { stop(); }
    void stop()
    {
        m_over = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int released() const { return m_released; }

private:
    std::atomic<bool> m_over{false};
    std::atomic<int> m_released{0};
    std::thread m_thread;
};

constexpr int kRescueMs = 30000; // a pipe is let go after this
constexpr int kBoundMs = 15000;  // far above what the step takes on a busy machine

// The example station copied into a folder of its own, started as an
// operator starts it (load.ini, autorun).
class ExampleCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid() && currentDir.isValid());
        const QString example = korvexSourceDir() + QStringLiteral("/examples/station");
        ASSERT_TRUE(QDir(programDir.path()).mkpath(QStringLiteral("examples/station")));
        for (const QString& f : QDir(example).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(example + QLatin1Char('/') + f, station(f)));
        writeFile(programDir.filePath(QStringLiteral("load.ini")),
                  "[Autorun]\r\nAvtozapusk=1\r\nLoad=examples\\station\\station.vxp\r\n");
        previousCurrent = QDir::currentPath();
        QDir::setCurrent(currentDir.path());
    }
    void TearDown() override
    {
        if (main && main->runtime().ProcessMode)
            main->N20Click();
        main.reset();
        QDir::setCurrent(previousCurrent);
    }
    QString station(const QString& file) const { return programDir.filePath(QStringLiteral("examples/station/") + file); }

    // Starts the program; the milliseconds its start took.
    qint64 start()
    {
        main.reset(korvex::createMainWindow());
        main->resize(1200, 900);
        main->show();
        QElapsedTimer t;
        t.start();
        main->AutoLoadFrom(programDir.path());
        return t.elapsed();
    }
    QString value(const char* name) const
    {
        const Runtime& rt = main->runtime();
        const int i = rt.vars().indexOf(QString::fromLatin1(name));
        return i > 0 ? rt.vars().at(i).ValueStr : QString();
    }
    TForm1* window(const QString& title) const
    {
        for (TForm1* w : main->findChildren<TForm1*>())
            if (w->windowTitle() == title)
                return w;
        return nullptr;
    }
    // The clock of the status bar changes `times` within the bound.
    bool clockGoesOn(int times)
    {
        QString clock = main->statusPanel(1)->text();
        int ticks = 0;
        return waitFor(
            [&] {
                const QString c = main->statusPanel(1)->text();
                if (c != clock) {
                    clock = c;
                    ++ticks;
                }
                return ticks >= times;
            },
            kBoundMs);
    }

    kvx::ScopedDialogs dialogs;
    QTemporaryDir programDir, currentDir;
    QString previousCurrent;
    std::unique_ptr<TMain> main;
};

} // namespace

// Pipes in the place of the pictures of drawn elements (a feeder's "on"
// picture, the bus's "off" picture) and of a placed picture control: the
// example starts at once, the control is placed without its picture, and the
// scan runs.
TEST_F(ExampleCopy, PipesInPicturesPlacesNeverHoldTheStart)
{
    // A picture control placed on the transformer's window, its picture a
    // file of the window's "img" folder, as a save writes it.
    const QString transformer = station(QStringLiteral("Трансформатор Т1.shm"));
    {
        QFile f(transformer);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = f.readAll().split('\n');
        f.close();
        ASSERT_GT(lines.size(), 20);
        ASSERT_EQ(lines[15].trimmed(), "14") << "the count of placed controls";
        lines[15] = "15\r";
        lines.insert(16, "TImagePic\r");
        lines.insert(17, "ImgPic\r");
        lines.insert(18, "\"object ImgPic: TImagePic\",\"  Left = 400\",\"  Top = 200\",\"  Width = 40\","
                         "\"  Height = 40\",\"  Tag = 3\",end\r");
        writeFile(transformer, lines.join('\n'));
    }
    ASSERT_TRUE(QDir(programDir.path()).mkpath(QStringLiteral("examples/station/img")));
    const QStringList pipes{station(QStringLiteral("feeder_on.png")), station(QStringLiteral("bus10_off.png")),
                            station(QStringLiteral("img/ImgPic.bmp"))};
    for (const QString& p : pipes)
        ASSERT_NO_FATAL_FAILURE(pipeInPlaceOf(p));

    Rescue rescue(pipes, kRescueMs);
    const qint64 startMs = start();
    const int released = rescue.released();
    rescue.stop();
    EXPECT_LT(startMs, kBoundMs) << "the start waited on a pipe";
    EXPECT_EQ(released, 0) << "a reader waited on a pipe until it was let go";
    ASSERT_TRUE(main->runtime().ProcessMode);
    TForm1* oneLine = window(QStringLiteral("Однолинейная схема"));
    TForm1* transformerWindow = window(QStringLiteral("Трансформатор Т1"));
    ASSERT_NE(oneLine, nullptr);
    ASSERT_NE(transformerWindow, nullptr);
    EXPECT_NE(transformerWindow->findChild<QObject*>(QStringLiteral("ImgPic")), nullptr)
        << "the control whose picture is refused is placed";

    // The scan runs: values from the value files, the clock every second.
    EXPECT_TRUE(waitFor([&] { return value("Q1") == QLatin1String("1") && !value("U110").startsWith(QLatin1Char('?')); },
                        kBoundMs))
        << qPrintable(value("Q1"));
    EXPECT_TRUE(clockGoesOn(3));
    for (const QString& p : pipes) {
        QFileInfo fi(p);
        EXPECT_FALSE(fi.isFile()) << "the pipe stays as it was: " << qPrintable(p);
    }
}

// Saves of the project with a pipe where the save reads: a scheme file that
// is a link to a pipe (the save keeps the bytes of what it replaces), and a
// save into another folder while a drawn element's picture is a pipe (the
// save copies the pictures beside the schemes). Neither waits: the scheme
// is written through the link, the pipe is not copied, the rest is.
TEST_F(ExampleCopy, PipesWhereASaveReadsNeverHoldIt)
{
    start();
    ASSERT_TRUE(main->runtime().ProcessMode);
    main->N20Click();
    const QString transformer = station(QStringLiteral("Трансформатор Т1.shm"));
    const QString linked = programDir.filePath(QStringLiteral("linked.shm"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(linked).constData(), 0600), 0);
    ASSERT_TRUE(QFile::remove(transformer));
    ASSERT_TRUE(QFile::link(linked, transformer));
    const QString picture = station(QStringLiteral("feeder_on.png"));
    ASSERT_NO_FATAL_FAILURE(pipeInPlaceOf(picture));
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    const struct {
        const char* name;
        QString project;
        QString pipe;
    } saves[] = {
        {"over a link to a pipe", main->runtime().ProjectFileName, linked},
        {"into another folder", other.filePath(QStringLiteral("station.vxp")), picture},
    };
    for (const auto& c : saves) {
        SCOPED_TRACE(c.name);
        dialogs.fake.asked.clear();
        Rescue rescue({c.pipe}, kRescueMs);
        QElapsedTimer t;
        t.start();
        const bool saved = korvex::saveProjectTo(main.get(), c.project, {});
        const qint64 ms = t.elapsed();
        const int released = rescue.released();
        rescue.stop();
        EXPECT_LT(ms, kBoundMs) << "the save waited on a pipe";
        EXPECT_EQ(released, 0) << "a reader waited on the pipe until it was let go";
        EXPECT_TRUE(saved) << qPrintable(dialogs.fake.asked.value(0).text);
    }
    EXPECT_TRUE(QFileInfo(transformer).isSymLink());
    EXPECT_TRUE(QFileInfo(linked).isFile()) << "the scheme is written through the link";
    EXPECT_FALSE(QFileInfo::exists(other.filePath(QStringLiteral("feeder_on.png")))) << "the pipe is not copied";
    EXPECT_TRUE(QFileInfo(other.filePath(QStringLiteral("feeder_off.png"))).isFile());
    EXPECT_TRUE(QFileInfo(other.filePath(QStringLiteral("Трансформатор Т1.shm"))).isFile());
}

// A pipe in the place of the file a scheme window records its values to,
// every half second while the program runs: the lines are refused at once,
// with the cause in the status bar, and the scan goes on.
TEST_F(ExampleCopy, APipeForTheValueRecordNeverHoldsTheScan)
{
    start();
    ASSERT_TRUE(main->runtime().ProcessMode);
    main->N20Click();
    const QString record = programDir.filePath(QStringLiteral("values.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(record).constData(), 0600), 0);
    main->runtime().ValueLogFileName = record;
    for (TForm1* w : main->findChildren<TForm1*>()) {
        scheme::SchemeModel& m = w->model();
        m.fileLogMode = 1;
        m.fileLogInterval = 500;
        m.fileLogItems = {QStringLiteral("U_shin")};
        m.fileLogItemCount = 1;
    }
    Rescue rescue({record}, kRescueMs, /*writers*/ true);
    QElapsedTimer t;
    t.start();
    main->N19Click();
    ASSERT_TRUE(main->runtime().ProcessMode);
    const bool said
        = waitFor([&] { return main->statusBar()->currentMessage().contains(QStringLiteral("канал")); }, kBoundMs);
    const bool goesOn = clockGoesOn(5);
    const qint64 ms = t.elapsed();
    const int released = rescue.released();
    rescue.stop();
    EXPECT_TRUE(goesOn) << "the scan waited on a pipe";
    EXPECT_LT(ms, kRescueMs);
    EXPECT_EQ(released, 0) << "a writer waited on the pipe until a reader came";
    EXPECT_TRUE(said) << qPrintable(main->statusBar()->currentMessage());
    EXPECT_FALSE(QFileInfo(record).isFile()) << "the pipe stays as it was";
}

// A system file that is a pipe: refused at once with its cause, nothing
// changed.
TEST_F(ExampleCopy, APipeForASystemFileIsRefusedAtOnce)
{
    start();
    ASSERT_TRUE(main->runtime().ProcessMode);
    main->N20Click();
    const QString sre = programDir.filePath(QStringLiteral("plant.sre"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(sre).constData(), 0600), 0);
    const int windows = int(main->findChildren<TForm1*>().size());
    main->runtime().SystemFileOpenName = sre;
    dialogs.fake.asked.clear();
    Rescue rescue({sre}, kRescueMs);
    QElapsedTimer t;
    t.start();
    const bool loaded = main->LoadSystemFile();
    const qint64 ms = t.elapsed();
    const int released = rescue.released();
    rescue.stop();
    EXPECT_LT(ms, kBoundMs) << "the load waited on a pipe";
    EXPECT_EQ(released, 0) << "a reader waited on the pipe until it was let go";
    EXPECT_FALSE(loaded);
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_TRUE(dialogs.fake.asked[0].text.contains(QStringLiteral("канал"))) << qPrintable(dialogs.fake.asked[0].text);
    EXPECT_EQ(int(main->findChildren<TForm1*>().size()), windows);
}

#ifdef KORVEX_BINARY
// The real program's web server while every file it sends (a page and a
// style sheet of its "web" folder, a picture, today's journal and archive)
// is swapped again and again with a pipe that nobody writes (one rename
// that exchanges the two): every request is answered (the file, or that
// there is none) within a bound a busy machine keeps, and once the swapping
// ends, every file is sent whole.
TEST(PipesInWebFilesPlace, EveryRequestIsAnsweredWhileFilesAndPipesSwap)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int port = freeLocalPort();
    {
        kvx::ScopedDialogs dialogs;
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        Runtime& rt = main->runtime();
        Tx2 v;
        v.Perem = QStringLiteral("Ia");
        v.ValueStr = QStringLiteral("12.5");
        v.slot = VarType::Constant;
        rt.vars().add(v);
        rt.UseWebServer = true;
        rt.WebServerPort = port;
        rt.ProjectFileName = dir.filePath(QStringLiteral("plant.vxp"));
        ASSERT_TRUE(korvex::saveProject(main.get()));
    }
    writeFile(dir.filePath(QStringLiteral("load.ini")), "[Autorun]\r\nAvtozapusk=1\r\nLoad=plant.vxp\r\n");
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("web")));
    const QString today = dir.filePath(QDate::currentDate().toString(QStringLiteral("'history/'yyyy/MM/dd")));
    ASSERT_TRUE(QDir().mkpath(today));
    QByteArray png;
    {
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::red);
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        img.save(&b, "PNG");
    }
    const struct {
        const char* target;
        QString file;
        QByteArray bytes;
        QByteArray whole; // what the reply holds when the file is sent
    } files[] = {
        {"/style.css", dir.filePath(QStringLiteral("web/style.css")), "body { color: black; }\r\n", "color: black"},
        {"/index-7.html", dir.filePath(QStringLiteral("web/index-7.html")), "<p>About</p>\r\n", "<p>About</p>"},
        {"/logo.png", dir.filePath(QStringLiteral("web/logo.png")), png, png},
        {"/reg.php", today + QStringLiteral("/reg.txt"), "10:00:00 first event\r\n", "first event"},
        {"/arch.php", today + QStringLiteral("/archiv.txt"), "10:00:00  1.0\r\n", kvx::toCp1251(QStringLiteral("Отчет за"))},
    };
    std::vector<QByteArray> names, pipes;
    for (const auto& f : files) {
        writeFile(f.file, f.bytes);
        names.push_back(QFile::encodeName(f.file));
        pipes.push_back(names.back() + ".pipe");
        ASSERT_EQ(::mkfifo(pipes.back().constData(), 0600), 0);
    }

    const QString exe = copyKorvexInto(dir.path());
    ASSERT_FALSE(exe.isEmpty());
    QProcess program;
    runOffscreen(program, dir.path());
    program.start(exe, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    auto stopProgram = qScopeGuard([&] {
        program.terminate();
        if (!program.waitForFinished(20000)) {
            program.kill();
            program.waitForFinished(5000);
        }
    });
    auto ask = [&](const char* target, int ms, int from = 1) {
        Read r;
        const int fd = connectFrom(from, port);
        if (fd < 0)
            return r;
        if (sendAll(fd, QByteArray("GET ") + target + " HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n"))
            readFor(fd, r, ms);
        ::close(fd);
        return r;
    };
    ASSERT_TRUE(waitFor([&] { return ask("/titek.php", 2000).bytes.startsWith("HTTP/1.1 200"); }, 60000))
        << program.readAll().constData();
    for (const auto& f : files)
        ASSERT_TRUE(ask(f.target, 10000).bytes.contains(f.whole)) << f.target;

    // Each file and its pipe change places as fast as renames go.
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        while (!stop)
            for (size_t i = 0; i < names.size(); ++i)
                if (::renameat2(AT_FDCWD, names[i].constData(), AT_FDCWD, pipes[i].constData(), RENAME_EXCHANGE) == 0)
                    ++swaps;
    });
    auto endSwapping = qScopeGuard([&] {
        stop = true;
        if (swapper.joinable())
            swapper.join();
    });
    int asked = 0, unanswered = 0;
    QByteArray firstUnanswered;
    QElapsedTimer t;
    t.start();
    // Bounded in count too, each from one of many addresses, so that the
    // client's ports never run out.
    while (t.elapsed() < 10000 && asked < 5000 && unanswered < 3) {
        for (const auto& f : files) {
            const Read r = ask(f.target, kBoundMs, 2 + asked % 100);
            ++asked;
            if (!r.ended || !r.bytes.startsWith("HTTP/1.1 ")) {
                ++unanswered;
                if (firstUnanswered.isEmpty())
                    firstUnanswered = f.target;
            }
        }
    }
    stop = true;
    swapper.join();
    ASSERT_GT(swaps, 100) << "the files were not swapped: " << std::strerror(errno);
    EXPECT_EQ(unanswered, 0) << unanswered << " of " << asked << " requests unanswered in " << kBoundMs
                             << " ms, the first " << firstUnanswered.constData();
    // Every file back in its place: sent whole.
    for (size_t i = 0; i < names.size(); ++i) {
        struct stat st {};
        if (::stat(names[i].constData(), &st) == 0 && !S_ISREG(st.st_mode))
            ASSERT_EQ(::renameat2(AT_FDCWD, names[i].constData(), AT_FDCWD, pipes[i].constData(), RENAME_EXCHANGE), 0);
    }
    for (const auto& f : files)
        EXPECT_TRUE(ask(f.target, kBoundMs).bytes.contains(f.whole)) << f.target;
}
#endif
