#pragma once

// One connection profile of the library: imported by the user or delivered by the subscription.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/parsing/iso_time.h"
#include "app/core/parsing/json.h"
#include "app/core/records/server_telemetry.h"

namespace lumitrove::app {

enum class AwgProfileSource { kManual, kSubscription };

// What CopyWith of AwgClientProfile replaces.
struct AwgClientProfileChanges {
  std::optional<AwgProfileSource> source = std::nullopt;
  std::optional<std::string> remote_profile_id = std::nullopt;
  std::optional<int64_t> revision = std::nullopt;
  std::optional<ServerOnlineTelemetry> telemetry = std::nullopt;
  std::optional<std::string> country_code =
      std::nullopt;  // normalised; when it does not pass, none is kept
};

struct AwgClientProfile {
  std::string id;
  std::string name;
  std::string protocol;  // "wg", "awg" or "awg2"
  std::string endpoint;  // the first peer's, as written
  std::vector<std::string> addresses;
  std::vector<std::string> dns_servers;
  int64_t mtu = 1280;
  std::string settings_payload;  // the runtime configuration's JSON text
  Instant created_at;
  AwgProfileSource source = AwgProfileSource::kManual;
  std::optional<std::string> remote_profile_id;
  int64_t revision = 0;
  std::optional<std::string> country_code;  // two letters A to Z
  std::optional<ServerOnlineTelemetry> telemetry;

  Json ToJson() const;
  // Never fails: every key has a default; `now` stands for a missing or unreadable createdAt.
  static AwgClientProfile FromJson(const Json& record, Instant now = WallNow());

  using Changes = AwgClientProfileChanges;
  AwgClientProfile CopyWith(std::string new_id, const Changes& changes = {}) const;

  // The text trimmed and upper-cased when that is exactly two letters A to Z.
  static std::optional<std::string> NormalizeCountryCode(std::string_view value);

  bool operator==(const AwgClientProfile&) const = default;
};

std::string_view SourceName(AwgProfileSource source);

}  // namespace lumitrove::app
