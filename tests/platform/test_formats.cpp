/*
 * Checks the number and date text conversions from Formats.h against fixed tables of inputs and
 * expected texts. Each test loops over an array of cases, runs one conversion per row and streams
 * the input into the failure message, so a failing row names itself. The tests share no state and
 * may run in any order.
 */
#include "Formats.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace kvx;

// One row of a float-to-text table, used by both the general text and the 23-character field
// tests.
struct FloatCase { double value; const char* text; };

TEST(Formats, GeneralFloatText)
{
    // The rows fix where general text switches to exponent form. 15 significant digits are kept,
    // so 123456789012345 stays plain while 1234567890123456 rounds to 1.23456789012346E15. Small
    // values stay plain down to 0.0001, while 0.00001 is already 1E-5. The 15-digit rounding also
    // hides the binary error in 0.1 + 0.2.
    const FloatCase cases[] = {
        {0, "0"}, {1, "1"}, {-1, "-1"}, {1.5, "1.5"}, {100, "100"}, {0.1, "0.1"},
        {0.1 + 0.2, "0.3"}, {1.0 / 3, "0.333333333333333"}, {2.0 / 3, "0.666666666666667"},
        {123456789012345, "123456789012345"}, {1234567890123456, "1.23456789012346E15"},
        {1e15, "1E15"}, {999999999999999, "999999999999999"}, {1e16, "1E16"}, {1.23e20, "1.23E20"},
        {0.0001, "0.0001"}, {0.00012, "0.00012"}, {0.00001, "1E-5"}, {1e-6, "1E-6"},
        {-1.5e-7, "-1.5E-7"}, {12.5, "12.5"}, {-273.15, "-273.15"}, {220.0001, "220.0001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStr(c.value).toStdString(), c.text) << c.value;
    // NaN and infinities give fixed upper-case words instead of digits.
    EXPECT_EQ(FloatToStr(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("NAN"));
    EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), QStringLiteral("-INF"));
}

TEST(Formats, FixedDecimals)
{
    struct C { double v; int d; const char* text; };
    // Halves round away from zero on the decimal value as written, not on the stored binary: 2.675
    // and 1.005 sit slightly below the half in binary, yet they give 2.68 and 1.01. -0.001 to two
    // places gives "0.00" with no minus sign, and 1e20 stays in plain digits.
    const C cases[] = {
        {2.675, 2, "2.68"}, {1.005, 2, "1.01"}, {0.125, 2, "0.13"}, {2.5, 0, "3"}, {-2.5, 0, "-3"},
        {1.0, 2, "1.00"}, {0, 3, "0.000"}, {-0.001, 2, "0.00"}, {123.456, 1, "123.5"},
        {9.999, 2, "10.00"}, {-9.995, 2, "-10.00"}, {0.0004, 3, "0.000"}, {0.0005, 3, "0.001"},
        {1e20, 2, "100000000000000000000.00"}, {12345.678, 0, "12346"}, {0.1 + 0.2, 2, "0.30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFixed(c.v, c.d).toStdString(), c.text) << c.v << " / " << c.d;
}

TEST(Formats, Real23)
{
    const FloatCase cases[] = {
        {0, " 0.00000000000000E+0000"},
        {1, " 1.00000000000000E+0000"},
        {123.45, " 1.23450000000000E+0002"},
        {-0.5, "-5.00000000000000E-0001"},
        {1.0 / 3, " 3.33333333333333E-0001"},
        {1e-300, " 1.00000000000000E-0300"},
        {6.02214076e23, " 6.02214076000000E+0023"},
    };
    for (const auto& c : cases) {
        QString t = RealToText23(c.value);
        EXPECT_EQ(t.toStdString(), c.text);
        EXPECT_EQ(t.size(), 23);
    }
}

TEST(Formats, BankersRounding)
{
    // Exact halves go to the even neighbour (2.5 → 2, -1.5 → -2), and other values go to the
    // nearest integer. 1e12 + 0.5 is exactly representable and goes to the even 1000000000000.
    const struct { double v; qint64 r; } cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
        {2.4999, 2}, {2.5001, 3}, {1e12 + 0.5, 1000000000000}, {-7.6, -8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BankersRound(c.v), c.r) << c.v;
    EXPECT_EQ(BankersRound(std::nan("")), 0);
}

TEST(Formats, TextToNumber)
{
    // Blanks around the number, a sign, an exponent and a missing digit on either side of the
    // point are accepted. A decimal comma, a hex prefix, a doubled sign, an inner blank and an
    // exponent without digits are refused. 1e999 overflows and fails, but 1e-999 underflows to 0
    // and succeeds.
    const struct { const char* text; bool ok; double v; } cases[] = {
        {"1", true, 1}, {" 2.5 ", true, 2.5}, {"-3", true, -3}, {"+4", true, 4}, {"1E3", true, 1000},
        {"1.5e-3", true, 0.0015}, {".5", true, 0.5}, {"5.", true, 5}, {"1,5", false, 0}, {"", false, 0},
        {"abc", false, 0}, {"1e", false, 0}, {"--1", false, 0}, {"1 2", false, 0}, {"True", false, 0},
        {"???", false, 0}, {"1e999", false, 0}, {"1e-999", true, 0}, {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        // Starting from -1 shows that a successful call really writes v. The value after a failed
        // call is never checked.
        double v = -1;
        EXPECT_EQ(TryStrToFloat(QString::fromUtf8(c.text), v), c.ok) << c.text;
        if (c.ok)
            EXPECT_DOUBLE_EQ(v, c.v) << c.text;
    }
    EXPECT_EQ(StrToFloatDef(QStringLiteral("x"), -12345), -12345);
    EXPECT_EQ(StrToIntDef(QStringLiteral(" 42 "), 0), 42);
    // StrToIntDef takes "$" as a hexadecimal prefix, so "$1F" gives 31. 4294967296 (2^32) does not
    // fit and "1.5" is no integer, so both return the default.
    EXPECT_EQ(StrToIntDef(QStringLiteral("$1F"), 0), 31);
    EXPECT_EQ(StrToIntDef(QStringLiteral("4294967296"), -1), -1);
    EXPECT_EQ(StrToIntDef(QStringLiteral("1.5"), -1), -1);
}

TEST(Formats, DateTimePatterns)
{
    // Every date and time field here has a single digit, and the milliseconds are 12, so padded
    // and unpadded forms differ in each field.
    const QDateTime t(QDate(2026, 3, 7), QTime(9, 5, 4, 12));
    // "mm" right after an hour means minutes, so "dd-mm-yy hh:mm:ss" gives month 03 and then
    // minute 05. "nn" is always minutes, and upper-case letters act like lower-case ones. "zzz"
    // pads milliseconds to three digits. "/" becomes the date separator ".", quoted text is copied
    // as is, and "mmmm" gives the full month name.
    const struct { const char* pattern; const char* text; } cases[] = {
        {"dd.mm.yyyy", "07.03.2026"},
        {"hh:nn:ss", "09:05:04"},
        {"hh:nn:ss ", "09:05:04 "},
        {"dd-mm-yy hh:mm:ss", "07-03-26 09:05:04"},
        {"DD.MM.YYYY hh:nn:ss", "07.03.2026 09:05:04"},
        {"dd_mm_yyyy_hh_nn_ss_zzz", "07_03_2026_09_05_04_012"},
        {"mmmm", "Март"},
        {"d/m/yy", "7.3.26"},
        {"'at' hh", "at 09"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.pattern), t).toStdString(), c.text) << c.pattern;
    EXPECT_EQ(LongMonthName(12), QStringLiteral("Декабрь"));
}

TEST(Formats, PictureFormats)
{
    const QString nb(QChar(0x00A0)); // thousands separator of the Russian locale
    struct C { const char* format; double v; QString text; };
    // A ";" splits a format into sections for positive, negative and zero. An empty section falls
    // back to the first one with a minus sign. "#" shows only significant digits, so 0 under
    // "#.##" gives an empty text, and "," inserts the separator. Halves round away from zero (2.25
    // → 2.3, 99.5 → 100), and -0.04 at one decimal loses its minus. An empty format falls back to
    // general text, and 1e20 under "0.00" falls back to "1E20".
    const C cases[] = {
        // The class library's own examples: 1234, -1234, 0.5, 0.
        {"0", 1234, "1234"}, {"0", -1234, "-1234"}, {"0", 0.5, "1"}, {"0", 0, "0"},
        {"0.00", 1234, "1234.00"}, {"0.00", 0.5, "0.50"}, {"0.00", 0, "0.00"},
        {"#.##", 1234, "1234"}, {"#.##", -1234, "-1234"}, {"#.##", 0.5, ".5"}, {"#.##", 0, ""},
        {"#,##0.00", 1234, "1" + nb + "234.00"}, {"#,##0.00", -1234, "-1" + nb + "234.00"},
        {"#,##0.00", 0.5, "0.50"}, {"#,##0.00", 1234567, "1" + nb + "234" + nb + "567.00"},
        {"#,##0.00;(#,##0.00)", -1234, "(1" + nb + "234.00)"}, {"#,##0.00;(#,##0.00)", 0.5, "0.50"},
        {"#,##0.00;;Zero", 0, "Zero"}, {"#,##0.00;;Zero", -1234, "-1" + nb + "234.00"},
        {"0.000E+00", 1234, "1.234E+03"}, {"0.000E+00", -1234, "-1.234E+03"},
        {"0.000E+00", 0.5, "5.000E-01"}, {"0.000E+00", 0, "0.000E+00"},
        {"#.###E-0", 1234, "1.234E3"}, {"#.###E-0", 0.5, "5E-1"}, {"#.###E-0", 0, "0E0"},
        // The instruments' formats.
        {"##0.0", 50, "50.0"}, {"##0.0", 2.25, "2.3"}, {"##0.0", -2.25, "-2.3"}, {"##0.0", 1234.56, "1234.6"},
        {"##0.0", -0.04, "0.0"}, {"##0.#", 5, "5"}, {"##0.#", 5.25, "5.3"}, {"##0.#", 0.04, "0"},
        {"##0", 99.5, "100"}, {"##0", 80, "80"}, {"##0", 0, "0"},
        {"0e-0", 1000, "1e3"}, {"0e-0", 1, "1e0"}, {"0e-0", 0.01, "1e-2"}, {"0e-0", 9.6, "1e1"},
        {"0.0 'kV'", 10.25, "10.3 kV"}, {"\"U=\"0.0", 3, "U=3.0"},
        {"##0.0;-##0.00", -1.5, "-1.50"}, {"##0.0;-##0.00", 1.5, "1.5"},
        {"", 1.5, "1.5"}, {"0.00", 1e20, "1E20"},
    };
    // The produced text is printed as std::string next to the format and the value.
    for (const C& c : cases)
        EXPECT_EQ(FormatFloat(QString::fromUtf8(c.format), c.v), c.text)
            << c.format << " / " << c.v << " -> " << FormatFloat(QString::fromUtf8(c.format), c.v).toStdString();
    // NaN and infinity ignore the format and give the same words as FloatToStr, with no sign for
    // positive infinity.
    EXPECT_EQ(FormatFloat(QStringLiteral("0.0"), std::numeric_limits<double>::quiet_NaN()), QStringLiteral("NAN"));
    EXPECT_EQ(FormatFloat(QStringLiteral("0.0"), std::numeric_limits<double>::infinity()), QStringLiteral("INF"));
}
