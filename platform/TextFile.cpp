#include "TextFile.h"

#include "Cp1251.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvx {

static bool readAll(const QString& path, QByteArray& bytes, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Не удалось открыть файл %1: %2").arg(path, f.errorString());
        return false;
    }
    bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("Ошибка чтения файла %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

bool readText(const QString& path, QString& text, QString* error)
{
    QByteArray bytes;
    if (!readAll(path, bytes, error))
        return false;
    text = fromCp1251(bytes);
    return true;
}

bool readTextLines(const QString& path, QStringList& lines, QString* error)
{
    QByteArray bytes;
    if (!readAll(path, bytes, error))
        return false;
    QStringList out;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        char c = bytes[i];
        if (c == '\r' || c == '\n') {
            out << fromCp1251(bytes.mid(start, i - start));
            if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        out << fromCp1251(bytes.mid(start));
    lines = out;
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    // A temporary file beside the target takes the bytes and replaces it only
    // when every byte is on disk; a failure names its cause (no space, no
    // rights) and leaves the old file as it was.
    const QString target = QFileInfo(path).absoluteFilePath();
    QByteArray temp = QFile::encodeName(target) + ".XXXXXX";
    auto fail = [&](const char* what, int e) {
        if (error)
            *error = QString::fromUtf8(what).arg(path, fileErrorText(e));
        return false;
    };
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return fail("Не удалось создать файл %1: %2", errno);
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) == 0) {
        [[maybe_unused]] const int r = ::fchmod(fd, st.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        [[maybe_unused]] const int r = ::fchmod(fd, 0666 & ~mask);
    }
    int e = writeAllAt(fd, bytes.constData(), bytes.size(), 0);
    if (e == 0 && ::fsync(fd) != 0)
        e = errno;
    if (::close(fd) != 0 && e == 0)
        e = errno;
    if (e == 0 && ::rename(temp.constData(), QFile::encodeName(target).constData()) != 0)
        e = errno;
    if (e != 0) {
        ::unlink(temp.constData());
        return fail("Ошибка записи файла %1: %2", e);
    }
    return true;
}

bool writeTextLines(const QString& path, const QStringList& lines, QString* error)
{
    QByteArray bytes;
    qsizetype total = 0;
    for (const QString& l : lines)
        total += l.size() + 2;
    bytes.reserve(total);
    for (const QString& l : lines) {
        bytes += toCp1251(l);
        bytes += "\r\n";
    }
    return writeFileAtomically(path, bytes, error);
}

int writeAllAt(int fd, const char* data, qint64 size, qint64 offset)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += n;
    }
    return 0;
}

QString fileErrorText(int e)
{
    switch (e) {
    case ENOSPC: return QStringLiteral("нет места на диске");
    case EDQUOT: return QStringLiteral("исчерпана дисковая квота");
    case EACCES:
    case EPERM: return QStringLiteral("нет прав на запись");
    case EROFS: return QStringLiteral("диск только для чтения");
    case ENOENT: return QStringLiteral("нет такой папки");
    case ENOTDIR: return QStringLiteral("на месте папки лежит файл");
    case EISDIR: return QStringLiteral("на месте файла лежит папка");
    case EIO: return QStringLiteral("ошибка ввода-вывода");
    case ENAMETOOLONG: return QStringLiteral("слишком длинное имя файла");
    case EFBIG: return QStringLiteral("файл слишком велик");
    case EMFILE:
    case ENFILE: return QStringLiteral("открыто слишком много файлов");
    case ELOOP: return QStringLiteral("слишком много символических ссылок");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("файл занят");
    case EEXIST: return QStringLiteral("файл уже существует");
    default: return QStringLiteral("системная ошибка %1").arg(e);
    }
}

bool makeFolders(const QString& folder, QString* error)
{
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (QFileInfo(clean).isDir())
        return true;
    QString path;
    const QStringList parts = clean.split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i) {
        path += (i == 0 ? QString() : QStringLiteral("/")) + parts[i];
        if (path.isEmpty() || QFileInfo(path).isDir())
            continue;
        if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST) {
            if (error)
                *error = fileErrorText(errno);
            return false;
        }
    }
    return true;
}

bool appendToLineFile(const QString& path, const QByteArray& header, const QByteArray& lines, QString* error,
                      bool* headerWritten)
{
    if (headerWritten)
        *headerWritten = false;
    auto fail = [&](int e) {
        if (error)
            *error = fileErrorText(e);
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    const qint64 keep = st.st_size;
    QByteArray bytes;
    if (keep > 0) {
        // A last line without its end (left by a crash, or by another
        // program) is ended, never joined to the new one.
        char last = 0;
        if (::pread(fd, &last, 1, off_t(keep - 1)) == 1 && last != '\n')
            bytes = "\r\n";
    }
    const bool withHeader = keep == 0 && !header.isEmpty();
    if (withHeader)
        bytes += header;
    bytes += lines;
    if (const int e = writeAllAt(fd, bytes.constData(), bytes.size(), keep)) {
        // What went in of the cut line goes out again.
        [[maybe_unused]] const int r = ::ftruncate(fd, off_t(keep));
        ::close(fd);
        return fail(e);
    }
    if (::close(fd) != 0) {
        const int e = errno;
        if (QFile::exists(path)) {
            const int again = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
            if (again >= 0) {
                [[maybe_unused]] const int r = ::ftruncate(again, off_t(keep));
                ::close(again);
            }
        }
        return fail(e);
    }
    if (headerWritten)
        *headerWritten = withHeader;
    return true;
}

bool appendTextLine(const QString& path, const QString& line, QString* error)
{
    QByteArray bytes = toCp1251(line);
    bytes += "\r\n";
    return appendToLineFile(path, QByteArray(), bytes, error);
}

bool readFileBytes(const QString& path, QByteArray& bytes, qint64 limit, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno == ENOENT ? QStringLiteral("файл не найден") : fileErrorText(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return fail(fileErrorText(e));
    }
    if (limit >= 0 && st.st_size > limit) {
        ::close(fd);
        return fail(QStringLiteral("файл слишком велик (%1 байт, допустимо не больше %2)").arg(st.st_size).arg(limit));
    }
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return fail(fileErrorText(e));
        }
        if (n == 0)
            break;
        if (limit >= 0 && out.size() + n > limit) {
            ::close(fd);
            return fail(QStringLiteral("файл слишком велик (допустимо не больше %1 байт)").arg(limit));
        }
        out.append(buffer, n);
    }
    ::close(fd);
    bytes = out;
    return true;
}

} // namespace kvx
