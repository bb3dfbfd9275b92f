// Pairwise beliefs, one normalised nStates x nStates table per edge index k
// (owner n, neighbour nb), i over the owner's states and j over the
// neighbour's, slice k of EdgePot read the same way for every slot:
//
//   Linux build    P(i, j, k) ∝ B(n, i)/M(r, i) · B(nb, j)/M(k, j) · EdgePot(i, j, k)
//                  with r the reverse of k and a quotient by a zero message taken as 0;
//   Windows build  P(i, j, k) ∝ EdgePot(i, j, k) · NodePot(n, i) · NodePot(nb, j)
//                  · Π M(into n from its neighbours other than nb)(i)
//                  · Π M(into nb from its neighbours other than n)(j).
#include "kestrane.h"

#include "scaled_rows.h"

namespace {

void normaliseSlice(double* slice, std::int32_t S, double Z) {
    for (std::int32_t i = 0; i < S; i++)
        for (std::int32_t j = 0; j < S; j++) slice[at2(i, S, j)] /= Z;
}

void quotientPairwise(const Model& m, const WorkingState& w, const double* B, const double* M, double* P) {
    const StarGraph& g = m.graph;
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    double* L = w.temp;  // B(n, ·)/M(r, ·)
    double* R = w.newm;  // B(nb, ·)/M(k, ·)
    for (std::int32_t n = 0; n < V; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        for (std::int32_t t = 0; t < d; t++) {
            const std::int32_t k = base + t, nb = g.starE[k];
            const std::int32_t r = reverseEdge(g, w.rev, n, k);
            for (std::int32_t i = 0; i < S; i++) {
                const double mr = M[at2(r, E, i)];
                L[i] = mr == 0 ? 0 : B[at2(n, V, i)] / mr;
            }
            for (std::int32_t j = 0; j < S; j++) {
                const double mk = M[at2(k, E, j)];
                R[j] = mk == 0 ? 0 : B[at2(nb, V, j)] / mk;
            }
            const double* pot = m.EdgePot + at3(0, 0, k, S, S);
            double* slice = P + at3(0, 0, k, S, S);
            double Z = 0;
            for (std::int32_t i = 0; i < S; i++)
                for (std::int32_t j = 0; j < S; j++) {
                    const double p = L[i] * R[j] * pot[at2(i, S, j)];
                    slice[at2(i, S, j)] = p;
                    Z += p;
                }
            normaliseSlice(slice, S, Z);
        }
    }
}

// The direct product as stated: every factor looked up afresh for every pair
// of states.  Used with the trace switch on (every lookup is traced) and for
// graphs whose runs overlap.  Each entry is its own running product q·2^e,
// kept in range factor by factor; the slice's entries are brought to a common
// power of two before they are summed.
void directPairwiseAsStated(const Model& m, const WorkingState& w, const double* M, double* P) {
    const StarGraph& g = m.graph;
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    const std::size_t SS = std::size_t(S) * std::size_t(S);
    int* exponent = static_cast<int*>(mxCalloc(SS, sizeof(int)));
    for (std::int32_t n = 0; n < V; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        for (std::int32_t t = 0; t < d; t++) {
            const std::int32_t k = base + t, nb = g.starE[k];
            const std::int32_t nbBase = runStart(g, nb), nbDeg = runLength(g, nb);
            double* slice = P + at3(0, 0, k, S, S);
            for (std::int32_t i = 0; i < S; i++)
                for (std::int32_t j = 0; j < S; j++) {
                    int* e2 = &exponent[at2(i, S, j)];
                    *e2 = 0;
                    double q = m.EdgePot[at3(i, j, k, S, S)];
                    keepScalarInRange(&q, e2);
                    q *= m.NodePot[at2(n, V, i)];
                    keepScalarInRange(&q, e2);
                    q *= m.NodePot[at2(nb, V, j)];
                    keepScalarInRange(&q, e2);
                    for (std::int32_t e = 0; e < d; e++)
                        if (g.starE[base + e] != nb) {
                            q *= M[at2(reverseEdge(g, w.rev, n, base + e), E, i)];
                            keepScalarInRange(&q, e2);
                        }
                    for (std::int32_t f = 0; f < nbDeg; f++)
                        if (g.starE[nbBase + f] != n) {
                            q *= M[at2(reverseEdge(g, w.rev, nb, nbBase + f), E, j)];
                            keepScalarInRange(&q, e2);
                        }
                    slice[at2(i, S, j)] = q;
                }
            alignExponents(slice, exponent, SS);
            double Z = 0;
            for (std::int32_t i = 0; i < S; i++)
                for (std::int32_t j = 0; j < S; j++) Z += slice[at2(i, S, j)];
            normaliseSlice(slice, S, Z);
        }
    }
    mxFree(exponent);
}

// others[k](s): product over the entries of k's owner whose node differs from
// starE[k], of the message they send to the owner, at state s.  Prefix and
// suffix products where a run lists every neighbour once; entry by entry
// where a neighbour repeats (or the run is short).  Every row is kept in range
// on its own (scaled_rows.h); a slice takes two of them, one along each of
// its indices, so its entries share one power of two.
void othersProducts(const Model& m, const WorkingState& w, const double* M, double* others,
                    std::int32_t* seen) {
    const StarGraph& g = m.graph;
    const std::int32_t E = m.nEdges, S = m.nStates;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        const bool repeats = runRepeatsNode(g, n, seen);
        if (d <= kDirectDegree || repeats) {
            for (std::int32_t t = 0; t < d; t++) {
                double* row = others + std::size_t(base + t) * S;
                for (std::int32_t s = 0; s < S; s++) row[s] = 1.0;
                for (std::int32_t i = 0; i < d; i++) {
                    if (g.starE[base + i] == g.starE[base + t]) continue;
                    const std::int32_t r = reverseEdge(g, w.rev, n, base + i);
                    for (std::int32_t s = 0; s < S; s++) row[s] *= M[at2(r, E, s)];
                    keepInRange(row, S);
                }
            }
            continue;
        }
        // Suffix products into the rows themselves, then sweep the prefix forward.
        double* prefix = w.temp;
        double* last = others + std::size_t(base + d - 1) * S;
        for (std::int32_t s = 0; s < S; s++) last[s] = 1.0;
        for (std::int32_t t = d - 2; t >= 0; t--) {
            double* row = others + std::size_t(base + t) * S;
            const std::int32_t r = reverseEdge(g, w.rev, n, base + t + 1);
            for (std::int32_t s = 0; s < S; s++) row[s] = M[at2(r, E, s)] * row[s + S];
            keepInRange(row, S);
        }
        for (std::int32_t s = 0; s < S; s++) prefix[s] = 1.0;
        for (std::int32_t t = 0; t < d; t++) {
            double* row = others + std::size_t(base + t) * S;
            for (std::int32_t s = 0; s < S; s++) row[s] *= prefix[s];
            keepInRange(row, S);
            if (t + 1 < d) {
                const std::int32_t r = reverseEdge(g, w.rev, n, base + t);
                for (std::int32_t s = 0; s < S; s++) prefix[s] *= M[at2(r, E, s)];
                keepInRange(prefix, S);
            }
        }
    }
}

void directPairwise(const Model& m, const WorkingState& w, const double* M, double* P) {
    const StarGraph& g = m.graph;
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    if (S == 0) return;  // no pair of states, nothing looked up
    double* others = static_cast<double*>(mxCalloc(std::size_t(E) * S, sizeof(double)));
    std::int32_t* seen = static_cast<std::int32_t*>(mxCalloc(std::size_t(V), sizeof(std::int32_t)));
    othersProducts(m, w, M, others, seen);
    int* exponent = static_cast<int*>(mxCalloc(std::size_t(S) * std::size_t(S), sizeof(int)));
    double* allOf = w.newm;  // into nb from every entry, when nb's run does not list n
    for (std::int32_t n = 0; n < V; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        for (std::int32_t t = 0; t < d; t++) {
            const std::int32_t k = base + t, nb = g.starE[k];
            const double* mine = others + std::size_t(k) * S;
            const double* theirs;
            if (w.rev[k] >= 0) {
                theirs = others + std::size_t(w.rev[k]) * S;
            } else {
                for (std::int32_t s = 0; s < S; s++) allOf[s] = 1.0;
                for (std::int32_t f = 0; f < runLength(g, nb); f++) {
                    const std::int32_t r = reverseEdge(g, w.rev, nb, runStart(g, nb) + f);
                    for (std::int32_t s = 0; s < S; s++) allOf[s] *= M[at2(r, E, s)];
                    keepInRange(allOf, S);
                }
                theirs = allOf;
            }
            double* slice = P + at3(0, 0, k, S, S);
            double Z = 0;
            for (std::int32_t i = 0; i < S; i++)
                for (std::int32_t j = 0; j < S; j++) {
                    const double q = m.EdgePot[at3(i, j, k, S, S)] * m.NodePot[at2(n, V, i)] *
                                     m.NodePot[at2(nb, V, j)] * mine[i] * theirs[j];
                    slice[at2(i, S, j)] = q;
                    Z += q;
                }
            const std::size_t SS = std::size_t(S) * std::size_t(S);
            if (!inSafeRange(largestMagnitude(slice, std::int32_t(SS)))) {
                // The node potentials took the product out of range: again,
                // each entry a running product of its five factors kept in
                // range, brought to a common power of two before the sum.
                for (std::int32_t i = 0; i < S; i++)
                    for (std::int32_t j = 0; j < S; j++) {
                        int* e2 = &exponent[at2(i, S, j)];
                        *e2 = 0;
                        double q = m.EdgePot[at3(i, j, k, S, S)];
                        const double factors[4] = {m.NodePot[at2(n, V, i)], m.NodePot[at2(nb, V, j)], mine[i], theirs[j]};
                        for (double f : factors) {
                            keepScalarInRange(&q, e2);
                            q *= f;
                        }
                        keepScalarInRange(&q, e2);
                        slice[at2(i, S, j)] = q;
                    }
                alignExponents(slice, exponent, SS);
                Z = 0;
                for (std::int32_t i = 0; i < S; i++)
                    for (std::int32_t j = 0; j < S; j++) Z += slice[at2(i, S, j)];
            }
            normaliseSlice(slice, S, Z);
        }
    }
    mxFree(exponent);
    mxFree(seen);
    mxFree(others);
}

}  // namespace

void pairwiseBeliefs(const Model& m, const WorkingState& w, const double* bel, const double* msg,
                     double* pairwise) {
    if (!kWindowsBuild)
        quotientPairwise(m, w, bel, msg, pairwise);
    else if (DEBUG || !w.rev)
        directPairwiseAsStated(m, w, msg, pairwise);
    else
        directPairwise(m, w, msg, pairwise);
}
