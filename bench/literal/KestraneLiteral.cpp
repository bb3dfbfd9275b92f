// The real sum-product scheme transcribed literally: every reverse edge found
// by a fresh scan at every use, the product of the other messages rebuilt for
// every slot, the oriented potential copied for every message.  Kept as the
// baseline of the benchmarks and as a second opinion in the tests; same
// inputs, results and status line as Kestrane (trace switch off).
#include "gateway.h"
#include "complex_ops.h"
#include "star_graph_host.h"

#include <cstdint>

namespace {

typedef std::int32_t i32;

}  // namespace

// Runs synchronous sweeps: new_msg is computed from old_msg alone, then the beliefs from new_msg,
// then both are compared and copied back. Slot k in the run of node n holds the message from n to
// starE[k], indexed by the receiver's state. The message coming the other way lies in the
// neighbour's run, which is why edgeNum is called with the neighbour first. After the last sweep
// the pairwise beliefs are built from the finished result arrays.
MEX_GATEWAY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 7) fail("Kestrane requires SEVEN Inputs");
    if (isTextOrSparse(prhs[0]) || mxIsComplex(prhs[0]) || isTextOrSparse(prhs[1]) || mxIsComplex(prhs[1]))
        fail("Inputs must be real, full, and nonstring");
    if (mxGetNumberOfDimensions(prhs[0]) != 3) fail("Edge evidence must be a three dimensional array");
    if (mxGetNumberOfDimensions(prhs[1]) != 2) fail("local evidence must be a two dimensional array");
    if (!mxIsClass(prhs[5], "int32") || !mxIsClass(prhs[6], "int32")) fail("edge numberings must be int32");
    ModelSizes size = readModelSizes(prhs[0], prhs[1]);
    const i32 V = size.nNodes, S = size.nStates, E = size.nEdges;
    const double* NodePot = mxGetPr(prhs[1]);
    const double* EdgePot = mxGetPr(prhs[0]);
    const i32 Maximize = readIntScalar(prhs[2], "Maximize");
    const i32 MaxIter = readIntScalar(prhs[3], "MaxIter");
    const double OptTol = readRealScalar(prhs[4], "OptTol");
    StarGraph g;
    convertStarGraph(prhs[5], prhs[6], V, E, &g);
    const i32* starV = g.starV;
    const i32* starE = g.starE;

    // Result order: node beliefs, sweep count, messages, pairwise beliefs.
    mxArray* out[4] = {createResult(V, S, false), createResult(1, 1, false), createResult(E, S, false),
                       createResult3(S, S, E, false)};

    double** prod_of_msgs = allocRowTable(V);
    double** old_bel = allocRowTable(V);
    double** new_bel = allocRowTable(V);
    double** old_msg = allocRowTable(E);
    double** new_msg = allocRowTable(E);
    double* newm = allocRow(S);
    double* pot_ij = static_cast<double*>(mxCalloc(std::size_t(S) * S, sizeof(double)));
    double* temp = allocRow(S);
    for (i32 n = 0; n < V; n++) {
        prod_of_msgs[n] = allocRow(S);
        old_bel[n] = allocRow(S);
        new_bel[n] = allocRow(S);
    }
    for (i32 k = 0; k < E; k++) {
        old_msg[k] = allocRow(S);
        new_msg[k] = allocRow(S);
    }
    // The first sweep is compared with the raw node potentials, which are not normalised.
    for (i32 n = 0; n < V; n++)
        for (i32 s = 0; s < S; s++) prod_of_msgs[n][s] = old_bel[n][s] = NodePot[at2(n, V, s)];
    // Messages start uniform and already sum to 1: with S = 4 each entry is 0.25.
    for (i32 k = 0; k < E; k++)
        for (i32 s = 0; s < S; s++) old_msg[k][s] = 1.0 / S;

    i32 iter = 0;
    bool converged = false;
    while (!converged && iter < MaxIter) {
        for (i32 n = 0; n < V; n++) {
            const i32 base = starV[n], d = starV[n + 1] - base;
            for (i32 j = 0; j < d; j++) {
                const i32 k = base + j, nb = starE[k];
                // A slice is indexed by the lower node's state first, while pot_ij needs the
                // sender's state first. For n = 5 sending to nb = 2 the slice is therefore read
                // transposed: pot_ij(x, y) = EdgePot(y, x, k).
                for (i32 x = 0; x < S; x++)
                    for (i32 y = 0; y < S; y++)
                        pot_ij[at2(x, S, y)] = n < nb ? EdgePot[at3(x, y, k, S, S)] : EdgePot[at3(y, x, k, S, S)];
                for (i32 s = 0; s < S; s++) temp[s] = NodePot[at2(n, V, s)];
                // The receiver's own message is left out by its position in the run. A node of
                // degree 1 thus sends its node potential through the edge alone. Rebuilding the
                // product for each slot takes d(d - 1) message products per node, about 10^8 per
                // sweep at a hub of 10000 leaves.
                for (i32 i = 0; i < d; i++) {
                    if (i == j) continue;
                    const i32 e = edgeNum(starE[base + i], n, starV, starE);
                    for (i32 s = 0; s < S; s++) temp[s] *= old_msg[e][s];
                }
                // Tested inside the message loop, so a nonzero Maximize is refused when the first
                // message is formed. A call with MaxIter 0 or without edges never reaches this
                // test.
                if (Maximize != 0) fail("Kestrane only supports sum-product\n");
                // Sums over the sender's state b, leaving a vector over the receiver's state a.
                for (i32 a = 0; a < S; a++) {
                    newm[a] = 0;
                    for (i32 b = 0; b < S; b++) newm[a] = pot_ij[at2(b, S, a)] * temp[b] + newm[a];
                }
                // Scales the message to sum 1, so (3, 1) becomes (0.75, 0.25). If the entries are
                // all zero, Z is 0 and the quotients are NaN.
                double Z = 0;
                for (i32 s = 0; s < S; s++) Z += newm[s];
                for (i32 s = 0; s < S; s++) new_msg[k][s] = newm[s] / Z;
            }
        }
        // Needs the messages of this sweep complete, since a node's incoming messages lie in its
        // neighbours' runs. Here no neighbour is left out, unlike in the message product above.
        for (i32 n = 0; n < V; n++) {
            const i32 base = starV[n], d = starV[n + 1] - base;
            for (i32 s = 0; s < S; s++) prod_of_msgs[n][s] = NodePot[at2(n, V, s)];
            for (i32 j = 0; j < d; j++) {
                const i32 e = edgeNum(starE[base + j], n, starV, starE);
                for (i32 s = 0; s < S; s++) prod_of_msgs[n][s] *= new_msg[e][s];
            }
            double Z = 0;
            for (i32 s = 0; s < S; s++) Z += prod_of_msgs[n][s];
            for (i32 s = 0; s < S; s++) new_bel[n][s] = prod_of_msgs[n][s] / Z;
        }
        // One belief entry that fails the test is enough to ask for another sweep; the messages
        // themselves are not compared.
        converged = true;
        for (i32 n = 0; n < V; n++)
            for (i32 s = 0; s < S; s++)
                if (clearsConverged(absoluteDif(new_bel[n][s], old_bel[n][s]), OptTol)) converged = false;
        iter++;
        // Copied rather than swapped, so that new_bel and new_msg still hold the last sweep when
        // the results are taken from them after the loop.
        for (i32 n = 0; n < V; n++)
            for (i32 s = 0; s < S; s++) old_bel[n][s] = new_bel[n][s];
        for (i32 k = 0; k < E; k++)
            for (i32 s = 0; s < S; s++) old_msg[k][s] = new_msg[k][s];
    }
    printStatus("KST: ", converged, iter);

    double* B = mxGetPr(out[0]);
    double* M = mxGetPr(out[2]);
    double* P = mxGetPr(out[3]);
    copyRowsToColumns(new_bel, V, S, B);
    mxGetPr(out[1])[0] = iter;
    copyRowsToColumns(new_msg, E, S, M);

    // Reads beliefs and messages back from the result arrays, so it has to follow both copies
    // above. Each slot gets its own slice, so an undirected edge is worked out once from either
    // end.
    for (i32 n = 0; n < V; n++) {
        const i32 base = starV[n], d = starV[n + 1] - base;
        for (i32 t = 0; t < d; t++) {
            const i32 k = base + t, m = starE[k];
            double Z = 0;
            if (!kWindowsBuild) {
                // Dividing n's belief by the message m sent it removes m's contribution, without
                // rebuilding the product: a belief of 0.6 and a message of 0.75 leave 0.8. Where
                // the message is 0 the quotient is taken as 0, which avoids a division by zero.
                const i32 r = edgeNum(m, n, starV, starE);
                for (i32 i = 0; i < S; i++)
                    for (i32 j = 0; j < S; j++) {
                        double L = M[at2(r, E, i)] == 0 ? 0 : B[at2(n, V, i)] / M[at2(r, E, i)];
                        double R = M[at2(k, E, j)] == 0 ? 0 : B[at2(m, V, j)] / M[at2(k, E, j)];
                        P[at3(i, j, k, S, S)] = L * R * EdgePot[at3(i, j, k, S, S)];
                        Z += P[at3(i, j, k, S, S)];
                    }
            } else {
                for (i32 i = 0; i < S; i++)
                    for (i32 j = 0; j < S; j++) {
                        // This branch multiplies the remaining messages afresh instead of
                        // dividing. Neighbours are left out by node number, not by slot, so a
                        // repeated entry for the same neighbour would be skipped as well.
                        double q = EdgePot[at3(i, j, k, S, S)] * NodePot[at2(n, V, i)] * NodePot[at2(m, V, j)];
                        for (i32 e = base; e < base + d; e++)
                            if (starE[e] != m) q *= M[at2(edgeNum(starE[e], n, starV, starE), E, i)];
                        for (i32 f = starV[m]; f < starV[m + 1]; f++)
                            if (starE[f] != n) q *= M[at2(edgeNum(starE[f], m, starV, starE), E, j)];
                        P[at3(i, j, k, S, S)] = q;
                        Z += q;
                    }
            }
            for (i32 i = 0; i < S; i++)
                for (i32 j = 0; j < S; j++) P[at3(i, j, k, S, S)] /= Z;
        }
    }

    for (i32 n = 0; n < V; n++) {
        mxFree(prod_of_msgs[n]);
        mxFree(old_bel[n]);
        mxFree(new_bel[n]);
    }
    for (i32 k = 0; k < E; k++) {
        mxFree(old_msg[k]);
        mxFree(new_msg[k]);
    }
    mxFree(prod_of_msgs);
    mxFree(old_bel);
    mxFree(new_bel);
    mxFree(old_msg);
    mxFree(new_msg);
    mxFree(newm);
    mxFree(pot_ij);
    mxFree(temp);
    freeStarGraph(&g);
    handOver(nlhs, plhs, out, 4);
}
