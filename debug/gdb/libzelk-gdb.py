# libzelk-gdb.py: installed as <datadir>/gdb/auto-load/<libdir>/libzelk.so.<version>-gdb.py,
# where gdb looks for a script that goes with the library it loads. It finds
# zelk_printers.py in <datadir>/zelk/gdb and registers its printers for the
# library.

import os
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

zelk_printers.register_printers(gdb.current_objfile())
