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
CallResult callOnStar(const std::string& module, const std::string& variant, const Graph& g, const Potentials<T>& p) {
    const Star s = starOf(g);
    const std::size_t S = static_cast<std::size_t>(p.nStates);
    std::vector<host::Array> in;
    in.push_back(potentialArray({S, S, static_cast<std::size_t>(s.nEdges())}, edgeArray(g, s, p)));
    in.push_back(potentialArray({static_cast<std::size_t>(g.nNodes), S}, p.phi));
    in.push_back(host::scalar(0));
    in.push_back(host::scalar(10));
    in.push_back(host::scalar(1e-12));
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

}  // namespace
