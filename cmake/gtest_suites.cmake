# Run by ctest when it starts (one of the directory's TEST_INCLUDE_FILES): one
# ctest entry "<Suite>.*" per GoogleTest suite of `binary`, so that a fixture
# set up once per suite is set up once, not once per case. Expects `binary`,
# `environment` and `working_directory`; the suites named in `case_by_case`
# (whose cases leave the service too busy for the next) get an entry per case.
if(NOT EXISTS "${binary}")
  get_filename_component(missing "${binary}" NAME)
  add_test("${missing}_NOT_BUILT" "${missing}_NOT_BUILT")
  return()
endif()
execute_process(COMMAND "${binary}" --gtest_list_tests
  WORKING_DIRECTORY "${working_directory}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the cases of ${binary} failed (${status}):\n${listing}${listing_errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
function(add_entry entry)
  add_test("${entry}" "${binary}" "--gtest_filter=${entry}")
  set_tests_properties("${entry}" PROPERTIES ENVIRONMENT "${environment}" WORKING_DIRECTORY "${working_directory}")
endfunction()

set(suite "")
set(found -1)
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end in a dot (typed suites add a
  # comment); their cases follow, indented.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(FIND case_by_case "${suite}" found)
    if(found EQUAL -1)
      add_entry("${suite}.*")
    endif()
  elseif(NOT found EQUAL -1 AND line MATCHES "^  ([A-Za-z0-9_/]+)( .*)?$")
    add_entry("${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
