#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>

// The bytes of a file, or a marker that names it when it cannot be read
// (so a comparison with golden bytes fails with the path in view).
inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing ") + path.toUtf8() + ">";
}
