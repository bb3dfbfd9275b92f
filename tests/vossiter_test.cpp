// Vossiter through the stand-in host: the worked examples, exact marginals on
// trees, agreement with the literal transcription, refusals, zero sweeps,
// graphs without edges, NaN rows, output slot counts and the trace.
#include "harness.h"

#include <map>
#include <memory>
#include <optional>
#include <regex>

namespace {

using namespace starmrf::test;
using cd = std::complex<double>;
using host::Array;
using host::CallResult;
using host::Dims;

const std::vector<std::string> kPlain = {"linux", "windows"};
const std::vector<std::string> kAll = {"linux", "windows", "linux-debug1", "windows-debug1"};

bool isWindows(const std::string& variant) { return variant.rfind("windows", 0) == 0; }
bool isDebug(const std::string& variant) { return variant.find("debug") != std::string::npos; }

const host::Module& module(const std::string& name, const std::string& variant) {
    static std::map<std::string, std::unique_ptr<host::Module>> loaded;
    auto& m = loaded[name + "/" + variant];
    if (!m) m = std::make_unique<host::Module>(modulePath(name, variant));
    return *m;
}

// The seven arguments of one call.
struct Args {
    std::vector<Array> a;
    std::vector<const mxArray*> list() const {
        std::vector<const mxArray*> v;
        for (const auto& x : a) v.push_back(x.get());
        return v;
    }
};

enum { EDGE_POT, NODE_POT, MAXIMIZE, MAX_ITER, OPT_TOL, STAR_V, STAR_E };

Args args(const Dims& edgeDims, const std::vector<cd>& edge, const Dims& nodeDims, const std::vector<cd>& node,
          double maxIter, double optTol, const std::vector<std::int32_t>& starV,
          const std::vector<std::int32_t>& starE, double maximize = 0) {
    Args r;
    r.a.push_back(host::complexArray(edgeDims, edge));
    r.a.push_back(host::complexArray(nodeDims, node));
    r.a.push_back(host::scalar(maximize));
    r.a.push_back(host::scalar(maxIter));
    r.a.push_back(host::scalar(optTol));
    r.a.push_back(host::int32Column(starV));
    r.a.push_back(host::int32Column(starE));
    return r;
}

Args modelArgs(const Graph& g, const Star& s, const Potentials<cd>& p, double maxIter, double optTol,
               double maximize = 0) {
    const std::size_t S = static_cast<std::size_t>(p.nStates);
    return args({S, S, static_cast<std::size_t>(s.nEdges())}, edgeArray(g, s, p),
                {static_cast<std::size_t>(g.nNodes), S}, p.phi, maxIter, optTol, s.starV, s.starE, maximize);
}

// Potentials of a given shape drawn at random: real parts in [0.5, 1.5),
// imaginary parts in [-0.3, 0.3).
std::vector<cd> randomComplex(std::size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<double> re(0.5, 1.5), im(-0.3, 0.3);
    std::vector<cd> v(n);
    for (auto& z : v) z = cd(re(rng), im(rng));
    return v;
}

// The two-node worked example: both slices with rows (1, i) and (0, 1).
Args workedExample(double maxIter = 100, double maximize = 0) {
    const cd i(0, 1);
    std::vector<cd> slice = {1.0, 0.0, i, 1.0};  // column-major rows (1, i), (0, 1)
    std::vector<cd> edge = slice;
    edge.insert(edge.end(), slice.begin(), slice.end());
    return args({2, 2, 2}, edge, {2, 2}, std::vector<cd>(4, 1.0), maxIter, 1e-4, {1, 2, 3}, {2, 1}, maximize);
}

struct Results {
    std::vector<cd> bel, msg, pair;
    double sweeps = -1;
};

Results results(const CallResult& r) {
    Results x;
    EXPECT_TRUE(r.ok) << r.error;
    if (!r.ok || r.out.size() < 4) return x;
    for (int k : {0, 2, 3}) EXPECT_TRUE(mxIsComplex(r.out[static_cast<std::size_t>(k)].get())) << k;
    EXPECT_FALSE(mxIsComplex(r.out[1].get()));
    x.bel = host::complexData(r.out[0].get());
    x.sweeps = host::realData(r.out[1].get())[0];
    x.msg = host::complexData(r.out[2].get());
    x.pair = host::complexData(r.out[3].get());
    return x;
}

// Largest |a − b| / max(1, |b|), NaN matching NaN only.
double relDiff(const std::vector<cd>& a, const std::vector<cd>& b) {
    if (a.size() != b.size()) return INFINITY;
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool na = std::isnan(a[i].real()) || std::isnan(a[i].imag());
        const bool nb = std::isnan(b[i].real()) || std::isnan(b[i].imag());
        if (na || nb) {
            if (na != nb) return INFINITY;
            continue;
        }
        d = std::max(d, std::abs(a[i] - b[i]) / std::max(1.0, std::abs(b[i])));
    }
    return d;
}

std::string statusLine(const std::string& variant, bool converged, int sweeps) {
    const std::string prefix = isWindows(variant) ? "VSR: " : "";
    if (!converged) return prefix + "Stopped after maxIter = " + std::to_string(sweeps) + " iterations\n";
    if (isWindows(variant) && !isDebug(variant)) return "";
    return prefix + "Converged in " + std::to_string(sweeps) + " iterations\n";
}

int countLines(const std::string& console, const std::string& start);

// The console of a run holds exactly its status line; in a trace build the
// status line stands among the trace lines (the pairwise step traces its
// lookups after it), and it is the only status line.
void expectStatus(const CallResult& r, const std::string& variant, bool converged, int sweeps) {
    const std::string line = statusLine(variant, converged, sweeps);
    if (!isDebug(variant)) {
        EXPECT_EQ(r.console, line);
        return;
    }
    const std::string prefix = isWindows(variant) ? "VSR: " : "";
    EXPECT_EQ(countLines(r.console, prefix + "Converged in ") + countLines(r.console, prefix + "Stopped after "), 1)
        << r.console;
    EXPECT_EQ(countLines(r.console, line.substr(0, line.size() - 1)), 1) << r.console;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int countLines(const std::string& console, const std::string& start) {
    int n = 0;
    std::size_t pos = 0;
    while (pos < console.size()) {
        std::size_t end = console.find('\n', pos);
        if (end == std::string::npos) end = console.size();
        if (console.compare(pos, start.size(), start) == 0) ++n;
        pos = end + 1;
    }
    return n;
}

// ---------------------------------------------------------------------------

TEST(VossiterWorkedExample, SweepAndPairwiseGiveTheStatedValuesInEveryVariant) {
    const cd i(0, 1);
    for (const auto& variant : kAll) {
        SCOPED_TRACE(variant);
        Args in = workedExample();
        CallResult r = module("Vossiter", variant).call(4, in.list());
        Results x = results(r);
        EXPECT_EQ(x.sweeps, 2);
        // message 0: node 0 -> 1, message 1: node 1 -> 0; rows are edge indices
        std::vector<cd> msg = {0.4 - 0.2 * i, 0.6 + 0.2 * i, 0.6 + 0.2 * i, 0.4 - 0.2 * i};
        std::vector<cd> bel = {0.6 + 0.2 * i, 0.4 - 0.2 * i, 0.4 - 0.2 * i, 0.6 + 0.2 * i};
        EXPECT_LT(relDiff(x.msg, msg), 1e-14);
        EXPECT_LT(relDiff(x.bel, bel), 1e-14);
        // Slice 1 equals slice 0, not its transpose.
        std::vector<cd> slice = {0.4 - 0.2 * i, 0.0, 0.2 + 0.4 * i, 0.4 - 0.2 * i};
        std::vector<cd> pair = slice;
        pair.insert(pair.end(), slice.begin(), slice.end());
        EXPECT_LT(relDiff(x.pair, pair), 1e-14);
        EXPECT_EQ(host::dims(r.out[3].get()), (Dims{2, 2, 2}));
        expectStatus(r, variant, true, 2);
    }
}

// On a tree sum-product is exact, in complex arithmetic as in real: the
// beliefs are the exact complex marginals.  The pairwise slice owned by the
// lower-numbered end is the exact joint; the slice owned by the higher end
// reads the potential untransposed, so it is the exact joint transposed,
// times ψ(a, b)/ψ(b, a), renormalised.
TEST(VossiterTrees, BeliefsAndPairwiseEqualExactMarginals) {
    std::mt19937 rng(3);
    std::vector<Graph> trees = {chain(5), star(6), randomTree(7, rng), randomTree(8, rng)};
    for (int S : {2, 3}) {
        for (const Graph& g : trees) {
            if (S == 3 && g.nNodes > 7) continue;
            Potentials<cd> p = randomPotentials<cd>(g, S, rng, 0.5, 1.5, 0.3);
            Star s = starOf(g);
            Exact<cd> ex = exactMarginals(g, p);
            for (const auto& variant : kPlain) {
                SCOPED_TRACE(variant + " S=" + std::to_string(S) + " V=" + std::to_string(g.nNodes));
                Args in = modelArgs(g, s, p, 100, 1e-13);
                CallResult r = module("Vossiter", variant).call(4, in.list());
                Results x = results(r);
                EXPECT_LT(x.sweeps, 100);
                EXPECT_EQ(r.console, statusLine(variant, true, static_cast<int>(x.sweeps)));
                std::vector<cd> bel(static_cast<std::size_t>(g.nNodes * S));
                for (int n = 0; n < g.nNodes; ++n)
                    for (int a = 0; a < S; ++a)
                        bel[static_cast<std::size_t>(n + g.nNodes * a)] = ex.node[static_cast<std::size_t>(n)][static_cast<std::size_t>(a)];
                EXPECT_LT(relDiff(x.bel, bel), 1e-9);

                for (std::size_t e = 0; e < g.edges.size(); ++e) {
                    auto [u, v] = g.edges[e];
                    const int lo = std::min(u, v), hi = std::max(u, v);
                    auto joint = [&](int xl, int xh) {  // exact joint at (state of lo, state of hi)
                        const auto& q = ex.pair[e];
                        return u == lo ? q[static_cast<std::size_t>(xl + S * xh)] : q[static_cast<std::size_t>(xh + S * xl)];
                    };
                    auto psi = [&](int x, int y) { return p.psi[e][static_cast<std::size_t>(x + S * y)]; };
                    auto sliceOf = [&](int k) {
                        return std::vector<cd>(x.pair.begin() + k * S * S, x.pair.begin() + (k + 1) * S * S);
                    };
                    std::vector<cd> low(static_cast<std::size_t>(S * S)), high(low.size());
                    cd Z = 0;
                    for (int a = 0; a < S; ++a)
                        for (int b = 0; b < S; ++b) {
                            low[static_cast<std::size_t>(a + S * b)] = joint(a, b);
                            high[static_cast<std::size_t>(a + S * b)] = joint(b, a) * psi(a, b) / psi(b, a);
                            Z += high[static_cast<std::size_t>(a + S * b)];
                        }
                    for (auto& z : high) z /= Z;
                    EXPECT_LT(relDiff(sliceOf(s.index(lo, hi)), low), 1e-9) << "edge " << lo << "-" << hi;
                    EXPECT_LT(relDiff(sliceOf(s.index(hi, lo)), high), 1e-9) << "edge " << hi << "-" << lo;
                }
            }
        }
    }
}

// Star lists written by hand, beside random loopy graphs: a self-loop and a
// repeated neighbour, a run of degree six that repeats a neighbour, runs that
// overlap (no reverse table then), an empty decreasing run, and a missing
// reverse entry.
struct StarCase {
    std::string name;
    int nNodes;
    std::vector<std::int32_t> starV, starE;
};

const std::vector<StarCase> kOddStars = {
    {"self-loop and repeated neighbour", 3, {1, 5, 7, 10}, {2, 1, 3, 2, 1, 3, 1, 2, 3}},
    {"degree six with a repeat", 6, {1, 7, 8, 9, 10, 11, 12}, {2, 3, 4, 5, 6, 2, 1, 1, 1, 1, 1}},
    {"overlapping runs, decreasing offsets", 3, {1, 4, 2, 5}, {3, 1, 3, 1}},
    {"missing reverse entry", 3, {1, 2, 3, 4}, {2, 3, 2}},
};

// The fast path (reverse table, prefix and suffix products, the table of
// "others" products) gives the literal scheme's results up to rounding, the
// same sweep count and status line, and the same error where there is one.
TEST(VossiterAgreement, FastPathMatchesTheLiteralScheme) {
    std::mt19937 rng(11);
    struct Case {
        std::string name;
        int nNodes, S;
        std::vector<std::int32_t> starV, starE;
    };
    std::vector<Case> cases;
    Graph hub = star(7);  // a hub of degree 7 whose leaves form a ring
    for (int i = 1; i <= 7; ++i) hub.edges.push_back({i, i % 7 + 1});
    std::vector<Graph> loopy = {randomLoopy(10, 8, rng), hub, grid(3)};
    for (int S : {2, 3})
        for (const Graph& g : loopy) {
            Star s = starOf(g);
            cases.push_back({"graph V=" + std::to_string(g.nNodes), g.nNodes, S, s.starV, s.starE});
        }
    for (const auto& c : kOddStars) cases.push_back({c.name, c.nNodes, 2, c.starV, c.starE});

    for (const auto& c : cases) {
        const std::size_t S = static_cast<std::size_t>(c.S), E = c.starE.size(), V = static_cast<std::size_t>(c.nNodes);
        std::vector<cd> edge = randomComplex(S * S * E, rng), node = randomComplex(V * S, rng);
        struct Run {
            double maxIter, optTol, maximize;
        };
        for (Run run : {Run{6, 0, 0}, Run{200, 1e-7, 0}, Run{0, 0, 0}, Run{3, 0, 1}})
            for (const auto& variant : kPlain) {
                SCOPED_TRACE(c.name + " S=" + std::to_string(c.S) + " " + variant + " MaxIter=" +
                             std::to_string(run.maxIter) + " Maximize=" + std::to_string(run.maximize));
                Args in = args({S, S, E}, edge, {V, S}, node, run.maxIter, run.optTol, c.starV, c.starE, run.maximize);
                CallResult fast = module("Vossiter", variant).call(4, in.list());
                CallResult lit = module("VossiterLiteral", variant).call(4, in.list());
                EXPECT_FALSE(fast.inputsChanged);
                ASSERT_EQ(fast.ok, lit.ok) << fast.error << " / " << lit.error;
                EXPECT_EQ(fast.error, lit.error);
                EXPECT_EQ(fast.console, lit.console);
                if (!fast.ok) continue;
                Results x = results(fast), y = results(lit);
                EXPECT_EQ(x.sweeps, y.sweeps);
                EXPECT_LT(relDiff(x.bel, y.bel), 1e-10);
                EXPECT_LT(relDiff(x.msg, y.msg), 1e-10);
                EXPECT_LT(relDiff(x.pair, y.pair), 1e-10);
            }
    }
}

// Validation rules in their fixed order, then the refusals of input the model
// cannot serve, then the errors of a run.  Each row starts from the worked
// example and changes what it names; the first message listed must win.
TEST(VossiterValidation, RefusalsComeInTheirOrder) {
    const std::string complexMsg = "Inputs must be COMPLEX, full, and nonstring";
    const std::string edgeDims = "Edge evidence must be a three dimensional array";
    const std::string nodeDims = "local evidence must be a two dimensional array";
    const std::string int32Msg = "edge numberings must be int32";
    auto set = [](int pos, std::function<Array()> make) {
        return [pos, make](std::vector<Array>& a) { a[static_cast<std::size_t>(pos)] = make(); };
    };
    auto both = [](std::function<void(std::vector<Array>&)> f, std::function<void(std::vector<Array>&)> g) {
        return [f, g](std::vector<Array>& a) { f(a); g(a); };
    };
    auto realEdge = set(EDGE_POT, [] { return host::realArray({2, 2, 2}, std::vector<double>(8, 1)); });
    auto edge2d = set(EDGE_POT, [] { return host::complexArray({2, 2}, std::vector<cd>(4, 1.0)); });
    auto node3d = set(NODE_POT, [] { return host::complexArray({2, 2, 2}, std::vector<cd>(8, 1.0)); });
    auto doubleStarV = set(STAR_V, [] { return host::realArray({3, 1}, {1, 2, 3}); });
    auto nanMaximize = set(MAXIMIZE, [] { return host::scalar(NAN); });
    const std::string outOfRange = " must be finite and within the 32-bit integer range";
    const std::string notScalar = " must be a real, full, non-empty double";

    struct Row {
        std::string name;
        std::function<void(std::vector<Array>&)> change;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"six inputs", [](std::vector<Array>& a) { a.pop_back(); }, "Kestrane requires SEVEN Inputs"},
        {"eight inputs and a real EdgePot", both(realEdge, [](std::vector<Array>& a) { a.push_back(host::scalar(1)); }),
         "Kestrane requires SEVEN Inputs"},
        {"real EdgePot", realEdge, complexMsg},
        {"real NodePot", set(NODE_POT, [] { return host::realArray({2, 2}, std::vector<double>(4, 1)); }), complexMsg},
        {"character EdgePot", set(EDGE_POT, [] { return host::charArray("abcd"); }), complexMsg},
        {"sparse EdgePot", set(EDGE_POT, [] { return host::sparseArray(2, 2, {1, 0, 1, 1}); }), complexMsg},
        {"sparse NodePot", set(NODE_POT, [] { return host::sparseArray(2, 2, {1, 1, 1, 1}); }), complexMsg},
        {"real NodePot and a two-dimensional EdgePot",
         both(edge2d, set(NODE_POT, [] { return host::realArray({2, 2}, std::vector<double>(4, 1)); })), complexMsg},
        {"single-slice EdgePot (two dimensions for the host)", edge2d, edgeDims},
        {"two-dimensional EdgePot and three-dimensional NodePot", both(edge2d, node3d), edgeDims},
        {"three-dimensional NodePot and double starV", both(node3d, doubleStarV), nodeDims},
        {"double starV", doubleStarV, int32Msg},
        {"double starE", set(STAR_E, [] { return host::realArray({2, 1}, {2, 1}); }), int32Msg},
        {"double starE and a NaN Maximize", both(set(STAR_E, [] { return host::realArray({2, 1}, {2, 1}); }), nanMaximize),
         int32Msg},
        {"EdgePot 3 x 3 x 2 beside two states",
         set(EDGE_POT, [] { return host::complexArray({3, 3, 2}, std::vector<cd>(18, 1.0)); }),
         "EdgePot must be nStates x nStates x nEdges, nStates being the columns of NodePot"},
        {"NaN Maximize and infinite MaxIter", both(nanMaximize, set(MAX_ITER, [] { return host::scalar(INFINITY); })),
         "Maximize" + outOfRange},
        {"infinite MaxIter", set(MAX_ITER, [] { return host::scalar(INFINITY); }), "MaxIter" + outOfRange},
        {"MaxIter 3e9", set(MAX_ITER, [] { return host::scalar(3e9); }), "MaxIter" + outOfRange},
        {"MaxIter -3e9", set(MAX_ITER, [] { return host::scalar(-3e9); }), "MaxIter" + outOfRange},
        {"empty MaxIter", set(MAX_ITER, [] { return host::realArray({0, 0}, {}); }), "MaxIter" + notScalar},
        {"character OptTol", set(OPT_TOL, [] { return host::charArray("x"); }), "OptTol" + notScalar},
        {"sparse OptTol", set(OPT_TOL, [] { return host::sparseArray(1, 1, {1e-4}); }), "OptTol" + notScalar},
        {"int32 Maximize", set(MAXIMIZE, [] { return host::int32Column({0}); }), "Maximize" + notScalar},
        {"starV of two entries", set(STAR_V, [] { return host::int32Column({1, 2}); }),
         "starV must hold at least nNodes + 1 entries (nNodes = rows of NodePot)"},
        {"starE of one entry", set(STAR_E, [] { return host::int32Column({2}); }),
         "starE must hold at least nEdges entries (nEdges = third dimension of EdgePot)"},
        {"offset 0", set(STAR_V, [] { return host::int32Column({0, 2, 3}); }), "starV offsets must lie between 1 and nEdges + 1"},
        {"offset past the end", set(STAR_V, [] { return host::int32Column({1, 2, 4}); }),
         "starV offsets must lie between 1 and nEdges + 1"},
        {"neighbour 3 of two nodes", set(STAR_E, [] { return host::int32Column({3, 1}); }),
         "starE neighbour numbers must lie between 1 and nNodes"},
        {"neighbour 0", set(STAR_E, [] { return host::int32Column({2, 0}); }),
         "starE neighbour numbers must lie between 1 and nNodes"},
        {"Maximize 1", set(MAXIMIZE, [] { return host::scalar(1); }), "Kestrane only supports sum-product\n"},
        {"Maximize 1 before a missing reverse entry",
         both(set(MAXIMIZE, [] { return host::scalar(1); }), set(STAR_E, [] { return host::int32Column({2, 2}); })),
         "Kestrane only supports sum-product\n"},
        {"missing reverse entry", set(STAR_E, [] { return host::int32Column({2, 2}); }), "Could not find Edge Number!"},
    };
    for (const auto& variant : kAll)
        for (const auto& row : rows) {
            SCOPED_TRACE(variant + ": " + row.name);
            Args in = workedExample(5);
            row.change(in.a);
            CallResult r = module("Vossiter", variant).call(4, in.list());
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, row.message);
            EXPECT_FALSE(r.inputsChanged);
            EXPECT_FALSE(r.slotOverrun);
            for (const auto& o : r.out) EXPECT_EQ(o, nullptr);
            if (!isDebug(variant)) {
                EXPECT_EQ(r.console, "");
            }
        }
}

// An EdgePot stored as complex passes even when every imaginary part is 0;
// Maximize and MaxIter truncate toward zero; OptTol counts by its square.
TEST(VossiterRuns, ScalarsAndComplexStorage) {
    std::mt19937 rng(5);
    Graph g = randomLoopy(6, 3, rng);
    Star s = starOf(g);
    Potentials<cd> p = randomPotentials<cd>(g, 2, rng, 0.5, 1.5, 0.3);
    auto sweeps = [&](const std::string& variant, double maximize, double maxIter, double optTol) {
        Args in = modelArgs(g, s, p, maxIter, optTol, maximize);
        CallResult r = module("Vossiter", variant).call(4, in.list());
        EXPECT_TRUE(r.ok) << r.error;
        return r.ok ? host::realData(r.out[1].get())[0] : -1.0;
    };
    for (const auto& variant : kPlain) {
        SCOPED_TRACE(variant);
        EXPECT_EQ(sweeps(variant, 0.9, 2.7, 0), 2);
        EXPECT_EQ(sweeps(variant, -0.5, -2.7, 0), 0);
        EXPECT_EQ(sweeps(variant, 1, 0, 0), 0);  // the rejection is never reached
        const double k = sweeps(variant, 0, 500, 0.01);
        EXPECT_GT(k, 1);
        EXPECT_LT(k, 500);
        EXPECT_EQ(sweeps(variant, 0, 500, -0.01), k);

        Args in = workedExample();
        in.a[EDGE_POT] = host::complexArray({2, 2, 2}, {2, 0, 1, 1, 2, 0, 1, 1}, std::vector<double>(8, 0));
        in.a[NODE_POT] = host::complexArray({2, 2}, std::vector<double>(4, 1), std::vector<double>(4, 0));
        Results x = results(module("Vossiter", variant).call(4, in.list()));
        EXPECT_LT(relDiff(x.bel, {0.75, 0.5, 0.25, 0.5}), 1e-15);  // the real two-node example's beliefs
    }
}

// A complex double scalar is read by the first element of its real data, as a
// real one: each row's call gives what the call with the real parts gives.
TEST(VossiterRuns, ComplexScalarsAreReadByTheirRealParts) {
    std::mt19937 rng(5);
    Graph g = randomLoopy(6, 3, rng);
    Star s = starOf(g);
    Potentials<cd> p = randomPotentials<cd>(g, 2, rng, 0.5, 1.5, 0.3);
    struct Row {
        const char* name;
        int pos;                              // argument replaced by re + i·im
        double re, im;
        double maximize, maxIter, optTol;     // the call with real scalars it must equal
    };
    const Row rows[] = {
        {"Maximize complex(0, 1)", MAXIMIZE, 0, 1, 0, 100, 1e-4},
        {"MaxIter complex(10, 0)", MAX_ITER, 10, 0, 0, 10, 1e-4},
        {"MaxIter complex(2.9, 40): two sweeps", MAX_ITER, 2.9, 40, 0, 2, 1e-4},
        {"OptTol 1e-4 + 0i", OPT_TOL, 1e-4, 0, 0, 100, 1e-4},
        {"OptTol complex(1e-3, 1)", OPT_TOL, 1e-3, 1, 0, 100, 1e-3},
    };
    for (const auto& variant : kPlain)
        for (const Row& row : rows) {
            SCOPED_TRACE(variant + ": " + row.name);
            Args plain = modelArgs(g, s, p, row.maxIter, row.optTol, row.maximize);
            Args in = modelArgs(g, s, p, row.maxIter, row.optTol, row.maximize);
            in.a[static_cast<std::size_t>(row.pos)] = host::complexArray({1, 1}, {cd(row.re, row.im)});
            CallResult want = module("Vossiter", variant).call(4, plain.list());
            CallResult got = module("Vossiter", variant).call(4, in.list());
            Results x = results(got), y = results(want);
            EXPECT_EQ(got.console, want.console);
            EXPECT_EQ(x.sweeps, y.sweeps);
            EXPECT_EQ(x.bel, y.bel);
            EXPECT_EQ(x.msg, y.msg);
            EXPECT_EQ(x.pair, y.pair);
        }
}

// MaxIter <= 0: no sweep; beliefs and messages stay 0 + 0i.  Linux: every
// quotient is 0, so every slice is 0/0.  Windows: an edge whose ends have no
// other neighbour gets NodePot·NodePot·EdgePot normalised, the others 0/0.
TEST(VossiterRuns, ZeroSweeps) {
    std::mt19937 rng(9);
    Graph g{5, {{0, 1}, {2, 3}, {3, 4}}};
    Star s = starOf(g);
    Potentials<cd> p = randomPotentials<cd>(g, 2, rng, 0.5, 1.5, 0.3);
    const int S = 2, V = 5;
    for (double maxIter : {0.0, -3.0})
        for (const auto& variant : kAll) {
            SCOPED_TRACE(variant + " MaxIter=" + std::to_string(maxIter));
            Args in = modelArgs(g, s, p, maxIter, 1e-4, 1);
            CallResult r = module("Vossiter", variant).call(4, in.list());
            Results x = results(r);
            expectStatus(r, variant, false, 0);
            EXPECT_EQ(x.sweeps, 0);
            for (cd z : x.bel) EXPECT_EQ(z, cd(0, 0));
            for (cd z : x.msg) EXPECT_EQ(z, cd(0, 0));
            std::vector<cd> edge = edgeArray(g, s, p);
            for (int k = 0; k < s.nEdges(); ++k) {
                const int n = s.owner[static_cast<std::size_t>(k)], nb = s.starE[static_cast<std::size_t>(k)] - 1;
                for (int ab = 0; ab < S * S; ++ab) {
                    cd z = x.pair[static_cast<std::size_t>(k * S * S + ab)];
                    if (isWindows(variant) && n + nb == 1) {
                        cd Z = 0, mine;
                        for (int q = 0; q < S * S; ++q) {
                            cd v = p.phi[static_cast<std::size_t>(n + V * (q % S))] * p.phi[static_cast<std::size_t>(nb + V * (q / S))] *
                                   edge[static_cast<std::size_t>(k * S * S + q)];
                            Z += v;
                            if (q == ab) mine = v;
                        }
                        EXPECT_LT(std::abs(z - mine / Z), 1e-14);
                    } else {
                        EXPECT_TRUE(std::isnan(z.real()) && std::isnan(z.imag())) << z;
                    }
                }
            }
        }
}

// No neighbour entries: each sweep sets the beliefs to the NodePot rows over
// their complex sums, converging in 1 sweep when the rows already sum to
// 1 + 0i and in 2 otherwise; with nStates = 1 every value is 1 + 0i; the
// empty graph converges in one sweep.
TEST(VossiterRuns, GraphsWithoutEdgesAndSingleStates) {
    const cd i(0, 1);
    for (const auto& variant : kPlain) {
        SCOPED_TRACE(variant);
        {
            Args in = args({2, 2, 0}, {}, {0, 2}, {}, 3, 0, {1}, {});
            CallResult r = module("Vossiter", variant).call(4, in.list());
            Results x = results(r);
            EXPECT_EQ(x.sweeps, 1);
            EXPECT_EQ(r.console, statusLine(variant, true, 1));
            EXPECT_EQ(host::dims(r.out[0].get()), (Dims{0, 2}));
            EXPECT_EQ(host::dims(r.out[2].get()), (Dims{0, 2}));
            EXPECT_EQ(host::dims(r.out[3].get()), (Dims{2, 2, 0}));
        }
        std::vector<cd> normalised = {0.5 + 0.5 * i, 0.25, 0.5 - 0.5 * i, 0.75};  // rows sum to 1 + 0i
        std::vector<cd> raw = {1.0 + i, 2.0, 3.0, 1.0 - i};
        for (const auto& node : {normalised, raw}) {
            Args in = args({2, 2, 0}, {}, {2, 2}, node, 10, 0, {1, 1, 1}, {});
            CallResult r = module("Vossiter", variant).call(4, in.list());
            Results x = results(r);
            const int expected = node == normalised ? 1 : 2;
            EXPECT_EQ(x.sweeps, expected);
            EXPECT_EQ(r.console, statusLine(variant, true, expected));
            for (int n = 0; n < 2; ++n) {
                cd Z = node[static_cast<std::size_t>(n)] + node[static_cast<std::size_t>(n + 2)];
                for (int a = 0; a < 2; ++a)
                    EXPECT_LT(std::abs(x.bel[static_cast<std::size_t>(n + 2 * a)] - node[static_cast<std::size_t>(n + 2 * a)] / Z), 1e-15);
            }
        }
        {
            std::mt19937 rng(2);
            Graph g = randomLoopy(5, 2, rng);
            Star s = starOf(g);
            Potentials<cd> p = randomPotentials<cd>(g, 1, rng, 0.5, 1.5, 0.3);
            Args in = modelArgs(g, s, p, 10, 0);
            Results x = results(module("Vossiter", variant).call(4, in.list()));
            for (const auto* v : {&x.bel, &x.msg, &x.pair})
                for (cd z : *v) EXPECT_LT(std::abs(z - 1.0), 1e-15);
        }
    }
}

// Convergence looks at the complex change: the row (2i, 2 − 2i) normalises to
// (i, 1 − i), a change of squared modulus 1 and 2 while its real parts move
// by 0 and 1 only.
TEST(VossiterRuns, ConvergenceTestsTheSquaredModulusOfTheChange) {
    const cd i(0, 1);
    struct Row {
        double optTol;
        int sweeps;
    };
    for (const auto& variant : kPlain)
        for (Row row : {Row{1.2, 2}, Row{-1.2, 2}, Row{1.5, 1}, Row{-1.5, 1}}) {
            SCOPED_TRACE(variant + " OptTol=" + std::to_string(row.optTol));
            Args in = args({2, 2, 0}, {}, {1, 2}, {2.0 * i, 2.0 - 2.0 * i}, 10, row.optTol, {1, 1}, {});
            CallResult r = module("Vossiter", variant).call(4, in.list());
            Results x = results(r);
            EXPECT_EQ(x.sweeps, row.sweeps);
            EXPECT_EQ(x.bel, (std::vector<cd>{i, 1.0 - i}));
        }
}

// The zero test of the quotient formula adds the two parts of a message
// entry: the message (1 − i, i) from node 0 makes column 0 of slice 0 and row
// 0 of slice 1 zero in the Linux build.  The Windows build has no such test;
// with no other neighbours its slices are NodePot·NodePot·EdgePot normalised.
TEST(VossiterPairwise, ZeroTestOnTheSumOfTheParts) {
    const cd i(0, 1);
    std::vector<cd> slice = {1.0 - i, 0.0, 0.5 * i, 0.5 * i};  // rows (1 − i, i/2), (0, i/2)
    std::vector<cd> edge = slice;
    edge.insert(edge.end(), slice.begin(), slice.end());
    std::vector<cd> node = {1.0, 1.0 + i, 1.0, 0.5};  // node 0: (1, 1), node 1: (1 + i, 0.5)
    for (const auto& variant : kPlain) {
        SCOPED_TRACE(variant);
        Args in = args({2, 2, 2}, edge, {2, 2}, node, 10, 1e-12, {1, 2, 3}, {2, 1});
        Results x = results(module("Vossiter", variant).call(4, in.list()));
        EXPECT_LT(std::abs(x.msg[0] - (1.0 - i)), 1e-15);  // message 0 = (1 − i, i)
        EXPECT_LT(std::abs(x.msg[2] - i), 1e-15);
        auto P = [&](int a, int b, int e) { return x.pair[static_cast<std::size_t>(a + 2 * b + 4 * e)]; };
        for (int e = 0; e < 2; ++e) {
            cd sum = 0;
            for (int q = 0; q < 4; ++q) sum += x.pair[static_cast<std::size_t>(4 * e + q)];
            EXPECT_LT(std::abs(sum - 1.0), 1e-14) << e;
        }
        if (!isWindows(variant)) {
            for (int t = 0; t < 2; ++t) {
                EXPECT_EQ(P(t, 0, 0), cd(0, 0));
                EXPECT_EQ(P(0, t, 1), cd(0, 0));
            }
            EXPECT_NE(P(1, 1, 0), cd(0, 0));
            EXPECT_NE(P(1, 1, 1), cd(0, 0));
        } else {
            for (int e = 0; e < 2; ++e) {
                const int n = e, nb = 1 - e;
                cd Z = 0;
                std::vector<cd> want(4);
                for (int a = 0; a < 2; ++a)
                    for (int b = 0; b < 2; ++b) Z += want[static_cast<std::size_t>(a + 2 * b)] =
                        node[static_cast<std::size_t>(n + 2 * a)] * node[static_cast<std::size_t>(nb + 2 * b)] * slice[static_cast<std::size_t>(a + 2 * b)];
                for (int a = 0; a < 2; ++a)
                    for (int b = 0; b < 2; ++b)
                        EXPECT_LT(std::abs(P(a, b, e) - want[static_cast<std::size_t>(a + 2 * b)] / Z), 1e-14) << a << b << e;
            }
        }
    }
}

// A NodePot row of zeros makes its component NaN.  Linux: a NaN change never
// clears the converged flag, so the healthy component decides; Windows: it
// always does, and the run goes on to MaxIter.
TEST(VossiterRuns, NaNRowInEachVariant) {
    std::mt19937 rng(4);
    Graph g{5, {{0, 1}, {1, 2}, {3, 4}}};
    Star s = starOf(g);
    Potentials<cd> p = randomPotentials<cd>(g, 2, rng, 0.5, 1.5, 0.3);
    p.phi[1] = p.phi[1 + 5] = 0.0;  // node 1
    for (const auto& variant : kAll) {
        SCOPED_TRACE(variant);
        Args in = modelArgs(g, s, p, 6, 1e-9);
        CallResult r = module("Vossiter", variant).call(4, in.list());
        Results x = results(r);
        const int expected = isWindows(variant) ? 6 : 2;
        EXPECT_EQ(x.sweeps, expected);
        expectStatus(r, variant, !isWindows(variant), expected);
        for (int n = 0; n < 5; ++n)
            for (int a = 0; a < 2; ++a) {
                cd z = x.bel[static_cast<std::size_t>(n + 5 * a)];
                EXPECT_EQ(std::isnan(z.real()), n < 3) << n;
            }
    }
}

// Every number of requested results from 0 to 4 gets max(nlhs, 1) slots, the
// same values, nothing written past them and nothing left behind; the graph
// has a node of degree 6, so the fast path's scratch is in play.
TEST(VossiterOutputs, EveryResultCountFromZeroToFour) {
    std::mt19937 rng(8);
    Graph g = star(6);
    g.edges.push_back({1, 2});
    Star s = starOf(g);
    Potentials<cd> p = randomPotentials<cd>(g, 3, rng, 0.5, 1.5, 0.3);
    for (const auto& variant : kAll) {
        Args in = modelArgs(g, s, p, 20, 1e-9);
        CallResult all = module("Vossiter", variant).call(4, in.list());
        ASSERT_TRUE(all.ok) << all.error;
        for (int nlhs = 0; nlhs <= 4; ++nlhs) {
            SCOPED_TRACE(variant + " nlhs=" + std::to_string(nlhs));
            CallResult r = module("Vossiter", variant).call(nlhs, in.list());
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.out.size(), static_cast<std::size_t>(std::max(nlhs, 1)));
            EXPECT_FALSE(r.slotOverrun);
            EXPECT_EQ(r.leakedArrays, 0u);
            EXPECT_EQ(r.leakedBlocks, 0u);
            EXPECT_EQ(r.console, all.console);
            for (std::size_t k = 0; k < r.out.size(); ++k) {
                ASSERT_NE(r.out[k], nullptr);
                EXPECT_EQ(host::dims(r.out[k].get()), host::dims(all.out[k].get()));
                EXPECT_EQ(host::realData(r.out[k].get()), host::realData(all.out[k].get()));
                EXPECT_EQ(host::imagData(r.out[k].get()), host::imagData(all.out[k].get()));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Trace builds.

TEST(VossiterTrace, WorkedExampleOpensWithTheStatedLines) {
    for (const std::string variant : {"linux-debug1", "windows-debug1"}) {
        SCOPED_TRACE(variant);
        Args in = workedExample();
        CallResult r = module("Vossiter", variant).call(4, in.list());
        ASSERT_TRUE(r.ok) << r.error;
        const std::string opening =
            "Iteration 0\n"
            "Node 0 has 1 neighbors, indexed from 0\n"
            "Processing neighbor 0: node = 1\n"
            "Edge Index = 0\n"
            "pot_ij for j = 0:\n"
            "< 1.000000+0.000000i 0.000000+1.000000i >\n"
            "< 0.000000+0.000000i 1.000000+0.000000i >\n"
            "temp:\n"
            "< 1.000000+i0.000000 1.000000+i0.000000 >\n"
            "newm:\n"
            "< 1.000000+i0.000000 1.000000+i1.000000 >\n"
            "Node 1 has 1 neighbors, indexed from 1\n"
            "Processing neighbor 0: node = 0\n"
            "Edge Index = 1\n"
            "pot_ij for j = 0:\n"
            "< 1.000000+0.000000i 0.000000+0.000000i >\n"
            "< 0.000000+1.000000i 1.000000+0.000000i >\n";
        EXPECT_EQ(r.console.substr(0, opening.size()), opening);
        EXPECT_NE(r.console.find("new_msg:\n"
                                 "< 0.400000+-0.200000i 0.600000+0.200000i >\n"
                                 "< 0.600000+0.200000i 0.400000+-0.200000i >\n"
                                 "Looking for edge between 1 and 0\n"
                                 "Checking 1: Value = 0 vs. 0\n"),
                  std::string::npos);
        EXPECT_NE(r.console.find("new_bel:\n< 0.600000 0.400000 >\n< 0.400000 0.600000 >\n"
                                 "NB = 0.600000, OB = 1.000000, Err = 0.400000\n"),
                  std::string::npos);
        EXPECT_EQ(countLines(r.console, "Converged = 0"), 1);
        EXPECT_EQ(countLines(r.console, "Converged = 1"), 1);
        EXPECT_EQ(countLines(r.console, "prod_of_msgs"), 0);  // no such trace line here
        EXPECT_EQ(countLines(r.console, "nNodes"), 0);        // nor a header
        EXPECT_EQ(countLines(r.console, "old_msg"), 0);
    }
}

// Every lookup of the scheme is traced: on the chain 0 - 1 - 2 with two
// states and two sweeps, each sweep looks up 2 reverse edges for the messages
// of node 1 and 5 for the beliefs; the pairwise step adds 4 (Linux, one per
// slot) or 16 (Windows, one per other neighbour and pair of states).
TEST(VossiterTrace, EveryLookupAndTracePointIsPrinted) {
    std::mt19937 rng(6);
    Graph g = chain(3);
    Star s = starOf(g);
    Potentials<cd> p = randomPotentials<cd>(g, 2, rng, 0.5, 1.5, 0.3);
    Args in = modelArgs(g, s, p, 2, 0);
    for (const std::string variant : {"linux-debug1", "windows-debug1"}) {
        SCOPED_TRACE(variant);
        CallResult r = module("Vossiter", variant).call(4, in.list());
        ASSERT_TRUE(r.ok) << r.error;
        const bool win = isWindows(variant);
        EXPECT_EQ(countLines(r.console, "Looking for edge between "), 2 * 6 + (win ? 16 : 4));
        EXPECT_EQ(countLines(r.console, "Checking "), 2 * 7 + (win ? 16 : 5));
        EXPECT_EQ(countLines(r.console, "Multiplying Evidence by Message from neighbor "), 2 * 2);
        EXPECT_EQ(countLines(r.console, "Iteration "), 2);
        EXPECT_EQ(countLines(r.console, "Node "), 2 * 3);
        EXPECT_EQ(countLines(r.console, "pot_ij for j = "), 2 * 4);
        EXPECT_EQ(countLines(r.console, "temp:"), 2 * 4);
        EXPECT_EQ(countLines(r.console, "newm:"), 2 * 4);
        EXPECT_EQ(countLines(r.console, "new_msg:"), 2);
        EXPECT_EQ(countLines(r.console, "new_bel:"), 2);
        EXPECT_EQ(countLines(r.console, "NB = "), 2 * 6);
        EXPECT_EQ(countLines(r.console, "Converged = 0"), 2);
        expectStatus(r, variant, false, 2);
        // The trace changes nothing computed.
        CallResult plain = module("Vossiter", win ? "windows" : "linux").call(4, in.list());
        Results x = results(r), y = results(plain);
        EXPECT_LT(relDiff(x.bel, y.bel), 1e-14);
        EXPECT_LT(relDiff(x.pair, y.pair), 1e-14);
    }
    // Every trace point is on whenever the switch is non-zero.
    CallResult one = module("Vossiter", "linux-debug1").call(4, in.list());
    CallResult two = module("Vossiter", "linux-debug2").call(4, in.list());
    EXPECT_EQ(one.console, two.console);
}

TEST(VossiterTrace, ErrorsEndTheTraceWhereTheyArise) {
    for (const std::string variant : {"linux-debug1", "windows-debug1"}) {
        SCOPED_TRACE(variant);
        // Maximize: after the first slot's temp, before its newm.
        Args in = workedExample(5, 1);
        CallResult r = module("Vossiter", variant).call(4, in.list());
        EXPECT_EQ(r.error, "Kestrane only supports sum-product\n");
        EXPECT_TRUE(endsWith(r.console, "Edge Index = 0\npot_ij for j = 0:\n"
                                        "< 1.000000+0.000000i 0.000000+1.000000i >\n"
                                        "< 0.000000+0.000000i 1.000000+0.000000i >\n"
                                        "temp:\n< 1.000000+i0.000000 1.000000+i0.000000 >\n"))
            << r.console;
        // A run without its reverse entry: every entry compared is shown.
        const auto& c = kOddStars.back();
        std::mt19937 rng(1);
        Args bad = args({2, 2, 3}, randomComplex(12, rng), {3, 2}, randomComplex(6, rng), 1, 0, c.starV, c.starE);
        r = module("Vossiter", variant).call(4, bad.list());
        EXPECT_EQ(r.error, "Could not find Edge Number!");
        EXPECT_TRUE(endsWith(r.console, "Looking for edge between 1 and 0\nChecking 1: Value = 2 vs. 0\n")) << r.console;
    }
}

}  // namespace
