// Sweeps over threads, and runSweeps, which takes them where they pay and
// the sweeps in node order (sweep.cpp) otherwise.
#include "pannock.h"

#include "fixed_states.h"
#include "node_update.h"
#include "worker_pool.h"

#include <cmath>
#include <cstdint>
#include <limits>
#if STARMRF_THREADED
#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#endif

namespace {

// The nodes first ... end − 1, in ascending order: the node updates of every
// part, whichever thread runs it (kept out of line, so that every part runs
// the very same instructions).
template <int FixedS>
STARMRF_NOINLINE void updateNodes(const Model& m, WorkingState* w, std::int32_t first, std::int32_t end) {
    const std::int32_t S = FixedS ? FixedS : m.nStates;
    double local_re[FixedS ? FixedS : 1], local_im[FixedS ? FixedS : 1];
    double* B_re = FixedS ? local_re : w->exponent_re;
    double* B_im = FixedS ? local_im : w->exponent_im;
    for (std::int32_t n = first; n < end; n++) {
        if (w->self_listing && runListsItself(m.graph, n)) {
            updateNodeStated(m, w, n, 0.0);
        } else if (DEBUG) {
            // The shift needs every exponent before the first exponential;
            // the traced pass then sums them again, with its lines.
            sumExponents<0>(m, *w, n, B_re, B_im);
            updateNodeStated(m, w, n, exponentShift(B_re, S));
        } else {
            sumExponents<FixedS>(m, *w, n, B_re, B_im);
            updateFromExponents<FixedS>(m, w, n, B_re, B_im);
        }
    }
}

// One change (dR, dI) of a belief added to the running sums eR, eI; the
// converged flag is cleared once they reach the tolerance.
inline void addChange(double dR, double dI, double tolSquared, double* eR, double* eI, bool* converged) {
    *eR = sumKeepingFirstNaN(*eR, dR);
    *eI = sumKeepingFirstNaN(*eI, dI);
    if (clearsFlag(absSquared(*eR, *eI), tolSquared)) *converged = false;
}

}  // namespace

// Sweeps over threads.
//
// The sequential sweep fixes only this much order: node n is updated after
// every lower-numbered node it reads or that reads it (its lower partners),
// and before every such higher-numbered one.  Any schedule that keeps those
// orders hands every node exactly the rows the sequential sweep does.
//
// Let L be the largest gap hi − lo over the pairs (lo, hi) an entry joins.
// The node numbers are cut into blocks of L consecutive numbers and every
// block into as many chunks as there are parts, chunk p of every block going
// to part p.  A part takes its nodes in ascending order, and counts them as
// it goes (its progress, published at the end of every chunk and before it
// waits).  Before node n it waits, for every other part holding a lower
// partner of n, until that part's progress passes the last such partner.
// A part never waits with unpublished nodes, and the lowest node not yet
// done always has its partners done, so the parts never wait on each other
// in a ring.  A grid numbered row by row has L = its width: a block is a row,
// the chunks are vertical strips, a strip waits only on its left neighbour's
// strip of the same row, and the strips move down the grid together, one
// row apart.  Only the nodes on the cuts cross between threads.
//
// Each part keeps a node's row aside before updating it and then records
// the changes |Δ re b|, |Δ im b| against it in old_bel, which the sweeps on
// threads use for nothing else (the row kept aside has the bits the
// sequential test would find there).  The running sums eR, eI and the
// converged flag then take in the changes chunk by chunk in node order,
// as soon as each chunk is updated, from whichever part finds them free and
// the next chunk done (between its own nodes, while it waits, and after its
// last node): the very additions of the sequential test, in its order, and
// never a hand-over that waits on one particular thread.
//
// A part that waits watches for a while (kWatch), taking on the running sums
// meanwhile, and then naps between looks, so that a part whose partner has
// lost its core (a machine busy with other work) gives its own core away
// instead of spinning on it.  On free cores the waits are far shorter than
// the watch.
//
// Every number but a NaN is the same whichever operand of a commutative
// operation comes first; a NaN's sign is not, and the compiler orders
// operands as its registers fall.  So a run whose beliefs meet a NaN
// (before or after some node's update, which puts a NaN into eR or eI) is
// started again from the first beliefs and run in one part, as the
// sequential sweep's own instructions give it.
//
// How many parts: the split is chosen from the model alone (so that a call
// makes the same choice on every machine; the results are the same bits
// whatever it is).  A node's update costs a multiply-add per entry and pair
// of states, and per state an exponential, a cosine and a sine, counted as
// kUnitsPerState multiply-adds.  Parts are taken away, from as many as there
// are threads, until
//   - each part has at least kUnitsPerPart of a sweep's work, which pays for
//     the round that wakes its thread;
//   - each part has at least kBlocksPerPart blocks: part p starts its first
//     chunk only after the parts before it have done theirs, so P parts over
//     R blocks are all at work for only R of the R + P − 1 chunk times;
//   - a chunk holds at least kUnitsPerChunk (on average), so that the
//     hand-overs at its ends, a cache line from another core each, cost
//     little beside it.
namespace {

// Work of one state's exponential, cosine and sine, in multiply-adds.
const double kUnitsPerState = 32;
// The least work of a part in one sweep.
const double kUnitsPerPart = 32768;
// The least blocks per part.
const std::int64_t kBlocksPerPart = 2;
// The least work of a chunk.
const double kUnitsPerChunk = 1024;
// The most parts (a part keeps what it knows of the others' progress in an
// array of this length).
const std::int32_t kMostParts = 256;

// The largest gap between the two ends of an entry; 0 when no entry joins
// two nodes.
std::int32_t widestSpan(const StarGraph& g, std::int32_t V) {
    std::int32_t L = 0;
    for (std::int32_t n = 0; n < V; n++) {
        const std::int32_t start = runStart(g, n), deg = runLength(g, n);
        for (std::int32_t j = 0; j < deg; j++) {
            const std::int32_t nb = g.starE[start + j], gap = n > nb ? n - nb : nb - n;
            if (gap > L) L = gap;
        }
    }
    return L;
}

std::int32_t partsForSpan(const Model& m, std::int32_t threads, std::int32_t L) {
    const std::int32_t V = m.nNodes, S = m.nStates;
    if (DEBUG || threads < 2 || L < 1 || S < 1) return 1;
    double entries = 0;  // entries of every run
    for (std::int32_t n = 0; n < V; n++) entries += runLength(m.graph, n);
    const double units = entries * S * S + kUnitsPerState * V * S;
    const std::int64_t blocks = (std::int64_t(V) + L - 1) / L;
    double most = threads < kMostParts ? threads : kMostParts;
    most = std::fmin(most, std::floor(units / kUnitsPerPart));
    most = std::fmin(most, std::floor(double(blocks / kBlocksPerPart)));
    most = std::fmin(most, std::floor(units * L / (double(V) * kUnitsPerChunk)));
    most = std::fmin(most, L);  // a chunk holds a node at least
    return most < 2 ? 1 : std::int32_t(most);
}

}  // namespace

std::int32_t sweepParts(const Model& m, std::int32_t threads) {
    return partsForSpan(m, threads, widestSpan(m.graph, m.nNodes));
}

namespace {

// What every part of one sweep reads: the model, the state, the plan and the
// sweep's stamp.
struct SweepPlan;
struct SweepShare {
    const Model* m;
    WorkingState* w;
    const SweepPlan* plan;
    std::uint64_t stamp;
};

#if STARMRF_THREADED
// A part publishes its progress at least this often (nodes).
const std::int32_t kPublishEvery = 64;

// How often a part looks whether the running sums can take on a chunk
// (nodes), and how many chunks it adds at most while its own nodes wait.
const std::int32_t kSumsEvery = 8;

// How long a part watches before it naps, and how long a nap lasts.
const std::chrono::nanoseconds kWatch(200000), kNap(20000);

// One part's count of nodes done, stamped with the sweep (high half) so that
// the counts never need clearing; one cache line each.
struct alignas(64) PartProgress {
    std::atomic<std::uint64_t> done;
};

// The running sums of the convergence test, added chunk by chunk in node
// order by whichever part holds them (`held`): `next` counts the chunks
// added, stamped like the progress.  A part takes them only while the chunk
// at `next` has been updated, and lets them go when the next one has not.
struct alignas(64) RunningSums {
    std::atomic<std::uint64_t> next;
    std::atomic<bool> held;
    double eR, eI;
    bool converged;
};

// What node n waits for: for each entry j in first[n] ... first[n + 1] − 1,
// part[j] to have done count[j] nodes.
struct SweepPlan {
    std::int32_t parts = 1, blockLength = 0;
    std::int32_t* first = nullptr;
    std::int32_t* part = nullptr;
    std::int32_t* count = nullptr;
    void* progressBlock = nullptr;     // holds progress, aligned within
    PartProgress* progress = nullptr;  // per part
    RunningSums* sums = nullptr;       // in progressBlock, after progress
    void* scratchBlock = nullptr;      // holds scratch, aligned within
    double* scratch = nullptr;         // per part: exponents, previous row (4·nStates), own cache lines
    std::size_t scratchStride = 0;     // doubles from one part's scratch to the next
    WorkerPool* pool = nullptr;
};


// Until ready(): watches for kWatch, doing meanwhile() between looks, then
// naps kNap at a time, looking and doing meanwhile() between naps (at once
// again while busy(): meanwhile() has something to do).
template <typename Ready, typename Busy, typename Meanwhile>
void waitUntil(Ready ready, Busy busy, Meanwhile meanwhile) {
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (;;) {
        for (int i = 0; i < 32; i++) {
            if (ready()) return;
            meanwhile();
            relax();
        }
        if (std::chrono::steady_clock::now() >= until) break;
    }
    for (;;) {
        if (ready()) return;
        meanwhile();
        if (!busy()) std::this_thread::sleep_for(kNap);
    }
}

// Where chunk p of a block starts.
inline std::int32_t chunkStart(std::int32_t L, std::int32_t parts, std::int32_t p) {
    return std::int32_t(std::int64_t(L) * p / parts);
}

template <int FixedS>
void sweepPart(void* context, std::int32_t p) {
    const SweepShare& c = *static_cast<const SweepShare*>(context);
    const Model& m = *c.m;
    WorkingState* w = c.w;
    const SweepPlan& plan = *c.plan;
    const std::int32_t S = FixedS ? FixedS : m.nStates, L = plan.blockLength, V = m.nNodes, P = plan.parts;
    const double tolSquared = m.OptTol * m.OptTol;
    // The working state with this part's own room for the exponents.
    WorkingState own = *w;
    own.exponent_re = plan.scratch + plan.scratchStride * std::size_t(p);
    own.exponent_im = own.exponent_re + S;
    double* prev_re = own.exponent_im + S;
    double* prev_im = prev_re + S;
    std::int32_t seen[kMostParts] = {};  // progress of the other parts known to this one
    std::int32_t done = 0, published = 0;
    PartProgress& mine = plan.progress[p];
    auto publish = [&] {
        if (done == published) return;
        mine.done.store(c.stamp + std::uint64_t(done), std::memory_order_release);
        published = done;
    };
    const std::int32_t from = chunkStart(L, P, p), to = chunkStart(L, P, p + 1);
    // Chunk r·P + p of the node order is this part's chunk of block r.
    auto chunkNodes = [&](std::int64_t r, std::int32_t* first, std::int32_t* end) {
        const std::int64_t block = r * L;
        *first = block + from < V ? std::int32_t(block + from) : V;
        *end = block + to < V ? std::int32_t(block + to) : V;
    };
    // Chunk k of the node order, k = r·P + q, is part q's chunk of block r,
    // updated once q has done its nodes of blocks 0 ... r.
    RunningSums& sums = *plan.sums;
    const std::int64_t blocks = (std::int64_t(V) + L - 1) / L, chunks = blocks * P;
    auto updated = [&](std::int64_t k) {
        const std::int32_t q = std::int32_t(k % P);
        const std::int64_t r = k / P, block = r * L;
        const std::int64_t a = chunkStart(L, P, q), b = chunkStart(L, P, q + 1);
        const std::int64_t inLast = (block + b < V ? block + b : V) - (block + a < V ? block + a : V);
        const std::uint64_t need = std::uint64_t(r * (b - a) + (inLast > 0 ? inLast : 0));
        if (q == p) return std::uint64_t(done) >= need;
        return plan.progress[q].done.load(std::memory_order_acquire) >= c.stamp + need;
    };
    auto sumsWaiting = [&] {
        const std::int64_t k = std::int64_t(sums.next.load(std::memory_order_acquire) - c.stamp);
        return k < chunks && !sums.held.load(std::memory_order_relaxed) && updated(k);
    };
    // Adds the changes of at most `most` updated chunks at the sums' place,
    // when no other part holds them.
    auto addChunks = [&](std::int64_t most) {
        if (!sumsWaiting() || sums.held.exchange(true, std::memory_order_acquire)) return;
        std::int64_t k = std::int64_t(sums.next.load(std::memory_order_relaxed) - c.stamp);
        double eR = sums.eR, eI = sums.eI;
        bool converged = sums.converged;
        for (std::int64_t taken = 0; taken < most && k < chunks && updated(k); taken++, k++) {
            const std::int32_t q = std::int32_t(k % P);
            const std::int64_t block = (k / P) * L;
            const std::int64_t a = block + chunkStart(L, P, q), b = block + chunkStart(L, P, q + 1);
            for (std::int64_t n = a; n < b && n < V; n++) {
                const double* change_re = w->old_bel_re[n];
                const double* change_im = w->old_bel_im[n];
                for (std::int32_t s = 0; s < S; s++)
                    addChange(change_re[s], change_im[s], tolSquared, &eR, &eI, &converged);
            }
        }
        sums.eR = eR;
        sums.eI = eI;
        sums.converged = converged;
        sums.next.store(c.stamp + std::uint64_t(k), std::memory_order_relaxed);
        sums.held.store(false, std::memory_order_release);
    };
    for (std::int64_t r = 0; r < blocks; r++) {
        std::int32_t first, end;
        chunkNodes(r, &first, &end);
        for (std::int32_t n = first; n < end; n++) {
            for (std::int32_t j = plan.first[n]; j < plan.first[n + 1]; j++) {
                const std::int32_t q = plan.part[j], need = plan.count[j];
                if (need <= seen[q]) continue;
                publish();
                const PartProgress& theirs = plan.progress[q];
                auto ready = [&] {
                    const std::uint64_t count = theirs.done.load(std::memory_order_acquire);
                    if (count < c.stamp + std::uint64_t(need)) return false;
                    seen[q] = std::int32_t(count - c.stamp);
                    return true;
                };
                waitUntil(ready, sumsWaiting, [&] { addChunks(P); });
            }
            double* nb_re = w->new_bel_re[n];
            double* nb_im = w->new_bel_im[n];
            for (std::int32_t s = 0; s < S; s++) {
                prev_re[s] = nb_re[s];
                prev_im[s] = nb_im[s];
            }
            updateNodes<FixedS>(m, &own, n, n + 1);
            double* change_re = w->old_bel_re[n];
            double* change_im = w->old_bel_im[n];
            for (std::int32_t s = 0; s < S; s++) {
                change_re[s] = changeOf(nb_re[s], prev_re[s]);
                change_im[s] = changeOf(nb_im[s], prev_im[s]);
            }
            if (++done - published >= kPublishEvery) publish();
            if (done % kSumsEvery == 0) addChunks(P);
        }
        publish();
    }
    // The rest of the sums, by whichever part finds them waiting.
    auto summed = [&] { return std::int64_t(sums.next.load(std::memory_order_acquire) - c.stamp) == chunks; };
    waitUntil(summed, sumsWaiting, [&] { addChunks(chunks); });
}

// The sums at 0, handed to the first chunk of the sweep stamped `stamp`.
void startSums(SweepPlan* plan, std::uint64_t stamp) {
    plan->sums->eR = plan->sums->eI = 0;
    plan->sums->converged = true;
    plan->sums->held.store(false, std::memory_order_relaxed);
    plan->sums->next.store(stamp, std::memory_order_relaxed);
}

// The sums the parts handed round: the sweep's test.
bool handedSumsTest(const SweepPlan& plan, double* delta) {
    const RunningSums& sums = *plan.sums;
    *delta = std::sqrt(sumKeepingFirstNaN(sums.eR * sums.eR, sums.eI * sums.eI));
    return sums.converged;
}

// For every pair (lo, hi) an entry joins, with lo in another part than hi,
// the wait (part of lo, its place in that part's order + 1) goes to hi; each
// node keeps the largest per part.
void planWaits(const Model& m, SweepPlan* plan) {
    const StarGraph& g = m.graph;
    const std::int32_t V = m.nNodes, L = plan->blockLength, P = plan->parts;
    std::int32_t* partAt = static_cast<std::int32_t*>(mxMalloc(std::size_t(L) * sizeof(std::int32_t)));
    for (std::int32_t p = 0; p < P; p++)
        for (std::int32_t o = chunkStart(L, P, p); o < chunkStart(L, P, p + 1); o++) partAt[o] = p;
    auto partOf = [&](std::int32_t n) { return partAt[n % L]; };
    auto placeOf = [&](std::int32_t n) {
        const std::int32_t p = partAt[n % L], from = chunkStart(L, P, p);
        return (n / L) * (chunkStart(L, P, p + 1) - from) + (n % L - from);
    };
    // Counting pass, then the waits in place, both directions of every entry.
    std::int32_t* first = static_cast<std::int32_t*>(mxCalloc(std::size_t(V) + 1, sizeof(std::int32_t)));
    auto eachCrossing = [&](auto take) {
        for (std::int32_t n = 0; n < V; n++) {
            const std::int32_t start = runStart(g, n), deg = runLength(g, n);
            for (std::int32_t j = 0; j < deg; j++) {
                const std::int32_t nb = g.starE[start + j];
                const std::int32_t lo = nb < n ? nb : n, hi = nb < n ? n : nb;
                if (lo != hi && partOf(lo) != partOf(hi)) take(lo, hi);
            }
        }
    };
    eachCrossing([&](std::int32_t, std::int32_t hi) { first[hi + 1]++; });
    for (std::int32_t n = 0; n < V; n++) first[n + 1] += first[n];
    const std::size_t total = std::size_t(first[V]) + 1;
    std::int32_t* part = static_cast<std::int32_t*>(mxMalloc(total * sizeof(std::int32_t)));
    std::int32_t* count = static_cast<std::int32_t*>(mxMalloc(total * sizeof(std::int32_t)));
    std::int32_t* fill = static_cast<std::int32_t*>(mxMalloc(std::size_t(V) * sizeof(std::int32_t)));
    for (std::int32_t n = 0; n < V; n++) fill[n] = first[n];
    eachCrossing([&](std::int32_t lo, std::int32_t hi) {
        const std::int32_t q = partOf(lo), need = placeOf(lo) + 1;
        for (std::int32_t j = first[hi]; j < fill[hi]; j++)
            if (part[j] == q) {
                if (need > count[j]) count[j] = need;
                return;
            }
        part[fill[hi]] = q;
        count[fill[hi]] = need;
        fill[hi]++;
    });
    // Close the gaps the merged waits left.
    std::int32_t kept = 0;
    for (std::int32_t n = 0; n < V; n++) {
        const std::int32_t from = first[n];
        first[n] = kept;
        for (std::int32_t j = from; j < fill[n]; j++, kept++) {
            part[kept] = part[j];
            count[kept] = count[j];
        }
    }
    first[V] = kept;
    mxFree(fill);
    mxFree(partAt);
    plan->first = first;
    plan->part = part;
    plan->count = count;
}


// The parts for the sweeps of this call, their waits and their threads; a
// plan of one part when threads would not pay (or there are none).  Every
// block is taken before the threads start, so that a refusal of memory
// leaves no thread behind.
SweepPlan planSweeps(const Model& m) {
    SweepPlan plan;
    const std::int32_t S = m.nStates;
    const std::int32_t L = widestSpan(m.graph, m.nNodes);
    const std::int32_t parts = partsForSpan(m, threadCountSetting(), L);
    if (parts < 2) return plan;
    plan.parts = parts;
    plan.blockLength = L;
    planWaits(m, &plan);
    const std::size_t line = alignof(PartProgress);
    plan.progressBlock = mxCalloc(
        std::size_t(parts) * sizeof(PartProgress) + sizeof(RunningSums) + line, 1);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(plan.progressBlock);
    plan.progress = reinterpret_cast<PartProgress*>((at + line - 1) / line * line);
    for (std::int32_t p = 0; p < parts; p++) new (&plan.progress[p].done) std::atomic<std::uint64_t>(0);
    plan.sums = new (plan.progress + parts) RunningSums();
    // Each part's rows on cache lines of their own: they are written at every
    // node, and a line shared with a neighbouring part would go back and
    // forth between their cores.
    const std::size_t perLine = line / sizeof(double);
    plan.scratchStride = (std::size_t(4) * std::size_t(S) + perLine - 1) / perLine * perLine;
    plan.scratchBlock = mxMalloc((plan.scratchStride * std::size_t(parts) + perLine) * sizeof(double));
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(plan.scratchBlock);
    plan.scratch = reinterpret_cast<double*>((from + line - 1) / line * line);
    plan.pool = startWorkers(parts);
    if (!plan.pool) plan.parts = 1;  // no threads to be had: one part
    return plan;
}

void releasePlan(SweepPlan* plan) {
    stopWorkers(plan->pool);
    if (plan->first) mxFree(plan->first);
    if (plan->part) mxFree(plan->part);
    if (plan->count) mxFree(plan->count);
    if (plan->progressBlock) mxFree(plan->progressBlock);
    if (plan->scratchBlock) mxFree(plan->scratchBlock);
}

#else

// Builds without threads: one part, always.
struct SweepPlan {
    std::int32_t parts = 1;
    WorkerPool* pool = nullptr;
};
template <int FixedS>
void sweepPart(void*, std::int32_t) {}
bool handedSumsTest(const SweepPlan&, double*) { return false; }
SweepPlan planSweeps(const Model&) { return SweepPlan(); }
void startSums(SweepPlan*, std::uint64_t) {}
void releasePlan(SweepPlan*) {}

#endif

// The sweeps of runSweeps on the parts of plan; −1 at the first sweep whose
// changes hold a NaN (see the head of the section).
STARMRF_NOINLINE std::int32_t sweepsOnParts(const Model& m, WorkingState* w, SweepPlan* plan, bool* converged,
                                           double* delta) {
    std::int32_t sweeps = 0;
    bool done = false;
    *delta = std::numeric_limits<double>::quiet_NaN();
    while (!done && sweeps < m.MaxIter) {
        SweepShare share{&m, w, plan, std::uint64_t(sweeps + 1) << 32};
        startSums(plan, share.stamp);
        withFixedStates(m.nStates, [&](auto S) { runParts(plan->pool, plan->parts, sweepPart<decltype(S)::value>, &share); });
        done = handedSumsTest(*plan, delta);
        sweeps++;
        if (std::isnan(*delta)) {
            sweeps = -1;
            break;
        }
    }
    *converged = done;
    return sweeps;
}

}  // namespace

std::int32_t runSweeps(const Model& m, WorkingState* w, bool* converged, double* delta) {
    if (m.MaxIter > 0) {
        SweepPlan plan = planSweeps(m);
        const std::int32_t sweeps = plan.parts > 1 ? sweepsOnParts(m, w, &plan, converged, delta) : -1;
        releasePlan(&plan);
        if (sweeps >= 0) return sweeps;
        if (plan.parts > 1) initialBeliefs(m, w);  // a NaN met: the whole run again, in one part
    }
    return sweepsInOrder(m, w, converged, delta);
}

