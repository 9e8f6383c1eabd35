// Codecs and utilities of the IEC 104 station: flags, texts, message ring,
// timers, CP56Time2a, link parameters, type table, ASDU and APDU.
#include "IecTestSupport.h"

#include "iec104/Asdu.h"
#include "iec104/LinkParams.h"
#include "iec104/TypeIdent.h"
#include "platform/Dialogs.h"

#include <QDateTime>

// Registering through a static initializer adds IecEnvironment before any test runs, and gtest
// then owns the environment object.
static ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new IecEnvironment);

namespace {
// Link parameters for protocol 104 on loopback, port 2404, k = 12 and w = 8. Per the
// FillLinkParams test these give a 2-octet cause, a 2-octet common address and a 3-octet object
// address, and the hex frames below rely on those sizes.
TIecLinkParams params104()
{
    TIecLinkParams p;
    FillLinkParams(p, 104, QStringLiteral("127.0.0.1"), 2404, 12, 8);
    return p;
}

QByteArray frameBytes(const T104APDU& f) { return f.toByteArray(); }

// Skips the 6-octet APCI (start octet, length octet, four control octets) and parses the rest as
// an ASDU, so the length passed is size - 6.
std::unique_ptr<TIEC_ASDUt> parseFrame(const QByteArray& frame, const TIecLinkParams& p)
{
    return TIEC_ASDUt::CreateFromOctets(reinterpret_cast<const quint8*>(frame.constData()), int(frame.size()), 6,
                                        int(frame.size()) - 6, p);
}
} // namespace

// --- Foundation ------------------------------------------------------------

TEST(Iec104Flags, OperationsMaskTheirArguments)
{
    // Trace of the flag word. Op 0 sets a bit and op 2 reads it back. Op 3 on bit 5 leaves it set.
    // Op 1 clears a bit. An op of 128 is masked to 0 and sets bit 2.
    TFl104Subj f;
    EXPECT_FALSE(f.Op(0, 37));          // bit 37 & 31 = 5
    EXPECT_TRUE(f.Op(2, 5));
    EXPECT_FALSE(f.Op(3, 5));
    EXPECT_FALSE(f.Op(128 + 0, 2));     // op masked to 7 bits: 128 -> 0
    EXPECT_TRUE(f.Op(2, 2));
    // Bits 5 and 2 are set: 0x20 | 0x04 = 0x24, printed as four hex digits in parentheses.
    EXPECT_EQ(f.AsText(), QStringLiteral("(0024h)"));
    f.Op(1, 5);
    // Op 1 cleared bit 5, leaving only 0x04.
    EXPECT_EQ(f.AsText(), QStringLiteral("(0004h)"));
    f.Op(0, 31);
    // Bit 31 widens the text to eight digits: 0x80000000 | 0x04.
    EXPECT_EQ(f.AsText(), QStringLiteral("(80000004h)"));
    EXPECT_FALSE(f.Op(9, 2));           // unknown op: nothing
    EXPECT_TRUE(f.Op(2, 2));
    // Op 4 empties the word even though bit 2 was set and its argument names bit 17.
    f.Op(4, 17);
    EXPECT_EQ(f.word(), 0u);
}

TEST(Iec104Foundation, HexDumpAndPadOrCut)
{
    const quint8 b[] = {0x68, 0x04, 0x43, 0x00, 0x00, 0x00};
    // Each byte becomes two upper-case hex digits followed by a space, including the last byte.
    EXPECT_EQ(BytesToHex(b, 6), QStringLiteral("68 04 43 00 00 00 "));
    // A zero length yields only the prefix.
    EXPECT_EQ(BytesToHex(b, 0, QStringLiteral("p:")), QStringLiteral("p:"));
    EXPECT_EQ(BytesToHex(b, 1, QStringLiteral("<")), QStringLiteral("<68 "));

    // A shorter text is padded with spaces up to the width.
    EXPECT_EQ(PadOrCut(QStringLiteral("Client7"), 13), QStringLiteral("Client7      "));
    // A longer text keeps width - 3 characters plus "...": 10 + 3 = 13.
    EXPECT_EQ(PadOrCut(QStringLiteral("ABCDEFGHIJKLMNOP"), 13), QStringLiteral("ABCDEFGHIJ..."));
    // At width 3 the text is cut with no dots; at width 4 (the last line) one character is kept
    // before the dots.
    EXPECT_EQ(PadOrCut(QStringLiteral("ABCDEF"), 3), QStringLiteral("ABC"));
    EXPECT_EQ(PadOrCut(QStringLiteral("ABCD"), 4), QStringLiteral("ABCD"));
    EXPECT_EQ(PadOrCut(QStringLiteral("ABCDE"), 4), QStringLiteral("A..."));
}

TEST(Iec104Foundation, HaltShowsTheBoxAndCallsTheExitFunction)
{
    // While d lives, message boxes go to a fake that records each one in asked instead of showing
    // it.
    kvx::ScopedDialogs d;
    // The halt counter is shared by the whole process, so the test checks the change rather than
    // an absolute value.
    const int before = IecHaltRecorder::count();
    HaltWithMessage(QStringLiteral("Превышен предел"));
    EXPECT_EQ(IecHaltRecorder::count(), before + 1);
    ASSERT_EQ(d.fake.asked.size(), 1);
    EXPECT_EQ(d.fake.asked[0].text, QStringLiteral("Превышен предел\rВыполняется Halt()!!!"));
}

// --- Message ring --------------------------------------------------------

TEST(Iec104MessBuff, CategoryFilterAndOverflow)
{
    // The ring filters by a global category mask. With the mask at 0, kMsgFrames is dropped and
    // kMsgError and category 0 pass.
    ASSERT_EQ(MessCategoryMask(), 0u);
    TMessBuff ring(1000);
    ring.Add(kMsgFrames, QStringLiteral("frame"));
    EXPECT_EQ(ring.count(), 0);
    ring.Add(kMsgError, QStringLiteral("error"));
    ASSERT_EQ(ring.count(), 1);
    EXPECT_EQ(ring.text(0), QStringLiteral("error"));
    // 1004 more posts after "error" exceed the 1000 slots. Index 0 holds "error" and index i holds
    // "mi" up to 998. The last slot takes the overflow marker, and later posts are lost.
    for (int i = 1; i < 1005; ++i)
        ring.Add(0, QStringLiteral("m%1").arg(i));
    EXPECT_EQ(ring.count(), 1000);
    EXPECT_EQ(ring.text(998), QStringLiteral("m998"));
    EXPECT_EQ(ring.text(999), QStringLiteral("*** ERROR: ПЕРЕПОЛНЕНИЕ TMessBuff!!!"));
}

TEST(Iec104MessBuff, PostingWithoutTheRingIsAFatalStop)
{
    kvx::ScopedDialogs d;
    // Without the ring, a post that passes the filter stops the program. A filtered post never
    // reaches the ring, so it does not.
    DestroyMessBuff();
    const int before = IecHaltRecorder::count();
    PostIecMessage(kMsgFrames, QStringLiteral("filtered first"));    // dropped by the mask: no stop
    EXPECT_EQ(IecHaltRecorder::count(), before);
    PostIecMessage(kMsgError, QStringLiteral("x"));
    EXPECT_EQ(IecHaltRecorder::count(), before + 1);
    ASSERT_EQ(d.fake.asked.size(), 1);
    EXPECT_TRUE(d.fake.asked[0].text.startsWith(QStringLiteral("!!!Не создан класс TMessBuff!\r")));
    // Restores the ring so later tests can post messages.
    CreateMessBuff(1000);
}

// --- Timers ---------------------------------------------------------------

TEST(Iec104Timers, ExpiredIsStrictAndModesStopOrRestart)
{
    // The fake clock moves only when advance is called, which makes the millisecond boundaries
    // below exact.
    FakeMonoClock clock;
    TTimeCheckPause never(0, &clock);
    EXPECT_TRUE(never.Expired(1'000'000, 2)); // never started: expired at once

    // A first argument of 1 starts the timer; the 0 above left it unstarted.
    TTimeCheckPause t(1, &clock);
    clock.advance(15000);
    // Exactly 15000 ms is not yet expired; the check is strictly greater-than.
    EXPECT_FALSE(t.Expired(15000, 0));
    EXPECT_TRUE(t.IsRunning());
    clock.advance(1);
    // Mode 0 stops the timer once it expires, so IsRunning turns false.
    EXPECT_TRUE(t.Expired(15000, 0));
    EXPECT_FALSE(t.IsRunning());

    TTimeCheckPause r(1, &clock);
    clock.advance(101);
    EXPECT_TRUE(r.Expired(100, 1));      // restarted at the moment read
    EXPECT_EQ(r.ElapsedMs(), 0);
    // The restart at 201 ms means only 100 ms have passed, which again is not past the limit.
    clock.advance(100);
    EXPECT_FALSE(r.Expired(100, 1));
}

// --- CP56Time2a -----------------------------------------------------------

TEST(Iec104Cp56, EncodesAndDecodesKnownMoments)
{
    struct Case { QDateTime when; const char* hex; };
    // Milliseconds within the minute go first, low octet first: 9250 = 0x2422 gives "22 24". Then
    // come minute 7, hour 0x0D, day 0x0E, month 05 and year 09 (two digits). In the second case
    // 59999 = 0xEA5F gives "5F EA".
    const Case cases[] = {
        {QDateTime(QDate(2009, 5, 14), QTime(13, 7, 9, 250)), "22 24 07 0D 0E 05 09"},
        {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999)), "5F EA 3B 17 1F 0C 18"},
        {QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0, 0)), "00 00 00 00 01 01 00"},
    };
    for (const Case& c : cases) {
        const CP56Time2a t = DateTimeToCP56Time2a(c.when);
        const QByteArray got(reinterpret_cast<const char*>(t.data()), 7);
        EXPECT_EQ(spacedHex(got), QString::fromLatin1(c.hex)) << c.when.toString().toStdString();
        CP56Decoded back;
        ASSERT_TRUE(CP56Time2aToDateTime(t.data(), 7, back));
        // The round trip must give back the exact moment, milliseconds included, with the invalid
        // flag clear.
        EXPECT_EQ(back.moment, c.when);
        EXPECT_FALSE(back.invalid);
    }
    // A moment that cannot be split encodes as 3 April 1900.
    const CP56Time2a bad = DateTimeToCP56Time2a(QDateTime());
    EXPECT_EQ(spacedHex(QByteArray(reinterpret_cast<const char*>(bad.data()), 7)),
              QStringLiteral("00 00 00 00 03 04 00"));
}

TEST(Iec104Cp56, DecodeReadsFlagBitsAndRefusesNonsense)
{
    // 14 May 2009 13:07:09.250, IV set, SU set, Thursday (4).
    const QByteArray tagged = hexBytes("22 24 87 8D 8E 05 09");
    CP56Decoded d;
    ASSERT_TRUE(CP56Time2aToDateTime(reinterpret_cast<const quint8*>(tagged.constData()), 7, d));
    EXPECT_TRUE(d.invalid);
    EXPECT_TRUE(d.summer);
    EXPECT_EQ(d.dayOfWeek, 4);
    // The flag bits are stripped before the moment is built, so the date matches the untagged case
    // above.
    EXPECT_EQ(d.moment, QDateTime(QDate(2009, 5, 14), QTime(13, 7, 9, 250)));

    // Each vector puts one field out of range, and decoding must return false rather than a
    // clamped date.
    const char* bad[] = {
        "60 EA 00 00 01 01 00",         // 60000 ms
        "00 00 3C 00 01 01 00",         // minute 60
        "00 00 00 18 01 01 00",         // hour 24
        "00 00 00 00 00 01 00",         // day 0
        "00 00 00 00 1E 02 18",         // 30 February
        "00 00 00 00 01 0D 00",         // month 13
        "00 00 00 00 01 01 64",         // year 100
    };
    for (const char* h : bad) {
        const QByteArray b = hexBytes(QString::fromLatin1(h));
        EXPECT_FALSE(CP56Time2aToDateTime(reinterpret_cast<const quint8*>(b.constData()), 7, d)) << h;
    }
    // Fewer than seven octets and a null pointer are both refused.
    EXPECT_FALSE(CP56Time2aToDateTime(reinterpret_cast<const quint8*>(tagged.constData()), 6, d));
    EXPECT_FALSE(CP56Time2aToDateTime(nullptr, 7, d));
}

// --- Link parameters ------------------------------------------------------

TEST(Iec104LinkParams, FillAndDefaultsOfZero)
{
    TIecLinkParams p;
    // A 40-character host is cut to 32. The name is set from the protocol number; the timers,
    // sizes and retry delay come from fixed 104 defaults.
    FillLinkParams(p, 104, QString(40, QLatin1Char('h')), 2405, 10, 6);
    EXPECT_EQ(p.name, QStringLiteral("Client104"));
    EXPECT_EQ(p.host.size(), 32);
    EXPECT_EQ(p.port, 2405);
    EXPECT_EQ(p.t0, 30000);
    EXPECT_EQ(p.t1, 15000);
    EXPECT_EQ(p.t2, 10000);
    EXPECT_EQ(p.t3, 20000);
    EXPECT_EQ(p.k, 10);
    EXPECT_EQ(p.w, 6);
    EXPECT_EQ(p.commonAddressSize, 2);
    EXPECT_EQ(p.objectAddressSize, 3);
    EXPECT_EQ(p.causeSize, 2);
    EXPECT_EQ(p.retryDelay, 20000);

    TIecLinkParams q = p;
    // A 101 fill sets the 101 name, sizes and retry delay but keeps host and k from the copy,
    // ignoring the arguments passed.
    FillLinkParams(q, 101, QStringLiteral("x"), 1, 1, 1);
    EXPECT_EQ(q.name, QStringLiteral("Master101"));
    EXPECT_EQ(q.host, p.host);          // unchanged
    EXPECT_EQ(q.k, 10);
    EXPECT_EQ(q.linkAddressSize, 1);
    EXPECT_EQ(q.objectAddressSize, 2);
    EXPECT_EQ(q.retryDelay, 2000);

    // A stored 0 means the protocol's default.
    TIecLinkParams z;
    EXPECT_EQ(z.EffectivePort(), 2404);
    EXPECT_EQ(z.EffectiveK(), 12);
    EXPECT_EQ(z.EffectiveW(), 8);
    EXPECT_EQ(z.EffectiveT1(), 15000);
    EXPECT_EQ(z.EffectiveT2(), 10000);
    EXPECT_EQ(z.EffectiveT3(), 20000);
    EXPECT_EQ(z.EffectiveObjectAddressSize(), 3);
    // Out-of-range values, a port above 65535 and a negative k, fall back to the defaults as 0
    // does.
    z.port = 70000;
    z.k = -1;
    EXPECT_EQ(z.EffectivePort(), 2404);
    EXPECT_EQ(z.EffectiveK(), 12);
}

// --- Type table ------------------------------------------------------------

TEST(Iec104TypeTable, LookupsAndRows)
{
    kvx::ScopedDialogs d;
    // Building the table checks every row for a repeated code or name and would raise a box; none
    // appears.
    TTypeIdentList list;
    EXPECT_TRUE(d.fake.asked.isEmpty());   // 58 and 59 share a mnemonic only
    EXPECT_EQ(list.count(), 67);
    const TTypeIdent* sp = list.FindById(30);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->mnemonic, QStringLiteral("M_SP_TB"));
    EXPECT_EQ(sp->elementOctets, 1);
    EXPECT_EQ(sp->timeOctets, 7);
    // FindByIndex looks up the row's index field, which differs from the type id: index 28 is type
    // 36.
    ASSERT_NE(list.FindByIndex(28), nullptr);
    EXPECT_EQ(list.FindByIndex(28)->typeId, 36);
    // Type 22 has no row, so the lookup returns null.
    EXPECT_EQ(list.FindById(22), nullptr);
    EXPECT_EQ(list.FindById(45)->description, QStringLiteral("(C_SC_NA) Однопозиционная команда"));
    EXPECT_EQ(list.FindById(36)->description,
              QStringLiteral("(M_ME_TF) Значение измеряемой величины, короткий формат с плавающей запятой с меткой "
                             "времени 7 байт"));
    EXPECT_EQ(list.FindById(58)->description, QStringLiteral("(C_DC_TA) Однопозиционная команда с меткой времени 7 байт"));
    EXPECT_EQ(list.FindById(2)->description,
              QStringLiteral("(M_SP_TA) Одноэлементная информация ТС с меткой времени 3 байта"));
    EXPECT_EQ(list.FindById(100)->index, kIdxInterrogation);
    EXPECT_EQ(list.FindById(46)->index, kIdxDoubleCommand);
}

TEST(Iec104TypeTable, AddRefusesDuplicatesAndOverflowWithABox)
{
    kvx::ScopedDialogs d;
    TTypeIdentList list;
    // Only the index changes; the type id is still 30, so Add refuses it as a repeat and raises
    // one box.
    TTypeIdent dup = *list.FindById(30);
    dup.index = 99;
    EXPECT_FALSE(list.Add(dup));
    ASSERT_EQ(d.fake.asked.size(), 1);
    EXPECT_EQ(d.fake.asked[0].text, QStringLiteral("ERROR: В файле u_TypeIdent Повтор кода или имени. Код=30"));
    // The refused row was not added, so nine new rows take the count from 67 to 76, the table's
    // limit.
    for (int i = 0; i < 9; ++i) {
        TTypeIdent r;
        r.typeId = 200 + i;
        r.index = quint8(100 + i);
        EXPECT_TRUE(list.Add(r));
    }
    EXPECT_EQ(list.count(), 76);
    TTypeIdent more;
    more.typeId = 250;
    more.index = 250;
    // The tenth new row is refused with a box about the size constant, and the count stays 76.
    EXPECT_FALSE(list.Add(more));
    EXPECT_EQ(d.fake.asked.last().text, QStringLiteral("ERROR: В файле u_TypeIdent Мала константа MAX_IDENTLEN!"));
    EXPECT_EQ(list.count(), 76);
}

TEST(Iec104TypeTable, CauseNames)
{
    // Causes 20 to 36 map to general interrogation and groups 1 to 16; 37 to 41 map to counter
    // requests. 14 and 43 are reserved, 44 to 47 are error causes, and anything from 48 up yields
    // an empty string.
    EXPECT_EQ(CotName(0), QStringLiteral("не используется"));
    EXPECT_EQ(CotName(6), QStringLiteral("активация"));
    EXPECT_EQ(CotName(14), QStringLiteral("резерв"));
    EXPECT_EQ(CotName(20), QStringLiteral("общий опрос"));
    EXPECT_EQ(CotName(21), QStringLiteral("опрос группы 1"));
    EXPECT_EQ(CotName(36), QStringLiteral("опрос группы 16"));
    EXPECT_EQ(CotName(37), QStringLiteral("общий опрос счетчиков"));
    EXPECT_EQ(CotName(41), QStringLiteral("запрос счетчиков группы 4"));
    EXPECT_EQ(CotName(43), QStringLiteral("резерв"));
    EXPECT_EQ(CotName(44), QStringLiteral("неизвестный тип идентификатора"));
    EXPECT_EQ(CotName(47), QStringLiteral("неизвестный адрес объекта информации"));
    EXPECT_EQ(CotName(48), QString());
    EXPECT_EQ(CotName(71), QString());
}

// --- ASDU and APDU ---------------------------------------------------------

TEST(Iec104Asdu, ParsesTheSingleCommandOfTheTableAndWritesItsText)
{
    // The octets are type 45, VSQ 01, cause 06 with originator 00, common address 03 00 and object
    // address 64 00 00 = 100, then 81. The data field keeps the object-address octets before the
    // element.
    const QByteArray b = hexBytes("2D 01 06 00 03 00 64 00 00 81");
    auto a = TIEC_ASDUt::CreateFromOctets(reinterpret_cast<const quint8*>(b.constData()), int(b.size()), 0,
                                          int(b.size()), params104());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->typeId, 45);
    EXPECT_EQ(a->commonAddress, 3);
    EXPECT_EQ(a->objectAddress, 100);
    EXPECT_EQ(a->originatorAddress, 0);
    EXPECT_EQ(a->numberOfObjects, 1);
    EXPECT_EQ(spacedHex(a->data), QStringLiteral("64 00 00 81"));
    EXPECT_TRUE(a->IsWellFormed());
    EXPECT_EQ(a->AsText(), QStringLiteral("TypeIdent=(45)(C_SC_NA) Однопозиционная команда, SQ=0, ASDUAddr=0003, "
                                          "ObjAddr=000064 nelem=1 COT=6(активация)"));
    // 0x6F = 111 has no name, so the text shows eleven question marks in its place.
    a->cause = 0x6F;
    EXPECT_TRUE(a->AsText().endsWith(QStringLiteral(" COT=111(") + QString(11, QLatin1Char('?')) + QStringLiteral(")")));
}

TEST(Iec104Asdu, FramesOfAStandardMaster)
{
    const TIecLinkParams p = params104();
    struct Case {
        const char* frame;
        int ns, nr, type, cause, ca, oa;
        const char* data;
    };
    // Each frame is 68, a length of 0E = 14 (octets after the first two), four control octets and
    // a 10-octet ASDU. N(S) is the first control word shifted right once: 02 00 gives 1, and 58 02
    // = 600 gives 300.
    const Case cases[] = {
        // station interrogation, QOI 20
        {"68 0E 00 00 00 00 64 01 06 00 01 00 00 00 00 14", 0, 0, 100, 6, 1, 0, "00 00 00 14"},
        // single command on, execute, object 5000
        {"68 0E 02 00 00 00 2D 01 06 00 01 00 88 13 00 01", 1, 0, 45, 6, 1, 5000, "88 13 00 01"},
        // double command on, select, object 0x010203, N(R) 300
        {"68 0E 04 00 58 02 2E 01 06 05 FE FF 03 02 01 82", 2, 300, 46, 6, 0xFFFE, 0x010203, "03 02 01 82"},
    };
    for (const Case& c : cases) {
        const QByteArray f = hexBytes(QString::fromLatin1(c.frame));
        const T104APDU apdu = T104APDU::CreateFromOctets(f);
        ASSERT_EQ(apdu.length, f.size());
        EXPECT_EQ(apdu.Format(), ApduFormat::I);
        int ns, nr;
        GetSequenceNumbers(apdu, ApduFormat::I, ns, nr);
        EXPECT_EQ(ns, c.ns);
        EXPECT_EQ(nr, c.nr);
        auto a = parseFrame(f, p);
        ASSERT_TRUE(a) << c.frame;
        EXPECT_EQ(a->typeId, c.type);
        EXPECT_EQ(a->cause, c.cause);
        EXPECT_EQ(a->commonAddress, c.ca);
        EXPECT_EQ(a->objectAddress, c.oa);
        EXPECT_EQ(spacedHex(a->data), QString::fromLatin1(c.data));
        EXPECT_TRUE(a->IsWellFormed());
    }
    // The second cause octet is the originator address: 06 05 gives cause 6 and originator 5.
    EXPECT_EQ(parseFrame(hexBytes("68 0E 02 00 00 00 2D 01 06 05 01 00 88 13 00 01"), p)->originatorAddress, 5);
}

TEST(Iec104Asdu, UnknownTypeGivesNoRowNoBoxAndAMessage)
{
    // The ring is recreated empty, so the last message read below is the one this parse posts.
    kvx::ScopedDialogs d;
    DestroyMessBuff();
    CreateMessBuff(1000);
    const QByteArray b = hexBytes("16 01 06 00 03 00 64 00 00 81");
    auto a = TIEC_ASDUt::CreateFromOctets(reinterpret_cast<const quint8*>(b.constData()), int(b.size()), 0,
                                          int(b.size()), params104());
    ASSERT_TRUE(a);
    // An unknown type still yields an ASDU, but with no table row. Its text is then empty, it is
    // never well-formed, and the only report is a ring message, not a box.
    EXPECT_EQ(a->row, nullptr);
    EXPECT_EQ(a->typeId, 22);
    EXPECT_TRUE(a->AsText().isEmpty());
    EXPECT_FALSE(a->IsWellFormed());
    EXPECT_TRUE(d.fake.asked.isEmpty());
    ASSERT_GE(MessBuff()->count(), 1);
    EXPECT_EQ(MessBuff()->text(MessBuff()->count() - 1), QStringLiteral("Нет идентификатора типа=22"));

    // The mirror copies the ASDU with cause 0x40 | 44 = 0x6C, which appears as the "6C" octet of
    // the frame.
    auto m = TIEC_ASDUt::Mirror(*a, 0x40 | 44);
    T104APDU f;
    ASSERT_TRUE(T104APDU::CreateFromAsdu(*m, f));
    // N(S) 0 and N(R) 1 give control octets 00 00 02 00, each number shifted left once.
    f.SetControlI(0, 1);
    EXPECT_EQ(spacedHex(f.toByteArray()), QStringLiteral("68 0E 00 00 02 00 16 01 6C 00 03 00 64 00 00 81"));
}

TEST(Iec104Asdu, ShortOrOutOfBoundsInputIsRefused)
{
    const TIecLinkParams p = params104();
    const QByteArray b = hexBytes("64 01 06 00 01 00 00 00 00 14");
    const auto* o = reinterpret_cast<const quint8*>(b.constData());
    // The fixed header is 9 octets (type, VSQ, 2 cause, 2 common address, 3 object address), so
    // every shorter length is refused.
    for (int len = 0; len < 9; ++len)
        EXPECT_FALSE(TIEC_ASDUt::CreateFromOctets(o, int(b.size()), 0, len, p)) << len;
    EXPECT_TRUE(TIEC_ASDUt::CreateFromOctets(o, int(b.size()), 0, 9, p));   // header only: no object data
    // An offset of 1 with length 10 would read past the 10-octet buffer; a negative offset and a
    // null buffer are refused too.
    EXPECT_FALSE(TIEC_ASDUt::CreateFromOctets(o, int(b.size()), 1, 10, p)); // beyond the buffer
    EXPECT_FALSE(TIEC_ASDUt::CreateFromOctets(o, int(b.size()), -1, 5, p));
    EXPECT_FALSE(TIEC_ASDUt::CreateFromOctets(nullptr, 0, 0, 0, p));

    // Well-formedness: the length must fit the objects.
    auto check = [&](const char* hex) {
        const QByteArray x = hexBytes(QString::fromLatin1(hex));
        auto a = TIEC_ASDUt::CreateFromOctets(reinterpret_cast<const quint8*>(x.constData()), int(x.size()), 0,
                                              int(x.size()), p);
        return a && a->IsWellFormed();
    };
    EXPECT_TRUE(check("64 01 06 00 01 00 00 00 00 14"));
    EXPECT_FALSE(check("64 00 06 00 01 00 00 00 00 14"));        // no object
    EXPECT_FALSE(check("64 02 06 00 01 00 00 00 00 14"));        // two announced, one present
    EXPECT_FALSE(check("64 01 06 00 01 00 00 00 00 14 00"));     // one octet too many
    // VSQ 0x83 sets SQ and announces 3 elements. One object address is followed by three one-octet
    // elements: 6 + 3 + 3 = 12 octets.
    EXPECT_TRUE(check("01 83 14 00 01 00 10 00 00 01 00 01"));   // SQ=1, three single points
    EXPECT_FALSE(check("01 83 14 00 01 00 10 00 00 01 00"));
}

TEST(Iec104Apdu, ControlFieldsAndKnownFrames)
{
    // U frames carry their function bits in the first control octet over a low "11" pattern, and
    // the other three octets are zero.
    EXPECT_EQ(spacedHex(frameBytes(T104APDU::MakeU(kUStartAct))), QStringLiteral("68 04 07 00 00 00"));
    EXPECT_EQ(spacedHex(frameBytes(T104APDU::MakeU(kUStartCon))), QStringLiteral("68 04 0B 00 00 00"));
    EXPECT_EQ(spacedHex(frameBytes(T104APDU::MakeU(kUStopAct))), QStringLiteral("68 04 13 00 00 00"));
    EXPECT_EQ(spacedHex(frameBytes(T104APDU::MakeU(kUStopCon))), QStringLiteral("68 04 23 00 00 00"));
    EXPECT_EQ(spacedHex(frameBytes(T104APDU::MakeU(kUTestAct))), QStringLiteral("68 04 43 00 00 00"));
    EXPECT_EQ(spacedHex(frameBytes(T104APDU::MakeU(kUTestCon))), QStringLiteral("68 04 83 00 00 00"));
    // An S frame is 01 00 followed by N(R) shifted left once: 300 << 1 = 0x0258 gives "58 02", and
    // 32767 << 1 gives "FE FF".
    EXPECT_EQ(spacedHex(frameBytes(T104APDU::MakeS(300))), QStringLiteral("68 04 01 00 58 02"));
    EXPECT_EQ(spacedHex(frameBytes(T104APDU::MakeS(32767))), QStringLiteral("68 04 01 00 FE FF"));

    T104APDU i;
    i.length = 6;
    // 300 << 1 gives "58 02" and 5 << 1 gives "0A 00"; the length is set first, so the frame holds
    // only the APCI.
    i.SetControlI(300, 5);
    EXPECT_EQ(spacedHex(QByteArray(reinterpret_cast<const char*>(i.buf.data()) + 2, 4)),
              QStringLiteral("58 02 0A 00"));
    int ns, nr;
    GetSequenceNumbers(i, ApduFormat::I, ns, nr);
    EXPECT_EQ(ns, 300);
    EXPECT_EQ(nr, 5);
    const T104APDU s = T104APDU::MakeS(77);
    EXPECT_EQ(s.Format(), ApduFormat::S);
    GetSequenceNumbers(s, ApduFormat::S, ns, nr);
    EXPECT_EQ(ns, 0);
    EXPECT_EQ(nr, 77);
    EXPECT_EQ(T104APDU::MakeU(kUTestAct).Format(), ApduFormat::U);
    T104APDU i2;
    i2.buf[2] = 0x02;
    EXPECT_EQ(i2.Format(), ApduFormat::I);
}

TEST(Iec104Apdu, FrameFromAsdu)
{
    const TIecLinkParams p = params104();
    auto a = TIEC_ASDUt::CreateHeader(30, p, 11, 10, 3, 3, 1);
    T104APDU f;
    ASSERT_TRUE(T104APDU::CreateFromAsdu(*a, f));
    // The second octet counts every octet after the first two, so a 26-octet frame has length
    // octet 24.
    EXPECT_EQ(f.length, 26);
    EXPECT_EQ(f.buf[1], 24);
    EXPECT_EQ(spacedHex(QByteArray(reinterpret_cast<const char*>(f.buf.data()) + 6, 9)),
              QStringLiteral("1E 01 03 00 03 00 0A 00 00"));

    // The longest frame: 255 octets (length octet 253); one octet more is refused.
    auto big = TIEC_ASDUt::CreateWithData(13, p, QByteArray(240, '\x01'), 1, 1, 3, 0x80 | 48);
    ASSERT_TRUE(T104APDU::CreateFromAsdu(*big, f));
    EXPECT_EQ(f.length, 255);
    EXPECT_EQ(f.buf[1], 253);
    auto tooBig = TIEC_ASDUt::CreateWithData(13, p, QByteArray(241, '\x01'), 1, 1, 3, 0x80 | 48);
    // A refused ASDU leaves the output frame with length 0, not a partial frame.
    EXPECT_FALSE(T104APDU::CreateFromAsdu(*tooBig, f));
    EXPECT_EQ(f.length, 0);

    // Whole received frames up to 255 octets are kept.
    const QByteArray raw(255, '\x68');
    EXPECT_EQ(T104APDU::CreateFromOctets(raw).length, 255);
    EXPECT_EQ(T104APDU::CreateFromOctets(QByteArray(256, '\x68')).length, 0);
    EXPECT_EQ(T104APDU::CreateFromOctets(QByteArray()).length, 0);
}

// Every type of the table: an ASDU with two objects is built, framed and parsed back.
TEST(Iec104Apdu, EveryTypeOfTheTableRoundTrips)
{
    const TIecLinkParams p = params104();
    const TTypeIdentList& types = StandardTypeIdents();
    for (int r = 0; r < types.count(); ++r) {
        const TTypeIdent& row = types.row(r);
        // Each object is the type's element plus time octets. The second object gets its own
        // 3-octet address, which the header address does not cover.
        const int element = row.elementOctets + row.timeOctets;
        QByteArray data;
        for (int i = 0; i < element; ++i)
            data.append(char(0x11 + i));
        data.append(char(0x34)).append(char(0x12)).append(char(0x00));    // second object address 0x1234
        for (int i = 0; i < element; ++i)
            data.append(char(0x21 + i));
        // Object address 0x0A0B0C, common address 0x0102, cause 0x83 and two objects are the same
        // for every row.
        auto a = TIEC_ASDUt::CreateWithData(row.typeId, p, data, 0x0A0B0C, 0x0102, 0x83, 2);
        ASSERT_EQ(a->row, &types.row(r));
        T104APDU f;
        ASSERT_TRUE(T104APDU::CreateFromAsdu(*a, f)) << row.typeId;
        // Using the row index as N(S) gives each frame a different control field.
        f.SetControlI(r, 7);
        auto back = parseFrame(f.toByteArray(), p);
        ASSERT_TRUE(back) << row.typeId;
        EXPECT_EQ(back->typeId, row.typeId);
        EXPECT_EQ(back->row, a->row);
        EXPECT_EQ(back->cause, 0x83);
        EXPECT_EQ(back->commonAddress, 0x0102);
        EXPECT_EQ(back->objectAddress, 0x0A0B0C);
        EXPECT_EQ(back->numberOfObjects, 2);
        // The parsed data starts with the header's object address written low octet first,
        // followed by the data as built.
        EXPECT_EQ(back->data, hexBytes("0C 0B 0A") + data) << row.typeId;
        EXPECT_TRUE(back->IsWellFormed()) << row.typeId;
        int ns, nr;
        GetSequenceNumbers(f, f.Format(), ns, nr);
        EXPECT_EQ(ns, r);
        EXPECT_EQ(nr, 7);
    }
}

TEST(Iec104Seq, ArithmeticAndQueue)
{
    // Sequence numbers are 15 bits, so 32767 wraps to 0.
    EXPECT_EQ(NextSeq(32767), 0);
    EXPECT_EQ(NextSeq(5), 6);
    // SeqDiff works modulo 32768. 0 - 32767 wraps to 1. Gaps of -2 and -100 stay negative, but
    // -195 is returned as 32768 - 195 = 32573.
    EXPECT_EQ(SeqDiff(0, 32767), 1);
    EXPECT_EQ(SeqDiff(5, 7), -2);
    EXPECT_EQ(SeqDiff(5, 200), 32768 - 195);
    EXPECT_EQ(SeqDiff(5, 105), -100);
    // The forward distance from 32766 to 2 passes 32767, 0 and 1, which is four steps.
    EXPECT_EQ(SeqDistance(2, 32766), 4);
    EXPECT_EQ(SeqDistance(7, 7), 0);

    TBufferAPDU q(5);
    for (int i = 0; i < 5; ++i) {
        T104APDU f = T104APDU::MakeS(i);
        EXPECT_TRUE(q.Push(f));
    }
    EXPECT_TRUE(q.IsFull());
    EXPECT_FALSE(q.Push(T104APDU::MakeS(9)));
    // Two frames are taken with Next. Releasing them returns the 3 frames left and moves the
    // cursor back to 0, so the frame with N(R) 2 is now first.
    q.Next();
    q.Next();
    EXPECT_EQ(q.ReleaseTaken(false), 3);
    EXPECT_EQ(q.Cursor(), 0);
    int ns, nr;
    GetSequenceNumbers(*q.At(0), ApduFormat::S, ns, nr);
    EXPECT_EQ(nr, 2);
    q.Next();
    q.Next();
    // Only two frames were taken, so just those two go and the call returns the 1 frame left.
    EXPECT_EQ(q.ReleaseFirst(5), 1);    // only taken frames are released
    EXPECT_EQ(q.Cursor(), 0);
    q.Next();
    // The single frame is taken, so Next has nothing more to give until Rewind.
    EXPECT_EQ(q.Next(), nullptr);
    q.Rewind();
    EXPECT_NE(q.Next(), nullptr);
    // After the rewind and one take, the release leaves nothing, and a second release on the empty
    // queue also returns 0.
    EXPECT_EQ(q.ReleaseTaken(true), 0);
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(q.ReleaseTaken(false), 0);
}
