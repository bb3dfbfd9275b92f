#include "run_info.h"

#include "gateway.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace {

bool finiteData(const double* v, std::size_t n) {
    if (!v) return true;
    for (std::size_t i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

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

bool allFinite(const mxArray* a) {
    const std::size_t n = mxGetNumberOfElements(a);
    return finiteData(mxGetPr(a), n) && (!mxIsComplex(a) || finiteData(mxGetPi(a), n));
}

mxArray* createRunInfo(bool testPassed, double OptTol, std::int32_t sweeps, double delta, mxArray* const results[],
                       int count, bool hasLogZ, double logZ) {
    static const char* names[] = {"converged", "sweeps", "delta", "finite", "logZ"};
    bool finite = true;
    for (int i = 0; i < count; i++) finite = finite && allFinite(results[i]);
    const bool converged = testPassed && !std::isnan(OptTol) && (finite || allFinite(results[0]));
    mxArray* info = mxCreateStructMatrix(1, 1, hasLogZ ? 5 : 4, names);
    mxSetFieldByNumber(info, 0, 0, mxCreateLogicalScalar(converged ? 1 : 0));
    mxSetFieldByNumber(info, 0, 1, mxCreateDoubleScalar(sweeps));
    mxSetFieldByNumber(info, 0, 2, mxCreateDoubleScalar(delta));
    mxSetFieldByNumber(info, 0, 3, mxCreateLogicalScalar(finite ? 1 : 0));
    if (hasLogZ) mxSetFieldByNumber(info, 0, 4, mxCreateDoubleScalar(logZ));
    return info;
}

bool isSimpleGraph(const StarGraph& g, const std::int32_t* rev) {
    bool simple = g.exactCover && rev != nullptr;
    for (std::int32_t n = 0; simple && n < g.nNodes; n++)
        for (std::int32_t p = runStart(g, n); simple && p < g.starV[n + 1]; p++)
            simple = g.starE[p] != n && rev[p] >= 0 && rev[rev[p]] == p;
    return simple;
}

bool isSimpleGraph(const StarGraph& g) {
    if (!g.exactCover) return false;
    std::int32_t* rev = reverseEdges(g);
    const bool simple = isSimpleGraph(g, rev);
    mxFree(rev);
    return simple;
}

namespace {

struct EdgeIndexSlices {
    const double* EdgePot;
    const double* pair;
    std::int32_t S;
};

// Slice k of EdgePot and of pair, column-major.
LowHighSlices sliceAtIndex(const void* context, std::int32_t k) {
    const EdgeIndexSlices& c = *static_cast<const EdgeIndexSlices*>(context);
    const std::size_t at = at3(0, 0, k, c.S, c.S);
    return {c.EdgePot + at, c.pair + at, 1, std::size_t(c.S)};
}

}  // namespace

double betheLogZ(const StarGraph& g, std::int32_t nStates, const double* NodePot, const double* EdgePot,
                 const double* bel, const double* pair) {
    const EdgeIndexSlices slices = {EdgePot, pair, nStates};
    return betheLogZ(g, nStates, NodePot, bel, &sliceAtIndex, &slices);
}

double betheLogZ(const StarGraph& g, std::int32_t nStates, const double* NodePot, const double* bel,
                 LowHighSliceOf sliceOf, const void* context) {
    if (!isSimpleGraph(g)) return std::numeric_limits<double>::quiet_NaN();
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
