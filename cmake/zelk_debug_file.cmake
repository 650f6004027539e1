# zelk_debug_file.cmake: the library's debug information, split off at install time.
# SPDX-License-Identifier: MIT
#
# Runs as install(SCRIPT): copies the library's debug information into
# <prefix>/lib/debug/.build-id/NN/REST.debug, where gdb looks for it by the
# library's build ID, and with ZELK_DEBUG_SPLIT leaves the installed library
# without it, as distributions split theirs. The install(CODE) before it sets
# ZELK_DEBUG_BUILT (the library in the build tree), ZELK_DEBUG_INSTALLED (its
# installed path below the prefix), ZELK_DEBUG_OBJCOPY, ZELK_DEBUG_READELF
# and ZELK_DEBUG_SPLIT.
get_filename_component(zelk_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
execute_process(COMMAND "${ZELK_DEBUG_READELF}" -n "${ZELK_DEBUG_BUILT}"
  OUTPUT_VARIABLE zelk_notes RESULT_VARIABLE zelk_result)
string(REGEX MATCH "Build ID: ([0-9a-f]+)" zelk_match "${zelk_notes}")
set(zelk_id "${CMAKE_MATCH_1}")
execute_process(COMMAND "${ZELK_DEBUG_READELF}" -S -W "${ZELK_DEBUG_BUILT}"
  OUTPUT_VARIABLE zelk_sections)
if(NOT zelk_result EQUAL 0 OR zelk_id STREQUAL "" OR NOT zelk_sections MATCHES "\\.debug_info")
  message(STATUS "Not installed: a debug file for ${ZELK_DEBUG_BUILT} (no build ID or no debug information)")
  return()
endif()
string(SUBSTRING "${zelk_id}" 0 2 zelk_head)
string(SUBSTRING "${zelk_id}" 2 -1 zelk_rest)
set(zelk_folder "${zelk_prefix}/lib/debug/.build-id/${zelk_head}")
set(zelk_debug "$ENV{DESTDIR}${zelk_folder}/${zelk_rest}.debug")
message(STATUS "Installing: ${zelk_debug}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${zelk_folder}")
execute_process(COMMAND "${ZELK_DEBUG_OBJCOPY}" --only-keep-debug "${ZELK_DEBUG_BUILT}" "${zelk_debug}"
  COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${zelk_debug}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(NOT ZELK_DEBUG_SPLIT)
  return()
endif()
if(IS_ABSOLUTE "${ZELK_DEBUG_INSTALLED}")
  set(zelk_installed "$ENV{DESTDIR}${ZELK_DEBUG_INSTALLED}")
else()
  set(zelk_installed "$ENV{DESTDIR}${zelk_prefix}/${ZELK_DEBUG_INSTALLED}")
endif()
execute_process(COMMAND "${ZELK_DEBUG_OBJCOPY}" --strip-debug "${zelk_installed}"
  COMMAND_ERROR_IS_FATAL ANY)
# objcopy wrote a new file: it gets back the permissions the install gave.
file(CHMOD "${zelk_installed}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
