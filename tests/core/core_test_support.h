// What every core test starts from: the proof that no host header is within
// reach (these tests build with core/ alone on the include path) and a trace
// that prints nothing, its refusal of Maximize a text of the test's own.
#pragma once

#if __has_include("host_api.h") || __has_include("mex.h") || __has_include("standin/mex.h")
#error "the core test must build without any host header on the include path"
#endif

#include "sumproduct_engine.h"

namespace {

struct Quiet : SilentTrace {
    static constexpr const char* maximizeRefusal = "max refused";
};

}  // namespace
