#pragma once
#include <QString>

// One navigation pair: the dispatcher name an operator types and the scheme
// it leads to.
struct TNames_Goto {
    QString TypedName;   // "Вводимый параметр"
    QString SchemeName;  // `schemeName` of the scheme window to show
};
