#pragma once

// What the location lists show for one profile, and how the locations are grouped: the
// subscription's group, one group per imported profile, and the locations without a profile.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/parsing/iso_time.h"
#include "app/core/records/client_library.h"
#include "app/core/records/client_profile.h"
#include "app/core/records/network_context.h"
#include "app/core/records/server_telemetry.h"
#include "app/core/subscription/awg2_session.h"

namespace lumitrove::app {

enum class PingProbeState { kUnknown, kChecking, kReachable, kUnreachable };

// What CopyWith of LocationModel replaces.
struct LocationModelChanges {
  std::optional<int64_t> ping_ms = std::nullopt;
  bool clear_ping_ms = false;
  std::optional<bool> recommended = std::nullopt;
  std::optional<PingProbeState> probe_state = std::nullopt;
  std::optional<std::string> probe_reason = std::nullopt;
  std::optional<NetworkTransportKind> probe_network = std::nullopt;
  std::optional<Instant> probed_at = std::nullopt;
  bool clear_probed_at = false;
  std::optional<bool> is_probe_context_current = std::nullopt;
};

struct LocationModel {
  std::string country_code;  // two upper-case letters, "UN" when none is recognised
  std::string profile_id;
  std::string profile_name;
  std::string title;
  std::string subtitle;
  std::optional<ServerOnlineTelemetry> telemetry;
  std::optional<int64_t> ping_ms;
  std::string host;
  int64_t port = 0;
  std::string protocol;
  bool recommended = false;
  bool is_available = true;
  PingProbeState probe_state = PingProbeState::kUnknown;
  std::string probe_reason;
  NetworkTransportKind probe_network = NetworkTransportKind::kUnknown;
  std::optional<Instant> probed_at;
  std::string configuration_identity;
  std::optional<std::string> config_fingerprint;  // absent when its request failed
  bool is_probe_context_current = true;

  // The location of a profile, with the fingerprint of its configuration identity.
  static LocationModel FromProfile(const AwgClientProfile& profile,
                                   std::optional<std::string> fingerprint);
  // The home screen's selection while the list is empty.
  static LocationModel Placeholder();

  using Changes = LocationModelChanges;
  LocationModel CopyWith(const Changes& changes) const;

  std::string OnlineLabel(Instant now = WallNow()) const;
  // The key that probe results and cached results are matched by.
  std::string ProbeConfigurationIdentity() const;
  // Only AmneziaWG locations are probed.
  bool UsesAwgTransport() const;

  bool operator==(const LocationModel&) const = default;
};

// The compact JSON text of [protocol, endpoint, settingsPayload]: any change of the profile's
// configuration changes it.
std::string ConfigurationIdentity(const AwgClientProfile& profile);

struct LocationSubscriptionGroup {
  std::string id{};
  std::string title{};
  std::vector<LocationModel> locations{};
  std::optional<Awg2DeviceSession> session{};
  bool is_subscription = false;
  bool removable = false;

  bool operator==(const LocationSubscriptionGroup&) const = default;
};

// Every group keeps the order of `locations`.
std::vector<LocationSubscriptionGroup> GroupLocationsBySubscription(
    const ClientLibrary& library, const std::vector<LocationModel>& locations);

}  // namespace lumitrove::app
