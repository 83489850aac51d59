# Helpers that give every target of the project the same shape: warnings, include root,
# tests beside the code, fuzzers only in the fuzzing build.

find_package(PkgConfig REQUIRED)

set(LUMITROVE_WARNINGS -Wall -Wextra -Wpedantic -Werror)

# Libraries and test executables compile their sources in batches of this many files: much of a
# file's time goes to parsing and instantiating the same standard, test framework, JSON and
# project headers, which a batch does once (test executables build in about a third of the CPU
# time, libraries in about 60%). A file whose file-local names repeat another one's of the same
# target is compiled on its own:
#   set_source_files_properties(foo_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# 0 compiles every file on its own.
set(LUMITROVE_BATCH 8 CACHE STRING "Sources compiled together (0: each on its own)")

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
#   tests (or fuzzers, with FOR_FUZZERS). Without SOURCES it is an interface target of headers.
function(lumitrove_testing_library target)
  cmake_parse_arguments(ARG "FOR_FUZZERS" "" "SOURCES;DEPS" ${ARGN})
  if(NOT LUMITROVE_TESTS AND NOT (ARG_FOR_FUZZERS AND LUMITROVE_FUZZ))
    return()
  endif()
  if(ARG_SOURCES)
    lumitrove_library(${target} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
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

# lumitrove_test(<target> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [SERIAL])
#   A GoogleTest executable; every test case becomes one CTest test. Tests that call
#   GTEST_SKIP() are reported as skipped, not passed. LABELS "rig" marks tests that need root,
#   TUN and network namespaces. SERIAL keeps the executable's cases from running beside others.
function(lumitrove_test target)
  if(NOT LUMITROVE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  lumitrove_add_program(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  # Each test case runs in a process of its own, and a position-independent test executable
  # spends much of its start relocating itself (under the sanitizers nearly a million pointers);
  # a test needs no address randomisation, so it is linked at a fixed address.
  target_link_options(${target} PRIVATE -no-pie)
  lumitrove_batch(${target})
  set(props TIMEOUT ${ARG_TIMEOUT} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# lumitrove_fuzzer(<target> SOURCES ... [DEPS ...])
#   A libFuzzer target, built only by the fuzzing preset. scripts/test runs each one for a
#   bounded time; its corpus lives in <dir>/fuzz/<target>/ when present.
function(lumitrove_fuzzer target)
  if(NOT LUMITROVE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  lumitrove_add_program(${target} ${ARG_SOURCES})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY LUMITROVE_FUZZERS ${target})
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
