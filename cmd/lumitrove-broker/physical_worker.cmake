# The root physical worker, included by this directory's CMakeLists.txt.

# The service's values are settings of the build. Test builds default to the fake service's
# values so that the tests can reach it; a release build sets the real ones.
if(LUMITROVE_TESTS)
  set(_service_host "service.lumitrove.test")
  set(_service_pages "https://service.lumitrove.test")
  set(_token_prefix "tdtok_")
  set(_code_prefix "tdact_")
  set(_connect_page "https://connect.lumitrove.test/start")
else()
  set(_service_host "vpn.lumitrove.net")
  set(_service_pages "https://vpn.lumitrove.net")
  set(_token_prefix "ltdev_")
  set(_code_prefix "ltact_")
  set(_connect_page "https://connect.lumitrove.net/start")
endif()
set(LUMITROVE_SERVICE_HOST "${_service_host}" CACHE STRING "Host name of the VPN service")
set(LUMITROVE_DEVICE_TOKEN_PREFIX "${_token_prefix}" CACHE STRING
    "Six characters that begin every device token")
set(LUMITROVE_ACTIVATION_CODE_PREFIX "${_code_prefix}" CACHE STRING
    "Six characters that begin every activation code")
set(LUMITROVE_ACCOUNT_PAGE_URL "${_service_pages}/account" CACHE STRING
    "The service's account page")
set(LUMITROVE_CONNECT_PAGE_URL "${_connect_page}" CACHE STRING
    "The messenger-bot connect page whose links carry activation codes")
configure_file(service_settings.h.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/cmd/lumitrove-broker/service_settings.h @ONLY)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
lumitrove_library(lumitrove_physical_worker
  SOURCES icmp_echo.cpp latency_probe.cpp physical_worker.cpp service_request.cpp
  DEPS lumitrove_update_manifest lumitrove_base lumitrove_rpc lumitrove_net PkgConfig::RE2)
target_include_directories(lumitrove_physical_worker
  PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(lumitrove-broker PRIVATE lumitrove_physical_worker)

lumitrove_test(physical_worker_test
  SOURCES latency_probe_test.cpp physical_worker_test.cpp
  DEPS lumitrove_physical_worker)

lumitrove_test(physical_worker_rig_test
  SOURCES
    latency_probe_rig_test.cpp physical_worker_process_test.cpp service_request_rig_test.cpp
  DEPS lumitrove_physical_worker lumitrove_net_testing lumitrove_rigs lumitrove_fakeservice
  LABELS rig)
if(TARGET physical_worker_rig_test)
  target_compile_definitions(physical_worker_rig_test PRIVATE
    LUMITROVE_BROKER_BINARY="$<TARGET_FILE:lumitrove-broker>")
  add_dependencies(physical_worker_rig_test lumitrove-broker)
endif()

lumitrove_fuzzer(physical_worker_fuzzer
  SOURCES physical_worker_fuzzer.cpp
  DEPS lumitrove_physical_worker)
