// Timing a module call through the stand-in host: the median of several calls.
#pragma once

#include "standin/host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace starmrf::bench {

// A call's inputs: the arrays, held for as long as the call may read them,
// and the list the module is given.
struct CallInputs {
    std::vector<host::Array> arrays;
    std::vector<const mxArray*> in;
    void add(host::Array a) {
        in.push_back(a.get());
        arrays.push_back(std::move(a));
    }
};

// Wall time in ns of one call with nlhs results (four unless said); a refused
// call ends the benchmark.  *result, when given, receives the call's results.
inline double callNs(const host::Module& module, const std::vector<const mxArray*>& in,
                     host::CallResult* result = nullptr, int nlhs = 4) {
    auto t0 = std::chrono::steady_clock::now();
    host::CallResult res = module.call(nlhs, in);
    auto t1 = std::chrono::steady_clock::now();
    if (!res.ok) {
        std::fprintf(stderr, "%s: %s\n", module.path().c_str(), res.error.c_str());
        std::exit(1);
    }
    if (result) *result = std::move(res);
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Median wall time in ns of `repeats` calls with four results; a refused call
// ends the benchmark.  *last, when given, receives the last call's results.
inline double medianCallNs(const host::Module& module, const std::vector<const mxArray*>& in, int repeats,
                           host::CallResult* last = nullptr) {
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) times.push_back(callNs(module, in, last));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace starmrf::bench
