// bucket_records.cpp: the cold paths of the bucket records, which no key type changes.
// SPDX-License-Identifier: MIT

#include "zelk/containers/bucket_records.h"

#include <cstring>
#include <new>

namespace zelk_detail {

void BUCKET_RECORDS::GROWTH::discard() noexcept {
    ::operator delete(directory);
    ::operator delete(segment);
    directory = segment = nullptr;
}

void BUCKET_RECORDS::mark_empty(std::uint32_t b) noexcept {
    if (b == 0)
        return;
    const std::uint32_t k = segment_of(b);
    const std::uint32_t i = b - segment_low(k);
    std::uint64_t* const bits = segment_bits(k);
    bits[i / 64] &= ~(std::uint64_t{1} << (i % 64));
    for (std::uint32_t w = 0; w < segment_words(k); ++w) {
        if (bits[w] != 0)
            return;
    }
    directory_bits()[k / 64] &= ~(std::uint64_t{1} << (k % 64));
}

void BUCKET_RECORDS::reserve_segment(GROWTH& growth) const {
    const std::uint32_t k = segment_of(bucket_count);
    growth.k = k;
    if (directory == nullptr || k >= directory->capacity) {
        const std::uint32_t capacity =
            directory == nullptr ? first_directory : 2 * directory->capacity;
        const std::size_t bytes = directory_bytes(capacity);
        growth.directory = ::operator new(bytes);
        std::memset(growth.directory, 0, bytes);
        static_cast<DIRECTORY*>(growth.directory)->capacity = capacity;
    }
    const std::size_t bytes = segment_bytes(k);
    growth.segment = ::operator new(bytes);
    std::memset(growth.segment, 0, bytes);
}

void BUCKET_RECORDS::install(GROWTH& growth) noexcept {
    if (growth.directory != nullptr) {
        DIRECTORY* const larger = static_cast<DIRECTORY*>(growth.directory);
        if (directory != nullptr) {
            std::uintptr_t* const to = reinterpret_cast<std::uintptr_t*>(larger + 1);
            std::memcpy(to, slots(), directory->capacity * sizeof(std::uintptr_t));
            std::memcpy(to + larger->capacity, directory_bits(),
                        directory_words(directory->capacity) * std::size_t{8});
            ::operator delete(directory);
        }
        directory = larger;
        growth.directory = nullptr;
    }
    const std::uintptr_t records = reinterpret_cast<std::uintptr_t>(growth.segment) +
                                   segment_words(growth.k) * std::uintptr_t{8};
    slots()[growth.k] = records - segment_low(growth.k) * sizeof(RECORD);
    growth.segment = nullptr;
}

void BUCKET_RECORDS::open_as_many_as(const BUCKET_RECORDS& other) {
    if (other.directory != nullptr && directory == nullptr) {
        // The directory at its final size, so that only segments follow.
        const std::size_t bytes = directory_bytes(other.directory->capacity);
        directory = static_cast<DIRECTORY*>(::operator new(bytes));
        std::memset(static_cast<void*>(directory), 0, bytes);
        directory->capacity = other.directory->capacity;
    }
    while (bucket_count < other.bucket_count) {
        GROWTH growth;
        reserve(growth);
        open(growth);
    }
}

void BUCKET_RECORDS::take(BUCKET_RECORDS& other) noexcept {
    release();
    directory = other.directory;
    set_bucket_count(other.bucket_count);
    bucket0 = other.bucket0;
    other.reset();
}

void BUCKET_RECORDS::release() noexcept {
    if (directory != nullptr) {
        for (std::uint32_t k = segment_of(bucket_count - 1); k > 0; --k)
            ::operator delete(segment_bits(k));
        ::operator delete(directory);
    }
    reset();
}

const char* BUCKET_RECORDS::check_invariants() const noexcept {
    if (mask() != mask_for(bucket_count))
        return "the mask is the range of the buckets in use less one";
    if (directory == nullptr)
        return bucket_count == 1 ? nullptr : "a directory exists once bucket 1 does";
    const std::uint32_t last = segment_of(bucket_count - 1);
    if (last >= directory->capacity)
        return "the directory has a slot for every segment";
    for (std::uint32_t k = 1; k < directory->capacity; ++k) {
        const bool made = k <= last;
        bool any = false;
        if (made) {
            const std::uint64_t* const bits = segment_bits(k);
            for (std::uint32_t i = 0; i < segment_words(k) * 64; ++i) {
                const bool set = (bits[i / 64] >> (i % 64) & 1u) != 0;
                const std::uint32_t b = segment_low(k) + i;
                const bool occupied =
                    i < segment_records(k) && b < bucket_count && record(b).count != 0;
                if (set != occupied)
                    return "a segment's bit is set exactly while its bucket holds entries";
                any = any || set;
            }
        }
        const bool marked = (directory_bits()[k / 64] >> (k % 64) & 1u) != 0;
        if (marked != any)
            return "a directory bit is set exactly while its segment has a bit set";
    }
    return nullptr;
}

}  // namespace zelk_detail
