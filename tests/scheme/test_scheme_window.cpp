/*
 * Tests for the scheme window TForm1 driven by FakeSchemeHost and scripted dialogs: saving and
 * loading scheme files with their pictures, how load errors and short files are reported, close
 * prompts, reuse of the first window, and element lookups across an MDI window stack. Each test
 * builds its own host and windows; scheme files come from the tests/scheme/data folder or are cut
 * or edited copies of them written into temporary folders. The helpers below read and write raw
 * bytes, make solid PNG pictures and search the texts the fake dialogs were asked.
 */
#include "FakeSchemeHost.h"
#include "SchemeFixtures.h"

#include <Cp1251.h>
#include <Dialogs.h>
#include <SchemeWindows.h>
#include <TForm1.h>
#include <TestPaths.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace scheme;

namespace {

// A missing or unreadable file yields an empty array rather than failing the test, so byte
// comparisons report the difference instead of stopping.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed open records a fatal failure and returns from this helper only; the calling test
// continues past the call.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QString dataFile(const QString& name)
{
    return korvexSourceDir() + QStringLiteral("/tests/scheme/data/") + name;
}

// The format is forced to PNG whatever the extension, so a ".bmp" name still holds PNG bytes.
void savePng(const QString& path, const QColor& c)
{
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(c);
    ASSERT_TRUE(img.save(path, "PNG"));
}

// Substring match over every recorded dialog text; true as soon as one contains the part.
bool asked(const kvx::ScriptedDialogs& d, const QString& part)
{
    for (const auto& q : d.asked)
        if (q.text.contains(part))
            return true;
    return false;
}

} // namespace

TEST(SchemeWindow, NewWindowIsEmptyInButtonFaceAtZoom100)
{
    FakeSchemeHost host;
    TForm1 w(&host);
    // Constructing the window makes the host renumber once.
    EXPECT_EQ(host.renumbered, 1);
    w.DrawScheme();
    // An empty scheme paints the whole canvas in the button-face grey 240,240,240.
    EXPECT_EQ(w.Image1->canvas().pixelColor(10, 10), QColor(240, 240, 240));
    EXPECT_EQ(w.model().zoomPercent, 100);
    EXPECT_FALSE(w.model().modified);
}

// PNG pictures (one of them under a ".bmp" name) are copied beside the saved
// scheme and shown again after loading it from there.
TEST(SchemeWindow, PicturesSurviveSaveAndLoad)
{
    // The scoped dialogs record every question in dialogs.fake.asked and take answers from the
    // scripted lists.
    kvx::ScopedDialogs dialogs;
    QTemporaryDir a, b;
    savePng(a.filePath("on.png"), QColor(0, 100, 200));
    savePng(a.filePath("off.bmp"), QColor(200, 100, 0));
    savePng(a.filePath("fon.png"), QColor(10, 20, 30));
    FakeSchemeHost host;
    TForm1 w(&host);
    SchemeModel& m = w.model();
    const int e = m.allocateElementSlot();
    m.setElementGeometry(e, 100, 100, 1, Kind::Picture);
    m.element(e).pictureNo = m.allocatePictureSlot();
    m.element(e).pictureOn = a.filePath("on.png");
    m.element(e).pictureOff = a.filePath("off.bmp");
    m.element(e).state = 1;
    // Loads both pictures into the element's picture slot; the paths alone do not load anything.
    ASSERT_TRUE(w.setElementPictures(e, m.element(e).pictureOn, m.element(e).pictureOff));
    ASSERT_TRUE(w.setBackgroundPicture(a.filePath("fon.png")));
    m.fileName = b.filePath("s.shm");
    // Saving into folder b copies the three pictures beside s.shm under their own names, the
    // ".bmp" one included.
    ASSERT_TRUE(w.SaveSchemeFile());
    EXPECT_TRUE(QFile::exists(b.filePath("on.png")));
    EXPECT_TRUE(QFile::exists(b.filePath("off.bmp")));
    EXPECT_TRUE(QFile::exists(b.filePath("fon.png")));

    TForm1 w2(&host);
    w2.model().loadPath = b.filePath("s.shm");
    ASSERT_TRUE(w2.LoadSchemeFile());
    // No question asked means every picture was found beside the loaded file.
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());
    w2.DrawScheme();
    const QImage& c = w2.Image1->canvas();
    EXPECT_EQ(c.pixelColor(127, 115), QColor(0, 100, 200));
    EXPECT_EQ(c.pixelColor(2, 2), QColor(10, 20, 30));
    // The loaded picture element sits in slot 1; state 0 draws the off picture at the same point.
    w2.model().element(1).state = 0;
    w2.DrawScheme();
    EXPECT_EQ(c.pixelColor(127, 115), QColor(200, 100, 0));
    // Saved again into a third folder, the pictures follow once more.
    QTemporaryDir third;
    w2.model().fileName = third.filePath("t.shm");
    ASSERT_TRUE(w2.SaveSchemeFile());
    // The third save copies from folder b, yet the bytes still equal the originals in folder a.
    EXPECT_EQ(readAll(third.filePath("fon.png")), readAll(a.filePath("fon.png")));
    EXPECT_EQ(readAll(third.filePath("on.png")), readAll(a.filePath("on.png")));
}

// A drawn picture element is stretched into its frame: a picture larger
// than 2048 pixels a side is read no larger, and still fills the frame. The
// background is shown at its own size and read at it.
TEST(SchemeWindow, LargePicturesOfDrawnElementsAreReadBounded)
{
    QTemporaryDir a;
    QImage big(3000, 1000, QImage::Format_RGB32);
    big.fill(QColor(0, 100, 200));
    ASSERT_TRUE(big.save(a.filePath("on.png"), "PNG"));
    big.fill(QColor(10, 20, 30));
    ASSERT_TRUE(big.save(a.filePath("fon.png"), "PNG"));
    FakeSchemeHost host;
    TForm1 w(&host);
    SchemeModel& m = w.model();
    const int e = m.allocateElementSlot();
    m.setElementGeometry(e, 100, 100, 1, Kind::Picture);
    m.element(e).pictureNo = m.allocatePictureSlot();
    m.element(e).pictureOn = m.element(e).pictureOff = a.filePath("on.png");
    m.element(e).state = 1;
    ASSERT_TRUE(w.setElementPictures(e, m.element(e).pictureOn, m.element(e).pictureOff));
    // Read bounded to 2048 on the long side with the aspect kept: 1000 * 2048 / 3000 = 682.67,
    // giving 682.
    EXPECT_EQ(w.pictures().on[m.element(e).pictureNo].size(), QSize(2048, 682));
    ASSERT_TRUE(w.setBackgroundPicture(a.filePath("fon.png")));
    // The background is kept at its full 3000 by 1000 size.
    EXPECT_EQ(w.pictures().background.size(), QSize(3000, 1000));
    w.DrawScheme();
    const QImage& c = w.Image1->canvas();
    // Points just inside both corners of the frame show the picture colour, so the reduced image
    // is stretched over the whole frame.
    EXPECT_EQ(c.pixelColor(m.element(e).x1 + 2, m.element(e).y1 + 2), QColor(0, 100, 200));
    EXPECT_EQ(c.pixelColor(m.element(e).x2 - 3, m.element(e).y2 - 3), QColor(0, 100, 200));
    EXPECT_EQ(c.pixelColor(2, 2), QColor(10, 20, 30));
}

// The golden file loaded into a window (its pictures missing) and saved again
// gives the same bytes; placed controls pass through untouched.
TEST(SchemeWindow, GoldenFileLoadsAndSavesUnchanged)
{
    kvx::ScopedDialogs dialogs;
    FakeSchemeHost host;
    // The host's recording file is set before loading; the saved bytes are later compared with the
    // golden file.
    host.recordingFile = QStringLiteral("C:\\Data\\log.txt");
    TForm1 w(&host);
    w.model().loadPath = dataFile("golden.shm");
    ASSERT_TRUE(w.LoadSchemeFile());
    EXPECT_TRUE(asked(dialogs.fake, QStringLiteral("fon.png"))); // missing background picture reported
    // Loading passes the sheet variable count and interval to the host and makes it rebuild the
    // graph.
    EXPECT_EQ(host.sheetVars, 3);
    EXPECT_EQ(host.sheetInterval, 60000);
    EXPECT_GE(host.graphRebuilt, 1);
    EXPECT_EQ(w.model().itemCount, 2);
    QTemporaryDir dir;
    w.model().fileName = dir.filePath("g.shm");
    ASSERT_TRUE(w.SaveSchemeFile());
    EXPECT_EQ(readAll(dir.filePath("g.shm")), readAll(dataFile("golden.shm")));
}

TEST(SchemeWindow, LegacyLabelsGoIntoTheVariableTable)
{
    kvx::ScopedDialogs dialogs;
    FakeSchemeHost host;
    TForm1 w(&host);
    w.model().loadPath = dataFile("legacy.shm");
    ASSERT_TRUE(w.LoadSchemeFile());
    // The host's variable table is indexed from 1.
    ASSERT_EQ(host.vars.count(), 1);
    EXPECT_EQ(host.vars.at(1).Perem, QStringLiteral("Метка1"));
    EXPECT_EQ(host.vars.at(1).Script, QStringLiteral("Скрипт метки"));
    EXPECT_EQ(host.vars.at(1).ValueStr, QStringLiteral("12.5"));
    EXPECT_EQ(host.vars.at(1).Visible, 1);
    EXPECT_EQ(w.model().elementCount, 1);
}

TEST(SchemeWindow, DamagedFileOpensNothing)
{
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    // A word where the legacy tail's number stands, after the label variables.
    QList<QByteArray> lines = readAll(dataFile("legacy.shm")).split('\n');
    ASSERT_GT(lines.size(), 45);
    // Index 44 is the 45th line, the number quoted in the expected error text.
    lines[44] = "x\r";
    writeFile(dir.filePath("bad.shm"), lines.join('\n'));
    FakeSchemeHost host;
    TForm1 w(&host);
    w.model().loadPath = dir.filePath("bad.shm");
    EXPECT_FALSE(w.LoadSchemeFile());
    EXPECT_TRUE(asked(dialogs.fake, QStringLiteral("Ошибка в открытии файла!")));
    // The reason reads as written, not as mojibake.
    EXPECT_TRUE(asked(dialogs.fake, QStringLiteral("строка 45: \"x\" не является целым числом (окончание)")))
        << (dialogs.fake.asked.isEmpty() ? std::string() : dialogs.fake.asked[0].text.toStdString());
    EXPECT_EQ(w.model().elementCount, 0);
    EXPECT_TRUE(w.model().schemeName.isEmpty());
    EXPECT_EQ(host.vars.count(), 0);
    // Once at construction and at least once more after the failed load.
    EXPECT_GE(host.renumbered, 2); // the main window renumbers after a failed load too
}

// Older files end early: what is there loads, the rest reads as zeros, and
// the load says which blocks the file lacks.
TEST(SchemeWindow, FileThatEndsEarlyOpens)
{
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    QByteArray text = readAll(dataFile("legacy.shm"));
    // left() stops before the first "0 0 5000", so the options and everything after them are gone.
    writeFile(dir.filePath("cut.shm"), text.left(text.indexOf("0 0 5000"))); // cut before the options
    FakeSchemeHost host;
    TForm1 w(&host);
    w.model().loadPath = dir.filePath("cut.shm");
    ASSERT_TRUE(w.LoadSchemeFile());
    // A short file opens with exactly one notice, listing every missing block.
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_EQ(dialogs.fake.asked[0].text,
              QStringLiteral("в файле нет блоков: параметров записи, объектов старого формата, элементов управления"));
    EXPECT_EQ(w.model().schemeName, QStringLiteral("Старая схема"));
    EXPECT_EQ(w.model().elementCount, 1);
    EXPECT_EQ(w.model().element(1).name, QStringLiteral("N1"));
    // The record options are absent, so the interval reads as zero.
    EXPECT_EQ(w.model().fileLogInterval, 0);
    ASSERT_EQ(host.vars.count(), 1);
    EXPECT_EQ(host.vars.at(1).Perem, QStringLiteral("Метка1"));
    // The label's script lay after the cut, so only its name was read.
    EXPECT_TRUE(host.vars.at(1).Script.isEmpty());
}

// A file cut inside its label variables is damaged: refused with the file
// and the line where it stops, and nothing of it is taken.
TEST(SchemeWindow, FileCutInsideItsLabelVariablesIsDamaged)
{
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    QByteArray text = readAll(dataFile("legacy.shm"));
    // Cut before the first "0 3 1", inside the first label variable.
    writeFile(dir.filePath("cut.shm"), text.left(text.indexOf("0 3 1"))); // before type code, path and name
    FakeSchemeHost host;
    TForm1 w(&host);
    w.model().loadPath = dir.filePath("cut.shm");
    EXPECT_FALSE(w.LoadSchemeFile());
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_EQ(dialogs.fake.asked[0].text,
              QStringLiteral("Ошибка в открытии файла!\nфайл %1 повреждён: строка 29: файл обрывается внутри записи "
                             "переменной 1")
                  .arg(QDir::toNativeSeparators(dir.filePath("cut.shm"))));
    // A refused load leaves neither variables nor elements behind.
    EXPECT_EQ(host.vars.count(), 0);
    EXPECT_EQ(w.model().elementCount, 0);
}

TEST(SchemeWindow, CloseAsksToSaveAndKeepsTheWindowUnlessSaved)
{
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    FakeSchemeHost host;
    // Heap-allocated because a successful close deletes the window; the QPointer shows when that
    // has happened.
    auto* w = new TForm1(&host);
    QPointer<TForm1> alive(w);
    w->model().schemeName = QStringLiteral("Схема");
    w->model().modified = true;
    w->show();

    // Yes to saving, then the cancelled file dialog keeps the window open.
    dialogs.fake.messageAnswers = {kvx::MbYes};
    dialogs.fake.fileAnswers = {QString()}; // the save dialog is cancelled
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(asked(dialogs.fake, QStringLiteral("Сохранить изменения в файле Схема ?")));

    // Cancel keeps the window open without saving.
    dialogs.fake.messageAnswers = {kvx::MbCancel};
    EXPECT_FALSE(w->close());

    dialogs.fake.messageAnswers = {kvx::MbYes, kvx::MbYes};
    // The folder does not exist, so writing fails, the error is shown, the window stays and the
    // scheme stays modified.
    dialogs.fake.fileAnswers = {dir.filePath("missing/s.shm")}; // cannot be written
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(asked(dialogs.fake, QStringLiteral("Ошибка записи в файл!")));
    EXPECT_TRUE(w->model().modified);

    // In run mode close is refused even with nothing asked.
    host.run = true; // run mode only minimizes
    EXPECT_FALSE(w->close());
    host.run = false;

    dialogs.fake.messageAnswers = {kvx::MbYes};
    // Given without an extension, the file is written as s.shm.
    dialogs.fake.fileAnswers = {dir.filePath("s")};
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(QFile::exists(dir.filePath("s.shm")));
    // Flushing deferred deletions shows that the accepted close scheduled the window's deletion.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());

    auto* w2 = new TForm1(&host);
    w2->model().modified = true;
    // No closes without saving.
    dialogs.fake.messageAnswers = {kvx::MbNo};
    EXPECT_TRUE(w2->close());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(SchemeWindow, FirstWindowIsReusedForTheFirstSchemeOnly)
{
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    // The second line should hold the element kind, so the load fails there.
    writeFile(dir.filePath("bad.shm"), "x\r\nkind\r\n"); // the kind is no number
    FakeSchemeHost host;
    TForm1 first(&host);
    int created = 0;
    std::vector<std::unique_ptr<TForm1>> made;
    auto create = [&]() {
        ++created;
        made.push_back(std::make_unique<TForm1>(&host));
        return made.back().get();
    };
    // A failed open returns null, leaves the first window unused and creates no window.
    EXPECT_EQ(TForm1::openScheme(host, &first, create, dir.filePath("bad.shm")), nullptr);
    EXPECT_FALSE(host.firstUsed);
    EXPECT_EQ(created, 0);
    // The first successful scheme goes into the first window and sets its title, file name and the
    // host's last path.
    EXPECT_EQ(TForm1::openScheme(host, &first, create, dataFile("legacy.shm")), &first);
    EXPECT_TRUE(host.firstUsed);
    EXPECT_EQ(first.windowTitle(), QStringLiteral("Старая схема"));
    EXPECT_EQ(first.model().fileName, dataFile("legacy.shm"));
    EXPECT_EQ(host.lastSchemePath, dataFile("legacy.shm"));
    // Once the first window is used, the next scheme gets a window from the factory.
    TForm1* second = TForm1::openScheme(host, &first, create, dataFile("golden.shm"));
    EXPECT_EQ(created, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, &first);
    EXPECT_EQ(first.GetPanelName(), QStringLiteral("Старая схема"));
    TForm1 untitled(&host);
    const QString panel = untitled.GetPanelName();
    ASSERT_TRUE(panel.startsWith(QStringLiteral("Panel")));
    // mid(5) skips "Panel"; the number must lie in 0..5691.
    const int n = panel.mid(5).toInt();
    EXPECT_TRUE(n >= 0 && n <= 5691);
}

TEST(SchemeWindow, LookupsFollowTheWindowStack)
{
    FakeSchemeHost host;
    QMdiArea area;
    area.resize(800, 600);
    area.show();
    // Element 1 of window i is named Q with state i, so a found state shows which window answered.
    TForm1* w[3];
    QMdiSubWindow* s[3];
    for (int i = 0; i < 3; ++i) {
        w[i] = new TForm1(&host);
        s[i] = area.addSubWindow(w[i]);
        s[i]->show();
        const int e = w[i]->model().allocateElementSlot();
        w[i]->model().element(e).name = QStringLiteral("Q");
        w[i]->model().element(e).state = i;
    }
    // Activating 1, 2, then 0 leaves window 0 active.
    area.setActiveSubWindow(s[1]);
    area.setActiveSubWindow(s[2]);
    area.setActiveSubWindow(s[0]);
    const QList<TForm1*> order = TForm1::windowsInStackOrder(&area);
    ASSERT_EQ(order.size(), 3);
    EXPECT_EQ(order.last(), w[0]); // the active window comes last
    SchemeWindows windows(&area);
    int state = -1;
    bool known = false;
    ASSERT_TRUE(windows.findDrawnElement(QStringLiteral("Q"), state, known));
    // The lookup answers from the first window in stack order.
    EXPECT_EQ(state, order.first() == w[1] ? 1 : order.first() == w[2] ? 2 : 0);
    EXPECT_FALSE(windows.findDrawnElement(QStringLiteral("нет"), state, known));
    // The DDE item lists each window's named elements in the same order.
    w[2]->model().allocateElementSlot(); // unnamed: not listed
    const QList<QList<DrawnElementState>> listed = windows.drawnElementsByWindow();
    ASSERT_EQ(listed.size(), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(listed[i].size(), 1);
        EXPECT_EQ(listed[i][0].name, QStringLiteral("Q"));
        EXPECT_EQ(listed[i][0].state, order[i]->model().element(1).state);
    }
    // A write reaches only the first window in the stack.
    ASSERT_TRUE(windows.writeDrawnElement(QStringLiteral("Q"), QStringLiteral("True"), {}));
    EXPECT_EQ(order.first()->model().element(1).state, 1);
    EXPECT_EQ(order.first()->model().previousState(1), 1);
    windows.setDrawnElementFromSource(QStringLiteral("Q"), 1, QStringLiteral("??"));
    EXPECT_TRUE(order.first()->model().element(1).badQuality);
    EXPECT_FALSE(order[1]->model().element(1).badQuality);
}
