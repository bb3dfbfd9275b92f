// Loopy belief propagation on the schedules that send one message at a time,
// on one thread, in place:
//
//   sequential  node n = 0, 1, ..., V − 1 in turn sends every message of its
//               run, each formed from the newest messages into n (those sent
//               earlier in the same sweep included); every other sweep runs
//               the order backwards, V − 1, ..., 0, so that what one sweep
//               carries forward along the order the next carries back (a
//               chain numbered along itself is exact after two sweeps; one
//               direction alone carries it back one edge per sweep);
//   residual    the message k whose new value m̃_k lies farthest from its
//               current one is sent first: residual
//                   r_k = max_s |damp(m̃_k, m_k)(s) − m_k(s)|   (complex: the largest |·|²),
//               held in a max-heap (ties to the lower position); sending k
//               changes the messages into its receiver nb, so the new values
//               and residuals of nb's other messages are formed again (nb's
//               message back to the sender does not read m_k).  A sweep is
//               nEdges messages sent.
//
// Message k from n to nb = starE[k]:
//     m̃_k(a) = normalise(Σ_b ψ_k(b, a) · temp(b))   (max-product: max_b),
//     temp   = NodePot(n, ·) · Π_{slots i ≠ k} m_{rev i},
//     m_k   ← damp(m̃_k, m_k) = normalise((1 − α) m̃_k + α m_k).
// The running products are formed from prefix and suffix products of the
// slots (3d row products per node of degree d), each row kept in range
// (scaled_rows.h).  After every sweep the beliefs b_n ∝ NodePot(n, ·)·Π_i m_{rev i}
// are formed and compared with those of the sweep before (with the start
// beliefs after the first): converged when no entry moved by more than OptTol
// (complex: |Δ|² against OptTol²).
//
// Nothing here knows the host: the caller hands over flat blocks (row r of a
// table at r·S) and the scratch sized by scheduledRows and, for the residual
// schedule, the heap arrays; nothing is allocated.  The arithmetic of one
// message, the normalisation and the damping are the caller's (Ops), so that
// every schedule forms a message exactly as the parallel sweeps do:
//
//   struct Ops {
//       // out = normalise(Σ_b ψ_k(b, a)·temp(b)) (or max_b), with S doubles of scratch
//       void form(n, k, tR, tI, outR, outI, scratchR, scratchI) const;
//       // new ← normalise((1 − α)·new + α·old), with S doubles of scratch
//       void damp(newR, newI, oldR, oldI, scratchR, scratchI) const;
//       void nodePot(n, R, I) const;                 // row n of NodePot
//       void normalise(vR, vI, outR, outI) const;    // out = v / Σ v
//       bool clears(change, tol) const;              // the test's comparison
//       bool sweepDone(sweeps, delta) const;         // after every sweep; false ends the run
//   };
#pragma once

#include "complex_ops.h"
#include "scaled_rows.h"
#include "sumproduct_engine.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace scheduled {

enum Schedule : std::int32_t { kParallel = 0, kSequential = 1, kResidual = 2 };

// The graph 0-based: node n's run is starV[n] ... starV[n + 1] − 1, position
// p the directed edge n → starE[p], rev[p] the position of starE[p] → n (a
// simple graph: every position in one run, every reverse present).
struct Graph {
    std::int32_t nNodes, nEdges, nStates;
    const std::int32_t *starV, *starE, *rev;
    std::int32_t maxDegree;
};

// The tables of a run, flat (I null in real arithmetic).
struct Tables {
    double *msgR, *msgI;        // nEdges x S: the start on entry, the messages on return
    double *belR[2], *belI[2];  // two nNodes x S blocks; [0] holds the start beliefs on entry
    double *candR, *candI;      // residual: nEdges x S, the new values m̃ (not damped)
};

// Scratch: rows (scheduledRows(g) x S each part), and for the residual
// schedule residual (nEdges), heap and where (nEdges each).
struct Work {
    double *rowsR, *rowsI;
    double* residual;
    std::int32_t *heap, *where;
};

inline std::size_t scheduledRows(const Graph& g) { return std::size_t(g.maxDegree) + 5; }

struct Report {
    std::int32_t sweeps;
    bool converged;
    double delta;  // as the parallel sweeps report it; NaN after none
    int last;      // the block of bel holding the last beliefs
};

// Products kept in range as the parallel sweeps keep them (scaled_rows.h):
// a step that would lose an entry rescales the row; prefix and suffix rows
// of a node's run are held in the band that keeps their smallest entries.
using sumproduct::keepRowInBand;
using sumproduct::productKeptRow;

template <bool Complex>
inline void copyRow(const double* fromR, const double* fromI, double* toR, double* toI, std::int32_t S) {
    for (std::int32_t s = 0; s < S; s++) {
        toR[s] = fromR[s];
        if constexpr (Complex) toI[s] = fromI[s];
    }
}

// A row of the scratch, and of a flat table.
struct Rows {
    double *R, *I;
    std::size_t S;
    double* r(std::size_t i) const { return R + i * S; }
    double* i(std::size_t i) const { return I ? I + i * S : nullptr; }
};

// For every slot j ≠ skip of node n: temp_j = NodePot(n, ·)·Π_{i ≠ j} m_{rev i}
// from the current messages, then each(k, tempR, tempI, scratch) with k the
// slot's position and scratch three spare rows.  Rows 0 ... d − 1 of the
// scratch hold the suffix products, row d the running prefix.
template <bool Complex, typename Ops, typename Each>
void eachOutgoing(const Graph& g, const Ops& ops, const Rows& msg, const Rows& w, std::int32_t n, std::int32_t skip,
                  Each&& each) {
    const std::int32_t S = g.nStates, base = g.starV[n], d = g.starV[n + 1] - base;
    if (d <= 0) return;  // an empty run (a run that ends before it begins is empty too)
    auto in = [&](std::int32_t i) { return std::size_t(g.rev[base + i]); };
    double *lastR = w.r(std::size_t(d - 1)), *lastI = w.i(std::size_t(d - 1));
    for (std::int32_t s = 0; s < S; s++) {
        lastR[s] = 1.0;
        if constexpr (Complex) lastI[s] = 0.0;
    }
    for (std::int32_t j = d - 2; j >= 0; j--) {
        double *rowR = w.r(std::size_t(j)), *rowI = w.i(std::size_t(j));
        copyRow<Complex>(w.r(std::size_t(j + 1)), w.i(std::size_t(j + 1)), rowR, rowI, S);
        productKeptRow<Complex>(rowR, rowI, msg.r(in(j + 1)), msg.i(in(j + 1)), rowR, rowI, S);
        keepRowInBand<Complex>(rowR, rowI, S);
    }
    double *preR = w.r(std::size_t(d)), *preI = w.i(std::size_t(d));
    double *tR = w.r(std::size_t(d) + 1), *tI = w.i(std::size_t(d) + 1);
    ops.nodePot(n, preR, preI);
    for (std::int32_t j = 0; j < d; j++) {
        if (j != skip) {
            copyRow<Complex>(preR, preI, tR, tI, S);
            productKeptRow<Complex>(tR, tI, w.r(std::size_t(j)), w.i(std::size_t(j)), tR, tI, S);
            each(base + j, tR, tI, std::size_t(d) + 2);
        }
        if (j + 1 < d) {
            productKeptRow<Complex>(preR, preI, msg.r(in(j)), msg.i(in(j)), preR, preI, S);
            keepRowInBand<Complex>(preR, preI, S);
        }
    }
}

// The beliefs from the current messages into bel, compared entry by entry
// with old: the largest change (NaN sticks) and whether none clears the test.
template <bool Complex, typename Ops>
bool beliefStep(const Graph& g, const Ops& ops, const Rows& msg, const Rows& w, const Rows& old, const Rows& bel,
                double tol, double* largest) {
    const std::int32_t S = g.nStates;
    bool converged = true;
    *largest = 0;
    double *pR = w.r(0), *pI = w.i(0);
    for (std::int32_t n = 0; n < g.nNodes; n++) {
        ops.nodePot(n, pR, pI);
        for (std::int32_t p = g.starV[n]; p < g.starV[n + 1]; p++) {
            productKeptRow<Complex>(pR, pI, msg.r(std::size_t(g.rev[p])), msg.i(std::size_t(g.rev[p])), pR, pI, S);
        }
        double *bR = bel.r(std::size_t(n)), *bI = bel.i(std::size_t(n));
        ops.normalise(pR, pI, bR, bI);
        const double *oR = old.r(std::size_t(n)), *oI = old.i(std::size_t(n));
        for (std::int32_t s = 0; s < S; s++) {
            const double change = Complex ? absSquared(bR[s] - oR[s], bI[s] - oI[s]) : absoluteDif(bR[s], oR[s]);
            if (change != change || *largest != *largest)
                *largest = change != change ? change : *largest;
            else if (change > *largest)
                *largest = change;
            if (ops.clears(change, tol)) converged = false;
        }
    }
    return converged;
}

// m_k ← damp(new, m_k), new in the scratch row at spare (overwritten).
template <bool Complex, typename Ops>
inline void send(const Ops& ops, const Rows& msg, const Rows& w, std::size_t k, double* newR, double* newI,
                 std::size_t spare, std::int32_t S) {
    ops.damp(newR, newI, msg.r(k), msg.i(k), w.r(spare), w.i(spare));
    copyRow<Complex>(newR, newI, msg.r(k), msg.i(k), S);
}

template <bool Complex, typename Ops>
void sequentialSweep(const Graph& g, const Ops& ops, const Rows& msg, const Rows& w, bool backwards) {
    const std::int32_t S = g.nStates;
    for (std::int32_t i = 0; i < g.nNodes; i++) {
        const std::int32_t n = backwards ? g.nNodes - 1 - i : i;
        // n's messages out read none of n's messages in: the products of the
        // slots hold for the whole run of n.
        eachOutgoing<Complex>(g, ops, msg, w, n, -1, [&](std::int32_t k, double* tR, double* tI, std::size_t spare) {
            double *nR = w.r(spare), *nI = w.i(spare);
            ops.form(n, k, tR, tI, nR, nI, w.r(spare + 1), w.i(spare + 1));
            send<Complex>(ops, msg, w, std::size_t(k), nR, nI, spare + 1, S);
        });
    }
}

// ---------------------------------------------------------------------------
// The residual schedule's heap: positions ordered by residual, largest first,
// ties to the lower position.

struct Heap {
    double* r;
    std::int32_t *at, *where;  // at[i]: the position in heap slot i; where[k]: k's slot
    std::int32_t size;

    bool above(std::int32_t a, std::int32_t b) const { return r[a] > r[b] || (r[a] == r[b] && a < b); }
    void place(std::int32_t i, std::int32_t k) {
        at[i] = k;
        where[k] = i;
    }
    void up(std::int32_t i) {
        const std::int32_t k = at[i];
        while (i > 0) {
            const std::int32_t parent = (i - 1) / 2;
            if (!above(k, at[parent])) break;
            place(i, at[parent]);
            i = parent;
        }
        place(i, k);
    }
    void down(std::int32_t i) {
        const std::int32_t k = at[i];
        for (;;) {
            std::int32_t child = 2 * i + 1;
            if (child >= size) break;
            if (child + 1 < size && above(at[child + 1], at[child])) child++;
            if (!above(at[child], k)) break;
            place(i, at[child]);
            i = child;
        }
        place(i, k);
    }
    void update(std::int32_t k, double residual) {
        const double before = r[k];
        r[k] = residual;
        if (residual > before)
            up(where[k]);
        else
            down(where[k]);
    }
};

// r_k for the new value at cand row k against m_k (NaN counts as the largest).
template <bool Complex, typename Ops>
double residualOf(const Ops& ops, const Rows& msg, const Rows& cand, const Rows& w, std::size_t k, std::size_t spare,
                  std::int32_t S) {
    double *dR = w.r(spare), *dI = w.i(spare);
    copyRow<Complex>(cand.r(k), cand.i(k), dR, dI, S);
    ops.damp(dR, dI, msg.r(k), msg.i(k), w.r(spare + 1), w.i(spare + 1));
    const double *mR = msg.r(k), *mI = msg.i(k);
    double largest = 0;
    for (std::int32_t s = 0; s < S; s++) {
        const double change = Complex ? absSquared(dR[s] - mR[s], dI[s] - mI[s]) : absoluteDif(dR[s], mR[s]);
        if (!(change <= largest)) largest = change != change ? std::numeric_limits<double>::infinity() : change;
    }
    return largest;
}

template <bool Complex, typename Ops>
void formCandidates(const Graph& g, const Ops& ops, const Rows& msg, const Rows& cand, const Rows& w, std::int32_t n,
                    std::int32_t skip, Heap* heap) {
    const std::int32_t S = g.nStates;
    eachOutgoing<Complex>(g, ops, msg, w, n, skip, [&](std::int32_t k, double* tR, double* tI, std::size_t spare) {
        ops.form(n, k, tR, tI, cand.r(std::size_t(k)), cand.i(std::size_t(k)), w.r(spare), w.i(spare));
        heap->update(k, residualOf<Complex>(ops, msg, cand, w, std::size_t(k), spare, S));
    });
}

// nEdges messages, each the one of largest residual.
template <bool Complex, typename Ops>
void residualSweep(const Graph& g, const Ops& ops, const Rows& msg, const Rows& cand, const Rows& w, Heap* heap) {
    const std::int32_t S = g.nStates;
    const std::size_t spare = scheduledRows(g) - 3;
    for (std::int32_t count = 0; count < g.nEdges; count++) {
        const std::int32_t k = heap->at[0], nb = g.starE[k];
        double *nR = w.r(spare), *nI = w.i(spare);
        copyRow<Complex>(cand.r(std::size_t(k)), cand.i(std::size_t(k)), nR, nI, S);
        send<Complex>(ops, msg, w, std::size_t(k), nR, nI, spare + 1, S);
        // m̃_k reads only the messages into its sender: unchanged, its
        // residual now that of the damped step from the new m_k.
        heap->update(k, residualOf<Complex>(ops, msg, cand, w, std::size_t(k), spare, S));
        formCandidates<Complex>(g, ops, msg, cand, w, nb, g.rev[k] - g.starV[nb], heap);
    }
}

// Sweeps until converged or MaxIter (>= 1) on the schedule given.
template <bool Complex, typename Ops>
Report run(const Graph& g, const Ops& ops, Schedule schedule, std::int32_t MaxIter, double OptTol, const Tables& t,
           const Work& work) {
    const std::size_t S = std::size_t(g.nStates);
    const Rows msg{t.msgR, t.msgI, S}, cand{t.candR, t.candI, S}, w{work.rowsR, work.rowsI, S};
    const double tol = Complex ? OptTol * OptTol : OptTol;
    Heap heap{work.residual, work.heap, work.where, g.nEdges};
    if (schedule == kResidual) {
        for (std::int32_t k = 0; k < g.nEdges; k++) {
            heap.at[k] = heap.where[k] = k;
            heap.r[k] = 0;
        }
        for (std::int32_t n = 0; n < g.nNodes; n++)
            eachOutgoing<Complex>(g, ops, msg, w, n, -1, [&](std::int32_t k, double* tR, double* tI, std::size_t spare) {
                ops.form(n, k, tR, tI, cand.r(std::size_t(k)), cand.i(std::size_t(k)), w.r(spare), w.i(spare));
                heap.r[k] = residualOf<Complex>(ops, msg, cand, w, std::size_t(k), spare, g.nStates);
            });
        for (std::int32_t i = g.nEdges / 2 - 1; i >= 0; i--) heap.down(i);
    }
    Report report = {0, false, std::numeric_limits<double>::quiet_NaN(), 0};
    bool done = false, go = true;
    while (!done && go && report.sweeps < MaxIter) {
        if (schedule == kResidual)
            residualSweep<Complex>(g, ops, msg, cand, w, &heap);
        else
            sequentialSweep<Complex>(g, ops, msg, w, report.sweeps % 2 == 1);
        const Rows old{t.belR[report.last], t.belI[report.last], S};
        const Rows bel{t.belR[1 - report.last], t.belI[1 - report.last], S};
        double largest;
        done = beliefStep<Complex>(g, ops, msg, w, old, bel, tol, &largest);
        report.delta = Complex ? std::sqrt(largest) : largest;
        report.sweeps++;
        report.last = 1 - report.last;
        go = ops.sweepDone(report.sweeps, report.delta);
    }
    report.converged = done;
    return report;
}

}  // namespace scheduled
