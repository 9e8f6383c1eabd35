// The link procedure of one connection, driven by an injected clock and a
// fake transport: STARTDT/STOPDT/TESTFR, numbering, k and w, t1, t2, t3,
// and the closing or refusing of malformed input.
#include "IecTestSupport.h"

#include "iec104/Subj104.h"

#include <random>

static ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new IecEnvironment);

namespace {

class FakeLink : public TSubj104 {
public:
    FakeLink(const TIecLinkParams& p, const IMonoClock* c) : TSubj104(p, c) {}
    bool IsConnected() const override { return connected; }
    bool connected = true;
    bool writeOk = true;
    int closes = 0;
    QByteArray out;
    void setPeer(const QString& address, int port) { setPeerText(address, port); }

protected:
    bool WriteOctets(const char* o, int n) override
    {
        if (!writeOk)
            return false;
        out.append(o, n);
        return true;
    }
    void CloseTransport() override
    {
        connected = false;
        ++closes;
    }
};

const char* const kInterrogation = "64 01 06 00 01 00 00 00 00 14";

QByteArray iFrame(int ns, int nr, const char* asdu = kInterrogation)
{
    const QByteArray a = hexBytes(QString::fromLatin1(asdu));
    QByteArray f;
    f.append(char(0x68)).append(char(a.size() + 4));
    f.append(char((ns << 1) & 0xFF)).append(char((ns >> 7) & 0xFF));
    f.append(char((nr << 1) & 0xFF)).append(char((nr >> 7) & 0xFF));
    return f + a;
}

QByteArray sFrame(int nr)
{
    return T104APDU::MakeS(nr).toByteArray();
}

int nsOf(const QByteArray& f) { return ((quint8(f[2]) | (quint8(f[3]) << 8)) >> 1); }
int nrOf(const QByteArray& f) { return ((quint8(f[4]) | (quint8(f[5]) << 8)) >> 1); }
bool isI(const QByteArray& f) { return (quint8(f[2]) & 1) == 0; }

class Iec104Link : public ::testing::Test {
protected:
    void SetUp() override { make(12, 8); }

    void make(int k, int w)
    {
        FillLinkParams(p, 104, QStringLiteral("127.0.0.1"), 2404, k, w);
        link = std::make_unique<FakeLink>(p, &clock);
        link->DoOnConnect();
    }
    void feed(const QByteArray& b) { link->ReceiveBytes(b); }
    void feedHex(const char* h) { feed(hexBytes(QString::fromLatin1(h))); }
    QList<QByteArray> sent()
    {
        QList<QByteArray> f = splitFrames(link->out);
        link->out.clear();
        return f;
    }
    void start()
    {
        feedHex("68 04 07 00 00 00");
        ASSERT_EQ(sent(), QList<QByteArray>{hexBytes("68 04 0B 00 00 00")});
    }
    void queue(int n)
    {
        for (int i = 0; i < n; ++i) {
            auto a = TIEC_ASDUt::CreateWithData(36, p, QByteArray(12, '\0'), 100 + i, 1, 3, 1);
            ASSERT_TRUE(link->QueueAsdu(*a));
        }
    }
    void drain()
    {
        while (link->TakeReceived()) {
        }
    }

    FakeMonoClock clock;
    TIecLinkParams p;
    std::unique_ptr<FakeLink> link;
};

} // namespace

TEST_F(Iec104Link, StartTestAndStopAreAnswered)
{
    EXPECT_FALSE(link->DataTransferStarted());
    start();
    EXPECT_TRUE(link->DataTransferStarted());
    feedHex("68 04 43 00 00 00");
    EXPECT_EQ(sent(), QList<QByteArray>{hexBytes("68 04 83 00 00 00")});
    feedHex("68 04 13 00 00 00");
    EXPECT_EQ(sent(), QList<QByteArray>{hexBytes("68 04 23 00 00 00")});
    EXPECT_FALSE(link->DataTransferStarted());
    feedHex("68 04 23 00 00 00 68 04 83 00 00 00");    // unsolicited confirmations: ignored
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_TRUE(link->connected);
}

// Only the controlling station's STARTDT act starts data transfer; a STARTDT
// con answers nothing the station sent and changes nothing.
TEST_F(Iec104Link, UnaskedStartConfirmationStartsNothing)
{
    feedHex("68 04 0B 00 00 00");
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_FALSE(link->DataTransferStarted());
    feed(iFrame(0, 0)); // data before STARTDT act is still refused
    EXPECT_FALSE(link->TakeReceived());
    EXPECT_FALSE(link->DataTransferStarted());
}

TEST_F(Iec104Link, MasterFramesAreNumberedAndHandedOut)
{
    start();
    feedHex("68 0E 00 00 00 00 64 01 06 00 01 00 00 00 00 14");
    feedHex("68 0E 02 00 00 00 2D 01 06 00 01 00 88 13 00 01");
    EXPECT_EQ(link->VR(), 2);
    auto gi = link->TakeReceived();
    ASSERT_TRUE(gi);
    EXPECT_EQ(gi->row->index, kIdxInterrogation);
    auto sc = link->TakeReceived();
    ASSERT_TRUE(sc);
    EXPECT_EQ(sc->row->index, kIdxSingleCommand);
    EXPECT_EQ(sc->objectAddress, 5000);
    EXPECT_FALSE(link->TakeReceived());
    EXPECT_TRUE(sent().isEmpty());      // acknowledged later (w or t2)
}

TEST_F(Iec104Link, WReceivedFramesBringAnSFrameAtOnce)
{
    start();
    for (int i = 0; i < 7; ++i)
        feed(iFrame(i, 0));
    link->Service();
    EXPECT_TRUE(sent().isEmpty());
    feed(iFrame(7, 0));
    EXPECT_EQ(sent(), QList<QByteArray>{hexBytes("68 04 01 00 10 00")});
    EXPECT_EQ(link->AckedVR(), 8);
    drain();
}

TEST_F(Iec104Link, T2BringsAnSFrameForASingleFrame)
{
    start();
    feed(iFrame(0, 0));
    clock.advance(10000);
    link->Service();
    EXPECT_TRUE(sent().isEmpty());
    clock.advance(1);
    link->Service();
    EXPECT_EQ(sent(), QList<QByteArray>{hexBytes("68 04 01 00 02 00")});
    clock.advance(20000);
    feedHex("68 04 83 00 00 00");       // keeps t3 quiet
    link->Service();
    EXPECT_TRUE(sent().isEmpty());      // nothing left to acknowledge
}

TEST_F(Iec104Link, SequenceErrorsCloseWithoutProcessingTheFrame)
{
    for (int bad : {2, 0, 32767, 100}) {
        make(12, 8);
        start();
        feed(iFrame(0, 0));
        drain();
        feed(iFrame(bad == 0 ? 0 : bad, 0));    // expected N(S) is 1
        EXPECT_FALSE(link->connected) << bad;
        EXPECT_EQ(link->closes, 1);
        EXPECT_EQ(link->VR(), 1) << bad;
        EXPECT_FALSE(link->TakeReceived()) << bad;
        EXPECT_EQ(link->ClosedOnError(), 1);
    }
}

TEST_F(Iec104Link, AcknowledgementsReleaseUpToNrAndAnNrOutsideTheWindowCloses)
{
    start();
    queue(3);
    link->Service();
    QList<QByteArray> f = sent();
    ASSERT_EQ(f.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(isI(f[i]));
        EXPECT_EQ(nsOf(f[i]), i);
        EXPECT_EQ(nrOf(f[i]), 0);
    }
    feed(sFrame(1));
    EXPECT_EQ(link->UnackedSent(), 2);
    EXPECT_EQ(link->SendQueue().Count(), 2);
    feed(iFrame(0, 2));                 // an I frame acknowledges too
    EXPECT_EQ(link->UnackedSent(), 1);
    feed(sFrame(1));                    // behind the last acknowledgement: outside the window
    EXPECT_FALSE(link->connected);
}

TEST_F(Iec104Link, AnIFrameWithABadNrClosesBeforeItIsCounted)
{
    start();
    queue(1);
    link->Service();
    sent();
    feed(iFrame(0, 2));                 // we sent only N(S) 0
    EXPECT_FALSE(link->connected);
    EXPECT_EQ(link->VR(), 0);
    EXPECT_FALSE(link->TakeReceived());
}

TEST_F(Iec104Link, AtMostKFramesAreOutstanding)
{
    make(3, 2);
    start();
    queue(3);
    auto extra = TIEC_ASDUt::CreateWithData(36, p, QByteArray(12, '\0'), 1, 1, 3, 1);
    EXPECT_FALSE(link->QueueAsdu(*extra));  // the send queue holds k frames
    link->Service();
    EXPECT_EQ(sent().size(), 3);
    EXPECT_EQ(link->UnackedSent(), 3);
    feed(sFrame(2));
    EXPECT_EQ(link->UnackedSent(), 1);
    queue(2);
    EXPECT_FALSE(link->QueueAsdu(*extra));
    link->Service();
    QList<QByteArray> f = sent();
    ASSERT_EQ(f.size(), 2);
    EXPECT_EQ(nsOf(f[0]), 3);
    EXPECT_EQ(nsOf(f[1]), 4);
    EXPECT_EQ(link->UnackedSent(), 3);
    feed(sFrame(5));
    EXPECT_EQ(link->UnackedSent(), 0);
    EXPECT_TRUE(link->SendQueue().IsEmpty());
}

TEST_F(Iec104Link, T1OnAnUnacknowledgedIFrameClosesAndNothingIsResent)
{
    start();
    queue(1);
    link->Service();
    EXPECT_EQ(sent().size(), 1);
    clock.advance(15000);
    link->Service();
    EXPECT_TRUE(link->connected);
    clock.advance(1);
    link->Service();
    EXPECT_FALSE(link->connected);
    EXPECT_TRUE(sent().isEmpty());

    make(12, 8);
    start();
    queue(1);
    link->Service();
    sent();
    clock.advance(14000);
    feed(sFrame(1));
    clock.advance(14000);
    link->Service();
    EXPECT_TRUE(link->connected);
}

TEST_F(Iec104Link, T3SendsATestFrameAndAMissingConfirmationCloses)
{
    start();
    clock.advance(20000);
    link->Service();
    EXPECT_TRUE(sent().isEmpty());
    clock.advance(1);
    link->Service();
    EXPECT_EQ(sent(), QList<QByteArray>{hexBytes("68 04 43 00 00 00")});
    feedHex("68 04 83 00 00 00");
    clock.advance(15001);
    link->Service();
    EXPECT_TRUE(link->connected);
    clock.advance(5000);
    link->Service();
    EXPECT_EQ(sent(), QList<QByteArray>{hexBytes("68 04 43 00 00 00")});  // 20 s after the confirmation
    clock.advance(15000);
    link->Service();
    EXPECT_TRUE(link->connected);
    clock.advance(1);
    link->Service();
    EXPECT_FALSE(link->connected);
}

TEST_F(Iec104Link, ReceivedOctetsRestartT3)
{
    start();
    clock.advance(15000);
    feedHex("68 04 43 00 00 00");
    sent();
    clock.advance(15000);
    link->Service();
    EXPECT_TRUE(sent().isEmpty());
    clock.advance(5001);
    link->Service();
    EXPECT_EQ(sent(), QList<QByteArray>{hexBytes("68 04 43 00 00 00")});
}

TEST_F(Iec104Link, NoIFramesBeforeStartdtOrAfterStopdt)
{
    queue(1);
    link->Service();
    EXPECT_TRUE(sent().isEmpty());
    start();
    link->Service();
    QList<QByteArray> f = sent();
    ASSERT_EQ(f.size(), 1);
    EXPECT_TRUE(isI(f[0]));

    // STOPDT with one frame outstanding: confirmed once it is acknowledged.
    feed(iFrame(0, 0));
    feedHex("68 04 13 00 00 00");
    EXPECT_TRUE(sent().isEmpty());
    queue(1);
    link->Service();
    EXPECT_TRUE(sent().isEmpty());      // stopped: the new frame waits
    feed(sFrame(1));
    EXPECT_EQ(sent(), (QList<QByteArray>{hexBytes("68 04 01 00 02 00"), hexBytes("68 04 23 00 00 00")}));
    link->Service();
    EXPECT_TRUE(sent().isEmpty());
    start();
    link->Service();
    f = sent();
    ASSERT_EQ(f.size(), 1);
    EXPECT_EQ(nsOf(f[0]), 1);
    drain();
}

TEST_F(Iec104Link, IFrameBeforeStartdtCloses)
{
    feed(iFrame(0, 0));
    EXPECT_FALSE(link->connected);
    EXPECT_FALSE(link->TakeReceived());
}

TEST_F(Iec104Link, FramingErrorsClose)
{
    const char* cases[] = {
        "00 04 07 00 00 00",            // first octet not 68h
        "68 03 07 00 00",               // length under 4
        "68 00",
        "68 FE 00 00 00 00",            // length over 253
        "68 FF 00 00 00 00",
        "68 04 43 00 00 00 67",         // garbage after a good frame
    };
    for (const char* c : cases) {
        make(12, 8);
        feedHex(c);
        EXPECT_FALSE(link->connected) << c;
        EXPECT_EQ(link->ClosedOnError(), 1) << c;
    }
}

TEST_F(Iec104Link, MalformedFramesAreRefusedAndTheLinkGoesOn)
{
    struct Case { const char* frame; bool counts; };
    const Case cases[] = {
        {"68 04 07 00 00 01", false},               // U with octet 5 set
        {"68 04 47 00 00 00", false},               // STARTDT and TESTFR at once
        {"68 05 43 00 00 00 00", false},            // U with an ASDU octet
        {"68 05 01 00 00 00 00", false},            // S with an ASDU octet
    };
    for (const Case& c : cases) {
        make(12, 8);
        start();
        const QByteArray f = hexBytes(QString::fromLatin1(c.frame));
        // A counted I frame carries N(S) 0: the next good frame is N(S) 1.
        feed(f);
        EXPECT_TRUE(link->connected) << c.frame;
        EXPECT_EQ(link->FramesRefused(), 1) << c.frame;
        EXPECT_TRUE(sent().isEmpty()) << c.frame;
        EXPECT_FALSE(link->TakeReceived()) << c.frame;
        feed(iFrame(c.counts ? 1 : 0, 0));
        EXPECT_TRUE(link->connected) << c.frame;
        EXPECT_TRUE(link->TakeReceived()) << c.frame;
    }
}

TEST_F(Iec104Link, ShortOrInconsistentAsdusCloseTheLink)
{
    const char* cases[] = {
        "68 04 00 00 00 00",                                // I without ASDU
        "68 09 00 00 00 00 64 01 06 00 01",                 // ASDU cut in the common address
        "68 0E 00 00 00 00 64 02 06 00 01 00 00 00 00 14",  // two objects announced
        "68 0E 00 00 00 00 64 00 06 00 01 00 00 00 00 14",  // no object
        "68 0F 00 00 00 00 64 01 06 00 01 00 00 00 00 14 00", // one octet too many
        "68 0D 00 00 00 00 2D 01 06 00 01 00 64 00 00",     // a command without its element
    };
    for (const char* c : cases) {
        make(12, 8);
        start();
        feedHex(c);
        EXPECT_FALSE(link->connected) << c;
        EXPECT_EQ(link->ClosedOnError(), 1) << c;
        EXPECT_FALSE(link->TakeReceived()) << c;
    }
}

TEST_F(Iec104Link, UnknownTypeIsAnsweredNegativelyWithCause44)
{
    start();
    feedHex("68 0E 00 00 00 00 16 01 06 00 01 00 64 00 00 81");
    EXPECT_FALSE(link->TakeReceived());
    link->Service();
    EXPECT_EQ(sent(), QList<QByteArray>{hexBytes("68 0E 00 00 02 00 16 01 6C 00 01 00 64 00 00 81")});
    EXPECT_TRUE(link->connected);
}

// A type the table does not know, arriving while the window is full: its
// refusal waits for room like every other reply, and goes out once the
// control centre acknowledges.
TEST_F(Iec104Link, UnknownTypeRefusalWaitsForAFullWindow)
{
    start();
    queue(12);
    link->Service();
    EXPECT_EQ(sent().size(), 12);
    feed(iFrame(0, 0, "7F 01 06 00 01 00 64 00 00 81"));
    link->Service();
    EXPECT_TRUE(sent().isEmpty());
    feed(sFrame(12));
    link->Service();
    const QList<QByteArray> out = sent();
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].mid(6).toHex(' '), QByteArray("7f 01 6c 00 01 00 64 00 00 81"));
    EXPECT_EQ(nsOf(out[0]), 12);
    EXPECT_TRUE(link->connected);
}

TEST_F(Iec104Link, LongestFrameIsAccepted)
{
    start();
    // M_ME_NC, SQ=1, 48 elements: APDU length 253, frame 255 octets.
    QByteArray asdu = hexBytes("0D B0 03 00 01 00 01 00 00") + QByteArray(240, '\0');
    QByteArray f = iFrame(0, 0, "");
    f += asdu;
    f[1] = char(f.size() - 2);
    ASSERT_EQ(f.size(), 255);
    feed(f);
    auto a = link->TakeReceived();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->numberOfObjects, 48);
    EXPECT_TRUE(link->connected);
}

TEST_F(Iec104Link, FramesSplitOrJoinedAcrossReads)
{
    start();
    const QByteArray two = iFrame(0, 0) + iFrame(1, 0);
    feed(two);
    EXPECT_EQ(link->VR(), 2);
    const QByteArray next = iFrame(2, 0);
    for (int cut : {1, 2, 7}) {
        make(12, 8);
        start();
        feed(next.left(0) + iFrame(0, 0).left(cut));
        EXPECT_EQ(link->VR(), 0);
        feed(iFrame(0, 0).mid(cut));
        EXPECT_EQ(link->VR(), 1) << cut;
        EXPECT_TRUE(link->connected);
    }
    drain();
}

TEST_F(Iec104Link, SequenceNumbersWrapAt32768)
{
    start();
    const int total = 32768 + 3;
    for (int i = 0; i < total; ++i) {
        feed(iFrame(i % 32768, 0));
        drain();
        if (!link->connected)
            break;
    }
    EXPECT_TRUE(link->connected);
    EXPECT_EQ(link->VR(), 3);
    const QList<QByteArray> f = sent();
    ASSERT_EQ(f.size(), total / 8);
    EXPECT_EQ(nrOf(f.last()), (total / 8 * 8) % 32768);
}

TEST_F(Iec104Link, ResetAfterTheTransportWentAwayAndAFailedWriteCloses)
{
    start();
    link->MarkDetached();
    link->Service();
    EXPECT_FALSE(link->DataTransferStarted());
    EXPECT_TRUE(link->Flags().Op(2, kFlReset));

    make(12, 8);
    start();
    queue(1);
    link->writeOk = false;
    link->Service();
    EXPECT_FALSE(link->connected);
}

TEST_F(Iec104Link, RandomInputNeverCrashes)
{
    std::mt19937 rng(104);
    for (int round = 0; round < 400; ++round) {
        make(1 + int(rng() % 12), 1 + int(rng() % 8));
        if (round % 2)
            start();
        for (int chunk = 0; chunk < 8 && link->connected; ++chunk) {
            QByteArray b;
            const int n = int(rng() % 40);
            for (int i = 0; i < n; ++i)
                b.append(char(rng()));
            if (rng() % 3 == 0 && n > 1) {
                b[0] = char(0x68);
                b[1] = char(qMin(n - 2, 253));
            }
            feed(b);
            clock.advance(rng() % 20000);
            link->Service();
            drain();
        }
        sent();
    }
    SUCCEED();
}

// With every category asked for, the traces of a connection's life read
// word for word as they always have: frames in and out with their numbers,
// the link's U and S frames, timers, a failed send and the closing.
TEST_F(Iec104Link, TracesAskedForReadWordForWord)
{
    struct MaskGuard {
        quint32 saved = MessCategoryMask();
        ~MaskGuard() { MessCategoryMask() = saved; }
    } guard;
    make(12, 2);
    link->setPeer(QStringLiteral("127.0.0.1"), 40001);
    DestroyMessBuff();
    CreateMessBuff(1000);
    MessCategoryMask() = 0xFFFFFFFFu;

    start();
    feed(iFrame(0, 0));
    drain();
    queue(2);
    link->Service();
    feed(sFrame(2));
    feed(iFrame(1, 2) + iFrame(2, 2));
    drain();
    clock.advance(p.EffectiveT3() + 1);
    link->Service();
    feedHex("68 04 83 00 00 00");
    feedHex("68 04 13 00 00 00");
    feedHex("68 04 07 00 00 00");
    link->writeOk = false;
    queue(1);
    link->Service();
    MessCategoryMask() = 0;

    QStringList texts;
    for (int i = 0; i < MessBuff()->count(); ++i)
        texts << MessBuff()->text(i);
    DestroyMessBuff();
    CreateMessBuff(1000);
    const QStringList expected = {
        QStringLiteral(">(iec0) \"\"127.0.0.1=40001\"\"  Receive: 68 04 07 00 00 00 "),
        QStringLiteral("<(iec5) Send_U:68 04 0B 00 00 00 (0000h)"),
        QStringLiteral(">(iec5) \"\"127.0.0.1=40001\"\" U:68 04 07 00 00 00 (0024h)"),
        QStringLiteral(">(iec0) \"\"127.0.0.1=40001\"\"  Receive: 68 0E 00 00 00 00 64 01 06 00 01 00 00 00 00 14 "),
        QStringLiteral(">(iec0) \"\"127.0.0.1=40001\"\"  vs=0 vr=1 ns=0 nr=0 TypeIdent=(100)(C_IC_NA) Команда опроса, SQ=0, ASDUAddr=0001, ObjAddr=000000 nelem=1 COT=6(активация)"),
        QStringLiteral("<(iec0) \"\"127.0.0.1=40001\"\"  vs=1 vr=1 ns=1 nr=1 68 19 00 00 02 00 24 01 03 00 01 00 64 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "),
        QStringLiteral("<(iec0) \"\"127.0.0.1=40001\"\"  vs=2 vr=1 ns=2 nr=1 68 19 02 00 02 00 24 01 03 00 01 00 65 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "),
        QStringLiteral(">(iec0) \"\"127.0.0.1=40001\"\"  Receive: 68 04 01 00 04 00 "),
        QStringLiteral(">(iec5) \"\"127.0.0.1=40001\"\" S:68 04 01 00 04 00 "),
        QStringLiteral(">(iec0) \"\"127.0.0.1=40001\"\"  Receive: 68 0E 02 00 04 00 64 01 06 00 01 00 00 00 00 14 "),
        QStringLiteral(">(iec0) \"\"127.0.0.1=40001\"\"  vs=2 vr=2 ns=1 nr=2 TypeIdent=(100)(C_IC_NA) Команда опроса, SQ=0, ASDUAddr=0001, ObjAddr=000000 nelem=1 COT=6(активация)"),
        QStringLiteral(">(iec0) \"\"127.0.0.1=40001\"\"  Receive: 68 0E 04 00 04 00 64 01 06 00 01 00 00 00 00 14 "),
        QStringLiteral(">(iec0) \"\"127.0.0.1=40001\"\"  vs=2 vr=3 ns=2 nr=2 TypeIdent=(100)(C_IC_NA) Команда опроса, SQ=0, ASDUAddr=0001, ObjAddr=000000 nelem=1 COT=6(активация)"),
        QStringLiteral("(iec5) Подтверждение приема т.к.(GetW>=wMax)"),
        QStringLiteral("<(iec5) Send_S: (wr>wMax) 68 04 01 00 06 00 "),
        QStringLiteral("(iec5) t3_(вышел таймаут! Послать проверку связи.)"),
        QStringLiteral("<(iec5) Send_U:68 04 43 00 00 00 (00A4h)"),
        QStringLiteral(">(iec0) \"\"127.0.0.1=40001\"\"  Receive: 68 04 83 00 00 00 "),
        QStringLiteral(">(iec5) \"\"127.0.0.1=40001\"\" U:68 04 83 00 00 00 (00A4h)"),
        QStringLiteral(">(iec0) \"\"127.0.0.1=40001\"\"  Receive: 68 04 13 00 00 00 "),
        QStringLiteral("<(iec5) Send_U:68 04 23 00 00 00 (0484h)"),
        QStringLiteral(">(iec5) \"\"127.0.0.1=40001\"\" U:68 04 13 00 00 00 (0084h)"),
        QStringLiteral(">(iec0) \"\"127.0.0.1=40001\"\"  Receive: 68 04 07 00 00 00 "),
        QStringLiteral("<(iec5) Send_U:68 04 0B 00 00 00 (0084h)"),
        QStringLiteral(">(iec5) \"\"127.0.0.1=40001\"\" U:68 04 07 00 00 00 (00A4h)"),
        QStringLiteral("<(iec0) \"\"127.0.0.1=40001\"\" Error Send I:68 19 04 00 06 00 24 01 03 00 01 00 64 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "),
        QStringLiteral("Error Send I: передача не удалась. Разрываем соединение! \"\"127.0.0.1=40001\"\" "),
        QStringLiteral("!!! T104Server.StopConnect()! \"\"127.0.0.1=40001\"\" "),
        QStringLiteral("(iec5) \"\"127.0.0.1=40001\"\" ResetConnection (сбросить STARTDT)(0100h)"),
    };
    ASSERT_EQ(texts.size(), expected.size()) << texts.join(QLatin1Char('\n')).toStdString();
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i].toStdString(), expected[i].toStdString()) << i;
}
