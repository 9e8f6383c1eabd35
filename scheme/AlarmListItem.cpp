/*
 * Formats and paints one alarm list row; the text comes from AlarmLineText with the bold flag
 * passed through.
 */
#include "AlarmListItem.h"
#include "SchemeRenderer.h"

#include <Alarms.h>

#include <QFontMetrics>
#include <QPainter>

namespace scheme {

QString alarmListItemText(const AlarmListEntry& e)
{
    return AlarmLineText(e.raisedAt, e.priority, e.message, e.bold == 1);
}

void drawAlarmListItem(QPainter& p, const QRect& rect, const AlarmListEntry& e, const QFont& font, const QColor& textColour)
{
    p.save();
    QFont f = font;
    QColor text = textColour;
    // Only useStyle 1 fills the background and overrides colour and boldness; otherwise the
    // caller's font and colour stand as given.
    if (e.useStyle == 1) {
        p.fillRect(rect, toQColor(e.backColor));
        text = toQColor(e.fontColor);
        f.setBold(e.bold == 1);
    }
    p.setFont(f);
    p.setPen(text);
    const QFontMetrics fm(f);
    p.drawText(QPoint(rect.left(), rect.top() + fm.ascent()), alarmListItemText(e));
    p.restore();
}

} // namespace scheme
