#include "bethe.h"

#include "row_tables.h"

#include <cmath>
#include <limits>

namespace {

// x·log y with 0·log y = 0 for every y (0·log 0 included).
inline double xLogY(double x, double y) { return x == 0 ? 0.0 : x * std::log(y); }

// q·(log ψ − log q), 0 for q = 0: one logarithm of the quotient, or two where
// the quotient leaves the finite positive range (a tiny q, a zero ψ).
inline double xLogRatio(double q, double psi) {
    if (q == 0) return 0.0;
    const double r = psi / q;
    if (r > 0 && r <= std::numeric_limits<double>::max()) return q * std::log(r);
    return xLogY(q, psi) - xLogY(q, q);
}

}  // namespace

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
            logZ += xLogY(b, NodePot[at2(n, V, s)]) + others * xLogY(b, b);
        }
    }
    for (std::int32_t n = 0; n < V; n++)
        for (std::int32_t k = runStart(g, n); k < g.starV[n + 1]; k++) {
            if (g.starE[k] < n) continue;  // the edge enters through its lower end
            const LowHighSlices e = sliceOf(context, k);
            for (std::int32_t j = 0; j < S; j++)
                for (std::int32_t i = 0; i < S; i++) {
                    const std::size_t at = std::size_t(i) * e.di + std::size_t(j) * e.dj;
                    logZ += xLogRatio(e.pair[at], e.psi[at]);
                }
        }
    return logZ;
}
