# Build-time levers that change no compiled code: a compiler cache when one is
# installed (developers' repeated builds; CI starts clean) and the mold linker,
# which links the sanitizer-instrumented test executables several times faster
# than GNU ld.
#
# With the precompiled headers below, ccache caches a unit only when it may
# take the header's defines and times as they are and is handed the header's
# name by the preprocessor (-fpch-preprocess); otherwise it calls every unit
# uncacheable and each build compiles everything again. Paths inside the tree
# are hashed relative to it (its base directory, and debug information that
# names the tree "."), so another clone of it, a worktree or the README's
# fresh clone, finds what this one compiled.
find_program(PLUMWEFT_CCACHE ccache)
if(PLUMWEFT_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(PLUMWEFT_CCACHE_LAUNCHER
    "${CMAKE_COMMAND}" -E env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
    "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" "${PLUMWEFT_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER ${PLUMWEFT_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${PLUMWEFT_CCACHE_LAUNCHER})
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
endif()

find_program(PLUMWEFT_MOLD mold)
if(PLUMWEFT_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options(-fuse-ld=mold)
endif()

# Precompiled headers: the JSON library, tl::expected and the standard library
# headers nearly every unit includes, and GoogleTest for the tests, parsed once
# per build instead of once per unit (two to three CPU seconds of a sanitized
# debug unit each). Two donor targets make them; every other target reuses one, so
# the flags of the donors are the flags of the whole build (GCC accepts a
# header only when they agree and, with -Winvalid-pch, says when not). Force-
# included headers would hide a missing include: PLUMWEFT_UNITY_BUILD=OFF
# together with PLUMWEFT_PRECOMPILED_HEADERS=OFF compiles each file as it is.
# Clang refuses a precompiled header on any flag difference, and the fuzz
# targets add their own, so only GCC builds use them.
option(PLUMWEFT_PRECOMPILED_HEADERS "Precompile the headers most units include" ON)
set(PLUMWEFT_PCH_CORE_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <thread> <unordered_map> <variant> <vector>
  <nlohmann/json.hpp> <tl/expected.hpp>)
set(PLUMWEFT_PCH_TEST_HEADERS <gtest/gtest.h>)

# The targets whose usage requirements reach the compilation of `target`: what
# it links, and what those pass on (not what they link privately, which
# appears as a $<LINK_ONLY:...> entry and is no target name).
function(plumweft_link_closure target out)
  get_target_property(pending ${target} LINK_LIBRARIES)
  if(NOT pending)
    set(pending "")
  endif()
  set(visited ${target})
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST visited)
      continue()
    endif()
    list(APPEND visited ${current})
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND pending ${interface})
    endif()
  endwhile()
  set(${out} ${visited} PARENT_SCOPE)
endfunction()

function(plumweft_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    plumweft_collect_targets("${subdir}" sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The donor whose header `target` reuses, or "" when none fits it.
function(plumweft_pch_donor target out)
  set(${out} "" PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
    return()
  endif()
  plumweft_link_closure(${target} closure)
  if(NOT "plumweft_core" IN_LIST closure)
    return()
  endif()
  # -pthread (GTK's, GIO's, libsecret's) defines _REENTRANT, with which GCC
  # refuses a header made without it: those few units parse their headers
  # themselves. A folder's pkg-config targets are not visible here, but their
  # flags are in the cache.
  foreach(linked IN LISTS closure)
    set(options "")
    if(TARGET ${linked})
      get_target_property(options ${linked} INTERFACE_COMPILE_OPTIONS)
    elseif(linked MATCHES "^PkgConfig::(.+)$")
      set(options "${${CMAKE_MATCH_1}_CFLAGS_OTHER}")
    endif()
    if(options AND "-pthread" IN_LIST options)
      return()
    endif()
  endforeach()
  if("GTest::gtest" IN_LIST closure)
    set(${out} plumweft_pch_tests PARENT_SCOPE)
  else()
    set(${out} plumweft_pch_core PARENT_SCOPE)
  endif()
endfunction()

# Called once every target exists: the targets on plumweft_core reuse the core
# header, those on GoogleTest the test header.
function(plumweft_precompiled_headers)
  if(NOT PLUMWEFT_PRECOMPILED_HEADERS OR PLUMWEFT_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  plumweft_collect_targets("${CMAKE_SOURCE_DIR}" targets)
  set(donor_source "${CMAKE_BINARY_DIR}/generated/pch_donor.cpp")
  file(CONFIGURE OUTPUT "${donor_source}" CONTENT "// The unit the shared precompiled headers are made for.\n")
  add_library(plumweft_pch_core OBJECT "${donor_source}")
  target_link_libraries(plumweft_pch_core PRIVATE nlohmann_json::nlohmann_json tl::expected)
  target_precompile_headers(plumweft_pch_core PRIVATE ${PLUMWEFT_PCH_CORE_HEADERS})
  add_library(plumweft_pch_tests OBJECT "${donor_source}")
  target_link_libraries(plumweft_pch_tests PRIVATE nlohmann_json::nlohmann_json tl::expected GTest::gtest)
  target_precompile_headers(plumweft_pch_tests PRIVATE ${PLUMWEFT_PCH_CORE_HEADERS} ${PLUMWEFT_PCH_TEST_HEADERS})
  foreach(donor plumweft_pch_core plumweft_pch_tests)
    plumweft_warnings(${donor})
    set_target_properties(${donor} PROPERTIES UNITY_BUILD OFF)
  endforeach()
  foreach(target IN LISTS targets)
    plumweft_pch_donor(${target} donor)
    if(donor)
      set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${donor})
    endif()
  endforeach()
endfunction()
