#pragma once
#include <QString>
#include <QStringList>

namespace kvx {

// The comma text of a string list, as the class library writes and reads it:
// items joined by ","; an item holding a character with code 1 to 32, a
// double quote or a comma is enclosed in double quotes with inner double
// quotes doubled; a list of one empty item is written as two double quotes.
// Reading skips blanks between items, takes a quoted item up to its closing
// quote (to the end when it is missing), an unquoted one up to the next
// blank or comma, and stops at a NUL.
QString WriteCommaText(const QStringList& lines);
QStringList ReadCommaText(const QString& text);

} // namespace kvx
