#include "CalculationResults.h"
#include "TextFile.h"

#include "Cp1251.h"
#include "Dialogs.h"
#include "Formats.h"
#include "VariableTable.h"

#include <QFile>

#include <cmath>

namespace {

// The blank-separated tokens of a text, each with the number of its line.
class Tokens {
public:
    explicit Tokens(const QString& text) : m_text(text) {}

    // Passes over the first `n` lines.
    void skipLines(int n)
    {
        for (; n > 0 && m_pos < m_text.size(); ++m_pos)
            if (m_text.at(m_pos) == QLatin1Char('\n'))
                --n;
    }
    // Passes over the rest of the current line.
    void skipRestOfLine()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos) != QLatin1Char('\n'))
            ++m_pos;
        if (m_pos < m_text.size())
            ++m_pos;
    }
    bool atEnd()
    {
        skipBlanks();
        return m_pos >= m_text.size();
    }
    // The next token, across line ends; empty at the end.
    QString next()
    {
        skipBlanks();
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && m_text.at(m_pos).unicode() > ' ')
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }

private:
    void skipBlanks()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).unicode() <= ' ')
            ++m_pos;
    }
    const QString& m_text;
    qsizetype m_pos = 0;
};

bool integerToken(const QString& t, qint32& out)
{
    qint64 v = 0;
    if (!kvx::TryStrToInt(t, v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<qint32>(v);
    return true;
}

bool realToken(const QString& t, double& out)
{
    return kvx::TryStrToFloat(t, out) && std::isfinite(out);
}

// Reads `count` reals; false when one is not a number (or the text ends).
bool reals(Tokens& in, double* out, int count)
{
    for (int k = 0; k < count; ++k)
        if (!realToken(in.next(), out[k]))
            return false;
    return true;
}

} // namespace

bool ReadCalculationResults(CalculationTables& tables, const QString& fileName, CalculationReadCounts* counts)
{
    // Only a regular file is read: a pipe in its place never holds the program.
    QByteArray bytes;
    QString why;
    if (!kvx::readFileBytes(fileName, bytes, -1, &why)) {
        kvx::dialogs().messageBox(QStringLiteral("Не удалось прочитать файл результатов расчёта ") + fileName
                                      + QStringLiteral(": ") + why,
                                  QString(), kvx::MsgIcon::Error, kvx::MbOk);
        return false;
    }
    const QString text = kvx::fromCp1251(bytes);
    Tokens in(text);
    in.skipLines(2);

    CalculationTables read;
    CalculationReadCounts c;
    // Node rows, across line ends, until a token that is not a number.
    while (!in.atEnd()) {
        CalculationNode row;
        if (!integerToken(in.next(), row.node))
            break;
        if (!reals(in, row.values, 6))
            break;
        if (read.nodes.size() < CalculationTables::NodeCapacity)
            read.nodes << row;
        else
            ++c.nodeRowsPast;
    }
    // The rest of the line that ended the node rows holds no branch row.
    in.skipRestOfLine();
    // Branch rows, one per line.
    while (!in.atEnd()) {
        CalculationBranch row;
        const bool whole = integerToken(in.next(), row.start) && integerToken(in.next(), row.end)
                           && reals(in, row.values, 4);
        in.skipRestOfLine();
        if (!whole) {
            if (!read.branches.isEmpty() || c.branchRowsPast)
                break;
            continue;
        }
        if (read.branches.size() < CalculationTables::BranchCapacity)
            read.branches << row;
        else
            ++c.branchRowsPast;
    }
    tables = std::move(read);
    if (counts)
        *counts = c;
    if (c.nodeRowsPast || c.branchRowsPast) {
        QStringList parts;
        if (c.nodeRowsPast)
            parts << QStringLiteral("узлов сверх %1: %2").arg(CalculationTables::NodeCapacity).arg(c.nodeRowsPast);
        if (c.branchRowsPast)
            parts << QStringLiteral("ветвей сверх %1: %2").arg(CalculationTables::BranchCapacity).arg(c.branchRowsPast);
        kvx::dialogs().messageBox(QStringLiteral("Файл результатов расчёта ") + fileName
                                      + QStringLiteral(" прочитан не полностью, не загружено строк ")
                                      + parts.join(QStringLiteral(", ")),
                                  QString(), kvx::MsgIcon::Warning, kvx::MbOk);
    }
    return true;
}

void ApplyCalculationResults(const CalculationTables& tables, VariableTable& vars)
{
    for (int i = 1; i <= vars.count(); ++i) {
        Tx2& v = vars.at(i);
        if (v.slot != VarType::CalcResult)
            continue;
        const double* found = nullptr;
        if (v.LineNo == 1 && v.PosNo >= 1 && v.PosNo <= 6) {
            for (const CalculationNode& n : tables.nodes)
                if (n.node == v.RangeLow)
                    found = &n.values[v.PosNo - 1];
        } else if (v.LineNo == 2 && v.PosNo >= 1 && v.PosNo <= 4) {
            for (const CalculationBranch& b : tables.branches)
                if ((b.start == v.RangeLow && b.end == v.RangeHigh) || (b.start == v.RangeHigh && b.end == v.RangeLow))
                    found = &b.values[v.PosNo - 1];
        }
        if (found)
            v.ValueStr = kvx::FloatToStr(*found);
    }
}
