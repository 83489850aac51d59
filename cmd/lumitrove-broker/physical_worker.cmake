# The root physical worker, included by this directory's CMakeLists.txt.

include(${PROJECT_SOURCE_DIR}/cmake/ServiceSettings.cmake)
configure_file(service_settings.h.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/cmd/lumitrove-broker/service_settings.h @ONLY)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
lumitrove_library(lumitrove_physical_worker
  SOURCES icmp_echo.cpp latency_probe.cpp physical_worker.cpp service_request.cpp
  DEPS lumitrove_update_manifest lumitrove_base lumitrove_rpc lumitrove_network PkgConfig::RE2)
target_include_directories(lumitrove_physical_worker
  PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(lumitrove-broker PRIVATE lumitrove_physical_worker)

lumitrove_test(physical_worker_test
  SOURCES latency_probe_test.cpp physical_worker_test.cpp
  DEPS lumitrove_physical_worker)

lumitrove_test(physical_worker_rig_test
  SOURCES
    latency_probe_rig_test.cpp physical_worker_process_test.cpp service_request_rig_test.cpp
    ${PROJECT_SOURCE_DIR}/internal/network/physical_rig.cpp
  DEPS lumitrove_physical_worker lumitrove_rigs lumitrove_fakeservice
  LABELS rig)
if(TARGET physical_worker_rig_test)
  target_compile_definitions(physical_worker_rig_test PRIVATE
    LUMITROVE_BROKER_BINARY="$<TARGET_FILE:lumitrove-broker>")
  add_dependencies(physical_worker_rig_test lumitrove-broker)
endif()

lumitrove_fuzzer(physical_worker_fuzzer
  SOURCES physical_worker_fuzzer.cpp
  DEPS lumitrove_physical_worker)
