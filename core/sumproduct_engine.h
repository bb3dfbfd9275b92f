// The synchronous sum-product sweeps, written once for real and for complex
// arithmetic (Complex = false: * and /; true: the R/I pairs of complex_ops.h,
// the squared-modulus test).  Kestrane and Vossiter run it; each module
// brings its own trace lines and refusal text as a Trace policy:
//
//   struct Trace {
//       static const char* const maximizeRefusal;        // Maximize != 0
//       static void iteration(double shown);             // start of a sweep
//       static void node(n, d, base);                    // message step, each node
//       static void slot(j, nb, k);                      // ... each slot
//       static void potential(j, pot_ijR, pot_ijI, S);   // the oriented potential
//       static void multiplying(neighbour);              // before each lookup of temp
//       static void temp(tempR, tempI, S);
//       static void newm(newmR, newmI, S);
//       static void newMessages(new_msgR, new_msgI, E, S);
//       static void product(prodR, prodI, S);            // belief step, each node
//       static void newBeliefs(new_belR, new_belI, V, S);
//       static void entry(nb, ob, err);                  // convergence test, each entry
//       static void converged(flag);
//       static void lookup(from, to);                    // findEdge (star_graph.h), as stated
//       static void checking(p, value, to);
//   };
//
// Message k from n to nb = starE[k]:
//     newm(a) = Σ_b ψ_k(b, a) · temp(b),  temp = NodePot(n, ·) · Π_{slots i ≠ j} old_msg[rev_i]
// with ψ_k reading slice k with its first index over the states of the
// lower-numbered end: ψ_k(b, a) = EdgePot(b, a, k) when n < nb, EdgePot(a, b, k)
// otherwise; new_msg[k] = newm / Σ newm.  Beliefs new_bel[n] ∝ NodePot(n, ·) ·
// Π_j new_msg[rev_j].  Converged when no entry moved by more than OptTol:
// |Δ| (real) or |Δ|² against OptTol² (complex), every entry visited.
//
// Two roads, the same bits on every input:
//   - as stated (traced builds, graphs whose runs overlap): every reverse edge
//     looked up where it is used (each lookup traced), the new tables copied
//     into the old ones;
//   - fast (everything else): the reverse-edge table, the products of the
//     other messages in registers, beliefs and the convergence test in one
//     pass, old and new tables exchanged, and the nodes split over threads
//     (worker_pool.h).  A synchronous sweep reads only the previous sweep's
//     messages, so the split changes no result; the converged flag and the
//     change are reduced by the same rules as one pass over every entry.
// Both form each product in the same association: factor by factor in slot
// order up to kRegisterDegree, above it the prefix NodePot(n, ·)·Π_{i < j}
// in_i times the suffix in_{j+1}·(… in_{d−1}) (linear in the degree).
// Every running product of messages is kept in range (scaled_rows.h): used as
// it is wherever its plain steps keep every entry, scaled by a power of two
// only at a step that would lose one.  The fast road forms its products
// plainly and watches them cheaply, forming one again with the exact test of
// every step only where the watch fails (out of line, so that the common road
// keeps its rows in registers); the road as stated takes the exact test at
// every step; both give the same bits.  A normaliser that cannot be used as it
// is (too small, not finite) has its row formed again scaled (newm term by
// term, beliefs by one power of two).
//
// A module may vary the scheme through a Policy (the last template argument,
// PlainScheme by default: no variation, nothing of it compiled in):
//
//   struct Policy {
//       static constexpr bool kHooks;   // false: none of the below is called
//       static constexpr bool kMax;     // real: newm(a) = max_b ψ_k(b, a)·temp(b)
//       // where ψ_k lies: its slice, and whether b runs at stride 1 in it
//       // (ψ_k(b, a) at b + a·S) or at stride S (at a + b·S)
//       static bool slice(m, n, nb, k, S, &R, &I);
//       // after new_msg[k] = newm / Σ newm, with old_msg[k] and S doubles of scratch
//       static void finishMessage(m, newR, newI, oldR, oldI, scratchR, scratchI, S);
//       static bool sweepDone(m, report);   // the calling thread, after every sweep:
//                                           // false ends the run there (tables whole)
//       static std::int32_t threadCount(m); // parts wanted (threaded builds)
//   };
//
// A policy that sweeps a share of a graph split over processes adds the cut
// exchange (fast road only; without kCutExchange none of it is compiled in):
//
//   static constexpr bool kCutExchange = true;
//   static void beforeMessages(m, f);  // the tables of this sweep (FlatTablesOf<Real>)
//   static void afterMessages(m, f);   // own messages formed; the cut's arrive
//   static void reduceTest(m, &done, &largest);  // this share's test, made the whole's
#pragma once

#include "allocator.h"
#include "complex_ops.h"
#include "fixed_states.h"
#include "row_tables.h"
#include "scaled_rows.h"
#include "star_graph.h"
#include "worker_pool.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Real: the value type of potentials, messages and beliefs (double, or float
// for real arithmetic); the tolerance is double on every road.
template <typename Real>
struct SumProductModelOf {
    std::int32_t nNodes, nStates, nEdges;
    const Real *NodePotR, *NodePotI;  // nNodes x nStates; I null in real arithmetic
    const Real *EdgePotR, *EdgePotI;  // nStates x nStates x nEdges
    std::int32_t Maximize, MaxIter;
    double OptTol;
    const StarGraph* graph;
    const std::int32_t* rev;  // reverseEdgeTable(graph), or null where runs overlap
};

// The module's tables (allocRows: each table's rows lie in one block), imaginary
// parts null in real arithmetic.  The engine may exchange old and new tables.
template <typename Real>
struct SumProductTablesOf {
    Real **prod_of_msgsR, **old_belR, **new_belR, **old_msgR, **new_msgR;
    Real **prod_of_msgsI, **old_belI, **new_belI, **old_msgI, **new_msgI;
    Real *newmR, *newmI, *pot_ijR, *pot_ijI, *tempR, *tempI;
};

using SumProductModel = SumProductModelOf<double>;
using SumProductTables = SumProductTablesOf<double>;

// What a run reports: the sweeps run (the converged one included), whether
// the last sweep's test succeeded, and that sweep's largest change measured
// as the test measures it: max |Δ| over the belief entries (real), or
// sqrt(max |Δ|²) (complex, one root of the largest square).  NaN when some
// entry's change was NaN, and NaN after zero sweeps (nothing was measured).
// refusal: null, or why the scheme refused the model in its first sweep (the
// tables are then the caller's to release, their values undefined).
struct SweepReport {
    std::int32_t sweeps;
    bool converged;
    double delta;
    const char* refusal;
};

// A trace that prints nothing, for gateways of our own and tests; a user adds
// its maximizeRefusal:  struct Quiet : SilentTrace { static const char* const maximizeRefusal; };
struct SilentTrace {
    static void iteration(double) {}
    static void node(std::int32_t, std::int32_t, std::int32_t) {}
    static void slot(std::int32_t, std::int32_t, std::int32_t) {}
    template <typename Real>
    static void potential(std::int32_t, const Real*, const Real*, std::int32_t) {}
    static void multiplying(std::int32_t) {}
    template <typename Real>
    static void temp(const Real*, const Real*, std::int32_t) {}
    template <typename Real>
    static void newm(const Real*, const Real*, std::int32_t) {}
    template <typename Real>
    static void newMessages(Real* const*, Real* const*, std::int32_t, std::int32_t) {}
    template <typename Real>
    static void product(const Real*, const Real*, std::int32_t) {}
    template <typename Real>
    static void newBeliefs(Real* const*, Real* const*, std::int32_t, std::int32_t) {}
    static void entry(double, double, double) {}
    static void converged(bool) {}
    static void lookup(std::int32_t, std::int32_t) {}
    static void checking(std::int32_t, std::int32_t, std::int32_t) {}
};

// The scheme as stated: Kestrane and Vossiter.
struct PlainScheme {
    static constexpr bool kHooks = false;
    static constexpr bool kMax = false;
};

namespace sumproduct {

// Slice k of an edge-potential array, nStates² entries from its first.
template <typename Real>
inline const Real* edgeSlice(const Real* EdgePot, std::int32_t k, std::int32_t S) {
    return EdgePot ? EdgePot + std::size_t(k) * std::size_t(S) * std::size_t(S) : nullptr;
}

// Entry (n, s) of NodePot.
template <typename Real>
inline Real nodePot(const Real* NodePot, const SumProductModelOf<Real>& m, std::int32_t n, std::int32_t s) {
    return NodePot[at2(n, m.nNodes, s)];
}

// out = a·b entry by entry (out may be a), kept in range (scaled_rows.h).
// Returns the power of two t taken out: out stands for a·b·2^t.
template <bool Complex, typename Real>
inline int productKeptRow(const Real* aR, const Same<Real>* aI, const Real* bR, const Same<Real>* bI, Real* outR,
                          Same<Real>* outI, std::int32_t S) {
    if constexpr (Complex)
        return productKept(aR, aI, bR, bI, outR, outI, S);
    else
        return productKept(aR, bR, outR, S);
}

template <bool Complex, typename Real>
inline int keepRowInBand(Real* R, Same<Real>* I, std::int32_t S) {
    if constexpr (Complex)
        return keepInBand(R, I, S);
    else
        return keepRealInBand(R, S);
}

template <bool Complex, typename Real>
inline void loadNodePot(const SumProductModelOf<Real>& m, std::int32_t n, Real* R, Same<Real>* I, std::int32_t S) {
    for (std::int32_t s = 0; s < S; s++) {
        R[s] = nodePot(m.NodePotR, m, n, s);
        if constexpr (Complex) I[s] = nodePot(m.NodePotI, m, n, s);
    }
}

// out = v / Z for count entries (complex: one |Z|² for them all, the
// quotients those of divideR and divideI); out may be v.  Complex quotients
// whose products are rounded to double (the Windows builds) lose entries
// when |Z| is far from 1 (|Z|² leaves the range, or a·c underflows): there v
// and Z are first divided by one power of two 2^k near |Z|; the same
// quotients wherever the plain ones and the scaled entries are normal.
template <bool Complex, typename Real>
inline void divideRow(const Real* vR, const Same<Real>* vI, Real* outR, Same<Real>* outI, std::size_t count, Real ZR,
                      Same<Real> ZI) {
    if constexpr (Complex) {
        const Real big = magnitude(ZR, ZI);
        const bool narrow = sizeof(Wide) == sizeof(Real) || divisorNorm(ZR, ZI) > std::numeric_limits<Wide>::max() ||
                            divisorNorm(ZR, ZI) < std::numeric_limits<Wide>::min();
        if (narrow && (big < 0.5 || big >= 2) && big != 0 && big <= RangeOf<Real>::normalMax && ZR == ZR && ZI == ZI) {
            const int k = exponentOf(big);
            const Real cR = std::ldexp(ZR, -k), cI = std::ldexp(ZI, -k);
            const Real f1 = std::ldexp(1.0, -(k / 2)), f2 = std::ldexp(1.0, -(k - k / 2));
            const Wide norm = divisorNorm(cR, cI);
            for (std::size_t s = 0; s < count; s++) {
                const Real aR = vR[s] * f1 * f2, aI = vI[s] * f1 * f2;
                const Real r = divideByR(aR, aI, cR, cI, norm), i = divideByI(aR, aI, cR, cI, norm);
                outR[s] = r;
                outI[s] = i;
            }
            return;
        }
        const Wide norm = divisorNorm(ZR, ZI);
        for (std::size_t s = 0; s < count; s++) {
            const Real r = divideByR(vR[s], vI[s], ZR, ZI, norm), i = divideByI(vR[s], vI[s], ZR, ZI, norm);
            outR[s] = r;
            outI[s] = i;
        }
    } else {
        for (std::size_t s = 0; s < count; s++) outR[s] = vR[s] / ZR;
    }
}

// Σ v from the first entry, and whether that normaliser can be used as it
// is: finite, and not so small that the entries it sums may have left the
// normal range (then the row is formed again, scaled).
template <bool Complex, typename Real>
inline void rowSum(const Real* vR, const Same<Real>* vI, std::int32_t S, Real* ZR, Same<Real>* ZI) {
    *ZR = *ZI = 0;
    for (std::int32_t s = 0; s < S; s++) {
        *ZR += vR[s];
        if constexpr (Complex) *ZI += vI[s];
    }
}

// The least sum that is used as it is: 2^-900 in double (the bottom of the
// normal range raised by twice the mantissa and a margin), its like in float.
template <typename Real>
constexpr Real kUsableSumOf =
    powerOfTwo<Real>(std::numeric_limits<Real>::min_exponent + 2 * std::numeric_limits<Real>::digits + 15);
const double kUsableSum = kUsableSumOf<double>;

template <bool Complex, typename Real>
inline bool sumUsable(Real ZR, Same<Real> ZI) {
    const Real a = std::fabs(ZR), b = Complex ? std::fabs(ZI) : 0;
    const Real big = a > b ? a : b;
    return big >= kUsableSumOf<Real> && big <= RangeOf<Real>::normalMax && ZI == ZI;
}

// out = v / Σ v, the sum taken from the first entry; where that sum cannot be
// used as it is, v is first brought to a largest magnitude near 1 by a power
// of two (the same quotients wherever the plain ones are right).
template <bool Complex, typename Real>
inline void normaliseInto(const Real* vR, const Same<Real>* vI, Real* outR, Same<Real>* outI, std::int32_t S) {
    Real ZR, ZI;
    rowSum<Complex>(vR, vI, S, &ZR, &ZI);
    if (!sumUsable<Complex>(ZR, ZI)) {
        int e;
        if constexpr (Complex)
            e = largestExponent(vR, vI, S);
        else
            e = largestRealExponent(vR, S);
        if (e != 0) {
            for (std::int32_t s = 0; s < S; s++) {
                outR[s] = std::ldexp(vR[s], -e);
                if constexpr (Complex) outI[s] = std::ldexp(vI[s], -e);
            }
            vR = outR;
            vI = outI;
            rowSum<Complex>(vR, vI, S, &ZR, &ZI);
        }
    }
    divideRow<Complex>(vR, vI, outR, outI, std::size_t(S), ZR, ZI);
}

#if defined(__SSE2__)
// Real sums of an even fixed state count from 4 in double with ψ_k(b, ·) contiguous:
// two entries of newm to a register (lanes a, a + 1), row b times temp(b)
// added to every sum at once, each lane the sum over b in ascending order
// from +0 as the scalar loop adds it.  Where ψ_k(·, a) is contiguous the
// scalar loop stays: the lanes would need the products interleaved, and the
// operand order of each addition (which NaN an SSE addition of two passes on)
// would follow the register allocation rather than the source.
template <int FixedS>
constexpr bool kPairedNewm = FixedS >= 4 && FixedS % 2 == 0;

template <int S>
inline void formNewmPaired(const double* __restrict slice, const double* __restrict t, double* __restrict out) {
    __m128d acc[S / 2];
    for (int i = 0; i < S / 2; i++) acc[i] = _mm_setzero_pd();
    for (int b = 0; b < S; b++) {
        const __m128d tb = _mm_set1_pd(t[b]);
        for (int i = 0; i < S / 2; i++) acc[i] = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(slice + b * S + 2 * i), tb), acc[i]);
    }
    for (int i = 0; i < S / 2; i++) _mm_storeu_pd(out + 2 * i, acc[i]);
}

// Whether an entry of newm is below the smallest normal number or NaN: the
// whole row compared at once.
template <int S>
inline bool anyBelowNormalPaired(const double* v) {
    const __m128d least = _mm_set1_pd(RangeOf<double>::normalMin);
    __m128d low = _mm_cmpnge_pd(_mm_loadu_pd(v), least);
    for (int i = 1; i < S / 2; i++) low = _mm_or_pd(low, _mm_cmpnge_pd(_mm_loadu_pd(v + 2 * i), least));
    return _mm_movemask_pd(low) != 0;
}
#else
template <int FixedS>
constexpr bool kPairedNewm = false;
#endif

// newm(a) = Σ_b ψ_k(b, a)·temp(b), each sum over b in ascending order from 0,
// with ψ_k(b, a) at b·StrideB + a·strideA of the slice (max-product: the
// largest term instead of the sum; a NaN term makes the entry NaN).
template <bool Complex, int FixedS, int StrideB, bool Max = false, typename Real = double>
inline void formNewmStrided(const Real* __restrict sliceR, const Same<Real>* __restrict sliceI,
                            const Real* __restrict tR, const Same<Real>* __restrict tI, Real* __restrict newR,
                            Same<Real>* __restrict newI, std::int32_t runtimeS) {
#if defined(__SSE2__)
    if constexpr (!Complex && !Max && StrideB != 1 && std::is_same_v<Real, double> && kPairedNewm<FixedS>) {
        formNewmPaired<FixedS>(sliceR, tR, newR);
        return;
    }
#endif
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    const std::size_t strideB = StrideB == 1 ? 1 : std::size_t(S), strideA = StrideB == 1 ? std::size_t(S) : 1;
    if (!Complex && !Max && StrideB != 1) {
        // ψ_k(b, ·) lies contiguous: every sum at once, b outermost (the same
        // sums in the same order, side by side).
        for (std::int32_t a = 0; a < S; a++) newR[a] = 0;
        for (std::int32_t b = 0; b < S; b++) {
            const Real tb = tR[b];
            const Real* col = sliceR + std::size_t(b) * std::size_t(S);
            for (std::int32_t a = 0; a < S; a++) newR[a] = col[a] * tb + newR[a];
        }
        return;
    }
    for (std::int32_t a = 0; a < S; a++) {
        Real accR = 0, accI = 0;
        bool nan = false;
        for (std::int32_t b = 0; b < S; b++) {
            const std::size_t at = b * strideB + a * strideA;
            if constexpr (Max && !Complex) {
                const Real term = sliceR[at] * tR[b];
                accR = b == 0 || term > accR ? term : accR;
                nan |= term != term;
            } else if constexpr (Complex) {
                accR = accR + multiplyR(sliceR[at], sliceI[at], tR[b], tI[b]);
                accI = accI + multiplyI(sliceR[at], sliceI[at], tR[b], tI[b]);
            } else {
                accR = sliceR[at] * tR[b] + accR;
            }
        }
        if constexpr (Max && !Complex)
            newR[a] = nan ? std::numeric_limits<Real>::quiet_NaN() : accR;
        else
            newR[a] = accR;
        if constexpr (Complex) newI[a] = accI;
    }
}

// newm formed again where its plain sum cannot be used: every term
// ψ_k(b, a)·temp(b) scaled by one power of two 2^-M, M the exponent of the
// largest term, its factors' mantissas multiplied (scaled_rows.h), summed in
// the same order; the same quotients newm / Σ newm wherever the plain terms
// are normal.  Out of line: the rare road.
template <bool Complex, bool Max, typename Real>
STARMRF_NOINLINE void formNewmKept(const Real* sliceR, const Same<Real>* sliceI, bool bFirst, const Real* tR,
                                   const Same<Real>* tI, Real* newR, Same<Real>* newI, std::int32_t S) {
    const std::size_t strideB = bFirst ? 1 : std::size_t(S), strideA = bFirst ? std::size_t(S) : 1;
    int M = 0;
    bool any = false;
    for (std::int32_t a = 0; a < S; a++)
        for (std::int32_t b = 0; b < S; b++) {
            const std::size_t at = b * strideB + a * strideA;
            const Real x = Complex ? magnitude(sliceR[at], sliceI[at]) : std::fabs(sliceR[at]);
            const Real y = Complex ? magnitude(tR[b], tI[b]) : std::fabs(tR[b]);
            if (!(x != 0 && y != 0 && x <= RangeOf<Real>::normalMax && y <= RangeOf<Real>::normalMax)) continue;
            const int e = exponentOf(x) + exponentOf(y);
            M = any && M > e ? M : e;
            any = true;
        }
    for (std::int32_t a = 0; a < S; a++) {
        Real accR = 0, accI = 0;
        bool nan = false;
        for (std::int32_t b = 0; b < S; b++) {
            const std::size_t at = b * strideB + a * strideA;
            if constexpr (Complex) {
                Real pR, pI;
                scaledProduct(sliceR[at], sliceI[at], tR[b], tI[b], M, &pR, &pI);
                accR = accR + pR;
                accI = accI + pI;
            } else if constexpr (Max) {
                const Real term = scaledProduct(sliceR[at], tR[b], M);
                accR = b == 0 || term > accR ? term : accR;
                nan |= term != term;
            } else {
                accR = scaledProduct(sliceR[at], tR[b], M) + accR;
            }
        }
        newR[a] = Max && !Complex && nan ? std::numeric_limits<Real>::quiet_NaN() : accR;
        if constexpr (Complex) newI[a] = accI;
    }
}

// Whether an entry of newm below the normal range has a term of two non-zero
// factors (then that term underflowed, or may have: the entry is formed again
// scaled); an entry whose every term has a zero factor is a true zero.
template <bool Complex, typename Real>
STARMRF_NOINLINE bool termsUnderflowed(const Real* sliceR, const Same<Real>* sliceI, bool bFirst, const Real* tR,
                                       const Same<Real>* tI, const Real* nR, const Same<Real>* nI, std::int32_t S) {
    const std::size_t strideB = bFirst ? 1 : std::size_t(S), strideA = bFirst ? std::size_t(S) : 1;
    for (std::int32_t a = 0; a < S; a++) {
        if (!(std::fabs(nR[a]) < RangeOf<Real>::normalMin && (!Complex || std::fabs(nI[a]) < RangeOf<Real>::normalMin))) continue;
        for (std::int32_t b = 0; b < S; b++) {
            const std::size_t at = b * strideB + a * strideA;
            const bool psi = sliceR[at] != 0 || (Complex && sliceI[at] != 0);
            const bool temp = tR[b] != 0 || (Complex && tI[b] != 0);
            if (psi && temp) return true;
        }
    }
    return false;
}

// The message from temp: newm, then out = newm / Σ newm, newm formed again
// scaled (formNewmKept) where its plain sum cannot be used or a term of an
// entry below the normal range may have underflowed.  Both roads.  Returns
// whether every entry of out is known to have modulus at most 1 (real sums
// only; complex and max-product return nothing): where every entry of newm is at least the smallest
// normal number and their sum Z is usable, Z is at least each of them (a
// rounded sum of positive terms never falls below one of its terms), so each
// quotient newm(a) / Z is at most 1.
template <bool Complex, int FixedS, bool Max, typename Real>
inline auto messageFromTemp(const Real* sliceR, const Same<Real>* sliceI, bool bFirst, const Real* __restrict tR,
                            const Same<Real>* __restrict tI, Real* __restrict nR, Same<Real>* __restrict nI, Real* outR,
                            Same<Real>* outI, std::int32_t runtimeS) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    if (bFirst)
        formNewmStrided<Complex, FixedS, 1, Max>(sliceR, sliceI, tR, tI, nR, nI, S);
    else
        formNewmStrided<Complex, FixedS, 0, Max>(sliceR, sliceI, tR, tI, nR, nI, S);
    Real ZR, ZI;
    rowSum<Complex>(nR, nI, S, &ZR, &ZI);
    if constexpr (Complex || Max) {
        int tiny = 0;  // an entry below the normal range: its terms may have underflowed
        for (std::int32_t a = 0; a < S; a++)
            tiny |= (std::fabs(nR[a]) < RangeOf<Real>::normalMin) & (!Complex || std::fabs(Complex ? nI[a] : 0) < RangeOf<Real>::normalMin);
        if (!sumUsable<Complex>(ZR, ZI) ||
            (tiny && termsUnderflowed<Complex>(sliceR, sliceI, bFirst, tR, tI, nR, nI, S))) {
            formNewmKept<Complex, Max>(sliceR, sliceI, bFirst, tR, tI, nR, nI, S);
            rowSum<Complex>(nR, nI, S, &ZR, &ZI);
        }
        divideRow<Complex>(nR, nI, outR, outI, std::size_t(S), ZR, ZI);
    } else {
        int low = 0;  // an entry below the smallest normal number, or NaN
#if defined(__SSE2__)
        if constexpr (std::is_same_v<Real, double> && kPairedNewm<FixedS>)
            low = anyBelowNormalPaired<FixedS>(nR);
        else
#endif
            for (std::int32_t a = 0; a < S; a++) low |= !(nR[a] >= RangeOf<Real>::normalMin);
        int tiny = 0;  // an entry below the normal range: its terms may have underflowed
        if (low)
            for (std::int32_t a = 0; a < S; a++) tiny |= std::fabs(nR[a]) < RangeOf<Real>::normalMin;
        const bool usable = sumUsable<Complex>(ZR, ZI);
        if (!usable || (tiny && termsUnderflowed<Complex>(sliceR, sliceI, bFirst, tR, tI, nR, nI, S))) {
            formNewmKept<Complex, Max>(sliceR, sliceI, bFirst, tR, tI, nR, nI, S);
            rowSum<Complex>(nR, nI, S, &ZR, &ZI);
        }
        divideRow<Complex>(nR, nI, outR, outI, std::size_t(S), ZR, ZI);
        return !low && usable;
    }
}

// A policy may form real messages of its own (kFormsMessages, then
//   static bool formMessage<FixedS>(m, temp, newm, out, S);
// false: this message goes by ψ's slice after all); none of it is compiled in
// for a policy without kFormsMessages.
template <typename Policy, typename = void>
struct FormsMessages {
    static constexpr bool value = false;
};
template <typename Policy>
struct FormsMessages<Policy, decltype(void(Policy::kFormsMessages))> {
    static constexpr bool value = Policy::kFormsMessages;
};

// The message from temp: the policy's own where it forms this one, else by
// ψ's slice (messageFromTemp).
template <bool Complex, int FixedS, typename Policy, typename Real>
inline void policyMessage(const SumProductModelOf<Real>& m, const Real* sliceR, const Same<Real>* sliceI, bool bFirst,
                          const Real* __restrict tR, const Same<Real>* __restrict tI, Real* __restrict nR,
                          Same<Real>* __restrict nI, Real* outR, Same<Real>* outI, std::int32_t S) {
    if constexpr (!Complex && FormsMessages<Policy>::value)
        if (Policy::template formMessage<FixedS>(m, tR, nR, outR, S)) return;
    (void)m;
    messageFromTemp<Complex, FixedS, Policy::kMax>(sliceR, sliceI, bFirst, tR, tI, nR, nI, outR, outI, S);
}

// Slice k as the message from n to nb reads it; true when b runs at stride 1
// (ψ_k(b, a) at b + a·S).
template <typename Policy, typename Real>
inline bool potentialOf(const SumProductModelOf<Real>& m, const Real* EdgePotR, const Same<Real>* EdgePotI, std::int32_t n,
                        std::int32_t nb, std::int32_t k, std::int32_t S, const Real** sliceR,
                        const Real** sliceI) {
    if constexpr (Policy::kHooks) {
        return Policy::slice(m, n, nb, k, S, sliceR, sliceI);
    } else {
        (void)m;
        *sliceR = edgeSlice(EdgePotR, k, S);
        *sliceI = edgeSlice(EdgePotI, k, S);
        return n < nb;
    }
}

// ψ_k(b, a) = EdgePot(b, a, k) when n < nb (b at stride 1), EdgePot(a, b, k) otherwise.
template <bool Complex, int FixedS, typename Policy = PlainScheme, typename Real = double>
inline void formNewm(const SumProductModelOf<Real>& m, std::int32_t n, std::int32_t nb, std::int32_t k,
                     const Real* __restrict tR, const Same<Real>* __restrict tI, Real* __restrict newR,
                     Same<Real>* __restrict newI, std::int32_t runtimeS) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    const Real *sliceR, *sliceI;
    if (potentialOf<Policy>(m, m.EdgePotR, m.EdgePotI, n, nb, k, S, &sliceR, &sliceI))
        formNewmStrided<Complex, FixedS, 1, Policy::kMax>(sliceR, sliceI, tR, tI, newR, newI, S);
    else
        formNewmStrided<Complex, FixedS, 0, Policy::kMax>(sliceR, sliceI, tR, tI, newR, newI, S);
}

// ---------------------------------------------------------------------------
// The road as stated.

// temp of slot j of n as the fast road forms it: factor by factor in slot
// order up to kRegisterDegree, else the prefix NodePot(n, ·)·Π_{i < j} in_i
// times the suffix in_{j+1}·(in_{j+2}·(… in_{d−1})) formed from the last; each
// step kept in range, the prefix and suffix in the band (scaled_rows.h).
// spare: a row of room for the suffix.
template <bool Complex, typename Real>
void statedSlotProduct(const SumProductModelOf<Real>& m, const SumProductTablesOf<Real>* t, std::int32_t n, std::int32_t j,
                       Real* tR, Same<Real>* tI, Real* spareR, Same<Real>* spareI) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = m.nStates, base = runStart(g, n), d = runLength(g, n);
    auto in = [&](Real** table, std::int32_t i) {
        // every lookup was made (and traced) before: none fails here
        return table ? table[reverseEdge<SilentTrace>(g, m.rev, n, base + i)] : nullptr;
    };
    loadNodePot<Complex>(m, n, tR, tI, S);
    if (d <= kDirectDegree) {
        for (std::int32_t i = 0; i < d; i++)
            if (i != j) productKeptRow<Complex>(tR, tI, in(t->old_msgR, i), in(t->old_msgI, i), tR, tI, S);
        return;
    }
    for (std::int32_t i = 0; i < j; i++) {
        productKeptRow<Complex>(tR, tI, in(t->old_msgR, i), in(t->old_msgI, i), tR, tI, S);
        keepRowInBand<Complex>(tR, tI, S);
    }
    for (std::int32_t s = 0; s < S; s++) {
        spareR[s] = 1.0;
        if constexpr (Complex) spareI[s] = 0.0;
    }
    for (std::int32_t i = d - 1; i > j; i--) {
        productKeptRow<Complex>(in(t->old_msgR, i), in(t->old_msgI, i), spareR, spareI, spareR, spareI, S);
        keepRowInBand<Complex>(spareR, spareI, S);
    }
    productKeptRow<Complex>(tR, tI, spareR, spareI, tR, tI, S);
}

// Null, or the refusal met on the way.
template <bool Complex, typename Trace, typename Policy = PlainScheme, typename Real = double>
const char* statedMessageStep(const SumProductModelOf<Real>& m, SumProductTablesOf<Real>* t) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = m.nStates;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        if (DEBUG) Trace::node(n, d, base);
        for (std::int32_t j = 0; j < d; j++) {
            const std::int32_t k = base + j, nb = g.starE[k];
            const Real *sliceR, *sliceI;
            const bool bFirst = potentialOf<Policy>(m, m.EdgePotR, m.EdgePotI, n, nb, k, S, &sliceR, &sliceI);
            if (DEBUG) {
                Trace::slot(j, nb, k);
                for (std::int32_t x = 0; x < S; x++)
                    for (std::int32_t y = 0; y < S; y++) {
                        const std::size_t from = bFirst ? at2(x, S, y) : at2(y, S, x);
                        t->pot_ijR[at2(x, S, y)] = sliceR[from];
                        if constexpr (Complex) t->pot_ijI[at2(x, S, y)] = sliceI[from];
                    }
                Trace::potential(j, t->pot_ijR, t->pot_ijI, S);
            }
            // every lookup in the stated order (each traced), then the product
            for (std::int32_t i = 0; i < d; i++) {
                if (i == j) continue;
                if (DEBUG) Trace::multiplying(g.starE[base + i]);
                const std::int32_t r = reverseEdge<Trace>(g, m.rev, n, base + i);
                if (r < 0) return kEdgeNotFound;
            }
            statedSlotProduct<Complex>(m, t, n, j, t->tempR, t->tempI, t->newmR, t->newmI);
            if (DEBUG) Trace::temp(t->tempR, t->tempI, S);
            if (m.Maximize != 0) return Trace::maximizeRefusal;
            policyMessage<Complex, 0, Policy>(m, sliceR, sliceI, bFirst, t->tempR, t->tempI, t->newmR, t->newmI,
                                              t->new_msgR[k], Complex ? t->new_msgI[k] : nullptr, S);
            if (DEBUG) Trace::newm(t->newmR, t->newmI, S);
            if constexpr (Policy::kHooks)
                Policy::finishMessage(m, t->new_msgR[k], Complex ? t->new_msgI[k] : nullptr, t->old_msgR[k],
                                      Complex ? t->old_msgI[k] : nullptr, t->newmR, t->newmI, S);
        }
    }
    return nullptr;
}

template <bool Complex, typename Trace, typename Real>
const char* statedBeliefStep(const SumProductModelOf<Real>& m, SumProductTablesOf<Real>* t) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = m.nStates;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        Real* prodR = t->prod_of_msgsR[n];
        Real* prodI = Complex ? t->prod_of_msgsI[n] : nullptr;
        loadNodePot<Complex>(m, n, prodR, prodI, S);
        for (std::int32_t j = 0; j < d; j++) {
            const std::int32_t r = reverseEdge<Trace>(g, m.rev, n, base + j);
            if (r < 0) return kEdgeNotFound;
            productKeptRow<Complex>(prodR, prodI, t->new_msgR[r], Complex ? t->new_msgI[r] : nullptr, prodR, prodI, S);
        }
        if (DEBUG) Trace::product(prodR, prodI, S);
        normaliseInto<Complex>(prodR, prodI, t->new_belR[n], Complex ? t->new_belI[n] : nullptr, S);
    }
    return nullptr;
}

// The change of one belief entry as the test measures it, and the running
// largest change (NaN sticks).
template <bool Complex>
inline double entryChange(double newR, double newI, double oldR, double oldI) {
    if constexpr (Complex)
        return absSquared(newR - oldR, newI - oldI);
    else
        return absoluteDif(newR, oldR);
}

inline void noteChange(double change, double* largest) {
    if (change != change || *largest != *largest)
        *largest = change != change ? change : *largest;
    else if (change > *largest)
        *largest = change;
}

template <bool Complex>
inline double testTolerance(double OptTol) {
    return Complex ? OptTol * OptTol : OptTol;
}

template <bool Complex>
inline double reportedDelta(double largest) {
    return Complex ? std::sqrt(largest) : largest;
}

template <bool Complex, typename Trace, typename Real>
bool statedConvergenceTest(const SumProductModelOf<Real>& m, const SumProductTablesOf<Real>& t, double* largest) {
    const double tol = testTolerance<Complex>(m.OptTol);
    bool converged = true;
    for (std::int32_t n = 0; n < m.nNodes; n++)
        for (std::int32_t s = 0; s < m.nStates; s++) {
            const Real nbR = t.new_belR[n][s], obR = t.old_belR[n][s];
            const double change = Complex ? entryChange<Complex>(nbR, t.new_belI[n][s], obR, t.old_belI[n][s])
                                          : entryChange<Complex>(nbR, 0, obR, 0);
            if (DEBUG) Trace::entry(nbR, obR, absoluteDif(nbR, obR));
            noteChange(change, largest);
            if (clearsConverged(change, tol)) converged = false;
        }
    return converged;
}

template <bool Complex, typename Real>
void exchangeOldAndNew(SumProductTablesOf<Real>* t) {
    exchangeRowTables(&t->old_belR, &t->new_belR);
    exchangeRowTables(&t->old_msgR, &t->new_msgR);
    if constexpr (Complex) {
        exchangeRowTables(&t->old_belI, &t->new_belI);
        exchangeRowTables(&t->old_msgI, &t->new_msgI);
    }
}

template <bool Complex, typename Trace, typename Policy = PlainScheme, typename Real = double>
SweepReport runStated(const SumProductModelOf<Real>& m, SumProductTablesOf<Real>* t) {
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    SweepReport report = {0, false, std::numeric_limits<double>::quiet_NaN(), nullptr};
    bool done = false, go = true;
    while (!done && go && report.sweeps < m.MaxIter) {
        if (DEBUG) Trace::iteration(static_cast<Real>(report.sweeps));
        if ((report.refusal = statedMessageStep<Complex, Trace, Policy>(m, t))) return report;
        if (DEBUG) Trace::newMessages(t->new_msgR, t->new_msgI, E, S);
        if ((report.refusal = statedBeliefStep<Complex, Trace>(m, t))) return report;
        if (DEBUG) Trace::newBeliefs(t->new_belR, t->new_belI, V, S);
        double largest = 0;
        done = statedConvergenceTest<Complex, Trace>(m, *t, &largest);
        report.delta = reportedDelta<Complex>(largest);
        if (DEBUG) Trace::converged(done);
        report.sweeps++;
        if constexpr (Policy::kHooks) go = Policy::sweepDone(m, report);
        // The new values become the old ones: where every row is rewritten by
        // the next sweep (each position in exactly one run), by exchanging.
        if (m.graph->exactCover) {
            exchangeOldAndNew<Complex>(t);
        } else {
            copyRowTable(t->new_belR, t->old_belR, V, S);
            copyRowTable(t->new_msgR, t->old_msgR, E, S);
            if constexpr (Complex) {
                copyRowTable(t->new_belI, t->old_belI, V, S);
                copyRowTable(t->new_msgI, t->old_msgI, E, S);
            }
        }
    }
    // After an exchange the last sweep's values sit in the old tables.
    if (report.sweeps > 0 && m.graph->exactCover) exchangeOldAndNew<Complex>(t);
    report.converged = done;
    return report;
}

// ---------------------------------------------------------------------------
// The fast road.

// One sweep's tables as flat blocks: row r of a table at r·nStates.
template <typename Real>
struct FlatTablesOf {
    const Real *oldMsgR, *oldMsgI, *oldBelR, *oldBelI;
    Real *newMsgR, *newMsgI, *newBelR, *newBelI;
    bool oldBounded;  // every entry of the old messages has modulus ≤ 1
    // Per node, from the belief step that read the old messages: 1 where every
    // slot product of the node is known to keep every entry plainly (see
    // beliefProduct), so the message step forms them without a watch.
    std::uint8_t* plainSlots;
    bool newBounded;  // every entry of the new messages has modulus ≤ 1, as the message step found
};

// Per part: its node range, room for prefix and suffix products, and its
// share of the convergence test.
template <typename Real>
struct PartStateOf {
    std::int32_t firstNode, endNode;
    Real *suffixR, *suffixI;  // (maxDegree + 1) x nStates
    Real *tempR, *tempI, *newmR, *newmI, *prodR, *prodI;  // nStates each, where it is not fixed
    std::uint8_t* plainSlots;  // one per node of the graph, shared by the parts (each writes its own)
    bool converged;
    double largest;
    bool bounded;  // every message into the part's nodes this sweep has modulus ≤ 1
    bool sent;     // every message the part sent this sweep is known to have modulus ≤ 1
    std::int32_t splitFrom;  // nodes of this degree and above: messages formed by every part (split_node.h)
};

using FlatTables = FlatTablesOf<double>;
using PartState = PartStateOf<double>;

// Up to this degree each slot's product of the other messages is formed in
// registers, factor by factor in slot order; above it from prefix and suffix
// products, 3d row products per node instead of d(d − 1).
const std::int32_t kRegisterDegree = kDirectDegree;

// The pointers one part's message step reads and writes, held apart from the
// model so that writing a message cannot be taken to change them.
template <typename Real>
struct MessageStreamsOf {
    const Real *__restrict edgeR, *__restrict edgeI;      // EdgePot
    const Real *__restrict oldR, *__restrict oldI;        // old messages
    Real *__restrict outR, *__restrict outI;              // new messages
    const std::int32_t *__restrict rev, *__restrict starE;
    const SumProductModelOf<Real>* model;  // for a policy's hooks
};

// Whether every entry of a row has modulus at most 1 (NaN: no).
template <bool Complex, typename Real>
inline bool rowBounded(const Real* R, const Same<Real>* I, std::size_t count) {
    bool ok = true;
    for (std::size_t s = 0; s < count; s++) ok &= Complex ? R[s] * R[s] + I[s] * I[s] <= 1.0 : std::fabs(R[s]) <= Real(1);
    return ok;
}

// Whether every entry of a complex row is finite: their sum is (a NaN or an
// infinity among them leaves it NaN or infinite, as does an overflow).
inline bool rowFinite(const double* R, const double* I, std::int32_t S) {
    double sum = 0;
    for (std::int32_t s = 0; s < S; s++) sum += R[s] + I[s];
    return sum - sum == 0;
}

// Message k of n from temp, into row k of the new messages (policyMessage),
// then the policy's finish.  Real sums without a policy (BoundsKnown) return
// messageFromTemp's bound of the row.
template <bool Complex, typename Policy>
constexpr bool kBoundsKnown = !Complex && !Policy::kHooks && !Policy::kMax;
// Complex sums without a policy, Linux builds: the unwatched road returns
// whether every message it sent is finite (rowFinite).  The Windows builds
// keep the watched road: with the unwatched one beside it the compiler
// placed its instructions otherwise, and NaN operands of different bits
// met in the other order (the NaN signs of random inputs 230, 262, 284 and
// 591 of same_bits moved in the first sweep).
constexpr bool kUnwatchedComplex = !kWindowsBuild;
template <bool Complex, typename Policy>
constexpr bool kSumsSeen = Complex && kUnwatchedComplex && !Policy::kHooks && !Policy::kMax;

template <bool Complex, int FixedS, typename Policy = PlainScheme, typename Real = double>
inline auto sendMessage(const MessageStreamsOf<Real>& c, std::int32_t n, std::int32_t k, const Real* __restrict tR,
                        const Same<Real>* __restrict tI, Real* __restrict nR, Same<Real>* __restrict nI,
                        std::int32_t runtimeS) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    const std::size_t rowS = std::size_t(S), SS = rowS * rowS;
    const Real* sliceR = c.edgeR + std::size_t(k) * SS;
    const Real* sliceI = Complex ? c.edgeI + std::size_t(k) * SS : nullptr;
    bool bFirst = n < c.starE[k];
    if constexpr (Policy::kHooks) bFirst = Policy::slice(*c.model, n, c.starE[k], k, S, &sliceR, &sliceI);
    Real* outR = c.outR + std::size_t(k) * rowS;
    Real* outI = Complex ? c.outI + std::size_t(k) * rowS : nullptr;
    if constexpr (kBoundsKnown<Complex, Policy>) {
        return messageFromTemp<Complex, FixedS, Policy::kMax>(sliceR, sliceI, bFirst, tR, tI, nR, nI, outR, outI, S);
    } else {
        policyMessage<Complex, FixedS, Policy>(*c.model, sliceR, sliceI, bFirst, tR, tI, nR, nI, outR, outI, S);
        if constexpr (Policy::kHooks)
            Policy::finishMessage(*c.model, outR, outI, c.oldR + std::size_t(k) * rowS,
                                  Complex ? c.oldI + std::size_t(k) * rowS : nullptr, nR, nI, S);
    }
}

// temp of slot j formed again factor by factor, each step kept in range:
// where the plain product lost an entry (rare, so out of line).  The same
// steps as the road as stated.
template <bool Complex, typename Real>
STARMRF_NOINLINE void slotProductKept(const Real* phiR, const Same<Real>* phiI, const Real* const* inR,
                                      const Real* const* inI, std::int32_t d, std::int32_t j, Real* tR,
                                      Same<Real>* tI, std::int32_t S) {
    for (std::int32_t s = 0; s < S; s++) {
        tR[s] = phiR[s];
        if constexpr (Complex) tI[s] = phiI[s];
    }
    for (std::int32_t i = 0; i < d; i++)
        if (i != j) productKeptRow<Complex>(tR, tI, inR[i], Complex ? inI[i] : nullptr, tR, tI, S);
}

// The plain products of the fast road are watched cheaply.  Where every
// factor after the first has modulus at most 1 (Bounded: the messages of the
// table read, as the belief step that read them found), the modulus of a
// running product never grows, so a product whose end has every entry of
// magnitude at least 4·RangeOf<Real>::normalMin (a margin for max(|re|, |im|) against the
// modulus and for rounding) never left the range on its way (nor overflowed:
// real parts cannot grow, complex parts are tested at the end).  Otherwise
// every step is watched.  Where the watch fails, the product is formed again
// step by step with the exact test (productKept), which also passes over
// exact zeros from zero factors and over a NaN or an infinity of the inputs,
// giving the plain bits there.
template <typename Real>
constexpr Real kBoundedEnd = 4 * RangeOf<Real>::normalMin;

// How a slot product of the message step is watched: every step, its end
// (the factors bounded), or not at all (known to keep every entry).
enum Watch { kWatchEvery, kWatchEnd, kWatchNone };

// Every message of node n, of degree D (1 ... kRegisterDegree), from its
// node potential phi and the old messages into it: each slot's product of
// the others in slot order, formed state by state in registers; formed again
// row by row, kept in range, where the plain product lost an entry.
template <bool Complex, int FixedS, int D, Watch W, typename Policy = PlainScheme, typename Real = double>
inline auto sendFromRegisters(const MessageStreamsOf<Real>& c, std::int32_t n, std::int32_t base,
                              const Real* __restrict phiR, const Same<Real>* __restrict phiI, Real* __restrict tR,
                              Same<Real>* __restrict tI, Real* __restrict nR, Same<Real>* __restrict nI,
                              std::int32_t runtimeS) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    const std::size_t rowS = std::size_t(S);
    const Real *inR[D], *inI[D];
    for (int i = 0; i < D; i++) {
        inR[i] = c.oldR + std::size_t(c.rev[base + i]) * rowS;
        inI[i] = Complex ? c.oldI + std::size_t(c.rev[base + i]) * rowS : nullptr;
    }
    bool sent = true;
    for (int j = 0; j < D; j++) {
        int ok = 1;  // every step (or the end) within the watch
        for (std::int32_t s = 0; s < S; s++) {
            Real xR = phiR[s], xI = Complex ? phiI[s] : 0;
            for (int i = 0; i < D; i++) {
                if (i == j) continue;
                if constexpr (Complex) {
                    const Real r = multiplyR(xR, xI, inR[i][s], inI[i][s]);
                    xI = multiplyI(xR, xI, inR[i][s], inI[i][s]);
                    xR = r;
                    if constexpr (W == kWatchEvery) ok &= inWatch(xR, xI, RangeOf<Real>::normalMin);
                } else {
                    xR *= inR[i][s];
                    if constexpr (W == kWatchEvery) ok &= inWatch(xR, RangeOf<Real>::normalMin);
                }
            }
            if constexpr (W == kWatchEnd) {
                if constexpr (Complex)
                    ok &= inWatch(xR, xI, kBoundedEnd<Real>);
                else
                    ok &= std::fabs(xR) >= kBoundedEnd<Real>;
            }
            tR[s] = xR;
            if constexpr (Complex) tI[s] = xI;
        }
        if (W != kWatchNone && !ok) slotProductKept<Complex>(phiR, phiI, inR, inI, D, j, tR, tI, S);
        if constexpr (kBoundsKnown<Complex, Policy>) {
            sent &= sendMessage<Complex, FixedS, Policy>(c, n, base + j, tR, tI, nR, nI, S);
        } else {
            sendMessage<Complex, FixedS, Policy>(c, n, base + j, tR, tI, nR, nI, S);
            if constexpr (kSumsSeen<Complex, Policy> && W == kWatchNone)
                sent &= rowFinite(c.outR + std::size_t(base + j) * rowS, c.outI + std::size_t(base + j) * rowS, S);
        }
    }
    if constexpr (kBoundsKnown<Complex, Policy> || (kSumsSeen<Complex, Policy> && W == kWatchNone)) return sent;
}

// sendFromRegisters for a degree d in 1 ... kRegisterDegree, watched as told
// (real sums without a policy: the others keep the two watches).
template <bool Complex, int FixedS, int D, typename Policy, typename Real>
inline bool sendWatchedOf(Watch watch, const MessageStreamsOf<Real>& c, std::int32_t n, std::int32_t base,
                          const Real* __restrict phiR, const Same<Real>* __restrict phiI, Real* __restrict tR,
                          Same<Real>* __restrict tI, Real* __restrict nR, Same<Real>* __restrict nI, std::int32_t S) {
    switch (watch) {
        case kWatchNone: return sendFromRegisters<Complex, FixedS, D, kWatchNone, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S);
        case kWatchEnd: return sendFromRegisters<Complex, FixedS, D, kWatchEnd, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S);
        case kWatchEvery: return sendFromRegisters<Complex, FixedS, D, kWatchEvery, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S);
    }
    return true;
}

template <bool Complex, int FixedS, typename Policy, typename Real>
inline bool sendWatched(Watch watch, std::int32_t d, const MessageStreamsOf<Real>& c, std::int32_t n, std::int32_t base,
                        const Real* __restrict phiR, const Same<Real>* __restrict phiI, Real* __restrict tR,
                        Same<Real>* __restrict tI, Real* __restrict nR, Same<Real>* __restrict nI, std::int32_t S) {
    switch (d) {
        case 1: return sendWatchedOf<Complex, FixedS, 1, Policy>(watch, c, n, base, phiR, phiI, tR, tI, nR, nI, S);
        case 2: return sendWatchedOf<Complex, FixedS, 2, Policy>(watch, c, n, base, phiR, phiI, tR, tI, nR, nI, S);
        case 3: return sendWatchedOf<Complex, FixedS, 3, Policy>(watch, c, n, base, phiR, phiI, tR, tI, nR, nI, S);
        case 4: return sendWatchedOf<Complex, FixedS, 4, Policy>(watch, c, n, base, phiR, phiI, tR, tI, nR, nI, S);
    }
    return true;
}

// Every message of a node of degree d in 1 ... kRegisterDegree without a
// watch; whether every message is finite.  Out of line, so that the watched
// road beside it keeps its instructions.
template <bool Complex, int FixedS, typename Policy, typename Real>
STARMRF_NOINLINE bool sendUnwatchedNode(std::int32_t d, const MessageStreamsOf<Real>& c, std::int32_t n, std::int32_t base,
                                        const Real* phiR, const Same<Real>* phiI, Real* tR, Same<Real>* tI, Real* nR,
                                        Same<Real>* nI, std::int32_t S) {
    switch (d) {
        case 1: return sendFromRegisters<Complex, FixedS, 1, kWatchNone, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S);
        case 2: return sendFromRegisters<Complex, FixedS, 2, kWatchNone, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S);
        case 3: return sendFromRegisters<Complex, FixedS, 3, kWatchNone, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S);
        case 4: return sendFromRegisters<Complex, FixedS, 4, kWatchNone, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S);
    }
    return true;
}

// Split: some nodes' messages are formed by every part (split_node.h), not here.
template <bool Complex, int FixedS, typename Policy = PlainScheme, bool Split = false, typename Real = double>
void fastMessages(const SumProductModelOf<Real>& m, const FlatTablesOf<Real>& f, PartStateOf<Real>* part) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    const std::size_t rowS = std::size_t(S);
    const std::int32_t* rev = m.rev;
    Real* scratchR = part->suffixR;
    Real* scratchI = part->suffixI;
    // A fixed state count: temp and newm in registers; otherwise in the part's scratch.
    Real tRl[FixedS ? FixedS : 1], tIl[FixedS ? FixedS : 1], nRl[FixedS ? FixedS : 1], nIl[FixedS ? FixedS : 1];
    Real* tR = FixedS ? tRl : part->tempR;
    Real* tI = FixedS ? tIl : part->tempI;
    Real* nR = FixedS ? nRl : part->newmR;
    Real* nI = FixedS ? nIl : part->newmI;
    const MessageStreamsOf<Real> c = {m.EdgePotR, m.EdgePotI, f.oldMsgR, f.oldMsgI, f.newMsgR, f.newMsgI, rev, g.starE, &m};
    Real phiRl[FixedS ? FixedS : 1], phiIl[FixedS ? FixedS : 1];
    Real* phiR = FixedS ? phiRl : part->prodR;  // the belief step's room, free here
    Real* phiI = FixedS ? phiIl : part->prodI;
    bool sent = true;
    for (std::int32_t n = part->firstNode; n < part->endNode; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        if (d <= kRegisterDegree) {
            if (d == 0) continue;
            loadNodePot<Complex>(m, n, phiR, phiI, S);
            if constexpr (kBoundsKnown<Complex, Policy>) {
                const Watch watch = f.plainSlots[n] ? kWatchNone : f.oldBounded ? kWatchEnd : kWatchEvery;
                sent &= sendWatched<Complex, FixedS, Policy>(watch, d, c, n, base, phiR, phiI, tR, tI, nR, nI, S);
            } else {
                // Complex sums: unwatched where the belief product kept every
                // entry, as on the real road, and formed again on the watched
                // road where a message is not finite (see beliefProduct).
                if constexpr (kSumsSeen<Complex, Policy>)
                    if (f.plainSlots[n] && sendUnwatchedNode<Complex, FixedS, Policy>(d, c, n, base, phiR, phiI, tR, tI, nR, nI, S))
                        continue;
                if (f.oldBounded)
                    switch (d) {
                        case 1: sendFromRegisters<Complex, FixedS, 1, kWatchEnd, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S); break;
                        case 2: sendFromRegisters<Complex, FixedS, 2, kWatchEnd, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S); break;
                        case 3: sendFromRegisters<Complex, FixedS, 3, kWatchEnd, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S); break;
                        case 4: sendFromRegisters<Complex, FixedS, 4, kWatchEnd, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S); break;
                    }
                else
                    switch (d) {
                        case 1: sendFromRegisters<Complex, FixedS, 1, kWatchEvery, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S); break;
                        case 2: sendFromRegisters<Complex, FixedS, 2, kWatchEvery, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S); break;
                        case 3: sendFromRegisters<Complex, FixedS, 3, kWatchEvery, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S); break;
                        case 4: sendFromRegisters<Complex, FixedS, 4, kWatchEvery, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S); break;
                    }
            }
            continue;
        }
        if constexpr (Split)
            if (d >= part->splitFrom) continue;
        // Suffix row j = in_{j+1}·(in_{j+2}·(… in_{d−1})) (row d − 1 is 1);
        // row d is the running prefix NodePot(n, ·)·Π_{i < j} in_i.  Every
        // step kept in range, the prefix and suffix rows in the band, so that
        // their product keeps its largest entries; temp = prefix × suffix is
        // then the plain product times a power of two, which its message
        // normalises away (statedSlotProduct takes the same steps).
        auto inRow = [&](const Real* msg, std::int32_t i) { return msg + std::size_t(rev[base + i]) * rowS; };
        Real* lastR = scratchR + std::size_t(d - 1) * rowS;
        Real* lastI = Complex ? scratchI + std::size_t(d - 1) * rowS : nullptr;
        for (std::int32_t s = 0; s < S; s++) {
            lastR[s] = 1.0;
            if constexpr (Complex) lastI[s] = 0.0;
        }
        for (std::int32_t j = d - 2; j >= 0; j--) {
            Real* rowR = scratchR + std::size_t(j) * rowS;
            Real* rowI = Complex ? scratchI + std::size_t(j) * rowS : nullptr;
            productKeptRow<Complex>(inRow(f.oldMsgR, j + 1), Complex ? inRow(f.oldMsgI, j + 1) : nullptr, rowR + S,
                                    Complex ? rowI + S : nullptr, rowR, rowI, S);
            keepRowInBand<Complex>(rowR, rowI, S);
        }
        Real* preR = scratchR + std::size_t(d) * rowS;
        Real* preI = Complex ? scratchI + std::size_t(d) * rowS : nullptr;
        loadNodePot<Complex>(m, n, preR, preI, S);
        for (std::int32_t j = 0; j < d; j++) {
            Real* rowR = scratchR + std::size_t(j) * rowS;
            Real* rowI = Complex ? scratchI + std::size_t(j) * rowS : nullptr;
            productKeptRow<Complex>(preR, preI, rowR, rowI, tR, tI, S);
            if constexpr (kBoundsKnown<Complex, Policy>)
                sent &= sendMessage<Complex, FixedS, Policy>(c, n, base + j, tR, tI, nR, nI, S);
            else
                sendMessage<Complex, FixedS, Policy>(c, n, base + j, tR, tI, nR, nI, S);
            if (j + 1 < d) {  // the next prefix into suffix row j, no longer needed
                productKeptRow<Complex>(preR, preI, inRow(f.oldMsgR, j), Complex ? inRow(f.oldMsgI, j) : nullptr, rowR,
                                        rowI, S);
                keepRowInBand<Complex>(rowR, rowI, S);
                preR = rowR;
                preI = rowI;
            }
        }
    }
    if constexpr (kBoundsKnown<Complex, Policy>) part->sent = sent;
}

// prod = NodePot(n, ·) × the messages into n at rows at[0 ... d − 1], in slot
// order, plainly; D > 0 fixes the degree at compile time.  Returns whether
// the watch failed (then the caller forms it again, kept in range): the
// factors are tested for modulus at most 1 as they are read (Known: the
// message step found them so, no factor is tested), and where they all are,
// the end is watched as sendFromRegisters watches a bounded product;
// *bounded is cleared where one is not.
//
// Where the watch passes, every slot product of n in the next sweep, which
// multiplies the same NodePot by these messages less one in the same order,
// keeps every entry (fastBeliefs notes it in plainSlots).  Each of its steps
// multiplies by a factor of magnitude at most 1, so step by step its
// magnitude is at least that of this product (rounding is monotone), at
// least 4·RangeOf<Real>::normalMin, and at most that of NodePot: no step
// underflows, and no real step overflows.  A complex product keeps its
// modulus, not its parts: (1.5e308 + 1.5e308i)·(0.7 + 0.7i) overflows, and
// the message step forms again a node whose messages are not finite.
template <bool Complex, int FixedS, int D, bool Known, typename Real>
inline bool beliefProduct(const SumProductModelOf<Real>& m, const FlatTablesOf<Real>& f, std::int32_t n, const std::int32_t* at,
                          std::int32_t runtimeD, Real* pR, Same<Real>* pI, bool* bounded) {
    const std::int32_t S = FixedS ? FixedS : m.nStates, d = D ? D : runtimeD;
    const std::size_t rowS = std::size_t(S);
    loadNodePot<Complex>(m, n, pR, pI, S);
    int small = 1;  // every factor of modulus ≤ 1
    for (std::int32_t j = 0; j < d; j++) {
        const std::size_t row = std::size_t(at[j]) * rowS;
        const Real* mR = f.newMsgR + row;
        const Real* mI = Complex ? f.newMsgI + row : nullptr;
        for (std::int32_t s = 0; s < S; s++) {
            if constexpr (Complex) {
                const Real r = multiplyR(pR[s], pI[s], mR[s], mI[s]), i = multiplyI(pR[s], pI[s], mR[s], mI[s]);
                if constexpr (!Known) small &= mR[s] * mR[s] + mI[s] * mI[s] <= 1.0;
                pR[s] = r;
                pI[s] = i;
            } else {
                if constexpr (!Known) small &= std::fabs(mR[s]) <= Real(1);
                pR[s] *= mR[s];
            }
        }
    }
    if constexpr (!Known)
        if (!small) *bounded = false;
    if (d == 0) return false;
    int ok = small;
    for (std::int32_t s = 0; s < S; s++) {
        if constexpr (Complex)
            ok &= inWatch(pR[s], pI[s], kBoundedEnd<Real>);
        else
            ok &= std::fabs(pR[s]) >= kBoundedEnd<Real>;
    }
    return !ok;
}

// The same product, each step kept in range (as the road as stated).
template <bool Complex, typename Real>
STARMRF_NOINLINE void beliefProductKept(const SumProductModelOf<Real>& m, const FlatTablesOf<Real>& f, std::int32_t n,
                                        const std::int32_t* at, std::int32_t d, Real* pR, Same<Real>* pI) {
    const std::int32_t S = m.nStates;
    loadNodePot<Complex>(m, n, pR, pI, S);
    for (std::int32_t j = 0; j < d; j++) {
        const std::size_t row = std::size_t(at[j]) * std::size_t(S);
        productKeptRow<Complex>(pR, pI, f.newMsgR + row, Complex ? f.newMsgI + row : nullptr, pR, pI, S);
    }
}

// Beliefs of the part's nodes from this sweep's messages, and the part's
// share of the convergence test.
template <bool Complex, int FixedS, bool Known, typename Real>
void fastBeliefsWith(const SumProductModelOf<Real>& m, const FlatTablesOf<Real>& f, PartStateOf<Real>* part) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    const std::size_t rowS = std::size_t(S);
    const double tol = testTolerance<Complex>(m.OptTol);
    Real pRl[FixedS ? FixedS : 1], pIl[FixedS ? FixedS : 1];
    Real* pR = FixedS ? pRl : part->prodR;
    Real* pI = FixedS ? pIl : part->prodI;
    bool converged = true, sawNaN = false;
    double largest = 0;
    part->bounded = true;
    for (std::int32_t n = part->firstNode; n < part->endNode; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        const std::int32_t* at = m.rev + base;
        bool lost;
        bool* bounded = &part->bounded;
        switch (d) {  // plainly first
            case 0: lost = beliefProduct<Complex, FixedS, 0, Known>(m, f, n, at, 0, pR, pI, bounded); break;
            case 1: lost = beliefProduct<Complex, FixedS, 1, Known>(m, f, n, at, 1, pR, pI, bounded); break;
            case 2: lost = beliefProduct<Complex, FixedS, 2, Known>(m, f, n, at, 2, pR, pI, bounded); break;
            case 3: lost = beliefProduct<Complex, FixedS, 3, Known>(m, f, n, at, 3, pR, pI, bounded); break;
            case 4: lost = beliefProduct<Complex, FixedS, 4, Known>(m, f, n, at, 4, pR, pI, bounded); break;
            default: lost = beliefProduct<Complex, FixedS, 0, Known>(m, f, n, at, d, pR, pI, bounded); break;
        }
        if constexpr (!Complex || kUnwatchedComplex) f.plainSlots[n] = !lost;
        if (lost) beliefProductKept<Complex>(m, f, n, at, d, pR, pI);
        Real* belR = f.newBelR + std::size_t(n) * rowS;
        Real* belI = Complex ? f.newBelI + std::size_t(n) * rowS : nullptr;
        normaliseInto<Complex>(pR, pI, belR, belI, S);
        const Real* oldR = f.oldBelR + std::size_t(n) * rowS;
        const Real* oldI = Complex ? f.oldBelI + std::size_t(n) * rowS : nullptr;
        for (std::int32_t s = 0; s < S; s++) {
            const double change = Complex ? entryChange<Complex>(belR[s], belI[s], oldR[s], oldI[s])
                                          : entryChange<Complex>(belR[s], 0, oldR[s], 0);
            sawNaN = sawNaN || change != change;
            largest = change > largest ? change : largest;
            if (clearsConverged(change, tol)) converged = false;
        }
    }
    part->converged = converged;
    part->largest = sawNaN ? std::numeric_limits<double>::quiet_NaN() : largest;
}

template <bool Complex, int FixedS, typename Real>
void fastBeliefs(const SumProductModelOf<Real>& m, const FlatTablesOf<Real>& f, PartStateOf<Real>* part) {
    if constexpr (Complex)
        fastBeliefsWith<Complex, FixedS, false>(m, f, part);
    else if (f.newBounded)
        fastBeliefsWith<Complex, FixedS, true>(m, f, part);
    else
        fastBeliefsWith<Complex, FixedS, false>(m, f, part);
}

}  // namespace sumproduct

#include "split_node.h"

namespace sumproduct {

template <bool Complex, int FixedS, typename Policy = PlainScheme, typename Real = double>
struct FastSweepTask {
    const SumProductModelOf<Real>* m;
    FlatTablesOf<Real> f;
    PartStateOf<Real>* parts;
    const NodeSplitOf<Real>* split;
    bool foldOld, foldNew;  // the split nodes' folds: over this sweep's old messages, or its new ones for the next
    static void messages(void* self, std::int32_t p) {
        FastSweepTask* t = static_cast<FastSweepTask*>(self);
        fastMessages<Complex, FixedS, Policy>(*t->m, t->f, &t->parts[p]);
    }
    static void beliefs(void* self, std::int32_t p) {
        FastSweepTask* t = static_cast<FastSweepTask*>(self);
        fastBeliefs<Complex, FixedS>(*t->m, t->f, &t->parts[p]);
    }
    // The same steps where some nodes are split, with the rounds of their own.
    static void messagesBesideSplit(void* self, std::int32_t p) {
        FastSweepTask* t = static_cast<FastSweepTask*>(self);
        if (t->foldOld) foldSplitRows<Complex, FixedS>(*t->m, t->f.oldMsgR, t->f.oldMsgI, *t->split, p);
        fastMessages<Complex, FixedS, Policy, true>(*t->m, t->f, &t->parts[p]);
    }
    static void splitMessages(void* self, std::int32_t p) {
        FastSweepTask* t = static_cast<FastSweepTask*>(self);
        sendSplitShare<Complex, FixedS, Policy>(*t->m, t->f, *t->split, &t->parts[p], p);
    }
    static void beliefsBesideSplit(void* self, std::int32_t p) {
        FastSweepTask* t = static_cast<FastSweepTask*>(self);
        fastBeliefs<Complex, FixedS>(*t->m, t->f, &t->parts[p]);
        if (t->foldNew) foldSplitRows<Complex, FixedS>(*t->m, t->f.newMsgR, t->f.newMsgI, *t->split, p);
    }
};

// The first error the stated road meets in its first sweep, or null: node by
// node, slot 0 looks up slots 1 ... d − 1, then the Maximize test, then slot 1
// looks up slot 0; then the belief step looks up every entry.
template <typename Real>
inline const char* firstSweepError(const SumProductModelOf<Real>& m, const char* maximizeRefusal) {
    const StarGraph& g = *m.graph;
    const char* const notFound = kEdgeNotFound;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        if (d <= 0) continue;
        for (std::int32_t i = 1; i < d; i++)
            if (m.rev[base + i] < 0) return notFound;
        if (m.Maximize != 0) return maximizeRefusal;
        if (d > 1 && m.rev[base] < 0) return notFound;
    }
    for (std::int32_t n = 0; n < m.nNodes; n++)
        for (std::int32_t p = runStart(g, n); p < runStart(g, n) + runLength(g, n); p++)
            if (m.rev[p] < 0) return notFound;
    return nullptr;
}

// Below this much work ((nEdges + nNodes)·nStates) per part, splitting costs
// more than it gains.
const std::int64_t kWorkPerPart = 16384;

// Node ranges of about equal work (degree + 1 per node), at most wanted parts
// (at most 256).  Nodes too big for one part are split (split_node.h): these
// ranges are then those of the belief step, where the folds of their rows
// load the parts that form them and the ranges make up the rest.
template <typename Real>
inline std::int32_t splitNodes(const StarGraph& g, std::int32_t nStates, std::int32_t wanted, PartStateOf<Real>* parts) {
    const std::int64_t work = (std::int64_t(g.nEdges) + g.nNodes) * (nStates > 0 ? nStates : 1);
    std::int64_t count = work / kWorkPerPart;
    if (count > wanted) count = wanted;
    if (count > g.nNodes) count = g.nNodes;
    if (count > 256) count = 256;
    if (count < 1) count = 1;
    std::int64_t total = 0;
    for (std::int32_t n = 0; n < g.nNodes; n++) total += runLength(g, n) + 1;
    const std::int32_t splitFrom = splitDegree(total, static_cast<std::int32_t>(count));
    std::int64_t load[256] = {};
    beliefLoads(g, splitFrom, static_cast<std::int32_t>(count), load);
    fillRanges(g, static_cast<std::int32_t>(count), load, [&](std::int32_t d) { return beliefWeight(d, splitFrom); },
               [&](std::int32_t p, std::int32_t first, std::int32_t end) {
                   parts[p].firstNode = first;
                   parts[p].endNode = end;
                   parts[p].splitFrom = splitFrom;
               });
    return static_cast<std::int32_t>(count);
}

template <typename Policy, typename = void>
struct ExchangesCut {
    static constexpr bool value = false;
};
template <typename Policy>
struct ExchangesCut<Policy, decltype(void(Policy::kCutExchange))> {
    static constexpr bool value = Policy::kCutExchange;
};

template <bool Complex, int FixedS, typename Policy = PlainScheme, typename Real = double>
SweepReport runFastWith(const SumProductModelOf<Real>& m, SumProductTablesOf<Real>* t, PartStateOf<Real>* parts, std::int32_t nParts,
                        const NodeSplitOf<Real>& split) {
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    SweepReport report = {0, false, std::numeric_limits<double>::quiet_NaN(), nullptr};
    // block of a table: its rows lie one after another from row 0 (allocRows)
    Real *belR[2] = {t->old_belR[V], t->new_belR[V]}, *msgR[2] = {t->old_msgR[E], t->new_msgR[E]};
    Real *belI[2] = {nullptr, nullptr}, *msgI[2] = {nullptr, nullptr};
    if constexpr (Complex) {
        belI[0] = t->old_belI[V];
        belI[1] = t->new_belI[V];
        msgI[0] = t->old_msgI[E];
        msgI[1] = t->new_msgI[E];
    }
    // Rows of positions in no run are never written by a sweep and stay 0 in
    // the new tables; exchanging makes the initial old tables new ones, so
    // their such rows are cleared first (no sweep reads them).
    if (!m.graph->exactCover) {
        const StarGraph& g = *m.graph;
        const Real uniform = static_cast<Real>(1.0 / S);
        for (std::size_t i = 0; i < std::size_t(E) * std::size_t(S); i++) msgR[0][i] = 0;
        for (std::int32_t n = 0; n < V; n++)
            for (std::int32_t k = runStart(g, n); k < runStart(g, n) + runLength(g, n); k++)
                for (std::int32_t s = 0; s < S; s++) msgR[0][std::size_t(k) * S + s] = uniform;
    }
    WorkerPool* pool = kThreaded ? startWorkers(nParts) : nullptr;
    FastSweepTask<Complex, FixedS, Policy, Real> task;
    task.m = &m;
    task.parts = parts;
    task.split = &split;
    int cur = 0;  // index of the old tables
    bool done = false, go = true;
    bool bounded = rowBounded<Complex>(msgR[0], Complex ? msgI[0] : nullptr, std::size_t(E) * std::size_t(S));
    while (!done && go && report.sweeps < m.MaxIter) {
        task.f = {msgR[cur], msgI[cur], belR[cur], belI[cur], msgR[1 - cur], msgI[1 - cur], belR[1 - cur], belI[1 - cur],
                  bounded, parts[0].plainSlots, false};
        // A split node's folds read the messages into it, whole once the
        // message step ends: the next sweep's are folded beside this sweep's
        // beliefs (split_node.h), the first sweep's before its messages.
        task.foldOld = split.count > 0 && report.sweeps == 0;
        task.foldNew = split.count > 0 && report.sweeps + 1 < m.MaxIter;
        if constexpr (ExchangesCut<Policy>::value) Policy::beforeMessages(m, task.f);
        using Task = FastSweepTask<Complex, FixedS, Policy, Real>;
        useRanges(split, parts, 0);
        runParts(pool, nParts, split.count > 0 ? &Task::messagesBesideSplit : &Task::messages, &task);
        if (split.count > 0) runParts(pool, nParts, &Task::splitMessages, &task);
        if constexpr (ExchangesCut<Policy>::value) Policy::afterMessages(m, task.f);
        // Every message the belief step reads was sent by some part this
        // sweep (no policy's finish, no cut's arrivals): their bounds are known.
        if constexpr (kBoundsKnown<Complex, Policy> && !ExchangesCut<Policy>::value) {
            task.f.newBounded = true;
            for (std::int32_t p = 0; p < nParts; p++) task.f.newBounded = task.f.newBounded && parts[p].sent;
        }
        useRanges(split, parts, 1);
        runParts(pool, nParts, split.count > 0 ? &Task::beliefsBesideSplit : &Task::beliefs, &task);
        // The belief step reads every message written (each is into one
        // node); rows in no run stay 0.
        for (std::int32_t p = 0; p < nParts; p++) bounded = p == 0 ? parts[p].bounded : bounded && parts[p].bounded;
        done = true;
        double largest = 0;
        for (std::int32_t p = 0; p < nParts; p++) {
            done = done && parts[p].converged;
            noteChange(parts[p].largest, &largest);
        }
        if constexpr (ExchangesCut<Policy>::value) Policy::reduceTest(m, &done, &largest);
        report.delta = reportedDelta<Complex>(largest);
        report.sweeps++;
        cur = 1 - cur;
        if constexpr (Policy::kHooks) go = Policy::sweepDone(m, report);
    }
    stopWorkers(pool);
    // The last sweep's values sit in the tables of index cur; the module's new
    // tables are those of index 1.
    if (report.sweeps > 0 && cur == 0) exchangeOldAndNew<Complex>(t);
    report.converged = done;
    return report;
}

template <typename Real>
inline void releaseParts(const Allocator& a, PartStateOf<Real>* parts, std::int32_t nParts);

// The parts of the fast road and their scratch, from the caller's allocator
// on the calling thread; null where memory ran out.
template <typename Real>
inline PartStateOf<Real>* allocateParts(const Allocator& a, const SumProductModelOf<Real>& m, bool complex, std::int32_t wanted,
                                std::int32_t* nParts, NodeSplitOf<Real>* split) {
    PartStateOf<Real>* parts = allocZeroed<PartStateOf<Real>>(a, std::size_t(wanted));
    if (!parts) return nullptr;
    *nParts = splitNodes(*m.graph, m.nStates, wanted, parts);
    // none known before the first belief step
    std::uint8_t* plainSlots = allocZeroed<std::uint8_t>(a, std::size_t(m.nNodes > 0 ? m.nNodes : 1));
    if (!plainSlots) {
        release(a, parts);
        return nullptr;
    }
    for (std::int32_t p = 0; p < *nParts; p++) parts[p].plainSlots = plainSlots;
    const StarGraph& g = *m.graph;
    if (!allocateSplit(a, g, m.nStates, complex, parts, *nParts, parts[0].splitFrom, split)) {
        release(a, plainSlots);
        release(a, parts);
        return nullptr;
    }
    // Each part's prefix/suffix rows sized by the largest degree among its
    // own nodes that it forms alone: a hub costs its rows once, not once per
    // thread (a split node's rows are its own, split_node.h).
    const std::size_t rowS = std::size_t(m.nStates);
    for (std::int32_t p = 0; p < *nParts; p++) {
        std::int32_t degree = 0;
        const std::int32_t first = split->count ? split->ranges[4 * p] : parts[p].firstNode;
        const std::int32_t end = split->count ? split->ranges[4 * p + 1] : parts[p].endNode;
        for (std::int32_t n = first; n < end; n++)
            if (runLength(g, n) > degree && runLength(g, n) < parts[p].splitFrom) degree = runLength(g, n);
        const std::size_t rows = std::size_t(degree) + 4;
        for (int half = 0; half < (complex ? 2 : 1); half++) {
            Real* block = allocRaw<Real>(a, rows * rowS);  // every row written before it is read
            if (!block) {
                releaseSplit(a, split);
                releaseParts(a, parts, *nParts);
                return nullptr;
            }
            Real** at[2][4] = {{&parts[p].suffixR, &parts[p].tempR, &parts[p].newmR, &parts[p].prodR},
                                 {&parts[p].suffixI, &parts[p].tempI, &parts[p].newmI, &parts[p].prodI}};
            *at[half][0] = block;
            for (int i = 1; i < 4; i++) *at[half][i] = block + (rows - 4 + std::size_t(i)) * rowS;
        }
    }
    return parts;
}

template <typename Real>
inline void releaseParts(const Allocator& a, PartStateOf<Real>* parts, std::int32_t nParts) {
    for (std::int32_t p = 0; p < nParts; p++) {
        release(a, parts[p].suffixR);
        release(a, parts[p].suffixI);
    }
    if (nParts > 0) release(a, parts[0].plainSlots);
    release(a, parts);
}

}  // namespace sumproduct

// Sweeps until converged or MaxIter, on the road that fits (see the top of
// this file).  The new tables hold the last sweep's beliefs and messages
// (still zero after zero sweeps).  Refuses (report.refusal) where the stated
// scheme does: a missing reverse entry (kEdgeNotFound) or Maximize != 0
// (Trace::maximizeRefusal) in the first sweep; and where the scratch of the
// threads cannot be had from a (kOutOfMemory).
template <bool Complex, typename Trace, typename Policy = PlainScheme, typename Real = double>
SweepReport runSumProduct(const SumProductModelOf<Real>& m, SumProductTablesOf<Real>* t, const Allocator& a) {
    using namespace sumproduct;
    if (DEBUG || !m.rev) return runStated<Complex, Trace, Policy>(m, t);
    SweepReport early = {0, false, std::numeric_limits<double>::quiet_NaN(), nullptr};
    if (m.MaxIter < 1) return early;
    if ((early.refusal = firstSweepError(m, Trace::maximizeRefusal))) return early;
    std::int32_t nParts = 0;
    std::int32_t wanted = 1;
    if constexpr (Policy::kHooks)
        wanted = kThreaded ? Policy::threadCount(m) : 1;
    else
        wanted = kThreaded ? threadCountSetting() : 1;
    NodeSplitOf<Real> split = {};
    PartStateOf<Real>* parts = allocateParts(a, m, Complex, wanted, &nParts, &split);
    if (!parts) {
        early.refusal = kOutOfMemory;
        return early;
    }
    const SweepReport report = withFixedStates(m.nStates, [&](auto S) {
        return runFastWith<Complex, decltype(S)::value, Policy>(m, t, parts, nParts, split);
    });
    releaseSplit(a, &split);
    releaseParts(a, parts, nParts);
    return report;
}
