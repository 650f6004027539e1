// list_fuzz.cpp: the object list and its cursor against a plain sequence
// with an index.
// SPDX-License-Identifier: MIT
//
// An input is a sequence of operations on two lists (the one in use and a
// second one that copies and swaps reach): all twelve operations, copy
// construction and assignment. The reference keeps the elements in a vector
// and the cursor as an index into it, the vector's size standing for the end.
// After every operation the read-only answers are compared; every few
// operations, and at the end, the whole list is walked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "zelk/containers/zelk_obj_list.h"

class ZELK_OBJ {
public:
    int id;
};

namespace {

const char TARGET[] = "list";
const unsigned CHECK_EVERY = 32;
// Bulk insertions stop adding elements once a list holds this many, so that
// checking the whole walk stays cheap.
const std::size_t BULK_LIMIT = 512;

// Few distinct objects, so that one object often stands several times.
ZELK_OBJ objects[8];

ZELK_OBJ* object_from(std::uint8_t byte) {
    const unsigned pick = byte % 9u;
    return pick == 8 ? nullptr : &objects[pick];
}

std::string shown(const ZELK_OBJ* object) {
    return object == nullptr ? std::string("null") : "object " + std::to_string(object - objects);
}

struct REFERENCE {
    std::vector<ZELK_OBJ*> items;
    std::size_t position = 0;  // index of the cursor's element; items.size() is the end

    bool at_end() const { return position == items.size(); }

    void add_at_head(ZELK_OBJ* object) {
        items.insert(items.begin(), object);
        ++position;  // the same element, or still the end
    }
    void add_at_tail(ZELK_OBJ* object) {
        const bool was_at_end = at_end();
        items.push_back(object);
        if (was_at_end)
            position = items.size();
    }
    ZELK_OBJ* head() const { return items.empty() ? nullptr : items.front(); }
    ZELK_OBJ* tail() const { return items.empty() ? nullptr : items.back(); }
    ZELK_OBJ* prev() const { return position == 0 ? nullptr : items[position - 1]; }
    ZELK_OBJ* next() { return at_end() ? nullptr : items[position++]; }
    ZELK_OBJ* remove_from_head() {
        if (items.empty())
            return nullptr;
        ZELK_OBJ* const object = items.front();
        items.erase(items.begin());
        // On the first element the cursor moves to the second, now first.
        if (position > 0)
            --position;
        return object;
    }
    ZELK_OBJ* remove_from_tail() {
        if (items.empty())
            return nullptr;
        ZELK_OBJ* const object = items.back();
        items.pop_back();
        // On the last element the cursor moves to the end.
        if (position > items.size())
            position = items.size();
        return object;
    }
    void clear() {
        items.clear();
        position = 0;
    }
};

// The list as a member, so that it is always destroyed as its own type: it
// has no virtual destructor.
struct HELD {
    HELD() = default;
    explicit HELD(const ZELK_OBJ_LIST& from) : list(from) {}
    ZELK_OBJ_LIST list;
};

struct SLOT {
    std::optional<HELD> held{std::in_place};
    ZELK_OBJ_LIST& list() { return held->list; }
    const ZELK_OBJ_LIST& list() const { return held->list; }
    REFERENCE reference;
};

std::string state(const REFERENCE& reference) {
    return " (list of " + std::to_string(reference.items.size()) + ", cursor at " +
           std::to_string(reference.position) + ")";
}

void expect(const char* what, ZELK_OBJ* got, ZELK_OBJ* want, const REFERENCE& reference) {
    ZELK_FUZZ_CHECK(
        TARGET, got == want,
        std::string(what) + " gave " + shown(got) + ", expected " + shown(want) + state(reference));
}

// The read-only answers, which move nothing.
void check_quietly(const ZELK_OBJ_LIST& list, const REFERENCE& reference) {
    ZELK_FUZZ_CHECK(TARGET, list.is_empty() == reference.items.empty(),
                    "is_empty" + state(reference));
    expect("get_head", list.get_head(), reference.head(), reference);
    expect("get_tail", list.get_tail(), reference.tail(), reference);
    expect("get_prev_value", list.get_prev_value(), reference.prev(), reference);
}

// The whole list, walked from the head with get_prev_value checked at every
// step; then the cursor is put back where the reference's stands by stepping
// from the head again.
void check_walk(SLOT& slot) {
    ZELK_OBJ_LIST& list = slot.list();
    REFERENCE reference = slot.reference;
    list.reset_head_position();
    reference.position = 0;
    for (std::size_t i = 0; i <= reference.items.size(); ++i) {
        expect("walk", list.get_next_value(), reference.next(), reference);
        expect("get_prev_value in a walk", list.get_prev_value(), reference.prev(), reference);
    }
    expect("walk past the end", list.get_next_value(), nullptr, reference);

    list.reset_head_position();
    for (std::size_t i = 0; i < slot.reference.position; ++i)
        list.get_next_value();
    check_quietly(list, slot.reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelk_fuzz::INPUT in(data, size);
    SLOT slots[2];
    SLOT* current = &slots[0];
    SLOT* other = &slots[1];

    for (unsigned done = 1; !in.done(); ++done) {
        ZELK_OBJ_LIST& list = current->list();
        REFERENCE& reference = current->reference;
        const std::uint8_t op = in.byte();
        switch (op % 16u) {
            case 0: {
                ZELK_OBJ* const object = object_from(in.byte());
                list.add_at_head(object);
                reference.add_at_head(object);
                break;
            }
            case 1: {
                ZELK_OBJ* const object = object_from(in.byte());
                list.add_at_tail(object);
                reference.add_at_tail(object);
                break;
            }
            case 2:
                list.reset_head_position();
                reference.position = 0;
                break;
            case 3:
            case 4:
                expect("get_next_value", list.get_next_value(), reference.next(), reference);
                break;
            case 5:
                expect("remove_from_head", list.remove_from_head(), reference.remove_from_head(),
                       reference);
                break;
            case 6:
                expect("remove_from_tail", list.remove_from_tail(), reference.remove_from_tail(),
                       reference);
                break;
            case 7:
                list.remove_all();
                reference.clear();
                break;
            case 8:
                list.delete_all_entries();
                reference.clear();
                break;
            case 9: {
                // Several elements at once, at the head or the tail by the bits
                // of one byte, to build longer lists in few bytes.
                const std::uint8_t ends = in.byte();
                for (unsigned bit = 0; bit < 8 && reference.items.size() < BULK_LIMIT; ++bit) {
                    ZELK_OBJ* const object = object_from(static_cast<std::uint8_t>(done + bit));
                    if ((static_cast<unsigned>(ends) >> bit & 1u) != 0) {
                        list.add_at_head(object);
                        reference.add_at_head(object);
                    } else {
                        list.add_at_tail(object);
                        reference.add_at_tail(object);
                    }
                }
                break;
            }
            case 10: {
                // A copy of a copy whose original is gone: nothing may be shared.
                const ZELK_OBJ_LIST copy(list);
                current->held.reset();
                current->held.emplace(copy);
                break;
            }
            case 11:
                other->list() = list;
                other->reference = reference;
                break;
            case 12:
                std::swap(current, other);
                break;
            case 13: {
                ZELK_OBJ_LIST& same = list;
                list = same;
                break;
            }
            case 14:
                expect("remove_from_head", list.remove_from_head(), reference.remove_from_head(),
                       reference);
                break;
            default:
                expect("remove_from_tail", list.remove_from_tail(), reference.remove_from_tail(),
                       reference);
                break;
        }
        check_quietly(current->list(), current->reference);
        if (done % CHECK_EVERY == 0)
            check_walk(*current);
    }
    check_walk(slots[0]);
    check_walk(slots[1]);
    return 0;
}
