// The main window's commands on scheme windows: new, open and save scheme,
// printing, grid and background colour, and clicks on drawn switches in run mode.
#include "KorvexWiring.h"
#include "MainCommands.h"
#include "MainMenus.h"
#include "SchemeControls.h"
#include "SchemeServices.h"
#include "ComponentFactory.h"
#include "TForm1.h"

#include "Dialogs.h"
#include "ScanCycle.h"
#include "Shell.h"
#include "TestPaths.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using scheme::SwitchClick;

namespace {

// Path of the reference scheme file in the source tree; tests open it and compare saved copies
// with it byte for byte.
QString goldenScheme()
{
    return korvexSourceDir() + QStringLiteral("/tests/apps/data/golden/Схема 2.shm");
}

// Returns the whole file, or an empty array when the file cannot be opened for reading.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Window titles in the MDI area's default creation order, so an expected list can be compared in
// the order the windows were made.
QStringList captions(TMain& main)
{
    QStringList out;
    for (QMdiSubWindow* s : main.mdiArea()->subWindowList())
        out << s->widget()->windowTitle();
    return out;
}

// Fires the menu action registered under the handler's name, so each command runs the same path as
// a menu click; the name must be one the menus know, since the returned action is used without a
// check.
void trigger(TMain& main, const char* handler)
{
    main.menus().action(QString::fromLatin1(handler))->trigger();
}

// Runs `program` with `args` to its end (bounded); its standard output.
QByteArray runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // Waits up to 20 s; on timeout the process is killed and given 2 s more to end, and the output
    // is empty, so later checks on it fail instead of the test hanging.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(2000);
        return QByteArray();
    }
    return p.readAllStandardOutput();
}

} // namespace

TEST(MainCommands, NewOpenAndSaveScheme)
{
    // ScopedDialogs swaps in a fake for the whole test: it takes queued answers from fileAnswers,
    // messageAnswers, colorAnswers and dialogAnswers, and records every dialog shown in asked.
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    main->runtime().ValueLogFileName = QStringLiteral("C:\\Data\\log.txt");

    // The first scheme opened fills the first window.
    dialogs.fake.fileAnswers = {goldenScheme()};
    // The one queued answer is the golden file; the caption list then holds a single entry, so the
    // window created with the main window is reused.
    trigger(*main, "OpenSchemeClick");
    EXPECT_EQ(captions(*main), QStringList{QStringLiteral("Схема 2")});
    // Exactly one dialog is shown, the file dialog, whose filter text is checked next.
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_EQ(dialogs.fake.asked[0].text, QStringLiteral("Схемы (*.shm)"));

    // New windows take the free panel numbers.
    trigger(*main, "NewSchemeClick");
    trigger(*main, "NewSchemeClick");
    EXPECT_EQ(captions(*main),
              (QStringList{QStringLiteral("Схема 2"), QStringLiteral("Панель 1"), QStringLiteral("Панель 2")}));
    // Renaming the second window to "Панель 3" leaves number 1 unused, yet the next new window is
    // expected as "Панель 4", not "Панель 1".
    main->mdiArea()->subWindowList().at(1)->widget()->setWindowTitle(QStringLiteral("Панель 3"));
    trigger(*main, "NewSchemeClick");
    EXPECT_EQ(captions(*main).last(), QStringLiteral("Панель 4"));
    // The new window's model carries the same scheme name as its caption.
    auto* fresh = qobject_cast<TForm1*>(main->mdiArea()->subWindowList().last()->widget());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->model().schemeName, QStringLiteral("Панель 4"));

    // A later scheme gets a window of its own; a missing or damaged file opens nothing.
    dialogs.fake.fileAnswers = {goldenScheme()};
    // With windows open, the golden file adds a fifth window instead of replacing one.
    trigger(*main, "OpenSchemeClick");
    EXPECT_EQ(captions(*main).size(), 5);
    const QString damaged = dir.filePath(QStringLiteral("damaged.shm"));
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Contents that the scheme reader is expected to reject.
    f.write("Имя\r\n0\r\nx3\r\n");
    f.close();
    // A damaged file and a file that does not exist must each leave five windows and show two
    // dialogs: the file dialog, then a message.
    for (const QString& bad : {damaged, dir.filePath(QStringLiteral("missing.shm"))}) {
        dialogs.fake.asked.clear();
        dialogs.fake.fileAnswers = {bad};
        trigger(*main, "OpenSchemeClick");
        // Runs pending deleteLater calls, so a window discarded during the failed open is
        // destroyed before the windows are counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(captions(*main).size(), 5) << qPrintable(bad);
        ASSERT_EQ(dialogs.fake.asked.size(), 2) << qPrintable(bad);
        EXPECT_EQ(dialogs.fake.asked[1].kind, QStringLiteral("message"));
    }
    QCoreApplication::processEvents();

    // "Сохранить как..." writes the scheme file as read.
    auto* opened = qobject_cast<TForm1*>(main->mdiArea()->subWindowList().at(0)->widget());
    // The save commands act on the active sub-window, so it is made active first.
    main->mdiArea()->setActiveSubWindow(main->mdiArea()->subWindowList().at(0));
    dialogs.fake.asked.clear();
    // The answer has no extension; the model's file name is expected to become "copy.shm", with
    // ".shm" added.
    dialogs.fake.fileAnswers = {dir.filePath(QStringLiteral("copy"))};
    trigger(*main, "SaveSchemeAsClick");
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_EQ(dialogs.fake.asked[0].caption, QStringLiteral("Сохранение схемы"));
    EXPECT_EQ(dialogs.fake.asked[0].text, QStringLiteral("Файлы схем  *.shm (*.shm)"));
    EXPECT_EQ(opened->model().fileName, dir.filePath(QStringLiteral("copy.shm")));
    // The written copy must match the golden file byte for byte, so reading then saving changes
    // nothing.
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("copy.shm"))), readAll(goldenScheme()));

    // Saving again under that name without an extension asks before replacing.
    dialogs.fake.asked.clear();
    dialogs.fake.fileAnswers = {dir.filePath(QStringLiteral("copy"))};
    // The replace question is answered No; the scheme name is changed first so that any write
    // would differ from the golden file, and the unchanged copy shows nothing was written.
    dialogs.fake.messageAnswers = {kvx::MbNo};
    opened->model().schemeName = QStringLiteral("Другая");
    trigger(*main, "SaveSchemeAsClick");
    ASSERT_EQ(dialogs.fake.asked.size(), 2);
    EXPECT_EQ(dialogs.fake.asked[1].kind, QStringLiteral("message"));
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("copy.shm"))), readAll(goldenScheme()));

    // A web scheme without a file goes through the ".frm" dialog; a cancel saves nothing.
    main->mdiArea()->setActiveSubWindow(main->mdiArea()->subWindowList().at(2));
    auto* web = qobject_cast<TForm1*>(main->mdiArea()->subWindowList().at(2)->widget());
    web->model().schemeKind = 1;
    dialogs.fake.asked.clear();
    // No file answer is queued here, so the dialog is cancelled and the file name must stay empty.
    trigger(*main, "SaveSchemeClick");
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_EQ(dialogs.fake.asked[0].caption, QStringLiteral("Сохранение формы для WEB frm"));
    EXPECT_EQ(dialogs.fake.asked[0].text, QStringLiteral("Файлы форм для WEB  *.frm (*.frm)"));
    EXPECT_TRUE(web->model().fileName.isEmpty());
    dialogs.fake.fileAnswers = {dir.filePath(QStringLiteral("web"))};
    // The answer "web" gets the ".frm" extension added.
    trigger(*main, "SaveSchemeClick");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("web.frm"))));

    // Run mode: neither new nor open does anything.
    main->N19Click();
    dialogs.fake.asked.clear();
    trigger(*main, "NewSchemeClick");
    trigger(*main, "OpenSchemeClick");
    EXPECT_EQ(captions(*main).size(), 5);
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());
    main->N20Click();
}

TEST(MainCommands, CommandsWithoutASchemeWindowDoNothing)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    // Closing every sub-window and then processing events empties the list before any command
    // runs.
    main->mdiArea()->closeAllSubWindows();
    QCoreApplication::processEvents();
    ASSERT_TRUE(main->mdiArea()->subWindowList().isEmpty());
    for (const char* h : {"SaveSchemeClick", "SaveSchemeAsClick", "PrintClick", "N17Click", "GridClick",
                          "BackgroundColourClick", "LabelDownClick", "CascadeClick", "TileClick", "MinimizeClick",
                          "N37Click"})
        trigger(*main, h);
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());
    // Even with the tool items among the commands, the pending tool code must still read 135
    // afterwards.
    EXPECT_EQ(main->runtime().PendingToolCode, 135);
}

// Background colour and grid as the window shows them; the element tools.
TEST(MainCommands, BackgroundColourGridAndTools)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    main->show();
    auto* w = qobject_cast<TForm1*>(main->firstSchemeWindow());
    ASSERT_NE(w, nullptr);
    main->mdiArea()->setActiveSubWindow(main->mdiArea()->subWindowList().first());

    // Two answers are queued: -1 cancels the first colour dialog, which must leave BtnFace, and
    // the second sets the colour.
    dialogs.fake.colorAnswers = {-1, scheme::Colour::rgb(10, 20, 200)};
    trigger(*main, "BackgroundColourClick"); // cancelled
    EXPECT_EQ(w->model().backgroundColour, scheme::Colour::BtnFace);
    trigger(*main, "BackgroundColourClick");
    EXPECT_EQ(w->model().backgroundColour, scheme::Colour::rgb(10, 20, 200));
    // A grab of the canvas proves the window was repainted, not only the model changed.
    const QImage shown = w->Image1->grab().toImage();
    EXPECT_EQ(shown.pixelColor(5, 5), QColor(10, 20, 200));

    // The grid: dots of the grid colour along the first grid column.
    const QColor gridColour(QRgb(scheme::toRgb(w->model().gridColour)));
    // Counts, in the first 200 rows of the column x = gridStep, the pixels of exactly the grid
    // colour: zero with the grid hidden, more than 50 with it shown.
    auto gridDots = [&] {
        const QImage img = w->Image1->grab().toImage();
        int n = 0;
        for (int y = 0; y < 200; ++y)
            n += img.pixelColor(w->model().gridStep, y) == gridColour;
        return n;
    };
    EXPECT_EQ(gridDots(), 0);
    trigger(*main, "GridClick");
    EXPECT_TRUE(w->model().gridVisible);
    EXPECT_GT(gridDots(), 50);
    trigger(*main, "GridClick");
    EXPECT_FALSE(w->model().gridVisible);
    EXPECT_EQ(gridDots(), 0);

    // Tools: code and orientation for the next click; the label tools only in edit mode.
    w->model().selectedElement = 3;
    trigger(*main, "N24Click"); // "Кнопка" keeps the selection
    EXPECT_EQ(main->runtime().PendingToolCode, 105);
    EXPECT_EQ(main->runtime().PendingToolOrientation, 1);
    EXPECT_EQ(w->model().selectedElement, 3);
    trigger(*main, "N110Click");
    EXPECT_EQ(main->runtime().PendingToolCode, 191);
    EXPECT_EQ(w->model().selectedElement, 0);
    // In run mode N74 leaves the label kind at 0; back in edit mode it sets it to 4.
    main->N19Click();
    trigger(*main, "N74Click");
    EXPECT_EQ(main->runtime().PendingLabelKind, 0);
    main->N20Click();
    trigger(*main, "N74Click");
    EXPECT_EQ(main->runtime().PendingLabelKind, 4);

    // The zoom box takes digits only.
    auto* zoom = main->findChild<QComboBox*>(QStringLiteral("ComboBox1"));
    ASSERT_NE(zoom, nullptr);
    EXPECT_FALSE(zoom->isVisible());
    zoom->lineEdit()->clear();
    QTest::keyClicks(zoom->lineEdit(), QStringLiteral("1x5-0"));
    EXPECT_EQ(zoom->currentText(), QStringLiteral("150"));
    EXPECT_EQ(w->model().zoomPercent, 150);
}

TEST(MainCommands, AboutBoxAndManual)
{
    kvx::ScopedDialogs dialogs;
    // ScopedShell records shell calls; the manual item must start none.
    kvx::ScopedShell shell;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    QString product;
    // The callback sees the dialog about to run, records its title and reports Accepted, so the
    // dialog never blocks.
    dialogs.fake.dialogAnswers = {[&product](QDialog& d) {
        product = d.windowTitle();
        return int(QDialog::Accepted);
    }};
    trigger(*main, "AboutClick");
    EXPECT_EQ(product, QStringLiteral("О программе"));

    // No manual comes with the program: the item says so and where the
    // description is, and names no file that is not there.
    dialogs.fake.asked.clear();
    trigger(*main, "ManualClick");
    EXPECT_TRUE(shell.fake.calls.isEmpty());
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_EQ(dialogs.fake.asked[0].kind, QStringLiteral("message"));
    EXPECT_TRUE(dialogs.fake.asked[0].text.contains(QStringLiteral("Руководства пользователя у программы нет")))
        << qPrintable(dialogs.fake.asked[0].text);
    EXPECT_TRUE(dialogs.fake.asked[0].text.contains(QStringLiteral("README.md")));
    // The text must not name the manual file, which is not shipped.
    EXPECT_FALSE(dialogs.fake.asked[0].text.contains(QString::fromUtf8(korvex::ManualFileName)));
}

// Printing to a PDF file: one page, the drawn element in its state colour.
TEST(MainCommands, PrintSchemeToPdf)
{
    // The checks need pdfinfo and pdftoppm from poppler-utils; without them the test is skipped
    // rather than failed.
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
        GTEST_SKIP() << "poppler-utils missing (scripts/install-deps.sh)";
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    auto* w = qobject_cast<TForm1*>(main->firstSchemeWindow());
    scheme::SchemeModel& m = w->model();
    // One breaker element from (100,100) to (160,150), drawn in colour state 3; DrawScheme paints
    // the canvas that the page is later compared with.
    const int e = m.allocateElementSlot();
    m.setElementGeometry(e, 100, 100, 1, scheme::Kind::Breaker);
    m.element(e).x2 = 160;
    m.element(e).y2 = 150;
    m.element(e).colourState = 3; // red
    m.element(e).state = 1;
    w->DrawScheme();

    const QString pdf = dir.filePath(QStringLiteral("scheme.pdf"));
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    // A rejected print dialog must return false and create no PDF.
    dialogs.fake.dialogAnswers = {[](QDialog&) { return int(QDialog::Rejected); }};
    EXPECT_FALSE(scheme::PrintScheme(*w, printer));
    EXPECT_FALSE(QFileInfo::exists(pdf));

    // The accepted dialog must be a QPrintDialog; the print then succeeds.
    dialogs.fake.dialogAnswers = {[](QDialog& d) {
        EXPECT_NE(qobject_cast<QPrintDialog*>(&d), nullptr);
        return int(QDialog::Accepted);
    }};
    ASSERT_TRUE(scheme::PrintScheme(*w, printer));
    const QString info = QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), {pdf}));
    // pdfinfo must report exactly one page.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << qPrintable(info);

    // Rasterised at 96 dpi without anti-aliasing into "page.png", so a page pixel maps one to one
    // onto a screen pixel and edges stay sharp.
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-aa"), QStringLiteral("no"), QStringLiteral("-aaVector"), QStringLiteral("no"), QStringLiteral("-png"),
                                         QStringLiteral("-singlefile"), pdf, dir.filePath(QStringLiteral("page"))});
    const QImage page(dir.filePath(QStringLiteral("page.png")));
    ASSERT_FALSE(page.isNull());
    // The red of the element's state, unscaled: the same box on the page
    // as on the screen, moved by the page margins.
    auto redBox = [](const QImage& img) {
        QRect box;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // the page's picture is compressed: red that clearly dominates
                if (c.red() > 120 && c.red() > c.green() + 80 && c.red() > c.blue() + 80)
                    box |= QRect(x, y, 1, 1);
            }
        return box;
    };
    const QRect onScreen = redBox(w->Image1->canvas());
    const QRect onPage = redBox(page);
    ASSERT_FALSE(onScreen.isEmpty());
    ASSERT_FALSE(onPage.isEmpty());
    EXPECT_NEAR(onPage.width(), onScreen.width(), 2);
    EXPECT_NEAR(onPage.height(), onScreen.height(), 2);
    // Top left of the printable area at 96 dpi; the box on the page must equal the box on screen
    // moved by this margin, within 2 px.
    const QPoint margin = printer.pageLayout().paintRectPixels(96).topLeft();
    EXPECT_NEAR(onPage.left(), onScreen.left() + margin.x(), 2);
    EXPECT_NEAR(onPage.top(), onScreen.top() + margin.y(), 2);

    // A printer that cannot start: a message, no success.
    QPrinter broken;
    broken.setOutputFormat(QPrinter::PdfFormat);
    // The output folder does not exist, so printing cannot start; after the accepted print dialog
    // a message must follow and the call must return false.
    broken.setOutputFileName(dir.filePath(QStringLiteral("no/such/folder/x.pdf")));
    dialogs.fake.asked.clear();
    dialogs.fake.dialogAnswers = {[](QDialog&) { return int(QDialog::Accepted); }};
    EXPECT_FALSE(scheme::PrintScheme(*w, broken));
    ASSERT_EQ(dialogs.fake.asked.size(), 2);
    EXPECT_EQ(dialogs.fake.asked[1].kind, QStringLiteral("message"));
}

// "Кнопка2" and "Часы" place a caption button and a clock.
TEST(MainCommands, CaptionButtonAndClockArePlaced)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    auto* w = qobject_cast<TForm1*>(main->firstSchemeWindow());
    // The placed controls must be a SchemeControls, whose factory builds components from a code
    // and a position.
    auto* controls = dynamic_cast<elements::SchemeControls*>(w->placedControls());
    ASSERT_NE(controls, nullptr);
    // Code 122 is expected to give a TBitBtn whose caption starts with "Кн bt", and code 124 a
    // TRxClock.
    QObject* button = controls->factory().CreateSchemeComponent(122, 10, 10);
    ASSERT_NE(button, nullptr);
    EXPECT_STREQ(button->metaObject()->className(), "TBitBtn");
    EXPECT_TRUE(button->property("Caption").toString().startsWith(QStringLiteral("Кн bt")));
    QObject* clock = controls->factory().CreateSchemeComponent(124, 10, 60);
    ASSERT_NE(clock, nullptr);
    EXPECT_STREQ(clock->metaObject()->className(), "TRxClock");
    auto* clockWidget = qobject_cast<QWidget*>(clock);
    ASSERT_NE(clockWidget, nullptr);
    const QImage img = clockWidget->grab().toImage();
    // Any pixel that differs from the top left one counts as drawn text; the loops stop at the
    // first such pixel.
    bool drawn = false; // the time is written on it
    for (int y = 0; y < img.height() && !drawn; ++y)
        for (int x = 0; x < img.width() && !drawn; ++x)
            drawn = img.pixelColor(x, y) != img.pixelColor(0, 0);
    EXPECT_TRUE(drawn);
}

// "Фоновый рисунок": cancel keeps all, a file that is no picture is refused
// with a message, a picture becomes the background.
TEST(MainCommands, BackgroundPicture)
{
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    auto* w = qobject_cast<TForm1*>(main->firstSchemeWindow());
    main->mdiArea()->setActiveSubWindow(main->mdiArea()->subWindowList().first());
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("no picture");
    t.close();
    // A 20 by 20 green image saved as a real PNG, next to a text file that only has the .png name.
    QImage green(20, 20, QImage::Format_RGB32);
    green.fill(QColor(0, 200, 0));
    const QString picture = dir.filePath(QStringLiteral("back.png"));
    ASSERT_TRUE(green.save(picture));

    // Three answers: the empty one cancels, the text file is refused with a message, so three
    // dialogs are recorded after two runs, and the real picture is accepted.
    dialogs.fake.fileAnswers = {QString(), text, picture};
    trigger(*main, "N17Click");
    EXPECT_FALSE(w->model().hasBackgroundPicture);
    trigger(*main, "N17Click");
    EXPECT_FALSE(w->model().hasBackgroundPicture);
    ASSERT_EQ(dialogs.fake.asked.size(), 3);
    EXPECT_EQ(dialogs.fake.asked[2].kind, QStringLiteral("message"));
    trigger(*main, "N17Click");
    EXPECT_TRUE(w->model().hasBackgroundPicture);
    EXPECT_EQ(w->model().backgroundPictureName, picture);
}

// New scheme windows open with their caption and top left corner inside the
// main window's area, however many are already open.
TEST(MainCommands, NewSchemeWindowsOpenInsideTheArea)
{
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    // Fixed size and shown, so the viewport has a real area; events are processed after each new
    // window so its geometry is settled.
    main->resize(1024, 720);
    main->show();
    QMdiArea* area = main->mdiArea();
    for (int i = 0; i < 4; ++i) {
        trigger(*main, "NewSchemeClick");
        QApplication::processEvents();
    }
    // Sub-windows are children of the viewport, so their geometry and the viewport's rectangle
    // share one coordinate system.
    const QRect inside = area->viewport()->rect();
    for (QMdiSubWindow* s : area->subWindowList()) {
        SCOPED_TRACE(s->widget()->windowTitle().toStdString());
        EXPECT_TRUE(inside.contains(s->geometry().topLeft())) << s->x() << "," << s->y();
        EXPECT_LE(s->geometry().right(), inside.right());
        EXPECT_LE(s->geometry().bottom(), inside.bottom());
    }
}
