// The build's step that puts the example project beside the program
// (cmake/PlaceExample.cmake, run as the build runs it: cmake -P), in a
// folder of its own: a copy the engineer changed is kept whole and the build
// says where the newer example is; a copy nobody changed takes the newer
// example whole; a "load.ini" of one's own stays.
#include "TestPaths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Every file of a folder (names relative to it) with its bytes.
QMap<QString, QByteArray> filesOf(const QString& dir)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(dir).relativeFilePath(path), readAll(path));
    }
    return out;
}

// The names of the files that one folder's map has and the other has not,
// or has with other bytes.
std::string differences(const QMap<QString, QByteArray>& a, const QMap<QString, QByteArray>& b)
{
    QStringList out;
    for (auto it = a.cbegin(); it != a.cend(); ++it)
        if (!b.contains(it.key()) || b.value(it.key()) != it.value())
            out << it.key();
    for (auto it = b.cbegin(); it != b.cend(); ++it)
        if (!a.contains(it.key()))
            out << it.key();
    return out.join(QStringLiteral(", ")).toStdString();
}

struct PlaceExample : ::testing::Test {
    QTemporaryDir tmp;
    QString source, bin, copy;
    const QString oneLine = QStringLiteral("Однолинейная схема.shm");
    const QString transformer = QStringLiteral("Трансформатор Т1.shm");

    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        source = tmp.filePath(QStringLiteral("sources/examples/station"));
        bin = tmp.filePath(QStringLiteral("build/bin"));
        copy = bin + QStringLiteral("/examples/station");
        ASSERT_TRUE(QDir().mkpath(source));
        const QString example = korvexSourceDir() + QStringLiteral("/examples/station");
        for (const QString& f : QDir(example).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(example + QLatin1Char('/') + f, source + QLatin1Char('/') + f)) << f.toStdString();
    }

    // The build's placing step; what it printed.
    QString place()
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(KORVEX_CMAKE_COMMAND),
                {QStringLiteral("-DEXAMPLE_SOURCE=") + source, QStringLiteral("-DBIN_DIR=") + bin, QStringLiteral("-P"),
                 korvexSourceDir() + QStringLiteral("/cmake/PlaceExample.cmake")});
        EXPECT_TRUE(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAll());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
        return out;
    }
    QMap<QString, QByteArray> copyFiles() const { return filesOf(copy); }
    // A pull that changes the example: a scheme and the project file.
    void newerSource()
    {
        ASSERT_TRUE(writeAll(source + QLatin1Char('/') + oneLine, readAll(source + QLatin1Char('/') + oneLine) + "\r\n"));
        ASSERT_TRUE(writeAll(source + QStringLiteral("/station.vxp"), readAll(source + QStringLiteral("/station.vxp")) + "\r\n"));
        const QDateTime later = QDateTime::currentDateTime().addSecs(60);
        for (const QString& f : {oneLine, QStringLiteral("station.vxp")}) {
            QFile file(source + QLatin1Char('/') + f);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(later, QFileDevice::FileModificationTime));
        }
    }
};

TEST_F(PlaceExample, TheEngineersCopyIsKeptWholeAndTheBuildSaysWhereTheNewerExampleIs)
{
    // Placed: the example as the sources hold it, and a load.ini that opens it.
    place();
    EXPECT_EQ(differences(filesOf(copy), filesOf(source)), "");
    EXPECT_TRUE(readAll(bin + QStringLiteral("/load.ini")).contains("Load=examples\\station\\station.vxp"));

    // The engineer saves a scheme and his own load.ini.
    const QByteArray saved = "My " + readAll(copy + QLatin1Char('/') + oneLine);
    ASSERT_TRUE(writeAll(copy + QLatin1Char('/') + oneLine, saved));
    ASSERT_TRUE(writeAll(bin + QStringLiteral("/load.ini"), "[Autorun]\r\nAvtozapusk=0\r\n"));
    const QMap<QString, QByteArray> engineers = copyFiles();
    // A build with the sources as they were says nothing.
    EXPECT_FALSE(place().contains(QStringLiteral("Korvex")));
    EXPECT_EQ(differences(copyFiles(), engineers), "");

    // The sources become newer: his copy stays whole, every build says so.
    newerSource();
    for (int build = 1; build <= 2; ++build) {
        SCOPED_TRACE(build);
        const QString said = place();
        EXPECT_EQ(differences(copyFiles(), engineers), "") << "no file of his copy replaced";
        EXPECT_TRUE(said.contains(source)) << said.toStdString();
        EXPECT_TRUE(said.contains(copy)) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("kept"))) << said.toStdString();
    }
    EXPECT_EQ(readAll(bin + QStringLiteral("/load.ini")), QByteArray("[Autorun]\r\nAvtozapusk=0\r\n"));
}

// Each row: how the copy came there and what happened to it before the
// sources became newer, and whether it then takes the new example (whole)
// or stays (whole, and the build says why). A copy that an older build
// placed has no record: it counts as placed when it holds the example of
// the sources at the first build that finds it. A file in the copy that the
// record does not list is the engineer's, also one of the name that the
// newer example brings.
TEST_F(PlaceExample, ACopyNobodyChangedTakesTheNewerExampleWhole)
{
    struct Case {
        const char* what;
        bool placedBefore;           // by this step (with its record), else by hand
        const char* changed;         // a file of the copy the engineer changed, or none
        bool removed;                // ... or removed
        const char* added;           // a file of his own added to the copy, or none
        bool newerBringsIt;          // the newer example has a file of that name
        bool recordDeleted;          // the record of what was placed is gone
        bool takesNew;
        const char* why;             // what the build says when it keeps the copy
    };
    const Case cases[] = {
        {"untouched", true, nullptr, false, nullptr, false, false, true, nullptr},
        {"a value file written", true, "Q1.txt", false, nullptr, false, false, false,
         "changed or removed since (Q1.txt)"},
        {"a scheme removed", true, "Трансформатор Т1.shm", true, nullptr, false, false, false,
         "changed or removed since (Трансформатор Т1.shm)"},
        {"a scheme of his own added, of a name the newer example brings", true, nullptr, false, "Схема 3.shm", true,
         false, false, "files of the engineer's own that the example did not place (Схема 3.shm)"},
        {"a file of his own added", true, nullptr, false, "notes/Q2.txt", false, false, false,
         "files of the engineer's own that the example did not place (notes/Q2.txt)"},
        // Names that a CMake list would cut or join: named as they are.
        {"a file of his own whose name joins two of the example's with \";\"", true, nullptr, false,
         "Q1.txt;U_shin.txt", false, false, false,
         "files of the engineer's own that the example did not place (Q1.txt;U_shin.txt)"},
        {"a file of his own with an unbalanced \"[\"", true, nullptr, false, "A[1.txt", false,
         false, false, "files of the engineer's own that the example did not place (A[1.txt)"},
        {"a value file written, with an unbalanced \"]\"", true, "Q1.txt", false, "Q]2.txt", false, false, false,
         "changed or removed since (Q1.txt); it holds files of the engineer's own that the example did not place "
         "(Q]2.txt)"},
        {"the record deleted, untouched", true, nullptr, false, nullptr, false, true, false,
         "no record of what was placed there"},
        {"placed without a record, untouched", false, nullptr, false, nullptr, false, false, true, nullptr},
        {"placed without a record, changed", false, "U_shin.txt", false, nullptr, false, false, false,
         "no record of what was placed there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(tmp.path()).removeRecursively();
        SetUp();
        if (c.placedBefore) {
            place();
        } else {
            ASSERT_TRUE(QDir().mkpath(copy));
            for (const QString& f : QDir(source).entryList(QDir::Files))
                ASSERT_TRUE(QFile::copy(source + QLatin1Char('/') + f, copy + QLatin1Char('/') + f));
        }
        // The program's own archives in the project's folder are no change.
        ASSERT_TRUE(QDir().mkpath(copy + QStringLiteral("/history/2026/12/15")));
        ASSERT_TRUE(writeAll(copy + QStringLiteral("/history/2026/12/15/reg.txt"), "12:00:00 x\r\n"));
        if (c.changed) {
            const QString path = copy + QLatin1Char('/') + QString::fromUtf8(c.changed);
            if (c.removed)
                ASSERT_TRUE(QFile::remove(path));
            else
                ASSERT_TRUE(writeAll(path, "0\r\n"));
        }
        if (c.added) {
            const QString path = copy + QLatin1Char('/') + QString::fromUtf8(c.added);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            ASSERT_TRUE(writeAll(path, "his own\r\n"));
        }
        if (c.recordDeleted)
            ASSERT_TRUE(QFile::remove(bin + QStringLiteral("/examples/station.placed")));
        const QMap<QString, QByteArray> before = copyFiles();
        if (!c.placedBefore) {
            // The first build with this step, the sources as they were.
            place();
            EXPECT_EQ(differences(copyFiles(), before), "");
        }
        newerSource();
        if (c.newerBringsIt)
            ASSERT_TRUE(writeAll(source + QLatin1Char('/') + QString::fromUtf8(c.added), "the example's\r\n"));
        const QString said = place();
        QMap<QString, QByteArray> expected = before;
        if (c.takesNew) {
            expected = filesOf(source);
            expected.insert(QStringLiteral("history/2026/12/15/reg.txt"), "12:00:00 x\r\n");
            EXPECT_FALSE(said.contains(QStringLiteral("kept"))) << said.toStdString();
        } else {
            EXPECT_TRUE(said.contains(source) && said.contains(QStringLiteral("kept"))) << said.toStdString();
            EXPECT_TRUE(said.contains(QString::fromUtf8(c.why))) << said.toStdString();
            if (!c.changed)
                EXPECT_FALSE(said.contains(QStringLiteral("changed since"))) << said.toStdString();
        }
        EXPECT_EQ(differences(copyFiles(), expected), "");
        // The next build finds the same and changes nothing.
        place();
        EXPECT_EQ(differences(copyFiles(), expected), "");
    }
}

// Files of the example itself whose names a CMake list would cut or join
// (";", an unbalanced "[" or "]"): placed, recorded, replaced, removed and
// named as they are, like the engineer's own.
TEST_F(PlaceExample, ExampleFilesOfAnyNameArePlacedAsTheyAre)
{
    const char* const names[] = {"Q1.txt;U_shin.txt", "A[1.txt", "Q]2.txt", "Схема [резерв;2].shm", "[;].txt"};
    for (const char* n : names) {
        SCOPED_TRACE(n);
        const QString name = QString::fromUtf8(n);
        QDir(tmp.path()).removeRecursively();
        SetUp();
        ASSERT_TRUE(writeAll(source + QLatin1Char('/') + name, "the example's\r\n"));

        // Placed as the sources hold it; the next build finds it so.
        place();
        EXPECT_EQ(differences(copyFiles(), filesOf(source)), "");
        EXPECT_FALSE(place().contains(QStringLiteral("Korvex")));
        EXPECT_EQ(differences(copyFiles(), filesOf(source)), "");

        // A newer example, that file changed too: the untouched copy takes it whole.
        newerSource();
        ASSERT_TRUE(writeAll(source + QLatin1Char('/') + name, "the newer example's\r\n"));
        EXPECT_FALSE(place().contains(QStringLiteral("kept")));
        EXPECT_EQ(differences(copyFiles(), filesOf(source)), "");

        // A newer example without it: gone from the untouched copy.
        ASSERT_TRUE(QFile::remove(source + QLatin1Char('/') + name));
        newerSource();
        EXPECT_FALSE(place().contains(QStringLiteral("kept")));
        EXPECT_EQ(differences(copyFiles(), filesOf(source)), "");

        // Back in a newer example, then changed by the engineer: his copy
        // is kept and the file named.
        ASSERT_TRUE(writeAll(source + QLatin1Char('/') + name, "the example's again\r\n"));
        place();
        ASSERT_EQ(differences(copyFiles(), filesOf(source)), "");
        ASSERT_TRUE(writeAll(copy + QLatin1Char('/') + name, "his\r\n"));
        const QMap<QString, QByteArray> his = copyFiles();
        newerSource();
        const QString said = place();
        EXPECT_TRUE(said.contains(QStringLiteral("changed or removed since (%1)").arg(name))) << said.toStdString();
        EXPECT_EQ(differences(copyFiles(), his), "");
    }
}

} // namespace
