// Calculation results: a result file as the calculation program writes it,
// read into the node and branch tables and given to the calculation-result
// variables; damaged files read as far as they hold whole rows.
#include "CalculationResults.h"
#include "Cp1251.h"
#include "Dialogs.h"
#include "VariableTable.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test gets its own temporary directory and a scoped dialogs object whose fake records every
// message, so tests can count messages instead of waiting for a user.
struct Calculation : ::testing::Test {
    QTemporaryDir dir;
    kvx::ScopedDialogs dialogs;

    QString write(const QString& text)
    {
        // Every call writes the same result.txt, truncating it, so a second call in one test
        // replaces the first file; the text is encoded to CP1251 before writing.
        const QString path = dir.filePath("result.txt");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(kvx::toCp1251(text));
        return path;
    }
    // `count` node rows, `perLine` to a line: node n holds n + 0.1 .. n + 0.6.
    static QString nodeRows(int count, int perLine, int first = 1)
    {
        QString out;
        for (int n = first; n < first + count; ++n) {
            out += QString::number(n);
            for (int k = 1; k <= 6; ++k)
                out += QStringLiteral(" %1.%2").arg(n).arg(k);
            // A CRLF follows every perLine-th row and two spaces follow the others; with count 40
            // and perLine 3, rows 37 to 39 share a line and row 40 is left alone, ended by two
            // spaces.
            out += (n - first + 1) % perLine == 0 ? QStringLiteral("\r\n") : QStringLiteral("  ");
        }
        // The final CRLF closes a last line that did not end on a multiple of perLine, such as the
        // line holding row 40 above.
        return out + QStringLiteral("\r\n");
    }
    static Tx2 calc(const QString& name, int kind, int low, int high, int pos)
    {
        Tx2 v;
        v.Perem = name;
        v.slot = VarType::CalcResult;
        v.ValueStr = QStringLiteral("???");
        v.LineNo = kind;
        v.RangeLow = low;
        v.RangeHigh = high;
        v.PosNo = pos;
        return v;
    }
};

TEST_F(Calculation, NodesSeveralToALineThenASeparatorThenBranches)
{
    // Two header lines come before the node rows. A branch row holds its two ends and four values,
    // and the text after them is not read.
    const QString path = write("Расчёт режима\r\nвариант 1\r\n" + nodeRows(40, 3)
                               + "ВЕТВИ\r\n"
                                 "5 3 101.5 -20.25 0.0001234567890123456 7 комментарий\r\n"
                                 "1 2 1 2 3 4\r\n");
    CalculationTables t;
    ASSERT_TRUE(ReadCalculationResults(t, path));
    ASSERT_EQ(t.nodes.size(), 40);
    EXPECT_EQ(t.nodes[39].node, 40);
    EXPECT_EQ(t.nodes[39].values[5], 40.6);
    ASSERT_EQ(t.branches.size(), 2);

    VariableTable vars;
    vars.add(calc("U7", 1, 7, 0, 2));
    vars.add(calc("P35", 2, 3, 5, 1));   // either end first
    vars.add(calc("Q35", 2, 3, 5, 2));
    vars.add(calc("X35", 2, 3, 5, 3));
    vars.add(calc("U99", 1, 99, 0, 1));  // no such node
    vars.add(calc("Pos7", 1, 7, 0, 7));  // no such column
    vars.add(calc("B0", 2, 3, 5, 0));
    vars.add(calc("Kind", 3, 7, 0, 1));  // no such table
    Tx2 other = calc("Other", 1, 7, 0, 1);
    other.slot = VarType::Constant;
    vars.add(other);
    ApplyCalculationResults(t, vars);
    const QStringList expected = {"7.2", "101.5", "-20.25", "0.000123456789012346", "???", "???", "???", "???", "???"};
    for (int i = 1; i <= vars.count(); ++i)
        EXPECT_EQ(vars.at(i).ValueStr, expected[i - 1]) << qPrintable(vars.at(i).Perem);
    // Nothing ran the change operation: the previous texts are as they were.
    EXPECT_EQ(vars.prevValue(1), QString());
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());
}

TEST_F(Calculation, DamagedFilesReadAsFarAsTheyHoldWholeRows)
{
    struct Case {
        const char* what;
        QString text;
        int nodes, branches;
        int nodesPast = 0;
        int messages = 0;
    };
    // nodesPast counts node rows past the 50 kept. A bad node row ends the node table, and what
    // follows is read as branches. A bad branch line is skipped before the first branch row and
    // ends the table after one. A row that is not finite is not kept.
    const QList<Case> cases = {
        {"only the header", "a\r\nb\r\n", 0, 0},
        {"one value per line", "a\r\nb\r\n1\r\n1.5\r\n2\r\n3\r\n4\r\n5\r\n6\r\n", 1, 0},
        {"a node row cut short", "a\r\nb\r\n" + nodeRows(2, 1) + "3 1 2 x\r\n4 5 1 2 3 4\r\n", 2, 1},
        {"60 node rows", "a\r\nb\r\n" + nodeRows(60, 2) + "-\r\n1 2 1 2 3 4\r\n", 50, 1, 10, 1},
        {"a branch line that is not a row, before any", "a\r\nb\r\n" + nodeRows(1, 1) + "*\r\nтекст\r\n1 2 1 2 3 4\r\n",
         1, 1},
        {"a branch line that is not a row, after one",
         "a\r\nb\r\n" + nodeRows(1, 1) + "*\r\n1 2 1 2 3 4\r\n1 2 x\r\n3 4 1 2 3 4\r\n", 1, 1},
        {"a branch row cut by the end of the file", "a\r\nb\r\n*\r\n1 2 1 2 3 4\r\n3 4 1 2", 0, 1},
        {"a value that is not finite", "a\r\nb\r\n1 1 2 3 4 5 nan\r\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.fake.asked.clear();
        CalculationTables t;
        CalculationReadCounts counts;
        ASSERT_TRUE(ReadCalculationResults(t, write(c.text), &counts));
        EXPECT_EQ(t.nodes.size(), c.nodes);
        EXPECT_EQ(t.branches.size(), c.branches);
        EXPECT_EQ(counts.nodeRowsPast, c.nodesPast);
        EXPECT_EQ(dialogs.fake.asked.size(), c.messages);
    }
}

TEST_F(Calculation, BranchesPastTheCapacityAreReadPastAndSaid)
{
    QString text = "a\r\nb\r\n*\r\n";
    // Three branch rows more than the table holds: they are counted past, and one message says so.
    for (int i = 1; i <= CalculationTables::BranchCapacity + 3; ++i)
        text += QStringLiteral("%1 %2 1 2 3 4\r\n").arg(i).arg(i + 1);
    CalculationTables t;
    CalculationReadCounts counts;
    ASSERT_TRUE(ReadCalculationResults(t, write(text), &counts));
    EXPECT_EQ(t.branches.size(), CalculationTables::BranchCapacity);
    EXPECT_EQ(counts.branchRowsPast, 3);
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
}

TEST_F(Calculation, AFileThatCannotBeOpenedKeepsTheTables)
{
    CalculationTables t;
    ASSERT_TRUE(ReadCalculationResults(t, write("a\r\nb\r\n" + nodeRows(3, 1) + "*\r\n1 2 1 2 3 4\r\n")));
    // A failed open returns false and leaves the tables of the earlier read in place. The one
    // message names the file.
    EXPECT_FALSE(ReadCalculationResults(t, dir.filePath("absent.txt")));
    EXPECT_EQ(t.nodes.size(), 3);
    EXPECT_EQ(t.branches.size(), 1);
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_TRUE(dialogs.fake.asked[0].text.contains("absent.txt"));
}

} // namespace
