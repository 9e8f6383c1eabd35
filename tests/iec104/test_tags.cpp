// Tags of the station: values with quality and time, change marking, the list.
#include "IecTestSupport.h"

#include "iec104/Tags.h"

#include <QDateTime>
#include <limits>

namespace {
// Builds a timestamp on one fixed day that differs only by the second `s`, so the time a tag
// stores can be compared exactly with what was set.
QDateTime at(int s) { return QDateTime(QDate(2024, 3, 1), QTime(10, 0, s)); }

// Makes a value already decoded in a given format: the format is looked up by its code, the octets
// go into `raw` from index 0 in the given order, and the quality is set and marked as set. Octets
// after the given ones keep what a default `TValue1` holds.
TValue1 withRaw(int format, std::initializer_list<int> octets, quint8 quality = 0)
{
    TValue1 v;
    v.format = TTagCategoryList::Formats().FindByCode(format);
    int i = 0;
    for (int o : octets)
        v.raw[size_t(i++)] = quint8(o);
    v.quality = quality;
    v.qualitySet = true;
    return v;
}
} // namespace

// A fresh tag reports quality 255 and no change. A new value, or a new quality on the same value,
// marks it changed. The same value and quality only moves the time. `NextChanged` hands each
// change out once.
TEST(Iec104Tags, SinglePointChangeMarking)
{
    TTagSignalList list;
    TTagSignal proto;
    proto.Assign(QStringLiteral("Q1"), 3, 0, TTagCategoryList::Kinds().FindByCode(0), 100);
    ASSERT_TRUE(list.Add(proto));
    TTagSignal* t = list.Item(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Quality(), 255);       // never set with a quality
    EXPECT_FALSE(t->changed());

    t->SetSinglePoint(1, 0, at(1));
    EXPECT_TRUE(t->changed());
    EXPECT_EQ(t->Quality(), 0);
    TTagSignal* got = nullptr;
    // The list yields the tag once; the second call finds nothing, so a handed-out change is not
    // offered again.
    ASSERT_TRUE(list.NextChanged(got));
    EXPECT_EQ(got, t);
    EXPECT_FALSE(list.NextChanged(got));

    // Only the time is taken over here: with state and quality equal, the tag stays unmarked.
    t->SetSinglePoint(1, 0, at(2));     // same value and quality
    EXPECT_FALSE(t->changed());
    EXPECT_EQ(t->value().time, at(2));
    t->SetSinglePoint(1, 0x80, at(3));  // quality differs
    EXPECT_TRUE(t->changed());
    t->SetSinglePoint(0, 0x80, at(4));
    int state;
    quint8 q;
    QDateTime when;
    double number;
    t->GetValue(state, q, when, number);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(q, 0x80);
    EXPECT_EQ(when, at(4));
    // A single point of 0 is value class 1 and shows the text for that state.
    EXPECT_EQ(t->value().valueClass, 1);
    EXPECT_EQ(t->value().ValueText(), QStringLiteral("откл"));
}

// A float is kept as the four octets of an IEEE single in little-endian order: 12.5 is 0x41480000,
// stored as 00 48 41 after a leading 00. It shows as eight characters with three decimals and is
// value class 7.
TEST(Iec104Tags, FloatValueOctetsAndText)
{
    TTagSignal t;
    t.SetFloatValue(0, 12.5, at(1));
    EXPECT_EQ(spacedHex(QByteArray(reinterpret_cast<const char*>(t.value().raw.data()), 4)),
              QStringLiteral("00 00 48 41"));
    EXPECT_EQ(t.value().ValueText(), QStringLiteral("  12.500"));
    EXPECT_EQ(t.value().valueClass, 7);
    int state;
    quint8 q;
    QDateTime when;
    double number;
    t.GetValue(state, q, when, number);
    EXPECT_DOUBLE_EQ(number, 12.5);
    EXPECT_TRUE(t.changed());
    // A value beyond the single range is the largest float of its sign,
    // with the overflow bit.
    t.SetFloatValue(0, 1e300, at(2));
    t.GetValue(state, q, when, number);
    EXPECT_EQ(number, double(std::numeric_limits<float>::max()));
    EXPECT_EQ(q, kQualOV);
    // A quality passed in is kept and the overflow bit is added to it, so the result is the two
    // bits combined.
    t.SetFloatValue(kQualSB, -1e300, at(2));
    t.GetValue(state, q, when, number);
    EXPECT_EQ(number, -double(std::numeric_limits<float>::max()));
    EXPECT_EQ(q, kQualSB | kQualOV);
}

// Each row sets the raw octets in one format and checks the text and the decoded result. Point and
// step formats report through `state` and leave `number` at 0. Normalised and scaled formats
// report through `number`. For example, normalised FE FF is 0xFFFE, which is -2. Scaled 39 30 is
// 12345; with quality 0x04 it shows as 123.450. Counter FF FF FF 7F is 2147483647. A format
// without a text form yields the fixed message.
TEST(Iec104Tags, ValueTextsAndDecodingByFormat)
{
    struct Case { int format; std::initializer_list<int> raw; quint8 quality; const char* text; double number; int state; };
    const Case cases[] = {
        {kFmtSingle, {1}, 0, "вкл ", 0, 1},
        {kFmtBits8, {2}, 0, "откл", 0, 0},
        {kFmtDouble, {0}, 0, "не опред.", 0, 0},
        {kFmtDouble, {1}, 0, "откл", 0, 0},
        {kFmtDouble, {2}, 0, "вкл ", 0, 1},
        {kFmtDouble, {3}, 0, "переходн.", 0, 0},
        {kFmtNormalised, {0xFE, 0xFF}, 0, "-2", -2, 0},
        {kFmtScaled, {0x39, 0x30}, 0x04, " 123.450", 123.45, 0},
        {kFmtScaled, {0x39, 0xB0}, 0x00, "12345.000", 12345, 0},   // sign bit dropped
        {kFmtCounter, {0x01, 0x00, 0x00, 0x80}, 0, "-1", 0, -1},
        {kFmtCounter, {0xFF, 0xFF, 0xFF, 0x7F}, 0, "2147483647", 0, 2147483647},
        {kFmtStep, {0x05}, 0, "5", 0, 5},
        {kFmtStep, {0x45}, 0, "-6", 0, -6},
        {kFmtBits32, {1}, 0, "!!!! не определен вывод величины", 0, 0},
    };
    for (const Case& c : cases) {
        TTagSignal t;
        t.value() = withRaw(c.format, c.raw, c.quality);
        EXPECT_EQ(t.value().ValueText(), QString::fromUtf8(c.text)) << c.format << " " << c.text;
        int state;
        quint8 q;
        QDateTime when;
        double number;
        t.GetValue(state, q, when, number);
        EXPECT_NEAR(number, c.number, 1e-9) << c.text;
        EXPECT_EQ(state, c.state) << c.text;
    }
    // A value with no format set shows as four question marks.
    TValue1 none;
    EXPECT_EQ(none.ValueText(), QStringLiteral("????"));
}

TEST(Iec104Tags, ListRefusesEmptyNamesAndDuplicateAddresses)
{
    // Recreates the message buffer so that its last entry is the refusal just made by `Add`.
    DestroyMessBuff();
    CreateMessBuff(1000);
    TTagSignalList list;
    const TTagCategory* ts = TTagCategoryList::Kinds().FindByCode(0);
    TTagSignal a, b, c, z1, z2;
    a.Assign(QStringLiteral("A"), 3, 0, ts, 100);
    b.Assign(QStringLiteral("B"), 3, 1, ts, 100);
    c.Assign(QString(), 3, 2, ts, 101);
    z1.Assign(QStringLiteral("Z1"), 3, 3, ts, 0);
    z2.Assign(QStringLiteral("Z2"), 3, 4, ts, 0);
    EXPECT_TRUE(list.Add(a));
    // B has the same ASDU (3) and object address (100) as A, so it is refused. The message shows
    // the ASDU as four hex digits (0003) and 100 as six hex digits (000064).
    EXPECT_FALSE(list.Add(b));
    EXPECT_EQ(MessBuff()->text(MessBuff()->count() - 1),
              QStringLiteral("Повтор адреса. имя1=B имя2=A AsduAddress=0003 ObjAddress=000064"));
    // A tag with an empty name is refused before its address matters.
    EXPECT_FALSE(list.Add(c));
    EXPECT_EQ(MessBuff()->text(MessBuff()->count() - 1), QStringLiteral("Не задано имя тега"));
    // Object address 0 is not checked for repeats, so Z1 and Z2 are both accepted; the count is 3
    // because only B and the unnamed tag were refused.
    EXPECT_TRUE(list.Add(z1));
    EXPECT_TRUE(list.Add(z2));
    EXPECT_EQ(list.Count(), 3);

    TTagSignal* slot = nullptr;
    EXPECT_EQ(list.FindByAddress(3, 100, slot), 0);
    EXPECT_EQ(slot->name(), QStringLiteral("A"));
    // For the repeated address 0, the search returns the first match in list order, Z1 at index 1.
    EXPECT_EQ(list.FindByAddress(3, 0, slot), 1);
    EXPECT_EQ(slot->name(), QStringLiteral("Z1"));
    // The odd pointer value shows that a miss returns -1 and leaves the out-parameter as it was.
    TTagSignal* untouched = reinterpret_cast<TTagSignal*>(0x1);
    EXPECT_EQ(list.FindByAddress(4, 100, untouched), -1);
    EXPECT_EQ(untouched, reinterpret_cast<TTagSignal*>(0x1));
    // `Item` gives `nullptr` on either side of the range 0 to `Count() - 1`.
    EXPECT_EQ(list.Item(3), nullptr);
    EXPECT_EQ(list.Item(-1), nullptr);
}

// `NextChanged` looks for the earliest changed tag in list order, not for the one after the last
// tag returned. When T0 changes after T1 was handed out, T0 comes before T3. A null kind is
// accepted by `Assign`.
TEST(Iec104Tags, NextChangedKeepsListOrderWhenEarlierTagsChangeAgain)
{
    TTagSignalList list;
    for (int i = 0; i < 5; ++i) {
        TTagSignal t;
        t.Assign(QStringLiteral("T%1").arg(i), 1, i, nullptr, i + 1);
        list.Add(t);
    }
    list.Item(3)->SetSinglePoint(1, 0, at(0));
    list.Item(1)->SetSinglePoint(1, 0, at(0));
    TTagSignal* t = nullptr;
    ASSERT_TRUE(list.NextChanged(t));
    EXPECT_EQ(t->name(), QStringLiteral("T1"));
    list.Item(0)->SetFloatValue(0, 1.0, at(0));     // an earlier tag changes meanwhile
    ASSERT_TRUE(list.NextChanged(t));
    EXPECT_EQ(t->name(), QStringLiteral("T0"));
    ASSERT_TRUE(list.NextChanged(t));
    EXPECT_EQ(t->name(), QStringLiteral("T3"));
    EXPECT_FALSE(list.NextChanged(t));
    // After `Clear` the list is empty, and no changed tag is left to hand out.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.NextChanged(t));
}
