// zelk_obj_list.h: an ordered list of host objects with a cursor.

#ifndef ZELK_CONTAINERS_ZELK_OBJ_LIST_H
#define ZELK_CONTAINERS_ZELK_OBJ_LIST_H

#include <list>

#include "zelk/containers/zelk_obj.h"
#include "zelk/zelk_export.h"

// Keeps host object pointers in order, filled and emptied at either end and
// walked forwards with one built-in cursor, `position`.
//
// Owns its links, never the objects: nothing here creates, reads or destroys
// a ZELK_OBJ; an object may stand several times and a null is stored like any
// other. Invariant: `position` is an element of `objects` or its end.
// Costs: every operation is O(1) but remove_all and delete_all_entries; only
// the two insertions allocate, one link each. Hosts depend on the order of
// the virtual operations below.
class ZELK_API ZELK_OBJ_LIST {
public:
    ZELK_OBJ_LIST();                                   // empty, position at the end
    ZELK_OBJ_LIST(const ZELK_OBJ_LIST& other);         // independent copy, position on the
    ZELK_OBJ_LIST& operator=(const ZELK_OBJ_LIST& other);  // corresponding element
    ~ZELK_OBJ_LIST();                                  // releases links only

    virtual void add_at_head(ZELK_OBJ* object);
    virtual void add_at_tail(ZELK_OBJ* object);
    virtual ZELK_OBJ* get_head() const;
    virtual ZELK_OBJ* get_tail() const;
    virtual void reset_head_position();
    virtual ZELK_OBJ* get_prev_value() const;
    virtual ZELK_OBJ* get_next_value();
    virtual bool is_empty() const;
    virtual ZELK_OBJ* remove_from_head();
    virtual ZELK_OBJ* remove_from_tail();
    virtual void remove_all();
    virtual void delete_all_entries();

private:
    std::list<ZELK_OBJ*> objects;
    std::list<ZELK_OBJ*>::iterator position;
};

#endif  // ZELK_CONTAINERS_ZELK_OBJ_LIST_H
