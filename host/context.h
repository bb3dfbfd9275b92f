// Internal state of the stand-in host: the array representation and the
// bookkeeping of the call in progress.  Shared by libmx, libmex and the driver.
#pragma once

#include "standin/mex.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

struct mxArray_tag {
    mxClassID classId = mxDOUBLE_CLASS;
    bool complex = false;
    bool sparse = false;
    std::vector<mwSize> dims;
    std::size_t elementSize = 8;
    std::size_t count = 0;     // elements (full) or nzmax (sparse)
    void* re = nullptr;
    void* im = nullptr;
    std::vector<mwIndex> ir, jc;  // sparse structure
    // Struct arrays: the field names; re holds one child pointer per element
    // and field, element i's field f at i·nfields + f (null while unset).
    // Cell arrays hold one child pointer per element.  Children belong to
    // their array and are destroyed with it.
    std::vector<std::string> fieldNames;
};

namespace starmrf::host::detail {

struct Context {
    bool active = false;
    std::jmp_buf* exit = nullptr;         // where the error exit lands
    std::vector<void*> blocks;            // mxCalloc / mxMalloc blocks not yet freed (their headers)
    std::size_t liveBytes = 0, peakBytes = 0;  // bytes of the call's blocks now, and at most so far
    bool freshFill = true;                // mxMalloc blocks come filled with NaN bytes (0xFF)
    std::unordered_set<mxArray*> arrays;  // arrays created during the call, not destroyed
    std::string console;
    std::string error;
    bool echo = false;
    // 8 GiB, or on a 32-bit host all that its address space can name.
    std::size_t allocationLimit = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::uint64_t(8) << 30, std::numeric_limits<std::size_t>::max()));
};

Context& context();

// Ends the call in progress through the error exit with this message.
[[noreturn]] void errorExit(const char* message);

// Releases a block that the call left allocated (an entry of Context::blocks).
void releaseBlock(void* header);

// Releases an array's storage, and that of the arrays it holds (the fields of
// a struct, the cells of a cell array), without touching the call's bookkeeping.
void freeArray(mxArray* a);

// Makes an array of the given class and shape, zero-filled; registers it with
// the call in progress.  Refuses (error exit) what cannot be allocated.
mxArray* makeArray(mxClassID cls, bool complex, const mwSize* dims, std::size_t ndim);

}  // namespace starmrf::host::detail
