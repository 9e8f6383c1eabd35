#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

// The DMZ relay's wire format: a byte stream of records "<" name "=" value
// ">", back to back, texts in Windows-1251. The first "=" separates name and
// value; a record without "=" (or with "=" first) names itself as its value.
// Names and values never hold "<" or ">".
namespace kvx::dmz {

struct DmzRecord {
    QString name;
    QString value;
    bool operator==(const DmzRecord&) const = default;
};

// Whether a name and value can travel in a record.
bool isSendable(const QString& name, const QString& value);

// The bytes of one record; empty when the name or value holds "<" or ">"
// (such a record would break the stream for everything after it).
QByteArray buildRecord(const QString& name, const QString& value);

// Name and value of one record's inner text (between "<" and ">").
DmzRecord splitRecord(const QString& inner);

// Cuts records out of the bytes one connection receives. A record split
// across reads waits for its rest; bytes before a "<" are skipped; a record
// still open after MaxPending bytes is dropped. Everything dropped is counted.
class DmzRecordParser {
public:
    static constexpr int MaxPending = 64 * 1024;

    // The records completed by `bytes`, in stream order.
    QList<DmzRecord> feed(const QByteArray& bytes);

    struct Counters {
        quint64 records = 0;        // complete records handed out
        quint64 skippedBytes = 0;   // bytes outside any record
        quint64 overlongDropped = 0; // open records dropped at the bound
    };
    const Counters& counters() const { return m_counters; }
    // Bytes of an open record waiting for its ">".
    int pending() const { return int(m_buffer.size()); }

private:
    QByteArray m_buffer; // empty, or starts with "<"
    Counters m_counters;
};

} // namespace kvx::dmz
