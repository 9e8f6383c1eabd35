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
    EXPECT_EQ(t.add(var(QString()), &error), 0);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(t.add(var(QString(VariableTable::MaxNameLength + 1, QLatin1Char('x'))), &error), 0);
    EXPECT_EQ(t.count(), 0);
    for (int i = 1; i <= VariableTable::Capacity; ++i)
        ASSERT_EQ(t.add(var(QStringLiteral("V%1").arg(i))), i);
    error.clear();
    EXPECT_EQ(t.add(var(QStringLiteral("V12601")), &error), 0);
    EXPECT_TRUE(error.contains(QStringLiteral("12600"))) << error.toStdString();
    EXPECT_EQ(t.count(), VariableTable::Capacity);
    EXPECT_EQ(t.indexOf(QStringLiteral("V12600")), 12600);
    EXPECT_EQ(t.indexOf(QStringLiteral("V12601")), 0);
}
