// Shared test fixtures: module paths, graphs in star form, random models, and
// the brute-force oracle (exact marginals by enumerating every joint state).
#pragma once

#include "standin/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace starmrf::test {

namespace host = starmrf::host;

// build/standin/<variant>/<name>.so
inline std::string modulePath(const std::string& name, const std::string& variant) {
    return std::string(STARMRF_BUILD_DIR) + "/standin/" + variant + "/" + name + ".so";
}

// An undirected graph; star form lists each node's neighbours in ascending
// order, so edge indices follow (node, neighbour) order.
struct Graph {
    int nNodes = 0;
    std::vector<std::pair<int, int>> edges;  // 0-based, u != v

    std::vector<std::vector<int>> neighbours() const {
        std::vector<std::vector<int>> nb(static_cast<std::size_t>(nNodes));
        for (auto [u, v] : edges) {
            nb[static_cast<std::size_t>(u)].push_back(v);
            nb[static_cast<std::size_t>(v)].push_back(u);
        }
        for (auto& l : nb) std::sort(l.begin(), l.end());
        return nb;
    }
};

struct Star {
    std::vector<std::int32_t> starV, starE;  // 1-based, as a caller passes them
    std::vector<int> owner;                  // 0-based owner of each edge index
    int nEdges() const { return static_cast<int>(starE.size()); }
    // edge index (0-based) of u -> v
    int index(int u, int v) const {
        for (int p = starV[static_cast<std::size_t>(u)] - 1; p < starV[static_cast<std::size_t>(u) + 1] - 1; ++p)
            if (starE[static_cast<std::size_t>(p)] - 1 == v) return p;
        return -1;
    }
};

inline Star starOf(const Graph& g) {
    Star s;
    auto nb = g.neighbours();
    s.starV.push_back(1);
    for (int n = 0; n < g.nNodes; ++n) {
        for (int m : nb[static_cast<std::size_t>(n)]) {
            s.starE.push_back(m + 1);
            s.owner.push_back(n);
        }
        s.starV.push_back(static_cast<std::int32_t>(s.starE.size()) + 1);
    }
    return s;
}

inline Graph chain(int n) {
    Graph g{n, {}};
    for (int i = 0; i + 1 < n; ++i) g.edges.push_back({i, i + 1});
    return g;
}

inline Graph grid(int w) {
    Graph g{w * w, {}};
    for (int r = 0; r < w; ++r)
        for (int c = 0; c < w; ++c) {
            int n = r * w + c;
            if (c + 1 < w) g.edges.push_back({n, n + 1});
            if (r + 1 < w) g.edges.push_back({n, n + w});
        }
    return g;
}

inline Graph star(int leaves) {
    Graph g{leaves + 1, {}};
    for (int i = 1; i <= leaves; ++i) g.edges.push_back({0, i});
    return g;
}

// A random tree: node i > 0 hangs from a random earlier node.
inline Graph randomTree(int n, std::mt19937& rng) {
    Graph g{n, {}};
    for (int i = 1; i < n; ++i) g.edges.push_back({std::uniform_int_distribution<int>(0, i - 1)(rng), i});
    return g;
}

// A random connected graph with loops: a tree plus extra distinct edges.
inline Graph randomLoopy(int n, int extra, std::mt19937& rng) {
    Graph g = randomTree(n, rng);
    auto has = [&](int u, int v) {
        for (auto [a, b] : g.edges)
            if ((a == u && b == v) || (a == v && b == u)) return true;
        return false;
    };
    for (int tries = 0; extra > 0 && tries < 1000; ++tries) {
        int u = std::uniform_int_distribution<int>(0, n - 1)(rng), v = std::uniform_int_distribution<int>(0, n - 1)(rng);
        if (u != v && !has(u, v)) {
            g.edges.push_back({u, v});
            --extra;
        }
    }
    return g;
}

// A pairwise model: phi(n, s) and one psi per undirected edge, indexed
// (state of the lower-numbered end, state of the higher-numbered end).
template <typename T>
struct Potentials {
    int nStates = 0;
    std::vector<T> phi;               // nNodes x nStates, column-major
    std::vector<std::vector<T>> psi;  // per undirected edge, S x S column-major (lower, higher)
};

template <typename T>
Potentials<T> randomPotentials(const Graph& g, int S, std::mt19937& rng, double lo = 0.1, double hi = 1.0,
                               double imag = 0.0) {
    std::uniform_real_distribution<double> u(lo, hi), v(-imag, imag);
    auto draw = [&]() -> T {
        if constexpr (std::is_same_v<T, double>) {
            return u(rng);
        } else {
            double re = u(rng);
            return T(re, v(rng));
        }
    };
    Potentials<T> p;
    p.nStates = S;
    p.phi.resize(static_cast<std::size_t>(g.nNodes * S));
    for (auto& x : p.phi) x = draw();
    for (std::size_t e = 0; e < g.edges.size(); ++e) {
        std::vector<T> m(static_cast<std::size_t>(S * S));
        for (auto& x : m) x = draw();
        p.psi.push_back(m);
    }
    return p;
}

// The edge-potential array of a star form: slice k holds psi of its
// undirected edge indexed (lower, higher) for both of its edge indices.
template <typename T>
std::vector<T> edgeArray(const Graph& g, const Star& s, const Potentials<T>& p) {
    const int S = p.nStates;
    std::vector<T> out(static_cast<std::size_t>(S * S * s.nEdges()));
    for (std::size_t e = 0; e < g.edges.size(); ++e) {
        auto [u, v] = g.edges[e];
        for (int k : {s.index(u, v), s.index(v, u)})
            for (int i = 0; i < S * S; ++i) out[static_cast<std::size_t>(k * S * S + i)] = p.psi[e][static_cast<std::size_t>(i)];
    }
    return out;
}

// Exact marginals by enumeration: node[n][s] and, per undirected edge, the
// joint indexed (state of edges[e].first, state of edges[e].second).
template <typename T>
struct Exact {
    std::vector<std::vector<T>> node;
    std::vector<std::vector<T>> pair;  // S x S, column-major
    T Z;                               // the partition function
};

template <typename T>
Exact<T> exactMarginals(const Graph& g, const Potentials<T>& p) {
    const int S = p.nStates, V = g.nNodes;
    Exact<T> ex;
    ex.node.assign(static_cast<std::size_t>(V), std::vector<T>(static_cast<std::size_t>(S), T(0)));
    ex.pair.assign(g.edges.size(), std::vector<T>(static_cast<std::size_t>(S * S), T(0)));
    std::vector<int> x(static_cast<std::size_t>(V), 0);
    T Z(0);
    for (;;) {
        T w(1);
        for (int n = 0; n < V; ++n) w *= p.phi[static_cast<std::size_t>(n + V * x[static_cast<std::size_t>(n)])];
        for (std::size_t e = 0; e < g.edges.size(); ++e) {
            auto [u, v] = g.edges[e];
            int lo = std::min(u, v), hi = std::max(u, v);
            w *= p.psi[e][static_cast<std::size_t>(x[static_cast<std::size_t>(lo)] + S * x[static_cast<std::size_t>(hi)])];
        }
        Z += w;
        for (int n = 0; n < V; ++n) ex.node[static_cast<std::size_t>(n)][static_cast<std::size_t>(x[static_cast<std::size_t>(n)])] += w;
        for (std::size_t e = 0; e < g.edges.size(); ++e) {
            auto [u, v] = g.edges[e];
            ex.pair[e][static_cast<std::size_t>(x[static_cast<std::size_t>(u)] + S * x[static_cast<std::size_t>(v)])] += w;
        }
        int i = 0;
        while (i < V && ++x[static_cast<std::size_t>(i)] == S) x[static_cast<std::size_t>(i++)] = 0;
        if (i == V) break;
    }
    ex.Z = Z;
    for (auto& r : ex.node)
        for (auto& v : r) v /= Z;
    for (auto& r : ex.pair)
        for (auto& v : r) v /= Z;
    return ex;
}

// Largest |a - b| over two equally long sequences (NaN counts as a mismatch
// unless both are NaN).
template <typename A, typename B>
double maxDiff(const A& a, const B& b) {
    if (a.size() != b.size()) return INFINITY;
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        double e = std::abs(a[i] - b[i]);
        bool bothNan = std::isnan(std::abs(a[i])) && std::isnan(std::abs(b[i]));
        if (!bothNan) d = std::isnan(e) ? INFINITY : std::max(d, e);
    }
    return d;
}

// The same shape and the same bits in both parts (a real array has no imaginary part).
inline bool sameBits(const mxArray* a, const mxArray* b) {
    const std::vector<double> ar = host::realData(a), br = host::realData(b);
    const std::vector<double> ai = host::imagData(a), bi = host::imagData(b);
    auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
    };
    return host::dims(a) == host::dims(b) && same(ar, br) && same(ai, bi);
}

}  // namespace starmrf::test
