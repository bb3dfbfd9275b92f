// Two builds' sum-product modules compared byte for byte: Kestrane, Vossiter,
// Pannock and starmrf_bp_mex of every variant of build A and build B called on the
// same inputs, and every result (class, dimensions, every byte of every
// array and struct field), the error text and the console text compared.
//
//   build/bench/same_bits BUILD_A BUILD_B [--quick]
//
// BUILD_A and BUILD_B are build trees (their standin/<variant>/<Name>.so are
// loaded).  The inputs: the benchmark models (bench_models.h) at small sizes,
// and random stars, chains and loopy graphs of degrees past the register
// degree with node and edge potentials drawn over the whole range of double
// (zeros, subnormals, signs, rare infinities and NaN), on 1 and 3 threads.
// Prints the first differences and a summary; exits 1 where any differ.
// SAME_BITS_ONLY=TEXT limits the comparison to the calls whose description
// holds TEXT (e.g. "Pannock linux "); SAME_BITS_WHERE=1 shows where each
// difference starts.
#include "bench_models.h"
#include "bench_timing.h"

#include "standin/host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace starmrf;

namespace {

// The names are directory names under BUILD/standin. Main searches them for "debug": a match marks
// a traced build, which runs only the small inputs and only on one thread.
const char* const kVariants[] = {"linux", "windows", "linux-debug1", "windows-debug1", "linux-debug2"};

// Bytes per stored element of one real or imaginary part. Characters take 2 bytes because mxChar
// is 16 bits wide; the one-byte classes, logical, int8 and uint8, fall to the default.
std::size_t elementSize(mxClassID c) {
    switch (c) {
        case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
        case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
        case mxINT16_CLASS: case mxUINT16_CLASS: case mxCHAR_CLASS: return 2;
        default: return 1;
    }
}

// Every byte a result carries, structs field by field.
void serialise(const mxArray* a, std::string* out) {
    // A struct field that was never set comes back as a null pointer, so a marker stands for it. A
    // field missing in one build and empty in the other therefore still reads as a difference.
    if (!a) {
        *out += "<null>";
        return;
    }
    const mxClassID c = mxGetClassID(a);
    // The dimensions go in ahead of the bytes, so a 2 x 3 and a 3 x 2 result holding the same
    // numbers compare as different.
    const std::size_t nd = mxGetNumberOfDimensions(a), n = mxGetNumberOfElements(a);
    *out += "class " + std::to_string(int(c)) + " dims";
    for (std::size_t i = 0; i < nd; i++) *out += " " + std::to_string(mxGetDimensions(a)[i]);
    *out += ":";
    // A struct array holds pointers to its fields, which differ from call to call, so the
    // recursion follows each field's contents instead of copying the struct's own data.
    if (mxIsStruct(a)) {
        const int f = mxGetNumberOfFields(a);
        for (std::size_t e = 0; e < n; e++)
            for (int i = 0; i < f; i++) {
                *out += std::string(" .") + mxGetFieldNameByNumber(a, i) + "=";
                serialise(mxGetFieldByNumber(a, e, i), out);
            }
        return;
    }
    // The element count n is rows times columns, while a sparse array stores only its allocated
    // nonzeros. Copying n elements would read past its data, so the function returns first.
    if (mxIsSparse(a)) {
        *out += "<sparse>";
        return;
    }
    const std::size_t bytes = n * elementSize(c);
    // The length is passed explicitly because the bytes of a double often include zeros. Raw bytes
    // also tell apart what == would not: 0.0 and -0.0 differ here, while two NaNs with the same
    // bits agree.
    if (const void* re = mxGetData(a)) out->append(static_cast<const char*>(re), bytes);
    if (mxIsComplex(a))
        if (const double* im = mxGetPi(a)) out->append(reinterpret_cast<const char*>(im), bytes);
}

// Folds a whole call into one string, so that one string comparison covers success, error text,
// console text and the results in order. A failed call is compared like any other: two builds that
// fail with the same words agree.
std::string outcome(const host::CallResult& r) {
    std::string s = r.ok ? "ok\n" : "error: " + r.error + "\n";
    s += "console: " + r.console + "\n";
    for (const auto& a : r.out) {
        serialise(a.get(), &s);
        s += "\n";
    }
    return s;
}

// One input set: a model in star form with its potentials.
struct Input {
    // The neighbours of 0-based node n are starE[starV[n] - 1] up to starE[starV[n + 1] - 2], so
    // starV has nNodes + 1 entries. An edge appears once from each end, and edgeRe and edgeIm hold
    // one S x S slice per entry of starE. The node potentials are laid out nNodes x S, column by
    // column.
    std::string name;
    int nNodes = 0, S = 0;
    std::vector<std::int32_t> starV, starE;  // 1-based
    std::vector<double> nodeRe, nodeIm, edgeRe, edgeIm;
    bool small = true;  // the traced builds run it too
};

Input fromBench(const std::string& name, const bench::BenchModel& m, bool small) {
    Input in;
    in.name = name;
    in.nNodes = m.nNodes;
    in.S = m.nStates;
    in.starV = m.starV;
    in.starE = m.starE;
    in.nodeRe = m.nodeRe;
    in.nodeIm = m.nodeIm;
    in.edgeRe = m.edgeRe;
    in.edgeIm = m.edgeIm;
    in.small = small;
    return in;
}

// A random graph and potentials of one of several regimes.
Input randomInput(int trial, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> unit(0, 1), mant(1, 10);
    // Kinds 2 and 3 both reach the last branch below, so half the trials are trees with extra
    // edges and a quarter each are stars and chains.
    const int kind = trial % 4;
    int V;
    std::vector<std::vector<int>> nb;
    // Adds the edge at both ends, or not at all if it is already there, which keeps the lists
    // symmetric and free of duplicates.
    auto join = [&](int u, int v) {
        for (int w : nb[std::size_t(u)])
            if (w == v) return;
        nb[std::size_t(u)].push_back(v);
        nb[std::size_t(v)].push_back(u);
    };
    if (kind == 0) {  // a star
        // Gives 2 to 13 nodes, so the hub has between 1 and 12 neighbours.
        V = 2 + int(rng() % 12);
        nb.assign(std::size_t(V), {});
        for (int i = 1; i < V; i++) join(0, i);
    } else if (kind == 1) {  // a chain
        V = 2 + int(rng() % 6);
        nb.assign(std::size_t(V), {});
        for (int i = 1; i < V; i++) join(i - 1, i);
    } else {  // a tree with extra edges
        V = 4 + int(rng() % 9);
        nb.assign(std::size_t(V), {});
        // Each node i joins one of the nodes 0 to i - 1, which makes the graph connected before
        // extra edges close loops.
        for (int i = 1; i < V; i++) join(int(rng() % std::uint64_t(i)), i);
        // At most 7 extra edges: a pair that is already joined, or a node drawn with itself, adds
        // nothing.
        const int extra = int(rng() % 8);
        for (int e = 0; e < extra; e++) {
            const int u = int(rng() % std::uint64_t(V)), v = int(rng() % std::uint64_t(V));
            if (u != v) join(u, v);
        }
    }
    for (auto& l : nb) std::sort(l.begin(), l.end());
    // Repeats act as weights: of the ten entries, 2 appears three times and 4 twice, so they are
    // drawn about 30% and 20% of the time.
    static const int kStates[] = {1, 2, 3, 4, 5, 8, 2, 4, 16, 2};
    const int S = kStates[rng() % 10];
    const int regime = int(rng() % 5);  // 0 peaked in [0.1, 1]; 1 wide positive; 2 wide signed; 3 with inf/NaN; 4 tiny
    // One draw of u picks the kind of value, and the thresholds are cumulative. In regime 3, 8%
    // are zero, 2% infinite, 1% NaN and 2% subnormal; in regimes 1, 2 and 4 the band from 0.08 to
    // 0.13 is all subnormal, 5%.
    auto draw = [&](bool imagPart) -> double {
        if (regime == 0) return imagPart ? unit(rng) * 0.6 - 0.3 : 0.1 + 0.9 * unit(rng);
        const double u = unit(rng);
        if (u < 0.08) return 0.0;
        if (regime == 3 && u < 0.10) return std::numeric_limits<double>::infinity();
        if (regime == 3 && u < 0.11) return std::numeric_limits<double>::quiet_NaN();
        // The largest result is about 10 * 2^-1035, below 2^-1031 and so well under the smallest
        // normal double, 2^-1022. The smallest is 2^-1074, the least positive double, so none of
        // these becomes zero.
        if (u < 0.13) return std::ldexp(mant(rng), -1074 + int(rng() % 40));  // subnormal
        // The wide regimes take exponents from -307 to 307, so with a mantissa below 10 the value
        // stays under 1e308 and is finite. Regime 4 takes -308 to -300, whose lowest values are
        // already subnormal.
        double x = mant(rng) * std::pow(10.0, std::floor(regime == 4 ? -300 - 8 * unit(rng) : -307 + 615 * unit(rng)));
        // Real parts turn negative only in regime 2, imaginary parts in each regime that gets this
        // far.
        if ((regime == 2 || imagPart) && unit(rng) < 0.4) x = -x;
        return x;
    };
    Input in;
    in.name = "random " + std::to_string(trial);
    in.nNodes = V;
    in.S = S;
    // A running total in 1-based form: each entry is one past the neighbours listed so far. A star
    // of three nodes gives starE = 2, 3, 1, 1 and starV = 1, 3, 4, 5.
    in.starV.push_back(1);
    for (int n = 0; n < V; n++) {
        for (int v : nb[std::size_t(n)]) in.starE.push_back(v + 1);
        in.starV.push_back(std::int32_t(in.starE.size()) + 1);
    }
    const std::size_t E = in.starE.size(), SS = std::size_t(S) * std::size_t(S);
    in.nodeRe.resize(std::size_t(V) * std::size_t(S));
    in.nodeIm.resize(in.nodeRe.size());
    for (std::size_t i = 0; i < in.nodeRe.size(); i++) {
        in.nodeRe[i] = draw(false);
        in.nodeIm[i] = unit(rng) < 0.5 ? draw(true) : 0.0;
    }
    in.edgeRe.resize(E * SS);
    in.edgeIm.resize(E * SS);
    // Each directed edge gets its own slice, so the two directions of an edge are not transposes
    // of each other. About half the real entries are drawn from [0.5, 1.5) instead of the regime,
    // mixing moderate factors with extreme ones.
    for (std::size_t i = 0; i < E * SS; i++) {
        in.edgeRe[i] = unit(rng) < 0.5 ? draw(false) : 0.5 + unit(rng);
        in.edgeIm[i] = unit(rng) < 0.5 ? draw(true) : 0.0;
    }
    return in;
}

using Arrays = bench::CallInputs;

// Pannock: EdgePot, NodePot, MaxIter, OptTol, starV, starE (complex).
Arrays pannockInputs(const Input& in, int maxIter, double optTol) {
    const std::size_t S = std::size_t(in.S), E = in.starE.size(), V = std::size_t(in.nNodes);
    Arrays a;
    a.add(host::complexArray({S, S, E}, in.edgeRe, in.edgeIm));
    a.add(host::complexArray({V, S}, in.nodeRe, in.nodeIm));
    a.add(host::scalar(maxIter));
    a.add(host::scalar(optTol));
    a.add(host::int32Column(in.starV));
    a.add(host::int32Column(in.starE));
    return a;
}

// The same model with the last node's run listing that node too, one more
// slice at the end (a copy of the first).
Input listingItself(const Input& in) {
    // Needs at least one edge, since the added slice is copied from the first; main checks this.
    // With 4 nodes, 4 is appended to starE and the last starV entry grows by one, so only the last
    // node's run gets longer. The slice is read from in, not out, so growing out's vectors cannot
    // invalidate the source iterators.
    Input out = in;
    out.name += " self-listing";
    out.starE.push_back(in.nNodes);
    out.starV.back() += 1;
    const std::size_t SS = std::size_t(in.S) * std::size_t(in.S);
    out.edgeRe.insert(out.edgeRe.end(), in.edgeRe.begin(), in.edgeRe.begin() + std::ptrdiff_t(SS));
    out.edgeIm.insert(out.edgeIm.end(), in.edgeIm.begin(), in.edgeIm.begin() + std::ptrdiff_t(SS));
    return out;
}

// Kestrane / Vossiter: EdgePot, NodePot, Maximize, MaxIter, OptTol, starV, starE.
Arrays moduleInputs(const Input& in, bool complex, int maxIter, double optTol) {
    const std::size_t S = std::size_t(in.S), E = in.starE.size(), V = std::size_t(in.nNodes);
    Arrays a;
    // A real call drops the imaginary parts, so the same Input serves both kinds of module.
    a.add(complex ? host::complexArray({S, S, E}, in.edgeRe, in.edgeIm) : host::realArray({S, S, E}, in.edgeRe));
    a.add(complex ? host::complexArray({V, S}, in.nodeRe, in.nodeIm) : host::realArray({V, S}, in.nodeRe));
    a.add(host::scalar(0));
    a.add(host::scalar(maxIter));
    a.add(host::scalar(optTol));
    a.add(host::int32Column(in.starV));
    a.add(host::int32Column(in.starE));
    return a;
}

// starmrf_bp_mex: NodePot, psi per directed edge (each slice as the lower end
// reads it), starV, starE, the edge map, MaxIter, OptTol, Damping, Maximize,
// no messages, Threads, Verbose.
Arrays bpInputs(const Input& in, bool complex, int maxIter, double optTol, double damping, double maximize,
                int threads) {
    const std::size_t S = std::size_t(in.S), E = in.starE.size(), V = std::size_t(in.nNodes);
    Arrays a;
    a.add(complex ? host::complexArray({V, S}, in.nodeRe, in.nodeIm) : host::realArray({V, S}, in.nodeRe));
    a.add(complex ? host::complexArray({S, S, E}, in.edgeRe, in.edgeIm) : host::realArray({S, S, E}, in.edgeRe));
    a.add(host::int32Column(in.starV));
    a.add(host::int32Column(in.starE));
    // An E x 2 matrix stored by columns: the first column sends directed edge k to slice k + 1,
    // the second is all zero. For E = 3 it holds 1, 2, 3, 0, 0, 0.
    std::vector<std::int32_t> map(2 * E);
    for (std::size_t k = 0; k < E; k++) {
        map[k] = std::int32_t(k) + 1;
        map[E + k] = 0;
    }
    a.add(host::int32Array({E, 2}, map));
    a.add(host::scalar(maxIter));
    a.add(host::scalar(optTol));
    a.add(host::scalar(damping));
    a.add(host::scalar(maximize));
    a.add(host::realArray({0, 0}, {}));
    a.add(host::scalar(threads));
    a.add(host::scalar(0));
    return a;
}

// Opens each library once, on first use, and keeps it until main returns. The modules sit behind
// unique_ptr, so a reference from get stays valid while later calls add more; compare relies on
// this, as it holds one from each build at once.
struct Loaded {
    std::map<std::string, std::unique_ptr<host::Module>> modules;
    const host::Module& get(const std::string& build, const std::string& variant, const std::string& name) {
        const std::string path = build + "/standin/" + variant + "/" + name + ".so";
        auto& m = modules[path];
        if (!m) m = std::make_unique<host::Module>(path);
        return *m;
    }
};

}  // namespace

// Builds the inputs once, then for each variant runs the real, complex and Pannock comparisons
// over them, all through the compare lambda. Exits 0 when all compared calls agree, 1 when any
// differ and 2 on too few arguments.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: same_bits BUILD_A BUILD_B [--quick]\n");
        return 2;
    }
    const std::string A = argv[1], B = argv[2];
    // Recognised only as the third argument, after both build trees.
    const bool quick = argc > 3 && std::strcmp(argv[3], "--quick") == 0;
    host::setInputChecks(false);
    host::setFreshFill(false);

    std::vector<Input> inputs;
    for (int S : {2, 3, 4, 8, 16}) {
        inputs.push_back(fromBench("grid 12 S=" + std::to_string(S), bench::gridModel(12, S, false, 7), true));
        inputs.push_back(fromBench("grid 60 S=" + std::to_string(S), bench::gridModel(60, S, false, 3), false));
    }
    inputs.push_back(fromBench("hub 40 S=4", bench::hubModel(40, 4, false, 5), true));
    inputs.push_back(fromBench("hub 3000 S=4", bench::hubModel(3000, 4, false, 5), false));
    inputs.push_back(fromBench("hub 3000 S=2", bench::hubModel(3000, 2, false, 9), false));
    // All trials draw from this one generator in turn, so a trial depends on those before it, and
    // --quick runs the first 120 of the same 600. Changing how many numbers randomInput draws
    // changes every later trial.
    std::mt19937_64 rng(20240619);
    const int trials = quick ? 120 : 600;
    for (int t = 0; t < trials; t++) inputs.push_back(randomInput(t, rng));
    // the bench models' complex parts: bench_models draws them only for complex models
    std::vector<Input> complexInputs = inputs;
    // Random inputs already carry imaginary parts and stay as they are. The others are built again
    // as complex models from what their names and sizes tell: stoi on "60 S=4" stops at the space
    // and gives 60, so the grid names must keep this form.
    for (Input& in : complexInputs)
        if (in.name.rfind("random", 0) != 0) {
            const bool grid = in.name.rfind("grid", 0) == 0;
            const int W = grid ? std::stoi(in.name.substr(5)) : 0;
            const bench::BenchModel m = grid ? bench::gridModel(W, in.S, true, 3)
                                             : bench::hubModel(in.nNodes - 1, in.S, true, 5);
            in = fromBench(in.name, m, in.small);
        }

    Loaded loaded;
    long calls = 0, differ = 0;
    const char* only = std::getenv("SAME_BITS_ONLY");  // only the calls whose description holds it
    auto compare = [&](const std::string& what, const host::Module& ma, const host::Module& mb, int nlhs,
                       const Arrays& args) {
        // The filter acts after the caller has loaded both modules and built the arguments, so it
        // saves the calls but still needs the libraries in both trees. Skipped calls are not
        // counted.
        if (only && what.find(only) == std::string::npos) return;
        const host::CallResult ra = ma.call(nlhs, args.in), rb = mb.call(nlhs, args.in);
        calls++;
        if (outcome(ra) == outcome(rb)) return;
        // Only the first 20 differences get this line; the count goes on.
        if (differ++ < 20) std::printf("DIFFER: %s%s%s\n", what.c_str(), ra.ok ? "" : "  A: ", ra.ok ? "" : ra.error.c_str());
        if (std::getenv("SAME_BITS_WHERE")) {
            const std::string a = outcome(ra), b = outcome(rb);
            std::size_t at = 0;
            while (at < a.size() && at < b.size() && a[at] == b[at]) at++;
            // Searching backwards from the differing byte finds the header of the array it lies
            // in, and the next search finds the struct field name before it.
            const std::size_t head = a.rfind("class", at);
            const std::size_t field = a.rfind(" .", at);
            std::printf("  first at byte %zu, in %s%s%s\n", at,
                        field == std::string::npos ? "" : a.substr(field, a.find('=', field) - field).c_str(),
                        field == std::string::npos ? "" : " ",
                        head == std::string::npos ? a.substr(0, 60).c_str() : a.substr(head, 30).c_str());
            const std::size_t data = head == std::string::npos ? std::string::npos : a.find(':', head);
            if (data != std::string::npos && at > data) {
                // Rounds the differing byte down to the start of its 8-byte element. With the
                // colon at 40 and the difference at 60, i = 19 / 8 = 2 and from = 57, so bytes 57
                // to 64 are shown. In a complex array the index runs on from the real parts into
                // the imaginary ones.
                const std::size_t i = (at - data - 1) / 8, from = data + 1 + 8 * i;
                double x = 0, y = 0;
                // The two texts can differ in length, so both must hold the full element. It is
                // copied out with memcpy because its offset in the text need not be aligned for a
                // double.
                if (from + 8 <= a.size() && from + 8 <= b.size()) {
                    std::memcpy(&x, a.data() + from, 8);
                    std::memcpy(&y, b.data() + from, 8);
                }
                std::printf("  element %zu: %.17g against %.17g\n", i, x, y);
            }
        }
    };
    for (const char* variant : kVariants) {
        const bool traced = std::strstr(variant, "debug") != nullptr;
        for (int complex = 0; complex < 2; complex++) {
            const std::string name = complex ? "Vossiter" : "Kestrane";
            const std::vector<Input>& set = complex ? complexInputs : inputs;
            for (const Input& in : set) {
                if (traced && !in.small) continue;
                for (int threads : {1, 3}) {
                    if (traced && threads > 1) continue;
                    // Replaces the value left by the previous pass, and has to come before the
                    // calls it is meant for.
                    setenv("STARMRF_THREADS", std::to_string(threads).c_str(), 1);
                    const int sweeps = in.small ? 6 : 4;
                    const std::string what = name + " " + variant + " " + in.name + " threads " + std::to_string(threads);
                    compare(what, loaded.get(A, variant, name), loaded.get(B, variant, name), 4,
                            moduleInputs(in, complex, sweeps, -1));
                    // The longer run with a real tolerance, up to 50 sweeps, also compares when
                    // the two builds stop. It is made on one thread only, unlike the short runs
                    // below.
                    if (threads == 1)
                        compare(what + " tol", loaded.get(A, variant, name), loaded.get(B, variant, name), 4,
                                moduleInputs(in, complex, 50, 1e-6));
                    // no sweep and one, with every result and the run report
                    for (int few : {0, 1})
                        compare(what + " MaxIter " + std::to_string(few), loaded.get(A, variant, name),
                                loaded.get(B, variant, name), 5, moduleInputs(in, complex, few, -1));
                }
            }
            for (const Input& in : set) {
                if (traced && !in.small) continue;
                const std::string bp = "starmrf_bp_mex";
                // This module gets its thread count as an argument, so the count varies by model
                // instead of each model running twice: 144 nodes give 1 thread, 7 nodes give 2, 8
                // nodes give 3.
                const int threads = traced ? 1 : 1 + int(in.nNodes % 3);
                // The first entry spells out std::pair so that the list's element type can be
                // deduced; the others follow it. Real models run all three settings, complex ones
                // skip the maximising one.
                for (const auto& [damping, maximize] : {std::pair{0.0, 0.0}, {0.5, 0.0}, {0.0, 1.0}}) {
                    if (complex && maximize != 0) continue;
                    const std::string what = bp + " " + variant + (complex ? " complex " : " ") + in.name +
                                             " damping " + std::to_string(damping) + " max " + std::to_string(maximize);
                    compare(what, loaded.get(A, variant, bp), loaded.get(B, variant, bp), 4,
                            bpInputs(in, complex, in.small ? 6 : 4, -1, damping, maximize, threads));
                }
            }
        }
        // Pannock's inputs are built as complex arrays in every case, so it runs once per variant,
        // outside the real and complex loop.
        for (const Input& base : complexInputs) {
            if (traced && !base.small) continue;
            // The self-listing form is added for random models whose node count is a multiple of
            // 4. The check for edges guards the slice that listingItself copies.
            const bool alsoSelf = base.name.rfind("random", 0) == 0 && base.nNodes % 4 == 0 && !base.starE.empty();
            for (int self = 0; self < (alsoSelf ? 2 : 1); self++) {
                const Input in = self ? listingItself(base) : base;
                const std::string name = "Pannock";
                for (int threads : {1, 3}) {
                    if (traced && threads > 1) continue;
                    setenv("STARMRF_THREADS", std::to_string(threads).c_str(), 1);
                    const std::string what = name + " " + variant + " " + in.name + " threads " + std::to_string(threads);
                    const host::Module &ma = loaded.get(A, variant, name), &mb = loaded.get(B, variant, name);
                    compare(what, ma, mb, 5, pannockInputs(in, in.small ? 6 : 4, 0));
                    if (threads == 1) {
                        compare(what + " tol", ma, mb, 5, pannockInputs(in, 50, 1e-6));
                        compare(what + " no sweep", ma, mb, 5, pannockInputs(in, 0, 0));
                    }
                }
            }
        }
        // The totals run on across variants, and the flush shows progress at once even when the
        // output goes to a pipe or file.
        std::printf("%s: %ld calls so far, %ld differ\n", variant, calls, differ);
        std::fflush(stdout);
    }
    std::printf("%ld calls, %ld differ\n", calls, differ);
    // If SAME_BITS_ONLY matches no description, both counts stay 0 and the exit status is 0, so
    // the number of calls printed above matters when reading the result.
    return differ ? 1 : 0;
}
