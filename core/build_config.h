// Build switches shared by the inference modules.
//
// STARMRF_DEBUG          initial value of the trace switch DEBUG (0 when not set)
// STARMRF_WINDOWS_BUILD  1 for the Windows-build behaviour (status prefixes, the
//                        NaN rule of the convergence tests, the direct pairwise
//                        formula); defaults to the target platform
#pragma once

#include <cstdint>

#ifndef STARMRF_DEBUG
#define STARMRF_DEBUG 0
#endif

#ifndef STARMRF_WINDOWS_BUILD
#if defined(_WIN32)
#define STARMRF_WINDOWS_BUILD 1
#else
#define STARMRF_WINDOWS_BUILD 0
#endif
#endif

// The trace switch: read at every trace point, never written.  Being a
// constant, a build with 0 carries no trace code at all.
static const std::int32_t DEBUG = STARMRF_DEBUG;

constexpr bool kWindowsBuild = STARMRF_WINDOWS_BUILD != 0;

// A function kept out of line: the rare paths of the sweeps, so that the
// common path keeps its rows in registers.
#if defined(_MSC_VER)
#define STARMRF_NOINLINE __declspec(noinline)
#else
#define STARMRF_NOINLINE __attribute__((noinline))
#endif
