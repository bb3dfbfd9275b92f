/*
 * Tests a star graph for simplicity and binds the Bethe sum to doubles, wrapping a function
 * pointer and its context as a callable.
 */
#include "bethe.h"

#include "row_tables.h"

bool isSimpleGraph(const StarGraph& g, const std::int32_t* rev) {
    if (!g.exactCover || !rev) return false;
    bool simple = true;
    // A negative rev entry ends the test before it could index rev.
    for (std::int32_t n = 0; simple && n < g.nNodes; n++)
        for (std::int32_t p = runStart(g, n); simple && p < g.starV[n + 1]; p++)
            simple = g.starE[p] != n && rev[p] >= 0 && rev[rev[p]] == p;
    return simple;
}

double betheLogZSimple(const StarGraph& g, std::int32_t nStates, const double* NodePot, const double* bel,
                       LowHighSliceOf sliceOf, const void* context) {
    return betheLogZOver(g, nStates, NodePot, bel, [&](std::int32_t k) { return sliceOf(context, k); });
}
