// The optional fifth result of the inference modules, Info: what a program
// needs to trust a run without reading the console.  A 1 x 1 struct with the
// fields, in this order,
//
//   converged  logical  the run ended by its convergence test, that test
//                       measured against a number (a NaN OptTol passes every
//                       comparison and proves nothing), and every node belief
//                       is finite (both parts of a complex one)
//   sweeps     double   the sweeps run, as the second result
//   delta      double   the last sweep's change by the module's own measure;
//                       NaN after no sweep and once a NaN entered the change
//   finite     logical  every entry of every other result is finite
//   logZ       double   Kestrane only: the Bethe estimate of log Z
//
// It is made only when the caller asks for five results; a call with fewer
// does none of this work.
#pragma once

#include "bethe.h"
#include "host_api.h"
#include "star_graph_host.h"

#include <cstddef>
#include <cstdint>

// Whether the caller asked for Info.
inline bool wantsInfo(int nlhs) { return nlhs >= 5; }

// Every entry of a double array finite, real and imaginary parts alike.
bool allFinite(const mxArray* a);

// Info of a run whose convergence test against OptTol ended as testPassed
// after sweeps sweeps with the change delta.  results[0] holds the node
// beliefs; finite covers results[0 .. count).  hasLogZ adds the field logZ.
mxArray* createRunInfo(bool testPassed, double OptTol, std::int32_t sweeps, double delta, mxArray* const results[],
                       int count, bool hasLogZ, double logZ);

// Whether the star graph is a plain simple graph: every position in exactly
// one run, no entry naming its own run's node, no node listed twice in a
// run, and every entry's reverse entry present.
// (The same from a reverse table that is at hand: core/bethe.h.)
bool isSimpleGraph(const StarGraph& g);

// The Bethe estimate log Z_B = −F_Bethe of a real pairwise model from its
// node beliefs b_n (bel, nNodes x nStates) and pairwise beliefs b_e (pair,
// one slice per edge index):
//
//   log Z_B = Σ_n Σ_s [ b_n(s) log NodePot(n, s) + (d_n − 1) b_n(s) log b_n(s) ]
//           + Σ_e Σ_ij b_e(i, j) [ log ψ_e(i, j) − log b_e(i, j) ],
//
// d_n the degree of n, with 0·log 0 = 0.  Each undirected edge enters once,
// through the edge index k owned by its lower-numbered end: ψ_e = slice k of
// EdgePot and b_e = slice k of pair, both indexed (state of the lower end,
// state of the higher end).  Exact, at the fixed point, on a tree.  NaN when
// the graph is not a plain simple graph.
double betheLogZ(const StarGraph& g, std::int32_t nStates, const double* NodePot, const double* EdgePot,
                 const double* bel, const double* pair);

// The same sum where ψ_e and b_e lie elsewhere (LowHighSlices, bethe.h).
double betheLogZ(const StarGraph& g, std::int32_t nStates, const double* NodePot, const double* bel,
                 LowHighSliceOf sliceOf, const void* context);
