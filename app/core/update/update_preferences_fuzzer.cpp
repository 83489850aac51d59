// Whatever the stored update preferences text holds: nothing, or preferences whose text, once
// written, reads back to the same preferences and writes the same text again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/core/update/app_update_preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove::app;
  const std::optional<AppUpdatePreferences> stored =
      AppUpdatePreferences::FromText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!stored) return 0;
  // The first write drops the notes of a restored package; from then on nothing changes.
  const std::string text = stored->ToText();
  const std::optional<AppUpdatePreferences> reread = AppUpdatePreferences::FromText(text);
  if (!reread || reread->later_version_code != stored->later_version_code ||
      reread->later_until != stored->later_until ||
      reread->download.has_value() != stored->download.has_value()) {
    std::abort();
  }
  if (reread->ToText() != text) std::abort();
  return 0;
}
