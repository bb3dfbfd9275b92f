// Working state and the mean-field sweeps.
//
// One sweep visits the nodes in ascending order and replaces each node's
// beliefs, in place, by the mean-field fixed-point update
//
//     b_n(s) ∝ NodePot(n, s) · exp( Σ_{entries k of n} Σ_t b_m(t) · log EdgePot(s, t, k) ),
//
// m = starE[k], normalised to sum to 1 + 0i.  Neighbours numbered below n have
// already been updated in this sweep, the others still hold the previous
// sweep's beliefs; an entry naming n itself reads n's own row as it stands,
// the states already done in this pass holding their unnormalised values.
// After all nodes, the sweep has converged when the summed changes
// eR = Σ|Δ re b|, eI = Σ|Δ im b| satisfy eR² + eI² < OptTol².
#include "pannock.h"

#include "complex_ops.h"

#include <cmath>
#include <cstring>
#include <limits>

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

// The update of node n, in place.
void updateNode(const Model& m, WorkingState* w, std::int32_t n) {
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
            const std::size_t row = at3(0, s, k, S, S);
            const double* L_re = w->log_ep_re + row;
            const double* L_im = w->log_ep_im + row;
            for (std::int32_t t = 0; t < S; t++) {
                if (DEBUG) mexPrintf("Processing Neighbor State %d of %d\n", t, S);
                B_re = B_re + multiplyR(nb_re[t], nb_im[t], L_re[t], L_im[t]);
                B_im = B_im + multiplyI(nb_re[t], nb_im[t], L_re[t], L_im[t]);
                if (DEBUG) mexPrintf("NB = %.3f, log(EP) = %.3f, B = %.3f\n", nb_re[t], L_re[t], B_re);
            }
        }
        if (DEBUG) mexPrintf("b = %.3f, bI = %.3f\n", B_re, B_im);
        const double E_re = expR(B_re, B_im), E_im = expI(B_re, B_im);
        if (DEBUG) mexPrintf("e(B) = %.3f\n", E_re);
        const double p_re = m.NodePot_re[at2(n, m.nNodes, s)], p_im = m.NodePot_im[at2(n, m.nNodes, s)];
        bel_re[s] = multiplyR(p_re, p_im, E_re, E_im);
        bel_im[s] = multiplyI(p_re, p_im, E_re, E_im);
        if (DEBUG) mexPrintf("nb = %.3f\n", bel_re[s]);
        sum_re = sum_re + bel_re[s];
        sum_im = sum_im + bel_im[s];
    }
    if (DEBUG) mexPrintf("NOrmalizing, sum = %.3f + %.3fi\n", sum_re, sum_im);
    for (std::int32_t s = 0; s < S; s++) {
        const double q_re = divideR(bel_re[s], bel_im[s], sum_re, sum_im);
        const double q_im = divideI(bel_re[s], bel_im[s], sum_re, sum_im);
        bel_re[s] = q_re;
        bel_im[s] = q_im;
    }
    if (DEBUG) traceNormalised(m, *w, n);
}

// Summed absolute changes against old_bel; true when the sweep converged.
// Also yields sqrt(eR² + eI²) of the sweep's totals.
bool convergenceTest(const Model& m, const WorkingState& w, double* change) {
    const double tolSquared = m.OptTol * m.OptTol;
    bool converged = true;
    double eR = 0, eI = 0;
    for (std::int32_t n = 0; n < m.nNodes; n++)
        for (std::int32_t s = 0; s < m.nStates; s++) {
            const double nb_re = w.new_bel_re[n][s], ob_re = w.old_bel_re[n][s];
            if (DEBUG) mexPrintf("NB = %f, OB = %f, Err = %f\n", nb_re, ob_re, absoluteDif(nb_re, ob_re));
            eR = eR + absoluteDif(nb_re, ob_re);
            eI = eI + absoluteDif(w.new_bel_im[n][s], w.old_bel_im[n][s]);
            if (clearsFlag(absSquared(eR, eI), tolSquared)) converged = false;
        }
    if (DEBUG) mexPrintf("Error = %.3f\n", eR);
    *change = std::sqrt(absSquared(eR, eI));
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
    w->log_ep_re = static_cast<double*>(mxCalloc(elements, sizeof(double)));
    w->log_ep_im = static_cast<double*>(mxCalloc(elements, sizeof(double)));
}

void releaseState(const Model& m, WorkingState* w) {
    freeRows(w->old_bel_re, m.nNodes);
    freeRows(w->new_bel_re, m.nNodes);
    freeRows(w->old_bel_im, m.nNodes);
    freeRows(w->new_bel_im, m.nNodes);
    mxFree(w->log_ep_re);
    mxFree(w->log_ep_im);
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
// it once gives the very values a fresh evaluation at every use would.  Callers
// commonly hand the two slices of an undirected edge the same matrix, as it
// stands or transposed; an element whose bits equal the reverse slice's at the
// same or the mirrored position takes the logarithm already computed there.
void cacheEdgeLogs(const Model& m, WorkingState* w) {
    const std::int32_t S = m.nStates;
    std::int32_t* rev = reverseEdges(m.graph);  // null when runs overlap; −1 where none
    for (std::int32_t k = 0; k < m.nEdges; k++) {
        const std::int32_t r = rev ? rev[k] : -1;
        const bool reverseDone = r >= 0 && r < k;
        for (std::int32_t s = 0; s < S; s++)
            for (std::int32_t t = 0; t < S; t++) {
                const std::size_t from = at3(s, t, k, S, S), to = at3(t, s, k, S, S);
                std::size_t known = 0;  // cache entry with the same element, if any
                bool found = false;
                if (reverseDone && sameElement(m, from, at3(s, t, r, S, S))) {
                    known = at3(t, s, r, S, S);
                    found = true;
                } else if (reverseDone && sameElement(m, from, at3(t, s, r, S, S))) {
                    known = at3(s, t, r, S, S);
                    found = true;
                }
                if (found) {
                    w->log_ep_re[to] = w->log_ep_re[known];
                    w->log_ep_im[to] = w->log_ep_im[known];
                } else {
                    w->log_ep_re[to] = logR(m.EdgePot_re[from], m.EdgePot_im[from]);
                    w->log_ep_im[to] = logI(m.EdgePot_re[from], m.EdgePot_im[from]);
                }
            }
    }
    if (rev) mxFree(rev);
}

std::int32_t runSweeps(const Model& m, WorkingState* w, bool* converged, double* delta) {
    *delta = std::numeric_limits<double>::quiet_NaN();
    std::int32_t sweeps = 0;
    bool done = false;
    while (!done && sweeps < m.MaxIter) {
        if (DEBUG) mexPrintf("Iteration %.0f\n", static_cast<double>(sweeps));
        for (std::int32_t n = 0; n < m.nNodes; n++) updateNode(m, w, n);
        done = convergenceTest(m, *w, delta);
        if (DEBUG) mexPrintf("Converged = %d\n", done ? 1 : 0);
        sweeps++;
        copyRowTable(w->new_bel_re, w->old_bel_re, m.nNodes, m.nStates);
        copyRowTable(w->new_bel_im, w->old_bel_im, m.nNodes, m.nStates);
    }
    *converged = done;
    return sweeps;
}
