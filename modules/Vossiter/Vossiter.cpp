// Vossiter: loopy belief propagation, sum-product, complex potentials.
//
//   [NodeBel, Sweeps, Messages, PairBel, Info] =
//       Vossiter(EdgePot, NodePot, Maximize, MaxIter, OptTol, starV, starE)
//
// NodeBel, Messages and PairBel are complex, Sweeps is real; Info
// (run_info.h) is made only when asked for.  The messages of this module
// carry the name of its real-valued twin, Kestrane.
#include "vossiter.h"

#include "run_info.h"

enum { IN_EDGE_POT, IN_NODE_POT, IN_MAXIMIZE, IN_MAX_ITER, IN_OPT_TOL, IN_STAR_V, IN_STAR_E, N_IN };
enum { OUT_NODE_BEL, OUT_SWEEPS, OUT_MESSAGES, OUT_PAIR_BEL, OUT_INFO, N_OUT };

static void checkInput(int /*nlhs*/, mxArray* /*plhs*/[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != N_IN) fail("Kestrane requires SEVEN Inputs");
    const mxArray* EdgePot = prhs[IN_EDGE_POT];
    const mxArray* NodePot = prhs[IN_NODE_POT];
    if (isTextOrSparse(EdgePot) || !mxIsComplex(EdgePot) || isTextOrSparse(NodePot) || !mxIsComplex(NodePot))
        fail("Inputs must be COMPLEX, full, and nonstring");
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
    m.NodePotR = mxGetPr(prhs[IN_NODE_POT]);
    m.NodePotI = mxGetPi(prhs[IN_NODE_POT]);
    m.EdgePotR = mxGetPr(prhs[IN_EDGE_POT]);
    m.EdgePotI = mxGetPi(prhs[IN_EDGE_POT]);
    m.Maximize = readIntScalar(prhs[IN_MAXIMIZE], "Maximize");
    m.MaxIter = readIntScalar(prhs[IN_MAX_ITER], "MaxIter");
    m.OptTol = readRealScalar(prhs[IN_OPT_TOL], "OptTol");
    convertStarGraph(prhs[IN_STAR_V], prhs[IN_STAR_E], m.nNodes, m.nEdges, &m.graph);

    mxArray* out[N_OUT];
    out[OUT_NODE_BEL] = createResult(m.nNodes, m.nStates, true);
    out[OUT_SWEEPS] = createResult(1, 1, false);
    out[OUT_MESSAGES] = createResult(m.nEdges, m.nStates, true);
    // Result 4 only where the caller receives it (the host supplies
    // max(nlhs, 1) slots); the traced builds form it always, tracing its lookups.
    const bool pairwise = nlhs >= OUT_PAIR_BEL + 1 || DEBUG;
    out[OUT_PAIR_BEL] = pairwise ? createResult3(m.nStates, m.nStates, m.nEdges, true) : nullptr;

    WorkingState w;
    allocateState(m, &w);
    initialiseState(m, &w);

    bool converged = false;
    double delta;
    std::int32_t sweeps = runSweeps(m, &w, &converged, &delta);
    printStatus("VSR: ", converged, sweeps);

    double* belR = mxGetPr(out[OUT_NODE_BEL]);
    double* belI = mxGetPi(out[OUT_NODE_BEL]);
    double* msgR = mxGetPr(out[OUT_MESSAGES]);
    double* msgI = mxGetPi(out[OUT_MESSAGES]);
    if (w.tables) {
        const RowsIntoColumns copies[] = {{w.new_belR, m.nNodes, belR},
                                          {w.new_belI, m.nNodes, belI},
                                          {w.new_msgR, m.nEdges, msgR},
                                          {w.new_msgI, m.nEdges, msgI}};
        copyRowsToColumnsOver(copies, 4, m.nStates, threadCountSetting());
    }
    mxGetPr(out[OUT_SWEEPS])[0] = sweeps;
    if (pairwise)
        pairwiseBeliefs(m, w, belR, belI, msgR, msgI, mxGetPr(out[OUT_PAIR_BEL]), mxGetPi(out[OUT_PAIR_BEL]));
    else
        pairwiseRefusal(m, w, sweeps);

    int results = pairwise ? OUT_INFO : OUT_PAIR_BEL;
    if (wantsInfo(nlhs)) {
        out[OUT_INFO] = createRunInfo(converged, m.OptTol, sweeps, delta, out, OUT_INFO, false, 0);
        results = N_OUT;
    }

    releaseState(m, &w);
    freeStarGraph(&m.graph);
    handOver(nlhs, plhs, out, results);
}
