// Complex pairwise beliefs: the shared step (sumproduct_pairwise.h) in
// complex arithmetic, from the last sweep's tables.
#include "vossiter.h"

#include "sumproduct_pairwise.h"

// Call it after runSweeps, which may leave different row tables in w, and before releaseState
// frees them.
void pairwiseBeliefs(const Model& m, const WorkingState& w, const double* /*belR*/, const double* /*belI*/,
                     const double* /*msgR*/, const double* /*msgI*/, double* pairR, double* pairI) {
    const SumProductModel e = {m.nNodes, m.nStates, m.nEdges, m.NodePotR, m.NodePotI, m.EdgePotR, m.EdgePotI,
                               m.Maximize, m.MaxIter, m.OptTol, &m.graph, w.rev};
    // Index nNodes or nEdges is one past the last row pointer, where a row table keeps the start
    // of its contiguous block: with 5 nodes, entries 0 to 4 are rows and entry 5 is the block. The
    // tables test must come first, since without tables these pointers are null.
    const PairwiseTables t = {w.tables ? w.new_belR[m.nNodes] : nullptr, w.tables ? w.new_belI[m.nNodes] : nullptr,
                              w.tables ? w.new_msgR[m.nEdges] : nullptr, w.tables ? w.new_msgI[m.nEdges] : nullptr,
                              w.tempR, w.tempI, w.newmR, w.newmI};
    if (const char* refusal = sumProductPairwise<true, HostLookupTrace>(e, t, pairR, pairI, hostAllocator(),
                                                                 threadCountSetting()))
        fail(refusal);
}

// Reads only the model and w.rev, so it also works when w holds no tables.
void pairwiseRefusal(const Model& m, const WorkingState& w, std::int32_t sweeps) {
    const SumProductModel e = {m.nNodes, m.nStates, m.nEdges, m.NodePotR, m.NodePotI, m.EdgePotR, m.EdgePotI,
                               m.Maximize, m.MaxIter, m.OptTol, &m.graph, w.rev};
    if (const char* refusal = pairwiseLookupRefusal<HostLookupTrace>(e, sweeps, hostAllocator())) fail(refusal);
}
