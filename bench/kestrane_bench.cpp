// Kestrane against its literal transcription on the benchmark models, in one
// run: ns per directed edge per sweep (median of several calls), and the ratio.
//
//   build/bench/kestrane_bench [--quick] [--fast-only] [model-name filter]
#include "bench_models.h"
#include "bench_timing.h"

#include "standin/host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using namespace starmrf;

namespace {

// Passes the arguments in the order the modules read them: edge potentials, node potentials,
// Maximize, MaxIter, OptTol, starV, starE. The median covers the whole call, so set-up and the
// pairwise result are spread over the sweeps too. On the 300 x 300 grid there are 358800 directed
// edges, so 20 sweeps make 7176000 message updates and a call of 71.76 ms reads as 10 ns. Both
// sweeps and nEdges must be above zero.
double nsPerEdgeSweep(const host::Module& module, const bench::BenchModel& m, int sweeps, int repeats) {
    const std::size_t S = static_cast<std::size_t>(m.nStates);
    // The argument list holds bare pointers, so these arrays have to stay alive until the timing
    // is done.
    host::Array edge = host::realArray({S, S, static_cast<std::size_t>(m.nEdges)}, m.edgeRe);
    host::Array node = host::realArray({static_cast<std::size_t>(m.nNodes), S}, m.nodeRe);
    host::Array maximize = host::scalar(0), maxIter = host::scalar(sweeps), optTol = host::scalar(-1);
    host::Array starV = host::int32Column(m.starV), starE = host::int32Column(m.starE);
    std::vector<const mxArray*> in{edge.get(), node.get(), maximize.get(), maxIter.get(),
                                   optTol.get(), starV.get(), starE.get()};
    return bench::medianCallNs(module, in, repeats) / sweeps / m.nEdges;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false, fastOnly = false;
    std::string filter;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--fast-only") == 0)
            fastOnly = true;
        else
            filter = argv[i];
    }
    host::setInputChecks(false);
    host::setFreshFill(false);
    const std::string dir = STARMRF_BUILD_DIR "/standin/linux/";
    host::Module fast(dir + "Kestrane.so"), literal(dir + "KestraneLiteral.so");
    const int W = quick ? 100 : 300, repeats = quick ? 3 : 5;

    std::printf("%-22s %6s %14s %14s %9s\n", "model", "sweeps", "literal ns", "Kestrane ns", "speed-up");
    // The caller builds the model before the filter is tested, so a row left out still costs its
    // construction. With --fast-only the literal time is 0, and the speed-up column prints 0.0x as
    // well.
    auto row = [&](const char* name, const bench::BenchModel& m, int sweeps, int literalRepeats) {
        if (std::string(name).find(filter) == std::string::npos) return;
        double l = fastOnly ? 0 : nsPerEdgeSweep(literal, m, sweeps, literalRepeats);
        double f = nsPerEdgeSweep(fast, m, sweeps, repeats);
        std::printf("%-22s %6d %14.2f %14.2f %8.1fx\n", name, sweeps, l, f, l / f);
        std::fflush(stdout);
    };
    for (int S : {2, 4, 8, 16}) {
        char name[64];
        std::snprintf(name, sizeof name, "grid %dx%d S=%d", W, W, S);
        row(name, bench::gridModel(W, S), 20, repeats);
    }
    // the literal form spends about half a second per sweep on the hub: one call
    row("hub 10000 leaves S=4", bench::hubModel(10000, 4), quick ? 2 : 20, 1);
    return 0;
}
