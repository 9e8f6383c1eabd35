#pragma once
// How the reason a device gives for a failure is joined to what failed.
#include <QString>

namespace kvx {

// A reason that follows a colon begins in lower case ("…: нет соединения
// с …"), as the program's own reasons do; one that begins with a name in
// Latin letters or an abbreviation ("OPC-сервер", "COM3") stays as it is.
inline QString afterColon(const QString& text)
{
    if (text.size() >= 2 && text[0].script() == QChar::Script_Cyrillic && text[0].isUpper() && !text[1].isUpper()
        && !text[1].isDigit())
        return text[0].toLower() + text.mid(1);
    return text;
}

} // namespace kvx
