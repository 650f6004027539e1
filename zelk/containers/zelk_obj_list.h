// zelk_obj_list.h: an ordered list of host objects with a cursor.
// SPDX-License-Identifier: MIT

#ifndef ZELK_CONTAINERS_ZELK_OBJ_LIST_H
#define ZELK_CONTAINERS_ZELK_OBJ_LIST_H

#include <list>

#include "zelk/containers/zelk_obj.h"
#include "zelk/zelk_export.h"

// The destructor below is not virtual, and the ABI keeps it so: hosts that
// warn about that (-Wnon-virtual-dtor, also through -Weffc++) are told so
// here and need no flag of their own.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Keeps host object pointers in order, filled and emptied at either end and
// walked forwards with one built-in cursor, `position`.
//
// Owns its links, never the objects: nothing here creates, reads or destroys
// a ZELK_OBJ; an object may stand several times and a null is stored like any
// other. Invariant: `position` is an element of `objects` or its end, and it
// moves only through reset_head_position, get_next_value and the removals.
// A walk is reset_head_position, then get_next_value until it answers null;
// a stored null ends it early, as the end answers null too.
// Costs: every operation is O(1) but remove_all and delete_all_entries; only
// the two insertions allocate, one link each, and a copy allocates one link
// per element. Hosts depend on the order of the virtual operations below.
class ZELK_API ZELK_OBJ_LIST {
public:
    ZELK_OBJ_LIST();                                       // empty, position at the end
    ZELK_OBJ_LIST(const ZELK_OBJ_LIST& other);             // independent copy, position on the
    ZELK_OBJ_LIST& operator=(const ZELK_OBJ_LIST& other);  // corresponding element
    ~ZELK_OBJ_LIST();                                      // releases links only

    // Links `object` in front of the first element. The cursor does not move,
    // so a walk already begun never meets it. If the allocation fails, the
    // exception propagates and the list and its cursor are unchanged.
    virtual void add_at_head(ZELK_OBJ* object);
    // Links `object` after the last element. The cursor does not move: a walk
    // still on an element meets it, one at the end stays there (answering
    // null until a reset) and now sees it as the previous value. If the
    // allocation fails, the exception propagates and nothing changes.
    virtual void add_at_tail(ZELK_OBJ* object);
    // The first element, or null when is_empty(), asked through the virtual
    // table, says so or the list holds no elements.
    virtual ZELK_OBJ* get_head() const;
    // The last element; null as for get_head.
    virtual ZELK_OBJ* get_tail() const;
    // Puts the cursor on the first element, or at the end of an empty list.
    virtual void reset_head_position();
    // The element just before the cursor, which stays: the last element when
    // the cursor is at the end, null at the first element or in an empty list.
    virtual ZELK_OBJ* get_prev_value() const;
    // The element at the cursor, which then steps to the following element
    // or the end; at the end, null and the cursor stays.
    virtual ZELK_OBJ* get_next_value();
    // True when the list holds no elements.
    virtual bool is_empty() const;
    // Unlinks the first element and returns its object; a cursor on it moves
    // to the following element (or the end) first. Null, and no change, on an
    // empty list. Like the walk and the other removals, it decides from the
    // links themselves, not from is_empty().
    virtual ZELK_OBJ* remove_from_head();
    // Unlinks the last element and returns its object; a cursor on it moves
    // to the end. Null, and no change, on an empty list.
    virtual ZELK_OBJ* remove_from_tail();
    // Empties the list, cursor at the end, then releases the old links front
    // to back. The objects are untouched.
    virtual void remove_all();
    // The same as remove_all: it too destroys no object.
    virtual void delete_all_entries();

private:
    std::list<ZELK_OBJ*> objects;
    std::list<ZELK_OBJ*>::iterator position;
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#endif  // ZELK_CONTAINERS_ZELK_OBJ_LIST_H
