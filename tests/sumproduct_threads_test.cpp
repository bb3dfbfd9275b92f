// Kestrane and Vossiter on several threads: a synchronous sweep splits over
// nodes with no change to any result, so every result, the console and the
// error of a call must be bit for bit the same for every STARMRF_THREADS.
#include "harness.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace starmrf::test;
using cd = std::complex<double>;
using host::CallResult;

// One model in both arithmetics: real potentials, and complex ones with the
// same real parts.
struct Model {
    const char* name;
    int nNodes = 0, nStates = 0;
    Star star;
    std::vector<double> edgeRe, edgeIm, nodeRe, nodeIm;
    double maxIter = 12, optTol = 1e-9;
};

Model fromGraph(const char* name, const Graph& g, int S, std::mt19937& rng) {
    Model m;
    m.name = name;
    m.nNodes = g.nNodes;
    m.nStates = S;
    m.star = starOf(g);
    Potentials<cd> p = randomPotentials<cd>(g, S, rng, 0.5, 1.5, 0.3);
    for (const cd& z : edgeArray(g, m.star, p)) {
        m.edgeRe.push_back(z.real());
        m.edgeIm.push_back(z.imag());
    }
    for (const cd& z : p.phi) {
        m.nodeRe.push_back(z.real());
        m.nodeIm.push_back(z.imag());
    }
    return m;
}

// Three hubs over a chain of 12,000 nodes: hub 0 joined to every node, hub
// 6,000 (inside the chain) to every second one and to hub 0, the last node to
// every fourth one and to hub 6,000.  On 7 and 8 threads the first two are
// split over the parts and the third is not; the chain nodes are ordinary.
Graph threeHubs() {
    const int n = 12003, b = 6000, c = n - 1;
    Graph g{n, {}};
    auto chainNode = [&](int i) { return i + 1 + (i + 1 >= b); };  // i-th chain node, 0 ... 11,999
    for (int i = 0; i + 1 < 12000; ++i) g.edges.push_back({chainNode(i), chainNode(i + 1)});
    for (int i = 0; i < 12000; ++i) {
        g.edges.push_back({0, chainNode(i)});
        if (i % 2 == 0) g.edges.push_back({b, chainNode(i)});
        if (i % 4 == 1) g.edges.push_back({chainNode(i), c});
    }
    g.edges.push_back({0, b});
    g.edges.push_back({b, c});
    return g;
}

std::vector<Model> models() {
    std::mt19937 rng(41);
    std::vector<Model> v;
    v.push_back(fromGraph("grid 100x100 S=3", grid(100), 3, rng));
    v.push_back(fromGraph("grid 80x80 S=5 (state count read at run time)", grid(80), 5, rng));
    // The hub's product of its messages leaves the range of double: its
    // prefix and suffix rows are scaled on the way.
    v.push_back(fromGraph("hub of 20,000 leaves S=4", star(20000), 4, rng));
    {
        Model m = fromGraph("hub of 9,000 leaves S=5 (state count read at run time)", star(9000), 5, rng);
        m.maxIter = 4;
        v.push_back(m);
    }
    {  // entries from the subnormals to near the largest double, zeros among them
        Model m = fromGraph("hub of 12,000 leaves S=3, potentials over the range of double", star(12000), 3, rng);
        const double scales[] = {0x1p-1070, 0x1p-600, 1e-200, 0, 1e200, 0x1p900, 1};
        std::uniform_int_distribution<int> pick(0, 6);
        for (std::size_t i = 0; i < m.nodeRe.size(); i += 7) m.nodeRe[i] *= scales[pick(rng)];
        for (std::size_t i = 0; i < m.edgeRe.size(); i += 5) {
            const double f = scales[pick(rng)];
            m.edgeRe[i] *= f;
            m.edgeIm[i] *= f;
        }
        m.maxIter = 3;
        v.push_back(m);
    }
    {
        Model m = fromGraph("three hubs over a chain S=2", threeHubs(), 2, rng);
        m.maxIter = 3;
        v.push_back(m);
    }
    {
        Model m = fromGraph("grid 100x100 S=2, NaN rows, converging", grid(100), 2, rng);
        for (int n = 0; n < m.nNodes; n += 997) m.nodeRe[static_cast<std::size_t>(n)] = m.nodeRe[static_cast<std::size_t>(n + m.nNodes)] = 0;
        m.maxIter = 200;
        m.optTol = 1e-3;
        v.push_back(m);
    }
    {
        Model m = fromGraph("grid 100x100 S=2, a loose tolerance", grid(100), 2, rng);
        m.maxIter = 200;
        m.optTol = 1e-2;
        v.push_back(m);
    }
    {  // results 1 and 3 copied out over three parts (483,840 entries)
        Model m = fromGraph("grid 180x180 S=3, copied out over parts", grid(180), 3, rng);
        m.maxIter = 2;
        v.push_back(m);
    }
    {  // no sweep: the pairwise table of the untouched tables, split over the threads as after sweeps
        Model m = fromGraph("grid 100x100 S=3, no sweep", grid(100), 3, rng);
        m.maxIter = 0;
        v.push_back(m);
    }
    {  // edge potentials near the ends of the range: slices formed again, scaled, in every part
        Model m = fromGraph("grid 100x100 S=3, tiny and huge edge potentials", grid(100), 3, rng);
        for (std::size_t i = 0; i < m.edgeRe.size(); ++i) {
            const double f = (i / 9) % 5 == 0 ? 1e-300 : (i / 9) % 7 == 0 ? 1e300 : 1;
            m.edgeRe[i] *= f;
            m.edgeIm[i] *= f;
        }
        m.maxIter = 3;
        v.push_back(m);
    }
    {  // positions past the last run, in no run: their messages stay 0
        Model m = fromGraph("grid 90x90 S=3 with unused positions", grid(90), 3, rng);
        const std::size_t extra = 50, SS = 9;
        for (std::size_t i = 0; i < extra; ++i) m.star.starE.push_back(1);
        m.edgeRe.resize(m.edgeRe.size() + extra * SS, 0.7);
        m.edgeIm.resize(m.edgeIm.size() + extra * SS, 0.1);
        v.push_back(m);
    }
    {  // the last node lists a neighbour whose run does not list it back
        Model m = fromGraph("grid 100x100 S=2 missing a reverse entry", grid(100), 2, rng);
        m.star.starE.back() = 1;
        v.push_back(m);
    }
    return v;
}

CallResult callWith(const std::string& module, const std::string& variant, const Model& m, const std::string& threads) {
    ::setenv("STARMRF_THREADS", threads.c_str(), 1);
    const bool complex = module == "Vossiter";
    const std::size_t S = static_cast<std::size_t>(m.nStates);
    const host::Dims edgeDims{S, S, static_cast<std::size_t>(m.star.nEdges())}, nodeDims{static_cast<std::size_t>(m.nNodes), S};
    std::vector<host::Array> in;
    in.push_back(complex ? host::complexArray(edgeDims, m.edgeRe, m.edgeIm) : host::realArray(edgeDims, m.edgeRe));
    in.push_back(complex ? host::complexArray(nodeDims, m.nodeRe, m.nodeIm) : host::realArray(nodeDims, m.nodeRe));
    in.push_back(host::scalar(0));
    in.push_back(host::scalar(m.maxIter));
    in.push_back(host::scalar(m.optTol));
    in.push_back(host::int32Column(m.star.starV));
    in.push_back(host::int32Column(m.star.starE));
    std::vector<const mxArray*> list;
    for (auto& a : in) list.push_back(a.get());
    host::Module mod(modulePath(module, variant));
    CallResult r = mod.call(4, list);
    ::unsetenv("STARMRF_THREADS");
    EXPECT_FALSE(r.inputsChanged || r.slotOverrun || r.leakedBlocks || r.leakedArrays) << r.faults();
    return r;
}

// The bits of every result, real and imaginary parts.
std::vector<std::uint64_t> bits(const CallResult& r) {
    std::vector<std::uint64_t> v;
    for (const auto& a : r.out) {
        if (!a) continue;
        for (const auto& part : {host::realData(a.get()), host::imagData(a.get())})
            for (double x : part) {
                std::uint64_t b;
                std::memcpy(&b, &x, sizeof b);
                v.push_back(b);
            }
    }
    return v;
}

TEST(Threads, EveryThreadCountGivesTheSameBits) {
    const std::vector<Model> all = models();
    for (const std::string module : {"Kestrane", "Vossiter"})
        for (const std::string variant : {"linux", "windows"})
            for (const Model& m : all) {
                SCOPED_TRACE(module + " " + variant + ", " + m.name);
                const CallResult one = callWith(module, variant, m, "1");
                for (int threads : {2, 3, 8}) {
                    const CallResult many = callWith(module, variant, m, std::to_string(threads));
                    EXPECT_EQ(many.ok, one.ok) << threads << " threads";
                    EXPECT_EQ(many.error, one.error) << threads << " threads";
                    EXPECT_EQ(many.console, one.console) << threads << " threads";
                    EXPECT_TRUE(bits(many) == bits(one)) << threads << " threads";
                }
                if (std::string(m.name).find("missing") != std::string::npos)
                    EXPECT_EQ(one.error, "Could not find Edge Number!");
                else
                    EXPECT_TRUE(one.ok) << one.error;
            }
}

// Scratch per thread: a part's prefix and suffix rows are sized by the
// largest degree among its own nodes, so a hub's rows are held once: the
// working memory at T threads stays within that of one thread plus a few
// rows per thread (before, each thread held rows for the hub).
TEST(Threads, HubRowsHeldOnce) {
    std::mt19937 rng(43);
    const Model m = fromGraph("hub of 20,000 leaves S=4", star(20000), 4, rng);
    for (const std::string module : {"Kestrane", "Vossiter"}) {
        const CallResult one = callWith(module, "linux", m, "1");
        ASSERT_TRUE(one.ok) << one.error;
        for (int threads : {2, 7}) {
            const CallResult many = callWith(module, "linux", m, std::to_string(threads));
            ASSERT_TRUE(many.ok) << many.error;
            const std::size_t row = std::size_t(m.nStates) * sizeof(double) * 2;  // real and imaginary
            EXPECT_LE(many.peakBlockBytes, one.peakBlockBytes + std::size_t(threads) * (8 * row + 256))
                << module << ", " << threads << " threads: " << many.peakBlockBytes << " bytes against "
                << one.peakBlockBytes;
        }
    }
}

// A setting that is not a whole number of at least 1 falls back to the
// hardware's count: the same results again.
TEST(Threads, UnusableSettingsAreIgnored) {
    const Model m = models().front();
    const CallResult one = callWith("Kestrane", "linux", m, "1");
    for (const char* setting : {"0", "-3", "many", "4x", ""}) {
        const CallResult r = callWith("Kestrane", "linux", m, setting);
        EXPECT_TRUE(r.ok) << setting;
        EXPECT_TRUE(bits(r) == bits(one)) << "STARMRF_THREADS=" << setting;
    }
}

}  // namespace
