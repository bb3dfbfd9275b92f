// libFuzzer target: one gateway call per input, through the stand-in host.
//
// Built once per module (fuzz/CMakeLists.txt) with the module's sources linked
// in, and told the module by
//   FUZZ_MODULE      its name
//   FUZZ_INPUTS      its inputs by position (roles: EdgePot NodePot Maximize
//                    MaxIter OptTol starV starE x)
//   FUZZ_OUTPUTS     the results it fills
//   FUZZ_POTENTIALS  "real", "complex" or "none"
// The bytes decode as fuzz/layout.h describes.  Beside what the sanitizers
// catch, a call fails the run when it breaks a host rule (CallResult::faults),
// leaves a requested result slot empty on a normal return, or an inference
// module returns without exactly one status line (FUZZ_STATUS_LINE 1; a
// quiet module, 0, must print none unless its Verbose asks).  With FUZZ_VERBOSE set in
// the environment, every call's outcome is printed (for replaying findings).
#include "decode.h"

#include "standin/host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

using namespace starmrf::fuzz;
namespace host = starmrf::host;

const Target kTarget{splitRoles(FUZZ_INPUTS), FUZZ_POTENTIALS};

std::size_t count(const std::string& text, const char* what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Larger requests take the "Out of memory" exit: small enough that results
    // built from the inputs reach it (a feature expansion of 1,024 entries
    // needs 4.2 MB).
    host::setAllocationLimit(std::size_t(4) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Call c = decodeCall(data, size, kTarget);
    const int nlhs = c.nlhs, nrhs = static_cast<int>(c.args.size());
    std::vector<const mxArray*> inputs = c.inputs();

    host::CallResult r = host::callGateway(mexFunction, nlhs, inputs);

    static const bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;  // replaying: say what each call did
    if (verbose)
        std::fprintf(stderr, "nlhs %d, nrhs %d: %s\n", nlhs, nrhs, r.ok ? r.console.c_str() : r.error.c_str());

    std::string faults = r.faults();
    if (r.ok) {
        std::size_t filled = std::min<std::size_t>(r.out.size(), FUZZ_OUTPUTS);
        for (std::size_t i = 0; i < filled; ++i)
            if (!r.out[i]) faults += (faults.empty() ? "" : ", ") + std::string("left a requested result unset");
        const std::size_t lines = count(r.console, "Converged in ") + count(r.console, "Stopped after maxIter = ");
        if (kTarget.potentials != "none" && FUZZ_STATUS_LINE && lines != 1)
            faults += (faults.empty() ? "" : ", ") + std::string("did not print exactly one status line");
        if (!FUZZ_STATUS_LINE && lines != 0)
            faults += (faults.empty() ? "" : ", ") + std::string("printed a status line");
    }
    if (!faults.empty()) {
        std::fprintf(stderr, "%s broke a host rule: %s\n  nlhs %d, nrhs %d, %s\n  console: %s\n", FUZZ_MODULE,
                     faults.c_str(), nlhs, nrhs, r.ok ? "returned" : ("error: " + r.error).c_str(),
                     r.console.c_str());
        std::abort();
    }
    return 0;
}
