/*
 * Locates files named by stored paths on a case-sensitive file system. resolveStoredPath turns a
 * stored path, possibly with backslashes or a drive letter, into a path under the base folder or
 * the root, and matchCaseInsensitive then corrects the case of each component found on disk.
 * safeJoin joins a folder and a name only when isPlainFileName accepts the name.
 */
#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kvx {

QString executableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object, the current folder is returned.
    return QDir::currentPath();
}

// Finds each missing component of `path` without regard to case.
static QString matchCaseInsensitive(const QString& path)
{
    if (QFileInfo::exists(path))
        return path;
    const bool absolute = path.startsWith(QLatin1Char('/'));
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = absolute ? QStringLiteral("/") : QStringLiteral(".");
    QString result = absolute ? QStringLiteral("/") : QString();
    // Walks one component at a time: "/data/Projects/A.INI" with "/data/projects/a.ini" on disk
    // takes "projects", then "a.ini"; any component with no match makes the function return the
    // input unchanged.
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        QString next = QDir(current).filePath(part);
        QString chosen = part;
        if (!QFileInfo::exists(next)) {
            const QStringList entries = QDir(current).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            bool found = false;
            for (const QString& e : entries) {
                if (e.compare(part, Qt::CaseInsensitive) == 0) {
                    chosen = e;
                    found = true;
                    break;
                }
            }
            if (!found)
                return path;
            next = QDir(current).filePath(chosen);
        }
        current = next;
        // Relative paths build their result without a leading "./".
        if (!result.isEmpty() && !result.endsWith(QLatin1Char('/')))
            result += QLatin1Char('/');
        result += chosen;
    }
    return result;
}

QString resolveStoredPath(const QString& stored, const QString& baseDir)
{
    QString p = stored.trimmed();
    if (p.isEmpty())
        return QString();
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A drive letter ("C:/x/y") cannot name a place here: the part after the
    // drive is tried relative to the base folder, then as an absolute path.
    if (p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].isLetter()) {
        QString rest = p.mid(2);
        while (rest.startsWith(QLatin1Char('/')))
            rest.remove(0, 1);
        // For "C:\x\y.ini", full is base/x/y.ini and candidate is base/y.ini; full wins when it
        // exists, then candidate, and full is returned when neither exists.
        QString candidate = matchCaseInsensitive(QDir(baseDir).filePath(QFileInfo(rest).fileName()));
        QString full = matchCaseInsensitive(QDir(baseDir).filePath(rest));
        if (QFileInfo::exists(full))
            return full;
        if (QFileInfo::exists(candidate))
            return candidate;
        return full;
    }
    if (p.startsWith(QLatin1Char('/')))
        return matchCaseInsensitive(QDir::cleanPath(p));
    return matchCaseInsensitive(QDir::cleanPath(QDir(baseDir).filePath(p)));
}

bool isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 32)
            return false;
    return true;
}

QString safeJoin(const QString& folder, const QString& name)
{
    if (!isPlainFileName(name))
        return QString();
    return QDir(folder).filePath(name);
}

} // namespace kvx
