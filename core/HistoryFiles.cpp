#include "HistoryFiles.h"

#include "DayFiles.h"
#include "TextFile.h"

#include <QFileInfo>

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The lines of a day file; false when there is none or it cannot be read
// (`exists` and `error` of the day say which).
template <class Day>
bool readDayLines(const QString& path, Day& day, QStringList& lines)
{
    if (!QFileInfo(path).isFile())
        return false;
    day.exists = true;
    return kvx::readTextLines(path, lines, &day.error);
}

} // namespace

JournalLine SplitJournalLine(const QString& line)
{
    // "hh:nn:ss " as the journal writer starts every line.
    const bool timed = line.size() >= 8 && isDigit(line[0]) && isDigit(line[1]) && line[2] == QLatin1Char(':')
                       && isDigit(line[3]) && isDigit(line[4]) && line[5] == QLatin1Char(':') && isDigit(line[6])
                       && isDigit(line[7]) && (line.size() == 8 || line[8] == QLatin1Char(' '));
    if (!timed)
        return {QString(), line};
    return {line.left(8), line.mid(9)};
}

bool MaskUnreadable(QString& text)
{
    bool masked = false;
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == u'\t') {
            c = QLatin1Char(' ');
        } else if (u < 0x20 || u == 0x7F || u == 0xFFFD) {
            c = QChar(0xFFFD);
            masked = true;
        }
    }
    return masked;
}

JournalDay ReadJournalDay(const QString& path)
{
    JournalDay day;
    QStringList lines;
    if (!readDayLines(path, day, lines))
        return day;
    day.lines.reserve(lines.size());
    for (QString& l : lines) {
        if (l.isEmpty())
            continue;
        if (MaskUnreadable(l))
            ++day.unreadableLines;
        day.lines.append(SplitJournalLine(l));
    }
    return day;
}

MeasurementDay ReadMeasurementDay(const QString& path)
{
    MeasurementDay day;
    QStringList lines;
    if (!readDayLines(path, day, lines))
        return day;
    qsizetype first = 0;
    // The header: the first line, when it holds quoted names and no row's ";".
    if (!lines.isEmpty() && lines[0].contains(QLatin1Char('"')) && !lines[0].contains(QLatin1Char(';'))) {
        day.hasHeader = true;
        day.columns = DayFiles::HeaderTitles(lines[0]).mid(0, MeasurementDay::MaxValueColumns);
        for (QString& c : day.columns)
            if (MaskUnreadable(c))
                ++day.unreadableLines;
        first = 1;
    }
    day.rows.reserve(lines.size() - first);
    for (qsizetype i = first; i < lines.size(); ++i) {
        QString& l = lines[i];
        if (l.trimmed().isEmpty())
            continue;
        if (MaskUnreadable(l))
            ++day.unreadableLines;
        QStringList fields = l.split(QLatin1Char(';'));
        // Every field is followed by ";": the text after the last one is empty.
        if (fields.size() > 1 && fields.last().isEmpty())
            fields.removeLast();
        if (fields.size() > 1 + MeasurementDay::MaxValueColumns) {
            fields.erase(fields.begin() + 1 + MeasurementDay::MaxValueColumns, fields.end());
            ++day.cutRows;
        }
        day.widestRow = qMax(day.widestRow, int(fields.size()) - 1);
        day.rows.append(std::move(fields));
    }
    return day;
}
