#include "gateway.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

void fail(const char* message) {
    mexErrMsgTxt(message);
    std::abort();  // not reached: the host's error exit does not return
}

// Octave keeps a complex argument in its own interleaved form and makes the
// separate real and imaginary arrays at the first mxGetPr or mxGetPi; what it
// noted about the argument before (its class name for mxIsClass, its
// dimensions) is lost then, some 150 bytes a call.  Taking the data of a
// complex, full, non-text argument before any such question keeps those calls
// from leaking; for other hosts it is a plain read.
static void settleComplexData(const mxArray* a) {
    if (!mxIsChar(a) && !mxIsSparse(a) && mxIsComplex(a)) mxGetPi(a);
}

namespace {

// The host's calloc for blocks read as zeros, its malloc for blocks written in
// full before they are read; either ends the call itself where memory runs
// out.  Builds for the 32-bit hosts (STARMRF_HOST_INT_SIZES) import calloc
// alone and take it for both (STARMRF_HOST_MALLOC 0).
#ifndef STARMRF_HOST_MALLOC
#if defined(STARMRF_HOST_INT_SIZES)
#define STARMRF_HOST_MALLOC 0
#else
#define STARMRF_HOST_MALLOC 1
#endif
#endif
void* hostAllocate(void*, std::size_t count, std::size_t size, bool zeroed) {
    // (a count whose bytes overflow is left to calloc, which refuses it)
    if (STARMRF_HOST_MALLOC && !zeroed && (size == 0 || count <= SIZE_MAX / size)) return mxMalloc(count * size);
    return mxCalloc(count, size);
}
void hostRelease(void*, void* block) { mxFree(block); }

const Allocator kHost = {nullptr, hostAllocate, hostRelease};

}  // namespace

const Allocator& hostAllocator() { return kHost; }

bool isTextOrSparse(const mxArray* a) {
    settleComplexData(a);
    return mxIsChar(a) || mxIsClass(a, "sparse") || mxIsSparse(a);
}

namespace {

const std::size_t kCountLimit = 2147483647u;

std::size_t dim(const mxArray* a, int i) { return static_cast<std::size_t>(mxGetDimensions(a)[i]); }

}  // namespace

ModelSizes readModelSizes(const mxArray* EdgePot, const mxArray* NodePot) {
    if (!mxIsDouble(EdgePot) || !mxIsDouble(NodePot)) fail("EdgePot and NodePot must be double arrays");
    for (int i = 0; i < 3; i++)
        if (dim(EdgePot, i) > kCountLimit) fail("EdgePot dimensions must be below 2^31");
    for (int i = 0; i < 2; i++)
        if (dim(NodePot, i) > kCountLimit) fail("NodePot dimensions must be below 2^31");
    ModelSizes s;
    s.nNodes = static_cast<std::int32_t>(dim(NodePot, 0));
    s.nStates = static_cast<std::int32_t>(dim(NodePot, 1));
    s.nEdges = static_cast<std::int32_t>(dim(EdgePot, 2));
    if (dim(EdgePot, 0) != std::size_t(s.nStates) || dim(EdgePot, 1) != std::size_t(s.nStates))
        fail("EdgePot must be nStates x nStates x nEdges, nStates being the columns of NodePot");
    if (std::int64_t(s.nNodes) + 1 > std::int64_t(kCountLimit))
        fail("NodePot must have fewer than 2^31 - 1 rows");
    return s;
}

// A complex double is a double: its real data are read, as for a real one.
double readRealScalar(const mxArray* a, const char* name) {
    settleComplexData(a);
    if (!mxIsDouble(a) || mxIsSparse(a) || mxGetNumberOfElements(a) == 0) {
        static char message[160];
        std::snprintf(message, sizeof message, "%s must be a real, full, non-empty double", name);
        fail(message);
    }
    return mxGetPr(a)[0];
}

std::int32_t readIntScalar(const mxArray* a, const char* name) {
    double v = readRealScalar(a, name);
    if (!(v > -2147483649.0 && v < 2147483648.0)) {  // also refuses NaN
        static char message[160];
        std::snprintf(message, sizeof message, "%s must be finite and within the 32-bit integer range", name);
        fail(message);
    }
    return static_cast<std::int32_t>(v);  // truncation toward zero
}

mxArray* createResult(std::int32_t d1, std::int32_t d2, bool complex) {
    mwSize dims[2] = {static_cast<mwSize>(d1), static_cast<mwSize>(d2)};
    return mxCreateNumericArray(2, dims, mxDOUBLE_CLASS, complex ? mxCOMPLEX : mxREAL);
}

mxArray* createResult3(std::int32_t d1, std::int32_t d2, std::int32_t d3, bool complex) {
    mwSize dims[3] = {static_cast<mwSize>(d1), static_cast<mwSize>(d2), static_cast<mwSize>(d3)};
    return mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, complex ? mxCOMPLEX : mxREAL);
}

void handOver(int nlhs, mxArray* plhs[], mxArray* const results[], int count) {
    int slots = nlhs > 1 ? nlhs : 1;
    for (int i = 0; i < count; i++) {
        if (i < slots)
            plhs[i] = results[i];
        else
            mxDestroyArray(results[i]);
    }
}

void printStatus(const char* prefix, bool converged, std::int32_t sweeps) {
    if (!kWindowsBuild) prefix = "";
    if (!converged)
        mexPrintf("%sStopped after maxIter = %d iterations\n", prefix, sweeps);
    else if (!kWindowsBuild || DEBUG)
        mexPrintf("%sConverged in %d iterations\n", prefix, sweeps);
}

double** allocRows(std::int32_t rows, std::int32_t cols) { return allocRows(hostAllocator(), rows, cols, true); }

double** allocFullRows(std::int32_t rows, std::int32_t cols) { return allocRows(hostAllocator(), rows, cols, false); }

void freeRows(double** table, std::int32_t rows) { freeRows(hostAllocator(), table, rows); }
