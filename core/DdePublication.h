#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class VariableTable;

// The DDE item other programs read all current values from: service = the
// executable's name, topic "Ddekorvex", item "korvex".
inline constexpr char DdeTopic[] = "Ddekorvex";
inline constexpr char DdeItem[] = "korvex";

// A named drawn element of a scheme window with its state.
struct DrawnElementState {
    QString name;
    qint32 state = 0;
};

// The lines of the item: for every open scheme window (least recently active
// first) every named variable as name "=" value, then that window's named
// drawn elements as name "=" state. With no scheme window open, every named
// variable once.
QStringList BuildDdeItemLines(const VariableTable& vars, const QList<QList<DrawnElementState>>& windows);

// When the item is rebuilt: once a minute at second 35 of the wall clock.
// A tick that comes late and jumps that second still publishes its minute,
// once; a run that starts after second 35 waits for the next minute.
class DdePublishSchedule {
public:
    bool due(const QDateTime& now);
    void reset() { m_lastTick = {}; m_published = -1; }

private:
    QDateTime m_lastTick;
    qint64 m_published = -1; // the minute last published
};
