// The pairwise beliefs of Kestrane and Vossiter, written once for real and
// complex arithmetic: one normalised nStates x nStates table per edge index k
// (owner n, neighbour nb), i over the owner's states and j over the
// neighbour's, slice k of EdgePot read the same way for every slot:
//
//   Linux build    P(i, j, k) ∝ (B(n, i)/M(r, i) · B(nb, j)/M(k, j)) · EdgePot(i, j, k)
//                  r the reverse of k; a quotient by a zero message entry is
//                  taken as 0 (complex: an entry whose parts add up to 0);
//   Windows build  P(i, j, k) ∝ EdgePot(i, j, k) · NodePot(n, i) · NodePot(nb, j)
//                  · Π M(into n from its neighbours other than nb)(i)
//                  · Π M(into nb from its neighbours other than n)(j)
//                  (complex: the seed formed as (NodePot(n, i) × NodePot(nb, j)) × EdgePot(i, j, k)).
//
// Each slice is divided by its sum Z, taken in the order i outer, j inner.
// B and M are the last sweep's beliefs and messages, read from the engine's
// tables (the same values the gateway copied into results 1 and 3).  Every
// product is kept in range (scaled_rows.h): the Windows entries as running
// products x·2^e, the Linux slices formed again so where their plain
// products leave the range.
#pragma once

#include "sumproduct_engine.h"

struct PairwiseTables {
    // Null tables: no sweep ran, every belief and message is 0.
    const double *belR, *belI;  // nNodes rows of nStates (imaginary parts null in real arithmetic)
    const double *msgR, *msgI;  // nEdges rows of nStates
    double *row1R, *row1I;      // two rows of nStates of room
    double *row2R, *row2I;
};

// The refusal the pairwise step would meet, from its lookups alone (below).
template <typename Trace>
const char* pairwiseLookupRefusal(const SumProductModel& m, std::int32_t sweeps, const Allocator& a);

namespace sumproduct {

// x·y and x·y·z in the module's arithmetic, into (r, i).
template <bool Complex>
inline void product(double xR, double xI, double yR, double yI, double* r, double* i) {
    if constexpr (Complex) {
        *r = multiplyR(xR, xI, yR, yI);
        *i = multiplyI(xR, xI, yR, yI);
    } else {
        *r = xR * yR;
    }
}

// x·2^(*e) ← x·2^(*e) · y: plainly while that keeps the value (scaled_rows.h).
template <bool Complex>
inline void productScaled(double* xR, double* xI, int* e, double yR, double yI) {
    if constexpr (Complex)
        ::productScaled(xR, xI, e, yR, yI);
    else
        ::productScaled(xR, e, yR);
}

// The slice's sum Z (i outer, j inner) and the slice divided by it.
template <bool Complex>
inline void sumSlice(const double* R, const double* I, std::int32_t S, double* ZR, double* ZI) {
    *ZR = *ZI = 0;
    for (std::int32_t i = 0; i < S; i++)
        for (std::int32_t j = 0; j < S; j++) {
            *ZR += R[at2(i, S, j)];
            if constexpr (Complex) *ZI += I[at2(i, S, j)];
        }
}

// In place, one pointer per part, so that the real quotients go side by side.
template <bool Complex>
inline void normaliseSlice(double* __restrict R, double* __restrict I, std::int32_t S, double ZR, double ZI) {
    const std::size_t SS = std::size_t(S) * std::size_t(S);
    if constexpr (Complex)
        divideRow<Complex>(R, I, R, I, SS, ZR, ZI);
    else
        for (std::size_t at = 0; at < SS; at++) R[at] /= ZR;
}

// Entries x·2^e of a slice brought to one power of two, then summed into Z.
template <bool Complex>
inline void alignAndSumSlice(double* R, double* I, const int* exponent, std::int32_t S, double* ZR, double* ZI) {
    const std::size_t SS = std::size_t(S) * std::size_t(S);
    if constexpr (Complex)
        alignExponents(R, I, exponent, SS);
    else
        alignExponents(R, exponent, SS);
    sumSlice<Complex>(R, I, S, ZR, ZI);
}

// q(s) = B(node, s) / M(edge, s), or 0 where the message entry is zero.
template <bool Complex, int FixedS>
inline void beliefOverMessage(const PairwiseTables& t, std::int32_t runtimeS, std::int32_t node, std::int32_t edge,
                              double* qR, double* qI) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    const std::size_t b = std::size_t(node) * S, k = std::size_t(edge) * S;
    for (std::int32_t s = 0; s < S; s++) {
        if constexpr (Complex) {
            const double mR = t.msgR[k + s], mI = t.msgI[k + s];
            if (mR + mI == 0) {
                qR[s] = qI[s] = 0;
            } else {
                qR[s] = divideR(t.belR[b + s], t.belI[b + s], mR, mI);
                qI[s] = divideI(t.belR[b + s], t.belI[b + s], mR, mI);
            }
        } else {
            const double mr = t.msgR[k + s];
            qR[s] = mr == 0 ? 0 : t.belR[b + s] / mr;
        }
    }
}

// Whether a slice formed plainly can be normalised as it is: every entry
// finite (an overflow leaves an infinity, or a NaN where it meets a zero),
// and a sum finite (finite entries may still add up past the range) and not
// tiny unless zero (a zero sum gives the same NaN however the slice is formed).
template <bool Complex>
inline bool sliceUsable(const double* R, const double* I, std::int32_t S, double ZR, double ZI) {
    const std::size_t SS = std::size_t(S) * std::size_t(S);
    int finite = 1;
    for (std::size_t at = 0; at < SS; at++)
        finite &= (std::fabs(R[at]) <= kNormalMax) & (!Complex || std::fabs(I[at]) <= kNormalMax);
    const double z = magnitude(ZR, ZI);
    return finite && z >= kUsableSum && z <= kNormalMax && ZR == ZR && ZI == ZI;
}

// Whether a step of some entry (q1(i) × q2(j)) × EdgePot(i, j, k) lost its
// value (an underflow of two non-zero factors, an overflow of finite ones).
template <bool Complex>
inline bool quotientProductsLost(const SumProductModel& m, std::int32_t k, const double* q1R, const double* q1I,
                                 const double* q2R, const double* q2I) {
    const std::int32_t S = m.nStates;
    int lost = 0;
    for (std::int32_t i = 0; i < S; i++)
        for (std::int32_t j = 0; j < S; j++) {
            const std::size_t pot = at3(i, j, k, S, S);
            if constexpr (Complex) {
                const double xR = multiplyR(q1R[i], q1I[i], q2R[j], q2I[j]), xI = multiplyI(q1R[i], q1I[i], q2R[j], q2I[j]);
                const double pR = multiplyR(xR, xI, m.EdgePotR[pot], m.EdgePotI[pot]);
                const double pI = multiplyI(xR, xI, m.EdgePotR[pot], m.EdgePotI[pot]);
                lost |= productLost(xR, xI, q1R[i], q1I[i], q2R[j], q2I[j]) |
                        productLost(pR, pI, xR, xI, m.EdgePotR[pot], m.EdgePotI[pot]);
            } else {
                const double x = q1R[i] * q2R[j];
                lost |= productLost(x, q1R[i], q2R[j]) | productLost(x * m.EdgePotR[pot], x, m.EdgePotR[pot]);
            }
        }
    return lost;
}

// Whether a row of quotients is zero throughout (its slice is zero however
// it is formed: no sweep ran, or every message entry met the zero test).
template <bool Complex>
inline bool allZero(const double* R, const double* I, std::int32_t S) {
    int zero = 1;
    for (std::int32_t s = 0; s < S; s++) zero &= (R[s] == 0) & (!Complex || I[s] == 0);
    return zero;
}

// The slice of the Linux formula again where its plain products left the
// range: each entry (q1(i) × q2(j)) × EdgePot(i, j, k) a running product kept
// in range, the entries brought to one power of two, summed and divided.
// Each quotient is taken from its row as it is (finite, or the infinity of a
// quotient past the range, which no scaling brings back).  Its exponents in
// scratch: room allocated when first needed (most runs never need it);
// failed where it could not be had.
struct SliceScratch {
    const Allocator* a;
    int* exponent;
    bool failed;
};

template <bool Complex>
STARMRF_NOINLINE void quotientSliceScaled(const SumProductModel& m, std::int32_t k, const double* q1R,
                                          const double* q1I, const double* q2R, const double* q2I, double* sR,
                                          double* sI, SliceScratch* scratch);

// Slice k of the Linux formula from its two quotients, q1 over the owner's
// states and q2 over the neighbour's, normalised, every step of every entry
// tested.  Out of line, so that its instructions (and with them which of two
// NaN operands each step passes on) stay the same wherever it is called.
template <bool Complex, int FixedS>
STARMRF_NOINLINE void quotientSlice(const SumProductModel& m, std::int32_t k, const double* q1R, const double* q1I,
                          const double* q2R, const double* q2I, double* PR, double* PI, SliceScratch* scratch) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    const double* potR = m.EdgePotR + at3(0, 0, k, S, S);
    const double* potI = Complex ? m.EdgePotI + at3(0, 0, k, S, S) : nullptr;
    double* sR = PR + at3(0, 0, k, S, S);
    double* sI = Complex ? PI + at3(0, 0, k, S, S) : nullptr;
    double ZR = 0, ZI = 0;
    if constexpr (Complex) {
        for (std::int32_t i = 0; i < S; i++)
            for (std::int32_t j = 0; j < S; j++) {
                const std::size_t at = at2(i, S, j);
                double qR, qI;
                product<Complex>(q1R[i], q1I[i], q2R[j], q2I[j], &qR, &qI);
                product<Complex>(qR, qI, potR[at], potI[at], &sR[at], &sI[at]);
                ZR += sR[at];
                ZI += sI[at];
            }
    } else {
        // The entries column by column (side by side), then their sum
        // in the order i outer, j inner.
        for (std::int32_t j = 0; j < S; j++) {
            const double rj = q2R[j];
            const double* pot = potR + std::size_t(j) * std::size_t(S);
            double* col = sR + std::size_t(j) * std::size_t(S);
            for (std::int32_t i = 0; i < S; i++) col[i] = q1R[i] * rj * pot[i];
        }
        sumSlice<Complex>(sR, sI, S, &ZR, &ZI);
    }
    if ((!sliceUsable<Complex>(sR, sI, S, ZR, ZI) || quotientProductsLost<Complex>(m, k, q1R, q1I, q2R, q2I)) &&
        !allZero<Complex>(q1R, q1I, S) && !allZero<Complex>(q2R, q2I, S)) {
        quotientSliceScaled<Complex>(m, k, q1R, q1I, q2R, q2I, sR, sI, scratch);
        return;
    }
    normaliseSlice<Complex>(sR, sI, S, ZR, ZI);
}

// The magnitudes of a row of real quotients: the least that is not 0 and the
// greatest (NaN entries left out), whether the row is 0 throughout, and
// (complex rows) whether some part is infinite or NaN.
struct QuotientRange {
    double least, greatest;
    bool zero, unbounded;
};

template <int FixedS>
inline QuotientRange quotientRange(const double* q, std::int32_t runtimeS) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    QuotientRange r = {std::numeric_limits<double>::infinity(), 0, true, false};
    for (std::int32_t s = 0; s < S; s++) {
        const double a = std::fabs(q[s]);
        r.zero = r.zero && q[s] == 0;
        if (a != 0 && a < r.least) r.least = a;
        if (a > r.greatest) r.greatest = a;
    }
    return r;
}

// Whether no product q1(i) × q2(j) of two such rows leaves the range of
// double: a rounded product grows with its factors' magnitudes, so the two
// least and the two greatest bound every pair not holding a 0 or a NaN (which
// lose nothing).
template <int FixedS>
inline bool pairProductsKept(const QuotientRange& a, const QuotientRange& b) {
    return a.least * b.least >= kNormalMin && a.greatest * b.greatest <= kNormalMax;
}

// The magnitudes of a row of complex quotients, each the larger of |re| and
// |im| (scaled_rows.h's magnitude): as quotientRange.
template <int FixedS>
inline QuotientRange complexQuotientRange(const double* R, const double* I, std::int32_t runtimeS) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    QuotientRange r = {std::numeric_limits<double>::infinity(), 0, true, false};
    for (std::int32_t s = 0; s < S; s++) {
        const double a = magnitude(R[s], I[s]);
        r.zero = r.zero && R[s] == 0 && I[s] == 0;
        r.unbounded = r.unbounded || !(std::fabs(R[s]) <= kNormalMax) || !(std::fabs(I[s]) <= kNormalMax);
        if (a != 0 && a < r.least) r.least = a;
        if (a > r.greatest) r.greatest = a;
    }
    return r;
}

// Whether no complex product x = q1(i) × q2(j) of two finite rows loses its
// value (productLost: magnitude below the normal range, or past it).  Exactly
// |x|₂ = |q1(i)|₂·|q2(j)|₂ ≥ least₁·least₂; each part of the rounded x is
// within 2^-52·|x|₂ + 2^-1073 of the exact one (two rounded products and a
// rounded sum), so its larger part is at least 0.7·|x|₂ − 2^-1073, kept by a
// margin of 8 at the bottom.  At the top each part is a sum of two rounded
// products, each at most greatest₁·greatest₂: a margin of 4 keeps every step
// finite.
inline bool complexPairProductsKept(const QuotientRange& a, const QuotientRange& b) {
    return a.least * b.least >= 8 * kNormalMin && a.greatest * b.greatest <= kNormalMax / 4;
}

// quotientSlice in complex arithmetic, with the range test cut short.  zero:
// q1 or q2 is 0 throughout; kept: complexPairProductsKept of their ranges;
// unbounded: some part of q1 or q2 is infinite or NaN, which leaves some
// entry of the slice infinite or NaN (an infinity times 0 is NaN), and the
// slice goes to quotientSlice as it is.  The entries and their sum are
// formed as quotientSlice forms them, step for step.  A NaN sum (some entry
// NaN, or infinities of opposite signs) sends the slice to quotientSlice,
// formed again there: every NaN the slice then holds comes from the same
// instructions as before.  Otherwise no entry holds
// a NaN, nor did any step of it (a NaN reaches every later step of its entry,
// and every quotient and potential reaches an entry), so every value below is
// the same whatever road forms it, and the tests are those of quotientSlice:
// an infinite sum cannot be used; a finite one has every entry finite, so
// sliceUsable asks only its size; with the first steps kept, an entry whose
// larger part is normal clears its second step, and quotientProductsLost is
// needed only where some entry is below the normal range.
template <int FixedS>
inline void complexQuotientSlice(const SumProductModel& m, std::int32_t k, const double* q1R, const double* q1I,
                                 const double* q2R, const double* q2I, bool zero, bool kept, bool unbounded,
                                 double* PR, double* PI, SliceScratch* scratch) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    if (unbounded) {
        quotientSlice<true, FixedS>(m, k, q1R, q1I, q2R, q2I, PR, PI, scratch);
        return;
    }
    const double* potR = m.EdgePotR + at3(0, 0, k, S, S);
    const double* potI = m.EdgePotI + at3(0, 0, k, S, S);
    double* sR = PR + at3(0, 0, k, S, S);
    double* sI = PI + at3(0, 0, k, S, S);
    double ZR = 0, ZI = 0;
    int below = 0;
    for (std::int32_t i = 0; i < S; i++)
        for (std::int32_t j = 0; j < S; j++) {
            const std::size_t at = at2(i, S, j);
            double qR, qI;
            product<true>(q1R[i], q1I[i], q2R[j], q2I[j], &qR, &qI);
            product<true>(qR, qI, potR[at], potI[at], &sR[at], &sI[at]);
            ZR += sR[at];
            ZI += sI[at];
            below |= (std::fabs(sR[at]) < kNormalMin) & (std::fabs(sI[at]) < kNormalMin);
        }
    if (ZR != ZR || ZI != ZI) {
        quotientSlice<true, FixedS>(m, k, q1R, q1I, q2R, q2I, PR, PI, scratch);
        return;
    }
    const double z = magnitude(ZR, ZI);
    const bool usable = z >= kUsableSum && z <= kNormalMax;
    if (!zero && (!usable || ((!kept || below) && quotientProductsLost<true>(m, k, q1R, q1I, q2R, q2I)))) {
        quotientSliceScaled<true>(m, k, q1R, q1I, q2R, q2I, sR, sI, scratch);
        return;
    }
    normaliseSlice<true>(sR, sI, S, ZR, ZI);
}

// quotientSlice in real arithmetic, with the range test cut short.  zero: q1
// or q2 is 0 throughout; kept: pairProductsKept of their ranges.  The entries
// column by column (side by side), then their sum in the order i outer, j
// inner.  A step (q1(i) × q2(j)) × EdgePot can only have lost its value
// where the entry is below the normal range or infinite; with the first
// steps kept, an entry inside the range clears its second, and
// quotientProductsLost is not needed.  Nor is the entries' test of
// sliceUsable: an infinite or NaN entry leaves the sum infinite or NaN.
template <int FixedS>
inline void realQuotientSlice(const SumProductModel& m, std::int32_t k, const double* q1, const double* q2,
                              bool zero, bool kept, double* P, SliceScratch* scratch) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    const double* potR = m.EdgePotR + at3(0, 0, k, S, S);
    double* sR = P + at3(0, 0, k, S, S);
    int outside = 0;
    for (std::int32_t j = 0; j < S; j++) {
        const double rj = q2[j];
        const double* pot = potR + std::size_t(j) * std::size_t(S);
        double* col = sR + std::size_t(j) * std::size_t(S);
        for (std::int32_t i = 0; i < S; i++) {
            const double x = q1[i] * rj * pot[i];
            const double a = std::fabs(x);
            col[i] = x;
            outside |= (a < kNormalMin) | (a > kNormalMax);
        }
    }
    double Z, unused;
    sumSlice<false>(sR, nullptr, S, &Z, &unused);
    const double z = std::fabs(Z);
    const bool usable = z >= kUsableSum && z <= kNormalMax;  // (false for a NaN sum)
    if (!zero && (!usable || ((!kept || outside) && quotientProductsLost<false>(m, k, q1, nullptr, q2, nullptr)))) {
        quotientSliceScaled<false>(m, k, q1, nullptr, q2, nullptr, sR, nullptr, scratch);
        return;
    }
    normaliseSlice<false>(sR, nullptr, S, Z, 0);
}

// The quotient 0/0 in the module's arithmetic, formed at run time: the NaN
// that an invalid operation gives, whatever the signs of the zeros.
struct ZeroOverZero {
    double R, I;
};

template <bool Complex>
inline ZeroOverZero zeroOverZero() {
    volatile double zero = 0;
    const double z = zero;
    if constexpr (Complex) return {divideByR(z, z, z, z, divisorNorm(z, z)), divideByI(z, z, z, z, divisorNorm(z, z))};
    else return {z / z, 0};
}

// Slice k after no sweep, from quotient rows of zeros.  Where every
// potential of the slice is finite, every entry ((0 × 0) × EdgePot) is a
// signed zero, and so is their sum: the normalised slice is 0/0 throughout,
// written as such.  A slice with an infinite or NaN potential is formed as
// any other.
template <bool Complex, int FixedS>
inline void noSweepSlice(const SumProductModel& m, std::int32_t k, const ZeroOverZero& nan, const double* zeroR,
                         const double* zeroI, double* PR, double* PI, SliceScratch* scratch) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    const std::size_t SS = std::size_t(S) * std::size_t(S), at0 = at3(0, 0, k, S, S);
    const double* potR = m.EdgePotR + at0;
    const double* potI = Complex ? m.EdgePotI + at0 : nullptr;
    int finite = 1;
    for (std::size_t at = 0; at < SS; at++)
        finite &= (std::fabs(potR[at]) <= kNormalMax) & (!Complex || std::fabs(potI[at]) <= kNormalMax);
    if (finite) {
        for (std::size_t at = 0; at < SS; at++) {
            PR[at0 + at] = nan.R;
            if constexpr (Complex) PI[at0 + at] = nan.I;
        }
    } else if constexpr (Complex) {
        complexQuotientSlice<FixedS>(m, k, zeroR, zeroI, zeroR, zeroI, true, true, false, PR, PI, scratch);
    } else {
        realQuotientSlice<FixedS>(m, k, zeroR, zeroR, true, true, PR, scratch);
    }
}

// The Linux formula: the two quotients depend on one index each, so they are
// formed once per slot, not once per pair of states.  Where the reverse table
// pairs k and r = rev[k] both ways, slice r takes the same two quotients the
// other way round (B(nb)/M(k) over its owner's states, B(n)/M(r) over its
// neighbour's), so the pair is formed once, at the lower of k and r:
// forEachSlicePair makes the lookups and calls formPair(n, nb, k, r, paired)
// once per pair.  Null, or the refusal.
template <typename Trace, typename FormPair>
const char* forEachSlicePair(const SumProductModel& m, const SliceScratch* scratch, std::int32_t firstNode,
                             std::int32_t endNode, FormPair&& formPair) {
    const StarGraph& g = *m.graph;
    for (std::int32_t n = firstNode; n < endNode; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        for (std::int32_t u = 0; u < d; u++) {
            const std::int32_t k = base + u, nb = g.starE[k];
            const std::int32_t r = reverseEdge<Trace>(g, m.rev, n, k);
            if (r < 0) return kEdgeNotFound;
            const bool paired = m.rev && r != k && m.rev[r] == k;
            if (paired && r < k) continue;  // formed with slice r
            formPair(n, nb, k, r, paired);
            if (scratch->failed) return kOutOfMemory;
        }
    }
    return nullptr;
}

template <bool Complex, int FixedS, typename Trace>
const char* quotientPairwise(const SumProductModel& m, const PairwiseTables& t, double* PR, double* PI,
                             SliceScratch* scratch, std::int32_t firstNode, std::int32_t endNode) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    double *q1R = t.row1R, *q1I = t.row1I, *q2R = t.row2R, *q2I = t.row2I;
    if (!t.msgR) {  // after no sweep (null tables) every quotient is 0: one row of them
        for (std::int32_t s = 0; s < S; s++) {
            q1R[s] = 0;
            if constexpr (Complex) q1I[s] = 0;
        }
        const ZeroOverZero nan = zeroOverZero<Complex>();
        return forEachSlicePair<Trace>(m, scratch, firstNode, endNode,
                                       [&](std::int32_t, std::int32_t, std::int32_t k, std::int32_t r, bool paired) {
                                           noSweepSlice<Complex, FixedS>(m, k, nan, q1R, q1I, PR, PI, scratch);
                                           if (paired) noSweepSlice<Complex, FixedS>(m, r, nan, q1R, q1I, PR, PI, scratch);
                                       });
    }
    return forEachSlicePair<Trace>(m, scratch, firstNode, endNode, [&](std::int32_t n, std::int32_t nb, std::int32_t k,
                                                                       std::int32_t r, bool paired) {
        beliefOverMessage<Complex, FixedS>(t, S, n, r, q1R, q1I);
        beliefOverMessage<Complex, FixedS>(t, S, nb, k, q2R, q2I);
        if constexpr (Complex) {
            const QuotientRange a = complexQuotientRange<FixedS>(q1R, q1I, S),
                                b = complexQuotientRange<FixedS>(q2R, q2I, S);
            const bool zero = a.zero || b.zero, kept = complexPairProductsKept(a, b);
            const bool unbounded = a.unbounded || b.unbounded;
            complexQuotientSlice<FixedS>(m, k, q1R, q1I, q2R, q2I, zero, kept, unbounded, PR, PI, scratch);
            if (paired) complexQuotientSlice<FixedS>(m, r, q2R, q2I, q1R, q1I, zero, kept, unbounded, PR, PI, scratch);
        } else {
            const QuotientRange a = quotientRange<FixedS>(q1R, S), b = quotientRange<FixedS>(q2R, S);
            const bool zero = a.zero || b.zero, kept = pairProductsKept<FixedS>(a, b);
            realQuotientSlice<FixedS>(m, k, q1R, q2R, zero, kept, PR, scratch);
            if (paired) realQuotientSlice<FixedS>(m, r, q2R, q1R, zero, kept, PR, scratch);
        }
    });
}

// The messages into node from the entries of its run other than skip, as
// the direct formula multiplies them into an entry at state s: one by one in
// run order where the node has a few (the stated product, bit for bit where
// nothing leaves the range), or, for a node of high degree, as its row of
// others products (othersProducts) with that row's power of two.
struct OthersRows {
    double *R, *I;       // nEdges rows of nStates, or null where no node has high degree
    int* exponent;       // per entry: the entry stands for R·2^exponent
    bool use;            // rows formed (runs disjoint)
};

// Reverse edge index of position p of owner's run, without a trace line;
// the direct formula has made sure before that none of its lookups fails.
inline std::int32_t quietReverse(const SumProductModel& m, std::int32_t owner, std::int32_t p) {
    return reverseEdge<SilentTrace>(*m.graph, m.rev, owner, p);
}

inline bool highDegree(const StarGraph& g, std::int32_t n) { return runLength(g, n) > kDirectDegree; }

// x·2^(*e) ← x·2^(*e) × the messages into node from its entries other than
// skip, at state s.  row: node's others row for skip (high degree), or -1.
template <bool Complex>
inline void multiplyOthers(const SumProductModel& m, const PairwiseTables& t, const OthersRows& o, std::int32_t node,
                           std::int32_t skip, std::int32_t row, std::int32_t s, double* XR, double* XI, int* e) {
    const StarGraph& g = *m.graph;
    const std::size_t S = std::size_t(m.nStates);
    if (row >= 0) {
        const std::size_t at = std::size_t(row) * S + s;
        productScaled<Complex>(XR, XI, e, o.R[at], Complex ? o.I[at] : 0);
        *e += o.exponent[at];
        return;
    }
    for (std::int32_t p = runStart(g, node); p < runStart(g, node) + runLength(g, node); p++) {
        if (g.starE[p] == skip) continue;
        const std::size_t at = std::size_t(quietReverse(m, node, p)) * S + s;
        productScaled<Complex>(XR, XI, e, t.msgR[at], Complex ? t.msgI[at] : 0);
    }
}

template <bool Complex>
inline void setOnes(double* R, double* I, std::int32_t S) {
    for (std::int32_t s = 0; s < S; s++) {
        R[s] = 1.0;
        if constexpr (Complex) I[s] = 0.0;
    }
}

// o.R[k] (with o.exponent, entry by entry) for every position k of a node of
// high degree: the product, in run order, of the messages into the owner from
// the entries whose node differs from starE[k].  Prefix and suffix products
// where the run lists every neighbour once; entry by entry where a neighbour
// repeats.  Every entry a running product x·2^e of its own (productScaled).
template <bool Complex>
void othersProducts(const SumProductModel& m, const PairwiseTables& t, const OthersRows& o, std::int32_t* seen) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = m.nStates;
    const std::size_t rowS = std::size_t(S);
    auto msg = [&](std::int32_t n, std::int32_t p) { return std::size_t(quietReverse(m, n, p)) * rowS; };
    // x·2^(*e) ← x·2^(*e) × y·2^f
    auto times = [&](double* xR, double* xI, int* e, double yR, double yI, int f) {
        productScaled<Complex>(xR, xI, e, yR, yI);
        *e += f;
    };
    auto one = [&](std::size_t at) {
        o.R[at] = 1.0;
        if constexpr (Complex) o.I[at] = 0.0;
        o.exponent[at] = 0;
    };
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        const bool repeats = runRepeatsNode(g, n, seen);
        if (!highDegree(g, n)) continue;
        auto at = [&](std::int32_t u, std::int32_t s) { return std::size_t(base + u) * rowS + std::size_t(s); };
        if (repeats) {
            for (std::int32_t u = 0; u < d; u++)
                for (std::int32_t s = 0; s < S; s++) {
                    one(at(u, s));
                    for (std::int32_t p = base; p < base + d; p++)
                        if (g.starE[p] != g.starE[base + u]) {
                            const std::size_t q = msg(n, p) + std::size_t(s);
                            times(&o.R[at(u, s)], Complex ? &o.I[at(u, s)] : nullptr, &o.exponent[at(u, s)], t.msgR[q],
                                  Complex ? t.msgI[q] : 0, 0);
                        }
                }
            continue;
        }
        // Suffix products into the rows themselves, then the prefix forward.
        double *preR = t.row1R, *preI = t.row1I;
        for (std::int32_t s = 0; s < S; s++) {
            one(at(d - 1, s));
            int preE = 0;
            for (std::int32_t u = d - 2; u >= 0; u--) {
                const std::size_t q = msg(n, base + u + 1) + std::size_t(s), x = at(u, s), y = at(u + 1, s);
                o.R[x] = o.R[y];
                if constexpr (Complex) o.I[x] = o.I[y];
                o.exponent[x] = o.exponent[y];
                times(&o.R[x], Complex ? &o.I[x] : nullptr, &o.exponent[x], t.msgR[q], Complex ? t.msgI[q] : 0, 0);
            }
            preR[s] = 1.0;
            if constexpr (Complex) preI[s] = 0.0;
            for (std::int32_t u = 0; u < d; u++) {
                const std::size_t x = at(u, s);
                times(&o.R[x], Complex ? &o.I[x] : nullptr, &o.exponent[x], preR[s], Complex ? preI[s] : 0, preE);
                if (u + 1 < d) {
                    const std::size_t q = msg(n, base + u) + std::size_t(s);
                    times(&preR[s], Complex ? &preI[s] : nullptr, &preE, t.msgR[q], Complex ? t.msgI[q] : 0, 0);
                }
            }
        }
    }
}

// Entry (i, j) of slice k (owner n, neighbour nb) of the direct formula, a
// running product x·2^(*e) kept in range factor by factor: the seed (real
// ((EdgePot · NodePot(n, i)) · NodePot(nb, j)), complex ((NodePot(n, i) ×
// NodePot(nb, j)) × EdgePot)), then × the messages into n from its entries
// other than nb at i, then × those into nb from its entries other than n at
// j (multiplyOthers).  rowN, rowNb: the others rows, or -1.
template <bool Complex>
inline void directEntry(const SumProductModel& m, const PairwiseTables& t, const OthersRows& o, std::int32_t n,
                        std::int32_t nb, std::int32_t k, std::int32_t rowN, std::int32_t rowNb, std::int32_t i,
                        std::int32_t j, double* XR, double* XI, int* e) {
    const std::int32_t S = m.nStates;
    const std::size_t at = at3(i, j, k, S, S), ni = at2(n, m.nNodes, i), nj = at2(nb, m.nNodes, j);
    *e = 0;
    if constexpr (Complex) {
        *XR = m.NodePotR[ni];
        *XI = m.NodePotI[ni];
        productScaled<Complex>(XR, XI, e, m.NodePotR[nj], m.NodePotI[nj]);
        productScaled<Complex>(XR, XI, e, m.EdgePotR[at], m.EdgePotI[at]);
    } else {
        *XR = m.EdgePotR[at];
        productScaled<Complex>(XR, XI, e, m.NodePotR[ni], 0);
        productScaled<Complex>(XR, XI, e, m.NodePotR[nj], 0);
    }
    multiplyOthers<Complex>(m, t, o, n, nb, rowN, i, XR, XI, e);
    multiplyOthers<Complex>(m, t, o, nb, n, rowNb, j, XR, XI, e);
}

// The slice's entries x·2^e brought to one power of two, summed (i outer, j
// inner) and divided by the sum; where that sum cannot be used as it is
// (out of the range of double), the entries are first brought to a largest
// magnitude near 1 by a power of two.
template <bool Complex>
inline void finishSlice(double* sR, double* sI, const int* exponent, bool scaled, std::int32_t S) {
    const std::size_t SS = std::size_t(S) * std::size_t(S);
    double ZR, ZI;
    if (scaled)
        alignAndSumSlice<Complex>(sR, sI, exponent, S, &ZR, &ZI);
    else
        sumSlice<Complex>(sR, sI, S, &ZR, &ZI);
    if (!sumUsable<Complex>(ZR, ZI)) {
        const int top = largestExponent(sR, Complex ? sI : nullptr, std::int32_t(SS));
        if (top != 0) {
            for (std::size_t at = 0; at < SS; at++) {
                sR[at] = std::ldexp(sR[at], -top);
                if constexpr (Complex) sI[at] = std::ldexp(sI[at], -top);
            }
            sumSlice<Complex>(sR, sI, S, &ZR, &ZI);
        }
    }
    normaliseSlice<Complex>(sR, sI, S, ZR, ZI);
}

// The direct product.  Each entry starts from its seed and takes the messages
// of an end with a few neighbours one by one in run order, those of an end of
// high degree as its others row: linear in the graph (times nStates²).  With
// the trace switch on, every entry's lookups are made afresh in the stated
// order (each traced), the arithmetic unchanged; graphs whose runs overlap
// take every message one by one.
// Null, or the refusal: a lookup that finds no edge (traced in the stated
// order with the trace switch on; found beforehand otherwise), no scratch.
template <bool Complex, typename Trace>
const char* directPairwise(const SumProductModel& m, const PairwiseTables& t, double* PR, double* PI,
                           const Allocator& a) {
    const StarGraph& g = *m.graph;
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    if (S == 0) return nullptr;  // no pair of states, nothing looked up
    // A lookup that fails refuses the call; with the trace switch on, the
    // traced lookups of the entries below meet it in the stated order, so the
    // others rows (whose lookups would meet it first, untraced) are left out.
    const char* lookupRefusal = pairwiseLookupRefusal<SilentTrace>(m, 0, a);
    if (lookupRefusal && (!DEBUG || lookupRefusal == kOutOfMemory)) return lookupRefusal;
    const std::size_t rowS = std::size_t(S), SS = rowS * rowS;
    OthersRows o = {nullptr, nullptr, nullptr, g.disjointRuns && maxRunLength(g) > kDirectDegree && !lookupRefusal};
    std::int32_t* seen = nullptr;
    int* exponent = allocZeroed<int>(a, SS);
    auto finish = [&](const char* refusal) {
        release(a, exponent);
        release(a, seen);
        release(a, o.exponent);
        release(a, o.I);
        release(a, o.R);
        return refusal;
    };
    if (!exponent) return finish(kOutOfMemory);
    if (o.use) {
        o.R = allocZeroed<double>(a, std::size_t(E) * rowS);
        o.I = Complex ? allocZeroed<double>(a, std::size_t(E) * rowS) : nullptr;
        o.exponent = allocZeroed<int>(a, std::size_t(E) * rowS);
        seen = allocZeroed<std::int32_t>(a, std::size_t(V));
        if (!o.R || (Complex && !o.I) || !o.exponent || !seen) return finish(kOutOfMemory);
        othersProducts<Complex>(m, t, o, seen);
    }
    for (std::int32_t n = 0; n < V; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        for (std::int32_t u = 0; u < d; u++) {
            const std::int32_t k = base + u, nb = g.starE[k];
            // nb's others row for n: at any entry of nb's run naming n
            std::int32_t rowN = -1, rowNb = -1;
            if (o.use && highDegree(g, n)) rowN = k;
            if (o.use && highDegree(g, nb))
                for (std::int32_t p = runStart(g, nb); p < runStart(g, nb) + runLength(g, nb) && rowNb < 0; p++)
                    if (g.starE[p] == n) rowNb = p;
            double* sR = PR + at3(0, 0, k, S, S);
            double* sI = Complex ? PI + at3(0, 0, k, S, S) : nullptr;
            bool scaled = false;
            for (std::int32_t i = 0; i < S; i++)
                for (std::int32_t j = 0; j < S; j++) {
                    if (DEBUG) {  // the stated lookups, for their trace lines
                        for (std::int32_t p = base; p < base + d; p++)
                            if (g.starE[p] != nb && reverseEdge<Trace>(g, m.rev, n, p) < 0)
                                return finish(kEdgeNotFound);
                        for (std::int32_t p = runStart(g, nb); p < runStart(g, nb) + runLength(g, nb); p++)
                            if (g.starE[p] != n && reverseEdge<Trace>(g, m.rev, nb, p) < 0)
                                return finish(kEdgeNotFound);
                    }
                    const std::size_t at = at2(i, S, j);
                    double XR, XI = 0;
                    directEntry<Complex>(m, t, o, n, nb, k, rowN, rowNb, i, j, &XR, &XI, &exponent[at]);
                    scaled = scaled || exponent[at] != 0;
                    sR[at] = XR;
                    if constexpr (Complex) sI[at] = XI;
                }
            finishSlice<Complex>(sR, sI, exponent, scaled, S);
        }
    }
    return finish(nullptr);
}

template <bool Complex>
void quotientSliceScaled(const SumProductModel& m, std::int32_t k, const double* q1R, const double* q1I,
                         const double* q2R, const double* q2I, double* sR, double* sI, SliceScratch* scratch) {
    const std::int32_t S = m.nStates;
    if (!scratch->exponent) scratch->exponent = allocZeroed<int>(*scratch->a, std::size_t(S) * std::size_t(S));
    if (!scratch->exponent) {
        scratch->failed = true;
        return;
    }
    int* exponent = scratch->exponent;
    bool scaled = false;
    for (std::int32_t i = 0; i < S; i++)
        for (std::int32_t j = 0; j < S; j++) {
            const std::size_t at = at2(i, S, j), pot = at3(i, j, k, S, S);
            double XR = q1R[i], XI = Complex ? q1I[i] : 0;
            int e = 0;
            productScaled<Complex>(&XR, &XI, &e, q2R[j], Complex ? q2I[j] : 0);
            productScaled<Complex>(&XR, &XI, &e, m.EdgePotR[pot], Complex ? m.EdgePotI[pot] : 0);
            exponent[at] = e;
            scaled = scaled || e != 0;
            sR[at] = XR;
            if constexpr (Complex) sI[at] = XI;
        }
    finishSlice<Complex>(sR, sI, exponent, scaled, S);
}

// Whether the lookups of position q of node's run fail, for every such q not
// pointing at skip: the node's failing positions summed up as -1 (none), the
// one node they all point at, or -2 (several).
inline bool failsOtherThan(const std::int32_t* failing, std::int32_t node, std::int32_t skip) {
    return failing[node] == -2 || (failing[node] >= 0 && failing[node] != skip);
}

}  // namespace sumproduct

// The refusal the pairwise step would meet, found from its lookups alone
// without forming a table: for a caller that does not receive the table yet
// refuses as the step would.  After a sweep every lookup the step makes has
// been made and answered, so only a run of no sweep can meet one here.
// Null, or kEdgeNotFound (kOutOfMemory where scratch cannot be had).
template <typename Trace>
const char* pairwiseLookupRefusal(const SumProductModel& m, std::int32_t sweeps, const Allocator& a) {
    using namespace sumproduct;
    const StarGraph& g = *m.graph;
    if (sweeps > 0) return nullptr;
    if (!kWindowsBuild) {  // the reverse of every position
        for (std::int32_t n = 0; n < m.nNodes; n++)
            for (std::int32_t k = runStart(g, n); k < runStart(g, n) + runLength(g, n); k++)
                if (reverseEdge<Trace>(g, m.rev, n, k) < 0) return kEdgeNotFound;
        return nullptr;
    }
    // The direct formula, slot k of n to nb: the reverses of n's positions
    // not pointing at nb and of nb's not pointing at n, for each pair of states.
    if (m.nStates == 0) return nullptr;
    std::int32_t* failing = allocRaw<std::int32_t>(a, std::size_t(m.nNodes));
    if (!failing) return kOutOfMemory;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        failing[n] = -1;
        for (std::int32_t q = runStart(g, n); q < runStart(g, n) + runLength(g, n); q++)
            if (reverseEdge<Trace>(g, m.rev, n, q) < 0)
                failing[n] = failing[n] == -1 || failing[n] == g.starE[q] ? g.starE[q] : -2;
    }
    const char* refusal = nullptr;
    for (std::int32_t n = 0; n < m.nNodes && !refusal; n++)
        for (std::int32_t k = runStart(g, n); k < runStart(g, n) + runLength(g, n); k++)
            if (failsOtherThan(failing, n, g.starE[k]) || failsOtherThan(failing, g.starE[k], n)) {
                refusal = kEdgeNotFound;
                break;
            }
    release(a, failing);
    return refusal;
}

namespace sumproduct {

// The Linux formula over parts of the nodes, each on a thread of its own:
// the slices of a part's nodes (and the paired slices formed with them) are
// its own, every part reads the same tables, so the table is the same bits
// for every count.  Each part's rows and scaling room are taken beforehand
// on the calling thread.
template <bool Complex, int FixedS, typename Trace>
struct PairwisePart {
    const SumProductModel* m;
    PairwiseTables t;
    double *PR, *PI;
    SliceScratch scratch;
    std::int32_t firstNode, endNode;
    const char* refusal;

    static void run(void* context, std::int32_t p) {
        PairwisePart& q = static_cast<PairwisePart*>(context)[p];
        q.refusal = quotientPairwise<Complex, FixedS, Trace>(*q.m, q.t, q.PR, q.PI, &q.scratch, q.firstNode, q.endNode);
    }
};

// Entries of the table below which the step stays on the calling thread.
constexpr std::size_t kPairwiseEntriesPerPart = std::size_t(1) << 16;

template <bool Complex, int FixedS, typename Trace>
const char* quotientPairwiseParts(const SumProductModel& m, const PairwiseTables& t, double* PR, double* PI,
                                  const Allocator& a, std::int32_t threads) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    const std::size_t entries = std::size_t(m.nEdges) * std::size_t(S) * std::size_t(S);
    std::int32_t parts = threads;
    if (std::size_t(parts) > entries / kPairwiseEntriesPerPart) parts = std::int32_t(entries / kPairwiseEntriesPerPart);
    if (parts > m.nNodes) parts = m.nNodes;
    if (!kThreaded || DEBUG || !m.rev || parts < 2) {
        SliceScratch scratch = {&a, nullptr, false};
        const char* refusal = quotientPairwise<Complex, FixedS, Trace>(m, t, PR, PI, &scratch, 0, m.nNodes);
        release(a, scratch.exponent);
        return refusal;
    }
    using Part = PairwisePart<Complex, FixedS, Trace>;
    const std::size_t rowS = std::size_t(S) * (Complex ? 4 : 2), SS = std::size_t(S) * std::size_t(S);
    Part* part = allocZeroed<Part>(a, std::size_t(parts));
    double* rows = allocZeroed<double>(a, std::size_t(parts) * rowS);
    int* exponents = allocZeroed<int>(a, std::size_t(parts) * SS);
    const char* refusal = nullptr;
    if (!part || !rows || !exponents) {
        refusal = kOutOfMemory;
    } else {
        for (std::int32_t p = 0; p < parts; p++) {
            double* r = rows + std::size_t(p) * rowS;
            PairwiseTables own = t;
            own.row1R = r;
            own.row2R = r + S;
            own.row1I = Complex ? r + 2 * S : nullptr;
            own.row2I = Complex ? r + 3 * S : nullptr;
            const std::int32_t first = std::int32_t(std::int64_t(m.nNodes) * p / parts);
            const std::int32_t end = std::int32_t(std::int64_t(m.nNodes) * (p + 1) / parts);
            part[p] = Part{&m, own, PR, PI, SliceScratch{&a, exponents + std::size_t(p) * SS, false}, first, end,
                           nullptr};
        }
        WorkerPool* pool = startWorkers(parts);
        runParts(pool, parts, &Part::run, part);
        stopWorkers(pool);
        for (std::int32_t p = 0; p < parts && !refusal; p++) refusal = part[p].refusal;
    }
    release(a, exponents);
    release(a, rows);
    release(a, part);
    return refusal;
}

}  // namespace sumproduct

// Fills result 4 (PR, and PI in complex arithmetic) by the build's formula,
// scratch from a; lookups where there is no reverse table traced by Trace
// (lookup, checking: see sumproduct_engine.h).  Null, or the refusal: a
// lookup that finds no edge (kEdgeNotFound), scratch not to be had
// (kOutOfMemory); the table's values are then undefined.
template <bool Complex, typename Trace>
const char* sumProductPairwise(const SumProductModel& m, const PairwiseTables& t, double* PR, double* PI,
                               const Allocator& a, std::int32_t threads = 1) {
    using namespace sumproduct;
    if (kWindowsBuild) return directPairwise<Complex, Trace>(m, t, PR, PI, a);
    return withFixedStates(m.nStates, [&](auto S) {
        return quotientPairwiseParts<Complex, decltype(S)::value, Trace>(m, t, PR, PI, a, threads);
    });
}
