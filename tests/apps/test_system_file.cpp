// The whole-system file: every scheme window with the whole variable table
// in one ".sre" file, pictures beside it.
#include "KorvexWiring.h"
#include "SystemFileCommands.h"

#include "Dialogs.h"
#include "TForm1.h"
#include "MainMenus.h"
#include "TMain.h"

#include <Cp1251.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Returns the file's bytes, or an empty array when it cannot be opened, so a missing file shows up
// as a failed comparison or an isEmpty check.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE in a void helper returns only from this helper, so on a failed open the test is
// marked failed but its caller goes on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Each picture is one flat colour so that a loaded window can be checked by a single pixel, for
// example pixel (1, 1) being red for on.png.
QString picture(const QString& folder, const QString& name, QColor colour)
{
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(colour);
    const QString path = QDir(folder).filePath(name);
    EXPECT_TRUE(img.save(path, "PNG"));
    return path;
}

int windowCount(TMain& main)
{
    // Counts every subwindow of the MDI area, so a load that adds two windows to the starting one
    // gives 3.
    return int(main.mdiArea()->subWindowList().size());
}

// Titles follow TForm1::windowsInStackOrder, which the load test expects to list the untouched
// first window before the windows read from the file.
QStringList captions(TMain& main)
{
    QStringList out;
    for (TForm1* w : TForm1::windowsInStackOrder(main.mdiArea()))
        out << w->windowTitle();
    return out;
}

QStringList variableNames(TMain& main)
{
    QStringList out;
    // The variable table is numbered from 1 to count(), hence the inclusive loop starting at 1.
    for (int i = 1; i <= main.runtime().vars().count(); ++i)
        out << main.runtime().vars().at(i).Perem;
    return out;
}

// Two scheme windows: a breaker and a picture element joined by a wire, and
// a page of the controller kind on a background picture; three variables.
void buildSystem(TMain& main, const QString& pictures)
{
    // The main window already holds one scheme window, and the first scheme is built into it.
    auto* first = qobject_cast<TForm1*>(main.firstSchemeWindow());
    ASSERT_NE(first, nullptr);
    first->setWindowTitle(QStringLiteral("Подстанция"));
    scheme::SchemeModel& a = first->model();
    a.schemeName = QStringLiteral("Подстанция");
    // The slot numbers returned here are the element numbers that the wire ends and the matrix
    // calls below refer to; the load test reads them back as elements 1 and 2.
    const int q = first->AllocateElementSlot();
    first->SetElementGeometry(q, 100, 100, 1, scheme::Kind::Breaker);
    a.element(q).name = QStringLiteral("Q1");
    // A negative fraction in a spare field; the load test expects exactly -1.5 back.
    a.element(q).spareReal[0] = -1.5;
    const int p = first->AllocateElementSlot();
    first->SetElementGeometry(p, 300, 100, 1, scheme::Kind::Picture);
    // The picture slot chosen here is the index the load test uses in pictures().on to find the
    // red picture.
    a.element(p).pictureNo = a.allocatePictureSlot();
    a.element(p).pictureOn = picture(pictures, QStringLiteral("on.png"), Qt::red);
    a.element(p).pictureOff = picture(pictures, QStringLiteral("off.png"), Qt::green);
    // The wire count is set by hand before wire 1 is filled; the wire runs from pin 2 of the
    // breaker to pin 1 of the picture element.
    a.wireCount = 1;
    a.wire(1).used = 1;
    a.wire(1).isLine = true;
    a.wire(1).fromElement = q, a.wire(1).fromPin = 2, a.wire(1).toElement = p, a.wire(1).toPin = 1;
    a.wire(1).x1 = 150, a.wire(1).y1 = 120, a.wire(1).x2 = 300;
    // With q = 1 and p = 2, the load test expects matrix(1, 1) = 2 and matrix(2, 1) = 1.
    a.setMatrix(q, 1, 2);
    a.setMatrix(p, 1, 1);

    // The second window is made through the same hook the program uses, then added and made
    // active, so it is the current window when the save runs.
    TForm1* second = qobject_cast<TForm1*>(korvex::mainWindowHooks().createWindow(&main, QStringLiteral("Контроллер")));
    ASSERT_NE(second, nullptr);
    main.addSchemeWindow(second)->show();
    main.mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(second->parentWidget()));
    scheme::SchemeModel& b = second->model();
    b.schemeName = QStringLiteral("Контроллер");
    // schemeKind, isController and refreshInterval are the controller fields that the load test
    // checks come back as 2, 1 and 700.
    b.schemeKind = 2;
    b.isController = 1;
    b.refreshInterval = 700;
    ASSERT_TRUE(second->setBackgroundPicture(picture(pictures, QStringLiteral("фон.png"), Qt::blue)));
    b.modified = true;

    Runtime& rt = main.runtime();
    // The three records differ only in name, so the text "U1" followed by an empty line is a
    // distinct marker that the save test can count.
    for (const char* name : {"U1", "Q1", "P1"}) {
        Tx2 v;
        v.Perem = QString::fromLatin1(name);
        v.ValueStr = QStringLiteral("10.5");
        v.Visible = 1;
        v.LabelLeft = 10, v.LabelRight = 60, v.LabelTop = 5, v.LabelBottom = 25;
        v.fon.FontName = QStringLiteral("Arial"), v.fon.FontSize = 12, v.fon.FontColor = 255;
        v.slot = 2;
        v.LineNo = 1;
        v.Path = QStringLiteral("u.txt");
        // A script is set so that the save test can check that no script text reaches the file.
        v.Script = QStringLiteral("сценарий");
        ASSERT_GT(rt.vars().add(v), 0);
    }
}

// QTemporaryDir removes its folder when destroyed, so the saved file lives exactly as long as the
// SavedSystem that holds it.
struct SavedSystem {
    QTemporaryDir dir;
    QString sre;
};

// The system above written by "Cохранить  в одном файле" into a folder of its own.
void saveSystem(SavedSystem& out)
{
    // While this object lives, file dialogs take their answers from fake.fileAnswers and every
    // question shown is recorded in fake.asked.
    kvx::ScopedDialogs dialogs;
    // The pictures live in a folder that is removed when saveSystem returns, so a later load can
    // only find the copies the save put beside the .sre file.
    QTemporaryDir pictures;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    buildSystem(*main, pictures.path());
    out.sre = out.dir.filePath(QStringLiteral("система.sre"));
    dialogs.fake.fileAnswers = {out.sre};
    // No save name is set yet, so the command asks for one; exactly one question means it asked
    // nothing else.
    main->C2Click();
    ASSERT_EQ(dialogs.fake.asked.size(), 1) << dialogs.fake.asked.last().text.toStdString();
}

} // namespace

TEST(SystemFile, TwoWindowsHoldTheTableTwiceAndLoadBesideOneGivesThree)
{
    SavedSystem saved;
    saveSystem(saved);
    // The file is CP1251 text, decoded here before matching the Cyrillic names.
    const QString text = kvx::fromCp1251(readAll(saved.sre));
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.startsWith(QStringLiteral("2\r\n0\r\nПодстанция\r\n2\r\n1\r\n3\r\n")));
    // Each of the two windows writes the whole three-variable table, so the marker for U1 appears
    // twice.
    EXPECT_EQ(text.count(QStringLiteral("\r\nU1\r\n\r\n")), 2) << "each window carries the whole table";
    EXPECT_FALSE(text.contains(QStringLiteral("сценарий"))) << "scripts stay out";
    // Every LF must belong to a CR LF pair, so the two counts are equal.
    EXPECT_EQ(text.count(QLatin1Char('\n')), text.count(QStringLiteral("\r\n"))) << "CR LF only";
    for (const char* f : {"on.png", "off.png", "фон.png"})
        EXPECT_TRUE(QFile::exists(saved.dir.filePath(QString::fromUtf8(f)))) << f << " beside the file";

    // Opened beside the untouched first window: three windows, the last read active.
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    // The table already holds U1 with a script, which shows that a load replaces the table with
    // the file's records but keeps fields the records do not carry.
    Tx2 old;
    old.Perem = QStringLiteral("U1");
    old.Script = QStringLiteral("мой сценарий");
    rt.vars().add(old);
    dialogs.fake.fileAnswers = {saved.sre};
    main->N14Click();
    ASSERT_EQ(dialogs.fake.asked.size(), 1) << dialogs.fake.asked.last().text.toStdString();
    // The starting window stays, titled "Панель 1", and the file adds its two windows after it.
    EXPECT_EQ(windowCount(*main), 3);
    EXPECT_EQ(captions(*main), (QStringList{QStringLiteral("Панель 1"), QStringLiteral("Подстанция"),
                                            QStringLiteral("Контроллер")}));
    EXPECT_EQ(variableNames(*main), (QStringList{QStringLiteral("U1"), QStringLiteral("Q1"), QStringLiteral("P1")}))
        << "the table is the file's, not added to";
    EXPECT_EQ(rt.vars().at(1).Script, QStringLiteral("мой сценарий")) << "what the record does not carry stays";
    EXPECT_EQ(rt.vars().at(2).ValueStr, QStringLiteral("10.5"));
    EXPECT_EQ(rt.vars().at(2).fon.FontColor, 255u);
    EXPECT_EQ(rt.vars().at(3).Visible, 1);

    const QList<TForm1*> windows = TForm1::windowsInStackOrder(main->mdiArea());
    const scheme::SchemeModel& a = windows[1]->model();
    ASSERT_EQ(a.elementCount, 2);
    EXPECT_EQ(a.element(1).name, QStringLiteral("Q1"));
    EXPECT_EQ(a.element(1).spareReal[0], -1.5);
    EXPECT_EQ(a.wireCount, 1);
    EXPECT_TRUE(a.wire(1).isLine);
    EXPECT_EQ(a.matrix(1, 1), 2);
    EXPECT_EQ(a.matrix(2, 1), 1);
    // The element's picture slot leads to the image read from on.png beside the file, which must
    // be red.
    const int slot = a.element(2).pictureNo;
    EXPECT_EQ(windows[1]->pictures().on[slot].pixelColor(1, 1), QColor(Qt::red)) << "pictures come from beside the file";
    const scheme::SchemeModel& b = windows[2]->model();
    EXPECT_EQ(b.schemeKind, 2);
    EXPECT_EQ(b.isController, 1);
    EXPECT_EQ(b.refreshInterval, 700);
    EXPECT_EQ(windows[2]->pictures().background.pixelColor(1, 1), QColor(Qt::blue));
    EXPECT_EQ(qobject_cast<TForm1*>(main->activeSchemeWindow()), windows[2]);

    // Written again from the loaded windows, the file is the same.
    main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(windows[1]->parentWidget()));
    main->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(windows[2]->parentWidget()));
    // Deleting the subwindow removes the untouched first window, so only the two windows that came
    // from the file are saved again.
    delete windows[0]->parentWidget();
    rt.vars().at(1).Script.clear();
    QString message;
    // This call writes directly to the given path without asking for a name, and fills message
    // when it fails.
    ASSERT_TRUE(korvex::saveSystemFile(main.get(), saved.dir.filePath(QStringLiteral("again.sre")), &message))
        << message.toStdString();
    EXPECT_EQ(readAll(saved.dir.filePath(QStringLiteral("again.sre"))), readAll(saved.sre));
}

TEST(SystemFile, DamagedFilesOpenNoWindowAndChangeNothing)
{
    SavedSystem saved;
    saveSystem(saved);
    // The lines of the good file, numbered from 0; each case below changes or cuts a copy of them.
    const QStringList good = kvx::fromCp1251(readAll(saved.sre)).split(QStringLiteral("\r\n"));
    ASSERT_GT(good.size(), 60);
    // Line numbers (0-based) of the first window's header and of the second window's start.
    const int secondWindow = int(good.indexOf(QStringLiteral("Контроллер"))) - 1;
    ASSERT_GT(secondWindow, 10);
    auto edited = [&](int line, const QString& replacement) {
        QStringList l = good;
        l[line] = replacement;
        return kvx::toCp1251(l.join(QStringLiteral("\r\n")));
    };
    // The cut keeps the first `lines` lines and still ends with CR LF, so the file breaks off at a
    // line boundary.
    auto cut = [&](int lines) { return kvx::toCp1251(good.mid(0, lines).join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")); };
    const struct {
        const char* name;
        QByteArray text;
        const char* where;
    } cases[] = {
        {"500 elements", edited(3, QStringLiteral("500")), "окно 1 «Подстанция», строка 4: недопустимое число 500"},
        {"10 wires", edited(4, QStringLiteral("10")), "окно 1"},
        {"too many variables", edited(secondWindow + 4, QStringLiteral("12601")), "окно 2"},
        {"not a number in an element", edited(12, QStringLiteral("100 x 120")), "окно 1"},
        {"ends inside the second window", cut(secondWindow + 14), "окно 2"},
        {"ends before the second window", cut(secondWindow), "1 из 2"},
    };
    // Each case uses a fresh main window holding only variable X, so that "nothing changed" means
    // one window and a table of just X.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvx::ScopedDialogs dialogs;
        const QString bad = saved.dir.filePath(QStringLiteral("bad.sre"));
        writeAll(bad, c.text);
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        Tx2 v;
        v.Perem = QStringLiteral("X");
        main->runtime().vars().add(v);
        // LoadSystemFile reads the path from SystemFileOpenName without asking for a name, so the
        // only question expected is the error message.
        main->runtime().SystemFileOpenName = bad;
        EXPECT_FALSE(main->LoadSystemFile());
        ASSERT_EQ(dialogs.fake.asked.size(), 1);
        const QString message = dialogs.fake.asked[0].text;
        // The message must name the file and contain the case's place, such as the window number.
        EXPECT_TRUE(message.contains(QStringLiteral("bad.sre")) && message.contains(QString::fromUtf8(c.where)))
            << message.toStdString();
        EXPECT_EQ(windowCount(*main), 1);
        EXPECT_EQ(variableNames(*main), QStringList{QStringLiteral("X")});
    }
}

TEST(SystemFile, NamesMenuItemsAndFailures)
{
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();

    // The hidden, disabled items of "Файл" run the two commands.
    EXPECT_TRUE(main->menus().hasAction(QStringLiteral("C2Click")));
    // Both commands are reachable by their action names through the menus.
    EXPECT_TRUE(main->menus().hasAction(QStringLiteral("N14Click")));

    // ".SRE" gets ".sre" after it; once named, the save asks no more.
    dialogs.fake.fileAnswers = {dir.filePath(QStringLiteral("a.SRE"))};
    main->menus().trigger(QStringLiteral("C2Click"));
    EXPECT_EQ(rt.SystemFileSaveName, dir.filePath(QStringLiteral("a.SRE.sre")));
    EXPECT_TRUE(QFile::exists(rt.SystemFileSaveName));
    // With SystemFileSaveName set, the save writes without asking again, so the question count
    // stays at 1.
    main->C2Click();
    EXPECT_EQ(dialogs.fake.asked.size(), 1);

    // A file that cannot be written: a message naming it, the old file kept.
    const QByteArray before = readAll(rt.SystemFileSaveName);
    // A folder named b.sre sits at the save path, so the file cannot be opened for writing there.
    QDir(dir.path()).mkdir(QStringLiteral("b.sre"));
    rt.SystemFileSaveName = dir.filePath(QStringLiteral("b.sre"));
    EXPECT_FALSE(main->SaveSystemFile());
    EXPECT_TRUE(dialogs.fake.asked.last().text.contains(QStringLiteral("b.sre")));
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("a.SRE.sre"))), before);

    // A missing picture is named; the windows open without it.
    QByteArray text = readAll(dir.filePath(QStringLiteral("a.SRE.sre")));
    // The saved text has an empty line after the lines "1000" and "0"; a picture name that has no
    // file is put in its place, and the ASSERT checks that the pattern was found.
    text.replace("\r\n1000\r\n0\r\n\r\n", "\r\n1000\r\n0\r\n" + kvx::toCp1251(QStringLiteral("нет.png")) + "\r\n");
    ASSERT_TRUE(text.contains(kvx::toCp1251(QStringLiteral("нет.png"))));
    writeAll(dir.filePath(QStringLiteral("c.sre")), text);
    rt.SystemFileOpenName = dir.filePath(QStringLiteral("c.sre"));
    // Loading still succeeds and one message names the missing picture; the saved single window
    // joins the starting one, giving 2.
    EXPECT_TRUE(main->LoadSystemFile());
    EXPECT_TRUE(dialogs.fake.asked.last().text.contains(QStringLiteral("нет.png"))) << dialogs.fake.asked.last().text.toStdString();
    EXPECT_EQ(windowCount(*main), 2);

    // In run mode the open command does nothing.
    main->N19Click();
    const int asked = int(dialogs.fake.asked.size());
    main->SRE1Click();
    EXPECT_EQ(dialogs.fake.asked.size(), asked);
    main->N20Click();
}
