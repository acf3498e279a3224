include(GoogleTest)
set(PLUMWEFT_GTEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gtest_suites.cmake")

# plumweft_add_tests(<name> SOURCES ... LIBS ... [PER_SUITE [CASE_BY_CASE <suite>...]]):
# one GoogleTest executable per module, each case registered with ctest on its
# own; with PER_SUITE, each suite as one entry, for fixtures that start a
# service once per suite: once per case, the start-ups cost more than most
# cases. The suites after CASE_BY_CASE stay one entry per case.
function(plumweft_add_tests name)
  cmake_parse_arguments(T "PER_SUITE" "" "SOURCES;LIBS;CASE_BY_CASE" ${ARGN})
  if(PLUMWEFT_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} plumweft_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  plumweft_warnings(${name})
  if(T_PER_SUITE)
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT
"set(binary [==[$<TARGET_FILE:${name}>]==])
set(environment [==[PLUMWEFT_SOURCE_DIR=${CMAKE_SOURCE_DIR}]==])
set(working_directory [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(case_by_case [==[${T_CASE_BY_CASE}]==])
include([==[${PLUMWEFT_GTEST_SUITES_SCRIPT}]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
    return()
  endif()
  # Listing the cases when ctest starts, not after each link, keeps the
  # sanitizer start-up of every test executable off the build's critical path.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "PLUMWEFT_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# plumweft_add_fuzzer(<name> SOURCES ... LIBS ...): built only by the fuzz preset.
function(plumweft_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT PLUMWEFT_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()
