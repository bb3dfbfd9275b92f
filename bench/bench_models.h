// The benchmark models: the W x W 4-connected grid and the hub with peaked
// potentials, built as star lists and potential arrays ready for a call.
#pragma once

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace starmrf::bench {

struct BenchModel {
    int nNodes = 0, nStates = 0, nEdges = 0;
    std::vector<std::int32_t> starV, starE;   // 1-based
    std::vector<double> nodeRe, nodeIm;       // nNodes x nStates
    std::vector<double> edgeRe, edgeIm;       // nStates x nStates x nEdges
};

// Runs list neighbours in ascending node number; every undirected edge {u, v}
// (u < v) gets one S x S matrix indexed (state of u, state of v), held
// unchanged by both of its slices.  Complex models add imaginary parts in
// [-0.3, 0.3) to both potentials.
inline BenchModel buildModel(int nNodes, const std::vector<std::vector<int>>& neighbours, int S, bool complex,
                             unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> node(0.1, 1.0), edge(0.5, 1.5), imag(-0.3, 0.3);
    BenchModel m;
    m.nNodes = nNodes;
    m.nStates = S;
    m.starV.push_back(1);
    for (int n = 0; n < nNodes; ++n) {
        for (int v : neighbours[static_cast<std::size_t>(n)]) m.starE.push_back(v + 1);
        m.starV.push_back(static_cast<std::int32_t>(m.starE.size()) + 1);
    }
    m.nEdges = static_cast<int>(m.starE.size());
    const std::size_t SS = static_cast<std::size_t>(S) * S;
    m.nodeRe.resize(static_cast<std::size_t>(nNodes) * S);
    m.nodeIm.assign(m.nodeRe.size(), 0.0);
    for (std::size_t i = 0; i < m.nodeRe.size(); ++i) {
        m.nodeRe[i] = node(rng);
        if (complex) m.nodeIm[i] = imag(rng);
    }
    m.edgeRe.resize(SS * static_cast<std::size_t>(m.nEdges));
    m.edgeIm.assign(m.edgeRe.size(), 0.0);
    // draw U for the lower end's entry, copy it into the higher end's slice
    std::vector<std::size_t> pos(static_cast<std::size_t>(nNodes) + 1);
    for (int n = 0; n <= nNodes; ++n) pos[static_cast<std::size_t>(n)] = static_cast<std::size_t>(m.starV[static_cast<std::size_t>(n)] - 1);
    for (int u = 0; u < nNodes; ++u)
        for (std::size_t p = pos[static_cast<std::size_t>(u)]; p < pos[static_cast<std::size_t>(u) + 1]; ++p) {
            int v = m.starE[p] - 1;
            if (v < u) continue;
            std::size_t q = pos[static_cast<std::size_t>(v)];
            while (m.starE[q] - 1 != u) ++q;
            for (std::size_t i = 0; i < SS; ++i) {
                double re = edge(rng), im = complex ? imag(rng) : 0.0;
                m.edgeRe[p * SS + i] = m.edgeRe[q * SS + i] = re;
                m.edgeIm[p * SS + i] = m.edgeIm[q * SS + i] = im;
            }
        }
    return m;
}

// The neighbours of every node of the W x W grid, each run in ascending node
// number: up, left, right, down.
inline std::vector<std::vector<int>> gridNeighbours(int W) {
    std::vector<std::vector<int>> nb(static_cast<std::size_t>(W) * W);
    for (int r = 0; r < W; ++r)
        for (int c = 0; c < W; ++c) {
            auto& l = nb[static_cast<std::size_t>(r * W + c)];
            if (r > 0) l.push_back((r - 1) * W + c);
            if (c > 0) l.push_back(r * W + c - 1);
            if (c + 1 < W) l.push_back(r * W + c + 1);
            if (r + 1 < W) l.push_back((r + 1) * W + c);
        }
    return nb;
}

inline BenchModel gridModel(int W, int S, bool complex = false, unsigned seed = 1) {
    return buildModel(W * W, gridNeighbours(W), S, complex, seed);
}

// Node 0 joined to leaves 1 ... leaves; off-diagonal edge entries and node
// entries of states other than 0 scaled by 0.001, so that the hub's product of
// leaves - 1 messages stays representable.
inline BenchModel hubModel(int leaves, int S, bool complex = false, unsigned seed = 1) {
    std::vector<std::vector<int>> nb(static_cast<std::size_t>(leaves) + 1);
    for (int i = 1; i <= leaves; ++i) {
        nb[0].push_back(i);
        nb[static_cast<std::size_t>(i)].push_back(0);
    }
    BenchModel m = buildModel(leaves + 1, nb, S, complex, seed);
    const std::size_t SS = static_cast<std::size_t>(S) * S;
    for (std::size_t k = 0; k < static_cast<std::size_t>(m.nEdges); ++k)
        for (int x = 0; x < S; ++x)
            for (int y = 0; y < S; ++y)
                if (x != y) {
                    m.edgeRe[k * SS + static_cast<std::size_t>(x + S * y)] *= 0.001;
                    m.edgeIm[k * SS + static_cast<std::size_t>(x + S * y)] *= 0.001;
                }
    for (int n = 0; n < m.nNodes; ++n)
        for (int s = 1; s < S; ++s) {
            m.nodeRe[static_cast<std::size_t>(n + m.nNodes * s)] *= 0.001;
            m.nodeIm[static_cast<std::size_t>(n + m.nNodes * s)] *= 0.001;
        }
    return m;
}

}  // namespace starmrf::bench
