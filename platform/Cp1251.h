#pragma once
#include <QByteArray>
#include <QString>

namespace kvx {

// Windows-1251, the code page of every file and text the system exchanges.
// Characters that the code page lacks become '?'.
QByteArray toCp1251(const QString& text);
QString fromCp1251(const QByteArray& bytes);
// Whether the code page has the character.
bool isCp1251Char(QChar c);

} // namespace kvx
