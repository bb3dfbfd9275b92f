// Pannock's sweep runner compiled into the test: the change it hands back
// beside the sweep count and the converged flag, sqrt(eR² + eI²) of the last
// sweep's summed changes, NaN after no sweep and once a NaN entered.
#include "pannock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using cd = std::complex<double>;

// A model held by the test: the cycle 0 - 1 - ... - (V-1) - 0 with random
// potentials, or V isolated nodes.
struct Fixture {
    std::int32_t V, S;
    std::vector<std::int32_t> starV, starE;  // 0-based
    std::vector<double> node_re, node_im, edge_re, edge_im;

    Fixture(std::int32_t nodes, std::int32_t states, bool cycle, unsigned seed) : V(nodes), S(states) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> re(0.5, 1.5), im(-0.3, 0.3);
        starV.push_back(0);
        for (std::int32_t n = 0; n < V; ++n) {
            if (cycle) {
                starE.push_back((n + V - 1) % V);
                starE.push_back((n + 1) % V);
            }
            starV.push_back(std::int32_t(starE.size()));
        }
        for (std::int32_t i = 0; i < V * S; ++i) {
            node_re.push_back(re(rng));
            node_im.push_back(im(rng));
        }
        for (std::size_t i = 0; i < std::size_t(S) * std::size_t(S) * starE.size(); ++i) {
            edge_re.push_back(re(rng));
            edge_im.push_back(im(rng));
        }
    }

    Model model(std::int32_t maxIter, double optTol) {
        Model m;
        m.nNodes = V;
        m.nStates = S;
        m.nEdges = std::int32_t(starE.size());
        m.NodePot_re = node_re.data();
        m.NodePot_im = node_im.data();
        m.EdgePot_re = edge_re.data();
        m.EdgePot_im = edge_im.data();
        m.MaxIter = maxIter;
        m.OptTol = optTol;
        m.graph.nNodes = V;
        m.graph.nEdges = m.nEdges;
        m.graph.starV = starV.data();
        m.graph.starE = starE.data();
        m.graph.disjointRuns = m.graph.exactCover = true;
        return m;
    }
};

struct Outcome {
    std::int32_t sweeps;
    bool converged;
    double delta;
    std::vector<cd> bel;  // row by row
};

Outcome sweep(Fixture& f, std::int32_t maxIter, double optTol) {
    const Model m = f.model(maxIter, optTol);
    WorkingState w;
    allocateState(m, &w);
    initialBeliefs(m, &w);
    cacheEdgeLogs(m, &w);
    Outcome r;
    r.delta = 12345;
    r.sweeps = runSweeps(m, &w, &r.converged, &r.delta);
    for (std::int32_t n = 0; n < m.nNodes; ++n)
        for (std::int32_t s = 0; s < m.nStates; ++s) r.bel.emplace_back(w.new_bel_re[n][s], w.new_bel_im[n][s]);
    releaseState(m, &w);
    return r;
}

// sqrt(eR² + eI²) between two belief sets, summed in node and state order.
double change(const std::vector<cd>& a, const std::vector<cd>& b) {
    double eR = 0, eI = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        eR = eR + std::abs(a[i].real() - b[i].real());
        eI = eI + std::abs(a[i].imag() - b[i].imag());
    }
    return std::sqrt(eR * eR + eI * eI);
}

// The change of sweep k is measured from the beliefs after k − 1 sweeps to
// those after k, whether the run stopped at its limit or converged.
TEST(PannockSweepDelta, IsTheLastSweepsSummedChange) {
    for (std::int32_t S : {2, 3, 5, 8}) {
        Fixture f(7, S, true, unsigned(S));
        std::vector<cd> before = sweep(f, 0, 0).bel;
        for (std::int32_t k = 1; k <= 4; ++k) {
            const Outcome r = sweep(f, k, 0);
            EXPECT_EQ(r.sweeps, k);
            EXPECT_FALSE(r.converged);
            EXPECT_EQ(r.delta, change(r.bel, before)) << S << " states, sweep " << k;
            EXPECT_GT(r.delta, 0);
            before = r.bel;
        }
        // Converged on sweep k: its change is below the tolerance, the one
        // before was not.
        const double tol = 1e-8;
        const Outcome c = sweep(f, 1000, tol);
        ASSERT_TRUE(c.converged) << S;
        EXPECT_LT(c.delta, tol);
        EXPECT_GE(sweep(f, c.sweeps - 1, 0).delta, tol);
    }
}

TEST(PannockSweepDelta, IsNaNWithoutASweepAndOnceANaNEntered) {
    struct Case {
        const char* what;
        std::int32_t maxIter;
        bool nanNode;
        bool cycle;
    } cases[] = {
        {"no sweep", 0, false, true},
        {"negative limit", -5, false, true},
        {"a node starting as NaN", 3, true, true},
        {"a NaN node without edges", 3, true, false},
    };
    for (const Case& c : cases) {
        Fixture f(4, 2, c.cycle, 9);
        if (c.nanNode) {
            f.node_re[1] = 1;  // node 1: potentials summing to 0 + 0i
            f.node_re[1 + 4] = -1;
            f.node_im[1] = f.node_im[1 + 4] = 0;
        }
        const Outcome r = sweep(f, c.maxIter, 1e-3);
        EXPECT_TRUE(std::isnan(r.delta)) << c.what << ": " << r.delta;
    }
}

// Which NaN the change carries: the sums over nodes and states keep the first
// NaN that entered them (the real parts' sum before the imaginary parts'),
// and a NaN change is the old belief's NaN where it has one, else the new
// one's.  Isolated nodes with NaN potentials of both signs, placed so that
// the first NaN and later ones differ in sign.
TEST(PannockSweepDelta, CarriesTheFirstNaNThatEnteredTheSums) {
    const double plus = std::numeric_limits<double>::quiet_NaN(), minus = -plus;
    auto bits = [](double x) {
        std::uint64_t b;
        std::memcpy(&b, &x, sizeof b);
        return b;
    };
    // the NaN a change takes (old first), and the first NaN of a sum
    auto nanOfChange = [](double now, double old) { return std::isnan(old) ? old : now; };
    struct Case {
        const char* what;
        std::vector<std::pair<int, cd>> potentials;  // (index into NodePot, value)
    } cases[] = {
        {"plus, then minus", {{1, cd(plus, 0)}, {2, cd(minus, 0)}}},
        {"minus, then plus", {{1, cd(minus, 0)}, {6, cd(plus, 0)}}},
        {"imaginary only", {{0, cd(1, plus)}, {3, cd(1, minus)}}},
        {"both parts, mixed", {{2, cd(1, minus)}, {3, cd(plus, 1)}, {5, cd(minus, plus)}}},
    };
    for (const Case& c : cases) {
        Fixture f(4, 2, false, 5);
        for (const auto& [at, z] : c.potentials) {
            f.node_re[std::size_t(at)] = z.real();
            f.node_im[std::size_t(at)] = z.imag();
        }
        const Outcome before = sweep(f, 0, 0), after = sweep(f, 1, 0);
        // The expected change from the beliefs' own bits, node by node in
        // state order (beliefs are kept row by row).
        double firstRe = 0, firstIm = 0;
        bool nanRe = false, nanIm = false, signsDiffer = false;
        for (std::size_t i = 0; i < after.bel.size(); ++i) {
            const double r = after.bel[i].real() - before.bel[i].real();
            const double m = after.bel[i].imag() - before.bel[i].imag();
            if (std::isnan(r)) {
                const double x = nanOfChange(after.bel[i].real(), before.bel[i].real());
                if (!nanRe) firstRe = x;
                signsDiffer = signsDiffer || std::signbit(x) != std::signbit(firstRe);
                nanRe = true;
            }
            if (std::isnan(m)) {
                const double x = nanOfChange(after.bel[i].imag(), before.bel[i].imag());
                if (!nanIm) firstIm = x;
                signsDiffer = signsDiffer || std::signbit(x) != std::signbit(firstIm);
                nanIm = true;
            }
        }
        ASSERT_TRUE(nanRe || nanIm) << c.what;
        const double expected = nanRe ? firstRe : firstIm;
        EXPECT_EQ(bits(after.delta), bits(expected)) << c.what << ": " << after.delta << " against " << expected
                                                     << (signsDiffer ? "" : " (all NaNs of one sign)");
    }
}

// Without edges every sweep reproduces the start exactly: the change is 0.
TEST(PannockSweepDelta, IsZeroWhenNothingChanges) {
    Fixture f(3, 4, false, 4);
    const Outcome r = sweep(f, 5, 0);
    EXPECT_EQ(r.sweeps, 5);
    EXPECT_EQ(r.delta, 0.0);
}

}  // namespace
