// The inference core on its own: built with core/ alone on the include path
// (no host header can be reached), its memory from an allocator of the
// test's own, its refusals returned.  On trees sum-product is exact, so the
// beliefs and the pairwise tables are checked against enumeration of the
// joint distribution; every road out, refusals and failed allocations
// included, must hand back every block it took.
#include "core_test_support.h"

#include "allocator.h"
#include "counting_allocator.h"
#include "complex_ops.h"
#include "fixed_states.h"
#include "row_tables.h"
#include "scaled_rows.h"
#include "star_graph.h"
#include "sumproduct_engine.h"
#include "sumproduct_pairwise.h"
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Edge = std::pair<int, int>;

// A model in star form, 1-based lists as a caller hands them over; slice k
// holds psi of its undirected edge indexed (lower end, higher end).
struct Model {
    int V = 0, S = 0;
    std::vector<Edge> edges;
    std::vector<std::int32_t> starV, starE;
    std::vector<int> edgeOf;  // undirected edge of each position
    std::vector<double> nodeR, nodeI, edgeR, edgeI;
    std::vector<std::vector<std::complex<double>>> psi;  // per undirected edge, S x S (lower, higher)
    bool complex = false;
};

Model randomModel(int V, int S, const std::vector<Edge>& edges, bool complex, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> re(0.2, 2.0), im(-0.3, 0.3);
    Model m;
    m.V = V;
    m.S = S;
    m.edges = edges;
    m.complex = complex;
    auto draw = [&] { return std::complex<double>(re(rng), complex ? im(rng) : 0.0); };
    for (int s = 0; s < V * S; s++) {
        const std::complex<double> z = draw();
        m.nodeR.push_back(z.real());
        m.nodeI.push_back(z.imag());
    }
    for (std::size_t e = 0; e < edges.size(); e++) {
        std::vector<std::complex<double>> p(std::size_t(S * S));
        for (auto& z : p) z = draw();
        m.psi.push_back(p);
    }
    m.starV.push_back(1);
    for (int n = 0; n < V; n++) {
        for (std::size_t e = 0; e < edges.size(); e++) {
            const int other = edges[e].first == n ? edges[e].second : edges[e].second == n ? edges[e].first : -1;
            if (other < 0) continue;
            m.starE.push_back(other + 1);
            m.edgeOf.push_back(int(e));
            for (int a = 0; a < S * S; a++) {
                m.edgeR.push_back(m.psi[e][std::size_t(a)].real());
                m.edgeI.push_back(m.psi[e][std::size_t(a)].imag());
            }
        }
        m.starV.push_back(std::int32_t(m.starE.size()) + 1);
    }
    return m;
}

// Node and pairwise marginals by enumeration (pair[e](i, j) over (lower, higher)).
void exactMarginals(const Model& m, std::vector<std::complex<double>>* node,
                    std::vector<std::vector<std::complex<double>>>* pair) {
    const int V = m.V, S = m.S;
    node->assign(std::size_t(V * S), 0.0);
    pair->assign(m.edges.size(), std::vector<std::complex<double>>(std::size_t(S * S), 0.0));
    std::vector<int> x(std::size_t(V), 0);
    std::complex<double> Z = 0;
    for (;;) {
        std::complex<double> w = 1;
        for (int n = 0; n < V; n++)
            w *= std::complex<double>(m.nodeR[std::size_t(n + V * x[n])], m.nodeI[std::size_t(n + V * x[n])]);
        for (std::size_t e = 0; e < m.edges.size(); e++) {
            const int lo = std::min(m.edges[e].first, m.edges[e].second), hi = std::max(m.edges[e].first, m.edges[e].second);
            w *= m.psi[e][std::size_t(x[lo] + S * x[hi])];
        }
        Z += w;
        for (int n = 0; n < V; n++) (*node)[std::size_t(n + V * x[n])] += w;
        for (std::size_t e = 0; e < m.edges.size(); e++) {
            const int lo = std::min(m.edges[e].first, m.edges[e].second), hi = std::max(m.edges[e].first, m.edges[e].second);
            (*pair)[e][std::size_t(x[lo] + S * x[hi])] += w;
        }
        int n = 0;
        while (n < V && ++x[n] == S) x[n++] = 0;
        if (n == V) break;
    }
    for (auto& v : *node) v /= Z;
    for (auto& p : *pair)
        for (auto& v : p) v /= Z;
}

// What one whole run gives: the refusal (null: none), beliefs as rows, the
// pairwise tables and the report.
struct Outcome {
    const char* refusal = nullptr;
    SweepReport report{};
    std::vector<double> belR, belI, pairR, pairI;
};

// Conversion, reverse table, sweeps and pairwise step, all memory from a.
Outcome runCore(const Model& m, const Allocator& a, int maxIter, std::int32_t maximize = 0,
                std::size_t countV = std::size_t(-1), std::int32_t nEdges = -1) {
    Outcome out;
    const std::int32_t V = m.V, S = m.S, E = nEdges >= 0 ? nEdges : std::int32_t(m.starE.size());
    StarGraph g{};
    out.refusal = convertStarLists(m.starV.data(), countV == std::size_t(-1) ? m.starV.size() : countV,
                                   m.starE.data(), m.starE.size(), V, E, a, &g);
    if (out.refusal) return out;
    std::int32_t* rev = nullptr;
    if ((out.refusal = reverseEdgeTable(g, a, &rev))) {
        freeStarGraph(&g, a);
        return out;
    }
    const bool C = m.complex;
    const SumProductModel model = {V, S, E, m.nodeR.data(), C ? m.nodeI.data() : nullptr, m.edgeR.data(),
                                   C ? m.edgeI.data() : nullptr, maximize, maxIter, 1e-15, &g, rev};
    double** tables[10] = {};
    double* rows = allocZeroed<double>(a, std::size_t(6) * S + 6);
    bool ok = rows != nullptr;
    for (int i = 0; i < 10; i++)
        if (C || i % 5 == i) {
            tables[i] = allocRows(a, i % 5 < 3 ? V : E, S, true);
            ok = ok && tables[i];
        }
    if (ok) {
        SumProductTables t = {tables[0], tables[1], tables[2], tables[3], tables[4], tables[5], tables[6],
                              tables[7], tables[8], tables[9], rows, rows + S, rows + 2 * S, rows + 3 * S,
                              rows + 4 * S, rows + 5 * S};
        for (int n = 0; n < V; n++)
            for (int s = 0; s < S; s++) {
                t.old_belR[n][s] = m.nodeR[std::size_t(n + V * s)];
                if (C) t.old_belI[n][s] = m.nodeI[std::size_t(n + V * s)];
            }
        for (int k = 0; k < E; k++)
            for (int s = 0; s < S; s++) t.old_msgR[k][s] = 1.0 / S;
        out.report = C ? runSumProduct<true, Quiet>(model, &t, a) : runSumProduct<false, Quiet>(model, &t, a);
        out.refusal = out.report.refusal;
        if (!out.refusal) {
            out.belR.assign(t.new_belR[V], t.new_belR[V] + std::size_t(V) * S);
            if (C) out.belI.assign(t.new_belI[V], t.new_belI[V] + std::size_t(V) * S);
            out.pairR.assign(std::size_t(E) * S * S, 0.0);
            out.pairI.assign(C ? out.pairR.size() : 0, 0.0);
            const PairwiseTables pt = {t.new_belR[V], C ? t.new_belI[V] : nullptr, t.new_msgR[E],
                                       C ? t.new_msgI[E] : nullptr, rows, rows + S, rows + 2 * S, rows + 3 * S};
            out.refusal = C ? sumProductPairwise<true, Quiet>(model, pt, out.pairR.data(), out.pairI.data(), a)
                            : sumProductPairwise<false, Quiet>(model, pt, out.pairR.data(), nullptr, a);
        }
        // the engine may have exchanged old and new: free what t holds now
        double** held[10] = {t.prod_of_msgsR, t.old_belR, t.new_belR, t.old_msgR, t.new_msgR,
                             t.prod_of_msgsI, t.old_belI, t.new_belI, t.old_msgI, t.new_msgI};
        for (int i = 0; i < 10; i++) tables[i] = held[i];
    } else {
        out.refusal = kOutOfMemory;
    }
    for (int i = 0; i < 10; i++) freeRows(a, tables[i], i % 5 < 3 ? V : E);
    release(a, rows);
    release(a, rev);
    freeStarGraph(&g, a);
    return out;
}

// A tree with a node of degree 20 (past the scanned runs of the reverse
// table and the register degree), a chain and leaves.
std::vector<Edge> hubTree() {
    std::vector<Edge> e = {{0, 1}, {1, 2}, {2, 3}};
    for (int leaf = 4; leaf < 24; leaf++) e.push_back({2, leaf});
    return e;
}

TEST(Core, TreesAreExactInBothArithmetics) {
    struct Case {
        const char* name;
        int V, S;
        std::vector<Edge> edges;
        bool complex;
    } cases[] = {
        {"chain S=3 real", 5, 3, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, false},
        {"branching S=2 complex", 6, 2, {{0, 3}, {3, 1}, {3, 5}, {5, 2}, {5, 4}}, true},
        {"branching S=5 real", 6, 5, {{4, 0}, {0, 1}, {0, 2}, {2, 3}, {2, 5}}, false},
        {"two-node S=4 complex", 2, 4, {{1, 0}}, true},
    };
    for (const Case& c : cases) {
        const Model m = randomModel(c.V, c.S, c.edges, c.complex, 7);
        CountingAllocator counting;
        const Outcome out = runCore(m, counting.view(), 50);
        ASSERT_EQ(out.refusal, nullptr) << c.name << ": " << out.refusal;
        EXPECT_TRUE(out.report.converged) << c.name;
        std::vector<std::complex<double>> node;
        std::vector<std::vector<std::complex<double>>> pair;
        exactMarginals(m, &node, &pair);
        for (int n = 0; n < c.V; n++)
            for (int s = 0; s < c.S; s++) {
                const std::size_t row = std::size_t(n) * c.S + s;
                const std::complex<double> got(out.belR[row], c.complex ? out.belI[row] : 0.0);
                EXPECT_LT(std::abs(got - node[std::size_t(n + c.V * s)]), 1e-12) << c.name << " node " << n;
            }
        // the slice owned by the lower end is the pairwise marginal (owner's state first)
        for (std::size_t k = 0; k < m.starE.size(); k++) {
            const int e = m.edgeOf[k], lo = std::min(c.edges[e].first, c.edges[e].second);
            const int owner = int(std::upper_bound(m.starV.begin(), m.starV.end(), std::int32_t(k + 1)) -
                                  m.starV.begin()) - 1;
            if (owner != lo) continue;
            for (int a = 0; a < c.S * c.S; a++) {
                const std::size_t at = k * c.S * c.S + std::size_t(a);
                const std::complex<double> got(out.pairR[at], c.complex ? out.pairI[at] : 0.0);
                EXPECT_LT(std::abs(got - pair[std::size_t(e)][std::size_t(a)]), 1e-12) << c.name << " slice " << k;
            }
        }
        EXPECT_TRUE(counting.live.empty()) << c.name;
        EXPECT_FALSE(counting.strayRelease) << c.name;
    }
}

TEST(Core, RefusalsAreReturnedWithEveryBlockBack) {
    const Model tree = randomModel(24, 2, hubTree(), false, 3);
    Model asymmetric = randomModel(3, 2, {{0, 1}, {1, 2}}, false, 3);
    asymmetric.starE.back() = 1;  // node 3's run lists node 1, which does not list it
    Model badOffset = tree, badNeighbour = tree;
    badOffset.starV[0] = 0;
    badNeighbour.starE[5] = 25;
    struct Case {
        const char* name;
        const Model* m;
        int maxIter;
        std::int32_t maximize;
        std::size_t countV;
        std::int32_t nEdges;
        std::string refusal;  // starts with
    } cases[] = {
        {"short starV", &tree, 5, 0, 24, -1, "starV must hold at least nNodes + 1 entries"},
        {"offset outside", &badOffset, 5, 0, std::size_t(-1), -1, "starV offsets must lie between 1 and nEdges + 1"},
        {"neighbour outside", &badNeighbour, 5, 0, std::size_t(-1), -1, "starE neighbour numbers must lie between"},
        {"one slice per undirected edge", &tree, 5, 0, std::size_t(-1), 23, "EdgePot has 23 slices where starE has 46"},
        {"no reverse entry, sweeps", &asymmetric, 5, 0, std::size_t(-1), -1, kEdgeNotFound},
        {"no reverse entry, no sweep", &asymmetric, 0, 0, std::size_t(-1), -1, kEdgeNotFound},
        {"maximize", &tree, 5, 1, std::size_t(-1), -1, "max refused"},
    };
    for (const Case& c : cases) {
        CountingAllocator counting;
        const Outcome out = runCore(*c.m, counting.view(), c.maxIter, c.maximize, c.countV, c.nEdges);
        ASSERT_NE(out.refusal, nullptr) << c.name;
        EXPECT_EQ(std::string(out.refusal).rfind(c.refusal, 0), 0u) << c.name << ": " << out.refusal;
        EXPECT_TRUE(counting.live.empty()) << c.name;
        EXPECT_FALSE(counting.strayRelease) << c.name;
    }
}

// Every allocation of a whole run refused in turn: the run ends in the
// refusal of memory, or where the block was not needed in its results, and
// always with every block back.
// On three threads the hub of 3,000 leaves is split over the parts, with
// rows of its own.
TEST(Core, EveryFailedAllocationIsRefusedAndReleased) {
    std::vector<Edge> star;
    for (int leaf = 1; leaf <= 3000; leaf++) star.push_back({0, leaf});
    for (bool complex : {false, true})
        for (const auto& [V, S, edges, threads] : {std::tuple{24, 3, hubTree(), "1"}, std::tuple{3001, 4, star, "3"}}) {
            SCOPED_TRACE(std::to_string(V) + " nodes, complex " + std::to_string(complex));
            ::setenv("STARMRF_THREADS", threads, 1);
            const Model m = randomModel(V, S, edges, complex, 11);
            CountingAllocator probe;
            const Outcome whole = runCore(m, probe.view(), 30);
            ASSERT_EQ(whole.refusal, nullptr);
            for (long n = 0; n < probe.calls; n++) {
                CountingAllocator counting;
                counting.failAt = n;
                const Outcome out = runCore(m, counting.view(), 30);
                ASSERT_NE(out.refusal, nullptr) << "allocation " << n;
                EXPECT_STREQ(out.refusal, kOutOfMemory) << "allocation " << n;
                EXPECT_TRUE(counting.live.empty()) << "allocation " << n;
                EXPECT_FALSE(counting.strayRelease) << "allocation " << n;
            }
            ::unsetenv("STARMRF_THREADS");
        }
}

}  // namespace
