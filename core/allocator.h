// Memory for the inference core, from whoever calls it.  The core knows no
// host: a gateway hands it an allocator over the host's own (whose blocks the
// host reclaims should the call end through its error exit), a program one
// over the C library's.  Every block the core takes it gives back on every
// road out, refusals included.
//
// allocate(context, count, size, zeroed): count·size bytes (zero-filled when
// zeroed), or null where the request cannot be met, its size overflowing
// included.  An allocator over a host that ends the call on failure never
// returns null.  release(context, block) accepts null.
#pragma once

#include <cstddef>
#include <cstdint>

struct Allocator {
    void* context;
    void* (*allocate)(void* context, std::size_t count, std::size_t size, bool zeroed);
    void (*release)(void* context, void* block);
};

// The refusal of a block that could not be had.
constexpr const char* kOutOfMemory = "Out of memory";

// count elements of T from a: zero-filled (allocZeroed) or as they come
// (allocRaw, for blocks written in full before they are read).
template <typename T>
inline T* allocZeroed(const Allocator& a, std::size_t count) {
    return static_cast<T*>(a.allocate(a.context, count, sizeof(T), true));
}
template <typename T>
inline T* allocRaw(const Allocator& a, std::size_t count) {
    return static_cast<T*>(a.allocate(a.context, count, sizeof(T), false));
}
inline void release(const Allocator& a, void* block) { a.release(a.context, block); }

// Over calloc, malloc and free: for programs and tests without a host.
const Allocator& systemAllocator();
