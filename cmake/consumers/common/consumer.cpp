// An outside program that uses each public header of the installed library.
// SPDX-License-Identifier: MIT

#if defined(ZELK_CONSUMER_EXPECTS_ASSERTS) && defined(NDEBUG)
#error "NDEBUG came from the library's build settings, not from this program's"
#endif

#include <cstdio>
#include <string>

#include <zelk/containers/hash_c_string.h>
#include <zelk/containers/zelk_obj.h>
#include <zelk/containers/zelk_obj_list.h>
#include <zelk/containers/zelk_obj_map.h>
#include <zelk/file/zelk_file.h>
#include <zelk/text/string_helpers.h>
#include <zelk/zelk_version.h>

#if ZELK_VERSION != ZELK_VERSION_MAJOR * 10000 + ZELK_VERSION_MINOR * 100 + ZELK_VERSION_PATCH
#error "ZELK_VERSION does not order the version numbers"
#endif
#if ZELK_VERSION < 10100 || ZELK_VERSION_MAJOR != 1
#error "these headers are not libzelk 1.1 or a later 1.x"
#endif

// Builds and links against the installed library, passes one object through the map and the list,
// tries the file class, text helpers and hash, and reports the combined result as text and exit
// status.
class ZELK_OBJ {
public:
    int value;
};

int main() {
    // Declared before the containers, which are given its address: locals are destroyed in reverse
    // order, so the object outlives both.
    ZELK_OBJ customer{42};
    ZELK_OBJ_MAP map;
    map.set_at("Customer", &customer);
    ZELK_OBJ_LIST list;
    list.add_at_tail(&customer);
    ZELK_FILE file;
    // The chain stops at the first false check. The key stored as "Customer" must answer to
    // "CUSTOMER" with the same pointer, not an equal copy, and opening an empty path must fail.
    const bool ok = map.look_up("CUSTOMER") == &customer && list.get_head() == &customer &&
                    !file.open_file("", ZELK_FILE::OPEN_READ_ONLY) &&
                    caseless_compare("a", "A") == 0 && HASH_C_STRING()("abc") == 29798u &&
                    to_upper_case("ok") == "OK";
    std::printf("zelk consumer: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
