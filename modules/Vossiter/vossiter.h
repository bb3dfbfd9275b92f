// Complex sum-product loopy belief propagation: the model of one call, its
// working state, and the steps the gateway runs.  Every complex quantity is a
// pair of doubles kept in two parallel places, the real parts (suffix R) and
// the imaginary parts (suffix I), combined only through complex_ops.h.
#pragma once

#include "gateway.h"
#include "star_graph_host.h"

#include <cstdint>

struct Model {
    std::int32_t nNodes, nStates, nEdges;
    const double* NodePotR;  // nNodes x nStates
    const double* NodePotI;
    const double* EdgePotR;  // nStates x nStates x nEdges
    const double* EdgePotI;
    std::int32_t Maximize;
    std::int32_t MaxIter;
    double OptTol;
    StarGraph graph;
};

// Row tables: one row of nStates doubles per node or per edge index, once for
// the real and once for the imaginary parts.  prod_of_msgs only where the
// sweeps run as stated (rev null), null otherwise.
struct WorkingState {
    double **prod_of_msgsR, **old_belR, **new_belR, **old_msgR, **new_msgR;
    double *newmR, *pot_ijR, *tempR;
    double **prod_of_msgsI, **old_belI, **new_belI, **old_msgI, **new_msgI;
    double *newmI, *pot_ijI, *tempI;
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

// Sweeps until converged or MaxIter; returns the sweeps run.  *converged:
// the last sweep's test succeeded.  *delta (when given): that sweep's largest
// change sqrt(max |new_bel − old_bel|²) over the belief entries (the largest
// square, one root), comparable to OptTol; NaN when some entry's change was
// NaN, and NaN after zero sweeps.
std::int32_t runSweeps(const Model& m, WorkingState* w, bool* converged, double* delta = nullptr);

// Fills result 4 from results 1 (beliefs) and 3 (messages), both complex, once they are
// written: their values are read from the new tables they were copied from,
// row by row (results 1 and 3 are column-major).
void pairwiseBeliefs(const Model& m, const WorkingState& w, const double* belR, const double* belI,
                     const double* msgR, const double* msgI, double* pairR, double* pairI);

// Ends the call where forming result 4 would have: with the refusal of one of
// its lookups, answered from the reverse table.
void pairwiseRefusal(const Model& m, const WorkingState& w, std::int32_t sweeps);
