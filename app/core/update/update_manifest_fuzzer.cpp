// Whatever the update feed serves: refused with a text the update flows show, or an update entry
// that reads back the same from its own JSON (as the update preferences keep it).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/update/app_update_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove::app;
  AppUpdateInfo info;
  try {
    info = AppUpdateInfo::FromManifest(
        ParseUpdateManifest(std::string_view(reinterpret_cast<const char*>(data), size)));
  } catch (const AppUpdateException& e) {
    if (e.message().empty()) std::abort();
    return 0;
  }
  if (info.version_code < 1 || info.version_name.empty() || info.package_url.empty()) std::abort();
  (void)info.summary();
  if (AppUpdateInfo::FromManifest(info.ToJson()) != info) std::abort();
  return 0;
}
