// The stand-in host holds a gateway to what real hosts enforce, and reports
// each broken rule: one small gateway per fault, and the clean ones beside.
#include "standin/host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host = starmrf::host;

namespace {

mxArray* one() { return mxCreateDoubleMatrix(1, 1, mxREAL); }

void clean(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
    void* block = mxCalloc(4, 8);
    mxFree(block);
    for (int i = 0; i < (nlhs > 1 ? nlhs : 1); ++i) plhs[i] = one();
}
void writesPastSlots(int, mxArray* plhs[], int, const mxArray*[]) {
    plhs[0] = one();
    plhs[1] = one();  // only slot 0 exists when nlhs is 0 or 1
}
void storesInput(int, mxArray* plhs[], int, const mxArray* prhs[]) { plhs[0] = const_cast<mxArray*>(prhs[0]); }
void storesTwice(int, mxArray* plhs[], int, const mxArray*[]) { plhs[0] = plhs[1] = one(); }
void leavesBlock(int, mxArray* plhs[], int, const mxArray*[]) {
    mxCalloc(10, 8);
    plhs[0] = one();
}
void leavesArray(int, mxArray* plhs[], int, const mxArray*[]) {
    one();
    plhs[0] = one();
}
void writesInput(int, mxArray* plhs[], int, const mxArray* prhs[]) {
    mxGetPr(prhs[0])[0] = 5;
    plhs[0] = one();
}
void reshapesInput(int, mxArray* plhs[], int, const mxArray* prhs[]) {
    const_cast<mwSize*>(mxGetDimensions(prhs[0]))[1] = 1;
    plhs[0] = one();
}
void refusesLate(int, mxArray* plhs[], int, const mxArray*[]) {
    plhs[0] = one();
    mxCalloc(100, 8);
    one();
    mexErrMsgTxt("refused after creating");
}
void refusesSilently(int, mxArray*[], int, const mxArray*[]) { mexErrMsgTxt(""); }

struct Case {
    const char* name;
    host::Gateway gateway;
    int nlhs;
    const char* fault;  // empty: none
};

const Case kCases[] = {
    {"clean, no result requested", clean, 0, ""},
    {"clean, three results", clean, 3, ""},
    {"writes past its slots", writesPastSlots, 1, "wrote past its output slots"},
    {"stores its input", storesInput, 1, "stored an array it did not create"},
    {"stores one array twice", storesTwice, 2, "stored an array it did not create"},
    {"leaves a block", leavesBlock, 1, "left blocks allocated"},
    {"leaves an array", leavesArray, 1, "left arrays undestroyed"},
    {"writes into its input", writesInput, 1, "wrote into an argument"},
    {"reshapes its input", reshapesInput, 1, "wrote into an argument"},
    {"refuses after creating", refusesLate, 1, ""},
    {"refuses without a message", refusesSilently, 1, "ended through the error exit without a message"},
};

TEST(HostRules, EachBrokenRuleIsReportedAndTheCleanCallsPass) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        host::Array input = host::realArray({1, 2}, {1, 2});
        host::CallResult r = host::callGateway(c.gateway, c.nlhs, {input.get()});
        EXPECT_EQ(r.out.size(), std::size_t(c.nlhs > 1 ? c.nlhs : 1));
        std::string faults = r.faults();
        if (*c.fault)
            EXPECT_NE(faults.find(c.fault), std::string::npos) << faults;
        else
            EXPECT_EQ(faults, "");
        // The argument survives whatever the gateway did with it.
        EXPECT_EQ(host::dims(input.get()).size(), 2u);
    }
}

TEST(HostRules, TheErrorExitHandsBackNothingAndReclaimsEverything) {
    host::CallResult r = host::callGateway(refusesLate, 1, {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "refused after creating");
    ASSERT_EQ(r.out.size(), 1u);
    EXPECT_EQ(r.out[0], nullptr);
    EXPECT_EQ(r.leakedArrays + r.leakedBlocks, 0u);  // reclaimed, not counted as left behind
}

TEST(HostRules, WhatANormalReturnLeftIsCountedAndReclaimed) {
    host::CallResult r = host::callGateway(leavesBlock, 0, {});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.leakedBlocks, 1u);
    ASSERT_NE(r.out[0], nullptr);  // the one slot a call with nlhs 0 gets is handed back
}

}  // namespace

namespace {

TEST(HostRules, DataOfAnyClassReadsBackWithinTheArray) {
    EXPECT_EQ(host::realData(host::int32Column({1, -2, 3}).get()), (std::vector<double>{1, -2, 3}));
    EXPECT_EQ(host::realData(host::singleArray({1, 2}, {0.5f, 2}).get()), (std::vector<double>{0.5, 2}));
    EXPECT_EQ(host::realData(host::logicalArray({2, 1}, {true, false}).get()), (std::vector<double>{1, 0}));
}

}  // namespace

namespace {

void asksTooMuch(int, mxArray* plhs[], int, const mxArray*[]) {
    plhs[0] = one();
    mxCreateDoubleMatrix(1024, 1024, mxREAL);  // 8 MiB
}

// Under the sanitizers (the ASan build of the suite) a refused request must
// leave nothing behind either: the exit jumps past every destructor.
TEST(HostRules, ARefusedArrayTakesTheOutOfMemoryExitAndLeaksNothing) {
    host::setAllocationLimit(std::size_t(1) << 20);
    host::CallResult r = host::callGateway(asksTooMuch, 1, {});
    host::setAllocationLimit(std::size_t(8) << 30);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Out of memory");
    EXPECT_EQ(r.faults(), "");
}

}  // namespace
