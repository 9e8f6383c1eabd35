/*
 * Keeps the program's single diagnostic message ring behind a category filter, millisecond
 * interval timers read from an injectable monotonic clock, and conversion between a local
 * date-time and the seven-octet CP56Time2a tag. Texts reach the ring through PostIecMessage, which
 * needs CreateMessBuff to have run first. Once every slot of the ring is used it stores nothing
 * more.
 */
#include "iec104/MessBuff.h"

#include "iec104/Foundation.h"

#include <limits>
#include <memory>

// --- Message ring ---------------------------------------------------------

TMessBuff::TMessBuff(int capacity) : m_capacity(qMax(1, capacity))
{
    m_texts.resize(m_capacity);
    m_times.resize(m_capacity);
}

void TMessBuff::Add(quint32 category, const QString& text, const QDateTime& time)
{
    // Category 0 always passes; any other category needs at least one of its bits in the global
    // mask, so kMsgFrames (16) is kept only while bit 16 is set there.
    if (category != 0 && (category & MessCategoryMask()) == 0)
        return;
    if (m_count >= m_capacity)
        return;
    // Slots fill in order from m_start and wrap with the modulo: with capacity 4, start 0 and
    // count 2, the text goes to slot 2.
    const int slot = (m_start + m_count) % m_capacity;
    m_texts[slot] = text;
    m_times[slot] = time;
    ++m_count;
    // When this text takes the last slot it is replaced by the overflow notice, so a reader sees
    // that later texts were not kept.
    if (m_count == m_capacity)
        m_texts[slot] = QStringLiteral("*** ERROR: ПЕРЕПОЛНЕНИЕ TMessBuff!!!");
}

namespace {
std::unique_ptr<TMessBuff>& ring()
{
    // A function-local static, so every caller reaches the same ring; it stays empty until
    // CreateMessBuff.
    static std::unique_ptr<TMessBuff> r;
    return r;
}
} // namespace

TMessBuff* MessBuff() { return ring().get(); }

void CreateMessBuff(int capacity)
{
    if (!ring())
        ring() = std::make_unique<TMessBuff>(capacity);
}

void DestroyMessBuff() { ring().reset(); }

quint32& MessCategoryMask()
{
    static quint32 mask = 0;
    return mask;
}

void PostIecMessage(quint32 category, const QString& text, const QDateTime& time)
{
    if (category != 0 && (category & MessCategoryMask()) == 0)
        return;
    // Posting before CreateMessBuff halts the program instead of dropping the text.
    if (!ring()) {
        HaltWithMessage(QStringLiteral("!!!Не создан класс TMessBuff!\rПрочитай Help в u_MessBuff.pas!"));
        return;
    }
    ring()->Add(category, text, time);
}

// --- Interval timers ------------------------------------------------------

TTimeChecker::TTimeChecker(int mode, const IMonoClock* clock) : m_clock(clock ? clock : &SteadyClock())
{
    if (mode == 1)
        Start();
}

void TTimeChecker::Start() { StartAt(m_clock->nowMs()); }

void TTimeChecker::StartAt(qint64 momentMs)
{
    m_startMs = momentMs;
    m_started = true;
    m_running = true;
}

void TTimeChecker::Stop() { m_running = false; }

qint64 TTimeChecker::ElapsedMs(qint64& now) const
{
    now = m_clock->nowMs();
    // A timer that never had a start moment reports INT32_MAX, so Expired treats it as long
    // overdue; now is filled in either way.
    if (!m_started)
        return std::numeric_limits<qint32>::max();
    return now - m_startMs;
}

qint64 TTimeChecker::ElapsedMs() const
{
    qint64 now;
    return ElapsedMs(now);
}

bool TTimeChecker::Expired(qint64 limitMs, int mode)
{
    qint64 now;
    // The comparison is strict: with a limit of 1000, an elapsed 1000 ms has not yet expired,
    // while 1001 has.
    if (ElapsedMs(now) <= limitMs)
        return false;
    // A restart reuses the moment read for the comparison, so the clock is read only once.
    if (mode == 0)
        Stop();
    else if (mode == 1)
        StartAt(now);
    return true;
}

// --- CP56Time2a -----------------------------------------------------------

CP56Time2a DateTimeToCP56Time2a(const QDateTime& moment)
{
    QDate d(1900, 4, 3);
    QTime t(0, 0, 0, 0);
    // Any invalid part of the moment falls back to the fixed date and midnight set above.
    if (moment.isValid() && moment.date().isValid() && moment.time().isValid()) {
        d = moment.date();
        t = moment.time();
    }
    // Seconds and milliseconds share two octets, low octet first: 12.345 s gives 12345 = 0x3039,
    // stored as 0x39 then 0x30.
    const int ms = t.second() * 1000 + t.msec();
    CP56Time2a out{};
    out[0] = quint8(ms & 0xFF);
    out[1] = quint8(ms >> 8);
    out[2] = quint8(t.minute());
    out[3] = quint8(t.hour());
    out[4] = quint8(d.day());
    out[5] = quint8(d.month());
    // The double modulo keeps the year octet within 0..99 even for negative years.
    out[6] = quint8(((d.year() % 100) + 100) % 100);
    return out;
}

bool CP56Time2aToDateTime(const quint8* o, int count, CP56Decoded& out)
{
    out = CP56Decoded();
    if (!o || count < 7)
        return false;
    const int ms = o[0] | (o[1] << 8);
    // Flag bits are masked off before the range checks, because the top bits of the minute, hour
    // and day octets carry IV, SU and the day of week.
    const int minute = o[2] & 0x3F;
    const int hour = o[3] & 0x1F;
    const int day = o[4] & 0x1F;
    const int month = o[5] & 0x0F;
    const int year = 2000 + (o[6] & 0x7F);
    if (ms > 59999 || minute > 59 || hour > 23 || day < 1 || month < 1 || month > 12 || (o[6] & 0x7F) > 99)
        return false;
    const QDate date(year, month, day);
    // This catches days that pass the 1..31 check but not their month, such as 31 April.
    if (!date.isValid())
        return false;
    out.invalid = (o[2] & 0x80) != 0;
    out.summer = (o[3] & 0x80) != 0;
    out.dayOfWeek = (o[4] >> 5) & 0x07;
    out.moment = QDateTime(date, QTime(hour, minute, ms / 1000, ms % 1000));
    return true;
}
