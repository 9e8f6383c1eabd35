/*
 * Holds the two fixed category tables, turns a tag value's raw octets into text or numbers by its
 * format, and keeps a list of tags indexed by common and object address. The setters on a tag copy
 * the old value, write the new one through TValue1, compare the two, and on the first value or a
 * difference flag the tag and tell the owning list its position. NextChanged then hands flagged
 * tags out one per call, clearing each flag. Add checks the name and address, posts an error
 * message on failure, and copies the accepted tag into an object the list owns.
 */
#include "iec104/Tags.h"

#include "iec104/MessBuff.h"
#include "iec104/TypeIdent.h"
#include "platform/Formats.h"

#include <cstring>
#include <limits>

// --- Categories -----------------------------------------------------------

TTagCategoryList::TTagCategoryList(int variant)
{
    // Variant 1 builds the kinds table and any other variant the formats table; each row is a
    // code, the octet count that formatOctets reads, and a display name.
    if (variant == 1) {
        m_items = {{0, 1, QStringLiteral("ТС")},
                   {1, 4, QStringLiteral("ТИТ")},
                   {2, 4, QStringLiteral("ТИИ")},
                   {3, 1, QStringLiteral("Телеуправление")}};
    } else {
        m_items = {{4, 1, QStringLiteral("ТС (1 бит)")},
                   {5, 1, QStringLiteral("ТС (2 бит)")},
                   {6, 2, QStringLiteral("ТИТ нормализованное")},
                   {7, 2, QStringLiteral("ТИТ масштабированное")},
                   {8, 4, QStringLiteral("ТИТ с плав.точкой")},
                   {9, 4, QStringLiteral("ТИИ")},
                   {10, 1, QStringLiteral("Дискретная(-64..63)")},
                   {11, 1, QStringLiteral("8 ТС (байт)")},
                   {12, 1, QStringLiteral("32 ТС (4 байта)")},
                   {13, 1, QStringLiteral("16 ТС с изм.(4 байта)")}};
    }
}

// Linear search that returns the first row with the code, or nullptr when no row has it.
const TTagCategory* TTagCategoryList::FindByCode(int code) const
{
    for (const TTagCategory& c : m_items)
        if (c.code == code)
            return &c;
    return nullptr;
}

// A function-local static, so each table is built once, on first use, and the returned reference
// stays valid for the whole program.
const TTagCategoryList& TTagCategoryList::Kinds()
{
    static const TTagCategoryList list(1);
    return list;
}

const TTagCategoryList& TTagCategoryList::Formats()
{
    static const TTagCategoryList list(2);
    return list;
}

// --- Values ---------------------------------------------------------------

namespace {

// The magnitude is 15 bits: the low 7 bits of raw[1] and all of raw[0]; bits 1 and 2 of the
// quality octet choose the divisor. Example: raw {0x10, 0x02} with quality 0x04 gives 2*256+16 =
// 528 and case 2, so 5.28.
double scaledValue(const TValue1& v)
{
    double x = double((v.raw[1] & 0x7F) * 256 + v.raw[0]);
    switch ((v.quality >> 1) & 0x03) {
    case 1: return x * 0.1;
    case 2: return x * 0.01;
    case 3: return x * 0.001;
    default: return x;
    }
}

// Little-endian sign-magnitude: the top bit of raw[3] is the sign and the other 31 bits the
// magnitude, so raw {1, 0, 0, 0x80} gives -1.
qint64 counterValue(const TValue1& v)
{
    qint64 x = qint64(v.raw[0]) | (qint64(v.raw[1]) << 8) | (qint64(v.raw[2]) << 16) | (qint64(v.raw[3] & 0x7F) << 24);
    return (v.raw[3] & 0x80) ? -x : x;
}

// Six magnitude bits; bit 6 turns the result into the bitwise complement, so raw[0] = 0x45 gives x
// = 5 and then ~5 = -6.
int stepValue(const TValue1& v)
{
    int x = v.raw[0] & 0x3F;
    return (v.raw[0] & 0x40) ? ~x : x;
}

// Octets are taken little-endian and the bits copied with memcpy rather than cast, which
// reinterprets them as a float without breaking aliasing rules.
float floatValue(const TValue1& v)
{
    quint32 bits = quint32(v.raw[0]) | (quint32(v.raw[1]) << 8) | (quint32(v.raw[2]) << 16) | (quint32(v.raw[3]) << 24);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Three decimals, padded on the left to at least eight characters; longer text is not cut.
QString fixed83(double x)
{
    return kvx::FormatFixed(x, 3).rightJustified(8, QLatin1Char(' '));
}

} // namespace

// Clamped to 0..kRawOctets so the loops over raw never leave the array; 0 when no format is set.
int TValue1::formatOctets() const
{
    if (!format)
        return 0;
    return qBound(0, int(format->octets), kRawOctets);
}

// Copies kind, format and quality, plus the format's octets and a valid time only when a format is
// set; other fields keep TValue1's defaults.
TValue1 TValue1::CreateCopy(const TValue1& s)
{
    TValue1 v;
    v.kind = s.kind;
    v.format = s.format;
    v.qualitySet = s.qualitySet;
    v.quality = s.quality;
    if (s.format) {
        const int n = s.formatOctets();
        for (int i = 0; i < n; ++i)
            v.raw[size_t(i)] = s.raw[size_t(i)];
        if (s.time.isValid())
            v.time = s.time;
    }
    return v;
}

// Writes only raw[0]; the quality changes only when setQuality is true, and an invalid moment
// keeps the previous time.
void TValue1::SetPoint(quint8 octet, quint8 qualityOctet, const TTagCategory* fmt, quint8 valueClassOctet,
                       const QDateTime& moment, bool setQuality)
{
    valueClass = valueClassOctet;
    format = fmt;
    if (setQuality) {
        qualitySet = true;
        quality = qualityOctet;
    }
    raw[0] = octet;
    if (moment.isValid())
        time = moment;
}

// Reads n octets from octets[offset] onward, with n taken from the format just stored; a null
// pointer leaves raw as it was.
void TValue1::SetRaw(const quint8* octets, const TTagCategory* fmt, quint8 valueClassOctet, const QDateTime& moment,
                     bool setQuality, quint8 qualityOctet, int offset)
{
    valueClass = valueClassOctet;
    format = fmt;
    if (setQuality) {
        qualitySet = true;
        quality = qualityOctet;
    }
    const int n = formatOctets();
    if (octets)
        for (int i = 0; i < n; ++i)
            raw[size_t(i)] = octets[offset + i];
    if (moment.isValid())
        time = moment;
}

// Differs when this value has a quality set and the old one does not, or when the quality octets
// or this format's octets differ; time is not compared.
bool TValue1::SameAs(const TValue1& old) const
{
    if ((qualitySet && !old.qualitySet) || quality != old.quality)
        return false;
    const int n = formatOctets();
    for (int i = 0; i < n; ++i)
        if (raw[size_t(i)] != old.raw[size_t(i)])
            return false;
    return true;
}

QString TValue1::ValueText() const
{
    if (!format)
        return QStringLiteral("????");
    const int code = format->code;
    switch (code) {
    case kFmtSingle:
    case kFmtBits8:
        return (raw[0] & 1) ? QStringLiteral("вкл ") : QStringLiteral("откл");
    case kFmtDouble:
        // The two low bits give four states: 0 undetermined, 1 off, 2 on, 3 intermediate.
        switch (raw[0] & 3) {
        case 0: return QStringLiteral("не опред.");
        case 1: return QStringLiteral("откл");
        case 2: return QStringLiteral("вкл ");
        default: return QStringLiteral("переходн.");
        }
    case kFmtNormalised:
        // Two octets little-endian, read as signed 16-bit: {0xFF, 0xFF} gives -1.
        return QString::number(qint16(quint16(raw[0] | (raw[1] << 8))));
    case kFmtScaled:
        return fixed83(scaledValue(*this));
    case kFmtFloat:
        return fixed83(double(floatValue(*this)));
    case kFmtCounter:
        return QString::number(counterValue(*this));
    case kFmtStep:
        return QString::number(stepValue(*this));
    default:
        return QStringLiteral("!!!! не определен вывод величины");
    }
}

// --- Tags -----------------------------------------------------------------

void TTagSignal::Assign(const QString& name, int commonAddress, int signalIndex, const TTagCategory* kind,
                        int objectAddress)
{
    m_name = name;
    m_commonAddress = commonAddress;
    m_signalIndex = signalIndex;
    m_value.kind = kind;
    m_objectAddress = objectAddress;
}

void TTagSignal::GetValue(int& state, quint8& qualityOctet, QDateTime& moment, double& number) const
{
    // Outputs are reset first, so with no format or an unlisted code the caller gets state 0 and
    // number 0, while quality and time are still filled in.
    state = 0;
    number = 0;
    qualityOctet = m_value.quality;
    moment = m_value.time;
    if (!m_value.format)
        return;
    switch (m_value.format->code) {
    case kFmtSingle:
    case kFmtBits8: state = m_value.raw[0] & 1; break;
    // A double point counts as on only in state 2; off, undetermined and intermediate all give 0.
    case kFmtDouble: state = (m_value.raw[0] & 3) == 2 ? 1 : 0; break;
    case kFmtNormalised: number = qint16(quint16(m_value.raw[0] | (m_value.raw[1] << 8))); break;
    case kFmtScaled: number = scaledValue(m_value); break;
    case kFmtFloat: number = floatValue(m_value); break;
    case kFmtCounter: state = int(counterValue(m_value)); break;
    case kFmtStep: state = stepValue(m_value); break;
    default: break;
    }
}

void TTagSignal::setChanged()
{
    // Besides the flag, the owning list is told this tag's position so that its changed-scan can
    // find it.
    m_changed = true;
    if (m_owner)
        m_owner->noteFlagged(m_position);
}

void TTagSignal::NoteChange(bool equal)
{
    // The first value always counts as a change, even when it equals the initial value.
    if (!m_valued) {
        m_valued = true;
        setChanged();
    } else if (!equal) {
        setChanged();
    }
}

void TTagSignal::SetSinglePoint(int value, quint8 qualityOctet, const QDateTime& moment)
{
    // When the type row is missing, the value class falls back to 0; the copy taken before the
    // write is what SameAs compares against.
    const TTypeIdent* row = StandardTypeIdents().FindByIndex(kIdxSinglePointTB);
    const TTagCategory* fmt = TTagCategoryList::Formats().FindByCode(kFmtSingle);
    const TValue1 before = TValue1::CreateCopy(m_value);
    m_value.SetPoint(quint8(value), qualityOctet, fmt, row ? row->valueClass : 0, moment, true);
    NoteChange(m_value.SameAs(before));
}

void TTagSignal::SetFloatValue(quint8 qualityOctet, double value, const QDateTime& moment)
{
    const TTypeIdent* row = StandardTypeIdents().FindByIndex(kIdxFloatTF);
    const TTagCategory* fmt = TTagCategoryList::Formats().FindByCode(kFmtFloat);
    // A value beyond the single float's range goes out as the largest float
    // of its sign with the overflow bit (OV) set.
    constexpr double kMax = double(std::numeric_limits<float>::max());
    float f;
    // True only for NaN, which is passed through as a float NaN without the overflow bit.
    if (value != value) {
        f = float(value);
    } else if (value > kMax || value < -kMax) {
        f = value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
        qualityOctet |= kQualOV;
    } else {
        f = float(value);
    }
    quint32 bits;
    std::memcpy(&bits, &f, 4);
    // Stored little-endian, the same order floatValue reads back.
    const quint8 octets[4] = {quint8(bits), quint8(bits >> 8), quint8(bits >> 16), quint8(bits >> 24)};
    const TValue1 before = TValue1::CreateCopy(m_value);
    m_value.SetRaw(octets, fmt, row ? row->valueClass : 0, moment, true, qualityOctet, 0);
    NoteChange(m_value.SameAs(before));
}

// --- Tag list -------------------------------------------------------------

TTagSignalList::~TTagSignalList() { Clear(); }

void TTagSignalList::Clear()
{
    // Each tag's owner pointer is cleared before the tags are destroyed, and the changed-scan
    // restarts at position 0.
    for (auto& t : m_tags)
        t->m_owner = nullptr;
    m_tags.clear();
    m_byAddress.clear();
    m_firstChanged = 0;
}

int TTagSignalList::FindByAddress(int commonAddress, int objectAddress, TTagSignal*& slot) const
{
    // Returns the tag's position, or -1 with slot left untouched.
    auto it = m_byAddress.constFind(key(commonAddress, objectAddress));
    if (it == m_byAddress.constEnd())
        return -1;
    slot = m_tags[size_t(it.value())].get();
    return it.value();
}

bool TTagSignalList::NextChanged(TTagSignal*& slot)
{
    const int n = Count();
    // Scans from the remembered start and hands out tags in position order, clearing the flag of
    // the one returned; at the end the start is set to the count.
    for (int i = qMax(0, m_firstChanged); i < n; ++i) {
        TTagSignal* t = m_tags[size_t(i)].get();
        if (t->m_changed) {
            t->m_changed = false;
            m_firstChanged = i + 1;
            slot = t;
            return true;
        }
    }
    m_firstChanged = n;
    return false;
}

bool TTagSignalList::Add(const TTagSignal& tag)
{
    QString error;
    if (tag.m_name.isEmpty())
        error = QStringLiteral("Не задано имя тега");
    // The duplicate check runs only when both addresses are nonzero; when both checks fail, the
    // duplicate message replaces the missing-name one.
    if (tag.m_commonAddress != 0 && tag.m_objectAddress != 0) {
        TTagSignal* other = nullptr;
        if (FindByAddress(tag.m_commonAddress, tag.m_objectAddress, other) >= 0 && other) {
            // Addresses are shown in upper-case hex, zero-padded: common address 0x1A appears as
            // 001A.
            error = QStringLiteral("Повтор адреса. имя1=") + tag.m_name + QStringLiteral(" имя2=") + other->m_name
                + QStringLiteral(" AsduAddress=")
                + QString::number(quint32(tag.m_commonAddress), 16).toUpper().rightJustified(4, QLatin1Char('0'))
                + QStringLiteral(" ObjAddress=")
                + QString::number(quint32(tag.m_objectAddress), 16).toUpper().rightJustified(6, QLatin1Char('0'));
        }
    }
    if (!error.isEmpty()) {
        PostIecMessage(kMsgError, error);
        return false;
    }
    auto t = std::make_unique<TTagSignal>();
    t->m_name = tag.m_name;
    t->m_commonAddress = tag.m_commonAddress;
    t->m_objectAddress = tag.m_objectAddress;
    t->m_signalIndex = tag.m_signalIndex;
    t->m_value = TValue1::CreateCopy(tag.m_value);
    t->m_owner = this;
    t->m_position = Count();
    const quint64 k = key(t->m_commonAddress, t->m_objectAddress);
    // Only the first tag with a given key is indexed, so a later tag sharing it, possible when an
    // address is 0, is reached only through the list itself.
    if (!m_byAddress.contains(k))
        m_byAddress.insert(k, t->m_position);
    m_tags.push_back(std::move(t));
    return true;
}
