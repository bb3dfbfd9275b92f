// libmx of the stand-in host: arrays and the zero-filling allocator.
#include "context.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define STANDIN_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define STANDIN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define STANDIN_POISON(p, n) ((void)0)
#define STANDIN_UNPOISON(p, n) ((void)0)
#endif

namespace starmrf::host::detail {

Context& context() {
    static Context c;
    return c;
}

void errorExit(const char* message) {
    Context& c = context();
    if (!c.active || !c.exit) std::abort();  // no call to abandon: a fault of the caller
    c.error = message ? message : "";
    std::longjmp(*c.exit, 1);
}

namespace {

const std::size_t kBlockHeader = 16;  // keeps the block 16-byte aligned
const std::size_t kUntracked = std::numeric_limits<std::size_t>::max();

std::size_t elementSizeOf(mxClassID cls) {
    switch (cls) {
        case mxLOGICAL_CLASS: case mxINT8_CLASS: case mxUINT8_CLASS: return 1;
        case mxCHAR_CLASS: case mxINT16_CLASS: case mxUINT16_CLASS: return 2;
        case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
        case mxCELL_CLASS: case mxSTRUCT_CLASS: return sizeof(void*);
        default: return 8;
    }
}

// count * size bytes, zero-filled, or null when the request is past the limit
// or the system refuses it.  A request of 0 bytes still gets its own block.
void* zeroBlock(std::size_t count, std::size_t size) {
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
    std::size_t bytes = count * size;
    if (bytes > context().allocationLimit) return nullptr;
    return std::calloc(bytes ? bytes : 1, 1);
}

[[noreturn]] void outOfMemory() {
    if (context().active) errorExit("Out of memory");
    throw std::bad_alloc();
}

}  // namespace

void releaseBlock(void* header) {
    STANDIN_UNPOISON(header, kBlockHeader);
    std::free(header);
}

void freeArray(mxArray* a) {
    if (a->classId == mxSTRUCT_CLASS || a->classId == mxCELL_CLASS) {
        mxArray** child = static_cast<mxArray**>(a->re);
        std::size_t n = a->elementSize ? a->count * (a->elementSize / sizeof(mxArray*)) : 0;
        for (std::size_t i = 0; i < n; ++i)
            if (child[i]) freeArray(child[i]);
    }
    std::free(a->re);
    std::free(a->im);
    delete a;
}

mxArray* makeArray(mxClassID cls, bool complex, const mwSize* dims, std::size_t ndim) {
    // The error exit jumps past destructors, so nothing that owns memory may be
    // alive when it is taken: sizes and blocks first, the array object last.
    // Trailing singleton dimensions past the second are dropped; at least two remain.
    std::size_t kept = ndim;
    while (kept > 2 && dims[kept - 1] == 1) --kept;
    std::size_t count = ndim == 0 ? 0 : 1;
    for (std::size_t i = 0; i < kept; ++i) {
        std::size_t ext = static_cast<std::size_t>(dims[i]);
        if (ext != 0 && count > std::numeric_limits<std::size_t>::max() / ext) outOfMemory();
        count *= ext;
    }
    std::size_t esize = elementSizeOf(cls);
    void* re = zeroBlock(count, esize);
    void* im = complex ? zeroBlock(count, esize) : nullptr;
    if (!re || (complex && !im)) {
        std::free(re);
        std::free(im);
        outOfMemory();
    }
    auto* a = new mxArray_tag;
    a->classId = cls;
    a->complex = complex;
    a->dims.assign(dims, dims + kept);
    while (a->dims.size() < 2) a->dims.push_back(a->dims.empty() ? 0 : 1);
    a->elementSize = esize;
    a->count = count;
    a->re = re;
    a->im = im;
    if (context().active) context().arrays.insert(a);
    return a;
}

}  // namespace starmrf::host::detail

namespace {

using namespace starmrf::host::detail;

[[noreturn]] void misuse(const char* message) {
    if (context().active) errorExit(message);
    std::abort();
}

mxArray** fieldSlot(const mxArray* a, mwIndex index, int field, const char* op) {
    if (!a || a->classId != mxSTRUCT_CLASS) misuse(op);
    std::size_t nfields = a->fieldNames.size();
    if (field < 0 || std::size_t(field) >= nfields || std::size_t(index) >= a->count) misuse(op);
    return static_cast<mxArray**>(a->re) + std::size_t(index) * nfields + std::size_t(field);
}

int fieldNumber(const mxArray* a, const char* name) {
    if (!a || a->classId != mxSTRUCT_CLASS || !name) return -1;
    for (std::size_t f = 0; f < a->fieldNames.size(); ++f)
        if (a->fieldNames[f] == name) return static_cast<int>(f);
    return -1;
}

}  // namespace

using namespace starmrf::host::detail;

extern "C" {

double* mxGetPr(const mxArray* a) { return static_cast<double*>(a->re); }
double* mxGetPi(const mxArray* a) { return static_cast<double*>(a->im); }
void* mxGetData(const mxArray* a) { return a->re; }
size_t mxGetM(const mxArray* a) { return static_cast<size_t>(a->dims[0]); }

size_t mxGetN(const mxArray* a) {
    size_t n = 1;
    for (size_t i = 1; i < a->dims.size(); ++i) n *= static_cast<size_t>(a->dims[i]);
    return n;
}

mwSize mxGetNumberOfDimensions(const mxArray* a) { return static_cast<mwSize>(a->dims.size()); }
const mwSize* mxGetDimensions(const mxArray* a) { return a->dims.data(); }

size_t mxGetNumberOfElements(const mxArray* a) {
    size_t n = 1;
    for (mwSize e : a->dims) n *= static_cast<size_t>(e);
    return n;
}

mxClassID mxGetClassID(const mxArray* a) { return a->classId; }
bool mxIsChar(const mxArray* a) { return a->classId == mxCHAR_CLASS; }
bool mxIsComplex(const mxArray* a) { return a->complex; }
bool mxIsSparse(const mxArray* a) { return a->sparse; }
bool mxIsDouble(const mxArray* a) { return a->classId == mxDOUBLE_CLASS; }

// As in the real hosts, a sparse array reports the class of its elements, and
// "sparse" is not a class name.
bool mxIsClass(const mxArray* a, const char* name) {
    static const struct { const char* name; mxClassID id; } names[] = {
        {"cell", mxCELL_CLASS},     {"struct", mxSTRUCT_CLASS}, {"logical", mxLOGICAL_CLASS},
        {"char", mxCHAR_CLASS},     {"double", mxDOUBLE_CLASS}, {"single", mxSINGLE_CLASS},
        {"int8", mxINT8_CLASS},     {"uint8", mxUINT8_CLASS},   {"int16", mxINT16_CLASS},
        {"uint16", mxUINT16_CLASS}, {"int32", mxINT32_CLASS},   {"uint32", mxUINT32_CLASS},
        {"int64", mxINT64_CLASS},   {"uint64", mxUINT64_CLASS}, {"function_handle", mxFUNCTION_CLASS},
    };
    for (const auto& n : names)
        if (std::strcmp(n.name, name) == 0) return a->classId == n.id;
    return false;
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classid, mxComplexity flag) {
    return makeArray(classid, flag == mxCOMPLEX, dims, static_cast<std::size_t>(ndim));
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag) {
    mwSize d[2] = {m, n};
    return makeArray(mxDOUBLE_CLASS, flag == mxCOMPLEX, d, 2);
}

mxArray* mxCreateDoubleScalar(double value) {
    mwSize d[2] = {1, 1};
    mxArray* a = makeArray(mxDOUBLE_CLASS, false, d, 2);
    *static_cast<double*>(a->re) = value;
    return a;
}

bool mxIsLogical(const mxArray* a) { return a->classId == mxLOGICAL_CLASS; }
mxLogical* mxGetLogicals(const mxArray* a) {
    return a->classId == mxLOGICAL_CLASS ? static_cast<mxLogical*>(a->re) : nullptr;
}

mxArray* mxCreateLogicalScalar(mxLogical value) {
    mwSize d[2] = {1, 1};
    mxArray* a = makeArray(mxLOGICAL_CLASS, false, d, 2);
    *static_cast<mxLogical*>(a->re) = value ? 1 : 0;
    return a;
}

bool mxIsStruct(const mxArray* a) { return a->classId == mxSTRUCT_CLASS; }

// Names must be non-empty and distinct; the records start with every field
// unset.  As in makeArray, every check and allocation that can end the call
// comes before anything that owns memory of its own.
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** names) {
    if (nfields < 0 || (nfields > 0 && !names)) misuse("mxCreateStructMatrix: bad field list");
    for (int f = 0; f < nfields; ++f) {
        if (!names[f] || !*names[f]) misuse("mxCreateStructMatrix: empty field name");
        for (int g = 0; g < f; ++g)
            if (std::strcmp(names[g], names[f]) == 0) misuse("mxCreateStructMatrix: field name given twice");
    }
    // A record of nfields child pointers is one element of the array; the
    // array is made with one pointer per element, then given whole records.
    mwSize d[2] = {m, n};
    mxArray* a = makeArray(mxSTRUCT_CLASS, false, d, 2);
    std::size_t record = std::size_t(nfields) * sizeof(mxArray*);
    void* block = record && a->count > std::numeric_limits<std::size_t>::max() / record
                      ? nullptr
                      : zeroBlock(a->count * record, 1);
    if (!block) {
        if (!context().active) mxDestroyArray(a);  // in a call, reclaimed with the rest
        outOfMemory();
    }
    std::free(a->re);
    a->re = block;
    a->elementSize = record;
    a->fieldNames.assign(names, names + nfields);
    return a;
}

int mxGetNumberOfFields(const mxArray* a) {
    return a->classId == mxSTRUCT_CLASS ? static_cast<int>(a->fieldNames.size()) : 0;
}

const char* mxGetFieldNameByNumber(const mxArray* a, int field) {
    if (a->classId != mxSTRUCT_CLASS || field < 0 || std::size_t(field) >= a->fieldNames.size()) return nullptr;
    return a->fieldNames[std::size_t(field)].c_str();
}

int mxGetFieldNumber(const mxArray* a, const char* name) { return fieldNumber(a, name); }

mxArray* mxGetFieldByNumber(const mxArray* a, mwIndex index, int field) {
    if (a->classId != mxSTRUCT_CLASS || field < 0 || std::size_t(field) >= a->fieldNames.size() ||
        std::size_t(index) >= a->count)
        return nullptr;
    return *fieldSlot(a, index, field, "mxGetFieldByNumber");
}

mxArray* mxGetField(const mxArray* a, mwIndex index, const char* name) {
    return mxGetFieldByNumber(a, index, fieldNumber(a, name));
}

// The value passes to the struct: it leaves the call's own arrays, so handing
// the struct over hands over its fields.  A value it replaces returns to the
// call, where it counts as created and not destroyed.
void mxSetFieldByNumber(mxArray* a, mwIndex index, int field, mxArray* value) {
    mxArray** slot = fieldSlot(a, index, field, "mxSetFieldByNumber: no such field or element");
    Context& c = context();
    if (value == a) misuse("mxSetFieldByNumber: a struct cannot hold itself");
    mxArray* old = *slot;
    *slot = value;
    if (value && c.active) c.arrays.erase(value);
    if (old && old != value) {
        if (c.active)
            c.arrays.insert(old);
        else
            freeArray(old);
    }
}

void mxSetField(mxArray* a, mwIndex index, const char* name, mxArray* value) {
    mxSetFieldByNumber(a, index, fieldNumber(a, name), value);
}

void mxDestroyArray(mxArray* a) {
    if (!a) return;
    context().arrays.erase(a);
    freeArray(a);
}

// A block from mxCalloc or mxMalloc sits behind a header that holds its
// place in the call's list of live blocks, so that registering and releasing
// it cost O(1), and its size, for the call's count of bytes held.  The header
// is poisoned under AddressSanitizer: a write before the block is reported
// like one past its end.
static void* trackedBlock(size_t n, size_t size, bool zeroed) {
    if (size != 0 && n > (std::numeric_limits<std::size_t>::max() - kBlockHeader) / size) outOfMemory();
    const std::size_t bytes = n * size;
    void* base = nullptr;
    if (zeroed) {
        base = zeroBlock(bytes + kBlockHeader, 1);
    } else if (bytes + kBlockHeader <= context().allocationLimit) {
        base = std::malloc(bytes + kBlockHeader);
        // Filled with NaN bytes where asked (the default), so that a block
        // read before it is written shows in the results.
        if (base && context().freshFill) std::memset(static_cast<char*>(base) + kBlockHeader, 0xFF, bytes);
    }
    if (!base) outOfMemory();
    Context& c = context();
    std::size_t slot = kUntracked;
    if (c.active) {
        slot = c.blocks.size();
        c.blocks.push_back(base);
        c.liveBytes += bytes;
        c.peakBytes = std::max(c.peakBytes, c.liveBytes);
    }
    std::memcpy(base, &slot, sizeof slot);
    std::memcpy(static_cast<char*>(base) + sizeof slot, &bytes, sizeof bytes);
    STANDIN_POISON(base, kBlockHeader);
    return static_cast<char*>(base) + kBlockHeader;
}

void* mxCalloc(size_t n, size_t size) { return trackedBlock(n, size, true); }

void* mxMalloc(size_t n) { return trackedBlock(n, 1, false); }

void mxFree(void* block) {
    if (!block) return;
    void* base = static_cast<char*>(block) - kBlockHeader;
    STANDIN_UNPOISON(base, kBlockHeader);
    std::size_t slot, bytes;
    std::memcpy(&slot, base, sizeof slot);
    std::memcpy(&bytes, static_cast<char*>(base) + sizeof slot, sizeof bytes);
    Context& c = context();
    if (slot != kUntracked && slot < c.blocks.size() && c.blocks[slot] == base) {
        c.liveBytes -= bytes;
        void* last = c.blocks.back();
        c.blocks[slot] = last;
        c.blocks.pop_back();
        if (last != base) {
            STANDIN_UNPOISON(last, kBlockHeader);
            std::memcpy(last, &slot, sizeof slot);
            STANDIN_POISON(last, kBlockHeader);
        }
    }
    std::free(base);
}

}  // extern "C"
