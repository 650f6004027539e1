// layout_probe.cpp: where the library's objects keep the fields that the gdb
// printers read, measured on the real types, one "name offset size" line each
// in the names and order of zelk_printers.print_layout. check_layout.sh
// compares the two, so a layout change fails the suite until the printers'
// table follows it.
// SPDX-License-Identifier: MIT
//
// Public members are measured directly. Private ones are found by value: the
// one offset whose contents track a known quantity (a count, the address of
// the end) through several states of the object. Anything not found once and
// only once reads "not found", which the comparison reports.

#include <stddef.h>
#include <stdio.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "zelk/containers/caseless_keys.h"
#include "zelk/containers/linear_hash_table.h"
#include "zelk/containers/zelk_obj_list.h"
#include "zelk/containers/zelk_obj_map.h"
#include "zelk/file/zelk_file.h"

class ZELK_OBJ {};

namespace {

using TABLE = zelk_detail::LINEAR_HASH_TABLE<zelk_detail::CASELESS_KEYS, ZELK_OBJ*>;
using zelk_detail::LINKS;

const std::size_t POINTER = sizeof(void*);
const std::size_t NOT_FOUND = ~std::size_t{0};

struct FIELD {
    std::size_t offset;
    std::size_t size;
};
std::map<std::string, FIELD> layout;

std::uint64_t word_at(const void* object, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    std::memcpy(&value, static_cast<const char*>(object) + offset, width);  // little-endian
    return value;
}

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Offsets in [0, size) at which, in every (object, value) pair, the object
// holds the value in a word of `width` bytes.
template <class OBJECT>
std::vector<std::size_t> offsets_holding(
    const std::vector<std::pair<const OBJECT*, std::uint64_t>>& states, std::size_t width) {
    std::vector<std::size_t> found;
    for (std::size_t offset = 0; offset + width <= sizeof(OBJECT); offset += width) {
        bool all = true;
        for (const auto& state : states)
            all = all && word_at(state.first, offset, width) == state.second;
        if (all)
            found.push_back(offset);
    }
    return found;
}

// The field found once and only once, with the widest word that holds it.
template <class OBJECT>
FIELD unique_field(const std::vector<std::pair<const OBJECT*, std::uint64_t>>& states) {
    for (std::size_t width = 8; width >= 4; width /= 2) {
        const std::vector<std::size_t> found = offsets_holding(states, width);
        if (found.size() == 1)
            return {found[0], width};
    }
    return {NOT_FOUND, 0};
}

std::string key_number(int i) { return "key " + std::to_string(i); }

void measure_map() {
    // The table and its entries, from their own types.
    // Tables built in memory filled with 0xA5, so that padding beside a
    // field never reads as part of it.
    struct TABLES {
        alignas(TABLE) unsigned char storage[6][sizeof(TABLE)];
        TABLE* table[6];
        TABLES() {
            std::memset(storage, 0xA5, sizeof storage);
            for (int t = 0; t < 6; ++t)
                table[t] = new (storage[t]) TABLE();
        }
        ~TABLES() {
            for (int t = 0; t < 6; ++t)
                table[t]->~TABLE();
        }
        TABLE& operator[](int t) { return *table[t]; }
    } tables;
    const int counts[6] = {0, 1, 5, 9, 13, 40};
    std::vector<std::pair<const TABLE*, std::uint64_t>> sizes, buckets;
    for (int t = 0; t < 6; ++t) {
        for (int i = 0; i < counts[t]; ++i) {
            const std::string key = key_number(i);
            tables[t].set(key.c_str(), key.size(), nullptr);
        }
        sizes.push_back({&tables[t], tables[t].size()});
        buckets.push_back({&tables[t], tables[t].buckets()});
    }
    layout["table.entry_count"] = unique_field(sizes);
    layout["table.bucket_count"] = unique_field(buckets);
    layout["table.sequence"] = {
        static_cast<std::size_t>(address(tables[0].end()) - address(&tables[0])), sizeof(LINKS)};
    layout["links.next"] = {offsetof(LINKS, next), sizeof(LINKS::next)};
    layout["links.prev"] = {offsetof(LINKS, prev), sizeof(LINKS::prev)};

    const TABLE::ENTRY* const entry = TABLE::entry(tables[1].begin());
    const std::uintptr_t at = address(entry);
    layout["entry.value"] = {address(&entry->value) - at, sizeof(entry->value)};
    layout["entry.key_size"] = {address(&entry->key_size) - at, sizeof(entry->key_size)};
    layout["entry.key"] = {address(entry->key()) - at, 0};

    // The table in the map: an empty table's sentinel points at itself.
    const ZELK_OBJ_MAP empty;
    std::size_t sentinel = NOT_FOUND;
    for (std::size_t offset = 0; offset + POINTER <= sizeof(ZELK_OBJ_MAP); offset += POINTER) {
        if (word_at(&empty, offset, POINTER) == address(&empty) + offset) {
            sentinel = offset;
            break;
        }
    }
    const std::size_t table_offset = sentinel - layout["table.sequence"].offset;
    layout["map.table"] = {sentinel == NOT_FOUND ? NOT_FOUND : table_offset, sizeof(TABLE)};

    // The iterator: at the end in a new map, on the first entry after a reset.
    ZELK_OBJ_MAP one;
    one.set_at("only", nullptr);
    ZELK_OBJ_MAP walked(one);
    walked.reset_iterator();
    const std::uintptr_t walked_first = static_cast<std::uintptr_t>(
        word_at(&walked, table_offset + layout["table.sequence"].offset, POINTER));
    layout["map.iterator"] = unique_field<ZELK_OBJ_MAP>({{&empty, address(&empty) + sentinel},
                                                         {&one, address(&one) + sentinel},
                                                         {&walked, walked_first}});
}

ZELK_OBJ objects[4];

void measure_list() {
    ZELK_OBJ_LIST lists[4];
    std::vector<std::pair<const ZELK_OBJ_LIST*, std::uint64_t>> sizes;
    for (int n = 0; n < 4; ++n) {
        for (int i = 0; i < n; ++i)
            lists[n].add_at_tail(&objects[i]);
        sizes.push_back({&lists[n], static_cast<std::uint64_t>(n)});
    }
    layout["list.size"] = unique_field(sizes);

    // An empty list's sentinel points at itself; so does its cursor.
    std::size_t sentinel = NOT_FOUND;
    for (std::size_t offset = 0; offset + POINTER <= sizeof(ZELK_OBJ_LIST); offset += POINTER) {
        if (word_at(&lists[0], offset, POINTER) == address(&lists[0]) + offset) {
            sentinel = offset;
            break;
        }
    }
    layout["list.sentinel"] = {sentinel, 2 * POINTER};

    // A node: its first word links to the next one; the object is stored in it.
    const std::uintptr_t head = static_cast<std::uintptr_t>(word_at(&lists[3], sentinel, POINTER));
    const void* const node = reinterpret_cast<const void*>(head);
    const std::uintptr_t second = static_cast<std::uintptr_t>(word_at(node, 0, POINTER));
    const std::uintptr_t third =
        static_cast<std::uintptr_t>(word_at(reinterpret_cast<const void*>(second), 0, POINTER));
    std::size_t value = NOT_FOUND;
    for (std::size_t offset = 0; offset < 3 * POINTER; offset += POINTER) {  // two links, a value
        if (word_at(node, offset, POINTER) == address(&objects[0]) &&
            word_at(reinterpret_cast<const void*>(second), offset, POINTER) == address(&objects[1]))
            value = offset;
    }
    layout["list_node.next"] = {second != 0 && third != 0 ? 0 : NOT_FOUND, POINTER};
    layout["list_node.value"] = {value, POINTER};

    // The cursor: at the end after a walk, on the second element after one step.
    ZELK_OBJ_LIST& stepped = lists[3];
    stepped.reset_head_position();
    stepped.get_next_value();
    ZELK_OBJ_LIST& ended = lists[1];
    ended.reset_head_position();
    ended.get_next_value();
    layout["list.position"] =
        unique_field<ZELK_OBJ_LIST>({{&lists[0], address(&lists[0]) + sentinel},
                                     {&ended, address(&ended) + sentinel},
                                     {&stepped, second}});
}

void measure_file(const char* path) {
    ZELK_FILE closed;
    ZELK_FILE opened;
    if (!opened.open_file(path, ZELK_FILE::OPEN_READ_ONLY)) {
        layout["file.stream"] = {NOT_FOUND, 0};
        return;
    }
    // The one word that is null with no file open and a stream with one.
    std::size_t stream = NOT_FOUND;
    int found = 0;
    for (std::size_t offset = 0; offset + POINTER <= sizeof(ZELK_FILE); offset += POINTER) {
        if (word_at(&closed, offset, POINTER) == 0 && word_at(&opened, offset, POINTER) != 0) {
            stream = offset;
            ++found;
        }
    }
    layout["file.stream"] = {found == 1 ? stream : NOT_FOUND, POINTER};
#if defined(__GLIBC__)
    layout["FILE.fileno"] = {offsetof(FILE, _fileno), sizeof(int)};
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: layout_probe READABLE_FILE\n");
        return 2;
    }
    measure_map();
    measure_list();
    measure_file(argv[1]);
    std::printf("pointer %zu\n", POINTER);
    for (const auto& field : layout) {
        if (field.second.offset == NOT_FOUND)
            std::printf("%s not found\n", field.first.c_str());
        else
            std::printf("%s %zu %zu\n", field.first.c_str(), field.second.offset,
                        field.second.size);
    }
    return 0;
}
