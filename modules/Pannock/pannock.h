// Naive mean field on a pairwise model with complex potentials: the model of
// one call, its working state, and the steps the gateway runs.
//
// Every complex quantity is a pair of doubles, real part first, combined by
// the R/I functions of complex_ops.h.
#pragma once

#include "gateway.h"
#include "star_graph_host.h"

#include <cstdint>

struct Model {
    std::int32_t nNodes, nStates, nEdges;
    const double* NodePot_re;  // nNodes x nStates
    const double* NodePot_im;
    const double* EdgePot_re;  // nStates x nStates x nEdges
    const double* EdgePot_im;
    std::int32_t MaxIter;
    double OptTol;
    StarGraph graph;
};

// Beliefs as row tables, one row of nStates per node, real and imaginary parts
// apart, each table's rows in one block (allocRows).  new_bel is updated in place by the sweeps; old_bel is the state at
// the end of the previous sweep, read only by the convergence test (sweeps
// split over threads keep there each belief's last change instead).
//
// log_ep holds log EdgePot(s, t, k) for every element, computed once per call
// and read by every sweep and by the edge term of the free energy, in
// EdgePot's own layout, at s + nStates·(t + nStates·k).
//
// exponent_re/_im are nStates doubles each: the exponents B of the node being
// updated.  self_listing tells whether some run lists its own node.
struct WorkingState {
    double** old_bel_re;
    double** new_bel_re;
    double** old_bel_im;
    double** new_bel_im;
    double* log_ep_re;
    double* log_ep_im;
    double* exponent_re;
    double* exponent_im;
    bool self_listing;
};

void allocateState(const Model& m, WorkingState* w);
void releaseState(const Model& m, WorkingState* w);

// b_n(s) = NodePot(n, s) / Σ_t NodePot(n, t), into both old_bel and new_bel.
void initialBeliefs(const Model& m, WorkingState* w);

// Fills log_ep from EdgePot.
void cacheEdgeLogs(const Model& m, WorkingState* w);

// Sequential sweeps until converged or MaxIter; returns the sweeps run.
// *converged is the last sweep's convergence test; *delta is that sweep's
// change measured as the test measures it against OptTol,
// sqrt(eR² + eI²) with eR = Σ|Δ re b| and eI = Σ|Δ im b| over every node
// and state: NaN when a NaN entered either sum, and NaN when no sweep ran.
std::int32_t runSweeps(const Model& m, WorkingState* w, bool* converged, double* delta);

// runSweeps on the calling thread, the nodes in ascending order.
std::int32_t sweepsInOrder(const Model& m, WorkingState* w, bool* converged, double* delta);

// The parts runSweeps splits each sweep into when given `threads` threads,
// from the graph and the state count alone (1: the sweeps stay on the
// calling thread).  The results are the same bits for every split.
std::int32_t sweepParts(const Model& m, std::int32_t threads);

// Result 3 from the node beliefs of result 1 (nNodes x nStates, column-major).
void pairwiseBeliefs(const Model& m, const double* bel_re, const double* bel_im, double* pair_re,
                     double* pair_im);

// The variational free energy of the beliefs of result 1, into *F_re, *F_im.
void freeEnergy(const Model& m, const WorkingState& w, const double* bel_re, const double* bel_im,
                double* F_re, double* F_im);
