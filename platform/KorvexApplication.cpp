#include "KorvexApplication.h"

#include "ExceptionLog.h"
#include "Shell.h"

#include <QLibraryInfo>
#include <QLocale>

namespace kvx {

namespace {

// The local time is asked for dozens of times a second (formulas, the
// status clock, instruments' hints, schedules). With TZ unset the C library
// looks at /etc/localtime again on every one of them; named, the file is
// read once and its rules kept: the zone's own changes (summer time) still
// apply, another zone chosen for the machine applies from the next start.
// The setting is the workstation's own: the programs it starts do not get
// it. Done before the application object starts any thread of its own.
int& loadLocalZoneOnce(int& argc)
{
    if (!qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", QByteArrayLiteral(":/etc/localtime"));
        setOwnEnvironmentVariable(QByteArrayLiteral("TZ"));
    }
    return argc;
}

} // namespace

KorvexApplication::KorvexApplication(int& argc, char** argv)
    : QApplication(loadLocalZoneOnce(argc), argv)
{
    loadQtTranslations();
    setDefaultDialogs(&m_dialogs);
}

KorvexApplication::~KorvexApplication()
{
    setDefaultDialogs(nullptr);
    for (const auto& t : m_translators)
        removeTranslator(t.get());
}

void KorvexApplication::loadQtTranslations()
{
    // The interface is Russian whatever the machine's language, so Qt's own
    // texts are too: "qt_ru" names Qt's base catalogues, the serial port
    // module has its own.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* name : {"qt_ru", "qtserialport_ru"}) {
        auto t = std::make_unique<QTranslator>();
        if (t->load(QLatin1String(name), folder) && installTranslator(t.get()))
            m_translators.push_back(std::move(t));
    }
}

KorvexApplication* KorvexApplication::instance()
{
    return dynamic_cast<KorvexApplication*>(QCoreApplication::instance());
}

void KorvexApplication::reportException(const QString& message, const QString& className)
{
    for (const Handler& h : m_handlers) {
        try {
            h(message, className);
        } catch (...) {
            // A failing handler drops the report; nothing else is done.
        }
    }
}

bool KorvexApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        reportException(exceptionMessage(e), exceptionClassName(e));
    } catch (...) {
        reportException(QStringLiteral("Unknown exception"), QStringLiteral("Exception"));
    }
    return false;
}

} // namespace kvx
