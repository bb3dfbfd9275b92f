// libFuzzer target: one decoded call (decode.h), made to an inference module
// three times, with STARMRF_THREADS = 1, 2 and 3, and once to its literal
// transcription (bench/literal), both loaded by file name through the
// stand-in host.  The run fails when
//   - the three module calls differ in anything: error text, console, which
//     results exist, their shapes and classes, any bit of any value;
//   - module and literal differ in outcome: refused or not, the error text,
//     which results exist, their shapes and classes; and, where the inputs are
//     well-conditioned (below), the console (status line), the sweep count,
//     and any value by more than the module's rounding freedom;
//   - a call breaks a host rule, or the sanitizers object (the modules are
//     built instrumented).
//
// Told by fuzz/CMakeLists.txt:
//   FUZZ_MODULE      the module's name (the literal one is <name>Literal)
//   FUZZ_MODULE_DIR  the folder holding both .so files of one variant
//   FUZZ_INPUTS, FUZZ_POTENTIALS   as for gateway_fuzz.cpp
//   FUZZ_TOLERANCE   the rounding freedom: |module − literal| ≤ FUZZ_TOLERANCE
//                    · max(1, |literal|) per value, real and imaginary part
//                    apart; 0 means equal values (a NaN of either sign
//                    matches a NaN)
//
// Well-conditioned: the potentials hold finite numbers, none negative, none
// subnormal, none above 1e3.  Outside it the module may associate a product
// of messages differently from the literal order (a freedom in the last
// bits), and an overflow, an underflow or a cancellation turns those bits
// into different values, and so into a different convergence test.  With a
// tolerance of 0 the module has no such freedom and everything is compared
// on every input.  With FUZZ_VERBOSE set, every call's outcome is printed.
#include "decode.h"

#include "standin/host.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace starmrf::fuzz;
namespace host = starmrf::host;

// Graphs up to 40 nodes and 60 undirected edges, so that a graph can be large
// enough to be split between threads.
const Target kTarget{splitRoles(FUZZ_INPUTS), FUZZ_POTENTIALS, 40, 60};
const double kTolerance = FUZZ_TOLERANCE;
const double kRunTolerance = 1e-6;  // a whole run against the literal scheme (below)
const char* const kThreadCounts[] = {"1", "2", "3"};
const std::size_t kSweeps = 1;  // every inference module returns its sweep count second
const std::size_t kInfo = 4;    // and, when five results are asked for, its run report fifth

std::unique_ptr<host::Module> module, literal;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// 0, or a normal number up to 1e3 (either sign; the caller tests the sign).
bool ordinary(double x) {
    const double a = std::fabs(x);
    return a == 0 || (a >= std::numeric_limits<double>::min() && a <= 1e3);
}

// Every potential entry (both parts) ordinary, and every potential double.
bool wellConditioned(const Call& c) {
    for (std::size_t i = 0; i < c.args.size() && i < kTarget.roles.size(); ++i) {
        const std::string& role = kTarget.roles[i];
        if (role != "EdgePot" && role != "NodePot") continue;
        const mxArray* a = c.args[i].get();
        if (!mxIsDouble(a) || mxIsSparse(a)) return false;
        const std::size_t n = mxGetNumberOfElements(a);
        for (const double* part : {mxGetPr(a), mxIsComplex(a) ? mxGetPi(a) : nullptr})
            for (std::size_t k = 0; part && k < n; ++k)
                if (!ordinary(part[k]) || std::signbit(part[k])) return false;
    }
    return true;
}

std::string describe(const host::CallResult& r) {
    std::ostringstream s;
    s << (r.ok ? "returned" : "error: " + r.error) << "; console: " << r.console << "; results:";
    for (const auto& a : r.out) {
        if (!a) {
            s << " (none)";
            continue;
        }
        s << " [";
        for (std::size_t d : host::dims(a.get())) s << d << ' ';
        s << (mxIsComplex(a.get()) ? "complex]" : "real]");
    }
    return s.str();
}

// The first difference in kind between two results, or "".
std::string kindDifference(const mxArray* a, const mxArray* b) {
    if (!a != !b) return a ? "exists only on the left" : "exists only on the right";
    if (!a) return "";
    if (mxGetClassID(a) != mxGetClassID(b)) return "classes differ";
    if (mxIsComplex(a) != mxIsComplex(b)) return "complexity differs";
    if (host::dims(a) != host::dims(b)) return "shapes differ";
    return "";
}

std::string valueDifference(const mxArray* a, const mxArray* b, bool exact, double tol);

// A 1 x 1 struct (the run report Info) against another: the same field names
// in the same order, each field of one kind and value.
std::string structDifference(const mxArray* a, const mxArray* b, bool exact, double tol) {
    const int n = mxGetNumberOfFields(a);
    if (n != mxGetNumberOfFields(b)) return "field counts differ";
    for (int f = 0; f < n; ++f) {
        const std::string name = mxGetFieldNameByNumber(a, f);
        if (name != mxGetFieldNameByNumber(b, f)) return "field " + name + " is not in the same place";
        const mxArray* x = mxGetFieldByNumber(a, 0, f);
        const mxArray* y = mxGetFieldByNumber(b, 0, f);
        std::string d = kindDifference(x, y);
        if (d.empty()) d = valueDifference(x, y, exact, tol);
        if (!d.empty()) return "field " + name + ": " + d;
    }
    return "";
}

// The first value of two results of one kind that differs: exact, in any bit;
// else by more than tol relative to max(1, |b|) (tol 0: equal values, so that
// 0 matches −0), NaN matching NaN of either sign and payload.
std::string valueDifference(const mxArray* a, const mxArray* b, bool exact, double tol) {
    if (a && mxIsStruct(a)) return structDifference(a, b, exact, tol);
    if (a && mxIsLogical(a)) return *mxGetLogicals(a) == *mxGetLogicals(b) ? "" : "logical values differ";
    if (!a || !mxIsDouble(a)) return "";
    const std::size_t n = mxGetNumberOfElements(a);
    const double* pa[] = {mxGetPr(a), mxIsComplex(a) ? mxGetPi(a) : nullptr};
    const double* pb[] = {mxGetPr(b), mxIsComplex(b) ? mxGetPi(b) : nullptr};
    for (int part = 0; part < 2; ++part)
        for (std::size_t k = 0; pa[part] && k < n; ++k) {
            const double x = pa[part][k], y = pb[part][k];
            bool same;
            if (exact)
                same = sameBits(x, y);
            else if (std::isnan(x) || std::isnan(y))
                same = std::isnan(x) && std::isnan(y);
            else if (tol == 0 || std::isinf(x) || std::isinf(y))
                same = x == y;
            else
                same = std::fabs(x - y) <= tol * std::fmax(1.0, std::fabs(y));
            if (!same) {
                char text[160];
                std::snprintf(text, sizeof text, "%s part of element %zu: %.17g vs %.17g", part ? "imaginary" : "real",
                              k, x, y);
                return text;
            }
        }
    return "";
}

[[noreturn]] void report(const char* what, const std::string& detail, const host::CallResult& a, const char* nameA,
                         const host::CallResult& b, const char* nameB) {
    std::fprintf(stderr, "%s differential: %s: %s\n  %s: %s\n  %s: %s\n", FUZZ_MODULE, what, detail.c_str(), nameA,
                 describe(a).c_str(), nameB, describe(b).c_str());
    std::abort();
}

// The literal scheme allocates the nStates² block that only a trace prints;
// the module allocates it only where a trace prints it, so a model of tens
// of thousands of states runs where the literal one has no memory (after a
// sweep: with none run, neither needs it).
bool literalHadNoRoom(const host::CallResult& module, const host::CallResult& lit) {
    return module.ok && !lit.ok && lit.error.find("Out of memory") != std::string::npos;
}

void checkHostRules(const host::CallResult& r, const char* who) {
    const std::string faults = r.faults();
    if (faults.empty()) return;
    std::fprintf(stderr, "%s broke a host rule: %s\n  %s\n", who, faults.c_str(), describe(r).c_str());
    std::abort();
}

// Compares a and b: outcome always; console and values when `values`, bit for
// bit when `exact`, else to tol.  infoOnlyLeft: b is a literal transcription,
// which has no fifth result, so a's run report there is checked by
// checkInfo instead.
void compare(const host::CallResult& a, const char* nameA, const host::CallResult& b, const char* nameB, bool values,
             bool exact, double tol, bool infoOnlyLeft = false) {
    if (a.ok != b.ok) report("outcome", "one refused, one returned", a, nameA, b, nameB);
    if (a.error != b.error) report("error text", a.error + " vs " + b.error, a, nameA, b, nameB);
    if (a.out.size() != b.out.size()) report("result slots", "counts differ", a, nameA, b, nameB);
    for (std::size_t i = 0; i < a.out.size(); ++i) {
        if (i == kInfo && infoOnlyLeft && a.out[i] && !b.out[i]) continue;
        std::string d = kindDifference(a.out[i].get(), b.out[i].get());
        if (!d.empty()) report("results", "result " + std::to_string(i + 1) + " " + d, a, nameA, b, nameB);
    }
    if (!values) return;
    // A run whose change lands within its rounding freedom of the tolerance
    // may stop a sweep earlier or later than the literal scheme: a whole run
    // under a tolerance (tol > kTolerance) is compared only where both ran
    // the same sweeps.
    const bool sameSweeps = !(kSweeps < a.out.size() && a.out[kSweeps]) ||
                            valueDifference(a.out[kSweeps].get(), b.out[kSweeps].get(), true, 0).empty();
    if (tol > kTolerance && !sameSweeps) return;
    // (and its last test may go either way: its status line is not compared)
    if (tol <= kTolerance && a.console != b.console) report("console", "texts differ", a, nameA, b, nameB);
    if (!sameSweeps)
        report("sweep count", valueDifference(a.out[kSweeps].get(), b.out[kSweeps].get(), true, 0), a, nameA, b,
               nameB);
    for (std::size_t i = 0; i < a.out.size(); ++i) {
        if (i == kInfo && infoOnlyLeft && !b.out[i]) continue;
        std::string d = valueDifference(a.out[i].get(), b.out[i].get(), exact, tol);
        if (!d.empty()) report("values", "result " + std::to_string(i + 1) + ", " + d, a, nameA, b, nameB);
    }
}

// The module's run report against its own results: a 1 x 1 struct whose
// sweep count is result 2, finite exactly when every entry of results 1 to 4
// is, and converged only with finite beliefs.
void checkInfo(const host::CallResult& r) {
    if (!r.ok || r.out.size() <= kInfo || !r.out[kInfo]) return;
    const mxArray* info = r.out[kInfo].get();
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s run report: %s\n  %s\n", FUZZ_MODULE, what, describe(r).c_str());
        std::abort();
    };
    if (!mxIsStruct(info) || mxGetNumberOfElements(info) != 1) fail("not a 1 x 1 struct");
    const mxArray* sweeps = mxGetField(info, 0, "sweeps");
    const mxArray* finite = mxGetField(info, 0, "finite");
    const mxArray* converged = mxGetField(info, 0, "converged");
    if (!sweeps || !finite || !converged || !mxIsDouble(sweeps) || !mxIsLogical(finite) || !mxIsLogical(converged))
        fail("fields missing or of the wrong class");
    if (!sameBits(*mxGetPr(sweeps), *mxGetPr(r.out[kSweeps].get()))) fail("sweeps differs from result 2");
    auto isFinite = [](const mxArray* a) {
        const std::size_t n = mxGetNumberOfElements(a);
        for (const double* p : {mxGetPr(a), mxIsComplex(a) ? mxGetPi(a) : nullptr})
            for (std::size_t k = 0; p && k < n; ++k)
                if (!std::isfinite(p[k])) return false;
        return true;
    };
    bool allFinite = true;
    for (std::size_t i = 0; i < kInfo; ++i)
        if (r.out[i] && mxIsDouble(r.out[i].get())) allFinite = allFinite && isFinite(r.out[i].get());
    if ((*mxGetLogicals(finite) != 0) != allFinite) fail("finite does not say whether results 1 to 4 are finite");
    if (*mxGetLogicals(converged) && !isFinite(r.out[0].get())) fail("converged with beliefs that are not finite");
}

// The inputs of c with MaxIter replaced by one, where MaxIter is a real
// double scalar above 1 (else none: the caller passes over it).
std::vector<const mxArray*> withOneSweep(const Call& c, const host::Array& one) {
    std::vector<const mxArray*> in = c.inputs();
    for (std::size_t i = 0; i < in.size() && i < kTarget.roles.size(); ++i) {
        if (kTarget.roles[i] != "MaxIter") continue;
        const mxArray* a = in[i];
        if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfElements(a) != 1 || !(*mxGetPr(a) > 1))
            return {};
        in[i] = one.get();
        return in;
    }
    return {};
}

host::CallResult callWithThreads(const Call& c, const char* threads) {
    setenv("STARMRF_THREADS", threads, 1);
    return module->call(c.nlhs, c.inputs());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host::setAllocationLimit(std::size_t(4) << 20);  // as gateway_fuzz.cpp
    // Loaded once, before the first input, so that their coverage counts.
    module = std::make_unique<host::Module>(std::string(FUZZ_MODULE_DIR) + "/" FUZZ_MODULE ".so");
    literal = std::make_unique<host::Module>(std::string(FUZZ_MODULE_DIR) + "/" FUZZ_MODULE "Literal.so");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Call c = decodeCall(data, size, kTarget);
    static const bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;

    host::CallResult first = callWithThreads(c, kThreadCounts[0]);
    checkHostRules(first, FUZZ_MODULE " (1 thread)");
    if (verbose) std::fprintf(stderr, "module, 1 thread: %s\n", describe(first).c_str());
    for (std::size_t t = 1; t < sizeof kThreadCounts / sizeof kThreadCounts[0]; ++t) {
        host::CallResult other = callWithThreads(c, kThreadCounts[t]);
        const std::string name = std::string("threads ") + kThreadCounts[t];
        checkHostRules(other, (FUZZ_MODULE " (" + name + ")").c_str());
        compare(first, "threads 1", other, name.c_str(), true, true, 0);
    }
    unsetenv("STARMRF_THREADS");

    host::CallResult lit = literal->call(c.nlhs, c.inputs());
    checkHostRules(lit, FUZZ_MODULE "Literal");
    if (verbose) std::fprintf(stderr, "literal: %s\n", describe(lit).c_str());
    checkInfo(first);
    if (literalHadNoRoom(first, lit)) return 0;
    // Against the literal scheme: one sweep within the rounding freedom; the
    // whole run within a looser bound, because a loopy run can amplify that
    // freedom from sweep to sweep (a run of 10 sweeps on 18 nodes moved 1e-16
    // to 1.3e-9), while a fault in a message or belief shows at 1e-3 and up.
    const bool values = kTolerance == 0 || wellConditioned(c);
    compare(first, FUZZ_MODULE, lit, FUZZ_MODULE "Literal", values, false,
            kTolerance == 0 ? 0.0 : kRunTolerance, true);
    if (values && kTolerance != 0) {
        const host::Array one = host::scalar(1);
        const std::vector<const mxArray*> once = withOneSweep(c, one);
        if (!once.empty()) {
            setenv("STARMRF_THREADS", kThreadCounts[0], 1);
            host::CallResult a = module->call(c.nlhs, once);
            unsetenv("STARMRF_THREADS");
            host::CallResult b = literal->call(c.nlhs, once);
            if (literalHadNoRoom(a, b)) return 0;
            compare(a, FUZZ_MODULE " (one sweep)", b, FUZZ_MODULE "Literal (one sweep)", true, false, kTolerance, true);
        }
    }
    return 0;
}
