// The synchronous sum-product sweeps, written once for real and for complex
// arithmetic (Complex = false: * and /; true: the R/I pairs of complex_ops.h,
// the squared-modulus test).  Kestrane and Vossiter run it; each module
// brings its own trace lines and refusal text as a Trace policy:
//
//   struct Trace {
//       static const char* const maximizeRefusal;        // Maximize != 0
//       static void iteration(double shown);             // start of a sweep
//       static void node(n, d, base);                    // message step, each node
//       static void slot(j, nb, k);                      // ... each slot
//       static void potential(j, pot_ijR, pot_ijI, S);   // the oriented potential
//       static void multiplying(neighbour);              // before each lookup of temp
//       static void temp(tempR, tempI, S);
//       static void newm(newmR, newmI, S);
//       static void newMessages(new_msgR, new_msgI, E, S);
//       static void product(prodR, prodI, S);            // belief step, each node
//       static void newBeliefs(new_belR, new_belI, V, S);
//       static void entry(nb, ob, err);                  // convergence test, each entry
//       static void converged(flag);
//       static void lookup(from, to);                    // findEdge (star_graph.h), as stated
//       static void checking(p, value, to);
//   };
//
// Message k from n to nb = starE[k]:
//     newm(a) = Σ_b ψ_k(b, a) · temp(b),  temp = NodePot(n, ·) · Π_{slots i ≠ j} old_msg[rev_i]
// with ψ_k reading slice k with its first index over the states of the
// lower-numbered end: ψ_k(b, a) = EdgePot(b, a, k) when n < nb, EdgePot(a, b, k)
// otherwise; new_msg[k] = newm / Σ newm.  Beliefs new_bel[n] ∝ NodePot(n, ·) ·
// Π_j new_msg[rev_j].  Converged when no entry moved by more than OptTol:
// |Δ| (real) or |Δ|² against OptTol² (complex), every entry visited.
//
// Two roads, the same numbers:
//   - as stated (traced builds, graphs whose runs overlap): every reverse edge
//     looked up where it is used, every product formed factor by factor, the
//     new tables copied into the old ones;
//   - fast (everything else): the reverse-edge table, the products of the
//     other messages in registers (prefix and suffix products at nodes of high
//     degree), beliefs and the convergence test in one pass, old and new
//     tables exchanged, and the nodes split over threads (worker_pool.h).  A
//     synchronous sweep reads only the previous sweep's messages, so the
//     split changes no result; the converged flag and the change are reduced
//     by the same rules as one pass over every entry.
// Every running product of messages is kept in range (scaled_rows.h).  The
// fast road forms the products of a node of low degree plainly and tests the
// normaliser they feed: a product that left the range on its way leaves it
// out of the safe range too, and only then is the product formed again, row
// by row kept in range (out of line, so that the common road keeps its rows
// in registers).  Where the plain product stays in range the results are
// those of the plain product, bit for bit.
//
// A module may vary the scheme through a Policy (the last template argument,
// PlainScheme by default: no variation, nothing of it compiled in):
//
//   struct Policy {
//       static constexpr bool kHooks;   // false: none of the below is called
//       static constexpr bool kMax;     // real: newm(a) = max_b ψ_k(b, a)·temp(b)
//       // where ψ_k lies: its slice, and whether b runs at stride 1 in it
//       // (ψ_k(b, a) at b + a·S) or at stride S (at a + b·S)
//       static bool slice(m, n, nb, k, S, &R, &I);
//       // after new_msg[k] = newm / Σ newm, with old_msg[k] and S doubles of scratch
//       static void finishMessage(m, newR, newI, oldR, oldI, scratchR, scratchI, S);
//       static bool sweepDone(m, report);   // the calling thread, after every sweep:
//                                           // false ends the run there (tables whole)
//       static std::int32_t threadCount(m); // parts wanted (threaded builds)
//   };
//
// A policy that sweeps a share of a graph split over processes adds the cut
// exchange (fast road only; without kCutExchange none of it is compiled in):
//
//   static constexpr bool kCutExchange = true;
//   static void beforeMessages(m, f);  // the tables of this sweep (FlatTables)
//   static void afterMessages(m, f);   // own messages formed; the cut's arrive
//   static void reduceTest(m, &done, &largest);  // this share's test, made the whole's
#pragma once

#include "allocator.h"
#include "complex_ops.h"
#include "fixed_states.h"
#include "row_tables.h"
#include "scaled_rows.h"
#include "star_graph.h"
#include "worker_pool.h"

#include <cmath>
#include <cstdint>
#include <limits>

struct SumProductModel {
    std::int32_t nNodes, nStates, nEdges;
    const double *NodePotR, *NodePotI;  // nNodes x nStates; I null in real arithmetic
    const double *EdgePotR, *EdgePotI;  // nStates x nStates x nEdges
    std::int32_t Maximize, MaxIter;
    double OptTol;
    const StarGraph* graph;
    const std::int32_t* rev;  // reverseEdgeTable(graph), or null where runs overlap
};

// The module's tables (allocRows: each table's rows lie in one block), imaginary
// parts null in real arithmetic.  The engine may exchange old and new tables.
struct SumProductTables {
    double **prod_of_msgsR, **old_belR, **new_belR, **old_msgR, **new_msgR;
    double **prod_of_msgsI, **old_belI, **new_belI, **old_msgI, **new_msgI;
    double *newmR, *newmI, *pot_ijR, *pot_ijI, *tempR, *tempI;
};

// What a run reports: the sweeps run (the converged one included), whether
// the last sweep's test succeeded, and that sweep's largest change measured
// as the test measures it: max |Δ| over the belief entries (real), or
// sqrt(max |Δ|²) (complex, one root of the largest square).  NaN when some
// entry's change was NaN, and NaN after zero sweeps (nothing was measured).
// refusal: null, or why the scheme refused the model in its first sweep (the
// tables are then the caller's to release, their values undefined).
struct SweepReport {
    std::int32_t sweeps;
    bool converged;
    double delta;
    const char* refusal;
};

// A trace that prints nothing, for gateways of our own and tests; a user adds
// its maximizeRefusal:  struct Quiet : SilentTrace { static const char* const maximizeRefusal; };
struct SilentTrace {
    static void iteration(double) {}
    static void node(std::int32_t, std::int32_t, std::int32_t) {}
    static void slot(std::int32_t, std::int32_t, std::int32_t) {}
    static void potential(std::int32_t, const double*, const double*, std::int32_t) {}
    static void multiplying(std::int32_t) {}
    static void temp(const double*, const double*, std::int32_t) {}
    static void newm(const double*, const double*, std::int32_t) {}
    static void newMessages(double* const*, double* const*, std::int32_t, std::int32_t) {}
    static void product(const double*, const double*, std::int32_t) {}
    static void newBeliefs(double* const*, double* const*, std::int32_t, std::int32_t) {}
    static void entry(double, double, double) {}
    static void converged(bool) {}
    static void lookup(std::int32_t, std::int32_t) {}
    static void checking(std::int32_t, std::int32_t, std::int32_t) {}
};

// The scheme as stated: Kestrane and Vossiter.
struct PlainScheme {
    static constexpr bool kHooks = false;
    static constexpr bool kMax = false;
};

namespace sumproduct {

// Slice k of an edge-potential array, nStates² entries from its first.
inline const double* edgeSlice(const double* EdgePot, std::int32_t k, std::int32_t S) {
    return EdgePot ? EdgePot + std::size_t(k) * std::size_t(S) * std::size_t(S) : nullptr;
}

// Entry (n, s) of NodePot.
inline double nodePot(const double* NodePot, const SumProductModel& m, std::int32_t n, std::int32_t s) {
    return NodePot[at2(n, m.nNodes, s)];
}

// a ← a·b, entry by entry; both halves formed from a before it changes.
template <bool Complex>
inline void multiplyInto(double* aR, double* aI, const double* bR, const double* bI, std::int32_t S) {
    for (std::int32_t s = 0; s < S; s++) {
        if constexpr (Complex) {
            const double r = multiplyR(aR[s], aI[s], bR[s], bI[s]);
            aI[s] = multiplyI(aR[s], aI[s], bR[s], bI[s]);
            aR[s] = r;
        } else {
            aR[s] *= bR[s];
        }
    }
}

template <bool Complex>
inline int keepRowInRange(double* R, double* I, std::int32_t S) {
    if constexpr (Complex)
        return keepInRange(R, I, S);
    else
        return keepInRange(R, S);
}

template <bool Complex>
inline bool rowInSafeRange(const double* R, const double* I, std::int32_t S) {
    if constexpr (Complex)
        return inSafeRange(largestMagnitude(R, I, S));
    else
        return inSafeRange(largestMagnitude(R, S));
}

template <bool Complex>
inline void loadNodePot(const SumProductModel& m, std::int32_t n, double* R, double* I, std::int32_t S) {
    for (std::int32_t s = 0; s < S; s++) {
        R[s] = nodePot(m.NodePotR, m, n, s);
        if constexpr (Complex) I[s] = nodePot(m.NodePotI, m, n, s);
    }
}

// out = v / Z for count entries (complex: one |Z|² for them all, the
// quotients those of divideR and divideI); out may be v.
template <bool Complex>
inline void divideRow(const double* vR, const double* vI, double* outR, double* outI, std::size_t count, double ZR,
                      double ZI) {
    if constexpr (Complex) {
        const Wide norm = divisorNorm(ZR, ZI);
        for (std::size_t s = 0; s < count; s++) {
            const double r = divideByR(vR[s], vI[s], ZR, ZI, norm), i = divideByI(vR[s], vI[s], ZR, ZI, norm);
            outR[s] = r;
            outI[s] = i;
        }
    } else {
        for (std::size_t s = 0; s < count; s++) outR[s] = vR[s] / ZR;
    }
}

// Σ v from the first entry, and whether that normaliser lies in the safe
// range (complex: the larger magnitude of its parts).  A product that left
// the range on its way, to 0, to an infinity or far from 1, leaves its sum
// out of the range too (unless the potentials themselves lie near the ends
// of the range of double); a sum in range means the plain product never
// left the range, and is taken as it is.
template <bool Complex>
inline void rowSum(const double* vR, const double* vI, std::int32_t S, double* ZR, double* ZI) {
    *ZR = *ZI = 0;
    for (std::int32_t s = 0; s < S; s++) {
        *ZR += vR[s];
        if constexpr (Complex) *ZI += vI[s];
    }
}

template <bool Complex>
inline bool sumInSafeRange(double ZR, double ZI) {
    const double a = std::fabs(ZR), b = Complex ? std::fabs(ZI) : 0;
    return inSafeRange(a > b ? a : b);
}

// out = v / Σ v, the sum taken from the first entry.
template <bool Complex>
inline void normaliseInto(const double* vR, const double* vI, double* __restrict outR, double* __restrict outI,
                          std::int32_t S) {
    double ZR = 0, ZI = 0;
    for (std::int32_t s = 0; s < S; s++) {
        ZR += vR[s];
        if constexpr (Complex) ZI += vI[s];
    }
    divideRow<Complex>(vR, vI, outR, outI, std::size_t(S), ZR, ZI);
}

// newm(a) = Σ_b ψ_k(b, a)·temp(b), each sum over b in ascending order from 0,
// with ψ_k(b, a) at b·StrideB + a·strideA of the slice (max-product: the
// largest term instead of the sum; a NaN term makes the entry NaN).
template <bool Complex, int FixedS, int StrideB, bool Max = false>
inline void formNewmStrided(const double* __restrict sliceR, const double* __restrict sliceI,
                            const double* __restrict tR, const double* __restrict tI, double* __restrict newR,
                            double* __restrict newI, std::int32_t runtimeS) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    const std::size_t strideB = StrideB == 1 ? 1 : std::size_t(S), strideA = StrideB == 1 ? std::size_t(S) : 1;
    if (!Complex && !Max && StrideB != 1) {
        // ψ_k(b, ·) lies contiguous: every sum at once, b outermost (the same
        // sums in the same order, side by side).
        for (std::int32_t a = 0; a < S; a++) newR[a] = 0;
        for (std::int32_t b = 0; b < S; b++) {
            const double tb = tR[b];
            const double* col = sliceR + std::size_t(b) * std::size_t(S);
            for (std::int32_t a = 0; a < S; a++) newR[a] = col[a] * tb + newR[a];
        }
        return;
    }
    for (std::int32_t a = 0; a < S; a++) {
        double accR = 0, accI = 0;
        bool nan = false;
        for (std::int32_t b = 0; b < S; b++) {
            const std::size_t at = b * strideB + a * strideA;
            if constexpr (Max && !Complex) {
                const double term = sliceR[at] * tR[b];
                accR = b == 0 || term > accR ? term : accR;
                nan |= term != term;
            } else if constexpr (Complex) {
                accR = accR + multiplyR(sliceR[at], sliceI[at], tR[b], tI[b]);
                accI = accI + multiplyI(sliceR[at], sliceI[at], tR[b], tI[b]);
            } else {
                accR = sliceR[at] * tR[b] + accR;
            }
        }
        if constexpr (Max && !Complex)
            newR[a] = nan ? std::numeric_limits<double>::quiet_NaN() : accR;
        else
            newR[a] = accR;
        if constexpr (Complex) newI[a] = accI;
    }
}

// Slice k as the message from n to nb reads it; true when b runs at stride 1
// (ψ_k(b, a) at b + a·S).
template <typename Policy>
inline bool potentialOf(const SumProductModel& m, const double* EdgePotR, const double* EdgePotI, std::int32_t n,
                        std::int32_t nb, std::int32_t k, std::int32_t S, const double** sliceR,
                        const double** sliceI) {
    if constexpr (Policy::kHooks) {
        return Policy::slice(m, n, nb, k, S, sliceR, sliceI);
    } else {
        (void)m;
        *sliceR = edgeSlice(EdgePotR, k, S);
        *sliceI = edgeSlice(EdgePotI, k, S);
        return n < nb;
    }
}

// ψ_k(b, a) = EdgePot(b, a, k) when n < nb (b at stride 1), EdgePot(a, b, k) otherwise.
template <bool Complex, int FixedS, typename Policy = PlainScheme>
inline void formNewm(const SumProductModel& m, std::int32_t n, std::int32_t nb, std::int32_t k,
                     const double* __restrict tR, const double* __restrict tI, double* __restrict newR,
                     double* __restrict newI, std::int32_t runtimeS) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    const double *sliceR, *sliceI;
    if (potentialOf<Policy>(m, m.EdgePotR, m.EdgePotI, n, nb, k, S, &sliceR, &sliceI))
        formNewmStrided<Complex, FixedS, 1, Policy::kMax>(sliceR, sliceI, tR, tI, newR, newI, S);
    else
        formNewmStrided<Complex, FixedS, 0, Policy::kMax>(sliceR, sliceI, tR, tI, newR, newI, S);
}

// ---------------------------------------------------------------------------
// The road as stated.

// Null, or the refusal met on the way.
template <bool Complex, typename Trace, typename Policy = PlainScheme>
const char* statedMessageStep(const SumProductModel& m, SumProductTables* t) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = m.nStates;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        if (DEBUG) Trace::node(n, d, base);
        for (std::int32_t j = 0; j < d; j++) {
            const std::int32_t k = base + j, nb = g.starE[k];
            if (DEBUG) {
                Trace::slot(j, nb, k);
                const double *sliceR, *sliceI;
                const bool bFirst = potentialOf<Policy>(m, m.EdgePotR, m.EdgePotI, n, nb, k, S, &sliceR, &sliceI);
                for (std::int32_t x = 0; x < S; x++)
                    for (std::int32_t y = 0; y < S; y++) {
                        const std::size_t from = bFirst ? at2(x, S, y) : at2(y, S, x);
                        t->pot_ijR[at2(x, S, y)] = sliceR[from];
                        if constexpr (Complex) t->pot_ijI[at2(x, S, y)] = sliceI[from];
                    }
                Trace::potential(j, t->pot_ijR, t->pot_ijI, S);
            }
            loadNodePot<Complex>(m, n, t->tempR, t->tempI, S);
            keepRowInRange<Complex>(t->tempR, t->tempI, S);
            for (std::int32_t i = 0; i < d; i++) {
                if (i == j) continue;
                if (DEBUG) Trace::multiplying(g.starE[base + i]);
                const std::int32_t r = reverseEdge<Trace>(g, m.rev, n, base + i);
                if (r < 0) return kEdgeNotFound;
                multiplyInto<Complex>(t->tempR, t->tempI, t->old_msgR[r], Complex ? t->old_msgI[r] : nullptr, S);
                keepRowInRange<Complex>(t->tempR, t->tempI, S);
            }
            if (DEBUG) Trace::temp(t->tempR, t->tempI, S);
            if (m.Maximize != 0) return Trace::maximizeRefusal;
            formNewm<Complex, 0, Policy>(m, n, nb, k, t->tempR, t->tempI, t->newmR, t->newmI, S);
            if (DEBUG) Trace::newm(t->newmR, t->newmI, S);
            normaliseInto<Complex>(t->newmR, t->newmI, t->new_msgR[k], Complex ? t->new_msgI[k] : nullptr, S);
            if constexpr (Policy::kHooks)
                Policy::finishMessage(m, t->new_msgR[k], Complex ? t->new_msgI[k] : nullptr, t->old_msgR[k],
                                      Complex ? t->old_msgI[k] : nullptr, t->newmR, t->newmI, S);
        }
    }
    return nullptr;
}

template <bool Complex, typename Trace>
const char* statedBeliefStep(const SumProductModel& m, SumProductTables* t) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = m.nStates;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        double* prodR = t->prod_of_msgsR[n];
        double* prodI = Complex ? t->prod_of_msgsI[n] : nullptr;
        loadNodePot<Complex>(m, n, prodR, prodI, S);
        keepRowInRange<Complex>(prodR, prodI, S);
        for (std::int32_t j = 0; j < d; j++) {
            const std::int32_t r = reverseEdge<Trace>(g, m.rev, n, base + j);
            if (r < 0) return kEdgeNotFound;
            multiplyInto<Complex>(prodR, prodI, t->new_msgR[r], Complex ? t->new_msgI[r] : nullptr, S);
            keepRowInRange<Complex>(prodR, prodI, S);
        }
        if (DEBUG) Trace::product(prodR, prodI, S);
        normaliseInto<Complex>(prodR, prodI, t->new_belR[n], Complex ? t->new_belI[n] : nullptr, S);
    }
    return nullptr;
}

// The change of one belief entry as the test measures it, and the running
// largest change (NaN sticks).
template <bool Complex>
inline double entryChange(double newR, double newI, double oldR, double oldI) {
    if constexpr (Complex)
        return absSquared(newR - oldR, newI - oldI);
    else
        return absoluteDif(newR, oldR);
}

inline void noteChange(double change, double* largest) {
    if (change != change || *largest != *largest)
        *largest = change != change ? change : *largest;
    else if (change > *largest)
        *largest = change;
}

template <bool Complex>
inline double testTolerance(double OptTol) {
    return Complex ? OptTol * OptTol : OptTol;
}

template <bool Complex>
inline double reportedDelta(double largest) {
    return Complex ? std::sqrt(largest) : largest;
}

template <bool Complex, typename Trace>
bool statedConvergenceTest(const SumProductModel& m, const SumProductTables& t, double* largest) {
    const double tol = testTolerance<Complex>(m.OptTol);
    bool converged = true;
    for (std::int32_t n = 0; n < m.nNodes; n++)
        for (std::int32_t s = 0; s < m.nStates; s++) {
            const double nbR = t.new_belR[n][s], obR = t.old_belR[n][s];
            const double change = Complex ? entryChange<Complex>(nbR, t.new_belI[n][s], obR, t.old_belI[n][s])
                                          : entryChange<Complex>(nbR, 0, obR, 0);
            if (DEBUG) Trace::entry(nbR, obR, absoluteDif(nbR, obR));
            noteChange(change, largest);
            if (clearsConverged(change, tol)) converged = false;
        }
    return converged;
}

template <bool Complex>
void exchangeOldAndNew(SumProductTables* t) {
    exchangeRowTables(&t->old_belR, &t->new_belR);
    exchangeRowTables(&t->old_msgR, &t->new_msgR);
    if constexpr (Complex) {
        exchangeRowTables(&t->old_belI, &t->new_belI);
        exchangeRowTables(&t->old_msgI, &t->new_msgI);
    }
}

template <bool Complex, typename Trace, typename Policy = PlainScheme>
SweepReport runStated(const SumProductModel& m, SumProductTables* t) {
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    SweepReport report = {0, false, std::numeric_limits<double>::quiet_NaN(), nullptr};
    bool done = false, go = true;
    while (!done && go && report.sweeps < m.MaxIter) {
        if (DEBUG) Trace::iteration(static_cast<double>(report.sweeps));
        if ((report.refusal = statedMessageStep<Complex, Trace, Policy>(m, t))) return report;
        if (DEBUG) Trace::newMessages(t->new_msgR, t->new_msgI, E, S);
        if ((report.refusal = statedBeliefStep<Complex, Trace>(m, t))) return report;
        if (DEBUG) Trace::newBeliefs(t->new_belR, t->new_belI, V, S);
        double largest = 0;
        done = statedConvergenceTest<Complex, Trace>(m, *t, &largest);
        report.delta = reportedDelta<Complex>(largest);
        if (DEBUG) Trace::converged(done);
        report.sweeps++;
        if constexpr (Policy::kHooks) go = Policy::sweepDone(m, report);
        // The new values become the old ones: where every row is rewritten by
        // the next sweep (each position in exactly one run), by exchanging.
        if (m.graph->exactCover) {
            exchangeOldAndNew<Complex>(t);
        } else {
            copyRowTable(t->new_belR, t->old_belR, V, S);
            copyRowTable(t->new_msgR, t->old_msgR, E, S);
            if constexpr (Complex) {
                copyRowTable(t->new_belI, t->old_belI, V, S);
                copyRowTable(t->new_msgI, t->old_msgI, E, S);
            }
        }
    }
    // After an exchange the last sweep's values sit in the old tables.
    if (report.sweeps > 0 && m.graph->exactCover) exchangeOldAndNew<Complex>(t);
    report.converged = done;
    return report;
}

// ---------------------------------------------------------------------------
// The fast road.

// One sweep's tables as flat blocks: row r of a table at r·nStates.
struct FlatTables {
    const double *oldMsgR, *oldMsgI, *oldBelR, *oldBelI;
    double *newMsgR, *newMsgI, *newBelR, *newBelI;
};

// Per part: its node range, room for prefix and suffix products, and its
// share of the convergence test.
struct PartState {
    std::int32_t firstNode, endNode;
    double *suffixR, *suffixI;  // (maxDegree + 1) x nStates
    double *tempR, *tempI, *newmR, *newmI, *prodR, *prodI;  // nStates each, where it is not fixed
    bool converged;
    double largest;
};

// Up to this degree each slot's product of the other messages is formed in
// registers, factor by factor in slot order; above it from prefix and suffix
// products, 3d row products per node instead of d(d − 1).
const std::int32_t kRegisterDegree = kDirectDegree;

// The pointers one part's message step reads and writes, held apart from the
// model so that writing a message cannot be taken to change them.
struct MessageStreams {
    const double *__restrict edgeR, *__restrict edgeI;      // EdgePot
    const double *__restrict oldR, *__restrict oldI;        // old messages
    double *__restrict outR, *__restrict outI;              // new messages
    const std::int32_t *__restrict rev, *__restrict starE;
    const SumProductModel* model;  // for a policy's hooks
};

// Message k = base + j of n from temp: newm, then normalised into row k.
// Returns false, writing nothing, where the normaliser lies out of the safe
// range and always is false (temp is then formed again, kept in range).
template <bool Complex, int FixedS, typename Policy = PlainScheme>
inline bool sendMessage(const MessageStreams& c, std::int32_t n, std::int32_t k, const double* __restrict tR,
                        const double* __restrict tI, double* __restrict nR, double* __restrict nI,
                        std::int32_t runtimeS, bool always) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    const std::size_t rowS = std::size_t(S), SS = rowS * rowS;
    const double* sliceR = c.edgeR + std::size_t(k) * SS;
    const double* sliceI = Complex ? c.edgeI + std::size_t(k) * SS : nullptr;
    bool bFirst = n < c.starE[k];
    if constexpr (Policy::kHooks) bFirst = Policy::slice(*c.model, n, c.starE[k], k, S, &sliceR, &sliceI);
    if (bFirst)
        formNewmStrided<Complex, FixedS, 1, Policy::kMax>(sliceR, sliceI, tR, tI, nR, nI, S);
    else
        formNewmStrided<Complex, FixedS, 0, Policy::kMax>(sliceR, sliceI, tR, tI, nR, nI, S);
    double ZR, ZI;
    rowSum<Complex>(nR, nI, S, &ZR, &ZI);
    if (!always && !sumInSafeRange<Complex>(ZR, ZI)) return false;
    divideRow<Complex>(nR, nI, c.outR + std::size_t(k) * rowS, Complex ? c.outI + std::size_t(k) * rowS : nullptr,
                       rowS, ZR, ZI);
    if constexpr (Policy::kHooks)
        Policy::finishMessage(*c.model, c.outR + std::size_t(k) * rowS, Complex ? c.outI + std::size_t(k) * rowS : nullptr,
                              c.oldR + std::size_t(k) * rowS, Complex ? c.oldI + std::size_t(k) * rowS : nullptr, nR,
                              nI, S);
    return true;
}

// temp of slot j formed row by row, kept in range: where the plain product
// left the safe range (rare, so out of line).
template <bool Complex>
STARMRF_NOINLINE void slotProductInRange(const double* phiR, const double* phiI, const double* const* inR,
                                         const double* const* inI, std::int32_t d, std::int32_t j, double* tR,
                                         double* tI, std::int32_t S) {
    for (std::int32_t s = 0; s < S; s++) {
        tR[s] = phiR[s];
        if constexpr (Complex) tI[s] = phiI[s];
    }
    keepRowInRange<Complex>(tR, tI, S);
    for (std::int32_t i = 0; i < d; i++) {
        if (i == j) continue;
        multiplyInto<Complex>(tR, tI, inR[i], Complex ? inI[i] : nullptr, S);
        keepRowInRange<Complex>(tR, tI, S);
    }
}

// Message base + j with its temp formed again, kept in range (out of line);
// rows on the stack for a fixed state count, else the part's rows spare*.
template <bool Complex, int FixedS, typename Policy = PlainScheme>
STARMRF_NOINLINE void sendInRange(const MessageStreams& c, std::int32_t n, std::int32_t k, const double* phiR,
                                  const double* phiI, const double* const* inR, const double* const* inI,
                                  std::int32_t d, std::int32_t j, std::int32_t S, double* spareR, double* spareI,
                                  double* spare2R, double* spare2I) {
    double tRl[FixedS ? FixedS : 1], tIl[FixedS ? FixedS : 1], nRl[FixedS ? FixedS : 1], nIl[FixedS ? FixedS : 1];
    double* tR = FixedS ? tRl : spareR;
    double* tI = FixedS ? tIl : spareI;
    double* nR = FixedS ? nRl : spare2R;
    double* nI = FixedS ? nIl : spare2I;
    slotProductInRange<Complex>(phiR, phiI, inR, inI, d, j, tR, tI, S);
    sendMessage<Complex, FixedS, Policy>(c, n, k, tR, tI, nR, nI, S, true);
}

// Every message of node n, of degree D (1 ... kRegisterDegree), from its
// node potential phi and the old messages into it: each slot's product of
// the others in slot order, formed state by state in registers; formed again
// row by row, kept in range, in the rare case that it left the safe range.
template <bool Complex, int FixedS, int D, typename Policy = PlainScheme>
inline void sendFromRegisters(const MessageStreams& c, std::int32_t n, std::int32_t base,
                              const double* __restrict phiR, const double* __restrict phiI, double* __restrict tR,
                              double* __restrict tI, double* __restrict nR, double* __restrict nI,
                              std::int32_t runtimeS) {
    const std::int32_t S = FixedS ? FixedS : runtimeS;
    const std::size_t rowS = std::size_t(S);
    const double *inR[D], *inI[D];
    for (int i = 0; i < D; i++) {
        inR[i] = c.oldR + std::size_t(c.rev[base + i]) * rowS;
        inI[i] = Complex ? c.oldI + std::size_t(c.rev[base + i]) * rowS : nullptr;
    }
    for (int j = 0; j < D; j++) {
        for (std::int32_t s = 0; s < S; s++) {
            double xR = phiR[s], xI = Complex ? phiI[s] : 0;
            for (int i = 0; i < D; i++) {
                if (i == j) continue;
                if constexpr (Complex) {
                    const double r = multiplyR(xR, xI, inR[i][s], inI[i][s]);
                    xI = multiplyI(xR, xI, inR[i][s], inI[i][s]);
                    xR = r;
                } else {
                    xR *= inR[i][s];
                }
            }
            tR[s] = xR;
            if constexpr (Complex) tI[s] = xI;
        }
        if (!sendMessage<Complex, FixedS, Policy>(c, n, base + j, tR, tI, nR, nI, S, false))
            sendInRange<Complex, FixedS, Policy>(c, n, base + j, phiR, phiI, inR, inI, D, j, S, FixedS ? nullptr : tR,
                                         FixedS ? nullptr : tI, FixedS ? nullptr : nR, FixedS ? nullptr : nI);
    }
}

template <bool Complex, int FixedS, typename Policy = PlainScheme>
void fastMessages(const SumProductModel& m, const FlatTables& f, PartState* part) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    const std::size_t rowS = std::size_t(S);
    const std::int32_t* rev = m.rev;
    double* scratchR = part->suffixR;
    double* scratchI = part->suffixI;
    // A fixed state count: temp and newm in registers; otherwise in the part's scratch.
    double tRl[FixedS ? FixedS : 1], tIl[FixedS ? FixedS : 1], nRl[FixedS ? FixedS : 1], nIl[FixedS ? FixedS : 1];
    double* tR = FixedS ? tRl : part->tempR;
    double* tI = FixedS ? tIl : part->tempI;
    double* nR = FixedS ? nRl : part->newmR;
    double* nI = FixedS ? nIl : part->newmI;
    const MessageStreams c = {m.EdgePotR, m.EdgePotI, f.oldMsgR, f.oldMsgI, f.newMsgR, f.newMsgI, rev, g.starE, &m};
    double phiRl[FixedS ? FixedS : 1], phiIl[FixedS ? FixedS : 1];
    double* phiR = FixedS ? phiRl : part->prodR;  // the belief step's room, free here
    double* phiI = FixedS ? phiIl : part->prodI;
    for (std::int32_t n = part->firstNode; n < part->endNode; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        if (d <= kRegisterDegree) {
            if (d == 0) continue;
            loadNodePot<Complex>(m, n, phiR, phiI, S);
            switch (d) {
                case 1: sendFromRegisters<Complex, FixedS, 1, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S); break;
                case 2: sendFromRegisters<Complex, FixedS, 2, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S); break;
                case 3: sendFromRegisters<Complex, FixedS, 3, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S); break;
                case 4: sendFromRegisters<Complex, FixedS, 4, Policy>(c, n, base, phiR, phiI, tR, tI, nR, nI, S); break;
            }
            continue;
        }
        // Suffix row j = Π_{i > j} in_i (row d − 1 is 1); row d is the running
        // prefix NodePot(n, ·)·Π_{i < j} in_i.  Each row is kept in range on
        // its own: temp = prefix × suffix row is normalised later.
        auto inRow = [&](const double* msg, std::int32_t i) { return msg + std::size_t(rev[base + i]) * rowS; };
        double* lastR = scratchR + std::size_t(d - 1) * rowS;
        double* lastI = Complex ? scratchI + std::size_t(d - 1) * rowS : nullptr;
        for (std::int32_t s = 0; s < S; s++) {
            lastR[s] = 1.0;
            if constexpr (Complex) lastI[s] = 0.0;
        }
        for (std::int32_t j = d - 2; j >= 0; j--) {
            double* rowR = scratchR + std::size_t(j) * rowS;
            double* rowI = Complex ? scratchI + std::size_t(j) * rowS : nullptr;
            const double* mR = inRow(f.oldMsgR, j + 1);
            const double* mI = Complex ? inRow(f.oldMsgI, j + 1) : nullptr;
            for (std::int32_t s = 0; s < S; s++) {
                if constexpr (Complex) {
                    rowR[s] = multiplyR(mR[s], mI[s], rowR[s + S], rowI[s + S]);
                    rowI[s] = multiplyI(mR[s], mI[s], rowR[s + S], rowI[s + S]);
                } else {
                    rowR[s] = mR[s] * rowR[s + S];
                }
            }
            keepRowInRange<Complex>(rowR, rowI, S);
        }
        double* preR = scratchR + std::size_t(d) * rowS;
        double* preI = Complex ? scratchI + std::size_t(d) * rowS : nullptr;
        loadNodePot<Complex>(m, n, preR, preI, S);
        keepRowInRange<Complex>(preR, preI, S);
        for (std::int32_t j = 0; j < d; j++) {
            const double* rowR = scratchR + std::size_t(j) * rowS;
            const double* rowI = Complex ? scratchI + std::size_t(j) * rowS : nullptr;
            for (std::int32_t s = 0; s < S; s++) {
                if constexpr (Complex) {
                    tR[s] = multiplyR(preR[s], preI[s], rowR[s], rowI[s]);
                    tI[s] = multiplyI(preR[s], preI[s], rowR[s], rowI[s]);
                } else {
                    tR[s] = preR[s] * rowR[s];
                }
            }
            keepRowInRange<Complex>(tR, tI, S);
            sendMessage<Complex, FixedS, Policy>(c, n, base + j, tR, tI, nR, nI, S, true);
            if (j + 1 < d) {
                multiplyInto<Complex>(preR, preI, inRow(f.oldMsgR, j), Complex ? inRow(f.oldMsgI, j) : nullptr, S);
                keepRowInRange<Complex>(preR, preI, S);
            }
        }
    }
}

// prod = NodePot(n, ·) × the messages into n at rows at[0 ... d − 1], in slot
// order; D > 0 fixes the degree at compile time.
template <bool Complex, int FixedS, int D>
inline void beliefProduct(const SumProductModel& m, const FlatTables& f, std::int32_t n, const std::int32_t* at,
                          std::int32_t runtimeD, double* pR, double* pI, bool scaled) {
    const std::int32_t S = FixedS ? FixedS : m.nStates, d = D ? D : runtimeD;
    const std::size_t rowS = std::size_t(S);
    loadNodePot<Complex>(m, n, pR, pI, S);
    if (scaled) keepRowInRange<Complex>(pR, pI, S);
    for (std::int32_t j = 0; j < d; j++) {
        const std::size_t row = std::size_t(at[j]) * rowS;
        multiplyInto<Complex>(pR, pI, f.newMsgR + row, Complex ? f.newMsgI + row : nullptr, S);
        if (scaled) keepRowInRange<Complex>(pR, pI, S);
    }
}

template <bool Complex>
STARMRF_NOINLINE void beliefProductInRange(const SumProductModel& m, const FlatTables& f, std::int32_t n,
                                           const std::int32_t* at, std::int32_t d, double* pR, double* pI) {
    beliefProduct<Complex, 0, 0>(m, f, n, at, d, pR, pI, true);
}

// Beliefs of the part's nodes from this sweep's messages, and the part's
// share of the convergence test.
template <bool Complex, int FixedS>
void fastBeliefs(const SumProductModel& m, const FlatTables& f, PartState* part) {
    const StarGraph& g = *m.graph;
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    const std::size_t rowS = std::size_t(S);
    const double tol = testTolerance<Complex>(m.OptTol);
    double pRl[FixedS ? FixedS : 1], pIl[FixedS ? FixedS : 1];
    double* pR = FixedS ? pRl : part->prodR;
    double* pI = FixedS ? pIl : part->prodI;
    bool converged = true, sawNaN = false;
    double largest = 0;
    for (std::int32_t n = part->firstNode; n < part->endNode; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        const std::int32_t* at = m.rev + base;
        switch (d) {  // plainly first
            case 0: beliefProduct<Complex, FixedS, 0>(m, f, n, at, 0, pR, pI, false); break;
            case 1: beliefProduct<Complex, FixedS, 1>(m, f, n, at, 1, pR, pI, false); break;
            case 2: beliefProduct<Complex, FixedS, 2>(m, f, n, at, 2, pR, pI, false); break;
            case 3: beliefProduct<Complex, FixedS, 3>(m, f, n, at, 3, pR, pI, false); break;
            case 4: beliefProduct<Complex, FixedS, 4>(m, f, n, at, 4, pR, pI, false); break;
            default: beliefProduct<Complex, FixedS, 0>(m, f, n, at, d, pR, pI, false); break;
        }
        double ZR, ZI;
        rowSum<Complex>(pR, pI, S, &ZR, &ZI);
        double* belR = f.newBelR + std::size_t(n) * rowS;
        double* belI = Complex ? f.newBelI + std::size_t(n) * rowS : nullptr;
        if (sumInSafeRange<Complex>(ZR, ZI)) {
            divideRow<Complex>(pR, pI, belR, belI, rowS, ZR, ZI);
        } else {  // again, kept in range
            double fixR[FixedS ? FixedS : 1], fixI[FixedS ? FixedS : 1];
            double* outR = FixedS ? fixR : pR;
            double* outI = FixedS ? fixI : pI;
            beliefProductInRange<Complex>(m, f, n, at, d, outR, outI);
            normaliseInto<Complex>(outR, outI, belR, belI, S);
        }
        const double* oldR = f.oldBelR + std::size_t(n) * rowS;
        const double* oldI = Complex ? f.oldBelI + std::size_t(n) * rowS : nullptr;
        for (std::int32_t s = 0; s < S; s++) {
            const double change = Complex ? entryChange<Complex>(belR[s], belI[s], oldR[s], oldI[s])
                                          : entryChange<Complex>(belR[s], 0, oldR[s], 0);
            sawNaN = sawNaN || change != change;
            largest = change > largest ? change : largest;
            if (clearsConverged(change, tol)) converged = false;
        }
    }
    part->converged = converged;
    part->largest = sawNaN ? std::numeric_limits<double>::quiet_NaN() : largest;
}

template <bool Complex, int FixedS, typename Policy = PlainScheme>
struct FastSweepTask {
    const SumProductModel* m;
    FlatTables f;
    PartState* parts;
    static void messages(void* self, std::int32_t p) {
        FastSweepTask* t = static_cast<FastSweepTask*>(self);
        fastMessages<Complex, FixedS, Policy>(*t->m, t->f, &t->parts[p]);
    }
    static void beliefs(void* self, std::int32_t p) {
        FastSweepTask* t = static_cast<FastSweepTask*>(self);
        fastBeliefs<Complex, FixedS>(*t->m, t->f, &t->parts[p]);
    }
};

// The first error the stated road meets in its first sweep, or null: node by
// node, slot 0 looks up slots 1 ... d − 1, then the Maximize test, then slot 1
// looks up slot 0; then the belief step looks up every entry.
inline const char* firstSweepError(const SumProductModel& m, const char* maximizeRefusal) {
    const StarGraph& g = *m.graph;
    const char* const notFound = kEdgeNotFound;
    for (std::int32_t n = 0; n < m.nNodes; n++) {
        const std::int32_t base = runStart(g, n), d = runLength(g, n);
        if (d <= 0) continue;
        for (std::int32_t i = 1; i < d; i++)
            if (m.rev[base + i] < 0) return notFound;
        if (m.Maximize != 0) return maximizeRefusal;
        if (d > 1 && m.rev[base] < 0) return notFound;
    }
    for (std::int32_t n = 0; n < m.nNodes; n++)
        for (std::int32_t p = runStart(g, n); p < runStart(g, n) + runLength(g, n); p++)
            if (m.rev[p] < 0) return notFound;
    return nullptr;
}

// Below this much work ((nEdges + nNodes)·nStates) per part, splitting costs
// more than it gains.
const std::int64_t kWorkPerPart = 16384;

// Node ranges of about equal work (degree + 1 per node), at most wanted parts.
inline std::int32_t splitNodes(const StarGraph& g, std::int32_t nStates, std::int32_t wanted, PartState* parts) {
    const std::int64_t work = (std::int64_t(g.nEdges) + g.nNodes) * (nStates > 0 ? nStates : 1);
    std::int64_t count = work / kWorkPerPart;
    if (count > wanted) count = wanted;
    if (count > g.nNodes) count = g.nNodes;
    if (count < 1) count = 1;
    std::int64_t total = 0;
    for (std::int32_t n = 0; n < g.nNodes; n++) total += runLength(g, n) + 1;
    std::int32_t n = 0;
    std::int64_t done = 0;
    for (std::int32_t p = 0; p < count; p++) {
        parts[p].firstNode = n;
        const std::int64_t target = total * (p + 1) / count;
        while (n < g.nNodes && (done < target || p + 1 == count)) done += runLength(g, n++) + 1;
        parts[p].endNode = n;
    }
    return static_cast<std::int32_t>(count);
}

template <typename Policy, typename = void>
struct ExchangesCut {
    static constexpr bool value = false;
};
template <typename Policy>
struct ExchangesCut<Policy, decltype(void(Policy::kCutExchange))> {
    static constexpr bool value = Policy::kCutExchange;
};

template <bool Complex, int FixedS, typename Policy = PlainScheme>
SweepReport runFastWith(const SumProductModel& m, SumProductTables* t, PartState* parts, std::int32_t nParts) {
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    SweepReport report = {0, false, std::numeric_limits<double>::quiet_NaN(), nullptr};
    // block of a table: its rows lie one after another from row 0 (allocRows)
    double *belR[2] = {t->old_belR[V], t->new_belR[V]}, *msgR[2] = {t->old_msgR[E], t->new_msgR[E]};
    double *belI[2] = {nullptr, nullptr}, *msgI[2] = {nullptr, nullptr};
    if constexpr (Complex) {
        belI[0] = t->old_belI[V];
        belI[1] = t->new_belI[V];
        msgI[0] = t->old_msgI[E];
        msgI[1] = t->new_msgI[E];
    }
    // Rows of positions in no run are never written by a sweep and stay 0 in
    // the new tables; exchanging makes the initial old tables new ones, so
    // their such rows are cleared first (no sweep reads them).
    if (!m.graph->exactCover) {
        const StarGraph& g = *m.graph;
        const double uniform = 1.0 / S;
        for (std::size_t i = 0; i < std::size_t(E) * std::size_t(S); i++) msgR[0][i] = 0;
        for (std::int32_t n = 0; n < V; n++)
            for (std::int32_t k = runStart(g, n); k < runStart(g, n) + runLength(g, n); k++)
                for (std::int32_t s = 0; s < S; s++) msgR[0][std::size_t(k) * S + s] = uniform;
    }
    WorkerPool* pool = kThreaded ? startWorkers(nParts) : nullptr;
    FastSweepTask<Complex, FixedS, Policy> task;
    task.m = &m;
    task.parts = parts;
    int cur = 0;  // index of the old tables
    bool done = false, go = true;
    while (!done && go && report.sweeps < m.MaxIter) {
        task.f = {msgR[cur], msgI[cur], belR[cur], belI[cur], msgR[1 - cur], msgI[1 - cur], belR[1 - cur], belI[1 - cur]};
        if constexpr (ExchangesCut<Policy>::value) Policy::beforeMessages(m, task.f);
        runParts(pool, nParts, &FastSweepTask<Complex, FixedS, Policy>::messages, &task);
        if constexpr (ExchangesCut<Policy>::value) Policy::afterMessages(m, task.f);
        runParts(pool, nParts, &FastSweepTask<Complex, FixedS, Policy>::beliefs, &task);
        done = true;
        double largest = 0;
        for (std::int32_t p = 0; p < nParts; p++) {
            done = done && parts[p].converged;
            noteChange(parts[p].largest, &largest);
        }
        if constexpr (ExchangesCut<Policy>::value) Policy::reduceTest(m, &done, &largest);
        report.delta = reportedDelta<Complex>(largest);
        report.sweeps++;
        cur = 1 - cur;
        if constexpr (Policy::kHooks) go = Policy::sweepDone(m, report);
    }
    stopWorkers(pool);
    // The last sweep's values sit in the tables of index cur; the module's new
    // tables are those of index 1.
    if (report.sweeps > 0 && cur == 0) exchangeOldAndNew<Complex>(t);
    report.converged = done;
    return report;
}

inline void releaseParts(const Allocator& a, PartState* parts, std::int32_t nParts);

// The parts of the fast road and their scratch, from the caller's allocator
// on the calling thread; null where memory ran out.
inline PartState* allocateParts(const Allocator& a, const SumProductModel& m, bool complex, std::int32_t wanted,
                                std::int32_t* nParts) {
    PartState* parts = allocZeroed<PartState>(a, std::size_t(wanted));
    if (!parts) return nullptr;
    *nParts = splitNodes(*m.graph, m.nStates, wanted, parts);
    // Each part's prefix/suffix rows sized by the largest degree among its
    // own nodes: a hub costs its rows once, not once per thread.
    const StarGraph& g = *m.graph;
    const std::size_t rowS = std::size_t(m.nStates);
    for (std::int32_t p = 0; p < *nParts; p++) {
        std::int32_t degree = 0;
        for (std::int32_t n = parts[p].firstNode; n < parts[p].endNode; n++)
            if (runLength(g, n) > degree) degree = runLength(g, n);
        const std::size_t rows = std::size_t(degree) + 4;
        for (int half = 0; half < (complex ? 2 : 1); half++) {
            double* block = allocRaw<double>(a, rows * rowS);  // every row written before it is read
            if (!block) {
                releaseParts(a, parts, *nParts);
                return nullptr;
            }
            double** at[2][4] = {{&parts[p].suffixR, &parts[p].tempR, &parts[p].newmR, &parts[p].prodR},
                                 {&parts[p].suffixI, &parts[p].tempI, &parts[p].newmI, &parts[p].prodI}};
            *at[half][0] = block;
            for (int i = 1; i < 4; i++) *at[half][i] = block + (rows - 4 + std::size_t(i)) * rowS;
        }
    }
    return parts;
}

inline void releaseParts(const Allocator& a, PartState* parts, std::int32_t nParts) {
    for (std::int32_t p = 0; p < nParts; p++) {
        release(a, parts[p].suffixR);
        release(a, parts[p].suffixI);
    }
    release(a, parts);
}

}  // namespace sumproduct

// Sweeps until converged or MaxIter, on the road that fits (see the top of
// this file).  The new tables hold the last sweep's beliefs and messages
// (still zero after zero sweeps).  Refuses (report.refusal) where the stated
// scheme does: a missing reverse entry (kEdgeNotFound) or Maximize != 0
// (Trace::maximizeRefusal) in the first sweep; and where the scratch of the
// threads cannot be had from a (kOutOfMemory).
template <bool Complex, typename Trace, typename Policy = PlainScheme>
SweepReport runSumProduct(const SumProductModel& m, SumProductTables* t, const Allocator& a) {
    using namespace sumproduct;
    if (DEBUG || !m.rev) return runStated<Complex, Trace, Policy>(m, t);
    SweepReport early = {0, false, std::numeric_limits<double>::quiet_NaN(), nullptr};
    if (m.MaxIter < 1) return early;
    if ((early.refusal = firstSweepError(m, Trace::maximizeRefusal))) return early;
    std::int32_t nParts = 0;
    std::int32_t wanted = 1;
    if constexpr (Policy::kHooks)
        wanted = kThreaded ? Policy::threadCount(m) : 1;
    else
        wanted = kThreaded ? threadCountSetting() : 1;
    PartState* parts = allocateParts(a, m, Complex, wanted, &nParts);
    if (!parts) {
        early.refusal = kOutOfMemory;
        return early;
    }
    const SweepReport report = withFixedStates(m.nStates, [&](auto S) {
        return runFastWith<Complex, decltype(S)::value, Policy>(m, t, parts, nParts);
    });
    releaseParts(a, parts, nParts);
    return report;
}
