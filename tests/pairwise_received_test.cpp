// Kestrane and Vossiter form result 4 only when the caller receives it (the
// host supplies max(nlhs, 1) slots): a call with fewer slots must end exactly
// as the call with four does (refusal, status line, the results it receives,
// bit for bit), and must not ask for the table's memory.
#include "harness.h"

#include <cstring>

namespace {

using namespace starmrf::test;
using host::Array;
using host::CallResult;

struct Lists {
    const char* name;
    std::vector<std::int32_t> starV, starE;
    int nNodes;
};

// Inputs of either module: S states, slices and node potentials drawn at
// random (Vossiter: complex).
struct Inputs {
    Array EdgePot, NodePot, Maximize, MaxIter, OptTol, starV, starE;
    std::vector<const mxArray*> list() const {
        return {EdgePot.get(), NodePot.get(), Maximize.get(), MaxIter.get(), OptTol.get(), starV.get(), starE.get()};
    }
};

Inputs inputsFor(const Lists& l, int S, bool complex, double maxIter, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.1, 1.0), v(-0.2, 0.2);
    const std::size_t E = l.starE.size(), US = std::size_t(S);
    std::vector<double> er(US * US * E), ei(er.size()), nr(std::size_t(l.nNodes) * US), ni(nr.size());
    for (auto* vec : {&er, &nr})
        for (auto& x : *vec) x = u(rng);
    for (auto* vec : {&ei, &ni})
        for (auto& x : *vec) x = v(rng);
    Inputs in;
    in.EdgePot = complex ? host::complexArray({US, US, E}, er, ei) : host::realArray({US, US, E}, er);
    in.NodePot = complex ? host::complexArray({std::size_t(l.nNodes), US}, nr, ni)
                         : host::realArray({std::size_t(l.nNodes), US}, nr);
    in.Maximize = host::scalar(0);
    in.MaxIter = host::scalar(maxIter);
    in.OptTol = host::scalar(1e-9);
    in.starV = host::int32Column(l.starV);
    in.starE = host::int32Column(l.starE);
    return in;
}

TEST(PairwiseReceived, FewerSlotsEndAsFourDo) {
    const Lists lists[] = {
        {"3 x 3 grid", {1, 3, 6, 8, 11, 15, 18, 20, 23, 25}, {2, 4, 1, 3, 5, 2, 6, 1, 5, 7, 2, 4, 6, 8, 3, 5, 9, 4, 8, 5, 7, 9, 6, 8}, 9},
        {"hub of 20 leaves", {}, {}, 21},
        // node 3 lists node 1, which does not list it: only the quotient
        // formula looks that reverse up
        {"one-sided leaf", {1, 2, 3, 4}, {2, 1, 1}, 3},
        // node 2's run lists node 3, whose run lists node 1 only
        {"one-sided middle", {1, 2, 4, 5}, {2, 1, 3, 1}, 3},
        {"overlapping runs", {1, 3, 2, 4}, {2, 3, 1}, 3},
    };
    std::vector<Lists> all(std::begin(lists), std::end(lists));
    for (int leaf = 2; leaf <= 21; leaf++) all[1].starE.push_back(leaf);
    all[1].starV = {1, 21};
    for (int leaf = 2; leaf <= 21; leaf++) {
        all[1].starE.push_back(1);
        all[1].starV.push_back(all[1].starV.back() + 1);
    }
    for (const char* module : {"Kestrane", "Vossiter"})
        for (const char* variant : {"linux", "windows", "linux-debug1"}) {
            host::Module mod(modulePath(module, variant));
            for (const Lists& l : all)
                for (double maxIter : {0.0, 4.0}) {
                    const Inputs in = inputsFor(l, 3, std::string(module) == "Vossiter", maxIter, 5);
                    const CallResult four = mod.call(4, in.list());
                    for (int nlhs = 0; nlhs < 4; nlhs++) {
                        const CallResult r = mod.call(nlhs, in.list());
                        const std::string what = std::string(module) + " " + variant + " " + l.name +
                                                 " MaxIter " + std::to_string(int(maxIter)) + " nlhs " +
                                                 std::to_string(nlhs);
                        EXPECT_EQ(r.ok, four.ok) << what;
                        EXPECT_EQ(r.error, four.error) << what;
                        EXPECT_EQ(r.console, four.console) << what;
                        EXPECT_EQ(r.faults(), "") << what;
                        EXPECT_EQ(r.leakedBlocks, 0u) << what;
                        if (!r.ok || !four.ok) continue;
                        for (std::size_t i = 0; i < r.out.size(); i++)
                            EXPECT_TRUE(sameBits(r.out[i].get(), four.out[i].get())) << what << " result " << i + 1;
                    }
                }
        }
}

// The table is never asked for: under a limit it would pass, three results
// still come back, while four are refused for want of memory.
TEST(PairwiseReceived, TableNotAllocatedWhenNotReceived) {
    const Lists chain = {"chain of 3", {1, 2, 4, 5}, {2, 1, 3, 2}, 3};
    const int S = 64;  // result 4: 64 x 64 x 4 doubles, 128 KiB; every other block far smaller
    for (const char* module : {"Kestrane", "Vossiter"})
        for (const char* variant : {"linux", "windows"}) {
            host::Module mod(modulePath(module, variant));
            const Inputs in = inputsFor(chain, S, std::string(module) == "Vossiter", 3, 9);
            host::setAllocationLimit(100000);
            const CallResult three = mod.call(3, in.list()), four = mod.call(4, in.list());
            host::setAllocationLimit(std::size_t(8) << 30);
            EXPECT_TRUE(three.ok) << module << " " << variant << ": " << three.error;
            EXPECT_FALSE(four.ok) << module << " " << variant;
            EXPECT_EQ(four.error, "Out of memory") << module << " " << variant;
        }
}

}  // namespace
