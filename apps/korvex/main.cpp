#include "ExceptionLog.h"
#include "KorvexApplication.h"
#include "QtSound.h"
#include "KorvexWiring.h"
#include "OpenFileLimit.h"
#include "TMain.h"

#include <QThreadPool>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <memory>
#include <csignal>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onStopSignal(int signal)
{
    char c = char(signal);
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char** argv)
{
    // Large blocks (a web page of every variable runs to hundreds of
    // kilobytes, built again for each snapshot on whichever of the web
    // server's threads asks first) are mapped for themselves and given back
    // whole when freed. Left to itself, the allocator raises this limit to
    // the largest block freed so far; such blocks then come from the arena
    // of the thread that built them, and each thread's arena keeps up to
    // twice the largest of them for good, more in steps as larger ones come.
    // A fixed limit also keeps the arenas' trimming at its default.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Web clients, devices and the archive's files share one limit of open
    // files: the most the system allows.
    kvx::raiseOpenFileLimit();
    kvx::KorvexApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Korvex"));
    // Numbers are written with "." whatever the machine's regional settings.
    QLocale::setDefault(QLocale::c());
    // Qt spreads a fill of a few ten thousand pixels over worker threads;
    // for the instruments' repaints that costs more wake-ups than it saves.
    QThreadPool::globalInstance()->setMaxThreadCount(1);

    kvx::QtSound qtSound;
    kvx::setDefaultSound(&qtSound);

    // Every exception that reaches the message loop is logged (the Modbus
    // window adds "error_ce.log"); the program goes on with the next event.
    app.addExceptionHandler([](const QString& message, const QString& className) {
        kvx::appendExceptionLog(QStringLiteral("error_log.log"), message, className);
    });

    // SIGTERM, SIGINT and SIGHUP end the program cleanly, without questions.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        std::signal(SIGTERM, onStopSignal);
        std::signal(SIGINT, onStopSignal);
        std::signal(SIGHUP, onStopSignal);
    }

    std::unique_ptr<TMain> mainWindow(korvex::createMainWindow());
    app.setQuitOnLastWindowClosed(true);

    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, mainWindow.get(), [&] {
        char c = 0;
        if (::read(g_signalPipe[0], &c, 1) != 1)
            return;
        const int signal = c;
        const QString cause = signal == SIGTERM ? QStringLiteral("SIGTERM")
                              : signal == SIGINT ? QStringLiteral("SIGINT")
                              : signal == SIGHUP ? QStringLiteral("SIGHUP")
                                                 : QStringLiteral("сигнал %1").arg(signal);
        if (Main)
            Main->terminateFromOutside(cause);
        // Every event loop ends, a nested one too, and none starts again:
        // no question (and no window's close) holds the program back.
        QCoreApplication::exit(0);
    });

    // A workstation's main window takes the whole screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        mainWindow->setGeometry(screen->availableGeometry());
    mainWindow->showMaximized();
    const int code = app.exec();
    mainWindow.reset();
    return code;
}
