// Every inference module in one run, on the benchmark models: the module
// beside its literal transcription, beside another build of it (--baseline)
// and beside the reference kernel (--reference), on one core; then the module
// on 2, 4, 8 threads and on every core it may use, against itself on one.
//
//   starmrf_bench [--quick] [--rounds R] [--baseline DIR] [--reference PATH] [FILTER]
//
// Models (bench_models.h): the 300 x 300 grid at S = 2, 4, 8, 16, the 1000 x
// 1000 and 2000 x 2000 grids at S = 2 and the hubs of 10,000, 1,000 and
// 100,000 leaves at S = 4, 5 rounds; --quick: the 100 x 100 grid at S = 2, 4,
// 8 and the hub of 10,000, 3 rounds.
//
// Figures are ns per directed edge per sweep, two ways: "call" is a whole call
// of N sweeps divided by the sweeps it ran, "sweep" the marginal cost of a
// sweep, (call of N sweeps − call of none) / sweeps run; "MaxIter 0" is the
// call of none itself per directed edge (the reference kernel: its set-up),
// to be read against "sweep".  Each is the median
// over R rounds; within a round every contender makes its two calls in turn,
// so that a drift of the machine's speed reaches all of them alike.  Every call
// runs pinned (sched_setaffinity, inherited by the module's threads and by the
// reference kernel's process): one-thread figures to the first core this
// process may use, T threads to the first T.  STARMRF_THREADS is set before
// each call.  N is 20, fewer where 20 sweeps would pass the time budget and
// half the call's fixed part (the literal forms on the large models); the
// "sweeps" column shows the sweeps each contender ran (at least one; trees
// stop early).
//
// "peak B/edge" is the growth of the peak resident set of a fresh process over
// one call of one sweep (results and working state), per directed edge.
//
// --baseline DIR holds Kestrane.so, Vossiter.so, Pannock.so of another build
// (e.g. build-old/standin/linux of an earlier commit); those present are
// measured in the same rounds, so before/after figures come from one run.
// --reference PATH is the reference kernel's executable (modes bp_opt,
// cbp_opt, mf_opt); it times its sweeps itself and reports its set-up apart,
// which gives its two figures.  FILTER keeps the rows whose module or model
// name contains it.
#include "bench_models.h"
#include "bench_timing.h"

#include "standin/host.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

namespace host = starmrf::host;
namespace bench = starmrf::bench;

struct ModuleKind {
    const char* name;
    bool complex;
    bool maximize;      // has the Maximize input
    double optTol;      // never stops a loopy run early
    const char* refMode;
};
const ModuleKind kModules[] = {{"Kestrane", false, true, -1, "bp_opt"},
                               {"Vossiter", true, true, 0, "cbp_opt"},
                               {"Pannock", true, false, 0, "mf_opt"}};

struct ModelCase {
    std::string kind;  // grid | hub
    int size, S;       // grid width, or hub leaves

    std::string name() const {
        return kind == "grid" ? "grid " + std::to_string(size) + "x" + std::to_string(size) + " S=" + std::to_string(S)
                              : "hub " + std::to_string(size) + " leaves S=" + std::to_string(S);
    }
    bench::BenchModel build(bool complex) const {
        return kind == "grid" ? bench::gridModel(size, S, complex) : bench::hubModel(size, S, complex);
    }
};

// A module's inputs for one model; the MaxIter slot is chosen per call.
struct Inputs {
    std::vector<host::Array> a;
    std::size_t maxIterSlot = 0;

    Inputs(const ModuleKind& k, const bench::BenchModel& m) {
        const std::size_t S = std::size_t(m.nStates), E = std::size_t(m.nEdges), V = std::size_t(m.nNodes);
        if (k.complex) {
            a.push_back(host::complexArray({S, S, E}, m.edgeRe, m.edgeIm));
            a.push_back(host::complexArray({V, S}, m.nodeRe, m.nodeIm));
        } else {
            a.push_back(host::realArray({S, S, E}, m.edgeRe));
            a.push_back(host::realArray({V, S}, m.nodeRe));
        }
        if (k.maximize) a.push_back(host::scalar(0));
        maxIterSlot = a.size();
        a.push_back(host::scalar(0));
        a.push_back(host::scalar(k.optTol));
        a.push_back(host::int32Column(m.starV));
        a.push_back(host::int32Column(m.starE));
    }
    std::vector<const mxArray*> list(const host::Array& maxIter) const {
        std::vector<const mxArray*> p;
        for (const auto& x : a) p.push_back(x.get());
        p[maxIterSlot] = maxIter.get();
        return p;
    }
};

std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

void pin(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

void setThreads(int threads) { setenv("STARMRF_THREADS", std::to_string(threads).c_str(), 1); }

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct Contender {
    std::string label;
    const host::Module* module = nullptr;  // null: the reference kernel
    int threads = 1;
    std::vector<int> cpus;
    int sweeps = 20;
    std::vector<double> call, marginal;  // ns per directed edge per sweep, one per round
    std::vector<double> none;            // ns per directed edge of a call of no sweep (MaxIter 0), one per round
    int sweepsRun = 0;
    double peakBytes = NAN;
};

Contender contender(const std::string& label, const host::Module* module, int threads, std::vector<int> cpus,
                    int sweeps = 20) {
    Contender c;
    c.label = label;
    c.module = module;
    c.threads = threads;
    c.cpus = std::move(cpus);
    c.sweeps = sweeps;
    return c;
}

// One round of a module contender: a call of N sweeps and a call of none.
void timeModule(Contender& c, const Inputs& in, double nEdges) {
    pin(c.cpus);
    setThreads(c.threads);
    host::Array n = host::scalar(c.sweeps), none = host::scalar(0);
    host::CallResult r;
    const double whole = bench::callNs(*c.module, in.list(n), &r);
    const double empty = bench::callNs(*c.module, in.list(none));
    c.sweepsRun = static_cast<int>(host::realData(r.out[1].get())[0]);
    const double run = std::max(1, c.sweepsRun);
    c.call.push_back(whole / run / nEdges);
    c.marginal.push_back((whole - empty) / run / nEdges);
    c.none.push_back(empty / nEdges);
}

// One round of the reference kernel: its own timing of the sweeps and of its
// set-up, from its RESULT line.
bool timeReference(Contender& c, const std::string& exe, const ModuleKind& k, const ModelCase& mc) {
    pin(c.cpus);
    const std::string cmd = exe + " " + k.refMode + " " + (mc.kind == "grid" ? "grid" : "star") + " " +
                            std::to_string(mc.size) + " " + std::to_string(mc.S) + " " + std::to_string(c.sweeps) +
                            " 1 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    pclose(p);
    const std::size_t a = text.find("ns/edge/sweep="), b = text.find(" ns/dir.edge");
    if (a == std::string::npos || b == std::string::npos) return false;
    const double sweep = std::atof(text.c_str() + a + 14);
    const std::size_t eq = text.rfind("= ", b);
    const double init = std::atof(text.c_str() + eq + 2);
    c.sweepsRun = c.sweeps;
    c.marginal.push_back(sweep);
    c.call.push_back(sweep + init / c.sweeps);
    c.none.push_back(init);
    return true;
}

// Peak resident set in bytes (VmHWM).
double peakRss() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) * 1024.0;
    return NAN;
}

// In a fresh process (this program with --memory), pinned to one core on one
// thread: the peak's growth over one call of one sweep, per directed edge.
double peakBytesPerEdge(const char* self, const std::string& so, const ModuleKind& k, const ModelCase& mc) {
    const std::string cmd = std::string(self) + " --memory " + so + " " + k.name + " " + mc.kind + " " +
                            std::to_string(mc.size) + " " + std::to_string(mc.S);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return NAN;
    double v = NAN;
    if (std::fscanf(p, "%lf", &v) != 1) v = NAN;
    pclose(p);
    return v;
}

int memoryChild(int argc, char** argv) {
    if (argc != 7) return 2;
    const ModuleKind* k = nullptr;
    for (const auto& m : kModules)
        if (std::strcmp(m.name, argv[3]) == 0) k = &m;
    if (!k) return 2;
    const ModelCase mc{argv[4], std::atoi(argv[5]), std::atoi(argv[6])};
    host::setInputChecks(false);
    host::setFreshFill(false);
    host::Module module(argv[2]);
    const bench::BenchModel m = mc.build(k->complex);
    const Inputs in(*k, m);
    host::Array one = host::scalar(1);
    const double before = peakRss();
    bench::callNs(module, in.list(one));
    std::printf("%.1f\n", (peakRss() - before) / m.nEdges);
    return 0;
}

void printHeader() {
    std::printf("%-9s %-26s %-10s %4s %6s %12s %12s %12s %9s %12s\n", "module", "model", "build", "thr", "sweeps",
                "call ns", "sweep ns", "MaxIter 0", "relative", "peak B/edge");
}

void printRow(const ModuleKind& k, const ModelCase& mc, const Contender& c, double relative, const char* mark) {
    char rel[32] = "", peak[32] = "";
    if (!std::isnan(relative)) std::snprintf(rel, sizeof rel, "%.2f%s", relative, mark);
    if (!std::isnan(c.peakBytes)) std::snprintf(peak, sizeof peak, "%.0f", c.peakBytes);
    std::printf("%-9s %-26s %-10s %4d %6d %12.2f %12.2f %12.2f %9s %12s\n", k.name, mc.name().c_str(),
                c.label.c_str(), c.threads, c.sweepsRun, bench::median(c.call), bench::median(c.marginal),
                bench::median(c.none), rel, peak);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) return memoryChild(argc, argv);

    bool quick = false;
    int rounds = 0;
    std::string baselineDir, reference, filter;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            quick = true;
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (a == "--baseline" && i + 1 < argc)
            baselineDir = argv[++i];
        else if (a == "--reference" && i + 1 < argc)
            reference = argv[++i];
        else if (!a.empty() && a[0] != '-')
            filter = a;
        else {
            std::fprintf(stderr, "usage: starmrf_bench [--quick] [--rounds R] [--baseline DIR] [--reference PATH] "
                                 "[FILTER]\n");
            return 2;
        }
    }
    if (rounds <= 0) rounds = quick ? 3 : 5;
    // Time the sweeps of one call may take: N shrinks below 20 where they would
    // take longer.
    const double budgetNs = quick ? 0.12e9 : 1e9;
    host::setInputChecks(false);
    host::setFreshFill(false);

    const std::vector<int> cpus = allowedCpus();
    if (cpus.empty()) {
        std::fprintf(stderr, "starmrf_bench: no core to run on\n");
        return 1;
    }
    std::vector<int> threadCounts;
    for (int t : {2, 4, 8, static_cast<int>(cpus.size())})
        if (t <= static_cast<int>(cpus.size()) &&
            std::find(threadCounts.begin(), threadCounts.end(), t) == threadCounts.end())
            threadCounts.push_back(t);

    std::vector<ModelCase> models;
    const int W = quick ? 100 : 300;
    for (int S : {2, 4, 8, 16})
        if (!quick || S < 16) models.push_back({"grid", W, S});
    if (!quick) models.push_back({"grid", 1000, 2});
    if (!quick) models.push_back({"grid", 2000, 2});
    models.push_back({"hub", 10000, 4});
    if (!quick) models.push_back({"hub", 1000, 4});
    if (!quick) models.push_back({"hub", 100000, 4});

    const std::string dir = STARMRF_BUILD_DIR "/standin/linux/";
    std::printf("starmrf_bench: %s, %d rounds; one thread pinned to core %d, T threads to the first T of the %zu "
                "cores allowed (%d ... %d)\n",
                quick ? "quick" : "full", rounds, cpus[0], cpus.size(), cpus.front(), cpus.back());
    if (reference.empty()) std::printf("reference kernel: not given, its rows are left out\n");
    std::printf("call, sweep: ns per directed edge per sweep (whole call / sweeps run; (N sweeps - none) / sweeps "
                "run)\nrelative: literal, baseline, reference: their sweep figure / the module's on one thread; "
                "threads (x): the module's sweep figure on one thread / on these\n\n");
    printHeader();

    for (const ModuleKind& k : kModules) {
        host::Module module(dir + k.name + ".so");
        host::Module literal(dir + std::string(k.name) + "Literal.so");
        std::unique_ptr<host::Module> baseline;
        const std::string baselineSo = baselineDir + "/" + k.name + ".so";
        if (!baselineDir.empty()) {
            if (exists(baselineSo))
                baseline = std::make_unique<host::Module>(baselineSo);
            else
                std::printf("baseline: no %s, left out\n", baselineSo.c_str());
        }
        for (const ModelCase& mc : models) {
            if (!filter.empty() && std::string(k.name).find(filter) == std::string::npos &&
                mc.name().find(filter) == std::string::npos)
                continue;
            const bench::BenchModel m = mc.build(k.complex);
            const Inputs in(k, m);
            const double nEdges = m.nEdges;

            std::vector<Contender> cs;
            cs.push_back(contender("module", &module, 1, {cpus[0]}));
            cs.push_back(contender("literal", &literal, 1, {cpus[0]}));
            if (baseline) cs.push_back(contender("baseline", baseline.get(), 1, {cpus[0]}));
            for (int t : threadCounts)
                cs.push_back(contender("module", &module, t, std::vector<int>(cpus.begin(), cpus.begin() + t)));
            // N per build, on one thread, from a call of no sweep and a call of one.
            for (Contender& c : cs) {
                if (c.threads > 1) {
                    c.sweeps = cs[0].sweeps;
                    continue;
                }
                pin(c.cpus);
                setThreads(1);
                host::Array none = host::scalar(0), one = host::scalar(1);
                const double t0 = bench::callNs(*c.module, in.list(none));
                const double sweep = std::max(1.0, bench::callNs(*c.module, in.list(one)) - t0);
                // sweeps that take at least half the call's fixed part, so that the
                // difference of the two calls stands above the fixed part's noise
                c.sweeps = static_cast<int>(std::clamp(std::floor(std::max(budgetNs, t0 / 2) / sweep), 1.0, 20.0));
            }
            Contender ref = contender("reference", nullptr, 1, {cpus[0]}, cs[0].sweeps);
            bool haveRef = !reference.empty();

            for (int r = 0; r < rounds; ++r) {
                for (Contender& c : cs) timeModule(c, in, nEdges);
                if (haveRef && !timeReference(ref, reference, k, mc)) {
                    std::printf("reference kernel: no figures from %s, left out\n", reference.c_str());
                    haveRef = false;
                }
            }
            pin(cpus);
            for (Contender& c : cs)
                if (c.threads == 1) {
                    pin({cpus[0]});
                    setThreads(1);
                    c.peakBytes = peakBytesPerEdge(argv[0], c.module->path(), k, mc);
                }
            pin(cpus);

            const double mine = bench::median(cs[0].marginal);
            for (const Contender& c : cs) {
                if (c.threads > 1) continue;
                printRow(k, mc, c, &c == &cs[0] ? NAN : bench::median(c.marginal) / mine, "");
            }
            if (haveRef) printRow(k, mc, ref, bench::median(ref.marginal) / mine, "");
            for (const Contender& c : cs)
                if (c.threads > 1) printRow(k, mc, c, mine / bench::median(c.marginal), "x");
            std::fflush(stdout);
        }
    }
    unsetenv("STARMRF_THREADS");
    return 0;
}
