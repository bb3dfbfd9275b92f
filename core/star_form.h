// The star form of a simple graph given as a list of undirected edges, laid
// out as starmrf_star lays it out: node n's run lists its neighbours in
// ascending order, and position k carries its undirected edge and direction
// (edgeMap) so that ψ of a listed edge is read in its own orientation.
#pragma once

#include "allocator.h"

#include <cstdint>

struct StarLists {
    std::int32_t nNodes, nUndirected;
    std::int32_t* starV;    // nNodes + 1 run offsets, 0-based
    std::int32_t* starE;    // 2m neighbours, 0-based
    std::int32_t* edgeMap;  // 2m x 2 column-major: undirected edge (1-based), against it (0, 1)
};

// Where an edge list is not a simple graph: a self-loop at node (row first),
// or the edge between node and other listed in rows first and second (all
// 0-based).
struct EdgeListFault {
    enum Kind { kNone, kSelfLoop, kTwice } kind;
    std::int32_t node, other, first, second;
};

constexpr const char* kSelfLoopRefusal = "the edge list has a self-loop";
constexpr const char* kEdgeTwiceRefusal = "the edge list lists an edge twice";

// edges: m x 2 column-major, 0-based node numbers below nNodes (the caller
// has checked them).  Null, or the refusal (a fault of the list, *fault
// saying where, or kOutOfMemory); g then holds nothing.
const char* starListsFromEdges(std::int32_t nNodes, std::int32_t m, const std::int32_t* edges, const Allocator& a,
                              StarLists* g, EdgeListFault* fault);
void freeStarLists(StarLists* g, const Allocator& a);

// The reverse of every position of such a star form, from its edgeMap alone:
// position k runs one way along its edge, rev[k] is the position running the
// other way (what reverseEdgeTable finds by searching, here in one pass).
// Null, or kOutOfMemory (*rev then null); else *rev a block of a, 2m entries.
const char* reverseOfStarLists(const StarLists& g, const Allocator& a, std::int32_t** rev);
