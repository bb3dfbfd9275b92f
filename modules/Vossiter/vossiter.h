// Complex sum-product loopy belief propagation: the model of one call, its
// working state, and the steps the gateway runs.  Every complex quantity is a
// pair of doubles kept in two parallel places, the real parts (suffix R) and
// the imaginary parts (suffix I), combined only through complex_ops.h.
#pragma once

#include "gateway.h"
#include "star_graph.h"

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
// the real and once for the imaginary parts.
struct WorkingState {
    double **prod_of_msgsR, **old_belR, **new_belR, **old_msgR, **new_msgR;
    double *newmR, *pot_ijR, *tempR;
    double **prod_of_msgsI, **old_belI, **new_belI, **old_msgI, **new_msgI;
    double *newmI, *pot_ijI, *tempI;
    // With the trace switch off: the reverse edge of every position, the
    // messages into the node at hand, and room for prefix and suffix products
    // at nodes of high degree.
    std::int32_t* rev;
    double *inboxR, *inboxI;    // maxDegree x nStates
    double *suffixR, *suffixI;  // (maxDegree + 1) x nStates
};

void allocateState(const Model& m, WorkingState* w);
void initialiseState(const Model& m, WorkingState* w);
void releaseState(const Model& m, WorkingState* w);

// Sweeps until converged or MaxIter; returns the sweeps run.  delta: the
// largest |new − old| belief change of the last sweep (NaN after none).
std::int32_t runSweeps(const Model& m, WorkingState* w, bool* converged, double* delta);

// Fills result 4 from results 1 (beliefs) and 3 (messages), both complex.
void pairwiseBeliefs(const Model& m, const WorkingState& w, const double* belR, const double* belI,
                     const double* msgR, const double* msgI, double* pairR, double* pairI);
