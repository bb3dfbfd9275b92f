// The schedules of starmrf_bp_mex on the 100 x 100 grid of the benchmark
// models (its node order and runs, NodePot uniform in [0.1, 1)) with one
// shared S x S Potts matrix exp(beta·I): for each schedule, damping and
// product, the sweeps run to convergence (OptTol 1e-6, at most 1000), the
// whole call in ms (median of interleaved calls) and per sweep in ns per
// directed edge, with the call's time as a ratio to the parallel schedule's
// in the same run.  Pin it (taskset -c 2): the parallel schedule runs on
// STARMRF_THREADS threads, the others on one.
//
//   build/bench/schedule_bench [--quick] [W]
#include "bench_models.h"
#include "bench_timing.h"

#include "standin/host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

using namespace starmrf;

namespace {

struct Potts {
    int nNodes = 0, S = 0, nEdges = 0;
    std::vector<std::int32_t> starV, starE, map;
    std::vector<double> node, psi;
};

Potts pottsGrid(int W, int S, double beta) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> draw(0.1, 1.0);
    Potts g;
    g.nNodes = W * W;
    g.S = S;
    const auto nb = bench::gridNeighbours(W);
    g.starV.push_back(1);
    for (const auto& l : nb) {
        for (int v : l) g.starE.push_back(v + 1);
        g.starV.push_back(static_cast<std::int32_t>(g.starE.size()) + 1);
    }
    g.nEdges = static_cast<int>(g.starE.size());
    g.node.resize(static_cast<std::size_t>(g.nNodes) * S);
    for (double& x : g.node) x = draw(rng);
    g.psi.assign(static_cast<std::size_t>(S) * S, 1.0);
    for (int s = 0; s < S; ++s) g.psi[static_cast<std::size_t>(s) * (S + 1)] = std::exp(beta);
    // Position p of u's run toward v > u runs along undirected edge e, its reverse against it.
    g.map.assign(2 * static_cast<std::size_t>(g.nEdges), 0);
    int e = 0;
    for (int u = 0; u < g.nNodes; ++u)
        for (std::int32_t p = g.starV[std::size_t(u)] - 1; p < g.starV[std::size_t(u) + 1] - 1; ++p) {
            const int v = g.starE[std::size_t(p)] - 1;
            if (v < u) continue;
            std::int32_t q = g.starV[std::size_t(v)] - 1;
            while (g.starE[std::size_t(q)] - 1 != u) ++q;
            g.map[std::size_t(p)] = g.map[std::size_t(q)] = ++e;
            g.map[std::size_t(g.nEdges + q)] = 1;
        }
    return g;
}

using Call = bench::CallInputs;

Call call(const Potts& g, double damping, double maximize, double schedule) {
    const std::size_t S = static_cast<std::size_t>(g.S);
    Call c;
    c.add(host::realArray({static_cast<std::size_t>(g.nNodes), S}, g.node));
    c.add(host::realArray({S, S}, g.psi));
    c.add(host::int32Column(g.starV));
    c.add(host::int32Column(g.starE));
    c.add(host::int32Array({static_cast<std::size_t>(g.nEdges), 2}, g.map));
    for (double v : {1000.0, 1e-6, damping, maximize}) c.add(host::scalar(v));
    c.add(host::realArray({0, 0}, {}));
    c.add(host::scalar(0));
    c.add(host::scalar(0));
    c.add(host::scalar(schedule));
    return c;
}

struct Outcome {
    double ns;
    int sweeps;
    bool converged;
};

// Five results: the run report (sweeps, converged) comes fourth.
Outcome timed(const host::Module& mod, const Call& c) {
    host::CallResult r;
    const double ns = bench::callNs(mod, c.in, &r, 5);
    const mxArray* info = r.out[3].get();
    return {ns, static_cast<int>(mxGetPr(mxGetField(info, 0, "sweeps"))[0]),
            mxGetLogicals(mxGetField(info, 0, "converged"))[0] != 0};
}

}  // namespace

int main(int argc, char** argv) {
    host::setInputChecks(false);
    host::setFreshFill(false);
    bool quick = false;
    int W = 100;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else
            W = std::atoi(argv[i]);
    }
    host::Module bp(STARMRF_BUILD_DIR "/standin/linux/starmrf_bp_mex.so");
    const int repeats = quick ? 1 : 5;
    const char* names[3] = {"parallel", "sequential", "residual"};
    std::printf("%dx%d Potts grid, shared exp(beta*I); to OptTol 1e-6 (MaxIter 1000); median of %d interleaved calls\n",
                W, W, repeats);
    std::printf("%-34s %-10s %7s %10s %12s %8s\n", "model", "schedule", "sweeps", "call ms", "ns/edge/sw", "ratio");
    struct Row {
        int S;
        double beta, damping, maximize;
    };
    const Row rows[] = {{4, 0.5, 0, 0}, {4, 1.0, 0, 0}, {4, 1.0, 0.5, 0}, {4, 1.0, 0.5, 1}, {8, 1.0, 0.5, 0}};
    for (const Row& row : rows) {
        const Potts g = pottsGrid(W, row.S, row.beta);
        std::vector<double> t[3];
        Outcome last[3];
        for (int r = 0; r < repeats; ++r)
            for (int s = 0; s < 3; ++s) {
                const Call c = call(g, row.damping, row.maximize, s);
                last[s] = timed(bp, c);
                t[s].push_back(last[s].ns);
            }
        char name[96];
        std::snprintf(name, sizeof name, "S=%d beta=%.1f damping=%.1f %s", row.S, row.beta, row.damping,
                      row.maximize ? "max" : "sum");
        for (int s = 0; s < 3; ++s) {
            const double ms = bench::median(t[s]) / 1e6;
            std::printf("%-34s %-10s %6d%s %10.1f %12.2f %7.2fx\n", s ? "" : name, names[s], last[s].sweeps,
                        last[s].converged ? " " : "*", ms, bench::median(t[s]) / (double(last[s].sweeps) * g.nEdges),
                        bench::median(t[s]) / bench::median(t[0]));
        }
    }
    std::printf("* not converged within MaxIter\n");
    return 0;
}
