// The complex mean-field scheme transcribed literally: the logarithm of every
// edge-potential element evaluated afresh at every use, in every sweep and in
// the free energy.  Kept as the baseline of the benchmarks and as a second
// opinion in the tests; same inputs, results and status line as Pannock
// (trace switch off).  With the module's one guard at nodes of high degree:
// where the largest finite Re B of a node lies outside ±700 (±300 in the
// Windows build, whose quotients are in double) it is subtracted from every
// state's exponent, except at a node whose run lists the node itself.
#include "gateway.h"
#include "complex_ops.h"
#include "star_graph_host.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

typedef std::int32_t i32;

// The exponent shift of a node: its largest finite Re B when that lies
// outside the bound, else 0.
double exponentShift(const double* BR, i32 S) {
    // exp overflows a double just above 709, so 700 stays within range. With 300 even the square
    // of such an exponential, e^600, is still representable.
    const double bound = kWindowsBuild ? 300 : 700;
    double largest = -std::numeric_limits<double>::infinity();
    // NaN and both infinities fail these comparisons. If no entry is finite, largest stays at
    // minus infinity and the isfinite test below turns the shift into 0.
    for (i32 s = 0; s < S; s++)
        if (BR[s] > largest && BR[s] < std::numeric_limits<double>::infinity()) largest = BR[s];
    // For Re B = (-1200, -1210) the shift is -1200, leaving exponents 0 and -10; unshifted, both
    // exponentials would underflow to 0 and the normalising sum with them. Inside the bound the
    // result is 0 and the exponents stay untouched.
    return largest > bound || (largest < -bound && std::isfinite(largest)) ? largest : 0.0;
}

}  // namespace

// Updates the beliefs in place, node after node: a node reads newR and newI of its neighbours, so
// those already visited in this sweep contribute their fresh values. The order of the node loop
// therefore affects the numbers. The old rows serve the convergence test alone. Pairwise beliefs
// and the free energy are then derived from the finished node beliefs.
MEX_GATEWAY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 6) fail("Tellimor requires SIX Inputs");
    // Both potentials must be stored as complex, even if their imaginary parts are zero, because
    // the code reads the imaginary arrays throughout.
    if (isTextOrSparse(prhs[0]) || !mxIsComplex(prhs[0]) || isTextOrSparse(prhs[1]) || !mxIsComplex(prhs[1]))
        fail("Inputs must be COMPLEX, full, and nonstring");
    if (mxGetNumberOfDimensions(prhs[0]) != 3) fail("Edge evidence must be a three dimensional array");
    if (mxGetNumberOfDimensions(prhs[1]) != 2) fail("local evidence must be a two dimensional array");
    if (!mxIsClass(prhs[4], "int32") || !mxIsClass(prhs[5], "int32")) fail("edge numberings must be int32");
    ModelSizes size = readModelSizes(prhs[0], prhs[1]);
    const i32 V = size.nNodes, S = size.nStates, E = size.nEdges;
    const double* EPr = mxGetPr(prhs[0]);
    const double* EPi = mxGetPi(prhs[0]);
    const double* NPr = mxGetPr(prhs[1]);
    const double* NPi = mxGetPi(prhs[1]);
    const i32 MaxIter = readIntScalar(prhs[2], "MaxIter");
    const double OptTol = readRealScalar(prhs[3], "OptTol");
    StarGraph g;
    convertStarGraph(prhs[4], prhs[5], V, E, &g);
    const i32* starV = g.starV;
    const i32* starE = g.starE;

    mxArray* out[4] = {createResult(V, S, true), createResult(1, 1, false), createResult3(S, S, E, true),
                       createResult(1, 1, true)};

    double** oldR = allocRowTable(V);
    double** newR = allocRowTable(V);
    double** oldI = allocRowTable(V);
    double** newI = allocRowTable(V);
    for (i32 n = 0; n < V; n++) {
        oldR[n] = allocRow(S);
        newR[n] = allocRow(S);
        oldI[n] = allocRow(S);
        newI[n] = allocRow(S);
    }
    for (i32 n = 0; n < V; n++) {
        // The starting beliefs are the node potentials divided by their complex sum.
        double sumR = 0, sumI = 0;
        for (i32 s = 0; s < S; s++) {
            oldR[n][s] = NPr[at2(n, V, s)];
            oldI[n][s] = NPi[at2(n, V, s)];
            sumR = sumR + oldR[n][s];
            sumI = sumI + oldI[n][s];
        }
        for (i32 s = 0; s < S; s++) {
            // Both parts of the quotient are needed before either is stored, since each depends on
            // the old real and imaginary values.
            double qR = divideR(oldR[n][s], oldI[n][s], sumR, sumI);
            double qI = divideI(oldR[n][s], oldI[n][s], sumR, sumI);
            oldR[n][s] = qR;
            oldI[n][s] = qI;
            // The new rows need starting values too: the first node updated reads neighbours that
            // have not been visited yet.
            newR[n][s] = qR;
            newI[n][s] = qI;
        }
    }

    double* allBR = allocRow(S);
    double* allBI = allocRow(S);
    i32 iter = 0;
    bool converged = false;
    // With MaxIter below 1 no sweep runs, and the normalised node potentials go out as the beliefs
    // with a count of 0.
    if (MaxIter >= 1) {
        do {
            for (i32 n = 0; n < V; n++) {
                const i32 start = starV[n], deg = starV[n + 1] - start;
                // A node in its own run reads the row it is overwriting, so the exponent of state
                // s depends on the states already replaced. Such a node must be evaluated state by
                // state, which rules out knowing the largest exponent beforehand; it gets no
                // shift.
                bool listsItself = false;
                for (i32 j = 0; j < deg; j++) listsItself = listsItself || starE[start + j] == n;
                // B(s) = Σ_j Σ_t log ψ(s, t) · b_m(t), every log afresh.
                auto exponent = [&](i32 s, double* BR, double* BI) {
                    *BR = 0;
                    *BI = 0;
                    // Takes deg x S complex logarithms for one state, hence deg x S x S for a
                    // node: 64 at an inner grid node with S = 4.
                    for (i32 j = 0; j < deg; j++) {
                        const i32 m = starE[start + j], k = start + j;
                        for (i32 t = 0; t < S; t++) {
                            const std::size_t e = at3(s, t, k, S, S);
                            double LR = logR(EPr[e], EPi[e]);
                            double LI = logI(EPr[e], EPi[e]);
                            *BR = *BR + multiplyR(newR[m][t], newI[m][t], LR, LI);
                            *BI = *BI + multiplyI(newR[m][t], newI[m][t], LR, LI);
                        }
                    }
                };
                double shift = 0;
                if (!listsItself) {
                    // For other nodes the exponents do not depend on the row being written, so
                    // they can be computed together and searched for the shift first.
                    for (i32 s = 0; s < S; s++) exponent(s, &allBR[s], &allBI[s]);
                    shift = exponentShift(allBR, S);
                }
                double sumR = 0, sumI = 0;
                for (i32 s = 0; s < S; s++) {
                    double BR, BI;
                    if (listsItself) {
                        exponent(s, &BR, &BI);
                    } else {
                        BR = allBR[s];
                        BI = allBI[s];
                    }
                    // A common shift multiplies each new entry and their sum by the same e^-shift,
                    // which cancels in the quotient below. The imaginary part is a phase and
                    // cannot overflow the exponential, so it is left alone.
                    if (shift != 0) BR = BR - shift;
                    double ER = expR(BR, BI), EI = expI(BR, BI);
                    double pR = NPr[at2(n, V, s)], pI = NPi[at2(n, V, s)];
                    newR[n][s] = multiplyR(pR, pI, ER, EI);
                    newI[n][s] = multiplyI(pR, pI, ER, EI);
                    sumR = sumR + newR[n][s];
                    sumI = sumI + newI[n][s];
                }
                // Has to wait until the sum covers the last state. Later nodes then read
                // normalised values.
                for (i32 s = 0; s < S; s++) {
                    double qR = divideR(newR[n][s], newI[n][s], sumR, sumI);
                    double qI = divideI(newR[n][s], newI[n][s], sumR, sumI);
                    newR[n][s] = qR;
                    newI[n][s] = qI;
                }
            }
            converged = true;
            // These sums run over the whole sweep and are not reset per node, so the test concerns
            // the total change, not the largest single one. Absolute differences never lower them,
            // so once the limit is passed it stays passed.
            double eR = 0, eI = 0;
            for (i32 n = 0; n < V; n++)
                for (i32 s = 0; s < S; s++) {
                    eR = eR + absoluteDif(newR[n][s], oldR[n][s]);
                    eI = eI + absoluteDif(newI[n][s], oldI[n][s]);
                    // The tolerance is squared, so its sign is lost: -1 acts like 1 and does not
                    // switch off early stopping. The two forms agree on ordinary numbers, equality
                    // included, but not on NaN: the Windows form clears the flag, the other leaves
                    // it set.
                    if (kWindowsBuild) {
                        if (!(OptTol * OptTol > absSquared(eR, eI))) converged = false;
                    } else {
                        if (absSquared(eR, eI) >= OptTol * OptTol) converged = false;
                    }
                }
            iter++;
            for (i32 n = 0; n < V; n++)
                for (i32 s = 0; s < S; s++) {
                    oldR[n][s] = newR[n][s];
                    oldI[n][s] = newI[n][s];
                }
        } while (!converged && iter < MaxIter);
    }
    printStatus("PNK: ", converged, iter);

    double* BR = mxGetPr(out[0]);
    double* BI = mxGetPi(out[0]);
    // The pairwise beliefs and the free energy read these copies, so they must be filled first.
    copyRowsToColumns(newR, V, S, BR);
    copyRowsToColumns(newI, V, S, BI);
    mxGetPr(out[1])[0] = iter;

    double* PR = mxGetPr(out[2]);
    double* PI = mxGetPi(out[2]);
    for (i32 n = 0; n < V; n++) {
        const i32 start = starV[n], deg = starV[n + 1] - start;
        for (i32 j = 0; j < deg; j++) {
            const i32 m = starE[start + j], k = start + j;
            for (i32 s = 0; s < S; s++)
                for (i32 t = 0; t < S; t++) {
                    // Mean field treats the two ends as independent, so the pairwise belief is the
                    // complex product b_n(s) · b_m(t), with no conjugate and no edge potential in
                    // it.
                    PR[at3(s, t, k, S, S)] = multiplyR(BR[at2(n, V, s)], BI[at2(n, V, s)], BR[at2(m, V, t)], BI[at2(m, V, t)]);
                    PI[at3(s, t, k, S, S)] = multiplyI(BR[at2(n, V, s)], BI[at2(n, V, s)], BR[at2(m, V, t)], BI[at2(m, V, t)]);
                }
        }
    }

    // U1 gathers b log φ over the nodes, S1 gathers b log b, and U2 gathers b_n b_m log ψ over the
    // edges, each split into real and imaginary sums.
    double U1R = 0, U1I = 0, S1R = 0, S1I = 0, U2R = 0, U2I = 0;
    for (i32 n = 0; n < V; n++) {
        for (i32 s = 0; s < S; s++) {
            const std::size_t a = at2(n, V, s);
            double LR = logR(NPr[a], NPi[a]), LI = logI(NPr[a], NPi[a]);
            U1R = U1R + multiplyR(BR[a], BI[a], LR, LI);
            U1I = U1I + multiplyI(BR[a], BI[a], LR, LI);
        }
        for (i32 s = 0; s < S; s++) {
            const std::size_t a = at2(n, V, s);
            // The test adds the real and imaginary parts, so 0.3 - 0.3i counts as 0 and is
            // skipped. The forms differ on NaN: the Windows build keeps the entry and NaN reaches
            // the sum, while the other build skips it.
            bool skip = kWindowsBuild ? 1e-6 > BR[a] + BI[a] : !(BR[a] + BI[a] >= 1e-6);
            if (skip) continue;
            double LR = logR(BR[a], BI[a]), LI = logI(BR[a], BI[a]);
            S1R = S1R + multiplyR(BR[a], BI[a], LR, LI);
            S1I = S1I + multiplyI(BR[a], BI[a], LR, LI);
        }
        const i32 start = starV[n], deg = starV[n + 1] - start;
        for (i32 j = 0; j < deg; j++) {
            const i32 m = starE[start + j], k = start + j;
            // Counts an undirected edge once, from the slot of its higher-numbered end. A node
            // listed in its own run adds nothing here.
            if (!(m < n)) continue;
            for (i32 s = 0; s < S; s++)
                for (i32 t = 0; t < S; t++) {
                    double PRv = multiplyR(BR[at2(n, V, s)], BI[at2(n, V, s)], BR[at2(m, V, t)], BI[at2(m, V, t)]);
                    double PIv = multiplyI(BR[at2(n, V, s)], BI[at2(n, V, s)], BR[at2(m, V, t)], BI[at2(m, V, t)]);
                    const std::size_t e = at3(s, t, k, S, S);
                    double LR = logR(EPr[e], EPi[e]), LI = logI(EPr[e], EPi[e]);
                    U2R = U2R + multiplyR(PRv, PIv, LR, LI);
                    U2I = U2I + multiplyI(PRv, PIv, LR, LI);
                }
        }
    }
    // S1 is the negative of the entropy, hence its plus sign beside the two subtracted energy
    // terms.
    mxGetPr(out[3])[0] = -U2R - U1R + S1R;
    mxGetPi(out[3])[0] = -U2I - U1I + S1I;

    for (i32 n = 0; n < V; n++) {
        mxFree(oldR[n]);
        mxFree(newR[n]);
        mxFree(oldI[n]);
        mxFree(newI[n]);
    }
    mxFree(allBR);
    mxFree(allBI);
    mxFree(oldR);
    mxFree(newR);
    mxFree(oldI);
    mxFree(newI);
    freeStarGraph(&g);
    // BR, BI, PR and PI point into the result arrays, so these are handed over after the last
    // read.
    handOver(nlhs, plhs, out, 4);
}
