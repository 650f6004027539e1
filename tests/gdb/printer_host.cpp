// printer_host.cpp: a host that stops with a map, a list and a file in view
// of gdb, for the pretty-printer test. Built with -g; the library it runs
// against has no debug information.
// SPDX-License-Identifier: MIT

#include <unistd.h>

#include <string>

#include "zelk/containers/zelk_obj_list.h"
#include "zelk/containers/zelk_obj_map.h"
#include "zelk/file/zelk_file.h"

// The host's own object type. Eight bytes on either architecture, so gdb
// names each stored pointer the same way on both: <things+8> is things[1].
class ZELK_OBJ {
public:
    char tag[8];
};

ZELK_OBJ things[16];

// gdb stops here, with two of the objects as arguments (references) and the
// others in the caller's frame.
extern "C" __attribute__((noinline)) void zelk_gdb_stop(const ZELK_OBJ_MAP& walking,
                                                        const ZELK_OBJ_LIST& shelf) {
    asm volatile("" : : "r"(&walking), "r"(&shelf));
}

// Stores the test's keys, a NUL, bytes above 0x7F, control bytes, quotes and
// a long key among them: 11 entries, grown from one bucket to three.
static __attribute__((noinline)) void fill(ZELK_OBJ_MAP& map) {
    using namespace std::string_literals;
    const std::string keys[] = {
        "alpha",
        "Beta",
        "gamma",
        "eps\0ilon"s,       // a NUL inside
        "caf\xc3\xa9",      // bytes above 0x7F
        "tab\there",        // a control byte
        "say \"hi\" \\o/",  // quotes and a backslash
        "",                 // the empty key
        std::string(70, 'k'),
        "delta",
        "zeta",
    };
    int n = 0;
    for (const std::string& key : keys)
        map.set_at(key, &things[n++]);
    map.set_at("ALPHA", &things[15]);  // replaces: "alpha" keeps its bytes
    map.set_at("nothing", nullptr);
}

// Three steps into a walk of `map`.
static __attribute__((noinline)) void step_three(ZELK_OBJ_MAP& map) {
    map.reset_iterator();
    std::string key;
    for (int step = 0; step < 3; ++step)
        map.get_next_entry(key);
}

// main's locals are the library's objects alone, so that `info locals` and
// `bt full` show each of them through the printers.
int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    // Descriptors the test's runner left open would move the file's.
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
    ZELK_OBJ_MAP grown;
    fill(grown);

    ZELK_OBJ_MAP walking(grown);
    step_three(walking);
    ZELK_OBJ_MAP empty;

    ZELK_OBJ_LIST shelf;
    shelf.add_at_tail(&things[0]);
    shelf.add_at_tail(nullptr);
    shelf.add_at_tail(&things[2]);
    shelf.add_at_head(&things[3]);
    shelf.add_at_tail(&things[0]);
    shelf.reset_head_position();
    shelf.get_next_value();
    shelf.get_next_value();  // the cursor on the third element
    ZELK_OBJ_LIST walked;
    walked.add_at_tail(&things[1]);
    walked.reset_head_position();
    walked.get_next_value();  // the cursor at the end

    ZELK_FILE opened;
    if (!opened.open_file(argv[1], ZELK_FILE::OPEN_READ_ONLY))
        return 1;
    ZELK_FILE closed;

    zelk_gdb_stop(walking, shelf);
    return walking.look_up("zeta") == nullptr && shelf.is_empty() && walked.is_empty();
}
