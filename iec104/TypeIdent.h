#pragma once
#include <QString>
#include <QtGlobal>
#include <array>

// Type identification table of IEC 60870-5-101/104 ASDUs and the names of
// the causes of transmission.

// Internal indexes the station acts on.
enum : int {
    kIdxSinglePointTB = 22,     // M_SP_TB, type 30
    kIdxFloatTF = 28,           // M_ME_TF, type 36
    kIdxSingleCommand = 33,     // C_SC_NA, type 45
    kIdxDoubleCommand = 34,     // C_DC_NA, type 46
    kIdxInterrogation = 41,     // C_IC_NA, type 100
    kIdxClockSync = 51,         // C_CS_NA, type 103
};

struct TTypeIdent {
    qint32 typeId = 0;          // octet on the line
    qint32 elementOctets = 0;   // one information element, no address, no time
    qint32 timeOctets = 0;      // 0, 3 or 7
    quint8 elementClass = 0;
    quint8 valueClass = 0;
    quint8 index = 0;           // the station's own number of the type
    QString mnemonic;
    QString description;        // "(" + mnemonic + ") " + Russian name
};

class TTypeIdentList {
public:
    static constexpr int kMaxRows = 76;

    // Adds every known type and fills the cause names.
    TTypeIdentList();

    // Refuses a row whose id or index is present already, or when the table
    // is full, with an error box; false when refused.
    bool Add(const TTypeIdent& row);

    const TTypeIdent* FindById(int typeId) const;
    const TTypeIdent* FindByIndex(int index) const;

    int count() const { return m_count; }
    const TTypeIdent& row(int i) const { return m_rows[size_t(i)]; }

private:
    std::array<TTypeIdent, kMaxRows> m_rows;
    int m_count = 0;
    qint32 m_spare = 0;
};

// One shared read-only table, for the codecs.
const TTypeIdentList& StandardTypeIdents();

// Names of the causes of transmission, indexed by the cause octet as received
// (0..49); empty beyond.
constexpr int kCotNameCount = 50;
QString CotName(int causeOctet);
