// Messages in O(S) for a shared ψ of one of the forms that allow them,
//
//   ψ(i, j) = p(|i − j|),   p(d) = ψ(0, d) (the first column of ψ), every p(d) > 0:
//
//   Potts             p(d) = p(1) for every d ≥ 1 (any p(0) against p(1))
//   truncated linear  p(d) = p(0)·r^min(d, t),   0 < r < 1, t ≥ 1
//   truncated quad.   p(d) = p(0)·r^min(d², t),  0 < r < 1, t ≥ 1
//
// (ψ = exp(−energy) of the Potts, truncated linear and truncated quadratic
// pairwise energies).  From temp t, the message before normalising:
//
//   max-product  newm(j) = max_i p(|i − j|)·t(i)
//     Potts      max(p(0)·t(j), p(1)·max_{i ≠ j} t(i)): the two largest entries of t;
//     linear     max(p(0)·g(j), p(S − 1)·max t), g the untruncated form by two
//                passes, g(j) = max(t(j), r·g(j − 1)) forward and backward, in
//                t and p scaled near 1 (each term p(0)·r^d·t(i) to d ulps);
//     quadratic  the best i of the untruncated form as the lowest of the
//                parabolas −log t(i) + w·(j − i)², w = −log r (the lower
//                envelope of distance_transform.h);
//                then (Potts, quadratic) newm(j) = max(p(|i − j|)·t(i), p(|a − j|)·t(a)), a the largest
//                entry of t.  Both are terms of the max; where the best term
//                is truncated, the second is at least as large, so newm(j) is
//                the largest term itself: the same product as the table's,
//                only the choice among near ties may differ;
//   sum-product (Potts)  newm(j) = p(0)·t(j) + p(1)·(Σ_{i < j} t(i) + Σ_{i > j} t(i)),
//                sums of non-negative terms only, whatever the sign of p(0) − p(1).
//
// Then, as the table's road (messageFromTemp): out = newm / Σ newm, and where
// that sum cannot be used as it is or an entry fell below the normal range,
// newm formed again with every product scaled by 2^-M, M the exponent of the
// largest term (scaled_rows.h: the same quotients wherever the plain terms
// are normal).  A temp with an entry that is not a finite number ≥ 0, or
// with every entry 0, is left to the table's road (false): its NaN, infinity
// and 0/0 rules are the table's.
#pragma once

#include "distance_transform.h"
#include "scaled_rows.h"
#include "sumproduct_engine.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

enum class PsiKind : std::int32_t { Table = 0, Potts = 1, TruncLinear = 2, TruncQuad = 3 };

// The form of a shared ψ, as recognised (recognisePsi); kind Table: none.
struct PsiForm {
    PsiKind kind = PsiKind::Table;
    const double* p = nullptr;  // p(d), d = 0 … S − 1: the first column of ψ
    double ratio = 0;           // r = p(1)/p(0) (linear, quadratic)
    double weight = 0;          // w = log p(0) − log p(1) (quadratic)
    double largest = 0;         // the largest p(d)
};

// From this many states on a form's passes cost less than the table's S²
// terms; below, the table is as fast or faster (measured on a 300 x 300 grid,
// the marginal sweep against the table's: Potts 0.96x (sum) and 1.19x (max)
// at S = 4, 0.88x and 0.98x at 8; truncated linear 1.48x at 8, 1.14x at 16,
// 0.48x at 32; truncated quadratic 3.1x at 8, 0.89x at 32).  recognisePsi's
// form is used from there on unless asked for every S.
inline std::int32_t formFromStates(PsiKind k) { return k == PsiKind::Potts ? 8 : 32; }

// Above this many states the quadratic form's envelope rows would not fit on
// the stack of a sweep; its messages then go by the table.
constexpr std::int32_t kQuadFormStates = 1024;

inline const char* psiKindName(PsiKind k) {
    switch (k) {
        case PsiKind::Potts: return "potts";
        case PsiKind::TruncLinear: return "trunclinear";
        case PsiKind::TruncQuad: return "truncquad";
        default: return "table";
    }
}

// The form of a shared S x S ψ (column-major), read to within a few units in
// the last place: every entry a finite number > 0 and within 8 ulps of
// p(|i − j|); Potts where every p(d ≥ 1) is within 8 ulps of p(1); else, with
// p(1) < p(0) and the costs c(d) = log(p(0)/p(d)) within 16·S ulps of
// (1 + c(d)) of w·min(d, t) (linear) or w·min(d², t) (quadratic), w = c(1),
// t = c(S − 1)/w.  Otherwise, and for S < 2, kind Table.
inline PsiForm recognisePsi(const double* psi, std::int32_t S) {
    PsiForm table, f;
    if (S < 2) return table;
    const std::size_t n = std::size_t(S);
    const double eps = std::numeric_limits<double>::epsilon();
    auto near = [&](double a, double b, double ulps) { return std::fabs(a - b) <= ulps * eps * std::fabs(b); };
    for (std::size_t j = 0; j < n; j++)
        for (std::size_t i = 0; i < n; i++) {
            const double x = psi[i + n * j], p = psi[n * (i > j ? i - j : j - i)];
            if (!(x > 0 && x <= kNormalMax) || !near(x, p, 8)) return table;
        }
    f.p = psi;
    for (std::size_t d = 0; d < n; d++) f.largest = psi[n * d] > f.largest ? psi[n * d] : f.largest;
    bool potts = true;
    for (std::size_t d = 2; d < n; d++) potts = potts && near(psi[n * d], psi[n], 8);
    if (potts) {
        f.kind = PsiKind::Potts;
        return f;
    }
    const double p0 = psi[0];
    if (!(psi[n] < p0)) return table;
    auto cost = [&](std::size_t d) { return std::log(p0 / psi[n * d]); };
    const double w = cost(1), top = cost(n - 1) / w;
    if (!(w > 0) || !(top >= 1)) return table;
    for (int quadratic = 0; quadratic < 2; quadratic++) {
        bool fits = true;
        for (std::size_t d = 1; d < n && fits; d++) {
            const double u = quadratic ? double(d) * double(d) : double(d), c = cost(d);
            fits = std::fabs(c - w * (u < top ? u : top)) <= 16 * double(S) * eps * (1 + c);
        }
        if (fits) {
            f.kind = quadratic ? PsiKind::TruncQuad : PsiKind::TruncLinear;
            f.ratio = psi[n] / p0;
            f.weight = w;
            return f;
        }
    }
    return table;
}

namespace psiform {

// The largest entry of t, where it is (the first), and the second largest
// (another position's); false where an entry is not a finite number ≥ 0 or
// every entry is 0.
template <int FixedS>
inline bool scanTemp(const double* t, std::int32_t runtimeS, double* top, std::int32_t* at, double* second) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    // without branches on the data: the largest, then its first position,
    // then the largest elsewhere
    double a = t[0];
    int ok = 1;
    for (std::int32_t i = 0; i < S; i++) {
        const double x = t[i];
        ok &= x >= 0 && x <= kNormalMax;
        a = x > a ? x : a;
    }
    std::int32_t ia = S;
    for (std::int32_t i = S - 1; i >= 0; i--) ia = t[i] == a ? i : ia;
    double b = 0;
    for (std::int32_t i = 0; i < S; i++) b = i != ia && t[i] > b ? t[i] : b;
    *top = a;
    *at = ia;
    *second = b;
    return ok && a > 0;
}

inline std::int32_t distance(std::int32_t i, std::int32_t j) { return i > j ? i - j : j - i; }

// Max-product: newm plainly, and (but for Potts, where it is j) into at[j]
// (as a double, exact) the best i of the untruncated form for j, whose term
// and the largest's are the two that newm(j) is the larger of.
template <int FixedS>
inline void maxTerms(const PsiForm& f, const double* __restrict t, double* __restrict newm, double* __restrict at,
                     std::int32_t runtimeS, double top, std::int32_t a, double second) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    const std::size_t n = std::size_t(S);
    const double* p = f.p;
    auto finish = [&](std::int32_t j, std::int32_t i) {
        const double x = p[n * std::size_t(distance(i, j))] * t[i], y = p[n * std::size_t(distance(a, j))] * top;
        newm[j] = x >= y ? x : y;
        at[j] = i;
    };
    switch (f.kind) {
        case PsiKind::Potts: {
            const double p0 = p[0], p1 = p[n];
            for (std::int32_t j = 0; j < S; j++) {
                const double other = j == a ? second : top;
                const double x = p0 * t[j], y = p1 * other;
                newm[j] = x >= y ? x : y;
            }
            return;
        }
        default: {  // TruncQuad
            const std::int32_t cap = FixedS ? FixedS : kQuadFormStates;
            double h[cap], z[cap + 1];
            std::int32_t v[cap];
            for (std::int32_t i = 0; i < S; i++) h[i] = t[i] > 0 ? -std::log(t[i]) : starmrf::kInfinity;
            const std::int32_t count = starmrf::lowerEnvelope(h, S, f.weight, v, z);
            std::int32_t k = 0;
            for (std::int32_t j = 0; j < S; j++) {
                while (k + 1 < count && z[k + 1] < double(j)) k++;
                finish(j, v[k]);
            }
            return;
        }
    }
}

// Max-product, truncated linear: newm(j) = max(p(0)·g(j), p(S − 1)·max t) with
// g(j) = max_i r^|i − j|·t(i) by the two passes, t and p brought near 1 by
// powers of two first (every term in range, the same ratios), so that no
// entry needs forming again.
template <int FixedS>
inline void linearTerms(const PsiForm& f, const double* __restrict t, double* __restrict newm, std::int32_t runtimeS,
                        double top) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    const double r = f.ratio, s = std::ldexp(1.0, -exponentOf(top)), sp = std::ldexp(1.0, -exponentOf(f.largest));
    const double p0 = f.p[0] * sp, cap = f.p[std::size_t(S) * std::size_t(S - 1)] * sp * (top * s);
    newm[0] = t[0] * s;
    for (std::int32_t j = 1; j < S; j++) {
        const double x = t[j] * s, v = r * newm[j - 1];
        newm[j] = x >= v ? x : v;
    }
    for (std::int32_t j = S - 2; j >= 0; j--) {
        const double v = r * newm[j + 1];
        newm[j] = newm[j] >= v ? newm[j] : v;
    }
    for (std::int32_t j = 0; j < S; j++) {
        const double x = p0 * newm[j];
        newm[j] = x >= cap ? x : cap;
    }
}

// Sum-product Potts, plainly: the sums after j into newm first.
template <int FixedS>
inline void pottsSums(const PsiForm& f, const double* __restrict t, double* __restrict newm, std::int32_t runtimeS,
                      double scaleT, double scaleP) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    const double p0 = f.p[0] * scaleP, p1 = f.p[S] * scaleP;
    double after = 0;
    for (std::int32_t j = S - 1; j >= 0; j--) {
        newm[j] = after;
        after += t[j] * scaleT;
    }
    double before = 0;
    for (std::int32_t j = 0; j < S; j++) {
        const double x = t[j] * scaleT;
        newm[j] = p0 * x + p1 * (before + newm[j]);
        before += x;
    }
}

}  // namespace psiform

// The message from temp t by the form f (see the top of this file), into out
// (newm: S doubles of room); false: left to the table's road, nothing
// written that it reads.
template <int FixedS, bool Max>
inline bool formedMessage(const PsiForm& f, const double* __restrict t, double* __restrict newm, double* out,
                          std::int32_t runtimeS) {
    using namespace psiform;
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    if (f.kind == PsiKind::Table || (!Max && f.kind != PsiKind::Potts) ||
        (f.kind == PsiKind::TruncQuad && !FixedS && S > kQuadFormStates))
        return false;
    double top, second;
    std::int32_t a;
    if (!scanTemp<FixedS>(t, S, &top, &a, &second)) return false;
    if constexpr (Max) {
        if (f.kind == PsiKind::TruncLinear) {
            linearTerms<FixedS>(f, t, newm, S, top);
            double Z, unusedI;
            sumproduct::rowSum<false>(newm, nullptr, S, &Z, &unusedI);
            sumproduct::divideRow<false>(newm, nullptr, out, nullptr, std::size_t(S), Z, 0);
            return true;
        }
        maxTerms<FixedS>(f, t, newm, out, S, top, a, second);
    } else
        pottsSums<FixedS>(f, t, newm, S, 1.0, 1.0);
    double Z, unusedI;
    sumproduct::rowSum<false>(newm, nullptr, S, &Z, &unusedI);
    int tiny = 0;
    for (std::int32_t j = 0; j < S; j++) tiny |= newm[j] < kNormalMin;
    if (tiny || !sumproduct::sumUsable<false>(Z, 0)) {
        // every term p·t has two non-zero factors: scaled by the largest's exponent
        const int M = exponentOf(f.largest) + exponentOf(top);
        if constexpr (Max) {
            const std::size_t n = std::size_t(S);
            // the same two terms, scaled (plainly, both may have underflowed)
            const bool potts = f.kind == PsiKind::Potts;
            for (std::int32_t j = 0; j < S; j++) {
                const std::int32_t i = potts ? j : std::int32_t(out[j]);
                const double x = scaledProduct(f.p[n * std::size_t(distance(i, j))], t[i], M);
                const double y = potts ? scaledProduct(f.p[n], j == a ? second : top, M)
                                       : scaledProduct(f.p[n * std::size_t(distance(a, j))], top, M);
                newm[j] = x >= y ? x : y;
            }
        } else {
            // t and p brought near 1 by powers of two: every sum and product
            // in range, the same ratios
            pottsSums<FixedS>(f, t, newm, S, std::ldexp(1.0, -exponentOf(top)),
                              std::ldexp(1.0, -exponentOf(f.largest)));
        }
        sumproduct::rowSum<false>(newm, nullptr, S, &Z, &unusedI);
    }
    sumproduct::divideRow<false>(newm, nullptr, out, nullptr, std::size_t(S), Z, 0);
    return true;
}
