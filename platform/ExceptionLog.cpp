/*
 * Builds the lines of the unhandled-exception logs and takes a caught exception's message and
 * class name, demangled and without namespaces.
 */
#include "ExceptionLog.h"

#include "Formats.h"
#include "TextFile.h"

#include <QDateTime>
#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace kvx {

QString exceptionLogLine(const QString& message, const QString& className)
{
    // In FormatDateTime's pattern "mm" after the day is the month and "nn" the minutes.
    return FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), QDateTime::currentDateTime())
        + QStringLiteral(": ") + message + QStringLiteral(" . Class Name = ") + className;
}

void appendExceptionLog(const QString& fileName, const QString& message, const QString& className)
{
    appendTextLine(fileName, exceptionLogLine(message, className));
}

QString exceptionMessage(const std::exception& e)
{
    if (auto* k = dynamic_cast<const KorvexError*>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

QString exceptionClassName(const std::exception& e)
{
    const char* mangled = typeid(e).name();
    int status = 0;
    // A non-zero status keeps the raw mangled name; free releases the demangled buffer and does
    // nothing when it is null.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = status == 0 && demangled ? QString::fromLatin1(demangled) : QString::fromLatin1(mangled);
    std::free(demangled);
    qsizetype colon = name.lastIndexOf(QLatin1String("::"));
    if (colon >= 0)
        name = name.mid(colon + 2);
    return name;
}

} // namespace kvx
