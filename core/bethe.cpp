#include "bethe.h"

#include "row_tables.h"

bool isSimpleGraph(const StarGraph& g, const std::int32_t* rev) {
    if (!g.exactCover || !rev) return false;
    bool simple = true;
    for (std::int32_t n = 0; simple && n < g.nNodes; n++)
        for (std::int32_t p = runStart(g, n); simple && p < g.starV[n + 1]; p++)
            simple = g.starE[p] != n && rev[p] >= 0 && rev[rev[p]] == p;
    return simple;
}

double betheLogZSimple(const StarGraph& g, std::int32_t nStates, const double* NodePot, const double* bel,
                       LowHighSliceOf sliceOf, const void* context) {
    const std::int32_t V = g.nNodes, S = nStates;
    double logZ = 0;
    for (std::int32_t n = 0; n < V; n++) {
        const double others = runLength(g, n) - 1.0;  // d_n − 1
        for (std::int32_t s = 0; s < S; s++) {
            const double b = bel[at2(n, V, s)];
            logZ += betheNodeTerm(b, NodePot[at2(n, V, s)], others);
        }
    }
    for (std::int32_t n = 0; n < V; n++)
        for (std::int32_t k = runStart(g, n); k < g.starV[n + 1]; k++) {
            if (g.starE[k] < n) continue;  // the edge enters through its lower end
            const LowHighSlices e = sliceOf(context, k);
            for (std::int32_t j = 0; j < S; j++)
                for (std::int32_t i = 0; i < S; i++) {
                    const std::size_t at = std::size_t(i) * e.di + std::size_t(j) * e.dj;
                    logZ += betheEdgeTerm(e.pair[at], e.psi[at]);
                }
        }
    return logZ;
}
