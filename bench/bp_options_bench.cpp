// starmrf_bp_mex against Kestrane on the grid models, in one run: ns per
// directed edge per sweep (median of interleaved calls, 20 sweeps, a
// tolerance that never stops early) for the potentials read in place (one
// matrix per undirected edge, and one shared matrix) and, beside them,
// damping 0.5 and max-product; the ratio to Kestrane with its expanded
// EdgePot (one slice per directed edge).  Two figures each: the whole call
// over the sweeps, and the marginal sweep (the call of 20 sweeps less the
// call of none, over 20).  Pin it (taskset -c 2, STARMRF_THREADS=1) unless
// threads are measured.
//
//   build/bench/bp_options_bench [--quick] [filter]
//       then the forms: a shared Potts psi (sum- and max-product), a
//       truncated linear and a truncated quadratic one (max-product) on the
//       300 x 300 grid at S = 4, 8, 16, 32, 64, the marginal sweep with PsiForm 2 (messages in O(S)) against
//       PsiForm 0 (the table) in the same run
//   build/bench/bp_options_bench --precision [--quick]
//       psi per edge on the 300 x 300 grid at S = 2, 4, 8, 16 (--quick: 100 x
//       100 at S = 2, 4): the marginal sweep with Precision 1 (float) against
//       Precision 0 (double), interleaved in the same run
//   build/bench/bp_options_bench --memory kestrane|edges|shared|edges-single W S
//       one call of 20 sweeps on the W x W grid with only what that form
//       needs built: measure its peak with /usr/bin/time -v
#include "bench_models.h"
#include "bench_timing.h"

#include "standin/host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using namespace starmrf;

namespace {

// The grid of bench_models.h with its potentials per undirected edge, drawn
// in the same order (the same numbers as gridModel's slices), never expanded.
struct InPlace {
    int nNodes = 0, S = 0, nEdges = 0, m = 0;
    std::vector<std::int32_t> starV, starE, map;
    std::vector<double> node, psi;  // psi S x S x m (or S x S when shared)
};

InPlace inPlaceGrid(int W, int S, bool shared, unsigned seed = 1) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> nodeDraw(0.1, 1.0), edgeDraw(0.5, 1.5);
    InPlace g;
    g.nNodes = W * W;
    g.S = S;
    const std::vector<std::vector<int>> nb = bench::gridNeighbours(W);
    g.starV.push_back(1);
    for (const auto& l : nb) {
        for (int v : l) g.starE.push_back(v + 1);
        g.starV.push_back(static_cast<std::int32_t>(g.starE.size()) + 1);
    }
    g.nEdges = static_cast<int>(g.starE.size());
    g.m = g.nEdges / 2;
    g.node.resize(static_cast<std::size_t>(g.nNodes) * S);
    for (double& x : g.node) x = nodeDraw(rng);
    const std::size_t SS = static_cast<std::size_t>(S) * S;
    g.map.assign(2 * static_cast<std::size_t>(g.nEdges), 0);
    g.psi.resize(shared ? SS : SS * static_cast<std::size_t>(g.m));
    int e = 0;
    for (int u = 0; u < g.nNodes; ++u)
        for (std::int32_t p = g.starV[static_cast<std::size_t>(u)] - 1; p < g.starV[static_cast<std::size_t>(u) + 1] - 1; ++p) {
            const int v = g.starE[static_cast<std::size_t>(p)] - 1;
            if (v < u) continue;
            std::int32_t q = g.starV[static_cast<std::size_t>(v)] - 1;
            while (g.starE[static_cast<std::size_t>(q)] - 1 != u) ++q;
            g.map[static_cast<std::size_t>(p)] = g.map[static_cast<std::size_t>(q)] = e + 1;
            g.map[static_cast<std::size_t>(g.nEdges + q)] = 1;
            for (std::size_t i = 0; i < SS; ++i) {
                const double x = edgeDraw(rng);
                if (!shared || e == 0) g.psi[(shared ? 0 : static_cast<std::size_t>(e)) * SS + i] = x;
            }
            ++e;
        }
    return g;
}

using Call = bench::CallInputs;

Call kestraneCall(const bench::BenchModel& m, int sweeps) {
    const std::size_t S = static_cast<std::size_t>(m.nStates);
    Call c;
    c.add(host::realArray({S, S, static_cast<std::size_t>(m.nEdges)}, m.edgeRe));
    c.add(host::realArray({static_cast<std::size_t>(m.nNodes), S}, m.nodeRe));
    for (double v : {0.0, double(sweeps), -1.0}) c.add(host::scalar(v));
    c.add(host::int32Column(m.starV));
    c.add(host::int32Column(m.starE));
    return c;
}

Call bpCall(const InPlace& g, bool shared, int sweeps, double damping, double maximize, double psiForm = -1,
            double precision = -1) {
    const std::size_t S = static_cast<std::size_t>(g.S);
    Call c;
    c.add(host::realArray({static_cast<std::size_t>(g.nNodes), S}, g.node));
    c.add(host::realArray(shared ? host::Dims{S, S} : host::Dims{S, S, static_cast<std::size_t>(g.m)}, g.psi));
    c.add(host::int32Column(g.starV));
    c.add(host::int32Column(g.starE));
    c.add(host::int32Array({static_cast<std::size_t>(g.nEdges), 2}, g.map));
    for (double v : {double(sweeps), -1.0, damping, maximize}) c.add(host::scalar(v));
    c.add(host::realArray({0, 0}, {}));
    c.add(host::scalar(0));
    c.add(host::scalar(0));
    if (psiForm >= 0 || precision >= 0)
        for (double v : {0.0, 1.0, psiForm < 0 ? 0 : psiForm}) c.add(host::scalar(v));  // Schedule, Pairwise, PsiForm
    if (precision >= 0) c.add(host::scalar(precision));
    return c;
}

// psi(i, j) = exp(-w·min(|i − j|, t)) (Potts for t = 1), or of (i − j)².
void setForm(InPlace* g, double w, double t, bool quadratic = false) {
    const int S = g->S;
    for (int i = 0; i < S; ++i)
        for (int j = 0; j < S; ++j) {
            const double d = std::abs(i - j);
            g->psi[static_cast<std::size_t>(i + S * j)] = std::exp(-w * std::min<double>(quadratic ? d * d : d, t));
        }
}


// Five results: the front door asks both for Info (with the Bethe log Z).
double callNs(const host::Module& mod, const Call& c) {
    auto t0 = std::chrono::steady_clock::now();
    host::CallResult r = mod.call(5, c.in);
    auto t1 = std::chrono::steady_clock::now();
    if (!r.ok) {
        std::fprintf(stderr, "%s: %s\n", mod.path().c_str(), r.error.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void formsTable(const host::Module& bp, bool quick, const std::string& filter) {
    std::printf("\nshared psi of a form: ns per directed edge per sweep (marginal), PsiForm 2 (O(S)) against the table\n");
    std::printf("%-30s %10s %10s %8s\n", "model", "table", "O(S)", "ratio");
    const int W = quick ? 100 : 300, repeats = quick ? 3 : 5;
    for (int S : quick ? std::vector<int>{4, 8} : std::vector<int>{4, 8, 16, 32, 64})
        for (int form = 0; form < 3; ++form) {
            InPlace g = inPlaceGrid(W, S, true);
            setForm(&g, form == 2 ? 0.2 : 0.8, form == 0 ? 1 : form == 1 ? 3 : 9, form == 2);
            for (int maximize = 0; maximize < 2; ++maximize) {
                if (form > 0 && !maximize) continue;  // sum-product: Potts alone
                char name[96];
                std::snprintf(name, sizeof name, "grid %dx%d S=%d %s %s", W, W, S, form == 0 ? "potts" : form == 1 ? "trunclinear" : "truncquad",
                              maximize ? "max" : "sum");
                if (std::string(name).find(filter) == std::string::npos) continue;
                const int sweeps = S >= 64 ? 3 : 10;
                std::vector<double> t[2][2];  // [none, sweeps][table, formed]
                for (int run = 0; run < 2; ++run) {
                    const Call calls[2] = {bpCall(g, true, run ? sweeps : 0, 0, maximize, 0),
                                           bpCall(g, true, run ? sweeps : 0, 0, maximize, 2)};
                    for (int r = 0; r < repeats; ++r)
                        for (int i = 0; i < 2; ++i) t[run][i].push_back(callNs(bp, calls[i]));
                }
                const double per = double(sweeps) * g.nEdges;
                auto ns = [&](int i) { return (median(t[1][i]) - median(t[0][i])) / per; };
                std::printf("%-30s %10.2f %10.2f %7.2fx\n", name, ns(0), ns(1), ns(1) / ns(0));
                std::fflush(stdout);
            }
        }
}

void precisionTable(const host::Module& bp, bool quick) {
    std::printf("psi per edge: ns per directed edge per sweep (marginal: 20 sweeps less none), Precision single "
                "against double, medians of interleaved rounds\n");
    std::printf("%-20s %10s %10s %8s\n", "model", "double", "single", "ratio");
    const int W = quick ? 100 : 300, repeats = quick ? 3 : 7, sweeps = 20;
    for (int S : quick ? std::vector<int>{2, 4} : std::vector<int>{2, 4, 8, 16}) {
        const InPlace g = inPlaceGrid(W, S, false);
        std::vector<double> t[2][2];  // [none, sweeps][double, single]
        const Call calls[2][2] = {{bpCall(g, false, 0, 0, 0, -1, 0), bpCall(g, false, 0, 0, 0, -1, 1)},
                                  {bpCall(g, false, sweeps, 0, 0, -1, 0), bpCall(g, false, sweeps, 0, 0, -1, 1)}};
        for (int r = 0; r < repeats; ++r)
            for (int run = 0; run < 2; ++run)
                for (int i = 0; i < 2; ++i) t[run][i].push_back(callNs(bp, calls[run][i]));
        const double per = double(sweeps) * g.nEdges;
        auto ns = [&](int i) { return (median(t[1][i]) - median(t[0][i])) / per; };
        char name[64];
        std::snprintf(name, sizeof name, "grid %dx%d S=%d", W, W, S);
        std::printf("%-20s %10.2f %10.2f %7.2fx\n", name, ns(0), ns(1), ns(1) / ns(0));
        std::fflush(stdout);
    }
}

int memoryRun(const std::string& form, int W, int S) {
    const std::string dir = STARMRF_BUILD_DIR "/standin/linux/";
    const int sweeps = 20;
    // The model's own vectors are dropped once the argument arrays hold them,
    // so that the peak is the call's: its arguments, results and work.
    if (form == "kestrane") {
        host::Module k(dir + "Kestrane.so");
        bench::BenchModel m = bench::gridModel(W, S);
        const int nEdges = m.nEdges;
        const Call c = kestraneCall(m, sweeps);
        m = bench::BenchModel();
        callNs(k, c);
        std::printf("kestrane W=%d S=%d: %d directed edges\n", W, S, nEdges);
    } else {
        const bool shared = form == "shared";
        host::Module b(dir + "starmrf_bp_mex.so");
        InPlace g = inPlaceGrid(W, S, shared);
        const int nEdges = g.nEdges;
        const Call c = form == "edges-single" ? bpCall(g, false, sweeps, 0, 0, -1, 1) : bpCall(g, shared, sweeps, 0, 0);
        g = InPlace();
        callNs(b, c);
        std::printf("%s W=%d S=%d: %d directed edges\n", form.c_str(), W, S, nEdges);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    host::setInputChecks(false);
    host::setFreshFill(false);
    if (argc == 5 && std::strcmp(argv[1], "--memory") == 0) return memoryRun(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    bool quick = false, precision = false;
    std::string filter;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--precision") == 0)
            precision = true;
        else
            filter = argv[i];
    }
    const std::string dir = STARMRF_BUILD_DIR "/standin/linux/";
    host::Module kestrane(dir + "Kestrane.so"), bp(dir + "starmrf_bp_mex.so");
    if (precision) {
        precisionTable(bp, quick);
        return 0;
    }
    const int sweeps = 20, repeats = quick ? 3 : 7;
    std::printf("ns per directed edge per sweep, %d sweeps, median of %d interleaved calls; ratio to Kestrane\n",
                sweeps, repeats);
    std::printf("%-20s %10s %16s %16s %16s %16s\n", "model", "Kestrane", "per edge", "shared", "shared damped",
                "shared max");
    struct Grid {
        int W, S;
    };
    const std::vector<Grid> grids = quick ? std::vector<Grid>{{100, 2}, {100, 4}}
                                          : std::vector<Grid>{{300, 2}, {300, 4}, {300, 8}, {300, 16}, {1000, 2}};
    for (const Grid& gr : grids) {
        char name[64];
        std::snprintf(name, sizeof name, "grid %dx%d S=%d", gr.W, gr.W, gr.S);
        if (std::string(name).find(filter) == std::string::npos) continue;
        const bench::BenchModel km = bench::gridModel(gr.W, gr.S);
        const InPlace perEdge = inPlaceGrid(gr.W, gr.S, false), shared = inPlaceGrid(gr.W, gr.S, true);
        std::vector<double> t[2][5];  // [none, sweeps][module]
        for (int run = 0; run < 2; ++run) {
            const int n = run ? sweeps : 0;
            const Call kc = kestraneCall(km, n);
            const Call calls[4] = {bpCall(perEdge, false, n, 0, 0), bpCall(shared, true, n, 0, 0),
                                   bpCall(shared, true, n, 0.5, 0), bpCall(shared, true, n, 0, 1)};
            for (int r = 0; r < repeats; ++r) {
                t[run][0].push_back(callNs(kestrane, kc));
                for (int i = 0; i < 4; ++i) t[run][i + 1].push_back(callNs(bp, calls[i]));
            }
        }
        const double per = double(sweeps) * km.nEdges;
        for (int marginal = 0; marginal < 2; ++marginal) {
            auto ns = [&](int i) { return (median(t[1][i]) - (marginal ? median(t[0][i]) : 0)) / per; };
            std::printf("%-20s %10.2f", (std::string(name) + (marginal ? " sweep" : " call")).c_str(), ns(0));
            for (int i = 1; i < 5; ++i) std::printf(" %8.2f (%4.2fx)", ns(i), ns(i) / ns(0));
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    formsTable(bp, quick, filter);
    return 0;
}
