// A gateway that asks about its argument what the complex-potential gateways
// ask (text or sparse, complexity, dimension count, class), then takes its
// data as they do.  octave/complex_argument_soak.m calls it many times: in
// Octave this order leaked what the host had noted about the argument.
#include "gateway.h"

MEX_GATEWAY void mexFunction(int /*nlhs*/, mxArray* /*plhs*/[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 1) fail("ComplexArgumentProbe takes one argument");
    const mxArray* a = prhs[0];
    if (isTextOrSparse(a) || !mxIsComplex(a)) fail("the argument must be complex, full and not text");
    if (mxGetNumberOfDimensions(a) != 3 || !mxIsClass(a, "double")) fail("the argument must be a 3-D double array");
    volatile double re = mxGetPr(a)[0];
    volatile double im = mxGetPi(a)[0];
    (void)re;
    (void)im;
}
