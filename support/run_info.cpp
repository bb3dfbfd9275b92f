/*
 * Builds the Info struct of a finished run and the Bethe estimate of log Z. createRunInfo folds
 * finiteness scans of the results into its two flags and takes logZ as given. Both betheLogZ forms
 * meet in the callback one, which computes only after the graph passes isSimpleGraph.
 */
#include "run_info.h"

#include "gateway.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace {

template <typename Real>
bool finiteData(const Real* v, std::size_t n) {
    // A null pointer counts as finite whatever n is, so an array without data passes.
    if (!v) return true;
    for (std::size_t i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

}  // namespace

bool allFinite(const mxArray* a) {
    const std::size_t n = mxGetNumberOfElements(a);
    if (mxIsClass(a, "single")) return finiteData(static_cast<const float*>(mxGetData(a)), n);  // real
    return finiteData(mxGetPr(a), n) && (!mxIsComplex(a) || finiteData(mxGetPi(a), n));
}

mxArray* createRunInfo(bool testPassed, double OptTol, std::int32_t sweeps, double delta, mxArray* const results[],
                       int count, bool hasLogZ, double logZ) {
    static const char* names[] = {"converged", "sweeps", "delta", "finite", "logZ"};
    bool finite = true;
    for (int i = 0; i < count; i++) finite = finite && allFinite(results[i]);
    // When finite is false, results[0] is scanned again alone: an infinity in results[1] clears
    // finite but can leave converged true.
    const bool converged = testPassed && !std::isnan(OptTol) && (finite || allFinite(results[0]));
    // Without logZ only the first four names are used, so logZ must stay last; the field numbers
    // below follow this order.
    mxArray* info = mxCreateStructMatrix(1, 1, hasLogZ ? 5 : 4, names);
    mxSetFieldByNumber(info, 0, 0, mxCreateLogicalScalar(converged ? 1 : 0));
    mxSetFieldByNumber(info, 0, 1, mxCreateDoubleScalar(sweeps));
    mxSetFieldByNumber(info, 0, 2, mxCreateDoubleScalar(delta));
    mxSetFieldByNumber(info, 0, 3, mxCreateLogicalScalar(finite ? 1 : 0));
    if (hasLogZ) mxSetFieldByNumber(info, 0, 4, mxCreateDoubleScalar(logZ));
    return info;
}

bool isSimpleGraph(const StarGraph& g) {
    // Exact cover also rules out overlapping runs, for which reverseEdges would return null
    // instead of a table.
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
    // Steps 1 and S address entry (i, j) at i + S*j: with S = 3, entry (1, 2) lies 7 past the
    // slice start.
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
    // NaN tells the caller that no estimate exists, without ending the call.
    if (!isSimpleGraph(g)) return std::numeric_limits<double>::quiet_NaN();
    return betheLogZSimple(g, nStates, NodePot, bel, sliceOf, context);
}
