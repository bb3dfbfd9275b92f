// TRW-S against exact answers: brute force on small loopy models, dynamic
// programming on trees; the O(S) messages against the O(S²) minimum; the
// same results for every thread count.
#include "distance_transform.h"
#include "trws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

using namespace starmrf;

namespace {

// The cost of a forbidden state or pair. A minimum over choices that are all forbidden keeps this
// value, so it also marks a model with no allowed labelling.
const double kInf = kInfinity;

// A model and the arrays it points into.
struct Fixture {
    std::int32_t V = 0, S = 0;
    // unary is V x S column-major, node n in state s at n + V·s. table holds S x S slices with the
    // first end's state running fastest. weight is filled just for the fast forms.
    std::vector<double> unary, table, weight;
    std::vector<std::int32_t> edges;  // m x 2, column-major, 1-based
    // Its table and weight pointers are set by model(), so a copied Fixture yields a model over
    // its own arrays and not over those it was copied from.
    PairwiseForm pair;

    std::int32_t m() const { return std::int32_t(edges.size() / 2); }
    // The model borrows the vectors: the fixture has to outlive it, and resizing a vector after
    // the call leaves its pointers dangling.
    MapModel model() const {
        MapModel mm;
        mm.nNodes = V, mm.nStates = S, mm.nEdges = m();
        mm.unary = unary.data(), mm.edges = edges.data(), mm.edgeBase = 1;
        mm.pair = pair;
        if (pair.kind == PairwiseKind::General) mm.pair.table = table.data();
        else mm.pair.weight = weight.data();
        return mm;
    }
};

// Takes 0-based pairs and stores them 1-based, first ends in the first half and second ends in the
// second: {0,1}, {1,2}, {2,3} become 1 2 3 2 3 4.
void setEdges(Fixture& f, const std::vector<std::pair<int, int>>& list) {
    const std::size_t m = list.size();
    f.edges.assign(2 * m, 0);
    for (std::size_t e = 0; e < m; e++) f.edges[e] = list[e].first + 1, f.edges[m + e] = list[e].second + 1;
}

// Costs uniform in [0, scale), a fraction of them +Inf.
Fixture randomModel(std::mt19937& rng, int V, int S, const std::vector<std::pair<int, int>>& list, double infShare,
                    bool shared, double scale = 1) {
    Fixture f;
    f.V = V, f.S = S;
    setEdges(f, list);
    std::uniform_real_distribution<double> u(0, 1);
    // The first draw decides whether the cost is +Inf, the second gives its size. With infShare 0
    // the test u < 0 never holds, so the costs are all finite.
    auto c = [&] { return u(rng) < infShare ? kInf : scale * u(rng); };
    f.unary.resize(std::size_t(V) * S);
    for (auto& x : f.unary) x = c();
    f.table.resize(std::size_t(S) * S * (shared ? 1 : list.size()));
    for (auto& x : f.table) x = c();
    // Stride 0 makes each edge read the one shared slice; otherwise slice e starts at e·S·S.
    f.pair.tableStride = shared ? 0 : std::size_t(S) * S;
    return f;
}

// Visits each pair a < b once, so there are no self-loops and no repeated edges, though the graph
// may fall into several components. The second draw turns some edges round, so that tables are
// read from either end.
std::vector<std::pair<int, int>> randomGraph(std::mt19937& rng, int V, double density) {
    std::vector<std::pair<int, int>> list;
    std::uniform_real_distribution<double> u(0, 1);
    for (int a = 0; a < V; a++)
        for (int b = a + 1; b < V; b++)
            if (u(rng) < density) list.push_back(u(rng) < 0.5 ? std::make_pair(a, b) : std::make_pair(b, a));
    return list;
}

// Tries all S^V labellings, so it suits a handful of nodes only. If each of them is forbidden the
// result is +Inf.
double bruteMinimum(const MapModel& m) {
    std::vector<std::int32_t> x(std::size_t(m.nNodes), 0);
    double best = kInf;
    for (;;) {
        best = std::min(best, energyOf(m, x.data()));
        // The labelling counts up like an odometer with node 0 fastest: a node that reaches S goes
        // back to 0 and carries to the next. For V = 2, S = 2 the order is 00, 10, 01, 11; then
        // both wrap, n reaches 2 and the search ends.
        std::int32_t n = 0;
        while (n < m.nNodes && ++x[n] == m.nStates) x[n++] = 0;
        if (n == m.nNodes) return best;
    }
}

// Exact minimum on a forest by min-sum from the leaves (any numbering).
double treeMinimum(const MapModel& m) {
    const std::int32_t V = m.nNodes, S = m.nStates;
    // Each edge is entered at both ends with its number, so that the walk can go either way and
    // still find the edge's table.
    std::vector<std::vector<std::pair<int, int>>> adj(static_cast<std::size_t>(V));  // (neighbour, edge)
    for (int e = 0; e < m.nEdges; e++) {
        const int a = m.edges[e] - 1, b = m.edges[e + m.nEdges] - 1;
        adj[a].push_back({b, e}), adj[b].push_back({a, e});
    }
    // θ_e with node a in state sa and its other end in sb (general tables).
    auto pairCost = [&](int e, int a, int sa, int sb) {
        // A slice is indexed by (first end, second end), so the two states swap places when a is
        // the second end.
        const bool aFirst = m.edges[e] - 1 == a;
        const int i = aFirst ? sa : sb, j = aFirst ? sb : sa;
        return m.pair.table[std::size_t(e) * m.pair.tableStride + i + std::size_t(S) * j];
    };
    // Marks the nodes already counted under an earlier root, so that each component of the forest
    // adds its minimum once.
    std::vector<char> seen(static_cast<std::size_t>(V), 0);
    // Returns, for each state s of p, the least cost of the subtree below p with p held in s, the
    // unary cost of p included. The recursion ends only because the graph has no cycle; parent is
    // -1 at a root.
    std::function<std::vector<double>(int, int)> up = [&](int p, int parent) {
        seen[p] = 1;
        std::vector<double> b(static_cast<std::size_t>(S));
        for (int s = 0; s < S; s++) b[s] = m.unary[p + std::size_t(V) * s];
        for (auto [q, e] : adj[p]) {
            if (q == parent) continue;
            const std::vector<double> c = up(q, p);
            for (int s = 0; s < S; s++) {
                double lo = kInf;
                // The child's state t is free once s is fixed: take the cheapest sum of its
                // subtree and the joining edge. If no t is allowed, lo stays +Inf and rules out s.
                for (int t = 0; t < S; t++) lo = std::min(lo, c[t] + pairCost(e, p, s, t));
                b[s] += lo;
            }
        }
        return b;
    };
    double total = 0;
    for (int r = 0; r < V; r++)
        if (!seen[r]) {
            // No edge joins two components, so their minima simply add up. Any node can serve as
            // the root.
            const std::vector<double> b = up(r, -1);
            total += *std::min_element(b.begin(), b.end());
        }
    return total;
}

// Rounding allowance, relative for large values and absolute below 1: 5e-8 at 50, but 1e-9 at 0.2.
// An infinite v gives an infinite allowance, which is why the tests deal with an infinite minimum
// first.
double slack(double v) { return 1e-9 * std::max(1.0, std::fabs(v)); }

// The gap tolerance is a thousandth of the factor in slack().
MapOptions trwsOptions(int maxIter = 200, int threads = 1) {
    MapOptions o;
    o.maxIter = maxIter;
    o.threads = threads;
    o.gapTol = 1e-12;
    return o;
}

}  // namespace

// On loops the gap may stay open, so the test asks for what holds regardless: the bound lies below
// the true minimum, the energy above it, and the bounds do not fall from pass to pass.
TEST(Trws, BoundBelowTheMinimumAndNeverDecreasingOnSmallLoopyModels) {
    struct Case {
        int V, S;
        double density, infShare;
        bool shared;
    } cases[] = {{5, 2, 0.8, 0, false}, {6, 3, 0.6, 0, false}, {6, 3, 0.9, 0.15, false}, {7, 2, 0.5, 0.3, true},
                 {4, 4, 1.0, 0.1, false}, {8, 2, 0.7, 0, true}};
    std::mt19937 rng(7);
    for (const Case& c : cases)
        for (int trial = 0; trial < 15; trial++) {
            Fixture f = randomModel(rng, c.V, c.S, randomGraph(rng, c.V, c.density), c.infShare, c.shared);
            const MapModel m = f.model();
            const double truth = bruteMinimum(m);
            const MapResult r = solveMap(m, trwsOptions(60));
            ASSERT_TRUE(r.refusal.empty()) << r.refusal;
            SCOPED_TRACE(testing::Message() << "V " << c.V << " S " << c.S << " trial " << trial);
            // Exact, as are the next two checks: the reported energy has to be energyOf of the
            // reported labels, and the brute minimum is the least of those same sums, so rounding
            // cannot put the energy below it.
            EXPECT_EQ(r.energy, energyOf(m, r.labels.data()));
            EXPECT_GE(r.energy, truth);
            EXPECT_LE(r.bound, r.energy);
            // An infinite minimum means that no labelling is allowed, so the energy must be +Inf
            // as well. The gap is checked for NaN because Inf − Inf would give one.
            if (truth == kInf) {  // the relaxation need not see it
                EXPECT_EQ(r.energy, kInf);
                EXPECT_FALSE(std::isnan(r.gap));
                continue;
            }
            EXPECT_LE(r.bound, truth + slack(truth));
            for (std::size_t i = 1; i < r.passBounds.size(); i++) {
                EXPECT_FALSE(std::isnan(r.passBounds[i]));
                EXPECT_LE(r.passBounds[i], truth + slack(truth));
                EXPECT_GE(r.passBounds[i], r.passBounds[i - 1] - slack(truth)) << "pass " << i;
            }
            for (double x : r.messages) EXPECT_FALSE(std::isnan(x));
            // Convergence alone does not prove the labels optimal on a loopy graph; a closed gap
            // does, as the minimum lies between bound and energy.
            if (r.converged && r.gap <= slack(truth)) {
                EXPECT_NEAR(r.energy, truth, slack(truth));
            }
        }
}

// On a graph without cycles the relaxation is tight, so here bound and energy must both meet the
// true minimum.
TEST(Trws, ExactMinimumAndNoGapOnTreesAndChains) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 30; trial++) {
        // The first 20 trials have 2 to 8 nodes and can be enumerated, at most 5^7 = 78125
        // labellings (trial 19); the last ten have 150 nodes and need treeMinimum.
        const int V = trial < 20 ? 2 + trial % 7 : 150, S = 2 + trial % 4;
        // A random tree (a chain every third time) under a random numbering.
        std::vector<int> perm(V);
        for (int i = 0; i < V; i++) perm[i] = i;
        std::shuffle(perm.begin(), perm.end(), rng);
        std::vector<std::pair<int, int>> list;
        for (int i = 1; i < V; i++) {
            // Node i hangs on one placed before it, which gives a connected tree of V − 1 edges;
            // taking i − 1 each time gives the chain. The permutation then hides this order from
            // the node numbers.
            const int parent = trial % 3 == 0 ? i - 1 : std::uniform_int_distribution<int>(0, i - 1)(rng);
            list.push_back({perm[parent], perm[i]});
        }
        Fixture f = randomModel(rng, V, S, list, trial % 2 ? 0.1 : 0, false, 10);
        const MapModel m = f.model();
        const double truth = V <= 8 ? bruteMinimum(m) : treeMinimum(m);
        const MapResult r = solveMap(m, trwsOptions(200));
        SCOPED_TRACE(testing::Message() << "trial " << trial << " V " << V << " S " << S);
        // Unlike on loopy graphs, the bound has to find the infeasibility too.
        if (truth == kInf) {
            EXPECT_EQ(r.energy, kInf);
            EXPECT_EQ(r.bound, kInf);
            continue;
        }
        EXPECT_TRUE(r.converged);
        EXPECT_EQ(r.energy, energyOf(m, r.labels.data()));
        EXPECT_NEAR(r.energy, truth, slack(truth));
        EXPECT_LE(r.gap, slack(truth));
        EXPECT_GE(r.gap, 0);
    }
}

// The reference is the plain minimum over all x of h[x] + f(|x − y|). Potts ignores t, so its runs
// over ts differ only in the h drawn.
TEST(Trws, FastMessagesEqualTheirMinimumOverAllStates) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-5, 5);
    const double ts[] = {0.5, 1, 2.5, 7, kInf};
    const double ws[] = {0, 0.3, 2};
    for (int S : {1, 2, 3, 7, 16, 64})
        for (double w : ws)
            for (double t : ts)
                for (int infs = 0; infs < 3; infs++) {
                    // v and z are work space that only the quadratic form takes, z one entry
                    // longer than the number of states.
                    std::vector<double> h(S), out(S), expect(S), z(S + 1);
                    std::vector<std::int32_t> v(S);
                    for (auto& x : h) x = u(rng);
                    // Three kinds of input: all finite, one +Inf at a random state, and all +Inf,
                    // where the message must be +Inf throughout. At S = 1 the last two coincide.
                    if (infs == 1) h[std::uniform_int_distribution<int>(0, S - 1)(rng)] = kInf;
                    if (infs == 2) std::fill(h.begin(), h.end(), kInf);
                    for (int kind = 0; kind < 3; kind++) {
                        for (int y = 0; y < S; y++) {
                            expect[y] = kInf;
                            for (int x = 0; x < S; x++) {
                                const double d = std::abs(x - y);
                                // The cut applies to the distance term before the weight: at t =
                                // 2.5 and d = 2 the linear form keeps 2, while the quadratic one
                                // has 4 cut to 2.5.
                                const double f = kind == 0 ? (d ? w : 0)
                                                           : truncatedCost(w, std::min(kind == 1 ? d : d * d, t));
                                expect[y] = std::min(expect[y], h[x] + f);
                            }
                        }
                        if (kind == 0) pottsMessage(h.data(), out.data(), S, w);
                        if (kind == 1) truncLinearMessage(h.data(), out.data(), S, w, t);
                        if (kind == 2) truncQuadMessage(h.data(), out.data(), S, w, t, v.data(), z.data());
                        // Equal values, two infinities among them, pass before any difference is
                        // taken, since Inf − Inf is NaN.
                        for (int y = 0; y < S; y++)
                            if (out[y] != expect[y])
                              ASSERT_NEAR(out[y], expect[y], 1e-12 * (1 + std::fabs(expect[y])))
                                << "kind " << kind << " S " << S << " w " << w << " t " << t << " y " << y;
                    }
                }
}

TEST(Trws, RecognisesTheFastFormsOfASharedTable) {
    // Builds a table that depends on |i − j| alone, hence symmetric with a constant diagonal.
    auto table = [](int S, std::function<double(int)> f) {
        std::vector<double> T(std::size_t(S) * S);
        for (int j = 0; j < S; j++)
            for (int i = 0; i < S; i++) T[i + S * j] = f(std::abs(i - j));
        return T;
    };
    // The parameters expected back. A diagonal of -1.2 with 0 elsewhere is offset -1.2 plus weight
    // 1.2 off the diagonal. 1 + 2d over 6 states never flattens, so its truncation is the greatest
    // distance, 5. t is compared for the truncated forms only.
    struct Case {
        std::vector<double> T;
        int S;
        PairwiseKind kind;
        double w, t, offset;
    } cases[] = {
        {table(4, [](int d) { return d ? 0.0 : -1.2; }), 4, PairwiseKind::Potts, 1.2, 0, -1.2},
        {table(1, [](int) { return 3.0; }), 1, PairwiseKind::Potts, 0, 0, 3},
        {table(6, [](int d) { return 0.5 * std::min(d, 3); }), 6, PairwiseKind::TruncLinear, 0.5, 3, 0},
        {table(6, [](int d) { return 1 + 2.0 * d; }), 6, PairwiseKind::TruncLinear, 2, 5, 1},
        {table(5, [](int d) { return 0.25 * std::min(d * d, 6); }), 5, PairwiseKind::TruncQuad, 0.25, 6, 0},
        {table(4, [](int d) { return d ? -1.0 : 0.0; }), 4, PairwiseKind::General, 0, 0, 0},  // repulsive
        {table(4, [](int d) { return std::sqrt(double(d)); }), 4, PairwiseKind::General, 0, 0, 0},
        {{0, 1, 2, 0}, 2, PairwiseKind::General, 0, 0, 0},  // not symmetric
        {{0, kInf, kInf, 0}, 2, PairwiseKind::General, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // No case expects a negative weight, so a w left unwritten for a fast form would show.
        double w = -1;
        const PairwiseForm f = recognisePairwise(c.T.data(), c.S, &w);
        EXPECT_EQ(f.kind, c.kind) << pairwiseName(c.kind);
        if (f.kind == PairwiseKind::General || c.kind == PairwiseKind::General) continue;
        EXPECT_DOUBLE_EQ(w, c.w);
        EXPECT_DOUBLE_EQ(f.offset, c.offset);
        if (f.kind != PairwiseKind::Potts) EXPECT_DOUBLE_EQ(f.trunc, c.t);
    }
}

// A W x H grid, row-major as the benchmarks number it.
std::vector<std::pair<int, int>> grid(int W, int H) {
    std::vector<std::pair<int, int>> list;
    for (int r = 0; r < H; r++)
        for (int c = 0; c < W; c++) {
            // Only the right and the lower neighbour are added, so each edge is listed once: a 12
            // x 9 grid has 11·9 + 12·8 = 195.
            if (c + 1 < W) list.push_back({r * W + c, r * W + c + 1});
            if (r + 1 < H) list.push_back({r * W + c, (r + 1) * W + c});
        }
    return list;
}

TEST(Trws, FastRoadsGiveTheGeneralRoadsResults) {
    std::mt19937 rng(5);
    struct Case {
        PairwiseKind kind;
        double w, t;
        int S;
    } cases[] = {{PairwiseKind::Potts, 0.7, 0, 5}, {PairwiseKind::TruncLinear, 0.4, 2, 8},
                 {PairwiseKind::TruncQuad, 0.3, 5, 6}, {PairwiseKind::TruncLinear, 0.2, kInf, 4}};
    for (const Case& c : cases) {
        Fixture fast = randomModel(rng, 12 * 9, c.S, grid(12, 9), 0.05, true, 2);
        // The random shared table drawn above plays no part from here on: with a fast kind,
        // model() passes the weights instead.
        fast.pair.kind = c.kind, fast.pair.trunc = c.t, fast.pair.offset = 0.1;
        fast.weight.resize(std::size_t(fast.m()));
        for (auto& w : fast.weight) w = c.w * std::uniform_real_distribution<double>(0.5, 1.5)(rng);
        fast.pair.weightStride = 1;
        Fixture general = fast;
        // A fresh form drops the kind, truncation, offset and weights; the tables below carry all
        // of these, one slice per edge, while unary costs and edges stay those of the copy.
        general.pair = PairwiseForm();
        general.pair.tableStride = std::size_t(c.S) * c.S;
        general.table.resize(general.pair.tableStride * fast.m());
        const MapModel fm = fast.model();
        for (int e = 0; e < fast.m(); e++)
            for (int j = 0; j < c.S; j++)
                for (int i = 0; i < c.S; i++) {
                    const double d = std::abs(i - j);
                    general.table[e * general.pair.tableStride + i + c.S * j] =
                        0.1 + (c.kind == PairwiseKind::Potts ? (d ? fast.weight[e] : 0)
                               : truncatedCost(fast.weight[e], std::min(c.kind == PairwiseKind::TruncLinear ? d : d * d, c.t)));
                }
        const MapResult a = solveMap(fm, trwsOptions(30)), b = solveMap(general.model(), trwsOptions(30));
        ASSERT_TRUE(a.refusal.empty() && b.refusal.empty());
        EXPECT_NEAR(a.bound, b.bound, slack(b.bound)) << pairwiseName(c.kind);
        EXPECT_NEAR(a.energy, b.energy, slack(b.energy));
        // Compared without slack: the fast form's labels priced by the tables must give the fast
        // energy to the last bit, so the way the tables are summed matters.
        EXPECT_EQ(a.energy, energyOf(general.model(), a.labels.data()));
        ASSERT_EQ(a.messages.size(), b.messages.size());
        for (std::size_t i = 0; i < a.messages.size(); i++)
            if (a.messages[i] != b.messages[i]) ASSERT_NEAR(a.messages[i], b.messages[i], 1e-9);
    }
}

// A banded graph: each node joined to a few of the nodes `shortest` ...
// `band` after it (edge ends in either order), so that earlier neighbours lie
// at uneven offsets of the previous block; and a chain through it at the full
// band.  With short edges its nodes hang on one another in a single file;
// with only edges near the full band most nodes of a block are free of one
// another.
std::vector<std::pair<int, int>> bandedGraph(std::mt19937& rng, int V, int band, int shortest = 1) {
    std::vector<std::pair<int, int>> list;
    std::uniform_int_distribution<int> step(shortest, band), coin(0, 1);
    for (int a = 0; a < V; a++) {
        for (int k = 0; k < 2; k++) {
            const int b = a + step(rng);
            if (b < V && (list.empty() || list.back() != std::make_pair(a, b))) list.push_back(coin(rng) ? std::make_pair(a, b) : std::make_pair(b, a));
        }
        // The chain 0, band, 2·band, ... with the higher end listed first.
        if (a % band == 0 && a + band < V) list.push_back({a + band, a});
    }
    // A step of exactly band can draw a chain edge a second time; sorting puts equal pairs side by
    // side, where unique drops the repeats.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

// A W x H grid with diagonals, numbered column by column (c·H + r): the
// longest edge is H + 1; in blocks of that length a column's offsets drift
// by one from column to column and a band wraps round, in blocks of H they
// do not (the split weighs both).
std::vector<std::pair<int, int>> diagonalGrid(int W, int H) {
    std::vector<std::pair<int, int>> list;
    for (int c = 0; c < W; c++)
        for (int r = 0; r < H; r++) {
            // With H = 33, node p is joined to p + 1 below it and, in the next column, to p + 33,
            // p + 34 and p + 32. Two of the four kinds list the higher end first.
            const int p = c * H + r;
            if (r + 1 < H) list.push_back({p, p + 1});
            if (c + 1 < W) list.push_back({p + H, p});
            if (c + 1 < W && r + 1 < H) list.push_back({p, p + H + 1});
            if (c + 1 < W && r > 0) list.push_back({p + H - 1, p});
        }
    return list;
}

TEST(Trws, SameResultsForEveryThreadCountAndTheBoundNeverFalls) {
    std::mt19937 rng(9);
    // split: the passes can gain from threads (8 of them at least); otherwise
    // the model runs on one part whatever is asked.
    struct Case {
        const char* name;
        bool split;
        // Called when the case's turn comes. The cases share one generator, so adding or
        // reordering them changes the models of those that follow.
        std::function<Fixture()> make;
    } cases[] = {
        {"grid, per-edge tables", true, [&] { return randomModel(rng, 41 * 23, 4, grid(41, 23), 0.02, false); }},
        {"grid, shared table", true, [&] { return randomModel(rng, 41 * 23, 4, grid(41, 23), 0.02, true); }},
        {"banded graph", false, [&] { return randomModel(rng, 1500, 3, bandedGraph(rng, 1500, 37), 0.02, false); }},
        {"banded graph, long edges", true,
         [&] { return randomModel(rng, 1500, 3, bandedGraph(rng, 1500, 40, 36), 0.02, false); }},
        {"diagonal grid", true, [&] { return randomModel(rng, 60 * 33, 3, diagonalGrid(60, 33), 0.02, false); }},
        {"grid, Potts per edge", true, [&] {
             Fixture f = randomModel(rng, 64 * 40, 5, grid(64, 40), 0.02, true, 2);
             f.pair.kind = PairwiseKind::Potts;
             f.weight.resize(std::size_t(f.m()));
             for (auto& w : f.weight) w = std::uniform_real_distribution<double>(0, 1.5)(rng);
             f.pair.weightStride = 1;
             return f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fixture f = c.make();
        const MapModel m = f.model();
        // The run on one thread is the reference for the others. These models are too large to
        // enumerate, so the bound is only checked against itself.
        const MapResult one = solveMap(m, trwsOptions(15, 1));
        ASSERT_TRUE(one.refusal.empty()) << one.refusal;
        for (std::size_t i = 1; i < one.passBounds.size(); i++)
            EXPECT_GE(one.passBounds[i], one.passBounds[i - 1] - slack(one.passBounds[i])) << "pass " << i;
        for (int threads : {2, 3, 8}) {
            const MapResult r = solveMap(m, trwsOptions(15, threads));
            // Fewer threads than asked for are allowed. Only at 8 must a model marked split really
            // run on several, otherwise the equalities below would prove nothing about threads.
            EXPECT_LE(r.threads, threads);
            if (!c.split) EXPECT_EQ(r.threads, 1);
            if (c.split && threads == 8) EXPECT_GT(r.threads, 1);
            // Vector equality without tolerance: a sum whose order depended on the number of
            // threads would fail here.
            EXPECT_EQ(r.labels, one.labels);
            EXPECT_EQ(r.passBounds, one.passBounds);
            EXPECT_EQ(r.messages, one.messages);
            EXPECT_EQ(r.iterations, one.iterations);
            EXPECT_EQ(r.historyEnergy, one.historyEnergy);
        }
    }
}

TEST(Trws, InfeasibleModelsEndWithAnInfiniteBoundAndNoNaN) {
    // Two nodes whose every pair of states is forbidden, beside a free chain.
    Fixture f;
    f.V = 4, f.S = 2;
    setEdges(f, {{0, 1}, {1, 2}, {2, 3}});
    f.unary = {0, 1, 0, 1, 1, 0, 1, 0};
    f.pair.tableStride = 4;
    // The middle slice, edge {1, 2}, forbids all its pairs, while the slices on either side are
    // finite. Every labelling crosses that edge, so none has a finite cost.
    f.table = {0, 1, 1, 0, kInf, kInf, kInf, kInf, 0, 1, 1, 0};
    const MapResult r = solveMap(f.model(), trwsOptions(5));
    EXPECT_EQ(r.energy, kInf);
    EXPECT_EQ(r.bound, kInf);
    // Bound and energy are both +Inf; the gap must count as closed and not come out as Inf − Inf.
    EXPECT_EQ(r.gap, 0);
    EXPECT_TRUE(r.converged);
    for (double x : r.messages) EXPECT_FALSE(std::isnan(x));
}

TEST(Trws, RefusesInputItCannotServe) {
    Fixture f;
    f.V = 2, f.S = 2;
    setEdges(f, {{0, 1}});
    f.unary = {0, 0, 0, 0};
    f.table = {0, 1, 1, 0};
    f.pair.tableStride = 0;
    struct Case {
        // Spoils one entry of a copy of the valid model. unary[3] is node 2 in state 2, since 3 =
        // 1 + 2·1, hence row 2 in the message; edges[1] is the second end of the only edge.
        std::function<void(Fixture&, MapOptions&)> spoil;
        const char* text;
    } cases[] = {
        {[](Fixture& g, MapOptions&) { g.unary[3] = std::nan(""); }, "NodePot row 2 holds NaN"},
        {[](Fixture& g, MapOptions&) { g.unary[0] = -kInf; }, "NodePot row 1 holds NaN or -Inf"},
        {[](Fixture& g, MapOptions&) { g.table[1] = -kInf; }, "psi slice 1 holds NaN"},
        {[](Fixture& g, MapOptions&) { g.edges[1] = 3; }, "edges row 1 names a node outside 1..2"},
        {[](Fixture& g, MapOptions&) { g.edges[1] = 1; }, "edges row 1 is a self-loop"},
    };
    for (const Case& c : cases) {
        Fixture g = f;
        MapOptions o;
        c.spoil(g, o);
        const MapResult r = solveMap(g.model(), o);
        EXPECT_NE(r.refusal.find(c.text), std::string::npos) << r.refusal;
    }
    // Start labels are 1-based doubles, so with two states the 3 in second place is out of range.
    const double labels[] = {1, 3};
    MapOptions o;
    o.startLabels = labels;
    EXPECT_NE(solveMap(f.model(), o).refusal.find("Labels(2) must be a state number in 1..2"), std::string::npos);
}

TEST(Trws, IcmNeverRaisesTheEnergyOfItsStart) {
    std::mt19937 rng(13);
    Fixture f = randomModel(rng, 15 * 10, 3, grid(15, 10), 0, false, 3);
    std::vector<double> start(std::size_t(f.V));
    for (auto& s : start) s = 1 + std::uniform_int_distribution<int>(0, 2)(rng);
    std::vector<std::int32_t> x0(start.size());
    // Start labels go in 1-based, whereas energyOf and the labels of the result count states from
    // 0.
    for (std::size_t i = 0; i < x0.size(); i++) x0[i] = std::int32_t(start[i]) - 1;
    MapOptions o;
    o.method = MapMethod::Icm;
    o.startLabels = start.data();
    const MapResult r = solveMap(f.model(), o);
    EXPECT_TRUE(r.converged);
    // Strict, which relies on the fixed seed: a start that was already a fixed point would keep
    // its energy.
    EXPECT_LT(r.energy, energyOf(f.model(), x0.data()));
    for (std::size_t i = 1; i < r.historyEnergy.size(); i++) EXPECT_LE(r.historyEnergy[i], r.historyEnergy[i - 1]);
    // A fixed point: no single label can lower the energy.
    std::vector<std::int32_t> x = r.labels;
    for (int n = 0; n < f.V; n++)
        for (int s = 0; s < 3; s++) {
            std::vector<std::int32_t> y = x;
            y[n] = s;
            // The present label is among those tried and gives equality; the margin absorbs
            // rounding between separately summed energies.
            EXPECT_GE(energyOf(f.model(), y.data()), r.energy - 1e-12);
        }
}

TEST(Trws, WarmStartContinuesTheBound) {
    std::mt19937 rng(17);
    Fixture f = randomModel(rng, 20 * 20, 4, grid(20, 20), 0, false, 2);
    MapOptions o = trwsOptions(5);
    // Zero tolerances keep the runs from stopping early; the comparison needs exactly 5 + 5
    // iterations against 10.
    o.gapTol = o.boundTol = 0;
    const MapResult a = solveMap(f.model(), o);
    o.startMessages = a.messages.data();
    const MapResult b = solveMap(f.model(), o);
    o.startMessages = nullptr;
    o.maxIter = 10;
    const MapResult c = solveMap(f.model(), o);
    ASSERT_EQ(c.iterations, 10);
    // Each iteration records two bounds, so the first 10 entries of the long run belong to its
    // first 5 iterations. Exact equality shows that the messages carry all the state a restart
    // needs.
    EXPECT_EQ(b.passBounds, std::vector<double>(c.passBounds.begin() + 10, c.passBounds.end()));
}
