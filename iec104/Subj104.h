#pragma once
#include "iec104/Apdu.h"
#include "iec104/Asdu.h"
#include "iec104/Foundation.h"
#include "iec104/LinkParams.h"
#include "iec104/MessBuff.h"

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <memory>

#include <QTcpSocket>

// Connection flag bits.
enum : int {
    kFlStarted2 = 2,            // STARTDT seen
    kFlSpare4 = 4,
    kFlDataTransfer = 5,        // data transfer started: I frames accepted and sent
    kFlClose = 6,               // protocol error: the connection is to be closed
    kFlTestSent = 7,            // a TESTFR frame was built
    kFlReset = 8,               // ResetConnection ran
    kFlDetached = 9,            // the transport went away: reset at the next service
    kFlStopPending = 10,        // STOPDT act waits for our I frames to be acknowledged
    kFlTestAwaited = 11,        // our TESTFR act waits for its confirmation
};

// The IEC 60870-5-104 link procedure of one connection, controlled-station
// side. It takes received octets and the time of an injected monotonic clock
// and gives octets to send (through WriteOctets) and received ASDUs (through
// OnAsduReceived). Transports derive from it.
class TSubj104 {
public:
    explicit TSubj104(const TIecLinkParams& params, const IMonoClock* clock = nullptr);
    virtual ~TSubj104();
    TSubj104(const TSubj104&) = delete;
    TSubj104& operator=(const TSubj104&) = delete;

    virtual bool IsConnected() const = 0;
    // Hands a frame to the transport; false when not connected or not taken whole.
    bool SendAPDU(const T104APDU& frame);
    // Closes the connection and forgets its state.
    void StopConnect();

    void DoOnConnect();
    void ResetConnection();
    void MarkDetached() { m_flags.Op(0, kFlDetached); }

    // Cuts received octets into frames and handles each. A framing error or
    // a protocol error closes the connection; the rest of the octets is
    // discarded then.
    void ReceiveBytes(const char* octets, int count);
    void ReceiveBytes(const QByteArray& octets) { ReceiveBytes(octets.constData(), int(octets.size())); }

    // Handles one whole frame (first octet 68h and a valid length checked).
    void ProcessApdu(const T104APDU& frame);

    // Queues an ASDU for sending; false when the send queue is full or the
    // ASDU does not fit into a frame. Frames leave only while data transfer
    // is started.
    bool QueueAsdu(const TIEC_ASDUt& asdu);

    // The periodic step: acknowledgements (w, t2), test frames (t3), t1
    // supervision, transmission of queued frames.
    void Service();

    bool DataTransferStarted() const { return m_flags.Op(2, kFlDataTransfer); }

    // ASDUs of a type no table row describes are refused here with cause 44
    // as soon as they arrive, unless the owner answers them itself: then
    // they are handed over like every other ASDU (without a row), so that
    // the owner's replies go out in the order of the requests.
    void setOwnerAnswersUnknownTypes(bool owner) { m_ownerAnswersUnknownTypes = owner; }

    // Received ASDUs that the owner has not taken yet (OnAsduReceived's default).
    std::unique_ptr<TIEC_ASDUt> TakeReceived();
    int ReceivedWaiting() const { return int(m_received.size()); }

    // State, for the owner and for diagnostics.
    int VS() const { return m_vs; }
    int VR() const { return m_vr; }
    int AckedVR() const { return m_ackedVr; }
    int LastReceivedNR() const { return m_lastNr; }
    int UnackedSent() const { return m_sendQueue.Cursor(); }
    int UnackedReceived() const { return SeqDistance(m_vr, m_ackedVr); }
    const TBufferAPDU& SendQueue() const { return m_sendQueue; }
    TFl104Subj Flags() const { return m_flags; }
    const TIecLinkParams& Params() const { return m_params; }
    const TTraceTraffic& Traffic() const { return m_traffic; }
    QString PeerText() const { return m_peer; }

    // Counters of refused input and of connections closed on an error.
    qint64 FramesRefused() const { return m_framesRefused; }
    qint64 ClosedOnError() const { return m_closedOnError; }
    QString LastError() const { return m_lastError; }

protected:
    virtual bool WriteOctets(const char* octets, int count) = 0;
    virtual void CloseTransport() = 0;
    // Default: keeps the ASDU for TakeReceived (at most 1024 waiting).
    virtual void OnAsduReceived(std::unique_ptr<TIEC_ASDUt> asdu);

    void setPeerText(const QString& address, int port);

private:
    bool Send_U(int functionIndex, bool confirm);
    bool Send_S(bool dueToW);
    bool SendICommand(T104APDU& frame);
    bool AckReceived(int nr);
    void MaybeConfirmStop();
    void ProtocolError(const QString& text);
    void Refuse(const QString& text);
    void SendQueued();
    void QueueRefusals();
    qint64 now() const { return m_clock->nowMs(); }

    const IMonoClock* m_clock;
    TIecLinkParams m_params;
    int m_k, m_w, m_t1, m_t2, m_t3;
    int m_vs = 0;
    int m_vr = 0;
    int m_ackedVr = 0;
    int m_lastNr = 0;
    TTimeCheckPause m_spare;
    TTimeCheckPause m_t1Timer;          // a U frame awaiting its confirmation
    TTimeCheckPause m_t2Timer;
    TTimeCheckPause m_t3Timer;
    TTraceTraffic m_traffic;
    QString m_peer;
    mutable TFl104Subj m_flags;
    TBufferAPDU m_sendQueue;
    QByteArray m_carry;                 // start of a frame split over reads
    bool m_closing = false;
    std::deque<std::unique_ptr<TIEC_ASDUt>> m_received;
    // Cause-44 refusals of unknown types waiting for room in the send queue.
    static constexpr size_t kRefusalsWaiting = 64;
    std::deque<std::unique_ptr<TIEC_ASDUt>> m_refusals;
    bool m_ownerAnswersUnknownTypes = false;
    qint64 m_framesRefused = 0;
    qint64 m_closedOnError = 0;
    QString m_lastError;
};

// The link procedure bound to an accepted TCP socket (main thread).
class T104Server : public TSubj104 {
public:
    explicit T104Server(const TIecLinkParams& params, const IMonoClock* clock = nullptr);
    ~T104Server() override;

    // Stores the socket and builds the peer text; with autoRead the socket's
    // read and disconnection events drive the object directly.
    void AttachSocket(QTcpSocket* socket, bool autoRead = false);
    // Forgets the socket (it is not closed) and asks for a reset at the next service.
    void DetachSocket();
    QTcpSocket* Socket() const { return m_socket; }

    bool IsConnected() const override;
    // Reads everything waiting on the socket.
    void ReceiveApdus();

protected:
    bool WriteOctets(const char* octets, int count) override;
    void CloseTransport() override;

private:
    QPointer<QTcpSocket> m_socket;
    QMetaObject::Connection m_readConn, m_discConn;
};
