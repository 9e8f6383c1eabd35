#pragma once
#include "iec104/LinkParams.h"
#include "iec104/TypeIdent.h"

#include <QByteArray>
#include <QString>
#include <memory>

// One application service data unit with the field sizes of a link.
//
// A parsed ASDU keeps in `data` everything from the first information object
// address on; a built ASDU keeps the octets after the first object address,
// which the frame builder writes from `objectAddress`.
class TIEC_ASDUt {
public:
    TIEC_ASDUt() = default;

    // Parses `length` octets from `start`. Null when the octets are too few
    // for the fixed fields (type, qualifier, cause, common and first object
    // address) or lie outside the buffer. An unknown type identification
    // gives an ASDU without a row (and a message in the ring).
    static std::unique_ptr<TIEC_ASDUt> CreateFromOctets(const quint8* octets, int total, int start, int length,
                                                        const TIecLinkParams& params,
                                                        const TTypeIdentList& types = StandardTypeIdents());

    static std::unique_ptr<TIEC_ASDUt> CreateHeader(int typeId, const TIecLinkParams& params, int dataLength,
                                                    int objectAddress, int commonAddress, int cause, int qualifier,
                                                    const TTypeIdentList& types = StandardTypeIdents());
    static std::unique_ptr<TIEC_ASDUt> CreateWithData(int typeId, const TIecLinkParams& params,
                                                      const QByteArray& octets, int objectAddress, int commonAddress,
                                                      int cause, int qualifier,
                                                      const TTypeIdentList& types = StandardTypeIdents());

    // The ASDU to send back to a received one: same type, qualifier, common
    // and object address and information elements, the requester's
    // originator address, the given cause octet.
    static std::unique_ptr<TIEC_ASDUt> Mirror(const TIEC_ASDUt& received, int causeOctet);

    bool IsSequence() const { return (qualifier & 0x80) != 0; }

    // A parsed ASDU of a known type whose length fits its number of objects,
    // element and time tag sizes (and carries at least one object).
    bool IsWellFormed() const;

    QString AsText() const;

    int typeId = 0;
    int qualifier = 0;
    int cause = 0;                      // whole octet, P/N 0x40 and T 0x80 included
    int dataLength() const { return int(data.size()); }
    const TTypeIdent* row = nullptr;
    int objectAddress = 0;
    int originatorAddress = 0;
    int commonAddress = 0;
    int numberOfObjects = 0;
    QByteArray data;
    bool parsed = false;                // data starts with the first object address
    int causeSize = 2;
    int commonAddressSize = 2;
    int objectAddressSize = 3;
};

// Cause octet bits.
enum : int { kCotNegative = 0x40, kCotTest = 0x80 };
enum : int {
    kCotSpontaneous = 3, kCotActivation = 6, kCotActCon = 7, kCotDeactivation = 8, kCotDeactCon = 9,
    kCotActTerm = 10, kCotInterrogated = 20, kCotUnknownType = 44, kCotUnknownCause = 45,
    kCotUnknownCommonAddress = 46, kCotUnknownObject = 47,
};
