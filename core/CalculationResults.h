#pragma once
#include <QList>
#include <QString>

class VariableTable;

// Results of a network calculation: node and branch quantities read from a
// result file, then given to the calculation-result variables (type 4),
// which name a table (LineNo 1 node, 2 branch), a row (RangeLow, and
// RangeHigh for the branch's other end) and a column (PosNo).
struct CalculationNode {
    qint32 node = 0;
    double values[6] = {0, 0, 0, 0, 0, 0};
};
struct CalculationBranch {
    qint32 start = 0, end = 0;
    double values[4] = {0, 0, 0, 0};
};

struct CalculationTables {
    static constexpr int NodeCapacity = 50;
    static constexpr int BranchCapacity = 200;
    QList<CalculationNode> nodes;      // node count = size()
    QList<CalculationBranch> branches; // branch count = size()
};

// What a reading found beyond the tables.
struct CalculationReadCounts {
    int nodeRowsPast = 0;    // node rows read past the node capacity
    int branchRowsPast = 0;  // branch rows read past the branch capacity
};

// Reads a result file (Windows-1251 text): two header lines; node rows
// (an integer node number and six reals) across line ends until the first
// token that is not a number; then one branch row per line (two integer
// node numbers and four reals, the rest of the line passed over); a line
// that does not hold a whole row ends the branch rows once one was read.
// Rows past a table's capacity are read past, not stored, and said in a
// message. A file that cannot be read leaves the tables as they were and
// says so (false).
bool ReadCalculationResults(CalculationTables& tables, const QString& fileName, CalculationReadCounts* counts = nullptr);

// Sets the value text of every calculation-result variable that finds its
// row (the last matching row decides) to the value of its column, as a
// general number of up to 15 digits. No change operation runs: the scan
// finds the new texts. Variables without a row, or naming a column outside
// their table's, keep their text.
void ApplyCalculationResults(const CalculationTables& tables, VariableTable& vars);
