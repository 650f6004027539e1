// zelk_obj.h: the host's object type.
// SPDX-License-Identifier: MIT

#ifndef ZELK_CONTAINERS_ZELK_OBJ_H
#define ZELK_CONTAINERS_ZELK_OBJ_H

// Defined by the host. The containers store, pass and return pointers to it
// and never look inside; a null pointer means "no object".
class ZELK_OBJ;

#endif  // ZELK_CONTAINERS_ZELK_OBJ_H
