/*
 * Binds the core's star graph routines to the host: each wrapper passes in the host allocator or
 * trace and turns a reported failure into the error exit.
 */
#include "star_graph_host.h"

void convertStarGraph(const mxArray* starV, const mxArray* starE, std::int32_t nNodes,
                      std::int32_t nEdges, StarGraph* g) {
    const char* refusal = convertStarLists(static_cast<const std::int32_t*>(mxGetData(starV)), mxGetNumberOfElements(starV),
                                           static_cast<const std::int32_t*>(mxGetData(starE)), mxGetNumberOfElements(starE), nNodes,
                                           nEdges, hostAllocator(), g);
    if (refusal) fail(refusal);
}

void freeStarGraph(StarGraph* g) { freeStarGraph(g, hostAllocator()); }

std::int32_t edgeNum(std::int32_t from, std::int32_t to, const std::int32_t* starV,
                     const std::int32_t* starE) {
    // A negative index means no entry matched; positions are 0-based, so 0 is a valid edge.
    const std::int32_t p = findEdge<HostLookupTrace>(from, to, starV, starE);
    if (p < 0) fail(kEdgeNotFound);
    return p;
}

std::int32_t* reverseEdges(const StarGraph& g) {
    std::int32_t* rev = nullptr;
    // Overlapping runs are no refusal: rev then stays null, and callers must allow for it.
    if (const char* refusal = reverseEdgeTable(g, hostAllocator(), &rev)) fail(refusal);
    return rev;
}
