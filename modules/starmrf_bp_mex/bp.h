// Loopy belief propagation with the options of the front door starmrf_bp:
// damping, max-product, a start from given messages, and the potentials read
// as the caller has them, one S x S matrix shared by every edge or one per
// undirected edge, never expanded to one slice per directed edge.
//
// The sweeps are those of the sum-product engine (sumproduct_engine.h), varied
// through its policy hooks:
//   ψ of position k     psi_e with e = edgeMap(k, 1), read transposed when
//                       edgeMap(k, 2) = 1 (the owner is the edge's second end);
//   max-product         newm(a) = max_b ψ_k(b, a)·temp(b), then normalised;
//   damping α           new_msg[k] ← normalise((1 − α)·new_msg[k] + α·old_msg[k]),
//                       skipped entirely for α = 0;
//   progress            every Verbose sweeps a line on the console.
// The schedules that send one message at a time run on the same arithmetic
// (schedules.cpp, core/sequential_bp.h).
#pragma once

#include "gateway.h"
#include "star_graph_host.h"
#include "sumproduct_engine.h"

#include <cstddef>
#include <cstdint>

// The change of every sweep, as the sweeps report it: grown by doubling on
// the calling thread between sweeps, so a run of n sweeps allocates about
// log2(n) times and never inside one.
struct SweepHistory {
    double* delta;
    std::int32_t count, capacity;
};

struct BpModel : SumProductModel {
    const double *psiR, *psiI;  // S x S (shared) or S x S x nUndirected; I null in real arithmetic
    std::size_t psiStride;      // entries from one edge's matrix to the next: S², or 0 when shared
    const std::int32_t* edgeMap;  // nEdges x 2, column-major: undirected edge (1-based), reversed (0 or 1)
    std::int32_t nUndirected;
    double Damping;
    bool maximize;
    std::int32_t Threads, Verbose;
    SweepHistory* history;
};

inline void recordSweep(SweepHistory* h, double delta) {
    if (h->count == h->capacity) {
        const std::int32_t grown = h->capacity < 64 ? 64 : (h->capacity > (1 << 29) ? h->capacity + (1 << 29)
                                                                                      : 2 * h->capacity);
        double* delta = static_cast<double*>(mxCalloc(std::size_t(grown), sizeof(double)));
        for (std::int32_t i = 0; i < h->count; i++) delta[i] = h->delta[i];
        mxFree(h->delta);
        h->delta = delta;
        h->capacity = grown;
    }
    h->delta[h->count++] = delta;
}

// Row r of the 2m x S message layout for position k: e for a position along
// its edge, m + e for one against it (0-based).
inline std::int32_t messageRow(const BpModel& m, std::int32_t k) {
    return m.edgeMap[k] - 1 + m.nUndirected * m.edgeMap[std::size_t(m.nEdges) + std::size_t(k)];
}

// Offset of entry (i, j) of edge k's matrix, i over the states of k's owner
// and j over its neighbour's.
inline std::size_t ownerFirst(const BpModel& m, std::int32_t k, std::int32_t i, std::int32_t j) {
    const std::size_t S = std::size_t(m.nStates);
    return m.edgeMap[std::size_t(m.nEdges) + std::size_t(k)] ? std::size_t(j) + S * std::size_t(i)
                                                              : std::size_t(i) + S * std::size_t(j);
}

template <bool Max>
struct BpScheme {
    static constexpr bool kHooks = true;
    static constexpr bool kMax = Max;

    static const BpModel& of(const SumProductModel& m) { return static_cast<const BpModel&>(m); }

    // ψ_k(b, a), b over the sender's states: psi_e(b, a) along the edge (b at
    // stride 1), psi_e(a, b) against it.
    static bool slice(const SumProductModel& base, std::int32_t, std::int32_t, std::int32_t k, std::int32_t,
                      const double** R, const double** I) {
        const BpModel& m = of(base);
        const std::size_t at = std::size_t(m.edgeMap[k] - 1) * m.psiStride;
        *R = m.psiR + at;
        *I = m.psiI ? m.psiI + at : nullptr;
        return m.edgeMap[std::size_t(m.nEdges) + std::size_t(k)] == 0;
    }

    static void finishMessage(const SumProductModel& base, double* newR, double* newI, const double* oldR,
                              const double* oldI, double* scratchR, double* scratchI, std::int32_t S) {
        const double alpha = of(base).Damping;
        if (alpha == 0) return;  // exactly the undamped arithmetic
        const double keep = 1 - alpha;
        for (std::int32_t s = 0; s < S; s++) {
            scratchR[s] = keep * newR[s] + alpha * oldR[s];
            if (newI) scratchI[s] = keep * newI[s] + alpha * oldI[s];
        }
        if (newI)
            sumproduct::normaliseInto<true>(scratchR, scratchI, newR, newI, S);
        else
            sumproduct::normaliseInto<false>(scratchR, nullptr, newR, nullptr, S);
    }

    static void sweepDone(const SumProductModel& base, const SweepReport& report) {
        const BpModel& m = of(base);
        recordSweep(m.history, report.delta);
        if (m.Verbose > 0 && report.sweeps % m.Verbose == 0)
            mexPrintf("starmrf_bp: sweep %d, change %.3g\n", report.sweeps, report.delta);
    }

    static std::int32_t threadCount(const SumProductModel& base) {
        const std::int32_t n = of(base).Threads;
        return n >= 1 ? (n > 256 ? 256 : n) : threadCountSetting();
    }
};

// The results per undirected edge e, in the orientation of edgeMap: the
// pairwise table of e over (state of its first end, state of its second end)
// as slice e of pair, from the final beliefs and the messages in their 2m x S
// layout.  Formed as the fixed modules form the table of the edge index owned
// by the lower-numbered end:
//   P(i, j) ∝ B(n, i)/M(nb → n)(i) · B(nb, j)/M(n → nb)(j) · ψ(i, j)
// (n the lower end, a quotient by a zero message taken as 0), then placed in
// the edge's orientation.
void pairwiseTables(const BpModel& m, bool complex, const double* belR, const double* belI, const double* msgR,
                    const double* msgI, double* pairR, double* pairI, double* scratch);

// Bethe log Z of a real sum-product run from its results (run_info.h).
double betheLogZOf(const BpModel& m, const double* bel, const double* pair);

// Sweeps of the schedule 1 ('sequential') or 2 ('residual'), on one thread,
// leaving the tables as runSumProduct does: the new tables hold the last
// sweep's beliefs and messages, untouched after zero sweeps.
SweepReport runScheduled(const BpModel& m, bool complex, std::int32_t schedule, SumProductTables* t);

// MAP labels from max-product messages (msgR in the 2m x S layout): nodes
// labelled one at a time in breadth-first order from the lowest-numbered
// node of each component, node n taking the state s of largest
//     NodePot(n, s) · Π_{unlabelled nb} M(nb → n)(s) · Π_{labelled nb} ψ(s, x_nb),
// ties to the lowest state (in logarithms, so that no product leaves the
// range).  On a forest every node but a root has exactly one labelled
// neighbour when its turn comes, its parent, and this is the backtracking of
// max-product: with the fixed-point messages the labels are a MAP assignment,
// ties included.  On a graph with loops each label is the best state given
// the labels already fixed and the messages of the others.
void mapLabels(const BpModel& m, const double* msgR, double* labels);
