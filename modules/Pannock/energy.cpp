// Pairwise beliefs and the variational free energy of the mean-field beliefs,
// both read from result 1.
//
// Under the mean-field approximation the joint belief of an edge is the
// product of its two node beliefs, and the free energy is
//
//     F = −U2 − U1 + S1,
//     U1 = Σ_n Σ_s b_n(s) · log NodePot(n, s)                      (node term)
//     U2 = Σ_{edges} Σ_{s,t} b_n(s) · b_m(t) · log EdgePot(s, t, k)  (edge term)
//     S1 = Σ_n Σ_s b_n(s) · log b_n(s)                              (entropy term)
//
// U2 takes each undirected edge once, through the entry k of its higher-
// numbered endpoint n (neighbour m < n), with n's state as row index.  S1
// leaves out the states whose belief has re + im below 1e-6, which keeps the
// logarithm of zero out of the sum.
#include "pannock.h"

#include "complex_ops.h"
#include "log_modulus.h"

namespace {

// Whether state s of a node with belief (re, im) enters the entropy term.
// Linux build: a NaN sum leaves the state out; Windows build: only a sum
// known to be below 1e-6 does.
inline bool entersEntropy(double re, double im) {
    const double guard = 1e-6;
    return kWindowsBuild ? !(guard > re + im) : re + im >= guard;
}

}  // namespace

void pairwiseBeliefs(const Model& m, const double* bel_re, const double* bel_im, double* pair_re,
                     double* pair_im) {
    const StarGraph& g = m.graph;
    const std::int32_t V = m.nNodes, S = m.nStates;
    for (std::int32_t n = 0; n < V; n++) {
        const std::int32_t start = runStart(g, n), deg = runLength(g, n);
        for (std::int32_t j = 0; j < deg; j++) {
            const std::int32_t k = start + j, nb = g.starE[k];
            for (std::int32_t s = 0; s < S; s++) {
                const double a_re = bel_re[at2(n, V, s)], a_im = bel_im[at2(n, V, s)];
                for (std::int32_t t = 0; t < S; t++) {
                    const double b_re = bel_re[at2(nb, V, t)], b_im = bel_im[at2(nb, V, t)];
                    const std::size_t at = at3(s, t, k, S, S);
                    pair_re[at] = multiplyR(a_re, a_im, b_re, b_im);
                    pair_im[at] = multiplyI(a_re, a_im, b_re, b_im);
                }
            }
        }
    }
}

void freeEnergy(const Model& m, const WorkingState& w, const double* bel_re, const double* bel_im,
                double* F_re, double* F_im) {
    const StarGraph& g = m.graph;
    const std::int32_t V = m.nNodes, S = m.nStates;
    double U1_re = 0, U1_im = 0, S1_re = 0, S1_im = 0, U2_re = 0, U2_im = 0;
    for (std::int32_t n = 0; n < V; n++) {
        for (std::int32_t s = 0; s < S; s++) {
            const std::size_t at = at2(n, V, s);
            const double L_re = logModulus(m.NodePot_re[at], m.NodePot_im[at]);
            const double L_im = logI(m.NodePot_re[at], m.NodePot_im[at]);
            U1_re = U1_re + multiplyR(bel_re[at], bel_im[at], L_re, L_im);
            U1_im = U1_im + multiplyI(bel_re[at], bel_im[at], L_re, L_im);
        }
        for (std::int32_t s = 0; s < S; s++) {
            const std::size_t at = at2(n, V, s);
            if (!entersEntropy(bel_re[at], bel_im[at])) continue;
            const double L_re = logModulus(bel_re[at], bel_im[at]);
            const double L_im = logI(bel_re[at], bel_im[at]);
            S1_re = S1_re + multiplyR(bel_re[at], bel_im[at], L_re, L_im);
            S1_im = S1_im + multiplyI(bel_re[at], bel_im[at], L_re, L_im);
        }
        const std::int32_t start = runStart(g, n), deg = runLength(g, n);
        for (std::int32_t j = 0; j < deg; j++) {
            const std::int32_t k = start + j, nb = g.starE[k];
            if (nb >= n) continue;  // the edge enters through its other end, or is a self-loop
            for (std::int32_t s = 0; s < S; s++) {
                const double a_re = bel_re[at2(n, V, s)], a_im = bel_im[at2(n, V, s)];
                for (std::int32_t t = 0; t < S; t++) {
                    const double b_re = bel_re[at2(nb, V, t)], b_im = bel_im[at2(nb, V, t)];
                    const double P_re = multiplyR(a_re, a_im, b_re, b_im);
                    const double P_im = multiplyI(a_re, a_im, b_re, b_im);
                    const std::size_t at = at3(s, t, k, S, S);
                    const double L_re = w.log_ep_re[at], L_im = w.log_ep_im[at];
                    U2_re = U2_re + multiplyR(P_re, P_im, L_re, L_im);
                    U2_im = U2_im + multiplyI(P_re, P_im, L_re, L_im);
                }
            }
        }
    }
    *F_re = (-U2_re - U1_re) + S1_re;
    *F_im = (-U2_im - U1_im) + S1_im;
    if (DEBUG) mexPrintf("U1 = %.3f, U2 = %.3f, S1 = %.3f, F = %.3f\n", U1_re, U2_re, S1_re, *F_re);
}
