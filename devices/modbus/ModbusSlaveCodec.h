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
// A frame is cut where the layout of its function says it ends (a request,
// or for another unit also a reply or an exception reply) and its CRC holds;
// another unit's frame whose length its head does not give (diagnostics,
// file records, the FIFO queue, the encapsulated interface, a function of
// no layout known here) may have any length and ends where its CRC holds.
// Frames of every unit are followed, so bytes inside another unit's frame
// are never taken for a start. The framing rule:
//  - A frame begins only where the line was silent (3.5 characters between
//    the arrival of two bytes) or where a whole frame with a good CRC ended;
//    never inside bytes that ran on without a pause. A start that can be no
//    frame (no layout, or a CRC that fails at every length) makes the bytes
//    up to the next silence worthless: they are dropped.
//  - A frame is its longest length whose CRC holds, and after which the
//    line falls silent or whole frames follow up to a silence: a frame that
//    runs on into bytes that are no frame is none. A shorter length is not
//    taken while a longer one may still complete without a silence after
//    it.
//  - A silence that no standing frame follows ends nothing: the paused
//    frame goes on (a master's request that reaches the port in pieces),
//    and its CRC decides. A whole frame is decided at the latest at the
//    line's silence after its last byte, whatever may begin after a pause
//    inside it.
//  - A frame that began after a silence inside another frame is decided at
//    the first silence after its own last byte: it stands when the line
//    falls silent right after it, or when the bytes run on without a pause
//    into whole frames and not into the end of the enclosing frame (then
//    it was data).
//  - What is kept is bounded: a frame never exceeds 256 bytes, and what
//    waits for a decision never two of them.
class RtuRequestAssembler {
public:
    static constexpr int MaxFrame = 256;   // the RTU ADU maximum: unit + PDU (253) + CRC
    // The silence that ends a frame on a line of `baud`: 3.5 characters of
    // 11 bits, and 1750 us above 19,200 baud.
    static qint64 frameGapUsForBaud(int baud);

    explicit RtuRequestAssembler(quint8 unit = 1) : m_unit(unit) {}
    void setUnit(quint8 unit) { m_unit = unit; }
    quint8 unit() const { return m_unit; }
    void setFrameGapUs(qint64 us) { m_gapUs = us; }
    qint64 frameGapUs() const { return m_gapUs; }

    // Bytes that arrived together at `arrivalUs` (a monotonic clock,
    // microseconds; one read of the line); gives every whole request now
    // complete, each as unit + PDU (CRC checked and dropped), in order.
    QList<QByteArray> feed(QByteArrayView bytes, qint64 arrivalUs);
    // Nothing arrived up to `nowUs`. Once that is the gap after the last
    // byte, the line is silent: gives the requests that the silence
    // completes.
    QList<QByteArray> silence(qint64 nowUs);
    // When the silence after the last byte is due (the last byte + the gap),
    // or -1 when nothing is pending or that silence has been told already.
    qint64 silenceDueUs() const;
    // The bytes kept: from the start of the frame under way (after a frame
    // already counted that is kept only as what may enclose them).
    QByteArray pending() const;
    void clear();

    struct Counters {
        quint64 requests = 0;      // requests given
        quint64 foreignFrames = 0; // whole frames of other units skipped
        quint64 badCrc = 0;        // starts for this unit whose CRC failed at every length
        quint64 skippedBytes = 0;  // bytes dropped: no frame, or a frame ended by a silence
    };
    const Counters& counters() const { return m_counters; }

private:
    // A frame read from one start: the lengths its layout allows whose CRC
    // holds (shortest first), and the longest it may still have once more
    // bytes come (0: none).
    struct Reading {
        QVarLengthArray<qsizetype, 4> good;
        qsizetype open = 0;
        bool known = false;     // a layout is known for its function
        bool ours = false;
    };
    struct Verdict {
        enum Kind { Frame, NoFrame, Undecided } kind = Undecided;
        qsizetype length = 0;   // Frame: its length; NoFrame: where the bytes dropped end (-1: all)
        bool invalid = false;   // NoFrame: no frame of any length begins there
        bool badCrc = false;    // ... and it was one for this unit
    };
    enum class Follow { Ok, Wait, Paused, No };   // best first
    struct Memo {
        QHash<qsizetype, Verdict> verdicts;
        QHash<qsizetype, Follow> follows;
    };
    Reading readAt(QByteArrayView b) const;
    Verdict decide(qsizetype p, Memo& memo) const;
    Follow follows(qsizetype x, Memo& memo) const;
    bool silentAt(qsizetype x) const;
    qsizetype silenceFrom(qsizetype x) const;
    qsizetype silenceAfter(qsizetype x) const;
    bool forThisUnit(quint8 byte) const { return byte == m_unit || byte == 0; }
    void cutFrames(QList<QByteArray>& out);
    void removeFront(qsizetype count);
    void drop(qsizetype count);
    void take(qsizetype length, QList<QByteArray>& out);

    quint8 m_unit;
    qint64 m_gapUs = frameGapUsForBaud(9600);
    qint64 m_lastByteUs = 0;
    bool m_seen = false;                // a byte has arrived since the start
    bool m_silent = false;              // the line has been silent since the last byte
    bool m_lost = false;                // the bytes up to the next silence are no frame
    QByteArray m_buffer;                // from a frame start (a silence or a frame's end)
    QList<qsizetype> m_silences;        // offsets in m_buffer that a silence came before
    qsizetype m_heldEnd = 0;            // the end of another unit's frame counted and kept (0: none)
    bool m_silenceAtStart = true;       // the line was silent before m_buffer's first byte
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
