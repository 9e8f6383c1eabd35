#include "iec104/Subj104.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {
QString seqText(int vs, int vr, int ns, int nr)
{
    return QStringLiteral(" vs=%1 vr=%2 ns=%3 nr=%4 ").arg(vs).arg(vr).arg(ns).arg(nr);
}
} // namespace

TSubj104::TSubj104(const TIecLinkParams& params, const IMonoClock* clock)
    : m_clock(clock ? clock : &SteadyClock()),
      m_params(params),
      m_k(params.EffectiveK()),
      m_w(params.EffectiveW()),
      m_t1(params.EffectiveT1()),
      m_t2(params.EffectiveT2()),
      m_t3(params.EffectiveT3()),
      m_spare(0, m_clock),
      m_t1Timer(0, m_clock),
      m_t2Timer(0, m_clock),
      m_t3Timer(0, m_clock),
      m_traffic(m_clock),
      m_sendQueue(m_k)
{
}

TSubj104::~TSubj104() = default;

void TSubj104::setPeerText(const QString& address, int port)
{
    // Built once here, so that every later message can simply append the peer's address and port.
    m_peer = QStringLiteral(" \"\"") + address + QStringLiteral("=") + QString::number(port) + QStringLiteral("\"\" ");
}

bool TSubj104::SendAPDU(const T104APDU& frame)
{
    // Nothing is written while the transport is down or when the frame is empty.
    if (!IsConnected() || frame.length <= 0)
        return false;
    const bool ok = WriteOctets(reinterpret_cast<const char*>(frame.buf.data()), frame.length);
    m_traffic.AddBytes(frame.length);
    return ok;
}

void TSubj104::StopConnect()
{
    PostIecMessage(kMsgError, QStringLiteral("!!! T104Server.StopConnect()!") + m_peer);
    // The order matters: ResetConnection clears the link state, m_closing then stops the receive
    // loop from handling further frames of the same read, and only after that is the transport
    // asked to close.
    ResetConnection();
    m_closing = true;
    CloseTransport();
    m_sendQueue.ReleaseTaken(true);
}

void TSubj104::DoOnConnect()
{
    // A new connection starts every sequence counter at zero and drops everything left from the
    // previous one; only t3 runs, so a silent peer gets tested after t3.
    m_vs = m_vr = m_ackedVr = 0;
    m_lastNr = 0;
    m_flags.Op(4, 0);
    m_sendQueue.ReleaseTaken(true);
    m_received.clear();
    m_refusals.clear();
    m_carry.clear();
    m_closing = false;
    m_t1Timer.Stop();
    m_t2Timer.Stop();
    m_t3Timer.Start();
    PostIecMessage(kMsgLink, QStringLiteral("(iec5) DoOnConnect (сбросить все счетчики,STARTDT)") + m_flags.AsText());
}

void TSubj104::ResetConnection()
{
    // Unlike DoOnConnect, this keeps V(S), V(R), received ASDUs and t3; it marks the link for
    // reset and stops t1 and t2.
    m_flags.Op(4, 0);
    m_flags.Op(0, kFlReset);
    m_sendQueue.ReleaseTaken(true);
    m_refusals.clear();
    m_carry.clear();
    m_t1Timer.Stop();
    m_t2Timer.Stop();
    PostIecMessage(kMsgLink, QStringLiteral("(iec5)") + m_peer + QStringLiteral("ResetConnection (сбросить STARTDT)")
                       + m_flags.AsText());
}

void TSubj104::ProtocolError(const QString& text)
{
    // Counts the closure, flags the link to close and closes it at once, whereas Refuse below only
    // logs and counts and leaves the link open.
    m_lastError = text;
    ++m_closedOnError;
    m_flags.Op(0, kFlClose);
    PostIecMessage(kMsgError, text + m_peer, QDateTime::currentDateTime());
    StopConnect();
}

void TSubj104::Refuse(const QString& text)
{
    m_lastError = text;
    ++m_framesRefused;
    PostIecMessage(kMsgError, text + m_peer, QDateTime::currentDateTime());
}

void TSubj104::ReceiveBytes(const char* octets, int count)
{
    if (count <= 0 || !octets)
        return;
    if (!IsConnected())
        return;
    // Any traffic at all restarts t3, so a test frame is sent only after t3 of silence.
    m_traffic.AddBytes(count);
    m_t3Timer.Start();
    // Octets of a partial frame left from the previous read go first, so a frame split across
    // reads is joined back together.
    QByteArray buf = m_carry;
    m_carry.clear();
    buf.append(octets, count);
    const auto* b = reinterpret_cast<const quint8*>(buf.constData());
    const int n = int(buf.size());
    int pos = 0;
    // m_closing is checked on each pass because ProcessApdu may close the link in the middle of a
    // buffer.
    while (pos < n && !m_closing) {
        if (b[pos] != kStartByte) {
            PostIecMessage(kMsgBadStart, QStringLiteral("ERROR: 1-й байт APDU не равен 68H. Байт=")
                                             + QString::number(b[pos], 16).toUpper().rightJustified(2, QLatin1Char('0')));
            ProtocolError(QStringLiteral("Error Первый байт APDU не равен 68H. Байт=")
                          + QString::number(b[pos], 16).toUpper().rightJustified(2, QLatin1Char('0'))
                          + QStringLiteral(" Разрываем соединение!"));
            return;
        }
        // Only the start octet has arrived, so it is kept for the next read.
        if (pos + 1 >= n) {
            m_carry = buf.mid(pos);
            return;
        }
        const int apduLength = b[pos + 1];
        if (apduLength < kMinApduLength || apduLength > kMaxApduLength) {
            ProtocolError(QStringLiteral("Error Длина APDU=") + QString::number(apduLength)
                          + QStringLiteral(" вне 4..253. Разрываем соединение!"));
            return;
        }
        // The length octet counts what follows it, so the frame is two octets longer: a length of
        // 14 means 16 octets counted from the start octet.
        const int frameLength = apduLength + 2;
        if (pos + frameLength > n) {
            // A frame that is not yet complete is carried over whole, starting at its start octet.
            m_carry = buf.mid(pos);
            return;
        }
        const T104APDU frame = T104APDU::CreateFromOctets(b + pos, frameLength);
        PostIecTrace(kMsgFrames, [&] { return QStringLiteral(">(iec0)") + m_peer + QStringLiteral(" Receive: ") + frame.AsHex(); });
        ProcessApdu(frame);
        pos += frameLength;
    }
}

bool TSubj104::AckReceived(int nr)
{
    // N(R) acknowledges our frames up to nr - 1: it lies between the oldest
    // unacknowledged frame and V(S).
    const int released = SeqDistance(nr, m_lastNr);
    // Acknowledging more frames than the queue has handed out for sending is a protocol error that
    // closes the link.
    if (released > m_sendQueue.Cursor()) {
        ProtocolError(QStringLiteral("Error N(R)=") + QString::number(nr) + QStringLiteral(" вне окна передачи (nr=")
                      + QString::number(m_lastNr) + QStringLiteral(" vs=") + QString::number(m_vs)
                      + QStringLiteral(") Разрываем соединение!"));
        return false;
    }
    m_lastNr = nr;
    if (released > 0) {
        // Room freed in the queue is offered to waiting refusals first.
        m_sendQueue.ReleaseFirst(released);
        QueueRefusals();
    }
    // Runs after every acknowledgement because a pending STOPDT waits for the last outstanding
    // frame to be acknowledged.
    MaybeConfirmStop();
    return true;
}

// Refusals wait for room in the send queue like every other reply, in the
// order their requests came.
void TSubj104::QueueRefusals()
{
    while (!m_refusals.empty() && !m_sendQueue.IsFull()) {
        QueueAsdu(*m_refusals.front());
        m_refusals.pop_front();
    }
}

void TSubj104::MaybeConfirmStop()
{
    if (!m_flags.Op(2, kFlStopPending) || m_sendQueue.Cursor() > 0 || !IsConnected())
        return;
    // Received frames are acknowledged with an S frame before the stop is confirmed.
    if (UnackedReceived() > 0)
        Send_S(false);
    // If the send fails, the pending mark stays set and a later call tries again.
    if (Send_U(1, true))
        m_flags.Op(1, kFlStopPending);
}

void TSubj104::ProcessApdu(const T104APDU& f)
{
    // A frame must hold the start octet, the length octet and four control octets, and its length
    // octet must match the real length.
    if (f.length < 6 || f.buf[0] != kStartByte || f.buf[1] + 2 != f.length) {
        Refuse(QStringLiteral("Error кадр APDU неполный, длина=") + QString::number(f.length));
        return;
    }
    const ApduFormat format = f.Format();
    if (format == ApduFormat::U) {
        if (f.length != 6 || f.buf[3] != 0 || f.buf[4] != 0 || f.buf[5] != 0) {
            Refuse(QStringLiteral("Формат U ошибка в длине или байты 3,4,5<>0"));
            return;
        }
        // The low two bits are the format bits; the rest must name exactly one function, and
        // anything else falls to the default case and is refused.
        const int fn = f.buf[2] & 0xFC;
        switch (fn) {
        case kUStartAct:
            // Data transfer starts only once STARTDT con has been sent, and a pending stop is
            // dropped.
            if (Send_U(2, true)) {
                m_flags.Op(0, kFlDataTransfer);
                m_flags.Op(1, kFlSpare4);
                m_flags.Op(0, kFlStarted2);
                m_flags.Op(1, kFlStopPending);
            }
            break;
        case kUStartCon:
            // The station never sends STARTDT act, so a confirmation answers
            // nothing: only the controlling station's act starts data transfer.
            break;
        case kUStopAct:
            m_flags.Op(1, kFlDataTransfer);
            m_flags.Op(1, kFlSpare4);
            m_flags.Op(0, kFlStopPending);
            MaybeConfirmStop();
            break;
        case kUStopCon:
            break;
        case kUTestAct:
            Send_U(0, true);
            break;
        case kUTestCon:
            // A TESTFR con ends the t1 wait only when a test of ours is outstanding.
            if (m_flags.Op(2, kFlTestAwaited)) {
                m_flags.Op(1, kFlTestAwaited);
                m_t1Timer.Stop();
            }
            break;
        default:
            Refuse(QStringLiteral("Одновременно несколько функций? actcon=")
                   + QString::number(fn, 16).toUpper().rightJustified(2, QLatin1Char('0')));
            return;
        }
        PostIecTrace(kMsgLink, [&] { return QStringLiteral(">(iec5)") + m_peer + QStringLiteral("U:") + f.AsHex() + m_flags.AsText(); });
        return;
    }

    int ns = 0, nr = 0;
    GetSequenceNumbers(f, format, ns, nr);
    if (format == ApduFormat::S) {
        if (f.length != 6) {
            Refuse(QStringLiteral("Формат S ошибка в длине"));
            return;
        }
        PostIecTrace(kMsgLink, [&] { return QStringLiteral(">(iec5)") + m_peer + QStringLiteral("S:") + f.AsHex(); });
        // An unchanged N(R) acknowledges nothing new; any other value is checked and applied.
        if (nr != m_lastNr)
            AckReceived(nr);
        return;
    }

    // I frame.
    if (!DataTransferStarted()) {
        ProtocolError(QStringLiteral("!!! Данные не принимаем т.к. не было STARTDT! Разрываем соединение!"));
        return;
    }
    if (ns != m_vr) {
        ProtocolError(QStringLiteral("Error Нарушена последовательность APDU_I. vr=") + QString::number(m_vr * 2)
                      + QStringLiteral(" < vsSecond=") + QString::number(ns * 2)
                      + QStringLiteral(" Разрываем соединение!"));
        return;
    }
    // The N(R) carried in the frame is checked before V(R) advances; a bad value has already
    // closed the link.
    if (nr != m_lastNr && !AckReceived(nr))
        return;
    m_vr = NextSeq(m_vr);
    if (!m_t2Timer.IsRunning())
        m_t2Timer.Start();

    // The ASDU starts after the six APCI octets.
    std::unique_ptr<TIEC_ASDUt> asdu = TIEC_ASDUt::CreateFromOctets(f.buf.data(), f.length, 6, f.length - 6, m_params);
    if (!asdu) {
        ProtocolError(QStringLiteral("Error ASDU короче заголовка, длина=") + QString::number(f.length - 6)
                      + QStringLiteral(" Разрываем соединение!"));
        return;
    } else if (!asdu->row && m_ownerAnswersUnknownTypes) {
        ++m_framesRefused;
        OnAsduReceived(std::move(asdu));
    } else if (!asdu->row) {
        // Unknown type: the negative mirror with cause 44.
        const int cause = (asdu->cause & kCotTest) | kCotNegative | kCotUnknownType;
        auto reply = TIEC_ASDUt::Mirror(*asdu, cause);
        ++m_framesRefused;
        // At most kRefusalsWaiting replies may wait; beyond that the reply is dropped and a
        // message is logged.
        if (m_refusals.size() >= kRefusalsWaiting)
            PostIecMessage(kMsgError, QStringLiteral("Error очередь ответов полна, ответ COT=44 потерян") + m_peer);
        else
            m_refusals.push_back(std::move(reply));
        QueueRefusals();
    } else if (!asdu->IsWellFormed()) {
        ProtocolError(QStringLiteral("Error длина ASDU не соответствует типу: ") + asdu->AsText()
                      + QStringLiteral(" Разрываем соединение!"));
        return;
    } else {
        PostIecTrace(kMsgFrames,
                     [&] { return QStringLiteral(">(iec0)") + m_peer + seqText(m_vs, m_vr, ns, nr) + asdu->AsText(); });
        OnAsduReceived(std::move(asdu));
    }
    if (!m_closing && UnackedReceived() >= m_w) {
        PostIecMessage(kMsgLink, QStringLiteral("(iec5) Подтверждение приема т.к.(GetW>=wMax)"));
        Send_S(true);
    }
}

void TSubj104::OnAsduReceived(std::unique_ptr<TIEC_ASDUt> asdu)
{
    // At most 1024 received ASDUs wait for the owner; a later one is refused and lost.
    if (m_received.size() >= 1024) {
        Refuse(QStringLiteral("Error принятые ASDU не разобраны, кадр отброшен"));
        return;
    }
    m_received.push_back(std::move(asdu));
}

std::unique_ptr<TIEC_ASDUt> TSubj104::TakeReceived()
{
    // Hands out the oldest ASDU first, or null when none is waiting.
    if (m_received.empty())
        return nullptr;
    auto a = std::move(m_received.front());
    m_received.pop_front();
    return a;
}

bool TSubj104::QueueAsdu(const TIEC_ASDUt& asdu)
{
    // Returns false when the queue has no room or the ASDU does not fit in one APDU, and the
    // caller keeps the ASDU.
    if (m_sendQueue.IsFull())
        return false;
    T104APDU frame;
    if (!T104APDU::CreateFromAsdu(asdu, frame)) {
        PostIecMessage(kMsgError, QStringLiteral("Error ASDU не помещается в APDU, длина данных=")
                                      + QString::number(asdu.dataLength()));
        return false;
    }
    return m_sendQueue.Push(frame);
}

bool TSubj104::Send_U(int functionIndex, bool confirm)
{
    static const quint8 act[3] = {kUTestAct, kUStopAct, kUStartAct};
    static const quint8 con[3] = {kUTestCon, kUStopCon, kUStartCon};
    // Index 0 is TESTFR, 1 is STOPDT and 2 is STARTDT; indexes outside that range are clamped, so
    // 5 sends STARTDT.
    const int i = qBound(0, functionIndex, 2);
    const T104APDU f = T104APDU::MakeU(confirm ? con[i] : act[i]);
    if (i == 0)
        m_flags.Op(0, kFlTestSent);
    const bool ok = SendAPDU(f);
    PostIecTrace(kMsgLink, [&] {
        return QStringLiteral("<(iec5) ") + (ok ? QStringLiteral("Send_U:") : QStringLiteral("Error Send_U:")) + f.AsHex()
               + m_flags.AsText();
    });
    return ok;
}

bool TSubj104::Send_S(bool dueToW)
{
    const T104APDU f = T104APDU::MakeS(m_vr);
    const bool ok = SendAPDU(f);
    if (ok) {
        // The S frame acknowledges everything up to V(R), so t2 stops.
        m_ackedVr = m_vr;
        m_t2Timer.Stop();
    }
    PostIecTrace(kMsgLink, [&] {
        return QStringLiteral("<(iec5) Send_S: ") + (dueToW ? QStringLiteral("(wr>wMax) ") : QStringLiteral("(timeout) "))
               + f.AsHex();
    });
    return ok;
}

bool TSubj104::SendICommand(T104APDU& frame)
{
    // N(S) and N(R) are set only at the moment of sending, so a frame waiting in the queue never
    // carries stale numbers.
    frame.SetControlI(m_vs, m_vr);
    const bool ok = SendAPDU(frame);
    if (ok) {
        frame.sentAtMs = now();
        m_vs = NextSeq(m_vs);
        m_ackedVr = m_vr;
        m_t2Timer.Stop();
    }
    PostIecTrace(kMsgFrames, [&] {
        return QStringLiteral("<(iec0)") + m_peer + (ok ? seqText(m_vs, m_vr, m_vs, m_vr) : QStringLiteral("Error Send I:"))
               + frame.AsHex();
    });
    return ok;
}

void TSubj104::SendQueued()
{
    // Frames go out only while fewer than k are unacknowledged: with k 12 and 12 outstanding,
    // nothing more leaves until an N(R) frees room.
    while (DataTransferStarted() && !m_flags.Op(2, kFlStopPending) && m_sendQueue.Cursor() < m_k) {
        T104APDU* f = m_sendQueue.Next();
        if (!f)
            return;
        // A failed write closes the link instead of leaving a gap in the sequence numbers.
        if (!SendICommand(*f)) {
            ProtocolError(QStringLiteral("Error Send I: передача не удалась. Разрываем соединение!"));
            return;
        }
    }
}

void TSubj104::Service()
{
    // A detached socket resets the link state before anything else, even though IsConnected is
    // then false.
    if (m_flags.Op(2, kFlDetached))
        ResetConnection();
    if (!IsConnected())
        return;
    if (m_flags.Op(2, kFlClose)) {
        StopConnect();
        return;
    }
    const qint64 t = now();
    // t1: the oldest unacknowledged I frame, or our U frame, must be confirmed in time.
    if (m_sendQueue.Cursor() > 0) {
        const T104APDU* oldest = m_sendQueue.At(0);
        if (oldest && t - oldest->sentAtMs > m_t1) {
            ProtocolError(QStringLiteral("(iec5) t1(вышел таймаут! нет подтверждения I-кадров) Разрываем соединение!"));
            return;
        }
    }
    if (m_flags.Op(2, kFlTestAwaited) && m_t1Timer.Expired(m_t1, 0)) {
        ProtocolError(QStringLiteral("(iec5) t1(вышел таймаут! нет TESTFR con) Разрываем соединение!"));
        return;
    }
    const int unackedReceived = UnackedReceived();
    if (unackedReceived > 0) {
        if (unackedReceived >= m_w) {
            PostIecMessage(kMsgLink, QStringLiteral("(iec5) Подтверждение приема т.к.(GetW>=wMax)"));
            Send_S(true);
        } else if (m_t2Timer.IsRunning() && m_t2Timer.Expired(m_t2, 0)) {
            PostIecMessage(kMsgLink, QStringLiteral("(iec5) Подтверждение приема т.к.(вышел таймаут t2!"));
            Send_S(false);
        }
    }
    // After t3 without traffic a test frame is sent, but only when no test is already awaited; t1
    // then watches for its confirmation, and t3 restarts whether or not the send worked.
    if (!m_flags.Op(2, kFlTestAwaited) && m_t3Timer.Expired(m_t3, 0)) {
        PostIecMessage(kMsgLink, QStringLiteral("(iec5) t3_(вышел таймаут! Послать проверку связи.)"));
        if (Send_U(0, false)) {
            m_flags.Op(0, kFlTestAwaited);
            m_t1Timer.Start();
        }
        m_t3Timer.Start();
    }
    MaybeConfirmStop();
    // Refusals are queued before sending, so they leave in this same pass.
    QueueRefusals();
    SendQueued();
}

// --- Socket transport -------------------------------------------------------

T104Server::T104Server(const TIecLinkParams& params, const IMonoClock* clock) : TSubj104(params, clock) {}

T104Server::~T104Server()
{
    // Drops the signal connections, so a socket that outlives this object no longer calls into it.
    QObject::disconnect(m_readConn);
    QObject::disconnect(m_discConn);
}

void T104Server::AttachSocket(QTcpSocket* socket, bool autoRead)
{
    // Connections to a previous socket are dropped first, so its signals stop reaching this link.
    QObject::disconnect(m_readConn);
    QObject::disconnect(m_discConn);
    m_socket = socket;
    if (!socket)
        return;
    setPeerText(socket->peerAddress().toString(), socket->peerPort());
    if (autoRead) {
        // The socket is the context object, so these connections end when the socket is destroyed;
        // with autoRead false the owner must drive reading and detaching itself.
        m_readConn = QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] { ReceiveApdus(); });
        m_discConn = QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { DetachSocket(); });
    }
}

void T104Server::DetachSocket()
{
    QObject::disconnect(m_readConn);
    QObject::disconnect(m_discConn);
    m_socket = nullptr;
    // The actual reset happens at the next Service, which sees the detached mark.
    MarkDetached();
}

bool T104Server::IsConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void T104Server::ReceiveApdus()
{
    char chunk[1024];
    // Reads in 1024-octet chunks until the socket is drained, stopping as soon as a protocol error
    // has closed the link.
    while (m_socket && m_socket->bytesAvailable() > 0) {
        const qint64 n = m_socket->read(chunk, sizeof chunk);
        if (n <= 0)
            break;
        ReceiveBytes(chunk, int(n));
        if (!IsConnected())
            break;
    }
}

bool T104Server::WriteOctets(const char* octets, int count)
{
    if (!m_socket)
        return false;
    // True only when the socket accepted every octet.
    return m_socket->write(octets, count) == count;
}

void T104Server::CloseTransport()
{
    if (m_socket) {
        QTcpSocket* s = m_socket;
        // disconnectFromHost closes after pending data is written; the disconnected signal then
        // detaches the socket when autoRead connected it.
        s->disconnectFromHost();
    }
}
