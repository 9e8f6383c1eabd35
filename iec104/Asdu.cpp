/*
 * Parses and builds ASDUs using the field sizes taken from a link's parameters. CreateFromOctets
 * reads the fixed fields from received octets and keeps everything from the first object address
 * onward in data, with parsed set. CreateHeader and CreateWithData build outgoing ASDUs whose data
 * leaves out the first object address, which the frame builder writes. Mirror turns a received
 * ASDU into a reply by dropping those address octets. Both paths look up the type row, and
 * IsWellFormed and AsText need that row.
 */
#include "iec104/Asdu.h"

#include "iec104/MessBuff.h"

namespace {
void takeSizes(TIEC_ASDUt& a, const TIecLinkParams& p)
{
    // The effective sizes from the parameters, not fixed values, decide every offset below and in
    // the frame builder.
    a.causeSize = p.EffectiveCauseSize();
    a.commonAddressSize = p.EffectiveCommonAddressSize();
    a.objectAddressSize = p.EffectiveObjectAddressSize();
}

const TTypeIdent* findRow(const TTypeIdentList& types, int typeId)
{
    const TTypeIdent* row = types.FindById(typeId);
    // An unknown type posts an error to the message ring and gives a null row, but the ASDU is
    // still created.
    if (!row)
        PostIecMessage(kMsgError, QStringLiteral("Нет идентификатора типа=") + QString::number(typeId));
    return row;
}
} // namespace

std::unique_ptr<TIEC_ASDUt> TIEC_ASDUt::CreateFromOctets(const quint8* o, int total, int start, int length,
                                                         const TIecLinkParams& params, const TTypeIdentList& types)
{
    // The range test is written as length > total - start, not start + length > total, so that
    // large values cannot overflow the sum.
    if (!o || start < 0 || length < 0 || total < 0 || start > total || length > total - start)
        return nullptr;
    auto a = std::make_unique<TIEC_ASDUt>();
    takeSizes(*a, params);
    // The header is type and qualifier (2) plus the cause and common address sizes. With sizes 2,
    // 2 and 3 that is 6, so at least 9 octets are needed.
    const int header = 2 + a->causeSize + a->commonAddressSize;
    if (length < header + a->objectAddressSize)
        return nullptr;
    a->parsed = true;
    a->typeId = o[start];
    a->qualifier = o[start + 1];
    a->cause = o[start + 2];
    int pos = start + 3;
    if (a->causeSize > 1)
        a->originatorAddress = o[pos++];
    a->commonAddress = o[pos++];
    // Multi-octet addresses are little-endian: the low octet comes first.
    if (a->commonAddressSize > 1)
        a->commonAddress |= o[pos++] << 8;
    for (int i = 0; i < a->objectAddressSize; ++i)
        a->objectAddress |= o[pos++] << (8 * i);
    // The low seven bits of the qualifier give the object count; bit 7 is the SQ flag tested by
    // IsSequence.
    a->numberOfObjects = a->qualifier & 0x7F;
    // data starts at start+header and so still holds the first object address, as parsed=true
    // marks.
    a->data = QByteArray(reinterpret_cast<const char*>(o + start + header), length - header);
    a->row = findRow(types, a->typeId);
    return a;
}

std::unique_ptr<TIEC_ASDUt> TIEC_ASDUt::CreateHeader(int typeId, const TIecLinkParams& params, int dataLength,
                                                     int objectAddress, int commonAddress, int cause, int qualifier,
                                                     const TTypeIdentList& types)
{
    auto a = std::make_unique<TIEC_ASDUt>();
    takeSizes(*a, params);
    a->typeId = typeId & 0xFF;
    a->qualifier = qualifier & 0xFF;
    a->cause = cause & 0xFF;
    // The originator comes from the link parameters, not from an argument.
    a->originatorAddress = params.originatorAddress & 0xFF;
    a->objectAddress = objectAddress;
    a->commonAddress = commonAddress;
    a->numberOfObjects = a->qualifier & 0x7F;
    // Data is zero-filled to the given length; a negative length gives empty data.
    a->data = QByteArray(qMax(0, dataLength), '\0');
    a->row = findRow(types, a->typeId);
    return a;
}

std::unique_ptr<TIEC_ASDUt> TIEC_ASDUt::CreateWithData(int typeId, const TIecLinkParams& params,
                                                       const QByteArray& octets, int objectAddress, int commonAddress,
                                                       int cause, int qualifier, const TTypeIdentList& types)
{
    auto a = CreateHeader(typeId, params, 0, objectAddress, commonAddress, cause, qualifier, types);
    // The zero-length data from CreateHeader is replaced by the given octets.
    a->data = octets;
    return a;
}

std::unique_ptr<TIEC_ASDUt> TIEC_ASDUt::Mirror(const TIEC_ASDUt& r, int causeOctet)
{
    // The copy keeps the received originator, addresses, type row and sizes; only the cause
    // changes.
    auto a = std::make_unique<TIEC_ASDUt>(r);
    a->cause = causeOctet & 0xFF;
    if (r.parsed) {
        // Dropping the first object address octets brings the data into the built form, where the
        // frame builder writes objectAddress itself.
        a->data = r.data.mid(r.objectAddressSize);
        a->parsed = false;
    }
    return a;
}

bool TIEC_ASDUt::IsWellFormed() const
{
    if (!row || !parsed || numberOfObjects < 1)
        return false;
    // With SQ=1 one address is followed by n elements; otherwise each object carries its own
    // address. For example, with 1-octet elements, no time tag, n=3 and 3-octet addresses, SQ=1
    // expects 3+3=6 octets and SQ=0 expects 3*4=12.
    const int element = row->elementOctets + row->timeOctets;
    const int expected = IsSequence() ? objectAddressSize + numberOfObjects * element
                                      : numberOfObjects * (objectAddressSize + element);
    return dataLength() == expected;
}

QString TIEC_ASDUt::AsText() const
{
    if (!row)
        return QString();
    QString s = QStringLiteral("TypeIdent=(") + QString::number(typeId) + QStringLiteral(")") + row->description
        + (IsSequence() ? QStringLiteral(", SQ=1") : QStringLiteral(", SQ=0")) + QStringLiteral(", ASDUAddr=")
        + QString::number(quint32(commonAddress), 16).toUpper().rightJustified(4, QLatin1Char('0'))
        + QStringLiteral(", ObjAddr=")
        + QString::number(quint32(objectAddress), 16).toUpper().rightJustified(6, QLatin1Char('0'))
        + QStringLiteral(" nelem=") + QString::number(numberOfObjects) + QStringLiteral(" COT=")
        + QString::number(cause);
    // The whole cause octet, P/N and T bits included, is used to look up the name. Values past the
    // table show eleven question marks instead.
    if (cause < kCotNameCount)
        s += QStringLiteral("(") + CotName(cause) + QStringLiteral(")");
    else
        s += QStringLiteral("(") + QString(11, QLatin1Char('?')) + QStringLiteral(")");
    return s;
}
