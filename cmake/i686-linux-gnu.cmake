# 32-bit x86 build on an x86-64 host with g++-multilib: same system, other ABI.
# SPDX-License-Identifier: MIT
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_LIBRARY_CUSTOM_LIB_SUFFIX 32)

# Without the 32-bit C and C++ libraries, CMake's compiler check fails with
# the linker's "cannot find Scrt1.o", which names no package. Link a small
# program first (once, not in CMake's own try-compile projects) and say what
# is missing.
if(NOT CMAKE_IN_TRY_COMPILE AND NOT ZELK_M32_LINKS)
  if(CMAKE_CXX_COMPILER)
    set(zelk_m32_cxx "${CMAKE_CXX_COMPILER}")
  elseif(DEFINED ENV{CXX})
    set(zelk_m32_cxx "$ENV{CXX}")
  else()
    find_program(zelk_m32_cxx NAMES c++ g++ NO_CACHE)
  endif()
  if(zelk_m32_cxx)
    set(zelk_m32_dir "${CMAKE_BINARY_DIR}/CMakeFiles/zelk-m32-check")
    file(MAKE_DIRECTORY "${zelk_m32_dir}")
    file(WRITE "${zelk_m32_dir}/probe.cpp"
      "#include <string>\nint main() { return std::string(\"x\").size() == 1 ? 0 : 1; }\n")
    execute_process(
      COMMAND "${zelk_m32_cxx}" -m32 "${zelk_m32_dir}/probe.cpp" -o "${zelk_m32_dir}/probe"
      RESULT_VARIABLE zelk_m32_result OUTPUT_VARIABLE zelk_m32_output ERROR_VARIABLE zelk_m32_output)
    if(NOT zelk_m32_result EQUAL 0)
      message(FATAL_ERROR "32-bit programs do not link with ${zelk_m32_cxx} -m32: install the "
        "32-bit C and C++ libraries, on Debian the package g++-multilib "
        "(apt-get install g++-multilib, or scripts/install-deps m32 as root). "
        "The compiler said:\n${zelk_m32_output}")
    endif()
    set(ZELK_M32_LINKS ON CACHE INTERNAL "g++ -m32 links a C++ program")
  endif()
endif()
