#pragma once
#include "SchemeFile.h"
#include "Tx2.h"

// A variable of the table as a label record of the older scheme file form,
// and back. The record carries the label rectangle, the value text, the font,
// the link names, the type, the path and the name; everything else of the
// variable (its script among them) is not in it.
namespace scheme {

LegacyVariableRecord legacyRecordOf(const Tx2& v);
// Fills the record's fields of `v`, which keeps the rest. `Visible` is set by
// 1 and cleared by 0; another number leaves it.
void fillFromLegacyRecord(Tx2& v, const LegacyVariableRecord& r);

} // namespace scheme
