#pragma once
#include <QString>

// Number texts of variable values on the scan's hot path. Both functions
// give exactly what kvx::TryStrToFloat and kvx::FloatToStr give; they only
// take a shorter road for the common shapes ("-12.25", "0.001", "1200") and
// hand every other text or number to those.
namespace valuenum {

// kvx::TryStrToFloat.
bool parse(const QString& text, double& value);

// kvx::FloatToStr (general form, 15 significant digits).
QString format(double value);

// The same text as Latin-1 characters into `out` (FormatCapacity bytes);
// its length, or -1 for the numbers that only kvx::FloatToStr writes
// (infinities, NaN). `textNumber`, when given, receives what parse() reads
// the text back as (not always `value`: the text keeps 15 digits).
constexpr int FormatCapacity = 64;
int formatTo(double value, char* out, double* textNumber = nullptr);

// The two-decimal cut of a number text in place (see
// ChangePipeline::CutToTwoDecimals); the new length.
int cutTwoDecimals(char* text, int length);

// a == b, without comparing characters when both share one text (the usual
// case of a value and the previous value that was copied from it).
inline bool sameText(const QString& a, const QString& b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

} // namespace valuenum
