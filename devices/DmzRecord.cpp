/*
 * Builds and parses the relay's "<name=value>" records. buildRecord encodes a pair as Windows-1251
 * bytes and refuses texts that hold a delimiter. DmzRecordParser::feed appends each read to a
 * per-connection buffer, hands every complete record through splitRecord, and counts the bytes it
 * skips or drops. Between calls the buffer keeps only an unfinished record.
 */
#include "DmzRecord.h"

#include "Cp1251.h"

namespace kvx::dmz {

bool isSendable(const QString& name, const QString& value)
{
    // A '>' inside a text would close the record early, and a '<' would make the parser discard
    // what came before it.
    const auto clean = [](const QString& s) {
        return !s.contains(QLatin1Char('<')) && !s.contains(QLatin1Char('>'));
    };
    return clean(name) && clean(value);
}

QByteArray buildRecord(const QString& name, const QString& value)
{
    if (!isSendable(name, value))
        return {};
    QByteArray out;
    // Windows-1251 takes one byte per character, plus '<', '=' and '>'.
    out.reserve(name.size() + value.size() + 3);
    out += '<';
    out += kvx::toCp1251(name);
    out += '=';
    out += kvx::toCp1251(value);
    out += '>';
    return out;
}

DmzRecord splitRecord(const QString& inner)
{
    const qsizetype eq = inner.indexOf(QLatin1Char('='));
    // eq >= 1 needs a non-empty name: "a=b=c" gives "a" and "b=c", while "=5" and "x" each name
    // themselves as their value.
    if (eq >= 1)
        return {inner.left(eq), inner.mid(eq + 1)};
    return {inner, inner};
}

QList<DmzRecord> DmzRecordParser::feed(const QByteArray& bytes)
{
    QList<DmzRecord> out;
    m_buffer += bytes;
    qsizetype pos = 0;
    const qsizetype size = m_buffer.size();
    while (pos < size) {
        // Junk up to the next '<', or to the end of the buffer, is counted and passed over.
        if (m_buffer[pos] != '<') {
            const qsizetype open = m_buffer.indexOf('<', pos);
            const qsizetype end = open < 0 ? size : open;
            m_counters.skippedBytes += quint64(end - pos);
            pos = end;
            continue;
        }
        const qsizetype close = m_buffer.indexOf('>', pos + 1);
        const qsizetype reopen = m_buffer.indexOf('<', pos + 1);
        // With "<a<b=1>", the '<' at 2 comes before the '>' at 6, so the two bytes "<a" are
        // skipped and "<b=1>" is read next.
        if (reopen >= 0 && (close < 0 || reopen < close)) {
            // "<" again before this record closed: what came before it is no record.
            m_counters.skippedBytes += quint64(reopen - pos);
            pos = reopen;
            continue;
        }
        if (close < 0)
            break; // the rest comes with a later read
        out.append(splitRecord(kvx::fromCp1251(m_buffer.mid(pos + 1, close - pos - 1))));
        ++m_counters.records;
        pos = close + 1;
    }
    // After this, the buffer is empty or starts with the '<' of an open record.
    m_buffer.remove(0, pos);
    // An open record past 64 KiB is dropped whole. Its later bytes, up to the next '<', are then
    // skipped as junk.
    if (m_buffer.size() > MaxPending) {
        ++m_counters.overlongDropped;
        m_counters.skippedBytes += quint64(m_buffer.size());
        m_buffer.clear();
    }
    return out;
}

} // namespace kvx::dmz
