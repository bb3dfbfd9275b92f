// The test host of the delivered builds.  It loads one delivered module, by its
// file name and unmodified, into the stand-in host built for the same target
// (32-bit Linux, or 32-bit Windows under wine) and runs the module's worked
// examples, an error case and the status lines of its build:
//
//   starmrf_deliver_host <Name> <module file> [leaf counts]
//
// Besides, for the inference modules: tie cases, whose OptTol equals the first
// sweep's change as computed here in double, and stars (a hub with L leaves,
// for each L of the comma-separated leaf counts, default 30,2000,20000) whose
// beliefs are compared with their closed form, computed in logarithms.
//
// One line per check, then "N passed, N failed"; the exit status is 0 only
// when every check passed.  A Linux module is checked for the Linux build's
// behaviour, a Windows module for the Windows build's.
#include "standin/host.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// ------------------------------------------------------------ tie cases, stars

// Rounded to double whatever the compiler of this program holds it in: the
// changes below are what a build with double arithmetic computes.
double inDouble(double x) {
    volatile double v = x;
    return v;
}

// The same numbers on every target: splitmix64, uniform in [lo, hi).
struct Draw {
    std::uint64_t state;
    double uniform(double lo, double hi) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return lo + (hi - lo) * (double(z >> 11) * 0x1p-53);
    }
    cplx complexUniform() { return cplx(uniform(0.5, 1.5), uniform(-0.1, 0.1)); }
};

// A small loopy model: a cycle of V nodes and the chord 0 - 2, S states.
struct SmallModel {
    int V, S;
    std::vector<std::int32_t> starV, starE;  // 1-based, as passed
    int nEdges() const { return int(starE.size()); }
};

SmallModel smallModel(int V, int S) {
    std::vector<std::vector<int>> nb(static_cast<std::size_t>(V));
    auto join = [&](int a, int b) { nb[std::size_t(a)].push_back(b), nb[std::size_t(b)].push_back(a); };
    for (int n = 0; n < V; ++n) join(n, (n + 1) % V);
    join(0, 2);
    SmallModel m{V, S, {1}, {}};
    for (auto& run : nb) {
        std::sort(run.begin(), run.end());
        for (int x : run) m.starE.push_back(x + 1);
        m.starV.push_back(std::int32_t(m.starE.size()) + 1);
    }
    return m;
}

// The model of tie case i: 3 to 5 nodes, 2 to 4 states.
SmallModel tieModel(int i) { return smallModel(4 + i % 2, 2 + i % 3); }

// The smallest t whose square in double is exactly q, or 0 when there is none.
double rootOfSquare(double q) {
    double r = std::sqrt(q);
    for (double t : {std::nextafter(r, 0.0), r, std::nextafter(r, INFINITY)})
        if (inDouble(t * t) == q) return t;
    return 0;
}

// Tie cases of one module.  For each model, run(model, maxIter, optTol)
// gives Sweeps; change(model) the first sweep's change in double (for the
// squared measures its square, with tol(q) the OptTol whose square is q).
// OptTol equal to the change must stop (or go on) exactly as the test says;
// the neighbouring OptTol on the other side must do the opposite.
struct TieRun {
    int ties = 0, tiesAgreed = 0, beside = 0, besideAgreed = 0;
    std::string first;
    // One run: at the tie, or one step beside it.
    void record(bool atTie, bool ok, int i, const std::string& what) {
        (atTie ? ties : beside)++;
        if (ok) (atTie ? tiesAgreed : besideAgreed)++;
        else if (first.empty()) first = "model " + std::to_string(i) + ": " + what;
    }
    void report(Checks& c, const std::string& what) {
        c.check(ties >= 20 && tiesAgreed == ties && besideAgreed == beside,
                std::to_string(tiesAgreed) + " of " + std::to_string(ties) + " tie cases " + what + ", " +
                    std::to_string(besideAgreed) + " of " + std::to_string(beside) + " one step beside",
                first);
    }
};

// A star: hub 0 (node 1 as passed) joined to leaves 1 .. L, S states.  The
// hub's run lists the leaves, edge indices 0 .. L - 1; leaf l's run lists the
// hub, edge index L + l - 1.
struct Star {
    int L, S;
    std::vector<cplx> node;  // (L + 1) x S, column-major
    std::vector<cplx> psi;   // psi_l(x_hub, y_leaf) at x + S (y + S (l - 1))
};

Star star(int L, bool complexValued, std::uint64_t seed) {
    const int S = 4;
    Star st{L, S, std::vector<cplx>(std::size_t((L + 1) * S)), std::vector<cplx>(std::size_t(S * S * L))};
    Draw d{seed};
    auto value = [&] { return complexValued ? d.complexUniform() : cplx(d.uniform(0.5, 1.5), 0); };
    for (auto& z : st.node) z = value();
    for (auto& z : st.psi) z = value();
    return st;
}

Array starOffsets(int L) {
    std::vector<std::int32_t> v(std::size_t(L) + 2);
    v[0] = 1;
    for (int l = 0; l <= L; ++l) v[std::size_t(l) + 1] = std::int32_t(L + 1 + l);
    return host::int32Column(v);
}
Array starNeighbours(int L) {
    std::vector<std::int32_t> v(std::size_t(2 * L), 1);
    for (int l = 1; l <= L; ++l) v[std::size_t(l) - 1] = l + 1;
    return host::int32Column(v);
}

// EdgePot of the star: the slice of the hub's entry for leaf l holds psi_l;
// the slice of leaf l's entry psi_l as well (ownerFirst false: both read with
// the lower-numbered end, the hub, first) or its transpose (ownerFirst true:
// read with the owner's state as row).
std::vector<cplx> starEdgePot(const Star& st, bool ownerFirst) {
    const std::size_t S = std::size_t(st.S), L = std::size_t(st.L);
    std::vector<cplx> e(S * S * 2 * L);
    for (std::size_t l = 0; l < L; ++l)
        for (std::size_t x = 0; x < S; ++x)
            for (std::size_t y = 0; y < S; ++y) {
                cplx v = st.psi[x + S * (y + S * l)];
                e[x + S * (y + S * l)] = v;
                e[(ownerFirst ? y + S * x : x + S * y) + S * S * (L + l)] = v;
            }
    return e;
}

std::vector<double> parts(const std::vector<cplx>& z, bool im) {
    std::vector<double> v;
    for (cplx x : z) v.push_back(im ? x.imag() : x.real());
    return v;
}

// exp(logs - max re) normalised: a belief from its logarithms.
std::vector<cplx> fromLogs(const std::vector<cplx>& logs) {
    double top = -INFINITY;
    for (cplx x : logs) top = std::max(top, x.real());
    std::vector<cplx> b;
    cplx sum = 0;
    for (cplx x : logs) b.push_back(std::exp(x - top)), sum += b.back();
    for (cplx& x : b) x /= sum;
    return b;
}

// Sum-product is exact on the star:
//   P(hub = x) ∝ NodePot(hub, x) · Π_l Σ_y psi_l(x, y) · NodePot(l, y),
// here as the logarithms of the factors, summed.
std::vector<cplx> starHubMarginal(const Star& st) {
    const std::size_t S = std::size_t(st.S), V = std::size_t(st.L) + 1;
    std::vector<cplx> logs(S);
    for (std::size_t x = 0; x < S; ++x) {
        cplx acc = std::log(st.node[0 + V * x]);
        for (std::size_t l = 0; l + 1 < V; ++l) {
            cplx c = 0;
            for (std::size_t y = 0; y < S; ++y) c += st.psi[x + S * (y + S * l)] * st.node[l + 1 + V * y];
            acc += std::log(c);
        }
        logs[x] = acc;
    }
    return fromLogs(logs);
}

// Largest |got - want| over the hub's states, got being a belief table of V rows.
double hubError(const std::vector<cplx>& got, std::size_t V, const std::vector<cplx>& want) {
    double e = 0;
    for (std::size_t x = 0; x < want.size(); ++x) {
        cplx g = got[0 + V * x];
        if (!std::isfinite(g.real()) || !std::isfinite(g.imag())) return INFINITY;
        e = std::max(e, std::abs(g - want[x]));
    }
    return e;
}

std::string shownRow(const std::vector<cplx>& b, std::size_t V) {
    std::string s;
    for (std::size_t x = 0; x * V < b.size(); ++x) s += (x ? " " : "") + shown(b[x * V]);
    return s;
}

// The sum-product star runs of Kestrane (real) and Vossiter (complex).
void sumProductStars(const host::Module& m, Checks& c, const std::vector<int>& leaves, bool complexValued) {
    for (int L : leaves) {
        Star st = star(L, complexValued, 1000 + std::uint64_t(L));
        const std::size_t S = std::size_t(st.S), V = std::size_t(L) + 1;
        std::vector<cplx> e = starEdgePot(st, false);
        std::vector<Array> in;
        if (complexValued) {
            in.push_back(host::complexArray({S, S, 2 * std::size_t(L)}, e));
            in.push_back(host::complexArray({V, S}, st.node));
        } else {
            in.push_back(host::realArray({S, S, 2 * std::size_t(L)}, parts(e, false)));
            in.push_back(host::realArray({V, S}, parts(st.node, false)));
        }
        in.push_back(host::scalar(0));
        in.push_back(host::scalar(10));
        in.push_back(host::scalar(1e-10));
        in.push_back(starOffsets(L));
        in.push_back(starNeighbours(L));
        host::CallResult r = m.call(4, args(in));
        const std::string what = "star of " + std::to_string(L) + " leaves: hub belief as the closed form";
        if (!r.ok) {
            c.check(false, what, "ended with the error " + shown(r.error));
            continue;
        }
        std::vector<cplx> want = starHubMarginal(st), got = host::complexData(r.out[0].get());
        double err = hubError(got, V, want);
        c.check(err <= 1e-9, what, "hub " + shownRow(got, V) + " (error " + std::to_string(err) + ")");
    }
}

void kestrane(const host::Module& m, Checks& c, const std::vector<int>& leaves) {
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

    // Ties: OptTol = max |new - old| of the first sweep (old being the raw
    // node potentials) converges in that sweep; one step below it does not.
    TieRun ties;
    for (int i = 0; i < 40; ++i) {
        const SmallModel g = tieModel(i);
        const std::size_t S = std::size_t(g.S), V = std::size_t(g.V);
        Draw d{77 + std::uint64_t(i)};
        std::vector<double> edge(S * S * std::size_t(g.nEdges())), node(V * S);
        for (double& x : edge) x = d.uniform(0.5, 1.5);
        for (double& x : node) x = d.uniform(0.5, 1.5);
        auto run = [&](double maxIter, double tol, host::CallResult* r) {
            std::vector<Array> a;
            a.push_back(host::realArray({S, S, std::size_t(g.nEdges())}, edge));
            a.push_back(host::realArray({V, S}, node));
            a.push_back(host::scalar(0));
            a.push_back(host::scalar(maxIter));
            a.push_back(host::scalar(tol));
            a.push_back(host::int32Column(g.starV));
            a.push_back(host::int32Column(g.starE));
            *r = m.call(4, args(a));
            return r->ok ? int(host::realData(r->out[1].get())[0]) : -1;
        };
        host::CallResult r;
        if (run(1, 0, &r) != 1) {
            ties.record(true, false, i, "the first sweep alone failed: " + r.error);
            continue;
        }
        std::vector<double> bel = host::realData(r.out[0].get());
        double delta = 0;
        for (std::size_t k = 0; k < bel.size(); ++k) delta = std::max(delta, std::fabs(inDouble(bel[k] - node[k])));
        int at = run(10, delta, &r);
        ties.record(true, at == 1 && r.console == status("KST: ", true, 1), i,
                    "OptTol = " + shown(cplx(delta)) + " gave " + std::to_string(at) + " sweeps, " + shown(r.console));
        at = run(10, std::nextafter(delta, 0.0), &r);
        ties.record(false, at > 1, i, "OptTol just below the change gave " + std::to_string(at) + " sweeps");
    }
    ties.report(c, "(OptTol = max |new - old|) converge as in double");
    sumProductStars(m, c, leaves, false);
}

void vossiter(const host::Module& m, Checks& c, const std::vector<int>& leaves) {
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

    // Ties: OptTol^2 = max |new - old|^2 of the first sweep, exactly in
    // double, converges in that sweep; one step below it does not.
    TieRun ties;
    for (int i = 0; i < 80; ++i) {
        const SmallModel g = tieModel(i);
        const std::size_t S = std::size_t(g.S), V = std::size_t(g.V);
        Draw d{177 + std::uint64_t(i)};
        std::vector<cplx> edge(S * S * std::size_t(g.nEdges())), node(V * S);
        for (cplx& x : edge) x = d.complexUniform();
        for (cplx& x : node) x = d.complexUniform();
        auto run = [&](double maxIter, double tol, host::CallResult* r) {
            std::vector<Array> a;
            a.push_back(host::complexArray({S, S, std::size_t(g.nEdges())}, edge));
            a.push_back(host::complexArray({V, S}, node));
            a.push_back(host::scalar(0));
            a.push_back(host::scalar(maxIter));
            a.push_back(host::scalar(tol));
            a.push_back(host::int32Column(g.starV));
            a.push_back(host::int32Column(g.starE));
            *r = m.call(4, args(a));
            return r->ok ? int(host::realData(r->out[1].get())[0]) : -1;
        };
        host::CallResult r;
        if (run(1, 0, &r) != 1) {
            ties.record(true, false, i, "the first sweep alone failed: " + r.error);
            continue;
        }
        std::vector<cplx> bel = host::complexData(r.out[0].get());
        double q = 0;
        for (std::size_t k = 0; k < bel.size(); ++k) {
            double dr = inDouble(bel[k].real() - node[k].real()), di = inDouble(bel[k].imag() - node[k].imag());
            q = std::max(q, inDouble(inDouble(dr * dr) + inDouble(di * di)));
        }
        const double tol = rootOfSquare(q);
        if (tol == 0) continue;  // no double squares to q: no tie
        int at = run(10, tol, &r);
        ties.record(true, at == 1 && r.console == status("VSR: ", true, 1), i,
                    "OptTol = " + shown(cplx(tol)) + " gave " + std::to_string(at) + " sweeps, " + shown(r.console));
        const double below = std::nextafter(tol, 0.0);
        if (inDouble(below * below) < q) {
            at = run(10, below, &r);
            ties.record(false, at > 1, i, "OptTol just below gave " + std::to_string(at) + " sweeps");
        }
    }
    ties.report(c, "(OptTol^2 = max |new - old|^2) converge as in double");
    sumProductStars(m, c, leaves, true);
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

// Ties: the first sweep's summed changes eR = Σ|Δ re|, eI = Σ|Δ im| (old
// being the normalised node potentials) with OptTol^2 = eR^2 + eI^2 exactly
// in double do not converge (the test is eR^2 + eI^2 < OptTol^2); one step
// above it they do.
void pannockTies(const host::Module& m, Checks& c) {
    TieRun ties;
    for (int i = 0; i < 80; ++i) {
        const SmallModel g = tieModel(i);
        const std::size_t S = std::size_t(g.S), V = std::size_t(g.V), E = std::size_t(g.nEdges());
        Draw d{277 + std::uint64_t(i)};
        std::vector<cplx> edge(S * S * E), node(V * S);
        for (cplx& x : edge) x = d.complexUniform();
        for (cplx& x : node) x = d.complexUniform();
        auto run = [&](double maxIter, double tol, host::CallResult* r) {
            std::vector<Array> a;
            a.push_back(host::complexArray({S, S, E}, edge));
            a.push_back(host::complexArray({V, S}, node));
            a.push_back(host::scalar(maxIter));
            a.push_back(host::scalar(tol));
            a.push_back(host::int32Column(g.starV));
            a.push_back(host::int32Column(g.starE));
            *r = m.call(4, args(a));
            return r->ok ? int(host::realData(r->out[1].get())[0]) : -1;
        };
        host::CallResult r0, r;
        if (run(0, 0, &r0) != 0 || run(1, 0, &r) != 1) {
            ties.record(true, false, i, "the runs of no sweep and one sweep failed: " + r0.error + r.error);
            continue;
        }
        std::vector<cplx> old = host::complexData(r0.out[0].get()), bel = host::complexData(r.out[0].get());
        double eR = 0, eI = 0;
        for (std::size_t n = 0; n < V; ++n)
            for (std::size_t s = 0; s < S; ++s) {
                const std::size_t k = n + V * s;
                eR = inDouble(eR + std::fabs(inDouble(bel[k].real() - old[k].real())));
                eI = inDouble(eI + std::fabs(inDouble(bel[k].imag() - old[k].imag())));
            }
        const double q = inDouble(inDouble(eR * eR) + inDouble(eI * eI)), tol = rootOfSquare(q);
        if (tol == 0) continue;  // no double squares to q: no tie
        int at = run(10, tol, &r);
        ties.record(true, at > 1, i, "OptTol = " + shown(cplx(tol)) + " converged in " + std::to_string(at) + " sweeps");
        const double above = std::nextafter(tol, INFINITY);
        if (inDouble(above * above) > q) {
            at = run(10, above, &r);
            ties.record(false, at == 1 && r.console == status("PNK: ", true, 1), i,
                        "OptTol just above gave " + std::to_string(at) + " sweeps, " + shown(r.console));
        }
    }
    ties.report(c, "(OptTol^2 = (sum |d re|)^2 + (sum |d im|)^2) stop as in double");
}

// Mean field on the star, iterated here in logarithms: node n's belief is
//   b_n(s) ∝ exp(log NodePot(n, s) + Σ_m Σ_t b_m(t) · log EdgePot(s, t, k)),
// the exponent's largest real part taken out before exp; nodes in ascending
// order, in place; stopped as the module stops.
std::vector<cplx> meanFieldStar(const Star& st, int maxIter, double tol) {
    const std::size_t S = std::size_t(st.S), L = std::size_t(st.L), V = L + 1;
    std::vector<cplx> b(V * S), logPsi(st.psi.size());
    for (std::size_t i = 0; i < logPsi.size(); ++i) logPsi[i] = std::log(st.psi[i]);
    for (std::size_t n = 0; n < V; ++n) {
        cplx sum = 0;
        for (std::size_t s = 0; s < S; ++s) sum += st.node[n + V * s];
        for (std::size_t s = 0; s < S; ++s) b[n + V * s] = st.node[n + V * s] / sum;
    }
    std::vector<cplx> logs(S), row;
    for (int sweep = 0; sweep < maxIter; ++sweep) {
        std::vector<cplx> old = b;
        for (std::size_t s = 0; s < S; ++s) {  // the hub, from every leaf
            cplx B = 0;
            for (std::size_t l = 0; l < L; ++l)
                for (std::size_t t = 0; t < S; ++t) B += b[l + 1 + V * t] * logPsi[s + S * (t + S * l)];
            logs[s] = std::log(st.node[0 + V * s]) + B;
        }
        row = fromLogs(logs);
        for (std::size_t s = 0; s < S; ++s) b[0 + V * s] = row[s];
        for (std::size_t l = 0; l < L; ++l) {  // each leaf, from the hub; its slice is psi_l transposed
            for (std::size_t s = 0; s < S; ++s) {
                cplx B = 0;
                for (std::size_t t = 0; t < S; ++t) B += b[0 + V * t] * logPsi[t + S * (s + S * l)];
                logs[s] = std::log(st.node[l + 1 + V * s]) + B;
            }
            row = fromLogs(logs);
            for (std::size_t s = 0; s < S; ++s) b[l + 1 + V * s] = row[s];
        }
        double eR = 0, eI = 0;
        for (std::size_t i = 0; i < b.size(); ++i)
            eR += std::fabs(b[i].real() - old[i].real()), eI += std::fabs(b[i].imag() - old[i].imag());
        if (eR * eR + eI * eI < tol * tol) break;
    }
    return b;
}

void meanFieldStars(const host::Module& m, Checks& c, const std::vector<int>& leaves) {
    for (int L : leaves) {
        Star st = star(L, true, 2000 + std::uint64_t(L));
        const std::size_t S = std::size_t(st.S), V = std::size_t(L) + 1;
        std::vector<cplx> e = starEdgePot(st, true);
        std::vector<Array> in;
        in.push_back(host::complexArray({S, S, 2 * std::size_t(L)}, e));
        in.push_back(host::complexArray({V, S}, st.node));
        in.push_back(host::scalar(100));
        in.push_back(host::scalar(1e-12));
        in.push_back(starOffsets(L));
        in.push_back(starNeighbours(L));
        host::CallResult r = m.call(4, args(in));
        const std::string what = "star of " + std::to_string(L) + " leaves: beliefs as the mean-field fixed point";
        if (!r.ok) {
            c.check(false, what, "ended with the error " + shown(r.error));
            continue;
        }
        std::vector<cplx> want = meanFieldStar(st, 100, 1e-12), got = host::complexData(r.out[0].get());
        double err = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            double d = std::abs(got[i] - want[i]);
            err = std::isfinite(d) ? std::max(err, d) : INFINITY;
        }
        c.check(err <= 1e-9, what, "hub " + shownRow(got, V) + " (largest error " + std::to_string(err) + ")");
    }
}

void pannock(const host::Module& m, Checks& c, const std::vector<int>& leaves) {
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

    pannockTies(m, c);
    meanFieldStars(m, c, leaves);
}

void quillet(const host::Module& m, Checks& c, const std::vector<int>&) {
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
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <Name> <module file> [leaf counts, e.g. 30,2000]\n", argv[0]);
        return 2;
    }
    std::vector<int> leaves;
    for (const char* p = argc == 4 ? argv[3] : "30,2000,20000"; *p;) {
        char* end;
        long L = std::strtol(p, &end, 10);
        if (end == p || L < 1 || L > 1000000 || (*end && *end != ',')) {
            std::fprintf(stderr, "leaf counts: a comma-separated list of counts from 1 to 1000000\n");
            return 2;
        }
        leaves.push_back(int(L));
        p = *end ? end + 1 : end;
    }
    const std::map<std::string, std::function<void(const host::Module&, Checks&, const std::vector<int>&)>> runs = {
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
        run->second(m, c, leaves);
    } catch (const std::exception& e) {
        c.check(false, "load", e.what());
    }
    std::printf("%s: %d passed, %d failed\n", c.module.c_str(), c.passed, c.failed);
    return c.failed == 0 && c.passed > 0 ? 0 : 1;
}
