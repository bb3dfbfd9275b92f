// The star form of a graph and the lookup of edge indices.
//
// Node n's run is the positions p of starE with starV[n] <= p < starV[n+1]
// (empty when that difference is 0 or negative); position p is the edge index
// of the directed edge n -> starE[p].  Everything here is 0-based.
#pragma once

#include "host_api.h"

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

// Copies the caller's 1-based lists into g, 0-based.  Refuses through the error
// exit lists shorter than nNodes + 1 and nEdges entries, offsets outside
// 1 ... nEdges + 1 (named as an EdgePot with one slice per undirected edge
// when starE holds two entries per slice), and neighbour numbers outside
// 1 ... nNodes at positions that some run reads.  The caller's arrays are only
// read.
void convertStarGraph(const mxArray* starV, const mxArray* starE, std::int32_t nNodes,
                      std::int32_t nEdges, StarGraph* g);
void freeStarGraph(StarGraph* g);

inline std::int32_t runStart(const StarGraph& g, std::int32_t n) { return g.starV[n]; }
inline std::int32_t runLength(const StarGraph& g, std::int32_t n) { return g.starV[n + 1] - g.starV[n]; }

// Edge index of from -> to: the first position in from's run that lists to.
// Ends the call with "Could not find Edge Number!" when there is none.  With
// the trace switch on, prints the lookup and every entry it compares.
std::int32_t edgeNum(std::int32_t from, std::int32_t to, const std::int32_t* starV,
                     const std::int32_t* starE);

[[noreturn]] void edgeNotFound();

// The reverse edge index of every position p in a run, edgeNum(starE[p], owner),
// found for the whole graph in time linear in its size; -1 where the
// neighbour's run does not list the owner.  Null when runs overlap, since a
// position then has several owners.  Freed with mxFree.
std::int32_t* reverseEdges(const StarGraph& g);

// Reverse of position p of owner's run: from the table when there is one (its
// -1 raises the lookup's error), by edgeNum otherwise.
inline std::int32_t reverseEdge(const StarGraph& g, const std::int32_t* rev, std::int32_t owner,
                                std::int32_t p) {
    if (rev) {
        if (rev[p] < 0) edgeNotFound();
        return rev[p];
    }
    return edgeNum(g.starE[p], owner, g.starV, g.starE);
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
