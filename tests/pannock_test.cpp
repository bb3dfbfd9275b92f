// Pannock through the stand-in host: validation, the mean-field sweeps against
// independent oracles (a std::complex reimplementation and the fixed-point
// equations), the free energy and its entropy guard, the literal baseline,
// output slots and trace lines, in the Linux and Windows builds.
#include "harness.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace {

using namespace starmrf::test;
using cd = std::complex<double>;
using host::Array;

// ---------------------------------------------------------------- fixtures

struct TestModel {
    int V = 0, S = 0, E = 0;
    std::vector<cd> node;  // V x S, column-major
    std::vector<cd> edge;  // S x S x E, column-major
    std::vector<std::int32_t> starV, starE;  // 1-based, as a caller passes them

    cd phi(int n, int s) const { return node[std::size_t(n + V * s)]; }
    cd psi(int s, int t, int k) const { return edge[std::size_t(s + S * (t + S * k))]; }
};

TestModel fromGraph(const Graph& g, int S, std::mt19937& rng, double imag = 0.3) {
    Star st = starOf(g);
    TestModel m;
    m.V = g.nNodes;
    m.S = S;
    m.E = st.nEdges();
    m.starV = st.starV;
    m.starE = st.starE;
    std::uniform_real_distribution<double> nodeRe(0.1, 1.0), edgeRe(0.5, 1.5), im(-imag, imag);
    for (int i = 0; i < m.V * S; ++i) m.node.emplace_back(nodeRe(rng), im(rng));
    // Every directed slice drawn on its own: nothing may pass for a transpose.
    for (int i = 0; i < S * S * m.E; ++i) m.edge.emplace_back(edgeRe(rng), im(rng));
    return m;
}

// Nodes without edges and the given node-potential rows.
TestModel isolated(int S, const std::vector<std::vector<cd>>& rows) {
    TestModel m;
    m.V = int(rows.size());
    m.S = S;
    m.node.resize(std::size_t(m.V * S));
    for (int n = 0; n < m.V; ++n)
        for (int s = 0; s < S; ++s) m.node[std::size_t(n + m.V * s)] = rows[std::size_t(n)][std::size_t(s)];
    m.starV.assign(std::size_t(m.V + 1), 1);
    return m;
}

// Two nodes joined by one edge: edge index 0 is 0 -> 1, edge index 1 is 1 -> 0.
TestModel twoNodes() {
    TestModel m;
    m.V = 2;
    m.S = 2;
    m.E = 2;
    m.node = {{1.0, 0.5}, {0.5, 0.2}, {2.0, -0.1}, {1.0, 0.0}};
    m.edge = {{2.0, 0.1}, {0.5, 0.1}, {1.0, 0.1}, {1.0, 0.1},     // slice 0
              {1.0, -0.2}, {1.5, 0.3}, {0.25, -0.2}, {2.0, -0.2}};  // slice 1
    m.starV = {1, 2, 3};
    m.starE = {2, 1};
    return m;
}

struct Args {
    std::vector<Array> arrays;
    std::vector<const mxArray*> list() const {
        std::vector<const mxArray*> p;
        for (const auto& a : arrays) p.push_back(a.get());
        return p;
    }
};

Args argsOf(const TestModel& m, double maxIter, double optTol) {
    Args a;
    a.arrays.push_back(host::complexArray({std::size_t(m.S), std::size_t(m.S), std::size_t(m.E)}, m.edge));
    a.arrays.push_back(host::complexArray({std::size_t(m.V), std::size_t(m.S)}, m.node));
    a.arrays.push_back(host::scalar(maxIter));
    a.arrays.push_back(host::scalar(optTol));
    a.arrays.push_back(host::int32Column(m.starV));
    a.arrays.push_back(host::int32Column(m.starE));
    return a;
}

const host::Module& module(const std::string& name, const std::string& variant) {
    static std::map<std::string, std::unique_ptr<host::Module>> loaded;
    auto& slot = loaded[name + "/" + variant];
    if (!slot) slot = std::make_unique<host::Module>(modulePath(name, variant));
    return *slot;
}

struct Outcome {
    host::CallResult call;
    std::vector<cd> bel, pair;
    double sweeps = -1;
    cd F;
};

Outcome run(const std::string& variant, const TestModel& m, double maxIter, double optTol,
            const std::string& name = "Pannock") {
    Args a = argsOf(m, maxIter, optTol);
    Outcome o;
    o.call = module(name, variant).call(4, a.list());
    if (o.call.ok) {
        o.bel = host::complexData(o.call.out[0].get());
        o.sweeps = host::realData(o.call.out[1].get())[0];
        o.pair = host::complexData(o.call.out[2].get());
        o.F = host::complexData(o.call.out[3].get())[0];
    }
    return o;
}

bool isWindows(const std::string& variant) { return variant.rfind("windows", 0) == 0; }

// The status line of a build with the trace switch off.
std::string status(const std::string& variant, bool converged, int sweeps) {
    std::string prefix = isWindows(variant) ? "PNK: " : "";
    if (converged)
        return isWindows(variant) ? "" : "Converged in " + std::to_string(sweeps) + " iterations\n";
    return prefix + "Stopped after maxIter = " + std::to_string(sweeps) + " iterations\n";
}

bool sameBits(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
bool sameValues(const std::vector<cd>& a, const std::vector<cd>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameBits(a[i].real(), b[i].real()) || !sameBits(a[i].imag(), b[i].imag())) return false;
    return true;
}

double maxRelDiff(const std::vector<cd>& a, const std::vector<cd>& b) {
    if (a.size() != b.size()) return INFINITY;
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        double e = std::abs(a[i] - b[i]) / std::max(1.0, std::abs(b[i]));
        d = std::isnan(e) ? INFINITY : std::max(d, e);
    }
    return d;
}

// ------------------------------------------- an independent reimplementation

// Naive mean field in std::complex: sequential in-place sweeps, summed
// absolute changes, products of node beliefs, free energy with the guard.
struct Reference {
    std::vector<cd> bel, pair;
    int sweeps = 0;
    bool converged = false;
    cd F;
    std::vector<double> change;        // per sweep: |(Σ|Δre|, Σ|Δim|)|
    std::vector<double> largestChange;  // per sweep: largest single |Δre| or |Δim|
};

Reference reference(const TestModel& m, int maxIter, double optTol, bool windows) {
    const int V = m.V, S = m.S;
    Reference r;
    std::vector<std::vector<cd>> b(std::size_t(V), std::vector<cd>(std::size_t(S), cd(0)));
    for (int n = 0; n < V; ++n) {
        cd sum = 0;
        for (int s = 0; s < S; ++s) sum += m.phi(n, s);
        for (int s = 0; s < S; ++s) b[std::size_t(n)][std::size_t(s)] = m.phi(n, s) / sum;
    }
    while (!r.converged && r.sweeps < maxIter) {
        auto old = b;
        for (int n = 0; n < V; ++n) {
            auto& bn = b[std::size_t(n)];
            for (int s = 0; s < S; ++s) {
                cd B = 0;
                for (int k = m.starV[std::size_t(n)] - 1; k < m.starV[std::size_t(n) + 1] - 1; ++k)
                    for (int t = 0; t < S; ++t)
                        B += b[std::size_t(m.starE[std::size_t(k)] - 1)][std::size_t(t)] * std::log(m.psi(s, t, k));
                bn[std::size_t(s)] = m.phi(n, s) * std::exp(B);
            }
            cd sum = 0;
            for (int s = 0; s < S; ++s) sum += bn[std::size_t(s)];
            for (int s = 0; s < S; ++s) bn[std::size_t(s)] /= sum;
        }
        double eR = 0, eI = 0, largest = 0;
        r.converged = true;
        for (int n = 0; n < V; ++n)
            for (int s = 0; s < S; ++s) {
                cd d = b[std::size_t(n)][std::size_t(s)] - old[std::size_t(n)][std::size_t(s)];
                eR += std::abs(d.real());
                eI += std::abs(d.imag());
                largest = std::max({largest, std::abs(d.real()), std::abs(d.imag())});
                double e2 = eR * eR + eI * eI, tol2 = optTol * optTol;
                if (windows ? !(tol2 > e2) : e2 >= tol2) r.converged = false;
            }
        r.change.push_back(std::sqrt(eR * eR + eI * eI));
        r.largestChange.push_back(largest);
        ++r.sweeps;
    }
    r.bel.resize(std::size_t(V * S));
    for (int n = 0; n < V; ++n)
        for (int s = 0; s < S; ++s) r.bel[std::size_t(n + V * s)] = b[std::size_t(n)][std::size_t(s)];
    r.pair.assign(std::size_t(S * S * m.E), 0);
    cd U1 = 0, U2 = 0, S1 = 0;
    for (int n = 0; n < V; ++n) {
        const auto& bn = b[std::size_t(n)];
        for (int s = 0; s < S; ++s) {
            U1 += bn[std::size_t(s)] * std::log(m.phi(n, s));
            cd x = bn[std::size_t(s)];
            if (x.real() + x.imag() >= 1e-6) S1 += x * std::log(x);
        }
        for (int k = m.starV[std::size_t(n)] - 1; k < m.starV[std::size_t(n) + 1] - 1; ++k) {
            const int nb = m.starE[std::size_t(k)] - 1;
            for (int s = 0; s < S; ++s)
                for (int t = 0; t < S; ++t) {
                    cd P = bn[std::size_t(s)] * b[std::size_t(nb)][std::size_t(t)];
                    r.pair[std::size_t(s + S * (t + S * k))] = P;
                    if (nb < n) U2 += P * std::log(m.psi(s, t, k));
                }
        }
    }
    r.F = -U2 - U1 + S1;
    return r;
}

class PannockTest : public ::testing::TestWithParam<std::string> {
protected:
    std::string variant() const { return GetParam(); }
    bool windows() const { return isWindows(GetParam()); }
};

// ---------------------------------------------------------------- validation

struct Refusal {
    const char* what;
    std::function<void(Args&)> change;
    const char* message;
};

// A valid call changed in one or more places; the first failing rule speaks.
// The logarithms of EdgePot formed over several threads on a graph large
// enough to split them (356,400 entries), reverse slices equal, transposed,
// equal but for the sign of a zero, or drawn on their own: every result the
// same bits for every STARMRF_THREADS, after no sweep and after sweeps.
TEST_P(PannockTest, EveryThreadCountGivesTheSameBits) {
    std::mt19937 rng(83);
    const Graph g = grid(100);
    TestModel m = fromGraph(g, 3, rng);
    const Star st = starOf(g);
    const int S = m.S;
    for (std::size_t e = 0; e < g.edges.size(); ++e) {
        const int k = st.index(g.edges[e].first, g.edges[e].second), r = st.index(g.edges[e].second, g.edges[e].first);
        for (int s = 0; s < S; ++s)
            for (int t = 0; t < S; ++t) {
                cd& to = m.edge[std::size_t(s + S * (t + S * r))];
                const cd from = m.edge[std::size_t(s + S * (t + S * k))], mirrored = m.edge[std::size_t(t + S * (s + S * k))];
                if (e % 4 == 0) to = from;
                if (e % 4 == 1) to = mirrored;
                if (e % 4 == 2) to = cd(from.real(), s == t ? -0.0 : from.imag());
            }
        if (e % 4 == 2)
            for (int s = 0; s < S; ++s) m.edge[std::size_t(s + S * (s + S * k))].imag(0.0);
    }
    for (double maxIter : {0.0, 4.0}) {
        Args a = argsOf(m, maxIter, 1e-9);
        ::setenv("STARMRF_THREADS", "1", 1);
        const host::CallResult one = module("Pannock", GetParam()).call(5, a.list());
        ASSERT_TRUE(one.ok) << one.error;
        for (const char* threads : {"2", "3", "7"}) {
            ::setenv("STARMRF_THREADS", threads, 1);
            const host::CallResult many = module("Pannock", GetParam()).call(5, a.list());
            ASSERT_TRUE(many.ok) << many.error;
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_TRUE(starmrf::test::sameBits(many.out[i].get(), one.out[i].get())) << threads << " threads, result " << i + 1;
        }
        ::unsetenv("STARMRF_THREADS");
    }
}

// The run reports of two calls hold the same bits in every field.
bool sameReport(const mxArray* a, const mxArray* b) {
    if (mxGetNumberOfFields(a) != mxGetNumberOfFields(b)) return false;
    for (int f = 0; f < mxGetNumberOfFields(a); ++f) {
        const mxArray* x = mxGetFieldByNumber(a, 0, f);
        const mxArray* y = mxGetField(b, 0, mxGetFieldNameByNumber(a, f));
        if (!y || mxGetClassID(x) != mxGetClassID(y)) return false;
        if (mxIsLogical(x) ? mxGetNumberOfElements(x) != mxGetNumberOfElements(y) ||
                                 std::memcmp(mxGetData(x), mxGetData(y), mxGetNumberOfElements(x)) != 0
                           : !starmrf::test::sameBits(x, y))
            return false;
    }
    return true;
}

// Sweeps split over threads on graphs other than the grid: a band of random
// edges (nodes joined only to numbers at most 40 away, so that the split
// has room: the internal tests check that such a band is split), runs that
// name their own node or a partner that does not name them back, a state
// count without a fixed form, a tolerance that stops the run on the way
// (the converged flag and the last change come from sums carried across
// the parts), and a NaN in one node's potential, which spreads to its
// neighbours sweep by sweep (the run then starts again on one thread).
// Every result and the run report the same bits on every thread count.
TEST_P(PannockTest, SweepsOnThreadsGiveTheSameBitsOnAnyGraph) {
    struct Case {
        const char* name;
        int S;
        bool selfAndOneWay, nan;
        double maxIter, optTol;
        bool converges;
    };
    const std::vector<Case> cases = {
        {"band, S = 4", 4, false, false, 6, 1e-300, false},
        {"band with self and one-way entries, S = 4", 4, true, false, 6, 1e-300, false},
        {"band, S = 5", 5, false, false, 6, 1e-300, false},
        {"band, S = 2, stopped by its tolerance", 2, false, false, 100, 1e-9, true},
        {"band, a NaN in node 1200", 4, false, true, 6, 1e-300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(29);
        Graph g;
        g.nNodes = 2500;
        std::set<std::pair<int, int>> joined;
        for (int n = 0; n + 1 < g.nNodes; ++n)
            for (int e = 0; e < 2; ++e) {
                const int m = std::min(g.nNodes - 1, n + std::uniform_int_distribution<int>(1, 40)(rng));
                if (joined.insert({n, m}).second) g.edges.push_back({n, m});
            }
        TestModel m = fromGraph(g, c.S, rng);
        if (c.selfAndOneWay)
            for (int n = 0; n < m.V; n += 7) {
                // the first entry of n's run names n itself, or a node up to
                // 40 away that need not name n
                const std::size_t at = std::size_t(m.starV[std::size_t(n)] - 1);
                const int other = std::min(m.V - 1, n + (n % 3) * 20);
                if (at < std::size_t(m.starV[std::size_t(n) + 1] - 1)) m.starE[at] = std::int32_t(other + 1);
            }
        if (c.nan) m.node[std::size_t(1200 + m.V * 1)] = cd(std::nan(""), 0.0);
        Args a = argsOf(m, c.maxIter, c.optTol);
        ::setenv("STARMRF_THREADS", "1", 1);
        const host::CallResult one = module("Pannock", GetParam()).call(5, a.list());
        ASSERT_TRUE(one.ok) << one.error;
        const double sweeps = host::realData(one.out[1].get())[0];
        EXPECT_EQ(sweeps < c.maxIter, c.converges) << sweeps << " sweeps";
        for (const char* threads : {"2", "3", "8"}) {
            ::setenv("STARMRF_THREADS", threads, 1);
            const host::CallResult many = module("Pannock", GetParam()).call(5, a.list());
            ASSERT_TRUE(many.ok) << many.error;
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_TRUE(starmrf::test::sameBits(many.out[i].get(), one.out[i].get()))
                    << threads << " threads, result " << i + 1;
            EXPECT_TRUE(sameReport(many.out[4].get(), one.out[4].get())) << threads << " threads, the run report";
        }
        ::unsetenv("STARMRF_THREADS");
    }
}

TEST_P(PannockTest, RefusesBadInputInItsFixedOrder) {
    auto complexOf = [](host::Dims d) {
        std::size_t n = 1;
        for (auto e : d) n *= e;
        return host::complexArray(d, std::vector<cd>(n, cd(1, 1)));
    };
    auto realOf = [](host::Dims d) {
        std::size_t n = 1;
        for (auto e : d) n *= e;
        return host::realArray(d, std::vector<double>(n, 1.0));
    };
    auto complexSingle = [](host::Dims d) {
        std::vector<mwSize> dims(d.begin(), d.end());
        return Array(mxCreateNumericArray(mwSize(dims.size()), dims.data(), mxSINGLE_CLASS, mxCOMPLEX));
    };
    const char* kCount = "Tellimor requires SIX Inputs";
    const char* kComplex = "Inputs must be COMPLEX, full, and nonstring";
    const char* kEdge3 = "Edge evidence must be a three dimensional array";
    const char* kNode2 = "local evidence must be a two dimensional array";
    const char* kInt32 = "edge numberings must be int32";
    const std::vector<Refusal> cases = {
        {"five inputs", [](Args& a) { a.arrays.pop_back(); }, kCount},
        {"seven inputs", [](Args& a) { a.arrays.push_back(host::scalar(1)); }, kCount},
        {"no inputs", [](Args& a) { a.arrays.clear(); }, kCount},
        {"count before class", [&](Args& a) { a.arrays[1] = host::charArray("x"); a.arrays.pop_back(); }, kCount},
        {"EdgePot text", [](Args& a) { a.arrays[0] = host::charArray("abc"); }, kComplex},
        {"EdgePot real", [&](Args& a) { a.arrays[0] = realOf({2, 2, 2}); }, kComplex},
        {"EdgePot sparse", [](Args& a) { a.arrays[0] = host::sparseArray(2, 2, {1, 0, 0, 1}); }, kComplex},
        {"NodePot real", [&](Args& a) { a.arrays[1] = realOf({2, 2}); }, kComplex},
        {"NodePot sparse", [](Args& a) { a.arrays[1] = host::sparseArray(2, 2, {1, 0, 0, 1}); }, kComplex},
        {"NodePot logical", [](Args& a) { a.arrays[1] = host::logicalArray({2, 2}, {true, false, false, true}); }, kComplex},
        {"class before dimensions", [&](Args& a) { a.arrays[0] = complexOf({2, 2}); a.arrays[1] = realOf({2, 2}); }, kComplex},
        {"EdgePot 2-D", [&](Args& a) { a.arrays[0] = complexOf({2, 2}); }, kEdge3},
        {"EdgePot one slice", [&](Args& a) { a.arrays[0] = complexOf({2, 2, 1}); }, kEdge3},
        {"EdgePot 4-D", [&](Args& a) { a.arrays[0] = complexOf({2, 2, 2, 2}); }, kEdge3},
        {"EdgePot before NodePot", [&](Args& a) { a.arrays[0] = complexOf({2, 2}); a.arrays[1] = complexOf({2, 2, 2}); }, kEdge3},
        {"NodePot 3-D", [&](Args& a) { a.arrays[1] = complexOf({2, 2, 2}); }, kNode2},
        {"dimensions before star class", [&](Args& a) { a.arrays[1] = complexOf({2, 2, 2}); a.arrays[4] = host::scalar(1); }, kNode2},
        {"starV double", [](Args& a) { a.arrays[4] = host::realArray({3, 1}, {1, 2, 3}); }, kInt32},
        {"starE double", [](Args& a) { a.arrays[5] = host::realArray({2, 1}, {2, 1}); }, kInt32},
        // Our own refusals come after the fixed ones, before any result exists.
        {"star class before potential class", [&](Args& a) { a.arrays[0] = complexSingle({2, 2, 2}); a.arrays[5] = host::scalar(1); }, kInt32},
        {"EdgePot single", [&](Args& a) { a.arrays[0] = complexSingle({2, 2, 2}); }, "EdgePot and NodePot must be double arrays"},
        {"NodePot single", [&](Args& a) { a.arrays[1] = complexSingle({2, 2}); }, "EdgePot and NodePot must be double arrays"},
        {"EdgePot 3x3 slices", [&](Args& a) { a.arrays[0] = complexOf({3, 3, 2}); }, "EdgePot must be nStates x nStates x nEdges, nStates being the columns of NodePot"},
        {"EdgePot 2x3 slices", [&](Args& a) { a.arrays[0] = complexOf({2, 3, 2}); }, "EdgePot must be nStates x nStates x nEdges, nStates being the columns of NodePot"},
        {"MaxIter empty", [](Args& a) { a.arrays[2] = host::realArray({0, 0}, {}); }, "MaxIter must be a real, full, non-empty double"},
        {"MaxIter int32", [](Args& a) { a.arrays[2] = host::int32Column({3}); }, "MaxIter must be a real, full, non-empty double"},
        {"MaxIter NaN", [](Args& a) { a.arrays[2] = host::scalar(NAN); }, "MaxIter must be finite and within the 32-bit integer range"},
        {"MaxIter infinite", [](Args& a) { a.arrays[2] = host::scalar(-INFINITY); }, "MaxIter must be finite and within the 32-bit integer range"},
        {"MaxIter 2^31", [](Args& a) { a.arrays[2] = host::scalar(2147483648.0); }, "MaxIter must be finite and within the 32-bit integer range"},
        {"OptTol empty", [](Args& a) { a.arrays[3] = host::realArray({1, 0}, {}); }, "OptTol must be a real, full, non-empty double"},
        {"OptTol text", [](Args& a) { a.arrays[3] = host::charArray("t"); }, "OptTol must be a real, full, non-empty double"},
        {"MaxIter before OptTol", [](Args& a) { a.arrays[2] = host::scalar(NAN); a.arrays[3] = host::charArray("t"); }, "MaxIter must be finite and within the 32-bit integer range"},
        {"starV short", [](Args& a) { a.arrays[4] = host::int32Column({1, 2}); }, "starV must hold at least nNodes + 1 entries (nNodes = rows of NodePot)"},
        {"starE short", [](Args& a) { a.arrays[5] = host::int32Column({2}); }, "starE must hold at least nEdges entries (nEdges = third dimension of EdgePot)"},
        {"starV past the end", [](Args& a) { a.arrays[4] = host::int32Column({1, 2, 4}); }, "starV offsets must lie between 1 and nEdges + 1"},
        {"starV zero", [](Args& a) { a.arrays[4] = host::int32Column({0, 2, 3}); }, "starV offsets must lie between 1 and nEdges + 1"},
        {"one EdgePot slice per undirected edge of a chain 1 - 2 - 3", [&](Args& a) {
             a.arrays[1] = complexOf({3, 2});
             a.arrays[4] = host::int32Column({1, 2, 4, 5});
             a.arrays[5] = host::int32Column({2, 1, 3, 2});
         },
         "EdgePot has 2 slices where starE has 4 entries: it needs one slice per directed edge (two per undirected edge); "
         "see starmrf_edgepot"},
        {"starE zero", [](Args& a) { a.arrays[5] = host::int32Column({2, 0}); }, "starE neighbour numbers must lie between 1 and nNodes"},
        {"starE past nNodes", [](Args& a) { a.arrays[5] = host::int32Column({3, 1}); }, "starE neighbour numbers must lie between 1 and nNodes"},
        {"sizes before scalars", [&](Args& a) { a.arrays[0] = complexOf({3, 3, 2}); a.arrays[2] = host::scalar(NAN); }, "EdgePot must be nStates x nStates x nEdges, nStates being the columns of NodePot"},
        {"scalars before star lists", [](Args& a) { a.arrays[3] = host::charArray("t"); a.arrays[5] = host::int32Column({3, 1}); }, "OptTol must be a real, full, non-empty double"},
    };
    for (const auto& c : cases) {
        Args a = argsOf(twoNodes(), 5, 1e-4);
        c.change(a);
        host::CallResult r = module("Pannock", variant()).call(4, a.list());
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, c.message) << c.what;
        EXPECT_EQ(r.console, "") << c.what;
        EXPECT_FALSE(r.inputsChanged) << c.what;
    }
}

// Positions outside every run are never read, so they are not refused.
TEST_P(PannockTest, IgnoresStarEntriesNoRunReads) {
    TestModel m = twoNodes();
    m.E = 3;
    m.edge.resize(12, cd(7, 7));
    m.starE = {2, 1, 99};
    Outcome o = run(variant(), m, 2, 0);
    ASSERT_TRUE(o.call.ok) << o.call.error;
    for (int i = 8; i < 12; ++i) EXPECT_EQ(o.pair[std::size_t(i)], cd(0, 0)) << "slice 2 keeps its zeros";
}

// ---------------------------------------------------------- worked examples

// The two-node model, one sweep, from the mean-field equations: node 0 from
// node 1's initial beliefs, node 1 from node 0's updated ones; pairwise slices
// per edge index; the edge term through edge index 1 and slice 1 only.
TEST_P(PannockTest, TwoNodeExampleFollowsTheMeanFieldEquations) {
    const TestModel m = twoNodes();
    auto phi = [&](int n, int s) { return m.phi(n, s); };
    auto normalised = [](std::array<cd, 2> v) {
        cd z = v[0] + v[1];
        return std::array<cd, 2>{v[0] / z, v[1] / z};
    };
    std::array<cd, 2> b0 = normalised({phi(0, 0), phi(0, 1)}), b1 = normalised({phi(1, 0), phi(1, 1)});
    auto update = [&](int n, int k, const std::array<cd, 2>& other) {
        std::array<cd, 2> v;
        for (int s = 0; s < 2; ++s)
            v[std::size_t(s)] = phi(n, s) * std::exp(other[0] * std::log(m.psi(s, 0, k)) + other[1] * std::log(m.psi(s, 1, k)));
        return normalised(v);
    };
    b0 = update(0, 0, b1);
    b1 = update(1, 1, b0);
    cd U1 = 0, S1 = 0, U2 = 0;
    for (int s = 0; s < 2; ++s) {
        U1 += b0[std::size_t(s)] * std::log(phi(0, s)) + b1[std::size_t(s)] * std::log(phi(1, s));
        S1 += b0[std::size_t(s)] * std::log(b0[std::size_t(s)]) + b1[std::size_t(s)] * std::log(b1[std::size_t(s)]);
        for (int t = 0; t < 2; ++t) U2 += b1[std::size_t(s)] * b0[std::size_t(t)] * std::log(m.psi(s, t, 1));
    }
    const std::vector<cd> bel = {b0[0], b1[0], b0[1], b1[1]};
    std::vector<cd> pair(8);
    for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t) {
            pair[std::size_t(s + 2 * t)] = b0[std::size_t(s)] * b1[std::size_t(t)];
            pair[std::size_t(4 + s + 2 * t)] = b1[std::size_t(s)] * b0[std::size_t(t)];
        }

    Outcome o = run(variant(), m, 1, 1e-4);
    ASSERT_TRUE(o.call.ok) << o.call.error;
    EXPECT_EQ(o.call.console, status(variant(), false, 1));
    EXPECT_EQ(o.sweeps, 1);
    EXPECT_LT(maxRelDiff(o.bel, bel), 1e-13);
    EXPECT_LT(maxRelDiff(o.pair, pair), 1e-13);
    EXPECT_LT(std::abs(o.F - (-U2 - U1 + S1)), 1e-13);
    // Slice 0 holds b0(s)·b1(t), slice 1 its transpose.
    for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t) EXPECT_EQ(o.pair[std::size_t(s + 2 * t)], o.pair[std::size_t(4 + t + 2 * s)]);
}

// Zero sweeps leave the normalised node potentials, from which results 3 and 4
// are still computed; the limit is truncated toward zero.
TEST_P(PannockTest, SweepLimitBelowOneRunsNoSweep) {
    std::mt19937 rng(11);
    const TestModel m = fromGraph(randomLoopy(6, 3, rng), 3, rng);
    const Reference ref = reference(m, 0, 1e-4, windows());
    for (double limit : {0.0, 0.5, -3.0, -2147483648.0}) {
        Outcome o = run(variant(), m, limit, 1e-4);
        ASSERT_TRUE(o.call.ok) << o.call.error;
        EXPECT_EQ(o.call.console, status(variant(), false, 0)) << limit;
        EXPECT_EQ(o.sweeps, 0) << limit;
        EXPECT_LT(maxRelDiff(o.bel, ref.bel), 1e-14) << limit;
        EXPECT_LT(maxRelDiff(o.pair, ref.pair), 1e-14) << limit;
        EXPECT_LT(std::abs(o.F - ref.F), 1e-12) << limit;
    }
    Outcome o = run(variant(), m, 2.9, 0);
    EXPECT_EQ(o.sweeps, 2);
    EXPECT_EQ(o.call.console, status(variant(), false, 2));
}

// A complex double scalar is read by the first element of its real data, as a
// real one: each row's call gives what the call with the real parts gives.
TEST_P(PannockTest, ComplexScalarsAreReadByTheirRealParts) {
    std::mt19937 rng(11);
    const TestModel m = fromGraph(randomLoopy(6, 3, rng), 3, rng);
    struct Row {
        const char* name;
        std::size_t pos;              // argument replaced by re + i·im
        double re, im;
        double maxIter, optTol;       // the call with real scalars it must equal
    };
    const Row rows[] = {
        {"MaxIter complex(10, 0)", 2, 10, 0, 10, 1e-4},
        {"MaxIter complex(2.9, 40): two sweeps", 2, 2.9, 40, 2, 1e-4},
        {"OptTol 1e-4 + 0i", 3, 1e-4, 0, 100, 1e-4},
        {"OptTol complex(1e-3, 1)", 3, 1e-3, 1, 100, 1e-3},
    };
    for (const Row& row : rows) {
        Outcome want = run(variant(), m, row.maxIter, row.optTol);
        Args a = argsOf(m, row.maxIter, row.optTol);
        a.arrays[row.pos] = host::complexArray({1, 1}, {cd(row.re, row.im)});
        host::CallResult got = module("Pannock", variant()).call(4, a.list());
        ASSERT_TRUE(got.ok) << row.name << ": " << got.error;
        EXPECT_EQ(got.console, want.call.console) << row.name;
        EXPECT_EQ(host::realData(got.out[1].get())[0], want.sweeps) << row.name;
        EXPECT_TRUE(sameValues(host::complexData(got.out[0].get()), want.bel)) << row.name;
        EXPECT_TRUE(sameValues(host::complexData(got.out[2].get()), want.pair)) << row.name;
        EXPECT_TRUE(sameValues(host::complexData(got.out[3].get()), {want.F})) << row.name;
    }
}

// Without edges B = 0, so every sweep reproduces the normalised node
// potentials exactly; OptTol 0 never converges (0 >= 0), a negative one acts
// as its absolute value.
TEST_P(PannockTest, GraphWithoutEdgesKeepsNormalisedPotentials) {
    const TestModel m = isolated(3, {{{1, 1}, {2, -1}, {0.5, 0}}, {{0.2, 0.3}, {0.1, 0.1}, {3, -2}}});
    const Outcome start = run(variant(), m, 0, 0);
    ASSERT_TRUE(start.call.ok) << start.call.error;
    for (int s = 0; s < 3; ++s) {
        cd z = m.phi(0, 0) + m.phi(0, 1) + m.phi(0, 2);
        EXPECT_LT(std::abs(start.bel[std::size_t(2 * s)] - m.phi(0, s) / z), 1e-15);
    }
    for (int sweeps = 1; sweeps <= 4; ++sweeps) {
        Outcome o = run(variant(), m, sweeps, 0);
        EXPECT_EQ(o.sweeps, sweeps);
        EXPECT_EQ(o.call.console, status(variant(), false, sweeps));
        EXPECT_TRUE(sameValues(o.bel, start.bel)) << "after sweep " << sweeps;
    }
    for (double tol : {1e-9, -1e-9}) {
        Outcome o = run(variant(), m, 10, tol);
        EXPECT_EQ(o.sweeps, 1) << tol;
        EXPECT_EQ(o.call.console, status(variant(), true, 1)) << tol;
        EXPECT_TRUE(sameValues(o.bel, start.bel));
    }
}

// No nodes, or nodes without states: one sweep over nothing, converged; the
// free energy is 0.
TEST_P(PannockTest, EmptyModelsConvergeAfterOneSweep) {
    TestModel none;
    none.S = 2;
    none.starV = {1};
    TestModel stateless;
    stateless.V = 2;
    stateless.E = 2;
    stateless.starV = {1, 2, 3};
    stateless.starE = {2, 1};
    for (const TestModel& m : {none, stateless}) {
        Outcome o = run(variant(), m, 3, 1e-4);
        ASSERT_TRUE(o.call.ok) << o.call.error;
        EXPECT_EQ(o.sweeps, 1);
        EXPECT_EQ(o.call.console, status(variant(), true, 1));
        EXPECT_EQ(host::dims(o.call.out[0].get()), (host::Dims{std::size_t(m.V), std::size_t(m.S)}));
        EXPECT_EQ(o.F, cd(0, 0));
    }
}

// A row summing to 0 + 0i starts as NaN, without an error.  The Linux build
// lets a NaN change pass as converged (the first difference is NaN); the
// Windows build never converges then.
TEST_P(PannockTest, ZeroSumNodeTurnsNaN) {
    const TestModel m = isolated(2, {{{1, 1}, {-1, -1}}, {{1, 0}, {3, 0}}});
    Outcome o = run(variant(), m, 4, 1e-3);
    ASSERT_TRUE(o.call.ok) << o.call.error;
    EXPECT_TRUE(std::isnan(o.bel[0].real()) && std::isnan(o.bel[2].imag()));
    EXPECT_EQ(o.bel[1], cd(0.25, 0));
    EXPECT_EQ(o.sweeps, windows() ? 4 : 1);
    EXPECT_EQ(o.call.console, status(variant(), !windows(), windows() ? 4 : 1));
    EXPECT_TRUE(std::isnan(o.F.real()));
}

// ------------------------------------------------------------ the free energy

// The guard takes re + im of the belief, not its modulus.  A single node whose
// potentials sum to exactly 1 + 0i keeps them as beliefs, so U1 equals the
// full entropy sum and F = −Σ b·log b over the states the guard leaves out.
TEST_P(PannockTest, EntropyGuardTestsTheSumOfTheParts) {
    const double tiny = 1e-6, below = std::nextafter(1e-6, 0.0);
    ASSERT_EQ(tiny + (1 - tiny), 1.0);
    ASSERT_EQ(below + (1 - below), 1.0);
    const cd half(0.5, -0.5);
    struct Case {
        const char* what;
        std::vector<cd> row;
        cd F;
    } cases[] = {
        {"0.5 - 0.5i left out", {half, cd(0.5, 0.5)}, -half * std::log(half)},
        {"1e-6 included", {tiny, 1 - tiny}, 0},
        {"just below 1e-6 left out", {below, 1 - below}, -below * std::log(below)},
    };
    for (const auto& c : cases) {
        Outcome o = run(variant(), isolated(2, {c.row}), 0, 0);
        ASSERT_TRUE(o.call.ok) << o.call.error;
        EXPECT_TRUE(sameValues(o.bel, c.row)) << c.what;
        EXPECT_LT(std::abs(o.F - c.F), 1e-17 + 1e-14 * std::abs(c.F)) << c.what;
    }
}

// A belief of exactly 0 (its exponent underflows) takes no logarithm of zero:
// node 1 lists node 0 three times through slices whose state-0 row is 1e-150,
// so B(0) ≈ −1036 and exp(B(0)) = 0.
TEST_P(PannockTest, ZeroBeliefLeavesTheEntropyFinite) {
    TestModel m;
    m.V = 2;
    m.S = 2;
    m.E = 4;
    m.node = {{1, 0}, {1, 0}, {1, 0}, {1, 0}};
    m.starV = {1, 2, 5};
    m.starE = {2, 1, 1, 1};
    m.edge.assign(16, cd(1, 0));
    for (int k : {1, 2, 3})
        for (int t : {0, 1}) m.edge[std::size_t(0 + 2 * (t + 2 * k))] = 1e-150;
    Outcome o = run(variant(), m, 1, 0);
    ASSERT_TRUE(o.call.ok) << o.call.error;
    EXPECT_EQ(o.bel[1], cd(0, 0));
    EXPECT_TRUE(std::isfinite(o.F.real()) && std::isfinite(o.F.imag())) << o.F;
}

// -------------------------------------------------------------- the sweeps

// On random loopy graphs the module follows the std::complex reimplementation
// sweep by sweep.
TEST_P(PannockTest, SweepsMatchAnIndependentReimplementation) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 6; ++trial) {
        const TestModel m = fromGraph(randomLoopy(7, 4, rng), 2 + trial % 3, rng);
        for (int sweeps : {1, 2, 5}) {
            const Reference ref = reference(m, sweeps, 0, windows());
            Outcome o = run(variant(), m, sweeps, 0);
            ASSERT_TRUE(o.call.ok) << o.call.error;
            EXPECT_EQ(o.sweeps, sweeps);
            EXPECT_LT(maxRelDiff(o.bel, ref.bel), 1e-11) << trial << "/" << sweeps;
            EXPECT_LT(maxRelDiff(o.pair, ref.pair), 1e-11) << trial << "/" << sweeps;
            EXPECT_LT(std::abs(o.F - ref.F) / std::max(1.0, std::abs(ref.F)), 1e-11) << trial << "/" << sweeps;
        }
    }
}

// Converged beliefs satisfy the fixed-point equations
// b_n(s) = φ_n(s)·exp(B_n(s)) / Σ_u φ_n(u)·exp(B_n(u)).
TEST_P(PannockTest, ConvergedBeliefsAreAMeanFieldFixedPoint) {
    std::mt19937 rng(21);
    for (int trial = 0; trial < 4; ++trial) {
        const Graph g = trial % 2 ? randomTree(8, rng) : randomLoopy(8, 3, rng);
        const TestModel m = fromGraph(g, 3, rng, 0.1);
        Outcome o = run(variant(), m, 1000, 1e-13);
        ASSERT_TRUE(o.call.ok) << o.call.error;
        ASSERT_LT(o.sweeps, 1000) << "did not converge, trial " << trial;
        const auto b = [&](int n, int s) { return o.bel[std::size_t(n + m.V * s)]; };
        for (int n = 0; n < m.V; ++n) {
            std::vector<cd> v(std::size_t(m.S));
            cd z = 0;
            for (int s = 0; s < m.S; ++s) {
                cd B = 0;
                for (int k = m.starV[std::size_t(n)] - 1; k < m.starV[std::size_t(n) + 1] - 1; ++k)
                    for (int t = 0; t < m.S; ++t) B += b(m.starE[std::size_t(k)] - 1, t) * std::log(m.psi(s, t, k));
                v[std::size_t(s)] = m.phi(n, s) * std::exp(B);
                z += v[std::size_t(s)];
            }
            for (int s = 0; s < m.S; ++s) EXPECT_LT(std::abs(v[std::size_t(s)] / z - b(n, s)), 1e-11) << n << "," << s;
        }
    }
}

// Convergence is judged on the changes summed over the whole sweep, not per
// element: a tolerance above every single change of sweep k − 1 but below
// their sum still runs sweep k.  A negative tolerance behaves alike.
TEST_P(PannockTest, ConvergenceUsesSummedChanges) {
    std::mt19937 rng(3);
    const TestModel m = fromGraph(randomLoopy(6, 2, rng), 3, rng);
    const Reference free = reference(m, 12, 0, windows());
    int k = 0;
    double tol = 0;
    for (int i = 1; i + 1 < free.sweeps && !k; ++i) {
        double t = std::sqrt(free.change[std::size_t(i)] * free.change[std::size_t(i - 1)]);
        bool earlierAbove = true;
        for (int j = 0; j < i; ++j) earlierAbove = earlierAbove && free.change[std::size_t(j)] > t * 1.01;
        if (earlierAbove && free.change[std::size_t(i)] < t * 0.99 && free.largestChange[std::size_t(i - 1)] < t) {
            k = i + 1;
            tol = t;
        }
    }
    ASSERT_GT(k, 1) << "no sweep separates the two rules";
    for (double t : {tol, -tol}) {
        Outcome o = run(variant(), m, 50, t);
        EXPECT_EQ(o.sweeps, k) << t;
        EXPECT_EQ(o.call.console, status(variant(), true, k));
    }
}

// The module gives exactly the literal scheme's results (cached logarithms
// are the same values), also with zeros in the potentials, self-loop entries,
// repeated neighbours and runs that overlap.
TEST_P(PannockTest, AgreesBitForBitWithTheLiteralScheme) {
    std::mt19937 rng(8);
    std::vector<TestModel> models;
    for (int trial = 0; trial < 8; ++trial) {
        TestModel m = fromGraph(trial % 2 ? randomTree(9, rng) : randomLoopy(9, 5, rng), 1 + trial % 4, rng);
        if (trial == 3) m.edge[5] = 0;  // log 0 = −∞ spreads NaN
        if (trial == 5) m.node[2] = 0;
        models.push_back(m);
    }
    // The two slices of an edge holding one matrix, as it stands or
    // transposed, with a few elements changed and zeros of both signs.
    for (bool transposed : {false, true}) {
        TestModel m = fromGraph(randomLoopy(9, 5, rng), 3, rng);
        for (int n = 0; n < m.V; ++n)
            for (int k = m.starV[std::size_t(n)] - 1; k < m.starV[std::size_t(n) + 1] - 1; ++k) {
                const int nb = m.starE[std::size_t(k)] - 1;
                if (nb > n) continue;
                int r = -1;
                for (int q = m.starV[std::size_t(nb)] - 1; q < m.starV[std::size_t(nb) + 1] - 1; ++q)
                    if (m.starE[std::size_t(q)] - 1 == n) r = q;
                for (int s = 0; s < 3; ++s)
                    for (int t = 0; t < 3; ++t)
                        m.edge[std::size_t(s + 3 * (t + 3 * k))] =
                            transposed ? m.psi(t, s, r) : m.psi(s, t, r);
            }
        m.edge[0] = cd(-1, 0.0);
        m.edge[std::size_t(9 * (m.starV[std::size_t(m.starE[0]) - 1] - 1))] = cd(-1, -0.0);
        m.edge[10] *= 1.5;
        models.push_back(m);
    }
    // Node 0 lists itself, 1 and 2; node 1's run is empty (decreasing offsets);
    // node 2's run overlaps node 0's and lists itself.
    TestModel odd = fromGraph(chain(3), 2, rng);
    odd.starV = {1, 4, 2, 5};
    odd.starE = {1, 2, 3, 1};
    models.push_back(odd);
    const std::string literal = isWindows(variant()) ? "windows" : "linux";
    for (std::size_t i = 0; i < models.size(); ++i)
        for (double tol : {0.0, 1e-6}) {
            Outcome a = run(variant(), models[i], 30, tol);
            Outcome b = run(literal, models[i], 30, tol, "PannockLiteral");
            ASSERT_TRUE(a.call.ok && b.call.ok) << a.call.error << b.call.error;
            EXPECT_EQ(a.call.console, b.call.console) << i;
            EXPECT_EQ(a.sweeps, b.sweeps) << i;
            EXPECT_TRUE(sameValues(a.bel, b.bel)) << i;
            EXPECT_TRUE(sameValues(a.pair, b.pair)) << i;
            EXPECT_TRUE(sameValues({a.F}, {b.F})) << i << ": " << a.F << " vs " << b.F;
        }
}

// ------------------------------------------------- high degree: exp's range

// The mean-field iteration computed in logarithms: the same sequential sweeps,
// each node's weights log φ_n(s) + B_n(s) shifted by their largest real part
// before the exponential, so that no degree under- or overflows it.
std::vector<cd> logDomainSweeps(const TestModel& m, int sweeps) {
    const int V = m.V, S = m.S;
    std::vector<std::vector<cd>> b(static_cast<std::size_t>(V), std::vector<cd>(static_cast<std::size_t>(S)));
    for (int n = 0; n < V; ++n) {
        cd sum = 0;
        for (int s = 0; s < S; ++s) sum += m.phi(n, s);
        for (int s = 0; s < S; ++s) b[std::size_t(n)][std::size_t(s)] = m.phi(n, s) / sum;
    }
    std::vector<cd> logPsi(m.edge.size());
    for (std::size_t i = 0; i < m.edge.size(); ++i) logPsi[i] = std::log(m.edge[i]);
    std::vector<cd> w(static_cast<std::size_t>(S));
    for (int sweep = 0; sweep < sweeps; ++sweep)
        for (int n = 0; n < V; ++n) {
            double top = -INFINITY;
            for (int s = 0; s < S; ++s) {
                cd B = 0;
                for (int k = m.starV[std::size_t(n)] - 1; k < m.starV[std::size_t(n) + 1] - 1; ++k)
                    for (int t = 0; t < S; ++t)
                        B += b[std::size_t(m.starE[std::size_t(k)] - 1)][std::size_t(t)] *
                             logPsi[std::size_t(s + S * (t + S * k))];
                w[std::size_t(s)] = std::log(m.phi(n, s)) + B;
                top = std::max(top, w[std::size_t(s)].real());
            }
            cd sum = 0;
            for (int s = 0; s < S; ++s) sum += w[std::size_t(s)] = std::exp(w[std::size_t(s)] - top);
            for (int s = 0; s < S; ++s) b[std::size_t(n)][std::size_t(s)] = w[std::size_t(s)] / sum;
        }
    std::vector<cd> bel(std::size_t(V * S));
    for (int n = 0; n < V; ++n)
        for (int s = 0; s < S; ++s) bel[std::size_t(n + V * s)] = b[std::size_t(n)][std::size_t(s)];
    return bel;
}

bool allFinite(const std::vector<cd>& v) {
    return std::all_of(v.begin(), v.end(), [](cd z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); });
}

// A hub with thousands of leaves sums thousands of log-potentials into its
// exponents: with potentials in [0.5, 1.5) Re B of the hub is near −500 at
// 20,000 leaves (exp(B) about 1e-217, whose squared modulus a division in
// double loses), and with the peaked potentials of the benchmark hub (every
// off-diagonal edge entry and every node entry of a state other than 0 scaled
// by 0.001) near −5000 at 10,000 leaves, where exp(B) is 0 for every state.
// The beliefs follow the iteration computed in logarithms.
TEST_P(PannockTest, HighDegreeHubFollowsTheIterationInLogarithms) {
    struct Hub {
        int leaves;
        bool peaked;
    };
    for (const Hub& h : {Hub{2000, false}, Hub{10000, false}, Hub{20000, false}, Hub{10000, true}}) {
        std::mt19937 rng(static_cast<unsigned>(h.leaves));
        TestModel m = fromGraph(star(h.leaves), 4, rng);
        if (h.peaked) {
            for (int k = 0; k < m.E; ++k)
                for (int s = 0; s < 4; ++s)
                    for (int t = 0; t < 4; ++t)
                        if (s != t) m.edge[std::size_t(s + 4 * (t + 4 * k))] *= 0.001;
            for (int n = 0; n < m.V; ++n)
                for (int s = 1; s < 4; ++s) m.node[std::size_t(n + m.V * s)] *= 0.001;
        }
        const std::string what = std::to_string(h.leaves) + (h.peaked ? " leaves, peaked, " : " leaves, ");
        for (int sweeps : {1, 3}) {
            Outcome o = run(variant(), m, sweeps, 0);
            ASSERT_TRUE(o.call.ok) << o.call.error;
            EXPECT_TRUE(allFinite(o.bel)) << what << sweeps << " sweeps";
            EXPECT_TRUE(allFinite(o.pair)) << what << sweeps << " sweeps";
            EXPECT_TRUE(std::isfinite(o.F.real()) && std::isfinite(o.F.imag())) << what << o.F;
            EXPECT_LT(maxRelDiff(o.bel, logDomainSweeps(m, sweeps)), 1e-9) << what << sweeps << " sweeps";
        }
    }
}

// Within the bound nothing is taken out: a 2,000-leaf hub (Re B about −50)
// gives the literal scheme's bits.  Scaling every edge potential by e^±4 adds
// ∓4 per neighbour to every exponent of a node alike, which the normalisation
// cancels: a 300-leaf hub so scaled (Re B near ∓1200 at the hub) has the
// beliefs of the unscaled one, in every build, traced or not.
TEST_P(PannockTest, ExponentShiftLeavesTheBeliefsOfAScaledModel) {
    {
        std::mt19937 rng(17);
        const TestModel m = fromGraph(star(2000), 4, rng);
        Outcome a = run(variant(), m, 3, 0);
        Outcome b = run(isWindows(variant()) ? "windows" : "linux", m, 3, 0, "PannockLiteral");
        ASSERT_TRUE(a.call.ok && b.call.ok);
        EXPECT_TRUE(sameValues(a.bel, b.bel));
        EXPECT_TRUE(sameValues({a.F}, {b.F}));
    }
    std::mt19937 rng(19);
    const TestModel plain = fromGraph(star(300), 4, rng);
    const Outcome base = run(variant(), plain, 4, 0);
    ASSERT_TRUE(base.call.ok);
    for (double factor : {std::exp(-4.0), std::exp(4.0)}) {
        TestModel scaled = plain;
        for (cd& z : scaled.edge) z *= factor;
        for (const std::string& build : {variant(), variant() + "-debug1"}) {
            Outcome o = run(build, scaled, 4, 0);
            ASSERT_TRUE(o.call.ok) << o.call.error;
            EXPECT_LT(maxRelDiff(o.bel, base.bel), 1e-9) << build << " x" << factor;
        }
    }
}

// -------------------------------------------------------------- output slots

// Only the slots the host supplies are filled; the rest are destroyed.
TEST_P(PannockTest, HandsOverOnlyTheSlotsAskedFor) {
    std::mt19937 rng(2);
    const TestModel m = fromGraph(randomLoopy(5, 2, rng), 2, rng);
    const Outcome full = run(variant(), m, 4, 0);
    ASSERT_TRUE(full.call.ok);
    for (int nlhs = 0; nlhs <= 4; ++nlhs) {
        Args a = argsOf(m, 4, 0);
        host::CallResult r = module("Pannock", variant()).call(nlhs, a.list());
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.out.size(), std::size_t(std::max(nlhs, 1)));
        EXPECT_FALSE(r.slotOverrun) << nlhs;
        EXPECT_EQ(r.leakedBlocks, 0u) << nlhs;
        EXPECT_EQ(r.leakedArrays, 0u) << nlhs;
        EXPECT_FALSE(r.inputsChanged) << nlhs;
        EXPECT_EQ(r.console, full.call.console);
        for (std::size_t i = 0; i < r.out.size(); ++i) {
            ASSERT_TRUE(r.out[i]) << nlhs << ":" << i;
            EXPECT_TRUE(sameValues(host::complexData(r.out[i].get()), host::complexData(full.call.out[i].get())));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, PannockTest, ::testing::Values("linux", "windows"));

// ---------------------------------------------------------------- trace lines

class PannockTraceTest : public PannockTest {};

// Uniform potentials keep every traced value simple: two nodes, two states.
TEST_P(PannockTraceTest, PrintsEveryTraceLineOfASweep) {
    TestModel m = twoNodes();
    m.node.assign(4, cd(1, 0));
    m.edge.assign(8, cd(1, 0));
    Outcome o = run(variant(), m, 5, 1e-3);
    ASSERT_TRUE(o.call.ok) << o.call.error;
    std::string expected = "Iteration 0\n";
    for (int n = 0; n < 2; ++n) {
        expected += "Working on Node " + std::to_string(n) + " of 2\n";
        for (int s = 0; s < 2; ++s) {
            expected += "Processing State " + std::to_string(s) + " of 2\n";
            expected += "Looking at neighbor " + std::to_string(1 - n) + " of 0: 1\n";
            expected += "Edge Index = " + std::to_string(n) + "\n";
            for (int t = 0; t < 2; ++t)
                expected += "Processing Neighbor State " + std::to_string(t) +
                            " of 2\nNB = 0.500, log(EP) = 0.000, B = 0.000\n";
            expected += "b = 0.000, bI = 0.000\ne(B) = 1.000\nnb = 1.000\n";
        }
        expected += "NOrmalizing, sum = 2.000 + 0.000i\nNB = (0.500, 0.500)\n";
    }
    for (int i = 0; i < 4; ++i) expected += "NB = 0.500000, OB = 0.500000, Err = 0.000000\n";
    expected += "Error = 0.000\nConverged = 1\n";
    expected += std::string(windows() ? "PNK: " : "") + "Converged in 1 iterations\n";
    expected += "U1 = 0.000, U2 = 0.000, S1 = -1.386, F = -1.386\n";
    EXPECT_EQ(o.call.console, expected);
}

// The entropy guard's NaN rule shows in the traced S1: a NaN belief is left
// out in the Linux build and taken in the Windows build.  The normalised-
// beliefs line shows 0 for a state the model does not have.
TEST_P(PannockTraceTest, TracesTheEntropyGuardAndSingleStates) {
    Outcome nan = run(variant(), isolated(2, {{{1, 1}, {-1, -1}}}), 0, 0);
    ASSERT_TRUE(nan.call.ok);
    const std::string tail = nan.call.console.substr(nan.call.console.find("S1 = "));
    if (windows())
        EXPECT_TRUE(tail.rfind("S1 = nan", 0) == 0 || tail.rfind("S1 = -nan", 0) == 0) << tail;
    else
        EXPECT_EQ(tail.rfind("S1 = 0.000,", 0), 0u) << tail;

    Outcome one = run(variant(), isolated(1, {{{2, 0}}}), 1, 0);
    ASSERT_TRUE(one.call.ok);
    EXPECT_NE(one.call.console.find("NB = (1.000, 0.000)\n"), std::string::npos) << one.call.console;
    Outcome none = run(variant(), isolated(0, {{}}), 1, 0);
    ASSERT_TRUE(none.call.ok);
    EXPECT_NE(none.call.console.find("NB = (0.000, 0.000)\n"), std::string::npos) << none.call.console;
}

INSTANTIATE_TEST_SUITE_P(TraceBuilds, PannockTraceTest,
                         ::testing::Values("linux-debug1", "windows-debug1", "linux-debug2"));

}  // namespace
