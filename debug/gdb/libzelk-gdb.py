# libzelk-gdb.py: installed as <datadir>/gdb/auto-load/<libdir>/libzelk.so.<version>-gdb.py,
# where gdb looks for a script that goes with the library it loads. It finds
# zelk_printers.py in <datadir>/zelk/gdb and registers its printers for the
# library. When gdb holds no debug information for the library, it adds the
# file the install wrote for it, <prefix>/lib/debug/.build-id/NN/REST.debug:
# SPDX-License-Identifier: MIT
# with the classes known in full, `info locals`, `bt full` and IDEs' variable
# lists show the printers' output too, not "<incomplete type>".

import os
import struct
import sys

import gdb


def _printers_folder():
    here = os.path.dirname(os.path.realpath(__file__))
    library_folder = os.path.dirname(os.path.realpath(gdb.current_objfile().filename))
    if here.endswith(library_folder) and here != library_folder:
        # <datadir>/gdb/auto-load followed by the library's folder.
        auto_load = here[: len(here) - len(library_folder)]
        datadir = os.path.dirname(os.path.dirname(auto_load))
    else:
        # Beside the library itself, in <prefix>/<libdir>.
        datadir = os.path.join(os.path.dirname(here), "share")
    return os.path.join(datadir, "zelk", "gdb")


_folder = _printers_folder()
if _folder not in sys.path:
    sys.path.insert(0, _folder)

import zelk_printers  # noqa: E402



def _has_debug_info(path):
    """Whether the ELF file at `path` has a .debug_info section."""
    try:
        with open(path, "rb") as elf:
            data = elf.read()
        wide = data[4] == 2  # ELFCLASS64
        if wide:
            shoff, = struct.unpack_from("<Q", data, 0x28)
            shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
        else:
            shoff, = struct.unpack_from("<I", data, 0x20)
            shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)

        def section(index):
            at = shoff + index * shentsize
            if wide:
                name, = struct.unpack_from("<I", data, at)
                offset, size = struct.unpack_from("<QQ", data, at + 0x18)
            else:
                name, = struct.unpack_from("<I", data, at)
                offset, size = struct.unpack_from("<II", data, at + 0x10)
            return name, offset, size

        _, names_at, _ = section(shstrndx)
        for index in range(shnum):
            name, _, size = section(index)
            end = data.index(b"\0", names_at + name)
            if data[names_at + name : end] == b".debug_info" and size > 0:
                return True
    except (OSError, IndexError, ValueError, struct.error):
        pass
    return False


def _add_debug_file(objfile):
    """Adds the library's separate debug file, found by its build ID below
    one of the folders above the library's, when gdb has none yet."""
    build_id = getattr(objfile, "build_id", None)
    if not build_id or any(getattr(o, "owner", None) == objfile for o in gdb.objfiles()):
        return
    library = os.path.realpath(objfile.filename)
    if _has_debug_info(library):
        return
    relative = os.path.join("lib", "debug", ".build-id", build_id[:2], build_id[2:] + ".debug")
    folder = os.path.dirname(library)
    for _ in range(4):  # <prefix>/lib, <prefix>/lib/<multiarch>, ...
        folder = os.path.dirname(folder)
        candidate = os.path.join(folder, relative)
        if os.path.isfile(candidate):
            try:
                objfile.add_separate_debug_file(candidate)
            except gdb.error:
                pass
            return


zelk_printers.register_printers(gdb.current_objfile())
_add_debug_file(gdb.current_objfile())
