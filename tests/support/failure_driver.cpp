// failure_driver.cpp: the driver of failure_driver.h.
// SPDX-License-Identifier: MIT

#include "support/failure_driver.h"

#include <gtest/gtest.h>

#include <new>

#include "support/alloc_hooks.h"

namespace zelk_test {

void run(const FAILURE_CASE& c) {
    SCOPED_TRACE(c.name);
    if (c.allocation_points == 0) {
        c.setup();
        bool threw = false;
        {
            // gtest allocates: nothing but the call itself may run in here.
            NO_ALLOCATIONS none;
            try {
                c.operation();
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        }
        // Checked after NO_ALLOCATIONS is gone, as a failure message needs the heap; a failure
        // returns here, so after_success is not called.
        ASSERT_FALSE(threw) << "the call allocated";
        SCOPED_TRACE("after the call");
        c.after_success();
        return;
    }
    for (bool from_k_on : {false, true}) {
        SCOPED_TRACE(from_k_on ? "failing from the k-th allocation on"
                               : "failing the k-th allocation");
        std::int64_t live = 0;
        const std::uint64_t points = for_each_allocation_failure(
            [&] {
                c.setup();
                // Taken last, so that what setup itself allocates belongs to the baseline.
                live = live_allocations();
            },
            [&] { c.operation(); },
            [&](std::uint64_t k) {
                // Read before the trace and the messages below, whose own allocations would be
                // counted as leaks.
                const std::int64_t now = live_allocations();
                EXPECT_EQ(live, now) << "allocations left behind after failing allocation " << k;
                SCOPED_TRACE("after failing allocation " + std::to_string(k));
                c.after_failure();
            },
            from_k_on);
        // A call with 3 allocations fails at k = 1, 2 and 3 and goes through at k = 4, which gives
        // 3. EXPECT lets after_success run even when the number differs.
        EXPECT_EQ(c.allocation_points, points) << "allocation points found";
        SCOPED_TRACE("after the call that went through");
        c.after_success();
    }
}

}  // namespace zelk_test
