// A call of no sweep (MaxIter 0) of Kestrane and Vossiter beside its floor,
// and beside a baseline build in the same run: ns per directed edge, medians
// of rounds in which every contender calls in turn.
//
//   build/bench/no_sweep_bench MODULE_DIR [BASELINE_DIR] [--rounds N] [--quick] [filter]
//
// MODULE_DIR, BASELINE_DIR: folders of a stand-in variant (build/standin/linux).
// Columns per module and model: MaxIter 0 with four results, with three (no
// pairwise table), a call of one sweep with four; "floor": the pairwise table
// made by the host (zero-filled, as a module's result) and every entry of it
// written, which no call that returns the table can avoid; "+read": the same
// while EdgePot is read once beside it (which slices are finite).
#include "bench_models.h"
#include "bench_timing.h"

#include "standin/host.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace starmrf;

namespace {

struct Inputs {
    std::vector<host::Array> arrays;
    const mxArray* at(std::size_t i) const { return arrays[i].get(); }
    std::vector<const mxArray*> list(const mxArray* maxIter) const {
        return {at(0), at(1), at(2), maxIter, at(3), at(4), at(5)};
    }
};

Inputs inputsOf(const bench::BenchModel& m, bool complex) {
    const std::size_t s = std::size_t(m.nStates), E = std::size_t(m.nEdges), V = std::size_t(m.nNodes);
    Inputs in;
    in.arrays.push_back(complex ? host::complexArray({s, s, E}, m.edgeRe, m.edgeIm) : host::realArray({s, s, E}, m.edgeRe));
    in.arrays.push_back(complex ? host::complexArray({V, s}, m.nodeRe, m.nodeIm) : host::realArray({V, s}, m.nodeRe));
    in.arrays.push_back(host::scalar(0));
    in.arrays.push_back(host::scalar(complex ? 0 : -1));
    in.arrays.push_back(host::int32Column(m.starV));
    in.arrays.push_back(host::int32Column(m.starE));
    return in;
}

// The table a call returns as result 4, made and written in full; with
// read, EdgePot read beside it (a slice's entries written only once its
// potentials are known to be finite).
double floorNs(const bench::BenchModel& m, bool complex, bool read) {
    const std::size_t s = std::size_t(m.nStates), E = std::size_t(m.nEdges), count = s * s * E;
    volatile double zero = 0;
    const double nan = zero / zero;
    auto t0 = std::chrono::steady_clock::now();
    host::Array table = host::numericArray(mxDOUBLE_CLASS, complex, {s, s, E});
    double* R = mxGetPr(table.get());
    double* I = complex ? mxGetPi(table.get()) : nullptr;
    if (read) {
        const std::size_t SS = s * s;
        for (std::size_t k = 0; k < E; k++) {
            int finite = 1;
            for (std::size_t at = k * SS; at < (k + 1) * SS; at++)
                finite &= (std::fabs(m.edgeRe[at]) <= 1.7e308) & (!complex || std::fabs(m.edgeIm[at]) <= 1.7e308);
            const double v = finite ? nan : 0.0;
            for (std::size_t at = k * SS; at < (k + 1) * SS; at++) R[at] = v;
            if (I)
                for (std::size_t at = k * SS; at < (k + 1) * SS; at++) I[at] = v;
        }
    } else {
        for (std::size_t at = 0; at < count; at++) R[at] = nan;
        if (I)
            for (std::size_t at = 0; at < count; at++) I[at] = nan;
    }
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

struct Column {
    std::vector<double> ns;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> dirs;
    int rounds = 7;
    bool quick = false;
    std::string filter;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (dirs.size() < 2 && std::strchr(argv[i], '/'))
            dirs.push_back(argv[i]);
        else
            filter = argv[i];
    }
    if (dirs.empty()) {
        std::fprintf(stderr, "usage: no_sweep_bench MODULE_DIR [BASELINE_DIR] [--rounds N] [--quick] [filter]\n");
        return 2;
    }
    host::setInputChecks(false);
    host::setFreshFill(false);
    const int W = quick ? 100 : 300;
    struct Case {
        const char* kind;
        int size, S;
    };
    const Case cases[] = {{"grid", W, 2}, {"grid", W, 4}, {"grid", W, 8}, {"hub", 10000, 4}};
    std::printf("ns per directed edge, medians of %d rounds; ratio: this build / baseline\n", rounds);
    std::printf("%-9s %-12s %10s %10s %10s %10s %10s %10s %8s %8s %8s\n", "module", "model", "MaxIter 0", "base",
                "ratio", "3 results", "1 sweep", "base", "ratio", "floor", "+read");
    for (const char* name : {"Kestrane", "Vossiter"}) {
        const bool complex = std::strcmp(name, "Vossiter") == 0;
        std::vector<std::unique_ptr<host::Module>> modules;
        for (const std::string& d : dirs) modules.push_back(std::make_unique<host::Module>(d + "/" + name + ".so"));
        for (const Case& c : cases) {
            const std::string label = std::string(c.kind) + " " + std::to_string(c.size) + " S" + std::to_string(c.S);
            if (!filter.empty() && (std::string(name) + " " + label).find(filter) == std::string::npos) continue;
            const bench::BenchModel m = std::string(c.kind) == "hub" ? bench::hubModel(c.size, c.S, complex)
                                                                     : bench::gridModel(c.size, c.S, complex);
            const Inputs in = inputsOf(m, complex);
            host::Array none = host::scalar(0), one = host::scalar(1);
            std::vector<double> zero[2], sweep[2], three, floor, floorRead;
            for (int r = 0; r < rounds; r++) {
                for (std::size_t b = 0; b < modules.size(); b++) {
                    zero[b].push_back(bench::callNs(*modules[b], in.list(none.get())) / m.nEdges);
                    sweep[b].push_back(bench::callNs(*modules[b], in.list(one.get())) / m.nEdges);
                }
                three.push_back(bench::callNs(*modules[0], in.list(none.get()), nullptr, 3) / m.nEdges);
                floor.push_back(floorNs(m, complex, false) / m.nEdges);
                floorRead.push_back(floorNs(m, complex, true) / m.nEdges);
            }
            const bool base = modules.size() > 1;
            const double z0 = bench::median(zero[0]), z1 = base ? bench::median(zero[1]) : NAN;
            const double s0 = bench::median(sweep[0]), s1 = base ? bench::median(sweep[1]) : NAN;
            std::printf("%-9s %-12s %10.1f %10.1f %10.2f %10.1f %10.1f %10.1f %8.2f %8.1f %8.1f\n", name, label.c_str(),
                        z0, z1, z0 / z1, bench::median(three), s0, s1, s0 / s1, bench::median(floor),
                        bench::median(floorRead));
            std::fflush(stdout);
        }
    }
    return 0;
}
