// The sweeps of bp_scheme.h and the results of bp_results.h on the core alone
// (core/ only on the include path): the star form of an edge list, and on
// trees, where belief propagation is exact, the pairwise tables and the
// Bethe log Z against enumeration and the MAP labels against the best
// assignment found by brute force; the cut-exchange hook of the sweep loop;
// every refusal and failed allocation hands back every block.
#include "core_test_support.h"

#include "allocator.h"
#include "counting_allocator.h"
#include "bp_results.h"
#include "bp_scheme.h"
#include "star_form.h"
#include "star_graph.h"
#include "sumproduct_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

// edges m x 2 column-major, 0-based.
std::vector<std::int32_t> columns(const std::vector<std::pair<int, int>>& e) {
    // The column layout puts the first ends in c[0..m-1] and the second ends in c[m..2m-1]. For
    // {{3, 0}, {0, 2}} the result is {3, 0, 0, 2}.
    std::vector<std::int32_t> c(2 * e.size());
    for (std::size_t i = 0; i < e.size(); i++) c[i] = e[i].first, c[e.size() + i] = e[i].second;
    return c;
}

// Builds the star form of several lists and checks it against neighbours gathered directly from
// the list, then checks the refusals of malformed lists, and last the handling of each refused
// allocation.
TEST(BpCore, StarListsOfAnEdgeList) {
    // The lists range from no edge at all through one edge and a list with ends in mixed order to
    // a closed ring. The star form is not limited to trees, so the ring belongs here although the
    // later tests use trees.
    const std::vector<std::vector<std::pair<int, int>>> lists = {
        {}, {{0, 1}}, {{3, 0}, {0, 2}, {1, 0}, {2, 3}, {4, 0}}, {{5, 4}, {4, 3}, {3, 2}, {2, 1}, {1, 0}, {0, 5}}};
    for (const auto& list : lists) {
        const std::int32_t V = 7, M = std::int32_t(list.size());  // node 6 isolated
        const std::vector<std::int32_t> edges = columns(list);
        CountingAllocator counting;
        StarLists g{};
        EdgeListFault fault;
        ASSERT_EQ(starListsFromEdges(V, M, edges.data(), counting.view(), &g, &fault), nullptr);
        EXPECT_EQ(g.starV[0], 0);
        // Every undirected edge is stored once at each of its two ends, hence 2M entries in all.
        EXPECT_EQ(g.starV[V], 2 * M);
        std::set<std::pair<int, int>> seen;  // (edge, against)
        for (int n = 0; n < V; n++) {
            // The entries of a node must come in ascending order of neighbour, whatever the order
            // of the edge list. In the third list node 0 meets 3, 2, 1 and 4 in that order, and
            // its star must read 1, 2, 3, 4.
            std::vector<int> want;
            for (auto [u, v] : list)
                if (u == n || v == n) want.push_back(u == n ? v : u);
            std::sort(want.begin(), want.end());
            ASSERT_EQ(g.starV[n + 1] - g.starV[n], int(want.size())) << "node " << n;
            for (int k = g.starV[n]; k < g.starV[n + 1]; k++) {
                EXPECT_EQ(g.starE[k], want[std::size_t(k - g.starV[n])]);
                // edgeMap is two columns of length 2M: the 1-based edge number, then a flag that
                // is nonzero when the owning node is the second end of the edge. Hence the -1
                // before indexing the list.
                const int e = g.edgeMap[k] - 1, against = g.edgeMap[2 * M + k];
                ASSERT_TRUE(e >= 0 && e < M);
                // along the edge the owner is its first end
                EXPECT_EQ(against ? list[std::size_t(e)].second : list[std::size_t(e)].first, n);
                EXPECT_EQ(against ? list[std::size_t(e)].first : list[std::size_t(e)].second, g.starE[k]);
                // An insert that fails means the same edge was met twice in the same direction.
                // With 2M entries and 2M possible pairs, no repeat also means that no pair is left
                // out.
                EXPECT_TRUE(seen.insert({e, against}).second);
            }
        }
        freeStarLists(&g, counting.view());
        EXPECT_TRUE(counting.live.empty());
    }

    struct Bad {
        std::vector<std::pair<int, int>> list;
        const char* refusal;
        // Expected report: the node pair, smaller node first, then the 0-based positions of the
        // offending edges. In the third case {3, 0} at position 0 and {0, 3} at position 2 join
        // the same nodes, giving 0, 3, 0, 2. A self loop names its one node and one position
        // twice.
        EdgeListFault want;
    };
    const std::vector<Bad> bad = {
        {{{0, 1}, {2, 2}}, kSelfLoopRefusal, {EdgeListFault::kSelfLoop, 2, 2, 1, 1}},
        {{{0, 1}, {1, 2}, {2, 1}}, kEdgeTwiceRefusal, {EdgeListFault::kTwice, 1, 2, 1, 2}},
        {{{3, 0}, {1, 2}, {0, 3}}, kEdgeTwiceRefusal, {EdgeListFault::kTwice, 0, 3, 0, 2}},
    };
    for (const Bad& b : bad) {
        const std::vector<std::int32_t> edges = columns(b.list);
        CountingAllocator counting;
        StarLists g{};
        EdgeListFault f;
        EXPECT_STREQ(starListsFromEdges(4, std::int32_t(b.list.size()), edges.data(), counting.view(), &g, &f), b.refusal);
        EXPECT_EQ(f.kind, b.want.kind);
        EXPECT_EQ(f.node, b.want.node);
        EXPECT_EQ(f.other, b.want.other);
        EXPECT_EQ(f.first, b.want.first);
        EXPECT_EQ(f.second, b.want.second);
        EXPECT_TRUE(counting.live.empty());
        // A refusal must leave the caller nothing to free, so g still has to be empty and
        // freeStarLists is not called on this road.
        EXPECT_EQ(g.starV, nullptr);
    }
    // every allocation refused in turn
    const std::vector<std::int32_t> edges = columns(lists[2]);
    // Lets allocation number failAt (from 0) fail, one higher each round. The loop has no bound of
    // its own: it ends with the first round that makes too few calls to reach failAt. With k
    // allocations, rounds 0 to k-1 must report out of memory and round k must succeed.
    for (long failAt = 0;; failAt++) {
        CountingAllocator counting;
        counting.failAt = failAt;
        StarLists g{};
        EdgeListFault f;
        const char* why = starListsFromEdges(5, 5, edges.data(), counting.view(), &g, &f);
        if (counting.calls <= failAt) {
            EXPECT_EQ(why, nullptr);
            freeStarLists(&g, counting.view());
            EXPECT_TRUE(counting.live.empty());
            break;
        }
        EXPECT_STREQ(why, kOutOfMemory);
        EXPECT_TRUE(counting.live.empty());
    }
}

// A tree in edge-list form, psi(i, j, e) over (first end, second end).
struct TreeModel {
    // Nodes 1 and 3 each have three neighbours and the rest are leaves or links of a chain. The
    // edges are written in both directions relative to node order, so that a transposed psi would
    // show.
    int V = 7, S = 3;
    std::vector<std::pair<int, int>> list = {{0, 1}, {2, 1}, {1, 3}, {4, 3}, {3, 5}, {6, 0}};
    // node is V x S column-major, so state s of node n is at n + V * s. psi holds one S x S
    // column-major table after another, one for each edge, or a single one when shared is set.
    std::vector<double> node, psi;
    bool shared = false;
    double psiAt(int e, int i, int j) const {
        // With S = 3, entry (1, 2) of edge 2 is at 2 * 9 + 1 + 3 * 2 = 25. When psi is shared the
        // edge drops out and the same entry is at 7.
        return psi[std::size_t(shared ? 0 : e) * S * S + std::size_t(i + S * j)];
    }
};

// The entries stay at 0.1 or above, so no assignment has weight zero and log Z is finite. The
// drawn values may differ between standard libraries; the tests hold anyway because they compute
// their references from the same model.
TreeModel treeModel(bool shared, unsigned seed) {
    TreeModel t;
    t.shared = shared;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.1, 2.0);
    for (int i = 0; i < t.V * t.S; i++) t.node.push_back(u(rng));
    // One table of 9 values when shared, otherwise 6 * 9 = 54.
    for (std::size_t i = 0; i < (shared ? 1 : t.list.size()) * t.S * t.S; i++) t.psi.push_back(u(rng));
    return t;
}

// Weight of assignment x, and the next assignment (false after the last).
double weight(const TreeModel& t, const std::vector<int>& x) {
    double w = 1;
    for (int n = 0; n < t.V; n++) w *= t.node[std::size_t(n + t.V * x[std::size_t(n)])];
    for (std::size_t e = 0; e < t.list.size(); e++)
        w *= t.psiAt(int(e), x[std::size_t(t.list[e].first)], x[std::size_t(t.list[e].second)]);
    return w;
}
// Counts like an odometer with node 0 turning fastest. For S = 3, {2, 2, 0, ...} carries twice and
// becomes {0, 0, 1, ...}. After the last assignment every digit has wrapped to 0 and the carry
// runs off the end, which gives false. From all zeros this visits 3^7 = 2187 assignments of the
// tree model.
bool next(std::vector<int>* x, int S) {
    std::size_t n = 0;
    while (n < x->size() && ++(*x)[n] == S) (*x)[n++] = 0;
    return n < x->size();
}

// Sweeps, then the results: beliefs V x S, messages 2m x S, pairwise S x S x m.
struct TreeRun {
    SweepReport report{};
    std::vector<double> bel, msg, pair, labels;
    double logZ = 0;
};

// Takes a model from edge list to results, with Policy choosing the scheme and all working blocks
// drawn from a, so that a counting allocator sees every one. The results are copied into vectors
// before the blocks are freed, and so outlive them.
template <typename Policy>
TreeRun runTree(const TreeModel& t, double damping, bool max, const Allocator& a) {
    const std::int32_t V = t.V, S = t.S, M = std::int32_t(t.list.size()), E = 2 * M;
    const std::vector<std::int32_t> edges = columns(t.list);
    StarLists lists{};
    EdgeListFault fault;
    // The checks in this helper are EXPECT_ because gtest's ASSERT_ macros return without a value
    // and cannot stand in a function that returns a TreeRun.
    EXPECT_EQ(starListsFromEdges(V, M, edges.data(), a, &lists, &fault), nullptr);
    // g only borrows the arrays of lists, and m in turn points at g, rev and the vectors of t. All
    // of them must stay alive until the last call that takes m.
    StarGraph g{V, E, lists.starV, lists.starE, true, true};
    std::int32_t* rev = nullptr;
    EXPECT_EQ(reverseEdgeTable(g, a, &rev), nullptr);
    BpModel m{};
    m.nNodes = V, m.nStates = S, m.nEdges = E;
    m.NodePotR = t.node.data();
    m.EdgePotR = m.psiR = t.psi.data();
    // A stride of 0 makes every edge read the same table; otherwise the tables lie S * S apart.
    m.psiStride = t.shared ? 0 : std::size_t(S) * S;
    m.edgeMap = lists.edgeMap;
    m.nUndirected = M;
    // The tolerance is set near double's rounding because the results are compared with exact ones
    // to 1e-10. A looser stop would leave an error that the comparison would see.
    m.MaxIter = 500, m.OptTol = 1e-14, m.Damping = damping, m.maximize = max, m.Threads = 2;
    m.graph = &g, m.rev = rev;
    SumProductTables tab{};
    tab.old_belR = allocRows(a, V, S, false), tab.new_belR = allocRows(a, V, S, true);
    tab.old_msgR = allocRows(a, E, S, false), tab.new_msgR = allocRows(a, E, S, true);
    // Starting values: the node potentials as first beliefs, not normalised, and uniform messages,
    // 1/3 for each of three states.
    for (int n = 0; n < V; n++)
        for (int s = 0; s < S; s++) tab.old_belR[n][s] = t.node[std::size_t(n + V * s)];
    for (int k = 0; k < E; k++)
        for (int s = 0; s < S; s++) tab.old_msgR[k][s] = 1.0 / S;
    TreeRun r;
    r.report = runSumProduct<false, Quiet, Policy>(m, &tab, a);
    r.bel.resize(std::size_t(V) * S);
    r.msg.resize(std::size_t(E) * S);
    r.pair.resize(std::size_t(S) * S * M);
    copyRowsToColumns(tab.new_belR, V, S, r.bel.data());
    // The sweeps keep messages by star entry k, while the result functions read them at the row
    // that messageRow gives for k. Copying straight across by k would hand pairwiseTables and
    // mapLabels the messages in the wrong order.
    for (int k = 0; k < E; k++)
        for (int s = 0; s < S; s++) r.msg[at2(messageRow(m, k), E, s)] = tab.new_msgR[k][s];
    std::vector<double> scratch(4 * std::size_t(S));
    pairwiseTables(m, false, r.bel.data(), nullptr, r.msg.data(), nullptr, r.pair.data(), nullptr, scratch.data());
    // The Bethe value is computed from the beliefs and the pairwise tables, so pairwiseTables has
    // to come first.
    r.logZ = betheLogZOf(m, r.bel.data(), r.pair.data());
    // Labels are read off the messages of a maximising run only; after a sum-product run r.labels
    // stays empty.
    if (max) {
        r.labels.resize(std::size_t(V));
        EXPECT_EQ(mapLabels(m, r.msg.data(), r.labels.data(), a), nullptr);
    }
    // Each table is freed with the row count it was allocated with: V for beliefs, E for messages.
    for (double** table : {tab.old_belR, tab.new_belR}) freeRows(a, table, V);
    for (double** table : {tab.old_msgR, tab.new_msgR}) freeRows(a, table, E);
    release(a, rev);
    freeStarLists(&lists, a);
    return r;
}

// Damping changes the path to the fixed point but not the fixed point itself, so both settings
// must meet the same exact values.
TEST(BpCore, TreesAgainstEnumeration) {
    for (bool shared : {false, true})
        for (double damping : {0.0, 0.4}) {
            SCOPED_TRACE(testing::Message() << "shared " << shared << ", damping " << damping);
            const TreeModel t = treeModel(shared, shared ? 5u : 11u);
            CountingAllocator counting;
            const TreeRun r = runTree<BpScheme<false>>(t, damping, false, counting.view());
            EXPECT_TRUE(r.report.converged);
            const int V = t.V, S = t.S, M = int(t.list.size());
            // Collects unnormalised marginals: each assignment adds its weight to one cell for
            // each node and one for each edge. Dividing by Z, the sum of all weights, turns them
            // into probabilities.
            std::vector<double> node(std::size_t(V * S), 0.0), pair(std::size_t(S * S * M), 0.0);
            double Z = 0;
            std::vector<int> x(std::size_t(V), 0);
            // The test comes after the body because the all-zero start is itself an assignment and
            // must be counted.
            do {
                const double w = weight(t, x);
                Z += w;
                for (int n = 0; n < V; n++) node[std::size_t(n + V * x[std::size_t(n)])] += w;
                for (int e = 0; e < M; e++)
                    pair[std::size_t(x[std::size_t(t.list[std::size_t(e)].first)] +
                                     S * (x[std::size_t(t.list[std::size_t(e)].second)] + S * e))] += w;
            } while (next(&x, S));
            for (std::size_t i = 0; i < node.size(); i++) EXPECT_NEAR(r.bel[i], node[i] / Z, 1e-10);
            for (std::size_t i = 0; i < pair.size(); i++) EXPECT_NEAR(r.pair[i], pair[i] / Z, 1e-10) << i;
            EXPECT_NEAR(r.logZ, std::log(Z), 1e-9);
            EXPECT_TRUE(counting.live.empty());
        }
}

// Seed 2 runs with one shared table, seeds 1 and 3 with a table for each edge.
TEST(BpCore, MaxProductLabelsAreAMapAssignment) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const TreeModel t = treeModel(seed == 2, seed);
        CountingAllocator counting;
        const TreeRun r = runTree<BpScheme<true>>(t, 0.0, true, counting.view());
        std::vector<int> x(std::size_t(t.V), 0), labels(std::size_t(t.V));
        double best = 0;
        do best = std::max(best, weight(t, x));
        while (next(&x, t.S));
        // mapLabels writes 1-based states as doubles; the enumeration counts them from 0.
        for (int n = 0; n < t.V; n++) labels[std::size_t(n)] = int(r.labels[std::size_t(n)]) - 1;
        // Compares weights and not labels, so that any assignment reaching the maximum passes,
        // even where several tie.
        EXPECT_DOUBLE_EQ(weight(t, labels), best) << "seed " << seed;
        EXPECT_TRUE(counting.live.empty());
    }
    // the labels' blocks refused in turn: refused, nothing kept
    const TreeModel t = treeModel(false, 1);
    // One undisturbed run supplies messages for the refusals below, so that the counting allocator
    // there meets the blocks of mapLabels alone.
    const TreeRun whole = runTree<BpScheme<true>>(t, 0.0, true, systemAllocator());
    StarLists lists{};
    EdgeListFault fault;
    const std::vector<std::int32_t> edges = columns(t.list);
    ASSERT_EQ(starListsFromEdges(t.V, 6, edges.data(), systemAllocator(), &lists, &fault), nullptr);
    StarGraph g{t.V, 12, lists.starV, lists.starE, true, true};
    std::int32_t* rev = nullptr;
    ASSERT_EQ(reverseEdgeTable(g, systemAllocator(), &rev), nullptr);
    // Set by hand with only the fields given here; the rest stay zero. The 6 edges give 12
    // directed entries.
    BpModel m{};
    m.nNodes = t.V, m.nStates = t.S, m.nEdges = 12, m.NodePotR = t.node.data(), m.psiR = t.psi.data();
    m.psiStride = std::size_t(t.S) * t.S, m.edgeMap = lists.edgeMap, m.nUndirected = 6, m.graph = &g, m.rev = rev;
    // Expects at least three allocations in mapLabels. If it came to need fewer, the highest
    // failAt would never be reached and the call would return null instead of the refusal. If it
    // needed more, the later ones would go untried here.
    for (long failAt = 0; failAt < 3; failAt++) {
        CountingAllocator counting;
        counting.failAt = failAt;
        std::vector<double> labels(std::size_t(t.V));
        EXPECT_STREQ(mapLabels(m, whole.msg.data(), labels.data(), counting.view()), kOutOfMemory);
        EXPECT_TRUE(counting.live.empty());
    }
    release(systemAllocator(), rev);
    freeStarLists(&lists, systemAllocator());
}

// A cut-exchange policy that records the order of its calls and holds the
// test open for a number of sweeps, as another share still moving would.
struct Calls {
    // One letter for each hook call: b before the messages, a after them, r at the convergence
    // test. The vector has no lock, so the hooks must be called one at a time even though the run
    // asks for two threads.
    std::vector<char> order;
    int holdOpen = 0;
};
// The hooks are static and get no argument of the test's own, so they reach its record through
// this pointer. It must be set before a HookScheme run starts.
Calls* calls = nullptr;

// Keeps the arithmetic of BpScheme<false> and hides only the hook members, so its numbers can be
// compared with those of a plain run.
struct HookScheme : BpScheme<false> {
    static constexpr bool kCutExchange = true;
    static void beforeMessages(const SumProductModel&, const sumproduct::FlatTables& f) {
        calls->order.push_back('b');
        EXPECT_NE(f.newMsgR, f.oldMsgR);
    }
    static void afterMessages(const SumProductModel&, const sumproduct::FlatTables&) { calls->order.push_back('a'); }
    // Can only withdraw a verdict of done, never grant one. With holdOpen = 2 the first two tests
    // are forced open and the third leaves the sweep's own verdict as it is.
    static void reduceTest(const SumProductModel&, bool* done, double*) {
        calls->order.push_back('r');
        if (calls->holdOpen-- > 0) *done = false;
    }
};

TEST(BpCore, CutExchangeHookFramesEverySweep) {
    const TreeModel t = treeModel(false, 4);
    const TreeRun plain = runTree<BpScheme<false>>(t, 0.0, false, systemAllocator());
    Calls c;
    c.holdOpen = int(plain.report.sweeps) + 3;  // three sweeps past its own convergence
    calls = &c;
    const TreeRun held = runTree<HookScheme>(t, 0.0, false, systemAllocator());
    calls = nullptr;
    // If the plain run takes n sweeps, holdOpen is n + 3 and that many tests are forced open. Test
    // n + 4 is the first whose verdict stands, and it finds the run converged. For n = 8 that is
    // 11 sweeps held open and a stop after the 12th.
    EXPECT_EQ(held.report.sweeps, plain.report.sweeps + 4);
    EXPECT_TRUE(held.report.converged);
    // Three calls a sweep, with none left over. This is an ASSERT so that the loop below does not
    // run on a record of the wrong length.
    ASSERT_EQ(c.order.size(), 3 * std::size_t(held.report.sweeps));
    for (std::size_t i = 0; i < c.order.size(); i++) EXPECT_EQ(c.order[i], "bar"[i % 3]);
    EXPECT_EQ(held.bel, plain.bel);  // a fixed point stays put, bit for bit
}

}  // namespace

namespace {

// Entry d is scale * exp(-w * u(d)), where u is 0 or 1 for kind 1, min(d, trunc) for kind 2 and
// min(d * d, trunc) otherwise. Kind 1 ignores trunc. With kind 3 and trunc 10, u runs 0, 1, 4, 9,
// 10, 10, so the profile is flat from d = 4 on.
std::vector<double> formProfile(int kind, int S, double w, double trunc, double scale) {
    std::vector<double> p;
    for (int d = 0; d < S; d++) {
        const double u = kind == 1 ? (d ? 1.0 : 0.0) : kind == 2 ? std::min<double>(d, trunc) : std::min<double>(d * d, trunc);
        p.push_back(scale * std::exp(-w * u));
    }
    return p;
}

// Spreads a profile into the S x S table whose entry (i, j) is p[|i - j|], taking S from the
// length of p. The indices are unsigned, so the larger must come first in the difference. {2, 0.1}
// becomes 2, 0.1, 0.1, 2.
std::vector<double> toeplitz(const std::vector<double>& p) {
    const std::size_t S = p.size();
    std::vector<double> t(S * S);
    for (std::size_t i = 0; i < S; i++)
        for (std::size_t j = 0; j < S; j++) t[i + S * j] = p[i > j ? i - j : j - i];
    return t;
}

}  // namespace

// The forms recognised in a shared psi, and what is not one of them.
TEST(PsiForms, Recognised) {
    struct Case {
        const char* name;
        std::vector<double> psi;
        int S;
        PsiKind kind;
    };
    // Entry 1 is (1, 0), and its mirror (0, 1) at index 4 stays as it was. A difference of one
    // part in a thousand must already rule out a form.
    std::vector<double> asymmetric = toeplitz(formProfile(2, 4, 0.5, 9, 1));
    asymmetric[1] *= 1.001;
    std::vector<double> zero = toeplitz(formProfile(1, 3, 0.5, 0, 1));
    zero[4] = 0;
    std::vector<double> nan = toeplitz(formProfile(1, 3, 0.5, 0, 1));
    nan[2] = std::nan("");
    // As costs -log p this is about 0, 0.69, 1.61, 1.90, 2.30. The second step is larger than the
    // first, so it is not linear; 1.61 falls short of 4 * 0.69, and the costs go on rising
    // afterwards, so it is not a truncated square either.
    std::vector<double> bent = toeplitz({1, 0.5, 0.2, 0.15, 0.1});
    // The scales 1e-200 and 1e200 show that a common factor must not affect recognition. With two
    // states there is just one off-diagonal value, so the table counts as Potts. Values growing
    // away from the diagonal are accepted when they are all equal, as in the repulsive case, but
    // not as 1, 2, 3.
    const std::vector<Case> cases = {
        {"Potts", toeplitz(formProfile(1, 5, 1.2, 0, 1)), 5, PsiKind::Potts},
        {"repulsive Potts", toeplitz(formProfile(1, 4, -2, 0, 3)), 4, PsiKind::Potts},
        {"two states", toeplitz({2, 0.1}), 2, PsiKind::Potts},
        {"linear truncated at 2.5", toeplitz(formProfile(2, 8, 0.7, 2.5, 1)), 8, PsiKind::TruncLinear},
        {"linear untruncated", toeplitz(formProfile(2, 8, 0.7, 1e9, 1e-200)), 8, PsiKind::TruncLinear},
        {"quadratic truncated", toeplitz(formProfile(3, 9, 0.3, 10, 1e200)), 9, PsiKind::TruncQuad},
        {"quadratic untruncated", toeplitz(formProfile(3, 9, 0.3, 1e9, 1)), 9, PsiKind::TruncQuad},
        {"one state", {3}, 1, PsiKind::Table},
        {"not symmetric", asymmetric, 4, PsiKind::Table},
        {"a zero entry", zero, 3, PsiKind::Table},
        {"a NaN entry", nan, 3, PsiKind::Table},
        {"decreasing, of no form", bent, 5, PsiKind::Table},
        {"increasing away from the diagonal", toeplitz({1, 2, 3}), 3, PsiKind::Table},
    };
    for (const Case& c : cases) EXPECT_EQ(recognisePsi(c.psi.data(), c.S).kind, c.kind) << c.name;
}

// One message of each form against the same message in long double logs
// (exact to far below double's rounding), temp over the whole range of
// double with zeros among it; and beside it the table's road
// (messageFromTemp), which the O(S) one must match.
TEST(PsiForms, OneMessageAgainstTheLogDomain) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> ex(-300, 300), u(0, 1);
    struct Form {
        int kind;
        double w, trunc;
    };
    // The steep weights 40 and 30 push far entries of the profile towards the bottom of double's
    // range. At larger S they underflow, and those combinations are skipped below.
    const std::vector<Form> forms = {{1, 2.0, 0}, {1, -1.5, 0}, {2, 0.8, 3.5}, {2, 40, 1e9}, {3, 0.4, 7}, {3, 30, 1e9}};
    int checked = 0;
    for (int S : {3, 4, 7, 16, 40})
        for (const Form& f : forms)
            for (double scale : {1.0, 1e-280, 1e280})
                for (int spread : {1, 300})
                    for (int round = 0; round < 20; round++) {
                        const std::vector<double> p = formProfile(f.kind, S, f.w, f.trunc, scale);
                        const std::vector<double> psi = toeplitz(p);
                        const PsiForm form = recognisePsi(psi.data(), S);
                        if (form.kind == PsiKind::Table) continue;  // p left the normal range
                        std::vector<double> t(S);
                        // About 15 in 100 entries are zero. The others are powers of ten with
                        // exponents within ±1 for spread 1 and within ±300 for spread 300.
                        for (double& x : t) x = u(rng) < 0.15 ? 0 : std::pow(10.0, ex(rng) * spread / 300);
                        // Guarantees one nonzero entry. With temp all zero every log would be
                        // -infinity, and the reference would come out as NaN.
                        t[std::size_t(rng() % S)] = 1e-300;
                        for (int max = 0; max < 2; max++) {
                            // The sum is compared for Potts only; the maximum is compared for all
                            // three forms.
                            if (!max && form.kind != PsiKind::Potts) continue;
                            std::vector<double> out(S), newm(S), ref(S), table(S), tn(S);
                            // Whether to maximise is a template argument, so the run-time loop
                            // variable has to choose between two instantiations, here and for the
                            // table's road.
                            const bool formed = max ? formedMessage<0, true>(form, t.data(), newm.data(), out.data(), S)
                                                    : formedMessage<0, false>(form, t.data(), newm.data(), out.data(), S);
                            ASSERT_TRUE(formed);
                            if (max)
                                sumproduct::messageFromTemp<false, 0, true>(psi.data(), nullptr, true, t.data(), nullptr,
                                                                             tn.data(), nullptr, table.data(), nullptr, S);
                            else
                                sumproduct::messageFromTemp<false, 0, false>(psi.data(), nullptr, true, t.data(), nullptr,
                                                                              tn.data(), nullptr, table.data(), nullptr, S);
                            // the reference: log newm(j) = log-max or log-sum over i of log p + log t
                            std::vector<long double> L(S);
                            long double top = -INFINITY;
                            for (int j = 0; j < S; j++) {
                                long double best = -INFINITY, sum = 0;
                                std::vector<long double> terms;
                                for (int i = 0; i < S; i++) {
                                    // A zero adds nothing to a sum and cannot win a maximum, so
                                    // leaving it out keeps every collected log finite.
                                    if (t[i] == 0) continue;
                                    terms.push_back(std::log((long double)p[std::abs(i - j)]) + std::log((long double)t[i]));
                                    best = std::max(best, terms.back());
                                }
                                // The largest term is taken out before exponentiating, so every
                                // exponent is at most 0 and cannot overflow. For terms -1000 and
                                // -1001 the sum is 1 + 0.368, and L is -1000 + 0.313.
                                for (long double x : terms) sum += std::exp(x - best);
                                L[j] = max ? best : best + std::log(sum);
                                top = std::max(top, L[j]);
                            }
                            long double Z = 0;
                            // Taking out top makes the largest entry 1, so Z lies between 1 and S
                            // however extreme the logs are.
                            for (int j = 0; j < S; j++) Z += std::exp(L[j] - top);
                            for (int j = 0; j < S; j++) {
                                const double r = double(std::exp(L[j] - top) / Z);
                                // The tolerance is relative, 2.5e-14 for r = 0.25. The small
                                // absolute part takes over for entries near the bottom of double's
                                // range, where relative accuracy is lost.
                                const double tol = 1e-13 * r + 1e-300;
                                EXPECT_NEAR(out[j], r, tol) << "kind " << int(form.kind) << " S " << S << " max " << max << " j " << j << " t0 " << t[0]
                                                          << " t1 " << t[1] << " scale " << scale;
                                EXPECT_NEAR(table[j], r, tol) << "table, kind " << int(form.kind) << " S " << S << " j " << j;
                            }
                            checked++;
                        }
                    }
    // Skipped tables would otherwise let the test pass with little or nothing compared. The loops
    // make 5 * 6 * 3 * 2 * 20 = 3600 rounds, and a Potts round counts twice, once for the sum and
    // once for the maximum.
    EXPECT_GT(checked, 1000);
}
