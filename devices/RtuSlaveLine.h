#pragma once
// The serial line of the Modbus RTU slave, served by a thread of its own.
// The thread waits on the line and reads the bytes the moment they arrive,
// stamping each read with the time it woke for it, so that the line's
// silences (3.5 characters) are judged by when the bytes arrived and not by
// when a busy main thread gets round to reading. The frames are cut by
// `modbus::RtuRequestAssembler` from the bytes and their stamps; each whole
// request for the unit goes to the thread that opened the line by a queued
// call. Replies are handed back to the thread and written as the line takes
// them, in the order they were handed over: the caller never waits for the
// line, and a reply the line cannot carry is dropped and counted. The thread touches nothing but the line, the
// frame assembly and the hand-over below.

#include "ModbusSlaveCodec.h"
#include "SerialLine.h"
#include "platform/CallInbox.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace kvx::modbusslave {

class RtuSlaveLine {
public:
    struct Settings {
        QString path;           // device path
        int baud = 9600;
        QString parity = QStringLiteral("N");
        int dataBits = 8;
        int stopBits = 1;
    };
    // Called on the thread that opened the line, once per request: unit +
    // PDU, CRC checked and dropped.
    using RequestHandler = std::function<void(const QByteArray& adu)>;

    // A reply the line has not begun to send this long after it was handed
    // over answers nothing any more: it is dropped.
    static constexpr qint64 ReplyWaitUs = 1'000'000;
    // Replies handed over and not yet written whole, at most: a master that
    // asks again before the line drained, or a gateway that passes on many
    // requests in one write, gets each answer in turn.
    static constexpr int MaxQueuedReplies = 32;

    // Called on the thread that opened the line when the line begins to
    // drop replies (true) and when it takes them again (false): a reply
    // written whole after a second without a drop. Once each per episode,
    // with the count of replies dropped so far (`Counters::repliesDropped`)
    // as it stood then.
    using DroppingHandler = std::function<void(bool dropping, quint64 repliesDropped)>;

    explicit RtuSlaveLine(RequestHandler onRequest, DroppingHandler onDropping = {});
    ~RtuSlaveLine();
    RtuSlaveLine(const RtuSlaveLine&) = delete;
    RtuSlaveLine& operator=(const RtuSlaveLine&) = delete;

    // Opens and sets up the port and starts the thread; false with the
    // reason (the line stays closed).
    bool open(const Settings& settings, QString* error = nullptr);
    // Stops and joins the thread and closes the port; requests not yet
    // handed over are dropped.
    void close();
    bool isOpen() const { return m_running; }

    // The unit whose requests are cut (any thread).
    void setUnit(quint8 unit) { m_unit.store(unit, std::memory_order_relaxed); }
    quint8 unit() const { return m_unit.load(std::memory_order_relaxed); }
    qint64 frameGapUs() const { return m_gapUs; }

    // Hands one reply frame (CRC included) to the line and returns at once;
    // it goes out after those handed over before it. False, and counted as
    // dropped, when the line is closed or already holds MaxQueuedReplies.
    bool send(const QByteArray& frame);

    // When the next reply may begin after one whose first byte was written
    // at `firstByteUs`: its `length` characters of 11 bits at `baud`, then a
    // frame gap (3.5 characters).
    static qint64 replyGapEndUs(qint64 firstByteUs, qsizetype length, int baud);

    // What the line's thread was granted (see `scheduling`).
    enum class Scheduling { Unknown, RealTime, Raised, ShortSlices };
    Scheduling scheduling() const { return m_scheduling.load(); }

    struct Counters {
        modbus::RtuRequestAssembler::Counters frames;
        quint64 repliesSent = 0;      // written whole
        quint64 repliesDropped = 0;   // not carried by the line
    };
    Counters counters() const;

private:
    void run(quint64 session);
    void writeReply(qint64 nowUs, quint64 session);
    // Under the lock: when the thread must wake to begin the next reply
    // (-1: none waits for its frame gap).
    qint64 replyGapDueUs(qint64 nowUs) const;
    void wake();
    // Under the lock: a reply dropped, or one written whole.
    void replyDropped(quint64 session, qint64 nowUs);
    void replySent(quint64 session, qint64 nowUs);
    void tellDropping(quint64 session, bool dropping);

    RequestHandler m_onRequest;
    DroppingHandler m_onDropping;
    kvx::CallInbox m_inbox;
    modbusmaster::SerialLine m_line;    // the thread's while it runs
    std::thread m_thread;
    int m_wakeFd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<Scheduling> m_scheduling{Scheduling::Unknown};
    std::atomic<quint8> m_unit{1};
    bool m_running = false;             // owner's thread
    quint64 m_session = 0;              // owner's thread
    qint64 m_gapUs = 0;

    struct QueuedReply {
        QByteArray frame;
        qint64 deadlineUs = 0;          // begun by then, or dropped
    };

    mutable std::mutex m_mutex;         // guards what follows
    QList<QueuedReply> m_replies;       // the first is being sent
    qsizetype m_replyDone = 0;          // bytes of the first written
    qint64 m_nextReplyUs = 0;           // the next reply begins then: a frame gap after the last
    qint64 m_replyStartUs = 0;          // the first byte of the reply under way was written then
    int m_baud = 9600;
    bool m_dropping = false;            // an episode of dropped replies is under way
    qint64 m_lastDropUs = 0;
    Counters m_counters;
};

} // namespace kvx::modbusslave
