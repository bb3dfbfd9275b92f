// Pannock against its literal transcription on the W x W 4-connected grid with
// complex potentials, in one run: time per directed edge per sweep.
//
//   pannock_bench [--width W] [--sweeps N] [--reps R] [--states 2,4,8] [--variant linux|windows]
//
// The sweep count is fixed with OptTol = 0: the summed change can never fall
// strictly below 0, so every run makes exactly N sweeps.  Each figure is the
// median of R calls; the two modules alternate so that drifts of the machine
// hit both alike.  Both must return the same bits.
//
// "per call" is the whole call over N sweeps, as the benchmark models ask; it
// includes what a call does once (Pannock: the table of logarithms, about one
// literal sweep's worth).  "per extra sweep" is (time of N sweeps − time of 1
// sweep) / (N − 1): the cost of one more sweep.
#include "standin/host.h"

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace host = starmrf::host;
using cd = std::complex<double>;

struct Grid {
    int V = 0, S = 0;
    std::vector<std::int32_t> starV, starE;  // 1-based
    std::vector<cd> node, edge;
};

// Node n = r·W + c; each run lists up, left, right, down (ascending numbers).
// One S x S matrix per undirected edge, indexed (lower end, higher end), in
// both of its directed slices.
Grid makeGrid(int W, int S, unsigned seed) {
    Grid g;
    g.V = W * W;
    g.S = S;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> nodeRe(0.1, 1.0), edgeRe(0.5, 1.5), im(-0.3, 0.3);
    g.node.resize(std::size_t(g.V) * S);
    for (auto& x : g.node) x = cd(nodeRe(rng), im(rng));
    g.starV.push_back(1);
    std::vector<std::pair<int, int>> entries;  // (owner, neighbour) per edge index
    for (int n = 0; n < g.V; ++n) {
        int r = n / W, c = n % W;
        if (r > 0) entries.push_back({n, n - W});
        if (c > 0) entries.push_back({n, n - 1});
        if (c + 1 < W) entries.push_back({n, n + 1});
        if (r + 1 < W) entries.push_back({n, n + W});
        g.starV.push_back(std::int32_t(entries.size()) + 1);
    }
    for (auto [n, m] : entries) g.starE.push_back(m + 1);
    // The matrix of edge {lo, hi} is drawn when its lower end's entry is met;
    // the higher end's entry (which comes later) copies it.
    const std::size_t SS = std::size_t(S) * S;
    g.edge.resize(SS * entries.size());
    std::vector<std::size_t> firstSlice(std::size_t(g.V) * 4);
    auto slot = [&](int lo, int hi) { return std::size_t(lo) * 4 + (hi == lo + 1 ? 0 : 1); };
    for (std::size_t k = 0; k < entries.size(); ++k) {
        auto [n, m] = entries[k];
        cd* slice = g.edge.data() + SS * k;
        if (n < m) {
            for (std::size_t i = 0; i < SS; ++i) slice[i] = cd(edgeRe(rng), im(rng));
            firstSlice[slot(n, m)] = k;
        } else {
            std::copy_n(g.edge.data() + SS * firstSlice[slot(m, n)], SS, slice);
        }
    }
    return g;
}

struct Inputs {
    std::vector<host::Array> a;
    std::vector<const mxArray*> list() const {
        std::vector<const mxArray*> p;
        for (const auto& x : a) p.push_back(x.get());
        return p;
    }
};

Inputs inputsOf(const Grid& g, int sweeps) {
    Inputs in;
    const std::size_t S = std::size_t(g.S);
    in.a.push_back(host::complexArray({S, S, g.starE.size()}, g.edge));
    in.a.push_back(host::complexArray({std::size_t(g.V), S}, g.node));
    in.a.push_back(host::scalar(sweeps));
    in.a.push_back(host::scalar(0.0));
    in.a.push_back(host::int32Column(g.starV));
    in.a.push_back(host::int32Column(g.starE));
    return in;
}

double seconds(const host::Module& m, const Inputs& in, host::CallResult* keep) {
    auto t0 = std::chrono::steady_clock::now();
    host::CallResult r = m.call(4, in.list());
    auto t1 = std::chrono::steady_clock::now();
    if (!r.ok) {
        std::fprintf(stderr, "%s: %s\n", m.path().c_str(), r.error.c_str());
        std::exit(1);
    }
    *keep = std::move(r);
    return std::chrono::duration<double>(t1 - t0).count();
}

bool sameBits(const mxArray* a, const mxArray* b) {
    auto x = host::complexData(a), y = host::complexData(b);
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(cd)) == 0);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int W = 300, sweeps = 20, reps = 3;
    std::vector<int> states = {2, 4, 8};
    std::string variant = "linux";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--width") W = std::atoi(v.c_str());
        else if (k == "--sweeps") sweeps = std::atoi(v.c_str());
        else if (k == "--reps") reps = std::atoi(v.c_str());
        else if (k == "--variant") variant = v;
        else if (k == "--states") {
            states.clear();
            std::stringstream ss(v);
            for (std::string s; std::getline(ss, s, ',');) states.push_back(std::atoi(s.c_str()));
        } else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    if (sweeps < 2 || reps < 1 || W < 2) {
        std::fprintf(stderr, "need --sweeps >= 2, --reps >= 1, --width >= 2\n");
        return 2;
    }
    const std::string dir = std::string(STARMRF_BUILD_DIR) + "/standin/" + variant + "/";
    host::Module fast(dir + "Pannock.so"), literal(dir + "PannockLiteral.so");

    std::printf("Pannock (%s build) vs literal transcription, %d x %d grid, complex potentials,\n"
                "%d sweeps (OptTol 0), median of %d calls each; ns per directed edge per sweep\n\n",
                variant.c_str(), W, W, sweeps, reps);
    std::printf("%7s | %9s %9s %8s | %9s %9s %8s | %s\n", "", "per call", "", "", "per extra", "sweep", "", "");
    std::printf("%7s | %9s %9s %8s | %9s %9s %8s | %s\n", "nStates", "Pannock", "literal", "speed-up", "Pannock",
                "literal", "speed-up", "results");
    std::fflush(stdout);
    for (int S : states) {
        const Grid g = makeGrid(W, S, 1000u + unsigned(S));
        const Inputs in = inputsOf(g, sweeps), once = inputsOf(g, 1);
        const double E = double(g.starE.size());
        std::vector<double> tf, tl, tf1, tl1;
        host::CallResult rf, rl, scratch;
        for (int r = 0; r < reps; ++r) {
            tf.push_back(seconds(fast, in, &rf));
            tl.push_back(seconds(literal, in, &rl));
            tf1.push_back(seconds(fast, once, &scratch));
            tl1.push_back(seconds(literal, once, &scratch));
        }
        bool same = true;
        for (int o = 0; o < 4; ++o) same = same && sameBits(rf.out[std::size_t(o)].get(), rl.out[std::size_t(o)].get());
        const double ran = host::realData(rf.out[1].get())[0];
        bool finite = true;
        for (const cd& z : host::complexData(rf.out[0].get())) finite = finite && std::isfinite(z.real()) && std::isfinite(z.imag());
        const double f = median(tf) / (E * sweeps) * 1e9, l = median(tl) / (E * sweeps) * 1e9;
        const double fx = (median(tf) - median(tf1)) / (E * (sweeps - 1)) * 1e9;
        const double lx = (median(tl) - median(tl1)) / (E * (sweeps - 1)) * 1e9;
        std::printf("%7d | %9.1f %9.1f %7.1fx | %9.1f %9.1f %7.1fx | %s, %g sweeps, beliefs %s\n", S, f, l, l / f, fx,
                    lx, lx / fx, same ? "identical" : "DIFFERENT", ran, finite ? "finite" : "not finite");
        std::fflush(stdout);
    }
    return 0;
}
