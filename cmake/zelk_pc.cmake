# Runs at install time (install(SCRIPT)): writes zelk.pc for the prefix being
# installed to, which `cmake --install --prefix` may have changed since
# configure. The install(CODE) before it sets the ZELK_PC_* inputs.
# SPDX-License-Identifier: MIT
# A relative --prefix names a folder below the one the install runs in; the
# file needs it whole.
get_filename_component(ZELK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${ZELK_PC_${kind}}")
    set(ZELK_PC_${kind}_FULL "${ZELK_PC_${kind}}")
  else()
    set(ZELK_PC_${kind}_FULL "${ZELK_PC_PREFIX}/${ZELK_PC_${kind}}")
    set(ZELK_PC_${kind} "\${prefix}/${ZELK_PC_${kind}}")
  endif()
endforeach()
# A work file of its own per prefix: installs of one build to two prefixes at
# once (the checks do that) must not rewrite each other's file.
string(MD5 prefix_tag "${CMAKE_INSTALL_PREFIX}")
configure_file("${ZELK_PC_TEMPLATE}" "${ZELK_PC_WORK}/${prefix_tag}/zelk.pc" @ONLY)
file(INSTALL "${ZELK_PC_WORK}/${prefix_tag}/zelk.pc"
     DESTINATION "${ZELK_PC_LIBDIR_FULL}/pkgconfig")
