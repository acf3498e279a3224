include(GoogleTest)

# plumweft_add_tests(<name> SOURCES ... LIBS ...): one GoogleTest executable
# per module, each case registered with ctest on its own.
function(plumweft_add_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(PLUMWEFT_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  plumweft_warnings(${name})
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
