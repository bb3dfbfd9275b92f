// Kestrane: loopy belief propagation, sum-product, real potentials.
//
//   [NodeBel, Sweeps, Messages, PairBel, Info] =
//       Kestrane(EdgePot, NodePot, Maximize, MaxIter, OptTol, starV, starE)
//
// Info (run_info.h) is made only when asked for, with the Bethe log Z.
#include "kestrane.h"

#include "run_info.h"

// The last enumerator is the count of those before it, so N_IN is 7 and N_OUT is 5.
enum { IN_EDGE_POT, IN_NODE_POT, IN_MAXIMIZE, IN_MAX_ITER, IN_OPT_TOL, IN_STAR_V, IN_STAR_E, N_IN };
enum { OUT_NODE_BEL, OUT_SWEEPS, OUT_MESSAGES, OUT_PAIR_BEL, OUT_INFO, N_OUT };

static void checkInput(int /*nlhs*/, mxArray* /*plhs*/[], int nrhs, const mxArray* prhs[]) {
    // The count is tested first because the checks below index prhs up to IN_STAR_E.
    if (nrhs != N_IN) fail("Kestrane requires SEVEN Inputs");
    const mxArray* EdgePot = prhs[IN_EDGE_POT];
    const mxArray* NodePot = prhs[IN_NODE_POT];
    if (isTextOrSparse(EdgePot) || mxIsComplex(EdgePot) || isTextOrSparse(NodePot) || mxIsComplex(NodePot))
        fail("Inputs must be real, full, and nonstring");
    // The host drops trailing dimensions of 1 past the second, so a 2 x 2 x 1 array reports two
    // dimensions and is refused here.
    if (mxGetNumberOfDimensions(EdgePot) != 3) fail("Edge evidence must be a three dimensional array");
    if (mxGetNumberOfDimensions(NodePot) != 2) fail("local evidence must be a two dimensional array");
    if (!mxIsClass(prhs[IN_STAR_V], "int32") || !mxIsClass(prhs[IN_STAR_E], "int32"))
        fail("edge numberings must be int32");
}

MEX_GATEWAY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    checkInput(nlhs, plhs, nrhs, prhs);

    Model m;
    ModelSizes size = readModelSizes(prhs[IN_EDGE_POT], prhs[IN_NODE_POT]);
    m.nNodes = size.nNodes;
    m.nStates = size.nStates;
    m.nEdges = size.nEdges;
    // Both potentials point straight into the argument arrays, so they must only be read.
    m.NodePot = mxGetPr(prhs[IN_NODE_POT]);
    m.EdgePot = mxGetPr(prhs[IN_EDGE_POT]);
    m.Maximize = readIntScalar(prhs[IN_MAXIMIZE], "Maximize");
    m.MaxIter = readIntScalar(prhs[IN_MAX_ITER], "MaxIter");
    m.OptTol = readRealScalar(prhs[IN_OPT_TOL], "OptTol");
    convertStarGraph(prhs[IN_STAR_V], prhs[IN_STAR_E], m.nNodes, m.nEdges, &m.graph);
    if (DEBUG == 1) traceHeader(m);

    // Results are gathered here rather than in plhs, which has only max(nlhs, 1) slots;
    // out[OUT_INFO] stays unset unless it is asked for.
    mxArray* out[N_OUT];
    out[OUT_NODE_BEL] = createResult(m.nNodes, m.nStates, false);
    out[OUT_SWEEPS] = createResult(1, 1, false);
    out[OUT_MESSAGES] = createResult(m.nEdges, m.nStates, false);
    // Result 4 only where the caller receives it (the host supplies
    // max(nlhs, 1) slots); the traced builds form it always, tracing its lookups.
    const bool pairwise = nlhs >= OUT_PAIR_BEL + 1 || DEBUG;
    out[OUT_PAIR_BEL] = pairwise ? createResult3(m.nStates, m.nStates, m.nEdges, false) : nullptr;

    WorkingState w;
    allocateState(m, &w);
    initialiseState(m, &w);
    if (DEBUG == 1) traceInitialState(m, w);

    bool converged = false;
    double delta;
    // Sets converged and delta as well as the sweep count; delta has no value before this.
    std::int32_t sweeps = runSweeps(m, &w, &converged, &delta);
    printStatus("KST: ", converged, sweeps);

    // This has to come before the pair beliefs and log Z, which are handed these two output
    // arrays.
    if (w.tables) {
        const RowsIntoColumns copies[] = {{w.new_bel, m.nNodes, mxGetPr(out[OUT_NODE_BEL])},
                                          {w.new_msg, m.nEdges, mxGetPr(out[OUT_MESSAGES])}};
        copyRowsToColumnsOver(copies, 2, m.nStates, threadCountSetting());
    }
    mxGetPr(out[OUT_SWEEPS])[0] = sweeps;
    if (pairwise)
        pairwiseBeliefs(m, w, mxGetPr(out[OUT_NODE_BEL]), mxGetPr(out[OUT_MESSAGES]), mxGetPr(out[OUT_PAIR_BEL]));
    else
        pairwiseRefusal(m, w, sweeps);

    // An output's index is also the number of results before it: 3 without pair beliefs, 4 with
    // them, and N_OUT (5) once Info is made.
    int results = pairwise ? OUT_INFO : OUT_PAIR_BEL;
    if (wantsInfo(nlhs)) {
        // The pair beliefs exist here, since a caller asking for a fifth result also passes the
        // nlhs >= 4 test above.
        const double logZ = betheLogZ(m.graph, m.nStates, m.NodePot, m.EdgePot, mxGetPr(out[OUT_NODE_BEL]),
                                      mxGetPr(out[OUT_PAIR_BEL]));
        out[OUT_INFO] = createRunInfo(converged, m.OptTol, sweeps, delta, out, OUT_INFO, true, logZ);
        results = N_OUT;
    }

    // Freed only now because the pair beliefs read the working state and the log Z reads the
    // graph.
    releaseState(m, &w);
    freeStarGraph(&m.graph);
    handOver(nlhs, plhs, out, results);
}
