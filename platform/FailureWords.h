#pragma once
// How a reason is joined to what failed.
#include <QString>

namespace kvx {

// A reason that follows a colon begins in lower case ("…: нет соединения
// с …", "…: запись — не выполнена: …"), as the program's own reasons do,
// whoever wrote it first as a sentence of its own. Only a first word in
// Cyrillic letters, capital then small and followed by a blank or nothing,
// is such a word; a name in Latin letters or an abbreviation ("OPC-сервер",
// "COM3", "ТМ"), and a name that a colon or a digit follows ("Насос1: …"),
// stay as they are.
inline QString afterColon(const QString& text)
{
    if (text.isEmpty() || text[0].script() != QChar::Script_Cyrillic || !text[0].isUpper())
        return text;
    qsizetype end = 1;
    while (end < text.size() && text[end].isLetter()) {
        if (text[end].script() != QChar::Script_Cyrillic || !text[end].isLower())
            return text;
        ++end;
    }
    if (end == 1 || (end < text.size() && text[end] != QLatin1Char(' ')))
        return text;
    return text[0].toLower() + text.mid(1);
}

} // namespace kvx
