// What the core tests hand the core as its allocator: blocks from the system
// allocator, the live ones counted, the call numbered failAt (from 0)
// refused, and a release of a block it never gave out noted.
#pragma once

#include "allocator.h"

#include <cstddef>
#include <cstdlib>
#include <set>

struct CountingAllocator {
    std::set<void*> live;
    long calls = 0, failAt = -1;
    bool strayRelease = false;
    Allocator view() { return {this, &allocate, &releaseBlock}; }
    static void* allocate(void* self, std::size_t count, std::size_t size, bool zeroed) {
        CountingAllocator* a = static_cast<CountingAllocator*>(self);
        if (a->calls++ == a->failAt) return nullptr;
        void* block = systemAllocator().allocate(nullptr, count, size, zeroed);
        if (block) a->live.insert(block);
        return block;
    }
    static void releaseBlock(void* self, void* block) {
        CountingAllocator* a = static_cast<CountingAllocator*>(self);
        if (!block) return;
        if (a->live.erase(block) == 0) a->strayRelease = true;
        std::free(block);
    }
};
