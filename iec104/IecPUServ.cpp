/*
 * Serves IEC 60870-5-104 controlled-station connections through a fixed array of slots, each with
 * its own T104Server link, session counter, reply backlog, interrogation state, select list and
 * stream cursors. Incoming frames go OnRead → ReceiveApdus → ProcessReceived → handle*, which put
 * replies into the slot's backlog. Then pump and fillWindow send the backlog first and share the
 * rest of the send window between spontaneous single points, spontaneous measured values and the
 * general interrogation. Changed signals are marked with one bit per connection in m_masks.
 * Execute commands go into m_commands and are answered later by ConfirmExecuted, which checks the
 * session so a reconnected slot gets no answer meant for the previous client.
 */
#include "iec104/IecPUServ.h"

#include "iec104/MessBuff.h"

#include <QTcpSocket>
#include <algorithm>
#include <cstring>

namespace {
// Items per ASDU: 15 single points, 7 measured values. The item arrays in the queue functions are
// sized by the larger of the two.
constexpr int kMaxSinglePerAsdu = 15;
constexpr int kMaxMeasuredPerAsdu = 7;
// QOI for station interrogation; any other qualifier gets a negative confirmation.
constexpr int kQoiStation = 20;

QString hex(int v, int digits)
{
    return QString::number(quint32(v), 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

// Writes the address low octet first in `size` octets and drops the higher bytes: 0x012345 with
// size 2 gives 45 23.
void putObjectAddress(QByteArray& b, int address, int size)
{
    for (int i = 0; i < size; ++i)
        b.append(char(quint8(address >> (8 * i))));
}
} // namespace

// --- Packer -----------------------------------------------------------------

bool IecFormMasterCommand1(int count, int typeIndex, const TPackItem* items, const TIecLinkParams& params,
                           std::unique_ptr<TIEC_ASDUt>& out)
{
    // out stays empty on every failure path, so callers only dereference it after true.
    out.reset();
    const TTypeIdent* row = StandardTypeIdents().FindByIndex(typeIndex);
    QString error;
    // When this check fails the loop below never runs. A null row is only possible here and is
    // then not dereferenced, because the later uses of row->description are only reached with no
    // error.
    if (!row || count < 1 || count > 127 || !items || !items[0].signal)
        error = QStringLiteral("Нет упаковки команды:") + (row ? row->description : QString::number(typeIndex));
    const int oaSize = params.EffectiveObjectAddressSize();
    QByteArray buf;
    // Each item adds its object address, its element and, for time-tagged types, seven time
    // octets. Items after the first are not required to have a signal; without one they get
    // address 0.
    for (int i = 0; error.isEmpty() && i < count; ++i) {
        const TPackItem& it = items[i];
        putObjectAddress(buf, it.signal ? it.signal->monitorObjectAddress : 0, oaSize);
        switch (typeIndex) {
        case kIdxSinglePointTB:
        case kIdxSinglePointNA:
            // SIQ: SPI in bit 0; IV, NT, SB, BL; bits 1-3 are reserved.
            buf.append(char(quint8((it.state & 1) | (it.quality & 0xF0))));
            break;
        case kIdxFloatTF:
        case kIdxFloatNC: {
            // The value is sent as a 32-bit IEEE float, low octet first. memcpy reads its bits
            // without breaking aliasing rules.
            const float f = float(it.number);
            quint32 bits;
            std::memcpy(&bits, &f, 4);
            for (int k = 0; k < 4; ++k)
                buf.append(char(quint8(bits >> (8 * k))));
            // QDS: OV in bit 0; IV, NT, SB, BL; bits 1-3 are reserved.
            buf.append(char(quint8(it.quality & 0xF1)));
            break;
        }
        default:
            error = QStringLiteral("Нет упаковки команды:") + row->description;
            break;
        }
        if (!error.isEmpty())
            break;
        // Only the 7-octet CP56Time2a is packed; any other nonzero time length is an error. An
        // item without a valid time gets the current time.
        if (row->timeOctets == 7) {
            const CP56Time2a t = DateTimeToCP56Time2a(it.time.isValid() ? it.time : QDateTime::currentDateTime());
            buf.append(reinterpret_cast<const char*>(t.data()), 7);
        } else if (row->timeOctets != 0) {
            error = QStringLiteral("Нет упаковки даты. Len=") + QString::number(row->timeOctets);
        }
    }
    if (error.isEmpty()) {
        // Only the first item's addresses are checked, because they are the ones handed to
        // CreateWithData.
        const TArmRec* first = items[0].signal;
        if (first->monitorCommonAddress == 0 || first->monitorObjectAddress == 0)
            error = QStringLiteral("нулевой адрес сигнала ") + first->name;
    }
    if (!error.isEmpty()) {
        PostIecMessage(kMsgError, QStringLiteral("IecFormMasterCommand1() ") + error);
        return false;
    }
    // buf.mid(oaSize) drops the first object's address octets, which are passed separately. The
    // first item's common address and cause stand for the whole ASDU.
    out = TIEC_ASDUt::CreateWithData(row->typeId, params, buf.mid(oaSize), items[0].signal->monitorObjectAddress,
                                     items[0].signal->monitorCommonAddress, items[0].cause, count);
    return true;
}

// --- Command buffer ---------------------------------------------------------

bool TServerTU::Add(const TArmRec* signal, int state)
{
    Entry e;
    e.signal = signal;
    e.state = state;
    return Add(std::move(e));
}

bool TServerTU::Add(Entry entry)
{
    // A full buffer refuses the entry; handleCommand then answers with a negative confirmation.
    if (IsFull())
        return false;
    m_entries.push_back(std::move(entry));
    return true;
}

bool TServerTU::TakeFirst(Entry& entry)
{
    if (m_entries.empty())
        return false;
    // Entries leave in the order they were added.
    entry = std::move(m_entries.front());
    m_entries.pop_front();
    return true;
}

// --- Server -----------------------------------------------------------------

TIecPUServ::TIecPUServ(const TIecLinkParams& params, const IMonoClock* clock)
    : m_params(params), m_clock(clock)
{
    // Every slot gets a link at once, so every m_conns entry has a non-null link afterwards.
    // connectionOf, ConnectedCount and isStarted dereference it without checking.
    rebuildConnections();
}

TIecPUServ::~TIecPUServ()
{
    // Each link lets go of its socket before the links themselves are destroyed.
    for (Conn& c : m_conns)
        if (c.link)
            c.link->DetachSocket();
}

void TIecPUServ::rebuildConnections()
{
    for (Conn& c : m_conns) {
        if (c.link)
            c.link->DetachSocket();
        // The socket is detached from the old link before it is replaced. The new link takes the
        // current m_params, so changed parameters only take effect through this rebuild.
        c.link = std::make_unique<T104Server>(m_params, m_clock);
        // Its refusals queue behind the replies to earlier requests.
        c.link->setOwnerAnswersUnknownTypes(true);
        c.row = -1;
        resetConn(c);
    }
}

void TIecPUServ::resetConn(Conn& c)
{
    // Bumping the session makes ConfirmExecuted ignore commands that were accepted before this
    // reset.
    ++c.session;
    c.backlog.clear();
    c.giActive = false;
    c.giPass = 0;
    c.giPos = 0;
    c.giRequest.reset();
    c.selected.clear();
    c.cursor = {0, 0};
    // Nothing is pending after a reset; FlagForAll or FlagAllForConnection must set it again.
    c.pending = {false, false};
    c.turn = 0;
}

void TIecPUServ::Configure(const TIecLinkParams& params, const TArmSignals* sigs, TTagSignalList* tags,
                           int commonAddress)
{
    // Connections are stopped before the signal and tag pointers change, so no stream reads from
    // the old lists.
    StopAll();
    m_params = params;
    m_signals = sigs;
    m_tags = tags;
    m_commonAddress = commonAddress;
    m_commands.Clear();
    const int n = sigs ? sigs->Count() : 0;
    // One mask word per signal, one bit per connection. All start clear, so nothing is spontaneous
    // until a flag call sets bits.
    m_masks.assign(size_t(n), 0);
    m_tagOfSignal.assign(size_t(n), -1);
    if (tags)
        for (int i = 0; i < tags->Count(); ++i) {
            const int s = tags->Item(i)->signalIndex();
            // The first tag found for a signal is recorded and later duplicates are not. Signals
            // without a tag stay at -1, and FlagForAll then sets no pending flag for them.
            if (s >= 0 && s < n && m_tagOfSignal[size_t(s)] < 0)
                m_tagOfSignal[size_t(s)] = i;
        }
    indexTags();
    rebuildConnections();
}

void TIecPUServ::indexTags()
{
    for (std::vector<int>& v : m_tagsOfKind)
        v.clear();
    // -1 marks the index as stale. queueInterrogation rebuilds it whenever the tag count differs
    // from m_tagsIndexed.
    m_tagsIndexed = -1;
    if (!m_tags || !m_signals)
        return;
    const int n = m_tags->Count();
    for (int i = 0; i < n; ++i) {
        // Sorts tag positions by their signal's kind: [0] single points, [1] measured values. Tags
        // of any other kind never appear in an interrogation.
        const TArmRec* sig = m_signals->Item(m_tags->Item(i)->signalIndex());
        if (sig && sig->kind == kArmSinglePoint)
            m_tagsOfKind[0].push_back(i);
        else if (sig && sig->kind == kArmMeasured)
            m_tagsOfKind[1].push_back(i);
    }
    m_tagsIndexed = n;
}

void TIecPUServ::Unconfigure()
{
    StopAll();
    m_signals = nullptr;
    m_tags = nullptr;
    m_masks.clear();
    m_tagOfSignal.clear();
    indexTags();
    m_commands.Clear();
    for (Conn& c : m_conns)
        resetConn(c);
}

int TIecPUServ::connectionOf(const QTcpSocket* socket) const
{
    if (!socket)
        return -1;
    for (int j = 0; j < kConnections; ++j)
        if (m_conns[size_t(j)].link->Socket() == socket)
            return j;
    return -1;
}

int TIecPUServ::Attach(QTcpSocket* socket, int clientRow)
{
    if (!socket)
        return -1;
    for (int j = 0; j < kConnections; ++j) {
        Conn& c = m_conns[size_t(j)];
        // The first slot without a socket is taken. When every slot has one, the refusal is only
        // counted and reported.
        if (c.link->Socket())
            continue;
        resetConn(c);
        // Bits left by the previous client are cleared, so the new client starts with nothing
        // pending until it is flagged.
        clearConnectionBits(j);
        c.row = clientRow;
        c.link->AttachSocket(socket, false);
        c.link->DoOnConnect();
        return j;
    }
    ++m_counters.connectionsRefused;
    PostIecMessage(kMsgError, QStringLiteral("Error все %1 соединений заняты, соединение закрыто").arg(kConnections));
    return -1;
}

int TIecPUServ::Detach(QTcpSocket* socket)
{
    const int j = connectionOf(socket);
    if (j < 0)
        return -1;
    Conn& c = m_conns[size_t(j)];
    // The row is read before it is reset, so the caller learns which client row left.
    const int row = c.row;
    c.link->DetachSocket();
    c.row = -1;
    resetConn(c);
    clearConnectionBits(j);
    return row;
}

void TIecPUServ::clearConnectionBits(int j)
{
    // Example: j = 2 gives keep = 0xFFFB, which clears bit 2 in every mask.
    const quint16 keep = quint16(~(1u << j));
    for (quint16& m : m_masks)
        m &= keep;
}

int TIecPUServ::OnRead(QTcpSocket* socket)
{
    const int j = connectionOf(socket);
    if (j < 0)
        return -1;
    Conn& c = m_conns[size_t(j)];
    const int row = c.row;
    // Received frames are handled before pump, so their replies can go out in the same call.
    c.link->ReceiveApdus();
    ProcessReceived(j);
    pump(j);
    return row;
}

int TIecPUServ::ConnectedCount() const
{
    int n = 0;
    for (const Conn& c : m_conns)
        if (c.link->IsConnected())
            ++n;
    return n;
}

bool TIecPUServ::isStarted(int j) const
{
    const Conn& c = m_conns[size_t(j)];
    // A connection only counts as started once its data transfer has been started; until then
    // SendChanged skips it.
    return c.link->IsConnected() && c.link->DataTransferStarted();
}

void TIecPUServ::ServiceAll()
{
    for (int j = 0; j < kConnections; ++j) {
        Conn& c = m_conns[size_t(j)];
        if (c.link->IsConnected())
            pump(j);
        else
            c.link->Service();          // a detached connection resets itself
    }
}

void TIecPUServ::StopAll()
{
    for (int j = 0; j < kConnections; ++j) {
        Conn& c = m_conns[size_t(j)];
        if (c.link && c.link->Socket())
            c.link->StopConnect();
        if (c.link)
            resetConn(c);
    }
}

void TIecPUServ::FlagForAll(int signalIndex)
{
    if (signalIndex < 0 || signalIndex >= int(m_masks.size()))
        return;
    // Sets one bit per connection, for example 0x7 when kConnections is 3.
    m_masks[size_t(signalIndex)] = quint16((1u << kConnections) - 1);
    // Untagged signals are never walked by queueSpontaneous, so they raise no pending flag.
    if (m_tagOfSignal[size_t(signalIndex)] < 0 || !m_signals)
        return;
    const int pass = passOf(m_signals->Item(signalIndex));
    for (Conn& c : m_conns)
        c.pending[size_t(pass)] = true;
}

void TIecPUServ::FlagAllForConnection(int j)
{
    if (j < 0 || j >= kConnections)
        return;
    for (quint16& m : m_masks)
        m |= quint16(1u << j);
    // Both spontaneous passes are marked pending, so the next fillWindow scans every point for
    // this connection.
    m_conns[size_t(j)].pending = {true, true};
}

bool TIecPUServ::SendChanged()
{
    bool any = false;
    if (!m_tags)
        return false;
    for (int j = 0; j < kConnections; ++j) {
        const Conn& c = m_conns[size_t(j)];
        if (!isStarted(j))
            continue;
        // Pump only when something is waiting. any compares VS() before and after to tell whether
        // frames actually left.
        if (c.pending[0] || c.pending[1] || c.giActive || !c.backlog.empty()) {
            const quint64 before = c.link->VS();
            pump(j);
            any = any || quint64(c.link->VS()) != before;
        }
    }
    return any;
}

bool TIecPUServ::SendToConnection(int j)
{
    if (j < 0 || j >= kConnections || !isStarted(j))
        return false;
    const bool sent = fillWindow(j);
    // The link is serviced only when fillWindow queued something.
    if (sent)
        m_conns[size_t(j)].link->Service();
    return sent;
}

// One ASDU of changed points of one kind (pass 0 single points, 15 to an
// ASDU; pass 1 measured values, 7) for connection j. It takes the points in
// list order from where the previous ASDU of its kind ended and wraps at the
// end of the list, so a window that opens slowly still reaches every point
// in turn. A mask bit is cleared only when its ASDU was queued.
TIecPUServ::Queued TIecPUServ::queueSpontaneous(int j, int pass)
{
    Conn& c = m_conns[size_t(j)];
    if (!c.pending[size_t(pass)] || !m_tags || !m_signals)
        return Queued::None;
    // A full queue is reported as WindowFull, so fillWindow keeps this stream's turn.
    if (c.link->SendQueue().IsFull())
        return Queued::WindowFull;
    const int n = m_tags->Count();
    const quint16 bit = quint16(1u << j);
    const int kind = pass == 0 ? kArmSinglePoint : kArmMeasured;
    const int maxItems = pass == 0 ? kMaxSinglePerAsdu : kMaxMeasuredPerAsdu;
    const int index = pass == 0 ? kIdxSinglePointTB : kIdxFloatTF;
    // The cursor is clamped because the tag list may have shrunk since the cursor was stored.
    const int start = n > 0 ? qBound(0, c.cursor[size_t(pass)], n - 1) : 0;
    TPackItem items[kMaxSinglePerAsdu];
    int positions[kMaxSinglePerAsdu];
    int count = 0;
    // Scans at most one full round of the list. With fewer than maxItems flagged points it stops
    // after n steps.
    for (int step = 0; step < n && count < maxItems; ++step) {
        const int pos = (start + step) % n;
        TTagSignal* t = m_tags->Item(pos);
        const int s = t->signalIndex();
        if (s < 0 || s >= int(m_masks.size()) || !(m_masks[size_t(s)] & bit))
            continue;
        const TArmRec* sig = m_signals->Item(s);
        if (!sig || sig->kind != kind)
            continue;
        TPackItem& it = items[count];
        it = TPackItem();
        it.cause = kCotSpontaneous;
        it.typeIndex = index;
        it.signal = sig;
        t->GetValue(it.state, it.quality, it.time, it.number);
        positions[count++] = pos;
    }
    // An empty scan ends the stream until a new flag sets pending again.
    if (count == 0) {
        c.pending[size_t(pass)] = false;
        return Queued::None;
    }
    std::unique_ptr<TIEC_ASDUt> asdu;
    const bool packed = IecFormMasterCommand1(count, index, items, m_params, asdu);
    // When the queue refuses the ASDU, the masks and cursor stay as they were, so the same points
    // are tried again on a later turn.
    if (packed && !c.link->QueueAsdu(*asdu))
        return Queued::WindowFull;
    // Points that cannot be packed are given up rather than tried forever.
    for (int i = 0; i < count; ++i)
        m_masks[size_t(m_tags->Item(positions[i])->signalIndex())] &= quint16(~bit);
    // The next ASDU of this kind starts after the last point taken: with n = 20 and the last point
    // at position 19, the cursor becomes 0.
    c.cursor[size_t(pass)] = (positions[count - 1] + 1) % n;
    return Queued::One;
}

// The next ASDU of a running interrogation: the single points (M_SP_NA),
// then the measured values (M_ME_NC), cause 20; after the last, the
// activation termination.
TIecPUServ::Queued TIecPUServ::queueInterrogation(int j)
{
    Conn& c = m_conns[size_t(j)];
    if (!c.giActive || !m_tags || !m_signals)
        return Queued::None;
    // The tag list may have changed size since it was indexed; a differing count forces a new
    // index.
    if (m_tagsIndexed != m_tags->Count())
        indexTags();
    while (c.giPass < 2) {
        if (c.link->SendQueue().IsFull())
            return Queued::WindowFull;
        // giPos counts the points of this pass's kind already taken.
        const std::vector<int>& ofKind = m_tagsOfKind[size_t(c.giPass)];
        const int n = int(ofKind.size());
        const int maxItems = c.giPass == 0 ? kMaxSinglePerAsdu : kMaxMeasuredPerAsdu;
        const int index = c.giPass == 0 ? kIdxSinglePointNA : kIdxFloatNC;
        TPackItem items[kMaxSinglePerAsdu];
        int count = 0;
        int pos = c.giPos;
        // Example: 40 single points with giPos 30 take positions 30..39, because min(40, 30+15) is
        // 40.
        const int end = std::min(n, pos + maxItems);
        // The ASDU's tags are asked for from memory all at once, not one
        // after the other as they are read.
        for (int i = pos; i < end; ++i)
            __builtin_prefetch(m_tags->Item(ofKind[size_t(i)]));
        for (; pos < end; ++pos) {
            TTagSignal* t = m_tags->Item(ofKind[size_t(pos)]);
            TPackItem& it = items[count++];
            it = TPackItem();
            it.cause = kCotInterrogated;
            it.typeIndex = index;
            it.signal = m_signals->Item(t->signalIndex());
            t->GetValue(it.state, it.quality, it.time, it.number);
        }
        // A pass with nothing left moves on. After pass 1 the loop ends.
        if (count == 0) {
            ++c.giPass;
            c.giPos = 0;
            continue;
        }
        std::unique_ptr<TIEC_ASDUt> asdu;
        if (!IecFormMasterCommand1(count, index, items, m_params, asdu)) {
            c.giPos = pos;              // skip what cannot be packed
            continue;
        }
        // giPos is left unchanged when the queue refuses, so the same ASDU is built again on the
        // next turn.
        if (!c.link->QueueAsdu(*asdu))
            return Queued::WindowFull;
        c.giPos = pos;
        return Queued::One;
    }
    // Reached only after both passes. The termination goes to the backlog rather than the window
    // and is reported as One, so fillWindow drains it next.
    c.giActive = false;
    if (c.giRequest) {
        queueReply(j, *c.giRequest, kCotActTerm, false, true);
        c.giRequest.reset();
    }
    return Queued::One;
}

// Fills connection j's window from its three streams. A stream sends while
// it has something; when the window fills in the middle of one, the next
// stream opens the following turn, so none of them can crowd out the
// others: changed points keep coming during an interrogation, and an
// interrogation ends while points keep changing.
bool TIecPUServ::fillWindow(int j)
{
    Conn& c = m_conns[size_t(j)];
    bool any = false;
    auto drain = [&] {
        // Replies leave first and in order. Draining stops at the first reply the link refuses.
        while (!c.backlog.empty() && c.link->QueueAsdu(*c.backlog.front())) {
            c.backlog.pop_front();
            any = true;
        }
    };
    drain();
    // While replies are left, transfer is stopped or the window is full, no data ASDUs are built.
    // This keeps replies ahead of data.
    if (!c.backlog.empty() || !c.link->DataTransferStarted() || c.link->SendQueue().IsFull())
        return any;
    // Starts with the stream whose turn it is. idle counts streams in a row that had nothing, so
    // the loop ends once all kStreams report None.
    int stream = c.turn;
    bool streamSent = false;
    for (int idle = 0; idle < kStreams;) {
        // Stream numbers 0 and 1 double as the spontaneous pass numbers.
        const Queued q = stream == int(Stream::Interrogation) ? queueInterrogation(j) : queueSpontaneous(j, stream);
        if (q == Queued::WindowFull) {
            // A stream cut off after its share yields the next turn; one
            // that got no room at all keeps it.
            c.turn = streamSent ? (stream + 1) % kStreams : stream;
            break;
        }
        if (q == Queued::None) {
            ++idle;
            stream = (stream + 1) % kStreams;
            streamSent = false;
            continue;
        }
        any = true;
        streamSent = true;
        idle = 0;
        drain();                        // the termination of an interrogation
        // A reply that did not fit stops further data, so it leaves before anything else.
        if (!c.backlog.empty())
            break;
    }
    return any;
}

void TIecPUServ::pump(int j)
{
    Conn& c = m_conns[size_t(j)];
    // A link that is not connected is only serviced.
    if (!c.link->IsConnected()) {
        c.link->Service();
        return;
    }
    fillWindow(j);
    c.link->Service();
    // What the window allowed leaves now, not at the next turn of the event loop.
    if (QTcpSocket* s = c.link->Socket(); s && s->bytesToWrite() > 0)
        s->flush();
}

int TIecPUServ::globalAddress() const
{
    // The broadcast common address: 0xFF for one-octet addresses, 0xFFFF for two.
    return m_params.EffectiveCommonAddressSize() == 1 ? 0xFF : 0xFFFF;
}

void TIecPUServ::queueReply(int j, const TIEC_ASDUt& request, int cause, bool negative, bool ownAddress)
{
    Conn& c = m_conns[size_t(j)];
    // The reply keeps the request's test bit, sets the negative bit when refused, and takes the
    // six-bit cause.
    const int octet = (request.cause & kCotTest) | (negative ? kCotNegative : 0) | (cause & 0x3F);
    auto reply = TIEC_ASDUt::Mirror(request, octet);
    // ownAddress replaces the mirrored common address with the station's own, so a broadcast
    // request is answered from the real address.
    if (ownAddress)
        reply->commonAddress = m_commonAddress;
    if (negative)
        ++m_counters.negativeReplies;
    PostIecTrace(kMsgCommands, [&] { return QStringLiteral("(iec3) Ответ ") + reply->AsText(); });
    // At kBacklogLimit the reply is dropped and counted rather than letting the backlog grow.
    if (int(c.backlog.size()) >= kBacklogLimit) {
        ++m_counters.repliesLost;
        PostIecMessage(kMsgError, QStringLiteral("Error очередь ответов полна, ответ потерян: ") + reply->AsText());
        return;
    }
    c.backlog.push_back(std::move(reply));
}

bool TIecPUServ::inconsistent(int j, const TIEC_ASDUt& a)
{
    // Commands, interrogation and clock synchronisation carry one object.
    if (a.numberOfObjects == 1)
        return false;
    ++m_counters.inconsistent;
    PostIecMessage(kMsgError, QStringLiteral("Error число объектов ") + QString::number(a.numberOfObjects)
                                  + QStringLiteral(" в ") + a.AsText() + QStringLiteral(" Разрываем соединение!"));
    // Any other object count stops the link, and the caller drops the frame.
    m_conns[size_t(j)].link->StopConnect();
    return true;
}

void TIecPUServ::ProcessReceived(int j)
{
    if (j < 0 || j >= kConnections)
        return;
    Conn& c = m_conns[size_t(j)];
    while (auto a = c.link->TakeReceived()) {
        // Frames still queued after the link stopped, for example because of inconsistent(), are
        // dropped.
        if (!c.link->IsConnected())
            break;
        // A frame of an unrecognised type has no row and gets an unknown-type refusal.
        if (a->row) {
            handle(j, *a);
        } else {
            PostIecMessage(kMsgError, QStringLiteral("нет обработки кадра TypeIdent=(%1)").arg(a->typeId));
            queueReply(j, *a, kCotUnknownType, true);
        }
    }
}

void TIecPUServ::handle(int j, const TIEC_ASDUt& a)
{
    switch (a.row->index) {
    case kIdxSingleCommand:
        handleCommand(j, a, false);
        break;
    case kIdxDoubleCommand:
        handleCommand(j, a, true);
        break;
    case kIdxInterrogation:
        handleInterrogation(j, a);
        break;
    case kIdxClockSync:
        handleClockSync(j, a);
        break;
    default:
        PostIecMessage(kMsgError, QStringLiteral("нет обработки кадра ") + a.row->description);
        queueReply(j, a, kCotUnknownType, true);
        break;
    }
}

void TIecPUServ::handleInterrogation(int j, const TIEC_ASDUt& a)
{
    if (inconsistent(j, a))
        return;
    PostIecMessage(kMsgLink, QStringLiteral("(iec5) ServerSocket1ClientRead: Опрос Станции..."));
    Conn& c = m_conns[size_t(j)];
    const bool global = a.commonAddress == globalAddress();
    // Interrogation accepts the station's own address or the broadcast address.
    if (a.commonAddress != m_commonAddress && !global) {
        queueReply(j, a, kCotUnknownCommonAddress, true);
        return;
    }
    const int cause = a.cause & 0x3F;
    // The QOI is the octet after the object address. A frame without it gives -1 and is refused.
    const int qoi = a.dataLength() > a.objectAddressSize ? quint8(a.data[a.objectAddressSize]) : -1;
    if (cause == kCotActivation) {
        // Station interrogation needs object address 0.
        if (a.objectAddress != 0) {
            queueReply(j, a, kCotUnknownObject, true, true);
        } else if (qoi != kQoiStation) {
            queueReply(j, a, kCotActCon, true, true);
        } else {
            if (c.giActive) {
                // One interrogation at a time: its confirmation was given and
                // its termination is still to come.
                queueReply(j, a, kCotActCon, true, true);
                return;
            }
            ++m_counters.interrogations;
            queueReply(j, a, kCotActCon, false, true);
            c.giActive = true;
            c.giPass = 0;
            c.giPos = 0;
            c.giRequest = std::make_shared<TIEC_ASDUt>(a);
        }
    } else if (cause == kCotDeactivation) {
        // Deactivation stops a running interrogation without sending a termination.
        c.giActive = false;
        c.giRequest.reset();
        queueReply(j, a, kCotDeactCon, false, true);
    } else {
        queueReply(j, a, kCotUnknownCause, true, true);
    }
}

void TIecPUServ::handleClockSync(int j, const TIEC_ASDUt& a)
{
    if (inconsistent(j, a))
        return;
    if (a.commonAddress != m_commonAddress && a.commonAddress != globalAddress()) {
        queueReply(j, a, kCotUnknownCommonAddress, true);
        return;
    }
    if ((a.cause & 0x3F) != kCotActivation) {
        queueReply(j, a, kCotUnknownCause, true, true);
        return;
    }
    if (a.objectAddress != 0) {
        queueReply(j, a, kCotUnknownObject, true, true);
        return;
    }
    // Confirmed; the computer's clock is left as it is.
    ++m_counters.clockSyncs;
    queueReply(j, a, kCotActCon, false, true);
}

void TIecPUServ::handleCommand(int j, const TIEC_ASDUt& a, bool isDouble)
{
    if (inconsistent(j, a))
        return;
    Conn& c = m_conns[size_t(j)];
    const int cause = a.cause & 0x3F;
    PostIecMessage(kMsgCommands, QStringLiteral("(iec3) ") + (isDouble ? QStringLiteral("C_DC_NA") : QStringLiteral("C_SC_NA"))
                                     + QStringLiteral(" asdu=") + hex(a.commonAddress, 4) + QStringLiteral(" Obj=")
                                     + hex(a.objectAddress, 6));
    // Commands accept only the station's own address, not the broadcast one. Their replies keep
    // the mirrored address.
    if (a.commonAddress != m_commonAddress) {
        queueReply(j, a, kCotUnknownCommonAddress, true);
        return;
    }
    if (cause != kCotActivation && cause != kCotDeactivation) {
        queueReply(j, a, kCotUnknownCause, true);
        return;
    }
    const TArmRec* sig = m_signals ? m_signals->FindByCommandAddress(a.commonAddress, a.objectAddress) : nullptr;
    if (!sig || !sig->IsControllable()) {
        queueReply(j, a, kCotUnknownObject, true);
        return;
    }
    const int confirm = cause == kCotActivation ? kCotActCon : kCotDeactCon;
    // Command octet: bit 0 is the single state, bits 0-1 the double state, bit 7 select. A missing
    // octet reads as 0.
    const quint8 command = a.dataLength() > a.objectAddressSize ? quint8(a.data[a.objectAddressSize]) : 0;
    int state = command & 1;
    if (isDouble) {
        const int dcs = command & 3;
        if (dcs == 0 || dcs == 3) {
            queueReply(j, a, confirm, true);
            return;
        }
        // DCS 2 maps to state 1 and DCS 1 to state 0; 0 and 3 were refused above.
        state = dcs == 2 ? 1 : 0;
    }
    const int s = m_signals->IndexOf(sig);
    auto sel = std::find(c.selected.begin(), c.selected.end(), s);
    // Deactivation cancels a pending select for this connection and is always confirmed
    // positively.
    if (cause == kCotDeactivation) {
        if (sel != c.selected.end())
            c.selected.erase(sel);
        queueReply(j, a, kCotDeactCon, false);
        return;
    }
    // A select only records the signal in this connection's list and confirms it; nothing is added
    // to the command buffer.
    if (command & 0x80) {
        PostIecMessage(kMsgCommands, QStringLiteral("(iec3) Получена команда TU(select) ") + sig->name);
        if (sel == c.selected.end())
            c.selected.push_back(s);
        queueReply(j, a, kCotActCon, false);
        return;
    }
    PostIecMessage(kMsgCommands, QStringLiteral("(iec3) Получена команда TU(execute)! Добавляем в буфер ТУ Сервера!"));
    if (sel != c.selected.end())
        c.selected.erase(sel);
    // The entry carries the connection and session, so ConfirmExecuted answers on the right slot
    // only.
    TServerTU::Entry e;
    e.signal = sig;
    e.state = state;
    e.connection = j;
    e.session = c.session;
    e.request = std::make_shared<TIEC_ASDUt>(a);
    if (!m_commands.Add(std::move(e)))
        queueReply(j, a, kCotActCon, true);
}

void TIecPUServ::ConfirmExecuted(const TServerTU::Entry& e, bool written)
{
    if (written)
        ++m_counters.commandsExecuted;
    // Entries without a request, such as those from the two-argument Add, are only counted.
    if (!e.request || e.connection < 0 || e.connection >= kConnections)
        return;
    Conn& c = m_conns[size_t(e.connection)];
    // A slot that was reset or reconnected since the command was accepted has a newer session and
    // gets no reply.
    if (c.session != e.session || !c.link->IsConnected())
        return;
    if (written) {
        // A written command gets a positive confirmation followed by the termination; a failed one
        // gets only a negative confirmation.
        queueReply(e.connection, *e.request, kCotActCon, false);
        queueReply(e.connection, *e.request, kCotActTerm, false);
    } else {
        queueReply(e.connection, *e.request, kCotActCon, true);
    }
    // Pumped at once, so the confirmation leaves without waiting for ServiceAll.
    pump(e.connection);
}
