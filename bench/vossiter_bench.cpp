// Vossiter against its literal transcription, in one run, on the benchmark
// models (300 x 300 grid at nStates 2, 4, 8; the hub with 10,000 leaves and
// peaked potentials at nStates 4), complex potentials, OptTol 0.  Reports, in
// ns per directed edge per sweep and as ratios:
//   call   the median time of the whole inference call over the sweeps run;
//   sweep  the same less the median time of a call that runs no sweep, which
//          leaves the sweeps alone (setting up and releasing the working state
//          and the pairwise step are paid once per call, by both alike).
//
//   vossiter_bench [--quick] [--windows] [--reps N]
//
// --quick uses the 100 x 100 grid and 1,000 leaves; --windows measures the
// Windows-build behaviour (direct-product pairwise beliefs) instead of Linux.
#include "standin/host.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace host = starmrf::host;

struct Model {
    std::string name;
    std::size_t nNodes = 0, nStates = 0;
    std::vector<std::int32_t> starV, starE;  // 1-based
    std::vector<double> edgeR, edgeI, nodeR, nodeI;
    int sweeps = 20;
};

// Runs listed in ascending neighbour order; one S x S matrix per undirected
// edge, indexed (lower end, higher end), in both of its slices.
Model build(const std::string& name, std::size_t V, std::size_t S,
            const std::vector<std::vector<std::size_t>>& nb, bool peaked, int sweeps, std::mt19937& rng) {
    std::uniform_real_distribution<double> node(0.1, 1.0), edge(0.5, 1.5), imag(-0.3, 0.3);
    Model m;
    m.name = name;
    m.nNodes = V;
    m.nStates = S;
    m.sweeps = sweeps;
    m.nodeR.resize(V * S);
    m.nodeI.resize(V * S);
    for (std::size_t s = 0; s < S; ++s)
        for (std::size_t n = 0; n < V; ++n) {
            const double f = peaked && s != 0 ? 0.001 : 1.0;
            m.nodeR[n + V * s] = node(rng) * f;
            m.nodeI[n + V * s] = imag(rng) * f;
        }
    std::vector<std::size_t> start(V + 1, 0);
    for (std::size_t n = 0; n < V; ++n) start[n + 1] = start[n] + nb[n].size();
    const std::size_t E = start[V];
    m.edgeR.assign(E * S * S, 0);
    m.edgeI.assign(E * S * S, 0);
    m.starV.push_back(1);
    for (std::size_t n = 0; n < V; ++n) {
        for (std::size_t j = 0; j < nb[n].size(); ++j) {
            const std::size_t v = nb[n][j];
            m.starE.push_back(static_cast<std::int32_t>(v + 1));
            if (v < n) continue;  // drawn once, from the lower end
            const std::size_t k = start[n] + j;
            const std::size_t back = start[v] + static_cast<std::size_t>(
                std::find(nb[v].begin(), nb[v].end(), n) - nb[v].begin());
            for (std::size_t y = 0; y < S; ++y)
                for (std::size_t x = 0; x < S; ++x) {
                    const double f = peaked && x != y ? 0.001 : 1.0;
                    const double re = edge(rng) * f, im = imag(rng) * f;
                    for (std::size_t slice : {k, back}) {
                        m.edgeR[x + S * (y + S * slice)] = re;
                        m.edgeI[x + S * (y + S * slice)] = im;
                    }
                }
        }
        m.starV.push_back(static_cast<std::int32_t>(m.starE.size() + 1));
    }
    return m;
}

Model grid(std::size_t W, std::size_t S, std::mt19937& rng) {
    std::vector<std::vector<std::size_t>> nb(W * W);
    for (std::size_t r = 0; r < W; ++r)
        for (std::size_t c = 0; c < W; ++c) {
            const std::size_t n = r * W + c;
            if (r > 0) nb[n].push_back(n - W);
            if (c > 0) nb[n].push_back(n - 1);
            if (c + 1 < W) nb[n].push_back(n + 1);
            if (r + 1 < W) nb[n].push_back(n + W);
        }
    return build("grid " + std::to_string(W) + "x" + std::to_string(W) + ", nStates " + std::to_string(S), W * W,
                 S, nb, false, 20, rng);
}

Model hub(std::size_t leaves, std::size_t S, int sweeps, std::mt19937& rng) {
    std::vector<std::vector<std::size_t>> nb(leaves + 1);
    for (std::size_t i = 1; i <= leaves; ++i) {
        nb[0].push_back(i);
        nb[i].push_back(0);
    }
    return build("hub " + std::to_string(leaves) + " leaves, nStates " + std::to_string(S), leaves + 1, S, nb,
                 true, sweeps, rng);
}

typedef void (*Gateway)(int, mxArray**, int, const mxArray**);

Gateway load(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    Gateway g = reinterpret_cast<Gateway>(dlsym(h, "mexFunction"));
    if (!g) throw std::runtime_error(path + " has no mexFunction");
    return g;
}

// Seconds of one gateway call, timed inside the host's call so that only the
// module's own work is measured.
double timeCall(Gateway gateway, const Model& m, int sweeps, int* sweepsRun) {
    const std::size_t S = m.nStates, E = m.starE.size();
    host::Array edge = host::complexArray({S, S, E}, m.edgeR, m.edgeI);
    host::Array node = host::complexArray({m.nNodes, S}, m.nodeR, m.nodeI);
    host::Array maximize = host::scalar(0), maxIter = host::scalar(sweeps), optTol = host::scalar(0);
    host::Array starV = host::int32Column(m.starV), starE = host::int32Column(m.starE);
    const mxArray* prhs[7] = {edge.get(), node.get(), maximize.get(), maxIter.get(), optTol.get(), starV.get(),
                              starE.get()};
    double seconds = 0;
    host::CallResult r = host::runAsCall([&] {
        mxArray* plhs[4] = {nullptr, nullptr, nullptr, nullptr};
        auto t0 = std::chrono::steady_clock::now();
        gateway(4, plhs, 7, prhs);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        *sweepsRun = static_cast<int>(mxGetPr(plhs[1])[0]);
    });
    if (!r.ok) throw std::runtime_error(m.name + ": " + r.error);
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false, windows = false;
    int reps = 3;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) quick = true;
        else if (!std::strcmp(argv[i], "--windows")) windows = true;
        else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--quick] [--windows] [--reps N]\n", argv[0]);
            return 2;
        }
    }
    const std::string variant = windows ? "windows" : "linux";
    const std::string dir = std::string(STARMRF_BUILD_DIR) + "/standin/" + variant + "/";
    Gateway fast = load(dir + "Vossiter.so"), literal = load(dir + "VossiterLiteral.so");

    std::mt19937 rng(20261222);
    std::vector<Model> models;
    const std::size_t W = quick ? 100 : 300;
    for (std::size_t S : {2, 4, 8}) models.push_back(grid(W, S, rng));
    // The literal scheme spends d² work per hub sweep; 5 sweeps keep it affordable.
    models.push_back(hub(quick ? 1000 : 10000, 4, 5, rng));

    std::printf("Vossiter vs VossiterLiteral, %s build behaviour, median of %d (literal on the hub: 1)\n",
                variant.c_str(), reps);
    std::printf("ns per directed edge per sweep: whole call (call), and less a call of 0 sweeps (sweep)\n\n");
    std::printf("%-34s %6s %8s | %10s %10s %8s | %10s %10s %8s\n", "model", "sweeps", "edges", "call", "literal",
                "ratio", "sweep", "literal", "ratio");
    for (const Model& m : models) {
        const bool isHub = m.name.rfind("hub", 0) == 0;
        std::vector<double> tf, tl, zf, zl;
        int sf = 0, sl = 0, none = 0;
        for (int r = 0; r < reps; ++r) {
            tf.push_back(timeCall(fast, m, m.sweeps, &sf));
            zf.push_back(timeCall(fast, m, 0, &none));
        }
        for (int r = 0; r < (isHub ? 1 : reps); ++r) {
            tl.push_back(timeCall(literal, m, m.sweeps, &sl));
            zl.push_back(timeCall(literal, m, 0, &none));
        }
        if (sf != sl) throw std::runtime_error(m.name + ": sweep counts differ");
        const double per = 1e9 / (double(m.starE.size()) * sf);
        const double f = median(tf) * per, l = median(tl) * per;
        const double fs = (median(tf) - median(zf)) * per, ls = (median(tl) - median(zl)) * per;
        std::printf("%-34s %6d %8zu | %10.2f %10.2f %7.1fx | %10.2f %10.2f %7.1fx\n", m.name.c_str(), sf,
                    m.starE.size(), f, l, l / f, fs, ls, ls / fs);
        std::fflush(stdout);
    }
    return 0;
}
