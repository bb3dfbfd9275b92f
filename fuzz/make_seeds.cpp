// Writes the seed corpus of one fuzz target: well-formed calls on the test
// fixtures' graphs (chains, a star, grids, random trees and loopy graphs),
// encoded as fuzz/layout.h describes.  A target that decodes fewer nodes or
// edges than a graph has reads its bytes as some other call.
//
//   make_seeds DIR "INPUTS" POTENTIALS      (as in tests/reliability/modules.txt)
#include "layout.h"

#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using starmrf::test::Graph;
using Bytes = std::vector<std::uint8_t>;

Bytes encode(const Graph& g, int nStates, int nlhs, const std::vector<std::string>& roles, bool complex,
             std::mt19937& rng) {
    std::uniform_int_distribution<int> ordinary(0, 127);
    const int nEdges = 2 * static_cast<int>(g.edges.size());
    Bytes b{static_cast<std::uint8_t>(nlhs), 0, static_cast<std::uint8_t>(g.nNodes),
            static_cast<std::uint8_t>(nStates), static_cast<std::uint8_t>(g.edges.size())};
    for (auto [u, v] : g.edges) {
        b.push_back(static_cast<std::uint8_t>(u));
        b.push_back(static_cast<std::uint8_t>(v));
    }
    auto data = [&](int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(ordinary(rng)));
    };
    for (const std::string& role : roles) {
        b.push_back(0);  // nominal
        const int parts = complex ? 2 : 1;
        if (role == "EdgePot") data(parts * nStates * nStates * nEdges);
        if (role == "NodePot") data(parts * g.nNodes * nStates);
        if (role == "U") data(g.nNodes * nStates);
        if (role == "C") {  // shared on every other seed
            const bool shared = g.edges.empty() || rng() % 2 == 1;
            b.push_back(shared ? 1 : 0);
            data(nStates * nStates * (shared ? 1 : static_cast<int>(g.edges.size())));
        }
        if (role == "Labels") {  // given on every other seed
            const bool given = rng() % 2 == 1;
            b.push_back(given ? 1 : 0);
            if (given) data(g.nNodes);
        }
        if (role == "psi") {  // one per edge, and one shared for a graph of no edges
            const bool shared = g.edges.empty();
            b.push_back(shared ? 1 : 0);
            data(parts * nStates * nStates * (shared ? 1 : static_cast<int>(g.edges.size())));
        }
        if (role == "Messages") {  // given on every other seed
            const bool given = rng() % 2 == 1;
            b.push_back(given ? 1 : 0);
            if (given) data(parts * nEdges * nStates);
        }
        if (starmrf::fuzz::isScalarRole(role)) b.push_back(0);  // the role's ordinary value
        if (role == "x") {
            b.push_back(static_cast<std::uint8_t>(g.nNodes));  // rows
            data(g.nNodes);
        }
    }
    return b;
}

// Potentials with 46341 states and no nodes or edges: empty arrays, but the
// working tables they ask for pass the allocator's limit.
Bytes hugeStatesSeed(const std::vector<std::string>& roles) {
    const std::uint8_t shape = starmrf::fuzz::kNominalBelow + starmrf::fuzz::kShape, huge = 204;  // 46341
    Bytes b{1, 0, 0, 0, 0};
    for (const std::string& role : roles) {
        if (role == "EdgePot")
            b.insert(b.end(), {shape, 3, huge, huge, 0});
        else if (role == "NodePot")
            b.insert(b.end(), {shape, 2, 0, huge});
        else
            b.insert(b.end(), {0, 0});
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_seeds DIR \"INPUTS\" POTENTIALS\n");
        return 2;
    }
    const std::string dir = argv[1];
    const auto roles = starmrf::fuzz::splitRoles(argv[2]);
    const bool complex = std::string(argv[3]) == "complex";

    std::mt19937 rng(8);
    std::vector<Graph> graphs{starmrf::test::chain(1), starmrf::test::chain(2), starmrf::test::chain(3),
                              starmrf::test::chain(12), starmrf::test::star(8), starmrf::test::grid(3),
                              starmrf::test::randomTree(10, rng), starmrf::test::randomLoopy(10, 4, rng),
                              Graph{0, {}}, Graph{4, {}},
                              // past the gateway targets' 12 nodes, within the differential ones' 40
                              starmrf::test::grid(6), starmrf::test::randomLoopy(30, 20, rng)};
    int written = 0;
    auto write = [&](const Bytes& b) {
        std::ofstream(dir + "/seed-" + std::to_string(written++), std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    for (const Graph& g : graphs)
        for (int nStates : {1, 2, 3, 5})
            for (int nlhs : {0, 1, 4}) write(encode(g, nStates, nlhs, roles, complex, rng));
    if (std::find(roles.begin(), roles.end(), "EdgePot") != roles.end()) write(hugeStatesSeed(roles));
    std::printf("%d seeds in %s\n", written, dir.c_str());
    return 0;
}
