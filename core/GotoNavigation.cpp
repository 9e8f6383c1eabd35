/*
 * Reads, replaces and loads the runtime's go-to pairs, which sit from index 1 on, with slot 0
 * unused. Every read stops at whichever comes first, GotoCount or the list's last index.
 */
#include "GotoNavigation.h"

#include "Runtime.h"
#include "VariableExchange.h"

int FindGotoPair(const Runtime& rt, const QString& text)
{
    int found = 0;
    for (int i = 1; i <= rt.GotoCount && i < rt.GotoNames.size(); ++i)
        if (rt.GotoNames.at(i).TypedName.compare(text, Qt::CaseInsensitive) == 0)
            found = i;
    return found;
}

QList<TNames_Goto> GotoPairs(const Runtime& rt)
{
    QList<TNames_Goto> out;
    for (int i = 1; i <= rt.GotoCount && i < rt.GotoNames.size(); ++i)
        out << rt.GotoNames.at(i);
    return out;
}

void SetGotoPairs(Runtime& rt, const QList<TNames_Goto>& rows)
{
    // Slot 0 is an empty placeholder so that the kept rows land at 1..GotoCount. With no filled
    // rows GotoCount becomes 0.
    QList<TNames_Goto> pairs{TNames_Goto{}};
    for (const TNames_Goto& r : rows)
        if (!r.TypedName.isEmpty() && !r.SchemeName.isEmpty())
            pairs << r;
    rt.GotoNames = pairs;
    rt.GotoCount = int(pairs.size()) - 1;
}

QList<TNames_Goto> GotoRowsFromLines(const QStringList& lines)
{
    QList<TNames_Goto> rows(lines.size());
    for (qsizetype k = 1; k < lines.size(); ++k) {
        const QString& line = lines.at(k);
        if (line.isEmpty() || line.at(0) == QLatin1Char(';') || line.at(0) == QLatin1Char(' '))
            continue;
        const QStringList f = SplitSemicolonFields(line);
        if (f.size() < 2 || f.at(0).isEmpty())
            continue;
        rows[k - 1] = TNames_Goto{f.at(0), f.at(1)};
    }
    return rows;
}
