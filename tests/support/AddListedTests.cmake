# Included by CTest (a directory's TEST_INCLUDE_FILES) for one test program: registers one test
# per GoogleTest test from the list the build wrote beside the program (tests/support/scripts/list-tests),
# named and run as gtest_discover_tests names and runs them, with the program's properties. Its
# caller sets:
#   _orvik_program     the test program
#   _orvik_list        its list file
#   _orvik_command     the command before the program (the Wine runner)
#   _orvik_directory   the tests' working folder
#   _orvik_properties  the properties' arguments, each value bracket-quoted (lists stay lists)
#   _orvik_script      the script this writes and includes
# A program without a list as new as itself gets one failing test "<program>_NOT_BUILT" instead.
get_filename_component(_orvik_name "${_orvik_program}" NAME_WE)
set(_orvik_listed FALSE)
if(EXISTS "${_orvik_list}" AND EXISTS "${_orvik_program}" AND NOT "${_orvik_program}" IS_NEWER_THAN "${_orvik_list}")
  set(_orvik_listed TRUE)
endif()
if(NOT _orvik_listed)
  add_test(${_orvik_name}_NOT_BUILT ${_orvik_name}_NOT_BUILT)
  return()
endif()

# The comments go first (a parameter's value may hold anything); names hold no list syntax.
file(READ "${_orvik_list}" _orvik_lines)
string(REGEX REPLACE " +#[^\n]*" "" _orvik_lines "${_orvik_lines}")
string(REPLACE "\r" "" _orvik_lines "${_orvik_lines}")
string(REPLACE "\n" ";" _orvik_lines "${_orvik_lines}")
set(_orvik_text "")
set(_orvik_suite "")
foreach(_orvik_line IN LISTS _orvik_lines)
  # "Suite." (or "Prefix/Suite/0." of a typed test) opens a suite; "  Name" (or "  Name/0" of a
  # parameterised one) is a test of it.
  if(_orvik_line MATCHES "^([^ ]+)\\.$")
    set(_orvik_suite "${CMAKE_MATCH_1}")
  elseif(_orvik_line MATCHES "^  ([^ ]+)$" AND NOT _orvik_suite STREQUAL "")
    set(_orvik_test "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^DISABLED_" "" _orvik_shown_suite "${_orvik_suite}")
    string(REGEX REPLACE "^DISABLED_" "" _orvik_shown_test "${_orvik_test}")
    set(_orvik_test_name "[==[${_orvik_shown_suite}.${_orvik_shown_test}]==]")
    string(APPEND _orvik_text "add_test(${_orvik_test_name} [==[${_orvik_command}]==] [==[${_orvik_program}]==] "
      "[==[--gtest_filter=${_orvik_suite}.${_orvik_test}]==] --gtest_also_run_disabled_tests)\n"
      "set_tests_properties(${_orvik_test_name} PROPERTIES WORKING_DIRECTORY [==[${_orvik_directory}]==] "
      "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] ${_orvik_properties})\n")
    if(_orvik_suite MATCHES "^DISABLED_" OR _orvik_test MATCHES "^DISABLED_")
      string(APPEND _orvik_text "set_tests_properties(${_orvik_test_name} PROPERTIES DISABLED TRUE)\n")
    endif()
  endif()
endforeach()
file(WRITE "${_orvik_script}" "${_orvik_text}")
include("${_orvik_script}")
