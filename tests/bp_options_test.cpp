// starmrf_bp_mex through the stand-in host: with its options at their
// defaults the numbers of Kestrane and Vossiter, bit for bit (per-edge and
// shared psi, real and complex, edges either way round, on loopy graphs and a
// hub); on trees the sum-product beliefs are the exact marginals and the
// max-product labels the brute-force MAP; damping keeps the fixed points;
// given messages; every thread count the same bits; progress lines; and the
// refusals of bad input, each without breaking a host rule.
#include "harness.h"

#include "psi_forms.h"

#include <cstring>
#include <limits>

namespace {

using namespace starmrf::test;
using host::Array;
using host::CallResult;
using cd = std::complex<double>;

// A model as the front door hands it over: undirected edges (first, second)
// in any orientation, psi per undirected edge over (first end, second end).
struct Case {
    std::string name;
    Graph g;       // edges in the orientation of psi
    int S = 2;
    bool shared = false, complex = false;
    std::vector<cd> node;              // nNodes x S
    std::vector<std::vector<cd>> psi;  // per edge (or one), S x S column-major
};

Case makeCase(const std::string& name, Graph g, int S, bool shared, bool complex, std::mt19937& rng) {
    Case c{name, g, S, shared, complex, {}, {}};
    std::uniform_real_distribution<double> u(0.3, 1.3), v(-0.3, 0.3);
    auto draw = [&] { return cd(u(rng), complex ? v(rng) : 0.0); };
    for (int i = 0; i < g.nNodes * S; ++i) c.node.push_back(draw());
    const std::size_t count = shared ? 1 : g.edges.size();
    for (std::size_t e = 0; e < count; ++e) {
        std::vector<cd> m(static_cast<std::size_t>(S * S));
        for (auto& x : m) x = draw();
        c.psi.push_back(m);
    }
    // Write every other edge the other way round (its psi transposed with it).
    for (std::size_t e = 0; e < c.g.edges.size(); e += 2) std::swap(c.g.edges[e].first, c.g.edges[e].second);
    if (!shared)
        for (std::size_t e = 0; e < c.psi.size(); e += 2) {
            std::vector<cd> t(c.psi[e].size());
            for (int i = 0; i < S; ++i)
                for (int j = 0; j < S; ++j) t[static_cast<std::size_t>(j + S * i)] = c.psi[e][static_cast<std::size_t>(i + S * j)];
            c.psi[e] = t;
        }
    return c;
}

const cd& psiAt(const Case& c, std::size_t e, int i, int j) {
    return c.psi[c.shared ? 0 : e][static_cast<std::size_t>(i + c.S * j)];
}

Array potArray(const host::Dims& d, const std::vector<cd>& z, bool complex) {
    if (complex) return host::complexArray(d, z);
    std::vector<double> re;
    for (const cd& x : z) re.push_back(x.real());
    return host::realArray(d, re);
}

struct Options {
    double maxIter = 50, optTol = 1e-10, damping = 0, maximize = 0;
    double threads = 0, verbose = 0;
    double schedule = -1;      // < 0: the optional input left out
    double pairwise = -1;      // < 0: left out (then Schedule is given only when set)
    double psiForm = -1;       // < 0: left out (then Schedule and Pairwise at their defaults)
    std::vector<cd> messages;  // empty: none
    bool edgeList = false;     // the graph as its m x 2 edge list, [] for starE and edgeMap
};

// The star form and the position map: position k along or against its edge.
struct Layout {
    Star star;
    std::vector<std::int32_t> map;  // nEdges x 2, column-major
    std::vector<int> fwd, back;     // per edge: its two positions
};

Layout layoutOf(const Case& c) {
    Layout l;
    l.star = starOf(c.g);
    const int E = l.star.nEdges(), m = static_cast<int>(c.g.edges.size());
    l.map.assign(static_cast<std::size_t>(2 * E), 0);
    for (int e = 0; e < m; ++e) {
        auto [a, b] = c.g.edges[static_cast<std::size_t>(e)];
        l.fwd.push_back(l.star.index(a, b));
        l.back.push_back(l.star.index(b, a));
        l.map[static_cast<std::size_t>(l.fwd.back())] = e + 1;
        l.map[static_cast<std::size_t>(l.back.back())] = e + 1;
        l.map[static_cast<std::size_t>(E + l.back.back())] = 1;
    }
    return l;
}

// limit: a limit on one block of the call (0: none).
CallResult callBp(const Case& c, const Options& o, int nlhs = 5, const std::string& variant = "linux",
                  std::size_t limit = 0) {
    const Layout l = layoutOf(c);
    const std::size_t S = static_cast<std::size_t>(c.S);
    std::vector<cd> psi;
    for (const auto& p : c.psi) psi.insert(psi.end(), p.begin(), p.end());
    std::vector<Array> in;
    in.push_back(potArray({static_cast<std::size_t>(c.g.nNodes), S}, c.node, c.complex));
    const std::size_t side = static_cast<std::size_t>(std::lround(std::sqrt(double(c.psi[0].size()))));
    in.push_back(potArray(c.shared ? host::Dims{side, side} : host::Dims{side, side, c.psi.size()}, psi, c.complex));
    if (o.edgeList) {
        const std::size_t m = c.g.edges.size();
        std::vector<double> list(2 * m);
        for (std::size_t e = 0; e < m; ++e) {
            list[e] = c.g.edges[e].first + 1;
            list[m + e] = c.g.edges[e].second + 1;
        }
        in.push_back(host::realArray({m, 2}, list));
        in.push_back(host::realArray({0, 0}, {}));
        in.push_back(host::realArray({0, 0}, {}));
    } else {
        in.push_back(host::int32Column(l.star.starV));
        in.push_back(host::int32Column(l.star.starE));
        in.push_back(host::int32Array({static_cast<std::size_t>(l.star.nEdges()), 2}, l.map));
    }
    for (double v : {o.maxIter, o.optTol, o.damping, o.maximize}) in.push_back(host::scalar(v));
    bool complexMessages = c.complex;
    for (const cd& z : o.messages) complexMessages = complexMessages || z.imag() != 0;
    in.push_back(o.messages.empty() ? host::realArray({0, 0}, {})
                                    : potArray({o.messages.size() / S, S}, o.messages, complexMessages));
    in.push_back(host::scalar(o.threads));
    in.push_back(host::scalar(o.verbose));
    const bool form = !(o.psiForm < 0);
    if (!(o.schedule < 0) || !(o.pairwise < 0) || form) in.push_back(host::scalar(o.schedule < 0 ? 0 : o.schedule));
    if (!(o.pairwise < 0) || form) in.push_back(host::scalar(o.pairwise < 0 ? 1 : o.pairwise));
    if (form) in.push_back(host::scalar(o.psiForm));
    std::vector<const mxArray*> list;
    for (auto& a : in) list.push_back(a.get());
    host::Module mod(modulePath("starmrf_bp_mex", variant));
    if (limit) host::setAllocationLimit(limit);
    CallResult r = mod.call(nlhs, list);
    if (limit) host::setAllocationLimit(std::size_t(8) << 30);
    EXPECT_EQ(r.faults(), "") << c.name;
    return r;
}

// The fixed module on the same model: EdgePot laid out (lower, higher) in
// both slices of every edge.
CallResult callFixed(const Case& c, const Options& o, const Layout& l) {
    const int S = c.S, E = l.star.nEdges();
    std::vector<cd> edge(static_cast<std::size_t>(S * S * E));
    for (std::size_t e = 0; e < c.g.edges.size(); ++e) {
        auto [a, b] = c.g.edges[e];
        for (int k : {l.fwd[e], l.back[e]})
            for (int i = 0; i < S; ++i)  // state of the lower end
                for (int j = 0; j < S; ++j)
                    edge[static_cast<std::size_t>(k * S * S + i + S * j)] = a < b ? psiAt(c, e, i, j) : psiAt(c, e, j, i);
    }
    std::vector<Array> in;
    in.push_back(potArray({static_cast<std::size_t>(S), static_cast<std::size_t>(S), static_cast<std::size_t>(E)}, edge, c.complex));
    in.push_back(potArray({static_cast<std::size_t>(c.g.nNodes), static_cast<std::size_t>(S)}, c.node, c.complex));
    for (double v : {0.0, o.maxIter, o.optTol}) in.push_back(host::scalar(v));
    in.push_back(host::int32Column(l.star.starV));
    in.push_back(host::int32Column(l.star.starE));
    std::vector<const mxArray*> list;
    for (auto& a : in) list.push_back(a.get());
    host::Module mod(modulePath(c.complex ? "Vossiter" : "Kestrane", "linux"));
    return mod.call(5, list);
}

std::vector<std::uint64_t> bitsOf(const std::vector<cd>& v) {
    std::vector<std::uint64_t> b;
    for (const cd& z : v)
        for (double x : {z.real(), z.imag()}) {
            std::uint64_t u;
            std::memcpy(&u, &x, sizeof u);
            b.push_back(u);
        }
    return b;
}

std::vector<cd> data(const CallResult& r, std::size_t i) { return host::complexData(r.out[i].get()); }

double field(const CallResult& r, const char* name) {
    const mxArray* f = mxGetField(r.out[3].get(), 0, name);
    return f ? (mxIsLogical(f) ? double(mxGetLogicals(f)[0]) : mxGetPr(f)[0]) : std::numeric_limits<double>::quiet_NaN();
}

std::vector<Case> defaultCases() {
    std::mt19937 rng(17);
    std::vector<Case> v;
    v.push_back(makeCase("loopy S=3 per edge", randomLoopy(14, 6, rng), 3, false, false, rng));
    v.push_back(makeCase("loopy S=2 shared", randomLoopy(12, 5, rng), 2, true, false, rng));
    v.push_back(makeCase("grid 7x7 S=5 per edge", grid(7), 5, false, false, rng));
    v.push_back(makeCase("hub of 40 leaves S=4 (prefix and suffix products)", star(40), 4, true, false, rng));
    v.push_back(makeCase("complex loopy S=3 per edge", randomLoopy(10, 4, rng), 3, false, true, rng));
    v.push_back(makeCase("complex grid 5x5 S=2 shared", grid(5), 2, true, true, rng));
    return v;
}

// Beliefs, pairwise tables (the fixed module's lower-owned slice in the
// orientation of edges), messages (row e along, m + e against) and Info.
TEST(BpOptions, DefaultsAreTheFixedModulesBitForBit) {
    for (const Case& c : defaultCases())
        for (double maxIter : {0.0, 1.0, 7.0, 60.0}) {
            SCOPED_TRACE(c.name + ", MaxIter " + std::to_string(maxIter));
            Options o;
            o.maxIter = maxIter;
            const Layout l = layoutOf(c);
            const CallResult a = callBp(c, o), b = callFixed(c, o, l);
            ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
            EXPECT_EQ(a.console, "");  // quiet
            const int S = c.S, m = static_cast<int>(c.g.edges.size()), E = l.star.nEdges();
            EXPECT_TRUE(bitsOf(data(a, 0)) == bitsOf(data(b, 0)));
            const auto fixedMsg = data(b, 2), fixedPair = data(b, 3), msg = data(a, 2), pair = data(a, 1);
            std::vector<cd> wantMsg(static_cast<std::size_t>(2 * m * S)), wantPair(static_cast<std::size_t>(m * S * S));
            for (int e = 0; e < m; ++e) {
                auto [u, v] = c.g.edges[static_cast<std::size_t>(e)];
                const int low = u < v ? l.fwd[static_cast<std::size_t>(e)] : l.back[static_cast<std::size_t>(e)];
                for (int s = 0; s < S; ++s) {
                    wantMsg[static_cast<std::size_t>(e + 2 * m * s)] = fixedMsg[static_cast<std::size_t>(l.fwd[static_cast<std::size_t>(e)] + E * s)];
                    wantMsg[static_cast<std::size_t>(m + e + 2 * m * s)] = fixedMsg[static_cast<std::size_t>(l.back[static_cast<std::size_t>(e)] + E * s)];
                }
                for (int i = 0; i < S; ++i)
                    for (int j = 0; j < S; ++j) {
                        const cd p = fixedPair[static_cast<std::size_t>(low * S * S + i + S * j)];
                        wantPair[static_cast<std::size_t>(e * S * S + (u < v ? i + S * j : j + S * i))] = p;
                    }
            }
            EXPECT_TRUE(bitsOf(msg) == bitsOf(wantMsg));
            EXPECT_TRUE(bitsOf(pair) == bitsOf(wantPair));
            for (const char* f : {"converged", "sweeps", "delta", "finite"}) {
                const double x = field(a, f), y = host::realData(mxGetField(b.out[4].get(), 0, f))[0];
                EXPECT_TRUE(x == y || (x != x && y != y)) << f << ": " << x << " vs " << y;
            }
            if (!c.complex) {
                const double x = field(a, "logZ"), y = host::realData(mxGetField(b.out[4].get(), 0, "logZ"))[0];
                EXPECT_TRUE(x == y || (x != x && y != y)) << "logZ " << x << " vs " << y;
            } else {
                EXPECT_TRUE(std::isnan(field(a, "logZ")));
            }
            EXPECT_EQ(host::dims(a.out[4].get()), (host::Dims{0, 1}));  // no labels
        }
}

// The max-marginal of every state, by enumeration, and the MAP labels.
std::vector<int> bruteMap(const Case& c) {
    const int V = c.g.nNodes, S = c.S;
    std::vector<int> x(static_cast<std::size_t>(V), 0), best;
    double top = -1;
    for (;;) {
        double w = 1;
        for (int n = 0; n < V; ++n) w *= c.node[static_cast<std::size_t>(n + V * x[static_cast<std::size_t>(n)])].real();
        for (std::size_t e = 0; e < c.g.edges.size(); ++e)
            w *= psiAt(c, e, x[static_cast<std::size_t>(c.g.edges[e].first)], x[static_cast<std::size_t>(c.g.edges[e].second)]).real();
        if (w > top) top = w, best = x;
        int i = 0;
        while (i < V && ++x[static_cast<std::size_t>(i)] == S) x[static_cast<std::size_t>(i++)] = 0;
        if (i == V) break;
    }
    return best;
}

// On trees: sum-product beliefs are the exact marginals (also damped), and
// max-product labels are the MAP assignment, with damping or without; on the
// engine's fast road and on the road as stated (the traced build).
class Road : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(BpOptions, Road, ::testing::Values("linux", "linux-debug1", "windows"));

TEST_P(Road, TreesExactMarginalsAndMapLabels) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 10; ++trial) {
        const int n = 5 + trial % 4, S = 2 + trial % 3;
        const Case c = makeCase("tree " + std::to_string(trial), randomTree(n, rng), S, trial % 3 == 0, false, rng);
        SCOPED_TRACE(c.name);
        Potentials<double> p;
        p.nStates = S;
        for (const cd& z : c.node) p.phi.push_back(z.real());
        Graph lowHigh = c.g;  // the oracle's psi is indexed (lower, higher)
        for (std::size_t e = 0; e < c.g.edges.size(); ++e) {
            auto [a, b] = c.g.edges[e];
            std::vector<double> m(static_cast<std::size_t>(S * S));
            for (int i = 0; i < S; ++i)
                for (int j = 0; j < S; ++j) m[static_cast<std::size_t>(i + S * j)] = (a < b ? psiAt(c, e, i, j) : psiAt(c, e, j, i)).real();
            p.psi.push_back(m);
        }
        const Exact<double> ex = exactMarginals(lowHigh, p);
        for (double damping : {0.0, 0.4}) {
            Options o;
            o.damping = damping;
            o.maxIter = 500;
            o.optTol = 1e-13;
            const CallResult r = callBp(c, o, 5, GetParam());
            ASSERT_TRUE(r.ok) << r.error;
            const auto bel = data(r, 0);
            for (int v = 0; v < n; ++v)
                for (int s = 0; s < S; ++s)
                    EXPECT_NEAR(bel[static_cast<std::size_t>(v + n * s)].real(), ex.node[static_cast<std::size_t>(v)][static_cast<std::size_t>(s)], 1e-10);
            EXPECT_NEAR(field(r, "logZ"), std::log(ex.Z), 1e-9);
            o.maximize = 1;
            const CallResult mx = callBp(c, o, 5, GetParam());
            ASSERT_TRUE(mx.ok) << mx.error;
            const std::vector<int> want = bruteMap(c);
            const auto labels = host::realData(mx.out[4].get());
            ASSERT_EQ(labels.size(), static_cast<std::size_t>(n));
            for (int v = 0; v < n; ++v) EXPECT_EQ(labels[static_cast<std::size_t>(v)], want[static_cast<std::size_t>(v)] + 1) << "node " << v;
            EXPECT_TRUE(field(mx, "converged") == 1 && std::isnan(field(mx, "logZ")));
        }
    }
}

// Damping keeps the fixed points of the undamped scheme (loopy models that
// converge undamped), in both arithmetics; converged messages fed back
// converge in one sweep.
TEST(BpOptions, DampingAndGivenMessages) {
    std::mt19937 rng(23);
    for (bool complex : {false, true}) {
        const Case c = makeCase(complex ? "complex grid" : "grid", grid(5), 3, false, complex, rng);
        SCOPED_TRACE(c.name);
        Options o;
        o.maxIter = 3000;
        o.optTol = 1e-14;
        const CallResult u = callBp(c, o);
        ASSERT_EQ(field(u, "converged"), 1);
        for (double alpha : {0.25, 0.6}) {
            o.damping = alpha;
            const CallResult d = callBp(c, o);
            EXPECT_EQ(field(d, "converged"), 1) << alpha;
            EXPECT_LT(maxDiff(data(d, 0), data(u, 0)), 1e-9) << alpha;
            EXPECT_LT(maxDiff(data(d, 1), data(u, 1)), 1e-9) << alpha;
        }
        Options again;
        again.optTol = 1e-9;
        again.messages = data(u, 2);
        const CallResult g = callBp(c, again);
        EXPECT_EQ(field(g, "sweeps"), 1);
        EXPECT_EQ(field(g, "converged"), 1);
        EXPECT_LT(maxDiff(data(g, 0), data(u, 0)), 1e-10);
    }
}

// Damped, converged means near the fixed point, as undamped: every belief
// within about OptTol of the exact marginals on a tree (the run ended by a
// change that shrinks by the factor 1 - alpha per sweep would otherwise stop
// about OptTol / (1 - alpha) away), and one undamped sweep from the returned
// messages moves no belief by much more than OptTol on a loopy model.  A
// damping that leaves no room in MaxIter is not converged; a NaN OptTol
// never is.
TEST(BpOptions, DampedConvergenceMeansNearTheFixedPoint) {
    std::mt19937 rng(41);
    const Case tree = makeCase("4-node tree", randomTree(4, rng), 2, false, false, rng);
    Potentials<double> p;
    p.nStates = 2;
    for (const cd& z : tree.node) p.phi.push_back(z.real());
    for (std::size_t e = 0; e < tree.g.edges.size(); ++e) {
        auto [a, b] = tree.g.edges[e];
        std::vector<double> mat(4);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) mat[static_cast<std::size_t>(i + 2 * j)] = (a < b ? psiAt(tree, e, i, j) : psiAt(tree, e, j, i)).real();
        p.psi.push_back(mat);
    }
    const Exact<double> ex = exactMarginals(tree.g, p);
    for (double alpha : {0.0, 0.5, 0.9999}) {
        Options o;
        o.optTol = 1e-6;
        o.damping = alpha;
        o.maxIter = 1e6;
        const CallResult r = callBp(tree, o);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(field(r, "converged"), 1) << alpha;
        const auto bel = data(r, 0);
        double far = 0;
        for (int v = 0; v < 4; ++v)
            for (int s = 0; s < 2; ++s)
                far = std::max(far, std::abs(bel[static_cast<std::size_t>(v + 4 * s)].real() - ex.node[static_cast<std::size_t>(v)][static_cast<std::size_t>(s)]));
        EXPECT_LT(far, 3e-6) << "alpha " << alpha;
    }
    Options slow;
    slow.optTol = 1e-6;
    slow.damping = 0.999999;
    slow.maxIter = 1000;
    EXPECT_EQ(field(callBp(tree, slow), "converged"), 0);
    Options nan;
    nan.optTol = std::numeric_limits<double>::quiet_NaN();
    const CallResult n = callBp(tree, nan);
    EXPECT_EQ(field(n, "converged"), 0);
    EXPECT_EQ(field(n, "sweeps"), 1);

    for (bool complex : {false, true}) {
        const Case c = makeCase(complex ? "complex grid" : "grid", grid(4), 3, false, complex, rng);
        for (double alpha : {0.6, 0.99}) {
            SCOPED_TRACE(c.name + ", alpha " + std::to_string(alpha));
            Options o;
            o.optTol = 1e-7;
            o.damping = alpha;
            o.maxIter = 1e5;
            const CallResult r = callBp(c, o);
            ASSERT_EQ(field(r, "converged"), 1);
            Options undamped;
            undamped.optTol = 1e-7;
            undamped.maxIter = 1;
            undamped.messages = data(r, 2);
            EXPECT_LT(field(callBp(c, undamped), "delta"), 1.5e-7);
        }
    }
}

// Every assignment's weight, by enumeration: the labels (1-based) against the
// largest.
double weightOf(const Case& c, const std::vector<int>& x) {
    double w = 1;
    const int V = c.g.nNodes;
    for (int n = 0; n < V; ++n) w *= c.node[static_cast<std::size_t>(n + V * x[static_cast<std::size_t>(n)])].real();
    for (std::size_t e = 0; e < c.g.edges.size(); ++e)
        w *= psiAt(c, e, x[static_cast<std::size_t>(c.g.edges[e].first)], x[static_cast<std::size_t>(c.g.edges[e].second)]).real();
    return w;
}

// Tied max-marginals: the labels are a MAP assignment on trees and chains
// (per-node largest max-marginals would pick an assignment of weight 0 on
// the first cases), and on bipartite loopy graphs with a hard constraint the
// node-by-node decoding still finds an assignment of the largest weight.
TEST_P(Road, MapLabelsWithTies) {
    const std::vector<cd> flip = {0, 1, 1, 0}, ones4 = std::vector<cd>(8, 1.0);
    std::vector<Case> cases;
    auto hard = [&](const std::string& name, Graph g) {
        Case c{name, g, 2, true, false, std::vector<cd>(static_cast<std::size_t>(2 * g.nNodes), 1.0), {flip}};
        cases.push_back(c);
    };
    hard("one edge", chain(2));
    hard("4-chain", chain(4));
    hard("star of 5", star(5));
    hard("4-cycle", Graph{4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}});
    hard("grid 3x3", grid(3));
    std::mt19937 rng(43);
    for (int trial = 0; trial < 24; ++trial) {  // weights from {0, 1, 2}: ties everywhere
        const int n = 3 + trial % 5, S = 2 + trial % 2;
        Case c = makeCase("tie tree " + std::to_string(trial), trial % 4 == 3 ? chain(n) : randomTree(n, rng), S,
                          trial % 3 == 0, false, rng);
        std::uniform_int_distribution<int> w(0, 2);
        for (auto& z : c.node) z = 1 + (w(rng) == 0);
        for (auto& m : c.psi)
            for (auto& z : m) z = w(rng);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.maximize = 1;
        o.maxIter = 200;
        const CallResult r = callBp(c, o, 5, GetParam());
        ASSERT_TRUE(r.ok) << r.error;
        const auto labels = host::realData(r.out[4].get());
        std::vector<int> x;
        for (double l : labels) x.push_back(int(l) - 1);
        const double best = weightOf(c, bruteMap(c));
        EXPECT_NEAR(weightOf(c, x), best, 1e-12 * best);
        if (best > 0) {
            EXPECT_GT(weightOf(c, x), 0);
        }
    }
}

// Threads: the same bits for every count, with damping and max-product too,
// on a grid and on a hub whose slots are split over the threads; Verbose
// prints progress every k sweeps and a closing line.
TEST(BpOptions, ThreadsAndProgress) {
    std::mt19937 rng(29);
    const Case c = makeCase("grid 90x90 S=3 shared", grid(90), 3, true, false, rng);
    const Case hub = makeCase("hub of 12,000 leaves S=3 per edge", star(12000), 3, false, false, rng);
    for (const Case* k : {&c, &hub})
        for (double maximize : {0.0, 1.0}) {
            Options o;
            o.maxIter = 9;
            o.damping = 0.3;
            o.maximize = maximize;
            o.threads = 1;
            const CallResult one = callBp(*k, o);
            for (double t : {2.0, 5.0, 8.0}) {
                o.threads = t;
                const CallResult many = callBp(*k, o);
                for (std::size_t i : {0u, 1u, 2u})
                    EXPECT_TRUE(bitsOf(data(many, i)) == bitsOf(data(one, i))) << k->name << ", " << t << " threads";
            }
        }
    Options o;
    o.maxIter = 7;
    o.optTol = -1;
    o.verbose = 3;
    const CallResult r = callBp(c, o);
    EXPECT_EQ(r.console.substr(0, 23), "starmrf_bp: sweep 3, ch");
    EXPECT_NE(r.console.find("\nstarmrf_bp: sweep 6, change "), std::string::npos);
    EXPECT_NE(r.console.find("\nstarmrf_bp: stopped after 7 sweeps, not converged"), std::string::npos);
    EXPECT_EQ(std::count(r.console.begin(), r.console.end(), '\n'), 3);
}

// Pairwise 0: the same beliefs, messages, labels, history and Info bit for
// bit (logZ NaN), pairwise []; with 1, or left out, the table as always.
// Under a limit on one block that only the table passes, the table is never
// asked for: with Pairwise 0, or when result 2 is not received.
TEST(BpOptions, PairwiseLeftOut) {
    for (const Case& c : defaultCases())
        for (double maximize : {0.0, 1.0})
            for (double maxIter : {0.0, 7.0}) {
                if (maximize == 1 && c.complex) continue;
                SCOPED_TRACE(c.name + ", MaxIter " + std::to_string(maxIter) + ", maximize " + std::to_string(maximize));
                Options o;
                o.maxIter = maxIter;
                o.maximize = maximize;
                const CallResult left = callBp(c, o, 6);
                o.pairwise = 1;
                const CallResult with = callBp(c, o, 6);
                o.pairwise = 0;
                const CallResult without = callBp(c, o, 6);
                ASSERT_TRUE(left.ok && with.ok && without.ok) << without.error;
                for (std::size_t i : {0u, 1u, 2u, 4u, 5u}) EXPECT_TRUE(sameBits(left.out[i].get(), with.out[i].get())) << i + 1;
                for (std::size_t i : {0u, 2u, 4u, 5u}) EXPECT_TRUE(sameBits(without.out[i].get(), with.out[i].get())) << i + 1;
                EXPECT_EQ(host::dims(without.out[1].get()), (host::Dims{0, 0}));
                for (const char* f : {"converged", "sweeps", "delta"}) {
                    const double x = field(without, f), y = field(with, f);
                    EXPECT_TRUE(x == y || (x != x && y != y)) << f;
                }
                // finite: of the results returned (after no sweep the table is 0/0).
                bool finite = true;
                for (std::size_t i : {0u, 2u})
                    for (const cd& z : data(without, i)) finite = finite && std::isfinite(z.real()) && std::isfinite(z.imag());
                EXPECT_EQ(field(without, "finite"), finite ? 1 : 0);
                EXPECT_TRUE(std::isnan(field(without, "logZ")));
            }
    std::mt19937 rng(41);
    const Case c = makeCase("chain S=64", chain(3), 64, false, false, rng);  // the table: 2 x 64 x 64 doubles, 64 KiB
    Options o;
    o.maxIter = 5;
    const CallResult full = callBp(c, o, 6, "linux", 50000), one = callBp(c, o, 1, "linux", 50000);
    o.pairwise = 0;
    const CallResult without = callBp(c, o, 6, "linux", 50000);
    EXPECT_EQ(full.error, "Out of memory");
    EXPECT_TRUE(one.ok) << one.error;
    EXPECT_TRUE(without.ok) << without.error;
    o.pairwise = 2;
    EXPECT_EQ(callBp(c, o).error, "Pairwise must be 0 or 1 (false or true)");
}

// The schedules that send one message at a time (1 sequential, 2 residual),
// damped and not, real and complex, on loopy graphs, a grid and a hub: at
// the fixed point of the parallel sweeps; the parallel schedule given as 0
// is the call without it, bit for bit; the variants agree.
TEST(BpOptions, SchedulesReachTheParallelFixedPoint) {
    for (const Case& c : defaultCases())
        for (double alpha : {0.0, 0.5}) {
            SCOPED_TRACE(c.name + ", damping " + std::to_string(alpha));
            Options o;
            o.maxIter = 3000;
            o.optTol = 1e-13;
            o.damping = alpha;
            const CallResult p = callBp(c, o);
            ASSERT_EQ(field(p, "converged"), 1);
            o.schedule = 0;
            const CallResult zero = callBp(c, o);
            for (std::size_t i : {0u, 1u, 2u}) EXPECT_TRUE(bitsOf(data(zero, i)) == bitsOf(data(p, i)));
            for (double schedule : {1.0, 2.0}) {
                o.schedule = schedule;
                const CallResult r = callBp(c, o), w = callBp(c, o, 5, "windows");
                ASSERT_TRUE(r.ok) << r.error;
                EXPECT_EQ(field(r, "converged"), 1) << schedule;
                EXPECT_LT(field(r, "sweeps"), 3000) << schedule;
                EXPECT_LT(maxDiff(data(r, 0), data(p, 0)), 1e-10) << schedule;
                EXPECT_LT(maxDiff(data(r, 1), data(p, 1)), 1e-10) << schedule;
                EXPECT_LT(maxDiff(data(r, 2), data(p, 2)), 1e-10) << schedule;
                EXPECT_LT(maxDiff(data(w, 0), data(r, 0)), 1e-12) << schedule;
            }
        }
}

// The graph given as its edge list: the star form laid out by the module is
// the one the star lists describe, so every result and Info field is the
// same, bit for bit, for every road through the module (no sweep, sweeps,
// given messages, max-product, damping, the one-at-a-time schedules, per-edge
// and shared psi, complex) and thread count.
TEST(BpOptions, EdgeListIsTheStarListsBitForBit) {
    std::mt19937 rng(53);
    std::vector<Case> cases = defaultCases();
    cases.push_back(makeCase("grid 40x40 S=3 per edge", grid(40), 3, false, false, rng));
    cases.push_back(makeCase("nodes without edges", Graph{5, {}}, 2, true, false, rng));
    for (const Case& c : cases)
        for (int road = 0; road < 6; ++road) {
            Options o;
            o.maxIter = road == 0 ? 0 : 6;
            if (road == 2) o.damping = 0.4;
            if (road == 3) o.maximize = 1;
            if (road == 4) o.schedule = 2;
            if (road == 5 || (road == 0 && !c.g.edges.empty())) {
                std::uniform_real_distribution<double> u(0.1, 1);
                for (std::size_t i = 0; i < 2 * c.g.edges.size() * std::size_t(c.S); ++i) o.messages.push_back(u(rng));
            }
            if (c.complex && road == 3) continue;
            SCOPED_TRACE(c.name + ", road " + std::to_string(road));
            const CallResult star = callBp(c, o, 6);
            ASSERT_TRUE(star.ok) << star.error;
            o.edgeList = true;
            for (double threads : {1.0, 3.0}) {
                o.threads = threads;
                const CallResult list = callBp(c, o, 6);
                ASSERT_TRUE(list.ok) << list.error;
                for (std::size_t i : {0u, 1u, 2u, 4u, 5u}) EXPECT_TRUE(sameBits(list.out[i].get(), star.out[i].get())) << i + 1;
                for (const char* f : {"converged", "sweeps", "delta", "finite", "logZ"}) {
                    const double x = field(list, f), y = field(star, f);
                    EXPECT_TRUE(x == y || (x != x && y != y)) << f;
                }
            }
        }
}

// The results copied out of the tables over several threads where the graph
// is large (here 358,800 positions of 2 states, above the size at which the
// copy is split): the same bits for every count, after sweeps and, with
// given messages, after none (the starting state copied out).
TEST(BpOptions, CopyOutSameForEveryThreadCount) {
    std::mt19937 rng(61);
    const Case c = makeCase("grid 300x300 S=2 shared", grid(300), 2, true, false, rng);
    for (double maxIter : {0.0, 2.0}) {
        Options o;
        o.maxIter = maxIter;
        o.edgeList = true;
        std::uniform_real_distribution<double> u(0.1, 1);
        for (std::size_t i = 0; i < 2 * c.g.edges.size() * 2; ++i) o.messages.push_back(u(rng));
        o.threads = 1;
        const CallResult one = callBp(c, o, 6);
        ASSERT_TRUE(one.ok) << one.error;
        for (double threads : {2.0, 3.0, 8.0}) {
            o.threads = threads;
            const CallResult many = callBp(c, o, 6);
            for (std::size_t i : {0u, 1u, 2u, 5u})
                EXPECT_TRUE(sameBits(many.out[i].get(), one.out[i].get())) << threads << " threads, result " << i + 1;
        }
    }
}

// An edge list the module cannot lay out is refused with the row that
// breaks it, for any result count, leaving nothing behind.
TEST(BpOptions, RefusesBadEdgeList) {
    std::mt19937 rng(59);
    const Case c = makeCase("chain", chain(4), 2, true, false, rng);
    struct Bad {
        const char* what;
        host::Dims dims;
        std::vector<double> edges;
        const char* message;
    };
    const std::vector<Bad> table = {
        {"self-loop", {3, 2}, {1, 2, 3, 2, 2, 4}, "edges row 2 is a self-loop at node 2"},
        {"an edge twice, the other way round", {3, 2}, {1, 3, 2, 2, 4, 1}, "edges rows 1 and 3 list the same edge"},
        {"node 0", {3, 2}, {1, 2, 0, 2, 3, 4}, "edges row 3: node numbers must be whole numbers in 1..4"},
        {"node beyond the rows of NodePot", {3, 2}, {1, 2, 3, 2, 3, 5}, "edges row 3: node numbers must be whole"},
        {"not whole", {3, 2}, {1, 2.5, 3, 2, 3, 4}, "edges row 2: node numbers must be whole"},
        {"NaN", {3, 2}, {1, 2, 3, NAN, 3, 4}, "edges row 1: node numbers must be whole"},
        {"three columns", {2, 3}, {1, 2, 2, 3, 3, 4}, "edges (in place of starV, with [] for starE and edgeMap) must be"},
    };
    for (const Bad& b : table)
        for (int nlhs : {0, 6}) {
            std::vector<Array> in;
            std::vector<double> node(8, 1.0);
            in.push_back(host::realArray({4, 2}, node));
            in.push_back(host::realArray({2, 2}, {1, 2, 2, 1}));
            in.push_back(host::realArray(b.dims, b.edges));
            in.push_back(host::realArray({0, 0}, {}));
            in.push_back(host::realArray({0, 0}, {}));
            for (double v : {5.0, 1e-6, 0.0, 0.0}) in.push_back(host::scalar(v));
            in.push_back(host::realArray({0, 0}, {}));
            in.push_back(host::scalar(0));
            in.push_back(host::scalar(0));
            std::vector<const mxArray*> list;
            for (auto& a : in) list.push_back(a.get());
            host::Module mod(modulePath("starmrf_bp_mex", "linux"));
            const CallResult r = mod.call(nlhs, list);
            EXPECT_FALSE(r.ok) << b.what;
            EXPECT_NE(r.error.find(b.message), std::string::npos) << b.what << ": " << r.error;
            EXPECT_EQ(r.faults(), "") << b.what;
        }
}

// A shared psi of the Potts, truncated linear and truncated quadratic forms,
// psi(i, j) = p(|i - j|).
std::vector<cd> formTable(int S, const std::vector<double>& p) {
    std::vector<cd> t(static_cast<std::size_t>(S * S));
    for (int i = 0; i < S; ++i)
        for (int j = 0; j < S; ++j) t[static_cast<std::size_t>(i + S * j)] = p[static_cast<std::size_t>(std::abs(i - j))];
    return t;
}

std::vector<double> profile(int kind, int S, double w, double trunc, double scale) {
    std::vector<double> p;
    for (int d = 0; d < S; ++d) {
        const double u = kind == 1 ? (d ? 1.0 : 0.0) : kind == 2 ? std::min<double>(d, trunc) : std::min<double>(d * d, trunc);
        p.push_back(scale * std::exp(-w * u));
    }
    return p;
}

// Beliefs, pairwise tables and messages within rel of the table road's
// (relative to each entry, with a floor far below any normal entry).
void expectNear(const CallResult& a, const CallResult& b, double rel) {
    for (std::size_t i : {0u, 1u, 2u}) {
        const std::vector<cd> x = data(a, i), y = data(b, i);
        ASSERT_EQ(x.size(), y.size());
        double worst = 0;
        for (std::size_t k = 0; k < x.size(); ++k)
            worst = std::max(worst, std::abs(x[k] - y[k]) / (std::abs(y[k]) + 1e-290));
        EXPECT_LE(worst, rel) << "result " << i + 1;
    }
}

// PsiForm 1: the forms recognised and their messages formed in O(S), the
// same answers as the table's road to rounding, for sum-product (Potts) and
// max-product (every form), damped or not, on every schedule; the labels the
// same; every thread count the same bits.
TEST(BpOptions, PsiFormsAgreeWithTheTable) {
    struct Form {
        const char* name;
        int kind;  // 1 Potts, 2 truncated linear, 3 truncated quadratic
        double w, trunc, scale;
    };
    const std::vector<Form> forms = {
        {"Potts attractive", 1, 1.3, 0, 1},         {"Potts repulsive", 1, -0.7, 0, 2.5},
        {"linear truncated", 2, 0.6, 2.5, 1},       {"linear, no truncation", 2, 0.4, 1e9, 3},
        {"quadratic truncated", 3, 0.35, 6, 0.5},   {"quadratic, no truncation", 3, 0.05, 1e9, 1}};
    std::mt19937 rng(5);
    for (int S : {2, 5, 8, 16, 21})
        for (const Form& f : forms) {
            if (f.kind > 1 && S < 3) continue;
            Case c = makeCase("loopy", randomLoopy(24, 12, rng), S, true, false, rng);
            c.psi[0] = formTable(S, profile(f.kind, S, f.w, f.trunc, f.scale));
            for (double maximize : {0.0, 1.0}) {
                if (f.kind > 1 && maximize == 0) continue;  // sum-product: Potts alone
                for (double schedule : {0.0, 1.0})
                    for (double alpha : {0.0, 0.5}) {
                        SCOPED_TRACE(std::string(f.name) + " S=" + std::to_string(S) + " max " + std::to_string(maximize) +
                                     " schedule " + std::to_string(schedule) + " damping " + std::to_string(alpha));
                        Options o;
                        o.maxIter = 40;
                        o.maximize = maximize;
                        o.damping = alpha;
                        o.schedule = schedule;
                        o.psiForm = 0;
                        const CallResult table = callBp(c, o, 7);
                        o.psiForm = 2;  // at any number of states
                        const CallResult formed = callBp(c, o, 7);
                        ASSERT_TRUE(table.ok && formed.ok) << table.error << formed.error;
                        EXPECT_EQ(mxGetPr(table.out[6].get())[0], 0);
                        EXPECT_EQ(mxGetPr(formed.out[6].get())[0], f.kind);
                        o.psiForm = 1;  // where it pays
                        EXPECT_EQ(mxGetPr(callBp(c, o, 7).out[6].get())[0],
                                  S >= formFromStates(PsiKind(f.kind)) ? f.kind : 0);
                        o.psiForm = 2;
                        expectNear(formed, table, 1e-12);
                        EXPECT_EQ(field(formed, "sweeps"), field(table, "sweeps"));
                        if (maximize == 1) {
                            EXPECT_TRUE(data(formed, 4) == data(table, 4));
                        }
                        if (schedule == 0 && alpha == 0) {
                            o.threads = 3;
                            EXPECT_TRUE(bitsOf(data(callBp(c, o, 7), 2)) == bitsOf(data(formed, 2)));
                            // the road as stated (traced builds) forms the same messages
                            if (S == 5 || S == 16) {
                                EXPECT_TRUE(bitsOf(data(callBp(c, o, 7, "linux-debug1"), 2)) == bitsOf(data(formed, 2)));
                            }
                        }
                    }
            }
        }
}

// Node potentials and psi over the whole range of double: the O(S) road
// keeps its terms in range as the table's does.
TEST(BpOptions, PsiFormsAtExtremeMagnitudes) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> ex(-300, 300);
    for (int S : {4, 7})
        for (int kind : {1, 2, 3})
            for (double scale : {1e-250, 1e250}) {
                Case c = makeCase("grid", grid(4), S, true, false, rng);
                for (cd& x : c.node) x = std::pow(10.0, ex(rng));
                c.node[3] = 0;  // a state ruled out
                c.psi[0] = formTable(S, profile(kind, S, kind == 1 ? 40 : 12, kind == 3 ? 5 : 3, scale));
                for (double maximize : {0.0, 1.0}) {
                    if (kind > 1 && maximize == 0) continue;
                    SCOPED_TRACE("kind " + std::to_string(kind) + " S=" + std::to_string(S) + " scale " +
                                 std::to_string(std::log10(scale)) + " max " + std::to_string(maximize));
                    Options o;
                    o.maxIter = 6;
                    o.maximize = maximize;
                    o.psiForm = 0;
                    const CallResult table = callBp(c, o, 7);
                    o.psiForm = 2;
                    const CallResult formed = callBp(c, o, 7);
                    ASSERT_TRUE(table.ok && formed.ok) << table.error << formed.error;
                    EXPECT_EQ(mxGetPr(formed.out[6].get())[0], kind);
                    expectNear(formed, table, 1e-12);
                }
            }
}

// Where no form is served, the table's road, bit for bit: a per-edge psi,
// a table of no form, and sum-product with a truncated form.
TEST(BpOptions, PsiFormLeavesOtherModelsToTheTable) {
    std::mt19937 rng(12);
    Case perEdge = makeCase("per edge", randomLoopy(10, 4, rng), 3, false, false, rng);
    Case noForm = makeCase("no form", randomLoopy(10, 4, rng), 3, true, false, rng);
    Case linear = makeCase("linear sum-product", randomLoopy(10, 4, rng), 4, true, false, rng);
    linear.psi[0] = formTable(4, profile(2, 4, 0.5, 3, 1));
    for (const Case* c : {&perEdge, &noForm, &linear}) {
        Options o;
        o.psiForm = 0;
        const CallResult table = callBp(*c, o, 7);
        o.psiForm = 2;
        const CallResult formed = callBp(*c, o, 7);
        ASSERT_TRUE(formed.ok) << formed.error;
        EXPECT_EQ(mxGetPr(formed.out[6].get())[0], 0) << c->name;
        for (std::size_t i : {0u, 1u, 2u}) EXPECT_TRUE(bitsOf(data(formed, i)) == bitsOf(data(table, i))) << c->name;
    }
}

// Bad input ends the call with a message naming it, for any result count,
// and leaves nothing behind.
TEST(BpOptions, RefusesBadInput) {
    std::mt19937 rng(31);
    const Case c = makeCase("chain", chain(3), 2, false, false, rng);
    struct Bad {
        const char* what;
        std::function<void(Case&, Options&)> change;
        const char* message;
    };
    const std::vector<Bad> table = {
        {"damping 1", [](Case&, Options& o) { o.damping = 1; }, "Damping must be a number in [0, 1)"},
        {"damping NaN", [](Case&, Options& o) { o.damping = NAN; }, "Damping must be a number in [0, 1)"},
        {"negative damping", [](Case&, Options& o) { o.damping = -0.5; }, "Damping must be a number in [0, 1)"},
        {"maximize 2", [](Case&, Options& o) { o.maximize = 2; }, "Maximize must be 0 or 1"},
        {"maximize complex", [](Case& k, Options& o) { k.complex = true; k.node[0] = cd(1, 0.5); o.maximize = 1; },
         "Maximize needs real potentials"},
        {"messages 3 x 2", [](Case&, Options& o) { o.messages.assign(6, 0.5); }, "Messages must be 2m x nStates (4 x 2)"},
        {"complex messages, real model", [](Case&, Options& o) { o.messages.assign(8, cd(0.5, 0.1)); }, "Messages must be real"},
        {"psi 3 x 3", [](Case& k, Options&) { k.psi.assign(2, std::vector<cd>(9, 1.0)); }, "psi must be nStates x nStates"},
        {"psi per edge, one too few", [](Case& k, Options&) { k.g.edges.push_back({0, 2}); },
         "psi must be nStates x nStates"},
        {"negative threads", [](Case&, Options& o) { o.threads = -1; }, "Threads must be a whole number >= 0"},
        {"verbose NaN", [](Case&, Options& o) { o.verbose = NAN; }, "Verbose must be finite"},
        {"MaxIter infinite", [](Case&, Options& o) { o.maxIter = INFINITY; }, "MaxIter must be finite"},
        {"schedule 3", [](Case&, Options& o) { o.schedule = 3; }, "Schedule must be 0 (parallel), 1 (sequential) or 2"},
        {"schedule NaN", [](Case&, Options& o) { o.schedule = NAN; }, "Schedule must be finite"},
        {"PsiForm 3", [](Case&, Options& o) { o.psiForm = 3; }, "PsiForm must be 0 (the table), 1"},
        {"PsiForm complex", [](Case& k, Options& o) { k.complex = true; k.node[0] = cd(1, 0.5); o.psiForm = 1; },
         "PsiForm 1 or 2 needs real potentials"},
    };
    for (const Bad& b : table)
        for (int nlhs : {0, 5}) {
            Case k = c;
            Options o;
            b.change(k, o);
            const CallResult r = callBp(k, o, nlhs);
            EXPECT_FALSE(r.ok) << b.what;
            EXPECT_NE(r.error.find(b.message), std::string::npos) << b.what << ": " << r.error;
        }
}

}  // namespace
