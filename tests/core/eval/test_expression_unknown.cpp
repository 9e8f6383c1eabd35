// What the known inputs decide, checked against a model: random formulas over
// known inputs and inputs whose value is not known. The model puts values in
// place of the unknown inputs (0, 1, signs, fractions, values beside every
// constant of the formulas, huge ones, random ones) and evaluates each with
// every input known. Whenever the evaluator gives a figure for a formula with
// unknown inputs, every one of those evaluations that is not abandoned gives
// that same figure.
#include "Expression.h"
#include "FakeVariableLookup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>

using namespace evalcomp;

namespace {

const char* const kUnknown[] = {"U", "W"};
const struct {
    const char* name;
    const char* value;
} kKnown[] = {{"K0", "0"}, {"K1", "1"}, {"K2", "2"}, {"Kn", "-3"}, {"Kh", "0.5"}};
const char* const kConstants[] = {"0", "1", "2", "3", "0.5", "10", "100", "(-1)", "7"};
const char* const kBinary[] = {"<>", "<=", ">=", ">", "<", "=", "+", "-", "eor", "or",
                               "*", "/", "and", "mod", "div", "^", "shl", "shr"};
const char* const kFunctions[] = {"abs", "heavy", "sgn", "trunc", "int", "round", "not", "odd", "sqr", "sqrt",
                                  "exp", "ln", "sin", "cos", "frac", "arctan", "tanh", "pred", "succ", "sinh"};

// A random formula; usesUnknown tells whether it names an unknown input.
QString formula(std::mt19937& rng, int depth, bool& usesUnknown)
{
    auto pick = [&](int n) { return int(rng() % quint32(n)); };
    if (depth == 0 || pick(4) == 0) {
        switch (pick(3)) {
        case 0: return QString::fromLatin1(kConstants[pick(int(std::size(kConstants)))]);
        case 1: return QString::fromLatin1(kKnown[pick(int(std::size(kKnown)))].name);
        default: usesUnknown = true; return QString::fromLatin1(kUnknown[pick(4) == 0 ? 1 : 0]);
        }
    }
    if (pick(5) == 0)
        return QString::fromLatin1(kFunctions[pick(int(std::size(kFunctions)))]) + "("
               + formula(rng, depth - 1, usesUnknown) + ")";
    // Comparisons and the sums, products and logic over them are what
    // conditions are made of: drawn more often.
    static const int common[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 3, 4, 5, 6, 7, 10, 12};
    const int op = pick(3) == 0 ? pick(int(std::size(kBinary))) : common[pick(int(std::size(common)))];
    return "(" + formula(rng, depth - 1, usesUnknown) + ")" + kBinary[op] + "(" + formula(rng, depth - 1, usesUnknown)
           + ")";
}

// Values in place of an unknown input.
std::vector<double> substitutes(std::mt19937& rng)
{
    std::vector<double> v = {0,    1,    -1,   2,     -2,    3,     -3,     0.5,  -0.5,   0.25, 0.999, 1.001,
                             1.5,  7,    9.5,  10,    10.5,  99.5,  100,    101,  -100,   1e15, -1e15, 4.5e18,
                             1e19, -1e19, 1e300, -1e300};
    std::uniform_real_distribution<double> wide(-20, 20);
    for (int i = 0; i < 6; ++i) {
        v.push_back(wide(rng));
        v.push_back(std::round(wide(rng)));
    }
    return v;
}

QString text(double v) { return QString::number(v, 'g', 17); }

} // namespace

TEST(ExpressionUnknown, AFigureIsWhatEveryValueOfTheUnknownInputsGives)
{
    FakeVariableLookup vars;
    vars.fastPath = true;
    for (const auto& k : kKnown)
        vars.set(k.name, k.value);
    for (const char* u : kUnknown) {
        vars.set(u, "??");
        vars.fed.insert(u);
    }
    int formulas = 0, decided = 0, decidable = 0, decidedOfDecidable = 0, allAbandoned = 0;
    for (quint32 seed = 1; seed <= 4000; ++seed) {
        std::mt19937 rng(seed);
        bool usesUnknown = false;
        const QString f = formula(rng, 1 + int(rng() % 4), usesUnknown);
        if (!usesUnknown)
            continue;
        SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << f.toStdString());
        ++formulas;
        const ExpressionTree tree = BuildExpressionTree(f, &vars);
        vars.set("U", "??");
        vars.set("W", "??");
        EvalContext ctx(&vars);
        ctx.seedRandom(1);
        const EvalResult claimed = EvaluateExpressionTree(tree, ctx, 0);
        if (claimed.abandoned)
            continue; // a failure of the known part: every substitution fails as well
        const bool known = !claimed.unknown;
        // The model: every substitution of U (and of W when named).
        const std::vector<double> us = substitutes(rng);
        const bool namesW = f.contains('W');
        const std::vector<double> ws = namesW ? std::vector<double>{0, 1, -1, 2, 3, 0.5, -0.5, 6.5, 7, 7.5, 9.5, 10,
                                                                    99.5, 100, 101, 1e19, -1e300}
                                              : std::vector<double>{0};
        bool any = false, same = true;
        double first = 0;
        for (const double u : us)
            for (const double w : ws) {
                vars.set("U", text(u));
                vars.set("W", text(w));
                EvalContext c(&vars);
                const EvalResult r = EvaluateExpressionTree(tree, c, 0);
                if (r.abandoned)
                    continue;
                ASSERT_FALSE(r.unknown);
                if (known) {
                    ASSERT_EQ(r.value, claimed.value) << "U = " << u << ", W = " << w;
                }
                if (!any)
                    first = r.value, any = true;
                else if (r.value != first)
                    same = false;
            }
        vars.set("U", "??");
        vars.set("W", "??");
        if (!any)
            ++allAbandoned;
        const bool modelDecides = any && same;
        decided += known;
        decidable += modelDecides;
        decidedOfDecidable += known && modelDecides;
    }
    std::cout << "formulas with an unknown input: " << formulas << ", decided by the model: " << decidable
              << ", decided by the evaluator: " << decided << " (" << decidedOfDecidable << " of the model's), "
              << "every value abandoned: " << allAbandoned << std::endl;
    EXPECT_GT(formulas, 2000);
    EXPECT_GT(decided, formulas / 10);
}

// A formula too large for the evaluator's fixed room (more variables, a
// deeper stack) takes the same road over unknown values.
TEST(ExpressionUnknown, LargeFormulasDecideTheSame)
{
    FakeVariableLookup vars;
    vars.set("U", "??");
    vars.fed.insert("U");
    QString sum = "(U<1)", nested = "(U<1)";
    for (int i = 1; i <= 40; ++i) {
        const QString v = QStringLiteral("V%1").arg(i);
        vars.set(v, "1");
        sum += "+(" + v + "=1)";
        nested = "(" + v + "=1)+(" + nested + ")"; // each sum waits on the stack
    }
    for (const bool fast : {false, true}) {
        vars.fastPath = fast;
        for (const QString& f : {sum + ">39", nested + ">=40", sum + "<42", sum + ">40"}) {
            SCOPED_TRACE(f.left(40).toStdString());
            EvalContext ctx(&vars);
            const EvalResult r = EvaluateExpressionTree(BuildExpressionTree(f, &vars), ctx, 0);
            if (f.endsWith(">40")) {
                EXPECT_TRUE(r.unknown);
            } else {
                EXPECT_FALSE(r.unknown);
                EXPECT_EQ(r.value, 1);
            }
        }
    }
}
