// heap_count.cpp: the replaced global operator new and delete.
// SPDX-License-Identifier: MIT

#include "heap_count.h"

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::uint64_t total_allocations = 0;
// Snapshot of the running total, which is never reset; the count since the start is the difference
// of the two.
std::uint64_t allocations_at_start = 0;
bool tracking_bytes = false;
std::int64_t held_bytes = 0;

// Asks malloc for the block's real size, so release() subtracts exactly what was added without
// storing the requested size. On 64-bit glibc a 1-byte request has 24 usable bytes and counts as
// 32.
std::int64_t chunk_bytes(void* p) {
    return static_cast<std::int64_t>(malloc_usable_size(p) + sizeof(std::size_t));
}

void* allocate(std::size_t size) {
    ++total_allocations;
    // malloc(0) may return null, which would be mistaken for a failure below.
    void* const p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    if (tracking_bytes)
        held_bytes += chunk_bytes(p);
    return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    ++total_allocations;
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc is given a multiple of the alignment: 100 bytes at alignment 64 become 128.
    void* const p = std::aligned_alloc(align, (size + align - 1) / align * align);
    if (p == nullptr)
        throw std::bad_alloc();
    if (tracking_bytes)
        held_bytes += chunk_bytes(p);
    return p;
}

void release(void* p) noexcept {
    // Deleting null is legal, and chunk_bytes() would still charge a size word for it.
    if (p == nullptr)
        return;
    // Must come before free(), as the size is read from the live block.
    if (tracking_bytes)
        held_bytes -= chunk_bytes(p);
    std::free(p);
}

}  // namespace

namespace zelk_bench {

void start_heap_count() {
    allocations_at_start = total_allocations;
    held_bytes = 0;
    tracking_bytes = true;
}

HEAP_COUNT heap_count() { return HEAP_COUNT{total_allocations - allocations_at_start, held_bytes}; }

// Freezes the byte figure; allocations are still counted.
void stop_heap_count() { tracking_bytes = false; }

}  // namespace zelk_bench

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would terminate the program, so failure becomes
    // null here.
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
// Every delete form ends in release(): free() also takes aligned_alloc() blocks and needs neither
// size nor alignment.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
