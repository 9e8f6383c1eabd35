#include "KorvexApplication.h"

#include "ExceptionLog.h"

namespace kvx {

KorvexApplication::KorvexApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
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
