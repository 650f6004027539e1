// zelk_obj_list.cpp: the object list with its cursor.
// SPDX-License-Identifier: MIT

#include "zelk/containers/zelk_obj_list.h"

#include <iterator>
#include <list>

namespace {

using LINKS = std::list<ZELK_OBJ*>;

// Empties `objects` first, with `position` at its end, and only then releases
// the old links one by one from the front. Moving the whole chain to a local
// list relinks it without allocating, so this cannot fail half-way.
void release_all(LINKS& objects, LINKS::iterator& position) {
    LINKS old;
    old.splice(old.end(), objects);
    position = objects.end();
    while (!old.empty())
        old.pop_front();
}

}  // namespace

ZELK_OBJ_LIST::ZELK_OBJ_LIST() : objects(), position(objects.end()) {}

// One pass over `other`: each copied link is appended, and the cursor lands on
// the copy of the element `other.position` stands on, or stays at the end. If
// an append throws, the links made so far go with `objects`.
ZELK_OBJ_LIST::ZELK_OBJ_LIST(const ZELK_OBJ_LIST& other) : objects(), position(objects.end()) {
    for (LINKS::const_iterator at = other.objects.begin(); at != other.objects.end(); ++at) {
        objects.push_back(*at);
        if (at == other.position)
            position = std::prev(objects.end());
    }
}

// Copy first, then swap: a failed copy leaves this list as it was. A swap
// carries element iterators over to the other list but not an end iterator,
// so a copy whose cursor is at its end puts ours at our own end.
ZELK_OBJ_LIST& ZELK_OBJ_LIST::operator=(const ZELK_OBJ_LIST& other) {
    if (this != &other) {
        ZELK_OBJ_LIST copy(other);
        const bool at_end = copy.position == copy.objects.end();
        objects.swap(copy.objects);
        position = at_end ? objects.end() : copy.position;
        copy.position = copy.objects.end();  // `copy` keeps a cursor into its own links
    }
    return *this;
}

ZELK_OBJ_LIST::~ZELK_OBJ_LIST() = default;

// std::list gives both insertions the strong guarantee, and its iterators
// survive insertions: `position`, the end included, never moves here.
void ZELK_OBJ_LIST::add_at_head(ZELK_OBJ* object) { objects.push_front(object); }

void ZELK_OBJ_LIST::add_at_tail(ZELK_OBJ* object) { objects.push_back(object); }

// Only these two ask is_empty, and through the virtual table, so a derived
// list decides when they answer null. The links are checked as well: a list
// without elements has nothing to read whatever is_empty says.
ZELK_OBJ* ZELK_OBJ_LIST::get_head() const {
    if (is_empty() || objects.empty())
        return nullptr;
    return objects.front();
}

ZELK_OBJ* ZELK_OBJ_LIST::get_tail() const {
    if (is_empty() || objects.empty())
        return nullptr;
    return objects.back();
}

void ZELK_OBJ_LIST::reset_head_position() { position = objects.begin(); }

// At the first element, and in an empty list where begin is the end, there is
// nothing before the cursor; at the end of a non-empty list the last element is.
ZELK_OBJ* ZELK_OBJ_LIST::get_prev_value() const {
    if (position == objects.begin())
        return nullptr;
    return *std::prev(position);
}

ZELK_OBJ* ZELK_OBJ_LIST::get_next_value() {
    if (position == objects.end())
        return nullptr;
    ZELK_OBJ* const object = *position;
    ++position;
    return object;
}

bool ZELK_OBJ_LIST::is_empty() const { return objects.empty(); }

ZELK_OBJ* ZELK_OBJ_LIST::remove_from_head() {
    if (objects.empty())
        return nullptr;
    // The cursor steps off the leaving link first, to the next element or the end.
    if (position == objects.begin())
        ++position;
    ZELK_OBJ* const object = objects.front();
    objects.pop_front();
    return object;
}

ZELK_OBJ* ZELK_OBJ_LIST::remove_from_tail() {
    if (objects.empty())
        return nullptr;
    const LINKS::iterator last = std::prev(objects.end());
    // A cursor on the last element moves to the end, which survives the removal.
    if (position == last)
        position = objects.end();
    ZELK_OBJ* const object = *last;
    objects.pop_back();
    return object;
}

void ZELK_OBJ_LIST::remove_all() { release_all(objects, position); }

// The same as remove_all, but not through the virtual table: a derived
// remove_all does not change what this does.
void ZELK_OBJ_LIST::delete_all_entries() { release_all(objects, position); }
