/*
 * Holds the program-wide shell choice and the process-launching shells. shell() returns the shell
 * set by setShell, or the system one if none is set. The system shell starts programs detached
 * through QProcess. It opens documents by spawning xdg-open with an environment stripped of the
 * variables registered by setOwnEnvironmentVariable. Because xdg-open's result arrives only later,
 * a timer on the main thread reaps the child and reports a failed open to the installed handler or
 * in a message box.
 */
#include "Shell.h"

#include "Dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace kvx {

namespace {
SystemShell g_system;
QList<QByteArray> g_ownVariables; // set before any other thread starts, read after
// Atomic so that a shell installed on one thread is seen by shell() on another; null means the
// system shell.
std::atomic<IShell*> g_current{nullptr};
std::function<void(const QString&, const QString&)> g_documentFailure;

void documentFailed(const QString& path, const QString& why)
{
    if (g_documentFailure) {
        g_documentFailure(path, why);
        return;
    }
    dialogs().messageBox(QStringLiteral("Не удалось открыть файл %1: %2.\nОткройте этот файл сами.")
                             .arg(QDir::toNativeSeparators(path), why),
                         QCoreApplication::applicationName(), MsgIcon::Warning, MbOk);
}

QString openerExitText(int status)
{
    // A signal is checked first, as an exit code only means something after a normal exit.
    if (WIFSIGNALED(status))
        return QStringLiteral("программа открытия файлов прервана (сигнал %1)").arg(WTERMSIG(status));
    switch (WEXITSTATUS(status)) {
    case 2: return QStringLiteral("файла нет (xdg-open: код 2)");
    case 3: return QStringLiteral("не найдена программа, открывающая такие файлы (xdg-open: код 3)");
    default: return QStringLiteral("программа открытия файлов завершилась с ошибкой (xdg-open: код %1)")
                 .arg(WEXITSTATUS(status));
    }
}

// Waits, on the main thread, for the opener to end, and says so when it
// could not open the file. The handler may run as long as the document is
// open; the program does not wait for it and never ends it.
void watchOpener(pid_t pid, const QString& path)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Parented to the application so it outlives this call; each timer deletes itself once its
    // child has been reaped.
    auto* timer = new QTimer(app);
    timer->setInterval(200);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, pid, path] {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // Zero means the opener is still running, and an interrupted wait is retried on the next
        // tick.
        if (r == 0 || (r < 0 && errno == EINTR))
            return;
        timer->stop();
        timer->deleteLater();
        // Any other waitpid error ends the watch without a message; only a reaped child with a
        // nonzero exit or a signal is reported.
        if (r == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            documentFailed(path, openerExitText(status));
    });
    timer->start();
}

} // namespace

void setOwnEnvironmentVariable(const QByteArray& name)
{
    if (!g_ownVariables.contains(name))
        g_ownVariables.append(name);
}

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QByteArray& name : g_ownVariables)
        env.remove(QString::fromLocal8Bit(name));
    return env;
}

void setDocumentFailureHandler(std::function<void(const QString& path, const QString& why)> handler)
{
    g_documentFailure = std::move(handler);
}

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
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    p.setWorkingDirectory(workingFolder);
    p.setProcessEnvironment(programEnvironment());
    qint64 pid = 0;
    // The started program is not watched, so success only means it was launched.
    if (p.startDetached(&pid))
        return true;
    if (error)
        *error = QStringLiteral("Не удалось запустить ") + program;
    return false;
}

bool SystemShell::openDocument(const QString& path, QString* error)
{
    QByteArray file = QFile::encodeName(path);
    char opener[] = "xdg-open";
    char* argv[] = {opener, file.data(), nullptr};
    // The environment less the workstation's own variables; the opener
    // itself is looked for on this process's PATH.
    std::vector<char*> env;
    // Each entry is kept unless the part before its first '=' names a registered variable; the
    // kept pointers are the process's own strings.
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        const QByteArray name = eq ? QByteArray(*e, eq - *e) : QByteArray(*e);
        if (!g_ownVariables.contains(name))
            env.push_back(*e);
    }
    env.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns its error number instead of setting errno, and ENOENT means no xdg-open
    // was found on the PATH.
    const int rc = ::posix_spawnp(&pid, opener, nullptr, nullptr, argv, env.data());
    if (rc == 0) {
        watchOpener(pid, path);
        return true;
    }
    if (error)
        *error = QStringLiteral("Не удалось открыть %1: %2")
                     .arg(QDir::toNativeSeparators(path),
                          rc == ENOENT ? QStringLiteral("нет программы xdg-open") : QString::fromLocal8Bit(std::strerror(rc)));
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
    // An open request stores the path in the program field, with no arguments or folder.
    calls.append({QStringLiteral("open"), path, {}, QString()});
    if (!succeed && error)
        *error = QStringLiteral("Не удалось открыть ") + path;
    return succeed;
}

} // namespace kvx
