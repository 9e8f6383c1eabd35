#pragma once
#include "SchemeHost.h"

#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

namespace scheme {

// Text of one alarm list item: time "dd-mm-yy hh:mm:ss", a gap, the priority,
// a gap and the message (16 and 11 blanks, 8 and 8 for a bold entry).
QString alarmListItemText(const AlarmListEntry& entry);

// Draws one item of an alarm list: with its own colours and boldness when
// the entry asks for them, the text at the rectangle's top-left corner.
void drawAlarmListItem(QPainter& p, const QRect& rect, const AlarmListEntry& entry, const QFont& font,
                       const QColor& textColour);

} // namespace scheme
