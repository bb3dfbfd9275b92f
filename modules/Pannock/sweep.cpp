// Working state and the mean-field sweeps.
//
// One sweep visits the nodes in ascending order and replaces each node's
// beliefs, in place, by the mean-field fixed-point update
//
//     b_n(s) ∝ NodePot(n, s) · exp( B_n(s) ),
//     B_n(s) = Σ_{entries k of n} Σ_t b_m(t) · log EdgePot(s, t, k),
//
// m = starE[k], normalised to sum to 1 + 0i.  Neighbours numbered below n have
// already been updated in this sweep, the others still hold the previous
// sweep's beliefs; an entry naming n itself reads n's own row as it stands,
// the states already done in this pass holding their unnormalised values.
// After all nodes, the sweep has converged when the summed changes
// eR = Σ|Δ re b|, eI = Σ|Δ im b| satisfy eR² + eI² < OptTol².
//
// Each B_n(s) is one chain of additions over the entries in star order and,
// within an entry, over t.  A node whose run does not list the node itself
// reads no row it writes, so its exponents may be summed entry by entry for
// all states at once: every B_n(s) still receives the same terms in the same
// order.  A run that lists its own node, and every traced build, take the
// states one after another as the update is stated.
//
// Range of the exponential: B sums a log-potential per neighbour, so at a
// node of high degree every Re B(s) can lie far below −709 (exp underflows to
// 0 for every state, and 0/0 is NaN) or above 709 (exp overflows).  Where the
// largest finite Re B(s) of a node lies outside ±700 (Windows build: ±300,
// see kExponentBound), it is subtracted from every state's real part before
// the exponential; the normalisation cancels the common factor exp(−shift).
// Within the bound nothing is subtracted and the results are those of the
// plain update.  A run that lists its own node is
// left as stated: there, the states computed later read the unnormalised
// values of the earlier ones, which a common factor would change.
#include "pannock.h"

#include "complex_ops.h"
#include "fixed_states.h"
#include "log_modulus.h"
#include "worker_pool.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "node_update.h"

namespace {

// One pass over all nodes.
template <int FixedS>
void updateAllNodes(const Model& m, WorkingState* w) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    double local_re[FixedS ? FixedS : 1], local_im[FixedS ? FixedS : 1];
    double* B_re = FixedS ? local_re : w->exponent_re;
    double* B_im = FixedS ? local_im : w->exponent_im;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        if (w->self_listing && runListsItself(m.graph, n)) {
            updateNodeStated(m, w, n, 0.0);
        } else if (DEBUG) {
            // The shift needs every exponent before the first exponential;
            // the traced pass then sums them again, with its lines.
            sumExponents<0>(m, *w, n, B_re, B_im);
            updateNodeStated(m, w, n, exponentShift(B_re, S));
        } else {
            sumExponents<FixedS>(m, *w, n, B_re, B_im);
            updateFromExponents<FixedS>(m, w, n, B_re, B_im);
        }
    }
}

// Summed absolute changes against old_bel, which then takes the new beliefs.
// True when the sweep converged; *delta = sqrt(eR² + eI²).
bool convergenceTest(const Model& m, WorkingState* w, double* delta) {
    const double tolSquared = m.OptTol * m.OptTol;
    bool converged = true;
    double eR = 0, eI = 0;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const double* nb_re = w->new_bel_re[n];
        const double* nb_im = w->new_bel_im[n];
        double* ob_re = w->old_bel_re[n];
        double* ob_im = w->old_bel_im[n];
        for (std::int32_t s = 0; s < m.nStates; s++) {
            if (DEBUG) mexPrintf("NB = %f, OB = %f, Err = %f\n", nb_re[s], ob_re[s], absoluteDif(nb_re[s], ob_re[s]));
            eR = sumKeepingFirstNaN(eR, changeOf(nb_re[s], ob_re[s]));
            eI = sumKeepingFirstNaN(eI, changeOf(nb_im[s], ob_im[s]));
            if (clearsFlag(absSquared(eR, eI), tolSquared)) converged = false;
            ob_re[s] = nb_re[s];
            ob_im[s] = nb_im[s];
        }
    }
    if (DEBUG) mexPrintf("Error = %.3f\n", eR);
    *delta = std::sqrt(sumKeepingFirstNaN(eR * eR, eI * eI));
    return converged;
}

}  // namespace

void allocateState(const Model& m, WorkingState* w) {
    const std::int32_t V = m.nNodes, S = m.nStates;
    w->old_bel_re = allocRows(V, S);
    w->new_bel_re = allocRows(V, S);
    w->old_bel_im = allocRows(V, S);
    w->new_bel_im = allocRows(V, S);
    // As many elements as EdgePot itself, which the host already holds.
    const std::size_t elements = std::size_t(S) * std::size_t(S) * std::size_t(m.nEdges);
    // Every element is written by cacheEdgeLogs before it is read.
    // (the host's allocator without fill: mxMalloc where the host offers it)
    w->log_ep_re = allocRaw<double>(hostAllocator(), elements);
    w->log_ep_im = allocRaw<double>(hostAllocator(), elements);
    w->exponent_re = allocRow(S);
    w->exponent_im = allocRow(S);
    w->self_listing = false;
    for (std::int32_t n = 0; n < V && !w->self_listing; n++) w->self_listing = runListsItself(m.graph, n);
}

void releaseState(const Model& m, WorkingState* w) {
    freeRows(w->old_bel_re, m.nNodes);
    freeRows(w->new_bel_re, m.nNodes);
    freeRows(w->old_bel_im, m.nNodes);
    freeRows(w->new_bel_im, m.nNodes);
    mxFree(w->log_ep_re);
    mxFree(w->log_ep_im);
    mxFree(w->exponent_re);
    mxFree(w->exponent_im);
}

void initialBeliefs(const Model& m, WorkingState* w) {
    const std::int32_t V = m.nNodes, S = m.nStates;
    for (std::int32_t n = 0; n < V; n++) {
        double* re = w->old_bel_re[n];
        double* im = w->old_bel_im[n];
        double sum_re = 0, sum_im = 0;
        for (std::int32_t s = 0; s < S; s++) {
            re[s] = m.NodePot_re[at2(n, V, s)];
            im[s] = m.NodePot_im[at2(n, V, s)];
            sum_re = sum_re + re[s];
            sum_im = sum_im + im[s];
        }
        // No guard: a row summing to 0 + 0i starts as NaN.
        for (std::int32_t s = 0; s < S; s++) {
            const double q_re = divideR(re[s], im[s], sum_re, sum_im);
            const double q_im = divideI(re[s], im[s], sum_re, sum_im);
            re[s] = w->new_bel_re[n][s] = q_re;
            im[s] = w->new_bel_im[n][s] = q_im;
        }
    }
}

namespace {

// Same bits in both parts: equal values with equal signs of zero (atan2 tells
// −0 from +0) and equal NaNs.
inline bool sameElement(const Model& m, std::size_t a, std::size_t b) {
    return std::memcmp(m.EdgePot_re + a, m.EdgePot_re + b, sizeof(double)) == 0 &&
           std::memcmp(m.EdgePot_im + a, m.EdgePot_im + b, sizeof(double)) == 0;
}

}  // namespace

// log EdgePot(s, t, k) is a pure function of the element's bits, so computing
// it once gives the very values a fresh evaluation at every use would; its
// real part comes from logModulus, logR's value by a faster road.  Callers
// commonly hand the two slices of an undirected edge the same matrix, as it
// stands or transposed; an element whose bits equal the reverse slice's at the
// same or the mirrored position takes the logarithm already computed there.
namespace {

// Where element (s, t) of slice k may take its logarithm from: the reverse
// slice r (r < k) at the same or the mirrored position where the bits agree,
// else the element itself.
inline std::size_t knownAt(const Model& m, std::int32_t r, std::int32_t k, std::int32_t s, std::int32_t t) {
    const std::int32_t S = m.nStates;
    const std::size_t at = at3(s, t, k, S, S);
    if (r < 0 || r >= k) return at;
    if (sameElement(m, at, at3(s, t, r, S, S))) return at3(s, t, r, S, S);
    if (sameElement(m, at, at3(t, s, r, S, S))) return at3(t, s, r, S, S);
    return at;
}

struct LogCachePart {
    const Model* m;
    WorkingState* w;
    const std::int32_t* rev;
    std::int32_t firstEdge, endEdge;
};

// The logarithms of the slices of one part, in slice order.  An element
// takes the value of its reverse slice's equal element when that slice lies
// in this part (already filled: r < k); otherwise, and where no element
// agrees, it is formed afresh, which gives the same bits.  So every split
// into parts fills the same values.
void partLogs(void* context, std::int32_t p) {
    const LogCachePart& c = static_cast<const LogCachePart*>(context)[p];
    const Model& m = *c.m;
    const std::int32_t S = m.nStates;
    double* log_re = c.w->log_ep_re;
    double* log_im = c.w->log_ep_im;
    for (std::int32_t k = c.firstEdge; k < c.endEdge; k++) {
        const std::int32_t r = c.rev && c.rev[k] >= c.firstEdge ? c.rev[k] : -1;
        for (std::int32_t t = 0; t < S; t++)
            for (std::int32_t s = 0; s < S; s++) {
                const std::size_t at = at3(s, t, k, S, S), known = knownAt(m, r, k, s, t);
                if (known != at) {
                    log_re[at] = log_re[known];
                    log_im[at] = log_im[known];
                } else {
                    log_re[at] = logModulus(m.EdgePot_re[at], m.EdgePot_im[at]);
                    log_im[at] = logI(m.EdgePot_re[at], m.EdgePot_im[at]);
                }
            }
    }
}

// Entries of EdgePot below which the logarithms stay on the calling thread.
const std::size_t kLogsPerPart = std::size_t(1) << 14;

}  // namespace

void cacheEdgeLogs(const Model& m, WorkingState* w) {
    const std::int32_t S = m.nStates;
    std::int32_t* rev = reverseEdges(m.graph);  // null when runs overlap; −1 where none
    const std::size_t entries = std::size_t(m.nEdges) * std::size_t(S) * std::size_t(S);
    std::int32_t parts = threadCountSetting();
    if (std::size_t(parts) > entries / kLogsPerPart) parts = std::int32_t(entries / kLogsPerPart);
    if (parts < 1) parts = 1;
    LogCachePart* part = static_cast<LogCachePart*>(mxCalloc(std::size_t(parts), sizeof(LogCachePart)));
    for (std::int32_t p = 0; p < parts; p++)
        part[p] = LogCachePart{&m, w, rev, std::int32_t(std::int64_t(m.nEdges) * p / parts),
                               std::int32_t(std::int64_t(m.nEdges) * (p + 1) / parts)};
    WorkerPool* pool = startWorkers(parts);
    runParts(pool, parts, partLogs, part);
    stopWorkers(pool);
    mxFree(part);
    if (rev) mxFree(rev);
}

std::int32_t sweepsInOrder(const Model& m, WorkingState* w, bool* converged, double* delta) {
    std::int32_t sweeps = 0;
    bool done = false;
    *delta = std::numeric_limits<double>::quiet_NaN();
    while (!done && sweeps < m.MaxIter) {
        if (DEBUG) mexPrintf("Iteration %.0f\n", static_cast<double>(sweeps));
        // Eight states run at a fixed count too: the benchmark models' largest.
        if (!DEBUG && m.nStates == 8)
            updateAllNodes<8>(m, w);
        else
            withFixedStates(m.nStates, [&](auto S) { updateAllNodes<decltype(S)::value>(m, w); });
        done = convergenceTest(m, w, delta);
        if (DEBUG) mexPrintf("Converged = %d\n", done ? 1 : 0);
        sweeps++;
    }
    *converged = done;
    return sweeps;
}
