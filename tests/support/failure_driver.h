// failure_driver.h: runs one allocating call with each of its allocations
// failed in turn and checks what the call promises after every failure.
// SPDX-License-Identifier: MIT

#ifndef ZELK_TESTS_SUPPORT_FAILURE_DRIVER_H
#define ZELK_TESTS_SUPPORT_FAILURE_DRIVER_H

#include <cstdint>
#include <functional>
#include <string>

namespace zelk_test {

// One call under test. The driver runs `setup` (allocations allowed), then
// `operation` with its k-th allocation failing, k = 1, 2, ... until it goes
// through, once failing only the k-th and once failing every allocation from
// the k-th on. After each failure it checks that nothing leaked and calls
// `after_failure`; after the call that went through, `after_success`.
// `allocation_points` is the exact number of allocations the call makes; 0
// means the call must go through with every allocation failing.
struct FAILURE_CASE {
    std::string name;
    std::uint64_t allocation_points;
    std::function<void()> setup;
    std::function<void()> operation;
    std::function<void()> after_failure;
    std::function<void()> after_success;
};

void run(const FAILURE_CASE& c);

// For calls that never fail.
inline void no_check() {}

}  // namespace zelk_test

#endif  // ZELK_TESTS_SUPPORT_FAILURE_DRIVER_H
