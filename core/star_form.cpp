/*
 * Builds a node-by-node adjacency layout from an undirected edge list, and derives from it where
 * each directed edge's opposite lies. The builder counts degrees, turns them into offsets, drops
 * two directed entries per edge into their owners' runs, then sorts each run so that a repeated
 * edge shows up as equal neighbours side by side. The reversal reads only edgeMap, so it needs
 * lists that were built without a refusal. Edges (0,1), (1,2) give starV 0 1 3 4, starE 1 0 2 1
 * and reverse 1 0 3 2.
 */
#include "star_form.h"

#include <algorithm>
#include <cstddef>

void freeStarLists(StarLists* g, const Allocator& a) {
    release(a, g->starV);
    release(a, g->starE);
    release(a, g->edgeMap);
    g->starV = g->starE = g->edgeMap = nullptr;
}

const char* starListsFromEdges(std::int32_t nNodes, std::int32_t m, const std::int32_t* edges, const Allocator& a,
                              StarLists* g, EdgeListFault* fault) {
    const std::int32_t V = nNodes, M = m;
    const std::size_t E = 2 * std::size_t(M);
    *fault = {EdgeListFault::kNone, 0, 0, 0, 0};
    *g = {V, M, allocZeroed<std::int32_t>(a, std::size_t(V) + 1), allocRaw<std::int32_t>(a, E + 1),
          allocRaw<std::int32_t>(a, 2 * E + 1)};
    std::int32_t* entry = allocRaw<std::int32_t>(a, E + 1);  // directed entry 2e (along e) or 2e + 1 (against)
    std::int32_t* fill = allocRaw<std::int32_t>(a, std::size_t(V) + 1);
    // Every failure leaves through here, so the scratch blocks and the partly built lists are
    // released together.
    auto refuse = [&](const char* why) {
        release(a, fill);
        release(a, entry);
        freeStarLists(g, a);
        return why;
    };
    if (!g->starV || !g->starE || !g->edgeMap || !entry || !fill) return refuse(kOutOfMemory);
    for (std::int32_t e = 0; e < M; e++) {
        const std::int32_t u = edges[e], v = edges[std::size_t(M) + std::size_t(e)];
        if (u == v) {
            *fault = {EdgeListFault::kSelfLoop, u, u, e, e};
            return refuse(kSelfLoopRefusal);
        }
        // Degrees are counted one place up, so the running sum below leaves starV[n] at the start
        // of n's run.
        g->starV[std::size_t(u) + 1]++;
        g->starV[std::size_t(v) + 1]++;
    }
    for (std::int32_t n = 0; n < V; n++) g->starV[std::size_t(n) + 1] += g->starV[n];
    // Every undirected edge gives two directed entries, laid out by owner and
    // then, within a run, by neighbour.
    std::copy(g->starV, g->starV + V, fill);
    for (std::int32_t e = 0; e < M; e++) {
        entry[fill[edges[e]]++] = 2 * e;
        entry[fill[edges[std::size_t(M) + std::size_t(e)]]++] = 2 * e + 1;
    }
    // An even entry belongs to the first column's node and reads the second column, an odd one the
    // reverse: with M = 3, d = 4 reads edges[5] and d = 5 reads edges[2].
    auto neighbour = [&](std::int32_t d) {
        return edges[std::size_t(M) * std::size_t(1 - d % 2) + std::size_t(d / 2)];
    };
    for (std::int32_t n = 0; n < V; n++) {
        std::int32_t *first = entry + g->starV[n], *last = entry + g->starV[std::size_t(n) + 1];
        std::sort(first, last, [&](std::int32_t x, std::int32_t y) { return neighbour(x) < neighbour(y); });
        for (std::int32_t* it = first; it != last; ++it) {
            const std::size_t k = std::size_t(it - entry);
            g->starE[k] = neighbour(*it);
            if (it != first && g->starE[k] == g->starE[k - 1]) {
                // Equal neighbours may come out of std::sort in either order, so the two rows are
                // put in ascending order for the report.
                const std::int32_t r1 = *(it - 1) / 2, r2 = *it / 2;
                *fault = {EdgeListFault::kTwice, n, g->starE[k], r1 < r2 ? r1 : r2, r1 < r2 ? r2 : r1};
                return refuse(kEdgeTwiceRefusal);
            }
            g->edgeMap[k] = *it / 2 + 1;
            g->edgeMap[E + k] = *it % 2;
        }
    }
    release(a, fill);
    release(a, entry);
    return nullptr;
}

const char* reverseOfStarLists(const StarLists& g, const Allocator& a, std::int32_t** rev) {
    const std::size_t E = 2 * std::size_t(g.nUndirected);
    *rev = allocRaw<std::int32_t>(a, E + 1);
    std::int32_t* at = allocRaw<std::int32_t>(a, E + 1);  // at[2e + d]: the position of edge e in direction d
    if (!*rev || !at) {
        release(a, at);
        release(a, *rev);
        *rev = nullptr;
        return kOutOfMemory;
    }
    const std::int32_t* edge = g.edgeMap;
    const std::int32_t* against = g.edgeMap + E;
    // Edge and direction together number the positions uniquely, so this fills all of at before
    // the next loop looks up opposites.
    for (std::size_t k = 0; k < E; k++) at[2 * std::size_t(edge[k] - 1) + std::size_t(against[k])] = std::int32_t(k);
    for (std::size_t k = 0; k < E; k++) (*rev)[k] = at[2 * std::size_t(edge[k] - 1) + std::size_t(1 - against[k])];
    release(a, at);
    return nullptr;
}
