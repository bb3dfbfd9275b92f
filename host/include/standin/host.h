// The stand-in host, seen from the caller's side: build argument arrays, load a
// module by file name, call its gateway the way a real host does, and get back
// the results, the console text, the error message and the bookkeeping of the
// call (blocks and arrays left behind, output slots overrun, inputs written).
#pragma once

#include "standin/mex.h"

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace starmrf::host {

struct ArrayDeleter {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;
using Dims = std::vector<std::size_t>;

// Argument arrays.  Data are column-major; trailing singleton dimensions past
// the second are dropped, as real hosts do.
Array realArray(const Dims& dims, const std::vector<double>& re);
Array complexArray(const Dims& dims, const std::vector<double>& re, const std::vector<double>& im);
Array complexArray(const Dims& dims, const std::vector<std::complex<double>>& z);
Array scalar(double v);
Array int32Array(const Dims& dims, const std::vector<std::int32_t>& v);
Array int32Column(const std::vector<std::int32_t>& v);
Array charArray(const std::string& text);
Array logicalArray(const Dims& dims, const std::vector<bool>& v);
Array singleArray(const Dims& dims, const std::vector<float>& v);
Array sparseArray(std::size_t m, std::size_t n, const std::vector<double>& full);  // real sparse from full data
Array cellArray(const Dims& dims);
// Any class and complexity, zero-filled; data through mxGetData and mxGetPi.
Array numericArray(mxClassID cls, bool complex, const Dims& dims);

// Reading results back (numeric and logical data of any class, as doubles).
Dims dims(const mxArray* a);
std::vector<double> realData(const mxArray* a);
std::vector<double> imagData(const mxArray* a);  // empty for a real array
std::vector<std::complex<double>> complexData(const mxArray* a);

struct CallResult {
    bool ok = false;                 // false: the call ended through the error exit
    std::string error;               // the error-exit message
    std::string console;             // everything printed through mexPrintf
    std::vector<Array> out;          // the max(nlhs, 1) output slots, in order (null where unset)
    std::size_t leakedBlocks = 0;    // blocks a normal return left allocated (reclaimed)
    std::size_t leakedArrays = 0;    // arrays created, not destroyed, not handed over (reclaimed)
    std::size_t peakBlockBytes = 0;  // the most bytes of mxCalloc / mxMalloc blocks held at once
    bool slotOverrun = false;        // the module wrote past its output slots
    bool inputsChanged = false;      // the module wrote into an argument array
    bool foreignSlot = false;        // a slot holds an array the call did not create (or holds it twice)

    // The host rules the call broke, one phrase each, comma-separated; empty
    // when it kept them all.
    std::string faults() const;
};

using Gateway = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// A module loaded by its file name; unloaded when destroyed.
class Module {
public:
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    CallResult call(int nlhs, const std::vector<const mxArray*>& inputs) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    void* handle_ = nullptr;
    Gateway gateway_ = nullptr;
};

// Calls a gateway through the same machinery (slots, error exit, reclaiming,
// console capture) without a shared library: for support code linked into a test.
CallResult callGateway(Gateway gateway, int nlhs, const std::vector<const mxArray*>& inputs);

// Runs code that uses the host operations (printers, lookups) as one call.
CallResult runAsCall(const std::function<void()>& body);

// Compare every argument's data before and after a call (on by default; a
// benchmark turns it off, as it copies every input twice).
void setInputChecks(bool on);

// Echo console text to standard output as well as capturing it (demo tools).
void setConsoleEcho(bool on);

// Fill mxMalloc blocks with NaN bytes (on by default, so that a block read
// before it is written shows in the results; a benchmark turns it off).
void setFreshFill(bool on);

// Largest single request the allocator grants; larger ones end the call as
// "Out of memory" (default 8 GiB).
void setAllocationLimit(std::size_t bytes);

}  // namespace starmrf::host
