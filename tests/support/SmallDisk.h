#pragma once
// A small file system of its own (tmpfs of 256 KB, mounted for the test;
// needs root), and a file that takes all its free space or all but some of it.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>
#include <sys/mount.h>

struct SmallDisk {
    QString path;
    bool mounted = false;
    explicit SmallDisk(const QString& folder) : path(folder)
    {
        QDir().mkpath(path);
        mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    QString filler() const { return path + QStringLiteral("/filler"); }
    // Fills the disk, then frees `spare` bytes of it again.
    void fill(qint64 spare = 0) const
    {
        QFile f(filler());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (f.write(block) == block.size()) {
        }
        f.close();
        ASSERT_TRUE(f.resize(qMax<qint64>(0, QFileInfo(filler()).size() / 4096 * 4096 - spare)));
    }
    void empty() const { QFile::remove(filler()); }
};
