// What a run of the sweeps of bp_scheme.h gives beside its beliefs and
// messages: the messages in their 2m x S layout (messageRow), the pairwise
// table of every undirected edge, the Bethe log Z and the MAP labels.  The
// module starmrf_bp_mex and the program starmrf-run form their results here.
#pragma once

#include "allocator.h"
#include "bp_scheme.h"

#include <cstdint>

// The results per undirected edge e, in the orientation of edgeMap: the
// pairwise table of e over (state of its first end, state of its second end)
// as slice e of pair, from the final beliefs and the messages in their 2m x S
// layout.  Formed as the fixed modules form the table of the edge index owned
// by the lower-numbered end:
//   P(i, j) ∝ B(n, i)/M(nb → n)(i) · B(nb, j)/M(n → nb)(j) · ψ(i, j)
// (n the lower end, a quotient by a zero message taken as 0), then placed in
// the edge's orientation.  scratch: 4·S entries.  Real: double, or float
// for the tables of the float road (real arithmetic).
template <typename Real>
void pairwiseTables(const BpModelOf<Real>& m, bool complex, const Real* belR, const Same<Real>* belI, const Real* msgR,
                    const Same<Real>* msgI, Real* pairR, Same<Real>* pairI, Real* scratch);
// The same tables over up to `threads` parts of the nodes, each on a thread
// of its own where the table is large (every slice written by the part of
// its lower end: the same bits for any count), scratch from a.  Null, or
// kOutOfMemory.
template <typename Real>
const char* pairwiseTablesOver(const BpModelOf<Real>& m, bool complex, const Real* belR, const Same<Real>* belI,
                               const Real* msgR, const Same<Real>* msgI, Real* pairR, Same<Real>* pairI,
                               const Allocator& a, std::int32_t threads);

// The final row tables into the host layout: beliefs nNodes x S
// column-major, messages into the 2m x S layout (messageRow), each of the
// planes (1: real; 2: real and imaginary parts).  Where the tables are large
// the rows are split over up to `threads` parts on workers of their own
// (worker_pool.h); a permutation of the entries, the same bits for any count.
template <typename Real>
struct ResultTablesOf {
    Real* const* bel[2];
    Real* const* msg[2];
    Real* belOut[2];
    Real* msgOut[2];
};
using ResultTables = ResultTablesOf<double>;
template <typename Real>
void copyResultsOut(const BpModelOf<Real>& m, std::int32_t planes, const ResultTablesOf<Real>& t, std::int32_t threads);

// The same for one edge: the one entered through position k of the run of
// its lower end n, into pairR (and pairI), S x S.
template <typename Real>
void pairwiseTableAt(const BpModelOf<Real>& m, bool complex, const Real* belR, const Same<Real>* belI, const Real* msgR,
                     const Same<Real>* msgI, std::int32_t n, std::int32_t k, Real* pairR, Same<Real>* pairI,
                     Real* scratch);

// Bethe log Z (bethe.h) of a real sum-product run from its results; NaN
// where m.graph is not a simple graph.
double betheLogZOf(const BpModel& m, const double* bel, const double* pair);
// The same for beliefs and tables of the float road, the potentials as the
// caller gave them (NodePot nNodes x S, psi as m.psiStride lays it out).
template <typename NodePotT, typename PsiT>
double betheLogZOf(const BpModelOf<float>& m, const NodePotT* NodePot, const PsiT* psi, const float* bel,
                   const float* pair);

// MAP labels from max-product messages (msgR in the 2m x S layout): nodes
// labelled one at a time in breadth-first order from the lowest-numbered
// node of each component, node n taking the state s of largest
//     NodePot(n, s) · Π_{unlabelled nb} M(nb → n)(s) · Π_{labelled nb} ψ(s, x_nb),
// ties to the lowest state (in logarithms, so that no product leaves the
// range).  On a forest every node but a root has exactly one labelled
// neighbour when its turn comes, its parent, and this is the backtracking of
// max-product: with the fixed-point messages the labels are a MAP assignment,
// ties included.  On a graph with loops each label is the best state given
// the labels already fixed and the messages of the others.  labels: nNodes
// doubles, 1-based.  Null, or kOutOfMemory (labels then undefined).
template <typename Real>
const char* mapLabels(const BpModelOf<Real>& m, const Real* msgR, double* labels, const Allocator& a);

// The order in which mapLabels labels the nodes (order: nNodes entries):
// breadth-first from the lowest-numbered node of each component, the
// neighbours of a node in the order of its run.  Null, or kOutOfMemory.
const char* labelOrder(const StarGraph& g, std::int32_t* order, const Allocator& a);

// The label mapLabels gives node n (1-based) when the nodes labelled before
// it are those of labels[nb] != 0.  score: nStates doubles of scratch.
template <typename Real>
std::int32_t mapLabelOf(const BpModelOf<Real>& m, const Real* msgR, std::int32_t n, const double* labels, double* score);
