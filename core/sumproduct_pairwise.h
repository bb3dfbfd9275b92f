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
// running product of messages is kept in range (scaled_rows.h).
#pragma once

#include "sumproduct_engine.h"

struct PairwiseTables {
    const double *belR, *belI;  // nNodes rows of nStates (imaginary parts null in real arithmetic)
    const double *msgR, *msgI;  // nEdges rows of nStates
    double *row1R, *row1I;      // two rows of nStates of room
    double *row2R, *row2I;
};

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

// x·2^(*e) ← x·2^(*e) · y, kept in range.
template <bool Complex>
inline void productScaled(double* xR, double* xI, int* e, double yR, double yI) {
    double r, i = 0;
    product<Complex>(*xR, Complex ? *xI : 0, yR, yI, &r, &i);
    *xR = r;
    if constexpr (Complex) {
        *xI = i;
        keepScalarInRange(xR, xI, e);
    } else {
        keepScalarInRange(xR, e);
    }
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

// Slice k of the Linux formula from its two quotients, q1 over the owner's
// states and q2 over the neighbour's, normalised.
template <bool Complex, int FixedS>
inline void quotientSlice(const SumProductModel& m, std::int32_t k, const double* q1R, const double* q1I,
                          const double* q2R, const double* q2I, double* PR, double* PI) {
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
    normaliseSlice<Complex>(sR, sI, S, ZR, ZI);
}

// The Linux formula: the two quotients depend on one index each, so they are
// formed once per slot, not once per pair of states.  Null, or the refusal.  Where the reverse table
// pairs k and r = rev[k] both ways, slice r takes the same two quotients the
// other way round (B(nb)/M(k) over its owner's states, B(n)/M(r) over its
// neighbour's), so the pair is formed once, at the lower of k and r.
template <bool Complex, int FixedS, typename Trace>
const char* quotientPairwise(const SumProductModel& m, const PairwiseTables& t, double* PR, double* PI) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    double *q1R = t.row1R, *q1I = t.row1I, *q2R = t.row2R, *q2I = t.row2I;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        for (std::int32_t u = 0; u < d; u++) {
            const std::int32_t k = base + u, nb = g.starE[k];
            const std::int32_t r = reverseEdge<Trace>(g, m.rev, n, k);
            if (r < 0) return kEdgeNotFound;
            const bool paired = m.rev && r != k && m.rev[r] == k;
            if (paired && r < k) continue;  // formed with slice r
            beliefOverMessage<Complex, FixedS>(t, S, n, r, q1R, q1I);
            beliefOverMessage<Complex, FixedS>(t, S, nb, k, q2R, q2I);
            quotientSlice<Complex, FixedS>(m, k, q1R, q1I, q2R, q2I, PR, PI);
            if (paired) quotientSlice<Complex, FixedS>(m, r, q2R, q2I, q1R, q1I, PR, PI);
        }
    }
    return nullptr;
}

// The seed of the direct formula as each arithmetic forms it, x·2^(*e), kept
// in range factor by factor: real ((EdgePot · NodePot(n, i)) · NodePot(nb, j)),
// complex ((NodePot(n, i) × NodePot(nb, j)) × EdgePot).
template <bool Complex>
inline void directSeedScaled(const SumProductModel& m, std::int32_t n, std::int32_t nb, std::int32_t k, std::int32_t i,
                             std::int32_t j, double* XR, double* XI, int* e) {
    const std::int32_t S = m.nStates;
    const std::size_t at = at3(i, j, k, S, S), ni = at2(n, m.nNodes, i), nj = at2(nb, m.nNodes, j);
    *e = 0;
    if constexpr (Complex) {
        *XR = m.NodePotR[ni];
        *XI = m.NodePotI[ni];
        keepScalarInRange(XR, XI, e);
        productScaled<Complex>(XR, XI, e, m.NodePotR[nj], m.NodePotI[nj]);
        productScaled<Complex>(XR, XI, e, m.EdgePotR[at], m.EdgePotI[at]);
    } else {
        *XR = m.EdgePotR[at];
        keepScalarInRange(XR, e);
        productScaled<Complex>(XR, XI, e, m.NodePotR[ni], 0);
        productScaled<Complex>(XR, XI, e, m.NodePotR[nj], 0);
    }
}

// The same seed plainly (no scaling).
template <bool Complex>
inline void directSeed(const SumProductModel& m, std::int32_t n, std::int32_t nb, std::int32_t k, std::int32_t i,
                       std::int32_t j, double* XR, double* XI) {
    const std::int32_t S = m.nStates;
    const std::size_t at = at3(i, j, k, S, S), ni = at2(n, m.nNodes, i), nj = at2(nb, m.nNodes, j);
    if constexpr (Complex) {
        double xR, xI;
        product<Complex>(m.NodePotR[ni], m.NodePotI[ni], m.NodePotR[nj], m.NodePotI[nj], &xR, &xI);
        product<Complex>(xR, xI, m.EdgePotR[at], m.EdgePotI[at], XR, XI);
    } else {
        *XR = m.EdgePotR[at] * m.NodePotR[ni] * m.NodePotR[nj];
    }
}

// X·2^(*e) × M(into node from every entry of its run other than skip)(s), one
// lookup per entry, kept in range factor by factor; false where a lookup
// finds no edge.
template <bool Complex, typename Trace>
inline bool multiplyOthers(const SumProductModel& m, const PairwiseTables& t, std::int32_t node, std::int32_t skip,
                           std::int32_t s, double* XR, double* XI, int* e) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = m.nStates;
    for (std::int32_t p = runStart(g, node); p < runStart(g, node) + runLength(g, node); p++) {
        if (g.starE[p] == skip) continue;
        const std::int32_t r = reverseEdge<Trace>(g, m.rev, node, p);
        if (r < 0) return false;
        const std::size_t at = std::size_t(r) * S + s;
        productScaled<Complex>(XR, XI, e, t.msgR[at], Complex ? t.msgI[at] : 0);
    }
    return true;
}

// The same for every state at once: row(s) ← row(s) × M(into node from every
// entry other than skip)(s), the row kept in range as a whole; false where
// the reverse table has no entry.
template <bool Complex>
inline bool multiplyOthersRow(const SumProductModel& m, const PairwiseTables& t, std::int32_t node, std::int32_t skip,
                              double* rowR, double* rowI) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = m.nStates;
    for (std::int32_t p = runStart(g, node); p < runStart(g, node) + runLength(g, node); p++) {
        if (g.starE[p] == skip) continue;
        const std::int32_t r = reverseEdge<SilentTrace>(g, m.rev, node, p);
        if (r < 0) return false;
        const std::size_t at = std::size_t(r) * S;
        multiplyInto<Complex>(rowR, rowI, t.msgR + at, Complex ? t.msgI + at : nullptr, S);
        keepRowInRange<Complex>(rowR, rowI, S);
    }
    return true;
}

template <bool Complex>
inline void setOnes(double* R, double* I, std::int32_t S) {
    for (std::int32_t s = 0; s < S; s++) {
        R[s] = 1.0;
        if constexpr (Complex) I[s] = 0.0;
    }
}

// The direct product as stated: every factor looked up afresh for every pair
// of states.  Used with the trace switch on (every lookup is traced) and for
// graphs whose runs overlap.  Each entry is its own running product X·2^e;
// the slice's entries are brought to a common power of two before they are
// summed.  Null, or the refusal.
template <bool Complex, typename Trace>
const char* directPairwiseAsStated(const SumProductModel& m, const PairwiseTables& t, double* PR, double* PI,
                                   const Allocator& a) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = m.nStates;
    const std::size_t SS = std::size_t(S) * std::size_t(S);
    int* exponent = allocZeroed<int>(a, SS);
    if (!exponent) return kOutOfMemory;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        for (std::int32_t u = 0; u < d; u++) {
            const std::int32_t k = base + u, nb = g.starE[k];
            double* sR = PR + at3(0, 0, k, S, S);
            double* sI = Complex ? PI + at3(0, 0, k, S, S) : nullptr;
            for (std::int32_t i = 0; i < S; i++)
                for (std::int32_t j = 0; j < S; j++) {
                    const std::size_t at = at2(i, S, j);
                    double XR, XI = 0;
                    directSeedScaled<Complex>(m, n, nb, k, i, j, &XR, &XI, &exponent[at]);
                    if (!multiplyOthers<Complex, Trace>(m, t, n, nb, i, &XR, &XI, &exponent[at]) ||
                        !multiplyOthers<Complex, Trace>(m, t, nb, n, j, &XR, &XI, &exponent[at])) {
                        release(a, exponent);
                        return kEdgeNotFound;
                    }
                    sR[at] = XR;
                    if constexpr (Complex) sI[at] = XI;
                }
            double ZR, ZI;
            alignAndSumSlice<Complex>(sR, sI, exponent, S, &ZR, &ZI);
            normaliseSlice<Complex>(sR, sI, S, ZR, ZI);
        }
    }
    release(a, exponent);
    return nullptr;
}

// others[k](s): product, in run order, over the entries of k's owner whose
// node differs from starE[k], of the message they send to the owner, at
// state s.  Prefix and suffix products where a run lists every neighbour
// once; entry by entry where a neighbour repeats (or the run is short).
// Every row is kept in range on its own; a slice takes two of them, one
// along each of its indices, so its entries share one power of two.  False
// where the reverse table has no entry for a lookup.
template <bool Complex>
bool othersProducts(const SumProductModel& m, const PairwiseTables& t, double* othR, double* othI, std::int32_t* seen) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = m.nStates;
    const std::size_t rowS = std::size_t(S);
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        const bool repeats = runRepeatsNode(g, n, seen);
        auto rowOf = [&](double* table, std::int32_t u) { return table ? table + std::size_t(base + u) * rowS : nullptr; };
        if (d <= kDirectDegree || repeats) {
            for (std::int32_t u = 0; u < d; u++) {
                setOnes<Complex>(rowOf(othR, u), rowOf(othI, u), S);
                if (!multiplyOthersRow<Complex>(m, t, n, g.starE[base + u], rowOf(othR, u), rowOf(othI, u)))
                    return false;
            }
            continue;
        }
        // Suffix products into the rows themselves, then sweep the prefix forward.
        double *preR = t.row1R, *preI = t.row1I;
        setOnes<Complex>(rowOf(othR, d - 1), rowOf(othI, d - 1), S);
        for (std::int32_t u = d - 2; u >= 0; u--) {
            double* rowR = rowOf(othR, u);
            double* rowI = rowOf(othI, u);
            const std::int32_t r = reverseEdge<SilentTrace>(g, m.rev, n, base + u + 1);
            if (r < 0) return false;
            const std::size_t at = std::size_t(r) * rowS;
            for (std::int32_t s = 0; s < S; s++) {
                double r, i = 0;
                product<Complex>(t.msgR[at + s], Complex ? t.msgI[at + s] : 0, rowR[s + S], Complex ? rowI[s + S] : 0, &r, &i);
                rowR[s] = r;
                if constexpr (Complex) rowI[s] = i;
            }
            keepRowInRange<Complex>(rowR, rowI, S);
        }
        setOnes<Complex>(preR, preI, S);
        for (std::int32_t u = 0; u < d; u++) {
            double* rowR = rowOf(othR, u);
            double* rowI = rowOf(othI, u);
            multiplyInto<Complex>(rowR, rowI, preR, preI, S);
            keepRowInRange<Complex>(rowR, rowI, S);
            if (u + 1 < d) {
                const std::int32_t r = reverseEdge<SilentTrace>(g, m.rev, n, base + u);
                if (r < 0) return false;
                const std::size_t at = std::size_t(r) * rowS;
                multiplyInto<Complex>(preR, preI, t.msgR + at, Complex ? t.msgI + at : nullptr, S);
                keepRowInRange<Complex>(preR, preI, S);
            }
        }
    }
    return true;
}

// The direct product from a table of "others" products: linear in the graph
// (times nStates²) instead of a lookup per other neighbour and pair of states.
// Null, or the refusal.
template <bool Complex>
const char* directPairwise(const SumProductModel& m, const PairwiseTables& t, double* PR, double* PI,
                           const Allocator& a) {
    const StarGraph& g = *m.graph;
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    if (S == 0) return nullptr;  // no pair of states, nothing looked up
    const std::size_t rowS = std::size_t(S), SS = rowS * rowS;
    double* othR = allocZeroed<double>(a, std::size_t(E) * rowS);
    double* othI = Complex ? allocZeroed<double>(a, std::size_t(E) * rowS) : nullptr;
    std::int32_t* seen = allocZeroed<std::int32_t>(a, std::size_t(V));
    int* exponent = allocZeroed<int>(a, SS);
    auto finish = [&](const char* refusal) {
        release(a, exponent);
        release(a, seen);
        release(a, othI);
        release(a, othR);
        return refusal;
    };
    if (!othR || (Complex && !othI) || !seen || !exponent) return finish(kOutOfMemory);
    if (!othersProducts<Complex>(m, t, othR, othI, seen)) return finish(kEdgeNotFound);
    double *allR = t.row2R, *allI = t.row2I;  // into nb from every entry, when nb's run does not list n
    for (std::int32_t n = 0; n < V; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        for (std::int32_t u = 0; u < d; u++) {
            const std::int32_t k = base + u, nb = g.starE[k];
            const double* mineR = othR + std::size_t(k) * rowS;
            const double* mineI = Complex ? othI + std::size_t(k) * rowS : nullptr;
            const double *theirsR, *theirsI;
            if (m.rev[k] >= 0) {
                theirsR = othR + std::size_t(m.rev[k]) * rowS;
                theirsI = Complex ? othI + std::size_t(m.rev[k]) * rowS : nullptr;
            } else {
                setOnes<Complex>(allR, allI, S);
                if (!multiplyOthersRow<Complex>(m, t, nb, n, allR, allI)) return finish(kEdgeNotFound);
                theirsR = allR;
                theirsI = allI;
            }
            double* sR = PR + at3(0, 0, k, S, S);
            double* sI = Complex ? PI + at3(0, 0, k, S, S) : nullptr;
            double ZR = 0, ZI = 0;
            for (std::int32_t i = 0; i < S; i++)
                for (std::int32_t j = 0; j < S; j++) {
                    const std::size_t at = at2(i, S, j);
                    double XR, XI = 0, yR, yI = 0;
                    directSeed<Complex>(m, n, nb, k, i, j, &XR, &XI);
                    product<Complex>(XR, XI, mineR[i], Complex ? mineI[i] : 0, &yR, &yI);
                    product<Complex>(yR, yI, theirsR[j], Complex ? theirsI[j] : 0, &XR, &XI);
                    sR[at] = XR;
                    ZR += XR;
                    if constexpr (Complex) {
                        sI[at] = XI;
                        ZI += XI;
                    }
                }
            if (!rowInSafeRange<Complex>(sR, sI, std::int32_t(SS))) {
                // The node potentials took the product out of range: again,
                // each entry a running product of its factors kept in range,
                // brought to a common power of two before the sum.
                for (std::int32_t i = 0; i < S; i++)
                    for (std::int32_t j = 0; j < S; j++) {
                        const std::size_t at = at2(i, S, j);
                        double XR, XI = 0;
                        directSeedScaled<Complex>(m, n, nb, k, i, j, &XR, &XI, &exponent[at]);
                        productScaled<Complex>(&XR, &XI, &exponent[at], mineR[i], Complex ? mineI[i] : 0);
                        productScaled<Complex>(&XR, &XI, &exponent[at], theirsR[j], Complex ? theirsI[j] : 0);
                        sR[at] = XR;
                        if constexpr (Complex) sI[at] = XI;
                    }
                alignAndSumSlice<Complex>(sR, sI, exponent, S, &ZR, &ZI);
            }
            normaliseSlice<Complex>(sR, sI, S, ZR, ZI);
        }
    }
    return finish(nullptr);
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

// Fills result 4 (PR, and PI in complex arithmetic) by the build's formula,
// scratch from a; lookups where there is no reverse table traced by Trace
// (lookup, checking: see sumproduct_engine.h).  Null, or the refusal: a
// lookup that finds no edge (kEdgeNotFound), scratch not to be had
// (kOutOfMemory); the table's values are then undefined.
template <bool Complex, typename Trace>
const char* sumProductPairwise(const SumProductModel& m, const PairwiseTables& t, double* PR, double* PI,
                               const Allocator& a) {
    using namespace sumproduct;
    if (!kWindowsBuild)
        return withFixedStates(m.nStates, [&](auto S) {
            return quotientPairwise<Complex, decltype(S)::value, Trace>(m, t, PR, PI);
        });
    else if (DEBUG || !m.rev)
        return directPairwiseAsStated<Complex, Trace>(m, t, PR, PI, a);
    else
        return directPairwise<Complex>(m, t, PR, PI, a);
}
