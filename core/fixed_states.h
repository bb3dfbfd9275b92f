// Runs a sweep step with the state count fixed at compile time for the models
// most runs have (2, 3, 4, 8 and 16 states), so that the loops over states
// unroll and the per-message rows live in registers; any other count, and
// every traced build, reads it at run time (FixedS = 0).
//
//   withFixedStates(m.nStates, [&](auto S) { messageStep<decltype(S)::value>(m, w); });
#pragma once

#include "build_config.h"

#include <cstdint>
#include <type_traits>

template <typename Step>
inline auto withFixedStates(std::int32_t nStates, Step&& step) {
    if (!DEBUG) switch (nStates) {
            case 2: return step(std::integral_constant<int, 2>());
            case 3: return step(std::integral_constant<int, 3>());
            case 4: return step(std::integral_constant<int, 4>());
            case 8: return step(std::integral_constant<int, 8>());
            case 16: return step(std::integral_constant<int, 16>());
        }
    return step(std::integral_constant<int, 0>());
}
