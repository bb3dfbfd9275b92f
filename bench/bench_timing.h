// Timing a module call through the stand-in host: the median of several calls.
#pragma once

#include "standin/host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace starmrf::bench {

// Median wall time in ns of `repeats` calls with four results; a refused call
// ends the benchmark.  *last, when given, receives the last call's results.
inline double medianCallNs(const host::Module& module, const std::vector<const mxArray*>& in, int repeats,
                           host::CallResult* last = nullptr) {
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        host::CallResult res = module.call(4, in);
        auto t1 = std::chrono::steady_clock::now();
        if (!res.ok) {
            std::fprintf(stderr, "%s: %s\n", module.path().c_str(), res.error.c_str());
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        if (last) *last = std::move(res);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace starmrf::bench
