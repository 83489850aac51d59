#pragma once

// The update controller's preferences as the text the broker keeps for it unread: the user's
// postponement and the package already downloaded, so that both survive a restart.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/parsing/iso_time.h"
#include "app/core/update/app_update_info.h"

namespace lumitrove::app {

struct AppUpdateDownload {
  std::string package_path;
  AppUpdateInfo info;

  bool operator==(const AppUpdateDownload&) const = default;
};

struct AppUpdatePreferences {
  std::optional<int64_t> later_version_code;
  std::optional<Instant> later_until;
  std::optional<AppUpdateDownload> download;

  // Compact JSON: `version` 1, `laterVersionCode`, `laterUntil` and `download` ({`apkPath`,
  // `info` without its notes}), each null when absent.
  std::string ToText() const;
  // Nothing for an empty text, one that is not a JSON object and one whose `version` is not 1.
  // A `laterUntil` that is no date-time is absent, and so is a download whose path is no text or
  // whose entry is no readable manifest entry.
  static std::optional<AppUpdatePreferences> FromText(std::string_view text);

  bool operator==(const AppUpdatePreferences&) const = default;
};

}  // namespace lumitrove::app
