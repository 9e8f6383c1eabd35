/*
 * Sets the desktop picture through the gsettings tool, behind a replaceable backend. wallpaper()
 * returns the object installed by setWallpaper, or the built-in GsettingsWallpaper while none is
 * installed; the atomic pointer keeps that swap and lookup free of torn reads across threads.
 * GsettingsWallpaper turns the path into an absolute file URI and runs the tool twice, the picture
 * first and then its placement, each run bounded in time by runSettingsTool. RecordingWallpaper
 * only logs each request and answers with its configured result.
 */
#include "Wallpaper.h"

#include "Shell.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>

namespace kvx {

namespace {
// Used whenever no replacement is installed; its program is empty, so it looks for gsettings on
// the PATH.
GsettingsWallpaper g_system;
// nullptr stands for g_system; a non-null object stays owned by whoever installed it.
std::atomic<IWallpaper*> g_current{nullptr};

// One text for both not-found cases: no tool on the PATH, or a tool that did not start within 5
// seconds.
const QString& notSupported()
{
    static const QString text = QStringLiteral("Рисунок рабочего стола здесь не устанавливается: не найдена программа gsettings");
    return text;
}

// Runs the tool to its end (bounded); false with its error text.
bool runSettingsTool(const QString& program, const QStringList& args, QString* error)
{
    QProcess p;
    p.setProcessEnvironment(programEnvironment());
    p.start(program, args);
    if (!p.waitForStarted(5000)) {
        if (error)
            *error = notSupported();
        return false;
    }
    // A run past 10 seconds is killed and given 2 more seconds, so the process has ended before
    // the QProcess goes out of scope.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        if (error)
            *error = QStringLiteral("Программа gsettings не ответила");
        return false;
    }
    // A crash or a nonzero exit code fails, with the tool's trimmed standard-error text after the
    // fixed prefix.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("Рисунок рабочего стола не установлен: ")
                + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}
} // namespace

IWallpaper& wallpaper()
{
    IWallpaper* w = g_current.load();
    return w ? *w : g_system;
}

void setWallpaper(IWallpaper* w)
{
    g_current.store(w);
}

bool GsettingsWallpaper::setWallpaper(const QString& path, bool tile, QString* error)
{
    const QString tool = program.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("gsettings")) : program;
    if (tool.isEmpty()) {
        if (error)
            *error = notSupported();
        return false;
    }
    const QString schema = QStringLiteral("org.gnome.desktop.background");
    const QString uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
    // && skips the placement call when the picture call failed, so `error` then holds the first
    // failure.
    return runSettingsTool(tool, {QStringLiteral("set"), schema, QStringLiteral("picture-uri"), uri}, error)
        && runSettingsTool(tool,
                           {QStringLiteral("set"), schema, QStringLiteral("picture-options"),
                            tile ? QStringLiteral("wallpaper") : QStringLiteral("centered")},
                           error);
}

bool RecordingWallpaper::setWallpaper(const QString& path, bool tile, QString* error)
{
    calls.append({path, tile});
    if (!succeed && error)
        *error = notSupported();
    return succeed;
}

} // namespace kvx
