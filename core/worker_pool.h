// A fixed set of worker threads for the parts of one call that split over
// nodes.  Created once per call on the main thread, given one task at a time,
// stopped before the call returns.  A task never calls the host: it writes
// only into the memory its part owns and into the report slot of its part.
//
// Builds without threads (traced builds and the delivered 32-bit builds:
// STARMRF_THREADED 0) keep the same interface and run every part on the
// calling thread, one after another.
#pragma once

#include "build_config.h"

#include <cstdint>

#ifndef STARMRF_THREADED
#if STARMRF_DEBUG || defined(STARMRF_HOST_INT_SIZES)
#define STARMRF_THREADED 0
#else
#define STARMRF_THREADED 1
#endif
#endif

constexpr bool kThreaded = STARMRF_THREADED != 0;

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <intrin.h>
#endif

// A hint to the processor, between two looks of a thread that watches for
// another's progress, that it spins (and may yield the core's resources).
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    _mm_pause();
#endif
}

struct WorkerPool;

// The thread count for one call: STARMRF_THREADS from the environment when it
// holds a whole number of at least 1, else the hardware's count; 1 in builds
// without threads.  Read on every call.
std::int32_t threadCountSetting();

// A pool of parts - 1 threads besides the caller's (none for parts <= 1).
// Null when no thread is needed.
WorkerPool* startWorkers(std::int32_t parts);

// Runs task(context, p) for every part p in 0 ... parts - 1: part 0 on the
// calling thread, the others on the pool's threads (all on the calling
// thread when pool is null); returns when every part has finished.
void runParts(WorkerPool* pool, std::int32_t parts, void (*task)(void* context, std::int32_t part), void* context);

// Ends and joins the threads.  Accepts null.
void stopWorkers(WorkerPool* pool);
