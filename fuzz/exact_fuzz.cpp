// libFuzzer target: Kestrane or Vossiter (one variant, loaded by file name
// through the stand-in host) against an exact reference of the same sweeps,
// on small graphs whose potentials span the whole range of double.
//
// The reference follows the scheme literally, sweep by sweep and slot by
// slot, in numbers with a long double mantissa and a 64-bit exponent (so no
// product of messages ever leaves its range), rounding to double only what
// the scheme stores in double: the messages after each sweep, and the
// beliefs.  Results 1 (beliefs) and 3 (messages) of the module must lie
// within 1e-9 · max(1, |exact|) of the reference, part by part, NaN where it
// is NaN; result 4 must be the variant's pairwise formula (the Linux
// quotients, the Windows direct product) taken exactly from the module's own
// results 1 and 3.  Compared only where double can hold the answer: no
// running product spans more than 2^1900 between its largest and smallest
// entry (above degree 4 neither do the prefix and the suffix the module
// multiplies, each held with one power of two), no stored message or belief
// entry is non-zero below 2^-1000 (a subnormal carries too few bits for a
// later product to rest on), no quotient of the Linux formula leaves 2^±1000.  OptTol is -1; the reference runs as
// many sweeps as the module reports (a Linux build stops where every change
// is NaN, a complex one where every squared change is at most 1).
//
// Input bytes (missing ones read as giving 1 for a potential):
//   S − 1 (mod 4), nNodes − 2 (mod 9), MaxIter − 1 (mod 3), extra edges (mod 4),
//   per node i ≥ 1 its parent (mod i) in a tree, two bytes (u, v) per extra edge,
//   then NodePot column-major and EdgePot per undirected edge (lower, higher),
//   each entry two bytes (e, m) (and one more for the imaginary part of a
//   complex one): 0 when e < 16, else (1 + 9m/255)·10^(5((e − 16) mod 121 − 60)).
//
// Told by fuzz/CMakeLists.txt: FUZZ_MODULE, FUZZ_MODULE_DIR, FUZZ_COMPLEX (0/1),
// FUZZ_WINDOWS (0/1: which pairwise formula).
#include "standin/host.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace host = starmrf::host;
using cd = std::complex<double>;
constexpr bool kComplex = FUZZ_COMPLEX != 0;
constexpr bool kWindows = FUZZ_WINDOWS != 0;
const double kTol = 1e-9;

// z·2^e with re, im long double, max(|re|, |im|) in [1/2, 1) (or z = 0, NaN, ∞).
struct X {
    long double re = 0, im = 0;
    long long e = 0;
};

bool special(const X& a) { return !std::isfinite(a.re) || !std::isfinite(a.im); }
bool isZero(const X& a) { return a.re == 0 && a.im == 0; }

X normal(X a) {
    if (special(a) || isZero(a)) {
        a.e = 0;
        return a;
    }
    int k;
    std::frexp(std::max(std::fabs(a.re), std::fabs(a.im)), &k);
    a.re = std::ldexp(a.re, -k);
    a.im = std::ldexp(a.im, -k);
    a.e += k;
    return a;
}

X of(double re, double im = 0) { return normal(X{re, im, 0}); }

X mul(const X& a, const X& b) { return normal(X{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re, a.e + b.e}); }

X add(const X& a, const X& b) {
    if (special(a) || special(b)) return X{a.re + b.re, a.im + b.im, 0};
    if (isZero(a)) return b;
    if (isZero(b)) return a;
    const X& hi = a.e >= b.e ? a : b;
    const X& lo = a.e >= b.e ? b : a;
    const long long d = hi.e - lo.e;
    const long double f = d > 200 ? 0.0L : std::ldexp(1.0L, -static_cast<int>(d));
    return normal(X{hi.re + lo.re * f, hi.im + lo.im * f, hi.e});
}

// a / b, the schoolbook quotient (b = 0 gives NaN or ∞ as IEEE does).
X div(const X& a, const X& b) {
    if (isZero(b) || special(a) || special(b)) {
        if (!kComplex) return X{a.re / b.re, 0, 0};
        const long double n = b.re * b.re + b.im * b.im;
        return X{(a.re * b.re + a.im * b.im) / n, (a.im * b.re - a.re * b.im) / n, 0};
    }
    const long double n = b.re * b.re + b.im * b.im;
    return normal(X{(a.re * b.re + a.im * b.im) / n, (a.im * b.re - a.re * b.im) / n, a.e - b.e});
}

double part(long double m, long long e) {
    if (!std::isfinite(m) || m == 0) return static_cast<double>(m);
    const long long c = std::max(-20000LL, std::min(20000LL, e));
    return static_cast<double>(std::ldexp(m, static_cast<int>(c)));
}
cd toDouble(const X& a) { return cd(part(a.re, a.e), part(a.im, a.e)); }

// The smallest non-zero magnitude of a value that is stored in double.
bool tinyStored(const cd& z) {
    const double a = std::max(std::fabs(z.real()), std::fabs(z.imag()));
    return a != 0 && a < 0x1p-1000;
}

struct Model {
    int S = 1, V = 2, maxIter = 1;
    std::vector<std::pair<int, int>> edges;  // (lower, higher)
    std::vector<cd> node;                    // V x S column-major
    std::vector<std::vector<cd>> psi;        // per edge, S x S (lower, higher)
    // star form, 0-based
    std::vector<int> starV, starE, owner, edgeOf, rev;
};

struct Bytes {
    const std::uint8_t* p;
    std::size_t n, at = 0;
    bool has() const { return at < n; }
    int next(int otherwise) { return at < n ? p[at++] : otherwise; }
};

cd entry(Bytes& b) {
    const int e = b.next(76), m = b.next(0);
    if (e < 16) {
        if (kComplex) b.next(128);
        return 0;
    }
    const double re = (1 + 9.0 * m / 255.0) * std::pow(10.0, 5 * ((e - 16) % 121 - 60));
    const double im = kComplex ? re * (b.next(128) / 255.0 - 0.5) * 0.2 : 0;
    return cd(re, im);
}

Model decode(const std::uint8_t* data, std::size_t size) {
    Bytes b{data, size};
    Model m;
    m.S = 1 + b.next(1) % 4;
    m.V = 2 + b.next(0) % 9;
    m.maxIter = 1 + b.next(0) % 3;
    const int extra = b.next(0) % 4;
    auto has = [&](int u, int v) {
        for (auto [x, y] : m.edges)
            if (x == std::min(u, v) && y == std::max(u, v)) return true;
        return false;
    };
    for (int i = 1; i < m.V; ++i) m.edges.push_back({b.next(0) % i, i});
    for (int x = 0; x < extra; ++x) {
        const int u = b.next(0) % m.V, v = b.next(0) % m.V;
        if (u != v && !has(u, v)) m.edges.push_back({std::min(u, v), std::max(u, v)});
    }
    for (int i = 0; i < m.V * m.S; ++i) m.node.push_back(entry(b));
    for (std::size_t e = 0; e < m.edges.size(); ++e) {
        std::vector<cd> slice;
        for (int i = 0; i < m.S * m.S; ++i) slice.push_back(entry(b));
        m.psi.push_back(slice);
    }
    // neighbours in ascending order, as callers list them
    std::vector<std::vector<std::pair<int, int>>> nb(static_cast<std::size_t>(m.V));
    for (std::size_t e = 0; e < m.edges.size(); ++e) {
        auto [u, v] = m.edges[e];
        nb[static_cast<std::size_t>(u)].push_back({v, static_cast<int>(e)});
        nb[static_cast<std::size_t>(v)].push_back({u, static_cast<int>(e)});
    }
    m.starV.push_back(0);
    for (int n = 0; n < m.V; ++n) {
        std::sort(nb[static_cast<std::size_t>(n)].begin(), nb[static_cast<std::size_t>(n)].end());
        for (auto [w, e] : nb[static_cast<std::size_t>(n)]) {
            m.starE.push_back(w);
            m.owner.push_back(n);
            m.edgeOf.push_back(e);
        }
        m.starV.push_back(static_cast<int>(m.starE.size()));
    }
    for (std::size_t k = 0; k < m.starE.size(); ++k) {
        const int n = m.owner[k], w = m.starE[k];
        for (int p = m.starV[static_cast<std::size_t>(w)]; p < m.starV[static_cast<std::size_t>(w) + 1]; ++p)
            if (m.starE[static_cast<std::size_t>(p)] == n) m.rev.push_back(p);
    }
    return m;
}

// EdgePot(x, y, k): psi of k's edge, (lower, higher), for both its positions.
cd edgePot(const Model& m, int x, int y, int k) {
    return m.psi[static_cast<std::size_t>(m.edgeOf[static_cast<std::size_t>(k)])][static_cast<std::size_t>(x + m.S * y)];
}
cd nodePot(const Model& m, int n, int s) { return m.node[static_cast<std::size_t>(n + m.V * s)]; }

struct Reference {
    std::vector<cd> bel, msg;  // V x S, E x S column-major, as results 1 and 3
    bool comparable = true;
};

// Notes a running product row: its exponents must fit in double together.
void noteRange(const std::vector<X>& row, Reference* r) {
    long long hi = 0, lo = 0;
    bool any = false;
    for (const X& x : row)
        if (!isZero(x) && !special(x)) {
            hi = any ? std::max(hi, x.e) : x.e;
            lo = any ? std::min(lo, x.e) : x.e;
            any = true;
        }
    if (any && hi - lo > 1900) r->comparable = false;
}

Reference reference(const Model& m, int sweeps) {
    const int S = m.S, V = m.V, E = static_cast<int>(m.starE.size());
    Reference r;
    std::vector<std::vector<cd>> old(static_cast<std::size_t>(E), std::vector<cd>(static_cast<std::size_t>(S), cd(1.0 / S)));
    std::vector<std::vector<cd>> fresh = old;
    std::vector<std::vector<cd>> bel(static_cast<std::size_t>(V), std::vector<cd>(static_cast<std::size_t>(S)));
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        for (int n = 0; n < V; ++n)
            for (int j = m.starV[static_cast<std::size_t>(n)]; j < m.starV[static_cast<std::size_t>(n) + 1]; ++j) {
                const int nb = m.starE[static_cast<std::size_t>(j)];
                std::vector<X> temp(static_cast<std::size_t>(S));
                for (int s = 0; s < S; ++s) temp[static_cast<std::size_t>(s)] = of(nodePot(m, n, s).real(), nodePot(m, n, s).imag());
                const int first = m.starV[static_cast<std::size_t>(n)], end = m.starV[static_cast<std::size_t>(n) + 1];
                auto in = [&](int i, int s) {
                    const cd z = old[static_cast<std::size_t>(m.rev[static_cast<std::size_t>(i)])][static_cast<std::size_t>(s)];
                    return of(z.real(), z.imag());
                };
                for (int i = first; i < end; ++i) {
                    if (i == j) continue;
                    for (int s = 0; s < S; ++s) temp[static_cast<std::size_t>(s)] = mul(temp[static_cast<std::size_t>(s)], in(i, s));
                    noteRange(temp, &r);
                }
                // Above degree 4 the module multiplies a prefix (NodePot and
                // the messages before the slot) by a suffix (those after it),
                // each held with one power of two: both must fit too.
                if (end - first > 4) {
                    std::vector<X> part(static_cast<std::size_t>(S), of(1.0));
                    for (int i = end - 1; i > j; --i) {
                        for (int s = 0; s < S; ++s) part[static_cast<std::size_t>(s)] = mul(part[static_cast<std::size_t>(s)], in(i, s));
                        noteRange(part, &r);
                    }
                    for (int s = 0; s < S; ++s) part[static_cast<std::size_t>(s)] = of(nodePot(m, n, s).real(), nodePot(m, n, s).imag());
                    for (int i = first; i < j; ++i) {
                        for (int s = 0; s < S; ++s) part[static_cast<std::size_t>(s)] = mul(part[static_cast<std::size_t>(s)], in(i, s));
                        noteRange(part, &r);
                    }
                }
                std::vector<X> newm(static_cast<std::size_t>(S));
                X Z;
                for (int a = 0; a < S; ++a) {
                    for (int b = 0; b < S; ++b) {
                        const cd p = n < nb ? edgePot(m, b, a, j) : edgePot(m, a, b, j);
                        newm[static_cast<std::size_t>(a)] = add(newm[static_cast<std::size_t>(a)], mul(of(p.real(), p.imag()), temp[static_cast<std::size_t>(b)]));
                    }
                    Z = add(Z, newm[static_cast<std::size_t>(a)]);
                }
                for (int a = 0; a < S; ++a) {
                    const cd v = toDouble(div(newm[static_cast<std::size_t>(a)], Z));
                    fresh[static_cast<std::size_t>(j)][static_cast<std::size_t>(a)] = kComplex ? v : cd(v.real(), 0);
                    if (tinyStored(v)) r.comparable = false;
                }
            }
        for (int n = 0; n < V; ++n) {
            std::vector<X> prod(static_cast<std::size_t>(S));
            for (int s = 0; s < S; ++s) prod[static_cast<std::size_t>(s)] = of(nodePot(m, n, s).real(), nodePot(m, n, s).imag());
            for (int j = m.starV[static_cast<std::size_t>(n)]; j < m.starV[static_cast<std::size_t>(n) + 1]; ++j) {
                const auto& in = fresh[static_cast<std::size_t>(m.rev[static_cast<std::size_t>(j)])];
                for (int s = 0; s < S; ++s)
                    prod[static_cast<std::size_t>(s)] = mul(prod[static_cast<std::size_t>(s)], of(in[static_cast<std::size_t>(s)].real(), in[static_cast<std::size_t>(s)].imag()));
                noteRange(prod, &r);
            }
            X Z;
            for (int s = 0; s < S; ++s) Z = add(Z, prod[static_cast<std::size_t>(s)]);
            for (int s = 0; s < S; ++s) {
                bel[static_cast<std::size_t>(n)][static_cast<std::size_t>(s)] = toDouble(div(prod[static_cast<std::size_t>(s)], Z));
                if (tinyStored(bel[static_cast<std::size_t>(n)][static_cast<std::size_t>(s)])) r.comparable = false;
            }
        }
        old = fresh;
    }
    r.bel.resize(static_cast<std::size_t>(V * S));
    r.msg.resize(static_cast<std::size_t>(E * S));
    for (int n = 0; n < V; ++n)
        for (int s = 0; s < S; ++s) r.bel[static_cast<std::size_t>(n + V * s)] = bel[static_cast<std::size_t>(n)][static_cast<std::size_t>(s)];
    for (int k = 0; k < E; ++k)
        for (int s = 0; s < S; ++s) r.msg[static_cast<std::size_t>(k + E * s)] = old[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)];
    return r;
}

// The variant's pairwise formula, exactly, from the module's results 1 and 3.
std::vector<cd> pairwise(const Model& m, const std::vector<cd>& B, const std::vector<cd>& M, bool* comparable) {
    const int S = m.S, V = m.V, E = static_cast<int>(m.starE.size());
    auto b = [&](int n, int s) { const cd z = B[static_cast<std::size_t>(n + V * s)]; return of(z.real(), z.imag()); };
    auto msg = [&](int k, int s) { return M[static_cast<std::size_t>(k + E * s)]; };
    std::vector<cd> P(static_cast<std::size_t>(S * S * E));
    for (int k = 0; k < E; ++k) {
        const int n = m.owner[static_cast<std::size_t>(k)], nb = m.starE[static_cast<std::size_t>(k)], r = m.rev[static_cast<std::size_t>(k)];
        std::vector<X> slice(static_cast<std::size_t>(S * S));
        X Z;
        for (int i = 0; i < S; ++i)
            for (int j = 0; j < S; ++j) {
                const cd pot = edgePot(m, i, j, k);
                X q;
                if (!kWindows) {
                    auto quotient = [&](int node, int edge, int s) {
                        const cd z = msg(edge, s);
                        if (z.real() + z.imag() == 0) return X{};
                        const X x = div(b(node, s), of(z.real(), z.imag()));
                        if (!special(x) && !isZero(x) && std::llabs(x.e) > 1000) *comparable = false;
                        return x;
                    };
                    q = mul(mul(quotient(n, r, i), quotient(nb, k, j)), of(pot.real(), pot.imag()));
                } else {
                    const cd a = nodePot(m, n, i), c = nodePot(m, nb, j);
                    q = kComplex ? mul(mul(of(a.real(), a.imag()), of(c.real(), c.imag())), of(pot.real(), pot.imag()))
                                 : mul(mul(of(pot.real()), of(a.real())), of(c.real()));
                    for (int p = m.starV[static_cast<std::size_t>(n)]; p < m.starV[static_cast<std::size_t>(n) + 1]; ++p)
                        if (m.starE[static_cast<std::size_t>(p)] != nb) {
                            const cd z = msg(m.rev[static_cast<std::size_t>(p)], i);
                            q = mul(q, of(z.real(), z.imag()));
                        }
                    for (int p = m.starV[static_cast<std::size_t>(nb)]; p < m.starV[static_cast<std::size_t>(nb) + 1]; ++p)
                        if (m.starE[static_cast<std::size_t>(p)] != n) {
                            const cd z = msg(m.rev[static_cast<std::size_t>(p)], j);
                            q = mul(q, of(z.real(), z.imag()));
                        }
                }
                slice[static_cast<std::size_t>(i + S * j)] = q;
                Z = add(Z, q);
            }
        for (int at = 0; at < S * S; ++at) P[static_cast<std::size_t>(k * S * S + at)] = toDouble(div(slice[static_cast<std::size_t>(at)], Z));
    }
    return P;
}

std::vector<cd> values(const mxArray* a) {
    const std::size_t n = mxGetNumberOfElements(a);
    std::vector<cd> v(n);
    const double* re = mxGetPr(a);
    const double* im = mxIsComplex(a) ? mxGetPi(a) : nullptr;
    for (std::size_t i = 0; i < n; ++i) v[i] = cd(re[i], im ? im[i] : 0);
    return v;
}

bool near(double a, double b) {
    if (std::isnan(b)) return std::isnan(a);
    if (std::isinf(b)) return a == b;
    return std::fabs(a - b) <= kTol * std::max(1.0, std::fabs(b));
}

void compare(const char* what, const std::vector<cd>& got, const std::vector<cd>& want, const Model& m) {
    for (std::size_t i = 0; i < want.size(); ++i)
        if (!near(got[i].real(), want[i].real()) || !near(got[i].imag(), want[i].imag())) {
            std::fprintf(stderr, "%s exact differential: %s element %zu: %.17g%+.17gi, exact %.17g%+.17gi (S = %d, %d nodes, %zu edges, %d sweeps)\n",
                         FUZZ_MODULE, what, i, got[i].real(), got[i].imag(), want[i].real(), want[i].imag(), m.S, m.V,
                         m.edges.size(), m.maxIter);
            std::abort();
        }
}

std::unique_ptr<host::Module> module;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    module = std::make_unique<host::Module>(std::string(FUZZ_MODULE_DIR) + "/" FUZZ_MODULE ".so");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Model m = decode(data, size);
    const std::size_t S = static_cast<std::size_t>(m.S), E = m.starE.size();
    std::vector<cd> edge(S * S * E), node = m.node;
    for (std::size_t k = 0; k < E; ++k)
        for (std::size_t i = 0; i < S * S; ++i) edge[k * S * S + i] = m.psi[static_cast<std::size_t>(m.edgeOf[k])][i];
    auto array = [](const host::Dims& d, const std::vector<cd>& v) {
        if (kComplex) return host::complexArray(d, v);
        std::vector<double> re;
        for (const cd& z : v) re.push_back(z.real());
        return host::realArray(d, re);
    };
    std::vector<std::int32_t> starV, starE;
    for (int v : m.starV) starV.push_back(v + 1);
    for (int e : m.starE) starE.push_back(e + 1);
    std::vector<host::Array> in;
    in.push_back(array({S, S, E}, edge));
    in.push_back(array({static_cast<std::size_t>(m.V), S}, node));
    for (double v : {0.0, double(m.maxIter), -1.0}) in.push_back(host::scalar(v));
    in.push_back(host::int32Column(starV));
    in.push_back(host::int32Column(starE));
    std::vector<const mxArray*> list;
    for (auto& a : in) list.push_back(a.get());
    setenv("STARMRF_THREADS", "1", 1);
    const host::CallResult got = module->call(4, list);
    if (!got.faults().empty() || !got.ok) {
        std::fprintf(stderr, "%s: %s%s\n", FUZZ_MODULE, got.error.c_str(), got.faults().c_str());
        std::abort();
    }
    if (std::getenv("FUZZ_VERBOSE")) {  // the decoded model
        std::fprintf(stderr, "S = %d, %d nodes, %d sweeps, edges:", m.S, m.V, m.maxIter);
        for (auto [u, v] : m.edges) std::fprintf(stderr, " %d-%d", u, v);
        std::fprintf(stderr, "\nNodePot (column-major):");
        for (const cd& z : m.node) std::fprintf(stderr, " %.3g%+.3gi", z.real(), z.imag());
        for (std::size_t e = 0; e < m.psi.size(); ++e) {
            std::fprintf(stderr, "\npsi %zu:", e);
            for (const cd& z : m.psi[e]) std::fprintf(stderr, " %.3g%+.3gi", z.real(), z.imag());
        }
        std::fprintf(stderr, "\nbeliefs:");
        for (const cd& z : values(got.out[0].get())) std::fprintf(stderr, " %.6g%+.3gi", z.real(), z.imag());
        std::fprintf(stderr, "\nmessages:");
        for (const cd& z : values(got.out[2].get())) std::fprintf(stderr, " %.6g%+.3gi", z.real(), z.imag());
        std::fprintf(stderr, "\n");
    }
    const int sweeps = static_cast<int>(*mxGetPr(got.out[1].get()));
    if (sweeps < 0 || sweeps > m.maxIter) {
        std::fprintf(stderr, "%s: %d sweeps reported for MaxIter %d\n", FUZZ_MODULE, sweeps, m.maxIter);
        std::abort();
    }
    const Reference want = reference(m, sweeps);
    if (!want.comparable) return 0;
    const std::vector<cd> B = values(got.out[0].get()), M = values(got.out[2].get());
    compare("beliefs (result 1)", B, want.bel, m);
    compare("messages (result 3)", M, want.msg, m);
    bool comparable = true;
    const std::vector<cd> P = pairwise(m, B, M, &comparable);
    if (comparable) compare("pairwise beliefs (result 4)", values(got.out[3].get()), P, m);
    return 0;
}
