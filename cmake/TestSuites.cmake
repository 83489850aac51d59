# Run (cmake -P) after a test executable is built: lists its test suites and writes the CTest
# file that runs each suite in a process of its own. A process start costs a tenth of a second
# and more under the sanitizers, so it is paid once per suite rather than once per case. Each
# case keeps its own time limit (the test main's watchdog); the suite's is their sum.
#   -D EXECUTABLE=<path> -D WORKING_DIR=<dir> -D CTEST_FILE=<path> -D CASE_TIMEOUT=<seconds>
#   -D LABELS=<label,label> -D SERIAL=<bool>
execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
endif()

# The listing: a "Suite." line, then a "  Case" line for each of its cases; what follows a '#'
# describes a parameter and may hold any character.
string(REGEX REPLACE "#[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\. *$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} 0)
  elseif(line MATCHES "^  [^ ]")
    math(EXPR cases_${suite} "${cases_${suite}} + 1")
  endif()
endforeach()

string(REPLACE "," ";" labels "${LABELS}")
set(script "")
foreach(suite IN LISTS suites)
  math(EXPR timeout "${CASE_TIMEOUT} * ${cases_${suite}}")
  string(APPEND script
    "add_test([==[${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]"
    " TIMEOUT ${timeout} SKIP_RETURN_CODE 77"
    " ENVIRONMENT LUMITROVE_CASE_TIMEOUT=${CASE_TIMEOUT}")
  if(labels)
    string(APPEND script " LABELS [==[${labels}]==]")
  endif()
  if(SERIAL)
    string(APPEND script " RUN_SERIAL TRUE")
  endif()
  string(APPEND script ")\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
