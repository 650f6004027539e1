# Commands for check_printers.sh: stop the host, print its objects.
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
echo --- ptype grown: the library has no debug information\n
ptype grown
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
kill
