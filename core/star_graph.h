// The star form of a graph and the lookup of edge indices.
//
// Node n's run is the positions p of starE with starV[n] <= p < starV[n+1]
// (empty when that difference is 0 or negative); position p is the edge index
// of the directed edge n -> starE[p].  Everything here is 0-based.
#pragma once

#include "allocator.h"
#include "build_config.h"

#include <cstddef>
#include <cstdint>

struct StarGraph {
    std::int32_t nNodes;
    std::int32_t nEdges;
    std::int32_t* starV;  // nNodes + 1 run offsets
    std::int32_t* starE;  // nEdges neighbour numbers
    bool disjointRuns;    // no position lies in two runs
    bool exactCover;      // every position lies in exactly one run
};

// Copies the caller's 1-based lists (countV and countE entries) into g,
// 0-based, its lists from a.  Returns null, or the refusal, g then holding
// nothing: lists shorter than nNodes + 1 and nEdges entries, offsets outside
// 1 ... nEdges + 1 (named as an EdgePot with one slice per undirected edge
// when starE holds two entries per slice), and neighbour numbers outside
// 1 ... nNodes at positions that some run reads.  The caller's arrays are only
// read.
const char* convertStarLists(const std::int32_t* callerV, std::size_t countV, const std::int32_t* callerE,
                             std::size_t countE, std::int32_t nNodes, std::int32_t nEdges, const Allocator& a,
                             StarGraph* g);
void freeStarGraph(StarGraph* g, const Allocator& a);

inline std::int32_t runStart(const StarGraph& g, std::int32_t n) { return g.starV[n]; }
inline std::int32_t runLength(const StarGraph& g, std::int32_t n) { return g.starV[n + 1] - g.starV[n]; }

// The refusal of a lookup that finds no edge.
constexpr const char* kEdgeNotFound = "Could not find Edge Number!";

// Edge index of from -> to: the first position in from's run that lists to;
// -1 when there is none.  With the trace switch on, Trace::lookup(from, to)
// before the search and Trace::checking(p, starE[p], to) for every entry it
// compares.
template <typename Trace>
inline std::int32_t findEdge(std::int32_t from, std::int32_t to, const std::int32_t* starV,
                             const std::int32_t* starE) {
    if (DEBUG) Trace::lookup(from, to);
    for (std::int32_t p = starV[from]; p < starV[from + 1]; p++) {
        if (DEBUG) Trace::checking(p, starE[p], to);
        if (starE[p] == to) return p;
    }
    return -1;
}

// The reverse edge index of every position p in a run, findEdge(starE[p], owner),
// found for the whole graph in time linear in its size; -1 where the
// neighbour's run does not list the owner.  *rev is null when runs overlap,
// since a position then has several owners; else a block of a, nEdges
// entries.  Returns null, or the refusal (*rev null).
const char* reverseEdgeTable(const StarGraph& g, const Allocator& a, std::int32_t** rev);

// Reverse of position p of owner's run: from the table when there is one, by
// findEdge otherwise; -1 where there is none.
template <typename Trace>
inline std::int32_t reverseEdge(const StarGraph& g, const std::int32_t* rev, std::int32_t owner,
                                std::int32_t p) {
    if (rev) return rev[p];
    return findEdge<Trace>(g.starE[p], owner, g.starV, g.starE);
}

// Largest run length (0 for a graph without entries).
std::int32_t maxRunLength(const StarGraph& g);

// Up to this degree a product of the other incoming messages is formed entry
// by entry, as the scheme states it (d − 1 factors per slot); above it from
// prefix and suffix products, in time linear in the degree.
const std::int32_t kDirectDegree = 4;

// Whether n's run lists some node more than once.  seen holds nNodes entries,
// zero before the first call; calls for n in increasing order reuse it
// without clearing (it is stamped with n + 1).
bool runRepeatsNode(const StarGraph& g, std::int32_t n, std::int32_t* seen);
