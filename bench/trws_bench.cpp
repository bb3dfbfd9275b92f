// TRW-S per iteration on the benchmark grids, against its own general road
// and against one sweep of damped max-product (starmrf_bp_mex through the
// stand-in host) on the same model, on 1 ... 8 threads.
//
//   build/bench/trws_bench [--quick | --size W] [--states S] [filter]
//
// filter: contenders whose name holds it (several, separated by '|').
//
// Grids W x W, 4-connected, nodes r·W + c; unary costs −log of uniform
// [0.1, 1); pairwise costs: Potts w = 1 or truncated linear 0.5·min(|a−b|, 3),
// one shared table (recognised: O(S) messages, or 'general': O(S²)) or one
// weight per edge (uniform [0.5, 1.5)·w), and a general per-edge table
// −log of uniform [0.5, 1.5).  Figures are the marginal cost of an iteration
// (a run of N + 1 iterations less a run of 1, over N), in ns per directed
// edge, the median of 3 rounds in which every contender runs in turn; an
// iteration of TRW-S sends one message per directed edge, as a sweep does.
// The rows on 2, 4, 8 threads give beside the ratio to the first row the
// speed-up over the same form's 1-thread row of the same rounds.
#include "bench_timing.h"
#include "standin/host.h"
#include "distance_transform.h"
#include "trws.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace starmrf;

namespace {

struct Grid {
    int W = 0, S = 0, V = 0, m = 0;
    std::vector<double> unary, table, weight, potts, lin;  // costs
    std::vector<std::int32_t> edges;                        // m x 2, 1-based
};

Grid makeGrid(int W, int S, bool perEdgeTable) {
    Grid g;
    g.W = W, g.S = S, g.V = W * W;
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> node(0.1, 1.0), edge(0.5, 1.5);
    std::vector<std::pair<int, int>> list;
    for (int r = 0; r < W; r++)
        for (int c = 0; c < W; c++) {
            if (c + 1 < W) list.push_back({r * W + c, r * W + c + 1});
            if (r + 1 < W) list.push_back({r * W + c, (r + 1) * W + c});
        }
    g.m = int(list.size());
    g.edges.resize(2 * list.size());
    for (int e = 0; e < g.m; e++) g.edges[e] = list[e].first + 1, g.edges[g.m + e] = list[e].second + 1;
    g.unary.resize(std::size_t(g.V) * S);
    for (auto& x : g.unary) x = -std::log(node(rng));
    g.weight.resize(g.m);
    for (auto& x : g.weight) x = edge(rng);
    g.potts.resize(std::size_t(S) * S);
    g.lin.resize(std::size_t(S) * S);
    for (int i = 0; i < S; i++)
        for (int j = 0; j < S; j++) {
            g.potts[i + S * j] = i == j ? 0 : 1;
            g.lin[i + S * j] = 0.5 * std::min(std::abs(i - j), 3);
        }
    if (perEdgeTable) {
        g.table.resize(std::size_t(S) * S * g.m);
        for (auto& x : g.table) x = -std::log(edge(rng));
    }
    return g;
}

struct Contender {
    std::string name;
    MapModel model;
    bool bp = false;  // one sweep of max-product through the host instead
    std::vector<double> bpTable;
    int threads = 1;
    int base = -1;  // the 1-thread row of the same form (rows on several threads)
};

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double trwsRun(const Contender& c, int iterations) {
    MapOptions o;
    o.maxIter = iterations;
    o.gapTol = 0;
    o.boundTol = 0;
    o.threads = c.threads;
    const auto t0 = std::chrono::steady_clock::now();
    const MapResult r = solveMap(c.model, o);
    const double t = seconds(t0);
    if (!r.refusal.empty()) {
        std::fprintf(stderr, "%s: %s\n", c.name.c_str(), r.refusal.c_str());
        std::exit(1);
    }
    return t;
}

// The star form and edge map of starmrf_bp_mex for a grid (runs in node order).
using BpCall = bench::CallInputs;

double bpRun(const host::Module& mod, const Grid& g, const std::vector<double>& psi, bool shared, int sweeps,
             int threads) {
    const int V = g.V, S = g.S;
    std::vector<std::vector<std::pair<int, int>>> adj(static_cast<std::size_t>(V));  // (neighbour, edge)
    for (int e = 0; e < g.m; e++) {
        adj[g.edges[e] - 1].push_back({g.edges[g.m + e] - 1, e});
        adj[g.edges[g.m + e] - 1].push_back({g.edges[e] - 1, e});
    }
    std::vector<std::int32_t> starV{1}, starE, map;
    std::vector<std::int32_t> against;
    for (int v = 0; v < V; v++) {
        std::sort(adj[v].begin(), adj[v].end());
        for (auto [u, e] : adj[v]) {
            starE.push_back(u + 1);
            map.push_back(e + 1);
            against.push_back(g.edges[e] - 1 == v ? 0 : 1);
        }
        starV.push_back(std::int32_t(starE.size()) + 1);
    }
    map.insert(map.end(), against.begin(), against.end());
    std::vector<double> node(g.unary.size());
    for (std::size_t i = 0; i < node.size(); i++) node[i] = std::exp(-g.unary[i]);
    std::vector<double> pot(psi.size());
    for (std::size_t i = 0; i < pot.size(); i++) pot[i] = std::exp(-psi[i]);
    BpCall c;
    const std::size_t s = std::size_t(S);
    c.add(host::realArray({std::size_t(V), s}, node));
    c.add(host::realArray(shared ? host::Dims{s, s} : host::Dims{s, s, std::size_t(g.m)}, pot));
    c.add(host::int32Column(starV));
    c.add(host::int32Column(starE));
    c.add(host::int32Array({starE.size(), 2}, map));
    for (double v : {double(sweeps), -1.0, 0.5, 1.0}) c.add(host::scalar(v));
    c.add(host::realArray({0, 0}, {}));
    c.add(host::scalar(threads));
    c.add(host::scalar(0));
    const auto t0 = std::chrono::steady_clock::now();
    host::CallResult r = mod.call(5, c.in);
    const double t = seconds(t0);
    if (!r.ok) {
        std::fprintf(stderr, "starmrf_bp_mex: %s\n", r.error.c_str());
        std::exit(1);
    }
    return t;
}

bool selected(const std::string& name, const std::string& filter) {
    if (filter.empty()) return true;
    for (std::size_t a = 0;;) {
        const std::size_t b = filter.find('|', a);
        if (name.find(filter.substr(a, b == std::string::npos ? b : b - a)) != std::string::npos) return true;
        if (b == std::string::npos) return false;
        a = b + 1;
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    std::string filter;
    std::vector<int> only, onlyStates;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--quick")) quick = true;
        else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) only.push_back(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--states") && i + 1 < argc) onlyStates.push_back(std::atoi(argv[++i]));
        else filter = argv[i];
    }
    // One message alone: the O(S) Potts and truncated linear roads against
    // the general O(S²) road on the same table.
    std::printf("%-44s %12s %10s\n", "one message, S", "ns", "general/this");
    for (int S : {4, 8, 16, 64}) {
        Grid g = makeGrid(2, S, false);
        std::vector<double> h(S), out(S);
        std::mt19937 rng(2);
        for (auto& x : h) x = std::uniform_real_distribution<double>(0, 3)(rng);
        const int reps = 2000000 / S;
        auto time = [&](auto&& f) {
            std::vector<double> t;
            for (int round = 0; round < 5; round++) {
                const auto t0 = std::chrono::steady_clock::now();
                for (int r = 0; r < reps; r++) {
                    h[r % S] += 1e-9;
                    f();
                }
                t.push_back(seconds(t0) * 1e9 / reps);
            }
            return median(t);
        };
        const double general = time([&] { generalMessage(h.data(), g.potts.data(), out.data(), S); });
        const double potts = time([&] { pottsMessage(h.data(), out.data(), S, 1.0); });
        const double lin = time([&] { truncLinearMessage(h.data(), out.data(), S, 0.5, 3); });
        std::printf("   S = %-3d general %-28.1f\n", S, general);
        std::printf("   S = %-3d potts   %-28.1f %10.1f\n", S, potts, general / potts);
        std::printf("   S = %-3d trunclinear %-24.1f %10.1f\n", S, lin, general / lin);
    }
    host::setInputChecks(false);
    host::Module bp(STARMRF_BUILD_DIR "/standin/linux/starmrf_bp_mex.so");
    const std::vector<int> sizes = !only.empty() ? only : quick ? std::vector<int>{100} : std::vector<int>{300, 1000};
    std::printf("%-44s %12s %10s\n", "model / contender", "ns/edge/it", "ratio");
    for (int W : sizes)
        for (int S : onlyStates.empty() ? std::vector<int>{4, 8, 16, 64} : onlyStates) {
            const bool perEdge = S <= 16 && W <= 300;  // the per-edge tables of 1000² at S = 64 need 32 GB
            Grid g = makeGrid(W, S, perEdge);
            const int N = W >= 1000 ? 2 : S >= 64 ? 3 : 5;
            std::vector<Contender> cs;
            auto trws = [&](std::string name, PairwiseForm f, int threads = 1, int base = -1) {
                Contender c;
                c.name = name;
                c.base = base;
                c.model.nNodes = g.V, c.model.nStates = S, c.model.nEdges = g.m;
                c.model.unary = g.unary.data(), c.model.edges = g.edges.data();
                c.model.pair = f;
                c.threads = threads;
                cs.push_back(c);
            };
            PairwiseForm general;
            general.table = g.potts.data();
            static double w;
            trws("potts shared, O(S) road", recognisePairwise(g.potts.data(), S, &w));
            trws("potts shared, general road", general);
            PairwiseForm perW;
            perW.kind = PairwiseKind::Potts, perW.weight = g.weight.data(), perW.weightStride = 1;
            trws("potts per-edge weights", perW);
            static double wl;
            trws("trunclinear shared, O(S) road", recognisePairwise(g.lin.data(), S, &wl));
            std::vector<double> linWeight(g.weight);
            for (double& x : linWeight) x *= 0.5;
            PairwiseForm linW;
            linW.kind = PairwiseKind::TruncLinear, linW.weight = linWeight.data(), linW.weightStride = 1, linW.trunc = 3;
            trws("trunclinear per-edge weights", linW);
            PairwiseForm linGeneral;
            linGeneral.table = g.lin.data();
            trws("trunclinear shared, general road", linGeneral);
            if (perEdge) {
                PairwiseForm t;
                t.table = g.table.data(), t.tableStride = std::size_t(S) * S;
                trws("general per-edge table", t);
            }
            // The four fast forms on 2, 4, 8 threads, each against its 1-thread row.
            const struct {
                std::string name, base;
                PairwiseForm form;
            } forms[] = {{"potts shared", "potts shared, O(S) road", recognisePairwise(g.potts.data(), S, &w)},
                         {"potts per-edge", "potts per-edge weights", perW},
                         {"trunclinear shared", "trunclinear shared, O(S) road", recognisePairwise(g.lin.data(), S, &wl)},
                         {"trunclinear per-edge", "trunclinear per-edge weights", linW}};
            for (const auto& f : forms) {
                int base = 0;
                while (cs[base].name != f.base) base++;
                for (int th : {2, 4, 8}) trws(f.name + ", " + std::to_string(th) + " threads", f.form, th, base);
            }
            for (int th : {1, 8}) {
                Contender b;
                b.name = "max-product sweep, potts shared, " + std::to_string(th) + " thr";
                b.bp = true;
                b.threads = th;
                b.base = th == 1 ? -1 : int(cs.size()) - 1;
                cs.push_back(b);
            }
            std::vector<std::vector<double>> times(cs.size());
            for (int round = 0; round < 3; round++)
                for (std::size_t i = 0; i < cs.size(); i++) {
                    if (!selected(cs[i].name, filter)) continue;
                    double full, one;
                    if (cs[i].bp) {
                        full = bpRun(bp, g, g.potts, true, N + 1, cs[i].threads);
                        one = bpRun(bp, g, g.potts, true, 1, cs[i].threads);
                    } else {
                        full = trwsRun(cs[i], N + 1);
                        one = trwsRun(cs[i], 1);
                    }
                    times[i].push_back((full - one) / N * 1e9 / (2.0 * g.m));
                }
            std::printf("-- %d x %d grid, S = %d (%d iterations)\n", W, W, S, N);
            const double base = times[0].empty() ? 0 : median(times[0]);
            for (std::size_t i = 0; i < cs.size(); i++) {
                if (times[i].empty()) continue;
                const double t = median(times[i]);
                std::printf("   %-41s %12.1f %10.2f", cs[i].name.c_str(), t, base > 0 ? t / base : 0);
                if (cs[i].base >= 0 && !times[cs[i].base].empty())
                    std::printf("   speed-up %.2f", median(times[cs[i].base]) / t);
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    return 0;
}
