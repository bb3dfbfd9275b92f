/*
 * Runs belief-propagation sweeps over a share of a graph model and turns the final tables into
 * results. An edge list becomes a star form, which a Part either views in place (wholePart) or
 * holds renumbered with its own copies (partOf). sweepPart hands that Part to the engine, whose
 * hooks call the Exchange between the message and belief steps, and leaves tables with one row per
 * node or position. finishResults forms the results of a whole model from them; shareResults does
 * it for one share, keyed by global place, and its accessors then give out single rows and terms.
 * Parts, models and graphs refer to one another by plain pointers, so what they were built from
 * must outlive them.
 */
#include "sweeps.h"

#include "bethe.h"
#include "bp_results.h"
#include "bp_scheme.h"
#include "star_graph.h"
#include "sumproduct_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <new>
#include <numeric>
#include <memory>
#include <stdexcept>
#include <tuple>

// Swapping hands this object's former lists to o, whose destructor frees them. The spans point
// into the lists, so they have to change hands together with them.
StarForm& StarForm::operator=(StarForm&& o) noexcept {
    std::swap(lists, o.lists);
    std::swap(starV, o.starV);
    std::swap(starE, o.starE);
    std::swap(edgeMap, o.edgeMap);
    return *this;
}

StarForm::~StarForm() { freeStarLists(&lists, systemAllocator()); }

// Nodes and rows are held from 0 and printed from 1: fault.node 4 in row 0 reads as node 5, row 1.
std::string edgeFaultText(const std::string& source, const EdgeListFault& fault) {
    if (fault.kind == EdgeListFault::kSelfLoop)
        return source + ": self-loop at node " + std::to_string(fault.node + 1) + " (edge list row " +
               std::to_string(fault.first + 1) + ")";
    return source + ": edges lists the edge between nodes " + std::to_string(fault.node + 1) + " and " +
           std::to_string(fault.other + 1) + " twice (rows " + std::to_string(fault.first + 1) + " and " +
           std::to_string(fault.second + 1) + ")";
}

StarForm starFormOf(const Model& m, const std::string& source) {
    StarForm g;
    EdgeListFault fault;
    // The result is compared with kOutOfMemory by address, not by text. A bad edge list is
    // recognised from fault.kind instead, and both ways out destroy g.
    const char* why = starListsFromEdges(m.nNodes, m.nUndirected(), m.edges.data(), systemAllocator(), &g.lists, &fault);
    if (why == kOutOfMemory) throw std::bad_alloc();
    if (fault.kind != EdgeListFault::kNone) throw InputError(edgeFaultText(source, fault));
    // Each undirected edge takes two positions, one in the run of each end. With 3 edges E is 6,
    // starE has 6 entries and edgeMap 12: first the 6 edge numbers, then the 6 direction flags.
    const std::size_t E = 2 * std::size_t(m.nUndirected());
    g.starV = {g.lists.starV, std::size_t(m.nNodes) + 1};
    g.starE = {g.lists.starE, E};
    g.edgeMap = {g.lists.edgeMap, 2 * E};
    return g;
}

// Points the views at this part's own vectors. It has to run again after a vector is reallocated
// or the Part is copied, since a copy's views still point into the source; a move keeps the
// buffers and so the views.
void Part::bindOwn() {
    sV = starV.data();
    sE = starE.data();
    map = edgeMap.data();
    nodeR = NodePotR.data();
    nodeI = complex ? NodePotI.data() : nullptr;
    pR = psiR.data();
    pI = complex ? psiI.data() : nullptr;
}

// Only the views are set: starV, globalNode, globalEdge and the other vectors stay empty, and
// there are no ghosts or peers. sweepPart reads the views alone, but shareResults and the terms
// index the vectors and so need a part made by partShapeOf.
Part wholePart(const Model& m, const StarForm& g) {
    Part p;
    p.nOwned = p.nLocal = m.nNodes;
    p.nPositions = std::int32_t(g.starE.size());
    p.nStates = m.nStates;
    p.nUndirected = m.nUndirected();
    p.complex = m.complex;
    p.psiShared = m.psiShared;
    p.sV = g.starV.data();
    p.sE = g.starE.data();
    p.map = g.edgeMap.data();
    p.nodeR = m.NodePotR.data();
    p.nodeI = m.complex ? m.NodePotI.data() : nullptr;
    p.pR = m.psiR.data();
    p.pI = m.complex ? m.psiI.data() : nullptr;
    return p;
}

// Needs nOwned, nLocal, starV and starE in place. Received positions come from the ghosts' runs,
// sent ones from the own positions that lead to a ghost.
void linkPeers(Part* part, const std::function<std::int32_t(std::int32_t)>& ownerOf) {
    Part& p = *part;
    // The ghost runs of each owner lie one after another.
    std::vector<std::int32_t> peerOf;
    // peerOf gives a rank's index in peers, or -1 before it is met, and grows as higher ranks turn
    // up. The reference returned holds only until the next new peer, because push_back may move
    // the vector.
    auto peer = [&](std::int32_t q) -> Part::Peer& {
        if (peerOf.size() <= std::size_t(q)) peerOf.resize(std::size_t(q) + 1, -1);
        if (peerOf[q] < 0) {
            peerOf[q] = std::int32_t(p.peers.size());
            p.peers.push_back({q, {}, 0, 0});
        }
        return p.peers[std::size_t(peerOf[q])];
    };
    for (std::int32_t i = p.nOwned; i < p.nLocal; i++) {
        Part::Peer& q = peer(ownerOf(i));
        // A count of 0 marks the owner's first ghost. Every ghost borders an own node, so its run
        // is never empty and the mark is reliable. Runs 10 to 12 and 12 to 15 of one owner give
        // recvFirst 10 and recvCount 5.
        if (q.recvCount == 0) q.recvFirst = p.starV[i];
        q.recvCount += p.starV[std::size_t(i) + 1] - p.starV[i];
    }
    // Own nodes ascend by global number, and so do one owner's ghosts on the other side; both keep
    // the global order inside a run. The sent positions therefore match the receiver's contiguous
    // range one for one, and no indices need to travel with the messages.
    for (std::int32_t k = 0; k < p.starV[p.nOwned]; k++)
        if (p.starE[k] >= p.nOwned) peer(ownerOf(p.starE[k])).send.push_back(k);
    // Sorting makes the indices in peerOf stale, so peer() must not be called after this.
    std::sort(p.peers.begin(), p.peers.end(), [](const Part::Peer& a, const Part::Peer& b) { return a.rank < b.rank; });
}

// Lays out the graph of one share in local numbers, with its peers and the maps back to global
// numbers. The potentials, the views and labelPlace are left for the caller: takeValues fills the
// first two.
Part partShapeOf(const Model& m, const StarForm& g, const std::vector<std::int32_t>& owner, std::int32_t r) {
    const std::int32_t V = m.nNodes;
    const std::size_t E = g.starE.size();
    Part p;
    p.nStates = m.nStates;
    p.complex = m.complex;
    p.psiShared = m.psiShared;
    p.nNodesAll = V;
    p.nUndirectedAll = std::int32_t(E / 2);
    std::vector<std::int32_t> local(std::size_t(V), -1);
    std::vector<std::int32_t>& nodes = p.globalNode;
    for (std::int32_t n = 0; n < V; n++)
        if (owner[n] == r) {
            local[n] = std::int32_t(nodes.size());
            nodes.push_back(n);
        }
    p.nOwned = std::int32_t(nodes.size());
    std::vector<std::int32_t> ghosts;
    for (std::int32_t i = 0; i < p.nOwned; i++)
        for (std::int32_t k = g.starV[nodes[i]]; k < g.starV[std::size_t(nodes[i]) + 1]; k++) {
            const std::int32_t v = g.starE[k];
            // Own nodes already have a number of 0 or more and are passed over. The mark -2 keeps
            // a ghost that borders several own nodes from being listed twice.
            if (local[v] == -1) {
                local[v] = -2;  // seen
                ghosts.push_back(v);
            }
        }
    // Grouping by owner is what lets linkPeers describe each peer's ghosts as one range. Ghosts 7
    // (rank 2), 9 (rank 0) and 3 (rank 2) become 9, 3, 7; with 4 own nodes they get the local
    // numbers 4, 5 and 6.
    std::sort(ghosts.begin(), ghosts.end(),
              [&](std::int32_t a, std::int32_t b) { return owner[a] != owner[b] ? owner[a] < owner[b] : a < b; });
    for (std::size_t i = 0; i < ghosts.size(); i++) local[ghosts[i]] = p.nOwned + std::int32_t(i);
    nodes.insert(nodes.end(), ghosts.begin(), ghosts.end());
    p.nLocal = std::int32_t(nodes.size());

    std::vector<std::int32_t>& globalPos = p.globalPos;
    p.starV.push_back(0);
    for (std::int32_t i = 0; i < p.nLocal; i++) {
        const std::int32_t n = nodes[i];
        for (std::int32_t k = g.starV[n]; k < g.starV[std::size_t(n) + 1]; k++) {
            const std::int32_t v = g.starE[k];
            if (i >= p.nOwned && owner[v] != r) continue;  // a ghost's run: its own neighbours only
            // Here v has a local number for certain: an own node's neighbours are own nodes or
            // ghosts, and of a ghost's neighbours only own ones pass the test above. Without that
            // test local[v] could still be -1.
            p.starE.push_back(local[v]);
            globalPos.push_back(k);
        }
        p.starV.push_back(std::int32_t(p.starE.size()));
    }
    p.nPositions = std::int32_t(p.starE.size());

    linkPeers(&p, [&](std::int32_t i) { return owner[nodes[i]]; });

    // The undirected edges it touches, numbered as first met.
    std::vector<std::int32_t> localEdge(E / 2, -1);
    p.edgeMap.resize(2 * std::size_t(p.nPositions));
    for (std::int32_t k = 0; k < p.nPositions; k++) {
        const std::size_t gk = std::size_t(globalPos[std::size_t(k)]);
        const std::int32_t e = g.edgeMap[gk] - 1;
        // A cut edge is met twice, from the own run and from the ghost's run, and keeps the number
        // of its first meeting. If the first position lies on global edge 8, that edge becomes
        // local 0, is stored as 1 in edgeMap, and globalEdge[0] is 8.
        if (localEdge[std::size_t(e)] < 0) {
            localEdge[std::size_t(e)] = p.nUndirected++;
            p.globalEdge.push_back(e);
        }
        p.edgeMap[std::size_t(k)] = localEdge[std::size_t(e)] + 1;
        // The direction flag does not depend on how nodes or edges are numbered, so it is copied
        // unchanged.
        p.edgeMap[std::size_t(p.nPositions) + std::size_t(k)] = g.edgeMap[E + gk];
    }
    if (!m.psiShared && p.nUndirected == 0) p.psiShared = true;  // no edge: psi unread
    return p;
}

// The parameters nodeR and nodeI hide the view pointers of the same names, so those are set only
// by bindOwn, which must come last, once the vectors have their final buffers.
void Part::takeValues(std::vector<double> nodeR, std::vector<double> nodeI, std::vector<double> psiRe,
                      std::vector<double> psiIm) {
    const std::size_t SS = std::size_t(nStates) * std::size_t(nStates);
    NodePotR = std::move(nodeR);
    NodePotI = std::move(nodeI);
    psiR = std::move(psiRe);
    psiI = std::move(psiIm);
    // A share without edges arrives with an empty psi; one zero slice gives the view real storage
    // to point at.
    if (psiR.empty()) psiR.assign(SS, 0.0);
    if (complex && psiI.empty()) psiI.assign(SS, 0.0);
    bindOwn();
}

Part partOf(const Model& m, const StarForm& g, const std::vector<std::int32_t>& owner, std::int32_t r) {
    Part p = partShapeOf(m, g, owner, r);
    const std::size_t V = std::size_t(m.nNodes), S = std::size_t(m.nStates), SS = S * S, n = std::size_t(p.nOwned);
    std::vector<double> nodeR(n * S), nodeI(m.complex ? n * S : 0), psiRe, psiIm;
    for (std::size_t i = 0; i < n; i++)
        for (std::size_t s = 0; s < S; s++) {
            // Both tables are column-major, but with V rows in the model and n in the share. With
            // V = 10, n = 3, s = 1 and globalNode[2] = 7, entry 17 of the model goes to entry 5.
            // Ghosts get no row.
            nodeR[s * n + i] = m.NodePotR[s * V + std::size_t(p.globalNode[i])];
            if (m.complex) nodeI[s * n + i] = m.NodePotI[s * V + std::size_t(p.globalNode[i])];
        }
    if (m.psiShared) {
        psiRe.assign(m.psiR.begin(), m.psiR.begin() + std::ptrdiff_t(SS));
        if (m.complex) psiIm.assign(m.psiI.begin(), m.psiI.begin() + std::ptrdiff_t(SS));
    } else {
        // Slices follow the local edge numbers, so that local edge e starts at e·S², where the
        // stride of modelOf and edgeTerms look for it. With S = 2, global edge 8 as local edge 0
        // copies numbers 32 to 35 to places 0 to 3.
        for (std::int32_t e : p.globalEdge) {
            const auto at = std::ptrdiff_t(std::size_t(e) * SS);
            psiRe.insert(psiRe.end(), m.psiR.begin() + at, m.psiR.begin() + at + std::ptrdiff_t(SS));
            if (m.complex) psiIm.insert(psiIm.end(), m.psiI.begin() + at, m.psiI.begin() + at + std::ptrdiff_t(SS));
        }
    }
    p.takeValues(std::move(nodeR), std::move(nodeI), std::move(psiRe), std::move(psiIm));
    return p;
}

namespace {

// Takes only the first nNodes runs, as starV[nNodes] is their number of positions. Given nOwned
// instead of nLocal, the same arrays describe the own runs alone. The graph borrows the arrays;
// the const_cast is there only because its fields are not const.
StarGraph graphOf(std::int32_t nNodes, const std::int32_t* starV, const std::int32_t* starE) {
    return StarGraph{nNodes, starV[nNodes], const_cast<std::int32_t*>(starV), const_cast<std::int32_t*>(starE), true,
                     true};
}

// The node count comes from graph but the position count from the part, so a graph of the own
// nodes still goes with message tables that cover the ghosts' runs. A psiStride of 0 makes every
// edge read the same slice. With OptTol 1e-6 and Damping 0.25 the engine is given 7.5e-7.
BpModel modelOf(const Part& p, const RunOptions& o, const StarGraph* graph, const std::int32_t* rev) {
    BpModel m{};
    m.nNodes = graph->nNodes;
    m.nStates = p.nStates;
    m.nEdges = p.nPositions;
    m.NodePotR = p.nodeR;
    m.NodePotI = p.nodeI;
    m.psiR = m.EdgePotR = p.pR;
    m.psiI = m.EdgePotI = p.pI;
    m.psiStride = p.psiShared ? 0 : std::size_t(p.nStates) * std::size_t(p.nStates);
    m.edgeMap = p.map;
    m.nUndirected = p.nUndirected;
    m.Maximize = 0;  // max-product is the policy's
    m.MaxIter = o.MaxIter;
    // Damped, the test asks the change to stay within (1 − α)·OptTol, as
    // starmrf_bp_mex asks it.
    m.OptTol = o.OptTol * (1 - o.Damping);
    m.Damping = o.Damping;
    m.maximize = o.maximize;
    m.Threads = o.threads;
    m.Verbose = o.verbose;
    m.history = nullptr;
    m.graph = graph;
    m.rev = rev;
    return m;
}

// The sweeps of a share: the engine's over the own nodes (the first nOwned of
// the share's graph; their runs reach the ghosts' positions through the
// reverse table), the cut's messages exchanged between the message step and
// the belief step, the test reduced over all shares.
struct ShareModel : BpModel {
    // The hooks receive the model as a base reference and cast it back to reach these two
    // pointers. The engine must therefore be given the ShareModel itself, not a BpModel copied
    // from it.
    const Part* part;
    Exchange* x;
};

struct ShareNotes {
    static bool sweepDone(const BpModel& base, const SweepReport& report) {
        const ShareModel& m = static_cast<const ShareModel&>(base);
        // Testing Verbose > 0 first also keeps the remainder from dividing by zero. With Verbose
        // 5, sweeps 5, 10, 15 and so on are printed, by the ranks whose Exchange prints.
        if (m.Verbose > 0 && m.x->prints() && report.sweeps % m.Verbose == 0)
            std::fprintf(stderr, "starmrf-run: sweep %d, change %.3g\n", report.sweeps, report.delta);
        return true;  // every rank runs every sweep the test asks for
    }
};

template <bool Max>
struct ShareScheme : BpScheme<Max, ShareNotes> {
    static constexpr bool kCutExchange = true;
    static const ShareModel& of(const SumProductModel& m) { return static_cast<const ShareModel&>(m); }
    // post gets writable tables and complete read-only ones, so an Exchange has to name the places
    // for arriving rows in post. By the end of complete the ghosts' rows must be there, because
    // the beliefs of the own nodes are formed from them next.
    static void beforeMessages(const SumProductModel& m, const sumproduct::FlatTables& f) {
        of(m).x->post(*of(m).part, f.newMsgR, f.newMsgI);
    }
    static void afterMessages(const SumProductModel& m, const sumproduct::FlatTables& f) {
        of(m).x->complete(*of(m).part, f.newMsgR, f.newMsgI);
    }
    // All shares must leave with the same answer: a rank that stopped a sweep early would leave
    // its peers waiting for its messages.
    static void reduceTest(const SumProductModel& m, bool* done, double* largest) { of(m).x->reduce(done, largest); }
};

struct NoTrace : SilentTrace {
    static const char* const maximizeRefusal;
};
const char* const NoTrace::maximizeRefusal = "max-product is not served here";

// The tables of the fast road: old and new beliefs (own nodes) and messages
// (every position of the share), each in one block.
struct ShareTables {
    SumProductTables t{};
    std::int32_t V = 0, E = 0;
    bool complex = false;
    ~ShareTables() { release(); }
    // V and E must still be the counts given to allocate, since freeRows is passed them. Clearing
    // t drops the freed pointers.
    void release() {
        const Allocator& a = systemAllocator();
        for (double** r : {t.old_belR, t.new_belR, t.old_belI, t.new_belI}) freeRows(a, r, V);
        for (double** r : {t.old_msgR, t.new_msgR, t.old_msgI, t.new_msgI}) freeRows(a, r, E);
        t = SumProductTables{};
    }
    bool allocate(std::int32_t nV, std::int32_t nE, std::int32_t S, bool c) {
        const Allocator& a = systemAllocator();
        // The counts are stored before the first allocation, so that the destructor can free
        // whatever was obtained when a later one fails.
        V = nV, E = nE, complex = c;
        t.old_belR = allocRows(a, V, S, false);
        t.new_belR = allocRows(a, V, S, true);
        t.old_msgR = allocRows(a, E, S, false);
        t.new_msgR = allocRows(a, E, S, true);
        bool ok = t.old_belR && t.new_belR && t.old_msgR && t.new_msgR;
        if (complex) {
            t.old_belI = allocRows(a, V, S, false);
            t.new_belI = allocRows(a, V, S, true);
            // The last argument asks for zeroed rows. sweepIn fills the old beliefs and the old
            // real messages itself but not the old imaginary messages, which have to start at 0.
            // The new tables are zeroed because they are returned as they are when no sweep runs.
            t.old_msgI = allocRows(a, E, S, true);
            t.new_msgI = allocRows(a, E, S, true);
            ok = ok && t.old_belI && t.new_belI && t.old_msgI && t.new_msgI;
        }
        return ok;
    }
};

// Entry table[rows], one past the last row pointer, is the start of the contiguous block, in which
// row n begins at n·S.
std::vector<double> blockOf(double** table, std::int32_t rows, std::int32_t S) {
    return std::vector<double>(table[rows], table[rows] + std::size_t(rows) * std::size_t(S));
}

template <bool Complex>
SweepOutcome sweepIn(const ShareModel& m, const Part& p, PartTables* out) {
    const std::int32_t V = m.nNodes, E = m.nEdges, S = m.nStates;
    SweepOutcome outcome{0, false, std::numeric_limits<double>::quiet_NaN()};
    ShareTables tables;
    if (!tables.allocate(V, E, S, Complex)) throw std::bad_alloc();
    SumProductTables& t = tables.t;
    // The start of the modules: old beliefs NodePot, old messages 1/S.
    for (std::int32_t n = 0; n < V; n++)
        sumproduct::loadNodePot<Complex>(m, n, t.old_belR[n], Complex ? t.old_belI[n] : nullptr, S);
    const double uniform = 1.0 / S;
    // The fill includes the ghosts' positions, as the first sweep already reads the messages that
    // enter own nodes from ghosts.
    for (std::size_t i = 0; i < std::size_t(E) * std::size_t(S); i++) t.old_msgR[E][i] = uniform;
    (void)p;
    const auto start = std::chrono::steady_clock::now();
    // The scheme is a template argument, so it is chosen once for the whole run. Complex tables
    // take the sum-product scheme whatever maximize says.
    const SweepReport r = m.maximize && !Complex
                              ? runSumProduct<Complex, NoTrace, ShareScheme<true>>(m, &t, systemAllocator())
                              : runSumProduct<Complex, NoTrace, ShareScheme<false>>(m, &t, systemAllocator());
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.refusal == kOutOfMemory) throw std::bad_alloc();
    if (r.refusal) throw std::logic_error(r.refusal);  // a simple graph by construction
    outcome.sweeps = r.sweeps;
    outcome.converged = r.converged;
    outcome.delta = r.delta;
    // The new tables hold the last sweep (all zero after none).
    const Allocator& a = systemAllocator();
    // Freeing the old tables before the new ones are copied keeps the peak memory down. The
    // pointers are set to null so that the destructor of tables does not free them again.
    freeRows(a, t.old_belR, V), freeRows(a, t.old_msgR, E), t.old_belR = t.old_msgR = nullptr;
    freeRows(a, t.old_belI, V), freeRows(a, t.old_msgI, E), t.old_belI = t.old_msgI = nullptr;
    out->belR = blockOf(t.new_belR, V, S);
    out->msgR = blockOf(t.new_msgR, E, S);
    if (Complex) out->belI = blockOf(t.new_belI, V, S), out->msgI = blockOf(t.new_msgI, E, S);
    return outcome;
}

// An empty vector counts as finite, which lets finishResults test the imaginary tables of a real
// model without a special case.
bool finite(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// The reverse table of a graph, from the system allocator.
struct Reverse {
    std::int32_t* rev = nullptr;
    explicit Reverse(const StarGraph& g) {
        if (reverseEdgeTable(g, systemAllocator(), &rev) || !rev) throw std::bad_alloc();
    }
    ~Reverse() { release(systemAllocator(), rev); }
};

}  // namespace

// The reverse table spans the whole local graph while the engine walks the own runs only. On the
// path 0-1-2 with node 2 a ghost, starV is 0, 1, 3, 4: position 2 (1 to 2) has its reverse at 3,
// past the 3 own positions but inside the 4 message rows, where the ghost's message arrives.
SweepOutcome sweepPart(const Part& p, const RunOptions& o, Exchange& x, PartTables* out) {
    const StarGraph local = graphOf(p.nLocal, p.sV, p.sE);
    const Reverse rev(local);
    const StarGraph own = graphOf(p.nOwned, p.sV, p.sE);
    ShareModel m;
    static_cast<BpModel&>(m) = modelOf(p, o, &own, rev.rev);
    m.part = &p;
    m.x = &x;
    return p.complex ? sweepIn<true>(m, p, out) : sweepIn<false>(m, p, out);
}

// The share's model over its whole local graph (ghost runs included).
// (Its NodePot rows are those of the own nodes, nOwned x S.)
struct ShareGraph {
    // Members are initialised in this order, and each needs the one before: rev reads graph, and m
    // keeps the address of graph and the table of rev. For that reason the object must stay where
    // it was built, and shareResults creates it in place behind a shared_ptr.
    StarGraph graph;
    Reverse rev;
    BpModel m;
    ShareGraph(const Part& p, const RunOptions& o)
        : graph(graphOf(p.nLocal, p.sV, p.sE)), rev(graph), m(modelOf(p, o, &graph, rev.rev)) {}
};

// Reads nLocal belief rows, while sweepPart leaves only nOwned, so the ghosts' rows have to be
// appended first. The part p must outlive the result, whose graph points into its arrays.
ShareResults shareResults(const Part& p, const RunOptions& o, PartTables* t) {
    ShareResults r;
    r.graph = std::make_shared<const ShareGraph>(p, o);
    const BpModel& m = r.graph->m;
    const std::int32_t V = p.nLocal, S = p.nStates, E = p.nPositions, own = p.nOwned;
    const std::size_t SS = std::size_t(S) * std::size_t(S);
    const bool complex = p.complex;
    r.complex = complex;
    r.nLocal = V;
    r.nPositions = E;
    r.nStates = S;
    // The tables in the column-major layouts of the results.
    r.belR.resize(std::size_t(V) * S);
    r.belI.resize(complex ? r.belR.size() : 0);
    for (std::int32_t n = 0; n < V; n++)
        for (std::int32_t s = 0; s < S; s++) {
            // Turns rows of S into columns: with V = 5 and S = 2, state 1 of node 3 moves from
            // place 7 to place 8.
            r.belR[at2(n, V, s)] = t->belR[std::size_t(n) * S + s];
            if (complex) r.belI[at2(n, V, s)] = t->belI[std::size_t(n) * S + s];
        }
    // Assigning a new vector gives the memory back, which clear() would not, before the message
    // tables of the result are allocated.
    t->belR = std::vector<double>(), t->belI = std::vector<double>();
    r.msgR.resize(std::size_t(E) * S);
    r.msgI.resize(complex ? r.msgR.size() : 0);
    for (std::int32_t k = 0; k < E; k++)
        for (std::int32_t s = 0; s < S; s++) {
            // Each local edge has exactly two positions in the share, a cut edge's second one in
            // the ghost's run, so the rows fill the table without gaps.
            r.msgR[at2(messageRow(m, k), E, s)] = t->msgR[std::size_t(k) * S + s];
            if (complex) r.msgI[at2(messageRow(m, k), E, s)] = t->msgI[std::size_t(k) * S + s];
        }
    t->msgR = std::vector<double>(), t->msgI = std::vector<double>();
    r.scratch.resize(4 * std::size_t(S) + 2 * SS);

    const std::int32_t ownPositions = p.starV[std::size_t(own)];
    // Row of the whole 2m x S layout of local position k.
    auto globalRow = [&](std::int32_t k) {
        // Global edge number plus the edge count of the whole model for the second direction: edge
        // 8 of 12 with flag 1 gives row 20.
        return p.globalEdge[std::size_t(p.edgeMap[k] - 1)] +
               p.nUndirectedAll * p.edgeMap[std::size_t(E) + std::size_t(k)];
    };
    std::vector<std::pair<std::int32_t, std::int32_t>> keyed;
    // Ghosts' positions are left to their owners, so each row of the whole table comes from one
    // share only.
    for (std::int32_t k = 0; k < ownPositions; k++) keyed.push_back({globalRow(k), k});
    std::sort(keyed.begin(), keyed.end());
    for (const auto& [row, k] : keyed) r.msgKey.push_back(row), r.msgPos.push_back(k);

    // The edges entered from an own lower end: in the order of their global
    // positions (the order of the sum), and of their numbers.
    std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> edges;  // global edge, node, position
    for (std::int32_t n = 0; n < own; n++)
        for (std::int32_t k = p.starV[n]; k < p.starV[std::size_t(n) + 1]; k++)
            if (p.globalNode[std::size_t(p.starE[k])] > p.globalNode[std::size_t(n)]) {
                // Testing for the lower end takes each edge once over all shares. The termKey list
                // comes out ascending by itself, since own nodes and their global positions both
                // ascend; the pair lists go by edge number and need the sort below.
                r.termKey.push_back(p.globalPos[std::size_t(k)]);
                r.termNode.push_back(n);
                r.termPos.push_back(k);
                edges.push_back({p.globalEdge[std::size_t(p.edgeMap[k] - 1)], n, k});
            }
    std::sort(edges.begin(), edges.end());
    for (const auto& [e, n, k] : edges) r.pairKey.push_back(e), r.pairNode.push_back(n), r.pairPos.push_back(k);

    // The bound on x.size() makes an absent imaginary table pass as finite.
    auto allFinite = [](const std::vector<double>& x, std::size_t first, std::size_t n) {
        for (std::size_t i = first; i < first + n && i < x.size(); i++)
            if (!std::isfinite(x[i])) return false;
        return true;
    };
    bool belOk = true, msgOk = true;
    for (std::int32_t s = 0; s < S; s++) {
        belOk = belOk && allFinite(r.belR, at2(0, V, s), std::size_t(own)) && allFinite(r.belI, at2(0, V, s), std::size_t(own));
    }
    for (std::int32_t k = 0; k < ownPositions; k++)
        for (std::int32_t s = 0; s < S; s++)
            msgOk = msgOk && allFinite(r.msgR, at2(messageRow(m, k), E, s), 1) &&
                    allFinite(r.msgI, at2(messageRow(m, k), E, s), 1);
    r.beliefsFinite = belOk;
    r.finite = belOk && msgOk;
    std::vector<double> pairR(SS), pairI(complex ? SS : 0);
    // Stops at the first table that is not finite, and forms none if the beliefs or messages
    // already failed. The tables are not kept: sharePairwise forms them again on request.
    for (std::size_t i = 0; i < r.pairPos.size() && r.finite; i++) {
        sharePairwise(r, r.pairNode[i], r.pairPos[i], pairR.data(), complex ? pairI.data() : nullptr);
        r.finite = allFinite(pairR, 0, SS) && allFinite(pairI, 0, SS);
    }
    r.logZ = !complex && !o.maximize;
    return r;
}

// Inverts the order: if order is 2, 0, 1, then node 2 has place 0, node 0 place 1 and node 1 place
// 2.
std::vector<std::int32_t> labelPlaces(const StarForm& g, std::int32_t nNodes) {
    const StarGraph graph = graphOf(nNodes, g.starV.data(), g.starE.data());
    const std::size_t V = std::size_t(nNodes);
    std::vector<std::int32_t> order(V), place(V);
    if (labelOrder(graph, order.data(), systemAllocator())) throw std::bad_alloc();
    for (std::int32_t i = 0; i < nNodes; i++) place[std::size_t(order[std::size_t(i)])] = i;
    return place;
}

struct ShareLabels::State {
    const Part& p;
    const ShareResults& r;
    ShareGraph sg;
    std::vector<std::int32_t> pending;  // own nodes not yet labelled, in the order of the labels
    std::vector<double> before, score, nodePot;  // nodePot: nLocal x S, the ghosts' rows unread
    State(const Part& part, const ShareResults& results)
        : p(part), r(results), sg(part, RunOptions{}), pending(std::size_t(part.nOwned)),
          before(std::size_t(part.nLocal), 0.0), score(std::size_t(part.nStates)),
          nodePot(std::size_t(part.nLocal) * std::size_t(part.nStates), 0.0) {
        // The model of sg counts nLocal nodes, so its NodePot needs nLocal rows where the part has
        // nOwned. With 3 own of 5 local nodes, state 1 of node 2 moves from place 5 to place 7.
        for (std::int32_t n = 0; n < p.nOwned; n++)
            for (std::int32_t s = 0; s < p.nStates; s++) nodePot[at2(n, p.nLocal, s)] = p.nodeR[at2(n, p.nOwned, s)];
        sg.m.NodePotR = nodePot.data();
        std::iota(pending.begin(), pending.end(), 0);
        // labelPlace must be filled, ghosts included, before the labels are built. In this order a
        // label formed in a pass already serves the nodes after it in the same pass.
        std::sort(pending.begin(), pending.end(),
                  [&](std::int32_t a, std::int32_t b) { return p.labelPlace[a] < p.labelPlace[b]; });
    }
};

ShareLabels::ShareLabels(const Part& p, const ShareResults& r) : s_(new State(p, r)) {}
ShareLabels::~ShareLabels() { delete s_; }

// One pass over the waiting nodes. Those left over depend, directly or through other own nodes, on
// a ghost's label, so the caller has to bring in new ghost labels between calls until every share
// returns 0.
std::int32_t ShareLabels::step(double* labels) {
    const Part& p = s_->p;
    const std::vector<std::int32_t>& place = p.labelPlace;
    std::size_t kept = 0;
    for (std::int32_t n : s_->pending) {
        // Each node sees the labels of the neighbours before it, and only those.
        bool ready = true;
        // The walk ends at the first missing label and may leave before half written. That does no
        // harm, as a node rewrites the entries of all its neighbours before its label is formed.
        for (std::int32_t k = p.starV[n]; ready && k < p.starV[std::size_t(n) + 1]; k++) {
            const std::int32_t nb = p.starE[k];
            const bool earlier = place[nb] < place[n];
            ready = !earlier || labels[nb] != 0;
            s_->before[nb] = earlier ? labels[nb] : 0;
        }
        if (ready)
            labels[n] = mapLabelOf(s_->sg.m, s_->r.msgR.data(), n, s_->before.data(), s_->score.data());
        else
            s_->pending[kept++] = n;
    }
    // Waiting nodes were moved forward in place and kept their order; kept never overtakes the
    // node being read.
    s_->pending.resize(kept);
    return std::int32_t(kept);
}

void shareBelief(const ShareResults& r, std::int32_t i, bool imag, double* to) {
    const std::vector<double>& b = imag ? r.belI : r.belR;
    for (std::int32_t s = 0; s < r.nStates; s++) to[s] = b[at2(i, r.nLocal, s)];
}

void shareMessage(const Part& p, const ShareResults& r, std::int32_t k, bool imag, double* to) {
    // The same row that shareResults wrote through messageRow, in local numbers: edgeMap 3 with
    // flag 1 among 4 local edges gives row 2 + 4 = 6.
    const std::int32_t row = p.edgeMap[k] - 1 + p.nUndirected * p.edgeMap[std::size_t(p.nPositions) + std::size_t(k)];
    const std::vector<double>& msg = imag ? r.msgI : r.msgR;
    for (std::int32_t s = 0; s < r.nStates; s++) to[s] = msg[at2(row, r.nPositions, s)];
}

void nodeTerms(const Part& p, const ShareResults& r, std::int32_t n, double* to) {
    // Only an own node's run holds its full degree, so n must be an own node. The factor is 0 for
    // a node with one neighbour and -1 for an isolated one.
    const double others = p.starV[std::size_t(n) + 1] - p.starV[n] - 1.0;  // d_n − 1
    for (std::int32_t s = 0; s < p.nStates; s++)
        to[s] = betheNodeTerm(r.belR[at2(n, r.nLocal, s)], p.nodeR[at2(n, p.nOwned, s)], others);
}

// Works in the scratch of r, which is shared although r is const, so two calls on the same results
// must not run at once.
void sharePairwise(const ShareResults& r, std::int32_t n, std::int32_t k, double* pairR, double* pairI) {
    const BpModel& m = r.graph->m;
    pairwiseTableAt(m, r.complex, r.belR.data(), r.complex ? r.belI.data() : nullptr, r.msgR.data(),
                    r.complex ? r.msgI.data() : nullptr, n, k, pairR, pairI, r.scratch.data());
}

// The index i counts in the term lists, not in the pair lists, which hold the same edges in
// another order. Meant for real shares, as no imaginary table is passed on.
void edgeTerms(const Part& p, const ShareResults& r, std::int32_t i, double* to) {
    const std::int32_t k = r.termPos[std::size_t(i)], S = p.nStates;
    const BpModel& m = r.graph->m;
    const std::size_t SS = std::size_t(S) * std::size_t(S), e = std::size_t(p.edgeMap[k] - 1);
    const double* psi = p.pR + (p.psiShared ? 0 : e * SS);
    // The table lies behind the first 4·S numbers of scratch, which sharePairwise uses while
    // filling it.
    double* pair = r.scratch.data() + 4 * std::size_t(S);
    sharePairwise(r, r.termNode[std::size_t(i)], k, pair, nullptr);
    for (std::int32_t j = 0; j < S; j++)
        for (std::int32_t i2 = 0; i2 < S; i2++)
            *to++ = betheEdgeTerm(pair[ownerFirst(m, k, i2, j)], psi[ownerFirst(m, k, i2, j)]);
}

// Expects tables in global numbering that cover all nodes and positions. The pairwise tables,
// labels and log Z are formed from the column-major copies, so those have to be filled first.
Results finishResults(const Model& model, const StarForm& g, const RunOptions& o, const SweepOutcome& s,
                      const PartTables& t) {
    const Part whole = wholePart(model, g);
    const StarGraph graph = graphOf(whole.nLocal, whole.sV, whole.sE);
    const Reverse rev(graph);
    const BpModel m = modelOf(whole, o, &graph, rev.rev);
    const std::int32_t V = m.nNodes, S = m.nStates, E = m.nEdges;
    const bool complex = model.complex;
    Results r;
    r.nNodes = V;
    r.nStates = S;
    r.nUndirected = m.nUndirected;
    r.complex = complex;
    const std::size_t belCount = std::size_t(V) * S, msgCount = std::size_t(E) * S;
    r.beliefsR.resize(belCount);
    r.messagesR.resize(msgCount);
    r.pairwiseR.assign(std::size_t(S) * S * std::size_t(m.nUndirected), 0.0);
    if (complex) r.beliefsI.resize(belCount), r.messagesI.resize(msgCount), r.pairwiseI.assign(r.pairwiseR.size(), 0.0);
    for (std::int32_t n = 0; n < V; n++)
        for (std::int32_t s2 = 0; s2 < S; s2++) {
            r.beliefsR[at2(n, V, s2)] = t.belR[std::size_t(n) * S + s2];
            if (complex) r.beliefsI[at2(n, V, s2)] = t.belI[std::size_t(n) * S + s2];
        }
    for (std::int32_t k = 0; k < E; k++)
        for (std::int32_t s2 = 0; s2 < S; s2++) {
            r.messagesR[at2(messageRow(m, k), E, s2)] = t.msgR[std::size_t(k) * S + s2];
            if (complex) r.messagesI[at2(messageRow(m, k), E, s2)] = t.msgI[std::size_t(k) * S + s2];
        }
    std::vector<double> scratch(4 * std::size_t(S));
    pairwiseTables(m, complex, r.beliefsR.data(), complex ? r.beliefsI.data() : nullptr, r.messagesR.data(),
                   complex ? r.messagesI.data() : nullptr, r.pairwiseR.data(), complex ? r.pairwiseI.data() : nullptr,
                   scratch.data());
    if (o.maximize) {
        r.labels.resize(std::size_t(V));
        if (mapLabels(m, r.messagesR.data(), r.labels.data(), systemAllocator())) throw std::bad_alloc();
    }
    // The Bethe sum is formed for real sum-product only, the same condition as the logZ flag of a
    // share.
    r.logZ = complex || o.maximize ? std::numeric_limits<double>::quiet_NaN()
                                   : betheLogZOf(m, r.beliefsR.data(), r.pairwiseR.data());
    const bool beliefsFinite = finite(r.beliefsR) && finite(r.beliefsI);
    r.finite = beliefsFinite && finite(r.messagesR) && finite(r.messagesI) && finite(r.pairwiseR) && finite(r.pairwiseI);
    // Finite beliefs are required on top of the engine's test. Messages or pairwise tables that
    // are not finite clear finite but leave converged as it is.
    r.converged = s.converged && !std::isnan(o.OptTol) && beliefsFinite;  // a NaN OptTol proves nothing
    r.sweeps = s.sweeps;
    r.delta = s.delta;
    return r;
}
