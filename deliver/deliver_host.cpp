// The test host of the delivered builds.  It loads one delivered module, by its
// file name and unmodified, into the stand-in host built for the same target
// (32-bit Linux, or 32-bit Windows under wine) and runs the module's worked
// examples, an error case and the status lines of its build:
//
//   starmrf_deliver_host <Name> <module file>
//
// One line per check, then "N passed, N failed"; the exit status is 0 only
// when every check passed.  A Linux module is checked for the Linux build's
// behaviour, a Windows module for the Windows build's.
#include "standin/host.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace host = starmrf::host;
using cplx = std::complex<double>;
using host::Array;

namespace {

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The status line a build prints: the Windows build carries the module's
// prefix and keeps quiet about convergence.
std::string status(const char* prefix, bool converged, int sweeps) {
    std::string n = std::to_string(sweeps);
    if (converged) return kWindows ? "" : "Converged in " + n + " iterations\n";
    return (kWindows ? std::string(prefix) : std::string()) + "Stopped after maxIter = " + n + " iterations\n";
}

std::string shown(const std::string& text) {
    std::string s = "\"";
    for (char c : text) s += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return s + "\"";
}

std::string shown(cplx z) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.17g%+.17gi", z.real(), z.imag());
    return buf;
}

struct Checks {
    std::string module;
    int passed = 0, failed = 0;

    void check(bool ok, const std::string& what, const std::string& detail = "") {
        (ok ? passed : failed)++;
        std::printf("%s %s: %s%s%s\n", ok ? "ok  " : "FAIL", module.c_str(), what.c_str(),
                    ok || detail.empty() ? "" : ": ", ok ? "" : detail.c_str());
        std::fflush(stdout);
    }

    void text(const std::string& got, const std::string& want, const std::string& what) {
        check(got == want, what, "got " + shown(got) + ", want " + shown(want));
    }

    // Element by element within tol (complex modulus of the difference).
    void values(const mxArray* a, const std::vector<cplx>& want, const std::string& what, double tol = 1e-12) {
        if (!a) return check(false, what, "no result");
        std::vector<cplx> got = host::complexData(a);
        if (got.size() != want.size())
            return check(false, what, std::to_string(got.size()) + " elements, want " + std::to_string(want.size()));
        for (std::size_t i = 0; i < got.size(); ++i)
            if (!(std::abs(got[i] - want[i]) <= tol))
                return check(false, what, "element " + std::to_string(i) + " is " + shown(got[i]) + ", want " +
                                              shown(want[i]));
        check(true, what);
    }

    void real(const mxArray* a, const std::vector<double>& want, const std::string& what, double tol = 1e-12) {
        if (a && host::imagData(a).size()) return check(false, what, "complex, want real");
        values(a, std::vector<cplx>(want.begin(), want.end()), what, tol);
    }

    void shape(const mxArray* a, const host::Dims& want, const std::string& what) {
        if (!a) return check(false, what, "no result");
        host::Dims d = host::dims(a);
        std::string got, w;
        for (auto e : d) got += std::to_string(e) + " ";
        for (auto e : want) w += std::to_string(e) + " ";
        check(d == want, what, "dimensions " + got + "want " + w);
    }

    // A normal return that leaves nothing behind and writes no argument.  The
    // call's console text is shown line by line, as "console| <line>".
    bool clean(const host::CallResult& r, const std::string& what) {
        for (std::size_t at = 0; at < r.console.size();) {
            std::size_t end = r.console.find('\n', at);
            if (end == std::string::npos) end = r.console.size();
            std::printf("     console| %s\n", r.console.substr(at, end - at).c_str());
            at = end + 1;
        }
        if (!r.ok) {
            check(false, what, "ended with the error " + shown(r.error));
            return false;
        }
        check(r.leakedBlocks == 0 && r.leakedArrays == 0 && !r.inputsChanged && !r.slotOverrun,
              what + " returns cleanly",
              std::to_string(r.leakedBlocks) + " blocks and " + std::to_string(r.leakedArrays) +
                  " arrays left, inputs " + (r.inputsChanged ? "changed" : "kept") +
                  (r.slotOverrun ? ", slots overrun" : ""));
        return true;
    }

    // The fifth result Info: a 1 x 1 struct of converged (logical), sweeps,
    // delta, finite (logical) and, where logZ is given, logZ.
    void info(const mxArray* a, bool converged, double sweeps, double delta, bool finite, const double* logZ,
              const std::string& what) {
        if (!a || !mxIsStruct(a)) return check(false, what, "no struct");
        const int want = logZ ? 5 : 4;
        if (mxGetNumberOfFields(a) != want)
            return check(false, what, std::to_string(mxGetNumberOfFields(a)) + " fields, want " + std::to_string(want));
        auto logical = [&](const char* name) {
            const mxArray* f = mxGetField(a, 0, name);
            return f && mxIsLogical(f) && mxGetNumberOfElements(f) == 1 ? int(mxGetLogicals(f)[0] != 0) : -1;
        };
        auto number = [&](const char* name) {
            const mxArray* f = mxGetField(a, 0, name);
            return f && mxIsDouble(f) && mxGetNumberOfElements(f) == 1 ? mxGetPr(f)[0] : std::nan("");
        };
        auto near = [](double x, double y) { return std::abs(x - y) <= 1e-12; };
        const bool ok = logical("converged") == int(converged) && number("sweeps") == sweeps &&
                        near(number("delta"), delta) && logical("finite") == int(finite) &&
                        (!logZ || near(number("logZ"), *logZ));
        char detail[200];
        std::snprintf(detail, sizeof detail, "converged %d, sweeps %g, delta %g, finite %d, logZ %.17g",
                      logical("converged"), number("sweeps"), number("delta"), logical("finite"),
                      logZ ? number("logZ") : 0.0);
        check(ok, what, detail);
    }

    void error(const host::CallResult& r, const std::string& want, const std::string& what) {
        if (r.ok) return check(false, what, "returned normally, want the error " + shown(want));
        if (want.empty())
            check(!r.error.empty(), what, "an empty message");
        else
            text(r.error, want, what);
    }
};

std::vector<const mxArray*> args(const std::vector<Array>& a) {
    std::vector<const mxArray*> p;
    for (const auto& x : a) p.push_back(x.get());
    return p;
}

// The two-node graph of the worked examples: node 1's run names node 2 and
// node 2's names node 1, as a caller passes them (1-based).
Array starV() { return host::int32Array({1, 3}, {1, 2, 3}); }
Array starE() { return host::int32Array({1, 2}, {2, 1}); }

void kestrane(const host::Module& m, Checks& c) {
    // Both slices [2 1; 0 1], node potentials all 1.
    auto inputs = [](double maxIter) {
        std::vector<Array> a;
        a.push_back(host::realArray({2, 2, 2}, {2, 0, 1, 1, 2, 0, 1, 1}));
        a.push_back(host::realArray({2, 2}, {1, 1, 1, 1}));
        a.push_back(host::scalar(0));
        a.push_back(host::scalar(maxIter));
        a.push_back(host::scalar(1e-4));
        a.push_back(starV());
        a.push_back(starE());
        return a;
    };
    auto in = inputs(10);
    host::CallResult r = m.call(4, args(in));
    if (c.clean(r, "worked example")) {
        c.real(r.out[0].get(), {0.75, 0.5, 0.25, 0.5}, "node beliefs [0.75 0.25; 0.5 0.5]");
        c.real(r.out[1].get(), {2}, "2 sweeps");
        c.real(r.out[2].get(), {0.5, 0.75, 0.5, 0.25}, "messages [0.5 0.5; 0.75 0.25]");
        c.shape(r.out[3].get(), {2, 2, 2}, "pairwise beliefs 2 x 2 x 2");
        c.real(r.out[3].get(), {0.5, 0, 0.25, 0.25, 0.5, 0, 0.25, 0.25}, "both pairwise slices [0.5 0.25; 0 0.25]");
        c.text(r.console, status("KST: ", true, 2), "status line of a converged run");
    }
    // Five results: Info, with the Bethe log Z, exact on this tree: Z = 2 + 1 + 0 + 1.
    r = m.call(5, args(in));
    if (c.clean(r, "worked example with Info")) {
        c.real(r.out[0].get(), {0.75, 0.5, 0.25, 0.5}, "node beliefs as with four results");
        const double logZ = std::log(4.0);
        c.info(r.out[4].get(), true, 2, 0, true, &logZ, "Info: converged in 2 sweeps, delta 0, finite, logZ = log 4");
    }
    in = inputs(0);
    r = m.call(4, args(in));
    if (c.clean(r, "MaxIter 0")) {
        c.real(r.out[1].get(), {0}, "no sweep");
        c.real(r.out[0].get(), {0, 0, 0, 0}, "beliefs all 0 after no sweep");
        c.text(r.console, status("KST: ", false, 0), "status line of a stopped run");
    }
    in = inputs(10);
    in.pop_back();
    c.error(m.call(4, args(in)), "Kestrane requires SEVEN Inputs", "six inputs refused");
}

void vossiter(const host::Module& m, Checks& c) {
    // Both slices with rows (1, i) and (0, 1), node potentials all 1 + 0i.
    auto inputs = [](double maxIter) {
        std::vector<Array> a;
        a.push_back(host::complexArray({2, 2, 2}, {1, 0, 0, 1, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 0, 1, 0}));
        a.push_back(host::complexArray({2, 2}, {1, 1, 1, 1}, {0, 0, 0, 0}));
        a.push_back(host::scalar(0));
        a.push_back(host::scalar(maxIter));
        a.push_back(host::scalar(1e-4));
        a.push_back(starV());
        a.push_back(starE());
        return a;
    };
    const cplx u(0.6, 0.2), v(0.4, -0.2);
    auto in = inputs(10);
    host::CallResult r = m.call(4, args(in));
    if (c.clean(r, "worked example")) {
        c.values(r.out[0].get(), {u, v, v, u}, "node beliefs (0.6+0.2i, 0.4-0.2i) and (0.4-0.2i, 0.6+0.2i)");
        c.real(r.out[1].get(), {2}, "2 sweeps");
        c.values(r.out[2].get(), {v, u, u, v}, "messages (0.4-0.2i, 0.6+0.2i) and (0.6+0.2i, 0.4-0.2i)");
        c.shape(r.out[3].get(), {2, 2, 2}, "pairwise beliefs 2 x 2 x 2");
        const cplx p00(0.4, -0.2), p01(0.2, 0.4), p11(0.4, -0.2);
        c.values(r.out[3].get(), {p00, 0, p01, p11, p00, 0, p01, p11},
                 "both pairwise slices [0.4-0.2i 0.2+0.4i; 0 0.4-0.2i]");
        c.text(r.console, status("VSR: ", true, 2), "status line of a converged run");
    }
    r = m.call(5, args(in));
    if (c.clean(r, "worked example with Info"))
        c.info(r.out[4].get(), true, 2, 0, true, nullptr, "Info: converged in 2 sweeps, delta 0, finite");
    in = inputs(0);
    r = m.call(4, args(in));
    if (c.clean(r, "MaxIter 0")) {
        c.real(r.out[1].get(), {0}, "no sweep");
        c.text(r.console, status("VSR: ", false, 0), "status line of a stopped run");
    }
    in = inputs(10);
    in.pop_back();
    c.error(m.call(4, args(in)), "Kestrane requires SEVEN Inputs", "six inputs refused");
}

// Naive mean field on the two-node graph, written out with std::complex as an
// independent second computation: nodes updated in turn, in place, each from
// the other's current beliefs through the logarithm of its own edge slice;
// converged when (sum |d re|)^2 + (sum |d im|)^2 < OptTol^2.
struct MeanField {
    std::vector<cplx> bel;  // node n, state s at n + 2 s
    int sweeps = 0;
    bool converged = false;
    std::vector<cplx> pair;  // 2 x 2 x 2
    cplx F;
};

MeanField meanField(const std::vector<cplx>& node, const std::vector<cplx>& edge, int maxIter, double tol) {
    const int S = 2;
    MeanField r;
    r.bel.resize(4);
    for (int n = 0; n < 2; ++n) {
        cplx sum = node[n] + node[n + 2];
        for (int s = 0; s < S; ++s) r.bel[n + 2 * s] = node[n + 2 * s] / sum;
    }
    while (maxIter >= 1 && !r.converged && r.sweeps < maxIter) {
        std::vector<cplx> old = r.bel;
        for (int n = 0; n < 2; ++n) {
            int nb = 1 - n, k = n;  // node n's one entry is edge index n
            cplx sum = 0;
            for (int s = 0; s < S; ++s) {
                cplx B = 0;
                for (int t = 0; t < S; ++t) B += r.bel[nb + 2 * t] * std::log(edge[s + S * (t + S * k)]);
                r.bel[n + 2 * s] = node[n + 2 * s] * std::exp(B);
                sum += r.bel[n + 2 * s];
            }
            for (int s = 0; s < S; ++s) r.bel[n + 2 * s] /= sum;
        }
        double eR = 0, eI = 0;
        for (int i = 0; i < 4; ++i) {
            eR += std::abs(r.bel[i].real() - old[i].real());
            eI += std::abs(r.bel[i].imag() - old[i].imag());
        }
        r.converged = eR * eR + eI * eI < tol * tol;
        ++r.sweeps;
    }
    // Pairwise beliefs: slice k holds b_owner(s) b_neighbour(t).
    r.pair.resize(8);
    for (int k = 0; k < 2; ++k)
        for (int s = 0; s < S; ++s)
            for (int t = 0; t < S; ++t) r.pair[s + S * (t + S * k)] = r.bel[k + 2 * s] * r.bel[1 - k + 2 * t];
    // F = -U2 - U1 + S1; the edge enters U2 once, through node 1's entry
    // (edge index 1) and its slice.
    cplx U1 = 0, S1 = 0, U2 = 0;
    for (int i = 0; i < 4; ++i) {
        U1 += r.bel[i] * std::log(node[i]);
        if (r.bel[i].real() + r.bel[i].imag() >= 1e-6) S1 += r.bel[i] * std::log(r.bel[i]);
    }
    for (int s = 0; s < S; ++s)
        for (int t = 0; t < S; ++t) U2 += r.bel[1 + 2 * s] * r.bel[0 + 2 * t] * std::log(edge[s + S * (t + S * 1)]);
    r.F = -U2 - U1 + S1;
    return r;
}

void pannock(const host::Module& m, Checks& c) {
    // Two nodes, complex potentials; the two slices of the edge differ, so the
    // pairwise and free-energy steps show which slice they read.
    const std::vector<cplx> node = {{1, 0}, {2, 0.5}, {1, 0.25}, {1, 0}};
    const std::vector<cplx> edge = {{2, 0}, {1, 0}, {1, 0.5}, {2, 0},        // slice 0
                                    {1.5, 0}, {1, -0.25}, {1, 0}, {1.5, 0}};  // slice 1
    auto split = [](const std::vector<cplx>& z, bool im) {
        std::vector<double> v;
        for (cplx x : z) v.push_back(im ? x.imag() : x.real());
        return v;
    };
    auto inputs = [&](double maxIter) {
        std::vector<Array> a;
        a.push_back(host::complexArray({2, 2, 2}, split(edge, false), split(edge, true)));
        a.push_back(host::complexArray({2, 2}, split(node, false), split(node, true)));
        a.push_back(host::scalar(maxIter));
        a.push_back(host::scalar(1e-9));
        a.push_back(starV());
        a.push_back(starE());
        return a;
    };
    MeanField want = meanField(node, edge, 100, 1e-9);
    auto in = inputs(100);
    host::CallResult r = m.call(4, args(in));
    if (c.clean(r, "two-node example")) {
        c.values(r.out[0].get(), want.bel, "node beliefs as the mean-field fixed point");
        c.real(r.out[1].get(), {double(want.sweeps)}, std::to_string(want.sweeps) + " sweeps");
        c.shape(r.out[2].get(), {2, 2, 2}, "pairwise beliefs 2 x 2 x 2");
        c.values(r.out[2].get(), want.pair, "slice 0 holds b0(s) b1(t), slice 1 holds b1(s) b0(t)");
        c.values(r.out[3].get(), {want.F}, "free energy -U2 - U1 + S1, U2 from edge index 1", 1e-11);
        c.check(want.converged, "the example converges within 100 sweeps");
        c.text(r.console, status("PNK: ", true, want.sweeps), "status line of a converged run");
    }
    r = m.call(5, args(in));
    if (c.clean(r, "two-node example with Info")) {
        const mxArray* info = r.out[4].get();
        const mxArray* delta = info && mxIsStruct(info) ? mxGetField(info, 0, "delta") : nullptr;
        const double d = delta ? mxGetPr(delta)[0] : -1;
        c.check(d >= 0 && d < 1e-9, "Info: delta below the tolerance", std::to_string(d));
        c.info(info, want.converged, want.sweeps, d, true, nullptr, "Info: converged, sweeps, finite");
    }
    in = inputs(0);
    r = m.call(4, args(in));
    if (c.clean(r, "MaxIter 0")) {
        MeanField start = meanField(node, edge, 0, 1e-9);
        c.values(r.out[0].get(), start.bel, "beliefs are the normalised node potentials");
        c.real(r.out[1].get(), {0}, "no sweep");
        c.text(r.console, status("PNK: ", false, 0), "status line of a stopped run");
    }
    in = inputs(100);
    in.pop_back();
    c.error(m.call(4, args(in)), "Tellimor requires SIX Inputs", "five inputs refused");
}

void quillet(const host::Module& m, Checks& c) {
    Array x = host::realArray({2, 1}, {2, 3});
    host::CallResult r = m.call(1, {x.get()});
    if (c.clean(r, "x = [2; 3]")) {
        c.shape(r.out[0].get(), {6, 1}, "a 6 x 1 result");
        c.real(r.out[0].get(), {1, 2, 3, 4, 6, 9}, "[1; 2; 3; 4; 6; 9]");
        c.text(r.console, "", "prints nothing");
    }
    r = m.call(0, {x.get()});
    if (c.clean(r, "no output requested")) c.real(r.out[0].get(), {1, 2, 3, 4, 6, 9}, "result still stored");
    c.error(m.call(1, {x.get(), x.get()}), "", "two inputs refused");
}

#if !defined(_WIN32)
// The version text beside the gateway.
void versionText(const std::string& path, Checks& c) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto f = h ? reinterpret_cast<const char* (*)()>(dlsym(h, "mexVersion")) : nullptr;
    if (!f)
        c.check(false, "mexVersion", "not found");
    else
        c.text(f(), "MATLAB R14 native", "mexVersion");
    if (h) dlclose(h);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <Name> <module file>\n", argv[0]);
        return 2;
    }
    const std::map<std::string, std::function<void(const host::Module&, Checks&)>> runs = {
        {"Kestrane", kestrane}, {"Vossiter", vossiter}, {"Pannock", pannock}, {"Quillet", quillet}};
    Checks c;
    c.module = argv[1];
    auto run = runs.find(c.module);
    if (run == runs.end()) {
        std::fprintf(stderr, "no worked examples for %s\n", argv[1]);
        return 2;
    }
    try {
        host::Module m(argv[2]);
        c.check(true, std::string("loaded ") + argv[2]);
#if !defined(_WIN32)
        versionText(argv[2], c);
#endif
        run->second(m, c);
    } catch (const std::exception& e) {
        c.check(false, "load", e.what());
    }
    std::printf("%s: %d passed, %d failed\n", c.module.c_str(), c.passed, c.failed);
    return c.failed == 0 && c.passed > 0 ? 0 : 1;
}
