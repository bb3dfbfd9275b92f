#include "sweeps.h"

#include "bp.h"
#include "run_info.h"
#include "star_graph.h"
#include "sumproduct_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

StarForm starFormOf(const Model& m, const std::string& source) {
    const std::int32_t V = m.nNodes, M = m.nUndirected();
    StarForm g;
    g.starV.assign(std::size_t(V) + 1, 0);
    for (std::int32_t e = 0; e < M; e++) {
        const std::int32_t u = m.edges[e], v = m.edges[std::size_t(M) + e];
        if (u == v)
            throw InputError(source + ": self-loop at node " + std::to_string(u + 1) + " (edge list row " +
                             std::to_string(e + 1) + ")");
        g.starV[std::size_t(u) + 1]++;
        g.starV[std::size_t(v) + 1]++;
    }
    for (std::int32_t n = 0; n < V; n++) g.starV[std::size_t(n) + 1] += g.starV[n];
    // Every undirected edge gives two directed entries, laid out by owner and
    // then, within a run, by neighbour: the order of starmrf_star.
    const std::size_t E = 2 * std::size_t(M);
    std::vector<std::int32_t> fill(g.starV.begin(), g.starV.end() - 1), entry(E);
    for (std::int32_t e = 0; e < M; e++) {
        entry[std::size_t(fill[m.edges[e]]++)] = 2 * e;                            // along edge e
        entry[std::size_t(fill[m.edges[std::size_t(M) + e]]++)] = 2 * e + 1;       // against it
    }
    auto neighbour = [&](std::int32_t d) { return m.edges[std::size_t(M) * std::size_t(1 - d % 2) + std::size_t(d / 2)]; };
    g.starE.resize(E);
    g.edgeMap.resize(2 * E);
    for (std::int32_t n = 0; n < V; n++) {
        auto first = entry.begin() + g.starV[n], last = entry.begin() + g.starV[std::size_t(n) + 1];
        std::sort(first, last, [&](std::int32_t a, std::int32_t b) { return neighbour(a) < neighbour(b); });
        for (auto it = first; it != last; ++it) {
            const std::size_t k = std::size_t(it - entry.begin());
            g.starE[k] = neighbour(*it);
            if (it != first && g.starE[k] == g.starE[k - 1])
                throw InputError(source + ": edges lists the edge between nodes " + std::to_string(n + 1) + " and " +
                                 std::to_string(g.starE[k] + 1) + " twice (rows " + std::to_string(*(it - 1) / 2 + 1) +
                                 " and " + std::to_string(*it / 2 + 1) + ")");
            g.edgeMap[k] = *it / 2 + 1;
            g.edgeMap[E + k] = *it % 2;
        }
    }
    return g;
}

void Part::bindOwn() {
    sV = starV.data();
    sE = starE.data();
    map = edgeMap.data();
    nodeR = NodePotR.data();
    nodeI = complex ? NodePotI.data() : nullptr;
    pR = psiR.data();
    pI = complex ? psiI.data() : nullptr;
}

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

Part partOf(const Model& m, const StarForm& g, const std::vector<std::int32_t>& owner, std::int32_t r) {
    const std::int32_t V = m.nNodes, S = m.nStates;
    const std::size_t E = g.starE.size(), SS = std::size_t(S) * std::size_t(S);
    Part p;
    p.nStates = S;
    p.complex = m.complex;
    p.psiShared = m.psiShared;
    std::vector<std::int32_t> local(std::size_t(V), -1), nodes;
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
            if (local[v] == -1) {
                local[v] = -2;  // seen
                ghosts.push_back(v);
            }
        }
    std::sort(ghosts.begin(), ghosts.end(),
              [&](std::int32_t a, std::int32_t b) { return owner[a] != owner[b] ? owner[a] < owner[b] : a < b; });
    for (std::size_t i = 0; i < ghosts.size(); i++) local[ghosts[i]] = p.nOwned + std::int32_t(i);
    nodes.insert(nodes.end(), ghosts.begin(), ghosts.end());
    p.nLocal = std::int32_t(nodes.size());

    std::vector<std::int32_t> globalPos;
    p.starV.push_back(0);
    for (std::int32_t i = 0; i < p.nLocal; i++) {
        const std::int32_t n = nodes[i];
        for (std::int32_t k = g.starV[n]; k < g.starV[std::size_t(n) + 1]; k++) {
            const std::int32_t v = g.starE[k];
            if (i >= p.nOwned && owner[v] != r) continue;  // a ghost's run: its own neighbours only
            p.starE.push_back(local[v]);
            globalPos.push_back(k);
        }
        p.starV.push_back(std::int32_t(p.starE.size()));
    }
    p.nPositions = std::int32_t(p.starE.size());

    // Peers: the ghost runs of each owner lie one after another.
    std::vector<std::int32_t> peerOf;
    auto peer = [&](std::int32_t q) -> Part::Peer& {
        if (peerOf.size() <= std::size_t(q)) peerOf.resize(std::size_t(q) + 1, -1);
        if (peerOf[q] < 0) {
            peerOf[q] = std::int32_t(p.peers.size());
            p.peers.push_back({q, {}, 0, 0});
        }
        return p.peers[std::size_t(peerOf[q])];
    };
    for (std::int32_t i = p.nOwned; i < p.nLocal; i++) {
        Part::Peer& q = peer(owner[nodes[i]]);
        if (q.recvCount == 0) q.recvFirst = p.starV[i];
        q.recvCount += p.starV[std::size_t(i) + 1] - p.starV[i];
    }
    for (std::int32_t k = 0; k < p.starV[p.nOwned]; k++)
        if (p.starE[k] >= p.nOwned) peer(owner[nodes[p.starE[k]]]).send.push_back(k);
    std::sort(p.peers.begin(), p.peers.end(), [](const Part::Peer& a, const Part::Peer& b) { return a.rank < b.rank; });

    // The undirected edges it touches, numbered as first met; psi slices with them.
    std::vector<std::int32_t> localEdge(E / 2, -1);
    p.edgeMap.resize(2 * std::size_t(p.nPositions));
    if (m.psiShared) {
        p.psiR.assign(m.psiR.begin(), m.psiR.begin() + std::ptrdiff_t(SS));
        if (m.complex) p.psiI.assign(m.psiI.begin(), m.psiI.begin() + std::ptrdiff_t(SS));
    }
    for (std::int32_t k = 0; k < p.nPositions; k++) {
        const std::size_t gk = std::size_t(globalPos[std::size_t(k)]);
        const std::int32_t e = g.edgeMap[gk] - 1;
        if (localEdge[std::size_t(e)] < 0) {
            localEdge[std::size_t(e)] = p.nUndirected++;
            if (!m.psiShared) {
                p.psiR.insert(p.psiR.end(), m.psiR.begin() + std::ptrdiff_t(e * SS), m.psiR.begin() + std::ptrdiff_t((e + 1) * SS));
                if (m.complex)
                    p.psiI.insert(p.psiI.end(), m.psiI.begin() + std::ptrdiff_t(e * SS), m.psiI.begin() + std::ptrdiff_t((e + 1) * SS));
            }
        }
        p.edgeMap[std::size_t(k)] = localEdge[std::size_t(e)] + 1;
        p.edgeMap[std::size_t(p.nPositions) + std::size_t(k)] = g.edgeMap[E + gk];
    }
    if (p.psiR.empty()) p.psiR.assign(SS, 0.0);  // no edge: psi unread
    if (m.complex && p.psiI.empty()) p.psiI.assign(SS, 0.0);
    if (!m.psiShared && p.nUndirected == 0) p.psiShared = true;

    p.NodePotR.assign(std::size_t(p.nLocal) * S, 0.0);
    if (m.complex) p.NodePotI.assign(std::size_t(p.nLocal) * S, 0.0);
    for (std::int32_t i = 0; i < p.nOwned; i++)
        for (std::int32_t s = 0; s < S; s++) {
            p.NodePotR[at2(i, p.nLocal, s)] = m.NodePotR[at2(nodes[i], V, s)];
            if (m.complex) p.NodePotI[at2(i, p.nLocal, s)] = m.NodePotI[at2(nodes[i], V, s)];
        }
    p.bindOwn();
    return p;
}

namespace {

StarGraph graphOf(std::int32_t nNodes, const std::int32_t* starV, const std::int32_t* starE) {
    return StarGraph{nNodes, starV[nNodes], const_cast<std::int32_t*>(starV), const_cast<std::int32_t*>(starE), true,
                     true};
}

BpModel modelOf(const Part& p, const RunOptions& o, const StarGraph* graph, const std::int32_t* rev) {
    BpModel m{};
    m.nNodes = p.nLocal;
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
    m.OptTol = o.OptTol;
    m.Damping = o.Damping;
    m.maximize = o.maximize;
    m.Threads = o.threads;
    m.Verbose = 0;
    m.graph = graph;
    m.rev = rev;
    return m;
}

template <bool Complex, int FixedS, typename Policy>
SweepOutcome sweepWith(const BpModel& m, const Part& p, const RunOptions& o, Exchange& x, PartTables* out) {
    using namespace sumproduct;
    const std::int32_t S = m.nStates;
    const std::size_t belCount = std::size_t(p.nLocal) * S, msgCount = std::size_t(p.nPositions) * S;
    SweepOutcome outcome{0, false, std::numeric_limits<double>::quiet_NaN()};
    std::vector<double> belR[2], belI[2], msgR[2], msgI[2];
    for (int i = 0; i < 2; i++) {
        belR[i].assign(belCount, 0.0);
        msgR[i].assign(msgCount, 0.0);
        if (Complex) belI[i].assign(belCount, 0.0), msgI[i].assign(msgCount, 0.0);
    }
    // The start of the modules: old beliefs NodePot, old messages 1/S.
    for (std::int32_t n = 0; n < p.nLocal; n++)
        for (std::int32_t s = 0; s < S; s++) {
            belR[0][std::size_t(n) * S + s] = m.NodePotR[at2(n, p.nLocal, s)];
            if (Complex) belI[0][std::size_t(n) * S + s] = m.NodePotI[at2(n, p.nLocal, s)];
        }
    std::fill(msgR[0].begin(), msgR[0].end(), 1.0 / S);

    if (o.MaxIter >= 1) {
        // The engine's parts over the own nodes only.
        StarGraph own = graphOf(p.nOwned, p.sV, p.sE);
        SumProductModel view = m;
        view.graph = &own;
        std::int32_t nParts = 0;
        PartState* parts = allocateParts(view, Complex, kThreaded ? Policy::threadCount(m) : 1, &nParts);
        WorkerPool* pool = kThreaded ? startWorkers(nParts) : nullptr;
        FastSweepTask<Complex, FixedS, Policy> task;
        task.m = &m;
        task.parts = parts;
        int cur = 0;
        bool done = false;
        double* const none = nullptr;
        const auto start = std::chrono::steady_clock::now();
        while (!done && outcome.sweeps < m.MaxIter) {
            const int nxt = 1 - cur;
            task.f = {msgR[cur].data(), Complex ? msgI[cur].data() : none, belR[cur].data(),
                      Complex ? belI[cur].data() : none,  msgR[nxt].data(), Complex ? msgI[nxt].data() : none,
                      belR[nxt].data(), Complex ? belI[nxt].data() : none};
            x.post(p, msgR[nxt].data(), Complex ? msgI[nxt].data() : none);
            runParts(pool, nParts, &FastSweepTask<Complex, FixedS, Policy>::messages, &task);
            x.complete(p, msgR[nxt].data(), Complex ? msgI[nxt].data() : none);
            runParts(pool, nParts, &FastSweepTask<Complex, FixedS, Policy>::beliefs, &task);
            done = true;
            double largest = 0;
            for (std::int32_t i = 0; i < nParts; i++) {
                done = done && parts[i].converged;
                noteChange(parts[i].largest, &largest);
            }
            x.reduce(&done, &largest);
            outcome.delta = reportedDelta<Complex>(largest);
            outcome.sweeps++;
            cur = nxt;
            if (o.verbose > 0 && x.prints() && outcome.sweeps % o.verbose == 0)
                std::fprintf(stderr, "starmrf-run: sweep %d, change %.3g\n", outcome.sweeps, outcome.delta);
        }
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stopWorkers(pool);
        releaseParts(parts, nParts);
        outcome.converged = done;
        out->belR = std::move(belR[cur]);
        out->msgR = std::move(msgR[cur]);
        if (Complex) out->belI = std::move(belI[cur]), out->msgI = std::move(msgI[cur]);
        return outcome;
    }
    // After no sweep the new tables: all zero, as the modules leave them.
    out->belR.assign(belCount, 0.0);
    out->msgR.assign(msgCount, 0.0);
    if (Complex) out->belI.assign(belCount, 0.0), out->msgI.assign(msgCount, 0.0);
    return outcome;
}

template <bool Complex>
SweepOutcome sweepIn(const BpModel& m, const Part& p, const RunOptions& o, Exchange& x, PartTables* out) {
    return withFixedStates(m.nStates, [&](auto S) {
        if (!Complex && o.maximize) return sweepWith<Complex, decltype(S)::value, BpScheme<true>>(m, p, o, x, out);
        return sweepWith<Complex, decltype(S)::value, BpScheme<false>>(m, p, o, x, out);
    });
}

bool finite(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

}  // namespace

SweepOutcome sweepPart(const Part& p, const RunOptions& o, Exchange& x, PartTables* out) {
    const StarGraph graph = graphOf(p.nLocal, p.sV, p.sE);
    std::int32_t* rev = reverseEdges(graph);
    const BpModel m = modelOf(p, o, &graph, rev);
    const SweepOutcome s = p.complex ? sweepIn<true>(m, p, o, x, out) : sweepIn<false>(m, p, o, x, out);
    mxFree(rev);
    return s;
}

Results finishResults(const Model& model, const StarForm& g, const RunOptions& o, const SweepOutcome& s,
                      const PartTables& t) {
    const Part whole = wholePart(model, g);
    const StarGraph graph = graphOf(whole.nLocal, whole.sV, whole.sE);
    std::int32_t* rev = reverseEdges(graph);
    const BpModel m = modelOf(whole, o, &graph, rev);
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
        mapLabels(m, r.beliefsR.data(), r.labels.data());
    }
    r.logZ = complex || o.maximize ? std::numeric_limits<double>::quiet_NaN()
                                   : betheLogZOf(m, r.beliefsR.data(), r.pairwiseR.data());
    const bool beliefsFinite = finite(r.beliefsR) && finite(r.beliefsI);
    r.finite = beliefsFinite && finite(r.messagesR) && finite(r.messagesI) && finite(r.pairwiseR) && finite(r.pairwiseI);
    r.converged = s.converged && beliefsFinite;
    r.sweeps = s.sweeps;
    r.delta = s.delta;
    mxFree(rev);
    return r;
}
