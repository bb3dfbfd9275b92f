// The shared sum-product engine linked into the test and run as host calls:
// what its sweep runner reports beside the results, the sweeps, the
// converged flag and the last sweep's largest change.
#include "gateway.h"
#include "star_graph_host.h"
#include "sumproduct_engine.h"

#include "harness.h"

#include <cstdlib>
#include <limits>

namespace {

using namespace starmrf::test;

// Serves as the trace type argument of both runSumProduct instantiations. The static pointer is
// only declared in the class, so it needs the definition below it.
struct NoTrace : SilentTrace {
    static const char* const maximizeRefusal;
};
const char* const NoTrace::maximizeRefusal = "refused";

// A model in either arithmetic (imaginary parts empty for real runs).
struct EngineCase {
    // cases() fills these fields by position, so a field added or moved here shifts every brace
    // list there.
    const char* name;
    bool complex;
    Star star;
    int nNodes, nStates;
    // Stored column by column: state s of node n is at n + nNodes * s, and each edge slice takes
    // nStates² entries in a row.
    std::vector<double> edgeR, edgeI, nodeR, nodeI;
    int maxIter;
    double optTol;
    // expected
    int sweeps;
    bool converged;
    double delta;  // NaN: NaN expected
};

// Builds the graph, model and tables inside a host call and copies the engine's report out through
// the captured reference. If the call fails before that assignment, the report stays zeroed and
// *ok is false, so look at *ok before trusting the values.
SweepReport runCase(const EngineCase& c, bool* ok) {
    SweepReport report{};
    host::CallResult r = host::runAsCall([&] {
        const std::int32_t V = c.nNodes, S = c.nStates, E = c.star.nEdges();
        host::Array sv = host::int32Column(c.star.starV), se = host::int32Column(c.star.starE);
        StarGraph g;
        convertStarGraph(sv.get(), se.get(), V, E, &g);
        std::int32_t* rev = reverseEdges(g);
        SumProductModel m = {V, S, E, c.nodeR.data(), c.complex ? c.nodeI.data() : nullptr, c.edgeR.data(),
                             c.complex ? c.edgeI.data() : nullptr, 0, c.maxIter, c.optTol, &g, rev};
        double** tables[10];
        // Indices 0-2 are the real node tables and 3-4 the real message tables; 5-9 repeat that
        // for the imaginary parts. So i = 7 gets V rows and i = 8 gets E rows.
        for (int i = 0; i < 10; i++) tables[i] = (i % 5 < 3) ? allocRows(V, S) : allocRows(E, S);
        // One block holds the six work rows of S entries that t points into, so a single mxFree
        // releases them all.
        double* rows = static_cast<double*>(mxCalloc(std::size_t(6) * S + 6, sizeof(double)));
        SumProductTables t = {tables[0], tables[1], tables[2], tables[3], tables[4],
                              tables[5], tables[6], tables[7], tables[8], tables[9],
                              rows, rows + S, rows + 2 * S, rows + 3 * S, rows + 4 * S, rows + 5 * S};
        for (int n = 0; n < V; n++)
            for (int s = 0; s < S; s++) {
                // With V = 2, state 1 of node 0 is read from index 2.
                t.old_belR[n][s] = c.nodeR[std::size_t(n + V * s)];
                if (c.complex) t.old_belI[n][s] = c.nodeI[std::size_t(n + V * s)];
            }
        // Messages start uniform, 0.5 each for two states.
        for (int k = 0; k < E; k++)
            for (int s = 0; s < S; s++) t.old_msgR[k][s] = 1.0 / S;
        report = c.complex ? runSumProduct<true, NoTrace>(m, &t, hostAllocator())
                           : runSumProduct<false, NoTrace>(m, &t, hostAllocator());
        // The pointers are taken from t again because the engine received its address and may have
        // exchanged old and new tables. Such an exchange keeps the row counts right, since both
        // tables of a pair have the same number of rows.
        double** after[10] = {t.prod_of_msgsR, t.old_belR, t.new_belR, t.old_msgR, t.new_msgR,
                              t.prod_of_msgsI, t.old_belI, t.new_belI, t.old_msgI, t.new_msgI};
        for (int i = 0; i < 10; i++) freeRows(after[i], (i % 5 < 3) ? V : E);
        mxFree(rows);
        mxFree(rev);
        freeStarGraph(&g);
    });
    EXPECT_EQ(r.leakedBlocks, 0u) << c.name;
    *ok = r.ok;
    // This does not stop the test, so the caller still gets a report and must skip it itself.
    EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
    return report;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The two-node example: both slices [2 1; 0 1] (real) or rows (1, i), (0, 1)
// (complex), node potentials 1.  Sweep 1 moves the beliefs from the raw
// potentials (1, 1) to (0.75, 0.25), (0.5, 0.5): largest change 0.75; in
// complex arithmetic to 0.6 ± 0.2i and 0.4 ∓ 0.2i, the largest |Δ|² being
// that of (0.4 − 0.2i) − 1, 0.36 + 0.04: a change of √0.4.  Sweep 2 repeats
// sweep 1.
std::vector<EngineCase> cases() {
    const Star two{{1, 2, 3}, {2, 1}, {0, 1}};
    std::vector<EngineCase> v;
    v.push_back({"real, one sweep", false, two, 2, 2, {2, 0, 1, 1, 2, 0, 1, 1}, {}, {1, 1, 1, 1}, {}, 1, 1e-4, 1, false, 0.75});
    v.push_back({"real, converged in two", false, two, 2, 2, {2, 0, 1, 1, 2, 0, 1, 1}, {}, {1, 1, 1, 1}, {}, 10, 1e-4, 2, true, 0.0});
    v.push_back({"real, no sweep", false, two, 2, 2, {2, 0, 1, 1, 2, 0, 1, 1}, {}, {1, 1, 1, 1}, {}, 0, 1e-4, 0, false, kNaN});
    // All-zero node potentials. The builds are expected to differ: Windows runs all 3 sweeps
    // unconverged, the other stops after 1 and reports convergence, both with a NaN change.
    v.push_back({"real, NaN beliefs", false, two, 2, 2, {2, 0, 1, 1, 2, 0, 1, 1}, {}, {0, 0, 0, 0}, {}, 3, 1e-4,
                 kWindowsBuild ? 3 : 1, !kWindowsBuild, kNaN});
    // Column order puts the i at index 2, which is row 0, column 1.
    const std::vector<double> sliceR = {1, 0, 0, 1, 1, 0, 0, 1}, sliceI = {0, 0, 1, 0, 0, 0, 1, 0};
    v.push_back({"complex, one sweep", true, two, 2, 2, sliceR, sliceI, {1, 1, 1, 1}, {0, 0, 0, 0}, 1, 1e-4, 1, false, std::sqrt(0.4)});
    v.push_back({"complex, converged in two", true, two, 2, 2, sliceR, sliceI, {1, 1, 1, 1}, {0, 0, 0, 0}, 10, 1e-4, 2, true, 0.0});
    // A negative sweep limit is expected to act like 0: no sweep, so no change to report.
    v.push_back({"complex, no sweep", true, two, 2, 2, sliceR, sliceI, {1, 1, 1, 1}, {0, 0, 0, 0}, -2, 1e-4, 0, false, kNaN});
    return v;
}

TEST(SweepReport, SweepsFlagAndLargestChange) {
    for (const EngineCase& c : cases()) {
        bool ok = false;
        const SweepReport r = runCase(c, &ok);
        // runCase has already recorded the failure; comparing a zeroed report would only add
        // noise.
        if (!ok) continue;
        EXPECT_EQ(r.sweeps, c.sweeps) << c.name;
        EXPECT_EQ(r.converged, c.converged) << c.name;
        // NaN equals nothing, itself included, so it needs its own check.
        if (std::isnan(c.delta))
            EXPECT_TRUE(std::isnan(r.delta)) << c.name << ": " << r.delta;
        else
            EXPECT_NEAR(r.delta, c.delta, 1e-15) << c.name;
    }
}

// On a graph split over threads the change is reduced by the same rule: the
// same value for every thread count.
TEST(SweepReport, SameChangeOnEveryThreadCount) {
    std::mt19937 rng(5);
    const Graph g = grid(100);
    for (bool complex : {false, true}) {
        Potentials<std::complex<double>> p = randomPotentials<std::complex<double>>(g, 3, rng, 0.5, 1.5, complex ? 0.3 : 0.0);
        // A change is never negative, so these tolerances are meant to keep the run going for all
        // 4 sweeps, and every thread count reports the change of the same sweep. The last three
        // values are not read here.
        EngineCase c{"grid", complex, starOf(g), g.nNodes, 3, {}, {}, {}, {}, 4, complex ? 0.0 : -1.0, 4, false, 0};
        for (const auto& z : edgeArray(g, c.star, p)) {
            c.edgeR.push_back(z.real());
            // Filled for the real pass too, where runCase hands the engine a null pointer instead.
            c.edgeI.push_back(z.imag());
        }
        for (const auto& z : p.phi) {
            c.nodeR.push_back(z.real());
            c.nodeI.push_back(z.imag());
        }
        double first = 0;
        // "1" has to come first, as its change is the reference for the others.
        for (const char* threads : {"1", "2", "7"}) {
            ::setenv("STARMRF_THREADS", threads, 1);
            bool ok = false;
            const SweepReport r = runCase(c, &ok);
            ::unsetenv("STARMRF_THREADS");
            EXPECT_EQ(r.sweeps, 4);
            EXPECT_GT(r.delta, 0.0);
            // Only the first character is tested, so a count such as "12" would replace the
            // reference instead of being compared.
            if (threads[0] == '1')
                first = r.delta;
            else
                EXPECT_EQ(r.delta, first) << threads << " threads, complex " << complex;
        }
    }
}

}  // namespace
