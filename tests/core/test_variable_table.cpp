#include "VariableTable.h"

#include <gtest/gtest.h>

static Tx2 var(const QString& name, const QString& value = QString())
{
    Tx2 v;
    v.Perem = name;
    v.ValueStr = value;
    return v;
}

TEST(VariableTable, AddLookupRenameRemove)
{
    VariableTable t;
    EXPECT_EQ(t.indexOf(QStringLiteral("U1")), 0);
    EXPECT_EQ(t.add(var(QStringLiteral("U1"), QStringLiteral("10"))), 1);
    EXPECT_EQ(t.add(var(QStringLiteral("I1"))), 2);
    EXPECT_EQ(t.add(var(QStringLiteral("U1"), QStringLiteral("dup"))), 3);
    EXPECT_EQ(t.add(var(QStringLiteral("P"))), 4);

    const struct { const char* name; int index; } lookups[] = {
        {"U1", 1}, {"I1", 2}, {"P", 4}, {"u1", 0}, {"U1 ", 0}, {"", 0},
    };
    for (const auto& c : lookups)
        EXPECT_EQ(t.indexOf(QString::fromUtf8(c.name)), c.index) << c.name;

    // Of two entries with one name only the first is found, until it goes.
    t.remove(1);                  // the last entry (P) moves into slot 1
    EXPECT_EQ(t.count(), 3);
    EXPECT_EQ(t.at(1).Perem, QStringLiteral("P"));
    EXPECT_EQ(t.indexOf(QStringLiteral("P")), 1);
    EXPECT_EQ(t.indexOf(QStringLiteral("U1")), 3);

    t.rename(2, QStringLiteral("Ток"));
    EXPECT_EQ(t.indexOf(QStringLiteral("I1")), 0);
    EXPECT_EQ(t.indexOf(QStringLiteral("Ток")), 2);

    // An entry renamed onto an existing name does not hide the earlier one.
    t.rename(3, QStringLiteral("P"));
    EXPECT_EQ(t.indexOf(QStringLiteral("P")), 1);
    t.rename(1, QStringLiteral("X"));
    EXPECT_EQ(t.indexOf(QStringLiteral("P")), 3);
}

TEST(VariableTable, PreviousTextsFollowTheirEntries)
{
    VariableTable t;
    t.add(var(QStringLiteral("A")));
    t.add(var(QStringLiteral("B")));
    t.prevValue(1) = QStringLiteral("1");
    t.prevValue(2) = QStringLiteral("2");
    t.remove(1);
    EXPECT_EQ(t.prevValue(1), QStringLiteral("2"));
    EXPECT_EQ(t.add(var(QStringLiteral("C"))), 2);
    EXPECT_EQ(t.prevValue(2), QString());
}

TEST(VariableTable, CapacityAndNames)
{
    VariableTable t;
    QString error;
    EXPECT_EQ(t.add(var(QString(VariableTable::MaxNameLength + 1, QLatin1Char('x'))), &error), 0);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(t.count(), 0);
    // Text, slot and set-point labels are variables without a name: taken,
    // and never found by a lookup.
    EXPECT_EQ(t.add(var(QString())), 1);
    EXPECT_EQ(t.indexOf(QString()), 0);
    t.remove(1);
    for (int i = 1; i <= VariableTable::Capacity; ++i)
        ASSERT_EQ(t.add(var(QStringLiteral("V%1").arg(i))), i);
    error.clear();
    EXPECT_EQ(t.add(var(QStringLiteral("V12601")), &error), 0);
    EXPECT_TRUE(error.contains(QStringLiteral("12600"))) << error.toStdString();
    EXPECT_EQ(t.count(), VariableTable::Capacity);
    EXPECT_EQ(t.indexOf(QStringLiteral("V12600")), 12600);
    EXPECT_EQ(t.indexOf(QStringLiteral("V12601")), 0);
}

// The number kept beside a value text is never that of an earlier text,
// however the text was changed: assigned, edited in place, moved with its
// entry, or a literal or raw buffer that is read every time.
TEST(VariableTable, NumberOfTheValueTextFollowsEveryChange)
{
    VariableTable t;
    t.add(var(QStringLiteral("A"), QString::number(12.5)));
    t.add(var(QStringLiteral("B"), QStringLiteral("???")));
    t.add(var(QStringLiteral("C"), QString::number(3)));
    double v = 0;
    ASSERT_TRUE(t.number(1, v));
    EXPECT_EQ(v, 12.5);
    EXPECT_FALSE(t.number(2, v));

    QString& a = t.at(1).ValueStr;
    const QString copy = a; // another share of the same text
    a[0] = QLatin1Char('7');
    ASSERT_TRUE(t.number(1, v));
    EXPECT_EQ(v, 72.5);
    a.replace(QLatin1Char('.'), QLatin1Char(','));
    EXPECT_FALSE(t.number(1, v));
    a = QStringLiteral("-4");
    ASSERT_TRUE(t.number(1, v));
    EXPECT_EQ(v, -4);
    a.append(QLatin1Char('1'));
    ASSERT_TRUE(t.number(1, v));
    EXPECT_EQ(v, -41);
    a.chop(2);
    EXPECT_FALSE(t.number(1, v));
    a = copy;
    ASSERT_TRUE(t.number(1, v));
    EXPECT_EQ(v, 12.5);
    a.clear();
    EXPECT_FALSE(t.number(1, v));

    // The same length at the same place: texts that own no shared data.
    char16_t buffer[] = u"15";
    t.at(2).ValueStr = QString::fromRawData(reinterpret_cast<const QChar*>(buffer), 2);
    ASSERT_TRUE(t.number(2, v));
    EXPECT_EQ(v, 15);
    buffer[0] = u'2';
    ASSERT_TRUE(t.number(2, v));
    EXPECT_EQ(v, 25);
    t.at(2).ValueStr = QString();

    // Entries moved by a removal take their texts along.
    ASSERT_TRUE(t.number(3, v));
    t.remove(1);
    ASSERT_TRUE(t.number(1, v));
    EXPECT_EQ(v, 3);
    t.at(1).ValueStr = QStringLiteral("8");
    ASSERT_TRUE(t.number(1, v));
    EXPECT_EQ(v, 8);
    EXPECT_EQ(t.add(var(QStringLiteral("D"), QStringLiteral("9.5"))), 3);
    ASSERT_TRUE(t.number(3, v));
    EXPECT_EQ(v, 9.5);
    t.clear();
    EXPECT_EQ(t.add(var(QStringLiteral("E"), QStringLiteral("x"))), 1);
    EXPECT_FALSE(t.number(1, v));
}
