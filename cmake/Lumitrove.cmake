# Helpers that give every target of the project the same shape: warnings, include root,
# tests beside the code, fuzzers only where LUMITROVE_FUZZ is on (the sanitizer build).

find_package(PkgConfig REQUIRED)

set(LUMITROVE_WARNINGS -Wall -Wextra -Wpedantic -Werror)

# The sanitizer build, told by its flags: it leaves out what only the shipped build can show.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(LUMITROVE_SANITIZED ON)
else()
  set(LUMITROVE_SANITIZED OFF)
endif()

# What ships is the same bytes wherever it is built: the presets write source paths relative to
# the tree, and this writes the build tree's own paths (the batches' files, generated headers,
# the debug information's working directory) relative to it. Given after the presets' flags, it
# is the one that applies to paths inside the build tree, which lies inside the source tree.
if(NOT LUMITROVE_SANITIZED)
  add_compile_options(-ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
endif()

# Libraries and test executables compile their sources in batches of this many files: much of a
# file's time goes to parsing and instantiating the same standard, test framework, JSON and
# project headers, which a batch does once (in batches of 8, test executables built in about a
# third of the CPU time, libraries in about 60%; batches of 16 take 5% less again). A file whose
# file-local names repeat another one's of the same target is compiled on its own:
#   set_source_files_properties(foo_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# 0 compiles every file on its own.
set(LUMITROVE_BATCH 16 CACHE STRING "Sources compiled together (0: each on its own)")

# lumitrove_batch(<target>)
#   Compiles the target's sources in batches. Inside a batch every file but the first reads like
#   a header to GCC, which then warns of each class with a member of a file-local type
#   (coroutine frames included); those are what a batch is made of, so the warning is left to
#   the unbatched build.
function(lumitrove_batch target)
  if(LUMITROVE_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LUMITROVE_BATCH})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# lumitrove_library(<target> SOURCES ... [DEPS ...] [PKG ...])
#   A static library of one directory. DEPS are targets or libraries it links publicly.
function(lumitrove_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${LUMITROVE_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  lumitrove_batch(${target})
endfunction()

# lumitrove_testing_library(<target> [FOR_FUZZERS] [SOURCES ...] [DEPS ...])
#   The fakes, scripted servers, fixtures and rig drivers of one library, kept in its testing/
#   directory; only tests, benchmarks and fuzzers link it, and it exists only in builds that have
#   tests (or fuzzers, with FOR_FUZZERS) and is compiled only for a target that links it.
#   Without SOURCES it is an interface target of headers.
function(lumitrove_testing_library target)
  cmake_parse_arguments(ARG "FOR_FUZZERS" "" "SOURCES;DEPS" ${ARGN})
  if(NOT LUMITROVE_TESTS AND NOT (ARG_FOR_FUZZERS AND LUMITROVE_FUZZ))
    return()
  endif()
  if(ARG_SOURCES)
    lumitrove_library(${target} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# lumitrove_add_program(<target> <source>...)
#   An executable of the project's shape: the include root and the warnings. The helpers below
#   add what each kind of program links and how it is run.
function(lumitrove_add_program target)
  add_executable(${target} ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${LUMITROVE_WARNINGS})
endfunction()

# lumitrove_executable(<target> SOURCES ... [DEPS ...])
function(lumitrove_executable target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  lumitrove_add_program(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
endfunction()

# lumitrove_test_program(<target> SOURCES ... [DEPS ...])
#   A program that only tests run (a stand-in peer, a child to kill, a probe to run in a
#   namespace): it exists in builds with tests and is built only for a test that depends on it.
function(lumitrove_test_program target)
  if(NOT LUMITROVE_TESTS)
    return()
  endif()
  lumitrove_executable(${target} ${ARGN})
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
endfunction()

# lumitrove_test(<target> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [SERIAL])
#   A GoogleTest executable; each of its test suites becomes one CTest test, named by the suite
#   and run in a process of its own (cmake/TestSuites.cmake). A suite whose every case calls
#   GTEST_SKIP() is reported as skipped, not passed. LABELS "rig" marks tests that need root,
#   TUN and network namespaces, "window" those of a real window under X, "pictures" those that
#   draw what a person looks at; a test without a label is a unit test. TIMEOUT is per case
#   (default 120 s). SERIAL keeps the executable's suites from running beside other tests.
#   In CI each test runs once: the default preset (LUMITROVE_TEST_PROGRAMS off) builds only the
#   pictures, which show what ships and are drawn there in a minute rather than ten under the
#   sanitizers; the sanitizer build builds every other test, whose sources
#   scripts/check-test-programs compiles with g++ too.
function(lumitrove_test target)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT LUMITROVE_TESTS
     OR ("pictures" IN_LIST ARG_LABELS AND LUMITROVE_SANITIZED)
     OR (NOT "pictures" IN_LIST ARG_LABELS AND NOT LUMITROVE_TEST_PROGRAMS))
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  lumitrove_add_program(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} lumitrove_test_main)
  # A position-independent test executable spends much of its start relocating itself (under
  # the sanitizers nearly a million pointers); a test needs no address randomisation, so it is
  # linked at a fixed address.
  target_link_options(${target} PRIVATE -no-pie)
  lumitrove_batch(${target})

  # The suites are listed once the executable is built; until then CTest sees one test that
  # says so.
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  list(JOIN ARG_LABELS "," labels)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -D EXECUTABLE=$<TARGET_FILE:${target}> -D WORKING_DIR=${CMAKE_CURRENT_SOURCE_DIR}
      -D CTEST_FILE=${suites_file} -D CASE_TIMEOUT=${ARG_TIMEOUT} -D LABELS=${labels}
      -D SERIAL=${ARG_SERIAL} -P ${PROJECT_SOURCE_DIR}/cmake/TestSuites.cmake
    BYPRODUCTS ${suites_file}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS [==[${suites_file}]==])\n"
    "  include([==[${suites_file}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# lumitrove_fuzzer(<target> SOURCES ... [DEPS ...])
#   A libFuzzer target, built where LUMITROVE_FUZZ is on (the sanitizer preset). scripts/test
#   runs each one for a bounded time; its corpus lives in <dir>/fuzz/<target>/ when present.
function(lumitrove_fuzzer target)
  if(NOT LUMITROVE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  lumitrove_add_program(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY LUMITROVE_FUZZERS ${target})
endfunction()

# lumitrove_instrument_fuzzed_libraries()
#   Gives libFuzzer's coverage counters to every library of ours that a fuzzer links, directly or
#   through another one, so that the fuzzers see where their inputs lead; the tests link the same
#   objects, whose counters then go to the sanitizer runtime's empty hooks. The libraries no
#   fuzzer reaches (the desktop side's widgets and screens) compile without them, a third faster.
#   Called once every target exists.
function(lumitrove_instrument_fuzzed_libraries)
  get_property(pending GLOBAL PROPERTY LUMITROVE_FUZZERS)
  set(seen "")
  while(pending)
    list(POP_FRONT pending target)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    if(type STREQUAL "STATIC_LIBRARY")
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    foreach(link IN LISTS links)
      if(TARGET ${link} AND NOT link IN_LIST seen)
        get_target_property(imported ${link} IMPORTED)
        list(APPEND seen ${link})
        if(NOT imported)
          list(APPEND pending ${link})
        endif()
      endif()
    endforeach()
  endwhile()
endfunction()

# lumitrove_benchmark(<target> SOURCES ... [DEPS ...])
function(lumitrove_benchmark target)
  if(NOT LUMITROVE_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  lumitrove_add_program(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
