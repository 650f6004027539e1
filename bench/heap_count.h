// heap_count.h: counts the benchmark binary's heap use, for the memory rows.
// SPDX-License-Identifier: MIT
//
// The binary that links heap_count.cpp replaces the global operator new and
// delete. Every allocation bumps one counter; the bytes held are tracked only
// between start_heap_count() and stop_heap_count(), so the timed runs pay a
// single increment and a branch. libzelk imports operator new, so its
// allocations are counted the same way as those of the peer containers.

#ifndef ZELK_BENCH_HEAP_COUNT_H
#define ZELK_BENCH_HEAP_COUNT_H

#include <cstdint>

namespace zelk_bench {

struct HEAP_COUNT {
    std::uint64_t allocations;  // calls of operator new since start_heap_count()
    std::int64_t bytes;         // heap held now by blocks taken since then
};

// Starts tracking from zero. Bytes are malloc's chunks: the usable size of
// each block plus the size word in front of it, which is what the heap gives
// up for the block. Blocks taken before the start must not be freed before
// stop_heap_count().
void start_heap_count();
HEAP_COUNT heap_count();
void stop_heap_count();

}  // namespace zelk_bench

#endif  // ZELK_BENCH_HEAP_COUNT_H
