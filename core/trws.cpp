// Sequential tree-reweighted message passing on the node order 0 … V − 1.
//
// Orient every edge from its lower-numbered end to its higher one.  Node p has
// n_in lower and n_out higher neighbours and lies on n_p = max(n_in, n_out, 1)
// monotone chains (pair its incoming edges with its outgoing ones); each
// chain takes the share γ_p = 1/n_p of p's unary.  Messages M_{p→q}(x_q)
// reparametrise the energy,
//   θ̂_p = θ_p + Σ_q M_{q→p},   θ̂_pq(x_p, x_q) = θ_pq − M_{q→p}(x_p) − M_{p→q}(x_q),
// and a pass visits the nodes in order (forward: increasing, backward:
// decreasing), sending from each node to its neighbours later in the pass
//   M_{p→q}(x_q) = min_{x_p} [γ_p θ̂_p(x_p) − M_{q→p}(x_p) + θ_pq(x_p, x_q)] − δ_pq,
// δ_pq the minimum of the bracket over x_q.  Along a chain p_1 … p_k of the
// pass the chain's dynamic programme is then γθ̂ plus the δ sent so far, so
// that after the pass the sum of the chains' minima, the lower bound, is
//   Σ_e δ_e + Σ_p (chains of p that end at p)·γ_p·min θ̂_p,
// chains ending at p being n_p − (neighbours later in the pass).
//
// Forbidden states and pairs: a state x with θ̂_p(x) = +Inf can be in no
// labelling of finite energy (by induction over the messages that made it
// so), so it sends +Inf whatever M_{q→p}(x) holds; no Inf − Inf arises and
// messages are normalised with the minimum of their finite entries.  Should
// every entry be +Inf, no labelling is feasible and the bound is +Inf.
//
// Labels are read in the forward pass: x_p minimises θ_p + Σ_{q<p} θ_pq(·, x_q)
// + Σ_{q>p} M_{q→p}, the lower neighbours labelled already.  The labels of
// least energy seen are kept.
//
// Threads: nodes with no edge between them commute (each reads the messages
// into it and writes those out of it), so every order that keeps each edge's
// orientation gives the same results, bit for bit.  Each part owns a fixed
// set of nodes and walks them in pass order, waiting before a node until its
// earlier neighbours owned by other parts are done.  The owned sets are bands
// of offsets within blocks as long as the longest edge span (a grid in pixel
// order: a band of rows in every column), so that the parts run as a
// wavefront, each one run of its band behind the part it follows, keep their
// own messages in their own caches from pass to pass, and meet only at the
// band's edges.
#include "trws.h"

#include "distance_transform.h"
#include "worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace starmrf {

namespace {

// A part's progress in the current pass: how many of its nodes are done.  It
// is published only after the nodes another part waits for.  A part that
// waits spins briefly, then sleeps until woken by the publisher, leaving its
// core to the part it waits for where the machine has fewer cores free than
// there are parts.
struct alignas(128) PartProgress {
    std::atomic<std::int32_t> done{0};
    std::atomic<std::int32_t> sleepers{0};
    std::mutex hold;
    std::condition_variable woken;

    void publish(std::int32_t n) {
        // Sequentially consistent, as is the sleeper's count and check below:
        // either the publisher sees the sleeper or the sleeper sees n.
        done.store(n, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) > 0) {
            { std::lock_guard<std::mutex> lock(hold); }
            woken.notify_all();
        }
    }

    void waitFor(std::int32_t n) {
        for (std::int32_t spins = 0; spins < kSpins; spins++) {
            if (done.load(std::memory_order_acquire) >= n) return;
            relax();
        }
        std::unique_lock<std::mutex> lock(hold);
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        while (done.load(std::memory_order_seq_cst) < n) woken.wait(lock);
        sleepers.fetch_sub(1, std::memory_order_relaxed);
    }

    static constexpr std::int32_t kSpins = 2000;
};

// The waits of one part in one pass direction: before its at-th node (in
// pass order) part `part` must have done `count` nodes.
struct Wait {
    std::int32_t at, part, count;
};

struct Solver {
    const MapModel& model;
    const PairwiseForm form;
    const std::int32_t V, S, E;
    std::vector<double> unary;  // V rows of S
    // Neighbour runs, one entry per (node, incident edge), in edge order.
    std::vector<std::int32_t> start, nb, outSlot, edge;
    std::vector<std::uint8_t> first;  // the node is edges(e, 1)
    std::vector<std::int32_t> nLower, nHigher, chains;
    std::vector<double> gamma;
    // Messages into a node lie together: slot k (its run's entry k) holds the
    // message from nb[k]; along[e] and against[e] are the slots of edge e's two.
    std::vector<double> msg;
    std::vector<std::int32_t> along, against;
    std::vector<double> transposed;  // a shared general table, transposed
    std::vector<double> nodeBound;
    std::vector<std::int32_t> labels;
    // Per part: 3·S + S + 1 doubles and S integers, each part's rows 128
    // bytes at least from the next part's (no cache line written by two).
    std::vector<double> scratch;
    std::vector<std::int32_t> iscratch;
    std::size_t scratchStride = 0, iscratchStride = 0;
    std::int32_t parts = 1;
    // The nodes of part t, increasing: owned[ownedStart[t] ... ownedStart[t + 1]).
    std::vector<std::int32_t> owned, ownedStart;
    // waits[fwd]: of part t, waits[fwd][waitStart[fwd][t] ...], in pass order;
    // publish[fwd][p]: another part waits for node p.
    std::vector<Wait> waits[2];
    std::vector<std::int32_t> waitStart[2];
    std::vector<std::uint8_t> publish[2];
    std::unique_ptr<PartProgress[]> progress;
    WorkerPool* pool = nullptr;

    Solver(const MapModel& m, const PairwiseForm& f) : model(m), form(f), V(m.nNodes), S(m.nStates), E(m.nEdges) {}
    ~Solver() { stopWorkers(pool); }

    double weight(std::int32_t e) const { return form.weight[std::size_t(e) * form.weightStride]; }

    // θ_e(i, j), i over the states of edges(e, 1).
    double cost(std::int32_t e, std::int32_t i, std::int32_t j) const {
        if (form.kind == PairwiseKind::General) return form.table[std::size_t(e) * form.tableStride + i + std::size_t(S) * j];
        const double w = weight(e);
        const double d = double(i > j ? i - j : j - i);
        switch (form.kind) {
        case PairwiseKind::Potts: return form.offset + (d == 0 ? 0 : w);
        case PairwiseKind::TruncLinear: return form.offset + truncatedCost(w, std::min(d, form.trunc));
        default: return form.offset + truncatedCost(w, std::min(d * d, form.trunc));
        }
    }

    // out(y) = min_x h(x) + θ_e(x, y) from the first end (θ_e(y, x) from the second).
    void send(std::int32_t e, bool fromFirst, const double* h, double* out, std::int32_t* v, double* z) const {
        switch (form.kind) {
        case PairwiseKind::Potts: pottsMessage(h, out, S, weight(e)); return;
        case PairwiseKind::TruncLinear: truncLinearMessage(h, out, S, weight(e), form.trunc); return;
        case PairwiseKind::TruncQuad: truncQuadMessage(h, out, S, weight(e), form.trunc, v, z); return;
        case PairwiseKind::General: break;
        }
        const double* T = form.table + std::size_t(e) * form.tableStride;
        if (fromFirst && !transposed.empty()) {
            T = transposed.data();
            fromFirst = false;
        }
        if (!fromFirst) {
            generalMessage(h, T, out, S);  // out(y) = min_x h(x) + T(y, x)
            return;
        }
        // out(y) = min_x h(x) + T(x, y): column y of T runs over x.
        for (std::int32_t y = 0; y < S; y++) {
            const double* c = T + std::size_t(S) * y;
            double b0 = kInfinity, b1 = kInfinity;
            std::int32_t x = 0;
            for (; x + 1 < S; x += 2) {
                const double t0 = h[x] + c[x], t1 = h[x + 1] + c[x + 1];
                b0 = t0 < b0 ? t0 : b0;
                b1 = t1 < b1 ? t1 : b1;
            }
            if (x < S) b0 = std::min(b0, h[x] + c[x]);
            out[y] = std::min(b0, b1);
        }
    }

    // lab(y) += θ_e(y, xq) for the node at entry k, its neighbour labelled xq.
    void addPairRow(std::int32_t k, std::int32_t xq, double* lab) const {
        const std::int32_t e = edge[k];
        if (form.kind == PairwiseKind::General) {
            const double* T = form.table + std::size_t(e) * form.tableStride;
            if (first[k]) {
                const double* c = T + std::size_t(S) * xq;
                for (std::int32_t y = 0; y < S; y++) lab[y] += c[y];
            } else {
                for (std::int32_t y = 0; y < S; y++) lab[y] += T[xq + std::size_t(S) * y];
            }
            return;
        }
        // Only the argmin of lab is read: the constant offset is left out.
        const double w = weight(e);
        if (form.kind == PairwiseKind::Potts) {
            for (std::int32_t y = 0; y < S; y++) lab[y] += w;
            lab[xq] -= w;
            return;
        }
        const bool quadratic = form.kind == PairwiseKind::TruncQuad;
        for (std::int32_t y = 0; y < S; y++) {
            const double d = double(y > xq ? y - xq : xq - y);
            lab[y] += truncatedCost(w, std::min(quadratic ? d * d : d, form.trunc));
        }
    }

    static std::int32_t argmin(const double* a, std::int32_t S) {
        std::int32_t best = 0;
        for (std::int32_t s = 1; s < S; s++)
            if (a[s] < a[best]) best = s;
        return best;
    }

    // One node of a pass: θ̂_p, its label in the forward pass, the messages
    // to its later neighbours.  N: the state count when fixed at compile time
    // (0: S), so that the small counts' loops unroll.
    template <int N>
    void processNode(std::int32_t p, bool fwd, bool labelling, double* scratchRow, std::int32_t* v) {
        const std::int32_t n = N ? N : S;
        double *th = scratchRow, *h = scratchRow + n, *lab = scratchRow + 2 * n, *z = scratchRow + 3 * n;
        const double* d = unary.data() + std::size_t(p) * n;
        for (std::int32_t s = 0; s < n; s++) th[s] = d[s];
        if (labelling)
            for (std::int32_t s = 0; s < n; s++) lab[s] = d[s];
        const std::int32_t k0 = start[p], k1 = start[p + 1];
        for (std::int32_t k = k0; k < k1; k++) {
            const double* mi = msg.data() + std::size_t(k) * n;
            for (std::int32_t s = 0; s < n; s++) th[s] += mi[s];
            if (!labelling) continue;
            if (nb[k] < p)
                addPairRow(k, labels[nb[k]], lab);
            else
                for (std::int32_t s = 0; s < n; s++) lab[s] += mi[s];
        }
        if (labelling) labels[p] = argmin(lab, n);

        const std::int32_t ending = chains[p] - (fwd ? nHigher[p] : nLower[p]);
        const double g = gamma[p];
        double total = 0;
        if (ending > 0) total = double(ending) * g * minOf(th, n);
        const bool potts = form.kind == PairwiseKind::Potts;
        for (std::int32_t k = k0; k < k1; k++) {
            if (fwd ? nb[k] < p : nb[k] > p) continue;
            const double* mi = msg.data() + std::size_t(k) * n;
            double* mo = msg.data() + std::size_t(outSlot[k]) * n;
            double lo = kInfinity;
            for (std::int32_t s = 0; s < n; s++) {
                h[s] = th[s] == kInfinity ? kInfinity : g * th[s] - mi[s];
                lo = h[s] < lo ? h[s] : lo;
            }
            double delta;
            if (potts) {
                // min(h(y), min h + w) has its minimum min h (w >= 0): the
                // message and its normalisation in one loop.
                delta = lo;
                const double cap = lo + weight(edge[k]);
                if (delta != kInfinity)
                    for (std::int32_t s = 0; s < n; s++) mo[s] = (h[s] < cap ? h[s] : cap) - delta;
            } else {
                send(edge[k], first[k] != 0, h, mo, v, z);
                delta = minOf(mo, n);
                if (delta != kInfinity)
                    for (std::int32_t s = 0; s < n; s++) mo[s] -= delta;
            }
            if (delta == kInfinity) {
                for (std::int32_t s = 0; s < n; s++) mo[s] = 0;
                total = kInfinity;
            } else {
                total += delta + form.offset;
            }
        }
        nodeBound[p] = total;
    }

    using NodeStep = void (Solver::*)(std::int32_t, bool, bool, double*, std::int32_t*);
    NodeStep step = &Solver::processNode<0>;

    bool earlier(std::int32_t q, std::int32_t p, bool fwd) const { return fwd ? q < p : q > p; }

    void runPart(std::int32_t part, bool fwd, bool labelling) {
        double* row = scratch.data() + std::size_t(part) * scratchStride;
        std::int32_t* v = iscratch.data() + std::size_t(part) * iscratchStride;
        if (parts == 1) {
            for (std::int32_t i = 0; i < V; i++) (this->*step)(fwd ? i : V - 1 - i, fwd, labelling, row, v);
            return;
        }
        const std::int32_t* mine = owned.data() + ownedStart[part];
        const std::int32_t n = ownedStart[part + 1] - ownedStart[part];
        const Wait* w = waits[fwd].data() + waitStart[fwd][part];
        const Wait* const wEnd = waits[fwd].data() + waitStart[fwd][part + 1];
        const std::uint8_t* pub = publish[fwd].data();
        PartProgress& done = progress[part];
        for (std::int32_t j = 0; j < n; j++) {
            const std::int32_t p = fwd ? mine[j] : mine[n - 1 - j];
            for (; w != wEnd && w->at == j; w++) progress[w->part].waitFor(w->count);
            (this->*step)(p, fwd, labelling, row, v);
            if (pub[p]) done.publish(j + 1);
        }
    }

    // With several parts the pool has one thread more, for work beside a
    // pass that reads nothing the pass writes (the energy of the forward
    // pass's labels during the backward pass).
    struct PassContext {
        Solver* solver;
        bool fwd, labelling;
        void (*beside)(void*);
        void* besideContext;
    };
    static void partTask(void* context, std::int32_t part) {
        const PassContext& c = *static_cast<PassContext*>(context);
        if (part < c.solver->parts)
            c.solver->runPart(part, c.fwd, c.labelling);
        else if (c.beside)
            c.beside(c.besideContext);
    }

    // The lower bound after the pass; beside(besideContext) runs meanwhile.
    double pass(bool fwd, bool labelling, void (*beside)(void*) = nullptr, void* besideContext = nullptr) {
        if (parts > 1)
            for (std::int32_t t = 0; t < parts; t++) progress[t].done.store(0, std::memory_order_relaxed);
        if (parts == 1 && beside) beside(besideContext);
        PassContext context{this, fwd, labelling, parts > 1 ? beside : nullptr, besideContext};
        runParts(pool, parts > 1 ? parts + 1 : 1, &partTask, &context);
        double bound = 0;
        for (std::int32_t p = 0; p < V; p++) bound += nodeBound[p];
        return bound;
    }

    // The parts' nodes: blocks of B consecutive nodes, part t owning the t-th
    // of P bands of offsets in every block (B the longest edge span, or one
    // or two less: a grid with diagonals keeps its rows in bands so).  Any
    // split of the nodes keeps the results; this one lets the parts of a grid
    // run side by side as a wavefront.  Which B and P: those of the shortest
    // forward pass with unit node costs and a hand-over between parts worth
    // kHandOver nodes, among P = threads, threads/2, ... with at least 4 nodes
    // a part in a block and two blocks a part; none (one part) unless it is
    // 1.5 times shorter than one part's.
    static constexpr std::int32_t kHandOver = 4;
    static void owners(std::int32_t V, std::int32_t B, std::int32_t P, std::vector<std::int32_t>& owner) {
        for (std::int32_t p = 0, o = 0; p < V; p++, o = o + 1 == B ? 0 : o + 1)
            owner[p] = std::int32_t(std::int64_t(o) * P / B);
    }
    std::int64_t passLength(std::int32_t P, const std::vector<std::int32_t>& owner, std::vector<std::int64_t>& finish,
                            std::vector<std::int64_t>& last) const {
        last.assign(std::size_t(P), 0);
        std::int64_t longest = 0;
        for (std::int32_t p = 0; p < V; p++) {
            const std::int32_t t = owner[p];
            std::int64_t ready = last[t];
            for (std::int32_t k = start[p]; k < start[p + 1]; k++) {
                const std::int32_t q = nb[k];
                if (q < p) ready = std::max(ready, finish[q] + (owner[q] == t ? 0 : kHandOver));
            }
            finish[p] = last[t] = ready + 1;
            longest = std::max(longest, ready + 1);
        }
        return longest;
    }

    // Then each part's waits in either pass: before node p, for every other
    // part owning an earlier neighbour, how far that part must be (only where
    // it is further than an earlier wait of this part asked).
    std::int32_t planParts(std::int32_t threads) {
        std::int32_t span = 1;
        for (std::int32_t p = 0; p < V; p++)
            for (std::int32_t k = start[p]; k < start[p + 1]; k++) span = std::max(span, std::abs(nb[k] - p));
        std::vector<std::int64_t> finish(V), last;
        std::vector<std::int32_t> owner(V), rank(V);
        std::int32_t block = 0, P = 1;
        double best = double(V) / 1.5;  // the pass length to beat
        for (std::int32_t B = span; B >= std::max(1, span - 2); B--)
            for (std::int32_t n = std::min(std::min(threads, B / 4), ((V - 1) / B + 1) / 2); n >= 2; n /= 2) {
                owners(V, B, n, owner);
                const double length = double(passLength(n, owner, finish, last));
                if (length < best) best = length, block = B, P = n;
            }
        if (P < 2) return 1;
        owners(V, block, P, owner);
        ownedStart.assign(std::size_t(P) + 1, 0);
        for (std::int32_t p = 0; p < V; p++) {
            rank[p] = ownedStart[owner[p] + 1]++;
        }
        for (std::int32_t t = 0; t < P; t++) ownedStart[t + 1] += ownedStart[t];
        owned.resize(V);
        for (std::int32_t p = 0; p < V; p++) owned[ownedStart[owner[p]] + rank[p]] = p;
        std::vector<std::int32_t> asked(P);
        for (int fwd = 0; fwd < 2; fwd++) {
            std::vector<Wait>& list = waits[fwd];
            list.clear();
            waitStart[fwd].assign(std::size_t(P) + 1, 0);
            publish[fwd].assign(V, 0);
            for (std::int32_t t = 0; t < P; t++) {
                std::fill(asked.begin(), asked.end(), 0);
                const std::int32_t n = ownedStart[t + 1] - ownedStart[t];
                for (std::int32_t j = 0; j < n; j++) {
                    const std::int32_t p = owned[ownedStart[t] + (fwd ? j : n - 1 - j)];
                    const std::size_t first = list.size();
                    for (std::int32_t k = start[p]; k < start[p + 1]; k++) {
                        const std::int32_t q = nb[k], u = owner[q];
                        if (u == t || !earlier(q, p, fwd)) continue;
                        const std::int32_t size = ownedStart[u + 1] - ownedStart[u];
                        const std::int32_t count = (fwd ? rank[q] : size - 1 - rank[q]) + 1;
                        publish[fwd][q] = 1;
                        if (count <= asked[u]) continue;
                        asked[u] = count;
                        auto same = std::find_if(list.begin() + first, list.end(), [&](const Wait& x) { return x.part == u; });
                        if (same != list.end())
                            same->count = count;
                        else
                            list.push_back({j, u, count});
                    }
                }
                waitStart[fwd][t + 1] = std::int32_t(list.size());
            }
        }
        return P;
    }

    void setUp(std::int32_t threads) {
        unary.resize(std::size_t(V) * S);
        for (std::int32_t s = 0; s < S; s++)
            for (std::int32_t n = 0; n < V; n++) unary[std::size_t(n) * S + s] = model.unary[n + std::size_t(V) * s];
        start.assign(std::size_t(V) + 1, 0);
        const std::int32_t* a = model.edges;
        const std::int32_t* b = model.edges + E;
        for (std::int32_t e = 0; e < E; e++) {
            start[a[e] - model.edgeBase + 1]++;
            start[b[e] - model.edgeBase + 1]++;
        }
        for (std::int32_t p = 0; p < V; p++) start[p + 1] += start[p];
        const std::size_t entries = 2 * std::size_t(E);
        nb.resize(entries);
        outSlot.resize(entries);
        edge.resize(entries);
        first.resize(entries);
        std::vector<std::int32_t> fill(start.begin(), start.end() - 1);
        along.resize(std::size_t(E));
        against.resize(std::size_t(E));
        nLower.assign(V, 0);
        nHigher.assign(V, 0);
        for (std::int32_t e = 0; e < E; e++) {
            const std::int32_t u = a[e] - model.edgeBase, w = b[e] - model.edgeBase;
            const std::int32_t ku = fill[u]++, kw = fill[w]++;
            nb[ku] = w, outSlot[ku] = kw, edge[ku] = e, first[ku] = 1;
            nb[kw] = u, outSlot[kw] = ku, edge[kw] = e, first[kw] = 0;
            along[e] = kw, against[e] = ku;
            (u < w ? nHigher[u] : nLower[u])++;
            (w < u ? nHigher[w] : nLower[w])++;
        }
        chains.resize(V);
        gamma.resize(V);
        for (std::int32_t p = 0; p < V; p++) {
            chains[p] = std::max(std::max(nLower[p], nHigher[p]), 1);
            gamma[p] = 1.0 / chains[p];
        }
        if (form.kind == PairwiseKind::General && form.tableStride == 0) {
            transposed.resize(std::size_t(S) * S);
            for (std::int32_t i = 0; i < S; i++)
                for (std::int32_t j = 0; j < S; j++) transposed[j + std::size_t(S) * i] = form.table[i + std::size_t(S) * j];
        }
        msg.assign(entries * S, 0.0);
        step = S == 2 ? &Solver::processNode<2> : S == 4 ? &Solver::processNode<4> : S == 8 ? &Solver::processNode<8>
                                                                                             : &Solver::processNode<0>;
        nodeBound.assign(V, 0.0);
        labels.assign(V, 0);

        // At most 256 threads, and none with fewer than 64 nodes to itself.
        parts = std::max<std::int32_t>(1, std::min<std::int32_t>(std::min(threads, 256), std::max<std::int32_t>(V / 64, 1)));
        if (!kThreaded) parts = 1;
        if (parts > 1) {
            try {
                parts = planParts(parts);
            } catch (const std::bad_alloc&) {
                parts = 1;  // no room for the split: one part, the same results
            }
        }
        if (parts > 1) {
            pool = startWorkers(parts + 1);
            if (!pool) parts = 1;  // no threads to be had: one part, the same results
        }
        if (parts > 1) progress.reset(new PartProgress[std::size_t(parts)]);
        scratchStride = 4 * std::size_t(S) + 1 + 16;
        iscratchStride = std::size_t(S) + 32;
        scratch.assign(std::size_t(parts) * scratchStride, 0.0);
        iscratch.assign(std::size_t(parts) * iscratchStride, 0);
    }

    // x_p = argmin θ_p + Σ_q θ_pq(·, x_q) for every node in turn; whether a
    // label changed (only a strictly lower local cost moves it).
    bool icmSweep(std::vector<std::int32_t>& x) {
        bool changed = false;
        double* lab = scratch.data();
        for (std::int32_t p = 0; p < V; p++) {
            const double* d = unary.data() + std::size_t(p) * S;
            for (std::int32_t s = 0; s < S; s++) lab[s] = d[s];
            for (std::int32_t k = start[p]; k < start[p + 1]; k++) addPairRow(k, x[nb[k]], lab);
            const std::int32_t best = argmin(lab, S);
            if (lab[best] < lab[x[p]]) {
                x[p] = best;
                changed = true;
            }
        }
        return changed;
    }
};

std::string format(const char* f, long long a, long long b = 0) {
    char text[200];
    std::snprintf(text, sizeof text, f, a, b);
    return text;
}

bool badCost(double c) { return std::isnan(c) || c == -kInfinity; }

std::string check(const MapModel& m, const MapOptions& o) {
    if (m.nNodes < 0 || m.nStates < 1 || m.nEdges < 0) return "the model needs nNodes >= 0, nStates >= 1, nEdges >= 0";
    const std::int32_t V = m.nNodes, S = m.nStates;
    for (std::size_t i = 0; i < std::size_t(V) * S; i++)
        if (badCost(m.unary[i]))
            return format("NodePot row %lld holds NaN or -Inf as a cost: costs are numbers or +Inf (forbidden)",
                          (long long)(i % std::size_t(V)) + 1);
    for (std::int32_t e = 0; e < m.nEdges; e++) {
        const long long a = (long long)m.edges[e] - m.edgeBase, b = (long long)m.edges[e + m.nEdges] - m.edgeBase;
        if (a < 0 || a >= V || b < 0 || b >= V)
            return format("edges row %lld names a node outside 1..%lld", e + 1LL, V);
        if (a == b) return format("edges row %lld is a self-loop", e + 1LL);
    }
    const PairwiseForm& f = m.pair;
    if (f.kind == PairwiseKind::General) {
        const std::size_t n = f.tableStride == 0 ? std::size_t(S) * S : f.tableStride * std::size_t(m.nEdges);
        if (!f.table && n) return "psi is missing";
        for (std::size_t i = 0; i < n; i++)
            if (badCost(f.table[i]))
                return format("psi slice %lld holds NaN or -Inf as a cost: costs are numbers or +Inf (forbidden)",
                              (long long)(i / (std::size_t(S) * S)) + 1);
    } else {
        const std::int32_t n = f.weightStride == 0 ? 1 : m.nEdges;
        for (std::int32_t e = 0; e < n; e++)
            if (!(f.weight[e] >= 0 && f.weight[e] < kInfinity))
                return format("the weight of the pairwise form (entry %lld) must be a finite number >= 0", e + 1LL);
        if (f.kind != PairwiseKind::Potts && !(f.trunc > 0))
            return "the truncation of the pairwise form must be a number > 0 (Inf: none)";
        if (!std::isfinite(f.offset)) return "the offset of the pairwise form must be finite";
    }
    if (o.startLabels)
        for (std::int32_t n = 0; n < V; n++) {
            const double l = o.startLabels[n];
            if (!(l >= 1 && l <= S && l == std::floor(l)))
                return format("Labels(%lld) must be a state number in 1..%lld", n + 1LL, S);
        }
    if (o.startMessages)
        for (std::size_t i = 0; i < 2 * std::size_t(m.nEdges) * S; i++)
            if (badCost(o.startMessages[i])) return "Messages holds NaN or -Inf: give R.messages of an earlier run";
    if (o.maxIter < 0) return "MaxIter must be a whole number >= 0";
    if (!(o.gapTol >= 0) || !(o.boundTol >= 0)) return "GapTol and BoundTol must be numbers >= 0";
    return "";
}

double elapsed(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void runTrws(Solver& s, const MapOptions& o, MapResult& r, std::chrono::steady_clock::time_point t0) {
    const std::int32_t S = s.S;
    std::vector<std::int32_t> best(s.labels), previous(s.labels);
    double bestE = energyOf(s.model, best.data());
    double bound = -kInfinity;
    std::int32_t lastChange = 0;
    r.historyEnergy.reserve(std::size_t(o.maxIter));
    r.historyBound.reserve(std::size_t(o.maxIter));
    for (std::int32_t it = 1; it <= o.maxIter; it++) {
        const double forwardBound = s.pass(true, true);
        // The labels' energy and whether they changed, beside the backward
        // pass (which leaves the labels alone).
        struct Labels {
            Solver& s;
            std::vector<std::int32_t>& best;
            std::vector<std::int32_t>& previous;
            double& bestE;
            std::int32_t& lastChange;
            std::int32_t it;
            static void keep(void* context) {
                Labels& l = *static_cast<Labels*>(context);
                const double e = energyOf(l.s.model, l.s.labels.data());
                if (e < l.bestE) {
                    l.bestE = e;
                    l.best = l.s.labels;
                }
                if (l.s.labels != l.previous) {
                    l.lastChange = l.it;
                    l.previous = l.s.labels;
                }
            }
        } labels{s, best, previous, bestE, lastChange, it};
        const double backwardBound = s.pass(false, false, &Labels::keep, &labels);
        r.passBounds.push_back(forwardBound);
        r.passBounds.push_back(backwardBound);
        bound = std::max(bound, std::max(forwardBound, backwardBound));
        // A bound above a feasible energy can only be rounding: the labels are optimal.
        if (bound > bestE) bound = bestE;
        r.historyEnergy.push_back(bestE);
        r.historyBound.push_back(bound);
        r.iterations = it;
        if (o.progress && o.reportEvery > 0 && it % o.reportEvery == 0)
            o.progress(o.progressContext, it, bestE, bound, elapsed(t0));
        const bool feasible = bestE < kInfinity;
        const bool closed = bound == kInfinity || (feasible && bestE - bound <= o.gapTol * std::fabs(bestE));
        // The bound ten iterations ago: historyBound[it - 11].
        const bool settled = feasible && it > 10 && lastChange <= it - 10 &&
                             bound - r.historyBound[std::size_t(it) - 11] <= o.boundTol * std::max(1.0, std::fabs(bound));
        if (closed || settled) {
            r.converged = true;
            break;
        }
    }
    r.labels = best;
    r.energy = bestE;
    r.bound = bound;
    const std::size_t rows = 2 * std::size_t(s.E);
    double* out = o.messagesOut;
    if (!out) {
        r.messages.assign(rows * S, 0.0);
        out = r.messages.data();
    }
    for (std::int32_t e = 0; e < s.E; e++)
        for (std::int32_t x = 0; x < S; x++) {
            out[std::size_t(e) + rows * x] = s.msg[std::size_t(s.along[e]) * S + x];
            out[std::size_t(s.E) + e + rows * x] = s.msg[std::size_t(s.against[e]) * S + x];
        }
}

void runIcm(Solver& s, const MapOptions& o, MapResult& r, std::chrono::steady_clock::time_point t0) {
    std::vector<std::int32_t> x(s.labels);
    for (std::int32_t it = 1; it <= o.maxIter; it++) {
        const bool changed = s.icmSweep(x);
        const double e = energyOf(s.model, x.data());
        r.historyEnergy.push_back(e);
        r.historyBound.push_back(std::nan(""));
        r.iterations = it;
        if (o.progress && o.reportEvery > 0 && it % o.reportEvery == 0)
            o.progress(o.progressContext, it, e, std::nan(""), elapsed(t0));
        if (!changed) {
            r.converged = true;
            break;
        }
    }
    r.labels = x;
    r.energy = energyOf(s.model, x.data());
    r.bound = std::nan("");
}

}  // namespace

const char* pairwiseName(PairwiseKind kind) {
    switch (kind) {
    case PairwiseKind::Potts: return "potts";
    case PairwiseKind::TruncLinear: return "trunclinear";
    case PairwiseKind::TruncQuad: return "truncquad";
    default: return "general";
    }
}

PairwiseForm recognisePairwise(const double* T, std::int32_t S, double* weightOut) {
    PairwiseForm general;
    general.table = T;
    double scale = 0;
    for (std::int32_t i = 0; i < S * S; i++) {
        if (!std::isfinite(T[i])) return general;
        scale = std::max(scale, std::fabs(T[i]));
    }
    const double tol = 8 * 2.220446049250313e-16 * scale;
    auto d = [&](std::int32_t k) { return T[k * std::size_t(S)] - T[0]; };  // θ(0, k) − θ(0, 0)
    // A function of |i − j| alone.
    for (std::int32_t j = 0; j < S; j++)
        for (std::int32_t i = 0; i < S; i++)
            if (std::fabs(T[i + std::size_t(S) * j] - T[std::size_t(S) * std::size_t(i > j ? i - j : j - i)]) > tol)
                return general;
    PairwiseForm f;
    f.weight = weightOut;
    f.offset = T[0];
    if (S == 1) {
        f.kind = PairwiseKind::Potts;
        *weightOut = 0;
        return f;
    }
    const double w = d(1);
    if (w < 0) return general;
    bool potts = true;
    for (std::int32_t k = 2; k < S; k++) potts = potts && std::fabs(d(k) - w) <= tol;
    *weightOut = w;
    if (potts) {
        f.kind = PairwiseKind::Potts;
        return f;
    }
    if (w == 0) return general;
    const double top = d(S - 1) / w;
    for (int quadratic = 0; quadratic < 2; quadratic++) {
        bool fits = true;
        for (std::int32_t k = 1; k < S && fits; k++) {
            const double u = quadratic ? double(k) * k : double(k);
            fits = std::fabs(d(k) - w * std::min(u, top)) <= tol;
        }
        if (fits) {
            f.kind = quadratic ? PairwiseKind::TruncQuad : PairwiseKind::TruncLinear;
            f.trunc = top;
            return f;
        }
    }
    return general;
}

double energyOf(const MapModel& m, const std::int32_t* x) {
    double e = 0;
    for (std::int32_t n = 0; n < m.nNodes; n++) e += m.unary[n + std::size_t(m.nNodes) * x[n]];
    const PairwiseForm& f = m.pair;
    for (std::int32_t k = 0; k < m.nEdges; k++) {
        const std::int32_t i = x[m.edges[k] - m.edgeBase], j = x[m.edges[k + m.nEdges] - m.edgeBase];
        if (f.kind == PairwiseKind::General) {
            e += f.table[std::size_t(k) * f.tableStride + i + std::size_t(m.nStates) * j];
            continue;
        }
        const double w = f.weight[std::size_t(k) * f.weightStride], d = double(i > j ? i - j : j - i);
        if (f.kind == PairwiseKind::Potts)
            e += f.offset + (d == 0 ? 0 : w);
        else if (f.kind == PairwiseKind::TruncLinear)
            e += f.offset + truncatedCost(w, std::min(d, f.trunc));
        else
            e += f.offset + truncatedCost(w, std::min(d * d, f.trunc));
    }
    return e;
}

MapResult solveMap(const MapModel& model, const MapOptions& o) {
    MapResult r;
    r.refusal = check(model, o);
    if (!r.refusal.empty()) return r;
    const auto t0 = std::chrono::steady_clock::now();
    try {
        Solver s(model, model.pair);
        s.setUp(o.method == MapMethod::Icm ? 1 : std::max(o.threads, 1));
        r.threads = s.parts;
        const std::int32_t V = model.nNodes, S = model.nStates;
        for (std::int32_t n = 0; n < V; n++)
            s.labels[n] = o.startLabels ? std::int32_t(o.startLabels[n]) - 1
                                        : Solver::argmin(s.unary.data() + std::size_t(n) * S, S);
        if (o.startMessages) {
            const std::size_t rows = 2 * std::size_t(model.nEdges);
            for (std::int32_t e = 0; e < model.nEdges; e++)
                for (std::int32_t x = 0; x < S; x++) {
                    s.msg[std::size_t(s.along[e]) * S + x] = o.startMessages[std::size_t(e) + rows * x];
                    s.msg[std::size_t(s.against[e]) * S + x] = o.startMessages[std::size_t(model.nEdges) + e + rows * x];
                }
        }
        if (o.method == MapMethod::Icm)
            runIcm(s, o, r, t0);
        else
            runTrws(s, o, r, t0);
    } catch (const std::bad_alloc&) {
        MapResult refused;
        refused.refusal = "not enough memory for the run: it needs about 16·nStates bytes per edge and 8·nStates "
                          "per node for the messages and unaries";
        return refused;
    }
    if (std::isnan(r.bound))
        r.gap = std::nan("");
    else
        r.gap = r.energy == r.bound ? 0 : r.energy - r.bound;
    r.seconds = elapsed(t0);
    return r;
}

}  // namespace starmrf
