# The VPN service's values are settings of the build, shared by every program that talks to the
# service or recognises its codes. Test builds default to the fake service's values so that the
# tests can reach it; a release build sets the real ones.
include_guard(GLOBAL)

if(LUMITROVE_TESTS)
  set(_service_host "service.lumitrove.test")
  set(_service_pages "https://service.lumitrove.test")
  set(_token_prefix "tdtok_")
  set(_code_prefix "tdact_")
  set(_connect_page "https://connect.lumitrove.test/connect")
else()
  set(_service_host "vpn.lumitrove.net")
  set(_service_pages "https://vpn.lumitrove.net")
  set(_token_prefix "ltdev_")
  set(_code_prefix "ltact_")
  set(_connect_page "https://connect.lumitrove.net/connect")
endif()
set(LUMITROVE_SERVICE_HOST "${_service_host}" CACHE STRING "Host name of the VPN service")
set(LUMITROVE_DEVICE_TOKEN_PREFIX "${_token_prefix}" CACHE STRING
    "Six characters that begin every device token")
set(LUMITROVE_ACTIVATION_CODE_PREFIX "${_code_prefix}" CACHE STRING
    "Six characters that begin every activation code")
set(LUMITROVE_ACCOUNT_PAGE_URL "${_service_pages}/account/" CACHE STRING
    "The service's account page")
set(LUMITROVE_CONNECT_PAGE_URL "${_connect_page}" CACHE STRING
    "The messenger-bot connect page whose links carry activation codes")

# The messenger bot's host: the host part of its connect page.
string(REGEX REPLACE "^[A-Za-z]+://([^/:?#]+).*$" "\\1" LUMITROVE_BOT_HOST
       "${LUMITROVE_CONNECT_PAGE_URL}")
