/*
 * Serves the Allocator interface from the C library's heap; its context is null and goes unread.
 */
#include "allocator.h"

#include <cstdlib>
#include <limits>

namespace {

void* systemAllocate(void*, std::size_t count, std::size_t size, bool zeroed) {
    // The division finds overflow before any product is formed, and size 0 must not reach it.
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
    const std::size_t bytes = count * size != 0 ? count * size : 1;  // a block of its own, even for nothing
    return zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
}

void systemRelease(void*, void* block) { std::free(block); }

const Allocator kSystem = {nullptr, systemAllocate, systemRelease};

}  // namespace

const Allocator& systemAllocator() { return kSystem; }
