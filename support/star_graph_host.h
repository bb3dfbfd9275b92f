// The star graph of a call: the core's conversion and lookups (star_graph.h)
// over the host's arrays, allocator, console and error exit.
#pragma once

#include "gateway.h"
#include "host_api.h"
#include "star_graph.h"

#include <cstdint>

// Copies the caller's 1-based lists into g, 0-based (convertStarLists), from
// the host allocator; a refusal ends the call through the error exit.
void convertStarGraph(const mxArray* starV, const mxArray* starE, std::int32_t nNodes,
                      std::int32_t nEdges, StarGraph* g);
void freeStarGraph(StarGraph* g);

// The lookup's trace lines on the host's console (printed only while DEBUG is
// non-zero): the Trace of findEdge, and a base of the modules' own traces.
struct HostLookupTrace {
    static void lookup(std::int32_t from, std::int32_t to) {
        mexPrintf("Looking for edge between %d and %d\n", from, to);
    }
    static void checking(std::int32_t p, std::int32_t value, std::int32_t to) {
        mexPrintf("Checking %d: Value = %d vs. %d\n", p, value, to);
    }
};

// Edge index of from -> to, traced; ends the call with "Could not find Edge
// Number!" when there is none.
std::int32_t edgeNum(std::int32_t from, std::int32_t to, const std::int32_t* starV,
                     const std::int32_t* starE);

// The reverse-edge table (reverseEdgeTable) from the host allocator, null
// where runs overlap; freed with mxFree.
std::int32_t* reverseEdges(const StarGraph& g);
