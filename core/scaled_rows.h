// Running products of messages kept inside the range of double.
//
// A product of many messages (a node of high degree: 2,000 factors of about
// 1/4 each is 2^-4000) leaves the range of double although its normalised
// value is an ordinary number.  The rule:
//   - where the plain product keeps every entry (each entry of each step is
//     normal, or an exact zero from a zero factor, or a NaN or infinity from
//     one in a factor), it is used as it is, bit for bit;
//   - at the first step that would lose an entry (an underflow, a subnormal,
//     an overflow), the running row is first multiplied by a power of two 2^-t
//     chosen from the exponents of the exact products: the largest is brought
//     near 1 where the smallest non-zero one stays normal, else the smallest
//     is put at the bottom of the normal range, as long as the largest fits;
//     only where the row spans more than the range of double is the smallest
//     given up, the largest kept.
// Scaling by a power of two changes no bit of a normal number, so a row that
// is scaled and one that is not give the same normalised values wherever
// neither leaves the normal range.  Every such product is normalised before
// use, so a row's power of two drops out; only products of separately scaled
// scalars (one per pair of states) carry their exponent, and are brought to a
// common one before they are summed (alignExponents).
//
// The magnitude of a complex entry is max(|re|, |im|), within a factor √2 of
// its modulus: enough for a range test.
#pragma once

#include "build_config.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

// The range of a value type (double, float): its normal numbers, and the
// frexp exponents (x = f·2^e, 1/2 ≤ |f| < 1) that a kept row's entries may
// take: the normal range less a margin for complex products and short sums.
template <typename Real>
struct RangeOf {
    static constexpr Real normalMin = std::numeric_limits<Real>::min();
    static constexpr Real normalMax = std::numeric_limits<Real>::max();
    static constexpr int keepTop = std::numeric_limits<Real>::max_exponent - 8;
    static constexpr int keepBottom = std::numeric_limits<Real>::min_exponent + 8;
    // The band of partial products multiplied together (keepInBand): 2^±(a
    // quarter of the exponent range), so that a product of two stays far inside.
    static constexpr int bandExponent = std::numeric_limits<Real>::max_exponent / 4;
};

// A second argument of the type deduced from the first.
template <typename T>
struct SameAs {
    using type = T;
};
template <typename T>
using Same = typename SameAs<T>::type;

const double kNormalMin = RangeOf<double>::normalMin;
const double kNormalMax = RangeOf<double>::normalMax;
const int kKeepTop = RangeOf<double>::keepTop, kKeepBottom = RangeOf<double>::keepBottom;

inline double magnitude(double re, double im) {
    const double a = std::fabs(re), b = std::fabs(im);
    return a > b ? a : b;
}

inline bool finiteMagnitude(double a) { return a <= kNormalMax; }

// Whether the plain product p = x·y lost its value: tiny (subnormal or 0)
// although neither factor is 0, or infinite although both are finite.
template <typename Real>
inline bool productLost(Real p, typename SameAs<Real>::type x, typename SameAs<Real>::type y) {
    const Real a = std::fabs(p);
    return (a < RangeOf<Real>::normalMin && x != 0 && y != 0) ||
           (a > RangeOf<Real>::normalMax && std::fabs(x) <= RangeOf<Real>::normalMax &&
            std::fabs(y) <= RangeOf<Real>::normalMax);
}

inline bool productLost(double pR, double pI, double xR, double xI, double yR, double yI) {
    const double a = magnitude(pR, pI), x = magnitude(xR, xI), y = magnitude(yR, yI);
    // an overflow inside the product may leave a NaN part
    const bool nan = pR != pR || pI != pI;
    return (a < kNormalMin && x != 0 && y != 0) ||
           ((a > kNormalMax || nan) && finiteMagnitude(x) && finiteMagnitude(y) && xR == xR && xI == xI &&
            yR == yR && yI == yI);
}

// Whether a product entry lies within [low, normal max] in magnitude (NaN:
// no); as bit operations, so that a loop of them vectorises.
template <typename Real>
inline int inWatch(Real p, typename SameAs<Real>::type low) {
    const Real a = std::fabs(p);
    return (a >= low) & (a <= RangeOf<Real>::normalMax);
}
inline int inWatch(double pR, double pI, double low) {
    const double a = std::fabs(pR), b = std::fabs(pI);
    return ((a >= low) | (b >= low)) & (a <= kNormalMax) & (b <= kNormalMax);
}

// frexp's exponent of a finite non-zero magnitude.
inline int exponentOf(double a) {
    int e;
    std::frexp(a, &e);
    return e;
}
inline int exponentOf(float a) {
    int e;
    std::frexp(a, &e);
    return e;
}

// The power of two t to take out of a row whose exact entries have frexp
// exponents in [lo, hi] (see the rule above), in the range of double, or of
// another type given its top and bottom (RangeOf).
inline int keepShift(int hi, int lo, int top = kKeepTop, int bottom = kKeepBottom) {
    if (lo - hi >= bottom) return hi;  // the largest near 1, the smallest still normal
    if (hi - lo <= top - bottom) return lo - bottom;  // the smallest at the bottom
    return hi - top;  // wider than the type: the largest kept
}

// x·y·2^-t formed without leaving the range on the way: the factors'
// mantissas multiplied, the exponents added.  Exactly x·y·2^-t wherever that
// is normal.
template <typename Real>
inline Real scaledProduct(Real x, typename SameAs<Real>::type y, int t) {
    if (!(x != 0 && y != 0 && std::fabs(x) <= RangeOf<Real>::normalMax && std::fabs(y) <= RangeOf<Real>::normalMax))
        return std::ldexp(x * y, -t);
    int ex, ey;
    const Real fx = std::frexp(x, &ex), fy = std::frexp(y, &ey);
    return std::ldexp(fx * fy, ex + ey - t);
}

inline void scaledProduct(double xR, double xI, double yR, double yI, int t, double* pR, double* pI) {
    const double x = magnitude(xR, xI), y = magnitude(yR, yI);
    if (!(x != 0 && y != 0 && finiteMagnitude(x) && finiteMagnitude(y))) {
        *pR = std::ldexp(xR * yR - xI * yI, -t);
        *pI = std::ldexp(xR * yI + xI * yR, -t);
        return;
    }
    const int ex = exponentOf(x), ey = exponentOf(y);
    const double aR = std::ldexp(xR, -ex), aI = std::ldexp(xI, -ex), bR = std::ldexp(yR, -ey), bI = std::ldexp(yI, -ey);
    *pR = std::ldexp(aR * bR - aI * bI, ex + ey - t);
    *pI = std::ldexp(aR * bI + aI * bR, ex + ey - t);
}

// out = a·b entry by entry (out may be a), plainly where that keeps every
// entry, else scaled by 2^-t as the rule says; returns t.  The exact test of
// every entry and the scaling are out of line (productKeptExactly); the
// common case, every product normal and finite, is one watched pass (where
// out is a row of its own, the products are written as they are watched).
template <typename Real>
STARMRF_NOINLINE inline int productKeptExactly(const Real* a, const Real* b, Real* out, std::int32_t S) {
    bool lost = false;
    for (std::int32_t s = 0; s < S; s++) lost |= productLost(a[s] * b[s], a[s], b[s]);
    if (!lost) {
        for (std::int32_t s = 0; s < S; s++) out[s] = a[s] * b[s];
        return 0;
    }
    int hi = 0, lo = 0;
    bool any = false;
    for (std::int32_t s = 0; s < S; s++) {
        const Real x = std::fabs(a[s]), y = std::fabs(b[s]);
        if (!(x != 0 && y != 0 && x <= RangeOf<Real>::normalMax && y <= RangeOf<Real>::normalMax)) continue;
        const int e = exponentOf(x) + exponentOf(y);
        hi = any && hi > e ? hi : e;
        lo = any && lo < e ? lo : e;
        any = true;
    }
    const int t = any ? keepShift(hi, lo, RangeOf<Real>::keepTop, RangeOf<Real>::keepBottom) : 0;
    for (std::int32_t s = 0; s < S; s++) out[s] = scaledProduct(a[s], b[s], t);
    return t;
}

template <typename Real>
inline int productKept(const Real* a, const Real* b, Real* out, std::int32_t S) {
    int ok = 1;
    const bool apart = out != a && out != b;
    for (std::int32_t s = 0; s < S; s++) {
        const Real q = a[s] * b[s];
        if (apart) out[s] = q;
        ok &= inWatch(q, RangeOf<Real>::normalMin);
    }
    if (!ok) return productKeptExactly(a, b, out, S);
    if (!apart)
        for (std::int32_t s = 0; s < S; s++) out[s] = a[s] * b[s];
    return 0;
}

STARMRF_NOINLINE inline int productKeptExactly(const double* aR, const double* aI, const double* bR, const double* bI,
                                               double* outR, double* outI, std::int32_t S) {
    bool lost = false;
    for (std::int32_t s = 0; s < S; s++) {
        const double pR = aR[s] * bR[s] - aI[s] * bI[s], pI = aR[s] * bI[s] + aI[s] * bR[s];
        lost |= productLost(pR, pI, aR[s], aI[s], bR[s], bI[s]);
    }
    if (!lost) {
        for (std::int32_t s = 0; s < S; s++) {
            const double pR = aR[s] * bR[s] - aI[s] * bI[s], pI = aR[s] * bI[s] + aI[s] * bR[s];
            outR[s] = pR;
            outI[s] = pI;
        }
        return 0;
    }
    int hi = 0, lo = 0;
    bool any = false;
    for (std::int32_t s = 0; s < S; s++) {
        const double x = magnitude(aR[s], aI[s]), y = magnitude(bR[s], bI[s]);
        if (!(x != 0 && y != 0 && finiteMagnitude(x) && finiteMagnitude(y))) continue;
        const int e = exponentOf(x) + exponentOf(y);
        hi = any && hi > e ? hi : e;
        lo = any && lo < e ? lo : e;
        any = true;
    }
    const int t = any ? keepShift(hi, lo) : 0;
    for (std::int32_t s = 0; s < S; s++) {
        double pR, pI;
        scaledProduct(aR[s], aI[s], bR[s], bI[s], t, &pR, &pI);
        outR[s] = pR;
        outI[s] = pI;
    }
    return t;
}

inline int productKept(const double* aR, const double* aI, const double* bR, const double* bI, double* outR,
                       double* outI, std::int32_t S) {
    int ok = 1;
    const bool apart = outR != aR && outR != bR && outI != aI && outI != bI;
    for (std::int32_t s = 0; s < S; s++) {
        const double pR = aR[s] * bR[s] - aI[s] * bI[s], pI = aR[s] * bI[s] + aI[s] * bR[s];
        if (apart) {
            outR[s] = pR;
            outI[s] = pI;
        }
        ok &= inWatch(pR, pI, kNormalMin);
    }
    if (!ok) return productKeptExactly(aR, aI, bR, bI, outR, outI, S);
    if (!apart)
        for (std::int32_t s = 0; s < S; s++) {
            const double pR = aR[s] * bR[s] - aI[s] * bI[s], pI = aR[s] * bI[s] + aI[s] * bR[s];
            outR[s] = pR;
            outI[s] = pI;
        }
    return 0;
}

// The frexp exponent of the largest finite magnitude of a row, 0 for a row
// with none (all zero, NaN or infinite).
inline int largestExponent(const double* R, const double* I, std::int32_t S) {
    double big = 0;
    for (std::int32_t s = 0; s < S; s++) {
        const double a = I ? magnitude(R[s], I[s]) : std::fabs(R[s]);
        if (a <= kNormalMax && a > big) big = a;
    }
    return big > 0 ? exponentOf(big) : 0;
}

// The same for a real row of either type.
template <typename Real>
inline int largestRealExponent(const Real* R, std::int32_t S) {
    Real big = 0;
    for (std::int32_t s = 0; s < S; s++) {
        const Real a = std::fabs(R[s]);
        if (a <= RangeOf<Real>::normalMax && a > big) big = a;
    }
    return big > 0 ? exponentOf(big) : 0;
}

// Partial products that are multiplied together (a prefix by a suffix) are
// kept in a band: where a row's largest finite magnitude leaves [2^-b, 2^b]
// (b a quarter of the type's exponent range: 256 for double), the row is
// multiplied by 2^-t, t chosen as keepShift chooses it from its own largest
// and smallest non-zero exponents, so that a product of two such rows keeps
// its largest entries.  Scaling by a power of two that leaves every entry
// normal changes no mantissa, so the rows still give the plain bits wherever
// those are kept.  Returns t (the row stands for v·2^t).  Complex rows (I
// not null, double) by magnitude; real rows of either type below.
const double kBandHigh = 0x1p256, kBandLow = 0x1p-256;
inline int keepInBand(double* R, double* I, std::int32_t S) {
    int inside = 1, any = 0;
    for (std::int32_t s = 0; s < S; s++) {
        const double a = I ? magnitude(R[s], I[s]) : std::fabs(R[s]);
        inside &= a <= kBandHigh;
        any |= a >= kBandLow;
    }
    if (inside && any) return 0;
    int hi = 0, lo = 0;
    bool found = false;
    for (std::int32_t s = 0; s < S; s++) {
        const double a = I ? magnitude(R[s], I[s]) : std::fabs(R[s]);
        if (!(a != 0 && a <= kNormalMax)) continue;
        const int e = exponentOf(a);
        hi = found && hi > e ? hi : e;
        lo = found && lo < e ? lo : e;
        found = true;
    }
    if (!found) return 0;
    const int t = keepShift(hi, lo);
    if (t == 0) return 0;
    for (std::int32_t s = 0; s < S; s++) {
        R[s] = std::ldexp(R[s], -t);
        if (I) I[s] = std::ldexp(I[s], -t);
    }
    return t;
}

// 2^e for |e| within the normal range, at compile time.
template <typename Real>
constexpr Real powerOfTwo(int e) {
    Real x = 1;
    for (; e > 0; e--) x *= 2;
    for (; e < 0; e++) x /= 2;
    return x;
}

template <typename Real>
inline int keepRealInBand(Real* R, std::int32_t S) {
    constexpr Real high = powerOfTwo<Real>(RangeOf<Real>::bandExponent);
    constexpr Real low = powerOfTwo<Real>(-RangeOf<Real>::bandExponent);
    int inside = 1, any = 0;
    for (std::int32_t s = 0; s < S; s++) {
        const Real a = std::fabs(R[s]);
        inside &= a <= high;
        any |= a >= low;
    }
    if (inside && any) return 0;
    int hi = 0, lo = 0;
    bool found = false;
    for (std::int32_t s = 0; s < S; s++) {
        const Real a = std::fabs(R[s]);
        if (!(a != 0 && a <= RangeOf<Real>::normalMax)) continue;
        const int e = exponentOf(a);
        hi = found && hi > e ? hi : e;
        lo = found && lo < e ? lo : e;
        found = true;
    }
    if (!found) return 0;
    const int t = keepShift(hi, lo, RangeOf<Real>::keepTop, RangeOf<Real>::keepBottom);
    if (t == 0) return 0;
    for (std::int32_t s = 0; s < S; s++) R[s] = std::ldexp(R[s], -t);
    return t;
}

// A scalar running product x·2^(*e) ← x·2^(*e)·y: plainly while that keeps
// the value, else as mantissa and exponent (x in [1/4, 1) from then on).
inline void productScaled(double* x, int* e, double y) {
    const double p = *x * y;
    if (!productLost(p, *x, y)) {
        *x = p;
        return;
    }
    int ex, ey;
    const double fx = std::frexp(*x, &ex), fy = std::frexp(y, &ey);
    *x = fx * fy;
    *e += ex + ey;
}

inline void productScaled(double* xR, double* xI, int* e, double yR, double yI) {
    const double pR = *xR * yR - *xI * yI, pI = *xR * yI + *xI * yR;
    if (!productLost(pR, pI, *xR, *xI, yR, yI)) {
        *xR = pR;
        *xI = pI;
        return;
    }
    const int ex = exponentOf(magnitude(*xR, *xI)), ey = exponentOf(magnitude(yR, yI));
    scaledProduct(*xR, *xI, yR, yI, ex + ey, xR, xI);
    *e += ex + ey;
}

// Brings count scalars x[i]·2^e[i] to the largest exponent among the non-zero
// ones, so that they can be summed and divided by their sum:
// x[i] ← x[i]·2^(e[i] − max e).  Zeros and NaN carry no magnitude and are
// left as they are.  A no-op when every exponent is 0.
inline void alignExponents(double* x, const int* e, std::size_t count) {
    int top = 0;
    bool any = false;
    for (std::size_t i = 0; i < count; i++)
        if (x[i] != 0 && x[i] == x[i] && (!any || e[i] > top)) {
            top = e[i];
            any = true;
        }
    for (std::size_t i = 0; i < count; i++)
        if (e[i] != top) x[i] = std::ldexp(x[i], e[i] - top);
}

inline void alignExponents(double* re, double* im, const int* e, std::size_t count) {
    int top = 0;
    bool any = false;
    for (std::size_t i = 0; i < count; i++)
        if ((re[i] != 0 || im[i] != 0) && re[i] == re[i] && im[i] == im[i] && (!any || e[i] > top)) {
            top = e[i];
            any = true;
        }
    for (std::size_t i = 0; i < count; i++)
        if (e[i] != top) {
            re[i] = std::ldexp(re[i], e[i] - top);
            im[i] = std::ldexp(im[i], e[i] - top);
        }
}

// One row of count entries (in[i·inStride]) into a narrower type Real
// (out[i·outStride]), kept in Real's range: where every entry rounds to a
// normal number of Real (or is 0, infinite or NaN as given), each is rounded
// as it is; otherwise the row is first multiplied by 2^-t, t chosen by the
// rule above from the exponents of its finite non-zero entries in Real's
// range: the largest near 1 where the smallest stays normal, else the
// smallest at the bottom of the normal range as long as the largest fits;
// only a row wider than Real's whole range gives up its smallest entries
// (they become subnormal or 0), never its largest.  A row of potentials
// scaled by a power of two changes no normalised message or belief.
// Returns t.
template <typename Real, typename From>
int narrowRowKept(const From* in, std::size_t inStride, std::size_t count, Real* out, std::size_t outStride) {
    bool lost = false;
    for (std::size_t i = 0; i < count; i++) {
        const From x = in[i * inStride];
        const Real y = static_cast<Real>(x);
        out[i * outStride] = y;
        const bool finite = std::fabs(x) <= std::numeric_limits<From>::max();
        lost |= finite && x != 0 && !(std::fabs(y) >= RangeOf<Real>::normalMin && std::fabs(y) <= RangeOf<Real>::normalMax);
    }
    if (!lost) return 0;
    int hi = 0, lo = 0;
    bool any = false;
    for (std::size_t i = 0; i < count; i++) {
        const From a = std::fabs(in[i * inStride]);
        if (!(a != 0 && a <= std::numeric_limits<From>::max())) continue;
        const int e = exponentOf(a);
        hi = any && hi > e ? hi : e;
        lo = any && lo < e ? lo : e;
        any = true;
    }
    const int t = keepShift(hi, lo, RangeOf<Real>::keepTop, RangeOf<Real>::keepBottom);
    for (std::size_t i = 0; i < count; i++) out[i * outStride] = static_cast<Real>(std::ldexp(in[i * inStride], -t));
    return t;
}
