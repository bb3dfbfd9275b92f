// Working state and the synchronous sum-product sweeps, run by the shared
// engine (sumproduct_engine.h) in real arithmetic; this file holds the
// module's trace lines.
//
// Message k from n to its neighbour nb = starE[k]:
//     new_msg[k](a) ∝ Σ_b ψ_k(b, a) · NodePot(n, b) · Π_{other slots i of n} old_msg[rev_i](b)
// where ψ_k reads slice k with its first index over the states of the lower-
// numbered end: ψ_k(b, a) = EdgePot(b, a, k) when n < nb, EdgePot(a, b, k)
// otherwise.  Beliefs: new_bel[n] ∝ NodePot(n, ·) · Π_j new_msg[rev_j].
#include "kestrane.h"

#include "printers.h"
#include "sumproduct_engine.h"

namespace {

inline const double* nodePotRow(const Model& m, std::int32_t n, std::int32_t s) {
    return m.NodePot + at2(n, m.nNodes, s);
}

// The trace lines of the sweeps (printed only while DEBUG is non-zero).
struct KestraneTrace : HostLookupTrace {
    static const char* const maximizeRefusal;
    static void iteration(double shown) { mexPrintf("Iteration %.0f\n", shown); }
    static void node(std::int32_t n, std::int32_t d, std::int32_t base) {
        mexPrintf("Node %d has %d neighbors, indexed from %d\n", n, d, base);
    }
    static void slot(std::int32_t j, std::int32_t nb, std::int32_t k) {
        mexPrintf("Processing neighbor %d: node = %d\n", j, nb);
        mexPrintf("Edge Index = %d\n", k);
    }
    static void potential(std::int32_t j, const double* pot_ij, const double*, std::int32_t S) {
        mexPrintf("pot_ij for j = %d:\n", j);
        printMatrixDouble(pot_ij, S, S);
    }
    static void multiplying(std::int32_t neighbour) {
        mexPrintf("Multiplying Evidence by Message from neighbor %d\n", neighbour);
    }
    static void temp(const double* temp, const double*, std::int32_t S) {
        mexPrintf("temp:\n");
        printVectorDouble(temp, S);
    }
    static void newm(const double* newm, const double*, std::int32_t S) {
        mexPrintf("newm:\n");
        printVectorDouble(newm, S);
    }
    static void newMessages(double* const* new_msg, double* const*, std::int32_t E, std::int32_t S) {
        mexPrintf("new_msg:\n");
        print2DArrayDouble(new_msg, E, S);
    }
    static void product(const double* prod, const double*, std::int32_t S) {
        mexPrintf("prod_of_msgs:\n");
        printVectorDouble(prod, S);
    }
    static void newBeliefs(double* const* new_bel, double* const*, std::int32_t V, std::int32_t S) {
        mexPrintf("new_bel:\n");
        print2DArrayDouble(new_bel, V, S);
    }
    static void entry(double nb, double ob, double err) { mexPrintf("NB = %f, OB = %f, Err = %f\n", nb, ob, err); }
    static void converged(bool flag) { mexPrintf("Converged = %d\n", flag ? 1 : 0); }
};

const char* const KestraneTrace::maximizeRefusal = "Kestrane only supports sum-product\n";

}  // namespace

void allocateState(const Model& m, WorkingState* w) {
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    w->rev = DEBUG ? nullptr : reverseEdges(m.graph);
    w->tables = !(w->rev && m.MaxIter < 1 && !kWindowsBuild);
    w->newm = allocRow(S);
    w->temp = allocRow(S);
    w->pot_ij = nullptr;
    if (!w->tables) {
        w->prod_of_msgs = w->old_bel = w->new_bel = w->old_msg = w->new_msg = nullptr;
        return;
    }
    // The products of messages are kept in a table only where the sweeps
    // run as stated; the fast road holds them in registers.
    // The old tables are written in full before a sweep reads them; the new
    // ones are results after no sweep (zero).
    w->prod_of_msgs = w->rev ? nullptr : allocFullRows(V, S);
    w->old_bel = allocFullRows(V, S);
    w->new_bel = allocRows(V, S);
    w->old_msg = allocFullRows(E, S);
    w->new_msg = allocRows(E, S);
    // The oriented potential is formed only for its trace line.
    if (DEBUG) w->pot_ij = static_cast<double*>(mxCalloc(std::size_t(S) * std::size_t(S), sizeof(double)));
}

void initialiseState(const Model& m, WorkingState* w) {
    if (!w->tables) return;
    const double uniform = 1.0 / m.nStates;
    for (std::int32_t n = 0; n < m.nNodes; n++)
        for (std::int32_t s = 0; s < m.nStates; s++) w->old_bel[n][s] = *nodePotRow(m, n, s);
    if (w->prod_of_msgs) copyRowTable(w->old_bel, w->prod_of_msgs, m.nNodes, m.nStates);
    for (std::int32_t k = 0; k < m.nEdges; k++)
        for (std::int32_t s = 0; s < m.nStates; s++) w->old_msg[k][s] = uniform;
}

void releaseState(const Model& m, WorkingState* w) {
    if (w->prod_of_msgs) freeRows(w->prod_of_msgs, m.nNodes);
    freeRows(w->old_bel, m.nNodes);
    freeRows(w->new_bel, m.nNodes);
    freeRows(w->old_msg, m.nEdges);
    freeRows(w->new_msg, m.nEdges);
    mxFree(w->newm);
    mxFree(w->pot_ij);
    mxFree(w->temp);
    mxFree(w->rev);
}

void traceHeader(const Model& m) {
    mexPrintf("nNodes = %d\n", m.nNodes);
    mexPrintf("nEdges = %d\n", m.nEdges);
    mexPrintf("nStates = %d\n", m.nStates);
    mexPrintf("Maximize = %d\n", m.Maximize);
    mexPrintf("MaxIter = %d\n", m.MaxIter);
    mexPrintf("OptTol  = %f\n", m.OptTol);
    mexPrintf("NodePot:\n");
    printMatrixDouble(m.NodePot, m.nNodes, m.nStates);
    mexPrintf("EdgePot:\n");
    print3DMatrixDouble(m.EdgePot, m.nStates, m.nStates, m.nEdges);
    mexPrintf("starV:\n");
    printVectorInt(m.graph.starV, m.nNodes);
    mexPrintf("starE:\n");
    printVectorInt(m.graph.starE, m.nEdges);
}

void traceInitialState(const Model& m, const WorkingState& w) {
    mexPrintf("prod_of_msgs:\n");
    print2DArrayDouble(w.prod_of_msgs, m.nNodes, m.nStates);
    mexPrintf("old_bel:\n");
    print2DArrayDouble(w.old_bel, m.nNodes, m.nStates);
    mexPrintf("old_msg:\n");
    print2DArrayDouble(w.old_msg, m.nEdges, m.nStates);
}

std::int32_t runSweeps(const Model& m, WorkingState* w, bool* converged, double* delta) {
    SumProductModel e = {m.nNodes, m.nStates, m.nEdges, m.NodePot, nullptr, m.EdgePot, nullptr,
                         m.Maximize, m.MaxIter, m.OptTol, &m.graph, w->rev};
    SumProductTables t = {w->prod_of_msgs, w->old_bel, w->new_bel, w->old_msg, w->new_msg,
                          nullptr, nullptr, nullptr, nullptr, nullptr,
                          w->newm, nullptr, w->pot_ij, nullptr, w->temp, nullptr};
    const SweepReport report = runSumProduct<false, KestraneTrace>(e, &t, hostAllocator());
    if (report.refusal) fail(report.refusal);
    w->old_bel = t.old_belR;
    w->new_bel = t.new_belR;
    w->old_msg = t.old_msgR;
    w->new_msg = t.new_msgR;
    *converged = report.converged;
    if (delta) *delta = report.delta;
    return report.sweeps;
}
