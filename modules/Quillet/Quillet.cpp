// Quillet: quadratic feature expansion.
//
//   phi = Quillet(x)
//
// For the n entries of the first column of x, phi is the column
//
//   [1; x_0; ...; x_(n-1); x_0·x_0; x_0·x_1; ...; x_0·x_(n-1); x_1·x_1; ...; x_(n-1)·x_(n-1)]
//
// of length L = 1 + n + n(n+1)/2: the constant, the linear terms, and the upper
// triangle of x·xᵀ read row by row.  Row j of that triangle starts at
// n + 1 + j·n − j(j−1)/2 and holds the n − j products x_j·x_k, k = j ... n-1.
//
// A module of its own: it reaches the host only through the host header, has no
// trace switch, prints nothing and allocates nothing but its one result.
#include "host_api.h"

#include <cstddef>
#include <cstdlib>
#include <limits>

enum { IN_X, N_IN };
enum { OUT_PHI, N_OUT };

[[noreturn]] static void fail(const char* message) {
    mexErrMsgTxt(message);
    std::abort();  // not reached: the host's error exit does not return
}

// Only a full double array has n doubles behind mxGetPr to read; every other
// class (integers, single, logical, char, cell, struct) and sparse storage
// would be read past or misread.  Complex doubles are accepted: their real
// parts are expanded, the imaginary parts ignored.
static void checkInput(int /*nlhs*/, mxArray* /*plhs*/[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != N_IN) fail("Quillet requires exactly ONE input, the column vector x");
    const mxArray* x = prhs[IN_X];
    if (!mxIsDouble(x) || mxIsSparse(x) || mxIsClass(x, "sparse"))
        fail("Quillet input must be a full double array (not integer, single, logical, char, sparse, cell or struct)");
}

// L = 1 + n + n(n+1)/2 in the host's size arithmetic.  One of n and n + 1 is
// even, so halving it first keeps the product exact.  Returns false when L, or
// the L doubles of the result, do not fit the host's sizes.
static bool featureCount(std::size_t n, std::size_t* L) {
    const std::size_t maxSize = std::numeric_limits<std::size_t>::max();
    if (n == maxSize) return false;
    std::size_t a = n, b = n + 1;
    if (a % 2 == 0)
        a /= 2;
    else
        b /= 2;
    if (a != 0 && b > maxSize / a) return false;
    std::size_t quad = a * b;
    if (quad > maxSize - n - 1) return false;
    std::size_t count = quad + n + 1;
    const std::size_t maxIndex = static_cast<std::size_t>(std::numeric_limits<mwSize>::max());
    if (count > maxIndex || count > maxSize / sizeof(double)) return false;
    *L = count;
    return true;
}

MEX_GATEWAY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    checkInput(nlhs, plhs, nrhs, prhs);
    const mxArray* X = prhs[IN_X];
    const std::size_t n = mxGetM(X);

    std::size_t L = 0;
    if (!featureCount(n, &L))
        fail("Quillet input is too long: its 1 + n + n(n+1)/2 features do not fit in one array");
    // The first column must exist: an n x 0 array has rows but no data.
    if (n > 0 && mxGetNumberOfElements(X) < n) fail("Quillet input has no first column to expand");

    mxArray* out = mxCreateDoubleMatrix(static_cast<mwSize>(L), 1, mxREAL);
    if (!out) fail("Quillet could not create its output: out of memory");
    plhs[OUT_PHI] = out;  // the host supplies at least one slot, also for nlhs = 0

    const double* x = mxGetPr(X);
    double* phi = mxGetPr(out);
    std::size_t p = 0;
    phi[p++] = 1.0;
    for (std::size_t i = 0; i < n; i++) phi[p++] = x[i];
    for (std::size_t j = 0; j < n; j++) {
        const double xj = x[j];
        for (std::size_t k = j; k < n; k++) phi[p++] = xj * x[k];
    }
}
