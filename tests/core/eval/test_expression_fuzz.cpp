// Randomised checks of the evaluator: random byte strings must never crash or
// hang it, and random well-formed formulas must give the same results as the
// way formulas have always been read (split at the rightmost top-level
// occurrence of the weakest operator, functions as prefixes, blanks removed)
// wherever no sign follows an operator.
#include "Expression.h"
#include "ExpressionInternal.h"
#include "FakeVariableLookup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace evalcomp;

namespace {

void fillVariables(FakeVariableLookup& vars)
{
    vars.set("Alpha", "2.5");
    vars.set("Beta", "-3");
    vars.set("Gamma", "0,5");
    vars.set("Self", "Self+1");
    vars.set("Twin1", "Twin2");
    vars.set("Twin2", "Twin1");
    vars.set("Lost", "???");
    vars.set("Expr", "Alpha*2");
}

// ------------------------------------------------------- the old reading

struct Abandoned {};

class OldReader {
public:
    OldReader(FakeVariableLookup& vars, double x, double y, double z) : m_vars(vars), m_x(x), m_y(y), m_z(z) {}

    double value(QString text)
    {
        // Each call counts one level of nesting, and more than 200 levels abandon the reading.
        // This is what ends the readings of Self, Twin1 and Twin2, which lead back to themselves.
        // Leave lowers the count again on every exit, including a throw, so the limit counts
        // nesting and not the total number of calls.
        if (++m_depth > 200)
            throw Abandoned{};
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{m_depth};
        while (true) {
            text.remove(QLatin1Char(' '));
            if (text.isEmpty())
                return 0;
            double number;
            if (text.back() != QLatin1Char(' ') && kvx::TryStrToFloat(text, number))
                return number;
            // Operators are tried in the order of detail::binaryName, and the first one found
            // outside brackets splits the text. Earlier entries therefore bind more weakly.
            for (int b = 0; b < detail::kBinaryCount; ++b) {
                const QString op = QString::fromLatin1(detail::binaryName(detail::Bin(b)));
                const int at = findTopLevel(text, op);
                if (at < 0)
                    continue;
                // Both sides are read again from scratch. Splitting at the rightmost match groups
                // from the left: "8-2-1" splits before "1", giving (8-2)-1 = 5.
                const double l = value(text.left(at));
                const double r = value(text.mid(at + op.size()));
                // A right side of 0 under Bin::Div reads as 0 instead of failing. Any other error
                // from applyBinary abandons the reading.
                if (detail::Bin(b) == detail::Bin::Div && r == 0)
                    return 0;
                EvalError e = EvalError::None;
                const double v = detail::applyBinary(detail::Bin(b), l, r, e);
                if (e != EvalError::None)
                    throw Abandoned{};
                return v;
            }
            // Only when no operator lies outside brackets are the first and last characters
            // dropped and the rest read again. For example, "(1+2)" becomes "1+2".
            if (text.front() == QLatin1Char('(')) {
                text = text.mid(1, text.size() - 2);
                continue;
            }
            break;
        }
        // A function is a prefix, and the first name in table order that starts the text wins.
        // Whatever follows is its argument, so "sin(x)" and "sinx" both read "x".
        for (int f = 0; f < detail::kFunctionCount; ++f) {
            const QString name = QString::fromLatin1(detail::functionName(detail::Fn(f)));
            if (text.startsWith(name)) {
                EvalError e = EvalError::None;
                const double v = detail::applyFunction(detail::Fn(f), value(text.mid(name.size())), e);
                if (e != EvalError::None)
                    throw Abandoned{};
                return v;
            }
        }
        if (text == QLatin1String("x"))
            return m_x;
        if (text == QLatin1String("y"))
            return m_y;
        if (text == QLatin1String("z"))
            return m_z;
        if (text == QLatin1String("pi"))
            return 3.14159265358979;
        if (text == QLatin1String("e"))
            return 2.71828182845905;
        // Any other text is taken as a variable name. A comma in its value becomes a point, so
        // Gamma "0,5" gives 0.5. A value that is not a number is read as a formula, so Expr gives
        // Alpha*2 = 5.
        TFind_Val r;
        m_vars.FindVariableValue(text, r);
        QString v = r.ValueText;
        v.replace(QLatin1Char(','), QLatin1Char('.'));
        double number;
        if (kvx::TryStrToFloat(v, number))
            return number;
        return value(v);
    }

private:
    // Searches from the right end leftwards. A match counts as top level when the brackets from it
    // to the end balance. In "(1+2)*3", the "+" is followed by one more ")" than "(", so it is
    // passed over.
    static int findTopLevel(const QString& text, const QString& op)
    {
        for (int pos = int(text.size() - op.size()); pos >= 0; --pos) {
            if (QStringView(text).mid(pos, op.size()) != op)
                continue;
            int sum = 0;
            for (int k = pos; k < text.size(); ++k) {
                if (text[k] == QLatin1Char('('))
                    ++sum;
                else if (text[k] == QLatin1Char(')'))
                    --sum;
            }
            if (sum == 0)
                return pos;
        }
        return -1;
    }

    FakeVariableLookup& m_vars;
    double m_x, m_y, m_z;
    int m_depth = 0;
};

// ------------------------------------------------------------ generators

class FormulaGenerator {
public:
    explicit FormulaGenerator(std::mt19937& rng) : m_rng(rng) {}

    // Depth 0 always gives an atom. Otherwise the ten kinds give an atom 3 times in 10, a binary
    // operation 4, brackets 1, a function 1 and a negation 1.
    QString expression(int depth)
    {
        const int kind = depth <= 0 ? 0 : pick(10);
        switch (kind) {
        case 0: case 1: case 2:
            return atom();
        case 3: case 4: case 5: case 6:
            return expression(depth - 1) + ' ' + binaryOperator() + ' ' + unsigned_(expression(depth - 1));
        case 7:
            return '(' + expression(depth - 1) + ')';
        case 8: {
            const QString f = QString::fromLatin1(detail::functionName(detail::Fn(pick(detail::kFunctionCount))));
            // A function takes either a bracketed formula or a single atom after a blank.
            return pick(2) ? f + " (" + expression(depth - 1) + ')' : f + ' ' + atom();
        }
        default:
            return "- " + unsigned_(expression(depth - 1));
        }
    }

private:
    // Returns a value from 0 to n-1.
    int pick(int n) { return int(m_rng() % unsigned(n)); }

    // A sign right after an operator binds to its operand, where the old
    // reading split there first; such an operand is given brackets, in which
    // both readings agree.
    static QString unsigned_(const QString& e) { return e.startsWith('-') ? '(' + e + ')' : e; }

    QString atom()
    {
        static const char* const atoms[] = {"0", "1", "2", "3", "7", "10", "100", "0.5", "2.5", "0.1", "1.5",
                                            "x", "y", "z", "pi", "Alpha", "Beta", "Gamma", "Expr", "Missing"};
        // Missing is never set by fillVariables, so it exercises the path for a variable that is
        // not found.
        return QString::fromLatin1(atoms[pick(int(std::size(atoms)))]);
    }

    QString binaryOperator()
    {
        return QString::fromLatin1(detail::binaryName(detail::Bin(pick(detail::kBinaryCount))));
    }

    std::mt19937& m_rng;
};

// Tells whether a result counts as abandoned in the way OldReader abandons a reading. An unknown
// variable or a value that is not a number still gives a value. A division by zero whose message
// ends in ": /" is treated as the 0 that OldReader gives for Bin::Div.
bool abandoned(const EvalResult& r)
{
    switch (r.error) {
    case EvalError::None: case EvalError::UnknownVariable: case EvalError::NotANumber:
        return false;
    case EvalError::DivisionByZero:
        return !r.message.endsWith(QLatin1String(": /"));
    default:
        return true;
    }
}

TEST(ExpressionFuzz, RandomBytesGiveAValueOrAFailure)
{
    std::mt19937 rng(20240305);
    // Besides formula characters, the alphabet holds fragments of names, so random draws sometimes
    // spell operators and functions.
    static const char alphabet[] = "0123456789.+-*/^<>=()  eExyz,;$_AB"
                                   "andoreormoddivshlshrnotsinsqrtlnfacrndpiyearmsec";
    FakeVariableLookup vars;
    fillVariables(vars);
    EvalContext ctx(&vars);
    ctx.seedRandom(1);
    int values = 0, failures = 0;
    for (int i = 0; i < 30000; ++i) {
        const int len = int(rng() % 40);
        QString text;
        for (int k = 0; k < len; ++k) {
            // 80 in 100 characters come from the alphabet, 10 are Latin-1, 5 are Cyrillic, and 5
            // are any code unit below 0xD800, which keeps out surrogates.
            const unsigned r = rng() % 100;
            if (r < 80)
                text += QLatin1Char(alphabet[rng() % (sizeof(alphabet) - 1)]);
            else if (r < 90)
                text += QChar(char16_t(rng() % 256));
            else if (r < 95)
                text += QChar(char16_t(0x410 + rng() % 64)); // Cyrillic
            else
                text += QChar(char16_t(rng() % 0xD800));
        }
        const ExpressionTree tree = BuildExpressionTree(text, &vars);
        // x is drawn from -10 to 10, while y and z are fixed at 2 and 3.
        const EvalResult r = EvaluateExpressionTree(tree, ctx, double(int(rng() % 21) - 10), 2, 3);
        // A text that fails to build must fail to evaluate as a syntax error.
        if (!tree.ok()) {
            EXPECT_EQ(r.error, EvalError::Syntax) << text.toStdString();
        }
        // Whether the evaluation succeeds or fails, the value must be finite, and a failure must
        // carry a message.
        if (r.ok()) {
            EXPECT_TRUE(std::isfinite(r.value)) << text.toStdString();
            ++values;
        } else {
            EXPECT_FALSE(r.message.isEmpty()) << text.toStdString();
            EXPECT_TRUE(std::isfinite(r.value)) << text.toStdString();
            ++failures;
        }
    }
    // Requiring more than 100 of each outcome keeps either one from being missed.
    EXPECT_GT(values, 100);
    EXPECT_GT(failures, 100);
}

TEST(ExpressionFuzz, WellFormedFormulasMatchTheOldReading)
{
    std::mt19937 rng(1107);
    FormulaGenerator gen(rng);
    FakeVariableLookup vars;
    fillVariables(vars);
    int compared = 0, bothAbandoned = 0;
    for (int i = 0; i < 20000; ++i) {
        const QString text = gen.expression(int(rng() % 6));
        // x takes values from -2 to 2 in steps of 0.5, and y takes whole values from 0 to 4.
        const double x = double(int(rng() % 9) - 4) / 2, y = double(rng() % 5), z = -1.5;
        EvalContext ctx(&vars);
        const ExpressionTree tree = BuildExpressionTree(text, &vars);
        // The generator makes only well-formed text, so every tree must build.
        ASSERT_TRUE(tree.ok()) << text.toStdString() << " : " << tree.errorMessage().toStdString();
        const EvalResult r = EvaluateExpressionTree(tree, ctx, x, y, z);
        EXPECT_TRUE(std::isfinite(r.value));

        OldReader old(vars, x, y, z);
        bool oldAbandoned = false;
        double oldValue = 0;
        try {
            oldValue = old.value(text);
        } catch (const Abandoned&) {
            oldAbandoned = true;
        }
        // When either reading is abandoned, both must be, and no value is compared.
        if (oldAbandoned || abandoned(r)) {
            EXPECT_EQ(oldAbandoned, abandoned(r)) << text.toStdString() << " x=" << x << " y=" << y << " : "
                                                  << r.message.toStdString();
            ++bothAbandoned;
            continue;
        }
        // The values are compared exactly, with no tolerance.
        EXPECT_EQ(r.value, oldValue) << text.toStdString() << " x=" << x << " y=" << y;
        ++compared;
    }
    // At least half of the 20000 formulas must reach a comparison of values.
    EXPECT_GT(compared, 10000);
    EXPECT_GT(bothAbandoned, 100);
}

} // namespace
