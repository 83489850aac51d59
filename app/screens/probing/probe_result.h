#pragma once

// One latency outcome for one location, as the home screen shows it and as the probe cache
// keeps it between runs.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/parsing/iso_time.h"
#include "app/core/parsing/json.h"
#include "app/core/records/location_model.h"
#include "app/core/records/network_context.h"

namespace lumitrove::app {

// The one reason the rows tell apart from "not checked".
inline constexpr char kNoResponseReason[] = "no_response";

struct PingProbeResult {
  PingProbeState state = PingProbeState::kUnknown;
  NetworkTransportKind network = NetworkTransportKind::kUnknown;
  std::optional<int64_t> ping_ms;
  std::optional<Instant> checked_at;
  std::optional<std::string> config_fingerprint;
  // Set only on results taken in this run of the application; results read from the cache text
  // are matched by fingerprint instead.
  std::optional<std::string> configuration_identity;
  std::string reason;  // "" or kNoResponseReason

  // No ping, no time, no reason: the result a location shows when nothing is known for it on
  // `network`.
  static PingProbeResult Blank(NetworkTransportKind network);

  // A stored cache entry read for `transport`; nothing for an unknown or `checking` state.
  static std::optional<PingProbeResult> FromJson(const Json& entry, NetworkTransportKind transport);
  // {state, pingMs, checkedAt, configFingerprint} in that order.
  Json ToJson() const;
  // A copy tied to the configuration `location` has now.
  PingProbeResult ForLocation(const LocationModel& location) const;

  bool operator==(const PingProbeResult&) const = default;
};

std::string_view PingProbeStateName(PingProbeState state);
// The state whose name is exactly `name`.
std::optional<PingProbeState> PingProbeStateFromName(std::string_view name);

// Milliseconds since the epoch, rounded down as the cache text stores them.
int64_t MillisSinceEpoch(Instant instant);
Instant InstantFromMillis(int64_t millis);

}  // namespace lumitrove::app
