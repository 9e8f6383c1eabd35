#pragma once
#include "iec104/ArmSignals.h"
#include "iec104/Subj104.h"
#include "iec104/Tags.h"
#include "iec104/TypeIdent.h"

#include <QDateTime>
#include <array>
#include <deque>
#include <memory>
#include <vector>

class QTcpSocket;

// The controlled station: up to 14 control-centre connections over the
// station's signals and tags. It answers general interrogation, single and
// double commands (select, execute, deactivation) and clock
// synchronisation, and sends changed tags as time-tagged spontaneous data
// (single points as M_SP_TB, measured values as M_ME_TF). Interrogated
// points go as M_SP_NA and M_ME_NC with cause 20. Everything runs on the
// main thread, driven by socket events and the main window's timers.

// One information object waiting to be packed.
struct TPackItem {
    int cause = kCotSpontaneous;
    quint8 quality = 0;
    int typeIndex = kIdxSinglePointTB;
    QDateTime time;
    const TArmRec* signal = nullptr;
    int state = 0;
    double number = 0;
};

// Internal indexes of the untagged types sent to an interrogation.
enum : int { kIdxSinglePointNA = 1, kIdxFloatNC = 13 };

// Packs `count` items of one type into one ASDU with the qualifier `count`
// (SQ 0); the first object's address goes into the ASDU's object address.
// False (and a message in the ring) for a type it cannot pack.
bool IecFormMasterCommand1(int count, int typeIndex, const TPackItem* items, const TIecLinkParams& params,
                           std::unique_ptr<TIEC_ASDUt>& out);

// Executed commands waiting for the main window to write them (at most 3).
// They are written first in, first out.
class TServerTU {
public:
    static constexpr int kCapacity = 3;
    struct Entry {
        const TArmRec* signal = nullptr;
        int state = 0;                  // 0 off, 1 on
        int connection = -1;            // where the confirmation goes
        quint64 session = 0;            // the connection's session when it came
        std::shared_ptr<TIEC_ASDUt> request;
    };
    bool Add(const TArmRec* signal, int state);
    bool Add(Entry entry);
    int Count() const { return int(m_entries.size()); }
    bool IsFull() const { return Count() >= kCapacity; }
    // The oldest entry; false when none is waiting.
    bool TakeFirst(Entry& entry);
    void Clear() { m_entries.clear(); }

private:
    std::deque<Entry> m_entries;
};

class TIecPUServ {
public:
    static constexpr int kConnections = 14;
    // Confirmations waiting for room in one connection's window.
    static constexpr int kBacklogLimit = 256;

    explicit TIecPUServ(const TIecLinkParams& params, const IMonoClock* clock = nullptr);
    ~TIecPUServ();
    TIecPUServ(const TIecPUServ&) = delete;
    TIecPUServ& operator=(const TIecPUServ&) = delete;

    // A start of the station: closes every connection, takes the link
    // parameters of this start and the station's lists (kept by the caller
    // until Unconfigure), masks cleared.
    void Configure(const TIecLinkParams& params, const TArmSignals* sigs, TTagSignalList* tags, int commonAddress);
    // The stop: every connection closed, the lists forgotten.
    void Unconfigure();
    bool IsConfigured() const { return m_tags != nullptr; }

    // Binds an accepted socket to the first free connection; -1 when all 14
    // are busy (the caller closes the socket).
    int Attach(QTcpSocket* socket, int clientRow);
    // Forgets the socket; the client row the connection had, or -1.
    int Detach(QTcpSocket* socket);
    // Reads and handles what the socket holds; the client row, or -1 when
    // the socket belongs to no connection.
    int OnRead(QTcpSocket* socket);
    int connectionOf(const QTcpSocket* socket) const;

    // Link supervision and transmission for every connection.
    void ServiceAll();
    void StopAll();
    // Changed tags: every connection is to receive the signal.
    void FlagForAll(int signalIndex);
    void FlagAllForConnection(int j);
    // Handles what connection j received.
    void ProcessReceived(int j);
    // Queues changed tags for every connection that has some waiting.
    bool SendChanged();
    bool SendToConnection(int j);

    // The outcome of writing an executed command: confirmation and
    // termination, or a negative confirmation.
    void ConfirmExecuted(const TServerTU::Entry& entry, bool written);
    TServerTU& commands() { return m_commands; }

    T104Server& connection(int j) { return *m_conns[size_t(j)].link; }
    int clientRow(int j) const { return m_conns[size_t(j)].row; }
    int ConnectedCount() const;
    bool InterrogationRunning(int j) const { return m_conns[size_t(j)].giActive; }
    int BacklogCount(int j) const { return int(m_conns[size_t(j)].backlog.size()); }
    quint16 Mask(int signalIndex) const
    {
        return (signalIndex >= 0 && signalIndex < int(m_masks.size())) ? m_masks[size_t(signalIndex)] : 0;
    }
    const TIecLinkParams& params() const { return m_params; }
    int CommonAddress() const { return m_commonAddress; }

    struct Counters {
        quint64 connectionsRefused = 0; // a 15th connection
        quint64 negativeReplies = 0;
        quint64 repliesLost = 0;        // backlog full
        quint64 inconsistent = 0;       // ASDUs that closed the link
        quint64 interrogations = 0;
        quint64 commandsExecuted = 0;
        quint64 clockSyncs = 0;
    };
    const Counters& counters() const { return m_counters; }

private:
    struct Conn {
        std::unique_ptr<T104Server> link;
        int row = -1;
        quint64 session = 0;
        std::deque<std::unique_ptr<TIEC_ASDUt>> backlog;
        bool giActive = false;
        int giPass = 0;
        int giPos = 0;
        std::shared_ptr<TIEC_ASDUt> giRequest;
        std::vector<int> selected;      // signal indexes selected and not yet executed
        // Changed points per kind (single points, measured values): the tag
        // position the next ASDU starts from, and whether any may wait.
        std::array<int, 2> cursor = {0, 0};
        std::array<bool, 2> pending = {false, false};
        int turn = 0;                   // the stream that goes first at the next turn
    };

    // The three streams that share a connection's window: changed single
    // points, changed measured values and a running interrogation.
    enum class Stream { SinglePoints = 0, Measured = 1, Interrogation = 2 };
    static constexpr int kStreams = 3;
    enum class Queued { One, None, WindowFull };

    void rebuildConnections();
    void resetConn(Conn& c);
    void clearConnectionBits(int j);
    void pump(int j);
    bool fillWindow(int j);
    Queued queueSpontaneous(int j, int pass);
    Queued queueInterrogation(int j);
    void queueReply(int j, const TIEC_ASDUt& request, int cause, bool negative, bool ownAddress = false);
    void handle(int j, const TIEC_ASDUt& a);
    void handleInterrogation(int j, const TIEC_ASDUt& a);
    void handleCommand(int j, const TIEC_ASDUt& a, bool isDouble);
    void handleClockSync(int j, const TIEC_ASDUt& a);
    bool inconsistent(int j, const TIEC_ASDUt& a);
    int globalAddress() const;
    int passOf(const TArmRec* s) const { return s && s->kind == kArmMeasured ? 1 : 0; }
    bool isStarted(int j) const;

    TIecLinkParams m_params;
    const IMonoClock* m_clock;
    std::array<Conn, kConnections> m_conns;
    const TArmSignals* m_signals = nullptr;
    TTagSignalList* m_tags = nullptr;
    std::vector<int> m_tagOfSignal;     // tag position of each signal, -1 without a tag
    // Tag positions, in list order, of the single points and of the measured
    // values: an interrogation takes its points from these.
    std::array<std::vector<int>, 2> m_tagsOfKind;
    int m_tagsIndexed = -1;             // the tag count the lists were made for
    void indexTags();
    std::vector<quint16> m_masks;
    int m_commonAddress = 0;
    TServerTU m_commands;
    Counters m_counters;
};
