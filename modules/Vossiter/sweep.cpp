// Working state and the synchronous complex sum-product sweeps, run by the
// shared engine (sumproduct_engine.h) in complex arithmetic; this file holds
// the module's trace lines.
//
// Message k from n to its neighbour nb = starE[k], all products complex:
//     new_msg[k](y) ∝ Σ_x ψ_k(x, y) · NodePot(n, x) · Π_{other slots i of n} old_msg[rev_i](x)
// where ψ_k reads slice k with its first index over the states of the lower-
// numbered end: ψ_k(x, y) = EdgePot(x, y, k) when n < nb, EdgePot(y, x, k)
// otherwise (nothing is conjugated).  Beliefs: new_bel[n] ∝ NodePot(n, ·) ·
// Π_j new_msg[rev_j].  Every normaliser is the complex sum of the entries.
// The run has converged when no belief entry moved by more than OptTol in
// modulus, that is |Δ|² ≤ OptTol² for every entry.
#include "vossiter.h"

#include "printers.h"
#include "sumproduct_engine.h"

namespace {

// (R, I) ← NodePot(n, ·), S = nStates
inline void loadNodePot(const Model& m, std::int32_t n, double* R, double* I, std::int32_t S) {
    for (std::int32_t s = 0; s < S; s++) {
        R[s] = m.NodePotR[at2(n, m.nNodes, s)];
        I[s] = m.NodePotI[at2(n, m.nNodes, s)];
    }
}

// The trace lines of the sweeps (printed only while DEBUG is non-zero): the
// potential, temp, newm and new_msg in complex form, new_bel by its real
// parts, no line for prod_of_msgs.
struct VossiterTrace : HostLookupTrace {
    static const char* const maximizeRefusal;
    static void iteration(double shown) { mexPrintf("Iteration %.0f\n", shown); }
    static void node(std::int32_t n, std::int32_t d, std::int32_t base) {
        mexPrintf("Node %d has %d neighbors, indexed from %d\n", n, d, base);
    }
    static void slot(std::int32_t j, std::int32_t nb, std::int32_t k) {
        mexPrintf("Processing neighbor %d: node = %d\n", j, nb);
        mexPrintf("Edge Index = %d\n", k);
    }
    static void potential(std::int32_t j, const double* R, const double* I, std::int32_t S) {
        mexPrintf("pot_ij for j = %d:\n", j);
        printMatrixDoubleComplex(R, I, S, S);
    }
    static void multiplying(std::int32_t neighbour) {
        mexPrintf("Multiplying Evidence by Message from neighbor %d\n", neighbour);
    }
    static void temp(const double* R, const double* I, std::int32_t S) {
        mexPrintf("temp:\n");
        printVectorDoubleComplex(R, I, S);
    }
    static void newm(const double* R, const double* I, std::int32_t S) {
        mexPrintf("newm:\n");
        printVectorDoubleComplex(R, I, S);
    }
    static void newMessages(double* const* R, double* const* I, std::int32_t E, std::int32_t S) {
        mexPrintf("new_msg:\n");
        print2DArrayDoubleComplex(R, I, E, S);
    }
    static void product(const double*, const double*, std::int32_t) {}
    static void newBeliefs(double* const* R, double* const*, std::int32_t V, std::int32_t S) {
        mexPrintf("new_bel:\n");
        print2DArrayDouble(R, V, S);
    }
    static void entry(double nb, double ob, double err) { mexPrintf("NB = %f, OB = %f, Err = %f\n", nb, ob, err); }
    static void converged(bool flag) { mexPrintf("Converged = %d\n", flag ? 1 : 0); }
};

const char* const VossiterTrace::maximizeRefusal = "Kestrane only supports sum-product\n";

}  // namespace

void allocateState(const Model& m, WorkingState* w) {
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    const std::size_t SS = std::size_t(S) * std::size_t(S);
    w->rev = DEBUG ? nullptr : reverseEdges(m.graph);
    w->tables = !(w->rev && m.MaxIter < 1 && !kWindowsBuild);
    w->newmR = allocRow(S);
    w->tempR = allocRow(S);
    w->newmI = allocRow(S);
    w->tempI = allocRow(S);
    w->pot_ijR = w->pot_ijI = nullptr;
    if (!w->tables) {
        w->prod_of_msgsR = w->old_belR = w->new_belR = w->old_msgR = w->new_msgR = nullptr;
        w->prod_of_msgsI = w->old_belI = w->new_belI = w->old_msgI = w->new_msgI = nullptr;
        return;
    }
    // The products of messages are kept in a table only where the sweeps
    // run as stated; the fast road holds them in registers.
    // The old tables are written in full before a sweep reads them (old_msgI
    // starts as zeros); the new ones are results after no sweep (zero).
    w->prod_of_msgsR = w->rev ? nullptr : allocFullRows(V, S);
    w->old_belR = allocFullRows(V, S);
    w->new_belR = allocRows(V, S);
    w->old_msgR = allocFullRows(E, S);
    w->new_msgR = allocRows(E, S);
    w->prod_of_msgsI = w->rev ? nullptr : allocFullRows(V, S);
    w->old_belI = allocFullRows(V, S);
    w->new_belI = allocRows(V, S);
    w->old_msgI = allocRows(E, S);
    w->new_msgI = allocRows(E, S);
    // The oriented potential is formed only for its trace line.
    if (DEBUG) {
        w->pot_ijR = static_cast<double*>(mxCalloc(SS, sizeof(double)));
        w->pot_ijI = static_cast<double*>(mxCalloc(SS, sizeof(double)));
    }
}

// old_bel (and prod_of_msgs where it is kept) = NodePot (both parts);
// old_msg = 1/nStates + 0i.
void initialiseState(const Model& m, WorkingState* w) {
    if (!w->tables) return;
    const double uniform = 1.0 / m.nStates;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        if (w->prod_of_msgsR) loadNodePot(m, n, w->prod_of_msgsR[n], w->prod_of_msgsI[n], m.nStates);
        loadNodePot(m, n, w->old_belR[n], w->old_belI[n], m.nStates);
    }
    for (std::int32_t k = 0; k < m.nEdges; k++)
        for (std::int32_t s = 0; s < m.nStates; s++) w->old_msgR[k][s] = uniform;
}

void releaseState(const Model& m, WorkingState* w) {
    const std::int32_t V = m.nNodes, E = m.nEdges;
    if (w->prod_of_msgsR) freeRows(w->prod_of_msgsR, V);
    freeRows(w->old_belR, V);
    freeRows(w->new_belR, V);
    freeRows(w->old_msgR, E);
    freeRows(w->new_msgR, E);
    mxFree(w->newmR);
    mxFree(w->pot_ijR);
    mxFree(w->tempR);
    if (w->prod_of_msgsI) freeRows(w->prod_of_msgsI, V);
    freeRows(w->old_belI, V);
    freeRows(w->new_belI, V);
    freeRows(w->old_msgI, E);
    freeRows(w->new_msgI, E);
    mxFree(w->newmI);
    mxFree(w->pot_ijI);
    mxFree(w->tempI);
    mxFree(w->rev);
}

std::int32_t runSweeps(const Model& m, WorkingState* w, bool* converged, double* delta) {
    SumProductModel e = {m.nNodes, m.nStates, m.nEdges, m.NodePotR, m.NodePotI, m.EdgePotR, m.EdgePotI,
                         m.Maximize, m.MaxIter, m.OptTol, &m.graph, w->rev};
    SumProductTables t = {w->prod_of_msgsR, w->old_belR, w->new_belR, w->old_msgR, w->new_msgR,
                          w->prod_of_msgsI, w->old_belI, w->new_belI, w->old_msgI, w->new_msgI,
                          w->newmR, w->newmI, w->pot_ijR, w->pot_ijI, w->tempR, w->tempI};
    const SweepReport report = runSumProduct<true, VossiterTrace>(e, &t, hostAllocator());
    if (report.refusal) fail(report.refusal);
    w->old_belR = t.old_belR;
    w->new_belR = t.new_belR;
    w->old_msgR = t.old_msgR;
    w->new_msgR = t.new_msgR;
    w->old_belI = t.old_belI;
    w->new_belI = t.new_belI;
    w->old_msgI = t.old_msgI;
    w->new_msgI = t.new_msgI;
    *converged = report.converged;
    if (delta) *delta = report.delta;
    return report.sweeps;
}
