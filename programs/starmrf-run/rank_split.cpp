#include "rank_split.h"

#if STARMRF_RUN_MPI
#include "mat_file.h"

#include <mpi.h>
#include <ptscotch.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <tuple>
#include <utility>

namespace {

// What every rank sent to each rank, gathered: per destination rank the
// numbers for it, in; the numbers all ranks sent here, out.
std::vector<std::int32_t> allToAll(const std::vector<std::vector<std::int32_t>>& to, int size) {
    std::vector<int> sendCounts(std::size_t(size), 0), recvCounts(sendCounts), sendAt(sendCounts), recvAt(sendCounts);
    for (int r = 0; r < size; r++) sendCounts[r] = int(to[r].size());
    MPI_Alltoall(sendCounts.data(), 1, MPI_INT, recvCounts.data(), 1, MPI_INT, MPI_COMM_WORLD);
    std::vector<std::int32_t> flat;
    int sent = 0, received = 0;
    for (int r = 0; r < size; r++) {
        sendAt[r] = sent, sent += sendCounts[r];
        recvAt[r] = received, received += recvCounts[r];
        flat.insert(flat.end(), to[r].begin(), to[r].end());
    }
    std::vector<std::int32_t> in(static_cast<std::size_t>(received));
    MPI_Alltoallv(flat.data(), sendCounts.data(), sendAt.data(), MPI_INT32_T, in.data(), recvCounts.data(),
                  recvAt.data(), MPI_INT32_T, MPI_COMM_WORLD);
    return in;
}

// True when no rank has a message; else the lowest rank with one prints it.
bool noneFailed(int rank, int size, const std::string& why) {
    int first = why.empty() ? size : rank;
    MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == rank) std::fprintf(stderr, "starmrf-run: %s\n", why.c_str());
    return first == size;
}

// The smallest key over all ranks (LLONG_MAX: none); the rank holding it
// prints its message.
bool noneFound(int rank, long long key, const std::string& why) {
    long long least = key;
    MPI_Allreduce(MPI_IN_PLACE, &least, 1, MPI_LONG_LONG, MPI_MIN, MPI_COMM_WORLD);
    int holder = key == least && least != LLONG_MAX ? rank : INT_MAX;
    MPI_Allreduce(MPI_IN_PLACE, &holder, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (holder == rank) std::fprintf(stderr, "starmrf-run: %s\n", why.c_str());
    return least == LLONG_MAX;
}

struct End {
    std::int32_t node, other, row, against, otherRank;  // otherRank: the rank owning other
};

// Item i to rank dest[i] in one all-to-all, the items freed before those
// of the others arrive: in, out.  T is a row of 32-bit numbers.
template <typename T>
void sendToRanks(std::vector<T>* items, const std::vector<std::int32_t>& dest, int size) {
    static_assert(sizeof(T) % sizeof(std::int32_t) == 0, "rows of 32-bit numbers");
    std::vector<int> sendCounts(std::size_t(size), 0), recvCounts(sendCounts), sendAt(sendCounts), recvAt(sendCounts);
    for (std::int32_t r : dest) sendCounts[std::size_t(r)]++;
    MPI_Alltoall(sendCounts.data(), 1, MPI_INT, recvCounts.data(), 1, MPI_INT, MPI_COMM_WORLD);
    int sent = 0, received = 0;
    for (int r = 0; r < size; r++) {
        sendAt[r] = sent, sent += sendCounts[r];
        recvAt[r] = received, received += recvCounts[r];
    }
    std::vector<T> out(items->size());
    {
        std::vector<int> at(sendAt);
        for (std::size_t i = 0; i < items->size(); i++) out[std::size_t(at[std::size_t(dest[i])]++)] = (*items)[i];
    }
    std::vector<T>().swap(*items);
    items->resize(std::size_t(received));
    MPI_Datatype row;
    MPI_Type_contiguous(int(sizeof(T) / sizeof(std::int32_t)), MPI_INT32_T, &row);
    MPI_Type_commit(&row);
    MPI_Alltoallv(out.data(), sendCounts.data(), sendAt.data(), row, items->data(), recvCounts.data(), recvAt.data(),
                  row, MPI_COMM_WORLD);
    MPI_Type_free(&row);
}

// The split of the graph held by ranges (own: this rank's nodes, ascending;
// ends: their edge ends by (node, other, row)) redrawn by PT-Scotch: the
// distributed graph of the ranges, each node weighted by its work (degree +
// 1), cut into size parts by the default strategy from a fixed seed (the
// same parts on every run of the same file and rank count); then every node
// (with the global position of its run) and its ends go to the rank of its
// part, each end knowing the part of its other node.  Memory: O(local
// edges).  Left as it is when PT-Scotch fails on any rank.
void regroupByGraph(int size, std::vector<std::int32_t>* own, std::vector<std::int32_t>* ownFirst,
                    std::vector<End>* ends) {
    static_assert(sizeof(SCOTCH_Num) == sizeof(std::int32_t), "PT-Scotch built with 32-bit numbers expected");
    const std::size_t n = own->size(), e = ends->size();
    std::vector<SCOTCH_Num> vert(n + 1, 0), weight(n), adj(e), part(n, 0);
    for (std::size_t i = 0, k = 0; i < n; i++) {
        while (k < e && (*ends)[k].node == (*own)[i]) adj[k] = (*ends)[k].other, k++;
        vert[i + 1] = SCOTCH_Num(k);
        weight[i] = vert[i + 1] - vert[i] + 1;
    }
    // Every step collective: a failure anywhere ends the attempt everywhere.
    auto anyFailed = [](int mine) {
        MPI_Allreduce(MPI_IN_PLACE, &mine, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        return mine != 0;
    };
    // One thread, deterministic, a fixed seed: the same parts on every run.
    SCOTCH_Context context;
    SCOTCH_Dgraph whole, graph;
    if (anyFailed(SCOTCH_contextInit(&context))) return;
    SCOTCH_contextOptionSetNum(&context, SCOTCH_OPTIONNUMDETERMINISTIC, 1);
    SCOTCH_contextOptionSetNum(&context, SCOTCH_OPTIONNUMRANDOMFIXEDSEED, 1);
    SCOTCH_contextRandomSeed(&context, 1);
    SCOTCH_contextRandomReset(&context);
    SCOTCH_Strat strategy;
    SCOTCH_stratInit(&strategy);
    std::vector<SCOTCH_Num> partGhost;
    int made = 0;  // 1: whole initialised, 2: graph bound to the context
    bool failed = anyFailed(SCOTCH_contextThreadSpawn(&context, 1, nullptr)) ||
                  anyFailed(SCOTCH_dgraphInit(&whole, MPI_COMM_WORLD)) || (made = 1, false) ||
                  anyFailed(SCOTCH_dgraphBuild(&whole, 0, SCOTCH_Num(n), SCOTCH_Num(n), vert.data(), nullptr,
                                               weight.data(), nullptr, SCOTCH_Num(e), SCOTCH_Num(e), adj.data(),
                                               nullptr, nullptr)) ||
                  anyFailed(SCOTCH_contextBindDgraph(&context, &whole, &graph)) || (made = 2, false) ||
                  anyFailed(SCOTCH_dgraphPart(&graph, SCOTCH_Num(size), &strategy, part.data())) ||
                  anyFailed(SCOTCH_dgraphGhst(&whole));
    if (!failed) {
        // The parts of the other ends: the ghosts' parts from their ranks.
        SCOTCH_Num vertGhost = 0;
        SCOTCH_Num* edgeGhost = nullptr;
        SCOTCH_dgraphData(&whole, nullptr, nullptr, nullptr, nullptr, &vertGhost, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, &edgeGhost, nullptr, nullptr);
        partGhost.assign(std::size_t(vertGhost), 0);
        std::copy(part.begin(), part.end(), partGhost.begin());
        failed = anyFailed(SCOTCH_dgraphHalo(&whole, partGhost.data(), MPI_INT));
        if (!failed)
            for (std::size_t k = 0; k < e; k++)
                (*ends)[k].otherRank = std::int32_t(partGhost[std::size_t(edgeGhost[k])]);
    }
    SCOTCH_stratExit(&strategy);
    if (made >= 2) SCOTCH_dgraphExit(&graph);
    if (made >= 1) SCOTCH_dgraphExit(&whole);
    SCOTCH_contextExit(&context);
    std::vector<SCOTCH_Num>().swap(vert), std::vector<SCOTCH_Num>().swap(weight), std::vector<SCOTCH_Num>().swap(adj);
    std::vector<SCOTCH_Num>().swap(partGhost);
    if (failed) return;  // the ranges stay

    // Each end, then each node with the global position of its run, to the
    // rank of its part.
    std::vector<std::int32_t> dest(e);
    for (std::size_t i = 0, k = 0; i < n; i++)
        for (; k < e && (*ends)[k].node == (*own)[i]; k++) dest[k] = part[i];
    sendToRanks(ends, dest, size);
    std::sort(ends->begin(), ends->end(), [](const End& x, const End& y) {
        return std::tie(x.node, x.other, x.row) < std::tie(y.node, y.other, y.row);
    });
    struct Node {
        std::int32_t node, first;
    };
    std::vector<Node> nodes(n);
    for (std::size_t i = 0; i < n; i++) nodes[i] = {(*own)[i], (*ownFirst)[i]};
    dest.assign(part.begin(), part.end());
    sendToRanks(&nodes, dest, size);
    std::sort(nodes.begin(), nodes.end(), [](const Node& x, const Node& y) { return x.node < y.node; });
    own->resize(nodes.size()), ownFirst->resize(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); i++) (*own)[i] = nodes[i].node, (*ownFirst)[i] = nodes[i].first;
}

}  // namespace

bool splitShares(const std::string& path, const Model& shape, int rank, int size, bool byGraph, Part* part,
                 double* cut) {
    const std::int64_t M = shape.shapeEdges, V = shape.nNodes, P = size;
    const std::size_t first = std::size_t(M * rank / P), count = std::size_t(M * (rank + 1) / P) - first;
    std::vector<std::int32_t> e;
    std::string why;
    try {
        e = readMatEdges(path, shape, first, count);
    } catch (const InputError& x) {
        why = x.what();
    }
    if (!noneFailed(rank, size, why)) return false;

    // A self-loop: the first row holding one.
    long long loop = LLONG_MAX;
    for (std::size_t i = 0; i < count && loop == LLONG_MAX; i++)
        if (e[i] == e[count + i]) {
            loop = (long long)(first + i);
            why = edgeFaultText(path, {EdgeListFault::kSelfLoop, e[i], e[i], std::int32_t(loop), std::int32_t(loop)});
        }
    if (!noneFound(rank, loop, why)) return false;

    // The work of each node (degree + 1), counted by the rank of its block of
    // node numbers; the ranges of equal work from the running sums.
    const std::int64_t block = std::max<std::int64_t>(1, (V + P - 1) / P);
    const std::int64_t blockLo = std::min(V, block * rank), blockHi = std::min(V, blockLo + block);
    std::vector<std::vector<std::int32_t>> to(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < 2 * count; i++) to[std::size_t(e[i] / block)].push_back(e[i]);
    std::vector<std::int64_t> work(std::size_t(blockHi - blockLo), 1);
    for (std::int32_t n : allToAll(to, size)) work[std::size_t(n - blockLo)]++;
    std::int64_t mine = 0, before = 0, total = 0;
    for (std::int64_t w : work) mine += w;
    MPI_Exscan(&mine, &before, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
    if (rank == 0) before = 0;
    MPI_Allreduce(&mine, &total, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
    // bound[p]: the first node of range p, the first node whose preceding work
    // reaches total·p/P.
    std::vector<std::int64_t> bound(std::size_t(size) + 1, V);
    bound[0] = 0;
    std::int64_t done = before, n = blockLo;
    for (int p = 1; p < size; p++) {
        const std::int64_t target = total * p / P;
        while (n < blockHi && done < target) done += work[std::size_t(n - blockLo)], n++;
        if (n < blockHi || (n == blockHi && done >= target && n < V)) bound[std::size_t(p)] = n;
    }
    MPI_Allreduce(MPI_IN_PLACE, bound.data() + 1, size - 1, MPI_INT64_T, MPI_MIN, MPI_COMM_WORLD);
    for (int p = size - 1; p >= 1; p--) bound[std::size_t(p)] = std::min(bound[std::size_t(p)], bound[std::size_t(p) + 1]);
    auto owner = [&](std::int64_t node) {
        return std::int32_t(std::upper_bound(bound.begin(), bound.end(), node) - bound.begin()) - 1;
    };
    std::vector<std::int64_t>().swap(work);

    // Every edge end to the owner of its node.
    for (auto& t : to) std::vector<std::int32_t>().swap(t);
    for (std::size_t i = 0; i < count; i++) {
        const std::int32_t u = e[i], v = e[count + i], row = std::int32_t(first + i);
        for (std::int32_t x : {u, v, row, 0}) to[std::size_t(owner(u))].push_back(x);
        for (std::int32_t x : {v, u, row, 1}) to[std::size_t(owner(v))].push_back(x);
    }
    std::vector<std::int32_t>().swap(e);
    std::vector<End> ends;
    {
        const std::vector<std::int32_t> in = allToAll(to, size);
        std::vector<std::vector<std::int32_t>>().swap(to);
        ends.resize(in.size() / 4);
        for (std::size_t i = 0; i < ends.size(); i++) ends[i] = {in[4 * i], in[4 * i + 1], in[4 * i + 2], in[4 * i + 3], 0};
    }
    std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) {
        return std::tie(a.node, a.other, a.row) < std::tie(b.node, b.other, b.row);
    });
    // An edge listed twice: the first node (and neighbour) with one.
    long long twice = LLONG_MAX;
    for (std::size_t i = 1; i < ends.size() && twice == LLONG_MAX; i++)
        if (ends[i].node == ends[i - 1].node && ends[i].other == ends[i - 1].other) {
            twice = (long long)ends[i].node * V + ends[i].other;
            why = edgeFaultText(path, {EdgeListFault::kTwice, ends[i].node, ends[i].other, ends[i - 1].row, ends[i].row});
        }
    if (!noneFound(rank, twice, why)) return false;

    // This rank's own nodes (ascending) with the global position of each
    // one's run, and for each end the rank owning its other node.
    std::vector<std::int32_t> own, ownFirst;
    {
        long long positions = (long long)ends.size(), positionsBefore = 0;
        MPI_Exscan(&positions, &positionsBefore, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
        if (rank == 0) positionsBefore = 0;
        const std::int32_t lo = std::int32_t(bound[std::size_t(rank)]), hi = std::int32_t(bound[std::size_t(rank) + 1]);
        std::size_t k = 0;
        for (std::int32_t n = lo; n < hi; n++) {
            own.push_back(n);
            ownFirst.push_back(std::int32_t(positionsBefore + (long long)k));
            while (k < ends.size() && ends[k].node == n) k++;
        }
        for (End& x : ends) x.otherRank = owner(x.other);
    }
    if (byGraph && size > 1 && M > 0) regroupByGraph(size, &own, &ownFirst, &ends);

    Part& p = *part;
    p = Part{};
    p.nStates = shape.nStates;
    p.complex = shape.complex;
    p.psiShared = shape.psiShared;
    p.nNodesAll = std::int32_t(V);
    p.nUndirectedAll = std::int32_t(M);
    p.nOwned = std::int32_t(own.size());
    // The ghosts by (owning rank, number).
    std::vector<std::pair<std::int32_t, std::int32_t>> ghosts;
    for (const End& x : ends)
        if (x.otherRank != rank) ghosts.emplace_back(x.otherRank, x.other);
    std::sort(ghosts.begin(), ghosts.end());
    ghosts.erase(std::unique(ghosts.begin(), ghosts.end()), ghosts.end());
    p.nLocal = p.nOwned + std::int32_t(ghosts.size());
    p.globalNode = own;
    for (const auto& gh : ghosts) p.globalNode.push_back(gh.second);
    auto localOf = [&](std::int32_t node, std::int32_t at) {
        if (at == rank) return std::int32_t(std::lower_bound(own.begin(), own.end(), node) - own.begin());
        const auto g = std::lower_bound(ghosts.begin(), ghosts.end(), std::make_pair(at, node));
        return p.nOwned + std::int32_t(g - ghosts.begin());
    };

    // Own runs as the global ones, then each ghost's run: its own neighbours.
    std::vector<std::int32_t> rows, against, ghostCount(ghosts.size() + 1, 0);
    p.starV.assign(std::size_t(p.nLocal) + 1, 0);
    for (const End& x : ends) {
        p.starV[std::size_t(localOf(x.node, rank)) + 1]++;
        p.starE.push_back(localOf(x.other, x.otherRank));
        rows.push_back(x.row);
        against.push_back(x.against);
        if (p.starE.back() >= p.nOwned) ghostCount[std::size_t(p.starE.back() - p.nOwned) + 1]++;
    }
    std::vector<End>().swap(ends);
    for (std::int32_t i = 0; i < p.nOwned; i++) p.starV[std::size_t(i) + 1] += p.starV[i];
    const std::int32_t ownPositions = p.starV[std::size_t(p.nOwned)];
    for (std::size_t g = 0; g < ghosts.size(); g++)
        p.starV[std::size_t(p.nOwned) + g + 1] = p.starV[std::size_t(p.nOwned) + g] + ghostCount[g + 1];
    p.nPositions = p.starV[std::size_t(p.nLocal)];
    p.starE.resize(std::size_t(p.nPositions));
    rows.resize(std::size_t(p.nPositions));
    against.resize(std::size_t(p.nPositions));
    std::vector<std::int32_t> fill(p.starV.begin() + p.nOwned, p.starV.end() - 1);
    for (std::int32_t n = 0; n < p.nOwned; n++)
        for (std::int32_t k = p.starV[n]; k < p.starV[std::size_t(n) + 1]; k++)
            if (p.starE[k] >= p.nOwned) {
                const std::int32_t at = fill[std::size_t(p.starE[k] - p.nOwned)]++;
                p.starE[at] = n;
                rows[at] = rows[k];
                against[at] = 1 - against[k];
            }

    p.globalPos.assign(std::size_t(p.nPositions), -1);  // the ghosts' runs: not positions of this rank
    for (std::int32_t n = 0; n < p.nOwned; n++)
        for (std::int32_t k = p.starV[n]; k < p.starV[std::size_t(n) + 1]; k++)
            p.globalPos[k] = ownFirst[std::size_t(n)] + (k - p.starV[n]);

    // Local edges in the order of their rows.
    p.globalEdge = rows;
    std::sort(p.globalEdge.begin(), p.globalEdge.end());
    p.globalEdge.erase(std::unique(p.globalEdge.begin(), p.globalEdge.end()), p.globalEdge.end());
    p.nUndirected = std::int32_t(p.globalEdge.size());
    p.edgeMap.resize(2 * std::size_t(p.nPositions));
    for (std::int32_t k = 0; k < p.nPositions; k++) {
        p.edgeMap[k] =
            std::int32_t(std::lower_bound(p.globalEdge.begin(), p.globalEdge.end(), rows[k]) - p.globalEdge.begin()) + 1;
        p.edgeMap[std::size_t(p.nPositions) + std::size_t(k)] = against[k];
    }
    if (!p.psiShared && p.nUndirected == 0) p.psiShared = true;  // no edge: psi unread
    linkPeers(&p, [&](std::int32_t i) { return i < p.nOwned ? rank : ghosts[std::size_t(i - p.nOwned)].first; });

    long long crossing = 0;
    for (std::int32_t k = 0; k < ownPositions; k++) crossing += p.starE[k] >= p.nOwned;
    MPI_Allreduce(MPI_IN_PLACE, &crossing, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
    *cut = M ? double(crossing) / double(2 * M) : 0;
    return true;
}

#endif
