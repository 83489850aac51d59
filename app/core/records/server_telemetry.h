#pragma once

// A server's load as the subscription delivers it with each profile, kept in the profile library
// and shown on the location rows.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/parsing/iso_time.h"
#include "app/core/parsing/json.h"

namespace lumitrove::app {

struct ServerOnlineTelemetry {
  std::optional<int64_t> online_users;  // never negative
  std::optional<int64_t> server_online_users;
  int64_t capacity = 0;                // 0 when the service gave none
  std::optional<double> load_percent;  // 0 to 100
  std::optional<Instant> measured_at;
  int64_t stale_after_seconds = 90;  // 1 to 120

  // Nothing unless `value` is an object; every field is read defensively.
  static std::optional<ServerOnlineTelemetry> Parse(const Json& value);
  Json ToJson() const;

  // A complete reading measured at most staleAfterSeconds before `time` (and not more than five
  // seconds after it, to allow for clock skew).
  bool IsFresh(Instant time) const;
  std::string LabelAt(Instant time) const;
  // Changes whenever a shown value does; part of the root's library revision.
  uint64_t MetadataHash() const;

  bool operator==(const ServerOnlineTelemetry&) const = default;
};

inline constexpr char kNoOnlineData[] = "Нет данных об онлайне";

}  // namespace lumitrove::app
