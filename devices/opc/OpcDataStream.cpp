/*
 * Reads and writes the data stream an OPC DA advise sink receives, in little-endian order. A
 * 20-byte group header (total size, item count, client group, transaction ID, status) comes first,
 * then one item header per item, then the values as 16-byte variants. An item header is 12 bytes:
 * client handle, value offset and quality. With time stamps it is 20 bytes, adding a FILETIME at
 * +12. parse() checks every size and offset against the stream and, on any failure, leaves `out`
 * empty. build() writes the same layout for test servers.
 */
#include "OpcDataStream.h"

#include <Opc.h>

#include <QtEndian>
#include <cstring>

namespace opcstream {

namespace {

constexpr int kGroupHeader = 20;
constexpr int kVariantSize = 16;
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr qint64 kFileTimeEpoch = 116444736000000000LL;

template <typename T>
T get(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<T>(b.constData() + at);
}

template <typename T>
void put(QByteArray& b, T v)
{
    char buf[sizeof(T)];
    qToLittleEndian<T>(v, buf);
    b.append(buf, sizeof(T));
}

bool readVariant(const QByteArray& s, qsizetype at, Item& item)
{
    // A variant is 16 bytes with its type word at +0 and its value at +8; all of it must lie
    // inside `s`.
    if (at < 0 || at + kVariantSize > s.size())
        return false;
    const quint16 vt = get<quint16>(s, at);
    const qsizetype data = at + 8;
    using namespace kvx::opc;
    switch (vt) {
    case VtEmpty: item.value = QVariant(); return true;
    case VtI2: item.value = int(get<qint16>(s, data)); return true;
    case VtI4: item.value = get<qint32>(s, data); return true;
    case VtUi1: item.value = uint(quint8(s[data])); return true;
    case VtUi2: item.value = uint(get<quint16>(s, data)); return true;
    case VtUi4: item.value = get<quint32>(s, data); return true;
    case VtBool: item.value = get<qint16>(s, data) != 0; return true;
    case VtR4: {
        const quint32 bits = get<quint32>(s, data);
        float f;
        std::memcpy(&f, &bits, 4);
        item.value = double(f);
        return true;
    }
    case VtR8: {
        const quint64 bits = get<quint64>(s, data);
        double d;
        std::memcpy(&d, &bits, 8);
        item.value = d;
        return true;
    }
    case VtBstr: {
        // A string's data follows its variant: a 4-byte byte count, then UTF-16 units. An odd
        // count, or one that runs past the stream, is refused.
        const qsizetype len = at + kVariantSize;
        if (len + 4 > s.size())
            return false;
        const quint32 bytes = get<quint32>(s, len);
        if (bytes % 2 != 0 || qsizetype(bytes) > s.size() - len - 4)
            return false;
        QString text(int(bytes / 2), Qt::Uninitialized);
        for (quint32 i = 0; i < bytes / 2; ++i)
            text[int(i)] = QChar(get<quint16>(s, len + 4 + 2 * i));
        item.value = text;
        item.isString = true;
        return true;
    }
    default:
        return false; // a type we do not know: the stream is not taken
    }
}

} // namespace

bool parse(const QByteArray& s, bool withTime, Group& out)
{
    out = Group();
    if (s.size() < kGroupHeader)
        return false;
    const quint32 size = get<quint32>(s, 0);
    const quint32 count = get<quint32>(s, 4);
    // The declared size must cover the header and lie within the bytes received; only that many
    // bytes are read.
    if (size < quint32(kGroupHeader) || size > quint32(s.size()))
        return false;
    const qsizetype header = withTime ? 20 : 12;
    if (count > quint32((size - kGroupHeader) / header))
        return false;
    out.clientGroup = get<quint32>(s, 8);
    out.transactionId = get<quint32>(s, 12);
    out.status = get<qint32>(s, 16);
    const QByteArray body = s.left(size);
    for (quint32 i = 0; i < count; ++i) {
        const qsizetype at = kGroupHeader + qsizetype(i) * header;
        Item item;
        item.clientHandle = get<quint32>(body, at);
        const quint32 offset = get<quint32>(body, at + 4);
        item.quality = get<quint16>(body, at + 8);
        if (withTime) {
            const qint64 ft = get<qint64>(body, at + 12);
            // FILETIME counts 100-ns ticks, and 10000 ticks make a millisecond. A stamp equal to
            // kFileTimeEpoch gives 0 ms since the Unix epoch.
            item.time = QDateTime::fromMSecsSinceEpoch((ft - kFileTimeEpoch) / 10000, Qt::UTC);
        }
        // A value must start after the last item header, inside the area the headers do not use.
        // One bad item throws away the whole group.
        if (offset < quint32(kGroupHeader + count * header) || !readVariant(body, offset, item)) {
            out = Group();
            return false;
        }
        out.items.append(item);
    }
    return true;
}

QByteArray build(const Group& g, bool withTime)
{
    const int header = withTime ? 20 : 12;
    QByteArray values;
    // Values start after every item header. Example: 2 items with time stamps start at 20 + 2*20 =
    // 60, which becomes the first item's offset.
    const int valuesStart = kGroupHeader + header * int(g.items.size());
    QList<quint32> offsets;
    for (const Item& item : g.items) {
        offsets.append(quint32(valuesStart + values.size()));
        QByteArray v(kVariantSize, '\0');
        using namespace kvx::opc;
        const QVariant& x = item.value;
        auto setVt = [&](quint16 vt) { qToLittleEndian<quint16>(vt, v.data()); };
        if (item.isString || x.typeId() == QMetaType::QString) {
            setVt(VtBstr);
            values.append(v);
            const QString t = x.toString();
            put<quint32>(values, quint32(t.size() * 2));
            for (QChar c : t)
                put<quint16>(values, c.unicode());
            // A zero unit ends the characters. It is not counted in the byte count, and parse()
            // never reads it.
            put<quint16>(values, 0);
            continue;
        }
        switch (x.typeId()) {
        // True is written as -1 (all bits set), while parse() takes any nonzero value as true.
        case QMetaType::Bool: setVt(VtBool); qToLittleEndian<qint16>(x.toBool() ? -1 : 0, v.data() + 8); break;
        case QMetaType::Int: setVt(VtI4); qToLittleEndian<qint32>(x.toInt(), v.data() + 8); break;
        case QMetaType::UInt: setVt(VtUi4); qToLittleEndian<quint32>(x.toUInt(), v.data() + 8); break;
        case QMetaType::Double: {
            setVt(VtR8);
            const double d = x.toDouble();
            quint64 bits;
            std::memcpy(&bits, &d, 8);
            qToLittleEndian<quint64>(bits, v.data() + 8);
            break;
        }
        default: setVt(VtEmpty); break;
        }
        values.append(v);
    }
    QByteArray out;
    // The size field covers the headers and all values, trailing string terminators included.
    put<quint32>(out, quint32(valuesStart + values.size()));
    put<quint32>(out, quint32(g.items.size()));
    put<quint32>(out, g.clientGroup);
    put<quint32>(out, g.transactionId);
    put<qint32>(out, g.status);
    for (int i = 0; i < g.items.size(); ++i) {
        const Item& item = g.items[i];
        put<quint32>(out, item.clientHandle);
        put<quint32>(out, offsets[i]);
        put<quint16>(out, item.quality);
        // Pads the item header from 10 to 12 bytes so the time stamp, when present, starts at +12.
        put<quint16>(out, 0);
        if (withTime)
            put<qint64>(out, item.time.toMSecsSinceEpoch() * 10000 + kFileTimeEpoch);
    }
    out.append(values);
    return out;
}

} // namespace opcstream
