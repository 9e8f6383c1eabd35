#pragma once
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Number and date texts in the form the system's files and screens have always
// used: "." as the decimal separator whatever the locale, the general float
// text with 15 significant digits, the 23-character real form of the project
// and scheme files, and the date patterns "dd.mm.yyyy", "hh:nn:ss", ...
namespace kvx {

// General text, shortest form with up to 15 significant digits:
// 1.5 -> "1.5", 100 -> "100", 1e-6 -> "1E-6", 1.23e20 -> "1.23E20",
// 0.00001 -> "1E-5", 0.0001 -> "0.0001". NaN -> "NAN", infinities "INF"/"-INF".
QString FloatToStr(double value);

// General text with a given precision (significant digits, 1..18).
QString FloatToStrG(double value, int precision);

// Fixed decimals. The value is first taken to 15 significant digits and then
// rounded half away from zero: FormatFixed(2.675, 2) == "2.68".
QString FormatFixed(double value, int decimals);

// The class library's picture formatting of a number: "0" a digit that is
// always shown, "#" a digit shown when significant, "." the decimal point
// (left out when no decimal follows), "," anywhere groups thousands,
// "E+"/"E-"/"e+"/"e-" followed by "0"s an exponent (with "-" only negative
// exponents carry a sign), text in quotes and other characters as they are.
// Up to three sections split by ";": positive;negative;zero (a negative
// section carries no sign of its own; an empty one takes the first).
// Digits are taken to 15 significant and rounded half away from zero:
// FormatFloat("##0.0", 2.25) == "2.3", FormatFloat("0e-0", 1000) == "1e3".
// An empty format gives FloatToStr; NaN and infinities their texts.
QString FormatFloat(const QString& format, double value);

// The 23-character real form: a blank or "-", one digit, ".", 14 digits,
// "E", sign, 4 exponent digits, e.g. " 1.23450000000000E+0002".
QString RealToText23(double value);

// Banker's rounding to an integer: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2.
qint64 BankersRound(double value);

// Text to number with "." as the decimal separator; leading and trailing
// blanks are allowed, anything else makes the conversion fail.
bool TryStrToFloat(const QString& text, double& value);
double StrToFloatDef(const QString& text, double defaultValue);
bool TryStrToInt(const QString& text, qint64& value);
int StrToIntDef(const QString& text, int defaultValue);

// Date and time patterns: d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn s ss
// z zzz, "am/pm" is not supported; "m"/"mm" right after an hour is minutes;
// ':' and '/' are the time and date separators (':' and '.'); text in quotes
// is copied. "mmmm" gives the long Russian month name ("Январь").
QString FormatDateTime(const QString& pattern, const QDateTime& when);

QString LongMonthName(int month); // 1..12, nominative Russian

// The system's time and date formats as the workstation's locale has them
// (time labels of charts and trends): long time "h:nn:ss", short date "dd.mm.yyyy".
QString LongTimeFormat();
QString ShortDateFormat();

// The class library's date-time number: days since 30 December 1899 plus
// the fraction of the day, of the local date and time as they stand (no
// time-zone shift). Dates before 1899 follow the same line (the fraction is
// added, not subtracted).
double DateTimeToDays(const QDateTime& when);
QDateTime DaysToDateTime(double days);

} // namespace kvx
