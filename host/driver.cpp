// The caller's side of the stand-in host: argument arrays, loading a module by
// file name, and one gateway call with the discipline of a real host.
#include "standin/host.h"

#include "context.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <stdexcept>

namespace starmrf::host {

using detail::Context;
using detail::context;

namespace {

std::vector<mwSize> toMw(const Dims& dims) {
    std::vector<mwSize> d;
    for (std::size_t e : dims) d.push_back(static_cast<mwSize>(e));
    return d;
}

// The shape is narrowed to mwSize first; makeArray zero-fills the storage, so callers need to
// write only the elements they have.
Array make(mxClassID cls, bool complex, const Dims& dims) {
    std::vector<mwSize> d = toMw(dims);
    return Array(detail::makeArray(cls, complex, d.data(), d.size()));
}

// T has to be the storage type of cls, because the copy is v.size() * sizeof(T) raw bytes into
// storage sized by the class. The length check comes first: dims {2, 3} accept exactly 6 values,
// and anything else throws before a byte is copied.
template <typename T>
Array filled(mxClassID cls, const Dims& dims, const std::vector<T>& v) {
    Array a = make(cls, false, dims);
    if (v.size() != a->count) throw std::invalid_argument("data do not match the dimensions");
    if (!v.empty()) std::memcpy(a->re, v.data(), v.size() * sizeof(T));
    return a;
}

// Copies the elements' raw bytes, so T must be trivially copyable.
template <typename T>
void append(std::vector<char>& bytes, const std::vector<T>& v) {
    const char* p = reinterpret_cast<const char*>(v.data());
    bytes.insert(bytes.end(), p, p + v.size() * sizeof(T));
}

// Bytes of an array's shape and data, to notice a module that writes into its
// arguments.
std::vector<char> snapshot(const mxArray* a) {
    std::vector<char> bytes;
    append(bytes, a->dims);
    append(bytes, a->ir);
    append(bytes, a->jc);
    // For a sparse array count is nzmax, so this covers the stored entries and not m x n elements.
    // Comparing bytes rather than doubles also lets an untouched NaN compare equal to itself.
    std::size_t n = a->count * a->elementSize;
    if (a->re) bytes.insert(bytes.end(), static_cast<char*>(a->re), static_cast<char*>(a->re) + n);
    if (a->im) bytes.insert(bytes.end(), static_cast<char*>(a->im), static_cast<char*>(a->im) + n);
    return bytes;
}

// setjmp lives here, in a frame with nothing to destroy; the error exit lands
// here and the function returns 1.
int guardedInvoke(Gateway gateway, const std::function<void()>* body, int nlhs, mxArray** plhs,
                  int nrhs, const mxArray** prhs) {
    // The buffer lives in this frame, so Context::exit is reset on both ways out; left set, it
    // would point into a dead frame and a later error exit would jump there.
    std::jmp_buf landing;
    Context& c = context();
    c.exit = &landing;
    // The direct call yields 0 and goes on to the gateway; the error exit comes back here with a
    // nonzero value. Nothing local is changed after this point, so c is still valid on the second
    // return.
    if (setjmp(landing) != 0) {
        c.exit = nullptr;
        return 1;
    }
    // A null gateway selects body, so the caller must supply one of the two.
    if (gateway)
        gateway(nlhs, plhs, nrhs, prhs);
    else
        (*body)();
    c.exit = nullptr;
    return 0;
}

// Slots past the ones a call gets hold this marker; a module that stores an
// array there has written past its output slots.
char guardMarker;
bool inputChecks = true;
// The address of a private static object, so no array can share it; it is only compared, never
// dereferenced.
mxArray* const kGuard = reinterpret_cast<mxArray*>(&guardMarker);
// Overruns are noticed up to this many slots past the last valid one.
constexpr int kGuardSlots = 8;

// Runs one call from start to finish: snapshot the arguments, invoke under the error exit, sort
// the output slots, reclaim leftovers, compare the arguments. The order matters, since the leak
// counts are right only after the results have been taken out of Context::arrays and before the
// rest is freed.
CallResult run(Gateway gateway, const std::function<void()>* body, int nlhs,
               const std::vector<const mxArray*>& inputs) {
    Context& c = context();
    // The context is shared by all calls, so a nested one would wipe the console, error and byte
    // counts of the outer one.
    if (c.active) throw std::logic_error("a host call is already in progress");
    // A gateway may set plhs[0] even when no result is requested, so there is always one slot:
    // nlhs 0 and 1 both give 1 slot (9 with the guards), nlhs 3 gives 3 (11 with the guards).
    int nslots = nlhs > 1 ? nlhs : 1;
    std::vector<mxArray*> slots(static_cast<std::size_t>(nslots + kGuardSlots), kGuard);
    for (int i = 0; i < nslots; ++i) slots[static_cast<std::size_t>(i)] = nullptr;
    std::vector<std::vector<char>> before;
    if (inputChecks)
        for (const mxArray* a : inputs) before.push_back(snapshot(a));
    // The gateway gets a copy of the pointer list, so a module that overwrites prhs entries cannot
    // disturb the comparison with inputs at the end.
    std::vector<const mxArray*> prhs(inputs);

    c.active = true;
    c.liveBytes = c.peakBytes = 0;
    c.console.clear();
    c.error.clear();
    int failed = guardedInvoke(gateway, body, nlhs, slots.data(), static_cast<int>(prhs.size()),
                               prhs.data());

    CallResult r;
    r.ok = failed == 0;
    r.error = c.error;
    r.console = c.console;
    for (int i = nslots; i < nslots + kGuardSlots; ++i)
        if (slots[static_cast<std::size_t>(i)] != kGuard) r.slotOverrun = true;
    r.out.resize(static_cast<std::size_t>(nslots));
    // After an error exit the slots are ignored: every result stays null, the leak counts keep
    // their defaults, and the call's arrays are freed below.
    if (r.ok) {
        for (int i = 0; i < nslots; ++i) {
            mxArray* a = slots[static_cast<std::size_t>(i)];
            if (!a) continue;
            // Erasing moves ownership from the call to r.out, which keeps the loop below from
            // freeing a result. It succeeds once per array, so an argument returned as a result,
            // or one array stored in two slots, counts as foreign the second time round instead of
            // being owned twice.
            if (c.arrays.erase(a))
                r.out[static_cast<std::size_t>(i)].reset(a);
            else
                r.foreignSlot = true;
        }
        r.leakedArrays = c.arrays.size();
        r.leakedBlocks = c.blocks.size();
    }
    r.peakBlockBytes = c.peakBytes;
    // Reclaim what the call left: everything after an error exit, leftovers otherwise.
    for (mxArray* a : c.arrays) detail::freeArray(a);
    for (void* b : c.blocks) detail::releaseBlock(b);
    // The entries now point at released storage; left in place, the next call would count them as
    // leaks and free them again.
    c.arrays.clear();
    c.blocks.clear();
    c.active = false;

    // Runs after an error exit too. With input checks off, before is empty and nothing is
    // compared.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (snapshot(inputs[i]) != before[i]) r.inputsChanged = true;
    return r;
}

}  // namespace

Array realArray(const Dims& dims, const std::vector<double>& re) { return filled(mxDOUBLE_CLASS, dims, re); }

Array complexArray(const Dims& dims, const std::vector<double>& re, const std::vector<double>& im) {
    Array a = make(mxDOUBLE_CLASS, true, dims);
    if (re.size() != a->count || im.size() != a->count)
        throw std::invalid_argument("data do not match the dimensions");
    // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
    if (!re.empty()) {
        std::memcpy(a->re, re.data(), re.size() * sizeof(double));
        std::memcpy(a->im, im.data(), im.size() * sizeof(double));
    }
    return a;
}

Array complexArray(const Dims& dims, const std::vector<std::complex<double>>& z) {
    std::vector<double> re, im;
    for (const auto& v : z) {
        re.push_back(v.real());
        im.push_back(v.imag());
    }
    return complexArray(dims, re, im);
}

Array scalar(double v) { return realArray({1, 1}, {v}); }
Array int32Array(const Dims& dims, const std::vector<std::int32_t>& v) { return filled(mxINT32_CLASS, dims, v); }
Array int32Column(const std::vector<std::int32_t>& v) { return int32Array({v.size(), 1}, v); }
Array charArray(const std::string& text) {
    // Character elements are 16 bits wide, so each char becomes one element: "ab" makes a 1 x 2
    // array.
    std::vector<std::uint16_t> chars(text.begin(), text.end());
    return filled(mxCHAR_CLASS, {1, text.size()}, chars);
}
Array logicalArray(const Dims& dims, const std::vector<bool>& v) {
    // std::vector<bool> packs its bits and has no data(), so the values are spread to one byte
    // each before the copy.
    return filled(mxLOGICAL_CLASS, dims, std::vector<std::uint8_t>(v.begin(), v.end()));
}
Array singleArray(const Dims& dims, const std::vector<float>& v) { return filled(mxSINGLE_CLASS, dims, v); }

// Takes the full matrix column by column and keeps its nonzeros in compressed-column form: ir
// holds each entry's row, and jc[j] to jc[j + 1] bounds column j, so jc has n + 1 entries. A 2 x 2
// matrix given as {1, 0, 0, 3} yields nz {1, 3}, ir {0, 1} and jc {0, 1, 2}. NaN is kept, as it
// compares unequal to 0; -0.0 is dropped.
Array sparseArray(std::size_t m, std::size_t n, const std::vector<double>& full) {
    if (full.size() != m * n) throw std::invalid_argument("data do not match the dimensions");
    std::vector<double> nz;
    std::vector<mwIndex> ir, jc{0};
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < m; ++i)
            if (full[i + m * j] != 0) {
                nz.push_back(full[i + m * j]);
                ir.push_back(static_cast<mwIndex>(i));
            }
        jc.push_back(static_cast<mwIndex>(nz.size()));
    }
    if (nz.empty()) nz.push_back(0);  // nzmax is at least 1, as in real hosts
    // Built as a plain column so that count becomes nzmax; only then are the real dimensions put
    // in, leaving count as it is.
    Array a = make(mxDOUBLE_CLASS, false, {nz.size(), 1});
    std::memcpy(a->re, nz.data(), nz.size() * sizeof(double));
    a->dims = {static_cast<mwSize>(m), static_cast<mwSize>(n)};
    a->sparse = true;
    a->ir = std::move(ir);
    a->jc = std::move(jc);
    return a;
}

Array cellArray(const Dims& dims) { return make(mxCELL_CLASS, false, dims); }
Array numericArray(mxClassID cls, bool complex, const Dims& dims) { return make(cls, complex, dims); }

// Joins the broken rules with ", "; an empty string means none was found. An error exit is no
// fault in itself, only one that gave no message.
std::string CallResult::faults() const {
    std::string f;
    auto add = [&f](bool broken, const char* what) {
        if (broken) f += (f.empty() ? "" : ", ") + std::string(what);
    };
    add(slotOverrun, "wrote past its output slots");
    add(foreignSlot, "stored an array it did not create");
    add(leakedBlocks != 0, "left blocks allocated");
    add(leakedArrays != 0, "left arrays undestroyed");
    add(inputsChanged, "wrote into an argument");
    add(!ok && error.empty(), "ended through the error exit without a message");
    return f;
}

Dims dims(const mxArray* a) {
    Dims d;
    for (mwSize e : a->dims) d.push_back(static_cast<std::size_t>(e));
    return d;
}

namespace {

// T must be the type the data are stored in. 64-bit integers beyond 2^53 may be rounded.
template <typename T>
std::vector<double> widen(const void* data, std::size_t n) {
    const T* p = static_cast<const T*>(data);
    return std::vector<double>(p, p + n);
}

// The elements of one part, whatever their class, as doubles: reading an int32
// or single array as doubles would run past its data.
std::vector<double> values(const mxArray* a, const void* data) {
    switch (a->classId) {
        case mxDOUBLE_CLASS: return widen<double>(data, a->count);
        case mxSINGLE_CLASS: return widen<float>(data, a->count);
        case mxINT8_CLASS: return widen<std::int8_t>(data, a->count);
        case mxUINT8_CLASS: case mxLOGICAL_CLASS: return widen<std::uint8_t>(data, a->count);
        case mxINT16_CLASS: return widen<std::int16_t>(data, a->count);
        case mxUINT16_CLASS: case mxCHAR_CLASS: return widen<std::uint16_t>(data, a->count);
        case mxINT32_CLASS: return widen<std::int32_t>(data, a->count);
        case mxUINT32_CLASS: return widen<std::uint32_t>(data, a->count);
        case mxINT64_CLASS: return widen<std::int64_t>(data, a->count);
        case mxUINT64_CLASS: return widen<std::uint64_t>(data, a->count);
        default: throw std::invalid_argument("no numeric data in this array");
    }
}

}  // namespace

// For a sparse array this gives the stored entries, not the full matrix.
std::vector<double> realData(const mxArray* a) { return values(a, a->re); }

std::vector<double> imagData(const mxArray* a) {
    // A real array gives an empty vector, which complexData reads as imaginary parts of 0.
    if (!a->im) return {};
    return values(a, a->im);
}

std::vector<std::complex<double>> complexData(const mxArray* a) {
    std::vector<double> re = realData(a), im = imagData(a);
    std::vector<std::complex<double>> z(re.size());
    for (std::size_t i = 0; i < re.size(); ++i) z[i] = {re[i], im.empty() ? 0.0 : im[i]};
    return z;
}

// A Linux module exports its gateway as mexFunction, a Windows module as
// _mexFunction.
#if defined(_WIN32)
Module::Module(const std::string& path) : path_(path) {
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) throw std::runtime_error("cannot load " + path + ": error " + std::to_string(GetLastError()));
    handle_ = reinterpret_cast<void*>(h);
    gateway_ = reinterpret_cast<Gateway>(reinterpret_cast<void (*)()>(GetProcAddress(h, "_mexFunction")));
    // A constructor that throws never gets its destructor run, so the library has to be released
    // here.
    if (!gateway_) {
        FreeLibrary(h);
        throw std::runtime_error(path + " has no _mexFunction");
    }
}

Module::~Module() {
    if (handle_) FreeLibrary(reinterpret_cast<HMODULE>(handle_));
}
#else
Module::Module(const std::string& path) : path_(path) {
    // RTLD_NOW makes an unresolved symbol fail the load instead of a later call. RTLD_LOCAL keeps
    // each module's mexFunction out of the global scope, so several modules can be loaded side by
    // side.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    gateway_ = reinterpret_cast<Gateway>(dlsym(handle_, "mexFunction"));
    if (!gateway_) {
        dlclose(handle_);
        throw std::runtime_error(path + " has no mexFunction");
    }
}

// Unloading invalidates gateway_, so the module must outlive every call made through it.
Module::~Module() {
    if (handle_) dlclose(handle_);
}
#endif

CallResult Module::call(int nlhs, const std::vector<const mxArray*>& inputs) const {
    return run(gateway_, nullptr, nlhs, inputs);
}

// For a gateway linked into the program, as in the fuzz target; no library is loaded.
CallResult callGateway(Gateway gateway, int nlhs, const std::vector<const mxArray*>& inputs) {
    return run(gateway, nullptr, nlhs, inputs);
}

// Gives host calls made by body an error exit to land in, which shows up as ok == false. Arrays
// and blocks still registered when body ends are counted as leaks and freed, so body must not hand
// them out.
CallResult runAsCall(const std::function<void()>& body) { return run(nullptr, &body, 0, {}); }

void setConsoleEcho(bool on) { context().echo = on; }
void setInputChecks(bool on) { inputChecks = on; }
// Like the other settings here, this holds until it is set again; run does not reset it between
// calls.
void setAllocationLimit(std::size_t bytes) { context().allocationLimit = bytes; }

void setFreshFill(bool on) { context().freshFill = on; }

}  // namespace starmrf::host
