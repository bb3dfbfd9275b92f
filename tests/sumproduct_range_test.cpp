// Kestrane and Vossiter where products of messages leave the range of double.
//
// A star is a tree, so sum-product is exact on it, and its marginals have a
// closed form that can be evaluated in logarithms, far from any underflow:
// with c_i(h) = Σ_x ψ_i(h, x)·φ_i(x) the message of leaf i into the hub,
//     hub          b_0(h)    ∝ φ_0(h) · Π_i c_i(h)
//     leaf j       b_j(x)    ∝ φ_j(x) · Σ_h ψ_j(h, x) · φ_0(h) · Π_{i≠j} c_i(h)
//     edge 0 → j   P(h, x)   ∝ φ_0(h) · Π_{i≠j} c_i(h) · ψ_j(h, x) · φ_j(x)
// (ψ_j indexed (hub, leaf), the hub being the lower-numbered end).  With 2,000
// leaves of ordinary potentials the product of the hub's messages is about
// 4^-2000, far below the smallest double.
#include "harness.h"

#include <cstring>

namespace {

using namespace starmrf::test;
using cd = std::complex<double>;
using host::CallResult;

bool isFinite(double x) { return std::isfinite(x); }
bool isFinite(const cd& z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// Normalised exp(L(s)), shifted by the largest real part first.
template <typename T>
std::vector<T> normalisedExp(const std::vector<T>& L) {
    double shift = -INFINITY;
    for (const T& l : L) shift = std::max(shift, std::real(l));
    std::vector<T> v(L.size());
    T Z(0);
    for (std::size_t s = 0; s < L.size(); ++s) Z += v[s] = std::exp(L[s] - shift);
    for (T& x : v) x /= Z;
    return v;
}

template <typename T>
struct StarMarginals {
    std::vector<std::vector<T>> node;  // node[n][s]
    std::vector<std::vector<T>> pair;  // pair[j - 1](h + S·x), edge 0 → j
};

// The closed form above, every product taken as a sum of (complex) logarithms.
template <typename T>
StarMarginals<T> starMarginals(const Graph& g, const Potentials<T>& p) {
    const int S = p.nStates, V = g.nNodes, leaves = V - 1;
    auto phi = [&](int n, int s) { return p.phi[static_cast<std::size_t>(n + V * s)]; };
    auto psi = [&](int j, int h, int x) { return p.psi[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(h + S * x)]; };
    std::vector<std::vector<T>> logC(static_cast<std::size_t>(leaves) + 1, std::vector<T>(static_cast<std::size_t>(S)));
    std::vector<T> L(static_cast<std::size_t>(S));
    for (int h = 0; h < S; ++h) L[static_cast<std::size_t>(h)] = std::log(phi(0, h));
    for (int j = 1; j <= leaves; ++j)
        for (int h = 0; h < S; ++h) {
            T c(0);
            for (int x = 0; x < S; ++x) c += psi(j, h, x) * phi(j, x);
            logC[static_cast<std::size_t>(j)][static_cast<std::size_t>(h)] = std::log(c);
            L[static_cast<std::size_t>(h)] += std::log(c);
        }
    StarMarginals<T> m;
    m.node.push_back(normalisedExp(L));
    for (int j = 1; j <= leaves; ++j) {
        std::vector<T> cavity(static_cast<std::size_t>(S));
        for (int h = 0; h < S; ++h) cavity[static_cast<std::size_t>(h)] = L[static_cast<std::size_t>(h)] - logC[static_cast<std::size_t>(j)][static_cast<std::size_t>(h)];
        const std::vector<T> into = normalisedExp(cavity);
        std::vector<T> pair(static_cast<std::size_t>(S * S)), leaf(static_cast<std::size_t>(S), T(0));
        T Z(0);
        for (int h = 0; h < S; ++h)
            for (int x = 0; x < S; ++x) {
                const T q = into[static_cast<std::size_t>(h)] * psi(j, h, x) * phi(j, x);
                pair[static_cast<std::size_t>(h + S * x)] = q;
                leaf[static_cast<std::size_t>(x)] += q;
                Z += q;
            }
        for (T& q : pair) q /= Z;
        for (T& q : leaf) q /= Z;
        m.node.push_back(leaf);
        m.pair.push_back(pair);
    }
    return m;
}

template <typename T>
host::Array potentialArray(const host::Dims& dims, const std::vector<T>& v) {
    if constexpr (std::is_same_v<T, double>)
        return host::realArray(dims, v);
    else
        return host::complexArray(dims, v);
}

template <typename T>
std::vector<T> resultData(const mxArray* a) {
    if constexpr (std::is_same_v<T, double>)
        return host::realData(a);
    else
        return host::complexData(a);
}

template <typename T>
CallResult callOnStar(const std::string& module, const std::string& variant, const Graph& g, const Potentials<T>& p,
                      double maxIter = 10, double optTol = 1e-12) {
    const Star s = starOf(g);
    const std::size_t S = static_cast<std::size_t>(p.nStates);
    std::vector<host::Array> in;
    in.push_back(potentialArray({S, S, static_cast<std::size_t>(s.nEdges())}, edgeArray(g, s, p)));
    in.push_back(potentialArray({static_cast<std::size_t>(g.nNodes), S}, p.phi));
    in.push_back(host::scalar(0));
    in.push_back(host::scalar(maxIter));
    in.push_back(host::scalar(optTol));
    in.push_back(host::int32Column(s.starV));
    in.push_back(host::int32Column(s.starE));
    std::vector<const mxArray*> list;
    for (auto& a : in) list.push_back(a.get());
    host::Module m(modulePath(module, variant));
    CallResult r = m.call(4, list);
    EXPECT_FALSE(r.inputsChanged || r.slotOverrun || r.leakedBlocks || r.leakedArrays) << r.faults();
    return r;
}

struct StarCase {
    const char* name;
    int leaves, nStates;
    double hubScale;  // the hub's node potentials are multiplied by this
    std::vector<std::string> variants;
};

const std::vector<std::string> kPlain = {"linux", "windows"};
const std::vector<std::string> kEvery = {"linux", "windows", "linux-debug1", "windows-debug1", "linux-debug2"};

const std::vector<StarCase> kStarCases = {
    {"2,000 leaves", 2000, 4, 1.0, kPlain},
    {"20,000 leaves", 20000, 4, 1.0, kPlain},
    // 1e-300 · 2^-80 is below the smallest double after a few factors, within
    // reach of the traced builds, which look up every factor.
    {"80 leaves, hub potentials near the bottom of the range", 80, 2, 1e-300, kEvery},
    {"80 leaves, hub potentials near the top of the range", 80, 2, 1e300, kEvery},
};

template <typename T>
void checkStars(const std::string& module, double imag) {
    std::mt19937 rng(29);
    for (const StarCase& c : kStarCases) {
        const Graph g = star(c.leaves);
        Potentials<T> p = randomPotentials<T>(g, c.nStates, rng, 0.5, 1.5, imag);
        for (int h = 0; h < c.nStates; ++h) p.phi[static_cast<std::size_t>(g.nNodes * h)] *= c.hubScale;
        const StarMarginals<T> exact = starMarginals(g, p);
        const Star s = starOf(g);
        const int V = g.nNodes, S = c.nStates;
        for (const std::string& variant : c.variants) {
            SCOPED_TRACE(module + " " + variant + ", " + c.name);
            CallResult r = callOnStar(module, variant, g, p);
            ASSERT_TRUE(r.ok) << r.error;
            const std::vector<T> bel = resultData<T>(r.out[0].get()), pair = resultData<T>(r.out[3].get());
            double worstBel = 0, worstPair = 0;
            int nonFinite = 0;  // NaN would pass the comparisons below
            for (int n = 0; n < V; ++n)
                for (int x = 0; x < S; ++x) {
                    const T b = bel[static_cast<std::size_t>(n + V * x)];
                    nonFinite += !isFinite(b);
                    worstBel = std::max(worstBel, std::abs(b - exact.node[static_cast<std::size_t>(n)][static_cast<std::size_t>(x)]));
                }
            for (int j = 1; j < V; ++j) {
                const std::size_t k = static_cast<std::size_t>(s.index(0, j));
                for (int i = 0; i < S * S; ++i) {
                    const T q = pair[k * static_cast<std::size_t>(S * S) + static_cast<std::size_t>(i)];
                    nonFinite += !isFinite(q);
                    worstPair = std::max(worstPair, std::abs(q - exact.pair[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i)]));
                }
            }
            EXPECT_EQ(nonFinite, 0);
            EXPECT_LT(worstBel, 1e-9);
            EXPECT_LT(worstPair, 1e-9);
        }
    }
}

TEST(ProductRange, KestraneStarsMatchTheClosedForm) { checkStars<double>("Kestrane", 0.0); }

TEST(ProductRange, VossiterStarsMatchTheClosedForm) { checkStars<cd>("Vossiter", 0.3); }

// Rows of wide range whose plain products stay in range: each must be used as
// it is, small entries included.  psi = identity, 5 sweeps, OptTol -1; the
// star's closed form gives every belief and pairwise table.
struct WideRowCase {
    const char* name;
    std::vector<double> hub;                  // the hub's NodePot row
    std::vector<std::vector<double>> leaves;  // one NodePot row per leaf
};

const std::vector<WideRowCase> kWideRows = {
    {"hub [1e300 1e-100], two leaves [1e-200 1]", {1e300, 1e-100}, {{1e-200, 1}, {1e-200, 1}}},
    {"hub [1e300 1e-100], five leaves [1e-80 1]", {1e300, 1e-100}, std::vector<std::vector<double>>(5, {1e-80, 1})},
    {"hub [1e300 1e-25], leaves [1e-160 1] and [1e-165 1]", {1e300, 1e-25}, {{1e-160, 1}, {1e-165, 1}}},
    {"hub [1e-300 1e100], twelve leaves [1 1e-33]", {1e-300, 1e100}, std::vector<std::vector<double>>(12, {1, 1e-33})},
    {"hub [1e300 1e-300], three leaves [1e-200 1]", {1e300, 1e-300}, std::vector<std::vector<double>>(3, {1e-200, 1})},
};

template <typename T>
Potentials<T> wideRowModel(const WideRowCase& c, Graph* g) {
    const int L = static_cast<int>(c.leaves.size()), V = L + 1;
    *g = star(L);
    Potentials<T> p;
    p.nStates = 2;
    p.phi.resize(static_cast<std::size_t>(2 * V));
    for (int s = 0; s < 2; ++s) {
        p.phi[static_cast<std::size_t>(V * s)] = c.hub[static_cast<std::size_t>(s)];
        for (int l = 0; l < L; ++l) p.phi[static_cast<std::size_t>(l + 1 + V * s)] = c.leaves[static_cast<std::size_t>(l)][static_cast<std::size_t>(s)];
    }
    p.psi.assign(static_cast<std::size_t>(L), {T(1), T(0), T(0), T(1)});
    return p;
}

// starmrf_bp_mex on the same star: psi per edge (hub, leaf), default options.
CallResult callBpOnStar(const std::string& variant, const Graph& g, const Potentials<double>& p) {
    const Star s = starOf(g);
    const int E = s.nEdges(), m = static_cast<int>(g.edges.size());
    std::vector<std::int32_t> map(static_cast<std::size_t>(2 * E), 0);
    std::vector<double> psi;
    for (int e = 0; e < m; ++e) {
        auto [a, b] = g.edges[static_cast<std::size_t>(e)];
        map[static_cast<std::size_t>(s.index(a, b))] = e + 1;
        map[static_cast<std::size_t>(s.index(b, a))] = e + 1;
        map[static_cast<std::size_t>(E + s.index(b, a))] = 1;
        psi.insert(psi.end(), p.psi[static_cast<std::size_t>(e)].begin(), p.psi[static_cast<std::size_t>(e)].end());
    }
    std::vector<host::Array> in;
    in.push_back(host::realArray({static_cast<std::size_t>(g.nNodes), 2}, p.phi));
    in.push_back(host::realArray({2, 2, static_cast<std::size_t>(m)}, psi));
    in.push_back(host::int32Column(s.starV));
    in.push_back(host::int32Column(s.starE));
    in.push_back(host::int32Array({static_cast<std::size_t>(E), 2}, map));
    for (double v : {5.0, -1.0, 0.0, 0.0}) in.push_back(host::scalar(v));
    in.push_back(host::realArray({0, 0}, {}));
    in.push_back(host::scalar(0));
    in.push_back(host::scalar(0));
    std::vector<const mxArray*> list;
    for (auto& a : in) list.push_back(a.get());
    host::Module mod(modulePath("starmrf_bp_mex", variant));
    CallResult r = mod.call(1, list);
    EXPECT_EQ(r.faults(), "");
    return r;
}

template <typename T>
double worstBelief(const std::vector<T>& bel, const StarMarginals<T>& exact, int V) {
    double worst = 0;
    for (int n = 0; n < V; ++n)
        for (int x = 0; x < 2; ++x) {
            const T b = bel[static_cast<std::size_t>(n + V * x)];
            const double d = std::abs(b - exact.node[static_cast<std::size_t>(n)][static_cast<std::size_t>(x)]);
            worst = std::max(worst, std::isnan(d) ? INFINITY : d);
        }
    return worst;
}

template <typename T>
void checkWideRows(const std::string& module) {
    for (const WideRowCase& c : kWideRows) {
        Graph g;
        const Potentials<T> p = wideRowModel<T>(c, &g);
        const StarMarginals<T> exact = starMarginals(g, p);
        const Star s = starOf(g);
        const int V = g.nNodes;
        for (const std::string& variant : kEvery) {
            SCOPED_TRACE(module + " " + variant + ", " + c.name);
            CallResult r = callOnStar(module, variant, g, p, 5, -1);
            ASSERT_TRUE(r.ok) << r.error;
            const std::vector<T> bel = resultData<T>(r.out[0].get());
            EXPECT_LT(worstBelief(bel, exact, V), 1e-12) << "hub belief " << bel[0] << " " << bel[static_cast<std::size_t>(V)]
                                                          << ", messages " << ::testing::PrintToString(resultData<T>(r.out[2].get()));
            const std::vector<T> pair = resultData<T>(r.out[3].get());
            double worstPair = 0;
            for (int j = 1; j < V; ++j)
                for (int i = 0; i < 4; ++i) {
                    const T q = pair[static_cast<std::size_t>(s.index(0, j) * 4 + i)];
                    const double d = std::abs(q - exact.pair[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i)]);
                    worstPair = std::max(worstPair, std::isnan(d) ? INFINITY : d);
                }
            EXPECT_LT(worstPair, 1e-12);
        }
    }
}

TEST(WideRows, KestraneKeepsSmallEntries) { checkWideRows<double>("Kestrane"); }

TEST(WideRows, VossiterKeepsSmallEntries) { checkWideRows<cd>("Vossiter"); }

TEST(WideRows, FrontDoorKeepsSmallEntries) {
    for (const WideRowCase& c : kWideRows) {
        Graph g;
        const Potentials<double> p = wideRowModel<double>(c, &g);
        const StarMarginals<double> exact = starMarginals(g, p);
        for (const std::string& variant : {"linux", "windows", "linux-debug1"}) {
            SCOPED_TRACE(std::string(variant) + ", " + c.name);
            CallResult r = callBpOnStar(variant, g, p);
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_LT(worstBelief(host::realData(r.out[0].get()), exact, g.nNodes), 1e-12);
        }
    }
}

// A product brought near 1 meets EdgePot 1e300: the normaliser's squared
// modulus must not overflow.  Two nodes, NodePot 1e-150, every EdgePot entry
// 1e300: messages and beliefs [0.5 0.5], converged.
TEST(WideRows, VossiterNormaliserOfHugeEdgePotentials) {
    const Graph g = chain(2);
    Potentials<cd> p;
    p.nStates = 2;
    p.phi.assign(4, cd(1e-150, 0));
    p.psi.assign(1, std::vector<cd>(4, cd(1e300, 0)));
    for (const std::string& variant : kEvery) {
        SCOPED_TRACE(variant);
        CallResult r = callOnStar("Vossiter", variant, g, p, 5, 1e-4);
        ASSERT_TRUE(r.ok) << r.error;
        for (int i : {0, 2})
            for (const cd& z : resultData<cd>(r.out[static_cast<std::size_t>(i)].get())) EXPECT_EQ(z, cd(0.5, 0)) << "result " << i + 1;
        EXPECT_EQ(r.console.find("Stopped"), std::string::npos) << r.console;
    }
}

template <typename T>
void expectSameBitsOnEveryRoad(const std::string& module, const Graph& g, const Potentials<T>& p, int sweeps);

// A complex product of factors of modulus at most 1 keeps its modulus, not
// its parts: (1.5e308 + 1.5e308i)·(0.7 + 0.7i) = 2.1e308i overflows.  Node 0
// hears 0.5 from node 1 (its slot 0) and 0.7 + 0.7i, 0.3 − 0.7i from node 2,
// so its belief product φ·0.5·(0.7 + 0.7i) stays finite and passes its
// watch, while its message to node 1 in the next sweep multiplies φ by node
// 2's message alone.  Every result must be the road as stated's, finite.
TEST(WideRows, VossiterSubProductPastTheTop) {
    const Graph g{3, {{0, 1}, {0, 2}}};
    Potentials<cd> p;
    p.nStates = 2;
    p.phi = {cd(1.5e308, 1.5e308), cd(1, 0), cd(1, 0), cd(1, 0), cd(0, 0), cd(0, 0)};
    p.psi = {{cd(0.5, 0), cd(0.5, 0), cd(1, 0), cd(1, 0)}, {cd(0.7, 0.7), cd(0.3, -0.7), cd(1, 0), cd(1, 0)}};
    expectSameBitsOnEveryRoad("Vossiter", g, p, 3);
    for (const std::string& variant : {"linux", "windows"}) {
        CallResult r = callOnStar("Vossiter", variant, g, p, 3, -1);
        ASSERT_TRUE(r.ok) << r.error;
        for (int i = 0; i < 4; ++i)
            for (const cd& z : resultData<cd>(r.out[static_cast<std::size_t>(i)].get()))
                EXPECT_TRUE(isFinite(z)) << variant << ", result " << i + 1 << ": " << z;
    }
}

// The traced builds (the road as stated) against the fast road of the same
// platform, every result bit for bit after the given sweeps.
template <typename T>
void expectSameBitsOnEveryRoad(const std::string& module, const Graph& g, const Potentials<T>& p, int sweeps) {
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (const auto& [fast, traced] : {std::pair<std::string, std::string>{"linux", "linux-debug1"},
                                       {"linux", "linux-debug2"}, {"windows", "windows-debug1"}}) {
        SCOPED_TRACE(module + " " + fast + " / " + traced);
        CallResult a = callOnStar(module, fast, g, p, sweeps, -1), b = callOnStar(module, traced, g, p, sweeps, -1);
        ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
        for (int i = 0; i < 4; ++i) {
            const mxArray *x = a.out[static_cast<std::size_t>(i)].get(), *y = b.out[static_cast<std::size_t>(i)].get();
            const std::size_t n = mxGetNumberOfElements(x);
            ASSERT_EQ(n, mxGetNumberOfElements(y));
            int differ = 0;
            for (const auto& [px, py] : {std::pair{mxGetPr(x), mxGetPr(y)}, std::pair{mxGetPi(x), mxGetPi(y)}})
                for (std::size_t k = 0; px && py && k < n; ++k) differ += !same(px[k], py[k]);
            EXPECT_EQ(differ, 0) << "result " << i + 1;
        }
    }
}

// Every road the same bits on every input: the traced builds (the road as
// stated) against the fast road of the same platform, on stars and loopy
// graphs of nodes up to and past the register degree, with potentials drawn
// over the whole range of double (zeros among them).
template <typename T>
void sameBitsOnEveryRoad(const std::string& module) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> mant(1.0, 10.0), expo(-300, 300), unit(0, 1);
    auto draw = [&]() -> T {
        const double x = unit(rng) < 0.08 ? 0.0 : mant(rng) * std::pow(10.0, std::floor(expo(rng)));
        if constexpr (std::is_same_v<T, double>)
            return x;
        else
            return T(x, x * (unit(rng) - 0.5) * 0.2);
    };
    for (int trial = 0; trial < 40; ++trial) {
        const Graph g = trial % 2 ? star(2 + trial % 9) : randomLoopy(6 + trial % 5, 2 + trial % 4, rng);
        const int S = 2 + trial % 3;
        Potentials<T> p;
        p.nStates = S;
        p.phi.resize(static_cast<std::size_t>(g.nNodes * S));
        for (auto& x : p.phi) x = draw();
        p.psi.assign(g.edges.size(), std::vector<T>(static_cast<std::size_t>(S * S)));
        for (auto& m : p.psi)
            for (auto& x : m) x = unit(rng) < 0.5 ? draw() : T(mant(rng));
        SCOPED_TRACE("trial " + std::to_string(trial));
        expectSameBitsOnEveryRoad(module, g, p, 3);
    }
}

// Products that end just above or below the bottom of the watch: node
// potentials of a few times the smallest normal number on a grid (degree up
// to 4), edge potentials of ordinary size, so that the belief products of
// some nodes pass their watch and those of others fail it, sweep after sweep;
// a slot product formed unwatched from a passed belief product must still
// give the bits of the road as stated.
template <typename T>
void sameBitsNearTheBottom(const std::string& module) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0, 1);
    const Graph g = grid(4);
    for (const double bottom : {0x1p-1019, 0x1p-1016, 0x1p-1010, 1e-300}) {
        for (const int S : {2, 3}) {
            Potentials<T> p;
            p.nStates = S;
            p.phi.resize(static_cast<std::size_t>(g.nNodes * S));
            for (auto& x : p.phi) {
                const double re = bottom * (0.5 + 4 * unit(rng));
                if constexpr (std::is_same_v<T, double>)
                    x = re;
                else
                    x = T(re, re * (unit(rng) - 0.5) * 0.2);
            }
            p.psi.assign(g.edges.size(), std::vector<T>(static_cast<std::size_t>(S * S)));
            for (auto& m : p.psi)
                for (auto& x : m) x = T(0.5 + unit(rng));
            SCOPED_TRACE("NodePot near " + std::to_string(std::log2(bottom)) + ", S = " + std::to_string(S));
            expectSameBitsOnEveryRoad(module, g, p, 6);
        }
    }
}

TEST(WideRows, KestraneSameBitsNearTheBottom) { sameBitsNearTheBottom<double>("Kestrane"); }

TEST(WideRows, VossiterSameBitsNearTheBottom) { sameBitsNearTheBottom<cd>("Vossiter"); }

TEST(WideRows, KestraneSameBitsOnEveryRoad) { sameBitsOnEveryRoad<double>("Kestrane"); }

TEST(WideRows, VossiterSameBitsOnEveryRoad) { sameBitsOnEveryRoad<cd>("Vossiter"); }

// The normal builds never form the oriented potential (only its trace line
// prints it): 4,000 states on one node without edges fit in 16 MB, where an
// nStates x nStates block alone takes 128 MB (the traced builds still
// allocate it).
TEST(Resources, NoStateSquaredBlockOutsideTraces) {
    const std::size_t S = 4000;
    for (const char* module : {"Kestrane", "Vossiter"}) {
        SCOPED_TRACE(module);
        std::vector<host::Array> in;
        const bool complex = std::string(module) == "Vossiter";
        in.push_back(complex ? host::complexArray({S, S, 0}, {}) : host::realArray({S, S, 0}, {}));
        in.push_back(complex ? host::complexArray({1, S}, std::vector<cd>(S, cd(1, 0)))
                             : host::realArray({1, S}, std::vector<double>(S, 1.0)));
        for (double v : {0.0, 3.0, 1e-9}) in.push_back(host::scalar(v));
        in.push_back(host::int32Column({1, 1}));
        in.push_back(host::int32Column({}));
        std::vector<const mxArray*> list;
        for (auto& a : in) list.push_back(a.get());
        host::Module m(modulePath(module, "linux"));
        host::setAllocationLimit(std::size_t(16) << 20);
        CallResult r = m.call(4, list);
        host::setAllocationLimit(std::size_t(8) << 30);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(host::dims(r.out[0].get()), (host::Dims{1, S}));
    }
}

}  // namespace
