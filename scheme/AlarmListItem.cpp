#include "AlarmListItem.h"
#include "SchemeRenderer.h"

#include <Formats.h>

#include <QFontMetrics>
#include <QPainter>

namespace scheme {

QString alarmListItemText(const AlarmListEntry& e)
{
    const bool bold = e.bold == 1;
    return kvx::FormatDateTime(QStringLiteral("dd-mm-yy hh:mm:ss"), e.raisedAt) + QString(bold ? 8 : 16, QLatin1Char(' '))
           + QString::number(e.priority) + QString(bold ? 8 : 11, QLatin1Char(' ')) + e.message;
}

void drawAlarmListItem(QPainter& p, const QRect& rect, const AlarmListEntry& e, const QFont& font, const QColor& textColour)
{
    p.save();
    QFont f = font;
    QColor text = textColour;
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
