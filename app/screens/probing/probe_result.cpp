#include "app/screens/probing/probe_result.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/core/json_readers.h"

namespace lumitrove::app {
namespace {

constexpr std::array<std::pair<PingProbeState, std::string_view>, 4> kStateNames = {{
    {PingProbeState::unknown, "unknown"},
    {PingProbeState::checking, "checking"},
    {PingProbeState::reachable, "reachable"},
    {PingProbeState::unreachable, "unreachable"},
}};

// The milliseconds an Instant can hold; a stored time beyond them is no time of ours.
constexpr int64_t kMaxMillis = std::numeric_limits<int64_t>::max() / 1000;

std::optional<int64_t> IntegerOrText(const Json& value) {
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
  return std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
}

Instant InstantFromMillis(int64_t millis) { return Instant(std::chrono::milliseconds(millis)); }

PingProbeResult PingProbeResult::blank(NetworkTransportKind network) {
  PingProbeResult result;
  result.network = network;
  return result;
}

std::optional<PingProbeResult> PingProbeResult::fromJson(const Json& entry,
                                                         NetworkTransportKind transport) {
  const Json& state_value = Member(entry, "state");
  if (!state_value.is_string()) return std::nullopt;
  std::optional<PingProbeState> state =
      PingProbeStateFromName(state_value.get_ref<const std::string&>());
  // A run in progress is never worth keeping; a stored `checking` is a damaged entry.
  if (!state || *state == PingProbeState::checking) return std::nullopt;
  PingProbeResult result;
  result.state = *state;
  result.network = transport;
  result.pingMs = IntegerOrText(Member(entry, "pingMs"));
  if (std::optional<int64_t> millis = IntegerOrText(Member(entry, "checkedAt"));
      millis && *millis >= -kMaxMillis && *millis <= kMaxMillis) {
    result.checkedAt = InstantFromMillis(*millis);
  }
  result.configFingerprint = HexFingerprint(Member(entry, "configFingerprint"));
  return result;
}

Json PingProbeResult::toJson() const {
  Json entry = Json::object();
  entry["state"] = std::string(PingProbeStateName(state));
  entry["pingMs"] = pingMs ? Json(*pingMs) : Json();
  entry["checkedAt"] = checkedAt ? Json(MillisSinceEpoch(*checkedAt)) : Json();
  entry["configFingerprint"] = configFingerprint ? Json(*configFingerprint) : Json();
  return entry;
}

PingProbeResult PingProbeResult::forLocation(const LocationModel& location) const {
  PingProbeResult copy = *this;
  copy.configFingerprint = location.configFingerprint;
  copy.configurationIdentity = location.probeConfigurationIdentity();
  return copy;
}

}  // namespace lumitrove::app
