// Pannock: naive mean field, complex potentials, with pairwise beliefs and the
// variational free energy.
//
//   [NodeBel, Sweeps, PairBel, FreeEnergy, Info] =
//       Pannock(EdgePot, NodePot, MaxIter, OptTol, starV, starE)
//
// Info (run_info.h) is made only when asked for; the free energy stands in
// for a log Z of its own.
#include "pannock.h"

#include "run_info.h"

enum { IN_EDGE_POT, IN_NODE_POT, IN_MAX_ITER, IN_OPT_TOL, IN_STAR_V, IN_STAR_E, N_IN };
// OUT_INFO has to stay last: its value, 4, doubles as the number of results when no info is
// wanted.
enum { OUT_NODE_BEL, OUT_SWEEPS, OUT_PAIR_BEL, OUT_FREE_ENERGY, OUT_INFO, N_OUT };

// True means the array is to be refused; a real array fails too, because the gateway takes its
// imaginary half with mxGetPi.
static bool notComplexFull(const mxArray* a) { return isTextOrSparse(a) || !mxIsComplex(a); }

static void checkInput(int /*nlhs*/, mxArray* /*plhs*/[], int nrhs, const mxArray* prhs[]) {
    // Counted before anything else, since the checks below index prhs up to IN_STAR_E.
    if (nrhs != N_IN) fail("Tellimor requires SIX Inputs");
    const mxArray* EdgePot = prhs[IN_EDGE_POT];
    const mxArray* NodePot = prhs[IN_NODE_POT];
    if (notComplexFull(EdgePot) || notComplexFull(NodePot)) fail("Inputs must be COMPLEX, full, and nonstring");
    // MATLAB drops trailing dimensions of length one, so a 2 x 2 x 1 array reports two dimensions
    // and is refused here.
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
    m.NodePot_re = mxGetPr(prhs[IN_NODE_POT]);
    m.NodePot_im = mxGetPi(prhs[IN_NODE_POT]);
    m.EdgePot_re = mxGetPr(prhs[IN_EDGE_POT]);
    m.EdgePot_im = mxGetPi(prhs[IN_EDGE_POT]);
    m.MaxIter = readIntScalar(prhs[IN_MAX_ITER], "MaxIter");
    m.OptTol = readRealScalar(prhs[IN_OPT_TOL], "OptTol");
    // Needs nNodes and nEdges, so it follows the sizes; the graph it fills is given back by
    // freeStarGraph at the end.
    convertStarGraph(prhs[IN_STAR_V], prhs[IN_STAR_E], m.nNodes, m.nEdges, &m.graph);

    mxArray* out[N_OUT];
    out[OUT_NODE_BEL] = createResult(m.nNodes, m.nStates, true);
    out[OUT_SWEEPS] = createResult(1, 1, false);
    out[OUT_PAIR_BEL] = createResult3(m.nStates, m.nStates, m.nEdges, true);
    out[OUT_FREE_ENERGY] = createResult(1, 1, true);

    WorkingState w;
    // The starting beliefs and the logarithms of the edge potentials must both be in place before
    // runSweeps, whose node updates read them.
    allocateState(m, &w);
    initialBeliefs(m, &w);
    cacheEdgeLogs(m, &w);

    bool converged = false;
    double delta;
    std::int32_t sweeps = runSweeps(m, &w, &converged, &delta);
    printStatus("PNK: ", converged, sweeps);

    double* bel_re = mxGetPr(out[OUT_NODE_BEL]);
    double* bel_im = mxGetPi(out[OUT_NODE_BEL]);
    // Beliefs are held one row per node but returned column by column: with 3 nodes, state 2 of
    // node 1 lands at 1 + 2 * 3 = 7.
    copyRowsToColumns(w.new_bel_re, m.nNodes, m.nStates, bel_re);
    copyRowsToColumns(w.new_bel_im, m.nNodes, m.nStates, bel_im);
    mxGetPr(out[OUT_SWEEPS])[0] = sweeps;
    // Reads the beliefs from result 1, not from the working state, so the copies above must come
    // first.
    pairwiseBeliefs(m, bel_re, bel_im, mxGetPr(out[OUT_PAIR_BEL]), mxGetPi(out[OUT_PAIR_BEL]));
    // Also reads the cached edge logarithms in w, so it must run before releaseState.
    freeEnergy(m, w, bel_re, bel_im, mxGetPr(out[OUT_FREE_ENERGY]), mxGetPi(out[OUT_FREE_ENERGY]));

    // Four results unless info is asked for; out[OUT_INFO] is left unset in that case and must not
    // be counted.
    int results = OUT_INFO;
    if (wantsInfo(nlhs)) {
        out[OUT_INFO] = createRunInfo(converged, m.OptTol, sweeps, delta, out, OUT_INFO, false, 0);
        results = N_OUT;
    }

    releaseState(m, &w);
    freeStarGraph(&m.graph);
    handOver(nlhs, plhs, out, results);
}
