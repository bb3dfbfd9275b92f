// The sweeps of bp_scheme.h in float (BpModelOf<float>) on the core alone:
// on a tree against enumeration of the joint distribution in double, beside
// the double sweeps on the grids and the hub of the benchmarks, the same bits
// for every thread count, and potentials over the whole range of double
// narrowed row by row (narrowRowKept) giving the bits of the unscaled model.
#include "core_test_support.h"

#include "../../bench/bench_models.h"
#include "allocator.h"
#include "bp_results.h"
#include "bp_scheme.h"
#include "scaled_rows.h"
#include "star_form.h"
#include "star_graph.h"
#include "sumproduct_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

// A model in edge-list form: psi(i, j, e) over (first end, second end),
// S x S per edge or one shared; NodePot V x S column-major.
struct Model {
    int V = 0, S = 0;
    std::vector<std::pair<int, int>> list;
    std::vector<double> node, psi;
    bool shared = false;
};

struct Options {
    double damping = 0, tol = 1e-9;
    bool max = false;
    int threads = 1, maxIter = 200;
};

// Results in the host layouts: beliefs V x S, messages 2m x S, pairwise
// S x S x m, labels (max-product).
template <typename Real>
struct Result {
    SweepReport report{};
    std::vector<Real> bel, msg, pair;
    std::vector<double> labels;
};

// Every row of NodePot and every slice of psi narrowed to Real (a copy in double).
template <typename Real>
void narrowInputs(const Model& t, std::vector<Real>* node, std::vector<Real>* psi) {
    const std::size_t V = std::size_t(t.V), S = std::size_t(t.S), SS = S * S;
    node->resize(t.node.size());
    psi->resize(t.psi.size());
    if constexpr (std::is_same_v<Real, double>) {
        *node = t.node;
        *psi = t.psi;
    } else {
        for (std::size_t n = 0; n < V; n++) narrowRowKept(t.node.data() + n, V, S, node->data() + n, V);
        for (std::size_t e = 0; e < t.psi.size() / SS; e++)
            narrowRowKept(t.psi.data() + e * SS, 1, SS, psi->data() + e * SS, 1);
    }
}

template <typename Real, bool Max>
Result<Real> runOn(const Model& t, const Options& o) {
    const Allocator& a = systemAllocator();
    const std::int32_t V = t.V, S = t.S, M = std::int32_t(t.list.size()), E = 2 * M;
    std::vector<std::int32_t> edges(2 * std::size_t(M));
    for (std::size_t i = 0; i < t.list.size(); i++) edges[i] = t.list[i].first, edges[std::size_t(M) + i] = t.list[i].second;
    StarLists lists{};
    EdgeListFault fault;
    EXPECT_EQ(starListsFromEdges(V, M, edges.data(), a, &lists, &fault), nullptr);
    StarGraph g{V, E, lists.starV, lists.starE, true, true};
    std::int32_t* rev = nullptr;
    EXPECT_EQ(reverseEdgeTable(g, a, &rev), nullptr);
    std::vector<Real> node, psi;
    narrowInputs(t, &node, &psi);
    BpModelOf<Real> m{};
    m.nNodes = V, m.nStates = S, m.nEdges = E;
    m.NodePotR = node.data();
    m.EdgePotR = m.psiR = psi.data();
    m.psiStride = t.shared ? 0 : std::size_t(S) * S;
    m.edgeMap = lists.edgeMap;
    m.nUndirected = M;
    m.MaxIter = o.maxIter, m.OptTol = o.tol, m.Damping = o.damping, m.maximize = Max, m.Threads = o.threads;
    m.graph = &g, m.rev = rev;
    SumProductTablesOf<Real> tab{};
    tab.old_belR = allocRows<Real>(a, V, S, false), tab.new_belR = allocRows<Real>(a, V, S, true);
    tab.old_msgR = allocRows<Real>(a, E, S, false), tab.new_msgR = allocRows<Real>(a, E, S, true);
    for (int n = 0; n < V; n++)
        for (int s = 0; s < S; s++) tab.old_belR[n][s] = node[std::size_t(n + V * s)];
    for (int k = 0; k < E; k++)
        for (int s = 0; s < S; s++) tab.old_msgR[k][s] = Real(1.0 / S);
    Result<Real> r;
    r.report = runSumProduct<false, Quiet, BpScheme<Max, NoSweepNotes, false, Real>>(m, &tab, a);
    EXPECT_EQ(r.report.refusal, nullptr);
    r.bel.resize(std::size_t(V) * S);
    r.msg.resize(std::size_t(E) * S);
    r.pair.resize(std::size_t(S) * S * M);
    const ResultTablesOf<Real> out{{tab.new_belR, nullptr}, {tab.new_msgR, nullptr}, {r.bel.data(), nullptr},
                                   {r.msg.data(), nullptr}};
    copyResultsOut(m, 1, out, o.threads);
    EXPECT_EQ(pairwiseTablesOver(m, false, r.bel.data(), nullptr, r.msg.data(), nullptr, r.pair.data(), nullptr, a,
                                 o.threads),
              nullptr);
    if (Max) {
        r.labels.resize(std::size_t(V));
        EXPECT_EQ(mapLabels(m, r.msg.data(), r.labels.data(), a), nullptr);
    }
    for (Real** table : {tab.old_belR, tab.new_belR}) freeRows(a, table, V);
    for (Real** table : {tab.old_msgR, tab.new_msgR}) freeRows(a, table, E);
    release(a, rev);
    freeStarLists(&lists, a);
    return r;
}

template <typename Real>
Result<Real> run(const Model& t, const Options& o) {
    return o.max ? runOn<Real, true>(t, o) : runOn<Real, false>(t, o);
}

double largestGap(const std::vector<float>& a, const std::vector<double>& b) {
    double gap = 0;
    for (std::size_t i = 0; i < a.size(); i++) gap = std::fmax(gap, std::fabs(double(a[i]) - b[i]));
    return gap;
}

// A random tree of 7 nodes, 3 states, psi per edge or shared.
Model tree(bool shared, unsigned seed) {
    Model t;
    t.V = 7, t.S = 3, t.shared = shared;
    t.list = {{0, 1}, {2, 1}, {1, 3}, {4, 3}, {3, 5}, {6, 0}};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.1, 2.0);
    for (int i = 0; i < t.V * t.S; i++) t.node.push_back(u(rng));
    for (std::size_t i = 0; i < (shared ? 1 : t.list.size()) * 9; i++) t.psi.push_back(u(rng));
    return t;
}

// A benchmark model (bench_models.h) in edge-list form: each edge's psi the
// slice its lower end reads in the star form.
Model fromBench(const starmrf::bench::BenchModel& b) {
    Model t;
    t.V = b.nNodes, t.S = b.nStates;
    t.node = b.nodeRe;
    const std::size_t SS = std::size_t(t.S) * std::size_t(t.S);
    for (int n = 0; n < b.nNodes; n++)
        for (int k = b.starV[std::size_t(n)] - 1; k < b.starV[std::size_t(n) + 1] - 1; k++) {
            const int nb = b.starE[std::size_t(k)] - 1;
            if (nb < n) continue;
            t.list.push_back({n, nb});
            t.psi.insert(t.psi.end(), b.edgeRe.begin() + std::ptrdiff_t(std::size_t(k) * SS),
                         b.edgeRe.begin() + std::ptrdiff_t(std::size_t(k + 1) * SS));
        }
    return t;
}

TEST(FloatRoad, TreesAgainstEnumeration) {
    for (bool shared : {false, true})
        for (double damping : {0.0, 0.5}) {
            const Model t = tree(shared, shared ? 11u : 12u);
            const Result<float> r = run<float>(t, {damping, 1e-6, false, 1, 500});
            EXPECT_TRUE(r.report.converged);
            // exact marginals by enumeration, in double
            const int V = t.V, S = t.S, M = int(t.list.size());
            std::vector<double> bel(std::size_t(V) * S, 0), pair(std::size_t(S) * S * M, 0);
            std::vector<int> x(std::size_t(V), 0);
            double Z = 0;
            auto psiAt = [&](int e, int i, int j) { return t.psi[std::size_t(shared ? 0 : e) * 9 + std::size_t(i + S * j)]; };
            do {
                double w = 1;
                for (int n = 0; n < V; n++) w *= t.node[std::size_t(n + V * x[std::size_t(n)])];
                for (int e = 0; e < M; e++) w *= psiAt(e, x[std::size_t(t.list[std::size_t(e)].first)], x[std::size_t(t.list[std::size_t(e)].second)]);
                Z += w;
                for (int n = 0; n < V; n++) bel[std::size_t(n + V * x[std::size_t(n)])] += w;
                for (int e = 0; e < M; e++)
                    pair[std::size_t(e) * S * S + std::size_t(x[std::size_t(t.list[std::size_t(e)].first)] +
                                                              S * x[std::size_t(t.list[std::size_t(e)].second)])] += w;
                std::size_t n = 0;
                while (n < x.size() && ++x[n] == S) x[n++] = 0;
                if (n == x.size()) break;
            } while (true);
            for (double& b : bel) b /= Z;
            for (double& p : pair) p /= Z;
            EXPECT_LT(largestGap(r.bel, bel), 2e-6) << "shared " << shared << " damping " << damping;
            EXPECT_LT(largestGap(r.pair, pair), 2e-6);
        }
    // max-product: the labels of the best assignment (brute force)
    const Model t = tree(false, 5);
    const Result<float> r = run<float>(t, {0.0, 1e-6, true, 1, 500});
    std::vector<int> x(std::size_t(t.V), 0), best;
    double top = -1;
    do {
        double w = 1;
        for (int n = 0; n < t.V; n++) w *= t.node[std::size_t(n + t.V * x[std::size_t(n)])];
        for (std::size_t e = 0; e < t.list.size(); e++)
            w *= t.psi[e * 9 + std::size_t(x[std::size_t(t.list[e].first)] + 3 * x[std::size_t(t.list[e].second)])];
        if (w > top) top = w, best = x;
        std::size_t n = 0;
        while (n < x.size() && ++x[n] == 3) x[n++] = 0;
        if (n == x.size()) break;
    } while (true);
    for (int n = 0; n < t.V; n++) EXPECT_EQ(r.labels[std::size_t(n)], best[std::size_t(n)] + 1) << "node " << n;
}

TEST(FloatRoad, BenchModelsBesideDouble) {
    struct Case {
        const char* name;
        starmrf::bench::BenchModel model;
        Options o;
    };
    const std::vector<Case> cases = {
        {"grid 100 S=2", starmrf::bench::gridModel(100, 2), {0, 1e-6, false, 2, 30}},
        {"grid 100 S=4", starmrf::bench::gridModel(100, 4), {0, 1e-6, false, 2, 30}},
        {"grid 100 S=8", starmrf::bench::gridModel(100, 8), {0, 1e-6, false, 2, 30}},
        {"grid 100 S=4 damped", starmrf::bench::gridModel(100, 4, false, 3), {0.5, 1e-6, false, 2, 30}},
        {"grid 100 S=4 max damped", starmrf::bench::gridModel(100, 4, false, 4), {0.5, 1e-6, true, 2, 30}},
        {"hub 2000 S=4", starmrf::bench::hubModel(2000, 4), {0, 1e-6, false, 3, 30}},
    };
    for (const Case& c : cases) {
        const Model t = fromBench(c.model);
        const Result<double> d = run<double>(t, c.o);
        const Result<float> f = run<float>(t, c.o);
        EXPECT_LT(largestGap(f.bel, d.bel), 1e-5) << c.name;
        EXPECT_LT(largestGap(f.msg, d.msg), 1e-5) << c.name;
        EXPECT_LT(largestGap(f.pair, d.pair), 1e-5) << c.name;
        if (c.o.max) {
            std::size_t same = 0;
            for (std::size_t n = 0; n < f.labels.size(); n++) same += f.labels[n] == d.labels[n];
            EXPECT_GT(double(same), 0.999 * double(f.labels.size())) << c.name;
        }
    }
}

template <typename Real>
bool sameBits(const std::vector<Real>& a, const std::vector<Real>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Real)) == 0;
}

TEST(FloatRoad, SameBitsForEveryThreadCount) {
    // the hub's node is split over the parts (split_node.h) from 2 threads on
    const std::vector<std::pair<Model, bool>> models = {{fromBench(starmrf::bench::hubModel(3000, 4)), false},
                                                       {fromBench(starmrf::bench::gridModel(60, 3)), true},
                                                       {fromBench(starmrf::bench::gridModel(60, 5)), false}};
    for (const auto& [t, max] : models) {
        const Result<float> one = run<float>(t, {0.3, 1e-7, max, 1, 12});
        for (int threads : {2, 3}) {
            const Result<float> r = run<float>(t, {0.3, 1e-7, max, threads, 12});
            EXPECT_TRUE(sameBits(r.bel, one.bel) && sameBits(r.msg, one.msg) && sameBits(r.pair, one.pair))
                << threads << " threads";
            EXPECT_EQ(r.report.sweeps, one.report.sweeps);
            EXPECT_EQ(r.labels, one.labels);
        }
    }
}

TEST(FloatRoad, RowsOverTheRangeOfDoubleNarrowedInRange) {
    // Each row of NodePot and each psi slice times its own power of two over
    // the range of double: narrowed, the rows are those of the unscaled model
    // times powers of two, so every normalised result has the same bits.
    const Model base = fromBench(starmrf::bench::gridModel(12, 4, false, 9));
    Model wide = base;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> shift(-1000, 960);
    const std::size_t V = std::size_t(base.V), S = std::size_t(base.S);
    for (std::size_t n = 0; n < V; n++) {
        const int k = shift(rng);
        for (std::size_t s = 0; s < S; s++) wide.node[n + V * s] = std::ldexp(base.node[n + V * s], k);
    }
    for (std::size_t e = 0; e < base.list.size(); e++) {
        const int k = shift(rng);
        for (std::size_t i = 0; i < S * S; i++) wide.psi[e * S * S + i] = std::ldexp(base.psi[e * S * S + i], k);
    }
    for (bool max : {false, true}) {
        const Result<float> a = run<float>(base, {0, 1e-6, max, 1, 40});
        const Result<float> b = run<float>(wide, {0, 1e-6, max, 1, 40});
        EXPECT_TRUE(sameBits(a.bel, b.bel) && sameBits(a.msg, b.msg) && sameBits(a.pair, b.pair)) << "max " << max;
        EXPECT_EQ(a.labels, b.labels);
        EXPECT_EQ(a.report.sweeps, b.report.sweeps);
    }

    // One row at a time: kept as it is where it fits; else scaled, the
    // largest near 1 where the smallest stays normal, else the smallest at
    // the bottom of float's normal range (2^-117 with the margin); a row
    // wider than float's range keeps its largest entries, its smallest go.
    struct Row {
        std::vector<double> in;
        int shift;                // the power of two taken out
        std::vector<double> out;  // exactly, after narrowing
    };
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Row> rows = {
        {{0.25, 3, 0, inf, -2}, 0, {0.25, 3, 0, inf, -2}},
        {{0x1p300, 0x1p298, 0}, 301, {0.5, 0.125, 0}},
        {{0x1p-300, -0x1p-310}, -299, {0.5, -0x1p-11}},
        {{0x1p-130, 1}, -12, {0x1p-118, 4096}},          // subnormal in float as it stands
        {{0x1p400, 0x1p200}, 318, {0x1p82, 0x1p-118}},    // 2^200 apart: both kept
        {{0x1p400, 0x1p100}, 281, {0x1p119, 0}},          // 2^300 apart: the largest kept
        {{nan, 0x1p200}, 201, {nan, 0.5}},
    };
    for (const Row& r : rows) {
        std::vector<float> out(r.in.size());
        EXPECT_EQ(narrowRowKept(r.in.data(), 1, r.in.size(), out.data(), 1), r.shift) << r.in[1];
        for (std::size_t i = 0; i < r.in.size(); i++)
            EXPECT_TRUE(double(out[i]) == r.out[i] || (std::isnan(out[i]) && std::isnan(r.out[i])))
                << r.in[1] << " entry " << i << ": " << out[i];
    }
}

}  // namespace
