// alloc_hooks.cpp: the replaced global operator new and delete.
// SPDX-License-Identifier: MIT

#include "support/alloc_hooks.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

namespace {

#if ZELK_ALLOC_HOOKS_BENCH
// The benchmark's build: one thread, and an allocation pays one increment
// and a branch, as the figures it measures are in part allocations.
template <class T>
using COUNTER = T;
constexpr bool testing = false;
#else
constexpr bool testing = true;
// Atomic, as tests may allocate on several threads at once.
template <class T>
using COUNTER = std::atomic<T>;
#endif

COUNTER<std::uint64_t> total_allocations{0};
COUNTER<std::int64_t> live{0};
COUNTER<std::uint64_t> fail_at{0};  // allocation number that fails; 0: none armed
COUNTER<bool> fail_after{false};
COUNTER<bool> thrown{false};
COUNTER<std::size_t> largest{0};
COUNTER<std::size_t> size_limit{0};  // requests of this size or more fail; 0: none
COUNTER<bool> tracking_bytes{false};
COUNTER<std::int64_t> held_bytes{0};
// Set by start_heap_count() and subtracted in heap_count(), so total_allocations itself never has
// to be reset.
std::uint64_t allocations_at_start = 0;

void raise_largest(std::size_t size) {
#if !ZELK_ALLOC_HOOKS_BENCH
    std::size_t seen = largest;
    // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
    // has stored one as large: with size 64 and seen 32, another thread's 100 ends it.
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
#else
    static_cast<void>(size);
#endif
}

// What the benchmark's build leaves out.
void tests_only() {
    if (!testing)
        std::abort();
}

// A block gives the same figure when taken and when freed, so the two cancel in held_bytes. With
// an 8-byte size_t, a usable size of 24 counts as 32.
std::int64_t chunk_bytes(void* p) {
    return static_cast<std::int64_t>(malloc_usable_size(p) + sizeof(std::size_t));
}

// Counts the allocation and throws when it is the one armed to fail.
void count(std::size_t size) {
    // The increment returns this request's own number even when threads race, and a request that
    // is then refused has still used its number up.
    const std::uint64_t number = ++total_allocations;
    if (!testing)
        return;
    if (fail_at != 0 && (number == fail_at || (fail_after && number > fail_at))) {
        thrown = true;
        throw std::bad_alloc();
    }
    // Leaves thrown unset, so failure_thrown() reports only failures armed by number.
    if (size_limit != 0 && size >= size_limit)
        throw std::bad_alloc();
    raise_largest(size);
}

// Counts a block only once it exists, so a refused request changes neither live nor held_bytes.
void* taken(void* p) {
    if (p == nullptr)
        throw std::bad_alloc();
    if (testing)
        ++live;
    if (tracking_bytes)
        held_bytes += chunk_bytes(p);
    return p;
}

void* allocate(std::size_t size) {
    count(size);
    // malloc(0) may return null, which taken() would report as a failed allocation, so an empty
    // request asks for one byte.
    return taken(std::malloc(size == 0 ? 1 : size));
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    count(size);
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64
    // become 128.
    return taken(std::aligned_alloc(align, (size + align - 1) / align * align));
}

void release(void* p) noexcept {
    // Deleting null is legal and matches no counted allocation, so it must not lower live.
    if (p == nullptr)
        return;
    if (testing)
        --live;
    // Must come before free(), since the size is read from the block itself.
    if (tracking_bytes)
        held_bytes -= chunk_bytes(p);
    std::free(p);
}

}  // namespace

namespace zelk_test {

std::uint64_t allocations() { return total_allocations; }
std::int64_t live_allocations() {
    tests_only();
    return live;
}
std::size_t largest_allocation() {
    tests_only();
    return largest;
}
void reset_largest_allocation() { largest = 0; }

void fail_allocation(std::uint64_t k, bool from_k_on) {
    tests_only();
    // Numbers run from program start, so after 100 allocations k = 1 arms number 101.
    fail_at = total_allocations + k;  // k >= 1: every caller counts from 1
    fail_after = from_k_on;
    thrown = false;
}

void allow_allocations() {
    fail_at = 0;
    fail_after = false;
}

bool failure_thrown() { return thrown; }

void start_heap_count() {
    allocations_at_start = total_allocations;
    held_bytes = 0;
    tracking_bytes = true;
}

// The allocation count goes on rising after stop_heap_count(), while held_bytes then stands still.
HEAP_COUNT heap_count() { return HEAP_COUNT{total_allocations - allocations_at_start, held_bytes}; }

void stop_heap_count() { tracking_bytes = false; }

void fail_allocations_of(std::size_t bytes) { size_limit = bytes; }

}  // namespace zelk_test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// allocate() reports failure by throwing, so the nothrow forms turn that into the null their
// callers test for.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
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
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
// free() needs neither size nor alignment, so every form of delete ends in the same release().
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
