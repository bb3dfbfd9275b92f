// Working state and the synchronous sum-product sweeps.
//
// Message k from n to its neighbour nb = starE[k]:
//     new_msg[k](a) ∝ Σ_b ψ_k(b, a) · NodePot(n, b) · Π_{other slots i of n} old_msg[rev_i](b)
// where ψ_k reads slice k with its first index over the states of the lower-
// numbered end: ψ_k(b, a) = EdgePot(b, a, k) when n < nb, EdgePot(a, b, k)
// otherwise.  Beliefs: new_bel[n] ∝ NodePot(n, ·) · Π_j new_msg[rev_j].
#include "kestrane.h"

#include "complex_ops.h"
#include "fixed_states.h"
#include "printers.h"
#include "scaled_rows.h"

namespace {

inline const double* nodePotRow(const Model& m, std::int32_t n, std::int32_t s) {
    return m.NodePot + at2(n, m.nNodes, s);
}

// out = v / Σ v, the sum taken from the first entry; the rows do not overlap,
// so the quotients can go side by side.
inline void normaliseInto(const double* __restrict v, double* __restrict out, std::int32_t S) {
    double Z = 0;
    for (std::int32_t s = 0; s < S; s++) Z += v[s];
    for (std::int32_t s = 0; s < S; s++) out[s] = v[s] / Z;
}

// The old messages into n from slots [from, to) of its run, one row each in
// the inbox, so that every slot's product reads them from one place.
template <int FixedS>
void gatherIncoming(const Model& m, WorkingState* w, std::int32_t n, std::int32_t base, std::int32_t from,
                    std::int32_t to) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    for (std::int32_t i = from; i < to; i++) {
        const double* in = w->old_msg[reverseEdge(m.graph, w->rev, n, base + i)];
        double* row = w->inbox + std::size_t(i) * S;
        for (std::int32_t s = 0; s < S; s++) row[s] = in[s];
    }
}

// temp = NodePot(n, ·) times the old messages into n from every slot but j,
// in slot order, kept in range (scaled_rows.h).  Traced builds look every
// message up where it is used; otherwise the messages are in the inbox, and
// each state's product is formed in a register, then formed again factor by
// factor in the rare case that it left the safe range.
template <int FixedS>
void formTempDirect(const Model& m, WorkingState* w, std::int32_t n, std::int32_t base, std::int32_t d,
                    std::int32_t j) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    double* temp = w->temp;
    if (!DEBUG) {
        const double* inbox = w->inbox;
        for (std::int32_t s = 0; s < S; s++) {
            double t = *nodePotRow(m, n, s);
            for (std::int32_t i = 0; i < d; i++)
                if (i != j) t *= inbox[std::size_t(i) * S + s];
            temp[s] = t;
        }
        if (inSafeRange(largestMagnitude(temp, S))) return;
        for (std::int32_t s = 0; s < S; s++) temp[s] = *nodePotRow(m, n, s);
        keepInRange(temp, S);
        for (std::int32_t i = 0; i < d; i++) {
            if (i == j) continue;
            const double* in = inbox + std::size_t(i) * S;
            for (std::int32_t s = 0; s < S; s++) temp[s] *= in[s];
            keepInRange(temp, S);
        }
        return;
    }
    for (std::int32_t s = 0; s < S; s++) temp[s] = *nodePotRow(m, n, s);
    keepInRange(temp, S);
    for (std::int32_t i = 0; i < d; i++) {
        if (i == j) continue;
        mexPrintf("Multiplying Evidence by Message from neighbor %d\n", m.graph.starE[base + i]);
        const double* in = w->old_msg[reverseEdge(m.graph, w->rev, n, base + i)];
        for (std::int32_t s = 0; s < S; s++) temp[s] *= in[s];
        keepInRange(temp, S);
    }
}

// Suffix row j = Π_{i > j} inbox[i] (row d − 1 all ones); the row after the
// last is the running prefix NodePot(n, ·) · Π_{i < j} inbox[i].  Each row is
// kept in range on its own: temp = prefix × suffix row is normalised later,
// so no row's power of two matters.
template <int FixedS>
void startPrefixSuffix(const Model& m, WorkingState* w, std::int32_t n, std::int32_t d) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    double* last = w->suffix + std::size_t(d - 1) * S;
    for (std::int32_t s = 0; s < S; s++) last[s] = 1.0;
    for (std::int32_t j = d - 2; j >= 0; j--) {
        double* row = w->suffix + std::size_t(j) * S;
        const double* in = w->inbox + std::size_t(j + 1) * S;
        for (std::int32_t s = 0; s < S; s++) row[s] = in[s] * row[s + S];
        keepInRange(row, S);
    }
    double* prefix = w->suffix + std::size_t(d) * S;
    for (std::int32_t s = 0; s < S; s++) prefix[s] = *nodePotRow(m, n, s);
    keepInRange(prefix, S);
}

template <int FixedS>
void formTempPrefixSuffix(const Model& m, WorkingState* w, std::int32_t d, std::int32_t j) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    const double* prefix = w->suffix + std::size_t(d) * S;
    const double* row = w->suffix + std::size_t(j) * S;
    for (std::int32_t s = 0; s < S; s++) w->temp[s] = prefix[s] * row[s];
    keepInRange(w->temp, S);
}

template <int FixedS>
void extendPrefix(const Model& m, WorkingState* w, std::int32_t d, std::int32_t j) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    double* prefix = w->suffix + std::size_t(d) * S;
    const double* in = w->inbox + std::size_t(j) * S;
    for (std::int32_t s = 0; s < S; s++) prefix[s] *= in[s];
    keepInRange(prefix, S);
}

// newm(a) = Σ_b ψ_k(b, a)·temp(b), each sum over b in order; then
// new_msg[k] = newm / Σ_a newm(a).  Few states: one sum at a time, in a
// register; many: all sums side by side, b outermost (the same sums, formed in
// the same order, with more of them in flight).
template <int FixedS>
void sendMessage(const Model& m, WorkingState* w, std::int32_t n, std::int32_t nb, std::int32_t k) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    const double* slice = m.EdgePot + at3(0, 0, k, S, S);
    const std::size_t strideA = n < nb ? std::size_t(S) : 1;
    const std::size_t strideB = n < nb ? 1 : std::size_t(S);
    double* newm = w->newm;
    const double* temp = w->temp;
    if (S <= 8) {
        for (std::int32_t a = 0; a < S; a++) {
            const double* row = slice + a * strideA;
            double acc = 0;
            for (std::int32_t b = 0; b < S; b++) acc = row[b * strideB] * temp[b] + acc;
            newm[a] = acc;
        }
    } else {
        for (std::int32_t a = 0; a < S; a++) newm[a] = 0;
        for (std::int32_t b = 0; b < S; b++) {
            const double tb = temp[b];
            const double* col = slice + b * strideB;
            for (std::int32_t a = 0; a < S; a++) newm[a] = col[a * strideA] * tb + newm[a];
        }
    }
    if (DEBUG) {
        mexPrintf("newm:\n");
        printVectorDouble(newm, S);
    }
    normaliseInto(newm, w->new_msg[k], S);
}

void traceOrientedPotential(const Model& m, WorkingState* w, std::int32_t n, std::int32_t nb,
                            std::int32_t j, std::int32_t k) {
    const std::int32_t S = m.nStates;
    for (std::int32_t x = 0; x < S; x++)
        for (std::int32_t y = 0; y < S; y++)
            w->pot_ij[at2(x, S, y)] = n < nb ? m.EdgePot[at3(x, y, k, S, S)] : m.EdgePot[at3(y, x, k, S, S)];
    mexPrintf("pot_ij for j = %d:\n", j);
    printMatrixDouble(w->pot_ij, S, S);
}

template <int FixedS>
void messageStep(const Model& m, WorkingState* w) {
    const StarGraph& g = m.graph;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        if (DEBUG) mexPrintf("Node %d has %d neighbors, indexed from %d\n", n, d, base);
        // Slot 0 needs the messages of slots 1 ... d − 1; slot 0's own is
        // looked up after slot 0 is sent, where the scheme first needs it.
        const bool viaPrefix = !DEBUG && d > kDirectDegree;
        if (!DEBUG) gatherIncoming<FixedS>(m, w, n, base, 1, d);
        if (viaPrefix) startPrefixSuffix<FixedS>(m, w, n, d);
        for (std::int32_t j = 0; j < d; j++) {
            const std::int32_t k = base + j, nb = g.starE[k];
            if (DEBUG) {
                mexPrintf("Processing neighbor %d: node = %d\n", j, nb);
                mexPrintf("Edge Index = %d\n", k);
                traceOrientedPotential(m, w, n, nb, j, k);
            }
            if (viaPrefix)
                formTempPrefixSuffix<FixedS>(m, w, d, j);
            else
                formTempDirect<FixedS>(m, w, n, base, d, j);
            if (DEBUG) {
                mexPrintf("temp:\n");
                printVectorDouble(w->temp, m.nStates);
            }
            if (m.Maximize != 0) fail("Kestrane only supports sum-product\n");
            sendMessage<FixedS>(m, w, n, nb, k);
            if (!DEBUG && j == 0 && d > 1) gatherIncoming<FixedS>(m, w, n, base, 0, 1);
            if (viaPrefix && j + 1 < d) extendPrefix<FixedS>(m, w, d, j);
        }
    }
}

// prod_of_msgs[n] = NodePot(n, ·) times this sweep's messages into n, kept in
// range: traced builds factor by factor; otherwise formed plainly and, should
// that leave the safe range, again factor by factor.  Then normalised into
// new_bel[n].
template <int FixedS>
void beliefStep(const Model& m, WorkingState* w) {
    const StarGraph& g = m.graph;
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        double* prod = w->prod_of_msgs[n];
        for (int pass = 0; pass < 2; pass++) {
            const bool scaled = DEBUG || pass == 1;
            for (std::int32_t s = 0; s < S; s++) prod[s] = *nodePotRow(m, n, s);
            if (scaled) keepInRange(prod, S);
            for (std::int32_t j = 0; j < d; j++) {
                const double* in = w->new_msg[reverseEdge(g, w->rev, n, base + j)];
                for (std::int32_t s = 0; s < S; s++) prod[s] *= in[s];
                if (scaled) keepInRange(prod, S);
            }
            if (scaled || inSafeRange(largestMagnitude(prod, S))) break;
        }
        if (DEBUG) {
            mexPrintf("prod_of_msgs:\n");
            printVectorDouble(prod, S);
        }
        normaliseInto(prod, w->new_bel[n], S);
    }
}

bool convergenceTest(const Model& m, const WorkingState& w) {
    bool converged = true;
    for (std::int32_t n = 0; n < m.nNodes; n++)
        for (std::int32_t s = 0; s < m.nStates; s++) {
            double delta = absoluteDif(w.new_bel[n][s], w.old_bel[n][s]);
            if (DEBUG) mexPrintf("NB = %f, OB = %f, Err = %f\n", w.new_bel[n][s], w.old_bel[n][s], delta);
            if (clearsConverged(delta, m.OptTol)) converged = false;
        }
    return converged;
}

}  // namespace

void allocateState(const Model& m, WorkingState* w) {
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    w->prod_of_msgs = allocRows(V, S);
    w->old_bel = allocRows(V, S);
    w->new_bel = allocRows(V, S);
    w->old_msg = allocRows(E, S);
    w->new_msg = allocRows(E, S);
    w->newm = allocRow(S);
    w->pot_ij = static_cast<double*>(mxCalloc(std::size_t(S) * std::size_t(S), sizeof(double)));
    w->temp = allocRow(S);
    w->rev = nullptr;
    w->inbox = nullptr;
    w->suffix = nullptr;
    if (!DEBUG) {
        w->rev = reverseEdges(m.graph);
        const std::int32_t d = maxRunLength(m.graph);
        w->inbox = static_cast<double*>(mxCalloc(std::size_t(d) * std::size_t(S), sizeof(double)));
        if (d > kDirectDegree)
            w->suffix = static_cast<double*>(mxCalloc((std::size_t(d) + 1) * std::size_t(S), sizeof(double)));
    }
}

void initialiseState(const Model& m, WorkingState* w) {
    const double uniform = 1.0 / m.nStates;
    for (std::int32_t n = 0; n < m.nNodes; n++)
        for (std::int32_t s = 0; s < m.nStates; s++)
            w->prod_of_msgs[n][s] = w->old_bel[n][s] = *nodePotRow(m, n, s);
    for (std::int32_t k = 0; k < m.nEdges; k++)
        for (std::int32_t s = 0; s < m.nStates; s++) w->old_msg[k][s] = uniform;
}

void releaseState(const Model& m, WorkingState* w) {
    freeRows(w->prod_of_msgs, m.nNodes);
    freeRows(w->old_bel, m.nNodes);
    freeRows(w->new_bel, m.nNodes);
    freeRows(w->old_msg, m.nEdges);
    freeRows(w->new_msg, m.nEdges);
    mxFree(w->newm);
    mxFree(w->pot_ij);
    mxFree(w->temp);
    mxFree(w->rev);
    mxFree(w->inbox);
    mxFree(w->suffix);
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

std::int32_t runSweeps(const Model& m, WorkingState* w, bool* converged) {
    std::int32_t sweeps = 0;
    bool done = false;
    while (!done && sweeps < m.MaxIter) {
        if (DEBUG) mexPrintf("Iteration %.0f\n", static_cast<double>(sweeps));
        withFixedStates(m.nStates, [&](auto S) { messageStep<decltype(S)::value>(m, w); });
        if (DEBUG) {
            mexPrintf("new_msg:\n");
            print2DArrayDouble(w->new_msg, m.nEdges, m.nStates);
        }
        withFixedStates(m.nStates, [&](auto S) { beliefStep<decltype(S)::value>(m, w); });
        if (DEBUG) {
            mexPrintf("new_bel:\n");
            print2DArrayDouble(w->new_bel, m.nNodes, m.nStates);
        }
        done = convergenceTest(m, *w);
        if (DEBUG) mexPrintf("Converged = %d\n", done ? 1 : 0);
        sweeps++;
        // The new values become the old ones.  When every row is rewritten by
        // the next sweep (each position in exactly one run), exchanging the
        // tables does it without copying.
        if (m.graph.exactCover) {
            exchangeRowTables(&w->old_bel, &w->new_bel);
            exchangeRowTables(&w->old_msg, &w->new_msg);
        } else {
            copyRowTable(w->new_bel, w->old_bel, m.nNodes, m.nStates);
            copyRowTable(w->new_msg, w->old_msg, m.nEdges, m.nStates);
        }
    }
    // After an exchange the last sweep's values sit in the old tables.
    if (sweeps > 0 && m.graph.exactCover) {
        exchangeRowTables(&w->old_bel, &w->new_bel);
        exchangeRowTables(&w->old_msg, &w->new_msg);
    }
    *converged = done;
    return sweeps;
}
