// alloc_failure_test.cpp: every allocating call, failed at each of its
// allocations in turn, keeps the promise its header makes; calls that do not
// allocate run with every allocation failing.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/alloc_hooks.h"
#include "support/temp_dir.h"
#include "zelk/containers/zelk_obj_list.h"
#include "zelk/containers/zelk_obj_map.h"
#include "zelk/file/zelk_file.h"
#include "zelk/text/string_helpers.h"

class ZELK_OBJ {
public:
    int id;
};

namespace {
ZELK_OBJ objects[64];
}  // namespace

// Failure messages name the objects instead of printing addresses.
static void PrintTo(ZELK_OBJ* object, std::ostream* os) {
    if (object == nullptr)
        *os << "null";
    else if (object >= objects && object < objects + 64)
        *os << "objects[" << object - objects << "]";
    else
        *os << static_cast<const void*>(object);
}

namespace {

// One call under test. The driver runs `setup` (allocations allowed), then
// `operation` with its k-th allocation failing, k = 1, 2, ... until it goes
// through, once failing only the k-th and once failing every allocation from
// the k-th on. After each failure it checks that nothing leaked and calls
// `after_failure`; after the call that went through, `after_success`.
// `allocation_points` is the exact number of allocations the call makes; 0
// means the call must go through with every allocation failing.
struct CASE {
    std::string name;
    std::uint64_t allocation_points;
    std::function<void()> setup;
    std::function<void()> operation;
    std::function<void()> after_failure;
    std::function<void()> after_success;
};

void run(const CASE& c) {
    SCOPED_TRACE(c.name);
    if (c.allocation_points == 0) {
        c.setup();
        bool threw = false;
        {
            // gtest allocates: nothing but the call itself may run in here.
            zelk_test::NO_ALLOCATIONS none;
            try {
                c.operation();
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        }
        ASSERT_FALSE(threw) << "the call allocated";
        SCOPED_TRACE("after the call");
        c.after_success();
        return;
    }
    for (bool from_k_on : {false, true}) {
        SCOPED_TRACE(from_k_on ? "failing from the k-th allocation on"
                               : "failing the k-th allocation");
        std::int64_t live = 0;
        const std::uint64_t points = zelk_test::for_each_allocation_failure(
            [&] {
                c.setup();
                live = zelk_test::live_allocations();
            },
            [&] { c.operation(); },
            [&](std::uint64_t k) {
                const std::int64_t now = zelk_test::live_allocations();
                EXPECT_EQ(live, now) << "allocations left behind after failing allocation " << k;
                SCOPED_TRACE("after failing allocation " + std::to_string(k));
                c.after_failure();
            },
            from_k_on);
        EXPECT_EQ(c.allocation_points, points) << "allocation points found";
        SCOPED_TRACE("after the call that went through");
        c.after_success();
    }
}

// For calls that never fail.
void no_check() {}

// ---- the object map

using WALK = std::vector<std::pair<std::string, ZELK_OBJ*>>;

// The entries from the iterator on, leaving it at the end. Stops after 1000
// entries, so that a sequence that has become a cycle still ends.
WALK rest_of_walk(ZELK_OBJ_MAP& map) {
    WALK out;
    std::string key;
    while (out.size() < 1000) {
        key = "\x01unset";
        ZELK_OBJ* const object = map.get_next_entry(key);
        if (object == nullptr && key == "\x01unset")
            break;
        out.emplace_back(key, object);
    }
    return out;
}

WALK walk(ZELK_OBJ_MAP& map) {
    map.reset_iterator();
    return rest_of_walk(map);
}

std::string upper_case(std::string key) {
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    return key;
}

// A map, with its walk taken just before the call under test.
struct MAP_STATE {
    std::optional<ZELK_OBJ_MAP> map;
    WALK all;   // the whole walk
    WALK rest;  // the walk from the iterator on
};

// `n` entries "<prefix>0" ... with objects from `first_object` on, and the
// iterator `ahead` entries into the walk (at the end when ahead == n).
void build(MAP_STATE& s, std::size_t n, std::size_t ahead, const std::string& prefix = "entry",
           std::size_t first_object = 0) {
    s.map.emplace();
    for (std::size_t i = 0; i < n; ++i)
        s.map->set_at(prefix + std::to_string(i), &objects[(first_object + i) % 64]);
    s.all = walk(*s.map);
    s.rest.assign(s.all.begin() + static_cast<std::ptrdiff_t>(ahead), s.all.end());
    s.map->reset_iterator();
    std::string key;
    for (std::size_t i = 0; i < ahead; ++i)
        s.map->get_next_entry(key);
}

// The map walks `rest` from its iterator and `all` from its start, and finds
// every entry of `all` in upper case too. Leaves the iterator at the end.
void expect_map(ZELK_OBJ_MAP& map, const WALK& all, const WALK& rest, const char* which = "map") {
    SCOPED_TRACE(which);
    EXPECT_EQ(rest, rest_of_walk(map)) << "walk from the iterator";
    EXPECT_EQ(all, walk(map)) << "whole walk";
    for (const auto& e : all) {
        EXPECT_EQ(e.second, map.look_up(e.first)) << e.first;
        EXPECT_EQ(e.second, map.look_up(upper_case(e.first))) << e.first;
    }
}

// set_at of a key the map lacks, in a map of `n` entries with the iterator
// `ahead` entries in.
CASE new_key(const std::string& name, std::size_t n, std::size_t ahead, std::uint64_t points) {
    const std::string fresh = "a new key, longer than any small-string buffer";
    // What a call that goes through leaves: the same map filled without any
    // failure, and the iterator still on its entry, wherever a split put it.
    MAP_STATE reference;
    build(reference, n, ahead);
    reference.map->set_at(fresh, &objects[63]);
    WALK after = walk(*reference.map);
    WALK after_rest;
    if (ahead < n) {
        const std::string& on = reference.rest.front().first;
        std::size_t i = 0;
        while (i < after.size() && after[i].first != on)
            ++i;
        after_rest.assign(after.begin() + static_cast<std::ptrdiff_t>(i), after.end());
    }

    auto s = std::make_shared<MAP_STATE>();
    return {name,
            points,
            [=] { build(*s, n, ahead); },
            [=] { s->map->set_at(fresh, &objects[63]); },
            [=] {
                expect_map(*s->map, s->all, s->rest);
                EXPECT_EQ(nullptr, s->map->look_up(fresh));
                // Unchanged means the next insertion behaves as if nothing failed.
                s->map->set_at(fresh, &objects[63]);
                EXPECT_EQ(after, walk(*s->map)) << "walk after inserting again";
            },
            [=] { expect_map(*s->map, after, after_rest); }};
}

// Copy-construction of a map of `n` entries with the iterator `ahead` in.
CASE map_copy(const std::string& name, std::size_t n, std::size_t ahead, std::uint64_t points) {
    struct STATE {
        MAP_STATE source;
        std::optional<ZELK_OBJ_MAP> copy;
    };
    auto s = std::make_shared<STATE>();
    return {name,
            points,
            [=] {
                build(s->source, n, ahead);
                s->copy.reset();
            },
            [=] { s->copy.emplace(*s->source.map); },
            [=] {
                EXPECT_FALSE(s->copy.has_value());
                expect_map(*s->source.map, s->source.all, s->source.rest, "source");
            },
            [=] {
                expect_map(*s->copy, s->source.all, s->source.rest, "copy");
                expect_map(*s->source.map, s->source.all, s->source.rest, "source");
            }};
}

// Assignment of a map of `n` entries (iterator `ahead` in) to one of
// `target_n` entries (iterator `target_ahead` in).
CASE map_assignment(const std::string& name, std::size_t target_n, std::size_t target_ahead,
                    std::size_t n, std::size_t ahead, std::uint64_t points) {
    struct STATE {
        MAP_STATE target;
        MAP_STATE source;
    };
    auto s = std::make_shared<STATE>();
    return {name,
            points,
            [=] {
                build(s->target, target_n, target_ahead, "target entry ", 32);
                build(s->source, n, ahead);
            },
            [=] { *s->target.map = *s->source.map; },
            [=] {
                expect_map(*s->target.map, s->target.all, s->target.rest, "target");
                expect_map(*s->source.map, s->source.all, s->source.rest, "source");
            },
            [=] {
                expect_map(*s->target.map, s->source.all, s->source.rest, "target");
                expect_map(*s->source.map, s->source.all, s->source.rest, "source");
                for (const auto& e : s->target.all)
                    EXPECT_EQ(nullptr, s->target.map->look_up(e.first)) << e.first;
            }};
}

}  // namespace

TEST(alloc_failure, map_calls_keep_their_promise_at_every_failing_allocation) {
    // Copy costs: one allocation per entry and, once the map has more than
    // one bucket (from the fifth entry on), one for the directory of bucket
    // records and one per segment of records (buckets 1, 2-3, 4-7, 8-15 ...).
    const std::vector<CASE> cases = {
        new_key("new key into an empty map", 0, 0, 1),
        new_key("new key, 13 entries in 4 buckets: no bucket opened", 13, 5, 1),
        new_key("new key, 12 entries: opens bucket 3 within the range of 4", 12, 7, 1),
        new_key("new key, 4 entries: opens bucket 1, range 1 -> 2, a directory and a segment", 4, 1, 3),
        new_key("new key, 16 entries: opens bucket 4, range 4 -> 8, a segment", 16, 9, 2),
        new_key("new key, 64 entries: opens bucket 16, range 16 -> 32, iterator at the end", 64, 64,
                2),
        map_copy("copy of 1 entry", 1, 0, 1),
        map_copy("copy of 4 entries in one bucket", 4, 2, 4),
        map_copy("copy of 5 entries in 2 buckets", 5, 3, 7),
        map_copy("copy of 40 entries in 10 buckets, iterator at the end", 40, 40, 45),
        map_assignment("assignment of 40 entries to 1", 1, 0, 40, 17, 45),
        map_assignment("assignment of 5 entries to 20", 20, 11, 5, 5, 7),
    };
    for (const CASE& one : cases)
        run(one);
}

TEST(alloc_failure, map_key_copy_failure_leaves_iterator_on_entry) {
    // Keys longer than key_out's own buffer: copying one allocates.
    struct STATE {
        MAP_STATE map;
        std::string key_out;
        ZELK_OBJ* got = nullptr;
    };
    auto s = std::make_shared<STATE>();
    run({"get_next_entry of a 53-byte key into an empty string", 1,
         [=] {
             build(s->map, 3, 1, "an entry whose key is longer than fifteen bytes, no ");
             std::string().swap(s->key_out);
             s->got = nullptr;
         },
         [=] { s->got = s->map.map->get_next_entry(s->key_out); },
         [=] { expect_map(*s->map.map, s->map.all, s->map.rest); },
         [=] {
             EXPECT_EQ(s->map.rest.front().first, s->key_out);
             EXPECT_EQ(s->map.rest.front().second, s->got);
             const WALK after(s->map.rest.begin() + 1, s->map.rest.end());
             expect_map(*s->map.map, s->map.all, after);
         }});
}

TEST(alloc_failure, map_calls_that_do_not_allocate_run_with_every_allocation_failing) {
    // Results go to these locals inside the failing scope and are checked after.
    struct STATE {
        MAP_STATE map;
        std::array<std::string, 48> keys;
        std::array<ZELK_OBJ*, 48> got{};
        std::size_t walked = 0;
        ZELK_OBJ* found = nullptr;
        ZELK_OBJ* missing = nullptr;
        std::optional<ZELK_OBJ_MAP> other;
        std::int64_t live = 0;
    };
    auto s = std::make_shared<STATE>();
    const std::string long_absent = "an absent key, longer than any small-string buffer";
    auto build_40 = [=] {
        build(s->map, 40, 13);
        s->other.reset();
        s->walked = 0;
        s->live = zelk_test::live_allocations();
    };
    const std::vector<CASE> cases = {
        {"look_up in any case, of an absent long key, and a whole walk", 0, build_40,
         [=] {
             s->found = s->map.map->look_up("ENTRY7");
             s->missing = s->map.map->look_up(long_absent);
             s->map.map->reset_iterator();
             for (std::size_t i = 0; i < s->keys.size(); ++i) {
                 s->got[i] = s->map.map->get_next_entry(s->keys[i]);
                 if (s->got[i] == nullptr)
                     break;
                 ++s->walked;
             }
         },
         no_check,
         [=] {
             EXPECT_EQ(&objects[7], s->found);
             EXPECT_EQ(nullptr, s->missing);
             ASSERT_EQ(s->map.all.size(), s->walked);
             for (std::size_t i = 0; i < s->walked; ++i)
                 EXPECT_EQ(s->map.all[i], std::make_pair(s->keys[i], s->got[i]));
         }},
        {"set_at of a stored key in another letter case", 0, build_40,
         [=] { s->map.map->set_at("ENTRY7", &objects[60]); }, no_check,
         [=] {
             WALK all = s->map.all;
             for (auto& e : all)
                 if (e.first == "entry7")
                     e.second = &objects[60];
             WALK rest(all.begin() + 13, all.end());
             expect_map(*s->map.map, all, rest);
         }},
        {"copy of an empty map", 0, [=] { s->map.map.emplace(); },
         [=] { s->other.emplace(*s->map.map); }, no_check,
         [=] {
             expect_map(*s->other, {}, {});
             s->other->set_at("x", &objects[1]);  // the copy works
             EXPECT_EQ(&objects[1], s->other->look_up("X"));
         }},
        {"assignment of an empty map to 40 entries", 0, build_40,
         [=] { *s->map.map = ZELK_OBJ_MAP(); }, no_check,
         [=] {
             EXPECT_EQ(s->live - 45, zelk_test::live_allocations())
                 << "40 entries, a directory and 4 segments";
             expect_map(*s->map.map, {}, {});
         }},
        {"self-assignment of a map", 0, build_40,
         [=] {
             ZELK_OBJ_MAP& map = *s->map.map;
             map = map;
         },
         no_check, [=] { expect_map(*s->map.map, s->map.all, s->map.rest); }},
        {"destructor of a map of 40 entries", 0, build_40, [=] { s->map.map.reset(); }, no_check,
         [=] { EXPECT_EQ(s->live - 45, zelk_test::live_allocations()); }},
    };
    for (const CASE& one : cases)
        run(one);
}

// ---- the object list

namespace {

// A list with its expected content and position, as an index: 0 is the first
// element, content.size() the end.
struct LIST_STATE {
    std::optional<ZELK_OBJ_LIST> list;
    std::vector<ZELK_OBJ*> content;
    std::size_t position = 0;
    std::int64_t live = 0;
};

// `n` objects from `first_object` on, position `position` elements in.
void build(LIST_STATE& s, std::size_t n, std::size_t position, std::size_t first_object = 0) {
    s.list.emplace();
    s.content.clear();
    for (std::size_t i = 0; i < n; ++i) {
        s.content.push_back(&objects[first_object + i]);
        s.list->add_at_tail(s.content.back());
    }
    s.position = position;
    s.list->reset_head_position();
    for (std::size_t i = 0; i < position; ++i)
        s.list->get_next_value();
    s.live = zelk_test::live_allocations();
}

// Up to `limit` values from the position on, stopping at the first null.
std::vector<ZELK_OBJ*> values_from_position(ZELK_OBJ_LIST& list, std::size_t limit) {
    std::vector<ZELK_OBJ*> out;
    while (out.size() < limit) {
        ZELK_OBJ* const object = list.get_next_value();
        if (object == nullptr)
            break;
        out.push_back(object);
    }
    return out;
}

// The list holds `content` (no nulls) with its position `position` elements
// in. Leaves the position at the end.
void expect_list(ZELK_OBJ_LIST& list, const std::vector<ZELK_OBJ*>& content, std::size_t position,
                 const char* which = "list") {
    SCOPED_TRACE(which);
    EXPECT_EQ(content.empty(), list.is_empty());
    EXPECT_EQ(content.empty() ? nullptr : content.front(), list.get_head());
    EXPECT_EQ(content.empty() ? nullptr : content.back(), list.get_tail());
    EXPECT_EQ(position == 0 ? nullptr : content[position - 1], list.get_prev_value())
        << "value before the position";
    const std::vector<ZELK_OBJ*> rest(content.begin() + static_cast<std::ptrdiff_t>(position),
                                      content.end());
    EXPECT_EQ(rest, values_from_position(list, content.size() + 1)) << "walk from the position";
    list.reset_head_position();
    EXPECT_EQ(content, values_from_position(list, content.size() + 1)) << "whole walk";
}

void expect_list(LIST_STATE& s, const char* which = "list") {
    expect_list(*s.list, s.content, s.position, which);
}

// add_at_head or add_at_tail of a fresh object to a list of `n` with the
// position `position` in.
CASE list_add(const std::string& name, bool at_head, std::size_t n, std::size_t position) {
    ZELK_OBJ* const fresh = &objects[63];
    auto s = std::make_shared<LIST_STATE>();
    return {name,
            1,
            [=] { build(*s, n, position); },
            [=] {
                if (at_head)
                    s->list->add_at_head(fresh);
                else
                    s->list->add_at_tail(fresh);
            },
            [=] { expect_list(*s); },
            [=] {
                // The position stays on its element, or at the end.
                std::vector<ZELK_OBJ*> content = s->content;
                if (at_head)
                    content.insert(content.begin(), fresh);
                else
                    content.push_back(fresh);
                const bool at_end = position == n;
                expect_list(*s->list, content, at_end ? n + 1 : at_head ? position + 1 : position);
            }};
}

CASE list_copy(const std::string& name, std::size_t n, std::size_t position) {
    struct STATE {
        LIST_STATE source;
        std::optional<ZELK_OBJ_LIST> copy;
    };
    auto s = std::make_shared<STATE>();
    return {name,
            n,
            [=] {
                build(s->source, n, position);
                s->copy.reset();
            },
            [=] { s->copy.emplace(*s->source.list); },
            [=] {
                EXPECT_FALSE(s->copy.has_value());
                expect_list(s->source, "source");
            },
            [=] {
                expect_list(*s->copy, s->source.content, s->source.position, "copy");
                expect_list(s->source, "source");
            }};
}

CASE list_assignment(const std::string& name, std::size_t target_n, std::size_t target_position,
                     std::size_t n, std::size_t position, std::uint64_t points) {
    struct STATE {
        LIST_STATE target;
        LIST_STATE source;
    };
    auto s = std::make_shared<STATE>();
    return {name,
            points,
            [=] {
                build(s->target, target_n, target_position, 32);
                build(s->source, n, position);
            },
            [=] { *s->target.list = *s->source.list; },
            [=] {
                expect_list(s->target, "target");
                expect_list(s->source, "source");
            },
            [=] {
                expect_list(*s->target.list, s->source.content, s->source.position, "target");
                expect_list(s->source, "source");
            }};
}

}  // namespace

TEST(alloc_failure, list_calls_keep_their_promise_at_every_failing_allocation) {
    const std::vector<CASE> cases = {
        list_add("add_at_head to an empty list", true, 0, 0),
        list_add("add_at_tail to an empty list", false, 0, 0),
        list_add("add_at_head, position on the first element", true, 3, 0),
        list_add("add_at_head, position at the end", true, 3, 3),
        list_add("add_at_tail, position on the second element", false, 3, 1),
        list_add("add_at_tail, position at the end", false, 3, 3),
        list_copy("copy of 1 element", 1, 0),
        list_copy("copy of 5, position on the third", 5, 2),
        list_copy("copy of 5, position at the end", 5, 5),
        list_assignment("assignment of 5 to 2", 2, 1, 5, 2, 5),
        list_assignment("assignment of 1 to 4", 4, 4, 1, 0, 1),
    };
    for (const CASE& one : cases)
        run(one);
}

TEST(alloc_failure, list_calls_that_do_not_allocate_run_with_every_allocation_failing) {
    struct STATE {
        LIST_STATE list;
        std::optional<ZELK_OBJ_LIST> other;
        std::array<ZELK_OBJ*, 8> got{};
        bool empty = false;
    };
    auto s = std::make_shared<STATE>();
    auto three_at = [=](std::size_t position) {
        return [=] {
            build(s->list, 3, position);
            s->other.reset();
            s->got.fill(&objects[62]);
        };
    };
    ZELK_OBJ* const a = &objects[0];
    ZELK_OBJ* const b = &objects[1];
    ZELK_OBJ* const c = &objects[2];
    const std::vector<CASE> cases = {
        {"head, tail, emptiness, the value before the position and a walk", 0, three_at(1),
         [=] {
             s->got[0] = s->list.list->get_head();
             s->got[1] = s->list.list->get_tail();
             s->empty = s->list.list->is_empty();
             s->got[2] = s->list.list->get_prev_value();
             s->got[3] = s->list.list->get_next_value();
             s->got[4] = s->list.list->get_next_value();
             s->got[5] = s->list.list->get_next_value();
             s->list.list->reset_head_position();
             s->got[6] = s->list.list->get_prev_value();
             s->got[7] = s->list.list->get_next_value();
         },
         no_check,
         [=] {
             EXPECT_FALSE(s->empty);
             EXPECT_EQ((std::array<ZELK_OBJ*, 8>{a, c, a, b, c, nullptr, nullptr, a}), s->got);
         }},
        {"remove_from_head with the position on the first element", 0, three_at(0),
         [=] { s->got[0] = s->list.list->remove_from_head(); }, no_check,
         [=] {
             EXPECT_EQ(a, s->got[0]);
             EXPECT_EQ(s->list.live - 1, zelk_test::live_allocations());
             expect_list(*s->list.list, {b, c}, 0);
         }},
        {"remove_from_tail with the position on the last element", 0, three_at(2),
         [=] { s->got[0] = s->list.list->remove_from_tail(); }, no_check,
         [=] {
             EXPECT_EQ(c, s->got[0]);
             EXPECT_EQ(s->list.live - 1, zelk_test::live_allocations());
             expect_list(*s->list.list, {a, b}, 2);
         }},
        {"removals from an empty list", 0, [=] { build(s->list, 0, 0); },
         [=] {
             s->got[0] = s->list.list->remove_from_head();
             s->got[1] = s->list.list->remove_from_tail();
         },
         no_check,
         [=] {
             EXPECT_EQ(nullptr, s->got[0]);
             EXPECT_EQ(nullptr, s->got[1]);
             expect_list(*s->list.list, {}, 0);
         }},
        {"remove_all", 0, three_at(1), [=] { s->list.list->remove_all(); }, no_check,
         [=] {
             EXPECT_EQ(s->list.live - 3, zelk_test::live_allocations());
             expect_list(*s->list.list, {}, 0);
         }},
        {"delete_all_entries", 0, three_at(1), [=] { s->list.list->delete_all_entries(); },
         no_check,
         [=] {
             EXPECT_EQ(s->list.live - 3, zelk_test::live_allocations());
             expect_list(*s->list.list, {}, 0);
         }},
        {"copy of an empty list", 0, [=] { build(s->list, 0, 0); },
         [=] { s->other.emplace(*s->list.list); }, no_check,
         [=] { expect_list(*s->other, {}, 0); }},
        {"assignment of an empty list to 3", 0, three_at(1),
         [=] { *s->list.list = ZELK_OBJ_LIST(); }, no_check,
         [=] {
             EXPECT_EQ(s->list.live - 3, zelk_test::live_allocations());
             expect_list(*s->list.list, {}, 0);
         }},
        {"self-assignment of a list", 0, three_at(2),
         [=] {
             ZELK_OBJ_LIST& list = *s->list.list;
             list = list;
         },
         no_check, [=] { expect_list(s->list); }},
        {"destructor of a list of 3", 0, three_at(1), [=] { s->list.list.reset(); }, no_check,
         [=] { EXPECT_EQ(s->list.live - 3, zelk_test::live_allocations()); }},
    };
    for (const CASE& one : cases)
        run(one);
}

// ---- the file wrapper

TEST(alloc_failure, read_string_keeps_its_promise_at_every_failing_allocation) {
    const zelk_test::TEMP_DIR dir;
    const std::string long_line(100, 'L');
    const std::string path =
        dir.write("lines.txt", long_line + "\nshort\n" + long_line + " again\n");
    struct STATE {
        std::optional<ZELK_FILE> file;
        std::string line;
        bool read = false;
        bool opened = false;
        std::uint32_t count = 0;
        std::array<char, 8> block{};
    };
    auto s = std::make_shared<STATE>();
    // Opens the file and reads `skip` lines; `line` is left empty, in its own
    // small buffer.
    auto open_after = [=](int skip) {
        return [=] {
            s->file.emplace();
            ASSERT_TRUE(s->file->open_file(path, ZELK_FILE::OPEN_READ_ONLY));
            for (int i = 0; i < skip; ++i)
                s->file->read_string(s->line);
            std::string().swap(s->line);
            s->read = false;
        };
    };
    // A line longer than `line`'s own buffer: the copy allocates once. On a
    // failure `line` is empty and the line still unread, so the next call
    // reads it.
    auto long_line_after = [=](const std::string& name, int skip, const std::string& expected) {
        return CASE{name,
                    1,
                    open_after(skip),
                    [=] { s->read = s->file->read_string(s->line); },
                    [=] {
                        EXPECT_FALSE(s->read);
                        EXPECT_EQ("", s->line);
                        EXPECT_TRUE(s->file->read_string(s->line));
                        EXPECT_EQ(expected, s->line) << "read again after the failure";
                    },
                    [=] {
                        EXPECT_TRUE(s->read);
                        EXPECT_EQ(expected, s->line);
                    }};
    };
    const std::vector<CASE> cases = {
        long_line_after("read_string of a 101-byte first line", 0, long_line + "\n"),
        long_line_after("read_string of a 107-byte line the stream has buffered", 2,
                        long_line + " again\n"),
        {"read_string of a 6-byte line", 0, open_after(1),
         [=] { s->read = s->file->read_string(s->line); }, no_check,
         [=] {
             EXPECT_TRUE(s->read);
             EXPECT_EQ("short\n", s->line);
         }},
        {"read_string at the end of the file", 0, open_after(3),
         [=] { s->read = s->file->read_string(s->line); }, no_check,
         [=] {
             EXPECT_FALSE(s->read);
             EXPECT_EQ("", s->line);
         }},
        {"open_file, read and close_file", 0,
         [=] {
             s->file.emplace();
             s->count = 0;
         },
         [=] {
             s->opened = s->file->open_file(path, ZELK_FILE::OPEN_READ_ONLY);
             s->count = s->file->read(s->block.data(), 8);
             s->file->close_file();
         },
         no_check,
         [=] {
             EXPECT_TRUE(s->opened);
             EXPECT_EQ(8u, s->count);
             EXPECT_EQ(std::string(8, 'L'), std::string(s->block.data(), 8));
         }},
        {"destructor with a file open", 0, open_after(1), [=] { s->file.reset(); }, no_check,
         [] {}},
    };
    for (const CASE& one : cases)
        run(one);
}

// ---- the text helpers

TEST(alloc_failure, text_helpers_keep_their_promise_at_every_failing_allocation) {
    struct STATE {
        std::string input;
        std::optional<std::string> result;
    };
    using HELPER = std::string (*)(const std::string&);
    // A result over 15 bytes needs one allocation, one that fits the string's
    // own buffer none. Results are kept to 30 bytes, so that even a result
    // built byte by byte allocates once.
    auto helper = [](const std::string& name, HELPER call, const std::string& input,
                     const std::string& expected) -> CASE {
        auto s = std::make_shared<STATE>();
        return {name,
                expected.size() > 15 ? 1u : 0u,
                [=] {
                    s->input = input;
                    s->result.reset();
                },
                [=] { s->result = call(s->input); },
                [=] {
                    EXPECT_FALSE(s->result.has_value());
                    EXPECT_EQ(input, s->input);
                },
                [=] {
                    ASSERT_TRUE(s->result.has_value());
                    EXPECT_EQ(expected, *s->result);
                    EXPECT_EQ(input, s->input);
                }};
    };
    // The longest decimal text, eleven bytes, fits a string's own buffer.
    auto decimal = [](std::int32_t value, const std::string& expected) -> CASE {
        auto s = std::make_shared<STATE>();
        return {"int_to_zelk_string(" + expected + ")",
                0,
                [=] { s->result.reset(); },
                [=] { s->result = int_to_zelk_string(value); },
                no_check,
                [=] {
                    ASSERT_TRUE(s->result.has_value());
                    EXPECT_EQ(expected, *s->result);
                }};
    };
    const std::string mixed = std::string("Hello, World @[`{ \xC9\xE9") + '\0' + "Zz";
    const std::string spaced = "\t\n\v\f\r a b, inner \t space \r\n";
    const std::vector<CASE> cases = {
        helper("to_lower_case, result over 15 bytes", to_lower_case, mixed,
               std::string("hello, world @[`{ \xC9\xE9") + '\0' + "zz"),
        helper("to_upper_case, result over 15 bytes", to_upper_case, mixed,
               std::string("HELLO, WORLD @[`{ \xC9\xE9") + '\0' + "ZZ"),
        helper("trim_left, result over 15 bytes", trim_left, spaced, "a b, inner \t space \r\n"),
        helper("trim_right, result over 15 bytes", trim_right, spaced,
               "\t\n\v\f\r a b, inner \t space"),
        helper("to_upper_case of 12 bytes", to_upper_case, "Hello, World", "HELLO, WORLD"),
        helper("trim_left of 20 bytes down to 3", trim_left, std::string(17, ' ') + "a b", "a b"),
        helper("trim_right of the empty string", trim_right, "", ""),
        decimal(0, "0"),
        decimal(-7, "-7"),
        decimal(std::numeric_limits<std::int32_t>::max(), "2147483647"),
        decimal(std::numeric_limits<std::int32_t>::min(), "-2147483648"),
    };
    for (const CASE& one : cases)
        run(one);
}
