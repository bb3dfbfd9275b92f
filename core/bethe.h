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

#include "star_graph.h"

#include <cstddef>
#include <cstdint>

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

// log Z_B of a simple graph (the caller has checked it).
double betheLogZSimple(const StarGraph& g, std::int32_t nStates, const double* NodePot, const double* bel,
                       LowHighSliceOf sliceOf, const void* context);
