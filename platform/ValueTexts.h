#pragma once
#include <QString>

// Value texts with a meaning of their own.
namespace ValueText {
inline const QString Missing = QStringLiteral("???"); // no value, link lost, formula failed
inline const QString Bad = QStringLiteral("??");      // source answered with bad quality
}
namespace ValueSentinel {
constexpr double NotANumber = -123456;        // inside the change operation and element update
constexpr double ConversionDefault = -12345;  // failed text-to-number in lookup and write-through
constexpr double IecMissing = -123456789;     // not-a-number test of IEC 104 measured values
}
