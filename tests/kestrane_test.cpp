// Kestrane through the stand-in host: worked examples, exact marginals on
// trees, agreement with the literal scheme on loopy graphs, validation, output
// slots, edge cases, the points where errors are raised, and the trace.
#include "harness.h"

#include <algorithm>
#include <limits>

namespace {

using namespace starmrf::test;
using host::Array;
using host::CallResult;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The seven arguments; any of them can be replaced before the call.
struct Args {
    Array EdgePot, NodePot, Maximize, MaxIter, OptTol, starV, starE;

    std::vector<const mxArray*> list() const {
        return {EdgePot.get(), NodePot.get(), Maximize.get(), MaxIter.get(), OptTol.get(), starV.get(), starE.get()};
    }
};

Args argsFor(const Star& s, const std::vector<double>& edge, const std::vector<double>& node, int nNodes,
             int nStates, double maxIter, double optTol, double maximize = 0) {
    Args a;
    std::size_t S = static_cast<std::size_t>(nStates);
    a.EdgePot = host::realArray({S, S, static_cast<std::size_t>(s.nEdges())}, edge);
    a.NodePot = host::realArray({static_cast<std::size_t>(nNodes), S}, node);
    a.Maximize = host::scalar(maximize);
    a.MaxIter = host::scalar(maxIter);
    a.OptTol = host::scalar(optTol);
    a.starV = host::int32Column(s.starV);
    a.starE = host::int32Column(s.starE);
    return a;
}

Args argsFor(const Graph& g, const Potentials<double>& p, double maxIter, double optTol) {
    Star s = starOf(g);
    return argsFor(s, edgeArray(g, s, p), p.phi, g.nNodes, p.nStates, maxIter, optTol);
}

// The two-node model of the worked example: both slices [2 1; 0 1].
Args twoNodes(double maxIter, double optTol = 1e-4, double maximize = 0) {
    Star s{{1, 2, 3}, {2, 1}, {0, 1}};
    return argsFor(s, {2, 0, 1, 1, 2, 0, 1, 1}, {1, 1, 1, 1}, 2, 2, maxIter, optTol, maximize);
}

// One call; every call must leave the arguments as they were and nothing behind.
CallResult call(const std::string& variant, const std::vector<const mxArray*>& in, int nlhs = 4,
                const std::string& module = "Kestrane") {
    host::Module m(modulePath(module, variant));
    CallResult r = m.call(nlhs, in);
    EXPECT_FALSE(r.inputsChanged) << variant;
    EXPECT_FALSE(r.slotOverrun) << variant;
    EXPECT_EQ(r.leakedBlocks, 0u) << variant;
    EXPECT_EQ(r.leakedArrays, 0u) << variant;
    return r;
}

std::vector<double> out(const CallResult& r, int i) { return host::realData(r.out[static_cast<std::size_t>(i)].get()); }

bool isWindows(const std::string& variant) { return variant.rfind("windows", 0) == 0; }

std::string status(const std::string& variant, bool converged, int sweeps) {
    std::string line = converged ? "Converged in " + std::to_string(sweeps) + " iterations\n"
                                 : "Stopped after maxIter = " + std::to_string(sweeps) + " iterations\n";
    if (!isWindows(variant)) return line;
    return converged ? "" : "KST: " + line;
}

class Variant : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Kestrane, Variant, ::testing::Values("linux", "windows"));

TEST_P(Variant, WorkedTwoNodeExample) {
    Args a = twoNodes(10);
    CallResult r = call(GetParam(), a.list());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.console, status(GetParam(), true, 2));
    EXPECT_EQ(out(r, 0), (std::vector<double>{0.75, 0.5, 0.25, 0.5}));  // rows (0.75, 0.25), (0.5, 0.5)
    EXPECT_EQ(out(r, 1), (std::vector<double>{2}));
    EXPECT_EQ(out(r, 2), (std::vector<double>{0.5, 0.75, 0.5, 0.25}));  // message 0, message 1
    // both slices [0.5 0.25; 0 0.25]: slice 1 equals slice 0, not its transpose
    EXPECT_LT(maxDiff(out(r, 3), std::vector<double>{0.5, 0, 0.25, 0.25, 0.5, 0, 0.25, 0.25}), 1e-15);
    EXPECT_EQ(host::dims(r.out[3].get()), (host::Dims{2, 2, 2}));
}

TEST_P(Variant, FirstSweepComparesWithTheRawPotentials) {
    Args a = twoNodes(1);
    CallResult r = call(GetParam(), a.list());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.console, status(GetParam(), false, 1));
    EXPECT_EQ(out(r, 0), (std::vector<double>{0.75, 0.5, 0.25, 0.5}));
}

// On a tree sum-product is exact: beliefs are the marginals, and the slices
// owned by the lower-numbered end (or every slice, for symmetric potentials)
// are the pairwise marginals, indexed (owner, neighbour).
TEST_P(Variant, TreesGiveExactMarginals) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 24; ++trial) {
        const int V = 2 + trial % 6, S = 2 + trial % 2;
        const bool symmetric = trial % 3 == 0;
        Graph g = randomTree(V, rng);
        Potentials<double> p = randomPotentials<double>(g, S, rng);
        if (symmetric)
            for (auto& m : p.psi)
                for (int i = 0; i < S; ++i)
                    for (int j = 0; j < i; ++j) m[static_cast<std::size_t>(j + S * i)] = m[static_cast<std::size_t>(i + S * j)];
        Exact<double> ex = exactMarginals(g, p);
        Args a = argsFor(g, p, 100, 1e-14);
        CallResult r = call(GetParam(), a.list());
        ASSERT_TRUE(r.ok) << r.error;
        std::vector<double> bel = out(r, 0), pair = out(r, 3);
        for (int n = 0; n < V; ++n)
            for (int s = 0; s < S; ++s)
                EXPECT_NEAR(bel[static_cast<std::size_t>(n + V * s)], ex.node[static_cast<std::size_t>(n)][static_cast<std::size_t>(s)], 1e-12)
                    << "trial " << trial;
        Star st = starOf(g);
        for (std::size_t e = 0; e < g.edges.size(); ++e) {
            auto [u, v] = g.edges[e];  // u < v
            for (int i = 0; i < S; ++i)
                for (int j = 0; j < S; ++j) {
                    const double joint = ex.pair[e][static_cast<std::size_t>(i + S * j)];
                    EXPECT_NEAR(pair[static_cast<std::size_t>(i + S * j + S * S * st.index(u, v))], joint, 1e-12) << "trial " << trial;
                    if (symmetric) {
                        EXPECT_NEAR(pair[static_cast<std::size_t>(j + S * i + S * S * st.index(v, u))], joint, 1e-12) << "trial " << trial;
                    }
                }
        }
    }
}

// Star lists with neighbours in any order, repeated neighbours, self-loops and
// nodes of high degree, every entry with its reverse.
struct RandomStar {
    Star star;
    int nNodes;
};

RandomStar randomStar(std::mt19937& rng, int V, int pairs, int hubDegree) {
    std::vector<std::vector<int>> runs(static_cast<std::size_t>(V));
    auto link = [&](int u, int v) {
        runs[static_cast<std::size_t>(u)].push_back(v);
        runs[static_cast<std::size_t>(v)].push_back(u);
    };
    for (int i = 0; i < pairs; ++i)
        link(std::uniform_int_distribution<int>(0, V - 1)(rng), std::uniform_int_distribution<int>(0, V - 1)(rng));
    for (int i = 0; i < hubDegree; ++i) link(0, 1 + i % (V - 1));
    RandomStar r{{}, V};
    r.star.starV.push_back(1);
    for (auto& run : runs) {
        std::shuffle(run.begin(), run.end(), rng);
        for (int m : run) r.star.starE.push_back(m + 1);
        r.star.starV.push_back(static_cast<std::int32_t>(r.star.starE.size()) + 1);
    }
    return r;
}

// The module must give what the literal scheme gives (up to rounding in the
// last bits), including the sweep count and the status line.
TEST_P(Variant, AgreesWithTheLiteralScheme) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.1, 1.0);
    for (int trial = 0; trial < 30; ++trial) {
        const int V = 2 + trial % 11, S = 1 + trial % 4;
        RandomStar g = randomStar(rng, V, V + trial % 7, trial % 3 == 0 ? 9 : 0);
        std::vector<double> edge(static_cast<std::size_t>(S * S * g.star.nEdges())), node(static_cast<std::size_t>(V * S));
        for (auto& x : edge) x = u(rng);
        for (auto& x : node) x = u(rng);
        const bool fixedSweeps = trial % 2 == 0;
        Args a = argsFor(g.star, edge, node, V, S, fixedSweeps ? 6 : 200, fixedSweeps ? -1 : 1e-9);
        CallResult mine = call(GetParam(), a.list());
        CallResult literal = call(GetParam(), a.list(), 4, "KestraneLiteral");
        ASSERT_TRUE(mine.ok) << mine.error;
        ASSERT_TRUE(literal.ok) << literal.error;
        EXPECT_EQ(mine.console, literal.console) << "trial " << trial;
        for (int i = 0; i < 4; ++i) EXPECT_LT(maxDiff(out(mine, i), out(literal, i)), 1e-12) << "trial " << trial << " result " << i;
    }
}

// The traced build takes the literal road; its numbers are the same.
TEST_P(Variant, TraceBuildComputesTheSame) {
    std::mt19937 rng(3);
    RandomStar g = randomStar(rng, 7, 9, 6);
    const int S = 3;
    std::vector<double> edge(static_cast<std::size_t>(S * S * g.star.nEdges())), node(static_cast<std::size_t>(7 * S));
    std::uniform_real_distribution<double> u(0.1, 1.0);
    for (auto& x : edge) x = u(rng);
    for (auto& x : node) x = u(rng);
    Args a = argsFor(g.star, edge, node, 7, S, 4, -1);
    CallResult plain = call(GetParam(), a.list());
    CallResult traced = call(GetParam() + "-debug1", a.list());
    ASSERT_TRUE(plain.ok && traced.ok) << plain.error << traced.error;
    for (int i = 0; i < 4; ++i) EXPECT_LT(maxDiff(out(plain, i), out(traced, i)), 1e-12) << "result " << i;
}

// Validation: the fixed rules in their order, then our own refusals of what
// would read outside an array; each ends the call with nothing handed over.
TEST_P(Variant, RefusesBadInputInOrder) {
    auto with = [](int pos, Array replacement) {
        Args a = twoNodes(10);
        Array* slots[] = {&a.EdgePot, &a.NodePot, &a.Maximize, &a.MaxIter, &a.OptTol, &a.starV, &a.starE};
        *slots[pos] = std::move(replacement);
        return a;
    };
    auto cube = [](std::size_t d1, std::size_t d2, std::size_t d3) {
        return host::realArray({d1, d2, d3}, std::vector<double>(d1 * d2 * d3, 1.0));
    };
    const std::vector<double> ones4(4, 1.0);
    struct Case {
        const char* name;
        Args args;
        const char* error;
    };
    std::vector<Case> cases;
    cases.push_back({"character EdgePot", with(0, host::charArray("abcdefgh")), "Inputs must be real, full, and nonstring"});
    cases.push_back({"sparse EdgePot", with(0, host::sparseArray(2, 2, ones4)), "Inputs must be real, full, and nonstring"});
    cases.push_back({"complex EdgePot", with(0, host::complexArray({2, 2, 2}, std::vector<double>(8, 1), std::vector<double>(8, 0))),
                     "Inputs must be real, full, and nonstring"});
    cases.push_back({"character NodePot", with(1, host::charArray("abcd")), "Inputs must be real, full, and nonstring"});
    cases.push_back({"sparse NodePot", with(1, host::sparseArray(2, 2, ones4)), "Inputs must be real, full, and nonstring"});
    cases.push_back({"complex NodePot", with(1, host::complexArray({2, 2}, ones4, ones4)), "Inputs must be real, full, and nonstring"});
    {
        Args a = with(1, host::complexArray({2, 2}, ones4, ones4));
        a.EdgePot = host::realArray({2, 2}, ones4);  // rule 2 comes before the dimension rules
        cases.push_back({"complex NodePot and a 2-D EdgePot", std::move(a), "Inputs must be real, full, and nonstring"});
    }
    cases.push_back({"a single slice is two-dimensional", with(0, cube(2, 2, 1)), "Edge evidence must be a three dimensional array"});
    cases.push_back({"NodePot with three dimensions", with(1, cube(2, 2, 2)), "local evidence must be a two dimensional array"});
    cases.push_back({"starV double", with(5, host::realArray({3, 1}, {1, 2, 3})), "edge numberings must be int32"});
    cases.push_back({"starE double", with(6, host::realArray({2, 1}, {2, 1})), "edge numberings must be int32"});
    cases.push_back({"single EdgePot", with(0, host::singleArray({2, 2, 2}, std::vector<float>(8, 1))), "EdgePot and NodePot must be double arrays"});
    cases.push_back({"logical NodePot", with(1, host::logicalArray({2, 2}, {true, true, true, true})), "EdgePot and NodePot must be double arrays"});
    cases.push_back({"slices of the wrong size", with(0, cube(3, 3, 2)),
                     "EdgePot must be nStates x nStates x nEdges, nStates being the columns of NodePot"});
    cases.push_back({"empty Maximize", with(2, host::realArray({0, 0}, {})), "Maximize must be a real, full, non-empty double"});
    cases.push_back({"int32 MaxIter", with(3, host::int32Array({1, 1}, {5})), "MaxIter must be a real, full, non-empty double"});
    cases.push_back({"sparse OptTol", with(4, host::sparseArray(1, 1, {1e-4})), "OptTol must be a real, full, non-empty double"});
    cases.push_back({"NaN MaxIter", with(3, host::scalar(kNaN)), "MaxIter must be finite and within the 32-bit integer range"});
    cases.push_back({"infinite MaxIter", with(3, host::scalar(INFINITY)), "MaxIter must be finite and within the 32-bit integer range"});
    cases.push_back({"MaxIter past 2^31", with(3, host::scalar(3e9)), "MaxIter must be finite and within the 32-bit integer range"});
    cases.push_back({"Maximize below -2^31", with(2, host::scalar(-1e10)), "Maximize must be finite and within the 32-bit integer range"});
    cases.push_back({"starV short", with(5, host::int32Column({1, 2})), "starV must hold at least nNodes + 1 entries (nNodes = rows of NodePot)"});
    cases.push_back({"starE short", with(6, host::int32Column({2})), "starE must hold at least nEdges entries (nEdges = third dimension of EdgePot)"});
    cases.push_back({"offset past the end", with(5, host::int32Column({1, 2, 4})), "starV offsets must lie between 1 and nEdges + 1"});
    {
        Args a = with(1, host::realArray({3, 2}, std::vector<double>(6, 1.0)));  // the chain 1 - 2 - 3
        a.starV = host::int32Column({1, 2, 4, 5});
        a.starE = host::int32Column({2, 1, 3, 2});
        cases.push_back({"one EdgePot slice per undirected edge", std::move(a),
                         "EdgePot has 2 slices where starE has 4 entries: it needs one slice per directed edge (two per "
                         "undirected edge); see starmrf_edgepot"});
    }
    cases.push_back({"neighbour 3 of 2 nodes", with(6, host::int32Column({3, 1})), "starE neighbour numbers must lie between 1 and nNodes"});
    for (auto& c : cases) {
        CallResult r = call(GetParam(), c.args.list());
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.console, "") << c.name;
    }
    for (int n : {0, 6, 8}) {
        Args a = twoNodes(10);
        std::vector<const mxArray*> in = a.list();
        in.resize(static_cast<std::size_t>(n), a.OptTol.get());
        CallResult r = call(GetParam(), in);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Kestrane requires SEVEN Inputs") << n << " inputs";
    }
}

// A complex double scalar is read by the first element of its real data, as a
// real one: each row's call gives what the call with the real parts gives.
TEST_P(Variant, ComplexScalarsAreReadByTheirRealParts) {
    struct Row {
        const char* name;
        int pos;         // argument replaced
        double re, im;   // its complex value
        double maxIter;  // of the call with real scalars it must equal
    };
    const Row rows[] = {
        {"Maximize complex(0, 1)", 2, 0, 1, 10},
        {"MaxIter complex(10, 0)", 3, 10, 0, 10},
        {"MaxIter complex(1.9, 5): one sweep", 3, 1.9, 5, 1},
        {"OptTol 1e-4 + 0i", 4, 1e-4, 0, 10},
        {"OptTol complex(1e-4, 3)", 4, 1e-4, 3, 10},
    };
    for (const Row& row : rows) {
        Args plain = twoNodes(row.maxIter);
        Args a = twoNodes(row.maxIter);
        Array z = host::complexArray({1, 1}, {row.re}, {row.im});
        if (row.pos == 2) a.Maximize = std::move(z);
        if (row.pos == 3) a.MaxIter = std::move(z);
        if (row.pos == 4) a.OptTol = std::move(z);
        CallResult want = call(GetParam(), plain.list()), got = call(GetParam(), a.list());
        ASSERT_TRUE(got.ok) << row.name << ": " << got.error;
        EXPECT_EQ(got.console, want.console) << row.name;
        for (int i = 0; i < 4; i++) EXPECT_EQ(out(got, i), out(want, i)) << row.name << ", result " << i + 1;
    }
}

// The host gives max(nlhs, 1) slots; the module fills exactly those.
TEST_P(Variant, FillsTheSlotsItIsGiven) {
    for (int nlhs = 0; nlhs <= 4; ++nlhs) {
        Args a = twoNodes(10);
        CallResult r = call(GetParam(), a.list(), nlhs);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.out.size(), static_cast<std::size_t>(std::max(nlhs, 1)));
        for (const auto& o : r.out) EXPECT_NE(o, nullptr) << nlhs;
        EXPECT_EQ(out(r, 0), (std::vector<double>{0.75, 0.5, 0.25, 0.5})) << nlhs;
        EXPECT_EQ(r.console, status(GetParam(), true, 2)) << nlhs;
    }
}

TEST_P(Variant, EdgeCases) {
    const std::string v = GetParam();
    const bool windows = isWindows(v);
    {  // no sweep: results 1 to 3 stay zero; pairwise from zero messages
        Args a = twoNodes(0);
        CallResult r = call(v, a.list());
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.console, status(v, false, 0));
        EXPECT_EQ(out(r, 0), std::vector<double>(4, 0.0));
        EXPECT_EQ(out(r, 1), std::vector<double>{0});
        EXPECT_EQ(out(r, 2), std::vector<double>(4, 0.0));
        std::vector<double> p = out(r, 3);
        if (windows)  // both ends have no other neighbours: EdgePot · NodePot · NodePot, normalised
            EXPECT_EQ(p, (std::vector<double>{0.5, 0, 0.25, 0.25, 0.5, 0, 0.25, 0.25}));
        else
            EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](double x) { return std::isnan(x); }));
    }
    {  // the same on a chain: every slot has another neighbour at one end
        Graph g = chain(3);
        std::mt19937 rng(1);
        Args a = argsFor(g, randomPotentials<double>(g, 2, rng), -3, 1e-4);
        CallResult r = call(v, a.list());
        ASSERT_TRUE(r.ok) << r.error;
        std::vector<double> p = out(r, 3);
        EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](double x) { return std::isnan(x); }));
    }
    {  // MaxIter truncates toward zero
        Args a = twoNodes(2.9, -1);
        CallResult r = call(v, a.list());
        EXPECT_EQ(out(r, 1), std::vector<double>{2});
        EXPECT_EQ(r.console, status(v, false, 2));
    }
    {  // Maximize 0.5 is sum-product; Maximize 1 is refused only when a message is computed
        Args half = twoNodes(10, 1e-4, 0.5), none = twoNodes(0, 1e-4, 1), some = twoNodes(5, 1e-4, 1);
        EXPECT_TRUE(call(v, half.list()).ok);
        EXPECT_TRUE(call(v, none.list()).ok);
        CallResult r = call(v, some.list());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Kestrane only supports sum-product\n");
        Args alone = argsFor(Star{{1, 1, 1}, {1, 1}, {}}, std::vector<double>(8, 1), {1, 2, 3, 4}, 2, 2, 5, 1e-4, 1);
        EXPECT_TRUE(call(v, alone.list()).ok) << "no run, no message, no refusal";
    }
    {  // no nodes, no edges: one sweep, converged
        Args a = argsFor(Star{{1}, {}, {}}, {}, {}, 0, 2, 5, 1e-4);
        CallResult r = call(v, a.list());
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(out(r, 1), std::vector<double>{1});
        EXPECT_EQ(r.console, status(v, true, 1));
        EXPECT_EQ(host::dims(r.out[3].get()), (host::Dims{2, 2, 0}));
    }
    {  // no edges, rows summing to 1, OptTol 0: converged after one sweep; an
       // isolated node's belief is its normalised potential
        Args a = argsFor(Star{{1, 1, 1}, {1, 1}, {}}, std::vector<double>(8, 1), {0.25, 0.5, 0.75, 0.5}, 2, 2, 5, 0);
        CallResult r = call(v, a.list());
        EXPECT_EQ(out(r, 1), std::vector<double>{1});
        Args b = argsFor(Star{{1, 1, 1}, {1, 1}, {}}, std::vector<double>(8, 1), {1, 2, 3, 2}, 2, 2, 5, 0);
        CallResult q = call(v, b.list());
        EXPECT_EQ(out(q, 0), (std::vector<double>{0.25, 0.5, 0.75, 0.5}));
        EXPECT_EQ(out(q, 1), std::vector<double>{2});
    }
    {  // zero potentials everywhere: NaN; a NaN change clears the flag only in the Windows build
        Star s{{1, 2, 3}, {2, 1}, {}};
        Args a = argsFor(s, {2, 0, 1, 1, 2, 0, 1, 1}, std::vector<double>(4, 0.0), 2, 2, 5, 1e-4);
        CallResult r = call(v, a.list());
        ASSERT_TRUE(r.ok) << r.error;
        std::vector<double> b = out(r, 0);
        EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](double x) { return std::isnan(x); }));
        EXPECT_EQ(out(r, 1), std::vector<double>{windows ? 5.0 : 1.0});
        EXPECT_EQ(r.console, status(v, !windows, windows ? 5 : 1));
    }
}

// Errors are raised where the scheme meets them: a missing reverse entry at
// the first lookup that needs it, Maximize at the first message.
TEST_P(Variant, ErrorsAtTheirPoints) {
    const std::string v = GetParam();
    const std::vector<double> edge(12, 1.0), node(6, 1.0);
    // node 0 lists nodes 1 and 2, node 1 lists nothing, node 2 lists node 0
    Star s{{1, 3, 3, 4}, {2, 3, 1}, {}};
    {
        Args a = argsFor(s, edge, node, 3, 2, 5, 1e-4);
        CallResult r = call(v, a.list());
        EXPECT_EQ(r.error, "Could not find Edge Number!");
    }
    {  // slot 0 (node 2) finds node 2's reverse entry, then meets Maximize
        Args a = argsFor(s, edge, node, 3, 2, 5, 1e-4, 1);
        EXPECT_EQ(call(v, a.list()).error, "Kestrane only supports sum-product\n");
    }
    {  // slot 0 (node 1) needs node 2's entry for 0 ... but node 1's run is empty: lookup first
        Star t{{1, 3, 3, 4}, {3, 2, 1}, {}};
        Args a = argsFor(t, edge, node, 3, 2, 5, 1e-4, 1);
        EXPECT_EQ(call(v, a.list()).error, "Could not find Edge Number!");
    }
    {  // no sweep: the pairwise step looks up, after the status line
        Args a = argsFor(s, edge, node, 3, 2, 0, 1e-4);
        CallResult r = call(v, a.list());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Could not find Edge Number!");
        EXPECT_EQ(r.console, status(v, false, 0));
    }
    {  // node 0 lists node 1, which lists nothing: only the Linux formula looks
       // up the reverse of a slot itself
        Star t{{1, 2, 2, 2}, {2, 1}, {}};
        Args a = argsFor(t, std::vector<double>(8, 1.0), node, 3, 2, 0, 1e-4);
        CallResult r = call(v, a.list());
        if (isWindows(v)) {
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(out(r, 3), (std::vector<double>{0.25, 0.25, 0.25, 0.25, 0, 0, 0, 0}));
        } else {
            EXPECT_EQ(r.error, "Could not find Edge Number!");
        }
    }
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(KestraneTrace, HeaderInitialStateAndFirstSweep) {
    Args a = twoNodes(1);
    CallResult r = call("linux-debug1", a.list());
    ASSERT_TRUE(r.ok) << r.error;
    const std::string head =
        "nNodes = 2\nnEdges = 2\nnStates = 2\nMaximize = 0\nMaxIter = 1\nOptTol  = 0.000100\n"
        "NodePot:\n< 1.000000 1.000000 >\n< 1.000000 1.000000 >\n"
        "EdgePot:\n(0,:,:) = \n< 2.000000 1.000000 >\n< 0.000000 1.000000 >\n"
        "(1,:,:) = \n< 2.000000 1.000000 >\n< 0.000000 1.000000 >\n"
        "starV:\n< 0 1 >\nstarE:\n< 1 0 >\n"
        "prod_of_msgs:\n< 1.000000 1.000000 >\n< 1.000000 1.000000 >\n"
        "old_bel:\n< 1.000000 1.000000 >\n< 1.000000 1.000000 >\n"
        "old_msg:\n< 0.500000 0.500000 >\n< 0.500000 0.500000 >\n"
        "Iteration 0\n"
        "Node 0 has 1 neighbors, indexed from 0\n"
        "Processing neighbor 0: node = 1\nEdge Index = 0\n"
        "pot_ij for j = 0:\n< 2.000000 1.000000 >\n< 0.000000 1.000000 >\n"
        "temp:\n< 1.000000 1.000000 >\n"
        "newm:\n< 2.000000 2.000000 >\n"
        "Node 1 has 1 neighbors, indexed from 1\n"
        "Processing neighbor 0: node = 0\nEdge Index = 1\n"
        "pot_ij for j = 0:\n< 2.000000 0.000000 >\n< 1.000000 1.000000 >\n"
        "temp:\n< 1.000000 1.000000 >\n"
        "newm:\n< 3.000000 1.000000 >\n"
        "new_msg:\n< 0.500000 0.500000 >\n< 0.750000 0.250000 >\n";
    EXPECT_EQ(r.console.substr(0, head.size()), head);
    const std::string tail =
        "new_bel:\n< 0.750000 0.250000 >\n< 0.500000 0.500000 >\n"
        "NB = 0.750000, OB = 1.000000, Err = 0.250000\n"
        "NB = 0.250000, OB = 1.000000, Err = 0.750000\n"
        "NB = 0.500000, OB = 1.000000, Err = 0.500000\n"
        "NB = 0.500000, OB = 1.000000, Err = 0.500000\n"
        "Converged = 0\n"
        "Stopped after maxIter = 1 iterations\n"
        "Looking for edge between 1 and 0\nChecking 1: Value = 0 vs. 0\n"
        "Looking for edge between 0 and 1\nChecking 0: Value = 1 vs. 1\n";
    ASSERT_GE(r.console.size(), tail.size());
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    EXPECT_EQ(occurrences(r.console, "prod_of_msgs:\n"), 3u);
}

// Every lookup of the scheme is made and traced: per sweep d(d-1) in the
// message step and d in the belief step per node; then one per slot (Linux) or
// one per other neighbour and pair of states (Windows) in the pairwise step.
TEST(KestraneTrace, EveryLookupIsTraced) {
    Graph g = chain(4);  // degrees 1 2 2 1
    std::mt19937 rng(2);
    Args a = argsFor(g, randomPotentials<double>(g, 2, rng), 2, -1);
    CallResult linux = call("linux-debug1", a.list());
    CallResult windows = call("windows-debug1", a.list());
    EXPECT_EQ(occurrences(linux.console, "Looking for edge between"), 2u * (4 + 6) + 6);
    EXPECT_EQ(occurrences(windows.console, "Looking for edge between"), 2u * (4 + 6) + 32);
    EXPECT_EQ(occurrences(linux.console, "Multiplying Evidence by Message from neighbor"), 2u * 4);
    EXPECT_EQ(occurrences(windows.console, "KST: Stopped after maxIter = 2 iterations\n"), 1u);
}

TEST(KestraneTrace, SwitchValues) {
    Args a = twoNodes(10);
    CallResult two = call("linux-debug2", a.list());  // sweeps traced, header blocks only at 1
    EXPECT_EQ(occurrences(two.console, "nNodes = "), 0u);
    EXPECT_EQ(occurrences(two.console, "old_msg:\n"), 0u);
    EXPECT_EQ(occurrences(two.console, "Iteration 0\n"), 1u);
    EXPECT_EQ(occurrences(two.console, "Iteration 1\n"), 1u);
    CallResult win = call("windows-debug1", a.list());  // the converged line prints while DEBUG is on
    EXPECT_EQ(occurrences(win.console, "KST: Converged in 2 iterations\n"), 1u);
    Args m = twoNodes(5, 1e-4, 1);  // the refusal comes after the slot's temp, before newm
    CallResult r = call("linux-debug1", m.list());
    EXPECT_EQ(r.error, "Kestrane only supports sum-product\n");
    EXPECT_EQ(occurrences(r.console, "temp:\n"), 1u);
    EXPECT_EQ(occurrences(r.console, "newm:\n"), 0u);
}

}  // namespace
