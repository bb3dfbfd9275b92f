// Pairwise beliefs: the shared step (sumproduct_pairwise.h) in real
// arithmetic, from the last sweep's tables.
#include "kestrane.h"

#include "sumproduct_pairwise.h"

void pairwiseBeliefs(const Model& m, const WorkingState& w, const double* /*bel*/, const double* /*msg*/,
                     double* pairwise) {
    // The nulls fill the imaginary halves of the potentials, which real arithmetic (the false
    // template argument below) does without.
    const SumProductModel e = {m.nNodes, m.nStates, m.nEdges, m.NodePot, nullptr, m.EdgePot, nullptr,
                               m.Maximize, m.MaxIter, m.OptTol, &m.graph, w.rev};
    // Index nNodes (nEdges for messages) is one past the last row, so the row tables must carry an
    // extra pointer there. Without tables, new_bel and new_msg are themselves null and must not be
    // indexed. temp and newm are lent again, so this has to run before releaseState.
    const PairwiseTables t = {w.tables ? w.new_bel[m.nNodes] : nullptr, nullptr,
                              w.tables ? w.new_msg[m.nEdges] : nullptr, nullptr, w.temp, nullptr, w.newm, nullptr};
    if (const char* refusal = sumProductPairwise<false, HostLookupTrace>(e, t, pairwise, nullptr, hostAllocator(),
                                                                  threadCountSetting()))
        fail(refusal);
}

void pairwiseRefusal(const Model& m, const WorkingState& w, std::int32_t sweeps) {
    const SumProductModel e = {m.nNodes, m.nStates, m.nEdges, m.NodePot, nullptr, m.EdgePot, nullptr,
                               m.Maximize, m.MaxIter, m.OptTol, &m.graph, w.rev};
    // A null return means no lookup was refused, and the call carries on.
    if (const char* refusal = pairwiseLookupRefusal<HostLookupTrace>(e, sweeps, hostAllocator())) fail(refusal);
}
