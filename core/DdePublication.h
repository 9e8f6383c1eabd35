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

// When a task of the wall clock's minutes is due: at `second` of every
// minute divisible by `everyMinutes`. A tick that comes late and jumps that
// second still does its minute's task, once; a run that starts after the
// second waits for the next such minute.
class MinuteSecondSchedule {
public:
    explicit MinuteSecondSchedule(int second, int everyMinutes = 1) : m_second(second), m_every(everyMinutes) {}
    bool due(const QDateTime& now);
    void reset() { m_lastTick = {}; m_done = -1; }

private:
    int m_second;
    int m_every;
    QDateTime m_lastTick;
    qint64 m_done = -1; // the minute whose task was done
};

// When the item is rebuilt: once a minute at second 35 of the wall clock.
class DdePublishSchedule : public MinuteSecondSchedule {
public:
    DdePublishSchedule() : MinuteSecondSchedule(35) {}
};
