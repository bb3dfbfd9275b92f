// The one header through which module code reaches its host.  Built for a real
// host (MATLAB's or Octave's mex build, or with STARMRF_REAL_HOST defined) it
// takes that host's own declarations; otherwise those of the stand-in host.
#pragma once

#if defined(MATLAB_MEX_FILE) || defined(STARMRF_REAL_HOST)
#include "mex.h"
#else
#include "standin/mex.h"
#endif

// Marks the gateway as the one symbol a module exports.  A Windows build whose
// module-definition file names the export (STARMRF_EXPORTS_BY_DEF) leaves the
// source without an export of its own, so that the file's name is the only one.
#if defined(_WIN32) && defined(STARMRF_EXPORTS_BY_DEF)
#define MEX_GATEWAY extern "C"
#elif defined(_WIN32)
#define MEX_GATEWAY extern "C" __declspec(dllexport)
#else
#define MEX_GATEWAY extern "C" __attribute__((visibility("default")))
#endif
