#pragma once
#include <QByteArray>
#include <QString>

// Folders of the source tree and of the build, passed in by ctest.
inline QString korvexSourceDir()
{
    QByteArray v = qgetenv("KORVEX_SOURCE_DIR");
    return v.isEmpty() ? QStringLiteral(KORVEX_SOURCE_DIR_FALLBACK) : QString::fromLocal8Bit(v);
}
inline QString korvexBinaryDir()
{
    QByteArray v = qgetenv("KORVEX_BINARY_DIR");
    return v.isEmpty() ? QStringLiteral(KORVEX_BINARY_DIR_FALLBACK) : QString::fromLocal8Bit(v);
}
