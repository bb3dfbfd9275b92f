// How many parts Pannock's sweeps split into: read from the graph and the
// state count alone, as many as there are threads where the wavefront has
// room, one part where it has none (a chain, a hub, a model too small to pay
// for a thread).
#include "pannock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// A star graph held by the test, runs in ascending neighbour order.
struct Shape {
    std::string name;
    std::int32_t V, S;
    std::vector<std::int32_t> starV, starE;  // 0-based

    Shape(std::string what, std::int32_t nodes, std::int32_t states,
          const std::vector<std::pair<std::int32_t, std::int32_t>>& edges)
        : name(std::move(what)), V(nodes), S(states) {
        std::vector<std::vector<std::int32_t>> runs(static_cast<std::size_t>(V));
        for (const auto& [a, b] : edges) {
            runs[std::size_t(a)].push_back(b);
            runs[std::size_t(b)].push_back(a);
        }
        starV.push_back(0);
        for (auto& run : runs) {
            std::sort(run.begin(), run.end());
            starE.insert(starE.end(), run.begin(), run.end());
            starV.push_back(std::int32_t(starE.size()));
        }
    }

    // Only the graph and the state count are read.
    Model model() {
        Model m{};
        m.nNodes = V;
        m.nStates = S;
        m.nEdges = std::int32_t(starE.size());
        m.graph.nNodes = V;
        m.graph.nEdges = m.nEdges;
        m.graph.starV = starV.data();
        m.graph.starE = starE.data();
        m.graph.disjointRuns = m.graph.exactCover = true;
        return m;
    }
};

Shape grid(std::int32_t W, std::int32_t S) {
    std::vector<std::pair<std::int32_t, std::int32_t>> edges;
    for (std::int32_t r = 0; r < W; ++r)
        for (std::int32_t c = 0; c < W; ++c) {
            if (c + 1 < W) edges.push_back({r * W + c, r * W + c + 1});
            if (r + 1 < W) edges.push_back({r * W + c, (r + 1) * W + c});
        }
    return Shape("grid " + std::to_string(W) + ", S = " + std::to_string(S), W * W, S, edges);
}

// The band of the gateway's thread test: two random partners per node, at
// most 40 numbers above it.
Shape band(std::int32_t S) {
    std::mt19937 rng(29);
    std::set<std::pair<std::int32_t, std::int32_t>> joined;
    const std::int32_t V = 2500;
    for (std::int32_t n = 0; n + 1 < V; ++n)
        for (int e = 0; e < 2; ++e)
            joined.insert({n, std::min(V - 1, n + std::uniform_int_distribution<std::int32_t>(1, 40)(rng))});
    return Shape("band, S = " + std::to_string(S), V, S, {joined.begin(), joined.end()});
}

TEST(PannockSweepParts, SplitOnlyWhereTheWavefrontHasRoom) {
    std::vector<std::pair<std::int32_t, std::int32_t>> chain, hub;
    for (std::int32_t n = 0; n + 1 < 200000; ++n) chain.push_back({n, n + 1});
    for (std::int32_t n = 1; n <= 10000; ++n) hub.push_back({0, n});
    struct Case {
        Shape shape;
        bool splits;  // into as many parts as 2 or 3 threads, into 2 ... 8 for 8
    };
    std::vector<Case> cases = {
        {grid(300, 2), true},
        {grid(1000, 2), true},
        {grid(300, 16), true},
        // a band 40 wide: fewer parts than 8 threads at S = 2
        {band(2), true},
        {band(4), true},
        {band(5), true},
        // too little work for a second thread
        {grid(12, 2), false},
        // each node waits on the one before it
        {Shape("chain", 200000, 4, chain), false},
        // two blocks: the leaves wait on node 0, node 0 on every leaf
        {Shape("hub", 10001, 4, hub), false},
        // no entry joins two nodes
        {Shape("no edges", 100000, 4, {}), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.shape.name);
        const Model m = c.shape.model();
        EXPECT_EQ(sweepParts(m, 1), 1);
        for (std::int32_t threads : {2, 3}) EXPECT_EQ(sweepParts(m, threads), c.splits ? threads : 1) << threads;
        const std::int32_t eight = sweepParts(m, 8);
        if (c.splits) {
            EXPECT_GE(eight, 2);
            EXPECT_LE(eight, 8);
        } else {
            EXPECT_EQ(eight, 1);
        }
        // never more parts than threads, and never none
        const std::int32_t many = sweepParts(m, 256);
        EXPECT_GE(many, 1);
        EXPECT_LE(many, 256);
    }
}

// Past what the wavefront can use, more threads add no parts: a grid of
// width W cut into chunks too short to carry their hand-overs, or into more
// parts than half its rows.
TEST(PannockSweepParts, StopAtWhatTheGridCanCarry) {
    Shape wide = grid(300, 2), narrow = grid(40, 4);
    const Model a = wide.model(), b = narrow.model();
    EXPECT_LT(sweepParts(a, 256), 256);
    EXPECT_EQ(sweepParts(a, 256), sweepParts(a, 1000));
    EXPECT_LE(sweepParts(b, 256), 20);  // 40 rows: at least two blocks a part
    EXPECT_EQ(sweepParts(b, 256), sweepParts(b, 100000));
}

}  // namespace
