#pragma once
// Values that may be unknown, as the evaluator's second road carries them:
// the bounds [lo, hi] of every value the expression may have there. A known
// value is a single point (lo == hi); a variable whose value is not known is
// (-inf, +inf); a comparison of an unknown is [0, 1]. Every operation gives
// bounds that hold every result it gives for values within its operands'
// bounds, so a result whose bounds are one point is what the expression gives
// whatever the unknown inputs turn out to be (where the evaluation is not
// abandoned). Internal to the evaluator.
#include "ExpressionInternal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace evalcomp::detail {

struct Bounds {
    double lo = 0, hi = 0;

    Bounds() = default;
    explicit Bounds(double v) : lo(v), hi(v) {}
    bool known() const { return lo == hi; }
    static Bounds any()
    {
        return between(-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
    }
    static Bounds zeroOrOne() { return between(0, 1); }
    // [l, h] made sound: nothing that is no interval (NaN, l > h, an infinite
    // point) narrows anything; a known 0 is +0.
    static Bounds between(double l, double h)
    {
        Bounds b;
        if (std::isnan(l) || std::isnan(h) || l > h || (l == h && !std::isfinite(l))) {
            b.lo = -std::numeric_limits<double>::infinity();
            b.hi = std::numeric_limits<double>::infinity();
        } else if (l == h && l == 0) {
            b.lo = b.hi = 0.0;
        } else {
            b.lo = l;
            b.hi = h;
        }
        return b;
    }
};

namespace bounds {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr qint64 kIntMax = std::numeric_limits<qint64>::max();

// Library functions are only nearly monotone at the last digit: their
// bounds are widened by two steps.
inline double below(double v)
{
    return std::isfinite(v) ? std::nextafter(std::nextafter(v, -kInf), -kInf) : v;
}
inline double above(double v) { return std::isfinite(v) ? std::nextafter(std::nextafter(v, kInf), kInf) : v; }

// The integers trunc() gives within the bounds (those an evaluation that
// goes on can give: |v| < 2^63).
struct IntRange {
    qint64 lo, hi;
    bool point() const { return lo == hi; }
    bool bit() const { return lo >= 0 && hi <= 1; }
};
inline IntRange ints(const Bounds& b)
{
    auto toRange = [](double v) { return v <= -kTwo63 ? -kIntMax : v >= kTwo63 ? kIntMax : qint64(v); };
    return {toRange(b.lo), toRange(b.hi)};
}
inline Bounds ofInts(qint64 lo, qint64 hi) { return Bounds::between(double(lo), double(hi)); }
inline Bounds either(qint64 a, qint64 b) { return ofInts(std::min(a, b), std::max(a, b)); }
// The smallest 2^n - 1 not below v (v >= 0).
inline qint64 allBelow(qint64 v)
{
    quint64 m = 0;
    while (m < quint64(v))
        m = (m << 1) | 1;
    return qint64(m);
}

inline Bounds hull4(double a, double b, double c, double d)
{
    // 0 * inf stands for the products along an edge where one factor is 0.
    auto z = [](double v) { return std::isnan(v) ? 0.0 : v; };
    a = z(a), b = z(b), c = z(c), d = z(d);
    return Bounds::between(std::min({a, b, c, d}), std::max({a, b, c, d}));
}

inline Bounds compare(Bin op, const Bounds& l, const Bounds& r)
{
    const bool below = l.hi < r.lo, above = l.lo > r.hi; // every l below / above every r
    const bool notAbove = l.hi <= r.lo, notBelow = l.lo >= r.hi;
    switch (op) {
    case Bin::Lt: return below ? Bounds(1.0) : notBelow ? Bounds(0.0) : Bounds::zeroOrOne();
    case Bin::Le: return notAbove ? Bounds(1.0) : above ? Bounds(0.0) : Bounds::zeroOrOne();
    case Bin::Gt: return above ? Bounds(1.0) : notAbove ? Bounds(0.0) : Bounds::zeroOrOne();
    case Bin::Ge: return notBelow ? Bounds(1.0) : below ? Bounds(0.0) : Bounds::zeroOrOne();
    case Bin::Eq: return below || above ? Bounds(0.0) : Bounds::zeroOrOne();
    case Bin::Ne: return below || above ? Bounds(1.0) : Bounds::zeroOrOne();
    default: return Bounds::zeroOrOne();
    }
}

// A known operand of an integer operation that is out of the integer range
// abandons the evaluation whatever the other one is.
inline bool knownOutOfRange(const Bounds& l, const Bounds& r, EvalError& e)
{
    qint64 i;
    if ((l.known() && !toInt(l.lo, i)) || (r.known() && !toInt(r.lo, i))) {
        e = EvalError::Overflow;
        return true;
    }
    return false;
}

inline Bounds bitwise(Bin op, const Bounds& l, const Bounds& r, EvalError& e)
{
    if (knownOutOfRange(l, r, e))
        return Bounds(0.0);
    const IntRange a = ints(l), b = ints(r);
    // k: the known operand's integer when one is known; u: the other's range.
    const bool oneKnown = a.point() || b.point();
    const qint64 k = a.point() ? a.lo : b.lo;
    const IntRange u = a.point() ? b : a;
    const bool bothNonNegative = a.lo >= 0 && b.lo >= 0;
    if (a.point() && b.point())
        return Bounds(double(op == Bin::And ? a.lo & b.lo : op == Bin::Or ? a.lo | b.lo : a.lo ^ b.lo));
    switch (op) {
    case Bin::And:
        if (oneKnown && k == 0)
            return Bounds(0.0);
        if (oneKnown && k == -1)
            return ofInts(u.lo, u.hi);
        if (oneKnown && u.bit())
            return either(0, k & 1);
        if (bothNonNegative)
            return ofInts(0, std::min(a.hi, b.hi));
        if (oneKnown && k > 0)
            return ofInts(0, k);
        return Bounds::any();
    case Bin::Or:
        if (oneKnown && k == -1)
            return Bounds(-1.0);
        if (oneKnown && k == 0)
            return ofInts(u.lo, u.hi);
        if (oneKnown && u.bit())
            return either(k, k | 1);
        if (bothNonNegative)
            return ofInts(std::max(a.lo, b.lo), allBelow(std::max(a.hi, b.hi)));
        return Bounds::any();
    default: // Eor
        if (oneKnown && k == 0)
            return ofInts(u.lo, u.hi);
        if (oneKnown && u.bit())
            return either(k, k ^ 1);
        if (bothNonNegative)
            return ofInts(0, allBelow(std::max(a.hi, b.hi)));
        return Bounds::any();
    }
}

// Mod and div by a known divisor.
inline Bounds integerDivision(Bin op, const Bounds& l, const Bounds& r, EvalError& e)
{
    if (knownOutOfRange(l, r, e))
        return Bounds(0.0);
    if (l.known() && l.lo == 0 && !r.known())
        return Bounds(0.0); // 0 mod r, 0 div r: 0 (r = 0 abandons)
    if (!r.known())
        return Bounds::any();
    const qint64 k = qint64(r.lo);
    if (k == 0) {
        e = EvalError::DivisionByZero;
        return Bounds(0.0);
    }
    const IntRange a = ints(l);
    if (op == Bin::Mod) {
        if (k == -1)
            return Bounds(0.0);
        const qint64 m = (k < 0 ? -k : k) - 1;
        if (a.lo >= -m && a.hi <= m)
            return ofInts(a.lo, a.hi);
        return ofInts(a.lo >= 0 ? 0 : -m, a.hi <= 0 ? 0 : m);
    }
    return k > 0 ? ofInts(a.lo / k, a.hi / k) : ofInts(a.hi / k, a.lo / k);
}

// A binary operation with at least one operand not known.
inline Bounds binary(Bin op, const Bounds& l, const Bounds& r, EvalError& e)
{
    switch (op) {
    case Bin::Ne:
    case Bin::Le:
    case Bin::Ge:
    case Bin::Gt:
    case Bin::Lt:
    case Bin::Eq: return compare(op, l, r);
    case Bin::Add: return Bounds::between(l.lo + r.lo, l.hi + r.hi);
    case Bin::Sub: return Bounds::between(l.lo - r.hi, l.hi - r.lo);
    case Bin::Mul:
        if ((l.known() && l.lo == 0) || (r.known() && r.lo == 0))
            return Bounds(0.0);
        return hull4(l.lo * r.lo, l.lo * r.hi, l.hi * r.lo, l.hi * r.hi);
    case Bin::Div:
        if (r.known() && r.lo == 0) {
            e = EvalError::DivisionByZero; // goes on with 0
            return Bounds(0.0);
        }
        if (l.known() && l.lo == 0)
            return Bounds(0.0); // also for a divisor 0, which goes on with 0
        if (r.lo > 0 || r.hi < 0) {
            const double a = l.lo / r.lo, b = l.lo / r.hi, c = l.hi / r.lo, d = l.hi / r.hi;
            if (std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(d))
                return Bounds::any();
            return Bounds::between(std::min({a, b, c, d}), std::max({a, b, c, d}));
        }
        return Bounds::any();
    case Bin::And:
    case Bin::Or:
    case Bin::Eor: return bitwise(op, l, r, e);
    case Bin::Mod:
    case Bin::IDiv: return integerDivision(op, l, r, e);
    case Bin::Pow:
        // 0 ^ y is 0, 1 ^ y is 1.
        if (l.known() && (l.lo == 0 || l.lo == 1))
            return Bounds(l.lo);
        return Bounds::any();
    case Bin::Shl:
    case Bin::Shr: {
        if (knownOutOfRange(l, r, e))
            return Bounds(0.0);
        const IntRange a = ints(l);
        if (a.point() && a.lo == 0)
            return Bounds(0.0); // 0 shifted
        if (!r.known())
            return Bounds::any();
        const quint32 n = quint32(quint64(qint64(r.lo)));
        if (n >= 64)
            return Bounds(0.0);
        if (op == Bin::Shr && a.lo >= 0)
            return ofInts(a.lo >> n, a.hi >> n);
        return Bounds::any();
    }
    case Bin::Count: break;
    }
    return Bounds::any();
}

// A function of an argument not known.
inline Bounds function(Fn f, const Bounds& a)
{
    EvalError ignored = EvalError::None;
    auto increasing = [&](double (*g)(double, EvalError&), bool widen) {
        const double l = g(a.lo, ignored), h = g(a.hi, ignored);
        return widen ? Bounds::between(below(l), above(h)) : Bounds::between(l, h);
    };
    switch (f) {
    case Fn::Not: {
        const IntRange i = ints(a);
        return ofInts(~i.hi, ~i.lo);
    }
    case Fn::Heavy: return a.lo > 0 ? Bounds(1.0) : a.hi <= 0 ? Bounds(0.0) : Bounds::zeroOrOne();
    case Fn::Sgn: return Bounds::between(fn_Sgn(a.lo, ignored), fn_Sgn(a.hi, ignored));
    case Fn::Trunc:
    case Fn::Int: return Bounds::between(std::trunc(a.lo), std::trunc(a.hi));
    case Fn::Round: return Bounds::between(roundHalfEven(a.lo), roundHalfEven(a.hi));
    case Fn::Pred:
    case Fn::Succ: {
        const IntRange i = ints(a);
        const double d = f == Fn::Pred ? -1 : 1;
        return Bounds::between(double(i.lo) + d, double(i.hi) + d);
    }
    case Fn::Odd: {
        const IntRange i = ints(a);
        return i.point() ? Bounds((i.lo & 1) ? 1.0 : 0.0) : Bounds::zeroOrOne();
    }
    case Fn::Abs:
    case Fn::Sqr: {
        double l = a.lo >= 0 ? a.lo : a.hi <= 0 ? -a.hi : 0;
        double h = std::max(std::fabs(a.lo), std::fabs(a.hi));
        if (f == Fn::Sqr)
            l *= l, h *= h;
        return Bounds::between(l, h);
    }
    case Fn::Sqrt: return Bounds::between(std::sqrt(std::max(a.lo, 0.0)), std::sqrt(a.hi));
    case Fn::Exp: return Bounds::between(std::max(0.0, below(std::exp(a.lo))), above(std::exp(a.hi)));
    case Fn::Ln:
        if (a.hi <= 0)
            return Bounds::any();
        return Bounds::between(a.lo > 0 ? below(std::log(a.lo)) : -kInf, above(std::log(a.hi)));
    case Fn::Sinh: return Bounds::between(below(std::sinh(a.lo)), above(std::sinh(a.hi)));
    case Fn::Tanh: return increasing(fn_Tanh, true);
    case Fn::Arcsinh: return increasing(fn_Arcsinh, true);
    case Fn::Arctan: return increasing(fn_Arctan, true);
    case Fn::Arccot: return Bounds::between(below(fn_Arccot(a.hi, ignored)), above(fn_Arccot(a.lo, ignored)));
    case Fn::Sin:
    case Fn::Cos: return Bounds::between(-1, 1);
    case Fn::Frac: return Bounds::between(a.lo >= 0 ? 0 : -1, a.hi <= 0 ? 0 : 1);
    case Fn::Fac:
        return Bounds::between(fn_Fac(std::max(a.lo, 0.0), ignored), a.hi >= 171 ? kInf : fn_Fac(a.hi, ignored));
    default: return Bounds::any();
    }
}

} // namespace bounds

// The operations over bounds, under the names of the operations over
// numbers, so that one interpreter serves both: both operands known give
// exactly what the numbers give.
#define X(n, s)                                                                                    \
    inline Bounds bin_##n(const Bounds& l, const Bounds& r, EvalError& e)                          \
    {                                                                                              \
        if (Q_LIKELY(l.known() && r.known()))                                                      \
            return Bounds(bin_##n(l.lo, r.lo, e));                                                 \
        return bounds::binary(Bin::n, l, r, e);                                                    \
    }
EVALCOMP_BINARY_OPS(X)
#undef X
#define X(n, s)                                                                                    \
    inline Bounds fn_##n(const Bounds& a, EvalError& e)                                            \
    {                                                                                              \
        if (Q_LIKELY(a.known()))                                                                   \
            return Bounds(fn_##n(a.lo, e));                                                        \
        return bounds::function(Fn::n, a);                                                         \
    }
EVALCOMP_FUNCTIONS(X)
#undef X

} // namespace evalcomp::detail
