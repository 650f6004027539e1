// alloc_hooks.cpp: the replaced global operator new and delete.

#include "support/alloc_hooks.h"

#include <atomic>
#include <cstdlib>

namespace {

// Atomic, as tests may allocate on several threads at once.
std::atomic<std::uint64_t> total_allocations{0};
std::atomic<std::int64_t> live{0};
std::atomic<std::uint64_t> fail_at{0};  // allocation number that fails; 0: none armed
std::atomic<bool> fail_after{false};
std::atomic<bool> thrown{false};
std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> size_limit{0};  // requests of this size or more fail; 0: none

void* allocate(std::size_t size) {
    const std::uint64_t number = ++total_allocations;
    if (fail_at != 0 && (number == fail_at || (fail_after && number > fail_at))) {
        thrown = true;
        throw std::bad_alloc();
    }
    if (size_limit != 0 && size >= size_limit)
        throw std::bad_alloc();
    std::size_t seen = largest;
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    ++live;
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr)
        return;
    --live;
    std::free(p);
}

}  // namespace

namespace zelk_test {

std::uint64_t allocations() { return total_allocations; }
std::int64_t live_allocations() { return live; }
std::size_t largest_allocation() { return largest; }
void reset_largest_allocation() { largest = 0; }

void fail_allocation(std::uint64_t k, bool from_k_on) {
    fail_at = total_allocations + k;  // k >= 1: every caller counts from 1
    fail_after = from_k_on;
    thrown = false;
}

void allow_allocations() {
    fail_at = 0;
    fail_after = false;
}

bool failure_thrown() { return thrown; }

void fail_allocations_of(std::size_t bytes) { size_limit = bytes; }

}  // namespace zelk_test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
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
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
