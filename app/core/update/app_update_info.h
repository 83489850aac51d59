#pragma once

// One version of the application that the update feed offers, and the failure the update flows
// show to the user.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/parsing/json.h"
#include "ui/async/errors.h"

namespace lumitrove::app {

// Its message is a Russian text that the download and install flows show unchanged.
class AppUpdateException : public ui::AppError {
 public:
  explicit AppUpdateException(std::string message) : AppError("app_update", std::move(message)) {}
};

struct AppVersion {
  std::string version_name;
  int64_t version_code = 1;

  bool operator==(const AppVersion&) const = default;
};

struct AppUpdateInfo {
  std::string version_name;  // non-empty
  int64_t version_code = 1;  // at least 1
  std::string package_url;   // the package's address, non-empty
  std::optional<int64_t> size_bytes;
  std::optional<std::string> sha256;
  std::optional<std::string> notes;
  bool mandatory = false;

  // Reads one entry of the feed (also the one kept in the update preferences). Throws
  // AppUpdateException "В манифесте нет versionCode", "В манифесте нет versionName" or "В
  // манифесте нет ссылки на установщик", checked in that order.
  static AppUpdateInfo FromManifest(const Json& manifest);

  // The size in MiB ("8.5 МБ", "12 МБ"); nothing without a positive size.
  std::optional<std::string> SizeLabel() const;
  // The notes, else a line about the version and its size.
  std::string summary() const;
  Json ToJson(bool include_notes = true) const;

  bool operator==(const AppUpdateInfo&) const = default;
};

// The feed's body as a JSON object. Throws AppUpdateException "Манифест обновления не читается"
// for text that is not UTF-8 or not JSON, "Манифест обновления поврежден" for JSON that is no
// object.
Json ParseUpdateManifest(std::string_view body);

// An integer as it is, another number truncated toward zero, a text trimmed and parsed as a
// decimal integer; anything else gives nothing.
std::optional<int64_t> ReadUpdateInt(const Json& value);

}  // namespace lumitrove::app
