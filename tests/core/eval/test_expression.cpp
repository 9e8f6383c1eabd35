/*
 * Tests the formula evaluator: text is built into an ExpressionTree, usually against a
 * FakeVariableLookup, then evaluated with an EvalContext that carries the x, y and z arguments, a
 * clock, a random generator and LookupErrorFlag. The parameterized table checks value and error
 * kind for precedence, signs, operators, functions, variables and failures, all over one filled
 * table. The detail tests cover the one-shot form's rounding and flag handling, unknown inputs
 * that the known ones decide, error positions, fast-path handles against renames, re-entry,
 * threads and deep nesting. The last test checks fused sums of products bit for bit against the
 * same formulas with each term kept apart.
 */
#include "Expression.h"
#include "FakeVariableLookup.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

using namespace evalcomp;

namespace {

// Pi to the 15 significant digits the evaluator yields, so "pi", "2*pi" and the one-shot "pi*1"
// can be compared against it.
constexpr double kPi15 = 3.14159265358979;

// One table row; the defaulted members let most rows give only text and value, and x, y and z are
// passed as the tree's arguments.
struct Case {
    const char* text;
    // For a failure this is the figure reported with the error: "x/0+5" with x=3 gives 5, because
    // the division puts 0 in its place.
    double expected; // the value; for a failure the value that goes with it
    EvalError error = EvalError::None;
    double x = 0, y = 0, z = 0;
};

// Lets gtest print a failing parameter as its formula text instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << '"' << c.text << '"'; }

// Fills the table every row of ExpressionTable runs against; each row gets a fresh copy, so no row
// can see another's changes.
void fillTable(FakeVariableLookup& vars)
{
    // Names that look like operators or numbers ("Pump-2", "Band1", "notation" with its leading
    // "not") check that the parser prefers a known name.
    vars.set("Motor", "5");
    vars.set("Band1", "3");
    vars.set("Pump-2", "7");
    vars.set("T", "10");
    vars.set("cost", "4");
    vars.set("line1", "2");
    vars.set("notation", "6");
    vars.set("Temp", "85.5");
    vars.set("Press", "1.5");
    // Holds a comma: the lookup calls it no number, yet "Comma*2" gives 3 because the evaluator
    // reads it as 1.5.
    vars.set("Comma", "1,5");
    // The fake turns a stored "True" or "False" into "1" or "0" when it is read, so "Flag" is 1
    // and "Off" is 0.
    vars.set("Flag", "True");
    vars.set("Off", "False");
    // Values that never read as numbers: rows reading "Lost", "BadQ", "Empty" or "Word" report
    // NotANumber and count them as 0.
    vars.set("Lost", "???");
    vars.set("BadQ", "??");
    vars.set("Empty", "");
    vars.set("Word", "Авария");
    // A value that is itself a formula is evaluated in turn: "Sum*2" is (1+2)*2 = 6 and "Ref+1" is
    // 85.5+1 = 86.5.
    vars.set("Sum", "1+2");
    vars.set("Ref", "Temp");
    // These refer back to themselves, directly, through each other, or eight times per level, so
    // evaluating them ends in RecursionTooDeep.
    vars.set("Self", "Self");
    vars.set("PingA", "PingB+1");
    vars.set("PingB", "PingA*2");
    vars.set("Wide", "Wide+Wide+Wide+Wide+Wide+Wide+Wide+Wide");
    vars.set("Ток_фазы_А", "12.5");
    vars.set("U.A", "230");
    // What "Value" and "Value_Old" and their Russian forms return: "Value" is 42 and "Value_Old"
    // is 41.
    vars.currentNew = "42";
    vars.currentOld = "41";
}

// Carries no state of its own; every row is a Case from one of the suites below.
class ExpressionTable : public ::testing::TestWithParam<Case> {};

TEST_P(ExpressionTable, EvaluatesAsExpected)
{
    const Case& c = GetParam();
    FakeVariableLookup vars;
    fillTable(vars);
    EvalContext ctx(&vars);
    // A fixed clock makes the date and time words give fixed figures: "hour*60+min" is 14*60+7 =
    // 847.
    ctx.clock = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 123)); };
    // Building with the table lets the tree resolve its names against it; the evaluation then
    // reads them through ctx.
    const ExpressionTree tree = BuildExpressionTree(QString::fromUtf8(c.text), &vars);
    const EvalResult r = EvaluateExpressionTree(tree, ctx, c.x, c.y, c.z);
    // Compared as ints so a mismatch prints both numbers, with the evaluator's message after them.
    EXPECT_EQ(int(r.error), int(c.error)) << c.text << " : " << r.message.toStdString();
    // A relative tolerance is zero at 0 anyway, so zero is checked exactly; elsewhere it is 1e-14
    // of the size, e.g. 2.5e-11 for 2500.
    if (c.expected == 0) {
        EXPECT_EQ(r.value, 0.0) << c.text;
    } else {
        EXPECT_NEAR(r.value, c.expected, std::fabs(c.expected) * 1e-14) << c.text;
    }
    // Every failure has to explain itself.
    if (!r.ok()) {
        EXPECT_FALSE(r.message.isEmpty()) << c.text;
    }
}

// Unrounded pi/2 for the arcsin and arccot rows, unlike kPi15.
const double kHalfPi = std::numbers::pi / 2;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Precedence, ExpressionTable, ::testing::Values(
    Case{"2+3*4", 14}, Case{"(2+3)*4", 20}, Case{"10-4-3", 3}, Case{"10-4+3", 9}, Case{"10+4-3", 11},
    Case{"2^3^2", 64}, Case{"16/4/2", 2}, Case{"2*3^2", 18},
    Case{"5 or 2 + 1", 8},          // (5 or 2) + 1
    Case{"2 * 6 and 3", 4},         // 2 * (6 and 3)
    Case{"1 + 2 > 2", 1},           // (1 + 2) > 2
    Case{"5 - 3 eor 1", 3},         // 5 - (3 eor 1)
    Case{"6 eor 3 or 4", 1},        // 6 eor (3 or 4)
    Case{"8 / 2 and 3", 4},         // 8 / (2 and 3)
    Case{"2 and 7 mod 4", 2},       // 2 and (7 mod 4)
    Case{"7 mod 4 div 2", 1},       // 7 mod (4 div 2)
    Case{"9 div 2 ^ 2", 2},         // 9 div (2 ^ 2)
    Case{"2 ^ 1 shl 2", 16},        // 2 ^ (1 shl 2)
    Case{"1 shl 2 shl 1", 8}, Case{"256 shr 2 shr 1", 32},
    Case{"1<2<3", 1}, Case{"3>2>1", 0}, Case{"1=1=1", 1}, Case{"2<>3=1", 1},
    Case{"sin x*2", 2 * std::sin(1.0), EvalError::None, 1}, Case{"sqrt 4+5", 7}, Case{"sqrt sqr 3", 3},
    Case{"(-7) mod 3", -1},
    Case{" ( 2 + 3 ) * ( 4 ) ", 20}, Case{"((((1))))", 1}
));

// A sign binds to the operand it begins: at the start, after "(", after an
// operator and after a function name. At the start it still takes every
// operator that binds tighter than "-" ("-x^2" is -(x^2)).
INSTANTIATE_TEST_SUITE_P(Signs, ExpressionTable, ::testing::Values(
    Case{"-x", -4, EvalError::None, 4}, Case{"-x^2", -9, EvalError::None, 3}, Case{"-8^2", -64},
    Case{"-2+5", 3}, Case{"-x*2-1", -9, EvalError::None, 4}, Case{"(-x)^2", 9, EvalError::None, 3},
    Case{"2*-3", -6}, Case{"2^-1", 0.5}, Case{"0^-1", 0}, Case{"10/-4", -2.5}, Case{"1--1", 2},
    Case{"--5", 5}, Case{"2*+3", 6}, Case{"x*-0.5", -2, EvalError::None, 4}, Case{"x*-1", -7, EvalError::None, 7},
    Case{"2*-x^2", -18, EvalError::None, 3}, Case{"2^-1*4", 2}, Case{"x/-2*3", -6, EvalError::None, 4},
    Case{"1+-2-3", -4}, Case{"x>-1", 1}, Case{"x=-1", 1, EvalError::None, -1}, Case{"(-2)*-(3+1)", 8},
    Case{"5 mod -3", 2}, Case{"-Pump-2", -7}, Case{"2*-Motor", -10},
    Case{"round -2.5", -2}, Case{"abs -3", 3}, Case{"not -1", 0}, Case{"sqrt -x", 2, EvalError::None, -4},
    Case{"sin -x*2", -2 * std::sin(1.0), EvalError::None, 1}, Case{"2*-", 0, EvalError::Syntax}
));

// Integer operators work on 64-bit integers: "(-1) shr 60" shifts in zeros and leaves four ones,
// 15, "(-1) shl 63" is the lowest 64-bit value, and shifts by 64 or more or by a negative count
// give 0. Operands are truncated first, so "7.9 mod 3.9" is 7 mod 3 = 1; "div" truncates toward
// zero ("(-7) div 2" is -3), and "not" flips the bits ("not 0" is -1).
INSTANTIATE_TEST_SUITE_P(Operators, ExpressionTable, ::testing::Values(
    Case{"3>2", 1}, Case{"2>3", 0}, Case{"3<>3", 0}, Case{"3<>4", 1}, Case{"2>=2", 1}, Case{"1>=2", 0},
    Case{"2<=1", 0}, Case{"2<=2", 1}, Case{"1<2", 1}, Case{"2<1", 0}, Case{"1+1=2", 1}, Case{"1=2", 0},
    Case{"7 div 2", 3}, Case{"(-7) div 2", -3}, Case{"7 mod (-2)", 1}, Case{"7.9 mod 3.9", 1},
    Case{"5 and 3", 1}, Case{"5 or 2", 7}, Case{"6 eor 3", 5}, Case{"(-6) and 3", 2},
    Case{"1 shl 4", 16}, Case{"(-1) shr 60", 15}, Case{"(-1) shl 63", -9223372036854775808.0},
    Case{"1 shl 64", 0}, Case{"1 shl 100", 0}, Case{"1 shl (-1)", 0}, Case{"(-1) shr 0", -1},
    Case{"not 0", -1}, Case{"not 1", -2}, Case{"not (-1)", 0},
    Case{"(-8)^3", -512}, Case{"(-8)^2", 64}, Case{"0^0", 0}, Case{"2^0.5", std::sqrt(2.0)}, Case{"4^-0.5 + 1", 1.5},
    Case{"1E-5", 0.00001}, Case{"2*1E-5", 0.00002}, Case{"x*(1E-5)", 0.00003, EvalError::None, 3},
    Case{"2.5e+3", 2500}, Case{".5", 0.5}, Case{"5.", 5}, Case{"+3.25", 3.25}
));

INSTANTIATE_TEST_SUITE_P(Functions, ExpressionTable, ::testing::Values(
    Case{"sinc 0", 1}, Case{"sinc 1", std::sin(1.0)}, Case{"sinh 1", std::sinh(1.0)}, Case{"cosh 1", std::cosh(1.0)},
    Case{"tanh 1", std::tanh(1.0)}, Case{"coth 1", 1 / std::tanh(1.0)}, Case{"sin 1", std::sin(1.0)},
    Case{"cos 1", std::cos(1.0)}, Case{"sin 9.3e18", 0}, Case{"cos 9.3e18", 0},
    Case{"tan 1", std::sin(1.0) / std::cos(1.0)}, Case{"cot 1", std::cos(1.0) / std::sin(1.0)},
    Case{"sqrt 2", std::sqrt(2.0)}, Case{"sqr 3", 9}, Case{"arcsinh 1", std::asinh(1.0)},
    Case{"arccosh 2", std::acosh(2.0)}, Case{"arccosh 1", 0}, Case{"arctanh 0.5", std::atanh(0.5)},
    Case{"arccoth 2", 0.5 * std::log(3.0)}, Case{"arcsin 1", kHalfPi}, Case{"arcsin(-1)", -kHalfPi},
    Case{"arcsin 0.5", std::asin(0.5)}, Case{"arccos 0.5", std::acos(0.5)}, Case{"arctan 1", std::atan(1.0)},
    Case{"arccot 1", kHalfPi - std::atan(1.0)}, Case{"heavy 0", 0}, Case{"heavy 2", 1}, Case{"heavy(-2)", 0},
    Case{"sgn(-3)", -1}, Case{"sgn 0", 0}, Case{"sgn 7", 1}, Case{"frac(-2.75)", -0.75}, Case{"frac 2.5", 0.5},
    Case{"exp 1", std::exp(1.0)}, Case{"abs(-2)", 2}, Case{"trunc 2.9", 2}, Case{"trunc(-2.9)", -2},
    Case{"ln 1", 0}, Case{"ln 10", std::log(10.0)}, Case{"odd 3", 1}, Case{"odd 4", 0}, Case{"odd(-3)", 1},
    Case{"pred 5", 4}, Case{"succ 5", 6}, Case{"round 2.5", 2}, Case{"round 3.5", 4}, Case{"round(-2.5)", -2},
    Case{"round 2.4", 2}, Case{"round(-3.5)", -4}, Case{"int(-2.7)", -2}, Case{"int 2.7", 2},
    Case{"fac 5", 120}, Case{"fac 0", 1}, Case{"fac 0.5", 1}, Case{"fac 10", 3628800},
    Case{"fac 20", 2432902008176640000.0},
    Case{"pi", kPi15}, Case{"e", 2.71828182845905}, Case{"2*pi", 2 * kPi15},
    Case{"rnd 0", 0}, Case{"rnd(-5)", 0}, Case{"rnd 1", 0},
    Case{"sin(x)+cos(y)*z", std::sin(1.0) + std::cos(2.0) * 3, EvalError::None, 1, 2, 3},
    Case{"x+y*z", 7, EvalError::None, 1, 2, 3},
    Case{"year", 2024}, Case{"month", 3}, Case{"day", 5}, Case{"hour", 14}, Case{"min", 7}, Case{"sec", 9},
    Case{"msec", 123}, Case{"hour*60+min", 847}
));

// A function word glued to what follows is read as function plus argument ("absMotor" is abs of
// Motor, 5), while a name in the table wins over a subtraction ("Pump-2" is 7). "Temp > 80 and
// Motor" is 85.5 > (80 and 5) = 85.5 > 0 = 1.
INSTANTIATE_TEST_SUITE_P(Variables, ExpressionTable, ::testing::Values(
    Case{"Motor*2", 10}, Case{"Band1+1", 4}, Case{"Pump-2", 7}, Case{"Pump-2*2", 14}, Case{"T-1", 9},
    Case{"cost", 4}, Case{"line1", 2}, Case{"notation", 6}, Case{"Ток_фазы_А*2", 25}, Case{"U.A/10", 23},
    Case{"sinx", std::sin(2.0), EvalError::None, 2},  // not a name: sin x, as formulas were always read
    Case{"sqrt4", 2}, Case{"absx", 3, EvalError::None, -3}, Case{"rnd1", 0}, Case{"sqrtsqr3", 3},
    Case{"absMotor", 5}, Case{"sinpi", std::sin(kPi15)},
    Case{"Comma*2", 3}, Case{"Flag", 1}, Case{"Off", 0}, Case{"Sum*2", 6}, Case{"Ref+1", 86.5},
    Case{"Всегда", 1}, Case{"Value", 42}, Case{"Value_Old", 41}, Case{"Тек_пер_стар_зн-е", 41},
    Case{"(Temp>80) or (Press<1)", 1}, Case{"(Temp>90) or (Press<1)", 0},
    Case{"(Temp>80) and (Motor=5)", 1}, Case{"(Temp<=80) and (Motor<>5)", 0},
    Case{"Temp > 80 and Motor", 1}  // Temp > (80 and Motor)
));

// "Nope+1" gives 1 because the missing name counts as 0; "1,5" is no number in a formula; "1+ln
// 0+Nope" reports Domain, the failure that abandons the evaluation; "1e999" is refused as Syntax;
// and a variable such as Motor cannot be called.
INSTANTIATE_TEST_SUITE_P(Failures, ExpressionTable, ::testing::Values(
    // "/" by zero, a missing or non-numeric variable: the evaluation goes on
    // with 0 in that place, and reports the failure.
    Case{"1/0", 0, EvalError::DivisionByZero}, Case{"x/0+5", 5, EvalError::DivisionByZero, 3},
    Case{"100/x+1", 1, EvalError::DivisionByZero, 0}, Case{"x*1e300", 0, EvalError::Overflow, 1e10},
    Case{"1e300/x", 0, EvalError::Overflow, 1e-10}, Case{"x*0.1+2", 3, EvalError::None, 10},
    Case{"(x-4)*6.25", 100, EvalError::None, 20}, Case{"100-x/2", 95, EvalError::None, 10},
    Case{"Nope+1", 1, EvalError::UnknownVariable}, Case{"Lost+1", 1, EvalError::NotANumber},
    Case{"BadQ", 0, EvalError::NotANumber}, Case{"Empty", 0, EvalError::NotANumber},
    Case{"Word", 0, EvalError::NotANumber}, Case{"1,5", 0, EvalError::UnknownVariable},
    Case{"Pump - 2", -2, EvalError::UnknownVariable}, // blanks around "-": a subtraction
    Case{"cosPhi", 0, EvalError::UnknownVariable},
    // The rest abandon the evaluation.
    Case{"7 div 0", 0, EvalError::DivisionByZero}, Case{"7 mod 0", 0, EvalError::DivisionByZero},
    Case{"7 div 0.5", 0, EvalError::DivisionByZero},
    Case{"ln 0", 0, EvalError::Domain}, Case{"ln(-1)", 0, EvalError::Domain}, Case{"sqrt(-1)", 0, EvalError::Domain},
    Case{"arcsin 2", 0, EvalError::Domain}, Case{"arccos(-1.5)", 0, EvalError::Domain},
    Case{"arccosh 0.5", 0, EvalError::Domain}, Case{"arctanh 1", 0, EvalError::Domain},
    Case{"arctanh(-1)", 0, EvalError::Domain}, Case{"arccoth 0.5", 0, EvalError::Domain},
    Case{"arccoth 1", 0, EvalError::Domain}, Case{"cot 0", 0, EvalError::Domain}, Case{"coth 0", 0, EvalError::Domain},
    Case{"(-8)^0.5", 0, EvalError::Domain}, Case{"fac(-1)", 0, EvalError::Domain},
    Case{"exp 1000", 0, EvalError::Overflow}, Case{"fac 171", 0, EvalError::Overflow},
    Case{"10^400", 0, EvalError::Overflow}, Case{"1e308*10", 0, EvalError::Overflow},
    Case{"sinh 1000", 0, EvalError::Overflow}, Case{"trunc 1e19", 0, EvalError::Overflow},
    Case{"1e19 and 1", 0, EvalError::Overflow}, Case{"round 1e19", 0, EvalError::Overflow},
    Case{"not 1e19", 0, EvalError::Overflow}, Case{"rnd 1e19", 0, EvalError::Overflow},
    Case{"1+ln 0+Nope", 0, EvalError::Domain},
    Case{"Self", 0, EvalError::RecursionTooDeep}, Case{"PingA+1", 0, EvalError::RecursionTooDeep},
    Case{"Wide", 0, EvalError::RecursionTooDeep},
    // Syntax.
    Case{"", 0, EvalError::Syntax}, Case{"   ", 0, EvalError::Syntax}, Case{"(1+2", 0, EvalError::Syntax},
    Case{"1+2)", 0, EvalError::Syntax}, Case{"()", 0, EvalError::Syntax}, Case{"2*", 0, EvalError::Syntax},
    Case{"*3", 0, EvalError::Syntax}, Case{"x y", 0, EvalError::Syntax}, Case{"sin", 0, EvalError::Syntax},
    Case{"(", 0, EvalError::Syntax}, Case{")", 0, EvalError::Syntax}, Case{"2 3", 0, EvalError::Syntax},
    Case{"1e999", 0, EvalError::Syntax}, Case{"2 < = 3", 0, EvalError::Syntax}, Case{"sin()", 0, EvalError::Syntax},
    Case{"Motor(2)", 0, EvalError::Syntax}
));
// clang-format on

// ------------------------------------------------------------------ details

TEST(Expression, OneShotRoundsTo15DigitsAndClearsTheFlag)
{
    // The flag is preset to 7 to show that the one-shot form resets it to 0 rather than leaving it
    // as it was.
    FakeVariableLookup vars;
    fillTable(vars);
    EvalContext ctx(&vars);
    ctx.LookupErrorFlag = 7;
    EvalResult r = EvaluateExpression("1/3", ctx);
    EXPECT_TRUE(r.ok());
    // The one-shot result is rounded to 15 significant digits, so 1/3 can be compared exactly.
    EXPECT_EQ(r.value, 0.333333333333333);
    EXPECT_EQ(ctx.LookupErrorFlag, 0);

    r = EvaluateExpression("pi*1", ctx);
    EXPECT_EQ(r.value, kPi15);

    // x, y, z are 0 in the one-shot form.
    ctx.x = 5;
    // ctx.x is ignored here: the one-shot form evaluates with x = 0, so "x+1" is 1.
    r = EvaluateExpression("x+1", ctx);
    EXPECT_EQ(r.value, 1);
}

TEST(Expression, LookupErrorFlagFollowsTheLookup)
{
    FakeVariableLookup vars;
    fillTable(vars);
    EvalContext ctx(&vars);

    EvaluateExpression("Motor+1", ctx);
    EXPECT_EQ(ctx.LookupErrorFlag, 0);

    // A missing name sets the flag to 1; the error position 0 is where "Nope" begins, and the
    // message names it.
    EvalResult r = EvaluateExpression("Nope+1", ctx);
    EXPECT_EQ(ctx.LookupErrorFlag, 1);
    EXPECT_EQ(r.error, EvalError::UnknownVariable);
    EXPECT_EQ(r.position, 0);
    EXPECT_TRUE(r.message.contains("Nope"));

    // "1,5" is not a number for the lookup, which raises the flag, but the
    // evaluator reads it with "." and the value itself is sound.
    r = EvaluateExpression("Comma", ctx);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.value, 1.5);
    EXPECT_EQ(ctx.LookupErrorFlag, 1);

    // The flag is never cleared by the evaluator itself.
    const ExpressionTree t = BuildExpressionTree("Motor", &vars);
    ctx.LookupErrorFlag = 1;
    EvaluateExpressionTree(t, ctx);
    EXPECT_EQ(ctx.LookupErrorFlag, 1);
}

// Inputs whose value is not known are unknown values: what the known inputs
// decide is a figure with no error, and only a result that depends on an
// unknown input is unknown (NotANumber naming it, value 0, the lookup flag
// raised). An empty value of a name no source feeds reads as 0 with its
// error, as it always has. Every form of the compiled program is met: on
// the stack, with a constant, variable by variable, fused sums of products.
TEST(Expression, WhatTheKnownInputsDecideIsKnown)
{
    // NaN only marks a row whose result must be unknown; the branch below tests it with isnan and
    // never compares it as a value.
    const double U = std::numeric_limits<double>::quiet_NaN(); // expected unknown
    // Q0 is 0, Q1 is 1 and N is 10; U, M, E and W are fed and hold no number, so they are unknown;
    // F is empty and fed by nothing, so it reads as 0 with NotANumber; Nest is "U+1".
    // "0-Q0*(U>=1)" is 0 with no error because 0 times anything is 0, and "((U<1)+(M>5))>2" is 0
    // because two comparisons sum to at most 2.
    const struct Case {
        const char* text;
        double value;
        EvalError error;
    } cases[] = {
        {"0-Q0*(U>=1)", 0, EvalError::None},
        {"0-Q1*(U>=1)", U, EvalError::NotANumber},
        {"Q0*Q1*(U>=1)", 0, EvalError::None},
        {"(Q1=1) or (U=1)", 1, EvalError::None},
        {"(U=1) or (Q1=1)", 1, EvalError::None},
        {"(Q0=1) or (U=1)", U, EvalError::NotANumber},
        {"(Q0=1) and (U<1)", 0, EvalError::None},
        {"(U<1) and (Q0=1)", 0, EvalError::None},
        {"(Q1=1) and (U<1)", U, EvalError::NotANumber},
        {"(U=1) or (M=1) or (Q1=1)", 1, EvalError::None},
        {"(U=1) and (M=1)", U, EvalError::NotANumber},
        {"U*Q0", 0, EvalError::None},
        {"Q0*U", 0, EvalError::None},
        {"U*0", 0, EvalError::None},
        {"0*U", 0, EvalError::None},
        {"abs(U)*0", 0, EvalError::None},
        {"N+U", U, EvalError::NotANumber},
        {"U<1", U, EvalError::NotANumber},
        {"U<>U", U, EvalError::NotANumber},
        {"U*N", U, EvalError::NotANumber},
        {"U or 1", U, EvalError::NotANumber}, // a number, not 0 or 1: U or 1 may be 3
        {"ln(U)", U, EvalError::NotANumber},
        {"10 div U", U, EvalError::NotANumber},
        {"Q0*(10 div U)", 0, EvalError::None},
        {"N*0.5+U*Q0", 5, EvalError::None},
        {"N*0.5+U*0.25", U, EvalError::NotANumber},
        {"N*0.5-Q0*U+1", 6, EvalError::None},
        {"E*Q0", 0, EvalError::None},
        {"W*Q0", 0, EvalError::None},
        {"W+1", U, EvalError::NotANumber},
        {"(Q1=1) or (F=1)", 1, EvalError::NotANumber}, // F empty, fed by nothing: 0 as always
        {"(U<1) and (F=1)", 0, EvalError::NotANumber},
        {"F+1", 1, EvalError::NotANumber},
        {"Q1*(U+0.04)", U, EvalError::NotANumber},
        {"Q0*(U+0.04*sin(sec*pi/15))", 0, EvalError::None},
        {"(U=1) and 7 div 0", 0, EvalError::DivisionByZero}, // a known failure still fails
        {"Q0*Nest", 0, EvalError::None},                      // a value that is a formula over U
        {"Nest*2", U, EvalError::NotANumber},
        // A comparison is 0 or 1 even when unknown: sums and differences of
        // them have bounds, and the known inputs may put them past a limit.
        {"((Q1=1)+(U<1))>0", 1, EvalError::None},
        {"((Q0=1)+(U<1))>0", U, EvalError::NotANumber},
        {"((U<1)+(Q1=1))>=1", 1, EvalError::None},
        {"((U<1)+(M>5)+(Q1=1))<4", 1, EvalError::None},
        {"((U<1)+(M>5))>2", 0, EvalError::None},
        {"(Q1=1)-(U<1)>=0", 1, EvalError::None},
        {"(Q0=1)-(U<1)>0", 0, EvalError::None},
        {"((U<1)+(M>5))*0.5<=1", 1, EvalError::None},
        {"((U<1)+(M>5))=1", U, EvalError::NotANumber},
        {"abs(U)>=0", 1, EvalError::None},
        {"heavy(U)+N>5", 1, EvalError::None},
        {"U+N>5", U, EvalError::NotANumber},
        {"((U<1) or (M<1)) < 2", 1, EvalError::None},
        {"((U<1) and 6)=0", 1, EvalError::None},
    };
    // The rows run twice, by name and through fast-path handles, and both must give the same
    // outcome.
    for (const bool fast : {false, true}) {
        FakeVariableLookup vars;
        vars.fastPath = fast;
        vars.set("Q0", "0");
        vars.set("Q1", "1");
        vars.set("N", "10");
        vars.set("U", "??");
        vars.set("M", "???");
        vars.set("E", "");
        vars.set("W", "abc");
        vars.set("F", "");
        vars.set("Nest", "U+1");
        vars.fed = {"U", "M", "E", "W"};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (fast ? " (fast path)" : ""));
            EvalContext ctx(&vars);
            const ExpressionTree t = BuildExpressionTree(c.text, &vars);
            // EvaluateExpressionTree never clears the flag, so it is reset before each row to see
            // what that row alone raises.
            ctx.LookupErrorFlag = 0;
            const EvalResult r = EvaluateExpressionTree(t, ctx, 0);
            EXPECT_EQ(r.error, c.error) << qPrintable(r.message);
            // An unknown result is not abandoned, raises the flag and names the variable's value
            // in its message.
            if (std::isnan(c.value)) {
                EXPECT_TRUE(r.unknown);
                EXPECT_FALSE(r.abandoned);
                EXPECT_EQ(ctx.LookupErrorFlag, 1);
                EXPECT_TRUE(r.message.contains(QStringLiteral("Значение переменной"))) << qPrintable(r.message);
            } else {
                EXPECT_FALSE(r.unknown);
                // Among known results only the row with "7 div 0" is abandoned; every other row
                // must give its figure.
                EXPECT_EQ(r.abandoned, c.error == EvalError::DivisionByZero);
                if (!r.abandoned) {
                    EXPECT_EQ(r.value, c.value);
                }
                // (A value that is a formula raises the flag as it always has.)
                if (c.error == EvalError::None && !QByteArray(c.text).contains("Nest")) {
                    EXPECT_EQ(ctx.LookupErrorFlag, 0);
                }
            }
        }
    }
}

// Positions are 0-based character offsets: the start of "ln" in "1+ln 0" (2), the unmatched "("
// (0), the stray ")" (3), the end of text after "2*" (2), the "div" operator (3).
TEST(Expression, ErrorPositions)
{
    struct P {
        const char* text;
        int pos;
    };
    for (const P& p : {P{"1+ln 0", 2}, P{"(1+2", 0}, P{"1+2)", 3}, P{"2*", 2}, P{"x y", 2}, P{"10 div 0", 3},
                       P{"1 + Nope", 4}, P{"((x)", 0}}) {
        FakeVariableLookup vars;
        EvalContext ctx(&vars);
        const EvalResult r = EvaluateExpression(QString::fromUtf8(p.text), ctx);
        EXPECT_FALSE(r.ok()) << p.text;
        EXPECT_EQ(r.position, p.pos) << p.text << " " << r.message.toStdString();
    }
    // Built without a lookup, a syntax error is kept on the tree itself, before any evaluation.
    const ExpressionTree bad = BuildExpressionTree("(1+2");
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), EvalError::Syntax);
    EXPECT_FALSE(bad.errorMessage().isEmpty());
}

TEST(Expression, DomainMessagesOfPowerAndFactorial)
{
    EvalContext ctx;
    // The messages are compared exactly, blanks at both ends included.
    EXPECT_EQ(EvaluateExpression("(-2)^0.5", ctx).message, QStringLiteral(" Немогу вычислить x^y "));
    EXPECT_EQ(EvaluateExpression("fac(-3)", ctx).message, QStringLiteral(" Немогу вычислить факториал "));
}

// The prepared tree reads Level and x again on every evaluation; variableNames lists only the
// table name, not the argument.
TEST(Expression, PreparedTreeReadsVariablesAndArgumentsEachTime)
{
    FakeVariableLookup vars;
    vars.set("Level", "10");
    const ExpressionTree t = BuildExpressionTree("x*0.1+Level", &vars);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.variableNames(), QStringList{"Level"});
    EvalContext ctx(&vars);
    for (int raw = 0; raw <= 100; raw += 25)
        EXPECT_DOUBLE_EQ(EvaluateExpressionTree(t, ctx, raw).value, raw * 0.1 + 10);
    vars.set("Level", "20");
    EXPECT_DOUBLE_EQ(EvaluateExpressionTree(t, ctx, 50).value, 25);
    vars.set("Level", "???");
    const EvalResult r = EvaluateExpressionTree(t, ctx, 50);
    EXPECT_EQ(r.error, EvalError::NotANumber);
    // Level is not a number, so it counts as 0: 50*0.1 + 0 = 5.
    EXPECT_DOUBLE_EQ(r.value, 5); // what the system has always computed
}

TEST(Expression, FastPathAndRenamedVariables)
{
    FakeVariableLookup vars;
    vars.fastPath = true;
    vars.set("A", "2");
    vars.set("B", "3");
    // With the fast path on, the tree keeps handles from ResolveHandle and checks the generation
    // before using them.
    const ExpressionTree t = BuildExpressionTree("A*B+A", &vars);
    EXPECT_FALSE(t.isStale(&vars));
    EvalContext ctx(&vars);
    vars.findCalls = 0;
    EXPECT_EQ(EvaluateExpressionTree(t, ctx).value, 8);
    EXPECT_EQ(vars.findCalls, 0);
    // "A*B+A" is 2*3+2 = 8 with no lookup by name; A is read once although it appears twice.
    EXPECT_EQ(vars.fastReads, 2); // each name once per evaluation

    // A value that is not a number goes the slow way, by name.
    vars.set("B", "A+1");
    // TryReadNumber fails on "A+1", so B is looked up by name and evaluated: B = 3 and the result
    // is again 8.
    EXPECT_EQ(EvaluateExpressionTree(t, ctx).value, 8);
    EXPECT_GT(vars.findCalls, 0);

    // Renaming changes the generation: handles are no longer trusted.
    vars.set("B", "3");
    // rename bumps the generation; the new A lands at slot 2 while C keeps slot 0, so an old
    // handle would read 2 instead of 100.
    vars.rename("A", "C");
    vars.set("A", "100"); // a new entry under the old name, at another slot
    EXPECT_TRUE(t.isStale(&vars));
    // Names are resolved afresh: 100*3+100 = 400.
    EXPECT_EQ(EvaluateExpressionTree(t, ctx).value, 400);
    vars.remove("A");
    const EvalResult r = EvaluateExpressionTree(t, ctx);
    EXPECT_EQ(r.error, EvalError::UnknownVariable);

    // Evaluating with another lookup than the one the tree was prepared with.
    FakeVariableLookup other;
    other.fastPath = true;
    other.set("A", "1");
    other.set("B", "1");
    EvalContext octx(&other);
    EXPECT_EQ(EvaluateExpressionTree(t, octx).value, 2);
}

TEST(Expression, NamesJoinedByMinusPreferTheLongestKnownName)
{
    FakeVariableLookup vars;
    vars.set("KL", "100");
    vars.set("KL-10", "5");
    vars.set("KL-10-A", "1");
    EvalContext ctx(&vars);
    // The longest name found in the table wins: "KL-10-A" is read whole.
    EXPECT_EQ(EvaluateExpression("KL-10-A", ctx).value, 1);
    // "KL-10-B" has no entry, so the longest known prefix KL-10 (5) is taken and the missing B
    // counts as 0: 5 - 0 = 5.
    EXPECT_EQ(EvaluateExpression("KL-10-B", ctx).value, 5); // B unknown: (KL-10) - B
    EXPECT_EQ(EvaluateExpression("KL-10-B", ctx).error, EvalError::UnknownVariable);
    EXPECT_EQ(EvaluateExpression("KL-10", ctx).value, 5);
    // No "KL-11" exists: KL - 11 = 100 - 11 = 89.
    EXPECT_EQ(EvaluateExpression("KL-11", ctx).value, 89);
    // A blank ends a name: KL - 10 = 90.
    EXPECT_EQ(EvaluateExpression("KL -10", ctx).value, 90);
    EXPECT_EQ(EvaluateExpression("x-1", ctx).value, -1); // words are never joined
}

TEST(Expression, OperatorWordsAndWordsAreCaseSensitive)
{
    FakeVariableLookup vars;
    vars.set("OR", "1");
    vars.set("PI", "4");
    vars.set("X", "9");
    EvalContext ctx(&vars);
    // Upper-case OR and PI are not operator words but table names here, and X is not the argument:
    // 1+4+9 = 14.
    EXPECT_EQ(EvaluateExpression("OR+PI+X", ctx).value, 14);
    // A variable named like a word cannot be reached: the word wins.
    vars.set("x", "100");
    // Lower-case x is the argument, 0 in the one-shot form, so the table's 100 is never reached.
    EXPECT_EQ(EvaluateExpression("x", ctx).value, 0);
}

TEST(Expression, RandomWordsUseTheContextGenerator)
{
    EvalContext a, b;
    // Equal seeds give both contexts the same sequence, so every draw below must match between
    // them.
    a.seedRandom(42);
    b.seedRandom(42);
    const ExpressionTree frac = BuildExpressionTree("rnd");
    const ExpressionTree below = BuildExpressionTree("rnd 10");
    bool sawNonZero = false;
    for (int i = 0; i < 200; ++i) {
        const double f = EvaluateExpressionTree(frac, a).value;
        EXPECT_EQ(f, EvaluateExpressionTree(frac, b).value);
        EXPECT_GE(f, 0.0);
        EXPECT_LT(f, 1.0);
        const double n = EvaluateExpressionTree(below, a).value;
        EXPECT_EQ(n, EvaluateExpressionTree(below, b).value);
        EXPECT_GE(n, 0.0);
        EXPECT_LT(n, 10.0);
        EXPECT_EQ(n, std::trunc(n));
        sawNonZero = sawNonZero || n != 0;
    }
    EXPECT_TRUE(sawNonZero);
    // "rnd-5" is rnd minus 5, not rnd(-5): a fraction in [0,1) minus 5 lies in [-5,-4).
    EXPECT_EQ(EvaluateExpression("rnd-5", a).error, EvalError::None); // fraction minus 5
    EXPECT_LT(EvaluateExpression("rnd-5", a).value, -4);
}

TEST(Expression, DateWordsAreReadWhenEvaluated)
{
    QDateTime now(QDate(2023, 12, 31), QTime(23, 59, 58, 7));
    EvalContext ctx;
    ctx.clock = [&now] { return now; };
    // sec/100 and msec/100000 put seconds and milliseconds into the fraction.
    const ExpressionTree t = BuildExpressionTree("year*10000+month*100+day+sec/100+msec/100000");
    EXPECT_DOUBLE_EQ(EvaluateExpressionTree(t, ctx).value, 20231231 + 0.58 + 0.00007);
    now = QDateTime(QDate(2024, 1, 1), QTime(0, 0, 1));
    // The same tree gives the new clock's figure, so date words are read on every evaluation and
    // not fixed when the tree is built.
    EXPECT_DOUBLE_EQ(EvaluateExpressionTree(t, ctx).value, 20240101 + 0.01);
}

// A lookup whose values are computed by evaluating other formulas: the
// evaluator is re-entered while an evaluation is running.
class FormulaLookup : public IVariableLookup {
public:
    // Answers "Inner" by evaluating m_tree in a fresh context with x = 1000 and y = 0, which gives
    // 100; any other name is not a number.
    void FindVariableValue(const QString& name, TFind_Val& result) override
    {
        if (name == QLatin1String("Inner")) {
            EvalContext inner; // its own context
            inner.x = 1000;
            result.ValueText = QString::number(EvaluateExpressionTree(m_tree, inner).value);
            return;
        }
        result.IsNotNumber = true;
    }
    // Built once, without a lookup; only x and y are read.
    ExpressionTree m_tree = BuildExpressionTree("x/10+y");
};

TEST(Expression, ReentrantFromInsideALookup)
{
    FormulaLookup lookup;
    EvalContext ctx(&lookup);
    ctx.x = 3;
    const ExpressionTree t = BuildExpressionTree("x+Inner+x", &lookup);
    const EvalResult r = EvaluateExpressionTree(t, ctx);
    EXPECT_TRUE(r.ok()) << r.message.toStdString();
    // 3 + 100 + 3 = 106: the outer evaluation keeps its state across the nested one.
    EXPECT_EQ(r.value, 106);
}

TEST(Expression, OneTreeEvaluatedFromSeveralThreads)
{
    // With x = 3m and y = 4m the root is 5m, doubled 10m, x>y is 0 and "rnd 1" is 0, so every
    // result is exactly 10*(i%7).
    const ExpressionTree t = BuildExpressionTree("sqrt(sqr(x)+sqr(y))*2 + (x>y) + rnd 1");
    std::atomic<int> wrong{0};
    // std::thread: its join is seen by ThreadSanitizer (QThread::wait is not).
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        // Each thread has its own context and seed and shares only the const tree and the atomic
        // counter.
        threads.emplace_back([&t, &wrong, k] {
            EvalContext ctx;
            ctx.seedRandom(k);
            for (int i = 0; i < 20000; ++i) {
                const double x = 3 * (i % 7), y = 4 * (i % 7);
                const EvalResult r = EvaluateExpressionTree(t, ctx, x, y, 0);
                if (!r.ok() || r.value != 10 * (i % 7))
                    ++wrong;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Expression, LongAndDeepTextsDoNotExhaustTheStack)
{
    EvalContext ctx;
    QString chain = "1";
    for (int i = 0; i < 100000; ++i)
        chain += "+x";
    // 1 followed by 100000 "+x" terms with x = 1 gives 100001 without running out of stack.
    EvalResult r = EvaluateExpressionTree(BuildExpressionTree(chain), ctx, 1);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.value, 100001);

    QString rightDeep = "x";
    for (int i = 0; i < 5000; ++i)
        rightDeep = "x+(" + rightDeep + ")";
    r = EvaluateExpressionTree(BuildExpressionTree(rightDeep), ctx, 1);
    // 5000 bracket levels are refused with Syntax, while the 150 levels below are accepted.
    EXPECT_EQ(r.error, EvalError::Syntax); // too deeply nested, refused cleanly

    QString nested = QString(150, '(') + "x" + QString(150, ')');
    r = EvaluateExpressionTree(BuildExpressionTree(nested), ctx, 2);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.value, 2);

    QString fns;
    for (int i = 0; i < 100000; ++i)
        fns += "abs ";
    r = EvaluateExpressionTree(BuildExpressionTree(fns + "x"), ctx, -2);
    // 100000 prefix functions are refused with Syntax as well.
    EXPECT_EQ(r.error, EvalError::Syntax);
}

TEST(Expression, UnknownGluedNameIsReportedWhole)
{
    FakeVariableLookup vars;
    EvalContext ctx(&vars);
    // "cosPhi" is not in the table; the message names the glued text whole.
    const EvalResult r = EvaluateExpression("1+cosPhi", ctx);
    EXPECT_EQ(r.error, EvalError::UnknownVariable);
    EXPECT_TRUE(r.message.contains("cosPhi")) << r.message.toStdString();
}

TEST(Expression, OperatorsClimbingInsideDeepBracketsStayWithinTheStack)
{
    // Every bracket level holds every operator, weakest first, so that the
    // parser climbs all binding levels at each nesting level.
    const QString level = "a<>b<=c>=d>e<f=g+h-i eor j or k*l/m and n mod o div p^q shl r shr (";
    QString text;
    // 190 levels of every operator still build.
    for (int i = 0; i < 190; ++i)
        text += level;
    text += "1" + QString(190, ')');
    const ExpressionTree t = BuildExpressionTree(text);
    EXPECT_TRUE(t.ok()) << t.errorMessage().toStdString();
    EvalContext ctx;
    const EvalResult r = EvaluateExpressionTree(t, ctx);
    EXPECT_EQ(r.error, EvalError::DivisionByZero); // "o div p^q..." with unknown names read as 0

    // 400 levels exceed the nesting limit and are refused with Syntax while building.
    const ExpressionTree deeper = BuildExpressionTree(level.repeated(400) + "1" + QString(400, ')'));
    EXPECT_EQ(deeper.error(), EvalError::Syntax);
}

TEST(Expression, EmptyTreeReportsSyntax)
{
    ExpressionTree t;
    EvalContext ctx;
    // A default-built tree holds nothing and evaluates to Syntax.
    EXPECT_EQ(EvaluateExpressionTree(t, ctx).error, EvalError::Syntax);
    ExpressionTree u = BuildExpressionTree("1+1");
    EXPECT_EQ(EvaluateExpressionTree(u, ctx).value, 2);
    // FreeExpressionTree empties a built tree, after which ok() is false.
    FreeExpressionTree(u);
    EXPECT_FALSE(u.ok());
}

TEST(Expression, NumberText)
{
    // Leading blanks, a sign, a bare leading or trailing dot and an exponent with digits are all
    // numbers.
    for (const char* yes : {"12", "-5", "+3.25", ".5", "5.", "1E-5", "2.5e+3", "  7"}) {
        EXPECT_TRUE(IsNumberText(QString::fromLatin1(yes))) << yes;
    }
    // A comma, an exponent without digits, a lone dot or a double sign is not.
    for (const char* no : {"", "1,5", "1E", "$10", ".", "e5", "1e+", "--1"}) {
        EXPECT_FALSE(IsNumberText(QString::fromLatin1(no))) << no;
    }
}

} // namespace

// A sum of products or quotients ("S+A*B", "S-A/2") runs as one instruction
// per term: its value, failure, position and message are those of the same
// formula with the term kept apart ("S+A*B*1", where "*1" changes nothing).
TEST(Expression, SumsOfProductsGiveWhatTheSeparateStepsGive)
{
    // Values chosen to meet every path: zero, overflow at the ends of the double range, text that
    // is no number, "True" turning into 1, and a value near underflow.
    const char* values[] = {"0", "2.5", "-3", "1e200", "1.7e308", "-1.7e308", "0.1", "???", "??", "True", "1e-300"};
    // "S-A/0" divides by a literal zero; "(S+A*B)/2" and "S*2+A*B-B/A" put fused terms inside
    // brackets and next to ones that are not fused.
    const char* shapes[] = {"S+A*B", "S-A*B", "S+A/B", "S-A/B", "S+A*2.5", "S-A*0.1", "S+A/4", "S-A/0",
                            "S*2+A*B-B/A", "(S+A*B)/2", "S+A*B+A*B-A/B"};
    FakeVariableLookup vars;
    vars.fastPath = true;
    vars.set("S", "0");
    vars.set("A", "0");
    vars.set("B", "0");
    EvalContext ctx(&vars);
    std::vector<std::pair<ExpressionTree, ExpressionTree>> trees;
    std::vector<std::vector<int>> inserted; // where a "*1" went into the text kept apart
    for (const char* shape : shapes) {
        // Each term's product or quotient gets a "*1" of its own: after a
        // variable or number that follows "*" or "/".
        const QString text = QString::fromLatin1(shape);
        QString apart;
        std::vector<int> at;
        // Scans the original text only, so an inserted "*1" is never scanned again: "S*2+A*B-B/A"
        // becomes "S*2*1+A*B*1-B/A*1".
        for (qsizetype i = 0; i < text.size(); ++i) {
            apart += text[i];
            // True on the last character of a run of letters, digits and dots, e.g. on "5" of
            // "2.5".
            const bool operandEnds = (text[i].isLetterOrNumber() || text[i] == QLatin1Char('.'))
                && (i + 1 == text.size() || !(text[i + 1].isLetterOrNumber() || text[i + 1] == QLatin1Char('.')));
            if (!operandEnds)
                continue;
            // Walks back to where the run begins, to see whether "*" or "/" comes just before it.
            qsizetype j = i;
            while (j > 0 && (text[j - 1].isLetterOrNumber() || text[j - 1] == QLatin1Char('.')))
                --j;
            if (j > 0 && (text[j - 1] == QLatin1Char('*') || text[j - 1] == QLatin1Char('/'))) {
                // Records where the "*1" begins in the kept-apart text, for mapping positions
                // back.
                at.push_back(int(apart.size()));
                apart += QLatin1String("*1");
            }
        }
        trees.emplace_back(BuildExpressionTree(text, &vars), BuildExpressionTree(apart, &vars));
        inserted.push_back(at);
    }
    // Each "*1" inserted before a position shifts it by 2: in "S*2*1+A*B*1-B/A*1" the inserts are
    // at 3, 9 and 15, so the "/" at 13 maps back to 9 in the fused text.
    auto fusedPosition = [&](size_t k, int apartPosition) {
        int p = apartPosition;
        for (int at : inserted[k])
            if (apartPosition > at)
                p -= 2;
        return p;
    };
    for (const char* s : values)
        for (const char* a : values)
            for (const char* b : values) {
                // 11 values each for S, A and B, 1331 combinations for every shape; the lookup
                // entries keep their slots, so the handles stay valid.
                vars.set("S", s);
                vars.set("A", a);
                vars.set("B", b);
                for (size_t k = 0; k < trees.size(); ++k) {
                    // The flag is reset before each of the two runs so that each raises its own.
                    ctx.LookupErrorFlag = 0;
                    const EvalResult fused = EvaluateExpressionTree(trees[k].first, ctx, 0);
                    const int fusedFlag = ctx.LookupErrorFlag;
                    ctx.LookupErrorFlag = 0;
                    const EvalResult apart = EvaluateExpressionTree(trees[k].second, ctx, 0);
                    const std::string where = std::string(shapes[k]) + " S=" + s + " A=" + a + " B=" + b;
                    ASSERT_EQ(fused.error, apart.error) << where;
                    // memcmp rather than == so that signed zeros and NaN must match bit for bit.
                    ASSERT_EQ(std::memcmp(&fused.value, &apart.value, sizeof(double)), 0)
                        << where << ": " << fused.value << " " << apart.value;
                    ASSERT_EQ(fused.position, fusedPosition(k, apart.position)) << where;
                    ASSERT_EQ(fused.message, apart.message) << where;
                    ASSERT_EQ(fusedFlag, ctx.LookupErrorFlag) << where;
                }
            }
}
