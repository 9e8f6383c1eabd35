#include "TextFile.h"

#include "Cp1251.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kvx {

static bool readAll(const QString& path, QByteArray& bytes, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Не удалось открыть файл %1: %2").arg(path, f.errorString());
        return false;
    }
    bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("Ошибка чтения файла %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

bool readText(const QString& path, QString& text, QString* error)
{
    QByteArray bytes;
    if (!readAll(path, bytes, error))
        return false;
    text = fromCp1251(bytes);
    return true;
}

bool readTextLines(const QString& path, QStringList& lines, QString* error)
{
    QByteArray bytes;
    if (!readAll(path, bytes, error))
        return false;
    QStringList out;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        char c = bytes[i];
        if (c == '\r' || c == '\n') {
            out << fromCp1251(bytes.mid(start, i - start));
            if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        out << fromCp1251(bytes.mid(start));
    lines = out;
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("Не удалось создать файл %1: %2").arg(path, f.errorString());
        return false;
    }
    if (f.write(bytes) != bytes.size()) {
        if (error)
            *error = QStringLiteral("Ошибка записи файла %1: %2").arg(path, f.errorString());
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        if (error)
            *error = QStringLiteral("Ошибка записи файла %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

bool writeTextLines(const QString& path, const QStringList& lines, QString* error)
{
    QByteArray bytes;
    qsizetype total = 0;
    for (const QString& l : lines)
        total += l.size() + 2;
    bytes.reserve(total);
    for (const QString& l : lines) {
        bytes += toCp1251(l);
        bytes += "\r\n";
    }
    return writeFileAtomically(path, bytes, error);
}

bool appendTextLine(const QString& path, const QString& line)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    QByteArray bytes = toCp1251(line);
    bytes += "\r\n";
    return f.write(bytes) == bytes.size();
}

} // namespace kvx
