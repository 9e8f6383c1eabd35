// Scheme files and scheme windows as the program opens and shows them:
// damaged scheme files of a project, and the variable labels of edit mode.
#include "KorvexWiring.h"
#include "ProjectCommands.h"

#include "Cp1251.h"
#include "Dialogs.h"
#include "GsmModem.h"
#include "ModbusMasterTables.h"
#include "PlacedControls.h"
#include "TForm1.h"
#include "TMain.h"
#include "TestPaths.h"
#include "Tx2.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

QString goldenDir()
{
    return korvexSourceDir() + QStringLiteral("/tests/apps/data/golden");
}

// The golden project sets the Modbus master and GSM tables, which are the
// program's globals: each test leaves them as it found them.
struct DeviceTablesGuard {
    int devices = ModbusDeviceCount, modems = GsmModemCount, timeout = MbTimeout, repeat = RepeatCount;
    ~DeviceTablesGuard()
    {
        ModbusDeviceCount = devices;
        GsmModemCount = modems;
        MbTimeout = timeout;
        RepeatCount = repeat;
    }
};

TForm1* windowTitled(TMain& main, const QString& title)
{
    for (TForm1* w : TForm1::windowsInStackOrder(main.mdiArea()))
        if (w->windowTitle() == title)
            return w;
    return nullptr;
}

QString titles(TMain& main)
{
    QStringList out;
    for (TForm1* w : TForm1::windowsInStackOrder(main.mdiArea()))
        out << w->windowTitle();
    return out.join(QStringLiteral(", "));
}

} // namespace

// A scheme file of a project that is no scheme, or that stops inside a
// record, is named with the line where it stops. Its window opens empty,
// and saving the project leaves the file as it is and keeps naming it:
// nothing is written under a name taken from the damaged file.
TEST(SchemeFilesProgram, DamagedSchemeIsNamedAndKeptThroughASave)
{
    const QString scheme2 = QStringLiteral("Схема 2.shm");
    const QByteArray good = readAll(goldenDir() + QLatin1Char('/') + scheme2);
    const QList<QByteArray> goodLines = good.split('\n');
    ASSERT_TRUE(goodLines.last().isEmpty()); // ends with a line end
    const int lastLine = int(goodLines.size()) - 1; // the control record's text
    ASSERT_TRUE(goodLines[lastLine - 1].startsWith("\"object SttxVs2"));
    struct Case { const char* what; QByteArray bytes; int line; const char* where; };
    const Case cases[] = {
        {"32 bytes of noise",
         QByteArray("\x93\xA7q!Zk\xE2\x91\x15\xC4hT\xB0\x7F\x02o\x8D\xAA#\xF1w\x1E\xD6%\x88\x9Cm\xE9\x14" "b\xC3\x7B", 32), 1,
         "заголовка"},
        {"cut inside its control record", good.left(good.size() - goodLines[lastLine - 1].size() / 2), lastLine,
         "записи элемента управления 1"},
        {"cut inside its header", goodLines.mid(0, 5).join('\n') + '\n', 5, "заголовка"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvx::ScopedDialogs dialogs;
        DeviceTablesGuard guard;
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const QString& f : QDir(goldenDir()).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(goldenDir() + QLatin1Char('/') + f, dir.filePath(f)));
        const QString damaged = dir.filePath(scheme2);
        writeAll(damaged, c.bytes);
        const QStringList filesBefore = QDir(dir.path()).entryList(QDir::Files, QDir::Name);

        std::unique_ptr<TMain> main(korvex::createMainWindow());
        ASSERT_TRUE(main->LoadProjectFile(dir.filePath(QStringLiteral("golden.vxp"))));
        ASSERT_EQ(dialogs.fake.asked.size(), 1) << qPrintable(titles(*main));
        const QString said = dialogs.fake.asked[0].text;
        EXPECT_TRUE(said.contains(scheme2)) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("повреждён"))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("строка %1: файл обрывается внутри %2").arg(c.line).arg(QString::fromUtf8(c.where))))
            << said.toStdString();

        // Its window is there, empty, under the file's name.
        TForm1* w = windowTitled(*main, scheme2);
        ASSERT_NE(w, nullptr) << qPrintable(titles(*main));
        EXPECT_EQ(w->model().elementCount, 0);
        EXPECT_TRUE(w->placedControls()->components().isEmpty());
        EXPECT_EQ(TForm1::windowsInStackOrder(main->mdiArea()).size(), 2);

        // Saved: the damaged file untouched and still named; no file added.
        ASSERT_TRUE(korvex::saveProject(main.get()));
        EXPECT_EQ(readAll(damaged), c.bytes);
        EXPECT_TRUE(readAll(dir.filePath(QStringLiteral("golden.vxp"))).contains(kvx::toCp1251(scheme2 + QStringLiteral("\r\n"))));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), filesBefore);
    }
}

// Edit mode shows the variable labels at once: entering it from the run
// mode the project started in draws them without a click in the window.
TEST(SchemeFilesProgram, LabelsShowAsSoonAsEditModeBegins)
{
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QRect box(40, 40, 200, 50);
    {
        // A project of one scheme with one label, saved by the program.
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        auto* w = qobject_cast<TForm1*>(main->firstSchemeWindow());
        ASSERT_NE(w, nullptr);
        w->setWindowTitle(QStringLiteral("Метки"));
        w->model().schemeName = QStringLiteral("Метки");
        Tx2 v;
        v.Perem = QStringLiteral("U1");
        v.ValueStr = QStringLiteral("888.8");
        v.LabelLeft = box.left(), v.LabelTop = box.top(), v.LabelRight = box.right(), v.LabelBottom = box.bottom();
        v.Visible = 1;
        v.fon.FontSize = 20;
        v.fon.FontColor = 0x0000FF; // red
        ASSERT_GT(main->runtime().vars().add(v), 0);
        main->runtime().FirstWindowUsed = true;
        main->runtime().ProjectFileName = dir.filePath(QStringLiteral("labels.vxp"));
        ASSERT_TRUE(korvex::saveProject(main.get()));
    }
    writeAll(dir.filePath(QStringLiteral("load.ini")), "[Autorun]\r\nAvtozapusk=1\r\nLoad=labels.vxp\r\n");
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    main->show();
    main->AutoLoadFrom(dir.path());
    ASSERT_TRUE(main->runtime().ProcessMode) << "the project starts in run mode";
    TForm1* w = windowTitled(*main, QStringLiteral("Метки"));
    ASSERT_NE(w, nullptr) << qPrintable(titles(*main));

    // Pixels of the drawing inside the label's box that are not background.
    auto labelInk = [&] {
        const QImage shot = w->Image1->grab().toImage();
        const QRgb background = shot.pixel(box.right() + 100, box.bottom() + 100);
        int ink = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                ink += shot.pixel(x, y) != background;
        return ink;
    };
    EXPECT_EQ(labelInk(), 0) << "run mode draws no labels";
    main->N20Click();
    ASSERT_FALSE(main->runtime().ProcessMode);
    EXPECT_GT(labelInk(), 100) << "the label is drawn as edit mode begins";
}

namespace {

// The example project copied into `dir`.
void copyExample(const QString& dir)
{
    const QString example = korvexSourceDir() + QStringLiteral("/examples/station");
    for (const QString& f : QDir(example).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(example + QLatin1Char('/') + f, dir + QLatin1Char('/') + f));
}

struct Counts {
    int elements, wires, controls;
    bool operator==(const Counts&) const = default;
};

QMap<QString, Counts> countsOf(TMain& main)
{
    QMap<QString, Counts> out;
    for (TForm1* w : TForm1::windowsInStackOrder(main.mdiArea()))
        out.insert(w->windowTitle(), {w->model().elementCount, w->model().wireCount,
                                      int(w->placedControls()->components().size())});
    return out;
}

const QString TransformerFile = QStringLiteral("Трансформатор Т1.shm");

} // namespace

// The example's scheme files without their last line end, as some editors
// and copy tools leave them, load as the whole files do: no message, the
// same drawn elements, wires and controls.
TEST(SchemeFilesProgram, SchemesWithoutTheirLastLineEndLoadWhole)
{
    QMap<QString, Counts> whole;
    for (const bool lineEnd : {true, false}) {
        SCOPED_TRACE(lineEnd ? "as shipped" : "without the last line end");
        kvx::ScopedDialogs dialogs;
        DeviceTablesGuard guard;
        QTemporaryDir dir;
        copyExample(dir.path());
        for (const QString& f : QDir(dir.path()).entryList({QStringLiteral("*.shm")}, QDir::Files)) {
            QByteArray bytes = readAll(dir.filePath(f));
            ASSERT_TRUE(bytes.endsWith("\r\n"));
            if (!lineEnd)
                writeAll(dir.filePath(f), bytes.chopped(2));
        }
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        ASSERT_TRUE(main->LoadProjectFile(dir.filePath(QStringLiteral("station.vxp"))));
        EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << qPrintable(dialogs.fake.asked.value(0).text);
        const QMap<QString, Counts> counts = countsOf(*main);
        EXPECT_EQ(counts.size(), 2);
        if (lineEnd)
            whole = counts;
        else
            EXPECT_TRUE(counts == whole);
    }
    ASSERT_EQ(whole.size(), 2);
    EXPECT_GT(whole.value(QStringLiteral("Однолинейная схема")).elements, 0);
    EXPECT_EQ(whole.value(QStringLiteral("Трансформатор Т1")).controls, 14);
}

// A scheme file that ends between blocks (an older file may) opens with
// what it holds and says which blocks it lacks. The first save over it asks:
// "Нет" leaves the file as it is, "Да" writes the scheme whole. Lines after
// the last record are named at the load, since a save does not keep them.
TEST(SchemeFilesProgram, FileEndingBetweenBlocksIsNamedAndNotWrittenOverUnasked)
{
    QTemporaryDir dir;
    copyExample(dir.path());
    const QString path = dir.filePath(TransformerFile);
    const QByteArray whole = readAll(path);
    scheme::SchemeFileData data;
    ASSERT_TRUE(scheme::readSchemeText(whole, data, nullptr));
    ASSERT_EQ(data.controls.size(), 14);
    // Cut at the line end just before the placed-control block: its count
    // line and the 14 records of three lines are gone.
    QList<QByteArray> lines = whole.split('\n');
    ASSERT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    const QByteArray cut = lines.mid(0, lines.size() - 1 - 3 * 14).join('\n') + '\n';
    writeAll(path, cut);

    for (const int answer : {kvx::MbNo, kvx::MbYes}) {
        SCOPED_TRACE(answer == kvx::MbNo ? "Нет" : "Да");
        kvx::ScopedDialogs dialogs;
        DeviceTablesGuard guard;
        std::unique_ptr<TMain> main(korvex::createMainWindow());
        ASSERT_TRUE(main->LoadProjectFile(dir.filePath(QStringLiteral("station.vxp"))));
        ASSERT_EQ(dialogs.fake.asked.size(), 1) << qPrintable(titles(*main));
        const QString said = dialogs.fake.asked[0].text;
        EXPECT_TRUE(said.contains(TransformerFile)) << qPrintable(said);
        EXPECT_TRUE(said.contains(QStringLiteral("в файле нет блока элементов управления"))) << qPrintable(said);
        ASSERT_NE(windowTitled(*main, QStringLiteral("Трансформатор Т1")), nullptr) << qPrintable(titles(*main));

        dialogs.fake.asked.clear();
        dialogs.fake.messageAnswers = {answer};
        main->N45Click();
        ASSERT_EQ(dialogs.fake.askedTexts(QStringLiteral("message")).size(), 1);
        EXPECT_TRUE(dialogs.fake.askedTexts(QStringLiteral("message")).first().contains(QStringLiteral("неполным")));
        EXPECT_TRUE(readAll(dir.filePath(QStringLiteral("station.vxp"))).contains(kvx::toCp1251(TransformerFile)));
        if (answer == kvx::MbNo) {
            EXPECT_EQ(readAll(path), cut) << "kept as it was";
            continue;
        }
        scheme::SchemeFileData saved;
        ASSERT_TRUE(scheme::readSchemeText(readAll(path), saved, nullptr));
        EXPECT_TRUE(saved.missingBlocks.isEmpty());
        EXPECT_TRUE(saved.controls.isEmpty());
        dialogs.fake.asked.clear();
        main->N45Click();
        EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << "asked only before the first save";
    }

    // A whole file with a line of text after its last record.
    writeAll(path, whole + kvx::toCp1251(QStringLiteral("Примечание наладчика\r\n")));
    kvx::ScopedDialogs dialogs;
    DeviceTablesGuard guard;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    ASSERT_TRUE(main->LoadProjectFile(dir.filePath(QStringLiteral("station.vxp"))));
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    const QString said = dialogs.fake.asked[0].text;
    EXPECT_TRUE(said.contains(TransformerFile) && said.contains(QStringLiteral("«Примечание наладчика»"))
                && said.contains(QStringLiteral("строка %1").arg(lines.size() + 1)))
        << qPrintable(said);
    EXPECT_EQ(countsOf(*main).value(QStringLiteral("Трансформатор Т1")).controls, 14);
}

// The example's one-line scheme cut at each line end between its blocks,
// from the end of its wire records on: it opens with what it holds (the
// drawn elements and wires, and the matrix where the cut leaves it), names
// the blocks it lacks, and the first save asks; "Нет" leaves the file as it
// is. Cut after its wire records and answered "Да", it is written whole.
TEST(SchemeFilesProgram, SchemeCutBetweenItsBlocksOpensAndIsAskedAbout)
{
    const QString oneLineFile = QStringLiteral("Однолинейная схема.shm");
    const QString example = korvexSourceDir() + QStringLiteral("/examples/station/") + oneLineFile;
    const QByteArray whole = readAll(example);
    scheme::SchemeFileData data;
    ASSERT_TRUE(scheme::readSchemeText(whole, data, nullptr));
    ASSERT_EQ(data.model.elementCount, 13);
    ASSERT_EQ(data.model.wireCount, 8);
    QList<QByteArray> lines = whole.split('\n');
    ASSERT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    // Header (9 lines), 13 element records of 11 lines, 8 wire records of 2.
    const int wiresEnd = 9 + 13 * 11 + 8 * 2;
    ASSERT_TRUE(lines[wiresEnd - 1].contains("TRUE")) << "the last wire record's closing line";
    ASSERT_EQ(lines[wiresEnd].trimmed(), QByteArray("2 0 0 0 0 0 0 0")) << "the matrix's first row";
    const int matrixEnd = wiresEnd + 13;
    const QString later = QStringLiteral("ползунков, параметров записи, объектов старого формата, элементов управления");
    struct Case {
        const char* what;
        int lines;          // kept from the start
        QString lacks;      // what the load names
        bool matrix;        // the matrix read
    };
    const Case cases[] = {
        {"after the wire records", wiresEnd, QStringLiteral("в файле нет блоков: матрицы соединений, ") + later, false},
        {"after the matrix", matrixEnd, QStringLiteral("в файле нет блоков: ") + later, true},
        {"after the track bars", matrixEnd + 1,
         QStringLiteral("в файле нет блоков: параметров записи, объектов старого формата, элементов управления"), true},
        {"after the recording options", matrixEnd + 3,
         QStringLiteral("в файле нет блоков: объектов старого формата, элементов управления"), true},
        {"before the placed controls", matrixEnd + 6, QStringLiteral("в файле нет блока элементов управления"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray cut = lines.mid(0, c.lines).join('\n') + '\n';
        for (const int answer : {kvx::MbNo, kvx::MbYes}) {
            if (answer == kvx::MbYes && c.matrix)
                continue;
            SCOPED_TRACE(answer == kvx::MbNo ? "Нет" : "Да");
            QTemporaryDir dir;
            copyExample(dir.path());
            const QString path = dir.filePath(oneLineFile);
            writeAll(path, cut);
            kvx::ScopedDialogs dialogs;
            DeviceTablesGuard guard;
            std::unique_ptr<TMain> main(korvex::createMainWindow());
            ASSERT_TRUE(main->LoadProjectFile(dir.filePath(QStringLiteral("station.vxp"))));
            ASSERT_EQ(dialogs.fake.asked.size(), 1) << qPrintable(titles(*main));
            const QString said = dialogs.fake.asked[0].text;
            EXPECT_TRUE(said.contains(oneLineFile)) << qPrintable(said);
            EXPECT_TRUE(said.contains(c.lacks)) << qPrintable(said);
            EXPECT_FALSE(said.contains(QStringLiteral("повреждён"))) << qPrintable(said);
            TForm1* w = windowTitled(*main, QStringLiteral("Однолинейная схема"));
            ASSERT_NE(w, nullptr) << qPrintable(titles(*main));
            EXPECT_EQ(w->model().elementCount, 13);
            EXPECT_EQ(w->model().wireCount, 8);
            EXPECT_EQ(w->model().matrix(2, 1), c.matrix ? 1 : 0);

            dialogs.fake.asked.clear();
            dialogs.fake.messageAnswers = {answer};
            main->N45Click();
            ASSERT_EQ(dialogs.fake.askedTexts(QStringLiteral("message")).size(), 1);
            EXPECT_TRUE(dialogs.fake.askedTexts(QStringLiteral("message")).first().contains(oneLineFile));
            if (answer == kvx::MbNo) {
                EXPECT_EQ(readAll(path), cut) << "kept as it was";
                continue;
            }
            scheme::SchemeFileData saved;
            ASSERT_TRUE(scheme::readSchemeText(readAll(path), saved, nullptr));
            EXPECT_TRUE(saved.missingBlocks.isEmpty());
            EXPECT_EQ(saved.model.elementCount, 13);
            EXPECT_EQ(saved.model.wireCount, 8);
        }
    }
}
