#include "SchemeFixtures.h"

#include <Cp1251.h>
#include <PlacedControls.h>
#include <SchemeFile.h>
#include <TestPaths.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace scheme;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString dataFile(const QString& name)
{
    return korvexSourceDir() + QStringLiteral("/tests/scheme/data/") + name;
}

QByteArray golden() { return readAll(dataFile(QStringLiteral("golden.shm"))); }

QByteArray crlf(const QStringList& lines)
{
    return kvx::toCp1251(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

} // namespace

TEST(SchemeFile, WriterMatchesGoldenFile)
{
    const QByteArray expected = golden();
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
    sw.pictureOn = QStringLiteral("q1on.png"); // names only, without folder
    EXPECT_EQ(d.model.element(2), sw);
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
    EXPECT_EQ(writeSchemeText(d.model, rec, d.bareTrackBars, d.controls), golden());
}

TEST(SchemeFile, EmptyWindowFile)
{
    SchemeModel m;
    RecordingOptions rec{0, 0, 1000, QStringLiteral("rec.txt")};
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
    keep.restoreFromLoad(d.model.schemeFolder, d.bareTrackBars, d.legacyComponents, d.controls);
    ASSERT_EQ(keep.controls.size(), 2);
    EXPECT_EQ(splitCommaText(keep.controls[0].componentLine),
              QStringList({"object Old1: TStaticText", "  Caption = 'Ток, А'", "end"}));
    EXPECT_FALSE(keep.controls[1].componentLine.contains(QStringLiteral("SECRET")));
    EXPECT_EQ(splitCommaText(keep.controls[1].componentLine), QStringList({"object ..\\evil: TButton", "end"}));
}

TEST(SchemeFile, CommaTextRoundTrip)
{
    const QList<QStringList> cases = {
        {"object A: TButton", "  Caption = 'a, \"b\"'", "end"},
        {"x", "", "y"},
        {""},
        {"  Lines.Strings = (", "    'one'", "    'two')", "end"},
    };
    for (const QStringList& c : cases)
        EXPECT_EQ(splitCommaText(joinCommaText(c)), c) << joinCommaText(c).toStdString();
    EXPECT_EQ(joinCommaText({"a b", "c,d", "e"}), QStringLiteral("\"a b\",\"c,d\",e"));
}

// Every cut of a good file is refused, and so are values that are not numbers
// or counts beyond what a window holds.
TEST(SchemeFile, TruncatedAndDamagedFilesAreRefused)
{
    const QByteArray good = golden();
    QList<qsizetype> lineEnds;
    for (qsizetype i = good.indexOf("\r\n"); i >= 0; i = good.indexOf("\r\n", i + 2))
        lineEnds.append(i + 2);
    for (qsizetype k = 0; k + 1 < lineEnds.size(); ++k) {
        SchemeFileData d;
        QString err;
        EXPECT_FALSE(readSchemeText(good.left(lineEnds[k]), d, &err)) << "cut after line " << k + 1;
        EXPECT_FALSE(err.isEmpty());
    }
    // Cut inside a line of numbers.
    {
        SchemeFileData d;
        EXPECT_FALSE(readSchemeText(good.left(lineEnds[9] + 20), d, nullptr));
    }

    struct Damage { int line; QString text; const char* why; };
    const QList<Damage> damages = {
        {3, "x3", "element count not a number"},
        {3, "209", "more elements than a window holds"},
        {3, "-1", "negative element count"},
        {4, "10", "more wires than a window holds"},
        {6, "300", "more pictures than a window holds"},
        {5, "12601", "more label variables than the table holds"},
        {3, "99999999999", "count beyond 32 bits"},
        {29, "1  300", "picture slot beyond the table"},
        {47, "1 7 ", "terminal number beyond 3 in the matrix"},
        {52, "1  10  20  150  30  100  0  abc  1  50", "track bar value not a number"},
        {53, "0 1 5000 3 2 0 0 1000 4 7 60000", "legacy line groups beyond the file"},
        {58, "1000", "more controls than the file holds"},
        {11, "100 105 50 105 102 0 0 50 102 105 2 7 1 0  5.0000000000000E-0001z", "real not a number"},
    };
    QStringList lines = kvx::fromCp1251(good).split(QStringLiteral("\r\n"));
    lines.removeLast();
    for (const Damage& dmg : damages) {
        QStringList l = lines;
        ASSERT_LT(dmg.line - 1, l.size());
        l[dmg.line - 1] = dmg.text;
        SchemeFileData d;
        QString err;
        EXPECT_FALSE(readSchemeText(crlf(l), d, &err)) << dmg.why;
        EXPECT_TRUE(err.contains(QStringLiteral("строка"))) << err.toStdString();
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
    EXPECT_EQ(d.model.backgroundPictureName, QStringLiteral("fon.png"));
    EXPECT_EQ(d.model.backgroundPicturePath, dir.filePath(QStringLiteral("fon.png")));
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
    m.backgroundPicturePath = bg.fileName();
    m.element(2).pictureOn.clear();
    m.element(2).pictureOff.clear();
    m.fileName = dst.filePath(QStringLiteral("s.txt"));
    m.modified = true;
    QString err;
    ASSERT_TRUE(saveSchemeFile(m, QStringLiteral(".shm"), {}, nullptr, &err)) << err.toStdString();
    EXPECT_EQ(m.fileName, dst.filePath(QStringLiteral("s.txt.shm")));
    EXPECT_FALSE(m.modified);
    EXPECT_EQ(readAll(dst.filePath(QStringLiteral("fon.png"))), QByteArray("PNGDATA"));
    m.fileName = dst.filePath(QStringLiteral("w.frm"));
    ASSERT_TRUE(saveSchemeFile(m, QStringLiteral(".frm"), {}, nullptr, &err));
    EXPECT_EQ(m.fileName, dst.filePath(QStringLiteral("w.frm")));
    m.fileName = dst.filePath(QStringLiteral("u.SHM"));
    ASSERT_TRUE(saveSchemeFile(m, QStringLiteral(".shm"), {}, nullptr, &err));
    EXPECT_EQ(m.fileName, dst.filePath(QStringLiteral("u.SHM.shm")));
}

namespace {
class FailingControls : public IPlacedControls {
public:
    bool collectForSave(const QString&, QList<BareTrackBarRecord>&, QList<PlacedControlRecord>&, QString* e) override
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
    ASSERT_TRUE(saveSchemeFile(m, QStringLiteral(".shm"), {}, nullptr, nullptr));
    const QByteArray before = readAll(m.fileName);
    m.schemeName = QStringLiteral("другая");
    m.modified = true;
    FailingControls failing;
    QString err;
    EXPECT_FALSE(saveSchemeFile(m, QStringLiteral(".shm"), {}, &failing, &err));
    EXPECT_EQ(err, QStringLiteral("отказ"));
    EXPECT_TRUE(m.modified);
    EXPECT_EQ(readAll(m.fileName), before);
    // A folder that does not exist.
    m.fileName = dir.filePath(QStringLiteral("missing/s.shm"));
    EXPECT_FALSE(saveSchemeFile(m, QStringLiteral(".shm"), {}, nullptr, &err));
    EXPECT_TRUE(m.modified);
}
