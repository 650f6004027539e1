# What a parent project of libzelk checks about it: the library is there as
# zelk::zelk, and the parent's own settings are as the parent left them.
# SPDX-License-Identifier: MIT
add_executable(zelk_consumer "${CMAKE_CURRENT_LIST_DIR}/consumer.cpp")
target_link_libraries(zelk_consumer PRIVATE zelk::zelk)
# The parent sets no build type, so its program keeps its asserts.
target_compile_definitions(zelk_consumer PRIVATE ZELK_CONSUMER_EXPECTS_ASSERTS)
if(NOT "$CACHE{CMAKE_BUILD_TYPE}" STREQUAL "${ZELK_PARENT_BUILD_TYPE}")
  message(FATAL_ERROR "the subproject changed the parent's CMAKE_BUILD_TYPE to '$CACHE{CMAKE_BUILD_TYPE}'")
endif()
foreach(target IN ITEMS zelk_obj_map_test zelk_header_check fuzz_map_replay)
  if(TARGET ${target})
    message(FATAL_ERROR "the subproject built its tests (target ${target})")
  endif()
endforeach()
