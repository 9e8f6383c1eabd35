#pragma once
// Compiled form of a formula and the arithmetic shared by constant folding and
// evaluation. Internal to the evaluator.
#include "Expression.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <vector>

namespace evalcomp::detail {

// Binary operators, weakest first; the order is the binding order.
#define EVALCOMP_BINARY_OPS(X)                                                                     \
    X(Ne, "<>") X(Le, "<=") X(Ge, ">=") X(Gt, ">") X(Lt, "<") X(Eq, "=") X(Add, "+") X(Sub, "-")  \
    X(Eor, "eor") X(Or, "or") X(Mul, "*") X(Div, "/") X(And, "and") X(Mod, "mod") X(IDiv, "div")  \
    X(Pow, "^") X(Shl, "shl") X(Shr, "shr")

// Prefix functions, in the order a glued name ("sinhx") is matched.
#define EVALCOMP_FUNCTIONS(X)                                                                      \
    X(Not, "not") X(Sinc, "sinc") X(Sinh, "sinh") X(Cosh, "cosh") X(Tanh, "tanh") X(Coth, "coth") \
    X(Sin, "sin") X(Cos, "cos") X(Tan, "tan") X(Cot, "cot") X(Sqrt, "sqrt") X(Sqr, "sqr")         \
    X(Arcsinh, "arcsinh") X(Arccosh, "arccosh") X(Arctanh, "arctanh") X(Arccoth, "arccoth")       \
    X(Arcsin, "arcsin") X(Arccos, "arccos") X(Arctan, "arctan") X(Arccot, "arccot")               \
    X(Heavy, "heavy") X(Sgn, "sgn") X(Frac, "frac") X(Exp, "exp") X(Abs, "abs") X(Trunc, "trunc") \
    X(Ln, "ln") X(Odd, "odd") X(Pred, "pred") X(Succ, "succ") X(Round, "round") X(Int, "int")     \
    X(Fac, "fac")

enum class Bin : quint8 {
#define X(n, s) n,
    EVALCOMP_BINARY_OPS(X)
#undef X
        Count
};
enum class Fn : quint8 {
#define X(n, s) n,
    EVALCOMP_FUNCTIONS(X)
#undef X
        RndInt, // "rnd n"
    Count
};

constexpr int kBinaryCount = int(Bin::Count);
constexpr int kFunctionCount = int(Fn::RndInt); // the 33 named functions

// Date and time words.
enum class DatePart : quint8 { Year, Month, Day, Hour, Min, Sec, Msec };

// Instruction codes. Each binary operator has seven forms:
//   B     both operands on the stack
//   C     right operand the instruction's constant
//   L     left operand the instruction's constant
//   V     right operand a variable
//   X     right operand x
//   PV_C  pushes variable op constant ("Temp>80")
//   PX_C  pushes x op constant ("x*0.1")
//   PV_V  pushes variable op variable ("U1*Ia"); the second slot is kept in
//         the bits of the constant
// Fused instructions "top = top outer (variable inner constant)" and
// "top = top outer (variable inner variable)" (P1*0.25+P2*0.25 ...), each
// rounded after every step as the two instructions would be. They take two
// slots: the first holds the inner step (variable slot, constant or second
// slot, text position), the second (Op::Data) the outer step's position.
#define EVALCOMP_FUSED_OPS(X) X(AddMul, Add, Mul) X(AddDiv, Add, Div) X(SubMul, Sub, Mul) X(SubDiv, Sub, Div)

enum class Op : quint8 {
    End,
    PushC,
    PushX,
    PushY,
    PushZ,
    PushVar,
    PushRnd,
    PushDate,
#define X(n, s) n##_B, n##_C, n##_L, n##_V, n##_X, n##_PV_C, n##_PX_C, n##_PV_V,
    EVALCOMP_BINARY_OPS(X)
#undef X
#define X(n, s) F_##n,
        EVALCOMP_FUNCTIONS(X)
#undef X
            F_RndInt,
#define X(n, outer, inner) n##_VC, n##_VV,
    EVALCOMP_FUSED_OPS(X)
#undef X
    Data, // second slot of a fused instruction: never run
};

enum Form { FormB, FormC, FormL, FormV, FormX, FormPV_C, FormPX_C, FormPV_V, FormCount };

constexpr Op binaryOp(Bin b, int form) { return Op(int(Op::Ne_B) + FormCount * int(b) + form); }
constexpr Op functionOp(Fn f) { return Op(int(Op::F_Not) + int(f)); }
constexpr bool isBinaryOp(Op op) { return op >= Op::Ne_B && op < Op::F_Not; }
constexpr Bin binaryOf(Op op) { return Bin((int(op) - int(Op::Ne_B)) / FormCount); }
constexpr int binaryForm(Op op) { return (int(op) - int(Op::Ne_B)) % FormCount; }
constexpr bool isFunctionOp(Op op) { return op >= Op::F_Not && op <= Op::F_RndInt; }
constexpr bool isFusedOp(Op op) { return op >= Op::AddMul_VC && op < Op::Data; }
// The fused instruction for outer (Add or Sub) and inner (Mul or Div) with
// the inner step's form (FormPV_C or FormPV_V).
constexpr Op fusedOp(Bin outer, Bin inner, int innerForm)
{
    return Op(int(Op::AddMul_VC) + 4 * (outer == Bin::Sub ? 1 : 0) + 2 * (inner == Bin::Div ? 1 : 0)
              + (innerForm == FormPV_V ? 1 : 0));
}
constexpr Bin fusedOuter(Op op) { return (int(op) - int(Op::AddMul_VC)) / 4 ? Bin::Sub : Bin::Add; }
constexpr Bin fusedInner(Op op) { return ((int(op) - int(Op::AddMul_VC)) / 2) % 2 ? Bin::Div : Bin::Mul; }
constexpr Fn functionOf(Op op) { return Fn(int(op) - int(Op::F_Not)); }

const char* binaryName(Bin b);
const char* functionName(Fn f);

struct Instr {
    Op op = Op::End;
    quint8 aux = 0;   // PushDate: DatePart
    quint16 slot = 0; // variable slot of PushVar and the V/PV_C forms
    qint32 pos = 0;   // text position, for messages
    double c = 0;     // PushC and the constant of the C/L/PV_C/PX_C forms
};
static_assert(sizeof(Instr) == 16);

inline double slotAsConstant(quint16 slot) { return std::bit_cast<double>(quint64(slot)); }
inline quint16 constantAsSlot(double c) { return quint16(std::bit_cast<quint64>(c)); }

constexpr int kMaxVariablesPerFormula = 65535;
constexpr int kEvalInlineStack = 32;
constexpr int kEvalInlineVars = 16;

struct VarRef {
    QString name;
    qint32 handle = -1;
    qint32 pos = 0;
};

// A conversion formula of one or two steps on x (x*0.1+2, (x-4)*6.25, x/10)
// evaluated by a function made for its shape. false: trouble, take the
// general road.
using ShortChainFn = bool (*)(double x, const double* c, double& out);

struct Program {
    QString text;
    std::vector<Instr> code;
    std::vector<VarRef> vars;
    std::vector<qint32> handles; // vars[i].handle, for IVariableLookup::ReadNumbers
    int maxStack = 0;
    bool fitsInline = true; // stack and variables fit the evaluator's fixed arrays
    bool arithmeticOnX = false; // only + - * / on x and constants: the short road applies
    ShortChainFn shortChain = nullptr;
    double shortConst[2] = {0, 0};
    const IVariableLookup* boundLookup = nullptr;
    quint64 generation = 0;
    EvalError error = EvalError::None;
    qint32 errorPos = -1;
    QString errorMsg;
};

// ---------------------------------------------------------------- arithmetic
// Each operation returns its value and, on failure, sets err (the value is
// then 0). Inputs are always finite: every producer of a value checks.

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kHalfPi = std::numbers::pi / 2;

inline bool toInt(double v, qint64& out)
{
    if (!(std::fabs(v) < kTwo63))
        return false;
    out = static_cast<qint64>(v);
    return true;
}

inline double finiteOr(double v, EvalError& err)
{
    if (Q_LIKELY(std::isfinite(v)))
        return v;
    err = EvalError::Overflow;
    return 0;
}

inline double sinRule(double a) { return std::fabs(a) >= kTwo63 ? 0.0 : std::sin(a); }
inline double cosRule(double a) { return std::fabs(a) >= kTwo63 ? 0.0 : std::cos(a); }

inline double roundHalfEven(double a)
{
    const double f = std::floor(a);
    const double d = a - f;
    if (d > 0.5)
        return f + 1;
    if (d < 0.5)
        return f;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

inline double bin_Ne(double l, double r, EvalError&) { return l != r ? 1.0 : 0.0; }
inline double bin_Le(double l, double r, EvalError&) { return l <= r ? 1.0 : 0.0; }
inline double bin_Ge(double l, double r, EvalError&) { return l >= r ? 1.0 : 0.0; }
inline double bin_Gt(double l, double r, EvalError&) { return l > r ? 1.0 : 0.0; }
inline double bin_Lt(double l, double r, EvalError&) { return l < r ? 1.0 : 0.0; }
inline double bin_Eq(double l, double r, EvalError&) { return l == r ? 1.0 : 0.0; }
inline double bin_Add(double l, double r, EvalError& e) { return finiteOr(l + r, e); }
inline double bin_Sub(double l, double r, EvalError& e) { return finiteOr(l - r, e); }
inline double bin_Mul(double l, double r, EvalError& e) { return finiteOr(l * r, e); }
inline double bin_Div(double l, double r, EvalError& e)
{
    if (Q_UNLIKELY(r == 0)) {
        e = EvalError::DivisionByZero;
        return 0;
    }
    return finiteOr(l / r, e);
}

#define EVALCOMP_INT2(l, r, e)                                                                     \
    qint64 li, ri;                                                                                 \
    if (Q_UNLIKELY(!toInt(l, li) || !toInt(r, ri))) {                                              \
        e = EvalError::Overflow;                                                                   \
        return 0;                                                                                  \
    }

inline double bin_Eor(double l, double r, EvalError& e)
{
    EVALCOMP_INT2(l, r, e)
    return double(li ^ ri);
}
inline double bin_Or(double l, double r, EvalError& e)
{
    EVALCOMP_INT2(l, r, e)
    return double(li | ri);
}
inline double bin_And(double l, double r, EvalError& e)
{
    EVALCOMP_INT2(l, r, e)
    return double(li & ri);
}
inline double bin_Mod(double l, double r, EvalError& e)
{
    EVALCOMP_INT2(l, r, e)
    if (ri == 0) {
        e = EvalError::DivisionByZero;
        return 0;
    }
    return ri == -1 ? 0.0 : double(li % ri);
}
inline double bin_IDiv(double l, double r, EvalError& e)
{
    EVALCOMP_INT2(l, r, e)
    if (ri == 0) {
        e = EvalError::DivisionByZero;
        return 0;
    }
    return double(li / ri); // li is never INT64_MIN, so no overflow
}
inline double bin_Shl(double l, double r, EvalError& e)
{
    EVALCOMP_INT2(l, r, e)
    const quint32 n = static_cast<quint32>(static_cast<quint64>(ri));
    return n >= 64 ? 0.0 : double(static_cast<qint64>(static_cast<quint64>(li) << n));
}
inline double bin_Shr(double l, double r, EvalError& e)
{
    EVALCOMP_INT2(l, r, e)
    const quint32 n = static_cast<quint32>(static_cast<quint64>(ri));
    return n >= 64 ? 0.0 : double(static_cast<qint64>(static_cast<quint64>(li) >> n));
}
#undef EVALCOMP_INT2

inline double bin_Pow(double l, double r, EvalError& e)
{
    if (l == 0)
        return 0;
    if (l < 0 && std::trunc(r) != r) {
        e = EvalError::Domain;
        return 0;
    }
    return finiteOr(std::pow(l, r), e);
}

inline double domainError(EvalError& e)
{
    e = EvalError::Domain;
    return 0;
}

inline double fn_Not(double a, EvalError& e)
{
    qint64 i;
    if (!toInt(a, i)) {
        e = EvalError::Overflow;
        return 0;
    }
    return double(~i);
}
inline double fn_Sinc(double a, EvalError&) { return a == 0 ? 1.0 : std::sin(a) / a; }
inline double fn_Sinh(double a, EvalError& e) { return finiteOr(std::sinh(a), e); }
inline double fn_Cosh(double a, EvalError& e) { return finiteOr(std::cosh(a), e); }
inline double fn_Tanh(double a, EvalError&) { return std::tanh(a); }
inline double fn_Coth(double a, EvalError& e) { return a == 0 ? domainError(e) : finiteOr(1.0 / std::tanh(a), e); }
inline double fn_Sin(double a, EvalError&) { return sinRule(a); }
inline double fn_Cos(double a, EvalError&) { return cosRule(a); }
inline double fn_Tan(double a, EvalError& e)
{
    const double c = cosRule(a);
    return c == 0 ? domainError(e) : finiteOr(sinRule(a) / c, e);
}
inline double fn_Cot(double a, EvalError& e)
{
    const double s = sinRule(a);
    return s == 0 ? domainError(e) : finiteOr(cosRule(a) / s, e);
}
inline double fn_Sqrt(double a, EvalError& e) { return a < 0 ? domainError(e) : std::sqrt(a); }
inline double fn_Sqr(double a, EvalError& e) { return finiteOr(a * a, e); }
inline double fn_Arcsinh(double a, EvalError&) { return std::asinh(a); }
inline double fn_Arccosh(double a, EvalError& e) { return a < 1 ? domainError(e) : std::acosh(a); }
inline double fn_Arctanh(double a, EvalError& e) { return !(std::fabs(a) < 1) ? domainError(e) : std::atanh(a); }
inline double fn_Arccoth(double a, EvalError& e)
{
    return !(std::fabs(a) > 1) ? domainError(e) : 0.5 * std::log((a + 1) / (a - 1));
}
inline double fn_Arcsin(double a, EvalError& e) { return std::fabs(a) > 1 ? domainError(e) : std::asin(a); }
inline double fn_Arccos(double a, EvalError& e) { return std::fabs(a) > 1 ? domainError(e) : std::acos(a); }
inline double fn_Arctan(double a, EvalError&) { return std::atan(a); }
inline double fn_Arccot(double a, EvalError&) { return kHalfPi - std::atan(a); }
inline double fn_Heavy(double a, EvalError&) { return a > 0 ? 1.0 : 0.0; }
inline double fn_Sgn(double a, EvalError&) { return a == 0 ? 0.0 : (a > 0 ? 1.0 : -1.0); }
inline double fn_Frac(double a, EvalError&) { return a - std::trunc(a); }
inline double fn_Exp(double a, EvalError& e) { return finiteOr(std::exp(a), e); }
inline double fn_Abs(double a, EvalError&) { return std::fabs(a); }
inline double fn_Trunc(double a, EvalError& e)
{
    qint64 i;
    if (!toInt(a, i)) {
        e = EvalError::Overflow;
        return 0;
    }
    return double(i);
}
inline double fn_Ln(double a, EvalError& e) { return a <= 0 ? domainError(e) : std::log(a); }
inline double fn_Odd(double a, EvalError& e)
{
    qint64 i;
    if (!toInt(a, i)) {
        e = EvalError::Overflow;
        return 0;
    }
    return (i & 1) ? 1.0 : 0.0;
}
inline double fn_Pred(double a, EvalError& e)
{
    qint64 i;
    if (!toInt(a, i)) {
        e = EvalError::Overflow;
        return 0;
    }
    return double(i - 1);
}
inline double fn_Succ(double a, EvalError& e)
{
    qint64 i;
    if (!toInt(a, i)) {
        e = EvalError::Overflow;
        return 0;
    }
    return double(i + 1);
}
inline double fn_Round(double a, EvalError& e)
{
    if (!(std::fabs(a) < kTwo63)) {
        e = EvalError::Overflow;
        return 0;
    }
    return roundHalfEven(a);
}
inline double fn_Int(double a, EvalError&) { return std::trunc(a); }
inline double fn_Fac(double a, EvalError& e)
{
    if (a < 0)
        return domainError(e);
    if (a >= 171) {
        e = EvalError::Overflow;
        return 0;
    }
    const int n = static_cast<int>(a);
    double p = 1;
    for (int k = 2; k <= n; ++k)
        p *= k;
    return p;
}

// Operations that can never fail (the evaluator skips the check).
constexpr bool binaryCanFail(Bin b) { return b >= Bin::Add; }

// Folding and generic application (the evaluator inlines the same functions).
double applyBinary(Bin b, double l, double r, EvalError& e);
double applyFunction(Fn f, double a, EvalError& e);

// The function for a one- or two-step chain on x, or nullptr.
ShortChainFn selectShortChain(const std::vector<Instr>& code, double* constants);

// Message for a failure at an instruction.
QString failureMessage(EvalError kind, Op op);

} // namespace evalcomp::detail
