#include "TextFile.h"

#include "Cp1251.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QMutex>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvx {

namespace {

QString notRegularText(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("на месте файла лежит папка");
    if (S_ISFIFO(mode))
        return QStringLiteral("на месте файла лежит канал (FIFO)");
    if (S_ISSOCK(mode))
        return QStringLiteral("на месте файла лежит сокет");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("на месте файла лежит устройство");
    return QStringLiteral("это не обычный файл");
}

QString readErrorText(int e)
{
    switch (e) {
    case ENOENT: return QStringLiteral("файл не найден");
    case EACCES:
    case EPERM: return QStringLiteral("нет прав на чтение");
    default: return fileErrorText(e);
    }
}

} // namespace

int openRegularFileForReading(const QString& path, QString* why)
{
    auto fail = [&](const QString& text) {
        if (why)
            *why = text;
        return -1;
    };
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty())
        return fail(readErrorText(ENOENT));
    // What lies there is looked at before it is opened: opening a pipe, a
    // device or a socket may wait, or do something of its own.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return fail(readErrorText(errno));
    if (!S_ISREG(st.st_mode))
        return fail(notRegularText(st.st_mode));
    int fd = -1;
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(readErrorText(errno));
    // Something else put in its place between the look and the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const QString text = S_ISREG(st.st_mode) ? readErrorText(errno) : notRegularText(st.st_mode);
        ::close(fd);
        return fail(text);
    }
    return fd;
}

qint64 readSome(int fd, char* buffer, qint64 size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        return qint64(n);
    }
}

static bool readAll(const QString& path, QByteArray& bytes, QString* error)
{
    QString why;
    const int fd = openRegularFileForReading(path, &why);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("Не удалось открыть файл %1: %2").arg(path, why);
        return false;
    }
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const qint64 n = readSome(fd, buffer, sizeof buffer);
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            if (error)
                *error = QStringLiteral("Ошибка чтения файла %1: %2").arg(path, fileErrorText(e));
            return false;
        }
        if (n == 0)
            break;
        out.append(buffer, n);
    }
    ::close(fd);
    bytes = out;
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

namespace {

// Our temporary files: "." + the file's name + ".kvxtmp-" + the writer's
// process id + "-" + six random characters, beside the file they replace.
// The process id tells a file left by a writer that is gone (killed in the
// middle of a save) from one being written right now.
constexpr char TempMark[] = ".kvxtmp-";
constexpr int NameMax = 255;

// The start of the names of our temporary files for the file `name` (its
// bytes cut so that the whole temporary name fits into a file name).
QByteArray tempPrefix(const QByteArray& name)
{
    const int room = NameMax - 1 - int(sizeof(TempMark) - 1) - 10 - 1 - 6;
    return '.' + name.left(room) + TempMark;
}

// The process id in a temporary name after `prefixLength`; 0 when it is
// not one of ours.
pid_t tempOwner(const char* name, size_t prefixLength)
{
    const char* p = name + prefixLength;
    pid_t pid = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 10; ++p, ++digits)
        pid = pid * 10 + (*p - '0');
    if (digits == 0 || *p != '-' || std::strlen(p + 1) != 6)
        return 0;
    return pid;
}

bool ownerIsGone(pid_t pid)
{
    return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes in `folder` our temporary files left by writers that are gone:
// those of the file `name`, or every one when `name` is empty. Nothing that
// does not carry our mark is touched.
int removeLeftTemps(const QByteArray& folder, const QByteArray& name)
{
    DIR* d = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (!d)
        return 0;
    const QByteArray prefix = name.isEmpty() ? QByteArray() : tempPrefix(name);
    int removed = 0;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        size_t at = 0;
        if (!prefix.isEmpty()) {
            if (std::strncmp(n, prefix.constData(), size_t(prefix.size())) != 0)
                continue;
            at = size_t(prefix.size());
        } else {
            if (n[0] != '.')
                continue;
            const char* mark = nullptr;
            for (const char* p = std::strstr(n + 1, TempMark); p; p = std::strstr(p + 1, TempMark))
                mark = p;
            if (!mark)
                continue;
            at = size_t(mark - n) + sizeof(TempMark) - 1;
        }
        if (!ownerIsGone(tempOwner(n, at)))
            continue;
        const QByteArray path = folder + '/' + n;
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.constData()) == 0)
            ++removed;
    }
    ::closedir(d);
    return removed;
}

// The file a path names: symbolic links followed to the file they point to
// (which need not exist yet). False with the system's error number when
// the links go round or a link cannot be read.
bool followLinks(const QByteArray& path, QByteArray& out, int& e)
{
    QByteArray p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = p;
            return true;
        }
        QByteArray link(4096, Qt::Uninitialized);
        const ssize_t n = ::readlink(p.constData(), link.data(), size_t(link.size()));
        if (n < 0 || n >= link.size()) {
            e = n < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        link.truncate(n);
        if (!link.startsWith('/')) {
            const qsizetype slash = p.lastIndexOf('/');
            link = (slash >= 0 ? p.left(slash + 1) : QByteArray()) + link;
        }
        p = link;
    }
    e = ELOOP;
    return false;
}

// Targets whose left temporary files were looked for in this run.
QMutex cleanedMutex;
QSet<QByteArray> cleanedTargets;

} // namespace

int removeLeftTemporaryFiles(const QString& folder)
{
    return removeLeftTemps(QFile::encodeName(folder), QByteArray());
}

int removeLeftTemporaryFilesOfLinkTarget(const QString& path)
{
    const QByteArray link = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    QByteArray target;
    int e = 0;
    if (!followLinks(link, target, e) || target == link)
        return 0;
    const qsizetype slash = target.lastIndexOf('/');
    return removeLeftTemps(target.left(qMax<qsizetype>(slash, 1)), target.mid(slash + 1));
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    // A temporary file beside the target takes the bytes and replaces it only
    // when every byte is on disk; a failure names its cause (no space, no
    // rights) and leaves the old file as it was. A symbolic link stays a
    // link: the file it points to is the one replaced.
    auto fail = [&](const char* what, int e) {
        if (error)
            *error = QString::fromUtf8(what).arg(path, fileErrorText(e));
        return false;
    };
    QByteArray target;
    int linkError = 0;
    if (!followLinks(QFile::encodeName(QFileInfo(path).absoluteFilePath()), target, linkError))
        return fail("Не удалось записать файл %1: %2", linkError);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = target.left(qMax<qsizetype>(slash, 1));
    const QByteArray name = target.mid(slash + 1);
    {
        // What a writer killed in the middle of a save left behind goes
        // the first time this run writes the file.
        QMutexLocker lock(&cleanedMutex);
        if (!cleanedTargets.contains(target)) {
            cleanedTargets.insert(target);
            removeLeftTemps(folder, name);
        }
    }
    QByteArray temp = (slash > 0 ? folder + '/' : QByteArray("/")) + tempPrefix(name)
                      + QByteArray::number(qint64(::getpid())) + "-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return fail("Не удалось создать файл %1: %2", errno);
    struct stat st {};
    if (::stat(target.constData(), &st) == 0) {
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
    if (e == 0 && ::rename(temp.constData(), target.constData()) != 0)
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
    case ELOOP: return QStringLiteral("символические ссылки замкнуты в круг");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("файл занят");
    case EEXIST: return QStringLiteral("файл уже существует");
    default: return QStringLiteral("системная ошибка %1").arg(e);
    }
}

QString fileAWriteWouldMake(const QString& path)
{
    QByteArray end;
    int e = 0;
    if (!followLinks(QFile::encodeName(QFileInfo(path).absoluteFilePath()), end, e))
        return QString();
    struct stat st {};
    if (::lstat(end.constData(), &st) == 0 || errno != ENOENT)
        return QString();
    return QFile::decodeName(end);
}

bool makeFolders(const QString& folder, QString* error, QStringList* made)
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
        if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
            if (errno == EEXIST)
                continue; // made by someone else meanwhile
            if (error)
                *error = fileErrorText(errno);
            return false;
        }
        if (made)
            made->append(path);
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
    // Every write goes to the end of the file as it is at that moment, so a
    // line another writer (another program, another thread) added since the
    // size was looked at is never written over.
    const QByteArray name = QFile::encodeName(path);
    // Only a regular file takes the lines: a write to a pipe, a socket or a
    // device in its place may wait for a reader, and its open never does
    // (O_NONBLOCK).
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0)
        return fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = notRegularText(st.st_mode);
        return false;
    }
    qint64 size = st.st_size;
    QByteArray bytes;
    if (size > 0) {
        // A last line without its end (left by a crash, or by another
        // program) is ended, never joined to the new one. A line another
        // writer is adding at this moment shows a page at a time: only an
        // end that stays missing for a while is a cut line.
        bool cut = true;
        for (int look = 0; look < 10 && cut && size > 0; ++look) {
            if (look > 0) {
                ::usleep(1000);
                if (::fstat(fd, &st) != 0)
                    break;
                size = st.st_size;
            }
            char last = 0;
            cut = ::pread(fd, &last, 1, off_t(size - 1)) == 1 && last != '\n';
        }
        if (cut)
            bytes = "\r\n";
    }
    const bool withHeader = size == 0 && !header.isEmpty();
    if (withHeader)
        bytes += header;
    bytes += lines;
    // One write, so the lines go in together; what went in of a write cut
    // by the disk goes out again while nothing came after it.
    qint64 start = -1, done = 0;
    int e = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            e = n < 0 ? errno : ENOSPC;
            break;
        }
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (start < 0)
            start = qint64(end) - n;
        done += n;
    }
    auto takeBack = [&](int file) {
        if (start < 0)
            return;
        struct stat now {};
        if (::fstat(file, &now) == 0 && now.st_size == start + done)
            [[maybe_unused]] const int r = ::ftruncate(file, off_t(start));
    };
    if (e != 0) {
        takeBack(fd);
        ::close(fd);
        return fail(e);
    }
    if (::close(fd) != 0) {
        e = errno;
        const int again = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (again >= 0) {
            takeBack(again);
            ::close(again);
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
    QString why;
    const int fd = openRegularFileForReading(path, &why);
    if (fd < 0)
        return fail(why);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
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
