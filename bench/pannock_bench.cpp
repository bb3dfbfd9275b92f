// Pannock against its literal transcription on the W x W 4-connected grid of
// bench_models.h with complex potentials, in one run: time per directed edge
// per sweep.
//
//   pannock_bench [--width W] [--sweeps N] [--reps R] [--states 2,4,8] [--variant linux|windows]
//                 [--model grid|hub]
//
// --model hub runs the hub of bench_models.h instead (node 0 and 10,000
// leaves, peaked potentials; --width gives the leaves).
// The sweep count is fixed with OptTol = 0: the summed change can never fall
// strictly below 0, so every run makes exactly N sweeps.  Each figure is the
// median of R calls; the two modules alternate so that drifts of the machine
// hit both alike.  Both must return the same bits.
//
// "per call" is the whole call over N sweeps, as the benchmark models ask; it
// includes what a call does once (Pannock: the table of logarithms, about one
// literal sweep's worth).  "per extra sweep" is (time of N sweeps − time of 1
// sweep) / (N − 1): the cost of one more sweep.
#include "bench_models.h"

#include "standin/host.h"

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace host = starmrf::host;
namespace bench = starmrf::bench;
using cd = std::complex<double>;

struct Inputs {
    std::vector<host::Array> a;
    std::vector<const mxArray*> list() const {
        std::vector<const mxArray*> p;
        for (const auto& x : a) p.push_back(x.get());
        return p;
    }
};

Inputs inputsOf(const bench::BenchModel& g, int sweeps) {
    Inputs in;
    const std::size_t S = std::size_t(g.nStates);
    in.a.push_back(host::complexArray({S, S, std::size_t(g.nEdges)}, g.edgeRe, g.edgeIm));
    in.a.push_back(host::complexArray({std::size_t(g.nNodes), S}, g.nodeRe, g.nodeIm));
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
    std::string variant = "linux", model = "grid";
    bool widthGiven = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--width") {
            W = std::atoi(v.c_str());
            widthGiven = true;
        } else if (k == "--model") model = v;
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
    if (sweeps < 2 || reps < 1 || W < 2 || (model != "grid" && model != "hub")) {
        std::fprintf(stderr, "need --sweeps >= 2, --reps >= 1, --width >= 2, --model grid or hub\n");
        return 2;
    }
    const bool hub = model == "hub";
    if (hub && !widthGiven) W = 10000;
    host::setInputChecks(false);  // the host would copy every input twice per call
    host::setFreshFill(false);
    const std::string dir = std::string(STARMRF_BUILD_DIR) + "/standin/" + variant + "/";
    host::Module fast(dir + "Pannock.so"), literal(dir + "PannockLiteral.so");

    const std::string shape = hub ? "hub of " + std::to_string(W) + " leaves (peaked potentials)"
                                  : std::to_string(W) + " x " + std::to_string(W) + " grid";
    std::printf("Pannock (%s build) vs literal transcription, %s, complex potentials,\n"
                "%d sweeps (OptTol 0), median of %d calls each; ns per directed edge per sweep\n\n",
                variant.c_str(), shape.c_str(), sweeps, reps);
    std::printf("%7s | %9s %9s %8s | %9s %9s %8s | %s\n", "", "per call", "", "", "per extra", "sweep", "", "");
    std::printf("%7s | %9s %9s %8s | %9s %9s %8s | %s\n", "nStates", "Pannock", "literal", "speed-up", "Pannock",
                "literal", "speed-up", "results");
    std::fflush(stdout);
    for (int S : states) {
        const bench::BenchModel g = hub ? bench::hubModel(W, S, true) : bench::gridModel(W, S, true);
        const Inputs in = inputsOf(g, sweeps), once = inputsOf(g, 1);
        const double E = double(g.nEdges);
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
