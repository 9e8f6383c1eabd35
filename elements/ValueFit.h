#pragma once
#include <QFontMetrics>
#include <QString>

// How an element shows a value text in a room too small for it: never as a
// cut number, whose leading digits or sign would be lost.
namespace elements {

// The mark shown instead of a value text too wide for its room.
inline const QString& valueOverflowMark()
{
    static const QString mark = QStringLiteral("###");
    return mark;
}

// Whether the text holds a digit: cut, it could read as another number.
inline bool holdsDigit(const QString& text)
{
    for (const QChar c : text)
        if (c.isDigit())
            return true;
    return false;
}

// `text` as shown in `room` pixels of `fm`'s font: itself when it fits or
// holds no digit (a word is left to be clipped), else the overflow mark.
inline QString fittedValueText(const QFontMetrics& fm, const QString& text, int room)
{
    if (fm.horizontalAdvance(text) <= room || !holdsDigit(text))
        return text;
    return valueOverflowMark();
}

} // namespace elements
