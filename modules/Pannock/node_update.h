// The update of one node's beliefs, shared by the sweeps in node order
// (sweep.cpp) and the sweeps on threads (sweep_threads.cpp): the mean-field
// step, its range keeping and the change measured by the convergence test.
// The head of sweep.cpp states the update.  Internal to each file that
// includes it, so that each keeps its own instructions.
#pragma once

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

}  // namespace
