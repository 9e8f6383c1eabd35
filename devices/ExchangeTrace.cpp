/*
 * Keeps the trace folder in a mutex-guarded global so that any polling thread can build trace file
 * paths. It also formats bytes as hex for traces and messages, and appends single lines to trace
 * files, swallowing any exception so that tracing never interrupts an exchange.
 */
#include "ExchangeTrace.h"

#include "platform/Formats.h"
#include "platform/TextFile.h"

#include <QDateTime>
#include <QDir>
#include <QMutex>

namespace kvx::modbusmaster {

namespace {
QMutex g_folderMutex;
QString g_folder;
}

void setTraceFolder(const QString& folder)
{
    QMutexLocker lock(&g_folderMutex);
    g_folder = folder;
}

QString traceFolder()
{
    QMutexLocker lock(&g_folderMutex);
    return g_folder;
}

QString traceFilePath(const QString& fileName)
{
    const QString folder = traceFolder();
    // An empty folder leaves the bare file name, which then resolves against the current
    // directory.
    return folder.isEmpty() ? fileName : QDir(folder).filePath(fileName);
}

QString traceHex(QByteArrayView bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QString s;
    s.reserve(bytes.size() * 3);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        s += QLatin1Char(digits[b >> 4]);
        s += QLatin1Char(digits[b & 15]);
        s += QLatin1Char(' ');
    }
    return s;
}

QString messageHex(QByteArrayView bytes)
{
    QString s = traceHex(bytes);
    // Drops the trailing blank that traceHex adds, so bytes 01 03 give "01 03"; empty input stays
    // empty.
    if (!s.isEmpty())
        s.chop(1);
    return s;
}

QString traceTime()
{
    return kvx::FormatDateTime(QStringLiteral("hh:nn:ss"), QDateTime::currentDateTime());
}

} // namespace kvx::modbusmaster

void AppendTraceLine(const QString& line, const QString& fileName)
{
    try {
        kvx::appendTextLine(kvx::modbusmaster::traceFilePath(fileName), line);
    } catch (...) {
    }
}
