#pragma once
#include "Navigation.h"

#include <QList>
#include <QString>
#include <QStringList>

class Runtime;

// Navigation by dispatcher names over the runtime's pairs (GotoNames,
// 1-based, GotoCount of them).

// The pair whose typed name equals `text` without regard to case (the go-to
// box capitalises what is typed); the last equal pair wins. 0 when none.
int FindGotoPair(const Runtime& rt, const QString& text);

// The pairs in order.
QList<TNames_Goto> GotoPairs(const Runtime& rt);
// Replaces the pairs by the rows whose both cells are filled, in order.
void SetGotoPairs(Runtime& rt, const QList<TNames_Goto>& rows);

// The editor's rows from the lines of a pair file: one row per line; line 1
// (the header) gives no pair, line k (k >= 2) fills row k - 1 with its first
// two ';' fields unless it is empty, begins with ";" or a blank, has fewer
// than two fields or an empty first one. The last row stays empty.
QList<TNames_Goto> GotoRowsFromLines(const QStringList& lines);
