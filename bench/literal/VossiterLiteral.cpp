// The complex sum-product scheme transcribed literally: every reverse edge
// found by a fresh scan at every use, the product of the other messages
// rebuilt for every slot, the oriented potential copied for every message, and
// in the Windows build every factor of the direct pairwise product looked up
// for every pair of states.  Kept as the baseline of the benchmarks and as a
// second opinion in the tests; same inputs, results and status line as
// Vossiter (trace switch off).
#include "complex_ops.h"
#include "gateway.h"
#include "star_graph_host.h"

#include <cstdint>

namespace {

// Runs sum-product message passing on a pairwise graph with complex potentials, each complex
// quantity kept as two parallel real arrays. Each sweep computes a message for every directed edge
// from the previous sweep's messages, then the node beliefs from the fresh ones, and stops once
// the beliefs settle or MaxIter is reached. The last sweep's beliefs and messages are copied into
// the results, and the pairwise table is built from those copies by a formula chosen at build
// time. Working rows and the converted graph are freed before the results are handed over.
typedef std::int32_t i32;

// a ← a·b, both halves from a before the change.
inline void mulInto(double& aR, double& aI, double bR, double bI) {
    // Both products go to temporaries because each needs the old aR and aI. For (1+2i)·(3+4i) the
    // result is −5+10i; storing aR = −5 first would make the imaginary half −5·4 + 2·3 = −14.
    const double r = multiplyR(aR, aI, bR, bI), i = multiplyI(aR, aI, bR, bI);
    aR = r;
    aI = i;
}

// a ← a/b, with the same need for temporaries: the imaginary quotient depends on the real half
// before division.
inline void divInto(double& aR, double& aI, double bR, double bI) {
    const double r = divideR(aR, aI, bR, bI), i = divideI(aR, aI, bR, bI);
    aR = r;
    aI = i;
}

}  // namespace

MEX_GATEWAY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 7) fail("Kestrane requires SEVEN Inputs");
    // This must pass before the mxGetPi calls below, since a real array has no imaginary data to
    // point at.
    if (isTextOrSparse(prhs[0]) || !mxIsComplex(prhs[0]) || isTextOrSparse(prhs[1]) || !mxIsComplex(prhs[1]))
        fail("Inputs must be COMPLEX, full, and nonstring");
    // MATLAB drops trailing dimensions of length 1, so an S by S by 1 array counts as two
    // dimensional and is refused.
    if (mxGetNumberOfDimensions(prhs[0]) != 3) fail("Edge evidence must be a three dimensional array");
    if (mxGetNumberOfDimensions(prhs[1]) != 2) fail("local evidence must be a two dimensional array");
    if (!mxIsClass(prhs[5], "int32") || !mxIsClass(prhs[6], "int32")) fail("edge numberings must be int32");
    ModelSizes size = readModelSizes(prhs[0], prhs[1]);
    const i32 V = size.nNodes, S = size.nStates, E = size.nEdges;
    const double* NodePotR = mxGetPr(prhs[1]);
    const double* NodePotI = mxGetPi(prhs[1]);
    const double* EdgePotR = mxGetPr(prhs[0]);
    const double* EdgePotI = mxGetPi(prhs[0]);
    const i32 Maximize = readIntScalar(prhs[2], "Maximize");
    const i32 MaxIter = readIntScalar(prhs[3], "MaxIter");
    const double OptTol = readRealScalar(prhs[4], "OptTol");
    StarGraph g;
    convertStarGraph(prhs[5], prhs[6], V, E, &g);
    // The edges leaving node n are starV[n] up to but not including starV[n + 1], and starE gives
    // the node each leads to, counted from 0. The chain 0–1–2 has starV = {0,1,3,4} and starE =
    // {1,0,2,1}: edge 1 runs from 1 to 0, and its reverse is edge 0.
    const i32* starV = g.starV;
    const i32* starE = g.starE;

    // Beliefs, sweep count, messages and pairwise table, in result order. All four are made
    // whatever nlhs is, because the later stages write to them unconditionally.
    mxArray* out[4] = {createResult(V, S, true), createResult(1, 1, false), createResult(E, S, true),
                       createResult3(S, S, E, true)};

    double** prod_of_msgsR = allocRowTable(V);
    double** old_belR = allocRowTable(V);
    double** new_belR = allocRowTable(V);
    double** old_msgR = allocRowTable(E);
    double** new_msgR = allocRowTable(E);
    double* newmR = allocRow(S);
    // Widening S before multiplying keeps the product out of 32-bit range trouble: S = 50000 gives
    // 2,500,000,000 entries, more than an i32 holds.
    double* pot_ijR = static_cast<double*>(mxCalloc(std::size_t(S) * S, sizeof(double)));
    double* tempR = allocRow(S);
    double** prod_of_msgsI = allocRowTable(V);
    double** old_belI = allocRowTable(V);
    double** new_belI = allocRowTable(V);
    double** old_msgI = allocRowTable(E);
    double** new_msgI = allocRowTable(E);
    double* newmI = allocRow(S);
    double* pot_ijI = static_cast<double*>(mxCalloc(std::size_t(S) * S, sizeof(double)));
    double* tempI = allocRow(S);
    for (i32 n = 0; n < V; n++) {
        prod_of_msgsR[n] = allocRow(S);
        old_belR[n] = allocRow(S);
        new_belR[n] = allocRow(S);
        prod_of_msgsI[n] = allocRow(S);
        old_belI[n] = allocRow(S);
        new_belI[n] = allocRow(S);
    }
    for (i32 k = 0; k < E; k++) {
        old_msgR[k] = allocRow(S);
        new_msgR[k] = allocRow(S);
        old_msgI[k] = allocRow(S);
        new_msgI[k] = allocRow(S);
    }
    for (i32 n = 0; n < V; n++)
        for (i32 s = 0; s < S; s++) {
            // The old beliefs start as the raw node potentials, not normalised, so the first
            // convergence test measures the change from those.
            prod_of_msgsR[n][s] = old_belR[n][s] = NodePotR[at2(n, V, s)];
            prod_of_msgsI[n][s] = old_belI[n][s] = NodePotI[at2(n, V, s)];
        }
    // Every message starts uniform, 0.25 per state for S = 4. Only the real half is written, so
    // the imaginary start is whatever allocRow left in the row.
    for (i32 k = 0; k < E; k++)
        for (i32 s = 0; s < S; s++) old_msgR[k][s] = 1.0 / S;

    i32 count = 0;
    bool converged = false;
    while (!converged && count < MaxIter) {
        // Phase 1: messages from the previous sweep's messages.
        for (i32 n = 0; n < V; n++) {
            // Messages read here are all old ones and those written all new, so the order in which
            // nodes are visited does not affect the result.
            const i32 base = starV[n], d = starV[n + 1] - base;
            for (i32 j = 0; j < d; j++) {
                const i32 e = base + j, nb = starE[e];
                for (i32 x = 0; x < S; x++)
                    for (i32 y = 0; y < S; y++) {
                        // x is the state of n and y that of nb. A slice has the lower-numbered
                        // node's states first, so for n = 3, nb = 1 the entry for x = 0, y = 1 is
                        // read from (1, 0).
                        const std::size_t from = n < nb ? at3(x, y, e, S, S) : at3(y, x, e, S, S);
                        pot_ijR[at2(x, S, y)] = EdgePotR[from];
                        pot_ijI[at2(x, S, y)] = EdgePotI[from];
                    }
                for (i32 s = 0; s < S; s++) {
                    // The product restarts from the node potential for each slot, because each
                    // leaves out a different neighbour: with d = 3 and j = 1, slots 0 and 2 are
                    // multiplied in.
                    tempR[s] = NodePotR[at2(n, V, s)];
                    tempI[s] = NodePotI[at2(n, V, s)];
                }
                for (i32 mm = 0; mm < d; mm++) {
                    if (mm == j) continue;
                    // r is the edge from that neighbour into n, so its message is indexed by the
                    // states of n, as tempR is.
                    const i32 r = edgeNum(starE[base + mm], n, starV, starE);
                    for (i32 s = 0; s < S; s++) mulInto(tempR[s], tempI[s], old_msgR[r][s], old_msgI[r][s]);
                }
                // Tested only when a message is computed, so a nonzero Maximize goes unnoticed if
                // no sweep runs or the graph has no edges.
                if (Maximize != 0) fail("Kestrane only supports sum-product\n");
                for (i32 y = 0; y < S; y++) {
                    newmR[y] = 0;
                    newmI[y] = 0;
                    for (i32 x = 0; x < S; x++) {
                        const std::size_t at = at2(x, S, y);
                        newmR[y] = newmR[y] + multiplyR(pot_ijR[at], pot_ijI[at], tempR[x], tempI[x]);
                        newmI[y] = newmI[y] + multiplyI(pot_ijR[at], pot_ijI[at], tempR[x], tempI[x]);
                    }
                }
                // Dividing by the complex sum makes the entries add up to 1+0i. For 1+i and 1−i
                // the sum is 2, giving 0.5+0.5i and 0.5−0.5i.
                double ZR = 0, ZI = 0;
                for (i32 y = 0; y < S; y++) {
                    ZR = ZR + newmR[y];
                    ZI = ZI + newmI[y];
                }
                for (i32 y = 0; y < S; y++) {
                    new_msgR[e][y] = divideR(newmR[y], newmI[y], ZR, ZI);
                    new_msgI[e][y] = divideI(newmR[y], newmI[y], ZR, ZI);
                }
            }
        }
        // Phase 2: beliefs from this sweep's messages.
        for (i32 n = 0; n < V; n++) {
            const i32 base = starV[n], d = starV[n + 1] - base;
            for (i32 s = 0; s < S; s++) {
                prod_of_msgsR[n][s] = NodePotR[at2(n, V, s)];
                prod_of_msgsI[n][s] = NodePotI[at2(n, V, s)];
            }
            // Here no neighbour is left out, and the messages are the new ones, so Phase 1 must
            // have finished for all nodes. A node without edges just gets its normalised
            // potential.
            for (i32 j = 0; j < d; j++) {
                const i32 r = edgeNum(starE[base + j], n, starV, starE);
                for (i32 s = 0; s < S; s++) mulInto(prod_of_msgsR[n][s], prod_of_msgsI[n][s], new_msgR[r][s], new_msgI[r][s]);
            }
            double ZR = 0, ZI = 0;
            for (i32 s = 0; s < S; s++) {
                ZR = ZR + prod_of_msgsR[n][s];
                ZI = ZI + prod_of_msgsI[n][s];
            }
            for (i32 s = 0; s < S; s++) {
                new_belR[n][s] = divideR(prod_of_msgsR[n][s], prod_of_msgsI[n][s], ZR, ZI);
                new_belI[n][s] = divideI(prod_of_msgsR[n][s], prod_of_msgsI[n][s], ZR, ZI);
            }
        }
        // Phase 3: convergence on the squared modulus of the change.
        converged = true;
        for (i32 n = 0; n < V; n++)
            for (i32 s = 0; s < S; s++) {
                const double dR = new_belR[n][s] - old_belR[n][s], dI = new_belI[n][s] - old_belI[n][s];
                // Squares are compared to avoid a root: a change of 0.003+0.004i gives 0.000025
                // against 0.0001 for OptTol 0.01. Squaring also loses the sign, so OptTol −1 acts
                // as 1.
                if (clearsConverged(absSquared(dR, dI), OptTol * OptTol)) converged = false;
            }
        // Phase 4: new becomes old.
        count++;
        // Values are copied rather than row pointers swapped, so the new tables still hold the
        // last sweep when the results are filled after the loop.
        for (i32 n = 0; n < V; n++)
            for (i32 s = 0; s < S; s++) {
                old_belR[n][s] = new_belR[n][s];
                old_belI[n][s] = new_belI[n][s];
            }
        for (i32 k = 0; k < E; k++)
            for (i32 s = 0; s < S; s++) {
                old_msgR[k][s] = new_msgR[k][s];
                old_msgI[k][s] = new_msgI[k][s];
            }
    }
    printStatus("VSR: ", converged, count);

    double* BR = mxGetPr(out[0]);
    double* BI = mxGetPi(out[0]);
    double* MR = mxGetPr(out[2]);
    double* MI = mxGetPi(out[2]);
    double* PR = mxGetPr(out[3]);
    double* PI = mxGetPi(out[3]);
    // These copies must come before the pairwise stage, which reads beliefs and messages back
    // through BR, BI, MR and MI. If no sweep ran, the new rows are copied just as allocated.
    copyRowsToColumns(new_belR, V, S, BR);
    copyRowsToColumns(new_belI, V, S, BI);
    mxGetPr(out[1])[0] = count;
    copyRowsToColumns(new_msgR, E, S, MR);
    copyRowsToColumns(new_msgI, E, S, MI);

    for (i32 n = 0; n < V; n++) {
        const i32 base = starV[n], d = starV[n + 1] - base;
        for (i32 t = 0; t < d; t++) {
            const i32 e = base + t, nb = starE[e];
            double ZR = 0, ZI = 0;
            if (!kWindowsBuild) {
                const i32 r = edgeNum(nb, n, starV, starE);
                for (i32 a = 0; a < S; a++)
                    for (i32 b = 0; b < S; b++) {
                        double q1R = 0, q1I = 0, q2R = 0, q2I = 0;
                        // mr is the message from nb into n, over n's states a; me is the message
                        // from n into nb, over nb's states b.
                        const double mrR = MR[at2(r, E, a)], mrI = MI[at2(r, E, a)];
                        const double meR = MR[at2(e, E, b)], meI = MI[at2(e, E, b)];
                        if (mrR + mrI != 0) {
                            // Dividing the belief by the message from nb takes that factor out
                            // again. Up to scale, potential 2 with messages 0.5 and 0.25 gives
                            // 0.25, and dividing by 0.25 restores 2·0.5 = 1.
                            q1R = divideR(BR[at2(n, V, a)], BI[at2(n, V, a)], mrR, mrI);
                            q1I = divideI(BR[at2(n, V, a)], BI[at2(n, V, a)], mrR, mrI);
                        }
                        if (meR + meI != 0) {
                            q2R = divideR(BR[at2(nb, V, b)], BI[at2(nb, V, b)], meR, meI);
                            q2I = divideI(BR[at2(nb, V, b)], BI[at2(nb, V, b)], meR, meI);
                        }
                        const double qR = multiplyR(q1R, q1I, q2R, q2I), qI = multiplyI(q1R, q1I, q2R, q2I);
                        const std::size_t at = at3(a, b, e, S, S);
                        PR[at] = multiplyR(qR, qI, EdgePotR[at], EdgePotI[at]);
                        PI[at] = multiplyI(qR, qI, EdgePotR[at], EdgePotI[at]);
                        ZR = ZR + PR[at];
                        ZI = ZI + PI[at];
                    }
            } else {
                for (i32 a = 0; a < S; a++)
                    for (i32 b = 0; b < S; b++) {
                        const std::size_t at = at3(a, b, e, S, S);
                        // This branch divides nothing out: it multiplies both node potentials, the
                        // edge potential and every message into either end except those the two
                        // ends send each other. The order of the factors fixes the rounding, so
                        // rearranging them can change the last bits.
                        double XR = NodePotR[at2(n, V, a)], XI = NodePotI[at2(n, V, a)];
                        mulInto(XR, XI, NodePotR[at2(nb, V, b)], NodePotI[at2(nb, V, b)]);
                        mulInto(XR, XI, EdgePotR[at], EdgePotI[at]);
                        for (i32 k = base; k < base + d; k++)
                            if (starE[k] != nb) {
                                const i32 r = edgeNum(starE[k], n, starV, starE);
                                mulInto(XR, XI, MR[at2(r, E, a)], MI[at2(r, E, a)]);
                            }
                        for (i32 k = starV[nb]; k < starV[nb + 1]; k++)
                            if (starE[k] != n) {
                                const i32 r = edgeNum(starE[k], nb, starV, starE);
                                mulInto(XR, XI, MR[at2(r, E, b)], MI[at2(r, E, b)]);
                            }
                        PR[at] = XR;
                        PI[at] = XI;
                        ZR = ZR + XR;
                        ZI = ZI + XI;
                    }
            }
            // A second pass is needed because the sum is complete only once the whole slice has
            // been written.
            for (i32 a = 0; a < S; a++)
                for (i32 b = 0; b < S; b++) divInto(PR[at3(a, b, e, S, S)], PI[at3(a, b, e, S, S)], ZR, ZI);
        }
    }

    // Rows go before the tables, since the tables hold the only pointers to them.
    for (i32 n = 0; n < V; n++) {
        mxFree(prod_of_msgsR[n]);
        mxFree(old_belR[n]);
        mxFree(new_belR[n]);
        mxFree(prod_of_msgsI[n]);
        mxFree(old_belI[n]);
        mxFree(new_belI[n]);
    }
    for (i32 k = 0; k < E; k++) {
        mxFree(old_msgR[k]);
        mxFree(new_msgR[k]);
        mxFree(old_msgI[k]);
        mxFree(new_msgI[k]);
    }
    mxFree(prod_of_msgsR);
    mxFree(old_belR);
    mxFree(new_belR);
    mxFree(old_msgR);
    mxFree(new_msgR);
    mxFree(newmR);
    mxFree(pot_ijR);
    mxFree(tempR);
    mxFree(prod_of_msgsI);
    mxFree(old_belI);
    mxFree(new_belI);
    mxFree(old_msgI);
    mxFree(new_msgI);
    mxFree(newmI);
    mxFree(pot_ijI);
    mxFree(tempI);
    freeStarGraph(&g);
    handOver(nlhs, plhs, out, 4);
}
