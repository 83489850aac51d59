/*
 * Converts ping results to and from the JSON entries of the probe cache, and ties a result to a
 * location's configuration. Reading is strict about the state, which can reject the whole entry,
 * and lenient about the rest: an unusable ping, time or fingerprint is just left empty. The
 * transport is not part of an entry, so the caller of FromJson supplies it. The reason and the
 * configuration identity are not written, and are empty after a reload.
 */
#include "app/screens/probing/probe_result.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/core/parsing/json_readers.h"

namespace lumitrove::app {
namespace {

constexpr std::array<std::pair<PingProbeState, std::string_view>, 4> kStateNames = {{
    {PingProbeState::kUnknown, "unknown"},
    {PingProbeState::kChecking, "checking"},
    {PingProbeState::kReachable, "reachable"},
    {PingProbeState::kUnreachable, "unreachable"},
}};

// The milliseconds an Instant can hold; a stored time beyond them is no time of ours.
constexpr int64_t kMaxMillis = std::numeric_limits<int64_t>::max() / 1000;

std::optional<int64_t> IntegerOrText(const Json& value) {
  // Unsigned numbers come first because is_number_integer() is true for them as well, and reading
  // 18446744073709551615 as signed would give -1. A fraction such as 12.5 matches no branch and
  // gives nothing.
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_string()) return ParseInteger(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::string> HexFingerprint(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string text = value.get<std::string>();
  if (text.size() != 64) return std::nullopt;
  for (char& c : text) {
    // Lowered before the check, so fingerprints that differ only in case compare equal later.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return text;
}

}  // namespace

std::string_view PingProbeStateName(PingProbeState state) {
  for (const auto& [value, name] : kStateNames) {
    if (value == state) return name;
  }
  return "unknown";
}

std::optional<PingProbeState> PingProbeStateFromName(std::string_view name) {
  for (const auto& [value, state_name] : kStateNames) {
    if (state_name == name) return value;
  }
  return std::nullopt;
}

int64_t MillisSinceEpoch(Instant instant) {
  // Floor and not a plain cast, which rounds toward zero: one microsecond before the epoch is -1
  // here, not 0.
  return std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
}

// The value must lie within kMaxMillis either way, or the conversion to the finer unit overflows.
// FromJson checks this before it calls.
Instant InstantFromMillis(int64_t millis) { return Instant(std::chrono::milliseconds(millis)); }

PingProbeResult PingProbeResult::Blank(NetworkTransportKind network) {
  PingProbeResult result;
  result.network = network;
  return result;
}

std::optional<PingProbeResult> PingProbeResult::FromJson(const Json& entry,
                                                         NetworkTransportKind transport) {
  const Json& state_value = Member(entry, "state");
  if (!state_value.is_string()) return std::nullopt;
  std::optional<PingProbeState> state =
      PingProbeStateFromName(state_value.get_ref<const std::string&>());
  // A run in progress is never worth keeping; a stored `checking` is a damaged entry.
  if (!state || *state == PingProbeState::kChecking) return std::nullopt;
  PingProbeResult result;
  result.state = *state;
  result.network = transport;
  result.ping_ms = IntegerOrText(Member(entry, "pingMs"));
  if (std::optional<int64_t> millis = IntegerOrText(Member(entry, "checkedAt"));
      millis && *millis >= -kMaxMillis && *millis <= kMaxMillis) {
    result.checked_at = InstantFromMillis(*millis);
  }
  result.config_fingerprint = HexFingerprint(Member(entry, "configFingerprint"));
  return result;
}

Json PingProbeResult::ToJson() const {
  Json entry = Json::object();
  entry["state"] = std::string(PingProbeStateName(state));
  // Absent values are written as null, which IntegerOrText and HexFingerprint read back as absent.
  entry["pingMs"] = ping_ms ? Json(*ping_ms) : Json();
  entry["checkedAt"] = checked_at ? Json(MillisSinceEpoch(*checked_at)) : Json();
  entry["configFingerprint"] = config_fingerprint ? Json(*config_fingerprint) : Json();
  return entry;
}

PingProbeResult PingProbeResult::ForLocation(const LocationModel& location) const {
  PingProbeResult copy = *this;
  // Both marks are replaced even when the location has no fingerprint, so none is left from an
  // earlier configuration.
  copy.config_fingerprint = location.config_fingerprint;
  copy.configuration_identity = location.ProbeConfigurationIdentity();
  return copy;
}

}  // namespace lumitrove::app
