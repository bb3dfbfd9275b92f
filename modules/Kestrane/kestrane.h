// Real sum-product loopy belief propagation: the model of one call, its
// working state, and the steps the gateway runs.
#pragma once

#include "gateway.h"
#include "star_graph_host.h"

#include <cstdint>

struct Model {
    std::int32_t nNodes, nStates, nEdges;
    const double* NodePot;  // nNodes x nStates
    const double* EdgePot;  // nStates x nStates x nEdges
    std::int32_t Maximize;
    std::int32_t MaxIter;
    double OptTol;
    StarGraph graph;
};

// Row tables: one row of nStates doubles per node or per edge index.
struct WorkingState {
    double** prod_of_msgs;  // only where the sweeps run as stated (rev null)
    double** old_bel;
    double** new_bel;
    double** old_msg;
    double** new_msg;
    double* newm;
    double* pot_ij;
    double* temp;
    // With the trace switch off: the reverse edge of every position (null
    // where runs overlap).
    std::int32_t* rev;
    // Whether the bel and msg tables are held: not for a call of no sweep on
    // the fast road, whose results 1 and 3 are the host's zeros and whose
    // result 4 is formed from no messages.
    bool tables;
};

void allocateState(const Model& m, WorkingState* w);
void initialiseState(const Model& m, WorkingState* w);
void releaseState(const Model& m, WorkingState* w);

// Header and initial-state traces (DEBUG == 1).
void traceHeader(const Model& m);
void traceInitialState(const Model& m, const WorkingState& w);

// Sweeps until converged or MaxIter; returns the sweeps run.  *converged:
// the last sweep's test succeeded.  *delta (when given): that sweep's largest
// change max |new_bel − old_bel| over the belief entries, comparable to
// OptTol; NaN when some entry's change was NaN, and NaN after zero sweeps.
std::int32_t runSweeps(const Model& m, WorkingState* w, bool* converged, double* delta = nullptr);

// Fills result 4 from results 1 (beliefs) and 3 (messages), once they are
// written: their values are read from the new tables they were copied from,
// row by row (results 1 and 3 are column-major).
void pairwiseBeliefs(const Model& m, const WorkingState& w, const double* bel, const double* msg,
                     double* pairwise);

// Ends the call where forming result 4 would have: with the refusal of one of
// its lookups, answered from the reverse table.
void pairwiseRefusal(const Model& m, const WorkingState& w, std::int32_t sweeps);
