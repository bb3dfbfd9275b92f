#include "star_graph.h"

#include "build_config.h"
#include "gateway.h"

#include <cstdio>

namespace {

std::int32_t* allocInts(std::int64_t n) {
    return static_cast<std::int32_t*>(mxCalloc(static_cast<std::size_t>(n), sizeof(std::int32_t)));
}

// The runs reach past the last slice of EdgePot while starE holds exactly two
// entries per slice: the potentials were given once per undirected edge.
[[noreturn]] void oneSlicePerUndirectedEdge(std::int32_t nEdges) {
    static char message[200];
    std::snprintf(message, sizeof message,
                  "EdgePot has %d slices where starE has %.0f entries: it needs one slice per directed edge "
                  "(two per undirected edge); see starmrf_edgepot",
                  nEdges, 2.0 * nEdges);
    fail(message);
}

}  // namespace

void convertStarGraph(const mxArray* starV, const mxArray* starE, std::int32_t nNodes,
                      std::int32_t nEdges, StarGraph* g) {
    if (mxGetNumberOfElements(starV) < static_cast<std::size_t>(nNodes) + 1)
        fail("starV must hold at least nNodes + 1 entries (nNodes = rows of NodePot)");
    if (mxGetNumberOfElements(starE) < static_cast<std::size_t>(nEdges))
        fail("starE must hold at least nEdges entries (nEdges = third dimension of EdgePot)");
    const std::int32_t* callerV = static_cast<const std::int32_t*>(mxGetData(starV));
    const std::int32_t* callerE = static_cast<const std::int32_t*>(mxGetData(starE));

    g->nNodes = nNodes;
    g->nEdges = nEdges;
    g->starV = allocInts(std::int64_t(nNodes) + 1);
    g->starE = allocInts(nEdges);
    for (std::int32_t n = 0; n <= nNodes; n++) {
        std::int64_t v = std::int64_t(callerV[n]) - 1;
        if (v > nEdges && nEdges > 0 && mxGetNumberOfElements(starE) == 2 * static_cast<std::size_t>(nEdges))
            oneSlicePerUndirectedEdge(nEdges);
        if (v < 0 || v > nEdges) fail("starV offsets must lie between 1 and nEdges + 1");
        g->starV[n] = static_cast<std::int32_t>(v);
    }
    for (std::int32_t p = 0; p < nEdges; p++)
        g->starE[p] = static_cast<std::int32_t>(std::int64_t(callerE[p]) - 1);

    // How many runs cover each position: +1 where a run begins, -1 past its end.
    std::int32_t* cover = allocInts(std::int64_t(nEdges) + 1);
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
        if (depth > 0 && (callerE[p] < 1 || callerE[p] > nNodes))
            fail("starE neighbour numbers must lie between 1 and nNodes");
    }
    mxFree(cover);
}

void freeStarGraph(StarGraph* g) {
    mxFree(g->starV);
    mxFree(g->starE);
}

void edgeNotFound() { fail("Could not find Edge Number!"); }

std::int32_t edgeNum(std::int32_t from, std::int32_t to, const std::int32_t* starV,
                     const std::int32_t* starE) {
    if (DEBUG) mexPrintf("Looking for edge between %d and %d\n", from, to);
    for (std::int32_t p = starV[from]; p < starV[from + 1]; p++) {
        if (DEBUG) mexPrintf("Checking %d: Value = %d vs. %d\n", p, starE[p], to);
        if (starE[p] == to) return p;
    }
    edgeNotFound();
}

// Up to this run length a position pointing at the run finds its reverse by
// scanning it; positions pointing at longer runs are answered in buckets.
const std::int32_t kScannedRun = 16;

std::int32_t* reverseEdges(const StarGraph& g) {
    if (!g.disjointRuns) return nullptr;
    const std::int32_t V = g.nNodes, E = g.nEdges;
    std::int32_t* rev = allocInts(E);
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
    if (deferred == 0) return rev;

    // The rest grouped by the node they point at.
    std::int32_t* owner = allocInts(E);
    std::int32_t* bucketStart = allocInts(std::int64_t(V) + 1);  // positions grouped by neighbour
    std::int32_t* bucket = allocInts(deferred);
    std::int32_t* seen = allocInts(V);   // seen[v] = m + 1: v is listed in m's run ...
    std::int32_t* first = allocInts(V);  // ... first at position first[v]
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
    mxFree(first);
    mxFree(seen);
    mxFree(bucket);
    mxFree(bucketStart);
    mxFree(owner);
    return rev;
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
