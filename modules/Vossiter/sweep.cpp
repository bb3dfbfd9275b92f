// Working state and the synchronous complex sum-product sweeps.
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

#include "complex_ops.h"
#include "fixed_states.h"
#include "printers.h"
#include "scaled_rows.h"

namespace {

// (R, I) ← NodePot(n, ·), S = nStates
inline void loadNodePot(const Model& m, std::int32_t n, double* R, double* I, std::int32_t S) {
    for (std::int32_t s = 0; s < S; s++) {
        R[s] = m.NodePotR[at2(n, m.nNodes, s)];
        I[s] = m.NodePotI[at2(n, m.nNodes, s)];
    }
}

// a ← a·b entry by entry; both halves are formed from a before it changes.
inline void multiplyRow(double* aR, double* aI, const double* bR, const double* bI, std::int32_t S) {
    for (std::int32_t s = 0; s < S; s++) {
        const double r = multiplyR(aR[s], aI[s], bR[s], bI[s]);
        const double i = multiplyI(aR[s], aI[s], bR[s], bI[s]);
        aR[s] = r;
        aI[s] = i;
    }
}

// out = a / Σ a, the sum taken from the first entry.
inline void normaliseRow(const double* aR, const double* aI, double* outR, double* outI, std::int32_t S) {
    double ZR = 0, ZI = 0;
    for (std::int32_t s = 0; s < S; s++) {
        ZR += aR[s];
        ZI += aI[s];
    }
    for (std::int32_t s = 0; s < S; s++) {
        outR[s] = divideR(aR[s], aI[s], ZR, ZI);
        outI[s] = divideI(aR[s], aI[s], ZR, ZI);
    }
}

// The old messages into n from slots [from, to) of its run, one row each in
// the inbox, so that every slot's product reads them from one place.
template <int FixedS>
void gatherIncoming(const Model& m, WorkingState* w, std::int32_t n, std::int32_t base, std::int32_t from,
                    std::int32_t to) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    for (std::int32_t i = from; i < to; i++) {
        const std::int32_t r = reverseEdge(m.graph, w->rev, n, base + i);
        for (std::int32_t s = 0; s < S; s++) {
            w->inboxR[std::size_t(i) * S + s] = w->old_msgR[r][s];
            w->inboxI[std::size_t(i) * S + s] = w->old_msgI[r][s];
        }
    }
}

// temp = NodePot(n, ·) times the old messages into n from every slot but j,
// in slot order, kept in range (scaled_rows.h).  Traced builds look every
// message up where it is used; otherwise the messages are in the inbox, and
// each state's product is formed in registers, then formed again factor by
// factor in the rare case that it left the safe range.
template <int FixedS>
void formTempDirect(const Model& m, WorkingState* w, std::int32_t n, std::int32_t base, std::int32_t d,
                    std::int32_t j) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    if (!DEBUG) {
        for (std::int32_t s = 0; s < S; s++) {
            double tR = m.NodePotR[at2(n, m.nNodes, s)], tI = m.NodePotI[at2(n, m.nNodes, s)];
            for (std::int32_t i = 0; i < d; i++) {
                if (i == j) continue;
                const double mR = w->inboxR[std::size_t(i) * S + s], mI = w->inboxI[std::size_t(i) * S + s];
                const double r = multiplyR(tR, tI, mR, mI);
                tI = multiplyI(tR, tI, mR, mI);
                tR = r;
            }
            w->tempR[s] = tR;
            w->tempI[s] = tI;
        }
        if (inSafeRange(largestMagnitude(w->tempR, w->tempI, S))) return;
        loadNodePot(m, n, w->tempR, w->tempI, S);
        keepInRange(w->tempR, w->tempI, S);
        for (std::int32_t i = 0; i < d; i++) {
            if (i == j) continue;
            multiplyRow(w->tempR, w->tempI, w->inboxR + std::size_t(i) * S, w->inboxI + std::size_t(i) * S, S);
            keepInRange(w->tempR, w->tempI, S);
        }
        return;
    }
    loadNodePot(m, n, w->tempR, w->tempI, S);
    keepInRange(w->tempR, w->tempI, S);
    for (std::int32_t i = 0; i < d; i++) {
        if (i == j) continue;
        mexPrintf("Multiplying Evidence by Message from neighbor %d\n", m.graph.starE[base + i]);
        const std::int32_t r = reverseEdge(m.graph, w->rev, n, base + i);
        multiplyRow(w->tempR, w->tempI, w->old_msgR[r], w->old_msgI[r], S);
        keepInRange(w->tempR, w->tempI, S);
    }
}

// Products of the other messages at a node of high degree.  Suffix row j is
// Π_{i > j} inbox[i] (row d − 1 is 1 + 0i); the row after the last holds the
// running prefix NodePot(n, ·) · Π_{i < j} inbox[i].  Then temp of slot j is
// prefix × suffix row j: 3d products per node instead of d(d − 1).  Each row
// is kept in range on its own; temp is normalised later, so no row's power of
// two matters.
void startPrefixSuffix(const Model& m, WorkingState* w, std::int32_t n, std::int32_t d) {
    const std::int32_t S = m.nStates;
    double* lastR = w->suffixR + std::size_t(d - 1) * S;
    double* lastI = w->suffixI + std::size_t(d - 1) * S;
    for (std::int32_t s = 0; s < S; s++) {
        lastR[s] = 1.0;
        lastI[s] = 0.0;
    }
    for (std::int32_t j = d - 2; j >= 0; j--) {
        double* rowR = w->suffixR + std::size_t(j) * S;
        double* rowI = w->suffixI + std::size_t(j) * S;
        const double* msgR = w->inboxR + std::size_t(j + 1) * S;
        const double* msgI = w->inboxI + std::size_t(j + 1) * S;
        for (std::int32_t s = 0; s < S; s++) {
            rowR[s] = multiplyR(msgR[s], msgI[s], rowR[s + S], rowI[s + S]);
            rowI[s] = multiplyI(msgR[s], msgI[s], rowR[s + S], rowI[s + S]);
        }
        keepInRange(rowR, rowI, S);
    }
    loadNodePot(m, n, w->suffixR + std::size_t(d) * S, w->suffixI + std::size_t(d) * S, S);
    keepInRange(w->suffixR + std::size_t(d) * S, w->suffixI + std::size_t(d) * S, S);
}

void formTempPrefixSuffix(const Model& m, WorkingState* w, std::int32_t d, std::int32_t j) {
    const std::int32_t S = m.nStates;
    const double* preR = w->suffixR + std::size_t(d) * S;
    const double* preI = w->suffixI + std::size_t(d) * S;
    const double* rowR = w->suffixR + std::size_t(j) * S;
    const double* rowI = w->suffixI + std::size_t(j) * S;
    for (std::int32_t s = 0; s < S; s++) {
        w->tempR[s] = multiplyR(preR[s], preI[s], rowR[s], rowI[s]);
        w->tempI[s] = multiplyI(preR[s], preI[s], rowR[s], rowI[s]);
    }
    keepInRange(w->tempR, w->tempI, S);
}

void extendPrefix(const Model& m, WorkingState* w, std::int32_t d, std::int32_t j) {
    const std::int32_t S = m.nStates;
    double* preR = w->suffixR + std::size_t(d) * S;
    double* preI = w->suffixI + std::size_t(d) * S;
    multiplyRow(preR, preI, w->inboxR + std::size_t(j) * S, w->inboxI + std::size_t(j) * S, S);
    keepInRange(preR, preI, S);
}

// newm(y) = Σ_x ψ_k(x, y)·temp(x), then new_msg[k] = newm / Σ newm.
template <int FixedS>
void sendMessage(const Model& m, WorkingState* w, std::int32_t n, std::int32_t nb, std::int32_t k) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    const double* sliceR = m.EdgePotR + at3(0, 0, k, S, S);
    const double* sliceI = m.EdgePotI + at3(0, 0, k, S, S);
    const std::size_t strideX = n < nb ? 1 : std::size_t(S);  // ψ_k(x, y) at x·strideX + y·strideY
    const std::size_t strideY = n < nb ? std::size_t(S) : 1;
    for (std::int32_t y = 0; y < S; y++) {
        double accR = 0, accI = 0;
        for (std::int32_t x = 0; x < S; x++) {
            const std::size_t at = x * strideX + y * strideY;
            accR = accR + multiplyR(sliceR[at], sliceI[at], w->tempR[x], w->tempI[x]);
            accI = accI + multiplyI(sliceR[at], sliceI[at], w->tempR[x], w->tempI[x]);
        }
        w->newmR[y] = accR;
        w->newmI[y] = accI;
    }
    if (DEBUG) {
        mexPrintf("newm:\n");
        printVectorDoubleComplex(w->newmR, w->newmI, S);
    }
    normaliseRow(w->newmR, w->newmI, w->new_msgR[k], w->new_msgI[k], S);
}

void traceOrientedPotential(const Model& m, WorkingState* w, std::int32_t n, std::int32_t nb, std::int32_t j,
                            std::int32_t k) {
    const std::int32_t S = m.nStates;
    for (std::int32_t x = 0; x < S; x++)
        for (std::int32_t y = 0; y < S; y++) {
            const std::size_t from = n < nb ? at3(x, y, k, S, S) : at3(y, x, k, S, S);
            w->pot_ijR[at2(x, S, y)] = m.EdgePotR[from];
            w->pot_ijI[at2(x, S, y)] = m.EdgePotI[from];
        }
    mexPrintf("pot_ij for j = %d:\n", j);
    printMatrixDoubleComplex(w->pot_ijR, w->pot_ijI, S, S);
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
        if (viaPrefix) startPrefixSuffix(m, w, n, d);
        for (std::int32_t j = 0; j < d; j++) {
            const std::int32_t k = base + j, nb = g.starE[k];
            if (DEBUG) {
                mexPrintf("Processing neighbor %d: node = %d\n", j, nb);
                mexPrintf("Edge Index = %d\n", k);
                traceOrientedPotential(m, w, n, nb, j, k);
            }
            if (viaPrefix)
                formTempPrefixSuffix(m, w, d, j);
            else
                formTempDirect<FixedS>(m, w, n, base, d, j);
            if (DEBUG) {
                mexPrintf("temp:\n");
                printVectorDoubleComplex(w->tempR, w->tempI, m.nStates);
            }
            if (m.Maximize != 0) fail("Kestrane only supports sum-product\n");
            sendMessage<FixedS>(m, w, n, nb, k);
            if (!DEBUG && j == 0 && d > 1) gatherIncoming<FixedS>(m, w, n, base, 0, 1);
            if (viaPrefix && j + 1 < d) extendPrefix(m, w, d, j);
        }
    }
}

// new_bel[n] ∝ NodePot(n, ·) times this sweep's messages into n, the product
// kept in range: traced builds factor by factor; otherwise formed plainly
// and, should that leave the safe range, again factor by factor.
template <int FixedS>
void beliefStep(const Model& m, WorkingState* w) {
    const StarGraph& g = m.graph;
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        double* prodR = w->prod_of_msgsR[n];
        double* prodI = w->prod_of_msgsI[n];
        for (int pass = 0; pass < 2; pass++) {
            const bool scaled = DEBUG || pass == 1;
            loadNodePot(m, n, prodR, prodI, S);
            if (scaled) keepInRange(prodR, prodI, S);
            for (std::int32_t j = 0; j < d; j++) {
                const std::int32_t r = reverseEdge(g, w->rev, n, base + j);
                multiplyRow(prodR, prodI, w->new_msgR[r], w->new_msgI[r], S);
                if (scaled) keepInRange(prodR, prodI, S);
            }
            if (scaled || inSafeRange(largestMagnitude(prodR, prodI, S))) break;
        }
        normaliseRow(prodR, prodI, w->new_belR[n], w->new_belI[n], S);
    }
}

// Converged unless some |new_bel − old_bel|² exceeds OptTol²; every entry is
// visited.  The trace shows the real parts and their absolute difference.
bool convergenceTest(const Model& m, const WorkingState& w) {
    const double tol2 = m.OptTol * m.OptTol;
    bool converged = true;
    for (std::int32_t n = 0; n < m.nNodes; n++)
        for (std::int32_t s = 0; s < m.nStates; s++) {
            const double nbR = w.new_belR[n][s], obR = w.old_belR[n][s];
            const double change = absSquared(nbR - obR, w.new_belI[n][s] - w.old_belI[n][s]);
            if (DEBUG) mexPrintf("NB = %f, OB = %f, Err = %f\n", nbR, obR, absoluteDif(nbR, obR));
            if (clearsConverged(change, tol2)) converged = false;
        }
    return converged;
}

void exchangeTables(WorkingState* w) {
    exchangeRowTables(&w->old_belR, &w->new_belR);
    exchangeRowTables(&w->old_belI, &w->new_belI);
    exchangeRowTables(&w->old_msgR, &w->new_msgR);
    exchangeRowTables(&w->old_msgI, &w->new_msgI);
}

}  // namespace

void allocateState(const Model& m, WorkingState* w) {
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    const std::size_t SS = std::size_t(S) * std::size_t(S);
    w->prod_of_msgsR = allocRows(V, S);
    w->old_belR = allocRows(V, S);
    w->new_belR = allocRows(V, S);
    w->old_msgR = allocRows(E, S);
    w->new_msgR = allocRows(E, S);
    w->newmR = allocRow(S);
    w->pot_ijR = static_cast<double*>(mxCalloc(SS, sizeof(double)));
    w->tempR = allocRow(S);
    w->prod_of_msgsI = allocRows(V, S);
    w->old_belI = allocRows(V, S);
    w->new_belI = allocRows(V, S);
    w->old_msgI = allocRows(E, S);
    w->new_msgI = allocRows(E, S);
    w->newmI = allocRow(S);
    w->pot_ijI = static_cast<double*>(mxCalloc(SS, sizeof(double)));
    w->tempI = allocRow(S);
    w->rev = nullptr;
    w->inboxR = w->inboxI = nullptr;
    w->suffixR = w->suffixI = nullptr;
    if (!DEBUG) {
        w->rev = reverseEdges(m.graph);
        const std::size_t d = std::size_t(maxRunLength(m.graph));
        w->inboxR = static_cast<double*>(mxCalloc(d * std::size_t(S), sizeof(double)));
        w->inboxI = static_cast<double*>(mxCalloc(d * std::size_t(S), sizeof(double)));
        if (d > std::size_t(kDirectDegree)) {
            w->suffixR = static_cast<double*>(mxCalloc((d + 1) * std::size_t(S), sizeof(double)));
            w->suffixI = static_cast<double*>(mxCalloc((d + 1) * std::size_t(S), sizeof(double)));
        }
    }
}

// prod_of_msgs and old_bel = NodePot (both parts); old_msg = 1/nStates + 0i.
void initialiseState(const Model& m, WorkingState* w) {
    const double uniform = 1.0 / m.nStates;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        loadNodePot(m, n, w->prod_of_msgsR[n], w->prod_of_msgsI[n], m.nStates);
        loadNodePot(m, n, w->old_belR[n], w->old_belI[n], m.nStates);
    }
    for (std::int32_t k = 0; k < m.nEdges; k++)
        for (std::int32_t s = 0; s < m.nStates; s++) w->old_msgR[k][s] = uniform;
}

void releaseState(const Model& m, WorkingState* w) {
    const std::int32_t V = m.nNodes, E = m.nEdges;
    freeRows(w->prod_of_msgsR, V);
    freeRows(w->old_belR, V);
    freeRows(w->new_belR, V);
    freeRows(w->old_msgR, E);
    freeRows(w->new_msgR, E);
    mxFree(w->newmR);
    mxFree(w->pot_ijR);
    mxFree(w->tempR);
    freeRows(w->prod_of_msgsI, V);
    freeRows(w->old_belI, V);
    freeRows(w->new_belI, V);
    freeRows(w->old_msgI, E);
    freeRows(w->new_msgI, E);
    mxFree(w->newmI);
    mxFree(w->pot_ijI);
    mxFree(w->tempI);
    mxFree(w->rev);
    mxFree(w->inboxR);
    mxFree(w->inboxI);
    mxFree(w->suffixR);
    mxFree(w->suffixI);
}

std::int32_t runSweeps(const Model& m, WorkingState* w, bool* converged) {
    std::int32_t sweeps = 0;
    bool done = false;
    while (!done && sweeps < m.MaxIter) {
        if (DEBUG) mexPrintf("Iteration %.0f\n", static_cast<double>(sweeps));
        withFixedStates(m.nStates, [&](auto S) { messageStep<decltype(S)::value>(m, w); });
        if (DEBUG) {
            mexPrintf("new_msg:\n");
            print2DArrayDoubleComplex(w->new_msgR, w->new_msgI, m.nEdges, m.nStates);
        }
        withFixedStates(m.nStates, [&](auto S) { beliefStep<decltype(S)::value>(m, w); });
        if (DEBUG) {
            mexPrintf("new_bel:\n");
            print2DArrayDouble(w->new_belR, m.nNodes, m.nStates);
        }
        done = convergenceTest(m, *w);
        if (DEBUG) mexPrintf("Converged = %d\n", done ? 1 : 0);
        sweeps++;
        // The new values become the old ones.  When every row is rewritten by
        // the next sweep (each position in exactly one run), exchanging the
        // tables does it without copying.
        if (m.graph.exactCover) {
            exchangeTables(w);
        } else {
            copyRowTable(w->new_belR, w->old_belR, m.nNodes, m.nStates);
            copyRowTable(w->new_belI, w->old_belI, m.nNodes, m.nStates);
            copyRowTable(w->new_msgR, w->old_msgR, m.nEdges, m.nStates);
            copyRowTable(w->new_msgI, w->old_msgI, m.nEdges, m.nStates);
        }
    }
    // After an exchange the last sweep's values sit in the old tables.
    if (sweeps > 0 && m.graph.exactCover) exchangeTables(w);
    *converged = done;
    return sweeps;
}
