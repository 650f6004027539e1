// alloc_hooks.h: counting, failure-injecting global operator new for tests and benchmarks.
// SPDX-License-Identifier: MIT
//
// The test binaries and the map harness replace the global operator new and
// delete with alloc_hooks.cpp. libzelk imports operator new, so its
// allocations are counted here too, and any of them can be made to throw
// std::bad_alloc. The counters are atomic, as tests allocate on several
// threads. The benchmark builds it with ZELK_ALLOC_HOOKS_BENCH=1: one thread,
// plain counters, only allocations and heap bytes counted, so that a timed
// allocation pays one increment and a branch; there failure injection and
// the live and largest counts abort.

#ifndef ZELK_TESTS_SUPPORT_ALLOC_HOOKS_H
#define ZELK_TESTS_SUPPORT_ALLOC_HOOKS_H

#include <cstddef>
#include <cstdint>
#include <new>

namespace zelk_test {

// Allocations made through operator new since the program started.
std::uint64_t allocations();
// Allocations not yet released.
std::int64_t live_allocations();
// The largest size asked of operator new since the last call of
// reset_largest_allocation() (or since the program started).
std::size_t largest_allocation();
void reset_largest_allocation();

// Makes the k-th allocation from now on (k >= 1) throw std::bad_alloc; with
// `from_k_on`, every allocation after it fails too, until allow_allocations().
void fail_allocation(std::uint64_t k, bool from_k_on = false);
void allow_allocations();
// True once an armed failure has been thrown since the last arming.
bool failure_thrown();

// Heap held, for the benchmark's memory figures: between start_heap_count()
// and stop_heap_count(), each block's malloc chunk (its usable size plus the
// size word in front of it, what the heap gives up for it) is added when
// taken and subtracted when freed. Blocks taken before the start must not be
// freed before the stop.
struct HEAP_COUNT {
    std::uint64_t allocations;  // calls of operator new since start_heap_count()
    std::int64_t bytes;         // heap held now by blocks taken since then
};
void start_heap_count();
HEAP_COUNT heap_count();
void stop_heap_count();

// Makes every request of `bytes` or more throw std::bad_alloc, as a heap
// without large blocks would; 0 lifts the limit.
void fail_allocations_of(std::size_t bytes);

// Refuses requests of `bytes` or more while it lives.
class LARGE_ALLOCATIONS_FAIL {
public:
    explicit LARGE_ALLOCATIONS_FAIL(std::size_t bytes) { fail_allocations_of(bytes); }
    ~LARGE_ALLOCATIONS_FAIL() { fail_allocations_of(0); }
    LARGE_ALLOCATIONS_FAIL(const LARGE_ALLOCATIONS_FAIL&) = delete;
    LARGE_ALLOCATIONS_FAIL& operator=(const LARGE_ALLOCATIONS_FAIL&) = delete;
};

// Counts the allocations made between its construction and count().
class ALLOCATION_COUNTER {
public:
    ALLOCATION_COUNTER() : start(allocations()) {}
    std::uint64_t count() const { return allocations() - start; }

private:
    std::uint64_t start;
};

// Fails every allocation while it lives.
class NO_ALLOCATIONS {
public:
    NO_ALLOCATIONS() { fail_allocation(1, true); }
    ~NO_ALLOCATIONS() { allow_allocations(); }
    NO_ALLOCATIONS(const NO_ALLOCATIONS&) = delete;
    NO_ALLOCATIONS& operator=(const NO_ALLOCATIONS&) = delete;
};

// Runs `operation` with its k-th allocation failing, for k = 1, 2, ... until
// a run completes without an injected failure. After each failed run,
// `check(k)` is called (with allocations allowed again) to verify what the
// operation promises on failure. `setup` prepares fresh state before each run.
// Returns the number of allocation points found, that is the k that
// succeeded minus one.
template <class SETUP, class OPERATION, class CHECK>
std::uint64_t for_each_allocation_failure(SETUP setup, OPERATION operation, CHECK check,
                                          bool from_k_on = false) {
    for (std::uint64_t k = 1;; ++k) {
        setup();
        bool failed = false;
        fail_allocation(k, from_k_on);
        try {
            operation();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        const bool injected = failure_thrown();
        allow_allocations();
        if (!failed) {
            return k - 1;
        }
        if (!injected) {
            return k - 1;  // a real failure: let the caller's checks see it
        }
        check(k);
    }
}

}  // namespace zelk_test

#endif  // ZELK_TESTS_SUPPORT_ALLOC_HOOKS_H
