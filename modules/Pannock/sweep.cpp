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
#if STARMRF_THREADED
#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#endif

namespace {

// The converged flag is cleared once the running changes reach the tolerance.
// Linux build: an unordered comparison (a NaN) leaves the flag as it is;
// Windows build: only a change strictly below the tolerance keeps it.
inline bool clearsFlag(double changeSquared, double tolSquared) {
    return kWindowsBuild ? !(tolSquared > changeSquared) : changeSquared >= tolSquared;
}

// Trace of the normalised beliefs of states 0 and 1; a state the model does
// not have shows as 0.
void traceNormalised(const Model& m, const WorkingState& w, std::int32_t n) {
    const double b0 = m.nStates > 0 ? w.new_bel_re[n][0] : 0.0;
    const double b1 = m.nStates > 1 ? w.new_bel_re[n][1] : 0.0;
    mexPrintf("NB = (%.3f, %.3f)\n", b0, b1);
}

// Largest real part of B over the states of a node beyond which the
// exponential is taken of B − Re B_max instead (see the head of the file).
// The Windows build also divides in double: the normalising quotient over
// |sum|² loses its digits once |sum| passes about 1e±154, that is Re B past
// about ±354, so its bound stays well inside that.
const double kExponentBound = kWindowsBuild ? 300 : 700;

// The amount subtracted from every Re B(s) of a node: the largest finite real
// part when it lies outside ±kExponentBound, otherwise 0 (nothing subtracted).
inline double exponentShift(const double* B_re, std::int32_t S) {
    double largest = -std::numeric_limits<double>::infinity();
    for (std::int32_t s = 0; s < S; s++)
        if (B_re[s] > largest && B_re[s] < std::numeric_limits<double>::infinity()) largest = B_re[s];
    const bool outside = largest > kExponentBound || (largest < -kExponentBound && std::isfinite(largest));
    return outside ? largest : 0.0;
}

// exp(re + i·im) as expR and expI give it, exp(re) evaluated once.
inline void exponential(double re, double im, double* E_re, double* E_im) {
    const double scale = std::exp(re);
    *E_re = scale * std::cos(im);
    *E_im = scale * std::sin(im);
}

// row = row / sum for every state, both halves from the value before it is
// overwritten.
inline void normaliseRow(double* bel_re, double* bel_im, std::int32_t S, double sum_re, double sum_im) {
    for (std::int32_t s = 0; s < S; s++) {
        const double q_re = divideR(bel_re[s], bel_im[s], sum_re, sum_im);
        const double q_im = divideI(bel_re[s], bel_im[s], sum_re, sum_im);
        bel_re[s] = q_re;
        bel_im[s] = q_im;
    }
}

// Whether node n's run lists n itself.
bool runListsItself(const StarGraph& g, std::int32_t n) {
    const std::int32_t start = runStart(g, n), deg = runLength(g, n);
    for (std::int32_t j = 0; j < deg; j++)
        if (g.starE[start + j] == n) return true;
    return false;
}

// B(s) of node n for every state, entry by entry: for each entry k and each
// neighbour state t, the term b_m(t) · log EdgePot(s, t, k) is added to every
// B(s).  Only for a run that does not list n.
template <int FixedS>
inline void sumExponents(const Model& m, const WorkingState& w, std::int32_t n, double* B_re, double* B_im) {
    const StarGraph& g = m.graph;
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    const std::int32_t start = runStart(g, n), deg = runLength(g, n);
    for (std::int32_t s = 0; s < S; s++) B_re[s] = B_im[s] = 0;
    for (std::int32_t j = 0; j < deg; j++) {
        const std::int32_t k = start + j;
        const double* nb_re = w.new_bel_re[g.starE[k]];
        const double* nb_im = w.new_bel_im[g.starE[k]];
        const double* L_re = w.log_ep_re + at3(0, 0, k, S, S);
        const double* L_im = w.log_ep_im + at3(0, 0, k, S, S);
        for (std::int32_t t = 0; t < S; t++) {
            const double x_re = nb_re[t], x_im = nb_im[t];
            const double* Lt_re = L_re + std::size_t(S) * std::size_t(t);
            const double* Lt_im = L_im + std::size_t(S) * std::size_t(t);
            for (std::int32_t s = 0; s < S; s++) {
                B_re[s] = B_re[s] + multiplyR(x_re, x_im, Lt_re[s], Lt_im[s]);
                B_im[s] = B_im[s] + multiplyI(x_re, x_im, Lt_re[s], Lt_im[s]);
            }
        }
    }
}

// The update of node n from its exponents, for a run that does not list n:
// b_n(s) = NodePot(n, s) · exp(B(s) − shift), then normalised.
template <int FixedS>
inline void updateFromExponents(const Model& m, WorkingState* w, std::int32_t n, const double* B_re,
                                const double* B_im) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    double* bel_re = w->new_bel_re[n];
    double* bel_im = w->new_bel_im[n];
    const double shift = exponentShift(B_re, S);
    double sum_re = 0, sum_im = 0;
    for (std::int32_t s = 0; s < S; s++) {
        double E_re, E_im;
        exponential(shift != 0 ? B_re[s] - shift : B_re[s], B_im[s], &E_re, &E_im);
        const double p_re = m.NodePot_re[at2(n, m.nNodes, s)], p_im = m.NodePot_im[at2(n, m.nNodes, s)];
        bel_re[s] = multiplyR(p_re, p_im, E_re, E_im);
        bel_im[s] = multiplyI(p_re, p_im, E_re, E_im);
        sum_re = sum_re + bel_re[s];
        sum_im = sum_im + bel_im[s];
    }
    normaliseRow(bel_re, bel_im, S, sum_re, sum_im);
}

// The update of node n state by state, with every trace line.  shift is
// subtracted from each Re B(s) before its exponential (0: nothing).
void updateNodeStated(const Model& m, WorkingState* w, std::int32_t n, double shift) {
    const StarGraph& g = m.graph;
    const std::int32_t S = m.nStates;
    const std::int32_t start = runStart(g, n), deg = runLength(g, n);
    double* bel_re = w->new_bel_re[n];
    double* bel_im = w->new_bel_im[n];
    if (DEBUG) mexPrintf("Working on Node %d of %d\n", n, m.nNodes);
    double sum_re = 0, sum_im = 0;
    for (std::int32_t s = 0; s < S; s++) {
        if (DEBUG) mexPrintf("Processing State %d of %d\n", s, S);
        // B = Σ_k Σ_t b_m(t) · log EdgePot(s, t, k)
        double B_re = 0, B_im = 0;
        for (std::int32_t j = 0; j < deg; j++) {
            const std::int32_t k = start + j, nb = g.starE[k];
            if (DEBUG) {
                mexPrintf("Looking at neighbor %d of %d: %d\n", nb, j, deg);
                mexPrintf("Edge Index = %d\n", k);
            }
            const double* nb_re = w->new_bel_re[nb];
            const double* nb_im = w->new_bel_im[nb];
            for (std::int32_t t = 0; t < S; t++) {
                if (DEBUG) mexPrintf("Processing Neighbor State %d of %d\n", t, S);
                const std::size_t at = at3(s, t, k, S, S);
                const double L_re = w->log_ep_re[at], L_im = w->log_ep_im[at];
                B_re = B_re + multiplyR(nb_re[t], nb_im[t], L_re, L_im);
                B_im = B_im + multiplyI(nb_re[t], nb_im[t], L_re, L_im);
                if (DEBUG) mexPrintf("NB = %.3f, log(EP) = %.3f, B = %.3f\n", nb_re[t], L_re, B_re);
            }
        }
        if (DEBUG) mexPrintf("b = %.3f, bI = %.3f\n", B_re, B_im);
        double E_re, E_im;
        exponential(shift != 0 ? B_re - shift : B_re, B_im, &E_re, &E_im);
        if (DEBUG) mexPrintf("e(B) = %.3f\n", E_re);
        const double p_re = m.NodePot_re[at2(n, m.nNodes, s)], p_im = m.NodePot_im[at2(n, m.nNodes, s)];
        bel_re[s] = multiplyR(p_re, p_im, E_re, E_im);
        bel_im[s] = multiplyI(p_re, p_im, E_re, E_im);
        if (DEBUG) mexPrintf("nb = %.3f\n", bel_re[s]);
        sum_re = sum_re + bel_re[s];
        sum_im = sum_im + bel_im[s];
    }
    if (DEBUG) mexPrintf("NOrmalizing, sum = %.3f + %.3fi\n", sum_re, sum_im);
    normaliseRow(bel_re, bel_im, S, sum_re, sum_im);
    if (DEBUG) traceNormalised(m, *w, n);
}

// The nodes first ... end − 1, in ascending order: every sweep's one body of
// node updates, whichever thread runs it (kept out of line, so that every
// caller runs the very same instructions).
template <int FixedS>
STARMRF_NOINLINE void updateNodes(const Model& m, WorkingState* w, std::int32_t first, std::int32_t end) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    double local_re[FixedS ? FixedS : 1], local_im[FixedS ? FixedS : 1];
    double* B_re = FixedS ? local_re : w->exponent_re;
    double* B_im = FixedS ? local_im : w->exponent_im;
    for (std::int32_t n = first; n < end; n++) {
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

// a + b, and a itself when a is NaN: with a NaN on both sides the result is
// a's, whichever operand order the compiler gives the addition.
inline double sumKeepingFirstNaN(double a, double b) { return a != a ? a : a + b; }

// |x − y| as absoluteDif gives it, for a sum of such changes: away from NaN
// it is |x − y| up to the sign of a zero (which no such sum, starting at +0,
// can tell); a NaN is y − x's: y's when y is NaN, else x's, else the
// default NaN of ∞ − ∞ (beliefs are results of arithmetic, never signalling).
// One predictable test instead of a guess on the sign of every change.
inline double changeOf(double x, double y) {
    const double d = x - y;
    if (d == d) return std::fabs(d);
    return y != y ? y : x != x ? x : d;
}

// One change (dR, dI) of a belief added to the running sums eR, eI; the
// converged flag is cleared once they reach the tolerance.
inline void addChange(double dR, double dI, double tolSquared, double* eR, double* eI, bool* converged) {
    *eR = sumKeepingFirstNaN(*eR, dR);
    *eI = sumKeepingFirstNaN(*eI, dI);
    if (clearsFlag(absSquared(*eR, *eI), tolSquared)) *converged = false;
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

// Sweeps over threads.
//
// The sequential sweep fixes only this much order: node n is updated after
// every lower-numbered node it reads or that reads it (its lower partners),
// and before every such higher-numbered one.  Any schedule that keeps those
// orders hands every node exactly the rows the sequential sweep does.
//
// Let L be the largest gap hi − lo over the pairs (lo, hi) an entry joins.
// The node numbers are cut into blocks of L consecutive numbers and every
// block into as many chunks as there are parts, chunk p of every block going
// to part p.  A part takes its nodes in ascending order, and counts them as
// it goes (its progress, published at the end of every chunk and before it
// waits).  Before node n it waits, for every other part holding a lower
// partner of n, until that part's progress passes the last such partner.
// A part never waits with unpublished nodes, and the lowest node not yet
// done always has its partners done, so the parts never wait on each other
// in a ring.  A grid numbered row by row has L = its width: a block is a row,
// the chunks are vertical strips, a strip waits only on its left neighbour's
// strip of the same row, and the strips move down the grid together, one
// row apart.  Only the nodes on the cuts cross between threads.
//
// Each part keeps a node's row aside before updating it and then records
// the changes |Δ re b|, |Δ im b| against it in old_bel, which the sweeps on
// threads use for nothing else (the row kept aside has the bits the
// sequential test would find there).  The running sums eR, eI and the
// converged flag then take in the changes chunk by chunk in node order,
// as soon as each chunk is updated, from whichever part finds them free and
// the next chunk done (between its own nodes, while it waits, and after its
// last node): the very additions of the sequential test, in its order, and
// never a hand-over that waits on one particular thread.
//
// A part that waits watches for a while (kWatch), taking on the running sums
// meanwhile, and then naps between looks, so that a part whose partner has
// lost its core (a machine busy with other work) gives its own core away
// instead of spinning on it.  On free cores the waits are far shorter than
// the watch.
//
// Every number but a NaN is the same whichever operand of a commutative
// operation comes first; a NaN's sign is not, and the compiler orders
// operands as its registers fall.  So a run whose beliefs meet a NaN
// (before or after some node's update, which puts a NaN into eR or eI) is
// started again from the first beliefs and run in one part, as the
// sequential sweep's own instructions give it.
//
// How many parts: the split is chosen from the model alone (so that a call
// makes the same choice on every machine; the results are the same bits
// whatever it is).  A node's update costs a multiply-add per entry and pair
// of states, and per state an exponential, a cosine and a sine, counted as
// kUnitsPerState multiply-adds.  Parts are taken away, from as many as there
// are threads, until
//   - each part has at least kUnitsPerPart of a sweep's work, which pays for
//     the round that wakes its thread;
//   - each part has at least kBlocksPerPart blocks: part p starts its first
//     chunk only after the parts before it have done theirs, so P parts over
//     R blocks are all at work for only R of the R + P − 1 chunk times;
//   - a chunk holds at least kUnitsPerChunk (on average), so that the
//     hand-overs at its ends, a cache line from another core each, cost
//     little beside it.
namespace {

// Work of one state's exponential, cosine and sine, in multiply-adds.
const double kUnitsPerState = 32;
// The least work of a part in one sweep.
const double kUnitsPerPart = 32768;
// The least blocks per part.
const std::int64_t kBlocksPerPart = 2;
// The least work of a chunk.
const double kUnitsPerChunk = 1024;
// The most parts (a part keeps what it knows of the others' progress in an
// array of this length).
const std::int32_t kMostParts = 256;

// The largest gap between the two ends of an entry; 0 when no entry joins
// two nodes.
std::int32_t widestSpan(const StarGraph& g, std::int32_t V) {
    std::int32_t L = 0;
    for (std::int32_t n = 0; n < V; n++) {
        const std::int32_t start = runStart(g, n), deg = runLength(g, n);
        for (std::int32_t j = 0; j < deg; j++) {
            const std::int32_t nb = g.starE[start + j], gap = n > nb ? n - nb : nb - n;
            if (gap > L) L = gap;
        }
    }
    return L;
}

std::int32_t partsForSpan(const Model& m, std::int32_t threads, std::int32_t L) {
    const std::int32_t V = m.nNodes, S = m.nStates;
    if (DEBUG || threads < 2 || L < 1 || S < 1) return 1;
    double entries = 0;  // entries of every run
    for (std::int32_t n = 0; n < V; n++) entries += runLength(m.graph, n);
    const double units = entries * S * S + kUnitsPerState * V * S;
    const std::int64_t blocks = (std::int64_t(V) + L - 1) / L;
    double most = threads < kMostParts ? threads : kMostParts;
    most = std::fmin(most, std::floor(units / kUnitsPerPart));
    most = std::fmin(most, std::floor(double(blocks / kBlocksPerPart)));
    most = std::fmin(most, std::floor(units * L / (double(V) * kUnitsPerChunk)));
    most = std::fmin(most, L);  // a chunk holds a node at least
    return most < 2 ? 1 : std::int32_t(most);
}

}  // namespace

std::int32_t sweepParts(const Model& m, std::int32_t threads) {
    return partsForSpan(m, threads, widestSpan(m.graph, m.nNodes));
}

namespace {

#if STARMRF_THREADED
// A part publishes its progress at least this often (nodes).
const std::int32_t kPublishEvery = 64;

// How often a part looks whether the running sums can take on a chunk
// (nodes), and how many chunks it adds at most while its own nodes wait.
const std::int32_t kSumsEvery = 8;

// How long a part watches before it naps, and how long a nap lasts.
const std::chrono::nanoseconds kWatch(200000), kNap(20000);

// One part's count of nodes done, stamped with the sweep (high half) so that
// the counts never need clearing; one cache line each.
struct alignas(64) PartProgress {
    std::atomic<std::uint64_t> done;
};

// The running sums of the convergence test, added chunk by chunk in node
// order by whichever part holds them (`held`): `next` counts the chunks
// added, stamped like the progress.  A part takes them only while the chunk
// at `next` has been updated, and lets them go when the next one has not.
struct alignas(64) RunningSums {
    std::atomic<std::uint64_t> next;
    std::atomic<bool> held;
    double eR, eI;
    bool converged;
};

// What node n waits for: for each entry j in first[n] ... first[n + 1] − 1,
// part[j] to have done count[j] nodes.
struct SweepPlan {
    std::int32_t parts = 1, blockLength = 0;
    std::int32_t* first = nullptr;
    std::int32_t* part = nullptr;
    std::int32_t* count = nullptr;
    void* progressBlock = nullptr;     // holds progress, aligned within
    PartProgress* progress = nullptr;  // per part
    RunningSums* sums = nullptr;       // in progressBlock, after progress
    double* scratch = nullptr;         // 4·nStates per part: exponents, previous row
    WorkerPool* pool = nullptr;
};

struct SweepShare {
    const Model* m;
    WorkingState* w;
    const SweepPlan* plan;
    std::uint64_t stamp;
};

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Until ready(): watches for kWatch, doing meanwhile() between looks, then
// naps kNap at a time, looking and doing meanwhile() between naps (at once
// again while busy(): meanwhile() has something to do).
template <typename Ready, typename Busy, typename Meanwhile>
void waitUntil(Ready ready, Busy busy, Meanwhile meanwhile) {
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (;;) {
        for (int i = 0; i < 32; i++) {
            if (ready()) return;
            meanwhile();
            relax();
        }
        if (std::chrono::steady_clock::now() >= until) break;
    }
    for (;;) {
        if (ready()) return;
        meanwhile();
        if (!busy()) std::this_thread::sleep_for(kNap);
    }
}

// Where chunk p of a block starts.
inline std::int32_t chunkStart(std::int32_t L, std::int32_t parts, std::int32_t p) {
    return std::int32_t(std::int64_t(L) * p / parts);
}

template <int FixedS>
void sweepPart(void* context, std::int32_t p) {
    const SweepShare& c = *static_cast<const SweepShare*>(context);
    const Model& m = *c.m;
    WorkingState* w = c.w;
    const SweepPlan& plan = *c.plan;
    const std::int32_t S = FixedS ? FixedS : m.nStates, L = plan.blockLength, V = m.nNodes, P = plan.parts;
    const double tolSquared = m.OptTol * m.OptTol;
    // The working state with this part's own room for the exponents.
    WorkingState own = *w;
    own.exponent_re = plan.scratch + std::size_t(4) * std::size_t(S) * std::size_t(p);
    own.exponent_im = own.exponent_re + S;
    double* prev_re = own.exponent_im + S;
    double* prev_im = prev_re + S;
    std::int32_t seen[kMostParts] = {};  // progress of the other parts known to this one
    std::int32_t done = 0, published = 0;
    PartProgress& mine = plan.progress[p];
    auto publish = [&] {
        if (done == published) return;
        mine.done.store(c.stamp + std::uint64_t(done), std::memory_order_release);
        published = done;
    };
    const std::int32_t from = chunkStart(L, P, p), to = chunkStart(L, P, p + 1);
    // Chunk r·P + p of the node order is this part's chunk of block r.
    auto chunkNodes = [&](std::int64_t r, std::int32_t* first, std::int32_t* end) {
        const std::int64_t block = r * L;
        *first = block + from < V ? std::int32_t(block + from) : V;
        *end = block + to < V ? std::int32_t(block + to) : V;
    };
    // Chunk k of the node order, k = r·P + q, is part q's chunk of block r,
    // updated once q has done its nodes of blocks 0 ... r.
    RunningSums& sums = *plan.sums;
    const std::int64_t blocks = (std::int64_t(V) + L - 1) / L, chunks = blocks * P;
    auto updated = [&](std::int64_t k) {
        const std::int32_t q = std::int32_t(k % P);
        const std::int64_t r = k / P, block = r * L;
        const std::int64_t a = chunkStart(L, P, q), b = chunkStart(L, P, q + 1);
        const std::int64_t inLast = (block + b < V ? block + b : V) - (block + a < V ? block + a : V);
        const std::uint64_t need = std::uint64_t(r * (b - a) + (inLast > 0 ? inLast : 0));
        if (q == p) return std::uint64_t(done) >= need;
        return plan.progress[q].done.load(std::memory_order_acquire) >= c.stamp + need;
    };
    auto sumsWaiting = [&] {
        const std::int64_t k = std::int64_t(sums.next.load(std::memory_order_acquire) - c.stamp);
        return k < chunks && !sums.held.load(std::memory_order_relaxed) && updated(k);
    };
    // Adds the changes of at most `most` updated chunks at the sums' place,
    // when no other part holds them.
    auto addChunks = [&](std::int64_t most) {
        if (!sumsWaiting() || sums.held.exchange(true, std::memory_order_acquire)) return;
        std::int64_t k = std::int64_t(sums.next.load(std::memory_order_relaxed) - c.stamp);
        double eR = sums.eR, eI = sums.eI;
        bool converged = sums.converged;
        for (std::int64_t taken = 0; taken < most && k < chunks && updated(k); taken++, k++) {
            const std::int32_t q = std::int32_t(k % P);
            const std::int64_t block = (k / P) * L;
            const std::int64_t a = block + chunkStart(L, P, q), b = block + chunkStart(L, P, q + 1);
            for (std::int64_t n = a; n < b && n < V; n++) {
                const double* change_re = w->old_bel_re[n];
                const double* change_im = w->old_bel_im[n];
                for (std::int32_t s = 0; s < S; s++)
                    addChange(change_re[s], change_im[s], tolSquared, &eR, &eI, &converged);
            }
        }
        sums.eR = eR;
        sums.eI = eI;
        sums.converged = converged;
        sums.next.store(c.stamp + std::uint64_t(k), std::memory_order_relaxed);
        sums.held.store(false, std::memory_order_release);
    };
    for (std::int64_t r = 0; r < blocks; r++) {
        std::int32_t first, end;
        chunkNodes(r, &first, &end);
        for (std::int32_t n = first; n < end; n++) {
            for (std::int32_t j = plan.first[n]; j < plan.first[n + 1]; j++) {
                const std::int32_t q = plan.part[j], need = plan.count[j];
                if (need <= seen[q]) continue;
                publish();
                const PartProgress& theirs = plan.progress[q];
                auto ready = [&] {
                    const std::uint64_t count = theirs.done.load(std::memory_order_acquire);
                    if (count < c.stamp + std::uint64_t(need)) return false;
                    seen[q] = std::int32_t(count - c.stamp);
                    return true;
                };
                waitUntil(ready, sumsWaiting, [&] { addChunks(P); });
            }
            double* nb_re = w->new_bel_re[n];
            double* nb_im = w->new_bel_im[n];
            for (std::int32_t s = 0; s < S; s++) {
                prev_re[s] = nb_re[s];
                prev_im[s] = nb_im[s];
            }
            updateNodes<FixedS>(m, &own, n, n + 1);
            double* change_re = w->old_bel_re[n];
            double* change_im = w->old_bel_im[n];
            for (std::int32_t s = 0; s < S; s++) {
                change_re[s] = changeOf(nb_re[s], prev_re[s]);
                change_im[s] = changeOf(nb_im[s], prev_im[s]);
            }
            if (++done - published >= kPublishEvery) publish();
            if (done % kSumsEvery == 0) addChunks(P);
        }
        publish();
    }
    // The rest of the sums, by whichever part finds them waiting.
    auto summed = [&] { return std::int64_t(sums.next.load(std::memory_order_acquire) - c.stamp) == chunks; };
    waitUntil(summed, sumsWaiting, [&] { addChunks(chunks); });
}

// The sums at 0, handed to the first chunk of the sweep stamped `stamp`.
void startSums(SweepPlan* plan, std::uint64_t stamp) {
    plan->sums->eR = plan->sums->eI = 0;
    plan->sums->converged = true;
    plan->sums->held.store(false, std::memory_order_relaxed);
    plan->sums->next.store(stamp, std::memory_order_relaxed);
}

// The sums the parts handed round: the sweep's test.
bool handedSumsTest(const SweepPlan& plan, double* delta) {
    const RunningSums& sums = *plan.sums;
    *delta = std::sqrt(sumKeepingFirstNaN(sums.eR * sums.eR, sums.eI * sums.eI));
    return sums.converged;
}

// For every pair (lo, hi) an entry joins, with lo in another part than hi,
// the wait (part of lo, its place in that part's order + 1) goes to hi; each
// node keeps the largest per part.
void planWaits(const Model& m, SweepPlan* plan) {
    const StarGraph& g = m.graph;
    const std::int32_t V = m.nNodes, L = plan->blockLength, P = plan->parts;
    std::int32_t* partAt = static_cast<std::int32_t*>(mxMalloc(std::size_t(L) * sizeof(std::int32_t)));
    for (std::int32_t p = 0; p < P; p++)
        for (std::int32_t o = chunkStart(L, P, p); o < chunkStart(L, P, p + 1); o++) partAt[o] = p;
    auto partOf = [&](std::int32_t n) { return partAt[n % L]; };
    auto placeOf = [&](std::int32_t n) {
        const std::int32_t p = partAt[n % L], from = chunkStart(L, P, p);
        return (n / L) * (chunkStart(L, P, p + 1) - from) + (n % L - from);
    };
    // Counting pass, then the waits in place, both directions of every entry.
    std::int32_t* first = static_cast<std::int32_t*>(mxCalloc(std::size_t(V) + 1, sizeof(std::int32_t)));
    auto eachCrossing = [&](auto take) {
        for (std::int32_t n = 0; n < V; n++) {
            const std::int32_t start = runStart(g, n), deg = runLength(g, n);
            for (std::int32_t j = 0; j < deg; j++) {
                const std::int32_t nb = g.starE[start + j];
                const std::int32_t lo = nb < n ? nb : n, hi = nb < n ? n : nb;
                if (lo != hi && partOf(lo) != partOf(hi)) take(lo, hi);
            }
        }
    };
    eachCrossing([&](std::int32_t, std::int32_t hi) { first[hi + 1]++; });
    for (std::int32_t n = 0; n < V; n++) first[n + 1] += first[n];
    const std::size_t total = std::size_t(first[V]) + 1;
    std::int32_t* part = static_cast<std::int32_t*>(mxMalloc(total * sizeof(std::int32_t)));
    std::int32_t* count = static_cast<std::int32_t*>(mxMalloc(total * sizeof(std::int32_t)));
    std::int32_t* fill = static_cast<std::int32_t*>(mxMalloc(std::size_t(V) * sizeof(std::int32_t)));
    for (std::int32_t n = 0; n < V; n++) fill[n] = first[n];
    eachCrossing([&](std::int32_t lo, std::int32_t hi) {
        const std::int32_t q = partOf(lo), need = placeOf(lo) + 1;
        for (std::int32_t j = first[hi]; j < fill[hi]; j++)
            if (part[j] == q) {
                if (need > count[j]) count[j] = need;
                return;
            }
        part[fill[hi]] = q;
        count[fill[hi]] = need;
        fill[hi]++;
    });
    // Close the gaps the merged waits left.
    std::int32_t kept = 0;
    for (std::int32_t n = 0; n < V; n++) {
        const std::int32_t from = first[n];
        first[n] = kept;
        for (std::int32_t j = from; j < fill[n]; j++, kept++) {
            part[kept] = part[j];
            count[kept] = count[j];
        }
    }
    first[V] = kept;
    mxFree(fill);
    mxFree(partAt);
    plan->first = first;
    plan->part = part;
    plan->count = count;
}


// The parts for the sweeps of this call, their waits and their threads; a
// plan of one part when threads would not pay (or there are none).  Every
// block is taken before the threads start, so that a refusal of memory
// leaves no thread behind.
SweepPlan planSweeps(const Model& m) {
    SweepPlan plan;
    const std::int32_t S = m.nStates;
    const std::int32_t L = widestSpan(m.graph, m.nNodes);
    const std::int32_t parts = partsForSpan(m, threadCountSetting(), L);
    if (parts < 2) return plan;
    plan.parts = parts;
    plan.blockLength = L;
    planWaits(m, &plan);
    const std::size_t line = alignof(PartProgress);
    plan.progressBlock = mxCalloc(
        std::size_t(parts) * sizeof(PartProgress) + sizeof(RunningSums) + line, 1);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(plan.progressBlock);
    plan.progress = reinterpret_cast<PartProgress*>((at + line - 1) / line * line);
    for (std::int32_t p = 0; p < parts; p++) new (&plan.progress[p].done) std::atomic<std::uint64_t>(0);
    plan.sums = new (plan.progress + parts) RunningSums();
    plan.scratch = static_cast<double*>(mxMalloc(std::size_t(4) * std::size_t(S) * std::size_t(parts) * sizeof(double)));
    plan.pool = startWorkers(parts);
    if (!plan.pool) plan.parts = 1;  // no threads to be had: one part
    return plan;
}

void releasePlan(SweepPlan* plan) {
    stopWorkers(plan->pool);
    if (plan->first) mxFree(plan->first);
    if (plan->part) mxFree(plan->part);
    if (plan->count) mxFree(plan->count);
    if (plan->progressBlock) mxFree(plan->progressBlock);
    if (plan->scratch) mxFree(plan->scratch);
}

#else

// Builds without threads: one part, always.
struct SweepPlan {
    std::int32_t parts = 1;
    WorkerPool* pool = nullptr;
};
struct SweepShare {
    const Model* m;
    WorkingState* w;
    const SweepPlan* plan;
    std::uint64_t stamp;
};
template <int FixedS>
void sweepPart(void*, std::int32_t) {}
bool handedSumsTest(const SweepPlan&, double*) { return false; }
SweepPlan planSweeps(const Model&) { return SweepPlan(); }
void startSums(SweepPlan*, std::uint64_t) {}
void releasePlan(SweepPlan*) {}

#endif

// The sweeps of runSweeps on the parts of plan; −1 at the first sweep whose
// changes hold a NaN (see the head of the section).
STARMRF_NOINLINE std::int32_t sweepsOnParts(const Model& m, WorkingState* w, SweepPlan* plan, bool* converged,
                                           double* delta) {
    std::int32_t sweeps = 0;
    bool done = false;
    *delta = std::numeric_limits<double>::quiet_NaN();
    while (!done && sweeps < m.MaxIter) {
        SweepShare share{&m, w, plan, std::uint64_t(sweeps + 1) << 32};
        startSums(plan, share.stamp);
        withFixedStates(m.nStates, [&](auto S) { runParts(plan->pool, plan->parts, sweepPart<decltype(S)::value>, &share); });
        done = handedSumsTest(*plan, delta);
        sweeps++;
        if (std::isnan(*delta)) {
            sweeps = -1;
            break;
        }
    }
    *converged = done;
    return sweeps;
}

}  // namespace

std::int32_t runSweeps(const Model& m, WorkingState* w, bool* converged, double* delta) {
    if (m.MaxIter > 0) {
        SweepPlan plan = planSweeps(m);
        const std::int32_t sweeps = plan.parts > 1 ? sweepsOnParts(m, w, &plan, converged, delta) : -1;
        releasePlan(&plan);
        if (sweeps >= 0) return sweeps;
        if (plan.parts > 1) initialBeliefs(m, w);  // a NaN met: the whole run again, in one part
    }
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
