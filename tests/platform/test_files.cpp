#include "Cp1251.h"
#include "IniFile.h"
#include "TextFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/mount.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

using namespace kvx;

static QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

TEST(Cp1251, RoundTripEveryByte)
{
    QByteArray all;
    for (int b = 1; b < 256; ++b)
        if (b != 0x98) // the one byte the code page leaves undefined
            all.append(static_cast<char>(b));
    EXPECT_EQ(toCp1251(fromCp1251(all)), all);
}

TEST(Cp1251, KnownLetters)
{
    EXPECT_EQ(toCp1251(QStringLiteral("Пуск")), QByteArray("\xCF\xF3\xF1\xEA"));
    EXPECT_EQ(toCp1251(QStringLiteral("ёЁ№")), QByteArray("\xB8\xA8\xB9"));
    EXPECT_EQ(fromCp1251(QByteArray("\xC0\xFF")), QStringLiteral("Ая"));
    EXPECT_EQ(toCp1251(QStringLiteral("漢")), QByteArray("?"));
}

TEST(TextFile, RussianLinesByteExact)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.txt"));
    const QStringList lines = {QStringLiteral("Вы действительно хотите выйти? "), QStringLiteral("12.5"), QString()};
    ASSERT_TRUE(writeTextLines(path, lines));
    EXPECT_EQ(fileBytes(path), QByteArray("\xC2\xFB \xE4\xE5\xE9\xF1\xF2\xE2\xE8\xF2\xE5\xEB\xFC\xED\xEE \xF5\xEE\xF2\xE8\xF2\xE5 "
                                          "\xE2\xFB\xE9\xF2\xE8? \r\n12.5\r\n\r\n"));
    QStringList back;
    ASSERT_TRUE(readTextLines(path, back));
    EXPECT_EQ(back, lines);
}

TEST(TextFile, MixedLineEndsAndMissingFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.txt"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("a\r\nb\nc\rd");
    f.close();
    QStringList lines;
    ASSERT_TRUE(readTextLines(path, lines));
    EXPECT_EQ(lines, (QStringList{"a", "b", "c", "d"}));
    QStringList untouched{"keep"};
    QString error;
    EXPECT_FALSE(readTextLines(dir.filePath(QStringLiteral("none.txt")), untouched, &error));
    EXPECT_EQ(untouched, QStringList{"keep"});
    EXPECT_FALSE(error.isEmpty());
}

TEST(TextFile, FailedWriteKeepsPreviousFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("good.txt"));
    ASSERT_TRUE(writeTextLines(path, {QStringLiteral("old")}));
    // A path inside a missing folder cannot be written; nothing else changes.
    EXPECT_FALSE(writeTextLines(dir.filePath(QStringLiteral("missing/x.txt")), {QStringLiteral("new")}));
    EXPECT_EQ(fileBytes(path), QByteArray("old\r\n"));
    ASSERT_TRUE(appendTextLine(path, QStringLiteral("добавлено")));
    EXPECT_EQ(fileBytes(path), QByteArray("old\r\n\xE4\xEE\xE1\xE0\xE2\xEB\xE5\xED\xEE\r\n"));
}

// A save that does not fit on the disk names the cause and keeps the old
// file; a line cut by the disk never stays behind to be glued to the next.
TEST(TextFile, FullDiskNamesItsCauseAndCutsNoLine)
{
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    QDir().mkpath(disk);
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here (the test needs root)";
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(disk)};

    const QString saved = disk + QStringLiteral("/project.vxp");
    const QString lines = disk + QStringLiteral("/lines.txt");
    ASSERT_TRUE(writeFileAtomically(saved, QByteArray("old\r\n")));
    ASSERT_TRUE(appendTextLine(lines, QStringLiteral("первая")));
    QString error;
    // Larger than the disk.
    EXPECT_FALSE(writeFileAtomically(saved, QByteArray(100 * 1024, 'x'), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("нет места на диске"))) << qPrintable(error);
    EXPECT_EQ(fileBytes(saved), QByteArray("old\r\n"));
    EXPECT_EQ(QDir(disk).entryList(QDir::Files).size(), 2) << qPrintable(QDir(disk).entryList().join(' '));
    error.clear();
    EXPECT_FALSE(appendTextLine(lines, QString(100 * 1024, QLatin1Char('y')), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("нет места на диске"))) << qPrintable(error);
    ASSERT_TRUE(appendTextLine(lines, QStringLiteral("вторая")));
    EXPECT_EQ(fileBytes(lines), toCp1251(QStringLiteral("первая\r\nвторая\r\n")));

    // A last line left without its end (a crash) is ended, never joined.
    QFile cut(lines);
    ASSERT_TRUE(cut.open(QIODevice::Append));
    cut.write("обрыв");
    cut.close();
    ASSERT_TRUE(appendTextLine(lines, QStringLiteral("третья")));
    EXPECT_EQ(fileBytes(lines).split('\n').size(), 5);
    EXPECT_TRUE(fileBytes(lines).endsWith(toCp1251(QStringLiteral("\r\nтретья\r\n"))));

    // A header goes in with the first lines of an empty file only.
    const QString table = disk + QStringLiteral("/table.txt");
    QFile(table).open(QIODevice::WriteOnly);
    bool header = false;
    ASSERT_TRUE(appendToLineFile(table, "\"U\",\r\n", "1;\r\n", nullptr, &header));
    EXPECT_TRUE(header);
    ASSERT_TRUE(appendToLineFile(table, "\"U\",\r\n", "2;\r\n", nullptr, &header));
    EXPECT_FALSE(header);
    EXPECT_EQ(fileBytes(table), QByteArray("\"U\",\r\n1;\r\n2;\r\n"));

    // A missing folder is named as such.
    error.clear();
    EXPECT_FALSE(writeFileAtomically(disk + QStringLiteral("/нет/x.txt"), "x", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("нет такой папки"))) << qPrintable(error);
}

namespace {

// The id of a process that has ended (and been waited for).
pid_t endedProcess()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

QStringList allNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// A save through a symbolic link writes the file it points to and the link
// stays a link: a relative link, a chain of two, a link to a file not there
// yet. A loop of links is refused by name and nothing is written.
TEST(TextFile, SaveThroughLinkKeepsTheLink)
{
    QTemporaryDir dir;
    const QString other = dir.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other));
    const QString target = other + QStringLiteral("/setpoint.txt");
    ASSERT_TRUE(writeFileAtomically(target, "0\r\n"));
    struct Case { const char* link; const char* pointsTo; const char* reaches; };
    const Case cases[] = {
        {"rel.txt", "other/setpoint.txt", "other/setpoint.txt"},
        {"chain.txt", "rel.txt", "other/setpoint.txt"},
        {"ahead.txt", "other/new.txt", "other/new.txt"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const QString link = dir.filePath(QLatin1String(c.link));
        ASSERT_EQ(::symlink(c.pointsTo, QFile::encodeName(link).constData()), 0);
        const QByteArray value = QByteArray::number(++n) + "\r\n";
        QString error;
        ASSERT_TRUE(writeFileAtomically(link, value, &error)) << qPrintable(error);
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(fileBytes(dir.filePath(QLatin1String(c.reaches))), value);
        EXPECT_EQ(allNames(dir.path()).filter(QStringLiteral("kvxtmp")), QStringList());
        EXPECT_EQ(allNames(other).filter(QStringLiteral("kvxtmp")), QStringList());
    }
    const QString loop = dir.filePath(QStringLiteral("loop.txt"));
    ASSERT_EQ(::symlink("loop.txt", QFile::encodeName(loop).constData()), 0);
    QString error;
    EXPECT_FALSE(writeFileAtomically(loop, "x", &error));
    EXPECT_TRUE(error.contains(loop)) << qPrintable(error);
    EXPECT_TRUE(QFileInfo(loop).isSymLink());
}

namespace {
// Every entry under a folder, links not followed.
QStringList treeNames(const QString& folder)
{
    QStringList out;
    for (const QFileInfo& e : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                         | QDir::NoDotAndDotDot)) {
        out << e.absoluteFilePath();
        if (e.isDir() && !e.isSymLink())
            out += treeNames(e.absoluteFilePath());
    }
    return out;
}
} // namespace

// The file a write will make, named before the write: exactly the entry the
// write adds, wherever links lead it; nothing for a write that replaces a
// file or fails. The folders a call makes are named in the order made.
TEST(TextFile, WhatAWriteMakesIsNamedBeforeIt)
{
    QTemporaryDir dir;
    const QString other = dir.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(writeFileAtomically(other + QStringLiteral("/there.txt"), "0\r\n"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("folder"))));
    struct Case {
        const char* path;
        const char* link;   // `path` is made a link to this first, or none
        const char* makes;  // relative to the folder; empty: nothing
        bool written;
    };
    const Case cases[] = {
        {"new.txt", nullptr, "new.txt", true},
        {"other/there.txt", nullptr, "", true},
        {"to-there.txt", "other/there.txt", "", true},
        {"ahead.txt", "other/ahead.txt", "other/ahead.txt", true},
        {"hop.txt", "ahead2.txt", "ahead2.txt", true},
        {"chain.txt", "hop2.txt", "other/end.txt", true}, // hop2.txt -> other/end.txt, made below
        {"loop.txt", "loop.txt", "", false},
        {"folder", nullptr, "", false},
        {"no-folder/new.txt", nullptr, "no-folder/new.txt", false},
    };
    ASSERT_EQ(::symlink("other/end.txt", QFile::encodeName(dir.filePath(QStringLiteral("hop2.txt"))).constData()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = dir.filePath(QLatin1String(c.path));
        if (c.link)
            ASSERT_EQ(::symlink(c.link, QFile::encodeName(path).constData()), 0);
        const QString named = fileAWriteWouldMake(path);
        EXPECT_EQ(named, *c.makes ? dir.filePath(QLatin1String(c.makes)) : QString());
        const QStringList before = treeNames(dir.path());
        EXPECT_EQ(writeFileAtomically(path, "1\r\n"), c.written);
        QStringList added;
        for (const QString& e : treeNames(dir.path()))
            if (!before.contains(e))
                added << e;
        EXPECT_EQ(added, c.written && !named.isEmpty() ? QStringList{named} : QStringList());
    }

    QStringList made;
    ASSERT_TRUE(makeFolders(dir.filePath(QStringLiteral("folder/a/b")), nullptr, &made));
    EXPECT_EQ(made, (QStringList{dir.filePath(QStringLiteral("folder/a")), dir.filePath(QStringLiteral("folder/a/b"))}));
    made.clear();
    ASSERT_TRUE(makeFolders(dir.filePath(QStringLiteral("folder/a")), nullptr, &made));
    EXPECT_EQ(made, QStringList());
}

// Temporary files left by a writer that was killed go when the file is next
// written, or when its folder is cleared; those of a writer still running,
// and every file that does not carry our name, stay.
TEST(TextFile, LeftTemporaryFilesOfEndedWritersGo)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("station.vxp"));
    const QString dead = QString::number(endedProcess());
    const QString alive = QString::number(::getppid());
    const QStringList left = {".station.vxp.kvxtmp-" + dead + "-a1B2c3", ".scheme.shm.kvxtmp-" + dead + "-Zz9y8x"};
    const QStringList kept = {".station.vxp.kvxtmp-" + alive + "-a1B2c3", // a writer at work
                              "station.vxp.a1B2c3",                       // not ours
                              ".station.vxp.kvxtmp-" + dead + "-toolongname",
                              ".station.vxp.kvxtmp-x" + dead + "-a1B2c3", "station.vxp.kvxtmp-" + dead + "-a1B2c3x"};
    for (const QString& name : left + kept) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(writeFileAtomically(file, "new\r\n"));
    QStringList after = allNames(dir.path());
    EXPECT_FALSE(after.contains(left[0])) << qPrintable(after.join(' '));
    EXPECT_TRUE(after.contains(left[1])) << "another file's leftovers wait for that file or the folder";
    EXPECT_EQ(removeLeftTemporaryFiles(dir.path()), 1);
    after = allNames(dir.path());
    for (const QString& name : kept)
        EXPECT_TRUE(after.contains(name)) << qPrintable(name);
    EXPECT_EQ(after.size(), kept.size() + 1) << qPrintable(after.join(' '));
    EXPECT_EQ(fileBytes(file), QByteArray("new\r\n"));
}

// Appends go to the end of the file as it is at the moment of the write: a
// line another writer adds in the meantime is never written over.
TEST(TextFile, AppendKeepsLinesOfAnotherWriter)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reg.txt"));
    const int count = 3000;
    std::atomic<bool> started{false};
    std::thread other([&] {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(fd, 0);
        started = true;
        for (int i = 0; i < count; ++i) {
            const QByteArray line = "other " + QByteArray::number(i) + "\r\n";
            ASSERT_EQ(::write(fd, line.constData(), size_t(line.size())), line.size());
        }
        ::close(fd);
    });
    while (!started)
        std::this_thread::yield();
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(appendTextLine(path, QStringLiteral("ours %1").arg(i)));
    other.join();
    const QList<QByteArray> lines = fileBytes(path).split('\n');
    int ours = 0, others = 0, broken = 0;
    QByteArrayList shown;
    for (const QByteArray& l : lines) {
        if (l.isEmpty())
            continue;
        if (l.startsWith("ours ") && l.endsWith('\r'))
            ++ours;
        else if (l.startsWith("other ") && l.endsWith('\r'))
            ++others;
        else if (++broken <= 5)
            shown << l;
    }
    EXPECT_EQ(ours, count);
    EXPECT_EQ(others, count);
    EXPECT_EQ(broken, 0) << shown.join(" | ").toStdString();
}

TEST(IniFile, WindowsSemanticsAndKeptLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("load.ini"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("; comment\r\n[Autorun]\r\nAvtozapusk = 1\r\nload=\xF1\xF5\xE5\xEC\xE0.shm\r\nunknown=x\r\n\r\n[OPC]\r\nOPCUpdateRate=250\r\n");
    f.close();

    IniFile ini(path);
    EXPECT_TRUE(ini.readBool(QStringLiteral("autorun"), QStringLiteral("AVTOZAPUSK"), false));
    EXPECT_EQ(ini.readString(QStringLiteral("Autorun"), QStringLiteral("Load")), QStringLiteral("схема.shm"));
    EXPECT_EQ(ini.readInteger(QStringLiteral("OPC"), QStringLiteral("OPCUpdateRate"), 500), 250);
    EXPECT_EQ(ini.readInteger(QStringLiteral("OPC"), QStringLiteral("Missing"), 500), 500);
    EXPECT_EQ(ini.readInteger(QStringLiteral("Autorun"), QStringLiteral("unknown"), 7), 7);

    ini.writeString(QStringLiteral("AUTORUN"), QStringLiteral("Avtozapusk"), QStringLiteral("0"));
    ini.writeInteger(QStringLiteral("DB"), QStringLiteral("CanArch"), 1);
    ini.writeString(QStringLiteral("OPC"), QStringLiteral("RashirenLog"), QStringLiteral("1"));
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(fileBytes(path), QByteArray("; comment\r\n[Autorun]\r\nAvtozapusk=0\r\nload=\xF1\xF5\xE5\xEC\xE0.shm\r\n"
                                          "unknown=x\r\n\r\n[OPC]\r\nOPCUpdateRate=250\r\nRashirenLog=1\r\n\r\n[DB]\r\nCanArch=1\r\n"));
}
