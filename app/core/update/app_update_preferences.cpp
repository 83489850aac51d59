/*
 * Converts the preferences to JSON text and back. Reading rejects the whole text when its frame or
 * version is wrong, but drops a damaged part on its own, so the postponement and the download
 * survive independently.
 */
#include "app/core/update/app_update_preferences.h"

#include <nlohmann/json.hpp>

#include "app/core/parsing/json_readers.h"

namespace lumitrove::app {

std::string AppUpdatePreferences::ToText() const {
  Json text = Json::object();
  text["version"] = 1;
  text["laterVersionCode"] = later_version_code ? Json(*later_version_code) : Json();
  text["laterUntil"] = later_until ? Json(FormatIsoUtc(*later_until)) : Json();
  if (download) {
    Json entry = Json::object();
    entry["apkPath"] = download->package_path;
    entry["info"] = download->info.ToJson(/*include_notes=*/false);
    text["download"] = std::move(entry);
  } else {
    text["download"] = nullptr;
  }
  // Invalid UTF-8 is replaced, because dump would otherwise throw on it.
  return text.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<AppUpdatePreferences> AppUpdatePreferences::FromText(std::string_view text) {
  const Json stored = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Malformed text parses to a discarded value, which is no object and so ends here too.
  if (text.empty() || !stored.is_object() || ReadUpdateInt(Member(stored, "version")) != 1) {
    return std::nullopt;
  }
  AppUpdatePreferences preferences;
  preferences.later_version_code = ReadUpdateInt(Member(stored, "laterVersionCode"));
  const Json& later_until = Member(stored, "laterUntil");
  if (later_until.is_string())
    preferences.later_until = ParseIsoDateTime(later_until.get<std::string>());

  const Json& download = Member(stored, "download");
  const Json& entry = Member(download, "info");
  const Json& path = Member(download, "apkPath");
  if (entry.is_object() && path.is_string()) {
    try {
      // The entry goes through the feed's own reader. Its notes come back absent, since ToText
      // leaves them out.
      preferences.download =
          AppUpdateDownload{path.get<std::string>(), AppUpdateInfo::FromManifest(entry)};
    } catch (const AppUpdateException&) {
      // A damaged entry restores no package; the postponement still counts.
    }
  }
  return preferences;
}

}  // namespace lumitrove::app
