#pragma once
#include <QString>
#include <exception>

namespace kvx {

// One line of the unhandled-exception logs:
// "<date> <time>: <message> . Class Name = <class>"
QString exceptionLogLine(const QString& message, const QString& className);

// Appends the line to `fileName` in the current directory; failures are ignored.
void appendExceptionLog(const QString& fileName, const QString& message, const QString& className);

// Message and class name of a caught exception (the class name without namespaces).
QString exceptionMessage(const std::exception& e);
QString exceptionClassName(const std::exception& e);

// An error of the system's own, with a class name that shows in the logs.
class KorvexError : public std::exception {
public:
    explicit KorvexError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const char* what() const noexcept override { return m_utf8.constData(); }
    const QString& message() const { return m_message; }
private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace kvx
