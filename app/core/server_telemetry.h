#pragma once

// A server's load as the subscription delivers it with each profile, kept in the profile library
// and shown on the location rows.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/iso_time.h"
#include "app/core/json.h"

namespace lumitrove::app {

struct ServerOnlineTelemetry {
  std::optional<int64_t> onlineUsers;  // never negative
  std::optional<int64_t> serverOnlineUsers;
  int64_t capacity = 0;               // 0 when the service gave none
  std::optional<double> loadPercent;  // 0 to 100
  std::optional<Instant> measuredAt;
  int64_t staleAfterSeconds = 90;  // 1 to 120

  // Nothing unless `value` is an object; every field is read defensively.
  static std::optional<ServerOnlineTelemetry> parse(const Json& value);
  Json toJson() const;

  // A complete reading measured at most staleAfterSeconds before `time` (and not more than five
  // seconds after it, to allow for clock skew).
  bool isFresh(Instant time) const;
  std::string labelAt(Instant time) const;
  // Changes whenever a shown value does; part of the root's library revision.
  uint64_t metadataHash() const;

  bool operator==(const ServerOnlineTelemetry&) const = default;
};

inline constexpr char kNoOnlineData[] = "Нет данных об онлайне";

}  // namespace lumitrove::app
