// Complex pairwise beliefs, one normalised nStates x nStates table per edge
// index e (owner n, neighbour nb), a over the owner's states and b over the
// neighbour's, slice e of EdgePot read the same way for every slot:
//
//   Linux build    P(a, b, e) ∝ (q1(a) × q2(b)) × EdgePot(a, b, e),
//                  q1(a) = Bel(n, a) / M(r, a),  q2(b) = Bel(nb, b) / M(e, b),
//                  r the reverse of e; a quotient is taken as 0 where the
//                  message entry's real and imaginary parts add up to 0;
//   Windows build  P(a, b, e) ∝ NodePot(n, a) × NodePot(nb, b) × EdgePot(a, b, e)
//                  × Π M(into n from its neighbours other than nb)(a)
//                  × Π M(into nb from its neighbours other than n)(b).
//
// Each slice is divided by its complex sum Z, taken in the order a outer,
// b inner.
#include "vossiter.h"

#include "complex_ops.h"
#include "scaled_rows.h"

namespace {

void normaliseSlice(double* R, double* I, std::int32_t S, double ZR, double ZI) {
    for (std::int32_t a = 0; a < S; a++)
        for (std::int32_t b = 0; b < S; b++) {
            const std::size_t at = at2(a, S, b);
            const double r = divideR(R[at], I[at], ZR, ZI), i = divideI(R[at], I[at], ZR, ZI);
            R[at] = r;
            I[at] = i;
        }
}

// q(s) = Bel(node, s) / M(edge, s), or 0 where Re M + Im M = 0.
void beliefOverMessage(const Model& m, const double* belR, const double* belI, const double* msgR,
                       const double* msgI, std::int32_t node, std::int32_t edge, double* qR, double* qI) {
    for (std::int32_t s = 0; s < m.nStates; s++) {
        const double mR = msgR[at2(edge, m.nEdges, s)], mI = msgI[at2(edge, m.nEdges, s)];
        const double bR = belR[at2(node, m.nNodes, s)], bI = belI[at2(node, m.nNodes, s)];
        if (mR + mI == 0) {
            qR[s] = qI[s] = 0;
        } else {
            qR[s] = divideR(bR, bI, mR, mI);
            qI[s] = divideI(bR, bI, mR, mI);
        }
    }
}

// q1 depends on a only and q2 on b only: formed once per slot, not per pair.
void quotientPairwise(const Model& m, const WorkingState& w, const double* belR, const double* belI,
                      const double* msgR, const double* msgI, double* PR, double* PI) {
    const StarGraph& g = m.graph;
    const std::int32_t S = m.nStates;
    double *q1R = w.tempR, *q1I = w.tempI, *q2R = w.newmR, *q2I = w.newmI;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        for (std::int32_t t = 0; t < d; t++) {
            const std::int32_t e = base + t, nb = g.starE[e];
            const std::int32_t r = reverseEdge(g, w.rev, n, e);
            beliefOverMessage(m, belR, belI, msgR, msgI, n, r, q1R, q1I);
            beliefOverMessage(m, belR, belI, msgR, msgI, nb, e, q2R, q2I);
            const double* potR = m.EdgePotR + at3(0, 0, e, S, S);
            const double* potI = m.EdgePotI + at3(0, 0, e, S, S);
            double *sR = PR + at3(0, 0, e, S, S), *sI = PI + at3(0, 0, e, S, S);
            double ZR = 0, ZI = 0;
            for (std::int32_t a = 0; a < S; a++)
                for (std::int32_t b = 0; b < S; b++) {
                    const std::size_t at = at2(a, S, b);
                    const double qR = multiplyR(q1R[a], q1I[a], q2R[b], q2I[b]);
                    const double qI = multiplyI(q1R[a], q1I[a], q2R[b], q2I[b]);
                    sR[at] = multiplyR(qR, qI, potR[at], potI[at]);
                    sI[at] = multiplyI(qR, qI, potR[at], potI[at]);
                    ZR += sR[at];
                    ZI += sI[at];
                }
            normaliseSlice(sR, sI, S, ZR, ZI);
        }
    }
}

// X = (NodePot(n, a) × NodePot(nb, b)) × EdgePot(a, b, e)
inline void directSeed(const Model& m, std::int32_t n, std::int32_t nb, std::int32_t e, std::int32_t a,
                       std::int32_t b, double* XR, double* XI) {
    const std::int32_t V = m.nNodes, S = m.nStates;
    const double nR = m.NodePotR[at2(n, V, a)], nI = m.NodePotI[at2(n, V, a)];
    const double bR = m.NodePotR[at2(nb, V, b)], bI = m.NodePotI[at2(nb, V, b)];
    const double xR = multiplyR(nR, nI, bR, bI), xI = multiplyI(nR, nI, bR, bI);
    const std::size_t at = at3(a, b, e, S, S);
    *XR = multiplyR(xR, xI, m.EdgePotR[at], m.EdgePotI[at]);
    *XI = multiplyI(xR, xI, m.EdgePotR[at], m.EdgePotI[at]);
}

// X·2^(*e) ← X·2^(*e) × (bR + i·bI), kept in range.
inline void multiplyScaled(double* XR, double* XI, int* e, double bR, double bI) {
    const double r = multiplyR(*XR, *XI, bR, bI), i = multiplyI(*XR, *XI, bR, bI);
    *XR = r;
    *XI = i;
    keepScalarInRange(XR, XI, e);
}

// The seed X·2^(*e) of directSeed in the same order, kept in range factor by factor.
inline void directSeedScaled(const Model& m, std::int32_t n, std::int32_t nb, std::int32_t e, std::int32_t a,
                             std::int32_t b, double* XR, double* XI, int* exponent) {
    const std::int32_t V = m.nNodes, S = m.nStates;
    const std::size_t at = at3(a, b, e, S, S);
    *exponent = 0;
    *XR = m.NodePotR[at2(n, V, a)];
    *XI = m.NodePotI[at2(n, V, a)];
    keepScalarInRange(XR, XI, exponent);
    multiplyScaled(XR, XI, exponent, m.NodePotR[at2(nb, V, b)], m.NodePotI[at2(nb, V, b)]);
    multiplyScaled(XR, XI, exponent, m.EdgePotR[at], m.EdgePotI[at]);
}

// X·2^(*e) ← X·2^(*e) × M(into node from every entry of its run other than
// skip)(s), one lookup per entry, kept in range factor by factor.
void multiplyOthers(const Model& m, const WorkingState& w, const double* msgR, const double* msgI,
                    std::int32_t node, std::int32_t skip, std::int32_t s, double* XR, double* XI, int* e) {
    const StarGraph& g = m.graph;
    for (std::int32_t p = runStart(g, node); p < runStart(g, node) + runLength(g, node); p++) {
        if (g.starE[p] == skip) continue;
        const std::size_t at = at2(reverseEdge(g, w.rev, node, p), m.nEdges, s);
        const double r = multiplyR(*XR, *XI, msgR[at], msgI[at]), i = multiplyI(*XR, *XI, msgR[at], msgI[at]);
        *XR = r;
        *XI = i;
        keepScalarInRange(XR, XI, e);
    }
}

// The same for every state at once: row(s) ← row(s) × M(into node from every
// entry other than skip)(s), the row kept in range as a whole (the same
// products, state by state, in the same order).
void multiplyOthersRow(const Model& m, const WorkingState& w, const double* msgR, const double* msgI,
                       std::int32_t node, std::int32_t skip, double* rowR, double* rowI) {
    const StarGraph& g = m.graph;
    const std::int32_t E = m.nEdges, S = m.nStates;
    for (std::int32_t p = runStart(g, node); p < runStart(g, node) + runLength(g, node); p++) {
        if (g.starE[p] == skip) continue;
        const std::int32_t r = reverseEdge(g, w.rev, node, p);
        for (std::int32_t s = 0; s < S; s++) {
            const double mR = msgR[at2(r, E, s)], mI = msgI[at2(r, E, s)];
            const double xR = multiplyR(rowR[s], rowI[s], mR, mI), xI = multiplyI(rowR[s], rowI[s], mR, mI);
            rowR[s] = xR;
            rowI[s] = xI;
        }
        keepInRange(rowR, rowI, S);
    }
}

// The direct product as stated: every factor looked up afresh for every pair
// of states.  Used with the trace switch on (every lookup is traced) and for
// graphs whose runs overlap.  Each entry is its own running product X·2^e;
// the slice's entries are brought to a common power of two before they are
// summed.
void directPairwiseAsStated(const Model& m, const WorkingState& w, const double* msgR, const double* msgI,
                            double* PR, double* PI) {
    const StarGraph& g = m.graph;
    const std::int32_t S = m.nStates;
    const std::size_t SS = std::size_t(S) * std::size_t(S);
    int* exponent = static_cast<int*>(mxCalloc(SS, sizeof(int)));
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        for (std::int32_t t = 0; t < d; t++) {
            const std::int32_t e = base + t, nb = g.starE[e];
            double *sR = PR + at3(0, 0, e, S, S), *sI = PI + at3(0, 0, e, S, S);
            for (std::int32_t a = 0; a < S; a++)
                for (std::int32_t b = 0; b < S; b++) {
                    int* e2 = &exponent[at2(a, S, b)];
                    double XR, XI;
                    directSeedScaled(m, n, nb, e, a, b, &XR, &XI, e2);
                    multiplyOthers(m, w, msgR, msgI, n, nb, a, &XR, &XI, e2);
                    multiplyOthers(m, w, msgR, msgI, nb, n, b, &XR, &XI, e2);
                    sR[at2(a, S, b)] = XR;
                    sI[at2(a, S, b)] = XI;
                }
            alignExponents(sR, sI, exponent, SS);
            double ZR = 0, ZI = 0;
            for (std::int32_t a = 0; a < S; a++)
                for (std::int32_t b = 0; b < S; b++) {
                    ZR += sR[at2(a, S, b)];
                    ZI += sI[at2(a, S, b)];
                }
            normaliseSlice(sR, sI, S, ZR, ZI);
        }
    }
    mxFree(exponent);
}

// others[e](s): product, in run order, over the entries of e's owner whose
// node differs from starE[e], of the message they send to the owner, at state
// s.  Prefix and suffix products where a run lists every neighbour once;
// entry by entry where a neighbour repeats (or the run is short).  Every row
// is kept in range on its own (scaled_rows.h); a slice takes two of them, one
// along each of its indices, so its entries share one power of two.
void othersProducts(const Model& m, const WorkingState& w, const double* msgR, const double* msgI,
                    double* othR, double* othI, std::int32_t* seen) {
    const StarGraph& g = m.graph;
    const std::int32_t E = m.nEdges, S = m.nStates;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        const bool repeats = runRepeatsNode(g, n, seen);
        if (d <= kDirectDegree || repeats) {
            for (std::int32_t t = 0; t < d; t++) {
                double* rowR = othR + std::size_t(base + t) * S;
                double* rowI = othI + std::size_t(base + t) * S;
                for (std::int32_t s = 0; s < S; s++) {
                    rowR[s] = 1.0;
                    rowI[s] = 0.0;
                }
                multiplyOthersRow(m, w, msgR, msgI, n, g.starE[base + t], rowR, rowI);
            }
            continue;
        }
        // Suffix products into the rows themselves, then sweep the prefix forward.
        double *preR = w.tempR, *preI = w.tempI;
        double* lastR = othR + std::size_t(base + d - 1) * S;
        double* lastI = othI + std::size_t(base + d - 1) * S;
        for (std::int32_t s = 0; s < S; s++) {
            lastR[s] = 1.0;
            lastI[s] = 0.0;
        }
        for (std::int32_t t = d - 2; t >= 0; t--) {
            double* rowR = othR + std::size_t(base + t) * S;
            double* rowI = othI + std::size_t(base + t) * S;
            const std::int32_t r = reverseEdge(g, w.rev, n, base + t + 1);
            for (std::int32_t s = 0; s < S; s++) {
                const double mR = msgR[at2(r, E, s)], mI = msgI[at2(r, E, s)];
                rowR[s] = multiplyR(mR, mI, rowR[s + S], rowI[s + S]);
                rowI[s] = multiplyI(mR, mI, rowR[s + S], rowI[s + S]);
            }
            keepInRange(rowR, rowI, S);
        }
        for (std::int32_t s = 0; s < S; s++) {
            preR[s] = 1.0;
            preI[s] = 0.0;
        }
        for (std::int32_t t = 0; t < d; t++) {
            double* rowR = othR + std::size_t(base + t) * S;
            double* rowI = othI + std::size_t(base + t) * S;
            for (std::int32_t s = 0; s < S; s++) {
                const double r = multiplyR(preR[s], preI[s], rowR[s], rowI[s]);
                const double i = multiplyI(preR[s], preI[s], rowR[s], rowI[s]);
                rowR[s] = r;
                rowI[s] = i;
            }
            keepInRange(rowR, rowI, S);
            if (t + 1 < d) {
                const std::int32_t r = reverseEdge(g, w.rev, n, base + t);
                for (std::int32_t s = 0; s < S; s++) {
                    const double mR = msgR[at2(r, E, s)], mI = msgI[at2(r, E, s)];
                    const double pR = multiplyR(preR[s], preI[s], mR, mI), pI = multiplyI(preR[s], preI[s], mR, mI);
                    preR[s] = pR;
                    preI[s] = pI;
                }
                keepInRange(preR, preI, S);
            }
        }
    }
}

// The direct product from a table of "others" products: linear in the graph
// (times nStates²) instead of a lookup per other neighbour and pair of states.
void directPairwise(const Model& m, const WorkingState& w, const double* msgR, const double* msgI, double* PR,
                    double* PI) {
    const StarGraph& g = m.graph;
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    if (S == 0) return;  // no pair of states, nothing looked up
    double* othR = static_cast<double*>(mxCalloc(std::size_t(E) * S, sizeof(double)));
    double* othI = static_cast<double*>(mxCalloc(std::size_t(E) * S, sizeof(double)));
    std::int32_t* seen = static_cast<std::int32_t*>(mxCalloc(std::size_t(V), sizeof(std::int32_t)));
    othersProducts(m, w, msgR, msgI, othR, othI, seen);
    const std::size_t SS = std::size_t(S) * std::size_t(S);
    int* exponent = static_cast<int*>(mxCalloc(SS, sizeof(int)));
    double *allR = w.newmR, *allI = w.newmI;  // into nb from every entry, when nb's run does not list n
    for (std::int32_t n = 0; n < V; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        for (std::int32_t t = 0; t < d; t++) {
            const std::int32_t e = base + t, nb = g.starE[e];
            const double *mineR = othR + std::size_t(e) * S, *mineI = othI + std::size_t(e) * S;
            const double *theirsR, *theirsI;
            if (w.rev[e] >= 0) {
                theirsR = othR + std::size_t(w.rev[e]) * S;
                theirsI = othI + std::size_t(w.rev[e]) * S;
            } else {
                for (std::int32_t s = 0; s < S; s++) {
                    allR[s] = 1.0;
                    allI[s] = 0.0;
                }
                multiplyOthersRow(m, w, msgR, msgI, nb, n, allR, allI);
                theirsR = allR;
                theirsI = allI;
            }
            double *sR = PR + at3(0, 0, e, S, S), *sI = PI + at3(0, 0, e, S, S);
            double ZR = 0, ZI = 0;
            for (std::int32_t a = 0; a < S; a++)
                for (std::int32_t b = 0; b < S; b++) {
                    double XR, XI;
                    directSeed(m, n, nb, e, a, b, &XR, &XI);
                    const double yR = multiplyR(XR, XI, mineR[a], mineI[a]), yI = multiplyI(XR, XI, mineR[a], mineI[a]);
                    XR = multiplyR(yR, yI, theirsR[b], theirsI[b]);
                    XI = multiplyI(yR, yI, theirsR[b], theirsI[b]);
                    sR[at2(a, S, b)] = XR;
                    sI[at2(a, S, b)] = XI;
                    ZR += XR;
                    ZI += XI;
                }
            if (!inSafeRange(largestMagnitude(sR, sI, std::int32_t(SS)))) {
                // The node potentials took the product out of range: again,
                // each entry a running product of its factors kept in range,
                // brought to a common power of two before the sum.
                for (std::int32_t a = 0; a < S; a++)
                    for (std::int32_t b = 0; b < S; b++) {
                        int* e2 = &exponent[at2(a, S, b)];
                        double XR, XI;
                        directSeedScaled(m, n, nb, e, a, b, &XR, &XI, e2);
                        multiplyScaled(&XR, &XI, e2, mineR[a], mineI[a]);
                        multiplyScaled(&XR, &XI, e2, theirsR[b], theirsI[b]);
                        sR[at2(a, S, b)] = XR;
                        sI[at2(a, S, b)] = XI;
                    }
                alignExponents(sR, sI, exponent, SS);
                ZR = ZI = 0;
                for (std::int32_t a = 0; a < S; a++)
                    for (std::int32_t b = 0; b < S; b++) {
                        ZR += sR[at2(a, S, b)];
                        ZI += sI[at2(a, S, b)];
                    }
            }
            normaliseSlice(sR, sI, S, ZR, ZI);
        }
    }
    mxFree(exponent);
    mxFree(seen);
    mxFree(othI);
    mxFree(othR);
}

}  // namespace

void pairwiseBeliefs(const Model& m, const WorkingState& w, const double* belR, const double* belI,
                     const double* msgR, const double* msgI, double* pairR, double* pairI) {
    if (!kWindowsBuild)
        quotientPairwise(m, w, belR, belI, msgR, msgI, pairR, pairI);
    else if (DEBUG || !w.rev)
        directPairwiseAsStated(m, w, msgR, msgI, pairR, pairI);
    else
        directPairwise(m, w, msgR, msgI, pairR, pairI);
}
