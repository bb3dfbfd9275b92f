#include "star_graph.h"

#include <cstdio>

namespace {

// The runs reach past the last slice of EdgePot while starE holds exactly two
// entries per slice: the potentials were given once per undirected edge.
const char* oneSlicePerUndirectedEdge(std::int32_t nEdges) {
    static char message[200];
    std::snprintf(message, sizeof message,
                  "EdgePot has %d slices where starE has %.0f entries: it needs one slice per directed edge "
                  "(two per undirected edge); see starmrf_edgepot",
                  nEdges, 2.0 * nEdges);
    return message;
}

}  // namespace

const char* convertStarLists(const std::int32_t* callerV, std::size_t countV, const std::int32_t* callerE,
                             std::size_t countE, std::int32_t nNodes, std::int32_t nEdges, const Allocator& a,
                             StarGraph* g) {
    if (countV < static_cast<std::size_t>(nNodes) + 1)
        return "starV must hold at least nNodes + 1 entries (nNodes = rows of NodePot)";
    if (countE < static_cast<std::size_t>(nEdges))
        return "starE must hold at least nEdges entries (nEdges = third dimension of EdgePot)";

    g->nNodes = nNodes;
    g->nEdges = nEdges;
    g->starV = allocRaw<std::int32_t>(a, std::size_t(nNodes) + 1);
    g->starE = allocRaw<std::int32_t>(a, std::size_t(nEdges));
    // How many runs cover each position: +1 where a run begins, -1 past its end.
    std::int32_t* cover = allocZeroed<std::int32_t>(a, std::size_t(nEdges) + 1);
    const char* refusal = nullptr;
    auto refuse = [&](const char* text) {
        release(a, cover);
        freeStarGraph(g, a);
        return text;
    };
    if (!g->starV || !g->starE || !cover) return refuse(kOutOfMemory);
    for (std::int32_t n = 0; n <= nNodes; n++) {
        std::int64_t v = std::int64_t(callerV[n]) - 1;
        if (v > nEdges && nEdges > 0 && countE == 2 * static_cast<std::size_t>(nEdges))
            return refuse(oneSlicePerUndirectedEdge(nEdges));
        if (v < 0 || v > nEdges) return refuse("starV offsets must lie between 1 and nEdges + 1");
        g->starV[n] = static_cast<std::int32_t>(v);
    }
    for (std::int32_t p = 0; p < nEdges; p++)
        g->starE[p] = static_cast<std::int32_t>(std::int64_t(callerE[p]) - 1);

    for (std::int32_t n = 0; n < nNodes; n++)
        if (g->starV[n] < g->starV[n + 1]) {
            cover[g->starV[n]]++;
            cover[g->starV[n + 1]]--;
        }
    g->disjointRuns = true;
    g->exactCover = true;
    std::int32_t depth = 0;
    for (std::int32_t p = 0; p < nEdges; p++) {
        depth += cover[p];
        if (depth > 1) g->disjointRuns = false;
        if (depth != 1) g->exactCover = false;
        if (depth > 0 && (callerE[p] < 1 || callerE[p] > nNodes) && !refusal)
            refusal = "starE neighbour numbers must lie between 1 and nNodes";
    }
    if (refusal) return refuse(refusal);
    release(a, cover);
    return nullptr;
}

void freeStarGraph(StarGraph* g, const Allocator& a) {
    release(a, g->starV);
    release(a, g->starE);
    g->starV = g->starE = nullptr;
}

// Up to this run length a position pointing at the run finds its reverse by
// scanning it; positions pointing at longer runs are answered in buckets.
const std::int32_t kScannedRun = 16;

const char* reverseEdgeTable(const StarGraph& g, const Allocator& a, std::int32_t** table) {
    *table = nullptr;
    if (!g.disjointRuns) return nullptr;
    const std::int32_t V = g.nNodes, E = g.nEdges;
    std::int32_t* rev = allocRaw<std::int32_t>(a, std::size_t(E));
    if (!rev) return kOutOfMemory;
    for (std::int32_t p = 0; p < E; p++) rev[p] = -1;

    // Positions pointing at a short run: the first entry there listing the owner.
    std::int32_t deferred = 0;
    for (std::int32_t n = 0; n < V; n++)
        for (std::int32_t p = g.starV[n]; p < g.starV[n + 1]; p++) {
            const std::int32_t m = g.starE[p];
            if (g.starV[m + 1] - g.starV[m] > kScannedRun) {
                deferred++;
                continue;
            }
            for (std::int32_t q = g.starV[m]; q < g.starV[m + 1]; q++)
                if (g.starE[q] == n) {
                    rev[p] = q;
                    break;
                }
        }
    if (deferred == 0) {
        *table = rev;
        return nullptr;
    }

    // The rest grouped by the node they point at.
    std::int32_t* owner = allocRaw<std::int32_t>(a, std::size_t(E));
    std::int32_t* bucketStart = allocZeroed<std::int32_t>(a, std::size_t(V) + 1);  // positions grouped by neighbour
    std::int32_t* bucket = allocRaw<std::int32_t>(a, std::size_t(deferred));
    std::int32_t* seen = allocZeroed<std::int32_t>(a, std::size_t(V));   // seen[v] = m + 1: v is listed in m's run ...
    std::int32_t* first = allocZeroed<std::int32_t>(a, std::size_t(V));  // ... first at position first[v]
    auto releaseAll = [&] {
        release(a, first);
        release(a, seen);
        release(a, bucket);
        release(a, bucketStart);
        release(a, owner);
    };
    if (!owner || !bucketStart || !bucket || !seen || !first) {
        releaseAll();
        release(a, rev);
        return kOutOfMemory;
    }
    auto isDeferred = [&](std::int32_t p) {
        const std::int32_t m = g.starE[p];
        return owner[p] >= 0 && g.starV[m + 1] - g.starV[m] > kScannedRun;
    };

    for (std::int32_t p = 0; p < E; p++) owner[p] = -1;
    for (std::int32_t n = 0; n < V; n++)
        for (std::int32_t p = g.starV[n]; p < g.starV[n + 1]; p++) owner[p] = n;
    for (std::int32_t p = 0; p < E; p++)
        if (isDeferred(p)) bucketStart[g.starE[p] + 1]++;
    for (std::int32_t v = 0; v < V; v++) bucketStart[v + 1] += bucketStart[v];
    for (std::int32_t p = 0; p < E; p++)  // first[] serves as the fill cursor here
        if (isDeferred(p)) {
            std::int32_t m = g.starE[p];
            bucket[bucketStart[m] + first[m]++] = p;
        }

    // For each node m with such positions: note where its run first lists
    // each node, then answer every position p (owner n -> m) that points at m.
    for (std::int32_t m = 0; m < V; m++) {
        if (bucketStart[m] == bucketStart[m + 1]) continue;
        for (std::int32_t q = g.starV[m]; q < g.starV[m + 1]; q++) {
            std::int32_t v = g.starE[q];
            if (seen[v] != m + 1) {
                seen[v] = m + 1;
                first[v] = q;
            }
        }
        for (std::int32_t b = bucketStart[m]; b < bucketStart[m + 1]; b++) {
            std::int32_t p = bucket[b], n = owner[p];
            rev[p] = seen[n] == m + 1 ? first[n] : -1;
        }
    }
    releaseAll();
    *table = rev;
    return nullptr;
}

bool runRepeatsNode(const StarGraph& g, std::int32_t n, std::int32_t* seen) {
    bool repeats = false;
    for (std::int32_t p = g.starV[n]; p < g.starV[n + 1]; p++) {
        const std::int32_t v = g.starE[p];
        if (seen[v] == n + 1) repeats = true;
        seen[v] = n + 1;
    }
    return repeats;
}

std::int32_t maxRunLength(const StarGraph& g) {
    std::int32_t d = 0;
    for (std::int32_t n = 0; n < g.nNodes; n++)
        if (runLength(g, n) > d) d = runLength(g, n);
    return d;
}
