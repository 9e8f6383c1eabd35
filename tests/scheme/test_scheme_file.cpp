/*
 * Tests the scheme file reader and writer against a golden file, a file built by hand and patched
 * copies of both. The writer must reproduce golden.shm byte for byte, and the reader must give
 * back what the writer stored. Files cut between blocks load what they hold, while cuts inside a
 * header or record, non-numbers and oversized counts are refused with a message naming the line.
 * Saving is checked for its extension, its picture copies, and for keeping the old file and the
 * modified mark when it fails.
 */
#include "SchemeFixtures.h"

#include <Cp1251.h>
#include <PlacedControls.h>
#include <SchemeFile.h>
#include <TestPaths.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

using namespace scheme;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that can't be opened reads as empty, so tests that need its contents assert it is not
    // empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString dataFile(const QString& name)
{
    // Data files are found through the source tree, so the tests don't depend on the build folder.
    return korvexSourceDir() + QStringLiteral("/tests/scheme/data/") + name;
}

QByteArray golden() { return readAll(dataFile(QStringLiteral("golden.shm"))); }

QByteArray crlf(const QStringList& lines)
{
    // Every line ends in "\r\n", the last one included, and the text is converted with toCp1251
    // before it is compared with file bytes.
    return kvx::toCp1251(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

} // namespace

TEST(SchemeFile, WriterMatchesGoldenFile)
{
    const QByteArray expected = golden();
    // A missing data file fails here instead of showing up as a byte mismatch.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(writeSchemeText(goldenModel(), goldenRecording(), goldenBars(), goldenControls()), expected);
}

TEST(SchemeFile, GoldenFileReadsBackAndWritesTheSameBytes)
{
    SchemeFileData d;
    QString err;
    ASSERT_TRUE(readSchemeText(golden(), d, &err)) << err.toStdString();
    const SchemeModel g = goldenModel();
    EXPECT_EQ(d.model.schemeName, g.schemeName);
    EXPECT_EQ(d.model.elementCount, 3);
    EXPECT_EQ(d.model.wireCount, 2);
    EXPECT_EQ(d.model.backgroundColour, Colour::BtnFace);
    EXPECT_TRUE(d.model.hasBackgroundPicture);
    // Reals, negative and tiny, come back exactly.
    EXPECT_EQ(d.model.element(1).spareReal, g.element(1).spareReal);
    EXPECT_EQ(d.model.element(1).lateReal, g.element(1).lateReal);
    EXPECT_EQ(d.model.element(1).param, g.element(1).param);
    ret sw = g.element(2);
    // The reader keeps only the file name of a picture, so the expected record drops its folder.
    sw.pictureOn = QStringLiteral("q1on.png"); // names only, without folder
    EXPECT_EQ(d.model.element(2), sw);
    // The free slot reads back as a default-constructed element.
    EXPECT_EQ(d.model.element(3), ret());
    EXPECT_TRUE(d.model.wire(1).isLine);
    EXPECT_FALSE(d.model.wire(2).isLine);
    EXPECT_EQ(d.model.wire(1), g.wire(1));
    EXPECT_EQ(d.model.wire(2), g.wire(2));
    for (int e = 1; e <= 3; ++e)
        for (int w = 1; w <= 2; ++w)
            EXPECT_EQ(d.model.matrix(e, w), g.matrix(e, w)) << e << "," << w;
    EXPECT_EQ(d.bareTrackBars, goldenBars());
    EXPECT_EQ(d.controls, goldenControls());
    RecordingOptions rec = goldenRecording();
    EXPECT_EQ(d.recording.sheetVariableCount, rec.sheetVariableCount);
    EXPECT_EQ(d.recording.textElementCount, rec.textElementCount);
    EXPECT_EQ(d.recording.sheetIntervalMs, rec.sheetIntervalMs);
    EXPECT_EQ(d.model.fileLogMode, 1);
    EXPECT_EQ(d.model.trendItemCount, 4);
    // Writing back what was read gives the golden bytes again, which closes the round trip.
    EXPECT_EQ(writeSchemeText(d.model, rec, d.bareTrackBars, d.controls), golden());
}

TEST(SchemeFile, EmptyWindowFile)
{
    SchemeModel m;
    RecordingOptions rec{0, 0, 1000, QStringLiteral("rec.txt")};
    // An empty model still writes every block: the nine header lines, a bar count of 0, the
    // options line, the log file name, and then 0 for the legacy components, the two integers and
    // the control count.
    const QByteArray expected = crlf({"", "0", "0", "0", "0", "0", "-16777201", "1000", "", "0",
                                      "0 0 5000 0 0 0 0 1000 0 0 1000", "rec.txt", "0", "0", "0", "0"});
    EXPECT_EQ(writeSchemeText(m, rec, {}, {}), expected);
}

TEST(SchemeFile, MatrixWithoutWiresIsEmptyLinesAndTheBlocksAfterItAreFound)
{
    SchemeModel m;
    m.elementCount = 2;
    m.element(1).used = 1;
    m.element(1).kind = Kind::Node;
    m.element(2).used = 1;
    m.element(2).kind = Kind::Node;
    const QList<BareTrackBarRecord> bars = goldenBars();
    // With elements but no wires, each matrix row is an empty line. The reader must not take those
    // blank lines as the end of the file, and must still find the bars after them.
    const QByteArray text = writeSchemeText(m, {}, bars, {});
    SchemeFileData d;
    QString err;
    ASSERT_TRUE(readSchemeText(text, d, &err)) << err.toStdString();
    EXPECT_EQ(d.bareTrackBars, bars);
}

TEST(SchemeFile, LegacyBlocksAreRead)
{
    SchemeFileData d;
    QString err;
    // loadSchemeFile reads from disk and also sets the scheme folder that restoreFromLoad uses
    // below.
    ASSERT_TRUE(loadSchemeFile(dataFile(QStringLiteral("legacy.shm")), d, &err)) << err.toStdString();
    EXPECT_EQ(d.model.schemeName, QStringLiteral("Старая схема"));
    ASSERT_EQ(d.legacyVariables.size(), 1);
    const LegacyVariableRecord& v = d.legacyVariables[0];
    EXPECT_EQ(v.labelLeft, 5);
    EXPECT_EQ(v.labelRight, 60);
    EXPECT_EQ(v.rangeHigh, 100);
    EXPECT_EQ(v.valueStr, QStringLiteral("12.5"));
    EXPECT_EQ(v.fontName, QStringLiteral("Arial"));
    EXPECT_EQ(v.slot, 1);
    EXPECT_EQ(v.perem, QStringLiteral("Метка1"));
    EXPECT_EQ(v.script, QStringLiteral("Скрипт метки"));
    ASSERT_EQ(d.legacyComponents.size(), 2);
    EXPECT_EQ(d.legacyComponents[0].componentName, QStringLiteral("Old1"));

    // Without a control implementation the legacy controls become ordinary
    // records; a name reaching outside the "objects" folder reads nothing.
    VerbatimPlacedControls keep;
    // Legacy components become ordinary control records, each with its text read from the
    // "objects" folder under the scheme folder.
    keep.restoreFromLoad(d.model.schemeFolder, d.bareTrackBars, d.legacyComponents, d.controls);
    ASSERT_EQ(keep.controls.size(), 2);
    EXPECT_EQ(splitCommaText(keep.controls[0].componentLine),
              QStringList({"object Old1: TStaticText", "  Caption = 'Ток, А'", "end"}));
    EXPECT_FALSE(keep.controls[1].componentLine.contains(QStringLiteral("SECRET")));
    // The component named "..\evil" gets only a skeleton with its name, and nothing is read from
    // outside the folder.
    EXPECT_EQ(splitCommaText(keep.controls[1].componentLine), QStringList({"object ..\\evil: TButton", "end"}));
}

TEST(SchemeFile, CommaTextRoundTrip)
{
    // The cases cover embedded quotes and commas, an empty item among others, a single empty item,
    // and leading blanks.
    const QList<QStringList> cases = {
        {"object A: TButton", "  Caption = 'a, \"b\"'", "end"},
        {"x", "", "y"},
        {""},
        {"  Lines.Strings = (", "    'one'", "    'two')", "end"},
    };
    for (const QStringList& c : cases)
        EXPECT_EQ(splitCommaText(joinCommaText(c)), c) << joinCommaText(c).toStdString();
    // An item with a blank or a comma is quoted, and other items are written bare.
    EXPECT_EQ(joinCommaText({"a b", "c,d", "e"}), QStringLiteral("\"a b\",\"c,d\",e"));
}

// Older files end early, between two blocks: such a cut loads what it
// holds, with every further number 0 and every further text empty, and no
// message. A cut inside the header or inside a record (one that a count
// announces included) is damage: refused, naming the line where the file stops.
TEST(SchemeFile, CutsBetweenBlocksLoadAndCutsInsideAPartAreDamage)
{
    const QByteArray good = golden();
    QList<qsizetype> lineEnds;
    // Stores the offset just past each "\r\n", so good.left(lineEnds[n - 1]) keeps exactly the
    // first n lines.
    for (qsizetype i = good.indexOf("\r\n"); i >= 0; i = good.indexOf("\r\n", i + 2))
        lineEnds.append(i + 2);
    // The line numbers in this test and the next ones rely on the golden file having 64 lines.
    ASSERT_EQ(lineEnds.size(), 64);
    // Where the golden file may end: after the wire records (46), the matrix
    // (49), the bare track bars (52), the options and the log file name (53,
    // 54), the legacy component count and the two integers (55 to 57), the
    // whole file (64).
    const QList<int> between = {46, 49, 52, 53, 54, 55, 56, 57, 64};
    SchemeFileData whole;
    ASSERT_TRUE(readSchemeText(good, whole, nullptr));
    // Every cut after a whole line is tried. The listed boundaries must load with no message and
    // still hold element 2 in full. Any other cut must fail with a message that starts with its
    // line number.
    for (int n = 1; n <= lineEnds.size(); ++n) {
        SchemeFileData d;
        QString err;
        const bool read = readSchemeText(good.left(lineEnds[n - 1]), d, &err);
        if (between.contains(n)) {
            EXPECT_TRUE(read) << "cut after line " << n << ": " << err.toStdString();
            EXPECT_TRUE(err.isEmpty());
            EXPECT_EQ(d.model.element(2), whole.model.element(2)) << "cut after line " << n;
        } else {
            EXPECT_FALSE(read) << "cut after line " << n;
            EXPECT_TRUE(err.startsWith(QStringLiteral("строка %1: файл обрывается внутри ").arg(n)))
                << "cut after line " << n << ": " << err.toStdString();
        }
    }
    // Cut inside a line of the header or of a record: the line it stops in.
    struct Cut { int line; const char* part; };
    for (const Cut& c : {Cut{1, "заголовка"}, Cut{11, "записи элемента 1"}, Cut{44, "записи провода 1"},
                         Cut{52, "записи ползунка 1"}, Cut{61, "записи элемента управления 1"}}) {
        SchemeFileData d;
        QString err;
        EXPECT_FALSE(readSchemeText(good.left((c.line > 1 ? lineEnds[c.line - 2] : 0) + 7), d, &err)) << c.line;
        EXPECT_EQ(err, QStringLiteral("строка %1: файл обрывается внутри %2").arg(c.line).arg(QString::fromUtf8(c.part)));
    }
}

// Some editors and copy tools leave the last line without its line end. A
// last line that completes its record is whole; a control's text that stops
// before its "end" was cut there. A cut between blocks names the blocks
// the file lacks, and lines after the last record are named too.
TEST(SchemeFile, LastLineWithoutItsEndAndWhatAFileLacksAreTold)
{
    const QByteArray good = golden();
    SchemeFileData whole;
    ASSERT_TRUE(readSchemeText(good, whole, nullptr));
    // A complete file lacks no block, has no trailing line and gives an empty note.
    EXPECT_TRUE(whole.missingBlocks.isEmpty());
    EXPECT_EQ(whole.trailingLine, 0);
    EXPECT_TRUE(whole.incompletenessNote().isEmpty());
    QList<qsizetype> lineEnds;
    for (qsizetype i = good.indexOf("\r\n"); i >= 0; i = good.indexOf("\r\n", i + 2))
        lineEnds.append(i + 2);

    // The last three block names in file order. A later cut drops fewer of them.
    const QStringList tail = {QStringLiteral("параметров записи"), QStringLiteral("объектов старого формата"),
                              QStringLiteral("элементов управления")};
    struct Case { int line; QStringList missing; };
    // The cuts after 55 and after 57 both lack only the controls. The two integers after the
    // legacy count are not counted as a block of their own.
    const Case cases[] = {
        {46, QStringList{QStringLiteral("матрицы соединений"), QStringLiteral("ползунков")} + tail},
        {49, QStringList{QStringLiteral("ползунков")} + tail},
        {52, tail},
        {54, tail.mid(1)},
        {55, tail.mid(2)},
        {57, tail.mid(2)},
        {64, {}},
    };
    for (const Case& c : cases) {
        for (const bool lineEnd : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "cut after line " << c.line << (lineEnd ? "" : " without its line end"));
            // Subtracting 2 removes the final "\r\n", so the last line has no line end but is
            // otherwise complete.
            const QByteArray bytes = good.left(lineEnds[c.line - 1] - (lineEnd ? 0 : 2));
            SchemeFileData d;
            QString err;
            ASSERT_TRUE(readSchemeText(bytes, d, &err)) << err.toStdString();
            EXPECT_EQ(d.missingBlocks, c.missing);
            EXPECT_EQ(d.model.element(3), whole.model.element(3));
            if (c.line == 64) {
                EXPECT_EQ(d.controls, whole.controls);
                EXPECT_EQ(writeSchemeText(d.model, d.recording, d.bareTrackBars, d.controls), good);
            }
        }
    }
    SchemeFileData lacking;
    ASSERT_TRUE(readSchemeText(good.left(lineEnds[56]), lacking, nullptr));
    EXPECT_EQ(lacking.incompletenessNote(), QStringLiteral("в файле нет блока элементов управления"));

    // The text of the last control cut short, without a line end: damage.
    SchemeFileData cut;
    QString err;
    EXPECT_FALSE(readSchemeText(good.left(good.size() - 12), cut, &err));
    EXPECT_EQ(err, QStringLiteral("строка 64: файл обрывается внутри записи элемента управления 2"));

    // A line after the last record: read by nothing, named.
    SchemeFileData trailing;
    ASSERT_TRUE(readSchemeText(good + kvx::toCp1251(QStringLiteral("\r\n  Примечание наладчика\r\n")), trailing, &err));
    EXPECT_EQ(trailing.controls, whole.controls);
    EXPECT_EQ(trailing.trailingLine, 66);
    EXPECT_EQ(trailing.trailingText, QStringLiteral("Примечание наладчика"));
    EXPECT_TRUE(trailing.incompletenessNote().contains(QStringLiteral("строка 66: «Примечание наладчика»")))
        << trailing.incompletenessNote().toStdString();
}

// What is not a scheme file at all is refused, not opened as an empty one
// captioned with its first line.
TEST(SchemeFile, FilesThatAreNoSchemesAreRefused)
{
    struct Case { const char* what; QByteArray bytes; const char* error; };
    // Noise and an empty file fail in the header, and binary bytes are named before any number is
    // parsed. For plain text the first line becomes the name, and the second line must be an
    // integer, so "is" fails.
    const Case cases[] = {
        {"32 bytes of noise", QByteArray("\x93\xA7q!Zk\xE2\x91\x15\xC4hT\xB0\x7F\x02o\x8D\xAA#\xF1w\x1E\xD6%\x88\x9Cm\xE9\x14" "b\xC3\x7B", 32),
         "строка 1: файл обрывается внутри заголовка"},
        {"an empty file", QByteArray(), "строка 1: файл обрывается внутри заголовка"},
        {"binary data", QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "строка 3: двоичные данные, это не файл схемы"},
        {"a text", QByteArray("Korvex\r\nis a SCADA workstation\r\n"), "строка 2: \"is\" не является целым числом (вид схемы)"},
    };
    for (const Case& c : cases) {
        SchemeFileData d;
        QString err;
        EXPECT_FALSE(readSchemeText(c.bytes, d, &err)) << c.what;
        EXPECT_EQ(err, QString::fromUtf8(c.error)) << c.what;
    }
    // Our own writer never writes what the reader takes for binary data.
    SchemeModel m;
    // The NUL in the name is read back as a blank, so the reader never takes the file for binary
    // data.
    m.schemeName = QStringLiteral("Схема") + QChar(0) + QStringLiteral("1");
    SchemeFileData d;
    QString err;
    EXPECT_TRUE(readSchemeText(writeSchemeText(m, {}, {}, {}), d, &err)) << err.toStdString();
    EXPECT_EQ(d.model.schemeName, QStringLiteral("Схема 1"));
}

TEST(SchemeFile, FileCutAfterTheMatrixLoadsElementsWiresAndMatrix)
{
    QStringList lines = kvx::fromCp1251(golden()).split(QStringLiteral("\r\n"));
    // The first 49 lines end right after the matrix rows.
    const QByteArray cut = crlf(lines.mid(0, 49)); // header, 3 elements, 2 wires, 3 matrix rows
    SchemeFileData d;
    QString err;
    ASSERT_TRUE(readSchemeText(cut, d, &err)) << err.toStdString();
    SchemeFileData whole;
    ASSERT_TRUE(readSchemeText(golden(), whole, nullptr));
    for (int e = 1; e <= 3; ++e)
        EXPECT_EQ(d.model.element(e), whole.model.element(e)) << e;
    for (int w = 1; w <= 2; ++w)
        EXPECT_EQ(d.model.wire(w), whole.model.wire(w)) << w;
    for (int e = 1; e <= 3; ++e)
        for (int w = 1; w <= 2; ++w)
            EXPECT_EQ(d.model.matrix(e, w), whole.model.matrix(e, w));
    EXPECT_TRUE(d.bareTrackBars.isEmpty());
    EXPECT_TRUE(d.controls.isEmpty());
    // Numbers of the missing blocks read as 0, not as the defaults an empty model would write.
    EXPECT_EQ(d.model.fileLogMode, 0);
    EXPECT_EQ(d.model.fileLogInterval, 0);
    EXPECT_EQ(d.model.sheetLogInterval, 0);
    EXPECT_EQ(d.recording.sheetIntervalMs, 0);
}

namespace {
// A scheme file written by hand from the file's layout: two drawn elements
// (a node that carries a picture number although it holds no picture, a
// picture element without pictures), one wire, a matrix cell of 4, a bare
// track bar, the options with item counts, one legacy line group and no
// placed controls. `patch` replaces lines (1-based) before it is joined.
QByteArray handWritten(const QMap<int, QString>& patch = {})
{
    // A zero in the 23-character real form. Each copy in reals below is followed by a blank, so
    // one field takes 24 characters.
    const QString zero = QStringLiteral(" 0.00000000000000E+0000");
    QString reals;
    for (int i = 0; i < 11; ++i)
        reals += zero + QLatin1Char(' ');
    auto element = [&](const QString& ints14, const QString& tail6) {
        // An element line holds 14 integers, 2 reals, 9 reals, four 0s, 11 reals and 6 trailing
        // integers. reals.left(n * 24) takes the first n fields.
        return ints14 + QLatin1Char(' ') + reals.left(2 * 24) + reals.left(9 * 24) + QStringLiteral("0 0 0 0 ")
               + reals + tail6;
    };
    QStringList l = {
        QStringLiteral("Ручная схема"), "2", "2", "1", "0", "3", "-16777201", "750", "",
        // element 1: node, picture number 5
        "1 ", element("10 20 10 20 10 0 0 15 20 15 1 3 1 0", "1 0 0 0 0 0"),
        "", "Узел", "", "", "", "", "1  5", "", "",
        // element 2: picture element without pictures
        "1 ", element("40 80 10 50 40 0 0 30 80 30 4 0 1 0", "2 0 0 1 0 0"),
        "Скрипт", "К1", "", "", "", "", "0  2", "", "",
        // wire
        "1 ", "4  1.50000000000000E+0000  2.50000000000000E+0000 1 1 1 2 2 20 15 15 30 30 30 30 40 TRUE ",
        // matrix: terminal 4 is not a terminal the editor makes, yet the file holds it
        "4 ", "2 ",
        // bare track bar
        "1", "Ползунок", "3  10  20  150  30  100  0  -16777211  1  50",
        // options: 2 file log items, 3 sheet log items, one legacy line group
        "2 1 5000 7 8 3 2 1500 4 1 60000", "C:\\Data\\log.txt", "группа", "", "",
        // legacy components, the two integers, controls
        "0", "0", "0", "0",
    };
    // Patch keys are line numbers counted from 1.
    for (auto it = patch.begin(); it != patch.end(); ++it)
        l[it.key() - 1] = it.value();
    return crlf(l);
}
} // namespace

TEST(SchemeFile, HandWrittenFileLoadsWhatTheLayoutAllows)
{
    SchemeFileData d;
    QString err;
    ASSERT_TRUE(readSchemeText(handWritten(), d, &err)) << err.toStdString();
    const SchemeModel& m = d.model;
    EXPECT_EQ(m.schemeName, QStringLiteral("Ручная схема"));
    EXPECT_EQ(m.schemeKind, 2);
    EXPECT_EQ(m.elementCount, 2);
    EXPECT_EQ(m.pictureCount, 3);
    EXPECT_EQ(m.refreshInterval, 750);
    EXPECT_FALSE(m.hasBackgroundPicture);
    EXPECT_EQ(m.element(1).kind, Kind::Node);
    // A node keeps the picture number from its "1  5" line even though it holds no picture.
    EXPECT_EQ(m.element(1).pictureNo, 5);
    EXPECT_EQ(m.element(1).state, 1);
    EXPECT_EQ(m.element(1).colourState, 1);
    EXPECT_EQ(m.element(2).kind, Kind::Picture);
    EXPECT_EQ(m.element(2).pictureNo, 2);
    EXPECT_EQ(m.element(2).script, QStringLiteral("Скрипт"));
    EXPECT_EQ(m.element(2).role, 1);
    EXPECT_TRUE(m.element(2).pictureOn.isEmpty());
    EXPECT_EQ(m.wire(1).nodeNo, 4);
    EXPECT_EQ(m.wire(1).param2, 2.5);
    EXPECT_EQ(m.wire(1).toElement, 2);
    EXPECT_EQ(m.wire(1).x2, 40);
    EXPECT_TRUE(m.wire(1).isLine);
    // Matrix cell 4 is stored as it stands, without a check against the terminals the editor
    // makes.
    EXPECT_EQ(m.matrix(1, 1), 4);
    EXPECT_EQ(m.matrix(2, 1), 2);
    ASSERT_EQ(d.bareTrackBars.size(), 1);
    EXPECT_EQ(d.bareTrackBars[0].hint, QStringLiteral("Ползунок"));
    EXPECT_EQ(d.bareTrackBars[0].values[7], -16777211);
    EXPECT_EQ(m.fileLogItemCount, 2);
    EXPECT_EQ(m.fileLogMode, 1);
    EXPECT_EQ(m.sheetLogItemCount, 3);
    EXPECT_EQ(m.sheetLogInterval, 1500);
    EXPECT_EQ(m.trendItemCount, 4);
    EXPECT_EQ(d.recording.sheetVariableCount, 7);
    EXPECT_EQ(d.recording.textElementCount, 8);
    EXPECT_EQ(d.recording.sheetIntervalMs, 60000);
    EXPECT_TRUE(d.controls.isEmpty());

    // Read back from our own writer: the same values.
    SchemeFileData again;
    // Writing out what was read and reading it again must give the same element, wire and matrix
    // values.
    ASSERT_TRUE(readSchemeText(writeSchemeText(m, d.recording, d.bareTrackBars, d.controls), again, &err))
        << err.toStdString();
    EXPECT_EQ(again.model.element(1), m.element(1));
    EXPECT_EQ(again.model.wire(1), m.wire(1));
    EXPECT_EQ(again.model.matrix(1, 1), 4);
}

// A count announces its records: a file that stops before all of them are
// there stops inside a record, and is damaged.
TEST(SchemeFile, CountsLargerThanTheRecordsLeftAreDamage)
{
    // The hand-written file has: elements 10-31, wire 32-33, matrix 34-35,
    // bars 36-38, options 39-43, legacy components 44, the two integers
    // 45-46, controls 47.
    struct Case { const char* what; QMap<int, QString> patch; int keepLines; const char* error; };
    const Case cases[] = {
        {"three elements, two records", {{3, "3"}}, 31, "строка 31: файл обрывается внутри записи элемента 3"},
        {"two wires, one record", {{4, "2"}}, 33, "строка 33: файл обрывается внутри записи провода 2"},
        {"five track bars, one record", {{36, "5"}}, 38, "строка 38: файл обрывается внутри записи ползунка 2"},
        {"line groups beyond the end", {{39, "2 1 5000 7 8 3 2 1500 4 900 60000"}}, 43,
         "строка 43: файл обрывается внутри группы линий 2"},
        {"legacy components beyond the end", {{44, "4"}}, 44, "строка 44: файл обрывается внутри записи объекта 1"},
        {"a million controls", {{47, "1000000"}}, 47, "строка 47: файл обрывается внутри записи элемента управления 1"},
        {"negative counts read no records", {{44, "-3"}, {47, "-2"}}, 47, nullptr},
    };
    for (const Case& c : cases) {
        // handWritten ends in "\r\n", so the split leaves an empty last item. Taking mid(0,
        // keepLines) drops it before the lines are joined again.
        QStringList lines = kvx::fromCp1251(handWritten(c.patch)).split(QStringLiteral("\r\n"));
        SchemeFileData d;
        QString err;
        const bool read = readSchemeText(crlf(lines.mid(0, c.keepLines)), d, &err);
        if (!c.error) {
            EXPECT_TRUE(read) << c.what << ": " << err.toStdString();
            EXPECT_TRUE(d.controls.isEmpty() && d.legacyComponents.isEmpty()) << c.what;
            EXPECT_EQ(d.model.element(2).name, QStringLiteral("К1")) << c.what;
            continue;
        }
        EXPECT_FALSE(read) << c.what;
        EXPECT_EQ(err, QString::fromUtf8(c.error)) << c.what;
    }
}

// A failure inside the bare-track-bar block or the legacy component block
// ends that block; reading goes on after the value that failed.
TEST(SchemeFile, FailuresInsideTheTwoGuardedBlocksAreIgnored)
{
    {
        SchemeFileData d;
        QString err;
        // A bar count that is no number ends the bar block with nothing read, and the options
        // after it still come through.
        ASSERT_TRUE(readSchemeText(handWritten({{36, "x"}, {37, ""}, {38, ""}}), d, &err)) << err.toStdString();
        EXPECT_TRUE(d.bareTrackBars.isEmpty());
        EXPECT_EQ(d.model.fileLogItemCount, 2);
        EXPECT_EQ(d.model.sheetLogItemCount, 3);
    }
    {
        SchemeFileData d;
        QString err;
        // A bar whose last value fails is dropped whole, and the options after it are still read.
        ASSERT_TRUE(readSchemeText(handWritten({{38, "3  10  20  150  30  100  0  -16777211  1  abc"}}), d, &err))
            << err.toStdString();
        EXPECT_TRUE(d.bareTrackBars.isEmpty()) << "a bar read half is not kept";
        EXPECT_EQ(d.model.fileLogItemCount, 2);
        EXPECT_EQ(d.recording.sheetIntervalMs, 60000);
    }
    {
        SchemeFileData d;
        QString err;
        // A legacy count that is no number ends that block. The control count patched to 1 then
        // reads the appended record.
        const QByteArray text = handWritten({{44, "zz"}, {47, "1"}})
                                + kvx::toCp1251(QStringLiteral("TButton\r\nButton1\r\nobject Button1: TButton,end\r\n"));
        ASSERT_TRUE(readSchemeText(text, d, &err)) << err.toStdString();
        EXPECT_TRUE(d.legacyComponents.isEmpty());
        ASSERT_EQ(d.controls.size(), 1);
        EXPECT_EQ(d.controls[0].componentName, QStringLiteral("Button1"));
    }
}

// What the file's rules refuse stays refused, with a message that names the
// line in readable Russian; nothing of the file is kept.
TEST(SchemeFile, NonNumbersAndCapacitiesOutsideTheGuardedBlocksAreRefused)
{
    struct Damage { int line; QString text; const char* why; };
    // Each case patches one line with a non-number or a count above a capacity ("3O" uses the
    // letter O). Every case must fail with a message that starts "строка ".
    const QList<Damage> damages = {
        {2, "вид", "scheme kind not a number"},
        {3, "x3", "element count not a number"},
        {3, "209", "more elements than a window holds"},
        {4, "10", "more wires than a window holds"},
        {5, "12601", "more label variables than the table holds"},
        {3, "99999999999", "count beyond 32 bits"},
        {11, "10 20 10 20 10 0 0 15 20 15 1 3 1 0  5.0000000000000E-0001z", "real not a number"},
        {18, "1  пять", "picture number not a number"},
        {33, "4  1.5 2.5 1 1 1 2 2 20 15 15 30 30 30 3O 40 TRUE ", "wire coordinate not a number"},
        {34, "4 x", "matrix cell not a number"},
        {39, "2 1 5000 7 8 3 2 1500 4 1 6e4x", "options not a number"},
        {45, "O", "legacy tail not a number"},
        {47, "много", "control count not a number"},
    };
    for (const Damage& dmg : damages) {
        SchemeFileData d;
        QString err;
        EXPECT_FALSE(readSchemeText(handWritten(QMap<int, QString>{{dmg.line, dmg.text}}), d, &err)) << dmg.why;
        EXPECT_TRUE(err.startsWith(QStringLiteral("строка "))) << dmg.why << ": " << err.toStdString();
        // U+00D0 and U+00D1 would appear if UTF-8 Cyrillic bytes were shown as Latin-1.
        EXPECT_FALSE(err.contains(QChar(0xD0)) || err.contains(QChar(0xD1))) << "mojibake: " << err.toStdString();
    }
    SchemeFileData d;
    QString err;
    ASSERT_FALSE(readSchemeText(handWritten(QMap<int, QString>{{3, QStringLiteral("x3")}}), d, &err));
    // The message gives the line, the quoted value, the reason and the field in parentheses.
    EXPECT_EQ(err, QStringLiteral("строка 3: \"x3\" не является целым числом (число элементов)"));
}

// Whatever the writer stores, the reader takes back.
TEST(SchemeFile, WriterNeverSavesARealItsReaderRefuses)
{
    const double max = std::numeric_limits<double>::max();
    struct Case { double value; double readsAs; };
    // Infinities are written as the largest finite value and NaN as 0. max reads back as
    // 1.79769313486231e308, below 1.79769313486232e308, which plain rounding to 15 digits gives
    // and which lies beyond the double range.
    const Case cases[] = {
        {max, 1.79769313486231e308},
        {-max, -1.79769313486231e308},
        {std::numeric_limits<double>::infinity(), 1.79769313486231e308},
        {-std::numeric_limits<double>::infinity(), -1.79769313486231e308},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::denorm_min(), 4.94065645841247e-324},
        {1.79769313486231e308, 1.79769313486231e308},
        {-2.5e-3, -2.5e-3},
    };
    for (const Case& c : cases) {
        SchemeModel m;
        m.elementCount = 1;
        m.element(1).used = 1;
        m.element(1).param[3] = c.value;
        m.wireCount = 1;
        // The same value goes through both an element real and a wire real.
        m.wire(1).param1 = c.value;
        SchemeFileData d;
        QString err;
        ASSERT_TRUE(readSchemeText(writeSchemeText(m, {}, {}, {}), d, &err)) << c.value << ": " << err.toStdString();
        EXPECT_EQ(d.model.element(1).param[3], c.readsAs) << c.value;
        EXPECT_EQ(d.model.wire(1).param1, c.readsAs) << c.value;
    }
}

TEST(SchemeFile, PictureNamesStayInsideTheSchemeFolder)
{
    QStringList lines = kvx::fromCp1251(golden()).split(QStringLiteral("\r\n"));
    lines.removeLast();
    lines[8] = QStringLiteral("..\\..\\etc\\fon.png");
    lines[29] = QStringLiteral("../../../q1on.png");
    lines[30] = QStringLiteral("..");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.shm"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(crlf(lines));
    f.close();
    SchemeFileData d;
    QString err;
    ASSERT_TRUE(loadSchemeFile(path, d, &err)) << err.toStdString();
    // Only the last name part is kept, and the path is joined under the folder of the loaded file.
    EXPECT_EQ(d.model.backgroundPictureName, QStringLiteral("fon.png"));
    EXPECT_EQ(d.model.backgroundPicturePath, dir.filePath(QStringLiteral("fon.png")));
    // ".." has no file name, so that picture name comes back empty.
    EXPECT_EQ(d.model.element(2).pictureOn, QStringLiteral("q1on.png")); // the other name is empty: no pictures
    EXPECT_TRUE(d.model.element(2).pictureOff.isEmpty());
}

TEST(SchemeFile, SaveAppendsTheExtensionAndCopiesPictures)
{
    QTemporaryDir src, dst;
    QFile bg(src.filePath(QStringLiteral("fon.png")));
    ASSERT_TRUE(bg.open(QIODevice::WriteOnly));
    bg.write("PNGDATA");
    bg.close();
    SchemeModel m = goldenModel();
    // The picture lies in one folder and the scheme is saved to another, so a copy must be made.
    m.backgroundPicturePath = bg.fileName();
    // The element pictures are cleared, so the background is the only picture to copy.
    m.element(2).pictureOn.clear();
    m.element(2).pictureOff.clear();
    m.fileName = dst.filePath(QStringLiteral("s.txt"));
    m.modified = true;
    QString err;
    // A name without the extension gets it appended. fileName is updated and the modified mark
    // cleared.
    ASSERT_TRUE(saveSchemeFile(m, QStringLiteral(".shm"), {}, nullptr, &err)) << err.toStdString();
    EXPECT_EQ(m.fileName, dst.filePath(QStringLiteral("s.txt.shm")));
    EXPECT_FALSE(m.modified);
    EXPECT_EQ(readAll(dst.filePath(QStringLiteral("fon.png"))), QByteArray("PNGDATA"));
    m.fileName = dst.filePath(QStringLiteral("w.frm"));
    // A name that already ends in the extension is kept as it is.
    ASSERT_TRUE(saveSchemeFile(m, QStringLiteral(".frm"), {}, nullptr, &err));
    EXPECT_EQ(m.fileName, dst.filePath(QStringLiteral("w.frm")));
    m.fileName = dst.filePath(QStringLiteral("u.SHM"));
    // The extension check is case-sensitive, so "u.SHM" gets ".shm" appended.
    ASSERT_TRUE(saveSchemeFile(m, QStringLiteral(".shm"), {}, nullptr, &err));
    EXPECT_EQ(m.fileName, dst.filePath(QStringLiteral("u.SHM.shm")));
}

namespace {
// Refuses every save with the message "отказ" and restores nothing.
class FailingControls : public IPlacedControls {
public:
    bool collectForSave(const QString&, QList<BareTrackBarRecord>&, QList<PlacedControlRecord>&, QString* e,
                        QStringList*) override
    {
        *e = QStringLiteral("отказ");
        return false;
    }
    void restoreFromLoad(const QString&, const QList<BareTrackBarRecord>&, const QList<LegacyComponentRecord>&,
                         const QList<PlacedControlRecord>&) override {}
};
} // namespace

TEST(SchemeFile, FailedSaveKeepsThePreviousFileAndTheModifiedMark)
{
    QTemporaryDir dir;
    SchemeModel m = goldenModel();
    m.hasBackgroundPicture = false;
    m.fileName = dir.filePath(QStringLiteral("s.shm"));
    // The first save runs without a controls object. The background picture is switched off, so
    // there is nothing to copy.
    ASSERT_TRUE(saveSchemeFile(m, QStringLiteral(".shm"), {}, nullptr, nullptr));
    const QByteArray before = readAll(m.fileName);
    m.schemeName = QStringLiteral("другая");
    m.modified = true;
    FailingControls failing;
    QString err;
    // The controls fail to collect, so the error is passed on, the modified mark stays, and the
    // earlier file is left byte for byte as it was.
    EXPECT_FALSE(saveSchemeFile(m, QStringLiteral(".shm"), {}, &failing, &err));
    EXPECT_EQ(err, QStringLiteral("отказ"));
    EXPECT_TRUE(m.modified);
    EXPECT_EQ(readAll(m.fileName), before);
    // A folder that does not exist.
    m.fileName = dir.filePath(QStringLiteral("missing/s.shm"));
    // A save into a folder that does not exist fails and keeps the modified mark.
    EXPECT_FALSE(saveSchemeFile(m, QStringLiteral(".shm"), {}, nullptr, &err));
    EXPECT_TRUE(m.modified);
}
