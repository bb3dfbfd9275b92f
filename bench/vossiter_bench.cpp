// Vossiter against its literal transcription on the benchmark models with
// complex potentials, in one run, OptTol 0.  In ns per directed edge per sweep
// run (median of several calls), and as ratios:
//   call   the whole inference call;
//   sweep  the same less a call that runs no sweep, which leaves the sweeps
//          alone (setting up and releasing the working state and the pairwise
//          step are paid once per call).
// The squared tolerance cannot keep a run going: on the hub (a tree) the run
// stops once a sweep repeats the last, after 2 sweeps (Linux) or 3 (Windows,
// where the NaN of the first sweep's underflowed hub product counts as a
// change).
//
//   build/bench/vossiter_bench [--quick] [--windows] [model-name filter]
#include "bench_models.h"
#include "bench_timing.h"

#include "standin/host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace starmrf;

namespace {

struct Timing {
    double ns = 0;   // median time of one call
    int sweeps = 0;  // sweeps it ran
};

Timing timeCalls(const host::Module& module, const bench::BenchModel& m, int maxIter, int repeats) {
    const std::size_t S = static_cast<std::size_t>(m.nStates), E = static_cast<std::size_t>(m.nEdges);
    host::Array edge = host::complexArray({S, S, E}, m.edgeRe, m.edgeIm);
    host::Array node = host::complexArray({static_cast<std::size_t>(m.nNodes), S}, m.nodeRe, m.nodeIm);
    host::Array maximize = host::scalar(0), iters = host::scalar(maxIter), optTol = host::scalar(0);
    host::Array starV = host::int32Column(m.starV), starE = host::int32Column(m.starE);
    std::vector<const mxArray*> in{edge.get(), node.get(), maximize.get(), iters.get(),
                                   optTol.get(), starV.get(), starE.get()};
    Timing t;
    host::CallResult last;
    t.ns = bench::medianCallNs(module, in, repeats, &last);
    t.sweeps = static_cast<int>(host::realData(last.out[1].get())[0]);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false, windows = false;
    std::string filter;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--windows") == 0)
            windows = true;
        else
            filter = argv[i];
    }
    host::setInputChecks(false);
    host::setFreshFill(false);
    const std::string dir = std::string(STARMRF_BUILD_DIR "/standin/") + (windows ? "windows/" : "linux/");
    host::Module fast(dir + "Vossiter.so"), literal(dir + "VossiterLiteral.so");
    const int W = quick ? 100 : 300, repeats = quick ? 3 : 5;

    std::printf("Vossiter against VossiterLiteral, %s build behaviour\n", windows ? "Windows" : "Linux");
    std::printf("%-22s %6s | %12s %12s %8s | %12s %12s %8s\n", "model", "sweeps", "literal ns", "Vossiter ns",
                "call", "literal ns", "Vossiter ns", "sweep");
    auto row = [&](const char* name, const bench::BenchModel& m, int maxIter, int literalRepeats) {
        if (std::string(name).find(filter) == std::string::npos) return;
        const Timing l = timeCalls(literal, m, maxIter, literalRepeats), l0 = timeCalls(literal, m, 0, literalRepeats);
        const Timing f = timeCalls(fast, m, maxIter, repeats), f0 = timeCalls(fast, m, 0, repeats);
        if (l.sweeps != f.sweeps) {
            std::fprintf(stderr, "%s: %d sweeps against %d\n", name, f.sweeps, l.sweeps);
            std::exit(1);
        }
        const double per = 1.0 / (double(f.sweeps) * m.nEdges);
        const double lc = l.ns * per, fc = f.ns * per, ls = (l.ns - l0.ns) * per, fs = (f.ns - f0.ns) * per;
        std::printf("%-22s %6d | %12.2f %12.2f %7.1fx | %12.2f %12.2f %7.1fx\n", name, f.sweeps, lc, fc, lc / fc, ls,
                    fs, ls / fs);
        std::fflush(stdout);
    };
    for (int S : {2, 4, 8}) {
        char name[64];
        std::snprintf(name, sizeof name, "grid %dx%d S=%d", W, W, S);
        row(name, bench::gridModel(W, S, true), 20, repeats);
    }
    // the literal form spends about a second per sweep on the hub: one call
    const int leaves = quick ? 1000 : 10000;
    char name[64];
    std::snprintf(name, sizeof name, "hub %d leaves S=4", leaves);
    row(name, bench::hubModel(leaves, 4, true), 20, 1);
    return 0;
}
