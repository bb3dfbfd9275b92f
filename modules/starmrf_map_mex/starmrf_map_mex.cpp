// starmrf_map_mex: the native module behind the front door starmrf_map.
//
//   [labels, info, history, messages] = starmrf_map_mex(U, C, edges, form, weight, trunc, method, ...
//       MaxIter, GapTol, BoundTol, Labels, Messages, Threads, Verbose)
//
// U nNodes x S and C S x S (shared), S x S x m or [] (form declared) are costs;
// edges int32 m x 2, 1-based; form 0 (recognise a shared C), 1 general,
// 2 Potts, 3 truncated linear, 4 truncated quadratic, with weight (1 or m) and
// trunc; method 0 TRW-S, 1 ICM; Labels [] or nNodes, Messages [] or 2m x S.
// The model is checked and solved by core/trws.h; a refusal comes back here.
#include "gateway.h"
#include "trws.h"
#include "worker_pool.h"

#include <cstdio>

namespace {

// The order is the calling order of the gateway. N_IN closes the first list and is therefore the
// input count checkInput demands, and N_OUT sizes the array of results, so a new entry goes before
// them.
enum { IN_U, IN_C, IN_EDGES, IN_FORM, IN_WEIGHT, IN_TRUNC, IN_METHOD, IN_MAX_ITER, IN_GAP_TOL, IN_BOUND_TOL,
       IN_LABELS, IN_MESSAGES, IN_THREADS, IN_VERBOSE, N_IN };
enum { OUT_LABELS, OUT_INFO, OUT_HISTORY, OUT_MESSAGES, N_OUT };

// Returns a pointer into MATLAB's own array, not a copy, so it is good only while the input lives.
// The callers use the result without a further test and so rely on fail not returning.
const double* doubles(const mxArray* a, const char* name, std::size_t count) {
    static char message[160];
    if (isTextOrSparse(a) || !mxIsDouble(a) || mxIsComplex(a) || mxGetNumberOfElements(a) != count) {
        std::snprintf(message, sizeof message, "%s must be a real double array of %llu entries", name,
                      (unsigned long long)count);
        fail(message);
    }
    // An empty array becomes a null pointer; this is how [] for Labels or Messages reaches the
    // options.
    return count ? mxGetPr(a) : nullptr;
}

// The context pointer of the callback goes unused, and the gap is worked out here as energy minus
// bound.
void progress(void*, std::int32_t it, double energy, double bound, double seconds) {
    mexPrintf("starmrf_map: iteration %d, energy %.10g, bound %.10g, gap %.3g, %.2f s\n", it, energy, bound,
              energy - bound, seconds);
}

// Fills m with sizes and with pointers into prhs. U comes first because its columns give S, then
// edges because its rows give m; the lengths of C and weight are measured against both.
void checkInput(int nrhs, const mxArray* prhs[], starmrf::MapModel* m) {
    if (nrhs != N_IN) fail("14 inputs expected: U, C, edges, form, weight, trunc, method, MaxIter, GapTol, BoundTol, "
                           "Labels, Messages, Threads, Verbose");
    const mxArray* U = prhs[IN_U];
    // The limits make the casts to int32 below exact. Zero nodes pass, zero states do not.
    if (mxGetNumberOfDimensions(U) != 2 || mxGetN(U) < 1 || mxGetM(U) >= 2147483647u || mxGetN(U) >= 2147483647u)
        fail("U must be nNodes x nStates with nStates >= 1");
    m->nNodes = std::int32_t(mxGetM(U)), m->nStates = std::int32_t(mxGetN(U));
    m->unary = doubles(U, "U", mxGetNumberOfElements(U));
    const mxArray* E = prhs[IN_EDGES];
    // At most 2^30 - 2 rows pass, so 2m is at most 2147483644 and still fits the int32 product
    // used for the messages. An empty list must be 0 x 2, since the column count is tested too.
    if (!mxIsClass(E, "int32") || mxGetNumberOfDimensions(E) != 2 || mxGetN(E) != 2 || mxGetM(E) >= 1073741823u)
        fail("edges must be an int32 m x 2 array");
    m->nEdges = std::int32_t(mxGetM(E));
    m->edges = static_cast<const std::int32_t*>(mxGetData(E));
    const std::size_t S = std::size_t(m->nStates), M = std::size_t(m->nEdges);
    const int form = readIntScalar(prhs[IN_FORM], "form");
    if (form < 0 || form > 4) fail("form must be 0 (recognise C), 1 (general), 2 (Potts), 3 or 4 (truncated)");
    // Every input is checked whether the form reads it or not.
    const std::size_t nc = mxGetNumberOfElements(prhs[IN_C]), nw = mxGetNumberOfElements(prhs[IN_WEIGHT]);
    // For forms 0 and 1, C holds S * S or S * S * m entries: with S = 2 and m = 3 that is 4 or 12,
    // and with any other count the message asks for 12. For a declared form, nc is compared with
    // itself, so only the type is tested.
    const double* C = doubles(prhs[IN_C], "C", form <= 1 ? (nc == S * S ? nc : S * S * M) : nc);
    const double* weight = doubles(prhs[IN_WEIGHT], "weight", form <= 1 || nw == 1 ? nw : M);
    const double trunc = readRealScalar(prhs[IN_TRUNC], "trunc");
    starmrf::PairwiseForm& f = m->pair;
    // Static because recognisePairwise gets its address: a form that points at it has to stay
    // valid after checkInput returns.
    static double recognisedWeight;
    if (form <= 1) {
        const mwSize* d = mxGetDimensions(prhs[IN_C]);
        const std::size_t nd = mxGetNumberOfDimensions(prhs[IN_C]);
        // The count alone is not enough: with S = 2 a 1 x 4 array has the right 4 entries but is
        // refused here. MATLAB arrays have at least two dimensions, so d[0] and d[1] exist.
        if (nd > 3 || std::size_t(d[0]) != S || std::size_t(d[1]) != S) fail("C must be nStates x nStates or nStates x nStates x m");
        f.table = C;
        // A stride of 0 stands for one matrix shared by the edges, S * S for one matrix per edge.
        // With m = 1 the two have the same size and the matrix counts as shared.
        f.tableStride = nc == S * S ? 0 : S * S;
        if (form == 0 && f.tableStride == 0) f = starmrf::recognisePairwise(f.table, m->nStates, &recognisedWeight);
        return;
    }
    // Forms 2, 3 and 4 become kinds 1, 2 and 3, so the order of PairwiseKind must follow the form
    // numbers.
    f.kind = starmrf::PairwiseKind(form - 1);
    // Still needed after the length check above: with no edges, an empty weight has the expected m
    // = 0 entries and gets this far.
    if (nw == 0) fail("weight must hold 1 or m entries for a declared form");
    f.weight = weight;
    f.weightStride = nw == 1 ? 0 : 1;
    f.trunc = trunc;
}

// A whole number >= 0 (0: the default).
std::int32_t readCount(const mxArray* a, const char* name, const char* what) {
    const std::int32_t v = readIntScalar(a, name);
    if (v < 0) {
        static char message[160];
        std::snprintf(message, sizeof message, "%s must be a whole number >= 0 (%s)", name, what);
        fail(message);
    }
    return v;
}

}  // namespace

MEX_GATEWAY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    starmrf::MapModel m;
    checkInput(nrhs, prhs, &m);
    starmrf::MapOptions o;
    const std::int32_t method = readIntScalar(prhs[IN_METHOD], "method");
    if (method != 0 && method != 1) fail("method must be 0 (TRW-S) or 1 (ICM)");
    o.method = method == 1 ? starmrf::MapMethod::Icm : starmrf::MapMethod::Trws;
    o.maxIter = readIntScalar(prhs[IN_MAX_ITER], "MaxIter");
    o.gapTol = readRealScalar(prhs[IN_GAP_TOL], "GapTol");
    o.boundTol = readRealScalar(prhs[IN_BOUND_TOL], "BoundTol");
    const std::size_t nLabels = mxGetNumberOfElements(prhs[IN_LABELS]), nMessages = mxGetNumberOfElements(prhs[IN_MESSAGES]);
    // A non-empty array must have the full length, nNodes labels or 2 * m * S messages. An empty
    // one asks for 0 entries and so gives null.
    o.startLabels = doubles(prhs[IN_LABELS], "Labels", nLabels ? std::size_t(m.nNodes) : 0);
    o.startMessages = doubles(prhs[IN_MESSAGES], "Messages", nMessages ? 2 * std::size_t(m.nEdges) * m.nStates : 0);
    const std::int32_t threads = readCount(prhs[IN_THREADS], "Threads", "0: the STARMRF_THREADS setting");
    o.threads = threads >= 1 ? threads : threadCountSetting();
    o.reportEvery = readCount(prhs[IN_VERBOSE], "Verbose", "0: quiet, k: every k-th iteration");
    o.progress = &progress;

    mxArray* out[N_OUT];
    out[OUT_LABELS] = createResult(m.nNodes, 1, false);
    // Made before the solve because the solver is handed this array's memory as messagesOut. ICM
    // gets an array of 0 rows.
    out[OUT_MESSAGES] = createResult(o.method == starmrf::MapMethod::Trws ? 2 * m.nEdges : 0, m.nStates, false);
    o.messagesOut = mxGetPr(out[OUT_MESSAGES]);
    // The text is copied out of r so that fail can wait until the block below has closed and r has
    // been destroyed; its memory is then released even if fail leaves without running destructors.
    // An empty text means the solve was accepted.
    static char refusal[320];
    refusal[0] = 0;
    {
        const starmrf::MapResult r = starmrf::solveMap(m, o);
        if (!r.refusal.empty()) {
            std::snprintf(refusal, sizeof refusal, "%s", r.refusal.c_str());
        } else {
            // The solver counts labels from 0, MATLAB from 1.
            for (std::int32_t n = 0; n < m.nNodes; n++) mxGetPr(out[OUT_LABELS])[n] = r.labels[n] + 1;
            // Column-major with two columns: after 5 iterations the energies fill entries 0 to 4
            // and the bounds entries 5 to 9.
            out[OUT_HISTORY] = createResult(r.iterations, 2, false);
            for (std::int32_t i = 0; i < r.iterations; i++) {
                mxGetPr(out[OUT_HISTORY])[i] = r.historyEnergy[i];
                mxGetPr(out[OUT_HISTORY])[r.iterations + i] = r.historyBound[i];
            }
            const char* names[] = {"energy", "bound", "gap", "iterations", "converged", "seconds", "road", "threads"};
            // The 0 in fifth place only holds the position of "converged", which is stored as a
            // logical further down. The order must match names, and "road" is the zero-based kind,
            // not the form number passed in.
            const double values[] = {r.energy, r.bound, r.gap, double(r.iterations), 0, r.seconds,
                                     double(m.pair.kind), double(r.threads)};
            out[OUT_INFO] = mxCreateStructMatrix(1, 1, 8, names);
            for (int i = 0; i < 8; i++)
                mxSetFieldByNumber(out[OUT_INFO], 0, i,
                                   i == 4 ? mxCreateLogicalScalar(r.converged) : mxCreateDoubleScalar(values[i]));
        }
    }
    // On a refusal the history and info arrays were not created, so these two are the ones to
    // destroy.
    if (refusal[0]) {
        mxDestroyArray(out[OUT_LABELS]);
        mxDestroyArray(out[OUT_MESSAGES]);
        fail(refusal);
    }
    handOver(nlhs, plhs, out, N_OUT);
}
