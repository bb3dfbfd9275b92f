// The Bethe estimate log Z_B = −F_Bethe of a real pairwise model from its
// node beliefs b_n (bel, nNodes x nStates) and pairwise beliefs b_e:
//
//   log Z_B = Σ_n Σ_s [ b_n(s) log NodePot(n, s) + (d_n − 1) b_n(s) log b_n(s) ]
//           + Σ_e Σ_ij b_e(i, j) [ log ψ_e(i, j) − log b_e(i, j) ],
//
// d_n the degree of n, with 0·log 0 = 0.  Each undirected edge enters once,
// through the position k owned by its lower-numbered end.  Exact, at the
// fixed point, on a tree.
#pragma once

#include "row_tables.h"
#include "star_graph.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

// Whether the star graph is a plain simple graph, given its reverse table
// (reverseEdgeTable; null where runs overlap): every position in exactly one
// run, no entry naming its own run's node, no node listed twice in a run,
// and every entry's reverse entry present.
bool isSimpleGraph(const StarGraph& g, const std::int32_t* rev);

// Where ψ_e and b_e of the edge entered through position k lie: entry (i, j),
// i over the lower end's states, at psi[i·di + j·dj] and pair[i·di + j·dj].
struct LowHighSlices {
    const double* psi;
    const double* pair;
    std::size_t di, dj;
};
using LowHighSliceOf = LowHighSlices (*)(const void* context, std::int32_t k);

// The terms of log Z_B as they are added, one at a time, in the order below:
// node n, state s (others = d_n − 1), then entry (i, j) of each edge's b_e.
// A caller that holds the beliefs in parts adds the same terms in the same
// order and gets the same sum.
inline double xLogY(double x, double y) { return x == 0 ? 0.0 : x * std::log(y); }
inline double betheNodeTerm(double b, double nodePot, double others) {
    return xLogY(b, nodePot) + others * xLogY(b, b);
}
// q·(log ψ − log q), 0 for q = 0: one logarithm of the quotient, or two where
// the quotient leaves the finite positive range (a tiny q, a zero ψ).
inline double betheEdgeTerm(double q, double psi) {
    if (q == 0) return 0.0;
    const double r = psi / q;
    if (r > 0 && r <= std::numeric_limits<double>::max()) return q * std::log(r);
    return xLogY(q, psi) - xLogY(q, q);
}

// log Z_B of a simple graph (the caller has checked it), the potentials and
// beliefs of any value type (summed in double): sliceOf(k) gives the edge's
// psi, pair, di and dj as LowHighSlices does.
template <typename Pot, typename Bel, typename SliceOf>
double betheLogZOver(const StarGraph& g, std::int32_t nStates, const Pot* NodePot, const Bel* bel, SliceOf sliceOf) {
    const std::int32_t V = g.nNodes, S = nStates;
    double logZ = 0;
    for (std::int32_t n = 0; n < V; n++) {
        const double others = runLength(g, n) - 1.0;  // d_n − 1
        for (std::int32_t s = 0; s < S; s++) {
            const double b = bel[at2(n, V, s)];
            logZ += betheNodeTerm(b, NodePot[at2(n, V, s)], others);
        }
    }
    for (std::int32_t n = 0; n < V; n++)
        for (std::int32_t k = runStart(g, n); k < g.starV[n + 1]; k++) {
            if (g.starE[k] < n) continue;  // the edge enters through its lower end
            const auto e = sliceOf(k);
            for (std::int32_t j = 0; j < S; j++)
                for (std::int32_t i = 0; i < S; i++) {
                    const std::size_t at = std::size_t(i) * e.di + std::size_t(j) * e.dj;
                    logZ += betheEdgeTerm(e.pair[at], e.psi[at]);
                }
        }
    return logZ;
}

double betheLogZSimple(const StarGraph& g, std::int32_t nStates, const double* NodePot, const double* bel,
                       LowHighSliceOf sliceOf, const void* context);
