// Support code linked into the test and run as host calls: printers, the
// star-graph conversion, edgeNum and the reverse-edge table.  Built with the
// trace switch at 0 and at 1.
#include "build_config.h"
#include "printers.h"
#include "star_graph_host.h"

#include "harness.h"

#include <regex>

namespace {

using namespace starmrf::test;

// Runs one printer inside a host call and returns the console text it left. The checks are
// non-fatal, so after a failed call or a leaked block the text is still returned and compared as
// well.
std::string printed(const std::function<void()>& body) {
    host::CallResult r = host::runAsCall(body);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.leakedBlocks, 0u);
    return r.console;
}

// Each row pairs a printer call with its exact output. A matrix entry (r, c) of m is m[r + 2c], so
// row 0 of the 2 x 3 case prints 1, 3, 5; the 3-D case with 1 x 2 slices takes two values per
// slice, so slice 1 prints 3 and 4. Complex vectors put the i before the imaginary part, complex
// matrices after it.
TEST(Printers, RowsAndFormats) {
    const std::int32_t iv[] = {3, -1};
    const double dv[] = {0.5, -2};
    const double m[] = {1, 2, 3, 4, 5, 6};  // 2 x 3, column-major
    double r0[] = {1, 2}, r1[] = {3, 4};
    double* rows[] = {r0, r1};
    // Imaginary parts for the rows above; only row 0 is printed, giving 1 - 2i and 2 + 0i.
    double i0[] = {-2, 0}, i1[] = {1, 1};
    double* irows[] = {i0, i1};
    struct Case {
        const char* name;
        std::function<void()> print;
        const char* text;
    } cases[] = {
        {"int vector", [&] { printVectorInt(iv, 2); }, "< 3 -1 >\n"},
        {"empty vector", [&] { printVectorDouble(dv, 0); }, "< >\n"},
        {"double vector", [&] { printVectorDouble(dv, 2); }, "< 0.500000 -2.000000 >\n"},
        {"complex vector", [&] { printVectorDoubleComplex(dv, dv + 1, 1); }, "< 0.500000+i-2.000000 >\n"},
        {"matrix", [&] { printMatrixDouble(m, 2, 3); }, "< 1.000000 3.000000 5.000000 >\n< 2.000000 4.000000 6.000000 >\n"},
        {"matrix without rows", [&] { printMatrixDouble(m, 0, 3); }, ""},
        {"matrix without columns", [&] { printMatrixDouble(m, 2, 0); }, "< >\n< >\n"},
        {"complex matrix", [&] { printMatrixDoubleComplex(m, dv, 1, 2); },
         "< 1.000000+0.500000i 2.000000+-2.000000i >\n"},
        {"row table", [&] { print2DArrayDouble(rows, 2, 2); }, "< 1.000000 2.000000 >\n< 3.000000 4.000000 >\n"},
        {"complex row table", [&] { print2DArrayDoubleComplex(rows, irows, 1, 2); },
         "< 1.000000+-2.000000i 2.000000+0.000000i >\n"},
        {"3-D", [&] { print3DMatrixDouble(m, 1, 2, 3); },
         "(0,:,:) = \n< 1.000000 2.000000 >\n(1,:,:) = \n< 3.000000 4.000000 >\n(2,:,:) = \n< 5.000000 6.000000 >\n"},
        {"3-D without slices", [&] { print3DMatrixDouble(m, 2, 3, 0); }, ""},
        {"3-D without rows", [&] { print3DMatrixDouble(m, 0, 3, 2); }, "(0,:,:) = \n(1,:,:) = \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(printed(c.print), c.text) << c.name;
}

// The conversion as a call: the caller's lists, the sizes, and what comes out.
struct Converted {
    // When the conversion ends the call with an error, only this field says so: the lists below
    // stay empty and disjoint stays false.
    host::CallResult call;
    std::vector<std::int32_t> starV, starE;
    bool disjoint = false;
};

// Runs convertStarGraph on one-based int32 columns and hands back copies of its zero-based lists.
// The sizes are passed apart from the lists, so a test can claim more nodes or edges than the
// lists hold.
Converted convert(const std::vector<std::int32_t>& v, const std::vector<std::int32_t>& e, int nNodes, int nEdges) {
    host::Array V = host::int32Column(v), E = host::int32Column(e);
    Converted c;
    c.call = host::runAsCall([&] {
        StarGraph g;
        convertStarGraph(V.get(), E.get(), nNodes, nEdges, &g);
        // The copies are taken before freeStarGraph releases the graph. starV has one entry more
        // than there are nodes, because node n's run ends where entry n + 1 starts.
        c.starV.assign(g.starV, g.starV + nNodes + 1);
        c.starE.assign(g.starE, g.starE + nEdges);
        c.disjoint = g.disjointRuns;
        freeStarGraph(&g);
    });
    // Checked after refused calls too: the conversion has to subtract 1 in its own copy, never in
    // the caller's array.
    EXPECT_EQ(std::vector<std::int32_t>(static_cast<const std::int32_t*>(mxGetData(V.get())),
                                        static_cast<const std::int32_t*>(mxGetData(V.get())) + v.size()),
              v) << "the caller's starV changed";
    return c;
}

TEST(StarGraph, ConvertsToZeroBased) {
    // The chain 0 - 1 - 2: offsets 2 and 4 become 1 and 3, so node 1 owns positions 1 and 2, which
    // list its neighbours 0 and 2.
    Converted c = convert({1, 2, 4, 5}, {2, 1, 3, 2}, 3, 4);
    ASSERT_TRUE(c.call.ok) << c.call.error;
    EXPECT_EQ(c.starV, (std::vector<std::int32_t>{0, 1, 3, 4}));
    EXPECT_EQ(c.starE, (std::vector<std::int32_t>{1, 0, 2, 1}));
    EXPECT_TRUE(c.disjoint);
    EXPECT_EQ(c.call.leakedBlocks, 0u);
}

// Refusals are matched by their whole text, so the rows also fix which message wins. With nEdges =
// 2, four starE entries closed by offset 5 get the hint about one slice per directed edge, while
// five entries get the plain offset message. The accepted rows show that only what a run reaches
// is checked: 99 at a position no run owns passes, and so do offsets of 7 beyond entry nNodes + 1.
TEST(StarGraph, RefusesWhatWouldReadOutsideTheArrays) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> v, e;
        int nNodes, nEdges;
        const char* error;  // null: accepted
    } cases[] = {
        {"starV short", {1, 2, 3}, {2, 1}, 3, 2, "starV must hold at least nNodes + 1 entries (nNodes = rows of NodePot)"},
        {"starE short", {1, 2, 3}, {2}, 2, 2, "starE must hold at least nEdges entries (nEdges = third dimension of EdgePot)"},
        {"offset 0", {0, 2, 3}, {2, 1}, 2, 2, "starV offsets must lie between 1 and nEdges + 1"},
        {"offset past the end", {1, 2, 4}, {2, 1}, 2, 2, "starV offsets must lie between 1 and nEdges + 1"},
        {"most negative offset", {INT32_MIN, 2, 3}, {2, 1}, 2, 2, "starV offsets must lie between 1 and nEdges + 1"},
        {"one slice per undirected edge", {1, 2, 4, 5}, {2, 1, 3, 2}, 3, 2,
         "EdgePot has 2 slices where starE has 4 entries: it needs one slice per directed edge (two per undirected "
         "edge); see starmrf_edgepot"},
        {"starE longer than twice nEdges", {1, 2, 4, 5}, {2, 1, 3, 2, 1}, 3, 2, "starV offsets must lie between 1 and nEdges + 1"},
        {"neighbour 0", {1, 2, 3}, {0, 1}, 2, 2, "starE neighbour numbers must lie between 1 and nNodes"},
        {"neighbour past nNodes", {1, 2, 3}, {2, 3}, 2, 2, "starE neighbour numbers must lie between 1 and nNodes"},
        {"bad entry outside every run", {1, 2, 2}, {2, 99}, 2, 2, nullptr},
        {"decreasing offsets: empty runs", {1, 3, 2, 3}, {2, 1}, 3, 2, nullptr},
        {"longer lists than needed", {1, 2, 3, 7, 7}, {2, 1, 5}, 2, 2, nullptr},
    };
    for (const auto& c : cases) {
        Converted r = convert(c.v, c.e, c.nNodes, c.nEdges);
        if (c.error) {
            EXPECT_FALSE(r.call.ok) << c.name;
            EXPECT_EQ(r.call.error, c.error) << c.name;
        } else {
            EXPECT_TRUE(r.call.ok) << c.name << ": " << r.call.error;
        }
    }
}

// edgeNum over a converted graph, as one call; -1 when it ended the call.
struct Lookup {
    std::int32_t index = -1;
    host::CallResult call;
};

// Takes zero-based lists, unlike convert. The assignment to index is skipped when edgeNum ends the
// call, which leaves the initial -1; any trace output is in call.console.
Lookup lookup(const std::vector<std::int32_t>& v0, const std::vector<std::int32_t>& e0, int from, int to) {
    Lookup l;
    l.call = host::runAsCall([&] { l.index = edgeNum(from, to, v0.data(), e0.data()); });
    return l;
}

TEST(EdgeNum, FindsTheFirstMatchInTheRun) {
    // Edge 1 to 2 has index 2: node 1's run covers positions 1 and 2, and the entry at position 2
    // is 2. The index is a position in the whole list, not within the run.
    const std::vector<std::int32_t> chainV{0, 1, 3, 4}, chainE{1, 0, 2, 1};
    EXPECT_EQ(lookup(chainV, chainE, 0, 1).index, 0);
    EXPECT_EQ(lookup(chainV, chainE, 1, 0).index, 1);
    EXPECT_EQ(lookup(chainV, chainE, 1, 2).index, 2);
    EXPECT_EQ(lookup(chainV, chainE, 2, 1).index, 3);
    // node 0 lists 1 twice and itself once; node 1 has an empty run
    const std::vector<std::int32_t> v{0, 3, 3}, e{1, 0, 1};
    // Positions 0 and 2 both hold 1; the lower one must be returned.
    EXPECT_EQ(lookup(v, e, 0, 1).index, 0);
    EXPECT_EQ(lookup(v, e, 0, 0).index, 1);
    // Two ways to fail: node 1 has no entries to search, and node 0 has three entries but none is
    // 2.
    for (auto [from, to] : {std::pair{1, 0}, std::pair{0, 2}}) {
        Lookup l = lookup(v, e, from, to);
        EXPECT_FALSE(l.call.ok);
        EXPECT_EQ(l.call.error, "Could not find Edge Number!");
    }
}

// One line is expected per entry compared, up to and including the match. The target 1 sits last
// in node 0's run, so the successful search shows all three comparisons, as the failed one does.
TEST(EdgeNum, TracesEveryComparison) {
    const std::vector<std::int32_t> v{0, 3, 3}, e{2, 0, 1};
    Lookup found = lookup(v, e, 0, 1);
    Lookup missing = lookup(v, e, 0, 5);
    // With the switch at 0 both searches must leave the console empty, even the one that fails.
    if (!DEBUG) {
        EXPECT_EQ(found.call.console, "");
        EXPECT_EQ(missing.call.console, "");
        return;
    }
    EXPECT_EQ(found.call.console,
              "Looking for edge between 0 and 1\n"
              "Checking 0: Value = 2 vs. 1\n"
              "Checking 1: Value = 0 vs. 1\n"
              "Checking 2: Value = 1 vs. 1\n");
    EXPECT_EQ(missing.call.console,
              "Looking for edge between 0 and 5\n"
              "Checking 0: Value = 2 vs. 5\n"
              "Checking 1: Value = 0 vs. 5\n"
              "Checking 2: Value = 1 vs. 5\n");
}

// The table must say what edgeNum says, position by position, on graphs with
// repeated neighbours, self-loops, missing reverse entries and empty runs;
// the later trials with runs both shorter and longer than a scanned run.
TEST(ReverseEdges, AgreesWithEdgeNum) {
    // The fixed seed repeats the same graphs on each run, so a reported trial number can be
    // reproduced with the same standard library.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        const int V = 1 + trial % 9;
        // Each node appends its entries and then the new length, so the offsets never decrease and
        // no position has two owners. That is the condition under which a table is expected.
        std::vector<std::int32_t> v{0}, e;
        for (int n = 0; n < V; ++n) {
            int d = std::uniform_int_distribution<int>(0, trial < 200 ? 5 : 40)(rng);
            // Neighbours are drawn with replacement from all nodes, the node itself included, and
            // no matching reverse entry is added. This is where the repeats, self-loops and
            // missing reverses come from.
            for (int i = 0; i < d; ++i) e.push_back(std::uniform_int_distribution<int>(0, V - 1)(rng));
            v.push_back(static_cast<std::int32_t>(e.size()));
        }
        // convertStarGraph takes one-based lists, while v and e stay zero-based for the lookups
        // below.
        std::vector<std::int32_t> v1(v), e1(e);
        for (auto& x : v1) ++x;
        for (auto& x : e1) ++x;
        host::Array Va = host::int32Column(v1), Ea = host::int32Column(e1);
        std::vector<std::int32_t> table;
        host::CallResult r = host::runAsCall([&] {
            StarGraph g;
            convertStarGraph(Va.get(), Ea.get(), V, static_cast<std::int32_t>(e.size()), &g);
            std::int32_t* rev = reverseEdges(g);
            // A null result leaves the table empty, so the size check after the call fails for any
            // graph that has entries.
            if (rev) table.assign(rev, rev + e.size());
            mxFree(rev);
            freeStarGraph(&g);
        });
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.leakedBlocks, 0u);
        // Fatal, because the loop below indexes the table by every position in e.
        ASSERT_EQ(table.size(), e.size());
        for (int n = 0; n < V; ++n)
            for (int p = v[static_cast<std::size_t>(n)]; p < v[static_cast<std::size_t>(n) + 1]; ++p) {
                // Position p in node n's run is the edge n to e[p], so its reverse is searched
                // from e[p] to n. In the chain 0 - 1 - 2, position 0 is the edge 0 to 1 and its
                // reverse is at position 1.
                Lookup l = lookup(v, e, e[static_cast<std::size_t>(p)], n);
                EXPECT_EQ(table[static_cast<std::size_t>(p)], l.call.ok ? l.index : -1)
                    << "trial " << trial << " position " << p;
            }
    }
}

// One value per position cannot serve two owners. Here position 1 holds neighbour 0: for node 0 it
// is a self-loop whose reverse is position 1 itself, but for node 2 the reverse edge 0 to 2 does
// not exist.
TEST(ReverseEdges, NoTableWhenRunsOverlap) {
    host::Array Va = host::int32Column({1, 3, 2, 3}), Ea = host::int32Column({2, 1});
    // Starts as true so that a call which ends before reaching reverseEdges cannot look like a
    // missing table.
    bool table = true;
    host::CallResult r = host::runAsCall([&] {
        StarGraph g;
        convertStarGraph(Va.get(), Ea.get(), 3, 2, &g);
        // node 0 owns positions 0, 1; node 2 owns position 1 as well
        std::int32_t* rev = reverseEdges(g);
        table = rev != nullptr;
        mxFree(rev);
        freeStarGraph(&g);
    });
    // Having no table is a normal result, not an error: the call itself must succeed.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(table);
}

}  // namespace
