#pragma once
// The Modbus slave at the byte level, shared by the RTU and TCP slaves: one
// request handler over the slave's images, the assembly of RTU requests from
// a serial byte stream and the cutting of Modbus TCP requests from a
// connection's byte stream. Pure functions and small state machines over
// bytes; nothing here knows of variables, ports or sockets.
//
// Requests are handled in the form both transports share: unit address +
// PDU (function code and data), without CRC or MBAP header. Checks follow the
// protocol's order: function (exception 01), then quantity, byte count and
// value (03), then address range (02).

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QVarLengthArray>
#include <QtGlobal>
#include <span>
#include <utility>
#include <vector>

namespace kvx::modbus {

enum ExceptionCode : quint8 {
    IllegalFunction = 1,
    IllegalDataAddress = 2,
    IllegalDataValue = 3,
    ServerDeviceFailure = 4,
};

// The first fields of a request: unit, function, start address and the
// 16-bit field after it (the quantity, or the value written by functions 5
// and 6).
struct SlaveRequest {
    quint8 unit = 0;
    quint8 function = 0;
    quint16 start = 0;
    quint16 value = 0;
};
// `adu` is unit + PDU. False when it holds fewer than 6 bytes.
bool ParseModbusRequest(QByteArrayView adu, SlaveRequest& request);

// The slave's three images, 65536 entries each: coils and discrete inputs
// (0 or 1) and holding registers (the low 16 bits go on the wire).
struct SlaveImageView {
    static constexpr size_t Size = 65536;
    std::span<quint8> coils;
    std::span<const quint8> inputs;
    std::span<qint32> registers;
    bool valid() const
    {
        return coils.size() == Size && inputs.size() == Size && registers.size() == Size;
    }
};

// What a request changed in the images.
enum class SlaveWrite {
    None,
    Coil,            // function 5: coil `start`
    SingleRegister,  // function 6: register `start`
    Registers,       // function 16: registers `start` .. `start + count - 1`
};

struct SlaveReply {
    QByteArray pdu;          // function + data, or (function | 0x80) + code
    quint8 exception = 0;    // 0: a normal reply
    SlaveWrite written = SlaveWrite::None;
    quint16 start = 0;
    quint16 count = 0;
};

// Handles one request (unit + PDU): reads from the images or writes into
// them, and gives the reply PDU. A request that fails a check changes
// nothing and gets its exception reply. `adu` of fewer than 2 bytes gives an
// empty reply.
SlaveReply BuildModbusReply(QByteArrayView adu, const SlaveImageView& images);

// ---- RTU -----------------------------------------------------------------
// Collects the bytes of a serial line that other slaves may share, with the
// time each piece arrived, and gives the requests for this unit (and
// broadcasts, unit 0) that they hold. A pure function of the bytes and their
// arrival times: nothing here reads a clock.
//
// A frame's length is given by its function's layout (a request, or for
// another unit also a reply or an exception reply) and its CRC; another
// unit's frame whose length its head does not give (diagnostics, file
// records, the FIFO queue, the encapsulated interface, a function of no
// layout known here) ends at a good CRC that the line falls silent after. A
// frame may reach the port in pieces with silences (3.5 characters) between
// them, as USB adapters deliver it; a pause of `MaxPieceGapUs` or more ends
// every frame.
//
// One invariant decides: a request of ours is handed over at the line's
// silence after its last byte (or after the whole frames glued behind it),
// never at its last byte itself, and never later; whatever is undecided
// then is dropped for good (the master asks again; a late reply is worse
// than none: RTU has no transaction number). At that silence a request is
// given when
//  - it begins where a frame may begin: after a silence, or where a whole
//    frame (good CRC) ended without a pause;
//  - no frame may hold it: no frame that may have begun before it (anywhere
//    no whole frame covers, after a silence or inside bytes that are no
//    frame; and where the whole frame it is glued behind began, even inside
//    another whole frame) reaches past it with its bytes still to come, or
//    holds it whole with a good CRC;
//  - it does not run on into bytes that can be no frame: it is followed up
//    to the silence by whole frames, at most the last of them still coming.
// What is kept is bounded: what may still enclose a request (at most one
// frame's length), and never more than three frames' worth.
class RtuRequestAssembler {
public:
    static constexpr int MaxFrame = 256;   // the RTU ADU maximum: unit + PDU (253) + CRC
    // A pause this long ends every frame: an adapter's pieces come closer
    // together, and a master asks again only after its time-out.
    static constexpr qint64 MaxPieceGapUs = 200'000;
    // The silence that ends a frame on a line of `baud`: 3.5 characters of
    // 11 bits, and 1750 us above 19,200 baud.
    static qint64 frameGapUsForBaud(int baud);
    // One character of 11 bits on a line of `baud`, rounded up (0: unknown).
    static qint64 charUsForBaud(int baud);

    explicit RtuRequestAssembler(quint8 unit = 1) : m_unit(unit) {}
    void setUnit(quint8 unit) { m_unit = unit; }
    quint8 unit() const { return m_unit; }
    void setFrameGapUs(qint64 us) { m_gapUs = us; }
    qint64 frameGapUs() const { return m_gapUs; }
    // The line's character time: a read of n bytes stamped t began no
    // later than t - (n-1) characters, as a line carries no faster. The
    // pause before the bytes is measured from there, so that a thread that
    // reads late, finding bytes that came back to back, does not take its
    // own lateness for a silence. 0: bytes are taken as arriving at once.
    void setCharUs(qint64 us) { m_charUs = us; }
    // Both from the line's baud rate.
    void setBaud(int baud)
    {
        m_gapUs = frameGapUsForBaud(baud);
        m_charUs = charUsForBaud(baud);
    }

    // Bytes that arrived together by `arrivalUs` (a monotonic clock,
    // microseconds; one read of the line, the last byte's time at the
    // latest). Gives the requests that the
    // silence before them (if the pause was one) completes, each as unit +
    // PDU (CRC checked and dropped), in order.
    QList<QByteArray> feed(QByteArrayView bytes, qint64 arrivalUs);
    // Nothing arrived up to `nowUs`. Once that is the gap after the last
    // byte, the line is silent: gives the requests that the silence
    // completes.
    QList<QByteArray> silence(qint64 nowUs);
    // When the silence after the last byte is due (the last byte + the gap),
    // or -1 when nothing waits for it or that silence has been told already.
    qint64 silenceDueUs() const;
    // The bytes kept (what may still begin or enclose a frame).
    QByteArray pending() const { return m_buffer; }
    void clear();

    struct Counters {
        quint64 requests = 0;      // requests given
        quint64 foreignFrames = 0; // whole frames of other units skipped
        quint64 badCrc = 0;        // starts for this unit whose CRC failed
        quint64 skippedBytes = 0;  // bytes in no frame, or in a request not given
        quint64 undecided = 0;     // requests of ours dropped: a frame might hold them
    };
    const Counters& counters() const { return m_counters; }

private:
    // What the bytes from one offset read as.
    struct Start {
        bool lawful = false;    // a request may begin here: after a silence, or a whole frame
        bool loose = false;     // no whole frame covers it: a frame may have begun here
        bool pending = false;   // a frame read from here may still complete
        bool ours = false;
        bool unbounded = false; // another unit's frame of no length its head gives
        QVarLengthArray<qsizetype, 4> whole;  // lengths whose CRC holds (shortest first)
    };
    bool crcHolds(qsizetype from, qsizetype to) const;
    Start readFrom(qsizetype x, bool silentNow) const;
    std::vector<Start> analyse(bool silentNow) const;
    // Whether the bytes from `y` up to the end are whole frames back to
    // back, at most the last still coming.
    bool runsToEnd(qsizetype y, const std::vector<Start>& starts, bool silentNow) const;
    QList<QByteArray> decide();
    void settleFront();
    void trimFront(const std::vector<Start>& starts, bool running);
    void account(qsizetype upTo, const QList<std::pair<qsizetype, qsizetype>>& given);
    void removeFront(qsizetype count);
    bool forThisUnit(quint8 byte) const { return byte == m_unit || byte == 0; }

    quint8 m_unit;
    qint64 m_gapUs = frameGapUsForBaud(9600);
    qint64 m_charUs = 0;
    qint64 m_lastByteUs = 0;
    bool m_seen = false;                // a byte has arrived since the start
    bool m_silent = false;              // the line has been silent since the last byte
    QByteArray m_buffer;
    std::vector<quint16> m_crc;         // the CRC register after each prefix of m_buffer
    QList<qsizetype> m_silences;        // offsets in m_buffer that a silence came before
    bool m_startLawful = true;          // a request may begin at m_buffer's first byte
    qsizetype m_decided = 0;            // requests ending up to here are decided
    QList<QByteArray> m_held;           // requests whole and free, waiting for the silence
    Counters m_counters;
};

// ---- Modbus TCP ----------------------------------------------------------
// The first frame of a connection's receive buffer, cut by its MBAP length.
struct MbapCut {
    enum Kind {
        NeedMore,       // not yet whole
        Request,        // a frame of protocol 0, `length` bytes in all
        OtherProtocol,  // a whole frame whose protocol id is not 0: skip `length` bytes
        BadLength,      // the length field is below 2 or above 254: the stream is lost
    };
    Kind kind = NeedMore;
    int length = 0;
    quint16 transactionId = 0;
    quint8 unit = 0;
};
MbapCut cutMbapFrame(QByteArrayView buffer);

} // namespace kvx::modbus
