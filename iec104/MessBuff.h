#pragma once
#include "MonotonicClock.h"

#include <QDateTime>
#include <QString>
#include <QVector>
#include <QtGlobal>
#include <array>

// Diagnostic message ring of the station, the millisecond interval timers of
// the links, the byte counter of a connection and the seven-octet time tag.

// --- Message ring ---------------------------------------------------------

// Category bits of the station's texts.
enum : quint32 {
    kMsgError = 0,          // errors: always kept
    kMsgBadStart = 1,       // bad first octet of a frame
    kMsgFrames = 16,        // "(iec0)" frame traces
    kMsgCommands = 128,     // "(iec3)" command handling
    kMsgLink = 65536,       // "(iec5)" link events
};

class TMessBuff {
public:
    explicit TMessBuff(int capacity);

    // Stores the text unless its category is filtered out or the ring is full;
    // the last free slot gets the overflow notice instead of the text.
    void Add(quint32 category, const QString& text, const QDateTime& time = QDateTime());

    int capacity() const { return m_capacity; }
    int count() const { return m_count; }
    QString text(int i) const { return (i >= 0 && i < m_count) ? m_texts[(m_start + i) % m_capacity] : QString(); }
    QDateTime time(int i) const { return (i >= 0 && i < m_count) ? m_times[(m_start + i) % m_capacity] : QDateTime(); }

private:
    int m_capacity;
    QVector<QString> m_texts;
    QVector<QDateTime> m_times;
    int m_start = 0;
    int m_count = 0;
};

// The program's ring (created at the first start of the station).
TMessBuff* MessBuff();
void CreateMessBuff(int capacity);      // does nothing when it exists
void DestroyMessBuff();                 // tests only
quint32& MessCategoryMask();            // starts at 0

// Posts to the program's ring; stops the program when the ring does not exist.
void PostIecMessage(quint32 category, const QString& text, const QDateTime& time = QDateTime());

// True when a text of this category is kept (category 0 always is).
inline bool IecMessageWanted(quint32 category) { return category == 0 || (category & MessCategoryMask()) != 0; }

// Posts the text that makeText() builds, building it only when its category
// is asked for: a frame's trace costs nothing while nobody reads it.
template <class MakeText>
void PostIecTrace(quint32 category, MakeText&& makeText)
{
    if (IecMessageWanted(category))
        PostIecMessage(category, makeText());
}

// --- Interval timers ------------------------------------------------------

class TTimeChecker {
public:
    // mode 0: stopped; mode 1: started now.
    explicit TTimeChecker(int mode = 0, const IMonoClock* clock = nullptr);
    virtual ~TTimeChecker() = default;

    void setClock(const IMonoClock* clock) { m_clock = clock ? clock : &SteadyClock(); }

    void Start();                       // now
    void StartAt(qint64 momentMs);
    void Stop();
    bool IsRunning() const { return m_running; }

    // Milliseconds since the start; a timer never started reports a huge value.
    qint64 ElapsedMs() const;
    qint64 ElapsedMs(qint64& now) const;

    // True when more than limitMs have passed (strictly). When true, mode 0
    // stops the timer, mode 1 restarts it at the moment read.
    bool Expired(qint64 limitMs, int mode);

private:
    const IMonoClock* m_clock;
    qint64 m_startMs = 0;
    bool m_started = false;             // has a start moment at all
    bool m_running = false;
};

class TTimeCheckPause : public TTimeChecker { public: using TTimeChecker::TTimeChecker; };
class TTimeTrace : public TTimeChecker { public: using TTimeChecker::TTimeChecker; };

// Octets received plus octets sent by one connection.
class TTraceTraffic {
public:
    explicit TTraceTraffic(const IMonoClock* clock = nullptr) : m_timer(1, clock) {}
    void AddBytes(qint64 n) { m_total += n; }
    qint64 total() const { return m_total; }
    const TTimeTrace& timer() const { return m_timer; }
private:
    qint64 m_total = 0;
    TTimeTrace m_timer;
    qint32 m_spare = 0;
};

// --- CP56Time2a -----------------------------------------------------------

using CP56Time2a = std::array<quint8, 7>;

// Wall-clock moment (local time) to the seven-octet time tag: ms of the
// minute, minutes, hours, day of month, month, year mod 100; the invalid,
// summer-time and day-of-week bits are 0. An invalid moment encodes as
// 3 April 1900 00:00:00.000.
CP56Time2a DateTimeToCP56Time2a(const QDateTime& moment);

struct CP56Decoded {
    QDateTime moment;                   // local time, years 2000..2099
    bool invalid = false;               // IV bit of the minute octet
    bool summer = false;                // SU bit of the hour octet
    int dayOfWeek = 0;                  // 0 = not used, 1 = Monday
};

// Reads a time tag; false when fewer than 7 octets are given or a field is
// out of range (the tag is then not a date at all).
bool CP56Time2aToDateTime(const quint8* octets, int count, CP56Decoded& out);
