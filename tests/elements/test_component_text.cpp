// The component text: value forms, the reader over hand-written texts, and
// the meta-object streaming of a control-like object.
#include "StreamTestObjects.h"

#include <ComponentStream.h>
#include <ComponentText.h>
#include <ElementBinding.h>

#include <QVariant>
#include <gtest/gtest.h>

using namespace elements;

namespace {

// Formats an object A of class TX that holds only the given property. It drops the object's first
// and last lines and joins the rest with |, so a value written over several lines compares as one
// string.
QString one(const TextValue& v, const QString& path = QStringLiteral("P"))
{
    TextObject o;
    o.name = QStringLiteral("A");
    o.className = QStringLiteral("TX");
    o.properties.append({path, v});
    QStringList lines = formatObjectLines(o);
    lines.removeFirst();
    lines.removeLast();
    return lines.join(QLatin1Char('|'));
}

} // namespace

TEST(ComponentTextValues, RealsAreFixedWith18DecimalsWhenExact)
{
    struct Case { double v; const char* text; };
    // Fixed form with 18 decimals is used for all of these values except 1e20 and 1.25e-20, which
    // take the exponent form with E.
    const Case cases[] = {
        {1.5, "1.500000000000000000"},
        {-0.0025, "-0.002500000000000000"},
        {0.1, "0.100000000000000000"},
        {123456.789, "123456.789000000000000000"},
        {0.30000000000000004, "0.300000000000000040"},
        {1e20, "1E20"},
        {1.25e-20, "1.25E-20"},
        {0, "0.000000000000000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatReal(c.v), QString::fromLatin1(c.text)) << c.text;
        // Every form reads back to the same double.
        TextObject o;
        // Each form is parsed back inside a minimal object text with CRLF line ends and must give
        // exactly the same double.
        ASSERT_TRUE(parseObject(QStringLiteral("object A: TX\r\n  P = %1\r\nend").arg(formatReal(c.v)), o, nullptr));
        EXPECT_EQ(o.properties[0].value.real, c.v) << c.text;
    }
    // A Single value is written like a real with an s suffix.
    EXPECT_EQ(one(TextValue::makeReal(2.5f, TextValue::Kind::Single)), QStringLiteral("  P = 2.500000000000000000s"));
}

TEST(ComponentTextValues, StringForms)
{
    struct Case { QString value; bool wide; QString text; };
    // Printable text stays quoted, and an apostrophe or control character leaves the quotes as a #
    // code. Cyrillic stays quoted in a String, but the WString case writes it as # codes, and an
    // empty string is written as ''.
    const QList<Case> cases = {
        {QString(), false, QStringLiteral("  P = ''")},
        {QStringLiteral("abc"), false, QStringLiteral("  P = 'abc'")},
        {QStringLiteral("it's"), false, QStringLiteral("  P = 'it'#39's'")},
        {QStringLiteral("a\r\nb"), false, QStringLiteral("  P = 'a'#13#10'b'")},
        {QStringLiteral("\tx"), false, QStringLiteral("  P = #9'x'")},
        {QStringLiteral("Включен"), false, QStringLiteral("  P = 'Включен'")},
        {QStringLiteral("Да"), true, QStringLiteral("  P = #1044#1072")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(one(TextValue::makeString(c.value, c.wide ? TextValue::Kind::WString : TextValue::Kind::String)), c.text);

    // More than 64 characters: a new line, parts of 64 joined by " +".
    const QString longText = QString(64, QLatin1Char('a')) + QString(10, QLatin1Char('b'));
    // 74 characters give a first part of 64 a's and a second part of 10 b's, each on its own
    // indented line.
    EXPECT_EQ(one(TextValue::makeString(longText)),
              QStringLiteral("  P = |    '") + QString(64, QLatin1Char('a')) + QStringLiteral("' +|    '")
                  + QString(10, QLatin1Char('b')) + QStringLiteral("'"));
    // Exactly 64 stays on the line.
    EXPECT_EQ(one(TextValue::makeString(QString(64, QLatin1Char('c')))),
              QStringLiteral("  P = '") + QString(64, QLatin1Char('c')) + QStringLiteral("'"));
}

TEST(ComponentTextValues, SetsListsBinaryCollections)
{
    // Set members are comma-separated in brackets. List items go one per indented line inside
    // parentheses, and an empty list is ().
    EXPECT_EQ(one(TextValue::makeSet({})), QStringLiteral("  P = []"));
    EXPECT_EQ(one(TextValue::makeSet({QStringLiteral("fsBold"), QStringLiteral("fsItalic")})),
              QStringLiteral("  P = [fsBold, fsItalic]"));
    EXPECT_EQ(one(TextValue::makeList({TextValue::makeString(QStringLiteral("x")), TextValue::makeString(QStringLiteral("y"))}),
                  QStringLiteral("Items.Strings")),
              QStringLiteral("  Items.Strings = (|    'x'|    'y')"));
    EXPECT_EQ(one(TextValue::makeList({})), QStringLiteral("  P = ()"));
    EXPECT_EQ(one(TextValue::makeBinary(QByteArray::fromHex("0a0bff"))), QStringLiteral("  P = {0A0BFF}"));
    // Binary data beyond a short inline run moves to new lines of 32 bytes, which is 64 hex digits
    // each. So 40 bytes give one full line and one line of 8 bytes, while the 3 bytes above stay
    // on the property line.
    QByteArray bytes;
    for (int i = 0; i < 40; ++i)
        bytes.append(char(i));
    EXPECT_EQ(one(TextValue::makeBinary(bytes)),
              QStringLiteral("  P = {|    000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F|"
                             "    2021222324252627}"));
    // A collection of two items, the second of them empty. Each item is written as item ... end
    // one level deeper, and the whole collection sits inside angle brackets.
    TextValue coll;
    coll.kind = TextValue::Kind::Collection;
    coll.collection = {{{QStringLiteral("Width"), TextValue::makeInteger(50)}}, {}};
    EXPECT_EQ(one(coll, QStringLiteral("Panels")),
              QStringLiteral("  Panels = <|    item|      Width = 50|    end|    item|    end>"));
}

// A text as the class library writes it, checked by hand.
static const char* const kFixture =
    "object SttxVs1234: TStaticTextVs\r\n"
    "  Left = 120\r\n"
    "  Top = -8\r\n"
    "  Width = 65\r\n"
    "  Height = 17\r\n"
    "  Cursor = crHandPoint\r\n"
    "  HelpKeyword = 'Звук(\"1\",\"a.wav\")'#13#10'Открыть_схему(\"1\",\"b\")'\r\n"
    "  Hint = 'it'#39's'\r\n"
    "  Caption = \r\n"
    "    '0123456789012345678901234567890123456789012345678901234567890123' +\r\n"
    "    '45'\r\n"
    "  Color = clYellow\r\n"
    "  Font.Charset = RUSSIAN_CHARSET\r\n"
    "  Font.Color = 16711680\r\n"
    "  Font.Height = -13\r\n"
    "  Font.Name = 'System'\r\n"
    "  Font.Style = [fsBold, fsUnderline]\r\n"
    "  ParentFont = False\r\n"
    "  Items.Strings = (\r\n"
    "    'one'\r\n"
    "    'two')\r\n"
    "  Picture.Data = {\r\n"
    "    07544269746D617000000000000000000000000000000000000000000000000000\r\n"
    "    00}\r\n"
    "  HiLevel = 75.500000000000000000\r\n"
    "  Gain = 1.5s\r\n"
    "  Panels = <\r\n"
    "    item\r\n"
    "      Width = 50\r\n"
    "    end>\r\n"
    "  TagOn = $10\r\n"
    "  object Child: TFoo\r\n"
    "  end\r\n"
    "end";

TEST(ComponentTextReader, ReadsTheClassLibraryForm)
{
    TextObject o;
    QString err;
    ASSERT_TRUE(parseObject(QString::fromUtf8(kFixture), o, &err)) << err.toStdString();
    EXPECT_EQ(o.name, QStringLiteral("SttxVs1234"));
    EXPECT_EQ(o.className, QStringLiteral("TStaticTextVs"));
    // A property that is not found reads as a default TextValue.
    auto val = [&](const char* p) { const TextProperty* tp = o.find(QString::fromLatin1(p)); return tp ? tp->value : TextValue(); };
    EXPECT_EQ(val("Top").integer, -8);
    EXPECT_EQ(val("Cursor").text, QStringLiteral("crHandPoint"));
    // The # codes between the quoted parts join into CR LF.
    EXPECT_EQ(val("HelpKeyword").text, QStringLiteral("Звук(\"1\",\"a.wav\")\r\nОткрыть_схему(\"1\",\"b\")"));
    EXPECT_EQ(val("Hint").text, QStringLiteral("it's"));
    // The two quoted parts joined by + give 64 + 2 = 66 characters.
    EXPECT_EQ(val("Caption").text, QStringLiteral("012345678901234567890123456789012345678901234567890123456789012345"));
    EXPECT_EQ(val("Font.Style").members, (QStringList{QStringLiteral("fsBold"), QStringLiteral("fsUnderline")}));
    ASSERT_EQ(val("Items.Strings").items.size(), 2);
    EXPECT_EQ(val("Items.Strings").items[1].text, QStringLiteral("two"));
    // There are 33 bytes on the first hex line and one on the second.
    EXPECT_EQ(val("Picture.Data").bytes.size(), 34);
    EXPECT_EQ(val("Picture.Data").bytes.left(8), QByteArray("\x07TBitmap"));
    EXPECT_EQ(val("HiLevel").real, 75.5);
    EXPECT_EQ(val("Gain").kind, TextValue::Kind::Single);
    EXPECT_EQ(val("Panels").collection.size(), 1);
    // $10 is read as hexadecimal, which is 16.
    EXPECT_EQ(val("TagOn").integer, 16);
    ASSERT_EQ(o.children.size(), 1);
    EXPECT_EQ(o.children[0].className, QStringLiteral("TFoo"));

    // Writing the tree again and reading it gives the same tree.
    TextObject again;
    // Formatting the parsed tree and parsing the result again must give an equal tree.
    ASSERT_TRUE(parseObject(formatObject(o), again, &err)) << err.toStdString();
    EXPECT_EQ(again, o);
}

TEST(ComponentTextReader, RefusesMalformedTexts)
{
    // Each text breaks one rule. The cases are: empty text; a header without name or class; an
    // empty value; an unclosed string, list or collection; set members with no comma; an odd count
    // of hex digits or a non-hex digit; a missing or extra end; an integer too large; a code past
    // U+10FFFF; and a + with nothing after it.
    const char* const bad[] = {
        "",
        "object",
        "object A: \r\nend",
        "object A: TX\r\n  Left = \r\nend",
        "object A: TX\r\n  Caption = 'open\r\nend",
        "object A: TX\r\n  S = [a b]\r\nend",
        "object A: TX\r\n  D = {0A0}\r\nend",
        "object A: TX\r\n  D = {0G}\r\nend",
        "object A: TX\r\n  L = ('a'\r\nend",
        "object A: TX\r\n  C = <item\r\n Width = 1\r\n",
        "object A: TX\r\n  Left = 1",
        "object A: TX\r\nend\r\nend",
        "object A: TX\r\n  N = 99999999999999999999999\r\nend",
        "object A: TX\r\n  S = #1114112\r\nend",
        "object A: TX\r\n  S = 'a' +\r\nend",
    };
    // Every text must fail and must leave a non-empty error text.
    for (const char* t : bad) {
        TextObject o;
        QString err;
        EXPECT_FALSE(parseObject(QString::fromLatin1(t), o, &err)) << t;
        EXPECT_FALSE(err.isEmpty()) << t;
    }
}

TEST(ComponentStream, WritesPublishedPropertiesByTheStreamingRule)
{
    TStreamProbe probe;
    // Defaults left out: Visible True, Tag 0, empty strings, zero reals.
    EXPECT_EQ(componentText(&probe), QStringLiteral("object TStreamProbe\r\n  Left = 0\r\n  Flag = False\r\n"
                                                    "  Mode = mdOne\r\n  Options = []\r\n  Sub.Size = 3\r\nend"));
    probe.setObjectName(QStringLiteral("P1"));
    probe.setLeft(-5);
    probe.setTag(7);
    probe.setVisible(false);
    // Colour 0x0000FF is written as clRed, and cursor -21 as crHandPoint, in the expected text
    // below.
    probe.setColor(0x0000FF);
    probe.setCursor(-21);
    // Each apostrophe in the caption comes out as #39 between quoted parts.
    probe.setCaption(QStringLiteral("Да 'x'"));
    probe.setLevel(2.25);
    probe.setGain(0.5f);
    probe.setLines({QStringLiteral("a"), QString()});
    probe.setData(QByteArray("\x01\x02", 2));
    probe.setMode(TStreamProbe::mdTwo);
    probe.setOptions(TStreamProbe::opA | TStreamProbe::opC);
    probe.sub()->setSize(9);
    probe.items()->add(4);
    // The nested Sub.Size is written as a dotted name, and Items as a collection of items.
    EXPECT_EQ(componentText(&probe),
              QStringLiteral("object P1: TStreamProbe\r\n"
                             "  Left = -5\r\n"
                             "  Tag = 7\r\n"
                             "  Visible = False\r\n"
                             "  Color = clRed\r\n"
                             "  Cursor = crHandPoint\r\n"
                             "  Caption = 'Да '#39'x'#39\r\n"
                             "  Level = 2.250000000000000000\r\n"
                             "  Gain = 0.500000000000000000s\r\n"
                             "  Lines.Strings = (\r\n"
                             "    'a'\r\n"
                             "    '')\r\n"
                             "  Data = {0102}\r\n"
                             "  Flag = False\r\n"
                             "  Mode = mdTwo\r\n"
                             "  Options = [opA, opC]\r\n"
                             "  Sub.Size = 9\r\n"
                             "  Items = <\r\n"
                             "    item\r\n"
                             "      Value = 4\r\n"
                             "    end>\r\n"
                             "end"));
}

TEST(ComponentStream, WriteReadWriteGivesTheSameText)
{
    // Text written from a, once parsed and applied to a fresh probe, must write the same text back
    // with nothing skipped.
    TStreamProbe a;
    a.setObjectName(QStringLiteral("P2"));
    a.setLeft(33);
    a.setTag(1234);
    a.setColor(0x123456);
    // A 70-character Cyrillic caption with CR, LF and an apostrophe goes through both the
    // long-string split and the # codes.
    a.setCaption(QString(70, QChar(0x0416)) + QStringLiteral("\r\n'"));
    a.setLevel(-1e-30);
    a.setLines({QStringLiteral("x y"), QStringLiteral("Ж")});
    a.setData(QByteArray(100, '\x7f'));
    a.setFlag(true);
    a.setOptions(TStreamProbe::opB);
    a.items()->add(1);
    a.items()->add(2);
    const QString first = componentText(&a);
    TextObject t;
    QString err;
    ASSERT_TRUE(parseObject(first, t, &err)) << err.toStdString();
    TStreamProbe b;
    ReadReport report;
    applyText(&b, t, &report, true);
    EXPECT_TRUE(report.skipped.isEmpty()) << report.skipped.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(componentText(&b), first);
    // The probe is loaded once. Its loading flag was seen set during the apply and is cleared
    // afterwards.
    EXPECT_EQ(b.loadedCount, 1);
    EXPECT_FALSE(b.isLoading());
    EXPECT_TRUE(b.sawLoadingFlag);
}

TEST(ComponentStream, UnknownAndBadPropertiesAreReportedAndSkipped)
{
    TextObject t;
    // The text mixes two good properties with an unknown name, an unknown sub-property, a bad
    // Boolean, an unknown enum value and objectName.
    ASSERT_TRUE(parseObject(QStringLiteral("object Q: TStreamProbe\r\n  Left = 12\r\n  NoSuch = 5\r\n"
                                           "  Sub.Missing = 1\r\n  Flag = Maybe\r\n  Mode = mdNine\r\n"
                                           "  objectName = 'x'\r\n  Tag = 3\r\nend"),
                            t, nullptr));
    TStreamProbe p;
    ReadReport report;
    // Bad lines are skipped one at a time, so Tag, which comes after them, is still applied.
    applyText(&p, t, &report);
    EXPECT_EQ(p.Left(), 12);
    EXPECT_EQ(p.Tag(), 3);
    EXPECT_EQ(p.objectName(), QString()); // the name is the caller's choice
    // The five skipped lines are NoSuch, Sub.Missing, Flag, Mode and objectName.
    EXPECT_EQ(report.skipped.size(), 5) << report.skipped.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(p.loadedCount, 1);
}

TEST(ComponentStream, ReferenceKeepsValuesTheConstructorWouldChange)
{
    // The constructor-made value of Caption is "0000"; a control whose caption
    // was emptied must not come back as "0000".
    TStreamProbe ref;
    ref.setCaption(QStringLiteral("0000"));
    ref.setVisible(false);
    TStreamProbe p;
    // Passing ref makes the writer compare against ref rather than the defaults, so the empty
    // caption and Visible True differ and are written.
    const QString text = componentText(&p, &ref);
    EXPECT_TRUE(text.contains(QStringLiteral("Caption = ''")));
    EXPECT_TRUE(text.contains(QStringLiteral("Visible = True")));
    TextObject t;
    ASSERT_TRUE(parseObject(text, t, nullptr));
    TStreamProbe back;
    back.setCaption(QStringLiteral("0000"));
    back.setVisible(false);
    // Applying the text to an object that starts with the constructor-like values restores the
    // empty caption and the visibility.
    applyText(&back, t);
    EXPECT_EQ(back.Caption(), QString());
    EXPECT_TRUE(back.Visible());
}

TEST(ElementBindingRules, StatusHint)
{
    QObject o;
    // With neither property set the hint is empty. NamePerem alone gives the variable name, and
    // HintOnStatusBar, once set, takes its place.
    EXPECT_EQ(statusHintText(&o), QString());
    o.setProperty("NamePerem", QStringLiteral("V1"));
    EXPECT_EQ(statusHintText(&o), QStringLiteral("V1"));
    o.setProperty("HintOnStatusBar", QStringLiteral("Насос"));
    EXPECT_EQ(statusHintText(&o), QStringLiteral("Насос"));
}
