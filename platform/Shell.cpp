#include "Shell.h"

#include <QProcess>

#include <atomic>

namespace kvx {

namespace {
SystemShell g_system;
std::atomic<IShell*> g_current{nullptr};
} // namespace

IShell& shell()
{
    IShell* s = g_current.load();
    return s ? *s : g_system;
}

void setShell(IShell* s)
{
    g_current.store(s);
}

bool SystemShell::startProgram(const QString& program, const QStringList& arguments,
                               const QString& workingFolder, QString* error)
{
    qint64 pid = 0;
    if (QProcess::startDetached(program, arguments, workingFolder, &pid))
        return true;
    if (error)
        *error = QStringLiteral("Не удалось запустить ") + program;
    return false;
}

bool SystemShell::openDocument(const QString& path, QString* error)
{
    qint64 pid = 0;
    if (QProcess::startDetached(QStringLiteral("xdg-open"), {path}, QString(), &pid))
        return true;
    if (error)
        *error = QStringLiteral("Не удалось открыть ") + path;
    return false;
}

bool RecordingShell::startProgram(const QString& program, const QStringList& arguments,
                                  const QString& workingFolder, QString* error)
{
    calls.append({QStringLiteral("start"), program, arguments, workingFolder});
    if (!succeed && error)
        *error = QStringLiteral("Не удалось запустить ") + program;
    return succeed;
}

bool RecordingShell::openDocument(const QString& path, QString* error)
{
    calls.append({QStringLiteral("open"), path, {}, QString()});
    if (!succeed && error)
        *error = QStringLiteral("Не удалось открыть ") + path;
    return succeed;
}

} // namespace kvx
