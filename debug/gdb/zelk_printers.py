# zelk_printers.py: gdb pretty-printers for libzelk's map, list and file wrapper.
# SPDX-License-Identifier: MIT
#
# Hosts see these classes as incomplete types: their debug information, where
# there is any, stays with the library, which holds their virtual tables. So
# the printers read the objects from memory by the offsets in LAYOUT below and
# never ask gdb for a member.
#
# Load them by hand with
#     (gdb) source <prefix>/share/zelk/gdb/zelk_printers.py
# or let gdb auto-load them for the installed library (see README.md).

import os
import struct

try:
    import gdb
    import gdb.printing
except ImportError:  # run as a script: only the layout table is used
    gdb = None

# Where each field sits, as (offset in bytes, size in bytes; 0 for bytes of
# varying length), for 8-byte and 4-byte pointers. This is the only place
# that knows the objects' layout. The test gdb_layout compares it with the
# library's real types, so a change of the layout fails the suite until this
# table follows it: its diff, from an x86-64 and a 32-bit x86 build, gives the
# lines to copy here. Beyond the table the printers assume only what the
# types promise: the map's entries form a circular doubly linked sequence
# through a sentinel, walked along `next`, each entry's key bytes after its
# fixed fields; the list is libstdc++'s std::list; FILE is glibc's.
LAYOUT = {
    8: {
        # ZELK_OBJ_MAP: virtual table pointer, the table (in storage of its
        # own, which may be larger), the iterator.
        "map.table": (8, 56),
        "map.iterator": (72, 8),
        # The table, from the start of its storage in the map.
        "table.sequence": (0, 16),  # the sentinel links of the entry sequence
        "table.bucket_count": (32, 4),
        "table.entry_count": (16, 8),
        # The links of a place in the sequence (the sentinel's and an entry's).
        "links.next": (0, 8),
        "links.prev": (8, 8),
        # An entry: its links, then these, then its key bytes.
        "entry.value": (16, 8),
        "entry.key_size": (24, 4),
        "entry.key": (28, 0),  # the key bytes, key_size of them and a NUL
        # ZELK_OBJ_LIST: virtual table pointer, the std::list, its cursor.
        "list.sentinel": (8, 16),  # next, prev
        "list.size": (24, 8),
        "list.position": (32, 8),
        "list_node.next": (0, 8),
        "list_node.value": (16, 8),
        # ZELK_FILE: virtual table pointer, then the stdio stream.
        "file.stream": (8, 8),
        "FILE.fileno": (112, 4),
    },
    4: {
        "map.table": (4, 32),
        "map.iterator": (36, 4),
        "table.sequence": (0, 8),
        "table.bucket_count": (16, 4),
        "table.entry_count": (8, 4),
        "links.next": (0, 4),
        "links.prev": (4, 4),
        "entry.value": (8, 4),
        "entry.key_size": (12, 4),
        "entry.key": (16, 0),
        "list.sentinel": (4, 8),
        "list.size": (12, 4),
        "list.position": (16, 4),
        "list_node.next": (0, 4),
        "list_node.value": (8, 4),
        "file.stream": (4, 4),
        "FILE.fileno": (56, 4),
    },
}

# Key bytes shown at most; a longer key is cut and its length given.
KEY_SHOWN_BYTES = 48

# A count beyond this is taken for an object not constructed yet (info locals
# shows those too): nothing is walked then.
SANE_COUNT = 1 << 28

_NAMED_ESCAPES = {0x5C: "\\\\", 0x22: '\\"', 0x0A: "\\n", 0x09: "\\t", 0x0D: "\\r"}


def escape_key(data, size, shown=KEY_SHOWN_BYTES):
    """The bytes as a quoted text of printable ASCII: NULs, controls and bytes
    above 0x7F as three-digit octal escapes, cut after `shown` bytes with the
    full length, `size`, said."""
    out = []
    for byte in bytearray(data[:shown]):
        if byte in _NAMED_ESCAPES:
            out.append(_NAMED_ESCAPES[byte])
        elif 0x20 <= byte < 0x7F:
            out.append(chr(byte))
        else:
            out.append("\\%03o" % byte)
    text = '"' + "".join(out) + '"'
    if size > shown:
        text += "...(%d bytes)" % size
    return text


def print_layout(pointer_size):
    """Writes LAYOUT for one pointer size as 'name offset size' lines, sorted."""
    for name in sorted(LAYOUT[pointer_size]):
        offset, size = LAYOUT[pointer_size][name]
        print("%s %d %d" % (name, offset, size))


if gdb is not None:

    class _MEMORY(object):
        """Reads the fields of LAYOUT from the inferior's memory."""

        def __init__(self):
            self.pointer_size = gdb.lookup_type("void").pointer().sizeof
            self.layout = LAYOUT[self.pointer_size]
            self.inferior = gdb.selected_inferior()
            self.object_type = _object_pointer_type()

        def field(self, name):
            return self.layout[name][0]

        def read(self, address, name):
            offset, size = self.layout[name]
            data = bytes(self.inferior.read_memory(address + offset, size))
            return struct.unpack("<" + {4: "I", 8: "Q"}[size], data)[0]

        def read_bytes(self, address, count):
            return bytes(self.inferior.read_memory(address, count))

        def object(self, address):
            """A stored object pointer, typed ZELK_OBJ * where gdb knows it."""
            return gdb.Value(address).cast(self.object_type)

    def _object_pointer_type():
        try:
            return gdb.lookup_type("ZELK_OBJ").pointer()
        except gdb.error:
            return gdb.lookup_type("void").pointer()

    def _address_of(value):
        if value.address is None:
            raise gdb.error("the value is not in memory")
        return int(value.address)

    class ZELK_OBJ_MAP_PRINTER(object):
        """Entries in walk order, named by their keys, valued by their objects."""

        def __init__(self, value):
            self.memory = _MEMORY()
            self.address = _address_of(value)
            self.table = self.address + self.memory.field("map.table")
            self.sentinel = self.table + self.memory.field("table.sequence")

        def _entries(self):
            """(position, entry address) along the sequence, at most entry_count."""
            memory = self.memory
            count = memory.read(self.table, "table.entry_count")
            if count > SANE_COUNT:
                return
            at = memory.read(self.sentinel, "links.next")
            for position in range(count):
                if at == self.sentinel:
                    return
                yield position, at
                at = memory.read(at, "links.next")

        def _iterator_text(self):
            iterator = self.memory.read(self.address, "map.iterator")
            if iterator == self.sentinel:
                return "iterator at the end"
            for position, entry in self._entries():
                if entry == iterator:
                    return "iterator on [%d] %s" % (position, self._key(entry))
            return "iterator at 0x%x, not an entry" % iterator

        def _key(self, entry):
            memory = self.memory
            size = memory.read(entry, "entry.key_size")
            data = memory.read_bytes(entry + memory.field("entry.key"), min(size, KEY_SHOWN_BYTES))
            return escape_key(data, size)

        def to_string(self):
            try:
                memory = self.memory
                count = memory.read(self.table, "table.entry_count")
                buckets = memory.read(self.table, "table.bucket_count")
                if count > SANE_COUNT:
                    return "ZELK_OBJ_MAP at 0x%x, not constructed (%d entries?)" % (
                        self.address,
                        count,
                    )
                return "ZELK_OBJ_MAP with %d entr%s in %d bucket%s, %s" % (
                    count,
                    "y" if count == 1 else "ies",
                    buckets,
                    "" if buckets == 1 else "s",
                    self._iterator_text(),
                )
            except gdb.MemoryError:
                return "ZELK_OBJ_MAP at 0x%x, unreadable" % self.address

        def children(self):
            try:
                for position, entry in self._entries():
                    name = "[%d] %s" % (position, self._key(entry))
                    value = self.memory.read(entry, "entry.value")
                    yield name, self.memory.object(value)
            except gdb.MemoryError:
                return

    class ZELK_OBJ_LIST_PRINTER(object):
        """Elements in order, each named by its position."""

        def __init__(self, value):
            self.memory = _MEMORY()
            self.address = _address_of(value)
            self.sentinel = self.address + self.memory.field("list.sentinel")

        def _nodes(self):
            memory = self.memory
            count = memory.read(self.address, "list.size")
            if count > SANE_COUNT:
                return
            at = memory.read(self.sentinel, "list_node.next")
            for position in range(count):
                if at == self.sentinel:
                    return
                yield position, at
                at = memory.read(at, "list_node.next")

        def to_string(self):
            try:
                memory = self.memory
                count = memory.read(self.address, "list.size")
                if count > SANE_COUNT:
                    return "ZELK_OBJ_LIST at 0x%x, not constructed (%d elements?)" % (
                        self.address,
                        count,
                    )
                position = memory.read(self.address, "list.position")
                if position == self.sentinel:
                    cursor = "cursor at the end"
                else:
                    cursor = "cursor at 0x%x, not an element" % position
                    for index, node in self._nodes():
                        if node == position:
                            cursor = "cursor on [%d]" % index
                            break
                return "ZELK_OBJ_LIST with %d element%s, %s" % (
                    count,
                    "" if count == 1 else "s",
                    cursor,
                )
            except gdb.MemoryError:
                return "ZELK_OBJ_LIST at 0x%x, unreadable" % self.address

        def children(self):
            try:
                for index, node in self._nodes():
                    value = self.memory.read(node, "list_node.value")
                    yield "[%d]" % index, self.memory.object(value)
            except gdb.MemoryError:
                return

    class ZELK_FILE_PRINTER(object):
        """Whether a stream is held, its descriptor and the path it names."""

        def __init__(self, value):
            self.memory = _MEMORY()
            self.address = _address_of(value)

        def _path(self, descriptor):
            # Only a live process on this machine has its descriptors in /proc.
            inferior = self.memory.inferior
            connection = getattr(inferior, "connection", None)
            if inferior.pid <= 0 or getattr(connection, "type", "native") != "native":
                return None
            try:
                return os.readlink("/proc/%d/fd/%d" % (inferior.pid, descriptor))
            except OSError:
                return None

        def to_string(self):
            memory = self.memory
            try:
                stream = memory.read(self.address, "file.stream")
                if stream == 0:
                    return "ZELK_FILE with no stream"
                descriptor = struct.unpack(
                    "<i", memory.read_bytes(stream + memory.field("FILE.fileno"), 4)
                )[0]
            except gdb.MemoryError:
                return "ZELK_FILE at 0x%x, unreadable" % self.address
            text = "ZELK_FILE holding stream 0x%x, descriptor %d" % (stream, descriptor)
            path = self._path(descriptor) if descriptor >= 0 else None
            if path is not None:
                data = path.encode("utf-8", "surrogateescape")
                text += ", " + escape_key(data, len(data), len(data))
            return text

    def build_pretty_printer():
        printer = gdb.printing.RegexpCollectionPrettyPrinter("zelk")
        printer.add_printer("ZELK_OBJ_MAP", "^ZELK_OBJ_MAP$", ZELK_OBJ_MAP_PRINTER)
        printer.add_printer("ZELK_OBJ_LIST", "^ZELK_OBJ_LIST$", ZELK_OBJ_LIST_PRINTER)
        printer.add_printer("ZELK_FILE", "^ZELK_FILE$", ZELK_FILE_PRINTER)
        return printer

    def register_printers(objfile=None):
        """Registers the printers for `objfile` (the library, when auto-loaded),
        or for every program when it is None. Registering twice does nothing."""
        scope = objfile if objfile is not None else gdb
        if any(getattr(p, "name", None) == "zelk" for p in scope.pretty_printers):
            return
        gdb.printing.register_pretty_printer(objfile, build_pretty_printer())


if __name__ == "__main__":
    import sys

    if gdb is None:
        print_layout(int(sys.argv[1]))
    else:
        register_printers(gdb.current_objfile())
