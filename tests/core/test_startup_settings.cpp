/*
 * Checks that readLoadIni fills LoadIniSettings from the Autorun, OPC and DB sections of an INI
 * file. When the file is absent it reports fileFound false and returns the defaults, and keys it
 * cannot read keep theirs. It also checks that resolveLoadPath finds a scheme file under a base
 * folder whatever its letter case and separators, and gives an empty string when nothing matches.
 */
#include "StartupSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// ASSERT_TRUE in a void helper returns only from this helper on failure. The file is closed and
// flushed when f leaves scope, before the test reads it back.
static void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(LoadIni, KeysAndDefaults)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("load.ini"));
    LoadIniSettings missing = readLoadIni(path);
    EXPECT_FALSE(missing.fileFound);
    EXPECT_FALSE(missing.Avtozapusk);
    EXPECT_TRUE(missing.DataCallback);
    EXPECT_EQ(missing.OPCUpdateRate, 500);

    writeFile(path, "[Autorun]\r\nAvtozapusk=1\r\nLoad=schemes\\main.shm\r\n[OPC]\r\nReadSynchronously=1\r\n"
                    "OPCUpdateRate=250\r\nDataCallback=0\r\n[DB]\r\nCanArch=1\r\n");
    LoadIniSettings s = readLoadIni(path);
    EXPECT_TRUE(s.fileFound);
    EXPECT_TRUE(s.Avtozapusk);
    EXPECT_EQ(s.Load, QStringLiteral("schemes\\main.shm"));
    EXPECT_TRUE(s.ReadSynchronously);
    EXPECT_FALSE(s.DataCallback);
    EXPECT_EQ(s.OPCUpdateRate, 250);
    EXPECT_TRUE(s.CanArch);

    // Damaged content: keys that cannot be read take their defaults.
    writeFile(path, QByteArray("\x00\xFF[Autorun\r\nAvtozapusk=maybe\r\n=\r\n", 32));
    // The explicit length on the write above keeps the leading zero byte, so the reader meets a
    // file that starts with binary bytes and a section header that is never closed.
    LoadIniSettings d = readLoadIni(path);
    EXPECT_FALSE(d.Avtozapusk);
    EXPECT_TRUE(d.Load.isEmpty());
}

TEST(LoadIni, ResolveLoad)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("schemes"));
    writeFile(dir.filePath(QStringLiteral("schemes/Main.shm")), "x");
    // A Windows-style relative path in a different letter case resolves to the file as it stands
    // on disk, "schemes/Main.shm" under the base folder.
    EXPECT_EQ(resolveLoadPath(QStringLiteral("schemes\\main.shm"), dir.path()), dir.filePath(QStringLiteral("schemes/Main.shm")));
    EXPECT_EQ(resolveLoadPath(QStringLiteral("a.b"), dir.path()), QString()) << "three characters name nothing";
    EXPECT_EQ(resolveLoadPath(QString(), dir.path()), QString());
    // An absolute path comes back unchanged, and the base folder "/elsewhere" plays no part.
    EXPECT_EQ(resolveLoadPath(dir.filePath(QStringLiteral("schemes/Main.shm")), QStringLiteral("/elsewhere")),
              dir.filePath(QStringLiteral("schemes/Main.shm")));
}
