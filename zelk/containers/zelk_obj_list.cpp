// zelk_obj_list.cpp: the object list with its cursor.

#include "zelk/containers/zelk_obj_list.h"

ZELK_OBJ_LIST::ZELK_OBJ_LIST() : position(objects.end()) {}
ZELK_OBJ_LIST::ZELK_OBJ_LIST(const ZELK_OBJ_LIST&) : position(objects.end()) {}
ZELK_OBJ_LIST& ZELK_OBJ_LIST::operator=(const ZELK_OBJ_LIST&) { return *this; }
ZELK_OBJ_LIST::~ZELK_OBJ_LIST() = default;
void ZELK_OBJ_LIST::add_at_head(ZELK_OBJ*) {}
void ZELK_OBJ_LIST::add_at_tail(ZELK_OBJ*) {}
ZELK_OBJ* ZELK_OBJ_LIST::get_head() const { return nullptr; }
ZELK_OBJ* ZELK_OBJ_LIST::get_tail() const { return nullptr; }
void ZELK_OBJ_LIST::reset_head_position() {}
ZELK_OBJ* ZELK_OBJ_LIST::get_prev_value() const { return nullptr; }
ZELK_OBJ* ZELK_OBJ_LIST::get_next_value() { return nullptr; }
bool ZELK_OBJ_LIST::is_empty() const { return true; }
ZELK_OBJ* ZELK_OBJ_LIST::remove_from_head() { return nullptr; }
ZELK_OBJ* ZELK_OBJ_LIST::remove_from_tail() { return nullptr; }
void ZELK_OBJ_LIST::remove_all() {}
void ZELK_OBJ_LIST::delete_all_entries() {}
