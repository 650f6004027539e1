# Commands for check_printers.sh: stop the host, print its objects.
# SPDX-License-Identifier: MIT
set pagination off
set width 0
set confirm off
set print pretty on
break zelk_gdb_stop
run
echo --- info args: references to a map and a list\n
info args
python gdb.selected_frame().older().select()
echo --- the printers came with the library\n
python print([p.name for o in gdb.objfiles() if "libzelk" in o.filename for p in o.pretty_printers])
echo --- the classes known in full, from the library's debug file\n
python print([(n, gdb.lookup_type(n).sizeof > 0) for n in ("ZELK_OBJ_MAP", "ZELK_OBJ_LIST", "ZELK_FILE")])
echo --- print grown: after growth, iterator at the end\n
print grown
echo --- print walking: a copy, three steps into a walk\n
print walking
echo --- print empty\n
print empty
echo --- set print elements 4, print walking\n
set print elements 4
print walking
set print elements 200
echo --- print shelf: the cursor on the third element\n
print shelf
echo --- print walked: the cursor at the end\n
print walked
echo --- print opened\n
print opened
echo --- print closed\n
print closed
echo --- info locals: every object of main through the printers\n
set print elements 3
info locals
echo --- bt full\n
bt full
echo --- MI -stack-list-locals, as IDEs list a frame's variables\n
interpreter-exec mi "-enable-pretty-printing"
interpreter-exec mi "-stack-list-locals --simple-values"
interpreter-exec mi "-stack-list-locals --all-values"
echo --- MI -var-create and -var-list-children, as IDEs show one variable\n
interpreter-exec mi "-var-create - * walked"
interpreter-exec mi "-var-list-children --all-values var1"
interpreter-exec mi "-var-create - * opened"
kill
