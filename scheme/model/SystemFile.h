#pragma once
#include "SchemeFile.h"
#include "SchemeModel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <vector>

namespace scheme {

// The whole-system file (".sre"): every scheme window's settings, drawn
// elements, wires and element-wire matrix in one text, each window followed
// by the whole variable table as label records of the older scheme file form.
// Placed controls, the variables' scripts and the project settings are not in
// it. Pictures are files beside it.
struct SystemFileData {
    std::vector<SchemeModel> windows;           // in file order
    QList<LegacyVariableRecord> variables;      // the table as the last window block holds it
};

// The text of a whole-system file; `variables` is written after every window.
QByteArray writeSystemText(const QList<const SchemeModel*>& windows, const QList<LegacyVariableRecord>& variables);

// Reads a whole text. A value that is not a number where one belongs, a count
// beyond a window's capacities or the variable table's, or a file that ends
// before its last window is complete refuses it: false and a message naming
// the window and the line. Picture names are plain file names afterwards.
bool readSystemText(const QByteArray& bytes, SystemFileData& out, QString* error);

} // namespace scheme
